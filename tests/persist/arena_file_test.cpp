// Arena files: the bytes of a new file, create, open and close with their
// failure codes, the file lock, the pool limit, temporary arenas and the
// crash marker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaTest;
using arena_test::Exists;
using arena_test::FileLength;
using arena_test::MustCreate;
using arena_test::ReadFile;
using arena_test::WriteFile;

// Reads the header through a descriptor of its own, so it sees the file and not a record in
// memory. It takes no lock and can look at a file that an open arena holds. A missing file gives a
// header of zeros.
ArenaHeader HeaderOfFile(const std::string& path) {
  ArenaHeader h = {};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    (void)pread(fd, &h, sizeof h, 0);
    close(fd);
  }
  return h;
}

// Overwrites bytes in place; the file is opened without truncation, so the rest stays as it was. A
// failed ASSERT leaves only this helper, not the test that called it.
void Patch(const std::string& path, uint64_t offset, const void* bytes, uint64_t n) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes, n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
  close(fd);
}

template <typename T>
void PatchWord(const std::string& path, uint64_t offset, T value) {
  // The type T sets how many bytes are written. A uint32_t at offset 12 changes the flags and
  // stops before the arena id at 16.
  Patch(path, offset, &value, sizeof value);
}

// A failed open of a missing file, so that the reason word holds 2.
void SetOpenErrorToFile(const arena_test::TempDir& dir) {
  // The reason word is not reset by a success, so a test needs a known value in it first. Any
  // other value found later was then set by the call under test.
  ASSERT_EQ(ArenaOpenPath(dir.Path("missing").c_str()), nullptr);
  ASSERT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorFile);
}

// One requested size with the layout it must give, in bytes apart from pageCount. Page 0 holds the
// header and the page table starts at 65536. A plain arena's data follows the table; a journaled
// arena puts its sum table there first, so journalSumTable equals plainDataStart.
struct LayoutRow {
  uint64_t requested, fileSize, pageCount, plainDataStart, journalDataStart, journalSumTable;
};

TEST_F(ArenaTest, NewFileSizesAndLayoutFollowThePageCount) {
  // The rows fit 16 bytes per page in the page table and 8 in the sum table, both rounded up to
  // whole pages of 65536. For 4097 pages the page table needs 65552 bytes, so two pages, and plain
  // data starts at 65536 + 131072 = 196608. The sum table needs 32776 bytes, so one page, and
  // journaled data starts at 262144.
  const LayoutRow rows[] = {
      {0, 262144, 4, 131072, 196608, 131072},
      {1, 262144, 4, 131072, 196608, 131072},
      {262144, 262144, 4, 131072, 196608, 131072},
      {262145, 327680, 5, 131072, 196608, 131072},
      {268435457, 268500992, 4097, 196608, 262144, 196608},
      {1073741824, 1073741824, 16384, 327680, 458752, 327680},
      {4294967296, 4294967296, 65536, 1114112, 1638400, 1114112},
  };
  for (const LayoutRow& row : rows) {
    for (const bool journaled : {false, true}) {
      const std::string path = dir_.Path("a" + std::to_string(row.requested) + (journaled ? "j" : "p"));
      ArenaRecord* r = MustCreate(path, row.requested, 5, journaled ? uint64_t{kArenaFlagJournal} : 0);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->size, row.fileSize);
      ArenaCloseFile(r);
      // The header is read after the close, because closing a journaled arena writes a checkpoint
      // that changes ckSeq. Read earlier, the file could still show the state from create.
      const ArenaHeader h = HeaderOfFile(path);
      SCOPED_TRACE(path);
      EXPECT_EQ(FileLength(path), static_cast<int64_t>(row.fileSize));
      EXPECT_EQ(h.size, row.fileSize);
      EXPECT_EQ(h.pageCount, row.pageCount);
      EXPECT_EQ(h.dataStart, journaled ? row.journalDataStart : row.plainDataStart);
      // A new arena has handed out nothing, so its top lies at the first data byte.
      EXPECT_EQ(h.top, h.dataStart);
      EXPECT_EQ(h.sumTableOffset, journaled ? row.journalSumTable : 0u);
      EXPECT_EQ(h.ckSeq, journaled ? 2u : 0u);  // 1 at create, raised by the checkpoint of close
      // Only a journaled arena keeps a checksum in its header; in a plain one the word stays 0.
      EXPECT_EQ(h.headerChecksum, journaled ? HeaderChecksum(&h) : 0u);
      EXPECT_EQ(h.flags, journaled ? uint64_t{kArenaFlagJournal} : 0u);
      (void)unlink(path.c_str());
    }
  }
}

