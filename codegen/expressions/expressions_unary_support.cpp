// Small services of the unary expression compiler: the integer type test,
// the ring of untyped address-of temporaries and the default form's store
// into a static temporary (the target's). None of them reports or allocates.
#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/detail/requests.h"
#include "codegen/expressions/unary.h"
#include "codegen/target.h"

namespace zav {

int64_t IsIntegerTypeCode(int64_t type) {
  constexpr int64_t kHandleWordType = 18;  // the word-sized code the declarations give a machine handle
  return TypeFactsOf(type).integer || type == TypeCode::Pointer || type == kHandleWordType ? 1 : 0;
}

void ResetUntypedPointeeTemps(CompileContext& cx) { cx.Expressions->UntypedPointeeTemps = {}; }

int64_t IsUntypedPointeeTemp(const TYantCompiler* c, const TempVarRecord* record) {
  for (const TempVarRecord* slot : c->Context->Expressions->UntypedPointeeTemps.Slots) {
    if (slot == record) return 1;
  }
  return 0;
}

// The record leaves every slot first, so that it is in the ring at most
// once; an entry overwrites whatever the cursor's slot held.
void MarkUntypedPointeeTemp(const TYantCompiler* c, const TempVarRecord* record, int64_t untyped) {
  UntypedPointeeTempSet& s = c->Context->Expressions->UntypedPointeeTemps;
  for (const TempVarRecord*& slot : s.Slots) {
    if (slot == record) slot = nullptr;
  }
  if (untyped == 0) return;
  s.Slots[s.Cursor % kUntypedPointeeSlots] = record;
  s.Cursor = (s.Cursor + 1) % kUntypedPointeeSlots;
}

uint64_t EmitStoreStaticTemp(uint8_t* out, int64_t reg, int64_t offset) {
  return CompileTarget().StoreStaticTemp(out, reg, offset);
}

}  // namespace zav
