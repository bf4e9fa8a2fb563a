// Script stack data: blocks taken in last-in, first-out order from a chain
// of 4096-byte pages (the first 4096 bytes of allocator pages). Data that
// does not fit a page is allocated separately and only its header stays in
// the chain. Nothing is locked: a record is used by one thread at a time.
#include <cstddef>

#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kPageMask = ~(kStackDataPage - 1);

// More pages than the address space can hold: past this a chain is damaged.
constexpr uint64_t kMaxChainSteps = 1ull << 36;

uint64_t PageOf(uint64_t address) { return address & kPageMask; }

// Blocks follow each other unpadded, so a header may lie at any address:
// its words are moved by copy, never through the record's type.
constexpr uint64_t kPrevAt = offsetof(StackDataBlock, Prev);
constexpr uint64_t kSeparateAt = offsetof(StackDataBlock, SeparateData);
constexpr uint64_t kSizeAt = offsetof(StackDataBlock, Size);
uint64_t HeaderWord(uint64_t block, uint64_t at) { return ImageU64(block + at); }
void SetHeaderWord(uint64_t block, uint64_t at, uint64_t v) { ImagePutU64(block + at, v); }

uint64_t TopOf(uint64_t block) { return block + sizeof(StackDataBlock) + HeaderWord(block, kSizeAt); }

