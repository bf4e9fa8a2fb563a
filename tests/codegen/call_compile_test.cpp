// The call compiler: which callee a call reaches (names, scopes, vcall,
// process_content, the refusals), the call site's bookkeeping, and the
// engine-convention call sequences, whose code runs here (x86-64) in both
// forms: the call reaches the callee with the default form's registers,
// the result comes back through the thread context, and the stack and the
// caller's registers are as they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "call_binding_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/calls/call_binding.h"
#include "codegen/calls/call_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/operands/operands.h"
#include "exec_harness.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

constexpr int64_t kByName = 23;
constexpr int64_t kBoundFunction = 1281;

// A call compiler for one form and target, the process-wide words it
// changes restored on destruction.
class CallFixture : public BindingFixture {
 public:
  explicit CallFixture(bool native = false, Target target = Target::X64, bool inFunction = true)
      : BindingFixture(native, inFunction) {
    saved_ = g_CompilerState;
    savedTransfer_ = Cx().Lowering->CallTransfer;
    g_CompilerState.TargetArm64 = target == Target::Arm64 ? 1 : 0;
    g_CompilerState.TargetArch = target == Target::Arm64 ? 3 : 2;
    if (target == Target::Arm64) c()->AsmBin->arm64Code = 1;
    savedFuncs_ = c()->funcList;
  }
  ~CallFixture() {
    c()->funcList = savedFuncs_;  // the test's declarations are the pool's, not the parser's
    g_CompilerState = saved_;
    Cx().Lowering->CallTransfer = savedTransfer_;
    Cx().Calls->PendingIndirectCall = PendingIndirectCall{};
  }

  // A declaration put at the head of the global function list.
  FuncRecord* Global(const char* name, std::initializer_list<ParamSpec> params = {}) {
    FuncRecord* f = Func(name, params);
    f->next = c()->funcList == savedFuncs_ ? nullptr : c()->funcList;
    c()->funcList = f;
    return f;
  }
  // A method put at the head of the class's method list.
  FuncRecord* Method(ClassRecord* cls, const char* name) {
    FuncRecord* f = Func(name, {});
    f->next = cls->methods;
    cls->methods = f;
    f->ownerClass = cls;
    return f;
  }
  // The call as the front end leaves a call by name.
  QualifiedRef* ByName(const char* name) {
    refs_.emplace_back();
    QualifiedRef* r = &refs_.back();
    r->name = const_cast<char*>(name);
    CallOperand()->valueKind = kByName;
    CallOperand()->valueWords[0] = reinterpret_cast<uint64_t>(r);
    return r;
  }
  // The call of a declaration the front end bound.
  void Bound(FuncRecord* f) {
    CallOperand()->valueKind = kBoundFunction;
    CallOperand()->valueWords[0] = reinterpret_cast<uint64_t>(f);
  }
  // The callee resolution alone.
  int64_t Resolve() {
    state = CallState{};
    state.c = c();
    state.call = CallOperand();
    return ResolveCallee(state);
  }
  int64_t Compile() { return c()->CallNode(CallOperand()); }
  std::vector<FuncRecord*> Chain() const {
    std::vector<FuncRecord*> chain;
    for (FuncRecord* f = state.callee; IsChainRecord(f) && chain.size() < 16; f = FuncNextOverload(f)) {
      chain.push_back(f);
    }
    return chain;
  }
  std::vector<uint8_t> Code() const { return std::vector<uint8_t>(c_()->CodeBuf, c_()->CodeBuf + c_()->CodeSize); }

  CallState state;

 private:
  const TYantCompiler* c_() const { return compiler.c; }
  CompilerProcessState saved_;
  FuncRecord* savedFuncs_ = nullptr;
  CallTransferState savedTransfer_;
  std::deque<QualifiedRef> refs_;
};

// ---------------------------------------------------------------------------
// Callees
// ---------------------------------------------------------------------------

TEST(CallCallee, NamesInsideAMethodChainTheGlobalsBeforeTheClassMethods) {
  CallFixture f;
  ClassRecord* cls = f.pool.Class(1, 0, "K");
  FuncRecord* m1 = f.Method(cls, "run");
  FuncRecord* other = f.Method(cls, "stop");
  FuncRecord* m2 = f.Method(cls, "run");  // head of the method list
  FuncRecord* g1 = f.Global("run");
  FuncRecord* g2 = f.Global("run");       // head of the global list
  (void)other;
  f.ByName("run")->currentClass = cls;
  EXPECT_EQ(f.Resolve(), -1);
  // The last match of each walk leads; the chain goes back through every
  // match once and ends.
  EXPECT_EQ(f.Chain(), (std::vector<FuncRecord*>{g1, g2, m1, m2}));

  // this_only_flag: the bare name finds only the globals; written through
  // this it still finds the methods.
  f.c()->thisOnly = 1;
  f.ByName("run")->currentClass = cls;
  EXPECT_EQ(f.Resolve(), -1);
  EXPECT_EQ(f.Chain(), (std::vector<FuncRecord*>{g1, g2}));
  QualifiedRef* viaThis = f.ByName("run");
  viaThis->currentClass = cls;
  viaThis->state = 1;
  EXPECT_EQ(f.Resolve(), -1);
  EXPECT_EQ(f.Chain(), (std::vector<FuncRecord*>{g1, g2, m1, m2}));
}

TEST(CallCallee, NamesThatNoDeclarationBindsAreRefusedOrBoundAtRunTime) {
  struct Case {
    const char* what;
    bool native;
    bool global;
    uint64_t lateBinding;
    const char* message;  // null: bound at run time
  };
  const std::string longName(5000, 'n');
  for (const Case& k : {
           Case{"::", false, true, 1, "The global scope qualifier :: names no global function of that name"},
           Case{"no late binding", false, false, 0, "Function couldn't be found"},
           Case{"native", true, false, 1,
                "The function missing is not declared (natively an undeclared function cannot be called: "
                "declare it), T-UNDECL"},
           Case{"default form", false, false, 1, nullptr},
       }) {
    CallFixture f(k.native);
    f.Global("present");
    f.c()->LateBinding = k.lateBinding;
    f.ByName("missing")->globalMark = k.global ? 1 : 0;
    if (k.message != nullptr) {
      EXPECT_EQ(f.Resolve(), 0) << k.what;
      EXPECT_EQ(f.c()->messages, std::vector<std::string>{k.message}) << k.what;
      continue;
    }
    EXPECT_EQ(f.Resolve(), -1) << k.what;
    ASSERT_NE(f.state.callee, nullptr);
    EXPECT_EQ(f.state.callee->kind, CallKind::RunTime);
    ASSERT_NE(f.state.record, nullptr);
    EXPECT_STREQ(f.state.record->Name, "missing");
    EXPECT_EQ(f.c()->ImportRefList, f.state.record) << "the record is linked";
    EXPECT_TRUE(f.c()->messages.empty());
  }
  // A name longer than the message buffer is cut, not written past it.
  CallFixture f(true);
  f.c()->LateBinding = 1;
  f.ByName(longName.c_str());
  EXPECT_EQ(f.Resolve(), 0);
  ASSERT_EQ(f.c()->messages.size(), 1u);
  EXPECT_EQ(f.c()->messages[0].size(), static_cast<size_t>(kReportBufferBytes - 1));
}

TEST(CallCallee, TheGlobalQualifierSkipsNoDeclarationWithoutItsMark) {
  CallFixture f;
  FuncRecord* g = f.Global("run");
  f.ByName("run")->globalMark = 1;
  EXPECT_EQ(f.Resolve(), -1);
  EXPECT_EQ(f.Chain(), std::vector<FuncRecord*>{g});
  EXPECT_EQ(f.state.record->GlobalQualifier, 1);
  EXPECT_EQ(f.state.record->ScopeClass, nullptr);
}

TEST(CallCallee, VcallTakesTheObjectAndTheSelectorOffTheArguments) {
  CallFixture f;
  ExprOperand* object = f.IntConst(1);
  ExprOperand* selector = f.IntConst(2);
  ExprOperand* arg = f.IntConst(3);
  f.Args({object, selector, arg});
  f.ByName("vcall");
  EXPECT_EQ(f.Resolve(), -1);
  ASSERT_NE(f.state.callee, nullptr);
  EXPECT_EQ(f.state.callee->kind, CallKind::Method);
  EXPECT_EQ(f.state.callee->virtualKind, 1);
  EXPECT_EQ(f.state.callee->virtualNumber, 1);
  EXPECT_EQ(f.state.callee->returnType, -1);
  EXPECT_EQ(CallRequestObject(f.CallOperand()), object);
  EXPECT_EQ(f.state.record->Selector, selector);
  EXPECT_EQ(f.state.record->VcallFlag, 1);
  EXPECT_EQ(f.List(), std::vector<ExprOperand*>{arg});

  // With one argument vcall is an ordinary name.
  CallFixture g;
  FuncRecord* declared = g.Global("vcall");
  g.Args({g.IntConst(1)});
  g.ByName("vcall");
  EXPECT_EQ(g.Resolve(), -1);
  EXPECT_EQ(g.state.callee, declared);
  EXPECT_EQ(g.state.record->VcallFlag, 0);
}

TEST(CallCallee, ProcessContentTakesTheForwardingLinkOrIsRefusedWithoutOne) {
  CallFixture f;
  FuncRecord* holder = f.Func("container", {});
  holder->virtualKind = 2;
  f.CallOperand()->valueKind = CallOperandKind::ProcessContent;
  f.CallOperand()->valueWords[0] = reinterpret_cast<uint64_t>(holder);
  EXPECT_EQ(f.Compile(), 0);
  EXPECT_EQ(f.c()->messages,
            std::vector<std::string>{"process_content: the function that holds it forwards to no function"});
  EXPECT_EQ(f.CallOperand()->base.kind, 0u) << "the request keeps its state";

  FuncRecord* target = f.Func("content", {});
  SetFuncNextOverload(target, holder);  // left over from another call
  holder->twin = target;
  EXPECT_EQ(f.Resolve(), -1);
  EXPECT_EQ(f.state.callee, target);
  EXPECT_TRUE(f.state.viaForwarding);
  EXPECT_EQ(FuncNextOverload(target), nullptr);
}

TEST(CallCallee, BoundCalleesChainTheSameNamedDeclarationsThatFollowThem) {
  CallFixture f;
  FuncRecord* later = f.Global("run");
  FuncRecord* bound = f.Global("run");
  f.Global("other");
  FuncRecord* first = f.Global("run");
  f.Bound(bound);
  EXPECT_EQ(f.Resolve(), -1);
  EXPECT_EQ(f.Chain(), (std::vector<FuncRecord*>{bound, later}));
  EXPECT_EQ(FuncNextOverload(first), bound);

  // sizeof through the macro handler: 1 even when the handler refuses.
  CallFixture g;
  FuncRecord* macro = g.Func("notsizeof", {});
  macro->kind = CallKind::Macro;
  g.Bound(macro);
  EXPECT_EQ(g.Compile(), 1);
  EXPECT_EQ(g.c()->messages, std::vector<std::string>{"Unknown macro function"});
}

// ---------------------------------------------------------------------------
// The call site
// ---------------------------------------------------------------------------

TEST(CallSite, BodilessNonVirtualImportsAreRefusedInTheDefaultFormWithABoundedMessage) {
  struct Case {
    const char* what;
    bool native;
    std::string className;
    std::string method;
    bool refused;
  };
  const std::string longClass(700, 'C');
  for (const Case& k : {Case{"default form", false, "Shared", "get", true},
                        Case{"native code", true, "Shared", "get", false},
                        Case{"destructor", false, "Shared", "~Shared", false},
                        Case{"constructor", false, "Shared", "Shared", false},
                        Case{"long names", false, longClass, std::string(700, 'm'), true}}) {
    CallFixture f(k.native);
    ClassRecord* cls = f.pool.Class(4, 8, k.className.c_str());
    cls->modifier = 4;
    FuncRecord* m = f.Method(cls, k.method.c_str());
    m->kind = CallKind::Method;
    FuncCallKind(m) = 1;
    SetFuncImportSource(m, cls);
    f.Bound(m);
    const int64_t r = f.Compile();
    const bool refusal = !f.c()->messages.empty() && f.c()->messages[0].rfind(k.className.substr(0, 64), 0) == 0;
    EXPECT_EQ(refusal, k.refused) << k.what;
    if (!k.refused) continue;
    EXPECT_EQ(r, 0) << k.what;
    if (k.className == "Shared") {
      EXPECT_EQ(f.c()->messages[0],
                "Shared::get is not virtual: a non-virtual method of an imported class has no body in this "
                "module (a return-only import stub). Declare it virtual in the shared class");
    } else {
      EXPECT_EQ(f.c()->messages[0].size(), 399u) << "cut to the 400-byte buffer";
    }
  }
}

TEST(CallSite, ImportedVirtualMethodsGrowTheirFrameByTheHomeAreaOnce) {
  CallFixture f;
  ClassRecord* cls = f.pool.Class(4, 8, "Shared");
  FuncRecord* m = f.Method(cls, "get");
  m->kind = CallKind::Method;
  m->virtualKind = 1;
  m->virtualNumber = 2;
  FuncCodeOffset(m) = -1;
  FuncFrameSize(m) = 48;
  m->paramBytesFinal = 16;
  for (int i = 0; i < 2; ++i) {
    f.Bound(m);
    f.CallOperand()->base.kind = 2;
    f.state = CallState{};
    f.state.c = f.c();
    f.state.call = f.CallOperand();
    ASSERT_EQ(ResolveCallee(f.state), -1);
    ASSERT_TRUE(PrepareCallSite(f.state));
    ASSERT_NE(f.state.record, nullptr) << "a record for the method call";
    EXPECT_EQ(f.state.record->NoExplicitObject, 1);
    EXPECT_EQ(f.state.record->Site, -1) << "virtual: nothing to patch";
  }
  EXPECT_EQ(FuncFrameSize(m), 80);
  EXPECT_EQ(m->paramBytesFinal, 48);
  EXPECT_EQ(FuncEndFrameSize(m), 80);
}

TEST(CallSite, ACompiledCallIsThePendingResult) {
  CallFixture f;
  FuncRecord* g = f.Global("g");
  FuncCodeOffset(g) = 0x40;
  f.c()->CallResultOperand = f.pool.Operand(kCallResultKind);  // an earlier call's
  f.Bound(g);
  ASSERT_EQ(f.Compile(), 1);
  EXPECT_EQ(f.c()->CallResultOperand, f.CallOperand());
  EXPECT_EQ(f.CallOperand()->valueKind, kCallResultKind);
  EXPECT_EQ(f.CallOperand()->base.kind, 5u);
  EXPECT_EQ(f.c()->LastCallType, TypeCode::Int);
}

TEST(CallSite, TheSideFileRecordOfACallAndTheRecordsPosition) {
  CallFixture f;
  FuncRecord* g = f.Global("g");  // not compiled yet: the call gets a record
  FuncDefLine(g) = 42;
  char path[] = "/tmp/zav_call_dg_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  f.c()->DgFile = FileOpen(path, "wn");
  ASSERT_NE(f.c()->DgFile, -1);
  const std::vector<uint8_t> before(16, 0xEE);
  ASSERT_EQ(FileWrite(f.c()->DgFile, before.data(), before.size()), 16);
  f.Bound(g);
  ASSERT_EQ(f.Compile(), 1);
  ASSERT_NE(f.c()->ImportRefList, nullptr);
  EXPECT_EQ(f.c()->ImportRefList->DgPos, 16);
  EXPECT_EQ(FileTell(f.c()->DgFile), 56);
  FileClose(f.c()->DgFile);
  f.c()->DgFile = 0;
  FILE* in = std::fopen(path, "rb");
  ASSERT_NE(in, nullptr);
  uint64_t words[5] = {};
  ASSERT_EQ(std::fseek(in, 16, SEEK_SET), 0);
  EXPECT_EQ(std::fread(words, 8, 5, in), 5u);
  std::fclose(in);
  unlink(path);
  EXPECT_EQ(words[0], 8u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 42u) << "the callee's definition marker";
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(words[4], 0u) << "the callee's code offset";
}

TEST(CallSite, ACallCompiledWhileMeasuringLeavesNoRecordAndNoRelocation) {
  CallFixture f(true);
  FuncRecord* later = f.Global("later");
  FuncRecord* done = f.Global("done");
  FuncCodeOffset(done) = 0x40;
  f.c()->MeasurePass = 1;
  f.Bound(later);
  EXPECT_EQ(f.Compile(), 1);
  f.CallOperand()->base.kind = 2;
  f.Bound(done);
  EXPECT_EQ(f.Compile(), 1);
  f.c()->MeasurePass = 0;
  EXPECT_EQ(f.c()->ImportRefList, nullptr);
  EXPECT_EQ(GetRelocCount(f.c()), 0u);
}

TEST(CallSite, StructResultsByValue) {
  CallFixture f(true);
  ClassRecord* point = f.pool.Struct({TypeCode::Int, TypeCode::Int});
  FuncRecord* g = f.Global("g");
  FuncCodeOffset(g) = 0x40;
  g->returnType = TypeCode::Pointer;
  g->returnPointee = TypeCode::StructType;
  g->returnClass = point;
  ASSERT_NE(ReturnsStructByValue(g), 0);
  f.Bound(g);
  // The lowering reserves the area in the caller's frame: the result
  // becomes a local naming it, filled from rax and rdx after the call.
  FuncStackSize(f.c()->currentFunction) = 0x40;
  const auto frame = static_cast<int64_t>(FuncStackSize(f.c()->currentFunction));
  EXPECT_EQ(f.Compile(), 1) << ::testing::PrintToString(f.c()->messages);
  EXPECT_EQ(Cx().Calls->StructRetTemp, frame);
  Cx().Calls->StructRetTemp = 0;
  EXPECT_EQ(FuncStackSize(f.c()->currentFunction), static_cast<uint64_t>(frame) + 16);
  EXPECT_EQ(f.CallOperand()->valueKind, 16);
  const auto* v = reinterpret_cast<const VarRecord*>(f.CallOperand()->valueWords[0]);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, TypeCode::Pointer);
  EXPECT_EQ(v->pointee, 772) << "the return type code is not 771";
  EXPECT_EQ(v->classRecord, point);
  EXPECT_EQ(v->offset, frame);
  EXPECT_EQ(f.c()->CallResultOperand, nullptr);
  // rax (and rdx) stored into the area after the release.
  const std::vector<uint8_t> code = f.Code();
  uint8_t store[16];
  const uint64_t n = EmitStoreRetPairX86(store, static_cast<int32_t>(frame), 16);
  ASSERT_GE(code.size(), n);
  EXPECT_EQ(Hex(code.data() + code.size() - n, n), Hex(store, n));

  // The default form does not refuse it.
  CallFixture h;
  FuncRecord* k = h.Global("k");
  FuncCodeOffset(k) = 0x40;
  k->returnType = TypeCode::Pointer;
  k->returnPointee = TypeCode::StructType;
  k->returnClass = point;
  h.Bound(k);
  EXPECT_EQ(h.Compile(), 1);
  EXPECT_TRUE(h.c()->messages.empty());
}

// ---------------------------------------------------------------------------
// Engine-convention sequences
// ---------------------------------------------------------------------------

