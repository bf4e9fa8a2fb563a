// Turns one Intel-syntax instruction into the operand state that the
// assembler language hands to EncodeX86 (opA/opB, register codes with r8 to
// r15 as 20 to 27, register sizes, the size word, the memory operand, the
// values, 64-bit assembler mode), so that tests can write their rows as
// text that llvm-mc reads too. Operand sizes: a register its own, xmm 128,
// mm 64, a memory operand its size word (0 without one), an immediate 0.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asm/asm.h"

namespace zav_test {

struct AsmState {
  std::string mnemonic;
  bool ok = false;  // the text could be read
  int64_t numOper = 0;
  struct Operand {
    int64_t kind = 0, reg = -1, regSz = 0, size = 0;
    int64_t value = 0;
    bool hasValue = false;
  } op[3];
  int64_t base = -1, index = -1, scale = -1, ptrSz = 0;
  bool sizeWord = false;
  int64_t prefix = 0;  // rep 1, repe 2, repne 3, lock 4
};

namespace detail {

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::string Strip(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// A general register: code (r8-r15 as 20-27) and size; false if none.
inline bool GpReg(const std::string& w, int64_t* code, int64_t* size) {
  static const char* const k8[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
  static const char* const k16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
  static const char* const k32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  static const char* const k64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
  const char* const* sets[] = {k8, k16, k32, k64};
  const int64_t sizes[] = {8, 16, 32, 64};
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 8; ++i) {
      if (w == sets[s][i]) {
        *code = i;
        *size = sizes[s];
        return true;
      }
    }
  }
  if (w.size() >= 2 && w[0] == 'r' && isdigit(static_cast<unsigned char>(w[1]))) {
    size_t k = 1;
    int n = 0;
    while (k < w.size() && isdigit(static_cast<unsigned char>(w[k]))) n = n * 10 + (w[k++] - '0');
    if (n < 8 || n > 15) return false;
    std::string suffix = w.substr(k);
    *code = 20 + (n - 8);
    if (suffix.empty()) *size = 64;
    else if (suffix == "d") *size = 32;
    else if (suffix == "w") *size = 16;
    else if (suffix == "b") *size = 8;
    else return false;
    return true;
  }
  return false;
}

inline bool Number(const std::string& w, int64_t* v) {
  if (w.empty()) return false;
  char* end = nullptr;
  long long x = strtoll(w.c_str(), &end, 0);
  if (end == nullptr || *end != 0) return false;
  *v = x;
  return true;
}

}  // namespace detail

// Reads "mnemonic op, op[, op]" with the prefixes rep/repe/repne/lock.
inline AsmState ParseAsm(const std::string& text) {
  using namespace detail;
  AsmState st;
  std::string t = Lower(Strip(text));
  for (;;) {
    size_t sp = t.find(' ');
    std::string first = t.substr(0, sp);
    int64_t p = first == "rep" ? 1 : first == "repe" ? 2 : first == "repne" ? 3 : first == "lock" ? 4 : 0;
    if (p == 0 || sp == std::string::npos) break;
    st.prefix = p;
    t = Strip(t.substr(sp + 1));
  }
  size_t sp = t.find(' ');
  st.mnemonic = t.substr(0, sp);
  std::vector<std::string> ops;
  if (sp != std::string::npos) {
    std::string rest = t.substr(sp + 1);
    int depth = 0;
    std::string cur;
    for (char c : rest) {
      if (c == '[' || c == '(') ++depth;
      if (c == ']' || c == ')') --depth;
      if (c == ',' && depth == 0) {
        ops.push_back(Strip(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    ops.push_back(Strip(cur));
  }
  st.numOper = static_cast<int64_t>(ops.size());
  if (st.numOper > 3) return st;
  for (size_t i = 0; i < ops.size(); ++i) {
    std::string w = ops[i];
    AsmState::Operand& o = st.op[i];
    int64_t code, size, v;
    if (GpReg(w, &code, &size)) {
      o.kind = zav::KindReg;
      o.reg = code;
      o.regSz = o.size = size;
    } else if (w.rfind("xmm", 0) == 0 && Number(w.substr(3), &v) && v >= 0 && v < 16) {
      o.kind = zav::KindXmm;
      o.reg = v < 8 ? v : 20 + (v - 8);
      o.size = 128;
    } else if (w.rfind("mm", 0) == 0 && Number(w.substr(2), &v) && v >= 0 && v < 8) {
      o.kind = zav::KindMmx;
      o.reg = v;
      o.size = 64;
    } else if (w == "st" || w.rfind("st(", 0) == 0) {
      o.kind = zav::KindFpuReg;
      o.reg = w == "st" ? 0 : w[3] - '0';
    } else if (w == "fs" || w == "gs") {
      o.kind = zav::KindSegReg;
      o.reg = w == "fs" ? 4 : 5;
    } else if (w.find('[') != std::string::npos) {
      o.kind = zav::KindRegMem;
      size_t lb = w.find('[');
      std::string sizeWord = Strip(w.substr(0, lb));
      static const struct { const char* word; int64_t bits; } kSizes[] = {
          {"byte ptr", 8}, {"word ptr", 16}, {"dword ptr", 32}, {"qword ptr", 64},
          {"tbyte ptr", 80}, {"xmmword ptr", 0}, {"", 0}};
      bool known = false;
      for (const auto& s : kSizes) {
        if (sizeWord == s.word) {
          known = true;
          if (s.bits != 0) {
            st.sizeWord = true;
            st.ptrSz = s.bits;
            o.size = s.bits;
          }
        }
      }
      if (!known) return st;
      std::string inside = w.substr(lb + 1, w.find(']') - lb - 1);
      // terms joined by + and -
      std::string term;
      int sign = 1;
      auto take = [&](const std::string& raw, int sg) -> bool {
        std::string x = Strip(raw);
        if (x.empty()) return true;
        int64_t c, s, n;
        size_t star = x.find('*');
        if (star != std::string::npos) {
          std::string a = Strip(x.substr(0, star)), b = Strip(x.substr(star + 1));
          if (Number(a, &n) && GpReg(b, &c, &s)) std::swap(a, b);
          if (!GpReg(a, &c, &s) || !Number(b, &n)) return false;
          if (st.base == -1 && st.index == -1) {
            st.base = c;  // a lone scaled register stays in the base field
          } else if (st.index == -1) {
            st.index = c;
          } else {
            return false;
          }
          st.scale = n;
          return true;
        }
        if (x == "rip") return true;
        if (GpReg(x, &c, &s)) {
          if (st.base == -1) {
            st.base = c;
          } else if (st.index == -1) {
            if (st.scale != -1) {  // a scaled register came first: it is the index
              st.index = st.base;
              st.base = c;
            } else {
              st.index = c;
            }
          } else {
            return false;
          }
          return true;
        }
        if (!Number(x, &n)) return false;
        o.value += sg * n;
        o.hasValue = true;
        return true;
      };
      for (char ch : inside) {
        if (ch == '+' || ch == '-') {
          if (!take(term, sign)) return st;
          term.clear();
          sign = ch == '-' ? -1 : 1;
        } else {
          term += ch;
        }
      }
      if (!take(term, sign)) return st;
      if (o.hasValue && o.value == 0) o.hasValue = false;
    } else if (w.find(" ptr ") != std::string::npos && w.find('[') == std::string::npos) {
      // a size word before an immediate
      static const struct { const char* word; int64_t bits; } kImmSizes[] = {
          {"byte ptr ", 8}, {"word ptr ", 16}, {"dword ptr ", 32}, {"qword ptr ", 64}};
      bool known = false;
      for (const auto& s : kImmSizes) {
        if (w.rfind(s.word, 0) == 0 && Number(w.substr(strlen(s.word)), &v)) {
          known = true;
          st.sizeWord = true;
          st.ptrSz = s.bits;
          o.kind = zav::KindImm;
          o.value = v;
          o.hasValue = true;
        }
      }
      if (!known) return st;
    } else if (Number(w, &v)) {
      o.kind = zav::KindImm;
      o.value = v;
      o.hasValue = true;
    } else {
      return st;
    }
  }
  st.ok = true;
  return st;
}

// Loads the state into the assembler object as the assembler language does.
inline void ApplyAsm(zav::TAsmBinZAV* a, const AsmState& st) {
  zav::AsmResetOperands(a);
  // the compiler clears the extension flags after every statement
  a->wide1 = a->wide2 = a->wideIndex = 0;
  a->bAsm64 = 1;
  a->numOper = st.numOper;
  a->repLock = st.prefix;
  a->opA = st.op[0].kind;
  a->opB = st.op[1].kind;
  a->regA = st.op[0].kind != zav::KindRegMem && st.op[0].kind != zav::KindImm ? st.op[0].reg : -1;
  a->regB = st.op[1].kind != zav::KindRegMem && st.op[1].kind != zav::KindImm ? st.op[1].reg : -1;
  a->regSzA = st.op[0].regSz;
  a->regSzB = st.op[1].regSz;
  a->szA = st.op[0].size;
  a->szB = st.op[1].size;
  a->baseCode = st.base;
  a->indexCode = st.index;
  a->scale = st.scale;
  if (st.sizeWord) {
    a->bWP = 1;
    a->PtrSz = static_cast<uint8_t>(st.ptrSz);
  }
  a->valA = st.op[0].value;
  a->bValA = st.op[0].hasValue ? 1 : 0;
  // a later operand's value; the third operand's immediate when there is one
  const AsmState::Operand& later = st.numOper == 3 ? st.op[2] : st.op[1];
  a->valB = later.value;
  a->bImm = later.hasValue ? 1 : 0;
}

// The class value the compiler passes for a mnemonic: its operation row's,
// 0 when it has none.
inline int64_t ClassOf(const std::string& mnemonic) {
  for (const zav::AsmOpRow& row : zav::AsmOpTable) {
    if (detail::Lower(row.Mnemonic) == detail::Lower(mnemonic)) return row.Class;
  }
  return 0;
}

}  // namespace zav_test
