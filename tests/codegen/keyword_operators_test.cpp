// The keyword operators: print, include and reinclude hand the operand's
// address, type and temporary flag to their service; clone passes two
// stack words and gets a cleared variant temporary back; the corvane block
// pushes its host operands and repacks them on ARM64; the class-name cast
// retypes without code. The x86-64 sequences are run with recording
// services on an executable page, or read back through llvm-mc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/arm64/arm64.h"
#include "frontend/statements/punctuation.h"
#include "operand_test_util.h"
#include "platform/cpu.h"
#include "tests/exec/exec_test_util.h"

namespace zav::codegen_test {
namespace {

// Operand words, node words and the run-time context hold addresses as 64-bit integers; this is
// the one conversion the tests use for them.
uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// The call counter separates a service that was never reached from one called with zero arguments.
struct ServiceCall {
  uint64_t args[4];
  int calls;
};
// A global, because the generated code calls the recorder with nothing but its machine arguments
// and could not hand over an object.
ServiceCall g_Seen = {};

// Reached from generated code through an address in the service table, so its four parameters are
// whatever the argument registers hold at the call.
extern "C" PLATFORM_REALIGN_STACK uint64_t RecordServiceCall(uint64_t a, uint64_t b, uint64_t c,
                                                                                 uint64_t d) {
  g_Seen.args[0] = a;
  g_Seen.args[1] = b;
  g_Seen.args[2] = c;
  g_Seen.args[3] = d;
  ++g_Seen.calls;
  return 0;
}

// A hook that records the run-time routines announced.
class HookedBench : public OperandBench {
 public:
  // Clears the record of earlier tests, so a count of 1 afterwards belongs to this bench's run.
  explicit HookedBench(Target target = Target::X64, bool native = false) : OperandBench(target, native) {
    g_Seen = {};
  }
  std::string Code() const { return X64Listing(c()->CodeBuf, c()->CodeSize); }
  // The module code on the page, the module word and data base at the data.
  uint64_t RunModule(uint64_t frame = 0) {
    X64Runner& r = runner();
    // A failed load gives 0, which a run could give as well. Tests therefore check what the
    // service recorded, not this result.
    if (!r.Load({}, c()->CodeBuf, c()->CodeSize, c()->DataBuf, c()->DataSize)) return 0;
    r.Relocate(c());
    // Both bases point to the data as loaded on the page, so a global at offset 16 must show up as
    // DataBase() + 16.
    r.context()->ModuleData = Addr(r.DataBase());
    r.context()->ConstBase = Addr(r.DataBase());
    return r.Run(0, frame);
  }
};

// Bundles what the compiler knows of an operand. The defaults stand for no class, no variable and
// category 0, so a test names just the parts its case depends on.
KeywordOperand Summary(ExprOperand* op, int64_t type, ClassRecord* cls = nullptr, VarRecord* var = nullptr,
                       int64_t category = 0) {
  return KeywordOperand{op, type, cls, var, category};
}

// ---- print, include, reinclude ----------------------------------------------------------

TEST(RunKeywords, PrintPassesTheAddressTheTypeAndTheTemporaryFlag) {
  HookedBench b;
  b.ReserveData(64);
  VarRecord* v = b.p.Var(TypeCode::String, Storage::Global);
  // A nonzero offset, so that the address of the variable differs from the start of the data.
  v->offset = 16;
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  ASSERT_EQ(CompileKeywordOperator(b.c(), KeywordOp::Print, Summary(op, TypeCode::String)), 1);
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  // The operator replaces its operand by the integer constant 1, so a print used inside an
  // expression has a value that needs no further code.
  EXPECT_EQ(op->valueKind, OperandKind::IntConst);
  EXPECT_EQ(op->valueWords[0], 1u);
  // Can be set after compiling, because the code fetches the service's address from the table
  // while it runs.
  b.runner().services()->PrintValue = Addr(reinterpret_cast<void*>(&RecordServiceCall));
  (void)b.RunModule();
  ASSERT_EQ(g_Seen.calls, 1) << b.Code();
  EXPECT_EQ(g_Seen.args[0], Addr(b.runner().DataBase() + 16));
  EXPECT_EQ(g_Seen.args[1], static_cast<uint64_t>(TypeCode::String));
  // The third argument is the temporary flag. A variable keeps its value after the print, so it
  // has to be 0.
  EXPECT_EQ(g_Seen.args[2], 0u);
}

TEST(RunKeywords, ATemporaryIsMarkedSoThatTheServiceFreesIt) {
  HookedBench b;
  b.ReserveData(64);
  TempVarRecord t{};
  t.type = TypeCode::String;
  t.offset = 8;
  // The same kind of string as in the print test, but held by a temporary; the operand's kind is
  // what raises the flag.
  ExprOperand* op = b.p.Operand(OperandKind::StaticTemp, &t);
  // Calls the run-keyword generator directly, without the dispatch by keyword that the print test
  // goes through.
  ASSERT_EQ(CompileRunKeywordOperator(b.c(), KeywordOp::Include, Summary(op, TypeCode::String)), 1);
  b.runner().services()->IncludeScript = Addr(reinterpret_cast<void*>(&RecordServiceCall));
  (void)b.RunModule();
  ASSERT_EQ(g_Seen.calls, 1) << b.Code();
  EXPECT_EQ(g_Seen.args[0], Addr(b.runner().DataBase() + 8));
  EXPECT_EQ(g_Seen.args[2], 1u);
}

TEST(RunKeywords, ServiceHookNameAndWindowsHomeAreaByKeyword) {
  REQUIRE_LLVM_MC();
  // One row per service slot, plus print again for the other calling convention. Include and
  // reinclude differ in their slot (32 and 184).
  struct Case {
    int64_t id;
    int64_t arch;  // TargetArch
    const char* service;
    const char* hook;
    bool homeArea;
  };
  const Case cases[] = {
      {KeywordOp::Print, 2, "mov rax, qword ptr [rbx + 24]", "print", false},
      {KeywordOp::Include, 2, "mov rax, qword ptr [rbx + 32]", "include", false},
      {KeywordOp::Reinclude, 2, "mov rax, qword ptr [rbx + 184]", "include", false},
      {KeywordOp::Print, 1, "mov rax, qword ptr [rbx + 24]", "print", true},
  };
  for (const Case& k : cases) {
    HookedBench b;
    // Switches the calling convention after the bench is built and before compiling, since the
    // generator reads it from the global state.
    g_CompilerState.TargetArch = k.arch;
    b.ReserveData(32);
    VarRecord* v = b.p.Var(TypeCode::String, Storage::Global);
    ExprOperand* op = b.p.Operand(OperandKind::Global, v);
    ASSERT_EQ(CompileRunKeywordOperator(b.c(), k.id, Summary(op, TypeCode::String)), 1);
    const std::string code = b.Code();
    // The table is reached through r12 first and the slot is then read from it, so the two loads
    // have to be adjacent and in this order.
    EXPECT_NE(code.find("mov rbx, qword ptr [r12 + 1800]; " + std::string(k.service)), std::string::npos) << code;
    // Windows x64 callers must provide 32 bytes of home area for the callee. The reservation and
    // its release have to appear together or not at all, or the stack would be off after the call.
    EXPECT_EQ(code.find("sub rsp, 32") != std::string::npos, k.homeArea) << code;
    EXPECT_EQ(code.find("add rsp, 32") != std::string::npos, k.homeArea) << code;
    // The argument registers of the target: rcx, rdx, r8 on Windows x64.
    EXPECT_NE(code.find(k.arch == 1 ? "mov rcx, rax" : "mov rdi, rax"), std::string::npos) << code;
  }
}

TEST(RunKeywords, AnElementReachedBySubscriptsGoesAsAVariant) {
  HookedBench b;
  b.ReserveData(64);
  VarRecord* v = b.p.Var(TypeCode::String, Storage::Global);
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  // Marks the operand as subscripted while the summary still says String. The type handed to the
  // service then has to be the variant's, in rsi as the second argument, and not the one from the
  // summary.
  op->IdxCnt = 1;
  (void)CompileRunKeywordOperator(b.c(), KeywordOp::Print, Summary(op, TypeCode::String));
  EXPECT_EQ(b.c()->RightType, TypeCode::Variant);
  EXPECT_NE(b.Code().find("movabs rsi, 8"), std::string::npos) << b.Code();
}

// ---- clone ------------------------------------------------------------------------------------

// The clone service of the test: records its two stack words into the
// context at 0x400 and 0x408.
const std::vector<uint8_t> kRecordStackWords = {
    0x48, 0x8B, 0x44, 0x24, 0x08,              // mov rax, [rsp+8]
    0x49, 0x89, 0x85, 0x00, 0x04, 0x00, 0x00,  // mov [r13+0x400], rax
    0x48, 0x8B, 0x44, 0x24, 0x10,              // mov rax, [rsp+16]
    0x49, 0x89, 0x85, 0x08, 0x04, 0x00, 0x00,  // mov [r13+0x408], rax
    0xC3,
};

// Compiles a clone of a global variant and runs it with a routine that notes its stack words. The
// operand has to end up naming a new variant temporary that carries the class from the summary.
TEST(CloneOperator, TheServiceGetsTheSourceAndTheDestinationAsItWasOnTheStack) {
  HookedBench b;
  b.ReserveData(64);
  VarRecord* v = b.p.Var(TypeCode::Variant, Storage::Global);
  v->offset = 8;
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  ClassRecord* cls = b.p.Class(ClassKind::Class, 48, "Point");
  ASSERT_EQ(CompileCloneOperator(b.c(), Summary(op, TypeCode::Variant, cls)), 1);
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  ASSERT_EQ(op->valueKind, OperandKind::StaticTemp);
  // After compiling, the operand's first value word holds the address of the temporary's record,
  // which gives the offset the run is checked against.
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  EXPECT_EQ(t->type, TypeCode::Variant);
  EXPECT_EQ(t->classRecord, cls);
  // A reused temporary holding the object of the clone's previous run.
  const uint64_t stale = 10;
  // Written into the compiler's data before loading, because the runner takes its copy from there.
  std::memcpy(b.c()->DataBuf + t->offset, &stale, 8);
  X64Runner& r = b.runner();
  ASSERT_TRUE(r.Load({}, b.c()->CodeBuf, b.c()->CodeSize, b.c()->DataBuf, b.c()->DataSize));
  r.KeepDataWritable();
  r.services()->CloneObject = r.AddRoutine(kRecordStackWords);
  r.context()->ModuleData = Addr(r.DataBase());
  r.context()->ConstBase = Addr(r.DataBase());
  (void)r.Run();
  // The destination is at [rsp+8], right above the return address, so it was pushed last; the
  // source lies above it at [rsp+16].
  uint64_t dst = 0;
  uint64_t src = 0;
  std::memcpy(&dst, reinterpret_cast<uint8_t*>(r.context()) + 0x400, 8);
  std::memcpy(&src, reinterpret_cast<uint8_t*>(r.context()) + 0x408, 8);
  EXPECT_EQ(dst, Addr(r.DataBase() + t->offset)) << b.Code();
  EXPECT_EQ(src, Addr(r.DataBase() + 8)) << b.Code();
  // The service gives back what the temporary held: the code leaves it.
  uint64_t typeWord = 1;
  std::memcpy(&typeWord, r.DataBase() + t->offset, 8);
  // The type word still has to be 10. Clearing the temporary before the call would hide the old
  // object from the service that is to give it back.
  EXPECT_EQ(typeWord, stale) << "the destination reaches the service as it was";
}

TEST(CloneOperator, InAFunctionTheRegistersAreKeptAroundTheCall) {
  REQUIRE_LLVM_MC();
  HookedBench b;
  // Opens a function before compiling, which moves both the variable and the result from the
  // module data to the frame.
  b.Enter();
  VarRecord* v = b.p.Var(TypeCode::Variant, Storage::Local);
  v->offset = -24;
  ExprOperand* op = b.p.Operand(OperandKind::Local, v);
  ASSERT_EQ(CompileCloneOperator(b.c(), Summary(op, TypeCode::Variant)), 1);
  const std::string code = b.Code();
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  EXPECT_EQ(op->valueKind, OperandKind::FrameTemp);
  // A search from the end limited to position 0, so it asks whether the listing begins with these
  // four pushes.
  EXPECT_EQ(code.rfind("push r15; push r14; push r13; push r12; ", 0), 0u) << code;
  EXPECT_NE(code.find("lea rax, " + MemOperandText("r14", t->offset)), std::string::npos) << code;
  // The pushed rax is the destination, the second of two argument words, so 16 bytes are dropped
  // after the call. The four registers then come back in the reverse order of their pushes;
  // another order would swap their contents.
  EXPECT_NE(code.find("push rax; mov rcx, qword ptr [r12 + 1800]; mov rax, qword ptr [rcx + 16]; call rax; "
                      "add rsp, 16; pop r12; pop r13; pop r14; pop r15"),
            std::string::npos)
      << code;
}

// Int, String and even Object are turned away. The refusal has to come before anything is emitted,
// so the code size stays 0 next to the message.
TEST(CloneOperator, OnlyAVariantCanBeCloned) {
  for (int64_t type : {TypeCode::Int, TypeCode::String, TypeCode::Object}) {
    HookedBench b;
    VarRecord* v = b.p.Var(type, Storage::Global);
    ExprOperand* op = b.p.Operand(OperandKind::Global, v);
    EXPECT_EQ(CompileCloneOperator(b.c(), Summary(op, type)), 0);
    EXPECT_EQ(b.m.AllErrors().find("Incorrect operand type") != std::string::npos, true) << type;
    EXPECT_EQ(b.c()->CodeSize, 0u);
  }
}

// ---- corvane -----------------------------------------------------------------------------------

struct HostList {
  // The test does not fill this word with anything but 0. The list the compiler builds itself has
  // the same shape, with the first item in its second word, as a later test checks in
  // compilerWords.
  uint64_t head;
  ExprOperand* first;
};

TEST(QueryBlock, ABlockWithoutHostOperandsPassesCountZero) {
  REQUIRE_LLVM_MC();
  HookedBench b;
  b.ReserveData(64);
  // A statement with neither a list nor a child, so there is nothing to push.
  BlockNode st{};
  b.c()->CurrentNode = &st;
  ExprOperand* text = b.p.Operand(TypeCode::String);
  text->valueWords[0] = Addr("select 1");
  // A text operand is an address and a length; "select 1" has 8 characters, and the length is
  // given rather than found from an end mark.
  text->valueWords[1] = 8;
  ASSERT_EQ(CompileQueryBlockOperator(b.c(), Summary(text, TypeCode::String, nullptr, nullptr, 2)), 1);
  // The node is a local of the test, so the compiler must not keep its address beyond the call.
  b.c()->CurrentNode = nullptr;
  EXPECT_EQ(text->valueKind, OperandKind::IntConst);
  EXPECT_EQ(b.c()->QueryHostCount, 0u);
  const std::string code = b.Code();
  // The entry is read from slot 128 of the service table. The stack release is emitted even for a
  // count of zero, as an add of 0.
  EXPECT_NE(code.find("mov rbx, qword ptr [r12 + 1800]; mov rax, qword ptr [rbx + 128]; call rax; add rsp, 0"),
            std::string::npos)
      << code;
}

TEST(QueryBlock, HostOperandsArePushedAndTheirCountPassed) {
  HookedBench b;
  b.ReserveData(64);
  // Variants: their own cells are what the query statement reads and writes.
  std::vector<VarRecord*> vars;
  std::vector<ExprOperand*> hosts;
  // Gives the three variables the offsets 0, 8 and 16 and chains their operands through base.next,
  // with the variable's record in the second value word.
  for (int i = 0; i < 3; ++i) {
    VarRecord* v = b.p.Var(TypeCode::Variant, Storage::Global);
    v->offset = 8 * i;
    ExprOperand* h = b.p.Operand(0);
    h->operandKind = OperandKind::Global;
    h->valueWords[1] = Addr(v);
    if (!hosts.empty()) hosts.back()->base.next = &h->base;
    hosts.push_back(h);
  }
  HostList list{0, hosts[0]};
  BlockNode st{};
  // The list is attached to the statement itself, so the compiler takes it as it finds it and
  // needs no child node.
  QueryHostList(&st) = Addr(&list);
  b.c()->CurrentNode = &st;
  ExprOperand* text = b.p.Operand(TypeCode::String);
  text->valueWords[0] = Addr("q");
  text->valueWords[1] = 1;
  // The entry of the test: rdi the text, rsi the count, the addresses on
  // the stack (the last host operand's on top).
  const std::vector<uint8_t> entry = {
      0x49, 0x89, 0xBD, 0x00, 0x04, 0x00, 0x00,  // mov [r13+0x400], rdi
      0x49, 0x89, 0xB5, 0x08, 0x04, 0x00, 0x00,  // mov [r13+0x408], rsi
      0x48, 0x8B, 0x44, 0x24, 0x08,              // mov rax, [rsp+8]
      0x49, 0x89, 0x85, 0x10, 0x04, 0x00, 0x00,  // mov [r13+0x410], rax
      0x48, 0x8B, 0x44, 0x24, 0x18,              // mov rax, [rsp+24]
      0x49, 0x89, 0x85, 0x18, 0x04, 0x00, 0x00,  // mov [r13+0x418], rax
      0xC3,
  };
  ASSERT_EQ(CompileQueryBlockOperator(b.c(), Summary(text, TypeCode::String, nullptr, nullptr, 2)), 1);
  b.c()->CurrentNode = nullptr;
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  EXPECT_EQ(b.c()->QueryHostCount, 3u);
  X64Runner& r = b.runner();
  ASSERT_TRUE(r.Load({}, b.c()->CodeBuf, b.c()->CodeSize, b.c()->DataBuf, b.c()->DataSize));
  r.Relocate(b.c());
  // The routine can be placed only once the page is loaded, and its address has to be in the table
  // before the run.
  r.services()->QueryBlockEntry = r.AddRoutine(entry);
  r.context()->ModuleData = Addr(r.DataBase());
  r.context()->ConstBase = Addr(r.DataBase());
  (void)r.Run();
  uint64_t w[4];
  // The four words from 0x400 on are the text, the count, the top address and the deepest one.
  std::memcpy(w, reinterpret_cast<uint8_t*>(r.context()) + 0x400, sizeof w);
  EXPECT_EQ(w[1], 3u) << b.Code();
  EXPECT_EQ(w[2], Addr(r.DataBase() + 16)) << "the last host operand on top";
  EXPECT_EQ(w[3], Addr(r.DataBase() + 0)) << "the first one deepest";
  // The first argument points to a string value, not to bare characters: its first word is the
  // length, 1 for "q".
  const auto* text64 = reinterpret_cast<const uint64_t*>(w[0]);
  ASSERT_NE(text64, nullptr);
  EXPECT_EQ(text64[0], 1u) << "the statement text's string value: its length first";
}

// The entry of the query tests: rsi the count, the first three stack words
// above the return address.
const std::vector<uint8_t> kRecordCountAndStack = {
    0x49, 0x89, 0xB5, 0x08, 0x04, 0x00, 0x00,  // mov [r13+0x408], rsi
    0x48, 0x8B, 0x44, 0x24, 0x08,              // mov rax, [rsp+8]
    0x49, 0x89, 0x85, 0x10, 0x04, 0x00, 0x00,  // mov [r13+0x410], rax
    0x48, 0x8B, 0x44, 0x24, 0x10,              // mov rax, [rsp+16]
    0x49, 0x89, 0x85, 0x18, 0x04, 0x00, 0x00,  // mov [r13+0x418], rax
    0x48, 0x8B, 0x44, 0x24, 0x18,              // mov rax, [rsp+24]
    0x49, 0x89, 0x85, 0x20, 0x04, 0x00, 0x00,  // mov [r13+0x420], rax
    0xC3,
};

// A named item of the host-variable node as the parser leaves it: the
// variable's kind and record in the parsed words, linked through listNext
// only, no working words.
ExprOperand* HostItem(HookedBench& b, VarRecord* v, ExprOperand* previous) {
  ExprOperand* h = b.p.Operand(0);
  h->valueKind = 0;
  // Both the current and the parsed kind are set, as for an item no pass has worked on yet.
  h->base.kind = h->base.parsedKind = ItemNamed;
  h->operandKind = OperandKind::Global;
  ItemRecord(h) = Addr(v);
  // A null previous item starts a chain; otherwise the links are set in both directions.
  if (previous != nullptr) {
    previous->listNext = h;
    h->listPrev = previous;
  }
  return h;
}

TEST(QueryBlock, TheHostVariablesOfTheStatementsChildArePushedAsTheVariablesAddresses) {
  HookedBench b;
  b.ReserveData(96);
  BlockNode hosts{};
  ExprOperand* last = nullptr;
  // With offsets 48, 0 and 24, neither rising nor falling order matches, so pushing in data order
  // would be noticed.
  const int64_t offsets[3] = {48, 0, 24};  // source order differs from the data order
  for (int64_t offset : offsets) {
    VarRecord* v = b.p.Var(TypeCode::Variant, Storage::Global);
    v->offset = offset;
    last = HostItem(b, v, last);
    if (hosts.items == nullptr) hosts.items = last;
  }
  hosts.itemsLast = last;
  BlockNode st{};
  // The variables hang on the statement's one child; the statement has no list of its own before
  // compiling.
  st.firstChild = st.lastChild = &hosts;
  ExprOperand* text = b.p.Operand(TypeCode::String);
  text->valueWords[0] = Addr("q");
  text->valueWords[1] = 1;
  b.c()->CurrentNode = &st;
  ASSERT_EQ(CompileQueryBlockOperator(b.c(), Summary(text, TypeCode::String, nullptr, nullptr, 2)), 1);
  b.c()->CurrentNode = nullptr;
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  EXPECT_EQ(b.c()->QueryHostCount, 3u);
  // The compiler built the list in the child's spare words and noted its address on the statement,
  // so no separate block has to be allocated or freed for it.
  ASSERT_EQ(QueryHostList(&st), Addr(&hosts.compilerWords[0])) << "the list is the child's to keep";
  EXPECT_EQ(hosts.compilerWords[1], Addr(hosts.items));
  X64Runner& r = b.runner();
  ASSERT_TRUE(r.Load({}, b.c()->CodeBuf, b.c()->CodeSize, b.c()->DataBuf, b.c()->DataSize));
  r.Relocate(b.c());
  r.services()->QueryBlockEntry = r.AddRoutine(kRecordCountAndStack);
  r.context()->ModuleData = Addr(r.DataBase());
  r.context()->ConstBase = Addr(r.DataBase());
  (void)r.Run();
  uint64_t w[4];
  // Reading starts at 0x408 here, so the first word is the count and the next three are the
  // addresses from the top down.
  std::memcpy(w, reinterpret_cast<uint8_t*>(r.context()) + 0x408, sizeof w);
  EXPECT_EQ(w[0], 3u) << b.Code();
  // Pushed in source order 48, 0, 24, so 24 ends up on top.
  EXPECT_EQ(w[1], Addr(r.DataBase() + 24)) << "the last variable on top";
  EXPECT_EQ(w[2], Addr(r.DataBase() + 0));
  EXPECT_EQ(w[3], Addr(r.DataBase() + 48)) << "the first variable deepest";
}

// Compiling the same statement twice must not build a second list or count the variable twice.
TEST(QueryBlock, ASecondCompilationOfTheStatementTakesTheListItMade) {
  HookedBench b;
  b.ReserveData(48);
  VarRecord* v = b.p.Var(TypeCode::Variant, Storage::Global);
  v->offset = 24;
  BlockNode hosts{};
  hosts.items = hosts.itemsLast = HostItem(b, v, nullptr);
  BlockNode st{};
  st.firstChild = st.lastChild = &hosts;
  ExprOperand* text = b.p.Operand(TypeCode::String);
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass turned the operand into an integer constant, so its kind and both words have
    // to be restored before it can be a text again.
    text->valueKind = TypeCode::String;
    text->valueWords[0] = Addr("q");
    text->valueWords[1] = 1;
    b.c()->CurrentNode = &st;
    ASSERT_EQ(CompileQueryBlockOperator(b.c(), Summary(text, TypeCode::String, nullptr, nullptr, 2)), 1);
    b.c()->CurrentNode = nullptr;
    // One in both passes: a list extended by the second pass would give 2.
    EXPECT_EQ(b.c()->QueryHostCount, 1u) << pass;
    EXPECT_EQ(QueryHostList(&st), Addr(&hosts.compilerWords[0])) << pass;
  }
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
}

// Compiles a block that names the one global v (at data offset 40) and
// runs it with a stand-in entry that notes the cell it was given and the
// value word in that cell, then writes the int variant 42 into the cell:
// the two noted words in seen, the data as the run left it in data. With
// real, the executive's function table (its conversions) is installed.
void RunOneHostVariable(HookedBench& b, VarRecord* v, bool real, uint64_t seen[2], std::vector<uint8_t>* data) {
  BlockNode hosts{};
  hosts.items = hosts.itemsLast = HostItem(b, v, nullptr);
  BlockNode st{};
  st.firstChild = st.lastChild = &hosts;
  ExprOperand* text = b.p.Operand(TypeCode::String);
  text->valueWords[0] = Addr("q");
  text->valueWords[1] = 1;
  b.c()->CurrentNode = &st;
  // A failed assertion leaves this helper only, not the test that called it. The caller notices by
  // the data still being empty.
  ASSERT_EQ(CompileQueryBlockOperator(b.c(), Summary(text, TypeCode::String, nullptr, nullptr, 2)), 1);
  b.c()->CurrentNode = nullptr;
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  const std::vector<uint8_t> entry = {
      0x48, 0x8B, 0x44, 0x24, 0x08,              // mov rax, [rsp+8]
      0x49, 0x89, 0x85, 0x10, 0x04, 0x00, 0x00,  // mov [r13+0x410], rax
      0x48, 0x8B, 0x48, 0x08,                    // mov rcx, [rax+8]
      0x49, 0x89, 0x8D, 0x18, 0x04, 0x00, 0x00,  // mov [r13+0x418], rcx
      0x48, 0xC7, 0x00, 0x06, 0x00, 0x00, 0x00,  // mov qword ptr [rax], 6
      0x48, 0xC7, 0x40, 0x08, 0x2A, 0x00, 0x00, 0x00,  // mov qword ptr [rax+8], 42
      0xC3,
  };
  X64Runner& r = b.runner();
  ExecFuncTable* table = real ? AllocExecFuncTable(0) : nullptr;
  if (table != nullptr) {
    std::memcpy(r.table(), table, sizeof(ExecFuncTable));
    std::memcpy(r.services(), reinterpret_cast<const void*>(table->ServiceTable), sizeof(ExecServiceTable));
    r.table()->ServiceTable = Addr(r.services());
  }
  ASSERT_TRUE(r.Load({}, b.c()->CodeBuf, b.c()->CodeSize, b.c()->DataBuf, b.c()->DataSize));
  r.Relocate(b.c());
  r.services()->QueryBlockEntry = r.AddRoutine(entry);
  // The variables and the temporary in a writable copy of the data.
  data->assign(b.c()->DataBuf, b.c()->DataBuf + b.c()->DataSize);
  // Globals are reached through ModuleData, so pointing it at the vector lets the code write to
  // them and the test read them after the run. Constants stay on the page.
  r.context()->ModuleData = Addr(data->data());
  r.context()->ConstBase = Addr(r.DataBase());
  (void)r.Run();
  std::memcpy(seen, reinterpret_cast<uint8_t*>(r.context()) + 0x410, 2 * sizeof(uint64_t));
  // Freed only after the run, as the copied entries were taken from this table.
  if (table != nullptr) FreeExecFuncTable(table);
}

TEST(QueryBlock, AnIntVariableGoesThroughAVariantAndTakesBackWhatTheStatementWrote) {
  HookedBench b;
  b.ReserveData(64);
  VarRecord* v = b.p.Var(TypeCode::Int, Storage::Global);
  v->offset = 40;
  // The 7 has to travel into the variant, and the 42 the entry writes has to replace it, so the
  // two directions cannot be confused.
  b.PutData<int64_t>(40, 7);
  uint64_t seen[2] = {};
  std::vector<uint8_t> data;
  // Runs without the executive's function table: an int is carried both ways without its
  // conversions.
  RunOneHostVariable(b, v, false, seen, &data);
  ASSERT_FALSE(data.empty());
  // The entry must be given another address than the variable's. A variant written straight into
  // the cell would put its type word where the int's value belongs.
  EXPECT_NE(seen[0], Addr(data.data() + 40)) << "an int's own cell is no variant" << b.Code();
  EXPECT_EQ(seen[1], 7u) << "the variant holds the variable's value";
  int64_t after = 0;
  std::memcpy(&after, data.data() + 40, sizeof after);
  EXPECT_EQ(after, 42) << "the value the statement wrote comes back";
}

// A variable of a C scalar type has a cell of its own width, no variant:
// it goes through a variant temporary like an int, and the value the
// statement wrote comes back in the variable's width, the bytes after it
// untouched.
TEST(QueryBlock, ACScalarVariableGoesThroughAVariantAndTakesBackItsOwnWidth) {
  // Gives the 7 and the 42 as bit patterns of the type. For the integers these are the numbers
  // themselves, for CDouble the bits of 7.0 and 42.0, since the value written is an int variant
  // and has to be converted on its way back.
  struct Case {
    int64_t type;
    uint64_t width;
    uint64_t seven;     // the variable's 7 as its cell holds it, and the
                        // value word of the variant that carries it
    uint64_t fortyTwo;  // the int variant 42 back in the cell
  };
  double d7 = 7.0, d42 = 42.0;
  uint64_t b7 = 0, b42 = 0;
  std::memcpy(&b7, &d7, 8);
  std::memcpy(&b42, &d42, 8);
  const Case cases[] = {
      {TypeCode::Byte, 1, 7, 42},   {TypeCode::Word, 2, 7, 42},   {TypeCode::Dword, 4, 7, 42},
      {TypeCode::SDword, 4, 7, 42}, {TypeCode::SQword, 8, 7, 42}, {TypeCode::CDouble, 8, b7, b42},
  };
  static TScriptExec* exec = exec_test::NewQuietExec();  // fills the cell template once
  (void)exec;
  for (const Case& k : cases) {
    HookedBench b;
    b.ReserveData(64);
    VarRecord* v = b.p.Var(k.type, Storage::Global);
    v->offset = 40;
    // Surrounds the value with a marker. For a Word the cell begins 07 00 AB AB, so a store wider
    // than the type would destroy marker bytes.
    std::vector<uint8_t> cell(16, 0xAB);
    std::memcpy(cell.data(), &k.seven, k.width);
    for (uint64_t i = 0; i < 16; ++i) b.PutData<uint8_t>(40 + i, cell[i]);
    uint64_t seen[2] = {};
    std::vector<uint8_t> data;
    // Uses the real table, because these types need the executive's conversions.
    RunOneHostVariable(b, v, true, seen, &data);
    ASSERT_FALSE(data.empty()) << k.type;
    EXPECT_NE(seen[0], Addr(data.data() + 40)) << k.type << b.Code();
    EXPECT_EQ(seen[1], k.seven) << k.type;
    // Starts at 0 so that a narrow value, copied into its low bytes, can be compared as a whole
    // word.
    uint64_t after = 0;
    std::memcpy(&after, data.data() + 40, k.width);
    EXPECT_EQ(after, k.fortyTwo) << k.type;
    // Checks from the end of the value to byte 55; for a Byte that is 41 to 55.
    for (uint64_t i = 40 + k.width; i < 56; ++i) EXPECT_EQ(data[i], 0xAB) << k.type << " byte " << i;
  }
}

// The same list is compiled twice, with an int and with a variant in the last place. A variant is
// handed over by its own address and needs no copy, so the limit does not touch it.
TEST(QueryBlock, AValueTypeVariableAfterThe64thIsRefusedAndAVariantThereIsNot) {
  for (const int64_t lastType : {TypeCode::Int, TypeCode::Variant}) {
    HookedBench b;
    b.ReserveData(24 * 66);
    BlockNode hosts{};
    ExprOperand* last = nullptr;
    // Runs up to and including the limit, so there is one variable more than there are slots: with
    // 64 slots, the 65th has the type under test and those before it are strings.
    for (uint64_t i = 0; i <= kQueryConvertSlots; ++i) {
      VarRecord* v = b.p.Var(i == kQueryConvertSlots ? lastType : TypeCode::String, Storage::Global);
      v->offset = static_cast<int64_t>(24 * i);
      last = HostItem(b, v, last);
      if (hosts.items == nullptr) hosts.items = last;
    }
    hosts.itemsLast = last;
    BlockNode st{};
    st.firstChild = st.lastChild = &hosts;
    ExprOperand* text = b.p.Operand(TypeCode::String);
    text->valueWords[0] = Addr("q");
    text->valueWords[1] = 1;
    b.c()->CurrentNode = &st;
    (void)CompileQueryBlockOperator(b.c(), Summary(text, TypeCode::String, nullptr, nullptr, 2));
    b.c()->CurrentNode = nullptr;
    // The refused variable is counted as well, so the count by itself does not reveal the error.
    EXPECT_EQ(b.c()->QueryHostCount, kQueryConvertSlots + 1);
    const bool refused = b.m.AllErrors().find("only its first 64 variables as copies") != std::string::npos;
    EXPECT_EQ(refused, lastType == TypeCode::Int) << b.m.AllErrors();
  }
}

// Checks the step between pushing and calling on ARM64, where each push takes 16 bytes while the
// entry expects addresses 8 bytes apart.
TEST(QueryBlock, Arm64RepacksThePushedAddressesIntoConsecutiveWords) {
  uint8_t out[64] = {};
  uint64_t n = 0;
  EmitQueryRepack(out, &n, 1);
  EXPECT_EQ(n, 0u) << "nothing for one host operand";
  // The top address is already in place, so three operands need two moves of two instructions
  // each, 16 bytes in all. The moves must go upwards: the second writes to sp+16, which the first
  // has to have read by then.
  EmitQueryRepack(out, &n, 3);
  ASSERT_EQ(n, 16u);
  std::vector<uint32_t> words;
  for (uint64_t i = 0; i < n; i += 4) words.push_back(Word(out + i));
  EXPECT_EQ(words, (std::vector<uint32_t>{0xF9400BF0, 0xF90007F0, 0xF94013F0, 0xF9000BF0}));
  REQUIRE_LLVM_MC();
  CheckArmRows({{words, "ldr x16, [sp, #16]; str x16, [sp, #8]; ldr x16, [sp, #32]; str x16, [sp, #16]"}});
}

// ---- the class-name cast ---------------------------------------------------------------

class CastBench : public HookedBench {
 public:
  // Stands in for the parser: the compiler finds the cast through its unaryNode, so the bench
  // points that at a node of its own.
  explicit CastBench(bool native = false) : HookedBench(Target::X64, native) {
    node_.base.code = 2;
    c()->unaryNode = &node_.base;
  }
  // The node is a member of this class and is gone before the compiler in the base class is, so
  // the pointer is taken back first.
  ~CastBench() { c()->unaryNode = nullptr; }
  // The node keeps just the address of the target, which is why the target is a member and not a
  // local. Until this is called, the node's word is 0 and the cast has no record.
  void Cast(const char* name, int64_t pointee = 0, int64_t level = 0) {
    target_ = CastTarget{name, pointee, level};
    node_.origWords[0] = Addr(&target_);
  }

