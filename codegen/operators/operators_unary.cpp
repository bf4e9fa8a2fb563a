// The in-place unary operators on integers (GenUnaryGroup): ++, --, unary
// minus, ~ and !, each one instruction (or, for !, a short sequence) on the
// memory that the operand's address in the result register names; and the
// decrement of a double (GenOperator34).
//
// For unary minus, ~ and ! the unary expression compiler has already
// copied the operand into a temporary; ++ and -- change the variable. A
// postfix ++ or -- whose value is used first saves the old value into a
// temporary, which becomes the expression's value.
//
// Width: every operation is 64 bits, except that in native code ++ and --
// step a pointer by its element size and touch only the bytes of a 1-, 2-
// or 4-byte C integer.
#include <cstring>

#include "codegen/operators/materialize.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operations.h"
#include "codegen/operators/operators_float.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "memory/memory.h"

namespace zav {

using namespace operand_forms;

namespace {

namespace Op {
enum : int64_t { Dec = 34, Inc = 35, LogNot = 38, BitNot = 39, Neg = 40 };
}  // namespace Op

// A copy of a subscript list (n records) in a new block; null for none.
ExprOperand* CopyList(const ExprOperand* list, uint64_t n) {
  if (list == nullptr || n == 0) return nullptr;
  auto* copy = static_cast<ExprOperand*>(AllocSFill(static_cast<int64_t>(n * sizeof(ExprOperand)), 0));
  if (copy != nullptr) CopyBytes(copy, list, n * sizeof(ExprOperand));
  return copy;
}

// The operand (memory at the result register) of the next request, at the
// default size, which is a 64-bit operation.
AsmRequest OnResultMemory(int64_t op, int64_t operands, int64_t imm = 0, uint8_t size = 32) {
  return {.op = op, .operands = operands, .reg1 = AsmReg::Rax, .mem1 = 1, .imm2 = imm, .size = size};
}

// The type of a plain narrow C variable, which no subscript or member
// reaches into.
int64_t PlainNarrowType(const ExprOperand* op) {
  if (op->IdxCnt != 0 || HasMember(op) || !IsVarKind(OperandKindOf(op))) return 0;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  if (!IsRecord(v) || v->level != 0 || v->dimList != nullptr) return 0;
  return IsNarrowInteger(v->type) ? v->type : 0;
}

// The logical not of the 64-bit value at [result register]: 1 for 0, else 0.
void LogicalNot(TYantCompiler* c, uint64_t* count) {
  (void)EmitRequest(c, count, OnResultMemory(OpCmp, 2, 0));
  const uint64_t jump1 = *count;
  *count += EmitCondJumpShort(c, jump1, ShortJump::Je);
  (void)EmitRequest(c, count, OnResultMemory(OpMov, 2, 0));
  const uint64_t jump2 = *count;
  *count += CompileTarget().SequenceJump(c->InstrBuf + jump2);  // filled in below
  PatchJumpTarget(c, jump1, *count);
  (void)EmitRequest(c, count, {.op = OpInc, .operands = 1, .reg1 = AsmReg::Rax, .mem1 = 1});
  PatchSequenceJump(c, jump2, *count);
}

}  // namespace

bool IsUsedPostfixOperand(const ExprOperand* operand, int64_t op) {
  if (operand == nullptr || OperandForm(operand) != kOperandBound) return false;
  const ExprNode* node = operand->base.next;
  if (node == nullptr || node->kind != KindOperator || node->code != op || node->unary != 1) {
    return false;
  }
  return operand->base.prev != nullptr || node->next != nullptr;
}

int64_t GenUnaryGroup(TYantCompiler* c, int64_t op, ExprOperand* operand, int64_t mode) {
  if (op != Op::Dec && op != Op::Inc && op != Op::LogNot && op != Op::BitNot && op != Op::Neg) {
    return 0;
  }
  const bool native = IsNativeCode(c);
  const bool inFunction = c->currentFunction != nullptr;
  uint64_t count = 0;
  ExprOperand* target = operand;
  ExprOperand copy{};

  // 2. A used postfix value: the old value goes to a temporary, which the
  // operand then names; the step applies to a copy naming the variable.
  if ((op == Op::Inc || op == Op::Dec) && IsUsedPostfixOperand(operand, op)) {
    copy = *operand;
    copy.Idx = CopyList(operand->Idx, operand->IdxCnt);
    copy.MmbrIdx = CopyList(operand->MmbrIdx, operand->MmbrIdxCnt);
    MaterializeOperand(c, operand, inFunction ? 1 : 0, 0);
    target = &copy;
  }

  // 3. A call's result is changed only in a temporary.
  if (native && OperandKindOf(operand) == kCallResultKind &&
      (op == Op::Neg || op == Op::BitNot || op == Op::LogNot)) {
    MaterializeOperand(c, operand, inFunction ? 1 : 0, 0);
  }

  // 4. The target's address into the result register.
  if (native) {
    const uint64_t wanted = c->LoadAddrOnce;
    c->LoadAddrOnce = 1;
    (void)LoadVarOperand(c, target, &count, LoadMode::Address);
    c->LoadAddrOnce = wanted;
  } else {
    PrepareOperand(c, target, &count, LoadMode::Value, mode, 0);
  }

  // 6. Step and width of ++ and -- in native code.
  int64_t step = 0;
  int64_t width = 0;
  if (native && (op == Op::Inc || op == Op::Dec)) {
    step = PointerStepSize(c, target);
    if (static_cast<uint64_t>(step) <= 1) {
      int64_t ctype = OperandNarrowIntType(c, target);
      if (ctype == 0) ctype = PlainNarrowType(target);
      if (ctype != 0) width = NarrowWidth(ctype);
    }
  } else if (op == Op::Inc || op == Op::Dec) {
    // The default form: an element of an array of a narrow C integer, a
    // narrow member or a narrow local lies packed among its neighbours, so
    // its step keeps to its own bytes (a carry out of 255 went into the
    // next one).
    int64_t ctype = OperandNarrowIntType(c, target);
    if (ctype == 0) ctype = PlainNarrowType(target);
    if (ctype != 0) width = NarrowWidth(ctype);
  }

  // 7. The instruction.
  const int64_t addSub = op == Op::Inc ? OpAdd : OpSub;
  if ((op == Op::Inc || op == Op::Dec) && static_cast<uint64_t>(step) > 1) {
    (void)EmitRequest(c, &count, OnResultMemory(addSub, 2, step));
  } else if ((op == Op::Inc || op == Op::Dec) && (width == 1 || width == 2 || width == 4)) {
    AsmRequest r = OnResultMemory(addSub, 2, 1, static_cast<uint8_t>(width * 8));
    r.force32 = width == 4;
    (void)EmitRequest(c, &count, r);
  } else if (op == Op::LogNot) {
    LogicalNot(c, &count);
  } else {
    const int64_t which = op == Op::Dec ? OpDec : op == Op::Inc ? OpInc : op == Op::Neg ? OpNeg : OpNot;
    (void)EmitRequest(c, &count, OnResultMemory(which, 1));
  }

  // 8. A step that is its statement's only operation, on a frame or
  // context slot, works on the slot itself: nothing reads rax after it.
  if (!native && c->ValueUnused != 0 && target == operand && (op == Op::Inc || op == Op::Dec) && step == 0 &&
      width == 0 && CodeTarget(c).unusedResultsFold && OperandKindOf(target) != OperandKind::External) {
    count = CodeTarget(c).FoldSlotOperation(c->InstrBuf, count);
  }

  // 9.
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  if (target == &copy) {
    if (copy.Idx != nullptr) (void)FreeS(copy.Idx);
    if (copy.MmbrIdx != nullptr) (void)FreeS(copy.MmbrIdx);
  }
  return 1;
}

int64_t GenOperator34(TYantCompiler* c, int64_t /*op*/, ExprOperand* operand, int64_t mode) {
  uint64_t count = 0;
  // 1, 2. The constant 1.0 in the module's data, its address in the
  // result register, then in the pointer register.
  ExprOperand one{};
  one.valueKind = OperandKind::FloatConst;
  one.operandKind = OperandKind::FloatConst;
  const double value = 1.0;
  std::memcpy(&one.valueWords[0], &value, sizeof value);
  PrepareOperand(c, &one, &count, LoadMode::Value, StorageCode::Constant, 0);
  (void)MovReg(c, &count, AsmReg::Rcx, AsmReg::Rax);
  // 4. The double's address.
  PrepareOperand(c, operand, &count, LoadMode::Value, mode, 0);
  // 5. [rax] -= [rcx].
  CodeTarget(c).DoubleSubInPlace(c, &count);
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  return 1;
}

}  // namespace zav
