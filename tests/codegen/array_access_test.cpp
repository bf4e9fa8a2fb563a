// Array element access: the inline form of C arrays and pointers (constant
// subscripts folded, computed ones strided), its runs on x86-64, the
// run-time form through the executive's entries with its pairs, counts and
// stack, and the arena refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/requests.h"
#include "codegen/operands/operands_context.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"
#include "operand_test_util.h"
#include "text/files.h"

namespace zav::codegen_test {
namespace {

// A native local 3 x 4 array of 4-byte ints at rbp - 64, or a pointer to
// pointer to 4-byte ints.
VarRecord* Grid(OperandBench& b) {
  VarRecord* a = b.p.Var(TypeCode::SDword, Storage::Local);
  a->offset = -64;
  b.p.SetArray(a, {3, 4});
  return a;
}
VarRecord* PointerToPointer(OperandBench& b) {
  VarRecord* p = b.p.Var(TypeCode::Pointer, Storage::Local);
  p->offset = -8;
  p->level = 2;
  p->pointee = TypeCode::SDword;
  return p;
}

std::string Access(OperandBench& b, ExprOperand* op, std::vector<ExprOperand>& subs) {
  op->IdxCnt = subs.size();
  op->Idx = subs.data();
  CompileArrayAccess(b.c(), op, &b.n, ElementForm::CElement, 0, 0, 0);
  return b.Listing();
}

// Whether a load of a slot into the result register is written before the
// access, and whether the compiler's record of it is kept.
enum class SlotLoadBefore { None, Unrecorded, Recorded };

// The ARM64 words of a computed access of a local double a[4] by a local
// int, compiled at an argument-block depth after the slot load asked for.
std::vector<uint32_t> Arm64ElementWords(int64_t depth, SlotLoadBefore load) {
  OperandBench b(Target::Arm64, false);
  b.Enter();
  VarRecord* a = b.p.Var(TypeCode::CDouble, Storage::Local);
  a->offset = 16;
  b.p.SetArray(a, {4});
  VarRecord* i = b.p.Var(TypeCode::Int, Storage::Local);
  i->offset = 8;
  if (load != SlotLoadBefore::None) {
    const uint64_t at = b.n;
    (void)operand_forms::Load(b.c(), &b.n, AsmReg::Rax, AsmReg::Rcx, 40);
    if (load == SlotLoadBefore::Recorded) b.c()->LastSlotLoad = {&b.n, at, b.n, AsmReg::Rcx, 40};
  }
  std::vector<ExprOperand> subs = {VarSubscript(OperandKind::Local, i)};
  ExprOperand* op = b.p.Operand(OperandKind::Local, a);
  op->IdxCnt = 1;
  op->Idx = subs.data();
  b.c()->ArgBlockDepth = depth;
  CompileArrayAccess(b.c(), op, &b.n, ElementForm::CElement, 0, 0, 0);
  b.c()->ArgBlockDepth = 0;
  return b.WordsOf();
}

TEST(InlineElements, ConstantSubscriptsFoldIntoOneAddition) {
  REQUIRE_LLVM_MC();
  OperandBench b;
  VarRecord* a = Grid(b);
  struct Row {
    std::vector<int64_t> subs;
    const char* listing;
  } rows[] = {
      {{1, 2}, "add rax, 24"},
      {{0}, ""},
      {{0, 0}, ""},
      {{-1, 0}, "add rax, -16"},
      {{2, 3}, "add rax, 44"},
  };
  for (const Row& r : rows) {
    std::vector<ExprOperand> subs;
    for (int64_t s : r.subs) subs.push_back(IntSubscript(s));
    EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Local, a), subs), r.listing) << r.subs.size();
    EXPECT_EQ(b.c()->LastSubCount, r.subs.size());
  }
  VarRecord* p = PointerToPointer(b);
  std::vector<ExprOperand> subs = {IntSubscript(1), IntSubscript(2)};
  EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Local, p), subs),
            "mov rax, qword ptr [rax]; add rax, 8; mov rax, qword ptr [rax]; add rax, 8")
      << "one load and one addition per pointer level";
  EXPECT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
}

TEST(InlineElements, ComputedSubscriptsAreStrided) {
  REQUIRE_LLVM_MC();
  OperandBench b;
  b.Enter();
  VarRecord* a = Grid(b);
  VarRecord* i = b.p.Var(TypeCode::Int, Storage::Local);
  i->offset = -8;
  VarRecord* j = b.p.Var(TypeCode::Int, Storage::Local);
  j->offset = -16;
  std::vector<ExprOperand> ij = {VarSubscript(OperandKind::Local, i), VarSubscript(OperandKind::Local, j)};
  EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Local, a), ij),
            "mov rdi, rax; mov rcx, qword ptr [r13 + 576]; lea rax, [rcx - 8]; mov rax, qword ptr "
            "[rax]; imul rax, rax, 16; add rdi, rax; mov rcx, qword ptr [r13 + 576]; lea "
            "rax, [rcx - 16]; mov rax, qword ptr [rax]; lea rdi, [rdi + 4*rax]; mov "
            "rax, rdi")
      << "subscripts are read through the frame word of the thread context, and each is scaled "
         "by a lea where its stride is 1, 2, 4 or 8, else by an imul";
  std::vector<ExprOperand> zj = {IntSubscript(0), VarSubscript(OperandKind::Local, j)};
  EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Local, a), zj).substr(0, 27),
            "mov rdi, rax; add rdi, 0; m")
      << "a constant 0 among computed subscripts still adds";
  VarRecord* p = PointerToPointer(b);
  EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Local, p), ij),
            "mov rdi, qword ptr [rax]; mov rcx, qword ptr [r13 + 576]; lea rax, [rcx - 8]; mov "
            "rax, qword ptr [rax]; lea rdi, [rdi + 8*rax]; mov rdi, qword ptr [rdi]; "
            "mov rcx, qword ptr [r13 + 576]; lea rax, [rcx - 16]; mov rax, qword ptr [rax]; "
            "lea rdi, [rdi + 4*rax]; mov rax, rdi");
}

