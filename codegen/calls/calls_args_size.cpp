// The size of a call's argument block, and the checks of the surplus
// arguments that a variadic callee takes by reference.
//
// Each argument takes the slot of its parameter: 8 bytes for a by-value or
// by-reference parameter of a script function and for a C pointer, the
// size of its type for a plain parameter of a registered built-in; a
// surplus argument takes 8 bytes, or a 24-byte variant slot when the callee
// takes its surplus as variants. A callee resolved at run time measures the
// arguments by their own types.
#include <cstring>
#include <vector>

#include "codegen/calls/binding_forms.h"
#include "codegen/calls/call_forms.h"
#include "codegen/classes/layout.h"
#include "codegen/operands/element_tests.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/param_slots.h"
#include "text/text.h"

namespace zav {

using namespace binding;

namespace {

// Callee kinds whose arguments travel by their own types.
constexpr int64_t kRunTimeLookupKind = 5;
constexpr int64_t kPushedPairsKind = 6;
// The variadic kinds that take their surplus by reference (the second one
// read-only).
constexpr int64_t kByRefVariadic = 2;
constexpr int64_t kConstByRefVariadic = 3;
constexpr uint64_t kPointerSlotBytes = 8;
constexpr uint64_t kVariantSlotBytes = 24;
// The member forms of the storage word (a parameter bound inside a
// member's record).
constexpr int64_t kStaticMemberStorage = 20;
constexpr int64_t kFrameMemberStorage = 21;
// The dimension count of an array declared with empty brackets.
constexpr int64_t kOpenArrayDims = -1;

uint64_t TypeSlotSize(int64_t type) { return PreludeTypeSize(static_cast<uint64_t>(type - 1)); }

bool TakesPointerSlot(int64_t storage) {
  return storage == BindStorage::ByValue || storage == BindStorage::ByRef ||
         storage == kStaticMemberStorage || storage == kFrameMemberStorage ||
         storage == BindStorage::CPointer;
}

// The print built-ins whose last fixed argument is a format that their
// surplus arguments fill, one value per directive.
constexpr const char* kFormatBuiltins[] = {"printf", "fprint", "fprintn", "s_Print", "s_print"};
constexpr int64_t kBuiltinKind = 3;

bool IsFormatBuiltin(const FuncRecord* callee) {
  if (callee->kind != kBuiltinKind || callee->variadicKind == 0 || !HasRealName(callee->name)) return false;
  for (const char* name : kFormatBuiltins) {
    if (std::strcmp(callee->name, name) == 0) return true;
  }
  return false;
}

// What a surplus argument is, where the compile knows it for certain: a
// constant, a plain variable read whole, a scalar member of a class, or a
// cell of an int or float array given all its subscripts (an array holds
// values of its own type). In the default form a variant (a variable, a
// member, a cell of the array it holds) and a text array's cell are named
// as such: their cells carry their type word, which the formatter reads;
// a whole array or a row of one is an array. Anything else (an element of
// a text, a value of the native form's own layouts) stays unknown.
uint64_t ClassOfType(int64_t type) {
  if (type == TypeCode::String) return PrintValueText;
  if (type == TypeCode::Int || type == TypeCode::Int64) return PrintValueInt;
  if (type == TypeCode::Float) return PrintValueFloat;
  if (type == TypeCode::Vector) return PrintValueVector;
  return PrintValueUnknown;
}

// A scalar member of an element of an array of objects (list[i].n), every
// dimension of the array subscripted.
uint64_t ClassOfElementMember(const ExprOperand* item) {
  const auto* v = ArgRecord<VarRecord>(item);
  const VarRecord* m = ArgMember(item);
  if (v == nullptr || v->type != TypeCode::Object || v->level != 0 || item->MmbrIdxCnt != 0) {
    return PrintValueUnknown;
  }
  if (v->dims != kOpenArrayDims && (v->dims <= 0 || static_cast<uint64_t>(v->dims) != item->IdxCnt)) {
    return PrintValueUnknown;
  }
  if (m->level != 0 || m->dims != 0 || m->dimList != nullptr) return PrintValueUnknown;
  return m->type == TypeCode::Variant ? PrintValueVariant : ClassOfType(m->type);
}

// A member of a class of the default form (the native form lays its
// classes out as C does): a scalar one by its type, a cell of a member
// array as a cell of an array variable.
uint64_t ClassOfMember(const TYantCompiler* compiler, const ExprOperand* item) {
  if (item->MmbrIdxCnt != 0) {
    const int64_t cell = ElementCellType(compiler, item);
    if (cell == TypeCode::String) return PrintValueTextCell;
    return cell == TypeCode::Int || cell == TypeCode::Float ? ClassOfType(cell) : PrintValueUnknown;
  }
  if (item->IdxCnt != 0) return ClassOfElementMember(item);
  const int64_t type = ScalarMemberType(item);
  return type == TypeCode::Variant ? PrintValueVariant : ClassOfType(type);
}

uint64_t ClassOfValue(const TYantCompiler* compiler, const ExprOperand* item) {
  const int64_t kind = item->valueKind;
  if (kind == TypeCode::String || kind == TypeCode::Int || kind == TypeCode::Float) return ClassOfType(kind);
  if (!IsVariableOperandKind(kind)) return PrintValueUnknown;
  const bool defaultForm = compiler->nativeMode != kNativeForm;
  if (ArgMember(item) != nullptr) return defaultForm ? ClassOfMember(compiler, item) : PrintValueUnknown;
  const auto* v = ArgRecord<VarRecord>(item);
  if (v == nullptr || v->level != 0 || v->dims < kOpenArrayDims) return PrintValueUnknown;
  const int64_t type = v->type;
  if (type == TypeCode::Variant) return defaultForm ? PrintValueVariant : PrintValueUnknown;
  const uint64_t subscripts = item->IdxCnt;
  if (v->dims == 0) return subscripts == 0 ? ClassOfType(type) : PrintValueUnknown;
  // An array declared with empty brackets reaches a cell with any subscripts.
  const uint64_t dims =
      v->dims == kOpenArrayDims ? (subscripts != 0 ? subscripts : 1) : static_cast<uint64_t>(v->dims);
  if (subscripts > dims) return PrintValueUnknown;
  if (subscripts < dims) return defaultForm ? PrintValueArray : PrintValueUnknown;
  if (type == TypeCode::Int || type == TypeCode::Int64 || type == TypeCode::Float) return ClassOfType(type);
  if (type == TypeCode::String && defaultForm) return PrintValueTextCell;
  return PrintValueUnknown;
}

// The format argument of a print built-in's call (its last fixed one) in
// the arguments from `first` on, or null when the call has no surplus.
const ExprOperand* FormatArgument(const FuncRecord* callee, const ExprOperand* first, uint64_t argumentCount) {
  const uint64_t fixed = ParamCount(callee);
  if (fixed == 0 || argumentCount <= fixed) return nullptr;
  const ExprOperand* item = first;
  for (uint64_t i = 1; i < fixed && item != nullptr; ++i) item = NextItem(item);
  return item;
}

// A constant format of a print built-in against the surplus arguments it
// formats: a text directive given a number (its word would be read as a
// text's address), a number directive given a text, a decimal directive
// given a float or a float directive given an int (the word's bits would
// be printed as the other kind) is refused. The walk gives up where a
// value's place is not plain to see: a modifier that takes a width from
// the values, 'r', 'm' and letters outside the table. False after a
// report.
bool CheckFormatValues(TYantCompiler* compiler, const FuncRecord* callee, const ExprOperand* callOperand,
                       uint64_t argumentCount) {
  // argumentCount: the values without the classes words.
  const ExprOperand* item = FormatArgument(callee, NextItem(callOperand), argumentCount);
  if (item == nullptr || item->valueKind != TypeCode::String) return true;
  const uint64_t fixed = ParamCount(callee);
  const auto* format = reinterpret_cast<const char*>(item->valueWords[0]);
  if (!AtLeastPage(format) || *format == '\'') return true;
  uint64_t argIndex = fixed;
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    const char letter = p[1];
    if (letter == '%' || letter == 'q') {
      ++p;
    } else {
      uint64_t wanted = PrintValueUnknown;
      if (!PrintDirectiveTakes(letter, &wanted)) return true;
      item = NextItem(item);
      ++argIndex;
      if (item == nullptr || argIndex > argumentCount) return true;
      const char* takes = nullptr;
      if (const char* mend = PrintValueMismatch(wanted, ClassOfValue(compiler, item), &takes)) {
        layout::WithText([compiler](const char* message) { compiler->ReportError(message); },
                         "cannot convert parameter %llu to function operand type\nHint: %%%c in the format of "
                         "%.200s takes %s, and argument %llu is %s",
                         static_cast<unsigned long long>(argIndex), static_cast<int>(letter), callee->name, takes,
                         static_cast<unsigned long long>(argIndex), mend);
        return false;
      }
      ++p;
    }
    if (p[1] == '\'') {  // a modifier: passed over, unless it takes a value or holds a directive
      const char* end = std::strchr(p + 2, '\'');
      if (end == nullptr) return true;
      for (const char* q = p + 2; q < end; ++q) {
        if (*q == 'v' || *q == '%') return true;
      }
      if (end[1] == '\'') return true;  // a quote there ends the output
      p = end;
    }
  }
  return true;
}

// The refusal of a surplus argument of a by-reference variadic part, or
// null.
const char* SurplusRefusal(const FuncRecord* callee, const ExprOperand* item) {
  const int64_t kind = item->valueKind;
  if (callee->variadicKind == kByRefVariadic || callee->variadicKind == kConstByRefVariadic) {
    if (IsTempKind(kind)) return kMsgTemporaryPointer;
  }
  if (callee->variadicKind == kByRefVariadic && IsVariableOperandKind(kind)) {
    const auto* v = ArgRecord<VarRecord>(item);
    if (v != nullptr && v->isConst == 1) return kMsgReadOnly;
  }
  return nullptr;
}

}  // namespace

