// x86-64 code of the statement compiler: the fixed sequences of the try
// statement and the clearing of a thread-context word. Each writes at out and answers the bytes written.
#include <cstdint>

#include "codegen/detail/requests.h"
#include "codegen/detail/statements.h"
#include "codegen/compile_context.h"
#include "codegen/module.h"
#include "codegen/statements/statements.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"

namespace zav::gen_x64 {

uint64_t CallLoadedEntry(uint8_t* out) { return PutBytes(out, {0xFF, 0xD0}); }  // call rax

uint64_t TryArmTest(uint8_t* out) { return PutBytes(out, {0x48, 0x85, 0xC0}); }  // test rax, rax

uint64_t ContextSaveArgs(uint8_t* out) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0xC7});            // mov rdi, rax
  return n + PutBytes(out + n, {0xBE, 0x01, 0x00, 0x00, 0x00});  // mov esi, 1
}

uint64_t ContextSaveCall(uint8_t* out) {
  uint64_t n = CallLoadedEntry(out);
  return n + PutBytes(out + n, {0x85, 0xC0});  // test eax, eax
}

uint64_t ClearContextWord(uint8_t* out, int64_t offset) {
  return PutBytes(out, {0x49, 0xC7, 0x45, static_cast<uint8_t>(offset), 0x00, 0x00, 0x00, 0x00});
}

void StoreFrameLink(Requests* q, bool native) {
  q->MemReg(kAsmMov, kRegContext, kCtxFrameLink, native ? kRegFrame : kRegHighFrame);
}

// The line store before a statement (mov dword [r13 + source line], line;
// 0: refused or longer than a line store may be); a service entry into rax
// through the service table; the arena pointer resolution's call (1: it
// was written); rcx = the current object's pointer + offset.
uint64_t LineStoreAt(TYantCompiler* c, uint64_t line) {
  constexpr uint64_t kLineStoreMax = 16;
  Requests q(c);
  q.Size(32, 1).MemImm(kAsmMov, kRegContext, kCtxSourceLine, static_cast<int64_t>(static_cast<uint32_t>(line)));
  if (!q.ok() || q.size() == 0 || q.size() > kLineStoreMax) return 0;
  return q.size();
}

void ServiceLoadInto(Requests* q, int64_t serviceOffset) {
  q->RegMem(kAsmMov, kRegResult, kRegExecTable, kEftServiceTable);  // the service table
  q->RegMem(kAsmMov, kRegResult, kRegResult, serviceOffset);          // the entry
}

int64_t ArenaResolve(uint8_t* buffer, uint64_t* count) {
  *count += ArenaResolveCall(buffer + *count);
  return 1;
}

void BaseOffsetAddress(TYantCompiler* c, uint64_t* count, int64_t offset) {
  *count += BaseOffsetAddr(c->InstrBuf + *count, static_cast<int32_t>(offset));
}

namespace {

// reg = the address of the variable: lea reg, [base + offset], or for a
// shared global mov reg, [base + offset] (its slot holds the address); the
// globals' base loaded into reg first.
void VariableAddress(Requests* q, const VarAddress& v, int64_t reg) {
  int64_t base = reg;
  switch (v.base) {
    case VarAddress::Base::Context: base = kRegContext; break;
    case VarAddress::Base::Frame: base = kRegFrame; break;
    case VarAddress::Base::HighFrame: base = kRegHighFrame; break;
    case VarAddress::Base::ModuleData: q->RegMem(kAsmMov, reg, kRegContext, kCtxModuleData); break;
  }
  if (v.slotHoldsAddress) {
    q->RegMem(kAsmMov, reg, base, v.offset);
  } else {
    q->Size(64, 0).RegMem(kAsmLea, reg, base, v.offset);
  }
}

}  // namespace

// The service table pointer and the entry go through rax: rbx holds the
// module's data base, which the code after the loop still needs.
uint64_t ForeachHead(TYantCompiler* c, uint64_t n, const VarAddress& position, const VarAddress& output,
                     bool variantOutput) {
  const int64_t* args = Cx().ModuleState.CArgRegs;
  Requests q(c, n);
  q.RegReg(kAsmMov, args[0], kRegResult);
  VariableAddress(&q, position, args[1]);
  q.RegImm(kAsmMov, args[2], variantOutput ? 1 : 0);
  VariableAddress(&q, output, args[3]);
  q.RegMem(kAsmMov, kRegResult, kRegExecTable, kEftServiceTable);
  q.RegMem(kAsmMov, kRegResult, kRegResult, kServiceForeachStep);
  q.Reg(kAsmCall, kRegResult);
  q.RegMem(kAsmMov, kRegResult, kRegContext, kCtxResult);
  q.Size(32, 0).RegImm(kAsmCmp, kRegResult, 0);
  q.Raw({kJccPrefix, kJeRel32, 0, 0, 0, 0});  // je rel32 (to be patched)
  return q.ok() ? q.size() : 0;
}

}  // namespace zav::gen_x64
