// The global scope qualifier "::" and the member paths of sizeof operands,
// both in native code.
//
// ::Name( marks the name that follows: the lookup of declared calls
// declines while the mark is set, so the name reaches the unresolved-call
// path, where OnGlobalScopeQualifier binds the call to the global scope.
// (::T)x and (::T *)p are casts: the scan reads T as if the "::" were not
// there. Every other use of "::" is refused.
//
// sizeof(v.a.b) and sizeof(p->m): the "." and "-" that follow the name
// operand right inside sizeof's bracket take the path up to the ")" into
// the operand's text, which the evaluation of sizeof resolves.
#include <cstring>

#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "memory/heaps.h"

namespace zav {

namespace {

const char kQualifierRefused[] =
    "The global scope qualifier :: is supported before a function call or a cast's type only "
    "(::Name(...), (::T)x)";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }

}  // namespace

// Called at the first of two colons in native code.
int64_t ParseNativeGlobalQualifier(TPardex* p, TSyntax* s) {
  const char* b = s->buffer;
  const uint64_t end = s->bufferLength;
  const uint64_t colon = s->offset;
  uint64_t i = colon + 2;
  while (i < end && IsBlank(b[i])) ++i;
  const uint64_t nameStart = i;
  if (i < end && IsLetter(b[i])) {
    while (i < end && IsNameChar(b[i])) ++i;
  }
  const uint64_t nameEnd = i;
  while (i < end && IsBlank(b[i])) ++i;
  const bool named = nameEnd > nameStart;

  if (named && i < end && b[i] != '(') {
    // A cast: "(" before the "::", the type's stars and blanks, ")" and an
    // operand after it.
    uint64_t back = colon;
    while (back > 0 && IsBlank(b[back - 1])) --back;
    const bool openBefore = back > 0 && b[back - 1] == '(';
    uint64_t run = nameEnd;
    bool star = false;
    while (run < end && (b[run] == '*' || IsBlank(b[run]))) {
      star = star || b[run] == '*';
      ++run;
    }
    uint64_t after = run < end ? run + 1 : run;
    while (after < end && IsBlank(b[after])) ++after;
    const bool closes = run < end && b[run] == ')';
    if (openBefore && closes && after < end && b[after] != 0 &&
        (star || IsLetter(b[after]) || b[after] == '(')) {
      s->offset = colon + 1;
      return ScanDone;
    }
  }
  if (!named || i >= end || b[i] != '(') {
    InvokeHook2(p->errorHook, p, kQualifierRefused);
    ClearContexts(s);
    return ScanError;
  }
  p->frontContext->DeclWords.globalScopeMark = 1;
  p->frontContext->GlobalScope.text = b;
  p->frontContext->GlobalScope.start = nameStart;
  p->frontContext->GlobalScope.length = nameEnd - nameStart;
  s->offset = colon + 1;
  return ScanDone;
}

int64_t OnGlobalScopeQualifier(TPardex* p, QualifiedRef* ref, const char* word, uint64_t length) {
  if (p->frontContext->DeclWords.globalScopeMark == 0) return ScanDone;
  p->frontContext->DeclWords.globalScopeMark = 0;
  const GlobalScopeState& g = p->frontContext->GlobalScope;
  const bool match = length == g.length && g.text != nullptr &&
                     std::memcmp(word, g.text + g.start, length) == 0;
  if (!match) {
    InvokeHook2(p->errorHook, p,
                "The global scope qualifier :: is supported before a function call only "
                "(::Name(...))");
    return ScanError;
  }
  ref->globalMark = 1;
  ref->qualifier = nullptr;
  ref->currentClass = nullptr;
  ref->state = 0;
  return ScanDone;
}

// At a "." or the "-" of "->".
int64_t ExtendSizeofMemberPath(TPardex* p, TSyntax* s) {
  if (p->nativeMode != kNativeForm) return 0;
  ExprOperand* last = p->ItemLast();
  if (last == nullptr || last->base.kind != ItemNamed || last->valueKind != 0 ||
      last->operandKind != TypeCode::String || ItemRecord(last) == 0) {
    return 0;
  }
  const ExprOperand* call = last->listPrev;
  if (call == nullptr || call->base.kind != ItemOpen) return 0;
  const auto* f = static_cast<const FuncRecord*>(OpenItemRecord(call));
  if (!IsRecord(f) || f->name == nullptr || f->name[0] == 0 ||
      !decl::NameEquals(f->name, "sizeof")) {
    return 0;
  }
  const char* b = s->buffer;
  const uint64_t end = s->bufferLength;
  const uint64_t from = s->offset;
  uint64_t i = from;
  for (;;) {
    if (i >= end) return 0;
    if (b[i] == '-' && i + 1 < end && b[i + 1] == '>') {
      i += 2;
    } else if (b[i] == '.') {
      ++i;
    } else {
      return 0;
    }
    while (i < end && IsBlank(b[i])) ++i;
    const uint64_t member = i;
    while (i < end && IsNameChar(b[i])) ++i;
    if (i == member) return 0;
    while (i < end && IsBlank(b[i])) ++i;
    if (i >= end) return 0;
    if (b[i] == ')') break;
  }
  // The path without its blanks goes behind the operand's text.
  uint64_t* text = &ItemRecord(last);
  const uint64_t length = last->origWords[1];
  uint64_t added = 0;
  for (uint64_t k = from; k < i; ++k) added += IsBlank(b[k]) ? 0 : 1;
  if (static_cast<uint64_t>(last->origWords[2]) < length + added + 1) {
    ReallocCh(text, static_cast<int64_t>(length + added + 1));
    last->origWords[2] = length + added;
  }
  char* out = reinterpret_cast<char*>(*text);
  uint64_t w = length;
  for (uint64_t k = from; k < i; ++k) {
    if (!IsBlank(b[k])) out[w++] = b[k];
  }
  out[w] = 0;
  last->origWords[1] = w;
  s->offset = i - 1;
  return 1;
}

}  // namespace zav
