// The array built-ins that read or mark an array without moving its cells:
// count, the keys (is_array_item and the index-key pairs), the owner and
// frozen marks, and the extended mark with its shrink.
//
// The marks live in the block header: the owner in Owner, frozen (bit 63)
// and extended (bit 60) in RefNum beside the count, so they change only
// by atomic OR and AND while other threads count the same word. A key
// table that changes is replaced under the executive semaphore and the
// array's grow lock and the old table retired through the quarantine, as
// the store path replaces it, so a reader that loaded it reads on safely.
#include <cstring>

#include "exec/detail/array_internal.h"
#include "exec/executive.h"
#include "exec/library_builtins.h"

using namespace zav;
using namespace zav::exec;

namespace {

// The block of the array v holds: type word 9 exactly, a number within
// the count and a table word that is a sane header; null otherwise. No
// lock is taken (the table word is read with an acquire load).
VarrayHeader* BlockOf(const Variant* v) {
  // v may lie misaligned (a variant parameter after a one- or two-byte one
  // in a packed frame): its words are read by copy.
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr || v == nullptr || LoadWordAt(v) != kTypeArray) return nullptr;
  const uint64_t num = VariantValueAcquire(v);
  if (num == 0 || num > ArrCount(exec)) return nullptr;
  const uint64_t word = ArrTableWord(exec, num - 1);
  return word != 0 && ArrHdrSaneIn(exec, word) ? Hdr(word) : nullptr;
}

// BlockOf for the first argument, read as the array-mark built-ins read it:
// under the executive semaphore, released before the block is used.
VarrayHeader* BlockUnderSemaphore(const Variant* v) {
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr) return nullptr;
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  VarrayHeader* h = BlockOf(v);
  ExecSemLeave(exec, scope);
  return h;
}

const Variant* ArgVariant(uint64_t* const* args, int64_t count, int64_t i) {
  return args != nullptr && count > i ? reinterpret_cast<const Variant*>(args[i]) : nullptr;
}

const uint64_t* Keys(const VarrayHeader* h) {
  return reinterpret_cast<const uint64_t*>(__atomic_load_n(&h->KeyTable, __ATOMIC_ACQUIRE));
}

// The text of a string slot (an empty one for no buffer).
const char* SlotText(const StringSlot* s) {
  if (s == nullptr) return "";
  const uint64_t buffer = SlotBuffer(s);
  return StrNoBuffer(buffer) ? "" : reinterpret_cast<const char*>(buffer);
}

// A mark built-in on the first argument's array: 0 without one, else the
// action's result.
template <class F>
int64_t OnArray(uint64_t* const* args, int64_t count, uint64_t* result, F action) {
  BuiltinSetInt(result, 0);
  VarrayHeader* h = BlockOf(ArgVariant(args, count, 0));
  if (h != nullptr) {
    BuiltinSetInt(result, action(h));
    ArrAloneForget(h);  // a mark may take it off the one-thread cells
  }
  return 0;
}

}  // namespace

extern "C" {

// ---- count --------------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_count) {
  BuiltinSetInt(result, 0);
  const Variant* v = ArgVariant(args, count, 0);  // may lie misaligned, as in BlockOf
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr || v == nullptr || LoadWordAt(v) != kTypeArray) return 0;
  const uint64_t num = VariantValueAcquire(v);
  if (num == 0 || num > ArrCount(exec)) return 0;
  // An extended array's count is published with release stores: no lock.
  const uint64_t word = ArrTableWord(exec, num - 1);
  if (ArrHdrIsPointerIn(exec, word) && (__atomic_load_n(&Hdr(word)->RefNum, __ATOMIC_ACQUIRE) & kVarrayExtended) != 0) {
    BuiltinSetInt(result, static_cast<int64_t>(__atomic_load_n(&Hdr(word)->ArrNum, __ATOMIC_ACQUIRE)));
    return 0;
  }
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  const uint64_t again = ArrTableWord(exec, num - 1);
  if (ArrHdrIsPointerIn(exec, again)) BuiltinSetInt(result, static_cast<int64_t>(__atomic_load_n(&Hdr(again)->ArrNum, __ATOMIC_ACQUIRE)));
  ExecSemLeave(exec, scope);
  return 0;
}

