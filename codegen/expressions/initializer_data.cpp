// The initial values of native globals and local templates written into
// the module's data at compile time: element after element of a braced
// list, nested arrays and structs, strings, floating-point values,
// integer constant expressions, and the addresses that the linker or the
// loader completes (relocations, extern-data and data-function fixups).
#include <cstring>

#include "codegen/classes/classify.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/detail/requests.h"
#include "codegen/expressions/binary_expr.h"
#include "codegen/calls/macro_functions.h"
#include "codegen/image/module_tables.h"
#include "codegen/image/relocations.h"
#include "frontend/classes/class_semantics.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kBssBase = 0x40000000;
constexpr uint64_t kStackDepth = 64;
const char* const kTooMany = "Too many initializers";
const char* const kBadOperand = "Incorrect operand type";
const char* const kFloatParamAddress =
    "the address of a function with floating-point parameters is not supported natively outside "
    "platform_exports (cause 9): a call through the pointer would pass them in integer registers";

// ---- The nodes of an element ------------------------------------------------

uint64_t NodeClass(const ExprOperand* n) { return n->base.kind; }
int64_t NodeOp(const ExprOperand* n) { return n->base.code; }
// The type code and the value the parser attached (the working copy once
// a walk set one).
int64_t NodeType(const ExprOperand* n) { return n->valueKind != 0 ? n->valueKind : n->operandKind; }
uint64_t NodeValue(const ExprOperand* n) { return n->valueKind != 0 ? n->valueWords[0] : n->origWords[0]; }
bool IsFunctionNode(const ExprOperand* n) {
  return n->operandKind == OperandKind::FunctionName || n->valueKind == OperandKind::FunctionName;
}
// The record a name node names.
const void* NodeRecord(const ExprOperand* n) {
  const auto* r = reinterpret_cast<const void*>(n->origWords[0]);
  return IsRecord(r) ? r : reinterpret_cast<const void*>(n->valueWords[0]);
}
VarRecord* NameVar(const ExprOperand* n) {
  if (n == nullptr || NodeClass(n) != ItemNamed || IsFunctionNode(n)) return nullptr;
  auto* v = static_cast<VarRecord*>(const_cast<void*>(NodeRecord(n)));
  return IsRecord(v) ? v : nullptr;
}
bool IsOperator(const ExprOperand* n, int64_t op) {
  return n != nullptr && NodeClass(n) == ItemOperator && NodeOp(n) == op;
}

// ---- Integer constant expressions ------------------------------------------

int64_t CastTypeOf(const ExprOperand* n) {
  return n->origWords[0] != 0 ? TypeCode::Pointer : static_cast<int64_t>(n->base.aux);
}

struct OpEntry {
  int64_t op;
  int64_t priority;
  int64_t castType;
};

bool ApplyCast(int64_t castType, int64_t* v) {
  if (castType == TypeCode::Pointer) return true;
  const TypeFacts f = TypeFactsOf(castType);
  if (!f.integer) return false;
  if (f.width >= 8) return true;
  // The value cut to the type's width, then widened back by its sign.
  const unsigned bits = static_cast<unsigned>(f.width) * 8;
  const uint64_t low = static_cast<uint64_t>(*v) & ((uint64_t{1} << bits) - 1);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  *v = f.isSigned && (low & sign) != 0 ? static_cast<int64_t>(low | ~((uint64_t{1} << bits) - 1))
                                        : static_cast<int64_t>(low);
  return true;
}

}  // namespace

int64_t ConstOpPriority(int64_t op) {
  switch (op) {
    case ExprOp::Mul: case ExprOp::Div: case ExprOp::Mod: return 6;
    case ExprOp::Plus: case ExprOp::Minus: return 5;
    case ExprOp::LShift: case ExprOp::RShift: return 4;
    case ExprOp::And: return 3;
    case ExprOp::Beor: return 2;
    case ExprOp::Bior: return 1;
    case ExprOp::UnMinus: case ExprOp::UnPlus: case ExprOp::UnNot: case 32: return 7;
    default: return -1;
  }
}

