// The print service and the executive log. The buffered capture that the
// driver sets up is tested with the driver (tests/driver).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "text/text.h"

using namespace zav;

namespace {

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
  const std::string out = exec_test::Capture(1, [&] {
    WriteExecLog(reinterpret_cast<const char*>(0x800), 4);
    WriteExecLog(nullptr, 4);
  });
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(g_ExecLog.Lock, 0u);
}

// Nothing a script prints is dropped: a text of any length reaches the
// output whole and in order, through the plain writer and the buffer.
TEST(WriteExecLog, LongTextsAreWrittenWhole) {
  std::string big(3 * 0x100000 + 17, 'b');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  for (const uint64_t n : {uint64_t{0x100000}, uint64_t{0x100001}, uint64_t{big.size()}}) {
    const std::string out = exec_test::Capture(1, [&] { WriteExecLog(big.data(), n); });
    EXPECT_EQ(out, big.substr(0, n)) << n;
  }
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
  // The first report begins a line of its own: the second, after the first
  // left its line open, starts with a line end.
  const std::string out = exec_test::Capture(1, [] {
    PrintfStdout("\n");
    ReportHaltError("first", 0);
    ReportHaltError("second", 12);
  });
  EXPECT_EQ(out, "\nError: first, Halted\nError: second, string 12, Halted");
  EXPECT_EQ(HaltErrorCount, before + 2);
}

// A CGI response gets no error line (not even the header for it); the
// error still counts.
TEST(ReportHaltError, NothingInACgiResponse) {
  const int64_t mode = CgiMode, sent = CgiHeaderSent;
  const int64_t before = HaltErrorCount;
  CgiMode = 1;
  CgiHeaderSent = 0;
  const std::string out = exec_test::Capture(1, [] { ReportHaltError("third", 3); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(HaltErrorCount, before + 1);
  EXPECT_EQ(CgiHeaderSent, 0);
  CgiMode = mode;
  CgiHeaderSent = sent;
}

}  // namespace
