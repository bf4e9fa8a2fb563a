// Object parameters received by value (default form): the entry stub that
// takes one more reference on each of them.
//
// The caller hands an object parameter over without taking a reference of
// its own; the stub takes one on entry (IncSlotObjRef on the parameter's
// slot) and the clean-up of every return gives it back. Both follow one
// rule, ByValStubTakesReferences: whenever the stub is left out (the
// ZAV_NO_BYVAL_INC switch, a dynamic function, none or more than 40 such
// parameters, a function that only reads its parameters) the clean-up
// leaves the parameters alone too, so no reference is released that was
// not taken.
#include "codegen/functions/frames.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/compiler/settings.h"
#include "codegen/functions/functions.h"
#include "codegen/target.h"

namespace zav {

namespace {

// An object parameter whose slot holds the reference itself.
bool Qualifies(const VarRecord* p) { return p->type == TypeCode::Object && !HoldsAddressSlot(p); }

// The ZAV_NO_BYVAL_INC switch, read once per compilation.
bool SwitchedOff(const TYantCompiler* c) {
  int64_t& state = c->Context->Lowering->FunctionState.NoByValIncSetting;
  if (state == -1) state = EnvNoByValInc() ? 1 : 0;
  return state == 1;
}

// A plain script function, entered only by the script call: no method, no
// thread body, no dynamic or variadic function, no frame of its own, so
// no code before the stub leaves a value in a register for the body.
bool FrameEntryOnly(const FuncRecord* f) {
  return (f->kind == 0 || f->kind == 1) && !IsRecord(f->ownerClass) && f->virtualKind == 0 && f->thread == 0 &&
         f->dynamic == 0 && f->variadicKind == 0 && FrameWordOf(f, FrameWord::OwnFrame) == 0;
}

bool SameName(const char* a, const char* b) {
  if (reinterpret_cast<uintptr_t>(a) < 4096 || reinterpret_cast<uintptr_t>(b) < 4096) return false;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// Whether f is the only function of its name in the global list, so that
// a call of the name in its body reaches f and no overload or built-in.
// Asked for each function (and again by each of its clean-ups), so the
// list's name index answers it; the index is a cache of the list and
// changes no record. A list the index leaves to the caller is walked.
// Kept out of line: most functions never get here.
[[gnu::noinline]] bool OnlyOneOfItsName(const TYantCompiler* c, const FuncRecord* f) {
  auto* parser = const_cast<TYantCompiler*>(c);
  const NamedRecords named = RecordsNamedAt(
      parser, ListSlot(parser->nameIndexes, &c->funcList), &c->funcList, c->funcList, f->name,
      [](void* r) -> void* { return static_cast<FuncRecord*>(r)->next; },
      [](const void* r) -> const char* { return static_cast<const FuncRecord*>(r)->name; });
  if (named.indexed) {
    for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
      if (l->record != f) return false;
    }
    return true;
  }
  uint64_t steps = 0;
  for (const FuncRecord* e = c->funcList; IsRecord(e); e = e->next) {
    if (++steps > (uint64_t{1} << 20)) return false;  // a cycle: not known
    if (e != f && SameName(e->name, f->name)) return false;
  }
  return true;
}

bool NumberType(int64_t t) {
  return t == TypeCode::Int || t == TypeCode::Int64 || t == TypeCode::Float || t == TypeCode::CDouble;
}

// A number parameter (int, int64 or double, no pointer, no array), or a
// by-value object of a class that is not shared between threads.
bool ReadOnlyParam(const VarRecord* p) {
  if (p->level != 0 || p->dims != 0 || p->dimList != nullptr) return false;
  if (NumberType(p->type)) return true;
  const ClassRecord* cls = p->classRecord;
  return Qualifies(p) && IsRecord(cls) && (cls->kind == 1 || cls->kind == 4) && cls->modifier != 4;
}

// A plain function whose body only reads its parameters and calls nothing
// but itself (the front end's onlyReadsParams), with number and object
// parameters only and a number result or none. Nothing a run of it does can
// store over, release or hand on what a caller passed, so the caller's
// own hold keeps every object parameter alive for the whole call: the
// function takes no reference and its exits give none back. ARM64 keeps
// the pair (the target's readersBorrowObjects).
bool BorrowsObjectParams(const TYantCompiler* c, const FuncRecord* f) {
  if (!CompileTarget().readersBorrowObjects) return false;
  if (f->onlyReadsParams != 1 || !FrameEntryOnly(f) || f->exported != 0 || f->lateBound != 0) return false;
  // A number, or nothing (void reads as a byte result).
  const int64_t r = f->returnType;
  if (r != TypeCode::Void && r != TypeCode::Byte && !NumberType(r)) return false;
  if (f->returnLevel != 0) return false;
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
    if (!ReadOnlyParam(p)) return false;
  }
  return OnlyOneOfItsName(c, f);
}

// The qualifying parameters' offsets in list order; false (none taken)
// when the function gets no stub.
bool StubOffsets(const TYantCompiler* c, const FuncRecord* f, ByValOffsets* out) {
  out->count = 0;
  if (SwitchedOff(c) || !IsRecord(f) || f->dynamic == 1) return false;
  if (BorrowsObjectParams(c, f)) return false;
  uint64_t count = 0;
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
    if (!Qualifies(p)) continue;
    if (count < kByValStubMaxParams) out->offsets[count] = static_cast<uint64_t>(p->offset);
    ++count;
  }
  if (count == 0 || count > kByValStubMaxParams) return false;
  out->count = count;
  out->frameEntryOnly = FrameEntryOnly(f);
  return true;
}

}  // namespace

bool ByValStubTakesReferences(const TYantCompiler* c, const FuncRecord* f) {
  ByValOffsets offsets;
  return StubOffsets(c, f, &offsets);
}

uint64_t BuildByValIncStub(const TYantCompiler* c, const FuncRecord* f, uint8_t* out, bool windows) {
  ByValOffsets offsets;
  if (!StubOffsets(c, f, &offsets)) return 0;
  return CompileTarget().ByValStub(out, offsets, windows);
}

}  // namespace zav
