// The braces: what "{" opens and how "}" undoes it.
//
// "{" has no grammar of its own; the parser's state decides, in a fixed
// order: the body of a typedef'd struct, the function list of a
// DLL_LoadFunctions block, the raw body of a braced define, a brace group
// of a brace initializer or the initializer itself after "=", the raw text
// of a query block, a class body, a shader body, a switch body, the body
// of for, foreach, else, try, catch and do, a function body, or a plain
// nested block. Each pushes a context, opens a level of block nodes, or
// both; class bodies open no level (their members are declarations).
//
// "}" relies on exactly what "{" recorded: it ends a brace initializer
// (counting the elements of an unsized native array), a DLL block, an
// expression embedded in a string, a native block scope, a shader, class
// or function body, and otherwise closes the current level. After a level
// closes it tells the statement keywords what may follow (while after do,
// else after if, catch after try) and closes the brace-less bodies that
// ended with this block.
//
// A level that "{" opens for else, try, catch, switch or a plain block
// inside a brace-less body keeps that body's implicitBody as its bodyFlag,
// so that its "}" ends the enclosing body too (the bodies of for and
// foreach always carry 1, a native do its own rule).
#include "frontend/detail/punctuation_internal.h"
#include "frontend/front_context.h"
#include "frontend/records/body_reads.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

using punct::AppendItem;

void ResetPunctuationWords(FrontEndContext& fx) { fx.Punctuation = PunctuationWords{}; }

uint64_t UnclosedFunctionBodyLine(const TPardex* parser) {
  return parser->frontContext != nullptr ? parser->frontContext->Punctuation.unclosedBodyLine : 0;
}

void ClearDeclModifiers(TPardex* parser) {
  parser->exportFlag = 0;
  parser->threadFlag = 0;
  parser->importMode = 0;
  parser->cLinkage = 0;
  parser->infileFlag = 0;
  parser->globalBlockFlag = 0;
}

