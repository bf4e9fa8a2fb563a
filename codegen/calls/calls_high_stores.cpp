// The stores of the default form's argument passing: with the address of
// the argument's storage in rax, a value and type pair on the machine
// stack, an integer element loaded by its width, the address itself, the
// address the storage holds, or a copy of the value (variants through the
// executive's variant assignment, strings through its string copy, other
// values inline). Every slot but a copy's is 8 bytes.
#include "codegen/calls/high_args.h"
#include "codegen/operands/operand_services.h"
#include "codegen/target.h"

namespace zav::high_args {

using namespace callseq;

namespace {

constexpr int64_t kShadowBytes = 32;
constexpr int64_t kAddressSlot = 8;
constexpr int64_t kVariantSlot = 24;
constexpr int64_t kStringSlot = 16;
constexpr int64_t kVariantPayload = 8;
// The assignment's source type of an array variable: its number word.
constexpr int64_t kArraySourceType = 9;

// rax += 8 as the fixed instruction (add x0, x0, #8 / add rax, 8).
void AddRaxPayload(Seq& q) {
  q.Fixed(CompileTarget().AddResultPayload);
}

// An empty cell at rax (type word 0) gets the type word: cmp qword [rax],
// 0; jne over; mov qword [rax], type (ARM64: ldr x16, [x0]; cbnz x16, over;
// movz x16, #type; str x16, [x0]).
void TypeEmptyCell(Seq& q, int64_t type) {
  const auto t = static_cast<uint32_t>(type);
  q.Fixed([t](uint8_t* out) { return CompileTarget().TypeEmptyCell(out, t); });
}

// reg = the stack pointer (ARM64: add xN, sp, #0, the first two argument
// registers only).
void MovFromSp(Seq& q, int64_t reg) {
  CompileTarget().MovFromSp(q.c(), q.pending(), reg);
}

// The cell at rax is made to hold the element's type T (int or float)
// unless it holds it already: its value is converted (an int stored into a
// float array, a float into an int array, an empty cell) and assigned
// back, so that the callee reads and writes a value of the type it
// declares. rax is the cell again afterwards.
//   cmp qword [rax], T; je over (ARM64: ldr x16, [x0]; cmp x16, #T; b.eq)
//   sub rsp, 16; [rsp+8] = cell; [rsp] = 0
//   convert([rsp], cell, T, variant); eq_variant(cell, [rsp], T, 0)
//   rax = [rsp+8]; add rsp, 16
// over:
void ConvertCellTo(Seq& q, int64_t type) {
  const auto t = static_cast<uint32_t>(type);
  const TargetOps& target = CompileTarget();
  const uint64_t start = *q.pending();
  q.Fixed([t, &target](uint8_t* out) { return target.CellTypeBranch(out, t); });
  const uint64_t branch = start + target.cellTypeBranchAt;
  const CArgRegs a = TargetArgRegs();
  const int64_t routine = CompileTarget().routineReg;
  q.RegImm(OpSub, Rsp, 16);
  q.MemReg(OpMov, Rsp, 8, Rax);
  q.RegReg(OpMov, a.a[1], Rax);
  q.RegReg(OpXor, routine, routine);
  q.MemReg(OpMov, Rsp, 0, routine);
  MovFromSp(q, a.a[0]);
  q.RegImm(OpMov, a.a[2], type);
  q.RegImm(OpMov, a.a[3], TypeCode::Variant);
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, kShadowBytes);
  q.Note("convert");
  q.Mem(OpCall, R12, kEftExecConvert);
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, kShadowBytes);
  q.RegMem(OpMov, a.a[0], Rsp, 8);
  MovFromSp(q, a.a[1]);
  q.RegImm(OpMov, a.a[2], type);
  q.RegImm(OpMov, a.a[3], 0);
  q.RegMem(OpMov, routine, R12, kEftVariantAssign);
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, kShadowBytes);
  q.Note("eq_variant");
  q.Reg(OpCall, routine);
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, kShadowBytes);
  q.RegMem(OpMov, Rax, Rsp, 8);
  q.RegImm(OpAdd, Rsp, 16);
  uint8_t* code = q.c()->InstrBuf;
  target.PatchCellTypeBranch(code + branch, *q.pending() - branch);
}

