// The kill-point harness: a child process runs rounds of changes and
// checkpoints on a journaled arena with ZAV_ARENA_KILL_AT=N, so it is
// killed right before its N-th file-changing call; the parent reopens the
// arena and checks that it is the last checkpoint the child reported, or
// the one the child was making when it died, whole, with nothing of later
// changes in it. N runs from 1 until the child gets through unkilled, for
// arenas in journal mode and in RAM mode.
//
// The child's writes go both ways that reach an arena: noted writes of the
// engine and plain stores into the mapping that the fault hook tracks.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaTest;

constexpr uint64_t kId = 77;
constexpr uint64_t kRounds = 3;
constexpr uint64_t kSlots = 8;
constexpr uint64_t kRoundWord = 0;     // table word 0: the round the arena holds
constexpr uint64_t kSlotWords = 1;     // words 1-8: round * 1000 + slot
constexpr uint64_t kBlockWords = 9;    // words 9-11: the block of each round, 0 once freed
constexpr uint64_t kTableBytes = 128;
constexpr int kDoneCode = 0;
constexpr uint64_t kClosed = 100;  // reported after the close

uint64_t* Word(ArenaRecord* r, uint64_t offset) { return reinterpret_cast<uint64_t*>(ArenaOffsetAddr(r, offset)); }

void Noted(ArenaRecord* r, uint64_t offset, uint64_t value) {
  NoteArenaWrite(r, offset, 8);
  *Word(r, offset) = value;
}

void Plain(ArenaRecord* r, uint64_t offset, uint64_t value) { *reinterpret_cast<volatile uint64_t*>(Word(r, offset)) = value; }

// A round's block: small in odd rounds, three pages in even ones; each of
// its words holds the round.
uint64_t BlockBytes(uint64_t round) { return round % 2 == 1 ? 512 : 3 * kArenaPageBytes; }

// The rounds, in the child; reports each checkpoint that succeeded.
void RunRounds(const std::string& path, int report) {
  ArenaRecord* r = ArenaOpenPath(path.c_str());
  if (r == nullptr) _exit(3);
  const uint64_t table = ArenaHeaderRoot(r);
  for (uint64_t round = 1; round <= kRounds; ++round) {
    const uint64_t block = ArenaAlloc(r, BlockBytes(round));
    if (block == 0) _exit(4);
    for (uint64_t w = 0; w < BlockBytes(round) / 8; w += 97) {
      if (w % 2 == 0) {
        Noted(r, block + 8 * w, round);
      } else {
        Plain(r, block + 8 * w, round);
      }
    }
    Noted(r, table + 8 * (kBlockWords + round - 1), block);
    for (uint64_t i = 0; i < kSlots; ++i) Plain(r, table + 8 * (kSlotWords + i), round * 1000 + i);
    if (round >= 3) {
      const uint64_t old = *Word(r, table + 8 * (kBlockWords + round - 3));
      Noted(r, table + 8 * (kBlockWords + round - 3), 0);
      if (ArenaFree(r, old) != 1) _exit(5);
    }
    Plain(r, table + 8 * kRoundWord, round);
    if (ArenaCheckpoint(r) == 1 && write(report, &round, 8) != 8) _exit(6);
  }
  ArenaCloseFile(r);
  if (write(report, &kClosed, 8) != 8) _exit(6);
}

class KillPointTest : public ArenaTest {
 protected:
  void SetUp() override {
    ArenaTest::SetUp();
    (void)EnableArenaProtection();
    path_ = dir_.Path("k.arena");
  }

  // A fresh arena at round 0, checkpointed and closed.
  void MakeArena(uint64_t flags) {
    ArenaRecord* r = ArenaCreateFile(path_.c_str(), 2 << 20, kId, flags);
    ASSERT_NE(r, nullptr);
    const uint64_t table = ArenaAlloc(r, kTableBytes);
    ASSERT_NE(table, 0u);
    for (uint64_t i = 0; i < kSlots; ++i) Noted(r, table + 8 * (kSlotWords + i), i);
    ArenaHeaderSetRoot(r, table);
    ASSERT_EQ(ArenaCheckpoint(r), 1);
    ArenaCloseFile(r);
  }

