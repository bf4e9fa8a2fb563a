// The class-name cast: a class name standing before an operand. No code is
// emitted; the operand is retyped. An object keeps its value and takes the
// named class as its cast class; any other operand gets a record of its own
// over the same storage (a new variable record, or a copy of its temporary
// record) typed as a reference to the class, or as the cast's pointee type
// when the cast names no class. A value that has no storage of its own (a
// member, an element, a computed value) is first moved into a temporary.
#include "codegen/operators/materialize.h"
#include "codegen/expressions/keyword_operators.h"

#include "codegen/classes/classify.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/records.h"
#include "frontend/statements/punctuation.h"
#include "memory/memory.h"

namespace zav {

namespace {

bool SameName(const char* a, const char* b) {
  if (!HasRealName(a) || !HasRealName(b)) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

ClassRecord* FindClassNamed(TYantCompiler* c, const char* name) {
  for (ClassRecord* k = c->classList; IsRecord(k); k = k->nextClass) {
    if (SameName(k->name, name)) return k;
  }
  return nullptr;
}

bool IsCastableType(int64_t type) {
  return type == TypeCode::Pointer || type == TypeCode::Int || type == TypeCode::Dword ||
         type == TypeCode::SDword;
}

// The cast's type on a record of either kind.
template <typename Record>
void TypeView(Record* r, const CastTarget* cast, ClassRecord* cls) {
  if (cls != nullptr) {
    r->pointee = TypeCode::ClassType;
    r->classRecord = cls;
    r->type = TypeCode::Pointer;
  } else {
    r->pointee = cast->pointee;
  }
  r->level = cast->level;
}

}  // namespace

int64_t CompileClassNameCast(TYantCompiler* c, const KeywordOperand& o) {
  ExprOperand* op = o.op;
  const auto* node = reinterpret_cast<ExprOperand*>(c->unaryNode);
  if (node == nullptr) return 0;
  const auto* cast = reinterpret_cast<const CastTarget*>(node->origWords[0]);
  if (!IsRecord(cast)) return 0;
  const bool named = HasRealName(cast->className);
  ClassRecord* cls = nullptr;
  if (named) {
    cls = FindClassNamed(c, cast->className);
    if (cls == nullptr) {
      c->ReportError("The class name is not found");
      return 0;
    }
  }
  if (o.valueType == TypeCode::Object && named) {
    op->CastClass = cls;
    return 1;
  }
  if (!IsCastableType(o.valueType) && !named) {
    c->ReportError("Incorrect operand type");
    return 0;
  }
  const bool inFunction = InFunction(c);
  const bool native = NativeForm(c);
  if (op->MmbrVar != 0 || o.category == 2 || op->IdxCnt != 0) {
    if (MaterializeOrReport(c, op, inFunction ? 1 : 0, 0) == 0) return 0;
    op->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
    auto* t = reinterpret_cast<TempVarRecord*>(op->valueWords[0]);
    if (!IsRecord(t)) {
      c->ReportError("Incorrect operand type");
      return 0;
    }
    TypeView(t, cast, cls);
    return 1;
  }
  const int64_t kind = op->valueKind;
  if (IsVariableOperandKind(kind)) {
    const auto* v = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
    if (!IsRecord(v)) {
      c->ReportError("Incorrect operand type");
      return 0;
    }
    auto* r = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
    if (r == nullptr) {
      c->ReportError("The view of a class-name cast could not be made");
      return 0;
    }
    r->offset = v->offset;
    r->storage = v->storage;
    r->owner = v->owner;  // the binding of an external
    r->externalValue = v->externalValue;
    if (native) {
      r->name = v->name;
      r->threadLocal = v->threadLocal;
    }
    TypeView(r, cast, cls);
    // Natively a one-dimensional array stays an array of the cast type.
    if (native && v->dimList != nullptr && v->dims == 1 && cast->level >= 1 && op->IdxCnt == 0) {
      r->dims = v->dims;
      r->dimList = v->dimList;
      r->level = cast->level - 1;
    }
    op->valueWords[0] = reinterpret_cast<uint64_t>(r);
    return 1;
  }
  if (IsMemberRecordKind(kind)) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
    if (!IsRecord(t)) {
      c->ReportError("Incorrect operand type");
      return 0;
    }
    auto* r = static_cast<TempVarRecord*>(AllocSFill(sizeof(TempVarRecord), 0));
    if (r == nullptr) {
      c->ReportError("The view of a class-name cast could not be made");
      return 0;
    }
    *r = *t;
    r->nextFree = nullptr;
    r->nextTemp = nullptr;
    r->pinned = 1;  // a view, never handed out again by a temporary cache
    TypeView(r, cast, cls);
    op->valueWords[0] = reinterpret_cast<uint64_t>(r);
    return 1;
  }
  c->ReportError("Incorrect operand type");
  return 0;
}

}  // namespace zav
