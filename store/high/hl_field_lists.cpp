// Opening what a LIST or BINARY field of a stored object holds: a path of
// names (embedded members, then the field) is walked through the object's
// templates, the field's stored position is read from the object's value
// block, and the list or binary atom is opened as a handle of its own.
#include <cstdarg>

#include "memory/memory.h"
#include "store/base/nodes.h"
#include "store/high/body_walk.h"
#include "store/high/base_services.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

// Kinds passed to UlmarNodeAlloc and UlmarNodeFree. A node has to be freed under the kind it was
// allocated with, which is why the failure path below names one for each node.
constexpr int64_t kNodeListHandle = 3;
constexpr int64_t kNodeAccessRecord = 4;
constexpr int64_t kHLPathTooLong = 36;
// Also the size of the name arrays in the two variadic methods, so CollectNames must not store
// more than this many.
constexpr uint32_t kMaxPathNames = 64;

// Rejects null and the all-ones pointer, so that cleanup closes a page only when one was really
// opened.
bool RealPage(const StoreHandle* page) {
  return page != nullptr && reinterpret_cast<uint64_t>(page) != ~uint64_t{0};
}

// Cannot be mistaken for a count, since CollectNames returns at most 64.
constexpr uint32_t kTooManyNames = ~uint32_t{0};

// The names of a path, up to the null that ends them, and their count;
// kTooManyNames (LastStoreError 36) when there are more than a path may have.
uint32_t CollectNames(va_list args, const char** names) {
  uint32_t count = 0;
  // The caller has to end the arguments with a null const char*; without it the loop reads past
  // the arguments given. Only the pointers are kept, so the strings must live until the call
  // returns.
  for (const char* n = va_arg(args, const char*); n != nullptr; n = va_arg(args, const char*)) {
    // Tested before the store: 64 names and the null fit, a 65th name ends the collection before
    // anything is written beyond the array.
    if (count == kMaxPathNames) {
      LastStoreError = kHLPathTooLong;
      return kTooManyNames;
    }
    names[count++] = n;
  }
  return count;
}

}  // namespace

ListHandle* TUlmarHL::OpenFieldSubList(ObjectCursor* cursor, int64_t mode, void* context, ...) {
  const char* names[kMaxPathNames] = {};
  va_list args;
  va_start(args, context);
  const uint32_t count = CollectNames(args, names);
  va_end(args);
  return count == kTooManyNames ? nullptr : OpenFieldSubListPath(cursor, mode, context, count, names);
}

ListHandle* TUlmarHL::CreateFieldSubList(ObjectCursor* cursor, void* context, ...) {
  const char* names[kMaxPathNames] = {};
  va_list args;
  va_start(args, context);
  const uint32_t count = CollectNames(args, names);
  va_end(args);
  return count == kTooManyNames ? nullptr : CreateFieldSubListPath(cursor, context, count, names);
}

