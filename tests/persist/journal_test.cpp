// Journaled arenas: write tracking with its fault hook, the journal and its
// checkpoints, recovery at open after a crash, Poll and Sync, RAM mode,
// keep, snapshot export and scrub. A crash is a forked child that ends
// with _exit while its arena is open: its file lock goes with it, and
// everything it wrote into the shared mapping stays in the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaObject;
using arena_test::ArenaTest;
using arena_test::Exists;
using arena_test::FileLength;
using arena_test::I;
using arena_test::MustCreate;
using arena_test::S;
using arena_test::StrVar;

constexpr uint64_t kId = 41;
constexpr uint64_t kPage = kArenaPageBytes;

class JournalTest : public ArenaTest {
 protected:
  void SetUp() override {
    ArenaTest::SetUp();
    (void)EnableArenaProtection();
    path_ = dir_.Path("j.arena");
  }
  void TearDown() override {
    ArenaClock = saved_clock_;
    ArenaTest::TearDown();
  }
  ArenaRecord* Create(uint64_t flags = kArenaFlagJournal, uint64_t size = 4 << 20) {
    return MustCreate(path_, size, kId, flags);
  }
  std::string Journal(uint64_t seq) const { return path_ + "." + std::to_string(seq) + ".jnl"; }
  std::string path_;
  int64_t (*saved_clock_)() = ArenaClock;
};

uint64_t* At(ArenaRecord* r, uint64_t offset) { return reinterpret_cast<uint64_t*>(ArenaOffsetAddr(r, offset)); }

// A write as the engine makes it: noted first.
void EngineWrite(ArenaRecord* r, uint64_t offset, uint64_t value) {
  NoteArenaWrite(r, offset, 8);
  *At(r, offset) = value;
}

// The child runs body and ends without closing anything, as a crash would.
void Crash(const std::function<void()>& body) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(JournalNames, FollowThePathAndTheSequence) {
  char name[kArenaPathBytes];
  JournalName("data/a.arena", 12, name);
  EXPECT_STREQ(name, "data/a.arena.12.jnl");
  JournalName("x", 0, name);
  EXPECT_STREQ(name, "x.0.jnl");
  JournalName("y", 18446744073709551615ull, name);
  EXPECT_STREQ(name, "y.18446744073709551615.jnl");
  const std::string longPath(300, 'p');
  JournalName(longPath.c_str(), 7, name);
  EXPECT_EQ(std::string(name), longPath.substr(0, 230) + ".7.jnl");
}

TEST_F(JournalTest, ANewArenaHasTheEmptyJournalOfSequenceOneAndEachCheckpointMovesOn) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(HeaderForRead(r)->ckSeq, 1u);
  EXPECT_EQ(FileLength(Journal(1)), 4096);
  const std::vector<uint8_t> bytes = arena_test::ReadFile(Journal(1));
  ArenaJournalHeader jh;
  std::memcpy(&jh, bytes.data(), sizeof jh);
  EXPECT_EQ(std::memcmp(bytes.data(), "ZAVEAJNL", 8), 0);
  EXPECT_EQ(jh.sequence, 1u);
  EXPECT_EQ(jh.pageSize, kPage);
  EXPECT_EQ(r->protectActive, 1u);
  for (uint64_t seq = 2; seq <= 4; ++seq) {
    ASSERT_EQ(ArenaCheckpoint(r), 1);
    EXPECT_EQ(HeaderForRead(r)->ckSeq, seq);
    EXPECT_EQ(r->journalSeq, seq);
    EXPECT_FALSE(Exists(Journal(seq - 1)));
    EXPECT_TRUE(Exists(Journal(seq)));
  }
  const ArenaHeader* h = HeaderForRead(r);
  EXPECT_EQ(h->headerChecksum, HeaderChecksum(h));
}

