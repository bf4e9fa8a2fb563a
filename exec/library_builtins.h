// The general library's built-ins on values, arrays and objects: the array
// insertion engine and the routines that build, grow, shorten and key
// arrays, the ownership and freezing marks, the extended mark, the type and
// object tests, the shared variant slot, byte order, hash8 and raw buffers.
//
// Every routine named Bi_<name> is the entry of the built-in <name>, called
// through the built-in call frame (exec/builtin_frame.h): the argument
// array, the argument count and the caller's result record (which may be 0
// for a native caller of a routine that stores no result). None raises a
// script error: a refusal shows only in the result, as each says.
#pragma once

#include <cstdint>

#include "exec/arrays.h"
#include "exec/builtin_frame.h"
#include "platform/cpu.h"

namespace zav {

// The modes of ArrayInsert, one per built-in that enters it.
enum class ArrInsertMode : uint64_t {
  InsertAfter,   // array_insert_aft: array, position, values
  InsertBefore,  // array_insert_bef: array, position, values
  PushValues,    // apush: array, values
  PushKeyed,     // apush_s: array, key, value, key, value, ...
  PushArray,     // apushv: array, source array
};

// The integer result of a built-in (none for a null record).
inline void BuiltinSetInt(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
}

}  // namespace zav

#define ZAV_BUILTIN_ENTRY(name) \
  PLATFORM_REALIGN_STACK int64_t name(uint64_t* const* args, int64_t count, uint64_t* result)

