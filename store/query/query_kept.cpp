// Blocks read once and run again: the reading of a one-statement block is
// copied out of the run's memory after its first scan, keyed by the block's
// text, and copied back into a later run's memory, where the statement's
// end handler runs on it as ";" would have run it.
//
// A reading may also be keyed by the text's shape: the text with its plain
// literals taken out. The scan of a text depends on its literals only
// through the values the number and string handlers put into the nodes
// they make (no handler's steps depend on a literal's value, and a plain
// literal's bytes are all of one class for the scanner), so a text of the
// same shape reads as the kept text did with its own values in those
// nodes. A reading is kept by its shape only when each literal became a
// node of its own, made at the literal's place, holding the value read.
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

// A reading copied in takes one block of the run's memory up to this
// size (larger ones a block for each part, as a block past the run
// memory's page room costs pages of its own).
constexpr uint64_t kOneBlock = 3072;
static_assert(sizeof(StatementRecord) % 8 == 0 && sizeof(QueryOperatorCell) % 8 == 0 && sizeof(ExprNode) % 8 == 0);

// A text of more literals than this is kept by its bytes alone.
constexpr uint64_t kShapeSlots = 16;
// Literal nodes noted during a capture, at most.
constexpr uint64_t kNotedLiterals = 2 * kShapeSlots;
// A number of more digits than this, or a string longer than this, stays
// part of its text's shape.
constexpr uint64_t kSlotDigits = 18;
constexpr uint64_t kSlotChars = 256;

// A literal of a text: the digits of a number, or the characters between
// the quotes of a string.
struct LiteralSlot {
  uint32_t start;
  uint32_t length;
  uint64_t isString;
};

// A text's shape: its literals, and a hash of the bytes around them and of
// the literals' kinds.
struct TextShape {
  uint64_t hash;
  uint64_t count;
  LiteralSlot slots[kShapeSlots];
};

// Byte classes of a text read for its shape.
enum : uint8_t {
  kDigitByte = 1,
  kWordByte = 2,         // a letter, a digit or "_"
  kPlainStringByte = 4,  // a string literal may hold it: a scan meets nothing in it
  kBeforeNumber = 8,     // may stand before a number literal: it ends the token before it
  kAfterNumber = 16,     // may stand after one: it ends the number and starts none
  kShapeByte = 32,       // a quote, a backslash or a digit: the reader stops at it
};

struct ShapeBytes {
  uint8_t of[256];
  constexpr ShapeBytes() : of{} {
    for (int c = 0x20; c < 0x7f; ++c)
      if (c != '"' && c != '\'' && c != '\\') of[c] |= kPlainStringByte;
    for (int c = '0'; c <= '9'; ++c) of[c] |= kDigitByte | kWordByte | kShapeByte;
    for (int c = 'a'; c <= 'z'; ++c) of[c] |= kWordByte;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] |= kWordByte;
    of[static_cast<int>('_')] |= kWordByte;
    for (char c : {'"', '\'', '\\'}) of[static_cast<uint8_t>(c)] |= kShapeByte;
    for (char c : {' ', '\t', '\r', '\n', '=', '(', ',', '<', '>', '['}) of[static_cast<uint8_t>(c)] |= kBeforeNumber;
    for (char c : {' ', '\t', '\r', '\n', ';', ')', ',', ']', '=', '<', '>'}) of[static_cast<uint8_t>(c)] |= kAfterNumber;
  }
};
constexpr ShapeBytes kShapeBytes;

uint8_t ClassOf(const char* text, uint64_t i) { return kShapeBytes.of[static_cast<uint8_t>(text[i])]; }

// The hash of a run of bytes folded into h, eight at a time.
uint64_t MixBytes(uint64_t h, const char* from, uint64_t count) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  h = (h ^ count) * kMul;
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    std::memcpy(&w, from + i, 8);
    h = ((h ^ w) * kMul) ^ (h >> 29);
  }
  if (i < count) {
    uint64_t w = 0;
    std::memcpy(&w, from + i, count - i);
    h = ((h ^ w) * kMul) ^ (h >> 29);
  }
  return h;
}

