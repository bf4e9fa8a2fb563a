// The zero tests of compiled operands: the compiler's slot 25 (the left
// operand of ?:, && and ||, in expressions and in statement conditions)
// and slot 27 (a statement condition that is one operand).
//
// Each builds one sequence in InstrBuf from position 0: the operand
// prepared into the result register, its comparison with zero, and the
// jump its construct asks for, then appends it once. A jump is never left
// without the one who patches it: the stepwise operators take theirs from
// the level stack, the condition's false label resolves its jump records,
// GenLogicalOp completes the pending jump, and the logical or of the
// generic path retargets the queued true-target jumps; a logical-or jump
// the queue cannot hold is refused with an error instead of emitted.

#include "codegen/operators/materialize.h"
#include "codegen/compile_context.h"
#include "codegen/operators/jumps.h"
#include "codegen/classes/classify.h"
#include "codegen/operators/operators_context.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/detail/requests.h"
#include "codegen/compiler/settings.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/target.h"
#include "codegen/operands/operand_services.h"
#include "frontend/front_context.h"
#include "parse/expressions/expr_parser.h"
#include "text/text.h"

namespace zav {

void ResetLogicalTests(CompileContext& cx) {
  LogicalTestState& t = cx.Operators->LogicalTests;
  t.PendingJumpPos = 0;
  t.PendingOwner = nullptr;
  t.OuterCount = 0;
  ResetOrJumpSites(cx);
}

void ResetLogicalTests(TYantCompiler* c) {
  ResetLogicalTests(*c->Context);
  c->PendingOrJump = 0;
}

bool PushPendingJump(TYantCompiler* c, uint64_t site, const ExprOperand* owner) {
  LogicalTestState& t = c->Context->Operators->LogicalTests;
  if (t.PendingJumpPos != 0) {
    if (t.OuterCount >= LogicalTestState::kOuterLimit) return false;
    t.OuterPending[t.OuterCount] = t.PendingJumpPos;
    t.OuterOwner[t.OuterCount++] = t.PendingOwner;
  }
  t.PendingJumpPos = site;
  t.PendingOwner = owner;
  return true;
}

void PopPendingJump(TYantCompiler* c) {
  LogicalTestState& t = c->Context->Operators->LogicalTests;
  if (t.OuterCount != 0) {
    --t.OuterCount;
    t.PendingJumpPos = t.OuterPending[t.OuterCount];
    t.PendingOwner = t.OuterOwner[t.OuterCount];
  } else {
    t.PendingJumpPos = 0;
    t.PendingOwner = nullptr;
  }
}

namespace {

// The jump at site (module code) goes on where the code ends: no-ops when
// it ends there itself, else aimed there.
void SettleJumpAt(TYantCompiler* c, uint64_t site, const char* lost) {
  if (c->MeasurePass != 0) return;
  const TargetOps& target = CodeTarget(c);
  const uint64_t end = site + target.jumpBytes;
  if (c->CodeBuf == nullptr || end > c->CodeSize || end > c->CodePos) {
    c->ReportError(lost);
  } else if (end == c->CodePos) {
    (void)target.PadNops(c->CodeBuf + site, target.jumpBytes);
  } else {
    target.AimJumpAt(c->CodeBuf + site, static_cast<int64_t>(c->CodePos - site));
    NoteJumpLanding(c, c->CodePos);
  }
}

}  // namespace

bool SettlePendingJumpOf(TYantCompiler* c, const ExprOperand* left) {
  const LogicalTestState& t = c->Context->Operators->LogicalTests;
  if (t.PendingJumpPos == 0 || left == nullptr || t.PendingOwner != left) return false;
  SettleJumpAt(c, t.PendingJumpPos,
               "internal: the pending jump of a logical and lies outside the module code");
  PopPendingJump(c);
  return true;
}

bool SettleOrJumpOf(TYantCompiler* c, const ExprOperand* left) {
  OrJumpSiteList& q = c->Context->Operators->OrJumpSites;
  if (q.count == 0 || left == nullptr || q.owners[q.count - 1] != left) return false;
  --q.count;
  SettleJumpAt(c, q.sites[q.count], "internal: a queued jump of a logical or lies outside the module code");
  c->PendingOrJump = q.count != 0 ? q.sites[q.count - 1] : 0;
  return true;
}

namespace {

constexpr int64_t kCondTaken = 2;  // CondMode: the condition is one operand or one operation
constexpr int64_t kCondDone = 3;   // CondMode: its jump to the false label is emitted

bool IsMemberTemp(const ExprOperand* op) {
  const int64_t k = OperandKindOf(op);
  return (k == OperandKind::StaticTemp || k == OperandKind::FrameTemp) && op->MmbrVar == 0 &&
         op->IdxCnt == 0;
}

// The test type of the operand (RightType) and its storage code: a
// variable's type (its member's for an object that reaches one), a
// temporary's or member result's, else the kind itself with storage 2.
// A shared variable (kind 33) is a variable here too: taken for a constant
// of type 33 it was refused as a syntax error.
void TestTypeOf(const ExprOperand* op, int64_t* type, int64_t* storage) {
  const int64_t k = OperandKindOf(op);
  const uint64_t value = OperandValue(op);
  if (IsVariableOperandKind(k)) {
    const auto* v = reinterpret_cast<const VarRecord*>(value);
    *storage = 0;
    *type = IsRecord(v) ? v->type : 0;
    if (IsRecord(v) && v->type == TypeCode::Object && OperandMember(op) != nullptr) {
      *type = OperandMember(op)->type;
    }
    return;
  }
  if (IsMemberRecordKind(k)) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(value);
    *storage = 0;
    *type = IsRecord(t) ? t->type : 0;
    return;
  }
  *type = k;
  *storage = StorageCode::Constant;
}

// The default form's test: cmp qword [rax], 0 (ARM64 ldr x16, [x0]; cmp
// x16, #0), or of the register itself when it holds the value (held, or
// the preparation loaded the value: the address it would compare through
// is then no address).
void EmitHighZeroTest(TYantCompiler* c, uint64_t* count, bool held, const ExprOperand* op) {
  held = held || IsIntResultState(c);
  uint8_t* out = c->InstrBuf + *count;
  const int64_t width = held ? 0 : NarrowElementTestWidth(op);
  *count += width != 0 ? CodeTarget(c).ResultZeroTest(out, width) : CodeTarget(c).ZeroCompare(out, !held);
}

// A placeholder jmp rel32 (ARM64 b #0) at InstrBuf + *count.
void PutJumpPlaceholder(TYantCompiler* c, uint64_t* count) {
  *count += CodeTarget(c).JumpPlaceholder(c->InstrBuf + *count);
}

// A short jump with opcode at InstrBuf + *count that skips the placeholder
// jump behind it; the placeholder's module position. With orOwner (the
// operand tested), the position is queued for the logical or; a full
// queue is reported and nothing is written.
bool PutSkippedJump(TYantCompiler* c, uint64_t* count, uint8_t opcode, uint64_t* site,
                    const ExprOperand* orOwner) {
  const uint64_t s = *count;
  const uint64_t at = s + CodeTarget(c).shortCondJumpBytes;
  *site = c->CodePos + at;
  if (orOwner != nullptr && !QueueOrJumpSite(c, *site, orOwner)) {
    c->ReportError(kMsgTooManyOrOperands);
    return false;
  }
  *count += EmitCondJumpShort(c, s, opcode);
  PutJumpPlaceholder(c, count);
  PatchJumpTarget(c, s, *count);
  return true;
}

// A long je to the condition's false label, with its jump record.
void PutFalseLabelJump(TYantCompiler* c, uint64_t* count) {
  (void)EmitCondJumpLong(c, LongJump::Je, count);
  JumpRecord* r = AddJumpRecord(c, 0, static_cast<uint64_t>(c->CondFalseLabel));
  if (r == nullptr) return;  // none while measuring
  r->IsCond = 1;
  r->PatchOff = c->CodePos + *count - 4;
  r->EndOff = c->CodePos + *count;
}

// The census line of a variant condition, when ZAV_VARAND_CENSUS is set
// (looked up once per process).
void VariantCensus(TYantCompiler* c) {
  if (c->Context->Operators->LogicalTests.VarandCensus < 0) {
    c->Context->Operators->LogicalTests.VarandCensus = EnvVarandCensus() ? 1 : 0;
  }
  if (c->Context->Operators->LogicalTests.VarandCensus != 1) return;
  const TSyntax* s = c->scanner;
  const char* file = s != nullptr && s->fileName != nullptr ? s->fileName : "?";
  const auto line = static_cast<int>(s != nullptr ? s->line : 0);
  (void)PrintfStdout("[VARAND] %s:%d\n", file, line);
}

// A variable operand: a local, a global or a parameter.
bool PlainVariableKind(int64_t kind) {
  return kind == OperandKind::Local || kind == OperandKind::Global || kind == OperandKind::Param;
}

// An element of a declared int, int64 or float array through one
// subscript that is an int constant or a variable of its own (so that no
// other cell is read on the way), with no member.
bool TestedNumberElement(const ExprOperand* op) {
  if (!PlainVariableKind(OperandKindOf(op))) return false;
  if (op->IdxCnt != 1 || op->Idx == nullptr || op->MmbrIdxCnt != 0 || op->MmbrVar != 0) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  if (!IsRecord(v) || v->level != 0) return false;
  if (v->type != TypeCode::Int && v->type != TypeCode::Int64 && v->type != TypeCode::Float) return false;
  const ExprOperand* sub = &op->Idx[0];
  if (sub->IdxCnt != 0 || sub->MmbrIdxCnt != 0 || sub->MmbrVar != 0) return false;
  return OperandKindOf(sub) == TypeCode::Int || PlainVariableKind(OperandKindOf(sub));
}

// The operand is prepared for reading (bReadOperand 1 for the call). An
// element of a number array is read right before its test, with nothing
// run between: a read in line needs no copy past it.
void PrepareForTest(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t storage, bool native) {
  OperandProcessState& st = c->Context->Operands->OperandState;
  st.ReadTestedAtOnce = !native && TestedNumberElement(op);
  const uint64_t saved = c->bReadOperand;
  c->bReadOperand = 1;
  PrepareOperand(c, op, count, LoadMode::Value, storage, 0);
  c->bReadOperand = saved;
  st.ReadTestedAtOnce = false;
}

bool DirectTest(const TYantCompiler* c) {
  const ExprGlobals& g = c->frontContext->Expr;
  return (g.AndChainTest == 1 || (g.NativeCodeFlag == 1 && c->CondMode == kCondTaken)) &&
         c->CondMode != 0 && c->CondFalseLabel != 0;
}

}  // namespace

