// Small services of the unary expression compiler: the integer type test,
// the ring of untyped address-of temporaries and the default form's store
// into a static temporary. None of them reports or allocates.
#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/detail/requests.h"
#include "codegen/expressions/unary.h"
#include "codegen/shared_layout.h"

namespace zav {

int64_t IsIntegerTypeCode(int64_t type) {
  constexpr int64_t kHandleWordType = 18;  // the word-sized code the declarations give a machine handle
  return TypeFactsOf(type).integer || type == TypeCode::Pointer || type == kHandleWordType ? 1 : 0;
}

void ResetUntypedPointeeTemps() { Cx().UntypedPointeeTemps = {}; }

int64_t IsUntypedPointeeTemp(const TempVarRecord* record) {
  for (const TempVarRecord* slot : Cx().UntypedPointeeTemps.Slots) {
    if (slot == record) return 1;
  }
  return 0;
}

// The record leaves every slot first, so that it is in the ring at most
// once; an entry overwrites whatever the cursor's slot held.
void MarkUntypedPointeeTemp(const TempVarRecord* record, int64_t untyped) {
  for (const TempVarRecord*& slot : Cx().UntypedPointeeTemps.Slots) {
    if (slot == record) slot = nullptr;
  }
  if (untyped == 0) return;
  UntypedPointeeTempSet& s = Cx().UntypedPointeeTemps;
  s.Slots[s.Cursor % kUntypedPointeeSlots] = record;
  s.Cursor = (s.Cursor + 1) % kUntypedPointeeSlots;
}

uint64_t EmitStoreStaticTemp(uint8_t* out, int64_t reg, int64_t offset) {
  const auto off = static_cast<uint32_t>(offset);
  if (TargetIsArm64()) {
    StoreLe32(out, 0xF940F6A2);                                  // ldr x2, [x21, #0x1e8]
    StoreLe32(out + 4, 0xD2800011 | ((off & 0xFFFF) << 5));      // movz x17, #low
    StoreLe32(out + 8, 0xF2A00011 | (((off >> 16) & 0xFFFF) << 5));  // movk x17, #high, lsl #16
    StoreLe32(out + 12, 0xF8316840 | static_cast<uint32_t>(reg & 1));  // str x0|x1, [x2, x17]
    return 16;
  }
  const uint8_t head[] = {0x49, 0x8B, 0x95};  // mov rdx, [r13 + disp32]
  for (int i = 0; i < 3; ++i) out[i] = head[i];
  StoreLe32(out + 3, kCtxModuleData);
  out[7] = 0x48;  // mov [rdx + disp32], rax | rcx
  out[8] = 0x89;
  out[9] = static_cast<uint8_t>(0x82 | ((reg & 1) << 3));
  StoreLe32(out + 10, off);
  return 14;
}

}  // namespace zav