void StoreRaxSlot(Seq& q) {
  q.MemReg(OpMov, R14, 0, Rax);
  q.RegImm(OpAdd, R14, kAddressSlot);
}

bool ParamIsExternal(const VarRecord* p) { return p != nullptr && p->storage == BindStorage::External; }

// A plain variant that a variadic built-in takes beyond its parameters:
// its payload is passed.
bool VariadicBuiltinVariant(Seq& q, const FuncRecord* callee, const ExprOperand* arg,
                            const VarRecord* param) {
  return param == nullptr && callee->kind == CallKind::Builtin && callee->variadicKind == 3 &&
         callee->variadicVariants == 0 && q.c()->LeftType == TypeCode::Variant &&
         arg->valueKind != OperandKind::External;
}

bool AddressRule(const TYantCompiler* c, const FuncRecord* callee, const ExprOperand* arg,
                 const VarRecord* param, const HighArgClass& k) {
  if (k.structParam || callee->variadicKind == 4) return true;
  // An element of an array variable or of a class object's member array.
  // An element of an array of C doubles given by value is a copy of its
  // eight bytes, which are the double itself.
  const bool element = arg->IdxCnt != 0 || MemberElementType(c, arg) != 0;
  if (element && k.byValue && DoubleArrayElement(c, arg) != 0) return false;
  // An element of an array of objects given to an object parameter passes
  // the object its cell holds, as an object variable does, not the cell.
  if (element && k.byValue && ObjectArrayElement(c, arg) != 0) return false;
  // A by-value parameter gets a copy of a string element's text and of a
  // variant element's cell (the cell is the variant itself), not the
  // cell's address in the place of the value.
  const bool copiedVariant = k.byValue && k.isVariant && param != nullptr && c->LeftType == TypeCode::Variant;
  if (element && !(k.byValue && k.isString && IsStringArrayElement(arg) != 0) && !copiedVariant) return true;
  if (!element && HasMemberVar(arg) && !(k.byValue && ScalarMemberType(arg) != 0)) return true;
  const int64_t kind = arg->valueKind;
  return (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) && param != nullptr &&
         ParamTakesAddress(callee, param);
}

void StorePair(Seq& q) {
  const int64_t type = q.c()->LeftType;
  if (type == TypeCode::Pointer) {
    q.Mem(OpPush, Rax, 0, 32);
  } else {
    q.Reg(OpPush, Rax);
  }
  q.PushImm(type);
}

// A value of `stored` bytes copied into a script function's parameter slot
// (a BYTE, a WORD, a struct): r14 steps on over the rest of the slot,
// which ends at the next multiple of the frame's slot alignment, so that
// the next parameter starts where the callee's layout puts it. The blocks
// of the external-call area and of pushed pairs keep their own sizes.
void StepOverSlotRest(Seq& q, const FuncRecord* callee, int64_t stored) {
  if (UsesExtCallArea(callee->kind) || TakesPushedPairs(callee->kind) || stored <= 0) return;
  const auto align = static_cast<int64_t>(CodeTarget(q.c()).frameSlotAlign);
  if (align <= 1) return;
  const int64_t rest = (align - stored % align) % align;
  if (rest != 0) q.RegImm(OpAdd, R14, rest);
}

