// ARM64 code of the generator: the C ABI lowering of native calls and the
// inline atomic sequences.
//
// Around a native call: the arguments wait in 8-byte slots of the outgoing
// block at sp; just before the branch the ones that travel in registers
// under the AArch64 convention are loaded from their slots, and after the
// call a struct that came back in registers is stored into the caller's
// frame slot.
#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/arm64/arm64.h"
#include "codegen/code_buffer/code_buffer.h"

#include "codegen/code_buffer/emitters.h"
namespace zav {

namespace {

constexpr uint32_t kHfaAddrReg = 11;    // x11: the address of an aggregate argument
constexpr uint32_t kResultAddrReg = 8;  // x8: the struct result buffer
constexpr uint64_t kArgRegisters = 8;   // x0-x7, and v0-v7

constexpr uint32_t kLdr64 = 0xF9400000;  // ldr xt, [xn, #imm*8]
constexpr uint32_t kLdrD = 0xFD400000;   // ldr dt, [xn, #imm*8]
constexpr uint32_t kLdrS = 0xBD400000;   // ldr st, [xn, #imm*4]
// The same loads with a register offset (x17), for slots beyond the scaled
// field.
constexpr uint32_t kLdr64Reg = 0xF8606800;
constexpr uint32_t kLdrDReg = 0xFC606800;
constexpr uint32_t kLdrSReg = 0xBC606800;
constexpr uint32_t kStr64 = 0xF9000000;     // str xt, [xn, #imm*8]
constexpr uint32_t kStr64Reg = 0xF8206800;  // str xt, [xn, x17]
constexpr uint32_t kMoveReg = 16;           // x16: a stack argument on its way down

void Put(uint8_t* out, uint64_t* n, uint32_t word) { Emit32(out, n, word); }

}  // namespace

// One pass over the arguments with two register counters. A homogeneous
// aggregate that no longer fits the floating-point registers stays in its
// slot and uses them up, so no later floating-point argument overtakes it.
// The one-shot words of the call are consumed: the block base and the
// result buffer here, and the argument kinds of the lowered C call, which
// are cleared so that a later call is never read with them.
//
// A compiled function takes its declared parameters in the integer
// registers whatever their type; a function of C (FuncIsCImport) takes a
// double or float parameter in the next d or s register, and finds the
// arguments that got no register on the stack one after another, which
// the C import veneer copies from slot 8 on: each such argument moves down
// to slot 8 + the number of those before it (never above its own slot, as
// eight register arguments of its kind come before it).
uint64_t EmitArmLoadCallArgs(uint8_t* out, uint64_t argCount, int64_t objectPointer,
                             const FuncRecord* callee) {
  CallTransferState& st = CompiledCallTransfer();
  const uint64_t b = st.ArmArgBlockBase / 8;
  st.ArmArgBlockBase = 0;
  const FuncRecord* d = FindSizedBaseClass(callee);
  const VarRecord* p =
      d != nullptr && reinterpret_cast<uintptr_t>(d) >= 0x1000 ? d->params : nullptr;
  const bool cCall = IsRecord(callee) && FuncIsCImport(callee);
  uint64_t ngr = objectPointer != 0 ? 1 : 0;
  uint64_t nfr = 0;
  uint64_t stacked = 0;
  uint64_t n = 0;
  for (uint64_t i = 0; i < argCount; ++i) {
    const uint64_t s = b + i;
    int64_t k = FloatClass::None;
    if (IsRecord(p)) {
      k = cCall ? CParamFloatClass(p) : VarFloatClass(p);
    } else if (st.CallArgKindsSet != 0 && i < kCallArgKindSlots && st.CallArgKinds[i] == 1) {
      k = FloatClass::Double;
    }
    const bool inRegister = k == FloatClass::None ? ngr < kArgRegisters : nfr < kArgRegisters;
    if (cCall && !inRegister) {
      const uint64_t to = kArgRegisters + stacked++;
      if (to != s) {
        EmitArmSpSlot(out, &n, kLdr64, kLdr64Reg, kMoveReg, 8 * s, 8);   // ldr x16, [sp, #8s]
        EmitArmSpSlot(out, &n, kStr64, kStr64Reg, kMoveReg, 8 * to, 8);  // str x16, [sp, #8to]
      }
    }
    if (k == FloatClass::Double) {
      if (nfr < kArgRegisters) {
        EmitArmSpSlot(out, &n, kLdrD, kLdrDReg, static_cast<uint32_t>(nfr), 8 * s, 8);  // ldr d, [sp, #8s]
        ++nfr;
      }
    } else if (k == FloatClass::Single) {
      if (nfr < kArgRegisters) {
        // ldr s, [sp, #8s]: the 32-bit form scales its offset by 4
        EmitArmSpSlot(out, &n, kLdrS, kLdrSReg, static_cast<uint32_t>(nfr), 8 * s, 4);
        ++nfr;
      }
    } else if (k == FloatClass::Hfa) {
      int64_t single = 0;
      const auto members = static_cast<uint64_t>(HfaMemberCount(p->classRecord, &single));
      if (nfr + members <= kArgRegisters) {
        EmitArmSpSlot(out, &n, kLdr64, kLdr64Reg, kHfaAddrReg, 8 * s, 8);  // ldr x11, [sp, #8s]
        for (uint64_t j = 0; j < members; ++j) {
          // ldr s|d (nfr + j), [x11, #4j | #8j]
          Put(out, &n, (single != 0 ? kLdrS : kLdrD) | static_cast<uint32_t>(j) << 10 |
                           kHfaAddrReg << 5 | static_cast<uint32_t>(nfr + j));
        }
        nfr += members;
      } else {
        nfr = kArgRegisters;
      }
    } else if (ngr < kArgRegisters) {
      EmitArmSpSlot(out, &n, kLdr64, kLdr64Reg, static_cast<uint32_t>(ngr), 8 * s, 8);  // ldr x, [sp, #8s]
      ++ngr;
    }
    if (IsRecord(p)) p = p->next;
  }
  st.CallArgKindsSet = 0;
  for (int64_t& kind : st.CallArgKinds) kind = 0;
  if (st.ArmIndirectResultOff != 0) {
    n += EmitArmFrameAddr(out + n, kResultAddrReg, st.ArmIndirectResultOff);
    st.ArmIndirectResultOff = 0;
  }
  return n;
}

uint64_t EmitArmStoreHfaResult(uint8_t* out, uint64_t offset, const ClassRecord* cls) {
  int64_t single = 0;
  const int64_t members = HfaMemberCount(cls, &single);
  const uint64_t step = single != 0 ? 4 : 8;
  uint64_t n = 0;
  for (int64_t i = 0; i < members; ++i) {
    n += EmitArmFpFrameLoadStore(out + n, static_cast<uint32_t>(i),
                                 offset + static_cast<uint64_t>(i) * step, 1, single);
  }
  return n;
}

uint64_t EmitStoreRetPairArm(uint8_t* out, uint64_t offset, uint64_t size) {
  uint64_t n = EmitArmFrameLoadStore(out, 0, offset, 1);
  if (size > 8) n += EmitArmFrameLoadStore(out + n, 1, offset + 8, 1);
  return n;
}

int64_t PatchArmMovImm(uint8_t* words, int64_t n, uint64_t value) {
  for (int64_t i = 0; i < n; ++i) {
    uint32_t w;
    std::memcpy(&w, words + 4 * i, 4);
    const uint32_t expected = i == 0 ? 0xD2800000 : 0xF2800000;  // movz / movk, 64-bit
    if ((w & 0xFF800000) != expected || ((w >> 21) & 3) != static_cast<uint32_t>(i)) return 0;
  }
  for (int64_t i = 0; i < n; ++i) {
    uint32_t w;
    std::memcpy(&w, words + 4 * i, 4);
    w = (w & ~0x001FFFE0u) | static_cast<uint32_t>(((value >> (16 * i)) & 0xFFFF) << 5);
    std::memcpy(words + 4 * i, &w, 4);
  }
  return 1;
}

}  // namespace zav