// Arrays of structs step by the instance size; an array with an empty
// first dimension holds a pointer, which is loaded first.
TEST(InlineElements, StructElementsAndUnsizedArrays) {
  REQUIRE_LLVM_MC();
  OperandBench b;
  ClassRecord* s = b.p.Struct({TypeCode::Int, TypeCode::Int, TypeCode::Int});
  VarRecord* structs = b.p.StructVar(s, Storage::Local);
  b.p.SetArray(structs, {5});
  std::vector<ExprOperand> three = {IntSubscript(3)};
  EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Local, structs), three), "add rax, 72");
  VarRecord* unsized = b.p.Var(TypeCode::SDword, Storage::Global);
  b.p.SetArray(unsized, {0, 4});
  std::vector<ExprOperand> two = {IntSubscript(1), IntSubscript(1)};
  EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Global, unsized), two),
            "mov rax, qword ptr [rax]; add rax, 20");
}

// A subscript that is an element itself: the base survives the nested
// access, the element's value is loaded and widened by its type.
TEST(InlineElements, NestedElementSubscripts) {
  REQUIRE_LLVM_MC();
  OperandBench b;
  b.Enter();
  VarRecord* a = b.p.Var(TypeCode::Int, Storage::Local);
  a->offset = -160;
  b.p.SetArray(a, {16});
  VarRecord* bytes = b.p.Var(TypeCode::Byte, Storage::Local);
  bytes->offset = -32;
  b.p.SetArray(bytes, {8});
  std::vector<ExprOperand> inner = {IntSubscript(5)};
  ExprOperand nested = VarSubscript(OperandKind::Local, bytes);
  nested.IdxCnt = 1;
  nested.Idx = inner.data();
  std::vector<ExprOperand> outer = {nested};
  EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Local, a), outer),
            "mov rdi, rax; push rdi; mov rcx, qword ptr [r13 + 576]; lea rax, [rcx - 32]; add rax, "
            "5; pop rdi; mov rax, qword ptr [rax]; movzx eax, al; lea rdi, [rdi + 8*rax]; "
            "mov rax, rdi");
}

// A computed subscript of the default form that is a plain variable of
// the frame is read through r14 where the compiler's record says no call's
// argument block holds it (x86-64): the same loads as through the thread
// context's frame word, without that word. Inside a block (depth 1 or
// more), while an outgoing frame is built, in native code, on ARM64 and for
// the other subscripts the frame word stays.
TEST(InlineElements, AFrameSubscriptIsReadThroughTheFrameRegisterOutsideArgumentBlocks) {
  REQUIRE_LLVM_MC();
  constexpr const char* kFrameWord = "mov rcx, qword ptr [r13 + 576]; ";
  // The listing through the frame word, read through r14 instead.
  auto throughR14 = [&](std::string listing) {
    for (size_t at; (at = listing.find(kFrameWord)) != std::string::npos;) listing.erase(at, std::strlen(kFrameWord));
    for (size_t at; (at = listing.find("[rcx + ")) != std::string::npos;) listing.replace(at, 7, "[r14 + ");
    return listing;
  };
  struct Row {
    const char* what;
    int64_t kind;          // the subscript's operand kind
    int64_t storage;       // its variable's storage
    bool native;
    int64_t depth;         // calls whose argument block holds r14
    int64_t frameState;    // CallFrameState
    bool ownSubscript;     // the subscript is an element itself
    bool throughFrame;     // read through r14
  } rows[] = {
      {"a local", OperandKind::Local, Storage::Local, false, 0, 0, false, true},
      {"a by-reference parameter", OperandKind::Local, Storage::ByRef, false, 0, 0, false, true},
      {"a reference parameter operand", OperandKind::RefParam, Storage::ByRef, false, 0, 0, false, true},
      {"inside an argument block", OperandKind::Local, Storage::Local, false, 1, 0, false, false},
      {"inside a nested argument block", OperandKind::Local, Storage::Local, false, 2, 0, false, false},
      {"while an outgoing frame is built", OperandKind::Local, Storage::Local, false, 0, 2, false, false},
      {"a global", OperandKind::Global, Storage::Global, false, 0, 0, false, false},
      {"an element subscript", OperandKind::Local, Storage::Local, false, 0, 0, true, false},
      {"native code", OperandKind::Local, Storage::Local, true, 0, 0, false, false},
  };
  // a[i] of a local C double array, compiled at the depth given.
  auto compile = [](const Row& r, int64_t depth) {
    OperandBench b(Target::X64, r.native);
    b.Enter();
    b.ReserveData(64);
    VarRecord* a = b.p.Var(TypeCode::CDouble, Storage::Local);
    a->offset = 16;
    b.p.SetArray(a, {4});
    VarRecord* i = b.p.Var(TypeCode::Int, r.storage);
    i->offset = r.kind == OperandKind::Global ? 24 : 8;
    VarRecord* k = b.p.Var(TypeCode::Int, Storage::Local);
    k->offset = 40;
    b.p.SetArray(k, {4});
    std::vector<ExprOperand> inner = {IntSubscript(1)};
    std::vector<ExprOperand> subs = {
        VarSubscript(r.ownSubscript ? OperandKind::Local : r.kind, r.ownSubscript ? k : i)};
    if (r.ownSubscript) {
      subs[0].IdxCnt = 1;
      subs[0].Idx = inner.data();
    }
    b.c()->ArgBlockDepth = depth;
    b.c()->CallFrameState = r.frameState;
    std::string listing = Access(b, b.p.Operand(OperandKind::Local, a), subs);
    b.c()->ArgBlockDepth = 0;
    b.c()->CallFrameState = 0;
    EXPECT_TRUE(b.m.errors().empty()) << r.what << ": " << b.m.AllErrors();
    return listing;
  };
  for (const Row& r : rows) {
    const std::string got = compile(r, r.depth);
    const std::string inBlock = compile(r, 1);
    if (r.throughFrame) {
      ASSERT_NE(inBlock.find(kFrameWord), std::string::npos) << r.what << ": " << inBlock;
      EXPECT_EQ(got, throughR14(inBlock)) << r.what;
      EXPECT_NE(got.find("qword ptr [r14 + 8]"), std::string::npos) << r.what << ": " << got;
    } else {
      EXPECT_EQ(got, inBlock) << r.what << " keeps its words";
      if (r.kind != OperandKind::Global) {
        EXPECT_NE(got.find("[r13 + 576]"), std::string::npos) << r.what << ": " << got;
      }
    }
  }
  // ARM64 reads through the frame word at every depth.
  std::vector<uint32_t> words[2];
  for (int64_t depth : {0, 1}) {
    words[depth] = Arm64ElementWords(depth, SlotLoadBefore::None);
    EXPECT_FALSE(words[depth].empty());
  }
  EXPECT_EQ(words[0], words[1]) << "ARM64 keeps its words";
  EXPECT_TRUE(kX64Target.subscriptsReadThroughFrameReg);
  EXPECT_FALSE(kArm64Target.subscriptsReadThroughFrameReg);
}

