// The default form's typed-operation calls and the write-back of external
// variables: the argument loads in their fixed order for each calling
// convention (read back with llvm-mc), runs against the executive's real
// cells with the stack checked, the inline 64-bit slots, the service-table
// form of logical not, SetExtVar reached with the slot and every register
// kept, the traces of the watched offsets, and the forms that emit nothing.
#include <gtest/gtest.h>

#include <string>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operands_context.h"
#include "codegen/x64/x64.h"
#include "operations_fixture.h"

namespace zav::codegen_test {
namespace {

// Typed-operation slots: 1 + 8 x row + column (INT64 4, INT 5, VARIANT 7).
constexpr uint64_t kMulEqInt = 6;
constexpr uint64_t kMinusEqInt64 = 21, kMinusEqInt = 22;
constexpr uint64_t kPlusEqInt64 = 29, kPlusEqInt = 30;
constexpr uint64_t kEqInt64 = 37, kEqInt = 38, kEqVariant = 40;
constexpr uint64_t kUnMinusInt = 182;
constexpr uint64_t kLogNotInt = 106;  // the service table's word for INT

TEST(HighOperation, ArgumentsInTheirOrderAndTheInlineSlots) {
  REQUIRE_LLVM_MC();
  const std::string loads = "lea rax, [r14 - 16]; mov rsi, rax; lea rax, [r14 - 8]; mov rdi, rax; ";
  struct Row {
    uint64_t slot;
    std::string tail;
  } rows[] = {
      {kEqInt, "call qword ptr [r12 + 304]"},
      {kPlusEqInt, "call qword ptr [r12 + 240]"},
      {kMinusEqInt, "call qword ptr [r12 + 176]"},
      {kEqInt64, "mov rax, qword ptr [rsi]; mov qword ptr [rdi], rax"},
      {kPlusEqInt64, "mov rax, qword ptr [rsi]; add qword ptr [rdi], rax"},
      {kMinusEqInt64, "mov rax, qword ptr [rsi]; sub qword ptr [rdi], rax"},
  };
  for (const Row& r : rows) {
    OpBench o;
    EmitHighOperation(o.c(), r.slot, o.LocalOp(TypeCode::Int, -8), o.LocalOp(TypeCode::Int, -16),
                      StorageCode::Frame);
    EXPECT_EQ(o.CodeListing(), loads + r.tail) << "slot " << r.slot;
    EXPECT_EQ(o.c()->CodePos, o.c()->CodeSize);
    EXPECT_TRUE(o.b.m.errors().empty()) << o.b.m.AllErrors();
  }
}

TEST(HighOperation, RegisterResidentOperandsAndOtherConventions) {
  REQUIRE_LLVM_MC();
  {
    OpBench o;
    o.c()->RightReady = 1;
    o.c()->LeftReady = 1;
    EmitHighOperation(o.c(), kEqInt, o.LocalOp(TypeCode::Int, -8), o.LocalOp(TypeCode::Int, -16),
                      StorageCode::Frame);
    EXPECT_EQ(o.CodeListing(), "mov rsi, rax; mov rdi, rcx; call qword ptr [r12 + 304]");
    EXPECT_EQ(o.c()->RightReady, 0u);
    EXPECT_EQ(o.c()->LeftReady, 0u);
  }
  {
    OpBench o;
    g_CompilerState.TargetArch = 1;  // x86-64 Windows (the fixture puts it back)
    EmitHighOperation(o.c(), kEqInt, o.LocalOp(TypeCode::Int, -8), o.LocalOp(TypeCode::Int, -16),
                      StorageCode::Frame);
    EXPECT_EQ(o.CodeListing(),
              "lea rax, [r14 - 16]; mov rdx, rax; lea rax, [r14 - 8]; mov rcx, rax; sub rsp, 32; "
              "call qword ptr [r12 + 304]; add rsp, 32");
  }
  {
    // One operand: the second given with a unary slot is ignored, and no
    // type code rides along.
    OpBench o;
    o.c()->LeftType = TypeCode::Variant;
    EmitHighOperation(o.c(), kUnMinusInt, o.LocalOp(TypeCode::Int, -8), o.LocalOp(TypeCode::Int, -16),
                      StorageCode::Frame);
    EXPECT_EQ(o.CodeListing(), "lea rax, [r14 - 8]; mov rdi, rax; call qword ptr [r12 + 1456]");
  }
  {
    // Logical not: the service table's word, through a register that holds
    // no argument.
    OpBench o;
    o.c()->CurOperator = ExprOp::LogNot;
    EmitHighOperation(o.c(), kLogNotInt, o.LocalOp(TypeCode::Int, -8), nullptr, StorageCode::Frame);
    EXPECT_EQ(o.CodeListing(),
              "lea rax, [r14 - 8]; mov rdi, rax; mov rax, qword ptr [r12 + 1800]; "
              "call qword ptr [rax + 848]");
  }
}

// A variant operation receives the right type in the third argument and,
// while a temporary is filled, its mode in the fourth; both are set again
// right before the call, since loading the operands may use those
// registers (the pointer register rcx is System V's fourth).
TEST(HighOperation, VariantTypeAndModeReachTheCall) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.c()->LeftType = TypeCode::Variant;
  o.c()->RightType = TypeCode::Int;
  o.c()->bMaterialize = 1;
  o.c()->TempMode = 15;
  EmitHighOperation(o.c(), kEqVariant, o.LocalOp(TypeCode::Variant, -24),
                    o.LocalOp(TypeCode::Int, -32), StorageCode::Frame);
  const std::string listing = o.CodeListing();
  EXPECT_EQ(listing.rfind("movabs rcx, 15; movabs rdx, 6; ", 0), 0u) << listing;
  const std::string call = "movabs rcx, 15; movabs rdx, 6; call qword ptr [r12 + 320]";
  ASSERT_GE(listing.size(), call.size());
  EXPECT_EQ(listing.substr(listing.size() - call.size()), call) << listing;
  EXPECT_EQ(o.c()->bMaterialize, 1u) << "left as it was found";
  EXPECT_EQ(o.c()->bArgLoad, 0u);
}

// With the first operand's address already in rcx (System V's fourth
// argument register) while a temporary is filled, the address moves to the
// first argument before the mode is written there: the early mode move
// handed the operation the mode as its destination.
TEST(HighOperation, ModeWaitsForTheFirstOperandHeldInRcx) {
  REQUIRE_LLVM_MC();
  for (const uint64_t slot : {kEqVariant, uint64_t{32}}) {  // = and += of the VARIANT column
    OpBench o;
    o.c()->LeftType = TypeCode::Variant;
    o.c()->RightType = TypeCode::Int;
    o.c()->bMaterialize = 1;
    o.c()->TempMode = 15;
    o.c()->RightReady = 1;
    o.c()->LeftReady = 1;
    EmitHighOperation(o.c(), slot, o.LocalOp(TypeCode::Variant, -24), o.LocalOp(TypeCode::Int, -32),
                      StorageCode::Frame);
    EXPECT_EQ(o.CodeListing(), "movabs rdx, 6; mov rsi, rax; mov rdi, rcx; movabs rcx, 15; movabs rdx, 6; "
                               "call qword ptr [r12 + " + std::to_string(slot * 8) + "]")
        << "slot " << slot;
    EXPECT_EQ(o.c()->LeftReady, 0u);
    EXPECT_EQ(o.c()->RightReady, 0u);
  }
}


// Outside a temporary's fill the variant assignment is told kind 0 (a
// destination that owns what it holds) after the operand loads, whatever
// they left in the fourth argument register; the other variant cells take
// no fourth argument and get none.
TEST(HighOperation, PlainVariantAssignmentIsToldAnOwningDestination) {
  REQUIRE_LLVM_MC();
  constexpr uint64_t kPlusEqVariant = 32;
  struct Row {
    int64_t arch;  // 2 System V, 1 Windows
    uint64_t slot;
    std::string tail;
  } rows[] = {
      {2, kEqVariant, "mov rdi, rax; xor rcx, rcx; movabs rdx, 6; call qword ptr [r12 + 320]"},
      {1, kEqVariant,
       "mov rcx, rax; sub rsp, 32; xor r9, r9; movabs r8, 6; call qword ptr [r12 + 320]; add rsp, 32"},
      {2, kPlusEqVariant, "mov rdi, rax; movabs rdx, 6; call qword ptr [r12 + 256]"},
  };
  for (const Row& r : rows) {
    OpBench o;
    g_CompilerState.TargetArch = r.arch;  // the fixture puts it back
    o.c()->LeftType = TypeCode::Variant;
    o.c()->RightType = TypeCode::Int;
    EmitHighOperation(o.c(), r.slot, o.LocalOp(TypeCode::Variant, -24), o.LocalOp(TypeCode::Int, -32),
                      StorageCode::Frame);
    const std::string listing = o.CodeListing();
    ASSERT_GE(listing.size(), r.tail.size()) << listing;
    EXPECT_EQ(listing.substr(listing.size() - r.tail.size()), r.tail) << "slot " << r.slot << ": " << listing;
  }
}
// An element of a variant array as the destination: its access keeps only
// the second argument register, and the right type and the temporary's
// mode are set once, after both loads, right before the call.
TEST(HighOperation, AnElementDestinationGetsTheTypeAndModeAfterItsAccess) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.c()->LeftType = TypeCode::Variant;
  o.c()->RightType = TypeCode::Int;
  o.c()->bMaterialize = 1;
  o.c()->TempMode = 15;
  Cx().Operands->OperandState.CurOperatorClass = 2;
  ExprOperand* first = o.LocalOp(TypeCode::Variant, -24);
  reinterpret_cast<VarRecord*>(first->valueWords[0])->dims = 1;
  ExprOperand sub{};
  sub.valueKind = TypeCode::Int;
  sub.operandKind = TypeCode::Int;
  sub.valueWords[0] = 3;
  first->IdxCnt = 1;
  first->Idx = &sub;
  EmitHighOperation(o.c(), kEqVariant, first, o.LocalOp(TypeCode::Int, -32), StorageCode::Frame);
  Cx().Operands->OperandState.CurOperatorClass = 0;
  const std::string listing = o.CodeListing();
  EXPECT_EQ(listing.rfind("lea rax, [r14 - 32]; mov rsi, rax; lea rax, [r14 - 24]; push rsi; sub rsp, 2056; ", 0), 0u)
      << listing;
  const std::string call = "mov rdi, rax; movabs rcx, 15; movabs rdx, 6; call qword ptr [r12 + 320]";
  ASSERT_GE(listing.size(), call.size());
  EXPECT_EQ(listing.substr(listing.size() - call.size()), call) << listing;
  EXPECT_EQ(listing.find("movabs rdx, 6"), listing.rfind("movabs rdx, 6")) << "set once: " << listing;
  EXPECT_EQ(Cx().Operands->OperandState.SecondArgOnlyLive, nullptr);
}

