// Instruction requests to the assembler object: the one place where a
// generator's x86-style description of an instruction becomes the fields
// AsmEmit reads.
#include "codegen/detail/requests.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr uint64_t kRefusalMessageBytes = 160;

}  // namespace

bool EmitRequest(TYantCompiler* c, uint64_t* count, const AsmRequest& r) {
  TAsmBinZAV* a = c->AsmBin;
  a->numOper = r.operands;
  a->reg1 = r.reg1;
  a->mem1 = r.mem1;
  a->imm1 = r.imm1;
  a->r1b = 0;
  a->reg2 = r.reg2;
  a->mem2 = r.mem2;
  a->imm2 = r.imm2;
  a->r2b = 0;
  a->bImm = 0;
  a->bWP = r.size != 0 ? 1 : 0;
  a->PtrSz = r.size;
  a->b32Op = r.force32 ? 1 : 0;
  a->outPtr = c->InstrBuf + *count;
  if (AsmEmit(a, r.op) == 1) {
    *count += static_cast<uint64_t>(a->byteCount);
    return true;
  }
  char text[kRefusalMessageBytes];
  const char* name = r.op >= 1 && r.op <= kAsmOpCount ? AsmOpTable[r.op - 1].Mnemonic : "?";
  platform_snprintf(text, sizeof text,
                    "internal: the instruction %s (%lld operands) cannot be encoded for this target",
                    name, static_cast<long long>(r.operands));
  (void)c->ReportError(text);
  return false;
}

}  // namespace zav
