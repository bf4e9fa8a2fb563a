// Object creation: new (keyword id 1) and the object or struct that the
// front end asks for when a class- or struct-typed variable is declared
// (ids 1000 and 20).
//
// Two roads. Direct allocation, for new of a class in native code or of a
// class marked native: the code calls the page allocator "PgMemoryAlloc"
// (classes, in 4096-byte units) or the struct allocator (structs) through a
// call record, stores the reference into an object temporary, sets the
// object's method-table word and calls the constructor. The run-time road,
// for everything else: the code calls the executive's object creation
// (service 8: the slot's address, the class number, string or variant, the
// mode, the declared-variable flag) or its struct allocator (service 160:
// the slot's address, the size); natively the same routines by symbol.
//
// The arguments of both roads are also stored into the first words of the
// 1024-byte area reserved on the stack for the call.
#include <cstring>

#include "codegen/classes/classify.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operations.h"
#include "codegen/records.h"
#include "codegen/image/relocations.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "frontend/preprocessor/preprocessor.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kBinaryClassKind = 2;
constexpr uint64_t kPageUnit = 4096;
constexpr int64_t kCallArea = 1024;
constexpr int64_t kNewModeString = 8;     // creation mode: the class named by a string
constexpr int64_t kNewModeVariant = 3;    // creation mode: the class given by a variant
constexpr uint64_t kArgListState = 7;     // item state of an argument-list node
constexpr uint64_t kValidPointer = 4096;  // record pointers below it are absent
constexpr int64_t kDiagFirst = 0xF000;
constexpr int64_t kDiagEnd = 0x12000;
// Storage classes whose slots lie in the module's data (with Storage::Global).
constexpr int64_t kStorageShared = 18;
constexpr int64_t kStorage14 = 14;
constexpr int64_t kStorage20 = 20;

constexpr const char* kPageAllocName = "PgMemoryAlloc";
constexpr const char* kStructAllocName = "ExecMallocForStruc";
constexpr const char* kStructAllocSymbol = "ExecMallocForStruc$$2:1i0i";
constexpr const char* kNewSymbol = "TScript_new$$4:1i0i0i0i";

bool Valid(const void* p) { return reinterpret_cast<uintptr_t>(p) >= kValidPointer; }
bool IsStruct(const ClassRecord* cls) { return Valid(cls) && cls->kind == ClassKind::Struct; }
int64_t FrameRegOf(const TYantCompiler* c) { return NativeForm(c) ? AsmReg::Rbp : AsmReg::R14; }

TempVarRecord* TakeObjectTemp(TYantCompiler* c, ClassRecord* cls) {
  TempVarRecord* t = InFunction(c) ? GetLocalNewTemp(c) : GetStaticTemp(c, TypeCode::Object);
  if (t != nullptr) t->classRecord = cls;
  if (!NativeForm(c)) c->HoldStatementTemp(t, false);  // its statement gives the reference back
  return t;
}

void Flush(TYantCompiler* c, uint64_t n) {
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
}

// A chunk copy of text into the string variable var.
char* ChunkCopy(char** var, const char* text) {
  const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(text));
  char* copy = AllocCh(reinterpret_cast<uint64_t*>(var), static_cast<int64_t>(n + 1));
  if (copy != nullptr) CopyBytes(copy, text, n + 1);
  return copy;
}

bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// A new function record for a routine outside the module, named symbol.
FuncRecord* NewExternalRoutine(const char* symbol) {
  auto* f = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
  if (f == nullptr) return nullptr;
  (void)ChunkCopy(&f->name, symbol);
  FuncCodeOffset(f) = -1;
  f->withoutBody = 1;
  return f;
}

// A cleared call record, linked at the head of the call-site list unless
// the body is only measured (then the caller frees it once done).
CallRecord* NewCallSite(TYantCompiler* c) {
  auto* r = static_cast<CallRecord*>(AllocSFill(sizeof(CallRecord), 0));
  if (r == nullptr) return nullptr;
  r->TrialPass = c->MeasurePass;
  if (c->MeasurePass == 0) {
    r->Next = c->ImportRefList;
    if (r->Next != nullptr) r->Next->Prev = r;
    c->ImportRefList = r;
  }
  return r;
}

