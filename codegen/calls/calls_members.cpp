// The member-access operator on declared classes: the member (or method)
// is found at compile time and the right operand is rewritten to designate
// it; the operand access and the call compiler emit the load, store or
// call later. Code is emitted only when the object is reached through a
// member or a subscript: its address goes into a temporary once, and the
// member is addressed through that temporary. A variant without a known
// class is bound at run time (calls_members_late.cpp).
#include "codegen/operators/materialize.h"
#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/calls/call_args.h"
#include "codegen/calls/call_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/calls/members.h"
#include "codegen/target.h"
#include "frontend/declarations/declarations.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

using namespace callseq;

namespace {

constexpr uint64_t kCalledMember = 2;  // base.kind of a member that is called
constexpr int64_t kStructOrClass = 32;

bool IsTempKind(int64_t kind) {
  return kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp ||
         kind == OperandKind::StaticMemberTemp || kind == OperandKind::FrameMemberTemp;
}
bool IsRecordPointee(int64_t pointee) { return pointee == TypeCode::StructType || pointee == TypeCode::ClassType; }
bool HasDims(const VarRecord* v) { return v->dimList != nullptr || v->dims > 0; }

// Reports a message built from source names into a block of the report
// size: a name too long for it is cut, never written past the block.
template <typename... Args>
void ReportNames(TYantCompiler* c, const char* format, Args... args) {
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) {
    c->ReportError(format);
    return;
  }
  (void)platform_snprintf(text, kReportBufferBytes, format, args...);
  text[kReportBufferBytes - 1] = 0;
  c->ReportError(text);
  (void)PgFreeSized(text);
}

const char* NameOr(const char* name) { return AtLeastPage(name) ? name : ""; }

// Whether the storage whose address GetIOpr leaves is the object itself
// (true) or holds a pointer to it.
bool HoldsObject(const TYantCompiler* c, const ExprOperand* left) {
  const bool native = IsNativeCode(c);
  const VarRecord* m = OperandMember(left);
  const uint64_t subs = left->IdxCnt;
  const int64_t kind = left->valueKind;
  const auto* v = reinterpret_cast<const VarRecord*>(left->valueWords[0]);
  if (native) {
    if (m != nullptr) {
      if (subs == 0 && !HasDims(m) && m->level == 0 &&
          (m->type == TypeCode::Pointer || IsNativeObjectInstance(m))) {
        return true;
      }
      const bool record = m->type == TypeCode::Pointer && IsRecordPointee(m->pointee);
      if (record && m->level == 0 && HasDims(m) && m->dims == static_cast<int64_t>(left->MmbrIdxCnt)) return true;
      if (record && m->level == 0 && HasDims(m) && m->dims == 1 && left->MmbrIdxCnt == 0 && subs == 0) return true;
      if (record && !HasDims(m) && m->level != 0 && m->level == static_cast<int64_t>(left->MmbrIdxCnt)) return true;
    } else if (subs != 0) {
      if (IsVariableKind(kind) && IsRecord(v) && v->type == TypeCode::Pointer && IsRecordPointee(v->pointee)) {
        const auto n = static_cast<int64_t>(subs);
        if (!HasDims(v) && v->level == n) return true;
        if (HasDims(v) && v->level == 0 && v->dims == n) return true;
        if (v->level != 0 && (HasDims(v) || v->dims == -1) && (v->dims == -1 ? 1 : v->dims) + v->level == n) {
          return true;
        }
      }
      if (IsTempKind(kind)) {
        const auto* t = reinterpret_cast<const TempVarRecord*>(left->valueWords[0]);
        if (IsRecord(t) && t->level == static_cast<int64_t>(subs) && IsRecordPointee(t->pointee)) return true;
      }
    }
    return false;
  }
  // The default form: an arena pointer dereferenced by its subscripts.
  return subs != 0 && m == nullptr && !IsTempKind(kind) && IsRecord(v) && (ArenaPtrLevelMask(v) & 1) != 0 &&
         v->level == static_cast<int64_t>(subs);
}

