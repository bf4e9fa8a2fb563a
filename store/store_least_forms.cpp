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

// Least form: the store base's second header page of an atom
// (TUlmar::AttachSidePage): nothing is attached.
int64_t UlmarAttachSidePage(TUlmar*, uint64_t, void*) { return kUlmarOk; }

// Least form: the store file's set-up of a new sub-list at a pointer
// (TUlmarLL::PrepareSubList): nothing more to set up.
int64_t UlmarPrepareSubList(TUlmar*, StorePointer*, int64_t, void*) { return kUlmarOk; }

// Least form: the store base's rewrite of an atom's pages under a write
// context (TUlmar::RewriteAtomPages): the pages are left as written.
int64_t UlmarRewriteAtomPages(TUlmar*, StoreHandle*, void*) { return kUlmarOk; }

}  // namespace zav