namespace {

constexpr uint64_t kMaxLocalStructName = 180;  // longer names get no declarators after "}"
constexpr int64_t kInsertedTextBuffer = 200;
constexpr char kGap[] = {' ', '\t', '\r', '\n'};
constexpr char kGapOrNul[] = {' ', '\t', '\r', '\n', '\0'};

bool IsNative(const TPardex* p) { return p->nativeMode == kNativeForm; }

// A brace group of an initializer is an item whose two class words are 0
// and whose operator code is 1, at the current depth.
ExprOperand* AppendBraceGroupMarker(TPardex* p) {
  return AppendItem(p, ItemOperand, ExprOp::Comma);
}

bool IsBraceGroupMarker(const ExprOperand* item) {
  return item->base.kind == ItemOperand && item->base.parsedKind == ItemOperand &&
         item->base.code == ExprOp::Comma;
}

// A level opens under a node of the kind; the node keeps bodyFlag.
void OpenLevel(TPardex* p, int64_t kind, uint64_t bodyFlag) {
  NewBlockNode(p, 1);
  p->parentNode->kind = kind;
  p->parentNode->bodyFlag = static_cast<uint8_t>(bodyFlag);
}

// Step 2: the body of a struct a typedef declared, when only blanks stand
// between its name and this brace.
void OpenTypedefStructBody(TSyntax* s, TPardex* p) {
  ClassRecord* cls = p->frontContext->Punctuation.pendingTypedefStruct;
  if (cls == nullptr) return;
  p->frontContext->Punctuation.pendingTypedefStruct = nullptr;
  const uint64_t from = p->frontContext->Punctuation.pendingTypedefPos;
  if (s->context != 1 || cls->forward != 1 || from > s->offset) return;
  if (punct::SkipBytes(s, from, kGapOrNul, sizeof kGapOrNul) < s->offset) return;
  cls->forward = 0;
  p->currentClass = cls;
  p->conditionFlag = kClassDeclPending;
  PushContext(s, p->ctxClassHeader, 0);
  cls->bodyState = 1;
  cls->library = p->currentLibrary;
  cls->savedFirst = p->levelFirst;
  cls->savedLast = p->levelLast;
  p->frontContext->Punctuation.typedefStructOpen = 1;
  p->frontContext->Punctuation.typedefStructRecord = cls;
  // Inside a function body the struct's body is read as at file scope, as
  // a class's is, and the function's levels come back at its "}".
  if (cls == p->frontContext->DeclWords.pendingLocalStruct ||
      (!IsNative(p) && words::IsFunctionRecord(p->currentFunction))) {
    (void)SaveDeclState(p, cls);
  }
  if (cls->savedLast == nullptr) NoteEmptyLevelClass(p, cls);
}

// Step 12: the body of the statement that is pending or whose header
// closed. ScanError after a report; else ScanDone.
int64_t OpenStatementBody(TSyntax* s, TPardex* p, uint64_t keptBody) {
  const bool native = IsNative(p);
  switch (static_cast<int64_t>(p->conditionFlag)) {
    case BlockKind::LoopBody:
      OpenLevel(p, BlockKind::Statement, 1);
      return ScanDone;
    case BlockKind::Else:
    case BlockKind::Try:
    case BlockKind::Catch:
      OpenLevel(p, static_cast<int64_t>(p->conditionFlag), keptBody);
      return ScanDone;
    case BlockKind::Do:
      OpenLevel(p, BlockKind::Do, native ? keptBody : 0);
      return ScanDone;
    case BlockKind::FuncDecl: {
      ClassRecord* local = p->frontContext->DeclWords.localStruct;
      if (native && local != nullptr && local == p->currentClass) {
        return ReportUnexpected(
            s, "a member function of a function-local struct is not supported natively yet (T429)");
      }
      // A function is defined at file level or in a class body, never
      // inside the body of another: the open body would lose its levels.
      if (words::IsFunctionRecord(p->currentFunction)) {
        // In the script's own text, when its braces do not balance, the
        // body left open lacks its "}" (or a statement in it lacks one):
        // read on, every function after it was refused again. The scan
        // ends here, and the end of the text names the open body's "{"
        // once. Balanced braces are a function written inside another.
        PunctuationWords& words = p->frontContext->Punctuation;
        if (!native && words.functionBodyLine != 0 && p->macroExpansion == nullptr && s->buffer != nullptr &&
            s->buffer == p->sourceStart && words::CountBraces(s->buffer, 0, s->bufferLength).depth > 0) {
          words.unclosedBodyLine = words.functionBodyLine;
          p->FreeExprItems();  // the header read: no statement that never ended
          (void)DiscardDeclaredFunction(p);
          ClearContexts(s);
          ClearStatementWords(p, false);
          p->conditionFlag = 0;
          s->offset = s->bufferLength;
          return ScanDone;
        }
        return ReportUnexpected(s, "Unexpected '{': a function cannot be defined inside a function body");
      }
      if (p->declFunction != nullptr) p->declFunction->withoutBody = 0;
      FinishFunctionDecl(p, 0);  // a refusal is reported; the body is read all the same
      p->frontContext->Punctuation.functionBodyLine = GetScanLine(s);
      p->conditionFlag = 0;
      return ScanDone;
    }
    default:
      break;
  }
  // The header's own level is open (and empty) when its header just
  // closed; a headerState left from a statement that has ended since
  // opens a plain level like no header at all.
  const int64_t header = p->headerState;
  const bool headerLevelOpen = header != 0 && p->levelFirst == nullptr &&
                               p->parentNode != nullptr && p->parentNode->kind == header;
  if (header == BlockKind::Do) {
    OpenLevel(p, BlockKind::Do, 0);
  } else if (header == 0 || !headerLevelOpen) {
    OpenLevel(p, BlockKind::Statement, keptBody);
  }
  return ScanDone;
}

}  // namespace

