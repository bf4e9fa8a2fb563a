// Inline element addressing: C arrays of any element type and dimension
// count, pointers indexed like arrays (one subscript per pointer level in
// native code), arrays of structs and classes and arrays in members.
// Native code checks no bounds: each subscript is scaled and added as it
// stands. The default form checks every subscript against its dimension:
// a constant at compile time, a computed one at run time, where an index
// outside its bound is reported and the access reaches a scratch block of
// the executive instead (x86-64 code of the System V convention; the other
// targets check constants only).
//
// Two shapes. All subscripts int constants: the offset folds at compile
// time into at most one addition, plus a load and an addition for each
// further pointer level. Otherwise the address accumulates in rdi / x4,
// with the index in rax / x0 scaled in the target's short form where it
// has one (x86-64: lea or imul), else through the stride in rsi / x3.
#include <algorithm>

#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/shared_layout.h"

#include "codegen/classes/classify.h"
namespace zav {

using namespace operand_forms;

namespace {

// A dimension count above this makes no array: the record is read as a
// plain pointer.
constexpr uint64_t kMaxArrayDims = 16;

uint64_t TypeSizeOf(int64_t type) { return GetTypeSize(static_cast<uint64_t>(type) - 1); }

// The array's shape as both shapes of the access read it.
struct Shape {
  bool memberRecord = false;   // the member record's rules
  bool haveRecord = false;
  int64_t dims = 0;            // dimensions the folded or strided arithmetic addresses
  const int64_t* dimList = nullptr;
  uint64_t elementSize = 8;
  bool isArray = false;
  bool unsizedPtr = false;
  // The record's own words, for ArrayElemSize and the loads.
  int64_t level = 0;
  int64_t dimCount = 0;
  const ClassRecord* cls = nullptr;
  int64_t pointee = 0;
  // A C array parameter of the default form with a shape: its slot holds
  // the address of the caller's elements.
  bool shapedParam = false;
};

// A parameter of the function being compiled.
bool IsParameterOf(const FuncRecord* f, const VarRecord* v) {
  if (!IsRecord(f)) return false;
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
    if (p == v) return true;
  }
  return false;
}

Shape MemberShape(const TYantCompiler* c, const ExprOperand* op, const TempVarRecord* t) {
  Shape s;
  s.memberRecord = true;
  s.haveRecord = IsRecord(t);
  if (!s.haveRecord) return s;
  const bool native = IsNativeCode(c);
  s.level = t->level;
  s.dimCount = t->dims;
  s.cls = t->classRecord;
  s.pointee = t->pointee;
  s.dimList = t->dimList;
  s.isArray = t->dims != 0;
  s.dims = t->dims;
  if (native && t->dims == 0 && t->level > 0) s.dims = 1;
  if (!native) {
    s.elementSize = t->pointee == 0 || t->level > 0 ? 8 : TypeSizeOf(t->pointee);
  } else if (IsRecord(t->classRecord) && t->level == 1) {
    s.elementSize = static_cast<uint64_t>(t->classRecord->size);
  } else if (IsRecord(op->CastClass) && op->CastClass->size != 0 && t->level <= 1) {
    s.elementSize = static_cast<uint64_t>(op->CastClass->size);
  } else if (t->pointee == 0 || t->level > 1) {
    s.elementSize = 8;
  } else {
    s.elementSize = TypeSizeOf(t->pointee);
  }
  return s;
}

uint64_t VarElementSize(bool native, const VarRecord* v, bool isArray) {
  const bool classShape = v->level == 1 || (native && v->level == 0 && v->dimList != nullptr &&
                                            v->type == TypeCode::Pointer &&
                                            (v->pointee == TypeCode::StructType ||
                                             v->pointee == TypeCode::ClassType));
  if (IsRecord(v->classRecord) && !(native && isArray && v->level >= 1) && classShape) {
    return static_cast<uint64_t>(v->classRecord->size);
  }
  // An array of a C integer or double lies packed in both forms (the frame
  // and the data area give it the element size times the bounds): its
  // stride is the element's own size, not a whole word.
  if (isArray && v->pointee == 0 && v->level == 0 && v->type >= TypeCode::Byte &&
      v->type <= TypeCode::SQword) {
    return TypeSizeOf(v->type);
  }
  if (native && isArray && v->level >= 1) return 8;
  if (v->pointee == 0 || v->level > 1) return 8;
  return TypeSizeOf(v->pointee);
}

Shape VarShape(TYantCompiler* c, const VarRecord* v, uint64_t n) {
  Shape s;
  if (!IsRecord(v) || static_cast<uint64_t>(v->dims) > kMaxArrayDims) {
    // An array of a C type without fixed bounds (double m[][]) gives no
    // row length to a second subscript: every row would be the first.
    if (IsRecord(v) && v->dims == -1 && n > 1 && !IsNativeCode(c) && v->level == 0 &&
        v->type >= TypeCode::Byte) {
      c->ReportError(kMsgIncorrectArrayIndex);
    }
    s.dims = 1;  // a plain pointer
    // An array of a C integer or double without fixed bounds (a BYTE v[]
    // parameter) reaches packed elements of its type's size.
    if (IsRecord(v) && v->dims == -1 && v->level == 0 && v->pointee == 0 && v->type >= TypeCode::Byte &&
        v->type <= TypeCode::SQword) {
      s.elementSize = TypeSizeOf(v->type);
    }
    return s;
  }
  const bool native = IsNativeCode(c);
  s.haveRecord = true;
  s.level = v->level;
  s.dimCount = v->dims;
  s.cls = v->classRecord;
  s.pointee = v->pointee;
  s.dimList = v->dimList;
  s.isArray = v->dims != 0;
  s.elementSize = VarElementSize(native, v, s.isArray);
  s.unsizedPtr = native && IsUnsizedArrayNonMember(v);
  s.dims = v->dims;
  s.shapedParam = !native && v->dims > 0 && v->dimList != nullptr && v->level == 0 &&
                  v->type >= TypeCode::Byte && IsParameterOf(c->currentFunction, v);
  if (v->dims == 0) {
    if (n != 1 && !(native && static_cast<int64_t>(n) <= v->level)) {
      c->ReportError(kMsgIncorrectArrayIndex);
    } else {
      s.dims = 1;
    }
  }
  return s;
}

// The bytes subscript i steps over, for i below dims (in unsigned
// arithmetic: no product of bounds overflows a signed word).
int64_t Stride(const Shape& s, uint64_t elementSize, int64_t i) {
  uint64_t stride = elementSize;
  if (s.dimList != nullptr) {
    for (int64_t k = i + 1; k < s.dims; ++k) stride *= static_cast<uint64_t>(s.dimList[k]);
  }
  return static_cast<int64_t>(stride);
}

// The bound subscript i of the default form is checked against; 0 when it
// has none (native code, a pointer, an array without fixed bounds).
int64_t CheckedBound(const TYantCompiler* c, const Shape& s, int64_t i) {
  if (IsNativeCode(c) || s.dimList == nullptr || s.dimCount <= 0 || i >= s.dims || i >= s.dimCount) return 0;
  return s.dimList[i] > 0 ? s.dimList[i] : 0;
}

// A constant subscript outside its bound is refused at compile time.
bool ConstantIndexFits(TYantCompiler* c, const Shape& s, int64_t i, int64_t index) {
  const int64_t bound = CheckedBound(c, s, i);
  if (bound == 0 || (index >= 0 && index < bound)) return true;
  c->ReportError(kMsgIncorrectArrayIndex);
  return false;
}

// offset + index * stride, false (reported) when it leaves a signed word.
bool AddScaled(TYantCompiler* c, int64_t* offset, int64_t index, int64_t stride) {
  int64_t step = 0;
  if (!__builtin_mul_overflow(index, stride, &step) && !__builtin_add_overflow(*offset, step, offset)) {
    return true;
  }
  c->ReportError(kMsgIncorrectArrayIndex);
  return false;
}

int64_t StatementLine(const TYantCompiler* c) {
  if (c->CurrentNode != nullptr) return static_cast<int64_t>(c->CurrentNode->line);
  const BlockNode* statement = c->Context->CodeBuffer->EmitState.CurStatement;
  if (statement != nullptr) return static_cast<int64_t>(statement->line);
  return 0;
}

// The run-time checks of one access: each computed subscript is compared
// with its bound where it is in the result register, and one outside it
// jumps to a refusal of its own behind the access, which calls the
// executive's report with the caller-saved registers kept (and a running
// sum's float register loaded again from its slot) and comes back with the
// scratch address in the result register, where the element's address
// would be.
class BoundChecks {
 public:
  explicit BoundChecks(TYantCompiler* c) : c_(c), t_(CodeTarget(c)) {}

