// The result and pointer register primitives: single instructions and short
// fixed sequences that move data between the result register, the pointer
// register, memory and the stack, with the small queries only their users
// ask. The target comes from CompileTarget (the bytes and words are in
// x64/operands.cpp and arm64/operands.cpp); EmitBaseOffsetAddr and
// EmitGlobalVarAddr also follow the compile form.
#include "codegen/operands/operand_services.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"

#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/image/relocations.h"
#include "codegen/code_buffer/emitters.h"
namespace zav {

namespace {

bool IsLoadedVariableKind(int64_t kind) {
  return kind == OperandKind::Global || kind == OperandKind::Local ||
         kind == OperandKind::LookupLocal || kind == OperandKind::Param ||
         kind == OperandKind::RefParam;
}

}  // namespace

void EmitStoreThroughPtrReg(uint8_t* buffer, uint64_t* count, int64_t width) {
  uint8_t* out = buffer + *count;
  *count += CompileTarget().StoreThroughPtrReg(out, width);
}

uint64_t EmitLoadThroughPtrReg(uint8_t* out, int64_t width, bool sign) {
  return CompileTarget().LoadThroughPtrReg(out, width, sign);
}

void EmitPushResult(uint8_t* buffer, uint64_t* count) {
  *count += CompileTarget().PushResult(buffer + *count);
}

void EmitPopResult(uint8_t* buffer, uint64_t* count) {
  *count += CompileTarget().PopResult(buffer + *count);
}

void EmitAddImmToResult(uint8_t* buffer, uint64_t* count, uint64_t immediate) {
  *count += CompileTarget().AddImmToResult(buffer + *count, immediate);
}

// An array's address is its value; a kind without a variable record loads
// the 8 bytes of a pointer.
void EmitLoadThroughResult(TYantCompiler* c, uint8_t* buffer, uint64_t* count, const ExprOperand* op,
                           int64_t native) {
  OperandProcessState& state = c->Context->Operands->OperandState;
  if (native == 0 || op == nullptr || state.ResultState != ResultReg::Address) return;
  int64_t type = 0;
  int64_t level = 1;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  if (IsLoadedVariableKind(OperandKindOf(op)) && IsRecord(v)) {
    if (v->dimList != nullptr || v->dims != 0) return;
    type = v->type;
    level = v->level;
  }
  uint8_t* out = buffer + *count;
  *count += CompileTarget().LoadThroughResult(out, type, level);
  state.ResultState = ResultReg::Value;
}

uint64_t EmitIndexExtend(uint8_t* out, const ExprOperand* op) {
  const int64_t kind = OperandKindOf(op);
  if (!IsLoadedVariableKind(kind) && kind != OperandKind::External) return 0;
  if (op->IdxCnt != 0) return 0;
  int64_t type;
  if (op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp) {
    const auto* m = reinterpret_cast<const VarRecord*>(op->MmbrVar);
    if (!IsRecord(m) || op->MmbrIdxCnt != 0 || m->level != 0 || m->dimList != nullptr) return 0;
    type = m->type;
  } else {
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    if (!IsRecord(v) || v->level != 0 || v->dimList != nullptr) return 0;
    type = v->type;
  }
  return EmitExtendResultToInt64(out, type);
}

// The arena pointer of a member is translated as every arena pointer is:
// the executive's resolver with the pointer in rax, the address back in
// rax. A target without the resolver (ARM64) writes nothing.
bool EmitArenaPtrTranslate(TYantCompiler* c, uint64_t* pending) {
  return EmitArenaResolveCall(c->InstrBuf, pending) != 0;
}

void EmitBaseOffsetAddr(TYantCompiler* c, uint64_t* count, int64_t offset) {
  CompileTarget().BaseOffsetAddress(c, count, offset);
}

// The same address load as every data reference: adrp/add or lea [rip],
// the thread-local forms, and a variable reached through its symbol.
void EmitGlobalVarAddr(TYantCompiler* c, uint64_t* count, uint64_t dataOffset,
                       const VarRecord* var) {
  *count += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, *count, dataOffset, var);
}

bool IsPlainArenaPointer(const ExprOperand* op) {
  const int64_t kind = OperandKindOf(op);
  if (!IsLoadedVariableKind(kind) && kind != OperandKind::External) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  return IsRecord(v) && (ArenaPtrLevelMask(v) & 1) != 0 && v->level == 1 && op->IdxCnt == 0;
}

bool IndexValueNeedsLoad(const ExprOperand* op, const FuncRecord* f) {
  const int64_t kind = OperandKindOf(op);
  if (kind != OperandKind::Global && kind != OperandKind::Param && kind != OperandKind::RefParam &&
      kind != OperandKind::External) {
    return true;
  }
  if (op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp) return true;
  if (op->IdxCnt != 0) return true;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  if (IsRecord(v)) {
    if (v->dimList != nullptr) return true;
    const ClassRecord* owner = VarBinding(v);
    const bool classMember = IsRecord(owner) &&
                             (owner->kind == ClassKind::Class || owner->kind == ClassKind::NativeClass) &&
                             f != nullptr && f->ownerClass != nullptr;
    if (classMember) return true;
  }
  return false;
}

namespace {

uint64_t ElementSize(int64_t type, const ClassRecord* cls) {
  if (type == TypeCode::StructType || type == TypeCode::ClassType) {
    if (IsRecord(cls) && cls->size > 0) return static_cast<uint64_t>(cls->size);
    return 8;
  }
  return static_cast<uint64_t>(TypeFactsOf(type).width);
}

}  // namespace

uint64_t ElementByteSize(int64_t type, const VarRecord* record) {
  return ElementSize(type, IsRecord(record) ? record->classRecord : nullptr);
}

uint64_t ElementByteSize(int64_t type, const TempVarRecord* record) {
  return ElementSize(type, IsRecord(record) ? record->classRecord : nullptr);
}

}  // namespace zav
