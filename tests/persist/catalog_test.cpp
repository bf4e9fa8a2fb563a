// The arena catalog: reading its lines, choosing ids, rewriting the file
// through its sibling, and mounting by id with the identity check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaObject;
using arena_test::ArenaTest;
using arena_test::Exists;
using arena_test::I;
using arena_test::MustCreate;
using arena_test::ReadFile;
using arena_test::S;
using arena_test::StrVar;
using arena_test::WriteFile;

// Lower case, as ArenaUuidFormat writes it, so rewritten files can be compared with it directly.
// The last of its 16 bytes is 0xFF.
constexpr char kUuidA[] = "00112233445566778899aabbccddeeff";

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string UuidOf(ArenaRecord* r) {
  // 32 hex digits and the terminator.
  char text[33];
  ArenaUuidFormat(HeaderForRead(r)->arenaUuid, text);
  return text;
}

class CatalogTest : public ArenaTest {
 protected:
  // The catalog is global to the process. Clearing its path and count keeps one test's entries
  // from the next, and CreateRefusesWithoutACatalogOrWhenItIsFull needs to start with no path set.
  void TearDown() override {
    ArenaTest::TearDown();
    g_Arena.catalog.ArenaCatalogPath[0] = 0;
    g_Arena.catalog.count = 0;
  }
  std::string cat_ = dir_.Path("arenas.cat");
};

TEST(CatalogText, HexDigitsAndUuidsInBothCasesOutInLowerCase) {
  const struct {
    char c;
    int64_t value;
  } digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                {'F', 15}, {'g', -1}, {'G', -1}, {' ', -1}, {0, -1}};
  for (const auto& d : digits) EXPECT_EQ(ArenaHexDigit(static_cast<uint8_t>(d.c)), d.value) << d.c;
  uint8_t bytes[16];
  ASSERT_EQ(ArenaUuidParse("00112233445566778899AABBCCDDEEFF", bytes), 1u);
  char text[33];
  ArenaUuidFormat(bytes, text);
  EXPECT_STREQ(text, kUuidA);
  // Still 32 characters long, with an X as the twentieth, so the refusal comes from the digit and
  // not from the length.
  EXPECT_EQ(ArenaUuidParse("0011223344556677889XAABBCCDDEEFF", bytes), 0u);
}

TEST_F(CatalogTest, AMissingFileIsAnEmptyCatalogThatTheFirstCreateWrites) {
  EXPECT_EQ(ArenaCatalogRead(cat_.c_str()), 0);
  EXPECT_STREQ(g_Arena.catalog.ArenaCatalogPath, cat_.c_str());
  EXPECT_FALSE(Exists(cat_));
  ArenaRecord* r = ArenaCatalogCreate(dir_.Path("first.arena").c_str(), 0, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->arenaId, 1u);
  // The whole file is one line: uuid, decimal id, path and a line feed, with the uuid taken from
  // the new arena's own header.
  EXPECT_EQ(FileText(cat_), UuidOf(r) + " 1 " + dir_.Path("first.arena") + "\n");
  EXPECT_FALSE(Exists(cat_ + ".tmp"));
}

TEST_F(CatalogTest, CreateRefusesWithoutACatalogOrWhenItIsFull) {
  EXPECT_EQ(ArenaCatalogCreate(dir_.Path("a").c_str(), 0, 0), nullptr);
  EXPECT_EQ(ArenaCatalogRead(cat_.c_str()), 0);
  // Only the count is raised; the entries stay unfilled. Both refusals must come before the arena
  // file is made, which the check for the file at the end proves.
  g_Arena.catalog.count = kArenaCatalogEntries;
  EXPECT_EQ(ArenaCatalogCreate(dir_.Path("a").c_str(), 0, 0), nullptr);
  EXPECT_FALSE(Exists(dir_.Path("a")));
}

