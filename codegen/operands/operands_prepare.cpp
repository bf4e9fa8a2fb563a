// Operand preparation: the one entry through which a generator makes an
// operand usable by its next instruction.
//
// A constant is placed at the end of the module's initialised data
// (DataSize when the preparation starts: nothing aligns it) and reached
// from the code that the same call emits, so every reference names bytes
// placed right behind it. Each use places its constant anew.
//
// The layouts placed (offset D):
//   kinds 1-3   three 64-bit words                            24 bytes
//   kinds 4-6   one 64-bit word                                8 bytes
//   kind 261    the value as a 32-bit float, then 4 bytes left  8 bytes
//   kind 7      0, the length L, the characters' address
//               (native code: D + 24 made absolute by a relocation,
//               0 where the code takes the characters themselves;
//               the default form: 0), the L characters, a 0    L + 25
// The 16 bytes from D + 8 are the string value itself.
//
// How the code reaches D: native code through a PC-relative reference
// (relocation kind 6); the default form from the data base in thread
// context word 504 (rbx), its lea displacement written in 4 bytes and
// relocated with kind 4.
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/detail/relocations.h"
#include "codegen/detail/requests.h"
#include "codegen/operands/operands.h"
#include "codegen/target.h"
#include "codegen/classes/classify.h"
#include "codegen/image/relocations.h"
#include "codegen/image/sbin_reloc.h"
#include "codegen/code_buffer/code_buffer.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kConstantSlack = 64;        // reserved before every placement
constexpr uint64_t kStringHeaderBytes = 24;    // header word, length, characters' address
constexpr uint64_t kStringValueOffset = 8;     // the string value within the header
constexpr uint64_t kStrConstFirstCapacity = 64;
// A default-form displacement below this is encoded with a placeholder, so
// that the instruction always carries a 4-byte field.
constexpr uint64_t kShortDisplacementLimit = 128;
constexpr int64_t kDisplacementPlaceholder = 256;

bool IsStringKind(int64_t kind) { return kind == TypeCode::String; }

void Put64(uint8_t* at, uint64_t v) { CopyBytes(at, &v, sizeof v); }

// Appends a string constant's data offset to the list the image writer
// stores with the module (the text pointer the loader sets).
void AppendStrConst(TYantCompiler* c, uint64_t offset) {
  AppendWord(&c->StringFixups, &c->StringFixupCount, &c->StringFixupCap, kStrConstFirstCapacity,
             offset);
}

// The load step of a constant at D: its value (wantValue) or its address
// into the result register.
void LoadConstant(TYantCompiler* c, uint64_t* count, uint64_t d, bool wantValue) {
  if (IsNativeCode(c)) {
    const TargetOps& t = CodeTarget(c);
    uint64_t field = 0;
    const uint64_t n = wantValue ? t.DataValueLoad(c->InstrBuf + *count, d, &field) : 0;
    if (n != 0) {
      (void)QueueArmDataReloc(c, *count + field);
      *count += n;
    } else {
      *count += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, *count, d, nullptr);
      if (wantValue) *count += t.LoadResultWord(c->InstrBuf + *count);
    }
    c->Context->Operands->OperandState.ResultState = ResultReg::Address;
    if (wantValue) c->Context->Operands->OperandState.ResultState = ResultReg::Value;
    return;
  }
  // mov rbx, [r13 + 504] (ldr x19, [x21, #504]): the data base.
  if (!EmitRequest(c, count,
                   {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rbx, .reg2 = AsmReg::R13,
                    .mem2 = 1, .imm2 = static_cast<int64_t>(offsetof(ThreadContext, ConstBase))})) {
    return;
  }
  const bool placeholder = CodeTarget(c).ripRelative && d < kShortDisplacementLimit;
  const uint64_t start = *count;
  if (!EmitRequest(c, count,
                   {.op = wantValue ? OpMov : OpLea, .operands = 2, .reg1 = AsmReg::Rax,
                    .reg2 = AsmReg::Rbx, .mem2 = 1,
                    .imm2 = placeholder ? kDisplacementPlaceholder : static_cast<int64_t>(d)})) {
    return;
  }
  if (placeholder) StoreLe32(c->InstrBuf + *count - 4, static_cast<uint32_t>(d));
  if (!wantValue && *count - start >= 4) (void)QueueDataReloc(c, *count - 4);
}

