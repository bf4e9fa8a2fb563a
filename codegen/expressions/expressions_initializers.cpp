// Initial data of native code: an integer or floating-point constant
// (a constant expression too) assigned to a global at file scope and a string constant assigned to a
// byte array become bytes of the module's data image, and braced initializer lists are laid out
// there at compile time, with code only where the target must receive an
// address or a local must be filled each time its statement runs.
#include <cstring>

#include "codegen/expressions/binary_expr.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/expressions/binary_forms.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/image/placement.h"
#include "codegen/image/relocations.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace binary {

namespace {

constexpr uint64_t kBssBase = 0x40000000;
const char* const kTooMany = "Too many initializers";
const char* const kBadOperand = "Incorrect operand type";
const char* const kArmLocalLimit = "a local initializer of 32 KB or more is not supported natively on ARM64";

bool IsInitIntType(int64_t t) { return TypeFactsOf(t).integer; }
bool IsInitFloatType(int64_t t) { return TypeFactsOf(t).floating; }

// A constant the data can hold for a global of this type: an integer for
// an integer, an integer or a floating-point value for a double or float.
bool IsDataConstant(int64_t type, int64_t constantKind) {
  if (constantKind == TypeCode::Int) return IsInitIntType(type) || IsInitFloatType(type);
  return constantKind == TypeCode::Float && IsInitFloatType(type);
}

// The bytes a constant takes in a global of this type (the width given):
// an integer as it is, a floating-point value converted to the type.
uint64_t DataBits(int64_t type, int64_t constantKind, uint64_t value, int64_t width) {
  if (!IsInitFloatType(type)) return value;
  double d = 0;
  if (constantKind == TypeCode::Int) {
    d = static_cast<double>(static_cast<int64_t>(value));
  } else {
    std::memcpy(&d, &value, 8);
  }
  if (width == 4) {
    const auto f = static_cast<float>(d);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return bits;
  }
  uint64_t bits = 0;
  std::memcpy(&bits, &d, 8);
  return bits;
}

// The statement consists of exactly this assignment: its items are the
// left operand, the operator and the right operand.
bool IsSingleAssignment(const TYantCompiler* c, int64_t code, const ExprOperand* left, const ExprOperand* right) {
  const BlockNode* node = c->CurrentNode;
  if (code != ExprOp::Eq || node == nullptr) return false;
  if (node->items != left || node->itemsLast != right) return false;
  return left->listNext != nullptr && left->listNext->listNext == right;
}

// The statement is an assignment whose right side holds only numbers,
// brackets and the operators of constant expressions (-5, +2.5, 2 + 3,
// (1 << 4) * 1.5), so that a constant right operand is its whole value.
bool IsConstantAssignment(const TYantCompiler* c, int64_t code, const ExprOperand* left) {
  const BlockNode* node = c->CurrentNode;
  if (code != ExprOp::Eq || node == nullptr || node->items != left || left->listNext == nullptr) return false;
  const ExprOperand* last = node->itemsLast;
  const ExprOperand* n = left->listNext->listNext;
  if (n == nullptr) return false;
  for (;; n = n->listNext) {
    if (n == nullptr) return false;
    const int64_t kind = n->valueKind != 0 ? n->valueKind : n->operandKind;
    const bool number = n->base.kind == ItemOperand && (kind == TypeCode::Int || kind == TypeCode::Float);
    const bool bracket = (n->base.kind == ItemOpen && n->origWords[0] == 0) || n->base.kind == ItemClose;
    const bool op = n->base.kind == ItemOperator && ConstOpPriority(n->base.code) >= 0;
    if (!number && !bracket && !op) return false;
    if (n == last) return true;
  }
}

void PutLittle(uint8_t* at, uint64_t value, int64_t width) {
  for (int64_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Grows the data image to cover [offset, offset + n) and zero-fills what
// it adds; the bytes are then written in place.
uint8_t* DataAt(TYantCompiler* c, uint64_t offset, uint64_t n) {
  if (offset + n > c->DataSize) {
    const uint64_t grow = offset + n - c->DataSize;
    ReserveDataSpace(c, grow);
    if (c->DataBuf == nullptr) return nullptr;
    g_StrUtil.ZeroMem(c->DataBuf + c->DataSize, grow);
    c->DataSize = offset + n;
  }
  return c->DataBuf + offset;
}

bool RefusedBss(TYantCompiler* c, const VarRecord* v) {
  if (static_cast<uint64_t>(v->offset) < kBssBase) return false;
  c->ReportError("internal (D530): an initialised global was placed in the bss");
  return true;
}

// rdi / x17 = the local's address, rsi / x0 = the data copy at offset, then
// the copy of n bytes; appended to the module code.
void EmitLocalCopy(TYantCompiler* c, ExprOperand* local, uint64_t offset, uint64_t n) {
  uint8_t* buf = c->InstrBuf;
  uint64_t at = 0;
  (void)LoadVarOperand(c, local, &at, 0);
  const TargetOps& t = CodeTarget(c);
  at += t.CopyDestFromResult(buf + at);
  at += EmitArmDataRef(c, AsmReg::Rax, buf, at, offset, nullptr);
  at += t.CopyFromResult(buf + at, n);
  AppendInstr(c, at);
}

// The right operand names the target; both pointer flags cleared.
void DesignateTarget(TYantCompiler* c, ExprOperand* left, ExprOperand* right) {
  right->valueKind = left->valueKind;
  right->valueWords[0] = left->valueWords[0];
  right->IdxCnt = 0;
  c->Context->Expressions->BinaryState.LeftPtr = 0;
  c->RightIsPointer = 0;
}

// Case 1: a constant into a global integer, double or float at file scope.
Outcome GlobalConstant(TYantCompiler* c, ExprOperand* left, ExprOperand* right) {
  const VarRecord* v = VarOf(left);
  if (RefusedBss(c, v)) return Finish(0);
  const int64_t size = TypeValueSize(v->type);
  uint8_t* at = DataAt(c, static_cast<uint64_t>(v->offset), static_cast<uint64_t>(size));
  if (at == nullptr) return Finish(0);
  PutLittle(at, DataBits(v->type, Kind(right), Value(right), size), size);
  right->valueKind = left->valueKind;
  right->valueWords[0] = left->valueWords[0];
  return Finish(1);
}

// Case 2: a string constant into a one-dimensional byte array.
Outcome ByteArrayText(TYantCompiler* c, ExprOperand* left, ExprOperand* right, bool global) {
  const VarRecord* v = VarOf(left);
  const auto* text = reinterpret_cast<const char*>(Value(right));
  const auto length = static_cast<uint64_t>(g_StrUtil.StrLen(text));
  const auto size = static_cast<uint64_t>(v->dimList[0]);
  if (size < length) {
    c->ReportError(kTooMany);
    return Finish(0);
  }
  if (global) {
    if (RefusedBss(c, v)) return Finish(0);
    uint8_t* at = DataAt(c, static_cast<uint64_t>(v->offset), size);
    if (at == nullptr) return Finish(0);
    g_StrUtil.ZeroMem(at, size);
    CopyBytes(at, text, length);
  } else {
    uint64_t offset = 0;
    if (c->MeasurePass == 0) {
      offset = AppendZeroed(c, size, 8);
      if (offset == ~uint64_t{0}) return Finish(0);
      CopyBytes(c->DataBuf + offset, text, length);
    }
    if (size >= CodeTarget(c).localCopyLimit) {
      c->ReportError(kArmLocalLimit);
      return Finish(0);
    }
    EmitLocalCopy(c, left, offset, size);
  }
  // The text now lives in the data image; the operand's own copy goes.
  ReleaseConstantText(right);
  DesignateTarget(c, left, right);
  return Finish(1);
}

}  // namespace

bool IsByteArrayTextTarget(const TYantCompiler*, const VarRecord* v) {
  return v != nullptr && v->dims == 1 && v->dimList != nullptr && v->threadLocal != 1 &&
         VarBinding(v) == nullptr && v->type != TypeCode::Variant && v->type != TypeCode::Object &&
         VarByteSize(v, false) == 1;
}

// The cases ask for native code or a braced list on the right: a case that
// does not must widen MayTakeInitializers, which gates the call.
Outcome Initializers(TYantCompiler* c, CaseState& s, ExprOperand* left, ExprOperand* right) {
  const bool native = NativeForm(c);
  const int64_t lk = Kind(left);
  if (native && IsConstantAssignment(c, s.code, left)) {
    const VarRecord* v = VarOf(left);
    // Case 1.
    if (!InFunction(c) && (lk == OperandKind::Global || lk == OperandKind::Param) && IsConst(right) &&
        v != nullptr && v->type != 0 && v->dims == 0 && v->threadLocal != 1 && VarBinding(v) == nullptr &&
        v->storage != Storage::Local && v->storage != Storage::ByRef && IsDataConstant(v->type, Kind(right))) {
      return GlobalConstant(c, left, right);
    }
  }
  if (native && IsSingleAssignment(c, s.code, left, right)) {
    const VarRecord* v = VarOf(left);
    // Case 2.
    const bool globalForm = !InFunction(c) && (lk == OperandKind::Global || lk == OperandKind::Param);
    const bool localForm = InFunction(c) && (lk == OperandKind::Local || lk == OperandKind::RefParam);
    if (left->IdxCnt == 0 && Kind(right) == TypeCode::String && Value(right) != 0 && (globalForm || localForm) &&
        IsByteArrayTextTarget(c, v)) {
      return ByteArrayText(c, left, right, globalForm);
    }
  }
  // Case 3.
  if (IsInitializerListOperand(right)) {
    const VarRecord* v = s.leftVar;
    if (c->Context->Expressions->BinaryState.LeftPtr == 0 && !(native && v != nullptr && v->dims != 0 && left->IdxCnt == 0)) {
      c->ReportError("Incorrect operation");
      return Finish(0);
    }
    return Finish(CompileInitializerList(c, left, right));
  }
  return kGoOn;
}

// ---------------------------------------------------------------------------
// Initializer lists
// ---------------------------------------------------------------------------

namespace {

// A single int or string operand; its kind and value as parsed.
bool ElementValue(const BlockNode* e, int64_t* kind, uint64_t* value) {
  const ExprOperand* op = e->items;
  if (op == nullptr || op != e->itemsLast) return false;
  const int64_t k = op->valueKind != 0 ? op->valueKind : op->operandKind;
  if (k != TypeCode::Int && k != TypeCode::String) return false;
  *kind = k;
  *value = op->valueKind != 0 ? op->valueWords[0] : op->origWords[0];
  return true;
}

// Counts the elements, every one of them passing the element rule.
bool CountElements(TYantCompiler* c, const BlockNode* list, uint64_t* n) {
  *n = 0;
  for (const BlockNode* e = list; e != nullptr; e = e->next) {
    int64_t k = 0;
    uint64_t v = 0;
    if (!ElementValue(e, &k, &v)) {
      c->ReportError(kBadOperand);
      return false;
    }
    ++*n;
  }
  return true;
}

uint64_t FirstTextByte(uint64_t text) {
  return text != 0 ? *reinterpret_cast<const uint8_t*>(text) : 0;
}

void FlushCode(TYantCompiler* c, uint64_t n) { AppendInstr(c, n); }

void EmitStoreRcxAtRax(TYantCompiler* c, uint64_t* at) {  // mov [rax], rcx
  uint8_t* out = c->InstrBuf + *at;
  *at += CodeTarget(c).StorePtrRegAtResult(out);
}

// r15 / x23 = rcx / x1 + k, then mov [rax], r15.
void EmitStoreOffsetAddress(TYantCompiler* c, uint64_t* at, uint64_t k) {
  uint8_t* out = c->InstrBuf + *at;
  *at += CodeTarget(c).StoreOffsetAddress(out, k);
}

int64_t ListIntoArray(TYantCompiler* c, ExprOperand* left, ExprOperand* right, VarRecord* v, BlockNode* list,
                      uint64_t at) {
  BlockNode* cursor = list;
  if (WriteArrayInitializer(c, at, v, 0, &cursor) == 0) return 0;
  if (cursor != nullptr) {
    c->ReportError(kTooMany);
    return 0;
  }
  DesignateTarget(c, left, right);
  return 1;
}

// Case B.
int64_t LocalList(TYantCompiler* c, ExprOperand* left, ExprOperand* right, VarRecord* v, BlockNode* list) {
  uint64_t size = VarByteSize(v, true);
  if (IsLocalPlainArray(v)) {
    for (int64_t i = 0; i < v->dims; ++i) size *= static_cast<uint64_t>(v->dimList[i]);
  }
  uint64_t offset = 0;
  if (c->MeasurePass == 0) {
    offset = AppendZeroed(c, size, 8);
    if (offset == ~uint64_t{0}) return 0;
    BlockNode* cursor = list;
    if (WriteArrayInitializer(c, offset, v, 0, &cursor) == 0) return 0;
    if (cursor != nullptr) {
      c->ReportError(kTooMany);
      return 0;
    }
  }
  if (size >= CodeTarget(c).localCopyLimit) {
    c->ReportError(kArmLocalLimit);
    return 0;
  }
  EmitLocalCopy(c, left, offset, size);
  DesignateTarget(c, left, right);
  return 1;
}

// Case C.
int64_t ScalarArrayList(TYantCompiler* c, ExprOperand* left, VarRecord* v, BlockNode* list) {
  const int64_t width = TypeValueSize(v->type);
  uint64_t n = 0;
  if (!CountElements(c, list, &n)) return 0;
  const bool own = v->dimList != nullptr;
  uint64_t base = 0;
  if (own) {
    uint64_t room = 1;
    for (int64_t i = 0; i < v->dims; ++i) room *= static_cast<uint64_t>(v->dimList[i]);
    if (n > room) {
      c->ReportError(kTooMany);
      return 0;
    }
    if (RefusedBss(c, v)) return 0;
    base = static_cast<uint64_t>(v->offset);
    if (DataAt(c, base, n * static_cast<uint64_t>(width)) == nullptr) return 0;
  } else {
    base = AppendZeroed(c, n * static_cast<uint64_t>(width), 8);
    if (base == ~uint64_t{0}) return 0;
  }
  uint64_t i = 0;
  for (const BlockNode* e = list; e != nullptr; e = e->next, ++i) {
    int64_t k = 0;
    uint64_t value = 0;
    (void)ElementValue(e, &k, &value);
    if (k == TypeCode::String) value = FirstTextByte(value);
    const int64_t w = width == 1 || width == 2 || width == 4 ? width : 8;
    PutLittle(c->DataBuf + base + i * static_cast<uint64_t>(width), value, w);
  }
  if (!own) {
    uint64_t at = 0;
    GetIOpr(c, left, &at, 2, 0);
    at += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, at, base, nullptr);
    EmitStoreRcxAtRax(c, &at);
    FlushCode(c, at);
    v->pointee = v->type;
    v->type = TypeCode::Pointer;
    v->level = 1;
    v->dims = 0;
  }
  c->Context->Expressions->BinaryState.LeftPtr = 0;
  c->RightIsPointer = 0;
  return 1;
}

// Case D.
int64_t PointerArrayList(TYantCompiler* c, ExprOperand* left, VarRecord* v, BlockNode* list) {
  uint64_t n = 0;
  if (!CountElements(c, list, &n)) return 0;
  const uint64_t table = AppendZeroed(c, n * 8, 8);
  if (table == ~uint64_t{0}) return 0;
  uint64_t i = 0;
  for (const BlockNode* e = list; e != nullptr; e = e->next, ++i) {
    int64_t k = 0;
    uint64_t value = 0;
    (void)ElementValue(e, &k, &value);
    if (k == TypeCode::Int) {
      PutLittle(c->DataBuf + table + 8 * i, value, 8);
      continue;
    }
    const auto* text = reinterpret_cast<const char*>(value);
    const auto length = static_cast<uint64_t>(text != nullptr ? g_StrUtil.StrLen(text) : 0);
    const uint64_t place = AppendZeroed(c, length + 1, 1);
    if (place == ~uint64_t{0}) return 0;
    if (length != 0) CopyBytes(c->DataBuf + place, text, length);
    uint64_t at = 0;
    at += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, at, place, nullptr);
    at += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, at, table + 8 * i, nullptr);
    uint8_t* out = c->InstrBuf + at;
    at += CodeTarget(c).StoreResultAtPtrReg(out);
    FlushCode(c, at);
  }
  uint64_t at = 0;
  GetIOpr(c, left, &at, 2, 0);
  at += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, at, table, nullptr);
  EmitStoreRcxAtRax(c, &at);
  FlushCode(c, at);
  v->dims = 0;
  v->dimList = nullptr;
  v->level += 1;
  c->Context->Expressions->BinaryState.LeftPtr = 0;
  c->RightIsPointer = 0;
  return 1;
}

