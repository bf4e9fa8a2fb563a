// The cast operator (ExprOp 32) of the unary compiler. The target type is
// the parser's unaryAux, which the evaluator copies from the cast node.
//
// In order: the source type (refined in native code from a call result,
// an element or a fully indexed pointer to double); native code refuses
// an integer cast of a double at file scope and converts one inside a
// function with truncation toward zero into a new int local; casts of
// constants fold (integers to a C width in both forms, integers and
// doubles to a double in native code). Everything else is converted into
// a temporary of the target type: integers among themselves by source
// width and sign, then extended to the target; integers and 32-bit floats
// to a double and anything to a 32-bit float in native code; the rest
// through ConvertValue. The operand then stands for the temporary.
#include "codegen/operators/materialize.h"
#include "codegen/operators/operators_float.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/expressions/unary_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/target.h"
#include "codegen/calls/call_binding.h"
#include "codegen/image/relocations.h"
#include "codegen/code_buffer/emitters.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr const char* kMsgFileScopeDoubleCast =
    "An integer cast of a double at file scope is not supported natively (do the conversion in a "
    "function)";
constexpr int64_t kNewLocalBytes = 24;  // the frame slot of a local the cast makes
constexpr int64_t kTypeWordLike = 31;   // a word-sized type that native casts treat as an integer
constexpr int64_t kFrontEndPointer = 19;

bool IsFloating(int64_t type) { return TypeFactsOf(type).floating; }
bool IsDoubleTarget(int64_t type) { return TypeFactsOf(type).floating && TypeFactsOf(type).width == 8; }

// A constant operand (state 0, a constant kind).
bool IsConstant(const ExprOperand* op) {
  const int64_t kind = OperandKindOf(op);
  return OperandForm(op) == KindValue && kind >= TypeCode::Int64x3 && kind <= TypeCode::String;
}
bool HasElement(const ExprOperand* op) { return OperandMember(op) != nullptr; }
bool IsPlainConstant(const ExprOperand* op, bool floatToo) {
  const int64_t kind = OperandKindOf(op);
  return IsConstant(op) && !HasElement(op) && op->IdxCnt == 0 &&
         (kind == OperandKind::IntConst || kind == TypeCode::Int64 || (floatToo && kind == OperandKind::FloatConst));
}

// The pointer level of the cast's own type words: the cast item's record
// (the evaluator's unaryNode is the cast item; native code reads through
// it, the default form only refuses a read through it), 0 without one.
// The parser's own pending level is always back at 0 when the cast is
// compiled, so the item's record stands for it.
int64_t CastPointerLevel(const TYantCompiler* c, const CastTarget** info) {
  *info = nullptr;
  const auto* node = reinterpret_cast<const ExprOperand*>(c->unaryNode);
  if (node == nullptr || node->base.code != kOpCast || node->operandKind != kCastNodePointerType) return 0;
  const auto* r = reinterpret_cast<const CastTarget*>(node->origWords[0]);
  if (!IsRecord(r) || r->className != nullptr) return 0;
  *info = r;
  return r->level;
}

// The value narrowed to the C integer target (other targets keep it).
uint64_t NarrowTo(int64_t target, uint64_t v) {
  if (!IsNarrowInteger(target)) return v;
  const TypeFacts f = TypeFactsOf(target);
  const uint64_t bits = 8 * static_cast<uint64_t>(f.width);
  const uint64_t low = v & ((uint64_t{1} << bits) - 1);
  if (!f.isSigned) return low;
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return (low ^ sign) - sign;
}

