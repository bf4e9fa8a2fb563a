// Value conversion: the value of a source operand converted to a target
// type and stored into a temporary (by its offset) or into the place a
// destination operand names, in both output forms.
//
// Native code folds a few constants at compile time (a string constant
// becomes the address of a copy of its text, an int or floating constant a
// double or 32-bit float) and hands every other pair to ConvertNumeric. A
// pair that ConvertNumeric declines would leave the destination unwritten:
// that is a reported error, not silent success.
//
// The default form loads the four arguments of the executive's conversion
// routine (destination address, source address, target type, source type)
// into the first four C argument registers and calls it through the
// function table in r12 / x20; three pairs (integer to double, double to
// integer, integer to variant) are converted inline except on Windows x64.
// The arguments are loaded in a fixed order: the types first (from the
// compile-time types, the run-time words the caller named, or a variant's
// type word), then the source address, then the destination address; the
// type registers are kept around the address computations that may use
// them.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/high_operations.h"
#include "codegen/image/relocations.h"
#include "codegen/target.h"
#include "text/text.h"

namespace zav {

using namespace operand_forms;

namespace {

constexpr int64_t kStringConstKind = 7;
constexpr int64_t kCPointerCode = 18;
constexpr int64_t kLastConstantKind = 11;  // kinds up to this one are passed as constants
constexpr int64_t kShadowSpace = 32;       // Windows x64 home area around a call
constexpr int64_t kHeldArrayType = 9;      // a variant's type word while it holds an array

// The end of an emission by the deferral protocol: under bDeferEmit the
// bytes stay in InstrBuf and DeferLen takes their end; else they go to the
// module code.
void FinishEmission(TYantCompiler* c, uint64_t count) {
  if (c->bDeferEmit != 0) {
    c->bDeferEmit = 0;
    c->DeferLen = count;
    return;
  }
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
}
uint64_t StartCount(const TYantCompiler* c) { return c->bDeferEmit != 0 ? c->DeferLen : 0; }

bool IsFloatTarget(int64_t t) { return TypeFactsOf(t).floating; }
// An integer of 4 or 8 bytes.
bool IsInlineIntSource(int64_t t) { return TypeFactsOf(t).integer && TypeFactsOf(t).width >= 4; }
bool IsDoubleType(int64_t t) { return TypeFactsOf(t).floating && TypeFactsOf(t).width == 8; }
bool IsInlineIntTarget(int64_t t) {
  return t == TypeCode::Int || t == TypeCode::Int64 || (t >= TypeCode::Byte && t <= TypeCode::Qword) ||
         (t >= TypeCode::Char && t <= TypeCode::SQword);
}
bool IsScalarIntCode(int64_t t) {
  return (t >= TypeCode::Byte && t <= TypeCode::SQword) || t == TypeCode::Int || t == TypeCode::Int64;
}

// The 64 bits of a numeric constant as a double.
uint64_t ConstantBits(const ExprOperand* src) {
  double d = 0;
  if (OperandKindOf(src) == OperandKind::FloatConst) {
    CopyBytes(&d, &src->valueWords[0], 8);
  } else {
    d = static_cast<double>(static_cast<int64_t>(OperandValue(src)));
  }
  uint64_t bits = 0;
  CopyBytes(&bits, &d, 8);
  return bits;
}

// ---------------------------------------------------------------------------
// Native code
// ---------------------------------------------------------------------------

// Case 1: a string constant into a pointer or integer temporary: the
// address of a copy of its text in the data area.
bool StringConstantIntoTemp(TYantCompiler* c, int64_t destOffset, int64_t type, const ExprOperand* dest,
                            const ExprOperand* src, int64_t local) {
  if (dest != nullptr || src == nullptr || OperandKindOf(src) != kStringConstKind || OperandValue(src) == 0) {
    return false;
  }
  if (type != TypeCode::Pointer && type != kCPointerCode && type != TypeCode::Int && type != TypeCode::Int64 &&
      type != TypeCode::Qword && type != TypeCode::Dword) {
    return false;
  }
  uint64_t count = StartCount(c);
  const uint64_t length = src->valueWords[1];
  ReserveDataSpace(c, length + 1);
  if (c->DataBuf == nullptr) return true;  // the reservation reported its failure
  const uint64_t textOffset = c->DataSize;
  CopyBytes(c->DataBuf + textOffset, reinterpret_cast<const void*>(OperandValue(src)), length);
  c->DataBuf[textOffset + length] = 0;
  c->DataSize += length + 1;
  count += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, count, textOffset, nullptr);
  if (local == 0) {
    count += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, count, static_cast<uint64_t>(destOffset), nullptr);
    (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx, .mem1 = 1, .reg2 = AsmReg::Rax});
  } else {
    (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rbp, .mem1 = 1, .imm1 = destOffset,
                                  .reg2 = AsmReg::Rax});
  }
  FinishEmission(c, count);
  return true;
}

