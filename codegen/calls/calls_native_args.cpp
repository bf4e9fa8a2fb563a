// The arguments of a native call, by the target's C convention.
//
// The caller reserves an area of 8-byte slots on the machine stack (slot 0
// at the stack pointer), clears it, evaluates every argument into x0 or
// rax and stores it into its slot; then the slots that travel in
// registers are loaded into them: on x86-64 here (the first six into rdi,
// rsi, rdx, rcx, r8, r9), on ARM64 by the call compiler just before the
// branch (EmitArmLoadCallArgs, x0-x7 and d0-d7 by the callee's declared
// parameters). Structs by value reach a machine function as the address
// of a private copy in the caller's frame (x86-64: a struct of up to 16
// bytes that travels in integer registers is copied into its slots), and
// a struct result gets an area in the caller's frame. A C function takes
// no struct by value: its call is refused. All code goes behind the bytes
// pending in the instruction buffer, which are flushed before every
// nested compilation and whenever they fill half the buffer.
#include <cstring>

#include "codegen/operators/materialize.h"
#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/image/image_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/calls/call_args.h"
#include "codegen/calls/binding_forms.h"
#include "codegen/calls/call_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/image/relocations.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operators_float.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/records.h"
#include "codegen/target.h"
#include "frontend/statements/punctuation.h"

namespace zav {

namespace {

constexpr uint64_t kMarkSlots = 64;        // arguments whose variadic float mark is kept
constexpr int64_t kThisObjectType = 31;    // the variable this_obj names
constexpr int64_t kObjectSlot = 16;        // frame offset of a method's object pointer
constexpr int32_t kVarArgsField = 0x2A8;   // thread context: the address of slot 0 of a variadic call
// Bytes pending after which the lowering appends them before the next
// argument: the largest argument sequence fits the other half.
constexpr uint64_t kFlushAbove = kInstrBufRoom / 2;

constexpr const char* kMsgStructArgOutside = "a struct passed by value outside a function is not supported natively yet";
constexpr const char* kMsgVariadicStructReturn = "a variadic function returning a struct by value is not supported natively";
constexpr const char* kMsgStructReturnOutside = "a struct returned by value outside a function is not supported natively yet";
constexpr const char* kMsgUntypedFloatArg =
    "an indirect native call with floating-point arguments needs a typed function pointer (cause 9): the callee's "
    "parameter types are unknown";

constexpr const char* kMsgUntypedStructArg =
    "an indirect native call with a struct argument by value needs a typed function pointer: the callee's "
    "parameter types are unknown (pass a pointer)";

struct Lowering {
  TYantCompiler* c;
  FuncRecord* callee;
  ExprOperand* call;
  uint64_t argCount;
  uint64_t* pending;
  const TargetOps& t;
  int64_t marks[kMarkSlots];

