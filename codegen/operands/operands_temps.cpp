// Temporaries and typed-operation slots.
//
// A temporary is acquired from the cache of its type when one waits there
// (a frame record is cleared first in native code, so that nothing of its
// last use leaks), else made new: a frame slot at the function's current
// frame size, both frame totals grown by its size, or a data slot at
// BssEnd. In native code every frame temporary is registered for the
// statement, whose end hands it back (RecycleStatementTemps). Records are
// never freed here: they stay on the function's list or with the
// compilation.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/classes/layout.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

// The highest code below which the integer-register types lie in native
// code.
constexpr int64_t kIntRegisterCodesEnd = 1024;
// Static temporaries of these low parts take one word: the C types and
// pointers of the families above 0.
constexpr int64_t kWordLowPartFirst = 257;
constexpr int64_t kWordLowPartLast = 769;

// The cached record for the type, taken off its list; null when none.
TempVarRecord* TakeCached(TYantCompiler* c, bool frame, int64_t type) {
  TempVarRecord** head = TempCacheHead(c, frame, type);
  if (head == nullptr || *head == nullptr) return nullptr;
  TempVarRecord* t = *head;
  *head = t->nextFree;
  t->nextFree = nullptr;
  return t;
}

TempVarRecord* NewRecord() {
  auto* t = static_cast<TempVarRecord*>(AllocS(sizeof(TempVarRecord)));
  if (t != nullptr) g_StrUtil.ZeroMem(t, sizeof(TempVarRecord));
  return t;
}

void HandOut(TempVarRecord* t, int64_t type) {
  t->type = type;
  t->inUse = 1;
  t->objectRef = 0;
  t->freshObject = 0;
}

}  // namespace

void TempFamilyOf(int64_t type, int64_t* family, int64_t* lowPart) {
  if (type >= 768) {
    *family = 3, *lowPart = type - 768;
  } else if (type >= 512) {
    *family = 2, *lowPart = type - 512;
  } else if (type >= 35) {
    *family = 1, *lowPart = type - 256;
  } else {
    *family = 0, *lowPart = type;
  }
}

int64_t IsIntRegisterType(const TYantCompiler* c, int64_t type) {
  if (!NativeForm(c)) return 0;
  if (type == TypeCode::Int64 || type == TypeCode::Int) return 1;
  if (type == TypeCode::CFloat || type == TypeCode::CDouble) return 0;
  return type >= TypeCode::Byte && type < kIntRegisterCodesEnd ? 1 : 0;
}

void RegisterNativeTemp(TYantCompiler* c, TempVarRecord* t) {
  // A full list takes nothing more: such a record stays in use until it is
  // released by itself.
  (void)NoteStatementTemp(c, t);
}

void ResetTempRecord(TempVarRecord* t) {
  const TempVarRecord keep = *t;
  g_StrUtil.ZeroMem(t, sizeof(TempVarRecord));
  t->allocType = keep.allocType;
  t->family = keep.family;
  t->offset = keep.offset;
  t->isFrameTemp = keep.isFrameTemp;
  t->nextTemp = keep.nextTemp;
}

namespace {

// A new frame temporary of the type: a slot at the function's current
// frame size, both frame totals grown by its size.
TempVarRecord* NewFrameTemp(TYantCompiler* c, int64_t type) {
  TempVarRecord* t = NewRecord();
  if (t == nullptr) return nullptr;
  int64_t family = 0, low = 0;
  TempFamilyOf(type, &family, &low);
  FuncRecord* f = c->currentFunction;
  const int64_t size = IsIntRegisterType(c, type) != 0 ? kTempWordBytes : kTempSlotBytes;
  t->allocType = type;
  t->family = family;
  t->isFrameTemp = 1;
  if (IsRecord(f)) {
    t->offset = static_cast<int64_t>(FuncStackSize(f));
    FuncStackSize(f) += static_cast<uint64_t>(size);
    FuncOwnFrameSize(f) += static_cast<uint64_t>(size);
    t->nextTemp = FuncTemps(f);
    *FuncTempsHead(f) = t;
  }
  return t;
}

}  // namespace

