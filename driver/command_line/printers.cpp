// The printers of the compiler, the front end, the toolchain and the
// executive, with the process-wide error count (HaltErrorCount, which the
// executive's ReportHaltError also counts); the time summary of the compile
// phases; and the hooks other subsystems call that have no effect.
#include <cstring>

#include "driver/driver.h"
#include "text/text.h"

using namespace zav;

extern "C" {

int64_t lastErrorLine = 0;
const char* lastErrorFile = nullptr;
void (*g_SetParserErrorFlag)(TExprParser* parser) = nullptr;
int64_t (*g_ParserTextFinished)(TExprParser* parser) = nullptr;
const char* (*g_ParserErrorNote)(TExprParser* parser, const char* text) = nullptr;
int64_t (*g_ParserStatementPlace)(TExprParser* parser, const char** file) = nullptr;
int64_t (*g_ParserPlaceReported)(TExprParser* parser, const char* file, int64_t line) = nullptr;

void DriverPrint(const char* text) { PrintfStdout("%s", text); }

void CompilerReportError(const char* text) {
  if (EngineQuietFlag != 0) {
    platform_fprintf(platform_stderr, "%s\n", text);
  } else {
    PrintfStdout("%s", text);
  }
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
}

int64_t SyntaxErrorPrinter(TExprParser* parser, const char* text) {
  if (text == nullptr || text[0] == 0) text = "Syntax error (no message for this case)";
  if (parser != nullptr && g_SetParserErrorFlag != nullptr) g_SetParserErrorFlag(parser);
  TSyntax* scanner = parser != nullptr ? parser->scanner : nullptr;
  int64_t line = scanner != nullptr ? static_cast<int64_t>(GetScanLine(scanner)) : 0;
  if (parser != nullptr && g_ParserTextFinished != nullptr && g_ParserTextFinished(parser) == -1) {
    // The compiler's report forgets the last parse message's line: a parse
    // message on that line after it is printed again.
    lastErrorLine = 0;
    PrintfStdout("%s\n", text);
    __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
    return ScanError;
  }
  const char* file = scanner != nullptr ? scanner->fileName : nullptr;
  // Past the parse the scanner stands at the end of the text: a message of
  // the code generators names the statement they compile, unless it names
  // its file itself.
  const bool atEnd = scanner == nullptr || scanner->offset == scanner->bufferLength;
  const char* statementFile = nullptr;
  int64_t statementLine = atEnd && parser != nullptr && g_ParserStatementPlace != nullptr
                              ? g_ParserStatementPlace(parser, &statementFile)
                              : 0;
  if (statementLine == -1) return ScanError;
  if (statementLine != 0 && std::strstr(text, statementFile) != nullptr) statementLine = 0;
  if (statementLine != 0) {
    file = statementFile;
    line = statementLine;
  }
  if (file == lastErrorFile && line == lastErrorLine) return ScanError;
  // Inside one use of a define, each expansion of a symbol scans its text
  // again: a message there is printed at its first expansion only.
  if (parser != nullptr && g_ParserPlaceReported != nullptr && g_ParserPlaceReported(parser, file, line) == 1) {
    return ScanError;
  }
  if (atEnd && statementLine == 0) {
    PrintfStdout("%s\n", text);
  } else {
    PrintfStdout("%s: %s, string: %d\n", file != nullptr ? file : "", text, line);
  }
  const char* note = parser != nullptr && g_ParserErrorNote != nullptr ? g_ParserErrorNote(parser, text) : nullptr;
  if (note != nullptr) PrintfStdout("   %s\n", note);
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  lastErrorLine = line;
  lastErrorFile = file;
  return ScanError;
}

void PhaseTimeSummaryAt(const char* label, uint64_t start, uint64_t now) {
  TimeParts t{};
  LocalTimeParts(&t);
  PrintfStdout("Compilation finished, %d'<2':%d'<2':%d'<2'\n", static_cast<int64_t>(t.hour),
               static_cast<int64_t>(t.minute), static_cast<int64_t>(t.second));
  const uint64_t elapsed = now - start;
  const uint64_t ms = elapsed % 1000;
  const uint64_t wholeSeconds = elapsed / 1000;
  const uint64_t seconds = wholeSeconds % 60;
  const uint64_t wholeMinutes = wholeSeconds / 60;
  const uint64_t minutes = wholeMinutes % 60;
  const uint64_t hours = wholeMinutes / 60;
  PrintfStdout("%s", label);
  if (hours != 0) {
    PrintfStdout("%d hr, ", hours);
    PrintfStdout("%d min, ", minutes);
  } else if (minutes != 0) {
    PrintfStdout("%d min, ", minutes);
  }
  PrintfStdout("%d sec,", seconds);
  PrintfStdout("%d ms\n", ms);
}

void PhaseTimeSummary(const char* label, uint64_t start) {
  PhaseTimeSummaryAt(label, start, static_cast<uint64_t>(MonotonicMs()));
}

void PrintCallback(void*, const char* text, uint64_t) { PrintfStdout("%s", text); }

void PrintNewline(uint64_t) { PrintfStdout("\n"); }

int64_t StartupHook() { return 0; }

uint64_t PrintfHook(uint64_t word) { return word; }

int64_t StoreFileHook(int64_t) { return 0; }

int64_t StoreFileDoneHook(int64_t value) { return value; }

}  // extern "C"
