// The assembler's expression parser: how assembler expressions hold their
// values and how each operator acts on them. The order of evaluation, the
// precedence and the parentheses are the base evaluator's.
#include <cmath>
#include <cstring>

#include "asm/asm.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {
namespace {

// A double truncated toward zero; NaN and values outside the signed 64-bit
// range give the integer indefinite (INT64_MIN), as the processor does.
int64_t Truncate(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

double BitsToDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

uint64_t DoubleToBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}

// The two readings of an operand: its double and its integer.
struct Reading {
  double d = 0;
  int64_t i = 0;
  bool floating = false;
};
Reading Read(const AsmExprItem* item) {
  Reading r;
  if (item == nullptr) return r;
  if (item->workType == 1) {
    r.d = item->workDouble;
    r.i = Truncate(r.d);
    r.floating = true;
  } else {
    r.i = item->workInt;
    r.d = static_cast<double>(r.i);
  }
  return r;
}

void SetFloat(AsmExprItem* item, double d) {
  item->workDouble = d;
  item->workType = 1;
}

void SetInt(AsmExprItem* item, uint64_t v) {
  item->workInt = static_cast<int64_t>(v);
  item->workType = 0;
}

}  // namespace

TAsmParser::TAsmParser() : TExprParser() {
  if (AddChifrIrp(scanner, &OnNumber, ownerNumber) == nullptr) {
    platform_eprintf("[ASM] no memory for the expression parser's number hook\n");
  }
}

int64_t TAsmParser::BeginEval() {
  AsmExprItem* head = AsAsmItem(lastNode);
  while (head != nullptr && head->listPrev != nullptr) head = head->listPrev;
  firstNode = head != nullptr ? &head->base : nullptr;
  for (AsmExprItem* item = head; item != nullptr; item = item->listNext) {
    item->base.prev = item->listPrev != nullptr ? &item->listPrev->base : nullptr;
    item->base.next = item->listNext != nullptr ? &item->listNext->base : nullptr;
    item->base.kind = item->base.parsedKind;
    item->workType = item->valueType;
    if (item->valueType == 1) {
      item->workDouble = BitsToDouble(item->value);
    } else {
      item->workInt = static_cast<int64_t>(item->value);
    }
  }
  return 1;
}

int64_t TAsmParser::FreeItems() {
  for (AsmExprItem* item = AsAsmItem(lastNode); item != nullptr;) {
    AsmExprItem* prev = item->listPrev;
    FreeS(item);
    item = prev;
  }
  firstNode = lastNode = unaryNode = nullptr;
  unaryAux = 0;
  return 0;
}

double TAsmParser::GetItemDouble(AsmExprItem* item) {
  return item->workType == 1 ? item->workDouble : static_cast<double>(item->workInt);
}

uint64_t TAsmParser::NodeValue(ExprNode* node) {
  if (node == nullptr || node->kind == KindOperator) return 0;
  return DoubleToBits(GetItemDouble(AsAsmItem(node)));
}

// The item joins both the list as built and the working chain; the list's
// tail is lastNode, which the evaluator leaves in place.
AsmExprItem* TAsmParser::NewItem() {
  auto* item = static_cast<AsmExprItem*>(AllocSFill(sizeof(AsmExprItem), 0));
  if (item == nullptr) return nullptr;
  AsmExprItem* tail = AsAsmItem(lastNode);
  if (tail == nullptr) {
    firstNode = &item->base;
  } else {
    tail->listNext = item;
    tail->base.next = &item->base;
    item->listPrev = tail;
    item->base.prev = &tail->base;
  }
  lastNode = &item->base;
  return item;
}

ExprNode* TAsmParser::NewNode() {
  AsmExprItem* item = NewItem();
  return item != nullptr ? &item->base : nullptr;
}

// The base evaluator reduces a bracket that holds one value through this
// slot: the bracket takes the value over (only its working kind changes, so
// the list as built can be evaluated again). Assembler expressions have no
// calls of functions.
int64_t TAsmParser::CallNode(ExprNode* bracket) {
  ExprNode* inner = bracket->next;
  if (inner == nullptr || inner->kind == KindClose) return 0;
  AsmExprItem* b = AsAsmItem(bracket);
  const AsmExprItem* v = AsAsmItem(inner);
  b->workInt = v->workInt;
  b->workDouble = v->workDouble;
  b->workType = v->workType;
  bracket->kind = KindValue;
  return 1;
}