// Case 2: a numeric constant stored through a floating destination
// operand, folded at compile time.
bool ConstantIntoFloatOperand(TYantCompiler* c, int64_t destOffset, int64_t type, ExprOperand* dest,
                              const ExprOperand* src) {
  if (destOffset != 0 || c->bDeferEmit != 0 || dest == nullptr || src == nullptr || src->base.kind != 0 ||
      !IsFloatTarget(type)) {
    return false;
  }
  const int64_t kind = OperandKindOf(src);
  if (kind != OperandKind::FloatConst && kind != OperandKind::IntConst) return false;
  const uint64_t bits = ConstantBits(src);
  uint64_t count = 0;
  GetIOpr(c, dest, &count, LoadMode::Address, 0);
  const bool single = type == TypeCode::CFloat;
  count += CompileTarget().StoreConstThroughResult(c->InstrBuf + count, bits, single);
  (void)EmitCodeHere(c, c->InstrBuf, count);
  c->CodePos += count;
  return true;
}

// Case 3: a numeric constant into a floating frame temporary.
bool ConstantIntoFloatTemp(TYantCompiler* c, int64_t destOffset, int64_t type, const ExprOperand* src,
                           int64_t local) {
  if (destOffset == 0 || local == 0 || src == nullptr || !IsFloatTarget(type)) return false;
  const int64_t kind = OperandKindOf(src);
  if (kind != OperandKind::FloatConst && kind != OperandKind::IntConst) return false;
  const uint64_t bits = ConstantBits(src);
  uint64_t count = StartCount(c);
  const auto offset = static_cast<uint64_t>(destOffset);
  const bool single = type == TypeCode::CFloat;
  count += CompileTarget().StoreConstToFrame(c->InstrBuf + count, bits, single, offset);
  FinishEmission(c, count);
  return true;
}

void ConvertNative(TYantCompiler* c, int64_t destOffset, int64_t type, ExprOperand* dest, ExprOperand* src,
                   int64_t local) {
  if (StringConstantIntoTemp(c, destOffset, type, dest, src, local)) return;
  if (ConstantIntoFloatOperand(c, destOffset, type, dest, src)) return;
  if (ConstantIntoFloatTemp(c, destOffset, type, src, local)) return;
  if (ConvertNumeric(c, destOffset, type, dest, src, local) != 0) return;
  // Nothing would write the destination: unless it is the source itself,
  // the compilation must not go on as if it had been converted.
  if (dest != nullptr && dest == src) return;
  c->ReportError(kMsgNoConversion);
}

// ---------------------------------------------------------------------------
// Default form
// ---------------------------------------------------------------------------

// The source type of the default form (0 when it is known only at run
// time); false after "Incorrect syntax" was reported.
bool SourceType(TYantCompiler* c, const ExprOperand* src, int64_t storage, int64_t* type) {
  int64_t t = 0;
  if (src == nullptr) {
    t = 0;
  } else if (storage == StorageCode::Constant) {
    t = static_cast<uint8_t>(OperandKindOf(src));
  } else if (IsVariableKind(OperandKindOf(src))) {
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(src));
    if (!IsRecord(v)) {
      c->ReportError(kMsgIncorrectSyntax);
      return false;
    }
    const VarRecord* m = OperandMember(src);
    t = v->type == TypeCode::Object && m != nullptr ? m->type : v->type;
    if (!IsNativeCode(c) && src->IdxCnt != 0 && m == nullptr && v->level == 0 && v->dims != 0 &&
        v->type != TypeCode::Variant && static_cast<uint64_t>(v->type) < TypeCode::Byte) {
      // An element of an array of script values is a variant cell: what it
      // holds is known at run time only (a float array's cell may hold an
      // int).
      t = TypeCode::Variant;
    } else if (IsVariantMemberElement(IsNativeCode(c), src)) {
      t = TypeCode::Variant;
    } else if (src->IdxCnt != 0 && m == nullptr && (v->level > 0 || v->dimList != nullptr)) {
      const int64_t left = v->level + (v->dimList != nullptr ? v->dims : 0) - static_cast<int64_t>(src->IdxCnt);
      const int64_t element = v->level > 0 ? v->pointee : v->type;
      if (left == 0 && IsScalarIntCode(element)) t = element;
    } else if (v->type != TypeCode::Object && m != nullptr && m->level == 0 && m->dimList == nullptr &&
               IsScalarIntCode(m->type)) {
      t = m->type;
    }
  } else if (OperandKindOf(src) == kCallResultKind) {
    t = c->LastCallType;
  } else {
    const auto* r = reinterpret_cast<const TempVarRecord*>(OperandValue(src));
    if (OperandValue(src) == 0) {
      c->ReportError(kMsgIncorrectSyntax);
      return false;
    }
    t = r->type == TypeCode::Object && OperandMember(src) != nullptr ? OperandMember(src)->type : r->type;
  }
  if (t == kCallResultKind) t = c->LastCallType;
  *type = t;
  return true;
}

