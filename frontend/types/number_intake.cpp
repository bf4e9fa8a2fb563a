// The number intake: every numeric constant the parser meets becomes the
// next array bound of the variable being declared (inside its brackets) or
// a constant operand of the statement (anywhere else).
//
// Bounds are appended to the variable's dimension list, outermost first.
// In native code a declaration that re-finds a variable with real bounds
// compares its bounds with them instead (boundsVar, boundIndex and
// boundsRedeclared follow the declarator being read; the word handler
// clears boundsVar before it declares or re-finds a name), and the
// placeholder of an extern array of open size is completed or replaced.
#include <cstring>

#include "exec/threads.h"
#include "frontend/detail/decl_internal.h"
#include "frontend/detail/punctuation_internal.h"
#include "frontend/front_context.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr int64_t kStructKind = 6;  // classKind of struct, union and ar_struct bodies

void DropPlaceholder(TPardex* p, VarRecord* v) {
  for (uint64_t i = 0; i < p->frontContext->PlaceholderArrayList.count; ++i) {
    if (p->frontContext->PlaceholderArrayList.entries[i] == v)
      p->frontContext->PlaceholderArrayList.entries[i] = nullptr;
  }
  if (v->dimList != nullptr) FreeBlock(v->dimList);
  v->dimList = nullptr;
  v->dims = 0;
}

// Real bounds: a list of its own, neither open nor a placeholder.
bool HasRealBounds(TPardex* p, const VarRecord* v) {
  return v->dims != 0 && v->dims != -1 && v->dimList != nullptr && IsPlaceholderArray(p, v) == 0;
}

// The bytes an array may take: a round figure well inside the largest
// block of the heap, which also leaves room for the record a global's
// storage carries in front of its bytes.
constexpr uint64_t kLargestArrayBytes = uint64_t{1} << 30;
static_assert(kLargestArrayBytes + kPgPageSize < kLargestSBlock);

// Whether the variable's bounds make an array that a block can hold: no
// bound is negative (a number too long for 64 bits reads as one), and
// the bounds times the bytes of the element's type (at least 1) neither
// overflow nor pass kLargestArrayBytes.
bool BoundsFit(const VarRecord* var) {
  uint64_t bytes = GetTypeSize(static_cast<uint64_t>(var->type) - 1);
  if (bytes == 0) bytes = 1;
  for (int64_t i = 0; i < var->dims; ++i) {
    const int64_t d = var->dimList[i];
    if (d < 0 || __builtin_mul_overflow(bytes, static_cast<uint64_t>(d), &bytes)) return false;
  }
  return bytes <= kLargestArrayBytes;
}

int64_t ReportBoundsTooLarge(TSyntax* s) {
  char text[128];
  (void)platform_snprintf(text, sizeof text, "Array dimension out of range (an array holds at most %lu bytes)",
                          static_cast<unsigned long>(kLargestArrayBytes));
  return ReportUnexpected(s, text);
}

// A bound of the declared variable. The variable is the record of the
// statement's last item, the declarator the brackets follow.
int64_t TakeBound(TSyntax* s, TPardex* p, int64_t v) {
  const bool native = p->nativeMode == kNativeForm;
  ExprOperand* last = p->ItemLast();
  auto* var = last != nullptr ? reinterpret_cast<VarRecord*>(ItemRecord(last)) : nullptr;
  if (p->pendingType == 0 || last == nullptr || last->base.parsedKind != ItemNamed ||
      !IsRecord(var)) {
    return ReportUnexpected(s, "Internal error");
  }
  // Bounds belong to a variable's declarator; after a member or a constant
  // the item's record names no variable.
  if (!IsVariableKind(last->operandKind)) {
    return ReportUnexpected(s, "Unexpected '['");
  }
  DeclWords& d = p->frontContext->DeclWords;
  DeclaratorGlobals& g = p->frontContext->Declarators;
  const bool isNew = var != d.boundsVar;
  if (native && isNew) {
    d.boundsVar = var;
    g.boundIndex = 0;
    g.boundsRedeclared = HasRealBounds(p, var) ? 1 : 0;
  }
  if (native && g.boundsRedeclared == 1) {
    if (g.boundIndex >= var->dims || var->dimList[g.boundIndex] != v) {
      return ReportUnexpected(s, "Conflicting array bounds in a redeclaration");
    }
    ++g.boundIndex;
    PushContext(s, p->operandContext, 0);
    return ScanDone;
  }
  bool completes = false;
  bool openFirst = false;
  if (native) {
    completes = var->dims == -1 && var == d.pendingExternArray;
    // int g[][3] outside a header and a class: its first dimension stays
    // open (0), as a parameter's does, until an initializer counts it.
    openFirst = var->dims == -1 && !completes && p->currentClass == nullptr &&
                IsPlaceholderArray(p, var) == 0;
    if (var->dims == -1) var->dims = 0;
    if (IsPlaceholderArray(p, var) == 1 && g.boundIndex == 0 && isNew) DropPlaceholder(p, var);
  }
  if (completes) {
    d.pendingExternArray = nullptr;
    AppendDimension(var, 1);
    ListPlaceholderArray(p, var);
  }
  if (openFirst) AppendDimension(var, 0);
  AppendDimension(var, v);
  if (!BoundsFit(var)) return ReportBoundsTooLarge(s);
  if ((native || p->classKind == kStructKind) && (var->dims == 1 || openFirst) && var->level == 0) {
    if (var->type == TypeCode::Int || var->type == TypeCode::Int64) var->type = TypeCode::SQword;
    if (var->type == TypeCode::Float) var->type = TypeCode::CDouble;
  }
  PushContext(s, p->operandContext, 0);
  return ScanDone;
}

}  // namespace