TempVarRecord* GetLocalTemp(TYantCompiler* c, int64_t type) {
  const bool native = NativeForm(c);
  TempVarRecord* t = TakeCached(c, true, type);
  if (t != nullptr) {
    if (native) ResetTempRecord(t);
  } else {
    t = NewFrameTemp(c, type);
    if (t == nullptr) return nullptr;
  }
  if (native) RegisterNativeTemp(c, t);
  HandOut(t, type);
  return t;
}

TempVarRecord* GetLocalNewTemp(TYantCompiler* c) {
  if (NativeForm(c)) return GetLocalTemp(c, TypeCode::Object);
  FunctionState& s = c->Context->Lowering->FunctionState;
  TempVarRecord* t = s.NewTempCache;
  if (t != nullptr) {
    s.NewTempCache = t->nextFree;
    t->nextFree = nullptr;
  } else {
    t = NewFrameTemp(c, TypeCode::Object);
    if (t == nullptr) return nullptr;
    t->statementNew = 1;
  }
  HandOut(t, TypeCode::Object);
  return t;
}

TempVarRecord* GetStaticTemp(TYantCompiler* c, int64_t type) { return AcquireStaticTemp(c, type, false); }

TempVarRecord* AcquireStaticTemp(TYantCompiler* c, int64_t type, bool fullTypeSize) {
  const bool native = NativeForm(c);
  TempVarRecord** head = TempCacheHead(c, false, type);
  const bool cached = head != nullptr && *head != nullptr;
  // Native code places a new static temporary behind the constants already
  // in the data buffer.
  if (native && !cached && c->DataSize > c->BssEnd) c->BssEnd = c->DataSize;
  TempVarRecord* t = cached ? TakeCached(c, false, type) : nullptr;
  if (t == nullptr) {
    t = NewRecord();
    if (t == nullptr) return nullptr;
    int64_t family = 0, low = 0;
    TempFamilyOf(type, &family, &low);
    uint64_t size = fullTypeSize                                     ? layout::TypeSize(type)
                    : low >= kWordLowPartFirst && low <= kWordLowPartLast
                        ? static_cast<uint64_t>(kTempWordBytes)
                        : layout::TypeSize(low);
    // The default form stores a C integer or a 32-bit float into its
    // temporary as a whole word and works on it in place as one (the
    // typed stores and operations of the int column): a temporary of the
    // type's own 1, 2 or 4 bytes would lose the low half of the data after
    // it, the next temporary (an index, say) among them.
    if (fullTypeSize && !native && (IsNarrowInteger(type) || type == TypeCode::CFloat) && size < kTempWordBytes) {
      size = kTempWordBytes;
    }
    t->allocType = type;
    t->offset = static_cast<int64_t>(c->BssEnd);
    c->BssEnd += size;
    if (native && c->DataSize != 0 && c->BssEnd > c->DataSize) {
      ReserveDataSpace(c, c->BssEnd - c->DataSize);
      if (c->DataBuf != nullptr) {
        (void)FillBytes(c->DataBuf + c->DataSize, 0, c->BssEnd - c->DataSize);
        c->DataSize = c->BssEnd;
      }
    }
  }
  HandOut(t, type);
  return t;
}

int64_t TypedOpSlot(TYantCompiler* c, int64_t op, int64_t type) {
  int64_t column = -1;
  if (type == TypeCode::Pointer || c->LeftIsPointer == 1) {
    column = OpColumn::Int;
  } else if (const TypeFacts f = TypeFactsOf(type); f.floating) {
    column = OpColumn::Float;
  } else if (f.integer) {
    // The 8-byte integers but the script's int take the 64-bit column.
    const bool wide = f.width == 8 && type != TypeCode::Int;
    column = wide ? OpColumn::Int64 : OpColumn::Int;
    if (wide) c->b64Operand = 1;
  } else {
    switch (type) {
      case TypeCode::String: column = OpColumn::String; break;
      case TypeCode::Int64x3: column = OpColumn::I64x3; break;
      case TypeCode::Vector: column = OpColumn::Vector; break;
      case TypeCode::Color: column = OpColumn::Color; break;
      case TypeCode::Variant: column = OpColumn::Variant; break;
      default: break;
    }
  }
  if (column < 0) return op;  // no column: the operator code itself
  const int64_t base = op >= 0 && op < kOperatorCodes ? c->Context->OperatorTables->OpSlotBase[op] : 0;
  return base + column;
}

}  // namespace zav
