// Blocks read once and run again: the reading of a one-statement block is
// copied out of the run's memory after its first scan, keyed by the block's
// text, and copied back into a later run's memory, where the statement's
// end handler runs on it as ";" would have run it.
#include <cstddef>
#include <cstring>

#include "memory/heaps.h"
#include "store/query/query_parser.h"

namespace zav {

namespace {

constexpr uint64_t kKeptEntries = 16;
// A statement of more nodes than this is read again at every run.
constexpr uint64_t kKeptNodes = 64;
// Nor one whose expression chain is longer than this.
constexpr uint64_t kKeptChain = 2 * kKeptNodes;

// The clause records of a statement record lie side by side, from errOut
// to arrayName.
constexpr uint64_t kClauseCount = 18;
static_assert(offsetof(StatementRecord, arrayName) - offsetof(StatementRecord, errOut) ==
              (kClauseCount - 1) * sizeof(ClauseRecord));

}  // namespace

// A statement as read: its record and its nodes, with every pointer among
// them held as a number (node k + 1, clause k + 1, text offset + 1; 0 none).
// Every node is kept in the room of an operator cell; an operator's keeps
// its expression node beside it. The expression chain as it stood at ";"
// is kept as a list: k + 1 the expression node of node k, -(k + 1) the
// operand node k of exprs.
struct KeptStatement {
  char* text;  // the block's text, owned
  uint64_t length;
  StatementRecord record;
  QueryOperatorCell* nodes;
  uint64_t nodeCount;
  ExprNode* exprs;
  uint64_t exprCount;
  int64_t* chain;
  uint64_t chainCount;
  char* texts;
  uint64_t textBytes;
  uint64_t txnMode;    // the parser's transaction mode at ";"
  uint64_t lineAtEnd;  // the scanner's line at ";"
  uint64_t lineAfter;  // its line once the whole text was read
};

namespace {

void FreeKept(KeptStatement* k) {
  if (k->text != nullptr) FreeS(k->text);
  if (k->nodes != nullptr) FreeS(k->nodes);
  if (k->exprs != nullptr) FreeS(k->exprs);
  if (k->chain != nullptr) FreeS(k->chain);
  if (k->texts != nullptr) FreeS(k->texts);
  std::memset(k, 0, sizeof *k);
}

}  // namespace

struct KeptStatements {
  KeptStatement entries[kKeptEntries];
  uint64_t used;
  uint64_t next;  // the entry a new reading takes once all are used
  // Texts read without being kept, by their address and length, one in
  // each slot its address picks: a text is kept from its second run on,
  // so that a block run once pays for no copy.
  const char* seenText[kKeptEntries];
  uint64_t seenLength[kKeptEntries];
};

namespace {

int64_t CountingReporter(TExprParser* parser, const char* message) {
  auto* p = static_cast<TQueryParser*>(parser);
  KeptCapture* capture = p->keptCapture;
  ++capture->reports;
  return capture->hook(parser, message);
}

bool KeptKind(uint64_t kind) {
  switch (kind) {
    case StmtSelect:
    case StmtInsert:
    case StmtDelete:
    case StmtUpdate:
    case StmtStartTransaction:
    case StmtCommit:
    case StmtRollback:
      return true;
    default:
      return false;
  }
}

// Node kinds copied as they are: their value is a number, or (a name) a
// text of the run's memory, or (a string) its length beside its text.
bool KeptNodeKind(uint64_t kind) {
  switch (kind) {
    case QnInteger:
    case QnFraction:
    case QnString:
    case QnName:
    case QnVariable:
    case QnSelector:
    case QnArrayTarget:
    case QnOperator:
      return true;
    default:
      return false;
  }
}

ClauseRecord* Clauses(StatementRecord* r) { return &r->errOut; }

struct NodeSet {
  QueryNode* nodes[kKeptNodes];
  uint64_t count = 0;
  bool refused = false;