// The arithmetic is floating when an operand is; two integers take 64-bit
// integer arithmetic that wraps (a product through doubles would lose the
// low digits of values beyond 2^53), and a quotient truncates toward zero.
// Shifts and the bitwise operators work on the integers (a floating operand
// truncated first). An integer division or remainder by zero fails the
// evaluation.
int64_t TAsmParser::CalcBinary(int64_t op, AsmExprItem* left, AsmExprItem* right) {
  Reading l = Read(left), r = Read(right);
  const bool floating = l.floating || r.floating;
  const uint64_t li = static_cast<uint64_t>(l.i), ri = static_cast<uint64_t>(r.i);
  switch (op) {
    case ExprOp::Mul:
      if (floating) {
        SetFloat(right, l.d * r.d);
      } else {
        SetInt(right, li * ri);
      }
      break;
    case ExprOp::Div:
      if (floating) {
        SetFloat(right, l.d / r.d);
      } else if (ri == 0) {
        return 0;
      } else if (l.i == INT64_MIN && r.i == -1) {
        SetInt(right, li);  // the one quotient beyond the range wraps to itself
      } else {
        SetInt(right, static_cast<uint64_t>(l.i / r.i));
      }
      break;
    case ExprOp::Mod:
      if (floating) {
        SetFloat(right, std::fmod(l.d, r.d));
      } else {
        if (ri == 0) return 0;  // an integer remainder by zero fails the evaluation
        SetInt(right, li % ri);
      }
      break;
    case ExprOp::Plus:
      if (floating) {
        SetFloat(right, l.d + r.d);
      } else {
        SetInt(right, li + ri);
      }
      break;
    case ExprOp::Minus:
      if (floating) {
        SetFloat(right, l.d - r.d);
      } else {
        SetInt(right, li - ri);
      }
      break;
    case ExprOp::LShift:
      SetInt(right, li << (ri & 63));
      break;
    case ExprOp::RShift:
      SetInt(right, li >> (ri & 63));
      break;
    case ExprOp::And:
      SetInt(right, li & ri);
      break;
    case ExprOp::Beor:
      SetInt(right, li ^ ri);
      break;
    case ExprOp::Bior:
      SetInt(right, li | ri);
      break;
    default:
      break;
  }
  return 1;
}

int64_t TAsmParser::CalcUnary(int64_t op, AsmExprItem* item) {
  switch (op) {
    case ExprOp::UnNot: {
      int64_t v = item->workType == 1 ? Truncate(item->workDouble) : item->workInt;
      SetInt(item, ~static_cast<uint64_t>(v));
      break;
    }
    case ExprOp::UnMinus:
      if (item->workType == 1) {
        item->workDouble = -item->workDouble;
      } else {
        item->workInt = static_cast<int64_t>(0 - static_cast<uint64_t>(item->workInt));
      }
      break;
    case ExprOp::Inc:
      if (item->workType == 1) {
        item->workDouble += 1.0;
      } else {
        item->workInt = static_cast<int64_t>(static_cast<uint64_t>(item->workInt) + 1);
      }
      break;
    case ExprOp::Dec:
      if (item->workType == 1) {
        item->workDouble -= 1.0;
      } else {
        item->workInt = static_cast<int64_t>(static_cast<uint64_t>(item->workInt) - 1);
      }
      break;
    default:  // unary plus and anything else: no change
      break;
  }
  return 1;
}

int64_t TAsmParser::BinaryOp(int64_t code, ExprNode* left, ExprNode* right) {
  return CalcBinary(code, left != nullptr ? AsAsmItem(left) : nullptr, AsAsmItem(right));
}

int64_t TAsmParser::UnaryOp(int64_t code, ExprNode* node) { return CalcUnary(code, AsAsmItem(node)); }

void TAsmParser::Release() { FreeBlock(this); }

int64_t TAsmParser::OnNumber(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value) {
  AsmExprItem* item = nullptr;
  return AddNumberItem(record, hook, kind, value, &item);
}

// The value item comes from the parser that owns the record's current owner,
// through the base's value intake (which checks that a value may stand here).
int64_t TAsmParser::AddNumberItem(TSyntax* record, IrpNode*, int64_t kind, uint64_t value,
                                  AsmExprItem** item) {
  double d;
  int64_t i;
  if (kind == 2) {
    d = BitsToDouble(value);
    i = Truncate(d);
  } else {
    i = static_cast<int64_t>(value);
    d = static_cast<double>(i);
  }
  auto* parser = static_cast<TExprParser*>(record->receiver);
  ExprNode* node = nullptr;
  int64_t r = parser->NewOperandItem(&node);
  AsmExprItem* made = node != nullptr ? AsAsmItem(node) : nullptr;
  if (made != nullptr) {
    if (kind == 2) {
      made->value = DoubleToBits(d);
      made->valueType = 1;
    } else {
      made->value = static_cast<uint64_t>(i);
    }
  }
  *item = made;
  return r;
}

int64_t EvalAsmExpression(TAsmParser* parser, int64_t* out) {
  uint64_t bits = 0;
  if (EvalExpression(parser, &bits) == 0) return 0;
  AsmExprItem* head = AsAsmItem(parser->firstNode);
  if (head == nullptr) {
    *out = 0;
    return 1;
  }
  if (head->workType == 1) {
    head->workInt = Truncate(head->workDouble);
    head->workType = 0;
  }
  *out = head->workInt;
  return 1;
}

}  // namespace zav
