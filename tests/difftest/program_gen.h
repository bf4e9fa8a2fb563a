// The program generator of the differential test: one seed gives one
// random program written twice, as a ZAV script and as a C program that
// prints the same lines when the compiler is right (gcc -O0 -fwrapv).
//
// The twins stay inside what both languages define alike: int is the
// 64-bit integer (C long long) and wraps; float is the double; division and
// remainder go through guards against 0 and -1; shift counts are masked; a
// right shift is a logical one in ZAV (the C twin shifts the unsigned
// word); floats are kept within +-1e6 after every store and read as
// integers only through a range-checked conversion (f2int; a script
// function named like a built-in, as f2i is, would give way to the
// built-in, which has no range check), and printed as f2int(f * 1000).
// Calls whose function writes globals stand alone as the
// right side of an assignment, so that no evaluation order C leaves open
// decides a result.
#pragma once

#include <cstdint>
#include <string>

namespace zav::difftest {

struct ProgramTwins {
  std::string zav;
  std::string c;
};

// Seeds from this one on write the object programs (program_gen_objects.cpp);
// the seeds below it write the programs of numbers, texts and cells.
constexpr uint64_t kObjectSeedsFirst = 1000000;
// Seeds from this one on write the flow programs (program_gen_flow.cpp):
// faults caught by try and catch, and the jumps out of tries, loops and
// switches.
constexpr uint64_t kFlowSeedsFirst = 2000000;
// Seeds from this one on write flow programs that also grow arrays of
// ints, doubles and texts by stores past their end, copy them and hand
// them to functions, and append to and compare texts held by objects.
constexpr uint64_t kFlowArraySeedsFirst = 3000000;
// Seeds from this one on write the narrow programs (program_gen_narrow.cpp):
// BYTE, WORD, DWORD, char, SWORD and SDWORD values in every place a value
// lives, int shifts by any count, and switches of sparse cases with the
// default anywhere.
constexpr uint64_t kNarrowSeedsFirst = 4000000;
// Seeds from this one on write the text programs (program_gen_strings.cpp):
// texts of every kind of variable grown by sums and appends whose pieces
// read the text, call functions that change it or fault; comparisons,
// lengths, substrings, finds and numbers written as text.
constexpr uint64_t kStringSeedsFirst = 5000000;
// Seeds from this one on write the variant programs (program_gen_variants.cpp):
// variants holding ints, doubles, texts or nothing on either side of the
// operators, variants given to printf and s_Print, and names declared again,
// with and without a value, in sibling blocks and loop bodies.
constexpr uint64_t kVariantSeedsFirst = 6000000;
// Seeds from this one on write variant programs whose frames hold WORD,
// DWORD, SDWORD and BYTE locals and parameters before their variants,
// texts, arrays, objects, by-reference parameters and temporaries.
constexpr uint64_t kVariantFrameSeedsFirst = 6500000;

// Seeds from this one on write the mixed programs (program_gen_mixed.cpp):
// ints and floats side by side in expressions, comparisons, stores,
// compound assignments, arguments and results.
constexpr uint64_t kMixedSeedsFirst = 7000000;
// Seeds from this one on write the switch programs (program_gen_switch.cpp):
// switch values evaluated again at every case, cases of negative and large
// values, nested switches and loops, and faults caught at several depths.
constexpr uint64_t kSwitchSeedsFirst = 8000000;
// Seeds from this one on write the reference programs (program_gen_refs.cpp):
// & parameters given variables, members and cells of 1-D and 2-D arrays
// and handed on, arrays grown through a count taken by &, 2-D arrays given
// whole, and recursions that hand an array down.
constexpr uint64_t kRefSeedsFirst = 9000000;
// Seeds from this one on write the lifetime programs
// (program_gen_lifetimes.cpp): constructors and destructors over bases
// that print, objects made, shared, stored over, held by members, given as
// temporaries and answered by functions whose locals go as they return.
constexpr uint64_t kLifetimeSeedsFirst = 9500000;

ProgramTwins GenerateProgram(uint64_t seed);
ProgramTwins GenerateObjectProgram(uint64_t seed);
ProgramTwins GenerateFlowProgram(uint64_t seed);
ProgramTwins GenerateNarrowProgram(uint64_t seed);
ProgramTwins GenerateStringProgram(uint64_t seed);
ProgramTwins GenerateVariantProgram(uint64_t seed);
ProgramTwins GenerateMixedProgram(uint64_t seed);
ProgramTwins GenerateSwitchProgram(uint64_t seed);
ProgramTwins GenerateRefProgram(uint64_t seed);
ProgramTwins GenerateLifetimeProgram(uint64_t seed);

}  // namespace zav::difftest
