// ARM64 code of the statement compiler: the fixed words of the try
// statement. Each writes at out and answers the bytes written.
#include <cstdint>

#include "codegen/emitters.h"
#include "codegen/detail/requests.h"
#include "codegen/detail/statements.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"

namespace zav::gen_arm64 {

uint64_t CallLoadedEntry(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD63F0000);  // blr x0
  return n;
}

uint64_t TryArmTest(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF100001F);  // cmp x0, #0
  return n;
}

uint64_t ContextSaveArgs(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA0003E9);  // mov x9, x0
  return n;
}

// The loaded entry into x16, the context (x9) and 1 as the arguments, the
// call and the test of its 32-bit answer.
uint64_t ContextSaveCall(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA0003F0);  // mov x16, x0
  Emit32(out, &n, 0xAA0903E0);  // mov x0, x9
  Emit32(out, &n, 0xD2800021);  // mov x1, #1
  Emit32(out, &n, 0xD63F0200);  // blr x16
  Emit32(out, &n, 0x7100001F);  // cmp w0, #0
  return n;
}

void StoreFrameLink(Requests* q, bool native) {
  q->Word32(ArmStrWord(native ? 29 : 22, 21, kCtxFrameLink));  // str x29 / x22, [x21, #frame link]
}

}  // namespace zav::gen_arm64
