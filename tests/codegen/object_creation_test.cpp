// Object creation: the checks (no class, the binary-class warning with its
// bound, the native struct variables that need nothing), the run-time road
// run against recording services (class number, string and variant forms,
// the struct allocator, declared variables) and the direct road's call
// records, fixups and size operands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "codegen/expressions/keyword_operators.h"
#include "compiler_fixture.h"
#include "operand_test_util.h"
#include "platform/cpu.h"

namespace zav::codegen_test {
namespace {

uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

struct Seen {
  uint64_t args[4];
  int calls;
};
Seen g_New = {};
Seen g_Struct = {};

extern "C" PLATFORM_REALIGN_STACK uint64_t RecordNew(uint64_t a, uint64_t b, uint64_t c,
                                                                         uint64_t d) {
  g_New = {{a, b, c, d}, g_New.calls + 1};
  return 0;
}
extern "C" PLATFORM_REALIGN_STACK uint64_t RecordStruct(uint64_t a, uint64_t b) {
  g_Struct = {{a, b, 0, 0}, g_Struct.calls + 1};
  return 0;
}

class CreationBench : public OperandBench {
 public:
  explicit CreationBench(bool native = false) : OperandBench(Target::X64, native) {
    g_New = {};
    g_Struct = {};
    ReserveData(64);
  }
  std::string Code() const { return X64Listing(c()->CodeBuf, c()->CodeSize); }
  void RunModule() {
    X64Runner& r = runner();
    ASSERT_TRUE(r.Load({}, c()->CodeBuf, c()->CodeSize, c()->DataBuf, c()->DataSize));
    r.Relocate(c());
    r.services()->NewObject = Addr(reinterpret_cast<void*>(&RecordNew));
    r.services()->AllocIntoSlot = Addr(reinterpret_cast<void*>(&RecordStruct));
    r.context()->ModuleData = Addr(r.DataBase());
    r.context()->ConstBase = Addr(r.DataBase());
    (void)r.Run();
  }
  uint64_t Data(int64_t offset) { return Addr(runner().DataBase() + offset); }
};

KeywordOperand Summary(ExprOperand* op, int64_t type, ClassRecord* cls, VarRecord* var = nullptr,
                       int64_t category = 2) {
  return KeywordOperand{op, type, cls, var, category};
}

// ---- Checks ----------------------------------------------------------------------------

TEST(ObjectCreation, WithoutAClassNothingIsEmitted) {
  CreationBench b;
  ExprOperand* op = b.p.Operand(TypeCode::Int);
  EXPECT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Int, nullptr)), 0);
  EXPECT_NE(b.m.AllErrors().find("No class defined in 'new' operation"), std::string::npos) << b.m.AllErrors();
  EXPECT_EQ(b.c()->CodeSize, 0u);
}

TEST(ObjectCreation, TheBinaryClassWarningIsCutToItsBuffer) {
  const std::string longName(5000, 'N');
  std::vector<char> buffer(kReportBufferBytes + 16, '#');
  BlockNode st{};
  st.sourceFile = "main.zav";
  st.line = 7;
  FormatBinaryClassWarning(buffer.data(), kReportBufferBytes, longName.c_str(), &st);
  EXPECT_EQ(std::strlen(buffer.data()), static_cast<size_t>(kReportBufferBytes - 1));
  for (size_t i = kReportBufferBytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "written past at " << i;
  FormatBinaryClassWarning(buffer.data(), kReportBufferBytes, "Image", &st);
  EXPECT_STREQ(buffer.data(),
               "Warning: new of the binary class Image is not supported (it stops at run time): derive a script "
               "class, class T : public Image{}, and new T, File: main.zav, String: 7\n");
  FormatBinaryClassWarning(buffer.data(), kReportBufferBytes, "Image", nullptr);
  EXPECT_STREQ(buffer.data(),
               "Warning: new of the binary class Image is not supported (it stops at run time): derive a script "
               "class, class T : public Image{}, and new T\n");
}

TEST(ObjectCreation, ABinaryClassIsWarnedAboutAndStillCreatedAtRunTime) {
  CreationBench b;
  ClassRecord* cls = b.p.Class(2, 64, "Image");
  cls->number = 5;
  ExprOperand* op = b.p.Operand(TypeCode::Object);
  StdoutCapture out;
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, cls)), 1);
  const std::string text = out.Text();
  EXPECT_NE(text.find("Warning: new of the binary class Image is not supported"), std::string::npos) << text;
  EXPECT_EQ(text.find("Warning", 1), std::string::npos) << "one warning per expression";
  b.RunModule();
  EXPECT_EQ(g_New.calls, 1);
  EXPECT_EQ(g_New.args[2], 2u) << "the executive refuses mode 2 at run time";
}

