// Integer multiplication, division and remainder (GenMulDivMod), for both
// compile forms: like a compound assignment on the left operand. The right
// operand's value goes to the scratch register (r11 / x9), the left
// operand's address to the pointer register (rcx / x1) and its value to the
// result register; the product, quotient or remainder is stored back
// through the pointer register. The right operand waits in the thread
// context's scratch word while the left operand is addressed.
//
// Division truncates toward zero and the remainder takes the dividend's
// sign. A zero divisor traps, and so does the smallest 64-bit value divided
// by -1 (x86-64 raises its divide error; ARM64 reaches udf #0xfe08). In
// native code an unsigned 64-bit operand (QWORD) divides unsigned. In the
// default form on x86-64 a division with a negative operand first calls
// the executive's report of such divisions, unless ZAV_NO_DIVNEG is set
// when the code is compiled.

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/compiler/settings.h"
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operations.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/operators/operators_context.h"
#include "codegen/shared_layout.h"

#include "codegen/classes/classify.h"
namespace zav {

using namespace operand_forms;

namespace {


namespace Op {
enum : int64_t { MulEq = 3, DivEq = 4, Mod = 25, Mul = 26, Div = 27 };
}  // namespace Op

const VarRecord* VariableOf(const ExprOperand* op) {
  if (!IsVarKind(OperandKindOf(op))) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  return IsRecord(v) ? v : nullptr;
}

// The element type the right operand's subscripts reach: the pointee of a
// pointer that is no array, the type of an array that is no pointer, else
// a C pointer.
int64_t SubscriptElementType(const VarRecord* v) {
  const bool pointer = v->level > 0 || v->type == TypeCode::Pointer;
  const bool array = v->dimList != nullptr;
  if (pointer && !array) return v->pointee;
  if (array && !pointer) return v->type;
  return TypeCode::Pointer;
}

// Native code: the right operand's load left its value, not its address.
bool RightValueInRegister(const TYantCompiler* c, const ExprOperand* right) {
  if (OperandKindOf(right) == kCallResultKind) return true;
  const VarRecord* v = VariableOf(right);
  if (v == nullptr) return false;
  if (right->IdxCnt != 0) return SubscriptElementType(v) >= TypeCode::Byte;
  const ClassRecord* binding = VarBinding(v);
  return !HasMember(right) && v->dimList == nullptr && IsObjectClassKind(binding) &&
         OwnerClassOf(c) != nullptr;
}

// r11 / x9 = the constant.
void LoadConstant(TYantCompiler* c, uint64_t* count, int64_t value) {
  CodeTarget(c).LoadScratchConst(c, count, value);
}

// The call of the report of a division with a negative operand (67
// bytes): skipped unless rax or r11 is negative; every register the
// division reads is kept.
void DivNegReport(TYantCompiler* c, uint64_t* count) {
  const BlockNode* s = c->Context->CodeBuffer->EmitState.CurStatement;
  const auto line = static_cast<uint32_t>(s != nullptr ? s->line : 0);
  *count += CodeTarget(c).DivNegReport(c->InstrBuf + *count, line);
}

// The default form's multiplication, division or remainder of an int
// frame slot (a local or a temporary) by a constant, written at once with
// the bytes of the general sequence below (its requests as the encoder
// writes them, a division's report included as the switch has it), and
// the compiler's words, the trace line and the encoder left as it leaves
// them. -1 where the operation is not of that shape.
[[gnu::noinline]] int64_t DirectSlotMulDiv(TYantCompiler* c, int64_t op, ExprOperand* left, ExprOperand* right,
                                             int64_t rightMode) {
  const TargetOps& t = CodeTarget(c);
  if (GeneralOperatorPathOnly() || t.WriteSlotMulDiv == nullptr || IsNativeCode(c) ||
      rightMode != StorageCode::Constant || left == nullptr || right == nullptr) {
    return -1;
  }
  uint8_t form;
  switch (op) {
    case Op::Mul: case Op::MulEq: form = SlotMulDiv::Multiply; break;
    case Op::Div: case Op::DivEq: form = SlotMulDiv::Divide; break;
    case Op::Mod: form = SlotMulDiv::Remainder; break;
    default: return -1;
  }
  // Nothing prepared, nothing asked of the loaders, no pointer or class in
  // work, no listing of the requests.
  if (c->RightReady != 0 || c->LeftReady != 0 || c->bPtrOperand != 0 || c->LeftIsPointer != 0 ||
      c->RightIsPointer != 0 || c->PointeeType != 0 || c->PointerLevel != 0 || c->LeftClass != nullptr ||
      c->bMove != 0 || c->LoadAddrOnce != 0 || c->bIndexLoad != 0 || c->AsmBin->listing != 0) {
    return -1;
  }
  if ((c->LeftType != 0 && c->LeftType != TypeCode::Int) || (c->RightType != 0 && c->RightType != TypeCode::Int)) {
    return -1;
  }
  int32_t offset = 0;
  const VarRecord* local = nullptr;
  if (!DirectFrameSlot(c, left, &offset, &local)) return -1;
  // The left operand's loader: its trace line and the words it leaves.
  if (local != nullptr) TraceSiteLine(c, TraceSite::Local, local);
  // The report of a negative operand (int operands divide signed).
  int64_t reportLine = -1;
  if (form != SlotMulDiv::Multiply) {
    int64_t& noDivNeg = c->Context->Operators->NoDivNegSetting;
    if (noDivNeg < 0) noDivNeg = EnvNoDivNeg() ? 1 : 0;
    const BlockNode* s = c->Context->CodeBuffer->EmitState.CurStatement;
    if (noDivNeg == 0) reportLine = static_cast<uint32_t>(s != nullptr ? s->line : 0);
  }
  uint64_t lastAt = 0;
  const uint64_t n =
      t.WriteSlotMulDiv(c->InstrBuf, form, offset, static_cast<int64_t>(OperandValue(right)), reportLine, &lastAt);
  c->LastSubCount = 0;
  c->bArgLoad = 0;
  c->Context->Operands->OperandState.ResultState = ResultReg::None;
  // The encoder as the last request (pop r12) left it.
  c->AsmBin->outPtr = c->InstrBuf + lastAt;
  c->AsmBin->byteCount = 2;
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
  StoreHighResult(c, left, right);
  return 1;
}

}  // namespace

int64_t GenMulDivMod(TYantCompiler* c, int64_t op, ExprOperand* left, ExprOperand* right,
                     int64_t rightMode) {
  if (const int64_t done = DirectSlotMulDiv(c, op, left, right, rightMode); done >= 0) return done;
  uint64_t count = 0;
  const bool native = IsNativeCode(c);
  const TargetOps& t = CodeTarget(c);
  const bool constant = rightMode == StorageCode::Constant;

  // 1.
  (void)Push(c, &count, AsmReg::R12);

  // 2. The right operand's reference into the result register.
  const bool preloaded = c->RightReady != 0;
  bool valueLoaded = false;
  if (preloaded) {
    c->RightReady = 0;
  } else if (!constant) {
    if (c->RightIsPointer == 1 || c->PointeeType != 0) c->bArgLoad = 1;
    PrepareOperand(c, right, &count, LoadMode::Value, rightMode, 0);
    c->bMove = 0;
    valueLoaded = native && c->Context->Operands->OperandState.ResultState == ResultReg::Value;
  }

  // 3. It waits in the thread context while the left operand is addressed.
  if (!constant) {
    (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::R13, .mem1 = 1,
                                  .imm1 = kCtxScratch, .reg2 = AsmReg::Rax});
  }

