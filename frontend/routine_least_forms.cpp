// Routines of later families that the directive, literal and statement
// handlers call, in the least form those handlers need: each does the
// bookkeeping its caller relies on (contexts, marks) and leaves the
// family's own work (including a file, keeping an attribute or a query's
// host variables) to that family.
#include "frontend/frontend.h"
#include "text/text.h"

namespace zav {

// Least form: the compiler's print routine; standard output.
void CompilerPrint(const char* text) { PrintfStdout("%s", text != nullptr ? text : ""); }

// Least form: the inclusion of a named file; the name is passed over.
int64_t CloseIncludeName(TSyntax* record, const char*, uint64_t) {
  PopContext(record, 1);
  return ScanDone;
}

// Least form: the attribute family's text store; no record is open.
int64_t SetAttributeText(TPardex*, const char*, uint64_t) { return 0; }

// Least form: RemovePairByKey (the sizeof pair list of the bracket
// handlers); no pair is recorded, so none is found.
VarRecord* RemovePairByKey(TPardex*, const ExprOperand*) { return nullptr; }

// Least form: IsIncompleteExternArray (the list of incomplete arrays of the
// declarators); nothing is listed, so no variable is one.
int64_t IsIncompleteExternArray(TPardex*, const VarRecord*) { return 0; }

namespace {

bool SameName(const char* name, const char* word, uint64_t length) {
  if (name == nullptr) return false;
  uint64_t i = 0;
  for (; i < length; ++i) {
    if (name[i] != word[i]) return false;
  }
  return name[i] == 0;
}

VarRecord* FindIn(VarRecord* first, const char* word, uint64_t length) {
  for (VarRecord* v = first; v != nullptr; v = v->next) {
    if (SameName(v->name, word, length)) return v;
  }
  return nullptr;
}

}  // namespace

// Least form: the declarations family's "$" variable. The variable (a
// parameter or local of the current function, else a global) becomes an operand between two "+" items and the literal goes
// on after the name: ctxStringText over an operator context, a new mark,
// interpState 1. An unknown name is reported and the literal goes on all
// the same, so that its closing quote still ends it.
int64_t TakeStringVariable(TSyntax* record, const char* word, uint64_t length) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxStringVar) PopContext(record, 1);
  int64_t kind = 17;
  VarRecord* var = nullptr;
  if (p->currentFunction != nullptr) {
    var = FindIn(p->currentFunction->params, word, length);
    if (var == nullptr) {
      var = FindIn(p->currentFunction->locals, word, length);
      kind = 16;
    }
  }
  if (var == nullptr) {
    var = FindIn(p->globalVars, word, length);
    kind = var != nullptr && var->storage != 0 ? var->storage : 13;
  }
  int64_t result = ScanDone;
  if (var == nullptr) {
    result = ReportUnexpected(record, "Variable doesn't exist");
  } else {
    PushContext(record, p->operatorContext, ExprOp::Plus);
    ExprNode* node = nullptr;
    result = p->NewOperandItem(&node);
    if (node != nullptr) {
      ExprOperand* item = AsOperand(node);
      item->base.kind = item->base.parsedKind = ItemNamed;
      item->operandKind = kind;
      ItemRecord(item) = reinterpret_cast<uint64_t>(var);
      ExprOperand* plus = p->NewExprItem();
      if (plus != nullptr) {
        plus->base.kind = plus->base.parsedKind = ItemOperator;
        plus->base.code = ExprOp::Plus;
        plus->base.depth = p->depth;
      }
      if (record->context == p->operandContext) PopContext(record, 1);
    }
  }
  PushContext(record, p->operatorContext, ExprOp::Plus);
  PushContext(record, p->ctxStringText, 0);
  BeginMark(record);
  p->interpState = kInterpLiteral;
  p->openQuoteKind = kQuoteDouble;
  return result;
}

// Least form: the query's host variable. The query text goes on after the
// name (the declarations family keeps the name as a parameter of the query).
int64_t TakeQueryHostVar(TSyntax* record, const char*, uint64_t) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxQueryHostVar) PopContext(record, 1);
  BeginMark(record);
  return ScanDone;
}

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

// Least form: ParseNativeGlobalQualifier (global scope qualifier): the
// "::" is taken for the name that follows it (the word handler's mark)
// and the scan resumes after its second colon.
int64_t ParseNativeGlobalQualifier(TPardex*, TSyntax* record) {
  g_DeclWords.globalScopeMark = 1;
  ++record->offset;
  return ScanDone;
}

}  // namespace zav
