// Named segments, their directories and names, the reaping of stale
// process segments, the probe over status blocks the test writes itself,
// and a process status segment set up in a child process, read from here.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "platform/platform.h"
#include "tests/thread_wait.h"

namespace zav {
namespace {

namespace fs = std::filesystem;

// A segment name of this test process alone; the folder it may make is
// removed at the end.
struct ScratchName {
  std::string name;
  explicit ScratchName(const char* what) {
    static int counter = 0;
    // The process id keeps parallel runs apart and the counter keeps apart the names made within
    // one run.
    name = std::string("zavtest_") + what + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  }
  std::string Path() const { return std::string(kShmDirectory) + "/" + name; }
  ~ScratchName() {
    std::error_code ignored;
    // The error code overload does not throw for a failed removal, which matters in a destructor;
    // a missing path is no error either.
    fs::remove_all(Path(), ignored);
  }
};

int64_t FileSize(const std::string& path) {
  struct stat st {};
  // lstat does not follow a final symbolic link, so the size is that of the entry itself; -1
  // stands for a path that cannot be read.
  return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(ShmSegments, CreateGivesZerosSharedWithAnotherProcess) {
  ScratchName s("create");
  const uint64_t a = ShmCreateSegment(s.name.c_str(), 4096);
  ASSERT_NE(a, 0u);
  struct stat st {};
  ASSERT_EQ(stat(s.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 4096);
  auto* bytes = reinterpret_cast<uint8_t*>(a);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Seven bytes take the terminating zero along.
  std::memcpy(bytes, "shared", 7);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int64_t size = 0;
    // The child opens the segment by name instead of using the mapping it inherited from fork, so
    // the bytes must really come through the shared file.
    const uint64_t b = ShmOpenSegmentRO(s.name.c_str(), &size);
    const bool same = b != 0 && size == 4096 && std::memcmp(reinterpret_cast<void*>(b), "shared", 7) == 0;
    // _exit skips destructors; a normal return would run ~ScratchName in the child and delete the
    // segment under the parent.
    _exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ShmUnmapSegment(a, 4096), 1);
  EXPECT_EQ(ShmUnlinkSegment(s.name.c_str()), 1);
  // The name is already gone, so the second unlink reports 0.
  EXPECT_EQ(ShmUnlinkSegment(s.name.c_str()), 0);
  EXPECT_EQ(ShmUnmapSegment(0, 4096), 0);
}

TEST(ShmSegments, RecreatingResizesKeepingLeadingBytes) {
  ScratchName s("resize");
  uint64_t a = ShmCreateSegment(s.name.c_str(), 64);
  ASSERT_NE(a, 0u);
  std::memset(reinterpret_cast<void*>(a), 'x', 64);
  ShmUnmapSegment(a, 64);
  // Shrinking to 16 drops the tail for good: after growing to 32 below, byte 15 is still 'x' but
  // byte 16 reads 0 and not the old 'x'.
  a = ShmCreateSegment(s.name.c_str(), 16);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(FileSize(s.Path()), 16);
  EXPECT_EQ(reinterpret_cast<char*>(a)[15], 'x');
  ShmUnmapSegment(a, 16);
  a = ShmCreateSegment(s.name.c_str(), 32);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(reinterpret_cast<char*>(a)[15], 'x');
  EXPECT_EQ(reinterpret_cast<char*>(a)[16], 0);
  ShmUnmapSegment(a, 32);
  // A negative size keeps the file; size 0 empties it and maps nothing.
  EXPECT_EQ(ShmCreateSegment(s.name.c_str(), -1), 0u);
  EXPECT_EQ(FileSize(s.Path()), 32);
  EXPECT_EQ(ShmCreateSegment(s.name.c_str(), 0), 0u);
  EXPECT_EQ(FileSize(s.Path()), 0);
  // An arbitrary start value, which shows that a failed open leaves the caller's size alone, both
  // for an empty file and for a missing one.
  int64_t size = 77;
  EXPECT_EQ(ShmOpenSegmentRO(s.name.c_str(), &size), 0u);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(ShmOpenSegmentRO((s.name + "_missing").c_str(), &size), 0u);
  EXPECT_EQ(size, 77);
  ShmUnlinkSegment(s.name.c_str());
}

TEST(ShmSegments, SlashMakesSubdirectoryAndPathLengthIsBounded) {
  ScratchName s("dirs");
  const std::string name = s.name + "/b";
  const uint64_t a = ShmCreateSegment(name.c_str(), 100);
  ASSERT_NE(a, 0u);
  struct stat st {};
  ASSERT_EQ(stat(s.Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(FileSize(s.Path() + "/b"), 100);
  ShmUnmapSegment(a, 100);
  // A path of 255 characters works; one more is refused untouched.
  const std::string prefix = std::string(kShmDirectory) + "/";
  // The filler takes what is left of 255 after the directory prefix, the scratch name and the
  // slash between them, which is the extra 1.
  const std::string fits = s.name + "/" + std::string(255 - prefix.size() - s.name.size() - 1, 'n');
  ASSERT_EQ(prefix.size() + fits.size(), 255u);
  const uint64_t b = ShmCreateSegment(fits.c_str(), 10);
  EXPECT_NE(b, 0u);
  ShmUnmapSegment(b, 10);
  EXPECT_EQ(ShmUnlinkSegment(fits.c_str()), 1);
  const std::string longer = fits + "n";
  EXPECT_EQ(ShmCreateSegment(longer.c_str(), 10), 0u);
  // The size pointer may be null when the caller does not want the size.
  EXPECT_EQ(ShmOpenSegmentRO(longer.c_str(), nullptr), 0u);
  EXPECT_EQ(ShmUnlinkSegment(longer.c_str()), 0);
  EXPECT_FALSE(fs::exists(prefix + longer));
}

TEST(ShmSegments, ParentComponentNamesAreRefused) {
  ScratchName s("dots");
  // Makes the scratch folder, the part before the last slash. It has to exist, or the names that
  // climb out of it could fail simply for want of a folder.
  ASSERT_EQ(ShmMakeParentDirs((s.Path() + "/x").c_str()), 0);
  // The name a climb out of the scratch folder would make: the test's own,
  // so that a segment another run left in the folder is not taken for it.
  const std::string climbed = "x_" + s.name;
  // A name is refused when a whole component is "..", wherever it stands. Two dots inside a longer
  // component, as in a..b, ..x or x.., are ordinary characters.
  struct Row {
    std::string name;
    bool refused;
  } rows[] = {
      {"..", true},           {"../" + s.name, true},         {s.name + "/..", true},
      {s.name + "/../" + climbed, true}, {s.name + "/a..b", false}, {s.name + "/..x", false},
      {s.name + "/x..", false},
  };
  for (const Row& r : rows) {
    char path[kShmPathBytes];
    // The path builder is asked on its own first, so a wrong verdict there can be told from a
    // failure to create the segment.
    EXPECT_EQ(ShmSegmentPath(path, r.name.c_str()), r.refused ? -1 : 0) << r.name;
    const uint64_t a = ShmCreateSegment(r.name.c_str(), 8);
    EXPECT_EQ(a == 0, r.refused) << r.name;
    if (a != 0) ShmUnmapSegment(a, 8);
  }
  // Had the ".." been followed, the segment would lie beside the scratch folder, where
  // ~ScratchName does not look.
  EXPECT_FALSE(fs::exists(std::string(kShmDirectory) + "/" + climbed));
}

TEST(ShmSegments, DirectoriesOthersControlAreRefused) {
  ScratchName s("trust");
  ASSERT_EQ(ShmMakeParentDirs((s.Path() + "/x").c_str()), 0);
  // The link's target lies outside the segment directory, so a file made through the link would
  // show up here.
  const std::string outside = (fs::temp_directory_path() / ("zav_shm_outside_" + std::to_string(getpid()))).string();
  fs::create_directories(outside);
  // A symbolic link in place of a sub-directory.
  fs::create_directory_symlink(outside, s.Path() + "/link");
  EXPECT_EQ(ShmCreateSegment((s.name + "/link/seg").c_str(), 8), 0u);
  // Here the link is in the middle of the path, so following it would make a new folder in the
  // target as well as a file.
  EXPECT_EQ(ShmCreateSegment((s.name + "/link/deeper/seg").c_str(), 8), 0u);
  EXPECT_FALSE(fs::exists(outside + "/seg"));
  EXPECT_FALSE(fs::exists(outside + "/deeper"));
  // A sub-directory that the group or others may write.
  fs::create_directory(s.Path() + "/open");
  // The mode is set by chmod because the umask would strip bits from a mode given at creation.
  // 0775 adds write permission for the group alone and 0757 for others alone, so each bit is
  // tested by itself.
  chmod((s.Path() + "/open").c_str(), 0775);
  EXPECT_EQ(ShmCreateSegment((s.name + "/open/seg").c_str(), 8), 0u);
  chmod((s.Path() + "/open").c_str(), 0757);
  EXPECT_EQ(ShmCreateSegment((s.name + "/open/seg").c_str(), 8), 0u);
  EXPECT_FALSE(fs::exists(s.Path() + "/open/seg"));
  // A sub-directory of another user (only the superuser can make one).
  if (geteuid() == 0) {
    // Giving a folder to another user needs privilege, so an ordinary run skips this case.
    fs::create_directory(s.Path() + "/theirs");
    ASSERT_EQ(chown((s.Path() + "/theirs").c_str(), 54321, 54321), 0);
    EXPECT_EQ(ShmCreateSegment((s.name + "/theirs/seg").c_str(), 8), 0u);
    EXPECT_FALSE(fs::exists(s.Path() + "/theirs/seg"));
  }
  // The trusted sub-directory still works, and its segment opens.
  const uint64_t a = ShmCreateSegment((s.name + "/x/seg").c_str(), 8);
  EXPECT_NE(a, 0u);
  ShmUnmapSegment(a, 8);
  std::error_code ignored;
  fs::remove_all(outside, ignored);
}

TEST(ShmSegments, SegmentFilesAreNeverOpenedThroughALink) {
  ScratchName s("nofollow");
  ASSERT_EQ(ShmMakeParentDirs((s.Path() + "/x").c_str()), 0);
  const std::string target = (fs::temp_directory_path() / ("zav_shm_target_" + std::to_string(getpid()))).string();
  { std::ofstream(target) << "keep me"; }
  fs::create_symlink(target, s.Path() + "/seg");
  // Creating sets the file's size, so following the link would stretch the target to 4096 bytes;
  // the 7 checked below is the length of "keep me".
  EXPECT_EQ(ShmCreateSegment((s.name + "/seg").c_str(), 4096), 0u);
  EXPECT_EQ(ShmOpenSegmentRO((s.name + "/seg").c_str(), nullptr), 0u);
  EXPECT_EQ(FileSize(target), 7);
  fs::remove(target);
}

TEST(ShmSegments, MakeParentDirsWithNothingToMake) {
  // Neither path has a folder before its last slash, apart from the root, so there is nothing to
  // make and that counts as success.
  EXPECT_EQ(ShmMakeParentDirs("plain"), 0);
  EXPECT_EQ(ShmMakeParentDirs("/top"), 0);
  // The slash and 255 letters make 256 characters, one over the limit, which is refused even
  // though no folder would be needed.
  EXPECT_EQ(ShmMakeParentDirs(("/" + std::string(255, 'a')).c_str()), -1);
}

// The id of a process that has ended and been waited for.
pid_t GonePid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Without the wait the child would stay a zombie, whose id still counts as existing.
  waitpid(child, &status, 0);
  return child;
}

TEST(ShmSegments, ReapRemovesOnlySegmentsOfGoneProcesses) {
  const fs::path dir = fs::temp_directory_path() / ("zav_reap_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const pid_t gone = GonePid();
  // Only the first name may go. 0 and x are not ids of a process, svcx-5 and svc lack the "svc-"
  // prefix, and the last two belong to processes that are running: this one and process 1.
  const std::string names[] = {"svc-" + std::to_string(gone), "svc-0", "svc-x", "svcx-5", "svc",
                               "svc-" + std::to_string(getpid()), "svc-1"};
  for (const std::string& n : names) std::ofstream(dir / n) << "s";
  ShmReapStaleSegments(dir.c_str(), "svc");
  EXPECT_FALSE(fs::exists(dir / names[0]));
  for (int i = 1; i < 7; ++i) EXPECT_TRUE(fs::exists(dir / names[i])) << names[i];
  fs::remove_all(dir);
}

// A status block the test writes itself under a process segment name.
struct FakeStatus {
  // Supplies a unique stem; the status files lie beside that path with a process id appended, not
  // below it.
  ScratchName s{"probe"};
  std::string Path(int32_t pid) const { return s.Path() + "-" + std::to_string(pid); }
  // A smaller byte count leaves a truncated block, which is how the short file case is made.
  void Write(int32_t pid, const ShmStatusBlock& b, size_t bytes = sizeof(ShmStatusBlock)) const {
    std::ofstream f(Path(pid), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(&b), static_cast<std::streamsize>(bytes));
  }
  ~FakeStatus() {
    // ~ScratchName removes just the bare name, so the files with an id suffix are cleared here.
    // The dash in the prefix keeps a stem ending in _1 from matching one ending in _12.
    for (const auto& e : fs::directory_iterator(kShmDirectory))
      if (e.path().filename().string().rfind(s.name + "-", 0) == 0) fs::remove(e.path());
  }
};

// A block that probes as 1 while its tick is fresh. The zeroed fields leave no signal noted, and
// the tick is taken at the call, so a block should be written and probed soon after it is made.
ShmStatusBlock Healthy() {
  ShmStatusBlock b{};
  b.magic = kShmStatusMagic;
  b.version = 1;
  b.flags = 3;
  b.pid = static_cast<uint32_t>(getpid());
  b.tickInterval = 100000;
  b.lastTick = static_cast<uint64_t>(ShmMonotonicNs());
  return b;
}

// The pid is a copy, so the id that the probe writes back is lost; tests that need it call
// ShmProbeSegment directly.
int Probe(const std::string& name, int64_t pid) { return ShmProbeSegment(name.c_str(), &pid); }

TEST(ShmProbe, ClassifiesTheBlock) {
  FakeStatus f;
  const int32_t self = getpid();
  const uint64_t second = 1000000000;
  // Each row spoils a healthy block and names the expected code: 1 for running, 2 for a noted
  // signal or an exit flag, 4 for a late tick. A signal outranks a stall. With interval 0 the
  // limit is ten seconds, so 3 seconds late is still 1 and 20 is 4. A tick ahead of the clock must
  // not wrap round into a huge delay, and with a foreign magic the noted signal is ignored.
  struct Row {
    const char* what;
    void (*change)(ShmStatusBlock&);
    int code;
  } rows[] = {
      {"healthy", [](ShmStatusBlock& b) { b.tickInterval = 3600000000ull; }, 1},
      {"signal", [](ShmStatusBlock& b) { b.signal = 15; }, 2},
      {"exited", [](ShmStatusBlock& b) { b.flags |= 16; }, 2},
      {"bit 5", [](ShmStatusBlock& b) { b.flags |= 32; }, 2},
      {"stalled", [](ShmStatusBlock& b) { b.lastTick -= 2 * second; }, 4},
      {"signal before stall", [](ShmStatusBlock& b) { b.lastTick -= 2 * second, b.signal = 2; }, 2},
      {"interval 0 means 10 s", [](ShmStatusBlock& b) { b.tickInterval = 0, b.lastTick -= 3 * second; }, 1},
      {"interval 0 stalled", [](ShmStatusBlock& b) { b.tickInterval = 0, b.lastTick -= 20 * second; }, 4},
      {"never ticked", [](ShmStatusBlock& b) { b.lastTick = 0; }, 1},
      {"tick ahead", [](ShmStatusBlock& b) { b.lastTick += 100 * second; }, 1},
      {"other magic", [](ShmStatusBlock& b) { b.magic = 0x4356505353534C4F, b.signal = 9; }, 1},
  };
  for (const Row& r : rows) {
    // Built anew for each row, so changes do not add up and the tick does not age as the loop
    // runs.
    ShmStatusBlock b = Healthy();
    r.change(b);
    f.Write(self, b);
    EXPECT_EQ(Probe(f.s.name, self), r.code) << r.what;
  }
  ShmStatusBlock b = Healthy();
  b.signal = 9;
  // The file ends before the full block, so the signal in it must not count and the answer stays
  // 1.
  f.Write(self, b, 1000);
  EXPECT_EQ(Probe(f.s.name, self), 1) << "short block";
}

TEST(ShmProbe, FindsTheNewestRunningProcess) {
  FakeStatus f;
  const int32_t self = getpid();
  // Pid 0 asks the probe to search for a process by name; with no file there is none to find.
  EXPECT_EQ(Probe(f.s.name, 0), 0);
  f.Write(GonePid(), Healthy());
  EXPECT_EQ(Probe(f.s.name, 0), 0) << "only gone processes";
  f.Write(self, Healthy());
  // This file is written after the one for self, yet the search below must answer self, so the
  // last file written does not simply win.
  f.Write(1, Healthy());
  int64_t pid = 0;
  EXPECT_EQ(ShmProbeSegment(f.s.name.c_str(), &pid), 1);
  EXPECT_EQ(pid, self);
  pid = 1;
  EXPECT_EQ(ShmProbeSegment(f.s.name.c_str(), &pid), 3);
  EXPECT_EQ(pid, 1);
  // An empty name and a null pid pointer both give 1.
  EXPECT_EQ(Probe("", self), 1);
  EXPECT_EQ(ShmProbeSegment(f.s.name.c_str(), nullptr), 1);
}

TEST(ShmStatus, WithoutABlockNothingHappens) {
  // The rest holds only while this process has no status block, which is why the tests set one up
  // in a forked child and never here.
  ASSERT_EQ(ShmGetStatusBlock(), nullptr);
  EXPECT_EQ(ShmSetFlags(0x100), 0u);
  EXPECT_EQ(ShmClearFlags(0x100), 0u);
  EXPECT_EQ(ShmNoteSignalFlags(15, nullptr), 0u);
  EXPECT_EQ(ShmStatusAtExit(), 0);
  ShmNoteFunction("f");
  // A missing name is refused before any block exists, so the process stays without one.
  EXPECT_EQ(ShmStatusSetup(""), -1);
  EXPECT_EQ(ShmStatusSetup(nullptr), -1);
}

// The child's answers to the parent's commands, one byte each way.
char Ask(int to, int from, char command) {
  char reply = 0;
  // 0 means that the pipe failed or the child ended without a reply, and it cannot be confused
  // with 'y' or 'n'.
  if (write(to, &command, 1) != 1 || read(from, &reply, 1) != 1) return 0;
  return reply;
}

void ServeChild(const std::string& name, int from, int to) {
  // The second call shows that setting up again under the same name also succeeds.
  const char ok = ShmStatusSetup(name.c_str()) == 0 && ShmStatusSetup(name.c_str()) == 0 ? 'y' : 'n';
  if (write(to, &ok, 1) != 1) _exit(2);
  // The loop also ends when the parent closes its end, so a parent that stops early does not leave
  // the child waiting.
  for (char c = 0; read(from, &c, 1) == 1;) {
    char reply = 'y';
    switch (c) {
      case 'S':
        // Flags 3 come from the setup and 8 is added by noting a signal; with no signal
        // information there is no address to record.
        reply = ShmNoteSignalFlags(15, nullptr) == (3u | 8u) ? 'y' : 'n';
        break;
      case 'A': {
        // A fault's signal information carries the faulting address.
        siginfo_t info{};
        info.si_signo = SIGSEGV;
        info.si_code = SEGV_MAPERR;
        info.si_addr = reinterpret_cast<void*>(0x5000);
        reply = (ShmNoteSignalFlags(SIGSEGV, &info) & 8u) != 0 ? 'y' : 'n';
        break;
      }
      case 'F':
        // Expects bit 8 to be set already, so 'F' works only after 'S' or 'A'.
        reply = ShmSetFlags(0x100) == (3u | 8u | 0x100u) && ShmClearFlags(0x100) == (3u | 8u) ? 'y' : 'n';
        // Longer than the field holds: the parent finds 63 letters and a terminating zero.
        ShmNoteFunction(std::string(100, 'f').c_str());
        break;
      case 'E':
        reply = ShmStatusAtExit() == 1 ? 'y' : 'n';
        break;
      default:
        // Leaves without a reply, which the parent sees as 0 from Ask.
        _exit(0);
    }
    if (write(to, &reply, 1) != 1) _exit(2);
  }
  _exit(0);
}

TEST(ShmStatus, ChildSegmentReadAndProbedFromAnotherProcess) {
  ScratchName s("status");
  // Commands go to the child through down and replies come back through up.
  int down[2], up[2];
  ASSERT_EQ(pipe(down), 0);
  ASSERT_EQ(pipe(up), 0);
  // Taken before the fork, so the child's ticks must be later; the monotonic clock is common to
  // both processes.
  const int64_t before = ShmMonotonicNs();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the child kept its copy of this write end, its own read would never see the end of the
    // pipe.
    close(down[1]);
    close(up[0]);
    // Does not return, so the child never runs the parent's checks below.
    ServeChild(s.name, down[0], up[1]);
  }
  close(down[0]);
  // With this copy open, the read after 'Q' would block instead of seeing the child's exit.
  close(up[1]);
  char ok = 0;
  // Waiting for this byte guarantees that the setup is over before the file is looked at.
  ASSERT_EQ(read(up[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const std::string path = s.Path() + "-" + std::to_string(child);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1024);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A mapping of the parent's own, shared with the file, so later changes by the child appear here
  // without reading again. It outlives the descriptor and, further down, the child.
  const auto* b = static_cast<const ShmStatusBlock*>(mmap(nullptr, 1024, PROT_READ, MAP_SHARED, fd, 0));
  close(fd);
  ASSERT_NE(b, MAP_FAILED);
  EXPECT_EQ(std::memcmp(b, "TOLSSAVZ", 8), 0);
  EXPECT_EQ(b->version, 1u);
  EXPECT_EQ(b->flags, 3u);
  EXPECT_EQ(b->pid, static_cast<uint32_t>(child));
  EXPECT_EQ(b->tickInterval, 100000u);
  EXPECT_EQ(std::string(b->name), s.name);
  EXPECT_EQ(b->reserved208, 0xFFFFFFFFu);
  EXPECT_EQ(b->reserved56, 0u);
  EXPECT_EQ(b->currentFunction[0], 0);
  // The tick thread: ticks keep coming and the time follows the clock.
  EXPECT_TRUE(zav_test::Eventually([&] { return __atomic_load_n(&b->tickCount, __ATOMIC_ACQUIRE) >= 3; }));
  // The child's tick thread keeps writing while the parent reads, hence the atomic load.
  EXPECT_GT(__atomic_load_n(&b->lastTick, __ATOMIC_ACQUIRE), static_cast<uint64_t>(before));
  int64_t pid = 0;
  EXPECT_EQ(ShmProbeSegment(s.name.c_str(), &pid), 1);
  EXPECT_EQ(pid, child);
  EXPECT_EQ(Ask(down[1], up[0], 'S'), 'y');
  // The reply arrives after the child has stored the signal, so a plain read is enough here.
  EXPECT_EQ(b->signal, 15u);
  EXPECT_EQ(b->faultAddress, 0u);
  // The process is alive and still ticking, but the noted signal decides.
  EXPECT_EQ(Probe(s.name, child), 2);
  EXPECT_EQ(Ask(down[1], up[0], 'A'), 'y');
  // The later signal replaces the 15 noted before, and this time the address is filled in.
  EXPECT_EQ(b->signal, static_cast<uint32_t>(SIGSEGV));
  EXPECT_EQ(b->faultAddress, 0x5000u);
  EXPECT_EQ(Ask(down[1], up[0], 'F'), 'y');
  EXPECT_EQ(std::string(b->currentFunction), std::string(63, 'f'));
  EXPECT_EQ(Ask(down[1], up[0], 'E'), 'y');
  // 0x100 is absent because 'F' cleared it again; the exit adds 16 to the 3 and 8 already there.
  EXPECT_EQ(b->flags, 3u | 8u | 16u);
  EXPECT_EQ(Ask(down[1], up[0], 'Q'), 0);
  close(down[1]);
  close(up[0]);
  int status = 0;
  // The child must be reaped before the last probe, since a zombie's id still exists.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The file outlives its process, which the probe no longer counts.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(Probe(s.name, child), 0);
  munmap(const_cast<ShmStatusBlock*>(b), 1024);
  // The name has the child's id appended, so ~ScratchName would not remove this file.
  fs::remove(path);
}

}  // namespace
}  // namespace zav
