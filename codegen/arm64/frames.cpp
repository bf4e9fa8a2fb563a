// ARM64 code of the generator: the prologue, the epilogue and the calling
// convention of functions.
//
// The fixed word sequences of a function's head and exits: the trace
// record, the native
// result store and frame restore, the entry stub of object parameters
// received by value, the clean-up list on the stack and the call of its
// routine, the copy of a struct result and the own frame. Registers: x20
// the ExecFuncTable, x21 the thread context, x22 the default form's frame,
// x29 the native frame, x16 and x17 scratch.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "codegen/arm64/operation_words.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "codegen/arm64/arm64.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/code_buffer/emitters.h"
#include "memory/memory.h"

namespace zav {

namespace {

constexpr uint32_t kX16 = 16;
constexpr uint32_t kX17 = 17;

uint32_t Lo16(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFF); }
uint32_t Hi16(uint64_t v) { return static_cast<uint32_t>((v >> 16) & 0xFFFF); }

// movz xr, #lo; movk xr, #hi, lsl #16: the low 32 bits of v.
void PutPair(uint8_t* out, uint64_t* n, uint32_t r, uint64_t v) {
  Emit32(out, n, 0xD2800000 | Lo16(v) << 5 | r);  // movz xr, #lo
  Emit32(out, n, 0xF2A00000 | Hi16(v) << 5 | r);  // movk xr, #hi, lsl #16
}

// The largest word index the scaled str form reaches.
constexpr uint64_t kScaledWordLimit = 4096;
constexpr uint64_t kImm12Limit = 4096;

}  // namespace

// Every word is loaded with at least the movz/movk pair (0 included);
// words past the reach of the scaled store go through x17.
uint64_t EmitArmStackList(uint8_t* out, const uint64_t* words, uint64_t count, uint64_t* area) {
  uint64_t n = 0;
  const uint64_t a = (8 * count + 15) & ~uint64_t{15};
  *area = a;
  if (a < kImm12Limit) {
    Emit32(out, &n, 0xD10003FF | static_cast<uint32_t>(a) << 10);  // sub sp, sp, #A
  } else {
    PutPair(out, &n, kX16, a);
    Emit32(out, &n, 0xCB3063FF);  // sub sp, sp, x16
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t v = words[i];
    PutPair(out, &n, kX16, v);
    if (v >> 32 != 0) {
      Emit32(out, &n, 0xF2C00010 | static_cast<uint32_t>((v >> 32) & 0xFFFF) << 5);  // movk x16, lsl #32
      Emit32(out, &n, 0xF2E00010 | static_cast<uint32_t>(v >> 48) << 5);             // movk x16, lsl #48
    }
    if (i < kScaledWordLimit) {
      Emit32(out, &n, 0xF90003F0 | static_cast<uint32_t>(i) << 10);  // str x16, [sp, #8i]
    } else {
      PutPair(out, &n, kX17, 8 * i);
      Emit32(out, &n, 0xF8316BF0);  // str x16, [sp, x17]
    }
  }
  return n;
}

namespace gen_arm64 {

uint64_t ResultStore(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9000EA0);  // str x0, [x21, #0x18]
  return n;
}

uint64_t NativeExit(uint8_t* out, const FuncRecord* f, uint64_t frameSize, uint64_t* site) {
  const FunctionState& s = CompiledFunctionState();
  uint64_t n = 0;
  Emit32(out, &n, 0xF9400EA0);  // ldr x0, [x21, #0x18]
  if (s.RetX1Slot != 0) n += EmitArmFrameLoadStore(out + n, 1, s.RetX1Slot, 0);  // ldr x1, [x29, #slot]
  if (IsRecord(f)) {
    if (f->returnType == TypeCode::Float || f->returnType == TypeCode::CDouble) {
      Emit32(out, &n, 0x9E670000);  // fmov d0, x0
    } else if (f->returnType == TypeCode::CFloat) {
      Emit32(out, &n, 0xBD401AA0);  // ldr s0, [x21, #0x18]
    }
  }
  if (s.RetHfaArea != 0) {
    int64_t single = 0;
    const int64_t members = HfaMemberCount(s.RetHfaClass, &single);
    const uint64_t step = single != 0 ? 4 : 8;
    for (int64_t i = 0; i < members; ++i) {
      // ldr s_i / d_i, [x29, #area + i * step]
      n += EmitArmFpFrameLoadStore(out + n, static_cast<uint32_t>(i),
                                   s.RetHfaArea + static_cast<uint64_t>(i) * step, 0, single);
    }
  }
  *site = n;
  PutPair(out, &n, kX16, frameSize);  // the frame size, patched at the end of the function
  Emit32(out, &n, 0x8B3063BF);        // add sp, x29, x16
  Emit32(out, &n, 0xF84107F4);        // ldr x20, [sp], #16
  Emit32(out, &n, 0xF84107FD);        // ldr x29, [sp], #16
  Emit32(out, &n, 0xF84107F3);        // ldr x19, [sp], #16
  return n;
}

