// Records of the store tests: fixed-size records that carry the number of
// their object and their own number, appended through an open write and
// read back along the chain up to its committed end.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "store/store.h"

namespace zav_test {

constexpr uint64_t kRecordBytes = 700;

inline std::vector<uint8_t> MakeRecord(uint32_t object, uint32_t id, uint64_t n = kRecordBytes) {
  std::vector<uint8_t> r(n);
  for (uint64_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(id * 31 + object * 7 + i);
  if (n >= 8) {
    std::memcpy(r.data(), &object, 4);
    std::memcpy(r.data() + 4, &id, 4);
  }
  return r;
}

// Appends the records in one write and commits it; the first failing
// status, else 5.
inline int64_t AppendRecords(zav::TUlmar* s, zav::StoreHandle* h, uint32_t object,
                             const std::vector<uint32_t>& ids, uint64_t n = kRecordBytes) {
  zav::StorePointer* p = s->NewPointer(h);
  if (p == nullptr) return UlmarLastStatus;
  int64_t status = s->BeginAtomObject(p);
  for (uint32_t id : ids) {
    if (status != zav::kUlmarOk) break;
    const std::vector<uint8_t> r = MakeRecord(object, id, n);
    status = s->WriteRecord(p, r.data(), r.size());
  }
  if (status == zav::kUlmarOk) status = s->EndWrite(p);
  (void)s->ReleasePointer(p);
  return status;
}

// The numbers of the committed records of the chain, in order; a record
// that does not carry the object's number or its own pattern ends the
// list with 0xFFFFFFFF.
inline std::vector<uint32_t> ReadRecords(zav::TUlmar* s, zav::StoreHandle* h, uint32_t object,
                                         uint64_t n = kRecordBytes) {
  std::vector<uint32_t> ids;
  zav::StorePointer* p = s->NewPointer(h);
  if (p == nullptr) return {0xFFFFFFFFu};
  std::vector<uint8_t> got(n);
  for (int guard = 0; guard < 10000 && s->IsAtEnd(p) == 0; ++guard) {
    if (s->ReadBytes(p, got.data(), n) != zav::kUlmarOk) {
      ids.push_back(0xFFFFFFFFu);
      break;
    }
    uint32_t obj = 0;
    uint32_t id = 0;
    std::memcpy(&obj, got.data(), 4);
    std::memcpy(&id, got.data() + 4, 4);
    if (obj != object || got != MakeRecord(object, id, n)) {
      ids.push_back(0xFFFFFFFFu);
      break;
    }
    ids.push_back(id);
  }
  (void)s->ReleasePointer(p);
  return ids;
}

inline std::vector<uint32_t> Ids(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

}  // namespace zav_test
