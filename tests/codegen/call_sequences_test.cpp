// The default form's call sequences: the argument block set-up, the
// built-in and library-binding calls, the argument stores and copies, the
// pushed arguments and the element tests. x86-64 code is read back through
// llvm-mc and run on an executable page with a test thread context and
// function table; fixed ARM64 words are checked against llvm-mc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/calls/call_args.h"
#include "exec/executive/math_ids.h"
#include "exec/values.h"
#include "exec_harness.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

// Addresses travel through these tests as plain 64-bit words: into context fields, table entries
// and operand records. Nothing here keeps the pointee alive, so an object whose address is stored
// must outlive the run or the emitter call that reads it.
uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A compiler for one target and form with a call operand, its arguments
// and the terminator, made by hand.
class CallSeq {
 public:
  // Builds the shortest valid operand list, the call operand followed directly by the terminator,
  // so a test that never calls Args has a call with no arguments. The Windows switch is written to
  // the global g_CompilerState rather than to the compiler object, and this happens after m is
  // constructed.
  explicit CallSeq(Target target = Target::X64, bool native = false, bool windows = false)
      : m(target, native) {
    if (windows) g_CompilerState.TargetArch = 1;
    call_ = pool.Operand(0);
    end_ = pool.Operand(0);
    // Kind 3 on the base record is what marks the terminator. The hand-linked list of seventy
    // temporaries further down sets the same value on its own end operand.
    end_->base.kind = 3;
    Link(call_, end_);
  }
  TYantCompiler* c() const { return m.c(); }

  // The slot goes into the record's id, and its meaning depends on the callee kind. For a built-in
  // it is an index into a table of 8-byte entries, so slot 5 is called as [rax + 40]. For a
  // library binding it is an offset from the constant base, so 0x30 gives 0x100030 when the base
  // is 0x100000. For a method, -1 asks for no patch sites.
  FuncRecord* Callee(int64_t kind, int64_t slot = 0) {
    FuncRecord* f = pool.Func();
    f->kind = kind;
    f->id = slot;
    return f;
  }
  // Rebuilds the list from the call operand onwards, so a second call replaces the arguments of
  // the first instead of adding to them. The links are stored in the operands themselves, which
  // means one operand can stand in one list at a time and cannot be passed twice. An empty list
  // links the call straight to the terminator.
  void Args(std::initializer_list<ExprOperand*> args) {
    ExprOperand* prev = call_;
    for (ExprOperand* a : args) {
      Link(prev, a);
      prev = a;
    }
    Link(prev, end_);
  }
  ExprOperand* Call() const { return call_; }
  // The operand is marked bound because its variable record is already attached. The test for an
  // unknown name leaves this mark out and uses the unresolved operand kind instead.
  ExprOperand* Var(VarRecord* v, int64_t kind) {
    ExprOperand* op = pool.Operand(kind, v);
    op->base.kind = kOperandBound;
    return op;
  }
  // The value is stored as its 64-bit pattern, so -5 becomes 0xFFFFFFFFFFFFFFFB. The built-in test
  // reads exactly that word back through the argument block.
  ExprOperand* IntConst(int64_t value) {
    ExprOperand* op = pool.Operand(TypeCode::Int);
    op->operandKind = TypeCode::Int;
    op->valueWords[0] = static_cast<uint64_t>(value);
    return op;
  }

  // The pending bytes, as llvm-mc lists them.
  std::string Listing() const { return X64Listing(c()->InstrBuf, n); }
  // Everything emitted: the module code, then the pending bytes.
  std::vector<uint8_t> All() const {
    // Emitters may append finished code to CodeBuf and leave the rest pending in InstrBuf, so the
    // order here is the order of execution. The sites in a CallRecord are byte offsets into this
    // joined sequence. A test that runs InstrBuf by itself is right only for a sequence that has
    // flushed nothing.
    std::vector<uint8_t> out(c()->CodeBuf, c()->CodeBuf + c()->CodeSize);
    out.insert(out.end(), c()->InstrBuf, c()->InstrBuf + n);
    return out;
  }

  ModuleFixture m;
  RecordPool pool;
  // The number of valid bytes in InstrBuf. Emitters receive its address and advance it; when they
  // append the pending bytes to the module code it goes back to 0, which several tests use as the
  // proof that the code was appended.
  uint64_t n = 0;

 private:
  static void Link(ExprOperand* a, ExprOperand* b) {
    a->base.next = &b->base;
    b->base.prev = &a->base;
  }
  ExprOperand* call_;
  ExprOperand* end_;
};

// The first vector is taken by value and grown, so the shared byte constants are never changed,
// and nested calls read from the inside out in execution order.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Around a sequence under test: the machine stack pointer kept at
// [r13 + 0x400] before it, and after it rax = rsp - that (0: balanced).
const std::vector<uint8_t> kSaveRsp = {0x49, 0x89, 0xA5, 0x00, 0x04, 0x00, 0x00};  // mov [r13+0x400], rsp
// A sequence that leaves one word on the stack yields -8, and one that pops a word too many yields
// 8. Both halves address the saved value through r13, so the check also depends on the sequence
// leaving r13 alone. It overwrites rax, therefore any result in rax has to be stored before it
// runs.
const std::vector<uint8_t> kRspDelta = {0x48, 0x89, 0xE0,                          // mov rax, rsp
                                        0x49, 0x2B, 0x85, 0x00, 0x04, 0x00, 0x00};  // sub rax, [r13+0x400]
// The two words of the block set-up, popped by hand where the sequence
// under test is only the set-up.
const std::vector<uint8_t> kPopBlockWords = {0x41, 0x5C, 0x41, 0x5E};  // pop r12; pop r14
// Makes r14 the return value of the run. It has to come before kPopBlockWords, whose second pop
// gives r14 back its old contents and would lose the position under test.
const std::vector<uint8_t> kRaxFromR14 = {0x4C, 0x89, 0xF0};         // mov rax, r14

// The set-up pushes r14 first and r12 second, so the matching pops are r12 and then r14. The call
// emitters end with exactly those two pops; a change to this order has to be made on both sides.
constexpr const char* kCommonStart =
    "mov r15, qword ptr [r13 + 504]; push r14; push r12";

// ---------------------------------------------------------------------------
// The argument block
// ---------------------------------------------------------------------------

TEST(ArgBlock, CommonStartAloneForPushedKindsAndCallsWithoutArguments) {
  REQUIRE_LLVM_MC();
  struct Row {
    int64_t kind;
    uint64_t args;
  };
  // Kind 3 stands here without arguments, because with arguments it gets an external area, as a
  // later test shows. Kinds 5, 6 and 8 do have arguments and still get neither a frame nor an
  // area, which the zero ExtLocDataSize confirms.
  for (const Row row : {Row{3, 0}, Row{2, 0}, Row{1284, 0}, Row{5, 2}, Row{6, 2}, Row{8, 1}}) {
    CallSeq s;
    FuncRecord* f = s.Callee(row.kind);
    (void)EmitAllocStack(s.c(), f, 64, &s.n, row.args, nullptr, nullptr, 0);
    EXPECT_EQ(s.Listing(), kCommonStart) << "kind " << row.kind;
    EXPECT_EQ(s.c()->ExtLocDataSize, 0u);
  }
}

// Bytes can end up in two places, pending or appended to the module code, so both counts are
// checked.
TEST(ArgBlock, NativeCodeEmitsNothing) {
  CallSeq s(Target::X64, true);
  (void)EmitAllocStack(s.c(), s.Callee(0), 64, &s.n, 2, nullptr, nullptr, 0);
  EXPECT_EQ(s.n, 0u);
  EXPECT_EQ(s.c()->CodeSize, 0u);
}

// Three arguments need 3 * 24 = 72 bytes, which the clearing loop counts as 9 words in r15. In the
// listing, je 19 jumps over the loop body and jmp -28 returns to the cmp, so the counter is not
// loaded again. Clearing moves r14 forward, which is why it is reloaded afterwards and then copied
// to r15.
TEST(ArgBlock, BuiltinClearsTheExternalAreaAndLeavesR14AndR15AtItsStart) {
  CallSeq s;
  (void)EmitAllocStack(s.c(), s.Callee(3), 0, &s.n, 3, nullptr, nullptr, 0);
  EXPECT_GE(s.c()->ExtLocDataSize, 72u);
  // Only the comparison of the text needs llvm-mc. Testing for the tool here, rather than
  // requiring it for the whole test, keeps the run below working on a machine without it.
  if (zav_test::LlvmMc() != nullptr) {
    EXPECT_EQ(s.Listing(),
              std::string(kCommonStart) +
                  "; mov r14, qword ptr [r13 + 568]; movabs r15, 9; cmp r15, 0; je 19; "
                  "mov qword ptr [r14], 0; add r14, 8; dec r15; jmp -28; "
                  "mov r14, qword ptr [r13 + 568]; mov r15, r14");
  }
  // Run: 72 bytes cleared, not one more; r14 - r15 = 0 and r14 at the area.
  std::vector<uint64_t> area(12, 0xAAAAAAAAAAAAAAAA);
  // The run can return one value and that is the area's address, so the distance between r14 and
  // r15 goes into a spare word of the context. It starts out as 1 on the reading side, so a copy
  // that brought nothing would not pass as 0.
  const std::vector<uint8_t> difference = {0x4C, 0x89, 0xF0,                          // mov rax, r14
                                           0x4C, 0x29, 0xF8,                          // sub rax, r15
                                           0x49, 0x89, 0x85, 0x08, 0x04, 0x00, 0x00};  // mov [r13+0x408], rax
  const std::vector<uint8_t> body =
      Join(Join(Join(std::vector<uint8_t>(s.c()->InstrBuf, s.c()->InstrBuf + s.n), difference),
                kRaxFromR14),
           kPopBlockWords);
  X64Runner r;
  ASSERT_TRUE(r.Load({}, body.data(), body.size()));
  r.context()->ExtLocPtr = Addr(area.data());
  EXPECT_EQ(r.Run(), Addr(area.data()));
  uint64_t delta = 1;
  std::memcpy(&delta, reinterpret_cast<uint8_t*>(r.context()) + 0x408, 8);
  EXPECT_EQ(delta, 0u);
  for (size_t i = 0; i < area.size(); ++i) {
    EXPECT_EQ(area[i], i < 9 ? 0u : 0xAAAAAAAAAAAAAAAAu) << "word " << i;
  }
  EXPECT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
}

