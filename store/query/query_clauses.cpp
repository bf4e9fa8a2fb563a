// The clause words of the query language: conditions and sources, ordering,
// depth and sub-lists, the bindings of script variables and aliases, the
// selectors and indexes of access strings, and the transaction and write
// modifiers. Each tests where it stands, opens the clause that the next
// tokens fill and moves the context on; a refusal changes nothing.
#include <cstdio>

#include "store/query/query_parser.h"

namespace zav {

namespace {

bool IsKind(const StatementRecord* r, uint64_t kind) { return r != nullptr && r->kind == kind; }

bool AfterOperand(TQueryParser* p) {
  const uint64_t c = p->scanner->context;
  return c == p->ctxAfterOperand() || c == p->ctxAfterAlias;
}

// ---- Conditions and sources ------------------------------------------------

int64_t OnWhere(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (r == nullptr || !AfterOperand(p)) return RefuseWord(p, "WHERE");
  if (r->kind != StmtSelect && r->kind != StmtDelete && r->kind != StmtUpdate && r->kind != StmtSet)
    return RefuseWord(p, "WHERE");
  PopContext(s, 1);
  OpenClause(p, &r->conditions, ClauseConditions);
  PushContext(s, p->ctxOperand, 0);
  return 2;
}

int64_t Join(TSyntax* s, const char* word, bool orJoin) {
  TQueryParser* p = QueryParserOf(s);
  ClauseRecord* c = p->current != nullptr ? p->current->clause : nullptr;
  if (c == nullptr || s->context != p->ctxAfterOperand() || c->mode != ClauseConditions) return RefuseWord(p, word);
  if (orJoin && c->last == nullptr) return RefuseWord(p, word);
  PopContext(s, 1);
  PushContext(s, p->ctxOperand, 0);
  ++c->count;
  if (orJoin) c->last->orNext = 1;
  return 2;
}

int64_t OnAnd(TSyntax* s, IrpNode*) { return Join(s, "AND", false); }
int64_t OnOr(TSyntax* s, IrpNode*) { return Join(s, "OR", true); }

int64_t OnFrom(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (IsKind(r, StmtDelete) && r->clause == nullptr) {
    r->clause = &r->mainList;
    r->mainList.active = 1;
    r->mainList.count = 1;
    return 2;
  }
  if (IsKind(r, StmtSelect) && s->context == p->ctxAfterOperand()) {
    PopContext(s, 1);
    r->clause = &r->sources;
    r->sources.active = 1;
    r->sources.count = 1;
    PushContext(s, p->ctxOperand, 0);
    return 2;
  }
  if (IsKind(r, StmtSelect) && r->sources.active == 0) return p->Fail(kMsgSelectWithoutName);
  return RefuseWord(p, "FROM");
}

int64_t OnClass(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (r == nullptr || r->kind == StmtGroup || r->kind == StmtStartTransaction || r->kind == StmtCommit ||
      r->kind == StmtRollback || r->kind == StmtArray)
    return RefuseWord(p, "CLASS");
  if (s->context != p->ctxStatement && r->kind != StmtLoad) return RefuseWord(p, "CLASS");
  r->clause = &r->mainList;
  r->mainList.active = 1;
  r->mainList.count = 1;
  PushContext(s, p->ctxClass, 0);
  return 2;
}

int64_t OnLastId(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (!IsKind(p->current, StmtSelect)) return RefuseWord(p, "LAST_ID");
  p->current->lastId = 1;
  PushContext(s, p->ctxAfterOperand(), 0);
  return 2;
}

int64_t OnGteq(TSyntax* s, IrpNode* n) { return TExprParser::OnOperator(s, n, ExprOp::MoreEq); }
int64_t OnLeeq(TSyntax* s, IrpNode* n) { return TExprParser::OnOperator(s, n, ExprOp::LessEq); }
int64_t OnGt(TSyntax* s, IrpNode* n) { return TExprParser::OnOperator(s, n, ExprOp::More); }
int64_t OnLe(TSyntax* s, IrpNode* n) { return TExprParser::OnOperator(s, n, ExprOp::Less); }

// ---- Ordering, depth and sub-lists -----------------------------------------

int64_t OnOrder(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  const bool hasOrder = IsKind(r, StmtSelect) || IsKind(r, StmtDelete) || IsKind(r, StmtUpdate);
  if (!hasOrder || s->context != p->ctxAfterOperand()) return RefuseWord(p, "ORDER");
  r->clause = &r->orderList;
  r->orderList.active = 1;
  r->orderList.count = 1;
  PopContext(s, 1);
  PushContext(s, p->ctxOrder, 0);
  return 2;
}

int64_t OnBy(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (p->current == nullptr || s->context != p->ctxOrder) return RefuseWord(p, "BY");
  PopContext(s, 1);
  return 2;
}

int64_t OnDepth(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (!IsKind(p->current, StmtSelect) || !AfterOperand(p)) return RefuseWord(p, "DEPTH");
  PushContext(s, p->ctxDepth, 0);
  return 2;
}

int64_t SubListWord(TSyntax* s, const char* word, QueryEndHandler end, bool sublists) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (!IsKind(r, StmtSelect) || r->onEnd != end || !AfterOperand(p)) return RefuseWord(p, word);
  r->clause = &r->subLists;
  r->subLists.active = 1;
  if (sublists) r->subLists.mode = ClauseValues;
  PopContext(s, 1);
  PushContext(s, sublists ? p->ctxSublists : p->ctxSubCol, 0);
  return 2;
}

int64_t OnSublists(TSyntax* s, IrpNode*) { return SubListWord(s, "SUBLISTS", &EndMSelect, true); }
int64_t OnSubCol(TSyntax* s, IrpNode*) { return SubListWord(s, "SUB_COL", &EndHSelect, false); }

// ---- Bindings --------------------------------------------------------------

enum Binding { BindOidIn, BindSetSd, BindSdOut, BindOidOut, BindCidOut, BindKey, BindPgOut, BindErrOut };

// The clause of the binding in the statement's kind; null when the kind has none.
ClauseRecord* BindingClause(StatementRecord* r, Binding b) {
  const uint64_t k = r->kind;
  switch (b) {
    case BindOidIn: return k == StmtInsert ? &r->oidIn : nullptr;
    case BindSetSd: return k == StmtInsert || k == StmtUpdate ? &r->setSd : nullptr;
    case BindSdOut: return k == StmtSelect ? &r->sdOut : nullptr;
    case BindOidOut: return k == StmtSelect || k == StmtInsert ? &r->oidOut : nullptr;
    case BindCidOut:
      return k == StmtSelect || k == StmtInsert || k == StmtOpenBin || k == StmtCreateSubcollection ||
                     k == StmtGetSubcollection
                 ? &r->cidOut
                 : nullptr;
    case BindKey: return k == StmtCreateSubcollection ? &r->key : nullptr;
    case BindPgOut: return k != StmtGroup ? &r->pgOut : nullptr;
    case BindErrOut: return k != StmtGroup ? &r->errOut : nullptr;
  }
  return nullptr;
}

int64_t BindingWord(TSyntax* s, const char* word, Binding b) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  const uint64_t ctx = s->context;
  if (r == nullptr || (ctx != p->ctxAfterOperand() && ctx != p->ctxStatement && ctx != p->ctxAfterAlias))
    return RefuseWord(p, word);
  ClauseRecord* c = BindingClause(r, b);
  if (c == nullptr) {
    if (b == BindPgOut || b == BindErrOut) return RefuseWord(p, word);
    char message[64];
    (void)std::snprintf(message, sizeof message, "Unsupported '%s'", word);
    return p->Fail(message);
  }
  r->clause = c;
  c->active = 1;
  c->count = 1;
  if (ctx != p->ctxStatement) PopContext(s, 1);
  PushContext(s, p->ctxOutput, 0);
  return 2;
}

