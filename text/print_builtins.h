// The print and file built-ins of scripts, the script print format, the
// driver's setting words this layer reads, and least forms of the
// neighbouring services printing needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/printf.h"

extern "C" {

// ===========================================================================
// The print and file built-ins and the script print format
// ===========================================================================
//
// Script built-ins receive the argument array (one pointer per argument, at
// the argument's storage), the argument count and the result cell; their
// value is the call's result, and some also store it in the cell's fourth
// word. A script string variable is two words: length, text pointer (0 or
// all ones: no text).

typedef int64_t (*ScriptBuiltin)(uint64_t* const* args, int64_t count, uint64_t* cell);

// Formats the script format at args[0] with the values args[1] ..
// args[count - 2] to standard output (mode 0), the file handle target
// (mode 1), the string variable at target (mode 4) or the character buffer
// at target (any other mode; at most 4000 characters and a NUL). Stores the
// written count (file and buffer sinks only) in cell[0] and returns it; 0
// after a directive letter it does not know.
int64_t FormatPrintArgs(uint64_t target, uint64_t* const* args, int64_t count, uint64_t* cell,
                        int64_t mode);
// FormatPrintArgs for the print built-in `name`, whose first value is its
// argument number `first`. The format need not be a constant, so the walk
// does not know what each value is: a value given to %s whose second word
// is no text it can read (an int, a float, a vector) writes nothing, the
// walk goes on, and at its end the first such value is refused with a
// run-time error on standard output naming the built-in and the argument.
// FormatPrintArgs refuses it the same way, naming the value by its place
// among the values. A count with PRINT_VALUE_CLASSES_FLAG brings the
// values' kinds as the compile knows them (below), and a value of another
// kind than its directive takes is refused the same way.
int64_t FormatPrintArgsOf(const char* name, int64_t first, uint64_t target, uint64_t* const* args,
                          int64_t count, uint64_t* cell, int64_t mode);
// Called once for every print that refused a value, reported or not (the
// reports stop after the first few): the executive installs it to count a
// run-time error of the script, so that the run ends as a failed one, and
// to give the file and the line of the print's statement for the report
// (left as they are where it knows none); null until then.
extern void (*volatile PrintRefusalHook)(const char** source, uint64_t* line);

// What a value of a print format is, where the compile knows it, and what
// a directive takes (AnyNumber: an int's or a float's word alike, whose
// digits show its bits; Unknown: a value or a directive left unchecked).
// Array: a whole array or a row of one, which no directive prints.
// Variant and TextCell are the compile's word for a value it can only
// name: the value word of a variant (a variable, member or array cell),
// whose type word stands before it, and a cell of a text array; the
// formatter reads the kind from that type word (a text cell counts as a
// text only while it holds one).
enum : uint64_t {
  PrintValueUnknown = 0,
  PrintValueInt = 1,
  PrintValueFloat = 2,
  PrintValueText = 3,
  PrintValueVector = 4,
  PrintValueAnyNumber = 5,
  PrintValueArray = 6,
  PrintValueVariant = 7,
  PrintValueTextCell = 8,
};
// Set in the argument count of a print built-in whose format is not a
// constant, or whose values include a variant or a text cell: its last
// values are then no values but the classes words the compile gives, four
// bits a value (one of the classes above), sixteen values a word, the
// first value in the lowest bits of the first word. n values bring
// PrintClassWords(n) words; PrintValuesBefore gives n back from the
// entries that follow the format.
#define PRINT_VALUE_CLASSES_FLAG (int64_t{1} << 25)
// The flag of the classes' first form, which code compiled before them
// carries (SBIN objects, images): one word of two bits a value (Unknown,
// Int, Float or Text), the first value in the lowest bits, values past the
// 32nd Unknown. Read as it was written.
#define PRINT_VALUE_CLASSES_FLAG_TWO_BITS (int64_t{1} << 24)
#define PRINT_CLASSES_PER_WORD 16
#define PRINT_CLASS_BITS 4
inline uint64_t PrintClassWords(uint64_t values) {
  return (values + PRINT_CLASSES_PER_WORD - 1) / PRINT_CLASSES_PER_WORD;
}
inline uint64_t PrintValuesBefore(uint64_t entries) {
  return entries - (entries + PRINT_CLASSES_PER_WORD) / (PRINT_CLASSES_PER_WORD + 1);
}
// What the directive letter takes; false for a letter that takes no value.
bool PrintDirectiveTakes(char letter, uint64_t* wanted);
// Why a value of class `given` cannot fill a directive that takes
// `wanted`, as the end of the hint ("a text: print a text with %s"), with
// *takes set to what the directive takes; null where it can.
const char* PrintValueMismatch(uint64_t wanted, uint64_t given, const char** takes);

// The built-ins: printf (int, format, values...), fprint and fprintn
// (handle, format, values...), fopen and s_fopen (path, mode), fclose and
// s_fclose (handle or stream).
int64_t Bi_printf(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_fprint(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_fprintn(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_fopen(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_fclose(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_s_fopen(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_s_fclose(uint64_t* const* args, int64_t count, uint64_t* cell);

// A built-in's registered signature and its entry point.
struct BuiltinEntry {
  const char* Signature;
  ScriptBuiltin Entry;
};
extern const BuiltinEntry PrintBuiltinTable[7];

// The print module's start-up. Its line-end text is CR LF, a constant, so
// nothing is left to set there.
void PrintModuleStart();
// While 1, printf and the print statement write nothing (any other value,
// 2 included, leaves printing on).
extern volatile int64_t PrintDisabledFlag;
// Stores flag in PrintDisabledFlag and returns it.
int64_t DisablePrint(int64_t flag);
// The script's own response header: CgiHeaderSent becomes 1, so that the
// automatic header is never written, then the text goes to standard output.
int64_t ScriptHeader(const char* text);

// ===========================================================================
// Neighbouring services this layer declares and later subsystems fill
// ===========================================================================

// Words of the driver's engine settings that this layer reads; the driver
// (driver/driver.h) fills them at start-up.
//
// The quiet setting (-quiet): silences WriteFile's failure report.
extern volatile int64_t EngineQuietFlag;
// The executable's folder with its trailing separator; made from the
// executable's path on first use unless the driver set it before.
const char* ExeDirText();
void SetExeDir(const char* folder);
// The platform memory hooks (page flag 1: a page-allocator block of at
// least the size, else an S-heap block); null until the driver sets them.
extern void* (*volatile MemAllocHook)(uint64_t size, uint64_t page_flag);
extern void (*volatile MemFreeHook)(void* address, uint64_t page_flag);
//
// Services of later subsystems, whole as they are given:
//
// An empty routine printf calls before formatting.
void PrintHook();
// Writes "\n" through PrintfStdout; its result.
int64_t PrintLineEnd(int64_t unused);
// Sink writers of the print format: exactly length bytes to standard output
// (CGI header rule included), or appended to the string variable at context.
void PrintStdoutWriter(uint64_t context, const char* text, uint64_t length);
void PrintAppendWriter(uint64_t context, const char* text, uint64_t length);

}  // extern "C"

// The longest text the print format builds into a string variable (the
// string limit of the library, as s_RepeatSym keeps it): a repeat or fill
// count of this or more, or a text that would reach it, is refused and the
// string is left empty.
inline constexpr uint64_t kPrintStringLimit = 100000000;
