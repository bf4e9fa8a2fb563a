// The word handler: every word that matches no keyword of the parser.
//
// detect_request_type decides what the word is from the current context
// and the pending declaration, in one fixed order of steps; the first step
// that settles the word gives the result (2 taken, 3 after a report, or
// the result of a routine the step handed the word to). A step that only
// learns something leaves it in the call's WordCall for the later steps.
// The handler keeps nothing between calls but the process-wide words of
// g_DeclWords; the elaborated-tag flag there applies to exactly one word.
#include "frontend/detail/word_handler.h"

namespace zav {

DeclWords g_DeclWords;

void ResetDeclWords() {
  g_DeclWords = DeclWords{};
  g_DeclWords.pendingArrayTypedef = -1;
  g_DeclWords.appliedArrayTypedef = -1;
  ForceAlignList.count = 0;
  WeakNameList.count = 0;
  TypedefRegistry.count = 0;
  ArrayTypedefTable.count = 0;
}

// The steps in their order; the numbers are those the step routines carry.
// Steps 2, 4, 6, 15, 20 and 21 only learn and let the word go on; step 19
// settles only a class nested in the qualifier.
int64_t detect_request_type(TSyntax* record, IrpNode* node, const char* word, uint64_t length) {
  using namespace words;
  WordCall w{};
  w.record = record;
  w.node = node;
  w.word = word;
  w.length = length;
  w.elaborated = g_DeclWords.elaboratedTag;
  g_DeclWords.elaboratedTag = 0;
  w.p = PardexOf(record);

  int64_t r = kWordGoesOn;
#define ZAV_WORD_STEP(step)                   \
  if ((r = step(w)) != kWordGoesOn) return r;

  ZAV_WORD_STEP(NativeKeywordWord)          // the word native its keyword declined
  ZAV_WORD_STEP(TypedefAliasWord)           // 1
  NoteNativeClassWord(w);                   // 2
  ZAV_WORD_STEP(GotoLabelWord)              // 3
  BaseListDefaultAccess(w);                 // 4
  ZAV_WORD_STEP(SymbolNameWord)             // 5
  if (record->context == 1) w.topLevel = true;  // 6
  ZAV_WORD_STEP(MacroParamWord)             // 7
  ZAV_WORD_STEP(AttribWord)                 // 8
  ZAV_WORD_STEP(BaseClassWord)              // 9
  ZAV_WORD_STEP(InclusionNameWord)          // 10
  ZAV_WORD_STEP(DefineNameWord)             // 11
  ZAV_WORD_STEP(DefineParamWord)            // 12
  ZAV_WORD_STEP(MacroArgWord)               // 13
  ZAV_WORD_STEP(DefinedNameWord)            // 14
  DollarWord(w);                            // 15
  ZAV_WORD_STEP(MemberAfterDotWord)         // 16
  ZAV_WORD_STEP(ConstFileWord)              // 17
  ZAV_WORD_STEP(ShaderNameWord)             // 18
  ZAV_WORD_STEP(ClassLookupWord)            // 19
  if (w.found != nullptr) NativeClassReadingCheck(w);  // 20
  if (w.found == nullptr) ImplicitClassRecord(w);      // 21
  ZAV_WORD_STEP(SizeofClassOperand)         // 22
  ZAV_WORD_STEP(CastClassWord)              // 23
  ZAV_WORD_STEP(DestructorNameWord)         // 24
  ZAV_WORD_STEP(ScopedNameContextWord)      // 25
  ZAV_WORD_STEP(BodyClassWord)              // 26
  ZAV_WORD_STEP(StructTagReentry)           // 27
  ZAV_WORD_STEP(ClassNameWord)              // 28
  ZAV_WORD_STEP(ClassQualifierWord)         // 29
  ZAV_WORD_STEP(ClassTypeWord)              // 30
  ZAV_WORD_STEP(ObjectMemberWord)           // 31
  ZAV_WORD_STEP(NewOperandWord)             // 32
  ZAV_WORD_STEP(KnownNameWord)              // 33
  ZAV_WORD_STEP(MemberSelectionWord)        // 34
  ClassDeclaratorWord(w);                   // 35: the declarator after a class name
  ZAV_WORD_STEP(ContextDrivenWord)          // 35
  ZAV_WORD_STEP(VariableWord)               // 36
  ZAV_WORD_STEP(NewVariableWord)            // 37
#undef ZAV_WORD_STEP
  return UnresolvedNameWord(w);             // 38
}

}  // namespace zav