// The most negative value divided by -1 yields itself and its remainder 0
// (the wrapped results), so that the compiler never traps on them.
int64_t ApplyConstOp(int64_t op, int64_t* values, uint64_t* count, int64_t castType) {
  const bool unary = ConstOpPriority(op) == 7;
  if (*count < (unary ? 1u : 2u)) return 0;
  int64_t& b = values[*count - 1];
  if (unary) {
    const auto u = static_cast<uint64_t>(b);
    switch (op) {
      case ExprOp::UnMinus: b = static_cast<int64_t>(0 - u); return 1;
      case ExprOp::UnPlus: return 1;
      case ExprOp::UnNot: b = static_cast<int64_t>(~u); return 1;
      default: return ApplyCast(castType, &b) ? 1 : 0;
    }
  }
  int64_t& a = values[*count - 2];
  const auto ua = static_cast<uint64_t>(a);
  const auto ub = static_cast<uint64_t>(b);
  int64_t r = 0;
  switch (op) {
    case ExprOp::Mul: r = static_cast<int64_t>(ua * ub); break;
    case ExprOp::Div:
      if (b == 0) return 0;
      r = (b == -1) ? static_cast<int64_t>(0 - ua) : a / b;
      break;
    case ExprOp::Mod:
      if (b == 0) return 0;
      r = (b == -1) ? 0 : a % b;
      break;
    case ExprOp::Plus: r = static_cast<int64_t>(ua + ub); break;
    case ExprOp::Minus: r = static_cast<int64_t>(ua - ub); break;
    case ExprOp::LShift: r = static_cast<int64_t>(ua << (ub & 63)); break;
    case ExprOp::RShift: r = a >> (ub & 63); break;
    case ExprOp::And: r = a & b; break;
    case ExprOp::Beor: r = a ^ b; break;
    case ExprOp::Bior: r = a | b; break;
    default: return 0;
  }
  a = r;
  --*count;
  return 1;
}

int64_t EvalConstIntExpr(const BlockNode* element, int64_t* out, TYantCompiler* c) {
  if (element == nullptr || element->items == nullptr) return 0;
  int64_t values[kStackDepth];
  uint64_t nv = 0;
  OpEntry ops[kStackDepth];
  uint64_t no = 0;
  const ExprOperand* last = element->itemsLast;
  const ExprOperand* n = element->items;
  while (n != nullptr) {
    const ExprOperand* after = n == last ? nullptr : n->listNext;
    if (c != nullptr && NodeClass(n) == ItemOpen && n != last) {
      const void* r = reinterpret_cast<const void*>(n->origWords[0]);
      if (r == nullptr || reinterpret_cast<uintptr_t>(r) < 65536) r = reinterpret_cast<const void*>(n->valueWords[0]);
      const auto* f = static_cast<const FuncRecord*>(r);
      if (reinterpret_cast<uintptr_t>(r) > 65536 && f->name != nullptr && std::strcmp(f->name, "sizeof") == 0) {
        const ExprOperand* close = nullptr;
        int64_t depth = 0;
        bool passedLast = false;
        for (const ExprOperand* k = n->listNext; k != nullptr; k = k->listNext) {
          if (NodeClass(k) == ItemOpen) {
            ++depth;
          } else if (NodeClass(k) == ItemClose) {
            if (depth == 0) {
              close = k;
              break;
            }
            --depth;
          }
          if (k == last) {
            passedLast = true;
            break;
          }
        }
        if (close == nullptr || passedLast || nv >= kStackDepth) return 0;
        auto* call = const_cast<ExprOperand*>(n);
        if (Sizeof(c, call) != 1 || call->valueKind != TypeCode::Int) return 0;
        values[nv++] = static_cast<int64_t>(call->valueWords[0]);
        n = close == last ? nullptr : close->listNext;
        continue;
      }
    }
    const uint64_t cls = NodeClass(n);
    if (cls == ItemOperand && NodeType(n) == TypeCode::Int) {
      if (nv >= kStackDepth) return 0;
      values[nv++] = static_cast<int64_t>(NodeValue(n));
    } else if ((cls == ItemOpen && NodeType(n) == 0 && n->origWords[0] == 0) || cls == ItemClose) {
      // brackets: their effect is in the operators' depth
    } else if (cls == ItemOperator) {
      const int64_t p = ConstOpPriority(NodeOp(n));
      if (p < 0 || no >= kStackDepth) return 0;
      const int64_t e = static_cast<int64_t>(n->base.depth) * 16 + p;
      if (p < 7) {
        while (no > 0 && ops[no - 1].priority >= e) {
          --no;
          if (ApplyConstOp(ops[no].op, values, &nv, ops[no].castType) == 0) return 0;
        }
      }
      ops[no++] = OpEntry{NodeOp(n), e, NodeOp(n) == 32 ? CastTypeOf(n) : 0};
    } else {
      return 0;
    }
    n = after;
  }
  while (no > 0) {
    --no;
    if (ApplyConstOp(ops[no].op, values, &nv, ops[no].castType) == 0) return 0;
  }
  if (nv != 1) return 0;
  *out = values[0];
  return 1;
}