// A record a measuring pass made is never completed: freed at once.
void DropMeasuredSite(TYantCompiler* c, CallRecord* r, FuncRecord* made) {
  if (r == nullptr || c->MeasurePass == 0) return;
  if (r->Name != nullptr) (void)FreeCh(reinterpret_cast<uint64_t*>(&r->Name));
  if (made != nullptr) {
    if (made->name != nullptr) (void)FreeCh(reinterpret_cast<uint64_t*>(&made->name));
    (void)FreeS(made);
  }
  (void)FreeS(r);
}

// The allocator's function record: the first global function of exactly
// that name, else a new one (*made is then set). A long function list
// answers from its name index (the first record of the name is the one
// nearest the head, as in the walk); a short one is walked.
FuncRecord* AllocatorCallee(TYantCompiler* c, bool isStruct, FuncRecord** made) {
  const char* name = isStruct ? kStructAllocName : kPageAllocName;
  const NamedRecords named = RecordsNamedIn(c, &c->funcList, name);
  if (named.indexed) {
    if (named.first != nullptr) return NamedRecord<FuncRecord>(named.first);
  } else {
    for (FuncRecord* f = c->funcList; Valid(f); f = f->next) {
      if (!Valid(f->name)) continue;
      if (SameName(f->name, name)) return f;
    }
  }
  *made = NewExternalRoutine(isStruct ? kStructAllocSymbol : kPageAllocName);
  return *made;
}

// The pointer register (rcx / x1) = the address of the temporary: in a
// function from the frame, at file scope inside the module's data.
void TempAddressToRcx(TYantCompiler* c, uint64_t* n, const TempVarRecord* t) {
  if (InFunction(c)) {
    (void)EmitRequest(c, n, {.op = OpLea, .operands = 2, .reg1 = AsmReg::Rcx, .reg2 = FrameRegOf(c), .mem2 = 1,
                             .imm2 = t->offset});
  } else if (NativeForm(c)) {
    EmitGlobalVarAddr(c, n, static_cast<uint64_t>(t->offset), nullptr);
  } else {
    (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx, .reg2 = AsmReg::R13, .mem2 = 1,
                             .imm2 = kCtxModuleData});
    (void)EmitRequest(c, n, {.op = OpLea, .operands = 2, .reg1 = AsmReg::Rcx, .reg2 = AsmReg::Rcx, .mem2 = 1,
                             .imm2 = t->offset});
  }
}

// The method-table word of the new object in rax (x0): [rax + 8] = the
// class's table. Nothing when the class has none here.
void StoreMethodTable(TYantCompiler* c, uint64_t* n, uint64_t table) {
  if (table == 0) return;
  *n += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, *n, table, nullptr);
  *n += CodeTarget(c).StoreObjectTable(c->InstrBuf + *n);
}

// The members' integer initial values (int n = 5;) into the new object in
// the temporary t, its bases' ones first (each base's image at its offset),
// then its own, before any constructor runs: a class without a constructor
// of its own (nor one inherited) has no constructor code to store them,
// and a base class without one leaves its members' values to nobody. A
// constructor stores its own class's again.
void StoreClassInitialValues(TYantCompiler* c, const ClassRecord* cls, int64_t at, uint64_t* n, bool* loaded,
                             const TempVarRecord* t, int depth) {
  constexpr int kMaxDepth = 64;                  // far deeper than any real hierarchy
  constexpr uint64_t kStoreFlushBytes = 32768;   // the instruction buffer holds three 16 KB pages
  constexpr int64_t kInitConstant = 6;
  if (!IsRecord(cls) || depth > kMaxDepth) return;
  for (const BaseEntry* r = cls->basesFirst; IsRecord(r); r = r->next) {
    StoreClassInitialValues(c, r->classRecord, at + r->offset, n, loaded, t, depth + 1);
  }
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (m->initKind != kInitConstant || m->offset == 0 || !HoldsIntegerInitialValue(m)) continue;
    if (!*loaded) {
      TempAddressToRcx(c, n, t);
      (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rcx, .mem2 = 1});
      *loaded = true;
    }
    EmitInitialValueStore(c, n, at + m->offset, m->initValue);
    if (*n > kStoreFlushBytes) {
      Flush(c, *n);
      *n = 0;
      *loaded = false;
    }
  }
}

