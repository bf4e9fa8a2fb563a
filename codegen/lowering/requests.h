// Codegen's lowest floor: one x86-style instruction request to the assembler
// object, as the generators describe their instructions, and the target
// words every emitter asks.
//
// A request names the operation, the operand count, both operands
// (register, memory flag, displacement or immediate) and the operand size;
// every road (EmitRequest, the binary operators' EmitInstr, Requests)
// hands all the request words to the encoder (so no field of an earlier
// request is left over) through EncodeWords, which encodes at
// InstrBuf + *count and advances the count. A request the encoder refuses
// writes nothing: the compilation gets an internal error, and the caller
// goes on, so that its counts stay consistent.
//
// Requests runs one request after another into InstrBuf from an offset and
// stops at the first refusal (the encoder reported it): the sequences whose
// later instructions make no sense without the earlier ones use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <source_location>

#include "codegen/compiler/compiler.h"

namespace zav {

// The generators' register numbers (the assembler's numbering; ARM64 reads
// the same numbers as x0, x1, x2, x19, sp, x29, x3, x4, x5-x7, x9, x20-x23,
// and 64 + n as xn).
namespace AsmReg {
enum : int64_t {
  None = 0,
  Rax = 1, Rcx = 2, Rdx = 3, Rbx = 4, Rsp = 5, Rbp = 6, Rsi = 7, Rdi = 8,
  R8 = 21, R9 = 22, R10 = 23, R11 = 24, R12 = 25, R13 = 26, R14 = 27, R15 = 28,
};
}  // namespace AsmReg

struct AsmRequest {
  int64_t op;          // AsmOp
  int64_t operands;    // 0 to 2
  int64_t reg1 = 0;    // operand 1: register, or memory base with mem1
  int64_t mem1 = 0;
  int64_t imm1 = 0;    // its displacement, or the immediate of a one-operand instruction
  int64_t reg2 = 0;    // operand 2; an immediate when reg2 and mem2 are 0
  int64_t mem2 = 0;
  int64_t imm2 = 0;
  uint8_t size = 0;    // explicit operand size in bits (8, 16, 32 stands for full width); 0 none
  bool force32 = false;
};

// The instruction buffer: three pages of 16 KB, and behind them one page
// without access, so that a write past its end faults where it is made.
inline constexpr int64_t kInstrBufPages = 3;
inline constexpr uint64_t kInstrBufBytes = 3 * 16384;
// Bytes a generator may fill before a request: every request, and every run
// of bytes a generator stores itself between two requests, fits in the rest.
inline constexpr uint64_t kInstrBufRoom = kInstrBufBytes - 512;

// Reports a sequence that does not fit the instruction buffer. Out of line,
// away from the requests taken.
[[gnu::noinline, gnu::cold]] void ReportInstrBufFull(TYantCompiler* compiler);
// Whether a generator's own bytes may go at InstrBuf + at; false (reported)
// past the buffer's room.
inline bool InstrFits(TYantCompiler* c, uint64_t at) {
  if (at <= kInstrBufRoom) [[likely]] return true;
  ReportInstrBufFull(c);
  return false;
}

// The one road of every generator's request: fill writes the request's
// words into a record; they are encoded at InstrBuf + *count and the count
// advances by the bytes; false (nothing written, the count unchanged,
// nothing reported here) when the encoder refused them; a count past the
// buffer's room is refused (and reported) before anything is encoded. Always inline, so
// that the key of a request whose fields are constants at its site is a
// constant there. A request with a key hands over only its key and values:
// the record the key is read from never leaves this routine (so it lives in
// registers), and the record the encoder reads is filled only on the road
// of the requests without a key.
template <class Fill>
[[gnu::always_inline]] inline bool EncodeWords(TYantCompiler* c, uint64_t* count, int64_t op,
                                               Fill fill) {
  if (*count > kInstrBufRoom) [[unlikely]] {
    ReportInstrBufFull(c);
    return false;
  }
  TAsmBinZAV* a = c->AsmBin;
  uint8_t* out = c->InstrBuf + *count;
  AsmRequestWords w;
  fill(w);
  const AsmRequestKey key = AsmRequestKeyOf(op, w);
  int64_t result;
  if (key.lo != 0) [[likely]] {
    result = AsmEmitKeyed(a, key, w.imm1, w.imm2, out);
  } else {
    AsmRequestWords whole;
    fill(whole);
    whole.outPtr = out;
    result = AsmEmitWords(a, op, whole);
  }
  if (result != 1) return false;
  *count += static_cast<uint64_t>(a->byteCount);
  return true;
}

// Reports a request that the encoder refused (as an internal error of the
// compilation). Out of line, away from the requests taken.
[[gnu::noinline, gnu::cold]] void ReportRefusedRequest(TYantCompiler* compiler, int64_t op,
                                                       int64_t operands);

// Emits the request at InstrBuf + *count; false (and nothing written, the
// count unchanged) when the encoder refused it, which is reported.
[[gnu::always_inline]] inline bool EmitRequest(TYantCompiler* c, uint64_t* count,
                                               const AsmRequest& r) {
  const auto fill = [&r](AsmRequestWords& w) {
    w.numOper = r.operands;
    w.reg1 = r.reg1;
    w.mem1 = r.mem1;
    w.imm1 = r.imm1;
    w.reg2 = r.reg2;
    w.mem2 = r.mem2;
    w.imm2 = r.imm2;
    w.bWP = r.size != 0 ? 1 : 0;
    w.PtrSz = r.size;
    w.b32Op = r.force32 ? 1 : 0;
  };
  if (EncodeWords(c, count, r.op, fill)) return true;
  ReportRefusedRequest(c, r.op, r.operands);
  return false;
}

inline bool IsNativeCode(const TYantCompiler* c) { return c->nativeMode == kNativeForm; }

// Little-endian stores into instruction bytes.
inline void StoreLe32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One instruction request after another into InstrBuf; the first refusal
// ends the run (the encoder reported it). Every request starts from its
// own operand fields: the operand size applies to the next request only.
class Requests {
 public:
  explicit Requests(TYantCompiler* c, uint64_t start = 0) : c_(c), pos_(start) {}

