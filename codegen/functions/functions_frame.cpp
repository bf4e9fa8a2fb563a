// Frame slots of locals, parameters and the hidden result, and the two
// calculations on a native frame (its size and the offset of a parameter's
// slot).
//
// One rule sizes a local and one a parameter slot; the layout that gives
// the variables their offsets and ParamFrameOffset, which the native
// prologues use before the parameters are laid out, both apply them, so
// the offset a prologue stores a parameter at is the slot the layout gives
// it. In the default form a local takes exactly its type's size; a local
// of a word or more starts at a multiple of the target's frameSlotAlign
// (ARM64 starts every local at a multiple of 8), the locals end on such a
// multiple and every parameter slot takes one, so that the executive finds
// each variant, string and object the frame holds at its natural
// alignment. In native code every local takes at least 8 bytes (arrays
// excepted), a struct is aligned to its class, and the locals end on an
// 8-byte boundary.
#include "codegen/classes/class_layout.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/functions/functions.h"
#include "codegen/image/placement.h"
#include "codegen/target.h"

namespace zav {

namespace {

uint64_t RoundUp(uint64_t v, uint64_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

uint64_t TypeBytes(int64_t type) { return GetTypeSize(static_cast<uint64_t>(type) - 1); }

// Array dimensions: 0 and -1 make no array, a variant array takes one
// variant.
bool IsArrayLocal(const VarRecord* v) { return v->type != TypeCode::Variant && v->dims != 0; }

// The default form holds an array of script values (any type below the C
// types, whose elements are addressed inline) in one variant, whatever its
// bounds: the executive keeps the cells.
bool IsVariantArray(const VarRecord* v, bool native) {
  return !native && v->type < static_cast<int64_t>(TypeCode::Byte);
}

uint64_t ArrayBytes(const VarRecord* v, bool native) {
  if (IsVariantArray(v, native)) return TypeBytes(TypeCode::Variant);
  uint64_t size = VarByteSize(v, native);
  if (v->dimList != nullptr) {
    for (int64_t i = 0; i < v->dims; ++i) size *= static_cast<uint64_t>(v->dimList[i]);
  }
  if (native && IsUnsizedArrayVar(v)) size = 8;
  return size;
}

// The bytes of a local (the struct alignment is the caller's step).
uint64_t LocalBytes(const VarRecord* v, bool native) {
  if (IsArrayLocal(v)) return ArrayBytes(v, native);
  uint64_t size = TypeBytes(v->type);
  if (native && (IsLocalStructVar(v) || IsFrameObjectInstance(native, v))) size = v->classRecord->size;
  if (native && size < 8) size = 8;
  return size;
}

uint64_t ParamSlotBytes(const VarRecord* p, bool native, uint64_t slotAlign) {
  if (HoldsAddressSlot(p)) return 8;
  if (IsVariantArrayParam(p, native)) return TypeBytes(TypeCode::Variant);
  uint64_t size = TypeBytes(p->type);
  // An array of a C type (BYTE v[], WORD m[2][3]) is given as the address
  // of its elements, whatever their size: a narrower slot let the next
  // parameter overwrite the address.
  if (!native && p->dims != 0 && p->type >= static_cast<int64_t>(TypeCode::Byte)) return 8;
  // A call writes a 4-byte value (DWORD, m_float) as one 8-byte slot,
  // as it does an 8-byte one; a 4-byte slot here read every later
  // parameter 4 bytes short of where the caller put it. One- and two-byte
  // values are written in their own size, and the caller steps on to the
  // next multiple of the slot alignment, as it does after a copied struct.
  if (!native) return size == 4 ? 8 : RoundUp(size, slotAlign);
  if (size < 8) size = 8;
  const int64_t regs = X86StructParamRegs(p);
  if (regs != 0) size = 8 * static_cast<uint64_t>(regs);
  return size;
}

uint64_t LocalAlignment(const VarRecord* v) {
  const uint64_t a = VarAlignment(v);
  return a == 0 ? 1 : a;
}

// The most bytes the locals of a default-form function may take: its frame
// is cut from the thread's 4 MiB stack block, so a larger one overflowed
// when the function was called.
constexpr uint64_t kDefaultFrameLimit = 4ull << 20;
constexpr uint64_t kFrameReportBytes = 600;

// Refuses locals too large for a frame, with their size and the limit and
// the forms that hold such an array.
bool FrameFits(TYantCompiler* c, const FuncRecord* f, uint64_t bytes) {
  if (bytes <= kDefaultFrameLimit) return true;
  char text[kFrameReportBytes];
  PrintfToString(text,
                 "%m'600'The locals of %s take %d bytes, more than the %d bytes (4 MiB) of a function's frame\n"
                 "Hint: declare such an array at file scope, or as a float or int array, whose cells the "
                 "engine keeps outside the frame",
                 HasRealName(f->name) ? f->name : "the function", static_cast<int64_t>(bytes),
                 static_cast<int64_t>(kDefaultFrameLimit));
  // At the function's first statement, not at the one compiled before it.
  BlockNode* const node = c->CurrentNode;
  if (f->bodyFirst != nullptr) c->CurrentNode = f->bodyFirst;
  c->ReportError(text);
  c->CurrentNode = node;
  return false;
}

}  // namespace

bool LayoutLocals(TYantCompiler* c) {
  FuncRecord* f = c->currentFunction;
  const bool native = NativeForm(c);
  uint64_t& stack = FuncStackSize(f);
  uint64_t& own = FuncOwnFrameSize(f);
  const uint64_t ownFrame = FuncOwnFrame(f);
  const bool aligned = !native && CodeTarget(c).alignsLocals;
  const uint64_t slotAlign = CodeTarget(c).frameSlotAlign;
  // The default form steps the frame on to a multiple of a: the bytes
  // skipped belong to the own frame too.
  const auto alignTo = [&](uint64_t a) {
    const uint64_t start = RoundUp(stack, a);
    if (ownFrame != 0) own += start - stack;
    stack = start;
  };
  stack = 32;
  if (ownFrame == 1) own = 32;
  for (VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (native && IsLocalStructVar(v)) {
      EnsureStructLayout(c, v);
      stack = RoundUp(stack, LocalAlignment(v));
    } else if (aligned) {
      alignTo(8);
    } else if (!native && LocalBytes(v, native) >= slotAlign) {
      alignTo(slotAlign);
    }
    v->offset = static_cast<int64_t>(stack);
    if (native && IsClassObjectArray(v)) {
      ReportNativeObjectArray(c, v);
      return false;
    }
    if (native && IsArrayLocal(v) && v->dimList == nullptr) {
      c->ReportError(kMsgLocalArrayWithoutSize);
      return false;
    }
    if (native && !IsArrayLocal(v) && IsFrameObjectInstance(native, v) && v->classRecord->virtualCount != -1 &&
        !HasConstructor(c, v->classRecord)) {
      c->ReportError(kMsgLocalVirtualInstance);
      return false;
    }
    const uint64_t size = LocalBytes(v, native);
    stack += size;
    if (ownFrame != 0) own += size;
  }
  if (native) {
    stack = RoundUp(stack, 8);
  } else {
    alignTo(slotAlign);
  }
  return native || FrameFits(c, f, stack);
}

void LayoutParamSlots(TYantCompiler* c) {
  FuncRecord* f = c->currentFunction;
  const bool native = NativeForm(c);
  uint64_t& stack = FuncStackSize(f);
  uint64_t& params = FuncParamSize(f);
  params = 0;
  for (VarRecord* p = f->params; IsRecord(p); p = p->next) {
    p->offset = static_cast<int64_t>(stack);
    const uint64_t size = ParamSlotBytes(p, native, CodeTarget(c).frameSlotAlign);
    stack += size;
    params += size;
  }
}

bool PlaceHiddenResultSlot(TYantCompiler* c) {
  FuncRecord* f = c->currentFunction;
  FunctionState& s = c->Context->Lowering->FunctionState;
  const uint64_t slot = FuncStackSize(f);
  s.HiddenSlotOff = slot;
  FuncStackSize(f) += 8;
  FuncOwnFrameSize(f) += 8;
  const uint64_t site = s.Prologue.HiddenResult;
  uint8_t field[4];
  if (!CodeTarget(c).HiddenSlotField(field, slot)) {
    c->ReportError(kMsgHiddenSlotRange);
    return false;
  }
  if (c->CodeBuf != nullptr && site + 4 <= c->CodeSize) CopyBytes(c->CodeBuf + site, field, 4);
  return true;
}

uint64_t FuncFrameSize(const TYantCompiler* c, const FuncRecord* f) {
  if (!IsRecord(f)) return 0;
  const uint64_t stack = FuncStackSize(f);
  const uint64_t body = FuncBodyStackSize(f);
  uint64_t size = (stack > body ? stack : body) + FrameWordOf(f, FrameWord::ParamSize);
  size = (size + 15) & ~uint64_t{15};
  // A frame measured without an assembler object takes no pad.
  if (c->nativeMode == kNativeForm && c->AsmBin != nullptr) size += CodeTarget(c).nativeFramePad;
  return size;
}

uint64_t ParamFrameOffset(const TYantCompiler* c, const FuncRecord* f, uint64_t index) {
  const bool native = c->nativeMode == kNativeForm;
  uint64_t offset = 32;
  if (!IsRecord(f)) return offset;
  for (const VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (IsLocalStructVar(v)) offset = RoundUp(offset, LocalAlignment(v));
    offset += LocalBytes(v, native);
  }
  offset = RoundUp(offset, 8);
  uint64_t i = 0;
  for (const VarRecord* p = f->params; IsRecord(p) && i < index; p = p->next, ++i) {
    offset += ParamSlotBytes(p, native, CodeTarget(c).frameSlotAlign);
  }
  return offset;
}

}  // namespace zav