namespace zav::gen_arm64 {

uint64_t SizePlaceholder(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD29FFFE0);  // movz x0, #0xffff
  Emit32(out, &n, 0xF2BFFFE0);  // movk x0, #0xffff, lsl #16
  Emit32(out, &n, 0xF2DFFFE0);  // movk x0, #0xffff, lsl #32
  Emit32(out, &n, 0xF2FFFFE0);  // movk x0, #0xffff, lsl #48
  return n;
}

uint64_t SaveFrameReg(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF81F0FF6);  // str x22, [sp, #-16]!
  return n;
}

uint64_t RestoreFrameReg(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF84107F6);  // ldr x22, [sp], #16
  return n;
}

namespace {

// movz / movk of the low 32 bits of value into xr.
void Move32(uint8_t* out, uint64_t* n, uint32_t r, uint64_t value) {
  Emit32(out, n, 0xD2800000u | r | static_cast<uint32_t>((value & 0xFFFF) << 5));
  Emit32(out, n, 0xF2A00000u | r | static_cast<uint32_t>(((value >> 16) & 0xFFFF) << 5));
}

}  // namespace

uint64_t StoreObjectTable(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9000401);  // str x1, [x0, #8]
  return n;
}

uint64_t PartEntry(uint8_t* out, uint64_t offset) {
  uint64_t n = 0;
  const auto low = static_cast<uint32_t>(offset & 0xFFF);
  const auto high = static_cast<uint32_t>((offset >> 12) & 0xFFF);
  Emit32(out, &n, 0xF9400AD0);                // ldr x16, [x22, #16]
  Emit32(out, &n, 0xD1000210 | (low << 10));  // sub x16, x16, #low
  Emit32(out, &n, 0xD1400210 | (high << 10)); // sub x16, x16, #high, lsl 12
  Emit32(out, &n, 0xF9000AD0);                // str x16, [x22, #16]
  return n;
}