int64_t NarrowElementTestWidth(const ExprOperand* op) {
  if (op == nullptr || !IsVariableOperandKind(OperandKindOf(op))) return 0;
  if (op->IdxCnt == 0 || op->MmbrVar != 0 || op->MmbrIdxCnt != 0) return 0;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  if (!IsRecord(v)) return 0;
  const auto subscripts = static_cast<int64_t>(op->IdxCnt);
  int64_t t = 0;
  if (v->level == 0 && v->dims > 0 && v->dims == subscripts) {
    t = v->type;  // a cell of a typed array
  } else if (v->dims == 0 && v->level > 0 && v->level == subscripts) {
    t = v->type == TypeCode::Pointer ? v->pointee : v->type;  // what the pointer points to
  } else {
    return 0;
  }
  const bool narrow = (t >= TypeCode::Byte && t <= TypeCode::Dword) || t == TypeCode::CFloat ||
                      (t >= TypeCode::Char && t <= TypeCode::SDword);
  const int64_t width = narrow ? CRangeWidth(t) : 8;
  return width < 8 ? width : 0;
}

// Slot 25: the logical test of an operand.
int64_t TYantCompiler::TestOperand(ExprNode* node) {
  TYantCompiler* c = this;
  ExprOperand* op = AsOperand(node);
  const ExprGlobals& g = frontContext->Expr;
  CondLevelStack& levels = Context->Operators->CondLevels;
  const bool native = IsNativeCode(c);
  const bool forCaller = levels.CondJumpPending == 1;

  // 1, 2. A call's result, and in native code a plain variable tested for
  // a pending &&, are copied into a temporary first.
  if (native && InFunction(c)) {
    const bool plain = g.OrConditionTest == 0 && !forCaller && !DirectTest(c) && c->CondMode != kCondDone;
    if (OperandKindOf(op) == kCallResultKind ||
        (plain && OperandForm(op) == kOperandBound && !IsMemberTemp(op))) {
      (void)MaterializeOperand(c, op, 1, 0);
    }
  } else if (!native && OperandKindOf(op) == kCallResultKind) {
    (void)MaterializeOperand(c, op, InFunction(c) ? 1 : 0, 0);
    if (c->CallResultOperand == op) c->CallResultOperand = nullptr;
  }

  // 3. The test type and storage code.
  int64_t storage = 0;
  TestTypeOf(op, &c->RightType, &storage);

  // 4. The condition's jump is already there.
  if (g.NativeCodeFlag == 1 && c->CondMode == kCondDone && !forCaller) return 0;

  // 5. A variant is tested as an int.
  if (c->RightType == TypeCode::Variant && !forCaller) {
    VariantCensus(c);
    OperandStorageCode(c, TypeCode::Int, op);
    c->RightType = TypeCode::Int;
    storage = 0;
  }

  // 6. The operand into the result register (an element of a number
  // array read right before its test, as for a lone condition below).
  uint64_t count = 0;
  PrepareForTest(c, op, &count, storage, native);

  // 7, 8. The comparison with zero.
  bool held = false;
  if (native && op->MmbrVar == 0 && op->IdxCnt == 0) {
    const int64_t k = OperandKindOf(op);
    const FuncRecord* f = c->currentFunction;
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    const bool methodGlobal = k == OperandKind::Global && IsRecord(v) && IsRecord(VarBinding(v)) &&
                              (VarBinding(v)->kind == 1 || VarBinding(v)->kind == 4) &&
                              IsRecord(f) && IsRecord(f->ownerClass);
    held = k == OperandKind::FrameTemp || k == OperandKind::Param || methodGlobal;
  }
  if (native) {
    EmitResultZeroTest(c, &count, c->RightType, held ? 1 : 0);
  } else {
    EmitHighZeroTest(c, &count, held, op);
  }

  // 9. The jump.
  if (forCaller) {
    (void)EmitCondJumpLong(c, levels.CondJumpOpcode, &count);
    if (levels.CondDepth < kCondLevelLimit) levels.CondFalseSite[levels.CondDepth] = c->CodePos + count - 4;
  } else if (g.OrConditionTest == 1) {
    uint64_t site = 0;
    (void)PutSkippedJump(c, &count, ShortJump::Je, &site, op);
  } else if (DirectTest(c)) {
    PutFalseLabelJump(c, &count);
    Context->Operators->LogicalTests.PendingJumpPos = 0;
  } else {
    uint64_t site = 0;
    (void)PutSkippedJump(c, &count, ShortJump::Jne, &site, nullptr);
    if (!PushPendingJump(c, site, op)) {
      c->ReportError(kMsgLogicalNestedTooDeeply);
      return 0;
    }
  }

  // 10.
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  return 1;
}

