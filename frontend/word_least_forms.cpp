// The step of the word handler that belongs to the native class semantics,
// and the routines of the typedef, constructor and global-qualifier
// families that the declaration words call, in the least form the
// declaration words need.
#include "frontend/detail/word_handler.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace words {

// Least form: step 2, the native class-use note (native class semantics);
// notes nothing.
void NoteNativeClassWord(WordCall&) {}

}  // namespace words

// ---- Routines of later families ---------------------------------------------------

// Least form: the declaration-start test of typedef names (typedefs);
// every position counts as a type.
int64_t IsDeclarationStart(TSyntax*, const char*) { return 1; }

// Least form: the array typedef applied as a pointer to the array
// (typedefs); nothing is applied.
void ApplyArrayTypedef(VarRecord*, int64_t) {}

// Least form: the constructor mark of a class (implicit constructors).
int64_t ClassHasConstructor(TPardex*, const ClassRecord* cls) {
  return IsRecord(cls) ? cls->constructorMark : 0;
}

// Least form: whether a class needs construction (implicit constructors);
// its members are not walked.
int64_t EnsureClassConstructor(TPardex* parser, ClassRecord* cls) {
  return IsRecord(cls) ? ClassNeedsConstruction(parser, cls, 0) : 0;
}

// Least form: the constructor calls of structure members (constructor
// calls of structure members); the text stays as it is.
void AppendMemberCtorCalls(TPardex*, ClassRecord*, const char*, char*, uint64_t, int64_t) {}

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
