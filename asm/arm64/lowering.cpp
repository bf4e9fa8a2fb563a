// The ARM64 lowering of the code generator's requests: a fixed sequence of
// words per operation and operand form, keeping the x86 meaning the
// generators rely on (rax and rdx as the implicit registers of mul, div and
// idiv, compare then branch on the flags, read-modify-write memory
// operands). x16 holds a memory operand 1 (and a pushed constant or a call
// target), x17 a memory or constant operand 2.
//
// Register 31 is sp wherever a request names it: it is read and written
// only through the forms that take sp there (add immediate, the extended
// register forms, the base of a load or store); where the operation has no
// such form (a load's or store's data register among them) it goes through
// a scratch register, or the request is refused.
#include <utility>

#include "asm/asm.h"

namespace zav {

namespace {

constexpr int64_t kX16 = 16;
constexpr int64_t kX17 = 17;
constexpr int64_t kSp = 31;

uint32_t R(int64_t r) { return static_cast<uint32_t>(r) & 31; }

// The operand forms of a request.
enum class Form { Reg, Mem, Imm };

struct Request {
  TAsmBinZAV* a;
  Form one, two;
  int64_t d, s, x;        // ARM64 registers of operand 1, operand 2, operand 2's index
  int64_t disp1, disp2;   // the displacements, sign-extended from 32 bits
  uint64_t imm;           // operand 2's immediate, all 64 bits
  int64_t w;              // operation width in bits
  int64_t wide;           // w is 64