void TakeRefusedBound(TPardex* p) {
  TSyntax* s = p->scanner;
  if (s->context != p->ctxSubscript || p->pendingType == 0) return;
  if (ApplyDeclaratorBracket(p, 1) == 1 || ApplyDefaultHeaderBound(p, 1) == 1) return;
  ExprOperand* last = p->ItemLast();
  auto* var = last != nullptr ? reinterpret_cast<VarRecord*>(ItemRecord(last)) : nullptr;
  if (last == nullptr || last->base.parsedKind != ItemNamed || !IsRecord(var) || !IsVariableKind(last->operandKind))
    return;
  const DeclWords& d = p->frontContext->DeclWords;
  if (p->nativeMode == kNativeForm &&
      (var == d.boundsVar ? p->frontContext->Declarators.boundsRedeclared == 1 : HasRealBounds(p, var)))
    return;
  // The brackets stay as the refusal left them: what follows in them is
  // skipped as before, not read as an operand of the declaration.
  if (TakeBound(s, p, 1) == ScanDone) PopContext(s, 1);
}

// Every earlier bound survives the growth; the old list is freed.
void AppendDimension(VarRecord* var, int64_t bound) {
  const int64_t n = var->dims > 0 ? var->dims : 0;
  auto* list = static_cast<int64_t*>(AllocS(static_cast<int64_t>(8 * (n + 1))));
  for (int64_t i = 0; i < n; ++i) list[i] = var->dimList[i];
  list[n] = bound;
  if (var->dimList != nullptr) FreeBlock(var->dimList);
  var->dimList = list;
  var->dims = n + 1;
}

int64_t ListPlaceholderArray(TPardex* p, VarRecord* var) {
  PlaceholderArrayTable& t = p->frontContext->PlaceholderArrayList;
  if (t.count >= kPlaceholderCapacity) return 0;
  t.entries[t.count++] = var;
  return 1;
}

int64_t IsPlaceholderArray(TPardex* p, const VarRecord* var) {
  if (var->dims < 1 || var->dimList == nullptr || var->dimList[0] != 1) return 0;
  for (uint64_t i = 0; i < p->frontContext->PlaceholderArrayList.count; ++i) {
    if (p->frontContext->PlaceholderArrayList.entries[i] == var) return 1;
  }
  return 0;
}

// A floating value is truncated toward zero as a bound; a double that no
// 64-bit integer holds gives 0 rather than an undefined conversion.
int64_t ParseDeclaratorBounds(TSyntax* record, IrpNode*, int64_t kind, uint64_t value,
                              ExprOperand** out) {
  TPardex* p = PardexOf(record);
  double d = 0;
  int64_t v = 0;
  if (kind == 2) {
    std::memcpy(&d, &value, sizeof d);
    v = d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
  } else {
    v = static_cast<int64_t>(value);
    d = static_cast<double>(v);
  }
  if (record->context == p->ctxSubscript) {
    if (ApplyDeclaratorBracket(p, v) == 1 || ApplyDefaultHeaderBound(p, v) == 1) {
      PushContext(record, p->operandContext, 0);
      return ScanDone;
    }
    return TakeBound(record, p, v);
  }
  ExprNode* node = nullptr;
  const int64_t r = p->NewOperandItem(&node);
  if (node == nullptr) return r;
  ExprOperand* item = AsOperand(node);
  if (kind == 2) {
    item->operandKind = TypeCode::Float;
    std::memcpy(&item->origWords[0], &d, sizeof d);
  } else {
    item->operandKind = TypeCode::Int;
    item->origWords[0] = static_cast<uint64_t>(v);
  }
  if (out != nullptr) *out = item;
  return r;
}

}  // namespace zav