// The tests in their order; the first that applies decides unless it says
// that it goes on.
int64_t OnLeftBrace(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  const bool native = IsNative(p);

  // 1. Anonymous structures.
  (void)NameNativeAnonStruct(p, s);  // a name is made or not; the brace goes on either way
  if (TakeAnonTypedefStruct(p, s) < 0) return ScanError;

  // 2. A typedef'd struct's body (taken by step 9).
  OpenTypedefStructBody(s, p);

  // 3. DLL_LoadFunctions.
  if (p->dllState == kDllBlockBraces) {
    ReportCompilerError("Incorrect syntax '{'");
    return ScanError;
  }
  if (p->dllState == 1) {
    if (s->context != p->operandContext && s->context != p->operatorContext) {
      ReportCompilerError("Incorrect syntax");
      return ScanError;
    }
    PopContext(s, 1);
    p->dllState = kDllBlockBraces;
    if (p->dllRecords != nullptr) p->dllRecords->textStart = s->buffer + s->offset + 1;
    OpenLevel(p, BlockKind::DllBlock, 0);
    return ScanDone;
  }

  // 4. The body of a braced define.
  if (const int64_t r = DefineOpenBrace(s); r != ScanPass) return r;

  // 5. A brace group inside a brace initializer.
  if (p->initOpen == 1 && p->frontContext->Punctuation.initDepth > 0 && p->firstNode == nullptr) {
    if (AppendBraceGroupMarker(p) == nullptr) return ScanError;
    ++p->frontContext->Punctuation.initDepth;
    OpenLevel(p, BlockKind::Statement, 0);
    return ScanDone;
  }
  // 6. A brace initializer after "=".
  if (s->context == p->operatorContext && s->contextData == static_cast<uint64_t>(ExprOp::Eq)) {
    PopContext(s, 1);
    ExprOperand* marker = AppendBraceGroupMarker(p);
    if (marker == nullptr) return ScanError;
    p->initOpen = 1;
    p->frontContext->Punctuation.initDepth = 1;
    if (native) p->pendingType = 0;
    if (native && !words::IsFunctionRecord(p->currentFunction) && p->currentClass == nullptr) {
      MarkBraceInitialized(marker);
    }
    OpenLevel(p, BlockKind::Statement, 0);
    return ScanDone;
  }

  // 7.
  const uint64_t keptBody = p->implicitBody;
  p->implicitBody = 0;
  p->byRefMark = 0;
  p->wordDeclMark = 0;

  // 8. A query block's text. It opens no level: a brace-less body it
  // stands in stays open until the block's statement ends.
  if (s->context == p->ctxQueryBlock) {
    p->implicitBody = keptBody;
    PopContext(s, 1);
    PushContext(s, p->ctxQueryText, 0);
    p->queryOpen = kQueryText;
    p->queryCount = 0;
    p->queryEmbeds = 0;
    BeginMark(s);
    return ScanDone;
  }
  // 9. Class bodies.
  if (s->context == p->ctxBaseList) {
    PopContext(s, 1);
    p->conditionFlag = 0;
    return ScanDone;
  }
  if (s->context == p->ctxClassHeader) {
    p->declLine = GetScanLine(s) + 1;
    PopContext(s, 1);
    DeclWords& w = p->frontContext->DeclWords;
    if (IsRecord(p->currentClass) && w.openClassBodyCount < DeclWords::kMaxOpenClassBodies)
      w.openClassBodies[w.openClassBodyCount++] = {p->currentClass, p->parentNode};
    return ScanDone;
  }
  // 10, 11. A shader body; a switch body.
  if (s->context == p->ctxShaderBody) {
    PopContext(s, 1);
    p->shaderBody = 1;
  } else if (s->context == p->ctxSwitchBody) {
    PopContext(s, 1);
    OpenLevel(p, BlockKind::Switch, keptBody);
  } else if (const int64_t r = OpenStatementBody(s, p, keptBody); r != ScanDone) {
    return r;  // 12
  }

  // 13. A native block scope: the function's locals when the brace opened.
  NativeScopeTables& scopes = p->frontContext->NativeScopes;
  if (native && words::IsFunctionRecord(p->currentFunction) &&
      scopes.nativeBlockDepth < kMaxBlockDepth) {
    scopes.blockVarMarks[scopes.nativeBlockDepth] = p->currentFunction->locals;
    ++scopes.nativeBlockDepth;
  }

  // 14.
  p->conditionFlag = 0;
  p->headerState = 0;
  p->lookupClass = nullptr;
  p->pendingType = 0;
  p->savedType = 0;
  p->oneNameType = 0;
  p->implicitBody = 0;
  return ScanDone;
}

