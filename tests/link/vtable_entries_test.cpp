// Native vtable entries over hand-made SBIN files: filled slots with their
// code-base records, the largest of several definitions, base names, the
// ARM64 mark of natively called slots, unresolved and out-of-range slots,
// and a relocation table that cannot grow.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/linker/link_phases.h"
#include "tests/link/sbin_fixture.h"
#include "tests/link/phase_state.h"

namespace zav::link {
namespace {

using test::Link;
using test::Linker;
using test::LinkRun;
using test::Object;
using test::BlockState;
using test::SbinBuilder;

constexpr uint32_t kVtable = kSbinKindFunction | kImportDataSlot;

// The linked file is read as a 64-byte header, then the code, then the data, so a data offset
// needs the final code size; thunks or stubs added by the link move the data along.
uint64_t DataU64(const Object& o, uint64_t offset) { return SbinGet64(o.bytes.data(), 64 + o.h.codeSize + offset); }

// All four fields must match, wherever the record stands, so tests don't depend on the order in
// which the link emits records.
bool HasReloc(const Object& o, const SbinReloc& want) {
  for (const SbinReloc& r : o.relocs) {
    if (r.site == want.site && r.kind == want.kind && r.symbol == want.symbol && r.siteSection == want.siteSection) {
      return true;
    }
  }
  return false;
}

// Code of 0x500 bytes with f at 0x400, data of 0x100 bytes.
SbinBuilder Module(uint32_t arch = kSbinArchX64) {
  SbinBuilder b;
  b.h = MakeSbinObjectHeader(arch);
  b.code.assign(0x500, 0);
  b.data.assign(0x100, 0);
  // f sits at 0x400 with 16 bytes, which leaves the lower offsets for definitions a test adds. The
  // code ends at 0x500, the offset where tests expect added thunks and stubs.
  b.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x400, 16);
  return b;
}

TEST_F(Linker, AVtableSlotGetsItsFunctionsCodeOffset) {
  SbinBuilder b = Module();
  b.Import("f", kVtable, 0x80);
  const LinkRun run = Link({Put("a.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  EXPECT_EQ(DataU64(o, 0x80), 0x400u);
  EXPECT_TRUE(HasReloc(o, SbinReloc{0x80, kRelocCodeBase, 0, kSbinSectionData}));
  EXPECT_NE(run.err.find("LinkSbinModules: resolved 1 native vtable entries (post-dedup)\n"), std::string::npos);
  EXPECT_EQ(run.err.find("UNRESOLVED"), std::string::npos);
  EXPECT_EQ(run.err.find("foreign-entry thunks"), std::string::npos) << "no g_NatTC, no thunk";
}

// Several definitions: the largest of the exact name wins (the first of
// equal sizes); without one, the largest of the base name.
TEST_F(Linker, TheLargestDefinitionFillsAVtableSlot) {
  SbinBuilder b = Module();
  // The sizes make each wrong choice visible: g with 64 bytes would win if the bare name counted
  // as a base match, h$$big with 99 if local symbols counted, and g$$c if a later equal size
  // replaced an earlier one.
  b.Symbol("g$$a", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x100, 8)
      .Symbol("g$$b", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x200, 32)
      .Symbol("g$$c", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x300, 32)
      .Symbol("g", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x380, 64)
      .Symbol("h$$big", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x180, 99)
      .Symbol("h$$x", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x190, 1);
  b.Import("g$$z", kVtable, 0x00).Import("g$$a", kVtable, 0x08).Import("h$$y", kVtable, 0x10);
  const LinkRun run = Link({Put("a.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  EXPECT_EQ(DataU64(o, 0x00), 0x200u) << "g$$b and g$$c are as large: the first; g has no base length";
  EXPECT_EQ(DataU64(o, 0x08), 0x100u) << "the exact name before any larger base-name match";
  EXPECT_EQ(DataU64(o, 0x10), 0x190u) << "a local definition never fills a slot";
  EXPECT_NE(run.err.find("LinkSbinModules: resolved 3 native vtable entries (post-dedup)\n"), std::string::npos);
}

// A slot that foreign code calls through gets the thunk that enters f, and
// the thunk its two thread-local records.
TEST_F(Linker, AForeignCalledSlotGetsItsFunctionsThunk) {
  SbinBuilder b = Module();
  // f is symbol 0 and this one symbol 1, the index both thread-local records below must carry.
  b.Symbol("g_NatTC", kSbinKindTls, kSbinGlobal, kSbinSectionData, 0, 8);
  b.Import("f", kVtable | kImportAddress, 0x80);
  const LinkRun run = Link({Put("a.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  EXPECT_EQ(DataU64(o, 0x80), 0x500u) << "the thunk area after the code";
  // The four bytes at 75 hold a displacement counted from the end of the field, 79 bytes into the
  // thunk: 0x400 - 0x54F = -335 leads back to f.
  EXPECT_EQ(static_cast<int32_t>(SbinGet32(o.bytes.data(), 64 + 0x500 + 75)), 0x400 - (0x500 + 79));
  EXPECT_TRUE(HasReloc(o, SbinReloc{0x80, kRelocCodeBase, 0, kSbinSectionData}));
  // The two sites lie 0x12 and 0x2C bytes into the thunk at 0x500.
  EXPECT_TRUE(HasReloc(o, SbinReloc{0x512, kRelocTlsLe, 1, kSbinSectionCode}));
  EXPECT_TRUE(HasReloc(o, SbinReloc{0x52C, kRelocTlsLe, 1, kSbinSectionCode}));
  EXPECT_NE(run.err.find("LinkSbinModules: resolved 1 native vtable entries (post-dedup)\n"
                         "LinkSbinModules: 1 foreign-entry thunks (function addresses)\n"),
            std::string::npos)
      << run.err;
}

TEST_F(Linker, AnArmSlotCalledNativelyIsMarkedAndGetsNoThunk) {
  SbinBuilder b = Module(kSbinArchArm64);
  b.Import("f", kVtable | kImportAddress, 0x80).Import("f", kVtable, 0x88);
  const LinkRun run = Link({Put("a.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  EXPECT_EQ(DataU64(o, 0x80), 0x400u);
  // The slot itself holds f's plain code offset, so the mark lives in the record's symbol field:
  // 0xFFFFFFF0 for the slot imported with kImportAddress, 0 for the one without.
  EXPECT_TRUE(HasReloc(o, SbinReloc{0x80, kRelocCodeBase, 0xFFFFFFF0, kSbinSectionData}));
  EXPECT_TRUE(HasReloc(o, SbinReloc{0x88, kRelocCodeBase, 0, kSbinSectionData}));
}

// An undefined entry is warned about and registered; on ARM64 it stays 0.
TEST_F(Linker, AnUndefinedArmVtableEntryStaysZero) {
  SbinBuilder b = Module(kSbinArchArm64);
  b.Import("missing", kVtable | kImportAddress, 0x80);
  const LinkRun run = Link({Put("a.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  EXPECT_EQ(DataU64(o, 0x80), 0u);
  EXPECT_NE(run.err.find("LinkSbinModules: WARNING unresolved vtable entry 'missing' (data slot 0x80) — left NULL "
                         "(arm64: no trap stub yet)\n"
                         "LinkSbinModules: 1 native vtable entries UNRESOLVED (a virtual call to one would jump "
                         "to 0)\n"),
            std::string::npos)
      << run.err;
  // The phase's warning alone would not show that the entry was registered; this summary counts
  // the one name and its one reference.
  EXPECT_NE(run.err.find("LinkSbinModules: 1 unresolved symbols, 1 references:\n"), std::string::npos) << run.err;
}

// On x86-64 the undefined entry is bound to its trap stub by the last phase.
TEST_F(Linker, AnUndefinedX64VtableEntryGetsItsTrapStub) {
  SbinBuilder b = Module();
  b.Import("missing", kVtable, 0x80);
  const LinkRun run = Link({Put("a.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: WARNING unresolved vtable entry 'missing' (data slot 0x80) — bound to its "
                         "trap stub (\"unresolved import\", exit 127)\n"),
            std::string::npos)
      << run.err;
  const Object o = Linked();
  // One undefined name adds one stub of 32 bytes at the old end of the code, 0x500, and that
  // offset is what the slot must hold.
  EXPECT_EQ(o.h.codeSize, 0x500u + 32);
  EXPECT_EQ(DataU64(o, 0x80), 0x500u);
  EXPECT_TRUE(HasReloc(o, SbinReloc{0x80, kRelocCodeBase, 0, kSbinSectionData}));
}

// A slot without a name or not wholly in the data is counted, not warned
// about and not registered.
TEST_F(Linker, ASlotOutsideTheDataIsOnlyCounted) {
  SbinBuilder b = Module();
  // The slot starts inside the data, but its eight bytes would end at 0x114, so a check of the
  // start offset alone would let it through.
  b.Import("missing", kVtable, 0x10C);  // the merged data ends at 0x110
  // This slot lies wholly in the data, so the missing name is the sole reason it can't be bound.
  b.Import("", kVtable, 0x20);
  const LinkRun run = Link({Put("a.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_EQ(Linked().h.dataSize, 0x110u);
  EXPECT_EQ(run.err.find("WARNING"), std::string::npos);
  EXPECT_NE(run.err.find("LinkSbinModules: 2 native vtable entries UNRESOLVED"), std::string::npos);
  EXPECT_EQ(run.err.find("unresolved symbols"), std::string::npos) << "nothing registered";
}

// Calling the phase directly shows the register as the phase leaves it, before any later phase
// acts on its sites. No symbol is defined, so all three imports go unresolved, and the phase must
// still return true.
TEST(VtableEntriesPhase, AnUndefinedEntryIsRegisteredByItsKind) {
  BlockState p(0x40, 0x40);
  p.Import("plain", kVtable, 0x08);
  p.Import("called", kVtable | kImportAddress, 0x10);
  p.Import("plain", kVtable, 0x18);
  std::string err = zav_test::Capture(2, [&] { EXPECT_TRUE(LinkNativeVtableEntries(&p.s)); });
  ASSERT_EQ(p.s.unresolvedNameCount, 2u);
  // The two imports of "plain" share entry 0 and so count 2 references, while each slot keeps a
  // site of its own. Input 0 sets bit 0 of the mask.
  EXPECT_EQ(p.s.unresolvedNames[0].refCount, 2u);
  EXPECT_EQ(p.s.unresolvedNames[0].moduleMask, 1u);
  ASSERT_EQ(p.s.unresolvedSiteCount, 3u);
  // A plain slot is registered with kind 3, one that also carries kImportAddress with kind 4.
  EXPECT_EQ(p.s.unresolvedSites[0].kind, 3u);
  EXPECT_EQ(p.s.unresolvedSites[0].site, 0x08u);
  EXPECT_EQ(p.s.unresolvedSites[1].kind, 4u);
  EXPECT_EQ(p.s.unresolvedSites[1].nameIndex, 1u);
  EXPECT_EQ(p.s.unresolvedSites[2].nameIndex, 0u);
  EXPECT_EQ(p.s.relocTotal, 0u);
  EXPECT_NE(err.find("LinkSbinModules: 3 native vtable entries UNRESOLVED"), std::string::npos);
  // With nothing resolved, the line about resolved entries is left out rather than printed with a
  // zero.
  EXPECT_EQ(err.find("resolved 0"), std::string::npos);
}

// Thunks made before the phase, as the process-wide state holds them.
class MadeThunks {
 public:
  // The vectors move into the members before their data pointers are taken, so the global state
  // points at storage that lives as long as this object. The count comes from loads alone, so
  // stores must have the same length.
  MadeThunks(int64_t natTc, std::vector<uint32_t> loads, std::vector<uint32_t> stores) {
    saved_ = g_ForeignThunkState;
    loads_ = std::move(loads);
    stores_ = std::move(stores);
    ForeignThunkState& t = g_ForeignThunkState;
    t.natTcSymbol = natTc;
    t.thunkLoadFields = loads_.data();
    t.thunkStoreFields = stores_.data();
    t.thunkCount = static_cast<uint32_t>(loads_.size());
  }
  // The old state is put back before the vectors are destroyed, so the global never keeps pointers
  // into freed storage. Copying is deleted because a copy would restore the state a second time.
  ~MadeThunks() { g_ForeignThunkState = saved_; }
  MadeThunks(const MadeThunks&) = delete;
  MadeThunks& operator=(const MadeThunks&) = delete;

 private:
  ForeignThunkState saved_{};
  std::vector<uint32_t> loads_, stores_;
};

TEST(VtableEntriesPhase, EveryThunkGetsItsTwoThreadLocalRecords) {
  BlockState p(0x200, 0x10);
  const MadeThunks thunks(7, {0x12, 0x92, 0x112}, {0x2C, 0xAC, 0x12C});
  const std::string err = zav_test::Capture(2, [&] { EXPECT_TRUE(LinkNativeVtableEntries(&p.s)); });
  const std::vector<SbinReloc> r = p.Relocs();
  ASSERT_EQ(r.size(), 6u);
  // Each thunk contributes its load field and then its store field, thunk by thunk, rather than
  // all loads first. The thunks stand 0x80 bytes apart.
  const uint32_t sites[] = {0x12, 0x2C, 0x92, 0xAC, 0x112, 0x12C};
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(r[k].site, sites[k]) << k;
    EXPECT_EQ(r[k].kind, kRelocTlsLe) << k;
    EXPECT_EQ(r[k].symbol, 7u) << k;
    EXPECT_EQ(r[k].siteSection, kSbinSectionCode) << k;
  }
  // The comparison is exact: with no imports, the phase must print nothing about resolved or
  // unresolved entries.
  EXPECT_EQ(err, "LinkSbinModules: 3 foreign-entry thunks (function addresses)\n");
}

TEST(VtableEntriesPhase, NoThreadContextSymbolMeansNoThunkRecords) {
  BlockState p(0x200, 0x10);
  // One thunk is present but the symbol index is -1, so the count alone must not cause records:
  // they would have no symbol to refer to.
  const MadeThunks thunks(-1, {0x12}, {0x2C});
  const std::string err = zav_test::Capture(2, [&] { EXPECT_TRUE(LinkNativeVtableEntries(&p.s)); });
  EXPECT_EQ(p.s.relocTotal, 0u);
  EXPECT_EQ(err, "");
}

// Without room for the thunks' records the link fails at once.
TEST(VtableEntriesPhase, NoRoomForTheThunkRecordsFailsTheLink) {
  // The threadsafe style runs the death test in a newly started process instead of a bare fork, so
  // the address-space limit is set there and the other tests keep their memory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 4 means the limit could not be set, 1 that the phase returned success or left
  // records behind. The test needs 0 and the error line on stderr as well.
  EXPECT_EXIT(
      {
        BlockState p(0x200, 0x10);
        const MadeThunks thunks(7, {0x12}, {0x2C});
        if (!test::LimitAddressSpaceToHalf()) exit(4);
        exit(!LinkNativeVtableEntries(&p.s) && p.s.relocTotal == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "LinkSbinModules: ERROR out of memory\n");
}

// Without room for the slots' records the link fails with its line; no
// slot is half bound.
TEST(VtableEntriesPhase, NoRoomForTheRecordsFailsTheLink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Here f is defined, so the slot could be bound. Exit code 0 also requires the slot to read 0:
  // the phase must secure room for the record before it writes the code offset.
  EXPECT_EXIT(
      {
        BlockState p(0x500, 0x100);
        p.Symbol("f", kSbinKindFunction, kSbinGlobal, 0x400, 16);
        p.Import("f", kVtable, 0x80);
        if (!test::LimitAddressSpaceToHalf()) exit(4);
        const bool linked = LinkNativeVtableEntries(&p.s);
        exit(!linked && SbinGet64(p.s.data, 0x80) == 0 && p.s.relocTotal == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "LinkSbinModules: ERROR out of memory\n");
}

}  // namespace
}  // namespace zav::link