// Saves or restores the type registers (third and fourth argument) around
// an address computation that may use them.
void SaveTypeRegs(TYantCompiler* c, uint64_t* count) {
  uint8_t* out = c->InstrBuf + *count;
  *count += CompileTarget().SaveTypeRegs(out);
}
void RestoreTypeRegs(TYantCompiler* c, uint64_t* count) {
  uint8_t* out = c->InstrBuf + *count;
  *count += CompileTarget().RestoreTypeRegs(out);
}

// dst = dword [base + disp] (the type words).
void LoadTypeWord(TYantCompiler* c, uint64_t* count, int64_t dst, int64_t base, int64_t disp) {
  (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = dst, .reg2 = base, .mem2 = 1, .imm2 = disp,
                               .size = 32, .force32 = true});
}

InlineRow InlineRowOf(int64_t source, int64_t target) {
  if (TargetKind() == TargetConv::Windows) return InlineRow::None;
  if (IsInlineIntSource(source) && IsDoubleType(target)) return InlineRow::IntToDouble;
  // The inline form stores the whole 8-byte word: a narrower integer goes
  // to the executive, which stores it at its width (the word overwrote the
  // variables beside it).
  if (IsDoubleType(source) && IsInlineIntTarget(target) && TypeFactsOf(target).width == 8) {
    return InlineRow::DoubleToInt;
  }
  if (TypeFactsOf(source).floating && TypeFactsOf(target).floating) return InlineRow::FloatToFloat;
  if (IsInlineIntSource(source) && target == TypeCode::Variant) return InlineRow::IntToVariant;
  return InlineRow::None;
}

// The inline rows; false when the pair is called.
bool InlineConversion(TYantCompiler* c, uint64_t* count, int64_t source, int64_t target) {
  const TargetOps& t = CompileTarget();
  uint8_t* out = c->InstrBuf + *count;
  switch (InlineRowOf(source, target)) {
    case InlineRow::IntToDouble:
      *count += t.IntToDoubleInline(out, source);
      return true;
    case InlineRow::DoubleToInt:
      *count += t.DoubleToIntInline(out);
      return true;
    case InlineRow::FloatToFloat:
      *count += t.FloatToFloatInline(out, TypeFactsOf(source).width, TypeFactsOf(target).width);
      return true;
    case InlineRow::IntToVariant: {
      const int64_t v = source == TypeCode::Dword || source == TypeCode::SDword  ? TypeCode::Int
                        : source == TypeCode::Qword || source == TypeCode::SQword ? TypeCode::Int64
                                                                                   : source;
      *count += t.IntToVariantInline(out, source, static_cast<uint32_t>(v));
      return true;
    }
    case InlineRow::None:
      break;
  }
  return false;
}

