// Operands whose shape is known only at run time: the payload of a variant,
// the object a member is reached through, and the result of the last call.
//
// A Variant is a type word (bit 62 the lock bit, never part of the type)
// and a value word. Types 0 to 3 keep their payload in a block whose
// address the value word holds; types above 3 keep it in the value word;
// type 10 is an object, whose value word leads to its body. The tests
// here read the type word without the lock bit, so a locked variant is
// read as what it holds: on x86-64 by testing both halves of the word (no
// register is taken), on ARM64 through x16.
//
// Call results: the call compiler leaves a call's value in the thread
// context's result slots (0 string, 24 scalar and pointer, 40 object, 72
// variant) and, for a result type known only at run time, the type in the
// ExecFuncTable word at byte 2016.
#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operands_context.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/shared_layout.h"

namespace zav {

namespace {

constexpr int64_t kObjectType = TypeCode::Object;
constexpr int64_t kValueWord = 8;                     // the value word of a Variant
constexpr int64_t kErrorIncorrectCall = 2;            // "Incorrect function call"
constexpr int64_t kRunTimeTypeByte = offsetof(ExecFuncTable, Word252);        // 2016
constexpr int64_t kBlankMemberBytes = 24;  // the widest member value: a variant

// Result types of calls the slot choice names.
constexpr int64_t kVoidMark = 11;  // no value: 0, -1 and 11
constexpr int64_t kPointerMark = -2;

// The source line the run-time error names (0 outside a statement).
int64_t CurrentLine(const TYantCompiler* c) {
  if (c->CurrentNode != nullptr) return static_cast<int64_t>(c->CurrentNode->line);
  const BlockNode* statement = c->Context->CodeBuffer->EmitState.CurStatement;
  if (statement != nullptr) return static_cast<int64_t>(statement->line);
  return 0;
}

// Object check: a variant that holds no object calls the error routine
// with (code 2, line) on the stack; then rax = the object's body plus the
// member's offset (the default form on x86-64: a blank body's when the
// routine hands no variant back).
void EmitObjectCheck(TYantCompiler* c, const VarRecord* member, uint64_t* count) {
  const TargetOps& t = CompileTarget();
  const uint64_t toOk = t.ObjectTypeTest(c, count, kObjectType);
  const CallRegs args = t.CallRegsOf(false);
  // Where the run goes on past the error into a blank body, what the
  // statement holds in the argument registers (the source of a store into
  // the member, say) must outlive the routine's call: they are kept as
  // around an element's run-time access.
  const bool blank = t.blankMemberBody && !IsNativeCode(c);
  if (blank) {
    for (int64_t reg : args.saved) (void)EmitRequest(c, count, {.op = OpPush, .operands = 1, .reg1 = reg});
  }
  (void)EmitRequest(c, count, {.op = OpPush, .operands = 1, .imm1 = CurrentLine(c)});
  (void)EmitRequest(c, count, {.op = OpPush, .operands = 1, .imm1 = kErrorIncorrectCall});
  if (t.errorArgsInRegs) {
    // The executive's routine takes its two arguments in registers, as the
    // other callers of the service pass them: from the stack alone it read
    // whatever the registers held and reported nothing.
    (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = args.arg[0], .imm2 = kErrorIncorrectCall});
    (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = args.arg[1], .imm2 = CurrentLine(c)});
  }
  const int64_t routine = t.routineReg;  // rax, or x9
  // The service table goes through rcx, or through the routine's register
  // where rcx carries an argument.
  const int64_t table = args.arg[0] == AsmReg::Rcx || args.arg[1] == AsmReg::Rcx ? routine : AsmReg::Rcx;
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = table,
                               .reg2 = AsmReg::R12, .mem2 = 1, .imm2 = kEftServiceTable});
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = routine, .reg2 = table,
                               .mem2 = 1, .imm2 = kSvcReportServiceError});
  (void)c->OnRuntimeRoutine("error", c->CodePos + *count, 1);
  (void)EmitRequest(c, count, {.op = OpCall, .operands = 1, .reg1 = routine});
  (void)EmitRequest(c, count, {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rsp,
                               .imm2 = 2 * t.pushBytes});  // the two pushed slots
  if (blank) {
    for (int k = 3; k >= 0; --k) (void)EmitRequest(c, count, {.op = OpPop, .operands = 1, .reg1 = args.saved[k]});
  }
  // The routine reports the error and goes on; for this code it hands no
  // variant back (rax 0), and the body read through it was a null address
  // (an element of an object array never stored: the cell is empty). The
  // member is then read from, or written into, a blank body of its own in
  // the module's data, cleared each time, so that it reads as empty.
  uint64_t toBlankMember = 0;
  if (blank) {
    const int64_t blankBody = static_cast<int64_t>(c->BssEnd);
    c->BssEnd += static_cast<uint64_t>(member->offset) + kBlankMemberBytes;
    *count += t.TryArmTest(c->InstrBuf + *count);  // the result register against 0
    const uint64_t toVariant = *count;
    *count += EmitCondJumpShort(c, *count, ShortJump::Jne);
    (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax,
                                 .reg2 = AsmReg::R13, .mem2 = 1, .imm2 = kCtxModuleData});
    (void)EmitRequest(c, count, {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rax, .imm2 = blankBody});
    for (int64_t k = 0; k < kBlankMemberBytes; k += 8) {
      (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1,
                                   .imm1 = member->offset + k, .imm2 = 0, .size = 32});
    }
    toBlankMember = *count;
    *count += EmitCondJumpShort(c, *count, ShortJump::Jmp);
    PatchJumpTarget(c, toVariant, *count);
  }
  PatchJumpTarget(c, toOk, *count);
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax,
                               .reg2 = AsmReg::Rax, .mem2 = 1, .imm2 = kValueWord});
  if (blank) PatchJumpTarget(c, toBlankMember, *count);
  if (member->offset != 0) {
    (void)EmitRequest(c, count, {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rax,
                                 .imm2 = member->offset});
    c->bArgLoad = 0;
  }
}