  uint8_t* At() const { return c->InstrBuf + *pending; }
  void Flush() {
    if (*pending == 0) return;
    AppendInstr(c, *pending);
    *pending = 0;
  }
};

bool IsCFunction(const FuncRecord* f) { return f->kind == CallKind::Library || f->kind == CallKind::DllFunction; }

bool IsListEnd(const ExprOperand* arg) { return arg == nullptr || arg->base.kind == kArgListEnd; }

// A new area of the current function's frame: its offset, the frame sizes
// grown by size rounded up to 8.
int64_t ReserveFrameTemp(TYantCompiler* c, uint64_t size) {
  FuncRecord* f = c->currentFunction;
  const uint64_t rounded = (size + 7) & ~uint64_t{7};
  const uint64_t offset = FuncStackSize(f);
  FuncStackSize(f) += rounded;
  FuncBodyStackSize(f) += rounded;
  return static_cast<int64_t>(offset);
}

int64_t TempOffset(const ExprOperand* arg) {
  const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(arg));
  return IsRecord(t) ? t->offset : 0;
}

// The argument's address into a frame temporary, which the operand names
// afterwards (the unary compiler's address-of). False after a report.
bool TakeAddress(Lowering& l, ExprOperand* arg) {
  l.Flush();
  return l.c->UnaryOp(ExprOp::AddrOf, &arg->base) != 0;
}

// ---- The C function rule --------------------------------------------------

bool CheckCFunction(Lowering& l) {
  if (ReturnsStructByValue(l.callee) != 0) {
    l.c->ReportError(kMsgStructReturnAcrossCAbi);
    return false;
  }
  for (const VarRecord* p = l.callee->params; IsRecord(p); p = p->next) {
    if (IsMemoryStructVar(p) != 0 || X86StructParamRegs(p) != 0) {
      l.c->ReportError(kMsgStructParamAcrossCAbi);
      return false;
    }
  }
  return true;
}

// A function of C declared in the module (extern "C") where the
// parameters are bound by their class: C takes a struct of up to 16 bytes
// or a homogeneous floating-point aggregate in registers, not as the
// address of a copy that the lowering passes; a larger struct goes as
// that address under C's rules too.
constexpr int64_t kCopiedStructAbove = 16;

bool CheckCImportStructs(Lowering& l) {
  if (!l.t.paramsByClass || !FuncIsCImport(l.callee)) return true;
  for (const VarRecord* p = l.callee->params; IsRecord(p); p = p->next) {
    if (IsMemoryStructVar(p) != 0 &&
        (p->classRecord->size <= kCopiedStructAbove || HfaMemberCount(p->classRecord, nullptr) > 0)) {
      l.c->ReportError(kMsgStructParamAcrossCAbi);
      return false;
    }
  }
  return true;
}

// ---- The struct and array pre-pass ----------------------------------------

// A memory struct: the argument's address, a copy in the frame, and the
// copy's address in the argument's temporary.
bool CopyMemoryStruct(Lowering& l, ExprOperand* arg, const VarRecord* p) {
  TYantCompiler* c = l.c;
  l.Flush();
  if (!InFunction(c)) {
    c->ReportError(kMsgStructArgOutside);
    return false;
  }
  const uint64_t size = (static_cast<uint64_t>(p->classRecord->size) + 7) & ~uint64_t{7};
  if (!TakeAddress(l, arg)) return false;
  const int64_t temp = TempOffset(arg);
  const int64_t copy = ReserveFrameTemp(c, size);
  const uint64_t n = l.t.StructCopyToFrame(c->InstrBuf, static_cast<uint64_t>(temp), static_cast<uint64_t>(copy), size);
  AppendInstr(c, n);
  return true;
}

bool NamedVariable(const ExprOperand* arg) {
  const int64_t k = OperandKindOf(arg);
  const bool named = arg->base.kind == 4 || arg->base.kind == kOperandBound;
  return named && (k == OperandKind::Global || k == OperandKind::Local || k == OperandKind::LookupLocal ||
                   k == OperandKind::Param || k == OperandKind::RefParam || k == OperandKind::External);
}

const VarRecord* PrototypeParams(const FuncRecord* callee);

// A struct named whole (no subscript, no member): given to a parameter
// that takes it by reference, its block's address goes, as &v would.
bool NamedBlock(const ExprOperand* arg) {
  if (!NamedVariable(arg) || arg->IdxCnt != 0 || callseq::HasMemberVar(arg)) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(arg));
  if (!IsRecord(v) || v->dimList != nullptr || v->dims != 0) return false;
  return v->type == TypeCode::Pointer && v->level == 0 && IsStructClass(v->classRecord);
}

// The callee of a by-reference pointer parameter reads its slot as the
// address of a pointer word (the front end makes a scalar taken by
// reference such a pointer, read as p[0]). A plain number (a named int
// or the temporary of a value) is no pointer word: it goes behind one.
bool IsScalarType(int64_t t) {
  return t == TypeCode::Float || t == TypeCode::Int64 || t == TypeCode::Int ||
         (t >= TypeCode::Byte && t <= TypeCode::SQword);
}

// What a variable gives after n subscripts: a scalar of no pointer level
// (its dimensions count as levels).
bool ScalarAfter(const VarRecord* v, uint64_t n) {
  if (!IsRecord(v)) return false;
  const int64_t level = v->level + (v->dimList != nullptr ? v->dims : 0) - static_cast<int64_t>(n);
  if (level != 0 || (v->dimList == nullptr && v->dims != 0)) return false;
  return IsScalarType(v->pointee != 0 ? v->pointee : v->type);
}