// The store of the result (reg 0) or pointer register (1) into the
// cast's temporary: through the frame register in a function; at file
// scope in the module's data, through the module word in the default form
// and PC-relative in native code (where its operand loader reads static
// temporaries), never relative to the thread context.
void StoreToTemp(TYantCompiler* c, uint64_t* n, int64_t reg, const TempVarRecord* t) {
  const int64_t source = reg == 0 ? AsmReg::Rax : AsmReg::Rcx;
  if (InFunction(c)) {
    const int64_t base = IsNativeCode(c) ? AsmReg::Rbp : AsmReg::R14;
    (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = base, .mem1 = 1, .imm1 = t->offset,
                             .reg2 = source});
  } else if (IsNativeCode(c)) {
    *n += EmitArmDataRef(c, AsmReg::Rdx, c->InstrBuf, *n, static_cast<uint64_t>(t->offset), nullptr);
    (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rdx, .mem1 = 1, .reg2 = source});
  } else {
    *n += EmitStoreStaticTemp(c->InstrBuf + *n, reg, t->offset);
  }
}

// Native code in a function: the truncation of the double (or 32-bit
// float) in rax or at [rax] into a new int local, which the operand then
// names.
int64_t TruncateIntoLocal(TYantCompiler* c, ExprOperand* op, int64_t source, int64_t target, int64_t category) {
  uint64_t n = 0;
  PrepareOperand(c, op, &n, LoadMode::Value, category, 0);
  const bool inReg = IsIntResultState(c);
  auto* v = static_cast<VarRecord*>(AllocS(sizeof(VarRecord)));
  if (v == nullptr) {
    c->ReportError(kMsgUnaryNoMemory);
    return 0;
  }
  g_StrUtil.ZeroMem(v, sizeof(VarRecord));
  // The record belongs to the operand's item: the next reset of the
  // statement's items frees it (its frame slot stays reserved).
  if (op->evalBuffer == nullptr) op->evalBuffer = v;
  FuncRecord* f = c->currentFunction;
  v->storage = Storage::Local;
  v->type = TypeCode::Int;
  v->offset = static_cast<int64_t>(FuncStackSize(f));
  FuncStackSize(f) += kNewLocalBytes;
  const bool single = source == TypeCode::CFloat;
  CompileTarget().TruncateIntoFrame(c, &n, single, inReg, v->offset, target == TypeCode::Qword);
  AppendInstr(c, n);
  ReleaseOperandSubscripts(op);
  op->base.kind = kOperandBound;
  op->valueKind = OperandKind::Local;
  op->valueWords[0] = reinterpret_cast<uint64_t>(v);
  op->MmbrVar = 0;
  return 1;
}

bool IsCastVarKind(int64_t kind) {
  return operand_forms::IsVarKind(kind) || kind == OperandKind::Shared;
}

// The value of an integer source loaded from [rax] into rcx by its width
// and sign (a value already in rax is moved). A narrow C integer source
// (source, the operand's type) is read at its own width in both forms:
// the bytes behind a BYTE variable are its neighbours'.
void LoadIntegerSource(TYantCompiler* c, uint64_t* n, const ExprOperand* op, bool native, int64_t source) {
  int64_t ctype = native ? SubscriptResultType(c, op) : 0;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  const bool plainVar = IsCastVarKind(OperandKindOf(op)) && op->IdxCnt == 0 && !HasElement(op) && IsRecord(v);
  if (native && ctype == 0 && plainVar && v->level == 0 && v->dimList == nullptr && v->type >= TypeCode::Byte &&
      v->type <= 768) {
    ctype = v->type;
  }
  if (ctype == 0 && TypeFactsOf(source).width < 8 && source != TypeCode::CFloat && !(plainVar && v->level != 0)) {
    ctype = source;
  }
  if (IsIntResultState(c)) {
    (void)operand_forms::MovReg(c, n, AsmReg::Rcx, AsmReg::Rax);
    return;
  }
  const int64_t width = ctype == 0 ? 8 : TypeFactsOf(ctype).width;
  const bool sign = IsNarrowInteger(ctype) && TypeFactsOf(ctype).isSigned;
  if (width < 8) {
    uint8_t* out = c->InstrBuf + *n;
    *n += CompileTarget().LoadNarrowIntoPtrReg(out, width, sign);
    return;
  }
  (void)operand_forms::Load(c, n, AsmReg::Rcx, AsmReg::Rax, 0);
}

