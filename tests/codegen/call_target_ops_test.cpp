// The operations of the calls and functions rooms in the target tables: a
// fact that says a form exists comes with its routines and one that says it
// does not leaves them out (a shared room calls them on the fact alone), and
// the routines moved out of the shared rooms write their target's sequences
// (the ARM64 words checked against llvm-mc too).
#include <gtest/gtest.h>

#include <cstring>

#include "codegen/target.h"
#include "llvm_mc_check.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

struct Out {
  uint8_t buf[512];
  uint64_t n = 0;
  Out() { std::memset(buf, 0xCC, sizeof buf); }
  std::string Bytes() const { return HexBytes(buf, n); }
  std::vector<uint32_t> W() const { return Words(buf, n); }
};

TEST(CallTargetOps, EachFactComesWithItsRoutines) {
  for (const TargetOps* t : {&kX64Target, &kArm64Target}) {
    const char* name = t == &kX64Target ? "x64" : "arm64";
    // Every table writes these.
    for (const void* op : {reinterpret_cast<const void*>(t->NativePrologueHead),
                           reinterpret_cast<const void*>(t->AlignStack16),
                           reinterpret_cast<const void*>(t->BindParamReg),
                           reinterpret_cast<const void*>(t->BindStackParam),
                           reinterpret_cast<const void*>(t->MethodObjectToFrame),
                           reinterpret_cast<const void*>(t->MakeMethodObjectCurrent),
                           reinterpret_cast<const void*>(t->NativeFrameTail),
                           reinterpret_cast<const void*>(t->StructCopyToFrame),
                           reinterpret_cast<const void*>(t->StoreArgSlot),
                           reinterpret_cast<const void*>(t->LoadResultImm64),
                           reinterpret_cast<const void*>(t->LoadResultBits64),
                           reinterpret_cast<const void*>(t->LoadFrameWord),
                           reinterpret_cast<const void*>(t->FuncAddressIntoResult),
                           reinterpret_cast<const void*>(t->KeepVarArgsArea),
                           reinterpret_cast<const void*>(t->ReleaseArgs),
                           reinterpret_cast<const void*>(t->LoadVirtualTarget),
                           reinterpret_cast<const void*>(t->LoadFrameCallTarget),
                           reinterpret_cast<const void*>(t->LoadDataCallTarget),
                           reinterpret_cast<const void*>(t->ClearContextWord),
                           reinterpret_cast<const void*>(t->StoreRegPairResult),
                           reinterpret_cast<const void*>(t->SizePlaceholder),
                           reinterpret_cast<const void*>(t->FrameOffsetPlaceholder),
                           reinterpret_cast<const void*>(t->ResultPlusOne),
                           reinterpret_cast<const void*>(t->ResultMinusOne),
                           reinterpret_cast<const void*>(t->LoadArgDword),
                           reinterpret_cast<const void*>(t->SequenceJump)}) {
      EXPECT_NE(op, nullptr) << name;
    }
    const auto has = [](auto op) { return op != nullptr; };
    EXPECT_EQ(has(t->BindHfaMember), t->paramsByClass) << name;
    EXPECT_EQ(has(t->BindHfaArea), t->paramsByClass) << name;
    EXPECT_EQ(has(t->WidenFloatResult), t->paramsByClass) << name;
    EXPECT_EQ(has(t->NarrowDoubleResult), t->paramsByClass) << name;
    EXPECT_EQ(has(t->TraceRecord), t->traceRecords) << name;
    EXPECT_EQ(has(t->CopyStructIntoSlots), t->structRegPairs) << name;
    EXPECT_EQ(has(t->StoreResultAreaArg), !t->indirectResultReg) << name;
    EXPECT_EQ(has(t->LoadArgReg), t->registerArgLowering) << name;
    EXPECT_EQ(has(t->LookupBlockCopy), t->lookupBlockCopied) << name;
    EXPECT_EQ(has(t->StoreHfaResult), t->hfaReturns) << name;
    for (auto op : {has(t->LoadCallArgs), has(t->CallThroughTarget), has(t->CallBranch)}) {
      EXPECT_EQ(op, t->branchWithTarget) << name;
    }
    EXPECT_EQ(has(t->AddResultImm32), !t->branchWithTarget) << name;
    for (auto op : {has(t->ShortenLateObjectLoad), has(t->ShortenLinkedObjectLoad), has(t->ShortenFrameArgument),
                    has(t->CallerFrameInRax), has(t->CallerFrameInNewFrame), has(t->FindTempSlotOperation),
                    has(t->CopyBesideTempOperation), has(t->ArgumentFromSlotOperation), has(t->BlankCode)}) {
      EXPECT_EQ(op, t->shortCallSetUp) << name;
    }
    // A DLL call is written whole, or built from requests around the
    // floating argument loads and the floating result's store.
    EXPECT_NE(has(t->DllCall), has(t->LoadFloatArgFromStack)) << name;
    EXPECT_EQ(has(t->LoadFloatArgFromStack), has(t->StoreFloatResult)) << name;
    // The late lookup keeps its argument registers with both routines or
    // with neither; the frame pair's common case in line likewise.
    EXPECT_EQ(has(t->KeepLookupArgs), has(t->TakeLookupArgs)) << name;
    EXPECT_EQ(has(t->FrameTakeInline), has(t->FrameGiveBackInline)) << name;
    EXPECT_EQ(has(t->FrameTakeInline), has(t->LandFrameTakeInline)) << name;
    EXPECT_EQ(has(t->FrameGiveBackInline), has(t->LandFrameGiveBackInline)) << name;
    EXPECT_EQ(has(t->AlignedCallEnter), has(t->AlignedCallLeave)) << name;
    EXPECT_GE(t->intParamRegs, 6u) << name;
  }
}