// The inline form runs: a[i][j] of a 3 x 4 array of 4-byte ints.
// A computed access of the default form whose operand's last instruction
// is the load of its slot into rax takes that load straight into rdi
// (x86-64): the same base in rdi, one instruction fewer. The compiler's
// record of that load is cleared once the operand is complete; a record
// that is not the last instruction written, or was written through another
// counter, is not taken, and native code and ARM64 keep the move.
TEST(InlineElements, ASlotLoadedLastIsLoadedStraightIntoThePointerRegister) {
  REQUIRE_LLVM_MC();
  constexpr const char* kSubscript = "mov rax, qword ptr [r14 + 8]";
  // The operand t[i] of a member temporary holding the address of C
  // doubles (in the data area at 24 or the frame at -72), or x[i] of a C
  // double array (a global at 24 or a local at 16), with a local
  // subscript, compiled whole through the base given.
  struct OperandRow {
    const char* what;
    int64_t kind;
    int64_t via;
    const char* head;  // the listing up to the subscript's load
  } operands[] = {
      {"a data-area member temporary", OperandKind::StaticMemberTemp, 0,
       "mov rax, qword ptr [r13 + 488]; mov rdi, qword ptr [rax + 24]; "},
      {"a data-area member temporary through the thread context", OperandKind::StaticMemberTemp, 1,
       "mov rcx, qword ptr [r13 + 488]; mov rdi, qword ptr [rcx + 24]; "},
      {"a frame member temporary", OperandKind::FrameMemberTemp, 0, "mov rdi, qword ptr [r14 - 72]; "},
      {"a global array, whose address is no load", OperandKind::Global, 0,
       "mov rax, qword ptr [r13 + 488]; lea rax, [rax + 24]; mov rdi, rax; "},
      {"a sized local array, whose address is no load", OperandKind::Local, 0,
       "lea rax, [r14 + 16]; mov rdi, rax; "},
  };
  for (const OperandRow& r : operands) {
    OperandBench b(Target::X64, false);
    b.Enter();
    b.ReserveData(64);
    ExprOperand* op = nullptr;
    if (r.kind == OperandKind::StaticMemberTemp || r.kind == OperandKind::FrameMemberTemp) {
      TempVarRecord* t = b.p.Temp(TypeCode::Pointer, 0, TypeCode::CDouble);
      t->offset = r.kind == OperandKind::FrameMemberTemp ? -72 : 24;
      t->dims = 1;
      op = b.p.Operand(r.kind, t);
    } else {
      VarRecord* a = b.p.Var(TypeCode::CDouble, r.kind == OperandKind::Global ? Storage::Global : Storage::Local);
      a->offset = r.kind == OperandKind::Global ? 24 : 16;
      b.p.SetArray(a, {4});
      op = b.p.Operand(r.kind, a);
    }
    VarRecord* i = b.p.Var(TypeCode::Int, Storage::Local);
    i->offset = 8;
    std::vector<ExprOperand> subs = {VarSubscript(OperandKind::Local, i)};
    op->IdxCnt = 1;
    op->Idx = subs.data();
    GetIOpr(b.c(), op, &b.n, LoadMode::Address, r.via);
    const std::string got = b.Listing();
    EXPECT_EQ(got.substr(0, got.find(kSubscript)), r.head) << r.what << ": " << got;
    EXPECT_EQ(b.c()->LastSlotLoad.end, 0u) << r.what << ": the record is cleared with the operand";
    EXPECT_TRUE(b.m.errors().empty()) << r.what << ": " << b.m.AllErrors();
  }
  // The access alone after a load of rax from [rcx + 40] and a record of it
  // (the subscript is read through the frame word in native code).
  struct RecordRow {
    const char* what;
    bool native;
    int64_t endBack;       // the record's end before the count by this much
    bool otherCounter;     // the record names another counter
    bool taken;
  } records[] = {
      {"the load is last", false, 0, false, true},
      {"something was written after it", false, 3, false, false},
      {"another counter", false, 0, true, false},
      {"native code", true, 0, false, false},
  };
  for (const RecordRow& r : records) {
    OperandBench b(Target::X64, r.native);
    b.Enter();
    VarRecord* a = b.p.Var(TypeCode::CDouble, Storage::Local);
    a->offset = 16;
    b.p.SetArray(a, {4});
    VarRecord* i = b.p.Var(TypeCode::Int, Storage::Local);
    i->offset = 8;
    const uint64_t at = b.n;
    (void)operand_forms::Load(b.c(), &b.n, AsmReg::Rax, AsmReg::Rcx, 40);
    uint64_t other = b.n;
    b.c()->LastSlotLoad = {r.otherCounter ? &other : &b.n, at, b.n - static_cast<uint64_t>(r.endBack),
                           AsmReg::Rcx, 40};
    std::vector<ExprOperand> subs = {VarSubscript(OperandKind::Local, i)};
    const std::string got = Access(b, b.p.Operand(OperandKind::Local, a), subs);
    const std::string head = r.taken ? "mov rdi, qword ptr [rcx + 40]; mov r" : "mov rax, qword ptr [rcx + 40]; mov rdi, rax; ";
    EXPECT_EQ(got.substr(0, head.size()), head) << r.what << ": " << got;
    EXPECT_EQ(b.c()->LastSlotLoad.end, 0u) << r.what << ": an access takes the record or drops it";
  }
  // ARM64 keeps its words with a record as without one.
  const std::vector<uint32_t> words[2] = {Arm64ElementWords(0, SlotLoadBefore::Unrecorded),
                                          Arm64ElementWords(0, SlotLoadBefore::Recorded)};
  EXPECT_EQ(words[0], words[1]) << "ARM64 keeps its words";
  EXPECT_TRUE(kX64Target.elementBaseLoadsIntoPtrReg);
  EXPECT_FALSE(kArm64Target.elementBaseLoadsIntoPtrReg);
}