void ConvertDefault(TYantCompiler* c, int64_t destOffset, int64_t type, ExprOperand* dest, ExprOperand* src,
                    int64_t storage, int64_t local) {
  // 1.
  if (c->bDeferEmit == 0) c->DeferLen = 0;
  uint64_t count = c->DeferLen;
  const bool arrayAsNoText = c->bArrayAsNoText != 0 && type == TypeCode::String;
  c->bArrayAsNoText = 0;
  int64_t source = 0;
  const bool knownTypes = c->ConvSource == 0 && c->RunTimeTarget == 0;
  // A conversion of known types that an inline row makes reads the types
  // from no register where the target's rows say so: they are neither
  // loaded nor kept around the address computations then.
  bool typesUnused = false;

  // 2. The types.
  if (c->ConvSource != 0 && c->ConvSource != -1) {
    int64_t base = AsmReg::R14;
    if (local != 1) {
      (void)Load(c, &count, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
      base = AsmReg::Rcx;
    }
    LoadTypeWord(c, &count, ArgReg(2), base, c->ConvSource);
    LoadTypeWord(c, &count, ArgReg(3), base, c->ConvSource + 8);
  } else {
    if (c->RunTimeTarget != 0) LoadTypeWord(c, &count, ArgReg(2), AsmReg::Rcx, 0);
    if (c->ConvSource == -1) {
      // The type is in rcx already, or (a call's value converted whole)
      // once step 3 has loaded the source: where the fourth argument
      // register is another one, it is copied there after that load.
      if (src == nullptr || ArgReg(3) == AsmReg::Rcx) (void)MovReg(c, &count, ArgReg(3), AsmReg::Rcx);
    } else {
      if (!SourceType(c, src, storage, &source)) return;
      typesUnused = knownTypes && CompileTarget().inlineRowsReadNoTypes && source != TypeCode::Variant &&
                    InlineRowOf(source, type) != InlineRow::None;
      if (source == TypeCode::Variant && src != nullptr) {
        // The source is read: an element goes through ArrayGet, which
        // makes no cell (the store service would grow the array).
        const uint64_t readOperand = c->bReadOperand;
        c->bArgLoad = 1;
        c->bMaterialize = 1;
        c->bReadOperand = 1;
        GetIOpr(c, src, &count, LoadMode::Address, 0);
        c->bReadOperand = readOperand;
        c->bMaterialize = 0;
        LoadTypeWord(c, &count, ArgReg(3), AsmReg::Rax, 0);
        if (arrayAsNoText) {
          // An array has no text: it goes as no value, which makes the
          // target the empty string. Given as an array, the conversion
          // would leave the target as it was.
          (void)EmitRequest(c, &count, {.op = OpCmp, .operands = 2, .reg1 = ArgReg(3), .imm2 = kHeldArrayType});
          const uint64_t skip = count;
          count += EmitCondJumpShort(c, count, ShortJump::Jne);
          (void)MovImm(c, &count, ArgReg(3), TypeCode::None);
          PatchJumpTarget(c, skip, count);
        }
      } else if (!typesUnused) {
        (void)MovImm(c, &count, ArgReg(3), source);
      }
    }
    if (c->RunTimeTarget != 0) {
      c->RunTimeTarget = 0;
    } else if (!typesUnused) {
      (void)MovImm(c, &count, ArgReg(2), type);
    }
  }

  // A row into a frame temporary, where the target writes one: it reads
  // the source at the address the result register holds after step 3 and
  // stores into the slot itself, so that neither the source nor the
  // destination address is copied into an argument register.
  const InlineRow row = typesUnused ? InlineRowOf(source, type) : InlineRow::None;
  const bool intoFrame = typesUnused && dest == nullptr && local == 1 && c->MeasurePass != 1 &&
                         (c->RightReady == 1 || src != nullptr) && CompileTarget().InlineRowIntoFrame != nullptr &&
                         row != InlineRow::IntToVariant && destOffset >= INT32_MIN && destOffset <= INT32_MAX;

  // 3. The source address.
  if (c->RightReady == 1) {
    c->RightReady = 0;
    if (!intoFrame) (void)MovReg(c, &count, ArgReg(1), AsmReg::Rax);
  } else if (source == TypeCode::Variant) {
    (void)EmitRuntimeCheck(c, src, &count, RuntimeCheck::Payload);
    (void)MovReg(c, &count, ArgReg(1), AsmReg::Rax);
  } else if (src != nullptr) {
    // The address computation of an element (of an array or of a member
    // array) may use the type registers.
    const bool keep = (src->IdxCnt != 0 || src->MmbrIdxCnt != 0) && !typesUnused;
    if (keep) SaveTypeRegs(c, &count);
    PrepareOperand(c, src, &count, LoadMode::Address,
                   OperandKindOf(src) <= kLastConstantKind ? int64_t{StorageCode::Constant} : 0, 0);
    // The value of a call whose type comes with it at run time: its load
    // left the type in the pointer register, which is the fourth argument
    // register on System V but not on AArch64, where the source type would
    // stay the marker and nothing would be converted.
    // The same holds for a call's value whose type the caller named as
    // in rcx (ConvSource -1): on AArch64 rcx is the second argument
    // register, which the source address takes next, and the fourth kept
    // whatever an earlier conversion left there.
    const bool typeAfterLoad = source == kCallTypeAtRunTime || c->ConvSource == -1;
    if (typeAfterLoad && ArgReg(3) != AsmReg::Rcx) (void)MovReg(c, &count, ArgReg(3), AsmReg::Rcx);
    if (keep) RestoreTypeRegs(c, &count);
    if (!intoFrame) (void)MovReg(c, &count, ArgReg(1), AsmReg::Rax);
  }

  // 4. A body that is only measured stops here.
  if (c->MeasurePass == 1) {
    c->RunTimeTarget = 0;
    if (c->bDeferEmit != 0) FinishEmission(c, count);
    return;
  }

  if (intoFrame) {
    if (InstrFits(c, count)) count += CompileTarget().InlineRowIntoFrame(c->InstrBuf + count, row, source, type, destOffset);
    FinishEmission(c, count);
    return;
  }

  // 5. The destination address.
  if (dest != nullptr) {
    const int64_t arrayFlag = c->RightIsPointer;
    // The address computation of an element may use the argument
    // registers loaded so far.
    const bool keep = dest->IdxCnt != 0 || dest->MmbrIdxCnt != 0;
    if (keep) {
      (void)Push(c, &count, ArgReg(1));
      if (!typesUnused) SaveTypeRegs(c, &count);
    }
    if (type == TypeCode::Variant) c->bArgLoad = 1;  // the variant itself receives the value
    GetIOpr(c, dest, &count, LoadMode::Address, 0);
    c->bArgLoad = 0;
    if (keep) {
      if (!typesUnused) RestoreTypeRegs(c, &count);
      (void)Pop(c, &count, ArgReg(1));
    }
    c->RightIsPointer = arrayFlag;
    (void)MovReg(c, &count, ArgReg(0), AsmReg::Rax);
  } else if (local == 1) {
    (void)Lea(c, &count, ArgReg(0), AsmReg::R14, destOffset);
  } else {
    (void)Load(c, &count, ArgReg(0), AsmReg::R13, kCtxModuleData);
    (void)Lea(c, &count, ArgReg(0), ArgReg(0), destOffset);
  }

  // 6 to 8. The conversion, inline or called.
  const bool windows = TargetKind() == TargetConv::Windows;
  if (windows) (void)SubImm(c, &count, AsmReg::Rsp, kShadowSpace);
  if (!(knownTypes && InlineConversion(c, &count, source, type))) {
    (void)c->OnRuntimeRoutine("convert", c->CodePos + count, 1);
    (void)EmitRequest(c, &count, {.op = OpCall, .operands = 1, .reg1 = AsmReg::R12, .mem1 = 1,
                                  .imm1 = kEftExecConvert});
  }
  if (windows) (void)AddImm(c, &count, AsmReg::Rsp, kShadowSpace);

  // 9.
  FinishEmission(c, count);
}

}  // namespace