// The object's address into a temporary of the statement (step 2 of the
// access). Null when no temporary could be had (reported).
TempVarRecord* ObjectIntoTemp(TYantCompiler* c, ExprOperand* left) {
  const bool inFunction = InFunction(c);
  const bool native = IsNativeCode(c);
  TempVarRecord* t = inFunction ? GetLocalTemp(c, TypeCode::Int) : GetStaticTemp(c, TypeCode::Int);
  auto* node = static_cast<StatementTempNode*>(AllocSFill(sizeof(StatementTempNode), 0));
  if (t == nullptr || node == nullptr) {
    if (node != nullptr) FreeBlock(node);
    c->ReportError("Out of memory");
    return nullptr;
  }
  t->type = TypeCode::Object;
  t->objectRef = 1;
  MemberAccessState& st = MemberStateOf(c);
  node->Temp = t;
  node->Next = st.StmtTemps;
  st.StmtTemps = node;

  uint64_t n = 0;
  Seq q(c, &n);
  if (native && left->MmbrIdxCnt > 1) {
    (void)LoadVarOperand(c, left, &n, 0);
  } else {
    GetIOpr(c, left, &n, 0, 0);
  }
  const bool holds = HoldsObject(c, left);
  if (holds) {
    q.RegReg(OpMov, Rcx, Rax);
  } else {
    q.RegMem(OpMov, Rcx, Rax, 0);
  }
  const VarRecord* m = OperandMember(left);
  if (!holds && m != nullptr && (ArenaPtrLevelMask(m) & 1) != 0) {
    if (native && m->level != 0) {
      c->ReportError("arena pointer dereference in native code is not supported yet (arena: ZAV High only)");
    } else if (!native && left->MmbrIdxCnt == 0 && m->level == 1) {
      CompileTarget().ArenaMemberDeref(c, &n);
    }
  }
  int64_t base = Rax;
  if (!inFunction) {
    q.RegMem(OpMov, Rax, R13, kCtxModuleData);
  } else {
    base = native ? Rbp : R14;
  }
  q.MemReg(OpMov, base, t->offset, Rcx);
  FlushMemberCode(c, &n);
  return t;
}

// A native variable that is a struct or class record, or a pointer to one,
// named with no member of its own yet: the operand typing counts such a
// pointer as an integer, but it is the record a member is taken from.
bool NamesStructRecord(const ExprOperand* left) {
  const auto* v = reinterpret_cast<const VarRecord*>(left->valueWords[0]);
  return IsVariableKind(left->valueKind) && OperandMember(left) == nullptr && IsRecord(v) &&
         v->type == TypeCode::Pointer && IsRecordPointee(v->pointee) && IsRecord(v->classRecord);
}

// The variable that declares the object's class by name, or null.
VarRecord* ClassNameHolder(const ExprOperand* left) {
  if (VarRecord* m = OperandMember(left); m != nullptr && AtLeastPage(m->pendingClassName)) return m;
  auto* v = reinterpret_cast<VarRecord*>(left->valueWords[0]);
  if (IsVariableKind(left->valueKind) && IsRecord(v) && AtLeastPage(v->pendingClassName)) return v;
  return nullptr;
}

ClassRecord* FindClass(TYantCompiler* c, ExprOperand* left) {
  VarRecord* holder = ClassNameHolder(left);
  if (holder == nullptr) {
    c->ReportError("Object class is not defined (use 'import class' or 'shared class')");
    return nullptr;
  }
  const char* name = holder->pendingClassName;
  ClassRecord* cls = LookupName(c, c->classList, 0, name);
  if (!IsRecord(cls)) {
    ReportNames(c,
                "Class %s is shadow in this module ?????? declare it (e.g. class %s : public ...{} or "
                "import class %s;) to call methods/access members on %s",
                name, name, name, NameOr(holder->name));
    return nullptr;
  }
  holder->classRecord = cls;
  return cls;
}