bool ScalarReferent(const ExprOperand* arg) {
  const int64_t k = OperandKindOf(arg);
  if (k == OperandKind::FrameTemp || k == OperandKind::StaticTemp) {
    if (arg->IdxCnt != 0 || callseq::HasMemberVar(arg)) return false;
    const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(arg));
    return IsRecord(t) && t->level == 0 && IsScalarType(t->type);
  }
  if (!NamedVariable(arg)) return false;
  if (const VarRecord* m = OperandMember(arg)) return ScalarAfter(m, arg->MmbrIdxCnt);
  return ScalarAfter(reinterpret_cast<const VarRecord*>(OperandValue(arg)), arg->IdxCnt);
}

// A call through an address with no parameter list: a struct named by
// value would go as one word that the callee cannot read as its struct.
bool UntypedStructArgument(const Lowering& l) {
  const FuncRecord* f = l.callee;
  if (f->kind != CallKind::PointerCallee || l.c->Context->Calls->PendingIndirectCall.Target == nullptr ||
      IsRecord(PrototypeParams(f))) {
    return false;
  }
  ExprOperand* arg = OperandNext(l.call);
  for (uint64_t i = 0; i < l.argCount && !IsListEnd(arg); ++i, arg = OperandNext(arg)) {
    if (!NamedVariable(arg)) continue;
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(arg));
    if (IsRecord(v) && v->type == TypeCode::Pointer && v->level == 0 && NoArrayDims(v->dims) &&
        (v->pointee == TypeCode::StructType || v->pointee == TypeCode::ClassType) && IsRecord(v->classRecord)) {
      return true;
    }
  }
  return false;
}

bool PrePass(Lowering& l) {
  TYantCompiler* c = l.c;
  ExprOperand* arg = OperandNext(l.call);
  const VarRecord* p = l.callee->params;
  if (UntypedStructArgument(l)) {
    c->ReportError(kMsgUntypedStructArg);
    return false;
  }
  for (uint64_t i = 0; i < l.argCount && IsRecord(p) && !IsListEnd(arg); ++i, p = p->next, arg = OperandNext(arg)) {
    if (IsMemoryStructVar(p) != 0 && !CopyMemoryStruct(l, arg, p)) return false;
    if (UnsizedArrayOperandVar(arg) != nullptr) {
      l.Flush();
      if (EmitPushOperandValue(c, arg) == 0) return false;
    } else if (l.t.structRegPairs && X86StructParamRegs(p) != 0) {
      if (!TakeAddress(l, arg)) return false;
    }
    if (IsRefBlockParam(p) && NamedBlock(arg) && !TakeAddress(l, arg)) return false;
    if (p->storage == Storage::ByRef && p->type == TypeCode::Pointer && p->level >= 1) {
      l.Flush();
      if (!NamedVariable(arg)) (void)MaterializeOperand(c, arg, InFunction(c) ? 1 : 0, 0);
      if (ScalarReferent(arg) && !TakeAddress(l, arg)) return false;
      if (!TakeAddress(l, arg)) return false;
    }
  }
  return true;
}

// ---- The area -------------------------------------------------------------

uint64_t SlotCount(const Lowering& l) {
  if (!l.t.structRegPairs) return l.argCount;
  return static_cast<uint64_t>(X86IntRegsForParams(l.callee, static_cast<int64_t>(l.argCount)));
}

void ReserveArea(Lowering& l, uint64_t slots) {
  uint64_t size = (slots * 8 + 15) & ~uint64_t{15};
  if (size < 16) size = 16;
  l.t.ReserveArgArea(l.c->InstrBuf, l.pending, size);
  for (uint64_t k = 0; k < slots; ++k) {
    if (*l.pending > kFlushAbove) l.Flush();
    *l.pending += l.t.StoreArgSlot(l.At(), 8 * k, true);
  }
}

// ---- The struct result ----------------------------------------------------