extern "C" {

// ---- The insertion engine, building, growth, deletion ------------------------------

// Inserts values into the array the first argument points to, as the mode
// says; a push mode makes a target that holds no array a new array. The
// block is replaced by a larger one (apush doubles its room, at least 16
// cells, so that single pushes write in place until it is used up); old
// elements are moved, new values assigned as a script assignment copies
// them. Push modes set the integer result (the new count, 0 on refusal);
// the insert modes leave it unless they refuse. 0.
int64_t ArrayInsert(uint64_t* const* args, int64_t count, uint64_t* result, zav::ArrInsertMode mode);
ZAV_BUILTIN_ENTRY(Bi_apush);
ZAV_BUILTIN_ENTRY(Bi_apush_s);
ZAV_BUILTIN_ENTRY(Bi_apushv);
ZAV_BUILTIN_ENTRY(Bi_array_insert_bef);
ZAV_BUILTIN_ENTRY(Bi_array_insert_aft);
// A new array of the arguments in the variant result.
ZAV_BUILTIN_ENTRY(Bi_array);
// Makes the variant an array of at least n elements: one of fewer gets n
// more (empty) ones. The caller must not hold the executive semaphore.
void ArrayGrowBy(zav::Variant* v, uint64_t n);
// Stores the values (the second argument on, each the address of a
// variant or a variant inline in the list) into the first elements of the array, growing it by their
// number when it has fewer; an empty value leaves its element. Integer
// result 1, 0 with fewer than two arguments.
ZAV_BUILTIN_ENTRY(array_unshift);
// Removes element i and closes the gap: 1, 0 for an index out of range.
ZAV_BUILTIN_ENTRY(Bi_array_delete);

// ---- Keys and element tests --------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_is_array_item);
ZAV_BUILTIN_ENTRY(Bi_array_get_index_of_str);
ZAV_BUILTIN_ENTRY(Bi_array_get_index_str);
ZAV_BUILTIN_ENTRY(Bi_array_set_index_str);

// ---- Counting, marks of arrays -----------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_count);
ZAV_BUILTIN_ENTRY(Bi_array_own);
ZAV_BUILTIN_ENTRY(Bi_array_unown);
ZAV_BUILTIN_ENTRY(Bi_is_array_owned);
ZAV_BUILTIN_ENTRY(Bi_freeze);
ZAV_BUILTIN_ENTRY(Bi_unfreeze);
ZAV_BUILTIN_ENTRY(Bi_is_frozen);
ZAV_BUILTIN_ENTRY(Bi_array_make_extended);
ZAV_BUILTIN_ENTRY(Bi_array_extended_shrink);

// ---- Objects ------------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_own);
ZAV_BUILTIN_ENTRY(Bi_disown);
ZAV_BUILTIN_ENTRY(Bi_is_owned);
ZAV_BUILTIN_ENTRY(Bi_GetClassTemplId);
ZAV_BUILTIN_ENTRY(Bi_GetClassTemplIdV);
ZAV_BUILTIN_ENTRY(Bi_GetClassTemplIdN);
ZAV_BUILTIN_ENTRY(Bi_IsClassInheritedV);
ZAV_BUILTIN_ENTRY(Bi_is_such_member);
// The object of the script function that called the running one, or the
// null object.
ZAV_BUILTIN_ENTRY(Bi_GetCallerObj);
ZAV_BUILTIN_ENTRY(Bi_is_such_function);

// ---- Type tests, single values, raw buffers ------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_is_null);
ZAV_BUILTIN_ENTRY(Bi_is_color);
ZAV_BUILTIN_ENTRY(Bi_is_point);
ZAV_BUILTIN_ENTRY(Bi_is_float);
ZAV_BUILTIN_ENTRY(Bi_is_int);
ZAV_BUILTIN_ENTRY(Bi_is_string);
ZAV_BUILTIN_ENTRY(Bi_is_array);
ZAV_BUILTIN_ENTRY(Bi_is_object);
ZAV_BUILTIN_ENTRY(Bi_isset);
ZAV_BUILTIN_ENTRY(Bi_is_same_objectsV);
ZAV_BUILTIN_ENTRY(Bi_is_same_objects);
ZAV_BUILTIN_ENTRY(Bi_is_valid);
ZAV_BUILTIN_ENTRY(Bi_free_object);
ZAV_BUILTIN_ENTRY(Bi_is_such_gen_function);
ZAV_BUILTIN_ENTRY(Bi_SetTLSVariant);
ZAV_BUILTIN_ENTRY(Bi_GetTLSVariant);
ZAV_BUILTIN_ENTRY(Bi_unset);
ZAV_BUILTIN_ENTRY(Bi_ntohll);
ZAV_BUILTIN_ENTRY(Bi_ntohs);
ZAV_BUILTIN_ENTRY(Bi_hash8);
ZAV_BUILTIN_ENTRY(Bi_load_wait_set);
ZAV_BUILTIN_ENTRY(Bi_load_wait_get);
ZAV_BUILTIN_ENTRY(Bi_alloc_buf);
ZAV_BUILTIN_ENTRY(Bi_free_buf);

// ---- Members by name, members at an offset, virtual slots, addresses -------------------

// The member built-ins by name: each looks the name up in the member table
// of the object's class and reads or writes the storage as its own name
// says (an object reference, a 64-bit word, a string); 1 when the member
// was found, else 0. The object forms count a stored reference once and
// release the one a member loses.
ZAV_BUILTIN_ENTRY(Bi_GetObjMember);
ZAV_BUILTIN_ENTRY(Bi_GetObjMemberV);
ZAV_BUILTIN_ENTRY(Bi_SetObjMember);
ZAV_BUILTIN_ENTRY(Bi_SetObjMemberV);
ZAV_BUILTIN_ENTRY(Bi_GetIntMember);
ZAV_BUILTIN_ENTRY(Bi_SetIntMember);
ZAV_BUILTIN_ENTRY(Bi_GetStrMember);
ZAV_BUILTIN_ENTRY(Bi_SetStrMember);
// A method's descriptor address by name (0: none).
ZAV_BUILTIN_ENTRY(Bi_GetObjFuncOff);
// The first word of the global the executive keeps by that name (0: none).
ZAV_BUILTIN_ENTRY(Bi_GetIntValByName);
// Members at a byte offset of a type-10 variant's body, unchecked: the
// 64-bit word (int and float alike), the string's length, the string, the
// variant, and an uncounted object reference.
ZAV_BUILTIN_ENTRY(Bi_GetWordMmByOff);
ZAV_BUILTIN_ENTRY(Bi_SetWordMmByOff);
ZAV_BUILTIN_ENTRY(Bi_GetStrLenMmByOff);
ZAV_BUILTIN_ENTRY(Bi_GetStrMmByOff);
ZAV_BUILTIN_ENTRY(Bi_SetStrMmByOff);
ZAV_BUILTIN_ENTRY(Bi_GetVariantMmByOff);
ZAV_BUILTIN_ENTRY(Bi_SetVariantMmByOff);
ZAV_BUILTIN_ENTRY(Bi_SetVariantToObjMmByOff);
ZAV_BUILTIN_ENTRY(Bi_GetMmOff);
// A virtual method's slot by name (-1: none) and the call through a slot.
ZAV_BUILTIN_ENTRY(Bi_GetSlotByName);
ZAV_BUILTIN_ENTRY(Bi_CallSlot);
// Addresses of an array cell, of the variable passed, of a variant's first
// value word; a variant member read as an integer; the watched object.
ZAV_BUILTIN_ENTRY(Bi_cvn_slot_addr);
ZAV_BUILTIN_ENTRY(Bi_cvn_var_addr);
ZAV_BUILTIN_ENTRY(Bi_cvn_body_addr);
ZAV_BUILTIN_ENTRY(Bi_var_member2int);
ZAV_BUILTIN_ENTRY(Bi_obj_refwatch);

// ---- Raw memory, string blocks, descriptors, exchanges --------------------------------

ZAV_BUILTIN_ENTRY(Bi_MemCmp);
ZAV_BUILTIN_ENTRY(Bi_MemCopyBackOff);
ZAV_BUILTIN_ENTRY(Bi_MemCopyBack);
ZAV_BUILTIN_ENTRY(Bi_FillMemQw);
ZAV_BUILTIN_ENTRY(Bi_FillMemDw);
ZAV_BUILTIN_ENTRY(Bi_FillMem);
ZAV_BUILTIN_ENTRY(Bi_ZeroMem);
ZAV_BUILTIN_ENTRY(Bi_MemCopyDwExchgRB);
ZAV_BUILTIN_ENTRY(Bi_MemCopyDwNegAlpha);
ZAV_BUILTIN_ENTRY(Bi_MemCopyDw);
// MemCopy and memcpy.
ZAV_BUILTIN_ENTRY(Bi_MemCopy);
ZAV_BUILTIN_ENTRY(Bi_malloc);
ZAV_BUILTIN_ENTRY(Bi_free);
ZAV_BUILTIN_ENTRY(Bi_StrBlok_Alloc);
ZAV_BUILTIN_ENTRY(Bi_StrBlok_Free);
ZAV_BUILTIN_ENTRY(Bi_StrBlok_Add);
ZAV_BUILTIN_ENTRY(Bi_StrBlok_GetFirst);
ZAV_BUILTIN_ENTRY(Bi_StrBlok_GetNext);
ZAV_BUILTIN_ENTRY(Bi_StrBlok_GetBuf);
ZAV_BUILTIN_ENTRY(Bi_dup);
ZAV_BUILTIN_ENTRY(Bi_dup2);
// xchg_int and xchg_float.
ZAV_BUILTIN_ENTRY(Bi_xchg_word);
ZAV_BUILTIN_ENTRY(Bi_xchg_vec);
ZAV_BUILTIN_ENTRY(Bi_xchgV);

// ---- Script locks, script threads, fault scopes, objects by class ------------------------

// futex_lock (1 taken, 0 on time-out or a refused word), futex_unlock,
// spin_lock, spin_lockb and spin_unlock (no result) over script words.
ZAV_BUILTIN_ENTRY(Bi_futex_lock);
ZAV_BUILTIN_ENTRY(Bi_futex_unlock);
ZAV_BUILTIN_ENTRY(Bi_spin_lock);
ZAV_BUILTIN_ENTRY(Bi_spin_lockb);
ZAV_BUILTIN_ENTRY(Bi_spin_unlock);
// Frees the spin-lock words the calling thread still holds (the fault
// path, object creation before a script error); the number freed.
uint64_t ReleaseHeldSpinLocks();

// CreateThread (one or two arguments) and CreateObjThread (three): the new
// detached thread's identity, 0 when none started. ExitThread ends the
// calling thread. The permanent values under a pair of keys: set (1) and
// get (1 when the pair is known).
ZAV_BUILTIN_ENTRY(Bi_CreateThread);
ZAV_BUILTIN_ENTRY(Bi_ExitThread);
ZAV_BUILTIN_ENTRY(Bi_set_permanent);
ZAV_BUILTIN_ENTRY(Bi_get_permanent);
ZAV_BUILTIN_ENTRY(Bi_get_permanent_obj);
// Ends the calling script thread with the code: its store connections
// go, then the host ends the thread (its context slot is freed).
[[noreturn]] void ScriptThreadEnd(uint64_t code);
// What ExitThread gives back of the call it leaves, which never returns:
// the executive context goes back to the thread's cache; a private run's
// function table, external-location block and module data block are
// freed; and the call's stack block goes back to its executive's cache
// when the calling thread claimed it for that call alone (not the
// executive's shared block, not a module table's). 1 when the block went
// back. A thread's own 16 KB context is left alone.
uint64_t ReleaseLeftCall(zav::ThreadContext* context);
// The store connections of the calling thread, released as it ends,
// through the store's drop that the driver installs (none without it).
void ReleaseThreadStoreConnections();
extern void (*volatile g_ThreadStoreRelease)();

// ZAV_TryBegin (0), ZAV_TryEnd (pops the innermost recovery point) and
// ZAV_GetLastCrashSignal (the signal of the last recovery of the thread).
ZAV_BUILTIN_ENTRY(Bi_ZAV_TryBegin);
ZAV_BUILTIN_ENTRY(Bi_ZAV_TryEnd);
ZAV_BUILTIN_ENTRY(Bi_ZAV_GetLastCrashSignal);
// ZAV_DumpTrace: the trace rings into their files (none without tracing),
// then "[Trace] flushed to trace_fi*.bin" on the error stream.
ZAV_BUILTIN_ENTRY(Bi_ZAV_DumpTrace);

// clone_empty (a new object of the argument's class) and NewSysClass (a
// new object of the named class); no object on refusal.
ZAV_BUILTIN_ENTRY(Bi_clone_empty);
ZAV_BUILTIN_ENTRY(Bi_NewSysClass);

// Makes the variant a new array of count strings copied from words.
void MakeStrArrayVariant(zav::Variant* v, char* const* words, int64_t count);

// hash8's value of n bytes: FNV-1a over 64 bits with the top bit cleared.
uint64_t Hash8Bytes(const uint8_t* bytes, uint64_t n);

}  // extern "C"
