// Native assignment fast paths of GenBinaryOp: the copy of a whole struct
// value, the stores into and loads from elements (subscripted variables,
// constant-indexed members, members of subscripted elements), and the
// store into a plain variable or temporary that addresses the destination
// itself (frame, module data, thread context, or a member of the current
// object).
//
// The element paths share one skeleton: the right value into the result
// register and pushed, the destination's address into the result register
// (plus a constant offset), moved to the pointer register, the value
// popped and stored at the destination's width.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operators/binary_ops.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/target.h"

namespace zav {

namespace {

using namespace BinOp;

constexpr int64_t kBaseWalkLimit = 64;


// A class whose methods reach its members through their object: a
// struct's method too runs on the struct it is called on.
bool IsObjectClass(const void* cls) {
  if (!IsRecord(cls)) return false;
  const int64_t kind = static_cast<const ClassRecord*>(cls)->kind;
  return kind == ClassKind::Class || kind == ClassKind::NativeClass || kind == ClassKind::Struct;
}

const ClassRecord* MethodClass(const TYantCompiler* c) {
  const FuncRecord* f = c->currentFunction;
  return IsRecord(f) && IsRecord(f->ownerClass) ? f->ownerClass : nullptr;
}

bool HoldsStructValue(const VarRecord* v) {
  return v->type == TypeCode::Pointer && v->level == 0 &&
         (v->pointee == TypeCode::StructType || v->pointee == TypeCode::ClassType) && IsRecord(v->classRecord);
}

uint64_t StructSizeOf(const ClassRecord* cls) {
  return IsStructClass(cls) && cls->size > 0 ? static_cast<uint64_t>(cls->size) : 0;
}

// The element width of the stores: the narrow C integers and the 32-bit
// float at their size, everything else (int included) 8 bytes.
int64_t StoreWidth(int64_t type) { return type == TypeCode::CFloat ? 4 : WidthByType(type); }

// A variable that lives in the thread context at its offset (the
// function's value), as opposed to a thread-local global of module data.
bool InThreadContext(const VarRecord* v) {
  return v->threadLocal == 1 && !OneOf<Storage::Global, 18, 33>(v->storage);
}

// ---- The element skeleton ----

void RightIntoResult(BinaryGen& g, bool alwaysPrepare) {
  TYantCompiler* c = g.c;
  if (alwaysPrepare || g.rightClass != StorageCode::Constant) {
    PrepareOperand(c, g.right, &g.len, LoadMode::Value, g.rightClass, 0);
    EmitLoadThroughResult(c, c->InstrBuf, &g.len, g.right, g.native ? 1 : 0);
  } else {
    (void)EmitRegImm(g, OpMov, AsmReg::Rax, static_cast<int64_t>(g.right->valueWords[0]));
  }
}

int64_t StoreThroughSkeleton(BinaryGen& g, int64_t width, uint64_t offset, const VarRecord* hideMember) {
  TYantCompiler* c = g.c;
  EmitPushResult(c->InstrBuf, &g.len);
  if (hideMember != nullptr) {
    const uint64_t saved = g.left->MmbrVar;
    g.left->MmbrVar = 0;
    (void)LoadVarOperand(c, g.left, &g.len, LoadMode::Address);
    g.left->MmbrVar = saved;
  } else {
    (void)LoadVarOperand(c, g.left, &g.len, LoadMode::Address);
  }
  if (offset > 0 && offset <= INT32_MAX) EmitAddImmToResult(c->InstrBuf, &g.len, offset);
  (void)EmitRegReg(g, OpMov, AsmReg::Rcx, AsmReg::Rax);
  EmitPopResult(c->InstrBuf, &g.len);
  EmitStoreThroughPtrReg(c->InstrBuf, &g.len, width);
  return FinishCase(g);
}

// The integer / floating-point conversions of an element store.
void ElementConversions(BinaryGen& g, const VarRecord* destVar) {
  TYantCompiler* c = g.c;
  int64_t adjusted = c->RightType;
  int64_t pointee = 0;
  if (IsIndexedPointerOperand(g.right, &pointee)) adjusted = pointee;
  const bool intRight = IsIntegerType(adjusted);
  const int64_t destType = destVar != nullptr ? destVar->type : 0;
  StoreConversion form = StoreConversion::None;
  if (destType == TypeCode::CDouble && intRight) {
    form = StoreConversion::IntToCDouble;
  } else if (destType == TypeCode::CFloat && intRight) {
    form = StoreConversion::IntToCFloat;
  } else if (IsIntegerType(g.elemType) && adjusted == TypeCode::CFloat) {
    form = g.elemType == TypeCode::Qword ? StoreConversion::CFloatToQword : StoreConversion::CFloatToInt;
  } else if (IsIntegerType(g.elemType) && (adjusted == TypeCode::CDouble || adjusted == TypeCode::Float)) {
    form = g.elemType == TypeCode::Qword ? StoreConversion::DoubleToQword : StoreConversion::DoubleToInt;
  }
  g.len += g.target->ConvertForStore(g.c->InstrBuf + g.len, form);
}

bool CommonElementGuard(const BinaryGen& g) {
  const TYantCompiler* c = g.c;
  return g.native && g.op == Assign && g.left != nullptr && g.right != nullptr &&
         c->LeftType != TypeCode::String && c->RightType != TypeCode::String;
}

int64_t PathA(BinaryGen& g) {
  TYantCompiler* c = g.c;
  const ExprOperand* l = g.left;
  if (!OneOf<13, 16, 17, 18, 19, 15>(KindOf(l)) || l->IdxCnt == 0 || l->MmbrVar != 0) return -1;
  if (!OneOf<30, 15, 16, 17, 13, 18, 19, 6>(KindOf(g.right)) && !g.oneByte) return -1;
  const VarRecord* destVar = nullptr;
  if (KindOf(l) == OperandKind::FrameTemp) {
    const TempVarRecord* t = TempOf(l);
    if (t == nullptr || (t->level <= 0 && t->dimList == nullptr)) return -1;
  } else {
    const VarRecord* v = VarOf(l);
    if (v == nullptr || (!HasDims(v) && v->level <= 0)) return -1;
    const bool listed = OneOf<257, 513, 258, 514, 259, 515, 260, 516, 6, 5, 4, 769, 10>(v->type);
    const bool dbl = v->type == TypeCode::CDouble &&
                     (c->RightType == TypeCode::CDouble || c->RightType == TypeCode::Float ||
                      IsIntegerType(c->RightType));
    const bool flt = v->type == TypeCode::CFloat && v->level == 0 && IsIntegerType(c->RightType);
    if (!listed && !dbl && !flt) return -1;
    destVar = v;
  }
  g.len = 0;
  RightIntoResult(g, false);
  ElementConversions(g, destVar);
  return StoreThroughSkeleton(g, g.elemWidth, 0, nullptr);
}

int64_t PathB(BinaryGen& g) {
  TYantCompiler* c = g.c;
  const ExprOperand* l = g.left;
  if (!OneOf<13, 16, 17, 18, 19, 15>(KindOf(l)) || l->IdxCnt != 0 || l->MmbrIdxCnt != 1) return -1;
  if (l->MmbrIdx == nullptr || KindOf(&l->MmbrIdx[0]) != OperandKind::IntConst) return -1;
  const VarRecord* m = MemberOf(l);
  if (m == nullptr) return -1;
  int64_t element = c->LeftType;
  if (!HasDims(m) && m->level == 1 && m->pointee != 0) element = m->pointee;
  const int64_t width = StoreWidth(element);
  const uint64_t offset = HasDims(m) || m->level >= 1
                              ? 0
                              : static_cast<uint64_t>(width) * l->MmbrIdx[0].valueWords[0];
  g.len = 0;
  RightIntoResult(g, false);
  return StoreThroughSkeleton(g, width, offset, nullptr);
}

// The width of a record that a C element load stores into.
int64_t RecordWidth(const VarRecord* v) {
  if (v == nullptr || HasDims(v) || v->level != 0) return 8;
  return StoreWidth(v->type);
}

int64_t PathC(BinaryGen& g) {
  const ExprOperand* l = g.left;
  const ExprOperand* r = g.right;
  if (r->IdxCnt == 0 || r->MmbrVar != 0 || !OneOf<13, 16, 17, 18, 19>(KindOf(r))) return -1;
  if (!OneOf<15, 16, 17, 13, 18>(KindOf(l))) return -1;
  const VarRecord* rv = VarOf(r);
  if (rv == nullptr || (!HasDims(rv) && rv->level <= 0)) return -1;
  if (!OneOf<257, 513, 258, 514, 259, 515, 260, 516, 6, 5, 4, 769, 10>(rv->type)) return -1;
  int64_t width;
  const VarRecord* m = MemberOf(l);
  const bool temp = KindOf(l) == OperandKind::FrameTemp;
  if (HasMemberWord(l) && l->MmbrIdxCnt != 0) {
    width = 8;
    if (m != nullptr) {
      const int64_t remaining = m->level + (HasDims(m) ? m->dims : 0) - static_cast<int64_t>(l->MmbrIdxCnt);
      if (remaining == 0) {
        width = StoreWidth((m->level > 0 || m->type == TypeCode::Pointer) ? m->pointee : m->type);
      }
    }
  } else if (HasMemberWord(l)) {
    width = RecordWidth(m);
  } else if (!temp && l->IdxCnt == 0) {
    width = RecordWidth(VarOf(l));
  } else if (!temp) {
    width = g.elemWidth;
  } else {
    width = 8;
  }
  g.len = 0;
  RightIntoResult(g, true);
  return StoreThroughSkeleton(g, width, 0, nullptr);
}

int64_t PathD(BinaryGen& g) {
  const ExprOperand* l = g.left;
  if (!OneOf<13, 16, 17, 18, 19, 15>(KindOf(l)) || l->IdxCnt == 0) return -1;
  const VarRecord* m = MemberOf(l);
  if (m == nullptr) return -1;
  const int64_t width = m->level == 0 ? StoreWidth(m->type) : 8;
  g.len = 0;
  RightIntoResult(g, false);
  return StoreThroughSkeleton(g, width, static_cast<uint64_t>(m->offset), m);
}

// The class (the method's class or one of its bases) whose member list
// holds the record; null when none does.
const ClassRecord* FindMemberClass(const ClassRecord* cls, const VarRecord* v) {
  for (int64_t step = 0; IsRecord(cls) && step < kBaseWalkLimit; ++step) {
    for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
      if (m == v) return cls;
    }
    cls = ClassBase(cls);
  }
  return nullptr;
}

bool HasName(const VarRecord* v) { return reinterpret_cast<uintptr_t>(v->name) > 4096; }

}  // namespace

