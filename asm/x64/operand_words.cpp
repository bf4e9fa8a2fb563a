// The operand words of the x86-64 instruction table: Intel notations such as
// "r/m32", "imm8", "xmm2/m128" or "ST(i)", named registers ("al", "CS") and
// literal numbers. Each word writes its kind, slot and size (and for some a
// named register, a literal value or the ModRM flag) into the line's form.
#include <cstring>
#include <string_view>

#include "asm/detail/x64.h"
#include "text/text.h"

namespace zav::x64 {
namespace {

// The word (n bytes before its zero) equals the notation, letters A to Z in
// either case. The notations are ASCII, so this is what the folding
// whole-word match of the text layer answers for them, without its call per
// notation tried. Words of another length are refused at once; two bytes
// that fold to one differ at most in the case bit, so bytes that differ
// elsewhere are refused before they are folded.
bool Is(const char* word, size_t n, std::string_view notation) {
  if (n != notation.size()) return false;
  for (size_t k = 0; k < n; ++k) {
    uint8_t x = static_cast<uint8_t>(word[k]), y = static_cast<uint8_t>(notation[k]);
    if (x != y) {
      if ((x | 0x20) != (y | 0x20)) return false;
      if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 0x20);
      if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 0x20);
      if (x != y) return false;
    }
  }
  return true;
}

// Index of the first of the listed words that equals word, or -1.
template <int N>
int WhichOf(const char* word, size_t n, const std::string_view (&list)[N]) {
  for (int i = 0; i < N; ++i) {
    if (Is(word, n, list[i])) return i;
  }
  return -1;
}

// Slot by count: the operand count rises first, then the word fills slot 1
// when it is now 1 and slot 2 otherwise (a third word overwrites slot 2).
void PutByCount(AsmCmd* f, int64_t kind, int64_t size, bool has_size) {
  ++f->OperandCount;
  if (f->OperandCount == 1) {
    f->Op1Kind = kind;
    if (has_size) f->Op1Size = size;
  } else {
    f->Op2Kind = kind;
    if (has_size) f->Op2Size = size;
  }
}

void PutSlot1(AsmCmd* f, int64_t kind, int64_t size) {
  ++f->OperandCount;
  f->Op1Kind = kind;
  f->Op1Size = size;
}

void PutSlot2(AsmCmd* f, int64_t kind, int64_t size) {
  ++f->OperandCount;
  f->Op2Kind = kind;
  f->Op2Size = size;
}

// The ModRM rules, tested before the word records its own kind: a form
// without a register suffix gets its ModRM byte from its first word with a
// rule; one with a suffix only from a later word behind a fitting slot 1.
void RuleA(AsmCmd* f) {
  if (f->RegInOpcode == 0 || f->Op1Kind == KindRegMem || f->Op1Kind == KindReg) f->HasModRM = 1;
}
void RuleB(AsmCmd* f) {
  if (f->RegInOpcode == 0 || f->Op1Kind == KindMmx || f->Op1Kind == KindRegMem ||
      f->Op1Kind == KindMmxMem) {
    f->HasModRM = 1;
  }
}
void RuleC(AsmCmd* f) {
  if (f->RegInOpcode == 0 || f->Op1Kind == KindXmm || f->Op1Kind == KindXmmMem ||
      f->Op1Kind == KindRegMem || f->Op1Kind == KindMem) {
    f->HasModRM = 1;
  }
}

const int64_t kSizes3[] = {8, 16, 32};

}  // namespace

// The words are tried in a fixed order and the first that matches decides;
// a word of decimal digits is a literal number. Sizes pair with the words in
// order ("r8" 8, "r16" 16, "r32" 32).
bool ClassifyOperandWord(AsmCmd* f, const char* w) { return ClassifyOperandWord(f, w, std::strlen(w)); }

