// The register of unresolved imports: one entry per name, counted by
// reference and input, one site per reference, its limits, and the input
// an import record came from.
#include "link/linker/unresolved_register.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/sbin_bytes.h"

namespace zav::link {
namespace {

// The tables are vectors sized to their full room, so the two counts alone tell how many entries
// are in use. Tests set a count directly to stand for a full table. nameOffset values refer to
// strtab_, which SetUp fills with the two names before the vectors get their size.
class Register : public ::testing::Test {
 protected:
  void SetUp() override {
    StrTabInit(&strtab_);
    foo_ = StrTabAdd(&strtab_, "Foo$$int");
    bar_ = StrTabAdd(&strtab_, "Bar");
    names_.resize(kUnresolvedNameRoom);
    sites_.resize(kUnresolvedSiteRoom);
  }
  void TearDown() override { StrTabFree(&strtab_); }
  void Record(uint32_t name, int64_t input, uint32_t kind, uint64_t site) {
    RecordUnresolvedImport(names_.data(), &nameCount_, sites_.data(), &siteCount_, &strtab_, name, input, kind,
                           site);
  }

  SbinStrTab strtab_{};
  uint32_t foo_ = 0;
  uint32_t bar_ = 0;
  std::vector<UnresolvedName> names_;
  std::vector<UnresolvedSite> sites_;
  uint64_t nameCount_ = 0;
  uint64_t siteCount_ = 0;
};

TEST_F(Register, ReferencesToOneNameShareItsEntry) {
  Record(foo_, 0, kUnresolvedCodeField, 0x10);
  Record(foo_, 2, kUnresolvedPcrelField, 0x20);
  Record(foo_, 70, kUnresolvedDataSlot, 0x30);
  ASSERT_EQ(nameCount_, 1u);
  EXPECT_EQ(names_[0].nameOffset, foo_);
  EXPECT_EQ(names_[0].refCount, 3u);
  // Inputs 0 and 2 give 1 | 4 = 5. The mask has 64 bits, so input 70 adds to refCount and gets its
  // site but has no bit to set.
  EXPECT_EQ(names_[0].moduleMask, 0x5u) << "input 70 sets no bit";
  EXPECT_EQ(names_[0].stubOffset, 0u);
  ASSERT_EQ(siteCount_, 3u);
  const UnresolvedSite expected[] = {{1, 0, 0x10}, {2, 0, 0x20}, {3, 0, 0x30}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(sites_[k].kind, expected[k].kind) << k;
    EXPECT_EQ(sites_[k].nameIndex, expected[k].nameIndex) << k;
    EXPECT_EQ(sites_[k].site, expected[k].site) << k;
  }
}

TEST_F(Register, NamesAreToldApartByTheirTextAndKeepTheirFirstOffset) {
  // The same text at a second offset: StrTabAdd stores each string once, so
  // the copy is made by hand after the table's end.
  const uint32_t copy = static_cast<uint32_t>(strtab_.size);
  // The returned offset must be the old end of the table: the next line overwrites the byte at
  // copy + 3, the '2' of "Bar2", by that position.
  ASSERT_EQ(StrTabAdd(&strtab_, "Bar2"), copy);
  reinterpret_cast<char*>(strtab_.data)[copy + 3] = 0;  // now "Bar" too
  Record(bar_, 1, kUnresolvedCodeField, 4);
  Record(foo_, 1, kUnresolvedCodeField, 8);
  Record(copy, 3, kUnresolvedPcrelField, 12);
  ASSERT_EQ(nameCount_, 2u);
  EXPECT_EQ(names_[0].nameOffset, bar_);
  EXPECT_EQ(names_[0].refCount, 2u);
  // Inputs 1 and 3 set 2 | 8 = 0xA in the entry that both offsets share.
  EXPECT_EQ(names_[0].moduleMask, 0xAu);
  EXPECT_EQ(names_[1].nameOffset, foo_);
  EXPECT_EQ(sites_[2].nameIndex, 0u);
  EXPECT_EQ(sites_[1].nameIndex, 1u);
}

TEST_F(Register, OffsetsPastTheTableShareTheEmptyName) {
  // The size is the first offset past the table. Of the inputs -1, 63 and 64 only 63 lies in the
  // mask's range, so just the top bit is set although refCount reaches 3.
  Record(static_cast<uint32_t>(strtab_.size), -1, kUnresolvedCodeField, 4);
  Record(0xFFFFFFF0u, 63, kUnresolvedCodeField, 8);
  Record(0, 64, kUnresolvedCodeField, 12);
  ASSERT_EQ(nameCount_, 1u);
  EXPECT_EQ(names_[0].refCount, 3u);
  EXPECT_EQ(names_[0].moduleMask, uint64_t{1} << 63);
  EXPECT_EQ(siteCount_, 3u);
}

TEST_F(Register, AFullNameTableTakesNoNewNameButCountsTheOldOnes) {
  Record(foo_, 0, kUnresolvedCodeField, 4);
  nameCount_ = kUnresolvedNameRoom;  // the entries past the first all name Bar
  // Filling with Bar leaves Foo at index 0 only and gives Fresh no match, so the lookup of Fresh
  // must run through the whole table and then find no room.
  for (uint64_t i = 1; i < kUnresolvedNameRoom; ++i) names_[i] = UnresolvedName{bar_, 1, 0, 0};
  const uint32_t fresh = StrTabAdd(&strtab_, "Fresh");
  Record(fresh, 1, kUnresolvedCodeField, 8);
  EXPECT_EQ(nameCount_, kUnresolvedNameRoom);
  EXPECT_EQ(siteCount_, 1u) << "not even the site of a name that has no room";
  Record(foo_, 1, kUnresolvedPcrelField, 12);
  EXPECT_EQ(names_[0].refCount, 2u);
  EXPECT_EQ(names_[0].moduleMask, 0x3u);
  EXPECT_EQ(siteCount_, 2u);
}

TEST_F(Register, AFullSiteTableStillCountsTheName) {
  // sites_ has exactly this many elements, so a site written now would land outside the vector;
  // the name must still get its count and its bit, 1 << 5 = 0x20.
  siteCount_ = kUnresolvedSiteRoom;
  Record(foo_, 5, kUnresolvedPcrelField, 0x40);
  ASSERT_EQ(nameCount_, 1u);
  EXPECT_EQ(names_[0].refCount, 1u);
  EXPECT_EQ(names_[0].moduleMask, 0x20u);
  EXPECT_EQ(siteCount_, kUnresolvedSiteRoom);
}

TEST(ModuleOfImport, FindsTheInputWhoseBlockHoldsTheRecord) {
  // Each base is the sum of the import counts before it. Input 1 has none and shares base 5 with
  // input 2, so record 5 must go to input 2; records 5 to 7 are its three, and 8 is past the last
  // block.
  const uint32_t base[] = {0, 5, 5};
  SbinHeader headers[3] = {};
  headers[0].importCount = 5;
  headers[1].importCount = 0;
  headers[2].importCount = 3;
  struct Case {
    uint64_t k;
    int64_t input;
  };
  for (const Case c : {Case{0, 0}, Case{4, 0}, Case{5, 2}, Case{7, 2}, Case{8, -1}}) {
    EXPECT_EQ(ModuleOfImport(base, headers, 3, c.k), c.input) << c.k;
  }
  EXPECT_EQ(ModuleOfImport(base, headers, 0, 0), -1);
}

}  // namespace
}  // namespace zav::link