// ---- Keys and element tests -----------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_is_array_item) {
  BuiltinSetInt(result, 0);
  const Variant* array = ArgVariant(args, count, 0);
  const Variant* key = ArgVariant(args, count, 1);
  // Either variant may lie misaligned, as in BlockOf.
  if (array == nullptr || key == nullptr || LoadWordAt(array) != kTypeArray) return 0;
  VarrayHeader* h = BlockUnderSemaphore(array);
  if (h == nullptr) return 0;
  const uint64_t key_type = LoadWordAt(key);
  const uint64_t key_text = LoadWordAt(reinterpret_cast<const char*>(key) + offsetof(Variant, value2));
  if (key_type == kTypeInt) {
    const uint64_t i = VariantValue(key);
    if (i < __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE) && VarrayCells(h)[i].type != kTypeEmpty) BuiltinSetInt(result, 1);
  } else if (key_type == kTypeString && Keys(h) != nullptr && !StrNoBuffer(key_text)) {
    const int64_t found = ArrFindKey(h, reinterpret_cast<const char*>(key_text));
    if (found >= 0) BuiltinSetInt(result, found + 1);
  }
  return 0;
}

// The cell of the first entry with the key, or -1 when there is none (0 is
// the first cell's place).
ZAV_BUILTIN_ENTRY(Bi_array_get_index_of_str) {
  BuiltinSetInt(result, -1);
  const Variant* array = ArgVariant(args, count, 0);
  const auto* key = reinterpret_cast<const StringSlot*>(ArgVariant(args, count, 1));
  if (array == nullptr || key == nullptr || array->type != kTypeArray || array->value == 0) return 0;
  VarrayHeader* h = BlockUnderSemaphore(array);
  if (h == nullptr) return 0;
  const uint64_t* table = Keys(h);
  const uint64_t n = __atomic_load_n(&h->KeyCount, __ATOMIC_ACQUIRE);
  const char* text = SlotText(key);
  for (uint64_t i = 0; table != nullptr && i < n; ++i) {
    const auto* k = reinterpret_cast<const char*>(table[2 * i]);
    if (k != nullptr && std::strcmp(k, text) == 0) {
      BuiltinSetInt(result, static_cast<int64_t>(table[2 * i + 1]));
      return 0;
    }
  }
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_array_get_index_str) {
  auto* out = reinterpret_cast<StringSlot*>(result);
  if (out != nullptr) SetSlotLength(out, 0);
  const Variant* array = ArgVariant(args, count, 0);
  const void* indexWord = ArgVariant(args, count, 1);
  if (array == nullptr || indexWord == nullptr || array->type != kTypeArray || array->value == 0) return 0;
  const uint64_t wanted = LoadWordAt(indexWord);
  const uint64_t* index = &wanted;
  VarrayHeader* h = BlockUnderSemaphore(array);
  if (h == nullptr) return 0;
  const uint64_t* table = Keys(h);
  const uint64_t n = __atomic_load_n(&h->KeyCount, __ATOMIC_ACQUIRE);
  // Only indices below the number of entries are looked for.
  if (table == nullptr || *index >= n) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const auto* k = reinterpret_cast<const char*>(table[2 * i]);
    if (table[2 * i + 1] == *index && k != nullptr) {
      if (out != nullptr) BuiltinStoreString(out, k, std::strlen(k));
      return 0;
    }
    if (table[2 * i + 1] == *index) return 0;
  }
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_array_set_index_str) {
  auto* out = reinterpret_cast<StringSlot*>(result);
  if (out != nullptr) SetSlotLength(out, 0);
  const Variant* array = ArgVariant(args, count, 0);
  if (array == nullptr || count < 3 || array->type != kTypeArray || array->value == 0) return 0;
  const uint64_t index = LoadWordAt(args[1]);
  const auto* key = reinterpret_cast<const StringSlot*>(args[2]);
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr) return 0;
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  VarrayHeader* h = BlockOf(array);
  if (h == nullptr) {
    ExecSemLeave(exec, scope);
    return 0;
  }
  // The table is replaced under the grow lock, never changed in place.
  const int64_t lock = ArrGrowLockTake(array->value - 1);
  const uint64_t* old = Keys(h);
  const uint64_t n = h->KeyCount;
  uint64_t at = n;
  for (uint64_t i = 0; old != nullptr && i < n; ++i)
    if (old[2 * i + 1] == index) {
      at = i;
      break;
    }
  const uint64_t entries = at == n ? n + 1 : n;
  auto* table = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(entries * 16), 0));
  if (old != nullptr && n != 0) std::memcpy(table, old, n * 16);
  const uint64_t replaced = table[2 * at];
  const uint64_t length = key != nullptr && !StrNoBuffer(SlotBuffer(key)) ? SlotLength(key) : 0;
  char* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
  if (length != 0) std::memcpy(copy, reinterpret_cast<const char*>(SlotBuffer(key)), length);
  table[2 * at] = Word(copy);
  table[2 * at + 1] = index;
  ArrDropKeyIndex(h);
  __atomic_store_n(&h->KeyTable, Word(table), __ATOMIC_RELEASE);
  __atomic_store_n(&h->KeyCount, entries, __ATOMIC_RELEASE);
  if (old != nullptr) ArrQuarantineRetire(const_cast<uint64_t*>(old), 0);
  if (replaced != 0) ArrQuarantineRetire(reinterpret_cast<void*>(replaced), 0);
  ArrGrowLockGive(lock);
  ExecSemLeave(exec, scope);
  return 0;
}

