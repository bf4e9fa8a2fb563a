// The statement keywords: if, else, while, do, switch, case, default, try,
// catch and goto.
//
// A keyword does not build its statement. It checks where it stands,
// records the statement's kind in pendingState (the base's conditionFlag)
// and pushes ctxStatementHeader with the kind as data; the bracket, brace,
// colon and semicolon handlers then read the header, open the block node
// of that kind and gather the body. A keyword opens a node itself only for
// a brace-less body it finds pending (a loop header just closed, kind 6) and
// for the else node around a loop that follows else directly; else and
// catch move the parser back to the level of the if or try they continue.
#include "frontend/pardex.h"
#include "frontend/statements/punctuation.h"

namespace zav {

namespace {

void StartStatement(TPardex* p, int64_t kind) {
  p->conditionFlag = static_cast<uint64_t>(kind);
  PushContext(p->scanner, p->nativeStartContext, static_cast<uint64_t>(kind));
}

// The keyword is the brace-less body of a loop whose header just closed.
void OpenPendingLoopBody(TPardex* p) {
  if (p->conditionFlag == BlockKind::LoopBody) OpenBraceLessBody(p, BlockKind::LoopBody, 1);
}

bool IsKind(const BlockNode* n, int64_t a, int64_t b) {
  return n != nullptr && (n->kind == a || n->kind == b);
}

// The node an else or a catch continues when it does not directly follow
// the closing brace of one: from the last node of the level down through
// its last children while they are brace-less bodies, then up through the
// openers until a node of one of the two kinds.
BlockNode* FindContinuedNode(BlockNode* target, int64_t a, int64_t b) {
  BlockNode* n = target;
  if (n->lastChild != nullptr) {
    n = n->lastChild;
    while (n->bodyFlag == 1 && n->lastChild != nullptr) n = n->lastChild;
  }
  while (n != nullptr && !IsKind(n, a, b)) n = n->savedParentNode;
  return n;
}

// The level of the target becomes current again, the target its last node.
void ReturnToLevelOf(TPardex* p, BlockNode* target) {
  if (target->savedParentFirst != nullptr && target->savedParentNode != nullptr) {
    p->parentFirst = target->savedParentFirst;
    p->parentNode = target->savedParentNode;
    p->levelFirst = p->parentNode->firstChild;
    p->levelLast = p->parentNode->lastChild;
  } else {
    // The target is most often the last node of the current level, whose
    // first node the parser holds: a long level is not walked per else.
    BlockNode* first = target;
    if (target == p->levelLast && p->levelFirst != nullptr && p->levelFirst->prev == nullptr) {
      first = p->levelFirst;
    } else {
      while (first->prev != nullptr) first = first->prev;
    }
    p->parentFirst = nullptr;
    p->parentNode = nullptr;
    p->levelFirst = first;
    p->levelLast = target;
  }
  p->implicitBody =
      p->parentFirst != nullptr && p->levelLast != nullptr ? p->levelLast->bodyFlag : 0;
}

// A case or default that finds its section still empty (labels stacked on
// one statement, "case 1: case 2:") closes it first, so that the new label
// is the section's sibling and shares the statements that follow.
void CloseEmptyCaseSection(TSyntax* s, TPardex* p) {
  if (s->context == 1 && p->levelFirst == nullptr &&
      IsKind(p->parentNode, BlockKind::Case, BlockKind::Default)) {
    CloseBlockLevel(p);
  }
}

// The word after a "$" in a literal names a variable, keyword or not: it
// is left to the word hook, which reports a name no variable has and lets
// the literal go on.
bool NamesAVariable(TSyntax* s, TPardex* p) { return s->context == p->ctxStringVar; }

}  // namespace

bool DropUnfinishedStatement(TSyntax* record, TPardex* parser) {
  TPardex* p = parser;
  if (p->conditionFlag != 0 || p->depth != 0 || p->firstNode == nullptr) return false;
  p->FreeExprItems();
  ClearContexts(record);
  ClearStatementWords(p, false);
  // The level of a return whose value was the statement closes with it,
  // as the value's ";" would have closed it (return 1 before a case).
  if (p->levelFirst == nullptr && p->parentNode != nullptr && p->parentNode->kind == BlockKind::Return) {
    CloseBlockLevel(p);
    CloseImplicitBlocks(p);
  }
  return true;
}

namespace {

// Whether only blanks stand between the line's start and the word.
bool BeginsLine(const TSyntax* s, const char* word) {
  const char* start = s->buffer;
  if (start == nullptr || word <= start || word >= start + s->bufferLength) return false;
  for (const char* c = word - 1;; --c) {
    if (*c == '\n') return true;
    if ((*c != ' ' && *c != '\t' && *c != '\r') || c == start) return false;
  }
}

}  // namespace

bool DropStatementBefore(TSyntax* record, TPardex* parser, const char* word, const char* message) {
  TSyntax* s = record;
  TPardex* p = parser;
  if (s->context != p->operandContext && s->context != p->operatorContext) return false;
  if (p->nativeMode == kNativeForm || p->macroExpansion != nullptr || s->marking != 0 || p->skipMode != 0 ||
      p->conditionFlag != 0 || p->depth != 0 || p->firstNode == nullptr || p->firstNode == p->lastNode ||
      s->scanOk == 0) {
    return false;
  }
  const ExprNode* last = p->lastNode;
  if (last == nullptr) return false;
  const bool afterOperand = last->kind == KindValue || last->kind == KindValue2 || last->kind == KindClose;
  const bool afterStep = last->kind == KindOperator && (last->code == ExprOp::Inc || last->code == ExprOp::Dec) &&
                         last->prev != nullptr && (last->prev->kind == KindValue || last->prev->kind == KindValue2);
  if ((!afterOperand && !afterStep) || !BeginsLine(s, word)) return false;
  (void)ReportUnexpected(s, message);  // the report; the word is read on
  return DropUnfinishedStatement(s, p);
}

namespace {

// A case or default label after a statement of a section that lacks its
// ";": reported at the label, the statement dropped, and the label taken
// where it stands. A label that its place refuses all the same is reported again
// at the same line, which the report prints once.
void DropBeforeLabel(TSyntax* s, TPardex* p, const char* message) {
  if (s->context == 1 || p->conditionFlag != 0 || p->depth != 0 || p->firstNode == nullptr) return;
  // Only a statement of a section (or a return's value there); a switch
  // header whose body has not opened keeps its items for the brace.
  const BlockNode* in = p->parentNode;
  if (in != nullptr && in->kind == BlockKind::Return) in = in->savedParentNode;
  if (!IsKind(in, BlockKind::Case, BlockKind::Default)) return;
  (void)ReportUnexpected(s, message);
  (void)DropUnfinishedStatement(s, p);
}

}  // namespace

int64_t IfStatement(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  CheckStatementScope(record, "if");
  p->elseMayFollow = 0;
  p->catchMayFollow = 0;
  if (p->conditionFlag == BlockKind::Else && record->context == p->nativeStartContext) {
    if (CheckHeaderBracket(record, "if", "condition", "if (a > 0) { ... }") == 1) return ScanError;
    p->conditionFlag = BlockKind::ElseIf;
    return ScanDone;
  }
  OpenPendingLoopBody(p);
  if (record->context != 1) {
    const int64_t r = ReportUnexpectedStatement(record, p, "Unexpected 'if'");
    if (!DropUnfinishedStatement(record, p)) return r;
  }
  if (CheckHeaderBracket(record, "if", "condition", "if (a > 0) { ... }") == 1) return ScanError;
  StartStatement(p, BlockKind::If);
  return ScanDone;
}

// In comment mode (skipped text, a collected define value or query text)
// an else that is no directive is text.
int64_t ElseStatement(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode == kSkipBranch || record->marking != 0) return ScanPass;
  if (record->context == p->ctxSkipLine || record->context == p->ctxBlockComment) {
    return ScanPass;
  }
  if (record->context != 1 || p->levelLast == nullptr) {
    return ReportUnexpected(record, "Unexpected 'else'");
  }
  BlockNode* target = p->levelLast;
  if (p->elseMayFollow == 0) {
    target = FindContinuedNode(target, BlockKind::If, BlockKind::ElseIf);
  } else if (!IsKind(target, BlockKind::If, BlockKind::ElseIf) && target->kind != BlockKind::Else) {
    // The flag outlives the if whose brace set it: statements after that
    // if leave no if for this else to continue.
    target = nullptr;
  }
  if (target != nullptr && p->nativeMode == kNativeForm && target->kind == BlockKind::Else) target = nullptr;
  if (target == nullptr) return ReportUnexpected(record, "Unexpected 'else'");
  ReturnToLevelOf(p, target);
  StartStatement(p, BlockKind::Else);
  return ScanDone;
}

