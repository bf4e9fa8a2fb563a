// The built-ins that drive objects and arrays by number and address rather
// than by declaration: members read and written at a byte offset the
// script supplies (no lookup, no lock, no check of the offset or of the
// member's type), a method's virtual slot found by name and a call through
// it, the addresses of a variable, an object body and an array cell, a
// variant member read as an integer, and the watched object number.
//
// What they refuse is what can be told from the arguments alone: an object
// argument must be a variant whose whole type word is 10 (a locked one is
// refused) and whose reference can be a body (0x10000 or more); the offset
// and the member's kind are the script's to respect.
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "exec/library_builtins.h"
#include "exec/values.h"

using namespace zav;

namespace {

// The body address a type-10 variant argument names, 0 when the argument
// is no such variant (the whole type word compared) or names no body.
uint64_t ObjectVariantArg(uint64_t* const* args, int64_t count, int64_t i) {
  if (args == nullptr || count <= i || reinterpret_cast<uint64_t>(args[i]) < kPlausibleAddressMin) return 0;
  const auto* v = reinterpret_cast<const Variant*>(args[i]);
  return v->type == kTypeObject && v->value >= kPlausibleAddressMin ? v->value : 0;
}

// The member address of an object variant and an offset, or 0.
uint64_t MemberAt(uint64_t* const* args, int64_t count) {
  const uint64_t body = ObjectVariantArg(args, count, 0);
  if (body == 0 || count < 2 || args[1] == nullptr) return 0;
  return body + LoadWordAt(args[1]);  // at any byte, as a constant's
}

// The one process-wide watched object number.
uint64_t g_WatchedObject = 0;

// The C library's reading of a decimal integer: white space, an optional
// sign, digits; 32-bit arithmetic as int has it.
int64_t DecimalPrefix(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// The text of a string argument ("" when it has no chunk).
const char* TextArg(uint64_t* const* args, int64_t count, int64_t i) {
  if (args == nullptr || count <= i || args[i] == nullptr) return "";
  const uint64_t buffer = SlotBuffer(reinterpret_cast<const StringSlot*>(args[i]));
  return StrNoBuffer(buffer) ? "" : reinterpret_cast<const char*>(buffer);
}

}  // namespace

extern "C" {

// ---- Members at an offset -------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_GetWordMmByOff) {
  const uint64_t member = MemberAt(args, count);
  if (member != 0 && result != nullptr) result[kBuiltinScalar] = LoadWordAt(reinterpret_cast<const void*>(member));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_SetWordMmByOff) {
  const uint64_t member = MemberAt(args, count);
  if (member != 0 && count >= 3 && args[2] != nullptr) StoreWordAt(reinterpret_cast<void*>(member), LoadWordAt(args[2]));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetStrLenMmByOff) {
  const uint64_t member = MemberAt(args, count);
  if (member != 0) BuiltinSetInt(result, static_cast<int64_t>(SlotLength(reinterpret_cast<const StringSlot*>(member))));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetStrMmByOff) {
  const uint64_t member = MemberAt(args, count);
  if (member != 0 && result != nullptr)
    exec::CopyStringSlot(reinterpret_cast<StringSlot*>(&result[kBuiltinStringLength]),
             reinterpret_cast<const StringSlot*>(member));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_SetStrMmByOff) {
  const uint64_t member = MemberAt(args, count);
  if (member != 0 && count >= 3 && args[2] != nullptr)
    exec::CopyStringSlot(reinterpret_cast<StringSlot*>(member), reinterpret_cast<const StringSlot*>(args[2]));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetVariantMmByOff) {
  const uint64_t member = MemberAt(args, count);
  if (member != 0 && result != nullptr)
    BuiltinStoreVariant(reinterpret_cast<Variant*>(&result[kBuiltinVariant]), reinterpret_cast<const Variant*>(member));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_SetVariantMmByOff) {
  const uint64_t member = MemberAt(args, count);
  if (member != 0 && count >= 3 && reinterpret_cast<uint64_t>(args[2]) >= kPlausibleAddressMin)
    (void)ExecEqVariantWith(nullptr, reinterpret_cast<Variant*>(member), args[2], kTypeVariant, 0);
  return 0;
}

// The member's word takes the reference as it is: no count changes, so the
// member does not keep the object alive.
ZAV_BUILTIN_ENTRY(Bi_SetVariantToObjMmByOff) {
  const uint64_t member = MemberAt(args, count);
  if (member == 0 || count < 3 || reinterpret_cast<uint64_t>(args[2]) < kPlausibleAddressMin) return 0;
  const auto* value = reinterpret_cast<const Variant*>(args[2]);
  if (value->type == kTypeObject) StoreWordAt(reinterpret_cast<void*>(member), value->value);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetMmOff) { return 0; }

// ---- Virtual slots -------------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_GetSlotByName) {
  BuiltinSetInt(result, -1);
  const uint64_t body = ObjectVariantArg(args, count, 0);
  if (body == 0 || count < 2) return 0;
  BuiltinSetInt(result, VObj_GetVirtualSlotCached(body, TextArg(args, count, 1)));
  return 0;
}