  // Inline at every site (with its shorthand forms), so that the key of a
  // request whose fields are constants there is a constant.
  [[gnu::always_inline]] void Op(int64_t op, int64_t n, int64_t reg1, int64_t mem1, int64_t imm1,
                                 int64_t reg2 = 0, int64_t mem2 = 0, int64_t imm2 = 0) {
    if (!ok_) return;
    const uint8_t bits = sizeBits_;
    const int64_t given = sizeGiven_;
    sizeBits_ = 0;
    sizeGiven_ = 0;
    const auto fill = [&](AsmRequestWords& w) {
      w.numOper = n;
      w.reg1 = reg1;
      w.mem1 = mem1;
      w.imm1 = imm1;
      w.reg2 = reg2;
      w.mem2 = mem2;
      w.imm2 = imm2;
      w.PtrSz = bits;
      w.bWP = given;
    };
    if (!EncodeWords(c_, &pos_, op, fill)) {
      // A refusal leaves no size words behind for the next request.
      c_->AsmBin->PtrSz = 0;
      c_->AsmBin->bWP = 0;
      ok_ = false;
    }
  }
  [[gnu::always_inline]] void Reg(int64_t op, int64_t reg) { Op(op, 1, reg, 0, 0); }
  [[gnu::always_inline]] void RegImm(int64_t op, int64_t reg, int64_t imm) {
    Op(op, 2, reg, 0, 0, 0, 0, imm);
  }
  [[gnu::always_inline]] void RegReg(int64_t op, int64_t reg1, int64_t reg2) {
    Op(op, 2, reg1, 0, 0, reg2, 0, 0);
  }
  [[gnu::always_inline]] void RegMem(int64_t op, int64_t reg, int64_t base, int64_t disp) {
    Op(op, 2, reg, 0, 0, base, 1, disp);
  }
  [[gnu::always_inline]] void MemReg(int64_t op, int64_t base, int64_t disp, int64_t reg) {
    Op(op, 2, base, 1, disp, reg, 0, 0);
  }
  [[gnu::always_inline]] void MemImm(int64_t op, int64_t base, int64_t disp, int64_t imm) {
    Op(op, 2, base, 1, disp, 0, 0, imm);
  }
  // The operand size (bits) of the next request, and whether it is given
  // explicitly.
  Requests& Size(uint8_t bits, int64_t given) {
    sizeBits_ = bits;
    sizeGiven_ = given;
    return *this;
  }
  void Raw(std::initializer_list<uint8_t> bytes) {
    if (!Room(bytes.size())) return;
    for (uint8_t b : bytes) c_->InstrBuf[pos_++] = b;
  }
  void Word32(uint32_t w) {
    if (!Room(4)) return;
    for (int i = 0; i < 4; ++i) c_->InstrBuf[pos_++] = static_cast<uint8_t>(w >> (8 * i));
  }
  // The bytes a target routine of the target interface writes (at most
  // kFixedBytes; it answers their count), appended as Raw appends.
  static constexpr uint64_t kFixedBytes = 32;
  template <class Write>
  void Fixed(Write write) {
    uint8_t bytes[kFixedBytes];
    const uint64_t n = write(bytes);
    if (!Room(n)) return;
    for (uint64_t i = 0; i < n; ++i) c_->InstrBuf[pos_++] = bytes[i];
  }

