// The print and file built-ins of the scripting language: printf, fprint
// and fprintn through the script print format, fopen and fclose over the
// file API, s_fopen and s_fclose over the unbuffered streams.
//
// Each receives the argument array, the argument count and the result
// cell; generated code calls them, so they realign the stack on entry.
#include <cstring>

#include "platform/platform.h"
#include "text/format/printf_internal.h"
#include "text/text.h"

#define ZAV_BUILTIN extern "C" PLATFORM_REALIGN_STACK

namespace {

// The module's line end and the count word of its last write. The line
// end is an array, not a pointer to a text: a pointer would be written by
// the loader's relocation, a page of data at every start.
constexpr char kLineEnd[] = "\r\n";
uint64_t g_LineEndWritten = 0;

int64_t IntArg(uint64_t* const* args, int64_t i) {
  uint64_t value;
  std::memcpy(&value, args[i], sizeof value);  // the argument may lie misaligned
  return static_cast<int64_t>(value);
}

// The text of a string argument ({length, text}); "" when it has none.
const char* TextArg(uint64_t* const* args, int64_t i) {
  uint64_t t = args[i][1];
  return t == 0 || t == ~uint64_t{0} ? "" : reinterpret_cast<const char*>(t);
}

void StoreValue(uint64_t* cell, int64_t value) {
  if (cell != nullptr) cell[3] = static_cast<uint64_t>(value);
}

}  // namespace

extern "C" {

volatile int64_t PrintDisabledFlag = 0;

const BuiltinEntry PrintBuiltinTable[7] = {
    {"int|printf|const int ptr|const string ptr|const ... ptr", Bi_printf},
    {"int|fprint|const int ptr|const string ptr|const ... ptr", Bi_fprint},
    {"int|fprintn|const int ptr|const string ptr|const ... ptr", Bi_fprintn},
    {"int|fopen|const string ptr|const string ptr", Bi_fopen},
    {"void|fclose|const int ptr", Bi_fclose},
    {"int|s_fopen|const string ptr|const string ptr", Bi_s_fopen},
    {"void|s_fclose|const int ptr", Bi_s_fclose},
};

// The line end is the constant kLineEnd: the start has nothing left to set.
void PrintModuleStart() {}

int64_t DisablePrint(int64_t flag) {
  PrintDisabledFlag = flag;
  return flag;
}

int64_t ScriptHeader(const char* text) {
  CgiHeaderSent = 1;
  return PrintfStdout("%s", text);
}

}  // extern "C"

ZAV_BUILTIN int64_t Bi_printf(uint64_t* const* args, int64_t count, uint64_t* cell) {
  if (PrintDisabledFlag == 1) return 0;
  zav::text_detail::CgiHeaderOnce();
  PrintHook();
  FormatPrintArgsOf("printf", 3, 0, args + 1, count, cell, 0);
  return PrintLineEnd(IntArg(args, 0));
}

ZAV_BUILTIN int64_t Bi_fprint(uint64_t* const* args, int64_t count, uint64_t* cell) {
  return FormatPrintArgsOf("fprint", 3, static_cast<uint64_t>(IntArg(args, 0)), args + 1, count, cell, 1);
}

ZAV_BUILTIN int64_t Bi_fprintn(uint64_t* const* args, int64_t count, uint64_t* cell) {
  int64_t handle = IntArg(args, 0);
  FormatPrintArgsOf("fprintn", 3, static_cast<uint64_t>(handle), args + 1, count, cell, 1);
  return WriteFile(handle, kLineEnd, 2, &g_LineEndWritten, 0);
}

ZAV_BUILTIN int64_t Bi_fopen(uint64_t* const* args, int64_t, uint64_t* cell) {
  int64_t handle = FileOpen(TextArg(args, 0), TextArg(args, 1));
  StoreValue(cell, handle);
  return handle;
}

ZAV_BUILTIN int64_t Bi_fclose(uint64_t* const* args, int64_t, uint64_t*) {
  return FileClose(IntArg(args, 0));
}

ZAV_BUILTIN int64_t Bi_s_fopen(uint64_t* const* args, int64_t, uint64_t* cell) {
  PlatformFile* f = platform_fopen(TextArg(args, 0), TextArg(args, 1));
  int64_t value = reinterpret_cast<int64_t>(f);
  StoreValue(cell, value);
  return value;
}

// A null record is refused with -1 rather than handed to the stream close.
ZAV_BUILTIN int64_t Bi_s_fclose(uint64_t* const* args, int64_t, uint64_t* cell) {
  auto* f = reinterpret_cast<PlatformFile*>(IntArg(args, 0));
  int64_t value = f == nullptr ? -1 : platform_fclose(f);
  StoreValue(cell, value);
  return value;
}
