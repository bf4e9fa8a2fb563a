// ARM64 code of the statement compiler: the fixed words of the try
// statement. Each writes at out and answers the bytes written.
#include <cstdint>
#include <cstring>

#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/arm64/arm64.h"

#include "codegen/code_buffer/emitters.h"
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

uint64_t ClearContextWord(uint8_t* out, int64_t offset) {
  uint64_t n = 0;
  Emit32(out, &n, ArmStrWord(31, 21, static_cast<uint64_t>(offset)));  // str xzr, [x21, #offset]
  return n;
}

// The holder's address goes through x10 (a static holder's offset may lie
// beyond a load's reach); x16 carries the frame word and then the entry.
// The stack area keeps sp 16-byte aligned: 16 bytes for the list, 32 with
// the object's holder above it.
void HeldRelease(Requests* q, bool object, HeldBase base, int64_t disp) {
  constexpr uint64_t kServiceFreeVariantLocals = 0xC0;
  constexpr uint64_t kServiceFreeObjectLocals = 0xC8;
  uint8_t words[128];
  uint64_t n = 0;
  uint32_t b = 21;
  if (base == HeldBase::Frame) b = 22;
  if (base == HeldBase::ModuleData) {
    Emit32(words, &n, ArmLdrWord(9, 21, kCtxModuleData));  // ldr x9, [x21, #0x1e8]
    b = 9;
  }
  const uint32_t area = object ? 32 : 16;
  if (object) {
    EmitArmAddOffset(words, &n, 10, b, static_cast<uint64_t>(disp));  // x10 = the holder's address
    Emit32(words, &n, ArmLdrWord(0, 10, 0));                         // ldr x0, [x10]
    Emit32(words, &n, ArmStrWord(31, 10, 0));                        // str xzr, [x10]
    Emit32(words, &n, 0xD10083FF);                                   // sub sp, sp, #32
    Emit32(words, &n, ArmStrWord(0, 31, 16));                        // str x0, [sp, #16]
    Emit32(words, &n, 0x910043E0);                                   // add x0, sp, #16
  } else {
    EmitArmAddOffset(words, &n, 0, b, static_cast<uint64_t>(disp));  // x0 = the variant's address
    Emit32(words, &n, 0xD10043FF);                                  // sub sp, sp, #16
  }
  Emit32(words, &n, ArmLdrWord(16, 21, kCtxFrameLink));  // ldr x16, [x21, #0x240]
  Emit32(words, &n, 0xCB100000);                         // sub x0, x0, x16
  Emit32(words, &n, ArmStrWord(0, 31, 8));               // str x0, [sp, #8]
  EmitArmMovImm(words, &n, 0, 1);                        // mov x0, #1
  Emit32(words, &n, ArmStrWord(0, 31, 0));               // str x0, [sp]
  Emit32(words, &n, 0x910003E4);                         // mov x4, sp: the list
  Emit32(words, &n, 0xAA1503E5);                         // mov x5, x21: the thread context
  n += ServiceLoad(words + n, 16, object ? kServiceFreeObjectLocals : kServiceFreeVariantLocals);
  Emit32(words, &n, 0xD63F0200);               // blr x16
  Emit32(words, &n, 0x910003FF | area << 10);  // add sp, sp, #area
  for (uint64_t i = 0; i < n; i += 4) q->Word32(LoadLe32(words + i));
}