uint64_t SaveCallRegisters(uint8_t* out) {
  uint64_t n = 0;
  for (uint32_t w : {0xD10183FFu,     // sub sp, sp, #0x60
                     0xA90007E0u,     // stp x0, x1, [sp]
                     0xA9010FE2u,     // stp x2, x3, [sp, #0x10]
                     0xA90217E4u,     // stp x4, x5, [sp, #0x20]
                     0xA9031FE6u,     // stp x6, x7, [sp, #0x30]
                     0xA9047BE9u}) {  // stp x9, x30, [sp, #0x40]
    Emit32(out, &n, w);
  }
  return n;
}

uint64_t RestoreCallRegisters(uint8_t* out) {
  uint64_t n = 0;
  for (uint32_t w : {0xA9447BE9u,     // ldp x9, x30, [sp, #0x40]
                     0xA9431FE6u,     // ldp x6, x7, [sp, #0x30]
                     0xA94217E4u,     // ldp x4, x5, [sp, #0x20]
                     0xA9410FE2u,     // ldp x2, x3, [sp, #0x10]
                     0xA94007E0u,     // ldp x0, x1, [sp]
                     0x910183FFu}) {  // add sp, sp, #0x60
    Emit32(out, &n, w);
  }
  return n;
}

// The registers of the function's arguments (x0 to x7), x9 and the link
// register are saved around the calls.
uint64_t ByValStub(uint8_t* out, const ByValOffsets& params) {
  uint64_t n = 0;
  n += SaveCallRegisters(out + n);
  for (uint64_t i = 0; i < params.count; ++i) {
    PutPair(out, &n, 0, params.offsets[i]);  // x0 = the parameter's offset
    Emit32(out, &n, 0x8B0002C0);             // add x0, x22, x0
    Emit32(out, &n, 0xF9438690);             // ldr x16, [x20, #0x708]
    Emit32(out, &n, 0xF941C610);             // ldr x16, [x16, #0x388]
    Emit32(out, &n, 0xD63F0200);             // blr x16
  }
  n += RestoreCallRegisters(out + n);
  return n;
}

uint64_t CleanupCall(uint8_t* out, int64_t type) {
  uint64_t n = 0;
  Emit32(out, &n, 0x910003E4);  // mov x4, sp: the list
  Emit32(out, &n, 0xAA1503E5);  // mov x5, x21: the thread context
  if (type == TypeCode::String) {
    Emit32(out, &n, 0xF943FE90);  // ldr x16, [x20, #0x7f8]: FreeStrings
  } else {
    Emit32(out, &n, 0xF9438690);  // ldr x16, [x20, #0x708]: the ExecServiceTable
    Emit32(out, &n, type == TypeCode::Variant ? 0xF9406210    // ldr x16, [x16, #0xc0]: FreeVariants
                                              : 0xF9406610);  // ldr x16, [x16, #0xc8]: FreeObjects
  }
  Emit32(out, &n, 0xD63F0200);  // blr x16
  return n;
}

uint64_t ReleaseStackArea(uint8_t* out, uint64_t area) {
  uint64_t n = 0;
  if (area < kImm12Limit) {
    Emit32(out, &n, 0x910003FF | static_cast<uint32_t>(area) << 10);  // add sp, sp, #A
  } else {
    PutPair(out, &n, kX16, area);
    Emit32(out, &n, 0x8B3063FF);  // add sp, sp, x16
  }
  return n;
}

