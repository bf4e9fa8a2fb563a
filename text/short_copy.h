// Short copies in line, without a call: a range of a few bytes moved as
// two words that may overlap (every byte is read before any is written),
// for the hot copies of compiled code's bytes and of short texts.
#pragma once

#include <cstdint>
#include <cstring>

namespace zav {

// n bytes with sizeof(W) <= n <= 2 sizeof(W): the first and the last word.
template <typename W>
[[gnu::always_inline]] inline void CopyTwoWords(void* to, const void* from, uint64_t n) {
  W head;
  W tail;
  std::memcpy(&head, from, sizeof(W));
  std::memcpy(&tail, static_cast<const char*>(from) + n - sizeof(W), sizeof(W));
  std::memcpy(to, &head, sizeof(W));
  std::memcpy(static_cast<char*>(to) + n - sizeof(W), &tail, sizeof(W));
}

// 0 to 3 bytes: the first, the middle and the last byte.
[[gnu::always_inline]] inline void CopyFewBytes(void* to, const void* from, uint64_t n) {
  if (n == 0) return;
  const auto* f = static_cast<const char*>(from);
  auto* t = static_cast<char*>(to);
  const char first = f[0];
  const char middle = f[n >> 1];
  const char last = f[n - 1];
  t[0] = first;
  t[n >> 1] = middle;
  t[n - 1] = last;
}

}  // namespace zav
