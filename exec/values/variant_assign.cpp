// Assignment into a variant (the Eq cell of the VARIANT column) and the
// plug-in interface's form of it.
//
// Numbers are copied into the value word; a three-component value is
// copied into the destination's own 48-byte value block; a string into the
// destination's own chunk (ExecEq_STRING on the value words); an array is
// shared by its number and gains one counted reference; an object is shared
// by its body address and gains one counted reference. Whatever the
// destination held is given back first, except for the value operand kinds
// 14, 15 and 20, which own nothing. Every typed copy goes through the Eq
// cell of the caller's function table. Compiled code enters through
// variant_assign_entry.S, which makes the common number store itself and
// hands everything else to the routines here.
#include "exec/detail/array_internal.h"
#include "exec/detail/values_internal.h"
#include "text/text.h"

using namespace zav;
using namespace zav::exec;

namespace {

constexpr uint64_t kDamagedBelow = 10000;

// The Eq column of a type code that may stand in a variant's type word:
// the value types by their code, the raw 64-bit codes by INT64, the other
// raw integers by INT, the raw floats by FLOAT; 0 for any other code.
uint64_t EqColumnType(uint64_t t) {
  if (t >= kTypeI64_3 && t <= kTypeString) return t;
  if (t == kRawQword || t == kRawInt64 || t == kRawPtr) return kTypeInt64;
  if (t == kRawFloat32 || t == kRawDouble) return kTypeFloat;
  if (IsRawNumType(t) != 0) return kTypeInt;
  return 0;
}

}  // namespace

namespace zav::exec {

void AssignByType(ExecFuncTable* table, uint64_t type_code, void* dst, const void* src) {
  const uint64_t routine = CellRoutine(table, RowEq, type_code);
  if (routine == 0) return;
  const uint64_t d = reinterpret_cast<uint64_t>(dst);
  const uint64_t s = reinterpret_cast<uint64_t>(src);
  if (type_code == kTypeVariant) {
    ExecCallCell(routine, table, d, s, kTypeVariant, 0);
  } else {
    ExecCallCell(routine, table, d, s, 0, 0);
  }
}

}  // namespace zav::exec