uint64_t AddFormatClasses(TYantCompiler* compiler, const FuncRecord* callee, ExprOperand* firstArgument,
                          uint64_t* argumentCount) {
  if (!IsFormatBuiltin(callee)) return 0;
  const ExprOperand* item = FormatArgument(callee, firstArgument, *argumentCount);
  if (item == nullptr) return 0;
  // A constant format's values were checked where the compile knows them:
  // it needs the words only for the values whose kind is read as it runs.
  const bool constant = item->valueKind == TypeCode::String;
  std::vector<uint64_t> words;
  bool any = false;
  uint64_t place = 0;
  for (item = NextItem(item); !IsListEnd(item); item = NextItem(item), ++place) {
    const uint64_t given = ClassOfValue(compiler, item);
    if (place % PRINT_CLASSES_PER_WORD == 0) words.push_back(0);
    if (given == PrintValueVector) continue;  // its three doubles fill a vector directive, and no other is checked
    words.back() |= given << (PRINT_CLASS_BITS * (place % PRINT_CLASSES_PER_WORD));
    any = any || (constant ? given == PrintValueVariant || given == PrintValueTextCell : given != PrintValueUnknown);
  }
  if (!any) return 0;
  for (const uint64_t word : words) {
    if (AppendIntItem(compiler, &firstArgument, static_cast<int64_t>(word)) == nullptr) return 0;
  }
  *argumentCount += words.size();
  return words.size();
}

