// Stand-ins for routines of the store's later layers, each the least form
// that lets the store file be created, opened and closed.
#include "crypto/crypto.h"
#include "memory/memory.h"
#include "store/detail/store_internal.h"
#include "store/least_forms.h"
#include "text/files.h"

namespace zav {

using namespace store_detail;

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