uint64_t DllCall(uint8_t* out, uint64_t slot, uint64_t index, const bool* floats, uint64_t count,
                 bool floatResult) {
  uint64_t n = 0;
  Emit32(out, &n, ArmLdrWord(9, 21, kCtxModuleData));  // ldr x9, [x21, #0x1e8]
  EmitArmAddOffset(out, &n, 9, 9, slot);
  Emit32(out, &n, ArmLdrWord(9, 9, 0));                 // ldr x9, [x9]: the table
  EmitArmAddOffset(out, &n, 9, 9, 8 * index);
  Emit32(out, &n, ArmLdrWord(9, 9, 0));                 // ldr x9, [x9]: the function
  uint32_t ints = 0;
  uint32_t fps = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (floats[i]) {
      Emit32(out, &n, 0xFC4107E0 | fps++);  // ldr dN, [sp], #16
    } else {
      Emit32(out, &n, 0xF84107E0 | ints++);  // ldr xN, [sp], #16
    }
  }
  Emit32(out, &n, 0xD63F0120);  // blr x9
  Emit32(out, &n, (floatResult ? 0xFD000000u : 0xF9000000u) | static_cast<uint32_t>(kCtxResult / 8) << 10 |
                      21u << 5);  // str x0 / d0, [x21, #0x18]
  return n;
}

uint64_t DllLoaderCall(uint8_t* out, uint64_t count, uint64_t names, uint64_t slot, uint64_t record) {
  uint64_t n = 0;
  Emit32(out, &n, ArmLdrWord(4, 21, kCtxModuleData));  // ldr x4, [x21, #0x1e8]
  EmitArmAddOffset(out, &n, 4, 4, record);
  Emit32(out, &n, ArmLdrWord(3, 21, kCtxModuleData));  // ldr x3, [x21, #0x1e8]
  EmitArmAddOffset(out, &n, 3, 3, slot);
  Emit32(out, &n, ArmLdrWord(2, 21, kCtxConstBase));   // ldr x2, [x21, #0x1f8]
  EmitArmAddOffset(out, &n, 2, 2, names);
  EmitArmMovImm(out, &n, 1, count);
  n += ServiceLoad(out + n, 16, kSvcBindLibraryImports);
  Emit32(out, &n, 0xD63F0200);  // blr x16
  return n;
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

uint64_t ObjectIntoFrameSlot(uint8_t*, int32_t, uint64_t*) { return 0; }

namespace {

// ARM64 register number of a request register (64 + n is xn).
uint32_t ArmReg(int64_t reg) { return static_cast<uint32_t>(reg - 64); }

// xreg = the variable's address: from its base (x21 the thread context,
// x29 or x22 the frame, else xreg loaded with the globals' base first) by
// add, or for a shared global ldr xreg, [xbase, #offset] (its slot holds
// the address).
void VariableAddress(uint8_t* out, uint64_t* at, const VarAddress& v, uint32_t reg) {
  uint32_t base = reg;
  switch (v.base) {
    case VarAddress::Base::Context: base = 21; break;
    case VarAddress::Base::Frame: base = 29; break;
    case VarAddress::Base::HighFrame: base = 22; break;
    case VarAddress::Base::ModuleData: Emit32(out, at, ArmLdrWord(reg, 21, kCtxModuleData)); break;  // ldr xr, [x21, #0x1e8]
  }
  if (v.slotHoldsAddress) {
    Emit32(out, at, ArmLdrWord(reg, base, static_cast<uint64_t>(v.offset)));
  } else {
    EmitArmAddOffset(out, at, reg, base, static_cast<uint64_t>(v.offset));
  }
}

}  // namespace

// The service table pointer and the entry go through x9: x19 holds the
// module's data base, which the code after the loop still needs.
uint64_t ForeachHead(TYantCompiler* c, uint64_t n, const VarAddress& position, const VarAddress& output,
                     bool variantOutput) {
  const int64_t* args = CompiledCArgRegs(c);
  uint8_t* out = c->InstrBuf;
  uint64_t at = n;
  const uint32_t a0 = ArmReg(args[0]), a1 = ArmReg(args[1]), a2 = ArmReg(args[2]),
                 a3 = ArmReg(args[3]);
  EmitArmAddOffset(out, &at, a0, 0, 0);  // x0 is the first argument already
  VariableAddress(out, &at, position, a1);
  EmitArmMovImm(out, &at, a2, variantOutput ? 1 : 0);
  VariableAddress(out, &at, output, a3);
  at += ServiceLoad(out + at, 9, kServiceForeachStep);
  Emit32(out, &at, 0xD63F0120);                  // blr x9
  Emit32(out, &at, ArmLdrWord(0, 21, kCtxResult));  // ldr x0, [x21, #0x18]
  at += ZeroCompare(out + at, false);            // cmp x0, #0
  Emit32(out, &at, kBCond | kCondEq);            // b.eq (to be patched)
  return at;
}

// Operators, operands, expressions and statements.

// The release through HeldRelease, noted as the routine it calls at its
// first word.
bool ReleaseHeldValue(TYantCompiler* c, Requests* q, bool object, HeldBase at, int64_t disp) {
  (void)c->OnRuntimeRoutine(object ? "FreeObjectLocals" : "FreeVariants", c->CodePos + q->size(), 1);
  HeldRelease(q, object, at, disp);
  return q->ok();
}

// A call cannot be told from the words alone here.
bool CallsNothingIn(const uint8_t*, uint64_t) { return false; }

uint64_t Breakpoint(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD4200000);  // brk #0
  return n;
}