uint64_t StructAllocArgs(uint8_t* out, uint32_t size) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA0103E0);  // mov x0, x1
  Move32(out, &n, 1, size);     // x1 = size
  Emit32(out, &n, 0xF90003E0);  // str x0, [sp]
  Emit32(out, &n, 0xF90007E1);  // str x1, [sp, #8]
  return n;
}

uint64_t PagesArg(uint8_t* out, uint32_t pages) {
  uint64_t n = 0;
  Move32(out, &n, 16, pages);   // x16 = pages
  Emit32(out, &n, 0xF90003F0);  // str x16, [sp]
  return n;
}

uint64_t ScriptCall(uint8_t* out, uint32_t argCount) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA0003F0);                             // mov x16, x0
  Emit32(out, &n, 0xAA1603E0);                             // mov x0, x22
  Emit32(out, &n, 0xD2800001 | (argCount & 0xFFFF) << 5);  // movz x1, #n
  Emit32(out, &n, 0xAA1503E2);                             // mov x2, x21
  Emit32(out, &n, 0xD63F0200);                             // blr x16
  return n;
}

uint64_t StorePendingSlot(uint8_t* out, uint32_t slot) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD2800010 | (slot & 0xFFFF) << 5);                          // movz x16, #slot
  Emit32(out, &n, ArmStrWord(16, 21, static_cast<uint64_t>(kCtxPendingVirtualSlot)));  // str x16, [x21, #656]
  return n;
}

uint64_t IntElementArgLoad(uint8_t* out, int64_t type) {
  uint32_t word = 0xF9400003;  // ldr x3, [x0]
  switch (type) {
    case TypeCode::Byte: word = 0x39400003; break;    // ldrb w3, [x0]
    case TypeCode::Char: word = 0x39800003; break;    // ldrsb x3, [x0]
    case TypeCode::Word: word = 0x79400003; break;    // ldrh w3, [x0]
    case TypeCode::SWord: word = 0x79800003; break;   // ldrsh x3, [x0]
    case TypeCode::Dword: word = 0xB9400003; break;   // ldr w3, [x0]
    case TypeCode::SDword: word = 0xB9800003; break;  // ldrsw x3, [x0]
    case TypeCode::Int: word = 0xF9400403; break;     // ldr x3, [x0, #8]
    default: break;
  }
  uint64_t n = 0;
  Emit32(out, &n, word);
  return n;
}

uint64_t FuncAddress(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0x90000017);  // adrp x23, 0
  Emit32(out, &n, 0x910002F7);  // add x23, x23, #0
  return n;
}