// The end of a native prologue: x86-64 keeps the hidden result address
// before it clears the locals, ARM64 after; past 128 words the clearing is
// a loop.
TEST(CallTargetOps, NativeFrameTailKeepsEachTargetsOrder) {
  constexpr uint64_t at = 0x1000;
  {
    Out o;
    PrologueSites sites{};
    o.n = kX64Target.NativeFrameTail(o.buf, at, &sites, true, 32, 2, false);
    EXPECT_EQ(o.Bytes(),
              "48 89 BD 00 00 00 00 "          // mov [rbp + disp32], rdi
              "48 C7 45 20 00 00 00 00 "        // mov qword [rbp + 0x20], 0
              "48 C7 45 28 00 00 00 00");       // mov qword [rbp + 0x28], 0
    EXPECT_EQ(sites.HiddenResult, at + 3);
  }
  {
    Out o;
    PrologueSites sites{};
    o.n = kX64Target.NativeFrameTail(o.buf, at, &sites, false, 120, 2, false);
    EXPECT_EQ(o.Bytes(), "48 C7 45 78 00 00 00 00 48 C7 85 80 00 00 00 00 00 00 00");  // disp8, then disp32
    EXPECT_EQ(sites.HiddenResult, 0u);
  }
  {
    Out o;
    PrologueSites sites{};
    o.n = kX64Target.NativeFrameTail(o.buf, at, &sites, false, 32, 200, true);
    EXPECT_EQ(o.Bytes(),
              "4C 8D 5D 20 41 BA C8 00 00 00 49 C7 03 00 00 00 00 49 83 C3 08 49 FF CA 75 F0");
  }
  {
    Out o;
    PrologueSites sites{};
    o.n = kArm64Target.NativeFrameTail(o.buf, at, &sites, true, 32, 2, false);
    EXPECT_EQ(o.W(), (std::vector<uint32_t>{0xF90013BF, 0xF90017BF, 0xF90003A8}));
    EXPECT_EQ(sites.HiddenResult, at + 8);
  }
  Out loop;
  PrologueSites sites{};
  loop.n = kArm64Target.NativeFrameTail(loop.buf, at, &sites, false, 32, 200, true);
  EXPECT_EQ(loop.W(), (std::vector<uint32_t>{0x910083B0, 0xD2801911, 0xF2A00011, 0xF800861F, 0xF1000631,
                                             0x54FFFFC1}));
  CheckArmRows({
      {{0xF90013BF}, "str xzr, [x29, #32]"},
      {{0xF90003A8}, "str x8, [x29]"},
      {{0x910083B0}, "add x16, x29, #32"},
      {{0xF800861F}, "str xzr, [x16], #8"},
      {{0xF1000631}, "subs x17, x17, #1"},
  });
}