  bool ok() const { return ok_; }
  uint64_t size() const { return pos_; }

 private:
  bool Room(uint64_t bytes) {
    if (!ok_) return false;
    if (pos_ + bytes > kInstrBufRoom) {
      ReportInstrBufFull(c_);
      ok_ = false;
    }
    return ok_;
  }

  TYantCompiler* c_;
  uint64_t pos_ = 0;
  bool ok_ = true;
  uint8_t sizeBits_ = 0;
  int64_t sizeGiven_ = 0;
};

// The instruction forms the operand services and the back ends share, as
// requests at InstrBuf + *count.
namespace operand_forms {

// dst = [base + displacement] (a 64-bit load).
inline bool Load(TYantCompiler* c, uint64_t* count, int64_t dst, int64_t base, int64_t disp) {
  return EmitRequest(c, count,
                     {.op = OpMov, .operands = 2, .reg1 = dst, .reg2 = base, .mem2 = 1, .imm2 = disp});
}
// dst = base + displacement.
inline bool Lea(TYantCompiler* c, uint64_t* count, int64_t dst, int64_t base, int64_t disp) {
  return EmitRequest(c, count,
                     {.op = OpLea, .operands = 2, .reg1 = dst, .reg2 = base, .mem2 = 1, .imm2 = disp});
}
// Load when load is set, else Lea.
inline bool LoadOrLea(TYantCompiler* c, uint64_t* count, bool load, int64_t dst, int64_t base,
                      int64_t disp) {
  return load ? Load(c, count, dst, base, disp) : Lea(c, count, dst, base, disp);
}
// reg += immediate (emitted also for 0).
inline bool AddImm(TYantCompiler* c, uint64_t* count, int64_t reg, int64_t imm) {
  return EmitRequest(c, count, {.op = OpAdd, .operands = 2, .reg1 = reg, .imm2 = imm});
}
inline bool SubImm(TYantCompiler* c, uint64_t* count, int64_t reg, int64_t imm) {
  return EmitRequest(c, count, {.op = OpSub, .operands = 2, .reg1 = reg, .imm2 = imm});
}
// dst = immediate.
inline bool MovImm(TYantCompiler* c, uint64_t* count, int64_t dst, int64_t imm) {
  return EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = dst, .imm2 = imm});
}
// dst = src.
inline bool MovReg(TYantCompiler* c, uint64_t* count, int64_t dst, int64_t src) {
  return EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = dst, .reg2 = src});
}
inline bool AddReg(TYantCompiler* c, uint64_t* count, int64_t dst, int64_t src) {
  return EmitRequest(c, count, {.op = OpAdd, .operands = 2, .reg1 = dst, .reg2 = src});
}
inline bool Push(TYantCompiler* c, uint64_t* count, int64_t reg) {
  return EmitRequest(c, count, {.op = OpPush, .operands = 1, .reg1 = reg});
}
inline bool Pop(TYantCompiler* c, uint64_t* count, int64_t reg) {
  return EmitRequest(c, count, {.op = OpPop, .operands = 1, .reg1 = reg});
}

}  // namespace operand_forms

