// b_ed25519_verify: the check of an Ed25519 signature over a byte range
// for scripts. The key, message and signature are given by address; the
// verdict goes to the fifth argument and to the integer result, 1 for a
// valid signature and 0 for anything else (a null address among them).
// A constant argument's word sits in the call's packed argument area at
// any byte, so the words are read and the verdict written byte by byte.
#include "builtins/builtins.h"
#include "crypto/crypto.h"
#include "memory/words.h"

namespace {

// The result record's word of an integer result.
constexpr uint64_t kScalarWord = 3;

uint64_t Word(uint64_t* const* args, int64_t count, int64_t i) {
  return count > i && args[i] != nullptr ? zav::LoadWordAt(args[i]) : 0;
}

}  // namespace

extern "C" PLATFORM_REALIGN_STACK int64_t Bi_b_ed25519_verify(uint64_t* const* args, int64_t count,
                                                                                 uint64_t* result) {
  if (result != nullptr) result[kScalarWord] = 0;
  if (args == nullptr) return 0;
  uint64_t* verdict = count > 4 ? args[4] : nullptr;
  if (verdict != nullptr) zav::StoreWordAt(verdict, 0);
  const uint64_t key = Word(args, count, 0);
  const uint64_t message = Word(args, count, 1);
  const uint64_t length = Word(args, count, 2);
  const uint64_t signature = Word(args, count, 3);
  if (key == 0 || message == 0 || signature == 0) return 0;
  const int ok = Ed25519Verify(reinterpret_cast<const uint8_t*>(signature), reinterpret_cast<const uint8_t*>(message),
                               length, reinterpret_cast<const uint8_t*>(key));
  if (ok != 1) return 0;
  if (verdict != nullptr) zav::StoreWordAt(verdict, 1);
  if (result != nullptr) result[kScalarWord] = 1;
  return 0;
}
