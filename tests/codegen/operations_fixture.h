// Helpers of the tests of the default-form operations and the integer
// operator groups: a compiler of one target and form, the executive's real
// function table (its typed-operation cells and a copy of its service
// table) in the x86-64 runner, and a run of the module code between a
// prologue that points the default form's frame register at the test's
// frame and an epilogue that notes how far the stack pointer moved.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codegen/codegen.h"
#include "operand_test_util.h"
#include "tests/exec/exec_test_util.h"

namespace zav::codegen_test {

// The thread-context word into which the epilogue stores the stack drift.
constexpr uint64_t kDriftWord = 0x400;

class OpBench {
 public:
  explicit OpBench(Target target = Target::X64, bool native = false) : b(target, native) {
    static TScriptExec* exec = exec_test::NewQuietExec();  // fills the cell template once
    (void)exec;
    table_ = AllocExecFuncTable(0);
    std::memcpy(b.runner().table(), table_, sizeof(ExecFuncTable));
    std::memcpy(b.runner().services(), reinterpret_cast<const void*>(table_->ServiceTable),
                sizeof(ExecServiceTable));
    b.runner().table()->ServiceTable = reinterpret_cast<uint64_t>(b.runner().services());
  }
  ~OpBench() { FreeExecFuncTable(table_); }
  OpBench(const OpBench&) = delete;
  OpBench& operator=(const OpBench&) = delete;

  TYantCompiler* c() const { return b.c(); }
  X64Runner& runner() { return b.runner(); }
  ThreadContext* context() { return b.runner().context(); }

  // A local of the type at a frame offset (the frame register points at
  // frame[kFrameWords / 2]).
  VarRecord* Local(int64_t type, int64_t offset) {
    VarRecord* v = b.p.Var(type, Storage::Local);
    v->offset = offset;
    return v;
  }
  ExprOperand* LocalOp(int64_t type, int64_t offset) {
    return b.p.Operand(OperandKind::Local, Local(type, offset));
  }
  // The frame word at a byte offset from the frame register.
  uint64_t& FrameWord(int64_t offset) { return frame[kFrameWords / 2 + offset / 8]; }

  // Runs the module code: r14 = rbp = the frame, r15 = rsp on entry; the
  // epilogue leaves rsp's drift in the context word kDriftWord.
  uint64_t Run() {
    const uint8_t epilogue[] = {0x49, 0x29, 0xE7,                                // sub r15, rsp
                                0x4D, 0x89, 0xBD, 0x00, 0x04, 0x00, 0x00};       // mov [r13 + 0x400], r15
    (void)EmitCode(c(), epilogue, sizeof epilogue, 1, kEmitSiteFile);
    const std::vector<uint8_t> prologue = {0x49, 0x89, 0xEE,   // mov r14, rbp
                                           0x49, 0x89, 0xE7};  // mov r15, rsp
    if (!runner().Load(prologue, c()->CodeBuf, c()->CodeSize, c()->DataBuf, c()->DataSize)) {
      ADD_FAILURE() << "no code page";
      return 0;
    }
    runner().Relocate(c());
    context()->ConstBase = reinterpret_cast<uint64_t>(runner().DataBase());
    context()->ModuleData = reinterpret_cast<uint64_t>(moduleData);
    return runner().Run(0, reinterpret_cast<uint64_t>(&frame[kFrameWords / 2]));
  }
  int64_t StackDrift() {
    int64_t drift;
    std::memcpy(&drift, reinterpret_cast<uint8_t*>(context()) + kDriftWord, 8);
    return drift;
  }
  // The module code as llvm-mc reads it.
  std::string CodeListing() const { return X64Listing(c()->CodeBuf, c()->CodeSize); }

  static constexpr int kFrameWords = 64;
  OperandBench b;
  uint64_t frame[kFrameWords] = {};
  uint64_t moduleData[64] = {};

 private:
  ExecFuncTable* table_ = nullptr;
};

}  // namespace zav::codegen_test