void StoreElement(Seq& q, const FuncRecord* callee, const ExprOperand* arg, int64_t valueSize) {
  *q.pending() += EmitLoadIntElement(q.c(), q.c()->InstrBuf + *q.pending(), arg);
  if (valueSize == 1 || valueSize == 2) {
    // A BYTE or WORD parameter is written in its own bytes, as a copied
    // value is.
    q.Op({.op = OpMov, .operands = 2, .reg1 = R14, .mem1 = 1, .imm1 = 0, .reg2 = Rsi,
          .size = static_cast<uint8_t>(8 * valueSize)});
    q.RegImm(OpAdd, R14, valueSize);
    StepOverSlotRest(q, callee, valueSize);
    return;
  }
  q.MemReg(OpMov, R14, 0, Rsi);
  q.RegImm(OpAdd, R14, kAddressSlot);
}

// An int or string element arrives as its cell, whatever variable holds
// it (a global, a local, an array parameter); a parameter that takes the
// address, and a variadic tail (no parameter), get its value word.
void StoreAddress(Seq& q, const FuncRecord* callee, const ExprOperand* arg, const VarRecord* param) {
  if (param != nullptr && ParamTakesAddress(callee, param) && !TakesPushedPairs(callee->kind)) {
    // A cell the store has just made is empty: it takes the element's type
    // (an int 0, an empty string, a float 0), so that what the callee
    // stores into its value word reads back as that type.
    if (const int64_t type = ElementCellType(q.c(), arg); type == TypeCode::Float || type == TypeCode::Int) {
      ConvertCellTo(q, type);
      AddRaxPayload(q);
    } else if (type != 0) {
      TypeEmptyCell(q, type);
      AddRaxPayload(q);
    }
  } else if (param == nullptr &&
             (IntElementType(q.c(), arg) == TypeCode::Int || IsStringArrayElement(arg) != 0 ||
              VariadicBuiltinVariant(q, callee, arg, param))) {
    // A variadic built-in takes an element of a variant's array as it takes
    // a plain variant: its payload, not the cell's type word.
    AddRaxPayload(q);
  }
  StoreRaxSlot(q);
}

void CopyVariant(Seq& q, bool wholeArray) {
  const CArgRegs a = TargetArgRegs();
  const int64_t routine = CompileTarget().routineReg;
  if (wholeArray) q.RegImm(OpAdd, Rax, kVariantPayload);
  q.RegImm(OpMov, a.a[3], 0);
  q.RegImm(OpMov, a.a[2], wholeArray ? kArraySourceType : q.c()->LeftType);
  q.RegReg(OpMov, a.a[1], Rax);
  q.RegReg(OpMov, a.a[0], R14);
  q.RegMem(OpMov, routine, R12, kEftVariantAssign);
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, kShadowBytes);
  q.Note("eq_variant");
  q.Reg(OpCall, routine);
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, kShadowBytes);
  q.RegImm(OpAdd, R14, kVariantSlot);
}

void CopyString(Seq& q, const ExprOperand* arg) {
  const CArgRegs a = TargetArgRegs();
  if (IsStringArrayElement(arg) != 0) AddRaxPayload(q);
  // Where the first argument register is the result register, the string
  // moves out of it first.
  if (a.a[0] == Rax) {
    q.RegReg(OpMov, a.a[1], Rax);
    q.RegReg(OpMov, a.a[0], R14);
  } else {
    q.RegReg(OpMov, a.a[0], R14);
    q.RegReg(OpMov, a.a[1], Rax);
  }
  q.Note("str_copy");
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, kShadowBytes);
  q.Mem(OpCall, R12, kEftCopyStringValue);
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, kShadowBytes);
  q.RegImm(OpAdd, R14, kStringSlot);
}

