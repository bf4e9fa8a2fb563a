// Run-time preparation of a binary operation with a variant operand: the
// variant's current type word is compared with the other operand's type,
// the value is converted through the executive's conversion when they
// differ, and the operands are left in registers for the operation that
// follows (rax the right value's address, RightReady; rcx the left
// variant's address, LeftReady).
//
// Every case lays out its code the same way: the loads and the compare,
// the mismatch path (the conversion, ending in a jump to the end), then the
// path of equal types. The jumps are near on x86-64, since the conversion
// between a jump and its target can pass the reach of a short one.
//
// Type words are compared by their low 32 bits: the high half carries the
// lock bit, which is never part of the type. The variant's payload step
// runs before the conversion, so that the conversion reads the value, not
// the variant around it. Scratch registers are rax, rcx and rdx: rbx holds
// the module's data base and is left alone.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/target.h"

#include "codegen/operands/operand_services.h"
namespace zav {

using namespace operand_forms;

namespace {

constexpr int64_t kAssignClass = 2;  // OperatorClassEntry::opClass of "="
constexpr int64_t kCompoundClass = 1;  // of "+=", "-=", "*=", "/="
constexpr int64_t kValueWordOffset = 8;
constexpr int64_t kSecondWord = 8;
constexpr int64_t kRightSourceCode = 3;  // the source is in registers

// A forward jump with an open displacement, and its patch.
struct Jump {
  uint64_t at = 0;
  uint64_t length = 0;
};
Jump OpenJump(TYantCompiler* c, uint64_t* count, uint8_t shortOpcode) {
  Jump j{*count, 0};
  j.length = CodeTarget(c).OpenForwardJump(c, *count, shortOpcode);
  *count += j.length;
  return j;
}
void LandJump(TYantCompiler* c, const Jump& j, uint64_t target) {
  CodeTarget(c).LandForwardJump(c, j.at, j.length, target);
}

// dst = the low 32 bits of [base + disp], zero-extended.
void LoadTypeWord(TYantCompiler* c, uint64_t* count, int64_t dst, int64_t base, int64_t disp) {
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = dst, .reg2 = base, .mem2 = 1, .imm2 = disp,
                               .size = 32, .force32 = true});
}
// The compare of two 32-bit type values in registers.
void CompareRegs32(TYantCompiler* c, uint64_t* count, int64_t a, int64_t b) {
  (void)EmitRequest(c, count, {.op = OpCmp, .operands = 2, .reg1 = a, .reg2 = b, .force32 = true});
}

// The flush: the pending bytes go to the module code.
uint64_t Flush(TYantCompiler* c, uint64_t count) {
  c->CodePos += count;
  (void)EmitCodeHere(c, c->InstrBuf, count);
  return 0;
}

// reg = the address of the temporary: [frame + offset] in a function,
// through the module data base (loaded into reg) at file scope.
void TempAddress(TYantCompiler* c, uint64_t* count, int64_t reg, const TempVarRecord* t, bool inFunction) {
  if (inFunction) {
    (void)Lea(c, count, reg, FrameReg(c), t->offset);
  } else {
    (void)Load(c, count, reg, AsmReg::R13, kCtxModuleData);
    (void)Lea(c, count, reg, reg, t->offset);
  }
}
// [temporary + disp] = src (64 bits); scratch carries the data base at
// file scope.
void StoreToTemp(TYantCompiler* c, uint64_t* count, const TempVarRecord* t, int64_t disp, int64_t src,
                 int64_t scratch, bool inFunction) {
  int64_t base = FrameReg(c);
  if (!inFunction) {
    (void)Load(c, count, scratch, AsmReg::R13, kCtxModuleData);
    base = scratch;
  }
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = base, .mem1 = 1, .imm1 = t->offset + disp,
                               .reg2 = src});
}

