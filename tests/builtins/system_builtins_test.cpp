// The process and file built-ins where a script cannot reach the case:
// pipes read by several readers in turn, raw buffers, permission bits,
// long folder listings, the partition file beside the executable, the
// elapsed-time routine and its messages, and the TCP probe against a
// socket that the test listens on itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "tests/fd_capture.h"

namespace zav {
namespace {

// The words handed to a built-in and the words it answers in. args holds the addresses of the
// caller's variables, not copies, so these must outlive the call. Result words 0 and 1 are read as
// a string's length and buffer, word 3 as an integer.
struct Call {
  uint64_t* args[6] = {};
  uint64_t result[12] = {};
  template <class T>
  void Arg(int i, T* at) {
    // The argument table has one word type for every argument, so both the pointee type and its
    // const are cast away here.
    args[i] = reinterpret_cast<uint64_t*>(const_cast<std::remove_const_t<T>*>(at));
  }
  int64_t Int() const { return static_cast<int64_t>(result[3]); }
  // The text is taken by its length word, so NUL bytes inside it survive; a result without a
  // buffer reads as the empty string.
  std::string Text() const {
    return StrNoBuffer(result[1]) ? std::string() : std::string(reinterpret_cast<const char*>(result[1]), result[0]);
  }
  // The call owns the buffer left in its result. A test that repeats a call on the same object
  // lets the built-in reuse or replace that buffer, and only the last one is released here.
  ~Call() {
    if (!StrNoBuffer(result[1])) FreeCh(&result[1]);
  }
};

// A string argument with its own buffer. The chunk is one byte longer than the text for the
// closing NUL, which the length word does not count: "A" takes 2 bytes and has length 1.
struct Str {
  StringSlot slot{0, 0};
  explicit Str(const std::string& text) {
    char* chunk = AllocCh(&slot.buffer, static_cast<int64_t>(text.size() + 1));
    std::memcpy(chunk, text.data(), text.size());
    chunk[text.size()] = 0;
    slot.length = text.size();
  }
  ~Str() { FreeCh(&slot.buffer); }
};

// A new folder for one test, removed with its contents at the end of the scope. When it cannot be
// made the path stays empty, and the destructor then removes nothing.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string templ = (std::filesystem::temp_directory_path() / "zav_sys_XXXXXX").string();
    // mkdtemp writes the final name over the six X characters, so it needs the string's own
    // writable bytes.
    char* made = mkdtemp(templ.data());
    path = made != nullptr ? made : "";
  }
  ~Scratch() {
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Binary mode and the iterator pair keep NUL bytes, which the partition records contain. A file
// that cannot be opened gives the empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The line comes back without its line end, and the end of the input gives the empty string.
std::string Fgets(int64_t h) {
  Call c;
  c.Arg(0, &h);
  Bi_fgets(c.args, 1, c.result);
  return c.Text();
}

std::string Fread(int64_t h, int64_t n) {
  Call c;
  c.Arg(0, &h);
  c.Arg(1, &n);
  Bi_fread(c.args, 2, c.result);
  return c.Text();
}

// Unlike Fgets, this reader leaves the line feed on the text: "two\n" comes back whole.
std::string FgetsMax(int64_t h, int64_t max) {
  Call c;
  c.Arg(0, &h);
  c.Arg(1, &max);
  Bi_fgets_max(c.args, 2, c.result);
  return c.Text();
}

// Line readers on a pipe stop at the line end; the byte after a CR that
// they could not look at yet is the next reader's: dropped when it is the
// LF of the same line end, handed on whole when it is data.
TEST(FileHandleBuiltins, PipeReadersShareTheBytesAfterALine) {
  // data goes into the pipe, line is what the first reader must return, and rest is what a byte
  // read must still find. In the last case the CR after the LF belongs to the same line end, so
  // the rest is "bc" and not "\rbc".
  struct Case {
    const char* data;
    const char* line;
    const char* rest;
  } cases[] = {
      {"a\r\nbc", "a", "bc"},
      {"a\rXY", "a", "XY"},
      {"a\nbc", "a", "bc"},
      {"a\n\rbc", "a", "bc"},
  };
  for (const Case& c : cases) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string data = c.data;
    ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // With the writing end closed, the read of 10 bytes meets the end of the input after the two
    // that are left, instead of waiting for more.
    close(p[1]);
    EXPECT_EQ(Fgets(p[0]), c.line) << c.data;
    EXPECT_EQ(Fread(p[0], 10), c.rest) << c.data;
    FileClose(p[0]);
  }
}

// The same pipe is read by both line readers in turn, over all three kinds of line end. The "f"
// after the lone CR must open the fourth line, and that line ends with the input, without any line
// end.
TEST(FileHandleBuiltins, PipeLinesKeepEveryByte) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string data = "one\r\ntwo\nthree\rfour";
  ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(p[1]);
  EXPECT_EQ(Fgets(p[0]), "one");
  EXPECT_EQ(FgetsMax(p[0], 100), "two\n");
  EXPECT_EQ(Fgets(p[0]), "three");
  EXPECT_EQ(Fgets(p[0]), "four");
  EXPECT_EQ(Fgets(p[0]), "");
  FileClose(p[0]);
}