  static bool Apply(const TYantCompiler* c) {
    return !IsNativeCode(c) && CodeTarget(c).inlineBoundCheck && TargetKind() != TargetConv::Windows;
  }

  // cmp rax, bound; jae to the refusal (patched by Finish).
  void Check(uint64_t* count, int64_t bound) {
    if (sites_ == kMostSites || !InstrFits(c_, *count)) return;
    if (bound <= INT32_MAX) {
      Put(count, [&](uint8_t* out) { return t_.BoundCompare(out, static_cast<uint32_t>(bound)); });
    } else {
      (void)MovImm(c_, count, AsmReg::R11, bound);
      Put(count, t_.BoundCompareScratch);
    }
    site_[sites_] = {*count + t_.boundJumpAt, bound};
    Put(count, t_.BoundJump);
    ++sites_;
  }

  // Whether a check was emitted: its refusal comes back with the pointer
  // register written over, so nothing after the access reads it.
  bool Any() const { return sites_ != 0; }

  // After the access: a jump over the refusals, and the refusals.
  void Finish(uint64_t* count, uint64_t bytes) {
    if (sites_ == 0 || !InstrFits(c_, *count)) return;
    const uint64_t over = *count + t_.jumpFieldAt;
    Put(count, t_.JumpPlaceholder);  // past the refusals
    uint64_t backs[kMostSites];
    const int64_t line = StatementLine(c_);
    const CallRegs args = t_.CallRegsOf(false);
    // Where the index is the first argument, the service table waits in
    // the scratch register instead of the result register.
    const int64_t table = args.arg[0] == AsmReg::Rax ? AsmReg::R11 : AsmReg::Rax;
    for (int i = 0; i < sites_; ++i) {
      if (!InstrFits(c_, *count)) return;
      Patch(site_[i].jump, *count);
      Put(count, t_.SaveRefusalRegs);
      Put(count, t_.RefusalIndexArg);  // the index
      (void)MovImm(c_, count, args.arg[1], site_[i].bound);
      (void)MovImm(c_, count, args.arg[2], line);
      (void)MovImm(c_, count, args.arg[3], static_cast<int64_t>(bytes));
      (void)Load(c_, count, table, AsmReg::R12, kEftServiceTable);
      (void)EmitRequest(c_, count, {.op = OpCall, .operands = 1, .reg1 = table, .mem1 = 1,
                                    .imm1 = kSvcCArrayIndexRefused});
      Put(count, t_.RestoreRefusalRegs);
      // A running sum a loop keeps in a float register is read again from
      // its slot, which holds it: the call keeps no float register.
      const OperandProcessState& st = c_->Context->Operands->OperandState;
      if (st.RunningSumVar != 0 && t_.LoadRunningSum != nullptr) {
        Put(count, [&](uint8_t* out) { return t_.LoadRunningSum(out, st.RunningSumSlot); });
      }
      backs[i] = *count + t_.jumpFieldAt;
      Put(count, t_.JumpPlaceholder);
    }
    Patch(over, *count);
    for (int i = 0; i < sites_; ++i) Patch(backs[i], *count);
  }

