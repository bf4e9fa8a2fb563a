// Stand-ins for the routines of later work that the operand services call:
// the class layout's arena mask and the temporaries of the function
// compiler.
#include "codegen/code_buffer.h"
#include "codegen/codegen.h"
#include "codegen/operands.h"
#include "codegen/records.h"
#include "memory/memory.h"

namespace zav {

namespace {

constexpr int64_t kTempSlotBytes = 24;  // a temporary's frame or data slot

}  // namespace

// Least form: ArenaPtrLevelMask (the class layout's arena rules); every
// level of a pointer variable whose arena byte is set, without the rule of
// pointers to arena structs.
uint64_t ArenaPtrLevelMask(const VarRecord* var) {
  if (!IsRecord(var) || var->type != TypeCode::Pointer || var->level < 1) return 0;
  if (var->arenaPointer != 1 || var->level >= 64) return 0;
  return (uint64_t{1} << var->level) - 1;
}

// Least form: GetLocalTemp (the function compiler's temporaries); a new
// 24-byte slot below the function's frame each time, never cached.
TempVarRecord* GetLocalTemp(TYantCompiler* c, int64_t type) {
  auto* t = static_cast<TempVarRecord*>(AllocSFill(sizeof(TempVarRecord), 0));
  if (t == nullptr) return nullptr;
  FuncRecord* f = c->currentFunction;
  int64_t size = f != nullptr ? FuncFrameSize(f) : 0;
  size += kTempSlotBytes;
  if (f != nullptr) FuncFrameSize(f) = size;
  t->type = type;
  t->allocType = type;
  t->offset = -size;
  t->isFrameTemp = 1;
  t->inUse = 1;
  return t;
}

// Least form: GetStaticTemp (the function compiler's temporaries); a new
// 24-byte zeroed slot at the end of the module's data each time.
TempVarRecord* GetStaticTemp(TYantCompiler* c, int64_t type) {
  auto* t = static_cast<TempVarRecord*>(AllocSFill(sizeof(TempVarRecord), 0));
  if (t == nullptr) return nullptr;
  ReserveDataSpace(c, kTempSlotBytes);
  for (int64_t i = 0; i < kTempSlotBytes; ++i) c->DataBuf[c->DataSize + i] = 0;
  t->type = type;
  t->allocType = type;
  t->offset = static_cast<int64_t>(c->DataSize);
  t->inUse = 1;
  c->DataSize += kTempSlotBytes;
  return t;
}

// Least form: ReleaseTemporary (the function compiler's temporaries); the
// stand-ins above hand out each record once, so it is freed.
void ReleaseTemporary(TYantCompiler*, TempVarRecord* temp) {
  if (IsRecord(temp)) (void)FreeS(temp);  // a block of the stand-ins above
}

}  // namespace zav
