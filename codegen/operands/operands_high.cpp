// The default form's operations on script values: the call of the
// executive's typed operation for an operator and a value type through the
// module's ExecFuncTable (EmitHighOperation), and the write-back of an
// external variable that an operation changed (StoreHighResult).
//
// Argument order is fixed: the second operand is loaded and moved to the
// second argument register first, then the first operand's address goes
// to the first; the type code of a variant's right operand rides in the
// third and, while a temporary is filled, its mode in the fourth. The
// operation stores its result through the first argument.
//
// The external-variable store sequence keeps r12 to r15 around the call
// of SetExtVar and hands it the slot's address in the result register and
// on the stack; the pushed word is dropped after the call.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/high_operations.h"
#include "codegen/target.h"

#include "codegen/operands/element_tests.h"
#include "codegen/classes/classify.h"
namespace zav {

using namespace operand_forms;

namespace {

// Windows x64 shadow space around every call.
constexpr int64_t kShadowSpace = 32;
// The trace sites of the store sequence.
constexpr int kTraceStoreHighResult = 15884;
constexpr int kTraceHighOperation = 16351;

// One of the target's fixed sequences at InstrBuf + *count.
void PutSequence(TYantCompiler* c, uint64_t* count, uint64_t (*sequence)(uint8_t*)) {
  *count += sequence(c->InstrBuf + *count);
}

// The external-variable store sequence at InstrBuf + *count. noteCall:
// the call is named to the compiler's run-time hook.
void ExtVarStoreSequence(TYantCompiler* c, uint64_t* count, const VarRecord* v, int traceSite,
                         bool noteCall) {
  (void)Push(c, count, AsmReg::R13);
  (void)Push(c, count, AsmReg::R14);
  (void)Push(c, count, AsmReg::R15);
  (void)Push(c, count, AsmReg::R12);
  (void)Load(c, count, AsmReg::Rax, AsmReg::R13, kCtxModuleData);
  TraceSiteLine(c, traceSite, v);
  (void)Lea(c, count, AsmReg::Rax, AsmReg::Rax, v->offset);
  (void)Push(c, count, AsmReg::Rax);
  if (noteCall) (void)c->OnRuntimeRoutine("SetExtVar", c->CodePos + *count, 1);
  (void)EmitRequest(c, count, {.op = OpCall, .operands = 1, .reg1 = AsmReg::R12, .mem1 = 1,
                               .imm1 = kEftSetExtVar});
  // The pushed slot address: 8 bytes, or the 16 of an ARM64 push.
  (void)AddImm(c, count, AsmReg::Rsp, CompileTarget().pushBytes);
  (void)Pop(c, count, AsmReg::R12);
  (void)Pop(c, count, AsmReg::R15);
  (void)Pop(c, count, AsmReg::R14);
  (void)Pop(c, count, AsmReg::R13);
}

const VarRecord* ExternalRecord(const ExprOperand* op) {
  if (op == nullptr || OperandKindOf(op) != OperandKind::External) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  return IsRecord(v) ? v : nullptr;
}

bool IsServiceTableOperator(const TYantCompiler* c, int64_t op) {
  return op >= 0 && op < kOperatorCodes && c->Context->OperatorTables->OpClassTable[op].word2 != 0;
}

// The inline forms of the 64-bit assignment, += and -=: the value at the
// second argument's address through a register that holds neither
// argument, then the store or the arithmetic on the first's.
void InlineInt64Slot(TYantCompiler* c, uint64_t* count, uint64_t slot) {
  const int64_t first = ArgReg(0);
  const int64_t second = ArgReg(1);
  // A register that holds neither argument (the target's).
  const int64_t scratch = CompileTarget().argFreeReg;
  (void)Load(c, count, scratch, second, 0);
  const int64_t op = slot == kSlotEqInt64 ? OpMov : slot == kSlotPlusEqInt64 ? OpAdd : OpSub;
  (void)EmitRequest(c, count, {.op = op, .operands = 2, .reg1 = first, .mem1 = 1, .reg2 = scratch});
}

// An assignment (plain or compound) whose destination is an array cell.
bool IsCellDestination(const TYantCompiler* c, const ExprOperand* first) {
  const int64_t opClass = c->Context->Operands->OperandState.CurOperatorClass;
  if (opClass != 1 && opClass != 2) return false;
  return first != nullptr && (first->IdxCnt != 0 || first->MmbrIdxCnt != 0);
}

// The numbers the typed store takes whole: float, int64 and int.
bool IsStoredNumber(int64_t type) {
  return type == TypeCode::Float || type == TypeCode::Int64 || type == TypeCode::Int;
}

// The destination's load needs only the second argument register kept: the
// call sets the first (the destination), the third (the right type) and,
// for the assignment, the fourth (the kind) again after it, and the other
// cells of the VARIANT column take no fourth. A destination is a variable's
// own element, without members (whose loads run on after the access).
bool SecondArgOnlyLiveAcross(const TYantCompiler* c, uint64_t slot, const ExprOperand* first,
                             bool secondLoaded) {
  if (!secondLoaded || c->LeftType != TypeCode::Variant || IsServiceTableOperator(c, c->CurOperator)) {
    return false;
  }
  if (slot < 8 || slot > 224 || (slot - 1) % 8 != 7) return false;
  if (first == nullptr || first->IdxCnt == 0 || first->MmbrIdxCnt != 0 || first->MmbrVar != 0) return false;
  return IsVarKind(OperandKindOf(first));
}

}  // namespace

int64_t ArgReg(int index) {
  if (index < 0 || index > 3) return AsmReg::None;
  return CompileTarget().CallRegsOf(TargetKind() == TargetConv::Windows).arg[index];
}

void EmitHighOperation(TYantCompiler* c, uint64_t slot, ExprOperand* first, ExprOperand* second,
                       int64_t storage) {
  if (IsNativeCode(c)) return;
  // A cell the executive leaves empty has no routine: a call through it
  // would jump to address 0.
  // (The operators of the service table call through its words instead.)
  if (slot >= 1 && slot <= kTypedOpCellCount && !IsServiceTableOperator(c, c->CurOperator) &&
      ExecTypedCellFilled(slot) == 0) {
    c->ReportError(kMsgIncorrectOperandType);
    return;
  }
  uint64_t count = 0;
  const int64_t kind = TargetKind();

  // 2. On ARM64 the pointer register is the second argument register: the
  // first operand's address waits on the stack while the second is loaded.
  const TargetOps& target = CompileTarget();
  const bool savedX1 = target.SaveLeftAddress != nullptr && c->LeftReady == 1;
  if (savedX1) PutSequence(c, &count, target.SaveLeftAddress);

  // 3. The second operand.
  const bool unarySlot = slot >= kFirstUnarySlot && slot <= kLastUnarySlot;
  const bool secondLoaded = second != nullptr && !unarySlot;
  // An element destination whose load keeps only the second argument
  // register: the type and the mode are set once, after both loads.
  const bool leanDestination = c->LeftReady == 0 && SecondArgOnlyLiveAcross(c, slot, first, secondLoaded);
  bool sourceDeferred = false;  // this operation's constant source waits for its store
  if (secondLoaded) {
    if (c->LeftType == TypeCode::Variant && !leanDestination) {
      // The first operand's address waiting in rcx is System V's fourth
      // argument register: the mode would overwrite it before it moves to
      // the first, so it is set only before the call (step 6).
      const bool leftInModeReg = c->LeftReady == 1 && !savedX1 && ArgReg(3) == AsmReg::Rcx;
      if (c->bMaterialize != 0 && !leftInModeReg) (void)MovImm(c, &count, ArgReg(3), c->TempMode);
      (void)MovImm(c, &count, ArgReg(2), c->RightType);
    }
    if (c->RightReady == 1) {
      c->RightReady = 0;
      (void)MovReg(c, &count, ArgReg(1), AsmReg::Rax);
    } else {
      if (c->bMaterialize != 0 && !(slot == kSlotEqString && IsStringArrayElement(second) != 0)) {
        c->bArgLoad = 1;
      }
      // A variant given to a variant routine with its type 8 is passed as
      // itself: the routine reads its type word (its payload's address
      // would be read as a variant).
      if (c->LeftType == TypeCode::Variant && c->RightType == TypeCode::Variant) c->bArgLoad = 1;
      const uint64_t materialize = c->bMaterialize;
      // A source that the element's typed store may read itself (an int
      // constant, a frame slot): its address is set only where that
      // store's one-thread form does not take it (the bytes are listed
      // once that is known).
      const bool deferrable = leanDestination && slot == kSlotEqVariant && materialize == 0 &&
                              IsStoredNumber(c->RightType) && target.StoreSourceReload != nullptr &&
                              !IsNativeCode(c);
      const int64_t listing = c->ListingFile;
      if (deferrable) c->ListingFile = 0;
      const uint64_t from = count;
      c->bMaterialize = 0;
      PrepareOperand(c, second, &count, LoadMode::Address, storage, 0);
      (void)MovReg(c, &count, ArgReg(1), AsmReg::Rax);
      c->ListingFile = listing;
      if (deferrable) {
        if (DeferStoreSource(c, first, second, c->RightType, from, count)) {
          count = from;
          sourceDeferred = true;
        } else {
          ListKeptBytes(c, from, count);
        }
      }
      c->bMaterialize = materialize;
      c->bArgLoad = 0;
    }
  }

  // 4. The first operand's address.
  bool typedSkip = false;
  uint64_t typedSkipAt = 0;
  uint64_t typedSkipLength = 0;
  uint64_t typedInlineDone = 0;
  if (c->LeftReady == 1) {
    c->LeftReady = 0;
    if (savedX1) {
      PutSequence(c, &count, target.RestoreLeftAddress);
    } else {
      (void)MovReg(c, &count, ArgReg(0), AsmReg::Rcx);
    }
  } else {
    // The destination of an assignment to an array cell is the store's
    // (ArraySet creates and grows the cell); a read would give the shared
    // empty cell for every element not yet stored.
    const uint64_t materialize = c->bMaterialize;
    const uint64_t readOperand = c->bReadOperand;
    if (IsCellDestination(c, first)) {
      c->bMaterialize = 1;
      c->bReadOperand = 0;
    }
    c->bArgLoad = 1;
    if (leanDestination) c->Context->Operands->OperandState.SecondArgOnlyLive = first;
    // A number assigned to an element may be stored whole by the access
    // (the typed store); the assignment then runs only for the cell it
    // answers instead.
    if (leanDestination && slot == kSlotEqVariant && materialize == 0 && IsStoredNumber(c->RightType)) {
      c->Context->Operands->OperandState.TypedStoreType = c->RightType;
    }
    c->Context->Operands->OperandState.TypedStoreMade = false;
    GetIOpr(c, first, &count, LoadMode::Address, 0);
    c->Context->Operands->OperandState.SecondArgOnlyLive = nullptr;
    c->Context->Operands->OperandState.TypedStoreType = 0;
    // A deferred source that no typed store took is set here, before the
    // operation reads it (the loads above leave the result register as
    // they made it).
    if (sourceDeferred) EmitDeferredSource(c, &count);
    if (c->Context->Operands->OperandState.TypedStoreMade) {
      c->Context->Operands->OperandState.TypedStoreMade = false;
      typedInlineDone = c->Context->Operands->OperandState.TypedStoreInlineDone;
      c->Context->Operands->OperandState.TypedStoreInlineDone = 0;
      (void)EmitRequest(c, &count, {.op = OpTest, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rax});
      typedSkipAt = count;
      typedSkipLength = CodeTarget(c).OpenForwardJump(c, count, ShortJump::Je);
      count += typedSkipLength;
      typedSkip = true;
    }
    (void)MovReg(c, &count, ArgReg(0), AsmReg::Rax);
    c->bArgLoad = 0;
    c->bReadOperand = readOperand;
    c->bMaterialize = materialize;
  }

  // 5. A body that is only measured keeps nothing.
  if (c->MeasurePass == 1) {
    c->RightReady = 0;
    c->LeftReady = 0;
    return;
  }

  // 6 to 8. The operation, inside the shadow space on Windows.
  if (kind == TargetConv::Windows) (void)SubImm(c, &count, AsmReg::Rsp, kShadowSpace);
  const auto offset = static_cast<int64_t>(slot * 8);
  if (IsServiceTableOperator(c, c->CurOperator)) {
    // The service table through a register that carries no argument.
    const int64_t table = target.serviceCallReg;
    (void)Load(c, &count, table, AsmReg::R12, kEftServiceTable);
    (void)EmitRequest(c, &count, {.op = OpCall, .operands = 1, .reg1 = table, .mem1 = 1, .imm1 = offset});
  } else {
    // Loading the operands may have used the fourth argument register (the
    // pointer register on System V, and every scratch register when an
    // array element was read), so the mode is set again.
    if (secondLoaded && c->LeftType == TypeCode::Variant && c->bMaterialize != 0) {
      (void)MovImm(c, &count, ArgReg(3), c->TempMode);
    } else if (secondLoaded && slot == kSlotEqVariant) {
      // Outside a temporary's fill the variant assignment is told kind 0,
      // a destination that owns what it holds: the register held whatever
      // the loads left (a shift count, a pointer), and a value kind there
      // (14, 15, 20) would skip the release of the object or array the
      // destination held and the count of one stored into it.
      (void)EmitRequest(c, &count, {.op = OpXor, .operands = 2, .reg1 = ArgReg(3), .reg2 = ArgReg(3)});
    }
    if (secondLoaded && slot >= 8 && slot <= 224 &&
        ((slot - 1) % 8 == 7 || slot == kSlotNotMoreFloat)) {
      (void)MovImm(c, &count, ArgReg(2), c->RightType);
    }
    if (slot == kSlotEqInt64 || slot == kSlotPlusEqInt64 || slot == kSlotMinusEqInt64) {
      InlineInt64Slot(c, &count, slot);
    } else {
      (void)EmitRequest(c, &count, {.op = OpCall, .operands = 1, .reg1 = AsmReg::R12, .mem1 = 1,
                                    .imm1 = offset});
    }
  }
  if (kind == TargetConv::Windows) (void)AddImm(c, &count, AsmReg::Rsp, kShadowSpace);
  if (typedSkip) {
    CodeTarget(c).LandForwardJump(c, typedSkipAt, typedSkipLength, count);
    // The in-line store's end skips the test too: what it leaves in rax
    // (0 or the array's variant) is read neither here nor after.
    if (typedInlineDone != 0) {
      StoreLe32(c->InstrBuf + typedInlineDone, static_cast<uint32_t>(count - (typedInlineDone + 4)));
    }
  }

  // 9. An external destination is written back.
  if (const VarRecord* v = ExternalRecord(first)) {
    ExtVarStoreSequence(c, &count, v, kTraceHighOperation, false);
  }

  // 10.
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
}

void StoreHighResult(TYantCompiler* c, ExprOperand* destination, ExprOperand* /*other*/) {
  if (IsNativeCode(c) || c->MeasurePass == 1) return;
  const VarRecord* v = ExternalRecord(destination);
  if (v == nullptr) return;
  uint64_t count = 0;
  ExtVarStoreSequence(c, &count, v, kTraceStoreHighResult, true);
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
}

}  // namespace zav
