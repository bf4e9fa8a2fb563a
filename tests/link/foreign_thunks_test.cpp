// Foreign-entry thunks: the bytes of one thunk, one thunk per target, the
// limits of the reserved area, and the thread-local relocations of the
// thunks made.
#include "link/linker/foreign_thunks.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/link/phase_fixture.h"

namespace zav::link {
namespace {

using test::PhaseState;

// The thunk at 0x1000 for the target 0x40; llvm-mc reads it as
//   push r13; push r14; push r15; mov r13, fs:[0]; mov r13, [r13 + 0];
//   test r13, r13; jne +21; mov r13, [rsp + 16]; mov r14, fs:[0];
//   mov [r14 + 0], r13; push [r13 + 688]; push [r13 + 576];
//   lea r14, [rsp + 40]; mov [r13 + 688], r14; call 0x40;
//   pop [r13 + 576]; pop [r13 + 688]; pop r15; pop r14; pop r13; ret
const std::vector<uint8_t> kThunkAt0x1000For0x40 = {
    0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x64, 0x4C, 0x8B, 0x2C, 0x25, 0x00, 0x00, 0x00, 0x00, 0x4D, 0x8B,
    0xAD, 0x00, 0x00, 0x00, 0x00, 0x4D, 0x85, 0xED, 0x75, 0x15, 0x4C, 0x8B, 0x6C, 0x24, 0x10, 0x64, 0x4C,
    0x8B, 0x34, 0x25, 0x00, 0x00, 0x00, 0x00, 0x4D, 0x89, 0xAE, 0x00, 0x00, 0x00, 0x00, 0x41, 0xFF, 0xB5,
    0xB0, 0x02, 0x00, 0x00, 0x41, 0xFF, 0xB5, 0x40, 0x02, 0x00, 0x00, 0x4C, 0x8D, 0x74, 0x24, 0x28, 0x4D,
    0x89, 0xB5, 0xB0, 0x02, 0x00, 0x00, 0xE8, 0xF1, 0xEF, 0xFF, 0xFF, 0x41, 0x8F, 0x85, 0x40, 0x02, 0x00,
    0x00, 0x41, 0x8F, 0x85, 0xB0, 0x02, 0x00, 0x00, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0xC3,
};

TEST(ForeignThunks, TheFirstThunkHasItsBytesAndFields) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x1000, 0x90));
  p.Thunks(0x1000, 2, 0);
  ASSERT_EQ(MakeForeignEntryThunk(p.code.data(), 0x40), 0x1000u);
  std::vector<uint8_t> expected = kThunkAt0x1000For0x40;
  expected.resize(128, 0xCC);
  EXPECT_EQ(p.Bytes(0x1000, 128), expected);
  EXPECT_EQ(0x1000 + 27 + p.code[0x1000 + 26], 0x1000 + 48) << "the jne lands on the first push of the context";
  const ForeignThunkState& t = g_ForeignThunkState;
  EXPECT_EQ(t.thunkCount, 1u);
  EXPECT_EQ(t.thunkLoadFields[0], 0x1012u);
  EXPECT_EQ(t.thunkStoreFields[0], 0x102Cu);
  EXPECT_EQ(t.thunkTargets[0], 0x40u);
  EXPECT_EQ(MakeForeignEntryThunk(p.code.data(), 0x900), 0x1080u);
  EXPECT_EQ(p.Word(0x1080 + 75), static_cast<uint32_t>(0x900 - (0x1080 + 79)));
  for (uint64_t k = 100; k < 128; ++k) EXPECT_EQ(p.code[0x1080 + k], 0xCC) << k;
}

TEST(ForeignThunks, ATargetHasOneThunkHoweverOftenItIsAskedFor) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x100, 0x90));
  p.Thunks(0x100, 2, 3);
  ASSERT_EQ(MakeForeignEntryThunk(p.code.data(), 0x20), 0x100u);
  p.code[0x100] = 0x00;  // a second request writes nothing
  EXPECT_EQ(MakeForeignEntryThunk(p.code.data(), 0x20), 0x100u);
  EXPECT_EQ(p.code[0x100], 0x00);
  EXPECT_EQ(g_ForeignThunkState.thunkCount, 1u);
}