// x16 the struct's address, x17 where it goes; eight-byte words, then the
// bytes of the rest. A rest beyond the byte offsets' reach (4095) is
// copied with both bases advanced by its 4 KB page and put back after.
uint64_t CopyStructResult(uint8_t* out, const StructReturnCopy& copy) {
  uint64_t n = 0;
  n += EmitArmFrameLoadStore(out + n, kX16, copy.source, 0);  // ldr x16, [x29, #T]
  if (copy.returnClass == StructReturn::Memory) {
    n += EmitArmFrameLoadStore(out + n, kX17, copy.hiddenSlot, 0);  // ldr x17, [x29, #slot]
  } else {
    n += EmitArmFrameAddr(out + n, kX17, copy.copyArea);  // x17 = x29 + D
  }
  const uint64_t size = copy.size;
  uint64_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint32_t imm = static_cast<uint32_t>(i / 8) << 10;
    Emit32(out, &n, 0xF9400209 | imm);  // ldr x9, [x16, #i]
    Emit32(out, &n, 0xF9000229 | imm);  // str x9, [x17, #i]
  }
  if (i < size) {
    const uint32_t page = static_cast<uint32_t>(i / kImm12Limit) << 10;
    if (page != 0) {
      Emit32(out, &n, 0x91400210 | page);  // add x16, x16, #page, lsl #12
      Emit32(out, &n, 0x91400231 | page);  // add x17, x17, #page, lsl #12
    }
    for (; i < size; ++i) {
      const uint32_t imm = static_cast<uint32_t>(i % kImm12Limit) << 10;
      Emit32(out, &n, 0x39400209 | imm);  // ldrb w9, [x16, #i]
      Emit32(out, &n, 0x39000229 | imm);  // strb w9, [x17, #i]
    }
    if (page != 0) {
      Emit32(out, &n, 0xD1400210 | page);  // sub x16, x16, #page, lsl #12
      Emit32(out, &n, 0xD1400231 | page);  // sub x17, x17, #page, lsl #12
    }
  }
  switch (copy.returnClass) {
    case StructReturn::Memory:
    case StructReturn::Hfa:
      Emit32(out, &n, 0xAA1103E0);  // mov x0, x17
      break;
    default:
      Emit32(out, &n, 0xF9400220);                   // ldr x0, [x17]
      if (size >= 9) Emit32(out, &n, 0xF9400621);   // ldr x1, [x17, #8]
      break;
  }
  Emit32(out, &n, 0xF9000EA0);  // str x0, [x21, #0x18]
  return n;
}

uint64_t OwnFrameEntry(uint8_t* out, bool native, uint64_t size) {
  uint64_t n = 0;
  if (native) {
    Emit32(out, &n, 0xF81F0FFD);  // str x29, [sp, #-16]!
    Emit32(out, &n, 0x910003FD);  // mov x29, sp
    if (size != 0) (void)EmitArmAdjustSp(out, &n, size, 1);  // sub sp, sp, #size
    Emit32(out, &n, ArmStrWord(29, 21, 0x240));               // str x29, [x21, #0x240]
    return n;
  }
  Emit32(out, &n, 0xF81F0FF6);  // str x22, [sp, #-16]!
  (void)EmitArmAdjustSp(out, &n, size, 1);     // sub sp, sp, #size
  Emit32(out, &n, 0x910003F6);                 // mov x22, sp
  Emit32(out, &n, ArmStrWord(22, 21, 0x240));  // str x22, [x21, #0x240]
  return n;
}

uint64_t OwnFrameExit(uint8_t* out, bool native, uint64_t size) {
  uint64_t n = 0;
  (void)EmitArmAdjustSp(out, &n, size, 0);             // add sp, sp, #size
  const uint32_t reg = native ? 29 : 22;
  Emit32(out, &n, 0xF84107E0 | reg);                   // ldr x29 / x22, [sp], #16
  Emit32(out, &n, ArmStrWord(reg, 21, 0x240));         // str x29 / x22, [x21, #0x240]
  return n;
}

uint64_t NativePrologueHead(uint8_t* out, uint64_t at, PrologueSites* sites) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF81F0FF3);  // str x19, [sp, #-16]!
  sites->DataBase = at + n;
  Emit32(out, &n, 0x90000013);  // adrp x19, #0
  Emit32(out, &n, 0x91000273);  // add x19, x19, #0
  Emit32(out, &n, 0xF81F0FFD);  // str x29, [sp, #-16]!
  Emit32(out, &n, 0xF81F0FF4);  // str x20, [sp, #-16]!
  sites->FrameSize = at + n;
  Emit32(out, &n, 0xD2800010);  // movz x16, #0
  Emit32(out, &n, 0xF2A00010);  // movk x16, #0, lsl #16
  Emit32(out, &n, 0xCB3063FF);  // sub sp, sp, x16
  Emit32(out, &n, 0xA9007BFD);  // stp x29, x30, [sp]
  Emit32(out, &n, 0x910003FD);  // mov x29, sp
  Emit32(out, &n, 0xF90122BD);  // str x29, [x21, #0x240]
  return n;
}