// The guarded frame pair's common case of a block the thread owns, in line
// before the call of each entry, which it jumps past (FrameTakeInline,
// FrameGiveBackInline).
const char* const kFrameTakeInLine =
    "mov r8, qword ptr [r13 + 752]; test r8, r8; je 229; mov rax, qword ptr fs:[0]; "
    "cmp qword ptr [rdi + 24], rax; jne 210; cmp qword ptr [r8 + 152], 0; jne 196; "
    "lea r9, [rsi - 5]; cmp r9, 247; ja 179; add r9, 16; and r9, -8; "
    "mov rax, qword ptr [rdi + 8]; lea rcx, [rax + r9]; cmp rcx, qword ptr [rdi]; ja 154; "
    "lea rax, [rdi + rax + 32]; xorps xmm0, xmm0; cmp r9, 64; "
    "ja 27; movups xmmword ptr [rax], xmm0; movups xmmword ptr [rax + r9 - 16], xmm0; "
    "cmp r9, 32; jbe 100; movups xmmword ptr [rax + 16], xmm0; "
    "movups xmmword ptr [rax + r9 - 32], xmm0; jmp 88; movups xmmword ptr [rax], xmm0; "
    "movups xmmword ptr [rax + 16], xmm0; movups xmmword ptr [rax + 32], xmm0; "
    "movups xmmword ptr [rax + 48], xmm0; movups xmmword ptr [rax + r9 - 64], xmm0; "
    "movups xmmword ptr [rax + r9 - 48], xmm0; movups xmmword ptr [rax + r9 - 32], xmm0; "
    "movups xmmword ptr [rax + r9 - 16], xmm0; cmp r9, 128; jbe 40; "
    "movups xmmword ptr [rax + 64], xmm0; movups xmmword ptr [rax + 80], xmm0; "
    "movups xmmword ptr [rax + 96], xmm0; movups xmmword ptr [rax + 112], xmm0; "
    "movups xmmword ptr [rax + r9 - 128], xmm0; movups xmmword ptr [rax + r9 - 112], xmm0; "
    "movups xmmword ptr [rax + r9 - 96], xmm0; movups xmmword ptr [rax + r9 - 80], xmm0; "
    "mov dword ptr [rax + r9 - 4], r9d; mov qword ptr [rdi + 8], rcx; lea r11, [rip + 17]; "
    "mov qword ptr [r8 + 312], r11; jmp 8; ";
// The call of a script function on the System V target: bare where the
// stack lies on a 16-byte boundary, aligned through rbp elsewhere.
const char* const kScriptCallInLine =
    "test spl, 15; je 16; push rbp; mov rbp, rsp; and rsp, -16; call rax; mov rsp, rbp; pop rbp; jmp 2; call rax; ";
const char* const kFrameGiveBackInLine =
    "cmp qword ptr [r13 + 752], 0; je 39; mov rax, qword ptr fs:[0]; "
    "cmp qword ptr [rdi + 24], rax; jne 24; "
    "mov rax, qword ptr [rdi + 8]; mov ecx, dword ptr [rdi + rax + 28]; mov rdx, rax; "
    "sub rdx, rcx; cmovb rdx, rax; mov qword ptr [rdi + 8], rdx; "
    "jmp 8; ";

// The default-form call of a compiled function without arguments, on
// x86-64, as llvm-mc reads it.
TEST(CallSequence, TheDefaultFormCallOfACompiledFunction) {
  REQUIRE_LLVM_MC();
  CallFixture f;
  FuncRecord* g = f.Global("g");
  FuncCodeOffset(g) = 0x40;
  f.Bound(g);
  ASSERT_EQ(f.Compile(), 1);
  const std::vector<uint8_t> code = f.Code();
  EXPECT_EQ(X64Listing(code.data(), code.size()),
            // the argument block: a new frame (r15 is the allocation's
            // before anything reads it, r14 the frame's, and the module
            // word stays in the context)
            "push r14; push r12; "
            "movabs rax, 0; movabs rdx, 0; mov rsi, rax; mov rdi, qword ptr [r13 + 584]; " +
                std::string(kFrameTakeInLine) +
                "call qword ptr [r12 + 1864]; mov r15, rax; mov r14, rax; "
            "mov rax, qword ptr [r13 + 576]; mov qword ptr [r15 + 24], rax; mov qword ptr [r13 + 576], r15; "
            "mov rax, qword ptr [r13 + 648]; add rax, 64; "
            "mov r14, r15; "
            "mov r15, qword ptr [r13 + 504]; " +
                kScriptCallInLine + "mov rdi, qword ptr [r13 + 584]; " + kFrameGiveBackInLine + "call qword ptr [r12 + 1856]; pop r12; pop r14");
}

// The frame, the count and the context go into rdi, rsi and rdx before the
// call only for a callee whose entry may read them: a plain compiled
// function of either kind reads none of them, while a thread body, a
// dynamic, variadic, own-frame, exported or late-bound function, or any
// function under the trace record, keeps the three loads.
TEST(CallSequence, OnlyACalleeThatMayReadThemGetsTheArgumentRegisters) {
  REQUIRE_LLVM_MC();
  constexpr const char* kLoads = "movabs rsi, 0; mov rdi, r15; mov rdx, r13; add rax, 64; ";
  constexpr const char* kNoLoads = "mov rax, qword ptr [r13 + 648]; add rax, 64; mov r14, r15; ";
  struct Kind {
    const char* name;
    void (*mark)(FuncRecord* g, TYantCompiler* c);
    bool loads;
  };
  const Kind kinds[] = {
      {"plain", [](FuncRecord*, TYantCompiler*) {}, false},
      {"by-value parameters", [](FuncRecord* g, TYantCompiler*) { g->kind = 1; }, false},
      {"thread body", [](FuncRecord* g, TYantCompiler*) { g->thread = 1; }, true},
      {"dynamic", [](FuncRecord* g, TYantCompiler*) { g->dynamic = 1; }, true},
      {"variadic", [](FuncRecord* g, TYantCompiler*) { g->variadicKind = 4; }, true},
      {"own frame", [](FuncRecord* g, TYantCompiler*) { FuncOwnFrame(g) = 1; }, true},
      {"exported", [](FuncRecord* g, TYantCompiler*) { g->exported = 1; }, true},
      {"late-bound", [](FuncRecord* g, TYantCompiler*) { g->lateBound = 1; }, true},
      {"traced", [](FuncRecord*, TYantCompiler* c) { c->TraceOn = 1; }, true},
  };
  for (const Kind& k : kinds) {
    CallFixture f;
    FuncRecord* g = f.Global("g");
    FuncCodeOffset(g) = 0x40;
    const uint64_t traceOn = f.c()->TraceOn;
    k.mark(g, f.c());
    f.Bound(g);
    ASSERT_EQ(f.Compile(), 1) << k.name;
    f.c()->TraceOn = traceOn;
    const std::vector<uint8_t> code = f.Code();
    const std::string listing = X64Listing(code.data(), code.size());
    EXPECT_EQ(listing.find(kLoads) != std::string::npos, k.loads) << k.name << ": " << listing;
    EXPECT_EQ(listing.find(kNoLoads) != std::string::npos, !k.loads) << k.name << ": " << listing;
    EXPECT_NE(listing.find("call rax; "), std::string::npos) << k.name;
  }
}

// The in-line take for the size a call's completion writes: the size's
// rounding and range check become the rounded size itself, an immediate of
// the new top's lea and of the trailer's store, the clearing the stores that
// size needs (the first at the frame, the last ending at its rounded size)
// with the tail of the take right behind them, the overflow jump still
// lands on the entry's call and the checks before the size stay as
// FrameTakeInline wrote them; a take made already is made again for the
// size written again. A size the entry alone takes and a size placeholder
// in rax are left alone.
TEST(CallSequence, TheInLineTakeIsMadeForTheSizeTheCompletionWrites) {
  REQUIRE_LLVM_MC();
  const TargetOps& t = kX64Target;
  ASSERT_NE(t.FixFrameTakeSize, nullptr);
  EXPECT_EQ(kArm64Target.FixFrameTakeSize, nullptr);
  constexpr uint8_t kCallEntry[] = {0x41, 0xFF, 0x94, 0x24, 0x48, 0x07, 0x00, 0x00};  // call [r12 + 1864]
  struct Site {
    std::vector<uint8_t> code;
    uint64_t takeAt = 0, takeEnd = 0;
  };
  const auto makeSite = [&](bool intoRsi, bool noteIndex) {
    Site s;
    s.code.resize(512, 0xCC);
    uint8_t* out = s.code.data();
    uint64_t n = intoRsi ? t.SizePlaceholderRsi(out) : t.SizePlaceholder(out);
    for (uint8_t b : {0x48, 0xBA, 0x02, 0, 0, 0, 0, 0, 0, 0}) out[n++] = b;  // movabs rdx, 2
    if (!intoRsi) {
      for (uint8_t b : {0x48, 0x89, 0xC6}) out[n++] = b;  // mov rsi, rax
    }
    for (uint8_t b : {0x49, 0x8B, 0xBD, 0x48, 0x02, 0x00, 0x00}) out[n++] = b;  // mov rdi, [r13 + 584]
    const uint64_t note = noteIndex ? 8 : 0;
    n += t.FrameTakeInline(out + n, noteIndex);
    s.takeEnd = n;
    std::memcpy(out + n, kCallEntry, sizeof kCallEntry);
    n += sizeof kCallEntry;
    t.LandFrameTakeInline(out + s.takeEnd, sizeof kCallEntry);
    s.code.resize(n);
    s.takeAt = 10 + 10 + 7 + (intoRsi ? 0 : 3) + note;
    return s;
  };
  const uint64_t past = t.sizePlaceholderAt + 8;  // just past the size's immediate
  for (const uint64_t size : {5, 12, 13, 60, 96, 100, 116, 117, 124, 125, 200, 252}) {
    for (const bool noteIndex : {false, true}) {
      Site s = makeSite(true, noteIndex);
      const std::vector<uint8_t> before = s.code;
      ASSERT_TRUE(t.FixFrameTakeSize(s.code.data() + past, s.code.size() - past, size)) << size;
      ASSERT_EQ(s.code.size(), before.size());
      const uint64_t s2 = (size + 11) & ~uint64_t{7};
      const uint64_t d = s.takeEnd + sizeof kCallEntry;  // past the entry's call
      // The checks before the size and the entry's call stay as they were.
      EXPECT_EQ(std::memcmp(s.code.data(), before.data(), s.takeAt + 49), 0) << size;
      EXPECT_EQ(std::memcmp(s.code.data() + s.takeEnd, kCallEntry, sizeof kCallEntry), 0) << size;
      // The tail right behind the stores: the trailer (the rounded size
      // at its place) and the top stored, the entry's return address (D)
      // noted and a jump there, int3 after it.
      std::vector<uint8_t> tail = {0xC7, 0x80};
      for (const uint64_t word : {s2 - 4, s2}) {
        for (int b = 0; b < 4; ++b) tail.push_back(static_cast<uint8_t>(word >> (8 * b)));
      }
      for (uint8_t b : {0x48, 0x89, 0x4F, 0x08, 0x4C, 0x8D, 0x1D}) tail.push_back(b);
      const auto tailAt = static_cast<uint64_t>(
          std::search(s.code.begin() + static_cast<int64_t>(s.takeAt + 49), s.code.end(), tail.begin(), tail.end()) -
          s.code.begin());
      ASSERT_LT(tailAt + 33, s.takeEnd) << size;
      int32_t rel = 0;
      std::memcpy(&rel, s.code.data() + tailAt + 17, 4);
      EXPECT_EQ(tailAt + 21 + static_cast<uint64_t>(static_cast<int64_t>(rel)), d) << size;
      EXPECT_EQ(s.code[tailAt + 21], 0x4D) << size;  // mov %r11,0x138(%r8)
      ASSERT_EQ(s.code[tailAt + 28], 0xE9) << size;  // jmp D
      std::memcpy(&rel, s.code.data() + tailAt + 29, 4);
      EXPECT_EQ(tailAt + 33 + static_cast<uint64_t>(static_cast<int64_t>(rel)), d) << size;
      for (uint64_t b = tailAt + 33; b < s.takeEnd; ++b) EXPECT_EQ(s.code[b], 0xCC) << size << " byte " << b;
      const std::string text = X64Listing(s.code.data() + s.takeAt + 49, tailAt - s.takeAt - 49);
      EXPECT_EQ(text.rfind("mov rax, qword ptr [rdi + 8]; lea rcx, [rax + " + std::to_string(s2) +
                               "]; cmp rcx, qword ptr [rdi]; ",
                           0),
                0u)
          << size << ": " << text;
      // The rounded size is an immediate where it is used: no register holds it.
      EXPECT_EQ(text.find("rsi"), std::string::npos) << size << ": " << text;
      EXPECT_EQ(text.find("r9"), std::string::npos) << size << ": " << text;
      // The overflow jump (ja rel32 at 14 bytes in) lands on the entry's call.
      const uint8_t* ja = s.code.data() + s.takeAt + 49 + 14;
      ASSERT_EQ(ja[0], 0x0F);
      ASSERT_EQ(ja[1], 0x87);
      std::memcpy(&rel, ja + 2, 4);
      EXPECT_EQ(static_cast<uint64_t>(ja + 6 + rel - s.code.data()), s.takeEnd) << size;
      // The stores: from the frame's first byte to its rounded size, no byte past it.
      std::vector<bool> cleared(s2 + 64, false);
      size_t from = 0;
      const std::string store = "movups xmmword ptr [rax";
      while ((from = text.find(store, from)) != std::string::npos) {
        from += store.size();
        uint64_t off = 0;
        if (text.compare(from, 3, " + ") == 0) off = std::stoull(text.substr(from + 3));
        ASSERT_LE(off + 16, s2) << size << ": " << text;
        for (uint64_t b = off; b < off + 16; ++b) cleared[b] = true;
      }
      for (uint64_t b = 0; b < s2; ++b) EXPECT_TRUE(cleared[b]) << size << " byte " << b;
      // Made again for the same size it stays as it is; made for another
      // size first, it is the take made for this size at once.
      const std::vector<uint8_t> made = s.code;
      EXPECT_TRUE(t.FixFrameTakeSize(s.code.data() + past, s.code.size() - past, size)) << size;
      EXPECT_EQ(s.code, made) << size;
      Site other = makeSite(true, noteIndex);
      ASSERT_TRUE(t.FixFrameTakeSize(other.code.data() + past, other.code.size() - past, size == 5 ? 252 : 5));
      EXPECT_TRUE(t.FixFrameTakeSize(other.code.data() + past, other.code.size() - past, size)) << size;
      EXPECT_EQ(other.code, made) << size;
    }
  }
  for (const uint64_t size : {0, 4, 253, 4096}) {
    Site s = makeSite(true, true);
    const std::vector<uint8_t> before = s.code;
    EXPECT_FALSE(t.FixFrameTakeSize(s.code.data() + past, s.code.size() - past, size)) << size;
    EXPECT_EQ(s.code, before) << size;
    // A take made for a size, then given one the entry alone takes, jumps to the entry's call.
    ASSERT_TRUE(t.FixFrameTakeSize(s.code.data() + past, s.code.size() - past, 96));
    ASSERT_TRUE(t.FixFrameTakeSize(s.code.data() + past, s.code.size() - past, size)) << size;
    const uint8_t* jump = s.code.data() + s.takeAt + 49;
    ASSERT_EQ(jump[0], 0xE9) << size;
    int32_t rel = 0;
    std::memcpy(&rel, jump + 1, 4);
    EXPECT_EQ(static_cast<uint64_t>(jump + 5 + rel - s.code.data()), s.takeEnd) << size;
  }
  Site inRax = makeSite(false, true);
  const std::vector<uint8_t> before = inRax.code;
  EXPECT_FALSE(t.FixFrameTakeSize(inRax.code.data() + past, inRax.code.size() - past, 96));
  EXPECT_EQ(inRax.code, before);
  // Bytes cut short are not read past their end.
  Site shortSite = makeSite(true, true);
  EXPECT_FALSE(t.FixFrameTakeSize(shortSite.code.data() + past, shortSite.takeEnd - past - 1, 96));
}