TempVarRecord* Temp(TYantCompiler* c, int64_t type, bool inFunction) {
  return inFunction ? GetLocalTemp(c, type) : GetStaticTemp(c, type);
}

// The conversion under the deferral protocol, assembled at *count.
void DeferredConvert(TYantCompiler* c, uint64_t* count, int64_t destOffset, int64_t type, ExprOperand* src,
                     int64_t storage, bool inFunction) {
  c->bDeferEmit = 1;
  c->DeferLen = *count;
  (void)ConvertValue(c, destOffset, type, src, storage, inFunction ? 1 : 0);
  c->bDeferEmit = 0;  // also after a conversion that gave up early
  *count = c->DeferLen;
}

void Rebind(ExprOperand* op, TempVarRecord* t, bool inFunction) {
  ReleaseOperandSubscripts(op);
  op->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  op->valueWords[0] = reinterpret_cast<uint64_t>(t);
  op->IdxCnt = 0;
  op->MmbrIdxCnt = 0;
  op->MmbrVar = 0;
}

// The address of a right variant into rax. The temporary-store flag is
// raised as for the payload step, but the operand is read, never stored:
// an array element on the right goes through ArrayGet, which makes no
// cell (ArraySet would grow the array for a read past its end instead of
// giving the empty cell and its note).
void LoadRightVariant(TYantCompiler* c, ExprOperand* right, uint64_t* count) {
  const uint64_t readOperand = c->bReadOperand;
  c->bArgLoad = 1;
  c->bMaterialize = 1;
  c->bReadOperand = 1;
  GetIOpr(c, right, count, LoadMode::Address, 0);
  c->bReadOperand = readOperand;
  c->bMaterialize = 0;
  c->bArgLoad = 0;
}

// The address of a left variant into rax. The left operand of a compound
// assignment is the place the result goes to: an array element there is
// the store's (ArraySet makes the cell and keeps its value), as for a plain
// assignment; a read would hand out the shared empty cell for an element
// not stored yet, and the result would land in it.
void LoadLeftVariant(TYantCompiler* c, ExprOperand* left, uint64_t* count, int64_t opClass) {
  const uint64_t materialize = c->bMaterialize;
  const uint64_t readOperand = c->bReadOperand;
  if (opClass == kCompoundClass && (left->IdxCnt != 0 || left->MmbrIdxCnt != 0)) {
    c->bMaterialize = 1;
    c->bReadOperand = 0;
  }
  c->bArgLoad = 1;
  GetIOpr(c, left, count, LoadMode::Address, 0);
  c->bArgLoad = 0;
  c->bReadOperand = readOperand;
  c->bMaterialize = materialize;
}

// Case A: a variant on the right of a typed left operand.
uint64_t RightVariant(TYantCompiler* c, ExprOperand* right, uint64_t count, bool inFunction) {
  const int64_t leftType = c->LeftType;
  TempVarRecord* t = Temp(c, leftType, inFunction);
  if (t == nullptr) return count;
  LoadRightVariant(c, right, &count);
  LoadTypeWord(c, &count, AsmReg::Rcx, AsmReg::Rax, 0);
  (void)EmitRuntimeCheck(c, nullptr, &count, RuntimeCheck::Payload);  // rax = the value
  (void)EmitRequest(c, &count, {.op = OpCmp, .operands = 2, .reg1 = AsmReg::Rcx, .imm2 = leftType, .force32 = true});
  const Jump same = OpenJump(c, &count, ShortJump::Je);
  c->RightReady = 1;
  c->ConvSource = -1;
  DeferredConvert(c, &count, t->offset, leftType, nullptr, kRightSourceCode, inFunction);
  c->ConvSource = 0;
  c->RightReady = 0;
  TempAddress(c, &count, AsmReg::Rax, t, inFunction);
  const Jump done = OpenJump(c, &count, ShortJump::Jmp);
  LandJump(c, same, count);  // equal types: rax addresses the variant's value
  LandJump(c, done, count);
  count = Flush(c, count);
  c->RightReady = 1;
  return count;
}

