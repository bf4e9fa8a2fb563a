// Routines of later families that the directive, literal and statement
// handlers call, in the least form those handlers need: each does the
// bookkeeping its caller relies on (contexts, marks) and leaves the
// family's own work (including a file) to that family.
#include "frontend/frontend.h"
#include "text/text.h"

namespace zav {

// Least form: the compiler's print routine; standard output.
void CompilerPrint(const char* text) { PrintfStdout("%s", text != nullptr ? text : ""); }

// Least form: RemovePairByKey (the sizeof pair list of the bracket
// handlers); no pair is recorded, so none is found.
VarRecord* RemovePairByKey(TPardex*, const ExprOperand*) { return nullptr; }

// Least form: IsIncompleteExternArray (the list of incomplete arrays of the
// declarators); nothing is listed, so no variable is one.
int64_t IsIncompleteExternArray(TPardex*, const VarRecord*) { return 0; }

}  // namespace zav

// ---- Routines of later families that the punctuation calls -----------------------

namespace zav {

// Least form: TakeDefaultArgument (default argument values); no default is
// taken, the items stay.
int64_t TakeDefaultArgument(TPardex*) { return 0; }

// Least form: ParseCtorInitializer (constructor initializer lists); a
// header is taken as having no initializer list.
int64_t ParseCtorInitializer(TPardex*, TSyntax*) { return ScanDone; }

// Least form: LastHeaderParameter (array declarator dimensions): the last
// parameter of the native function whose header is being read.
VarRecord* LastHeaderParameter(TPardex* parser) {
  if (parser->nativeMode != kNativeForm || parser->conditionFlag != BlockKind::FuncDecl) {
    return nullptr;
  }
  const FuncRecord* f = parser->declFunction;
  if (f == nullptr) return nullptr;
  VarRecord* last = f->params;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

// Least form: RegisterSizeofLocal (declaration and expression helpers); no
// pair is kept, as RemovePairByKey finds none.
void RegisterSizeofLocal(const ExprOperand*, VarRecord*) {}

// Least form: ContinueNativeDeclList (declaration and expression helpers);
// the next declarator keeps what the comma left.
int64_t ContinueNativeDeclList(TPardex*) { return 0; }

// Least form: ElementSlotCount (declaration and expression helpers): the
// bounds from the index given; a structure element counts one slot.
uint64_t ElementSlotCount(const VarRecord* var, int64_t from) {
  uint64_t n = 1;
  if (var->dims > 0 && var->dimList != nullptr) {
    for (int64_t i = from; i < var->dims; ++i) n *= static_cast<uint64_t>(var->dimList[i]);
  }
  return n;
}

// Least form: CloseInitializerList (deferred initializers of global
// structures and arrays); nothing is deferred.
void CloseInitializerList(TPardex*, VarRecord*, BlockNode*) {}

// Least form: WalkClassMembers (implicit constructors); no member is
// walked.
void WalkClassMembers(TPardex*, ClassRecord*, int64_t) {}

// Least form: DeclareAfterNestedStruct (anonymous structures); nothing
// follows a nested structure.
void DeclareAfterNestedStruct(TPardex*, ClassRecord*) {}

// Least form: TakeAnonTypedefStruct (anonymous structures); no anonymous
// typedef struct is taken.
int64_t TakeAnonTypedefStruct(TPardex*, TSyntax*) { return 0; }

// Least form: NameNativeAnonStruct (anonymous structures); no name is made.
int64_t NameNativeAnonStruct(TPardex*, TSyntax*) { return 0; }

// Least form: SaveDeclState (declaration helpers of the word handler): the
// structure becomes localStruct and the function context is kept; its
// body is read as at file scope.
void SaveDeclState(TPardex* parser, ClassRecord* cls) {
  DeclWords& w = g_DeclWords;
  w.localStruct = cls;
  w.pendingLocalStruct = nullptr;
  w.savedFunction = parser->currentFunction;
  w.savedLevelFirst = parser->levelFirst;
  w.savedLevelLast = parser->levelLast;
  w.savedParentFirst = parser->parentFirst;
  w.savedParentNode = parser->parentNode;
  w.savedHeaderState = parser->headerState;
  parser->currentFunction = nullptr;
  parser->parentFirst = nullptr;
  parser->parentNode = nullptr;
}

}  // namespace zav