TEST_F(CatalogTest, LinesLoadWithTheirQuirksAndMalformedOnesAreSkipped) {
  // Three lines are good: id 0042, the one ending in a carriage return, and the last. A line needs
  // at least 36 bytes: 32 digits, a space, an id and a space. With id 9 and no path it has 35 and
  // is skipped; with id 10 it has 36 and loads with an empty path.
  const std::string text =
      std::string(kUuidA) + " 0042 /data/with space/a.arena\n" + "00112233445566778899AABBCCDDEEF0 7 /x/crlf\r\n" +
      "\n" + std::string(kUuidA) + " 0 /zero\n" +  // id 0
      std::string(kUuidA) + " 65536 /big\n" +      // id too large
      std::string(kUuidA) + " 99999999999999999999999 /wraps\n" + std::string(kUuidA) + "x9 /no-space\n" +
      std::string(kUuidA) + " 12/no-space-after-id\n" + std::string(kUuidA) + " /no-digits\n" + "short line\n" +
      "0011223344556677889XAABBCCDDEEFF 3 /bad-hex\n" + std::string(kUuidA) + " 9 \n" +  // 35 bytes: too short
      std::string(kUuidA) + " 10 ";  // no path, and no line feed at the end
  WriteFile(cat_, text);
  // One malformed line is enough for -1, yet the good lines are still in the table, so -1 does not
  // mean that nothing was loaded.
  EXPECT_EQ(ArenaCatalogRead(cat_.c_str()), -1);
  ASSERT_EQ(g_Arena.catalog.count, 3u);
  const ArenaCatalogEntry& a = g_Arena.catalog.entries[0];
  EXPECT_EQ(a.id, 42u);
  EXPECT_STREQ(a.path, "/data/with space/a.arena");
  EXPECT_EQ(a.uuid[15], 0xFF);
  // Only the line feed ends a line; the carriage return stays part of the path.
  EXPECT_STREQ(g_Arena.catalog.entries[1].path, "/x/crlf\r");
  EXPECT_EQ(g_Arena.catalog.entries[1].uuid[15], 0xF0);
  EXPECT_STREQ(g_Arena.catalog.entries[2].path, "");
  EXPECT_EQ(g_Arena.catalog.entries[2].id, 10u);
  EXPECT_EQ(ArenaCatalogFindId(7), &g_Arena.catalog.entries[1]);
  EXPECT_EQ(ArenaCatalogFindId(8), nullptr);
  // The rewrite writes lowercase digits and ids without leading zeros.
  ASSERT_EQ(ArenaCatalogSave(), 1u);
  // Just the three loaded entries are written, so the malformed lines are gone from the file. The
  // last entry gains the line feed it lacked.
  EXPECT_EQ(FileText(cat_), std::string(kUuidA) + " 42 /data/with space/a.arena\n" +
                                "00112233445566778899aabbccddeef0 7 /x/crlf\r\n" + kUuidA + " 10 \n");
  // A second read replaces path and table.
  WriteFile(dir_.Path("other.cat"), "");
  EXPECT_EQ(ArenaCatalogRead(dir_.Path("other.cat").c_str()), 0);
  EXPECT_EQ(g_Arena.catalog.count, 0u);
}