TEST(ObjectCreation, NativeStructVariablesOwnTheirStorage) {
  CreationBench b(true);
  ClassRecord* s = b.p.Class(ClassKind::Struct, 16, "Pair");
  VarRecord* local = b.p.StructVar(s, Storage::Local);
  VarRecord* global = b.p.StructVar(s, Storage::Global);
  VarRecord* array = b.p.StructVar(s, Storage::Global);
  int64_t dims[1] = {4};
  array->dims = 1;
  array->dimList = dims;
  for (VarRecord* v : {local, global, array}) {
    ExprOperand* op = b.p.Operand(OperandKind::Global, v);
    EXPECT_EQ(CompileObjectCreation(b.c(), KeywordOp::CreateStruct, Summary(op, TypeCode::Pointer, s, v, 0)), 1);
  }
  EXPECT_EQ(b.c()->CodeSize, 0u);
  EXPECT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
}

// ---- The run-time road -------------------------------------------------------------------

TEST(ObjectCreation, NewOfAClassPassesTheSlotTheClassNumberAndTheKind) {
  CreationBench b;
  ClassRecord* cls = b.p.Class(ClassKind::Class, 64, "Point");
  cls->number = 12;
  ExprOperand* op = b.p.Operand(TypeCode::Object);
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, cls)), 1);
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  ASSERT_EQ(op->valueKind, OperandKind::StaticTemp);
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  EXPECT_EQ(t->type, TypeCode::Object);
  EXPECT_EQ(t->classRecord, cls);
  b.RunModule();
  ASSERT_EQ(g_New.calls, 1) << b.Code();
  EXPECT_EQ(g_New.args[0], b.Data(t->offset));
  EXPECT_EQ(g_New.args[1], 12u);
  EXPECT_EQ(g_New.args[2], 1u);
  EXPECT_EQ(g_New.args[3], 0u);
  EXPECT_EQ(g_Struct.calls, 0);
}

TEST(ObjectCreation, ADefaultFormNewOfAStructGetsItsBlockFromTheStructAllocator) {
  CreationBench b;
  ClassRecord* s = b.p.Class(ClassKind::Struct, 40, "Pair");
  ExprOperand* op = b.p.Operand(TypeCode::Object);
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, s)), 1);
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  b.RunModule();
  EXPECT_EQ(g_New.calls, 0) << "the object creation would read arguments a struct never sets";
  ASSERT_EQ(g_Struct.calls, 1) << b.Code();
  EXPECT_EQ(g_Struct.args[0], b.Data(t->offset));
  EXPECT_EQ(g_Struct.args[1], 40u);
}

TEST(ObjectCreation, AClassByStringOrVariantPassesItsModeAndValue) {
  struct Case {
    int64_t type;
    uint64_t mode;
  };
  for (const Case k : {Case{TypeCode::String, 8}, Case{TypeCode::Variant, 3}}) {
    CreationBench b;
    VarRecord* v = b.p.Var(k.type, Storage::Global);
    v->offset = 24;
    ExprOperand* op = b.p.Operand(OperandKind::Global, v);
    ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, k.type, nullptr, v, 0)), 1)
        << b.m.AllErrors();
    b.RunModule();
    ASSERT_EQ(g_New.calls, 1) << b.Code();
    EXPECT_EQ(g_New.args[1], b.Data(24)) << k.type;
    EXPECT_EQ(g_New.args[2], k.mode);
    EXPECT_EQ(g_New.args[3], 0u);
  }
  CreationBench b;
  ExprOperand* op = b.p.Operand(TypeCode::Int);
  EXPECT_EQ(CompileRuntimeCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Int, nullptr)), 0);
  EXPECT_NE(b.m.AllErrors().find("Incorrect operand type"), std::string::npos);
  EXPECT_EQ(b.c()->CodeSize, 0u) << "nothing reaches the module code";
}