namespace zav {

// The words of a variant, which may lie misaligned (a variant parameter
// after a one- or two-byte one in a packed frame): read and written by copy.
namespace {
constexpr size_t kTypeAt = offsetof(Variant, type);
constexpr size_t kValueAt = offsetof(Variant, value);
constexpr size_t kValue2At = offsetof(Variant, value2);
inline uint64_t* Word(Variant* v, size_t field) { return VariantWord(v, field); }
inline const void* WordC(const Variant* v, size_t field) { return reinterpret_cast<const char*>(v) + field; }
inline uint64_t Get(const Variant* v, size_t field) { return LoadWordAt(WordC(v, field)); }
inline void Put(Variant* v, size_t field, uint64_t w) { StoreWordAt(Word(v, field), w); }
}  // namespace

int64_t AssignVariantWith(ExecFuncTable* table, Variant* dst, const void* src, uint64_t src_type,
                          uint64_t dst_kind) {
  table = TableOrTemplate(table);
  // 1. A source address that no value has.
  if (reinterpret_cast<uint64_t>(src) < kDamagedBelow) {
    PrintfStdout("ExecEq_VARIANT - Right is damaged!\n");
    return 0;
  }
  // 2. A variant assigned to itself keeps what it holds.
  if (src_type == kTypeVariant && src == dst) return 0;

  // 3. C-typed sources become int, int64 or double in a temporary.
  uint64_t temp = 0;
  if (src_type == kRawDouble) {
    src_type = kTypeFloat;
  } else if (src_type == kRawFloat32) {
    StoreD(&temp, ReadRawFloat32(src));
    src = &temp;
    src_type = kTypeFloat;
  } else if (IsRawNumType(src_type) != 0) {
    temp = ReadRawInt(src, src_type);
    src = &temp;
    src_type = src_type == kRawQword || src_type == kRawInt64 || src_type == kRawPtr ? kTypeInt64
                                                                                     : kTypeInt;
  }

  // 4. Give back what the destination holds. The destination's own value
  // words assigned as a value of the type it holds stay as they are
  // (releasing first would free the source).
  const uint64_t old_type = VariantTypeCode(dst);
  if (src == Word(dst, kValueAt) && src_type == old_type && old_type >= kTypeFloat &&
      old_type <= kTypeString)
    return 0;
  const bool owner = !IsValueKind(dst_kind);
  bool keep_block = false;
  bool same_object = false;  // the destination holds the source's object already
  if (old_type == kTypeArray) {
    if (owner) {
      TScriptExec* exec = GetCurExec();
      if (exec != nullptr) {
        ExecSemScope scope = ExecSemEnter(exec, false, true);
        ArrElemRelease(dst, dst_kind);
        ExecSemLeave(exec, scope);
      } else {
        ArrElemRelease(dst, dst_kind);
      }
    }
  } else if (old_type == kTypeString) {
    if (!StrNoBuffer(Get(dst, kValue2At))) {
      FreeCh(Word(dst, kValue2At));
      Put(dst, kValue2At, 0);
    }
    Put(dst, kValueAt, 0);
    Put(dst, kTypeAt, 0);
  } else if (old_type == kTypeObject) {
    if (Get(dst, kValueAt) != 0 && owner) {
      if (src_type == kTypeObject) {
        const uint64_t body = LoadU(src);
        same_object = body >= kPlausibleAddressMin && Get(dst, kValueAt) >= kPlausibleAddressMin &&
                      LoadU(reinterpret_cast<const void*>(body)) ==
                          LoadU(reinterpret_cast<const void*>(Get(dst, kValueAt)));
      }
      if (!same_object) ReleaseVarObj(Word(dst, kValueAt));
    }
  } else if (IsTripleType(old_type)) {
    if (IsTripleType(src_type)) {
      keep_block = Get(dst, kValueAt) >= kPlausibleAddressMin;
      Put(dst, kValue2At, 0);
    } else if (Get(dst, kValueAt) >= kPlausibleAddressMin) {
      FreeS(reinterpret_cast<void*>(Get(dst, kValueAt)));
    }
  } else {
    Put(dst, kValue2At, 0);
  }

  // 5. A variant source hands over its value: the value block for 1..3,
  // the value word for every other type.
  if (src_type == kTypeVariant) {
    const auto* v = static_cast<const Variant*>(src);
    const uint64_t t = VariantTypeCode(v);
    if (t == kTypeEmpty) {
      Put(dst, kTypeAt, 0);
      Put(dst, kValueAt, 0);
      return 0;
    }
    src = IsTripleType(t) ? reinterpret_cast<const void*>(Get(v, kValueAt)) : WordC(v, kValueAt);
    src_type = t;
    if (IsTripleType(t) && Get(v, kValueAt) < kPlausibleAddressMin) {
      // A damaged block address: nothing to copy from.
      if (keep_block) FreeS(reinterpret_cast<void*>(Get(dst, kValueAt)));
      Put(dst, kTypeAt, 0);
      Put(dst, kValueAt, 0);
      return 0;
    }
  }

  // A source code that no Eq routine fits (0, 8 inside a variant, codes
  // outside the table) leaves the destination empty.
  const uint64_t column = EqColumnType(src_type);
  if (src_type != kTypeArray && src_type != kTypeObject && column == 0) {
    if (keep_block) FreeS(reinterpret_cast<void*>(Get(dst, kValueAt)));
    Put(dst, kTypeAt, 0);
    Put(dst, kValueAt, 0);
    Put(dst, kValue2At, 0);
    return 0;
  }

  // 6. The type word.
  Put(dst, kTypeAt, src_type);

  // 7. The value.
  if (src_type == kTypeArray) {
    uint64_t num = LoadAcquireAt(src);  // another thread may give the variable its first array
    TScriptExec* holder_exec = GetCurExec();
    if (num == 0 && holder_exec != nullptr) {
      // An array variable that holds no array yet (no cell stored) is
      // given its empty array here, with the variable's own count, so that
      // the destination shares it and the cells stored through either are
      // seen through both. Threads that pass it at once give it one array:
      // it is made under the semaphore, its block in place before the
      // variable shows its number, and a thread that comes second takes
      // the number the first one made.
      ExecSemScope scope = ExecSemEnter(holder_exec, false, true);
      num = LoadAcquireAt(static_cast<const uint64_t*>(src));
      if (num == 0) {
        Variant made = {0, 0, 0};
        NewVarray(&made);
        num = made.value;
        if (num != 0) (void)ArrNewBlock(holder_exec, num - 1, 1, 0);
        auto* holder = const_cast<uint64_t*>(static_cast<const uint64_t*>(src)) - 1;
        StoreWordAt(holder, kTypeArray);
        StoreReleaseAt(holder + 1, num);
      }
      ExecSemLeave(holder_exec, scope);
    }
    TScriptExec* exec = GetCurExec();
    if (exec != nullptr && dst_kind != kKindValue14) {
      ExecSemScope scope = ExecSemEnter(exec, false, true);
      VarrayCountUp(exec, num);
      ExecSemLeave(exec, scope);
    }
    Put(dst, kTypeAt, kTypeArray);
    Put(dst, kValueAt, num);
    Put(dst, kValue2At, 0);
    ArrAfterAssign(dst, nullptr);
    return 0;
  }
  if (src_type == kTypeObject) {
    // The object the destination holds already keeps its one count.
    if (same_object) {
      Put(dst, kValueAt, LoadU(src));
      return 0;
    }
    IncVarObjRef(dst_kind, Word(dst, kValueAt), static_cast<const uint64_t*>(src));
    return 0;
  }
  void* target = Word(dst, kValueAt);
  if (IsTripleType(src_type)) {
    if (!keep_block) {
      void* block = AllocSFill(kValueBlockBytes, 0);
      if (block == nullptr) {
        Put(dst, kTypeAt, 0);
        Put(dst, kValueAt, 0);
        return 0;
      }
      Put(dst, kValueAt, reinterpret_cast<uint64_t>(block));
    }
    target = reinterpret_cast<void*>(Get(dst, kValueAt));
  }
  AssignByType(table, column, target, src);
  return 0;
}

int64_t ExecEqVariantWith(ExecFuncTable* table, Variant* dst, const void* src, uint64_t src_type,
                          uint64_t dst_kind) {
  const int64_t r = AssignVariantWith(table, dst, src, src_type, dst_kind);
  ArrAfterAssign(dst, src);
  return r;
}

}  // namespace zav