// Payload step: types 0 to 3 replace the register by the block address in
// the value word; above 3 it steps to the value word. An empty variant
// (type 0, as a cell that an array's growth made and nothing stored into)
// has no block: a value word of 0 steps to the value word too, which reads
// as 0, instead of following a null address.
void EmitPayloadStep(TYantCompiler* c, uint64_t* count) {
  uint64_t toInline[3];
  const TargetOps& t = CompileTarget();
  int jumps = t.InlinePayloadTest(c->InstrBuf, count, toInline);
  t.ValueWordZeroTest(c, count);
  toInline[jumps++] = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Je);
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax,
                               .reg2 = AsmReg::Rax, .mem2 = 1, .imm2 = kValueWord});
  const uint64_t toEnd = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Jmp);
  for (int i = 0; i < jumps; ++i) PatchJumpTarget(c, toInline[i], *count);
  (void)EmitRequest(c, count, {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rax,
                               .imm2 = kValueWord});
  PatchJumpTarget(c, toEnd, *count);
}

}  // namespace

int64_t EmitRuntimeCheck(TYantCompiler* c, const ExprOperand* op, uint64_t* count, int64_t mode) {
  const bool objectCheck = op != nullptr && op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp &&
                           mode == RuntimeCheck::ObjectMember;
  if (objectCheck) {
    EmitObjectCheck(c, reinterpret_cast<const VarRecord*>(op->MmbrVar), count);
    return 0;
  }
  if (c->bArgLoad == 1) {
    c->bArgLoad = 0;
    return 0;
  }
  EmitPayloadStep(c, count);
  return 0;
}