void StoreInitialValues(TYantCompiler* c, const ClassRecord* cls, const TempVarRecord* t) {
  if (t == nullptr) return;
  uint64_t n = 0;
  bool loaded = false;
  StoreClassInitialValues(c, cls, 0, &n, &loaded, t, 0);
  if (n != 0) Flush(c, n);
}

// The constructor of cls on the object operand (the temporary t when object
// is null); its arguments follow an argument-list node after the operand.
void CallConstructor(TYantCompiler* c, ClassRecord* cls, ExprOperand* op, ExprOperand* object, TempVarRecord* t) {
  if (ClassConstructor(cls) == nullptr) return;
  ExprOperand* args = nullptr;
  ExprOperand* next = OperandNext(op);
  if (next != nullptr && next->base.kind == kArgListState) args = OperandNext(next);
  if (object != nullptr) {
    EmitImplicitCall(c, cls, object, args);  // errors there are the call compiler's
    return;
  }
  auto* self = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  if (self == nullptr) {
    c->ReportError("The constructor call of 'new' could not be made");
    return;
  }
  self->valueKind = InFunction(c) ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  self->valueWords[0] = reinterpret_cast<uint64_t>(t);
  EmitImplicitCall(c, cls, self, args);
  self->valueWords[0] = reinterpret_cast<uint64_t>(t);
  (void)FreeS(self);  // our own block
}

// Whether making an object of cls (and the parts of its bases) runs no
// code of its own: no constructor, inherited or not, and no member
// declared with @ (the creation makes those, running their
// constructors). Only a script class of this module whose body is
// complete is known so; a shared class is left out.
bool MadeWithoutCode(const ClassRecord* cls, int depth) {
  constexpr int kMaxDepth = 64;  // far deeper than any real hierarchy
  if (!IsRecord(cls) || depth > kMaxDepth || cls->kind != ClassKind::Class || cls->native != 0 ||
      cls->modifier != 0 || cls->forward != 0 || cls->bodyState != 2 || cls->constructorMark != 0) {
    return false;
  }
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (m->atMark != 0) return false;
  }
  for (const BaseEntry* b = cls->basesFirst; IsRecord(b); b = b->next) {
    if (b->imported != 0 || !MadeWithoutCode(b->classRecord, depth + 1)) return false;
  }
  return true;
}

void BecomeTemp(TYantCompiler* c, ExprOperand* op, TempVarRecord* t) {
  ReleaseOperandSubscripts(op);
  op->valueKind = InFunction(c) ? OperandKind::FrameTemp : OperandKind::StaticTemp;
  op->valueWords[0] = reinterpret_cast<uint64_t>(t);
}

}  // namespace

// ---- The checks -------------------------------------------------------------------------

void FormatBinaryClassWarning(char* buffer, uint64_t size, const char* className, const BlockNode* statement) {
  if (buffer == nullptr || size == 0) return;
  const char* name = Valid(className) ? className : "";
  if (statement != nullptr) {
    const char* file = Valid(statement->sourceFile) ? statement->sourceFile : "";
    (void)platform_snprintf(buffer, size,
                            "Warning: new of the binary class %s is not supported (it stops at run time): derive a "
                            "script class, class T : public %s{}, and new T, File: %s, String: %d\n",
                            name, name, file, static_cast<int32_t>(statement->line));
  } else {
    (void)platform_snprintf(buffer, size,
                            "Warning: new of the binary class %s is not supported (it stops at run time): derive a "
                            "script class, class T : public %s{}, and new T\n",
                            name, name);
  }
  buffer[size - 1] = 0;
}

