// The array built-ins that change an array's cells as a whole: the
// insertion engine behind apush, apush_s, apushv, array_insert_bef and
// array_insert_aft, the building of a new array (array), growth to a
// length (ArrayGrowBy), storing from the front (array_unshift) and
// deletion (array_delete).
//
// The rule they keep: an insertion builds a larger block (ArrReplaceBlock,
// under the executive semaphore and the array's grow lock), so readers
// that loaded the old block go on in it until the quarantine frees it.
// apush alone first grows a page block in place when its page run has the
// room (ArrGrowInPlace, as an indexed store past the end does): no cell
// moves, so readers of the block go on in it as before, and a long run of
// pushes copies its cells and faults fresh pages only at every second
// doubling or so. New values are first copied into staging
// cells, before any old cell moves, because a value may be an element of
// the array itself; then the old cells move into the new block (a string's
// chunk changes its owner word, nothing is counted again) and the staged
// values move into the gap, all before the table names the new block, so
// that a reader without the grow lock never meets a cell mid-move. Cells past the count in use are left empty,
// as the element entries of compiled code expect.
#include <cstdio>
#include <cstring>

#include "exec/detail/array_internal.h"
#include "exec/executive.h"
#include "exec/library_builtins.h"
#include "exec/objects.h"
#include "exec/values.h"

using namespace zav;
using namespace zav::exec;

namespace {

// Sites recorded for the executive's diagnostics while DontSetSem is set.
constexpr uint64_t kSiteInsertFast = 31;
constexpr uint64_t kSiteInsertGeneral = 32;
// apush's least room: a first push leaves space for this many cells.
constexpr uint64_t kPushMinRoom = 16;
// The release code of a variant result's old array (no code slot to give back).
constexpr uint64_t kResultReleaseCode = 17;
// Tails up to this many values are gathered on the stack.
constexpr uint64_t kTailOnStack = 16;

// The table slot of the array v holds: type word 9 exactly (a locked
// variant is no array here) and a number within the count; -1 otherwise.
int64_t SlotOf(const TScriptExec* exec, const Variant* v) {
  // v may lie misaligned (a variant parameter after a one- or two-byte one
  // in a packed frame): its words are read by copy.
  if (exec == nullptr || v == nullptr || LoadWordAt(v) != kTypeArray) return -1;
  const uint64_t num = VariantValueAcquire(v);
  if (num == 0 || num > ArrCount(exec)) return -1;
  return static_cast<int64_t>(num - 1);
}

// Moves the cell from into the empty cell to and leaves from empty; a
// string's chunk is handed over so that its owner word follows it.
void MoveCell(Variant* to, Variant* from) {
  *to = *from;
  if (VariantTypeCode(from) == kTypeString && !StrNoBuffer(from->value2)) {
    to->value2 = 0;
    MoveCh(&from->value2, &to->value2);
  }
  *from = Variant{};
}

// The variants of the argument tail from `first` on, on the stack for a
// short tail and in an S-heap block otherwise (given back by the
// destructor).
class TailValues {
 public:
  TailValues(uint64_t* const* args, uint64_t first, uint64_t count)
      : args_(reinterpret_cast<uint64_t>(args)), args_end_(args_ + ListWords(args, count) * 8) {
    const uint64_t room = count > first ? count - first : 0;
    if (room > kTailOnStack) list_ = static_cast<const Variant**>(AllocSFill(static_cast<int64_t>(room * 8), 0));
    n_ = room == 0 ? 0 : BuiltinTailVariants(args, first, count, list_, room);
  }
  ~TailValues() {
    if (list_ != local_) FreeS(list_);
  }
  TailValues(const TailValues&) = delete;
  TailValues& operator=(const TailValues&) = delete;
  uint64_t size() const { return n_; }
  const Variant* operator[](uint64_t i) const { return list_[i]; }
  // Whether value i stands in the argument list itself: a copy the caller
  // made for this call, which nobody else releases. Only the words the
  // list takes up count: a caller that passes addresses may keep its values
  // right behind the list, and those stay its own.
  bool InList(uint64_t i) const {
    const auto at = reinterpret_cast<uint64_t>(list_[i]);
    return at >= args_ && at < args_end_;
  }