int64_t OnWhile(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  CheckStatementScope(record, "while");
  if (record->context == p->ctxDoTail) {
    if (CheckHeaderBracket(record, "while", "condition", "do { ... } while (a > 0);") == 1) return ScanError;
    PopContext(record, 1);
    StartStatement(p, BlockKind::DoWhile);
    return ScanDone;
  }
  OpenPendingLoopBody(p);
  if (record->context == p->nativeStartContext && p->conditionFlag == BlockKind::Else) {
    PopContext(record, 1);
    OpenBraceLessBody(p, BlockKind::Else, 1);
  }
  if (record->context != 1) {
    const int64_t r = ReportUnexpected(record, "Unexpected 'while'");
    if (!DropUnfinishedStatement(record, p)) return r;
  }
  if (CheckHeaderBracket(record, "while", "condition", "while (a > 0) { ... }") == 1) return ScanError;
  StartStatement(p, BlockKind::While);
  return ScanDone;
}

int64_t OnDo(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  CheckStatementScope(record, "do");
  if (p->nativeMode == kNativeForm && record->context == p->nativeStartContext &&
      p->conditionFlag == BlockKind::Else) {
    PopContext(record, 1);
    OpenBraceLessBody(p, BlockKind::Else, static_cast<uint8_t>(p->implicitBody));
    p->conditionFlag = 0;
  }
  if (record->context != 1 || p->conditionFlag != 0) {
    return ReportUnexpectedStatement(record, p, "Unexpected 'do'");
  }
  StartStatement(p, BlockKind::Do);
  return ScanDone;
}