VarRecord* FindMemberVar(const ClassRecord* cls, const char* name) {
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (MemberTextsEqual(m->name, name)) return m;
  }
  return nullptr;
}
FuncRecord* FindMethodNamed(const ClassRecord* cls, const char* name) {
  for (FuncRecord* f = cls->methods; IsRecord(f); f = f->next) {
    if (MemberTextsEqual(f->name, name)) return f;
  }
  return nullptr;
}

bool IsCallableMemberVar(const VarRecord* m) {
  if (HasDims(m)) return false;
  if (m->type == TypeCode::RefDecl) return true;
  if (m->type == TypeCode::Pointer) return m->level != 0;
  // An integer of 8 bytes holds a code address.
  const TypeFacts f = TypeFactsOf(m->type);
  return f.integer && f.width == 8;
}

// The right operand's own subscripts apply to the member it names; they
// move to the member's subscripts before the object's are copied in.
void KeepMemberSubscripts(ExprOperand* right) {
  if (right->IdxCnt == 0 || right->MmbrIdxCnt != 0) return;
  right->MmbrIdx = right->Idx;
  right->MmbrIdxCnt = right->IdxCnt;
  right->Idx = nullptr;
  right->IdxCnt = 0;
}

void CopyObjectSubscripts(ExprOperand* right, const ExprOperand* left) {
  KeepMemberSubscripts(right);
  if (right->Idx != nullptr) FreeBlock(right->Idx);
  right->IdxCnt = left->IdxCnt;
  right->Idx = CloneOperandArray(left->Idx, left->IdxCnt);
}

}  // namespace

