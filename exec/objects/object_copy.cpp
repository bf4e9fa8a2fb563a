// Copies of whole objects: CloneObject makes a new object of the source's
// class and copies every member value into it; copy_parent copies the
// member values of an object into an object of a class derived from the
// source's. The member copy assigns values as assignment does: the typed
// Eq cells of the calling module's table for the codes 1 to 8 (a string
// gets its own buffer), object and array members with the old reference
// released and the new one counted; values of other codes are copied as
// they are, by their size. A member array the object holds in a variant
// (its member-type word marked as the object's own) is copied cell by
// cell: the copy's elements are its own.
#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "exec/detail/values_internal.h"
#include "exec/arrays.h"
#include "memory/heaps.h"
#include "text/text.h"

namespace zav::exec {
namespace {

// An array member: its array number in word 0, a word that goes with it.
void AssignArrayMember(TScriptExec* exec, uint64_t* d, const uint64_t* s) {
  const uint64_t num = s[0];
  if (num != d[0] && exec != nullptr) {
    ExecSemScope scope = ExecSemEnter(exec, false, true);
    VarrayCountUp(exec, num);
    ExecSemLeave(exec, scope);
    if (d[0] != 0) {
      Variant old = {kTypeArray, d[0], 0};
      ArrElemRelease(&old, 0);
    }
  }
  d[0] = num;
  d[1] = s[1];
}

constexpr int kArrayCopyDepth = 16;

// The cells of the array src holds, copied into a new array in dst (an
// empty variant): each cell assigned as the variant assignment does, in
// order, by its key when it has one; a cell that holds an array (a further
// dimension) is copied the same way, so that no cell of the copy is one of
// the source's. The cells go through the variant assignment with the
// caller's table named: its r12 entry is generated code's, and a C++ caller's
// r12 is whatever the compiler keeps there (a loop count past 65535 passed
// for a table).
void CopyArrayCells(ExecFuncTable* table, TScriptExec* exec, Variant* dst, const Variant* src, int depth) {
  if (VariantTypeCode(src) != kTypeArray || src->value == 0) return;
  const uint64_t word = ArrTableWord(exec, src->value - 1);
  if (VarrayHdrSane(word) == 0) return;
  VarrayHeader* h = Hdr(word);
  const uint64_t n = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
  if (n == 0) return;
  // The key of each cell, from the key table's {key, cell} entries.
  const auto* keyTable = reinterpret_cast<const uint64_t*>(__atomic_load_n(&h->KeyTable, __ATOMIC_ACQUIRE));
  const uint64_t keyCount = keyTable != nullptr ? __atomic_load_n(&h->KeyCount, __ATOMIC_ACQUIRE) : 0;
  uint64_t* keys = nullptr;
  if (keyCount != 0) {
    keys = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(8 * n), 0));
    for (uint64_t e = 0; keys != nullptr && e < keyCount; ++e) {
      if (keyTable[2 * e + 1] < n) keys[keyTable[2 * e + 1]] = keyTable[2 * e];
    }
  }
  const Variant* cells = VarrayCells(h);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t at = i;
    Variant key = {};
    IndexDescriptor index = {kTypeInt, 0, reinterpret_cast<uint64_t>(&at), 0};
    if (keys != nullptr && keys[i] != 0) {
      key = {kTypeString, __builtin_strlen(reinterpret_cast<const char*>(keys[i])), keys[i]};
      index = {3, 0, reinterpret_cast<uint64_t>(&key), 0};
    }
    Variant* to = ArraySet(1, dst, 0, 0, &index);
    if (to == nullptr) break;
    const Variant* from = &cells[i];
    if (VariantTypeCode(from) == kTypeArray && depth < kArrayCopyDepth) {
      CopyArrayCells(table, exec, to, from, depth + 1);
      (void)ArrDrainPendingElem();
    } else {
      (void)ExecEqVariantWith(table, to, from, kTypeVariant, 0);
    }
  }
  if (keys != nullptr) FreeS(keys);
}

// A member array the object holds in a variant: the destination gets a
// copy of its cells (what it held before is given back), not a share.
void CopyOwnArrayMember(ExecFuncTable* table, TScriptExec* exec, Variant* d, const Variant* s) {
  if (d == s) return;
  (void)ClearVariant(d);
  if (exec != nullptr) CopyArrayCells(table, exec, d, s, 0);
}

