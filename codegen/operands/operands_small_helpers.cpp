// Small operand helpers of the expression compilers: an int literal
// operand, the tests for arrays declared without a first dimension, the
// native loads that turn such an array (or a member of that shape) into a
// pointer the operand then names, the spill of a function reference into
// an int local, the row size of an array and the retyping of a temporary
// as a pointer to bytes.
//
// In native code an unsized array's storage holds the array's address;
// the loads below copy that address, never the elements.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/target.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

using namespace operand_forms;

namespace {

constexpr uint64_t kPointerLocalBytes = 8;
constexpr uint64_t kIntLocalBytes = 24;

// The bytes a target routine writes, at InstrBuf + *count.
template <class Write>
void PutFixed(TYantCompiler* c, uint64_t* count, Write write) {
  if (!InstrFits(c, *count)) return;
  *count += write(c->InstrBuf + *count);
}

// A new local of the current function, bytes wide, at its frame size.
void PlaceLocal(FuncRecord* f, VarRecord* v, uint64_t bytes) {
  v->offset = static_cast<int64_t>(FuncStackSize(f));
  FuncStackSize(f) += bytes;
  FuncOwnFrameSize(f) += bytes;
}

}  // namespace

ExprOperand* NewIntLiteralOperand(int64_t number) {
  auto* op = static_cast<ExprOperand*>(AllocS(sizeof(ExprOperand)));
  if (op == nullptr) return nullptr;
  g_StrUtil.ZeroMem(op, sizeof(ExprOperand));
  op->valueKind = TypeCode::Int;
  op->operandKind = TypeCode::Int;
  op->valueWords[0] = static_cast<uint64_t>(number);
  op->origWords[0] = static_cast<uint64_t>(number);
  return op;
}

bool IsUnsizedArrayMemberOperand(const ExprOperand* op) {
  if (op == nullptr || op->base.kind != kOperandBound) return false;
  const VarRecord* m = OperandMember(op);
  return m != nullptr && op->MmbrIdxCnt == 0 && IsUnsizedArrayVar(m);
}

VarRecord* UnsizedArrayOperandVar(const ExprOperand* op) {
  if (op == nullptr || op->base.kind != kOperandBound) return nullptr;
  const int64_t kind = OperandKindOf(op);
  // A parameter int p[][3] is looked up in the frame (kind 17).
  if (kind != OperandKind::Global && kind != OperandKind::Local && kind != OperandKind::LookupLocal &&
      kind != OperandKind::Param && kind != OperandKind::RefParam && kind != OperandKind::External) {
    return nullptr;
  }
  if (op->IdxCnt != 0) return nullptr;
  if (VarRecord* m = OperandMember(op)) {
    if (op->MmbrIdxCnt != 0) return nullptr;
    return IsUnsizedArrayVar(m) ? m : nullptr;
  }
  auto* v = reinterpret_cast<VarRecord*>(OperandValue(op));
  return IsUnsizedArrayVar(v) ? v : nullptr;
}

int64_t EmitPushOperandValue(TYantCompiler* c, ExprOperand* op) {
  const VarRecord* a = UnsizedArrayOperandVar(op);
  if (a == nullptr || !NativeForm(c)) return 1;
  int64_t storage = StorageCode::Constant;
  switch (OperandKindOf(op)) {
    case OperandKind::Global: storage = StorageCode::ModuleData; break;
    case OperandKind::Local: case OperandKind::LookupLocal: storage = StorageCode::Frame; break;
    case OperandKind::External: storage = StorageCode::External; break;
    case OperandKind::Param: storage = StorageCode::Param; break;
    case OperandKind::RefParam: storage = StorageCode::RefParam; break;
    default: break;
  }
  uint64_t count = 0;
  PrepareOperand(c, op, &count, LoadMode::Value, storage, 0);
  const TargetOps& t = CodeTarget(c);
  // The value the operand's address leads to, kept on the stack.
  PutFixed(c, &count, t.LoadResultWord);
  PutFixed(c, &count, t.PushResult);
  const bool inFunction = InFunction(c);
  TempVarRecord* p = inFunction ? GetLocalTemp(c, TypeCode::Pointer) : GetStaticTemp(c, TypeCode::Pointer);
  if (p == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return 1;
  }
  p->level = a->level + 1;
  p->pointee = a->type == TypeCode::Pointer ? a->pointee : a->type;
  p->classRecord = a->classRecord;
  op->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  op->valueWords[0] = reinterpret_cast<uint64_t>(p);
  op->MmbrVar = 0;
  op->IdxCnt = 0;
  op->MmbrIdxCnt = 0;
  GetIOpr(c, op, &count, LoadMode::Value, 0);
  // ... and stored where the temporary's address points.
  PutFixed(c, &count, t.MovResultToPtrReg);
  PutFixed(c, &count, t.PopResult);
  PutFixed(c, &count, t.StoreResultAtPtrReg);
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  return 1;
}