// Creates the list of a LIST field that has none yet. The path is resolved on the templates, the
// field's stored value is checked to be 0, then the atom is made, opened and given its list
// header. The cursor's lock is taken before that value is read and held until the pages are
// rewritten, so the check and the creation run under one lock. Returns null on failure.
ListHandle* TUlmarHL::CreateFieldSubListPath(ObjectCursor* cursor, void* context, uint32_t count,
                                             const char* const* names) {
  // Runs ahead of the open check, hence its own test of File for null.
  if (context == nullptr && File != nullptr && File->EncMode == 1) context = File->HeaderPrefix;
  if (File == nullptr || !File->IsOpen()) {
    LastStoreError = kHLNotOpen;
    return nullptr;
  }
  if (cursor->Kind == 1) {
    LastStoreError = kHLCursorKind;
    return nullptr;
  }
  if (!store_detail::EnsureWalkState()) {
    (void)Fail(kHLNoMemory, __LINE__);
    return nullptr;
  }
  uint32_t revision = 0;
  const uint32_t classId = GetObjectClass(cursor, &revision);
  if (classId == 0) return nullptr;
  uint32_t code = CeWaitForSemaphore(hSem);
  const uint8_t* first = GetTemplate(classId, revision);
  FieldPath path = {};
  // Revision 0 with retry off: a name that the object's template lacks is a failure here, because
  // there is no stored slot to put a new list in.
  const int64_t walked = first == nullptr ? LastStoreError : WalkFieldPath(first, count, names, 1, 0, false, &path);
  (void)CeSetSemaphore(hSem, code);
  if (first == nullptr) (void)Error(__LINE__);
  // With a null template, walked is only a copy of LastStoreError, so the pointer is tested in its
  // own right.
  if (walked != kHLOk || first == nullptr) return nullptr;

  auto* h = static_cast<ListHandle*>(UlmarNodeAlloc(kNodeListHandle));
  if (h == nullptr) {
    (void)Fail(kHLNoMemory, __LINE__);
    return nullptr;
  }
  h->Binding = cursor->Binding;
  AccessRecord* a = nullptr;
  StorePointer* p = File->CopyPointer(cursor->Pointer);
  bool locked = false;
  uint64_t token = 0;
  // Undoes what has been acquired so far, judging by p, a and locked; these must therefore be null
  // or false whenever nothing is owned. A status of kHLOk means that LastStoreError already holds
  // the cause and is to be left alone.
  auto fail = [&](int64_t status, int64_t site) -> ListHandle* {
    if (p != nullptr) (void)File->ReleasePointer(p);
    if (a != nullptr) {
      if (RealPage(a->Page)) (void)File->CloseHandle(a->Page);
      (void)CeDeleteSemaphore(a->Semaphore);
      UlmarNodeFree(a, kNodeAccessRecord);
    }
    UlmarNodeFree(h, kNodeListHandle);
    if (locked) (void)UnlockObject(cursor, __LINE__, token);
    if (status != kHLOk) (void)Fail(status, site);
    return nullptr;
  };
  if (p == nullptr) return fail(kHLIoFailed, __LINE__);
  // Passed by address to SkipObjectBody, which may change it; the value left after the call
  // becomes the handle's anchor offset.
  int32_t kept = static_cast<int32_t>(path.Skip);
  const int64_t over = File->SkipForward(p, ObjectRecordBytes());
  if (over != kUlmarOk) return fail(over, __LINE__);
  const int64_t skipped = SkipObjectBody(first, p, &kept);
  if (skipped != kHLOk) return fail(skipped, __LINE__);
  if (File->SkipForward(p, store_detail::kBodyPrefixBytes) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  token = LockObject(cursor, __LINE__);
  locked = true;
  // The LIST values are 8 bytes each and are read in one go. With a ListCount of 3 and an Index of
  // 1, 24 bytes are read and the value is taken from bytes 8 to 15. Widening before the
  // multiplication keeps a large count from wrapping at 32 bits.
  const uint64_t bytes = uint64_t{path.ListCount} * 8;
  // Both bounds are tested before the read, so it cannot overrun the scratch buffer and the copy
  // below stays within the bytes read.
  if (path.Index >= path.ListCount || bytes > store_detail::kScratchBytes ||
      File->ReadBytes(p, store_detail::Scratch(), bytes) != kUlmarOk) {
    return fail(kHLIoFailed, __LINE__);
  }
  (void)File->ReleasePointer(p);
  // Cleared so that a later failure does not release the pointer a second time.
  p = nullptr;
  uint64_t held = 0;
  __builtin_memcpy(&held, store_detail::Scratch() + uint64_t{path.Index} * 8, 8);
  // A value other than 0 means the field already holds a list, which must not be replaced.
  if (held != 0) return fail(kHLNotProvided, __LINE__);
  a = static_cast<AccessRecord*>(UlmarNodeAlloc(kNodeAccessRecord));
  if (a == nullptr) return fail(kHLNoMemory, __LINE__);
  h->Access = a;
  a->Cursor = cursor;
  a->Counter = 1;
  a->SemKey = 0;
  a->Semaphore = CeCreateSemaphore();
  // Set before the next step that can fail, since the cleanup looks at Page to decide whether to
  // close it.
  a->Page = nullptr;
  // The cast through 32 bits prevents sign extension: a kept of -1 is stored as 0xFFFFFFFF, not as
  // 64 set bits.
  h->AnchorOffset = static_cast<uint64_t>(static_cast<uint32_t>(kept));
  h->AnchorField = path.Index;
  h->AnchorFieldCount = path.ListCount;
  // Carries a page number in a pointer-typed field and must not be dereferenced. With AnchorPos it
  // gives the position of the owning object's record.
  h->AnchorPage = reinterpret_cast<StoreHandle*>(cursor->Pointer->PageNo);
  h->AnchorPos = static_cast<uint32_t>(cursor->Pointer->Offset);
  // A fresh copy, because the earlier pointer had been moved into the body while CreateFieldAtom
  // is given the record's start.
  p = File->CopyPointer(cursor->Pointer);
  if (p == nullptr) return fail(kHLIoFailed, __LINE__);
  uint64_t gate = 0;
  LastStoreError = CreateFieldAtom(p, h->AnchorOffset, path.Index, &gate, path.ListCount, 1);
  (void)File->ReleasePointer(p);
  p = nullptr;
  if (LastStoreError != kHLOk) return fail(kHLOk, __LINE__);
  a->Page = File->OpenObject(gate, PageCtx);
  if (a->Page == nullptr) return fail(kHLIoFailed, __LINE__);
  p = File->NewPointer(a->Page);
  if (p == nullptr) {
    LastStoreError = UlmarLastStatus;
    return fail(kHLOk, __LINE__);
  }
  if (UlmarPrepareSubList(File, p, 1, a) != kUlmarOk) {
    LastStoreError = UlmarLastStatus;
    return fail(kHLOk, __LINE__);
  }
  // A cursor without a transaction gives the root of the list it stands in.
  a->Root = cursor->Binding != nullptr && cursor->Binding->BoundRoot != nullptr ? cursor->Binding->BoundRoot
                                                                                  : cursor->Owner->Access->Root;
  (void)File->ReleasePointer(p);
  p = nullptr;
  if (WriteListHeader(a->Page, cursor->Binding, nullptr, 0) != kHLOk) return fail(kHLOk, __LINE__);
  if (UlmarRewriteAtomPages(File, a->Page, context) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  (void)UnlockObject(cursor, __LINE__, token);
  return h;
}

// Resolves each name first as a value field (mode 1 for LIST, 0 for BINARY), then as an embedded
// member, whose template the next name is looked up in. A value field must be the last name;
// anything after it gives kHLPathTooLong. The caller passes a zeroed path and holds hSem, as
// templates are fetched on the way.
int64_t TUlmarHL::WalkFieldPath(const uint8_t* t, uint32_t count, const char* const* names, uint32_t mode,
                                uint32_t revision, bool retry, FieldPath* path) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t levels = 0;
    const int64_t r = FindValueField(t, names[i], &levels, &path->Index, &path->ListCount, &path->BinaryCount, mode);
    if (r == kHLOk) {
      path->Skip += levels;
      if (i + 1 < count) {
        LastStoreError = kHLPathTooLong;
        return kHLPathTooLong;
      }
      return kHLOk;
    }
    if (r != kHLNameNotFound) {
      LastStoreError = r;
      return r;
    }
    uint32_t memberClass = 0;
    uint32_t objectOffset = 0;
    const int64_t m = FindMemberObject(t, names[i], &memberClass, &objectOffset);
    if (m == kHLOk) {
      t = GetTemplate(memberClass, revision);
      if (t == nullptr) return LastStoreError;
      continue;
    }
    // A field a later revision added: the stored object has no value for it.
    const uint8_t* current = retry ? GetTemplate(TemplateU32(t + 4), 0) : nullptr;
    // Equal words mean that the template fetched with revision 0 is no different, so the name is
    // simply unknown and the failure stands.
    if (current != nullptr && TemplateU32(current + 8) != TemplateU32(t + 8)) {
      t = current;
      // Allows one such switch in a walk.
      retry = false;
      path->Empty = true;
      // Cancels the loop's increment so the same name is tried on the new template. At i = 0 the
      // unsigned value wraps and the increment brings it back to 0.
      --i;
      continue;
    }
    LastStoreError = m;
    return m;
  }
  // Reached when no value field ended the path. With no names the zeroed path has a count of 0,
  // which the index tests in both callers refuse.
  return kHLOk;
}