TEST(HighOperation, RunsAgainstTheExecutiveCells) {
  struct Row {
    const char* name;
    uint64_t slot;
    int64_t op;
    int64_t left;
    int64_t right;
    int64_t expected;
    bool second;
  } rows[] = {
      {"int =", kEqInt, ExprOp::Eq, 10, 3, 3, true},
      {"int +=", kPlusEqInt, 6, 10, 3, 13, true},
      {"int -=", kMinusEqInt, 5, 10, 3, 7, true},
      {"int *=", kMulEqInt, 3, 10, 3, 30, true},
      {"int64 = inline", kEqInt64, ExprOp::Eq, 10, -3, -3, true},
      {"int64 += inline", kPlusEqInt64, 6, 10, -3, 7, true},
      {"int64 -= inline", kMinusEqInt64, 5, 10, -3, 13, true},
      {"unary minus, second ignored", kUnMinusInt, ExprOp::UnMinus, 10, 3, -10, true},
      {"logical not of 0", kLogNotInt, ExprOp::LogNot, 0, 0, 1, false},
      {"logical not of -5", kLogNotInt, ExprOp::LogNot, -5, 0, 0, false},
  };
  for (const Row& r : rows) {
    OpBench o;
    o.c()->CurOperator = r.op;
    o.FrameWord(-8) = static_cast<uint64_t>(r.left);
    o.FrameWord(-16) = static_cast<uint64_t>(r.right);
    EmitHighOperation(o.c(), r.slot, o.LocalOp(TypeCode::Int, -8),
                      r.second ? o.LocalOp(TypeCode::Int, -16) : nullptr, StorageCode::Frame);
    ASSERT_TRUE(o.b.m.errors().empty()) << r.name << o.b.m.AllErrors();
    (void)o.Run();
    EXPECT_EQ(static_cast<int64_t>(o.FrameWord(-8)), r.expected) << r.name;
    EXPECT_EQ(static_cast<int64_t>(o.FrameWord(-16)), r.right) << r.name << ": the source is kept";
    EXPECT_EQ(o.StackDrift(), 0) << r.name;
  }
}

