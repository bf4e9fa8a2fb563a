#include "link/link_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fd_capture.h"

namespace zav::link {
namespace {

// A scratch folder of the test's own, removed with what it holds.
class LinkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zav_link_io_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* name : {"a", "b"}) unlink(Path(name).c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

uint64_t MappingLength(const void* block) {
  uint64_t length;
  std::memcpy(&length, static_cast<const uint8_t*>(block) - 16, 8);
  return length;
}

// What a table a header sizes can take from a 100-byte file, told without
// moving the file's position; a pipe's size cannot be told.
TEST_F(LinkFiles, BytesHeldAreWhatTheFileHasFromAnOffset) {
  const int64_t w = LinkFOpen(Path("held").c_str(), 1);
  ASSERT_GT(w, 0);
  ASSERT_EQ(LinkFWrite(std::string(100, 'x').data(), 1, 100, w), 100u);
  ASSERT_EQ(LinkFClose(w), 0);
  const int64_t r = LinkFOpen(Path("held").c_str(), 0);
  ASSERT_GT(r, 0);
  LinkFSeek(r, 7, 0);
  const struct {
    uint64_t offset, limit, held;
  } kCases[] = {{0, 100, 100},      {0, 40, 40},          {64, 16ull * 500000000, 36}, {99, 2, 1},
                {100, 1, 0},        {~uint64_t{0}, 8, 0}, {10, 0, 0}};
  for (const auto& c : kCases) EXPECT_EQ(LinkFBytesHeld(r, c.offset, c.limit), c.held) << c.offset << " " << c.limit;
  EXPECT_EQ(LinkFTell(r), 7);
  EXPECT_EQ(LinkFClose(r), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(LinkFBytesHeld(fds[0] + 1, 0, 12345), 12345u);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LinkFiles, HandlesAreDescriptorsPlusOne) {
  EXPECT_EQ(LinkFOpen(Path("missing").c_str(), 0), 0);
  const int64_t w = LinkFOpen(Path("a").c_str(), 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFWrite("0123456789", 1, 10, w), 10u);
  EXPECT_EQ(LinkFWrite("x", 1, 0, w), 0u);  // nothing to write: the count
  EXPECT_EQ(LinkFTell(w), 10);
  EXPECT_EQ(LinkFClose(w), 0);

  // Opened again for writing, the longer file keeps only what follows.
  const int64_t again = RawFileOpen(Path("a").c_str(), 7);
  ASSERT_GT(again, 0);
  EXPECT_EQ(RawFileWrite(again, "xy", 2), 2);
  EXPECT_EQ(RawFileClose(again), 0);
  struct stat st {};
  ASSERT_EQ(stat(Path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(mask));

  const int64_t r = LinkFOpen(Path("a").c_str(), 0);
  ASSERT_GT(r, 0);
  char buffer[8] = {};
  EXPECT_EQ(LinkFRead(buffer, 0, 4, r), 0u);  // item size 0
  EXPECT_EQ(LinkFRead(buffer, 4, 1, r), 0u);  // a short read: no whole item
  EXPECT_EQ(LinkFSeek(r, 0, 0), 0);
  EXPECT_EQ(LinkFRead(buffer, 1, 8, r), 2u);
  EXPECT_EQ(std::string(buffer, 2), "xy");
  EXPECT_EQ(LinkFSeek(r, -100, 0), 0);  // a failed seek is not reported
  EXPECT_EQ(RawFileSeek(r, -100, 0), -1);
  EXPECT_EQ(RawFileSeek(r, 0, 2), 2);
  EXPECT_EQ(LinkFClose(r), 0);
  EXPECT_EQ(LinkFWrite("x", 1, 1, 0), 0u);  // handle 0 reaches the system as -1
}

// The one whole-file read of the writers' inputs and lists: each outcome,
// the extra zero bytes behind the text and the length wherever it was told.
TEST_F(LinkFiles, WholeFileReadsSayWhyNot) {
  const int64_t w = LinkFOpen(Path("a").c_str(), 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFWrite("abcdef", 1, 6, w), 6u);
  EXPECT_EQ(LinkFClose(w), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(write(pipe_ends[1], "xy", 2), 2);
  const std::string piped = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
  struct Case {
    std::string path;
    uint64_t least, extra;
    LinkWholeRead found;
    uint64_t size;  // ~0: not told
  };
  const Case kCases[] = {
      {Path("missing"), 0, 0, LinkWholeRead::kNotOpened, ~uint64_t{0}},
      {Path("a"), 0, 0, LinkWholeRead::kRead, 6},
      {Path("a"), 6, 2, LinkWholeRead::kRead, 6},
      {Path("a"), 7, 0, LinkWholeRead::kTooShort, 6},
      {piped, 0, 1, LinkWholeRead::kShortRead, ~uint64_t{0}},  // no length to tell
  };
  for (const Case& c : kCases) {
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint64_t size = ~uint64_t{0};
    EXPECT_EQ(LinkReadWholeFile(c.path.c_str(), c.least, c.extra, &out, &size), c.found) << c.path;
    if (c.size != ~uint64_t{0}) {
      EXPECT_EQ(size, c.size) << c.path;
    }
    if (c.found != LinkWholeRead::kRead) {
      EXPECT_EQ(out, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 6), "abcdef");
    for (uint64_t i = 0; i < c.extra; ++i) EXPECT_EQ(out[6 + i], 0u);
    LinkFree(out);
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

std::string ReadAll(const std::string& path) {
  std::string text;
  const int64_t r = LinkFOpen(path.c_str(), 0);
  if (r == 0) return "<none>";
  char buffer[64];
  for (uint64_t n; (n = LinkFRead(buffer, 1, sizeof buffer, r)) != 0;) text.append(buffer, n);
  LinkFClose(r);
  return text;
}

// The names in the folder but the test's own two.
std::vector<std::string> Strays(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "a" && name != "b") names.push_back(name);
  }
  return names;
}

// An output takes its name only once it is whole: until its handle closes,
// the name keeps what it had, so a writer killed half way (or one that gives
// up) never leaves a torn file under it, and nothing stays behind the
// close. A device or a symbolic link is written through as it stands.
TEST_F(LinkFiles, AnOutputTakesItsNameOnlyWhenWhole) {
  const std::string a = Path("a");
  int64_t w = LinkFOpen(a.c_str(), 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFWrite("old", 1, 3, w), 3u);
  EXPECT_EQ(LinkFClose(w), 0);

  struct Case {
    const char* name;
    bool discard;
    const char* after;
  };
  const Case cases[] = {{"closed: the new bytes", false, "new bytes"}, {"discarded: the old ones", true, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = ReadAll(a);
    w = LinkFOpen(a.c_str(), 1);
    ASSERT_GT(w, 0);
    EXPECT_EQ(LinkFWrite("new ", 1, 4, w), 4u);
    EXPECT_EQ(ReadAll(a), before) << "half written, the name keeps what it had";
    EXPECT_EQ(Strays(dir_).size(), 1u) << "the bytes go to a file beside it";
    EXPECT_EQ(LinkFWrite("bytes", 1, 5, w), 5u);
    if (c.discard) {
      EXPECT_EQ(LinkFDiscard(w), 1);
      EXPECT_EQ(ReadAll(a), before);
    } else {
      EXPECT_EQ(LinkFClose(w), 0);
      EXPECT_EQ(ReadAll(a), c.after);
    }
    EXPECT_TRUE(Strays(dir_).empty());
  }

  // A new name appears only at the close.
  const std::string b = Path("b");
  w = LinkFOpen(b.c_str(), 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(ReadAll(b), "<none>");
  EXPECT_EQ(LinkFClose(w), 0);
  EXPECT_EQ(ReadAll(b), "");

  // Written through: a symbolic link stays a link to its file, a device a device.
  ASSERT_EQ(unlink(b.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);
  w = LinkFOpen(b.c_str(), 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFWrite("via", 1, 3, w), 3u);
  EXPECT_EQ(LinkFClose(w), 0);
  struct stat st {};
  ASSERT_EQ(lstat(b.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadAll(a), "via");
  w = LinkFOpen("/dev/null", 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFWrite("x", 1, 1, w), 1u);
  EXPECT_EQ(LinkFClose(w), 0);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(Strays(dir_).empty());
}

// An output opened as an executable has its mode while it is written
// beside its name, over a name that held a plain file as well; a plain
// output keeps the mode of the file it replaces.
TEST_F(LinkFiles, AnExecutableOutputHasItsModeWhileItIsWritten) {
  const std::string a = Path("a");
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0u;
  };
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over a plain file" : "a new name");
    if (existed) {
      const int64_t w = LinkFOpen(a.c_str(), 1);
      ASSERT_GT(w, 0);
      EXPECT_EQ(LinkFClose(w), 0);
      EXPECT_EQ(modeOf(a), 0644u);
    }
    const int64_t w = LinkFOpenExecutable(a.c_str());
    ASSERT_GT(w, 0);
    EXPECT_EQ(LinkFWrite("image", 1, 5, w), 5u);
    const std::vector<std::string> strays = Strays(dir_);
    ASSERT_EQ(strays.size(), 1u);
    EXPECT_EQ(modeOf(dir_ + "/" + strays[0]), 0755u);
    EXPECT_EQ(LinkFClose(w), 0);
    EXPECT_EQ(modeOf(a), 0755u);
    EXPECT_EQ(ReadAll(a), "image");
    ASSERT_EQ(unlink(a.c_str()), 0);
  }
  const int64_t w = LinkFOpen(a.c_str(), 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFClose(w), 0);
  EXPECT_EQ(modeOf(a), 0644u);
}

// What the output's sync saw: the calls, and at the last one what the
// output's name held and what the synced file held.
struct SyncSeen {
  int calls = 0;
  std::string name;
  std::string synced;
  int answer = 0;  // what the sync gives back
  std::string watched;
};
SyncSeen g_syncSeen;

int RecordSync(int fd) {
  ++g_syncSeen.calls;
  g_syncSeen.name = ReadAll(g_syncSeen.watched);
  g_syncSeen.synced = ReadAll(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
  if (g_syncSeen.answer != 0) errno = EIO;
  return g_syncSeen.answer;
}

// A pending output is synced whole before it takes its name, so that a
// power cut can never keep the rename without the bytes; a sync that fails
// fails the close, and the name keeps what it had. An output written in
// place (a device) is not synced.
TEST_F(LinkFiles, AnOutputIsSyncedWholeBeforeItTakesItsName) {
  const std::string a = Path("a");
  int64_t w = LinkFOpen(a.c_str(), 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFWrite("old", 1, 3, w), 3u);
  EXPECT_EQ(LinkFClose(w), 0);

  int (*const saved)(int) = LinkOutputSync;
  LinkOutputSync = RecordSync;
  struct Case {
    const char* name;
    int answer;
    int64_t closed;
    const char* after;
  };
  const Case cases[] = {{"synced: renamed", 0, 0, "new bytes"}, {"sync failed: not renamed", -1, -1, "new bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = ReadAll(a);
    g_syncSeen = SyncSeen{};
    g_syncSeen.answer = c.answer;
    g_syncSeen.watched = a;
    w = LinkFOpen(a.c_str(), 1);
    ASSERT_GT(w, 0);
    EXPECT_EQ(LinkFWrite("new bytes", 1, 9, w), 9u);
    EXPECT_EQ(LinkFClose(w), c.closed);
    EXPECT_EQ(g_syncSeen.calls, 1);
    EXPECT_EQ(g_syncSeen.name, before) << "synced before the rename";
    EXPECT_EQ(g_syncSeen.synced, "new bytes") << "the whole output synced";
    EXPECT_EQ(ReadAll(a), c.answer == 0 ? std::string(c.after) : before);
    EXPECT_TRUE(Strays(dir_).empty());
  }
  g_syncSeen = SyncSeen{};
  w = LinkFOpen("/dev/null", 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFClose(w), 0);
  EXPECT_EQ(g_syncSeen.calls, 0);
  LinkOutputSync = saved;
}

// A writer killed half way leaves its temporary file beside the output;
// the next write of the same output removes it once its process is gone.
// The temporaries of live writers (this process's included), other names
// and anything that is not a plain file stay.
TEST_F(LinkFiles, AWriteRemovesTheTemporariesOfGoneWritersOfItsOutput) {
  std::ifstream limit("/proc/sys/kernel/pid_max");
  int64_t pidMax = 0;
  ASSERT_TRUE(limit >> pidMax);
  const std::string gone = std::to_string(pidMax + 1);  // no process has this id
  const std::string self = std::to_string(getpid());
  const std::string parent = std::to_string(getppid());
  const std::vector<std::string> stale = {"a." + gone + ".0.tmp", "a." + gone + ".17.tmp"};
  const std::vector<std::string> kept = {"a." + self + ".0.tmp", "a." + parent + ".3.tmp", "ab." + gone + ".0.tmp",
                                         "a." + gone + ".0.tmp.keep", "a." + gone + ".tmp", "a.x" + gone + ".0.tmp",
                                         "b." + gone + ".0.tmp"};
  const std::string folderLike = "a." + gone + ".1.tmp";
  for (const auto& names : {stale, kept}) {
    for (const std::string& name : names) std::ofstream(Path(name.c_str())) << "left";
  }
  ASSERT_EQ(mkdir(Path(folderLike.c_str()).c_str(), 0700), 0);

  const int64_t w = LinkFOpen(Path("a").c_str(), 1);
  ASSERT_GT(w, 0);
  EXPECT_EQ(LinkFWrite("new", 1, 3, w), 3u);
  EXPECT_EQ(LinkFClose(w), 0);
  EXPECT_EQ(ReadAll(Path("a")), "new");

  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(Path(name.c_str()))) << name;
  for (const std::string& name : kept) {
    EXPECT_EQ(ReadAll(Path(name.c_str())), "left") << name;
    unlink(Path(name.c_str()).c_str());
  }
  EXPECT_TRUE(std::filesystem::is_directory(Path(folderLike.c_str())));
  rmdir(Path(folderLike.c_str()).c_str());
  EXPECT_TRUE(Strays(dir_).empty());
}

TEST_F(LinkFiles, MakeExecutableSetsExactly0755) {
  const int64_t w = LinkFOpen(Path("b").c_str(), 1);
  ASSERT_GT(w, 0);
  LinkFClose(w);
  ASSERT_EQ(chmod(Path("b").c_str(), 04777), 0);
  EXPECT_EQ(LinkMakeExecutable(Path("b").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(Path("b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(LinkMakeExecutable(Path("missing").c_str()), -1);
}

// A failed write takes away only a file it may have left: a pipe (as a
// device would be) stays where the output path named it, and a missing
// path is no error.
TEST_F(LinkFiles, AFailedOutputGoesOnlyWhereItIsARegularFile) {
  const std::string file = Path("a"), pipe = Path("b");
  { std::ofstream(file) << "half"; }
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(LinkRemoveFailedOutput(file.c_str()), 1);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(LinkRemoveFailedOutput(pipe.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(LinkRemoveFailedOutput(file.c_str()), 0);
  EXPECT_EQ(LinkRemoveFailedOutput(nullptr), 0);
}

TEST(LinkMemory, BlocksArePagesWithTheirLengthInFront) {
  struct Row {
    uint64_t size;
    uint64_t mapped;
  };
  for (const Row row : {Row{0, 4096}, Row{4080, 4096}, Row{4081, 8192}}) {
    auto* p = static_cast<uint8_t*>(LinkAlloc(row.size));
    ASSERT_NE(p, nullptr) << row.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 16u);
    EXPECT_EQ(MappingLength(p), row.mapped);
    uint64_t spare;
    std::memcpy(&spare, p - 8, 8);
    EXPECT_EQ(spare, 0u);
    for (uint64_t i = 0; i < row.mapped - 16; ++i) ASSERT_EQ(p[i], 0) << i;
    LinkFree(p);
  }
  LinkFree(nullptr);
  EXPECT_EQ(LinkAlloc(~uint64_t{0} - 8), nullptr);
  EXPECT_EQ(LinkCalloc(~uint64_t{0} / 2, 4), nullptr);
  void* c = LinkCalloc(3, 2000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(MappingLength(c), 8192u);
  LinkFree(c);
}

TEST(LinkMemory, ReallocCopiesTheUsableBytesOrTheNewSize) {
  auto* fresh = static_cast<uint8_t*>(LinkRealloc(nullptr, 100));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(MappingLength(fresh), 4096u);
  fresh[4079] = 0x5A;  // page slack is copied too
  fresh[0] = 1;
  auto* grown = static_cast<uint8_t*>(LinkRealloc(fresh, 9000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 1);
  EXPECT_EQ(grown[4079], 0x5A);
  grown[10] = 7;
  grown[20] = 9;
  auto* shrunk = static_cast<uint8_t*>(LinkRealloc(grown, 15));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(shrunk[10], 7);
  EXPECT_EQ(shrunk[20], 0) << "only the new size is copied";
  // A block that cannot be had leaves the old one as it was.
  EXPECT_EQ(LinkRealloc(shrunk, ~uint64_t{0} - 8), nullptr);
  EXPECT_EQ(shrunk[10], 7);
  LinkFree(shrunk);
}

TEST(LinkMemory, ByteRoutines) {
  uint8_t a[19];
  LinkMemSet(a, 0x1AB, sizeof a);
  for (uint8_t b : a) EXPECT_EQ(b, 0xAB);
  uint8_t src[19];
  for (int i = 0; i < 19; ++i) src[i] = static_cast<uint8_t>(i);
  LinkMemCpy(a + 0, src, 19);
  EXPECT_EQ(std::memcmp(a, src, 19), 0);
  LinkMemCpy(a, nullptr, 0);
  EXPECT_EQ(LinkMemCmp(a, src, 19), 0);
  a[18] = 0x80;
  EXPECT_EQ(LinkMemCmp(a, src, 19), 1);
  EXPECT_EQ(LinkMemCmp(src, a, 19), -1);
  EXPECT_EQ(LinkMemCmp("a\0b", "a\0c", 3), -1) << "zero bytes do not stop it";
}

TEST(LinkStrings, ComparisonsAnswerMinusOneZeroOrOne) {
  struct Row {
    const char* a;
    const char* b;
    int64_t cmp;
  };
  for (const Row r : {Row{"a", "ab", -1}, Row{"ab", "a", 1}, Row{"\x80", "a", 1}, Row{"abc", "abc", 0},
                      Row{"", "", 0}, Row{"b", "a", 1}}) {
    EXPECT_EQ(LinkStrCmp(r.a, r.b), r.cmp) << r.a << " " << r.b;
    EXPECT_EQ(RawStrDiffers(r.a, r.b), r.cmp != 0 ? 1 : 0) << r.a << " " << r.b;
  }
  EXPECT_EQ(RawStrDiffers("ab", "abc"), 1);
  EXPECT_EQ(RawStrDiffers("", ""), 0);
  EXPECT_EQ(LinkStrNCmp("abc", "abd", 0), 0);
  EXPECT_EQ(LinkStrNCmp("abc", "abd", 2), 0);
  EXPECT_EQ(LinkStrNCmp("abc", "abd", 3), -1);
  EXPECT_EQ(LinkStrNCmp("ab", "ab", 10), 0);
  EXPECT_EQ(LinkStrLen(""), 0u);
  EXPECT_EQ(LinkStrLen("four"), 4u);
  const char* s = "one$$two$$";
  EXPECT_EQ(LinkStrStr(s, ""), s);
  EXPECT_EQ(LinkStrStr(s, "$$"), s + 3);
  EXPECT_EQ(LinkStrStr(s, "two$$"), s + 5);
  EXPECT_EQ(LinkStrStr(s, "three"), nullptr);
  EXPECT_EQ(LinkStrStr("", "x"), nullptr);
  LinkPassThrough();
}

TEST(LinkRaw, DiagnosticWriters) {
  int64_t hex = 0;
  const std::string err = zav_test::Capture(2, [&] {
    hex = RawPutHex64(0);
    RawPutHex64(255);
    RawPutNewline();
    RawPutStr("text");
    RawReport(" v=", 0x123456789ABCDEF0);
  });
  EXPECT_EQ(hex, 18);
  EXPECT_EQ(err, "0x00000000000000000x00000000000000ff\ntext v=0x123456789abcdef0\n");
}

TEST(LinkRaw, AnonymousMappings) {
  const uint64_t map = LinkMapAnon(8192);
  ASSERT_NE(map, ~uint64_t{0});
  reinterpret_cast<uint8_t*>(map)[8191] = 1;
  EXPECT_EQ(LinkUnmap(map, 8192), 0);
}

}  // namespace
}  // namespace zav::link
