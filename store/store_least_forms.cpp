// Stand-ins for routines of the store's later layers, each the least form
// that lets the layers built so far run.
#include "crypto/crypto.h"
#include "memory/memory.h"
#include "store/detail/store_internal.h"
#include "store/least_forms.h"
#include "store/ulmar_hl.h"
#include "text/files.h"

namespace zav {

using namespace store_detail;

// Least form: the finisher of the commit queue (TUlmarHL::FinishTransactions):
// nothing is queued before commit and rollback exist, so it only waits for
// the stop request in 50 ms steps and then says it has ended.
int64_t TUlmarHL::FinishTransactions() {
  (void)platform_pthread_mutex_lock(&FinisherMutex);
  while (__atomic_load_n(&StopFinisher, __ATOMIC_ACQUIRE) == 0) {
    PlatformTimespec deadline = {};
    DeadlineIn50Ms(&deadline);
    (void)platform_pthread_cond_timedwait(&FinisherWork, &FinisherMutex, &deadline);
  }
  (void)platform_pthread_mutex_unlock(&FinisherMutex);
  __atomic_store_n(&FinisherExited, 1, __ATOMIC_RELEASE);
  return kHLOk;
}

// Least form: the field atom of a stored object (TUlmarHL::CreateFieldAtom):
// until object bodies can be walked, kind 1 only makes the new list atom and
// hands its gate out; the value in the object's body is not written. Other
// kinds are not provided yet.
int64_t TUlmarHL::CreateFieldAtom(StorePointer* pointer, uint64_t, uint64_t, uint64_t* outGate, uint64_t,
                                  int64_t kind) {
  if (pointer == nullptr || File == nullptr) {
    LastStoreError = kHLIoFailed;
    (void)Error(__LINE__);
    return kHLIoFailed;
  }
  if (kind != 1) {
    LastStoreError = kHLNotProvided;
    return 0;
  }
  const uint64_t gate = File->CreateAtom(1, 1, 0, PageCtx);
  if (gate == 0) {
    LastStoreError = kHLIoFailed;
    (void)Error(__LINE__);
    return 0;
  }
  *outGate = gate;
  return kHLOk;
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