namespace {

// Step 1.6: the elements of the initializer the node opened, when its
// variable's size was left open: loose values make elements of `per`
// values each, and a brace group is one element.
int64_t CountInitializerElements(const BlockNode* node, uint64_t per) {
  uint64_t loose = 0;
  uint64_t total = 0;
  for (const BlockNode* child = node->firstChild; child != nullptr; child = child->next) {
    const ExprOperand* only = child->items;
    if (only != nullptr && only == child->itemsLast && IsBraceGroupMarker(only)) {
      total += (loose + per - 1) / per;
      loose = 0;
      ++total;
    } else {
      ++loose;
    }
  }
  return static_cast<int64_t>(total + (loose + per - 1) / per);
}

// The first named item of the node's statement: the declared variable. A
// member name read as text (after "->") declares none: its record word is
// that text.
VarRecord* InitializedVariable(const BlockNode* node) {
  for (const ExprOperand* item = node->items; item != nullptr; item = item->listNext) {
    if (item->base.kind == ItemNamed) {
      if (item->operandKind == TypeCode::String) return nullptr;
      auto* v = reinterpret_cast<VarRecord*>(ItemRecord(const_cast<ExprOperand*>(item)));
      return IsRecord(v) ? v : nullptr;
    }
    if (item == node->itemsLast) break;
  }
  return nullptr;
}

// Step 1: the last "}" of a brace initializer. ScanDone.
int64_t CloseInitializer(TSyntax* s, TPardex* p) {
  if (p->firstNode != nullptr) NewBlockNode(p, 0);
  CloseBlockLevel(p);
  if (p->frontContext->Punctuation.initDepth > 1) {
    --p->frontContext->Punctuation.initDepth;
    PushContext(s, p->operandContext, 0);
    return ScanDone;
  }
  p->frontContext->Punctuation.initDepth = 0;
  BlockNode* node = p->levelLast;
  const bool native = IsNative(p);
  VarRecord* var = native && node != nullptr ? InitializedVariable(node) : nullptr;
  if (var != nullptr && !words::IsFunctionRecord(p->currentFunction)) {
    CloseInitializerList(p, var, node);
  }
  if (var != nullptr && var->dims >= 2 && var->dimList != nullptr && var->dimList[0] == 0 &&
      var->storage != decl::kStorageByRef) {
    // int t[][3] = {...}: the rows the initializer holds.
    uint64_t per = ElementSlotCount(var, 1);
    if (per == 0) per = 1;
    var->dimList[0] = CountInitializerElements(node, per);
  }
  if (var != nullptr && var->dims == -1 && var->storage != decl::kStorageByRef) {
    uint64_t per = ElementSlotCount(var, 0);
    if (per == 0) per = 1;
    auto* list = static_cast<int64_t*>(AllocS(sizeof(int64_t)));
    list[0] = CountInitializerElements(node, per);
    if (var->dimList != nullptr) FreeBlock(var->dimList);
    var->dimList = list;
    var->dims = 1;
    if (var->level == 0) {
      if (var->type == TypeCode::Int || var->type == TypeCode::Int64) var->type = TypeCode::SQword;
      if (var->type == TypeCode::Float) var->type = TypeCode::CDouble;
    }
  }
  PushContext(s, p->ctxInitClosed, 0);
  p->initOpen = 0;
  return ScanDone;
}

// Step 5: the locals declared inside the native block leave its scope.
void CloseNativeBlockScope(TPardex* p) {
  NativeScopeTables& t = p->frontContext->NativeScopes;
  --t.nativeBlockDepth;
  ForgetDeeperLocalStructs(p);
  ForgetDeeperScopes(p);
  if (words::IsFunctionRecord(p->currentFunction)) {
    const VarRecord* mark = t.blockVarMarks[t.nativeBlockDepth];
    for (VarRecord* v = p->currentFunction->locals; v != nullptr && v != mark; v = v->next) {
      RetireVariable(p, v);
    }
  }
  if (t.nativeBlockDepth == 0) t.retiredCount = 0;
}

// The note of a class whose header found its level empty goes at its
// body's end, with the notes of any class inside it left open: true where
// it was noted and the level it found is current.
bool TakeEmptyLevelClass(TPardex* p, const ClassRecord* cls) {
  DeclWords& w = p->frontContext->DeclWords;
  for (uint64_t i = w.emptyLevelCount; i > 0; --i) {
    const DeclWords::EmptyLevelClass& e = w.emptyLevels[i - 1];
    if (e.cls != cls) continue;
    w.emptyLevelCount = i - 1;
    return e.opener == p->parentNode && e.function == p->currentFunction;
  }
  return false;
}

// Whether the current level opened inside the body of the class, outside
// any method, after an error was reported (the body of a method whose
// header was refused): its opener is not the one the body's "{" found, and
// that one is among the openers of the levels around it (none, for a body
// that opened at file level). False for a class whose body's opening was
// not noted, and while no error was reported: such a block (a constructor
// written inside the class in the native form) is refused where its "}"
// ends the class body.
bool LevelOpenInClassBody(const TPardex* p, const ClassRecord* cls) {
  if (p->errorSeen == 0) return false;
  const DeclWords& w = p->frontContext->DeclWords;
  for (uint64_t i = w.openClassBodyCount; i > 0; --i) {
    const DeclWords::OpenClassBody& b = w.openClassBodies[i - 1];
    if (b.cls != cls) continue;
    if (p->parentNode == b.opener) return false;
    const BlockNode* first = p->parentFirst;
    for (const BlockNode* n = p->parentNode; n != nullptr;) {
      if (n == b.opener) return true;
      n = first != nullptr ? first->savedParentNode : nullptr;
      first = first != nullptr ? first->savedParentFirst : nullptr;
    }
    return b.opener == nullptr;
  }
  return false;
}

// The class's body is open no longer.
void ForgetOpenClassBody(TPardex* p, const ClassRecord* cls) {
  DeclWords& w = p->frontContext->DeclWords;
  for (uint64_t i = w.openClassBodyCount; i > 0; --i) {
    if (w.openClassBodies[i - 1].cls != cls) continue;
    w.openClassBodyCount = i - 1;
    return;
  }
}

// Step 11: the end of a class body; the class's own level comes back.
// ScanDone.
int64_t CloseClassBody(TSyntax* s, TPardex* p, ClassRecord* cls) {
  const bool native = IsNative(p);
  cls->bodyState = 2;
  ForgetOpenClassBody(p, cls);
  // Nodes the member declarations left after the saved level belong to no
  // level once it is current again.
  BlockNode* savedLast = cls->savedLast;
  BlockNode* stray = savedLast != nullptr ? savedLast->next : p->levelFirst;
  // A class declared in an empty level (a brace-less body's) may end after
  // that level has closed: the level current then is not its own, and its
  // statements are another's to release.
  if (!TakeEmptyLevelClass(p, cls) && savedLast == nullptr) stray = nullptr;
  if (stray != nullptr && stray != cls->savedFirst) {
    if (savedLast != nullptr) savedLast->next = nullptr;
    // A class whose body opened inside a block (an error the braces
    // report) leaves them among the block's children: they leave the
    // block's list too, or the block would free them again. The block is
    // the one they were linked under, which a nested class's end may have
    // taken out of the parser's fields already.
    BlockNode* opener = stray->savedParentNode;
    if (opener != nullptr && savedLast == nullptr && opener->firstChild == stray) {
      opener->firstChild = nullptr;
      opener->lastChild = nullptr;
    } else if (opener != nullptr && savedLast != nullptr && savedLast->savedParentNode == opener) {
      opener->lastChild = savedLast;
    }
    FreeBlockTree(p, stray);
  }
  p->levelFirst = cls->savedFirst;
  p->levelLast = savedLast;
  p->parentFirst = nullptr;
  p->parentNode = nullptr;
  p->methodScope = 0;
  ClearDeclModifiers(p);
  p->classKind = 0;
  p->conditionFlag = 0;

  DeclWords& w = p->frontContext->DeclWords;
  if (cls == w.localStruct) {
    p->currentFunction = w.savedFunction;
    p->levelFirst = w.savedLevelFirst;
    p->levelLast = w.savedLevelLast;
    p->parentFirst = w.savedParentFirst;
    p->parentNode = w.savedParentNode;
    p->headerState = w.savedHeaderState;
    w.localStruct = nullptr;
    w.savedFunction = nullptr;
    if (w.outerLocalCount != 0) {
      // The local structure whose method held this one is current again.
      const DeclWords::OuterLocalType& o = w.outerLocals[--w.outerLocalCount];
      w.localStruct = o.localStruct;
      w.savedFunction = o.function;
      w.savedLevelFirst = o.levelFirst;
      w.savedLevelLast = o.levelLast;
      w.savedParentFirst = o.parentFirst;
      w.savedParentNode = o.parentNode;
      w.savedHeaderState = o.headerState;
    }
    const uint64_t n = PrsStrLen(cls->name);
    if (native && n != 0 && n < kMaxLocalStructName && s->context != p->ctxTypedef &&
        cls->forward == 0 && p->frontContext->Punctuation.typedefStructOpen == 0) {
      const uint64_t next = punct::SkipBytes(s, s->offset + 1, kGap, sizeof kGap);
      if (punct::ByteAt(s, next) != ';') {
        char text[kInsertedTextBuffer];
        PrintfToString(text, "%m'200'; %s ", cls->name);
        RescanText(s, text);
      }
    }
  }
  if (native && p->frontContext->Decl.cppClassSemantics == 1) {
    for (VarRecord* m = cls->membersFirst; m != nullptr; m = m->next) {
      if (m->type == TypeCode::Object && m->level == 0 && m->dims == 0 && IsRecord(m->classRecord)) {
        WalkClassMembers(p, m->classRecord, 0);
      }
    }
  }
  p->currentClass = cls->enclosing;
  if (native && cls->enclosing != nullptr) p->classKind = cls->enclosing->kind;
  if (cls->enclosing != nullptr) DeclareAfterNestedStruct(p, cls);
  return ScanDone;
}

// Step 13.1: the body of the current function is complete; the level
// saved at its "{" is current again. A dropped definition goes now.
void CloseFunctionBody(TSyntax* s, TPardex* p) {
  FuncRecord* f = p->currentFunction;
  if (!words::IsFunctionRecord(f)) return;
  if (f->sourceName == nullptr) f->sourceName = s->fileName;
  BlockNode* savedFirst = f->bodyFirst;
  BlockNode* savedLast = f->bodyLast;
  f->bodyFirst = p->levelFirst;
  f->bodyLast = p->levelLast;
  p->levelFirst = savedFirst;
  p->levelLast = savedLast;
  if (savedFirst != nullptr) {
    p->parentFirst = savedFirst->savedParentFirst;
    p->parentNode = savedFirst->savedParentNode;
  }
  // Settled before the packing gives the items back (the statements a
  // long body packed already were looked at as they went).
  f->onlyReadsParams = BodyOnlyReadsParams(f, f->bodyFirst, NodesGoneWhileRead(p, f)) ? 1 : 0;
  NoteBodyOperation(f, f->bodyFirst);
  // A kept function stays in its list, its body packed for a compilation.
  if (FreeDroppedBody(p, f) == 0 && p->packClosedBodies == 1 && !KeepBodyUnpacked(p, f)) PackFunctionBody(p, f);
  // The text up to where the function before this one closed is behind the
  // parse for good, once the function closing is one of file scope in the
  // text itself (not in an included file's, a class's or a define's text).
  if (p->textBehindHook != nullptr && s->buffer == p->sourceStart && !IsRecord(p->currentClass) &&
      p->parentNode == nullptr && p->parentFirst == nullptr && p->macroExpansion == nullptr) {
    const uint64_t held = p->textBehindHeld;
    p->textBehindHeld = s->offset;
    if (held != 0 && held < s->offset) p->textBehindHook(p, held);
  }
}

}  // namespace

