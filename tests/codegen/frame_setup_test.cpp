// The frame set-up sequence: the native form's frame, and the default
// form's frame reserved, cleared from its start in 8-byte units (a kind-4
// function's first word keeping the incoming rcx), r14 left at the frame's
// start and published in the thread context; run over a stack filled with
// ones first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "operations_fixture.h"

namespace zav::codegen_test {
namespace {

void Put(TYantCompiler* c, const std::vector<uint8_t>& bytes) {
  (void)EmitCode(c, bytes.data(), bytes.size(), 1, kEmitSiteFile);
  c->CodePos = c->CodeSize;
}

FuncRecord* FunctionOf(OpBench& o, int64_t size, int64_t kind) {
  FuncRecord* f = o.b.Enter();
  FuncFrameSize(f) = size;
  f->kind = kind;
  return f;
}

TEST(FrameSetup, Sequences) {
  REQUIRE_LLVM_MC();
  struct Row {
    bool native;
    int64_t size;
    int64_t kind;
    const char* listing;
  } rows[] = {
      {true, 0, 0, "push rbp; mov rbp, rsp"},
      {true, 32, 0, "push rbp; mov rbp, rsp; sub rsp, 32"},
      {false, 48, 0,
       "push r14; sub rsp, 48; mov r14, rsp; xor rax, rax; movabs rcx, 6; mov rdi, r14; "
       "rep stosq qword ptr es:[rdi], rax; mov qword ptr [r13 + 576], r14"},
      {false, 40, 4,
       "push r14; sub rsp, 40; mov r14, rsp; xor rax, rax; mov qword ptr [r14], rcx; add r14, 8; "
       "movabs rcx, 2; mov rdi, r14; rep stosq qword ptr es:[rdi], rax; sub r14, 8; "
       "mov qword ptr [r13 + 576], r14"},
  };
  for (const Row& r : rows) {
    OpBench o(Target::X64, r.native);
    (void)FunctionOf(o, r.size, r.kind);
    EXPECT_EQ(EmitFrameSetup(o.c()), 0);
    EXPECT_EQ(o.CodeListing(), r.listing);
    EXPECT_EQ(o.c()->CodePos, o.c()->CodeSize);
  }
  OpBench o;
  (void)FunctionOf(o, 48, 0);
  o.c()->MeasurePass = 1;
  EXPECT_EQ(EmitFrameSetup(o.c()), 0);
  o.c()->MeasurePass = 0;
  EXPECT_EQ(o.c()->CodeSize, 0u);
  EXPECT_EQ(o.c()->CodePos, 0u);
}

// Runs the set-up over ones; the OR of the frame words from the first
// cleared one to the end of the cleared part comes back, and the context
// words 0x408 (the frame's first word), 0x410 (r14 - rsp) and 0x418 (the
// published frame - r14) are noted.
uint64_t RunSetup(OpBench& o, int64_t size, int64_t kind, int64_t firstCleared, int64_t words) {
  (void)FunctionOf(o, size, kind);
  Put(o.c(), {0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00,    // sub rsp, 256
              0x48, 0x89, 0xE7,                            // mov rdi, rsp
              0x48, 0xC7, 0xC1, 0x20, 0x00, 0x00, 0x00,    // mov rcx, 32
              0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF,    // mov rax, -1
              0xF3, 0x48, 0xAB,                            // rep stosq
              0x48, 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00,    // add rsp, 256
              0x48, 0xC7, 0xC1, 0x34, 0x12, 0x00, 0x00});  // mov rcx, 0x1234
  (void)EmitFrameSetup(o.c());
  std::vector<uint8_t> check = {0x31, 0xC0};  // xor eax, eax
  for (int64_t i = firstCleared; i < firstCleared + words; ++i) {
    check.insert(check.end(), {0x49, 0x0B, 0x46, static_cast<uint8_t>(8 * i)});  // or rax, [r14 + d8]
  }
  check.insert(check.end(), {0x49, 0x8B, 0x16,                                   // mov rdx, [r14]
                             0x49, 0x89, 0x95, 0x08, 0x04, 0x00, 0x00,           // mov [r13 + 0x408], rdx
                             0x4C, 0x89, 0xF2, 0x48, 0x29, 0xE2,                 // mov rdx, r14; sub rdx, rsp
                             0x49, 0x89, 0x95, 0x10, 0x04, 0x00, 0x00,           // mov [r13 + 0x410], rdx
                             0x49, 0x8B, 0x95, 0x40, 0x02, 0x00, 0x00,           // mov rdx, [r13 + 576]
                             0x4C, 0x29, 0xF2,                                   // sub rdx, r14
                             0x49, 0x89, 0x95, 0x18, 0x04, 0x00, 0x00,           // mov [r13 + 0x418], rdx
                             0x48, 0x81, 0xC4});                                 // add rsp, size
  for (int i = 0; i < 4; ++i) check.push_back(static_cast<uint8_t>(size >> (8 * i)));
  check.insert(check.end(), {0x41, 0x5E});  // pop r14
  Put(o.c(), check);
  EXPECT_TRUE(o.b.m.errors().empty()) << o.b.m.AllErrors();
  return o.Run();
}

uint64_t ContextWord(OpBench& o, uint64_t at) {
  uint64_t w;
  std::memcpy(&w, reinterpret_cast<uint8_t*>(o.context()) + at, 8);
  return w;
}

TEST(FrameSetup, TheDefaultFormClearsItsFrameFromTheStartAndPublishesIt) {
  OpBench o;
  EXPECT_EQ(RunSetup(o, 48, 0, 0, 6), 0u) << "every word of the frame is cleared";
  EXPECT_EQ(ContextWord(o, 0x410), 0u) << "r14 is the frame's start";
  EXPECT_EQ(ContextWord(o, 0x418), 0u) << "and the context names it";
  EXPECT_EQ(o.StackDrift(), 0);
}

TEST(FrameSetup, KindFourKeepsRcxInTheFirstWord) {
  OpBench o;
  EXPECT_EQ(RunSetup(o, 40, 4, 1, 2), 0u) << "(40 - 24) / 8 words after the kept one";
  EXPECT_EQ(ContextWord(o, 0x408), 0x1234u);
  EXPECT_EQ(ContextWord(o, 0x410), 0u) << "r14 back at the frame's start";
  EXPECT_EQ(ContextWord(o, 0x418), 0u);
  EXPECT_EQ(o.StackDrift(), 0);
}

TEST(FrameSetup, ASmallKindFourFrameClearsNothing) {
  OpBench o;
  // A frame below the kept 24 bytes: no count wraps around.
  EXPECT_EQ(RunSetup(o, 16, 4, 1, 1), ~uint64_t{0}) << "the word after the kept one is left";
  EXPECT_EQ(ContextWord(o, 0x408), 0x1234u);
  EXPECT_EQ(o.StackDrift(), 0);
}

}  // namespace
}  // namespace zav::codegen_test