namespace {

// Branch fields, in instruction words.
constexpr int64_t kImm19Words = int64_t{1} << 18;  // B.cond, CBZ, CBNZ: +-1 MiB
constexpr int64_t kImm26Words = int64_t{1} << 25;  // B, BL: +-128 MiB

// The branch at the site aimed k words away; false when k does not fit
// the branch's field.
bool PatchBranch(uint8_t* at, int64_t k) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  if ((w & 0xFF000010) == 0x54000000 || (w & 0x7E000000) == 0x34000000) {  // B.cond, CBZ/CBNZ
    if (k < -kImm19Words || k >= kImm19Words) return false;
    w = (w & 0xFF00001F) | static_cast<uint32_t>((k & 0x7FFFF) << 5);
  } else if ((w >> 26) == 0x25) {  // BL
    if (k < -kImm26Words || k >= kImm26Words) return false;
    w = 0x94000000 | static_cast<uint32_t>(k & 0x3FFFFFF);
  } else {  // B, and any other word
    if (k < -kImm26Words || k >= kImm26Words) return false;
    w = 0x14000000 | static_cast<uint32_t>(k & 0x3FFFFFF);
  }
  std::memcpy(at, &w, 4);
  return true;
}

}  // namespace

// A goto is one branch word (GotoForm::Near); the other forms are the
// x86-64 assembler's and never reach this table.
uint64_t GotoPatchBytes(int64_t form) { return form == GotoForm::Near ? 4 : form == GotoForm::Short ? 2 : form == GotoForm::NearCond ? 6 : 5; }

JumpPatch PatchGoto(uint8_t* at, int64_t form, int64_t d) {
  if (form != GotoForm::Near) return JumpPatch::OutOfReach;
  return PatchBranch(at, d >> 2) ? JumpPatch::Done : JumpPatch::OutOfReach;
}

int64_t GotoCallField(const uint8_t*, int64_t) { return -1; }

void SkipDisarmCalls(uint8_t* at, uint64_t skip) {
  const uint32_t w = 0x14000000 | static_cast<uint32_t>((skip / 4) & 0x3FFFFFF);  // b over the calls
  std::memcpy(at, &w, 4);
}

// The loader's call after the value's address in x0, its first argument
// (the engine's registers are callee-saved in the AArch64 convention).
bool LibraryLoaderCall(TYantCompiler* c, uint64_t* n, uint64_t count, uint64_t names, uint64_t slot,
                       uint64_t record) {
  constexpr uint64_t kLoaderCallRoom = 96;
  if (*n + kLoaderCallRoom > kInstrBufRoom) {
    ReportInstrBufFull(c);
    return false;
  }
  *n += DllLoaderCall(c->InstrBuf + *n, count, names, slot, record);
  return true;
}

}  // namespace zav::gen_arm64
