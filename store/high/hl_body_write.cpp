// Writing object bodies from an object image, and overwriting the values
// of a stored body in place. Both number the fields of a tree of bodies
// with the map's one field counter and take each body's data size from the
// map's sizes by object number.
#include <memory>
#include <new>

#include "store/base/store_internal.h"
#include "store/high/body_walk.h"
#include "store/high/ulmar_hl.h"

namespace zav {

using namespace store_detail;

namespace {

// Fills n value-block entries from the image slots of the fields first,
// first + 1, ...; 0 for a field without a slot.
void FillValues(uint8_t* out, const FieldMap* map, uint64_t first, uint32_t n, const uint8_t* image) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t slot = SlotOf(map, first + i);
    uint64_t value = 0;
    if (slot != kNoSlot) value = LoadU64(image + slot);
    __builtin_memcpy(out + 8 * uint64_t{i}, &value, 8);
  }
}

bool ValuesFit(const TemplateView& v) {
  return 8 * (uint64_t{v.Counts[3]} + v.Counts[4]) <= kScratchBytes - kScratchValues;
}

// A body's records gathered in order and appended together (WriteRecords):
// the few small records of a body then reach their page in one write. A
// record too long for the batch is appended alone, after those before it.
class RecordBatch {
 public:
  RecordBatch(TUlmar* file, StorePointer* p) : file_(file), p_(p) {}
  bool Add(const void* bytes, uint32_t n) {
    if (n == 0) return true;
    if (used_ + n > sizeof bytes_ || count_ == kMostRecords) {
      if (!Flush()) return false;
      if (n > sizeof bytes_) return file_->WriteRecord(p_, bytes, n) == kUlmarOk;
    }
    __builtin_memcpy(bytes_ + used_, bytes, n);
    used_ += n;
    lengths_[count_++] = n;
    return true;
  }
  bool Flush() {
    if (count_ == 0) return true;
    const int64_t written = file_->WriteRecords(p_, bytes_, lengths_, count_);
    used_ = 0;
    count_ = 0;
    return written == kUlmarOk;
  }

 private:
  static constexpr uint64_t kMostRecords = 16;
  TUlmar* file_;
  StorePointer* p_;
  uint8_t bytes_[1024];
  uint32_t lengths_[kMostRecords] = {};
  uint64_t used_ = 0;
  uint64_t count_ = 0;
};

}  // namespace

// The body is written through the template the map was made for and
// tagged with its revision: the map's slots and sizes lay out that
// template's fields, and a reader translates an older revision. A map kept
// across a newer revision of its class therefore still writes a body that
// reads back and that a walk can step over.
int64_t TUlmarHL::WriteObjectBody(FieldMap* map, StorePointer* p, const uint8_t* image) {
  const uint8_t* t = map->Template != nullptr ? map->Template : GetTemplate(map->ClassId, 0);
  if (t == nullptr) {
    (void)Error(__LINE__);
    return LastStoreError;
  }
  return WriteBodyOf(t, map, p, image);
}

