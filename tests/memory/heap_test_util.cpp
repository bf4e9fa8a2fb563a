#include "tests/memory/heap_test_util.h"

namespace zav::mm::test {

namespace {
uint64_t FakeMs() { return FakeHeapHost::nowMs.load(); }
uint64_t FakeNs() { return FakeHeapHost::nowNs.fetch_add(FakeHeapHost::nsStep.load()); }
void FakeYield() { FakeHeapHost::sleeps += 1; }
void FakeSleep(uint64_t) { FakeHeapHost::sleeps += 1; }
int64_t FakeAdvise(uint64_t address, uint64_t length) {
  FakeHeapHost::advises += 1;
  FakeHeapHost::advisedBytes += length;
  // The memory is given back as the host gives it: the page allocator then
  // counts those pages as zero.
  return PgDefaultHost().advise(address, length);
}
int FakeStart(void (*)(void*), void*, uint64_t) {
  FakeHeapHost::startCalls += 1;
  return 0;
}
}  // namespace

void FakeHeapHost::Install() {
  HeapHost.now_ms = FakeMs;
  HeapHost.coarse_ms = FakeMs;
  HeapHost.now_ns = FakeNs;
  HeapHost.yield = FakeYield;
  HeapHost.sleep_ms = FakeSleep;
  HeapHost.advise = FakeAdvise;
  HeapHost.start_thread = FakeStart;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace zav::mm::test
