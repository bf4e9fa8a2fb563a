// Plain words, numbers, quoted strings and the punctuation ";", ".", "="
// of the query language: each token becomes a node of the statement being
// read, placed by the scanner's context, and moves the context on. ";"
// runs the statement's end handler and clears the parse state.
#include <cstring>

#include "exec/values.h"
#include "store/query/query_parser.h"

namespace zav {

thread_local uint64_t statementCounter = 0;

namespace {

const char* CopyText(TQueryParser* p, const char* text, uint64_t length) {
  auto* copy = static_cast<char*>(p->AllocParseMem(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

QueryNode* NameNode(TQueryParser* p, const char* word, uint64_t length) {
  const char* copy = CopyText(p, word, length);
  if (copy == nullptr) return nullptr;
  return NewQueryNode(p, QnName, reinterpret_cast<uint64_t>(copy));
}

ClauseRecord* OpenClauseOf(TQueryParser* p) { return p->current != nullptr ? p->current->clause : nullptr; }

// A unary minus the expression parser placed as an operand's argument,
// waiting for its number.
bool IsUnaryMinus(const QueryNode* n) {
  if (n == nullptr || n->kind != QnOperator || n->value == 0) return false;
  const auto* e = reinterpret_cast<const ExprNode*>(n->value);
  return e->code == ExprOp::UnMinus && e->unary == 1;
}

// The word is w (lower case) in any letter case.
bool SameWord(const char* word, uint64_t length, const char* w) {
  const uint64_t n = std::strlen(w);
  if (n != length) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if ((word[i] | 0x20) != w[i]) return false;
  }
  return true;
}

// DESC or ASC: words of other query languages that ORDER BY does not take.
bool OrderDirectionWord(const char* word, uint64_t length) {
  return SameWord(word, length, "desc") || SameWord(word, length, "asc");
}

// GROUP, HAVING, LIMIT or OFFSET: clauses of other query languages that
// this one has not.
bool AbsentClauseWord(const char* word, uint64_t length) {
  return SameWord(word, length, "group") || SameWord(word, length, "having") || SameWord(word, length, "limit") ||
         SameWord(word, length, "offset");
}

// The refusal of a word where none may stand: told apart, for the line
// after it, when it is one of those.
int64_t RefuseWord(TQueryParser* p, const char* word, uint64_t length) {
  return p->Fail(AbsentClauseWord(word, length) ? kMsgAbsentClauseWord : "Unexpected word");
}

QueryNode* LastNode(TQueryParser* p) {
  ClauseRecord* c = OpenClauseOf(p);
  return c != nullptr ? c->last : nullptr;
}

}  // namespace

std::string& RefusedWord() {
  thread_local std::string word;
  return word;
}

namespace {

// A word was refused where no statement had begun, since the last one
// began.
thread_local bool t_RefusedBeforeStatement = false;

}  // namespace

void NoteStatementBegun() { t_RefusedBeforeStatement = false; }

int64_t OnQueryWord(TSyntax* s, IrpNode*, const char* word, uint64_t length) {
  TQueryParser* p = QueryParserOf(s);
  p->nextIsNewNode = 0;
  if (p->current == nullptr) {
    // At the start context no statement word has been read (after CREATE,
    // SHOW, GET, CLEAR, DROP or START one has, waiting for its second).
    if (t_RefusedBeforeStatement || s->context != 1 || AbsentClauseWord(word, length))
      return RefuseWord(p, word, length);
    t_RefusedBeforeStatement = true;
    RefusedWord().assign(word, length);
    return p->Fail(kMsgWordBeforeStatement);
  }
  if (s->context == p->ctxClass) PopContext(s, 1);
  const uint64_t ctx = s->context;
  if (ctx == p->ctxStatement || ctx == p->ctxOperand || ctx == p->ctxSublists || ctx == p->ctxToArray ||
      ctx == p->ctxSubCol) {
    ClauseRecord* c = OpenClauseOf(p);
    if (c == nullptr) return RefuseWord(p, word, length);
    QueryNode* n = NameNode(p, word, length);
    if (n == nullptr) return 3;
    AddToClause(c, n);
    if (ctx == p->ctxOperand || ctx == p->ctxSubCol) PopContext(s, 1);
    PushContext(s, p->ctxAfterOperand(), 0);
    return 2;
  }
  if (ctx == p->ctxSelectorValue || ctx == p->ctxBaseOperand()) {
    QueryNode* last = LastNode(p);
    if (last == nullptr) return RefuseWord(p, word, length);
    QueryNode* n = NameNode(p, word, length);
    if (n == nullptr) return 3;
    AddPart(last, n);
    PopContext(s, 1);
    PushContext(s, p->ctxAfterOperand(), 0);
    return 2;
  }
  if (ctx == p->ctxAlias) {
    PopContext(s, 1);
    const char* name = CopyText(p, word, length);
    if (name == nullptr) return 3;
    QueryVariable* variable = p->FindOrAddVariable(name);
    if (variable == nullptr) return 3;
    QueryNode* n = NewQueryNode(p, QnAlias, reinterpret_cast<uint64_t>(variable));
    if (n == nullptr) return 3;
    const uint64_t below = s->context;
    ClauseRecord* c = OpenClauseOf(p);
    if (c == nullptr) return 3;
    if (below == p->ctxAfterOperator()) {
      if (c->last == nullptr) return p->Fail("Unexpected '@'");
      AddArgument(c->last, n);
      PopContext(s, 1);
      // The name before the operator is done with, as a plain operand is
      // when its operator comes.
      if (s->context == p->ctxAfterAlias) PopContext(s, 1);
    } else if (below == p->ctxStatement || below == p->ctxOperand) {
      AddToClause(c, n);
    } else if (below == p->ctxOutput) {
      // After a binding word the clause holds one place.
      c->first = c->last = n;
      PopContext(s, 1);
    } else {
      if (c->last == nullptr) return p->Fail("Unexpected '@'");
      AddPart(c->last, n);
    }
    if (s->context == p->ctxSelectorValue) PopContext(s, 1);
    PushContext(s, p->ctxAfterAlias, 0);
    return 2;
  }
  if (ctx == p->ctxAfterOperand() && OpenClauseOf(p) == &p->current->orderList && OrderDirectionWord(word, length))
    return p->Fail(kMsgOrderDirectionWord);
  // A name right after an operator whose left side is a field: most
  // often a script variable whose '&' was left out, which the report's
  // next line says.
  const QueryNode* left = ctx == p->ctxAfterOperator() ? LastNode(p) : nullptr;
  if (left != nullptr && (left->kind == QnName || left->kind == QnSelector) && !AbsentClauseWord(word, length)) {
    RefusedWord().assign(word, length);
    return p->Fail(kMsgWordAfterOperator);
  }
  return RefuseWord(p, word, length);
}

int64_t OnQueryNumber(TSyntax* s, IrpNode*, int64_t kind, uint64_t value) {
  TQueryParser* p = QueryParserOf(s);
  uint64_t ctx = s->context;
  StatementRecord* r = p->current;
  if (ctx == p->ctxDepthValue) {
    if (r != nullptr) r->depth = value;
    PopContext(s, 1);
    return 2;
  }
  ClauseRecord* c = OpenClauseOf(p);
  const bool closeBin = r != nullptr && r->kind == StmtCloseBin;
  bool hostValue = false;
  bool literal = ctx == p->ctxOperand || ctx == p->ctxIndex ||
                 (ctx == p->ctxAfterOperator() && c != nullptr) || closeBin;
  if (!literal) {
    if (ctx == p->ctxSelectorValue) {
      QueryNode* last = LastNode(p);
      if (last == nullptr) return p->Fail("Unexpected chifr");
      QueryNode* n = NewQueryNode(p, QnInteger, value);
      if (n == nullptr) return 3;
      if (last->value == SelExp && last->kind == QnSelector)
        AddArgument(last, n);
      else
        AddPart(last, n);
      if (p->keptCapture != nullptr) NoteLiteralNode(p, s->wordStart, n);
      PopContext(s, 1);
      PushContext(s, p->ctxAfterOperand(), 0);
      return 2;
    }
    if (ctx != p->ctxNumber) return p->Fail("Unexpected chifr");
    PopContext(s, 1);
    ctx = s->context;
    if (ctx == p->ctxStatement) {
      literal = true;
    } else if (ctx == p->ctxAfterOperator() && c != nullptr) {
      // "&k" in a condition or a SET list: the host variable k as a value.
      literal = true;
      hostValue = true;
    } else if (ctx == p->ctxToArray) {
      if (c == nullptr || c->first == nullptr) return p->Fail("Unexpected chifr");
      QueryNode* n = NewQueryNode(p, QnArrayTarget, value);
      if (n == nullptr) return 3;
      c->first->subNext = n;
      if (c->first->subLast == nullptr) c->first->subLast = n;
      PopContext(s, 1);
      PushContext(s, p->ctxAfterOperand(), 0);
      return 2;
    } else if (ctx == p->ctxOutput) {
      if (c == nullptr) return p->Fail("Unexpected chifr");
      QueryNode* n = NewQueryNode(p, QnVariable, value);
      if (n == nullptr) return 3;
      c->first = c->last = n;
      PopContext(s, 1);
      PushContext(s, p->ctxAfterOperand(), 0);
      return 2;
    } else {
      PushContext(s, p->ctxAfterOperand(), 0);
      return 2;
    }
  }
  // A literal.
  if (c == nullptr) return p->Fail("Unexpected chifr");
  if (!hostValue && ctx == p->ctxAfterOperator() && c->last != nullptr) {
    QueryNode* sign = c->last->argLast;
    if (IsUnaryMinus(sign)) {
      // A number after a unary minus is one negative literal: the minus
      // becomes it. (Not noted for a reading kept by its shape: the text's
      // digits alone are not its value.)
      auto* cell = reinterpret_cast<QueryOperatorCell*>(sign);
      cell->expr.kind = cell->expr.parsedKind = KindValue;
      cell->expr.code = 0;
      cell->expr.unary = 0;
      sign->kind = kind == 1 ? QnInteger : QnFraction;
      sign->value = kind == 1 ? 0 - value : value ^ (uint64_t{1} << 63);
      // The minus's operator context, then the one it followed, as a
      // number there would leave them.
      PopContext(s, 1);
      if (s->context == p->ctxAfterOperator()) PopContext(s, 1);
      if (s->context == p->ctxAfterAlias) PopContext(s, 1);
      PushContext(s, p->ctxAfterOperand(), 0);
      return 2;
    }
  }
  QueryNode* n = NewQueryNode(p, hostValue ? QnVariable : (kind == 1 ? QnInteger : QnFraction), value);
  if (n == nullptr) return 3;
  if (!hostValue && p->keptCapture != nullptr) NoteLiteralNode(p, s->wordStart, n);
  if (ctx == p->ctxIndex) {
    QueryNode* last = c->last;
    if (last == nullptr) return p->Fail("Unexpected chifr");
    QueryNode* target = last->argLast != nullptr ? last->argLast : last;
    if (target->subLast != nullptr)
      AddArgument(target->subLast, n);
    else
      target->subLast = n;
  } else if (ctx == p->ctxAfterOperator()) {
    if (c->last == nullptr) return p->Fail("Unexpected chifr");
    AddArgument(c->last, n);
  } else {
    AddToClause(c, n);
  }
  if (ctx == p->ctxStatement) {
    PushContext(s, p->ctxAfterOperand(), 0);
    return 2;
  }
  const bool index = ctx == p->ctxIndex;
  if (index) PopContext(s, 1);
  if (!closeBin) PopContext(s, 1);
  if (s->context == p->ctxAfterAlias) PopContext(s, 1);
  PushContext(s, p->ctxAfterOperand(), 0);
  if (index) PushContext(s, p->ctxIndexEnd, 0);
  return 2;
}

namespace {

int64_t OnQueryString(TSyntax* s, uint8_t quote) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context != p->ctxString) {
    if (s->context == p->ctxAfterOperator()) PopContext(s, 1);
    PushContext(s, p->ctxString, 0);
    (void)BeginMark(s);
    p->quoteKind = quote;
    return 2;
  }
  if (quote != p->quoteKind) return 1;
  ClauseRecord* c = OpenClauseOf(p);
  uint64_t span = 0;
  char* marked = EndMark(s, &span);
  // Whatever becomes of the string, the scan leaves it here.
  PopContext(s, 1);
  if (s->context == p->ctxOperand) PopContext(s, 1);
  PushContext(s, p->ctxAfterOperand(), 0);
  if (c == nullptr) return 3;
  QueryNode* n = NewQueryNode(p, QnString, 0);
  if (n == nullptr) return 3;
  if (p->nextIsNewNode == 1) {
    p->nextIsNewNode = 0;
    AddToClause(c, n);
  } else {
    if (c->last == nullptr) return p->Fail("Error in access string");
    AddArgument(c->last, n);
  }
  const char* chars = span > 0 ? marked + 1 : marked;
  const uint64_t count = span > 0 ? span - 1 : 0;
  n->value = count;
  char* text = p->AllocStringText(count);
  if (text == nullptr) return 3;
  uint64_t out = 0;
  for (uint64_t i = 0; i < count; ++i) {
    char ch = chars[i];
    if (ch == '\\' && i + 1 < count) {
      ch = chars[++i];
      if (ch == 'n') ch = '\n';
      else if (ch == 'r') ch = '\r';
    }
    text[out++] = ch;
  }
  SetStringTextLength(text, out);
  n->text = text;
  if (p->keptCapture != nullptr) NoteLiteralNode(p, s->offset, n);
  return 2;
}

}  // namespace

int64_t OnQueryDoubleQuote(TSyntax* s, IrpNode*) { return OnQueryString(s, 0); }
int64_t OnQuerySingleQuote(TSyntax* s, IrpNode*) { return OnQueryString(s, 1); }

int64_t OnQueryPoint(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context != p->ctxAfterOperand() && s->context != p->ctxAfterAlias) return p->Fail("Unexpected point");
  PopContext(s, 1);
  PushContext(s, s->context == p->ctxToArray ? p->ctxNumber : p->ctxBaseOperand(), 0);
  return 2;
}