  // The number + 1 of the node (0 for none), added when new.
  uint64_t Number(QueryNode* n) {
    if (n == nullptr) return 0;
    for (uint64_t i = 0; i < count; ++i)
      if (nodes[i] == n) return i + 1;
    // An operator node is the head of its cell, whose expression node
    // its value names.
    const bool cell = n->kind != QnOperator ||
                      n->value == reinterpret_cast<uint64_t>(&reinterpret_cast<QueryOperatorCell*>(n)->expr);
    if (count == kKeptNodes || !KeptNodeKind(n->kind) || !cell) {
      refused = true;
      return 0;
    }
    nodes[count++] = n;
    return count;
  }
};

uint64_t NodeTextBytes(const QueryNode* n) {
  if (n->kind == QnName) return n->value != 0 ? std::strlen(reinterpret_cast<const char*>(n->value)) + 1 : 0;
  if (n->kind == QnString) return n->text != nullptr ? n->value + 1 : 0;
  return 0;
}

// Copies the statement read so far into *out: false when it is not of a
// kind kept (or memory ran out), out then holding nothing.
bool CopyOut(TQueryParser* p, StatementRecord* r, KeptStatement* out) {
  if (!KeptKind(r->kind) || r->parent != nullptr || p->groupDepth != 0) return false;
  NodeSet set;
  out->record = *r;
  ClauseRecord* clauses = Clauses(&out->record);
  ClauseRecord* own = Clauses(r);
  for (uint64_t c = 0; c < kClauseCount; ++c) {
    clauses[c].first = reinterpret_cast<QueryNode*>(set.Number(own[c].first));
    clauses[c].last = reinterpret_cast<QueryNode*>(set.Number(own[c].last));
  }
  // The nodes met so far lead to the others.
  uint64_t textBytes = 0;
  for (uint64_t i = 0; i < set.count && !set.refused; ++i) {
    QueryNode* n = set.nodes[i];
    (void)set.Number(n->subNext);
    (void)set.Number(n->subLast);
    (void)set.Number(n->argNext);
    (void)set.Number(n->argLast);
    (void)set.Number(n->next);
    if (n->text != nullptr && n->kind != QnString) set.refused = true;
    textBytes += NodeTextBytes(n);
  }
  if (set.refused) return false;
  // The expression chain: each of its nodes an operator's of the set or an
  // operand node of its own, the walk from the first ending at the last.
  int64_t chain[kKeptChain];
  const ExprNode* operands[kKeptChain];
  uint64_t chainCount = 0;
  uint64_t exprCount = 0;
  for (const ExprNode* e = p->firstNode; e != nullptr; e = e->next) {
    if (chainCount == kKeptChain) return false;
    int64_t entry = 0;
    for (uint64_t i = 0; i < set.count && entry == 0; ++i)
      if (set.nodes[i]->kind == QnOperator && e == &reinterpret_cast<QueryOperatorCell*>(set.nodes[i])->expr)
        entry = static_cast<int64_t>(i + 1);
    if (entry == 0) {
      operands[exprCount] = e;
      entry = -static_cast<int64_t>(++exprCount);
    }
    chain[chainCount++] = entry;
    if (e->next == nullptr && e != p->lastNode) return false;
  }
  if ((chainCount == 0) != (p->lastNode == nullptr)) return false;
  uint64_t clause = 0;
  if (r->clause != nullptr) {
    for (uint64_t c = 0; c < kClauseCount && clause == 0; ++c)
      if (r->clause == own + c) clause = c + 1;
    if (clause == 0) return false;
  }
  out->record.clause = reinterpret_cast<ClauseRecord*>(clause);
  out->nodeCount = set.count;
  out->textBytes = textBytes;
  out->exprCount = exprCount;
  out->chainCount = chainCount;
  if (set.count != 0) {
    out->nodes =
        static_cast<QueryOperatorCell*>(AllocSFill(static_cast<int64_t>(set.count * sizeof(QueryOperatorCell)), 0));
    if (out->nodes == nullptr) return false;
  }
  if (textBytes != 0) out->texts = static_cast<char*>(AllocS(static_cast<int64_t>(textBytes)));
  if (exprCount != 0) out->exprs = static_cast<ExprNode*>(AllocS(static_cast<int64_t>(exprCount * sizeof(ExprNode))));
  if (chainCount != 0) out->chain = static_cast<int64_t*>(AllocS(static_cast<int64_t>(chainCount * sizeof(int64_t))));
  if ((textBytes != 0 && out->texts == nullptr) || (exprCount != 0 && out->exprs == nullptr) ||
      (chainCount != 0 && out->chain == nullptr)) {
    FreeKept(out);
    return false;
  }
  for (uint64_t i = 0; i < exprCount; ++i) {
    out->exprs[i] = *operands[i];
    out->exprs[i].prev = out->exprs[i].next = nullptr;
  }
  if (chainCount != 0) std::memcpy(out->chain, chain, chainCount * sizeof(int64_t));
  uint64_t at = 0;
  for (uint64_t i = 0; i < set.count; ++i) {
    const QueryNode* n = set.nodes[i];
    QueryNode* copy = &out->nodes[i].node;
    *copy = *n;
    if (n->kind == QnOperator) {
      out->nodes[i].expr = reinterpret_cast<const QueryOperatorCell*>(n)->expr;
      out->nodes[i].expr.prev = out->nodes[i].expr.next = nullptr;
      copy->value = 0;
    }
    copy->subNext = reinterpret_cast<QueryNode*>(set.Number(n->subNext));
    copy->subLast = reinterpret_cast<QueryNode*>(set.Number(n->subLast));
    copy->argNext = reinterpret_cast<QueryNode*>(set.Number(n->argNext));
    copy->argLast = reinterpret_cast<QueryNode*>(set.Number(n->argLast));
    copy->next = reinterpret_cast<QueryNode*>(set.Number(n->next));
    const uint64_t bytes = NodeTextBytes(n);
    if (bytes != 0) {
      const void* from = n->kind == QnName ? reinterpret_cast<const void*>(n->value) : n->text;
      std::memcpy(out->texts + at, from, bytes);
      if (n->kind == QnName)
        copy->value = at + 1;
      else
        copy->text = reinterpret_cast<const char*>(at + 1);
      at += bytes;
    } else if (n->kind == QnName) {
      copy->value = 0;
    }
  }
  return true;
}

// The kept statement rebuilt in the run's memory; null without memory.
StatementRecord* CopyIn(TQueryParser* p, const KeptStatement* k) {
  auto* r = static_cast<StatementRecord*>(p->AllocParseMem(sizeof(StatementRecord)));
  QueryOperatorCell* cells = nullptr;
  ExprNode* exprs = nullptr;
  char* texts = nullptr;
  if (k->nodeCount != 0)
    cells = static_cast<QueryOperatorCell*>(p->AllocParseMem(k->nodeCount * sizeof(QueryOperatorCell)));
  if (k->exprCount != 0) exprs = static_cast<ExprNode*>(p->AllocParseMem(k->exprCount * sizeof(ExprNode)));
  if (k->textBytes != 0) texts = static_cast<char*>(p->AllocParseMem(k->textBytes));
  if (r == nullptr || (k->nodeCount != 0 && cells == nullptr) || (k->exprCount != 0 && exprs == nullptr) ||
      (k->textBytes != 0 && texts == nullptr))
    return nullptr;
  auto node = [cells](const QueryNode* number) {
    const auto i = reinterpret_cast<uint64_t>(number);
    return i == 0 ? nullptr : &cells[i - 1].node;
  };
  if (k->textBytes != 0) std::memcpy(texts, k->texts, k->textBytes);
  for (uint64_t i = 0; i < k->nodeCount; ++i) {
    const QueryNode* from = &k->nodes[i].node;
    QueryNode* n = &cells[i].node;
    *n = *from;
    if (from->kind == QnOperator) {
      cells[i].expr = k->nodes[i].expr;
      n->value = reinterpret_cast<uint64_t>(&cells[i].expr);
    }
    n->subNext = node(from->subNext);
    n->subLast = node(from->subLast);
    n->argNext = node(from->argNext);
    n->argLast = node(from->argLast);
    n->next = node(from->next);
    if (from->kind == QnName && from->value != 0) n->value = reinterpret_cast<uint64_t>(texts + (from->value - 1));
    if (from->kind == QnString && from->text != nullptr)
      n->text = texts + (reinterpret_cast<uint64_t>(from->text) - 1);
  }
  *r = k->record;
  ClauseRecord* clauses = Clauses(r);
  const ClauseRecord* kept = Clauses(const_cast<StatementRecord*>(&k->record));
  for (uint64_t c = 0; c < kClauseCount; ++c) {
    clauses[c].first = node(kept[c].first);
    clauses[c].last = node(kept[c].last);
  }
  const auto clause = reinterpret_cast<uint64_t>(k->record.clause);
  r->clause = clause == 0 ? nullptr : clauses + (clause - 1);
  // The expression chain as ";" found it.
  ExprNode* last = nullptr;
  p->firstNode = nullptr;
  for (uint64_t c = 0; c < k->chainCount; ++c) {
    const int64_t entry = k->chain[c];
    ExprNode* e;
    if (entry > 0) {
      e = &cells[entry - 1].expr;
    } else {
      e = exprs + (-entry - 1);
      *e = k->exprs[-entry - 1];
    }
    e->prev = last;
    e->next = nullptr;
    if (last != nullptr)
      last->next = e;
    else
      p->firstNode = e;
    last = e;
  }
  p->lastNode = last;
  return r;
}

KeptStatement* FindKept(TQueryParser* p, const char* text, uint64_t length) {
  KeptStatements* kept = p->keptStatements;
  if (kept == nullptr) return nullptr;
  for (uint64_t i = 0; i < kept->used; ++i) {
    KeptStatement* k = kept->entries + i;
    if (k->length == length && std::memcmp(k->text, text, length) == 0) return k;
  }
  return nullptr;
}

}  // namespace

bool RunKeptStatement(TQueryParser* p, const char* text, uint64_t length, KeptCapture* capture) {
  *capture = KeptCapture{};
  TSyntax* s = p->scanner;
  // A block read while a scan runs (a statement run from inside another)
  // is read as it comes; so is one after a block that left a transaction
  // mode or a statement behind.
  if (s == nullptr || s->contextStack != nullptr || p->keptCapture != nullptr || p->txnMode != 0 ||
      p->current != nullptr || p->groupDepth != 0)
    return false;
  KeptStatements* kept = p->keptStatements;
  if (kept == nullptr) {
    kept = static_cast<KeptStatements*>(AllocSFill(sizeof(KeptStatements), 0));
    if (kept == nullptr) return false;
    p->keptStatements = kept;
  }
  const KeptStatement* k = FindKept(p, text, length);
  if (k == nullptr) {
    const uint64_t slot = (reinterpret_cast<uint64_t>(text) >> 3) % kKeptEntries;
    if (kept->seenText[slot] != text || kept->seenLength[slot] != length) {
      kept->seenText[slot] = text;
      kept->seenLength[slot] = length;
      return false;
    }
    capture->hook = p->errorHook;
    capture->active = true;
    p->keptCapture = capture;
    p->errorHook = &CountingReporter;
    return false;
  }
  StatementRecord* r = CopyIn(p, k);
  if (r == nullptr) return false;
  // The end handler may run blocks of its own on this parser, which may
  // take the entry for another text: what is needed of it is read first.
  const uint64_t lineAfter = k->lineAfter;
  p->current = r;
  p->txnMode = k->txnMode;
  s->line = k->lineAtEnd;
  FinishStatement(p, r);
  s->line = lineAfter;
  return true;
}

void CaptureStatement(TQueryParser* p, StatementRecord* r) {
  KeptCapture* capture = p->keptCapture;
  if (capture->ends++ != 0) return;
  capture->reportsAtEnd = capture->reports;
  // Kinds and forms not kept are told apart before anything is copied.
  if (!KeptKind(r->kind) || r->parent != nullptr || p->groupDepth != 0) return;
  auto* k = static_cast<KeptStatement*>(AllocSFill(sizeof(KeptStatement), 0));
  if (k == nullptr) return;
  k->txnMode = p->txnMode;
  k->lineAtEnd = GetScanLine(p->scanner);
  if (!CopyOut(p, r, k)) {
    FreeS(k);
    return;
  }
  capture->taken = k;
}

void NoteStatementEnded(TQueryParser* p) { p->keptCapture->reportsAfterEnd = p->keptCapture->reports; }

void KeepCaptured(TQueryParser* p, KeptCapture* capture, const char* text, uint64_t length) {
  if (!capture->active) return;
  p->errorHook = capture->hook;
  p->keptCapture = nullptr;
  capture->active = false;
  KeptStatement* k = capture->taken;
  capture->taken = nullptr;
  if (k == nullptr) return;
  KeptStatements* kept = p->keptStatements;
  const bool keep = capture->ends == 1 && capture->reportsAtEnd == 0 && capture->reports == capture->reportsAfterEnd &&
                    p->current == nullptr && p->txnMode == 0 && p->groupDepth == 0 && kept != nullptr;
  if (keep && length != 0) k->text = static_cast<char*>(AllocS(static_cast<int64_t>(length)));
  if (keep && (length == 0 || k->text != nullptr)) {
    if (length != 0) std::memcpy(k->text, text, length);
    k->length = length;
    k->lineAfter = GetScanLine(p->scanner);
    KeptStatement* slot;
    if (kept->used < kKeptEntries) {
      slot = kept->entries + kept->used++;
    } else {
      slot = kept->entries + kept->next;
      kept->next = (kept->next + 1) % kKeptEntries;
      FreeKept(slot);
    }
    *slot = *k;
  } else {
    FreeKept(k);
  }
  FreeS(k);
}

void FreeKeptStatements(TQueryParser* p) {
  if (p->keptCapture != nullptr) {
    KeptCapture* capture = p->keptCapture;
    p->errorHook = capture->hook;
    capture->active = false;
    if (capture->taken != nullptr) {
      FreeKept(capture->taken);
      FreeS(capture->taken);
      capture->taken = nullptr;
    }
    p->keptCapture = nullptr;
  }
  KeptStatements* kept = p->keptStatements;
  if (kept == nullptr) return;
  for (uint64_t i = 0; i < kept->used; ++i) FreeKept(kept->entries + i);
  FreeS(kept);
  p->keptStatements = nullptr;
}

uint64_t KeptStatementCount(const TQueryParser* p) {
  return p->keptStatements != nullptr ? p->keptStatements->used : 0;
}

}  // namespace zav