 private:
  ExprOperand node_{};
  CastTarget target_{};
};

TEST(ClassNameCast, AnObjectOnlyTakesTheClassAndNoCodeIsEmitted) {
  CastBench b;
  ClassRecord* cls = b.m.Class("Shape");
  b.Cast("Shape");
  VarRecord* v = b.p.Var(TypeCode::Object, Storage::Global);
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  ASSERT_EQ(CompileClassNameCast(b.c(), Summary(op, TypeCode::Object, nullptr, v)), 1);
  // An object already has the right representation, so the class is noted on the operand, which
  // goes on naming the variable's own record.
  EXPECT_EQ(op->CastClass, cls);
  EXPECT_EQ(op->valueWords[0], Addr(v));
  EXPECT_EQ(b.c()->CodeSize, 0u);
}

TEST(ClassNameCast, AVariableGetsAViewOverItsStorageAndKeepsItsOwnRecord) {
  CastBench b;
  ClassRecord* cls = b.m.Class("Shape");
  // The third argument asks for one pointer level, so here the type has to change and not only the
  // class.
  b.Cast("Shape", 0, 1);
  VarRecord* v = b.p.Var(TypeCode::Int, Storage::Global);
  v->offset = 40;
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  ASSERT_EQ(CompileClassNameCast(b.c(), Summary(op, TypeCode::Int, nullptr, v)), 1);
  // The operand now names a second record with the same offset and storage. Other uses of the
  // variable keep seeing an int, because the original record was not altered.
  const auto* view = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
  ASSERT_NE(view, v);
  EXPECT_EQ(view->offset, 40);
  EXPECT_EQ(view->storage, Storage::Global);
  EXPECT_EQ(view->type, TypeCode::Pointer);
  EXPECT_EQ(view->pointee, TypeCode::ClassType);
  EXPECT_EQ(view->classRecord, cls);
  EXPECT_EQ(view->level, 1);
  EXPECT_EQ(v->type, TypeCode::Int) << "the variable itself is untouched";
  EXPECT_EQ(b.c()->CodeSize, 0u);
}

TEST(ClassNameCast, AnElementIsFirstTakenIntoATemporaryWhichGetsTheView) {
  CastBench b;
  ClassRecord* cls = b.m.Class("Shape");
  b.Cast("Shape", 0, 1);
  b.ReserveData(64);
  VarRecord* v = b.p.Var(TypeCode::Int, Storage::Global);
  b.p.SetArray(v, {4});
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  // One subscript makes this an element with no record of its own, so there is nothing a view
  // could be laid over.
  op->IdxCnt = 1;
  op->Idx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  *op->Idx = IntSubscript(2);
  ASSERT_EQ(CompileClassNameCast(b.c(), Summary(op, TypeCode::Int, nullptr, v)), 1) << b.m.AllErrors();
  EXPECT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  ASSERT_EQ(op->valueKind, OperandKind::StaticTemp);
  // The subscript was used up when the element was stored. Left in place, it would be applied a
  // second time, to the temporary.
  EXPECT_EQ(op->IdxCnt, 0u);
  // The class and pointer type are set on the temporary's record directly; it belongs to this
  // expression alone, so it needs no separate view.
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, TypeCode::Pointer);
  EXPECT_EQ(t->pointee, TypeCode::ClassType);
  EXPECT_EQ(t->classRecord, cls);
  EXPECT_GT(b.c()->CodeSize, 0u) << "the element's store into the temporary";
  EXPECT_EQ(v->type, TypeCode::Int) << "the array itself is untouched";
}

