// The scanner's warning and error reporters, used by the scan loop and by
// every parser on it.
//
// A message names the record's file name, the line and the position in the
// line of the byte the scan is looking at. The text is formatted into the
// record's own message block, so it stays readable until EndScan or
// ClearSyntax, optionally printed, and counted process-wide.
#include "memory/memory.h"
#include "parse/scanner/syntax.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

// Formats the text twice over the same arguments: once to measure it, once
// into space of that size taken from the block (made on first use). Null
// when no space could be had.
template <typename... Args>
char* FormatInto(StrBlok** block, const char* format, Args... args) {
  int n = platform_snprintf(nullptr, 0, format, args...);
  if (n < 0) return nullptr;
  if (*block == nullptr) *block = StrBlokAlloc();
  if (*block == nullptr) return nullptr;
  uint64_t size = static_cast<uint64_t>(n) + 1;
  auto* text = static_cast<char*>(StrBlokAdd(*block, size));
  if (text == nullptr) return nullptr;
  platform_snprintf(text, size, format, args...);
  return text;
}

void PrintIfAsked(TSyntax* record, const char* text) {
  if (record->printMessages == 1 && text != nullptr) PrintfStdout("%s", text);
}

const char* FileNameOf(TSyntax* record) {
  return record->fileName != nullptr ? record->fileName : "";
}

}  // namespace

const char* SyntaxError(TSyntax* record, const char* message) {
  if (message == nullptr) message = "Syntax Error";
  const char* file = FileNameOf(record);
  char* text;
  if (record->offset > record->lineStart) {
    text = FormatInto(&record->errorTexts,
                      "File: %s\r\nError: %s, String: %lld, Offset in string: %lld\r\n", file,
                      message, static_cast<long long>(record->line + 1),
                      static_cast<long long>(record->offset - record->lineStart));
  } else {
    text = FormatInto(&record->errorTexts, "File: %s\r\nError: %s, String: %lld, At the end of string\r\n",
                      file, message, static_cast<long long>(record->line));
  }
  PrintIfAsked(record, text);
  __atomic_add_fetch(&g_ScannerCounters.syntaxErrorCount, 1, __ATOMIC_RELAXED);
  return text;
}

const char* SyntaxWarning(TSyntax* record, const char* message) {
  if (message == nullptr) message = "";
  const char* file = FileNameOf(record);
  char* text;
  if (record->offset > record->lineStart) {
    text = FormatInto(&record->warningTexts,
                      "Warning: %s, File: %s, String: %lld, Offset in string: %lld\r\n", message,
                      file, static_cast<long long>(record->line),
                      static_cast<long long>(record->offset - record->lineStart));
  } else {
    text = FormatInto(&record->warningTexts,
                      "Warning: %s, File: %s, String: %lld, At the end of string\r\n", message, file,
                      static_cast<long long>(record->line));
  }
  PrintIfAsked(record, text);
  __atomic_add_fetch(&g_ScannerCounters.syntaxWarningCount, 1, __ATOMIC_RELAXED);
  return text;
}

void CountSyntaxError(TSyntax*) {
  __atomic_add_fetch(&g_ScannerCounters.syntaxErrorCount, 1, __ATOMIC_RELAXED);
}

}  // namespace zav