  // 4. The left operand's address into the result register.
  if (c->LeftReady != 0) {
    c->LeftReady = 0;
    (void)MovReg(c, &count, AsmReg::Rax, AsmReg::Rcx);
  } else {
    if (c->bPtrOperand != 0) c->bArgLoad = 1;
    GetWrittenOperand(c, left, &count);
    c->bArgLoad = 0;
  }

  // 5. The right value into the scratch register.
  if (constant) {
    LoadConstant(c, &count, static_cast<int64_t>(OperandValue(right)));
  } else {
    (void)Load(c, &count, AsmReg::Rcx, AsmReg::R13, kCtxScratch);
    const bool loaded = valueLoaded || (native && !preloaded && RightValueInRegister(c, right));
    if (loaded) {
      (void)MovReg(c, &count, AsmReg::R11, AsmReg::Rcx);
    } else {
      (void)Load(c, &count, AsmReg::R11, AsmReg::Rcx, 0);
      // In the default form a narrow value is widened from its own bytes:
      // an element of an array of a narrow C integer, a member, a variable.
      if (!native && IsNarrowInteger(SubscriptResultType(c, right))) {
        count += EmitExtendRegToInt64(c->InstrBuf + count, SubscriptResultType(c, right), ExtendReg::Scratch);
      } else if (!native && c->RightIsPointer == 0 &&
                 (HasMember(right) || (right->IdxCnt == 0 && IsVarKind(OperandKindOf(right))))) {
        count += EmitExtendRegToInt64(c->InstrBuf + count, c->RightType, ExtendReg::Scratch);
      }
    }
  }