void NoteEmptyLevelClass(TPardex* p, ClassRecord* cls) {
  DeclWords& w = p->frontContext->DeclWords;
  if (w.emptyLevelCount < DeclWords::kMaxEmptyLevelClasses) {
    w.emptyLevels[w.emptyLevelCount++] = {cls, p->parentNode, p->currentFunction};
  }
}

void AbandonClassHeader(TSyntax* s, TPardex* p) {
  ClassRecord* cls = p->currentClass;
  if (cls == p->frontContext->DeclWords.localStruct) {
    // A type local to a function: its end gives the function's state back.
    (void)CloseClassBody(s, p, cls);
    ClearContexts(s);
    return;
  }
  (void)TakeEmptyLevelClass(p, cls);
  cls->bodyState = 0;
  p->currentClass = cls->enclosing;
  p->classKind = cls->enclosing != nullptr ? cls->enclosing->kind : 0;
  p->conditionFlag = 0;
  ClearContexts(s);
}

// The steps in their order.
int64_t OnRightBrace(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  const bool native = IsNative(p);

  // 1. A brace initializer.
  if (p->depth == 0 && p->initOpen == 1) return CloseInitializer(s, p);
  // A class header whose body never opened: refused, and the class is
  // current no longer, so that the levels it saved are left as they are.
  if (s->context == p->ctxClassHeader && IsRecord(p->currentClass)) {
    ReportUnexpected(s, "Unexpected '}'");
    AbandonClassHeader(s, p);
    return ScanError;
  }

  // 2.
  int64_t result = ScanDone;

  // 3. The end of a DLL_LoadFunctions block.
  if (p->dllState == kDllBlockBraces) {
    p->dllState = 0;
    p->callConv = p->cppMode == 1 ? (p->callConv == 0 ? 1 : p->callConv) : 0;
    if (p->dllRecords != nullptr) p->dllRecords->textEnd = s->buffer + s->offset + 1;
    CloseBlockLevel(p);
    ClearContexts(s);
    return ScanDone;
  }
  // 4. The end of an expression embedded in a string: the rest of the
  // string is raw text again, joined by "+".
  if (p->interpState == kInterpEmbedded) {
    if (AppendItem(p, ItemOperator, ExprOp::Plus) == nullptr) return ScanError;
    p->interpState = kInterpLiteral;
    PushContext(s, p->operatorContext, ExprOp::Plus);
    PushContext(s, p->ctxStringText, 0);
    BeginMark(s);
    return ScanDone;
  }
  // 5. A native block scope.
  ClassRecord* local = p->frontContext->DeclWords.localStruct;
  if (native && p->frontContext->NativeScopes.nativeBlockDepth > 0 &&
      !(local != nullptr && local == p->currentClass)) {
    CloseNativeBlockScope(p);
  }
  // 6. The end of a shader body.
  if (p->shaderBody == 1) {
    p->shaderBody = 0;
    CloseBlockLevel(p);
    CloseBlockLevel(p);
    p->currentFunction = nullptr;
    ClearDeclModifiers(p);
    p->conditionFlag = 0;
    return ScanDone;
  }
  // 7. The last case or default section ends with the switch body.
  if (p->parentNode != nullptr &&
      (p->parentNode->kind == BlockKind::Case || p->parentNode->kind == BlockKind::Default)) {
    CloseBlockLevel(p);
  }
  // 8. A missing semicolon: reported, and the block is closed all the same;
  // so is the level of a return whose statement it ends (return x }, and
  // a bare return }), which would take this brace and leave the block open,
  // and so are the brace-less bodies the statement stood in.
  const bool returnOpen =
      p->levelFirst == nullptr && p->parentNode != nullptr && p->parentNode->kind == BlockKind::Return;
  if (p->firstNode != nullptr || returnOpen) {
    ReportUnexpected(s, "Unexpected '}', ';' missed?");
    p->FreeExprItems();
    ClearContexts(s);
    result = ScanError;
    if (returnOpen) {
      CloseBlockLevel(p);
      CloseImplicitBlocks(p);
    } else if (p->implicitBody == 1) {
      // The statement was a brace-less body (if (c) x = 1 }): the bodies it
      // ends close as its ";" would have closed them, and the brace closes
      // the block around them.
      CloseImplicitBlocks(p);
    }
  }

  ClassRecord* cls = p->currentClass;
  const bool functionOpen = words::IsFunctionRecord(p->currentFunction);
  bool endsFunction = false;
  if (p->parentFirst == nullptr && cls == nullptr) {
    // 9. The top level: only a function body can end here.
    if (!functionOpen) {
      ReportUnexpected(s, "Unexpected '}'");
      ClearContexts(s);
      return ScanError;
    }
    endsFunction = true;
  } else if (cls != nullptr && functionOpen && p->parentFirst == nullptr) {
    endsFunction = true;  // 10. The end of a method body.
  } else if (cls != nullptr && cls->bodyState == 1 && !functionOpen && LevelOpenInClassBody(p, cls)) {
    // A block in the class body outside any method ends; the body goes on.
    CloseBlockLevel(p);
  } else if (cls != nullptr && cls->bodyState == 1 && !functionOpen) {
    // 11. A block nested in a method written inside the class body ends
    // with step 12, not the class body.
    CloseClassBody(s, p, cls);
    return ScanDone;  // also after a missing semicolon
  } else {
    // 12.
    CloseBlockLevel(p);
    endsFunction = p->levelLast == nullptr;
  }

  if (endsFunction) {
    // 13. The end of a function body. A method defined inside its class's
    // body leaves the class body open.
    CloseFunctionBody(s, p);
    const bool classBodyOpen = IsRecord(p->currentClass) && p->currentClass->bodyState == 1;
    PunctuationWords& words = p->frontContext->Punctuation;
    const uint64_t openBracketLine =
        words.openBracketFunction == p->currentFunction && words.openBracketLine <= s->line ? words.openBracketLine : 0;
    words.openBracketLine = 0;
    words.openBracketFunction = nullptr;
    p->currentFunction = nullptr;
    p->memberVirtual = 0;
    p->exportFlag = 0;
    p->threadFlag = 0;
    if (!classBodyOpen) p->currentClass = nullptr;
    p->methodScope = 0;
    if (p->levelLast == nullptr) {
      // 15. The reset after a function whose enclosing level is empty.
      p->methodScope = 0;
      ClearDeclModifiers(p);
      if (!classBodyOpen) p->classKind = 0;
      p->conditionFlag = 0;
      p->switchBody = 0;
      if (p->depth > 0) {
        // Named at the statement that left the bracket open, not here.
        const uint64_t line = s->line;
        if (openBracketLine != 0) s->line = openBracketLine;
        ReportUnexpected(s, ") is not closed?");
        s->line = line;
        p->depth = 0;
        return ScanError;
      }
      if (!classBodyOpen) p->currentClass = nullptr;
      return result;
    }
  }

  // 14. After a level closed: the brace-less bodies that contained this
  // block end with it, and the statement keywords learn what may follow.
  BlockNode* last = p->levelLast;
  if (last->bodyFlag == 1 && !(native && last->kind == BlockKind::Do)) {
    p->implicitBody = 1;
    CloseImplicitBlocks(p);
  }
  last = p->levelLast;
  if (last != nullptr) {
    if (last->kind == BlockKind::Do) PushContext(s, p->ctxDoTail, 0);
    if (last->kind == BlockKind::If || last->kind == BlockKind::ElseIf) p->elseMayFollow = 1;
    if (last->kind == BlockKind::Try) p->catchMayFollow = 1;
  }
  p->conditionFlag = 0;
  return result;
}

}  // namespace zav
