// Object parameters received by value (default form): the entry stub that
// takes one more reference on each of them.
//
// The caller hands an object parameter over without taking a reference of
// its own; the stub takes one on entry (IncSlotObjRef on the parameter's
// slot) and the clean-up of every return gives it back. Both follow one
// rule, ByValStubTakesReferences: whenever the stub is left out (the
// ZAV_NO_BYVAL_INC switch, a dynamic function, none or more than 40 such
// parameters) the clean-up leaves the parameters alone too, so no
// reference is released that was not taken.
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

// The qualifying parameters' offsets in list order; false (none taken)
// when the function gets no stub.
bool StubOffsets(const TYantCompiler* c, const FuncRecord* f, ByValOffsets* out) {
  out->count = 0;
  if (SwitchedOff(c) || !IsRecord(f) || f->dynamic == 1) return false;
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
