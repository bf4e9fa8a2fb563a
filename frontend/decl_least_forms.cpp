// Least forms of routines that later parts of the engine own and the
// declarations call: the two member-shadowing warnings, printed every time
// (remembering what was warned belongs to their own part), and the
// declaration of implicit constructors at the end of a scan buffer.
#include "frontend/detail/decl_internal.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kMessageBuffer = 4000;

const char* OrQuestion(const char* text) { return text != nullptr ? text : "?"; }

}  // namespace

// Least form: the warning of a local that bears a member's name.
int64_t WarnLocalIsMember(const VarRecord*, const FuncRecord*, const ClassRecord* cls,
                          const char* name, const char* sourceName, uint64_t line) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  PrintfToString(text,
                 "%m'4000'Warning: %s:%d: local %s shadows member %s of class %s: ZAV High uses the "
                 "MEMBER (no local is created; the declaration writes the object). Rename the "
                 "local.\n",
                 OrQuestion(sourceName), static_cast<int>(line), name, name,
                 cls != nullptr ? OrQuestion(cls->name) : "?");
  CompilerPrint(text);
  PgFreeSized(text);
  return 1;
}

// Least form: the warning of a local that hides a member.
int64_t WarnLocalShadowsMember(const VarRecord* local, const FuncRecord* function) {
  const ClassRecord* cls = function != nullptr && IsRecord(function->ownerClass)
                               ? function->ownerClass
                               : nullptr;
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  PrintfToString(text, "%m'4000'[shadow] %s:%d %s::%s: local %s shadows a class member\n",
                 OrQuestion(local->sourceName), static_cast<int>(local->sourceLine),
                 cls != nullptr ? OrQuestion(cls->name) : "?",
                 function != nullptr ? OrQuestion(function->name) : "?", OrQuestion(local->name));
  CompilerPrint(text);
  PgFreeSized(text);
  return 1;
}

// Least form: DeclareImplicitConstructor (implicit constructors); no class
// is queued for one, so nothing is added.
void DeclareImplicitConstructor(TPardex*) {}

}  // namespace zav