TEST(ObjectCreation, ADeclaredVariableGetsItsObjectInItsOwnSlot) {
  CreationBench b;
  ClassRecord* cls = b.p.Class(ClassKind::Class, 64, "Point");
  cls->number = 3;
  VarRecord* v = b.p.Var(TypeCode::Object, Storage::Global);
  v->classRecord = cls;
  v->offset = 32;
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::CreateObject, Summary(op, TypeCode::Object, cls, v, 0)), 1);
  EXPECT_EQ(op->valueWords[0], Addr(v)) << "the operand stays the variable";
  b.RunModule();
  ASSERT_EQ(g_New.calls, 1) << b.Code();
  EXPECT_EQ(g_New.args[0], b.Data(32)) << "the address of the variable's slot";
  EXPECT_EQ(g_New.args[1], 3u);
  EXPECT_EQ(g_New.args[3], 1u);

  CreationBench none;
  ExprOperand* bare = none.p.Operand(OperandKind::Global);
  EXPECT_EQ(CompileObjectCreation(none.c(), KeywordOp::CreateObject, Summary(bare, TypeCode::Object, cls)), 3);
  EXPECT_EQ(none.c()->CodeSize, 0u);
}

TEST(ObjectCreation, TheTraceOfVariablesInTheWatchedOffsets) {
  for (const int64_t offset : {int64_t{0xF000}, int64_t{0x12000}}) {
    CreationBench b;
    ClassRecord* cls = b.p.Class(ClassKind::Class, 64, "Point");
    VarRecord* v = b.p.Var(TypeCode::Object, Storage::Global);
    v->classRecord = cls;
    v->offset = offset;
    ExprOperand* op = b.p.Operand(OperandKind::Global, v);
    testing::internal::CaptureStderr();
    (void)CompileObjectCreation(b.c(), KeywordOp::CreateObject, Summary(op, TypeCode::Object, cls, v, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    if (offset == 0xF000) {
      EXPECT_EQ(err, "STAGE1_DIAG site-L2072: off=0xf000 type=0xa ArrReg=0 src=?:-1\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(ObjectCreation, NativeCreationsCallTheirRoutinesBySymbol) {
  REQUIRE_LLVM_MC();
  CreationBench b(true);
  b.Enter();
  ClassRecord* s = b.p.Class(ClassKind::Struct, 24, "Pair");
  VarRecord* v = b.p.StructVar(s, Storage::ByRef);  // no storage of its own
  v->offset = 16;
  ExprOperand* op = b.p.Operand(OperandKind::RefParam, v);
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::CreateStruct, Summary(op, TypeCode::Pointer, s, v, 0)), 1);
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  CallRecord* r = b.c()->ImportRefList;
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->Name, "ExecMallocForStruc$$2:1i0i");
  ASSERT_NE(r->Callee, nullptr);
  EXPECT_STREQ(r->Callee->name, "ExecMallocForStruc$$2:1i0i");
  EXPECT_EQ(FuncCodeOffset(r->Callee), -1);
  EXPECT_EQ(b.c()->CodeBuf[r->Site - 2], 0x48);
  EXPECT_EQ(b.c()->CodeBuf[r->Site - 1], 0x05) << "the site is add rax's immediate";
  const std::string code = b.Code();
  EXPECT_NE(code.find("movabs rsi, 24; mov rdi, qword ptr [r13 + 488]; lea rdi, [rbp + 16]; "
                      "mov rax, qword ptr [r13 + 648]; add rax, 0; sub rsp, 1024"),
            std::string::npos)
      << code;
  EXPECT_NE(code.find("call rax; add rsp, 1024; mov qword ptr [r13 + 576], rbp"), std::string::npos) << code;
}

TEST(ObjectCreation, InADefaultFormFunctionTheSlotIsInTheFrame) {
  REQUIRE_LLVM_MC();
  CreationBench b;
  b.Enter();
  ClassRecord* cls = b.p.Class(ClassKind::Class, 64, "Point");
  cls->number = 4;
  ExprOperand* op = b.p.Operand(TypeCode::Object);
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, cls)), 1);
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  ASSERT_EQ(op->valueKind, OperandKind::FrameTemp);
  const std::string code = b.Code();
  EXPECT_NE(code.find("lea rdi, " + MemOperandText("r14", t->offset) + "; mov rbx, qword ptr [r12 + 1800]; "
                      "mov rax, qword ptr [rbx + 8]"),
            std::string::npos)
      << code;
  EXPECT_EQ(code.find("576"), std::string::npos) << "the frame word is native code's";
}

// ---- The direct road ---------------------------------------------------------------------