namespace {

// Result types whose slot is read as it stands (its upper bytes are the
// callee's, and a vector's, a colour's or an int64_3's first component is
// the slot's word); every other unlisted type has its scalar slot cleared
// first.
bool KeepsScalarSlot(int64_t t) {
  const TypeFacts f = TypeFactsOf(t);
  // Every integer but the script's int, and the C floats.
  if ((f.integer && t != TypeCode::Int) || (f.floating && f.cOnly)) return true;
  return t == TypeCode::Int64x3 || t == TypeCode::Color || t == TypeCode::Vector;
}

// Result types whose value native code loads into the result register:
// the integers, pointers and no value.
bool LoadsValue(int64_t t) { return TypeFactsOf(t).integer || t == TypeCode::Pointer || t == kVoidMark; }

// rax = the address of the slot of the type left in the ExecFuncTable: 8
// the variant slot, 7 the string slot (the context itself), 10 the object
// slot (a method found through a variant that returns an object leaves it
// there, counted, as any object result), else the scalar slot.
void EmitRunTimeTypeChoice(TYantCompiler* c, uint64_t* count) {
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx,
                               .reg2 = AsmReg::R12, .mem2 = 1, .imm2 = kRunTimeTypeByte});
  (void)EmitRequest(c, count, {.op = OpCmp, .operands = 2, .reg1 = AsmReg::Rcx,
                               .imm2 = TypeCode::Variant});
  const uint64_t toString = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Jne);
  (void)EmitRequest(c, count, {.op = OpLea, .operands = 2, .reg1 = AsmReg::Rax,
                               .reg2 = AsmReg::R13, .mem2 = 1, .imm2 = kCtxVariantResult});
  const uint64_t endAfterVariant = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Jmp);
  PatchJumpTarget(c, toString, *count);
  (void)EmitRequest(c, count, {.op = OpCmp, .operands = 2, .reg1 = AsmReg::Rcx,
                               .imm2 = TypeCode::String});
  const uint64_t toScalar = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Jne);
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax,
                               .reg2 = AsmReg::R13});
  const uint64_t endAfterString = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Jmp);
  PatchJumpTarget(c, toScalar, *count);
  (void)EmitRequest(c, count, {.op = OpCmp, .operands = 2, .reg1 = AsmReg::Rcx,
                               .imm2 = kObjectType});
  const uint64_t toOther = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Jne);
  (void)EmitRequest(c, count, {.op = OpLea, .operands = 2, .reg1 = AsmReg::Rax,
                               .reg2 = AsmReg::R13, .mem2 = 1, .imm2 = kCtxResultAux});
  const uint64_t endAfterObject = *count;
  *count += EmitCondJumpShort(c, *count, ShortJump::Jmp);
  PatchJumpTarget(c, toOther, *count);
  (void)EmitRequest(c, count, {.op = OpLea, .operands = 2, .reg1 = AsmReg::Rax,
                               .reg2 = AsmReg::R13, .mem2 = 1, .imm2 = kCtxResult});
  PatchJumpTarget(c, endAfterVariant, *count);
  PatchJumpTarget(c, endAfterString, *count);
  PatchJumpTarget(c, endAfterObject, *count);
}

}  // namespace

int64_t LoadCallResultOperand(TYantCompiler* c, uint64_t* count, int64_t resultMode, int64_t) {
  const int64_t last = c->LastCallType;
  if (last == kCallTypePointerInResult) {
    c->Context->Operands->OperandState.ResultState = ResultReg::Value;
    return 0;
  }
  int64_t t = 0;
  bool valueLoaded = false;
  if (last == kCallTypeAtRunTime) {
    EmitRunTimeTypeChoice(c, count);
  } else {
    t = last;
    if (t == 0 || t == -1 || t == kVoidMark) t = kVoidMark;
    if (t == TypeCode::Pointer || t == kPointerMark) t = TypeCode::Int;
    int64_t slot = kCtxResult;
    bool clear = false;
    switch (t) {
      case kVoidMark: case TypeCode::Int: case TypeCode::Float: break;
      case TypeCode::Variant: slot = kCtxVariantResult; break;
      case TypeCode::String: slot = kCtxStrResultLen; break;
      case TypeCode::Object: slot = kCtxResultAux; break;
      default: clear = !KeepsScalarSlot(t); break;
    }
    if (clear) {
      // mov qword ptr [r13 + 24], 0
      (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::R13, .mem1 = 1,
                                   .imm1 = kCtxResult, .imm2 = 0, .size = 32});
    }
    valueLoaded = IsNativeCode(c) && LoadsValue(t);
    (void)EmitRequest(c, count, {.op = valueLoaded ? OpMov : OpLea, .operands = 2,
                                 .reg1 = AsmReg::Rax, .reg2 = AsmReg::R13, .mem2 = 1,
                                 .imm2 = slot});
    if (t == TypeCode::Variant) (void)EmitRuntimeCheck(c, nullptr, count, RuntimeCheck::Payload);
  }
  if (resultMode == LoadMode::Push || resultMode == LoadMode::PushAlso) {
    (void)EmitRequest(c, count, {.op = OpPush, .operands = 1, .reg1 = AsmReg::Rax});
  }
  uint64_t state = ResultReg::Address;
  if (last != kCallTypeAtRunTime) {
    if (t == TypeCode::Variant) {
      state = ResultReg::VariantElement;
    } else if (t != TypeCode::String && t != TypeCode::Object && valueLoaded) {
      state = ResultReg::Value;
    }
  }
  c->Context->Operands->OperandState.ResultState = state;
  return 0;
}

void EmitServiceLoad(TYantCompiler* c, Requests* q, int64_t serviceOffset, const char* name) {
  CodeTarget(c).ServiceLoad(q, serviceOffset);
  (void)c->OnRuntimeRoutine(name, c->CodePos + q->size(), 1);           // a hook of derived compilers
}

}  // namespace zav