// Case B: a variant on the left of a typed right operand.
uint64_t LeftVariant(TYantCompiler* c, ExprOperand* right, ExprOperand* left, int64_t rightStorage, uint64_t count,
                     bool inFunction, int64_t opClass) {
  const int64_t rightType = c->RightType;
  LoadLeftVariant(c, left, &count, opClass);
  (void)MovReg(c, &count, AsmReg::Rcx, AsmReg::Rax);
  LoadTypeWord(c, &count, AsmReg::Rdx, AsmReg::Rcx, 0);
  (void)EmitRequest(c, &count, {.op = OpCmp, .operands = 2, .reg1 = AsmReg::Rdx, .imm2 = rightType, .force32 = true});
  const Jump same = OpenJump(c, &count, ShortJump::Je);
  TempVarRecord* t = Temp(c, TypeCode::Variant, inFunction);
  if (t == nullptr) return count;
  (void)Push(c, &count, AsmReg::Rcx);
  c->RunTimeTarget = 1;
  DeferredConvert(c, &count, t->offset + kValueWordOffset, 0, right, rightStorage, inFunction);
  c->RunTimeTarget = 0;
  (void)Pop(c, &count, AsmReg::Rcx);
  TempAddress(c, &count, AsmReg::Rax, t, inFunction);
  (void)MovImm(c, &count, AsmReg::Rdx, rightType);
  (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1, .reg2 = AsmReg::Rdx});
  (void)AddImm(c, &count, AsmReg::Rax, kValueWordOffset);
  const Jump done = OpenJump(c, &count, ShortJump::Jmp);
  LandJump(c, same, count);
  (void)Push(c, &count, AsmReg::Rcx);
  PrepareOperand(c, right, &count, LoadMode::Address, rightStorage, 0);
  (void)Pop(c, &count, AsmReg::Rcx);
  LandJump(c, done, count);
  c->RightReady = 1;
  c->LeftReady = 1;
  count = Flush(c, count);
  Rebind(right, t, inFunction);
  return count;
}

