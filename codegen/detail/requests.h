// Private to codegen/: a run of instruction requests to the assembler
// object, one after another into InstrBuf from offset 0.
#pragma once

#include <initializer_list>

#include "codegen/compiler.h"

namespace zav {

// One instruction request after another into InstrBuf; the first refusal
// ends the run (the encoder reported it). Every request starts from its
// own operand fields: the operand size applies to the next request only.
class Requests {
 public:
  explicit Requests(TYantCompiler* c, uint64_t start = 0) : c_(c), pos_(start) {}

  void Op(int64_t op, int64_t n, int64_t reg1, int64_t mem1, int64_t imm1, int64_t reg2 = 0,
          int64_t mem2 = 0, int64_t imm2 = 0) {
    if (!ok_) return;
    TAsmBinZAV* a = c_->AsmBin;
    a->numOper = n;
    a->reg1 = reg1;
    a->mem1 = mem1;
    a->imm1 = imm1;
    a->r1b = 0;
    a->reg2 = reg2;
    a->mem2 = mem2;
    a->imm2 = imm2;
    a->r2b = 0;
    a->PtrSz = sizeBits_;
    a->bWP = sizeGiven_;
    a->outPtr = c_->InstrBuf + pos_;
    const int64_t r = AsmEmit(a, op);
    a->PtrSz = 0;
    a->bWP = 0;
    sizeBits_ = 0;
    sizeGiven_ = 0;
    if (r != 1) {
      ok_ = false;
      return;
    }
    pos_ += static_cast<uint64_t>(a->byteCount);
  }
  void Reg(int64_t op, int64_t reg) { Op(op, 1, reg, 0, 0); }
  void RegImm(int64_t op, int64_t reg, int64_t imm) { Op(op, 2, reg, 0, 0, 0, 0, imm); }
  void RegReg(int64_t op, int64_t reg1, int64_t reg2) { Op(op, 2, reg1, 0, 0, reg2, 0, 0); }
  void RegMem(int64_t op, int64_t reg, int64_t base, int64_t disp) {
    Op(op, 2, reg, 0, 0, base, 1, disp);
  }
  void MemReg(int64_t op, int64_t base, int64_t disp, int64_t reg) {
    Op(op, 2, base, 1, disp, reg, 0, 0);
  }
  void MemImm(int64_t op, int64_t base, int64_t disp, int64_t imm) {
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
    if (!ok_) return;
    for (uint8_t b : bytes) c_->InstrBuf[pos_++] = b;
  }
  void Word32(uint32_t w) {
    if (!ok_) return;
    for (int i = 0; i < 4; ++i) c_->InstrBuf[pos_++] = static_cast<uint8_t>(w >> (8 * i));
  }

  bool ok() const { return ok_; }
  uint64_t size() const { return pos_; }

 private:
  TYantCompiler* c_;
  uint64_t pos_ = 0;
  bool ok_ = true;
  uint8_t sizeBits_ = 0;
  int64_t sizeGiven_ = 0;
};

}  // namespace zav
