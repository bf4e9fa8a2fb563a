// Private to codegen/: the instruction forms the operand services share:
// loads, addresses, adds and pushes described to the assembler object in
// x86 terms (AsmEmit encodes them for the target), the frame bases, the
// member test of an operand record and the diagnostic traces of variables
// whose data offset falls in the watched window.
#pragma once

#include <cstdint>

#include "codegen/detail/requests.h"
#include "codegen/operands/operands.h"
#include "codegen/shared_layout.h"

#include "codegen/classes/classify.h"
namespace zav::operand_forms {

// The frame slot that holds a method's object pointer.
constexpr int64_t kObjectSlot = 16;
// Frame links of an outer frame: CallFrameState 1 the word at 16, any
// other nonzero state the word at 24.
constexpr int64_t kFrameLinkNear = 16;
constexpr int64_t kFrameLinkFar = 24;

// Pushes the result register in the push modes.
inline void PushIfAsked(TYantCompiler* c, uint64_t* count, int64_t resultMode) {
  if (resultMode == LoadMode::Push || resultMode == LoadMode::PushAlso) (void)Push(c, count, AsmReg::Rax);
}

// The frame register of the compile form: rbp / x29 in native code, r14 /
// x22 in the default form.
inline int64_t FrameReg(const TYantCompiler* c) { return IsNativeCode(c) ? AsmReg::Rbp : AsmReg::R14; }

// reg = the frame of the operand's variables through the thread context:
// the current compiled frame, or with CallFrameState the frame one level
// out.
// The two loads of the frame one level out into rcx or rbx are a kept run.
inline void FrameViaContext(TYantCompiler* c, uint64_t* count, int64_t reg) {
  if (c->CallFrameState == 0 || (reg != AsmReg::Rcx && reg != AsmReg::Rbx)) {
    (void)Load(c, count, reg, AsmReg::R13, kCtxFrameLink);
    if (c->CallFrameState != 0) {
      (void)Load(c, count, reg, reg, c->CallFrameState == 1 ? kFrameLinkNear : kFrameLinkFar);
    }
    return;
  }
  const bool near = c->CallFrameState == 1;
  const uint64_t slot = reg == AsmReg::Rcx
                            ? (near ? TYantCompiler::kKeptOuterFrameRcxNear : TYantCompiler::kKeptOuterFrameRcxFar)
                            : (near ? TYantCompiler::kKeptOuterFrameRbxNear : TYantCompiler::kKeptOuterFrameRbxFar);
  const uint64_t start = *count;
  *count = start + KeptRunAt(c, &c->KeptCallRuns[slot], start, {OpMov}, [&] {
             (void)Load(c, count, reg, AsmReg::R13, kCtxFrameLink);
             (void)Load(c, count, reg, reg, near ? kFrameLinkNear : kFrameLinkFar);
             return *count - start;
           });
}

// The operand names a member (MmbrVar neither 0 nor all ones).
inline bool HasMember(const ExprOperand* op) {
  return op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp;
}
inline bool IsPushMode(int64_t resultMode) {
  return resultMode == LoadMode::Push || resultMode == LoadMode::PushAlso;
}
// The variable kinds whose Value is a VarRecord.
inline bool IsVarKind(int64_t kind) {
  switch (kind) {
    case OperandKind::Global:
    case OperandKind::Local:
    case OperandKind::LookupLocal:
    case OperandKind::Param:
    case OperandKind::RefParam:
    case OperandKind::External:
      return true;
    default:
      return false;
  }
}
// The kinds whose Value is a temporary's or a member access's record.
inline bool IsTempKind(int64_t kind) {
  return kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp ||
         kind == OperandKind::StaticMemberTemp || kind == OperandKind::FrameMemberTemp;
}
// A class kind whose members are reached through the current object.
inline bool IsObjectClassKind(const ClassRecord* cls) {
  return IsRecord(cls) && (cls->kind == ClassKind::Class || cls->kind == ClassKind::NativeClass);
}
// A class whose members its methods reach through the method's object: a
// class, and in native code a struct too (a struct's method runs on the
// struct it is called on, wherever that lies).
inline bool MembersThroughObject(const TYantCompiler* c, const ClassRecord* cls) {
  return IsObjectClassKind(cls) || (IsNativeCode(c) && IsStructClass(cls));
}
// The class the function being compiled is a method of (null for none).
inline ClassRecord* OwnerClassOf(const TYantCompiler* c) {
  return c->currentFunction != nullptr ? c->currentFunction->ownerClass : nullptr;
}

// The array access's end: an arena-pointer need that no form met is
// refused (ArenaIndexState back to None).
void FinishArenaIndex(TYantCompiler* compiler);

// The typed store's source (operands_arrays.cpp): whether the bytes
// [from, to) put the address of an int constant or of a frame slot into
// the second argument register in a form the target can set again later;
// if so they are given up (with the data relocation they queued), the
// caller takes the buffer back to `from`, and the typed store or
// EmitDeferredSource sets the register. Another source still deferred is
// never replaced (false).
bool DeferStoreSource(TYantCompiler* compiler, const ExprOperand* destination, const ExprOperand* source,
                      int64_t type, uint64_t from, uint64_t to);
// Sets the second argument register to the deferred source, once.
void EmitDeferredSource(TYantCompiler* compiler, uint64_t* count);
// Hands the bytes written in [from, to) to the listing where it is on.
void ListKeptBytes(TYantCompiler* compiler, uint64_t from, uint64_t to);
// The inline form of CompileArrayAccess: C elements, pointers indexed like
// arrays and member arrays; constant subscripts fold into one addition.
void CompileInlineElement(TYantCompiler* compiler, ExprOperand* op, uint64_t* count,
                          int64_t elementType, int64_t memberFlag, int64_t level, uint64_t n,
                          ExprOperand* subs);
// After a subscript was loaded with bMove in the default form: a plain
// by-reference parameter still leaves the address its slot holds.
bool DefaultFormIndexInSlot(const ExprOperand* subscript);
inline constexpr const char* kMsgSubscriptNotCompiled = "internal: an array subscript cannot be compiled";
inline constexpr const char* kMsgArrayOutsideExecutive =
    "An array of the default form cannot be compiled to an object: its elements live in the engine's run-time, "
    "which an image does not carry (use native_only_flag 1)";

// The trace sites of the operand services (their line tags).
namespace TraceSite {
enum : int {
  SharedBlock = 13164,
  ClassMember = 13344,
  Global = 13400,
  GlobalViaContext = 13446,
  Local = 13488,
  LocalViaContext = 13533,
  RefParamViaContext = 13622,
  External = 13670,
  ExternalViaContext = 13687,
};
}  // namespace TraceSite
// The "STAGE1_DIAG site-L<site>" line for a variable whose offset lies in
// the watched window; silent otherwise.
void TraceSiteLine(const TYantCompiler* compiler, int site, const VarRecord* var);
// Whether a variable's loads print that line (its offset in the window
// the line watches).
bool TraceSiteWindow(const VarRecord* var);
// The "STAGE1_DIAG GetIOpr" line of a global with dimensions in the wider
// window.
void TraceGlobalLine(const VarRecord* var, const ExprOperand* op, uint64_t move, bool variantArray);

}  // namespace zav::operand_forms
