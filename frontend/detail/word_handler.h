// The steps of the word handler, detect_request_type, and the state one
// call carries from step to step.
//
// The handler is one fixed sequence of tests. Each step either settles the
// word (it returns the handler's result) or lets it go on (kWordGoesOn).
// What a step learns about the word and hands to the later steps lives in
// WordCall, never in the parser: the found class, the "$" and "this" marks,
// the content-variable and object-array marks, the element E that the
// variable steps fill and the known-name flag.
//
// The contexts of the steps go by the names of the parser's vocabulary:
//   symbol name ctxDirectiveName, define name ctxDefine, define body
//   ctxMacroDefName, define parameter ctxMacroDefParams and after it
//   ctxMacroDefParamRead, macro call ctxMacroUseName, macro argument
//   ctxMacroUseArgs and after it ctxMacroUseArgRead, inclusion name
//   ctxSetInclusion and after it ctxInclusionValue, content variable
//   ctxStringVar, content reference ctxQueryHostVar, content text
//   ctxStringText, query block text ctxQueryText, operand expected
//   operatorContext, after an operand operandContext, bracket group
//   bracketContext, call arguments (built-in arguments too) callContext,
//   statement head nativeStartContext, parameter name listContext,
//   declarator ctxClassDeclarator, function name ctxFuncDeclName, after a
//   type word ctxFunctionName, class qualifier (after a class name, and
//   after the class name of new) ctxAfterName, object name ctxQualifier,
//   object member ctxQualifiedMember, member after a dot memberContext,
//   unresolved name, qualified call and qualified reference
//   ctxUnresolvedMember, declaration end ctxInitClosed, do body end
//   ctxDoTail, const ctxConstWord, class modifier ctxLinkage, scoped name
//   (after Qualifier::) ctxScopeMember, tilde ctxDestructorName, cast
//   arguments ctxBracketTypeName, object array name ctxClassArrayDone,
//   access word ctxAccessLabel, this ctxThisMember.
#pragma once

#include "frontend/detail/decl_internal.h"

