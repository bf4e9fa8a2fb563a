// The routines of the typedef and global-qualifier families that the
// declaration words call, in the least form the declaration words need.
#include "frontend/detail/word_handler.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

// ---- Routines of later families ---------------------------------------------------

// Least form: the declaration-start test of typedef names (typedefs);
// every position counts as a type.
int64_t IsDeclarationStart(TSyntax*, const char*) { return 1; }

// Least form: the array typedef applied as a pointer to the array
// (typedefs); nothing is applied.
void ApplyArrayTypedef(VarRecord*, int64_t) {}

// Least form: the leading "::" of a name (global scope qualifier): a
// pending mark makes the reference global.
int64_t OnGlobalScopeQualifier(TPardex*, QualifiedRef* ref, const char*, uint64_t) {
  if (g_DeclWords.globalScopeMark == 0) return ScanDone;
  g_DeclWords.globalScopeMark = 0;
  ref->qualifier = nullptr;
  ref->currentClass = nullptr;
  ref->globalMark = 1;
  return ScanDone;
}

}  // namespace zav