// Case C: variants on both sides.
uint64_t BothVariants(TYantCompiler* c, ExprOperand* left, ExprOperand* right, uint64_t count, bool inFunction,
                      int64_t opClass) {
  LoadLeftVariant(c, left, &count, opClass);
  (void)MovReg(c, &count, AsmReg::Rcx, AsmReg::Rax);
  // The right variant's address; the left one's waits on the stack.
  (void)Push(c, &count, AsmReg::Rcx);
  LoadRightVariant(c, right, &count);
  (void)Pop(c, &count, AsmReg::Rcx);
  TempVarRecord* t6 = Temp(c, TypeCode::Int, inFunction);
  TempVarRecord* t1 = Temp(c, TypeCode::Int64x3, inFunction);
  TempVarRecord* t3 = Temp(c, TypeCode::Vector, inFunction);
  if (t6 == nullptr || t1 == nullptr || t3 == nullptr) return count;
  StoreToTemp(c, &count, t6, 0, AsmReg::Rcx, AsmReg::Rdx, inFunction);  // the left variant's address
  LoadTypeWord(c, &count, AsmReg::Rcx, AsmReg::Rcx, 0);                  // the left type
  (void)Push(c, &count, AsmReg::Rcx);
  LoadTypeWord(c, &count, AsmReg::Rcx, AsmReg::Rax, 0);                  // the right type
  (void)Pop(c, &count, AsmReg::Rdx);
  (void)EmitRuntimeCheck(c, nullptr, &count, RuntimeCheck::Payload);     // rax = the right value
  CompareRegs32(c, &count, AsmReg::Rcx, AsmReg::Rdx);
  const Jump same = OpenJump(c, &count, ShortJump::Je);
  // The run-time types of the conversion: {target, source} in T1.
  (void)Push(c, &count, AsmReg::Rcx);
  StoreToTemp(c, &count, t1, 0, AsmReg::Rdx, AsmReg::Rcx, inFunction);
  (void)Pop(c, &count, AsmReg::Rcx);
  StoreToTemp(c, &count, t1, kSecondWord, AsmReg::Rcx, AsmReg::Rdx, inFunction);
  c->RightReady = 1;
  c->ConvSource = t1->offset;
  DeferredConvert(c, &count, t3->offset + kValueWordOffset, TypeCode::Variant, nullptr, kRightSourceCode,
                  inFunction);
  c->ConvSource = 0;
  c->RightReady = 0;
  TempAddress(c, &count, AsmReg::Rax, t3, inFunction);  // the start of T3, not its value word
  const Jump done = OpenJump(c, &count, ShortJump::Jmp);
  LandJump(c, same, count);
  LandJump(c, done, count);
  // The left variant's address back into rcx.
  if (inFunction) {
    (void)Load(c, &count, AsmReg::Rcx, FrameReg(c), t6->offset);
  } else {
    (void)Load(c, &count, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
    (void)Load(c, &count, AsmReg::Rcx, AsmReg::Rcx, t6->offset);
  }
  ReleaseTemporary(c, t6);
  right->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  right->valueWords[0] = reinterpret_cast<uint64_t>(t3);
  c->RightReady = 1;
  c->LeftReady = 1;
  return Flush(c, count);
}

// The default form with a variant on the left: the VARIANT column of the
// typed operations reads the left variant's current type itself and
// converts a right operand of another type into it (it is told the right
// operand's type code), so the code only loads the operands. Converting here
// as well would hand the routine a value of the variant's type labelled
// with the right operand's own type, and it would convert it a second time.
// rcx = the left variant; rax = the right value, or the value word of a
// right variant (the routine reads the type word before it and follows the
// value block of the three-component types).
uint64_t LeftVariantDefault(TYantCompiler* c, ExprOperand* right, ExprOperand* left, int64_t rightStorage,
                            uint64_t count, bool rightVariant, int64_t opClass) {
  LoadLeftVariant(c, left, &count, opClass);
  (void)Push(c, &count, AsmReg::Rax);
  if (rightVariant) {
    LoadRightVariant(c, right, &count);
    (void)AddImm(c, &count, AsmReg::Rax, kValueWordOffset);
  } else {
    PrepareOperand(c, right, &count, LoadMode::Address, rightStorage, 0);
  }
  (void)Pop(c, &count, AsmReg::Rcx);
  c->RightReady = 1;
  c->LeftReady = 1;
  return Flush(c, count);
}

}  // namespace

uint64_t PrepareVariantOperands(TYantCompiler* c, int64_t op, ExprOperand* left, ExprOperand* right,
                                int64_t rightStorage, uint64_t* count) {
  const bool leftVariant = c->LeftType == TypeCode::Variant;
  const bool rightVariant = c->RightType == TypeCode::Variant;
  const int64_t opClass =
      op >= 0 && op < kOperatorCodes ? static_cast<int64_t>(c->Context->OperatorTables->OpClassTable[op].opClass) : 0;
  const bool inFunction = IsRecord(c->currentFunction);
  uint64_t n = *count;
  if (!leftVariant && rightVariant) {
    n = RightVariant(c, right, n, inFunction);
  } else if (leftVariant && opClass != kAssignClass && !IsNativeCode(c)) {
    n = LeftVariantDefault(c, right, left, rightStorage, n, rightVariant, opClass);
  } else if (leftVariant && !rightVariant && opClass != kAssignClass) {
    n = LeftVariant(c, right, left, rightStorage, n, inFunction, opClass);
  } else if (leftVariant && rightVariant && opClass != kAssignClass) {
    n = BothVariants(c, left, right, n, inFunction, opClass);
  }
  *count = n;
  return n;
}

}  // namespace zav