// The words the entry (variant_assign_entry.S) reads, as it names them;
// those it shares with the array entries (element_words.inc) are asserted
// in array_access.cpp.
static_assert(offsetof(ExecTableBlock, Arr) + offsetof(ArrThreadState, DeferCount) == 0x1648);
static_assert(offsetof(ArrPendingHold, header) == 0 && offsetof(ArrPendingHold, words) == 8 &&
              sizeof(ArrPendingHold) == 16);
static_assert(sizeof(Variant) == 24 && offsetof(Variant, type) == 0 && offsetof(Variant, value) == 8 &&
              offsetof(Variant, value2) == 16);
static_assert(kVariantTypeMask == 0xBFFFFFFFFFFFFFFF && kPlausibleAddressMin == 0x10000 &&
              kDamagedBelow == 10000);
static_assert(kTypeFloat == 4 && kTypeInt64 == 5 && kTypeInt == 6 && kTypeVariant == 8);
// The Eq cell of type t at byte 0x100 + 8 t of a table.
static_assert(offsetof(ExecFuncTable, Cells) + 8 * (TypedOpCellWord(RowEq, 0) - 1) == 0x100);
// The bias and the fast word of slot words (ArrSlotBiasWord, ArrSlotFastWord)
// are the two words 32 and 24 bytes before them.

extern "C" {

// The full way of the entry and the full end of its common store, entered
// by a jump with the entry's arguments in their registers. Each aligns the
// stack for itself: generated code calls the entry with the stack as it
// stands.
[[gnu::visibility("hidden")]] ZAV_ENTRY int64_t ExecEq_VARIANT_Full(Variant* dst, const void* src,
                                                                     uint64_t src_type, uint64_t dst_kind,
                                                                     ExecFuncTable* table) {
  return ExecEqVariantWith(PlausibleTable(table), dst, src, src_type, dst_kind);
}
[[gnu::visibility("hidden")]] ZAV_ENTRY int64_t ExecEq_VARIANT_AfterFull(Variant* dst, const void* src) {
  return ArrAfterAssign(dst, src);
}

int64_t AssignVariant(Variant* dst, const void* src, uint64_t src_type, uint64_t dst_kind) {
  return AssignVariantWith(nullptr, dst, src, src_type, dst_kind);
}

int64_t ExecEq_Variant(Variant* dst, const Variant* src) {
  ExecEqVariantWith(nullptr, dst, src, kTypeVariant, 0);
  return 0;
}

}  // extern "C"
