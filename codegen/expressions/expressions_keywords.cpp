// The keyword operators that hand their operand to an executive service at
// run time: clone (service 16, two stack words), print, include and
// reinclude (services 24, 32 and 184, three argument registers) and the
// corvane query block (service 128, the host operands' addresses on the
// stack). Each builds its sequence in the instruction buffer, announces the
// call to the run-time-call hook and appends the bytes; the operand then
// stands for the operator's value.
#include "codegen/operators/materialize.h"
#include "codegen/expressions/keyword_operators.h"

#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/calls/call_args.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/records.h"
#include "codegen/operators/operations.h"
#include "codegen/shared_layout.h"

namespace zav {

namespace {

// Windows x64: the callee's home area.
constexpr int64_t kHomeArea = 32;

// The register the service's address is loaded into: rax, or x9 on ARM64
// (x0 carries the first argument there).
int64_t CallReg(const TYantCompiler* c) { return CodeTarget(c).routineReg; }
int64_t FrameRegOf(const TYantCompiler* c) { return NativeForm(c) ? AsmReg::Rbp : AsmReg::R14; }

// The operand as the int constant 1: the value of the operators that only
// act at run time.
void BecomeIntOne(ExprOperand* op) {
  ReleaseOperandSubscripts(op);
  op->valueKind = OperandKind::IntConst;
  op->valueWords[0] = 1;
  op->valueWords[1] = 1;
}

// The operand as the temporary t (kind 15 in a function, 14 at file scope).
void BecomeTemp(TYantCompiler* c, ExprOperand* op, TempVarRecord* t) {
  ReleaseOperandSubscripts(op);
  op->valueKind = InFunction(c) ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  op->valueWords[0] = reinterpret_cast<uint64_t>(t);
}

TempVarRecord* TakeTemp(TYantCompiler* c, int64_t type) {
  return InFunction(c) ? GetLocalTemp(c, type) : GetStaticTemp(c, type);
}

// Appends n bytes of the instruction buffer to the module code.
void Flush(TYantCompiler* c, uint64_t n) {
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
}

}  // namespace

int64_t CompileKeywordOperator(TYantCompiler* c, int64_t id, const KeywordOperand& o) {
  switch (id) {
    case KeywordOp::New:
    case KeywordOp::CreateObject:
    case KeywordOp::CreateStruct:
      return CompileObjectCreation(c, id, o);
    case KeywordOp::Clone:
      return CompileCloneOperator(c, o);
    case KeywordOp::Query:
      return CompileQueryBlockOperator(c, o);
    case KeywordOp::Print:
    case KeywordOp::Include:
    case KeywordOp::Reinclude:
      return CompileRunKeywordOperator(c, id, o);
    case KeywordOp::ClassNameCast:
      return CompileClassNameCast(c, o);
    default:
      return -1;
  }
}

// ---- clone ----------------------------------------------------------------------------

int64_t CompileCloneOperator(TYantCompiler* c, const KeywordOperand& o) {
  ExprOperand* op = o.op;
  if (o.valueType != TypeCode::Variant) {
    c->ReportError("Incorrect operand type");
    return 0;
  }
  TempVarRecord* t = TakeTemp(c, TypeCode::Variant);
  if (t == nullptr) {
    c->ReportError("The temporary of 'clone' could not be made");
    return 0;
  }
  t->classRecord = o.cls;
  if (!NativeForm(c)) c->HoldStatementTemp(t, true);  // its statement gives the copy's reference back
  const TargetOps& target = CodeTarget(c);
  const int64_t frame = FrameRegOf(c);
  uint64_t n = 0;
  {
    Requests q(c, n);
    q.Reg(OpPush, AsmReg::R15);
    q.Reg(OpPush, frame);
    q.Reg(OpPush, AsmReg::R13);
    q.Reg(OpPush, AsmReg::R12);
    n = q.size();
    if (!q.ok()) return 0;
  }
  // The source: the operand's address, pushed.
  c->LoadAddrOnce = 1;
  GetIOpr(c, op, &n, LoadMode::Push, 0);
  c->LoadAddrOnce = 0;
  Requests q(c, n);
  if (!InFunction(c)) q.RegMem(OpMov, AsmReg::Rax, AsmReg::R13, kCtxModuleData);
  q.RegMem(OpLea, AsmReg::Rax, InFunction(c) ? frame : AsmReg::Rax, t->offset);
  // The service gives back what the temporary held (the copy of the
  // clone's previous run) and leaves it empty when the source holds no
  // object.
  q.Reg(OpPush, AsmReg::Rax);
  q.RegMem(OpMov, AsmReg::Rcx, AsmReg::R12, kEftServiceTable);
  q.RegMem(OpMov, CallReg(c), AsmReg::Rcx, kSvcCloneObject);
  if (!q.ok()) return 0;
  (void)c->OnRuntimeRoutine("clone", c->CodePos + q.size(), 1);
  q.Reg(OpCall, CallReg(c));
  q.RegImm(OpAdd, AsmReg::Rsp, 2 * target.pushBytes);  // the two pushed addresses
  q.Reg(OpPop, AsmReg::R12);
  q.Reg(OpPop, AsmReg::R13);
  q.Reg(OpPop, frame);
  q.Reg(OpPop, AsmReg::R15);
  if (!q.ok()) return 0;
  Flush(c, q.size());
  BecomeTemp(c, op, t);
  return 1;
}

// ---- print, include, reinclude ---------------------------------------------------------

int64_t CompileRunKeywordOperator(TYantCompiler* c, int64_t id, const KeywordOperand& o) {
  ExprOperand* op = o.op;
  const bool windows = TargetKind() == TargetConv::Windows;
  int64_t type = o.valueType;
  // An element of an int or float array is printed as a number of its
  // type: its cell converted, so that a cell never stored prints 0 whether
  // the array has cells yet or not (the empty cell would print nothing, the
  // failed read of an array without cells the integer 0).
  // An element of an array of C doubles holds the double itself: it is
  // read into a float temporary and printed as a float.
  if (id == KeywordOp::Print && !NativeForm(c)) {
    int64_t cell = ElementCellType(c, op);
    if (cell == 0 && DoubleArrayElement(c, op) == 1) cell = TypeCode::Float;
    // An element of an array of a narrow C integer is read at its width
    // into an int temporary, one of 32-bit C floats into a float one.
    if (cell == 0) {
      const int64_t e = SubscriptResultType(c, op);
      if (IsNarrowInteger(e)) cell = TypeCode::Int;
      if (e == TypeCode::CFloat) cell = TypeCode::Float;
      // An element reached through a double pointer holds the double
      // itself (its bits were printed as an integer).
      int64_t pointee = 0;
      if (IsIndexedPointerOperand(op, &pointee) && pointee == TypeCode::CDouble) cell = TypeCode::Float;
      // A dereferenced temporary that holds an address (*(int*)p) is read
      // as an assignment reads it: given as a variant, the word at the
      // address was taken for a variant's type word.
      const int64_t kind = op->valueKind;
      if (cell == 0 && (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) && op->IdxCnt == 1 &&
          !callseq::HasMemberVar(op)) {
        const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
        if (IsRecord(t) && (t->type == TypeCode::Int || t->type == TypeCode::Pointer) && t->dimList == nullptr)
          cell = TypeCode::Int;
      }
    }
    if (cell == TypeCode::Int || cell == TypeCode::Float) {
      TempVarRecord* t = TakeTemp(c, cell);
      if (t == nullptr) {
        c->ReportError("The temporary of 'print' could not be made");
        return 0;
      }
      // The cell is read (ArrayGet), not made.
      const uint64_t readOperand = c->bReadOperand;
      c->bReadOperand = 1;
      (void)ConvertValue(c, t->offset, cell, op, 0, InFunction(c) ? 1 : 0);  // reports its own failures
      c->bReadOperand = readOperand;
      BecomeTemp(c, op, t);
      type = cell;
    }
  }
  const int64_t kind = op->valueKind;
  // Only a temporary's own value is print's to release: a member reached
  // through a temporary that holds an object (o.items[i].name) is the
  // object's, and releasing it emptied the member's string.
  const int64_t temporary =
      (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) && !callseq::HasMemberVar(op) ? 1 : 0;
  // An element reached by subscripts goes as a variant, unless it is a
  // member's or an 8-byte C integer: that element's address goes with its
  // own type (as a variant the cell after it was printed).
  const int64_t wide = id == KeywordOp::Print && !NativeForm(c) ? SubscriptResultType(c, op) : 0;
  if (wide == TypeCode::Qword || wide == TypeCode::SQword) {
    type = wide;
  } else if (op->IdxCnt != 0 && type != TypeCode::Variant && op->MmbrVar == 0) {
    type = TypeCode::Variant;
  }
  // A whole array of script values is held in one variant in the default
  // form: its storage goes as that variant, not as one element.
  if (callseq::IsArgVariableKind(kind) && op->IdxCnt == 0 && !callseq::HasMemberVar(op) && c->nativeMode != kNativeForm) {
    if (const auto* v = callseq::ValueRecord<VarRecord>(op);
        v != nullptr && v->dims != 0 && v->type < static_cast<int64_t>(TypeCode::Byte))
      type = TypeCode::Variant;
  }
  c->RightType = type;
  uint64_t n = 0;
  c->LoadAddrOnce = 1;
  PrepareOperand(c, op, &n, LoadMode::Address, o.category, 0);
  c->LoadAddrOnce = 0;
  // The type and the temporary flag follow the operand's address: the
  // element arithmetic of a variable subscript uses their registers (the
  // stride and the product's high half).
  Requests q(c, n);
  q.RegReg(OpMov, ArgReg(0), AsmReg::Rax);
  q.RegImm(OpMov, ArgReg(2), temporary);
  q.RegImm(OpMov, ArgReg(1), type);
  q.RegMem(OpMov, AsmReg::Rbx, AsmReg::R12, kEftServiceTable);
  q.RegMem(OpMov, CallReg(c), AsmReg::Rbx, 8 * id);
  if (!q.ok()) return 0;
  (void)c->OnRuntimeRoutine(id == KeywordOp::Print ? "print" : "include", c->CodePos + q.size(), 1);
  if (windows) q.RegImm(OpSub, AsmReg::Rsp, kHomeArea);
  q.Reg(OpCall, CallReg(c));
  if (windows) q.RegImm(OpAdd, AsmReg::Rsp, kHomeArea);
  if (!q.ok()) return 0;
  Flush(c, q.size());
  BecomeIntOne(op);
  return 1;
}

// ---- corvane { ... } ---------------------------------------------------------------------

namespace {

// The host-variable node of a corvane statement: its child, one named item
// per "&" of the block text, in the order of the marks.
BlockNode* HostVariableNode(BlockNode* st) {
  BlockNode* node = st->firstChild;
  if (node == nullptr || node->items == nullptr) return nullptr;
  return node;
}

// One host item as the branch installs it: the variable's kind in the
// type-code field, its record in the second value word. A name that no
// declaration gave a kind is looked up here (a member inside a method);
// false after the lookup reported it.
bool ResolveHostItem(TYantCompiler* c, ExprOperand* item) {
  int64_t kind = item->operandKind;
  uint64_t record = ItemRecord(item);
  if (kind != OperandKind::Unresolved && !IsVariableOperandKind(kind)) {
    // No "&" name: the statement's first child is some other node (a body
    // a malformed block text opened), whose items are no cells.
    c->ReportError("Syntax error");
    return false;
  }
  if (kind == OperandKind::Unresolved) {
    ExprOperand probe = *item;
    probe.valueKind = kind;
    probe.valueWords[0] = record;
    if (LookupVariable(c, &probe) == 0) return false;
    kind = probe.valueKind;
    record = probe.valueWords[0];
    item->operandKind = kind;
  }
  item->valueWords[1] = record;
  return true;
}

// The statement's host-operand list, made on its first compilation from the
// host-variable node: the list record is the node's first two compiler
// words (0, the first item), the items follow each other through their
// next links. Null when the statement names no host variable, or after a
// report.
const uint64_t* HostOperandList(TYantCompiler* c, BlockNode* st) {
  if (QueryHostList(st) != 0) return reinterpret_cast<const uint64_t*>(QueryHostList(st));
  BlockNode* node = HostVariableNode(st);
  if (node == nullptr) return nullptr;
  for (ExprOperand* item = node->items; item != nullptr; item = item->listNext) {
    if (!ResolveHostItem(c, item)) return nullptr;
    item->base.next = item->listNext != nullptr ? &item->listNext->base : nullptr;
  }
  node->compilerWords[0] = 0;
  node->compilerWords[1] = reinterpret_cast<uint64_t>(node->items);
  QueryHostList(st) = reinterpret_cast<uint64_t>(&node->compilerWords[0]);
  return node->compilerWords;
}

// The first host operand of the statement being compiled, or null.
ExprOperand* FirstHostOperand(TYantCompiler* c) {
  BlockNode* st = c->CurrentNode;
  if (st == nullptr) return nullptr;
  const uint64_t* list = HostOperandList(c, st);
  if (!IsRecord(list)) return nullptr;
  return reinterpret_cast<ExprOperand*>(list[1]);
}

// A host operand as the query front end left it: its kind in the type-code
// field, its record in the second value word.
void InstallHostOperand(ExprOperand* h) {
  h->valueKind = h->operandKind;
  h->valueWords[0] = h->valueWords[1];
}

// A host variable whose cell is no variant: a scalar of a value type
// (codes 1 to 7; an array is held in one variant) or a C integer or
// floating-point scalar (BYTE to SQWORD, double, m_float), whose cell is
// only as wide as its value. The query statement reads and writes its
// cells as variants, so such a variable goes through a variant temporary
// and takes the temporary's value back after the call.
bool PassedByCopy(const ExprOperand* h, int64_t type) {
  const TypeFacts facts = TypeFactsOf(type);
  const bool scalarOfC = facts.cOnly && (facts.integer || facts.floating);
  if ((type < TypeCode::Int64x3 || type > TypeCode::String) && !scalarOfC) return false;
  if (h->IdxCnt != 0 || h->MmbrVar != 0) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(h->valueWords[0]);
  return IsRecord(v) && v->dims == 0 && v->dimList == nullptr;
}

// variable = temporary, through the binary-expression compiler.
bool CopyBack(TYantCompiler* c, ExprOperand* h, TempVarRecord* t) {
  ExprOperand* dest = NewIntConstOperand(c, 0);
  ExprOperand* source = NewIntConstOperand(c, 0);
  bool ok = dest != nullptr && source != nullptr;
  if (ok) {
    InstallHostOperand(h);
    RebindOperand(dest, h->valueKind, h->valueWords[0], false);
    RebindOperand(source, InFunction(c) ? OperandKind::FrameTemp : OperandKind::StaticTemp,
                  reinterpret_cast<uint64_t>(t), false);
    ok = c->BinaryOp(ExprOp::Eq, &dest->base, &source->base) != 0;
  }
  FreeOperand(dest);
  FreeOperand(source);
  return ok;
}

}  // namespace

int64_t CompileQueryBlockOperator(TYantCompiler* c, const KeywordOperand& o) {
  ExprOperand* op = o.op;
  // The operand is the text of the block's braces (a string, or a string
  // temporary when the text embeds expressions); a keyword operator
  // written in their place (corvane print x;) leaves a value of its own.
  if (o.valueType != TypeCode::String) {
    c->ReportError("'corvane' takes a block of query text in braces: corvane { ... }");
    return 0;
  }
  const TargetOps& target = CodeTarget(c);
  const bool high = !NativeForm(c);
  const bool windows = TargetKind() == TargetConv::Windows;
  c->QueryHostCount = 0;
  TempVarRecord* converted[kQueryConvertSlots] = {};
  bool copied[kQueryConvertSlots] = {};
  ExprOperand* first = FirstHostOperand(c);
  // Object operands, and variables of the value types and the C scalar
  // types, are passed as variants: each is converted into a variant
  // temporary first (the first 64 only).
  if (high) {
    uint64_t i = 0;
    for (ExprOperand* h = first; h != nullptr && i < kQueryConvertSlots; h = OperandNext(h), ++i) {
      InstallHostOperand(h);
      int64_t type = 0;
      int64_t storage = 0;
      OperandElementType(c, h, &type, &storage);
      const bool byCopy = PassedByCopy(h, type);
      if (type != TypeCode::Object && !byCopy) continue;
      TempVarRecord* t = TakeTemp(c, TypeCode::Variant);
      if (t == nullptr) continue;
      (void)ConvertValue(c, t->offset, TypeCode::Variant, h, storage, InFunction(c) ? 1 : 0);
      converted[i] = t;
      // A constant keeps its value whatever the statement wrote.
      copied[i] = byCopy && reinterpret_cast<const VarRecord*>(h->valueWords[0])->isConst != 1;
    }
  }
  uint64_t n = 0;
  uint64_t i = 0;
  for (ExprOperand* h = first; h != nullptr; h = OperandNext(h), ++i) {
    ++c->QueryHostCount;
    InstallHostOperand(h);
    if (high && i < kQueryConvertSlots && converted[i] != nullptr) {
      ReleaseOperandSubscripts(h);
      h->valueKind = InFunction(c) ? OperandKind::FrameTemp : OperandKind::StaticTemp;
      h->valueWords[0] = reinterpret_cast<uint64_t>(converted[i]);
    }
    int64_t type = 0;
    int64_t storage = 0;
    OperandElementType(c, h, &type, &storage);
    if (high && i >= kQueryConvertSlots && PassedByCopy(h, type)) {
      // Its own cell would be written as a variant.
      c->ReportError("A corvane block passes only its first 64 variables as copies: this one must be a variant");
    }
    c->LoadAddrOnce = 1;
    PrepareOperand(c, h, &n, LoadMode::Push, storage, 0);
    c->LoadAddrOnce = 0;
  }
  const uint64_t count = c->QueryHostCount;
  target.QueryRepack(c->InstrBuf, &n, count);
  Requests q(c, n);
  q.RegImm(OpMov, ArgReg(1), static_cast<int64_t>(count));
  if (!q.ok()) return 0;
  n = q.size();
  PrepareOperand(c, op, &n, LoadMode::Address, o.category, 0);
  Requests r(c, n);
  r.RegReg(OpMov, ArgReg(0), AsmReg::Rax);
  r.RegMem(OpMov, AsmReg::Rbx, AsmReg::R12, kEftServiceTable);
  r.RegMem(OpMov, CallReg(c), AsmReg::Rbx, kSvcQueryBlockEntry);
  if (windows) r.RegImm(OpSub, AsmReg::Rsp, kHomeArea);
  if (!r.ok()) return 0;
  (void)c->OnRuntimeRoutine("corvane", c->CodePos + r.size(), 1);
  r.Reg(OpCall, CallReg(c));
  const int64_t release = static_cast<int64_t>(count) * target.pushBytes + (windows ? kHomeArea : 0);
  r.RegImm(OpAdd, AsmReg::Rsp, release);
  if (!r.ok()) return 0;
  Flush(c, r.size());
  // What the statement wrote into the temporaries goes back to the
  // variables.
  uint64_t k = 0;
  for (ExprOperand* h = first; h != nullptr && k < kQueryConvertSlots; h = OperandNext(h), ++k) {
    if (copied[k] && !CopyBack(c, h, converted[k])) return 0;
  }
  BecomeIntOne(op);
  return 1;
}

}  // namespace zav
