// Based variables and the completion of an operand after its base: the
// address of a variable at a fixed offset from the module's data or from a
// frame, and the subscripts, pointer step, member offset, member subscripts
// and variant step that the operand record still asks for once the base
// address is in the result register.
//
// The base of a based variable: native code reaches a module global
// PC-relative (with its relocation; a variable of the per-thread block
// through its thread form), the default form reads the data block word of
// the thread context; a frame-based variable is reached through the frame
// register or, via the context, through the frame word there (one level
// out while the call compiler builds an outgoing frame).
#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/classes/classify.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/classes/class_layout.h"
#include "codegen/image/relocations.h"
#include "platform/platform.h"

namespace zav {

using namespace operand_forms;

namespace {

// The window of data offsets whose uses are traced.
constexpr uint64_t kTraceLow = 0xF000;
constexpr uint64_t kSiteTraceHigh = 0x12000;
constexpr uint64_t kGlobalTraceHigh = 0x22000;

const int64_t* DimListOf(const ExprOperand* op, int64_t memberRecord) {
  const uint64_t value = OperandValue(op);
  if (!IsRecord(reinterpret_cast<const void*>(value))) return nullptr;
  if (memberRecord != 0) return reinterpret_cast<const TempVarRecord*>(value)->dimList;
  return reinterpret_cast<const VarRecord*>(value)->dimList;
}

}  // namespace

namespace operand_forms {

void TraceSiteLine(const TYantCompiler* c, int site, const VarRecord* v) {
  if (!IsRecord(v)) return;
  const auto off = static_cast<uint64_t>(v->offset);
  if (off < kTraceLow || off >= kSiteTraceHigh) return;
  const BlockNode* s = c->Context->CodeBuffer->EmitState.CurStatement;
  const char* file = s != nullptr && s->sourceFile != nullptr ? s->sourceFile : "?";
  const int line = s != nullptr ? static_cast<int>(s->line) : -1;
  platform_fprintf(platform_stderr, "STAGE1_DIAG site-L%d: off=0x%x type=0x%x ArrReg=%d src=%s:%d\n",
                   site, static_cast<unsigned>(off), static_cast<unsigned>(v->type),
                   static_cast<int>(v->dims), file, line);
}

bool TraceSiteWindow(const VarRecord* v) {
  if (!IsRecord(v)) return false;
  const auto off = static_cast<uint64_t>(v->offset);
  return off >= kTraceLow && off < kSiteTraceHigh;
}

void TraceGlobalLine(const VarRecord* v, const ExprOperand* op, uint64_t move, bool variantArray) {
  if (!IsRecord(v)) return;
  const auto off = static_cast<uint64_t>(v->offset);
  if (off < kTraceLow || off >= kGlobalTraceHigh || v->dims == 0) return;
  platform_fprintf(platform_stderr,
                   "STAGE1_DIAG GetIOpr: off=0x%x type=0x%x ArrReg=%d Class=%p MmbrVar=%p bMove=%d "
                   "isVA=%d\n",
                   static_cast<unsigned>(off), static_cast<unsigned>(v->type),
                   static_cast<int>(v->dims), static_cast<const void*>(v->classRecord),
                   reinterpret_cast<const void*>(op->MmbrVar), static_cast<int>(move),
                   variantArray ? 1 : 0);
}

}  // namespace operand_forms

// Steps 1 to 7: the base (native global, or data block / frame in either
// form), the load through a parameter while an index is loaded, then the
// completion and the push.
void LoadBasedVarOperand(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t resultMode,
                         int64_t viaContextFrame, int64_t offset, int64_t type, int64_t storage,
                         int64_t memberRecord, int64_t frameBased) {
  const bool native = IsNativeCode(c);
  const auto* v = memberRecord == 0 ? reinterpret_cast<const VarRecord*>(OperandValue(op)) : nullptr;
  if (!IsRecord(v)) v = nullptr;
  const bool hasDims = DimListOf(op, memberRecord) != nullptr;
  // A shared global of the default form: its slot in the data block holds
  // the address of the variable's storage, which is then the variable's
  // address also when one is asked for; the slot's own address is nobody's.
  const bool sharedSlot = !native && frameBased == 0 && memberRecord == 0 && storage == Storage::Shared;

  if (native && frameBased == 0) {
    // 1. A native global: the data reference of the target (a variable
    // reached through its symbol counts from its own offset, one of the
    // per-thread block takes the thread form).
    *count += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, *count, static_cast<uint64_t>(offset), v);
    c->LoadAddrOnce = 0;
  } else if (viaContextFrame == 0) {
    // 2. The data block or the frame register as the base.
    if (frameBased == 0) (void)Load(c, count, AsmReg::Rax, AsmReg::R13, kCtxModuleData);
    const int64_t base = frameBased != 0 ? FrameReg(c) : AsmReg::Rax;
    bool lea = native && hasDims && c->LoadAddrOnce == 0;
    // A member-access temporary holds the member's address: loading it
    // gives the address asked for.
    if (c->LoadAddrOnce == 1) {
      lea = !sharedSlot && memberRecord == 0;
      c->LoadAddrOnce = 0;
    }
    const uint64_t at = *count;
    (void)LoadOrLea(c, count, !lea, AsmReg::Rax, base, offset);
    if (!native && !lea) c->LastSlotLoad = {count, at, *count, base, offset};
  } else {
    // 3. The base through the thread context into the pointer register.
    if (frameBased != 0) {
      FrameViaContext(c, count, AsmReg::Rcx);
    } else {
      (void)Load(c, count, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
    }
    bool load;
    if (op->IdxCnt != 0 && (c->currentFunction != nullptr || (c->LoadAddrOnce == 1 && !native))) {
      load = true;
    } else if (c->LoadAddrOnce == 1 && !HasMember(op)) {
      load = sharedSlot;
    } else if (native && hasDims) {
      load = false;
    } else {
      load = true;
    }
    const uint64_t at = *count;
    (void)LoadOrLea(c, count, load, AsmReg::Rax, AsmReg::Rcx, offset);
    if (!native && load) c->LastSlotLoad = {count, at, *count, AsmReg::Rcx, offset};
  }

  // 4. A parameter's slot holds what an index load needs the value of.
  const bool nativeArray = op->IdxCnt != 0 && v != nullptr && v->dimList != nullptr && v->level == 0;
  if (c->bIndexLoad == 1 && (storage == Storage::Shared || storage == Storage::ByRef) && !nativeArray) {
    (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
  }
  c->LoadAddrOnce = 0;
  const bool structValue = native && frameBased == 0 && v != nullptr && IsGlobalStructVar(v);
  EmitSubscriptAndMember(c, op, count, viaContextFrame, type, memberRecord, structValue ? 0 : 1);
  c->LastSlotLoad = {};
  PushIfAsked(c, count, resultMode);
}

// Steps 1 to 11 of the completion.
namespace {

void SubscriptAndMember(TYantCompiler* c, ExprOperand* op, uint64_t* count,
                        int64_t viaContextFrame, int64_t type, int64_t memberFlag,
                        int64_t pointerFlag) {
  const bool native = IsNativeCode(c);
  const int64_t kind = OperandKindOf(op);
  if (native && IsTempKind(kind)) memberFlag = 1;

  if (op->IdxCnt != 0) {
    if (static_cast<uint64_t>(type) >= TypeCode::Byte || IsObjectPointerOperand(native, op)) {
      CompileArrayAccess(c, op, count, ElementForm::CElement, viaContextFrame, memberFlag, 0);
    } else {
      CompileArrayAccess(c, op, count, ElementForm::Variant, viaContextFrame, memberFlag, 0);
      type = TypeCode::Variant;
    }
  }
  const uint64_t argLoad = c->bArgLoad;
  if (type == TypeCode::Variant) {
    (void)EmitRuntimeCheck(c, op, count, RuntimeCheck::ObjectMember);
    // A member array of the object an element of an array holds: the
    // check left the member's address; its own subscripts follow (they
    // were dropped, and the member's first word was read).
    const auto* m = reinterpret_cast<const VarRecord*>(op->MmbrVar);
    if (native || op->MmbrIdxCnt == 0 || op->MmbrVar == kMemberAccessTemp || !IsRecord(m)) return;
    if (static_cast<uint64_t>(m->type) >= TypeCode::Byte) {
      CompileArrayAccess(c, op, count, ElementForm::CElement, viaContextFrame, memberFlag, 1);
    } else {
      CompileArrayAccess(c, op, count, ElementForm::Variant, viaContextFrame, memberFlag, 1);
      c->bArgLoad = argLoad;
      (void)EmitRuntimeCheck(c, op, count, RuntimeCheck::Payload);
    }
    return;
  }
  if (!HasMember(op)) return;
  const auto* member = reinterpret_cast<const VarRecord*>(op->MmbrVar);

  // 6. An arena pointer with subscripts is not loaded through here.
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  if (!native && pointerFlag == 1 && op->IdxCnt != 0 && IsRecord(v) && IsVarKind(kind) &&
      (ArenaPtrLevelMask(v) & 1) != 0) {
    pointerFlag = 0;
  }
  if (pointerFlag == 1) (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
  const bool arena = !native && IsPlainArenaPointer(op);
  if (arena && EmitArenaResolveCall(c->InstrBuf, count) == 0) {
    c->ReportError(kMsgArenaPhaseD);
  }
  if (!IsRecord(member)) return;
  // The default form reads the object's first byte: a variable that holds
  // no object faults here, whether the member is read, stored or handed on
  // by its address (a routine given the address of a member of no object
  // would read nothing from it and go on). No flags live across the load
  // of an operand, so the compare changes nothing else.
  if (!native && !arena && CompileTarget().probesMemberObject) {
    (void)EmitRequest(c, count,
                      {.op = OpCmp, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1, .imm2 = 0, .size = 8});
  }
  type = member->type;
  if (member->offset != 0) (void)AddImm(c, count, AsmReg::Rax, member->offset);

  if (op->MmbrIdxCnt != 0) {
    if (!native && IsStructArrayMember(op)) {
      const uint64_t e = ElementByteSize(member->type, member);
      const ExprOperand* subs = op->MmbrIdx;
      const int64_t dims = member->dims;
      for (int64_t i = 0; i < static_cast<int64_t>(op->MmbrIdxCnt) && i < dims && subs != nullptr; ++i) {
        int64_t stride = static_cast<int64_t>(e);
        for (int64_t k = i + 1; k < dims; ++k) stride *= member->dimList[k];
        ExprOperand* x = const_cast<ExprOperand*>(&subs[i]);
        if (OperandKindOf(x) == TypeCode::Int) {
          const int64_t d = static_cast<int64_t>(OperandValue(x)) * stride;
          if (d != 0) (void)AddImm(c, count, AsmReg::Rax, d);
          continue;
        }
        (void)MovReg(c, count, AsmReg::Rdi, AsmReg::Rax);
        const uint64_t savedIndexLoad = c->bIndexLoad;
        c->bIndexLoad = 1;
        c->bMove = 1;
        GetIOpr(c, x, count, LoadMode::Address, 1);
        c->bMove = 0;
        c->bIndexLoad = savedIndexLoad;
        // The default form loaded the index's value; only a by-reference
        // parameter still leaves an address.
        if (DefaultFormIndexInSlot(x)) (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
        (void)MovImm(c, count, AsmReg::Rsi, stride);
        (void)EmitRequest(c, count, {.op = OpMul, .operands = 1, .reg1 = AsmReg::Rsi});
        (void)AddReg(c, count, AsmReg::Rdi, AsmReg::Rax);
        (void)MovReg(c, count, AsmReg::Rax, AsmReg::Rdi);
      }
    } else if (static_cast<uint64_t>(type) >= TypeCode::Byte || IsObjectPointerMember(native, op)) {
      CompileArrayAccess(c, op, count, ElementForm::CElement, viaContextFrame, memberFlag, 1);
    } else {
      CompileArrayAccess(c, op, count, ElementForm::Variant, viaContextFrame, memberFlag, 1);
      type = TypeCode::Variant;
    }
  }
  if (type == TypeCode::Variant) {
    c->bArgLoad = argLoad;
    (void)EmitRuntimeCheck(c, op, count, RuntimeCheck::Payload);
  }
}

}  // namespace

// An operand with neither subscripts nor a member that is no variant has
// nothing to complete: most operands are answered here.
void EmitSubscriptAndMember(TYantCompiler* c, ExprOperand* op, uint64_t* count,
                            int64_t viaContextFrame, int64_t type, int64_t memberFlag,
                            int64_t pointerFlag) {
  if (op->IdxCnt == 0 && type != TypeCode::Variant && !HasMember(op)) return;
  SubscriptAndMember(c, op, count, viaContextFrame, type, memberFlag, pointerFlag);
}

}  // namespace zav