uint64_t HiddenResultStore(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF90003A8);  // str x8, [x29, #0]
  return n;
}

// Frames and members, as gen_x64's (the arena pointer member is refused).
uint64_t ZeroFillWords(uint8_t* out) {
  StoreLe32(out, 0xAA1603F0);       // mov x16, x22
  StoreLe32(out + 4, 0xB4000081);   // cbz x1, the end
  StoreLe32(out + 8, 0xF800861F);   // str xzr, [x16], #8
  StoreLe32(out + 12, 0xD1000421);  // sub x1, x1, #1
  StoreLe32(out + 16, 0x17FFFFFD);  // b the cbz
  return 20;
}

void ZeroFillFrame(TYantCompiler* c, uint64_t* count) { *count += ZeroFillWords(c->InstrBuf + *count); }

void ObjectMemberAddress(TYantCompiler* c, uint64_t* count, int64_t offset) {
  (void)operand_forms::Load(c, count, AsmReg::Rax, AsmReg::Rbp, 16);  // the object slot
  if (offset != 0) (void)operand_forms::AddImm(c, count, AsmReg::Rax, offset);
}

void ClearResultWord(TYantCompiler* c, uint64_t* count) {
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1, .imm2 = 0, .size = 32});
}

void ArenaMemberDeref(TYantCompiler* c, uint64_t*) {
  c->ReportError("arena pointer dereference: not supported on ARM64 yet (arena phase D)");
}

void ArenaResolveSubscriptBase(TYantCompiler* c, uint64_t*) { c->ReportError(kMsgArenaPhaseD); }

// The frames of a script function, as gen_x64's.
void OwnFrameEntryAt(TYantCompiler* c, bool native, uint64_t size) {
  AppendCode(c, c->InstrBuf, OwnFrameEntry(c->InstrBuf, native, size));
}

void OwnFrameExitAt(TYantCompiler* c, bool native, uint64_t size) {
  AppendCode(c, c->InstrBuf, OwnFrameExit(c->InstrBuf, native, size));
}

// The record's address goes through x16, the scratch register no sequence
// keeps a value in across its end, so the store leaves x0 (the by-value
// stub's word) and the engine's registers as they were.
uint64_t FrameRecordStore(uint8_t* out, uint64_t* at) {
  uint64_t n = 0;
  *at = 0;
  Emit32(out, &n, kAdrX16);                  // adr x16, record (aimed by PatchFrameRecord)
  Emit32(out, &n, ArmStrWord(16, 22, 8));    // str x16, [x22, #8]
  return n;
}

uint64_t FrameRecordClear(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, ArmStrWord(31, 22, 8));  // str xzr, [x22, #8]
  return n;
}

bool PatchFrameRecord(uint8_t* site, int64_t distance) {
  constexpr int64_t kAdrReach = int64_t{1} << 20;  // a signed 21-bit byte distance
  if (distance < -kAdrReach || distance >= kAdrReach) return false;
  const auto d = static_cast<uint32_t>(distance) & 0x1FFFFF;
  const uint32_t word = LoadLe32(site) & 0x9F00001F;  // the opcode and the register kept
  StoreLe32(site, word | (d & 3) << 29 | (d >> 2) << 5);
  return true;
}

// A record beyond the adr's reach is reached through an island after it:
// the entry's adr becomes a b to the island, whose adr reaches the record
// just before it and whose b goes back to the entry's str. The island
// lies islandFromSite bytes after the site and recordFromIsland bytes
// (negative) from the record; 0, with nothing written, where the b
// cannot reach the island.
uint64_t FrameRecordIsland(uint8_t* site, uint8_t* out, int64_t islandFromSite, int64_t recordFromIsland) {
  constexpr int64_t kBReach = int64_t{1} << 27;  // a signed 26-bit word distance
  constexpr int64_t kAdrReach = int64_t{1} << 20;
  if (islandFromSite <= 0 || islandFromSite >= kBReach || recordFromIsland < -kAdrReach || recordFromIsland >= 0) {
    return 0;
  }
  uint64_t n = 0;
  Emit32(out, &n, kAdrX16);
  if (!PatchFrameRecord(out, recordFromIsland)) return 0;
  // Back to the str after the entry's word, from the island's second word.
  const int64_t back = 4 - (islandFromSite + 4);
  Emit32(out, &n, kBranchWord | (static_cast<uint32_t>(back >> 2) & 0x3FFFFFF));
  StoreLe32(site, kBranchWord | (static_cast<uint32_t>(islandFromSite >> 2) & 0x3FFFFFF));
  return n;
}