// Case E.
int64_t StructPointerList(TYantCompiler* c, ExprOperand* left, BlockNode* list) {
  uint64_t n = 0;
  if (!CountElements(c, list, &n)) return 0;
  const uint64_t table = AppendZeroed(c, n * 8, 1);
  if (table == ~uint64_t{0}) return 0;
  uint64_t i = 0;
  for (const BlockNode* e = list; e != nullptr; e = e->next, ++i) {
    int64_t k = 0;
    uint64_t value = 0;
    (void)ElementValue(e, &k, &value);
    if (k == TypeCode::String) {
      const char* text = value != 0 ? reinterpret_cast<const char*>(value) : "";
      const uint64_t place = PooledDataString(c, text);
      if (place == ~uint64_t{0}) return 0;
      value = place - table;
    }
    PutLittle(c->DataBuf + table + 8 * i, value, 8);
  }
  uint64_t at = 0;
  GetIOpr(c, left, &at, 2, 0);
  at += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, at, 0, nullptr);
  EmitStoreOffsetAddress(c, &at, table);
  FlushCode(c, at);
  return 1;
}

int64_t PointeeWidth(int64_t type) { return IsNarrowInteger(type) ? TypeFactsOf(type).width : 0; }

// Case F.
int64_t IntPointerList(TYantCompiler* c, ExprOperand* left, BlockNode* list) {
  const int64_t pointee = c->PointeeType;
  if (pointee < TypeCode::Byte || pointee > TypeCode::SQword || c->PointerLevel != 1) {
    c->ReportError(kBadOperand);
    return 0;
  }
  const int64_t width = PointeeWidth(pointee);
  uint64_t bytes = 0;
  for (const BlockNode* e = list; e != nullptr; e = e->next) {
    int64_t k = 0;
    uint64_t value = 0;
    if (!ElementValue(e, &k, &value) || width == 0) {
      c->ReportError(kBadOperand);
      return 0;
    }
    bytes += static_cast<uint64_t>(width);
  }
  // The closing zero is stored, not left to what the reservation holds.
  const uint64_t block = AppendZeroed(c, bytes + 1, 1);
  if (block == ~uint64_t{0}) return 0;
  uint64_t end = block;
  for (const BlockNode* e = list; e != nullptr; e = e->next) {
    int64_t k = 0;
    uint64_t value = 0;
    (void)ElementValue(e, &k, &value);
    if (k == TypeCode::String) value = FirstTextByte(value);
    PutLittle(c->DataBuf + end, value, width);
    end += static_cast<uint64_t>(width);
  }
  uint64_t at = 0;
  GetIOpr(c, left, &at, 2, 0);
  if (!NativeForm(c)) {
    uint8_t* out = c->InstrBuf + at;
    at += CodeTarget(c).LoadConstBaseIntoPtrReg(out);
  } else {
    at += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, at, 0, nullptr);
  }
  EmitStoreOffsetAddress(c, &at, block);
  FlushCode(c, at);
  c->Context->Expressions->BinaryState.LeftPtr = 0;
  c->RightIsPointer = 0;
  return 1;
}

}  // namespace

}  // namespace binary