int64_t CompileObjectCreation(TYantCompiler* c, int64_t id, const KeywordOperand& o) {
  ClassRecord* cls = o.cls;
  const bool native = NativeForm(c);
  if (!native && id == KeywordOp::New && Valid(cls) && cls->kind == kBinaryClassKind) {
    auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
    if (text != nullptr) {
      FormatBinaryClassWarning(text, kReportBufferBytes, cls->name, c->CurrentNode);
      CompilerPrint(text);
      (void)PgFreeSized(text);  // our own block
    }
  }
  if (native && id == KeywordOp::CreateStruct && o.var != nullptr) {
    const VarRecord* v = o.var;
    if ((v->dimList != nullptr && v->level == 0) || IsGlobalStructVar(v) || IsLocalStructVar(v)) return 1;
  }
  if (cls == nullptr && o.valueType != TypeCode::Variant && o.valueType != TypeCode::String) {
    c->ReportError("No class defined in 'new' operation");
    return 0;
  }
  if (cls != nullptr && id == KeywordOp::New && (cls->native == 1 || native)) return CompileDirectAllocation(c, o);
  return CompileRuntimeCreation(c, id, o);
}

// ---- Direct allocation ---------------------------------------------------------------------

int64_t CompileDirectAllocation(TYantCompiler* c, const KeywordOperand& o) {
  ClassRecord* cls = o.cls;
  const TargetOps& target = CodeTarget(c);
  const bool native = NativeForm(c);
  const int64_t frame = FrameRegOf(c);
  TempVarRecord* t = TakeObjectTemp(c, cls);
  if (t == nullptr) {
    c->ReportError("The temporary of 'new' could not be made");
    return 0;
  }
  const bool isStruct = cls->kind == ClassKind::Struct;
  const uint64_t size = static_cast<uint64_t>(cls->size > 0 ? cls->size : 0);
  uint64_t pages = (size + kPageUnit - 1) / kPageUnit;
  if (pages == 0) pages = 1;
  const auto size32 = static_cast<uint32_t>(size);
  const auto pages32 = static_cast<uint32_t>(pages);

  uint64_t n = 0;
  (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = target.allocPagesReg,
                            .imm2 = static_cast<int64_t>(pages)});
  n += target.SaveFrameReg(c->InstrBuf + n);
  (void)EmitRequest(c, &n, {.op = OpSub, .operands = 2, .reg1 = AsmReg::Rsp, .imm2 = kCallArea});
  if (isStruct) {
    TempAddressToRcx(c, &n, t);
    n += target.StructAllocArgs(c->InstrBuf + n, size32);
  } else {
    n += target.PagesArg(c->InstrBuf + n, pages32);
  }

  CallRecord* r = NewCallSite(c);
  if (r == nullptr) {
    c->ReportError("Out of memory for a call");
    return 0;
  }
  FuncRecord* made = nullptr;
  FuncRecord* callee = AllocatorCallee(c, isStruct, &made);
  r->Callee = callee;
  if (made != nullptr) (void)ChunkCopy(&r->Name, made->name);
  Flush(c, n);
  n = 0;

  target.AllocatorCall(c, &n, r, callee, native && Valid(callee) && Valid(callee->name));
  r->VcallFlag = 0;
  (void)EmitRequest(c, &n, {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rsp, .imm2 = kCallArea});
  n += target.RestoreFrameReg(c->InstrBuf + n);
  (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::R13, .mem1 = 1, .imm1 = kCtxFrameLink,
                            .reg2 = frame});
  // The reference into the temporary (a struct's allocator stored it there
  // already: it is read back for the method-table word).
  TempAddressToRcx(c, &n, t);
  if (isStruct) {
    (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rcx, .mem2 = 1});
  }
  (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx, .mem1 = 1, .reg2 = AsmReg::Rax});
  const uint64_t table = PlaceDataConstant(c, cls);
  StoreMethodTable(c, &n, table);
  Flush(c, n);
  DropMeasuredSite(c, r, made);

  StoreInitialValues(c, cls, t);
  CallConstructor(c, cls, o.op, nullptr, t);
  if (native && ClassConstructor(cls) != nullptr) {
    const uint64_t again = PlaceDataConstant(c, cls);
    if (again != 0) {
      n = 0;
      TempAddressToRcx(c, &n, t);
      (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .reg2 = AsmReg::Rcx, .mem2 = 1});
      StoreMethodTable(c, &n, again);
      Flush(c, n);
    }
  }
  BecomeTemp(c, o.op, t);
  return 1;
}