// The stack-data allocator the tests put in the function table: it keeps
// its arguments and hands out one block.
struct AllocProbe {
  uint64_t stack, size, index;
  // Word 2 (byte 16) receives the object of a method call and word 3 (byte 24) the link to the
  // caller's frame. The size asked for is merely recorded: one test requests 300 bytes and still
  // gets these 128, so a test that stores arguments through r14 would need a larger block.
  uint64_t block[16];
};
// The machine code calls the fake through a bare address that carries no state, so what it saw has
// to be kept in a global. Tests that check a word was left alone fill it with a known pattern
// before the run.
AllocProbe g_Alloc;
ZAV_ENTRY uint64_t FakeAllocStackData(uint64_t stack, uint64_t size, uint64_t index) {
  g_Alloc.stack = stack;
  g_Alloc.size = size;
  g_Alloc.index = index;
  return Addr(g_Alloc.block);
}

TEST(ArgBlock, ScriptFunctionGetsANewFrameLinkedInsideFunctionsOnly) {
  for (const bool inFunction : {false, true}) {
    CallSeq s;
    // A current function is the one difference between the two passes. With it the new frame's
    // word 3 takes the context's frame link; without it the word keeps the fill pattern.
    if (inFunction) s.c()->currentFunction = s.pool.Func();
    FuncRecord* f = s.Callee(0);
    f->virtualNumber = 7;
    // The 40 bytes lie between the start of the frame and its parameter slots, so r14 is expected
    // at the block's address plus 40.
    FuncLocVarSize(f) = 40;
    (void)EmitAllocStack(s.c(), f, 96, &s.n, 2, nullptr, nullptr, 0);
    // The current frame as the sequence left it, kept at [r13+0x410] (the
    // enter routine gives the context's frame word back on return).
    const std::vector<uint8_t> keepFrame = {0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00,   // mov rax, [r13+576]
                                            0x49, 0x89, 0x85, 0x10, 0x04, 0x00, 0x00};  // mov [r13+0x410], rax
    // keepFrame works through rax, so it has to run before rax takes the return value from r14.
    const std::vector<uint8_t> body =
        Join(Join(Join(std::vector<uint8_t>(s.c()->InstrBuf, s.c()->InstrBuf + s.n), keepFrame),
                  kRaxFromR14),
             kPopBlockWords);
    X64Runner r;
    ASSERT_TRUE(r.Load({}, body.data(), body.size()));
    r.table()->AllocStackData = Addr(reinterpret_cast<void*>(&FakeAllocStackData));
    // Markers instead of real addresses: the fake allocator records its first argument without
    // following it, and the frame link is copied into the new frame without being read through.
    r.context()->StackDataRec = 0x5151;
    r.context()->FrameLink = 0x7070;
    // With 0xCC in each byte, a link word that was never written reads 0xCCCCCCCCCCCCCCCC. A zero
    // fill could not tell an untouched word from a stored null link.
    std::memset(&g_Alloc, 0xCC, sizeof g_Alloc);
    EXPECT_EQ(r.Run(), Addr(g_Alloc.block) + 40) << "r14 at the first parameter slot";
    EXPECT_EQ(g_Alloc.stack, 0x5151u);
    EXPECT_EQ(g_Alloc.size, 96u);
    EXPECT_EQ(g_Alloc.index, 7u);
    uint64_t frame = 0;
    std::memcpy(&frame, reinterpret_cast<uint8_t*>(r.context()) + 0x410, 8);
    EXPECT_EQ(frame, Addr(g_Alloc.block)) << "the block is the current frame";
    EXPECT_EQ(g_Alloc.block[3], inFunction ? 0x7070u : 0xCCCCCCCCCCCCCCCCu)
        << (inFunction ? "inside a function" : "at file scope");
    EXPECT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
  }
}

TEST(ArgBlock, MethodOnTheCurrentObjectTakesItFromTheCallersFrame) {
  CallSeq s;
  s.c()->currentFunction = s.pool.Func();
  FuncRecord* f = s.Callee(4);
  f->virtualNumber = 1;
  FuncLocVarSize(f) = 32;
  // Zero-initialised, so that StackSizeSite can be compared with 0 afterwards to show that no site
  // was noted.
  CallRecord record{};
  record.NoExplicitObject = 1;
  f->id = -1;  // no patch site wanted: the sizes are immediates
  (void)EmitAllocStack(s.c(), f, 64, &s.n, 0, &record, nullptr, 0);
  const std::vector<uint8_t> body =
      Join(Join(std::vector<uint8_t>(s.c()->InstrBuf, s.c()->InstrBuf + s.n), kRaxFromR14),
           kPopBlockWords);
  // Word 2 is byte 16, the place of the caller's own object. The sequence copies 0xB0B0 from there
  // to the same place in the new frame, and links the new frame to this one through word 3.
  uint64_t callerFrame[4] = {0, 0, 0xB0B0, 0};
  X64Runner r;
  ASSERT_TRUE(r.Load({}, body.data(), body.size()));
  r.table()->AllocStackData = Addr(reinterpret_cast<void*>(&FakeAllocStackData));
  r.context()->FrameLink = Addr(callerFrame);
  std::memset(&g_Alloc, 0, sizeof g_Alloc);
  EXPECT_EQ(r.Run(), Addr(g_Alloc.block) + 32);
  EXPECT_EQ(g_Alloc.block[2], 0xB0B0u) << "the object at byte 16 of the new frame";
  EXPECT_EQ(g_Alloc.block[3], Addr(callerFrame));
  EXPECT_EQ(record.StackSizeSite, 0) << "no patch site for a callee that wants none";
  EXPECT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
}

TEST(ArgBlock, LateBoundMethodTakesItsSizesFromTheObjectsTable) {
  // vcall(this, i, ...) with i a local of the caller, and the plain
  // late-bound call of the method's own index.
  for (const bool indexed : {false, true}) {
    CallSeq s;
    s.c()->currentFunction = s.pool.Func();
    FuncRecord* f = s.Callee(4);
    f->lateBound = 1;
    f->virtualNumber = 2;
    VarRecord* index = s.pool.Var(TypeCode::Int, Storage::Local);
    index->offset = 0x20;
    CallRecord record{};
    // With VcallFlag set, the method index is read from the Selector operand while the code runs.
    // Without it the selector is present but unused, and the callee's virtualNumber of 2 chooses
    // the entry.
    record.NoExplicitObject = 1;
    record.VcallFlag = indexed ? 1 : 0;
    record.Selector = s.Var(index, OperandKind::Local);
    (void)EmitAllocStack(s.c(), f, 1, &s.n, 0, &record, nullptr, 0);
    ASSERT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
    EXPECT_EQ(s.c()->CallFrameState, 0);
    const std::vector<uint8_t> body =
        Join(Join(std::vector<uint8_t>(s.c()->InstrBuf, s.c()->InstrBuf + s.n), kRaxFromR14),
             kPopBlockWords);
    // Entries of 24 bytes: frame size at 8, LocVarSize at 16. Entry 2
    // (1-based) is the method's own; the vcall selects entry 3 (i = 2).
    uint64_t table[12] = {};
    // Entry k starts at word 3 * (k - 1). Entry 2 therefore starts at word 3, with its frame size
    // at byte 32 and its LocVarSize at byte 40; entry 3 starts at word 6. The two entries hold
    // different numbers, so a wrong choice shows in both the size and the position of r14.
    table[3 + 1] = 200;
    table[3 + 2] = 56;
    table[6 + 1] = 300;
    table[6 + 2] = 72;
    uint64_t object[2] = {0, Addr(table)};
    // Word 2 is the current object, whose second word leads to the table. Word 4 is byte 0x20, the
    // offset given to the index variable. Its value 2 counts from zero, so it selects entry 3.
    uint64_t callerFrame[8] = {0, 0, Addr(object), 0, 2, 0, 0, 0};
    X64Runner r;
    ASSERT_TRUE(r.Load({}, body.data(), body.size()));
    r.table()->AllocStackData = Addr(reinterpret_cast<void*>(&FakeAllocStackData));
    r.context()->FrameLink = Addr(callerFrame);
    std::memset(&g_Alloc, 0, sizeof g_Alloc);
    EXPECT_EQ(r.Run(), Addr(g_Alloc.block) + (indexed ? 72 : 56)) << (indexed ? "vcall" : "late");
    // The compiler was given a block size of 1, which must not reach the allocator: a late-bound
    // callee's size is known only from the table of the object found at run time.
    EXPECT_EQ(g_Alloc.size, indexed ? 300u : 200u);
    EXPECT_EQ(g_Alloc.index, indexed ? 3u : 2u) << "the 1-based index";
    EXPECT_EQ(g_Alloc.block[2], Addr(object));
    EXPECT_EQ(g_Alloc.block[3], Addr(callerFrame));
    if (indexed) {
      // The index of a vcall is a run-time value, so the sequence leaves the 1-based number in the
      // context as well. For i = 2 that is 3, the same number the allocator was given.
      EXPECT_EQ(r.context()->PendingVirtualSlot, 3u);
    }
  }
}

