// String assignments and appends on one thread, a fixed number of them
// after a warm-up long enough for the chunk quarantine to be full, so that
// an instruction counter sees the steady state only:
//
//   valgrind --tool=callgrind --toggle-collect='*Measured*'
//            build/bench/string_op_count assign 16 1000000
//
// gives the instructions of MeasuredAssign (or MeasuredAppend for
// "append"); divided by the count, those of one operation. An assignment
// run assigns one text again and again (from the second on, into the
// slot's own chunk); "assign-new" alternates it with a text 8 bytes longer,
// so that each assignment makes a new chunk. An append run appends 1024
// times to a fresh string, frees it, and starts again. Without the counter
// it prints the time of an operation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/exec.h"
#include "memory/memory.h"

using zav::StringSlot;

namespace {

const StringSlot* g_other = nullptr;  // the longer text of "assign-new", or null

[[gnu::noinline]] void Assigns(StringSlot* slot, const StringSlot* text, uint64_t n) {
  if (g_other == nullptr) {
    for (uint64_t i = 0; i < n; ++i) ExecEq_STRING(slot, text);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) ExecEq_STRING(slot, (i & 1) != 0 ? g_other : text);
}
[[gnu::noinline]] void Appends(StringSlot* slot, const StringSlot* piece, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    ExecPlusEq_STRING(slot, piece);
    if ((i & 1023) == 1023) {
      FreeCh(&slot->buffer);
      slot->length = 0;
    }
  }
}
[[gnu::noinline]] void MeasuredAssign(StringSlot* s, const StringSlot* t, uint64_t n) { Assigns(s, t, n); }
[[gnu::noinline]] void MeasuredAppend(StringSlot* s, const StringSlot* t, uint64_t n) { Appends(s, t, n); }

}  // namespace

int main(int argc, char** argv) {
  const bool append = argc > 1 && std::strcmp(argv[1], "append") == 0;
  const bool fresh = argc > 1 && std::strcmp(argv[1], "assign-new") == 0;
  const uint64_t length = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16;
  const uint64_t n = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
  StringSlot text = {};
  char* chunk = AllocCh(&text.buffer, static_cast<int64_t>(length + 1));
  std::memset(chunk, 's', length);
  text.length = length;
  StringSlot other = {};
  if (fresh) {
    std::memset(AllocCh(&other.buffer, static_cast<int64_t>(length + 9)), 't', length + 8);
    other.length = length + 8;
    g_other = &other;
  }
  StringSlot slot = {};
  // The quarantine fills and its outs begin.
  if (append)
    Appends(&slot, &text, 4 * 65536);
  else
    Assigns(&slot, &text, 4 * 65536);
  const auto start = std::chrono::steady_clock::now();
  if (append)
    MeasuredAppend(&slot, &text, n);
  else
    MeasuredAssign(&slot, &text, n);
  const auto end = std::chrono::steady_clock::now();
  std::printf("%s of %llu bytes: %.2f ns an operation\n", append ? "append" : fresh ? "assign-new" : "assign",
              static_cast<unsigned long long>(length),
              std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(n));
  FreeCh(&slot.buffer);
  FreeCh(&text.buffer);
  if (fresh) FreeCh(&other.buffer);
  return 0;
}