TEST_F(ArenaTest, NewFileHoldsTheHeaderFieldsAndZerosEverywhereElse) {
  const std::string path = dir_.Path("new.arena");
  ArenaRecord* r = MustCreate(path, 327680, 321, kArenaFlagNoCaches);
  ASSERT_NE(r, nullptr);
  ArenaCloseFile(r);
  std::vector<uint8_t> bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 327680u);
  ArenaHeader h;
  std::memcpy(&h, bytes.data(), sizeof h);
  EXPECT_EQ(std::memcmp(h.magic, "ZAVARENA", 8), 0);
  EXPECT_EQ(h.version, 3u);
  EXPECT_EQ(h.flags, kArenaFlagNoCaches);
  EXPECT_EQ(h.arenaId, 321u);
  EXPECT_EQ(h.nextStamp, 1u);
  EXPECT_EQ(h.pageTableOffset, 65536u);
  // Blank the fields that create writes; every other byte of the file is 0.
  const uint8_t uuid[16] = {};
  EXPECT_NE(std::memcmp(h.arenaUuid, uuid, 16), 0);
  // These 32 bytes are the magic (8), version (4), flags (4), arena id (8) and size (8).
  std::memset(bytes.data(), 0, 32);  // magic .. size
  std::memset(bytes.data() + offsetof(ArenaHeader, top), 0, 8);
  std::memset(bytes.data() + offsetof(ArenaHeader, arenaUuid), 0, 32);  // uuid, nextStamp
  // Three words of 8 bytes: the page table offset at 80, the page count at 88 and the data start
  // at 96.
  std::memset(bytes.data() + offsetof(ArenaHeader, pageTableOffset), 0, 24);
  // ASSERT stops at the first byte that is not 0, so a wrong layout gives one message and not
  // thousands.
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(ArenaTest, TwoArenasGetDifferentUuids) {
  ArenaRecord* a = MustCreate(dir_.Path("u1"), 0, 1);
  ArenaRecord* b = MustCreate(dir_.Path("u2"), 0, 2);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_NE(std::memcmp(HeaderForRead(a)->arenaUuid, HeaderForRead(b)->arenaUuid, 16), 0);
}

TEST_F(ArenaTest, OpenTakesTheRecordFromTheHeaderAndTheExtraFlagsOnlyForTheMapping) {
  const std::string path = dir_.Path("o.arena");
  ArenaRecord* r = MustCreate(path, 0, 77, kArenaFlagNoCaches | kArenaFlagBlockPrefix);
  ASSERT_NE(r, nullptr);
  ArenaCloseFile(r);
  // Windowed is passed for this mapping only. It shows in r->windowed but neither in r->flags,
  // which come from the header, nor in the file, as the second open below shows.
  r = ArenaOpenFile(path.c_str(), kArenaFlagWindowed, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->arenaId, 77u);
  EXPECT_EQ(r->flags, kArenaFlagNoCaches | kArenaFlagBlockPrefix);
  EXPECT_EQ(r->windowed, 1u);
  // A windowed record has no base address, so adding an offset to base does not work for it.
  EXPECT_EQ(r->base, 0u);
  EXPECT_EQ(r->windowBudget, 4u);
  EXPECT_EQ(r->threadCaches, 0u);
  EXPECT_EQ(std::string(r->path), path);
  EXPECT_EQ(ArenaRegistryLookup(77), r);
  // Kept in a local because the record goes back to the pool at the close, and the next open may
  // fill the same one.
  const uint64_t instance = r->instance;
  ArenaCloseFile(r);
  EXPECT_EQ(ArenaRegistryLookup(77), nullptr);
  r = ArenaOpenPath(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->windowed, 0u);
  EXPECT_GT(r->instance, instance);  // every mapping takes the next counter value
  // This open passed no flags, so the thread caches are off because of the NoCaches flag stored in
  // the header.
  EXPECT_EQ(r->threadCaches, 0u);
}