// Reads the literals of the text: false when it has none, more than
// kShapeSlots, or a byte that keeps it from being read by its shape (a
// backslash anywhere, or a string with a byte other than plain ones).
// Every other number (signed, with a point or an exponent, with a leading
// zero, too long, after "&" or inside a word) and every empty or overlong
// string stays part of the shape, byte for byte.
bool ReadShape(const char* text, uint64_t length, TextShape* out) {
  out->count = 0;
  uint64_t h = 0xcbf29ce484222325ULL;
  uint64_t from = 0;
  auto slot = [&](uint64_t start, uint64_t count, uint64_t isString) {
    if (out->count == kShapeSlots) return false;
    h = MixBytes(h, text + from, start - from) + isString + 1;
    out->slots[out->count++] = LiteralSlot{static_cast<uint32_t>(start), static_cast<uint32_t>(count), isString};
    from = start + count;
    return true;
  };
  uint64_t i = 0;
  while (i < length) {
    const uint8_t cls = ClassOf(text, i);
    if ((cls & kShapeByte) == 0) {
      // A word is passed over whole: a digit inside it starts no number.
      if ((cls & kWordByte) != 0)
        while (i + 1 < length && (ClassOf(text, i + 1) & kWordByte) != 0) ++i;
      ++i;
      continue;
    }
    const char c = text[i];
    if (c == '\\') return false;
    if (c == '"' || c == '\'') {
      uint64_t j = i + 1;
      while (j < length && text[j] != c) {
        if ((ClassOf(text, j) & kPlainStringByte) == 0) return false;
        ++j;
      }
      if (j == length) return false;
      const uint64_t count = j - i - 1;
      if (count != 0 && count <= kSlotChars && !slot(i + 1, count, 1)) return false;
      i = j + 1;
      continue;
    }
    // A digit that starts a word.
    uint64_t j = i;
    bool digits = true;
    while (j < length && (ClassOf(text, j) & kWordByte) != 0) {
      digits = digits && (ClassOf(text, j) & kDigitByte) != 0;
      ++j;
    }
    const uint64_t count = j - i;
    if (digits && count <= kSlotDigits && (count == 1 || c != '0') &&
        (i == 0 || (ClassOf(text, i - 1) & kBeforeNumber) != 0) &&
        (j == length || (ClassOf(text, j) & kAfterNumber) != 0) && !slot(i, count, 0))
      return false;
    i = j;
  }
  if (out->count == 0) return false;
  out->hash = MixBytes(h, text + from, length - from);
  return true;
}

uint64_t NumberOf(const char* digits, uint64_t count) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < count; ++i) v = v * 10 + static_cast<uint64_t>(digits[i] - '0');
  return v;
}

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
  // Kept by its shape: the text's literals, each with the number + 1 of
  // the node it became (none for a reading kept by the text's bytes).
  uint64_t slotCount;
  LiteralSlot slots[kShapeSlots];
  uint64_t slotNodes[kShapeSlots];
  // While captured: the number + 1 of each noted literal's node.
  uint64_t notedNodes[kNotedLiterals];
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
  // Shapes met without being kept, by their hash, one in each slot the
  // hash picks: a shape is kept from its second text on.
  uint64_t seenShape[kKeptEntries];
  // Shapes whose texts were read but not kept by their shape: they are
  // kept no more by their shape alone.
  uint64_t refusedShape[kKeptEntries];
  // The capture running was started by the text's shape alone (its hash),
  // not by its second run from its place (0).
  uint64_t capturedShape;
  // The literal nodes made while a capture runs, before its ";": each by
  // the offset of its token in the text (notedCount past kNotedLiterals
  // when there were more).
  uint64_t notedCount;
  uint64_t notedOffsets[kNotedLiterals];
  QueryNode* notedNodes[kNotedLiterals];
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

// The bytes of a node's text as they are copied: a name's text with its
// NUL, a string's length word before its text too.
uint64_t NodeTextBytes(const QueryNode* n) {
  if (n->kind == QnName) return n->value != 0 ? std::strlen(reinterpret_cast<const char*>(n->value)) + 1 : 0;
  if (n->kind == QnString) return n->text != nullptr ? kStringLengthBytes + StringNodeLength(n) + 1 : 0;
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
  // The nodes the literals became, among the set.
  const KeptStatements* kept = p->keptStatements;
  const uint64_t noted = kept->notedCount <= kNotedLiterals ? kept->notedCount : 0;
  for (uint64_t i = 0; i < noted; ++i) {
    out->notedNodes[i] = 0;
    for (uint64_t j = 0; j < set.count && out->notedNodes[i] == 0; ++j)
      if (set.nodes[j] == kept->notedNodes[i]) out->notedNodes[i] = j + 1;
  }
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
      const void* from = n->kind == QnName ? reinterpret_cast<const void*>(n->value) : n->text - kStringLengthBytes;
      std::memcpy(out->texts + at, from, bytes);
      if (n->kind == QnName)
        copy->value = at + 1;
      else
        copy->text = reinterpret_cast<const char*>(at + kStringLengthBytes + 1);
      at += bytes;
    } else if (n->kind == QnName) {
      copy->value = 0;
    }
  }
  return true;
}