uint64_t StoreFuncAddress32(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xB9000017);  // str w23, [x0]
  return n;
}

uint64_t PushResultAddress(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF81F0FE0);  // str x0, [sp, #-16]!
  return n;
}

uint64_t StoreFuncAddressThroughPushed(uint8_t* out, bool four) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF84107E1);                         // ldr x1, [sp], #16
  Emit32(out, &n, four ? 0xB9000037 : 0xF9000037);  // str w23 / x23, [x1]
  return n;
}

uint64_t FrameOffsetPlaceholder(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD29FFFF1);  // movz x17, #0xffff
  Emit32(out, &n, 0xF2BFFFF1);  // movk x17, #0xffff, lsl #16
  Emit32(out, &n, 0x8B1102D6);  // add x22, x22, x17
  return n;
}

uint64_t LoadFrameCallTarget(uint8_t* out, int64_t offset) {
  uint64_t n = 0;
  if (offset >= 0 && offset < 32768 && offset % 8 == 0) {
    Emit32(out, &n, 0xF94003B0 | static_cast<uint32_t>(offset / 8) << 10);  // ldr x16, [x29, #o]
    return n;
  }
  const auto u = static_cast<uint64_t>(offset);
  Emit32(out, &n, 0xD2800011 | static_cast<uint32_t>(u & 0xFFFF) << 5);           // movz x17, #o
  Emit32(out, &n, 0xF2A00011 | static_cast<uint32_t>((u >> 16) & 0xFFFF) << 5);   // movk x17, lsl #16
  Emit32(out, &n, 0xF2C00011 | static_cast<uint32_t>((u >> 32) & 0xFFFF) << 5);   // movk x17, lsl #32
  Emit32(out, &n, 0xF2E00011 | static_cast<uint32_t>((u >> 48) & 0xFFFF) << 5);   // movk x17, lsl #48
  Emit32(out, &n, 0xF8716BB0);  // ldr x16, [x29, x17]
  return n;
}

uint64_t LoadDataCallTarget(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9400130);  // ldr x16, [x9]
  return n;
}

// The high-level argument stores, as gen_x64's: add x0, x0, #8; ldr x16,
// [x0]; cbnz x16, over; movz x16, #type; str x16, [x0]; add xN, sp, #0 (the
// first two argument registers only); ldr x16, [x0]; cmp x16, #type; b.eq.
uint64_t AddResultPayload(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0x91002000);  // add x0, x0, #8
  return n;
}

uint64_t TypeEmptyCell(uint8_t* out, uint32_t type) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9400010);
  Emit32(out, &n, 0xB5000070);
  Emit32(out, &n, 0xD2800010 | (type << 5));
  Emit32(out, &n, 0xF9000010);
  return n;
}

void MovFromSp(TYantCompiler* c, uint64_t* n, int64_t reg) {
  callseq::Seq(c, n).Word(reg == AsmReg::Rax ? 0x910003E0 : 0x910003E1);  // add x0 | x1, sp, #0
}

uint64_t CellTypeBranch(uint8_t* out, uint32_t type) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF9400010);
  Emit32(out, &n, 0xF100021F | (type << 10));
  Emit32(out, &n, 0x54000000);
  return n;
}

void PatchCellTypeBranch(uint8_t* field, uint64_t d) {
  const auto words = static_cast<uint32_t>(d / 4);
  StoreLe32(field, 0x54000000 | ((words & 0x7FFFF) << 5));
}

// x23 += the function's code offset. A known offset is a request with no
// field to patch (0); an offset still unknown goes through x17, whose
// movz/movk pair (the site) the call record completes.
uint64_t AddCodeOffset(TYantCompiler* c, uint64_t* n, int64_t known) {
  callseq::Seq q(c, n);
  if (known > 0) {
    q.RegImm(OpAdd, AsmReg::R15, known);
    return 0;
  }
  const uint64_t site = q.CodeOffset();
  q.Fixed([](uint8_t* out) {
    uint64_t k = 0;
    Emit32(out, &k, 0xD2800011);  // movz x17, #0
    Emit32(out, &k, 0xF2A00011);  // movk x17, #0, lsl #16
    Emit32(out, &k, 0x8B1102F7);  // add x23, x23, x17
    return k;
  });
  return site;
}