// A direct call whose code from D to its callee is the frame's link,
// argument stores of whole words from the caller's frames and the call
// gets a take that clears every byte of the frame but those words (the
// stores write them before anything can read them) where that saves a
// store, and links the frame and enters the callee with r14 alone: D
// starts with a nop that only the entry's way runs (the in-line way jumps
// past it; the entry's return address stays D), the link and the loads
// of the link word go through r14, mov r14, r15 is gone and the stack's
// alignment takes its bytes, so the callee's offset and the call stay
// where they were. The rest of the take, the entry's loads before its call
// included, stays as it was. Any other step there (a store into the
// frame's head, a word cut in two, the trailer's word, a call, a load
// through another register, a run that does not end in the callee's
// entry) leaves every byte alone.
TEST(CallSequence, ADirectCallsTakeLeavesOutTheArgumentWordsAndItsLinkKeepsToR14) {
  REQUIRE_LLVM_MC();
  const TargetOps& t = kX64Target;
  ASSERT_NE(t.TrimDirectCallEntry, nullptr);
  EXPECT_EQ(kArm64Target.TrimDirectCallEntry, nullptr);
  constexpr uint8_t kCallEntry[] = {0x41, 0xFF, 0x94, 0x24, 0x48, 0x07, 0x00, 0x00};  // call [r12 + 1864]
  const std::vector<uint8_t> link = {0x49, 0x89, 0xC7, 0x49, 0x89, 0xC6, 0x49, 0x8B, 0x85, 0x40, 0x02, 0x00,
                                     0x00, 0x49, 0x89, 0x47, 0x18, 0x4D, 0x89, 0xBD, 0x40, 0x02, 0x00, 0x00};
  const std::vector<uint8_t> address = {0x49, 0x8B, 0x85, 0x88, 0x02, 0x00, 0x00, 0x48, 0x05, 0x58, 0x04, 0x00, 0x00};
  // mov r14, r15; mov r15, [r13 + 504]; the call, aligned where the stack is not
  const std::vector<uint8_t> enter = {0x4D, 0x89, 0xFE, 0x4D, 0x8B, 0xBD, 0xF8, 0x01, 0x00, 0x00, 0x40, 0xF6,
                                      0xC4, 0x0F, 0x74, 0x10, 0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xE4, 0xF0,
                                      0xFF, 0xD0, 0x48, 0x89, 0xEC, 0x5D, 0xEB, 0x02, 0xFF, 0xD0};
  const std::vector<uint8_t> after = {0x49, 0x8B, 0xBD, 0x48, 0x02, 0x00, 0x00};  // mov rdi, [r13 + 584]
  const auto le32 = [](std::vector<uint8_t>* v, int64_t d) {
    for (int b = 0; b < 4; ++b) v->push_back(static_cast<uint8_t>(static_cast<uint64_t>(d) >> (8 * b)));
  };
  // mov rsi, [rax + from]; mov [r14 + to], rsi (disp32 forms, as the fold writes them)
  const auto copy = [&](int64_t from, int64_t to) {
    std::vector<uint8_t> v = {0x48, 0x8B, 0xB0};
    le32(&v, from);
    for (uint8_t b : {0x49, 0x89, 0xB6}) v.push_back(b);
    le32(&v, to);
    return v;
  };
  const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const std::vector<uint8_t> viaRcx = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00,  // mov rcx, [r13 + 0x240]
                                       0x48, 0x8B, 0x49, 0x18,                    // mov rcx, [rcx + 0x18]
                                       0x48, 0x8B, 0x71, 0x30,                    // mov rsi, [rcx + 0x30]
                                       0x49, 0x89, 0x76, 0x30};                   // mov [r14 + 0x30], rsi
  const std::vector<uint8_t> viaLink = {0x49, 0x8B, 0x4F, 0x18,  // mov rcx, [r15 + 0x18]
                                        0x48, 0x8B, 0x71, 0x28,  // mov rsi, [rcx + 0x28]
                                        0x49, 0x89, 0x76, 0x20};  // mov [r14 + 0x20], rsi
  struct Case {
    const char* what;
    uint64_t size;
    std::vector<uint8_t> run;
    bool made;                    // the call is made so
    std::vector<uint64_t> words;  // the frame offsets left out
    bool callee = true;           // the run ends in the callee's entry
  };
  const std::vector<uint8_t> eight = join({copy(0x60, 0x20), copy(0x30, 0x28), copy(0x38, 0x30), copy(0x40, 0x38),
                                           copy(0x48, 0x40), copy(0x50, 0x48), copy(0x58, 0x50), copy(0x28, 0x58)});
  const std::vector<Case> cases = {
      {"one argument", 0x60, copy(0x28, 0x20), true, {0x20}},
      {"eight arguments", 0xB8, eight, true, {0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x58}},
      {"arguments past locals", 0x60, join({copy(0x28, 0x30), copy(0x30, 0x38)}), true, {0x30, 0x38}},
      {"words apart", 0x80, join({copy(0x28, 0x20), copy(0x30, 0x30)}), true, {0x20, 0x30}},
      {"through an outer frame", 0x60, viaRcx, true, {0x30}},
      {"through the link word, twice", 0x60, join({viaLink, viaLink}), true, {0x20}},
      {"the last words before the trailer's", 0x60, join({copy(0x28, 0x50), copy(0x30, 0x58)}), true, {0x50, 0x58}},
      {"a word whose leaving out saves no store", 0x60, copy(0x28, 0x58), true, {}},
      {"a store into the head", 0x60, copy(0x28, 0x18), false, {}},
      {"a word cut in two", 0x60, copy(0x28, 0x24), false, {}},
      {"the trailer's word", 0x60, copy(0x28, 0x60), false, {}},
      {"a call between", 0x60, join({copy(0x28, 0x20), {0xFF, 0xD0}}), false, {}},
      {"a load through rdx", 0x60, {0x48, 0x8B, 0x72, 0x08, 0x49, 0x89, 0x76, 0x20}, false, {}},
      {"no callee entry after", 0x60, copy(0x28, 0x20), false, {}, false},
  };
  for (const Case& k : cases) {
    for (const bool noteIndex : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (noteIndex ? ", index noted" : ""));
      std::vector<uint8_t> code(512, 0xCC);
      uint8_t* out = code.data();
      uint64_t n = t.SizePlaceholderRsi(out);
      std::memcpy(out + t.sizePlaceholderAt, &k.size, 8);  // as the completion writes it
      for (uint8_t b : {0x48, 0xBA, 0x03, 0, 0, 0, 0, 0, 0, 0}) out[n++] = b;  // movabs rdx, 3
      for (uint8_t b : {0x49, 0x8B, 0xBD, 0x48, 0x02, 0x00, 0x00}) out[n++] = b;  // mov rdi, [r13 + 584]
      const uint64_t takeAt = n + (noteIndex ? 8 : 0);
      n += t.FrameTakeInline(out + n, noteIndex);
      const uint64_t takeEnd = n;
      std::memcpy(out + n, kCallEntry, sizeof kCallEntry);
      n += sizeof kCallEntry;
      t.LandFrameTakeInline(out + takeEnd, sizeof kCallEntry);
      const uint64_t d = n;
      code.resize(n);
      const std::vector<uint8_t> tail =
          join({link, k.run, k.callee ? join({address, enter}) : std::vector<uint8_t>(12, 0x90), after});
      code.insert(code.end(), tail.begin(), tail.end());
      const uint64_t past = t.sizePlaceholderAt + 8;
      ASSERT_TRUE(t.FixFrameTakeSize(code.data() + past, code.size() - past, k.size));
      const std::vector<uint8_t> whole = code;
      ASSERT_EQ(t.TrimDirectCallEntry(code.data() + past, code.size() - past, k.size), k.made);
      if (!k.made) {
        EXPECT_EQ(code, whole);
        continue;
      }
      // Outside the take's sized part and the run nothing changed; the entry's loads before its call stay.
      EXPECT_EQ(std::memcmp(code.data(), whole.data(), takeAt + 49), 0);
      EXPECT_EQ(std::memcmp(code.data() + takeEnd - 10, whole.data() + takeEnd - 10, d - takeEnd + 10), 0);
      // The run: the nop, the link in r14, the stores as they were, the callee's entry.
      const uint64_t runEnd = d + link.size() + k.run.size();
      EXPECT_EQ(X64Listing(code.data() + d, link.size()),
                "nop dword ptr [rax]; mov r14, rax; mov rax, qword ptr [r13 + 576]; "
                "mov qword ptr [r14 + 24], rax; mov qword ptr [r13 + 576], r14");
      std::string run = X64Listing(whole.data() + d + link.size(), k.run.size());
      for (size_t at = 0; (at = run.find("[r15 + 24]", at)) != std::string::npos;) run.replace(at, 10, "[r14 + 24]");
      EXPECT_EQ(X64Listing(code.data() + d + link.size(), k.run.size()), run);
      EXPECT_EQ(std::memcmp(code.data() + runEnd, address.data(), address.size()), 0);
      EXPECT_EQ(X64Listing(code.data() + runEnd + address.size(), enter.size()),
                "mov r15, qword ptr [r13 + 504]; test spl, 15; je 19; push rbp; mov rbp, rsp; and rsp, -16; "
                "call rax; mov rsp, rbp; pop rbp; jmp 2; call rax");
      EXPECT_EQ(std::memcmp(code.data() + runEnd + address.size() + enter.size(), after.data(), after.size()), 0);
      const uint64_t s2 = (k.size + 11) & ~uint64_t{7};
      const std::string text = X64Listing(code.data() + takeAt + 49, takeEnd - 10 - takeAt - 49);
      // The stores: every byte of the frame but the words left out, no byte past it.
      std::vector<bool> cleared(s2, false);
      size_t from = 0;
      uint64_t stores = 0;
      const std::string store = "movups xmmword ptr [rax";
      while ((from = text.find(store, from)) != std::string::npos) {
        from += store.size();
        uint64_t off = 0;
        if (text.compare(from, 3, " + ") == 0) off = std::stoull(text.substr(from + 3));
        ASSERT_LE(off + 16, s2) << text;
        for (uint64_t b = off; b < off + 16; ++b) cleared[b] = true;
        ++stores;
      }
      for (uint64_t b = 0; b < s2; ++b) {
        const bool word = std::find(k.words.begin(), k.words.end(), b & ~uint64_t{7}) != k.words.end();
        EXPECT_TRUE(word || cleared[b]) << "byte " << b << ": " << text;
      }
      if (k.words.empty()) {
        EXPECT_EQ(stores, (s2 + 15) / 16) << text;
      } else {
        EXPECT_LT(stores, (s2 + 15) / 16) << text;
      }
      // The trailer, the top, the entry's return address (D) and the jump past the nop.
      std::vector<uint8_t> trailer = {0xC7, 0x80};
      for (const uint64_t word : {s2 - 4, s2}) {
        for (int b = 0; b < 4; ++b) trailer.push_back(static_cast<uint8_t>(word >> (8 * b)));
      }
      for (uint8_t b : {0x48, 0x89, 0x4F, 0x08, 0x4C, 0x8D, 0x1D}) trailer.push_back(b);
      const auto tailAt = static_cast<uint64_t>(std::search(code.begin() + static_cast<int64_t>(takeAt + 49),
                                                            code.end(), trailer.begin(), trailer.end()) -
                                                code.begin());
      ASSERT_LT(tailAt + 33, takeEnd);
      int32_t rel = 0;
      std::memcpy(&rel, code.data() + tailAt + 17, 4);
      EXPECT_EQ(tailAt + 21 + static_cast<uint64_t>(static_cast<int64_t>(rel)), d);
      ASSERT_EQ(code[tailAt + 28], 0xE9);
      std::memcpy(&rel, code.data() + tailAt + 29, 4);
      EXPECT_EQ(tailAt + 33 + static_cast<uint64_t>(static_cast<int64_t>(rel)), d + 3);
      // Made again, it stays; the completion that writes the size again
      // makes the whole take, which jumps to D and runs the nop, and this
      // makes the call as before again.
      const std::vector<uint8_t> made = code;
      EXPECT_FALSE(t.TrimDirectCallEntry(code.data() + past, code.size() - past, k.size));
      EXPECT_EQ(code, made);
      ASSERT_TRUE(t.FixFrameTakeSize(code.data() + past, code.size() - past, k.size));
      EXPECT_EQ(std::memcmp(code.data(), whole.data(), d), 0);
      EXPECT_TRUE(t.TrimDirectCallEntry(code.data() + past, code.size() - past, k.size));
      EXPECT_EQ(code, made);
    }
  }
}

// The take a call's size makes, with and without the argument words left
// out, is the same whichever sizes the calls before it made: each size's
// bytes in a thread that made every other size first, twice over in
// changing orders, equal the bytes a fresh thread makes for it alone.
TEST(CallSequence, ASizedTakeIsTheSameWhicheverSizesCameBefore) {
  const TargetOps& t = kX64Target;
  constexpr uint8_t kCallEntry[] = {0x41, 0xFF, 0x94, 0x24, 0x48, 0x07, 0x00, 0x00};  // call [r12 + 1864]
  // The link in r15, mov rsi, [rax + 0x28]; mov [r14 + 0x20], rsi, the callee's entry.
  const std::vector<uint8_t> tail = {
      0x49, 0x89, 0xC7, 0x49, 0x89, 0xC6, 0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00, 0x49, 0x89, 0x47, 0x18,
      0x4D, 0x89, 0xBD, 0x40, 0x02, 0x00, 0x00, 0x48, 0x8B, 0x70, 0x28, 0x49, 0x89, 0x76, 0x20, 0x49, 0x8B,
      0x85, 0x88, 0x02, 0x00, 0x00, 0x48, 0x05, 0x58, 0x04, 0x00, 0x00, 0x4D, 0x89, 0xFE, 0x4D, 0x8B, 0xBD,
      0xF8, 0x01, 0x00, 0x00, 0x40, 0xF6, 0xC4, 0x0F, 0x74, 0x10, 0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xE4,
      0xF0, 0xFF, 0xD0, 0x48, 0x89, 0xEC, 0x5D, 0xEB, 0x02, 0xFF, 0xD0};
  // The call's code for size, its take made for it (and trimmed where trim).
  const auto made = [&](uint64_t size, bool noteIndex, bool trim) {
    std::vector<uint8_t> code(512, 0xCC);
    uint8_t* out = code.data();
    uint64_t n = t.SizePlaceholderRsi(out);
    std::memcpy(out + t.sizePlaceholderAt, &size, 8);
    for (uint8_t b : {0x48, 0xBA, 0x03, 0, 0, 0, 0, 0, 0, 0}) out[n++] = b;      // movabs rdx, 3
    for (uint8_t b : {0x49, 0x8B, 0xBD, 0x48, 0x02, 0x00, 0x00}) out[n++] = b;  // mov rdi, [r13 + 584]
    n += t.FrameTakeInline(out + n, noteIndex);
    const uint64_t takeEnd = n;
    std::memcpy(out + n, kCallEntry, sizeof kCallEntry);
    n += sizeof kCallEntry;
    t.LandFrameTakeInline(out + takeEnd, sizeof kCallEntry);
    code.resize(n);
    code.insert(code.end(), tail.begin(), tail.end());
    const uint64_t past = t.sizePlaceholderAt + 8;
    EXPECT_TRUE(t.FixFrameTakeSize(code.data() + past, code.size() - past, size));
    if (trim) {
      EXPECT_TRUE(t.TrimDirectCallEntry(code.data() + past, code.size() - past, size));
    }
    return code;
  };
  struct Form {
    uint64_t size;
    bool noteIndex;
    bool trim;
  };
  std::vector<Form> forms;
  for (const uint64_t size : {0x30, 0x38, 0x60, 0x68, 0x80, 0xB8, 0xF8}) {
    for (const bool noteIndex : {false, true}) {
      for (const bool trim : {false, true}) forms.push_back({size, noteIndex, trim});
    }
  }
  std::vector<std::vector<uint8_t>> alone(forms.size());
  for (size_t i = 0; i < forms.size(); ++i) {
    std::thread fresh([&, i] { alone[i] = made(forms[i].size, forms[i].noteIndex, forms[i].trim); });
    fresh.join();
  }
  for (const size_t stride : {size_t{1}, size_t{5}, size_t{11}}) {
    for (size_t k = 0; k < forms.size(); ++k) {
      const size_t i = k * stride % forms.size();
      SCOPED_TRACE("size " + std::to_string(forms[i].size) + (forms[i].noteIndex ? ", index noted" : "") +
                   (forms[i].trim ? ", trimmed" : "") + ", stride " + std::to_string(stride));
      EXPECT_EQ(made(forms[i].size, forms[i].noteIndex, forms[i].trim), alone[i]);
    }
  }
}

// A call without an index note whose take is made for the size its
// completion wrote reads the entry's arguments only on the entry's way:
// the set-up jumps over the size's and the index's loads to the block's
// (their bytes stay), and mov esi, size; mov edx, index lie right before
// the entry's call, where the checks' and the overflow's jumps land. Made
// again for the same size it stays as it is, for another size it is the
// take made for that size at once; a size the entry alone takes brings
// the loads and the checks back as written. A call that notes its index,
// one whose index does not fit 32 bits and a size load that does not hold
// the size keep the loads in the set-up.
TEST(CallSequence, ADirectCallsEntryArgumentsAreLoadedOnlyOnTheEntrysWay) {
  REQUIRE_LLVM_MC();
  const TargetOps& t = kX64Target;
  constexpr uint8_t kCallEntry[] = {0x41, 0xFF, 0x94, 0x24, 0x48, 0x07, 0x00, 0x00};  // call [r12 + 1864]
  struct Site {
    std::vector<uint8_t> code;
    uint64_t takeAt = 0, takeEnd = 0;
  };
  const auto makeSite = [&](uint64_t size, uint64_t index, bool noteIndex) {
    Site s;
    s.code.resize(512, 0xCC);
    uint8_t* out = s.code.data();
    uint64_t n = t.SizePlaceholderRsi(out);
    if (size != 0) std::memcpy(out + t.sizePlaceholderAt, &size, 8);  // as the completion writes it
    out[n++] = 0x48;
    out[n++] = 0xBA;  // movabs rdx, index
    std::memcpy(out + n, &index, 8);
    n += 8;
    for (uint8_t b : {0x49, 0x8B, 0xBD, 0x48, 0x02, 0x00, 0x00}) out[n++] = b;  // mov rdi, [r13 + 584]
    s.takeAt = n + (noteIndex ? 8 : 0);
    n += t.FrameTakeInline(out + n, noteIndex);
    s.takeEnd = n;
    std::memcpy(out + n, kCallEntry, sizeof kCallEntry);
    n += sizeof kCallEntry;
    t.LandFrameTakeInline(out + s.takeEnd, sizeof kCallEntry);
    s.code.resize(n);
    return s;
  };
  const uint64_t past = t.sizePlaceholderAt + 8;
  const auto aim = [](const std::vector<uint8_t>& code, uint64_t relAt) {
    int32_t rel = 0;
    std::memcpy(&rel, code.data() + relAt, 4);
    return relAt + 4 + static_cast<uint64_t>(static_cast<int64_t>(rel));
  };
  for (const uint64_t size : {5, 60, 96, 200, 252}) {
    Site s = makeSite(size, 3, false);
    const std::vector<uint8_t> before = s.code;
    ASSERT_TRUE(t.FixFrameTakeSize(s.code.data() + past, s.code.size() - past, size)) << size;
    EXPECT_EQ(s.code[0], 0xEB) << size;  // jmp over the loads to the block's
    EXPECT_EQ(2u + s.code[1], 20u) << size;
    EXPECT_EQ(std::memcmp(s.code.data() + 2, before.data() + 2, 25), 0) << size;
    EXPECT_EQ(X64Listing(s.code.data() + 20, 7), "mov rdi, qword ptr [r13 + 584]") << size;
    const uint64_t loads = s.takeEnd - 10;
    EXPECT_EQ(X64Listing(s.code.data() + loads, 10), "mov esi, " + std::to_string(size) + "; mov edx, 3") << size;
    EXPECT_EQ(std::memcmp(s.code.data() + s.takeEnd, kCallEntry, sizeof kCallEntry), 0) << size;
    for (const uint64_t jump : {12, 31, 45, 49 + 16}) EXPECT_EQ(aim(s.code, s.takeAt + jump), loads) << size << " " << jump;
    const std::string body = X64Listing(s.code.data() + s.takeAt + 49, 14);
    EXPECT_EQ(body.find("rsi"), std::string::npos) << body;
    // Made again for the same size, and for another size first.
    const std::vector<uint8_t> made = s.code;
    EXPECT_TRUE(t.FixFrameTakeSize(s.code.data() + past, s.code.size() - past, size)) << size;
    EXPECT_EQ(s.code, made) << size;
    Site other = makeSite(size, 3, false);
    ASSERT_TRUE(t.FixFrameTakeSize(other.code.data() + past, other.code.size() - past, size == 5 ? 252 : 5));
    EXPECT_NE(other.code, made) << size;
    EXPECT_TRUE(t.FixFrameTakeSize(other.code.data() + past, other.code.size() - past, size)) << size;
    EXPECT_EQ(other.code, made) << size;
    // A size the entry alone takes: the loads and the checks as written.
    EXPECT_TRUE(t.FixFrameTakeSize(other.code.data() + past, other.code.size() - past, 4000)) << size;
    EXPECT_EQ(std::memcmp(other.code.data(), before.data(), s.takeAt + 49), 0) << size;
    EXPECT_EQ(other.code[s.takeAt + 49], 0xE9) << size;
    EXPECT_EQ(aim(other.code, s.takeAt + 50), s.takeEnd) << size;
  }
  // The loads stay in the set-up: an index noted, an index above 32 bits,
  // a size load that does not hold the size.
  struct Kept {
    uint64_t written, index;
    bool note;
  };
  for (const Kept& k : {Kept{96, 3, true}, Kept{96, uint64_t{1} << 32, false}, Kept{0, 3, false}}) {
    Site s = makeSite(k.written, k.index, k.note);
    const std::vector<uint8_t> before = s.code;
    ASSERT_TRUE(t.FixFrameTakeSize(s.code.data() + past, s.code.size() - past, 96));
    EXPECT_EQ(std::memcmp(s.code.data(), before.data(), s.takeAt + 49), 0) << k.index;
    EXPECT_EQ(aim(s.code, s.takeAt + 49 + 16), s.takeEnd) << k.index;
  }
}

// For every size the take makes, the take with the entry's arguments
// loaded before its call is the take with the loads kept in the set-up
// (an index above 32 bits), but for the overflow's jump, aimed at the
// loads, and the loads themselves; whatever size it was made for first.
TEST(CallSequence, EveryTakeWithTheEntrysArgumentsIsTheKeptLoadsTakeReaimed) {
  const TargetOps& t = kX64Target;
  constexpr uint8_t kCallEntry[] = {0x41, 0xFF, 0x94, 0x24, 0x48, 0x07, 0x00, 0x00};  // call [r12 + 1864]
  struct Site {
    std::vector<uint8_t> code;
    uint64_t takeAt = 0, takeEnd = 0;
  };
  const auto makeSite = [&](uint64_t size, uint64_t index) {
    Site s;
    s.code.resize(512, 0xCC);
    uint8_t* out = s.code.data();
    uint64_t n = t.SizePlaceholderRsi(out);
    std::memcpy(out + t.sizePlaceholderAt, &size, 8);  // as the completion writes it
    out[n++] = 0x48;
    out[n++] = 0xBA;  // movabs rdx, index
    std::memcpy(out + n, &index, 8);
    n += 8;
    for (uint8_t b : {0x49, 0x8B, 0xBD, 0x48, 0x02, 0x00, 0x00}) out[n++] = b;  // mov rdi, [r13 + 584]
    s.takeAt = n;
    n += t.FrameTakeInline(out + n, false);
    s.takeEnd = n;
    std::memcpy(out + n, kCallEntry, sizeof kCallEntry);
    n += sizeof kCallEntry;
    t.LandFrameTakeInline(out + s.takeEnd, sizeof kCallEntry);
    s.code.resize(n);
    return s;
  };
  const uint64_t past = t.sizePlaceholderAt + 8;
  for (uint64_t size = 5; size <= 252; ++size) {
    Site args = makeSite(size, 3);
    Site kept = makeSite(size, uint64_t{1} << 32);
    ASSERT_TRUE(t.FixFrameTakeSize(args.code.data() + past, args.code.size() - past, size)) << size;
    ASSERT_TRUE(t.FixFrameTakeSize(kept.code.data() + past, kept.code.size() - past, size)) << size;
    ASSERT_EQ(args.code[0], 0xEB) << size;  // the loads moved
    ASSERT_EQ(kept.code[0], 0x48) << size;  // the loads kept
    const uint64_t sized = args.takeAt + 49, ja = sized + 16, loads = args.takeEnd - 10;
    std::vector<uint8_t> want(kept.code.begin() + static_cast<int64_t>(sized), kept.code.begin() + static_cast<int64_t>(loads));
    int32_t rel = 0;
    std::memcpy(&rel, &want[ja - sized], 4);
    rel -= 10;
    std::memcpy(&want[ja - sized], &rel, 4);
    EXPECT_EQ(std::vector<uint8_t>(args.code.begin() + static_cast<int64_t>(sized), args.code.begin() + static_cast<int64_t>(loads)),
              want)
        << size;
    EXPECT_EQ(args.code[loads], 0xBE) << size;  // mov esi, size
    uint32_t loaded = 0;
    std::memcpy(&loaded, args.code.data() + loads + 1, 4);
    EXPECT_EQ(loaded, size);
    Site again = makeSite(size, 3);
    ASSERT_TRUE(t.FixFrameTakeSize(again.code.data() + past, again.code.size() - past, size < 128 ? 252 : 5));
    ASSERT_TRUE(t.FixFrameTakeSize(again.code.data() + past, again.code.size() - past, size)) << size;
    EXPECT_EQ(again.code, args.code) << size;
  }
}