// The kept statement rebuilt in the run's memory; null without memory.
StatementRecord* CopyIn(TQueryParser* p, const KeptStatement* k, QueryOperatorCell** nodesOut) {
  StatementRecord* r;
  QueryOperatorCell* cells = nullptr;
  ExprNode* exprs = nullptr;
  char* texts = nullptr;
  const uint64_t cellBytes = k->nodeCount * sizeof(QueryOperatorCell);
  const uint64_t exprBytes = k->exprCount * sizeof(ExprNode);
  const uint64_t total = sizeof(StatementRecord) + cellBytes + exprBytes + k->textBytes;
  if (total <= kOneBlock) {
    // One block for all of it, laid out record, cells, expression nodes,
    // texts (each size a whole number of words but the texts'). The
    // record, the cells and the texts are copied whole below; only the
    // expression nodes, of which the chain writes some, are cleared.
    auto* at = static_cast<char*>(p->AllocParseMemUncleared(total));
    if (at == nullptr) return nullptr;
    if (exprBytes != 0) std::memset(at + sizeof(StatementRecord) + cellBytes, 0, exprBytes);
    r = reinterpret_cast<StatementRecord*>(at);
    if (k->nodeCount != 0) cells = reinterpret_cast<QueryOperatorCell*>(at + sizeof(StatementRecord));
    if (k->exprCount != 0) exprs = reinterpret_cast<ExprNode*>(at + sizeof(StatementRecord) + cellBytes);
    if (k->textBytes != 0) texts = at + sizeof(StatementRecord) + cellBytes + exprBytes;
  } else {
    r = static_cast<StatementRecord*>(p->AllocParseMem(sizeof(StatementRecord)));
    if (k->nodeCount != 0) cells = static_cast<QueryOperatorCell*>(p->AllocParseMem(cellBytes));
    if (k->exprCount != 0) exprs = static_cast<ExprNode*>(p->AllocParseMem(exprBytes));
    if (k->textBytes != 0) texts = static_cast<char*>(p->AllocParseMem(k->textBytes));
    if (r == nullptr || (k->nodeCount != 0 && cells == nullptr) || (k->exprCount != 0 && exprs == nullptr) ||
        (k->textBytes != 0 && texts == nullptr))
      return nullptr;
  }
  *nodesOut = cells;
  auto node = [cells](const QueryNode* number) {
    const auto i = reinterpret_cast<uint64_t>(number);
    return i == 0 ? nullptr : &cells[i - 1].node;
  };
  if (k->textBytes != 0) std::memcpy(texts, k->texts, k->textBytes);
  // The kept cells as they are (an operand's expression node as kept, the
  // rest's zero, as CopyOut left them), then their links made real.
  if (k->nodeCount != 0) std::memcpy(cells, k->nodes, cellBytes);
  for (uint64_t i = 0; i < k->nodeCount; ++i) {
    const QueryNode* from = &k->nodes[i].node;
    QueryNode* n = &cells[i].node;
    if (from->kind == QnOperator) n->value = reinterpret_cast<uint64_t>(&cells[i].expr);
    n->subNext = node(from->subNext);
    n->subLast = node(from->subLast);
    n->argNext = node(from->argNext);
    n->argLast = node(from->argLast);
    n->next = node(from->next);
    if (from->kind == QnName && from->value != 0) n->value = reinterpret_cast<uint64_t>(texts + (from->value - 1));
    if (from->kind == QnString && from->text != nullptr)
      n->text = texts + (reinterpret_cast<uint64_t>(from->text) - 1);
  }
  std::memcpy(r, &k->record, sizeof(StatementRecord));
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
    if (k->slotCount == 0 && k->length == length && std::memcmp(k->text, text, length) == 0) return k;
  }
  return nullptr;
}

