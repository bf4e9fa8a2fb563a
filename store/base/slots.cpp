// Object atoms and their slot tables. An object's first page names its
// slot table, a list atom of 12-byte entries: slot k (from 1) at byte
// (k - 1) x 12 holds a reference count and the page number of the byte
// string (a list atom) it names. Free slots form a list through their
// counts, headed by the first page's FreeSlotHead. The object handle
// caches the slot table's list handle in Atom: null not loaded yet,
// NoHandle() none.
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

namespace {

// Creates an object's first page and manages the counted slots of its slot table. A slot operation
// first makes sure the handle's Atom holds the table's list handle, then works on one entry at a
// time. ReleaseSlot hands a slot whose last reference goes to FreeSlot, which pushes it on the
// free list that NewSlot pops from. The semaphore is held around first-page accesses and let go
// before the table itself is opened, read or written.
constexpr uint64_t kSlotBytes = sizeof(SlotEntry);

// Slot numbers start at 1, so slot 3 lies at byte 24. A k of 0 would wrap around, and callers must
// not pass it.
uint64_t SlotOffset(uint64_t k) { return (k - 1) * kSlotBytes; }

}  // namespace

uint64_t TUlmar::CreateAtom(uint64_t ownerA, uint64_t ownerB, uint64_t slotTable, void* key) {
  // The "no key" marker is turned into null here, because the page calls below take null for an
  // unkeyed page.
  if (key == NoHandle()) key = nullptr;
  HeldSem held(hSem);
  const uint64_t n = AllocPage();
  if (n == 0) {
    (void)Error(__LINE__);
    return 0;
  }
  auto* p = static_cast<ObjectFirstPage*>(ReadCPage(n, nullptr));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return 0;
  }
  p->Common.Type = kPageObjectFirst;
  p->Common.Flags = kPageFlagStable;
  p->Common.OwnerWordA = ownerA;
  p->Common.OwnerWordB = ownerB;
  p->Common.PrevPage = 0;
  p->Common.NextPage = 0;
  p->UsedEnd = kObjectFirstDataStart;
  p->PendingEnd = 0;
  // A one-page object names itself as its last page. This is why a page exchange that changes the
  // object's number has to correct the field.
  p->LastPage = n;
  p->LastEnd = kObjectFirstDataStart;
  p->ChainValue = 0;
  p->SlotTable = slotTable;
  p->FreeSlotHead = 0;
  const int64_t written = WriteCPage(n, key, 0);
  if (written != kUlmarOk) {
    (void)Fail(written, __LINE__);
    return 0;
  }
  return n;
}

// Null means the load failed and may be tried again; NoHandle() means the first page names no
// table. Callers have to keep the two apart.
StoreHandle* TUlmar::LoadSlotTable(StoreHandle* handle) {
  uint64_t table = 0;
  {
    HeldSem held(hSem);
    const auto* p = static_cast<const ObjectFirstPage*>(ReadCPage(handle->FirstPage, handle->Key));
    if (p == nullptr) return nullptr;
    table = p->SlotTable;
  }
  if (table == 0) return NoHandle();
  StoreHandle* list = nullptr;
  const int64_t status = OpenHandle(table, kPageList, &list, nullptr);
  if (status != kUlmarOk) {
    (void)Fail(status, __LINE__);
    return nullptr;
  }
  return list;
}

namespace {

// Loads the handle's slot table on first need: 5, the failure's code
// (logged) when it cannot be loaded, 44 when the object has none.
int64_t EnsureSlotTable(TUlmar* store, StoreHandle* h, int64_t loadFailure) {
  // A failed load leaves Atom null, so the next operation tries again. NoHandle() stays cached,
  // and later calls answer without reading the first page.
  if (h->Atom == nullptr) {
    h->Atom = store->LoadSlotTable(h);
    if (h->Atom == nullptr) {
      UlmarLastStatus = static_cast<int32_t>(loadFailure);
      (void)store->Error(__LINE__);
      return loadFailure;
    }
  }
  if (h->Atom == NoHandle()) {
    UlmarLastStatus = kUlmarNoSlotTable;
    return kUlmarNoSlotTable;
  }
  return kUlmarOk;
}

}  // namespace