// A variant cell gets the right operand's type code: an int assigned into a
// variant temporary while it is filled.
TEST(HighOperation, AVariantCellReceivesTheRightType) {
  OpBench o;
  o.c()->CurOperator = ExprOp::Eq;
  o.c()->LeftType = TypeCode::Variant;
  o.c()->RightType = TypeCode::Int;
  o.c()->bMaterialize = 1;
  o.c()->TempMode = 15;
  o.FrameWord(-32) = 77;
  EmitHighOperation(o.c(), kEqVariant, o.LocalOp(TypeCode::Variant, -24),
                    o.LocalOp(TypeCode::Int, -32), StorageCode::Frame);
  ASSERT_TRUE(o.b.m.errors().empty()) << o.b.m.AllErrors();
  (void)o.Run();
  EXPECT_EQ(o.FrameWord(-24) & kVariantTypeMask, static_cast<uint64_t>(TypeCode::Int));
  EXPECT_EQ(o.FrameWord(-16), 77u);
  EXPECT_EQ(o.StackDrift(), 0);
}

TEST(HighOperation, NothingInNativeCodeOrWhileMeasuring) {
  {
    OpBench o(Target::X64, true);
    EmitHighOperation(o.c(), kEqInt, o.LocalOp(TypeCode::Int, -8), o.LocalOp(TypeCode::Int, -16),
                      StorageCode::Frame);
    EXPECT_EQ(o.c()->CodeSize, 0u);
    EXPECT_EQ(o.c()->CodePos, 0u);
  }
  OpBench o;
  o.c()->MeasurePass = 1;
  o.c()->RightReady = 1;
  o.c()->LeftReady = 1;
  VarRecord* ext = o.b.p.Var(TypeCode::Int, Storage::External);
  ext->offset = 16;
  ExprOperand* e = o.b.p.Operand(OperandKind::External, ext);
  EmitHighOperation(o.c(), kEqInt, e, o.LocalOp(TypeCode::Int, -16), StorageCode::Frame);
  StoreHighResult(o.c(), e, nullptr);
  o.c()->MeasurePass = 0;
  EXPECT_EQ(o.c()->CodeSize, 0u);
  EXPECT_EQ(o.c()->CodePos, 0u);
  EXPECT_EQ(o.c()->RightReady, 0u);
  EXPECT_EQ(o.c()->LeftReady, 0u);
}