int64_t OnOidIn(TSyntax* s, IrpNode*) { return BindingWord(s, "OID_IN", BindOidIn); }
int64_t OnSetSd(TSyntax* s, IrpNode*) { return BindingWord(s, "SET_SD", BindSetSd); }
int64_t OnSdOut(TSyntax* s, IrpNode*) { return BindingWord(s, "SD_OUT", BindSdOut); }
int64_t OnOidOut(TSyntax* s, IrpNode*) { return BindingWord(s, "OID_OUT", BindOidOut); }
int64_t OnCidOut(TSyntax* s, IrpNode*) { return BindingWord(s, "CID_OUT", BindCidOut); }
int64_t OnKey(TSyntax* s, IrpNode*) { return BindingWord(s, "KEY", BindKey); }
int64_t OnPgOut(TSyntax* s, IrpNode*) { return BindingWord(s, "PG_OUT", BindPgOut); }
int64_t OnErrOut(TSyntax* s, IrpNode*) { return BindingWord(s, "ERR_OUT", BindErrOut); }

int64_t OnTo(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (r == nullptr) return RefuseWord(p, "TO");
  const uint64_t k = r->kind;
  if (s->context == p->ctxStatement && (k == StmtShowTemplates || k == StmtShowCollections)) {
    r->clause = r->toList();
  } else if (AfterOperand(p) && (k == StmtSelect || k == StmtArray || k == StmtShowTemplate ||
                                 k == StmtShowRevision || k == StmtIsSuchTemplate || k == StmtOpenBin)) {
    r->clause = r->toList();
    PopContext(s, 1);
  } else {
    return RefuseWord(p, "TO");
  }
  r->clause->active = 1;
  r->clause->count = 1;
  PushContext(s, p->ctxOutput, 0);
  return 2;
}

