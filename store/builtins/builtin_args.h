// Private to store/: the argument reads and the result word of the store's
// script built-ins (each argument arrives as the address of its value).
#pragma once

#include <cstdint>
#include <cstring>

#include "store/collections/connections.h"

namespace zav::store_detail {

inline int64_t IntArg(uint64_t* const* args, int64_t count, int64_t i) {
  if (i >= count || args[i] == nullptr) return 0;
  int64_t value;
  std::memcpy(&value, args[i], sizeof value);  // the argument may lie misaligned
  return value;
}

// A script string argument ({length, text}); "" when it has none.
inline StoreText TextArg(uint64_t* const* args, int64_t count, int64_t i) {
  if (i >= count || args[i] == nullptr) return StoreText{"", 0};
  const uint64_t t = args[i][1];
  if (t == 0 || t == ~uint64_t{0}) return StoreText{"", 0};
  return StoreText{reinterpret_cast<const char*>(t), args[i][0]};
}

inline int64_t SetResult(uint64_t* result, int64_t value) {
  if (result != nullptr) result[3] = static_cast<uint64_t>(value);
  return value;
}

}  // namespace zav::store_detail