TEST_F(ArenaTest, ThreadCachesFollowTheMappingFlags) {
  ArenaRecord* plain = MustCreate(dir_.Path("c1"), 0, 1, 0);
  ArenaRecord* quarantine = MustCreate(dir_.Path("c2"), 0, 2, kArenaFlagQuarantine);
  ASSERT_TRUE(plain != nullptr && quarantine != nullptr);
  EXPECT_EQ(plain->threadCaches, 1u);
  // Thread caches are on by default. The quarantine flag turns them off, as NoCaches does in the
  // test above.
  EXPECT_EQ(quarantine->threadCaches, 0u);
  // The slot is the index of the record in the pool's array; subtracting the pointers counts
  // records, not bytes.
  EXPECT_EQ(plain->slot, static_cast<uint64_t>(plain - g_Arena.pool.records));
}

TEST_F(ArenaTest, TheFileLockKeepsASecondCreateOrOpenOut) {
  const std::string path = dir_.Path("locked.arena");
  ArenaRecord* r = MustCreate(path, 0, 12);
  ASSERT_NE(r, nullptr);
  SetOpenErrorToFile(dir_);
  // Both attempts come from the process that already holds the lock, so the lock has to work
  // between two descriptors of one process. POSIX record locks taken with fcntl belong to the
  // process and would let this through.
  EXPECT_EQ(ArenaOpenPath(path.c_str()), nullptr);
  EXPECT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorLocked);
  SetOpenErrorToFile(dir_);
  // Id 13 is free, so the lock is the only thing that can refuse this create.
  EXPECT_EQ(ArenaCreateFile(path.c_str(), 0, 13, 0), nullptr);
  EXPECT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorLocked);
  // Create must take the lock before it empties the file. In the other order this refused call
  // would have wiped an arena that is in use.
  EXPECT_EQ(HeaderOfFile(path).arenaId, 12u);  // the refused create left the file alone
  ArenaCloseFile(r);
  r = ArenaOpenPath(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorLocked);  // a success does not reset the reason
}

TEST_F(ArenaTest, CreateReplacesAnExistingFileEvenWhenItFailsLater) {
  const std::string path = dir_.Path("old.txt");
  WriteFile(path, std::string(5000, 'x'));
  ArenaRecord* r = MustCreate(path, 0, 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(FileLength(path), 262144);
  ArenaCloseFile(r);

  // With the pool full the mapping fails after the file was emptied and sized.
  WriteFile(path, std::string(5000, 'x'));
  std::vector<ArenaRecord*> temps;
  // Sixty-three temporary arenas fill the pool. The check on id 61440 + 62 = 61502 shows that the
  // last of them was really made.
  for (int i = 0; i < 63; ++i) temps.push_back(ArenaCreateFile(nullptr, 0, 0, kArenaFlagTemp));
  ASSERT_EQ(temps.back(), ArenaRegistryLookup(61440 + 62));
  EXPECT_EQ(ArenaCreateFile(path.c_str(), 0, 3, 0), nullptr);
  const std::vector<uint8_t> bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), 262144u);
  // The old text is gone, and no header has been written either: 262144 zeros remain. A create
  // that fails this late does not give back what the file held before.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 262144);
}

TEST_F(ArenaTest, SixtyThreeArenasAreTheLimitUntilOneCloses) {
  // Made and closed while there is still room, so that the open further down has a valid file and
  // can fail only for want of a record.
  ArenaRecord* spare = MustCreate(dir_.Path("spare"), 0, 99);
  ASSERT_NE(spare, nullptr);
  ArenaCloseFile(spare);
  std::vector<ArenaRecord*> open;
  for (int i = 0; i < 63; ++i) {
    // These ids run from 100 to 162 and stay clear of 99 and 500, which the refused calls use.
    open.push_back(MustCreate(dir_.Path("n" + std::to_string(i)), 0, 100 + static_cast<uint64_t>(i)));
    ASSERT_NE(open.back(), nullptr);
  }
  EXPECT_EQ(ArenaOpenPath(dir_.Path("spare").c_str()), nullptr);
  EXPECT_EQ(ArenaCreateFile(dir_.Path("extra").c_str(), 0, 500, 0), nullptr);
  EXPECT_EQ(ArenaCreateFile(nullptr, 0, 0, kArenaFlagTemp), nullptr);
  // The refusals must not register an id whose arena has no record.
  EXPECT_EQ(ArenaRegistryLookup(99), nullptr);
  EXPECT_EQ(ArenaRegistryLookup(500), nullptr);
  ArenaRecord* closed = open[10];
  ArenaCloseFile(closed);
  ArenaRecord* again = ArenaOpenPath(dir_.Path("spare").c_str());
  // Only slot 10 is free at this point, so the new arena must land in the very record that was
  // closed.
  EXPECT_EQ(again, closed);  // the freed slot
  EXPECT_EQ(ArenaRegistryLookup(99), again);
}