TEST(ArgBlock, ALateBlockOfAFrameObjectReadsNoR15AndTakesItsSizeStraightIntoRsi) {
  // The late-bound call of a method's own index: on the current object, on
  // a plain local of the caller, and the vcall whose index may read
  // anything. The first two read their object through the context's frame
  // link alone: r15 is poisoned before them and they still run.
  struct Row {
    const char* text;
    bool onThis;
    bool indexed;
    bool r15Loaded;
    const char* objectStore;  // after the frame is made current
  };
  const Row rows[] = {
      {"on the current object", true, false, false,
       "mov rax, qword ptr [rax + 16]; mov qword ptr [r15 + 16], rax; mov rcx, qword ptr [rax + 8]; "
       "add r14, qword ptr [rcx + 40]"},
      // The caller's frame is in rax, and rcx is written right after.
      {"on a local of the caller", false, false, false,
       "mov rax, qword ptr [rax + 40]; mov qword ptr [r15 + 16], rax; mov rcx, qword ptr [rax + 8]; "
       "add r14, qword ptr [rcx + 40]"},
      {"the vcall on the current object", true, true, true,
       "mov rax, qword ptr [rax + 16]; mov qword ptr [r15 + 16], rax"},
  };
  for (const Row& row : rows) {
    CallSeq s;
    s.c()->currentFunction = s.pool.Func();
    FuncRecord* f = s.Callee(4);
    f->lateBound = 1;
    f->virtualNumber = 2;
    VarRecord* index = s.pool.Var(TypeCode::Int, Storage::Local);
    index->offset = 0x20;
    VarRecord* objectVar = s.pool.Var(TypeCode::Object, Storage::Local);
    objectVar->offset = 0x28;
    ExprOperand* callee = s.pool.Operand(0);
    // The callee operand carries the object in MmbrVar, as the address of another operand that
    // names the local variable. In the rows on the current object NoExplicitObject is 1, and the
    // object comes from byte 16 of the caller's frame instead.
    callee->MmbrVar = Addr(s.Var(objectVar, OperandKind::Local));
    CallRecord record{};
    record.NoExplicitObject = row.onThis ? 1 : 0;
    record.VcallFlag = row.indexed ? 1 : 0;
    record.Selector = s.Var(index, OperandKind::Local);
    (void)EmitAllocStack(s.c(), f, 1, &s.n, 0, &record, callee, 0);
    ASSERT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
    const std::string listing = s.Listing();
    EXPECT_EQ(listing.find("mov r15, qword ptr [r13 + 504]") != std::string::npos, row.r15Loaded)
        << row.text << "\n" << listing;
    // The size from the table must be loaded directly into rsi. A load into rax followed by a move
    // would still run correctly, so only the listing can catch it.
    EXPECT_EQ(listing.find("mov rsi, rax"), std::string::npos) << row.text << "\n" << listing;
    // The expected text begins with the store that makes the new frame current, which fixes the
    // order as well as the instructions: the object must follow at once, read through the caller's
    // frame still held in rax.
    EXPECT_NE(listing.find(std::string("mov qword ptr [r13 + 576], r15; ") + row.objectStore), std::string::npos)
        << row.text << "\n" << listing;
    // A null r15 makes a read through it fault near address 0. In the vcall row the sequence loads
    // r15 itself, so the poison is overwritten there and has no effect.
    const std::vector<uint8_t> poison = {0x49, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0};  // movabs r15, 0
    const std::vector<uint8_t> body = Join(
        Join(Join(poison, std::vector<uint8_t>(s.c()->InstrBuf, s.c()->InstrBuf + s.n)), kRaxFromR14),
        kPopBlockWords);
    uint64_t table[12] = {};
    table[3 + 1] = 200;
    table[3 + 2] = 56;
    table[6 + 1] = 300;
    table[6 + 2] = 72;
    uint64_t object[2] = {0, Addr(table)};
    // Words 2 and 5 hold the same object, since 0x28 is the offset of the object variable. The
    // rows therefore give the same results when run, and it is the listing that shows which of the
    // two places was read.
    uint64_t callerFrame[8] = {0, 0, Addr(object), 0, 2, Addr(object), 0, 0};
    X64Runner r;
    ASSERT_TRUE(r.Load({}, body.data(), body.size()));
    r.table()->AllocStackData = Addr(reinterpret_cast<void*>(&FakeAllocStackData));
    r.context()->FrameLink = Addr(callerFrame);
    std::memset(&g_Alloc, 0, sizeof g_Alloc);
    EXPECT_EQ(r.Run(), Addr(g_Alloc.block) + (row.indexed ? 72 : 56)) << row.text;
    EXPECT_EQ(g_Alloc.size, row.indexed ? 300u : 200u) << row.text;
    EXPECT_EQ(g_Alloc.index, row.indexed ? 3u : 2u) << row.text;
    EXPECT_EQ(g_Alloc.block[2], Addr(object)) << row.text;
    EXPECT_EQ(g_Alloc.block[3], Addr(callerFrame)) << row.text;
  }
}

TEST(ArgBlock, MethodOnAnotherObjectThroughTheNewFramesLinkWithItsAdjustment) {
  // An imported method inherited through a base at offset 0x18: the object
  // operand (a local of the caller holding the object) is read through the
  // new frame's link, and the object is adjusted when it has an image word.
  for (const bool imageWord : {true, false}) {
    CallSeq s;
    s.c()->currentFunction = s.pool.Func();
    FuncRecord* f = s.Callee(4, -1);
    FuncLocVarSize(f) = 24;
    FuncImported(f) = 1;
    // The base lies 0x18 bytes into the object, which is the amount added when the adjustment
    // applies.
    BaseEntry base{};
    base.offset = 0x18;
    SetFuncParentLink(f, &base);
    VarRecord* objectVar = s.pool.Var(TypeCode::Object, Storage::Local);
    objectVar->offset = 0x28;
    ExprOperand* callee = s.pool.Operand(0);
    callee->MmbrVar = Addr(s.Var(objectVar, OperandKind::Local));
    (void)EmitAllocStack(s.c(), f, 64, &s.n, 0, nullptr, callee, 0);
    ASSERT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
    EXPECT_EQ(s.c()->CallFrameState, 0);
    const std::vector<uint8_t> body =
        Join(Join(std::vector<uint8_t>(s.c()->InstrBuf, s.c()->InstrBuf + s.n), kRaxFromR14),
             kPopBlockWords);
    uint64_t image[4] = {};
    uint64_t holder[1] = {Addr(image)};
    // Word 4 of the object leads to the holder, whose first word leads to the image, and the frame
    // receives image + 0x18. When word 4 is null there is nothing to follow, and the object's own
    // address is stored without the 0x18.
    uint64_t object[5] = {0, 0, 0, 0, imageWord ? Addr(holder) : 0};
    uint64_t callerFrame[8] = {};
    callerFrame[5] = Addr(object);
    X64Runner r;
    ASSERT_TRUE(r.Load({}, body.data(), body.size()));
    r.table()->AllocStackData = Addr(reinterpret_cast<void*>(&FakeAllocStackData));
    r.context()->FrameLink = Addr(callerFrame);
    std::memset(&g_Alloc, 0, sizeof g_Alloc);
    EXPECT_EQ(r.Run(), Addr(g_Alloc.block) + 24);
    EXPECT_EQ(g_Alloc.block[2], imageWord ? Addr(image) + 0x18 : Addr(object));
  }
}

TEST(ArgBlock, PatchSitesAreTheImmediatesOfFixedPlaceholders) {
  CallSeq s;
  FuncRecord* f = s.Callee(0);
  // The callee's frame size at this moment. The block asked for is 80 bytes, so 80 - 64 = 16 bytes
  // belong to this call and are recorded as the addend. The completion adds 16 to whatever the
  // callee's size is in the end.
  FuncFrameSize(f) = 64;
  CallRecord record{};
  (void)EmitAllocStack(s.c(), f, 80, &s.n, 1, &record, nullptr, 0);
  EXPECT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
  const std::vector<uint8_t> all = s.All();
  // A site is the offset of the immediate, not of its instruction. Two opcode bytes come before
  // the 64-bit size and three before the 32-bit offset, and the lower bounds keep the subtractions
  // below inside the buffer.
  ASSERT_GT(record.StackSizeSite, 2);
  ASSERT_GT(record.LocVarSizeSite, 3);
  ASSERT_LE(static_cast<uint64_t>(record.StackSizeSite), s.c()->CodeSize) << "flushed before the site";
  ASSERT_LE(static_cast<uint64_t>(record.LocVarSizeSite), s.c()->CodeSize + s.n);
  // On System V the size goes straight into the allocation's size argument.
  EXPECT_EQ(Hex(all.data() + record.StackSizeSite - 2, 10), "48 BE FF FF FF FF FF FF FF FF");
  EXPECT_EQ(Hex(all.data() + record.LocVarSizeSite - 3, 7), "49 81 C6 FF FF FF FF");
  EXPECT_EQ(record.StackSizeAddend, 16) << "the completion adds the callee's final frame size";

  // The completion's values written at the sites: the allocator sees the
  // block size, r14 lands at LocVarSize.
  std::vector<uint8_t> code = all;
  const uint64_t size = 80;
  const uint32_t locVar = 48;
  // The widths have to match the instructions: eight bytes for the movabs into rsi, four for the
  // add to r14. Eight bytes written at the second site would overwrite the instruction after it.
  std::memcpy(code.data() + record.StackSizeSite, &size, 8);
  std::memcpy(code.data() + record.LocVarSizeSite, &locVar, 4);
  code = Join(Join(code, kRaxFromR14), kPopBlockWords);
  X64Runner r;
  ASSERT_TRUE(r.Load({}, code.data(), code.size()));
  r.table()->AllocStackData = Addr(reinterpret_cast<void*>(&FakeAllocStackData));
  EXPECT_EQ(r.Run(), Addr(g_Alloc.block) + 48);
  EXPECT_EQ(g_Alloc.size, 80u);
}