// The call pair of a callee whose frame may lie on the machine stack, as
// the completion makes it at a call's own site (the call's record names
// the give-back): the take becomes a frame of the size rounded up to 16
// bytes below the stack pointer, in rax, cleared to its end, and the
// give-back hands those bytes back; each jumps past the entry's call that
// stays behind it, with int3 after the jump, and no byte outside the two
// changes. Made again for another size it is the pair made for that size
// at once; for a callee that does not qualify it is the stack block's pair
// again, byte for byte. A size the in-line take does not make, and a
// give-back that is not one, leave every byte alone. ARM64 keeps every
// frame in the stack block.
TEST(CallSequence, TheCallPairOfALeafCalleeLiesOnTheMachineStack) {
  REQUIRE_LLVM_MC();
  EXPECT_EQ(kArm64Target.MachineStackFrame, nullptr);
  const TargetOps& t = kX64Target;
  ASSERT_NE(t.MachineStackFrame, nullptr);
  CallFixture f;
  FuncRecord* g = f.Global("g");
  f.Bound(g);
  ASSERT_EQ(f.Compile(), 1);
  const CallRecord* r = f.c()->ImportRefList;
  ASSERT_NE(r, nullptr);
  ASSERT_GT(r->StackSizeSite, 0);
  ASSERT_GT(r->GiveBackAfter, 8u);
  const std::vector<uint8_t> before = f.Code();
  constexpr uint8_t kTakeFirst[] = {0x4D, 0x8B, 0x85, 0xF0, 0x02, 0x00, 0x00};  // mov 0x2f0(%r13),%r8
  const auto takeAt = static_cast<uint64_t>(
      std::search(before.begin(), before.end(), std::begin(kTakeFirst), std::end(kTakeFirst)) - before.begin());
  const auto past = static_cast<uint64_t>(r->StackSizeSite) + 8;
  const uint64_t giveAt = static_cast<uint64_t>(r->StackSizeSite) + r->GiveBackAfter;
  constexpr uint64_t kTakeBytes = 0xF5, kGiveBytes = 0x31, kEntryCall = 8;
  ASSERT_LT(past, takeAt);
  ASSERT_LE(takeAt + kTakeBytes + kEntryCall, giveAt);
  ASSERT_LE(giveAt + kGiveBytes + kEntryCall, before.size());
  ASSERT_EQ(X64Listing(before.data() + giveAt, kGiveBytes) + "; ", kFrameGiveBackInLine);
  ASSERT_EQ(X64Listing(before.data() + past - 10, takeAt - (past - 10)),
            "movabs rsi, -1; movabs rdx, 0; mov rdi, qword ptr [r13 + 584]");
  ASSERT_EQ(X64Listing(before.data() + giveAt - 7, 7), "mov rdi, qword ptr [r13 + 584]");
  const auto make = [&](std::vector<uint8_t>& code, uint64_t give, uint64_t size, bool leaf) {
    return t.MachineStackFrame(code.data() + past, code.size() - past, give - past, size, leaf);
  };
  const auto jumpTarget = [](const std::vector<uint8_t>& code, uint64_t at) {
    int32_t rel = 0;
    std::memcpy(&rel, code.data() + at + 1, 4);
    return at + 5 + static_cast<uint64_t>(static_cast<int64_t>(rel));
  };
  for (const uint64_t size : {5, 12, 16, 17, 88, 96, 200, 252}) {
    std::vector<uint8_t> code = before;
    ASSERT_TRUE(make(code, giveAt, size, true)) << size;
    const uint64_t s16 = (size + 15) & ~uint64_t{15};
    std::string stores;
    for (uint64_t at = 0; at < s16; at += 16) {
      stores += "movups xmmword ptr [rax" + (at == 0 ? std::string() : " + " + std::to_string(at)) + "], xmm0; ";
    }
    const std::string head = "sub rsp, " + std::to_string(s16) + "; mov rax, rsp; xorps xmm0, xmm0; " + stores;
    uint64_t jump = takeAt;
    while (jump < takeAt + kTakeBytes && code[jump] != 0xE9) ++jump;
    ASSERT_LT(jump, takeAt + kTakeBytes) << size;
    EXPECT_EQ(X64Listing(code.data() + takeAt, jump - takeAt) + "; ", head) << size;
    EXPECT_EQ(jumpTarget(code, jump), takeAt + kTakeBytes + kEntryCall) << size;
    for (uint64_t b = jump + 5; b < takeAt + kTakeBytes; ++b) EXPECT_EQ(code[b], 0xCC) << size << " byte " << b;
    // The entry's arguments are passed over: a jump over the size, the
    // index and the block's record to the take, and the release in the
    // place of the record's load before the give-back.
    ASSERT_EQ(code[past - 10], 0xEB) << size;
    EXPECT_EQ(past - 8 + code[past - 9], takeAt) << size;
    EXPECT_EQ(X64Listing(code.data() + giveAt - 7, 7) + "; ", "add rsp, " + std::to_string(s16) + "; ") << size;
    ASSERT_EQ(code[giveAt], 0xE9) << size;
    EXPECT_EQ(jumpTarget(code, giveAt), giveAt + kGiveBytes + kEntryCall) << size;
    for (uint64_t b = giveAt + 5; b < giveAt + kGiveBytes; ++b) EXPECT_EQ(code[b], 0xCC) << size << " byte " << b;
    for (uint64_t b = 0; b < code.size(); ++b) {
      const bool changed = (b >= past - 10 && b < past - 8) || (b >= takeAt && b < takeAt + kTakeBytes) ||
                           (b >= giveAt - 7 && b < giveAt + kGiveBytes);
      if (!changed) {
        EXPECT_EQ(code[b], before[b]) << size << " byte " << b;
      }
    }
    // Made again: for another size, then for no leaf.
    std::vector<uint8_t> other = before;
    ASSERT_TRUE(make(other, giveAt, size == 96 ? 16 : 96, true));
    EXPECT_TRUE(make(other, giveAt, size, true)) << size;
    EXPECT_EQ(other, code) << size;
    EXPECT_FALSE(make(code, giveAt, size, false)) << size;
    EXPECT_EQ(code, before) << size;
  }
  for (const uint64_t size : {0, 4, 253, 4096}) {
    std::vector<uint8_t> code = before;
    EXPECT_FALSE(make(code, giveAt, size, true)) << size;
    EXPECT_EQ(code, before) << size;
  }
  for (const uint64_t give : {giveAt - 1, giveAt + 1, takeAt}) {
    std::vector<uint8_t> code = before;
    EXPECT_FALSE(make(code, give, 96, true)) << give;
    EXPECT_EQ(code, before) << give;
  }
  std::vector<uint8_t> code = before;
  EXPECT_FALSE(make(code, giveAt, 96, false));
  EXPECT_EQ(code, before);
  // Where the index is noted before the take (the note reads rdx), the
  // loads before it stay; the give-back's release moves all the same.
  constexpr uint8_t kNoteIndex[] = {0x49, 0x89, 0x94, 0x24, 0x30, 0x08, 0x00, 0x00};  // mov %rdx,0x830(%r12)
  std::vector<uint8_t> noted = before;
  noted.insert(noted.begin() + static_cast<std::ptrdiff_t>(takeAt), std::begin(kNoteIndex), std::end(kNoteIndex));
  const std::vector<uint8_t> notedBefore = noted;
  ASSERT_TRUE(make(noted, giveAt + sizeof kNoteIndex, 96, true));
  EXPECT_TRUE(std::equal(noted.begin(), noted.begin() + static_cast<std::ptrdiff_t>(takeAt + sizeof kNoteIndex),
                         notedBefore.begin()));
  EXPECT_EQ(X64Listing(noted.data() + giveAt + sizeof kNoteIndex - 7, 12), "add rsp, 96; jmp 52");
  EXPECT_FALSE(make(noted, giveAt + sizeof kNoteIndex, 96, false));
  EXPECT_EQ(noted, notedBefore);
}

// A call of a function compiled already names its callee's code at the
// site and keeps no record, unless the callee's frame may lie on the
// machine stack: that call keeps its record, with the size site and the
// give-back named, for the completion that makes the frame there.
TEST(CallSequence, ACallOfACompiledLeafFunctionKeepsItsRecord) {
  for (const bool leaf : {false, true}) {
    CallFixture f;
    FuncRecord* g = f.Global("g");
    FuncCodeOffset(g) = 0x40;
    FuncWordRef(g, FuncWord::LeafFrame) = leaf ? 1 : 0;
    f.Bound(g);
    const CallRecord* before = f.c()->ImportRefList;
    ASSERT_EQ(f.Compile(), 1) << leaf;
    const CallRecord* r = f.c()->ImportRefList;
    if (!leaf) {
      EXPECT_EQ(r, before);
      continue;
    }
    ASSERT_NE(r, before);
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->StackSizeSite, 0);
    EXPECT_GT(r->GiveBackAfter, 8u);
    EXPECT_LE(static_cast<uint64_t>(r->StackSizeSite) + r->GiveBackAfter, f.Code().size());
  }
}

TEST(CallSequence, ACallOfAFunctionNotYetCompiledLeavesItsPatchSite) {
  for (bool native : {false, true}) {
    CallFixture f(native);
    FuncRecord* g = f.Global("g");
    f.Bound(g);
    ASSERT_EQ(f.Compile(), 1) << native;
    CallRecord* r = f.c()->ImportRefList;
    ASSERT_NE(r, nullptr) << native;
    EXPECT_EQ(r->Callee, g);
    ASSERT_GT(r->Site, 1);
    const std::vector<uint8_t> code = f.Code();
    ASSERT_LE(static_cast<size_t>(r->Site) + 4, code.size());
    EXPECT_EQ(code[r->Site - 2], 0x48) << "add rax, imm32";
    EXPECT_EQ(code[r->Site - 1], 0x05);
    uint32_t imm;
    std::memcpy(&imm, code.data() + r->Site, 4);
    EXPECT_EQ(imm, native ? 0u : 0xFFFFFFu) << native;
  }
}

// The register-argument area of a native ARM64 call of 4096 bytes or more
// is released in the long form, not with an add that keeps 12 bits.
TEST(CallSequence, LargeArm64ArgumentAreasAreReleasedInTheLongForm) {
  for (uint64_t args : {uint64_t{3}, uint64_t{600}}) {
    CallFixture f(true, Target::Arm64);
    FuncRecord* g = f.Global("g");
    g->kind = CallKind::NoBinding;
    CallState s;
    s.c = f.c();
    s.callee = g;
    s.argCount = args;
    ReleaseArgumentArea(s);
    const uint64_t size = (args * 8 + 15) & ~uint64_t{15};
    uint8_t expected[32];
    uint64_t n = 0;
    if (size < 4096) {
      StoreLe32(expected, 0x910003FF | static_cast<uint32_t>(size << 10));
      n = 4;
    } else {
      (void)EmitArmAdjustSp(expected, &n, size, 0);
    }
    ASSERT_EQ(s.len, n) << args;
    EXPECT_EQ(Hex(f.c()->InstrBuf, n), Hex(expected, n)) << args;
  }
}

// The code of a call as llvm-mc reads it.
std::string Listing(const std::vector<uint8_t>& code) { return X64Listing(code.data(), code.size()); }
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CallSequence, DefaultFormMethodCallsThroughTheExecutive) {
  REQUIRE_LLVM_MC();
  CallFixture f;
  ClassRecord* cls = f.pool.Class(1, 8, "K");
  FuncRecord* m = f.Method(cls, "get");
  m->kind = CallKind::Method;
  m->virtualKind = 1;
  m->virtualNumber = 3;
  FuncImported(m) = 1;
  f.Bound(m);
  ASSERT_EQ(f.Compile(), 1);
  ASSERT_NE(f.c()->ImportRefList, nullptr);
  EXPECT_EQ(f.c()->ImportRefList->Site, -1) << "dispatched: nothing to patch";
  EXPECT_EQ(Listing(f.Code()),
            // no r15 first: the object is read through the frame link
            "push r14; push r12; "
            // the frame size from the object's table entry of slot 3,
            // straight into the size argument
            "mov rax, qword ptr [r13 + 576]; mov rcx, qword ptr [rax + 16]; mov rax, qword ptr [rcx + 8]; "
            "mov rsi, qword ptr [rax + 56]; movabs rdx, 3; mov rdi, qword ptr [r13 + 584]; "
            // a frame size read from the table: the method's index noted and
            // the same in-line take, which reads the size from rsi
            "mov qword ptr [r12 + 2096], rdx; " +
                std::string(kFrameTakeInLine) +
                "call qword ptr [r12 + 1864]; mov r15, rax; mov r14, rax; "
            "mov rax, qword ptr [r13 + 576]; mov qword ptr [r15 + 24], rax; mov qword ptr [r13 + 576], r15; "
            "mov rax, qword ptr [rax + 16]; mov qword ptr [r15 + 16], rax; "  // this object
            "mov rcx, qword ptr [rax + 8]; add r14, qword ptr [rcx + 64]; "  // argument offset
            // no code base into rax: the table entry below is the target
            "sub rsp, 8; push r13; "
            "movabs rsi, 0; mov rdi, r15; "
            "mov r14, qword ptr [r15 + 16]; mov qword ptr [r13 + 656], 3; call qword ptr [r12 + 2112]; "
            "mov r14, qword ptr [r14 + 8]; mov rax, qword ptr [r14 + 48]; "
            "mov rdx, r13; mov r14, r15; mov rcx, qword ptr [r13 + 488]; mov qword ptr [r13 + 488], rcx; "
            "mov r15, qword ptr [r13 + 504]; " +
                std::string(kScriptCallInLine) + "mov rdi, qword ptr [r13 + 584]; " + kFrameGiveBackInLine +
                "call qword ptr [r12 + 1856]; "
            "mov rcx, qword ptr [r13 + 24]; push rcx; push rcx; call qword ptr [r12 + 2104]; "
            "pop rcx; pop rcx; mov qword ptr [r13 + 24], rcx; "
            "mov r14, qword ptr [r13 + 576]; mov r15, qword ptr [r13 + 504]; "
            "pop r13; add rsp, 8; pop r12; pop r14; mov qword ptr [r13 + 576], r14");
}

// A method call that the executive does not enter keeps the thread
// context in r13 across the call, with no push and pad around it; one
// that goes through ThrCallPush (an imported method) pushes it, and pops
// it after ThrCallPop. ARM64 keeps its push.
TEST(CallSequence, OnlyAMethodCallTheExecutiveEntersPushesTheContext) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* what;
    int64_t virtualKind;
    bool imported, pushes;
  } rows[] = {
      {"a virtual method of this module", 1, false, false},
      {"a plain method of this module", 0, false, false},
      {"an imported virtual method", 1, true, true},
      {"an imported plain method", 0, true, true},
  };
  for (const Row& r : rows) {
    CallFixture f;
    ClassRecord* cls = f.pool.Class(1, 8, "K");
    FuncRecord* m = f.Method(cls, "get");
    m->kind = CallKind::Method;
    m->virtualKind = r.virtualKind;
    m->virtualNumber = r.virtualKind == 1 ? 3 : 0;
    if (r.imported) FuncImported(m) = 1;
    f.Bound(m);
    ASSERT_EQ(f.Compile(), 1) << r.what;
    const std::string listing = Listing(f.Code());
    EXPECT_EQ(listing.find("sub rsp, 8; push r13; ") != std::string::npos, r.pushes) << r.what << "\n" << listing;
    EXPECT_EQ(listing.find("pop r13; add rsp, 8; ") != std::string::npos, r.pushes) << r.what << "\n" << listing;
    if (!r.pushes) {
      EXPECT_EQ(listing.find("push r13"), std::string::npos) << r.what;
      EXPECT_EQ(listing.find("pop r13"), std::string::npos) << r.what;
    }
    EXPECT_TRUE(EndsWith(listing, "pop r12; pop r14; mov qword ptr [r13 + 576], r14")) << r.what << "\n" << listing;
  }
  EXPECT_TRUE(kX64Target.methodCallsKeepContext);
  EXPECT_FALSE(kArm64Target.methodCallsKeepContext);
}

// The compiler's record of the calls whose argument block holds r14: an
// element among a call's arguments reads its subscript through the thread
// context's frame word (r14 is the block's there) for every kind of
// callee, also as the argument of a call nested in another's arguments;
// the record comes back to what it was once the call is compiled, refused
// or not, and the same element outside any block is read through r14.
TEST(CallSequence, ArgumentElementsReadTheirSubscriptsThroughTheFrameWord) {
  REQUIRE_LLVM_MC();
  // Through the frame word: the caller's frame into rcx (one link further
  // out where the callee's frame is current already), then the subscript.
  constexpr const char* kThroughWord = "mov rax, qword ptr [rcx + 8]";
  constexpr const char* kThroughR14 = "mov rax, qword ptr [r14 + 8]";
  enum Form { kScript, kBuiltin, kMethod, kNested, kRefused };
  struct Row {
    const char* what;
    Form form;
  } rows[] = {
      {"a script function's argument", kScript},
      {"a built-in's argument", kBuiltin},
      {"a method's argument", kMethod},
      {"the argument of a call in another's arguments", kNested},
      {"a refused call's argument", kRefused},
  };
  for (const Row& r : rows) {
    CallFixture f;
    VarRecord* i = f.Var(TypeCode::Int);
    i->offset = 8;
    // A refused call: a C double element for a float parameter, refused
    // once the block is set up.
    VarRecord* a = f.Var(r.form == kRefused ? TypeCode::CDouble : TypeCode::SDword);
    a->offset = 16;
    f.pool.SetArray(a, {4});
    // a[i], its subscript list the engine's own (a spilled argument gives
    // it back).
    auto elementOf = [&]() {
      ExprOperand* e = f.Local(a);
      e->IdxCnt = 1;
      e->Idx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
      e->Idx->valueKind = OperandKind::Local;
      e->Idx->valueWords[0] = reinterpret_cast<uint64_t>(i);
      return e;
    };
    f.Args({elementOf()});
    FuncRecord* g = nullptr;
    if (r.form == kMethod) {
      ClassRecord* cls = f.pool.Class(1, 8, "K");
      g = f.Method(cls, "put");
      f.AddParam(g, ByRef(TypeCode::SDword));
      g->kind = CallKind::Method;
      g->virtualKind = 1;
      g->virtualNumber = 3;
      FuncImported(g) = 1;
    } else {
      g = f.Global("put", {r.form == kRefused ? ParamSpec{TypeCode::Float} : ByRef(TypeCode::SDword)});
      if (r.form == kBuiltin) g->kind = CallKind::Builtin;
      FuncCodeOffset(g) = 0x40;
    }
    f.Bound(g);
    const int64_t outer = r.form == kNested ? 1 : 0;
    f.c()->ArgBlockDepth = outer;
    const int64_t compiled = f.Compile();
    EXPECT_EQ(f.c()->ArgBlockDepth, outer) << r.what << ": the record comes back";
    if (r.form == kRefused) {
      EXPECT_EQ(compiled, 0) << r.what;
      f.c()->ArgBlockDepth = 0;
      continue;
    }
    ASSERT_EQ(compiled, 1) << r.what << ": " << ::testing::PrintToString(f.c()->messages);
    const std::string listing = Listing(f.Code());
    const size_t read = listing.find(kThroughWord);
    ASSERT_NE(read, std::string::npos) << r.what << ": " << listing;
    EXPECT_LT(listing.find("push r14"), read) << r.what << ": read inside the block: " << listing;
    EXPECT_NE(listing.rfind("qword ptr [r13 + 576]", read), std::string::npos) << r.what << ": " << listing;
    EXPECT_EQ(listing.find(kThroughR14), std::string::npos) << r.what << ": " << listing;
    // The same element, after the call: through r14 at depth 0 only.
    uint64_t n = 0;
    GetIOpr(f.c(), elementOf(), &n, LoadMode::Address, 0);
    const std::string after = X64Listing(f.c()->InstrBuf, n);
    EXPECT_EQ(after.find(kThroughR14) != std::string::npos, outer == 0) << r.what << ": " << after;
    EXPECT_EQ(after.find(kThroughWord) != std::string::npos, outer != 0) << r.what << ": " << after;
    f.c()->ArgBlockDepth = 0;
  }
}