TEST_F(ArenaTest, AFailedCreateOrOpenLeavesThePoolAsItWas) {
  ArenaRecord* first = MustCreate(dir_.Path("a"), 0, 1);
  ASSERT_NE(first, nullptr);
  WriteFile(dir_.Path("junk"), std::string(4096, 'j'));
  // Two different failures: a file whose header does not validate, and a valid path with an id
  // that is in use.
  EXPECT_EQ(ArenaOpenPath(dir_.Path("junk").c_str()), nullptr);
  EXPECT_EQ(ArenaCreateFile(dir_.Path("b").c_str(), 0, 1, 0), nullptr);  // id 1 is registered
  ArenaRecord* next = MustCreate(dir_.Path("c"), 0, 2);
  // The next arena takes the record right after the first one, so neither failure kept a slot. A
  // leaked slot would bring the limit of 63 closer with each failed call.
  EXPECT_EQ(next, first + 1);
}

TEST_F(ArenaTest, CreateRefusesBeforeTakingAnything) {
  SetOpenErrorToFile(dir_);
  // Without the temporary flag a path is required, so null is refused. The next call fails because
  // 65536 is one above the largest id.
  EXPECT_EQ(ArenaCreateFile(nullptr, 0, 5, 0), nullptr);
  EXPECT_EQ(ArenaCreateFile(dir_.Path("x").c_str(), 0, 65536, 0), nullptr);
  ASSERT_NE(MustCreate(dir_.Path("y"), 0, 40), nullptr);
  EXPECT_EQ(ArenaCreateFile(dir_.Path("z").c_str(), 0, 40, 0), nullptr);
  // Neither file exists, so the id is checked before the file is created. In the other order a bad
  // or duplicate id could empty a file that was already there.
  EXPECT_FALSE(Exists(dir_.Path("x")));
  EXPECT_FALSE(Exists(dir_.Path("z")));
  EXPECT_EQ(ArenaCreateFile(dir_.Path("nodir/a").c_str(), 0, 41, 0), nullptr);
  EXPECT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorFile);
  EXPECT_EQ(ArenaOpenPath(nullptr), nullptr);
}

TEST_F(ArenaTest, ArenaIdZeroWorksThroughItsRecordButIsNeverRegistered) {
  ArenaRecord* r = MustCreate(dir_.Path("zero"), 0, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ArenaRegistryLookup(0), nullptr);
  EXPECT_NE(ArenaDataAddr(r, 131072), 0u);
  // An arena pointer finds its arena by id through the registry, and id 0 is never in it. Only
  // code that holds the record, as ArenaDataAddr does, can reach this data.
  EXPECT_EQ(ArenaPtrResolveQuiet(ArenaPtrMake(0, 131072)), 0u);
}