int64_t OnQueryEquals(TSyntax* s, IrpNode* node) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context == p->ctxDepth) {
    PopContext(s, 1);
    PushContext(s, p->ctxDepthValue, 1);
    return 2;
  }
  s->integerNumbers = 0;
  s->noLeadingPoint = 0;
  return TExprParser::OnOperator(s, node, ExprOp::Eq);
}

int64_t OnQuerySemicolon(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context == p->ctxAfterOperand()) PopContext(s, 1);
  if (s->context == p->ctxSublists) PopContext(s, 1);
  if (s->context == p->ctxAfterAlias) PopContext(s, 1);
  StatementRecord* r = p->current;
  // A statement whose bracket group is still open has not ended.
  if (s->context != p->ctxStatement || r == nullptr || r->kind == StmtGroup) {
    return p->Fail("Unexpected semicolon");
  }
  if (p->keptCapture != nullptr) CaptureStatement(p, r);
  FinishStatement(p, r);
  if (p->keptCapture != nullptr) NoteStatementEnded(p);
  return 2;
}

void FinishStatement(TQueryParser* p, StatementRecord* r) {
  statementCounter = 0;
  if (r->onEnd != nullptr) (void)r->onEnd(p);
  if (r->pgOut.first != nullptr && r->pgOut.first->kind == QnVariable) {
    auto* v = static_cast<Variant*>(p->VariableCell(r->pgOut.first->value));
    if (v != nullptr) {
      (void)ClearVariant(v);
      v->type = 6;
      v->value = statementCounter;
      v->value2 = 0;
    }
  }
  p->txnMode = 0;
  p->current = nullptr;
  (void)p->ClearValueList();
  (void)ClearContexts(p->scanner);
}

}  // namespace zav
