// The helpers of the built-in call frame (exec/builtin_frame.h).
#include "exec/builtin_frame.h"

#include "exec/exec.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

extern "C" {

// A variant's type word may carry the lock bit, which no object reference
// (an address of the process) has: the word is taken without it.
uint64_t BuiltinObjectArg(const uint64_t* address) {
  if (address == nullptr) return 0;
  const uint64_t word = address[0];
  if ((word & kVariantTypeMask) >= kBuiltinAddressFloor) return word;
  const auto* v = reinterpret_cast<const Variant*>(address);
  if (VariantTypeCode(v) == kTypeObject && v->value >= kBuiltinAddressFloor) return v->value;
  return 0;
}

uint64_t BuiltinTailVariants(uint64_t* const* args, uint64_t first, uint64_t count, const Variant** out,
                             uint64_t room) {
  if (args == nullptr) return 0;
  uint64_t found = 0;
  uint64_t word = first;
  for (uint64_t n = first; n < count; ++n) {
    const auto entry = reinterpret_cast<uint64_t>(args[word]);
    const Variant* v;
    if (entry >= kBuiltinAddressFloor) {
      v = reinterpret_cast<const Variant*>(entry);
      word += 1;
    } else {
      v = reinterpret_cast<const Variant*>(&args[word]);  // the variant stands in the array
      word += 3;
    }
    if (found < room && out != nullptr) out[found] = v;
    ++found;
  }
  return found;
}

void BuiltinStoreString(StringSlot* slot, const char* text, uint64_t n) {
  if (slot == nullptr) return;
  SetSlotLength(slot, n);
  uint64_t* word = SlotBufferWord(slot);
  const bool made = StrNoBuffer(SlotBuffer(slot)) ? AllocCh(word, static_cast<int64_t>(n + 1)) != nullptr
                                                  : ReallocCh(word, static_cast<int64_t>(n + 1)) == 0;
  if (!made || StrNoBuffer(SlotBuffer(slot))) {
    SetSlotLength(slot, 0);
    return;
  }
  auto* buffer = reinterpret_cast<char*>(SlotBuffer(slot));
  if (n != 0) CopyBytes(buffer, text, n);
  buffer[n] = 0;
}

void BuiltinStoreVariant(Variant* result, const Variant* value) {
  if (result == nullptr) return;
  (void)ArrElemRelease(result, 0);  // a release: nothing to act on
  // The C++ form of the assignment: the script's entry reads its table from r12.
  if (value != nullptr) (void)ExecEq_Variant(result, value);
}

uint64_t BuiltinCallerLine(const uint64_t* result) { return result != nullptr ? result[kBuiltinCallerLine] : 0; }
uint64_t BuiltinCallerFile(const uint64_t* result) { return result != nullptr ? result[kBuiltinCallerFile] : 0; }

}  // extern "C"
