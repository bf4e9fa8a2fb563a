// The emitters of the ARM64 lowering: the register map, the word writer and
// the three patterns that may need more than one word (a constant into a
// register, a constant added to a register, a load or store at a base and
// an offset). Each takes its one-word form when the constant fits and x17
// otherwise.
#include "asm/asm.h"

namespace zav {

namespace {

// ARM64 registers of the generator numbers 1-8 and 21-28.
constexpr int64_t kLowRegs[8] = {0, 1, 2, 19, 31, 29, 3, 4};
constexpr int64_t kHighRegs[8] = {5, 6, 7, 9, 20, 21, 22, 23};

constexpr int64_t kX17 = 17;
constexpr int64_t kSp = 31;

uint32_t R(int64_t r) { return static_cast<uint32_t>(r) & 31; }

}  // namespace

int64_t ArmRegOf(int64_t number) {
  if (number >= 1 && number <= 8) return kLowRegs[number - 1];
  if (number >= 21 && number <= 28) return kHighRegs[number - 21];
  if (number >= 64) return static_cast<int32_t>(number - 64);
  return 0;
}

int64_t ArmPutWord(TAsmBinZAV* a, uint32_t word) {
  uint8_t* p = a->outPtr + a->byteCount;
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
  p[3] = static_cast<uint8_t>(word >> 24);
  a->byteCount += 4;
  return a->byteCount;
}

void ArmEmitMovImm(TAsmBinZAV* a, int64_t rd, uint64_t value, int64_t wide) {
  const int chunks = wide != 0 ? 4 : 2;
  const uint32_t movz = wide != 0 ? 0xD2800000 : 0x52800000;  // movz xd / wd, #0
  const uint32_t movk = wide != 0 ? 0xF2800000 : 0x72800000;  // movk xd / wd, #0
  bool written = false;
  for (int i = 0; i < chunks; ++i) {
    const uint32_t piece = static_cast<uint32_t>(value >> (16 * i)) & 0xFFFF;
    if (piece == 0 && written) continue;
    ArmPutWord(a, (written ? movk : movz) | static_cast<uint32_t>(i) << 21 | piece << 5 | R(rd));
    written = true;
  }
}

// Past the immediate forms the amount goes through x17 and the register
// form; with sp as rd or rn the extended-register form (uxtx, uxtw), which
// reads and writes sp where the shifted-register form means the zero
// register.
void ArmEmitAddSubImm(TAsmBinZAV* a, int64_t rd, int64_t rn, uint64_t amount, int64_t subtract,
                      int64_t wide) {
  // sub / add rd, rn, #imm12 (lsl #12)
  const uint32_t imm = wide != 0 ? (subtract != 0 ? 0xD1000000 : 0x91000000)
                                 : (subtract != 0 ? 0x51000000 : 0x11000000);
  const uint32_t regs = R(rn) << 5 | R(rd);
  if (amount < 4096) {
    ArmPutWord(a, imm | static_cast<uint32_t>(amount) << 10 | regs);
    return;
  }
  if ((amount & 0xFFF) == 0 && (amount >> 12) <= 4095) {
    ArmPutWord(a, imm | 0x400000 | static_cast<uint32_t>(amount >> 12) << 10 | regs);
    return;
  }
  ArmEmitMovImm(a, kX17, amount, wide);
  uint32_t reg;
  if (R(rd) == kSp || R(rn) == kSp) {
    // sub / add rd, rn, x17, uxtx (w17, uxtw)
    reg = wide != 0 ? (subtract != 0 ? 0xCB206000 : 0x8B206000)
                    : (subtract != 0 ? 0x4B204000 : 0x0B204000);
  } else {
    // sub / add rd, rn, x17
    reg = wide != 0 ? (subtract != 0 ? 0xCB000000 : 0x8B000000)
                    : (subtract != 0 ? 0x4B000000 : 0x0B000000);
  }
  ArmPutWord(a, reg | static_cast<uint32_t>(kX17) << 16 | regs);
}

void ArmEmitLoadStore(TAsmBinZAV* a, int64_t rt, int64_t rn, int64_t offset, int64_t load,
                      int64_t size) {
  int64_t scale;
  uint32_t scaled, unscaled;
  if (size >= 64) {
    scale = 8;
    scaled = load != 0 ? 0xF9400000 : 0xF9000000;  // ldr / str xt, [xn, #imm*8]
    unscaled = load != 0 ? 0xF8400000 : 0xF8000000;  // ldur / stur xt, [xn, #simm9]
  } else if (size == 8) {
    scale = 1;
    scaled = load != 0 ? 0x39400000 : 0x39000000;  // ldrb / strb
    unscaled = load != 0 ? 0x38400000 : 0x38000000;  // ldurb / sturb
  } else if (size == 16) {
    scale = 2;
    scaled = load != 0 ? 0x79400000 : 0x79000000;  // ldrh / strh
    unscaled = load != 0 ? 0x78400000 : 0x78000000;  // ldurh / sturh
  } else {
    scale = 4;
    scaled = load != 0 ? 0xB9400000 : 0xB9000000;  // ldr / str wt
    unscaled = load != 0 ? 0xB8400000 : 0xB8000000;  // ldur / stur wt
  }
  if (offset >= 0 && offset % scale == 0 && offset / scale <= 4095) {
    ArmPutWord(a, scaled | static_cast<uint32_t>(offset / scale) << 10 | R(rn) << 5 | R(rt));
    return;
  }
  if (offset >= -256 && offset <= 255) {
    ArmPutWord(a, unscaled | (static_cast<uint32_t>(offset) & 0x1FF) << 12 | R(rn) << 5 | R(rt));
    return;
  }
  const uint64_t magnitude =
      offset < 0 ? 0 - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
  ArmEmitAddSubImm(a, kX17, rn, magnitude, offset < 0 ? 1 : 0, 1);
  ArmPutWord(a, scaled | static_cast<uint32_t>(kX17) << 5 | R(rt));
}

}  // namespace zav