int64_t TUlmarHL::WriteBodyOf(const uint8_t* t, FieldMap* map, StorePointer* p, const uint8_t* image) {
  if (!EnsureWalkState()) return Fail(kHLNoMemory, __LINE__);
  TemplateView v;
  (void)ViewTemplateLists(t, &v);
  if (!ValuesFit(v)) return Fail(kHLIoFailed, __LINE__);
  const uint64_t k = map->ObjectNumber;
  map->ObjectNumber += 1;
  const uint32_t prefix[3] = {TemplateU32(t + 4), v.Revision, 0};
  // This body's records under one hold of the store's semaphore and of its
  // file's, the store's first (each write takes them only where the caller
  // does not hold them); given back before the sub-bodies, whose templates
  // are looked up under the template cache's semaphore, which is taken
  // before the store's.
  HeldSem held(File->hSem);
  HeldSem io(File->hIoSem);
  RecordBatch records(File, p);
  if (!records.Add(prefix, sizeof prefix)) return Fail(kHLIoFailed, __LINE__);
  const uint64_t s = map->FieldNumber;
  const uint32_t d = v.Counts[5];
  const uint32_t l = v.Counts[3];
  const uint32_t b = v.Counts[4];
  uint8_t* values = Scratch() + kScratchValues;
  if (l != 0) {
    FillValues(values, map, s + d, l, image);
    if (!records.Add(values, 8 * l)) return Fail(kHLIoFailed, __LINE__);
  }
  if (b != 0) {
    FillValues(values, map, s + d + l, b, image);
    if (!records.Add(values, 8 * b)) return Fail(kHLIoFailed, __LINE__);
  }
  bool cut = false;
  TailList tails;
  auto fail = [&](int64_t status, int64_t site) {
    tails.Clear();
    return Fail(status, site);
  };
  const uint32_t size = SizeOf(map, k);
  if (size != 0) {
    uint8_t* chunk = Scratch();
    __builtin_memset(chunk, 0, 2 * kDataChunkBytes + 128);
    DataPart part(size);
    for (uint32_t i = 0; i < d && part.More(); ++i) {
      const uint32_t code = FieldCode(v, i);
      const uint32_t fsize = DataFieldSize(code);
      if (part.Place(fsize)) {
        if (!records.Add(chunk, kDataChunkBytes)) return fail(kHLIoFailed, __LINE__);
        __builtin_memset(chunk, 0, 2 * kDataChunkBytes + 128);
      }
      uint8_t* at = chunk + part.InChunk();
      const uint32_t slot = SlotOf(map, map->FieldNumber);
      if (IsTailField(code)) {
        uint32_t length = 0;
        uint32_t characters = kNoSlot;
        if (slot != kNoSlot) {
          length = LoadU16(image + slot + 4);
          characters = LoadU32(image + slot);
          if (length > kTailMax) {
            length = kTailMax;
            cut = true;
          }
        }
        const auto stored = static_cast<uint16_t>(length);
        __builtin_memcpy(at, &stored, 2);
        if (!tails.Add(length, characters)) return fail(kHLNoMemory, __LINE__);
      } else if (slot != kNoSlot) {
        // The records before a slot's reference are appended before it is
        // taken, as they were written one by one.
        if (code == kFieldBBlok && LoadU32(image + slot) != 0 &&
            (!records.Flush() || File->AddSlotRef(p->Handle, LoadU32(image + slot)) != kUlmarOk)) {
          return fail(kHLIoFailed, __LINE__);
        }
        __builtin_memcpy(at, image + slot, fsize);
      } else {
        __builtin_memset(at, 0, fsize);
      }
      map->FieldNumber += 1;
      part.Advance(fsize);
    }
    if (part.ChunkLength() != 0 && !records.Add(chunk, part.ChunkLength())) {
      return fail(kHLIoFailed, __LINE__);
    }
  }
  if (map->ListsNumbered == 1) map->FieldNumber += l;
  if (map->BinariesNumbered == 1) map->FieldNumber += b;
  for (TailNode* n = tails.First(); n != nullptr; n = n->Next) {
    if (n->Length != 0 && !records.Add(image + n->Slot, n->Length)) {
      return fail(kHLIoFailed, __LINE__);
    }
  }
  if (!records.Flush()) return fail(kHLIoFailed, __LINE__);
  tails.Clear();
  io.Give();
  held.Give();
  for (uint32_t i = 0; i < SubBodies(v); ++i) {
    const uint8_t* sub = GetTemplate(SubBodyClass(v, i), 0);
    if (sub == nullptr) return LastStoreError;
    const int64_t written = WriteBodyOf(sub, map, p, image);
    if (written == kHLTailCut) {
      cut = true;
    } else if (written == kHLBufferShort) {
      return written;
    } else if (written != kHLOk) {
      return Fail(kHLIoFailed, __LINE__);
    }
  }
  return cut ? kHLTailCut : kHLOk;
}