uint64_t StructValueSize(const ExprOperand* op) {
  if (op == nullptr || !OneOf<13, 16, 17, 18, 19>(KindOf(op))) return 0;
  const VarRecord* v = VarOf(op);
  if (v == nullptr) return 0;
  if (HasMemberWord(op)) {
    const VarRecord* m = MemberOf(op);
    if (m == nullptr || m->dims != 0 || !HoldsStructValue(m)) return 0;
    return StructSizeOf(m->classRecord);
  }
  if (!IsRecord(v->classRecord) || StructSizeOf(v->classRecord) == 0) return 0;
  if (v->type != TypeCode::Pointer || (v->pointee != TypeCode::StructType && v->pointee != TypeCode::ClassType)) {
    return 0;
  }
  const int64_t arrays = HasDims(v) && v->dims != -1 ? v->dims : 0;
  if (v->level + arrays - static_cast<int64_t>(op->IdxCnt) != 0) return 0;
  return StructSizeOf(v->classRecord);
}

int64_t GenStructAssign(BinaryGen& g) {
  TYantCompiler* c = g.c;
  if (!g.native || g.op != Assign || g.left == nullptr || g.right == nullptr) return -1;
  const uint64_t size = StructValueSize(g.left);
  if (size == 0 || StructValueSize(g.right) != size) return -1;
  g.len = 0;
  if (size >= g.target->structCopyLimit) {
    c->ReportError(kMsgStructCopyLimit);
    return 0;
  }
  (void)LoadVarOperand(c, g.left, &g.len, LoadMode::Address);
  g.len += g.target->PushResult(c->InstrBuf + g.len);
  (void)LoadVarOperand(c, g.right, &g.len, LoadMode::Address);
  g.target->CopyStructToPushed(c->InstrBuf, &g.len, size);
  return FinishCase(g);
}