TEST(InlineElements, ComputedAccessGivesTheElementWhenRun) {
  OperandBench b;
  b.Enter();
  VarRecord* a = Grid(b);
  VarRecord* i = b.p.Var(TypeCode::Int, Storage::Local);
  i->offset = -8;
  VarRecord* j = b.p.Var(TypeCode::Int, Storage::Local);
  j->offset = -16;
  std::vector<ExprOperand> ij = {VarSubscript(OperandKind::Local, i), VarSubscript(OperandKind::Local, j)};
  ExprOperand* op = b.p.Operand(OperandKind::Local, a);
  op->IdxCnt = 2;
  op->Idx = ij.data();
  EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), ResultReg::Value);
  int64_t frame[16] = {};
  auto* grid = reinterpret_cast<int32_t*>(&frame[8]);  // rbp - 64 with rbp at frame + 16
  for (int k = 0; k < 12; ++k) grid[k] = -100 - k;
  frame[15] = 2;  // i at rbp - 8
  frame[14] = 3;  // j at rbp - 16
  const uint64_t rbp = reinterpret_cast<uint64_t>(&frame[16]);
  b.runner().context()->FrameLink = rbp;  // every compiled function keeps its frame there
  EXPECT_EQ(static_cast<int64_t>(b.Run(rbp)), -100 - 11) << "a[2][3], sign-extended";
}

// The last subscript of a bound-checked access is scaled straight into
// rax: rdi plus rax times the stride, by a lea for a stride of 1, 2, 4 or
// 8 and by an imul and an add up to a 32-bit stride, each as long as the
// step into rdi; ARM64 has none.
TEST(InlineElements, TheLastScaledSubscriptGoesIntoTheResultRegister) {
  REQUIRE_LLVM_MC();
  const std::pair<int64_t, const char*> rows[] = {
      {1, "lea rax, [rdi + rax]"},
      {2, "lea rax, [rdi + 2*rax]"},
      {4, "lea rax, [rdi + 4*rax]"},
      {8, "lea rax, [rdi + 8*rax]"},
      {24, "imul rax, rax, 24; add rax, rdi"},
      {0x500, "imul rax, rax, 1280; add rax, rdi"},
  };
  for (const auto& [stride, text] : rows) {
    uint8_t into[16] = {};
    uint8_t add[16] = {};
    const uint64_t n = gen_x64::ScaledIndexIntoResult(into, stride);
    EXPECT_EQ(X64Listing(into, n), text) << stride;
    EXPECT_EQ(n, gen_x64::ScaledIndexAdd(add, stride)) << stride;
  }
  uint8_t none[16] = {};
  EXPECT_EQ(gen_x64::ScaledIndexIntoResult(none, 0), 0u);
  EXPECT_EQ(gen_x64::ScaledIndexIntoResult(none, int64_t{INT32_MAX} + 1), 0u);
  EXPECT_EQ(kArm64Target.ScaledIndexIntoResult, nullptr);
}

// A variable without dimensions indexed twice: "Incorrect array index",
// the compilation fails, and the code uses the first subscript.
TEST(InlineElements, TwoSubscriptsOnAPlainVariableFailTheCompilation) {
  REQUIRE_LLVM_MC();
  OperandBench b(Target::X64, false);
  VarRecord* v = b.p.Var(TypeCode::Pointer, Storage::Local);
  v->pointee = TypeCode::SDword;
  std::vector<ExprOperand> two = {IntSubscript(2), IntSubscript(1)};
  EXPECT_EQ(Access(b, b.p.Operand(OperandKind::Local, v), two), "mov rax, qword ptr [rax]; add rax, 8");
  ASSERT_EQ(b.m.errors().size(), 1u);
  EXPECT_NE(b.m.errors()[0].find("Incorrect array index"), std::string::npos);
  EXPECT_EQ(b.c()->errorSeen, 1u);
}

// ---- The run-time form -------------------------------------------------------------

// a[i] read in a comparison, inside a function of the default form.
TEST(VariantElements, ReadCallsArrayGetWithThePairsOnTheStack) {
  REQUIRE_LLVM_MC();
  OperandBench b(Target::X64, false);
  b.Enter();
  b.c()->CurrentNode = nullptr;
  Cx().Operands->OperandState.CurOperatorClass = 3;
  VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Local);
  a->dims = 1;
  VarRecord* i = b.p.Var(TypeCode::Int, Storage::Local);
  i->offset = -8;
  std::vector<ExprOperand> subs = {VarSubscript(OperandKind::Local, i)};
  ExprOperand* op = b.p.Operand(OperandKind::Local, a);
  op->IdxCnt = 1;
  op->Idx = subs.data();
  CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
  // The read's common case in line ahead of the call sequence, the index
  // read from its slot straight into r10 and the array's variant kept in
  // rax; its last
  // jump lands past the whole sequence, the pops included (the one-thread
  // form's: 30 bytes of its own, 327 of the threaded form and the 70 of the
  // call sequence below), and the call
  // sequence that follows is the one the read makes without it.
  const std::string listing = b.Listing();
  const std::string head =
      "mov r10, qword ptr [r14 - 8]; cmp qword ptr [rax], 9; ";
  const std::string call =
      "mov qword ptr [r9 - 24], 0; push rdi; push rsi; push rdx; push rcx; sub rsp, 2048; mov rsi, rax; "
      "lea rax, [r14 - 8]; push rax; push 0; movabs rdx, 0; movabs rdi, 1073741825; "
      "mov rbx, qword ptr [r12 + 1800]; call qword ptr [rbx + 56]; add rsp, 2064; pop rcx; pop rdx; pop rsi; pop rdi";
  // The threaded form's last jump goes back to the one-thread form's (the
  // one-thread form's copy, its busy count taken back, then that jump).
  const std::string copy =
      "movups xmm0, xmmword ptr [r11]; movups xmmword ptr [rax], xmm0; mov r10, qword ptr [r11 + 16]; "
      "mov qword ptr [rax + 16], r10; mov qword ptr [r9 - 24], 0; jmp -354; ";
  const std::string aloneEnd = "mov qword ptr [rax + 16], r9; dec qword ptr [r8 + 688]; jmp 427; ";
  EXPECT_NE(listing.find(aloneEnd), std::string::npos) << listing;
  EXPECT_EQ(listing.rfind(head, 0), 0u) << listing;
  ASSERT_GE(listing.size(), call.size() + copy.size());
  EXPECT_EQ(listing.substr(listing.size() - call.size() - copy.size()), copy + call) << listing;
  // Nothing before the saves touches the registers they keep.
  const std::string inLine = listing.substr(0, listing.size() - call.size());
  for (const char* reg : {"rdi", "rsi", "rdx", "rcx", "rbx"}) {
    EXPECT_EQ(inLine.find(reg), std::string::npos) << reg << ": " << listing;
  }
}