// Blocks parked in a thread cache go back before the checkpoint writes
// anything: the checkpoint's header counts only the live block.
TEST_F(JournalTest, ACheckpointReturnsTheCachedBlocksFirst) {
  for (const uint64_t flags : {uint64_t{kArenaFlagJournal}, uint64_t{kArenaFlagRam}}) {
    ArenaRecord* r = Create(flags);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->threadCaches, 1u);
    const uint64_t kept = ArenaAlloc(r, 48);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ArenaFree(r, ArenaAlloc(r, 48)), 1u);
    ASSERT_GT(CachedBlockCount(r), 0u);
    ASSERT_EQ(ArenaCheckpoint(r), 1);
    EXPECT_EQ(CachedBlockCount(r), 0u);
    ArenaHeader onDisk = {};
    const int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_EQ(pread(fd, &onDisk, sizeof onDisk, 0), static_cast<ssize_t>(sizeof onDisk));
    close(fd);
    EXPECT_EQ(onDisk.allocs, 1u);
    EXPECT_EQ(onDisk.headerChecksum, HeaderChecksum(&onDisk));
    EXPECT_NE(kept, 0u);
    ArenaCloseFile(r);
  }
}

TEST_F(JournalTest, APlainArenasCheckpointOnlySyncs) {
  ArenaRecord* r = Create(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ArenaCheckpoint(r), 1);
  EXPECT_EQ(HeaderForRead(r)->ckSeq, 0u);
  EXPECT_FALSE(Exists(Journal(0)));
  EXPECT_EQ(ArenaCheckpoint(nullptr), 0);
}

// Page 20 of a tracked range of 40 pages: its group of 16 is saved and made
// writable at once; a second write there writes nothing more.
TEST_F(JournalTest, AWriteFaultSavesTheFaultClusterAndWritesRunAgain) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  const uint64_t block = ArenaAlloc(r, 40 * kPage);
  ASSERT_NE(block, 0u);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  ASSERT_GE(r->trackedSize, 24 * kPage);
  ASSERT_EQ(platform_page_protect(r->base, r->size, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE), 0);
  r->trackedSize = 24 * kPage;  // the tracked part ends inside the group
  ProtectArena(r);
  ASSERT_EQ(r->protectActive, 1u);
  const uint64_t before = r->journalCount;
  *reinterpret_cast<volatile uint64_t*>(r->base + 20 * kPage + 8) = 77;
  EXPECT_EQ(*At(r, 20 * kPage + 8), 77u);
  EXPECT_EQ(r->journalCount, before + 8);  // pages 16-23
  for (uint64_t p = 16; p < 24; ++p) EXPECT_EQ(BitTest(r->dirtyBitmap, p), 1u) << p;
  EXPECT_EQ(BitTest(r->dirtyBitmap, 15), 0u);
  *reinterpret_cast<volatile uint64_t*>(r->base + 21 * kPage) = 5;
  EXPECT_EQ(r->journalCount, before + 8);
  // Record k of the interval lies at 4096 + k * 65600.
  const int fd = open(Journal(r->journalSeq).c_str(), O_RDONLY);
  ArenaJournalRecord rec = {};
  ASSERT_EQ(pread(fd, &rec, sizeof rec, 4096 + 65600 * before), 64);
  close(fd);
  EXPECT_EQ(rec.page, 16u);
  EXPECT_EQ(rec.index, before);
  EXPECT_EQ(rec.imageSize, kPage);
}

TEST_F(JournalTest, TheFaultHookLeavesEveryOtherFaultAlone) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  siginfo_t info = {};
  info.si_signo = SIGSEGV;
  info.si_code = SEGV_ACCERR;
  info.si_addr = reinterpret_cast<void*>(r->base);
  siginfo_t mapErr = info;
  mapErr.si_code = SEGV_MAPERR;
  siginfo_t elsewhere = info;
  elsewhere.si_addr = &info;
  EXPECT_EQ(ArenaFaultHook(SIGBUS, &info, nullptr), 0);
  EXPECT_EQ(ArenaFaultHook(SIGSEGV, nullptr, nullptr), 0);
  EXPECT_EQ(ArenaFaultHook(SIGSEGV, &mapErr, nullptr), 0);
  EXPECT_EQ(ArenaFaultHook(SIGSEGV, &elsewhere, nullptr), 0);
  // The thread that holds the tracking lock is refused at once.
  TrackLock(r);
  EXPECT_EQ(ArenaFaultHook(SIGSEGV, &info, nullptr), 0);
  TrackUnlock(r);
  EXPECT_EQ(ArenaFaultHook(SIGSEGV, &info, nullptr), 1);
}

