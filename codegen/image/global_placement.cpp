// Placement of the global variables and of the library table slots, before
// any code is generated.
//
// Every global variable gets its Offset in the module's variable space,
// which grows from 0 up to BssEnd. Native code aligns each variable to its
// own alignment, keeps offset 0 from a thread-local variable (0 means "no
// variable" to the thread-local lookups), moves large variables without an
// initializer of Linux x86-64 and ARM64 modules into the separate
// zero-initialised area, and makes the
// variable space the first bytes of the initialised data. The default form
// adds the sizes as they are and rounds arrays up to whole 8-byte words.
// The numbered 24-byte slots (a shared global's slot holds the address of
// its storage) open the variable space, so the size the image records
// covers them and no variable is placed over one.
#include <algorithm>

#include "codegen/classes/classify.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/classes/class_layout.h"
#include "codegen/image/image_context.h"
#include "codegen/compiler/settings.h"
#include "codegen/image/placement.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kSlotVarBytes = 24;   // a numbered slot holds one variant
constexpr uint64_t kDllSlotBytes = 8;    // a library table's pointer slot
constexpr uint64_t kParamSlotBytes = 8;  // a library function's parameter slot

uint64_t RoundUp(uint64_t value, uint64_t multiple) {
  if (multiple <= 1) return value;
  return (value + multiple - 1) / multiple * multiple;
}

bool Native(const TYantCompiler* c) { return c->nativeMode == kNativeForm; }

// Linux x86-64 and ARM64 images give the large-variable area its own
// zero-filled section (Windows images keep every variable in the data).
bool HasLargeArea() { return g_CompilerState.TargetArch == 2 || g_CompilerState.TargetArch == 3; }

bool NoBssSet(const TYantCompiler* c) {
  int64_t& setting = c->Context->Image->ModuleState.NoBssSetting;
  if (setting == -1) setting = EnvNoBss() ? 1 : 0;
  return setting == 1;
}

bool IsArray(const VarRecord* v) {
  return v->type != TypeCode::Variant && v->dims != 0 && v->dims != -1 && v->dimList != nullptr;
}

// The bytes the variable occupies; 0 with *refused set for a global object
// instance that cannot be made.
uint64_t VarSize(TYantCompiler* c, VarRecord* v, bool* refused) {
  const bool native = Native(c);
  if (IsArray(v)) {
    if (native && IsUnsizedArrayVar(v)) return 8;
    uint64_t size = VarByteSize(v, native);
    for (int64_t i = 0; i < v->dims; ++i) size *= static_cast<uint64_t>(v->dimList[i]);
    return native ? size : RoundUp(size, 8);
  }
  if (native && (IsGlobalStructVar(v) || IsDataObjectInstance(native, v))) {
    if (IsDataObjectInstance(native, v) && v->classRecord->virtualCount != -1 &&
        !HasConstructor(c, v->classRecord)) {
      c->ReportError(kMsgVirtualInstanceNoCtor);
      *refused = true;
      return 0;
    }
    return static_cast<uint64_t>(v->classRecord->size);
  }
  if (!native && v->type >= TypeCode::Byte && v->type <= TypeCode::Pointer) return 8;
  return GetTypeSize(static_cast<uint64_t>(v->type) - 1);
}

// A variable declared shared lives in the thread's shared block at its
// slot's offset; the block (the executive's per-thread work block) holds
// 768 bytes, so a slot past it would be written outside the block.
constexpr uint64_t kSharedBlockBytes = 768;

bool FitsSharedBlock(const VarRecord* v) {
  return v->slot >= 0 && (static_cast<uint64_t>(v->slot) + 1) * kSlotVarBytes <= kSharedBlockBytes;
}

void ReportSharedBlockOverflow(TYantCompiler* c, const VarRecord* v) {
  char text[512];
  platform_snprintf(text, sizeof text,
                    "Shared variable %s does not fit in the thread's shared block of %u bytes: it "
                    "is global number %ld (declare shared variables first), file %s, line %ld",
                    HasRealName(v->name) ? v->name : "?", static_cast<unsigned>(kSharedBlockBytes),
                    static_cast<long>(v->slot + 1), v->sourceName != nullptr ? v->sourceName : "?",
                    static_cast<long>(v->sourceLine));
  c->ReportError(text);
}

// The numbered slots come first in the variable space: slot n holds bytes
// [24n, 24n + 24), so every other variable is placed behind the highest
// slot and none shares a byte with one.
uint64_t SlotSpaceEnd(const TYantCompiler* c) {
  uint64_t end = 0;
  for (const VarRecord* v = c->globalVars; IsRecord(v); v = v->next) {
    if (v->slotAssigned != 1 || v->slot < 0) continue;
    end = std::max(end, (static_cast<uint64_t>(v->slot) + 1) * kSlotVarBytes);
  }
  return end;
}

// Native code keeps a global's storage in its slot only where it fits
// there: an array or a struct larger than the slot (or aligned beyond it)
// is placed behind the slots by its own size and alignment, so that it
// does not run over the globals whose slots follow.
bool OutgrowsSlot(TYantCompiler* c, VarRecord* v) {
  if (v->numbered != 0 || v->threadLocal != 0) return false;
  if (!IsArray(v) && !IsGlobalStructVar(v)) return false;
  EnsureStructLayout(c, v);
  if (VarAlignment(v) > 8) return true;
  bool refused = false;
  return VarSize(c, v, &refused) > kSlotVarBytes;
}

