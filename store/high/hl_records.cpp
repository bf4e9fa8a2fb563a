// The one writer of list headers: the empty object-id tree is appended to
// the list's index atom (made first when none is named), then the header
// at the end of the list atom.
#include "store/high/ulmar_hl.h"

namespace zav {

int64_t TUlmarHL::WriteListHeader(StoreHandle* list, TransactionRecord* tx, void* context,
                                  uint64_t indexGate) {
  ListHeader header = {};
  if (context == nullptr && File->EncMode == 1) context = File->HeaderPrefix;
  if (indexGate == 0) {
    indexGate = File->CreateAtom(1, 1, 0, context);
    if (indexGate == 0) return Fail(kHLIoFailed, __LINE__);
  }
  StoreHandle* index = File->OpenObject(indexGate, context);
  if (index == nullptr) return Fail(kHLIoFailed, __LINE__);
  // Appends the records in one open write; 5, or 30 with the pointer given back.
  auto append = [&](StoreHandle* h, const void* a, uint64_t na, const void* b, uint64_t nb) -> int64_t {
    StorePointer* p = File->NewPointer(h);
    if (p == nullptr) return kHLIoFailed;
    int64_t status = File->BeginAtomObject(p);
    if (status == kUlmarOk) status = File->WriteRecord(p, a, na);
    if (status == kUlmarOk && b != nullptr) status = File->WriteRecord(p, b, nb);
    const int64_t ended = File->EndWrite(p);
    if (status == kUlmarOk) status = ended;
    (void)File->ReleasePointer(p);
    return status == kUlmarOk ? kHLOk : kHLIoFailed;
  };
  const uint8_t preamble[kIndexPreambleBytes] = {};
  IndexRoot root = {};
  root.One = 1;
  const int64_t tree = append(index, preamble, sizeof preamble, &root, sizeof root);
  const int64_t released = File->CloseHandle(index);
  if (tree != kHLOk || released != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  header.NextObjId = 1;
  header.HeaderSize = ListHeaderBytes();
  header.ListTime = tx == nullptr ? static_cast<uint64_t>(ClockNowNs(nullptr))
                                  : static_cast<uint64_t>(tx->Log.StartTime);
  header.IndexGate = indexGate;
  if (append(list, &header, header.HeaderSize, nullptr, 0) != kHLOk) return Fail(kHLIoFailed, __LINE__);
  // The list has no records yet: walks learn of each from its append.
  StartListVersions(list->FirstPage, header);
  return kHLOk;
}

}  // namespace zav