 private:
  // The words the first count arguments take up in the list: one for an
  // address, three for a variant laid in the list.
  static uint64_t ListWords(uint64_t* const* args, uint64_t count) {
    uint64_t word = 0;
    for (uint64_t n = 0; args != nullptr && n < count; ++n)
      word += reinterpret_cast<uint64_t>(args[word]) >= kBuiltinAddressFloor ? 1 : 3;
    return word;
  }

  uint64_t args_ = 0;
  uint64_t args_end_ = 0;
  const Variant* local_[kTailOnStack] = {};
  const Variant** list_ = local_;
  uint64_t n_ = 0;
};

// Gives back what the copies in the argument list still hold: those no
// cell took over, and a copy of the target array, whose reference was
// taken for the call alone.
void GiveBackListCopies(const TailValues& tail) {
  for (uint64_t i = 0; i < tail.size(); ++i) {
    if (tail.InList(i)) ClearVariant(const_cast<Variant*>(tail[i]));
  }
}

// A zero-filled S-heap copy of n bytes of text with a NUL after them.
uint64_t CopyText(const char* text, uint64_t n) {
  char* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  std::memcpy(copy, text, n);
  return Word(copy);
}

// A new block of `cells` cells for slot, owned by the calling thread,
// published with one reference and none in use (the grow lock held).
VarrayHeader* MakeBlock(TScriptExec* exec, uint64_t slot, uint64_t cells) {
  return ArrNewBlock(exec, slot, cells, ArrSelf());
}

// The keys of apush_s: n entries behind the m the array has, the i-th the
// copy of pair i's key (a string of a length other than 0) naming entry
// m + i, or no key. The table is replaced, its index dropped and the old
// table retired through the quarantine, since a reader may hold it.
void AppendPairKeys(VarrayHeader* h, const TailValues& tail, uint64_t n) {
  const uint64_t m = h->KeyCount;
  auto* old = reinterpret_cast<uint64_t*>(h->KeyTable);
  auto* table = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>((m + n) * 16), 0));
  if (old != nullptr && m != 0) std::memcpy(table, old, m * 16);
  for (uint64_t i = 0; i < n; ++i) {
    const Variant* key = tail[2 * i];
    if (key->type != kTypeString || key->value == 0 || key->value == kNoBufferNumber || StrNoBuffer(key->value2))
      continue;
    table[2 * (m + i)] = CopyText(reinterpret_cast<const char*>(key->value2), key->value);
    table[2 * (m + i) + 1] = m + i;
  }
  ArrDropKeyIndex(h);
  __atomic_store_n(&h->KeyTable, Word(table), __ATOMIC_RELEASE);
  __atomic_store_n(&h->KeyCount, m + n, __ATOMIC_RELEASE);
  if (old != nullptr) ArrQuarantineRetire(old, 0);
}

// The keys of array_delete's array once cell `index` is gone: the key that
// named it goes, and every key naming a later cell names the cell before,
// where that cell's value now is. The table is replaced as the other key
// changes replace it (with room for the old count, since a reader may pair
// the new table with the old count), its index dropped, and the old table
// and the deleted key's copy retired through the quarantine.
void DropDeletedCellKey(VarrayHeader* h, uint64_t index) {
  const uint64_t n = h->KeyCount;
  auto* old = reinterpret_cast<uint64_t*>(h->KeyTable);
  if (old == nullptr || n == 0) return;
  auto* table = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(n * 16), 0));
  uint64_t kept = 0;
  uint64_t dropped = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t key = old[2 * i];
    uint64_t cell = old[2 * i + 1];
    if (key != 0 && cell == index && dropped == 0) {
      dropped = key;
      continue;
    }
    if (key != 0 && cell > index) --cell;
    table[2 * kept] = key;
    table[2 * kept + 1] = cell;
    ++kept;
  }
  ArrDropKeyIndex(h);
  __atomic_store_n(&h->KeyTable, Word(table), __ATOMIC_RELEASE);
  __atomic_store_n(&h->KeyCount, kept, __ATOMIC_RELEASE);
  ArrQuarantineRetire(old, 0);
  if (dropped != 0) ArrQuarantineRetire(reinterpret_cast<void*>(dropped), 0);
}

// An insertion's moves in its block: the cells from pos up to num move n
// cells on, and the n staged values into the gap.
struct InsertMoves {
  uint64_t num;
  uint64_t pos;
  uint64_t n;
  Variant* staged;
};