int64_t OnToArray(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (!IsKind(r, StmtSelect) || !AfterOperand(p)) return RefuseWord(p, "TO_ARRAY");
  r->clause = r->toList();
  PopContext(s, 1);
  PushContext(s, p->ctxToArray, 0);
  return 2;
}

int64_t OnFileOut(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (!IsKind(r, StmtSelect) || s->context != p->ctxAfterOperand()) return RefuseWord(p, "FILE_OUT");
  r->clause = &r->fileOut;
  r->fileOut.active = 1;
  r->fileOut.count = 1;
  PopContext(s, 1);
  PushContext(s, p->ctxOutput, 0);
  return 2;
}

// ---- Aliases, selectors and indexes -------------------------------------------

QueryNode* LastOfClause(TQueryParser* p) {
  ClauseRecord* c = p->current != nullptr ? p->current->clause : nullptr;
  return c != nullptr ? c->last : nullptr;
}

bool LastIsNameOrSelector(TQueryParser* p) {
  QueryNode* last = LastOfClause(p);
  return last != nullptr && (last->kind == QnSelector || last->kind == QnName);
}

int64_t OnQueryAt(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  const uint64_t ctx = s->context;
  if (ctx == p->ctxOutput) {
    PopContext(s, 1);
    PushContext(s, p->ctxAlias, 0);
    return 2;
  }
  if (ctx == p->ctxStatement || ctx == p->ctxOperand || ctx == p->ctxSelectorValue ||
      ctx == p->ctxAfterOperator() || (ctx == p->ctxBaseOperand() && LastIsNameOrSelector(p))) {
    if (ctx == p->ctxOperand || ctx == p->ctxBaseOperand()) PopContext(s, 1);
    PushContext(s, p->ctxAlias, 0);
    return 2;
  }
  return p->Fail("Unexpected '@'");
}

int64_t OnSelectorWord(TSyntax* s, IrpNode* node) {
  TQueryParser* p = QueryParserOf(s);
  p->nextIsNewNode = 0;
  const uint64_t ctx = s->context;
  const bool base = ctx == p->ctxBaseOperand() && LastIsNameOrSelector(p);
  if (!base && ctx != p->ctxStatement && ctx != p->ctxOperand && ctx != p->ctxAfterAlias)
    return p->Fail("Unexpected selector");
  ClauseRecord* c = p->current != nullptr ? p->current->clause : nullptr;
  if (c == nullptr) return 3;
  QueryNode* n = NewQueryNode(p, QnSelector, node->payload);
  if (n == nullptr) return 3;
  if (base)
    AddPart(c->last, n);
  else
    AddToClause(c, n);
  if (ctx == p->ctxOperand || ctx == p->ctxBaseOperand() || ctx == p->ctxAfterAlias) PopContext(s, 1);
  PushContext(s, p->ctxSelector, 0);
  s->integerNumbers = 1;
  s->noLeadingPoint = 1;
  return 2;
}

int64_t OnQueryColon(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context != p->ctxSelector) return p->Fail("Unexpected colon");
  PopContext(s, 1);
  PushContext(s, p->ctxSelectorValue, 0);
  return 2;
}