TEST_F(CatalogTest, OnlyTheFirst1024EntriesAndTheFirst1048575BytesAreRead) {
  std::string text;
  for (int i = 1; i <= 1100; ++i) text += std::string(kUuidA) + " " + std::to_string(i) + " /p\n";
  WriteFile(cat_, text);
  // The 76 lines beyond the table's 1024 entries are dropped without counting as malformed; the
  // result is the number loaded, not -1.
  EXPECT_EQ(ArenaCatalogRead(cat_.c_str()), 1024);
  EXPECT_EQ(g_Arena.catalog.entries[1023].id, 1024u);

  // Only the first 1048575 bytes are read: a line cut there, 40 bytes of
  // it in the buffer (35 before its path), is parsed like any other.
  const uint64_t first_line = 1048575 - 40;  // with its line feed
  // The first line is 32 digits, 4 bytes of " 5 /", 1048498 q's and a line feed: 1048535 bytes.
  // That leaves 40 for the second line, 35 up to its path and then the 5 of "/cut-".
  std::string big = std::string(kUuidA) + " 5 /" + std::string(first_line - 36 - 1, 'q') + "\n";
  big += std::string(kUuidA) + " 6 /cut-here\n";
  WriteFile(cat_, big);
  EXPECT_EQ(ArenaCatalogRead(cat_.c_str()), 2);
  EXPECT_EQ(g_Arena.catalog.entries[0].id, 5u);
  // A path is cut to 255 characters, here the slash and 254 q's, and its line still counts as
  // good.
  EXPECT_EQ(std::string(g_Arena.catalog.entries[0].path), "/" + std::string(254, 'q'));
  EXPECT_EQ(g_Arena.catalog.entries[1].id, 6u);
  EXPECT_STREQ(g_Arena.catalog.entries[1].path, "/cut-");
}

TEST_F(CatalogTest, IdsAreTheLowestFreeOnesSkippingOpenArenas) {
  ASSERT_EQ(ArenaCatalogRead(cat_.c_str()), 0);
  // Opened without the catalog, so id 2 is taken only for as long as this arena stays open. The
  // creates below therefore get 1 and then 3.
  ASSERT_NE(MustCreate(dir_.Path("outside"), 0, 2), nullptr);
  ArenaRecord* a = ArenaCatalogCreate(dir_.Path("a").c_str(), 0, 0);
  ArenaRecord* b = ArenaCatalogCreate(dir_.Path("b").c_str(), 0, kArenaFlagJournal);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->arenaId, 1u);
  EXPECT_EQ(b->arenaId, 3u);
  EXPECT_EQ(g_Arena.catalog.count, 2u);
  // The entry must carry the uuid of the file's header, since mounting compares the two.
  EXPECT_EQ(std::memcmp(g_Arena.catalog.entries[1].uuid, HeaderForRead(b)->arenaUuid, 16), 0);
  // Closing or deleting an arena leaves its entry.
  ArenaCloseFile(a);
  EXPECT_EQ(ArenaCatalogRead(cat_.c_str()), 2);
  ArenaRecord* c = ArenaCatalogCreate(dir_.Path("c").c_str(), 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->arenaId, 4u);  // 1 and 3 are in the catalog, 2 is open
  // With the outside arena closed nothing holds id 2, so the next create takes it in preference to
  // 5.
  ArenaCloseFile(ArenaRegistryLookup(2));
  ArenaRecord* d = ArenaCatalogCreate(dir_.Path("d").c_str(), 0, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->arenaId, 2u);
  EXPECT_EQ(ArenaCatalogRead(cat_.c_str()), 4);
}

TEST_F(CatalogTest, AFailedRewriteDropsTheEntryAndClosesTheNewArena) {
  // A missing folder reads like a missing file: the result is 0 and the path is kept. The failure
  // shows only when the create saves the catalog, after the arena file has been made.
  const std::string unwritable = dir_.Path("no-such-folder/arenas.cat");
  EXPECT_EQ(ArenaCatalogRead(unwritable.c_str()), 0);
  const std::string path = dir_.Path("made.arena");
  EXPECT_EQ(ArenaCatalogCreate(path.c_str(), 0, 0), nullptr);
  EXPECT_EQ(g_Arena.catalog.count, 0u);
  // The new file is left on disk; only the table entry and the open arena are undone.
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ArenaRegistryLookup(1), nullptr);
  ArenaRecord* r = ArenaOpenPath(path.c_str());  // closed, not locked
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->arenaId, 1u);
}