// rax = the double of the integer (or 32-bit float) in rax or at [rax].
void ToDouble(TYantCompiler* c, uint64_t* n, bool single) {
  const bool inReg = IsIntResultState(c);
  uint8_t* out = c->InstrBuf + *n;
  *n += CompileTarget().CastToDouble(out, single, inReg);
}

// rax = the 32-bit float (in its low half) of the value in rax or at [rax]
// whose kind is source.
void ToSingle(TYantCompiler* c, uint64_t* n, int64_t source) {
  const bool inReg = IsIntResultState(c);
  uint8_t* out = c->InstrBuf + *n;
  *n += CodeTarget(c).CastToSingle(out, source, inReg);
}

bool IsIntegerLike(int64_t type) {
  return IsIntegerTypeCode(type) != 0 || type == TypeCode::Object || type == kFrontEndPointer ||
         type == kTypeWordLike;
}

// A floating constant converted to an integer: truncated toward zero, as
// the run-time conversion does; NaN and values outside the 64-bit range
// give the processor's indefinite integer (the lowest int64), as
// cvttsd2si and fisttp do. An unsigned 64-bit target takes its values
// from 2^63 up as well, as its run-time conversion does.
int64_t TruncatedConstant(const ExprOperand* op, int64_t target) {
  double d;
  CopyBytes(&d, &op->valueWords[0], sizeof d);
  constexpr double kTwo63 = 9223372036854775808.0;
  if (target == TypeCode::Qword && d >= kTwo63 && d < 2 * kTwo63) {
    return static_cast<int64_t>(static_cast<uint64_t>(d));
  }
  if (!(d >= -kTwo63 && d < kTwo63)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// The second half: conversion into a temporary of the target type.
int64_t ConvertIntoTemp(TYantCompiler* c, ExprOperand* op, const OperandSummary& s, int64_t target,
                        int64_t pendingLevel, const CastTarget* pointerInfo) {
  const bool native = IsNativeCode(c);
  const bool inFunction = InFunction(c);
  // 1.
  if (native && HasElement(op) && op->IdxCnt == 0 && IsIntegerTypeCode(target) != 0) {
    const int64_t saved = c->RightType;
    (void)MaterializeOperand(c, op, inFunction ? 1 : 0, 0);
    c->RightType = saved;
  }
  // 2.
  int64_t source = c->RightType;
  bool fromSlot = false;
  if (source == kCallResultKind) {
    source = c->LastCallType;
    fromSlot = true;
  }
  const bool bothInt = (IsIntegerTypeCode(target) != 0 && IsIntegerTypeCode(source) != 0) ||
                       (native && IsIntegerLike(target) && IsIntegerLike(source));
  const bool narrow = pendingLevel == 0 && IsNarrowInteger(target);
  const bool intConst = bothInt && IsPlainConstant(op, false);
  // 3. An integer call result needs no conversion, unless it is narrowed
  // (in either form and at file scope too: the value would otherwise keep
  // its high bits) or native code makes a pointer of it in a function.
  if (bothInt && fromSlot) {
    if (narrow || (native && inFunction && target == TypeCode::Pointer)) {
      const int64_t saved = c->RightType;
      (void)MaterializeOperand(c, op, inFunction ? 1 : 0, 0);
      c->RightType = saved;
    } else {
      return 1;
    }
  }
  // 4.
  TempVarRecord* t = inFunction ? GetLocalTemp(c, target) : GetStaticTemp(c, target);
  if (t == nullptr) {
    c->ReportError(kMsgUnaryNoMemory);
    return 0;
  }
  // 5. The pointer type of the cast's own type words.
  if (native && bothInt && pointerInfo != nullptr && pointerInfo->level >= 1 &&
      pointerInfo->level <= kCastPointerLevelLimit) {
    t->type = TypeCode::Pointer;
    t->pointee = pointerInfo->pointee;
    t->level = pointerInfo->level;
  }
  // 6. The source's address in rax (a variant's value, its type in rcx).
  // A string constant has no address to load here, in either form: its
  // operand holds its characters, not a record, and its conversion
  // (ConvertValue) places the text itself.
  uint64_t n = 0;
  c->bArgLoad = 1;
  const bool stringConst = IsConstant(op) && OperandKindOf(op) == TypeCode::String;
  const bool noLoad =
      stringConst || (native && (OperandKindOf(op) == TypeCode::String || intConst)) || IsPlainConstant(op, true);
  c->Context->Operands->OperandState.ResultState = ResultReg::None;
  if (!noLoad) GetIOpr(c, op, &n, LoadMode::Address, 0);
  if (c->RightType == TypeCode::Variant) {
    (void)operand_forms::Load(c, &n, AsmReg::Rcx, AsmReg::Rax, 0);
    (void)operand_forms::AddImm(c, &n, AsmReg::Rax, 8);
    c->bArgLoad = 1;
  }
  // 7. Under a pointer cast the target code is the pointee's: the value
  // is a whole pointer and is not narrowed to it.
  const int64_t extendType = pendingLevel > 0 ? int64_t{TypeCode::Pointer} : target;
  const bool floatConstToInt = IsPlainConstant(op, true) && OperandKindOf(op) == OperandKind::FloatConst &&
                               IsIntegerTypeCode(target) != 0 && target != TypeCode::Pointer && pendingLevel == 0;
  // A subscripted cell of a script array of ints is a variant cell: its
  // address is the cell's, whose first word is its type, so the plain
  // integer load would read the type; the conversion reads the value.
  const auto* sv = reinterpret_cast<const VarRecord*>(OperandValue(op));
  const bool scriptCell = bothInt && !native && op->IdxCnt != 0 && !HasElement(op) &&
                          IsCastVarKind(OperandKindOf(op)) && IsRecord(sv) && sv->level == 0 &&
                          (sv->type == TypeCode::Int || sv->type == TypeCode::Int64);
  if (bothInt && !scriptCell) {
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    const bool arrayAddress = native && IsCastVarKind(OperandKindOf(op)) && !HasElement(op) && IsRecord(v) &&
                              v->dimList != nullptr &&
                              (op->IdxCnt == 0 || op->IdxCnt < static_cast<uint64_t>(v->dims));
    if (intConst) {
      (void)operand_forms::MovImm(c, &n, AsmReg::Rax, static_cast<int64_t>(OperandValue(op)));
      n += EmitExtendRegToInt64(c->InstrBuf + n, extendType, ExtendReg::Result);
      StoreToTemp(c, &n, 0, t);
    } else if (arrayAddress) {
      StoreToTemp(c, &n, 0, t);
    } else {
      LoadIntegerSource(c, &n, op, native, source);
      n += EmitExtendRegToInt64(c->InstrBuf + n, extendType, ExtendReg::Second);
      StoreToTemp(c, &n, 1, t);
    }
  } else if (native && floatConstToInt) {
    (void)operand_forms::MovImm(c, &n, AsmReg::Rax, TruncatedConstant(op, target));
    n += EmitExtendRegToInt64(c->InstrBuf + n, extendType, ExtendReg::Result);
    StoreToTemp(c, &n, 0, t);
  } else if (native && IsDoubleTarget(target) && source != TypeCode::Float && source != TypeCode::CDouble &&
             !intConst && !noLoad) {
    // (A string constant is not loaded: its conversion is ConvertValue's.)
    ToDouble(c, &n, source == TypeCode::CFloat);
    StoreToTemp(c, &n, 0, t);
  } else if (native && target == TypeCode::CFloat && !intConst && !IsConstant(op)) {
    const int64_t f = OperandFloatType(op);
    ToSingle(c, &n, f != 0 ? f : source);
    StoreToTemp(c, &n, 0, t);
  } else {
    c->DeferLen = n;
    c->bDeferEmit = 1;
    (void)ConvertValue(c, t->offset, target, op, s.category, inFunction ? 1 : 0);
    n = c->DeferLen;
    c->bDeferEmit = 0;
  }
  // 8. The common end.
  AppendInstr(c, n);
  c->bArgLoad = 0;
  ReleaseOperandSubscripts(op);
  op->base.kind = kOperandBound;
  op->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  op->valueWords[0] = reinterpret_cast<uint64_t>(t);
  op->MmbrVar = 0;
  return 1;
}

}  // namespace

int64_t CompileCast(TYantCompiler* c, ExprOperand* op, const OperandSummary& s) {
  const bool native = IsNativeCode(c);
  const auto target = static_cast<int64_t>(c->unaryAux);
  const CastTarget* pointerInfo = nullptr;
  const int64_t pendingLevel = native ? CastPointerLevel(c, &pointerInfo) : 0;
  const bool constant = IsConstant(op);
  int64_t category = s.category;

  // Step 1, the source type.
  int64_t source = c->RightType;
  bool fromSlot = false;
  bool fromElement = false;
  if (native) {
    if (source == kCallResultKind && c->LastCallType != kCallTypeAtRunTime) {
      source = c->LastCallType;
      fromSlot = true;
    }
    const VarRecord* element = OperandMember(op);
    if (!constant && element != nullptr && op->IdxCnt == 0 && IsFloating(element->type)) {
      source = element->type;
      fromElement = true;
    }
    if (!constant && !fromElement && !IsFloating(source)) {
      const int64_t kind = OperandKindOf(op);
      const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
      const bool varKind = kind == OperandKind::Global || kind == OperandKind::Local ||
                           kind == OperandKind::LookupLocal || kind == OperandKind::Param ||
                           kind == OperandKind::RefParam;
      if (varKind && op->IdxCnt >= 1 && element == nullptr && IsRecord(v) && v->level > 0) {
        const int64_t d = v->dimList != nullptr ? v->dims : 0;
        if (v->level + d == static_cast<int64_t>(op->IdxCnt) && v->pointee == TypeCode::CDouble) {
          source = TypeCode::CDouble;
        }
      } else if (operand_forms::IsTempKind(kind)) {
        int64_t indexed = 0;
        if (IsIndexedPointerOperand(op, &indexed) && (indexed == TypeCode::CDouble || indexed == TypeCode::Float)) {
          source = indexed;
        }
      }
    }
  }
  const bool intTarget = IsIntegerTypeCode(target) != 0 && target != TypeCode::Pointer && pendingLevel == 0;

  // Steps 2 and 3, a floating-point value to an integer in native code.
  if (native && !constant && intTarget && IsFloating(source)) {
    if (!InFunction(c)) {
      c->ReportError(kMsgFileScopeDoubleCast);
      return 0;
    }
    if (fromElement) (void)MaterializeOperand(c, op, 1, 0);
    if (fromSlot) {
      (void)MaterializeOperand(c, op, 1, 0);
      category = kCategoryVariable;
    }
    return TruncateIntoLocal(c, op, source, target, category);
  }

  // Step 4, constants.
  if (IsPlainConstant(op, false) && intTarget) {
    op->valueWords[0] = NarrowTo(target, op->valueWords[0]);
    op->valueKind = OperandKind::IntConst;
    return 1;
  }
  if (native && IsPlainConstant(op, true) && pendingLevel == 0 && IsDoubleTarget(target)) {
    if (OperandKindOf(op) != OperandKind::FloatConst) {
      const double d = static_cast<double>(static_cast<int64_t>(op->valueWords[0]));
      CopyBytes(&op->valueWords[0], &d, sizeof d);
      CopyBytes(&op->valueWords[1], &d, sizeof d);
    }
    op->valueKind = OperandKind::FloatConst;
    return 1;
  }
  const CastTarget* typed = nullptr;
  const int64_t typedLevel = native ? 0 : CastPointerLevel(c, &typed);
  const int64_t r = ConvertIntoTemp(c, op, s, target, pendingLevel, pointerInfo);
  if (typedLevel > 0) {
    c->Context->Expressions->LastPointerCast = {op->valueWords[0], c->CurrentNode, typed->pointee, typedLevel};
  }
  return r;
}

}  // namespace zav