void ScriptReturn(TYantCompiler* c) {
  uint64_t n = 0;
  Emit32(c->InstrBuf, &n, 0xF84107FE);  // ldr x30, [sp], #16
  AppendCode(c, c->InstrBuf, n);
  n = 0;
  Emit32(c->InstrBuf, &n, 0xD65F03C0);  // ret
  AppendCode(c, c->InstrBuf, n);
}

// The hidden result address's store aimed at its frame slot: the whole
// word str x8, [x29, #slot]; false where the scaled offset cannot reach.
bool HiddenSlotField(uint8_t* field, uint64_t slot) {
  if (slot % 8 != 0 || slot >= 0x8000) return false;
  StoreLe32(field, static_cast<uint32_t>(0xF9000000 | (slot >> 3) << 10 | 0x3A8));
  return true;
}

// The clean-up of the default form's exit: the list stored in an area of
// the stack (its address in x4), the call of the type's routine, the area
// given back.
void LocalsCleanup(TYantCompiler* c, int64_t type, const uint64_t* list, uint64_t words) {
  // The list, the call and the release: at most 7 words per list word.
  const uint64_t bytes = 28 * words + 64;
  auto* code = static_cast<uint8_t*>(PgAllocSized(static_cast<int64_t>(bytes)));
  if (code == nullptr) {
    c->ReportError("The clean-up of a function's locals could not be built: out of memory");
    return;
  }
  uint64_t area = 0;
  uint64_t at = EmitArmStackList(code, list, words, &area);
  at += CleanupCall(code + at, type);
  at += ReleaseStackArea(code + at, area);
  AppendCode(c, code, at);
  (void)PgFreeSized(code);  // our own block
}

// A native function's struct value copied to where the convention returns
// it; the exit's loads of x1 and of the aggregate's v registers noted.
// The 8-byte words reach every offset below 32768.
bool ReturnStructCopy(TYantCompiler* c, const FuncRecord* f, const StructReturnCopy& copy) {
  constexpr uint64_t kArmStructCopyLimit = 32768;
  FunctionState& s = CompiledFunctionState(c);
  if (copy.size >= kArmStructCopyLimit) {
    c->ReportError(kMsgStructReturnTooLargeArm);
    return false;
  }
  if (copy.returnClass == StructReturn::Hfa) {
    s.RetHfaArea = copy.copyArea;
    s.RetHfaClass = f->returnClass;
  }
  if (copy.returnClass == StructReturn::IntRegs && copy.size >= 9) s.RetX1Slot = copy.copyArea + 8;
  AppendCode(c, c->InstrBuf, CopyStructResult(c->InstrBuf, copy));
  return true;
}

namespace {

// movz xr, #(v & 0xffff); movk xr, #((v >> 16) & 0xffff), lsl #16.
void PatchArmPair(TYantCompiler* c, uint64_t site, uint32_t reg, uint64_t value) {
  if (!SiteInCode(c, site, 8)) return;
  const uint32_t words[2] = {
      0xD2800000 | static_cast<uint32_t>(value & 0xFFFF) << 5 | reg,
      0xF2A00000 | static_cast<uint32_t>((value >> 16) & 0xFFFF) << 5 | reg,
  };
  CopyBytes(c->CodeBuf + site, words, 8);
}

}  // namespace

// The 32-byte copy areas of the floating-point aggregates received by
// value, above the body's frame, and their placeholders.
void PlaceFrameAreas(TYantCompiler* c, FuncRecord* f) {
  FunctionState& s = CompiledFunctionState(c);
  if (s.HfaSiteCount <= 0) return;
  const uint64_t stack = FuncStackSize(f);
  const uint64_t body = FuncBodyStackSize(f);
  const uint64_t base = ((stack > body ? stack : body) + 15) & ~uint64_t{15};
  FuncStackSize(f) = base + 32 * static_cast<uint64_t>(s.HfaParamCount);
  if (FuncOwnFrameSize(f) < FuncStackSize(f)) FuncOwnFrameSize(f) = FuncStackSize(f);
  for (int64_t e = 0; e < s.HfaSiteCount && e < kHfaSiteCapacity; ++e) {
    const HfaSite& h = s.HfaSites[e];
    PatchArmPair(c, h.Site, 17, base + 32 * h.Index + h.Member);
  }
}

