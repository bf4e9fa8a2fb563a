// Constructor initializer lists: Name(...) : Base1(), Base2() { ... }.
//
// Only native code with class semantics takes one, only on a constructor
// definition and only with empty initializers of direct bases. The list is
// checked and skipped: nothing is generated for it (the bases are built as
// without it), and the scan resumes at the body's "{".
#include "frontend/classes/class_semantics.h"
#include "frontend/front_context.h"
#include "frontend/frontend.h"

namespace zav {

namespace {

constexpr uint64_t kRememberedBases = 16;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStart(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsNameByte(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

int64_t Refuse(TSyntax* s, const char* message) { return ReportUnexpected(s, message); }

}  // namespace

int64_t ParseCtorInitializer(TPardex* parser, TSyntax* record) {
  TSyntax* s = record;
  const char* b = s->buffer;
  const uint64_t n = s->bufferLength;
  uint64_t at = s->offset;

  // 1, 2. A single ":" after the ")".
  if (b == nullptr || at >= n || b[at] != ')') return ScanDone;
  ++at;
  while (at < n && IsBlank(b[at])) ++at;
  if (at >= n || b[at] != ':' || (at + 1 < n && b[at + 1] == ':')) return ScanDone;
  const uint64_t listStart = at + 1;

  // 3, 4. The end of the list; the scan resumes at it.
  uint64_t end = listStart;
  uint64_t open = 0;
  for (; end < n; ++end) {
    const char c = b[end];
    if ((c == '{' || c == ';') && open == 0) break;
    if (c == '(') ++open;
    if (c == ')' && open > 0) --open;
  }
  if (end < n) s->offset = end - 1;

  // 5. What may carry a list.
  const FuncRecord* f = parser->declFunction;
  const ClassRecord* cls = IsRecord(f) ? f->ownerClass : nullptr;
  if (!IsRecord(cls) || f->name == nullptr || cls->name == nullptr ||
      !NamesEqualN(f->name, cls->name, PrsStrLen(cls->name))) {
    return Refuse(s, "An initializer list is allowed on a constructor definition only");
  }
  if (parser->nativeMode != kNativeForm || parser->frontContext->Decl.cppClassSemantics != 1) {
    return Refuse(s, "A constructor initializer list needs C++ class semantics (native_only_flag 2)");
  }
  if (end >= n || b[end] != '{') {
    return Refuse(s, "A constructor initializer list must be followed by the constructor's body");
  }

  // 6. The entries.
  const BaseEntry* named[kRememberedBases];
  uint64_t namedCount = 0;
  at = listStart;
  for (;;) {
    while (at < end && IsBlank(b[at])) ++at;
    const uint64_t nameStart = at;
    if (at < end && IsNameStart(b[at])) {
      ++at;
      while (at < end && IsNameByte(b[at])) ++at;
    }
    const uint64_t nameLength = at - nameStart;
    while (at < end && IsBlank(b[at])) ++at;
    if (nameLength == 0 || at >= end || b[at] != '(') {
      return Refuse(s, "Incorrect constructor initializer list");
    }
    ++at;
    while (at < end && IsBlank(b[at])) ++at;
    if (at >= end || b[at] != ')') {
      return Refuse(s,
                    "A constructor initializer with arguments is not supported (only an empty "
                    "base initializer, Base())");
    }
    ++at;
    const BaseEntry* base = nullptr;
    for (const BaseEntry* e = cls->basesFirst; IsRecord(e); e = e->next) {
      if (e->name != nullptr && NamesEqualN(e->name, b + nameStart, nameLength)) {
        base = e;
        break;
      }
    }
    if (base == nullptr) {
      return Refuse(s,
                    "A constructor initializer that is not a direct base class is not supported "
                    "(member initializers: assign in the body)");
    }
    for (uint64_t i = 0; i < namedCount; ++i) {
      if (named[i] == base) {
        return Refuse(s, "A base class is initialized twice in a constructor initializer list");
      }
    }
    if (namedCount < kRememberedBases) named[namedCount++] = base;
    while (at < end && IsBlank(b[at])) ++at;
    if (at >= end) return ScanDone;
    if (b[at] != ',') return Refuse(s, "Incorrect constructor initializer list");
    ++at;
  }
}

}  // namespace zav