// A failed journal write refuses every unsaved page until the next
// checkpoint. That checkpoint saves the pages it writes itself (the header,
// the checksum table) again, completes, and reports the earlier failure.
TEST_F(JournalTest, ACheckpointAfterAFailedPreImageCompletesAndReportsTheFailure) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(ArenaAlloc(r, 64), 0u);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  siginfo_t info = {};
  info.si_signo = SIGSEGV;
  info.si_code = SEGV_ACCERR;
  info.si_addr = reinterpret_cast<void*>(r->base);
  r->journalFailed = 1;
  EXPECT_EQ(ArenaFaultHook(SIGSEGV, &info, nullptr), 0);
  EXPECT_EQ(r->journalCount, 0u);
  EXPECT_EQ(ArenaCheckpoint(r), 0);
  EXPECT_EQ(r->journalFailed, 0u);
  EXPECT_EQ(HeaderForRead(r)->ckSeq, 3u);
  EXPECT_EQ(ArenaCheckpoint(r), 1);
}

TEST_F(JournalTest, NotedWritesCoverTheirPagesBelowTheTrackedSizeOnly) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  NoteArenaWrite(r, 0, 0);
  EXPECT_EQ(r->journalCount, 0u);
  NoteArenaWrite(r, r->trackedSize, 64);
  EXPECT_EQ(r->journalCount, 0u);
  NoteArenaWrite(r, 65535, 2);
  EXPECT_EQ(r->journalCount, 2u);
  EXPECT_EQ(BitTest(r->dirtyBitmap, 0) + BitTest(r->dirtyBitmap, 1), 2u);
  NoteArenaWrite(r, 100, 8);
  EXPECT_EQ(r->journalCount, 2u);
}

TEST_F(JournalTest, PassingTheUnprotectBudgetGrowsTheClusterOnce) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  r->vmaBudget = 2;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(UnprotectPages(r, 0, 0), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "V_Arena: VMA budget reached, the fault cluster grows x16\n");
  EXPECT_EQ(r->faultCluster, 256u);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  EXPECT_EQ(r->faultCluster, 16u);
}

// Journal mode and RAM mode alike: a crash after changes rolls the arena
// back to its last checkpoint, engine writes and compiled-code writes both.
// A windowed arena is never write-protected: the engine's noted writes
// are all it tracks.
TEST_F(JournalTest, AnOpenAfterACrashRecoversTheLastCheckpoint) {
  for (const uint64_t flags : {uint64_t{kArenaFlagJournal}, uint64_t{kArenaFlagRam},
                               uint64_t{kArenaFlagJournal | kArenaFlagWindowed}}) {
    const bool windowed = (flags & kArenaFlagWindowed) != 0;
    SCOPED_TRACE(flags);
    ArenaRecord* r = Create(flags);
    ASSERT_NE(r, nullptr);
    const uint64_t block = ArenaAlloc(r, 256);
    ArenaHeaderSetRoot(r, block);
    EngineWrite(r, block, 111);
    ASSERT_EQ(ArenaCheckpoint(r), 1);
    const uint64_t top = HeaderForRead(r)->top;
    ArenaCloseFile(r);
    Crash([&] {
      ArenaRecord* c = ArenaOpenPath(path_.c_str());
      if (c == nullptr) _exit(3);
      EngineWrite(c, block, 222);
      if (windowed) {
        EngineWrite(c, block + 8, 333);
      } else {
        *reinterpret_cast<volatile uint64_t*>(c->base + block + 8) = 333;  // through the fault hook
      }
      if (ArenaAlloc(c, 8 * kPage) == 0) _exit(4);                      // grows top
      ArenaHeaderSetRoot(c, 0);
      if ((flags & kArenaFlagRam) == 0 && SyncArena(c) != 0) _exit(5);
    });
    r = ArenaOpenPath(path_.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*At(r, block), 111u);
    EXPECT_EQ(*At(r, block + 8), 0u);
    EXPECT_EQ(ArenaHeaderRoot(r), block);
    EXPECT_EQ(HeaderForRead(r)->top, top);
    EXPECT_EQ(r->ramMode, flags == kArenaFlagRam ? 1u : 0u);
    EXPECT_EQ(r->windowed, windowed ? 1u : 0u);
    if (flags != kArenaFlagRam) {
      EXPECT_GT(r->recovered, 0u);
    } else {
      EXPECT_EQ(r->recovered, 0u);  // the file had not changed since the checkpoint
    }
    ArenaCloseFile(r);
    r = ArenaOpenPath(path_.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->recovered, 0u);
    ArenaCloseFile(r);
  }
}