// The first member, of a class, an nclass or a struct of the list (or of
// the classes declared inside them), that is an array of class objects;
// null for none.
const VarRecord* ObjectArrayMember(const ClassRecord* first) {
  for (const ClassRecord* cls = first; IsRecord(cls); cls = cls->nextClass) {
    if (cls->kind == ClassKind::Class || cls->kind == ClassKind::NativeClass || cls->kind == ClassKind::Struct) {
      for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
        if (m->owner == cls && IsClassObjectArray(m)) return m;
      }
    }
    if (const VarRecord* m = ObjectArrayMember(cls->nested)) return m;
  }
  return nullptr;
}

}  // namespace

void ReportNativeObjectArray(TYantCompiler* c, const VarRecord* v) {
  char text[512];
  const char* cls = IsRecord(v->classRecord) && HasRealName(v->classRecord->name) ? v->classRecord->name : "?";
  platform_snprintf(text, sizeof text,
                    "%s: an array of objects of class %s is not supported natively (declare an array of "
                    "pointers to them, or make %s a struct), file %s, line %ld",
                    HasRealName(v->name) ? v->name : "?", cls, cls, v->sourceName != nullptr ? v->sourceName : "?",
                    static_cast<long>(v->sourceLine));
  c->ReportError(text);
}

int64_t PlaceGlobalVars(TYantCompiler* c) {
  const bool native = Native(c);
  c->BssEnd = std::max(c->BssEnd, SlotSpaceEnd(c));
  // A member array of class objects would be one of object references
  // that native code never fills.
  if (const VarRecord* m = native ? ObjectArrayMember(c->classList) : nullptr) {
    ReportNativeObjectArray(c, m);
    return 0;
  }
  for (VarRecord* v = c->globalVars; IsRecord(v); v = v->next) {
    if (native && v->linkage == 1) {  // another module's storage
      v->offset = 0;
      continue;
    }
    if (v->type == TypeCode::DllFunction) continue;
    if (native && IsClassObjectArray(v)) {
      ReportNativeObjectArray(c, v);
      return 0;
    }
    if (v->slotAssigned == 1 && !(native && OutgrowsSlot(c, v))) {
      v->offset = v->slot * static_cast<int64_t>(kSlotVarBytes);
      if (v->numbered != 0 && !FitsSharedBlock(v)) {
        ReportSharedBlockOverflow(c, v);
        return 0;
      }
      continue;
    }
    if (native) {
      EnsureStructLayout(c, v);
      const uint64_t a = VarAlignment(v);
      c->BssEnd = RoundUp(c->BssEnd, a);
      if (v->threadLocal != 0 && c->BssEnd == 0) c->BssEnd = a > 8 ? a : 8;
    }
    v->offset = static_cast<int64_t>(c->BssEnd);
    bool refused = false;
    const uint64_t size = VarSize(c, v, &refused);
    if (refused) return 0;
    c->BssEnd += size;

    if (native && !NoBssSet(c) && HasLargeArea() && v->threadLocal == 0 && v->initialised == 0 &&
        size >= kLargeVarBytes && !IsDataObjectInstance(native, v) && !VarPinned(v)) {
      c->BssEnd = static_cast<uint64_t>(v->offset);
      c->Context->Image->ModuleState.BssAreaSize = RoundUp(c->Context->Image->ModuleState.BssAreaSize, VarAlignment(v));
      v->offset = static_cast<int64_t>(c->Context->Image->ModuleState.BssAreaSize + kLargeAreaBase);
      c->Context->Image->ModuleState.BssAreaSize += size;
    }
    if (v->threadLocal != 0) VarTlsSize(v) = static_cast<int64_t>(c->BssEnd) - v->offset;
  }
  if (native) SealVariableSpace(c);
  return 1;
}

void SealVariableSpace(TYantCompiler* c) {
  if (c->BssEnd <= c->DataSize) return;
  ReserveDataSpace(c, c->BssEnd - c->DataSize);
  if (c->DataBuf == nullptr) return;
  (void)FillBytes(c->DataBuf + c->DataSize, 0, c->BssEnd - c->DataSize);
  c->DataSize = c->BssEnd;
}

void PlaceLibraryTables(TYantCompiler* c) {
  for (DllImportRecord* t = DllTableList(c); IsRecord(t); t = t->next) {
    t->handleSlot = static_cast<int64_t>(c->BssEnd);
    c->BssEnd += kDllSlotBytes;
    uint64_t count = 0;
    for (FuncRecord* f = t->firstFunction; IsRecord(f); f = FuncDllNext(f)) {
      FuncDllSlot(f) = static_cast<int64_t>(count++);
      int64_t offset = 0;
      for (VarRecord* p = f->params; IsRecord(p); p = p->next) {
        p->offset = offset;
        offset += static_cast<int64_t>(kParamSlotBytes);
      }
      FuncFrameSize(f) = offset;
      FuncLocVarSize(f) = 0;
    }
    t->functionCount = static_cast<int64_t>(count);
  }
}

}  // namespace zav