// The argument area of a native call reserved (sp lowered).
void ReserveArgArea(uint8_t* buffer, uint64_t* pending, uint64_t size) {
  (void)EmitArmAdjustSp(buffer, pending, size, 1);
}

// There is no frame-size value of its own on this target.
uint64_t FrameSizeValue(uint8_t*, uint64_t* site) {
  *site = 0;
  return 0;
}

uint64_t FrameAddressValue(uint8_t* out, uint64_t* site) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD2800000);  // movz x0, #0 (the frame size, low half)
  Emit32(out, &n, 0xF2A00000);  // movk x0, #0, lsl #16
  Emit32(out, &n, 0x8B1D0000);  // add x0, x0, x29
  Emit32(out, &n, 0x9100C000);  // add x0, x0, #0x30
  *site = 0;
  return n + ResultStore(out + n);
}

uint64_t ReturnAddressValue(uint8_t* out, uint64_t levels) {
  uint64_t n = 0;
  Emit32(out, &n, 0xAA1D03E0);                                  // mov x0, x29
  for (uint64_t i = 0; i < levels; ++i) Emit32(out, &n, 0xF9400000);  // ldr x0, [x0]
  Emit32(out, &n, 0xF9400400);                                  // ldr x0, [x0, #8]
  return n + ResultStore(out + n);
}

uint64_t LineValue(uint8_t* out, uint64_t line) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD2800000 | static_cast<uint32_t>((line & 0xFFFF) << 5));          // movz x0, #low
  Emit32(out, &n, 0xF2A00000 | static_cast<uint32_t>(((line >> 16) & 0xFFFF) << 5));  // movk x0, #high, lsl #16
  return n + ResultStore(out + n);
}

// Calls, prologues and frames of the calls and functions rooms.

uint64_t StructCopyToFrame(uint8_t* out, uint64_t temp, uint64_t copy, uint64_t size) {
  // From this size on the copy is a loop (the unrolled copy's offsets hold
  // 32 KB).
  constexpr uint64_t kUnrolledCopyLimit = 32768;
  uint64_t n = 0;
  n += EmitArmFrameLoadStore(out + n, 0, temp, 0);  // ldr x0, [x29, #temp]
  n += EmitArmFrameAddr(out + n, 17, copy);         // add x17, x29, #copy
  if (size < kUnrolledCopyLimit) {
    n += EmitArmInlineCopy(out + n, size);
  } else {
    EmitArmMovImm(out, &n, 16, size / 8);  // x16 = words
    Emit32(out, &n, 0xF8408409);           // ldr x9, [x0], #8
    Emit32(out, &n, 0xF8008629);           // str x9, [x17], #8
    Emit32(out, &n, 0xF1000610);           // subs x16, x16, #1
    Emit32(out, &n, 0x54FFFFA1);           // b.ne to the ldr
  }
  n += EmitArmFrameAddr(out + n, 0, copy);         // add x0, x29, #copy
  n += EmitArmFrameLoadStore(out + n, 0, temp, 1);  // str x0, [x29, #temp]
  return n;
}

uint64_t StoreArgSlot(uint8_t* out, uint64_t d, bool zero) {
  uint64_t n = 0;
  EmitArmSpSlot(out, &n, 0xF9000000, 0xF8206800, zero ? 31 : 0, d, 8);  // str xzr / x0, [sp, #d]
  return n;
}

uint64_t LoadResultImm64(uint8_t* out, uint64_t value) {
  uint64_t n = 0;
  EmitArmMovImm(out, &n, 0, value);
  return n;
}

uint64_t LoadResultBits64(uint8_t* out, uint64_t bits) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD2800000 | static_cast<uint32_t>(bits & 0xFFFF) << 5);          // movz x0, #b0
  Emit32(out, &n, 0xF2A00000 | static_cast<uint32_t>((bits >> 16) & 0xFFFF) << 5);  // movk x0, lsl #16
  Emit32(out, &n, 0xF2C00000 | static_cast<uint32_t>((bits >> 32) & 0xFFFF) << 5);  // movk x0, lsl #32
  Emit32(out, &n, 0xF2E00000 | static_cast<uint32_t>((bits >> 48) & 0xFFFF) << 5);  // movk x0, lsl #48
  return n;
}