namespace {

// ---- The data writer ----------------------------------------------------------

void PutLittle(uint8_t* at, uint64_t value, int64_t width) {
  for (int64_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The width a scalar of the variable's type takes (any but 1, 2 and 4 is
// written as 8 bytes).
int64_t ScalarWidth(const VarRecord* v) { return TypeValueSize(v->type); }
int64_t StoreWidth(int64_t w) { return w == 1 || w == 2 || w == 4 ? w : 8; }

bool IsBraceGroup(const BlockNode* e) {
  const ExprOperand* n = e->items;
  return n != nullptr && n == e->itemsLast && NodeClass(n) == ItemOperand && NodeOp(n) == ExprOp::Comma;
}

bool IsStructInstance(const VarRecord* v) {
  return v->type == TypeCode::Pointer && v->level == 0 &&
         (v->pointee == TypeCode::StructType || v->pointee == TypeCode::ClassType) &&
         reinterpret_cast<uintptr_t>(v->classRecord) > 0xFFFF;
}

bool IsFloatVar(const VarRecord* v) {
  return v->type == TypeCode::CDouble || v->type == TypeCode::CFloat || v->type == TypeCode::Float;
}

bool NotFrameVar(const VarRecord* v) { return v->storage != Storage::Local && v->storage != Storage::ByRef; }

uint64_t ElementBytes(const VarRecord* v) { return VarByteSize(v, true); }

// The data bytes at [off, off + n), the image grown over them first.
uint8_t* Slot(TYantCompiler* c, uint64_t off, uint64_t n) {
  if (off + n > c->DataSize) {
    const uint64_t grow = off + n - c->DataSize;
    ReserveDataSpace(c, grow);
    if (c->DataBuf == nullptr) return nullptr;
    g_StrUtil.ZeroMem(c->DataBuf + c->DataSize, grow);
    c->DataSize = off + n;
  }
  return c->DataBuf + off;
}

bool Put(TYantCompiler* c, uint64_t off, uint64_t value, int64_t width) {
  uint8_t* at = Slot(c, off, static_cast<uint64_t>(width));
  if (at == nullptr) return false;
  PutLittle(at, value, width);
  return true;
}

// An address slot: the value, and the fixup or relocation that completes it.
int64_t PutAddress(TYantCompiler* c, uint64_t off, const VarRecord* target, uint64_t bytes) {
  if (target->linkage == 1) {
    if (!Put(c, off, bytes, 8)) return 0;
    AddExternDataFixup(c, target, off);
  } else {
    if (!Put(c, off, static_cast<uint64_t>(target->offset) + bytes, 8)) return 0;
    AddRelocation(c, off, RelocKind::Abs64, 0, 1);
  }
  return 1;
}

int64_t Fail(TYantCompiler* c, const char* message) {
  c->ReportError(message);
  return 0;
}

int64_t WriteInitializer(TYantCompiler* c, uint64_t off, VarRecord* var, int64_t dim, BlockNode** cursor);

}  // namespace

int64_t WriteArrayInitializer(TYantCompiler* c, uint64_t off, VarRecord* var, int64_t dim, BlockNode** cursor) {
  if (off >= kBssBase) return Fail(c, "internal (D530): an initialised global was placed in the bss");
  if (dim >= var->dims) {
    const ClassRecord* cls = var->classRecord;
    if (!IsRecord(cls)) return 1;
    for (VarRecord* m = cls->membersFirst; IsRecord(m) && *cursor != nullptr; m = m->next) {
      if (WriteInitializer(c, off + static_cast<uint64_t>(m->offset), m, 0, cursor) == 0) return 0;
    }
    return 1;
  }
  if (var->dimList == nullptr) return Fail(c, kBadOperand);
  uint64_t stride = ElementBytes(var);
  for (int64_t k = dim + 1; k < var->dims; ++k) stride *= static_cast<uint64_t>(var->dimList[k]);
  const auto count = static_cast<uint64_t>(var->dimList[dim]);
  for (uint64_t i = 0; *cursor != nullptr && i < count; ++i) {
    if (WriteInitializer(c, off + i * stride, var, dim + 1, cursor) == 0) return 0;
  }
  return 1;
}

namespace {

int64_t WriteInitializer(TYantCompiler* c, uint64_t off, VarRecord* var, int64_t dim, BlockNode** cursor) {
  BlockNode* e = *cursor;
  // 1. An element the deferred initialisers write.
  if (IsDeferredInitElement(c, e) != 0) {
    *cursor = e->next;
    return 1;
  }
  // 2. Casts before the value; an address-of before a function name.
  const ExprOperand* last = e->itemsLast;
  const ExprOperand* n = e->items;
  while (n != nullptr && n != last && IsOperator(n, 32)) n = n->listNext;
  if (n != nullptr && n != last && IsOperator(n, ExprOp::AddrOf) && n->listNext != nullptr &&
      IsFunctionNode(n->listNext)) {
    n = n->listNext;
  }
  const bool native = IsNativeCode(c);
  const bool scalarLevel = var->dims == 0 || dim >= var->dims;
  const int64_t w = ScalarWidth(var);
  const bool brace = IsBraceGroup(e);
  // 3. The address of a global.
  if (native && scalarLevel && w == 8 && IsOperator(n, ExprOp::AddrOf) && n->listNext == last) {
    const VarRecord* v = NameVar(last);
    if (v != nullptr && NotFrameVar(v) && v->owner == nullptr) {
      if (PutAddress(c, off, v, 0) == 0) return 0;
      *cursor = e->next;
      return 1;
    }
  }
  // 4. The address of an element of a one-dimensional global array.
  if (native && scalarLevel && w == 8 && IsOperator(n, ExprOp::AddrOf)) {
    const ExprOperand* a = n->listNext;
    const ExprOperand* sub = a != nullptr && a != last ? a->listNext : nullptr;
    const ExprOperand* open = sub != nullptr && sub != last ? sub->listNext : nullptr;
    const ExprOperand* k = open != nullptr && open != last ? open->listNext : nullptr;
    const ExprOperand* close = k != nullptr && k != last ? k->listNext : nullptr;
    const VarRecord* v = NameVar(a);
    if (v != nullptr && IsOperator(sub, ExprOp::Subscript) && open != nullptr && NodeClass(open) == ItemOpen &&
        k != nullptr && NodeClass(k) == ItemOperand && NodeType(k) == TypeCode::Int && close == last &&
        NodeClass(close) == ItemClose && NotFrameVar(v) && v->owner == nullptr && v->dims == 1) {
      const uint64_t b = NodeValue(k) * ElementBytes(v);
      if (PutAddress(c, off, v, b) == 0) return 0;
      *cursor = e->next;
      return 1;
    }
  }
  // 5. Aggregates.
  const bool single = n != nullptr && n == last;
  const bool arrayLevel = var->dims != 0 && dim < var->dims;
  if (arrayLevel || IsStructInstance(var)) {
    if (arrayLevel && dim + 1 == var->dims && ElementBytes(var) == 1 && !brace && single &&
        NodeType(n) == TypeCode::String) {
      const auto* text = reinterpret_cast<const char*>(NodeValue(n));
      const auto len = static_cast<uint64_t>(text != nullptr ? g_StrUtil.StrLen(text) : 0);
      if (var->dimList == nullptr || len > static_cast<uint64_t>(var->dimList[dim])) return Fail(c, kTooMany);
      uint8_t* at = Slot(c, off, len);
      if (at == nullptr) return 0;
      if (len != 0) CopyBytes(at, text, len);
      *cursor = e->next;
      return 1;
    }
    if (!brace) return WriteArrayInitializer(c, off, var, dim, cursor);
    BlockNode* inner = e->firstChild;
    if (WriteArrayInitializer(c, off, var, dim, &inner) == 0) return 0;
    if (inner != nullptr) return Fail(c, kTooMany);
    *cursor = e->next;
    return 1;
  }
  // 6. Which value a scalar takes.
  int64_t constant = 0;
  bool isConstant = false;
  if ((!single || n != e->items) && !brace) isConstant = EvalConstIntExpr(e, &constant, c) == 1;
  double signedFloat = 0;
  bool isSignedFloat = false;
  if (!single && !isConstant && !brace && (IsOperator(n, ExprOp::UnMinus) || IsOperator(n, ExprOp::UnPlus)) &&
      n->listNext == last && NodeClass(last) == ItemOperand && NodeType(last) == TypeCode::Float && IsFloatVar(var)) {
    const uint64_t bits = NodeValue(last);
    std::memcpy(&signedFloat, &bits, 8);
    if (NodeOp(n) == ExprOp::UnMinus) signedFloat = -signedFloat;
    isSignedFloat = true;
  }
  if ((!single && !isConstant && !isSignedFloat) || brace) return Fail(c, kBadOperand);
  *cursor = e->next;
  const bool pointer = var->type == TypeCode::Pointer && var->level >= 1;
  // 7. Floating-point variables.
  if (IsFloatVar(var)) {
    double d = 0;
    if (isSignedFloat) {
      d = signedFloat;
    } else if (isConstant) {
      d = static_cast<double>(constant);
    } else if (NodeType(n) == TypeCode::Int) {
      d = static_cast<double>(static_cast<int64_t>(NodeValue(n)));
    } else if (NodeType(n) == TypeCode::Float) {
      const uint64_t bits = NodeValue(n);
      std::memcpy(&d, &bits, 8);
    } else {
      return Fail(c, kBadOperand);
    }
    if (w == 4) {
      const auto f = static_cast<float>(d);
      uint32_t bits = 0;
      std::memcpy(&bits, &f, 4);
      return Put(c, off, bits, 4) ? 1 : 0;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    return Put(c, off, bits, 8) ? 1 : 0;
  }
  // 8. Other variables.
  uint64_t value = 0;
  if (isConstant) {
    value = static_cast<uint64_t>(constant);
  } else if (NodeType(n) == TypeCode::Int) {
    value = NodeValue(n);
  } else if (NodeType(n) == TypeCode::String && pointer && w == 8) {
    const auto* text = reinterpret_cast<const char*>(NodeValue(n));
    const auto len = static_cast<uint64_t>(text != nullptr ? g_StrUtil.StrLen(text) : 0);
    ReserveDataSpace(c, len + 1);
    if (c->DataBuf == nullptr) return 0;
    const uint64_t s = c->DataSize;
    if (len != 0) CopyBytes(c->DataBuf + s, text, len);
    c->DataBuf[s + len] = 0;
    c->DataSize += len + 1;
    if (!Put(c, off, s, 8)) return 0;
    AddRelocation(c, off, RelocKind::Abs64, 0, 1);
    return 1;
  } else if (NodeType(n) == TypeCode::String) {
    const auto* text = reinterpret_cast<const uint8_t*>(NodeValue(n));
    value = text != nullptr ? text[0] : 0;
  } else if (IsFunctionNode(n) && w == 8) {
    auto* f = static_cast<FuncRecord*>(const_cast<void*>(NodeRecord(n)));
    if (!IsRecord(f) || f->name == nullptr) return Fail(c, kBadOperand);
    if (native && FuncHasFloatParams(f) && !IsPlatformExportsOutput(c)) return Fail(c, kFloatParamAddress);
    if (Slot(c, off, 8) == nullptr) return 0;
    return AddInitFuncFixup(c, off, f);
  } else if (const VarRecord* v = NameVar(n); v != nullptr && w == 8 && native && v->linkage == 1 &&
                                              v->dims != 0 && NotFrameVar(v)) {
    if (!Put(c, off, 0, 8)) return 0;
    AddExternDataFixup(c, v, off);
    return 1;
  } else if (v != nullptr && w == 8 && v->dims != 0 && v->dims != -1 && NotFrameVar(v)) {
    if (!Put(c, off, static_cast<uint64_t>(v->offset), 8)) return 0;
    AddRelocation(c, off, RelocKind::Abs64, 0, 1);
    return 1;
  } else {
    return Fail(c, kBadOperand);
  }
  return Put(c, off, value, StoreWidth(w)) ? 1 : 0;
}

}  // namespace

}  // namespace zav
