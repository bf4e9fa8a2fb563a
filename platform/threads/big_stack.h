// Private: where the big stack of the calling thread lies while it runs on
// one, so that the stack bounds answer for the stack in use.
#pragma once

#include <cstdint>

namespace zav::platform_detail {

// True with the big stack's [low, high) when address lies on the big stack
// the calling thread is running on.
bool BigStackHolding(uint64_t address, uint64_t* low, uint64_t* high);

}  // namespace zav::platform_detail
