// The end of an integer division by zero in an AArch64 image that runs
// without the engine. ARM64 code meets a zero divisor (and the smallest
// 64-bit value divided by -1) on the trap word udf #0xfe08, which raises
// SIGILL; inside the engine its fault handler reports the division, but an
// image has no handler, and a shared object must not take one of its
// host's signals. So every image writer rewrites each division's trap into
// a call of a small routine placed after the module code, which raises
// SIGFPE on the faulting thread, as x86-64 code faults on a division: the
// process ends on SIGFPE (exit status 136 in a shell) unless a handler of
// its own takes the signal, and ends with status 136 should that handler
// return. Every other invalid instruction is left alone.
//
// A trap is the word 0x0000FE08 followed by the division it guards
// (udiv or sdiv of x0 or w0 into x16 or w16, by any register: the code
// generator divides by x9, an asm block's division by its operand's
// register, in either width): the code generator writes that pair and
// nothing else does, so a data word of the same value is never rewritten.
// The routine needs no stack and reads no register: it may clobber any,
// since it never returns to the division.
#pragma once

#include <cstdint>

namespace zav::link {

constexpr uint32_t kA64DivisionTrap = 0x0000FE08;  // udf #0xfe08

// How the routine calls the system.
enum class A64System { kLinux, kDarwin };

// The routine's size in bytes (a multiple of 4) for the system.
uint64_t A64DivisionTrapRoutineBytes(A64System system);
// Writes the routine's words at out (A64DivisionTrapRoutineBytes bytes).
void A64WriteDivisionTrapRoutine(uint8_t* out, A64System system);
// The number of division traps in the code (size bytes).
uint64_t A64CountDivisionTraps(const uint8_t* code, uint64_t size);
// Makes every division trap of the code, which runs at codeAddress, a call
// of the routine at routineAddress (bl): 0 done, 2 when one of them lies
// beyond a call's reach (+-128 MiB) or off a word (nothing is written then).
[[nodiscard]] int64_t A64RouteDivisionTraps(uint8_t* code, uint64_t size, uint64_t codeAddress,
                                            uint64_t routineAddress);

}  // namespace zav::link