bool IsInitializerListOperand(const ExprOperand* op) {
  return op != nullptr && op->base.parsedKind == ItemOperand && op->base.code == ExprOp::Comma;
}

int64_t CompileInitializerList(TYantCompiler* c, ExprOperand* left, ExprOperand* right) {
  using namespace binary;
  const bool native = NativeForm(c);
  VarRecord* v = VarOf(left);
  BlockNode* list = c->CurrentNode != nullptr ? c->CurrentNode->firstChild : nullptr;
  const int64_t lk = Kind(left);
  if (native && v != nullptr && list != nullptr && left->IdxCnt == 0) {
    // Case A.
    if (!InFunction(c) && (lk == OperandKind::Global || lk == OperandKind::Param) &&
        ((v->dims != 0 && v->dims != -1 && v->dimList != nullptr && v->type != TypeCode::Variant &&
          v->type != TypeCode::Object) ||
         IsGlobalStructVar(v))) {
      if (RefusedBss(c, v)) return 0;
      uint64_t bytes = VarByteSize(v, true);
      for (int64_t i = 0; i < v->dims && v->dimList != nullptr; ++i) bytes *= static_cast<uint64_t>(v->dimList[i]);
      if (DataAt(c, static_cast<uint64_t>(v->offset), bytes) == nullptr) return 0;
      return ListIntoArray(c, left, right, v, list, static_cast<uint64_t>(v->offset));
    }
    // Case B.
    if (InFunction(c) && (lk == OperandKind::Local || lk == OperandKind::RefParam) &&
        (IsLocalStructVar(v) || IsLocalPlainArray(v))) {
      return LocalList(c, left, right, v, list);
    }
    // Cases C and D.
    if (lk == OperandKind::Global || lk == OperandKind::Local || lk == OperandKind::Param) {
      if (v->dims != 0 && v->level == 0 && !InFunction(c) && v->type != TypeCode::Pointer &&
          v->type != TypeCode::Object && v->type != TypeCode::Variant) {
        return ScalarArrayList(c, left, v, list);
      }
      if (v->dims != 0 && v->level >= 1) return PointerArrayList(c, left, v, list);
    }
  }
  // Case E.
  if (native && (c->PointeeType == TypeCode::StructType || c->PointeeType == TypeCode::ClassType) &&
      c->Context->Expressions->BinaryState.LeftPtr == 1 && list != nullptr) {
    return StructPointerList(c, left, list);
  }
  // Case F.
  return IntPointerList(c, left, list);
}


}  // namespace zav
