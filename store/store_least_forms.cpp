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