// The typed store's sequence is longer than the room the buffer keeps
// past kInstrBufRoom for one run of bytes: near the buffer's end the
// compiler reports the full buffer instead of writing past it (onto the
// page that guards it).
TEST(VariantElements, ATypedStoreNearTheBuffersEndIsReportedNotWrittenPastIt) {
  OperandBench b(Target::X64, false);
  b.Enter();
  b.c()->CurrentNode = nullptr;
  b.c()->bMaterialize = 1;
  Cx().Operands->OperandState.CurOperatorClass = 2;
  VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Local);
  a->dims = 1;
  std::vector<ExprOperand> subs = {IntSubscript(4)};
  ExprOperand* op = b.p.Operand(OperandKind::Local, a);
  op->IdxCnt = 1;
  op->Idx = subs.data();
  Cx().Operands->OperandState.SecondArgOnlyLive = op;
  Cx().Operands->OperandState.TypedStoreType = TypeCode::Int;
  b.n = kInstrBufRoom - 10;  // the index's movabs ends at the room's edge
  CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
  EXPECT_FALSE(b.m.errors().empty());
  EXPECT_LE(b.n, kInstrBufBytes);
}

// The same read through each plain subscript: an int constant, an int of
// the frame, of the module data and of the script (reached as a parameter
// through the data block). The index reaches r10 by the result register
// alone, so what the call sequence saves is left as it came.
TEST(VariantElements, APlainSubscriptsReadInLineKeepsTheSavedRegisters) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* name;
    int64_t kind;  // 0: the constant 4
  } rows[] = {
      {"an int constant", 0},
      {"a local int", OperandKind::Local},
      {"a global int", OperandKind::Global},
      {"a script's int", OperandKind::Param},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OperandBench b(Target::X64, false);
    b.Enter();
    b.c()->CurrentNode = nullptr;
    Cx().Operands->OperandState.CurOperatorClass = 3;
    VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Local);
    a->dims = 1;
    VarRecord* i = b.p.Var(TypeCode::Int, r.kind == OperandKind::Local ? Storage::Local : Storage::Global);
    i->offset = r.kind == OperandKind::Local ? -24 : 40;
    std::vector<ExprOperand> subs = {r.kind != 0 ? VarSubscript(r.kind, i) : IntSubscript(4)};
    ExprOperand* op = b.p.Operand(OperandKind::Local, a);
    op->IdxCnt = 1;
    op->Idx = subs.data();
    CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
    const std::string listing = b.Listing();
    const size_t inLineAt = listing.find("cmp qword ptr [rax], 9");
    const size_t saveAt = listing.find("push rdi; push rsi; push rdx; push rcx; sub rsp, 2048");
    ASSERT_NE(inLineAt, std::string::npos) << listing;
    ASSERT_NE(saveAt, std::string::npos) << listing;
    EXPECT_NE(listing.substr(0, inLineAt).find("r10"), std::string::npos) << listing;
    const std::string before = listing.substr(0, saveAt);
    for (const char* reg : {"rdi", "rsi", "rdx", "rcx", "rbx"}) {
      EXPECT_EQ(before.find(reg), std::string::npos) << reg << ": " << listing;
    }
  }
}

// The in-line read and typed store take a local int subscript's value
// from its slot in one load, the array's variant left in rax; a subscript
// whose preparation is more than the slot's address (a global int, a
// script's int) keeps the variant in r11 around that preparation, and a
// constant is an immediate. The listing holds the bytes written, and none
// that are taken back.
TEST(VariantElements, ALocalSubscriptOfTheInLineAccessIsReadFromItsSlot) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* name;
    int64_t kind;  // 0: the constant 4
    const char* head;  // the listing up to the in-line sequence
  } rows[] = {
      {"a local int", OperandKind::Local, "mov r10, qword ptr [r14 - 24]; "},
      {"a global int", OperandKind::Global,
       "mov r11, rax; mov rax, qword ptr [r13 + 488]; lea rax, [rax + 40]; mov r10, qword ptr [rax]; "
       "mov rax, r11; "},
      {"a script's int", OperandKind::Param, "mov r11, rax; "},
      {"an int constant", 0, "movabs r10, 4; "},
  };
  char path[] = "/tmp/zav_cell_listing_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const Row& r : rows) {
    for (const bool store : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (store ? ", a store" : ", a read"));
      OperandBench b(Target::X64, false);
      b.Enter();
      b.c()->CurrentNode = nullptr;
      VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Local);
      a->dims = 1;
      VarRecord* i = b.p.Var(TypeCode::Int, r.kind == OperandKind::Local ? Storage::Local : Storage::Global);
      i->offset = r.kind == OperandKind::Local ? -24 : 40;
      std::vector<ExprOperand> subs = {r.kind != 0 ? VarSubscript(r.kind, i) : IntSubscript(4)};
      ExprOperand* op = b.p.Operand(OperandKind::Local, a);
      op->IdxCnt = 1;
      op->Idx = subs.data();
      if (store) {
        b.c()->bMaterialize = 1;
        Cx().Operands->OperandState.CurOperatorClass = 2;
        Cx().Operands->OperandState.SecondArgOnlyLive = op;
        Cx().Operands->OperandState.TypedStoreType = TypeCode::Int;
      } else {
        Cx().Operands->OperandState.CurOperatorClass = 3;
      }
      const int64_t file = FileOpen(path, "wn");
      ASSERT_GT(file, 0);
      b.c()->ListingFile = file;
      ASSERT_NE(b.c()->AsmBin, nullptr);
      b.c()->AsmBin->listing = 1;
      CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
      b.c()->AsmBin->listing = 0;
      (void)FileClose(b.c()->ListingFile);
      b.c()->ListingFile = 0;
      const std::string listing = X64Listing(b.c()->InstrBuf, b.n);
      const size_t inLineAt = listing.find("cmp qword ptr [rax], 9");
      ASSERT_NE(inLineAt, std::string::npos) << listing;
      EXPECT_EQ(r.kind == OperandKind::Param ? listing.substr(0, std::strlen(r.head)) : listing.substr(0, inLineAt),
                r.head)
          << listing;
      // The listing file: the subscript's lines before the in-line
      // sequence (which is not listed) and the call sequence's after it.
      std::ifstream in(path, std::ios::binary);
      const std::string listed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const bool straight = r.kind == OperandKind::Local;
      EXPECT_EQ(listed.find("mov r11, rax") != std::string::npos, !straight && r.kind != 0) << listed;
      EXPECT_EQ(listed.find("r10, qword ptr [r14-0x18]") != std::string::npos, straight) << listed;
      if (r.kind == OperandKind::Global) {
        EXPECT_NE(listed.find("lea rax, [rax+0x28]"), std::string::npos) << listed;
        EXPECT_NE(listed.find("mov rax, r11"), std::string::npos) << listed;
      }
      // The slot's address is taken once more only by the call sequence's
      // own push of the pair.
      const size_t leaAt = listed.find("lea rax, [r14-0x18]");
      EXPECT_EQ(leaAt != std::string::npos, straight) << listed;
      if (straight) {
        EXPECT_EQ(listed.find("lea rax, [r14-0x18]", leaAt + 1), std::string::npos) << listed;
      }
    }
  }
  unlink(path);
  EXPECT_TRUE(kX64Target.cellSubscriptsLoadStraight);
  EXPECT_FALSE(kArm64Target.cellSubscriptsLoadStraight);
}

