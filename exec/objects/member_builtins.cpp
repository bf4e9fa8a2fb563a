// The built-ins that reach an object's members by name: each looks the name
// up in the member table of the object's class (the late-bound lookup of
// GetObjMemberByName, asked for member storage with no expected type, so a
// missing name prints nothing) and then reads or writes the storage as the
// kind its own name says: an object reference, one 64-bit word, a string
// or a variant cell. GetObjFuncOff gives a method's descriptor address by
// name, and GetIntValByName the first word of a global that the executive
// keeps by name.
//
// Counting: an object reference stored into a member or a variant by these
// built-ins is counted once (the -ref_num switch prints its line first); a
// reference that a member loses is released. A word that a member holds is
// taken for an object only when it is one: a live body of the object
// table. Any other word (a number in a member of another kind) counts as no
// object, so it is neither released nor counted.
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "exec/library_builtins.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kLookupMember = 0;
constexpr uint64_t kLookupMethod = 1;
constexpr uint64_t kNoCache = ~uint64_t{0};  // the lookup cell's key word: do not cache

// The text of a name argument, or null when it has no chunk (which finds
// nothing).
const char* NameArg(uint64_t* const* args, int64_t count, int64_t i) {
  if (args == nullptr || count <= i || args[i] == nullptr) return nullptr;
  const auto* s = reinterpret_cast<const StringSlot*>(args[i]);
  return StrNoBuffer(SlotBuffer(s)) ? nullptr : reinterpret_cast<const char*>(SlotBuffer(s));
}

// The object reference an "object ptr" argument holds: the word at the
// address, 0 when it is below 0x10000 (no object, or the type word of a
// variant passed in its place).
uint64_t ObjectWordArg(uint64_t* const* args, int64_t count, int64_t i) {
  if (args == nullptr || count <= i || args[i] == nullptr) return 0;
  const uint64_t word = args[i][0];
  return word >= kPlausibleAddressMin ? word : 0;
}

// The address of the storage of the named member of the object at body,
// or 0 when the object is not live or its class has no such member.
uint64_t FindMember(uint64_t body, const char* name) {
  if (body < kPlausibleAddressMin || (body & 7) != 0 || name == nullptr) return 0;
  const Variant object = {kTypeObject, body, 0};
  uint64_t cell[2] = {kNoCache, 0};
  uint64_t found = 0;
  (void)GetObjMemberByName(&object, reinterpret_cast<uint64_t>(name), &found, cell, kLookupMember);
  return found;
}

using exec::LiveObjectEntry;

// Whether word is the body of a live object (under the executive semaphore).
bool IsLiveObject(uint64_t word) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || word < kPlausibleAddressMin) return false;
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  const bool live = LiveObjectEntry(exec, word) != nullptr;
  ExecSemLeave(exec, scope);
  return live;
}

// Counts one more reference of the entry (the -ref_num line first, in the
// form the caller names); objects that are not counted keep their count.
void CountUp(ObjEntry* entry, uint64_t number, const char* traceFormat) {
  const uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
  if (exec::RefNumTraceOn()) PrintfStdout(traceFormat, number, ref);
  if ((ref & exec::kObjNotCounted) == 0) __sync_add_and_fetch(&entry->RefNum, 1);
}

}  // namespace