uint64_t LoadFrameWord(uint8_t* out, int32_t offset) {
  return EmitArmFrameLoadStore(out, 0, static_cast<uint64_t>(offset), 0);  // ldr x0, [x29, #offset]
}

uint64_t FuncAddressIntoResult(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0x90000000);  // adrp x0, #0
  Emit32(out, &n, 0x91000000);  // add x0, x0, #0
  return n;
}

uint64_t WidenFloatResult(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0x1E270010);  // fmov s16, w0
  Emit32(out, &n, 0x1E22C210);  // fcvt d16, s16
  Emit32(out, &n, 0x9E660200);  // fmov x0, d16
  return n;
}

uint64_t NarrowDoubleResult(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0x9E670010);  // fmov d16, x0
  Emit32(out, &n, 0x1E624210);  // fcvt s16, d16
  Emit32(out, &n, 0x1E260200);  // fmov w0, s16
  return n;
}

uint64_t KeepVarArgsArea(uint8_t* out, int32_t offset) {
  uint64_t n = 0;
  Emit32(out, &n, 0x910003F0);                                      // mov x16, sp
  Emit32(out, &n, ArmStrWord(16, 21, static_cast<uint64_t>(offset)));  // str x16, [x21, #offset]
  return n;
}

uint64_t LookupBlockCopy(uint8_t* out, int64_t words, int64_t frame) {
  const auto scaled = [](int64_t bytes) { return static_cast<uint32_t>((bytes / 8) & 0xFFF) << 10; };
  uint64_t n = 0;
  for (uint32_t i = 0; i < 4; ++i) Emit32(out, &n, 0xF90003E0 | scaled(16 + 8 * i) | i);  // str xi, [sp, #16 + 8i]
  for (int64_t j = 4; j < words; ++j) {
    Emit32(out, &n, 0xF94003F0 | scaled(frame + 16 * (j - 4)));  // ldr x16, [sp, #pushed j]
    Emit32(out, &n, 0xF90003F0 | scaled(16 + 8 * j));            // str x16, [sp, #16 + 8j]
  }
  Emit32(out, &n, 0xF94003F0 | scaled(frame + 32));  // ldr x16, [sp, #the first pushed word]
  Emit32(out, &n, 0xF90003F0);                       // str x16, [sp]
  Emit32(out, &n, 0xF94003E4 | scaled(frame));       // ldr x4, [sp, #frame]
  Emit32(out, &n, 0xF94003E5 | scaled(frame + 16));  // ldr x5, [sp, #frame + 16]
  Emit32(out, &n, 0x910043E6);                       // add x6, sp, #16
  Emit32(out, &n, 0xAA1503E7);                       // mov x7, x21
  return n;
}

uint64_t ReleaseArgs(uint8_t* out, uint32_t size) {
  uint64_t n = 0;
  (void)EmitArmAdjustSp(out, &n, size, 0);  // add sp, sp, #size
  return n;
}

uint64_t LoadVirtualTarget(uint8_t* out, uint32_t slotOffset) { return EmitArmLoadVirtualSlot(out, slotOffset); }

uint64_t CallThroughTarget(uint8_t* out) {
  StoreLe32(out, kBlrX16);  // blr x16
  return 4;
}

uint64_t CallBranch(uint8_t* out, int64_t d) {
  StoreLe32(out, BlWord(d));  // bl #d (0: aimed later by its call fixup or patch)
  return 4;
}

uint64_t StoreRegPairResult(uint8_t* out, uint64_t offset, uint64_t size) {
  return EmitStoreRetPairArm(out, offset, size);
}

uint64_t ResultPlusOne(uint8_t* out) {
  StoreLe32(out, 0x91000400);  // add x0, x0, #1
  return 4;
}

uint64_t ResultMinusOne(uint8_t* out) {
  StoreLe32(out, 0xD1000400);  // sub x0, x0, #1
  return 4;
}