TEST(ObjectCreation, NativeNewAllocatesWholePagesThroughAFixedUpCall) {
  REQUIRE_LLVM_MC();
  struct Case {
    int64_t size;
    const char* pages;
  };
  for (const Case k : {Case{0, "1"}, Case{4096, "1"}, Case{4097, "2"}}) {
    CreationBench b(true);
    b.Enter();
    ClassRecord* cls = b.p.Class(ClassKind::Class, k.size, "Point");
    ExprOperand* op = b.p.Operand(TypeCode::Object);
    CallRecord* before = b.c()->ImportRefList;
    const uint64_t fixups = Cx().Image->CallFixups.Count;
    ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, cls)), 1);
    ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
    const std::string code = b.Code();
    EXPECT_NE(code.find("mov qword ptr [rsp], " + std::string(k.pages)), std::string::npos) << code;
    EXPECT_NE(code.find("push r14; sub rsp, 1024"), std::string::npos) << code;
    EXPECT_NE(code.find("lea rax, [rip]; call rax; add rsp, 1024; pop r14; mov qword ptr [r13 + 576], rbp"),
              std::string::npos)
        << code;
    CallRecord* r = b.c()->ImportRefList;
    ASSERT_NE(r, before);
    EXPECT_EQ(r->Next, before);
    EXPECT_EQ(r->Site, -1);
    ASSERT_NE(r->Callee, nullptr);
    EXPECT_STREQ(r->Callee->name, "PgMemoryAlloc");
    EXPECT_EQ(FuncCodeOffset(r->Callee), -1);
    EXPECT_EQ(Cx().Image->CallFixups.Count, fixups + 1);
    EXPECT_EQ(op->valueKind, OperandKind::FrameTemp);
  }
}

TEST(ObjectCreation, ADeclaredAllocatorIsTheCallee) {
  CreationBench b(true);
  b.Enter();
  FuncRecord* mine = b.m.Function("ExecMallocForStruc");
  ClassRecord* s = b.p.Class(ClassKind::Struct, 24, "Pair");
  ExprOperand* op = b.p.Operand(TypeCode::Object);
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, s)), 1);
  EXPECT_EQ(b.c()->ImportRefList->Callee, mine);
  EXPECT_EQ(b.c()->ImportRefList->Name, nullptr) << "no name of its own for a declared callee";
  const std::string code = b.Code();
  EXPECT_NE(code.find("mov qword ptr [rsp + 8], 24; mov rdi, rcx; mov rsi, 24"), std::string::npos) << code;
}

// Among many functions (a list long enough for the name index) as among a
// few, the callee is the first function of exactly the allocator's name:
// a later one of the name, and names that only begin alike, are passed by.
TEST(ObjectCreation, TheFirstAllocatorOfItsNameInAShortOrLongListIsTheCallee) {
  struct Row {
    int before;      // functions ahead of the allocator
    int after;       // functions behind it
    bool second;     // another allocator of the name right behind it
    bool alike;      // names that only begin alike, ahead of it
    bool declared;   // false: no allocator at all (a routine is made)
  };
  const Row rows[] = {
      {0, 2, false, false, true},   {2, 2, true, true, true},     {0, 60, true, false, true},
      {30, 30, true, true, true},   {60, 0, false, true, true},   {59, 0, true, false, true},
      {3, 0, false, true, false},   {60, 10, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.before << " before, " << row.after << " after, second "
                                    << row.second << ", alike " << row.alike << ", declared " << row.declared);
    CreationBench b(true);
    b.Enter();
    std::vector<std::string> names;
    for (int i = 0; i < row.before + row.after; ++i) names.push_back("f" + std::to_string(i));
    for (int i = 0; i < row.before; ++i) b.m.Function(names[i].c_str());
    if (row.alike) {
      b.m.Function("ExecMallocForStru");
      b.m.Function("ExecMallocForStrucs");
    }
    FuncRecord* mine = row.declared ? b.m.Function("ExecMallocForStruc") : nullptr;
    if (row.second && row.declared) b.m.Function("ExecMallocForStruc");
    for (int i = row.before; i < row.before + row.after; ++i) b.m.Function(names[i].c_str());
    ClassRecord* s = b.p.Class(ClassKind::Struct, 24, "Pair");
    ExprOperand* op = b.p.Operand(TypeCode::Object);
    ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, s)), 1);
    FuncRecord* callee = b.c()->ImportRefList->Callee;
    ASSERT_NE(callee, nullptr);
    if (row.declared) {
      EXPECT_EQ(callee, mine);
    } else {
      EXPECT_STREQ(callee->name, "ExecMallocForStruc$$2:1i0i");
      for (FuncRecord* f = b.c()->funcList; IsRecord(f); f = f->next) EXPECT_NE(callee, f);
    }
  }
}

