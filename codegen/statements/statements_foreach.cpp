// The foreach statement: a loop over the elements of an array held in a
// variant, with an int variable as the position and a variant or object
// variable receiving one element per round.
//
// The loop head calls the executive's ForeachStep (collection variant,
// position, variant flag, output variable) through the module's
// ExecFuncTable; ForeachStep stores the next element, advances the
// position and answers 0 at the end, which leaves the loop. The position is
// not initialised: the walk starts where the variable stands. break goes to
// label B (just past the backward jump, where the exit branch goes too),
// continue to label T + 1 before the backward jump, T being the head.
//
// The service table pointer and the entry go through the scratch register
// (rax / x9): rbx and x19 hold the module's data base, which the code after
// the loop still needs.
#include <cstring>

#include "codegen/detail/statements.h"
#include "codegen/compile_context.h"
#include "codegen/target.h"
#include "codegen/emitters.h"
#include "codegen/module.h"
#include "codegen/statements/statements.h"

namespace zav {

namespace {

// The storage of a shared global of the default form (every global of the
// main script): its slot in the module's data holds the address of the
// variable, and its operands are of the parameter kind.
constexpr int64_t kSharedGlobalStorage = 18;

bool IsSharedGlobal(const TYantCompiler* c, const VarRecord* v) {
  return !NativeForm(c) && v->storage == kSharedGlobalStorage;
}

// An operand naming a variable of the data area or the frame (global,
// local, a shared global), with its record.
const VarRecord* IteratorVariable(const TYantCompiler* c, const BlockNode* part) {
  const ExprOperand* op = part != nullptr ? part->items : nullptr;
  if (op == nullptr) return nullptr;
  const int64_t kind = op->operandKind;
  if (kind != OperandKind::Global && kind != OperandKind::Local && kind != OperandKind::LookupLocal &&
      kind != OperandKind::Param) {
    return nullptr;
  }
  auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(op)));
  if (!IsRecord(v)) return nullptr;
  return kind != OperandKind::Param || IsSharedGlobal(c, v) ? v : nullptr;
}

bool InThreadContext(const VarRecord* v) { return v->threadLocal == 1; }

// The base register of a variable's address, loading the globals' base
// into reg first at file scope (and for a shared global anywhere).
int64_t VariableBase(TYantCompiler* c, Requests* q, const VarRecord* v, int64_t reg) {
  if (InThreadContext(v)) return kRegContext;
  if (InFunction(c) && !IsSharedGlobal(c, v)) return NativeForm(c) ? kRegFrame : kRegHighFrame;
  q->RegMem(kAsmMov, reg, kRegContext, kCtxModuleData);
  return reg;
}

// reg = the address of the variable: lea reg, [base + offset], or for a
// shared global mov reg, [base + offset] (its slot holds the address).
void VariableAddress(TYantCompiler* c, Requests* q, const VarRecord* v, int64_t reg) {
  const int64_t base = VariableBase(c, q, v, reg);
  if (IsSharedGlobal(c, v)) {
    q->RegMem(kAsmMov, reg, base, v->offset);
  } else {
    q->Size(64, 0).RegMem(kAsmLea, reg, base, v->offset);
  }
}

// ARM64 register number of a request register (64 + n is xn).
uint32_t ArmReg(int64_t reg) { return static_cast<uint32_t>(reg - 64); }

// The ARM64 base register of a variable's address; at file scope x`reg`
// loaded with the globals' base first.
uint32_t ArmVariableBase(TYantCompiler* c, uint8_t* out, uint64_t* at, const VarRecord* v,
                         uint32_t reg) {
  if (InThreadContext(v)) return 21;          // x21, the thread context
  if (InFunction(c) && !IsSharedGlobal(c, v)) return NativeForm(c) ? 29 : 22;
  Emit32(out, at, ArmLdrWord(reg, 21, kCtxModuleData));  // ldr xr, [x21, #0x1e8]
  return reg;
}

// xreg = the variable's address from its base: add, or for a shared global
// ldr xreg, [xbase, #offset] (its slot holds the address).
void ArmVariableAddress(TYantCompiler* c, uint8_t* out, uint64_t* at, const VarRecord* v, uint32_t reg,
                        uint32_t base) {
  if (IsSharedGlobal(c, v)) {
    Emit32(out, at, ArmLdrWord(reg, base, static_cast<uint64_t>(v->offset)));
  } else {
    EmitArmAddOffset(out, at, reg, base, static_cast<uint64_t>(v->offset));
  }
}

// The ARM64 loop head after the collection's load (n bytes): the bytes of
// the whole head.
uint64_t ArmLoopHead(TYantCompiler* c, uint64_t n, const VarRecord* position,
                     const VarRecord* output) {
  const int64_t* args = Cx().ModuleState.CArgRegs;
  uint8_t* out = c->InstrBuf;
  uint64_t at = n;
  const uint32_t a0 = ArmReg(args[0]), a1 = ArmReg(args[1]), a2 = ArmReg(args[2]),
                 a3 = ArmReg(args[3]);
  EmitArmAddOffset(out, &at, a0, 0, 0);  // x0 is the first argument already
  uint32_t base = ArmVariableBase(c, out, &at, position, a1);
  ArmVariableAddress(c, out, &at, position, a1, base);
  EmitArmMovImm(out, &at, a2, output->type == TypeCode::Variant ? 1 : 0);
  base = ArmVariableBase(c, out, &at, output, a3);
  ArmVariableAddress(c, out, &at, output, a3, base);
  at += gen_arm64::ServiceLoad(out + at, 9, kServiceForeachStep);
  Emit32(out, &at, 0xD63F0120);                           // blr x9
  Emit32(out, &at, ArmLdrWord(0, 21, kCtxResult));    // ldr x0, [x21, #0x18]
  at += gen_arm64::ZeroCompare(out + at, false);          // cmp x0, #0
  Emit32(out, &at, gen_arm64::kBCond | gen_arm64::kCondEq);  // b.eq (to be patched)
  return at;
}

}  // namespace