TEST_F(CatalogTest, MountOpensTheRecordedArenaAndRefusesAnotherOneAtItsPath) {
  ArenaObject o;
  StrVar cat(cat_);
  StrVar path(dir_.Path("m.arena"));
  EXPECT_EQ(o.Call(Arena_CatalogLoad, {S(cat)}), 0u);
  const uint64_t id = o.Call(Arena_CreateInCatalog, {S(path), I(0), I(0)});
  ASSERT_EQ(id, 1u);
  // A marker value that shows, after the close and the mount, that the same contents came back.
  ASSERT_EQ(o.Call(Arena_WriteQ, {I(ArenaPtrMake(id, 131072)), I(0), I(1234)}), 1u);
  EXPECT_EQ(o.Call(Arena_Close), 1u);
  EXPECT_EQ(o.Call(Arena_Mount, {I(2), I(0)}), 0u);  // not in the catalog
  ASSERT_EQ(o.Call(Arena_Mount, {I(id), I(kArenaFlagWindowed)}), 1u);
  EXPECT_EQ(o.record()->windowed, 1u);
  EXPECT_EQ(o.Call(Arena_ReadQ, {I(ArenaPtrMake(id, 131072)), I(0)}), 1234u);
  EXPECT_EQ(o.Call(Arena_Close), 1u);

  // Another arena with the same id at that path: another uuid, refused.
  ASSERT_NE(MustCreate(path.Text(), 0, id), nullptr);
  ArenaCloseFile(ArenaRegistryLookup(id));
  const std::string said = "arena: " + path.Text() + " refused: it is not the arena the catalog names\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(o.Call(Arena_Mount, {I(id), I(0)}), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
  // A refused mount must leave neither an open arena in the registry nor a record on the object.
  EXPECT_EQ(ArenaRegistryLookup(id), nullptr);
  EXPECT_EQ(o.record(), nullptr);
  // The right uuid under another id in the file: refused too.
  ArenaRecord* other = MustCreate(path.Text(), 0, 9);
  ASSERT_NE(other, nullptr);
  // The uuid now matches entry 0, so the mismatch left is id 9 in the file against id 1 in the
  // catalog. Both parts of the identity have to be compared.
  std::memcpy(HeaderForWrite(other)->arenaUuid, g_Arena.catalog.entries[0].uuid, 16);
  ArenaCloseFile(other);
  testing::internal::CaptureStderr();
  EXPECT_EQ(o.Call(Arena_Mount, {I(id), I(0)}), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
  EXPECT_EQ(ArenaRegistryLookup(9), nullptr);
  // A missing file.
  ASSERT_EQ(unlink(path.Text().c_str()), 0);
  EXPECT_EQ(o.Call(Arena_Mount, {I(id), I(0)}), 0u);
  EXPECT_EQ(o.Call(Arena_OpenError), kArenaOpenErrorFile);
}

TEST_F(CatalogTest, MountOpensAnEntryWhosePathEndsInACarriageReturn) {
  const std::string path = dir_.Path("cr.arena\r");
  ArenaRecord* r = MustCreate(path, 0, 11);
  ASSERT_NE(r, nullptr);
  const std::string uuid = UuidOf(r);
  ArenaCloseFile(r);
  // The carriage return belongs to the file's real name here. Stripping it when reading the line
  // would make the mount look for a different file.
  WriteFile(cat_, uuid + " 11 " + path + "\n");
  ASSERT_EQ(ArenaCatalogRead(cat_.c_str()), 1);
  ArenaRecord* m = ArenaCatalogMount(11, 0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->path), path);
}

TEST_F(CatalogTest, CatalogLoadReportsMalformedLinesAsMinusOne) {
  ArenaObject o;
  WriteFile(cat_, "bad\n");
  StrVar cat(cat_);
  // Call returns an unsigned word, so the cast is needed to see -1.
  EXPECT_EQ(static_cast<int64_t>(o.Call(Arena_CatalogLoad, {S(cat)})), -1);
  // A default StrVar has length 0 and a null pointer. Loading it gives 0 and clears the stored
  // path, the state in which ArenaCatalogCreate refuses.
  StrVar none;
  EXPECT_EQ(o.Call(Arena_CatalogLoad, {S(none)}), 0u);
  EXPECT_STREQ(g_Arena.catalog.ArenaCatalogPath, "");
}

}  // namespace