TEST(ObjectCreation, AClassMarkedNativeInTheDefaultFormPatchesItsSite) {
  CreationBench b;
  ClassRecord* cls = b.p.Class(ClassKind::Class, 100, "Fast");
  cls->native = 1;
  ExprOperand* op = b.p.Operand(TypeCode::Object);
  const uint64_t fixups = Cx().Image->CallFixups.Count;
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, cls)), 1);
  CallRecord* r = b.c()->ImportRefList;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Cx().Image->CallFixups.Count, fixups) << "no fixup: the site is patched";
  ASSERT_GT(r->Site, 0);
  uint32_t imm = 0;
  std::memcpy(&imm, b.c()->CodeBuf + r->Site, 4);
  EXPECT_EQ(imm, 0x00FFFFFFu);
  EXPECT_EQ(b.c()->CodeBuf[r->Site - 2], 0x48);
  EXPECT_EQ(b.c()->CodeBuf[r->Site - 1], 0x05) << "two bytes into add rax, imm32";
}

TEST(ObjectCreation, AMeasuringPassKeepsNoCallRecord) {
  CreationBench b(true);
  b.Enter();
  ClassRecord* cls = b.p.Class(ClassKind::Class, 64, "Point");
  ExprOperand* op = b.p.Operand(TypeCode::Object);
  CallRecord* before = b.c()->ImportRefList;
  b.c()->MeasurePass = 1;
  ASSERT_EQ(CompileObjectCreation(b.c(), KeywordOp::New, Summary(op, TypeCode::Object, cls)), 1);
  b.c()->MeasurePass = 0;
  EXPECT_EQ(b.c()->ImportRefList, before);
}

// ---- The constructor ---------------------------------------------------------------------

// A compiler whose call operation records the constructor calls asked of it.
class CtorProbe : public TYantCompiler {
 public:
  int64_t CallNode(ExprNode* call) override {
    const ExprOperand* request = AsOperand(call);
    callee = CallRequestCallee(request);
    const ExprOperand* object = CallRequestObject(request);
    objectKind = object->valueKind;
    objectRecord = object->valueWords[0];
    objectOperand = object;
    arguments = CallRequestArguments(request);
    ++calls;
    return 1;
  }
  FuncRecord* callee = nullptr;
  int64_t objectKind = 0;
  uint64_t objectRecord = 0;
  const ExprOperand* objectOperand = nullptr;
  const ExprOperand* arguments = nullptr;
  int calls = 0;
};

TEST(ObjectCreation, TheConstructorRunsOnTheNewObjectWithTheArgumentsThatFollow) {
  ModuleFixture m(Target::X64, false);  // the target words
  CompilerFixture<CtorProbe> f;
  CtorProbe* c = f.c;
  RecordPool p;
  FuncRecord* ctor = p.Func();
  ClassRecord* cls = p.Class(ClassKind::Class, 64, "Point");
  cls->constructorMark = static_cast<int64_t>(Addr(ctor));
  ExprOperand* op = p.Operand(TypeCode::Object);
  ExprOperand* list = p.Operand(0);
  list->base.kind = 7;  // an argument list
  ExprOperand* arg = p.Operand(TypeCode::Int);
  op->base.next = &list->base;
  list->base.next = &arg->base;
  ASSERT_EQ(CompileObjectCreation(c, KeywordOp::New, Summary(op, TypeCode::Object, cls)), 1);
  ASSERT_EQ(c->calls, 1);
  EXPECT_EQ(c->callee, ctor);
  EXPECT_EQ(c->arguments, arg);
  EXPECT_EQ(c->objectKind, OperandKind::StaticTemp);
  EXPECT_EQ(op->valueKind, OperandKind::StaticTemp);
  EXPECT_EQ(c->objectRecord, op->valueWords[0]) << "the constructor's object is the new object's temporary";

  // A declared variable's constructor runs on the variable itself; without
  // an argument list it gets no arguments.
  VarRecord* v = p.Var(TypeCode::Object, Storage::Global);
  v->classRecord = cls;
  ExprOperand* var = p.Operand(OperandKind::Global, v);
  ASSERT_EQ(CompileObjectCreation(c, KeywordOp::CreateObject, Summary(var, TypeCode::Object, cls, v, 0)), 1);
  ASSERT_EQ(c->calls, 2);
  EXPECT_EQ(c->objectOperand, var);
  EXPECT_EQ(c->arguments, nullptr);

  // No constructor, no call.
  ClassRecord* plain = p.Class(ClassKind::Class, 64, "Plain");
  ExprOperand* other = p.Operand(TypeCode::Object);
  ASSERT_EQ(CompileObjectCreation(c, KeywordOp::New, Summary(other, TypeCode::Object, plain)), 1);
  EXPECT_EQ(c->calls, 2);
}

}  // namespace
}  // namespace zav::codegen_test