int64_t TUlmarHL::CopyObjectBody(const uint8_t* t, StorePointer* from, StorePointer* to) {
  if (!EnsureWalkState()) return Fail(kHLNoMemory, __LINE__);
  TemplateView v;
  (void)ViewTemplateLists(t, &v);
  if (!ValuesFit(v)) return Fail(kHLIoFailed, __LINE__);
  auto copy = [&](uint8_t* bytes, uint64_t n) {
    return n == 0 || (File->ReadBytes(from, bytes, n) == kUlmarOk && File->WriteRecord(to, bytes, n) == kUlmarOk);
  };
  uint32_t prefix[3] = {};
  if (File->ReadBytes(from, prefix, sizeof prefix) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  if (prefix[0] != TemplateU32(t + 4) || prefix[1] != v.Revision) return kHLBadArgument;
  if (File->WriteRecord(to, prefix, sizeof prefix) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  // The LIST and BINARY values: the same lists and data, which a clear of
  // the list gives back once however many versions name them.
  for (const uint32_t n : {v.Counts[3], v.Counts[4]}) {
    if (n == 0) continue;
    std::unique_ptr<uint8_t[]> entries(new (std::nothrow) uint8_t[8 * uint64_t{n}]);
    if (entries == nullptr) return Fail(kHLNoMemory, __LINE__);
    if (!copy(entries.get(), 8 * uint64_t{n})) return Fail(kHLIoFailed, __LINE__);
  }
  TailList tails;
  auto fail = [&](int64_t status, int64_t site) {
    tails.Clear();
    return Fail(status, site);
  };
  if (v.DataSize != 0) {
    uint8_t chunk[kDataChunkBytes];
    DataPart part(v.DataSize);
    uint32_t length = part.ChunkLength();
    if (File->ReadBytes(from, chunk, length) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
    for (uint32_t i = 0; i < v.Counts[5] && part.More(); ++i) {
      const uint32_t code = FieldCode(v, i);
      const uint32_t size = DataFieldSize(code);
      if (part.Place(size)) {
        if (File->WriteRecord(to, chunk, length) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
        length = part.ChunkLength();
        if (File->ReadBytes(from, chunk, length) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
      }
      const uint8_t* at = chunk + part.InChunk();
      if (IsTailField(code)) {
        if (!tails.Add(LoadU16(at), kNoSlot)) return fail(kHLNoMemory, __LINE__);
      } else if (code == kFieldBBlok && LoadU32(at) != 0 && File->AddSlotRef(to->Handle, LoadU32(at)) != kUlmarOk) {
        // A block is counted by the bodies that name it.
        return fail(kHLIoFailed, __LINE__);
      }
      part.Advance(size);
    }
    if (length != 0 && File->WriteRecord(to, chunk, length) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  }
  for (TailNode* n = tails.First(); n != nullptr; n = n->Next) {
    if (n->Length == 0) continue;
    std::unique_ptr<uint8_t[]> text(new (std::nothrow) uint8_t[n->Length]);
    if (text == nullptr) return fail(kHLNoMemory, __LINE__);
    if (!copy(text.get(), n->Length)) return fail(kHLIoFailed, __LINE__);
  }
  tails.Clear();
  for (uint32_t i = 0; i < SubBodies(v); ++i) {
    const uint8_t* sub = GetTemplate(SubBodyClass(v, i), 0);
    if (sub == nullptr) return LastStoreError;
    const int64_t copied = CopyObjectBody(sub, from, to);
    if (copied != kHLOk) return copied;
  }
  return kHLOk;
}

int64_t TUlmarHL::UpdateObject(ObjectCursor* cursor, FieldMap* map, const uint8_t* image, int64_t) {
  const int64_t refused = CheckCursor(cursor, 0, __LINE__);
  if (refused == kHLNotOpen) return 0;
  if (refused != 0) return refused;
  const uint8_t* t = map->Template != nullptr ? map->Template : GetTemplate(map->ClassId, 0);
  if (t == nullptr) {
    (void)Error(__LINE__);
    return LastStoreError;
  }
  StorePointer* copy = File->CopyPointer(cursor->Pointer);
  ObjectRecord header = {};
  uint32_t written[2] = {};
  if (copy == nullptr || File->ReadBytes(copy, &header, ObjectRecordBytes()) != kUlmarOk ||
      File->ReadBytes(copy, written, sizeof written) != kUlmarOk || File->SkipBack(copy, sizeof written) != kUlmarOk) {
    (void)File->ReleasePointer(copy);
    LastStoreError = kHLIoFailed;
    return kHLIoFailed;
  }
  // Values go over the stored body in place, so its layout must be the
  // one the map numbers: a body of another class or revision is refused.
  if (written[0] != TemplateU32(t + 4) || written[1] != TemplateU32(t + 8)) {
    (void)File->ReleasePointer(copy);
    LastStoreError = kHLBadArgument;
    return kHLBadArgument;
  }
  map->ObjectNumber = 0;
  map->FieldNumber = 0;
  const uint64_t token = LockObject(cursor, __LINE__);
  const int64_t updated = UpdateObjectBody(t, copy, map, image);
  (void)File->ReleasePointer(copy);
  (void)UnlockObject(cursor, __LINE__, token);
  if (updated != kHLOk) {
    LastStoreError = updated;
    (void)Error(__LINE__);
  }
  return updated;
}

int64_t TUlmarHL::UpdateObjectBody(const uint8_t* t, StorePointer* p, FieldMap* map, const uint8_t* image) {
  if (!EnsureWalkState()) return Fail(kHLNoMemory, __LINE__);
  TemplateView v;
  (void)ViewTemplateLists(t, &v);
  if (!ValuesFit(v)) return Fail(kHLIoFailed, __LINE__);
  const uint64_t k = map->ObjectNumber;
  map->ObjectNumber += 1;
  for (int i = 0; i < 3; ++i) {
    if (File->SkipForward(p, 4) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  }
  const uint64_t s = map->FieldNumber;
  const uint32_t d = v.Counts[5];
  const uint32_t l = v.Counts[3];
  const uint32_t b = v.Counts[4];
  // Only the LIST and BINARY fields the map gives a slot are overwritten;
  // the others keep the list or data they hold.
  for (uint32_t i = 0; i < l + b; ++i) {
    const uint32_t slot = SlotOf(map, s + d + i);
    if (slot != kNoSlot && File->WriteBytes(p, image + slot, 8, 0) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
    if (File->SkipForward(p, 8) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  }
  TailList tails;
  auto fail = [&](int64_t status, int64_t site) {
    tails.Clear();
    return Fail(status, site);
  };
  const uint32_t size = SizeOf(map, k);
  if (size != 0) {
    uint8_t* chunk = Scratch();
    DataPart part(size);
    uint32_t length = part.ChunkLength();
    // Writes the chunk back where it was read and steps past it.
    auto putBack = [&]() {
      return File->SkipBack(p, length) == kUlmarOk && File->WriteBytes(p, chunk, length, 0) == kUlmarOk &&
             File->SkipForward(p, length) == kUlmarOk;
    };
    if (File->ReadBytes(p, chunk, length) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
    for (uint32_t i = 0; i < d && part.More(); ++i) {
      const uint32_t code = FieldCode(v, i);
      const uint32_t fsize = DataFieldSize(code);
      if (part.Place(fsize)) {
        if (!putBack()) return fail(kHLIoFailed, __LINE__);
        length = part.ChunkLength();
        if (File->ReadBytes(p, chunk, length) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
      }
      uint8_t* at = chunk + part.InChunk();
      const uint32_t slot = SlotOf(map, map->FieldNumber);
      if (IsTailField(code)) {
        // The tails are not rewritten, so their lengths stay as stored.
        if (!tails.Add(LoadU16(at), kNoSlot)) return fail(kHLNoMemory, __LINE__);
      } else if (slot != kNoSlot) {
        __builtin_memcpy(at, image + slot, fsize);
      }
      map->FieldNumber += 1;
      part.Advance(fsize);
    }
    if (!putBack()) return fail(kHLIoFailed, __LINE__);
  }
  if (SubBodies(v) == 0) {
    tails.Clear();
    return kHLOk;
  }
  for (TailNode* n = tails.First(); n != nullptr; n = n->Next) {
    if (File->SkipForward(p, n->Length) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  }
  tails.Clear();
  for (uint32_t i = 0; i < SubBodies(v); ++i) {
    const uint8_t* sub = GetTemplate(SubBodyClass(v, i), v.Revision);
    if (sub == nullptr) return LastStoreError;
    const int64_t updated = UpdateObjectBody(sub, p, map, image);
    if (updated == kHLBufferShort) return updated;
    if (updated != kHLOk) return Fail(kHLIoFailed, __LINE__);
  }
  return kHLOk;
}

}  // namespace zav