// The member values of the source class, from byte 40 of both bodies; no
// value is copied that would end past the source class's size.
void MemberCopy(ExecFuncTable* table, uint64_t src, uint64_t dst, const ModuleClassRecord* record) {
  TScriptExec* exec = GetCurExec();
  const uint64_t types = record->memberTypes;  // packed in the image: u64 m, m x u64
  if (types == 0) return;
  const uint64_t size = record->instanceSize > 40 ? record->instanceSize : 40;
  uint64_t at = 40;
  for (uint64_t i = 0, n = ImageU64(types); i < n; ++i) {
    const uint64_t word = ImageU64(ImageMemberTypeAt(types, i));
    const uint64_t t = word & kVariantTypeMask;
    const uint64_t step = MemberValueSize(t);
    if (at + step > size) break;
    const uint64_t s = src + at;
    const uint64_t d = dst + at;
    if (t == kTypeVariant && (word & kMemberOwnArray) != 0 &&
        VariantTypeCode(reinterpret_cast<const Variant*>(s)) == kTypeArray) {
      CopyOwnArrayMember(table, exec, reinterpret_cast<Variant*>(d), reinterpret_cast<const Variant*>(s));
    } else if (t >= kTypeI64_3 && t <= kTypeVariant) {
      const uint64_t routine = CellRoutine(table, RowEq, t);
      if (routine != 0) CallExecEntry(routine, table, nullptr, d, s, kTypeVariant, 10);
    } else if (t == kTypeArray) {
      AssignArrayMember(exec, reinterpret_cast<uint64_t*>(d), reinterpret_cast<const uint64_t*>(s));
    } else if (t == kTypeObject) {
      ExecEqObjFast(reinterpret_cast<uint64_t*>(d), reinterpret_cast<const uint64_t*>(s), 0);
    } else if (step != 0) {
      CopyBytes(reinterpret_cast<void*>(d), reinterpret_cast<const void*>(s), step);
    }
    at += step;
  }
}

// The body an object variant holds, when it is a plausible reference.
uint64_t ObjectBodyOf(TScriptExec* exec, const Variant* v) {
  if (v == nullptr || VariantTypeCode(v) != kTypeObject) return 0;
  return PlausibleBody(exec, v->value) ? v->value : 0;
}

// The class record of the object at body, read under the semaphore.
const ModuleClassRecord* ClassOfBody(TScriptExec* exec, uint64_t body) {
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const ObjEntry* entry = exec->GetObject(BodyWord(body, 0) - 1);
  const auto* record = reinterpret_cast<const ModuleClassRecord*>(entry->Class);
  ExecSemLeave(exec, scope);
  return record;
}

}  // namespace
}  // namespace zav::exec

using namespace zav;
using namespace zav::exec;

extern "C" {

uint64_t CloneObjectWith(Variant* dst, const Variant* src, ExecFuncTable* table) {
  table = PlausibleTable(TableOrTemplate(table));
  TScriptExec* exec = GetCurExec();
  const uint64_t body = ObjectBodyOf(exec, src);
  const ModuleClassRecord* record = body != 0 ? ClassOfBody(exec, body) : nullptr;
  if (record == nullptr || dst == nullptr) {
    ReportHaltErrorLine("It's not an object", 0);
    // The destination (the clone's temporary, used again each time the
    // clone runs) gives back what it held and is left empty, not stale.
    if (dst != nullptr) (void)ClearVariantLocked(dst);
    return 0;
  }
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved = g->CurModuleFI;
  g->CurModuleFI = record->module;
  uint64_t fresh = 0;
  NewObject(&fresh, record->classNo, 1, 1);
  g->CurModuleFI = saved;
  if (fresh != 0) MemberCopy(table, body, fresh, record);
  // What the destination held (the copy an earlier run of the same clone
  // left in its temporary) is given back, after the copy in case it was the
  // source's object: overwritten, its reference was never released.
  (void)ClearVariantLocked(dst);
  dst->type = kTypeObject;
  dst->value = fresh;
  return 0;
}

uint64_t CopyParentWith(const uint64_t* args, ExecFuncTable* table) {
  const uint64_t t = reinterpret_cast<uint64_t>(table);
  ThreadContext* result = t >= kPlausibleAddressMin && (t & 7) == 0 && table->RunContext >= kPlausibleAddressMin
                              ? reinterpret_cast<ThreadContext*>(table->RunContext)
                              : platform_current_tc();
  table = PlausibleTable(TableOrTemplate(table));
  result->Result = 0;
  TScriptExec* exec = GetCurExec();
  const auto* dst = args != nullptr ? reinterpret_cast<const Variant*>(args[0]) : nullptr;
  const auto* src = args != nullptr ? reinterpret_cast<const Variant*>(args[1]) : nullptr;
  const uint64_t to = ObjectBodyOf(exec, dst);
  const uint64_t from = ObjectBodyOf(exec, src);
  const ModuleClassRecord* record = to != 0 && from != 0 ? ClassOfBody(exec, from) : nullptr;
  if (record == nullptr) {
    ReportHaltErrorLine("It's not an object", 0);
    return 0;
  }
  MemberCopy(table, from, to, record);
  result->Result = 1;
  return 1;
}

}  // extern "C"
