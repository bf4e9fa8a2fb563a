// The form encoder of ARM assembler instructions: the first form of the
// mnemonic whose operand kinds fit the six operand slots gives the word.
// Operand values are added into the form's fields with their range and
// alignment checks, then the form's constant fields and the condition.
//
// AArch64 register number 31 is the stack pointer in some fields and the
// zero register in the others, so sp and xzr (wzr) fit a form only where
// its field reads 31 their way; a load or store whose result the
// architecture leaves unpredictable (a written-back base that is also a
// transfer register, a pair loaded into one register) is refused.
#include "asm/asm.h"

namespace zav {

namespace {

// The largest value of a field of width bits.
uint64_t FieldMax(int64_t width) {
  if (width <= 0) return 0;
  if (width >= 64) return ~uint64_t{0};
  return (uint64_t{1} << width) - 1;
}

uint64_t Shifted(uint64_t v, int64_t bit) { return bit >= 0 && bit < 64 ? v << bit : 0; }

// The form's constant fields: the word before any operand is added.
uint64_t FormBase(const ArmCmd* f) {
  uint64_t word = 0;
  for (int i = 0; i < 6 && f->Const[i][0] != -1; ++i) {
    word += Shifted(static_cast<uint64_t>(f->Const[i][2]), f->Const[i][0]);
  }
  return word;
}

// Whether register number 31 in the field that begins at bit b of an
// AArch64 word is the stack pointer: Rn of the immediate and extended
// register forms of add and sub, and their Rd unless the form sets the
// flags; Rd of and, orr and eor with a bitmask immediate (not ands). Every
// other register field reads 31 as the zero register.
bool FieldReadsSp(uint64_t word, int64_t b) {
  const bool logical = (word & 0x1F800000u) == 0x12000000u;
  if (logical) return b == 0 && (word & 0x60000000u) != 0x60000000u;
  const bool immediate = (word & 0x1F000000u) == 0x11000000u;
  const bool extended = (word & 0x1F200000u) == 0x0B200000u;
  if (!immediate && !extended) return false;
  if (b == 5) return true;
  return b == 0 && (word & 0x20000000u) == 0;
}

// The N:immr:imms field of a bitmask immediate for a register of 2^log2
// bits (5 or 6): a run of ones, rotated, repeated in elements of 2 to 64
// bits. False for the values no such field gives (0, all ones, a pattern
// that is no repeated rotated run); a W form takes a value whose upper 32
// bits are all zeros or all ones (#-2) by its lower 32.
bool BitmaskField(uint64_t v, int64_t log2, uint64_t* field) {
  if (log2 == 5) {
    if ((v >> 32) != 0 && (v >> 32) != 0xFFFFFFFFu) return false;
    v = (v & 0xFFFFFFFFu) | (v << 32);
  } else if (log2 != 6) {
    return false;
  }
  if (v == 0 || v == ~uint64_t{0}) return false;
  uint64_t size = 64;  // the element: the smallest repeated part
  while (size > 2) {
    const uint64_t half = size / 2, mask = (uint64_t{1} << half) - 1;
    if ((v & mask) != ((v >> half) & mask)) break;
    size = half;
  }
  const uint64_t mask = size == 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
  const uint64_t element = v & mask;
  const uint64_t ones = static_cast<uint64_t>(__builtin_popcountll(element));
  const uint64_t run = (uint64_t{1} << ones) - 1;  // ones < size <= 64
  for (uint64_t r = 0; r < size; ++r) {
    // the run rotated right by r within the element
    const uint64_t rotated = r == 0 ? run : ((run >> r) | (run << (size - r))) & mask;
    if (rotated != element) continue;
    const uint64_t imms = ((~(size - 1) << 1) | (ones - 1)) & 0x3F;
    const uint64_t n = size == 64 ? 1 : 0;
    *field = (n << 12) | (r << 6) | imms;
    return true;
  }
  return false;
}

// The reason an AArch64 load or store word is unpredictable, or null.
const char* UnpredictableTransfer(uint64_t word) {
  const uint64_t rt = word & 31, rn = (word >> 5) & 31, rt2 = (word >> 10) & 31;
  const bool general = (word & 0x04000000u) == 0;  // not a d register transfer
  if ((word & 0x3B200000u) == 0x38000000u && (word & 0x400u) != 0) {
    // One register, pre- or post-indexed (bits 11:10 are 01 or 11).
    if (general && rn == rt && rn != 31) return "Unpredictable: the written-back base is also the transfer register";
    return nullptr;
  }
  if ((word & 0x3A000000u) == 0x28000000u) {
    const uint64_t mode = (word >> 23) & 3;  // 1 post-indexed, 2 offset, 3 pre-indexed
    if (general && mode != 2 && rn != 31 && (rn == rt || rn == rt2)) {
      return "Unpredictable: the written-back base is also a transfer register";
    }
    const bool load = (word & 0x400000u) != 0;
    if (load && rt == rt2) return "Unpredictable: a pair load into one register";
  }
  return nullptr;
}

enum class Fit { No, Yes, Refused };

// One operand position: adds its value to *word. Refused: reported.
Fit Position(TAsmBinZAV* a, const ArmCmd* f, uint64_t base, int i, uint64_t* word) {
  const int64_t want = f->Kind[i], kind = a->armKind[i];
  const uint64_t v = static_cast<uint64_t>(a->armValue[i]);
  const int64_t b = f->Field[i][0], e = f->Field[i][1];
  const int64_t width = e - b + 1;
  if ((want == ArmXReg && (kind == ArmXReg || kind == ArmSp)) ||
      (want == kind && (want == ArmSp || want == ArmWReg || want == ArmDReg))) {
    if (a->target != 7 && v == 31 && (want == ArmXReg || want == ArmWReg) &&
        (kind == ArmSp) != FieldReadsSp(base, b)) {
      return Fit::No;
    }
    *word += Shifted(v, b);
    return Fit::Yes;
  }
  if (want == kind && (want == ArmLabel || want == ArmTpidr)) return Fit::Yes;
  if (want == ArmShift && kind == ArmShift) {
    if (v % 16 != 0 || v / 16 > FieldMax(width)) {
      AsmError(a, "Shift must be lsl #0, #16, #32 or #48");
      return Fit::Refused;
    }
    *word += Shifted(v / 16, b);
    return Fit::Yes;
  }
  const int64_t scale = e >= 0 && e < 63 ? e : 63;
  const uint64_t unit = uint64_t{1} << scale;
  if (want == ArmMem && kind == ArmMem) {
    const uint64_t offset = v >> 8;
    if (offset % unit != 0 || offset / unit > 0xFFF) {
      AsmError(a, "Memory offset misaligned or out of range");
      return Fit::Refused;
    }
    *word += Shifted(v & 31, b) + ((offset / unit) << 10);
    return Fit::Yes;
  }
  const bool signedForm = (want == ArmMem7 && kind == ArmMem) ||
                          (want == ArmMem7Pre && kind == ArmMemPre) ||
                          (want == ArmMem7Post && kind == ArmMemPost) ||
                          (want == ArmMem9Pre && kind == ArmMemPre) ||
                          (want == ArmMem9Post && kind == ArmMemPost);
  if (signedForm) {
    const bool seven = want == ArmMem7 || want == ArmMem7Pre || want == ArmMem7Post;
    const int bits = seven ? 7 : 9;
    const int at = seven ? 15 : 12;
    const int64_t offset = static_cast<int64_t>(v) >> 8;
    const bool negative = offset < 0;
    const uint64_t m = negative ? 0 - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
    const uint64_t limit = negative ? uint64_t{1} << (bits - 1) : (uint64_t{1} << (bits - 1)) - 1;
    if (m % unit != 0 || m / unit > limit) {
      AsmError(a, "Memory offset misaligned or out of range");
      return Fit::Refused;
    }
    const uint64_t q = negative ? 0 - m / unit : m / unit;
    *word += Shifted(v & 31, b) + ((q & FieldMax(bits)) << at);
    return Fit::Yes;
  }
  if (want == ArmBitmask && kind == ArmImm) {
    uint64_t field = 0;
    if (!BitmaskField(v, e, &field)) {
      AsmError(a, "Immediate cannot be encoded as a bitmask");
      return Fit::Refused;
    }
    *word += Shifted(field, b);
    return Fit::Yes;
  }
  if (want == ArmLslAmount && kind == ArmImm) {
    // lsl #n is ubfm #(-n mod size), #(size - 1 - n)
    const uint64_t size = e == 5 || e == 6 ? uint64_t{1} << e : 0;
    if (v >= size) {
      AsmError(a, "Immediate overflow");
      return Fit::Refused;
    }
    *word += Shifted((((size - v) & (size - 1)) << 6) | (size - 1 - v), b);
    return Fit::Yes;
  }
  if (want == ArmImm && kind == ArmImm) {
    if (v > FieldMax(width)) {
      AsmError(a, "Immediate overflow");
      return Fit::Refused;
    }
    *word += Shifted(v, b);
    return Fit::Yes;
  }
  return Fit::No;
}

// The whole form: Yes when every position fits, the operand list ending
// where the form's does.
Fit FormFits(TAsmBinZAV* a, const ArmCmd* f, uint64_t* word) {
  *word = 0;
  const uint64_t base = FormBase(f);
  for (int i = 0; i < 6; ++i) {
    const Fit fit = Position(a, f, base, i, word);
    if (fit == Fit::Refused) return fit;
    const bool noWant = f->Kind[i] == ArmNone, noOperand = a->armKind[i] == ArmNone;
    if (noWant != noOperand) return Fit::No;
    if (noWant) return Fit::Yes;
    if (fit == Fit::No) return Fit::No;
  }
  return Fit::Yes;
}

}  // namespace

int64_t EncodeArm64(TAsmBinZAV* a, AsmMnemonic* record) {
  int64_t condition = -1;
  if (*reinterpret_cast<const int64_t*>(record) == -1) {
    const auto* entry = reinterpret_cast<const ArmCondForm*>(record);
    condition = entry->Code;
    record = entry->Mnemonic;
  }
  // The condition written as the last operand of a conditional mnemonic
  // (csel x0, x1, x2, eq) selects its condition as a suffix would.
  if (condition < 0 && record->CondTable != nullptr) {
    for (int i = 5; i >= 1; --i) {
      if (a->armKind[i] == ArmNone) continue;
      if (a->armKind[i] == ArmCond) {
        condition = a->armValue[i];
        a->armKind[i] = a->armValue[i] = ArmNone;
      }
      break;
    }
  }
  a->byteCount = 0;
  const ArmCmd* f = record->FirstForm.Arm;
  if (f == nullptr) return 2;
  uint64_t word = 0;
  for (; f != nullptr; f = f->Next) {
    if (condition >= 0 && f->CondBegin == -1) continue;
    const Fit fit = FormFits(a, f, &word);
    if (fit == Fit::Refused) return 2;
    if (fit == Fit::Yes) break;
  }
  if (f == nullptr) {
    AsmError(a, "Uknown command or incorrect operands");
    return 2;
  }
  word += FormBase(f);
  if (a->target != 7) {
    if (const char* reason = UnpredictableTransfer(word)) {
      AsmError(a, reason);
      return 2;
    }
  }
  if (condition >= 0) {
    word += Shifted(static_cast<uint64_t>(condition), f->CondBegin);
  } else if (f->CondBegin != -1 && a->target == 7) {
    word += 0xE0000000;
  }
  uint8_t* out = a->outPtr;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
  AsmListLine(a, 4, a->locCounter);
  a->locCounter += 4;
  a->byteCount = 4;
  for (int i = 0; i < 6; ++i) a->armKind[i] = a->armValue[i] = -1;
  return 1;
}

}  // namespace zav
