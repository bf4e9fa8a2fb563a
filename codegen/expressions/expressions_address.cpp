// Address-of (ExprOp 37) and dereference (36) of the unary compiler.
//
// Address-of stores the operand's address into a fresh int temporary and
// turns the operand into that temporary, typed as a pointer: in native
// code to what the operand's variable or temporary points at when that is
// known, else (and always in the default form) the default pointer, 769
// of level 1 to a DWORD, which joins the ring of untyped address-of
// temporaries in native code. Dereference emits nothing: *p becomes the
// element access p[0], so that the operand's later load or store does the
// work.
#include "codegen/operands/operand_forms.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/expressions/unary_forms.h"
#include "codegen/expressions/binary_forms.h"
#include "codegen/calls/call_binding.h"
#include "codegen/image/relocations.h"
#include "codegen/operators/materialize.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

using operand_forms::HasMember;

namespace {

// A pointee type the address-of temporary can take.
struct Pointee {
  bool found = false;
  int64_t type = 0;
  int64_t level = 0;
  ClassRecord* cls = nullptr;
};

// The pointer level left after n subscripts of a variable (its dimensions
// count as levels), and the type it points at; found when that type is
// neither unknown nor a variant.
Pointee PointeeOfVar(const VarRecord* v, uint64_t n) {
  Pointee p;
  int64_t level = v->level + (v->dimList != nullptr ? v->dims : 0) - static_cast<int64_t>(n);
  if (level < 0) level = 0;
  const int64_t type = v->pointee != 0 ? v->pointee : v->type;
  if (type == 0 || type == TypeCode::Variant) return p;
  p.found = true;
  p.type = type;
  p.level = level + 1;
  p.cls = IsRecord(v->classRecord) ? v->classRecord : nullptr;
  return p;
}

// Step 1: a temporary operand's pointee (native code).
Pointee PointeeOfTemp(const TYantCompiler* c, const ExprOperand* op) {
  if (const VarRecord* m = OperandMember(op)) return PointeeOfVar(m, op->MmbrIdxCnt);
  Pointee p;
  const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(op));
  const auto n = static_cast<int64_t>(op->IdxCnt);
  if (!IsRecord(t) || t->type != TypeCode::Pointer || t->pointee == 0 || t->pointee == TypeCode::Variant ||
      n < 1 || t->level < n || IsUntypedPointeeTemp(c, t) != 0) {
    return p;
  }
  p.found = true;
  p.type = t->pointee;
  p.level = t->level - n + 1;
  p.cls = IsRecord(t->classRecord) ? t->classRecord : nullptr;
  return p;
}

bool IsAddressVarKind(int64_t kind) {
  return operand_forms::IsVarKind(kind) || kind == OperandKind::Shared;
}

// Step 7: native code already holds the address of these in rax (arrays,
// structs, objects and members held in place, and a struct taken by
// reference, whose slot holds its block's address).
bool NativeAddressIsFinal(const ExprOperand* op) {
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  const VarRecord* m = OperandMember(op);
  const bool plain = op->IdxCnt == 0 && !HasMember(op);
  if (IsAddressVarKind(OperandKindOf(op)) && IsRecord(v)) {
    if (v->dimList != nullptr && (plain || op->IdxCnt == static_cast<uint64_t>(v->dims))) return true;
    if (plain && (IsGlobalStructVar(v) || IsLocalStructVar(v) || IsStructVarWithBinding(v) ||
                  X86StructParamRegs(v) != 0 || IsRefBlockParam(v) || IsFrameObjectInstance(true, v) ||
                  IsDataObjectInstance(true, v))) {
      return true;
    }
  }
  if (m == nullptr) return false;
  if (m->dimList != nullptr) return true;
  if (m->level == 0 && (m->type == TypeCode::Pointer || IsNativeObjectInstance(m))) return true;
  return m->level > 0 || !IsRecord(m->classRecord);
}

// Appends a zero subscript (an int constant 0) to a list of *n records;
// false (the list unchanged) when no block was to be had.
bool AppendZeroSubscript(ExprOperand** list, uint64_t* n) {
  const uint64_t count = *n + 1;
  auto* grown = static_cast<ExprOperand*>(AllocSFill(static_cast<int64_t>(count * sizeof(ExprOperand)), 0));
  if (grown == nullptr) return false;
  if (*list != nullptr) {
    CopyBytes(grown, *list, (count - 1) * sizeof(ExprOperand));
    (void)FreeS(*list);
  }
  grown[count - 1].valueKind = OperandKind::IntConst;
  *list = grown;
  *n = count;
  return true;
}

// An element (or a row) of an array of script values: a variable or a
// member with array dimensions and no pointer level, of a type below the
// C types.
bool ScriptValueElement(const ExprOperand* op) {
  const VarRecord* m = OperandMember(op);
  const uint64_t subs = m != nullptr ? op->MmbrIdxCnt : op->IdxCnt;
  const VarRecord* v = m != nullptr ? m : IsAddressVarKind(OperandKindOf(op))
                                              ? reinterpret_cast<const VarRecord*>(OperandValue(op))
                                              : nullptr;
  return subs != 0 && IsRecord(v) && v->dims != 0 && v->level == 0 && v->type < TypeCode::Byte;
}