int64_t CompileForeachStatement(TYantCompiler* c, StmtWalk* w, BlockNode* node, int64_t b) {
  BlockNode* coll = node->firstChild;
  BlockNode* pos = coll != nullptr ? coll->next : nullptr;
  BlockNode* out = pos != nullptr ? pos->next : nullptr;
  BlockNode* body = out != nullptr ? out->next : nullptr;
  if (body == nullptr) {  // the parser always gives the four parts
    ReportSyntaxError(c);
    return StmtResult::Failed;
  }
  SetCurExpr(c, coll);
  c->CurrentNode = coll;
  uint64_t scratch = 0;
  if (CompileNodeExpr(c, &scratch) == 0) w->failed = true;

  const VarRecord* position = IteratorVariable(c, pos);
  c->CurrentNode = pos;
  if (position == nullptr) {
    c->errorSeen = 1;
    c->ReportError("Incorrect iterator type");
  } else if (position->type != TypeCode::Int) {
    w->failed = true;
    c->ReportError("Incorrect iterator type");
  }
  const VarRecord* output = IteratorVariable(c, out);
  c->CurrentNode = out;
  if (output == nullptr) {
    c->errorSeen = 1;
    c->ReportError("Incorrect output variable type");
  } else if (output->type != TypeCode::Variant && output->type != TypeCode::Object) {
    w->failed = true;
    c->ReportError("Incorrect output variable type");
  }
  if (position == nullptr || output == nullptr) return 0;
  c->CurrentNode = node;

  const uint64_t t = c->CodePos;
  LoopTargets targets(c);
  targets.SetContinue(static_cast<int64_t>(t + 1), 0);

  // The collection's address in the result register.
  c->LoadAddrOnce = 1;
  uint64_t n = 0;
  GetIOpr(c, coll->items, &n, 2, 0);  // a refused operand is reported there
  c->LoadAddrOnce = 0;

  const int64_t* args = Cx().ModuleState.CArgRegs;
  const bool arm64 = CodeIsArm64(c);
  uint64_t length = 0;
  if (arm64) {
    length = ArmLoopHead(c, n, position, output);
  } else {
    Requests q(c, n);
    q.RegReg(kAsmMov, args[0], kRegResult);
    VariableAddress(c, &q, position, args[1]);
    q.RegImm(kAsmMov, args[2], output->type == TypeCode::Variant ? 1 : 0);
    VariableAddress(c, &q, output, args[3]);
    q.RegMem(kAsmMov, kRegResult, kRegExecTable, kEftServiceTable);
    q.RegMem(kAsmMov, kRegResult, kRegResult, kServiceForeachStep);
    q.Reg(kAsmCall, kRegResult);
    q.RegMem(kAsmMov, kRegResult, kRegContext, kCtxResult);
    q.Size(32, 0).RegImm(kAsmCmp, kRegResult, 0);
    q.Raw({gen_x64::kJccPrefix, gen_x64::kJeRel32, 0, 0, 0, 0});  // je rel32 (to be patched)
    length = q.ok() ? q.size() : 0;
  }
  if (length == 0) {
    targets.RestoreContinue();
    return StmtResult::Failed;
  }
  AppendInstr(c, length);
  const uint64_t e = c->CodePos - 4;

  if (body->firstChild != nullptr) {
    if (CompileBody(c, body->firstChild, b, b) != StmtResult::Done) ReportSyntaxError(c);
  } else {
    SetCurExpr(c, body);
    c->CurrentNode = body;
    if (CompileNodeExpr(c, &scratch) == 0) w->failed = true;
  }
  ResolveJumpsHere(c, t + 1);

  // The exit branch: just past the backward jump that follows.
  if (c->MeasurePass == 0 && c->CodeBuf != nullptr && e + 4 <= c->CodeSize) {
    if (arm64) {
      const int64_t d = static_cast<int64_t>(c->CodePos + 4 - e);
      if (d < gen_arm64::kImm19Reach) {
        const uint32_t word = gen_arm64::CondBranchWord(d, gen_arm64::kCondEq);
        std::memcpy(c->CodeBuf + e, &word, 4);
      } else {
        c->ReportError(kMsgBranchOutOfReach);
      }
    } else {
      const auto d = static_cast<uint32_t>(c->CodePos - e + 1);
      std::memcpy(c->CodeBuf + e, &d, 4);
    }
  }
  targets.RestoreContinue();
  EmitJumpTo(c, t);
  ResolveJumpsHere(c, static_cast<uint64_t>(b));
  return 0;
}

}  // namespace zav
