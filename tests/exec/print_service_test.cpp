// The print service and the executive log. The capture tests change the
// process's standard output and log state, so they run in child processes
// and read the files afterwards.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "text/text.h"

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

TEST(PrintValue, StringsGoStraightToStandardOutput) {
  StringValue s("text");
  uint64_t variant[3] = {kTypeString | (uint64_t{1} << 62), 0, 0};  // the lock bit is masked off
  char* chunk = AllocCh(&variant[2], 8);
  std::memcpy(chunk, "variant", 7);
  variant[1] = 7;
  uint64_t none[2] = {5, 0};
  uint64_t minus[2] = {5, ~uint64_t{0}};
  const std::string out = exec_test::Capture(1, [&] {
    PrintValue(s.words, kTypeString, 0);
    PrintValue(variant, kTypeVariant, 1);
    PrintValue(none, kTypeString, 1);
    PrintValue(minus, kTypeString, 1);
    PrintValue(s.words, kTypeString, 1);
  });
  EXPECT_EQ(out, "textvarianttext");
  EXPECT_EQ(variant[2], 0u);  // released after printing
  EXPECT_EQ(s.words[1], 0u);
  EXPECT_EQ(none[1], 0u);
  EXPECT_EQ(minus[1], ~uint64_t{0});
}

TEST(PrintValue, OtherValuesAreConvertedToText) {
  int64_t number = 42;
  int64_t big = 1234567890123;
  double real = 2.5;
  uint64_t variant[3] = {kTypeInt, 7, 0};
  const std::string out = exec_test::Capture(1, [&] {
    PrintValue(&number, kTypeInt, 1);
    WriteExecLog(" ", 1);
    PrintValue(&big, kTypeInt64, 0);
    WriteExecLog(" ", 1);
    PrintValue(&real, kTypeFloat, 0);
    WriteExecLog(" ", 1);
    PrintValue(variant, kTypeVariant, 1);
  });
  char expected[128];
  uint64_t text[2] = {0, 0};
  ExecConvert(text, &real, kTypeString, kTypeFloat);
  std::snprintf(expected, sizeof expected, "42 1234567890123 %.*s 7", static_cast<int>(text[0]),
                reinterpret_cast<const char*>(text[1]));
  FreeCh(&text[1]);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(number, 42);  // the release flag concerns strings only
}

TEST(PrintValue, DisabledPrintingPrintsAndReleasesNothing) {
  StringValue s("hidden");
  std::string out = exec_test::Capture(1, [&] {
    DisablePrint(1);
    PrintValue(s.words, kTypeString, 1);
    DisablePrint(2);  // only 1 stops printing
    PrintValue(s.words, kTypeString, 0);
    DisablePrint(0);
    PrintValue(s.words, kTypeString, 0);
  });
  EXPECT_EQ(out, "hiddenhidden");
  EXPECT_NE(s.words[1], 0u);
  FreeCh(&s.words[1]);
}

TEST(WriteExecLog, ImplausibleTextsWriteNothing) {
  static char big[0x100001];
  std::memset(big, 'b', sizeof big);
  const std::string out = exec_test::Capture(1, [&] {
    WriteExecLog(big, sizeof big);      // above 1 MiB
    WriteExecLog(big, 0x100000);        // exactly 1 MiB is written
    WriteExecLog(reinterpret_cast<const char*>(0x800), 4);
    WriteExecLog(nullptr, 4);
  });
  EXPECT_EQ(out.size(), 0x100000u);
  EXPECT_EQ(g_ExecLog.Lock, 0u);
}

TEST(WriteExecLog, CgiHeaderBeforeTheFirstOutput) {
  const int64_t mode = CgiMode, sent = CgiHeaderSent;
  CgiMode = 1;
  CgiHeaderSent = 0;
  const std::string out = exec_test::Capture(1, [] {
    WriteExecLog("a", 1);
    WriteExecLog("b", 1);
  });
  EXPECT_EQ(out, "Content-type: text/html\n\nab");
  CgiMode = mode;
  CgiHeaderSent = sent;
}

TEST(ReportHaltError, FormsWithAndWithoutALine) {
  const int64_t before = HaltErrorCount;
  const std::string out = exec_test::Capture(1, [] {
    ReportHaltError("first", 0);
    ReportHaltError("second", 12);
  });
  EXPECT_EQ(out, "Error: first, Halted" "Error: second, string 12, Halted");
  EXPECT_EQ(HaltErrorCount, before + 2);
}

// The capture file of one test, the same in the parent and in its child.
std::string CapturePath(const char* test) {
  return std::string("/tmp/zav_print_") + std::to_string(getuid()) + "_" + test;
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

TEST_F(PrintCaptureDeathTest, TheFlusherThreadWritesWithinASecond) {
  CaptureFiles files("flusher");
  auto child = [&] {
    SetupPrintCapture(files.path.c_str(), 4096, 0);
    Print("soon");
    const auto start = std::chrono::steady_clock::now();
    while (ReadAll(files.path).find("soon") == std::string::npos) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) _exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    _exit(0);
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