constexpr const char* kMsgAddressOfScriptValueElement =
    "Incorrect operand type\nHint: an element of an array of script values (int a[4], string s[2]) is a cell the "
    "array keeps, its type before its value, so & gives no address of the value: pass the array and the index, or "
    "keep the numbers in a typed buffer (int* a = alloc_buf(32); then &a[1])";

}  // namespace

int64_t CompileAddressOf(TYantCompiler* c, ExprOperand* op, const OperandSummary& s) {
  const bool native = IsNativeCode(c);
  const bool inFunction = InFunction(c);
  const int64_t kind = OperandKindOf(op);
  // An address-of closed by a bracket before its operand ("(k * &)")
  // holds the operator item of the expression, which has no storage.
  if (OperandForm(op) == kItemOperator) {
    c->ReportError(kMsgIncorrectOperandType);
    return 0;
  }
  // The default form keeps an array of script values (int a[4], string
  // s[2]) as the executive's cells, each its type word before its value:
  // the address of an element is its cell's, through which an int* read
  // the type word and a store wrote over it.
  if (!native && ScriptValueElement(op)) {
    c->ReportError(kMsgAddressOfScriptValueElement);
    return 0;
  }
  // 1.
  Pointee fromTemp;
  if (native && (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp)) fromTemp = PointeeOfTemp(c, op);
  // 2. A function is its own address.
  if (native && kind == OperandKind::FunctionName) return 1;
  // 3.
  TempVarRecord* t = inFunction ? GetLocalTemp(c, TypeCode::Int) : GetStaticTemp(c, TypeCode::Int);
  if (t == nullptr) {
    c->ReportError(kMsgUnaryNoMemory);
    return 0;
  }
  // 4. The operand's address in rax.
  uint64_t n = 0;
  c->LoadAddrOnce = 1;
  PrepareOperand(c, op, &n, LoadMode::Address, s.category, 0);
  c->LoadAddrOnce = 0;
  // 5, 6. The temporary's address in rcx. At file scope native code
  // reaches it where its operand loader reads static temporaries, in the
  // module's data, PC-relative; the default form through the module word.
  if (inFunction) {
    (void)operand_forms::Lea(c, &n, AsmReg::Rcx, native ? AsmReg::Rbp : AsmReg::R14, t->offset);
  } else if (native) {
    n += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, n, static_cast<uint64_t>(t->offset), nullptr);
  } else {
    (void)operand_forms::Load(c, &n, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
    (void)operand_forms::Lea(c, &n, AsmReg::Rcx, AsmReg::Rcx, t->offset);
  }
  // 7. A struct or class value held behind a pointer word: its block.
  const ClassRecord* cls = s.classRecord;
  const bool objectWord = IsRecord(cls) && (cls->kind == ClassKind::NativeClass || cls->kind == ClassKind::Struct) &&
                          s.level == 0;
  if (objectWord && !(native && NativeAddressIsFinal(op))) {
    (void)operand_forms::Load(c, &n, AsmReg::Rax, AsmReg::Rax, 0);
  }
  // 8.
  (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx, .mem1 = 1, .reg2 = AsmReg::Rax});
  // 9-11. The pointer's type.
  t->type = TypeCode::Pointer;
  t->level = 1;
  t->pointee = TypeCode::Dword;
  t->classRecord = nullptr;
  if (native) {
    bool typed = false;
    if (IsAddressVarKind(kind)) {
      const VarRecord* m = OperandMember(op);
      const auto* v = m != nullptr ? m : reinterpret_cast<const VarRecord*>(OperandValue(op));
      const uint64_t subs = m != nullptr ? op->MmbrIdxCnt : op->IdxCnt;
      if (IsRecord(v)) {
        const Pointee p = PointeeOfVar(v, subs);
        if (p.found) {
          t->pointee = p.type;
          t->level = p.level;
          if (p.cls != nullptr) t->classRecord = p.cls;
          typed = true;
        }
      }
    }
    if (fromTemp.found) {
      t->pointee = fromTemp.type;
      t->level = fromTemp.level;
      if (fromTemp.cls != nullptr) t->classRecord = fromTemp.cls;
      typed = true;
    }
    MarkUntypedPointeeTemp(c, t, typed ? 0 : 1);
  }
  // 12.
  ReleaseOperandSubscripts(op);
  op->valueKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  op->valueWords[0] = reinterpret_cast<uint64_t>(t);
  op->base.kind = kOperandBound;
  // 13.
  AppendInstr(c, n);
  return 1;
}

namespace {

constexpr const char* kMsgReadThroughPointerCast =
    "Incorrect array operation\nHint: a cast to a pointer, as in *(double*)p, keeps the address but not what it "
    "points to (only *(int*)p and *(int64*)p read, 8 bytes), so nothing else is read through it: give the pointer "
    "a variable of its type (double* q = (double*)p;) and read *q";

// The default form reads the 8 bytes at a cast's address as an integer:
// right for a pointer to a pointer, an int (the default form's int is 8
// bytes) and the 8-byte integers, wrong for any other pointee.
bool ReadsWholeWord(const PointerCastMark& cast) {
  return StepsByWholeWords(cast) || cast.pointee == TypeCode::SDword;
}

}  // namespace

