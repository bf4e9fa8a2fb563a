// Shared key digests: the key contexts a store's users set up, one counted
// entry per SHA-256 digest of a key text.
#include "crypto/crypto.h"
#include "memory/memory.h"
#include "store/high/ulmar_hl.h"

namespace zav {

uint64_t KeyDigestsFreed = 0;

KeyDigest* TUlmarHL::AcquireKeyDigest(const void* text, uint64_t length) {
  uint8_t digest[32] = {};
  (void)Sha256Digest(text, length, digest);
  const uint32_t code = CeWaitForSemaphore(hSem);
  for (auto* k = static_cast<KeyDigest*>(KeyDigests); k != nullptr; k = k->Next) {
    if (StrUtil.MemCmp(k->Digest, digest, sizeof digest) == 1) {
      k->Holders += 1;
      (void)CeSetSemaphore(hSem, code);
      StrUtil.ZeroMem(digest, sizeof digest);
      return k;
    }
  }
  auto* k = static_cast<KeyDigest*>(AllocSFill(sizeof(KeyDigest), 0));
  if (k != nullptr) {
    k->Holders = 1;
    StrUtil.MemCopy(k->Digest, digest, sizeof digest);
    k->Next = static_cast<KeyDigest*>(KeyDigests);
    KeyDigests = k;
  }
  (void)CeSetSemaphore(hSem, code);
  StrUtil.ZeroMem(digest, sizeof digest);
  if (k == nullptr) (void)Fail(kHLNoMemory, __LINE__);
  return k;
}

// Only an entry of this store's list loses a holder: the int a script
// gives back may name an entry already released, one of another store, or
// no entry at all, and none of those is written to.
int64_t TUlmarHL::ReleaseKeyDigest(KeyDigest* entry) {
  if (entry == nullptr) return kHLNotProvided;
  const uint32_t code = CeWaitForSemaphore(hSem);
  KeyDigest* before = nullptr;
  KeyDigest* k = static_cast<KeyDigest*>(KeyDigests);
  while (k != nullptr && k != entry) {
    before = k;
    k = k->Next;
  }
  if (k != nullptr) {
    k->Holders -= 1;
    if (k->Holders <= 0) {
      if (before == nullptr) KeyDigests = k->Next;
      else before->Next = k->Next;
      k->Next = RetiredKeyDigests;
      RetiredKeyDigests = k;
    }
  }
  (void)CeSetSemaphore(hSem, code);
  return kHLNotProvided;
}

int64_t TUlmarHL::HoldsKeyDigest(const void* entry) {
  if (entry == nullptr) return 0;
  int64_t found = 0;
  const uint32_t code = CeWaitForSemaphore(hSem);
  KeyDigest* const lists[2] = {static_cast<KeyDigest*>(KeyDigests), RetiredKeyDigests};
  for (KeyDigest* k : lists) {
    for (; k != nullptr && found == 0; k = k->Next) found = k == entry ? 1 : 0;
  }
  (void)CeSetSemaphore(hSem, code);
  return found;
}

}  // namespace zav
