// x86-64 code of the module's start code: its entry and exit around the
// file-scope statements, and the loader block of one library table. Each
// writes at the compiler's instruction buffer and answers the bytes
// written, 0 when the assembler refused a request. Registers as the
// generated code uses them: r12 the ExecFuncTable, r13 the thread context.
#include <cstdint>

#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"

namespace zav::gen_x64 {

namespace {

// Request register numbers.
enum : int64_t {
  kRax = 1, kRcx = 2, kRdx = 3, kRsp = 5, kRsi = 7, kRdi = 8,
  kR8 = 21, kR12 = 25, kR13 = 26, kR14 = 27, kR15 = 28,
};

constexpr int64_t kStartFrameBytes = 8;

}  // namespace

uint64_t StartEntry(TYantCompiler* c) {
  // sub rsp, 8 (imm32 form: the body-start mark), a kept run.
  return KeptRunAt(c, &c->KeptCallRuns[TYantCompiler::kKeptStartEntry], 0, {OpSub}, [c] {
    Requests r(c);
    r.RegImm(OpSub, kRsp, kStartFrameBytes);
    return r.ok() ? r.size() : 0;
  });
}

uint64_t StartExit(TYantCompiler* c) {
  Requests r(c);
  r.RegImm(OpAdd, kRsp, kStartFrameBytes);  // add rsp, 8
  r.Raw({0xC3});                            // ret
  return r.ok() ? r.size() : 0;
}

// System V: rdi the string value, rsi the count, rdx the names, rcx the
// slot, r8 the handle record.
uint64_t LoaderBlock(TYantCompiler* c, const LoaderBlockWords& w) {
  Requests r(c);
  r.Reg(OpPush, kR12);
  r.Reg(OpPush, kR13);
  r.Reg(OpPush, kR14);
  r.Reg(OpPush, kR15);
  r.RegMem(OpMov, kR8, kR13, kCtxModuleData);
  r.RegMem(OpLea, kRcx, kR13, static_cast<int64_t>(w.handleSlot));
  r.RegMem(OpMov, kRdx, kR13, kCtxConstBase);
  if (w.namesOff != 0) r.RegImm(OpAdd, kRdx, static_cast<int64_t>(w.namesOff));
  r.RegImm(OpMov, kRsi, static_cast<int64_t>(w.functionCount));
  r.RegMem(OpMov, kRax, kR13, kCtxConstBase);
  if (w.nameOff != 0) r.RegImm(OpAdd, kRax, static_cast<int64_t>(w.nameOff));
  r.Reg(OpPush, kRax);
  r.Op(OpPush, 1, 0, 0, kLoaderStringType);
  r.RegReg(OpMov, kRdi, kRsp);
  r.RegReg(OpMov, kR14, kRsp);
  r.Raw({0x48, 0x83, 0xE4, 0xF0});  // and rsp, -16
  r.RegMem(OpMov, kRax, kR12, kEftServiceTable);
  r.Op(OpCall, 1, kRax, 1, kSvcBindLibraryImports);
  r.RegReg(OpMov, kRsp, kR14);
  r.RegImm(OpAdd, kRsp, 16);
  r.Reg(OpPop, kR15);
  r.Reg(OpPop, kR14);
  r.Reg(OpPop, kR13);
  r.Reg(OpPop, kR12);
  return r.ok() ? r.size() : 0;
}

}  // namespace zav::gen_x64