// ---- The executive's creation routine ----------------------------------------------------------

int64_t CompileRuntimeCreation(TYantCompiler* c, int64_t id, const KeywordOperand& o) {
  ExprOperand* op = o.op;
  const TargetOps& target = CodeTarget(c);
  const bool native = NativeForm(c);
  const bool inFunction = InFunction(c);
  const int64_t frame = FrameRegOf(c);
  const bool declared = id == KeywordOp::CreateObject || id == KeywordOp::CreateStruct;
  ClassRecord* cls = o.cls;
  TempVarRecord* t = nullptr;
  VarRecord* var = nullptr;
  if (declared) {
    var = o.var;
    if (var == nullptr) return 3;
    cls = var->classRecord;
  } else {
    t = TakeObjectTemp(c, cls);
    if (t == nullptr) {
      c->ReportError("The temporary of 'new' could not be made");
      return 0;
    }
  }
  const bool isStruct = IsStruct(cls);
  bool byNumber = false;  // the class is named by its number
  const int64_t a1 = ArgReg(0);
  uint64_t n = 0;
  if (isStruct) {
    (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = ArgReg(1), .imm2 = cls->size});
  } else {
    // The class value is loaded first: the operand's loader may use the
    // registers that carry the other arguments.
    int64_t mode = 0;
    if ((id == KeywordOp::CreateObject && o.valueType != TypeCode::Variant) || op->valueKind == TypeCode::Object) {
      byNumber = true;
      if (!Valid(cls)) {
        c->ReportError("Incorrect operand type");
        return 0;
      }
      (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = ArgReg(1), .imm2 = cls->number});
      mode = cls->kind;
    } else if (o.valueType == TypeCode::String) {
      PrepareOperand(c, op, &n, LoadMode::Address, o.category, 0);
      (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = ArgReg(1), .reg2 = AsmReg::Rax});
      mode = kNewModeString;
    } else if (o.valueType == TypeCode::Variant) {
      c->LoadAddrOnce = 1;
      PrepareOperand(c, op, &n, LoadMode::Address, o.category, 0);
      c->LoadAddrOnce = 0;
      (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = ArgReg(1), .reg2 = AsmReg::Rax});
      mode = kNewModeVariant;
    } else {
      c->ReportError("Incorrect operand type");
      return 0;
    }
    (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = ArgReg(2), .imm2 = mode});
    (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = ArgReg(3), .imm2 = declared ? 1 : 0});
  }
  // The module word, and the address of the slot that receives the
  // reference.
  (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = a1, .reg2 = AsmReg::R13, .mem2 = 1,
                            .imm2 = kCtxModuleData});
  if (!declared) {
    (void)EmitRequest(c, &n, {.op = OpLea, .operands = 2, .reg1 = a1, .reg2 = inFunction ? frame : a1, .mem2 = 1,
                              .imm2 = t->offset});
  } else {
    const int64_t s = var->storage;
    const bool moduleBased = s == kStorageShared || s == Storage::Global || s == kStorage14 || s == kStorage20;
    if (inFunction || !native) {
      // At file scope the default form's globals lie in the module's data
      // too: the slot's address is taken like in a function.
      (void)EmitRequest(c, &n, {.op = OpLea, .operands = 2, .reg1 = a1, .reg2 = moduleBased ? a1 : frame, .mem2 = 1,
                                .imm2 = var->offset});
    } else {
      n += EmitArmDataRef(c, a1, c->InstrBuf, n, static_cast<uint64_t>(var->offset), var);
    }
    if (var->offset >= kDiagFirst && var->offset < kDiagEnd) {
      const BlockNode* st = c->CurrentNode;
      const char* file = st != nullptr && Valid(st->sourceFile) ? st->sourceFile : "?";
      const int32_t line = st != nullptr ? static_cast<int32_t>(st->line) : -1;
      (void)platform_fprintf(platform_stderr, "STAGE1_DIAG site-L2072: off=0x%x type=0x%x ArrReg=%d src=%s:%d\n",
                             static_cast<uint32_t>(var->offset), static_cast<uint32_t>(var->type),
                             static_cast<int32_t>(var->dims), file, line);
    }
  }
  // The routine.
  CallRecord* r = nullptr;
  FuncRecord* made = nullptr;
  const bool bySymbol = native && (id == KeywordOp::CreateStruct || id == KeywordOp::New);
  if (bySymbol) {
    const char* symbol = id == KeywordOp::CreateStruct ? kStructAllocSymbol : kNewSymbol;
    r = NewCallSite(c);
    made = NewExternalRoutine(symbol);
    if (r == nullptr || made == nullptr) {
      c->ReportError("Out of memory for a call");
      return 0;
    }
    (void)ChunkCopy(&r->Name, symbol);
    r->Callee = made;
    r->VcallFlag = 0;
    target.CreationRoutineLoad(c, &n, r, 0);
  } else {
    // A struct class takes the struct allocator, also for new: the
    // creation routine would read arguments that a struct never sets.
    const int64_t service = isStruct ? kSvcAllocIntoSlot : kSvcNewObject;
    (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rbx, .reg2 = AsmReg::R12, .mem2 = 1,
                              .imm2 = kEftServiceTable});
    target.CreationRoutineLoad(c, &n, nullptr, service);
  }
  (void)EmitRequest(c, &n, {.op = OpSub, .operands = 2, .reg1 = AsmReg::Rsp, .imm2 = kCallArea});
  target.CreationRoutineCall(c, &n, r, true);
  (void)c->OnRuntimeRoutine("new", c->CodePos + n, 1);
  target.CreationRoutineCall(c, &n, r, false);
  (void)EmitRequest(c, &n, {.op = OpAdd, .operands = 2, .reg1 = AsmReg::Rsp, .imm2 = kCallArea});
  if (native) {
    (void)EmitRequest(c, &n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::R13, .mem1 = 1, .imm1 = kCtxFrameLink,
                              .reg2 = AsmReg::Rbp});
  }
  Flush(c, n);
  DropMeasuredSite(c, r, made);

  if (Valid(cls) && !declared) StoreInitialValues(c, cls, t);
  if (Valid(cls)) CallConstructor(c, cls, op, declared ? op : nullptr, t);
  if (!declared) {
    // A class given by number whose making runs no code: the temporary
    // holds a counted object that nothing else has seen.
    t->freshObject = id == KeywordOp::New && byNumber && !isStruct && NewMakesObjectWithoutCode(cls) ? 1 : 0;
    BecomeTemp(c, op, t);
  }
  return 1;
}

bool NewMakesObjectWithoutCode(const ClassRecord* cls) { return MadeWithoutCode(cls, 0); }

bool HoldsIntegerInitialValue(const VarRecord* m) {
  return m->type == TypeCode::Int || m->type == TypeCode::Int64;
}

void EmitInitialValueStore(TYantCompiler* c, uint64_t* n, int64_t offset, int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1, .imm1 = offset,
                             .imm2 = value, .size = 64});
    return;
  }
  // Wider than a sign-extended 32-bit immediate: through rcx (x1).
  (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rcx, .imm2 = value, .size = 64});
  (void)EmitRequest(c, n, {.op = OpMov, .operands = 2, .reg1 = AsmReg::Rax, .mem1 = 1, .imm1 = offset,
                           .reg2 = AsmReg::Rcx});
}

}  // namespace zav
