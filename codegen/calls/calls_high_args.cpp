// The arguments of a call in the default form: each evaluated in source
// order into the result register (the address of its storage) and written
// into the argument block at r14, which every store advances.
//
// Most arguments pass by reference: the slot receives the address. A
// callee that takes a declared parameter by value (call kinds 1 and 4)
// gets a copy; the callees of the kinds 5, 6 and 8 get a value and type
// pair pushed on the machine stack instead. The classification of one
// argument is HighArgClass; the stores are calls_high_stores.cpp.
#include "codegen/operators/materialize.h"
#include "codegen/calls/call_args.h"
#include "codegen/calls/binding_forms.h"
#include "codegen/calls/high_args.h"
#include "codegen/target.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/param_slots.h"

#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
namespace zav {

using namespace callseq;

namespace {

inline constexpr const char* kMsgIncorrectOperandType = "Incorrect function operand type";

// The type of the argument as the operand loaders read it: an object's
// member's type when the argument reaches a member of an object.
int64_t ArgLeftType(const ExprOperand* arg, int64_t type) {
  const VarRecord* m = ArgMemberVar(arg);
  return type == TypeCode::Object && IsRecord(m) ? m->type : type;
}

// The parameter-driven rules; storage is the parameter's (ParamStorage).
void ClassifyByParam(TYantCompiler* c, const FuncRecord* callee, const ExprOperand* arg,
                     const VarRecord* param, int64_t storage, HighArgClass* k) {
  const int64_t kind = arg->valueKind;
  if (param == nullptr) {
    if (callee->variadicVariants == 1) {
      k->byValue = true;
      k->isVariant = true;
    } else if ((callee->variadicKind == 2 || callee->variadicKind == 3) && IsRefLoadKind(kind)) {
      k->loadThrough = true;
      c->RefArgFlag = 1;
    }
    return;
  }
  if (storage == BindStorage::CPointer) {
    k->structParam = true;
  } else if (storage == BindStorage::ByRef && IsRefLoadKind(kind)) {
    k->loadThrough = true;
    if (callee->variadicKind != 4) c->RefArgFlag = 1;
  }
}

// The by-value copy that a callee of kind 1 or 4 asks for a parameter
// that is neither a by-value slot nor by reference (takesAddress: the
// parameter's ParamTakesAddress).
bool TakesValue(const FuncRecord* callee, const VarRecord* param, bool takesAddress) {
  return (callee->kind == CallKind::ByValueKind || callee->kind == CallKind::SharedMethod) &&
         param != nullptr && !takesAddress;
}

// An array parameter of a C type (double v[]): its 8-byte slot holds the
// address of the elements.
bool IsCArrayParam(const VarRecord* p) {
  return p->dims != 0 && p->type >= static_cast<int64_t>(TypeCode::Byte) && !HoldsAddressSlot(p);
}

void SetCopyType(HighArgClass* k, int64_t type) {
  k->valueSize = TypeSlotSize(type);
  k->byValue = true;
  k->isString = type == TypeCode::String;
  k->isVariant = type == TypeCode::Variant;
}

// The operand-driven rules (takesValue: the callee's TakesValue for the
// parameter); false when an unresolved name stays unknown.
bool ClassifyByOperand(TYantCompiler* c, const FuncRecord* callee, ExprOperand* arg,
                       const VarRecord* param, bool takesValue, HighArgClass* k) {
  const int64_t kind = arg->valueKind;
  k->isValueExpr = false;
  if (IsMemberRecordKind(kind)) {
    const auto* r = ValueRecord<TempVarRecord>(arg);
    const int64_t type = r != nullptr ? r->type : 0;
    c->LeftType = ArgLeftType(arg, type);
    if (takesValue) SetCopyType(k, type);
    // The last member of a chain (a.b.c): its value is copied as the
    // member's type, as for a member of a variable.
    if (const int64_t member = ScalarMemberType(arg); takesValue && member != 0) {
      k->valueSize = TypeSlotSize(member);
      k->isVariant = member == TypeCode::Variant;
      k->isString = member == TypeCode::String;
    }
    k->releaseAfter = true;
    return true;
  }
  if (IsArgVariableKind(kind)) {
    const auto* v = ValueRecord<VarRecord>(arg);
    const int64_t type = v != nullptr ? v->type : 0;
    c->LeftType = ArgLeftType(arg, type);
    if (takesValue) {
      SetCopyType(k, type);
      if (IsVariantArrayParam(param, false) && v != nullptr && v->dims != 0 && arg->IdxCnt == 0 &&
          !HasMemberVar(arg)) {
        // A whole array: its variant is copied into the parameter's slot.
        SetCopyType(k, TypeCode::Variant);
        c->LeftType = TypeCode::Variant;
        k->wholeArray = true;
      }
      const bool wholeArray = v != nullptr && v->dims != 0 && arg->IdxCnt == 0 && !HasMemberVar(arg);
      // An array the caller holds itself (a global or a local); an array
      // parameter of the caller given on is left as it was.
      constexpr int64_t kNumberedGlobal = 33;
      const bool ownArray = v != nullptr && (v->storage == Storage::Global || v->storage == Storage::Local ||
                                             v->storage == Storage::Shared || v->storage == kNumberedGlobal);
      const bool toPointer = param->type == TypeCode::Pointer && wholeArray && ownArray;
      const bool cElements = v != nullptr && v->type >= static_cast<int64_t>(TypeCode::Byte);
      if (toPointer && !cElements && callee->kind != CallKind::Builtin &&
          callee->kind != CallKind::LibraryBound) {
        // An array of the script's own cells (int, float, string, variant)
        // has no elements a pointer can step through; a pointer variable
        // refuses it the same way. The call's code is still made whole, for
        // the code after it, and the compilation fails on the report.
        c->ReportError(kMsgIncorrectOperandType);
      }
      if (wholeArray && !ownArray && IsValueParamStorage(v->storage) && IsCArrayParam(v) &&
          (IsCArrayParam(param) || param->type == TypeCode::Pointer)) {
        // The caller's own C array parameter given on: its slot holds the
        // address of the elements, which is what the callee's slot takes.
        SetCopyType(k, TypeCode::Pointer);
      } else if (wholeArray && (IsCArrayParam(param) || (toPointer && cElements))) {
        // A whole C array, to an array or a pointer parameter: the slot
        // takes the address of its elements, which the callee indexes, not
        // a copy of the first ones.
        k->byValue = false;
        k->valueSize = 0;
      }
      if (const int64_t member = ScalarMemberType(arg); member != 0) {
        k->valueSize = TypeSlotSize(member);
        k->isVariant = member == TypeCode::Variant;
        k->isString = member == TypeCode::String;
      }
      // An element of a member array: copied as its element type.
      if (const int64_t element = MemberElementType(c, arg); element != 0) SetCopyType(k, element);
    }
    return true;
  }
  k->isValueExpr = true;
  if (kind == OperandKind::Unresolved && LookupVariable(c, arg) == 0) return false;
  const int64_t value = arg->valueKind;
  c->LeftType = value;
  if (value == TypeCode::String && !TakesPushedPairs(callee->kind)) {
    k->valueSize = 0;
    k->isString = true;
  } else {
    k->valueSize = TypeSlotSize(value);
  }
  if (takesValue) k->byValue = true;
  return true;
}

// How operand access reaches the caller's variables while the argument is
// evaluated: through the new frame's link (2), directly (0), or as it was
// (-1) for the callees that get no frame of their own. The same for every
// argument of the call.
int64_t FrameLinkOf(const TYantCompiler* c, const FuncRecord* callee) {
  if (!InFunction(c) || callee->kind == CallKind::Builtin || callee->kind == CallKind::LibraryBound) {
    return -1;
  }
  if (CalleeIsImportedMethod(callee) || callee->lateBound != 0) return 2;
  if (callee->kind == CallKind::PushedPairs || callee->kind == CallKind::RunTimeLookup) return 0;
  return 2;
}

// An element of an int or string array whose cell the stores read: the
// element load takes the int 8 bytes into the cell, the address store and
// the string copy step to its value word themselves.
bool StoresReadTheCell(const TYantCompiler* c, const ExprOperand* arg) {
  return IntElementType(c, arg) == TypeCode::Int || IsStringArrayElement(arg) != 0;
}

// An element of a variant variable (a dynamic array), its own cell: the
// argument names one variable of the script's values, subscripted, and
// no member.
bool VariantVariableElement(const ExprOperand* arg) {
  if (arg->IdxCnt == 0 || HasMemberVar(arg) || arg->MmbrIdxCnt != 0) return false;
  const int64_t kind = arg->valueKind;
  if (kind != OperandKind::Global && kind != OperandKind::Local && kind != OperandKind::LookupLocal &&
      kind != OperandKind::Param && kind != OperandKind::RefParam) {
    return false;
  }
  const uint64_t word = arg->valueWords[0];
  if (word < 4096 || word == ~uint64_t{0}) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(word);
  return v->type == TypeCode::Variant && v->level == 0;
}

// The built-ins that grow or fill the array their first argument names
// (apush, apush_s, apushv, array_insert_aft, array_insert_bef).
bool FillsFirstArgument(const FuncRecord* callee, uint64_t position) {
  if (position != 0 || callee->kind != CallKind::Builtin) return false;
  return callee->id == 197 || callee->id == 198 || callee->id == 199 || callee->id == 200 || callee->id == 201;
}

// Whether the callee may store into the cell of a variant element it is
// given: a script function's & parameter, or the array a filling built-in
// grows. The read of such an element makes its cell when it is missing
// (a cell there, an array it holds among them, is handed over as it is);
// a plain read would hand out the shared empty cell of an element not
// stored yet, and the callee's store would land in every empty cell of
// every array.
bool StoresIntoVariantElement(const FuncRecord* callee, int64_t storage, uint64_t position,
                              const ExprOperand* arg) {
  if (!VariantVariableElement(arg)) return false;
  if (FillsFirstArgument(callee, position)) return true;
  return callee->kind != CallKind::Builtin && callee->kind != CallKind::LibraryBound &&
         storage == BindStorage::ByRef;
}

// The address of the argument's storage into the result register. A
// variant argument is wanted as itself, not as its payload, and so is the
// cell of an element that the stores step into. An element a parameter
// takes by address is the store's (ArraySet makes its cell, as for an
// assignment): a read would hand out the shared empty cell of an element
// not stored yet, and the callee's store would land in every empty cell.
void EvaluateArgument(TYantCompiler* c, ExprOperand* arg, const HighArgClass& k, uint64_t* pending,
                      bool cellByAddress, bool makeMissingCell, bool bindsCell) {
  const uint64_t recordRef = c->LeftIsRecordRef;
  c->LeftIsRecordRef = 0;
  if (!k.isValueExpr) {
    c->SkipNextIndexCheck = 1;
    if (c->LeftType == TypeCode::Variant || StoresReadTheCell(c, arg) || cellByAddress) c->bArgLoad = 1;
    const uint64_t materialize = c->bMaterialize;
    const uint64_t readOperand = c->bReadOperand;
    if (cellByAddress) {
      c->bMaterialize = 1;
      c->bReadOperand = 0;
    }
    c->MakeMissingCell = makeMissingCell ? 1 : 0;
    c->BindsCell = bindsCell ? 1 : 0;
    PrepareOperand(c, arg, pending, 0, 0, 1);
    c->MakeMissingCell = 0;
    c->BindsCell = 0;
    c->bMaterialize = materialize;
    c->bReadOperand = readOperand;
  } else {
    PrepareOperand(c, arg, pending, 0, StorageCode::Constant, 1);
  }
  c->CallFrameState = 0;
  c->LeftIsRecordRef = recordRef;
}

// The slot of the caller's frame that the argument copies as one word,
// where EvaluateArgument and StoreArgument would write nothing but the
// target's FrameSlotArgument for it: an int variable of the caller's
// frame, plain (no subscript, no member, not by reference), reached
// through the new frame's link, its address taken and its word copied.
// 0 for any other argument.
int64_t CopiedFrameSlot(const TYantCompiler* c, const FuncRecord* callee, const ExprOperand* arg,
                        const VarRecord* param, const HighArgClass& k, bool cellByAddress,
                        bool makeMissingCell) {
  if (CodeTarget(c).FrameSlotArgument == nullptr || GeneralOperatorPathOnly() || IsNativeCode(c) ||
      c->ListingFile != 0 || c->CallFrameState != 2 || k.isValueExpr || cellByAddress || makeMissingCell ||
      operand_forms::OwnerClassOf(c) != nullptr) {
    return 0;
  }
  const int64_t kind = arg->valueKind;
  if ((kind != OperandKind::Local && kind != OperandKind::LookupLocal) || arg->IdxCnt != 0 ||
      arg->MmbrIdxCnt != 0 || arg->MmbrVar != 0) {
    return 0;
  }
  const auto* v = ValueRecord<VarRecord>(arg);
  // (A slot in the loader's trace window keeps the loader, which writes
  // its trace line.)
  if (!IsRecord(v) || (v->type != TypeCode::Int && v->type != TypeCode::Int64) || v->dims != 0 ||
      v->dimList != nullptr || v->level != 0 || v->storage == Storage::ByRef || v->offset < 1 ||
      v->offset > INT32_MAX || operand_forms::TraceSiteWindow(v)) {
    return 0;
  }
  if (c->bMove != 0 || c->bIndexLoad != 0 || c->LoadAddrOnce != 0 || c->LeftType == TypeCode::Variant ||
      !high_args::StoresWordCopy(c, callee, arg, param, k)) {
    return 0;
  }
  return v->offset;
}

// The argument's bytes for the slot at disp, written at once, with the
// words EvaluateArgument leaves as it leaves them for such an argument;
// false (nothing written) where they do not fit.
bool WriteFrameSlotArgument(TYantCompiler* c, int64_t disp, uint64_t* pending) {
  if (!InstrFits(c, *pending)) return false;
  const uint64_t n = CodeTarget(c).FrameSlotArgument(c->InstrBuf + *pending, disp);
  if (n == 0) return false;
  *pending += n;
  c->SkipNextIndexCheck = 1;
  c->LastSubCount = 0;
  c->Context->Operands->OperandState.ResultState = ResultReg::None;
  c->bArgLoad = 0;
  c->LoadAddrOnce = 0;
  c->MakeMissingCell = 0;
  c->BindsCell = 0;
  c->CallFrameState = 0;
  return true;
}

// Where a short argument copy left the caller's frame for the next one.
enum class CallerFrameAt { Unknown, Rcx, Rax };

// Where the target shortens its calls: the block set-up just before the
// first argument (at argAt in InstrBuf) left the caller's frame in rax: its
// last bytes, some of which went into the module when a placeholder was
// written, are the frame made current (the target's CallerFrameInRax); or
// in the new frame's link word, with r15 still the new frame
// (CallerFrameInNewFrame, *inNewFrame).
bool FrameSetUpLeftRax(const TYantCompiler* c, uint64_t argAt, bool* inNewFrame) {
  constexpr uint64_t kWindow = 64;  // the set-up's last bytes: the frame made current and its tail
  uint8_t window[2 * kWindow];
  uint64_t n = 0;
  if (argAt < kWindow && c->MeasurePass == 0 && c->CodeBuf != nullptr && c->CodePos == c->CodeSize) {
    const uint64_t from = c->CodeSize > kWindow ? c->CodeSize - kWindow : 0;
    n = c->CodeSize - from;
    std::memcpy(window, c->CodeBuf + from, n);
  }
  const uint64_t pendingFrom = argAt > kWindow ? argAt - kWindow : 0;
  std::memcpy(window + n, c->InstrBuf + pendingFrom, argAt - pendingFrom);
  n += argAt - pendingFrom;
  const TargetOps& t = CodeTarget(c);
  *inNewFrame = t.CallerFrameInNewFrame(window, n);
  return t.CallerFrameInRax(window, n);
}

// Where the target shortens its calls: the bytes of one argument (from
// argAt to end of InstrBuf, none of them in the module yet) in their short
// form where they copy a slot of the caller's frame (the target's
// ShortenFrameArgument); where the caller's frame lies afterwards (in rcx,
// in rax, or nowhere known: the bytes were not rewritten). The first
// argument's bytes follow the block set-up's in the same buffer, which may
// leave the caller's frame in rax; a short copy read through rax leaves it
// there for the next one.
CallerFrameAt ShortenArgument(TYantCompiler* c, uint64_t argAt, uint64_t argCodePos, uint64_t end, bool first,
                              CallerFrameAt before, uint64_t* pending) {
  const TargetOps& t = CodeTarget(c);
  if (!t.shortCallSetUp || IsNativeCode(c) || c->CodePos != argCodePos || end < argAt || c->errorSeen != 0) {
    return CallerFrameAt::Unknown;
  }
  bool frameLeft = false;
  bool inNewFrame = false;
  const bool frameInRcx = before == CallerFrameAt::Rcx;
  const bool frameInRax = first ? FrameSetUpLeftRax(c, argAt, &inNewFrame) : before == CallerFrameAt::Rax;
  *pending = argAt + t.ShortenFrameArgument(c->InstrBuf + argAt, end - argAt, frameInRcx, frameInRax,
                                            first && inNewFrame, &frameLeft);
  if (!frameLeft) return CallerFrameAt::Unknown;
  return !frameInRcx && frameInRax ? CallerFrameAt::Rax : CallerFrameAt::Rcx;
}

constexpr uint64_t kNoArgument = ~uint64_t{0};

// The position among the call's first argCount arguments of the one that
// names the temporary at the frame displacement temp, an int one held for
// this use alone; kNoArgument where none or more than one does, or where it
// holds another type.
uint64_t ArgumentOfTemp(ExprOperand* call, uint64_t argCount, int64_t temp) {
  uint64_t found = kNoArgument;
  ExprOperand* arg = OperandNext(call);
  for (uint64_t i = 0; i < argCount && !binding::IsListEnd(arg); ++i, arg = OperandNext(arg)) {
    if (arg->valueKind != OperandKind::FrameTemp) continue;
    const auto* t = ValueRecord<TempVarRecord>(arg);
    if (t == nullptr || t->isFrameTemp != 1 || t->offset != temp) continue;
    const bool plain = arg->IdxCnt == 0 && arg->MmbrIdxCnt == 0 && arg->MmbrVar == 0;
    if (found != kNoArgument || !plain || (t->type != TypeCode::Int && t->type != TypeCode::Int64) ||
        t->pinned != 0) {
      return kNoArgument;
    }
    found = i;
  }
  return found;
}

// The argument's short copy (argAt to *pending in InstrBuf) of the
// operation's temporary rewritten to compute the operation from the slot,
// and the operation's bytes in the module made nops, where they are still
// there as they were made. False (nothing changed) otherwise.
bool ComputeArgumentInPlace(TYantCompiler* c, uint64_t argAt, uint64_t* pending, const TempOperationSite& site) {
  const TargetOps& t = CodeTarget(c);
  if (*pending + kTempOperationGrowth > kInstrBufRoom || c->CodeBuf == nullptr ||
      c->CodeSize < site.at + site.bytes) {
    return false;
  }
  TempSlotOperation again{};
  const uint8_t* made = c->CodeBuf + site.at;
  if (!t.FindTempSlotOperation(made, site.copyBytes, made + site.copyBytes, site.bytes - site.copyBytes, &again) ||
      again.temp != site.op.temp || again.slot != site.op.slot || again.value != site.op.value ||
      again.operation != site.op.operation) {
    return false;
  }
  const uint64_t n = *pending - argAt;
  const uint64_t m = t.ArgumentFromSlotOperation(c->InstrBuf + argAt, n, site.op);
  if (m == n) return false;
  *pending = argAt + m;
  t.BlankCode(c->CodeBuf + site.at, site.bytes);
  return true;
}

int64_t LowerHighCallArgs(TYantCompiler* c, FuncRecord* callee, ExprOperand* call,
                          uint64_t argCount, uint64_t* pending) {
  KeptTemps kept;
  Seq q(c, pending);
  ExprOperand* arg = OperandNext(call);
  const VarRecord* param = callee->params;
  const int64_t frameLink = FrameLinkOf(c, callee);
  CallerFrameAt frameAt = CallerFrameAt::Unknown;  // where the argument before left the caller's frame
  // Where the target joins the steps of short argument copies: the offset
  // in InstrBuf of the run of such copies still waiting there, the last
  // of them ending in the run's one step of r14 (kNoRun: none waits).
  constexpr uint64_t kNoRun = ~uint64_t{0};
  const auto join = CodeTarget(c).JoinFrameArgumentSteps;
  uint64_t runAt = kNoRun;
  // An int operation of a slot and a constant made in a temporary right
  // before the call, which one argument copies: that argument reads the
  // slot and applies the operation in the register it copies through,
  // where every argument before it was a short copy (whose bytes read and
  // write no slot of the caller's frame) and it is one itself.
  TempOperationSite operation;
  const uint64_t computed =
      TakeArgumentOperation(c, call, &operation) && CodeTarget(c).ArgumentFromSlotOperation != nullptr &&
                  CodeTarget(c).BlankCode != nullptr ? ArgumentOfTemp(call, argCount, operation.op.temp) : kNoArgument;
  bool shortSoFar = true;
  for (uint64_t i = 0; i < argCount && !binding::IsListEnd(arg); ++i) {
    HighArgClass k;
    c->LeftType = 0;
    // The parameter's storage, read once for the rules of the argument.
    const int64_t storage = param != nullptr ? ParamStorage(callee, param) : 0;
    const bool takesAddress =
        param != nullptr && (storage == BindStorage::ByValue || storage == BindStorage::ByRef);
    ClassifyByParam(c, callee, arg, param, storage, &k);
    if (!ClassifyByOperand(c, callee, arg, param, TakesValue(callee, param, takesAddress), &k)) return 0;
    if (frameLink >= 0) c->CallFrameState = frameLink;
    const bool cellByAddress =
        takesAddress && !TakesPushedPairs(callee->kind) && ElementCellType(c, arg) != 0;
    const bool makeMissingCell =
        !cellByAddress && !TakesPushedPairs(callee->kind) && StoresIntoVariantElement(callee, storage, i, arg);
    const uint64_t argAt = *pending;
    const uint64_t argCodePos = c->CodePos;
    // A script function's & parameter holds the cell for the call: the
    // access notes its block as bound, which then stays with its array.
    const bool bindsCell = (cellByAddress || makeMissingCell) && storage == BindStorage::ByRef &&
                           callee->kind != CallKind::Builtin && callee->kind != CallKind::LibraryBound;
    const int64_t slot = CopiedFrameSlot(c, callee, arg, param, k, cellByAddress, makeMissingCell);
    if (slot == 0 || !WriteFrameSlotArgument(c, slot, pending)) {
      EvaluateArgument(c, arg, k, pending, cellByAddress, makeMissingCell, bindsCell);
      high_args::StoreArgument(q, callee, arg, param, k);
    }
    frameAt = ShortenArgument(c, argAt, argCodePos, *pending, i == 0, frameAt, pending);
    if (frameAt == CallerFrameAt::Unknown) shortSoFar = false;
    if (i == computed && shortSoFar) (void)ComputeArgumentInPlace(c, argAt, pending, operation);
    // A short copy (nothing of it flushed on the way) joins the run before
    // it, and waits for the next argument; anything else ends the run.
    if (frameAt != CallerFrameAt::Unknown && join != nullptr) {
      if (runAt != kNoRun) {
        *pending = runAt + join(c->InstrBuf + runAt, argAt - runAt, *pending - runAt);
      } else {
        runAt = argAt;
      }
    } else {
      runAt = kNoRun;
      callseq::Flush(q);
    }
    if (k.releaseAfter) {
      if (auto* t = ValueRecord<TempVarRecord>(arg)) kept.Keep(c, t);
    }
    if (param != nullptr) param = param->next;
    arg = OperandNext(arg);
  }
  // The run's step after the last argument is dead where the call's set-up
  // writes r14 before reading it.
  const auto drop = CodeTarget(c).DropArgumentStep;
  if (runAt != kNoRun && drop != nullptr && ArgumentPointerDeadAfterArgs(c, callee)) {
    *pending = runAt + drop(c->InstrBuf + runAt, *pending - runAt);
  }
  if (runAt != kNoRun) callseq::Flush(q);
  kept.ReleaseAll(c);
  return 1;
}

}  // namespace

int64_t LowerCAbiCall(TYantCompiler* compiler, FuncRecord* callee, ExprOperand* call,
                      uint64_t argCount, uint64_t* pending) {
  if (IsNativeCode(compiler)) return LowerNativeCallArgs(compiler, callee, call, argCount, pending);
  return LowerHighCallArgs(compiler, callee, call, argCount, pending);
}

}  // namespace zav