TEST(FileHandleBuiltins, FreadBufTakesThePendingByteFirst) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // After the line "x" two data bytes remain, Q directly after the CR and then R. The raw read
  // must return both in that order, and it reports 2 although 8 were asked for.
  ASSERT_EQ(write(p[1], "x\rQR", 4), 4);
  close(p[1]);
  EXPECT_EQ(Fgets(p[0]), "x");
  char* buffer = static_cast<char*>(PgMemoryAlloc(1));
  int64_t h = p[0], n = 8;
  // The built-in receives the address of a word that holds the buffer's address, so the pointer is
  // first stored in a variable of its own.
  uint64_t address = reinterpret_cast<uint64_t>(buffer);
  Call c;
  c.Arg(0, &h);
  c.Arg(1, &address);
  c.Arg(2, &n);
  Bi_fread_buf(c.args, 3, c.result);
  EXPECT_EQ(c.Int(), 2);
  EXPECT_EQ(std::string(buffer, 2), "QR");
  PgMemoryFree(buffer);
  FileClose(p[0]);
}

TEST(FileHandleBuiltins, ReadFileFillsWholePages) {
  Scratch dir;
  std::string data(20000, 'q');
  // A different last byte shows that the read reached the end of the file, not just that the size
  // was reported.
  data[19999] = 'z';
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is opened for reading below.
  std::ofstream(dir / "big.bin", std::ios::binary) << data;
  std::ofstream(dir / "empty.bin", std::ios::binary);
  int64_t h = FileOpen((dir / "big.bin").c_str(), "r");
  ASSERT_NE(h, -1);
  // The starting value of -5 can be no real size, so the check shows that the built-in stored one.
  int64_t size = -5;
  Call c;
  c.Arg(0, &h);
  c.Arg(1, &size);
  Bi_fread_file(c.args, 2, c.result);
  ASSERT_NE(c.Int(), 0);
  EXPECT_EQ(size, 20000);
  EXPECT_EQ(reinterpret_cast<const char*>(c.Int())[19999], 'z');
  // The caller owns the block whose address came back as the result, and gives it back to the page
  // allocator.
  PgMemoryFree(reinterpret_cast<void*>(c.Int()));
  FileClose(h);

  h = FileOpen((dir / "empty.bin").c_str(), "r");
  size = -5;
  Call e;
  // For an empty file the result must be written as 0, with no block to free; the 77 would show if
  // it were left alone.
  e.result[3] = 77;
  e.Arg(0, &h);
  e.Arg(1, &size);
  Bi_fread_file(e.args, 2, e.result);
  EXPECT_EQ(e.Int(), 0);
  EXPECT_EQ(size, 0);
  FileClose(h);
}

