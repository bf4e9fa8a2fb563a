// String keys of an array: the key table (16-byte entries {key copy, cell
// index}) and, from 8 keys on, a hash index over it (FNV-1a, linear
// probing). Lookups take no lock: tables and indexes are replaced, never
// rebuilt in place, and replaced blocks go through the retire quarantine.
#include <cstring>

#include "exec/detail/array_internal.h"

using namespace zav;
using namespace zav::exec;

namespace {

// Below this count ArrKeyIndexGet returns null and ArrFindKey scans the table, comparing at most
// seven keys.
constexpr uint64_t kIndexMinKeys = 8;

// The acquire pairs with the release store in ArrKeyTableReserve, so a reader that sees a new
// table also sees the entries copied into it.
uint64_t* Table(const VarrayHeader* h) {
  return reinterpret_cast<uint64_t*>(__atomic_load_n(&h->KeyTable, __ATOMIC_ACQUIRE));
}
uint64_t* IndexOf(const VarrayHeader* h) {
  return reinterpret_cast<uint64_t*>(__atomic_load_n(&h->KeyIndex, __ATOMIC_ACQUIRE));
}
// An index starts with four words: the table it describes, the entries covered so far, the slot
// count and the table's known capacity in entries. Slots follow from word 4, each 0 when free,
// else an entry number plus one.
uint64_t Slots(const uint64_t* index) { return index[2]; }
uint64_t Indexed(const uint64_t* index) { return __atomic_load_n(&index[1], __ATOMIC_ACQUIRE); }

bool SameKey(const uint64_t* table, uint64_t entry, const char* key) {
  const auto* k = reinterpret_cast<const char*>(__atomic_load_n(&table[2 * entry], __ATOMIC_ACQUIRE));
  return k != nullptr && std::strcmp(k, key) == 0;
}

void InsertRange(uint64_t* index, const uint64_t* table, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i) {
    const auto* k = reinterpret_cast<const char*>(table[2 * i]);
    if (k != nullptr) ArrKeyIndexInsert(index, i, k);
  }
}

}  // namespace

extern "C" {

uint64_t ArrKeyHash(const char* key) {
  uint64_t h = 0xCBF29CE484222325ull;
  // Bytes are read as unsigned, since a signed char such as 0xC3 would be sign-extended and change
  // the high bits of the hash.
  for (const auto* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p) {
    h ^= *p;
    h *= 0x100000001B3ull;
  }
  return h;
}

// The probe ends only at a free slot, so callers must leave one, and the mask needs a power-of-two
// slot count.
void ArrKeyIndexInsert(uint64_t* index, uint64_t entry, const char* key) {
  const uint64_t mask = Slots(index) - 1;
  uint64_t slot = ArrKeyHash(key) & mask;
  while (__atomic_load_n(&index[4 + slot], __ATOMIC_ACQUIRE) != 0) slot = (slot + 1) & mask;
  __atomic_store_n(&index[4 + slot], entry + 1, __ATOMIC_RELEASE);
}

uint64_t* ArrKeyIndexBuild(const VarrayHeader* h, uint64_t capacity) {
  const uint64_t n = __atomic_load_n(&h->KeyCount, __ATOMIC_ACQUIRE);
  // Doubling from 16 keeps the power of two and over half the slots free: 8 keys get 32 slots, 9
  // keys need 34 and get 64.
  uint64_t slots = 16;
  while (slots < 2 * n + 16) slots *= 2;
  auto* index = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>((4 + slots) * 8), 0));
  if (index == nullptr) return nullptr;
  uint64_t* table = Table(h);
  index[0] = Word(table);
  index[2] = slots;
  index[3] = capacity > n ? capacity : n;
  if (table != nullptr) InsertRange(index, table, 0, n);
  __atomic_store_n(&index[1], n, __ATOMIC_RELEASE);
  return index;
}