// The destination of a typed operation that sets every argument register
// but the second again after it: its own access keeps only that register
// (with 8 bytes of room more, so the stack is as aligned as with four),
// and the access of an element in its subscript, made while the argument
// registers hold nothing yet, saves all four as ever.
TEST(VariantElements, ADestinationKeepsOnlyTheSecondArgument) {
  REQUIRE_LLVM_MC();
  struct Row {
    int64_t arch;  // 2 System V, 1 Windows
    const char* head;
    const char* tail;
  } rows[] = {
      {2, "push rsi; sub rsp, 2056; ", "call qword ptr [rbx + 64]; add rsp, 2072; pop rsi"},
      {1, "push rdx; sub rsp, 8; ", "call qword ptr [rbx + 64]; add rsp, 56; pop rdx"},
  };
  for (const Row& r : rows) {
    OperandBench b(Target::X64, false);
    g_CompilerState.TargetArch = r.arch;  // the bench puts it back
    b.Enter();
    b.c()->CurrentNode = nullptr;
    b.c()->bMaterialize = 1;
    Cx().Operands->OperandState.CurOperatorClass = 2;
    VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Local);
    a->dims = 1;
    VarRecord* k = b.p.Var(TypeCode::Variant, Storage::Local);
    k->dims = 1;
    k->offset = -16;
    std::vector<ExprOperand> inner = {IntSubscript(2)};
    ExprOperand* sub = b.p.Operand(OperandKind::Local, k);
    sub->IdxCnt = 1;
    sub->Idx = inner.data();
    std::vector<ExprOperand> subs = {*sub};
    ExprOperand* op = b.p.Operand(OperandKind::Local, a);
    op->IdxCnt = 1;
    op->Idx = subs.data();
    Cx().Operands->OperandState.SecondArgOnlyLive = op;
    CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
    EXPECT_EQ(Cx().Operands->OperandState.SecondArgOnlyLive, nullptr);
    const std::string listing = b.Listing();
    EXPECT_EQ(listing.rfind(r.head, 0), 0u) << listing;
    ASSERT_GE(listing.size(), std::string(r.tail).size()) << listing;
    EXPECT_EQ(listing.substr(listing.size() - std::string(r.tail).size()), r.tail) << listing;
    const char* full = r.arch == 1 ? "push rcx; push rdx; push r8; push r9" : "push rdi; push rsi; push rdx; push rcx";
    EXPECT_NE(listing.find(full), std::string::npos) << "the subscript's own access: " << listing;
  }
}