// ---- Owner and frozen marks -------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_array_own) {
  return OnArray(args, count, result, [](VarrayHeader* h) {
    __atomic_store_n(&h->Owner, CurThreadId(), __ATOMIC_RELEASE);
    return 1;
  });
}
ZAV_BUILTIN_ENTRY(Bi_array_unown) {
  return OnArray(args, count, result, [](VarrayHeader* h) {
    __atomic_store_n(&h->Owner, uint64_t{0}, __ATOMIC_RELEASE);
    return 1;
  });
}
ZAV_BUILTIN_ENTRY(Bi_is_array_owned) {
  return OnArray(args, count, result, [](VarrayHeader* h) { return __atomic_load_n(&h->Owner, __ATOMIC_ACQUIRE) != 0 ? 1 : 0; });
}
ZAV_BUILTIN_ENTRY(Bi_freeze) {
  return OnArray(args, count, result, [](VarrayHeader* h) {
    __atomic_or_fetch(&h->RefNum, kVarrayFrozen, __ATOMIC_ACQ_REL);
    return 1;
  });
}
// Clears bits 60 to 63 and leaves the count.
ZAV_BUILTIN_ENTRY(Bi_unfreeze) {
  return OnArray(args, count, result, [](VarrayHeader* h) {
    __atomic_and_fetch(&h->RefNum, kVarrayCountMask, __ATOMIC_ACQ_REL);
    return 1;
  });
}
ZAV_BUILTIN_ENTRY(Bi_is_frozen) {
  return OnArray(args, count, result, [](VarrayHeader* h) { return (__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen) != 0 ? 1 : 0; });
}

// ---- The extended mark -------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_array_make_extended) {
  BuiltinSetInt(result, 0);
  const Variant* v = ArgVariant(args, count, 0);
  if (v == nullptr) return 0;
  // The lock bit is ignored here, as it is not by the other marks.
  Variant unlocked = *v;
  unlocked.type &= kVariantTypeMask;
  VarrayHeader* h = BlockOf(&unlocked);
  if (h == nullptr) return 0;
  __atomic_or_fetch(&h->RefNum, kVarrayExtended, __ATOMIC_ACQ_REL);
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_array_extended_shrink) {
  BuiltinSetInt(result, 0);
  const Variant* v = ArgVariant(args, count, 0);
  if (v == nullptr || count < 2) return 0;
  Variant unlocked = *v;
  unlocked.type &= kVariantTypeMask;
  VarrayHeader* h = BlockOf(&unlocked);
  if (h == nullptr || (__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayExtended) == 0) return 0;
  const uint64_t n = LoadWordAt(args[1]);
  const uint64_t old = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
  if (n >= old) return 0;
  __atomic_store_n(&h->ArrNum, n, __ATOMIC_RELEASE);
  // One cell per hold of the semaphore, so that others get it between.
  TScriptExec* exec = ArrCurExec();
  for (uint64_t i = n; i < old; ++i) {
    const ExecSemScope scope = ExecSemEnter(exec, true, true);
    ClearVariant(&VarrayCells(h)[i]);
    ExecSemLeave(exec, scope);
  }
  BuiltinSetInt(result, static_cast<int64_t>(old - n));
  return 0;
}

}  // extern "C"