// Whether the text reads to the kept text's shape: the same bytes around
// its literals, and literals of the same kinds, each plain as ReadShape
// takes it. Its literals' places then go into *shape. (ReadShape would
// find exactly these: the bytes each literal lies between are the kept
// text's, where it found a literal of that kind.)
bool MatchShape(const KeptStatement* k, const char* text, uint64_t length, TextShape* shape) {
  uint64_t fromKept = 0;
  uint64_t from = 0;
  for (uint64_t i = 0; i < k->slotCount; ++i) {
    const LiteralSlot& at = k->slots[i];
    const uint64_t fixed = at.start - fromKept;
    if (length - from < fixed || std::memcmp(k->text + fromKept, text + from, fixed) != 0) return false;
    from += fixed;
    uint64_t end = from;
    if (at.isString != 0) {
      // The bytes before a string's characters end with its quote.
      const char quote = text[from - 1];
      while (end < length && text[end] != quote) {
        if ((ClassOf(text, end) & kPlainStringByte) == 0) return false;
        ++end;
      }
      if (end == from || end - from > kSlotChars) return false;
    } else {
      while (end < length && (ClassOf(text, end) & kWordByte) != 0) {
        if ((ClassOf(text, end) & kDigitByte) == 0) return false;
        ++end;
      }
      if (end == from || end - from > kSlotDigits || (end - from > 1 && text[from] == '0')) return false;
    }
    shape->slots[i] = LiteralSlot{static_cast<uint32_t>(from), static_cast<uint32_t>(end - from), at.isString};
    fromKept = at.start + at.length;
    from = end;
  }
  const uint64_t tail = k->length - fromKept;
  if (length - from != tail || std::memcmp(k->text + fromKept, text + from, tail) != 0) return false;
  shape->count = k->slotCount;
  return true;
}

KeptStatement* FindShape(TQueryParser* p, const char* text, uint64_t length, TextShape* shape) {
  KeptStatements* kept = p->keptStatements;
  for (uint64_t i = 0; i < kept->used; ++i) {
    KeptStatement* k = kept->entries + i;
    if (k->slotCount != 0 && MatchShape(k, text, length, shape)) return k;
  }
  return nullptr;
}

// Room in the run's memory for each string literal of the text; false
// without memory.
bool StringRoom(TQueryParser* p, const TextShape* shape, char** strings) {
  for (uint64_t i = 0; i < shape->count; ++i) {
    strings[i] = nullptr;
    if (shape->slots[i].isString == 0) continue;
    strings[i] = p->AllocStringText(shape->slots[i].length);
    if (strings[i] == nullptr) return false;
  }
  return true;
}

// The literals of the text put into the nodes of its reading, as the
// number and string handlers would have made them.
void PutLiterals(const KeptStatement* k, QueryOperatorCell* cells, const char* text, const TextShape* shape,
                 char** strings) {
  for (uint64_t i = 0; i < shape->count; ++i) {
    const LiteralSlot& at = shape->slots[i];
    QueryNode* n = &cells[k->slotNodes[i] - 1].node;
    if (at.isString == 0) {
      n->value = NumberOf(text + at.start, at.length);
      continue;
    }
    std::memcpy(strings[i], text + at.start, at.length);
    SetStringTextLength(strings[i], at.length);
    n->text = strings[i];
    n->value = at.length;
  }
}