// On null the caller has to scan the table: there are too few keys, no memory, or another thread's
// index won and does not match.
uint64_t* ArrKeyIndexGet(const VarrayHeader* h) {
  if (h == nullptr) return nullptr;
  uint64_t* table = Table(h);
  const uint64_t n = __atomic_load_n(&h->KeyCount, __ATOMIC_ACQUIRE);
  if (table == nullptr || n < kIndexMinKeys) return nullptr;
  uint64_t* g = IndexOf(h);
  const bool describes = g != nullptr && __atomic_load_n(&g[0], __ATOMIC_ACQUIRE) == Word(table);
  if (describes && Indexed(g) <= n) {
    if (Indexed(g) == n) return g;
    // 32 slots serve up to 15 keys in place; the sixteenth needs 34 and brings a rebuild.
    if (Slots(g) >= 2 * n + 2) {
      InsertRange(g, table, Indexed(g), n);
      __atomic_store_n(&g[1], n, __ATOMIC_RELEASE);
      return g;
    }
  }
  // Capacity carries over only from an index of this same table. Otherwise just n is certain,
  // which makes the next ArrKeyTableReserve copy the table.
  uint64_t* fresh = ArrKeyIndexBuild(h, describes ? g[3] : n);
  if (fresh == nullptr) return nullptr;
  auto* hh = const_cast<VarrayHeader*>(h);
  uint64_t expected = Word(g);
  if (__atomic_compare_exchange_n(&hh->KeyIndex, &expected, Word(fresh), false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    if (g != nullptr) ArrQuarantineRetire(g, 0);
    return fresh;
  }
  ArrQuarantineRetire(fresh, 0);
  uint64_t* now = IndexOf(h);
  if (now != nullptr && __atomic_load_n(&now[0], __ATOMIC_ACQUIRE) == Word(Table(h)) && Indexed(now) == n)
    return now;
  return nullptr;
}

// Returns the position in the key table, not the cell index stored beside the key.
int64_t ArrFindKey(const VarrayHeader* h, const char* key) {
  if (h == nullptr || key == nullptr) return -1;
  const uint64_t* table = Table(h);
  if (table == nullptr) return -1;
  const uint64_t n = __atomic_load_n(&h->KeyCount, __ATOMIC_ACQUIRE);
  const uint64_t* index = ArrKeyIndexGet(h);
  if (index != nullptr) {
    // Entry numbers are resolved in the table the index names, which may be newer than the one
    // loaded above.
    const auto* itable = reinterpret_cast<const uint64_t*>(__atomic_load_n(&index[0], __ATOMIC_ACQUIRE));
    const uint64_t mask = Slots(index) - 1;
    uint64_t slot = ArrKeyHash(key) & mask;
    for (uint64_t probes = 0; probes <= mask; ++probes) {
      const uint64_t s = __atomic_load_n(&index[4 + slot], __ATOMIC_ACQUIRE);
      if (s == 0) return -1;
      const uint64_t i = s - 1;
      if (i < n && SameKey(itable, i, key)) return static_cast<int64_t>(i);
      slot = (slot + 1) & mask;
    }
    return -1;
  }
  for (uint64_t i = 0; i < n; ++i)
    if (SameKey(table, i, key)) return static_cast<int64_t>(i);
  return -1;
}

// Returns a table with room for entry KeyCount, leaving the count itself to the caller. Spare room
// is known only through a matching index.
uint64_t* ArrKeyTableReserve(VarrayHeader* h) {
  const uint64_t n = h->KeyCount;
  uint64_t* old = Table(h);
  uint64_t* index = IndexOf(h);
  if (index != nullptr && index[0] == Word(old) && old != nullptr && n < index[3]) return old;
  const uint64_t capacity = n < 8 ? n + 1 : 2 * n;
  auto* fresh = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(capacity * 16), 0));
  if (old != nullptr) std::memcpy(fresh, old, 2 * n * 8);
  __atomic_store_n(&h->KeyTable, Word(fresh), __ATOMIC_RELEASE);
  if (old != nullptr) ArrQuarantineRetire(old, 0);
  // Copying keeps the entry numbers, so the slots stay valid and only capacity and table address
  // change.
  if (index != nullptr && index[0] == Word(old)) {
    index[3] = capacity;
    __atomic_store_n(&index[0], Word(fresh), __ATOMIC_RELEASE);
  }
  return fresh;
}

void ArrKeyIndexAppend(VarrayHeader* h, uint64_t entry) {
  uint64_t* index = IndexOf(h);
  // Only the next uncovered entry is accepted; otherwise ArrKeyIndexGet catches up or rebuilds
  // later.
  if (index == nullptr || index[0] != h->KeyTable || Indexed(index) != entry ||
      Slots(index) < 2 * entry + 4)
    return;
  const auto* k = reinterpret_cast<const char*>(Table(h)[2 * entry]);
  if (k != nullptr) ArrKeyIndexInsert(index, entry, k);
  __atomic_store_n(&index[1], entry + 1, __ATOMIC_RELEASE);
}

void ArrDropKeyIndex(VarrayHeader* h) {
  // The exchange hands the old index to one caller alone, so it is retired once.
  const uint64_t old = __atomic_exchange_n(&h->KeyIndex, 0, __ATOMIC_ACQ_REL);
  if (old != 0) ArrQuarantineRetire(reinterpret_cast<void*>(old), 0);
}

}  // extern "C"