// The method receives the argument words from the third on as they are.
ZAV_BUILTIN_ENTRY(Bi_CallSlot) {
  BuiltinSetInt(result, 0);
  const uint64_t body = ObjectVariantArg(args, count, 0);
  if (body == 0 || count < 2 || args[1] == nullptr || result == nullptr) return 0;
  const uint64_t slot = LoadWordAt(args[1]);
  if (slot == ~uint64_t{0}) return 0;
  const uint64_t value = CallZAVBySlot(reinterpret_cast<ThreadContext*>(result), body, slot,
                                       reinterpret_cast<const uint64_t*>(args + 2),
                                       static_cast<uint64_t>(count - 2));
  BuiltinSetInt(result, static_cast<int64_t>(value));
  return 0;
}

// ---- Addresses --------------------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_cvn_slot_addr) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 2 || args[0] == nullptr || args[1] == nullptr) return 0;
  uint64_t index = 0;
  VarrayHeader* h = ArrSlotArg(reinterpret_cast<const uint64_t*>(args), &index);
  if (h == nullptr) return 0;
  const uint64_t limit = h->Capacity != 0 ? h->Capacity : __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
  if (index >= limit) return 0;
  BuiltinSetInt(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(h + 1) + sizeof(Variant) * index));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_cvn_var_addr) {
  BuiltinSetInt(result, args != nullptr && count >= 1 ? static_cast<int64_t>(reinterpret_cast<uint64_t>(args[0])) : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_cvn_body_addr) {
  BuiltinSetInt(result, args != nullptr && count >= 1 && args[0] != nullptr ? static_cast<int64_t>(args[0][1]) : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_var_member2int) {
  constexpr int64_t kNotObjectVariant = -999, kNoObject = -998;
  BuiltinSetInt(result, kNotObjectVariant);
  if (args == nullptr || count < 1 || args[0] == nullptr) return 0;
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  if (VariantTypeCode(v) != kTypeObject) return 0;
  if (v->value < kPlausibleAddressMin) {
    BuiltinSetInt(result, kNoObject);
    return 0;
  }
  const uint64_t offset = count >= 2 && args[1] != nullptr ? LoadWordAt(args[1]) : 0;
  const auto* cell = reinterpret_cast<const Variant*>(v->value + offset);
  if (VariantTypeCode(cell) == kTypeString) {
    const uint64_t buffer = LoadWordAt(&cell->value2);
    BuiltinSetInt(result, buffer < kPlausibleAddressMin || buffer == kNoBufferNumber
                              ? 0
                              : DecimalPrefix(reinterpret_cast<const char*>(buffer)));
  } else {
    BuiltinSetInt(result, static_cast<int32_t>(LoadWordAt(&cell->value)));
  }
  return 0;
}

// A variant of another type (a number, a text) names no object: its value
// word is no reference, so it is never read as one.
ZAV_BUILTIN_ENTRY(Bi_obj_refwatch) {
  uint64_t number = 0;
  if (args != nullptr && count >= 1 && args[0] != nullptr &&
      VariantTypeCode(reinterpret_cast<const Variant*>(args[0])) == kTypeObject && args[0][1] >= kPlausibleAddressMin)
    number = *reinterpret_cast<const uint64_t*>(args[0][1]);
  g_WatchedObject = number;
  BuiltinSetInt(result, static_cast<int64_t>(number));
  return 0;
}

}  // extern "C"
