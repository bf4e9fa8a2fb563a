// The end of a statement: the ";" handler OnSemicolon and its body
// EndStatement.
//
// EndStatement finishes whatever the statement was (a one-name import
// class, a class name alone, a declaration or expression, one part of a
// for header, a break or continue, the end of a do body, a prototype),
// refuses a ";" where none may stand, turns the gathered items into a block
// node of the statement's kind and clears the per-statement state, so the
// next statement starts clean. OnSemicolon wraps it: before, it writes the
// follow-up statement a declaration needs (a constructor call, the
// re-initialisation of a variable declared in a loop body) as source text;
// after an accepted statement it scans that text, and what a structure
// body left, at the current point.
#include "frontend/classes/class_semantics.h"
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "frontend/statements/punctuation.h"
#include "memory/memory.h"
#include "text/text.h"

#include <initializer_list>

namespace zav {

namespace {

constexpr int64_t kMessageBuffer = 4000;
constexpr uint64_t kShortName = 200;  // longer names get no generated statement

bool AnyOf(int64_t kind, std::initializer_list<int64_t> kinds) {
  for (int64_t k : kinds) {
    if (kind == k) return true;
  }
  return false;
}

}  // namespace

void ClearStatementWords(TPardex* p, bool keepMarker) {
  const bool markerClear = p->declInProgress == 0;
  if (!keepMarker) {
    p->declInProgress = 0;
    p->savedType = 0;
    p->lookupClass = nullptr;
  }
  p->pendingType = 0;
  p->oneNameType = 0;
  p->typeWordSeen = 0;
  p->byRefMark = 0;
  p->constMark = 0;
  p->frontContext->DeclWords.arenaPointer = 0;
  p->frontContext->DeclWords.threadLocal = 0;
  p->memberAccess = 0;
  p->memberSealed = 0;
  p->memberVirtual = 0;
  if (!keepMarker || markerClear) p->callConv = p->cppMode != 0 ? 1 : 0;
}

namespace {

// The kinds a statement node takes from the pending statement kind.
[[gnu::noinline]] void ApplyPendingKindInFull(TPardex* p, BlockNode* node, bool isBreak, bool isContinue,
                                              bool withCase) {
  const int64_t pending = static_cast<int64_t>(p->conditionFlag);
  if (isBreak) node->kind = BlockKind::Break;
  if (isContinue) node->kind = BlockKind::Continue;
  if (AnyOf(pending, {BlockKind::Else, BlockKind::Do, BlockKind::Goto, BlockKind::Marked,
                      BlockKind::Try, BlockKind::Catch}) ||
      (withCase && pending == BlockKind::Case)) {
    node->kind = pending;
  }
  if (pending == BlockKind::Do) PushContext(p->scanner, p->ctxDoTail, 0);
  // A brace-less try body that is itself the brace-less body of another
  // statement ("if (c) try a; catch b;") carries that body's flag, as its
  // braced form does: the catch that returns to it ends the outer body too.
  if (pending == BlockKind::Try) node->bodyFlag = static_cast<uint8_t>(p->implicitBody);
  if (p->implicitBody == 1) CloseImplicitBlocks(p);
  p->conditionFlag = 0;
}

// Most statements end with no kind pending, no break or continue, and no
// brace-less body to close: such a node takes nothing.
inline void ApplyPendingKind(TPardex* p, BlockNode* node, bool isBreak, bool isContinue, bool withCase) {
  if (p->conditionFlag == 0 && !isBreak && !isContinue && p->implicitBody != 1) return;
  ApplyPendingKindInFull(p, node, isBreak, isContinue, withCase);
}

// At the first ";" of a for header the nodes after the first one of the
// header (the further parts of its initialisation) move under the first.
void GroupForInitialisers(TPardex* p) {
  BlockNode* parent = p->parentNode;
  if (parent == nullptr || parent->firstChild == nullptr || parent->firstChild->next == nullptr) {
    return;
  }
  BlockNode* first = parent->firstChild;
  BlockNode* moved = first->next;
  first->firstChild = moved;
  first->lastChild = p->levelLast;
  for (BlockNode* n = moved; n != nullptr; n = n->next) {
    n->savedParentNode = first;
    n->savedParentFirst = p->levelFirst;
  }
  moved->prev = nullptr;
  first->next = nullptr;
  p->levelLast = first;
  parent->lastChild = first;
}

// Native code: var = "text" for an unsized array of byte-sized elements
// gives the array the text's length plus one.
void SizeStringArray(TPardex* p) {
  ExprOperand* var = p->ItemFirst();
  if (var == nullptr) return;
  ExprOperand* op = var->listNext;
  ExprOperand* text = op != nullptr ? op->listNext : nullptr;
  if (text == nullptr || text != p->ItemLast()) return;
  if (var->base.parsedKind != ItemNamed || op->base.parsedKind != ItemOperator ||
      op->base.code != ExprOp::Eq || text->operandKind != TypeCode::String) {
    return;
  }
  auto* v = reinterpret_cast<VarRecord*>(ItemRecord(var));
  if (!IsRecord(v) || v->dims != -1) return;
  if (PreludeTypeSize(static_cast<uint64_t>(v->type) - 1) != 1) return;
  if (p->frontContext->DeclWords.pendingExternArray == v)
    p->frontContext->DeclWords.pendingExternArray = nullptr;
  auto* list = static_cast<int64_t*>(AllocS(8));
  list[0] = static_cast<int64_t>(text->origWords[1]) + 1;
  if (v->dimList != nullptr) FreeBlock(v->dimList);
  v->dimList = list;
  v->dims = 1;
}

// import class with one name: the class of a loaded module.
int64_t ImportOneClass(TSyntax* s, TPardex* p) {
  char* name = p->importName;
  p->importName = nullptr;
  p->importMode = 0;
  ClassRecord* cls = ImportSharedClass(p, name, nullptr);
  if (cls != nullptr) {
    auto* node = decl::NewRecord<ImportedClassNode>();
    node->name = name;
    node->classRecord = cls;
    node->next = p->importedClasses;
    p->importedClasses = node;
  } else {
    auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
    PrintfToString(text, "%m'4000'import class: %s not found in loaded modules", name);
    ReportUnexpected(s, text);
    PgFreeSized(text);
    FreeBlock(name);
  }
  p->conditionFlag = 0;
  p->classKind = 0;  // the class keyword's kind: the next statement is no class member
  PopContext(s, 1);
  return ScanDone;
}

// A statement refused at its ";" goes with its items and type word. A
// return's level that it opened closes too: left open, it took the "}"
// that closes the body, and the text ended with a block not closed.
void DropRefusedStatement(TSyntax* s, TPardex* p) {
  ClearContexts(s);
  ClearStatementWords(p, false);
  p->FreeExprItems();
  if (p->levelFirst == nullptr && p->parentNode != nullptr && p->parentNode->kind == BlockKind::Return) {
    CloseBlockLevel(p);
    CloseImplicitBlocks(p);
  }
}

// A ";" in a context that does not end a statement.
int64_t RefuseSemicolon(TSyntax* s, TPardex* p) {
  if (s->context == p->ctxUnresolvedMember) {
    ReportUnexpected(s, "Variable couldn't be found");
    PopContext(s, 1);
    --p->depth;
    while (s->context == p->callContext || s->context == p->operandContext) {
      if (s->context == p->callContext) --p->depth;
      PopContext(s, 1);
    }
    return ScanError;
  }
  // The header of a type local to a function that the ";" ends before its
  // body opened gives the function's state back, as a "}" there does.
  const bool localHeader = s->context == p->ctxClassHeader && IsRecord(p->currentClass) &&
                           p->currentClass == p->frontContext->DeclWords.localStruct;
  ReportUnexpected(s, "Unexpected ';'");
  if (localHeader) {
    AbandonClassHeader(s, p);
    return ScanError;
  }
  // The statement's items and type word go with it (n = s.length; leaves
  // the call of the built-in length open): kept, they made the next
  // statement's first word an error on a line that has none.
  DropRefusedStatement(s, p);
  return ScanError;
}

// The statement is the name of a class or namespace.
int64_t EndClassNameStatement(TSyntax* s, TPardex* p) {
  const uint64_t data = s->contextData;
  PopContext(s, 1);
  if (p->pendingType != 0 && p->currentClass != nullptr && s->context == 1) {
    ReportUnexpected(s, "Incorrect syntax for the class");
    p->currentClass = nullptr;
    ClearContexts(s);
    return ScanError;
  }
  ClearContexts(s);
  if (data == 0) {
    ExprOperand* e = AsOperand(p->NewNode());
    if (e != nullptr) {
      e->base.depth = p->depth;
      e->base.kind = e->base.parsedKind = ItemOperand;
      e->operandKind = TypeCode::Object;
      ItemRecord(e) = reinterpret_cast<uint64_t>(p->lookupClass);
    }
  }
  NewBlockNode(p, 0);
  const int64_t pending = static_cast<int64_t>(p->conditionFlag);
  if (pending == BlockKind::For || pending == BlockKind::Foreach) {
    ++p->forSeparators;
  } else {
    ApplyPendingKind(p, p->levelLast, false, false, true);
  }
  p->conditionFlag = 0;
  ClearStatementWords(p, false);
  return ScanDone;
}

// The single variable a declaration statement declares: one element that
// names the variable being declared.
VarRecord* SingleDeclared(TPardex* p) {
  ExprOperand* e = p->ItemFirst();
  if (e == nullptr || e != p->ItemLast()) return nullptr;
  if (e->base.parsedKind != ItemNamed || e->declMark != 1) return nullptr;
  auto* v = reinterpret_cast<VarRecord*>(ItemRecord(e));
  return IsRecord(v) ? v : nullptr;
}

// Inside a function: a local. At file scope, a global of no class, read
// outside a define with parameters, brackets and extern.
bool OwnScope(TPardex* p, const VarRecord* v) {
  if (p->currentFunction != nullptr) return v->storage == 16;
  if (p->currentClass != nullptr || p->defineParamsOpen != 0 || p->depth != 0 ||
      p->importMode == 1) {
    return false;
  }
  return (v->storage == 13 || v->storage == 18) && v->owner == nullptr;
}

bool HasName(const VarRecord* v, uint64_t below) {
  const uint64_t n = PrsStrLen(v->name);
  return n != 0 && n < below;
}

bool InLoopBody(TPardex* p) {
  for (BlockNode* n = p->parentNode; n != nullptr; n = n->savedParentNode) {
    if (n->kind == BlockKind::For || n->kind == BlockKind::Do || n->kind == BlockKind::While) {
      return true;
    }
  }
  return false;
}

char* FormatStatement(const char* format, const char* a, const char* b) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  PrintfToString(text, format, a, b);
  return text;
}

// Native code with class semantics: the constructor call of an object
// variable held by value.
char* ObjectConstructorCall(TPardex* p, VarRecord* v) {
  if (v->type != TypeCode::Object || v->level != 0 || v->dims != 0 || !OwnScope(p, v)) {
    return nullptr;
  }
  ClassRecord* cls = IsRecord(v->classRecord) ? v->classRecord : nullptr;
  if (!HasName(v, ~uint64_t{0}) || cls == nullptr || cls->name == nullptr) return nullptr;
  if (ClassHasConstructor(p, cls) == 0 && EnsureClassConstructor(p, cls) == 0) return nullptr;
  return FormatStatement("%m'4000'%s.%s();", v->name, cls->name);
}

// The default form: a plain variable declared without an initialiser in a
// loop body gets its empty value each time the declaration is passed.
char* LoopReinitialisation(TPardex* p, VarRecord* v) {
  const int64_t t = v->type;
  const bool plain = t == TypeCode::Variant || t == TypeCode::Int || t == TypeCode::Int64 ||
                     t == TypeCode::Float || t == TypeCode::String ||
                     (t >= TypeCode::Byte && t <= TypeCode::SQword) ||
                     (t == TypeCode::Pointer && v->level != 0);
  if (!plain || v->dims != 0 || !HasName(v, kShortName) || !InLoopBody(p)) return nullptr;
  if (t == TypeCode::String) return FormatStatement("%m'4000'%s = \"\";", v->name, nullptr);
  if (t == TypeCode::Variant) return FormatStatement("%m'4000'unset(%s);", v->name, nullptr);
  return FormatStatement("%m'4000'%s = 0;", v->name, nullptr);
}

// Native code with class semantics: the constructor calls the members of a
// struct variable held by value need.
char* MemberConstructorCalls(TSyntax* s, TPardex* p) {
  VarRecord* v = nullptr;
  for (ExprOperand* e = p->ItemFirst(); e != nullptr; e = e->listNext) {
    if (e->base.parsedKind == ItemNamed && e->declMark == 1) {
      v = reinterpret_cast<VarRecord*>(ItemRecord(e));
      break;
    }
    if (e == p->ItemLast()) break;
  }
  if (!IsRecord(v) || !IsStructValueMember(v) || !HasName(v, kShortName) || !OwnScope(p, v)) {
    return nullptr;
  }
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  text[0] = 0;
  AppendMemberCtorCalls(p, v->classRecord, v->name, text, kMessageBuffer, 0);
  if (text[0] != 0 && p->currentFunction == nullptr) {
    ReportUnexpected(s,
                     "A global struct value with a member that needs a constructor is not "
                     "supported yet (make it a class, or a local)");
  } else if (text[0] != 0) {
    return text;
  }
  PgFreeSized(text);
  return nullptr;
}

}  // namespace