TEST_F(ArenaTest, TemporaryArenasTakeTheFirstFreeTemporaryId) {
  SetOpenErrorToFile(dir_);
  // A temporary arena may name its id, but only from the temporary range: 100 and 65535 are
  // refused, while 65534 is accepted further down. Id 0 asks for the first free one, starting at
  // 61440.
  EXPECT_EQ(ArenaCreateFile(nullptr, 0, 100, kArenaFlagTemp), nullptr);
  EXPECT_EQ(ArenaCreateFile(nullptr, 0, 65535, kArenaFlagTemp), nullptr);
  ArenaRecord* a = ArenaCreateFile(nullptr, 0, 0, kArenaFlagTemp);
  ArenaRecord* b = ArenaCreateFile(nullptr, 0, 0, kArenaFlagTemp | kArenaFlagJournal);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->arenaId, 61440u);
  EXPECT_EQ(b->arenaId, 61441u);
  EXPECT_EQ(b->flags & kArenaFlagJournal, 0u);  // a temporary arena has no journal
  EXPECT_EQ(HeaderForRead(b)->sumTableOffset, 0u);
  EXPECT_STREQ(a->path, "[temp]");
  ArenaRecord* c = ArenaCreateFile(nullptr, 0, 0, kArenaFlagTemp);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->arenaId, 61442u);
  ArenaCloseFile(a);
  ArenaRecord* d = ArenaCreateFile(nullptr, 0, 0, kArenaFlagTemp);
  ASSERT_NE(d, nullptr);
  // With 61440 free again and 61441 and 61442 in use, the search starts from the bottom and does
  // not go on to 61443.
  EXPECT_EQ(d->arenaId, 61440u);
  ArenaRecord* e = ArenaCreateFile(nullptr, 0, 65534, kArenaFlagTemp);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorFile);
  // Its bytes live in the anonymous file; they resolve like any other.
  auto* p = reinterpret_cast<uint64_t*>(ArenaPtrResolve(ArenaPtrMake(65534, 131072)));
  ASSERT_NE(p, nullptr);
  *p = 99;
  EXPECT_EQ(*reinterpret_cast<uint64_t*>(ArenaPtrResolve(ArenaPtrMake(65534, 131072))), 99u);
}

// The header checks of an open: each broken field refuses the file and
// leaves the reason word as it was.
struct HeaderFault {
  const char* what;
  // Byte position in the file. Only the first width bytes of value are written there.
  uint64_t offset;
  uint64_t value;
  // The version is 4 bytes wide and the flags follow it at 12; a width of 8 would overwrite both.
  uint64_t width;
  const char* said;  // the check named on standard error
};

// A refused open, with what it wrote on standard error.
std::string RefusedOpen(const std::string& path) {
  // Capturing starts before the open and ends before the check, so the text holds only what the
  // open wrote. A function that returns a value cannot use ASSERT, hence the EXPECT on the record.
  testing::internal::CaptureStderr();
  ArenaRecord* r = ArenaOpenPath(path.c_str());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, nullptr);
  return said;
}

TEST_F(ArenaTest, OpenRefusesAHeaderThatDoesNotValidate) {
  // The file patched has four pages, with data start and top both at 131072. The message shows
  // which check fired, so the order counts: a size of 196608 also disagrees with the page count of
  // 4, but the minimum is tested first.
  const HeaderFault faults[] = {
      {"magic", 0, 0x414E455241564158ull, 8, "no arena magic"},  // "XAVARENA"
      {"version 2", 8, 2, 4, "unknown version"},
      {"id above 65535", 16, 65536, 8, "arena id out of range"},
      {"size below four pages", 24, 196608, 8, "size below the minimum"},
      {"page count", 88, 5, 8, "page count does not match the size"},
      {"page table offset", 80, 131072, 8, "bad page table offset"},
      {"data start below 131072", 96, 65536, 8, "data start below the minimum"},
      {"top below data start", 32, 65536, 8, "top outside the data"},
      {"top past the size", 32, 262144 + 65536, 8, "top outside the data"},
  };
  const std::string path = dir_.Path("h.arena");
  for (const HeaderFault& f : faults) {
    SCOPED_TRACE(f.what);
    // The previous round left a broken file behind, so the arena is made anew. This also needs id
    // 9 to be free, which holds because a refused open registers nothing.
    ArenaRecord* r = MustCreate(path, 0, 9);
    ASSERT_NE(r, nullptr);
    ArenaCloseFile(r);
    Patch(path, f.offset, &f.value, f.width);
    SetOpenErrorToFile(dir_);
    EXPECT_EQ(RefusedOpen(path), "arena: " + path + " refused: " + f.said + "\n");
    EXPECT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorFile) << "the reason word is left as it was";
    EXPECT_EQ(ArenaRegistryLookup(9), nullptr);
  }
  // Version and flags are two words: version 3 with flags set still opens.
  ArenaRecord* r = MustCreate(path, 0, 9);
  ASSERT_NE(r, nullptr);
  ArenaCloseFile(r);
  PatchWord<uint32_t>(path, 12, 0x0C);
  testing::internal::CaptureStderr();
  r = ArenaOpenPath(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an open that passes says nothing";
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, 0x0Cu);
  // A copy of an open arena: its id is taken.
  const std::vector<uint8_t> bytes = ReadFile(path);
  const std::string copy = dir_.Path("copy.arena");
  WriteFile(copy, std::string(bytes.begin(), bytes.end()));
  // The copy is a separate file with a lock of its own, so the lock cannot refuse it; the id check
  // does.
  EXPECT_EQ(RefusedOpen(copy), "arena: " + copy + " refused: an arena with its id is open\n");
  ArenaCloseFile(r);
  // A file shorter than a header.
  WriteFile(path, std::string("ZAVARENA\3\0\0\0", 12));
  SetOpenErrorToFile(dir_);
  // The twelve bytes carry the right magic and version 3, so the length alone is at fault. It must
  // be checked first, or the remaining fields would be read from bytes the file does not have.
  EXPECT_EQ(RefusedOpen(path), "arena: " + path + " refused: the file is shorter than a header\n");
  EXPECT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorFile);
}