void MoveIntoGap(VarrayHeader* block, void* context) {
  const auto* m = static_cast<const InsertMoves*>(context);
  Variant* cells = VarrayCells(block);
  for (uint64_t j = m->num; j > m->pos && m->n != 0; --j) MoveCell(&cells[j - 1 + m->n], &cells[j - 1]);
  for (uint64_t i = 0; i < m->n; ++i) MoveCell(&cells[m->pos + i], &m->staged[i]);
}

// A deletion's moves in its block: the cells past the emptied cell at
// index, up to num, move one cell down, and the last is left empty.
struct DeleteMoves {
  uint64_t num;
  uint64_t index;
};

void CloseGap(VarrayHeader* block, void* context) {
  const auto* m = static_cast<const DeleteMoves*>(context);
  Variant* cells = VarrayCells(block);
  for (uint64_t j = m->index; j + 1 < m->num; ++j) MoveCell(&cells[j], &cells[j + 1]);
}

}  // namespace

extern "C" {

int64_t ArrayInsert(uint64_t* const* args, int64_t count, uint64_t* result, ArrInsertMode mode) {
  // 1-3: the target, the values and their number.
  if (args == nullptr || count < 2) {
    BuiltinSetInt(result, 0);
    return 0;
  }
  const bool insert = mode == ArrInsertMode::InsertAfter || mode == ArrInsertMode::InsertBefore;
  auto* target = reinterpret_cast<Variant*>(args[0]);
  // The target may lie misaligned, as in SlotOf.
  if (target == nullptr || (insert && (LoadWordAt(target) != kTypeArray || VariantValue(target) == 0))) {
    BuiltinSetInt(result, 0);
    return 0;
  }
  const uint64_t first = insert ? 2 : 1;
  const TailValues tail(args, mode == ArrInsertMode::PushArray ? count : first, static_cast<uint64_t>(count));
  uint64_t n = mode == ArrInsertMode::PushKeyed ? tail.size() / 2 : tail.size();

  // 4-5: the semaphore, the target made an array, its slot.
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr) {
    BuiltinSetInt(result, 0);
    return 0;
  }
  Variant displaced{0, 0, 0};
  if (!insert) ArrEnsureMovingOut(target, &displaced);
  // A cell this thread still holds (the last one it reached, a cell given
  // to a & parameter among them) would be moved by its hold to its old
  // index once the gap has given that index to another cell: the hold is
  // given back first, while the cells still stand where it took them.
  if (insert && ArrState().Pending.Active != 0) ArrDrainPendingElem();
  const ExecSemScope scope = ExecSemEnter(exec, true, true);
  if (displaced.type != 0) ClearVariant(&displaced);
  const int64_t slot = SlotOf(exec, target);
  if (slot < 0) {
    ExecSemLeave(exec, scope);
    BuiltinSetInt(result, 0);
    return 0;
  }
  uint64_t pos = 0;
  if (insert) {
    pos = LoadWordAt(args[1]);
    if (mode == ArrInsertMode::InsertAfter) pos += 1;
  }

  // 6-8: the grow lock and the block as it is now.
  const int64_t lock = ArrGrowLockTake(static_cast<uint64_t>(slot));
  auto unlock = [&](bool zero) {
    ArrGrowLockGive(lock);
    ExecSemLeave(exec, scope);
    if (zero) BuiltinSetInt(result, 0);
    return 0;
  };
  const uint64_t word = ArrTableWord(exec, static_cast<uint64_t>(slot));
  if (word != 0 && !ArrHdrSaneIn(exec, word)) return unlock(true);
  VarrayHeader* h = word != 0 ? Hdr(word) : nullptr;
  const uint64_t num = h != nullptr ? __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE) : 0;
  if (!insert) {
    pos = num;
    BuiltinSetInt(result, static_cast<int64_t>(num));
  } else if (pos > num) {
    // A position outside 0 .. ArrNum names no place between elements.
    return unlock(true);
  }

  // 9: apushv's values are the source's cells.
  const Variant* source_cells = nullptr;
  if (mode == ArrInsertMode::PushArray) {
    const auto* source = reinterpret_cast<const Variant*>(args[1]);
    if (source == nullptr || source->type != kTypeArray) return unlock(false);
    n = 0;
    const int64_t source_slot = SlotOf(exec, source);
    const uint64_t source_word = source_slot >= 0 ? ArrTableWord(exec, static_cast<uint64_t>(source_slot)) : 0;
    if (source_word != 0 && ArrHdrSaneIn(exec, source_word)) {
      source_cells = VarrayCells(Hdr(source_word));
      n = __atomic_load_n(&Hdr(source_word)->ArrNum, __ATOMIC_ACQUIRE);
    }
  }
  if (n == 0 && !(insert && h != nullptr)) return unlock(false);
  auto value = [&](uint64_t i) -> const Variant* {
    if (source_cells != nullptr) return &source_cells[i];
    return mode == ArrInsertMode::PushKeyed ? tail[2 * i + 1] : tail[i];
  };
  const uint64_t fresh_count = num + n;

  // 11: one value onto spare room is written in place.
  if (mode == ArrInsertMode::PushValues && n == 1 && h != nullptr && h->Capacity > 0 && num < h->Capacity) {
    SetArrAccessSite(kSiteInsertFast, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
    ExecEq_Variant(&VarrayCells(h)[num], value(0));
    __atomic_store_n(&h->ArrNum, fresh_count, __ATOMIC_RELEASE);
    BuiltinSetInt(result, static_cast<int64_t>(fresh_count));
    return unlock(false);
  }

  // 12-16: the values staged, the new block, the old cells moved around
  // the gap, the staged values moved into it, the keys of apush_s.
  SetArrAccessSite(kSiteInsertGeneral, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
  Variant* staged = n != 0 ? static_cast<Variant*>(AllocSFill(static_cast<int64_t>(n * sizeof(Variant)), 0)) : nullptr;
  for (uint64_t i = 0; i < n; ++i) ExecEq_Variant(&staged[i], value(i));
  const bool push = mode == ArrInsertMode::PushValues;
  uint64_t capacity = fresh_count;
  if (push) capacity = 2 * fresh_count > kPushMinRoom ? 2 * fresh_count : kPushMinRoom;
  VarrayHeader* fresh;
  InsertMoves moves{num, pos, n, staged};
  bool moved = false;
  if (push && h != nullptr && ArrGrowInPlace(h, capacity)) {
    // Appended at the end: the cells from ArrNum on are empty already.
    fresh = h;
  } else if (h != nullptr) {
    // The gap opens in the copy before the table names it.
    const ArrArrange arrange{&MoveIntoGap, &moves, ArrGap{pos, n}};
    fresh = ArrReplaceBlock(exec, static_cast<uint64_t>(slot), h, num, VarrayCellRoom(h),
                            capacity > num ? capacity : num + 1, &arrange);
    moved = fresh != nullptr;
    if (fresh == nullptr) {
      // The memory cannot give the larger block: the array stays as it was
      // and the shortage is a run-time error, raised with nothing held.
      for (uint64_t i = 0; i < n; ++i) ClearVariant(&staged[i]);
      if (staged != nullptr) FreeS(staged);
      (void)unlock(false);
      ArrRaiseShortage(capacity);
    }
  } else {
    fresh = MakeBlock(exec, static_cast<uint64_t>(slot), capacity);
  }
  if (!moved) MoveIntoGap(fresh, &moves);
  if (staged != nullptr) FreeS(staged);
  if (mode == ArrInsertMode::PushKeyed) AppendPairKeys(fresh, tail, n);

  // 18-22: the count and room, the result, unlock.
  // The block is in the table: readers without the grow lock check its
  // counts meanwhile.
  __atomic_store_n(&fresh->ArrNum, fresh_count, __ATOMIC_RELEASE);
  __atomic_store_n(&fresh->Capacity, push ? capacity : 0, __ATOMIC_RELEASE);
  if (!insert) BuiltinSetInt(result, static_cast<int64_t>(fresh_count));
  return unlock(false);
}

ZAV_BUILTIN_ENTRY(Bi_apush) { return ArrayInsert(args, count, result, ArrInsertMode::PushValues); }
ZAV_BUILTIN_ENTRY(Bi_apush_s) { return ArrayInsert(args, count, result, ArrInsertMode::PushKeyed); }
ZAV_BUILTIN_ENTRY(Bi_apushv) { return ArrayInsert(args, count, result, ArrInsertMode::PushArray); }
ZAV_BUILTIN_ENTRY(Bi_array_insert_bef) { return ArrayInsert(args, count, result, ArrInsertMode::InsertBefore); }
ZAV_BUILTIN_ENTRY(Bi_array_insert_aft) { return ArrayInsert(args, count, result, ArrInsertMode::InsertAfter); }

ZAV_BUILTIN_ENTRY(Bi_array) {
  if (result == nullptr) return 0;
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr) return 0;
  auto* target = reinterpret_cast<Variant*>(result + kBuiltinVariant);
  const TailValues tail(args, 0, count > 0 ? static_cast<uint64_t>(count) : 0);
  const uint64_t n = tail.size();
  // 1-2: a new array with a block of exactly n cells.
  const ExecSemScope scope = ExecSemEnter(exec, true, true);
  // The result words are released as every variant result releases them.
  (void)ArrElemRelease(target, kResultReleaseCode);
  NewVarray(target);
  const int64_t slot = SlotOf(exec, target);
  VarrayHeader* h = nullptr;
  if (slot >= 0) {
    const int64_t lock = ArrGrowLockTake(static_cast<uint64_t>(slot));
    h = MakeBlock(exec, static_cast<uint64_t>(slot), n);
    h->Capacity = 0;
    __atomic_store_n(&h->ArrNum, n, __ATOMIC_RELEASE);
    ArrGrowLockGive(lock);
  }
  ExecSemLeave(exec, scope);
  if (h == nullptr) return 0;
  // 3-4: the values, in order. A copy in the list already holds its own
  // reference (an object's count, an array's RefNum, a string's chunk, a
  // block of three components): the cell takes it over. Counting it again
  // would leave one count that no one drops, and the object would never
  // be freed. A value reached through its address stays its owner's and
  // is assigned.
  const bool diag = ExecSwitches().arrDiag != 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (diag) std::fflush(stderr);
    if (tail.InList(i)) {
      MoveCell(&VarrayCells(h)[i], const_cast<Variant*>(tail[i]));
    } else {
      ExecEq_Variant(&VarrayCells(h)[i], tail[i]);
    }
  }
  return 0;
}