TEST(ArgBlock, Arm64PlaceholdersAreMovzMovkSequences) {
  REQUIRE_LLVM_MC();
  CallSeq s(Target::Arm64);
  FuncRecord* f = s.Callee(0);
  CallRecord record{};
  (void)EmitAllocStack(s.c(), f, 80, &s.n, 1, &record, nullptr, 0);
  const std::vector<uint8_t> all = s.All();
  ASSERT_GE(record.StackSizeSite, 0);
  // Three words of four bytes follow the second site: movz, movk and the add to x22, which does
  // here what r14 does on x86-64.
  ASSERT_LE(static_cast<uint64_t>(record.LocVarSizeSite) + 12, all.size());
  std::vector<uint32_t> size, offset;
  // Each of these instructions carries 16 bits, so the 64-bit size takes four words and the 32-bit
  // offset two. With 0xffff in each part the sequence has its full length, and any final value can
  // be written without moving the code behind it.
  for (int i = 0; i < 4; ++i) size.push_back(Word(all.data() + record.StackSizeSite + 4 * i));
  for (int i = 0; i < 3; ++i) offset.push_back(Word(all.data() + record.LocVarSizeSite + 4 * i));
  CheckArmRows({
      {size, "movz x0, #0xffff; movk x0, #0xffff, lsl #16; movk x0, #0xffff, lsl #32; "
             "movk x0, #0xffff, lsl #48"},
      {offset, "movz x17, #0xffff; movk x17, #0xffff, lsl #16; add x22, x22, x17"},
  });
}

// ---------------------------------------------------------------------------
// Built-in calls
// ---------------------------------------------------------------------------

TEST(BuiltinCall, NativeCodeReportsTheCalleeAndEmitsNothing) {
  // A math name's built-in is nameless: its id names it in the message.
  struct Row {
    // A null name makes the message fall back on the id. Not each math id has a name there: pow is
    // reported as a question mark, the same as a missing callee record.
    const char* name;
    bool record;
    int64_t slot;
    const char* expected;
  };
  for (const Row row : {Row{"StrLen", true, 0, "StrLen: an ZAV-High built-in is not callable natively "
                                                   "(declare the C function)"},
                        Row{nullptr, true, 0, "?: an ZAV-High built-in is not callable natively "
                                              "(declare the C function)"},
                        Row{nullptr, true, kMathLdexp, "ldexp: an ZAV-High built-in is not callable natively"},
                        Row{nullptr, true, kMathHypot, "hypot: an ZAV-High built-in is not callable natively"},
                        Row{nullptr, true, kMathSmoothstep, "smoothstep: an ZAV-High built-in"},
                        Row{nullptr, true, kMathPow, "?: an ZAV-High built-in"},
                        Row{nullptr, false, 0, "?: an ZAV-High built-in is not callable natively "
                                               "(declare the C function)"}}) {
    CallSeq s(Target::X64, true);
    // The last row passes a null record, which has to produce the error too, rather than be read.
    FuncRecord* f = row.record ? s.Callee(3, row.slot) : nullptr;
    if (f != nullptr) f->name = const_cast<char*>(row.name);
    EXPECT_EQ(EmitBuiltinCall(s.c(), f, &s.n, 2), 0);
    EXPECT_EQ(s.n, 0u);
    ASSERT_EQ(s.m.errors().size(), 1u);
    EXPECT_NE(s.m.errors()[0].find(row.expected), std::string::npos) << s.m.errors()[0];
  }
}

TEST(BuiltinCall, TheCallIsAlignedAndBracketedByTheShadowAreaOnWindowsOnly) {
  REQUIRE_LLVM_MC();
  // The and may drop the stack pointer by 8 bytes or by none, so no fixed add could undo it. r14
  // keeps the exact value over the call, because both calling conventions oblige the callee to
  // preserve it, and its own old value is pushed first. Slot 5 of the table is 5 * 8 = 40.
  const std::string call =
      "push r14; mov r14, rsp; and rsp, -16; call qword ptr [rax + 40]; mov rsp, r14; pop r14";
  {
    // In the System V order the block goes to rdi, the count to rsi and the context to rdx. The
    // final two pops undo the pushes of the block set-up, so this listing is balanced only
    // together with EmitAllocStack.
    CallSeq s;
    (void)EmitBuiltinCall(s.c(), s.Callee(3, 5), &s.n, 0);
    EXPECT_EQ(s.Listing(), "mov rdx, r13; movabs rsi, 0; mov rdi, r15; mov rax, qword ptr [r12 + 1896]; " +
                               call + "; pop r12; pop r14");
  }
  {
    // The same three arguments go to rcx, rdx and r8 here. A Windows callee may write to the 32
    // bytes above its return address, and the sub after the alignment supplies them. Without that
    // one, these bytes would take in the word where r14 was saved.
    CallSeq s(Target::X64, false, true);
    (void)EmitBuiltinCall(s.c(), s.Callee(3, 5), &s.n, 2);
    // The home area lies below the aligned stack pointer, clear of the
    // saved r14.
    EXPECT_EQ(s.Listing(), "mov r8, r13; movabs rdx, 2; mov rcx, r15; mov rax, qword ptr [r12 + 1896]; "
                           "sub rsp, 32; push r14; mov r14, rsp; and rsp, -16; sub rsp, 32; "
                           "call qword ptr [rax + 40]; mov rsp, r14; pop r14; add rsp, 32; pop r12; "
                           "pop r14");
  }
}

// The built-in the tests put in the engine's table.
struct BuiltinProbe {
  uint64_t block, count, context;
  uint64_t values[2];
  uint64_t rspAligned;
};
BuiltinProbe g_Builtin;
// The block holds the addresses of the arguments, not their values, so each word is followed once
// to reach the value. At most two are read, however large the count. The result 0x77 is a marker
// that has to come back in rax.
ZAV_ENTRY uint64_t FakeBuiltin(uint64_t* block, uint64_t count, uint64_t context) {
  g_Builtin.block = Addr(block);
  g_Builtin.count = count;
  g_Builtin.context = context;
  for (uint64_t i = 0; i < 2 && i < count; ++i) {
    std::memcpy(&g_Builtin.values[i], reinterpret_cast<const void*>(block[i]), 8);
  }
  return 0x77;
}

TEST(BuiltinCall, RunsWithItsArgumentBlockAndLeavesTheStackAsItFoundIt) {
  CallSeq s;
  ReserveDataSpace(s.c(), 256);
  FuncRecord* f = s.Callee(3, 2);
  s.pool.Param(f, TypeCode::Int);
  s.pool.Param(f, TypeCode::Int);
  s.Args({s.IntConst(1234), s.IntConst(-5)});
  (void)EmitAllocStack(s.c(), f, 0, &s.n, 2, nullptr, nullptr, 0);
  // The three steps make one call. The set-up pushes two words and leaves r14 and r15 at the
  // area's start, the stores advance r14, and the call passes r15, still at the start, as the
  // block and pops the two words. Left out or reordered, they would unbalance the stack or pass
  // the wrong block.
  ASSERT_EQ(LowerCAbiCall(s.c(), f, s.Call(), 2, &s.n), 1);
  (void)EmitBuiltinCall(s.c(), f, &s.n, 2);
  ASSERT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
  // The value of the call is kept at [r13+0x408], the stack delta returned.
  const std::vector<uint8_t> keep = {0x49, 0x89, 0x85, 0x08, 0x04, 0x00, 0x00};
  // The value of the call is in rax, so it has to be stored before kRspDelta uses rax for the
  // stack difference.
  const std::vector<uint8_t> body = Join(Join(Join(kSaveRsp, s.All()), keep), kRspDelta);
  std::vector<uint64_t> area(8, 0xEE);
  // Slot 2 is the callee's id, so the call goes through byte 16 of this table. The other entries
  // are null, and a wrong index would jump to address 0.
  uint64_t table[4] = {0, 0, Addr(reinterpret_cast<void*>(&FakeBuiltin)), 0};
  X64Runner r;
  // The integer constants live in the compiler's data buffer and the code reaches them from
  // ConstBase. The buffer is therefore loaded beside the code and the context pointed at the
  // loaded copy, or the block's addresses would not lead to 1234 and -5.
  std::vector<uint8_t> data(s.c()->DataBuf, s.c()->DataBuf + s.c()->DataSize);
  ASSERT_TRUE(r.Load({}, body.data(), body.size(), data.data(), data.size()));
  r.context()->ConstBase = Addr(r.DataBase());
  r.context()->ExtLocPtr = Addr(area.data());
  r.table()->MathTable = Addr(table);
  EXPECT_EQ(r.Run(), 0u) << "every push of the call popped";
  uint64_t value = 0;
  std::memcpy(&value, reinterpret_cast<uint8_t*>(r.context()) + 0x408, 8);
  EXPECT_EQ(value, 0x77u);
  EXPECT_EQ(g_Builtin.block, Addr(area.data()));
  EXPECT_EQ(g_Builtin.count, 2u);
  EXPECT_EQ(g_Builtin.context, Addr(r.context()));
  EXPECT_EQ(g_Builtin.values[0], 1234u);
  EXPECT_EQ(g_Builtin.values[1], static_cast<uint64_t>(-5));
}

