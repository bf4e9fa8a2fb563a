// The word handler: every word that matches no keyword of the parser.
//
// detect_request_type decides what the word is from the current context
// and the pending declaration, in one fixed order of steps; the first step
// that settles the word gives the result (2 taken, 3 after a report, or
// the result of a routine the step handed the word to). A step that only
// learns something leaves it in the call's WordCall for the later steps.
// The handler keeps nothing between calls but the parse's words of
// its context's DeclWords; the elaborated-tag flag there applies to exactly one word.
//
// Most steps take words in one or two contexts only, and test that first,
// before anything else they read or change. The parser's index gives, for
// the current context, the steps whose context test can pass, so the walk
// calls only those, the steps that test no context, and the steps whose
// first test is a list or mark that is there (a found class, a macro being
// expanded, a constant list). Every step the walk calls sees the words it
// saw before, in the same order. The index is read again after every step
// called, since a step that lets the word go on may have changed the
// context. g_WordStepCheck.fullWalk calls every step as before and counts
// the words a passed-over step would have taken.
#include "frontend/detail/punctuation_internal.h"
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"

namespace zav {

words::WordStepCheck g_WordStepCheck;

void ResetDeclWords(FrontEndContext& fx) {
  fx.DeclWords = DeclWords{};
  fx.DeclWords.pendingArrayTypedef = -1;
  fx.DeclWords.appliedArrayTypedef = -1;
  fx.ForceAlignList.count = 0;
  fx.WeakNameList.count = 0;
  fx.TypedefRegistry.count = 0;
  fx.ArrayTypedefTable.count = 0;
}

namespace {

// The steps that test their context first, one bit each.
enum : uint64_t {
  kTypedefAliasStep = 1ull << 0,      // 1: the top-level context
  kNoteNativeClassStep = 1ull << 1,   // 2: operatorContext
  kGotoLabelStep = 1ull << 2,         // 3: ctxGotoLabel
  kBaseListAccessStep = 1ull << 3,    // 4: ctxBaseList
  kSymbolNameStep = 1ull << 4,        // 5: ctxDirectiveName
  kAttribStep = 1ull << 5,            // 8: ctxAttrib
  kBaseClassStep = 1ull << 6,         // 9: ctxBaseList
  kInclusionNameStep = 1ull << 7,     // 10: ctxSetInclusion
  kDefineNameStep = 1ull << 8,        // 11: ctxDefine
  kDefineParamStep = 1ull << 9,       // 12: ctxMacroDefParams
  kMacroArgStep = 1ull << 10,         // 13: ctxMacroUseArgs
  kDollarStep = 1ull << 11,           // 15: ctxDollar
  kMemberAfterDotStep = 1ull << 12,   // 16: operatorContext
  kShaderNameStep = 1ull << 13,       // 18: ctxShaderName
  kCastClassStep = 1ull << 14,        // 23: callContext
  kDestructorNameStep = 1ull << 15,   // 24: ctxDestructorName
  kScopedNameStep = 1ull << 16,       // 25: ctxScopeMember
  kBodyClassStep = 1ull << 17,        // 26: ctxClassName
  kStructTagStep = 1ull << 18,        // 27: ctxClassName
  kClassNameStep = 1ull << 19,        // 28: ctxClassName, ctxTypedef
  kObjectMemberStep = 1ull << 20,     // 31: ctxQualifiedMember
  kNewOperandStep = 1ull << 21,       // 32: operatorContext
  kMemberSelectionStep = 1ull << 22,  // 34: memberContext
  kClassDeclaratorStep = 1ull << 23,  // 35, first: ctxAfterName
  // 1ull << 24: the contexts of step 35's branches (kContextDrivenStep)
};
static_assert(words::kContextDrivenStep == 1ull << 24);
constexpr uint64_t kEveryStep = ~0ull;
constexpr uint64_t kTopLevelContext = 1;

// The steps the context lets through; a context past the index lets
// every step through.
inline uint64_t StepsIn(const TPardex* p, uint64_t context) {
  return context < TPardex::kWordStepContexts ? p->wordSteps[context] : kEveryStep;
}

// Whether the newest item is an operator of this code: steps 16 and 32
// refuse every word after any other (a dot's member, new's class).
inline bool LastItemIsOperator(const TPardex* p, int64_t code) {
  const ExprOperand* last = p->ItemLast();
  return last != nullptr && last->base.kind == ItemOperator && last->base.code == code;
}

void NoteMissedStep(const char* step) {
  ++g_WordStepCheck.misses;
  g_WordStepCheck.lastMissed = step;
}

}  // namespace

void BuildWordStepIndex(TPardex* p) {
  for (uint64_t& steps : p->wordSteps) steps = 0;
  const struct {
    uint64_t context;
    uint64_t step;
  } guards[] = {
      {kTopLevelContext, kTypedefAliasStep},
      {p->operatorContext, kNoteNativeClassStep},
      {p->ctxGotoLabel, kGotoLabelStep},
      {p->ctxBaseList, kBaseListAccessStep},
      {p->ctxDirectiveName, kSymbolNameStep},
      {p->ctxAttrib, kAttribStep},
      {p->ctxBaseList, kBaseClassStep},
      {p->ctxSetInclusion, kInclusionNameStep},
      {p->ctxDefine, kDefineNameStep},
      {p->ctxMacroDefParams, kDefineParamStep},
      {p->ctxMacroUseArgs, kMacroArgStep},
      {p->ctxDollar, kDollarStep},
      {p->operatorContext, kMemberAfterDotStep},
      {p->ctxShaderName, kShaderNameStep},
      {p->callContext, kCastClassStep},
      {p->ctxDestructorName, kDestructorNameStep},
      {p->ctxScopeMember, kScopedNameStep},
      {p->ctxClassName, kBodyClassStep},
      {p->ctxClassName, kStructTagStep},
      {p->ctxClassName, kClassNameStep},
      {p->ctxTypedef, kClassNameStep},
      {p->ctxQualifiedMember, kObjectMemberStep},
      {p->operatorContext, kNewOperandStep},
      {p->memberContext, kMemberSelectionStep},
      {p->ctxAfterName, kClassDeclaratorStep},
      {p->ctxClassDeclarator, words::kContextDrivenStep},
      {p->ctxClassArrayDone, words::kContextDrivenStep},
      {p->ctxQueryHostVar, words::kContextDrivenStep},
      {p->ctxFunctionName, words::kContextDrivenStep},
      {p->ctxAccessLabel, words::kContextDrivenStep},
      {p->ctxThisMember, words::kContextDrivenStep},
      {p->ctxStringVar, words::kContextDrivenStep},
      {p->ctxUnresolvedMember, words::kContextDrivenStep},
  };
  for (const auto& g : guards) {
    if (g.context < TPardex::kWordStepContexts) p->wordSteps[g.context] |= g.step;
  }
}

namespace {

// The steps in their order; the numbers are those the step routines carry.
// Steps 2, 4, 6, 15, 20 and 21 only learn and let the word go on; step 19
// settles only a class nested in the qualifier. The walk of every run is
// made without the full walk's tests (kFullWalk false).
template <bool kFullWalk>
int64_t WalkWordSteps(words::WordCall& w) {
  using namespace words;
  TSyntax* record = w.record;
  TPardex* p = w.p;
  uint64_t steps = StepsIn(p, record->context);

  int64_t r = kWordGoesOn;
  // A step the walk calls when the condition holds (its first test can
  // pass); the full walk calls it in any case.
#define ZAV_STEP_WHEN(condition, call)                  \
  if (condition) {                                      \
    if ((r = call) != kWordGoesOn) return r;            \
    steps = StepsIn(p, record->context);                \
  } else if constexpr (kFullWalk) {                     \
    if ((r = call) != kWordGoesOn) {                    \
      NoteMissedStep(#call);                            \
      return r;                                         \
    }                                                   \
  }
#define ZAV_WORD_STEP(step) ZAV_STEP_WHEN(true, step(w))
#define ZAV_CONTEXT_STEP(bit, step) ZAV_STEP_WHEN((steps & (bit)) != 0, step(w))
#define ZAV_FOUND_STEP(step) ZAV_STEP_WHEN(w.found != nullptr, step(w))
  // Steps that each test one bit of the index: while the index has none of
  // their bits none of them is called, so none can change it for the next.
#define ZAV_STEP_GROUP(bits) if ((steps & (bits)) != 0 || kFullWalk)
  // A step that only learns: it settles nothing.
#define ZAV_LEARN_WHEN(condition, step) \
  if ((condition) || kFullWalk) {       \
    step(w);                            \
    steps = StepsIn(p, record->context); \
  }

  ZAV_STEP_WHEN(p->frontContext->DeclWords.nativeClassPending != 0,
                NativeKeywordWord(w))                           // native its keyword declined
  ZAV_STEP_GROUP(kTypedefAliasStep | kNoteNativeClassStep | kGotoLabelStep | kBaseListAccessStep | kSymbolNameStep) {
    // Steps 1 and 2 refuse at once without an open typedef struct body, and
    // outside native code.
    ZAV_STEP_WHEN((steps & kTypedefAliasStep) != 0 && p->frontContext->Punctuation.typedefStructOpen != 0,
                  TypedefAliasWord(w))                            // 1
    ZAV_LEARN_WHEN((steps & kNoteNativeClassStep) != 0 && p->nativeMode == kNativeForm,
                   NoteNativeClassWord)                           // 2
    ZAV_CONTEXT_STEP(kGotoLabelStep, GotoLabelWord)               // 3
    ZAV_LEARN_WHEN((steps & kBaseListAccessStep) != 0, BaseListDefaultAccess)  // 4
    ZAV_CONTEXT_STEP(kSymbolNameStep, SymbolNameWord)             // 5
  }
  if (record->context == kTopLevelContext) w.topLevel = true;   // 6
  ZAV_STEP_WHEN(p->macroExpansion != nullptr, MacroParamWord(w))  // 7
  ZAV_STEP_GROUP(kAttribStep | kBaseClassStep | kInclusionNameStep | kDefineNameStep | kDefineParamStep |
                 kMacroArgStep) {
    ZAV_CONTEXT_STEP(kAttribStep, AttribWord)                     // 8
    ZAV_CONTEXT_STEP(kBaseClassStep, BaseClassWord)               // 9
    ZAV_CONTEXT_STEP(kInclusionNameStep, InclusionNameWord)       // 10
    ZAV_CONTEXT_STEP(kDefineNameStep, DefineNameWord)             // 11
    ZAV_CONTEXT_STEP(kDefineParamStep, DefineParamWord)           // 12
    ZAV_CONTEXT_STEP(kMacroArgStep, MacroArgWord)                 // 13
  }
  ZAV_STEP_WHEN(SymbolList(p) != nullptr, DefinedNameWord(w))   // 14
  ZAV_STEP_GROUP(kDollarStep | kMemberAfterDotStep) {
    ZAV_LEARN_WHEN((steps & kDollarStep) != 0, DollarWord)        // 15
    ZAV_STEP_WHEN((steps & kMemberAfterDotStep) != 0 && LastItemIsOperator(p, ExprOp::Member),
                  MemberAfterDotWord(w))                          // 16
  }
  ZAV_STEP_WHEN(p->constList != nullptr, ConstFileWord(w))      // 17
  ZAV_CONTEXT_STEP(kShaderNameStep, ShaderNameWord)             // 18
  ZAV_WORD_STEP(ClassLookupWord)                                // 19
  if (w.found != nullptr) NativeClassReadingCheck(w);           // 20
  // Step 21 takes a word only in a function's parameter list or an import.
  if (w.found == nullptr && (p->conditionFlag == BlockKind::FuncDecl || p->importMode == 1 || kFullWalk)) {
    ImplicitClassRecord(w);                                      // 21
  }
  steps = StepsIn(p, record->context);
  ZAV_FOUND_STEP(SizeofClassOperand)                            // 22
  ZAV_STEP_GROUP(kCastClassStep | kDestructorNameStep | kScopedNameStep | kBodyClassStep | kStructTagStep |
                 kClassNameStep) {
    ZAV_STEP_WHEN((steps & kCastClassStep) != 0 && w.found != nullptr, CastClassWord(w))  // 23
    ZAV_CONTEXT_STEP(kDestructorNameStep, DestructorNameWord)     // 24
    ZAV_CONTEXT_STEP(kScopedNameStep, ScopedNameContextWord)      // 25
    ZAV_CONTEXT_STEP(kBodyClassStep, BodyClassWord)               // 26
    ZAV_STEP_WHEN((steps & kStructTagStep) != 0 && w.found != nullptr, StructTagReentry(w))  // 27
    ZAV_CONTEXT_STEP(kClassNameStep, ClassNameWord)               // 28
  }
  ZAV_FOUND_STEP(ClassQualifierWord)                            // 29
  ZAV_FOUND_STEP(ClassTypeWord)                                 // 30
  ZAV_STEP_GROUP(kObjectMemberStep | kNewOperandStep) {
    ZAV_CONTEXT_STEP(kObjectMemberStep, ObjectMemberWord)         // 31
    ZAV_STEP_WHEN((steps & kNewOperandStep) != 0 && LastItemIsOperator(p, punct::kPrefixKeywordCode),
                  NewOperandWord(w))                              // 32
  }
  ZAV_WORD_STEP(KnownNameWord)                                  // 33
  ZAV_STEP_GROUP(kMemberSelectionStep | kClassDeclaratorStep) {
    ZAV_CONTEXT_STEP(kMemberSelectionStep, MemberSelectionWord)   // 34
    ZAV_LEARN_WHEN((steps & kClassDeclaratorStep) != 0, ClassDeclaratorWord)  // 35: the declarator after a class name
  }
  ZAV_WORD_STEP(ContextDrivenWord)                              // 35
  ZAV_WORD_STEP(VariableWord)                                   // 36
  ZAV_STEP_WHEN(p->pendingType != 0 || w.dollarMark || w.found != nullptr, NewVariableWord(w))  // 37
#undef ZAV_LEARN_WHEN
#undef ZAV_STEP_GROUP
#undef ZAV_FOUND_STEP
#undef ZAV_CONTEXT_STEP
#undef ZAV_WORD_STEP
#undef ZAV_STEP_WHEN
  return UnresolvedNameWord(w);                                 // 38
}

}  // namespace

int64_t detect_request_type(TSyntax* record, IrpNode* node, const char* word, uint64_t length) {
  // A name that begins a line after a statement that lacks its ";". A
  // define's name is left to its text, which may go on with the statement
  // (#define AND && before "  AND b;").
  TPardex* parser = PardexOf(record);
  if (SymbolList(parser) == nullptr || NewestSymbolNamed(parser, word) == nullptr) {
    (void)DropStatementBefore(record, parser, word, "Value unexpected");
  }
  words::WordCall w{};
  w.record = record;
  w.node = node;
  w.word = word;
  w.length = length;
  w.elaborated = PardexOf(record)->frontContext->DeclWords.elaboratedTag;
  PardexOf(record)->frontContext->DeclWords.elaboratedTag = 0;
  w.p = PardexOf(record);
  if (g_WordStepCheck.fullWalk != 0) return WalkWordSteps<true>(w);
  return WalkWordSteps<false>(w);
}

}  // namespace zav