 private:
  static constexpr int kMostSites = 16;  // the dimensions an array can have

  template <class Write>
  void Put(uint64_t* count, Write write) {
    *count += write(c_->InstrBuf + *count);
  }
  // The jump whose field is at at reaches target.
  void Patch(uint64_t at, uint64_t target) {
    (void)t_.PatchJumpHere(c_->InstrBuf + at, static_cast<int64_t>(target) - static_cast<int64_t>(at));
  }

  struct Site {
    uint64_t jump;
    int64_t bound;
  };
  TYantCompiler* c_;
  const TargetOps& t_;
  Site site_[kMostSites] = {};
  int sites_ = 0;
};

int64_t ChainStride(const Shape& s, int64_t i) {
  return static_cast<int64_t>(ArrayElemSize(static_cast<uint64_t>(i), static_cast<uint64_t>(s.level),
                                            static_cast<uint64_t>(s.dimCount), s.cls, s.pointee));
}

int64_t SubValue(const ExprOperand* subs, int64_t i) {
  return subs != nullptr ? static_cast<int64_t>(OperandValue(&subs[i])) : 0;
}

// Needs of the default form: the arena pointer resolved in place.
void ResolveArena(TYantCompiler* c, uint64_t* count) {
  if (EmitArenaResolveCall(c->InstrBuf, count) == 0) c->ReportError(kMsgArenaPhaseD);
}

// reg += a folded element offset. One that a 32-bit immediate cannot
// carry (a pointer's constant subscript past 2^31 elements' bytes) goes
// through the scratch register, as a bound does: the add refused it and
// the compile failed with an internal error.
void AddOffset(TYantCompiler* c, uint64_t* count, int64_t reg, int64_t offset) {
  if (offset >= INT32_MIN && offset <= INT32_MAX) {
    (void)AddImm(c, count, reg, offset);
    return;
  }
  (void)MovImm(c, count, AsmReg::R11, offset);
  (void)AddReg(c, count, reg, AsmReg::R11);
}

void ConstantShape(TYantCompiler* c, uint64_t* count, const Shape& s, uint64_t n,
                   const ExprOperand* subs) {
  const bool native = IsNativeCode(c);
  int64_t offset = 0;
  if (subs != nullptr) {
    if (s.dims != 0) {
      const int64_t m = std::min<int64_t>(s.dims, static_cast<int64_t>(n));
      for (int64_t i = 0; i < m; ++i) {
        if (!ConstantIndexFits(c, s, i, SubValue(subs, i)) ||
            !AddScaled(c, &offset, SubValue(subs, i), Stride(s, s.elementSize, i))) {
          return;
        }
      }
    } else if (!AddScaled(c, &offset, SubValue(subs, 0), static_cast<int64_t>(s.elementSize))) {
      return;
    }
  }
  const bool noDims = !s.haveRecord || s.dimCount == 0;
  if (!native && !s.memberRecord && (noDims || s.shapedParam)) {
    (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
    if (c->Context->Operands->OperandState.ArenaIndexState == ArenaIndex::Constants) {
      c->Context->Operands->OperandState.ArenaIndexState = ArenaIndex::None;
      ResolveArena(c, count);
    }
  } else if ((native && s.memberRecord && s.haveRecord && s.dimCount == 0 && s.level > 0 &&
              s.dimList == nullptr) ||
             (native && s.unsizedPtr) ||
             (native && !s.memberRecord && s.haveRecord && s.dimCount == 0 && s.level > 0 &&
              s.dimList == nullptr)) {
    (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
  }
  if (offset != 0) AddOffset(c, count, AsmReg::Rax, offset);
  if (native && s.level != 0 && s.dims < static_cast<int64_t>(n)) {
    for (int64_t i = s.dims; i < static_cast<int64_t>(n); ++i) {
      (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
      int64_t step = 0;
      if (!AddScaled(c, &step, SubValue(subs, i), ChainStride(s, i))) return;
      if (step != 0) AddOffset(c, count, AsmReg::Rax, step);
    }
  }
}

// How a computed subscript is reached: 0 (through the frame register) for
// a plain variable of the frame, without subscripts or a member of its
// own, in the default form where no call's argument block holds r14 and
// no outgoing frame is being built (x86-64); 1 (through the thread
// context's frame word) everywhere else.
int64_t SubscriptVia(const TYantCompiler* c, const ExprOperand* x) {
  if (IsNativeCode(c) || !CodeTarget(c).subscriptsReadThroughFrameReg) return 1;
  if (c->ArgBlockDepth != 0 || c->CallFrameState != 0) return 1;
  if (x->IdxCnt != 0 || x->MmbrIdxCnt != 0 || x->MmbrVar != 0) return 1;
  const int64_t kind = OperandKindOf(x);
  return kind == OperandKind::Local || kind == OperandKind::RefParam ? 0 : 1;
}

// The pointer register loaded from the variable's slot where the
// operand's load of that slot into the result register is the last
// instruction written (the compiler's record, taken here): that load is
// rewritten in place to load the pointer register. The result register's
// value is read by nothing before the subscripts replace it. False, and
// nothing written, where there is no such load.
bool SlotLoadIntoPtrReg(TYantCompiler* c, uint64_t* count) {
  const TYantCompiler::SlotLoad last = c->LastSlotLoad;
  c->LastSlotLoad = {};
  if (IsNativeCode(c) || !CodeTarget(c).elementBaseLoadsIntoPtrReg) return false;
  if (last.end == 0 || last.counter != count || last.end != *count) return false;
  *count = last.at;
  (void)Load(c, count, AsmReg::Rdi, last.base, last.disp);
  return true;
}

void VariableShape(TYantCompiler* c, uint64_t* count, const Shape& s, int64_t elementType,
                   uint64_t n, ExprOperand* subs) {
  const bool native = IsNativeCode(c);
  // In the default form, as for constant subscripts, only an array without
  // a shape of its own is reached through the pointer its slot holds; a
  // sized array's elements lie at the address itself.
  const bool inlineDefault =
      !native && (s.memberRecord || (s.haveRecord && s.dimCount != 0)) && !s.shapedParam;
  if ((native && s.isArray && !s.unsizedPtr) || inlineDefault) {
    if (!SlotLoadIntoPtrReg(c, count)) (void)MovReg(c, count, AsmReg::Rdi, AsmReg::Rax);
  } else {
    (void)Load(c, count, AsmReg::Rdi, AsmReg::Rax, 0);
  }
  if (c->Context->Operands->OperandState.ArenaIndexState == ArenaIndex::Computed && !native) {
    c->Context->Operands->OperandState.ArenaIndexState = ArenaIndex::None;
    CompileTarget().ArenaResolveSubscriptBase(c, count);
  }
  int64_t m = std::min<int64_t>(s.dims, static_cast<int64_t>(n));
  if (native && s.level != 0) m = static_cast<int64_t>(n);
  const uint64_t elementSize =
      elementType == ElementForm::CElement ? s.elementSize : TypeSizeOf(elementType);
  BoundChecks checks(c);
  const bool checked = BoundChecks::Apply(c);
  struct {
    uint64_t at, end;  // the last scaled add's bytes
    int64_t stride;
  } lastScaled{0, 0, 0};
  for (int64_t i = 0; i < m; ++i) {
    ExprOperand* x = &subs[i];
    int64_t stride;
    if (native && i >= s.dims) {
      (void)Load(c, count, AsmReg::Rdi, AsmReg::Rdi, 0);
      stride = ChainStride(s, i);
    } else {
      stride = Stride(s, elementSize, i);
    }
    if (OperandKindOf(x) == TypeCode::Int) {
      const auto index = static_cast<int64_t>(OperandValue(x));
      int64_t step = 0;
      if (!ConstantIndexFits(c, s, i, index) || !AddScaled(c, &step, index, stride)) return;
      AddOffset(c, count, AsmReg::Rdi, step);
      continue;
    }
    const uint64_t savedIndexLoad = c->bIndexLoad;
    c->bIndexLoad = 1;
    c->bMove = 1;
    const bool keepBase =
        native && (x->IdxCnt != 0 || (HasMember(x) && IsRecord(reinterpret_cast<const void*>(x->MmbrVar))));
    if (keepBase) {
      uint8_t* out = c->InstrBuf + *count;
      *count += CodeTarget(c).KeepElementBase(out);
    }
    GetIOpr(c, x, count, LoadMode::Address, SubscriptVia(c, x));
    c->bMove = 0;
    c->bIndexLoad = savedIndexLoad;
    if (keepBase) {
      uint8_t* out = c->InstrBuf + *count;
      *count += CodeTarget(c).TakeElementBase(out);
    }
    if ((native && IndexValueNeedsLoad(x, c->currentFunction)) || (!native && DefaultFormIndexInSlot(x))) {
      (void)Load(c, count, AsmReg::Rax, AsmReg::Rax, 0);
    }
    if (native) {
      *count += EmitIndexExtend(c->InstrBuf + *count, x);
      if (x->IdxCnt != 0) {
        *count += EmitExtendResultToInt64(c->InstrBuf + *count, SubscriptResultType(c, x));
      }
    }
    if (checked && !(native && i >= s.dims)) {
      if (const int64_t bound = CheckedBound(c, s, i); bound != 0) checks.Check(count, bound);
    }
    if (!InstrFits(c, *count)) return;
    if (const uint64_t scaled = CodeTarget(c).ScaledIndexAdd(c->InstrBuf + *count, stride); scaled != 0) {
      lastScaled = {*count, *count + scaled, stride};
      *count += scaled;
      continue;
    }
    (void)MovImm(c, count, AsmReg::Rsi, stride);
    (void)EmitRequest(c, count, {.op = OpMul, .operands = 1, .reg1 = AsmReg::Rsi});
    (void)AddReg(c, count, AsmReg::Rdi, AsmReg::Rax);
  }
  // With a bound checked, the last subscript's scaled add, where it ends
  // the access, leaves the element's address in the result register at
  // once: the pointer register is read by no one after the access.
  const auto intoResult = CodeTarget(c).ScaledIndexIntoResult;
  uint64_t fused = 0;
  if (checks.Any() && intoResult != nullptr && lastScaled.end == *count && *count != 0) {
    fused = intoResult(c->InstrBuf + lastScaled.at, lastScaled.stride);
  }
  if (fused != 0) {
    *count = lastScaled.at + fused;
  } else {
    (void)MovReg(c, count, AsmReg::Rax, AsmReg::Rdi);
  }
  // What the access reaches: an element, or a row when subscripts are left.
  const uint64_t reached = m > 0 && m < s.dims ? static_cast<uint64_t>(Stride(s, elementSize, m - 1)) : elementSize;
  checks.Finish(count, reached);
}

}  // namespace

// A by-reference parameter of the default form, named plainly: its slot
// holds the address of the index.
bool operand_forms::DefaultFormIndexInSlot(const ExprOperand* x) {
  const int64_t kind = OperandKindOf(x);
  if (kind != OperandKind::Local && kind != OperandKind::LookupLocal) return false;
  if (x->IdxCnt != 0 || (HasMember(x) && IsRecord(reinterpret_cast<const void*>(x->MmbrVar)))) {
    return false;
  }
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(x));
  return IsRecord(v) && v->storage == Storage::ByRef && v->level == 0 &&
         !VarHasFlag(v, VarFlag::SeqNumbered);
}

void operand_forms::CompileInlineElement(TYantCompiler* c, ExprOperand* op, uint64_t* count,
                                         int64_t elementType, int64_t memberFlag, int64_t level,
                                         uint64_t n, ExprOperand* subs) {
  const bool native = IsNativeCode(c);
  Shape s;
  // The subscripts after a member are the member's: in the default form
  // too a C array member lies in the object, not behind a pointer read
  // from the object variable's own shape.
  const bool memberSubscripts =
      level == 1 && HasMember(op) && IsRecord(reinterpret_cast<const void*>(op->MmbrVar));
  if (memberSubscripts && (native || memberFlag == 0)) {
    s = VarShape(c, reinterpret_cast<const VarRecord*>(op->MmbrVar), n);
  } else if (memberFlag != 0) {
    s = MemberShape(c, op, reinterpret_cast<const TempVarRecord*>(OperandValue(op)));
  } else if (!native && (OperandKindOf(op) == OperandKind::FrameTemp || OperandKindOf(op) == OperandKind::StaticTemp)) {
    // A temporary of the default form (a cast's or a sum's value
    // subscripted or dereferenced) has no variable's record, and no bounds:
    // its value is a plain pointer. Read as a variable's, the record's
    // bounds were the words of whatever lay after it.
    s = VarShape(c, nullptr, n);
  } else {
    s = VarShape(c, reinterpret_cast<const VarRecord*>(OperandValue(op)), n);
  }
  bool constant = subs == nullptr && n > 0;
  if (subs != nullptr) {
    constant = true;
    for (uint64_t i = 0; i < n && constant; ++i) constant = OperandKindOf(&subs[i]) == TypeCode::Int;
  }
  if (constant) {
    ConstantShape(c, count, s, n, subs);
  } else {
    VariableShape(c, count, s, elementType, n, subs);
  }
}

}  // namespace zav
