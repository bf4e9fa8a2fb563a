// Syntax-error reporting, the callers of callbacks and the small text
// helpers of the front end.
//
// Every syntax error of a handler goes to the parser's errorHook through
// ReportUnexpected or one of the formatted reports here; what the hook does
// with the text belongs to whoever installed it. Formatted reports take a
// page buffer of their own and bound the text to it.
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

void (*CompilerErrorLineHook)(const char* text) = nullptr;

void ReportCompilerError(const char* text) {
  if (CompilerErrorLineHook != nullptr) {
    CompilerErrorLineHook(text);
  } else {
    CompilerPrint(text);
  }
}

int64_t InvokeHook2(ErrorHookFn hook, TExprParser* parser, const char* message) {
  return hook != nullptr ? hook(parser, message) : 0;
}

int64_t InvokeHook2(FoldHandler hook, ExprOperand* left, ExprOperand* right) {
  return hook != nullptr ? hook(left, right) : 0;
}

int64_t CallHook2(ErrorHookFn hook, TExprParser* parser, const char* message) {
  return hook(parser, message);
}

int64_t CallHook2(FoldHandler hook, ExprOperand* left, ExprOperand* right) {
  return hook(left, right);
}

// The owner object may be any parser on the record (the compiler's and the
// assembler's owners share it): only the base's errorHook is read.
int64_t ReportUnexpected(TSyntax* record, const char* message) {
  auto* p = static_cast<TExprParser*>(record->receiver);
  if (p != nullptr) InvokeHook2(p->errorHook, p, message);
  return ScanError;
}

int64_t ReportUnexpectedStatement(TSyntax* record, TPardex* parser, const char* message) {
  const bool body = record->context == parser->nativeStartContext &&
                    (parser->conditionFlag == BlockKind::Do || parser->conditionFlag == BlockKind::Try);
  if (!body) return ReportUnexpected(record, message);
  constexpr int64_t kBuffer = 400;
  char text[kBuffer];
  PrintfToString(text, "%m'400'%s: a do or try body that holds an if, a switch or a loop is written in braces, "
                       "as in do { ... } while (...)", message);
  return ReportUnexpected(record, text);
}

// Byte after byte from the first: where the two ranges overlap, a byte
// already copied is read again, as the loop below reads it; elsewhere the
// library's copy does the same work wider.
void PrsCopyBytes(void* destination, const void* source, uint64_t count) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  if (d + count <= s || s + count <= d) {
    if (count != 0) std::memcpy(d, s, count);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) d[i] = s[i];
}

void PrsCopyWords(void* destination, const void* source, uint64_t words) {
  PrsCopyBytes(destination, source, 4 * words);
}

void PrsCopyString(char* destination, const char* source) {
  if (source == nullptr) {
    destination[0] = 0;
    return;
  }
  uint64_t i = 0;
  for (; source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
}

uint64_t PrsStrLen(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

void ReportNameError(TPardex* parser, const char* message, const char* word) {
  constexpr int64_t kBuffer = 4000;
  auto* text = static_cast<char*>(PgAllocSized(kBuffer));
  PrintfToString(text, "%m'4000'%s (%s)", message != nullptr ? message : "",
                 word != nullptr ? word : "");
  InvokeHook2(parser->errorHook, parser, text);
  PgFreeSized(text);
}

int64_t CheckStatementScope(TSyntax* record, const char* keyword) {
  TPardex* p = PardexOf(record);
  if (p->nativeMode != kNativeForm || p->currentFunction != nullptr || p->currentClass != nullptr ||
      p->macroExpansion != nullptr) {
    return 0;
  }
  auto* text = static_cast<char*>(PgAllocSized(300));
  PrintfToString(text,
                 "%m'300'%s at file scope: a statement outside any function (only declarations "
                 "are allowed there)",
                 keyword);
  ReportUnexpected(record, text);
  PgFreeSized(text);
  return 1;
}

int64_t CheckHeaderBracket(TSyntax* record, const char* keyword, const char* what, const char* form) {
  const char* b = record->buffer;
  const uint64_t end = record->bufferLength;
  const uint64_t length = PrsStrLen(keyword);
  // Only a keyword read from the text is looked past.
  uint64_t at = record->wordStart;
  if (at + length > end || std::memcmp(b + at, keyword, length) != 0) return 0;
  at += length;
  // Blanks, line ends and comments may stand before the bracket. A zero
  // byte stands in for the byte that ended the word while it is handled.
  const auto byteAt = [&](uint64_t i) {
    return i == record->offset && b[i] == 0 ? static_cast<char>(record->wordEnd) : b[i];
  };
  while (at < end) {
    const char c = byteAt(at);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (c == '/' && at + 1 < end && byteAt(at + 1) == '/') {
      while (at < end && b[at] != '\n') ++at;
    } else if (c == '/' && at + 1 < end && byteAt(at + 1) == '*') {
      at += 2;
      while (at + 1 < end && !(b[at] == '*' && b[at + 1] == '/')) ++at;
      at += 2;
    } else {
      break;
    }
  }
  if (at >= end || byteAt(at) == '(' || byteAt(at) == 0) return 0;
  char text[300];
  std::snprintf(text, sizeof text, "Unexpected '%s' without a bracket: its %s stands in brackets, as in %s",
                keyword, what, form);
  ReportUnexpected(record, text);
  return 1;
}

// The message buffer is the page buffer of the report; the long form names
// the record that the operator item before the name carries.
int64_t TPardex::ReportValueNotFound(const char* name, int64_t mode) {
  constexpr int64_t kBuffer = 4000;
  auto* text = static_cast<char*>(PgAllocSized(kBuffer));
  ExprOperand* last = ItemLast();
  const char* recordName = nullptr;
  if (mode != 1 && last != nullptr && last->base.kind == ItemOperator &&
      ItemRecord(last) > 0xFFFF) {
    recordName = *reinterpret_cast<const char* const*>(ItemRecord(last));
  }
  if (recordName != nullptr) {
    PrintfToString(text, "%m'4000'Value is not found: %s %s", recordName, name);
  } else {
    PrintfToString(text, "%m'4000'Value is not found: %s", name);
  }
  InvokeHook2(errorHook, this, text);
  PgFreeSized(text);
  return ScanDone;
}

}  // namespace zav