uint64_t LoadArgDword(uint8_t* out) {
  StoreLe32(out, 0xB9400003);  // ldr w3, [x0]
  return 4;
}

uint64_t CopyArgBytes(uint8_t* out, uint64_t size) {
  uint64_t n = 0;
  Emit32(out, &n, 0xD2800011 | static_cast<uint32_t>((size & 0xFFFF) << 5));  // movz x17, #low
  if ((size >> 16) != 0) Emit32(out, &n, 0xF2A00011 | static_cast<uint32_t>(((size >> 16) & 0xFFFF) << 5));  // movk x17, #high, lsl #16
  Emit32(out, &n, 0x38401410);  // loop: ldrb w16, [x0], #1
  Emit32(out, &n, 0x380016D0);  // strb w16, [x22], #1
  Emit32(out, &n, 0xF1000631);  // subs x17, x17, #1
  Emit32(out, &n, 0x54FFFFA1);  // b.ne loop
  return n;
}

uint64_t StackTopIntoArg4(uint8_t* out) {
  StoreLe32(out, 0x910003E3);  // add x3, sp, #0
  return 4;
}

uint64_t KeepLookupArgs(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xF81F0FE0);  // str x0, [sp, #-16]!
  Emit32(out, &n, 0xA9BF0FE2);  // stp x2, x3, [sp, #-16]!
  return n;
}

uint64_t TakeLookupArgs(uint8_t* out) {
  uint64_t n = 0;
  Emit32(out, &n, 0xA8C10FE2);  // ldp x2, x3, [sp], #16
  Emit32(out, &n, 0xF84107E0);  // ldr x0, [sp], #16
  return n;
}

// Operators, operands, expressions and statements.

namespace {

void PutWordAt(TYantCompiler* c, uint64_t* n, uint32_t w) {
  std::memcpy(c->InstrBuf + *n, &w, 4);
  *n += 4;
}

}  // namespace

// The allocator's call of new: a bl aimed when the callee is placed, by
// its call fixup (bySymbol) or by r->Site.
void AllocatorCall(TYantCompiler* c, uint64_t* n, CallRecord* r, FuncRecord* callee, bool bySymbol) {
  if (bySymbol) {
    const uint64_t site = c->CodePos + *n;
    PutWordAt(c, n, kBl);
    (void)EmitCodeHere(c, c->InstrBuf, *n);
    c->CodePos += *n;
    *n = 0;
    AddCallFixup(c, callee, site);
    r->Site = -1;
    return;
  }
  r->Site = static_cast<int64_t>(c->CodePos + *n);
  PutWordAt(c, n, kBl);
}

// The creation routine: by its symbol nothing yet (the bl of the call is
// aimed at it); else the service of the table in x19 into x16.
void CreationRoutineLoad(TYantCompiler* c, uint64_t* n, CallRecord* r, int64_t service) {
  if (r != nullptr) return;
  PutWordAt(c, n, 0xF9400000u | static_cast<uint32_t>((service / 8) << 10) | 0x270);  // ldr x16, [x19, #service]
}

// The four argument registers x0 to x3 into the call area, and the call:
// bl to the routine by its symbol (its site at r->Site), else blr x16.
void CreationRoutineCall(TYantCompiler* c, uint64_t* n, CallRecord* r, bool spill) {
  if (spill) {
    static constexpr int64_t kArgs[4] = {AsmReg::Rax, AsmReg::Rcx, AsmReg::Rdx, AsmReg::Rsi};  // x0 to x3
    for (int k = 0; k < 4; ++k) {
      (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rsp, .mem1 = 1, .imm1 = 8 * k,
                               .reg2 = kArgs[k]});
    }
    return;
  }
  if (r != nullptr) {
    r->Site = static_cast<int64_t>(c->CodePos + *n);
    PutWordAt(c, n, kBl);
  } else {
    PutWordAt(c, n, kBlrX16);
  }
}

// Operands, records and the remaining top-level sequences.

// bl: the word's 26-bit field counts instructions.
void AimDirectCall(uint8_t* site, int64_t distance) {
  StoreLe32(site, 0x94000000 | (static_cast<uint32_t>(distance >> 2) & 0x3FFFFFF));
}

}  // namespace zav::gen_arm64
