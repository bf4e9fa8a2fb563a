// The size of a call's argument block, and the checks of the surplus
// arguments that a variadic callee takes by reference.
//
// Each argument takes the slot of its parameter: 8 bytes for a by-value or
// by-reference parameter of a script function and for a C pointer, the
// size of its type for a plain parameter of a registered built-in; a
// surplus argument takes 8 bytes, or a 24-byte variant slot when the callee
// takes its surplus as variants. A callee resolved at run time measures the
// arguments by their own types.
#include "codegen/calls/binding_forms.h"
#include "codegen/classes/layout.h"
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

uint64_t TypeSlotSize(int64_t type) { return PreludeTypeSize(static_cast<uint64_t>(type - 1)); }

bool TakesPointerSlot(int64_t storage) {
  return storage == BindStorage::ByValue || storage == BindStorage::ByRef ||
         storage == kStaticMemberStorage || storage == kFrameMemberStorage ||
         storage == BindStorage::CPointer;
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

int64_t GetCallArgsSize(TYantCompiler* compiler, const FuncRecord* callee,
                        const ExprOperand* callOperand, uint64_t argumentCount, uint64_t* outSize) {
  *outSize = 0;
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