// False after a refusal; *firstSlot becomes 1 when slot 0 holds the hidden
// result pointer.
bool StructResult(Lowering& l, uint64_t* firstSlot) {
  TYantCompiler* c = l.c;
  if (ReturnsStructByValue(l.callee) == 0) return true;
  const int64_t cls = StructReturnClass(l.callee);
  if (cls == StructReturn::Unsupported) {
    c->ReportError(kMsgStructReturnSse);
    return false;
  }
  if (l.callee->variadicKind != 0) {
    c->ReportError(kMsgVariadicStructReturn);
    return false;
  }
  if (!InFunction(c)) {
    c->ReportError(kMsgStructReturnOutside);
    return false;
  }
  const int64_t temp = ReserveFrameTemp(c, static_cast<uint64_t>(l.callee->returnClass->size));
  l.c->Context->Calls->StructRetTemp = temp;
  if (!l.t.indirectResultReg && cls == StructReturn::Memory) {
    *l.pending += l.t.StoreResultAreaArg(l.At(), static_cast<uint64_t>(temp));
    *firstSlot = 1;
  }
  return true;
}

// ---- One argument ---------------------------------------------------------

bool IsFunctionAddress(const ExprOperand* arg) {
  if (OperandKindOf(arg) != OperandKind::FunctionName) return false;
  const auto* f = reinterpret_cast<const FuncRecord*>(OperandValue(arg));
  return reinterpret_cast<uintptr_t>(f) >= 0x1000 && IsRecord(f->name);
}

// The function's address into x0 / rax, appended at once with its fixup.
void FunctionAddress(Lowering& l, ExprOperand* arg) {
  TYantCompiler* c = l.c;
  auto* f = reinterpret_cast<FuncRecord*>(OperandValue(arg));
  l.Flush();
  uint8_t bytes[16];
  const uint64_t site = c->CodeSize + l.t.resultFuncAddressAt;
  (void)EmitCodeHere(c, bytes, l.t.FuncAddressIntoResult(bytes));
  c->CodePos = c->CodeSize;
  if (l.t.funcAddressByCallFixup) {
    AddCallFixup(c, f, site);
    return;
  }
  l.c->Context->Image->ModuleState.CCallbackArgFlag = 1;
  (void)EmitFunctionAddress(c, f, site);
  l.c->Context->Image->ModuleState.CCallbackArgFlag = 0;
}

void LoadImmediate(Lowering& l, uint64_t value) { *l.pending += l.t.LoadResultImm64(l.At(), value); }

// A double constant's 8 bytes into the register as they are.
void LoadDoubleBits(Lowering& l, uint64_t bits) { *l.pending += l.t.LoadResultBits64(l.At(), bits); }

// The frame word at offset into x0 / rax.
void LoadFrameWord(Lowering& l, int64_t offset) {
  *l.pending += l.t.LoadFrameWord(l.At(), static_cast<int32_t>(offset));
}

// The text and its terminating 0 at the end of the data, its address into
// the register.
void StringConstant(Lowering& l, const ExprOperand* arg) {
  TYantCompiler* c = l.c;
  const char* text = reinterpret_cast<const char*>(arg->valueWords[0]);
  const uint64_t length = text != nullptr ? arg->valueWords[1] : 0;
  ReserveDataSpace(c, length + 1);
  const uint64_t at = c->DataSize;
  if (length != 0) std::memcpy(c->DataBuf + at, text, length);
  c->DataBuf[at + length] = 0;
  c->DataSize += length + 1;
  *l.pending += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, *l.pending, at, nullptr);
}

bool IsThisObject(const ExprOperand* arg) {
  if (OperandKindOf(arg) != OperandKind::Global || callseq::HasMemberVar(arg)) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(arg));
  return IsRecord(v) && v->type == kThisObjectType;
}

bool IsLocalObject(const ExprOperand* arg) {
  const int64_t k = OperandKindOf(arg);
  if ((k != OperandKind::Local && k != OperandKind::RefParam && k != OperandKind::LookupLocal) || arg->IdxCnt != 0 ||
      callseq::HasMemberVar(arg)) {
    return false;
  }
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(arg));
  return IsRecord(v) && v->type == TypeCode::Object && NoArrayDims(v->dims) && v->dimList == nullptr;
}

