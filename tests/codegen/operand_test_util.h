// Helpers of the operand loading, resolution and array access tests: a
// compiler of one target and form with records made by hand, the
// instructions one service call leaves in the instruction buffer as
// llvm-mc reads them (x86-64) or as words (ARM64), and the run of x86-64
// code with its module data placed behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "exec_harness.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"
#include "records_fixture.h"

namespace zav::codegen_test {

// A compiler, a record pool and the process-wide operand words, restored
// at the end of the test.
class OperandBench {
 public:
  explicit OperandBench(Target target = Target::X64, bool native = true)
      : m(target, native), savedOperands_(Cx().Operands->OperandState) {}
  ~OperandBench() { Cx().Operands->OperandState = savedOperands_; }
  OperandBench(const OperandBench&) = delete;
  OperandBench& operator=(const OperandBench&) = delete;

  TYantCompiler* c() const { return m.c(); }

  // The bytes after the last Take (or from 0) up to n.
  std::string Listing() {
    const std::string text = X64Listing(c()->InstrBuf + from_, n - from_);
    from_ = n;
    return text;
  }
  std::string HexOf() {
    const std::string text = Hex(c()->InstrBuf + from_, n - from_);
    from_ = n;
    return text;
  }
  std::vector<uint32_t> WordsOf() {
    std::vector<uint32_t> w;
    for (uint64_t i = from_; i + 4 <= n; i += 4) w.push_back(Word(c()->InstrBuf + i));
    from_ = n;
    return w;
  }
  // Starts over in the instruction buffer.
  void Clear() {
    n = 0;
    from_ = 0;
    c()->ArmRelocCount = 0;
    c()->RipRelocCount = 0;
  }

  // Module data of bytes, zero-filled, for the globals of a test.
  void ReserveData(uint64_t bytes) {
    ReserveDataSpace(c(), bytes);
    std::memset(c()->DataBuf + c()->DataSize, 0, bytes);
    c()->DataSize += bytes;
  }
  template <typename T>
  void PutData(uint64_t offset, T value) {
    std::memcpy(c()->DataBuf + offset, &value, sizeof value);
  }

  // A function being compiled (a method of cls when given).
  FuncRecord* Enter(ClassRecord* cls = nullptr) {
    FuncRecord* f = p.Func();
    f->ownerClass = cls;
    c()->currentFunction = f;
    return f;
  }

  // Appends the instruction bytes to the module code (recording their
  // relocations) and runs them; rbp = frame, rdi = arg.
  uint64_t Run(uint64_t frame = 0, uint64_t arg = 0) {
    (void)EmitCode(c(), c()->InstrBuf, n, 1, kEmitSiteFile);
    if (!runner_.Load({}, c()->CodeBuf, c()->CodeSize, c()->DataBuf, c()->DataSize)) return 0;
    runner_.Relocate(c());
    return runner_.Run(arg, frame);
  }
  X64Runner& runner() { return runner_; }

  ModuleFixture m;
  RecordPool p;
  uint64_t n = 0;

 private:
  OperandProcessState savedOperands_;
  uint64_t from_ = 0;
  X64Runner runner_;
};

// An int constant subscript record (kind 6), by value.
inline ExprOperand IntSubscript(int64_t value) {
  ExprOperand x{};
  x.valueKind = TypeCode::Int;
  x.operandKind = TypeCode::Int;
  x.valueWords[0] = static_cast<uint64_t>(value);
  return x;
}
// A subscript record naming a variable.
inline ExprOperand VarSubscript(int64_t kind, VarRecord* v) {
  ExprOperand x{};
  x.valueKind = kind;
  x.valueWords[0] = reinterpret_cast<uint64_t>(v);
  return x;
}

// A memory operand as the disassembly shows it: "[r14]", "[r14 + 24]" or
// "[r14 - 24]" for the base register and the displacement.
inline std::string MemOperandText(const char* base, int64_t disp) {
  std::string text = std::string("[") + base;
  if (disp > 0) text += " + " + std::to_string(disp);
  if (disp < 0) text += " - " + std::to_string(-disp);
  return text + "]";
}

}  // namespace zav::codegen_test
