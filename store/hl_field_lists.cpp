// Opening what a LIST or BINARY field of a stored object holds: a path of
// names (embedded members, then the field) is walked through the object's
// templates, the field's stored position is read from the object's value
// block, and the list or binary atom is opened as a handle of its own.
#include <cstdarg>

#include "memory/memory.h"
#include "store/detail/body_walk.h"
#include "store/nodes.h"
#include "store/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeListHandle = 3;
constexpr int64_t kHLPathTooLong = 36;
constexpr uint32_t kMaxPathNames = 64;

}  // namespace

ListHandle* TUlmarHL::OpenFieldSubList(ObjectCursor* cursor, int64_t mode, void* context, ...) {
  const char* names[kMaxPathNames] = {};
  uint32_t count = 0;
  va_list args;
  va_start(args, context);
  for (const char* n = va_arg(args, const char*); n != nullptr; n = va_arg(args, const char*)) {
    if (count == kMaxPathNames) {
      va_end(args);
      LastStoreError = kHLPathTooLong;
      return nullptr;
    }
    names[count++] = n;
  }
  va_end(args);
  return OpenFieldSubListPath(cursor, mode, context, count, names);
}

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
  const uint64_t token = LockObject(cursor, __LINE__);
  auto fail = [&]() -> ListHandle* {
    (void)UnlockObject(cursor, __LINE__, token);
    return nullptr;
  };
  code = CeWaitForSemaphore(hSem);
  const uint8_t* t = first;
  uint32_t skip = 0;
  uint32_t index = 0;
  uint32_t listCount = 0;
  uint32_t binaryCount = 0;
  bool retried = false;
  bool empty = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t levels = 0;
    const int64_t r = FindValueField(t, names[i], &levels, &index, &listCount, &binaryCount, binary ? 0 : 1);
    if (r == kHLOk) {
      skip += levels;
      if (i + 1 < count) {
        LastStoreError = kHLPathTooLong;
        (void)CeSetSemaphore(hSem, code);
        return fail();
      }
      break;
    }
    if (r == kHLNameNotFound) {
      uint32_t memberClass = 0;
      uint32_t objectOffset = 0;
      const int64_t m = FindMemberObject(t, names[i], &memberClass, &objectOffset);
      if (m == kHLOk) {
        t = GetTemplate(memberClass, revision);
        if (t == nullptr) {
          (void)CeSetSemaphore(hSem, code);
          return fail();
        }
        continue;
      }
      // A field a later revision added: the stored object has no value for it.
      const uint8_t* current = retried ? nullptr : GetTemplate(TemplateU32(t + 4), 0);
      if (current != nullptr && TemplateU32(current + 8) != TemplateU32(t + 8)) {
        t = current;
        retried = true;
        empty = true;
        --i;
        continue;
      }
      LastStoreError = m;
    } else {
      LastStoreError = r;
    }
    (void)CeSetSemaphore(hSem, code);
    return fail();
  }
  (void)CeSetSemaphore(hSem, code);

  const uint32_t values = binary ? binaryCount : listCount;
  uint64_t position = 0;
  int32_t kept = static_cast<int32_t>(skip);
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
  h->AnchorOffset = static_cast<uint64_t>(static_cast<uint32_t>(kept));
  (void)UnlockObject(cursor, __LINE__, token);
  return h;
}

}  // namespace zav
