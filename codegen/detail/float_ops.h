// Private to codegen/: what the floating-point groups, the in-place unary
// operators and the vector assignment share: one sequence built in
// InstrBuf from offset 0 (the sequences of FloatTarget's table, operand
// services and assembler requests in order), the type codes they test,
// and the common end (EmitCode, CodePos, the default form's external
// write-back).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <source_location>

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/codegen.h"
#include "codegen/detail/requests.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operations.h"
#include "codegen/shared_layout.h"

namespace zav::float_ops {

inline bool IsDoubleCode(int64_t t) { return TypeFactsOf(t).floating && TypeFactsOf(t).width == 8; }
inline bool IsFloatCode(int64_t t) { return TypeFactsOf(t).floating; }
// The integer right types of the conversion to floating point: the C
// integers of every width, int and int64.
inline bool IsIntCode(int64_t t) { return TypeFactsOf(t).integer; }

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
  // failures.
  void Prepare(ExprOperand* op, int64_t mode, int64_t storage) {
    if (ok()) PrepareOperand(c_, op, &n_, mode, storage, 0);
  }
  void Resolve(ExprOperand* op) {
    if (ok()) GetIOpr(c_, op, &n_, LoadMode::Value, 0);
  }

  // The common end: the bytes into the module code, CodePos, and (storeHigh)
  // the write-back of an external destination. 1; 0 with nothing appended
  // after a refusal.
  int64_t Finish(ExprOperand* left, ExprOperand* right, bool storeHigh,
                 std::source_location site = std::source_location::current()) {
    if (!ok()) return 0;
    (void)EmitCodeHere(c_, c_->InstrBuf, n_, site);
    c_->CodePos += n_;
    if (storeHigh) StoreHighResult(c_, left, right);
    return 1;
  }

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

}  // namespace zav::float_ops
