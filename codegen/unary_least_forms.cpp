// The routines of other rooms that the unary expression compiler calls, in
// the least form its branches need: the typed-operation slot by the
// operator tables, the native operator dispatch by the unary group's own
// generators, the floating type of constants and plain variables only,
// no array without a size, the function operand and push rewrites doing
// nothing, and the keyword operators compiling nothing.
#include "codegen/codegen.h"
#include "codegen/detail/operand_forms.h"
#include "codegen/detail/statements.h"
#include "codegen/detail/unary.h"
#include "memory/memory.h"

namespace zav {

namespace {

// The type columns of the typed-operation rows.
int64_t TypeColumn(int64_t type, bool* wide) {
  *wide = false;
  switch (type) {
    case TypeCode::Int64x3: return 0;
    case TypeCode::Value24: return 1;
    case TypeCode::Vector: return 2;
    case TypeCode::Float:
    case TypeCode::CFloat:
    case TypeCode::CDouble: return 3;
    case TypeCode::Int64:
    case TypeCode::Qword:
    case TypeCode::SQword:
      *wide = true;
      return 4;
    case TypeCode::Int:
    case TypeCode::Byte:
    case TypeCode::Word:
    case TypeCode::Dword:
    case TypeCode::Char:
    case TypeCode::SWord:
    case TypeCode::SDword:
    case TypeCode::Pointer: return 5;
    case TypeCode::String: return 6;
    case TypeCode::Variant: return 7;
    default: return -1;
  }
}

// Slots of the unary rows that the native generators of the unary group
// serve.
constexpr int64_t kSlotDecFloat = 204;

}  // namespace

// Least form: TypedOpSlot (the typed-operation slots of the operand
// services); the operator's first slot plus the type's column, without the
// pointer-as-integer mode.
int64_t TypedOpSlot(TYantCompiler* c, int64_t code, int64_t type) {
  bool wide = false;
  const int64_t column = TypeColumn(type, &wide);
  if (column < 0 || code < 0 || code >= kOperatorCodes || g_OperatorTables.OpSlotBase[code] == 0) return code;
  if (wide) c->b64Operand = 1;
  return g_OperatorTables.OpSlotBase[code] + column;
}

// Least form: DispatchOperator (the operator dispatcher); the unary slots
// of integers through the unary group, the decrement of a double through
// its generator; any other slot is reported.
int64_t DispatchOperator(TYantCompiler* c, int64_t slot, ExprOperand* op, int64_t, int64_t storage) {
  if (slot == kSlotDecFloat) return GenOperator34(c, c->CurOperator, op, storage);
  const bool unaryInt = slot == 105 || slot == 106 || slot == 173 || slot == 174 || slot == 181 ||
                        slot == 182 || slot == 197 || slot == 198 || slot == 205 || slot == 206;
  if (unaryInt && GenUnaryGroup(c, c->CurOperator, op, storage) != 0) return 1;
  (void)c->ReportError("internal: no native generator for this operation yet");
  return 0;
}

// Least form: OperandFloatType (the operator generators); the floating
// type of a double constant and of a variable or temporary's own type.
int64_t OperandFloatType(TYantCompiler*, const ExprOperand* op) {
  const int64_t kind = OperandKindOf(op);
  int64_t type = kind;
  const uint64_t value = OperandValue(op);
  if (operand_forms::IsVarKind(kind) && IsRecord(reinterpret_cast<const void*>(value))) {
    const auto* v = reinterpret_cast<const VarRecord*>(value);
    type = v->level > 0 || v->type == TypeCode::Pointer ? v->pointee : v->type;
  } else if (operand_forms::IsTempKind(kind) && IsRecord(reinterpret_cast<const void*>(value))) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(value);
    type = t->type == TypeCode::Pointer ? t->pointee : t->type;
  }
  return type == TypeCode::Float || type == TypeCode::CDouble || type == TypeCode::CFloat ? type : 0;
}

// Least form: UnsizedArrayOperandVar (binary expression compilation); no
// operand names an array without a size.
VarRecord* UnsizedArrayOperandVar(const ExprOperand*) { return nullptr; }

// Least form: IsUnsizedArrayVarOperand (binary expression compilation);
// never.
bool IsUnsizedArrayVarOperand(const ExprOperand*) { return false; }

// Least form: CopyUnsizedArrayToLocal (binary expression compilation); the
// operand stays.
int64_t CopyUnsizedArrayToLocal(TYantCompiler*, ExprOperand*) { return 1; }

// Least form: EmitPushOperandValue (binary expression compilation);
// pushes nothing.
int64_t EmitPushOperandValue(TYantCompiler*, ExprOperand*) { return 1; }

// Least form: SpillOperandToTemp (binary expression compilation); the
// operand stays.
int64_t SpillOperandToTemp(TYantCompiler*, ExprOperand*) { return 1; }

// Least form: MakeIntConstOperand (binary expression compilation); an int
// constant with both value words set.
ExprOperand* MakeIntConstOperand(int64_t value) {
  ExprOperand* op = NewIntConstOperand(nullptr, value);
  if (op != nullptr) op->valueWords[1] = static_cast<uint64_t>(value);
  return op;
}

// Least form: CompileObjectCreation (object creation for new and declared
// objects); compiles nothing.
int64_t CompileObjectCreation(TYantCompiler*, ExprOperand*, const OperandSummary&) { return 0; }

// Least form: CompileCloneOperator (the clone operator); compiles nothing.
int64_t CompileCloneOperator(TYantCompiler*, ExprOperand*, const OperandSummary&) { return 0; }

// Least form: CompileQueryBlockOperator (the corvane query block);
// compiles nothing.
int64_t CompileQueryBlockOperator(TYantCompiler*, ExprOperand*) { return 0; }

// Least form: CompilePrintIncludeOperator (print, include, reinclude);
// compiles nothing.
int64_t CompilePrintIncludeOperator(TYantCompiler*, ExprOperand*, const OperandSummary&) { return 0; }

// Least form: CompileClassNameCast (a class name before an operand);
// compiles nothing.
int64_t CompileClassNameCast(TYantCompiler*, ExprOperand*) { return 0; }

// Least form: CompileDllFunctionList (the DLL_LoadFunctions list);
// compiles nothing.
int64_t CompileDllFunctionList(TYantCompiler*, ExprOperand*) { return 0; }

}  // namespace zav