// Slot 27: a statement condition that is one operand.
int64_t TYantCompiler::ReduceCondBracket(ExprNode* value) {
  TYantCompiler* c = this;
  ExprOperand* op = AsOperand(value);
  const bool native = IsNativeCode(c);

  // 1, 2.
  if (SpillOperandToTemp(c, op) == 0) return 0;
  if (OperandKindOf(op) == OperandKind::Unresolved && LookupVariable(c, op) == 0) return 0;

  // 3. The test type and storage code.
  int64_t storage = 0;
  if (OperandKindOf(op) == kCallResultKind && (native || c->LastCallType != kCallTypeAtRunTime)) {
    c->RightType = c->LastCallType;
  } else {
    // A result whose type comes with it at run time (a call found at run
    // time) is tested as the variant it becomes: where it stands, the
    // slot of a variant result would be tested by its type word.
    if (OperandKindOf(op) == kCallResultKind) {
      (void)MaterializeOperand(c, op, InFunction(c) ? 1 : 0, 0);
      if (c->CallResultOperand == op) c->CallResultOperand = nullptr;
    }
    TestTypeOf(op, &c->RightType, &storage);
  }

  // An int64 is tested as the int its 64 bits are; an element of an int64
  // array is read into an int temporary first (its cell holds a value word
  // after its type word).
  if (!native && c->RightType == TypeCode::Int64) {
    if (op->IdxCnt != 0 || op->MmbrIdxCnt != 0) {
      OperandStorageCode(c, TypeCode::Int, op);
      TestTypeOf(op, &c->RightType, &storage);
    }
    c->RightType = TypeCode::Int;
  }
  // 4. The types a zero test applies to.
  const int64_t t = c->RightType;
  const bool accepted = t == TypeCode::Int || t == kCallTypeAtRunTime || t == TypeCode::Variant ||
                        (native && (t == TypeCode::Pointer || t == TypeCode::Object || t == TypeCode::Int64 ||
                                    (t >= TypeCode::Byte && t <= 768)));
  if (!accepted) return 0;

  // 5. The operand into the result register.
  uint64_t count = 0;
  if (c->RightReady != 0) {
    c->RightReady = 0;
  } else {
    if (c->bPtrOperand == 1 && storage == StorageCode::Constant) c->bMove = 1;
    PrepareForTest(c, op, &count, storage, native);
    c->bMove = 0;
  }

  // 6, 7. The comparison with zero.
  bool held = false;
  if (native) {
    const int64_t k = OperandKindOf(op);
    if (k == kCallResultKind) {
      for (int64_t s : {6, 4, 769, 11, 5, 259, 260, 515, 516, 257, 258, 513, 514, -4}) {
        if (t == s) held = true;
      }
    } else if ((k == OperandKind::FrameTemp || k == OperandKind::Param) && op->MmbrVar == 0 &&
               op->IdxCnt == 0) {
      held = true;
    }
    EmitResultZeroTest(c, &count, t, held ? 1 : 0);
  } else {
    EmitHighZeroTest(c, &count, false, op);
  }

  // 8, 9. The jump to the false label.
  PutFalseLabelJump(c, &count);
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  c->CondMode = kCondDone;
  return 1;
}

}  // namespace zav
