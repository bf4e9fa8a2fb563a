// Stand-ins for routines of the store's later layers, each the least form
// that lets the store file be created, opened and closed.
#include "crypto/crypto.h"
#include "memory/memory.h"
#include "store/detail/store_internal.h"
#include "store/least_forms.h"
#include "text/files.h"

namespace zav {

using namespace store_detail;

namespace store_detail {

// Least form: the raw page write of the page cache; one positioned write
// of whole pages under hIoSem.
int64_t WriteRawPages(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages) {
  const uint32_t code = CeWaitForSemaphore(store->hIoSem);
  int64_t status = kUlmarOk;
  uint64_t written = 0;
  if (platform_lseek(static_cast<int>(store->FileHandle), static_cast<int64_t>(offset), 0) == -1) {
    status = kUlmarSeekFailed;
  } else if (WriteFile(store->FileHandle, buffer, pages * kStorePageBytes, &written, 1) != 1 ||
             written != pages * kStorePageBytes) {
    store->SysErrno = static_cast<int32_t>(LastErrno());
    status = kUlmarSystemError;
  }
  (void)CeSetSemaphore(store->hIoSem, code);
  if (status != kUlmarOk) UlmarLastStatus = static_cast<int32_t>(status);
  return status;
}

// Least form: the raw page read of the page cache; one positioned read of
// whole pages under hIoSem, short reads refused.
int64_t ReadRawPages(TUlmarLL* store, uint64_t offset, uint8_t* buffer, uint64_t pages) {
  const uint32_t code = CeWaitForSemaphore(store->hIoSem);
  int64_t status = kUlmarOk;
  uint64_t got = 0;
  if (platform_lseek(static_cast<int>(store->FileHandle), static_cast<int64_t>(offset), 0) == -1) {
    status = kUlmarSeekFailed;
  } else if (ReadFileData(store->FileHandle, buffer, pages * kStorePageBytes, &got, 0) != 1 ||
             got != pages * kStorePageBytes) {
    store->SysErrno = static_cast<int32_t>(LastErrno());
    status = kUlmarSystemError;
  }
  (void)CeSetSemaphore(store->hIoSem, code);
  if (status != kUlmarOk) UlmarLastStatus = static_cast<int32_t>(status);
  return status;
}

// Least form: the recovery of an interrupted gate exchange at a read-write
// open; there are no gates yet, so the record is left as it is.
int64_t RepairGateExchange(TUlmarLL*) { return kUlmarOk; }

// Least form: the release of the in-memory gate tables and page-cache
// records at close; neither is made yet, so there is nothing to release.
void ReleaseGatesAndCache(TUlmarLL* store) {
  store->MmAdrGateMono = nullptr;
  store->CacheHead = nullptr;
  store->CacheTail = nullptr;
}

// Least form: the handle lists' release at close; no handle is opened yet.
void FreeOpenHandles(TUlmar* store) {
  store->ListHandles = nullptr;
  store->BlockHandles = nullptr;
  store->ObjectHandles = nullptr;
}

}  // namespace store_detail

// Least form: the close of a handle; no handle can be opened yet.
int64_t TUlmar::CloseHandle(StoreHandle* handle) {
  UlmarLastStatus = handle == nullptr ? kUlmarBadArgument : kUlmarNotProvided;
  return UlmarLastStatus;
}

// Least form: the header page write of the sealed-page layer: the plain
// header area from its start, or the sealed block with its key block.
int64_t TUlmarLL::WriteHeaderPage(uint64_t pages) {
  if (HeaderBuf == nullptr) {
    UlmarLastStatus = kUlmarNotCached;
    return kUlmarNotCached;
  }
  if (EncMode != 1) return WriteRawPages(this, 0, HeaderBuf, pages);
  const uint64_t sealed = bKeyBlock == 1 ? kStoreKeyBlockOffset : kStorePageBytes;
  uint8_t* page = TakePages(1);
  if (page == nullptr) {
    UlmarLastStatus = kUlmarNoMemory;
    return kUlmarNoMemory;
  }
  if (HeaderCipher(1, HeaderKey, HeaderBuf, page, sealed) != 1) {
    WipeAndReleasePages(page, 1);
    UlmarLastStatus = kUlmarSystemError;
    return kUlmarSystemError;
  }
  if (bKeyBlock == 1) {
    auto* block = reinterpret_cast<StoreKeyBlock*>(page + kStoreKeyBlockOffset);
    StrUtil.MemCopy(block->Tag, kStoreKeyTag, sizeof block->Tag);
    StrUtil.MemCopy(block->Salt, Salt, sizeof block->Salt);
  }
  const int64_t status = WriteRawPages(this, 0, page, 1);
  WipeAndReleasePages(page, 1);
  return status;
}

// Least form: the high level's root entry: written as a new entry of the
// given format version, attached by keeping its address and setting the
// store's list header size.
uint64_t StoreRootLeast::RootEntrySize() { return kStoreRootEntryBytes; }

int64_t StoreRootLeast::WriteRootEntry(uint8_t* entry, uint64_t) {
  const uint32_t one = 1;
  const uint16_t version = UlmarEnc2 == 1 ? 11 : 9;
  platform_memset(entry, 0, kStoreRootEntryBytes);
  StrUtil.MemCopy(entry, &one, 4);
  StrUtil.MemCopy(entry + 6, &version, 2);
  StrUtil.MemCopy(entry + 8, &one, 4);
  return kUlmarOk;
}

int64_t StoreRootLeast::AttachRootEntry(TUlmar* store, uint8_t* entry, uint64_t index) {
  Entry = entry;
  Index = index;
  Store = store;
  uint16_t version = 0;
  StrUtil.MemCopy(&version, entry + 6, 2);
  store->SetListHeaderSize(version);
  return kUlmarOk;
}

// Least form: the connection layer's corvane_set_enc: the process-wide
// encryption setting from a passphrase.
int64_t UlmarSetEncryption(const uint8_t* passphrase, uint64_t length) {
  if (length == 0) {
    UlmarEncEnabled = 0;
    return 0;
  }
  (void)Sha256Digest(passphrase, length, UlmarEncKey);
  const uint64_t kept = length < kUlmarPassphraseMax ? length : kUlmarPassphraseMax;
  platform_memset(UlmarEncPassphrase, 0, sizeof UlmarEncPassphrase);
  for (uint64_t i = 0; i < kept; ++i) UlmarEncPassphrase[i] = passphrase[i];
  UlmarEncPassphraseLen = static_cast<int64_t>(kept);
  UlmarEncEnabled = 1;
  return 1;
}

}  // namespace zav