// One change of slot k's entry: read it, let `change` alter it (false: do
// not write it back), write it back at once.
template <typename Change>
static int64_t ChangeSlot(TUlmar* store, StoreHandle* h, uint64_t k, Change change) {
  const int64_t loaded = EnsureSlotTable(store, h, kUlmarNoSlotTable);
  if (loaded != kUlmarOk) return loaded;
  SlotEntry e = {};
  int64_t status = store->ReadAtomAt(h->Atom, &e, kSlotBytes, SlotOffset(k));
  if (status != kUlmarOk) {
    (void)store->Error(__LINE__);
    return status;
  }
  int64_t result = kUlmarOk;
  // When the change declines the write-back, the caller gets result, which is kUlmarOk unless the
  // change set it.
  if (!change(e, &result)) return result;
  status = store->WriteAtomAt(h->Atom, &e, kSlotBytes, SlotOffset(k), 0);
  if (status != kUlmarOk) (void)store->Error(__LINE__);
  return status;
}

// Uses its own code for a failed load, so a caller can tell that from an object without a table;
// the changing methods report kUlmarNoSlotTable for both. On failure the output is left as it was.
int64_t TUlmar::GetSlot(StoreHandle* handle, uint64_t k, uint64_t* atom) {
  const int64_t loaded = EnsureSlotTable(this, handle, kUlmarSlotLoadFailed);
  if (loaded != kUlmarOk) return loaded;
  SlotEntry e = {};
  const int64_t status = ReadAtomAt(handle->Atom, &e, kSlotBytes, SlotOffset(k));
  if (status != kUlmarOk) {
    (void)Error(__LINE__);
    return status;
  }
  *atom = e.Atom;
  return kUlmarOk;
}

// Replaces the named atom and leaves the count alone. The atom named before is not released here.
int64_t TUlmar::SetSlot(StoreHandle* handle, uint64_t k, uint64_t atom) {
  return ChangeSlot(this, handle, k, [&](SlotEntry& e, int64_t*) {
    e.Atom = atom;
    return true;
  });
}

// Names the atom and counts the reference in one write of the entry, so a slot fresh from NewSlot
// goes from count 0 to 1.
int64_t TUlmar::SetSlotRef(StoreHandle* handle, uint64_t k, uint64_t atom) {
  return ChangeSlot(this, handle, k, [&](SlotEntry& e, int64_t*) {
    e.Atom = atom;
    e.Count += 1;
    return true;
  });
}

int64_t TUlmar::AddSlotRef(StoreHandle* handle, uint64_t k) {
  return ChangeSlot(this, handle, k, [&](SlotEntry& e, int64_t*) {
    e.Count += 1;
    return true;
  });
}

// With mode 1, a count going from 1 to 0 frees the slot, while 2 to 1 is just written back. With
// another mode a count of 0 is written and the entry keeps its atom.
int64_t TUlmar::ReleaseSlot(StoreHandle* handle, uint64_t k, int64_t mode) {
  bool last = false;
  const int64_t status = ChangeSlot(this, handle, k, [&](SlotEntry& e, int64_t*) {
    e.Count -= 1;
    last = e.Count == 0 && mode == 1;
    // The zero count is not written, since FreeSlot rewrites the entry and uses the count field as
    // its free-list link.
    return !last;
  });
  // If the entry could not be read the change never ran, so last is still false and the error is
  // returned.
  if (last) return FreeSlot(handle, k);
  return status;
}