int64_t CompileMemberAccess(TYantCompiler* c, ExprOperand* left, ExprOperand* right, ClassRecord* cls) {
  const bool native = IsNativeCode(c);
  const bool inFunction = InFunction(c);
  const int64_t tempKind = inFunction ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  bool viaVariantClass = false;
  // The object a call returns (make(3).area()) is parked in an object
  // variable of its own first, which the end of the statement gives back,
  // and is reached as a named object is.
  if (!native && left->valueKind == kCallResultKind && c->LastCallType == TypeCode::Object) {
    ClassRecord* returned = LastCallClass(c);
    c->LeftClass = returned;
    (void)MaterializeOperand(c, left, inFunction ? 1 : 0, 0);
    if (c->CallResultOperand == left) c->CallResultOperand = nullptr;
    HoldParkedCallObject(c, left);
    if (!IsRecord(cls)) cls = returned;
  } else if (!native && left->valueKind == kCallResultKind && c->LastCallType == TypeCode::Variant) {
    // The variant a call returns (vmake(5).area()): moved into a variant
    // temporary of the statement, bound at run time.
    MoveCallVariant(c, left);
    if (c->CallResultOperand == left) c->CallResultOperand = nullptr;
    c->LeftType = TypeCode::Variant;
  }
  if (c->LeftType == TypeCode::Variant && IsRecord(cls)) {
    c->LeftType = TypeCode::Object;
    viaVariantClass = true;
  }
  // Through a temporary: the object lies behind a member, or behind
  // subscripts (a variant of a known class is taken as it stands then).
  const bool hasMember = OperandMember(left) != nullptr;
  const bool viaTemp = hasMember || (left->IdxCnt != 0 && !viaVariantClass);
  TempVarRecord* temp = nullptr;
  if (viaTemp) {
    temp = ObjectIntoTemp(c, left);
    if (temp == nullptr) return 0;
  }
  if (c->LeftType == TypeCode::Variant) {
    if (native) {
      c->ReportError("variant member access not allowed in native mode");
      return 0;
    }
    return CompileLateBoundMember(c, left, right);
  }
  if (c->LeftType != TypeCode::Pointer && c->LeftType != TypeCode::Object && c->LeftType != kStructOrClass &&
      c->LeftIsRecordRef == 0 && !(native && NamesStructRecord(left))) {
    c->ReportError("Using non-object in operation");
    return 0;
  }
  if (!IsRecord(cls)) {
    cls = FindClass(c, left);
    if (cls == nullptr) return 0;
  }

  // The member's name: the symbol the expression compiler left, or the
  // text of the name operand that the front end made after the dot (a
  // called member keeps it in its parsed words only).
  // The parsed words come first: the call bracket of a called member keeps
  // the method's record in its value word when its statement is compiled
  // again (the value of a switch, once per case).
  const auto* name = reinterpret_cast<const char*>(right->Sym);
  if (!IsRecord(name) && right->operandKind == TypeCode::String) {
    name = reinterpret_cast<const char*>(right->origWords[0]);
  }
  if (!IsRecord(name) && right->valueKind == TypeCode::String) {
    name = reinterpret_cast<const char*>(right->valueWords[0]);
  }
  if (!IsRecord(name)) name = nullptr;
  const bool called = right->base.kind == kCalledMember;
  FuncRecord* method = called ? FindMethodNamed(cls, name) : nullptr;
  VarRecord* member = called ? nullptr : FindMemberVar(cls, name);

  if (called && method == nullptr && native) {
    VarRecord* holder = FindMemberVar(cls, name);
    if (holder != nullptr && IsCallableMemberVar(holder)) {
      KeepMemberSubscripts(right);
      if (viaTemp) {
        right->valueWords[0] = reinterpret_cast<uint64_t>(temp);
        right->valueKind = tempKind;
        if (right->Idx != nullptr) FreeBlock(right->Idx);
        right->Idx = nullptr;
        right->IdxCnt = 0;
      } else {
        right->valueWords[0] = left->valueWords[0];
        right->valueKind = left->valueKind;
        CopyObjectSubscripts(right, left);
      }
      right->MmbrVar = reinterpret_cast<uint64_t>(holder);
      right->base.kind = kOperandBound;
      (void)MaterializeOperand(c, right, inFunction ? 1 : 0, 0);
      right->base.kind = kCalledMember;
      return 1;
    }
  }

  if (method == nullptr && member == nullptr) {
    ReportNames(c, "The class %s has not a member %s", NameOr(cls->name), NameOr(name));
    return 0;
  }
  if (method != nullptr) {
    right->valueWords[0] = reinterpret_cast<uint64_t>(method);
    right->MmbrVar = reinterpret_cast<uint64_t>(left);
    if (viaTemp) {
      // The temporary holds the object itself: the subscripts that led
      // to it are spent (an element's member, s[i].next.twice()).
      left->valueWords[0] = reinterpret_cast<uint64_t>(temp);
      left->valueKind = tempKind;
      left->IdxCnt = 0;
      left->MmbrIdxCnt = 0;
      left->MmbrVar = 0;
      left->base.kind = kOperandBound;
      right->valueKind = 0;
    } else {
      right->valueKind = method->returnType;
      CopyObjectSubscripts(right, left);
    }
    return 1;
  }
  KeepMemberSubscripts(right);
  right->MmbrVar = reinterpret_cast<uint64_t>(member);
  right->base.kind = kOperandBound;
  if (viaTemp) {
    temp->classRecord = member->classRecord;
    right->valueWords[0] = reinterpret_cast<uint64_t>(temp);
    right->valueKind = tempKind;
  } else {
    right->valueWords[0] = left->valueWords[0];
    right->valueKind = left->valueKind;
    CopyObjectSubscripts(right, left);
  }
  return 1;
}

ExprOperand* CloneOperandArray(const ExprOperand* source, uint64_t count) {
  if (source == nullptr || count == 0) return nullptr;
  const uint64_t size = count * sizeof(ExprOperand);
  auto* block = static_cast<ExprOperand*>(AllocSFill(size, 0));
  if (block == nullptr) return nullptr;
  CopyBytes(block, source, size);
  return block;
}

}  // namespace zav