// A parameter's register into its frame slot: the scaled store where the
// offset has that form, else through x17; x86-64 the word slots whatever
// the class.
TEST(CallTargetOps, ParamRegisterStores) {
  struct Row {
    uint64_t r;
    int64_t cls;
    uint64_t d;
    std::vector<uint32_t> words;
    const char* text;  // the single-word form, checked against llvm-mc
  };
  const Row rows[] = {
      {1, FloatClass::None, 0x28, {0xF90017A1}, "str x1, [x29, #40]"},
      {2, FloatClass::Double, 0x30, {0xFD001BA2}, "str d2, [x29, #48]"},
      {3, FloatClass::Single, 0x24, {0xBD0027A3}, "str s3, [x29, #36]"},
      {0, FloatClass::None, 0x8000, {0xD2900011, 0xF2A00011, 0xF8316BA0}, nullptr},
      {4, FloatClass::Single, 0x22, {0xD2800451, 0xF2A00011, 0xBC316BA4}, nullptr},
  };
  std::vector<ArmRow> checked;
  for (const Row& r : rows) {
    Out o;
    o.n = kArm64Target.BindParamReg(o.buf, r.r, r.cls, r.d);
    EXPECT_EQ(o.W(), r.words) << r.r << " " << r.d;
    if (r.text != nullptr) checked.push_back({r.words, r.text});
  }
  CheckArmRows(checked);
  Out x;
  x.n = kX64Target.BindParamReg(x.buf, 1, FloatClass::Double, 0x28);
  EXPECT_EQ(x.Bytes(), "48 89 75 28");  // mov [rbp + 0x28], rsi
}

// Small routines moved out of the shared rooms, through both tables.
TEST(CallTargetOps, CallPiecesOfBothTables) {
  struct Row {
    const char* what;
    uint64_t (*write)(const TargetOps&, uint8_t*);
    const char* x64;
    std::vector<uint32_t> arm;
  };
  const Row rows[] = {
      {"index made 1-based", [](const TargetOps& t, uint8_t* o) { return t.ResultPlusOne(o); }, "FF C0",
       {0x91000400}},
      {"and back", [](const TargetOps& t, uint8_t* o) { return t.ResultMinusOne(o); }, "FF C8", {0xD1000400}},
      {"argument dword", [](const TargetOps& t, uint8_t* o) { return t.LoadArgDword(o); }, "8B 30",
       {0xB9400003}},
      {"variadic area", [](const TargetOps& t, uint8_t* o) { return t.KeepVarArgsArea(o, 0x2A8); },
       "49 89 A5 A8 02 00 00", {0x910003F0, 0xF90156B0}},
      {"function address", [](const TargetOps& t, uint8_t* o) { return t.FuncAddressIntoResult(o); },
       "48 8D 05 00 00 00 00", {0x90000000, 0x91000000}},
  };
  for (const Row& r : rows) {
    Out x;
    x.n = r.write(kX64Target, x.buf);
    EXPECT_EQ(x.Bytes(), r.x64) << r.what;
    Out a;
    a.n = r.write(kArm64Target, a.buf);
    EXPECT_EQ(a.W(), r.arm) << r.what;
  }
  // A double's bits take every part on ARM64, a value only those it needs.
  Out bits;
  bits.n = kArm64Target.LoadResultBits64(bits.buf, 0x3FF0000000000000);
  EXPECT_EQ(bits.W(), (std::vector<uint32_t>{0xD2800000, 0xF2A00000, 0xF2C00000, 0xF2E7FE00}));
  Out x64Bits;
  x64Bits.n = kX64Target.LoadResultBits64(x64Bits.buf, 0x3FF0000000000000);
  EXPECT_EQ(x64Bits.Bytes(), "48 B8 00 00 00 00 00 00 F0 3F");
  // A branch aimed d bytes on, or left for its fixup.
  Out bl;
  bl.n = kArm64Target.CallBranch(bl.buf, -8);
  bl.n += kArm64Target.CallBranch(bl.buf + bl.n, 0);
  EXPECT_EQ(bl.W(), (std::vector<uint32_t>{0x97FFFFFE, 0x94000000}));
  CheckArmRows({
      {{0x91000400}, "add x0, x0, #1"},
      {{0xD1000400}, "sub x0, x0, #1"},
      {{0xB9400003}, "ldr w3, [x0]"},
      {{0x910003F0}, "mov x16, sp"},
      {{0xF90156B0}, "str x16, [x21, #680]"},
  });
}

}  // namespace
}  // namespace zav::codegen_test