TEST_F(ArenaTest, OpenRefusesAFileCutShorterThanItsHeaderSaysAndNeverMapsPastItsEnd) {
  const std::string path = dir_.Path("cut.arena");
  ArenaRecord* r = MustCreate(path, 327680, 14);
  ASSERT_NE(r, nullptr);
  ArenaCloseFile(r);
  // One whole page is cut off: 262144 bytes remain while the header still says 327680. Touching a
  // mapped page past the end of a file raises SIGBUS, so the open has to refuse.
  ASSERT_EQ(truncate(path.c_str(), 327680 - 65536), 0);
  SetOpenErrorToFile(dir_);
  EXPECT_EQ(RefusedOpen(path), "arena: " + path + " refused: the file is shorter than its size\n");
  EXPECT_EQ(ArenaOpenErrorCode(), kArenaOpenErrorFile);
  // This makes the file longer again, but still one byte short of its size, and that is refused
  // too.
  ASSERT_EQ(truncate(path.c_str(), 327680 - 1), 0);
  EXPECT_EQ(ArenaOpenPath(path.c_str()), nullptr);
  // A longer file opens; the arena stays at the header's size.
  ASSERT_EQ(truncate(path.c_str(), 327680 + 65536), 0);
  r = ArenaOpenPath(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, 327680u);
  // Offset 327680 is the first byte past the arena. The file goes on for another page there, but
  // the header's size is the limit and the pointer does not resolve.
  EXPECT_EQ(ArenaPtrResolveQuiet(ArenaPtrMake(14, 327680)), 0u);
}

TEST_F(ArenaTest, TwoCopiesOfOneArenaCannotBeOpenAtOnce) {
  const std::string path = dir_.Path("orig");
  ArenaRecord* r = MustCreate(path, 0, 33);
  ASSERT_NE(r, nullptr);
  ArenaCloseFile(r);
  const std::vector<uint8_t> bytes = ReadFile(path);
  WriteFile(dir_.Path("copy"), std::string(bytes.begin(), bytes.end()));
  ArenaRecord* first = ArenaOpenPath(path.c_str());
  ASSERT_NE(first, nullptr);
  // The two files have separate locks, but both carry id 33, and a pointer with that id can lead
  // to only one arena. Once the first is closed the copy opens.
  EXPECT_EQ(ArenaOpenPath(dir_.Path("copy").c_str()), nullptr);
  ArenaCloseFile(first);
  EXPECT_NE(ArenaOpenPath(dir_.Path("copy").c_str()), nullptr);
}