// A number assigned to such a destination through one plain subscript
// (an int constant, or an int variable of the frame, of the module data or
// of the script itself, reached as a parameter through the data block)
// calls the typed store on System V, the source's address moved into r8
// and its type into r9, the subscript's push touching neither, with the
// typed store's common case in line before the call; another
// convention, another target or a subscript that is an element itself
// keeps the store entry.
TEST(VariantElements, ANumberStoreCallsTheTypedStoreOnSystemVOnly) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* name;
    Target target;
    int64_t arch;  // 2 System V, 1 Windows
    bool elementSubscript;
    bool typed;
    int64_t variableKind;  // 0: the constant 4
  } rows[] = {
      {"System V", Target::X64, 2, false, true, 0},
      {"Windows", Target::X64, 1, false, false, 0},
      {"ARM64", Target::Arm64, 2, false, false, 0},
      {"an element as the subscript", Target::X64, 2, true, false, 0},
      {"a local int as the subscript", Target::X64, 2, false, true, OperandKind::Local},
      {"a global int as the subscript", Target::X64, 2, false, true, OperandKind::Global},
      {"a script's int as the subscript", Target::X64, 2, false, true, OperandKind::Param},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OperandBench b(r.target, false);
    g_CompilerState.TargetArch = r.target == Target::X64 ? r.arch : g_CompilerState.TargetArch;
    b.Enter();
    b.c()->CurrentNode = nullptr;
    b.c()->bMaterialize = 1;
    Cx().Operands->OperandState.CurOperatorClass = 2;
    VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Local);
    a->dims = 1;
    VarRecord* k = b.p.Var(TypeCode::Variant, Storage::Local);
    k->dims = 1;
    k->offset = -16;
    std::vector<ExprOperand> inner = {IntSubscript(2)};
    ExprOperand* sub = b.p.Operand(OperandKind::Local, k);
    sub->IdxCnt = 1;
    sub->Idx = inner.data();
    VarRecord* i = b.p.Var(TypeCode::Int, r.variableKind == OperandKind::Local ? Storage::Local : Storage::Global);
    i->offset = r.variableKind == OperandKind::Local ? -24 : 40;
    std::vector<ExprOperand> subs = {r.elementSubscript ? *sub
                                     : r.variableKind != 0 ? VarSubscript(r.variableKind, i)
                                                           : IntSubscript(4)};
    ExprOperand* op = b.p.Operand(OperandKind::Local, a);
    op->IdxCnt = 1;
    op->Idx = subs.data();
    Cx().Operands->OperandState.SecondArgOnlyLive = op;
    Cx().Operands->OperandState.TypedStoreType = TypeCode::Int;
    Cx().Operands->OperandState.TypedStoreMade = false;
    CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
    EXPECT_EQ(Cx().Operands->OperandState.TypedStoreType, 0);
    EXPECT_EQ(Cx().Operands->OperandState.TypedStoreMade, r.typed);
    if (r.target != Target::X64) continue;
    const std::string listing = X64Listing(b.c()->InstrBuf, b.n);
    const std::string call = "mov r8, rsi; push rsi; sub rsp, 2056; mov rsi, rax; ";
    EXPECT_EQ(listing.find(call) != std::string::npos, r.typed) << listing;
    if (r.typed) {
      // The typed store's common case in line first: the subscript's value
      // into r10, the source's address left in rsi; then the call
      // sequence, whose pushes touch neither the array in rsi nor the
      // source in r8.
      const std::string inLine = "cmp qword ptr [rax], 9";
      const size_t inLineAt = listing.find(inLine);
      ASSERT_NE(inLineAt, std::string::npos) << listing;
      const std::string index = listing.substr(0, inLineAt);
      EXPECT_NE(index.find("r10"), std::string::npos) << "the index in r10: " << listing;
      EXPECT_EQ(index.find("rsi"), std::string::npos) << "the source waits in rsi: " << listing;
      const size_t callAt = listing.find(call);
      ASSERT_NE(callAt, std::string::npos) << listing;
      const size_t pushesAt = callAt + call.size();
      const std::string pushes = listing.substr(pushesAt, listing.find("movabs r9, 6") - pushesAt);
      EXPECT_EQ(pushes.find("rsi"), std::string::npos) << "the array waits in rsi: " << listing;
      EXPECT_EQ(pushes.find("r8"), std::string::npos) << "the source waits in r8: " << listing;
      EXPECT_NE(listing.find("mov qword ptr [r8], 6"), std::string::npos) << "the int's type: " << listing;
    }
    EXPECT_EQ(listing.find("movabs r9, 6; mov rbx, qword ptr [r12 + 1800]; call qword ptr [rbx + 208]") !=
                  std::string::npos,
              r.typed)
        << listing;
    EXPECT_EQ(listing.find("call qword ptr [rbx + 64]") != std::string::npos, !r.typed) << listing;
  }
}

// The destination of a[k] = v: ArraySet with TempMode, no read bit; a
// compound assignment reads through ArrayGet without it.
TEST(VariantElements, StoresAndCompoundAssignments) {
  struct Row {
    uint64_t materialize;
    int64_t opClass;
    uint64_t routineByte;
    uint64_t count;
    bool tempMode;
  } rows[] = {
      {1, 2, 64, 1, true},
      {0, 1, 56, 1, false},
      {0, 2, 56, 1 | kArrayReadFlag, false},
  };
  for (const Row& r : rows) {
    OperandBench b(Target::X64, false);
    b.Enter();
    b.c()->bMaterialize = r.materialize;
    b.c()->TempMode = 14;
    Cx().Operands->OperandState.CurOperatorClass = r.opClass;
    VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Local);
    a->dims = 1;
    std::vector<ExprOperand> subs = {IntSubscript(4)};
    ExprOperand* op = b.p.Operand(OperandKind::Local, a);
    op->IdxCnt = 1;
    op->Idx = subs.data();
    CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
    const std::string listing = X64Listing(b.c()->InstrBuf, b.n);
    if (listing.empty()) GTEST_SKIP() << "llvm-mc is not installed";
    EXPECT_NE(listing.find("call qword ptr [rbx + " + std::to_string(r.routineByte) + "]"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("movabs rdi, " + std::to_string(r.count) + ";"), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("movabs rcx, 14") != std::string::npos, r.tempMode) << listing;
  }
}

