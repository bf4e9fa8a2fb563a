// Private pieces of the x86-64 encoders shared between their files.
#pragma once

#include <cstdint>

#include "asm/asm.h"

namespace zav::x64 {

// Longest operand word of a table line that the loader takes (the buffer
// holds one more byte for the NUL); a longer word fails its line.
constexpr int64_t kOperandWordMax = 31;

// Classifies one operand word of a table line (cut, NUL-terminated) into the
// line's form. False for a word the table notation does not know.
bool ClassifyOperandWord(AsmCmd* form, const char* word);

// Case-insensitive equality of two whole texts (ASCII letters).
bool SameNameFold(const char* a, const char* b);

// Clears the request groups of a code generator (mem1 ... imm2, the wide
// flags and the index flag).
void ClearRequest(TAsmBinZAV* a);

// The working values of one EncodeX86 call that matching hands to the byte
// writer.
struct MatchState {
  int64_t immSize = 0;  // the instruction's immediate size in bits
  bool isRet = false;   // the mnemonic is ret
  int stPair = 0;       // two FPU registers: 1 ST(i),ST(0); 2 ST(0),ST(i)
  bool sizeWordVsRegister = false;  // a sized memory A against a register of another size
};

// The checks and size decisions on the operand state before matching. 1 to
// go on, 2 refused (reported unless the Part keeps it silent).
int64_t PrepareOperands(TAsmBinZAV* a, const AsmMnemonic* m, int64_t cls, MatchState* st);
// The first form of the record that fits the operand state, or null.
AsmCmd* SelectForm(TAsmBinZAV* a, const AsmMnemonic* m, int64_t cls, MatchState* st);
// True when the class lets a 32-bit form stand for a 64-bit operand.
inline bool Promotable(const TAsmBinZAV* a, int64_t cls) {
  return cls == 1 || cls == 3 || cls == 5 || a->bAsm64 != 0;
}

// Writes the byte sequence of an encoded instruction: the byte count so far.
struct ByteOut {
  uint8_t* base;
  int64_t length;
  void Put(uint8_t b) { base[length++] = b; }
  // value little-endian in count bytes (1, 2, 4 or 8)
  void PutLe(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) Put(static_cast<uint8_t>(value >> (8 * i)));
  }
};

}  // namespace zav::x64