int64_t LocalizeUnsizedArrayMember(TYantCompiler* c, ExprOperand* op) {
  if (!NativeForm(c) || !InFunction(c) || !IsUnsizedArrayMemberOperand(op)) return 1;
  const VarRecord* m = OperandMember(op);
  if (EmitPushOperandValue(c, op) == 0) return 0;
  const auto* p = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
  auto* v = static_cast<VarRecord*>(AllocS(sizeof(VarRecord)));
  if (v == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return 0;
  }
  CopyBytes(v, m, sizeof(VarRecord));
  v->prev = nullptr;
  v->next = nullptr;
  v->owner = nullptr;
  v->storage = Storage::Local;
  PlaceLocal(c->currentFunction, v, kPointerLocalBytes);
  uint64_t count = 0;
  const auto from = static_cast<uint64_t>(p->offset);
  const auto to = static_cast<uint64_t>(v->offset);
  count += CodeTarget(c).CopyFrameWord(c->InstrBuf + count, from, to);
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  op->valueKind = OperandKind::Local;
  op->valueWords[0] = reinterpret_cast<uint64_t>(v);
  op->MmbrVar = 0;
  op->IdxCnt = 0;
  op->MmbrIdxCnt = 0;
  return 1;
}

int64_t SpillOperandToTemp(TYantCompiler* c, ExprOperand* op) {
  if (!NativeForm(c) || !InFunction(c) || op == nullptr || OperandKindOf(op) != OperandKind::FunctionName) return 1;
  auto* v = static_cast<VarRecord*>(AllocS(sizeof(VarRecord)));
  if (v == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return 0;
  }
  g_StrUtil.ZeroMem(v, sizeof(VarRecord));
  v->storage = Storage::Local;
  v->type = TypeCode::Int;
  PlaceLocal(c->currentFunction, v, kIntLocalBytes);
  ExprOperand* local = NewLocalVarOperand(c, v);
  if (local == nullptr) {
    c->ReportError(kMsgNoTempMemory);
    return 0;
  }
  const int64_t done = c->BinaryOp(ExprOp::Eq, local, op);
  FreeOperand(local);
  if (done == 0) return 0;
  op->valueKind = OperandKind::Local;
  op->valueWords[0] = reinterpret_cast<uint64_t>(v);
  op->base.kind = kOperandBound;
  op->MmbrVar = 0;
  op->IdxCnt = 0;
  return 1;
}

uint64_t ArrayRowSize(const VarRecord* v) {
  uint64_t size = VarByteSize(v, true);
  for (int64_t i = 1; i < v->dims && v->dimList != nullptr; ++i) size *= static_cast<uint64_t>(v->dimList[i]);
  return size;
}

void RetypeAsBytePointer(ExprOperand* op) {
  auto* t = reinterpret_cast<TempVarRecord*>(OperandValue(op));
  if (!IsRecord(t)) return;
  t->pointee = TypeCode::Byte;
  t->level = 1;
  t->classRecord = nullptr;
}

}  // namespace zav