// A cell the executive leaves empty (the unary minus and plus of a string)
// is refused with the compilation's error and emits nothing: its call
// would jump to address 0.
TEST(HighOperation, AnEmptyCellIsRefused) {
  constexpr uint64_t kUnMinusString = 183, kUnPlusString = 191;
  for (uint64_t slot : {kUnMinusString, kUnPlusString}) {
    ASSERT_EQ(ExecTypedCellFilled(slot), 0u) << slot;
    OpBench o;
    EmitHighOperation(o.c(), slot, o.LocalOp(TypeCode::String, -8), nullptr, StorageCode::Frame);
    EXPECT_EQ(o.c()->CodeSize, 0u) << slot;
    EXPECT_NE(o.b.m.AllErrors().find("Incorrect operand type"), std::string::npos) << slot;
  }
  EXPECT_EQ(ExecTypedCellFilled(kUnMinusInt), 1u);
}

// ---- The external-variable write-back -----------------------------------------------

uint64_t g_storedSlot = 0;
uint64_t g_storedValue = 0;
int g_stores = 0;
int64_t NoteStore(uint64_t slot) {
  g_storedSlot = slot;
  g_storedValue = reinterpret_cast<const uint64_t*>(slot)[1];
  ++g_stores;
  return 0;
}

// The hook of SetExtVar for one test.
class StoreHook {
 public:
  StoreHook() {
    g_storedSlot = 0;
    g_storedValue = 0;
    g_stores = 0;
    SetExtVarStore(&NoteStore);
  }
  ~StoreHook() { SetExtVarStore(nullptr); }
};

