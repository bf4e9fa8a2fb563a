// What variant values need of the object layer, in least forms until that
// layer comes: the counting and release of object references, plain object
// assignment; the array header lookup, the locked clearing of a variant,
// and the readers of C-typed values.
//
// The least forms keep the object reference counts right (one count per
// owning holder) but destroy nothing: an object whose count reaches zero
// stays allocated until its layer releases it.
#include "exec/detail/values_internal.h"

using namespace zav;
using namespace zav::exec;

namespace {

// A count word that takes part in counting: neither "never counted" (bit
// 63) nor negative.
inline bool Counted(uint64_t ref_num) { return static_cast<int64_t>(ref_num) >= 0; }

// Takes one count off a count word whose count is above zero.
void CountDown(uint64_t* ref_num, uint64_t count_mask) {
  uint64_t old = __atomic_load_n(ref_num, __ATOMIC_ACQUIRE);
  while ((old & count_mask) != 0) {
    if (__atomic_compare_exchange_n(ref_num, &old, old - 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return;
  }
}

// The entry of the object whose body is at body; null for no executive, a
// body that is no address, a number below the counted ones or past the
// table. The caller holds the executive semaphore.
ObjEntry* EntryOfBody(TScriptExec* exec, uint64_t body) {
  if (exec == nullptr || exec->ObjTable == nullptr || body < 0x10000) return nullptr;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(body);
  if (number < kFirstCountedObject || number - 1 >= exec->ObjCount) return nullptr;
  return &exec->ObjTable[number - 1];
}

// The reference word a routine that accepts a variant or a bare reference
// works on: a variant holding an object (a first word that is 10 once the
// lock bit is cleared, then a value above 0x10000) is stepped into.
const uint64_t* ReferenceWord(const uint64_t* p) {
  if (p == nullptr) return nullptr;
  const uint64_t first = p[0] & kVariantTypeMask;
  if (first < 0x10000 && first == kTypeObject && p[1] > 0x10000) return p + 1;
  return p;
}

enum class CountChange { Up, Down };

// Counts or uncounts one reference of the object at body under the
// executive semaphore (unless an outer operation holds it).
void ChangeObjectCount(uint64_t body, CountChange change) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || body < 0x10000) return;
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  ObjEntry* e = EntryOfBody(exec, body);
  if (e != nullptr && Counted(__atomic_load_n(&e->RefNum, __ATOMIC_ACQUIRE))) {
    if (change == CountChange::Up) {
      __atomic_add_fetch(&e->RefNum, 1, __ATOMIC_ACQ_REL);
    } else {
      CountDown(&e->RefNum, kVarrayCountMask);
    }
  }
  ExecSemLeave(exec, scope);
}

}  // namespace

namespace zav::exec {

VarrayHeader* VarrayHeaderOf(TScriptExec* exec, uint64_t num) {
  if (exec == nullptr || num == 0 || num > exec->VarrayCount || exec->VarrayTbl == 0)
    return nullptr;
  const uint64_t word = reinterpret_cast<const uint64_t*>(exec->VarrayTbl)[num - 1];
  if (word < 0x10000 || word <= exec->VarrayCount) return nullptr;
  return reinterpret_cast<VarrayHeader*>(word);
}

uint64_t RawWidth(uint64_t type) {
  switch (type) {
    case kRawByte:
    case kRawChar:
      return 1;
    case kRawWord:
    case kRawShort:
      return 2;
    case kRawDword:
    case kRawInt32:
    case kRawFloat32:
      return 4;
    case kRawQword:
    case kRawInt64:
    case kRawPtr:
    case kRawDouble:
      return 8;
    default:
      return 0;
  }
}

}  // namespace zav::exec

extern "C" {

// ---- Readers of C-typed values ---------------------------------------------------

int64_t IsRawNumType(uint64_t type) {
  return (type >= 0x101 && type <= 0x104) || (type >= 0x201 && type <= 0x204) || type == kRawPtr
             ? 1
             : 0;
}

uint64_t ReadRawInt(const void* address, uint64_t type) {
  const auto* p = static_cast<const uint8_t*>(address);
  switch (type) {
    case kRawByte:
      return p[0];
    case kRawWord: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case kRawDword: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case kRawChar:
      return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(p[0])));
    case kRawShort: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<uint64_t>(int64_t{v});
    }
    case kRawInt32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<uint64_t>(int64_t{v});
    }
    default:
      return LoadU(p);
  }
}

double ReadRawFloat32(const void* address) {
  float f;
  std::memcpy(&f, address, 4);
  return static_cast<double>(f);
}

// ---- Objects -----------------------------------------------------------------------

uint64_t ReleaseVarObj(uint64_t* ref) {
  uint64_t* word = const_cast<uint64_t*>(ReferenceWord(ref));
  if (word == nullptr || *word == 0) return 0;
  ChangeObjectCount(*word, CountChange::Down);
  *word = 0;
  return 0;
}

uint64_t StoreObjRefInVariant(uint64_t kind, uint64_t* dst_value, const uint64_t* src) {
  const uint64_t* word = ReferenceWord(src);
  const uint64_t body = word != nullptr ? *word : 0;
  *dst_value = body;
  if (!IsValueKind(kind) && body >= 0x10000 && *reinterpret_cast<const uint64_t*>(body) != 0)
    ChangeObjectCount(body, CountChange::Up);
  return 0;
}

// The kind is not read. A null right address or reference changes nothing.
uint64_t ExecEqObjFast(uint64_t* dst, const uint64_t* src, uint64_t) {
  const uint64_t* word = ReferenceWord(src);
  if (dst == nullptr || word == nullptr || *word == 0) return 0;
  const uint64_t body = *word;
  const uint64_t old = *dst;
  if (old == body) return 0;
  ChangeObjectCount(body, CountChange::Up);
  if (old != 0) ChangeObjectCount(old, CountChange::Down);
  *dst = body;
  return 0;
}

// ---- Clearing ----------------------------------------------------------------------

int64_t ClearVariantLocked(Variant* v) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return ClearVariant(v);
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  ClearVariant(v);
  ExecSemLeave(exec, scope);
  return 0;
}

}  // extern "C"
