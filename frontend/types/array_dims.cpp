// The array shapes of native declarators that the plain bound intake does
// not settle: header parameters written with brackets follow C (int a[]
// and int a[5] are pointers, int a[][4] and int a[3][4] arrays whose first
// dimension is open), and extern or import arrays of open size get a
// placeholder shape of one element and are listed as incomplete, so that
// sizeof can refuse them.
//
// In native code int and int64 elements become 516 and float 262, so that
// the arrays and pointers address C-sized elements. A dimension list that
// is replaced is freed here; nothing else holds it.
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

// The C-sized element type of a native array or pointer.
int64_t CElementType(int64_t type) {
  if (type == TypeCode::Int || type == TypeCode::Int64) return TypeCode::SQword;
  if (type == TypeCode::Float) return TypeCode::CDouble;
  return type;
}

void ReplaceDimensions(VarRecord* var, int64_t* list, int64_t count) {
  if (var->dimList != nullptr) FreeBlock(var->dimList);
  var->dimList = list;
  var->dims = count;
}

int64_t* NewDimensions(int64_t count) {
  return static_cast<int64_t*>(AllocSFill(8 * count, 0));
}

}  // namespace

// The header's function is the record of the last item that is no
// operator (the open bracket of the header, or its declarator turned
// function); declFunction stands in when the items do not name it.
VarRecord* LastHeaderParameter(TPardex* parser) {
  if (parser->nativeMode != kNativeForm || parser->conditionFlag != BlockKind::FuncDecl) {
    return nullptr;
  }
  const FuncRecord* f = decl::FunctionOfExpression(parser);
  if (!IsRecord(f)) f = parser->declFunction;
  if (!IsRecord(f) || f->params == nullptr) return nullptr;
  VarRecord* last = f->params;
  while (last->next != nullptr) last = last->next;
  return last;
}

int64_t ApplyDeclaratorBracket(TPardex* parser, int64_t bound) {
  VarRecord* v = LastHeaderParameter(parser);
  if (v == nullptr) return 0;
  // 2. An open array takes the bound as its new last dimension.
  if (v->dims != 0 && v->dims != -1 && v->dimList != nullptr && v->dimList[0] == 0) {
    AppendDimension(v, bound);
    return 1;
  }
  // 3. The second bracket of a parameter the first made a pointer.
  if (v == parser->frontContext->DeclWords.lastBracketPointer && bound != 0) {
    PointerToOpenArray(v, bound);
    return 1;
  }
  // 4. One pointer level deeper; a first bound is dropped, as in C.
  if (v->type != TypeCode::Pointer) {
    v->pointee = v->type;
    v->type = TypeCode::Pointer;
    v->level = 1;
  } else {
    ++v->level;
  }
  if (v->level == 1) v->pointee = CElementType(v->pointee);
  parser->frontContext->DeclWords.lastBracketPointer = v;
  return 1;
}

int64_t ApplyDefaultHeaderBound(TPardex* parser, int64_t bound) {
  if (parser->nativeMode == kNativeForm || parser->conditionFlag != BlockKind::FuncDecl) return 0;
  FuncRecord* f = decl::FunctionOfExpression(parser);
  if (!IsRecord(f)) f = parser->declFunction;
  if (!IsRecord(f) || f->params == nullptr) return 0;
  VarRecord* v = f->params;
  while (v->next != nullptr) v = v->next;
  if (v->type < static_cast<int64_t>(TypeCode::Byte)) {
    if (v->dimList != nullptr) FreeBlock(v->dimList);
    v->dimList = nullptr;
    v->dims = -1;
    return 1;
  }
  if (v->dims == -1) {
    v->dims = 0;
    AppendDimension(v, 0);
  }
  AppendDimension(v, bound);
  return 1;
}

void PointerToOpenArray(VarRecord* var, int64_t bound) {
  if (var == nullptr) return;
  if (var->level == 1) {
    var->level = 0;
    var->type = var->pointee;
    var->pointee = 0;
  } else if (var->level > 1) {
    --var->level;
  }
  if (var->level == 0) var->type = CElementType(var->type);
  const int64_t count = bound != 0 ? 2 : 1;
  int64_t* list = NewDimensions(count);
  list[0] = 0;
  if (count == 2) list[1] = bound;
  ReplaceDimensions(var, list, count);
}

namespace {

// The extern array left without a size takes one element. Out of line:
// nearly every statement end has none pending, and passes without a frame.
[[gnu::noinline]] void FinishExternArray(TPardex* p, VarRecord* v) {
  if (v->dims != -1) return;
  int64_t* list = NewDimensions(1);
  list[0] = 1;
  ReplaceDimensions(v, list, 1);
  if (v->level == 0) v->type = CElementType(v->type);
  (void)ListPlaceholderArray(p, v);  // a full list leaves it unlisted: sizeof then measures it
}

}  // namespace

void FinishPendingExternArray(TPardex* p) {
  VarRecord* v = p->frontContext->DeclWords.pendingExternArray;
  if (v == nullptr) return;
  p->frontContext->DeclWords.pendingExternArray = nullptr;
  FinishExternArray(p, v);
}

// The list of incomplete arrays is the placeholder list of the bound
// intake, which drops an entry when a declaration gives the array real
// bounds.
int64_t IsIncompleteExternArray(TPardex* p, const VarRecord* var) {
  if (var == nullptr) return 0;
  return IsPlaceholderArray(p, var);
}

}  // namespace zav