TEST(HighOperation, OnlyExternalDestinationsAreWrittenBack) {
  REQUIRE_LLVM_MC();
  OpBench o;
  for (int64_t kind : {OperandKind::Global, OperandKind::Local, OperandKind::Param,
                       OperandKind::StaticTemp, OperandKind::FrameTemp}) {
    VarRecord* v = o.b.p.Var(TypeCode::Int, Storage::Global);
    StoreHighResult(o.c(), o.b.p.Operand(kind, v), nullptr);
  }
  EXPECT_EQ(o.c()->CodeSize, 0u);
  VarRecord* ext = o.b.p.Var(TypeCode::Int, Storage::External);
  ext->offset = 0x40;
  StoreHighResult(o.c(), o.b.p.Operand(OperandKind::External, ext), nullptr);
  EXPECT_EQ(o.CodeListing(),
            "push r13; push r14; push r15; push r12; mov rax, qword ptr [r13 + 488]; "
            "lea rax, [rax + 64]; push rax; call qword ptr [r12 + 1904]; add rsp, 8; "
            "pop r12; pop r15; pop r14; pop r13");
  EXPECT_EQ(o.c()->CodePos, o.c()->CodeSize);
}

// SetExtVar is installed: the store reaches the registered routine with the
// slot, and every register the caller may hold comes back.
TEST(HighOperation, SetExtVarHandsTheSlotToTheStoreAndKeepsTheRegisters) {
  StoreHook hook;
  OpBench o;
  o.moduleData[2] = 5;       // the slot at 16: the variable's number
  o.moduleData[3] = 0x77;    // and its value
  VarRecord* ext = o.b.p.Var(TypeCode::Int, Storage::External);
  ext->offset = 16;
  const uint8_t setRcx[] = {0x48, 0xC7, 0xC1, 0x34, 0x12, 0x00, 0x00,   // mov rcx, 0x1234
                            0x49, 0xC7, 0xC3, 0x78, 0x56, 0x00, 0x00};  // mov r11, 0x5678
  (void)EmitCode(o.c(), setRcx, sizeof setRcx, 1, kEmitSiteFile);
  o.c()->CodePos = o.c()->CodeSize;
  StoreHighResult(o.c(), o.b.p.Operand(OperandKind::External, ext), nullptr);
  const uint8_t result[] = {0x48, 0x89, 0xC8,    // mov rax, rcx
                            0x4C, 0x01, 0xD8};   // add rax, r11
  (void)EmitCode(o.c(), result, sizeof result, 1, kEmitSiteFile);
  EXPECT_EQ(o.Run(), 0x1234u + 0x5678u);
  EXPECT_EQ(g_stores, 1);
  EXPECT_EQ(g_storedSlot, reinterpret_cast<uint64_t>(&o.moduleData[2]));
  EXPECT_EQ(g_storedValue, 0x77u);
  EXPECT_EQ(o.StackDrift(), 0) << "the pushed slot is dropped, r12 to r15 restored";
}

TEST(HighOperation, SetExtVarWithoutAStoreLeavesTheSlot) {
  SetExtVarStore(nullptr);
  uint64_t slot[2] = {1, 9};
  EXPECT_EQ(SetExtVarWith(reinterpret_cast<uint64_t>(slot)), 0);
  EXPECT_EQ(slot[1], 9u);
  StoreHook hook;
  EXPECT_EQ(SetExtVarWith(0), 0);
  EXPECT_EQ(g_stores, 0) << "a null slot reaches no store";
}

TEST(HighOperation, TracesOfTheWatchedOffsets) {
  struct Row {
    int64_t offset;
    bool traced;
  } rows[] = {{0xEFFF, false}, {0xF000, true}, {0x11FFF, true}, {0x12000, false}};
  for (const Row& r : rows) {
    OpBench o;
    BlockNode* saved = Cx().CodeBuffer->EmitState.CurStatement;
    Cx().CodeBuffer->EmitState.CurStatement = nullptr;
    VarRecord* ext = o.b.p.Var(TypeCode::Int, Storage::External);
    ext->offset = r.offset;
    ExprOperand* e = o.b.p.Operand(OperandKind::External, ext);
    testing::internal::CaptureStderr();
    StoreHighResult(o.c(), e, nullptr);
    const std::string store = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EmitHighOperation(o.c(), kEqInt, e, o.LocalOp(TypeCode::Int, -16), StorageCode::Frame);
    const std::string operation = testing::internal::GetCapturedStderr();
    Cx().CodeBuffer->EmitState.CurStatement = saved;
    char line[160];
    std::snprintf(line, sizeof line, "off=0x%x type=0x6 ArrReg=0 src=?:-1\n",
                  static_cast<unsigned>(r.offset));
    if (r.traced) {
      EXPECT_EQ(store, std::string("STAGE1_DIAG site-L15884: ") + line);
      EXPECT_NE(operation.find(std::string("STAGE1_DIAG site-L16351: ") + line), std::string::npos)
          << operation;
      EXPECT_EQ(operation.find("site-L15884"), std::string::npos);
    } else {
      EXPECT_EQ(store, "");
      EXPECT_EQ(operation, "");
    }
  }
}