TEST(ClassNameCast, AValueOfTheSecondCategoryIsCopiedIntoATemporaryThatTakesTheView) {
  CastBench b;
  ClassRecord* cls = b.m.Class("Shape");
  b.Cast("Shape", 0, 1);
  VarRecord* v = b.p.Var(TypeCode::Int, Storage::Global);
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  // The same variable and cast as in the view test, with category 2 as the one difference. That
  // alone turns the view without code into a copy with code.
  ASSERT_EQ(CompileClassNameCast(b.c(), Summary(op, TypeCode::Int, nullptr, v, 2)), 1) << b.m.AllErrors();
  EXPECT_EQ(op->valueKind, OperandKind::StaticTemp);
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, TypeCode::Pointer);
  EXPECT_EQ(t->pointee, TypeCode::ClassType);
  EXPECT_EQ(t->classRecord, cls);
  EXPECT_GT(b.c()->CodeSize, 0u) << "the copy into the temporary";
  EXPECT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
}

TEST(ClassNameCast, NativeOneDimensionalArrayStaysAnArrayOfTheClass) {
  CastBench b(true);
  ClassRecord* cls = b.m.Class("Node");
  b.Cast("Node", 0, 1);
  VarRecord* v = b.p.Var(TypeCode::Pointer, Storage::Global);
  // The dimension list is shared, not copied: the view has to point to this same array.
  int64_t dims[1] = {8};
  v->dims = 1;
  v->dimList = dims;
  ExprOperand* op = b.p.Operand(OperandKind::Global, v);
  ASSERT_EQ(CompileClassNameCast(b.c(), Summary(op, TypeCode::Pointer, nullptr, v)), 1);
  const auto* view = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
  EXPECT_EQ(view->classRecord, cls);
  EXPECT_EQ(view->dims, 1);
  EXPECT_EQ(view->dimList, dims);
  // The cast asked for level 1, yet the view has 0: the one array dimension takes the place of the
  // pointer level, so the result is 8 elements of the class.
  EXPECT_EQ(view->level, 0);
}