TEST(CallSequence, DefaultFormCallsOfUndeclaredNamesGoThroughTheFunctionPointerTable) {
  REQUIRE_LLVM_MC();
  CallFixture f;
  f.c()->LateBinding = 1;
  f.ByName("later");
  ASSERT_EQ(f.Compile(), 1);
  EXPECT_EQ(f.c()->LastCallType, -4);
  const std::string listing = Listing(f.Code());
  EXPECT_NE(listing.find("mov rax, qword ptr [r13 + 560]; mov rax, qword ptr [rax + 16]; "
                         "mov r12, qword ptr [r13 + 560]; mov r12, qword ptr [r12 + 24]; "
                         "mov rcx, qword ptr [r13 + 488]; mov qword ptr [r13 + 488], rcx; "),
            std::string::npos)
      << listing;
  EXPECT_TRUE(EndsWith(listing, "pop r12; pop rcx; mov qword ptr [r12 + 2016], rcx; pop r12; pop r14; "
                                "mov qword ptr [r13 + 576], r14"))
      << listing;
}

TEST(CallSequence, NativeDirectCallsAddTheCodeOffsetWithARelocation) {
  REQUIRE_LLVM_MC();
  CallFixture f(true);
  FuncRecord* g = f.Global("g");
  FuncCodeOffset(g) = 0x40;
  f.Bound(g);
  ASSERT_EQ(f.Compile(), 1);
  const std::vector<uint8_t> code = f.Code();
  EXPECT_EQ(Listing(code),
            "sub rsp, 16; mov rax, qword ptr [r13 + 648]; lea r11, [rip]; "  // the area (stand-in)
            "mov rax, qword ptr [r13 + 648]; add rax, 64; mov r15, qword ptr [r13 + 504]; call rax; "
            "add rsp, 16");
  bool relocated = false;
  for (uint64_t i = 0; i < GetRelocCount(f.c()); ++i) {
    const SbinReloc& r = GetRelocTable(f.c())[i];
    if (r.kind == RelocKind::CodeBase && r.siteSection == 0) {
      uint32_t imm;
      std::memcpy(&imm, code.data() + r.site, 4);
      relocated = code[r.site - 2] == 0x48 && code[r.site - 1] == 0x05 && imm == 0x40;
    }
  }
  EXPECT_TRUE(relocated);
}

// Natively the arguments are stored into the zeroed slots of the area and
// loaded from there into rdi, rsi, ... (x86-64).
TEST(CallSequence, NativeArgumentsGoThroughTheAreaIntoTheirRegisters) {
  REQUIRE_LLVM_MC();
  CallFixture f(true);
  FuncRecord* g = f.Global("g", {{TypeCode::Int}, {TypeCode::Int}});
  FuncCodeOffset(g) = 0x40;
  f.Args({f.IntConst(7), f.IntConst(-2)});
  f.Bound(g);
  ASSERT_EQ(f.Compile(), 1) << ::testing::PrintToString(f.c()->messages);
  EXPECT_EQ(Listing(f.Code()),
            "sub rsp, 16; mov qword ptr [rsp], 0; mov qword ptr [rsp + 8], 0; "
            "movabs rax, 7; mov qword ptr [rsp], rax; movabs rax, -2; mov qword ptr [rsp + 8], rax; "
            "mov rdi, qword ptr [rsp]; mov rsi, qword ptr [rsp + 8]; "
            "mov rax, qword ptr [r13 + 648]; lea r11, [rip]; "
            "mov rax, qword ptr [r13 + 648]; add rax, 64; mov r15, qword ptr [r13 + 504]; call rax; "
            "add rsp, 16");

}

// The seventh argument keeps its slot: six slots are loaded into rdi to r9,
// and the 56 bytes of seven slots make an area of 64.
TEST(CallSequence, NativeArgumentsBeyondTheSixthStayInTheArea) {
  REQUIRE_LLVM_MC();
  CallFixture f(true);
  FuncRecord* g = f.Global("g", {{TypeCode::Int}, {TypeCode::Int}, {TypeCode::Int}, {TypeCode::Int},
                                 {TypeCode::Int}, {TypeCode::Int}, {TypeCode::Int}});
  FuncCodeOffset(g) = 0x40;
  f.Args({f.IntConst(1), f.IntConst(2), f.IntConst(3), f.IntConst(4), f.IntConst(5), f.IntConst(6),
          f.IntConst(7)});
  f.Bound(g);
  ASSERT_EQ(f.Compile(), 1) << ::testing::PrintToString(f.c()->messages);
  EXPECT_EQ(Listing(f.Code()),
            "sub rsp, 64; mov qword ptr [rsp], 0; mov qword ptr [rsp + 8], 0; mov qword ptr [rsp + 16], 0; "
            "mov qword ptr [rsp + 24], 0; mov qword ptr [rsp + 32], 0; mov qword ptr [rsp + 40], 0; "
            "mov qword ptr [rsp + 48], 0; movabs rax, 1; mov qword ptr [rsp], rax; movabs rax, 2; "
            "mov qword ptr [rsp + 8], rax; movabs rax, 3; mov qword ptr [rsp + 16], rax; movabs rax, 4; "
            "mov qword ptr [rsp + 24], rax; movabs rax, 5; mov qword ptr [rsp + 32], rax; movabs rax, 6; "
            "mov qword ptr [rsp + 40], rax; movabs rax, 7; mov qword ptr [rsp + 48], rax; "
            "mov rdi, qword ptr [rsp]; mov rsi, qword ptr [rsp + 8]; mov rdx, qword ptr [rsp + 16]; "
            "mov rcx, qword ptr [rsp + 24]; mov r8, qword ptr [rsp + 32]; mov r9, qword ptr [rsp + 40]; "
            "mov rax, qword ptr [r13 + 648]; lea r11, [rip]; "
            "mov rax, qword ptr [r13 + 648]; add rax, 64; mov r15, qword ptr [r13 + 504]; call rax; "
            "add rsp, 64");
}

// Bytes pending that fill half the buffer are appended before the
// argument code, which then never reaches past the buffer's room.
TEST(CallSequence, NativeArgumentsFlushTheBytesPendingBeforeTheBufferFills) {
  CallFixture f(true);
  FuncRecord* g = f.Global("g", {{TypeCode::Int}, {TypeCode::Int}});
  f.Args({f.IntConst(1), f.IntConst(2)});
  f.Bound(g);
  const uint64_t held = kInstrBufRoom - 16;
  std::memset(f.c()->InstrBuf, 0x90, held);
  uint64_t pending = held;
  EXPECT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 2, &pending), 1);
  EXPECT_TRUE(f.c()->messages.empty()) << ::testing::PrintToString(f.c()->messages);
  ASSERT_EQ(f.c()->CodeSize, held) << "the pending bytes went to the module first";
  EXPECT_EQ(f.c()->CodeBuf[held - 1], 0x90);
  EXPECT_EQ(Listing(std::vector<uint8_t>(f.c()->InstrBuf, f.c()->InstrBuf + pending)),
            "sub rsp, 16; mov qword ptr [rsp], 0; mov qword ptr [rsp + 8], 0; "
            "movabs rax, 1; mov qword ptr [rsp], rax; movabs rax, 2; mov qword ptr [rsp + 8], rax; "
            "mov rdi, qword ptr [rsp]; mov rsi, qword ptr [rsp + 8]");
}

// A variadic callee finds the address of slot 0 in the thread context.
TEST(CallSequence, NativeVariadicCallsLeaveTheAreaInTheThreadContext) {
  REQUIRE_LLVM_MC();
  CallFixture f(true);
  FuncRecord* g = f.Func("g", {{TypeCode::Int}}, 0, 1);
  f.Args({f.IntConst(1), f.IntConst(2)});
  uint64_t n = 0;
  ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 2, &n), 1);
  const std::string listing = Listing(std::vector<uint8_t>(f.c()->InstrBuf, f.c()->InstrBuf + n));
  EXPECT_TRUE(EndsWith(listing, "mov rdi, qword ptr [rsp]; mov rsi, qword ptr [rsp + 8]; mov qword ptr [r13 + 680], rsp"))
      << listing;
  EXPECT_EQ(Hex(f.c()->InstrBuf + n - 7, 7), "49 89 A5 A8 02 00 00");
}

// x86-64: a struct returned in memory gets an area of the caller's frame,
// whose address slot 0 holds (for rdi); the arguments follow from slot 1.
// The area's offset is what the call compiler reads after the return.
TEST(CallSequence, NativeStructResultsInMemoryTakeSlotZero) {
  REQUIRE_LLVM_MC();
  CallFixture f(true);
  FuncRecord* g = f.Global("g", {{TypeCode::Int}});
  ClassRecord* big = f.pool.Struct({TypeCode::Int, TypeCode::Int, TypeCode::Int});
  g->returnType = TypeCode::Pointer;
  g->returnClass = big;
  FuncStackSize(f.c()->currentFunction) = 0x40;
  f.Args({f.IntConst(5)});
  uint64_t n = 0;
  ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 1, &n), 1) << ::testing::PrintToString(f.c()->messages);
  EXPECT_EQ(Cx().Calls->StructRetTemp, 0x40);
  EXPECT_EQ(FuncStackSize(f.c()->currentFunction), 0x58u) << "the frame grew by the result's 24 bytes";
  EXPECT_EQ(Listing(std::vector<uint8_t>(f.c()->InstrBuf, f.c()->InstrBuf + n)),
            "sub rsp, 16; mov qword ptr [rsp], 0; mov qword ptr [rsp + 8], 0; "
            "lea rax, [rbp + 64]; mov qword ptr [rsp], rax; movabs rax, 5; mov qword ptr [rsp + 8], rax; "
            "mov rdi, qword ptr [rsp]; mov rsi, qword ptr [rsp + 8]");
  Cx().Calls->StructRetTemp = 0;
}

// x86-64: a struct of up to 16 bytes that travels in integer registers is
// copied from the address its temporary holds into its two slots, and the
// next argument takes the slot after them.
TEST(CallSequence, NativeRegisterStructsAreCopiedIntoTheirSlots) {
  REQUIRE_LLVM_MC();
  CallFixture f(true);
  ClassRecord* twelve = f.pool.Struct({TypeCode::Int, TypeCode::SDword});
  FuncRecord* g = f.Global("g", {{TypeCode::Pointer, Storage::External}, {TypeCode::Int}});
  g->params->classRecord = twelve;
  ASSERT_EQ(X86StructParamRegs(g->params), 2);
  FuncStackSize(f.c()->currentFunction) = 0x40;
  VarRecord* v = f.Var(TypeCode::Pointer);
  v->storage = Storage::Local;
  v->classRecord = twelve;
  v->offset = 0x30;
  ExprOperand* arg = f.Local(v);
  f.Args({arg, f.IntConst(9)});
  uint64_t n = 0;
  ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 2, &n), 1) << ::testing::PrintToString(f.c()->messages);
  // The pre-pass took the struct's address into a temporary, in code of
  // its own; the argument names that temporary now.
  ASSERT_EQ(OperandKindOf(arg), OperandKind::FrameTemp);
  const int64_t temp = reinterpret_cast<const TempVarRecord*>(OperandValue(arg))->offset;
  EXPECT_GT(f.c()->CodeSize, 0u);
  const std::string listing = Listing(std::vector<uint8_t>(f.c()->InstrBuf, f.c()->InstrBuf + n));
  EXPECT_NE(listing.find("sub rsp, 32; mov qword ptr [rsp], 0; mov qword ptr [rsp + 8], 0; "
                         "mov qword ptr [rsp + 16], 0; "),
            std::string::npos)
      << listing;
  EXPECT_TRUE(EndsWith(listing, "mov rsi, qword ptr [rbp + " + std::to_string(temp) +
                                    "]; lea rdi, [rsp]; mov ecx, 12; rep movsb byte ptr es:[rdi], byte ptr [rsi]; "
                                    "movabs rax, 9; mov qword ptr [rsp + 16], rax; "
                                "mov rdi, qword ptr [rsp]; mov rsi, qword ptr [rsp + 8]; mov rdx, qword ptr [rsp + 16]"))
      << listing;
}

// The struct shapes native calls refuse, each with its message.
TEST(CallSequence, NativeStructRefusals) {
  struct Row {
    const char* what;
    int64_t kind;          // the callee's call kind
    bool result;           // the callee returns the struct
    bool floatMember;      // the struct holds a double
    int64_t variadic;
    bool inFunction;
    const char* message;   // null: lowered
  };
  const Row rows[] = {
      {"a C function returning a struct", CallKind::Library, true, false, 0, true,
       "struct return by value across the C ABI is not supported natively (return a pointer)"},
      {"a C function taking a struct no argument matches", CallKind::Library, false, false, 0, true,
       "struct by value across the C ABI is not supported natively (pass a pointer)"},
      {"a struct with a double returned", CallKind::Script, true, true, 0, true,
       "a struct of up to 16 bytes with a floating-point member (or packed) returned by value is not supported "
       "natively yet (SysV SSE class)"},
      {"a variadic function returning a struct", CallKind::Script, true, false, 1, true,
       "a variadic function returning a struct by value is not supported natively"},
      {"a struct returned at file scope", CallKind::Script, true, false, 0, false,
       "a struct returned by value outside a function is not supported natively yet"},
  };
  for (const Row& r : rows) {
    CallFixture f(true, Target::X64, r.inFunction);
    ClassRecord* s = r.floatMember ? f.pool.Struct({TypeCode::Int, TypeCode::Float})
                                   : f.pool.Struct({TypeCode::Int, TypeCode::Int});
    FuncRecord* g = f.Func("g", {}, r.kind, r.variadic);
    if (r.result) {
      g->returnType = TypeCode::Pointer;
      g->returnClass = s;
    } else {
      VarRecord* p = f.AddParam(g, {TypeCode::Pointer, Storage::External});
      p->classRecord = s;
    }
    uint64_t n = 0;
    EXPECT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 0, &n), 0) << r.what;
    EXPECT_EQ(f.c()->messages, std::vector<std::string>{r.message}) << r.what;
  }
  // A C function that takes and returns pointers passes, and nothing is
  // emitted for it.
  CallFixture f(true);
  FuncRecord* c = f.Func("c", {{TypeCode::Pointer, 0, 1, 771}}, CallKind::Library);
  c->returnType = TypeCode::Pointer;
  c->returnLevel = 1;
  c->returnClass = f.pool.Struct({TypeCode::Int});
  f.Args({f.IntConst(0)});
  uint64_t n = 0;
  EXPECT_EQ(LowerCAbiCall(f.c(), c, f.CallOperand(), 1, &n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.c()->CodeSize, 0u);
}

// The little-endian words of n bytes.
std::vector<uint32_t> WordsAt(const uint8_t* code, uint64_t n) {
  std::vector<uint32_t> w(n / 4);
  std::memcpy(w.data(), code, w.size() * 4);
  return w;
}
bool EndsWithTail(const std::vector<uint32_t>& words, const std::vector<uint32_t>& tail) {
  return words.size() >= tail.size() && std::equal(tail.begin(), tail.end(), words.end() - tail.size());
}

// A function passed as an argument: its address, PC-relative, appended at
// once with the site queued (x86-64 a lea, ARM64 an adrp/add pair).
TEST(CallSequence, NativeFunctionAddressesAsArguments) {
  for (Target target : {Target::X64, Target::Arm64}) {
    CallFixture f(true, target);
    FuncRecord* g = f.Global("g", {{TypeCode::Int}});
    FuncRecord* h = f.Global("h");
    ExprOperand* arg = f.pool.Operand(OperandKind::FunctionName, h);
    f.Args({arg});
    const uint64_t fixups = GetCallFixupCount(f.c());
    uint64_t n = 0;
    ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 1, &n), 1) << ::testing::PrintToString(f.c()->messages);
    ASSERT_EQ(GetCallFixupCount(f.c()), fixups + 1);
    EXPECT_EQ(GetCallFixupFunc(f.c(), fixups), h);
    const uint8_t* code = f.c()->CodeBuf;
    const uint64_t size = f.c()->CodeSize;
    if (target == Target::X64) {
      // The area's reserve and clearing went first.
      EXPECT_EQ(Hex(code + size - 7, 7), "48 8D 05 00 00 00 00");
      EXPECT_EQ(GetCallFixupSite(f.c(), fixups), size - 4);
      EXPECT_EQ(GetCallFixupTarget(f.c(), fixups), 1u) << "an address, not a call";
      EXPECT_EQ(Hex(f.c()->InstrBuf, n), "48 89 44 24 00 48 8B 7C 24 00") << "stored into slot 0, loaded into rdi";
    } else {
      EXPECT_EQ(WordsAt(code + size - 8, 8), (std::vector<uint32_t>{0x90000000, 0x91000000}));
      EXPECT_EQ(GetCallFixupSite(f.c(), fixups), size - 8);
      EXPECT_EQ(WordsAt(f.c()->InstrBuf, n), (std::vector<uint32_t>{0xF90003E0})) << "str x0, [sp]";
    }
    EXPECT_EQ(f.c()->CodePos, f.c()->CodeSize);
  }
}

