/*
 * Checks the helpers a crash report relies on: finding and creating the crash folder, reading a
 * signal's record and registers, the bounds of the current stack and the id of the running image.
 * The folder tests work in a temporary directory and set the environment through objects that
 * restore it when they go out of scope. The fault test raises a real SIGSEGV; its handler leaves
 * what it read in globals and jumps back into the test, which then checks them. The image id is
 * compared with the build-id note read separately from the executable on disk.
 */
#include <dirent.h>
#include <elf.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/image_id.h"
#include "platform/platform.h"

namespace {

// A fresh directory for one test, removed again with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    const char* base = getenv("TMPDIR");
    char tmpl[512];
    std::snprintf(tmpl, sizeof tmpl, "%s/zav_crash_XXXXXX", base != nullptr ? base : "/tmp");
    // mkdtemp replaces the X's inside tmpl and returns it, so the text is copied into path before
    // tmpl goes away.
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Sets or unsets a variable for the life of the object.
struct EnvVar {
  // old counts only when had is true; the flag keeps a variable that was unset apart from one that
  // was empty.
  std::string name, old;
  bool had;
  EnvVar(const char* n, const char* value) : name(n) {
    const char* o = getenv(n);
    had = o != nullptr;
    // Copied before the variable is changed, because the text getenv points to may not survive
    // setenv or unsetenv.
    if (had) old = o;
    if (value != nullptr) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~EnvVar() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

// Gives the permission bits of a directory, or -1 when the path is missing or is something else,
// so a test for -1 means that no such folder was made.
int ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return st.st_mode & 07777;
}

// True when the folder holds no entry besides . and ..
bool IsEmptyDir(const std::string& path) {
  DIR* d = opendir(path.c_str());
  // A folder that cannot be opened is not taken for an empty one.
  if (d == nullptr) return false;
  int entries = 0;
  while (const struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++entries;
  }
  closedir(d);
  return entries == 0;
}

struct CrashDirCase {
  // ZAV_STATE_ROOT: "/..." under the temporary directory, another text as
  // it stands (a relative path), "" empty, null unset.
  const char* root;
  const char* xdg;
  const char* home;
  const char* expect; // below the temporary directory; null: no directory
};

TEST(CrashDir, PathsFromTheEnvironment) {
  const CrashDirCase cases[] = {
      {"/st", "/x", "/h", "/st/crash"},
      {"/st", nullptr, nullptr, "/st/crash"},
      {"", "/x", "/h", "/x/zav/demo/crash"},
      {nullptr, "/x", "/h", "/x/zav/demo/crash"},
      {nullptr, "", "/home/u", "/home/u/.local/state/zav/demo/crash"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/state/zav/demo/crash"},
      {nullptr, nullptr, "", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
      {"", "", "", nullptr},
      // Relative values count as unset: nothing is made from the working
      // directory.
      {"st", "/x", "/h", "/x/zav/demo/crash"},
      {nullptr, "../up", "/h", "/h/.local/state/zav/demo/crash"},
      {"st", "x", "../../up", nullptr},
      {nullptr, nullptr, "~/u", nullptr},
  };
  // Fixes the mask so that the modes expected below do not depend on the shell the test is started
  // from; under 077, for example, a directory asked for with 0755 gets 0700.
  mode_t old_mask = umask(022);
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  for (const CrashDirCase& c : cases) {
    TempDir t;
    // Only a value that starts with a slash is moved under the temporary directory; empty and
    // relative ones pass unchanged. Null becomes "" too, so the lines below look at the case
    // itself to tell unset from empty.
    auto under = [&](const char* v) -> std::string {
      if (v == nullptr) return "";
      return v[0] == '/' ? t.path + v : std::string(v);
    };
    std::string root = under(c.root), xdg = under(c.xdg), home = under(c.home);
    EnvVar r("ZAV_STATE_ROOT", c.root == nullptr ? nullptr : root.c_str());
    EnvVar x("XDG_STATE_HOME", c.xdg == nullptr ? nullptr : xdg.c_str());
    EnvVar h("HOME", c.home == nullptr ? nullptr : home.c_str());
    // The working directory is an empty folder two levels below the
    // temporary one, which stays as it is.
    const std::string cwd = t.path + "/a/b";
    // Two levels down, "../up" would land in a/up and "../../up" beside a, both still inside the
    // temporary directory, where the checks below look for them.
    ASSERT_EQ(platform_mkdir_p(cwd.c_str()), 0);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    char buf[500];
    // The fill shows whether a case without a directory wrote to the buffer.
    std::memset(buf, '#', sizeof buf);
    int ok = platform_crash_dir("demo", buf, sizeof buf);
    // Goes back before anything is checked, so that a failed assertion does not leave the process
    // in a folder that is about to be removed.
    ASSERT_EQ(chdir(old_cwd), 0);
    EXPECT_TRUE(IsEmptyDir(cwd)) << root << " " << xdg << " " << home;
    EXPECT_EQ(ModeOf(t.path + "/a/up"), -1);
    EXPECT_EQ(ModeOf(t.path + "/up"), -1);
    if (c.expect == nullptr) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(buf[0], '#');  // untouched
      continue;
    }
    ASSERT_EQ(ok, 1) << c.expect;
    EXPECT_EQ(std::string(buf), t.path + c.expect);
    EXPECT_EQ(ModeOf(buf), 0755) << buf;
    // Every directory on the way was made with the same mode.
    std::string p = buf;
    EXPECT_EQ(ModeOf(p.substr(0, p.rfind('/'))), 0755);
  }
  umask(old_mask);
}

TEST(CrashDir, LongPathIsCutAndTheCutPathCreated) {
  TempDir t;
  EnvVar r("ZAV_STATE_ROOT", t.path.c_str());
  // Four characters and the terminator fit after the temporary path, so "/crash" is cut to "/cra".
  // The vector has four bytes more, and the first of them must keep its '#'.
  const int64_t size = static_cast<int64_t>(t.path.size()) + 5;  // room for "/cra"
  std::vector<char> buf(static_cast<size_t>(size) + 4, '#');
  ASSERT_EQ(platform_crash_dir("demo", buf.data(), size), 1);
  EXPECT_EQ(std::string(buf.data()), t.path + "/cra");
  EXPECT_EQ(buf[static_cast<size_t>(size)], '#');
  EXPECT_NE(ModeOf(t.path + "/cra"), -1);
}

TEST(CrashDir, ThePathAloneMakesNothing) {
  TempDir t;
  EnvVar r("ZAV_STATE_ROOT", (t.path + "/state").c_str());
  char buf[500];
  // This call only works out the name; platform_crash_dir gives the same path and makes the
  // folders as well.
  ASSERT_EQ(platform_crash_dir_path("demo", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), t.path + "/state/crash");
  EXPECT_EQ(ModeOf(t.path + "/state"), -1);
  ASSERT_EQ(platform_crash_dir("demo", buf, sizeof buf), 1);
  EXPECT_EQ(ModeOf(t.path + "/state/crash"), 0755);
}

TEST(CrashDir, PathAppend) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // The size counts the terminator: 4 bytes hold "abc" and the zero. The result is the new length,
  // which serves as the position of the next append.
  EXPECT_EQ(platform_path_append(buf, 4, 0, "abcdef"), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(platform_path_append(buf, 8, 3, nullptr), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(platform_path_append(buf, 8, 3, "de"), 5);
  EXPECT_STREQ(buf, "abcde");
  // A size of 1 has room for the terminator alone, so the text becomes empty and the length stays
  // 0.
  EXPECT_EQ(platform_path_append(buf, 1, 0, "x"), 0);
  EXPECT_EQ(buf[0], '\0');
  // A position at or past the end writes nothing.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(platform_path_append(buf, 4, 4, "x"), 4);
  EXPECT_EQ(platform_path_append(buf, 4, -1, "x"), -1);
  for (char ch : buf) EXPECT_EQ(ch, '#');
}

TEST(CrashDir, MakeDirectoriesAlongThePath) {
  TempDir t;
  EXPECT_EQ(platform_mkdir_p((t.path + "/a/b/c").c_str()), 0);
  EXPECT_NE(ModeOf(t.path + "/a/b/c"), -1);
  EXPECT_EQ(platform_mkdir_p((t.path + "/a/b/c").c_str()), 0);  // existing: ignored
  // A backslash separates too (the folder before it is made), inside the
  // test's own folder so that nothing is left beside it.
  EXPECT_EQ(platform_mkdir_p((t.path + "/s\\w/v").c_str()), 0);
  // On Linux a backslash is an ordinary character in a name, so the call leaves two neighbours:
  // "s", made at the backslash, and "s\w", which holds "v".
  EXPECT_NE(ModeOf(t.path + "/s"), -1);
  EXPECT_NE(ModeOf(t.path + "/s\\w/v"), -1);
  EXPECT_NE(ModeOf(t.path + "/s\\w"), -1);
  // No attempt at a drive name alone.
  EXPECT_EQ(platform_mkdir_p((t.path + "/C:/x").c_str()), 0);
  // Without "C:" the folder "x" below it cannot be made either, yet the call returned 0: a folder
  // that could not be made is not reported by the result.
  EXPECT_EQ(ModeOf(t.path + "/C:"), -1);

  // Only the first 510 characters count.
  std::string p = t.path;
  while (p.size() < 600) p += "/" + std::string(100, 'd');
  // The result is 0 for a cut path too, so a caller cannot tell from it that the end was dropped.
  EXPECT_EQ(platform_mkdir_p(p.c_str()), 0);
  EXPECT_NE(ModeOf(p.substr(0, 510)), -1);
  EXPECT_EQ(ModeOf(p.substr(0, 511)), -1);
}

// What the fault handler saw.
JumpContext g_fault_jump;
// The handler has no other way to hand over its results, and globals keep their values across the
// jump, which changed non-volatile locals need not.
int g_info_result;
int64_t g_code;
uint64_t g_address, g_exception;
FaultRegs g_regs;
int g_regs_result;
uint64_t g_pc_direct;

void FaultHandler(int, siginfo_t* si, void* uc) {
  g_info_result = platform_fault_info(si, &g_code, &g_address, &g_exception);
  g_regs_result = platform_fault_regs(uc, &g_regs);
  g_pc_direct = platform_uc_pc(uc);
  // Returning instead would run the faulting store again and fault without end.
  platform_siglongjmp(&g_fault_jump, 1);
}

TEST(FaultHelpers, InfoAndRegistersOfARealFault) {
  struct sigaction sa = {}, old = {};
  sa.sa_sigaction = FaultHandler;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, &old);
  // A pattern that is not zero shows which fields the helper really clears, such as lr and the
  // unused register slots; the 77 below does the same for the exception value.
  std::memset(&g_regs, 0xEE, sizeof g_regs);
  g_exception = 77;
  // Gives 0 on the direct call and 1 after the handler's jump, so the store is skipped the second
  // time and the test goes on below.
  if (platform_sigsetjmp(&g_fault_jump, 1) == 0) {
    // Volatile keeps the compiler from seeing the address. 24 lies in the unmapped first page, and
    // being other than zero it shows that the address was really reported.
    static volatile uintptr_t bad_address = 24;
    *reinterpret_cast<volatile int*>(bad_address) = 1;
  }
  // Restored before the checks, so that a later fault does not jump into a test that has ended.
  sigaction(SIGSEGV, &old, nullptr);
  EXPECT_EQ(g_info_result, 1);
  EXPECT_EQ(g_code, SEGV_MAPERR);
  EXPECT_EQ(g_address, 24u);
  EXPECT_EQ(g_exception, 0u);
  ASSERT_EQ(g_regs_result, 1);
  EXPECT_EQ(g_regs.pc, g_pc_direct);
  EXPECT_EQ(g_regs.arch, PLATFORM_FAULT_ARCH_X86_64);
  EXPECT_EQ(g_regs.count, 16u);
  // x86-64 has no link register, so the field is 0.
  EXPECT_EQ(g_regs.lr, 0u);
  EXPECT_EQ(g_regs.sp, g_regs.regs[PLATFORM_REG_RSP]);
  EXPECT_EQ(g_regs.fp, g_regs.regs[PLATFORM_REG_RBP]);
  // Bit 1 of the x86 flags register always reads as 1, which makes it a check that real flags were
  // stored.
  EXPECT_NE(g_regs.flags & 0x2, 0u);
  for (int i = 16; i < 31; ++i) EXPECT_EQ(g_regs.regs[i], 0u) << i;
  uint64_t lo = 0, hi = 0;
  // The saved stack pointer is that of the interrupted code, so it must lie in the stack this test
  // runs on.
  ASSERT_EQ(platform_thread_stack_bounds(&lo, &hi), 1);
  EXPECT_GE(g_regs.sp, lo);
  EXPECT_LT(g_regs.sp, hi);
}

// Only a fault the kernel raised carries an address: a signal a process
// sent holds the sender's id in the same place.
TEST(FaultHelpers, TheAddressOnlyOfRecordsThatHaveOne) {
  struct Case {
    int signal;
    int code;
    uint64_t word;  // si_addr, or the sender's pid where the record has one
    uint64_t address;
  } cases[] = {{SIGSEGV, SEGV_MAPERR, 0x1234, 0x1234}, {SIGBUS, BUS_ADRERR, 0x40, 0x40},
               {SIGFPE, FPE_INTDIV, 0x99, 0x99},       {SIGSEGV, SI_USER, 4321, 0},
               {SIGABRT, SI_TKILL, 4321, 0},           {SIGCHLD, CLD_EXITED, 4321, 0}};
  for (const Case& c : cases) {
    siginfo_t si;
    std::memset(&si, 0, sizeof si);
    si.si_signo = c.signal;
    si.si_code = c.code;
    // si_addr shares its storage with the sender's pid, so this one store fills either kind of
    // record.
    si.si_addr = reinterpret_cast<void*>(c.word);
    int64_t code = 0;
    // Starting at 77 shows that a record without an address sets the result to 0 and does not just
    // leave it.
    uint64_t address = 77, exception = 77;
    EXPECT_EQ(platform_fault_info(&si, &code, &address, &exception), 1);
    EXPECT_EQ(code, c.code) << c.signal;
    EXPECT_EQ(address, c.address) << c.signal << " " << c.code;
  }
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) EXPECT_EQ(platform_signal_has_address(s), 1) << s;
  for (int s : {SIGABRT, SIGTERM, SIGCHLD, 0}) EXPECT_EQ(platform_signal_has_address(s), 0) << s;
}

TEST(FaultHelpers, NullRecordsAndConstants) {
  int64_t code = 5;
  uint64_t address = 5, exception = 5;
  // The two helpers differ on null: this one clears its outputs, while platform_fault_regs leaves
  // the structure as it was.
  EXPECT_EQ(platform_fault_info(nullptr, &code, &address, &exception), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(exception, 0u);
  FaultRegs r;
  std::memset(&r, 0x5A, sizeof r);
  EXPECT_EQ(platform_fault_regs(nullptr, &r), 0);
  EXPECT_EQ(r.pc, 0x5A5A5A5A5A5A5A5Au);
  EXPECT_EQ(platform_fault_access(), -1);
  EXPECT_STREQ(platform_os_name(), "linux");
}

TEST(FaultHelpers, StackBoundsHoldTheCallersFrames) {
  auto check = [] {
    int here = 0;
    uint64_t lo = 0, hi = 0;
    ASSERT_EQ(platform_thread_stack_bounds(&lo, &hi), 1);
    EXPECT_LT(lo, hi);
    // The address of a local lies in the running stack, so it must fall between lo, inclusive, and
    // hi, exclusive.
    EXPECT_GE(reinterpret_cast<uint64_t>(&here), lo);
    EXPECT_LT(reinterpret_cast<uint64_t>(&here), hi);
  };
  check();
  std::thread t(check);
  t.join();
  // On the big stack the bounds are the big stack's.
  platform_big_stack_run(
      [](uint64_t, uint64_t) -> uint64_t {
        int here = 0;
        uint64_t lo = 0, hi = 0;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return one.
        EXPECT_EQ(platform_thread_stack_bounds(&lo, &hi), 1);
        EXPECT_GE(reinterpret_cast<uint64_t>(&here), lo);
        EXPECT_LT(reinterpret_cast<uint64_t>(&here), hi);
        // 256 MiB less one page of 4096 bytes.
        EXPECT_EQ(hi - lo, 268435456u - 4096u);
        return 0;
      },
      0, 0);
}

// The build-id note of the running file, read from disk.
std::vector<uint8_t> FileBuildId() {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  Elf64_Ehdr eh;
  f.read(reinterpret_cast<char*>(&eh), sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    f.seekg(static_cast<std::streamoff>(eh.e_phoff + i * sizeof ph));
    f.read(reinterpret_cast<char*>(&ph), sizeof ph);
    // A file may have several note segments, so the search goes on until one holds the build id.
    if (ph.p_type != PT_NOTE) continue;
    std::vector<uint8_t> notes(ph.p_filesz);
    f.seekg(static_cast<std::streamoff>(ph.p_offset));
    f.read(reinterpret_cast<char*>(notes.data()), static_cast<std::streamsize>(notes.size()));
    size_t off = 0;
    while (off + 12 <= notes.size()) {
      uint32_t nsz, dsz, type;
      std::memcpy(&nsz, &notes[off], 4);
      std::memcpy(&dsz, &notes[off + 4], 4);
      std::memcpy(&type, &notes[off + 8], 4);
      // A note is three 4-byte words, then the name and the data, each padded to 4 bytes. With a
      // name of 4 bytes and 20 bytes of data the data starts at off + 16 and the next note at off
      // + 36.
      size_t desc = off + 12 + ((nsz + 3) & ~3u);
      if (type == NT_GNU_BUILD_ID) return {notes.begin() + desc, notes.begin() + desc + dsz};
      off = desc + ((dsz + 3) & ~3u);
    }
  }
  return {};
}

TEST(ImageId, BuildIdAsThirtyTwoDigits) {
  std::vector<uint8_t> id = FileBuildId();
  // Only the first 16 bytes are compared; a longer id, such as one of 20 bytes, is cut.
  ASSERT_GE(id.size(), 16u);
  char expect[33];
  // Each call writes two digits and a terminator that the next pair overwrites; the last one lands
  // at index 32.
  for (int i = 0; i < 16; ++i) std::snprintf(expect + 2 * i, 3, "%02x", id[i]);
  char out[40];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(platform_image_id(out), 1);
  EXPECT_STREQ(out, expect);
  EXPECT_EQ(out[33], '#');
}

TEST(ImageId, FormatOfAllZeroAndMixedBytes) {
  uint8_t zero[16] = {};
  char out[33];
  // The text is written in full even for an id of zeros; only the result of 0 tells it from a real
  // one.
  EXPECT_EQ(zav::platform_detail::FormatImageId(zero, out), 0);
  EXPECT_STREQ(out, "00000000000000000000000000000000");
  uint8_t mixed[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0xF0};
  EXPECT_EQ(zav::platform_detail::FormatImageId(mixed, out), 1);
  EXPECT_STREQ(out, "0123456789abcdef00000000000000f0");
}

}  // namespace