// The steps in their order; a step that gives a result ends the call.
int64_t EndStatement(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  const bool native = p->nativeMode == kNativeForm;

  // 1, 2. Unsized arrays; the comma's saved word.
  if (native) SizeStringArray(p);
  FinishPendingExternArray(p);
  p->frontContext->DeclWords.commaWord = nullptr;
  if (native) p->savedType = 0;

  // 3. import class with one name.
  if (p->importMode == 1 && p->importName != nullptr) return ImportOneClass(s, p);

  // 4. The call marker; a goto label or typedef statement that ends here.
  p->callSeen = 0;
  if (s->context == p->ctxGotoLabel && s->contextData == 1) PopContext(s, 1);
  if (s->context == p->ctxTypedef && s->contextData == 2) {
    PopContext(s, 1);
    return ScanDone;
  }

  // 5. Member words outside a class.
  if (p->conditionFlag != BlockKind::FuncDecl && p->currentClass == nullptr &&
      (p->memberVirtual != 0 || p->memberSealed != 0 || p->memberAccess != 0)) {
    const FuncRecord* f = p->currentFunction;
    if (!(words::IsFunctionRecord(f) && IsRecord(f->ownerClass))) {
      ReportUnexpected(s, "Incorrect class operator using");
    }
  }

  // 6. The first group of per-statement words.
  p->exportFlag = 0;
  p->threadFlag = 0;
  p->importMode = 0;
  p->cLinkage = 0;
  p->infileFlag = 0;
  p->globalBlockFlag = 0;
  p->pointerPrefixCount = 0;
  p->pendingPointee = 0;
  p->ownerFlag = 0;
  p->includeMarker = 0;
  p->globalBlock = nullptr;

  // 7. A prototype. One declared inside a function body leaves that body
  // the current function.
  if (p->conditionFlag == BlockKind::FuncDecl) {
    FuncRecord* enclosing = p->currentFunction;
    FinishFunctionDecl(p, 1);
    p->currentFunction = enclosing;
    p->conditionFlag = 0;
  }

  // 8. Statements finished without the general rules. A "this" that no
  // member follows names nothing: refused before a bare return could take
  // the statement (the return's level is closed all the same).
  const bool bareReturn = p->levelFirst == nullptr && p->firstNode == nullptr &&
                          p->parentNode != nullptr && p->parentNode->kind == BlockKind::Return;
  if (decl::ThisWithoutMember(s)) {
    decl::RefuseThisWithoutMember(s);
    if (bareReturn) {
      CloseBlockLevel(p);
      CloseImplicitBlocks(p);
    }
    return ScanError;
  }
  if (s->context == p->ctxAfterName) return EndClassNameStatement(s, p);
  if (s->context == p->ctxDoTail || s->context == p->ctxDoWhileEnd) {
    ClearContexts(s);
    BlockNode* last = p->levelLast;
    if (native && last != nullptr && last->kind == BlockKind::DoWhile && last->prev != nullptr &&
        last->prev->kind == BlockKind::Do && last->prev->bodyFlag == 1) {
      p->implicitBody = 1;
      CloseImplicitBlocks(p);
    }
    return ScanDone;
  }
  if (bareReturn) {
    CloseBlockLevel(p);
    ClearContexts(s);
    CloseImplicitBlocks(p);
    return ScanDone;
  }
  if (p->conditionFlag == BlockKind::Shader) {
    ClearContexts(s);
    NewBlockNode(p, 0);
    return ScanDone;
  }
  if (p->classKind != 0 && p->pendingType != 0) {
    ClearContexts(s);
    ClearStatementWords(p, false);
    p->conditionFlag = 0;
    p->FreeExprItems();
    return ScanDone;
  }

  // 9. Where ";" may stand. A round bracket still open is reported at the
  // function's "}", at the line of the first statement it ran through.
  PunctuationWords& words = p->frontContext->Punctuation;
  if (p->depth > 0 && words.openBracketLine == 0 && p->currentFunction != nullptr) {
    words.openBracketLine = s->line;
    words.openBracketFunction = p->currentFunction;
  }
  if (p->conditionFlag == BlockKind::Case) {
    ReportUnexpected(s, "Incorrect syntax for operator 'case'");
    ClearContexts(s);
    return ScanError;
  }
  const uint64_t c = s->context;
  // A conditional whose ':' never came (x = k > 0 ? 1;) would compile as
  // some other expression: its "?" waits under the operand just read.
  if (c == p->operandContext) {
    const uint64_t data = s->contextData;
    PopContext(s, 1);
    const bool openQuestion = s->context == p->ctxAfterQuestion;
    PushContext(s, p->operandContext, data);
    if (openQuestion) {
      ReportUnexpected(s, "Unexpected ';', ':' missed?");
      DropRefusedStatement(s, p);
      return ScanError;
    }
  }
  const bool isBreak = c == p->ctxBreak;
  const bool isContinue = c == p->ctxContinue;
  if (c == p->ctxInitClosed || isBreak || isContinue) {
    // accepted
  } else if (c == p->operatorContext) {
    ExprOperand* last = p->ItemLast();
    if (last == nullptr || last->base.unary == 0) {
      ReportUnexpected(s, "Unexpected ';'");
      // The declaration's type word goes with the statement: left pending,
      // it made the next statement's first word a second type (an error
      // on a line that has none).
      DropRefusedStatement(s, p);
      return ScanError;
    }
  } else if (c != 1 && c != p->operandContext &&
             !(native && p->conditionFlag == BlockKind::Else && c == p->nativeStartContext)) {
    return RefuseSemicolon(s, p);
  }

  // 10. The statement proper. Its node's making clears the contexts; nothing
  // before it reads them.
  const int64_t pending = static_cast<int64_t>(p->conditionFlag);
  if (p->firstNode == nullptr && !isBreak && !isContinue && pending != BlockKind::For &&
      !(p->implicitBody == 1 || pending == BlockKind::Else)) {
    ClearContexts(s);
    ClearStatementWords(p, true);
    return ScanDone;
  }
  ExprOperand* first = p->ItemFirst();
  ExprOperand* last = p->ItemLast();
  if (p->classKind != 0 && p->currentClass != nullptr && first != nullptr && first->declMark == 1 &&
      last != nullptr && last != first && last->base.parsedKind == ItemOperand &&
      last->operandKind != 0) {
    auto* member = reinterpret_cast<VarRecord*>(ItemRecord(first));
    // Only an integer constant, or a negated one, right after the "=" is a
    // member's initial value (int n = -3;): the value of anything else
    // (a float's or a string's words, the operand of an operator) is not.
    const ExprOperand* before = last->listPrev;
    bool negative = false;
    if (before != nullptr && before->base.kind == ItemOperator && before->base.unary == 1 &&
        (before->base.code == ExprOp::Minus || before->base.code == ExprOp::UnMinus)) {
      negative = true;
      before = before->listPrev;
    }
    const bool constant = last->operandKind == TypeCode::Int && before != nullptr &&
                          before->base.kind == ItemOperator && before->base.code == ExprOp::Eq &&
                          before->listPrev == first;
    if (IsRecord(member) && member->owner == p->currentClass && constant) {
      const auto bits = static_cast<int64_t>(last->origWords[0]);
      member->initKind = 6;
      member->initValue = negative ? -bits : bits;
    }
  }
  if (native && p->currentFunction == nullptr && p->currentClass == nullptr && last != nullptr) {
    MarkBraceInitialized(last);
  }
  NewBlockNode(p, 0);
  BlockNode* node = p->levelLast;
  if (pending == BlockKind::For || pending == BlockKind::Foreach) {
    if (pending == BlockKind::For && p->forSeparators == 0) GroupForInitialisers(p);
    ++p->forSeparators;
    if (isBreak || isContinue) {
      ReportUnexpected(s, "Unexpected ';'");
      ClearContexts(s);
      return ScanError;
    }
    return ScanDone;
  }
  ApplyPendingKind(p, node, isBreak, isContinue, false);
  ClearStatementWords(p, false);
  return ScanDone;
}