// ARM64: the area cleared slot by slot, an integer constant by movz, a
// double constant as its 64-bit pattern (movz and three movk), narrowed
// for a parameter that takes a C float and widened from a C float for one
// that takes a double; every value stored into its slot. The register
// loading waits for the call.
TEST(CallSequence, NativeArm64ArgumentsAreStoredAsTheirBits) {
  REQUIRE_LLVM_MC();
  CallFixture f(true, Target::Arm64);
  FuncRecord* g = f.Global("g", {{TypeCode::Int}, {TypeCode::CFloat, Storage::External},
                                 {TypeCode::CDouble, Storage::External}});
  VarRecord* single = f.Var(TypeCode::CFloat);
  single->storage = Storage::Global;
  single->offset = 0x10;
  f.Args({f.IntConst(7), f.IntConst(0x4004000000000000, OperandKind::FloatConst), f.Named(OperandKind::Global, single)});
  uint64_t n = 0;
  ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 3, &n), 1) << ::testing::PrintToString(f.c()->messages);
  const std::vector<uint32_t> words = WordsAt(f.c()->InstrBuf, n);
  const ArmRow head{{0xD10083FF, 0xF90003FF, 0xF90007FF, 0xF9000BFF, 0xD28000E0, 0xF90003E0, 0xD2800000, 0xF2A00000,
                     0xF2C00000, 0xF2E80080, 0x9E670010, 0x1E624210, 0x1E260200, 0xF90007E0},
                    "sub sp, sp, #32; str xzr, [sp]; str xzr, [sp, #8]; str xzr, [sp, #16]; "
                    "mov x0, #7; str x0, [sp]; "
                    "movz x0, #0; movk x0, #0, lsl #16; movk x0, #0, lsl #32; movk x0, #0x4004, lsl #48; "
                    "fmov d16, x0; fcvt s16, d16; fmov w0, s16; str x0, [sp, #8]"};
  const ArmRow tail{{0x1E270010, 0x1E22C210, 0x9E660200, 0xF9000BE0},
                    "fmov s16, w0; fcvt d16, s16; fmov x0, d16; str x0, [sp, #16]"};
  CheckArmRows({head, tail});
  ASSERT_GT(words.size(), head.words.size() + tail.words.size());
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + static_cast<int64_t>(head.words.size())), head.words);
  EXPECT_TRUE(EndsWithTail(words, tail.words));
  EXPECT_EQ(Cx().Lowering->CallTransfer.CallArgKindsSet, 1);
}

// ARM64, a variadic callee: a C float in the variable part is widened to
// a double and marked, so that the loader puts it into a d register; the
// address of slot 0 goes into the thread context.
TEST(CallSequence, NativeArm64VariadicFloatsAreWidenedAndMarked) {
  REQUIRE_LLVM_MC();
  CallFixture f(true, Target::Arm64);
  FuncRecord* g = f.Func("g", {{TypeCode::Int}}, 0, 1);
  VarRecord* single = f.Var(TypeCode::CFloat);
  single->storage = Storage::Global;
  f.Args({f.IntConst(1), f.Named(OperandKind::Global, single), f.IntConst(2)});
  uint64_t n = 0;
  ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 3, &n), 1) << ::testing::PrintToString(f.c()->messages);
  const std::vector<uint32_t> words = WordsAt(f.c()->InstrBuf, n);
  const ArmRow widened{{0x1E270010, 0x1E22C210, 0x9E660200, 0xF90007E0},
                       "fmov s16, w0; fcvt d16, s16; fmov x0, d16; str x0, [sp, #8]"};
  const ArmRow end{{0xD2800040, 0xF9000BE0, 0x910003F0, 0xF90156B0},
                   "mov x0, #2; str x0, [sp, #16]; mov x16, sp; str x16, [x21, #680]"};
  CheckArmRows({widened, end});
  EXPECT_TRUE(EndsWithTail(words, end.words));
  EXPECT_NE(std::search(words.begin(), words.end(), widened.words.begin(), widened.words.end()), words.end());
  EXPECT_EQ(Cx().Lowering->CallTransfer.CallArgKinds[0], 0);
  EXPECT_EQ(Cx().Lowering->CallTransfer.CallArgKinds[1], 1);
  EXPECT_EQ(Cx().Lowering->CallTransfer.CallArgKinds[2], 0);
  // The loader, at the call: x0, then d0 for the marked argument, x1.
  std::vector<uint8_t> load(64);
  const uint64_t m = EmitArmLoadCallArgs(load.data(), 3, 0, g);
  EXPECT_EQ(WordsAt(load.data(), m), (std::vector<uint32_t>{0xF94003E0, 0xFD4007E0, 0xF9400BE1}));
}

// ARM64: a call through a pointer whose parameter types are unknown takes
// integer arguments, and refuses a floating-point one.
TEST(CallSequence, NativeArm64UntypedIndirectCallsRefuseFloatingPointArguments) {
  for (bool withFloat : {false, true}) {
    CallFixture f(true, Target::Arm64);
    FuncRecord* g = f.Func("", {}, CallKind::PointerCallee);
    VarRecord* target = f.Var(TypeCode::Int);
    Cx().Calls->PendingIndirectCall = PendingIndirectCall{target, OperandKind::Local, 1};
    f.Args({f.IntConst(3), withFloat ? f.IntConst(0x3FF0000000000000, OperandKind::FloatConst) : f.IntConst(4)});
    uint64_t n = 0;
    EXPECT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 2, &n), withFloat ? 0 : 1);
    EXPECT_EQ(f.c()->messages,
              withFloat ? std::vector<std::string>{"an indirect native call with floating-point arguments needs a typed "
                                                   "function pointer (cause 9): the callee's parameter types are unknown"}
                        : std::vector<std::string>{});
  }
}

// ARM64: an area of 4096 bytes or more is reserved with the long form, and
// slots from 4096 on (32 KB up) are reached through x17; code of that
// size goes to the module in parts as the buffer fills.
TEST(CallSequence, NativeArm64LargeAreasKeepTheirOffsets) {
  REQUIRE_LLVM_MC();
  const ArmRow reserve{{0xD2800010 | (4800u << 5), 0xF2A00010, 0xCB3063FF},
                       "movz x16, #4800; movk x16, #0, lsl #16; sub sp, sp, x16"};
  const ArmRow farClear{{0xD2900011, 0xF8316BFF}, "movz x17, #0x8000; str xzr, [sp, x17]"};
  const ArmRow farStore{{0xD2900011, 0xF8316BE0}, "movz x17, #0x8000; str x0, [sp, x17]"};
  CheckArmRows({reserve, farClear, farStore});
  for (uint64_t count : {600, 4100}) {
    CallFixture f(true, Target::Arm64);
    FuncRecord* g = f.Global("g");
    std::vector<ExprOperand*> args;
    ExprOperand* prev = f.CallOperand();
    for (uint64_t i = 0; i < count; ++i) {
      ExprOperand* a = f.IntConst(static_cast<int64_t>(i & 0xFF));
      prev->base.next = &a->base;
      a->base.prev = &prev->base;
      prev = a;
    }
    prev->base.next = &f.Terminator()->base;
    uint64_t n = 0;
    ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), count, &n), 1) << ::testing::PrintToString(f.c()->messages);
    std::vector<uint32_t> words = WordsAt(f.c()->CodeBuf, f.c()->CodeSize);
    const std::vector<uint32_t> rest = WordsAt(f.c()->InstrBuf, n);
    words.insert(words.end(), rest.begin(), rest.end());
    const uint64_t area = (count * 8 + 15) & ~uint64_t{15};
    EXPECT_EQ(words[0], 0xD2800010 | static_cast<uint32_t>(area << 5)) << "movz x16, #area";
    EXPECT_EQ(words[2], 0xCB3063FF) << "sub sp, sp, x16";
    const bool far = count > 4096;
    EXPECT_EQ(std::search(words.begin(), words.end(), farClear.words.begin(), farClear.words.end()) != words.end(), far);
    EXPECT_EQ(std::search(words.begin(), words.end(), farStore.words.begin(), farStore.words.end()) != words.end(), far);
  }
}

// ARM64: a struct by value is copied into the caller's frame and passed by
// the copy's address, however small; from 32 KB on the copy is a loop, whose
// offsets need no field.
TEST(CallSequence, NativeArm64StructsByValueAreCopiedIntoTheFrame) {
  REQUIRE_LLVM_MC();
  const ArmRow loop{{0xD2900010, 0xF8408409, 0xF8008629, 0xF1000610, 0x54FFFFA1},
                    "movz x16, #0x8000; ldr x9, [x0], #8; str x9, [x17], #8; subs x16, x16, #1; b.ne #-12"};
  CheckArmRows({loop});
  for (int64_t size : {16, 40000, 262144}) {
    CallFixture f(true, Target::Arm64);
    FuncStackSize(f.c()->currentFunction) = 0x40;
    ClassRecord* s = f.pool.Struct({TypeCode::Int, TypeCode::Int}, size);
    FuncRecord* g = f.Global("g", {{TypeCode::Pointer}});
    g->params->classRecord = s;
    ASSERT_EQ(IsMemoryStructVar(g->params), 1);
    TempVarRecord* t = f.Temp(TypeCode::Pointer, 1);
    t->offset = 0x30;
    ExprOperand* arg = f.FrameTemp(t);
    f.Args({arg});
    uint64_t n = 0;
    ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 1, &n), 1) << ::testing::PrintToString(f.c()->messages);
    const std::vector<uint32_t> code = WordsAt(f.c()->CodeBuf, f.c()->CodeSize);
    const auto words = static_cast<uint64_t>(size) / 8;
    const bool looped = size >= 32768;
    const std::vector<uint32_t> count{0xD2800010 | static_cast<uint32_t>((words & 0xFFFF) << 5)};
    EXPECT_EQ(std::search(code.begin(), code.end(), loop.words.begin() + 1, loop.words.end()) != code.end(), looped)
        << size;
    if (looped) {
      EXPECT_NE(std::search(code.begin(), code.end(), count.begin(), count.end()), code.end()) << size;
    }
    EXPECT_EQ(FuncStackSize(f.c()->currentFunction), 0x40u + 8 + static_cast<uint64_t>(size))
        << "the address temporary and the copy's area in the frame";
    if (!looped) {
      // ldr x9 / str x9 at 0 and 8, then the copy's address into the
      // argument's temporary (add x0, x29, #copy; str x0, [x29, #temp]).
      const std::vector<uint32_t> unrolled{0xF9400009, 0xF9000229, 0xF9400409, 0xF9000629};
      EXPECT_NE(std::search(code.begin(), code.end(), unrolled.begin(), unrolled.end()), code.end());
    }
  }
}

// An argument for a narrow C integer parameter is widened by the
// parameter's type before its store, unless the parameter takes an 8-byte
// slot whatever its type (by value or by reference).
TEST(CallSequence, NativeArgumentsAreWidenedByTheirParameterType) {
  REQUIRE_LLVM_MC();
  CallFixture f(true);
  FuncRecord* g = f.Global("g", {{TypeCode::Byte, Storage::External}, {TypeCode::Byte}, ByRef(TypeCode::Byte)});
  f.Args({f.IntConst(0x1FF), f.IntConst(0x1FF), f.IntConst(0x1FF)});
  uint64_t n = 0;
  ASSERT_EQ(LowerCAbiCall(f.c(), g, f.CallOperand(), 3, &n), 1) << ::testing::PrintToString(f.c()->messages);
  const std::string listing = Listing(std::vector<uint8_t>(f.c()->InstrBuf, f.c()->InstrBuf + n));
  EXPECT_NE(listing.find("movabs rax, 511; movzx eax, al; mov qword ptr [rsp], rax; "
                         "movabs rax, 511; mov qword ptr [rsp + 8], rax; movabs rax, 511; mov qword ptr [rsp + 16], rax"),
            std::string::npos)
      << listing;
}

TEST(CallSequence, NativeCallsThroughAnOperandLoadTheTargetOrAreRefused) {
  REQUIRE_LLVM_MC();
  struct Case {
    int64_t kind;
    const char* load;  // null: refused
  };
  for (const Case& k : {Case{16, "mov rax, qword ptr [rbp - 24]"}, Case{19, "mov rax, qword ptr [rbp - 24]"},
                        Case{22, nullptr}}) {
    CallFixture f(true);
    FuncRecord* g = f.Global("g");
    FuncCodeOffset(g) = 0x40;
    VarRecord* v = f.pool.Var(TypeCode::Pointer, k.kind);
    v->offset = -24;
    Cx().Calls->PendingIndirectCall = PendingIndirectCall{v, k.kind, 1};
    f.Bound(g);
    if (k.load == nullptr) {
      EXPECT_EQ(f.Compile(), 0);
      EXPECT_EQ(f.c()->messages,
                std::vector<std::string>{"Indirect call through this kind of operand is not supported natively"});
      EXPECT_EQ(f.c()->CodeSize, 0u) << "nothing of the call reaches the module";
      EXPECT_EQ(Cx().Calls->PendingIndirectCall.Target, nullptr);
      continue;
    }
    ASSERT_EQ(f.Compile(), 1) << k.kind;
    const std::string listing = Listing(f.Code());
    EXPECT_TRUE(EndsWith(listing, std::string("mov r15, qword ptr [r13 + 504]; ") + k.load +
                                      "; call rax; mov qword ptr [r13 + 24], rax; add rsp, 16"))
        << listing;
    EXPECT_EQ(listing.find("add rax, 64"), std::string::npos) << "no direct target";
    EXPECT_EQ(Cx().Calls->PendingIndirectCall.Target, nullptr);
  }
}

TEST(CallSequence, TheObjectOfANativeMethodCall) {
  struct Case {
    const char* what;
    bool native;
    bool importedMethod;  // the current function is a method of an imported class
    int64_t objectKind;   // 0: no object operand
    const char* bytes;    // "" nothing
    int methods = 0;      // 1: caller and callee are methods of a class, 2: only the caller
  };
  for (const Case& k : {
           Case{"default form", false, true, 0, ""},
           Case{"ordinary function, no object", true, false, 0, ""},
           Case{"current object", true, true, 0, "48 8B 45 10 48 89 44 24 F0"},
           Case{"current object by kind", true, true, kCurrentObjectKind, "48 8B 45 10 48 89 44 24 F0"},
           Case{"local pointer", true, false, 16, "48 8B 85 E0 FF FF FF 48 89 44 24 F0"},
           Case{"member of the current object", true, true, 13,
                "48 8B 45 10 48 8B 80 20 00 00 00 48 89 44 24 F0"},
           Case{"a method's method, no object", true, false, 0, "48 8B 45 10 48 89 44 24 F0", 1},
           Case{"a method's method, current object", true, false, kCurrentObjectKind,
                "48 8B 45 10 48 89 44 24 F0", 1},
           Case{"a method's method in the default form", false, false, kCurrentObjectKind, "", 1},
           Case{"a method's plain function", true, false, 0, "", 2},
       }) {
    CallFixture f(k.native);
    ClassRecord* cls = f.pool.Class(1, 64, "K");
    if (k.importedMethod) SetFuncImportSource(f.c()->currentFunction, cls);
    FuncRecord* callee = f.Func("m", {});
    if (k.methods != 0) f.c()->currentFunction->ownerClass = cls;
    if (k.methods == 1) callee->ownerClass = cls;
    ExprOperand* object = nullptr;
    if (k.objectKind != 0) {
      VarRecord* v = f.pool.Var(TypeCode::Int, k.objectKind);
      v->offset = k.objectKind == 13 ? 32 : -32;
      if (k.objectKind == 13) v->owner = cls;
      object = f.pool.Operand(k.objectKind, v);
    }
    f.CallOperand()->workRecord = reinterpret_cast<VarRecord*>(object);
    uint64_t at = 0;
    const uint64_t r = LoadMethodObject(f.c(), f.CallOperand(), callee, &at);
    EXPECT_EQ(Hex(f.c()->InstrBuf, at), k.bytes) << k.what;
    EXPECT_EQ(Cx().Calls->CallObject.Loaded, at != 0 ? 1 : 0) << k.what;
    EXPECT_EQ(r, at != 0 ? 1u : 0u) << k.what;
  }
}

TEST(CallEntry, NativeCallStatementsAtFileScopeAreRefused) {
  for (bool native : {false, true}) {
    CallFixture f(native, Target::X64, false);
    FuncRecord* g = f.Global("g");
    FuncCodeOffset(g) = 0x40;
    f.Bound(g);
    BlockNode node{};
    node.items = f.CallOperand();
    f.c()->CurrentNode = &node;
    EXPECT_EQ(f.Compile(), native ? 0 : 1) << native;
    if (native) {
      EXPECT_EQ(f.c()->messages,
                std::vector<std::string>{"A function call at file scope (a statement outside any function)"});
    }
    // A call that does not begin its statement is compiled.
    ExprOperand* first = f.IntConst(1);
    node.items = first;
    f.CallOperand()->base.kind = 2;
    EXPECT_EQ(f.Compile(), 1) << native;
    f.c()->CurrentNode = nullptr;
  }
}

TEST(CallSequence, WindowsCallsKeepTheirHomeArea) {
  REQUIRE_LLVM_MC();
  CallFixture f;
  g_CompilerState.TargetArch = 1;
  FuncRecord* g = f.Global("g");
  FuncCodeOffset(g) = 0x40;
  f.Bound(g);
  ASSERT_EQ(f.Compile(), 1);
  const std::string listing = Listing(f.Code());
  EXPECT_TRUE(EndsWith(listing, "mov r15, qword ptr [r13 + 504]; sub rsp, 32; "
                                "push rbp; mov rbp, rsp; and rsp, -16; call rax; mov rsp, rbp; pop rbp; "
                                "add rsp, 32; mov rcx, qword ptr [r13 + 584]; sub rsp, 32; "
                                "call qword ptr [r12 + 1856]; add rsp, 32; pop r12; pop r14"))
      << listing;
  EXPECT_NE(listing.find("movabs rdx, 0; mov rcx, r15; mov r8, r13"), std::string::npos) << listing;
}

// Native ARM64 direct calls: the placeholder bl with its patch site, or
// the bl aimed at a callee compiled before the call.
TEST(CallSequence, NativeArm64DirectCallsBranchWithBl) {
  int64_t blAt = 0;
  for (bool withRecord : {true, false}) {
    CallFixture f(true, Target::Arm64);
    const std::vector<uint8_t> before(128, 0);
    (void)EmitCode(f.c(), before.data(), before.size(), 0, nullptr);
    f.c()->CodePos = before.size();
    FuncRecord* g = f.Global("g");
    FuncCodeOffset(g) = withRecord ? 0 : blAt - 64;  // 0: not compiled yet, a record waits
    f.Bound(g);
    ASSERT_EQ(f.Compile(), 1) << withRecord;
    const std::vector<uint8_t> code = f.Code();
    if (withRecord) {
      ASSERT_NE(f.c()->ImportRefList, nullptr);
      blAt = f.c()->ImportRefList->Site;
      ASSERT_GT(blAt, 128);
      ASSERT_LE(static_cast<size_t>(blAt) + 4, code.size());
      EXPECT_EQ(LoadLe32(code.data() + blAt), 0x94000000u);
    } else {
      EXPECT_EQ(f.c()->ImportRefList, nullptr);
      EXPECT_EQ(LoadLe32(code.data() + blAt), 0x97FFFFF0u);
    }
  }
}

TEST(CallSequence, VcallDispatchesThroughTheSlotItComputes) {
  REQUIRE_LLVM_MC();
  CallFixture f;
  VarRecord* object = f.Var(TypeCode::Object);
  object->offset = 32;
  VarRecord* slot = f.Var(TypeCode::Int);
  slot->offset = 56;
  f.Args({f.Local(object), f.Local(slot)});
  f.ByName("vcall");
  ASSERT_EQ(f.Compile(), 1);
  const std::string listing = Listing(f.Code());
  EXPECT_NE(listing.find("mov r14, qword ptr [r15 + 16]; call qword ptr [r12 + 2112]; "
                         "mov r14, qword ptr [r14 + 8]; "),
            std::string::npos)
      << "no constant slot is stored: " << listing;
  EXPECT_NE(listing.find("mov rcx, rax; shl rax, 4; shl rcx, 3; add rax, rcx; add rax, r14; "
                         "mov rax, qword ptr [rax]; mov rdx, r13"),
            std::string::npos)
      << listing;
  EXPECT_TRUE(EndsWith(listing, "mov rcx, qword ptr [r13 + 24]; push rcx; push rcx; "
                                "call qword ptr [r12 + 2104]; pop rcx; pop rcx; "
                                "mov qword ptr [r13 + 24], rcx; mov r14, qword ptr [r13 + 576]; "
                                "mov r15, qword ptr [r13 + 504]; pop r13; add rsp, 8; pop r12; pop r14; "
                                "mov qword ptr [r13 + 576], r14"))
      << listing;
}