void CopyOther(Seq& q, const FuncRecord* callee, const ExprOperand* arg, const VarRecord* param,
               const HighArgClass& k) {
  if (arg->valueKind == OperandKind::External && !ParamIsExternal(param)) {
    q.RegImm(OpAdd, Rax, kVariantPayload);
  }
  if (k.valueSize == 8) {
    // The copy of a word is the same three requests at every site: a kept run.
    q.Kept(&q.c()->KeptCallRuns[TYantCompiler::kKeptWordArgument], {OpMov, OpAdd}, [&] {
      q.RegMem(OpMov, Rsi, Rax, 0);
      q.MemReg(OpMov, R14, 0, Rsi);
      q.RegImm(OpAdd, R14, kAddressSlot);
    });
    return;
  }
  if (k.valueSize == 4) {
    q.Fixed(CodeTarget(q.c()).LoadArgDword);
    q.MemReg(OpMov, R14, 0, Rsi);
    q.RegImm(OpAdd, R14, kAddressSlot);
    return;
  }
  if (k.valueSize <= 0) return;
  const TargetOps& t = CodeTarget(q.c());
  if (t.CopyArgBytes != nullptr) {
    q.Fixed([&](uint8_t* out) { return t.CopyArgBytes(out, static_cast<uint64_t>(k.valueSize)); });
  } else {
    q.RegReg(OpMov, Rdi, R14);
    q.RegReg(OpMov, Rsi, Rax);
    q.RegImm(OpMov, Rcx, k.valueSize);
    q.Fixed(t.CopyBytesForward);
    q.RegReg(OpMov, R14, Rdi);
  }
  StepOverSlotRest(q, callee, k.valueSize);
}

}  // namespace

bool StoresWordCopy(const TYantCompiler* c, const FuncRecord* callee, const ExprOperand* arg,
                    const VarRecord* param, const HighArgClass& k) {
  // StoreArgument's rules in its order, down to the copy of a word.
  if (TakesPushedPairs(callee->kind)) return false;
  if (IsDirectIntElementArg(c, arg, callee, param, k.byValue, k.isVariant, k.isString, k.structParam,
                            k.valueSize) != 0) {
    return false;
  }
  if (AddressRule(c, callee, arg, param, k) || k.loadThrough || !k.byValue || k.isVariant || k.isString) {
    return false;
  }
  return k.valueSize == 8 && !(arg->valueKind == OperandKind::External && !ParamIsExternal(param));
}

void StoreArgument(Seq& q, const FuncRecord* callee, const ExprOperand* arg, const VarRecord* param,
                   const HighArgClass& k) {
  if (TakesPushedPairs(callee->kind)) {
    StorePair(q);
    return;
  }
  if (IsDirectIntElementArg(q.c(), arg, callee, param, k.byValue, k.isVariant, k.isString,
                            k.structParam, k.valueSize) != 0) {
    StoreElement(q, callee, arg, k.valueSize);
    return;
  }
  if (AddressRule(q.c(), callee, arg, param, k)) {
    StoreAddress(q, callee, arg, param);
    return;
  }
  if (k.loadThrough) {
    // A by-reference parameter's slot holds the address; a member reached
    // through a variant is loaded as the address its temporary holds, which
    // rax has already.
    const bool memberTemp =
        arg->valueKind == OperandKind::StaticMemberTemp || arg->valueKind == OperandKind::FrameMemberTemp;
    if (!memberTemp) q.RegMem(OpMov, Rax, Rax, 0);
    if (VariadicBuiltinVariant(q, callee, arg, param)) q.RegImm(OpAdd, Rax, kVariantPayload);
    StoreRaxSlot(q);
    return;
  }
  if (!k.byValue) {
    if (arg->valueKind == OperandKind::External && !ParamIsExternal(param)) {
      q.RegImm(OpAdd, Rax, kVariantPayload);
    }
    if (VariadicBuiltinVariant(q, callee, arg, param)) q.RegImm(OpAdd, Rax, kVariantPayload);
    StoreRaxSlot(q);
    return;
  }
  if (k.isVariant) {
    CopyVariant(q, k.wholeArray);
  } else if (k.isString) {
    CopyString(q, arg);
  } else {
    CopyOther(q, callee, arg, param, k);
  }
}

}  // namespace zav::high_args