// ---------------------------------------------------------------------------
// Library-binding calls
// ---------------------------------------------------------------------------

struct LibraryProbe {
  uint64_t record, count, names, resultSlot, handle;
  bool opens;
  uint64_t table[4];
};
LibraryProbe g_Library;
ZAV_ENTRY void FakeLoadLibrarySymbols(uint64_t record, uint64_t count, uint64_t names,
                                      uint64_t* resultSlot, uint64_t handle) {
  g_Library.record = record;
  g_Library.count = count;
  g_Library.names = names;
  g_Library.resultSlot = Addr(resultSlot);
  g_Library.handle = handle;
  // On failure the slot is left untouched. The test then expects a result of 0, so the sequence
  // itself has to clear the slot before it calls the service.
  if (g_Library.opens) *resultSlot = Addr(g_Library.table);
}

TEST(LibraryBindingCall, ResolvesThroughTheServiceAndPopsEverythingItAndTheBlockPushed) {
  for (const bool opens : {true, false}) {
    CallSeq s;
    FuncRecord* f = s.Callee(2, 0x30);
    (void)EmitAllocStack(s.c(), f, 0, &s.n, 0, nullptr, nullptr, 0);
    (void)EmitLibraryBindingCall(s.c(), f, &s.n, 3, 0x10);
    ASSERT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
    // r12, r13, r14 after the call: their sum kept at [r13+0x408] (r13
    // moved would miss the slot), rax at [r13+0x410].
    const std::vector<uint8_t> check = {
        0x49, 0x89, 0x85, 0x10, 0x04, 0x00, 0x00,  // mov [r13+0x410], rax
        0x4C, 0x89, 0xE0,                          // mov rax, r12
        0x4C, 0x01, 0xF0,                          // add rax, r14
        0x49, 0x89, 0x85, 0x08, 0x04, 0x00, 0x00,  // mov [r13+0x408], rax
    };
    // r14 starts as a marker of ours.
    const std::vector<uint8_t> setR14 = {0x49, 0xC7, 0xC6, 0x44, 0x33, 0x22, 0x11};  // mov r14, 0x11223344
    // The marker is put into r14 before the set-up pushes it, so finding it again at the end
    // proves that the last pops match those pushes. The checks come after the whole sequence, and
    // the stack difference last, because it overwrites rax.
    const std::vector<uint8_t> body =
        Join(Join(Join(Join(kSaveRsp, setR14), s.All()), check), kRspDelta);
    X64Runner r;
    ASSERT_TRUE(r.Load({}, body.data(), body.size()));
    r.services()->BindLibraryImports = Addr(reinterpret_cast<void*>(&FakeLoadLibrarySymbols));
    // Round bases that make the sums readable: the record offset 0x10 gives 0x100010, the callee's
    // id 0x30 gives 0x100030 for the names, and the handle is the module data address as it
    // stands.
    r.context()->ConstBase = 0x100000;
    r.context()->ModuleData = 0x200000;
    g_Library = {};
    g_Library.opens = opens;
    EXPECT_EQ(r.Run(), 0u) << "the machine stack as it was";
    const auto* ctx = reinterpret_cast<uint8_t*>(r.context());
    uint64_t sum = 0, result = 1;
    std::memcpy(&sum, ctx + 0x408, 8);
    std::memcpy(&result, ctx + 0x410, 8);
    EXPECT_EQ(sum, Addr(r.table()) + 0x11223344) << "r12 and r14 restored";
    EXPECT_EQ(result, opens ? Addr(g_Library.table) : 0u);
    EXPECT_EQ(g_Library.record, 0x100010u);
    EXPECT_EQ(g_Library.count, 3u);
    EXPECT_EQ(g_Library.names, 0x100030u);
    EXPECT_EQ(g_Library.handle, 0x200000u);
    EXPECT_NE(g_Library.resultSlot, 0u);
  }
}

TEST(LibraryBindingCall, NativeCodeLeavesThePendingBytesAlone) {
  CallSeq s(Target::X64, true);
  // A count other than 0 shows both ways of disturbing the pending bytes: adding to them and
  // resetting them.
  s.n = 5;
  EXPECT_EQ(EmitLibraryBindingCall(s.c(), s.Callee(2), &s.n, 2, 0), 0);
  EXPECT_EQ(s.n, 5u);
}

// ---------------------------------------------------------------------------
// Argument stores and copies
// ---------------------------------------------------------------------------

TEST(HighArgs, NoArgumentsEmitNothing) {
  // No arguments is a success, reported as 1, and not a failure; 0 is kept for a call that has to
  // be given up.
  CallSeq s;
  EXPECT_EQ(LowerCAbiCall(s.c(), s.Callee(0), s.Call(), 0, &s.n), 1);
  EXPECT_EQ(s.n, 0u);
  EXPECT_EQ(s.c()->CodeSize, 0u);
}

TEST(HighArgs, AnUnknownNameGivesTheCallUp) {
  CallSeq s;
  ExprOperand* unknown = s.pool.Operand(OperandKind::Unresolved);
  static const char* record[] = {"nosuch"};  // the name record: its first word is the text
  // Both words are set to the name record, whose first word leads to the text that the error
  // message quotes.
  ItemRecord(unknown) = unknown->valueWords[0] = Addr(record);
  s.Args({s.IntConst(1), unknown});
  ReserveDataSpace(s.c(), 64);
  // The failure comes at the second argument, when the first has already been stored. What was
  // emitted for the first is not taken back, so after a 0 the code buffer holds part of a call.
  EXPECT_EQ(LowerCAbiCall(s.c(), s.Callee(0), s.Call(), 2, &s.n), 0);
  ASSERT_FALSE(s.m.errors().empty());
  EXPECT_NE(s.m.AllErrors().find("Uknown variable nosuch"), std::string::npos);
  EXPECT_GT(s.c()->CodeSize, 0u) << "the first argument's code was appended";
}

TEST(HighArgs, TemporariesBeyondSixtyFourAreReleasedRightAfterTheirArgument) {
  CallSeq s;
  FuncRecord* f = s.Callee(0);
  std::vector<TempVarRecord*> temps;
  std::vector<ExprOperand*> args;
  ExprOperand* prev = s.Call();
  for (int i = 0; i < 70; ++i) {
    TempVarRecord* t = s.pool.Temp(TypeCode::Int);
    t->allocType = TypeCode::Int;
    t->offset = 8 * i;
    t->inUse = 1;
    temps.push_back(t);
    ExprOperand* a = s.pool.Operand(OperandKind::StaticTemp, t);
    a->base.kind = kOperandBound;
    // The list is linked by hand because Args takes an initializer list fixed at compile time.
    // Only the forward links are set, which is enough for the argument stores.
    prev->base.next = &a->base;
    prev = a;
  }
  ExprOperand* end = s.pool.Operand(0);
  end->base.kind = 3;
  prev->base.next = &end->base;
  ASSERT_EQ(LowerCAbiCall(s.c(), f, s.Call(), 70, &s.n), 1);
  // The cache takes released records at its head: the last one released is
  // the 64th, and behind the first come the six released at once.
  for (TempVarRecord* t : temps) EXPECT_EQ(t->inUse, 0);
  // Each released record points to the one released before it. The 65th to 70th go first, then the
  // 1st to 64th after the arguments are done. So index 65 points to 64, index 0 points to 69, and
  // index 63 points to 62.
  EXPECT_EQ(temps[63]->nextFree, temps[62]);
  EXPECT_EQ(temps[0]->nextFree, temps[69]);
  EXPECT_EQ(temps[65]->nextFree, temps[64]);
}

