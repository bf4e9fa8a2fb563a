// The instruction-operand resolver, based variables and the subscript and
// member completion: the sequences of each operand kind in both forms on
// x86-64 (read back with llvm-mc), the traces of the watched offsets, and
// runs of default-form and native loads.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operands_context.h"
#include "operand_test_util.h"

namespace zav::codegen_test {
namespace {

constexpr uint64_t kNoMember = ~uint64_t{0};

VarRecord* GlobalAt(OperandBench& b, int64_t type, int64_t offset) {
  VarRecord* g = b.p.Var(type, Storage::Global);
  g->offset = offset;
  return g;
}

TEST(OperandResolution, ANullOperandOnlyClearsTheSubscriptCount) {
  OperandBench b;
  b.c()->LastSubCount = 3;
  b.c()->bArgLoad = 1;
  Cx().Operands->OperandState.ResultState = ResultReg::Value;
  GetIOpr(b.c(), nullptr, &b.n, LoadMode::Value, 0);
  EXPECT_EQ(b.n, 0u);
  EXPECT_EQ(b.c()->LastSubCount, 0u);
  EXPECT_EQ(b.c()->bArgLoad, 1u);
  EXPECT_EQ(Cx().Operands->OperandState.ResultState, ResultReg::Value);
}

// The address-or-value rule of globals, in both forms.
TEST(OperandResolution, GlobalsAddressOrValue) {
  REQUIRE_LLVM_MC();
  struct Row {
    const char* name;
    bool native;
    int64_t type;
    int64_t dims;
    bool dimList;
    uint64_t member;
    uint64_t move;
    const char* listing;
  } rows[] = {
      {"default, all-ones member, address", false, TypeCode::Int, 0, false, kNoMember, 0,
       "mov rax, qword ptr [r13 + 488]; lea rax, [rax + 64]"},
      {"default, value", false, TypeCode::Int, 0, false, 0, 1,
       "mov rax, qword ptr [r13 + 488]; mov rax, qword ptr [rax + 64]"},
      {"default, variant array with bMove", false, TypeCode::Variant, 3, false, 0, 1,
       "mov rax, qword ptr [r13 + 488]; lea rax, [rax + 64]; test dword ptr [rax], 4294967292"},
      {"native, variant array with bMove", true, TypeCode::Variant, 3, false, 0, 1,
       "lea rax, [rip]; lea rax, [rax + 64]; test dword ptr [rax], 4294967292"},
      {"native, plain object with bMove", true, TypeCode::Object, 0, false, 0, 1,
       "lea rax, [rip]; mov rax, qword ptr [rax + 64]"},
      {"native, object array with bMove", true, TypeCode::Object, 0, true, 0, 1,
       "lea rax, [rip]; lea rax, [rax + 64]"},
  };
  for (const Row& r : rows) {
    OperandBench b(Target::X64, r.native);
    VarRecord* g = GlobalAt(b, r.type, 64);
    g->dims = r.dims;
    if (r.dimList) b.p.SetArray(g, {2});
    if (!r.dimList) g->dims = r.dims;
    ExprOperand* op = b.p.Operand(OperandKind::Global, g);
    op->MmbrVar = r.member;
    b.c()->bMove = r.move;
    GetIOpr(b.c(), op, &b.n, LoadMode::Value, 0);
    // A variant goes on to its payload (not shown past its first test).
    const std::string listing = b.Listing();
    EXPECT_EQ(listing.substr(0, std::strlen(r.listing)), r.listing) << r.name << ": " << listing;
    if (r.type != TypeCode::Variant) {
      EXPECT_EQ(listing, r.listing) << r.name;
    }
    if (r.native) {
      ASSERT_EQ(b.c()->ArmRelocCount, 1u) << r.name;
      EXPECT_EQ(b.c()->ArmRelocQueue[0], 3u) << "the rip displacement is relocated PC-relative";
      EXPECT_EQ(b.c()->RipRelocCount, 0u) << r.name;
    }
    EXPECT_TRUE(b.m.errors().empty()) << r.name << b.m.AllErrors();
  }
}

TEST(OperandResolution, DefaultFormGlobalsReadTheModuleDataWhenRun) {
  OperandBench b(Target::X64, false);
  VarRecord* g = GlobalAt(b, TypeCode::Int, 24);
  b.c()->bMove = 1;
  GetIOpr(b.c(), b.p.Operand(OperandKind::Global, g), &b.n, LoadMode::Value, 0);
  uint64_t block[8] = {};
  block[3] = 0x1122334455667788u;
  b.runner().context()->ModuleData = reinterpret_cast<uint64_t>(block);
  EXPECT_EQ(b.Run(), 0x1122334455667788u);
}

TEST(OperandResolution, NativeGlobalsReachTheirDataWhenRun) {
  OperandBench b(Target::X64, true);
  b.ReserveData(64);
  b.PutData<uint64_t>(40, 0xABCDu);
  VarRecord* g = GlobalAt(b, TypeCode::Object, 40);  // a plain object: its value
  b.c()->bMove = 1;
  GetIOpr(b.c(), b.p.Operand(OperandKind::Global, g), &b.n, LoadMode::Value, 0);
  EXPECT_EQ(b.Run(), 0xABCDu);
}

// Locals and parameters: the frame register, or the frame the thread
// context names (one level out while an outgoing frame is built); a
// by-reference parameter always gives the address its slot holds.
TEST(OperandResolution, FrameVariablesAndReferences) {
  REQUIRE_LLVM_MC();
  OperandBench b(Target::X64, false);
  VarRecord* local = b.p.Var(TypeCode::Int, Storage::Local);
  local->offset = -16;
  b.c()->CallFrameState = 2;
  GetIOpr(b.c(), b.p.Operand(OperandKind::Local, local), &b.n, LoadMode::Address, 1);
  EXPECT_EQ(b.Listing(),
            "mov rcx, qword ptr [r13 + 576]; mov rcx, qword ptr [rcx + 24]; lea rax, [rcx - 16]");
  b.c()->CallFrameState = 1;
  GetIOpr(b.c(), b.p.Operand(OperandKind::Local, local), &b.n, LoadMode::Address, 1);
  EXPECT_EQ(b.Listing(),
            "mov rcx, qword ptr [r13 + 576]; mov rcx, qword ptr [rcx + 16]; lea rax, [rcx - 16]");
  b.c()->CallFrameState = 0;
  GetIOpr(b.c(), b.p.Operand(OperandKind::Local, local), &b.n, LoadMode::Push, 0);
  EXPECT_EQ(b.Listing(), "lea rax, [r14 - 16]; push rax");

  VarRecord* ref = b.p.Var(TypeCode::Int, Storage::ByRef);
  ref->offset = 32;
  for (int64_t mode : {LoadMode::Address, LoadMode::Value}) {
    GetIOpr(b.c(), b.p.Operand(OperandKind::RefParam, ref), &b.n, mode, 0);
    EXPECT_EQ(b.Listing(), "mov rax, qword ptr [r14 + 32]") << "mode " << mode;
  }
  OperandBench n(Target::X64, true);
  VarRecord* nref = n.p.Var(TypeCode::Int, Storage::ByRef);
  nref->offset = 32;
  GetIOpr(n.c(), n.p.Operand(OperandKind::LookupLocal, nref), &n.n, LoadMode::Address, 0);
  EXPECT_EQ(n.Listing(), "mov rax, qword ptr [rbp + 32]") << "native: never the slot's address";
}

// Members of the current object and the object itself.
TEST(OperandResolution, MembersAndThis) {
  REQUIRE_LLVM_MC();
  {
    OperandBench b(Target::X64, true);
    ClassRecord* cls = b.p.Class(ClassKind::Class, 32);
    b.Enter(cls);
    VarRecord* m = b.p.Member(cls, TypeCode::Int, "x");
    ExprOperand* self = b.p.Operand(kCurrentObjectKind);
    self->MmbrVar = reinterpret_cast<uint64_t>(m);
    GetIOpr(b.c(), self, &b.n, LoadMode::Address, 0);
    EXPECT_EQ(b.Listing(), "mov rax, qword ptr [rbp + 16]; add rax, 0") << "the add stays for 0";
    EXPECT_EQ(Cx().Operands->OperandState.ResultState, ResultReg::Address);
    GetIOpr(b.c(), b.p.Operand(kCurrentObjectKind), &b.n, LoadMode::Address, 0);
    EXPECT_EQ(b.Listing(), "lea rax, [rbp + 16]") << "the frame word, never the pointer";
    GetIOpr(b.c(), b.p.Operand(kCurrentObjectKind), &b.n, LoadMode::Address, 1);
    EXPECT_EQ(b.Listing(), "mov rcx, qword ptr [r13 + 576]; lea rax, [rcx + 16]");
    VarRecord* bound = b.p.Var(TypeCode::Int, Storage::Global);
    bound->owner = b.p.Class(ClassKind::NativeClass, 16);
    GetIOpr(b.c(), b.p.Operand(OperandKind::Global, bound), &b.n, LoadMode::Address, 0);
    EXPECT_EQ(b.HexOf(), "48 8B 45 10 48 8D 80 00 00 00 00") << "through a native class binding";
  }
  OperandBench b(Target::X64, false);
  ClassRecord* cls = b.p.Class(ClassKind::Class, 32);
  b.Enter(cls);
  VarRecord* member = b.p.Member(cls, TypeCode::Int, "total");
  member->offset = 0x18;
  VarRecord* global = GlobalAt(b, TypeCode::Int, 0x100);
  global->name = const_cast<char*>("total");
  ExprOperand* op = b.p.Operand(OperandKind::Global, global);
  GetIOpr(b.c(), op, &b.n, LoadMode::Address, 0);
  EXPECT_EQ(OperandValue(op), reinterpret_cast<uint64_t>(member)) << "the member replaces it";
  EXPECT_EQ(b.Listing(), "mov rax, qword ptr [r14 + 16]; add rax, 24");
  GetIOpr(b.c(), b.p.Operand(OperandKind::Global, member), &b.n, LoadMode::Address, 1);
  EXPECT_EQ(b.Listing(),
            "mov rbx, qword ptr [r13 + 576]; mov rax, qword ptr [rbx + 16]; add rax, 24");
  VarRecord* thread = b.p.Var(32, Storage::Global);
  GetIOpr(b.c(), b.p.Operand(OperandKind::Global, thread), &b.n, LoadMode::Address, 0);
  EXPECT_EQ(b.Listing(), "mov rax, qword ptr [r13 + 608]");
}

// External variables: the executive brings the slot up to date; the stack
// comes back where it was.
TEST(OperandResolution, ExternalVariables) {
  REQUIRE_LLVM_MC();
  OperandBench b(Target::X64, false);
  VarRecord* ext = b.p.Var(TypeCode::Int, Storage::External);
  ext->offset = 0x40;
  GetIOpr(b.c(), b.p.Operand(OperandKind::External, ext), &b.n, LoadMode::Value, 0);
  EXPECT_EQ(b.Listing(),
            "mov rcx, qword ptr [r13 + 488]; lea rcx, [rcx + 64]; push rcx; call qword ptr [r12 + "
            "1912]; add rsp, 8; add rcx, 8; mov rax, rcx");
  GetIOpr(b.c(), b.p.Operand(OperandKind::External, ext), &b.n, LoadMode::Address, 0);
  EXPECT_EQ(b.Listing(),
            "mov rcx, qword ptr [r13 + 488]; lea rcx, [rcx + 64]; push rcx; call qword ptr [r12 + "
            "1912]; add rsp, 8");

  // Run: rax = the value's address, and the stack pointer as before.
  b.Clear();
  const uint8_t before[] = {0x48, 0x89, 0xE2};  // mov rdx, rsp
  std::memcpy(b.c()->InstrBuf, before, sizeof before);
  b.n = sizeof before;
  GetIOpr(b.c(), b.p.Operand(OperandKind::External, ext), &b.n, LoadMode::Value, 0);
  const uint8_t after[] = {0x48, 0x29, 0xE2,   // sub rdx, rsp
                           0x48, 0x01, 0xD0};  // add rax, rdx
  std::memcpy(b.c()->InstrBuf + b.n, after, sizeof after);
  b.n += sizeof after;
  b.ReserveData(16);
  b.PutData<uint8_t>(0, 0xC3);  // the external-variable routine: ret
  uint64_t block[16] = {};
  b.runner().context()->ModuleData = reinterpret_cast<uint64_t>(block);
  (void)EmitCode(b.c(), b.c()->InstrBuf, b.n, 1, kEmitSiteFile);
  ASSERT_TRUE(b.runner().Load({}, b.c()->CodeBuf, b.c()->CodeSize, b.c()->DataBuf, b.c()->DataSize));
  b.runner().table()->CallRegisteredHandler = reinterpret_cast<uint64_t>(b.runner().DataBase());
  EXPECT_EQ(b.runner().Run(), reinterpret_cast<uint64_t>(block) + 0x48)
      << "rax = slot + 8, with rsp back where it was";
}

namespace {

uint64_t g_readSlot = 0;
int g_reads = 0;
int64_t NoteRead(uint64_t slot) {
  g_readSlot = slot;
  ++g_reads;
  reinterpret_cast<uint64_t*>(slot)[1] = 0x99;  // the getter brings the value up to date
  return 7;
}

}  // namespace

// GetExtVar (word 239) hands the pushed slot to the getter of the
// variable's cell and keeps the caller's registers; a number outside the
// table, or a cell without a getter, leaves the slot as it is.
TEST(OperandResolution, GetExtVarHandsTheSlotToTheGetterAndKeepsTheRegisters) {
  REQUIRE_LLVM_MC();
  const ExtVarCell cells[3] = {{}, {0, &NoteRead, nullptr, 0}, {}};
  SetExtVarTable(cells, 3);
  g_reads = 0;
  OperandBench b(Target::X64, false);
  VarRecord* ext = b.p.Var(TypeCode::Int, Storage::External);
  ext->offset = 0x40;
  const uint8_t before[] = {0x48, 0xC7, 0xC2, 0x34, 0x12, 0x00, 0x00,   // mov rdx, 0x1234
                            0x49, 0xC7, 0xC3, 0x00, 0x01, 0x00, 0x00};  // mov r11, 0x100
  std::memcpy(b.c()->InstrBuf, before, sizeof before);
  b.n = sizeof before;
  GetIOpr(b.c(), b.p.Operand(OperandKind::External, ext), &b.n, LoadMode::Value, 0);
  const uint8_t after[] = {0x48, 0x8B, 0x00,   // mov rax, [rax]
                           0x48, 0x01, 0xD0,   // add rax, rdx
                           0x4C, 0x01, 0xD8};  // add rax, r11
  std::memcpy(b.c()->InstrBuf + b.n, after, sizeof after);
  b.n += sizeof after;
  uint64_t block[16] = {};
  block[8] = 2;  // the slot at 0x40: variable number 2
  block[9] = 5;
  b.runner().context()->ModuleData = reinterpret_cast<uint64_t>(block);
  (void)EmitCode(b.c(), b.c()->InstrBuf, b.n, 1, kEmitSiteFile);
  ASSERT_TRUE(b.runner().Load({}, b.c()->CodeBuf, b.c()->CodeSize, b.c()->DataBuf, b.c()->DataSize));
  EXPECT_EQ(g_ExecUpperEntries.CallRegisteredHandler, reinterpret_cast<uint64_t>(&GetExtVar));
  b.runner().table()->CallRegisteredHandler = g_ExecUpperEntries.CallRegisteredHandler;
  EXPECT_EQ(b.runner().Run(), 0x99u + 0x1234u + 0x100u);
  EXPECT_EQ(g_reads, 1);
  EXPECT_EQ(g_readSlot, reinterpret_cast<uint64_t>(&block[8]));

  block[8] = 3;  // a cell without a getter
  block[9] = 5;
  EXPECT_EQ(GetExtVarWith(reinterpret_cast<uint64_t>(&block[8])), 0);
  block[8] = 4;  // outside the table
  EXPECT_EQ(GetExtVarWith(reinterpret_cast<uint64_t>(&block[8])), 0);
  EXPECT_EQ(CallExtVarSecondWith(reinterpret_cast<uint64_t>(&block[8])), 0);
  EXPECT_EQ(block[9], 5u);
  EXPECT_EQ(g_reads, 1);
  block[8] = 2;
  EXPECT_EQ(GetExtVarWith(reinterpret_cast<uint64_t>(&block[8])), 7);
  SetExtVarTable(nullptr, 0);
  EXPECT_EQ(GetExtVarWith(reinterpret_cast<uint64_t>(&block[8])), 0);
  EXPECT_EQ(g_reads, 2);
}

// Record operands: frame temporaries, data records, member access results.
TEST(OperandResolution, RecordOperands) {
  REQUIRE_LLVM_MC();
  OperandBench b(Target::X64, false);
  TempVarRecord* t = b.p.Temp(TypeCode::Int);
  t->offset = -48;
  GetIOpr(b.c(), b.p.Operand(OperandKind::FrameTemp, t), &b.n, LoadMode::Address, 0);
  EXPECT_EQ(b.Listing(), "lea rax, [r14 - 48]");
  b.c()->bMove = 1;
  GetIOpr(b.c(), b.p.Operand(OperandKind::FrameTemp, t), &b.n, LoadMode::Value, 0);
  EXPECT_EQ(b.Listing(), "mov rcx, qword ptr [r13 + 576]; mov rax, qword ptr [rcx - 48]")
      << "bMove reaches the frame through the thread context";
  b.c()->bMove = 0;

  TempVarRecord* s = b.p.Temp(TypeCode::Int);
  s->offset = 0x30;
  GetIOpr(b.c(), b.p.Operand(OperandKind::StaticTemp, s), &b.n, LoadMode::Address, 0);
  EXPECT_EQ(b.Listing(), "mov rax, qword ptr [r13 + 488]; lea rax, [rax + 48]");

  for (uint64_t small : {uint64_t{4095}, uint64_t{0x8000}}) {
    ExprOperand* op = b.p.Operand(OperandKind::StaticTemp);
    op->valueWords[0] = small;
    b.c()->bArgLoad = 1;
    const uint64_t at = b.n;
    GetIOpr(b.c(), op, &b.n, LoadMode::Address, 0);
    EXPECT_EQ(b.n, at) << small << " is no record";
    EXPECT_EQ(b.c()->bArgLoad, 1u);
  }
  b.c()->bArgLoad = 1;
  TempVarRecord* frameResult = b.p.Temp(TypeCode::Int);
  frameResult->offset = -72;
  GetIOpr(b.c(), b.p.Operand(OperandKind::FrameMemberTemp, frameResult), &b.n, LoadMode::Address, 0);
  EXPECT_EQ(b.Listing(), "mov rax, qword ptr [r14 - 72]") << "a frame result lives in the frame";
  EXPECT_EQ(b.c()->bArgLoad, 0u) << "cleared on the ordinary exit";
  TempVarRecord* dataResult = b.p.Temp(TypeCode::Int);
  dataResult->offset = 0x58;
  GetIOpr(b.c(), b.p.Operand(OperandKind::StaticMemberTemp, dataResult), &b.n, LoadMode::Address, 0);
  EXPECT_EQ(b.Listing(), "mov rax, qword ptr [r13 + 488]; mov rax, qword ptr [rax + 88]");
}

// Based variables: native globals in 7 bytes with one relocation, the
// one-shot address request, and frame-based operands one frame out.
TEST(OperandResolution, BasedVariables) {
  REQUIRE_LLVM_MC();
  {
    OperandBench b(Target::X64, true);
    VarRecord* shared = GlobalAt(b, TypeCode::Int, 0x20);
    shared->storage = 18;
    LoadBasedVarOperand(b.c(), b.p.Operand(OperandKind::Param, shared), &b.n, LoadMode::Value, 0,
                        0x20, TypeCode::Int, 18);
    EXPECT_EQ(b.HexOf(), "48 8D 05 20 00 00 00") << "resultMode 2 pushes nothing";
    EXPECT_EQ(b.c()->ArmRelocCount, 1u);
  }
  OperandBench b(Target::X64, false);
  VarRecord* v = GlobalAt(b, TypeCode::Int, 0x20);
  b.c()->LoadAddrOnce = 1;
  LoadBasedVarOperand(b.c(), b.p.Operand(OperandKind::Param, v), &b.n, LoadMode::Value, 0, 0x20,
                      TypeCode::Int, 0);
  EXPECT_EQ(b.Listing(), "mov rax, qword ptr [r13 + 488]; lea rax, [rax + 32]");
  EXPECT_EQ(b.c()->LoadAddrOnce, 0u);
  // A shared global's slot holds the address of its storage: an address
  // request gets that address, directly and through the context, never the
  // slot's own.
  VarRecord* sharedHigh = GlobalAt(b, TypeCode::Int, 0x18);
  sharedHigh->storage = 18;
  for (int64_t via : {0, 1}) {
    b.c()->LoadAddrOnce = 1;
    LoadBasedVarOperand(b.c(), b.p.Operand(OperandKind::Param, sharedHigh), &b.n, LoadMode::Value,
                        via, 0x18, TypeCode::Int, 18);
    EXPECT_EQ(b.Listing(), via == 0 ? "mov rax, qword ptr [r13 + 488]; mov rax, qword ptr [rax + 24]"
                                    : "mov rcx, qword ptr [r13 + 488]; mov rax, qword ptr [rcx + 24]");
    EXPECT_EQ(b.c()->LoadAddrOnce, 0u);
  }
  b.c()->CallFrameState = 2;
  LoadBasedVarOperand(b.c(), b.p.Operand(OperandKind::Param, v), &b.n, LoadMode::Push, 1, -8,
                      TypeCode::Int, 0, 0, 1);
  EXPECT_EQ(b.Listing(),
            "mov rcx, qword ptr [r13 + 576]; mov rcx, qword ptr [rcx + 24]; mov rax, qword ptr [rcx "
            "- 8]; push rax");
}

// The completion after the base: the default form reads the object's first
// byte (a variable that holds none faults there), struct array members of
// the default form inline, a member at offset 0 adds nothing to the probe,
// a variant element that names a member gets the object check.
TEST(OperandResolution, SubscriptAndMemberCompletion) {
  REQUIRE_LLVM_MC();
  OperandBench b(Target::X64, false);
  b.Enter();
  ClassRecord* s = b.p.Struct({TypeCode::Int});
  VarRecord* table = b.p.Member(s, TypeCode::SDword);
  table->offset = 8;
  b.p.SetArray(table, {3, 4});
  VarRecord* holder = b.p.StructVar(s, Storage::Local);
  holder->offset = -64;
  VarRecord* i = b.p.Var(TypeCode::Int, Storage::Local);
  i->offset = -8;
  std::vector<ExprOperand> subs = {IntSubscript(0), VarSubscript(OperandKind::Local, i)};
  ExprOperand* op = b.p.Operand(OperandKind::Local, holder);
  op->MmbrVar = reinterpret_cast<uint64_t>(table);
  op->MmbrIdxCnt = 2;
  op->MmbrIdx = subs.data();
  EmitSubscriptAndMember(b.c(), op, &b.n, 0, holder->type, 0, 0);
  EXPECT_EQ(b.Listing(),
            "cmp byte ptr [rax], 0; add rax, 8; mov rdi, rax; mov rcx, qword ptr [r13 + 576]; mov "
            "rax, qword ptr [rcx - 8]; movabs rsi, 4; mul rsi; add rdi, rax; mov rax, rdi");

  VarRecord* first = b.p.Member(s, TypeCode::Int);
  ExprOperand* plain = b.p.Operand(OperandKind::Local, holder);
  plain->MmbrVar = reinterpret_cast<uint64_t>(first);
  const uint64_t at = b.n;
  EmitSubscriptAndMember(b.c(), plain, &b.n, 0, holder->type, 0, 0);
  EXPECT_EQ(b.n, at + 3) << "the probe alone for a member at offset 0";

  VarRecord* va = b.p.Var(TypeCode::Variant, Storage::Local);
  va->dims = 1;
  std::vector<ExprOperand> one = {IntSubscript(1)};
  ExprOperand* element = b.p.Operand(OperandKind::Local, va);
  element->IdxCnt = 1;
  element->Idx = one.data();
  element->MmbrVar = reinterpret_cast<uint64_t>(first);
  EmitSubscriptAndMember(b.c(), element, &b.n, 0, va->type, 0, 0);
  const std::string listing = b.Listing();
  EXPECT_NE(listing.find("call rax"), std::string::npos) << "the element through the executive";
  EXPECT_NE(listing.find("cmp dword ptr [rax], 10"), std::string::npos) << "the object check";
}

// Arena pointers: the default form resolves a plain one on x86-64 and
// refuses on ARM64.
TEST(OperandResolution, ArenaPointerMembers) {
  OperandBench b(Target::X64, false);
  VarRecord* arena = b.p.Var(TypeCode::Pointer, Storage::Local);
  arena->level = 1;
  arena->arenaPointer = 1;
  VarRecord* member = b.p.Var(TypeCode::Int, 0);
  member->offset = 8;
  ExprOperand* op = b.p.Operand(OperandKind::Local, arena);
  op->MmbrVar = reinterpret_cast<uint64_t>(member);
  EmitSubscriptAndMember(b.c(), op, &b.n, 0, arena->type, 0, 1);
  EXPECT_EQ(b.n, 3u + 67u + 6u) << "load, resolver, add";
  EXPECT_TRUE(b.m.errors().empty());

  OperandBench a(Target::Arm64, false);
  ExprOperand* aop = a.p.Operand(OperandKind::Local, arena);
  aop->MmbrVar = reinterpret_cast<uint64_t>(member);
  EmitSubscriptAndMember(a.c(), aop, &a.n, 0, arena->type, 0, 0);
  EXPECT_NE(a.m.AllErrors().find(kMsgArenaPhaseD), std::string::npos);
}

// The traces of watched data offsets, on standard error.
TEST(OperandResolution, TracesOfTheWatchedOffsets) {
  struct Row {
    int64_t offset;
    int64_t dims;
    std::string expected;
  } rows[] = {
      {0xEFFF, 1, ""},
      {0xF000, 0, "STAGE1_DIAG site-L13400: off=0xf000 type=0x6 ArrReg=0 src=?:-1\n"},
      {0x12000, 2, "STAGE1_DIAG GetIOpr: off=0x12000 type=0x6 ArrReg=2"},
      {0x22000, 2, ""},
  };
  for (const Row& r : rows) {
    OperandBench b(Target::X64, false);
    BlockNode* saved = Cx().CodeBuffer->EmitState.CurStatement;
    Cx().CodeBuffer->EmitState.CurStatement = nullptr;
    VarRecord* g = GlobalAt(b, TypeCode::Int, r.offset);
    g->dims = r.dims;
    testing::internal::CaptureStderr();
    GetIOpr(b.c(), b.p.Operand(OperandKind::Global, g), &b.n, LoadMode::Address, 0);
    const std::string text = testing::internal::GetCapturedStderr();
    Cx().CodeBuffer->EmitState.CurStatement = saved;
    if (r.expected.empty()) {
      EXPECT_EQ(text, "") << r.offset;
    } else {
      EXPECT_EQ(text.rfind(r.expected, 0), 0u) << text;
    }
    if (r.offset == 0x12000) {
      EXPECT_EQ(text.find("site-L"), std::string::npos) << "only GetIOpr's";
    }
  }
}

}  // namespace
}  // namespace zav::codegen_test