// Whether each literal of the captured text became a node of its own that
// holds it as the handlers read it: then the reading is kept by its shape.
bool TakeShape(const KeptStatements* kept, KeptStatement* k, const char* text, uint64_t length) {
  TextShape shape;
  if (kept->notedCount > kNotedLiterals || !ReadShape(text, length, &shape)) return false;
  for (uint64_t i = 0; i < shape.count; ++i) {
    const LiteralSlot& at = shape.slots[i];
    // A string's node is noted at its closing quote.
    const uint64_t offset = at.isString != 0 ? at.start + at.length : at.start;
    uint64_t number = 0;
    uint64_t found = 0;
    for (uint64_t j = 0; j < kept->notedCount; ++j) {
      if (kept->notedOffsets[j] != offset) continue;
      ++found;
      number = k->notedNodes[j];
    }
    if (found != 1 || number == 0) return false;
    for (uint64_t j = 0; j < i; ++j)
      if (k->slotNodes[j] == number) return false;
    const QueryNode* n = &k->nodes[number - 1].node;
    if (at.isString == 0) {
      if (n->kind != QnInteger || n->value != NumberOf(text + at.start, at.length)) return false;
    } else {
      if (n->kind != QnString || n->value != at.length || n->text == nullptr ||
          std::memcmp(k->texts + (reinterpret_cast<uint64_t>(n->text) - 1), text + at.start, at.length) != 0 ||
          k->texts[reinterpret_cast<uint64_t>(n->text) - 1 + at.length] != 0)
        return false;
    }
    k->slots[i] = at;
    k->slotNodes[i] = number;
  }
  k->slotCount = shape.count;
  return true;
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
  TextShape shape;
  shape.count = 0;
  if (k == nullptr) k = FindShape(p, text, length, &shape);
  if (k == nullptr) {
    if (!ReadShape(text, length, &shape)) shape.count = 0;
    const uint64_t slot = (reinterpret_cast<uint64_t>(text) >> 3) % kKeptEntries;
    bool again = kept->seenText[slot] == text && kept->seenLength[slot] == length;
    if (!again) {
      kept->seenText[slot] = text;
      kept->seenLength[slot] = length;
    }
    kept->capturedShape = 0;
    if (!again && shape.count != 0) {
      const uint64_t shapeSlot = shape.hash % kKeptEntries;
      if (kept->seenShape[shapeSlot] == shape.hash && kept->refusedShape[shapeSlot] != shape.hash) {
        again = true;
        // (A hash of 0 is taken as one of 1: it only names the slot.)
        kept->capturedShape = shape.hash != 0 ? shape.hash : 1;
      }
      kept->seenShape[shapeSlot] = shape.hash;
    }
    if (!again) return false;
    capture->hook = p->errorHook;
    capture->active = true;
    p->keptCapture = capture;
    p->errorHook = &CountingReporter;
    kept->notedCount = 0;
    return false;
  }
  // The strings' room is taken first: once copied in, the reading runs.
  char* strings[kShapeSlots];
  if (k->slotCount != 0 && !StringRoom(p, &shape, strings)) return false;
  QueryOperatorCell* cells = nullptr;
  StatementRecord* r = CopyIn(p, k, &cells);
  if (r == nullptr) return false;
  if (k->slotCount != 0) PutLiterals(k, cells, text, &shape, strings);
  // The end handler may run blocks of its own on this parser, which may
  // take the entry for another text: what is needed of it is read first.
  const uint64_t lineAfter = k->lineAfter;
  p->current = r;
  p->failsInStatement = 0;  // a reading is kept only when its text had no error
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

void NoteLiteralNode(TQueryParser* p, uint64_t offset, QueryNode* n) {
  // Only the captured text's own literals: blocks its end handler runs
  // come after its ";".
  if (p->keptCapture->ends != 0) return;
  KeptStatements* kept = p->keptStatements;
  if (kept->notedCount < kNotedLiterals) {
    kept->notedOffsets[kept->notedCount] = offset;
    kept->notedNodes[kept->notedCount] = n;
  }
  ++kept->notedCount;
}

void NoteStatementEnded(TQueryParser* p) { p->keptCapture->reportsAfterEnd = p->keptCapture->reports; }

void KeepCaptured(TQueryParser* p, KeptCapture* capture, const char* text, uint64_t length) {
  if (!capture->active) return;
  p->errorHook = capture->hook;
  p->keptCapture = nullptr;
  capture->active = false;
  KeptStatement* k = capture->taken;
  capture->taken = nullptr;
  KeptStatements* kept = p->keptStatements;
  bool keep = k != nullptr && capture->ends == 1 && capture->reportsAtEnd == 0 &&
              capture->reports == capture->reportsAfterEnd && p->current == nullptr && p->txnMode == 0 &&
              p->groupDepth == 0 && kept != nullptr;
  if (keep && !TakeShape(kept, k, text, length)) {
    k->slotCount = 0;
    // A capture begun by the text's shape alone keeps nothing if the
    // reading cannot be kept by that shape.
    if (kept->capturedShape != 0) keep = false;
  }
  // Nor does its shape begin one again.
  if (!keep && kept != nullptr && kept->capturedShape != 0)
    kept->refusedShape[kept->capturedShape % kKeptEntries] = kept->capturedShape;
  if (k == nullptr) return;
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
