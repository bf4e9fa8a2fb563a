// The general library's built-ins on single values: the type tests (each
// compares the whole type word, so a locked variant matches no type), the
// object reference tests, object ownership marks, the shared variant slot,
// unset, byte order, hash8, the load-wait word and raw page buffers.
#include "exec/executive.h"
#include "exec/library_builtins.h"
#include "exec/objects.h"
#include "exec/threads.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "platform/files.h"

using namespace zav;

namespace {

// Raw buffers are whole pages of the page allocator.
constexpr uint64_t kRawBufferPage = 16384;

const Variant* ArgVariant(uint64_t* const* args, int64_t count, int64_t i) {
  return args != nullptr && count > i ? reinterpret_cast<const Variant*>(args[i]) : nullptr;
}

// The integer result 1 when the first argument's whole type word is type.
int64_t TypeIs(uint64_t* const* args, int64_t count, uint64_t* result, uint64_t type) {
  const Variant* v = ArgVariant(args, count, 0);
  BuiltinSetInt(result, v != nullptr && LoadWordAt(v) == type ? 1 : 0);  // v may lie misaligned
  return 0;
}

// The object-table entry of the object an "object ptr" argument names: the
// word at the address is the body (a reference of 0x10000 or more) or the
// type word of a variant of type 10 whose value word is the body; null for
// no object, object number 0 or a number past the table.
ObjEntry* ObjArgEntry(uint64_t* const* args, int64_t count, int64_t i) {
  if (args == nullptr || count <= i || args[i] == nullptr) return nullptr;
  const uint64_t* word = args[i];
  uint64_t body = 0;
  if (word[0] >= kPlausibleAddressMin)
    body = word[0];
  else if (word[0] == kTypeObject && word[1] > kPlausibleAddressMin)
    body = word[1];
  if (body == 0) return nullptr;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(body);
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || number == 0 || number > exec->ObjCount) return nullptr;
  return &exec->ObjTable[number - 1];
}

// The one variant slot of the process and the spin word that serialises
// copies into and out of it.
Variant g_SharedSlot{};
uint64_t g_SharedSlotLock = 0;

void SharedSlotLock() {
  while (__atomic_exchange_n(&g_SharedSlotLock, 1, __ATOMIC_ACQUIRE) != 0)
    while (__atomic_load_n(&g_SharedSlotLock, __ATOMIC_RELAXED) != 0) platform_spin_hint();
}
void SharedSlotUnlock() { __atomic_store_n(&g_SharedSlotLock, 0, __ATOMIC_RELEASE); }

}  // namespace