bool ClassifyOperandWord(AsmCmd* f, const char* w, size_t n) {
  static constexpr std::string_view kImm[] = {"imm8", "imm16", "imm32"};
  static constexpr std::string_view kReg[] = {"r8", "r16", "r32"};
  static constexpr std::string_view kRm[] = {"r/m8", "r/m16", "r/m32"};
  static constexpr std::string_view kAcc[] = {"al", "ax", "eax"};
  static constexpr std::string_view kDat[] = {"dl", "dx", "edx"};
  static constexpr std::string_view kCnt[] = {"cl", "cx", "ecx"};
  static constexpr std::string_view kSeg[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
  static constexpr std::string_view kRelShort[] = {"rel8", "rel16"};
  static constexpr std::string_view kRelLong[] = {"rel32", "rel16/32"};
  static constexpr std::string_view kFarMem[] = {"m16:16", "m16:32"};
  static constexpr std::string_view kFarImm[] = {"ptr16:16", "ptr16:32"};
  static constexpr std::string_view kMm2[] = {"mm2", "mm2/m64"};
  static constexpr std::string_view kXmm12[] = {"xmm1", "xmm2"};
  static constexpr std::string_view kXmmM[] = {"xmm/m32", "xmm/m64"};
  static constexpr std::string_view kXmm2M[] = {"xmm2/m32", "xmm2/m64", "xmm2/m128"};
  static constexpr std::string_view kMem[] = {"m16", "m32", "m64", "m128"};
  static constexpr std::string_view kMemInt[] = {"m16int", "m32int", "m64int", "m80int"};
  static constexpr std::string_view kMemReal[] = {"m32real", "m64real", "m80real"};
  static constexpr std::string_view kCr[] = {"CR0", "CR1", "CR2", "CR3", "CR4"};

  // A word can only equal the notations of its own first letter, so each
  // group is tried only for the letter its notations begin with: the first
  // notation the word equals is the one the whole order would find.
  uint8_t lead = static_cast<uint8_t>(w[0]);
  if (lead >= 'A' && lead <= 'Z') lead = static_cast<uint8_t>(lead + 0x20);
  int i;
  if (lead == 'i' && (i = WhichOf(w, n, kImm)) >= 0) {
    int64_t size = kSizes3[i];
    ++f->OperandCount;
    if (f->OperandCount == 1) {
      f->Op1Kind = KindImm;
      f->Op1Size = size;
    } else {
      if (f->Op2Kind == KindNone) f->Op2Kind = KindImm;
      f->Op2Size = size;
    }
    f->ImmSize = size;
    return true;
  }
  if (lead == 'r' && (i = WhichOf(w, n, kReg)) >= 0) {
    RuleA(f);
    PutByCount(f, KindReg, kSizes3[i], true);
    return true;
  }
  if (lead == 'r' && (i = WhichOf(w, n, kRm)) >= 0) {
    RuleA(f);
    PutByCount(f, KindRegMem, kSizes3[i], true);
    return true;
  }
  if (lead == 'a' || lead == 'c' || lead == 'd' || lead == 'e') {
    const std::string_view* groups[] = {kAcc, kDat, kCnt};
    const uint8_t codes[] = {0, 2, 1};
    for (int g = 0; g < 3; ++g) {
      for (int k = 0; k < 3; ++k) {
        if (Is(w, n, groups[g][k])) {
          PutByCount(f, KindReg, kSizes3[k], true);
          f->HasFixedReg = 1;
          f->FixedReg = codes[g];
          f->FixedRegSize = kSizes3[k];
          return true;
        }
      }
    }
  }
  if ((lead == 'e' || lead == 'c' || lead == 's' || lead == 'd' || lead == 'f' || lead == 'g') &&
      (i = WhichOf(w, n, kSeg)) >= 0) {
    PutByCount(f, KindSegReg, 0, false);
    f->HasFixedReg = 1;
    f->FixedReg = static_cast<uint8_t>(i);
    return true;
  }
  if (lead == 'r' && (i = WhichOf(w, n, kRelShort)) >= 0) {
    PutSlot1(f, KindRel, i == 0 ? 8 : 16);
    return true;
  }
  if (lead == 'r' && WhichOf(w, n, kRelLong) >= 0) {
    PutSlot1(f, KindRel, 32);
    return true;
  }
  if (lead == 'm' && (i = WhichOf(w, n, kFarMem)) >= 0) {
    PutByCount(f, KindFarMem, i + 1, true);
    return true;
  }
  if (lead == 'p' && WhichOf(w, n, kFarImm) >= 0) {
    f->OperandCount = 2;
    f->Op1Kind = KindFarImm;
    f->Op2Kind = KindImm;
    f->Op1Size = 16;
    return true;
  }
  if (lead == 's' && f->OperandCount == 0 && Is(w, n, "ST(i)")) {
    f->OperandCount = 1;
    f->Op1Kind = KindFpuReg;
    return true;
  }
  if (lead == 's' && Is(w, n, "ST(0)")) {
    f->St0Position = f->Op1Kind == KindFpuReg ? 1 : 2;
    return true;
  }
  if (lead == 'm' && Is(w, n, "mm")) {
    RuleB(f);
    PutByCount(f, KindMmx, 64, true);
    return true;
  }
  if (lead == 'm' && Is(w, n, "mm1")) {
    RuleB(f);
    PutSlot1(f, KindMmxMem, 64);
    return true;
  }
  if (lead == 'm' && WhichOf(w, n, kMm2) >= 0) {
    RuleB(f);
    PutSlot2(f, KindMmxMem, 64);
    return true;
  }
  if (lead == 'm' && Is(w, n, "mm/m64")) {
    RuleB(f);
    PutByCount(f, KindMmxMem, 64, true);
    return true;
  }
  if (lead == 'x' && Is(w, n, "xmm")) {
    RuleC(f);
    PutByCount(f, KindXmm, 64, true);
    return true;
  }
  if (lead == 'x' && WhichOf(w, n, kXmm12) >= 0) {
    RuleC(f);
    PutByCount(f, KindXmm, 128, true);
    return true;
  }
  if (lead == 'x' && (i = WhichOf(w, n, kXmmM)) >= 0) {
    RuleC(f);
    PutByCount(f, KindXmmMem, i == 0 ? 32 : 64, true);
    return true;
  }
  if (lead == 'x' && (i = WhichOf(w, n, kXmm2M)) >= 0) {
    static const int64_t kSizes[] = {32, 64, 128};
    RuleC(f);
    PutByCount(f, KindXmmMem, kSizes[i], true);
    return true;
  }
  if (lead == 'm' && Is(w, n, "m8")) {
    PutSlot1(f, KindMem, 8);
    return true;
  }
  if (lead == 'm' && (i = WhichOf(w, n, kMem)) >= 0) {
    static const int64_t kSizes[] = {16, 32, 64, 128};
    PutByCount(f, KindMem, kSizes[i], true);
    return true;
  }
  if (lead == 'm' && (i = WhichOf(w, n, kMemInt)) >= 0) {
    static const int64_t kSizes[] = {16, 32, 64, 80};
    f->OperandCount = 1;
    f->Op1Kind = KindMem;
    f->Op1Size = kSizes[i];
    return true;
  }
  if (lead == 'm' && (i = WhichOf(w, n, kMemReal)) >= 0) {
    static const int64_t kSizes[] = {32, 64, 80};
    f->OperandCount = 1;
    f->Op1Kind = KindRealMem;
    f->Op1Size = kSizes[i];
    return true;
  }
  if (lead == 's' && Is(w, n, "sreg")) {
    PutByCount(f, KindSegReg, 0, false);
    return true;
  }
  if (lead == 'd' && Is(w, n, "DR0-DR7")) {
    PutByCount(f, KindDebugReg, 32, true);
    return true;
  }
  if (lead == 'c' && (i = WhichOf(w, n, kCr)) >= 0) {
    PutByCount(f, KindCtrlReg, 32, true);
    f->FixedReg = static_cast<uint8_t>(i);
    return true;
  }
  if (w[0] != 0 && g_StrUtil.CheckAfterSkip(w, "0123456789", nullptr) == 1) {
    ++f->OperandCount;
    if (f->OperandCount == 1) {
      f->Op1Kind = KindImm;
    } else if (f->OperandCount == 2) {
      f->Op2Kind = KindImm;
    }
    const char* cursor = w;
    int64_t value = 0;
    // Mode 0: a leading 0 reads octal. A word of digits only always reads.
    if (g_StrUtil.StrToNumber(&cursor, " \\0", &value, nullptr) != 0) value = 0;
    f->HasFixedImm = 1;
    f->FixedImm = value;
    return true;
  }
  return false;
}

bool SameNameFold(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  // Most names tried differ in their first letter: two ASCII first bytes
  // that differ once folded answer at once, as the whole match would.
  uint8_t x = static_cast<uint8_t>(a[0]), y = static_cast<uint8_t>(b[0]);
  if (x < 0x80 && y < 0x80) {
    if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 0x20);
    if (x != y) return false;
  }
  const char* cursor = a;
  return g_StrUtil.MatchWord(&cursor, b, kMatchWordFold) == 1;
}

}  // namespace zav::x64