// A run of constant requests of the mnemonics ops at InstrBuf + at:
// written from its bytes where they are kept and the assembler stands as it
// stood then (AsmWriteKeptRun); else made by write (which answers the bytes
// it made there), and kept where nothing was refused and the state allows
// it. The bytes at at. Without modRm no form of the run has a ModRM byte
// (with it the last one has).
template <class Write>
uint64_t KeptRunAt(TYantCompiler* c, AsmKeptRun* run, uint64_t at, std::initializer_list<int64_t> ops,
                   Write write, bool modRm = true) {
  const bool room = at + AsmKeptRun::kBytes <= kInstrBufRoom;
  if (room) [[likely]] {
    const uint64_t written = AsmWriteKeptRun(c->AsmBin, *run, c->InstrBuf + at);
    if (written != 0) return written;
  }
  const bool keepable = room && c->errorSeen == 0 && AsmRunKeepable(c->AsmBin);
  const uint64_t made = write();
  if (keepable && c->errorSeen == 0) {
    (void)AsmKeepRun(c->AsmBin, run, c->InstrBuf + at, made, ops.begin(), ops.size(), modRm);
  }
  return made;
}

namespace callseq {

// One request at InstrBuf + *pending; the count grows by what it took.
// A refused request is reported (EmitRequest) and the sequence goes on.
class Seq {
 public:
  Seq(TYantCompiler* c, uint64_t* pending) : c_(c), n_(pending) {}
  TYantCompiler* c() const { return c_; }
  uint64_t* pending() const { return n_; }

  // Inline at every site (with its shorthand forms), so that the key of a
  // request whose fields are constants there is a constant.
  [[gnu::always_inline]] void Op(const AsmRequest& r) { (void)EmitRequest(c_, n_, r); }
  [[gnu::always_inline]] void RegReg(int64_t op, int64_t d, int64_t s) {
    Op({.op = op, .operands = 2, .reg1 = d, .reg2 = s});
  }
  [[gnu::always_inline]] void RegImm(int64_t op, int64_t d, int64_t imm) {
    Op({.op = op, .operands = 2, .reg1 = d, .imm2 = imm});
  }
  [[gnu::always_inline]] void RegMem(int64_t op, int64_t d, int64_t base, int64_t disp,
                                     uint8_t size = 0) {
    Op({.op = op, .operands = 2, .reg1 = d, .reg2 = base, .mem2 = 1, .imm2 = disp, .size = size});
  }
  [[gnu::always_inline]] void MemReg(int64_t op, int64_t base, int64_t disp, int64_t s) {
    Op({.op = op, .operands = 2, .reg1 = base, .mem1 = 1, .imm1 = disp, .reg2 = s});
  }
  [[gnu::always_inline]] void MemImm(int64_t op, int64_t base, int64_t disp, int64_t imm,
                                     uint8_t size) {
    Op({.op = op, .operands = 2, .reg1 = base, .mem1 = 1, .imm1 = disp, .imm2 = imm, .size = size});
  }
  [[gnu::always_inline]] void Reg(int64_t op, int64_t r) {
    Op({.op = op, .operands = 1, .reg1 = r});
  }
  [[gnu::always_inline]] void Mem(int64_t op, int64_t base, int64_t disp, uint8_t size = 0) {
    Op({.op = op, .operands = 1, .reg1 = base, .mem1 = 1, .imm1 = disp, .size = size});
  }
  [[gnu::always_inline]] void PushImm(int64_t imm) {
    Op({.op = OpPush, .operands = 1, .imm1 = imm});
  }
  // Raw bytes, or one ARM64 word.
  void Bytes(std::initializer_list<uint8_t> bytes) {
    if (!InstrFits(c_, *n_)) return;
    std::memcpy(c_->InstrBuf + *n_, bytes.begin(), bytes.size());
    *n_ += bytes.size();
  }
  // The bytes a routine of the target interface writes at the position.
  template <class Write>
  void Fixed(Write write) {
    if (!InstrFits(c_, *n_)) return;
    *n_ += write(c_->InstrBuf + *n_);
  }
  void Word(uint32_t w) {
    if (!InstrFits(c_, *n_)) return;
    StoreLe32(c_->InstrBuf + *n_, w);
    *n_ += 4;
  }
  // A run of constant requests of the mnemonics ops that write makes on
  // this sequence (KeptRunAt).
  template <class Write>
  void Kept(AsmKeptRun* run, std::initializer_list<int64_t> ops, Write write, bool modRm = true) {
    const uint64_t start = *n_;
    const uint64_t written = KeptRunAt(
        c_, run, start, ops,
        [&] {
          write();
          return *n_ - start;
        },
        modRm);
    *n_ = start + written;
  }
  // The module code offset the next instruction lands at.
  uint64_t CodeOffset() const { return c_->CodePos + *n_; }
  void Note(const char* routine) { (void)c_->OnRuntimeRoutine(routine, CodeOffset(), 1); }

