// The private runs of destructors and constructors on a linked module: the
// destructor runs once with the body as `this`, before the object's parts
// are released, and the thread's CurFuncTable and CurModuleFI are what they
// were; RunObjectCtor passes the body the same way.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "tests/exec/object_test_util.h"
#include "text/text.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ClassEntryBuilder;
using exec_test::ImageBuilder;

namespace {

// Data words the code writes: the `this` it got, the body's word 4 at that
// moment, and a call count.
struct RunModule {
  object_test::Executive e;
  uint64_t this_at = 0, info_at = 0, count_at = 0;
  uint64_t ctor_this_at = 0, ctor_table_at = 0;
  RunModule() {
    ImageBuilder b;
    b.Set(kImageGlobDataSizeAt, 64);
    this_at = b.Reserve(8);
    info_at = b.Reserve(8);
    count_at = b.Reserve(8);
    ctor_this_at = b.Reserve(8);
    ctor_table_at = b.Reserve(8);
    // The code is the host's, with compiled code's registers: the frame
    // (rbp, x22), the data base (rbx, x19), the function table (r12, x20).
    // Code offset 0 holds a ret, so that the routines' offsets are not 0.
    Bytes code;
#if defined(__aarch64__)
    // ldr/str Xt, [Xn, #offset]
    const auto word = [](uint32_t op, uint32_t t, uint32_t n, uint64_t offset) {
      EXPECT_TRUE(offset % 8 == 0 && offset < 8 * 4096) << offset;
      return op | static_cast<uint32_t>(offset / 8) << 10 | n << 5 | t;
    };
    constexpr uint32_t kLdr = 0xF9400000, kStr = 0xF9000000;
    code.Words({0xD65F03C0});  // ret
    const uint64_t dtor = code.size();
    code.Words({word(kLdr, 9, 22, 16),         // ldr x9, [x22, #16]     (this)
                word(kStr, 9, 19, this_at),    // str x9, [x19, #this_at]
                word(kLdr, 10, 9, 32),         // ldr x10, [x9, #32]     (word 4)
                word(kStr, 10, 19, info_at),   // str x10, [x19, #info_at]
                word(kLdr, 11, 19, count_at),  // ldr x11, [x19, #count_at]
                0x9100056B,                    // add x11, x11, #1
                word(kStr, 11, 19, count_at),  // str x11, [x19, #count_at]
                0xD65F03C0});                  // ret
    const uint64_t ctor = code.size();
    code.Words({word(kLdr, 9, 22, 16),              // ldr x9, [x22, #16]
                word(kStr, 9, 19, ctor_this_at),    // str x9, [x19, #ctor_this_at]
                word(kStr, 20, 19, ctor_table_at),  // str x20, [x19, #ctor_table_at]
                0xD65F03C0});                       // ret
#else
    const auto disp = [](Bytes& to, uint64_t v) { to.U32(v); };
    code.Raw({0xC3});
    const uint64_t dtor = code.size();
    code.Raw({0x48, 0x8B, 0x45, 0x10});        // mov rax, [rbp + 16]   (this)
    code.Raw({0x48, 0x89, 0x83});              // mov [rbx + this_at], rax
    disp(code, this_at);
    code.Raw({0x48, 0x8B, 0x48, 0x20});        // mov rcx, [rax + 32]   (word 4)
    code.Raw({0x48, 0x89, 0x8B});              // mov [rbx + info_at], rcx
    disp(code, info_at);
    code.Raw({0x48, 0x83, 0x83});              // add qword [rbx + count_at], 1
    disp(code, count_at);
    code.Raw({0x01, 0xC3});                    // ret
    const uint64_t ctor = code.size();
    code.Raw({0x48, 0x8B, 0x45, 0x10});        // mov rax, [rbp + 16]
    code.Raw({0x48, 0x89, 0x83});              // mov [rbx + ctor_this_at], rax
    disp(code, ctor_this_at);
    code.Raw({0x4C, 0x89, 0xA3});              // mov [rbx + ctor_table_at], r12
    disp(code, ctor_table_at);
    code.Raw({0xC3});
#endif
    ClassEntryBuilder c;
    c.number = 1;
    c.sharing = 3;
    c.name = "Destructed";
    c.instance_size = 48;
    c.dtor = dtor;
    c.dtor_stack = 64;
    c.ctor = ctor;
    c.ctor_stack = 64;
    c.bases = {1};
    Bytes list = c.Encode();
    b.Set(kImageClassListAt, b.Table(list));
    b.Set(kImageClassListCountAt, 1);
    b.Set(kImageClassCountAt, 1);
    b.Code(code);
    b.Directory({{"main", b.Function(0, 0, 0, -1)}});
    const uint64_t image = b.Build();
    const int64_t quiet = EngineQuietFlag;
    EngineQuietFlag = 1;
    EXPECT_EQ(e.exec()->SetMainModule(image, "objects.zav", 1), 1u);
    EngineQuietFlag = quiet;
  }
  uint64_t Word(uint64_t at) const {
    return *reinterpret_cast<const uint64_t*>(e.exec()->ModuleTable[0].data + at);
  }
};

TEST(ObjectRuns, TheDestructorRunsOnceBeforeThePartsAreReleased) {
  RunModule m;
  ExecTableBlock* g = ExecThreadGlobals();
  g->CurFuncTable = 0x1230;
  const uint64_t body = m.e.New(0, 1);
  const uint64_t info = reinterpret_cast<const uint64_t*>(body)[4];
  ObjEntry* entry = m.e.Entry(body);
  uint64_t ref = body;
  IncObjRef(body);
  ReleaseVarObj(&ref);
  EXPECT_EQ(m.Word(m.count_at), 0u) << "a count left: no destructor";
  ReleaseVarObj(&ref);
  EXPECT_EQ(m.Word(m.count_at), 1u);
  EXPECT_EQ(m.Word(m.this_at), body);
  EXPECT_EQ(m.Word(m.info_at), info) << "the class block was still there";
  EXPECT_EQ(entry->Body, 0u);
  EXPECT_EQ(g->CurFuncTable, 0x1230u) << "the private run restored the thread's table";
  EXPECT_EQ(g->CurModuleFI, 0u);
  g->CurFuncTable = 0;
}

TEST(ObjectRuns, RunObjectCtorPassesTheBodyAsThis) {
  RunModule m;
  const uint64_t body = m.e.New(0, 1);
  const ModuleClassRecord* c = m.e.Class(0, 1);
  RunObjectCtor(body, c->ctor, c->ctorStackSize, 0);
  EXPECT_EQ(m.Word(m.ctor_this_at), body);
  // A creation that runs constructors (kind 3) runs it the same way.
  Variant number = {kTypeInt, 1, 0};
  uint64_t second = 0;
  NewObject(&second, reinterpret_cast<uint64_t>(&number), 3, 2);
  EXPECT_EQ(m.Word(m.ctor_this_at), second);
}

// A constructor the engine runs for a creation on a thread that does not
// own the module's function table (a server's handler beside the main
// code) runs on a table of that thread, not on the one the owner's code is
// using; on the owner's thread it runs on the module's table.
TEST(ObjectRuns, AConstructorOnAThreadThatDoesNotOwnTheModuleTableRunsOnATableOfItsOwn) {
  RunModule m;
  Variant number = {kTypeInt, 1, 0};
  uint64_t first = 0;
  NewObject(&first, reinterpret_cast<uint64_t>(&number), 3, 2);
  ExecFuncTable* own = m.e.exec()->ModuleTable[0].funcTable;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(m.Word(m.ctor_table_at), reinterpret_cast<uint64_t>(own));
  own->OwnerThread = CurThreadId();
  uint64_t second = 0;
  std::thread other([&] {
    SetCurExec(m.e.exec());
    NewObject(&second, reinterpret_cast<uint64_t>(&number), 3, 2);
    SetCurExec(nullptr);
  });
  other.join();
  ASSERT_NE(second, 0u);
  EXPECT_EQ(m.Word(m.ctor_this_at), second);
  EXPECT_NE(m.Word(m.ctor_table_at), reinterpret_cast<uint64_t>(own));
  EXPECT_NE(m.Word(m.ctor_table_at), 0u);
  uint64_t third = 0;
  NewObject(&third, reinterpret_cast<uint64_t>(&number), 3, 2);
  EXPECT_EQ(m.Word(m.ctor_table_at), reinterpret_cast<uint64_t>(own));
  own->OwnerThread = 0;
}

// A constructor run holds no semaphore: its module data block goes back
// on the executive's free list inside the window of the thread alone, and
// under the semaphore once a second thread may take blocks from that list.
// Either way the block is on the list again for the next run.
TEST(ObjectRuns, AConstructorGivesItsDataBlockBackUnderTheSemaphoreOnceAThreadMore) {
  std::vector<uint64_t> waits;
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "the thread alone" : "after a second thread");
    HeapSecondThreadSetForTest(0);
    exec::ObjAloneResetForTest();
    RunModule m;
    if (!alone) exec::ObjAloneEnd();
    const uint64_t body = m.e.New(0, 1);
    const ModuleClassRecord* c = m.e.Class(0, 1);
    const uint64_t before = exec::ExecSemaphoreWaitsHere();
    RunObjectCtor(body, c->ctor, c->ctorStackSize, 0);
    waits.push_back(exec::ExecSemaphoreWaitsHere() - before);
    EXPECT_EQ(m.Word(m.ctor_this_at), body);
    EXPECT_EQ(exec::g_ObjAlone.busy, 0u) << "no window left open";
    const uint64_t given_back = m.e.exec()->ModuleDataFree;
    ASSERT_NE(given_back, 0u);
    ModuleDataBlock* next = m.e.exec()->AllocModuleDataBlock(0, 0, 1);
    EXPECT_EQ(reinterpret_cast<uint64_t>(next), given_back) << "the next run takes the block again";
    m.e.exec()->FreeModuleDataBlock(next, 1);
  }
  exec::ObjAloneResetForTest();
  // The run's other steps are the same in both states: the one wait more is
  // the give-back's.
  EXPECT_EQ(waits[1], waits[0] + 1);
}

}  // namespace
