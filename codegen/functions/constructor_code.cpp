// The code in front of a constructor's body: the call of the base class's
// constructor on the object being constructed (natively, under the native
// class layout, followed by the class's own method table stored again,
// since the base constructor stored its own), the construction of the
// object members held inline, and the stores of the members' integer
// initial values (int n = 5;), in the real pass only. And the code behind
// a destructor's body: the call of the base class's destructor, so that a
// class with a destructor of its own still runs its bases' ones, its own
// first.
#include <cstring>

#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/functions/frames.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/functions/functions.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/image/relocations.h"
#include "codegen/target.h"
#include "frontend/declarations/declarations.h"
#include "frontend/front_context.h"
#include "memory/memory.h"

namespace zav {

namespace {

constexpr int64_t kObjectSlot = 16;   // the method's object pointer in its frame
constexpr int64_t kInitConstant = 6;  // a member's declaration gives it an integer value

int64_t FrameReg(const TYantCompiler* c) { return NativeForm(c) ? AsmReg::Rbp : AsmReg::R14; }

// rax (x0) = the object being constructed.
void LoadObject(TYantCompiler* c, uint64_t* n) {
  (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = FrameReg(c), .mem2 = 1,
                           .imm2 = kObjectSlot});
}

void CallBaseConstructor(TYantCompiler* c, FuncRecord* f, ClassRecord* cls) {
  const bool native = NativeForm(c);
  if (native && c->frontContext->Decl.cppClassSemantics == 0) return;
  const BaseEntry* entry = cls->basesFirst;
  if (!IsRecord(entry) || !IsRecord(entry->classRecord)) return;
  ClassRecord* base = entry->classRecord;
  const FuncRecord* ctor = ClassConstructor(base);
  if (ctor == nullptr || ctor == f) return;
  EmitImplicitCall(c, base, nullptr, nullptr);  // its errors are the call compiler's
  const uint64_t table = native ? PlaceDataConstant(c, cls) : 0;
  if (table == 0) return;
  uint64_t n = 0;
  LoadObject(c, &n);
  n += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, n, table, nullptr);
  n += CodeTarget(c).StoreObjectTable(c->InstrBuf + n);  // the method table (rcx / x1) into [rax + 8]
  AppendCode(c, c->InstrBuf, n);
}

void StoreMemberInitialisers(TYantCompiler* c, const ClassRecord* cls) {
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (m->initKind != kInitConstant || m->offset == 0 || !HoldsIntegerInitialValue(m)) continue;
    uint64_t n = 0;
    LoadObject(c, &n);
    EmitInitialValueStore(c, &n, m->offset, m->initValue);
    AppendCode(c, c->InstrBuf, n);
  }
}

// Whether a direct parent of the class has a member of the member's name
// (only the parents of its list, not theirs).
bool IsInheritedMemberName(const ClassRecord* cls, const VarRecord* member) {
  if (member->name == nullptr) return false;
  for (const BaseEntry* e = cls->basesFirst; IsRecord(e); e = e->next) {
    const ClassRecord* parent = e->classRecord;
    if (!IsRecord(parent)) continue;
    for (const VarRecord* m = parent->membersFirst; IsRecord(m); m = m->next) {
      if (m->name != nullptr && std::strcmp(m->name, member->name) == 0) return true;
    }
  }
  return false;
}

}  // namespace

void ConstructEmbeddedMembers(TYantCompiler* c, ClassRecord* cls) {
  if (!IsRecord(cls) || c->frontContext->Decl.cppClassSemantics == 0) return;
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (VarBinding(m) != cls || IsInheritedMemberName(cls, m) || !IsNativeObjectInstance(m) ||
        !HasConstructor(c, m->classRecord)) {
      continue;
    }
    // The member inside the object under construction, for this one call.
    auto* member = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
    if (member == nullptr) {
      c->ReportError("Out of memory");
      return;
    }
    member->valueKind = OperandKind::Global;
    member->valueWords[0] = reinterpret_cast<uint64_t>(m);
    EmitImplicitCall(c, m->classRecord, member, nullptr);  // its errors are the call compiler's
    (void)FreeS(member);
  }
}

void EmitBaseDestructorCall(TYantCompiler* c) {
  if (!InFunction(c)) return;
  FuncRecord* f = c->currentFunction;
  if (!IsRecord(f) || (NativeForm(c) && c->frontContext->Decl.cppClassSemantics == 0)) return;
  ClassRecord* cls = f->ownerClass;
  if (!IsRecord(cls) || ClassDestructor(cls) != f) return;
  const BaseEntry* entry = cls->basesFirst;
  if (!IsRecord(entry) || !IsRecord(entry->classRecord)) return;
  FuncRecord* dtor = ClassDestructor(entry->classRecord);
  if (dtor == nullptr || dtor == f) return;
  EmitImplicitMethodCall(c, dtor, nullptr, nullptr);  // its errors are the call compiler's
}

void EmitConstructorCode(TYantCompiler* c, FuncRecord* f, bool initialisers) {
  if (!IsRecord(f)) return;
  ClassRecord* cls = f->ownerClass;
  if (!IsRecord(cls) || ClassConstructor(cls) != f) return;
  CallBaseConstructor(c, f, cls);
  if (NativeForm(c)) ConstructEmbeddedMembers(c, cls);
  if (initialisers) StoreMemberInitialisers(c, cls);
}

}  // namespace zav