// The variable a named operand reaches without subscripts or member.
const VarRecord* PlainVariable(const ExprOperand* arg) {
  if (!IsVariableKind(OperandKindOf(arg)) || arg->IdxCnt != 0 || callseq::HasMemberVar(arg)) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(arg));
  return IsRecord(v) ? v : nullptr;
}

// Anything else: the operand loader, then a read through the address it
// left unless it left the value (or the operand is a whole array, whose
// address is its value), and a narrow C integer widened to 64 bits.
void GeneralOperand(Lowering& l, ExprOperand* arg) {
  const VarRecord* plain = PlainVariable(arg);
  const bool wholeArray = plain != nullptr && plain->dims != 0;
  PrepareOperand(l.c, arg, l.pending, LoadMode::Value, 0, 0);
  const uint64_t state = l.c->Context->Operands->OperandState.ResultState;
  const bool loaded = state == ResultReg::Value || state == ResultReg::ObjectValue;
  if (!wholeArray && !loaded) *l.pending += l.t.LoadResultWord(l.At());
  if (const int64_t narrow = OperandNarrowIntType(l.c, arg); narrow != 0 && !wholeArray) {
    *l.pending += EmitExtendRegToInt64(l.At(), narrow, ExtendReg::Result);
  }
}

const VarRecord* NthParam(const VarRecord* p, uint64_t i) {
  for (; IsRecord(p) && i > 0; --i) p = p->next;
  return IsRecord(p) ? p : nullptr;
}

uint64_t CountParams(const VarRecord* p) {
  uint64_t n = 0;
  for (; IsRecord(p); p = p->next) ++n;
  return n;
}

// The parameter list that says how the arguments travel.
const VarRecord* PrototypeParams(const FuncRecord* callee) {
  const FuncRecord* d = FindSizedBaseClass(callee);
  return reinterpret_cast<uintptr_t>(d) >= 0x1000 ? d->params : nullptr;
}

// Floating-point registers of their own (paramsByClass): the refusal of floating-point arguments of an untyped indirect
// call, the widening of floats in the variable part of a variadic callee
// (marked for the loader) and the conversions for declared parameters.
bool FloatSteps(Lowering& l, const ExprOperand* arg, uint64_t index, bool floatConst) {
  const int64_t cls = OperandFloatClass(OperandKindOf(arg), arg, floatConst ? 1 : 0);
  const FuncRecord* f = l.callee;
  const bool untyped = f->kind == CallKind::PointerCallee && l.c->Context->Calls->PendingIndirectCall.Target != nullptr &&
                       !IsRecord(PrototypeParams(f));
  if (untyped && cls != FloatClass::None) {
    l.c->ReportError(kMsgUntypedFloatArg);
    return false;
  }
  const VarRecord* proto = PrototypeParams(f);
  if (f->variadicKind != 0 && index >= CountParams(proto) && cls != FloatClass::None) {
    if (cls == FloatClass::Single) *l.pending += l.t.WidenFloatResult(l.At());
    if (index < kMarkSlots) l.marks[index] = 1;
  }
  const VarRecord* param = NthParam(proto, index);
  const int64_t want = FuncIsCImport(f) ? CParamFloatClass(param) : VarFloatClass(param);
  if (want == FloatClass::Single && cls == FloatClass::Double) {
    *l.pending += l.t.NarrowDoubleResult(l.At());
  } else if (want == FloatClass::Double && cls == FloatClass::Single) {
    *l.pending += l.t.WidenFloatResult(l.At());
  }
  return true;
}

void StoreSlot(Lowering& l, uint64_t offset) { *l.pending += l.t.StoreArgSlot(l.At(), offset, false); }

// A struct that travels in a pair of integer registers: its bytes, from
// the address its temporary holds, into its slots.
void CopyIntoSlots(Lowering& l, const ExprOperand* arg, uint64_t offset, uint64_t size) {
  *l.pending += l.t.CopyStructIntoSlots(l.At(), static_cast<uint64_t>(TempOffset(arg)), offset, size);
}