TEST_F(JournalTest, ReplayStopsAtTheFirstRecordThatFailsItsTests) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  const uint64_t block = ArenaAlloc(r, 3 * kPage);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  ArenaCloseFile(r);
  const uint64_t seq = 3;
  Crash([&] {
    ArenaRecord* c = ArenaOpenPath(path_.c_str());
    if (c == nullptr) _exit(3);
    for (uint64_t i = 0; i < 3; ++i) EngineWrite(c, block + i * kPage, 50 + i);
  });
  // The records: the three pages of the block; the third is damaged.
  const int fd = open(Journal(seq).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const uint64_t third = 4096 + 2 * 65600 + 64 + 100;
  const char junk = 9;
  ASSERT_EQ(pwrite(fd, &junk, 1, static_cast<off_t>(third)), 1);
  close(fd);
  r = ArenaOpenPath(path_.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->recovered, 2u);
  EXPECT_EQ(*At(r, block), 0u);
  EXPECT_EQ(*At(r, block + kPage), 0u);
  EXPECT_EQ(*At(r, block + 2 * kPage), 52u);  // its pre-image was not applied
  EXPECT_EQ(FileLength(Journal(seq)), 4096);  // reset to the current sequence
}

// Records are only appended, so one that fails before one that passes is
// damage: the open is refused and the file is left as it was, rather than
// rolled back up to the damage with the later pages still changed.
TEST_F(JournalTest, AJournalDamagedBeforeItsLastRecordRefusesTheOpenAndChangesNothing) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  const uint64_t block = ArenaAlloc(r, 3 * kPage);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  ArenaCloseFile(r);
  const uint64_t seq = 3;
  Crash([&] {
    ArenaRecord* c = ArenaOpenPath(path_.c_str());
    if (c == nullptr) _exit(3);
    for (uint64_t i = 0; i < 3; ++i) EngineWrite(c, block + i * kPage, 50 + i);
  });
  for (const uint64_t damaged : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE("record " + std::to_string(damaged));
    const std::string saved = path_ + ".saved";
    std::filesystem::copy_file(Journal(seq), saved, std::filesystem::copy_options::overwrite_existing);
    const int fd = open(Journal(seq).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const char junk = 9;
    ASSERT_EQ(pwrite(fd, &junk, 1, static_cast<off_t>(4096 + damaged * 65600 + 64 + 100)), 1);
    close(fd);
    const std::vector<uint8_t> before = arena_test::ReadFile(path_);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ArenaOpenPath(path_.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "arena: " + path_ + " refused: its journal is damaged before its end\n");
    EXPECT_TRUE(arena_test::ReadFile(path_) == before) << "the refused open changed the file";
    std::filesystem::rename(saved, Journal(seq));
  }
  // With the journal whole again, the open recovers the checkpoint.
  r = ArenaOpenPath(path_.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->recovered, 3u);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(*At(r, block + i * kPage), 0u);
  ArenaCloseFile(r);
}