// The caller's return address (first) and those of the three frames above
// it, followed from the frame fp through the frame-pointer chain while it
// stays on this thread's stack and grows upward (0 where the chain ends).
void CallerChain(uint64_t fp, uint64_t first, uint64_t out[4]) {
  out[0] = first;
  out[1] = out[2] = out[3] = 0;
  uint64_t low = 0, high = 0;
  if (platform_thread_stack_bounds(&low, &high) == 0) return;
  auto on_stack = [&](uint64_t frame) { return frame >= low && frame + 16 <= high && (frame & 7) == 0; };
  for (int i = 1; i < 4; ++i) {
    if (!on_stack(fp)) return;
    const uint64_t next = *reinterpret_cast<const uint64_t*>(fp);
    if (next <= fp || !on_stack(next)) return;
    out[i] = reinterpret_cast<const uint64_t*>(next)[1];
    fp = next;
  }
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

StackDataRecord* NewStackData() { return static_cast<StackDataRecord*>(PgMemoryAlloc(1)); }

// The walk from the record follows the links until it reaches the page of
// LastBlok (good) or a link that cannot be a page of the chain (bad). A
// chain that runs in a circle is bad as well: the walk remembers a page at
// every power-of-two step and meets it again inside a circle, so a deep but
// sound chain is never mistaken for a damaged one.
int64_t IsBadLastBlok(const StackDataRecord* record) {
  const uint64_t last = record->LastBlok;
  const uint64_t own = reinterpret_cast<uint64_t>(record);
  if (last == 0 || PageOf(last) == own) return 0;
  const uint64_t target = PageOf(last);
  uint64_t page = own;
  uint64_t remembered = own;
  uint64_t power = 1, since = 0;
  for (uint64_t step = 0; step < kMaxChainSteps; ++step) {
    const uint64_t next = *reinterpret_cast<const uint64_t*>(page);
    if (next == 0 || next < 0x100000 || next >= (1ull << 48) || (next & (kStackDataPage - 1)) != 0)
      return 1;
    if (next == target) return 0;
    if (next == remembered) return 1;
    if (++since == power) {
      remembered = next;
      power <<= 1;
      since = 0;
    }
    page = next;
  }
  return 1;
}

__attribute__((noinline)) void* AllocStackData(StackDataRecord* record, uint64_t size) {
  if (IsBadLastBlok(record)) {
    if (g_ExecState.BadLastBlokReported == 0) {
      g_ExecState.BadLastBlokReported = 1;
      uint64_t ra[4];
      CallerChain(reinterpret_cast<uint64_t>(__builtin_frame_address(0)),
                  reinterpret_cast<uint64_t>(__builtin_return_address(0)), ra);
      platform_fprintf(platform_stderr,
                       "AllocStackData: BAD LastBlok=%p Stack=%p Size=%lu  ret_addrs=%p,%p,%p,%p\n",
                       reinterpret_cast<void*>(record->LastBlok), static_cast<void*>(record),
                       static_cast<unsigned long>(size), reinterpret_cast<void*>(ra[0]),
                       reinterpret_cast<void*>(ra[1]), reinterpret_cast<void*>(ra[2]),
                       reinterpret_cast<void*>(ra[3]));
      platform_fflush(platform_stderr);
    }
    record->LastBlok = 0;
    record->FirstBlock = 0;
  }

  const uint64_t last = record->LastBlok;
  uint64_t header;
  bool in_page;
  if (last == 0) {
    header = reinterpret_cast<uint64_t>(record) + sizeof(StackDataRecord);
    record->FirstBlock = header;
    in_page = size <= kFirstBlockMaxData;
  } else {
    const uint64_t page = PageOf(last);
    const uint64_t top = TopOf(last);
    const uint64_t room = page + kStackDataPage - top;
    if (room >= sizeof(StackDataBlock) && size <= room - sizeof(StackDataBlock)) {
      header = top;
      in_page = true;
    } else if (size <= kPageBlockMaxData || room < 2 * sizeof(StackDataBlock)) {
      auto fresh = reinterpret_cast<uint64_t>(PgMemoryAlloc(1));
      *reinterpret_cast<uint64_t*>(page) = fresh;
      header = fresh + 8;
      in_page = size <= kPageBlockMaxData;
    } else {
      header = top;
      in_page = false;
    }
  }

  SetHeaderWord(header, kPrevAt, last);
  record->LastBlok = header;
  if (in_page) {
    SetHeaderWord(header, kSeparateAt, 0);
    SetHeaderWord(header, kSizeAt, size);
    void* data = reinterpret_cast<void*>(header + sizeof(StackDataBlock));
    g_StrUtil.ZeroMem(data, size);
    return data;
  }
  const uint64_t pages = size / kStackDataPage + (size % kStackDataPage != 0 ? 1 : 0);
  const uint64_t separate = reinterpret_cast<uint64_t>(PgMemoryAlloc(static_cast<int64_t>(pages)));
  SetHeaderWord(header, kSeparateAt, separate);
  SetHeaderWord(header, kSizeAt, sizeof(StackDataBlock));
  return reinterpret_cast<void*>(separate);
}

uint64_t FreeStackData(StackDataRecord* record) {
  const uint64_t last = record->LastBlok;
  if (last == 0) return 0;
  const uint64_t separate = HeaderWord(last, kSeparateAt);
  if (separate != 0) {
    PgMemoryFree(reinterpret_cast<void*>(separate));
    SetHeaderWord(last, kSeparateAt, 0);
  }
  const uint64_t prev = HeaderWord(last, kPrevAt);
  record->LastBlok = prev;
  if (prev == 0) return 0;
  // A block that opened a page the chain added after the previous one's
  // page gives that page back.
  auto* link = reinterpret_cast<uint64_t*>(PageOf(prev));
  if (*link == PageOf(last)) {
    PgMemoryFree(reinterpret_cast<void*>(PageOf(last)));
    *link = 0;
  }
  return 0;
}

void DeleteStackData(StackDataRecord* record) {
  if (record == nullptr) return;
  if (!IsBadLastBlok(record)) {
    for (uint64_t b = record->LastBlok; b != 0;) {
      const uint64_t separate = HeaderWord(b, kSeparateAt);
      if (separate != 0) PgMemoryFree(reinterpret_cast<void*>(separate));
      b = HeaderWord(b, kPrevAt);
    }
  }
  // A freed page loses its access: read each link before freeing its page.
  for (uint64_t page = reinterpret_cast<uint64_t>(record); page != 0;) {
    const uint64_t next = *reinterpret_cast<const uint64_t*>(page);
    PgMemoryFree(reinterpret_cast<void*>(page));
    page = next;
  }
}

}  // extern "C"
