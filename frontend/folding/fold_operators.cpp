// Constant folding of operators and calls: the parser's slots
// BinaryOp, UnaryOp and CallNode, the load of a named
// operand's constant, and the value cells a parser that evaluates on its
// own gives its variables.
//
// The folds convert the operands to one kind and hand them to the handler
// of the folding table; the handlers compute. Nothing is reported here: a
// fold that cannot be made answers 0 and the caller decides.
#include "frontend/folding/fold_operators.h"

#include <cmath>
#include <cstring>

#include "frontend/front_context.h"
#include "frontend/pardex.h"
#include "memory/memory.h"

namespace zav {

int64_t (*CompileNativeOperatorHook)(TPardex*, int64_t, ExprOperand*, ExprOperand*) = nullptr;

// ---- Value cells ------------------------------------------------------------------

// A cell of the table (CellTable, frontend/front_context.h).
struct CellEntry {
  const TPardex* owner;
  const VarRecord* var;
  ValueCell cell;
};

namespace {


bool IsCellOf(const TPardex* p, const void* word) {
  for (uint64_t i = 0; i < p->frontContext->Cells.count; ++i) {
    if (p->frontContext->Cells.entries[i]->owner == p &&
        &p->frontContext->Cells.entries[i]->cell == word)
      return true;
  }
  return false;
}

ValueCell* NewCell(const TPardex* p, const VarRecord* var) {
  if (p->frontContext->Cells.count == p->frontContext->Cells.room) {
    const uint64_t room = p->frontContext->Cells.room == 0 ? 32 : p->frontContext->Cells.room * 2;
    auto* grown = static_cast<CellEntry**>(AllocSFill(static_cast<int64_t>(room * 8), 0));
    if (grown == nullptr) return nullptr;
    for (uint64_t i = 0; i < p->frontContext->Cells.count; ++i)
      grown[i] = p->frontContext->Cells.entries[i];
    if (p->frontContext->Cells.entries != nullptr) FreeBlock(p->frontContext->Cells.entries);
    p->frontContext->Cells.entries = grown;
    p->frontContext->Cells.room = room;
  }
  auto* entry = static_cast<CellEntry*>(AllocSFill(sizeof(CellEntry), 0));
  if (entry == nullptr) return nullptr;
  entry->owner = p;
  entry->var = var;
  entry->cell.type = var->type;
  p->frontContext->Cells.entries[p->frontContext->Cells.count++] = entry;
  return &entry->cell;
}

// ---- Numbers ------------------------------------------------------------------------

double AsDouble(uint64_t w) {
  double d;
  std::memcpy(&d, &w, sizeof d);
  return d;
}
uint64_t Bits(double d) {
  uint64_t w;
  std::memcpy(&w, &d, sizeof w);
  return w;
}
// Truncation toward zero that is defined for every double: NaN gives 0 and
// values beyond the 64-bit range the range's ends.
int64_t Trunc(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}
uint64_t TruncWord(double d) { return static_cast<uint64_t>(Trunc(d)); }
double IntToDouble(uint64_t w) { return static_cast<double>(static_cast<int64_t>(w)); }

bool IsDoubleTriple(int64_t k) { return k == 2 || k == 3; }
bool IsIntScalar(int64_t k) { return k == TypeCode::Int64 || k == TypeCode::Int; }

void Replicate(ExprOperand* item, uint64_t w) {
  item->valueWords[0] = w;
  item->valueWords[1] = w;
  item->valueWords[2] = w;
}

// The sum of a triple's components, each taken as a double.
double TripleSum(const ExprOperand* item) {
  double sum = 0;
  for (uint64_t w : item->valueWords) {
    sum += item->valueKind == TypeCode::Int64x3 ? IntToDouble(w) : AsDouble(w);
  }
  return sum;
}

// The item's value made a double triple (from an integer triple or a
// scalar); kind 3.
void ToDoubleTriple(ExprOperand* item) {
  const int64_t k = item->valueKind;
  if (k == TypeCode::Int64x3) {
    for (uint64_t& w : item->valueWords) w = Bits(IntToDouble(w));
  } else if (IsIntScalar(k)) {
    Replicate(item, Bits(IntToDouble(item->valueWords[0])));
  } else if (k == TypeCode::Float) {
    Replicate(item, item->valueWords[0]);
  } else if (!IsDoubleTriple(k)) {
    return;
  }
  item->valueKind = TypeCode::Vector;
}

// The item's scalar made an integer triple; kind 1.
void ToIntTriple(ExprOperand* item) {
  const int64_t k = item->valueKind;
  if (IsIntScalar(k)) {
    Replicate(item, item->valueWords[0]);
  } else if (k == TypeCode::Float) {
    Replicate(item, TruncWord(AsDouble(item->valueWords[0])));
  } else {
    return;
  }
  item->valueKind = TypeCode::Int64x3;
}

// Converts the right operand to the left operand's kind (the assignment
// family); the right takes the left's kind, 3 for a double triple.
void ConvertToKind(ExprOperand* right, int64_t to) {
  const int64_t from = right->valueKind;
  uint64_t* w = right->valueWords;
  switch (to) {
    case TypeCode::Int64x3:
      if (IsDoubleTriple(from)) {
        for (int i = 0; i < 3; ++i) w[i] = TruncWord(AsDouble(w[i]));
      } else if (from == TypeCode::Float) {
        Replicate(right, TruncWord(AsDouble(w[0])));
      } else if (IsIntScalar(from)) {
        Replicate(right, w[0]);
      }
      right->valueKind = TypeCode::Int64x3;
      return;
    case TypeCode::Color:
    case TypeCode::Vector:
      if (from == TypeCode::Int64x3) {
        for (int i = 0; i < 3; ++i) w[i] = Bits(IntToDouble(w[i]));
      } else if (from == TypeCode::Float) {
        Replicate(right, w[0]);
      } else if (IsIntScalar(from)) {
        Replicate(right, Bits(IntToDouble(w[0])));
      }
      right->valueKind = TypeCode::Vector;
      return;
    case TypeCode::Float:
      if (from == TypeCode::Int64x3 || IsDoubleTriple(from)) {
        w[0] = Bits(TripleSum(right) / 3.0);
      } else if (IsIntScalar(from)) {
        w[0] = Bits(IntToDouble(w[0]));
      }
      right->valueKind = TypeCode::Float;
      return;
    case TypeCode::Int64:
    case TypeCode::Int:
      if (from == TypeCode::Int64x3 || IsDoubleTriple(from)) {
        w[0] = TruncWord(static_cast<double>(Trunc(TripleSum(right))) / 3.0);
      } else if (from == TypeCode::Float) {
        w[0] = TruncWord(AsDouble(w[0]));
      }
      right->valueKind = to;
      return;
    default:
      return;  // no numeric kind: nothing to convert to
  }
}

// The integer-only rule: triples of doubles become integer triples and
// floats ints, each truncated toward zero.
void ToIntegerKind(ExprOperand* item) {
  if (IsDoubleTriple(item->valueKind)) {
    for (uint64_t& w : item->valueWords) w = TruncWord(AsDouble(w));
    item->valueKind = TypeCode::Int64x3;
  } else if (item->valueKind == TypeCode::Float) {
    item->valueWords[0] = TruncWord(AsDouble(item->valueWords[0]));
    item->valueKind = TypeCode::Int;
  }
}

// Brings two operands of a plain operator to a common kind: the first rule
// that matches applies.
void Promote(ExprOperand* left, ExprOperand* right) {
  const int64_t l = left->valueKind;
  const int64_t r = right->valueKind;
  if (IsDoubleTriple(l)) {
    if (!IsDoubleTriple(r)) ToDoubleTriple(right);
  } else if (IsDoubleTriple(r)) {
    ToDoubleTriple(left);
  } else if (l == TypeCode::Int64x3) {
    ToIntTriple(right);
  } else if (r == TypeCode::Int64x3) {
    ToIntTriple(left);
  } else if (l == TypeCode::Float) {
    if (IsIntScalar(r)) {
      right->valueWords[0] = Bits(IntToDouble(right->valueWords[0]));
      right->valueKind = TypeCode::Float;
    }
  } else if (r == TypeCode::Float) {
    if (IsIntScalar(l)) {
      left->valueWords[0] = Bits(IntToDouble(left->valueWords[0]));
      left->valueKind = TypeCode::Float;
    }
  } else if (l == TypeCode::Int64) {
    if (r == TypeCode::Int) right->valueKind = TypeCode::Int64;
  } else if (r == TypeCode::Int64) {
    if (l == TypeCode::Int) left->valueKind = TypeCode::Int64;
  }
}

const FoldOpEntry* EntryOf(const FoldOpEntry* table, int64_t code) {
  if (table == nullptr || code < 0 || static_cast<uint64_t>(code) >= kFoldTableEntries) {
    return nullptr;
  }
  return &table[code];
}

int64_t AssignKindOf(int64_t code) {
  const FoldOpEntry* e = EntryOf(g_FrontEnd.foldTable, code);
  return e != nullptr ? e->assignKind : 0;
}

// A text into the item's own fresh chunk: length and capacity as given.
void CopyText(ExprOperand* item, const char* text, uint64_t length, uint64_t capacity) {
  const uint64_t room = (capacity > length ? capacity : length) + 1;
  item->valueWords[0] = 0;
  AllocCh(&item->valueWords[0], static_cast<int64_t>(room));
  if (text != nullptr && length != 0) {
    std::memcpy(reinterpret_cast<char*>(item->valueWords[0]), text, length);
  }
  item->valueWords[1] = length;
  item->valueWords[2] = capacity;
}

// The items of a bracket group, in the working order, up to its closing
// item: at most four are taken (a fourth already refuses a vector).
uint64_t GroupArguments(ExprOperand* call, ExprOperand** args, uint64_t room, bool* closed) {
  uint64_t n = 0;
  *closed = false;
  for (ExprNode* x = call->base.next; x != nullptr; x = x->next) {
    if (x->kind == ItemClose) {
      *closed = true;
      break;
    }
    if (n == room) break;
    args[n++] = AsOperand(x);
  }
  return n;
}

}  // namespace

// ---- Value cells ------------------------------------------------------------------

ValueCell* NamedOperandCell(TPardex* parser, ExprOperand* item) {
  if (item == nullptr || item->base.kind != ItemNamed) return nullptr;
  if (item->workRecord != nullptr && IsCellOf(parser, item->workRecord)) {
    return reinterpret_cast<ValueCell*>(item->workRecord);
  }
  void* word = reinterpret_cast<void*>(item->valueWords[0]);
  if (!IsRecord(word)) return nullptr;
  if (IsCellOf(parser, word)) return static_cast<ValueCell*>(word);
  if (!IsVariableKind(item->operandKind)) return nullptr;  // an unresolved name has no value
  const auto* var = static_cast<const VarRecord*>(word);
  ValueCell* cell = FindValueCell(parser, var);
  if (cell == nullptr) cell = NewCell(parser, var);
  if (cell != nullptr) item->valueWords[0] = reinterpret_cast<uint64_t>(cell);
  return cell;
}

ValueCell* FindValueCell(const TPardex* parser, const VarRecord* var) {
  for (uint64_t i = 0; i < parser->frontContext->Cells.count; ++i) {
    CellEntry* e = parser->frontContext->Cells.entries[i];
    if (e->owner == parser && e->var == var) return &e->cell;
  }
  return nullptr;
}

void ReleaseValueCells(const TPardex* parser) {
  uint64_t kept = 0;
  for (uint64_t i = 0; i < parser->frontContext->Cells.count; ++i) {
    CellEntry* e = parser->frontContext->Cells.entries[i];
    if (e->owner != parser) {
      parser->frontContext->Cells.entries[kept++] = e;
      continue;
    }
    if (e->cell.type == TypeCode::String && e->cell.words[0] != 0) FreeCh(&e->cell.words[0]);
    FreeBlock(e);
  }
  parser->frontContext->Cells.count = kept;
  if (kept == 0 && parser->frontContext->Cells.entries != nullptr) {
    FreeBlock(parser->frontContext->Cells.entries);
    parser->frontContext->Cells = {nullptr, 0, 0};
  }
}

// ---- Folds ----------------------------------------------------------------------------

// A right operand (and a left one of a plain operator) is loaded as a
// value and becomes a constant: its value words then hold the value, so no
// later step may read them as a cell. Only the target of an assignment
// stays named.
int64_t ResolveNamedOperand(TPardex* parser, int64_t code, ExprOperand* item, int64_t leftSide) {
  const int64_t assignKind = AssignKindOf(code);
  if (leftSide == 1 && item->declMark == 1 && assignKind == 0) return 0;
  ValueCell* cell = NamedOperandCell(parser, item);
  if (cell == nullptr) return 0;
  if (leftSide == 1 && assignKind == 2) {
    item->valueKind = cell->type;
    return 1;
  }
  if (leftSide == 1 && assignKind == 1) {
    item->workRecord = reinterpret_cast<VarRecord*>(cell);
  } else {
    item->base.kind = ItemOperand;
  }
  switch (cell->type) {
    case TypeCode::String:
      item->valueKind = TypeCode::String;
      CopyText(item, reinterpret_cast<const char*>(cell->words[0]), cell->words[1],
               cell->words[2]);
      break;
    case TypeCode::Int64x3:
    case TypeCode::Color:
    case TypeCode::Vector:
      item->valueKind = cell->type;
      for (int i = 0; i < 3; ++i) item->valueWords[i] = cell->words[i];
      break;
    case TypeCode::Float:
    case TypeCode::Int64:
    case TypeCode::Int:
      item->valueKind = cell->type;
      item->valueWords[0] = cell->words[0];
      break;
    default:
      break;  // a kind without a constant: nothing is copied
  }
  return 1;
}

int64_t TPardex::BinaryOp(int64_t code, ExprNode* leftNode, ExprNode* rightNode) {
  ExprOperand* left = AsOperand(leftNode);
  ExprOperand* right = AsOperand(rightNode);
  if (left == nullptr || right == nullptr) return 0;

  // 1.
  if (left->base.kind == ItemNamed && ResolveNamedOperand(this, code, left, 1) == 0) return 0;
  if (right->base.kind == ItemNamed && ResolveNamedOperand(this, code, right, 0) == 0) return 0;

  // 2. Texts.
  if (left->valueKind == TypeCode::String || right->valueKind == TypeCode::String) {
    const FoldOpEntry* e = EntryOf(left->valueKind == TypeCode::String
                                       ? g_FrontEnd.leftTextFoldTable
                                       : g_FrontEnd.rightTextFoldTable,
                                   code);
    if (e == nullptr || e->handler == nullptr) return 0;
    return e->handler(left, right) == 1 ? 1 : 0;
  }

  // 3, 4. One kind for both.
  const FoldOpEntry* e = EntryOf(g_FrontEnd.foldTable, code);
  if (e == nullptr) return 0;
  if (e->assignKind != 0) {
    if (left->base.kind != ItemNamed) return 0;
    ConvertToKind(right, left->valueKind);
  } else if (e->flag == 1) {
    ToIntegerKind(left);
    ToIntegerKind(right);
  } else {
    Promote(left, right);
  }

  // 5. Native code over a named operand is the code generator's.
  if (nativeMode == kNativeForm && (left->base.kind == ItemNamed || right->base.kind == ItemNamed)) {
    return CompileNativeOperatorHook != nullptr ? CompileNativeOperatorHook(this, code, left, right)
                                                : 0;
  }

  // 6.
  if (e->handler == nullptr) return 0;
  return e->handler(left, right) == 1 ? 1 : 0;
}

int64_t TPardex::UnaryOp(int64_t code, ExprNode* node) {
  ExprOperand* item = AsOperand(node);
  if (item == nullptr) return 0;
  if (item->base.kind == ItemNamed && ResolveNamedOperand(this, code, item, 1) == 0) return 0;
  const FoldOpEntry* e = EntryOf(g_FrontEnd.foldTable, code);
  if (e == nullptr || e->handler == nullptr) return 0;
  return e->handler(item, nullptr);
}

// An empty group "()" has no value and is not folded. The folded call item
// becomes a constant of the walk (its parsed class stays for the next).
int64_t TPardex::CallNode(ExprNode* node) {
  ExprOperand* call = AsOperand(node);
  if (call == nullptr) return 0;
  ExprOperand* args[4];
  bool closed = false;
  const uint64_t n = GroupArguments(call, args, 4, &closed);
  if (n == 0) return 0;

  const void* record = reinterpret_cast<const void*>(ItemRecord(call));
  if (!IsRecord(record)) {
    if (n == 1 && closed) {
      ExprOperand* a = args[0];
      if (a->base.kind == ItemNamed && ResolveNamedOperand(this, 0, a, 0) == 0) return 0;
      call->valueKind = a->valueKind;
      if (a->valueKind == TypeCode::String) {
        if (call->valueWords[0] != 0 && call->valueWords[0] != call->origWords[0]) {
          FreeCh(&call->valueWords[0]);
        }
        MoveCh(&a->valueWords[0], &call->valueWords[0]);
        call->valueWords[1] = a->valueWords[1];
        call->valueWords[2] = a->valueWords[2];
      } else {
        for (int i = 0; i < 3; ++i) call->valueWords[i] = a->valueWords[i];
      }
      call->base.kind = ItemOperand;
      return 1;
    }
    if (!closed || n > 3) return 0;  // a fourth argument
    uint64_t words[3] = {Bits(0.0), Bits(0.0), Bits(0.0)};
    for (uint64_t i = 0; i < n; ++i) {
      ExprOperand* a = args[i];
      if (a->base.kind == ItemNamed && ResolveNamedOperand(this, 0, a, 0) == 0) return 0;
      if (a->valueKind == TypeCode::Float) {
        words[i] = a->valueWords[0];
      } else if (IsIntScalar(a->valueKind)) {
        words[i] = Bits(IntToDouble(a->valueWords[0]));
      } else {
        return 0;
      }
    }
    call->valueKind = TypeCode::Vector;
    for (int i = 0; i < 3; ++i) call->valueWords[i] = words[i];
    call->base.kind = ItemOperand;
    return 1;
  }

  // A built-in: every argument a float, then its folding routine.
  FoldHandler routine = BuiltinFoldRoutine(record);
  if (routine == nullptr) return 0;
  for (ExprNode* x = call->base.next; x != nullptr && x->kind != ItemClose; x = x->next) {
    ExprOperand* a = AsOperand(x);
    if (a->base.kind == ItemNamed && ResolveNamedOperand(this, 0, a, 0) == 0) return 0;
    const int64_t k = a->valueKind;
    if (k == TypeCode::String) return 0;
    if (k == TypeCode::Int64x3 || IsDoubleTriple(k)) {
      a->valueWords[0] = Bits(TripleSum(a) / 3.0);
    } else if (IsIntScalar(k)) {
      a->valueWords[0] = Bits(IntToDouble(a->valueWords[0]));
    }
    a->valueKind = TypeCode::Float;
  }
  routine(call, nullptr);
  call->valueKind = TypeCode::Float;
  call->base.kind = ItemOperand;
  return 1;
}

}  // namespace zav
