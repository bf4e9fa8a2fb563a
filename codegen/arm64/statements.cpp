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

// The line store, the service load, the arena resolution (none: 0) and
// the object member's address, as gen_x64's.
uint64_t LineStoreAt(TYantCompiler* c, uint64_t line) { return LineStore(c->InstrBuf, static_cast<uint32_t>(line)); }

void ServiceLoadInto(Requests* q, int64_t serviceOffset) {
  uint8_t words[8];
  const uint64_t n = ServiceLoad(words, 0, static_cast<uint64_t>(serviceOffset));
  for (uint64_t i = 0; i < n; i += 4) q->Word32(LoadLe32(words + i));
}

int64_t ArenaResolve(uint8_t*, uint64_t*) { return 0; }

void BaseOffsetAddress(TYantCompiler* c, uint64_t* count, int64_t offset) {
  const int64_t frame = c->nativeMode == kNativeForm ? AsmReg::Rbp : AsmReg::R14;  // x29, or x22
  // ldr x1, [frame, #16] (the slot of a method's object pointer); then x1 += offset.
  constexpr int64_t kSavedObjectSlot = 16;
  if (!EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx, .reg2 = frame, .mem2 = 1,
                              .imm2 = kSavedObjectSlot})) {
    return;
  }
  (void)EmitRequest(c, count,
                    {.op = OpLea, .operands = 2, .reg1 = AsmReg::Rcx, .reg2 = AsmReg::Rcx,
                     .mem2 = 1, .imm2 = offset});
}

uint64_t SpillThreeArgRegs(uint8_t*) { return 0; }

}  // namespace zav::gen_arm64