// A number assigned to a cell through one plain subscript takes the typed
// store with its common case in line; the answer 0 (stored) skips the
// assignment. The in-line sequence, which need not leave rax 0, lands where
// that skip lands, past the test of the answer as well, for each number
// type; the call's answer still goes through the test. (The source is a
// frame slot, which the sequence reads itself.)
TEST(HighOperation, AnInLineTypedStoreLandsPastTheTestOfTheAnswer) {
  for (const int64_t type : {int64_t{TypeCode::Float}, int64_t{TypeCode::Int64}, int64_t{TypeCode::Int}}) {
    SCOPED_TRACE(type);
    OpBench o;
    o.c()->LeftType = TypeCode::Variant;
    o.c()->RightType = type;
    Cx().Operands->OperandState.CurOperatorClass = 2;  // an assignment
    VarRecord* a = o.Local(TypeCode::Variant, -24);
    a->dims = 1;
    std::vector<ExprOperand> subs = {IntSubscript(4)};
    ExprOperand* cell = o.b.p.Operand(OperandKind::Local, a);
    cell->IdxCnt = 1;
    cell->Idx = subs.data();
    EmitHighOperation(o.c(), kEqVariant, cell, o.LocalOp(type, -32), StorageCode::Frame);
    Cx().Operands->OperandState.CurOperatorClass = 0;
    ASSERT_TRUE(o.b.m.errors().empty()) << o.b.m.AllErrors();
    const uint8_t* code = o.c()->CodeBuf;
    const uint64_t size = o.c()->CodeSize;
    uint8_t sequence[1024];
    uint64_t doneAt = 0;
    // lea rax, [r14 - 32] (a 32-bit displacement); mov rsi, rax: the
    // slot's preparation, set again past the one-thread form.
    const uint8_t prep[] = {0x49, 0x8D, 0x86, 0xE0, 0xFF, 0xFF, 0xFF, 0x48, 0x89, 0xC6};
    uint8_t reload[kSourceReloadMax];
    uint64_t dispAt = 0;
    bool fromSlot = false;
    int32_t slot = 0;
    const uint64_t reloadSize = gen_x64::StoreSourceReload(prep, sizeof(prep), reload, &dispAt, &fromSlot, &slot);
    ASSERT_EQ(reloadSize, 7u);
    ASSERT_TRUE(fromSlot);
    ASSERT_EQ(slot, -32);
    uint64_t reloadAt = 0;
    const uint64_t length =
        gen_x64::TypedStoreSourceInline(sequence, type, true, slot, reload, reloadSize, &reloadAt, &doneAt);
    ASSERT_GT(length, 0u);
    // The sequence as emitted: its bytes up to its end's rel32.
    uint64_t start = 0;
    while (start + length <= size && std::memcmp(code + start, sequence, doneAt) != 0) ++start;
    ASSERT_LE(start + length, size) << "no in-line sequence";
    int32_t rel = 0;
    std::memcpy(&rel, code + start + doneAt, 4);
    const int64_t inLineEnd = static_cast<int64_t>(start + doneAt + 4) + rel;
    // test rax, rax; je past the assignment, after the call.
    int64_t test = -1;
    for (uint64_t at = start + length; at + 5 <= size; ++at) {
      if (code[at] == 0x48 && code[at + 1] == 0x85 && code[at + 2] == 0xC0 &&
          (code[at + 3] == 0x74 || (code[at + 3] == 0x0F && code[at + 4] == 0x84))) {
        test = static_cast<int64_t>(at);
        break;
      }
    }
    ASSERT_GE(test, 0) << o.CodeListing();
    int64_t skip = 0;
    if (code[test + 3] == 0x74) {
      skip = test + 5 + static_cast<int8_t>(code[test + 4]);
    } else {
      int32_t far = 0;
      std::memcpy(&far, code + test + 5, 4);
      skip = test + 9 + far;
    }
    EXPECT_GT(skip, test + 5);
    EXPECT_EQ(inLineEnd, skip) << o.CodeListing();
  }
}

}  // namespace
}  // namespace zav::codegen_test