int64_t OnSemicolon(TSyntax* record, IrpNode* node) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  const bool native = p->nativeMode == kNativeForm;
  const bool semantics = native && p->frontContext->Decl.cppClassSemantics == 1;

  // 1. Markers of every ";".
  p->frontContext->DeclWords.pendingArrayTypedef = -1;
  p->frontContext->DeclWords.pendingArrayVar = nullptr;
  if (p->frontContext->DeclWords.localStruct == nullptr)
    p->frontContext->DeclWords.newestLocalType = nullptr;
  p->interpState = kInterpNone;

  // 2 to 5. The follow-up statement of the declaration.
  char* generated = nullptr;
  if (p->conditionFlag == 0) {
    VarRecord* v = SingleDeclared(p);
    if (semantics && v != nullptr) generated = ObjectConstructorCall(p, v);
    if (!native && generated == nullptr && v != nullptr) generated = LoopReinitialisation(p, v);
    if (generated == nullptr && semantics) generated = MemberConstructorCalls(s, p);
  }

  // 6.
  const int64_t r = EndStatement(s, node);

  // 7, 8. The texts are scanned at this point only after an accepted
  // statement, and never outlive the call: the deferred initializers of
  // the declaration first.
  char* deferred = TakeDeferredInitText(p);
  if (deferred != nullptr) {
    if (r == ScanDone) RescanText(s, deferred);
    PgFreeSized(deferred);
  }
  char* structText = p->frontContext->DeclWords.pendingStructText;
  p->frontContext->DeclWords.pendingStructText = nullptr;
  if (structText != nullptr) {
    if (r == ScanDone) RescanText(s, structText);
    PgFreeSized(structText);
  }
  if (generated != nullptr) {
    if (r == ScanDone) RescanText(s, generated);
    PgFreeSized(generated);
  }
  return r;
}

}  // namespace zav