  void Put(uint32_t word) const { ArmPutWord(a, word); }
  // The wide or 32-bit form of a word.
  uint32_t Pick(uint32_t wideWord, uint32_t narrowWord) const {
    return wide != 0 ? wideWord : narrowWord;
  }
  void Load(int64_t r, int64_t base, int64_t disp, int64_t size) const {
    ArmEmitLoadStore(a, r, base, disp, 1, size);
  }
  void Store(int64_t r, int64_t base, int64_t disp) const { ArmEmitLoadStore(a, r, base, disp, 0, w); }
  // r itself, or scratch holding sp when r is sp (mov scratch, sp).
  int64_t Readable(int64_t r, int64_t scratch) const {
    if (r != kSp) return r;
    Put(0x910003E0 | R(scratch));  // add scratch, sp, #0
    return scratch;
  }
  // The destination of a read-modify-write: x16 loaded from [op1] when
  // operand 1 is memory, else d.
  int64_t Target() const {
    if (one != Form::Mem) return d;
    Load(kX16, d, disp1, w);
    return kX16;
  }
  void StoreBack() const {
    if (one == Form::Mem) Store(kX16, d, disp1);
  }
};

Request Read(TAsmBinZAV* a) {
  Request q{};
  q.a = a;
  q.one = a->mem1 != 0 ? Form::Mem : Form::Reg;
  if (a->mem2 != 0) {
    q.two = Form::Mem;
  } else if (a->reg2 == 0 && a->r2b == 0) {
    q.two = Form::Imm;
  } else {
    q.two = Form::Reg;
  }
  q.d = ArmRegOf(a->reg1);
  q.s = ArmRegOf(a->reg2);
  q.x = ArmRegOf(a->r2b);
  q.disp1 = static_cast<int32_t>(a->imm1);
  q.disp2 = static_cast<int32_t>(a->imm2);
  q.imm = static_cast<uint64_t>(a->imm2);
  if (a->b32Op != 0) {
    q.w = 32;
  } else if (a->bWP != 0 && a->PtrSz >= 1 && a->PtrSz <= 31) {
    q.w = a->PtrSz;
  } else {
    q.w = 64;
  }
  q.wide = q.w == 64 ? 1 : 0;
  return q;
}

constexpr uint32_t kMovSpX16 = 0x9100021F;  // mov sp, x16

void Mov(const Request& q) {
  if (q.one == Form::Mem) {
    if (q.two == Form::Imm) {
      ArmEmitMovImm(q.a, kX16, q.imm, q.wide);
      q.Store(kX16, q.d, q.disp1);
    } else {
      q.Store(q.Readable(q.s, kX16), q.d, q.disp1);
    }
    return;
  }
  const int64_t d = q.d == kSp ? kX16 : q.d;  // sp is written through x16
  if (q.two == Form::Mem) {
    q.Load(d, q.s, q.disp2, q.w);
    if (d != q.d) q.Put(kMovSpX16);
    return;
  }
  if (q.two == Form::Imm && q.a->numOper == 2) {
    ArmEmitMovImm(q.a, d, q.imm, q.wide);
    if (d != q.d) q.Put(kMovSpX16);
    return;
  }
  if (q.d == kSp || q.s == kSp) {
    q.Put(q.Pick(0x91000000, 0x11000000) | R(q.s) << 5 | R(q.d));  // mov to or from sp
  } else {
    q.Put(q.Pick(0xAA0003E0, 0x2A0003E0) | R(q.s) << 16 | R(q.d));  // orr d, zr, s
  }
}

void Movzx(const Request& q) {
  const int64_t size = q.a->PtrSz == 16 ? 16 : 8;
  if (q.two == Form::Mem) {
    q.Load(q.d, q.s, q.disp2, size);
    return;
  }
  q.Put((size == 16 ? 0x53003C00 : 0x53001C00) | R(q.s) << 5 | R(q.d));  // uxth / uxtb
}

void Lea(const Request& q) {
  int64_t base = q.s, index = q.x;
  if (q.a->r2b != 0) {
    if (index == kSp) std::swap(base, index);
    q.Put(0x8B206000 | R(index) << 16 | R(base) << 5 | R(q.d));  // add d, base, index, uxtx
    if (q.disp2 != 0) ArmEmitAddSubImm(q.a, q.d, q.d, static_cast<uint64_t>(q.disp2), 0, 1);
    return;
  }
  ArmEmitAddSubImm(q.a, q.d, base, static_cast<uint64_t>(q.disp2), 0, 1);
}

// add, sub, and, or, xor, shl, shr, sar.
void TwoOperand(const Request& q, int64_t op) {
  int64_t t = q.Target();
  int64_t src = 0;
  if (q.two == Form::Reg) {
    src = q.Readable(q.s, kX17);
  } else if (q.two == Form::Mem) {
    q.Load(kX17, q.s, q.disp2, q.w);
    src = kX17;
  }
  if (op == OpAdd || op == OpSub) {
    const int64_t subtract = op == OpSub ? 1 : 0;
    if (q.two == Form::Imm) {
      ArmEmitAddSubImm(q.a, t, t, q.imm, subtract, q.wide);
    } else if (t == kSp) {
      // sub / add sp, sp, src, uxtx (uxtw)
      q.Put((subtract != 0 ? q.Pick(0xCB206000, 0x4B204000) : q.Pick(0x8B206000, 0x0B204000)) |
            R(src) << 16 | R(t) << 5 | R(t));
    } else {
      // sub / add t, t, src
      q.Put((subtract != 0 ? q.Pick(0xCB000000, 0x4B000000) : q.Pick(0x8B000000, 0x0B000000)) |
            R(src) << 16 | R(t) << 5 | R(t));
    }
    q.StoreBack();
    return;
  }
  // The logic and shift forms read and write the zero register as 31: sp
  // is worked on in x16.
  const bool onSp = t == kSp;
  if (onSp) t = q.Readable(kSp, kX16);
  const uint32_t regs = R(src) << 16 | R(t) << 5 | R(t);
  if (op == OpAnd || op == OpOr || op == OpXor) {
    if (q.two == Form::Imm) {
      ArmEmitMovImm(q.a, kX17, q.imm, q.wide);
      src = kX17;
    }
    // and / orr / eor t, t, src
    const uint32_t base = op == OpAnd  ? q.Pick(0x8A000000, 0x0A000000)
                          : op == OpOr ? q.Pick(0xAA000000, 0x2A000000)
                                       : q.Pick(0xCA000000, 0x4A000000);
    q.Put(base | R(src) << 16 | R(t) << 5 | R(t));
  } else if (op == OpShl || op == OpShr) {
    if (q.two == Form::Imm) {
      const uint32_t n = static_cast<uint32_t>(q.imm & 63);
      if (op == OpShr) {
        q.Put(0xD3400000 | n << 16 | 0xFC00 | R(t) << 5 | R(t));  // ubfm t, t, #n, #63
      } else {
        // ubfm t, t, #(-n mod 64), #(63 - n)
        q.Put(0xD3400000 | ((64 - n) & 63) << 16 | (63 - n) << 10 | R(t) << 5 | R(t));
      }
    } else if (q.wide != 0) {
      q.Put((op == OpShr ? 0x9AC02400 : 0x9AC02000) | regs);  // lsrv / lslv
    } else {
      // A 32-bit or narrower operand takes its count modulo 32, as x86-64
      // and the constant counts do: a DWORD shifted by 32 stays itself.
      q.Put((op == OpShr ? 0x1AC02400 : 0x1AC02000) | regs);  // lsrv / lslv w
    }
  } else {  // sar
    if (q.two == Form::Imm) {
      const uint32_t n = static_cast<uint32_t>(q.imm & (q.wide != 0 ? 63 : 31));
      q.Put(q.Pick(0x9340FC00, 0x13007C00) | n << 16 | R(t) << 5 | R(t));  // sbfm
    } else {
      q.Put(q.Pick(0x9AC02800, 0x1AC02800) | regs);  // asrv
    }
  }
  if (onSp) q.Put(kMovSpX16);
  q.StoreBack();
}

void IncDec(const Request& q, int64_t op) {
  const int64_t t = q.Target();
  ArmEmitAddSubImm(q.a, t, t, 1, op == OpDec ? 1 : 0, q.wide);
  q.StoreBack();
}

void NotNeg(const Request& q, int64_t op) {
  int64_t t = q.Target();
  const bool onSp = t == kSp;
  if (onSp) t = q.Readable(kSp, kX16);
  const uint32_t base = op == OpNot ? q.Pick(0xAA2003E0, 0x2A2003E0)   // orn t, zr, t
                                    : q.Pick(0xCB0003E0, 0x4B0003E0);  // sub t, zr, t
  q.Put(base | R(t) << 16 | R(t));
  if (onSp) q.Put(kMovSpX16);
  q.StoreBack();
}

void Cmp(const Request& q) {
  if (q.w == 8 || q.w == 16) {
    // Both sides shifted to the top of a 32-bit register: the flags are
    // those of the narrow compare, signed and unsigned.
    const uint32_t sh = q.w == 8 ? 24 : 16;
    const uint32_t lsl = 0x53000000 | ((32 - sh) & 31) << 16 | (31 - sh) << 10;  // lsl wd, wn, #sh
    if (q.one == Form::Mem) {
      q.Load(kX16, q.d, q.disp1, q.w);
      q.Put(lsl | R(kX16) << 5 | R(kX16));
    } else {
      q.Put(lsl | R(q.Readable(q.d, kX16)) << 5 | R(kX16));
    }
    if (q.two == Form::Mem) {
      q.Load(kX17, q.s, q.disp2, q.w);
      q.Put(lsl | R(kX17) << 5 | R(kX17));
    } else if (q.two == Form::Imm) {
      const uint64_t mask = q.w == 8 ? 0xFF : 0xFFFF;
      ArmEmitMovImm(q.a, kX17, (q.imm & mask) << sh, 0);
    } else {
      q.Put(lsl | R(q.Readable(q.s, kX17)) << 5 | R(kX17));
    }
    q.Put(0x6B11021F);  // cmp w16, w17
    return;
  }
  int64_t l = q.d;
  if (q.one == Form::Mem) {
    q.Load(kX16, q.d, q.disp1, q.w);
    l = kX16;
  }
  if (q.two == Form::Imm && q.imm < 4096) {
    // cmp l, #imm
    q.Put(q.Pick(0xF1000000, 0x71000000) | static_cast<uint32_t>(q.imm) << 10 | R(l) << 5 | 0x1F);
    return;
  }
  int64_t m;
  if (q.two == Form::Mem) {
    q.Load(kX17, q.s, q.disp2, q.w);
    m = kX17;
  } else if (q.two == Form::Imm) {
    ArmEmitMovImm(q.a, kX17, q.imm, q.wide);
    m = kX17;
  } else {
    m = q.Readable(q.s, kX17);
  }
  if (l == kSp) {
    q.Put(q.Pick(0xEB20601F, 0x6B20401F) | R(m) << 16 | R(l) << 5);  // cmp sp, m, uxtx / uxtw
  } else {
    q.Put(q.Pick(0xEB00001F, 0x6B00001F) | R(m) << 16 | R(l) << 5);  // cmp l, m
  }
}

void Divide(const Request& q, int64_t op) {
  const uint32_t d = R(q.d);
  if (op == OpIdiv && q.wide != 0) {
    q.Put(0xB4000000 | 6 << 5 | d);  // cbz d, +24
    q.Put(0xB100041F | d << 5);      // cmn d, #1
    q.Put(0x540000A1);               // b.ne +20
    q.Put(0xD2F00011);               // movz x17, #0x8000, lsl #48
    q.Put(0xEB11001F);               // cmp x0, x17
    q.Put(0x54000041);               // b.ne +8
  } else {
    q.Put(q.Pick(0xB5000000, 0x35000000) | 2 << 5 | d);  // cbnz d, +8
  }
  q.Put(0x0000FE08);  // udf #0xfe08
  // udiv / sdiv
  const uint32_t divide = op == OpDiv ? q.Pick(0x9AC00800, 0x1AC00800) : q.Pick(0x9AC00C00, 0x1AC00C00);
  q.Put(divide | d << 16 | 0x10);                          // x16 = x0 / d
  q.Put(q.Pick(0x9B008000, 0x1B008000) | d << 16 | 16 << 5 | 2);  // msub x2, x16, d, x0
  q.Put(q.Pick(0xAA0003E0, 0x2A0003E0) | 16 << 16);        // mov x0, x16
}

// Whether the request has a lowering; false before any word is written.
bool Lowerable(const Request& q, int64_t op) {
  switch (op) {
    case OpMov:
      return !(q.one == Form::Mem && q.two == Form::Mem);
    case OpMovzx:
      return q.one == Form::Reg && q.two != Form::Imm && q.d != kSp &&
             !(q.two == Form::Reg && q.s == kSp);
    case OpLea:
      return !(q.a->r2b != 0 && q.x == kSp && q.s == kSp);
    case OpAdd: case OpSub: case OpAnd: case OpOr: case OpXor: case OpShl: case OpShr: case OpSar:
      return q.two != Form::Mem || (q.one == Form::Reg && q.a->r2b == 0);
    case OpMul: case OpImul:
      return q.d != kSp;
    case OpDiv: case OpIdiv:
      return q.d != kSp;
    case OpCall:
      return !(q.one == Form::Reg && q.d == kSp);
    case OpCmove: case OpCmovne: case OpCmovl: case OpCmovge:
      return q.one == Form::Reg && q.two == Form::Reg && q.d != kSp && q.s != kSp;
    case OpRet: case OpNop: case OpPush: case OpPop: case OpCmp: case OpInc: case OpDec:
    case OpNot: case OpNeg:
      return true;
    default:
      return false;
  }
}

void Lower(const Request& q, int64_t op) {
  switch (op) {
    case OpRet:
      q.Put(0xD65F03C0);  // ret
      break;
    case OpNop:
      q.Put(0xD503201F);  // nop
      break;
    case OpPush: {
      // push [base + disp] pushes the word there (through x16), not base.
      int64_t src = q.one == Form::Mem ? q.Target() : q.Readable(q.d, kX16);
      if (q.a->reg1 == 0) {
        ArmEmitMovImm(q.a, kX16, static_cast<uint64_t>(q.a->imm1), 1);
        src = kX16;
      }
      q.Put(0xF81F0FE0 | R(src));  // str src, [sp, #-16]!
      break;
    }
    case OpPop:
      if (q.d == kSp) {
        q.Put(0xF84107E0 | R(kX16));  // ldr x16, [sp], #16
        q.Put(kMovSpX16);
      } else {
        q.Put(0xF84107E0 | R(q.d));  // ldr d, [sp], #16
      }
      break;
    case OpMov:
      Mov(q);
      break;
    case OpMovzx:
      Movzx(q);
      break;
    case OpLea:
      Lea(q);
      break;
    case OpAdd: case OpSub: case OpAnd: case OpOr: case OpXor: case OpShl: case OpShr: case OpSar:
      TwoOperand(q, op);
      break;
    case OpInc: case OpDec:
      IncDec(q, op);
      break;
    case OpNot: case OpNeg:
      NotNeg(q, op);
      break;
    case OpCmp:
      Cmp(q);
      break;
    case OpMul: case OpImul:
      q.Put(q.Pick(0x9B007C00, 0x1B007C00) | R(q.d) << 16);  // mul x0, x0, d
      break;
    case OpDiv: case OpIdiv:
      Divide(q, op);
      break;
    case OpCall:
      if (q.one == Form::Mem) {
        q.Load(kX16, q.d, q.disp1, 64);
        q.Put(0xD63F0200);  // blr x16
      } else {
        q.Put(0xD63F0000 | R(q.d) << 5);  // blr d
      }
      break;
    default: {  // the conditional moves: csel d, s, d, cond
      const uint32_t cond = op == OpCmove ? 0 : op == OpCmovne ? 1 : op == OpCmovl ? 11 : 10;
      q.Put(q.Pick(0x9A800000, 0x1A800000) | R(q.d) << 16 | cond << 12 | R(q.s) << 5 | R(q.d));
      break;
    }
  }
}

}  // namespace

// The suppress flag writes nothing and keeps the byte count; a refused
// request writes nothing and keeps its fields for AsmEmit's trace.
int64_t LowerArm64Op(TAsmBinZAV* a, int64_t op) {
  if (a->bSkip == 0) {
    a->byteCount = 0;
    const Request q = Read(a);
    if (!Lowerable(q, op)) {
      AsmResetOperands(a);
      return 2;
    }
    Lower(q, op);
  }
  a->mem1 = a->reg1 = a->r1b = a->imm1 = a->wide1 = 0;
  a->mem2 = a->reg2 = a->r2b = a->imm2 = a->wide2 = 0;
  a->b32Op = a->bWP = 0;
  a->PtrSz = 0;
  AsmResetOperands(a);
  if (a->listing != 0 && a->listCallback != nullptr) {
    a->listCallback(a->outPtr, a->byteCount, a->compiler);
  }
  return 1;
}

}  // namespace zav
