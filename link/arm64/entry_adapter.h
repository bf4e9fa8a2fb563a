// The argument adapter of a compiled function that C code calls with
// floating-point arguments, shared by the AArch64 image writers.
//
// Compiled code takes every parameter as a 64-bit word in x0 to x7, in
// order; a C caller passes the integer-class ones in x0 onwards and the
// floating-point values in d0 onwards. A function whose parameters include
// a floating-point value is entered from C through its adapter, which moves
// each parameter to its compiled place and then does what an entry stub
// does (x17 = the function, on to the enter routine). Compiled code finds
// its parameters after the eighth in its caller's argument area, above
// the eight words of x0 to x7; a C caller passes them on its stack. A
// function of more than 8 integer-class parameters is entered from C
// through an adapter of two slots, which the enter routine calls in its
// place: it lays out that area below the routine's frame, the C caller's
// stack arguments copied into it, and calls the function. A function of
// more than 8 parameters with floating-point ones among them (at most 56)
// gets an adapter of its own size that does the same, each parameter
// taken from its register of its kind or from the C caller's stack
// (a word each, as Linux lays them out; Darwin does so only for 64-bit
// values, so the Mach-O writer takes no function with a floating-point
// parameter on the stack).
#pragma once

#include <cstdint>

namespace zav::link {

constexpr uint32_t kA64AdapterWords = 12;  // the words of one adapter slot
// The most parameters of a function with floating-point ones that an
// adapter takes from a C caller: the plan's mask holds one bit each.
constexpr uint32_t kA64MixedMostParameters = 56;
// The most slots an adapter takes: that of kA64MixedMostParameters
// parameters, those after the eighth taken from the C caller's stack.
constexpr uint32_t kA64AdapterMaxSlots =
    (19 + 8 + 2 * (kA64MixedMostParameters - 8) + kA64AdapterWords - 1) / kA64AdapterWords;
constexpr uint32_t kA64AdapterMaxWords = kA64AdapterMaxSlots * kA64AdapterWords;

// The adapter plan of the function symbol at a code offset of an SBIN
// image: its parameter count | the mask of its floating-point parameters
// << 8, read from the parameter descriptor of its name ("$$", the count,
// ":", then per parameter its pointer level and a type letter, "0f" a
// floating-point value). The plan is 0 when it needs none: at most 8
// parameters and none of them floating-point, a method (its object comes
// first; compiled code calls it through its method table), or more than
// kA64MixedMostParameters parameters of which one is floating-point (or
// more than 255), for which tooMany holds that function's name and count
// for the writer's warning.
struct LinkA64Plan {
  uint64_t plan = 0;
  const char* tooMany = nullptr;
  uint32_t count = 0;
  const char* name = nullptr;  // the function's name, with any plan
};
LinkA64Plan LinkA64AdapterPlan(const uint8_t* image, uint64_t symbolOffset, uint64_t stringOffset,
                               uint64_t symbolCount, uint64_t codeOffset);
// The floating-point parameters of a plan that a C caller passes on its
// stack, those after the eighth of their kind (0 when none does).
uint32_t LinkA64StackFloats(uint64_t plan);
// The adapter slots a plan takes (1; 2 for more than 8 integer-class
// parameters; up to kA64AdapterMaxSlots for more than 8 with
// floating-point ones).
uint32_t LinkA64AdapterSlots(uint64_t plan);
// The kA64AdapterWords words of each slot of the adapter of a plan at
// address, for the function at target and the enter routine at
// enterAddress.
void LinkA64BuildEntryAdapter(uint32_t* words, uint64_t plan, uint64_t address, uint64_t target,
                              uint64_t enterAddress);
// The four words of an entry stub at stubAddress that branches to its
// adapter.
void LinkA64BuildAdaptedStub(uint32_t* words, uint64_t stubAddress, uint64_t adapterAddress);

}  // namespace zav::link