// A call through a variable: in the default form a string or variant names
// the function, looked up and checked when the call runs; a variable of
// another type is refused. Native code calls through the pointer's value.
TEST(CallSequence, CallsThroughAVariable) {
  REQUIRE_LLVM_MC();
  for (int64_t type : {int64_t{TypeCode::String}, int64_t{TypeCode::Variant}}) {
    CallFixture f;
    VarRecord* name = f.Var(type);
    name->offset = 48;
    f.CallOperand()->valueKind = OperandKind::Local;
    f.CallOperand()->valueWords[0] = reinterpret_cast<uint64_t>(name);
    ASSERT_EQ(f.Compile(), 1) << type;
    ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
    const std::string listing = Listing(f.Code());
    EXPECT_NE(listing.find("mov rdi, qword ptr [rax + 8]; mov rax, qword ptr [r12 + 1800]; "
                           "mov rax, qword ptr [rax + 120]; call rax"),
              std::string::npos)
        << "the lookup by the variable's text: " << listing;
    EXPECT_NE(listing.find("call qword ptr [rbx + 104]"), std::string::npos) << "the check: " << listing;
  }
  {
    CallFixture f;
    VarRecord* number = f.Var(TypeCode::Int);
    f.CallOperand()->valueKind = OperandKind::Local;
    f.CallOperand()->valueWords[0] = reinterpret_cast<uint64_t>(number);
    EXPECT_EQ(f.Compile(), 0);
    ASSERT_FALSE(f.c()->messages.empty());
    EXPECT_NE(f.c()->messages[0].find("Incorrect syntax"), std::string::npos);
  }
  {
    CallFixture f(true);
    VarRecord* pointer = f.Var(TypeCode::Qword);
    pointer->offset = 40;
    f.CallOperand()->valueKind = OperandKind::Local;
    f.CallOperand()->valueWords[0] = reinterpret_cast<uint64_t>(pointer);
    ASSERT_EQ(f.Compile(), 1);
    ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
    EXPECT_NE(Listing(f.Code()).find("call rax"), std::string::npos) << Listing(f.Code());
    EXPECT_EQ(Cx().Calls->PendingIndirectCall.Target, nullptr) << "the call used the pending target";
  }
}

// The code runs: a page holds the call sequence, then reads the result
// slot into rax; the callee stands at its code offset.
class CallRun {
 public:
  // High-form callee: the result slot gets rdi + rsi + 40 when rdx is the
  // thread context (the frame base, the argument count and the context as
  // the call passes them), else 1.
  static std::vector<uint8_t> HighCallee() {
    return {0x4C, 0x39, 0xEA,                    // cmp rdx, r13
            0x75, 0x0C,                          // jne bad
            0x48, 0x8D, 0x44, 0x37, 0x28,        // lea rax, [rdi + rsi + 40]
            0x49, 0x89, 0x45, 0x18,              // mov [r13 + 0x18], rax
            0xC3,                                // ret
            0x90, 0x90,
            0x49, 0xC7, 0x45, 0x18, 0x01, 0x00, 0x00, 0x00,  // bad: mov qword [r13 + 0x18], 1
            0xC3};
  }
  // High-form callee of a plain function, which finds its frame in r14
  // alone: the result slot gets r14 + 40.
  static std::vector<uint8_t> PlainCallee() {
    return {0x49, 0x8D, 0x46, 0x28,  // lea rax, [r14 + 40]
            0x49, 0x89, 0x45, 0x18,  // mov [r13 + 0x18], rax
            0xC3};
  }
  // Native callee: the result slot gets 77.
  static std::vector<uint8_t> NativeCallee() {
    return {0x49, 0xC7, 0x45, 0x18, 0x4D, 0x00, 0x00, 0x00, 0xC3};
  }
};

TEST(CallSequence, CompiledCallsRunAndKeepTheStackAndTheRegisters) {
  struct Case {
    const char* what;
    bool native;
    int64_t kind;
    uint64_t expected;
    bool plain = false;  // a plain function, which reads no argument register (else an exported one)
  };
  constexpr int64_t kCalleeOffset = 16 * 1024;  // the first routine the runner adds
  constexpr int64_t kServiceResolveFuncByName = 120;
  constexpr int64_t kServiceCheckFuncDecl = 104;
  alignas(16) static uint64_t dataBlock[8] = {};
  alignas(16) static uint64_t fnTable[4] = {};
  for (const Case& k : {Case{"default form", false, CallKind::Script, 0},
                        Case{"default form, plain function", false, CallKind::Script, 0, true},
                        Case{"default-form method", false, CallKind::Method, 0},
                        Case{"default form, target found at run time", false, CallKind::RunTime, 0},
                        Case{"native", true, CallKind::Script, 77},
                        Case{"native method", true, CallKind::Method, 77}}) {
    CallFixture f(k.native);
    if (k.kind == CallKind::RunTime) {
      f.c()->LateBinding = 1;
      f.ByName("later");  // undeclared: its target comes from the thread's function-pointer table
    } else {
      FuncRecord* g = f.Global("g");
      g->kind = k.kind;
      g->exported = k.kind == CallKind::Script && !k.native && !k.plain ? 1 : 0;
      FuncCodeOffset(g) = kCalleeOffset;
      f.Bound(g);
    }
    ASSERT_EQ(f.Compile(), 1) << k.what;
    ASSERT_TRUE(f.c()->messages.empty()) << k.what << ": " << f.c()->messages[0];
    std::vector<uint8_t> code = f.Code();
    // The completion at the end of the module: the callee's code offset
    // into the patch site of the call record.
    for (CallRecord* r = f.c()->ImportRefList; r != nullptr; r = r->Next) {
      if (r->Site <= 0) continue;
      const auto offset = static_cast<uint32_t>(FuncCodeOffset(r->Callee));
      std::memcpy(code.data() + r->Site, &offset, 4);
    }
    // The result slot into rax when r12 and r14 are as they were, else 0.
    const std::vector<uint8_t> tail = {
        0x49, 0x8B, 0x45, 0x18,        // mov rax, [r13 + 0x18]
        0x4C, 0x3B, 0x24, 0x24,        // cmp r12, [rsp]
        0x75, 0x09,                    // jne zero
        0x4C, 0x3B, 0x74, 0x24, 0x08,  // cmp r14, [rsp + 8]
        0x75, 0x02,                    // jne zero
        0xEB, 0x02,                    // jmp done
        0x31, 0xC0,                    // zero: xor eax, eax
        0x41, 0x5C, 0x41, 0x5E,        // done: pop r12; pop r14
    };
    // r12 and r14 are kept on the stack before the call for the check.
    const std::vector<uint8_t> head = {0x41, 0x56, 0x41, 0x54};  // push r14; push r12
    std::vector<uint8_t> body = code;
    body.insert(body.end(), tail.begin(), tail.end());
    X64Runner run;
    ASSERT_TRUE(run.Load(head, body.data(), body.size())) << k.what;
    uint8_t* region = run.DataBase() - 32 * 1024;
    const uint64_t callee = run.AddRoutine(k.native  ? CallRun::NativeCallee()
                                           : k.plain ? CallRun::PlainCallee()
                                                     : CallRun::HighCallee());
    ASSERT_EQ(callee, reinterpret_cast<uint64_t>(region) + kCalleeOffset);
    const uint64_t ret = run.AddRoutine({0xC3});
    // The stack-data allocator hands out the data block as the new frame.
    std::vector<uint8_t> allocator = {0x48, 0xB8};  // movabs rax, imm64
    const auto block = reinterpret_cast<uint64_t>(dataBlock);
    for (int i = 0; i < 8; ++i) allocator.push_back(static_cast<uint8_t>(block >> (8 * i)));
    allocator.push_back(0xC3);  // ret
    const uint64_t allocate = run.AddRoutine(allocator);
    // The call sequence adds the code offset to the code base word; the
    // code base here is the page (the body starts after the prologue).
    auto* ctx = reinterpret_cast<uint64_t*>(run.context());
    ctx[CallCtx::CodeBase / 8] = reinterpret_cast<uint64_t>(region);
    ctx[CallCtx::DataBase / 8] = reinterpret_cast<uint64_t>(dataBlock);
    dataBlock[2] = 0x1000;  // the frame base a method call takes from [r15 + 16]
    // The caller's frame, whose object word a method call on this object takes.
    alignas(16) static uint64_t callerFrame[4] = {0, 0, 0x1000, 0};
    ctx[offsetof(ThreadContext, FrameLink) / 8] = reinterpret_cast<uint64_t>(callerFrame);
    fnTable[2] = callee;    // the target of the descriptor at data offset 0, and its module's table
    fnTable[3] = reinterpret_cast<uint64_t>(run.table());
    ctx[CallCtx::FnPointerTable / 8] = reinterpret_cast<uint64_t>(fnTable);
    // The lookup by name in front of a call found at run time: its cells in
    // the static data, the executive's lookup a plain return.
    alignas(16) static uint64_t staticData[32] = {};
    ctx[CallCtx::ModuleWord / 8] = reinterpret_cast<uint64_t>(staticData);
    // The lookup is given the call site's two cells of the static data and
    // leaves a descriptor and the module index 1 in the thread's pair at
    // the same offset of the function-pointer table.
    std::vector<uint8_t> resolveCode = {0x48, 0xB8};  // movabs rax, fnTable
    const auto pairAt = reinterpret_cast<uint64_t>(fnTable);
    for (int i = 0; i < 8; ++i) resolveCode.push_back(static_cast<uint8_t>(pairAt >> (8 * i)));
    resolveCode.insert(resolveCode.end(), {0x48, 0xC7, 0x00, 0xD0, 0x00, 0x00, 0x00,  // mov qword [rax], 0xD0
                                           0x48, 0xC7, 0x40, 0x08, 0x01, 0x00, 0x00, 0x00,  // mov qword [rax + 8], 1
                                           0xC3});
    const uint64_t resolve = run.AddRoutine(resolveCode);
    reinterpret_cast<uint64_t*>(run.services())[kServiceResolveFuncByName / 8] = resolve;
    // The declaration check notes what it got (the descriptor, the cell
    // for the code address, the pushed address of the cell for the module's
    // table and the module index, the count, the line, the object, the
    // frame bytes) and accepts the call: the table above holds its target,
    // and the callee's frame is in the table's prepared-frame word.
    alignas(16) static uint64_t got[8] = {};
    std::vector<uint8_t> check = {0x48, 0xB8};  // movabs rax, got
    const auto gotAt = reinterpret_cast<uint64_t>(got);
    for (int i = 0; i < 8; ++i) check.push_back(static_cast<uint8_t>(gotAt >> (8 * i)));
    check.insert(check.end(), {0x48, 0x89, 0x08,              // mov [rax], rcx
                               0x48, 0x89, 0x50, 0x08,        // mov [rax + 8], rdx
                               0x4C, 0x8B, 0x5C, 0x24, 0x08,  // mov r11, [rsp + 8]
                               0x4C, 0x89, 0x58, 0x10,        // mov [rax + 16], r11
                               0x4C, 0x8B, 0x5C, 0x24, 0x10,  // mov r11, [rsp + 16]
                               0x4C, 0x89, 0x58, 0x18,        // mov [rax + 24], r11
                               0x4C, 0x89, 0x40, 0x20,        // mov [rax + 32], r8
                               0x4C, 0x89, 0x48, 0x28,        // mov [rax + 40], r9
                               0x48, 0x89, 0x78, 0x30,        // mov [rax + 48], rdi
                               0x48, 0x89, 0x70, 0x38,        // mov [rax + 56], rsi
                               0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1
                               0xC3});
    reinterpret_cast<uint64_t*>(run.services())[kServiceCheckFuncDecl / 8] = run.AddRoutine(check);
    reinterpret_cast<uint64_t*>(run.table())[offsetof(ExecFuncTable, PreparedFrame) / 8] =
        reinterpret_cast<uint64_t>(dataBlock);
    reinterpret_cast<uint64_t*>(run.table())[CallTable::FreeStackData / 8] = ret;
    // The pop of the thread call stack after a call found at run time:
    // nothing to switch back here.
    reinterpret_cast<uint64_t*>(run.table())[CallTable::ThrCallPop / 8] = ret;
    reinterpret_cast<uint64_t*>(run.table())[offsetof(ExecFuncTable, AllocStackData) / 8] = allocate;
    run.Relocate(f.c());
    const uint64_t expected = k.native ? k.expected : reinterpret_cast<uint64_t>(dataBlock) + 40;
    EXPECT_EQ(run.Run(), expected) << k.what;
    if (k.kind == CallKind::RunTime) {
      // The thread's pair ([function-pointer table] + slot + 0 and + 8) is
      // what the check takes; the cells it fills are the ones the call
      // target reads ([function-pointer table] + slot + 16 and + 24).
      EXPECT_EQ(got[0], 0xD0u);
      EXPECT_EQ(got[1], reinterpret_cast<uint64_t>(&fnTable[2]));
      EXPECT_EQ(got[2], reinterpret_cast<uint64_t>(&fnTable[3]));
      EXPECT_EQ(got[3], 1u);
      EXPECT_EQ(got[4], 0u);  // no argument
      EXPECT_EQ(got[6], 0u);  // no object
    }
  }
}

// Both ways out of the declaration check of a call found at run time push
// the same two words, which the code after the call pops and puts back:
// the saved thread-context word and r12. A refused call so leaves the
// saved word as it found it.
TEST(CallSequence, ARefusedRunTimeCallPushesTheSavedContextWordLikeTheCall) {
  CallFixture f(false);
  f.c()->LateBinding = 1;
  f.ByName("later");
  ASSERT_EQ(f.Compile(), 1);
  ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
  const std::vector<uint8_t> code = f.Code();
  // mov rcx, [r13 + 0x2a0]; push rcx; push r12
  const std::vector<uint8_t> saved = {0x49, 0x8B, 0x8D, 0xA0, 0x02, 0x00, 0x00, 0x51, 0x41, 0x54};
  std::vector<size_t> at;
  for (size_t i = 0; i + saved.size() <= code.size(); ++i) {
    if (std::equal(saved.begin(), saved.end(), code.begin() + static_cast<std::ptrdiff_t>(i))) at.push_back(i);
  }
  ASSERT_EQ(at.size(), 2u) << "the refused path and the call's path";
  // The refused path ends in the jump past the call right behind its pushes.
  EXPECT_EQ(code[at[0] + saved.size()], 0xE9);
}

// In the default form the compile-time built-ins of native code are
// ordinary names: undeclared, they are bound at run time.
TEST(CallCallee, CompileTimeBuiltinNamesAreOrdinaryInTheDefaultForm) {
  for (const char* name : {"__builtin_native_frame_size", "__builtin_frame_address", "__builtin_LINE",
                           "__builtin_FILE", "__builtin_return_address"}) {
    CallFixture f(false);
    f.c()->LateBinding = 1;
    f.ByName(name);
    EXPECT_EQ(f.Resolve(), -1) << name;
    ASSERT_NE(f.state.callee, nullptr) << name;
    EXPECT_EQ(f.state.callee->kind, CallKind::RunTime) << name;
    EXPECT_TRUE(f.c()->messages.empty()) << name;
  }
}

// A call marked as made through the parenthesised operand in front of its
// argument list, with nothing there.
TEST(CallCallee, ACallThroughAParenthesisedOperandNeedsTheOperand) {
  CallFixture f(true);
  f.CallOperand()->base.aux = kCallThroughOperandMark;
  EXPECT_EQ(f.Compile(), 0);
  EXPECT_EQ(f.c()->messages, std::vector<std::string>{"Indirect call without a callee"});
  EXPECT_EQ(f.c()->CodeSize, 0u) << "nothing emitted";
  // The default form does not act on the mark.
  CallFixture high(false);
  high.CallOperand()->base.aux = kCallThroughOperandMark;
  high.Bound(high.Global("g"));
  EXPECT_EQ(high.Compile(), 1);
  EXPECT_TRUE(high.c()->messages.empty());
}

// Native method calls through the object protocol: the virtual dispatch
// through the object's native method table, the call of a method named
// with its class (no dispatch) by its patch site, the call on the current
// object by a call fixup; each followed by the frame word and the release
// of the argument area.
TEST(NativeMethodCall, DispatchPatchSiteAndCallFixup) {
  REQUIRE_LLVM_MC();
  const std::string tail = "call rax; mov qword ptr [r13 + 576], rbp; add rsp, 16";
  {
    CallFixture f(true);
    ClassRecord* cls = f.pool.Class(1, 64, "K");
    FuncRecord* m = f.Method(cls, "m");
    m->virtualKind = 1;
    m->virtualNumber = 3;
    VarRecord* v = f.pool.Var(TypeCode::Pointer, 16);
    v->offset = -32;
    f.CallOperand()->workRecord = reinterpret_cast<VarRecord*>(f.pool.Operand(16, v));
    f.Bound(m);
    ASSERT_EQ(f.Compile(), 1);
    ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
    const std::string listing = Listing(f.Code());
    EXPECT_TRUE(EndsWith(listing, "mov rax, qword ptr [rbp - 32]; mov qword ptr [rsp - 16], rax; "
                                  "mov rax, qword ptr [rsp - 16]; mov rax, qword ptr [rax + 8]; "
                                  "mov rax, qword ptr [rax + 16]; " + tail))
        << listing;
  }
  {
    // The class named before the method: no dispatch, the code offset of
    // the method into the add's immediate, two bytes into the add.
    CallFixture f(true);
    ClassRecord* cls = f.pool.Class(1, 64, "K");
    FuncRecord* m = f.Method(cls, "m");
    m->virtualKind = 1;
    m->virtualNumber = 3;
    VarRecord* v = f.pool.Var(TypeCode::Pointer, 16);
    v->offset = -32;
    f.CallOperand()->workRecord = reinterpret_cast<VarRecord*>(f.pool.Operand(16, v));
    f.ByName("m")->qualifier = cls;
    ASSERT_EQ(f.Compile(), 1);
    ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
    const std::vector<uint8_t> code = f.Code();
    const std::string listing = Listing(code);
    EXPECT_TRUE(EndsWith(listing, "mov qword ptr [rsp - 16], rax; mov rax, qword ptr [r13 + 648]; add rax, 16777215; " + tail))
        << listing;
    const CallRecord* r = f.c()->ImportRefList;
    ASSERT_NE(r, nullptr);
    // add rax, imm32 (48 05 imm32) stands right before the call's 3 bytes,
    // the frame word's 7 and the release's 7.
    const uint64_t add = code.size() - 17 - 6;
    EXPECT_EQ(code[add], 0x48);
    EXPECT_EQ(code[add + 1], 0x05);
    EXPECT_EQ(r->Site, static_cast<int64_t>(add + 2));
    EXPECT_EQ(r->Settled, 0);
    EXPECT_EQ(GetCallFixupCount(f.c()), 0u);
  }
  {
    // On the current object inside a method of an imported class with a
    // native layout: the object from the frame, the target by a call fixup.
    CallFixture f(true);
    ClassRecord* cls = f.pool.Class(1, 64, "K");
    cls->native = 1;
    SetFuncImportSource(f.c()->currentFunction, cls);
    FuncRecord* m = f.Method(cls, "m");
    SetFuncImportSource(m, cls);
    FuncCodeOffset(m) = 0x40;
    f.Bound(m);
    ASSERT_EQ(f.Compile(), 1);
    ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
    const std::vector<uint8_t> code = f.Code();
    const std::string listing = Listing(code);
    EXPECT_TRUE(EndsWith(listing, "mov rax, qword ptr [rbp + 16]; mov qword ptr [rsp - 16], rax; "
                                  "lea rax, [rip]; " + tail))
        << listing;
    ASSERT_EQ(GetCallFixupCount(f.c()), 1u);
    EXPECT_EQ(GetCallFixupFunc(f.c(), 0), m);
    EXPECT_EQ(GetCallFixupSite(f.c(), 0), code.size() - 17 - 4) << "the displacement of the lea";
  }
}