 private:
  TYantCompiler* c_;
  uint64_t* n_;
};

}  // namespace callseq

// The floating-point groups' sequences.
namespace float_ops {

// One sequence under construction. A refused request stops it: nothing
// more is written and Finish appends nothing; so does an error that an
// operand service reports first (the compilation had none before).
class Seq {
 public:
  explicit Seq(TYantCompiler* c) : c_(c), errorsBefore_(c->errorSeen) {}

  TYantCompiler* c() const { return c_; }
  uint64_t* count() { return &n_; }
  uint64_t size() const { return n_; }
  bool ok() const { return ok_ && !(errorsBefore_ == 0 && c_->errorSeen != 0); }

  void Word(uint32_t w) {
    if (!ok_ || !InstrFits(c_, n_)) return;
    StoreLe32(c_->InstrBuf + n_, w);
    n_ += 4;
  }
  void Bytes(std::initializer_list<uint8_t> bytes) {
    if (!ok_ || !InstrFits(c_, n_)) return;
    for (uint8_t b : bytes) c_->InstrBuf[n_++] = b;
  }
  // The bytes a routine of the target interface writes at the position.
  template <class Write>
  void Fixed(Write write) {
    if (!ok_ || !InstrFits(c_, n_)) return;
    n_ += write(c_->InstrBuf + n_);
  }
  void Req(const AsmRequest& r) {
    if (ok_ && !EmitRequest(c_, &n_, r)) ok_ = false;
  }
  // Register to register (64-bit).
  void Mov(int64_t dst, int64_t src) { Req({.op = OpMov, .operands = 2, .reg1 = dst, .reg2 = src}); }
  // dst = [base + disp] and [base + disp] = src (64-bit; force32: 32-bit).
  void Load(int64_t dst, int64_t base, int64_t disp, bool force32 = false) {
    Req({.op = OpMov, .operands = 2, .reg1 = dst, .reg2 = base, .mem2 = 1, .imm2 = disp, .force32 = force32});
  }
  void Store(int64_t base, int64_t disp, int64_t src, bool force32 = false) {
    Req({.op = OpMov, .operands = 2, .reg1 = base, .mem1 = 1, .imm1 = disp, .reg2 = src, .force32 = force32});
  }
  // An x87 operation on the qword at [reg] (fld, fcomp, fadd, fsub, fmul,
  // fdiv, fstp).
  void X87(int64_t op, int64_t reg) { Req({.op = op, .operands = 1, .reg1 = reg, .mem1 = 1, .size = 64}); }
  // mov qword [rcx], imm (x1 on ARM64).
  void StoreImm(int64_t imm) {
    Req({.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx, .mem1 = 1, .imm2 = imm, .size = 32});
  }

  // The operand services write at the count; they report their own
  // failures (defined beside the operand services, operators/float_ops.h).
  void Prepare(ExprOperand* op, int64_t mode, int64_t storage);
  void Resolve(ExprOperand* op);

  // The common end: the bytes into the module code, CodePos, and (storeHigh)
  // the write-back of an external destination. 1; 0 with nothing appended
  // after a refusal.
  int64_t Finish(ExprOperand* left, ExprOperand* right, bool storeHigh,
                 std::source_location site = std::source_location::current());

 private:
  TYantCompiler* c_;
  uint8_t errorsBefore_;
  uint64_t n_ = 0;
  bool ok_ = true;
};

// Consumes a one-shot request: true when it was set (and clears it).
inline bool Take(uint64_t& flag) {
  const bool set = flag == 1;
  if (set) flag = 0;
  return set;
}

}  // namespace float_ops

}  // namespace zav