extern "C" {

// ---- Object members ------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_GetObjMember) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 3 || reinterpret_cast<uint64_t>(args[0]) < kPlausibleAddressMin ||
      args[2] == nullptr)
    return 0;
  const uint64_t member = FindMember(ObjectWordArg(args, count, 0), NameArg(args, count, 1));
  if (member == 0) return 0;
  // A member that holds no live object leaves the destination as it was.
  const auto* word = reinterpret_cast<const uint64_t*>(member);
  if (IsLiveObject(*word)) ExecEqObjFast(args[2], word, 0);
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetObjMemberV) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 3 || reinterpret_cast<uint64_t>(args[0]) < kPlausibleAddressMin ||
      reinterpret_cast<uint64_t>(args[2]) < kPlausibleAddressMin)
    return 0;
  auto* dest = reinterpret_cast<Variant*>(args[2]);
  (void)ClearVariant(dest);  // what it held goes, found or not
  const uint64_t member = FindMember(ObjectWordArg(args, count, 0), NameArg(args, count, 1));
  if (member == 0) return 0;
  const uint64_t word = *reinterpret_cast<const uint64_t*>(member);
  dest->type = kTypeObject;
  dest->value = word;
  dest->value2 = 0;
  if (word < kPlausibleAddressMin) return 0;
  TScriptExec* exec = GetCurExec();
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  ObjEntry* entry = LiveObjectEntry(exec, word);
  if (entry != nullptr) {
    CountUp(entry, exec::BodyWord(word, 0), "RefNum++ for ObjNum: %d, current before operation RefNum:%d\n");
    BuiltinSetInt(result, 1);
  } else {
    // No object the destination could hold a counted reference to.
    *dest = Variant{};
  }
  ExecSemLeave(exec, scope);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_SetObjMember) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 3) return 0;
  const uint64_t member = FindMember(ObjectWordArg(args, count, 0), NameArg(args, count, 1));
  const uint64_t value = ObjectWordArg(args, count, 2);
  if (member == 0 || value == 0) return 0;
  TScriptExec* exec = GetCurExec();
  auto* slot = reinterpret_cast<uint64_t*>(member);
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  ObjEntry* entry = LiveObjectEntry(exec, value);
  if (entry == nullptr) {
    ExecSemLeave(exec, scope);
    return 0;
  }
  const uint64_t number = exec::BodyWord(value, 0);
  const uint64_t old = *slot;
  if (LiveObjectEntry(exec, old) != nullptr) {
    if (exec::BodyWord(old, 0) == number) {
      *slot = value;
      ExecSemLeave(exec, scope);
      BuiltinSetInt(result, 1);
      return 0;
    }
    TryToFreeObject(old);
  }
  *slot = value;
  CountUp(entry, number, "RefNum++ for ObjNum: %d, current RefNum:%d\n");
  ExecSemLeave(exec, scope);
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_SetObjMemberV) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 3) return 0;
  const uint64_t member = FindMember(ObjectWordArg(args, count, 0), NameArg(args, count, 1));
  const uint64_t value = ObjectWordArg(args, count, 2);
  if (member == 0 || !IsLiveObject(value)) return 0;
  const Variant object = {kTypeObject, value, 0};
  (void)ExecEqVariantWith(nullptr, reinterpret_cast<Variant*>(member), &object, kTypeVariant, 0);
  BuiltinSetInt(result, 1);
  return 0;
}

// ---- Words and strings -------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_GetIntMember) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 3 || args[2] == nullptr) return 0;
  const uint64_t member = FindMember(ObjectWordArg(args, count, 0), NameArg(args, count, 1));
  if (member == 0) return 0;
  StoreWordAt(args[2], *reinterpret_cast<const uint64_t*>(member));  // at any byte, as a constant's
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_SetIntMember) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 3 || args[2] == nullptr) return 0;
  const uint64_t member = FindMember(ObjectWordArg(args, count, 0), NameArg(args, count, 1));
  if (member == 0) return 0;
  StoreWordAt(reinterpret_cast<void*>(member), LoadWordAt(args[2]));
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetStrMember) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 3 || args[2] == nullptr) return 0;
  const uint64_t member = FindMember(ObjectWordArg(args, count, 0), NameArg(args, count, 1));
  if (member == 0) return 0;
  exec::CopyStringSlot(reinterpret_cast<StringSlot*>(args[2]), reinterpret_cast<const StringSlot*>(member));
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_SetStrMember) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 3 || args[2] == nullptr) return 0;
  const uint64_t member = FindMember(ObjectWordArg(args, count, 0), NameArg(args, count, 1));
  if (member == 0) return 0;
  exec::CopyStringSlot(reinterpret_cast<StringSlot*>(member), reinterpret_cast<const StringSlot*>(args[2]));
  BuiltinSetInt(result, 1);
  return 0;
}

// ---- Methods and named globals --------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_GetObjFuncOff) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 2 || args[0] == nullptr) return 0;
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  const char* name = NameArg(args, count, 1);
  if (v->type != kTypeObject || v->value < kPlausibleAddressMin || (v->value & 7) != 0 || name == nullptr)
    return 0;
  uint64_t cell[2] = {0, 0};
  (void)GetObjMemberByName(v, reinterpret_cast<uint64_t>(name), nullptr, cell, kLookupMethod);
  BuiltinSetInt(result, static_cast<int64_t>(cell[1]));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetIntValByName) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 1 || args[0] == nullptr) return 0;
  const auto* s = reinterpret_cast<const StringSlot*>(args[0]);
  const uint64_t buffer = SlotBuffer(s);
  const char* name = StrNoBuffer(buffer) ? "" : reinterpret_cast<const char*>(buffer);
  const uint64_t length = StrNoBuffer(buffer) ? 0 : SlotLength(s);
  TScriptExec* exec = GetCurExec();
  uint64_t word = 0;
  if (exec != nullptr && exec::NamedGlobalWord(exec, name, length, &word))
    BuiltinSetInt(result, static_cast<int64_t>(word));
  return 0;
}

}  // extern "C"