// A replay that stops before the header's record leaves a header that does
// not verify: the open is refused, and the header is never resealed over
// the changes the journal did not undo.
TEST_F(JournalTest, ARecoveryThatDoesNotRestoreTheHeaderRefusesTheOpen) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  const uint64_t block = ArenaAlloc(r, 64);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  ArenaCloseFile(r);
  const uint64_t seq = 3;
  Crash([&] {
    ArenaRecord* c = ArenaOpenPath(path_.c_str());
    if (c == nullptr) _exit(3);
    EngineWrite(c, block, 77);  // record 0: the block's page
    EngineWrite(c, offsetof(ArenaHeader, root), 12345);  // record 1: the header
  });
  const int fd = open(Journal(seq).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const char junk = 9;
  ASSERT_EQ(pwrite(fd, &junk, 1, static_cast<off_t>(4096 + 65600 + 64 + 100)), 1);
  close(fd);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ArenaOpenPath(path_.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "arena: " + path_ + " refused: the header checksum does not verify and no journal restores it\n");
  ArenaHeader h = {};
  const int file = open(path_.c_str(), O_RDONLY);
  ASSERT_EQ(pread(file, &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
  close(file);
  EXPECT_NE(HeaderChecksum(&h), h.headerChecksum);
  EXPECT_EQ(h.root, 12345u);
}

// A journal of another arena at the same sequence, put in this one's
// place: its header page names the other arena, and the open is refused
// with the file left as it was.
TEST_F(JournalTest, AnotherArenasJournalIsNeverReplayed) {
  const std::string other = dir_.Path("other.arena");
  uint64_t block = 0;
  for (const std::string& path : {path_, other}) {
    ArenaRecord* r = MustCreate(path, 4 << 20, kId, kArenaFlagJournal);
    ASSERT_NE(r, nullptr);
    block = ArenaAlloc(r, 64);
    ASSERT_EQ(ArenaCheckpoint(r), 1);
    ArenaCloseFile(r);
    Crash([&] {
      ArenaRecord* c = ArenaOpenPath(path.c_str());
      if (c == nullptr) _exit(3);
      EngineWrite(c, block, path == other ? 22 : 11);
      EngineWrite(c, offsetof(ArenaHeader, root), block);
    });
  }
  const uint64_t seq = 3;
  std::filesystem::copy_file(other + "." + std::to_string(seq) + ".jnl", Journal(seq),
                             std::filesystem::copy_options::overwrite_existing);
  const std::vector<uint8_t> before = arena_test::ReadFile(path_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ArenaOpenPath(path_.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "arena: " + path_ + " refused: its journal holds the header page of another arena\n");
  EXPECT_TRUE(arena_test::ReadFile(path_) == before) << "the refused open changed the file";
}

TEST_F(JournalTest, AHeaderThatFailsItsChecksumWithoutARecordRefusesTheOpen) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  ArenaCloseFile(r);
  const int fd = open(path_.c_str(), O_RDWR);
  const uint64_t root = 12345;
  ASSERT_EQ(pwrite(fd, &root, 8, 40), 8);
  close(fd);
  EXPECT_EQ(ArenaOpenPath(path_.c_str()), nullptr);
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) EXPECT_EQ(g_Arena.pool.inUse[i], 0u);
}

// A journaled arena refused at open names the reason on standard error, as
// a refused header does: a header whose checksum no journal restores, a
// journal that cannot be opened, one that cannot be reset.
TEST_F(JournalTest, AJournaledOpenThatFailsNamesWhy) {
  struct Damage {
    const char* what;
    std::function<void(const std::string& journal)> apply;
    const char* said;
  };
  const uint64_t root = 12345;
  const Damage damages[] = {
      {"header", [&](const std::string&) {
         const int fd = open(path_.c_str(), O_RDWR);
         ASSERT_EQ(pwrite(fd, &root, 8, 40), 8);
         close(fd);
       },
       "the header checksum does not verify and no journal restores it"},
      {"journal is a folder", [](const std::string& j) {
         ASSERT_EQ(unlink(j.c_str()), 0);
         ASSERT_EQ(mkdir(j.c_str(), 0755), 0);
       },
       "its journal cannot be opened"},
      {"journal is a link to a device", [](const std::string& j) {
         ASSERT_EQ(unlink(j.c_str()), 0);
         ASSERT_EQ(symlink("/dev/null", j.c_str()), 0);
       },
       "its journal cannot be reset"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    (void)unlink(path_.c_str());
    ArenaRecord* r = Create();
    ASSERT_NE(r, nullptr);
    ArenaCloseFile(r);
    ArenaHeader h = {};
    const int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_EQ(pread(fd, &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
    close(fd);
    const std::string current = Journal(h.ckSeq);
    ASSERT_TRUE(Exists(current));
    d.apply(current);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ArenaOpenPath(path_.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "arena: " + path_ + " refused: " + d.said + "\n");
    for (uint64_t i = 1; i < kArenaRecordSlots; ++i) EXPECT_EQ(g_Arena.pool.inUse[i], 0u);
    std::error_code ignored;
    std::filesystem::remove_all(current, ignored);
  }
}

// A file whose flags ask for RAM mode without a journal: the open is
// refused and says so.
TEST_F(JournalTest, AnOpenThatCannotEnterRamModeNamesWhy) {
  ArenaRecord* r = Create(0);
  ASSERT_NE(r, nullptr);
  ArenaCloseFile(r);
  const int fd = open(path_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const uint32_t flags = kArenaFlagRam;
  ASSERT_EQ(pwrite(fd, &flags, sizeof flags, offsetof(ArenaHeader, flags)), static_cast<ssize_t>(sizeof flags));
  close(fd);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ArenaOpenPath(path_.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "arena: " + path_ + " refused: RAM mode cannot be entered\n");
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) EXPECT_EQ(g_Arena.pool.inUse[i], 0u);
}

TEST_F(JournalTest, AStaleJournalIsNotReplayedWhileTheHeaderVerifies) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  const uint64_t block = ArenaAlloc(r, 64);
  EngineWrite(r, block, 7);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  ArenaCloseFile(r);  // sequence 3 now
  // A journal of sequence 2 left under the name of sequence 3.
  std::vector<uint8_t> stale(4096 + 65600, 0);
  ArenaJournalHeader jh = {kArenaJournalMagic, 2, kPage, {}};
  std::memcpy(stale.data(), &jh, sizeof jh);
  std::vector<uint8_t> image(kPage, 0);
  ArenaJournalRecord rec = {kArenaJournalMagic, 2, block / kPage, WordHash(image.data(), kPage), 0, kPage, {}};
  std::memcpy(stale.data() + 4096, &rec, sizeof rec);
  arena_test::WriteFile(Journal(3), std::string(stale.begin(), stale.end()));
  r = ArenaOpenPath(path_.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->recovered, 0u);
  EXPECT_EQ(*At(r, block), 7u);
  EXPECT_EQ(FileLength(Journal(3)), 4096);
}

// The crash came after the raised sequence reached the header but before
// its checksum did: the journal of the new sequence is empty, and the one
// before, still on disk, takes the arena back to its last whole checkpoint.
TEST_F(JournalTest, ACrashInsideTheSealOfACheckpointRecoversThePreviousOne) {
  ArenaRecord* r = Create();
  ASSERT_NE(r, nullptr);
  const uint64_t block = ArenaAlloc(r, 64);
  EngineWrite(r, block, 10);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  ArenaCloseFile(r);  // sequence 3
  Crash([&] {
    ArenaRecord* c = ArenaOpenPath(path_.c_str());
    if (c == nullptr) _exit(3);
    EngineWrite(c, block, 20);
    if (PrepareNextJournal(c) == 0 || ArenaFileFsync(static_cast<int>(c->fd)) != 0) _exit(4);
    ArenaHeader* h = HeaderForWrite(c);
    h->ckSeq += 1;  // the checksum store never came
  });
  r = ArenaOpenPath(path_.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(HeaderForRead(r)->ckSeq, 3u);
  EXPECT_EQ(*At(r, block), 10u);
  EXPECT_GT(r->recovered, 0u);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  EXPECT_EQ(HeaderForRead(r)->ckSeq, 4u);
  ArenaCloseFile(r);
  r = ArenaOpenPath(path_.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*At(r, block), 10u);
}

TEST_F(JournalTest, PollCheckpointsWhatIsRequestedOrDueOnTheClock) {
  static int64_t now = 1000;
  ArenaClock = [] { return now; };
  ArenaObject o;
  StrVar p(path_);
  ASSERT_EQ(o.Call(Arena_Create, {S(p), I(0), I(kId), I(kArenaFlagJournal)}), 1u);
  ArenaRecord* plain = MustCreate(dir_.Path("p.arena"), 0, kId + 1);
  EXPECT_EQ(o.Call(Arena_CkSeq), 1u);
  EXPECT_EQ(o.Call(Arena_SetAutoCheckpoint, {I(5000)}), 1u);
  now += 4999;
  EXPECT_EQ(o.Call(Arena_Poll), 0u);
  now += 1;
  EXPECT_EQ(o.Call(Arena_Poll), 1u);
  EXPECT_EQ(o.Call(Arena_CkSeq), 2u);
  EXPECT_EQ(o.Call(Arena_Poll), 0u);  // the interval starts again at the poll's reading
  now += 5000;
  EXPECT_EQ(o.Call(Arena_Poll), 1u);
  EXPECT_EQ(o.Call(Arena_SetAutoCheckpoint, {I(-1)}), 1u);  // unsigned: never due
  now += 1000000;
  EXPECT_EQ(o.Call(Arena_Poll), 0u);
  EXPECT_EQ(o.Call(Arena_SetAutoCheckpoint, {I(0)}), 1u);
  // A request from an object without an arena flags every open arena.
  ArenaObject none;
  EXPECT_EQ(none.Call(Arena_RequestCheckpoint), 1u);
  EXPECT_EQ(plain->ckptRequested, 1u);
  EXPECT_EQ(none.Call(Arena_Poll), 2u);
  EXPECT_EQ(o.Call(Arena_CkSeq), 4u);
  EXPECT_EQ(o.Call(Arena_RequestCheckpoint), 1u);
  EXPECT_EQ(plain->ckptRequested, 0u);
  EXPECT_EQ(none.Call(Arena_Poll), 1u);
  EXPECT_EQ(o.Call(Arena_Checkpoint), 1u);
  EXPECT_EQ(o.Call(Arena_CkSeq), 6u);
  EXPECT_EQ(o.Call(Arena_Sync), 1u);
  EXPECT_EQ(o.Call(Arena_CkSeq), 6u);
  EXPECT_EQ(o.Call(Arena_Recovered), 0u);
  EXPECT_EQ(o.Call(Arena_LastCrash), 0u);
  for (ArenaMethod m : {Arena_Checkpoint, Arena_Sync, Arena_CkSeq, Arena_Recovered, Arena_LastCrash, Arena_IsRam,
                        Arena_RamLocked, Arena_Scrub})
    EXPECT_EQ(none.Call(m), 0u);
  EXPECT_EQ(none.Call(Arena_SetKeep, {I(3)}), 1u);
  EXPECT_EQ(o.Call(Arena_Close), 1u);
  ArenaCloseFile(plain);
  EXPECT_EQ(none.Call(Arena_Poll), 0u);
}

TEST_F(JournalTest, RamModeKeepsTheFileAtTheLastCheckpoint) {
  ArenaObject o;
  StrVar p(path_);
  ASSERT_EQ(o.Call(Arena_Create, {S(p), I(0), I(kId), I(kArenaFlagRam)}), 1u);
  EXPECT_EQ(o.Call(Arena_IsRam), 1u);
  ArenaRecord* r = o.record();
  EXPECT_EQ(r->flags & kArenaFlagJournal, uint64_t{kArenaFlagJournal});
  const uint64_t block = ArenaAlloc(r, 64);
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  *reinterpret_cast<volatile uint64_t*>(r->base + block) = 99;
  uint64_t onDisk = 1;
  const int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, &onDisk, 8, static_cast<off_t>(block)), 8);
  EXPECT_EQ(onDisk, 0u);
  EXPECT_EQ(o.Call(Arena_Sync), 1u);
  ASSERT_EQ(pread(fd, &onDisk, 8, static_cast<off_t>(block)), 8);
  EXPECT_EQ(onDisk, 0u);
  EXPECT_EQ(o.Call(Arena_Checkpoint), 1u);
  ASSERT_EQ(pread(fd, &onDisk, 8, static_cast<off_t>(block)), 8);
  EXPECT_EQ(onDisk, 99u);
  close(fd);
  EXPECT_EQ(o.Call(Arena_Close), 1u);
  ASSERT_EQ(o.Call(Arena_Open, {S(p)}), 1u);
  EXPECT_EQ(o.Call(Arena_IsRam), 1u);
  EXPECT_EQ(*At(o.record(), block), 99u);
  EXPECT_EQ(o.Call(Arena_Close), 1u);
}

TEST_F(JournalTest, RamModeIsRefusedWindowedOrWithoutAJournal) {
  EXPECT_EQ(ArenaCreateFile(path_.c_str(), 0, kId, kArenaFlagRam | kArenaFlagWindowed), nullptr);
  EXPECT_EQ(ArenaCreateFile(nullptr, 0, 0, kArenaFlagTemp | kArenaFlagRam | kArenaFlagJournal), nullptr);
  ArenaRecord* r = Create(kArenaFlagRam);
  ASSERT_NE(r, nullptr);
  ArenaCloseFile(r);
  EXPECT_EQ(ArenaOpenFile(path_.c_str(), kArenaFlagWindowed, 0), nullptr);
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) EXPECT_EQ(g_Arena.pool.inUse[i], 0u);
}

// With keep 3 the journals of the three sequences before the current one
// stay, and a snapshot of each of them holds that checkpoint's bytes.
TEST_F(JournalTest, SnapshotsReachBackAsFarAsTheKeptJournals) {
  for (const uint64_t flags : {uint64_t{kArenaFlagJournal}, uint64_t{kArenaFlagRam}}) {
    SCOPED_TRACE(flags);
    ArenaObject o;
    StrVar p(path_);
    ASSERT_EQ(o.Call(Arena_Create, {S(p), I(0), I(kId), I(flags)}), 1u);
    ArenaRecord* r = o.record();
    EXPECT_EQ(o.Call(Arena_SetKeep, {I(3)}), 1u);
    const uint64_t block = ArenaAlloc(r, 64);
    for (uint64_t v = 1; v <= 5; ++v) {  // sequence 1 + v holds v
      EngineWrite(r, block, v);
      ASSERT_EQ(ArenaCheckpoint(r), 1);
    }
    EngineWrite(r, block, 100);  // not checkpointed
    EXPECT_EQ(o.Call(Arena_CkSeq), 6u);
    EXPECT_FALSE(Exists(Journal(2)));
    for (uint64_t seq = 3; seq <= 6; ++seq) {
      SCOPED_TRACE(seq);
      StrVar out(dir_.Path("snap" + std::to_string(seq)));
      ASSERT_EQ(o.Call(Arena_SnapshotExport, {I(seq), S(out)}), 1u);
      EXPECT_EQ(FileLength(out.Text()), static_cast<int64_t>(r->size));
      const std::vector<uint8_t> bytes = arena_test::ReadFile(out.Text());
      uint64_t value = 0;
      std::memcpy(&value, bytes.data() + block, 8);
      EXPECT_EQ(value, seq - 1);
      ArenaHeader h;
      std::memcpy(&h, bytes.data(), sizeof h);
      EXPECT_EQ(h.ckSeq, seq);
      EXPECT_EQ(h.headerChecksum, HeaderChecksum(&h));
    }
    StrVar old(dir_.Path("old"));
    EXPECT_EQ(o.Call(Arena_SnapshotExport, {I(2), S(old)}), 0u);
    StrVar later(dir_.Path("later"));
    EXPECT_EQ(o.Call(Arena_SnapshotExport, {I(7), S(later)}), 0u);
    EXPECT_FALSE(Exists(later.Text()));
    ASSERT_EQ(unlink(Journal(4).c_str()), 0);
    StrVar broken(dir_.Path("broken"));
    EXPECT_EQ(o.Call(Arena_SnapshotExport, {I(3), S(broken)}), 0u);
    EXPECT_TRUE(Exists(broken.Text()));
    EXPECT_EQ(o.Call(Arena_Close), 1u);
    ArenaRecord* again = ArenaOpenPath(path_.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->keep, 3u);
    ArenaCloseFile(again);
  }
}

TEST_F(JournalTest, ScrubCountsUnchangedPagesInUseWhoseChecksumsDiffer) {
  ArenaObject o;
  StrVar p(path_);
  ASSERT_EQ(o.Call(Arena_Create, {S(p), I(1 << 20), I(kId), I(kArenaFlagJournal)}), 1u);
  ArenaRecord* r = o.record();
  const uint64_t a = ArenaAlloc(r, 2 * kPage);
  const uint64_t b = ArenaAlloc(r, 2 * kPage);
  ASSERT_TRUE(a != 0 && b != 0);
  const uint64_t unused = ArenaHeaderTop(r);  // a page never handed out
  ASSERT_EQ(ArenaCheckpoint(r), 1);
  EXPECT_EQ(o.Call(Arena_Scrub), 0u);
  // Damage behind tracking's back: straight into the file under the mapping.
  const int fd = open(path_.c_str(), O_RDWR);
  const uint64_t junk = 0xBAD;
  for (const uint64_t off : {a, b + 8, unused}) ASSERT_EQ(pwrite(fd, &junk, 8, static_cast<off_t>(off)), 8);
  close(fd);
  EXPECT_EQ(o.Call(Arena_Scrub), 2u);
  EngineWrite(r, b + 16, 1);  // written since the checkpoint: not counted
  EXPECT_EQ(o.Call(Arena_Scrub), 1u);
  ArenaObject plain;
  StrVar q(dir_.Path("plain"));
  ASSERT_EQ(plain.Call(Arena_Create, {S(q), I(0), I(kId + 1), I(0)}), 1u);
  EXPECT_EQ(plain.Call(Arena_Scrub), 0u);
}

}  // namespace