namespace zav::words {

// A step that does not settle the word (no handler result is negative).
constexpr int64_t kWordGoesOn = -1;
// Words shorter than this are looked up as variables by the known-name
// test; the lookup copies them into a buffer of this size.
constexpr uint64_t kKnownNameBuffer = 200;

// One call of the word handler.
struct WordCall {
  TSyntax* record;
  IrpNode* node;            // the node the handler was given, handed on unchanged
  const char* word;         // NUL-terminated for the call
  uint64_t length;
  TPardex* p;
  uint64_t elaborated;      // the elaborated-tag flag, taken on entry
  bool topLevel;            // the word was read in the top-level context
  bool dollarMark;          // the word follows "$"
  bool thisMark;            // the word follows "this"
  uint64_t savedThisOnly;   // this_only_flag, restored before the handler returns
  bool contentVarMark;      // a variable inserted into content text
  bool objectArrayMark;     // the name of an array of objects
  ClassRecord* found;       // the class the word names, if any
  ExprOperand* element;     // E: the element the variable steps fill
  bool knownName;           // the known-name flag of step 33
  bool typedMemberName;     // step 33: the word follows the cast of v.(type)name
  // The variable lookup of step 33, kept for step 36 while nothing it reads
  // can have changed (see KeptLookup in variable_words.cpp).
  bool lookupKept;
  VarRecord* keptVar;
  int64_t keptKind;
};

// The check of the word handler's index (tests): with fullWalk set, every
// step is called as if there were no index; a step the index would have
// passed over that takes the word counts in misses and names itself in
// lastMissed.
// With fullWalk set, step 36 also looks the word up where it would take the
// kept lookup of step 33 (counted in lookupsChecked); a lookup that gives
// another variable or kind counts in lookupMisses.
struct WordStepCheck {
  uint64_t fullWalk;
  uint64_t misses;
  const char* lastMissed;
  uint64_t lookupsChecked;
  uint64_t lookupMisses;
};


// ---- Macro, define and directive words (steps 5, 7, 10 to 14) -------------------
int64_t SymbolNameWord(WordCall& w);    // 5
int64_t MacroParamWord(WordCall& w);    // 7
int64_t InclusionNameWord(WordCall& w); // 10
int64_t DefineNameWord(WordCall& w);    // 11
int64_t DefineParamWord(WordCall& w);   // 12
int64_t MacroArgWord(WordCall& w);      // 13
int64_t DefinedNameWord(WordCall& w);   // 14

// ---- Known names, variables, new declarations, unresolved names -----------------
int64_t KnownNameWord(WordCall& w);     // 33
int64_t VariableWord(WordCall& w);      // 36
int64_t NewVariableWord(WordCall& w);   // 37
int64_t UnresolvedNameWord(WordCall& w); // 38

// ---- Context words: labels, bases, attributes, "$", members, shaders -------------
// (context_words.cpp)
int64_t GotoLabelWord(WordCall& w);           // 3
void BaseListDefaultAccess(WordCall& w);      // 4 (continues)
int64_t AttribWord(WordCall& w);              // 8
int64_t BaseClassWord(WordCall& w);           // 9
void DollarWord(WordCall& w);                 // 15 (continues)
int64_t MemberAfterDotWord(WordCall& w);      // 16
int64_t ConstFileWord(WordCall& w);           // 17
int64_t ShaderNameWord(WordCall& w);          // 18
int64_t ContextDrivenWord(WordCall& w);       // 35

// ---- Class declarations by name (class_names.cpp) --------------------------------
int64_t TypedefAliasWord(WordCall& w);        // 1
void ImplicitClassRecord(WordCall& w);        // 21 (continues)
int64_t BodyClassWord(WordCall& w);           // 26
int64_t StructTagReentry(WordCall& w);        // 27
int64_t ClassNameWord(WordCall& w);           // 28
// import class First::Name: the class named by the word in the module of
// the first name, imported as a class record (keepNode: listed among the
// imported classes too); ScanDone, or ScanError after "import class:
// %s::%s not found in loaded modules". Either way the declaration ends.
int64_t ImportQualifiedClass(WordCall& w, bool keepNode);

// A class local to a function holds the function's state until its own
// end; while its body (or the body of a class inside it) is current, a
// qualifier that names a class outside it may not make that class current,
// or the brace that ends the other class would leave the function's state
// behind. True where the found class must not become current.
bool KeepsLocalClassCurrent(const TPardex* p, const ClassRecord* found);

// ---- Class names, qualifiers and scoped names (scoped_names.cpp) -----------------
// Step 19 (continues, or takes a nested qualifier) inside a class body or
// after a qualifier: the class's own name and nested classes, or the
// qualifier's nested classes, then every class.
int64_t ClassLookupInScope(WordCall& w);
// Step 19 elsewhere, as nearly every word meets it: only the parser's class
// list is asked, in line.
inline int64_t ClassLookupWord(WordCall& w) {
  TPardex* p = w.p;
  if (p->currentClass != nullptr || p->lookupClass != nullptr) return ClassLookupInScope(w);
  if (w.found == nullptr) w.found = LookupName(p, p->classList, 0, w.word);
  return kWordGoesOn;
}
void NativeClassReadingCheck(WordCall& w);    // 20 (continues)
int64_t SizeofClassOperand(WordCall& w);      // 22
int64_t CastClassWord(WordCall& w);           // 23
int64_t DestructorNameWord(WordCall& w);      // 24
int64_t ScopedNameContextWord(WordCall& w);   // 25

// ---- Class names as types, member selection, the operand of new ------------------
// (class_types.cpp)
int64_t ClassQualifierWord(WordCall& w);      // 29
int64_t ClassTypeWord(WordCall& w);           // 30
int64_t ObjectMemberWord(WordCall& w);        // 31
int64_t NewOperandWord(WordCall& w);          // 32
int64_t MemberSelectionWord(WordCall& w);     // 34
void ClassDeclaratorWord(WordCall& w);        // 35, first (continues)

// ---- Steps of later families (word_least_forms.cpp) -------------------------------
void NoteNativeClassWord(WordCall& w);        // 2 (continues)

// The word native after its keyword, which declined it to leave the
// native flag for the class that follows: taken, with no effect.
int64_t NativeKeywordWord(WordCall& w);

// The operand's value becomes a text copy of the word (in native code the
// generated name of a function-local type the word names), with its length
// words: a name operand of type 7.
void SetNameText(WordCall& w, ExprOperand* e);

// The scanner's fields that a nested scan of another text replaces, saved
// before it. RestoreScanState puts them back; the scan's failure flag ends
// as the failure of either scan, so a success inside does not hide an
// error before it.
struct NestedScanState {
  const char* fileName;
  char* buffer;
  uint64_t length;
  uint64_t offset;
  uint64_t line;
  uint64_t lineStart;
  uint64_t lastLineEnd;
  uint8_t keepNul;
  uint8_t wordEnd;
  uint8_t scanOk;
};
NestedScanState SaveScanState(const TSyntax* s);
void RestoreScanState(TSyntax* s, const NestedScanState& saved);
// Points the scanner at the NUL-terminated text and runs its main loop.
void ScanNestedText(TSyntax* s, char* text);

// True when the statement's expression holds at most one element.
inline bool AtMostOneElement(const TPardex* p) { return p->firstNode == p->lastNode; }
// The this_only_flag setting back as the "this" step left it.
inline void RestoreThisOnly(WordCall& w) {
  if (w.thisMark) w.p->thisOnly = w.savedThisOnly;
}
// A function record that is neither none nor the all-ones scope mark.
inline bool IsFunctionRecord(const FuncRecord* f) { return f != nullptr && f != kNoFunction; }

// The braces of text [from, end), counted outside comments and quoted
// literals (a backslash escapes the next byte): the depth they end at and
// the lowest they reach, both from 0 at from. NUL bytes are read as text.
struct BraceCount {
  int64_t depth;
  int64_t lowest;
};
BraceCount CountBraces(const char* text, uint64_t from, uint64_t end);

}  // namespace zav::words

namespace zav {
extern words::WordStepCheck g_WordStepCheck;
}  // namespace zav

namespace zav::words {

// The bit of the word handler's index that the contexts step 35 tests one
// by one carry (ctxClassDeclarator, ctxClassArrayDone, ctxQueryHostVar,
// ctxFunctionName, ctxAccessLabel, ctxThisMember, ctxStringVar,
// ctxUnresolvedMember): in any other context step 35 goes straight to the
// word's operand. A context past the index carries every bit; the full
// walk of the tests tests them all in any context.
constexpr uint64_t kContextDrivenStep = 1ull << 24;
inline bool ContextMayDriveWord(const TPardex* p, uint64_t context) {
  if (context >= TPardex::kWordStepContexts || g_WordStepCheck.fullWalk != 0) return true;
  return (p->wordSteps[context] & kContextDrivenStep) != 0;
}

}  // namespace zav::words