int64_t TUlmar::FreeSlot(StoreHandle* handle, uint64_t k) {
  uint64_t head = 0;
  {
    HeldSem held(hSem);
    const auto* p = static_cast<const ObjectFirstPage*>(ReadCPage(handle->FirstPage, handle->Key));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    head = p->FreeSlotHead;
  }
  const int64_t loaded = EnsureSlotTable(this, handle, kUlmarNoSlotTable);
  if (loaded != kUlmarOk) return loaded;
  SlotEntry e = {};
  int64_t status = ReadAtomData(handle->Atom, &e, kSlotBytes, SlotOffset(k));
  if (status != kUlmarOk) {
    (void)Error(__LINE__);
    return status;
  }
  // A failed release is logged but does not stop the slot from being freed.
  if (e.Atom != 0 && ReleaseChain(e.Atom, handle->Key) != kUlmarOk) (void)Error(__LINE__);
  // The old head becomes this entry's link. With head 5, freeing slot 2 stores 5 in entry 2 and
  // then makes 2 the head.
  e.Count = static_cast<int32_t>(head);
  e.Atom = 0;
  status = WriteAtomAt(handle->Atom, &e, kSlotBytes, SlotOffset(k), 0);
  if (status != kUlmarOk) {
    (void)Error(__LINE__);
    return status;
  }
  HeldSem held(hSem);
  auto* p = static_cast<ObjectFirstPage*>(ReadCPage(handle->FirstPage, handle->Key));
  if (p == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  // The head moves only after the entry with its link is written; if that write fails, the list
  // still starts at the old head.
  p->FreeSlotHead = k;
  status = WriteCPage(handle->FirstPage, handle->Key, 0);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  return kUlmarOk;
}

// Returns the slot number, or 0 on failure, which no valid slot uses. A free slot is reused before
// the table grows, and the returned slot has count 0.
uint64_t TUlmar::NewSlot(StoreHandle* handle) {
  uint64_t head = 0;
  auto readFirst = [&]() { return static_cast<ObjectFirstPage*>(ReadCPage(handle->FirstPage, handle->Key)); };
  {
    HeldSem held(hSem);
    const ObjectFirstPage* p = readFirst();
    if (p == nullptr) {
      (void)Error(__LINE__);
      return 0;
    }
    head = p->FreeSlotHead;
  }
  auto load = [&]() {
    handle->Atom = LoadSlotTable(handle);
    if (handle->Atom == nullptr) (void)Error(__LINE__);
    return handle->Atom != nullptr;
  };
  if (handle->Atom == nullptr && !load()) return 0;
  if (handle->Atom == NoHandle()) {
    const uint64_t table = CreateListAtom(0, 0, 0);
    if (table == 0) {
      (void)Error(__LINE__);
      return 0;
    }
    {
      HeldSem held(hSem);
      ObjectFirstPage* p = readFirst();
      if (p == nullptr) {
        (void)Error(__LINE__);
        return 0;
      }
      // The first page must name the new table before the second load, because LoadSlotTable takes
      // the table's number from there.
      p->SlotTable = table;
      const int64_t written = WriteCPage(handle->FirstPage, handle->Key, 0);
      if (written != kUlmarOk) {
        (void)Fail(written, __LINE__);
        return 0;
      }
    }
    if (!load() || handle->Atom == NoHandle()) return 0;
  }
  if (head != 0) {
    SlotEntry e = {};
    if (ReadAtomAt(handle->Atom, &e, kSlotBytes, SlotOffset(head)) != kUlmarOk) {
      (void)Error(__LINE__);
      return 0;
    }
    // The link is read back as unsigned 32 bits first; widening a negative count directly would
    // fill the upper half with ones and give a wrong slot number.
    const uint64_t next = static_cast<uint64_t>(static_cast<uint32_t>(e.Count));
    // Clears the link so that it is not taken for a reference count once the slot is in use.
    e.Count = 0;
    if (WriteAtomAt(handle->Atom, &e, kSlotBytes, SlotOffset(head), 0) != kUlmarOk) {
      (void)Error(__LINE__);
      return 0;
    }
    HeldSem held(hSem);
    ObjectFirstPage* p = readFirst();
    if (p == nullptr) {
      (void)Error(__LINE__);
      return 0;
    }
    p->FreeSlotHead = next;
    const int64_t written = WriteCPage(handle->FirstPage, handle->Key, 0);
    if (written != kUlmarOk) {
      (void)Fail(written, __LINE__);
      return 0;
    }
    return head;
  }
  // With no free slot, a zero entry is appended at the table's end. A table of 24 bytes gets it at
  // byte 24 and the result is slot 3; an empty table gives slot 1.
  const uint64_t size = AtomSize(handle->Atom);
  const SlotEntry zero = {};
  if (WriteAtomData(handle->Atom, &zero, kSlotBytes, size) != kUlmarOk) {
    (void)Error(__LINE__);
    return 0;
  }
  return size / kSlotBytes + 1;
}

}  // namespace zav