  // Runs the child with kill point n; answers true when it got through.
  // committed: the last round whose checkpoint the child reported.
  bool RunChild(uint64_t n, uint64_t* committed, bool* closed) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipefd[0]);
      setenv("ZAV_ARENA_KILL_AT", std::to_string(n).c_str(), 1);
      ArenaKillPointsArm();
      RunRounds(path_, pipefd[1]);
      _exit(kDoneCode);
    }
    close(pipefd[1]);
    *committed = 0;
    *closed = false;
    uint64_t value = 0;
    while (read(pipefd[0], &value, 8) == 8) {
      if (value == kClosed) {
        *closed = true;
      } else {
        *committed = value;
      }
    }
    close(pipefd[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL) << "kill point " << n;
      return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kDoneCode) << "kill point " << n << " status " << status;
    return true;
  }

  // The reopened arena holds round `round` whole: every slot of that
  // round, the blocks of the rounds up to it with their words, the blocks
  // freed by then gone, and the live count that goes with it.
  void CheckRound(ArenaRecord* r, uint64_t round, uint64_t n) {
    SCOPED_TRACE("kill point " + std::to_string(n) + ", round " + std::to_string(round));
    const ArenaHeader* h = HeaderForRead(r);
    EXPECT_EQ(h->headerChecksum, HeaderChecksum(h));
    const uint64_t table = ArenaHeaderRoot(r);
    ASSERT_NE(table, 0u);
    for (uint64_t i = 0; i < kSlots; ++i) EXPECT_EQ(*Word(r, table + 8 * (kSlotWords + i)), round * 1000 + i);
    uint64_t live = 1;
    for (uint64_t j = 1; j <= kRounds; ++j) {
      const uint64_t block = *Word(r, table + 8 * (kBlockWords + j - 1));
      const bool freed = j + 2 <= round;
      if (j > round || freed) {
        EXPECT_EQ(block, 0u) << "block of round " << j;
        continue;
      }
      ASSERT_NE(block, 0u) << "block of round " << j;
      ++live;
      for (uint64_t w = 0; w < BlockBytes(j) / 8; w += 97) EXPECT_EQ(*Word(r, block + 8 * w), j) << "word " << w;
    }
    EXPECT_EQ(h->allocs, live);
  }

  void Run(uint64_t flags) {
    uint64_t n = 1;
    for (; n < 2000; ++n) {
      MakeArena(flags);
      uint64_t committed = 0;
      bool closed = false;
      const bool through = RunChild(n, &committed, &closed);
      ArenaRecord* r = ArenaOpenPath(path_.c_str());
      ASSERT_NE(r, nullptr) << "kill point " << n;
      EXPECT_EQ(r->ramMode, (flags & kArenaFlagRam) != 0 ? 1u : 0u);
      const uint64_t round = *Word(r, ArenaHeaderRoot(r) + 8 * kRoundWord);
      if (through) {
        EXPECT_TRUE(closed);
        EXPECT_EQ(round, kRounds);
      } else {
        // The checkpoint the child was making when it died may have become
        // durable before the child could say so; nothing older may show.
        EXPECT_TRUE(round == committed || round == committed + 1)
            << "kill point " << n << ": round " << round << ", last reported " << committed;
      }
      CheckRound(r, round, n);
      // The recovered arena goes on working.
      EXPECT_NE(ArenaAlloc(r, 64), 0u);
      EXPECT_EQ(ArenaCheckpoint(r), 1);
      ArenaCloseFile(r);
      if (HasFatalFailure() || through) break;
    }
    EXPECT_LT(n, 2000u) << "the child never got through";
    EXPECT_GT(n, 10u) << "the rounds changed files at fewer points than they should";
  }

  std::string path_;
};

TEST_F(KillPointTest, EveryKillPointOfAJournalModeArenaReopensAtAWholeCheckpoint) { Run(kArenaFlagJournal); }

TEST_F(KillPointTest, EveryKillPointOfARamModeArenaReopensAtAWholeCheckpoint) { Run(kArenaFlagRam); }

}  // namespace