// The default form has no call of a method of a native-layout class.
TEST(NativeMethodCall, TheDefaultFormRefusesAMethodOfANativeLayoutClass) {
  CallFixture f(false);
  ClassRecord* cls = f.pool.Class(1, 64, "K");
  cls->native = 1;
  FuncRecord* m = f.Method(cls, "m");
  SetFuncImportSource(m, cls);
  m->kind = CallKind::Method;
  VarRecord* v = f.pool.Var(TypeCode::Object, 16);
  v->offset = 32;
  ExprOperand* object = f.pool.Operand(16, v);
  f.CallOperand()->workRecord = reinterpret_cast<VarRecord*>(object);
  f.Bound(m);
  f.CallOperand()->MmbrVar = reinterpret_cast<uint64_t>(object);
  EXPECT_EQ(f.Compile(), 0);
  EXPECT_EQ(f.c()->messages, std::vector<std::string>{"The method m of a native-layout class cannot be called in "
                                                      "the default form (use native code)"});
}

// The argument area of an ARM64 call of 4096 bytes or more is given back
// by the long form (the size in x16), never by an add that keeps its low
// 12 bits.
TEST(NativeMethodCall, Arm64ReleasesOfLargeArgumentAreasTakeTheLongForm) {
  CallFixture f(true, Target::Arm64);
  FuncRecord* m = f.Func("m", {});
  for (uint64_t args : {uint64_t{3}, uint64_t{600}}) {
    CallState s;
    s.c = f.c();
    s.callee = m;
    s.argCount = args;
    ReleaseArgumentArea(s);
    std::vector<uint32_t> words;
    for (uint64_t i = 0; i + 4 <= s.len; i += 4) {
      uint32_t w;
      std::memcpy(&w, f.c()->InstrBuf + i, 4);
      words.push_back(w);
    }
    if (args == 3) {
      EXPECT_EQ(words, std::vector<uint32_t>{0x910003FF | (32u << 10)}) << "add sp, sp, #32";
      continue;
    }
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words.back(), 0x8B3063FFu) << "add sp, sp, x16";
    for (uint32_t w : words) EXPECT_NE(w, 0x910003FFu | ((4800u & 0xFFF) << 10));
  }
}

// The call sequence of a machine function (a callee of a foreign calling
// convention), as the call compiler hands it a prepared call.
TEST(MachineFunctionCall, DefaultFormKeepsTheFrameRegisterAndAlignsTheStack) {
  REQUIRE_LLVM_MC();
  const std::string call = "push r14; mov r14, rsp; and rsp, -16; call rax; mov rsp, r14; pop r14";
  {
    CallFixture f(false);
    FuncRecord* g = f.Global("g");
    FuncCodeOffset(g) = 0x40;
    CallState s;
    s.c = f.c();
    s.call = f.CallOperand();
    s.callee = g;
    ASSERT_TRUE(MachineFunctionCall(s));
    EXPECT_EQ(X64Listing(f.c()->InstrBuf, s.len), "mov rax, qword ptr [r13 + 648]; add rax, 64; " + call);
  }
  {
    // With a call record: the placeholder immediate, its site two bytes
    // into the add; extra argument bytes given back after the call.
    CallFixture f(false);
    FuncRecord* g = f.Global("g");
    CallRecord record{};
    CallState s;
    s.c = f.c();
    s.call = f.CallOperand();
    s.callee = g;
    s.record = &record;
    s.extraBytes = 16;
    ASSERT_TRUE(MachineFunctionCall(s));
    EXPECT_EQ(X64Listing(f.c()->InstrBuf, s.len),
              "mov rax, qword ptr [r13 + 648]; add rax, 16777215; " + call + "; add rsp, 16");
    EXPECT_EQ(record.Site, static_cast<int64_t>(f.c()->CodePos + 7 + 2));
    EXPECT_EQ(record.SecondSite, -1);
    EXPECT_EQ(record.Settled, 0);
  }
}

TEST(MachineFunctionCall, NativeVirtualMethodsGoThroughTheObjectsTable) {
  REQUIRE_LLVM_MC();
  CallFixture f(true);
  ClassRecord* cls = f.pool.Class(1, 64, "K");
  FuncRecord* m = f.Method(cls, "m");
  m->kind = CallKind::Method;
  m->virtualKind = 1;
  m->virtualNumber = 3;
  VarRecord* v = f.pool.Var(TypeCode::Pointer, 16);
  v->offset = -32;
  f.CallOperand()->workRecord = reinterpret_cast<VarRecord*>(f.pool.Operand(16, v));
  CallRecord record{};
  CallState s;
  s.c = f.c();
  s.call = f.CallOperand();
  s.callee = m;
  s.record = &record;
  ASSERT_TRUE(MachineFunctionCall(s));
  const std::string listing = X64Listing(f.c()->InstrBuf, s.len);
  EXPECT_TRUE(EndsWith(listing, "mov rcx, qword ptr [rax]; mov rax, qword ptr [r13 + 648]; "
                                "add r15, qword ptr [rcx + 8]; mov rax, qword ptr [r15 + 48]; call rax"))
      << listing;
  EXPECT_EQ(record.Site, -1);
  EXPECT_EQ(record.Settled, 1) << "a call through a method table";
}

// ---- The ARM64 sequences of native method calls and machine-function calls ----

// The words of n code bytes.
std::vector<uint32_t> ArmWords(const uint8_t* code, uint64_t n) {
  std::vector<uint32_t> w(n / 4);
  std::memcpy(w.data(), code, w.size() * 4);
  return w;
}
bool EndsWithWords(const std::vector<uint32_t>& words, const std::vector<uint32_t>& tail) {
  return words.size() >= tail.size() && std::equal(tail.begin(), tail.end(), words.end() - tail.size());
}

// The pinned words, each row with the assembly it stands for (checked
// against llvm-mc below).
const ArmRow kArmDispatchSlot3{{0xD10043FF, 0xF85E03A0, 0xF9400410, 0xF9400A10, 0xD63F0200, 0xF90122BD, 0x910043FF},
                               "sub sp, sp, #16; ldur x0, [x29, #-32]; ldr x16, [x0, #8]; ldr x16, [x16, #16]; "
                               "blr x16; str x29, [x21, #0x240]; add sp, sp, #16"};
const ArmRow kArmNamedClassCall{{0xD10043FF, 0xF85E03A0, 0x94000000, 0xF90122BD, 0x910043FF},
                                "sub sp, sp, #16; ldur x0, [x29, #-32]; bl #0; str x29, [x21, #0x240]; add sp, sp, #16"};
const ArmRow kArmCurrentObjectCall{{0xD10043FF, 0xF9400BA0, 0x94000000, 0xF90122BD, 0x910043FF},
                                   "sub sp, sp, #16; ldr x0, [x29, #16]; bl #0; str x29, [x21, #0x240]; add sp, sp, #16"};
const ArmRow kArmMachineDirect{{0xF94146A0, 0x94000000}, "ldr x0, [x21, #648]; bl #0"};
const ArmRow kArmMachineDirectExtra{{0xF94146A0, 0x94000000, 0x910043FF},
                                    "ldr x0, [x21, #648]; bl #0; add sp, sp, #16"};
const ArmRow kArmMachineTable{{0xF9400001, 0xF94146A0, 0xF9400431, 0x8B1102F7, 0xF9401AE0, 0xD63F0000},
                              "ldr x1, [x0]; ldr x0, [x21, #648]; ldr x17, [x1, #8]; add x23, x23, x17; "
                              "ldr x0, [x23, #48]; blr x0"};
const ArmRow kArmMachineVcall{{0xF9400001, 0xF94146A0, 0xF9400431, 0x8B1102F7, 0xF9416EB1, 0x8B1102F7, 0xF94002E0,
                               0xD63F0000},
                              "ldr x1, [x0]; ldr x0, [x21, #648]; ldr x17, [x1, #8]; add x23, x23, x17; "
                              "ldr x17, [x21, #728]; add x23, x23, x17; ldr x0, [x23]; blr x0"};
const ArmRow kArmMachineImported{{0x910043A0, 0xF9400001, 0xF94146A0, 0xF9400BA0, 0x94000000},
                                 "add x0, x29, #16; ldr x1, [x0]; ldr x0, [x21, #648]; ldr x0, [x29, #16]; bl #0"};
const ArmRow kArmMachineVariable{{0xF9400000, 0xF81F0FF6, 0x910003F6, 0xD63F0000, 0x910002DF, 0xF84107F6},
                                 "ldr x0, [x0]; str x22, [sp, #-16]!; mov x22, sp; blr x0; mov sp, x22; "
                                 "ldr x22, [sp], #16"};

// Native method calls on ARM64: the dispatch through the object's native
// method table, the bl of a method named with its class (its site in the
// call record, no call fixup) and the bl on the current object (a call
// fixup); each followed by the frame word and the release of the argument
// area.
TEST(NativeMethodCall, Arm64DispatchPatchSiteAndCallFixupWords) {
  const auto objectCall = [](CallFixture& f) {
    ClassRecord* cls = f.pool.Class(1, 64, "K");
    FuncRecord* m = f.Method(cls, "m");
    m->virtualKind = 1;
    m->virtualNumber = 3;
    VarRecord* v = f.pool.Var(TypeCode::Pointer, 16);
    v->offset = -32;
    f.CallOperand()->workRecord = reinterpret_cast<VarRecord*>(f.pool.Operand(16, v));
    return std::make_pair(cls, m);
  };
  {
    CallFixture f(true, Target::Arm64);
    f.Bound(objectCall(f).second);
    ASSERT_EQ(f.Compile(), 1);
    ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
    EXPECT_EQ(ArmWords(f.c()->CodeBuf, f.c()->CodeSize), kArmDispatchSlot3.words);
    EXPECT_EQ(GetCallFixupCount(f.c()), 0u);
  }
  {
    CallFixture f(true, Target::Arm64);
    f.ByName("m")->qualifier = objectCall(f).first;
    ASSERT_EQ(f.Compile(), 1);
    ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
    EXPECT_EQ(ArmWords(f.c()->CodeBuf, f.c()->CodeSize), kArmNamedClassCall.words);
    const CallRecord* r = f.c()->ImportRefList;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Site, 8) << "the bl";
    EXPECT_EQ(r->Settled, 0);
    EXPECT_EQ(GetCallFixupCount(f.c()), 0u);
  }
  {
    CallFixture f(true, Target::Arm64);
    ClassRecord* cls = f.pool.Class(1, 64, "K");
    cls->native = 1;
    SetFuncImportSource(f.c()->currentFunction, cls);
    FuncRecord* m = f.Method(cls, "m");
    SetFuncImportSource(m, cls);
    FuncCodeOffset(m) = 0x40;
    f.Bound(m);
    ASSERT_EQ(f.Compile(), 1);
    ASSERT_TRUE(f.c()->messages.empty()) << f.c()->messages[0];
    EXPECT_EQ(ArmWords(f.c()->CodeBuf, f.c()->CodeSize), kArmCurrentObjectCall.words);
    ASSERT_EQ(GetCallFixupCount(f.c()), 1u);
    EXPECT_EQ(GetCallFixupFunc(f.c(), 0), m);
    EXPECT_EQ(GetCallFixupSite(f.c(), 0), 8u) << "the bl";
  }
}

// Machine-function calls on ARM64: the code base loaded, then a bl
// placeholder (its site in the call record; extra argument bytes given
// back after it), the executive's method table of the object (a plain
// and a vcall site), a method of an imported class on the current object
// (a call fixup), and in the default form a call through a function
// pointer variable with the frame register kept around it.
TEST(MachineFunctionCall, Arm64Words) {
  {
    CallFixture f(false, Target::Arm64);
    FuncRecord* g = f.Global("g");
    FuncCodeOffset(g) = 0x40;
    CallState s;
    s.c = f.c();
    s.call = f.CallOperand();
    s.callee = g;
    ASSERT_TRUE(MachineFunctionCall(s));
    EXPECT_EQ(ArmWords(f.c()->InstrBuf, s.len), kArmMachineDirect.words);
  }
  for (bool native : {false, true}) {
    CallFixture f(native, Target::Arm64);
    FuncRecord* g = f.Global("g");
    CallRecord record{};
    CallState s;
    s.c = f.c();
    s.call = f.CallOperand();
    s.callee = g;
    s.record = &record;
    s.extraBytes = 16;
    ASSERT_TRUE(MachineFunctionCall(s));
    EXPECT_EQ(ArmWords(f.c()->InstrBuf, s.len), kArmMachineDirectExtra.words) << native;
    EXPECT_EQ(record.Site, static_cast<int64_t>(f.c()->CodePos + 4)) << "the bl";
    EXPECT_EQ(record.SecondSite, -1);
    EXPECT_EQ(record.Settled, 0);
  }
  for (int32_t vcall : {0, 1}) {
    CallFixture f(true, Target::Arm64);
    ClassRecord* cls = f.pool.Class(1, 64, "K");
    FuncRecord* m = f.Method(cls, "m");
    m->kind = CallKind::Method;
    m->virtualKind = 1;
    m->virtualNumber = 3;
    VarRecord* v = f.pool.Var(TypeCode::Pointer, 16);
    v->offset = -32;
    f.CallOperand()->workRecord = reinterpret_cast<VarRecord*>(f.pool.Operand(16, v));
    CallRecord record{};
    record.VcallFlag = vcall;
    CallState s;
    s.c = f.c();
    s.call = f.CallOperand();
    s.callee = m;
    s.record = &record;
    ASSERT_TRUE(MachineFunctionCall(s));
    const std::vector<uint32_t> words = ArmWords(f.c()->InstrBuf, s.len);
    const ArmRow& want = vcall == 1 ? kArmMachineVcall : kArmMachineTable;
    EXPECT_TRUE(EndsWithWords(words, want.words)) << want.text;
    EXPECT_EQ(record.Site, -1);
    EXPECT_EQ(record.Settled, 1) << "a call through a method table";
  }
  {
    CallFixture f(true, Target::Arm64);
    ClassRecord* cls = f.pool.Class(1, 64, "K");
    SetFuncImportSource(f.c()->currentFunction, cls);
    FuncRecord* m = f.Method(cls, "m");
    m->kind = CallKind::Method;
    SetFuncImportSource(m, cls);
    CallRecord record{};
    CallState s;
    s.c = f.c();
    s.call = f.CallOperand();
    s.callee = m;
    s.record = &record;
    ASSERT_TRUE(MachineFunctionCall(s));
    EXPECT_EQ(ArmWords(f.c()->InstrBuf, s.len), kArmMachineImported.words);
    EXPECT_EQ(record.Site, -1);
    ASSERT_EQ(GetCallFixupCount(f.c()), 1u);
    EXPECT_EQ(GetCallFixupSite(f.c(), 0), f.c()->CodePos + 16) << "the bl";
  }
  {
    CallFixture f(false, Target::Arm64);
    FuncRecord* g = f.Global("g");
    VarRecord* v = f.pool.Var(TypeCode::Pointer, 16);
    v->offset = 32;
    g->ownerLink = v;
    CallState s;
    s.c = f.c();
    s.call = f.CallOperand();
    s.callee = g;
    ASSERT_TRUE(MachineFunctionCall(s));
    EXPECT_TRUE(EndsWithWords(ArmWords(f.c()->InstrBuf, s.len), kArmMachineVariable.words))
        << kArmMachineVariable.text;
  }
}

TEST(CallSequence, Arm64PinnedWordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  CheckArmRows({kArmDispatchSlot3, kArmNamedClassCall, kArmCurrentObjectCall, kArmMachineDirect,
                kArmMachineDirectExtra, kArmMachineTable, kArmMachineVcall, kArmMachineImported,
                kArmMachineVariable});
}

TEST(MachineFunctionCall, NativeCallsWithArgumentsAreRefused) {
  CallFixture f(true);
  FuncRecord* g = f.Global("g");
  CallState s;
  s.c = f.c();
  s.call = f.CallOperand();
  s.callee = g;
  s.argCount = 2;
  EXPECT_FALSE(MachineFunctionCall(s));
  EXPECT_EQ(f.c()->messages, std::vector<std::string>{"g: a machine function is called natively only without arguments"});
  EXPECT_EQ(s.len, 0u);
}

// __builtin_FILE in native code: the statement's file name placed once in
// the data, its address loaded RIP-relative into the result slot.
TEST(CallCallee, BuiltinFileSharesOneCopyOfTheName) {
  CallFixture f(true);
  BlockNode node{};
  node.sourceFile = "dir/a.zav";
  node.line = 7;
  f.c()->CurrentNode = &node;
  const uint64_t before = f.c()->DataSize;
  f.ByName("__builtin_FILE");
  ASSERT_EQ(f.Compile(), 1);
  const uint64_t once = f.c()->DataSize;
  EXPECT_EQ(once - before, 10u) << "the name and its zero byte";
  EXPECT_STREQ(reinterpret_cast<const char*>(f.c()->DataBuf + before), "dir/a.zav");
  EXPECT_EQ(f.CallOperand()->valueKind, kCallResultKind);
  EXPECT_EQ(f.CallOperand()->base.kind, static_cast<uint64_t>(kEvaluatedState));
  EXPECT_EQ(f.c()->CallResultOperand, f.CallOperand());
  EXPECT_EQ(f.c()->LastCallType, TypeCode::Pointer);
  EXPECT_EQ(LastCallPointee(f.c()), TypeCode::Byte);
  EXPECT_EQ(LastCallLevel(f.c()), 1);
  const std::vector<uint8_t> first = f.Code();
  ASSERT_EQ(first.size(), 11u) << "lea rax, [rip + d]; mov [r13 + 0x18], rax";
  EXPECT_EQ(first[0], 0x48);
  EXPECT_EQ(first[1], 0x8D);
  EXPECT_EQ(first[2], 0x05);
  f.CallOperand()->base.kind = 2;
  f.CallOperand()->valueKind = 23;
  f.c()->CallResultOperand = nullptr;
  ASSERT_EQ(f.Compile(), 1);
  EXPECT_EQ(f.c()->DataSize, once) << "the second use shares the first copy";
  f.c()->CurrentNode = nullptr;
}

// The compile-time built-ins on the ARM64 target: the words of the line
// and of the return address one frame up, and no frame-size value.
TEST(CallCallee, CompileTimeBuiltinsOnArm64) {
  const auto words = [](const std::vector<uint8_t>& code) {
    std::vector<uint32_t> w(code.size() / 4);
    std::memcpy(w.data(), code.data(), w.size() * 4);
    return w;
  };
  {
    CallFixture f(true, Target::Arm64);
    BlockNode node{};
    node.line = 0x12345;
    f.c()->CurrentNode = &node;
    f.ByName("__builtin_LINE");
    ASSERT_EQ(f.Compile(), 1);
    EXPECT_EQ(words(f.Code()), (std::vector<uint32_t>{0xD2800000 | (0x2345 << 5), 0xF2A00000 | (1 << 5), 0xF9000EA0}));
    f.c()->CurrentNode = nullptr;
  }
  {
    CallFixture f(true, Target::Arm64);
    f.ByName("__builtin_return_address");
    ExprOperand* one = f.IntConst(1);
    one->base.kind = 0;  // not evaluated yet
    f.Args({one});
    ASSERT_EQ(f.Compile(), 1) << (f.c()->messages.empty() ? "" : f.c()->messages[0]);
    EXPECT_EQ(words(f.Code()), (std::vector<uint32_t>{0xAA1D03E0, 0xF9400000, 0xF9400400, 0xF9000EA0}));
  }
  {
    // No frame-size value on ARM64: an ordinary name, not found.
    CallFixture f(true, Target::Arm64);
    f.ByName("__builtin_native_frame_size");
    EXPECT_EQ(f.Compile(), 0);
    EXPECT_EQ(f.c()->messages, std::vector<std::string>{"Function couldn't be found"});
  }
}

}  // namespace
}  // namespace zav::codegen_test