// The default form's argument code of one argument, as llvm-mc lists it,
// after the operand's own evaluation (which ends where the store starts).
std::string StoreListing(CallSeq& s, FuncRecord* f, ExprOperand* arg) {
  // Lists the module code and not the pending bytes, so it relies on LowerCAbiCall having appended
  // its work. Each call needs a fresh CallSeq, since the listing starts at the beginning of the
  // buffer.
  s.Args({arg});
  EXPECT_EQ(LowerCAbiCall(s.c(), f, s.Call(), 1, &s.n), 1);
  return X64Listing(s.c()->CodeBuf, s.c()->CodeSize);
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The length is compared first because the subtraction is unsigned: with a tail longer than the
  // text it would wrap to a huge position and compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(HighArgs, StoreFormsByCalleeAndParameter) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* what;
    int64_t calleeKind;
    int64_t paramType;      // 0: no parameter
    // For callees of kinds 1 and 4 this decides the form: 0 and -1 copy the value into the block,
    // 18 and 19 store an address. A script function, kind 0, gets the address even with storage 0.
    int64_t paramStorage;
    int64_t varType;
    int64_t varKind;
    int64_t variantExtra;
    // Only the end is compared, as the code in front belongs to the operand. The advance of r14
    // keeps slots at multiples of 8: a 2-byte value moves rdi by 2 and 6 more are added, while a
    // 24-byte vector needs no padding. A by-value string takes 16 bytes and a variant 24.
    const char* tail;
    int64_t slot = -1;  // the functions of kinds 1 and 4 come from class headers
    int64_t variadic = 0;
  };
  const Row rows[] = {
      {"a script function's int by address", 0, TypeCode::Int, 0, TypeCode::Int, OperandKind::Local, 0,
       "mov qword ptr [r14], rax; add r14, 8"},
      {"an external to a plain parameter", 0, TypeCode::Int, 0, TypeCode::Int, OperandKind::External, 0,
       "add rax, 8; mov qword ptr [r14], rax; add r14, 8"},
      {"a pair for kind 6", 6, 0, 0, TypeCode::Int, OperandKind::Local, 0, "push rax; push 6"},
      {"a by-value string for kind 4", 4, TypeCode::String, 0, TypeCode::String, OperandKind::Local, 0,
       "mov rdi, r14; mov rsi, rax; call qword ptr [r12 + 1848]; add r14, 16"},
      {"a variant surplus", 3, 0, 0, TypeCode::Int, OperandKind::Local, 1,
       "movabs rcx, 0; movabs rdx, 6; mov rsi, rax; mov rdi, r14; mov rax, qword ptr [r12 + 320]; call rax; "
       "add r14, 24"},
      {"a by-value int for kind 1", 1, TypeCode::Int, 0, TypeCode::Int, OperandKind::Local, 0,
       "mov rsi, qword ptr [rax]; mov qword ptr [r14], rsi; add r14, 8"},
      {"a by-value 2-byte value", 1, TypeCode::Word, 0, TypeCode::Word, OperandKind::Local, 0,
       "mov rdi, r14; mov rsi, rax; movabs rcx, 2; rep movsb byte ptr es:[rdi], byte ptr [rsi]; mov r14, rdi; "
       "add r14, 6"},
      {"a by-value vector", 1, TypeCode::Vector, 0, TypeCode::Vector, OperandKind::Local, 0,
       "movabs rcx, 24; rep movsb byte ptr es:[rdi], byte ptr [rsi]; mov r14, rdi"},
      {"a variant surplus of a variadic built-in: its payload", 3, 0, 0, TypeCode::Variant,
       OperandKind::Local, 0, "lea rax, [rcx + 64]; add rax, 8; mov qword ptr [r14], rax; add r14, 8",
       0, 3},
      // The parameter's storage decides between the address and the copy,
      // and a by-reference parameter given a by-reference parameter passes
      // the address that one holds.
      {"a by-reference int for kind 1: its address", 1, TypeCode::Int, 19, TypeCode::Int,
       OperandKind::Local, 0, "lea rax, [rcx + 64]; mov qword ptr [r14], rax; add r14, 8"},
      {"a by-value slot for kind 1: its address", 1, TypeCode::Int, 18, TypeCode::Int, OperandKind::Local, 0,
       "lea rax, [rcx + 64]; mov qword ptr [r14], rax; add r14, 8"},
      {"a class header's by-value int for kind 4", 4, TypeCode::Int, -1, TypeCode::Int, OperandKind::Local, 0,
       "mov rsi, qword ptr [rax]; mov qword ptr [r14], rsi; add r14, 8"},
      {"a by-reference parameter to a by-reference int", 1, TypeCode::Int, 19, TypeCode::Int,
       OperandKind::RefParam, 0,
       "mov rax, qword ptr [rcx + 64]; mov rax, qword ptr [rax]; mov qword ptr [r14], rax; add r14, 8"},
      {"a by-reference parameter to a by-value int", 1, TypeCode::Int, 0, TypeCode::Int,
       OperandKind::RefParam, 0,
       "mov rax, qword ptr [rcx + 64]; mov rsi, qword ptr [rax]; mov qword ptr [r14], rsi; add r14, 8"},
  };
  for (const Row& row : rows) {
    CallSeq s;
    ReserveDataSpace(s.c(), 64);
    FuncRecord* f = s.Callee(row.calleeKind, row.slot);
    f->variadicVariants = row.variantExtra;
    f->variadicKind = row.variadic;
    // A row without a parameter type leaves the callee with no parameters, which makes its one
    // argument a surplus argument.
    if (row.paramType != 0) s.pool.Param(f, row.paramType, row.paramStorage);
    VarRecord* v = s.pool.Var(row.varType, Storage::Local);
    // This is the 64 that the expected listings show as [rcx + 64].
    v->offset = 64;
    const std::string listing = StoreListing(s, f, s.Var(v, row.varKind));
    EXPECT_TRUE(EndsWith(listing, row.tail)) << row.what << ": " << listing;
    EXPECT_EQ(s.n, 0u) << row.what << ": appended";
  }
}

// ---------------------------------------------------------------------------
// Pushed arguments
// ---------------------------------------------------------------------------

TEST(PushedArgs, NativeCodePushesNothing) {
  CallSeq s(Target::X64, true);
  s.Args({s.IntConst(1)});
  // The result is 1 although nothing was pushed: native code has no use for this step, and the
  // caller may go on.
  EXPECT_EQ(PushHighCallArgs(s.c(), s.Callee(1), s.Call(), 1, &s.n), 1);
  EXPECT_EQ(s.n, 0u);
  EXPECT_EQ(s.c()->CodeSize, 0u);
}

TEST(PushedArgs, LastFirstAndByTheParameterType) {
  REQUIRE_LLVM_MC();
  CallSeq s;
  FuncRecord* f = s.Callee(1);
  s.pool.Param(f, TypeCode::CDouble, 19);
  s.pool.Param(f, TypeCode::Int, 19);
  VarRecord* a = s.pool.Var(TypeCode::Float, Storage::Local);
  // The three offsets differ so that each argument can be found in the listing by its address:
  // 0x40 is 64, 0x50 is 80 and 0x60 is 96. The order of those texts is then the order of the
  // pushes.
  a->offset = 0x40;
  VarRecord* b = s.pool.Var(TypeCode::Int, Storage::Local);
  b->offset = 0x50;
  VarRecord* extra = s.pool.Var(TypeCode::Int, Storage::Local);
  extra->offset = 0x60;
  s.Args({s.Var(a, OperandKind::Local), s.Var(b, OperandKind::Local), s.Var(extra, OperandKind::Local)});
  ASSERT_EQ(PushHighCallArgs(s.c(), f, s.Call(), 3, &s.n), 1);
  EXPECT_EQ(s.n, 0u);
  const std::string listing = X64Listing(s.c()->CodeBuf, s.c()->CodeSize);
  // The surplus, then the int, then the double as two words.
  const size_t surplus = listing.find("+ 96]");
  const size_t second = listing.find("+ 80]");
  const size_t first = listing.find("+ 64]");
  ASSERT_NE(surplus, std::string::npos) << listing;
  EXPECT_LT(surplus, second) << listing;
  EXPECT_LT(second, first) << listing;
  // The high word is pushed before the low one. The stack grows downwards, so the two words end up
  // in memory in the order they had in the double.
  EXPECT_NE(listing.find("push qword ptr [rax + 8]; push qword ptr [rax]"), std::string::npos) << listing;
  EXPECT_TRUE(s.m.errors().empty()) << s.m.AllErrors();
}

