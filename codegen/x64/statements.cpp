// x86-64 code of the statement compiler: the fixed sequences of the try
// statement and the clearing of a thread-context word. Each writes at out and answers the bytes written.
#include <cstdint>

#include "codegen/detail/requests.h"
#include "codegen/detail/statements.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"

namespace zav::gen_x64 {

uint64_t CallLoadedEntry(uint8_t* out) { return PutBytes(out, {0xFF, 0xD0}); }  // call rax

uint64_t TryArmTest(uint8_t* out) { return PutBytes(out, {0x48, 0x85, 0xC0}); }  // test rax, rax

uint64_t ContextSaveArgs(uint8_t* out) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0xC7});            // mov rdi, rax
  return n + PutBytes(out + n, {0xBE, 0x01, 0x00, 0x00, 0x00});  // mov esi, 1
}

uint64_t ContextSaveCall(uint8_t* out) {
  uint64_t n = CallLoadedEntry(out);
  return n + PutBytes(out + n, {0x85, 0xC0});  // test eax, eax
}

uint64_t ClearContextWord(uint8_t* out, int64_t offset) {
  return PutBytes(out, {0x49, 0xC7, 0x45, static_cast<uint8_t>(offset), 0x00, 0x00, 0x00, 0x00});
}

void StoreFrameLink(Requests* q, bool native) {
  q->MemReg(kAsmMov, kRegContext, kCtxFrameLink, native ? kRegFrame : kRegHighFrame);
}

}  // namespace zav::gen_x64