// Two subscripts, an int and a string constant: the lowest slot holds the
// first tag; the routine sees the pairs and the stack comes back. The
// service table of the run points at a stand-in that returns the address
// of the first subscript's value; r15 measures the stack.
TEST(VariantElements, PairsAndTheStackWhenRun) {
  OperandBench b(Target::X64, false);
  b.Enter();
  VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Local);
  a->dims = 2;
  ExprOperand key{};
  key.valueKind = TypeCode::String;
  static const char kKey[] = "k";
  key.valueWords[0] = reinterpret_cast<uint64_t>(kKey);
  key.valueWords[1] = 1;
  std::vector<ExprOperand> subs = {IntSubscript(1), key};
  ExprOperand* op = b.p.Operand(OperandKind::Local, a);
  op->IdxCnt = 2;
  op->Idx = subs.data();
  const uint8_t before[] = {0x49, 0x89, 0xE7,   // mov r15, rsp
                            0x49, 0x89, 0xEE};  // mov r14, rbp: the default form's frame
  std::memcpy(b.c()->InstrBuf, before, sizeof before);
  b.n = sizeof before;
  CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
  const uint8_t after[] = {0x49, 0x29, 0xE7,   // sub r15, rsp
                           0x4C, 0x01, 0xF8};  // add rax, r15
  std::memcpy(b.c()->InstrBuf + b.n, after, sizeof after);
  b.n += sizeof after;
  EXPECT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  // The stand-in: rax = [rsp + 16] (the first value) when [rsp + 8] (its
  // tag) is 0 and [rsp + 24] (the second tag) is 1, else 0.
  const uint8_t stub[] = {
      0x31, 0xC0,                                // xor eax, eax
      0x48, 0x83, 0x7C, 0x24, 0x08, 0x00,        // cmp qword ptr [rsp + 8], 0
      0x75, 0x0C,                                // jne done
      0x48, 0x83, 0x7C, 0x24, 0x18, 0x01,        // cmp qword ptr [rsp + 24], 1
      0x75, 0x05,                                // jne done
      0x48, 0x8B, 0x44, 0x24, 0x10,              // mov rax, qword ptr [rsp + 16]
      0xC3,                                      // done: ret
  };
  const uint64_t stubAt = b.c()->DataSize;
  b.ReserveData(sizeof stub);
  std::memcpy(b.c()->DataBuf + stubAt, stub, sizeof stub);
  (void)EmitCode(b.c(), b.c()->InstrBuf, b.n, 1, kEmitSiteFile);
  ASSERT_TRUE(b.runner().Load({}, b.c()->CodeBuf, b.c()->CodeSize, b.c()->DataBuf, b.c()->DataSize));
  b.runner().Relocate(b.c());
  b.runner().services()->ArrayGet = reinterpret_cast<uint64_t>(b.runner().DataBase() + stubAt);
  uint64_t frame[32] = {};
  b.runner().context()->ConstBase = reinterpret_cast<uint64_t>(b.runner().DataBase());
  const uint64_t got = b.runner().Run(0, reinterpret_cast<uint64_t>(&frame[16]));
  ASSERT_NE(got, 0u) << "the pairs were not (0, value), (1, value)";
  EXPECT_EQ(*reinterpret_cast<const int64_t*>(got), 1) << "the first value's address";
}

// The array's address waits for the call in a temporary while subscripts
// whose code may use any register are pushed; at file scope the temporary
// lies in the module data, reached through the context's data block word.
// An int constant's push leaves the second argument register alone, and
// the address waits there.
TEST(VariantElements, FileScopeUsesAStaticTemporary) {
  REQUIRE_LLVM_MC();
  ExprOperand key{};
  key.valueKind = TypeCode::String;
  static const char kKey[] = "k";
  key.valueWords[0] = reinterpret_cast<uint64_t>(kKey);
  key.valueWords[1] = 1;
  struct Row {
    ExprOperand sub;
    bool temporary;
  } rows[] = {{key, true}, {IntSubscript(0), false}};
  for (const Row& r : rows) {
    OperandBench b(Target::X64, false);
    VarRecord* a = b.p.Var(TypeCode::Variant, Storage::Global);
    a->dims = 1;
    std::vector<ExprOperand> subs = {r.sub};
    ExprOperand* op = b.p.Operand(OperandKind::Global, a);
    op->IdxCnt = 1;
    op->Idx = subs.data();
    b.c()->BssEnd = 32;  // variables before the temporary
    const uint64_t temp = b.c()->BssEnd;
    CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
    const std::string listing = b.Listing();
    const std::string t = std::to_string(temp);
    EXPECT_EQ(listing.find("mov rcx, qword ptr [r13 + 488]; mov qword ptr [rcx + " + t + "], rax") !=
                  std::string::npos,
              r.temporary)
        << listing;
    EXPECT_EQ(listing.find("mov rsi, qword ptr [r13 + 488]; mov rsi, qword ptr [rsi + " + t + "]") !=
                  std::string::npos,
              r.temporary)
        << listing;
    EXPECT_EQ(listing.find("sub rsp, 2048; mov rsi, rax; ") != std::string::npos, !r.temporary) << listing;
  }
}

// Arena pointers: native code refuses at once (and no phase C message); the
// default form resolves constant indexing of a plain one and refuses the
// forms it cannot resolve.
TEST(VariantElements, ArenaPointerIndexing) {
  auto arenaVar = [](OperandBench& b) {
    VarRecord* v = b.p.Var(TypeCode::Pointer, Storage::Local);
    v->level = 1;
    v->pointee = TypeCode::SDword;
    v->arenaPointer = 1;
    return v;
  };
  {
    OperandBench b(Target::X64, true);
    std::vector<ExprOperand> subs = {IntSubscript(1)};
    (void)Access(b, b.p.Operand(OperandKind::Local, arenaVar(b)), subs);
    EXPECT_NE(b.m.AllErrors().find(kMsgArenaNative), std::string::npos);
    EXPECT_EQ(b.m.AllErrors().find("phase C"), std::string::npos);
  }
  {
    OperandBench b(Target::X64, false);
    std::vector<ExprOperand> subs = {IntSubscript(1)};
    ExprOperand* op = b.p.Operand(OperandKind::Local, arenaVar(b));
    op->IdxCnt = 1;
    op->Idx = subs.data();
    CompileArrayAccess(b.c(), op, &b.n, ElementForm::CElement, 0, 0, 0);
    EXPECT_EQ(b.n, 3u + 67u + 6u) << "load, resolve, add 4";
    EXPECT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
    EXPECT_EQ(Cx().Operands->OperandState.ArenaIndexState, ArenaIndex::None);
  }
  {
    OperandBench b(Target::X64, false);
    std::vector<ExprOperand> subs = {IntSubscript(1)};
    ExprOperand* op = b.p.Operand(OperandKind::Local, arenaVar(b));
    op->IdxCnt = 1;
    op->Idx = subs.data();
    CompileArrayAccess(b.c(), op, &b.n, ElementForm::Variant, 0, 0, 0);
    EXPECT_NE(b.m.AllErrors().find(kMsgArenaPhaseC), std::string::npos) << "the run-time form";
    EXPECT_EQ(Cx().Operands->OperandState.ArenaIndexState, ArenaIndex::None);
  }
  OperandBench b(Target::Arm64, false);
  std::vector<ExprOperand> subs = {IntSubscript(1)};
  ExprOperand* op = b.p.Operand(OperandKind::Local, arenaVar(b));
  op->IdxCnt = 1;
  op->Idx = subs.data();
  CompileArrayAccess(b.c(), op, &b.n, ElementForm::CElement, 0, 0, 0);
  EXPECT_NE(b.m.AllErrors().find(kMsgArenaPhaseD), std::string::npos);
}

}  // namespace
}  // namespace zav::codegen_test