void AnalyseElementStore(BinaryGen& g) {
  const ExprOperand* l = g.left;
  if (!CommonElementGuard(g) || !OneOf<13, 16, 17, 18, 19, 15>(KindOf(l)) || l->IdxCnt == 0 || l->MmbrVar != 0) {
    return;
  }
  int64_t type, level, pointee, dims;
  const bool temp = KindOf(l) == OperandKind::FrameTemp;
  bool hasDims;
  if (temp) {
    const TempVarRecord* t = TempOf(l);
    if (t == nullptr) return;
    type = t->type, level = t->level, pointee = t->pointee, dims = t->dims, hasDims = t->dimList != nullptr;
  } else {
    const VarRecord* v = VarOf(l);
    if (v == nullptr) return;
    type = v->type, level = v->level, pointee = v->pointee, dims = v->dims, hasDims = HasDims(v);
  }
  const int64_t remaining = level + (hasDims ? dims : 0) - static_cast<int64_t>(l->IdxCnt);
  if (remaining >= 1) {
    g.elemType = TypeCode::Pointer;
  } else if (level > 0 && (type == TypeCode::Pointer || temp || hasDims)) {
    g.elemType = pointee;
  } else {
    g.elemType = type;
  }
  g.elemWidth = StoreWidth(g.elemType);
  g.oneByte = g.elemWidth == 1;
}

