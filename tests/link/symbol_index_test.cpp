// Lookup of functions by name through the symbol index: exact names over
// base names, the largest of a base name, the kinds and sections it never
// sees, its reuse and rebuilds, and the import-site tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "link/arm64/symbol_index.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link {
namespace {

using test::SbinBuilder;

// A built image and the offsets of its tables.
struct Image {
  std::vector<uint8_t> bytes;
  SbinLayout l{};
  uint32_t count = 0;
  // Works only with an image whose header decodes. The check is an EXPECT because an ASSERT
  // returns from its function and gtest does not allow that in a constructor.
  explicit Image(const SbinBuilder& b) : bytes(b.Bytes()) {
    SbinHeader h{};
    EXPECT_TRUE(DecodeSbinHeader(bytes.data(), bytes.size(), &h));
    l = SbinPartOffsets(h);
    count = h.symbolCount;
  }
  // The index remembers the address of bytes. Without the drop, a later image that the allocator
  // puts at the same address, with the same table offsets and count, could be answered from this
  // one's entries.
  ~Image() { LinkDropSymbolIndex(); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  int64_t Find(const std::string& name) const { return Find(name.c_str(), name.size()); }
  int64_t Find(const char* name, uint64_t length) const {
    return LinkFindSymbol(bytes.data(), l.symbols, l.strings, count, name, length);
  }
};

// Values climb by 0x10 from 0x10 in list order, so the value a lookup returns tells which record
// it chose: 0x10 is the first, 0x20 the second. The longest list used here has 20 names and ends
// at 0x140, inside the 0x400 bytes of code.
SbinBuilder Functions(const std::vector<std::pair<std::string, uint64_t>>& named) {
  SbinBuilder b;
  b.h = MakeSbinObjectHeader(kSbinArchArm64);
  b.code.assign(0x400, 0);
  uint64_t value = 0x10;
  for (const auto& [name, size] : named) {
    b.Symbol(name, kSbinKindFunction, kSbinGlobal, kSbinSectionCode, value, size);
    value += 0x10;
  }
  return b;
}

TEST(SymbolIndex, NameHelpers) {
  EXPECT_EQ(LinkFnv1a32("", 0), 0x811C9DC5u);
  EXPECT_EQ(LinkFnv1a32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(LinkFnv1a32("foobar", 6), 0xBF9CF968u);
  const uint8_t high[] = {0xFF};
  // A signed byte would widen to 0xFFFFFFFF and flip the upper 24 bits of the hash too. Taken as
  // unsigned, only the low byte changes before the multiplication, 0xC5 to 0x3A.
  EXPECT_EQ(LinkFnv1a32(high, 1), (0x811C9DC5u ^ 0xFFu) * 16777619u) << "bytes taken as unsigned";
  EXPECT_EQ(SymbolBaseLength("f$$1"), 1u);
  EXPECT_EQ(SymbolBaseLength("main"), 4u);
  EXPECT_EQ(SymbolBaseLength("$$x"), 0u);
  // A single "$" does not end the base name and the first "$$" does, so "a$b" with its 3 bytes is
  // left.
  EXPECT_EQ(SymbolBaseLength("a$b$$c$$d"), 3u);
  // Different lengths make names unequal before any byte matters. The next line compares only "ab"
  // with "ab", so the differing third byte is outside both lengths.
  EXPECT_EQ(LinkNameEquals("abc", 3, "abd", 2), 0);
  EXPECT_EQ(LinkNameEquals("abc", 2, "abd", 2), 1);
  EXPECT_EQ(LinkNameEquals("abc", 3, "abd", 3), 0);
}

TEST(SymbolIndex, AnEmptyTableHasSixteenBucketsAndFindsNothing) {
  const Image img(Functions({}));
  EXPECT_EQ(img.Find("main"), -1);
  // Sixteen is the floor: no symbols would ask for just 2 x 0 + 2 buckets.
  EXPECT_EQ(LinkSymbolIndexState().bucketCount, 16u);
  EXPECT_EQ(LinkSymbolIndexState().imageBase, img.bytes.data());
}

struct FindRow {
  std::vector<std::pair<std::string, uint64_t>> symbols;
  std::string query;
  int64_t value;  // 0x10 for the first symbol, 0x20 for the second ...
};

TEST(SymbolIndex, ExactNamesWinThenTheLargestOfTheBaseName) {
  // A query with a suffix that matches nothing falls back to its base name: "f$$9" is not in the
  // table, so the larger of "f$$1" (8) and "f$$2" (32) answers with 0x20. An exact "f" of size 4
  // still beats "f$$1" of size 64. Base names compare whole, so "g" and "gx" do not find each
  // other.
  const FindRow rows[] = {
      {{{"f$$1", 8}, {"f$$2", 32}}, "f", 0x20},
      {{{"f$$1", 32}, {"f$$2", 32}}, "f", 0x10},  // equal sizes: the lower index
      {{{"f$$1", 8}, {"f$$2", 4}}, "f$$2", 0x20},  // exact
      {{{"f$$1", 8}, {"f$$2", 32}}, "f$$9", 0x20},
      {{{"f$$1", 64}, {"f", 4}}, "f", 0x20},
      {{{"gx$$1", 8}}, "g", -1},
      {{{"g", 8}}, "gx", -1},
      {{{"$$a", 8}}, "$$b", 0x10},  // both have the empty base name
      {{{"main", 8}, {"main_x", 8}}, "main_x", 0x20},
  };
  for (const FindRow& r : rows) {
    // The image is built inside the loop so that its destructor drops the index before the next
    // row's table is searched.
    const Image img(Functions(r.symbols));
    EXPECT_EQ(img.Find(r.query), r.value) << r.query;
  }
}

TEST(SymbolIndex, OnlyTheGivenLengthOfTheNameTakesPart) {
  const Image img(Functions({{"main", 8}, {"other", 8}}));
  // Four bytes of "main_x" spell "main", so the lookup must not read on to the terminating zero of
  // the query.
  EXPECT_EQ(img.Find("main_x", 4), 0x10);
  EXPECT_EQ(img.Find("other$$3", 5), 0x20);
}

TEST(SymbolIndex, OnlyFunctionsOfTheCodeAreSeen) {
  SbinBuilder b = Functions({{"f", 8}});
  b.Symbol("counter", kSbinKindData, kSbinGlobal, kSbinSectionData, 0x40, 8);
  // This one fails on its section alone and the next on its kind alone, so both conditions are
  // needed to keep them out; "counter" fails on both.
  b.Symbol("g", kSbinKindFunction, kSbinGlobal, kSbinSectionData, 0x50, 8);
  b.Symbol("t", kSbinKindTls, kSbinGlobal, kSbinSectionCode, 0x60, 8);
  const Image img(b);
  EXPECT_EQ(img.Find("f"), 0x10);
  EXPECT_EQ(img.Find("counter"), -1);
  EXPECT_EQ(img.Find("g"), -1);
  EXPECT_EQ(img.Find("t"), -1);
}

TEST(SymbolIndex, ALookupReusesTheIndexAndAnotherCountRebuildsIt) {
  std::vector<std::pair<std::string, uint64_t>> many;
  // Symbol i has the value 0x10 x (i + 1), so fn7 is at 0x80 and fn19 at 0x140.
  for (int i = 0; i < 20; ++i) many.push_back({"fn" + std::to_string(i) + "$$1", 8});
  const Image img(Functions(many));
  EXPECT_EQ(img.Find("fn7"), 0x80);
  const LinkSymbolIndexView first = LinkSymbolIndexState();
  EXPECT_EQ(first.symbolCount, 20u);
  EXPECT_EQ(first.bucketCount, 64u) << "at least 2 x 20 + 2";
  EXPECT_EQ(img.Find("fn19$$1"), 0x140);
  EXPECT_EQ(LinkSymbolIndexState().bucketCount, first.bucketCount);
  // The same image seen with fewer symbols: rebuilt, and the rest unseen.
  EXPECT_EQ(LinkFindSymbol(img.bytes.data(), img.l.symbols, img.l.strings, 5, "fn7", 3), -1);
  EXPECT_EQ(LinkSymbolIndexState().symbolCount, 5u);
  // Five symbols need 2 x 5 + 2 = 12 buckets, which the floor of 16 covers.
  EXPECT_EQ(LinkSymbolIndexState().bucketCount, 16u);
  EXPECT_EQ(LinkFindSymbol(img.bytes.data(), img.l.symbols, img.l.strings, 5, "fn4", 3), 0x50);
}

// The index is keyed on the image and its tables; a writer drops it with
// the image it was built for.
TEST(SymbolIndex, TheIndexFollowsTheTablesAndIsDropped) {
  SbinBuilder b = Functions({{"f", 8}, {"g", 8}});
  std::vector<uint8_t> bytes = b.Bytes();
  SbinHeader h{};
  ASSERT_TRUE(DecodeSbinHeader(bytes.data(), bytes.size(), &h));
  const SbinLayout l = SbinPartOffsets(h);
  EXPECT_EQ(LinkFindSymbol(bytes.data(), l.symbols, l.strings, 2, "g", 1), 0x20);
  // The same bytes moved by one record: the second symbol is now first.
  EXPECT_EQ(LinkFindSymbol(bytes.data(), l.symbols + 32, l.strings, 1, "g", 1), 0x20);
  // Base address, string table and count equal those of the call before; only the symbol table
  // offset differs. An index kept without regard to that offset would still find "g", though the
  // one record seen here is "f".
  EXPECT_EQ(LinkFindSymbol(bytes.data(), l.symbols, l.strings, 1, "g", 1), -1);
  LinkDropSymbolIndex();
  EXPECT_EQ(LinkSymbolIndexState().imageBase, nullptr);
  // Another image in the same buffer, after the drop.
  SbinBuilder other = Functions({{"h", 8}, {"g", 8}});
  // The new "g" keeps its name and its place in the table, so its value is what shows that the
  // answer comes from the new image.
  other.symbols[1].value = 0x300;
  const std::vector<uint8_t> next = other.Bytes();
  // Equal sizes let the copy fit. The two lists also have as many names of the same lengths, so
  // the offsets in l hold for the new bytes as well.
  ASSERT_EQ(next.size(), bytes.size());
  std::copy(next.begin(), next.end(), bytes.begin());
  EXPECT_EQ(LinkFindSymbol(bytes.data(), l.symbols, l.strings, 2, "g", 1), 0x300);
  // No Image owns this buffer, so the index has to be dropped by hand before bytes is freed.
  LinkDropSymbolIndex();
}

// A name offset past the string table reads as the empty name.
TEST(SymbolIndex, NamesStayInsideTheStringTable) {
  SbinBuilder b = Functions({{"f", 8}});
  b.symbols[0].name = 0xFFFF;
  // A second symbol with an empty base name but not an empty full name, so only the first record
  // can be the exact match.
  b.Symbol("$$only", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x80, 4);
  const Image img(b);
  EXPECT_EQ(img.Find("f"), -1);
  EXPECT_EQ(img.Find("", 0), 0x10) << "the empty name is found exactly";
}

// An import record with only the fields these tests set: flags at byte 8 and site at byte 12, the
// rest zero. The returned vector lives until the end of the full expression, long enough for the
// call that takes its data().
std::vector<uint8_t> Record(uint32_t flags, uint32_t site) {
  std::vector<uint8_t> r(16, 0);
  LinkStoreU32(r.data() + 8, flags);
  LinkStoreU32(r.data() + 12, site);
  return r;
}

TEST(SymbolIndex, ImportSiteTests) {
  std::vector<uint8_t> code(16, 0);
  LinkStoreU32(code.data(), 0x94000000);     // bl
  LinkStoreU32(code.data() + 4, 0x90000001);  // adrp x1
  LinkStoreU32(code.data() + 12, 0x94000000);
  const uint64_t n = code.size();
  EXPECT_EQ(IsBlImportSite(Record(kSbinKindFunction, 0).data(), code.data(), n), 1);
  EXPECT_EQ(IsBlImportSite(Record(kSbinKindFunction, 12).data(), code.data(), n), 1);
  EXPECT_EQ(IsBlImportSite(Record(kSbinKindFunction, 13).data(), code.data(), n), 0) << "the last 3 bytes";
  EXPECT_EQ(IsBlImportSite(Record(kSbinKindFunction, 2).data(), code.data(), n), 0) << "not a multiple of 4";
  // Adding 4 to this site in 32 bits wraps to 2, which would look like a place inside the 16
  // bytes.
  EXPECT_EQ(IsBlImportSite(Record(kSbinKindFunction, 0xFFFFFFFE).data(), code.data(), n), 0);
  EXPECT_EQ(IsBlImportSite(Record(kSbinKindData, 0).data(), code.data(), n), 0) << "the kind is checked";
  EXPECT_EQ(IsBlImportSite(Record(kSbinKindFunction | kImportNativeSlot, 0).data(), code.data(), n), 0);
  EXPECT_EQ(IsBlImportSite(Record(kSbinKindFunction, 4).data(), code.data(), n), 0) << "an adrp";
  // The flag settles the answer by itself: the site lies far outside the code and the kind is
  // data, yet the result is 1. kImportAddress does the same for the adrp test below.
  EXPECT_EQ(IsBlImportSite(Record(kImportPcrel | kSbinKindData, 0x999).data(), code.data(), n), 1);

  // The pair takes 8 bytes, 4 to 12, and fits. Its second word is zero here, so the answer rests
  // on the adrp alone.
  EXPECT_EQ(IsAdrpImportSite(Record(kSbinKindFunction, 4).data(), code.data(), n), 1);
  EXPECT_EQ(IsAdrpImportSite(Record(kSbinKindData, 4).data(), code.data(), n), 1) << "the kind is not checked";
  EXPECT_EQ(IsAdrpImportSite(Record(kSbinKindFunction, 0).data(), code.data(), n), 0) << "a bl";
  EXPECT_EQ(IsAdrpImportSite(Record(kSbinKindFunction, 12).data(), code.data(), n), 0) << "no room for a pair";
  EXPECT_EQ(IsAdrpImportSite(Record(kImportAddress, 0x999).data(), code.data(), n), 1);
}

}  // namespace
}  // namespace zav::link
