// The member-shadowing warnings of the default form: a declaration in a
// method that names a member (the member is written), and a local that
// hides a member. Each is printed once: per (function, member) pair and
// per local, while the tables have room; afterwards every time.
#include "frontend/classes/class_semantics.h"
#include "frontend/front_context.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

const char* OrQuestion(const char* text) { return text != nullptr ? text : "?"; }

// The message is formatted into a block of its own; a text longer than the
// block is cut at its end, and still ends its line.
void PrintBounded(const char* format, const char* a, int b, const char* c, const char* d,
                  const char* e) {
  auto* text = static_cast<char*>(PgAllocSized(kShadowMessageBlock));
  if (text == nullptr) return;
  PrintfToString(text, format, a, b, c, d, e);
  const uint64_t n = PrsStrLen(text);
  if (n + 1 >= static_cast<uint64_t>(kShadowMessageBlock) && text[n - 1] != '\n') text[n - 1] = '\n';
  CompilerPrint(text);
  PgFreeSized(text);
}

}  // namespace

int64_t WarnLocalIsMember(TPardex* p, const VarRecord* member, const FuncRecord* function,
                          const ClassRecord* cls, const char* name, const char* sourceName,
                          uint64_t line) {
  ShadowWarnings& t = p->frontContext->ShadowWarnings;
  for (uint64_t i = 0; i + 1 < t.pairWords; i += 2) {
    if (t.pairs[i] == function && t.pairs[i + 1] == member) return 0;
  }
  if (t.pairWords + 2 <= kShadowPairWords) {
    t.pairs[t.pairWords++] = function;
    t.pairs[t.pairWords++] = member;
  }
  PrintBounded(
      "%m'4000'Warning: %s:%d: local %s shadows member %s of class %s: ZAV High uses the MEMBER "
      "(no local is created; the declaration writes the object). Rename the local.\n",
      OrQuestion(sourceName), static_cast<int>(line), OrQuestion(name), OrQuestion(name),
      cls != nullptr ? OrQuestion(cls->name) : "?");
  return 1;
}

int64_t WarnLocalShadowsMember(TPardex* p, const VarRecord* local, const FuncRecord* function) {
  ShadowWarnings& t = p->frontContext->ShadowWarnings;
  for (uint64_t i = 0; i < t.localCount; ++i) {
    if (t.locals[i] == local) return 0;
  }
  if (t.localCount < kShadowLocalCapacity) t.locals[t.localCount++] = local;
  const ClassRecord* cls =
      function != nullptr && IsRecord(function->ownerClass) ? function->ownerClass : nullptr;
  PrintBounded("%m'4000'[shadow] %s:%d %s::%s: local %s shadows a class member\n",
               OrQuestion(local->sourceName), static_cast<int>(local->sourceLine),
               cls != nullptr ? OrQuestion(cls->name) : "?",
               function != nullptr ? OrQuestion(function->name) : "?", OrQuestion(local->name));
  return 1;
}

}  // namespace zav