int64_t OnSwitch(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  CheckStatementScope(record, "switch");
  // The brace-less body of a loop whose header just closed, or of an else
  // (the else node around the switch, as for a loop).
  if (p->conditionFlag == BlockKind::LoopBody) {
    OpenPendingLoopBody(p);
    p->conditionFlag = 0;
  } else if (record->context == p->nativeStartContext && p->conditionFlag == BlockKind::Else) {
    PopContext(record, 1);
    OpenBraceLessBody(p, BlockKind::Else, 1);
    p->conditionFlag = 0;
  }
  if (record->context != 1 || p->conditionFlag != 0) {
    const int64_t r = ReportUnexpectedStatement(record, p, "Unexpected 'switch'");
    if (!DropUnfinishedStatement(record, p)) return r;
  }
  if (CheckHeaderBracket(record, "switch", "value", "switch (a) { case 1: ... }") == 1) return ScanError;
  StartStatement(p, BlockKind::Switch);
  return ScanDone;
}

int64_t OnCase(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  DropBeforeLabel(record, p, "Unexpected 'case'");
  CloseEmptyCaseSection(record, p);
  const BlockNode* container = p->parentNode;
  if (record->context != 1 || p->conditionFlag != 0 || container == nullptr ||
      !(container->kind == BlockKind::Switch || container->kind == BlockKind::Case ||
        container->kind == BlockKind::Default)) {
    return ReportUnexpected(record, "Unexpected 'case'");
  }
  // The statements of the previous section end it; statements before the
  // first label stay in the switch's own level (the switch compiler
  // refuses them there).
  if (p->levelLast != nullptr && !IsKind(p->levelLast, BlockKind::Case, BlockKind::Default) &&
      IsKind(p->parentNode, BlockKind::Case, BlockKind::Default)) {
    CloseBlockLevel(p);
  }
  StartStatement(p, BlockKind::Case);
  return ScanDone;
}

int64_t OnDefault(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  if (record->context == p->ctxAttrib) return ScanPass;
  DropBeforeLabel(record, p, "Unexpected 'default'");
  CloseEmptyCaseSection(record, p);
  // At the level of the switch itself (the first label, or one that
  // follows another label directly) default is accepted as it stands.
  const bool atSwitchLevel = record->context == 1 && p->conditionFlag == 0 &&
                             p->parentNode != nullptr && p->parentNode->kind == BlockKind::Switch;
  if (!atSwitchLevel) {
    const BlockNode* last = p->levelLast;
    if (record->context != 1 || p->conditionFlag != 0 || last == nullptr ||
        (last->savedParentNode != nullptr &&
         !IsKind(last->savedParentNode, BlockKind::Case, BlockKind::Default))) {
      return ReportUnexpected(record, "Unexpected 'default'");
    }
    if (last->savedParentNode != nullptr &&
        IsKind(last->savedParentNode, BlockKind::Case, BlockKind::Default)) {
      CloseBlockLevel(p);
    }
  }
  // A switch has one default: a second one is refused where it stands.
  if (p->parentNode != nullptr && p->parentNode->kind == BlockKind::Switch) {
    for (const BlockNode* n = p->levelFirst; n != nullptr; n = n->next) {
      if (n->kind == BlockKind::Default) return ReportUnexpected(record, "Unexpected 'default'");
    }
  }
  PushContext(record, p->ctxDefaultLabel, 0);
  return ScanDone;
}

int64_t OnTry(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  // The brace-less body of a for or foreach: the try and its catch go into
  // the loop-body node together, or the catch would be left out of the loop.
  OpenPendingLoopBody(p);
  if (record->context != 1) return ReportUnexpected(record, "Unexpected 'try'");
  StartStatement(p, BlockKind::Try);
  return ScanDone;
}

int64_t OnCatch(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  if (record->context == p->ctxSkipLine || record->context == p->ctxBlockComment) {
    return ScanPass;
  }
  if (record->context != 1 || p->levelLast == nullptr) {
    return ReportUnexpected(record, "Unexpected 'catch'");
  }
  BlockNode* target = p->levelLast;
  if (p->catchMayFollow == 0) target = FindContinuedNode(target, BlockKind::Try, BlockKind::Try);
  if (target == nullptr || target->kind != BlockKind::Try) {
    return ReportUnexpected(record, "catch without matching try");
  }
  ReturnToLevelOf(p, target);
  StartStatement(p, BlockKind::Catch);
  return ScanDone;
}

int64_t OnGoto(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  if (record->context != 1) return ReportUnexpected(record, "Unexpected 'goto'");
  PopContext(record, 1);
  PushContext(record, p->ctxGotoLabel, 0);
  p->conditionFlag = BlockKind::Goto;
  return ScanDone;
}

}  // namespace zav