int64_t ConvertValueEx(TYantCompiler* c, int64_t destOffset, int64_t type, ExprOperand* dest, ExprOperand* src,
                       int64_t storage, int64_t local) {
  if (IsNativeCode(c)) {
    ConvertNative(c, destOffset, type, dest, src, local);
  } else {
    ConvertDefault(c, destOffset, type, dest, src, storage, local);
  }
  return 0;
}

int64_t ConvertValue(TYantCompiler* c, int64_t destOffset, int64_t type, ExprOperand* src, int64_t storage,
                     int64_t local) {
  return ConvertValueEx(c, destOffset, type, nullptr, src, storage, local);
}

void OperandElementType(TYantCompiler*, const ExprOperand* op, int64_t* type, int64_t* storage) {
  const int64_t kind = OperandKindOf(op);
  const bool variable = IsVariableKind(kind);
  const bool temp = IsTempKind(kind);
  if (!variable && !temp) {
    *type = kind;
    *storage = StorageCode::Constant;
    return;
  }
  *storage = 0;
  const uint64_t value = OperandValue(op);
  if (!IsRecord(reinterpret_cast<const void*>(value))) {
    *type = 0;  // a record the operand lost: no type to report
    return;
  }
  const int64_t own = variable ? reinterpret_cast<const VarRecord*>(value)->type
                               : reinterpret_cast<const TempVarRecord*>(value)->type;
  const VarRecord* member = OperandMember(op);
  *type = own == TypeCode::Object && member != nullptr ? member->type : own;
}

}  // namespace zav
