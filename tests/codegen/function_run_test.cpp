// Functions run on this machine (x86-64): native functions whose frame
// sizes were patched at their end return through their exits with the
// stack as it was (small and large frames, returns in the middle, an own
// frame); a default-form function releases its strings and variants
// through the executive's clean-up entries, which take their list from the
// stack; its by-value stub takes a reference on each object parameter.
// The code lies on an executable page and is entered with a table of the
// test's in r12 and the thread's context in r13.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exec/exec.h"
#include "function_fixture.h"
#include "platform/cpu.h"
#include "platform/platform.h"

namespace zav::codegen_test {
namespace {

std::vector<uint64_t> g_referenced;

PLATFORM_REALIGN_STACK uint64_t RecordReference(uint64_t* slot) {
  g_referenced.push_back(reinterpret_cast<uint64_t>(slot));
  return 0;
}

// The table and service table of the runs, the thread context's frame word
// kept aside.
class Runner {
 public:
  Runner() {
    (void)ExecEnsureThreadContext();
    table_ = static_cast<ExecFuncTable*>(AllocSFill(sizeof(ExecFuncTable), 0));
    table_->ServiceTable = reinterpret_cast<uint64_t>(&services_);
    table_->FreeStrings = reinterpret_cast<uint64_t>(&FreeStrings);
    services_.FreeVariants = reinterpret_cast<uint64_t>(&FreeVariants);
    services_.FreeObjectLocals = reinterpret_cast<uint64_t>(&FreeObjectLocals);
    services_.IncSlotObjRef = reinterpret_cast<uint64_t>(&RecordReference);
    ThreadContext* tc = platform_current_tc();
    savedFrame_ = tc->FrameLink;
    savedResult_ = reinterpret_cast<uint64_t*>(tc)[3];
    g_referenced.clear();
  }
  ~Runner() {
    ThreadContext* tc = platform_current_tc();
    tc->FrameLink = savedFrame_;
    reinterpret_cast<uint64_t*>(tc)[3] = savedResult_;
    (void)FreeS(table_);
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs code at entry of the bytes with a0 in rdi; rax.
  uint64_t Run(const std::vector<uint8_t>& bytes, uint64_t entry, uint64_t a0 = 0) {
    void* page = platform_jit_alloc(bytes.size());
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return 0;
    platform_jit_write_begin();
    std::memcpy(page, bytes.data(), bytes.size());
    EXPECT_EQ(platform_jit_write_end(page, bytes.size()), 0);
    const uint64_t rax = CallWithFuncTable(reinterpret_cast<uint64_t>(page) + entry, table_, a0, 0, 0, 0, 0, 0);
    (void)platform_jit_free(page, bytes.size());
    return rax;
  }

 private:
  ExecFuncTable* table_ = nullptr;
  ExecServiceTable services_{};
  uint64_t savedFrame_ = 0;
  uint64_t savedResult_ = 0;
};

std::vector<uint8_t> CodeOf(const FunctionFixture& s) { return std::vector<uint8_t>(s.Code(), s.Code() + s.Size()); }

// A default-form function is entered with its frame prepared: the caller
// points r14 and the thread context's frame word at it (the frame's address
// arrives in rdi here).
std::vector<uint8_t> WithHighFrame(const std::vector<uint8_t>& function) {
  static const uint8_t wrapper[] = {
      0x41, 0x56,                                // push r14
      0x49, 0x89, 0xFE,                          // mov r14, rdi
      0x49, 0x89, 0xBD, 0x40, 0x02, 0x00, 0x00,  // mov [r13 + 0x240], rdi
      0xE8, 0x03, 0x00, 0x00, 0x00,              // call the function (after the next 3 bytes)
      0x41, 0x5E,                                // pop r14
      0xC3,                                      // ret
  };
  std::vector<uint8_t> code(sizeof wrapper + function.size());
  std::memcpy(code.data(), wrapper, sizeof wrapper);
  std::memcpy(code.data() + sizeof wrapper, function.data(), function.size());
  return code;
}

TEST(FunctionRun, NativeFunctionsReturnThroughTheirPatchedExits) {
  struct Case {
    const char* what;
    uint64_t local;     // bytes of a char array local, 0 none
    uint64_t ownFrame;  // OwnFrame
    int64_t first;      // the value of the first return
    bool second;        // a second return after it (never reached)
  };
  for (const Case& k : {Case{"small frame", 0, 0, 42, false}, Case{"large frame", 70000, 0, 43, false},
                        Case{"two returns", 24, 0, 44, true}, Case{"own frame", 100, 1, 45, true}}) {
    Runner run;
    FunctionFixture s(Target::X64, true);
    FuncRecord* fn = s.Func("f", TypeCode::Int);
    if (k.local != 0) s.Dims(s.Local(fn, "a", TypeCode::Char), {static_cast<int64_t>(k.local)});
    FuncOwnFrame(fn) = k.ownFrame;
    std::vector<BlockNode*> body = {s.Mark(FunctionProbe::kFrameTemp), s.ReturnValue(k.first)};
    if (k.second) body.push_back(s.ReturnValue(99));
    ASSERT_EQ(s.Compile(fn, s.List(body)), 1) << k.what;
    ASSERT_TRUE(s.errors().empty()) << k.what;
    EXPECT_EQ(run.Run(CodeOf(s), 0), static_cast<uint64_t>(k.first)) << k.what;
  }
}

TEST(FunctionRun, TheDefaultFormReleasesItsStringsAndVariants) {
  Runner run;
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func();
  s.Local(fn, "a", TypeCode::String);   // 32
  s.Local(fn, "v", TypeCode::Variant);  // 48
  s.Local(fn, "b", TypeCode::String);   // 72
  ASSERT_EQ(s.Compile(fn), 1);
  alignas(16) uint64_t frame[16] = {};
  auto* a = reinterpret_cast<StringSlot*>(&frame[4]);
  auto* b = reinterpret_cast<StringSlot*>(&frame[9]);
  auto* v = reinterpret_cast<Variant*>(&frame[6]);
  char* text = AllocCh(&a->buffer, 6);
  std::memcpy(text, "hello", 6);
  a->length = 5;
  text = AllocCh(&b->buffer, 3);
  std::memcpy(text, "by", 3);
  b->length = 2;
  v->type = TypeCode::Int;
  v->value = 7;
  (void)run.Run(WithHighFrame(CodeOf(s)), 0, reinterpret_cast<uint64_t>(frame));
  EXPECT_EQ(a->buffer, 0u) << "freed";
  EXPECT_EQ(b->buffer, 0u) << "freed";
  EXPECT_EQ(v->type, 0u) << "cleared";
  EXPECT_EQ(v->value, 0u);
}

TEST(FunctionRun, TheByValueStubTakesAReferenceOnEachObjectParameter) {
  Runner run;
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func();
  s.Param(fn, "a", TypeCode::Object);
  s.Param(fn, "n", TypeCode::Int);
  s.Param(fn, "b", TypeCode::Object);
  ASSERT_EQ(s.Compile(fn), 1);
  alignas(16) uint64_t frame[16] = {};
  (void)run.Run(WithHighFrame(CodeOf(s)), 0, reinterpret_cast<uint64_t>(frame));
  const auto at = [&](uint64_t offset) { return reinterpret_cast<uint64_t>(frame) + offset; };
  EXPECT_EQ(g_referenced, (std::vector<uint64_t>{at(32), at(48)}));
}

}  // namespace
}  // namespace zav::codegen_test