TEST(PushedArgs, AByValueStringIsRefused) {
  CallSeq s;
  // The argument stores can copy a by-value string into the block for a callee of kind 4, but the
  // pushed form has no such copy. It has to stop with one error and return 0.
  FuncRecord* f = s.Callee(1, -1);
  s.pool.Param(f, TypeCode::String, 0);
  VarRecord* v = s.pool.Var(TypeCode::String, Storage::Local);
  s.Args({s.Var(v, OperandKind::Local)});
  EXPECT_EQ(PushHighCallArgs(s.c(), f, s.Call(), 1, &s.n), 0);
  ASSERT_EQ(s.m.errors().size(), 1u);
  EXPECT_NE(s.m.errors()[0].find("Incorrect function operand type"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Element and member tests
// ---------------------------------------------------------------------------

TEST(ElementArgs, ScalarMembersAndStringElements) {
  RecordPool pool;
  // Builds an operand for a member of a local object: the variable is the object, and MmbrVar
  // leads to the member's own record. The type and pointer level that are tested are those of the
  // member.
  auto memberOp = [&](int64_t memberType, int64_t level = 0) {
    VarRecord* obj = pool.Var(TypeCode::Object, Storage::Local);
    VarRecord* m = pool.Var(memberType, 0);
    m->level = level;
    ExprOperand* op = pool.Operand(OperandKind::Local, obj);
    op->MmbrVar = Addr(m);
    return op;
  };
  // A variant member is copied as a variant, as a variant variable is.
  for (int64_t t : {TypeCode::Int, TypeCode::Int64, TypeCode::Float, TypeCode::String, TypeCode::Object,
                    TypeCode::Variant, TypeCode::Byte, TypeCode::CFloat, TypeCode::CDouble, TypeCode::SQword}) {
    EXPECT_EQ(ScalarMemberType(memberOp(t)), t) << t;
  }
  // The last member of a chain (a.b.c) hangs off the temporary that holds
  // the object the chain reached.
  for (int64_t kind : {OperandKind::FrameMemberTemp, OperandKind::StaticMemberTemp}) {
    ExprOperand* chained = memberOp(TypeCode::Int);
    chained->valueKind = kind;
    EXPECT_EQ(ScalarMemberType(chained), TypeCode::Int) << kind;
  }
  for (int64_t t : {TypeCode::Vector, TypeCode::Pointer}) {
    EXPECT_EQ(ScalarMemberType(memberOp(t)), 0) << t;
  }
  EXPECT_EQ(ScalarMemberType(memberOp(TypeCode::Int, 1)), 0) << "a pointer member";
  ExprOperand* indexed = memberOp(TypeCode::Int);
  // A subscript count on the member is enough to turn the answer to 0, even though the member's
  // type is still a plain int.
  indexed->MmbrIdxCnt = 1;
  EXPECT_EQ(ScalarMemberType(indexed), 0) << "subscripts on the member";

  VarRecord* a = pool.Var(TypeCode::String, Storage::Local);
  pool.SetArray(a, {4});
  VarRecord* b = pool.Var(TypeCode::String, Storage::Local);
  pool.SetArray(b, {2, 3});
  VarRecord* plain = pool.Var(TypeCode::String, Storage::Local);
  auto element = [&](VarRecord* v, uint64_t subscripts) {
    ExprOperand* op = pool.Operand(OperandKind::Local, v);
    op->IdxCnt = subscripts;
    return op;
  };
  // The number of subscripts has to equal the number of dimensions. One subscript names a string
  // in the array of 4, but only a row in the 2 by 3 array, which needs two. A string variable
  // without dimensions has no such elements at all.
  EXPECT_EQ(IsStringArrayElement(element(a, 1)), 1);
  EXPECT_EQ(IsStringArrayElement(element(b, 1)), 0);
  EXPECT_EQ(IsStringArrayElement(element(b, 2)), 1);
  EXPECT_EQ(IsStringArrayElement(element(plain, 1)), 0);
}

// The cell type of an argument: an element of a member array of script
// values answers by the member's type (in native code only a string member
// array counts), an element of an array variable by the variable's, and
// anything not fully subscripted has none.
TEST(ElementArgs, CellTypesOfMemberAndArrayElements) {
  RecordPool pool;
  auto memberElement = [&](int64_t memberType, uint64_t subscripts) {
    VarRecord* obj = pool.Var(TypeCode::Object, Storage::Local);
    VarRecord* m = pool.Var(memberType, 0);
    // With dims at -1 there is no number of dimensions to compare with. The rows show one and two
    // subscripts both naming an element, and none naming no element.
    m->dims = -1;
    ExprOperand* op = pool.Operand(OperandKind::Local, obj);
    op->MmbrVar = Addr(m);
    op->MmbrIdxCnt = subscripts;
    return op;
  };
  auto arrayElement = [&](int64_t type, uint64_t subscripts) {
    VarRecord* v = pool.Var(type, Storage::Local);
    // Two dimensions, so the array rows are elements with two subscripts and have no cell type
    // with one or none.
    pool.SetArray(v, {3, 4});
    ExprOperand* op = pool.Operand(OperandKind::Local, v);
    op->IdxCnt = subscripts;
    return op;
  };
  struct Row {
    ExprOperand* op;
    int64_t cell;        // the default form
    int64_t nativeCell;  // native code
    const char* what;
  };
  const Row rows[] = {
      {memberElement(TypeCode::Int, 1), TypeCode::Int, 0, "int member array"},
      {memberElement(TypeCode::Float, 2), TypeCode::Float, 0, "float member array"},
      {memberElement(TypeCode::String, 1), TypeCode::String, TypeCode::String, "string member array"},
      {memberElement(TypeCode::Int, 0), 0, 0, "a member array without subscripts"},
      {memberElement(TypeCode::Variant, 1), 0, 0, "a variant member array"},
      {arrayElement(TypeCode::Int, 2), TypeCode::Int, TypeCode::Int, "int array"},
      {arrayElement(TypeCode::String, 2), TypeCode::String, TypeCode::String, "string array"},
      {arrayElement(TypeCode::Float, 2), TypeCode::Float, TypeCode::Float, "float array"},
      {arrayElement(TypeCode::String, 1), 0, 0, "a half-subscripted string matrix"},
      {arrayElement(TypeCode::Float, 1), 0, 0, "a half-subscripted float matrix"},
      {arrayElement(TypeCode::String, 0), 0, 0, "a whole array"},
  };
  CallSeq high;
  CallSeq native(Target::X64, true);
  for (const Row& row : rows) {
    EXPECT_EQ(ElementCellType(high.c(), row.op), row.cell) << row.what;
    EXPECT_EQ(ElementCellType(native.c(), row.op), row.nativeCell) << row.what << " (native)";
  }
}

TEST(ElementArgs, IntegerElementLoadsExtendByTheElementType) {
  // Run each load with rax at the element and rsi out as the result.
  struct Row {
    int64_t type;
    uint64_t stored;   // the element's bytes (little-endian)
    // The signed types must fill the upper bits with the sign and the unsigned ones with zeros.
    // The bytes FE FF give -2 as an SWord and 65534 as a Word. For a Dword the 32-bit move is
    // enough, because writing esi clears the upper half of rsi.
    uint64_t loaded;   // rsi afterwards
    const char* text;
  };
  const Row rows[] = {
      {TypeCode::SWord, 0xFFFE, static_cast<uint64_t>(-2), "movsx rsi, word ptr [rax]"},
      {TypeCode::Word, 0xFFFE, 65534, "movzx rsi, word ptr [rax]"},
      {TypeCode::Char, 0x80, static_cast<uint64_t>(-128), "movsx rsi, byte ptr [rax]"},
      {TypeCode::Byte, 0x80, 128, "movzx rsi, byte ptr [rax]"},
      {TypeCode::SDword, 0xFFFFFFFF, static_cast<uint64_t>(-1), "movsxd rsi, dword ptr [rax]"},
      {TypeCode::Dword, 0xFFFFFFFF, 0xFFFFFFFF, "mov esi, dword ptr [rax]"},
      {TypeCode::Qword, 0x8877665544332211, 0x8877665544332211, "mov rsi, qword ptr [rax]"},
  };
  RecordPool pool;
  std::vector<X64Row> checks;
  CallSeq s;
  for (const Row& row : rows) {
    VarRecord* v = pool.Var(row.type, Storage::Local);
    pool.SetArray(v, {8});
    ExprOperand* op = pool.Operand(OperandKind::Local, v);
    op->IdxCnt = 1;
    ASSERT_EQ(IntElementType(s.c(), op), row.type);
    uint8_t out[8];
    const uint64_t n = EmitLoadIntElement(s.c(), out, op);
    checks.push_back({Hex(out, n), row.text});
    const std::vector<uint8_t> body =
        Join(Join(kRaxFromArg0, std::vector<uint8_t>(out, out + n)), {0x48, 0x89, 0xF0});  // mov rax, rsi
    uint64_t element[2] = {row.stored | 0xAB00000000000000 * (row.type == TypeCode::Qword ? 0 : 1), 0};
    // The bytes just above a narrow element are made non-zero, so that a load that is too wide
    // gives a wrong result. A Word of 0xFFFE is stored as 0x77FFFE; the right load returns 65534,
    // and a 4-byte one would return 0x77FFFE.
    if (row.type == TypeCode::SDword || row.type == TypeCode::Dword) element[0] = row.stored | 0x7700000000;
    if (row.type == TypeCode::SWord || row.type == TypeCode::Word) element[0] = row.stored | 0x770000;
    if (row.type == TypeCode::Char || row.type == TypeCode::Byte) element[0] = row.stored | 0x7700;
    X64Runner r;
    ASSERT_TRUE(r.Load({}, body.data(), body.size()));
    EXPECT_EQ(r.Run(Addr(element)), row.loaded) << row.text;
  }
  // The int element: its value 8 bytes past the element.
  VarRecord* ints = pool.Var(TypeCode::Int, Storage::Local);
  pool.SetArray(ints, {4});
  ExprOperand* op = pool.Operand(OperandKind::Local, ints);
  op->IdxCnt = 1;
  EXPECT_EQ(IntElementType(s.c(), op), TypeCode::Int);
  uint8_t out[8];
  checks.push_back({Hex(out, EmitLoadIntElement(s.c(), out, op)), "mov rsi, qword ptr [rax + 8]"});
  // The encodings are collected and compared in one go, and only when the tool is there. The loads
  // have been run by then in any case.
  if (zav_test::LlvmMc() != nullptr) CheckX64Rows(checks);

  // Floating elements, a half-subscripted matrix and a member never load.
  VarRecord* doubles = pool.Var(TypeCode::CDouble, Storage::Local);
  pool.SetArray(doubles, {4});
  ExprOperand* d = pool.Operand(OperandKind::Local, doubles);
  d->IdxCnt = 1;
  EXPECT_EQ(IntElementType(s.c(), d), 0);
  VarRecord* matrix = pool.Var(TypeCode::Int, Storage::Local);
  pool.SetArray(matrix, {2, 2});
  ExprOperand* half = pool.Operand(OperandKind::Local, matrix);
  half->IdxCnt = 1;
  EXPECT_EQ(IntElementType(s.c(), half), 0);
}

TEST(ElementArgs, DirectElementRoadOnlyForByValueIntegerParameters) {
  CallSeq s;
  RecordPool& pool = s.pool;
  VarRecord* v = pool.Var(TypeCode::SWord, Storage::Local);
  pool.SetArray(v, {8});
  ExprOperand* op = pool.Operand(OperandKind::Local, v);
  op->IdxCnt = 1;
  FuncRecord* kind1 = s.Callee(1, -1);
  VarRecord* intParam = pool.Param(kind1, TypeCode::Int, 0);
  // This is the accepted case, and the checks after it change one condition at a time: the
  // by-value flag, the width in the last argument, the parameter, its storage, its type and the
  // callee's kind. A failure therefore points to a single condition.
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, kind1, intParam, 1, 0, 0, 0, 8), 1);
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, kind1, intParam, 0, 0, 0, 0, 8), 0) << "not by value";
  // A 1- or 2-byte element is loaded at its width as well: the address
  // rule would pass its address as the value.
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, kind1, intParam, 1, 0, 0, 0, 2), 1) << "2 bytes";
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, kind1, intParam, 1, 0, 0, 0, 1), 1) << "1 byte";
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, kind1, intParam, 1, 0, 0, 0, 16), 0) << "16 bytes";
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, kind1, nullptr, 1, 0, 0, 0, 8), 0) << "no parameter";
  // Made as a plain variable and not added with Param, so the callee's own parameter list stays as
  // it is and the record serves only as the argument of the test.
  VarRecord* refParam = pool.Var(TypeCode::Int, 19);
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, kind1, refParam, 1, 0, 0, 0, 8), 0) << "by reference";
  VarRecord* doubleParam = pool.Var(TypeCode::CDouble, 0);
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, kind1, doubleParam, 1, 0, 0, 0, 8), 0) << "a double";
  FuncRecord* script = s.Callee(0);
  VarRecord* scriptParam = pool.Param(script, TypeCode::Int, 0);
  EXPECT_EQ(IsDirectIntElementArg(s.c(), op, script, scriptParam, 1, 0, 0, 0, 8), 0)
      << "a script function's by-value slot holds an address";
}