void ReadNarrowSurplusElements(TYantCompiler* compiler, const FuncRecord* callee, ExprOperand* callOperand,
                               uint64_t argumentCount) {
  if (compiler->nativeMode == kNativeForm || callee->variadicKind != kConstByRefVariadic) return;
  const uint64_t fixed = ParamCount(callee);
  const bool inFunction = compiler->currentFunction != nullptr;
  ExprOperand* item = AsOperand(callOperand->base.next);
  for (uint64_t i = 0; i < argumentCount && !IsListEnd(item); ++i, item = AsOperand(item->base.next)) {
    if (i < fixed || item->IdxCnt == 0) continue;
    const int64_t element = SubscriptResultType(compiler, item);
    const int64_t cell = IsNarrowInteger(element)          ? static_cast<int64_t>(TypeCode::Int)
                         : element == TypeCode::CFloat ? static_cast<int64_t>(TypeCode::Float)
                                                           : 0;
    if (cell == 0) continue;
    TempVarRecord* temp = inFunction ? GetLocalTemp(compiler, cell) : GetStaticTemp(compiler, cell);
    if (temp == nullptr) {
      compiler->ReportError("The temporary of an argument could not be made");
      return;
    }
    // The element is read (not made) at its own width and sign.
    const uint64_t readOperand = compiler->bReadOperand;
    compiler->bReadOperand = 1;
    (void)ConvertValue(compiler, temp->offset, cell, item, 0, inFunction ? 1 : 0);  // reports its own failures
    compiler->bReadOperand = readOperand;
    ReleaseOperandSubscripts(item);
    item->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
    item->valueWords[0] = reinterpret_cast<uint64_t>(temp);
  }
}

int64_t GetCallArgsSize(TYantCompiler* compiler, const FuncRecord* callee,
                        const ExprOperand* callOperand, uint64_t argumentCount, uint64_t* outSize,
                        uint64_t classWords) {
  *outSize = 0;
  if (IsFormatBuiltin(callee) && classWords <= argumentCount &&
      !CheckFormatValues(compiler, callee, callOperand, argumentCount - classWords)) {
    return 0;
  }
  const ExprOperand* item = NextItem(callOperand);
  const VarRecord* param = callee->params;
  for (uint64_t i = 0; i < argumentCount && item != nullptr; ++i) {
    uint64_t bytes = 0;
    if (callee->kind == kRunTimeLookupKind || callee->kind == kPushedPairsKind) {
      int64_t type = 0;
      int64_t storage = 0;
      OperandElementType(compiler, item, &type, &storage);
      bytes = TypeSlotSize(type);
    } else if (param != nullptr) {
      bytes = TakesPointerSlot(BindingParamStorage(callee, param)) ? kPointerSlotBytes
              : IsVariantArrayParam(param, compiler->nativeMode == kNativeForm) ? kVariantSlotBytes
                                                                   : TypeSlotSize(param->type);
    } else {
      if (const char* refusal = SurplusRefusal(callee, item)) {
        if (refusal == kMsgTemporaryPointer && HasRealName(callee->name)) {
          // The extra arguments go by their address: a value has none.
          layout::WithText([compiler](const char* text) { compiler->ReportError(text); },
                           "%s\nHint: %.200s takes the arguments after its fixed ones by their address, which a "
                           "computed value has not: give argument %llu to a variable first and pass the variable",
                           kMsgTemporaryPointer, callee->name, static_cast<unsigned long long>(i + 1));
        } else {
          compiler->ReportError(refusal);
        }
        return 0;
      }
      bytes = callee->variadicVariants == 1 ? kVariantSlotBytes : kPointerSlotBytes;
    }
    *outSize += bytes;
    if (param != nullptr) param = param->next;
    item = NextItem(item);
  }
  return 1;
}

}  // namespace zav
