// ARM64 code of the module's start code: its entry and exit around the
// file-scope statements, and the loader block of one library table. Each
// writes at the compiler's instruction buffer and answers the bytes
// written. Registers: x20 the ExecFuncTable, x21 the thread context, x9
// and x16 scratch.
#include <cstdint>
#include <cstring>

#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/arm64/arm64.h"

#include "codegen/code_buffer/emitters.h"
namespace zav::gen_arm64 {

namespace {

constexpr uint32_t kX9 = 9;
constexpr uint32_t kX16 = 16;
constexpr uint32_t kX20 = 20;  // the ExecFuncTable
constexpr uint32_t kX21 = 21;  // the thread context

// str x30, [sp, #-16]!: the first word of the start code and of every
// function body.
constexpr uint32_t kSaveLinkWord = 0xF81F0FFE;

}  // namespace

uint64_t StartEntry(TYantCompiler* c) {
  uint64_t at = 0;
  Emit32(c->InstrBuf, &at, kSaveLinkWord);
  return at;
}

int BodyStartsAt(const uint8_t* code, uint64_t available) {
  if (available < 4) return 2;
  uint32_t w;
  std::memcpy(&w, code, 4);
  return w == kSaveLinkWord ? 1 : 0;
}

uint64_t StartExit(TYantCompiler* c) {
  uint64_t at = 0;
  Emit32(c->InstrBuf, &at, 0xF84107FE);  // ldr x30, [sp], #16
  Emit32(c->InstrBuf, &at, 0xD65F03C0);  // ret
  return at;
}

// The AArch64 C convention: x0 the string value on the stack, x1 the count,
// x2 the names, x3 the slot (thread context + table offset), x4 the handle
// record; the loader through x16.
uint64_t LoaderBlock(TYantCompiler* c, const LoaderBlockWords& w) {
  uint8_t* out = c->InstrBuf;
  uint64_t at = 0;
  Emit32(out, &at, 0xD10043FF);                                      // sub sp, sp, #16
  EmitArmMovImm(out, &at, kX9, kLoaderStringType);                   // mov x9, #7
  Emit32(out, &at, ArmStrWord(kX9, 31, 0));                          // str x9, [sp]
  Emit32(out, &at, ArmLdrWord(kX9, kX21, kCtxConstBase));            // ldr x9, [x21, #504]
  EmitArmAddOffset(out, &at, kX9, kX9, w.nameOff);
  Emit32(out, &at, ArmStrWord(kX9, 31, 8));                          // str x9, [sp, #8]
  Emit32(out, &at, 0x910003E0);                                      // mov x0, sp
  EmitArmMovImm(out, &at, 1, w.functionCount);                       // x1 = count
  Emit32(out, &at, ArmLdrWord(2, kX21, kCtxConstBase));              // ldr x2, [x21, #504]
  EmitArmAddOffset(out, &at, 2, 2, w.namesOff);
  EmitArmMovImm(out, &at, kX16, w.handleSlot);
  Emit32(out, &at, ArmAddRegWord(3, kX21, kX16));                    // add x3, x21, x16
  Emit32(out, &at, ArmLdrWord(4, kX21, kCtxModuleData));             // ldr x4, [x21, #488]
  Emit32(out, &at, ArmLdrWord(kX16, kX20, kEftServiceTable));        // ldr x16, [x20, #1800]
  Emit32(out, &at, ArmLdrWord(kX16, kX16, kSvcBindLibraryImports));  // ldr x16, [x16, #152]
  Emit32(out, &at, 0xD63F0200);                                      // blr x16
  Emit32(out, &at, 0x910043FF);                                      // add sp, sp, #16
  return at;
}

}  // namespace zav::gen_arm64
