// Stand-ins for the routines of later work that the operand services call:
// the temporaries that the expression compiler hands out. They follow the
// release rules of the real records (functions_temps.cpp): a released
// record waits in its cache and is handed out again for its type.
#include "codegen/code_buffer.h"
#include "codegen/codegen.h"
#include "codegen/detail/requests.h"
#include "codegen/operands.h"
#include "codegen/records.h"
#include "codegen/statements.h"
#include "memory/memory.h"

namespace zav {

namespace {

constexpr int64_t kTempSlotBytes = 24;  // a temporary's frame or data slot

// A record of the cache for the type, taken off it; null when it is empty.
TempVarRecord* FromCache(TYantCompiler* c, bool frameTemp, int64_t type) {
  TempVarRecord** head = TempCacheHead(c, frameTemp, type);
  if (head == nullptr || *head == nullptr) return nullptr;
  TempVarRecord* t = *head;
  *head = t->nextFree;
  t->nextFree = nullptr;
  t->inUse = 1;
  return t;
}

TempVarRecord* NewTemp(int64_t type, bool frameTemp, int64_t offset) {
  auto* t = static_cast<TempVarRecord*>(AllocSFill(sizeof(TempVarRecord), 0));
  if (t == nullptr) return nullptr;
  t->type = type;
  t->allocType = type;
  t->offset = offset;
  t->isFrameTemp = frameTemp ? 1 : 0;
  t->inUse = 1;
  return t;
}

}  // namespace

// Least form: GetLocalTemp (the expression compiler's temporaries); the
// cached record of the type, else a new 24-byte slot below the function's
// frame on the function's list of temporaries.
TempVarRecord* GetLocalTemp(TYantCompiler* c, int64_t type) {
  FuncRecord* f = c->currentFunction;
  TempVarRecord* t = FromCache(c, true, type);
  if (t == nullptr) {
    const int64_t size = (f != nullptr ? FuncFrameSize(f) : 0) + kTempSlotBytes;
    t = NewTemp(type, true, -size);
    if (t == nullptr) return nullptr;
    if (f != nullptr) {
      FuncFrameSize(f) = size;
      t->nextTemp = FuncTemps(f);
      *FuncTempsHead(f) = t;
    }
  }
  if (IsNativeCode(c)) (void)NoteStatementTemp(c, t);
  return t;
}

// Least form: GetStaticTemp (the expression compiler's temporaries); the
// cached record of the type, else a new zeroed 24-byte slot at the end of
// the module's data.
TempVarRecord* GetStaticTemp(TYantCompiler* c, int64_t type) {
  TempVarRecord* t = FromCache(c, false, type);
  if (t != nullptr) return t;
  ReserveDataSpace(c, kTempSlotBytes);
  for (int64_t i = 0; i < kTempSlotBytes; ++i) c->DataBuf[c->DataSize + i] = 0;
  t = NewTemp(type, false, static_cast<int64_t>(c->DataSize));
  if (t != nullptr) c->DataSize += kTempSlotBytes;
  return t;
}

}  // namespace zav