TEST_F(ArenaTest, TheRecordKeeps255CharactersOfThePathAndTheMarker250) {
  std::string path = dir_.root();
  // The path grows by nested directories, because a single name may not be longer than 255 bytes
  // on common file systems.
  while (path.size() < 300) {
    path += "/dddddddddddddddddddddddddddddddddddddddd";
    (void)mkdir(path.c_str(), 0755);
  }
  path += "/arena";
  ArenaRecord* r = MustCreate(path, 0, 15);
  ASSERT_NE(r, nullptr);
  // The record's path is a shortened copy. The file itself was created under the full path, so a
  // long path cannot be opened again from the record.
  EXPECT_EQ(std::string(r->path), path.substr(0, 255));
  // The longest marker name takes 250 characters, 6 for the suffix and 1 for the closing zero, 257
  // in all.
  char name[260];
  ArenaCrashMarkerName(path.c_str(), name);
  EXPECT_EQ(std::string(name), path.substr(0, 250) + ".crash");
  ArenaCrashMarkerName("short", name);
  EXPECT_STREQ(name, "short.crash");
}

// The crash hook runs in the fault handler; journaled arenas only get a
// marker, which carries the journal's sequence and record count.
TEST_F(ArenaTest, CrashMarkersAreWrittenForJournaledArenasAndConsumedByTheNextOpen) {
  const std::string journaled = dir_.Path("j.arena");
  const std::string plain = dir_.Path("p.arena");
  ArenaRecord* j = MustCreate(journaled, 0, 20, kArenaFlagJournal);
  ArenaRecord* p = MustCreate(plain, 0, 21);
  ASSERT_TRUE(j != nullptr && p != nullptr);
  ASSERT_NE(ArenaCreateFile(nullptr, 0, 0, kArenaFlagTemp), nullptr);
  NoteArenaWrite(j, 0, 8);  // the header page's pre-image: one record
  // Called directly with signal number 11. Nothing has crashed, so the arenas stay open and can be
  // closed normally below.
  ArenaCrashHook(11);
  const std::vector<uint8_t> marker = ReadFile(journaled + ".crash");
  ASSERT_EQ(marker.size(), 32u);
  ArenaCrashMarker m;
  std::memcpy(&m, marker.data(), 32);
  EXPECT_EQ(std::memcmp(m.magic, "ZAVACRSH", 8), 0);
  EXPECT_EQ(m.signal, 11u);
  EXPECT_EQ(m.journalSeq, 1u);
  EXPECT_EQ(m.journalCount, 1u);
  EXPECT_FALSE(Exists(plain + ".crash"));
  // A temporary arena's path is only the label [temp]; a marker for it would land under that name
  // in the working directory.
  EXPECT_FALSE(Exists("[temp].crash"));
  // A normal close leaves the marker where it is. The next open reads the signal into lastCrash
  // and deletes the file, so the open after that finds 0 again.
  ArenaCloseFile(j);
  ArenaCloseFile(p);

  j = ArenaOpenPath(journaled.c_str());
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->lastCrash, 11u);
  EXPECT_FALSE(Exists(journaled + ".crash"));
  ArenaCloseFile(j);
  j = ArenaOpenPath(journaled.c_str());
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->lastCrash, 0u);
  ArenaCloseFile(j);

  // A short or foreign marker is deleted all the same; a plain arena's
  // open never looks for one.
  for (const std::string& bad : {std::string("ZAVACRSH\x0b\0\0", 11), std::string(32, 'Q')}) {
    // The first bad marker has the right magic but only 11 bytes; the second has all 32 bytes but
    // the wrong magic. Neither may set lastCrash, and neither may stay behind for a later open.
    WriteFile(journaled + ".crash", bad);
    j = ArenaOpenPath(journaled.c_str());
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->lastCrash, 0u);
    EXPECT_FALSE(Exists(journaled + ".crash"));
    ArenaCloseFile(j);
  }
  WriteFile(plain + ".crash", std::string(32, 'Q'));
  p = ArenaOpenPath(plain.c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->lastCrash, 0u);
  EXPECT_TRUE(Exists(plain + ".crash"));
}

TEST_F(ArenaTest, SyncAllAtExitFlushesWithoutClosingAnything) {
  // With no arena open there is nothing to flush, and the answer is 0 as well.
  EXPECT_EQ(ArenaSyncAllAtExit(), 0);
  ArenaRecord* r = MustCreate(dir_.Path("s"), 0, 22);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ArenaSyncAllAtExit(), 0);
  EXPECT_EQ(ArenaRegistryLookup(22), r);
  // The descriptor is still open, so the record remains usable after the flush.
  EXPECT_GE(r->fd, 0);
}

}  // namespace
