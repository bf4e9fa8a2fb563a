// The disassembler of the assembler object: the text of x86-64 machine code
// in Intel syntax, read back through the same instruction table the encoder
// writes from, so that it knows exactly the encodings the table holds.
//
// One instruction is taken at a time: its legacy prefixes (66, F2, F3, F0,
// the segment bytes) and a REX byte, then the table form whose opcode bytes,
// ModRM digit, operand size and operand kinds fit best. Its text is the
// mnemonic in lower case and the operands the form's words name:
//
//   mov rax, qword ptr [rbp-0x8]
//   add dword ptr [rip+0x40], 0x1
//   jne $+0x12                       (relative to the instruction's start)
//
// A sequence that no form fits takes one byte and reads "db 0x..", so that a
// listing never loses its place; only code of a target other than x86-64
// (the ARM tables) is not read, and nothing is taken there.
#include <cstdio>
#include <cstring>

#include "asm/asm.h"

namespace zav {
namespace {

constexpr int64_t kTextMax = kAsmTextLineBytes - 3;  // the line end and the NUL follow

const char* const kReg64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const kReg32[16] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* const kReg16[16] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
const char* const kReg8Rex[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                  "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
const char* const kReg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char* const kSegs[6] = {"es", "cs", "ss", "ds", "fs", "gs"};

// What the bytes before the opcode said.
struct Prefixes {
  int64_t length = 0;
  bool op16 = false;  // 66
  bool rep = false;   // F3
  bool repne = false; // F2
  bool lock = false;  // F0
  int64_t segment = -1;
  uint8_t rex = 0;    // 0 none, else 40..4F
  bool W() const { return (rex & 8) != 0; }
  int64_t R() const { return (rex & 4) != 0 ? 8 : 0; }
  int64_t X() const { return (rex & 2) != 0 ? 8 : 0; }
  int64_t B() const { return (rex & 1) != 0 ? 8 : 0; }
};

Prefixes ReadPrefixes(const uint8_t* code) {
  Prefixes p;
  static const uint8_t kSegBytes[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
  for (int guard = 0; guard < 4; ++guard) {
    const uint8_t b = code[p.length];
    bool taken = true;
    if (b == 0x66) {
      p.op16 = true;
    } else if (b == 0xF3) {
      p.rep = true;
    } else if (b == 0xF2) {
      p.repne = true;
    } else if (b == 0xF0) {
      p.lock = true;
    } else {
      taken = false;
      for (int s = 0; s < 6; ++s)
        if (b == kSegBytes[s]) {
          p.segment = s;
          taken = true;
        }
    }
    if (!taken) break;
    ++p.length;
  }
  if ((code[p.length] & 0xF0) == 0x40) p.rex = code[p.length++];
  return p;
}

// Case-blind equality of a table name and a lower-case word.
bool SameName(const char* name, const char* word) {
  for (; *word != 0; ++name, ++word) {
    const char c = *name >= 'A' && *name <= 'Z' ? static_cast<char>(*name + 32) : *name;
    if (c != *word) return false;
  }
  return *name == 0;
}

bool IsMandatoryPrefix(uint8_t b) { return b == 0x66 || b == 0xF2 || b == 0xF3; }
bool HasPrefix(const Prefixes& p, uint8_t b) {
  return (b == 0x66 && p.op16) || (b == 0xF3 && p.rep) || (b == 0xF2 && p.repne);
}

// The parts of an instruction once a form fits.
struct Decoded {
  const AsmCmd* form = nullptr;
  const char* name = nullptr;
  int64_t score = -1;
  int64_t opcodeEnd = 0;  // offset just past the opcode bytes
  int64_t opcodeReg = 0;  // the register of a +r / +i opcode
  bool usedMandatory = false;
};

// The width of a general-purpose operand of the form: 8, 16 or 32 (which
// REX.W turns into 64).
int64_t GeneralSize(const AsmCmd* f) {
  if (f->Op1Kind == KindReg || f->Op1Kind == KindRegMem) return f->Op1Size;
  if (f->Op2Kind == KindReg || f->Op2Kind == KindRegMem) return f->Op2Size;
  return f->ImmSize;
}

bool IsRmKind(int64_t kind) {
  return kind == KindRegMem || kind == KindXmmMem || kind == KindMmxMem || kind == KindMem ||
         kind == KindRealMem || kind == KindFarMem;
}
bool IsMemoryOnly(int64_t kind) { return kind == KindMem || kind == KindRealMem || kind == KindFarMem; }

// How well the form fits the bytes at code + p.length; -1 when it does not.
// A longer opcode, a mandatory prefix, a ModRM digit and an operand size
// that agrees with the 66 prefix each count for it.
int64_t FormScore(const AsmCmd* f, bool quadName, const uint8_t* code, const Prefixes& p, Decoded* d) {
  if (f->Unusable != 0 || f->OpcodeLength <= 0 || f->OpcodeLength > 4) return -1;
  int64_t first = 0;
  bool mandatory = false;
  // A prefix byte that the table writes as the form's first opcode byte
  // (F3 90, 66 0F 6E) or a REX byte it writes so (48 99) was read with the
  // prefixes.
  if (f->OpcodeLength > 1 && IsMandatoryPrefix(f->Opcode[0])) {
    if (!HasPrefix(p, f->Opcode[0])) return -1;
    first = 1;
    mandatory = true;
  } else if (f->OpcodeLength > 1 && (f->Opcode[0] & 0xF0) == 0x40) {
    if (p.rex != f->Opcode[0]) return -1;
    first = 1;
    mandatory = true;
  }
  int64_t at = p.length;
  int64_t reg = 0;
  for (int64_t i = first; i < f->OpcodeLength; ++i, ++at) {
    const bool last = i == f->OpcodeLength - 1;
    if (last && f->RegInOpcode != 0) {
      if ((code[at] & 0xF8) != f->Opcode[i]) return -1;
      reg = code[at] & 7;
    } else if (code[at] != f->Opcode[i]) {
      return -1;
    }
  }
  if (f->HasModRM != 0) {
    const uint8_t modrm = code[at];
    if (f->RegIsDigit != 0 && ((modrm >> 3) & 7) != f->RegDigit) return -1;
    const bool registerForm = (modrm >> 6) == 3;
    if (registerForm && (IsMemoryOnly(f->Op1Kind) || IsMemoryOnly(f->Op2Kind))) return -1;
  }
  int64_t score = 16 * f->OpcodeLength + (mandatory ? 64 : 0) + (f->RegIsDigit != 0 ? 4 : 0);
  if (f->RegInOpcode == 0) score += 2;
  const bool sixteen = GeneralSize(f) == 16;
  if (!mandatory) {
    if (p.op16 == sixteen) score += 8;
  }
  // Between forms of the same bytes: under REX.W the quadword name of a
  // pair (movq over movd, cmpsq over cmpsd), else the other; then the form
  // without operands (int3 over int 3).
  score = 8 * score + (p.W() == quadName ? 2 : 0) + (f->OperandCount == 0 ? 1 : 0);
  d->opcodeEnd = at;
  d->opcodeReg = reg;
  d->usedMandatory = mandatory;
  return score;
}

// Writes into a bounded text.
struct Text {
  char* at;
  int64_t used = 0;
  void Put(const char* s) {
    while (*s != 0 && used < kTextMax) at[used++] = *s++;
    at[used] = 0;
  }
  void Hex(int64_t value, bool sign) {
    char buffer[24];
    if (sign && value < 0) {
      std::snprintf(buffer, sizeof buffer, "-0x%llx", static_cast<unsigned long long>(-static_cast<uint64_t>(value)));
    } else {
      std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    }
    Put(buffer);
  }
};

int64_t ReadSigned(const uint8_t* b, int64_t bytes) {
  switch (bytes) {
    case 1: return static_cast<int8_t>(b[0]);
    case 2: {
      int16_t v;
      std::memcpy(&v, b, 2);
      return v;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, b, 4);
      return v;
    }
    case 8: {
      int64_t v;
      std::memcpy(&v, b, 8);
      return v;
    }
    default: return 0;
  }
}

const char* GeneralName(int64_t reg, int64_t bits, const Prefixes& p) {
  switch (bits) {
    case 64: return kReg64[reg & 15];
    case 16: return kReg16[reg & 15];
    case 8: return p.rex != 0 ? kReg8Rex[reg & 15] : kReg8[reg & 7];
    default: return kReg32[reg & 15];
  }
}

const char* PtrWord(int64_t bits) {
  switch (bits) {
    case 8: return "byte ptr ";
    case 16: return "word ptr ";
    case 32: return "dword ptr ";
    case 64: return "qword ptr ";
    case 80: return "tbyte ptr ";
    case 128: return "xmmword ptr ";
    default: return "";
  }
}

// The ModRM operand's memory form, with its SIB byte and displacement.
struct MemoryOperand {
  int64_t base = -1;   // -1 none; 16 rip
  int64_t index = -1;
  int64_t scale = 1;
  int64_t disp = 0;
  int64_t length = 0;  // bytes after the ModRM byte
};

MemoryOperand ReadMemory(const uint8_t* after, uint8_t modrm, const Prefixes& p) {
  MemoryOperand m;
  const int64_t mod = modrm >> 6;
  const int64_t rm = modrm & 7;
  int64_t dispBytes = mod == 1 ? 1 : mod == 2 ? 4 : 0;
  if (rm == 4) {
    const uint8_t sib = after[m.length++];
    const int64_t index = ((sib >> 3) & 7) | p.X();
    const int64_t base = sib & 7;
    m.scale = int64_t{1} << (sib >> 6);
    if (index != 4) m.index = index;
    if (base == 5 && mod == 0) {
      dispBytes = 4;
    } else {
      m.base = base | p.B();
    }
  } else if (rm == 5 && mod == 0) {
    m.base = 16;
    dispBytes = 4;
  } else {
    m.base = rm | p.B();
  }
  m.disp = ReadSigned(after + m.length, dispBytes);
  m.length += dispBytes;
  return m;
}

void PutMemory(Text* t, const MemoryOperand& m, int64_t bits, const Prefixes& p) {
  t->Put(PtrWord(bits));
  if (p.segment >= 0) {
    t->Put(kSegs[p.segment]);
    t->Put(":");
  }
  t->Put("[");
  bool any = false;
  if (m.base == 16) {
    t->Put("rip");
    any = true;
  } else if (m.base >= 0) {
    t->Put(kReg64[m.base]);
    any = true;
  }
  if (m.index >= 0) {
    if (any) t->Put("+");
    t->Put(kReg64[m.index]);
    if (m.scale != 1) {
      char s[4] = {'*', static_cast<char>('0' + m.scale), 0, 0};
      t->Put(s);
    }
    any = true;
  }
  if (m.disp != 0 || !any) {
    if (any && m.disp >= 0) t->Put("+");
    t->Hex(m.disp, true);
  }
  t->Put("]");
}

// Decodes the instruction at code into text; the bytes it took.
int64_t DisassembleOne(const TAsmBinZAV* a, const uint8_t* code, char* out) {
  const Prefixes p = ReadPrefixes(code);
  Decoded best;
  // The list holds the mnemonics newest first, so that of two forms that fit
  // as well the one earlier in the table (jne before jnz) wins.
  for (const AsmMnemonic* m = a->cmdList; m != nullptr; m = m->Next) {
    const uint64_t length = std::strlen(m->Name);
    const bool quadName = length > 1 && (m->Name[length - 1] == 'Q' || m->Name[length - 1] == 'q');
    for (const AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) {
      Decoded d;
      const int64_t score = FormScore(f, quadName, code, p, &d);
      if (score >= 0 && score >= best.score) {
        best = d;
        best.score = score;
        best.form = f;
        best.name = m->Name;
      }
    }
  }
  Text t{out};
  if (best.form == nullptr) {
    t.Put("db ");
    t.Hex(code[0], false);
    return 1;
  }
  const AsmCmd* f = best.form;
  int64_t at = best.opcodeEnd;
  uint8_t modrm = 0;
  MemoryOperand mem;
  if (f->HasModRM != 0) {
    modrm = code[at++];
    if ((modrm >> 6) != 3) {
      mem = ReadMemory(code + at, modrm, p);
      at += mem.length;
    }
  }
  // The 32-bit forms stand for the 64-bit operation under REX.W; push and
  // pop move 64 bits whatever the prefix, and lea names no memory size.
  const bool stackWord = SameName(best.name, "push") || SameName(best.name, "pop");
  const bool addressOnly = SameName(best.name, "lea");
  const bool signExtends = SameName(best.name, "movsxd");  // its source stays 32 bits
  const auto width = [&](int64_t bits) { return bits == 32 && (p.W() || stackWord) ? 64 : bits; };
  int64_t immBytes = f->ImmSize / 8;
  const bool moveImm64 = f->RegInOpcode == 1 && f->ImmSize == 32 && p.W() && f->Opcode[0] == 0xB8;
  if (moveImm64) immBytes = 8;
  const int64_t immAt = at;
  int64_t relBytes = 0;
  if (f->Op1Kind == KindRel) relBytes = f->Op1Size == 8 ? 1 : 4;
  at += immBytes + relBytes;

  if (p.lock) t.Put("lock ");
  if (!best.usedMandatory && p.rep && f->HasModRM == 0 && f->OperandCount == 0) t.Put("rep ");
  if (!best.usedMandatory && p.repne && f->HasModRM == 0 && f->OperandCount == 0) t.Put("repne ");
  // The table tells two instructions of one name apart by a suffix
  // (MOVSD_SSE beside the string MOVSD): the text has the name alone.
  for (const char* c = best.name; *c != 0 && *c != '_'; ++c) {
    const char lower[2] = {static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c), 0};
    t.Put(lower);
  }

  bool fixedUsed = false;
  const bool modrmRegFree = f->HasModRM != 0 && f->RegIsDigit == 0;
  bool modrmRegUsed = false;
  const auto regField = [&]() { return static_cast<int64_t>((modrm >> 3) & 7) | p.R(); };
  const auto rmField = [&]() { return static_cast<int64_t>(modrm & 7) | p.B(); };
  // The r/m operand: a register of the kind asked, or memory.
  const auto putRm = [&](int64_t kind, int64_t bits) {
    const auto rmWidth = [&](int64_t b) { return signExtends ? b : width(b); };
    if ((modrm >> 6) == 3) {
      if (kind == KindXmmMem) {
        t.Put("xmm");
        char n[4];
        std::snprintf(n, sizeof n, "%d", static_cast<int>(rmField()));
        t.Put(n);
      } else {
        t.Put(GeneralName(rmField(), rmWidth(bits), p));
      }
    } else {
      PutMemory(&t, mem, addressOnly ? 0 : kind == KindRegMem ? rmWidth(bits) : bits, p);
    }
  };
  const auto putXmm = [&](int64_t reg) {
    char n[8];
    std::snprintf(n, sizeof n, "xmm%d", static_cast<int>(reg));
    t.Put(n);
  };
  const auto putImm = [&](int64_t bytes) {
    const int64_t v = ReadSigned(code + immAt, bytes);
    t.Hex(v, !moveImm64);
  };
  bool firstOperand = true;
  const auto comma = [&]() {
    t.Put(firstOperand ? " " : ", ");
    firstOperand = false;
  };
  if (f->St0Position == 2) {
    comma();
    t.Put("st(0)");
  }
  const int64_t slots = f->OperandCount >= 2 ? 2 : f->OperandCount;
  for (int64_t s = 0; s < slots; ++s) {
    const int64_t kind = s == 0 ? f->Op1Kind : f->Op2Kind;
    const int64_t bits = s == 0 ? f->Op1Size : (f->OperandCount == 3 ? f->Op1Size : f->Op2Size);
    if (kind == KindNone) continue;
    comma();
    if (kind == KindImm) {
      if (f->HasFixedImm != 0) {
        t.Hex(f->FixedImm, false);
      } else {
        putImm(immBytes);
      }
    } else if (kind == KindRel) {
      const int64_t rel = ReadSigned(code + immAt + immBytes, relBytes);
      t.Put("$+");
      t.Hex(rel + at, true);
    } else if (kind == KindReg) {
      if (f->HasFixedReg != 0 && !fixedUsed && !modrmRegFree && f->RegInOpcode == 0) {
        fixedUsed = true;
        t.Put(GeneralName(f->FixedReg, width(f->FixedRegSize), p));
      } else if (f->RegInOpcode == 1) {
        t.Put(GeneralName(best.opcodeReg | p.B(), width(bits), p));
      } else if (modrmRegFree && !modrmRegUsed) {
        modrmRegUsed = true;
        t.Put(GeneralName(regField(), width(bits), p));
      } else {
        putRm(KindRegMem, bits);
      }
    } else if (kind == KindXmm) {
      if (modrmRegFree && !modrmRegUsed) {
        modrmRegUsed = true;
        putXmm(regField());
      } else {
        putXmm(rmField());
      }
    } else if (kind == KindFpuReg) {
      char n[8];
      std::snprintf(n, sizeof n, "st(%d)", static_cast<int>(best.opcodeReg));
      t.Put(n);
    } else if (kind == KindSegReg) {
      t.Put(kSegs[(f->HasFixedReg != 0 ? f->FixedReg : ((modrm >> 3) & 7)) % 6]);
    } else if (IsRmKind(kind)) {
      putRm(kind, bits);
    } else {
      t.Put("?");
    }
  }
  if (f->OperandCount == 3) {
    comma();
    putImm(immBytes);
  }
  if (f->St0Position == 1) {
    comma();
    t.Put("st(0)");
  }
  return at;
}

}  // namespace

// count instructions from code, each on a line of its own; flags 0 is the
// Intel syntax (the only one). Nothing is taken of code for an ARM target
// (the ARM tables, or native ARM64 code lowered beside the x86 table), and
// nothing from an object whose table is not loaded.
int64_t AsmDisassemble(TAsmBinZAV* a, const uint8_t* code, char* text, int64_t count, int64_t flags) {
  (void)flags;
  if (text != nullptr) *text = 0;
  if (a == nullptr || code == nullptr || text == nullptr || a->target != 0 || a->arm64Code != 0 ||
      a->cmdList == nullptr)
    return 0;
  int64_t taken = 0;
  char* at = text;
  for (int64_t i = 0; i < (count > 0 ? count : 1); ++i) {
    const int64_t n = DisassembleOne(a, code + taken, at);
    if (n <= 0) break;
    taken += n;
    at += std::strlen(at);
    *at++ = '\r';
    *at++ = '\n';
    *at = 0;
  }
  return taken;
}

}  // namespace zav