TEST(ForeignThunks, AFullAreaOrNoThreadContextSymbolAnswersTheTarget) {
  PhaseState full;
  full.Put(0, std::vector<uint8_t>(0x100, 0x90));
  full.Thunks(0x100, 2, 0);
  EXPECT_EQ(MakeForeignEntryThunk(full.code.data(), 0x10), 0x100u);
  EXPECT_EQ(MakeForeignEntryThunk(full.code.data(), 0x20), 0x180u);
  EXPECT_EQ(MakeForeignEntryThunk(full.code.data(), 0x30), 0x30u);
  EXPECT_EQ(g_ForeignThunkState.thunkCount, 2u);

  PhaseState none;
  none.Put(0, std::vector<uint8_t>(0x100, 0x90));
  none.Thunks(0x100, 2, -1);
  EXPECT_EQ(MakeForeignEntryThunk(none.code.data(), 0x10), 0x10u);
  EXPECT_EQ(none.Bytes(0x100, 256), std::vector<uint8_t>(256, 0xCC));
  EXPECT_EQ(g_ForeignThunkState.thunkCount, 0u);
}

TEST(ForeignThunks, EachThunkGetsItsTwoThreadLocalRelocations) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x100, 0x90));
  p.Reloc(8, kRelocCodeBase, kSbinSectionCode);
  p.Finish();
  p.Thunks(0x100, 3, 7);
  (void)MakeForeignEntryThunk(p.code.data(), 0x10);
  (void)MakeForeignEntryThunk(p.code.data(), 0x20);
  ASSERT_TRUE(AppendForeignThunkRelocs(&p.s, 0));
  ASSERT_EQ(p.s.relocTotal, 5u);
  EXPECT_EQ(p.s.relocs[0].site, 8u);
  const uint32_t sites[] = {0x112, 0x12C, 0x192, 0x1AC};
  for (uint32_t k = 0; k < 4; ++k) {
    const SbinReloc& r = p.s.relocs[1 + k];
    EXPECT_EQ(r.site, sites[k]) << k;
    EXPECT_EQ(r.kind, kRelocTlsLe) << k;
    EXPECT_EQ(r.symbol, 7u) << k;
    EXPECT_EQ(r.siteSection, kSbinSectionCode) << k;
  }
  (void)MakeForeignEntryThunk(p.code.data(), 0x30);
  ASSERT_TRUE(AppendForeignThunkRelocs(&p.s, 2));
  ASSERT_EQ(p.s.relocTotal, 7u);
  EXPECT_EQ(p.s.relocs[5].site, 0x212u);
  EXPECT_EQ(p.s.relocs[6].site, 0x22Cu);
  ASSERT_TRUE(AppendForeignThunkRelocs(&p.s, 3));
  EXPECT_EQ(p.s.relocTotal, 7u) << "no thunk past the first asked for: nothing added";
}

TEST(ForeignThunks, ARelocationTableThatCannotGrowEndsTheLink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PhaseState p;
        p.Put(0, std::vector<uint8_t>(0x100, 0x90));
        p.Reloc(8, kRelocCodeBase, kSbinSectionCode);
        p.Finish();
        p.Thunks(0x100, 1, 0);
        (void)MakeForeignEntryThunk(p.code.data(), 0x10);
        if (!test::LimitAddressSpaceBelowMapped()) exit(4);
        const bool ok = AppendForeignThunkRelocs(&p.s, 0);
        exit(!ok && p.s.relocTotal == 1 && p.s.relocs[0].site == 8 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "LinkSbinModules: ERROR out of memory\n");
}

}  // namespace
}  // namespace zav::link