bool StepsByWholeWords(const PointerCastMark& cast) {
  return cast.level > 1 || cast.pointee == TypeCode::SQword || cast.pointee == TypeCode::Qword;
}

void DropPointerCastMark(TYantCompiler* c, int64_t code, const ExprOperand* left, const ExprOperand* right) {
  PointerCastMark& mark = c->Context->Expressions->LastPointerCast;
  if (mark.value == 0 || code == ExprOp::Subscript) return;
  if ((left != nullptr && left->valueWords[0] == mark.value) || (right != nullptr && right->valueWords[0] == mark.value)) {
    mark = PointerCastMark{};
  }
}

bool TakePointerCastMark(TYantCompiler* c, const ExprOperand* op, PointerCastMark* out) {
  PointerCastMark& mark = c->Context->Expressions->LastPointerCast;
  // A bracket around the cast moves its operand into another node: the
  // value word (the cast's temporary) names it.
  if (mark.value == 0 || mark.value != op->valueWords[0] || mark.statement != c->CurrentNode) return false;
  *out = mark;
  mark = PointerCastMark{};
  return true;
}

int64_t AssignmentAfter(const ExprNode* next) {
  if (next == nullptr || next->kind != KindOperator || next->unary != 0) return 0;
  const int64_t code = next->code;
  const bool assigns = (code >= ExprOp::MulEq && code <= ExprOp::Eq) || (code >= ExprOp::ModEq && code <= ExprOp::RShiftEq);
  return assigns ? code : 0;
}

int64_t CompileDereference(TYantCompiler* c, ExprOperand* op) {
  const bool native = IsNativeCode(c);
  // 1. A pointer member reached through an object.
  if (native && HasMember(op)) {
    if (AppendZeroSubscript(&op->MmbrIdx, &op->MmbrIdxCnt)) return 1;
    c->ReportError(kMsgUnaryNoMemory);
    return 0;
  }
  // In the default form a string, number, vector or object of one value
  // has no element 0: the access would reach it as a cell of the
  // executive's arrays (a store overwrote the value, a string's text with
  // it, and a read gave 0).
  if (!native && binary::PlainStringIndexed(op)) {
    c->ReportError(binary::kMsgStringSubscript);
    return 0;
  }
  if (!native && binary::PlainValueIndexed(op)) {
    c->ReportError("Incorrect array operation");
    return 0;
  }
  // A constant has no element 0 either: its subscript read the value's own
  // words as a cell (a text's length as its type: a print of *"abc" faulted,
  // an include of *"lib.zav" took the buffer address for the name's length).
  if (!native && op->IdxCnt == 0 && !HasMember(op) && OperandKindOf(op) >= TypeCode::Int64x3 &&
      OperandKindOf(op) <= TypeCode::String) {
    c->ReportError(OperandKindOf(op) == TypeCode::String ? binary::kMsgStringSubscript : "Incorrect array operation");
    return 0;
  }
  // The default form's cast to a pointer keeps the pointer's value but
  // not what it points to: the read took 8 bytes as an int whatever the
  // type (a double's bits, a WORD with its neighbours). A pointer
  // variable of the type reads it, and stores through it (a store here
  // left nothing stored). A compound assignment, ++ and -- change the
  // 8-byte word that a read takes.
  PointerCastMark cast;
  if (!native && op->IdxCnt == 0 && TakePointerCastMark(c, op, &cast)) {
    const int64_t after = AssignmentAfter(op->base.next);
    if (after == ExprOp::Eq || (after != 0 && !ReadsWholeWord(cast))) {
      c->ReportError(kMsgStoreThroughPointerCast);
      return 0;
    }
    if (!ReadsWholeWord(cast)) {
      c->ReportError(kMsgReadThroughPointerCast);
      return 0;
    }
  }
  // 2.
  const int64_t kind = OperandKindOf(op);
  if (native && OperandForm(op) == KindValue && IsRecord(reinterpret_cast<void*>(OperandValue(op))) &&
      (kind == OperandKind::FrameTemp || kind == OperandKind::StaticTemp)) {
    op->base.kind = kOperandBound;
  }
  if (native && kind == kCallResultKind && c->LastCallType == TypeCode::Pointer) {
    // The call compiler keeps the returned pointee type, not its level:
    // a pointer result of one level.
    const int64_t pointee = c->PointeeType;
    const int64_t level = 1;
    (void)MaterializeOperand(c, op, InFunction(c) ? 1 : 0, 0);
    if (operand_forms::IsTempKind(OperandKindOf(op))) {
      auto* t = reinterpret_cast<TempVarRecord*>(OperandValue(op));
      if (IsRecord(t)) {
        t->pointee = pointee;
        t->level = level;
      }
    }
  }
  if (AppendZeroSubscript(&op->Idx, &op->IdxCnt)) return 1;
  c->ReportError(kMsgUnaryNoMemory);
  return 0;
}

}  // namespace zav
