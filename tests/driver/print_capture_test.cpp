// The output capture of -out, -out_size and -out_tm with its flusher thread
// and the final flush at exit. The tests change the process's standard
// output and the executive log's state, so they run in child processes and
// read the files afterwards.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"
#include "tests/thread_wait.h"

using namespace zav;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A string value {length, chunk} with its own chunk.
struct StringValue {
  uint64_t words[2] = {0, 0};
  explicit StringValue(const std::string& text) {
    char* chunk = AllocCh(&words[1], static_cast<int64_t>(text.size() + 1));
    std::memcpy(chunk, text.data(), text.size());
    words[0] = text.size();
  }
};

// The capture file of one test, the same in the parent and in its child.
std::string CapturePath(const char* test) {
  // The test program's own path keeps suites of different builds run side by
  // side out of each other's files; a death test's child, a new run of the
  // same program, names the same file.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  return std::string("/tmp/zav_print_") + std::to_string(getuid()) + "_" +
         std::to_string(std::hash<std::string>{}(exe)) + "_" + test;
}

struct CaptureFiles {
  std::string path, index;
  explicit CaptureFiles(const char* test) : path(CapturePath(test)), index(path + ".tm_log") {
    unlink(path.c_str());
    unlink(index.c_str());
  }
  ~CaptureFiles() {
    unlink(path.c_str());
    unlink(index.c_str());
  }
};

void Print(const std::string& text) {
  StringValue s(text);
  PrintValue(s.words, kTypeString, 1);
}

// The children flush what the C library holds for standard output before
// the capture takes it over.
class PrintCaptureDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::fflush(stdout);
  }
};

TEST_F(PrintCaptureDeathTest, BufferedOutputWaitsForAFlush) {
  CaptureFiles files("buffered");
  auto child = [&] {
    if (SetupPrintCapture(files.path.c_str(), 1024, 0) != 1) _exit(2);
    const std::string head = ReadAll(files.path);
    if (head != "allocating of 1 kb for simple print buffer\n") _exit(3);
    Print("ten bytes!");
    if (ReadAll(files.path) != head) _exit(4);  // not in the file yet
    FlushExecLog(0);
    if (ReadAll(files.path) != head + "ten bytes!") _exit(5);
    FlushExecLog(1);  // nothing new
    if (ReadAll(files.path) != head + "ten bytes!") _exit(6);
    _exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// The flusher thread writes what is pending without a call to flush it; how
// soon depends on when it gets to run, so the child waits for as long as
// that can take.
TEST_F(PrintCaptureDeathTest, TheFlusherThreadWritesWithoutAFlushCall) {
  CaptureFiles files("flusher");
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 4096, 0);
    Print("soon");
    const bool written = zav_test::Eventually(
        [&] { return ReadAll(files.path).find("soon") != std::string::npos; });
    _exit(written ? 0 : 3);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST_F(PrintCaptureDeathTest, TheExitFlushWritesTheRest) {
  CaptureFiles files("atexit");
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 4096, 0);
    Print("last words");
    platform_exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadAll(files.path), "allocating of 4 kb for simple print buffer\nlast words");
}

TEST_F(PrintCaptureDeathTest, AVariantWithoutTextFlushesAtOnce) {
  CaptureFiles files("nulltext");
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 4096, 0);
    Print("queued");
    uint64_t variant[3] = {kTypeString, 3, 0};
    PrintValue(variant, kTypeVariant, 0);
    _exit(ReadAll(files.path).find("queued") != std::string::npos ? 0 : 3);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST_F(PrintCaptureDeathTest, ALongTextReachesTheFileInOrder) {
  CaptureFiles files("wrap");
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 16, 0);
    Print("0123456789abcdefghijklmnopqrstuvwxyzABCD");
    Print("-end");
    platform_exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadAll(files.path),
            "allocating of 0 kb for simple print buffer\n0123456789abcdefghijklmnopqrstuvwxyzABCD-end");
}

TEST_F(PrintCaptureDeathTest, TheTimeIndexRecordsEachPrint) {
  CaptureFiles files("timeindex");
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 4096, 1);
    g_ExecLog.Partition = 1;
    Print("aa");
    g_ExecLog.Partition = 2;
    Print("bbb");
    g_ExecLog.Partition = 3;
    Print("c");
    if (ReadAll(files.index).size() != 0) _exit(3);  // written at the flush
    WriteExecLog(nullptr, 0);
    _exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  const std::string log = ReadAll(files.path);
  const std::string index = ReadAll(files.index);
  ASSERT_EQ(index.size(), 36u);
  uint32_t r[9];
  std::memcpy(r, index.data(), sizeof r);
  const uint32_t head = static_cast<uint32_t>(std::string("allocating of 4 kb for simple print buffer\n").size());
  EXPECT_EQ(log.substr(head), "aabbbc");
  const uint32_t offsets[3] = {head, head + 2, head + 5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(r[3 * i], 1600000000u) << i;  // wall-clock seconds
    EXPECT_EQ(r[3 * i + 1], offsets[i]) << i;  // where the text lies in the file
    EXPECT_EQ(r[3 * i + 2], static_cast<uint32_t>(i + 1)) << i;
  }
}

// The script's partition number reaches the time index with its low 32
// bits only.
TEST_F(PrintCaptureDeathTest, ThePrintPartitionOfTheScript) {
  CaptureFiles files("partition");
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 4096, 1);
    const uint64_t number = (uint64_t{1} << 32) + 7;
    const uint64_t* args[1] = {&number};
    uint64_t result[12] = {};
    Bi_SetPrintPartition(const_cast<uint64_t* const*>(args), 1, result);
    Print("x");
    WriteExecLog(nullptr, 0);
    _exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  const std::string index = ReadAll(files.index);
  ASSERT_EQ(index.size(), 12u);
  uint32_t r[3];
  std::memcpy(r, index.data(), sizeof r);
  EXPECT_EQ(r[2], 7u);
}

// With a print buffer, print output redirected to -1 goes straight to
// standard output (which -out made the capture file), and the buffer's
// flushes write nothing; redirected to another descriptor, the output is
// buffered and flushed there.
TEST_F(PrintCaptureDeathTest, RedirectedBufferedOutput) {
  CaptureFiles files("redirect");
  const std::string other = files.path + ".other";
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 4096, 0);
    Print("first ");
    WriteExecLog(nullptr, 0);
    int64_t none = -1;
    const uint64_t* args[1] = {reinterpret_cast<uint64_t*>(&none)};
    uint64_t result[12] = {};
    Bi_RedirectPrint(const_cast<uint64_t* const*>(args), 1, result);
    Print("held ");
    FlushExecLog(1);
    int64_t fd = FileOpen(other.c_str(), "wn");
    args[0] = reinterpret_cast<uint64_t*>(&fd);
    Bi_RedirectPrint(const_cast<uint64_t* const*>(args), 1, result);
    Print("last");
    WriteExecLog(nullptr, 0);
    _exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadAll(files.path), "allocating of 4 kb for simple print buffer\nfirst held ");
  EXPECT_EQ(ReadAll(other), "last");
  unlink(other.c_str());
}

TEST_F(PrintCaptureDeathTest, WithoutABufferOutputGoesToTheFileAtOnce) {
  CaptureFiles files("direct");
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 0, 1);
    Print("direct");
    _exit(ReadAll(files.path) == "direct" ? 0 : 3);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

}  // namespace