// Each case returns 0 and must leave the operand as it was, so a caller can go on after the error
// without a half-made cast.
TEST(ClassNameCast, RefusalsAndTheirTexts) {
  struct Case {
    const char* name;
    int64_t type;
    const char* message;  // null: result 0 without a message
    bool noRecord;
  };
  // The String row gives no name and still gets the message about the type. The last row has a
  // class that exists but no cast record.
  const Case cases[] = {
      {"Missing", TypeCode::Int, "The class name is not found", false},
      {"shape", TypeCode::Int, "The class name is not found", false},  // names compare exactly
      {nullptr, TypeCode::String, "Incorrect operand type", false},
      {"Shape", TypeCode::Int, nullptr, true},
  };
  for (const Case& k : cases) {
    CastBench b;
    (void)b.m.Class("Shape");
    // Without this call the node's word stays 0, which has to end in a silent 0 instead of a read
    // through a null record.
    if (!k.noRecord) b.Cast(k.name);
    VarRecord* v = b.p.Var(k.type, Storage::Global);
    ExprOperand* op = b.p.Operand(OperandKind::Global, v);
    EXPECT_EQ(CompileClassNameCast(b.c(), Summary(op, k.type, nullptr, v)), 0);
    EXPECT_EQ(op->valueWords[0], Addr(v)) << "the operand is unchanged";
    if (k.message != nullptr) {
      EXPECT_NE(b.m.AllErrors().find(k.message), std::string::npos) << b.m.AllErrors();
    } else {
      EXPECT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
    }
  }
}

}  // namespace
}  // namespace zav::codegen_test