TEST(FileHandleBuiltins, ChmodKeepsTheLowTwelveBits) {
  Scratch dir;
  std::ofstream(dir / "f") << "x";
  Str path(dir / "f");
  // Octal 010755 is 010000 plus 0755. The bit above the low twelve is dropped and the call still
  // succeeds.
  int64_t mode = 010755;
  Call c;
  c.Arg(0, &path.slot);
  c.Arg(1, &mode);
  Bi_chmod(c.args, 2, c.result);
  EXPECT_EQ(c.Int(), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(FileSystemBuiltins, PermissionLetters) {
  Scratch dir;
  std::ofstream(dir / "f") << "x";
  Str path(dir / "f");
  // The letters are r for 4, w for 2 and e for 1, so "rwe", "re", "re" gives 0755. An x adds
  // nothing: "rwx" gives 6. The cases share one file, so they also show that a call replaces the
  // former bits and does not add to them.
  struct Case {
    const char* owner;
    const char* group;
    const char* others;
    unsigned mode;
  } cases[] = {{"rw", "r", "", 0640}, {"rwe", "re", "re", 0755}, {"rwx", "", "", 0600}, {"", "", "w", 0002}};
  for (const Case& k : cases) {
    Str o(k.owner), g(k.group), t(k.others);
    Call c;
    c.Arg(0, &path.slot);
    c.Arg(1, &o.slot);
    c.Arg(2, &g.slot);
    c.Arg(3, &t.slot);
    Bi_SetFilePriv(c.args, 4, c.result);
    struct stat st;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, k.mode) << k.owner << "/" << k.group << "/" << k.others;
  }
}

TEST(FileSystemBuiltins, LongListingsEndWithAWholeName) {
  Scratch dir;
  const std::string stem(240, 'n');
  // Counting from 1000 gives each name four digits, so all are 244 characters long. With a
  // separator, 300 of them need about 73,500 bytes, more than the 65,535 the listing may hold.
  for (int i = 0; i < 300; ++i) std::ofstream(dir / (stem + std::to_string(1000 + i))) << "";
  Str folder(dir.path.string());
  Str none("");
  Call c;
  c.Arg(0, &folder.slot);
  c.Arg(1, &none.slot);
  Bi_GetDirFiles(c.args, 2, c.result);
  const std::string text = c.Text();
  EXPECT_LE(text.size(), 65535u);
  EXPECT_GT(text.size(), 60000u);
  // The text after the last line feed must be a full 244-character name, so the listing is cut
  // between names and has no line feed at its end.
  const size_t last = text.rfind('\n');
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(text.size() - last - 1, stem.size() + 4) << "the last name is whole";
  EXPECT_NE(text.back(), '\n');
}

TEST(PathItems, ExeDirValues) {
  Scratch dir;
  // The folder is set with a closing slash. A slash or backslash after $EXE_DIR is therefore
  // absorbed, and "$EXE_DIR\\lib" becomes the folder plus "lib" with one separator. A letter after
  // the name, or a name cut short, leaves the value as written.
  const std::string exe = dir.path.string() + "/";
  SetExeDir(exe.c_str());
  struct Case {
    const char* key;
    const char* value;
    std::string want;
  } cases[] = {
      {"PiBare", "$EXE_DIR", exe},
      {"PiSlash", "$EXE_DIR/lib", exe + "lib"},
      {"PiBack", "$EXE_DIR\\lib", exe + "lib"},
      {"PiLetter", "$EXE_DIRx", "$EXE_DIRx"},
      {"PiShort", "$EXE_DI", "$EXE_DI"},
  };
  for (const Case& k : cases) {
    Str key(k.key), value(k.value);
    Call add;
    add.Arg(0, &key.slot);
    add.Arg(1, &value.slot);
    Bi_AddPathItem(add.args, 2, add.result);
    Call get;
    get.Arg(0, &key.slot);
    Bi_GetPathItem(get.args, 1, get.result);
    EXPECT_EQ(get.Text(), k.want) << k.value;
  }
}

TEST(PrintPartitions, RecordsBesideTheExecutable) {
  Scratch dir;
  const std::string exe = dir.path.string() + "/";
  SetExeDir(exe.c_str());
  Str a("A"), b("B");
  Call first;
  first.Arg(0, &a.slot);
  Bi__GetNewPrintPartition(first.args, 1, first.result);
  Call second;
  second.Arg(0, &b.slot);
  Bi__GetNewPrintPartition(second.args, 1, second.result);
  EXPECT_EQ(first.Int(), 1);
  EXPECT_EQ(second.Int(), 2);
  // A record is a four-byte number, low byte first, then the name and its NUL. The stored numbers
  // are 0 and 1 while the calls return 1 and 2. The length 12 is given because the text holds NUL
  // bytes.
  EXPECT_EQ(ReadAll(dir / "print_partitions"), std::string("\0\0\0\0A\0\1\0\0\0B\0", 12));
  // The file handle and the count are process-wide, so they are put back for whatever runs next;
  // the handle would otherwise go on naming a file in a removed folder.
  FileClose(g_PrintPartitionFile);
  g_PrintPartitionFile = -1;
  g_PrintPartitionCount = 0;
}

TEST(ElapsedSeconds, DifferencesAndRefusals) {
  // The fields are seconds and nanoseconds: 5 s 100 ns less 4 s 200 ns is 1 s less 100 ns, or
  // 0.9999999.
  const PlatformClockReading stop{5, 100}, start{4, 200};
  EXPECT_NEAR(ElapsedSeconds(&stop, &start), 0.9999999, 1e-12);
  double reversed = 0, absent = 0;
  // The stop time is the first parameter, so swapping the two makes 5.100 the start. The message
  // prints the nanoseconds as a plain number, not as a decimal fraction.
  const std::string said = zav_test::Capture(2, [&] { reversed = ElapsedSeconds(&start, &stop); });
  EXPECT_EQ(said, "start time 5.100 is after stop time 4.200\n");
  EXPECT_EQ(reversed, -0.000000001);
  const std::string garbage = zav_test::Capture(2, [&] { absent = ElapsedSeconds(nullptr, &start); });
  EXPECT_EQ(garbage, "memory is garbaged?\n");
  EXPECT_EQ(absent, -0.000000001);
}

TEST(RandBuiltin, RangesFollowTheMask) {
  // The results lie between 0 and b - a and are not shifted by a: 5 and 15 give 0 to 10, and 10
  // and 0 give -10 to 0.
  struct Case {
    int64_t a, b, low, high;
  } cases[] = {{0, 10, 0, 10}, {5, 15, 0, 10}, {3, 3, 0, 0}, {0, 1000, 0, 1000}, {10, 0, -10, 0}};
  for (const Case& k : cases) {
    for (int i = 0; i < 200; ++i) {
      Call c;
      c.Arg(0, &k.a);
      c.Arg(1, &k.b);
      Bi_rand(c.args, 2, c.result);
      EXPECT_GE(c.Int(), k.low) << k.a << " " << k.b;
      EXPECT_LE(c.Int(), k.high) << k.a << " " << k.b;
    }
  }
}

TEST(FileLocks, AFileLockedByAnotherProcess) {
  Scratch dir;
  const std::string path = dir / "held.lock";
  std::ofstream(path) << "";
  // Two pipes order the processes without any sleeping: ready tells the parent that the lock is
  // held, and done keeps the child alive, since its exit would release the lock.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  // lockf locks belong to a process and do not conflict within it, so the holder has to be a
  // second process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    const char ok = fd >= 0 && lockf(fd, F_LOCK, 0) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char any;
    (void)!read(done[0], &any, 1);
    // _exit leaves without running the exit handlers or flushing the output buffers that the child
    // copied from the test runner.
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  Str name(path);
  Call c;
  c.Arg(0, &name.slot);
  std::string err;
  // The inner capture takes standard error and the outer one standard output, so the two streams
  // can be checked apart.
  const std::string out = zav_test::Capture(1, [&] { err = zav_test::Capture(2, [&] { Bi_LockF(c.args, 1, c.result); }); });
  (void)!write(done[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(c.Int(), 2) << "without waiting for the lock";
  EXPECT_EQ(out, "File " + path + " is exist, open as exclusive\nFile " + path + " is locked\n");
  EXPECT_EQ(err.rfind("lockf: ", 0), 0u) << err;
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST(FileLocks, ANewFileIsMadeForTheOwnerAlone) {
  Scratch dir;
  Str name(dir / "new.lock");
  Call c;
  c.Arg(0, &name.slot);
  // A known mask makes the mode check exact: a file asked for with 0777 would show as 0755 here,
  // so 0700 means group and others were given nothing.
  const mode_t mask = umask(022);
  const std::string out = zav_test::Capture(1, [&] { Bi_LockF(c.args, 1, c.result); });
  umask(mask);
  EXPECT_EQ(c.Int(), 1);
  EXPECT_EQ(out, "");
  struct stat st;
  ASSERT_EQ(stat((dir / "new.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The script's own header replaces the automatic one of a CGI run.
TEST(ResponseHeader, TheScriptsHeaderIsTheOnlyOne) {
  // These are process-wide, so they are saved here and put back at the end of the test.
  const int64_t mode = CgiMode, sent = CgiHeaderSent;
  CgiMode = 1;
  CgiHeaderSent = 0;
  Str text("Content-type: text/plain\n\n");
  Call c;
  c.result[3] = 42;
  c.Arg(0, &text.slot);
  // Header and body go through one capture, so an automatic header sent before the body would show
  // up between them.
  const std::string out = zav_test::Capture(1, [&] {
    Bi_header(c.args, 1, c.result);
    PrintfStdout("body");
  });
  EXPECT_EQ(out, "Content-type: text/plain\n\nbody");
  EXPECT_EQ(CgiHeaderSent, 1);
  EXPECT_EQ(c.Int(), 42) << "the result is not written";
  CgiMode = mode;
  CgiHeaderSent = sent;
}

// The C library's part restarts from the same seed within a second; the
// module's own generator goes on, so the draws differ.
TEST(RandBuiltin, SuccessiveDrawsDiffer) {
  // A range of 2^40 makes two equal draws by chance very unlikely; a small range would make this
  // check fail now and then.
  const int64_t a = 0, b = int64_t{1} << 40;
  int64_t values[2] = {};
  for (int64_t& value : values) {
    Call c;
    c.Arg(0, &a);
    c.Arg(1, &b);
    Bi_rand(c.args, 2, c.result);
    value = c.Int();
  }
  EXPECT_NE(values[0], values[1]);
}

// A socket of the test's own on the loopback address, listening on a port
// the host picks.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port stays 0 in the address until bind replaces it, and getsockname then reads back the
    // number chosen. If any step fails, port keeps its 0, which the caller checks.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

int64_t Probe(const std::string& address, int64_t timeout) {
  Str text(address);
  Call c;
  // The 99 must be overwritten, so an expected 0 is an answer and not an untouched word.
  c.result[3] = 99;
  c.Arg(0, &text.slot);
  c.Arg(1, &timeout);
  Bi_TcpProbe(c.args, 2, c.result);
  return c.Int();
}

TEST(TcpProbe, ListeningAndClosedPorts) {
  int closedPort = 0;
  {
    // The listener's scope ends before the probe, which leaves a port number that was just in use
    // and has no listener now.
    Listener gone;
    closedPort = gone.port;
  }
  // Nothing here calls accept: the system completes the connection from the listen queue, and that
  // is enough for the probe to answer 1.
  Listener open;
  ASSERT_NE(open.port, 0);
  const std::string port = std::to_string(open.port);
  EXPECT_EQ(Probe("127.0.0.1:" + port, 2000), 1);
  EXPECT_EQ(Probe("127.0.0.1:" + port + "zz", 2000), 1) << "what follows the digits is ignored";
  EXPECT_EQ(Probe("localhost:" + port, 0), 1) << "a name is looked up";
  EXPECT_EQ(Probe("127.0.0.1:" + std::to_string(closedPort), 60000), 0) << "refused, not waited for";
}

TEST(TcpProbe, MalformedAddresses) {
  const std::string longHost(256, 'h');
  // In turn: nothing at all, no port, no host, port 0, one above the highest port 65535, a colon
  // without digits, and a host name of 256 characters. Each must give 0.
  for (const std::string& address :
       {std::string(""), std::string("127.0.0.1"), std::string(":80"), std::string("127.0.0.1:0"),
        std::string("127.0.0.1:65536"), std::string("127.0.0.1:"), longHost + ":80"}) {
    EXPECT_EQ(Probe(address, 500), 0) << address;
  }
}

}  // namespace
}  // namespace zav
