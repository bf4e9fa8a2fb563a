// Where a mapping of compiled code may go near a hint, read from the
// process's map of its address space (private to platform/; the tests
// give it map texts of their own).
#pragma once

#include <cstdint>

namespace zav {

// The most places platform_jit_alloc_within tries from one map.
constexpr uint64_t kJitPlacesMost = 64;

// The start addresses, nearest the hint first, at which a mapping of
// length bytes (a whole number of pages) lies wholly inside [low, high)
// and in a gap that the map text leaves free: per gap its address nearest
// the hint and its two ends, at most capacity of them. The text is in the
// form of /proc/self/maps, one mapping a line ("start-end ..." in hex) in
// ascending order; the stackRoom bytes below a "[stack]" mapping, which
// the stack grows into up to its limit and the kernel's guard gap, count as
// taken, and so does everything below 64 KiB. A
// text that breaks the form gives no place. The count written.
uint64_t JitPlacesInMaps(const char* text, uint64_t size, uint64_t length, uint64_t low, uint64_t high,
                         uint64_t hint, uint64_t page, uint64_t stackRoom, uint64_t* places, uint64_t capacity);

}  // namespace zav