void ArrayGrowBy(Variant* v, uint64_t n) {
  TScriptExec* exec = ArrCurExec();
  if (v == nullptr || exec == nullptr) return;
  Variant displaced{0, 0, 0};
  ArrEnsureMovingOut(v, &displaced);
  const ExecSemScope scope = ExecSemEnter(exec, true, true);
  if (displaced.type != 0) ClearVariant(&displaced);
  const int64_t slot = SlotOf(exec, v);
  if (slot < 0) {
    ExecSemLeave(exec, scope);
    return;
  }
  const int64_t lock = ArrGrowLockTake(static_cast<uint64_t>(slot));
  const uint64_t word = ArrTableWord(exec, static_cast<uint64_t>(slot));
  if (word == 0) {
    VarrayHeader* h = MakeBlock(exec, static_cast<uint64_t>(slot), n);
    h->Capacity = 0;
    __atomic_store_n(&h->ArrNum, n, __ATOMIC_RELEASE);
  } else if (ArrHdrSaneIn(exec, word)) {
    VarrayHeader* h = Hdr(word);
    const uint64_t num = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
    if (num < n) {
      VarrayHeader* fresh = ArrReplaceBlock(exec, static_cast<uint64_t>(slot), h, num, VarrayCellRoom(h), num + n);
      if (fresh == nullptr) {
        ArrGrowLockGive(lock);
        ExecSemLeave(exec, scope);
        ArrRaiseShortage(num + n);
      }
      __atomic_store_n(&fresh->ArrNum, num + n, __ATOMIC_RELEASE);
      fresh->Capacity = 0;
    }
  }
  ArrGrowLockGive(lock);
  ExecSemLeave(exec, scope);
}