int64_t OnQueryIndexOpen(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  const uint64_t ctx = s->context;
  QueryNode* last = LastOfClause(p);
  const bool afterOperatorAlias =
      ctx == p->ctxAfterOperator() && last != nullptr && last->argLast != nullptr && last->argLast->kind == QnAlias;
  const bool baseAlias = ctx == p->ctxBaseOperand() && last != nullptr && last->kind == QnAlias;
  if (ctx != p->ctxStatement && ctx != p->ctxOperand && ctx != p->ctxAfterOperand() && ctx != p->ctxSelectorValue &&
      ctx != p->ctxAfterAlias && !afterOperatorAlias && !baseAlias)
    return p->Fail("Unexpected '['");
  PushContext(s, p->ctxIndex, 0);
  return 2;
}

int64_t OnQueryIndexClose(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context != p->ctxIndexEnd) return p->Fail("Unexpected ']'");
  PopContext(s, 1);
  return 2;
}

// ---- Transaction and write modifiers -------------------------------------------

int64_t OnWaitForEnd(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (p->txnMode != 0) return p->Fail("Uncompatible transaction operators");
  p->txnMode = 1;
  return 2;
}

int64_t OnNoTrans(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (p->txnMode != 0) return p->Fail("Uncompatible transaction operators");
  if (!IsKind(p->current, StmtUpdate)) return p->Fail("NO_TRANS is compatible to UPDATE request only");
  p->txnMode = 2;
  return 2;
}

int64_t OnUpsert(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (!IsKind(p->current, StmtInsert)) return p->Fail("UPSERT is compatible to INSERT request only");
  p->current->upsert = 1;
  return 2;
}

int64_t OnSaveList(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (!IsKind(p->current, StmtInsert)) return p->Fail("SAVE_LIST is compatible to INSERT request only");
  p->current->saveList = 1;
  return 2;
}

struct WordHandler {
  const char* word;
  ScanHandler handler;
};

const WordHandler kClauseWords[] = {
    {"@", &OnQueryAt},        {"[", &OnQueryIndexOpen}, {"]", &OnQueryIndexClose},
    {":", &OnQueryColon},     {"CLASS", &OnClass},      {"FROM", &OnFrom},
    {"WHERE", &OnWhere},      {"TO", &OnTo},            {"TO_ARRAY", &OnToArray},
    {"CID_OUT", &OnCidOut},   {"OID_OUT", &OnOidOut},   {"PG_OUT", &OnPgOut},
    {"ERR_OUT", &OnErrOut},   {"SD_OUT", &OnSdOut},     {"SET_SD", &OnSetSd},
    {"OID_IN", &OnOidIn},     {"FILE_OUT", &OnFileOut}, {"SUB_COL", &OnSubCol},
    {"ORDER", &OnOrder},      {"BY", &OnBy},            {"DEPTH", &OnDepth},
    {"SUBLISTS", &OnSublists}, {"WAIT_FOR_END", &OnWaitForEnd}, {"NO_TRANS", &OnNoTrans},
    {"SAVE_LIST", &OnSaveList}, {"UPSERT", &OnUpsert},  {"AND", &OnAnd},
    {"OR", &OnOr},            {"KEY", &OnKey},          {"LAST_ID", &OnLastId},
    {"le", &OnLe},            {"gt", &OnGt},            {"leeq", &OnLeeq},
    {"gteq", &OnGteq},
};

struct Selector {
  const char* word;
  uint64_t code;
};

const Selector kSelectors[] = {{"obj", SelObj}, {"cid", SelCid}, {"oid", SelOid}, {"mm", SelMm},
                               {"file", SelFile}, {"fld", SelFld}, {"exp", SelExp}, {"pa", SelPa}};

}  // namespace

void RegisterClauseWords(TQueryParser* p) {
  for (const WordHandler& w : kClauseWords) (void)AddIrp(p->scanner, w.word, w.handler, p->ownerNumber);
  for (const Selector& sel : kSelectors) {
    IrpNode* n = AddIrp(p->scanner, sel.word, &OnSelectorWord, p->ownerNumber);
    if (n != nullptr) n->payload = sel.code;
  }
}

}  // namespace zav