void PatchFrameSites(TYantCompiler* c, uint64_t size) {
  const PrologueSites& p = CompiledFunctionState(c).Prologue;
  PatchArmPair(c, p.FrameSize, 16, size);
  const uint64_t params = p.StackParamCount < kStackParamSites ? p.StackParamCount : kStackParamSites;
  for (uint64_t i = 0; i < params; ++i) {
    PatchArmPair(c, p.StackParams[i], 17, size + 64 + 8 * i);  // argument i in the caller's block
  }
  for (uint64_t i = 0; i < c->ReturnFixupCount; ++i) PatchArmPair(c, c->ReturnFixupSites[i], 16, size);
  const uint64_t uses = c->FrameSizeSiteCount < 64 ? c->FrameSizeSiteCount : 64;
  for (uint64_t i = 0; i < uses; ++i) PatchArmPair(c, c->FrameSizeSites[i], 0, size);
}

// Calls, prologues and frames of the calls and functions rooms.

uint64_t AlignStack16(uint8_t* out) {
  (void)out;  // sp stays aligned to 16 bytes
  return 0;
}

// str xr / dr / sr, [x29, #off], through x17 when off has no immediate form.
uint64_t BindParamReg(uint8_t* out, uint64_t r, int64_t floatClass, uint64_t d) {
  uint64_t n = 0;
  const auto reg = static_cast<uint32_t>(r);
  const bool single = floatClass == FloatClass::Single;
  if (single ? (d < 0x4000 && d % 4 == 0) : (d < 0x8000 && d % 8 == 0)) {
    const uint32_t base = floatClass == FloatClass::None ? 0xF9000000 : floatClass == FloatClass::Double ? 0xFD000000 : 0xBD000000;
    const uint64_t scaled = single ? d / 4 : d / 8;
    Emit32(out, &n, static_cast<uint32_t>(base | scaled << 10 | 0x3A0 | reg));
    return n;
  }
  PutPair(out, &n, kX17, d);
  const uint32_t base = floatClass == FloatClass::None ? 0xF8206800 : floatClass == FloatClass::Double ? 0xFC206800 : 0xBC206800;
  Emit32(out, &n, base | 0x1103A0 | reg);
  return n;
}

uint64_t BindStackParam(uint8_t* out, uint64_t d) {
  uint64_t n = 0;
  PutPair(out, &n, kX17, 0);     // the argument's place in the caller's block, patched
  Emit32(out, &n, 0xF8716BB0);  // ldr x16, [x29, x17]
  if (d < 0x8000 && d % 8 == 0) {
    Emit32(out, &n, static_cast<uint32_t>(0xF9000000 | (d / 8) << 10 | 0x3B0));  // str x16, [x29, #d]
  } else {
    PutPair(out, &n, kX17, d);
    Emit32(out, &n, 0xF8316BB0);  // str x16, [x29, x17]
  }
  return n;
}

uint64_t BindHfaMember(uint8_t* out, uint64_t r, bool single) {
  uint64_t n = 0;
  PutPair(out, &n, kX17, 0);  // the member's place in the copy area, patched
  Emit32(out, &n, (single ? 0xBC206800 : 0xFC206800) | 0x1103A0 | static_cast<uint32_t>(r));  // str s/d, [x29, x17]
  return n;
}

uint64_t BindHfaArea(uint8_t* out, uint64_t d) {
  uint64_t n = 0;
  PutPair(out, &n, kX17, 0);    // the copy area, patched
  Emit32(out, &n, 0x8B1103B0);  // add x16, x29, x17
  n += EmitArmFrameLoadStore(out + n, kX16, d, 1);  // str x16, [x29, #d]
  return n;
}

uint64_t MethodObjectToFrame(uint8_t* out, uint64_t at, PrologueSites* sites) {
  (void)at;
  (void)sites;  // the object comes in x0
  uint64_t n = 0;
  Emit32(out, &n, 0xF9000BA0);  // str x0, [x29, #0x10]
  return n;
}