ZAV_BUILTIN_ENTRY(array_unshift) {
  if (args == nullptr || count < 1) {
    BuiltinSetInt(result, 0);
    return 0;
  }
  // Every argument may stand inline in the list, as array's do (a script
  // passes copies). A copy of an array names the array itself; a copy of
  // anything else has no array to fill, and making it one would make an
  // array nobody holds.
  const TailValues tail(args, 0, static_cast<uint64_t>(count));
  auto* target = const_cast<Variant*>(tail[0]);
  if (count < 2 || (tail.InList(0) && LoadWordAt(target) != kTypeArray)) {
    GiveBackListCopies(tail);
    BuiltinSetInt(result, 0);
    return 0;
  }
  const uint64_t n = tail.size() - 1;
  ArrayGrowBy(target, n);
  TScriptExec* exec = ArrCurExec();
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  const int64_t slot = SlotOf(exec, target);
  const uint64_t word = slot >= 0 ? ArrTableWord(exec, static_cast<uint64_t>(slot)) : 0;
  ExecSemLeave(exec, scope);
  if (word != 0 && ArrHdrSaneIn(exec, word)) {
    VarrayHeader* h = Hdr(word);
    for (uint64_t i = 0; i < n && i < __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE); ++i) {
      const Variant* value = tail[i + 1];
      // The assignment gives back what the cell held (an object among it).
      if (value == nullptr || LoadWordAt(value) == kTypeEmpty) continue;
      // A copy in the list already holds its own reference (an object's
      // count, an array's RefNum, a string's chunk, a block of three
      // components): the cell takes it over, as array's cells do. A value
      // reached through its address stays its owner's and is assigned.
      if (tail.InList(i + 1)) {
        Variant* cell = &VarrayCells(h)[i];
        ClearVariant(cell);
        MoveCell(cell, const_cast<Variant*>(value));
      } else {
        ExecEq_Variant(&VarrayCells(h)[i], value);
      }
    }
  }
  GiveBackListCopies(tail);
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_array_delete) {
  if (args == nullptr || count < 2) return 0;
  auto* target = reinterpret_cast<Variant*>(args[0]);
  if (target == nullptr || LoadWordAt(target) != kTypeArray || VariantValue(target) == 0) return 0;
  const uint64_t index = LoadWordAt(args[1]);
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr) return 0;
  // A cell this thread still holds is given back first, while the cells
  // stand where it took them, as before an insertion: a copy that closes
  // the gap would otherwise take it at its old index.
  if (ArrState().Pending.Active != 0) ArrDrainPendingElem();
  const ExecSemScope scope = ExecSemEnter(exec, true, true);
  const int64_t slot = SlotOf(exec, target);
  const uint64_t word = slot >= 0 ? ArrTableWord(exec, static_cast<uint64_t>(slot)) : 0;
  if (word == 0 || !ArrHdrSaneIn(exec, word)) {
    ExecSemLeave(exec, scope);
    BuiltinSetInt(result, 0);
    return 0;
  }
  const int64_t lock = ArrGrowLockTake(static_cast<uint64_t>(slot));
  VarrayHeader* h = Hdr(word);
  const uint64_t num = __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
  if (index >= num) {
    ArrGrowLockGive(lock);
    ExecSemLeave(exec, scope);
    BuiltinSetInt(result, 0);
    return 0;
  }
  // 4-5: what the cell holds is given back (its string's chunk stays
  // allocated under ZAV_NO_STRDEL_FREE); an object, array or value block
  // loses its reference as an assignment over it would take it.
  Variant* cells = VarrayCells(h);
  if (ExecSwitches().noStrDelFree != 0 && VariantTypeCode(&cells[index]) == kTypeString)
    cells[index] = Variant{};
  else
    ClearVariant(&cells[index]);
  // 6-7: the gap closed, the last cell left empty. Where a callee holds a
  // cell from index on by its address (a & parameter), the gap closes in a
  // copy that takes the block's place, as an insertion's gap opens: the
  // binding follows its cell to its index there, and a binding of the
  // deleted cell stays in the old block, kept while it lasts, whose cell
  // owns nothing. Closed in place, a store through it would land in the
  // cell that moved into its index.
  DeleteMoves moves{num, index};
  if (ArrBoundFrom(h, index)) {
    const uint64_t capacity = h->Capacity;
    const uint64_t room = VarrayCellRoom(h);
    const ArrArrange arrange{&CloseGap, &moves, ArrGap{index, 0, 1}};
    VarrayHeader* fresh = ArrReplaceBlock(exec, static_cast<uint64_t>(slot), h, num, room, room, &arrange);
    if (fresh != nullptr) {
      __atomic_store_n(&fresh->Capacity, capacity, __ATOMIC_RELEASE);
      h = fresh;
    } else {
      // No memory for the copy: the cell is already given back, so the
      // deletion ends in place (the binding then keeps its old address, as
      // a deletion did before) rather than leave a cell emptied but counted.
      CloseGap(h, &moves);
    }
  } else {
    CloseGap(h, &moves);
  }
  __atomic_store_n(&h->ArrNum, num - 1, __ATOMIC_RELEASE);
  // A map's keys follow their cells.
  if (h->KeyTable != 0) DropDeletedCellKey(h, index);
  ArrGrowLockGive(lock);
  ExecSemLeave(exec, scope);
  BuiltinSetInt(result, 1);
  return 0;
}

}  // extern "C"