bool Arguments(Lowering& l, uint64_t slot) {
  TYantCompiler* c = l.c;
  ExprOperand* arg = OperandNext(l.call);
  const VarRecord* p = l.callee->params;
  for (uint64_t i = 0; i < l.argCount && !IsListEnd(arg); ++i, arg = OperandNext(arg)) {
    if (*l.pending > kFlushAbove) l.Flush();
    const uint64_t offset = slot * 8;
    const int64_t regs = l.t.structRegPairs && IsRecord(p) ? X86StructParamRegs(p) : 0;
    const uint64_t size = regs != 0 ? static_cast<uint64_t>(p->classRecord->size) : 0;
    if (IsRecord(p)) p = p->next;
    if (regs != 0) {
      CopyIntoSlots(l, arg, offset, size);
      slot += static_cast<uint64_t>(regs);
      continue;
    }
    ++slot;
    const int64_t kind = OperandKindOf(arg);
    const bool intConst = kind == OperandKind::IntConst || kind == TypeCode::Int64;
    const bool floatConst = kind == OperandKind::FloatConst;
    const uint8_t failedBefore = c->errorSeen;
    if (IsFunctionAddress(arg)) {
      FunctionAddress(l, arg);
    } else if (intConst) {
      LoadImmediate(l, OperandValue(arg));
    } else if (floatConst) {
      LoadDoubleBits(l, OperandValue(arg));
    } else if (IsThisObject(arg)) {
      LoadFrameWord(l, kObjectSlot);
    } else if (IsLocalObject(arg)) {
      LoadFrameWord(l, reinterpret_cast<const VarRecord*>(OperandValue(arg))->offset);
    } else if (kind == TypeCode::String) {
      StringConstant(l, arg);
    } else if (kind == TypeCode::Vector) {
      // A vector constant ((4, 2) in brackets) has no native form, and its
      // value word holds a component, not a record the loader could read.
      c->ReportError(kMsgNoConversion);
    } else {
      GeneralOperand(l, arg);
    }
    if (c->errorSeen != failedBefore) return false;
    if (!floatConst) {
      const VarRecord* q = NthParam(l.callee->params, i);
      if (q != nullptr && q->level == 0 && NoArrayDims(q->dims) && q->storage != Storage::ByRef &&
          !IsValueParamStorage(q->storage)) {
        *l.pending += EmitExtendRegToInt64(l.At(), q->type, ExtendReg::Result);
      }
    }
    if (l.t.paramsByClass && !FloatSteps(l, arg, i, floatConst)) return false;
    if (!InstrFits(c, *l.pending)) return false;
    StoreSlot(l, offset);
  }
  return true;
}

// ---- The register loading -------------------------------------------------

// Loaded here where the lowering passes register arguments; else the
// call compiler loads them at the branch by the marks kept for it.
void LoadRegisters(Lowering& l, uint64_t slots) {
  if (l.t.registerArgLowering) {
    for (uint64_t i = 0; i < slots && i < l.t.intParamRegs; ++i) *l.pending += l.t.LoadArgReg(l.At(), i);
  } else {
    CallTransferState& t = l.c->Context->Lowering->CallTransfer;
    for (uint64_t i = 0; i < kMarkSlots; ++i) t.CallArgKinds[i] = l.marks[i];
    t.CallArgKindsSet = 1;
  }
  if (l.callee->variadicKind != 0) *l.pending += l.t.KeepVarArgsArea(l.At(), kVarArgsField);
}

}  // namespace

int64_t LowerNativeCallArgs(TYantCompiler* compiler, FuncRecord* callee, ExprOperand* call, uint64_t argCount,
                            uint64_t* pending) {
  Lowering l{compiler, callee, call, argCount, pending, CodeTarget(compiler), {}};
  compiler->Context->Calls->StructRetTemp = 0;
  if (IsCFunction(callee)) return CheckCFunction(l) ? 1 : 0;
  if (!CheckCImportStructs(l) || !PrePass(l)) return 0;
  if (*pending > kFlushAbove) l.Flush();
  const uint64_t slots = SlotCount(l);
  ReserveArea(l, slots);
  uint64_t first = 0;
  if (!StructResult(l, &first)) return 0;
  if (!Arguments(l, first)) return 0;
  if (!InstrFits(compiler, *pending)) return 0;
  LoadRegisters(l, slots);
  return 1;
}

}  // namespace zav
