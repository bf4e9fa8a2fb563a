// The store file's header area: the header record and root entries that a
// create writes, the reading and check of them at open, the key schemes of
// an encrypted store and the rewrite of a changed root entry.
//
// An encrypted header block is the AES-256-CBC of L plain bytes under
// HeaderKey: the store's random page key, the record, the root entries and
// random bytes up to L. The older scheme's HeaderKey is the SHA-256 of the
// passphrase; the newer one derives it with Argon2id from the passphrase
// and the clear key block's salt, and L leaves room for that block. A wrong
// key gives bytes whose magic fails: the cipher's own result is no test.
#include <algorithm>
#include <cstring>

#include "crypto/crypto.h"
#include "memory/memory.h"
#include "store/base/store_internal.h"
#include "text/files.h"

namespace zav {

const char kStoreKeyTag[16] = {'U', 'L', 'M', 'A', 'R', '_', 'A', 'R',
                               'G', 'O', 'N', '2', '_', 'V', '1', 0};

int64_t (*g_UlmarKeyDerivation)(const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                uint8_t*) = &UlmarArgon2Key;

namespace {

// The fixed initialisation vector of every header block of every store.
const uint8_t kHeaderIv[16] = {0x55, 0x4c, 0x4d, 0x41, 0x52, 0x2d, 0x48, 0x44,
                               0x52, 0x2d, 0x49, 0x56, 0x2d, 0x30, 0x30, 0x31};

constexpr uint32_t kArgon2Passes = 3;
constexpr uint32_t kArgon2MemoryKiB = 65536;
constexpr uint32_t kArgon2Threads = 1;
constexpr uint32_t kArgon2Bytes = 32;

void PutStoreTime(StoreTime* out, const StoreTime& t) { std::memcpy(out, &t, sizeof t); }

}  // namespace

int64_t UlmarArgon2Key(const uint8_t* passphrase, uint64_t passphraseLength, const uint8_t* salt,
                       uint64_t saltLength, uint8_t* out) {
  void* kdf = Ssl_EVP_KDF_fetch(nullptr, "ARGON2ID", nullptr);
  if (kdf == nullptr) return 0;
  void* ctx = Ssl_EVP_KDF_CTX_new(kdf);
  Ssl_EVP_KDF_free(kdf);
  if (ctx == nullptr) return 0;
  uint32_t passes = kArgon2Passes;
  uint32_t memory = kArgon2MemoryKiB;
  uint32_t threads = kArgon2Threads;
  uint32_t size = kArgon2Bytes;
  OsslParam params[7] = {
      Ssl_OSSL_PARAM_construct_octet_string("pass", passphrase, passphraseLength),
      Ssl_OSSL_PARAM_construct_octet_string("salt", salt, saltLength),
      Ssl_OSSL_PARAM_construct_uint32("iter", &passes),
      Ssl_OSSL_PARAM_construct_uint32("memcost", &memory),
      Ssl_OSSL_PARAM_construct_uint32("threads", &threads),
      Ssl_OSSL_PARAM_construct_uint32("size", &size),
      Ssl_OSSL_PARAM_construct_end(),
  };
  const int64_t derived = SslIntResult(static_cast<uint64_t>(Ssl_EVP_KDF_derive(ctx, out, kArgon2Bytes, params)));
  Ssl_EVP_KDF_CTX_free(ctx);
  return derived > 0 ? 1 : 0;
}

namespace store_detail {

int64_t HeaderCipher(int encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out, uint64_t n) {
  return AesPass(Ssl_EVP_aes_256_cbc(), encrypt, key, kHeaderIv, in, out, n);
}

int64_t RandomBytes(uint8_t* out, uint64_t n) {
  return Ssl_RAND_bytes(out, n) == 1 ? 1 : 0;
}

uint8_t* TakePages(uint64_t pages) {
  // The page allocator's unit is larger than a store page: one unit per
  // 4096-byte page asked gives room enough. A single page (a page buffer)
  // is written only in its first 4096 bytes: a unit that held old bytes
  // has only those cleared, so the rest of it takes no memory.
  if (pages == 1) return static_cast<uint8_t*>(PgMemoryTryAllocFirst(kStorePageBytes));
  return static_cast<uint8_t*>(PgMemoryTryAlloc(static_cast<int64_t>(pages)));
}

namespace {

// The host's advice that takes a freed buffer's memory back: its pages read
// zero again.
int64_t GiveBackToHost(uint64_t address, uint64_t bytes) {
  return platform_madvise(reinterpret_cast<void*>(address), bytes, 4);
}

}  // namespace

void WipeAndReleasePages(uint8_t* block, uint64_t pages) {
  if (block == nullptr) return;
  platform_memset(block, 0, pages * kStorePageBytes);
  // The buffer's whole allocator run goes back to the host. A plain free
  // would keep it resident, and the allocation that hands it out again
  // would clear all of the run (four times the store pages it is asked
  // for), so that a cache cycling through evictions would come to hold
  // four times its limit.
  (void)PgMemoryFreeDiscarding(block, pages * kPgPageSize, &GiveBackToHost);
}

void WipeAndReleaseSinglePages(uint8_t** blocks, uint64_t n) {
  if (n == 0) return;
  std::sort(blocks, blocks + n);
  // While the blocks are still the caller's, their memory goes back to the
  // host in one advice per run of neighbours (each block is one allocator
  // page); the frees then take their access away in one change per run.
  // A run whose advice the host refused is freed as written.
  PgFreeBatchBegin();
  uint64_t i = 0;
  while (i < n) {
    uint64_t j = i + 1;
    while (j < n && blocks[j] == blocks[j - 1] + kPgPageSize) ++j;
    for (uint64_t k = i; k < j; ++k) platform_memset(blocks[k], 0, kStorePageBytes);
    const bool given = GiveBackToHost(reinterpret_cast<uint64_t>(blocks[i]), (j - i) * kPgPageSize) == 0;
    for (uint64_t k = i; k < j; ++k) (void)(given ? PgMemoryFreeGivenBack(blocks[k]) : PgMemoryFree(blocks[k]));
    i = j;
  }
  PgFreeBatchEnd();
}

void GiveBackToHost(uint8_t* first, uint64_t n) {
  if (GiveBackToHost(reinterpret_cast<uint64_t>(first), n * kPgPageSize) == 0) return;
  for (uint64_t k = 0; k < n; ++k) platform_memset(first + k * kPgPageSize, 0, kStorePageBytes);
}

void ReleaseGivenBackPages(uint8_t** blocks, uint64_t n) {
  if (n == 0) return;
  PgFreeBatchBegin();
  for (uint64_t k = 0; k < n; ++k) (void)PgMemoryFreeGivenBack(blocks[k]);
  PgFreeBatchEnd();
}

}  // namespace store_detail

using namespace store_detail;

StoreFileHeader* TUlmarLL::Header() const {
  if (HeaderBuf == nullptr) return nullptr;
  return reinterpret_cast<StoreFileHeader*>(HeaderBuf + (EncMode == 1 ? kStorePrefixBytes : 0));
}

void TUlmarLL::ReleaseHeaderBuf() {
  const uint64_t pages = EncMode == 1 || HeaderPages == 0 ? 1 : static_cast<uint64_t>(HeaderPages);
  WipeAndReleasePages(HeaderBuf, pages);
  HeaderBuf = nullptr;
}

// Steps 1 to 7 of the header area at creation: build the record and root
// entries, seal them in an encrypted store, and write page 0.
int64_t TUlmarLL::WriteCreationHeader() {
  const uint64_t size = kStoreHeaderRecordBytes + RootCount * kStoreRootEntryBytes;
  const uint64_t pages = (size + kStorePageBytes - 1) / kStorePageBytes;
  uint8_t* plain = TakePages(pages);
  if (plain == nullptr) return Fail(kUlmarNoMemory, __LINE__);
  uint64_t recordAt = 0;
  if (EncMode == 1) {
    if (RandomBytes(plain, kStorePrefixBytes) != 1) {
      WipeAndReleasePages(plain, pages);
      return Fail(kUlmarSystemError, __LINE__);
    }
    StrUtil.MemCopy(HeaderPrefix, plain, kStorePrefixBytes);
    recordAt = kStorePrefixBytes;
  }
  auto* record = reinterpret_cast<StoreFileHeader*>(plain + recordAt);
  StrUtil.MemCopy(record->Magic, "ULMAR", 5);
  record->PageSize = kStorePageBytes;
  record->Word34 = 4;
  record->Reserved8 = 0;
  record->Version = 7;
  record->HeaderSize = size;
  PutStoreTime(&record->Created, OpenTime);
  for (uint64_t i = 0; i < RootCount; ++i) {
    uint8_t* entry = plain + recordAt + kStoreHeaderRecordBytes + kStoreRootEntryBytes * i;
    (void)RootObject(i)->WriteRootEntry(entry, i);  // the high level's writer answers 5
  }
  CurOff = pages * kStorePageBytes;
  record->DbSize = CurOff;
  HeaderBuf = plain;
  HeaderPages = static_cast<int32_t>(pages);
  if (EncMode == 1) {
    const uint64_t sealed = UlmarEnc2 >= 1 ? kStoreKeyBlockOffset : kStorePageBytes;
    if (kStorePrefixBytes + size > sealed) return Fail(kUlmarBadHeader, __LINE__);
    if (RandomBytes(plain + kStorePrefixBytes + size, sealed - kStorePrefixBytes - size) != 1) {
      return Fail(kUlmarSystemError, __LINE__);
    }
    bKeyBlock = 0;
    if (UlmarEnc2 >= 1) {
      uint8_t salt[kUlmarKeyBytes];
      if (RandomBytes(salt, sizeof salt) != 1 ||
          g_UlmarKeyDerivation(Passphrase, static_cast<uint64_t>(PassphraseLen), salt, sizeof salt,
                               HeaderKey) != 1) {
        StrUtil.ZeroMem(salt, sizeof salt);
        return Fail(kUlmarSystemError, __LINE__);
      }
      bKeyBlock = 1;
      StrUtil.MemCopy(Salt, salt, sizeof salt);
      StrUtil.ZeroMem(salt, sizeof salt);
    }
    uint8_t* page = TakePages(1);
    if (page == nullptr) return Fail(kUlmarNoMemory, __LINE__);
    if (HeaderCipher(1, HeaderKey, plain, page, sealed) != 1) {
      WipeAndReleasePages(page, 1);
      return Fail(kUlmarSystemError, __LINE__);
    }
    if (bKeyBlock == 1) {
      auto* block = reinterpret_cast<StoreKeyBlock*>(page + kStoreKeyBlockOffset);
      StrUtil.MemCopy(block->Tag, kStoreKeyTag, sizeof block->Tag);
      StrUtil.MemCopy(block->Salt, Salt, sizeof block->Salt);
    }
    WipeAndReleasePages(plain, pages);
    HeaderBuf = page;
  }
  const int64_t written = WriteRawPagesOrdered(this, 0, HeaderBuf, EncMode == 1 ? 1 : pages);
  if (written != kUlmarOk) (void)Fail(written, __LINE__);  // creation goes on; the read-back fails
  return kUlmarOk;
}

// Steps 1 to 9 of the header area at open, with the file at offset 0.
int64_t TUlmarLL::ReadHeaderArea() {
  uint64_t got = 0;
  if (EncMode == 1) {
    uint8_t* raw = TakePages(1);
    uint8_t* area = TakePages(1);
    if (raw == nullptr || area == nullptr) {
      WipeAndReleasePages(raw, 1);
      WipeAndReleasePages(area, 1);
      return Fail(kUlmarNoMemory, __LINE__);
    }
    if (ReadFileData(FileHandle, raw, kStorePageBytes, &got, 0) != 1 || got != kStorePageBytes) {
      SysErrno = static_cast<int32_t>(LastErrno());
      WipeAndReleasePages(raw, 1);
      WipeAndReleasePages(area, 1);
      return Fail(kUlmarSystemError, __LINE__);
    }
    bKeyBlock = 0;
    uint64_t sealed = kStorePageBytes;
    const auto* block = reinterpret_cast<const StoreKeyBlock*>(raw + kStoreKeyBlockOffset);
    if (StrUtil.MemCmp(block->Tag, kStoreKeyTag, sizeof block->Tag) == 1) {
      sealed = kStoreKeyBlockOffset;
      bKeyBlock = 1;
      StrUtil.MemCopy(Salt, block->Salt, sizeof Salt);
      if (g_UlmarKeyDerivation(Passphrase, static_cast<uint64_t>(PassphraseLen), Salt, sizeof Salt,
                               HeaderKey) != 1) {
        WipeAndReleasePages(raw, 1);
        WipeAndReleasePages(area, 1);
        return Fail(kUlmarCheckFailed, __LINE__);
      }
    }
    const int64_t deciphered = HeaderCipher(0, HeaderKey, raw, area, sealed);
    (void)deciphered;  // a wrong key is found by the magic, not by the cipher
    WipeAndReleasePages(raw, 1);
    HeaderBuf = area;
    HeaderPages = 1;
    StrUtil.MemCopy(HeaderPrefix, area, kStorePrefixBytes);
  } else {
    StoreFileHeader record;
    if (ReadFileData(FileHandle, &record, sizeof record, &got, 0) != 1 || got != sizeof record) {
      SysErrno = static_cast<int32_t>(LastErrno());
      return Fail(kUlmarSystemError, __LINE__);
    }
    if (StrUtil.MemCmp(record.Magic, "ULMAR", 5) != 1) return FailQuiet(kUlmarBadHeader);
    const uint64_t pages = (record.HeaderSize + kStorePageBytes - 1) / kStorePageBytes;
    uint8_t* area = pages == 0 ? nullptr : TakePages(pages);
    if (area == nullptr) return Fail(kUlmarNoMemory, __LINE__);
    HeaderBuf = area;
    HeaderPages = static_cast<int32_t>(pages);
    const int64_t read = ReadRawPages(this, 0, area, pages);
    if (read != kUlmarOk) return Fail(read, __LINE__);
  }
  StoreFileHeader* header = Header();
  if (StrUtil.MemCmp(header->Magic, "ULMAR", 5) != 1) return FailQuiet(kUlmarBadHeader);
  StoreTime now = {};
  TimeParts t = {};
  LocalTimeParts(&t);
  now = {t.year, static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day),
         static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
         static_cast<uint8_t>(t.second), 0};
  OpenTime = now;
  if (EncMode != 1) {
    HeaderPages = static_cast<int32_t>((header->HeaderSize + kStorePageBytes - 1) / kStorePageBytes);
  }
  for (uint64_t i = 0; i < RootCount; ++i) {
    uint8_t* entry = reinterpret_cast<uint8_t*>(header) + kStoreHeaderRecordBytes + kStoreRootEntryBytes * i;
    if (entry + kStoreRootEntryBytes > HeaderBuf + static_cast<uint64_t>(HeaderPages) * kStorePageBytes) {
      return Fail(kUlmarBadHeader, __LINE__);
    }
    const int64_t attached = RootObject(i)->AttachRootEntry(this, entry, i);
    if (attached != kUlmarOk) return Fail(attached, __LINE__);
  }
  CurOff = static_cast<uint64_t>(FileLength(FileHandle));
  DurableEnd = CurOff;
  // A new page whose write was cut short (a full disk) may have left part
  // of itself at the file's end. Nothing names it; the store's end stays on
  // a page boundary, and the next new page is written over that part.
  CurOff -= CurOff % kStorePageBytes;
  if (CurOff < header->DbSize) return Fail(kUlmarDataShort, __LINE__);
  if (header->DbSize < CurOff) {
    if (GateDebugOn() == 1) {
      StoreDiag(
          "GATEDBG RECONCILE DbSize %llu -> %llu (orphan tail pages from crash-interrupted grow)\n",
          static_cast<unsigned long long>(header->DbSize), static_cast<unsigned long long>(CurOff));
    }
    header->DbSize = CurOff;
  }
  return kUlmarOk;
}

int64_t TUlmarLL::WriteRoots(uint8_t* entry, uint64_t index) {
  if (EncMode == 1) return WriteHeaderPage(1);
  const uint64_t off = static_cast<uint64_t>(entry - HeaderBuf);
  const uint64_t p = off / kStorePageBytes;
  if (HeaderBuf == nullptr || entry < HeaderBuf || p >= static_cast<uint64_t>(HeaderPages) ||
      index >= RootCount) {
    return Fail(kUlmarOutOfRange, __LINE__);
  }
  const uint64_t size = RootObject(index)->RootEntrySize();
  const uint64_t within = off % kStorePageBytes;
  uint64_t n = within + size <= kStorePageBytes
                   ? 1
                   : (size - (kStorePageBytes - within)) / kStorePageBytes + 2;
  if (p + n > static_cast<uint64_t>(HeaderPages)) n = static_cast<uint64_t>(HeaderPages) - p;
  const int64_t written = WriteRawPagesOrdered(this, p * kStorePageBytes, HeaderBuf + p * kStorePageBytes, n);
  if (written != kUlmarOk) return Fail(written, __LINE__);
  return kUlmarOk;
}

}  // namespace zav