// Places the constant's bytes at D (the room is reserved).
void PlaceConstant(TYantCompiler* c, ExprOperand* op, uint64_t* count, uint64_t d) {
  uint8_t* at = c->DataBuf + d;
  switch (OperandKindOf(op)) {
    case TypeCode::Int64x3:
    case TypeCode::Color:
    case TypeCode::Vector:
      for (int i = 0; i < 3; ++i) Put64(at + 8 * i, op->valueWords[i]);
      c->DataSize += 24;
      return;
    case TypeCode::Int:
      if (c->b64Operand == 1) c->b64Operand = 0;
      [[fallthrough]];
    case TypeCode::Float:
    case TypeCode::Int64:
      Put64(at, op->valueWords[0]);
      c->DataSize += 8;
      return;
    case TypeCode::CFloat: {
      double value;
      CopyBytes(&value, &op->valueWords[0], sizeof value);
      const auto single = static_cast<float>(value);  // rounds to nearest
      CopyBytes(at, &single, sizeof single);
      c->DataSize += 8;
      return;
    }
    case TypeCode::String: {
      const uint64_t length = op->valueWords[1];
      ReserveDataSpace(c, length + kStringHeaderBytes + 1);
      at = c->DataBuf + d;
      g_StrUtil.ZeroMem(at, kStringHeaderBytes);
      Put64(at + 8, length);
      // Native code given the characters themselves reads no string
      // value, so the value's pointer (an absolute address the loader
      // would have to rebase) is left out.
      if (IsNativeCode(c) && c->bPtrOperand == 0) {
        Put64(at + 16, d + kStringHeaderBytes);
        AddRelocation(c, d + 16, RelocKind::Abs64, 0, 1);
      }
      if (length != 0) CopyBytes(at + kStringHeaderBytes, reinterpret_cast<const void*>(op->valueWords[0]), length);
      at[kStringHeaderBytes + length] = 0;
      if (c->bPtrOperand == 0) {
        AppendStrConst(c, d);
        (void)EmitRequest(c, count, {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rax,
                                     .imm2 = static_cast<int64_t>(kStringValueOffset)});
      } else if (IsNativeCode(c)) {
        (void)EmitRequest(c, count, {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rax,
                                     .imm2 = static_cast<int64_t>(kStringHeaderBytes)});
      }
      c->DataSize += length + kStringHeaderBytes + 1;
      return;
    }
    default:
      return;  // no bytes: callers pass only constant kinds
  }
}

// An operand that names a variable, a member or a temporary.
bool NamedOperand(const ExprOperand* op) {
  const int64_t kind = OperandKindOf(op);
  return (op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp) ||
         (OperandValue(op) != 0 &&
          (kind == OperandKind::Global || kind == OperandKind::Local || kind == OperandKind::LookupLocal ||
           kind == OperandKind::Param || kind == OperandKind::RefParam || kind == OperandKind::StaticTemp ||
           kind == OperandKind::FrameTemp || kind == OperandKind::StaticMemberTemp ||
           kind == OperandKind::FrameMemberTemp));
}

// A constant operand: its bytes in the data buffer, its address or value
// loaded. Out of line, so that the variable operands, which every
// operation loads, pass through a call without the constant path's frame.
[[gnu::noinline]] void PrepareConstant(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode) {
  // The room comes first: the first reservation of a module is what makes
  // its data buffer, and D must be an offset inside it.
  ReserveDataSpace(c, kConstantSlack);
  const bool isString = IsStringKind(OperandKindOf(op));
  // A string constant starts on an 8-byte boundary: its characters follow
  // its 24-byte head and must lie where a chunk would, or the string
  // operations refuse them as damaged. The padding is zero.
  if (isString) {
    while ((c->DataSize & 7) != 0) c->DataBuf[c->DataSize++] = 0;
  }
  const uint64_t d = c->DataSize;
  // A string's value lives in memory: its register always holds an address.
  const bool wantValue = c->bMove == 1 && c->bPtrOperand == 0 && !isString;
  LoadConstant(c, count, d, wantValue);
  if (IsNativeCode(c) && isString) c->Context->Operands->OperandState.ResultState = ResultReg::Value;

  if (resultMode == LoadMode::Push || resultMode == LoadMode::PushAlso) {
    const AsmRequest toValue = {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rax,
                                .imm2 = static_cast<int64_t>(kStringValueOffset)};
    if (isString) (void)EmitRequest(c, count, toValue);
    (void)EmitRequest(c, count, {.op = OpPush, .operands = 1, .reg1 = AsmReg::Rax});
    if (isString) {
      (void)EmitRequest(c, count, {.op = OpSub, .operands = 2, .reg1 = AsmReg::Rax,
                                   .imm2 = static_cast<int64_t>(kStringValueOffset)});
    }
  }

  PlaceConstant(c, op, count, d);
}

}  // namespace

void PrepareOperand(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode,
                    int64_t storage, int64_t viaContextFrame) {
  if (IsNativeCode(c)) c->Context->Operands->OperandState.ResultState = ResultReg::None;
  if (storage != StorageCode::Constant) {
    if (IsNativeCode(c) && NamedOperand(op)) {
      (void)LoadVarOperand(c, op, count, resultMode);
    } else {
      GetIOpr(c, op, count, resultMode, viaContextFrame);
    }
    return;
  }
  PrepareConstant(c, op, count, resultMode);
}

}  // namespace zav