// Opens the existing content of a field: BINARY for modes 0 and 3, LIST otherwise. Mode 2 returns
// the stored position itself cast to a pointer, so its result must not be used as a handle, and a
// field holding 0 gives null.
ListHandle* TUlmarHL::OpenFieldSubListPath(ObjectCursor* cursor, int64_t mode, void* context, uint32_t count,
                                           const char* const* names) {
  if (!store_detail::EnsureWalkState()) {
    (void)Fail(kHLNoMemory, __LINE__);
    return nullptr;
  }
  if (File == nullptr || !File->IsOpen()) {
    LastStoreError = kHLNotOpen;
    return nullptr;
  }
  if (cursor->Kind == 1) {
    LastStoreError = kHLCursorKind;
    return nullptr;
  }
  const bool binary = mode == 0 || mode == 3;
  uint32_t revision = 0;
  const uint32_t classId = GetObjectClass(cursor, &revision);
  if (classId == 0) return nullptr;
  uint32_t code = CeWaitForSemaphore(hSem);
  const uint8_t* first = GetTemplate(classId, revision);
  (void)CeSetSemaphore(hSem, code);
  if (first == nullptr) {
    (void)Error(__LINE__);
    return nullptr;
  }
  // hSem has been let go before this lock is taken; where this method holds both, the object lock
  // comes first.
  const uint64_t token = LockObject(cursor, __LINE__);
  auto fail = [&]() -> ListHandle* {
    (void)UnlockObject(cursor, __LINE__, token);
    return nullptr;
  };
  FieldPath path = {};
  code = CeWaitForSemaphore(hSem);
  const int64_t walked = WalkFieldPath(first, count, names, binary ? 0 : 1, revision, true, &path);
  (void)CeSetSemaphore(hSem, code);
  if (walked != kHLOk) return fail();
  const uint32_t skip = path.Skip;
  const uint32_t index = path.Index;
  const uint32_t listCount = path.ListCount;
  const uint32_t binaryCount = path.BinaryCount;
  const bool empty = path.Empty;

  const uint32_t values = binary ? binaryCount : listCount;
  uint64_t position = 0;
  int32_t kept = static_cast<int32_t>(skip);
  // For an empty field, index and counts come from a newer template than the stored body and do
  // not fit it, so nothing is read and position stays 0.
  if (!empty) {
    StorePointer* p = File->CopyPointer(cursor->Pointer);
    if (p == nullptr) {
      (void)Fail(kHLIoFailed, __LINE__);
      return fail();
    }
    auto readFail = [&](int64_t status, int64_t site) {
      (void)File->ReleasePointer(p);
      (void)Fail(status, site);
      return fail();
    };
    const int64_t over = File->SkipForward(p, ObjectRecordBytes());
    if (over != kUlmarOk) return readFail(over, __LINE__);
    const int64_t skipped = SkipObjectBody(first, p, &kept);
    if (skipped != kHLOk) return readFail(skipped, __LINE__);
    // BINARY values lie behind the LIST values. With 2 LIST and 3 BINARY fields and an index of 1,
    // 16 bytes are skipped, 24 are read and bytes 8 to 15 of those are the position.
    const uint64_t bytes = uint64_t{values} * 8;
    if (index >= values || bytes > store_detail::kScratchBytes ||
        File->SkipForward(p, store_detail::kBodyPrefixBytes) != kUlmarOk ||
        (binary && listCount != 0 && File->SkipForward(p, uint64_t{listCount} * 8) != kUlmarOk) ||
        File->ReadBytes(p, store_detail::Scratch(), bytes) != kUlmarOk) {
      return readFail(kHLIoFailed, __LINE__);
    }
    __builtin_memcpy(&position, store_detail::Scratch() + uint64_t{index} * 8, 8);
    (void)File->ReleasePointer(p);
  }
  if (mode == 2) {
    (void)UnlockObject(cursor, __LINE__, token);
    return reinterpret_cast<ListHandle*>(position);
  }
  // The slot tells the fields of one object apart: LIST values, then BINARY.
  const uint64_t slot = empty ? ~uint64_t{0} : (binary ? listCount : 0) + uint64_t{index};
  // With 2 LIST fields, these get slots 0 and 1 and the first BINARY field slot 2. An empty field
  // passes all ones, which no stored field's slot reaches.
  AccessRecord* a = GetAccess(cursor->Owner->Access, position, cursor, slot, context, mode);
  if (a == nullptr) return fail();
  auto* h = static_cast<ListHandle*>(UlmarNodeAlloc(kNodeListHandle));
  if (h == nullptr) {
    (void)Fail(kHLNoMemory, __LINE__);
    return fail();
  }
  h->Access = a;
  h->Binding = cursor->Binding;
  h->AnchorPage = reinterpret_cast<StoreHandle*>(cursor->Pointer->PageNo);
  h->AnchorPos = static_cast<uint32_t>(cursor->Pointer->Offset);
  h->AnchorField = index;
  h->AnchorFieldCount = listCount;
  // For an empty field SkipObjectBody has not run, so this is the path's own Skip.
  h->AnchorOffset = static_cast<uint64_t>(static_cast<uint32_t>(kept));
  (void)UnlockObject(cursor, __LINE__, token);
  return h;
}

}  // namespace zav