// An operand that subscripts neither its variable nor a member names no
// element, whatever its variable, member and parameter are: every element
// test answers none for it, in both forms; one subscript on the variable or
// on the member alone makes it an element again.
TEST(ElementArgs, OperandsWithoutSubscriptsNameNoElement) {
  CallSeq high;
  CallSeq native(Target::X64, true);
  RecordPool& pool = high.pool;
  auto wholeArray = [&](int64_t type) {
    VarRecord* v = pool.Var(type, Storage::Local);
    pool.SetArray(v, {4});
    return pool.Operand(OperandKind::Local, v);
  };
  auto dynamicArray = [&](int64_t type) {
    VarRecord* v = pool.Var(type, Storage::Local);
    v->dims = -1;
    return pool.Operand(OperandKind::Param, v);
  };
  auto memberArray = [&](int64_t type) {
    VarRecord* obj = pool.Var(TypeCode::Object, Storage::Local);
    VarRecord* m = pool.Var(type, 0);
    m->dims = -1;
    ExprOperand* op = pool.Operand(OperandKind::Local, obj);
    op->MmbrVar = Addr(m);
    return op;
  };
  FuncRecord* callee = high.Callee(1, -1);
  VarRecord* intParam = pool.Param(callee, TypeCode::Int, 0);
  for (int64_t type : {TypeCode::Int, TypeCode::String, TypeCode::Float, TypeCode::SWord, TypeCode::Dword,
                       TypeCode::CDouble}) {
    const struct {
      ExprOperand* op;
      const char* what;
    } rows[] = {
        {wholeArray(type), "a whole array"},
        {dynamicArray(type), "a whole dynamic array parameter"},
        {memberArray(type), "a whole member array"},
        {pool.Operand(OperandKind::Global, pool.Var(type, Storage::Local)), "a plain variable"},
    };
    for (const auto& row : rows) {
      // The same operands go to both forms. The member array matters most here, because the two
      // forms differ on it once it is subscripted, as the last two checks show.
      for (TYantCompiler* c : {high.c(), native.c()}) {
        EXPECT_EQ(ElementCellType(c, row.op), 0) << row.what << " " << type;
        EXPECT_EQ(IntElementType(c, row.op), 0) << row.what << " " << type;
        EXPECT_EQ(MemberElementType(c, row.op), 0) << row.what << " " << type;
        EXPECT_EQ(DoubleArrayElement(c, row.op), 0) << row.what << " " << type;
        EXPECT_EQ(IsDirectIntElementArg(c, row.op, callee, intParam, 1, 0, 0, 0, 8), 0)
            << row.what << " " << type;
      }
      EXPECT_EQ(IsStringArrayElement(row.op), 0) << row.what << " " << type;
    }
  }
  // The same operands with one subscript are elements again.
  ExprOperand* ints = wholeArray(TypeCode::Int);
  // The positive side of the test: without it, functions that answered 0 for anything would pass
  // the loop above. Setting the one count is the single change made to each operand.
  ints->IdxCnt = 1;
  EXPECT_EQ(ElementCellType(high.c(), ints), TypeCode::Int);
  EXPECT_EQ(IntElementType(high.c(), ints), TypeCode::Int);
  EXPECT_EQ(IsDirectIntElementArg(high.c(), ints, callee, intParam, 1, 0, 0, 0, 8), 1);
  ExprOperand* texts = dynamicArray(TypeCode::String);
  texts->IdxCnt = 1;
  EXPECT_EQ(IsStringArrayElement(texts), 1);
  EXPECT_EQ(ElementCellType(native.c(), texts), TypeCode::String);
  ExprOperand* doubles = wholeArray(TypeCode::CDouble);
  doubles->IdxCnt = 1;
  EXPECT_EQ(DoubleArrayElement(high.c(), doubles), 1);
  ExprOperand* member = memberArray(TypeCode::Float);
  member->MmbrIdxCnt = 1;
  EXPECT_EQ(MemberElementType(high.c(), member), TypeCode::Float);
  EXPECT_EQ(ElementCellType(high.c(), member), TypeCode::Float);
  ExprOperand* memberInts = memberArray(TypeCode::Int);
  memberInts->MmbrIdxCnt = 1;
  EXPECT_EQ(IntElementType(high.c(), memberInts), TypeCode::Int);
  EXPECT_EQ(IntElementType(native.c(), memberInts), 0) << "native code has no member cells";
}

// ---------------------------------------------------------------------------
// Fixed bytes and words
// ---------------------------------------------------------------------------

TEST(CallSequenceWords, FixedEncodingsAreTheAssemblers) {
  REQUIRE_LLVM_MC();
  // These rows compare fixed bytes with the assembler's reading and run no emitter. The last one
  // is the unpatched offset add: its 32-bit immediate is sign-extended, so FF FF FF FF reads as
  // -1, and a final value has to stay below 2^31 to be added as a positive number.
  CheckX64Rows({
      {"FF C0", "inc eax"},
      {"FF C8", "dec eax"},
      {"48 83 C0 08", "add rax, 8"},
      {"41 56", "push r14"},
      {"49 89 E6", "mov r14, rsp"},
      {"48 83 E4 F0", "and rsp, -16"},
      {"4C 89 F4", "mov rsp, r14"},
      {"41 5E", "pop r14"},
      {"F3 A4", "rep movsb"},
      {"8B 30", "mov esi, dword ptr [rax]"},
      {"48 B8 FF FF FF FF FF FF FF FF", "movabs rax, -1"},
      {"49 81 C6 FF FF FF FF", "add r14, -1"},
  });
  // The last row is the byte copy for 2 bytes. The branch of -12 goes back three words to the
  // ldrb, so the count is loaded once. The counter is lowered before it is tested, so the count
  // must be at least 1; a count of 0 would wrap, where rep movsb with rcx at 0 copies nothing.
  CheckArmRows({
      {{0x91000400}, "add x0, x0, #1"},
      {{0xD1000400}, "sub x0, x0, #1"},
      {{0x91002000}, "add x0, x0, #8"},
      {{0x910003E3}, "add x3, sp, #0"},
      {{0xB9400003}, "ldr w3, [x0]"},
      {{0x39400003}, "ldrb w3, [x0]"},
      {{0x39800003}, "ldrsb x3, [x0]"},
      {{0x79400003}, "ldrh w3, [x0]"},
      {{0x79800003}, "ldrsh x3, [x0]"},
      {{0xB9800003}, "ldrsw x3, [x0]"},
      {{0xF9400403}, "ldr x3, [x0, #8]"},
      {{0xF9400003}, "ldr x3, [x0]"},
      {{0xD2800051, 0x38401410, 0x380016D0, 0xF1000631, 0x54FFFFA1},
       "movz x17, #2; ldrb w16, [x0], #1; strb w16, [x22], #1; subs x17, x17, #1; b.ne #-12"},
  });
}

TEST(CallSequenceWords, Arm64ByteCopyAndElementLoadWords) {
  CallSeq s(Target::Arm64);
  RecordPool pool;
  VarRecord* v = pool.Var(TypeCode::SWord, Storage::Local);
  pool.SetArray(v, {8});
  ExprOperand* op = pool.Operand(OperandKind::Local, v);
  op->IdxCnt = 1;
  uint8_t out[8];
  // One instruction word is written. The expected 0x79800003 is the ldrsh into x3 from the table
  // above, the sign-extending 2-byte load that matches the movsx used for the same type on x86-64.
  ASSERT_EQ(EmitLoadIntElement(s.c(), out, op), 4u);
  EXPECT_EQ(Word(out), 0x79800003u);
}

}  // namespace
}  // namespace zav::codegen_test
