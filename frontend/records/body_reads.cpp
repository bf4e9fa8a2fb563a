// Whether a function body only reads its parameters: the fact that lets
// the code generator hand a by-value object parameter over without a
// reference of its own.
//
// The walk accepts a closed set of forms and refuses everything else:
//   - statements: expression statements, if, else, else-if and return;
//   - operands: number constants, the function's own parameters, and a
//     member read from an object parameter (p.a) that is a plain number
//     or object; a member read on from a member (p.a.b) is followed only
//     where its chain names the members it passes;
//   - operators: the arithmetic, comparison and logical ones, and the
//     member access of such a chain;
//   - brackets: grouping ones, and calls of the function itself;
//   - an object value (a parameter or a member chain that ends in an
//     object) only as a whole argument of such a call.
// So no statement stores, makes or releases anything, returns or keeps an
// object, or calls anything but the function itself, and no run of the
// body can drop a reference its caller's argument relies on.
#include "frontend/records/body_reads.h"

#include <cstdint>

#include "frontend/records/parse_tree.h"
#include "parse/expressions/expr_parser.h"

namespace zav {

namespace {

// A number the body may read: an int, an int64 or a double (of either
// code), no pointer, no array.
bool PlainNumber(const VarRecord* v) {
  const bool number = v->type == TypeCode::Int || v->type == TypeCode::Int64 || v->type == TypeCode::Float ||
                      v->type == TypeCode::CDouble;
  return number && v->level == 0 && v->dims == 0 && v->dimList == nullptr;
}

// An object of a plain class (no shared class), held in its slot.
bool PlainObject(const VarRecord* v) {
  if (v->type != TypeCode::Object || v->level != 0 || v->dims != 0 || v->dimList != nullptr) return false;
  const ClassRecord* cls = v->classRecord;
  return IsRecord(cls) && (cls->kind == 1 || cls->kind == 4) && cls->modifier != 4;
}

bool IsParamOf(const FuncRecord* f, const VarRecord* v) {
  int steps = 0;
  for (const VarRecord* p = f->params; IsRecord(p) && steps < 4096; p = p->next, ++steps) {
    if (p == v) return true;
  }
  return false;
}

bool ReadOperator(int64_t code) {
  switch (code) {
    case ExprOp::LogOr: case ExprOp::LogAnd: case ExprOp::NotEq: case ExprOp::EqEq: case ExprOp::MoreEq:
    case ExprOp::NotMore: case ExprOp::More: case ExprOp::LessEq: case ExprOp::NotLess: case ExprOp::Less:
    case ExprOp::Minus: case ExprOp::Plus: case ExprOp::Mod: case ExprOp::Mul: case ExprOp::Div:
    case ExprOp::UnMinus: case ExprOp::LogNot:
      return true;
    default:
      return false;
  }
}

constexpr int kMaxDepth = 64;

// One statement's items, in order. Brackets are tracked on a stack of
// their kinds (true: a call of f); a comma stands only in such a call.
bool StatementOnlyReads(const FuncRecord* f, const BlockNode* n) {
  bool calls[kMaxDepth];
  int depth = 0;
  const ExprOperand* prev = nullptr;  // the item before, null at the start
  uint64_t budget = 1u << 16;
  for (const ExprOperand* it = n->items; it != nullptr; prev = it, it = it->listNext) {
    if (--budget == 0) return false;
    const uint64_t kind = it->base.parsedKind;
    // What stands before: an operand or a closing bracket ends a value,
    // so an opening bracket after it would be a call.
    const bool afterValue = prev != nullptr && (prev->base.parsedKind == ItemOperand ||
                                                prev->base.parsedKind == ItemNamed ||
                                                prev->base.parsedKind == ItemClose);
    if (kind == ItemOperand) {
      if (it->operandKind != OperandKind::IntConst && it->operandKind != OperandKind::FloatConst) return false;
      if (it->memberChain != nullptr) return false;
    } else if (kind == ItemNamed) {
      const auto* v = reinterpret_cast<const VarRecord*>(it->origWords[0]);
      const bool memberRead = it->operandKind == OperandKind::MemberText;
      if (memberRead) {
        // The member of the chain the member access before it began.
        if (prev == nullptr || prev->base.parsedKind != ItemOperator || prev->base.code != ExprOp::Member) return false;
        // A longer chain (p.a.b) lists the members it passed first: each
        // of them an object the chain reads on from.
        const MemberLink* link = it->memberChain;
        for (int steps = 0; link != nullptr && link->next != nullptr; link = link->next, ++steps) {
          if (steps == kMaxDepth || !IsRecord(link->member) || !PlainObject(link->member)) return false;
        }
        if (link == nullptr) return false;
        v = link->member;
      } else if (it->operandKind == OperandKind::LookupLocal || it->operandKind == OperandKind::Param) {
        if (!IsRecord(v) || !IsParamOf(f, v) || it->memberChain != nullptr) return false;
      } else {
        return false;
      }
      if (!IsRecord(v)) return false;
      const ExprOperand* next = it == n->itemsLast ? nullptr : it->listNext;
      const bool chainGoesOn = next != nullptr && next->base.parsedKind == ItemOperator && next->base.code == ExprOp::Member;
      if (chainGoesOn) {
        if (!PlainObject(v)) return false;
      } else if (PlainObject(v)) {
        // An object value: a whole argument of a call of f.
        if (depth == 0 || !calls[depth - 1]) return false;
        const ExprOperand* first = it;
        while (first != nullptr && first->base.parsedKind != ItemOpen &&
               !(first->base.parsedKind == ItemOperator && first->base.code == ExprOp::Comma)) {
          const bool link = first->base.parsedKind == ItemNamed ||
                            (first->base.parsedKind == ItemOperator && first->base.code == ExprOp::Member);
          if (!link) return false;
          first = first->listPrev;
        }
        if (first == nullptr) return false;
        const bool ends = next != nullptr && (next->base.parsedKind == ItemClose ||
                                              (next->base.parsedKind == ItemOperator && next->base.code == ExprOp::Comma));
        if (!ends) return false;
      } else if (!PlainNumber(v)) {
        return false;
      }
    } else if (kind == ItemOperator) {
      const int64_t code = it->base.code;
      if (code == ExprOp::Comma) {
        if (depth == 0 || !calls[depth - 1] || it->base.unary != 0) return false;
      } else if (code == ExprOp::Member) {
        if (!afterValue || it->base.unary != 0) return false;
      } else if (!ReadOperator(code)) {
        return false;
      } else {
        // A prefix keyword (new, print, clone) is an operator item too.
        const bool unaryForm = code == ExprOp::UnMinus || code == ExprOp::LogNot;
        if ((it->base.unary != 0) != unaryForm) return false;
      }
    } else if (kind == ItemOpen) {
      if (depth == kMaxDepth) return false;
      const bool call = it->operandKind == OperandKind::FunctionName;
      if (call) {
        if (reinterpret_cast<const FuncRecord*>(it->origWords[0]) != f) return false;
      } else if (afterValue || it->operandKind != 0 || it->origWords[0] != 0 || it->base.aux != 0) {
        return false;
      }
      calls[depth++] = call;
    } else if (kind == ItemClose) {
      if (depth == 0) return false;
      --depth;
    } else {
      return false;
    }
    if (it == n->itemsLast) break;
  }
  return depth == 0;
}

// A node, its items and the levels below it.
bool NodeOnlyReads(const FuncRecord* f, const BlockNode* n, int depth, uint64_t* budget) {
  if (depth == kMaxDepth || *budget == 0) return false;
  --*budget;
  switch (n->kind) {
    case BlockKind::Statement: case BlockKind::If: case BlockKind::Else: case BlockKind::ElseIf:
    case BlockKind::Return:
      break;
    default:
      return false;
  }
  if (!StatementOnlyReads(f, n)) return false;
  for (const BlockNode* c = n->firstChild; c != nullptr; c = c->next) {
    if (!NodeOnlyReads(f, c, depth + 1, budget)) return false;
  }
  return true;
}

constexpr uint64_t kMaxNodes = 1u << 16;

}  // namespace

bool StatementTreeOnlyReads(const FuncRecord* f, const BlockNode* top) {
  uint64_t budget = kMaxNodes;
  return IsRecord(f) && top != nullptr && NodeOnlyReads(f, top, 0, &budget);
}

bool BodyOnlyReadsParams(const FuncRecord* f, const BlockNode* first, uint64_t walked) {
  if (!IsRecord(f) || first == nullptr || f->onlyReadsParams == kRefusedWhilePacked) return false;
  uint64_t budget = walked < kMaxNodes ? kMaxNodes - walked : 0;
  for (const BlockNode* n = first; n != nullptr; n = n->next) {
    if (!NodeOnlyReads(f, n, 0, &budget)) return false;
  }
  return true;
}

namespace {

bool PlainIntParam(const VarRecord* v) {
  return IsRecord(v) && v->type == TypeCode::Int && v->level == 0 && v->dims == 0 && v->dimList == nullptr &&
         v->storage == 0;
}

bool NonFaultingIntOperator(int64_t code) {
  switch (code) {
    case ExprOp::Plus: case ExprOp::Minus: case ExprOp::Mul: case ExprOp::And: case ExprOp::Bior:
    case ExprOp::Beor: case ExprOp::LShift: case ExprOp::RShift:
      return true;
    default:
      return false;
  }
}

constexpr uint8_t kMaxOperationParams = 8;

// The operand byte of a parsed item: 1 + the index of the parameter it
// names, kBodyConstant for an int constant within 32 bits (its value in
// *constant), 0 for anything else.
uint8_t OperationOperand(const FuncRecord* f, const ExprOperand* it, int64_t* constant) {
  if (it->memberChain != nullptr || it->declMark != 0 || it->base.unary != 0) return 0;
  if (it->base.parsedKind == ItemOperand) {
    const auto value = static_cast<int64_t>(it->origWords[0]);
    if (it->operandKind != OperandKind::IntConst || value < INT32_MIN || value > INT32_MAX) return 0;
    *constant = value;
    return kBodyConstant;
  }
  if (it->base.parsedKind != ItemNamed) return 0;
  if (it->operandKind != OperandKind::Param && it->operandKind != OperandKind::LookupLocal) return 0;
  const auto* v = reinterpret_cast<const VarRecord*>(it->origWords[0]);
  uint8_t index = 1;
  for (const VarRecord* p = f->params; IsRecord(p) && index <= kMaxOperationParams; p = p->next, ++index) {
    if (p == v) return index;
  }
  return 0;
}

bool BodyOperation(const FuncRecord* f, const BlockNode* first, uint8_t form[4], int64_t* constant) {
  // A virtual method of a class may have such a body too (its table slot
  // tells the call which one runs); any other method may not.
  const bool virtualMethod = IsRecord(f->ownerClass) && f->virtualKind == 1;
  if ((IsRecord(f->ownerClass) && !virtualMethod) || (f->virtualKind != 0 && !virtualMethod) || f->thread != 0 ||
      f->dynamic != 0 || f->variadicKind != 0 || f->exported != 0 || f->lateBound != 0 || IsRecord(f->locals) ||
      IsRecord(f->ownerLink)) {
    return false;
  }
  if (f->returnType != TypeCode::Int || f->returnLevel != 0 || IsRecord(f->returnClass) || f->returnPointee != 0) {
    return false;
  }
  uint8_t params = 0;
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
    if (++params > kMaxOperationParams || !PlainIntParam(p)) return false;
  }
  // The whole body: the return, whose value is one statement of three
  // items.
  if (first == nullptr || first->kind != BlockKind::Return || first->next != nullptr) return false;
  const BlockNode* value = first->firstChild;
  if (value == nullptr || value->next != nullptr || value->firstChild != nullptr ||
      value->kind != BlockKind::Statement) {
    return false;
  }
  const ExprOperand* left = value->items;
  const ExprOperand* op = left != nullptr && left != value->itemsLast ? left->listNext : nullptr;
  const ExprOperand* right = op != nullptr && op != value->itemsLast ? op->listNext : nullptr;
  if (right == nullptr || right != value->itemsLast) return false;
  if (op->base.parsedKind != ItemOperator || op->base.unary != 0 || !NonFaultingIntOperator(op->base.code)) {
    return false;
  }
  const uint8_t l = OperationOperand(f, left, constant);
  const uint8_t r = OperationOperand(f, right, constant);
  // Two constants are no such operation, nor is one parameter read twice
  // in a plain function (its call takes the operation over its arguments'
  // operands, which it cannot read twice); a virtual method's call reads
  // each operand's value anew.
  if (l == 0 || r == 0 || (l == kBodyConstant && r == kBodyConstant) || (l == r && !virtualMethod)) return false;
  form[0] = static_cast<uint8_t>(op->base.code);
  form[1] = l;
  form[2] = r;
  form[3] = params;
  return true;
}

}  // namespace

void NoteBodyOperation(FuncRecord* f, const BlockNode* first) {
  if (!IsRecord(f)) return;
  uint8_t form[4] = {0, 0, 0, 0};
  int64_t constant = 0;
  if (!BodyOperation(f, first, form, &constant)) {
    form[0] = form[1] = form[2] = form[3] = 0;
    constant = 0;
  }
  const auto word = static_cast<uint32_t>(static_cast<int32_t>(constant));
  for (int i = 0; i < 4; ++i) {
    f->bodyOperation[i] = form[i];
    f->bodyConstant[i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

}  // namespace zav
