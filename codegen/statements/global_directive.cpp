// The GLOBAL (and outfile) directive: a block that describes the listed
// variables placed in the module's data, and the call of the executive's
// shared-global binding service on it (mode, block offset, count pushed).
#include <cstdint>
#include <cstring>

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/statements/walk.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"

namespace zav {

namespace {

constexpr uint64_t kEntryKind = 3;
constexpr uint64_t kEntryFixedBytes = 34;  // length, terminator, type, offset, shared index, kind

void PutWord(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }

const VarRecord* ListedVar(const ExprOperand* op) {
  return reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(op)));
}

}  // namespace

int64_t CompileGlobalDirective(TYantCompiler* c, const ExprOperand* list) {
  if (c->MeasurePass != 0) return 1;
  if (!InFunction(c)) {
    c->ReportError("Incorrect using 'GLOBAL' directive");
    return 0;
  }
  uint64_t count = 0;
  uint64_t size = 1;
  for (const ExprOperand* op = list; op != nullptr; op = op->listNext) {
    const VarRecord* v = ListedVar(op);
    size += (IsRecord(v) && v->name != nullptr ? std::strlen(v->name) : 0) + kEntryFixedBytes;
    ++count;
  }
  const uint64_t block = c->DataSize;
  ReserveDataSpace(c, size);
  uint8_t* at = c->DataBuf + block;
  std::memset(at, 0, size);  // the marker byte and the terminators
  ++at;
  for (const ExprOperand* op = list; op != nullptr; op = op->listNext) {
    const VarRecord* v = ListedVar(op);
    const bool named = IsRecord(v) && v->name != nullptr;
    const uint64_t length = named ? std::strlen(v->name) : 0;
    PutWord(at, length);
    if (length != 0) std::memcpy(at + 8, v->name, length);
    at += 8 + length + 1;
    PutWord(at, IsRecord(v) ? static_cast<uint64_t>(v->type) : 0);
    PutWord(at + 8, IsRecord(v) ? static_cast<uint64_t>(v->offset) : 0);
    PutWord(at + 16, IsRecord(v) ? static_cast<uint64_t>(v->slot) : 0);
    at[24] = static_cast<uint8_t>(kEntryKind);
    at += 25;
  }
  c->DataSize += size;

  const TargetOps& t = CodeTarget(c);
  const int64_t target = t.routineReg;
  Requests q(c);
  q.Size(32, 0).Op(OpPush, 1, 0, 0, static_cast<int64_t>(FuncGlobalBindMode(c->currentFunction)));
  q.Size(32, 0).Op(OpPush, 1, 0, 0, static_cast<int64_t>(block));
  q.Op(OpPush, 1, 0, 0, static_cast<int64_t>(count));
  q.RegMem(OpMov, AsmReg::Rcx, AsmReg::R12, kEftServiceTable);
  if (!q.ok()) return 0;
  (void)c->OnRuntimeRoutine("GLOBAL", c->CodePos + q.size(), 1);
  q.RegMem(OpMov, target, AsmReg::Rcx, kSvcLinkImportedGlobalsOnce);
  q.Reg(OpCall, target);
  q.RegImm(OpAdd, AsmReg::Rsp, 3 * t.pushBytes);  // the three pushed words
  if (!q.ok()) return 0;
  AppendInstr(c, q.size());
  return 1;
}

// The directive statement: the directive compiled (its result is not
// looked at; a refusal was reported) and its side-file record, kind 7 in a
// nested level and 2 at the top, giving the bytes of its code.
int64_t CompileDirective(TYantCompiler* c, StmtWalk*, BlockNode* node) {
  const uint64_t start = c->CodePos;
  (void)CompileGlobalDirective(c, node->items);
  if (c->DgFile != 0) {
    constexpr uint64_t kNestedDirective = 7;
    constexpr uint64_t kTopDirective = 2;
    (void)DgWrite(c, node->savedParentNode != nullptr ? kNestedDirective : kTopDirective, c->CodePos - start,
                  node->line, 40, false);
  }
  return 0;
}

}  // namespace zav