int64_t GenElementStores(BinaryGen& g) {
  if (!CommonElementGuard(g)) return -1;
  int64_t done;
  if ((done = PathA(g)) >= 0) return done;
  if ((done = PathB(g)) >= 0) return done;
  if ((done = PathC(g)) >= 0) return done;
  return PathD(g);
}

int64_t GenVariableStore(BinaryGen& g) {
  TYantCompiler* c = g.c;
  ExprOperand* l = g.left;
  ExprOperand* r = g.right;
  if (!g.native || g.op != Assign || l == nullptr || r == nullptr) return -1;
  // Parameters go the general way: a by-reference slot holds the address
  // the store must go through, and a parameter's slot is the loader's to
  // find.
  if (!OneOf<13, 16, 17, 15>(KindOf(l)) || l->IdxCnt != 0 || l->MmbrVar != 0) return -1;
  if (!IsRecord(reinterpret_cast<const void*>(l->valueWords[0]))) return -1;
  const ClassRecord* method = MethodClass(c);
  const bool temp = KindOf(l) == OperandKind::FrameTemp;
  const TempVarRecord* t = temp ? TempOf(l) : nullptr;
  auto* v = temp ? nullptr : const_cast<VarRecord*>(VarOf(l));
  if (v != nullptr && v->storage == Storage::ByRef) return -1;
  int64_t offset;
  bool frame = false, context = false, member = false;
  if (temp) {
    offset = t->offset;
    frame = t->isFrameTemp == 1;
  } else {
    offset = v->offset;
    frame = OneOf<16, 19, 17>(v->storage) || OneOf<16, 19, 17>(KindOf(l));
    if (frame && IsRecord(c->currentFunction)) {
      member = IsObjectClass(v->owner) && method != nullptr;
      if (!member && v->owner == nullptr && HasName(v) && method != nullptr) {
        if (const ClassRecord* found = FindMemberClass(method, v)) {
          member = true;
          v->owner = const_cast<ClassRecord*>(found);
        }
      }
      if (member) frame = false;
    }
    if (InThreadContext(v)) {
      context = true;
      frame = false;
    }
    if (!frame && !context && !member) {
      member = IsObjectClass(v->owner) && method != nullptr;
      if (!member && v->owner == nullptr && method != nullptr && HasName(v) &&
          FindMemberClass(method, v) != nullptr) {
        member = true;
        v->owner = const_cast<ClassRecord*>(method);
      }
    }
  }

  g.len = 0;
  const bool plainRight = OneOf<13, 16, 17, 15, 14>(KindOf(r)) && r->IdxCnt == 0 && r->MmbrVar == 0 &&
                          IsRecord(reinterpret_cast<const void*>(r->valueWords[0]));
  const bool rightTemp = OneOf<15, 14>(KindOf(r));
  const VarRecord* rv = rightTemp || !plainRight ? nullptr : VarOf(r);
  const bool rightPointerVar = rv != nullptr && (rv->level > 0 || rv->type == TypeCode::Pointer);
  // The direct load reads the variable's own slot: not for a by-reference
  // slot or a value kept in the thread context.
  const bool directOk = rightTemp || (rv != nullptr && rv->storage != Storage::ByRef && !InThreadContext(rv));
  if (g.immediate) {
    (void)EmitRegImm(g, OpMov, AsmReg::Rax, static_cast<int64_t>(r->valueWords[0]));
  } else if (plainRight && directOk && c->RightType != TypeCode::String &&
             (c->RightIsPointer == 0 || rightTemp || rightPointerVar)) {
    int64_t rOffset;
    int64_t width = 8;
    bool sign = false, rFrame, rMember = false;
    if (rightTemp) {
      const TempVarRecord* rt = TempOf(r);
      rOffset = rt->offset;
      rFrame = rt->isFrameTemp == 1;
    } else {
      rOffset = rv->offset;
      width = OperandWidthBytes(rv);
      sign = IsSignExtendedVar(rv);
      rFrame = OneOf<16, 19, 17>(rv->storage) || OneOf<16, 17>(KindOf(r));
      rMember = !rFrame && IsObjectClass(rv->owner) && method != nullptr;
    }
    if (rMember) {
      EmitBaseOffsetAddr(c, &g.len, rOffset);
    } else if (rFrame) {
      (void)EmitRegMem(g, OpLea, AsmReg::Rcx, AsmReg::Rbp, rOffset);
    } else {
      EmitGlobalVarAddr(c, &g.len, static_cast<uint64_t>(rOffset), rv);
    }
    // A narrow variable is read at its width in the frame too: a store of
    // its width leaves the rest of its slot as it was.
    if (width != 8) {
      g.len += EmitLoadThroughPtrReg(c->InstrBuf + g.len, width, sign);
    } else {
      (void)EmitRegMem(g, OpMov, AsmReg::Rax, AsmReg::Rcx, 0);
    }
  } else {
    // A C pointer given a string literal holds the address of the
    // literal's NUL-terminated characters, not of the string value: a
    // pointer variable, and the result of a function that returns one.
    const FuncRecord* f = c->currentFunction;
    const bool result = l == &c->ReturnOperand && IsRecord(f) && f->returnType == TypeCode::Pointer &&
                        f->returnLevel > 0;
    const bool characters = g.stringToPtr && v != nullptr && (v->level > 0 || result);
    const uint64_t ptrBefore = c->bPtrOperand;
    if (characters) c->bPtrOperand = 1;
    PrepareOperand(c, r, &g.len, LoadMode::Value, g.rightClass, 0);
    c->bPtrOperand = ptrBefore;
    EmitLoadThroughResult(c, c->InstrBuf, &g.len, r, 1);
  }
  // A 32-bit float, a variable or an element of an array of them, given to
  // an integer is converted toward zero, not stored as its bits.
  int64_t element = 0;
  const bool floatElement = IsIndexedPointerOperand(r, &element) && element == TypeCode::CFloat;
  const VarRecord* named =
      OneOf<13, 16, 17, 18, 19>(KindOf(r)) && r->IdxCnt == 0 && r->MmbrVar == 0 ? VarOf(r) : nullptr;
  const bool floatVar = named != nullptr && named->type == TypeCode::CFloat && named->level == 0 &&
                        NoArrayDims(named->dims);
  if (!g.immediate && IsIntegerType(c->LeftType) && (floatElement || floatVar)) {
    g.len += g.target->ConvertForStore(c->InstrBuf + g.len, c->LeftType == TypeCode::Qword
                                                                ? StoreConversion::CFloatToQword
                                                                : StoreConversion::CFloatToInt);
  }

  if (member) {
    EmitBaseOffsetAddr(c, &g.len, offset);
  } else if (context) {
    (void)EmitRegMem(g, OpLea, AsmReg::Rcx, AsmReg::R13, offset);
  } else if (frame) {
    (void)EmitRegMem(g, OpLea, AsmReg::Rcx, AsmReg::Rbp, offset);
  } else {
    EmitGlobalVarAddr(c, &g.len, static_cast<uint64_t>(offset), v);
  }

  int64_t level;
  if (temp) {
    level = t->dims == 0 ? t->level : 1;
  } else {
    level = !NoArrayDims(v->dims) || HasDims(v) ? 1 : v->level;
  }
  int64_t width = 8;
  if (level == 0 && !context && static_cast<uint64_t>(c->PointeeType) < 768 && c->RightIsPointer == 0 &&
      IsNarrowCType(c->LeftType)) {
    width = WidthByType(c->LeftType);
  }
  if (member && v != nullptr && OperandWidthBytes(v) != 8) width = OperandWidthBytes(v);
  EmitStoreThroughPtrReg(c->InstrBuf, &g.len, width);
  return FinishCase(g);
}

}  // namespace zav