  // 6. The left address to the pointer register, its value loaded.
  (void)MovReg(c, &count, AsmReg::Rcx, AsmReg::Rax);
  (void)Load(c, &count, AsmReg::Rax, AsmReg::Rcx, 0);

  // 7. A narrow C left operand is widened, and stored back narrow.
  int64_t lt = 0;
  if (c->bPtrOperand != 0 && c->PointerLevel == 1 && c->LeftType == TypeCode::Int &&
      left->IdxCnt != 0) {
    lt = c->PointeeType;
  } else if (c->PointerLevel == 0) {
    lt = c->LeftType;
  }
  // An element of an array of a narrow C integer lies packed in both
  // forms, and so does a narrow variable in the default form: it is
  // widened, and only its own bytes are stored back.
  const int64_t element = SubscriptResultType(c, left);
  if (IsNarrowInteger(element)) lt = element;
  const bool plainNarrow = !native && c->bPtrOperand == 0 && left->IdxCnt == 0 && !HasMember(left) &&
                           IsVarKind(OperandKindOf(left)) && IsNarrowInteger(lt);
  const bool extend = IsNarrowInteger(element) || plainNarrow ||
                      (native ? (c->bPtrOperand != 0 || HasMember(left)) : (c->bPtrOperand == 0 && HasMember(left)));
  int64_t width = 0;
  if (extend && IsNarrowInteger(lt)) {
    width = NarrowWidth(lt);
    count += t.ExtendResultByType(c->InstrBuf + count, lt);
  }

  // 8.
  (void)EmitRequest(c, &count, {.op = OpXor, .operands = 2, .reg1 = AsmReg::Rdx, .reg2 = AsmReg::Rdx});

  const bool unsignedOperand = c->LeftType == TypeCode::Qword || c->RightType == TypeCode::Qword;
  if (op == Op::Mul || op == Op::MulEq) {
    // 9. The low 64 bits of the product.
    count += t.MulScratch(c->InstrBuf + count);
  } else {
    // 10. Division and remainder.
    int64_t& noDivNeg = c->Context->Operators->NoDivNegSetting;
    if (noDivNeg < 0) noDivNeg = EnvNoDivNeg() ? 1 : 0;
    if (noDivNeg == 0 && !native && !unsignedOperand) DivNegReport(c, &count);
    t.Divide(c, &count, native && unsignedOperand);
  }

  // 11. The result through the pointer register, only the C variable's
  // bytes when it is narrow.
  (void)EmitRequest(c, &count,
                    {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx, .mem1 = 1,
                     .reg2 = op == Op::Mod ? AsmReg::Rdx : AsmReg::Rax,
                     .size = static_cast<uint8_t>(width * 8), .force32 = width == 4});

  // 12, 13.
  (void)Pop(c, &count, AsmReg::R12);
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;

  // 14.
  StoreHighResult(c, left, right);
  return 1;
}

}  // namespace zav