extern "C" {

// ---- Type tests --------------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_is_null) { return TypeIs(args, count, result, kTypeEmpty); }
ZAV_BUILTIN_ENTRY(Bi_is_color) { return TypeIs(args, count, result, kTypeColor); }
ZAV_BUILTIN_ENTRY(Bi_is_point) { return TypeIs(args, count, result, kTypeVector); }
ZAV_BUILTIN_ENTRY(Bi_is_float) { return TypeIs(args, count, result, kTypeFloat); }
ZAV_BUILTIN_ENTRY(Bi_is_int) { return TypeIs(args, count, result, kTypeInt); }
ZAV_BUILTIN_ENTRY(Bi_is_string) { return TypeIs(args, count, result, kTypeString); }
ZAV_BUILTIN_ENTRY(Bi_is_array) { return TypeIs(args, count, result, kTypeArray); }

ZAV_BUILTIN_ENTRY(Bi_is_object) {
  const Variant* v = ArgVariant(args, count, 0);
  BuiltinSetInt(result, v != nullptr && v->type == kTypeObject && v->value != 0 ? 1 : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_isset) {
  const Variant* v = ArgVariant(args, count, 0);
  BuiltinSetInt(result, v != nullptr && v != &StaticEmptyCell && v->type != kTypeEmpty ? 1 : 0);
  return 0;
}

// ---- Object references ------------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_is_same_objectsV) {
  const Variant* a = ArgVariant(args, count, 0);
  const Variant* b = ArgVariant(args, count, 1);
  BuiltinSetInt(result, a != nullptr && b != nullptr && a->type == kTypeObject && b->type == kTypeObject &&
                         a->value == b->value
                     ? 1
                     : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_is_same_objects) {
  const bool both = args != nullptr && count >= 2 && args[0] != nullptr && args[1] != nullptr;
  BuiltinSetInt(result, both && args[0][0] == args[1][0] ? 1 : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_is_valid) {
  const uint64_t ref = args != nullptr && count >= 1 && args[0] != nullptr ? LoadWordAt(args[0]) : 0;
  BuiltinSetInt(result, ref != 0 && ref != ~uint64_t{0} ? 1 : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_own) {
  BuiltinSetInt(result, 0);
  ObjEntry* e = ObjArgEntry(args, count, 0);
  if (e == nullptr) return 0;
  __atomic_store_n(&e->OwnerThread, CurThreadId(), __ATOMIC_RELEASE);
  __atomic_store_n(&e->ThreadOwned, uint64_t{1}, __ATOMIC_RELEASE);
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_disown) {
  BuiltinSetInt(result, 0);
  ObjEntry* e = ObjArgEntry(args, count, 0);
  if (e == nullptr) return 0;
  __atomic_store_n(&e->OwnerThread, uint64_t{0}, __ATOMIC_RELEASE);
  __atomic_store_n(&e->ThreadOwned, uint64_t{0}, __ATOMIC_RELEASE);
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_is_owned) {
  ObjEntry* e = ObjArgEntry(args, count, 0);
  BuiltinSetInt(result, e != nullptr && __atomic_load_n(&e->OwnerThread, __ATOMIC_ACQUIRE) != 0 ? 1 : 0);
  return 0;
}

// Clears the object variable and gives back its reference, under the
// executive semaphore from the take to the release; an implausible
// reference is reported and not freed.
ZAV_BUILTIN_ENTRY(Bi_free_object) {
  if (args == nullptr || count < 1 || args[0] == nullptr || args[0][0] == 0) return 0;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return 0;
  const ExecSemScope scope = ExecSemEnter(exec, true, true);
  const uint64_t ref = args[0][0];
  args[0][0] = 0;
  const uint64_t limit = exec->ObjCount;
  const int64_t number = ref < kPlausibleAddressMin ? -1 : static_cast<int64_t>(*reinterpret_cast<const uint64_t*>(ref));
  if (number <= 0 || static_cast<uint64_t>(number) > limit)
    platform_fprintf(platform_stderr, "[FREEOBJ-GUARD] implausible body %p (objnum %d, max %d) - free skipped\n",
                     reinterpret_cast<void*>(ref), static_cast<int>(number), static_cast<int>(limit));
  else
    TryToFreeObject(ref);
  ExecSemLeave(exec, scope);
  return 0;
}

// A loaded module has a global function of the name.
ZAV_BUILTIN_ENTRY(Bi_is_such_gen_function) {
  BuiltinSetInt(result, 0);
  const auto* name = reinterpret_cast<const StringSlot*>(ArgVariant(args, count, 0));
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || name == nullptr || StrNoBuffer(SlotBuffer(name))) return 0;
  uint64_t index = 0;
  const uint64_t found = exec->FindFuncByName(reinterpret_cast<const char*>(SlotBuffer(name)), &index);
  BuiltinSetInt(result, found != 0 && found != ~uint64_t{0} ? 1 : 0);
  return 0;
}

// ---- The shared variant slot and unset ------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_SetTLSVariant) {
  const Variant* v = ArgVariant(args, count, 0);
  if (v == nullptr || v == &StaticEmptyCell || v->type == kTypeEmpty) return 0;
  SharedSlotLock();
  ExecEq_Variant(&g_SharedSlot, v);
  SharedSlotUnlock();
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetTLSVariant) {
  auto* v = const_cast<Variant*>(ArgVariant(args, count, 0));
  if (v == nullptr || v == &StaticEmptyCell) return 0;
  SharedSlotLock();
  ExecEq_Variant(v, &g_SharedSlot);
  SharedSlotUnlock();
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_unset) {
  auto* v = const_cast<Variant*>(ArgVariant(args, count, 0));
  if (v == nullptr || v == &StaticEmptyCell || v->type == kTypeEmpty) return 0;
  const Variant empty{};
  ExecEq_Variant(v, &empty);
  return 0;
}

// ---- Byte order, hash8, the load-wait word ------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_ntohll) {
  const uint64_t v = args != nullptr && count >= 1 && args[0] != nullptr ? LoadWordAt(args[0]) : 0;
  BuiltinSetInt(result, static_cast<int64_t>(__builtin_bswap64(v)));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_ntohs) {
  const uint64_t v = args != nullptr && count >= 1 && args[0] != nullptr ? LoadWordAt(args[0]) : 0;
  BuiltinSetInt(result, __builtin_bswap16(static_cast<uint16_t>(v)));
  return 0;
}

uint64_t Hash8Bytes(const uint8_t* bytes, uint64_t n) {
  uint64_t h = 0xcbf29ce484222325ull;  // the FNV-1a 64-bit offset basis
  for (uint64_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;  // the FNV 64-bit prime
  }
  return h & 0x7fffffffffffffffull;
}

ZAV_BUILTIN_ENTRY(Bi_hash8) {
  const auto* s = reinterpret_cast<const StringSlot*>(ArgVariant(args, count, 0));
  if (s == nullptr || StrNoBuffer(SlotBuffer(s)))
    BuiltinSetInt(result, static_cast<int64_t>(Hash8Bytes(nullptr, 0)));
  else
    BuiltinSetInt(result, static_cast<int64_t>(Hash8Bytes(reinterpret_cast<const uint8_t*>(SlotBuffer(s)), SlotLength(s))));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_load_wait_set) {
  const uint64_t v = args != nullptr && count >= 1 && args[0] != nullptr ? LoadWordAt(args[0]) : 0;
  ExecThreadGlobals()->LoadWaitWord = static_cast<int32_t>(static_cast<uint32_t>(v));
  BuiltinSetInt(result, 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_load_wait_get) {
  BuiltinSetInt(result, ExecThreadGlobals()->LoadWaitWord);
  return 0;
}

// ---- Raw buffers ---------------------------------------------------------------------------------

// A size beyond what one reservation holds (a negative one among them)
// ends the run in the page allocator, whose report names no statement: the
// line before it names the script's file and line.
ZAV_BUILTIN_ENTRY(Bi_alloc_buf) {
  const uint64_t size = args != nullptr && count >= 1 && args[0] != nullptr ? LoadWordAt(args[0]) : 0;
  const uint64_t pages = size / kRawBufferPage + (size % kRawBufferPage != 0 ? 1 : 0);
  if (pages > kPgPagesPerTable) {
    platform_eprintf("alloc_buf of %ld bytes: more than one buffer can hold (%s), string %lu\n",
                     static_cast<long>(size), exec::ScriptSiteName(),
                     static_cast<unsigned long>(exec::ScriptCallerLine()));
  }
  void* block = pages != 0 ? PgMemoryAlloc(static_cast<int64_t>(pages)) : nullptr;
  BuiltinSetInt(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(block)));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_free_buf) {
  const uint64_t address = args != nullptr && count >= 1 && args[0] != nullptr ? LoadWordAt(args[0]) : 0;
  if (address != 0) PgMemoryFree(reinterpret_cast<void*>(address));
  return 0;
}

}  // extern "C"
