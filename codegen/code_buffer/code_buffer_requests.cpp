// Instruction requests to the assembler object: the report of a request
// that the encoder refused (the requests themselves are inline, in
// codegen/lowering/requests.h).
#include "codegen/lowering/requests.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr uint64_t kRefusalMessageBytes = 160;

}  // namespace

void ReportRefusedRequest(TYantCompiler* c, int64_t op, int64_t operands) {
  char text[kRefusalMessageBytes];
  const char* name = op >= 1 && op <= kAsmOpCount ? AsmOpTable[op - 1].Mnemonic : "?";
  platform_snprintf(text, sizeof text,
                    "internal: the instruction %s (%lld operands) cannot be encoded for this target",
                    name, static_cast<long long>(operands));
  c->ReportError(text);
}

void ReportInstrBufFull(TYantCompiler* c) {
  c->ReportError("Expression is too complex: its code does not fit the instruction buffer");
}

}  // namespace zav
