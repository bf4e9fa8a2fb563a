// Native in-place fast paths of GenBinaryOp: left = left + right, left =
// left - right, and a comparison that replaces a temporary left operand
// with its truth value, for two simple scalar operands (a variable or a
// temporary without subscripts or member, or a constant on the right).
//
// One skeleton: the right value into the result register and parked in
// the thread context's scratch slot, the left operand's address into the
// pointer register and its value into the result register, the right
// value back into r11 / x9, the operation, and the store through the
// pointer register. Frame slots and temporaries are 8 bytes wide; module
// data and members are read and written at their own width.
#include "codegen/operators/binary_ops.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/target.h"

namespace zav {

namespace {

using namespace BinOp;

struct Described {
  int64_t offset = 0;
  const VarRecord* var = nullptr;
  bool inFrame = false;
  bool member = false;
  int64_t width = 8;
  bool sign = false;
  int64_t type = 0;
};


// A class whose methods reach its members through their object: a
// struct's method too runs on the struct it is called on.
bool IsObjectClass(const void* cls) {
  if (!IsRecord(cls)) return false;
  const int64_t kind = static_cast<const ClassRecord*>(cls)->kind;
  return kind == ClassKind::Class || kind == ClassKind::NativeClass || kind == ClassKind::Struct;
}

// The method's class reaches its members through the current object.
bool InObjectMethod(const TYantCompiler* c) {
  const FuncRecord* f = c->currentFunction;
  return IsRecord(f) && IsObjectClass(f->ownerClass);
}

// A plain operand: a variable or temporary without subscripts or member.
bool IsPlain(const ExprOperand* op) {
  return op != nullptr && OneOf<13, 16, 17, 15, 14>(KindOf(op)) && op->IdxCnt == 0 && op->MmbrVar == 0 &&
         IsRecord(reinterpret_cast<const void*>(op->valueWords[0]));
}

// The description of a plain operand; false for one whose storage holds an
// address rather than the value (a parameter passed by reference).
bool Describe(const TYantCompiler* c, const ExprOperand* op, Described* d) {
  if (!IsPlain(op)) return false;
  const int64_t kind = KindOf(op);
  if (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) {
    const TempVarRecord* t = TempOf(op);
    d->offset = t->offset;
    d->inFrame = t->isFrameTemp == 1;
    d->type = t->type;
    return true;
  }
  const VarRecord* v = VarOf(op);
  if (v->storage == Storage::ByRef) return false;
  d->offset = v->offset;
  d->var = v;
  d->width = OperandWidthBytes(v);
  d->sign = IsSignExtendedVar(v);
  d->type = v->type;
  d->inFrame = OneOf<16, 19, 17>(v->storage) || kind == OperandKind::Local || kind == OperandKind::LookupLocal;
  if (!d->inFrame) d->member = IsObjectClass(VarBinding(v)) && InObjectMethod(c);
  return true;
}

void AddressInRcx(BinaryGen& g, const Described& d) {
  if (d.inFrame) {
    (void)EmitRegMem(g, OpLea, AsmReg::Rcx, AsmReg::Rbp, d.offset);
  } else if (d.member) {
    EmitBaseOffsetAddr(g.c, &g.len, d.offset);
  } else {
    EmitGlobalVarAddr(g.c, &g.len, static_cast<uint64_t>(d.offset), d.var);
  }
}

// A narrow variable is read at its width in the frame too (a store of its
// width leaves the rest of its slot as it was); temporaries are 8 bytes.
void LoadThroughRcx(BinaryGen& g, const Described& d) {
  if (d.width != 8) {
    g.len += EmitLoadThroughPtrReg(g.c->InstrBuf + g.len, d.width, d.sign);
  } else {
    (void)EmitRegMem(g, OpMov, AsmReg::Rax, AsmReg::Rcx, 0);
  }
}

bool Shared(const BinaryGen& g) {
  const TYantCompiler* c = g.c;
  return g.native && c->LeftType != TypeCode::String && c->RightType != TypeCode::String && g.left != nullptr &&
         g.right != nullptr && (g.immediate || IsPlain(g.right));
}

// Steps 1 to 5 of the skeleton.
void LoadBoth(BinaryGen& g, const Described& l, const Described& r) {
  if (g.immediate) {
    (void)EmitRegImm(g, OpMov, AsmReg::Rax, static_cast<int64_t>(g.right->valueWords[0]));
  } else {
    AddressInRcx(g, r);
    LoadThroughRcx(g, r);
  }
  (void)EmitMemReg(g, OpMov, AsmReg::R13, kScratchSlot, AsmReg::Rax);
  AddressInRcx(g, l);
  LoadThroughRcx(g, l);
  (void)EmitRegMem(g, OpMov, AsmReg::R11, AsmReg::R13, kScratchSlot);
}

}  // namespace

int64_t GenInPlaceAddSub(BinaryGen& g) {
  TYantCompiler* c = g.c;
  if (g.op != Plus && g.op != Minus) return -1;
  if (c->LeftIsPointer != 0 || c->RightIsPointer != 0 || c->PointerLevel != 0 || !Shared(g)) return -1;
  Described l, r;
  if (!Describe(c, g.left, &l)) return -1;
  if (!g.immediate && !Describe(c, g.right, &r)) return -1;
  g.len = 0;
  LoadBoth(g, l, r);
  (void)EmitRegReg(g, g.op == Plus ? OpAdd : OpSub, AsmReg::Rax, AsmReg::R11);
  if ((l.type == TypeCode::Dword || l.type == TypeCode::SDword) &&
      !OneOf<TypeCode::Qword, TypeCode::SQword, TypeCode::Int64, TypeCode::Pointer>(c->RightType)) {
    g.len += EmitExtendResultToInt64(c->InstrBuf + g.len, l.type);
  }
  if (!l.inFrame && l.width != 8) {
    EmitStoreThroughPtrReg(c->InstrBuf, &g.len, l.width == 1 || l.width == 2 ? l.width : 4);
  } else {
    (void)EmitMemReg(g, OpMov, AsmReg::Rcx, 0, AsmReg::Rax);
  }
  return FinishCase(g);
}

int64_t GenInPlaceCompare(BinaryGen& g) {
  TYantCompiler* c = g.c;
  const int64_t op = g.op;
  if (!OneOf<EqEq, NotEq, Less, More, LessEq, MoreEq>(op)) return -1;
  if (c->CondMode == kCondDirect || c->CondMode == kCondJumped || c->RightIsPointer != 0 || !Shared(g)) return -1;
  if (!OneOf<OperandKind::FrameTemp, OperandKind::StaticTemp>(KindOf(g.left))) return -1;
  Described l, r;
  if (!Describe(c, g.left, &l)) return -1;
  if (!g.immediate && !Describe(c, g.right, &r)) return -1;
  g.len = 0;
  LoadBoth(g, l, r);
  if (op == More || op == LessEq) {
    (void)EmitRegReg(g, OpCmp, AsmReg::R11, AsmReg::Rax);
  } else {
    (void)EmitRegReg(g, OpCmp, AsmReg::Rax, AsmReg::R11);
  }
  (void)EmitRegImm(g, OpMov, AsmReg::Rax, 0);
  (void)EmitRegImm(g, OpMov, AsmReg::R11, 1);
  const bool narrowUnsigned = IsNarrowInteger(c->LeftType) && !TypeFactsOf(c->LeftType).isSigned;
  const bool rightNarrowUnsigned = IsNarrowInteger(c->RightType) && !TypeFactsOf(c->RightType).isSigned;
  const bool unsign = op != EqEq && op != NotEq &&
                      (c->LeftType == TypeCode::Qword || c->RightType == TypeCode::Qword ||
                       (narrowUnsigned && (g.rightClass == StorageCode::Constant || rightNarrowUnsigned)));
  const bool lessForm = op == Less || op == More;  // the others: >= and <=
  if (op == EqEq || op == NotEq || !unsign) {
    const int64_t move = op == EqEq ? OpCmove : op == NotEq ? OpCmovne : lessForm ? OpCmovl : OpCmovge;
    (void)EmitRegReg(g, move, AsmReg::Rax, AsmReg::R11);
  } else {
    g.len += g.target->SelectUnsigned(g.c->InstrBuf + g.len, lessForm);
  }
  (void)EmitMemReg(g, OpMov, AsmReg::Rcx, 0, AsmReg::Rax);
  return FinishCase(g);
}

}  // namespace zav