uint64_t MakeMethodObjectCurrent(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF901FAA0);  // str x0, [x21, #0x3F0]
  return n;
}

namespace {

// The trace ring's words of the ExecFuncTable (x20): mask, index, ring,
// each a scaled 12-bit index of ldr and str.
constexpr uint32_t RingField(int64_t offset) { return static_cast<uint32_t>(offset / 8) << 10; }
constexpr uint32_t kTraceIndexLoad = 0xF9400290 | RingField(kEftTracePos);   // ldr x16, [x20, #index]
constexpr uint32_t kTraceIndexStore = 0xF9000290 | RingField(kEftTracePos);  // str x16, [x20, #index]
static_assert(kTraceIndexLoad == 0xF944B690 && kTraceIndexStore == 0xF904B690);
constexpr uint64_t kTraceRecordBytes = 44;
constexpr uint64_t kTraceStampedBytes = 60;

uint32_t WordAt(const uint8_t* code) {
  uint32_t w;
  std::memcpy(&w, code, 4);
  return w;
}

}  // namespace

// The ring slot's address stays in x17 while x16 takes the number, and the
// index is read again for its advance.
uint64_t TraceRecord(uint8_t* out, uint32_t number, bool stamps) {
  uint64_t n = 0;
  Emit32(out, &n, kTraceIndexLoad);                          // ldr x16, [x20, #0x968]
  Emit32(out, &n, 0xF9400291 | RingField(kEftTraceBuf));     // ldr x17, [x20, #0x970]
  Emit32(out, &n, 0x8B100A31);                               // add x17, x17, x16, lsl #2
  Emit32(out, &n, 0x52800010 | Lo16(number) << 5);           // movz w16, #lo
  Emit32(out, &n, 0x72A00010 | Hi16(number) << 5);           // movk w16, #hi, lsl #16
  Emit32(out, &n, 0xB9000230);                               // str w16, [x17]
  if (stamps) {
    Emit32(out, &n, 0xD53BE050);  // mrs x16, cntvct_el0
    Emit32(out, &n, 0xB9000630);  // str w16, [x17, #4]
    Emit32(out, &n, 0xD360FE10);  // lsr x16, x16, #32
    Emit32(out, &n, 0xB9000A30);  // str w16, [x17, #8]
  }
  Emit32(out, &n, kTraceIndexLoad);                          // ldr x16, [x20, #0x968]
  Emit32(out, &n, stamps ? 0x91001210 : 0x91000610);         // add x16, x16, #4 (or #1)
  Emit32(out, &n, 0xF9400291 | RingField(kEftTraceMask));    // ldr x17, [x20, #0x960]
  Emit32(out, &n, 0x8A110210);                               // and x16, x16, x17
  Emit32(out, &n, kTraceIndexStore);                         // str x16, [x20, #0x968]
  return n;
}

uint64_t TraceRecordLength(const uint8_t* code, uint64_t available) {
  if (available < kTraceRecordBytes || WordAt(code) != kTraceIndexLoad) return 0;
  for (uint64_t length : {kTraceRecordBytes, kTraceStampedBytes}) {
    if (available >= length && WordAt(code + length - 4) == kTraceIndexStore) return length;
  }
  return 0;
}

uint64_t NativeFrameTail(uint8_t* out, uint64_t at, PrologueSites* sites, bool hidden, uint64_t start,
                         uint64_t words, bool loop) {
  uint64_t n = 0;
  if (loop) {
    Emit32(out, &n, static_cast<uint32_t>(0x910003B0 | start << 10));  // add x16, x29, #start
    PutPair(out, &n, kX17, words);
    Emit32(out, &n, 0xF800861F);  // str xzr, [x16], #8
    Emit32(out, &n, 0xF1000631);  // subs x17, x17, #1
    Emit32(out, &n, 0x54FFFFC1);  // b.ne to the str
  } else {
    for (uint64_t k = 0, o = start; k < words; ++k, o += 8) {
      Emit32(out, &n, static_cast<uint32_t>(0xF9000000 | (o / 8) << 10 | 0x3BF));  // str xzr, [x29, #o]
    }
  }
  if (hidden) {
    sites->HiddenResult = at + n;
    n += HiddenResultStore(out + n);
  }
  return n;
}

}  // namespace gen_arm64

}  // namespace zav
