// The scanner's error and warning reporters: their fixed forms, the line
// and the offset they show, the message store and the counters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse/parse.h"
#include "tests/parse/parse_test_util.h"

namespace zav::parse_test {
namespace {

// What the reporting handler saw: the texts the reporters returned.
struct Reports {
  // These are the reporters' own pointers, so they dangle once EndScan has released the message
  // store.
  std::vector<const char*> texts;
  bool warn = false;
  const char* message = "m";
};

// The cast holds because SetUp registers &rep with AddOwner; a handler run for an owner with
// another kind of receiver would read the wrong object.
Reports* Rep(TSyntax* s) { return static_cast<Reports*>(s->receiver); }

// ScanDone lets the scan go on after a report, so one text can yield several entries.
int64_t Report(TSyntax* s, IrpNode*) {
  Reports* r = Rep(s);
  r->texts.push_back(r->warn ? SyntaxWarning(s, r->message) : SyntaxError(s, r->message));
  return ScanDone;
}

int64_t Word(TSyntax*, IrpNode*, const char*, uint64_t) { return ScanDone; }

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = NewRecord();
    owner = AddOwner(s, &rep);
    SelectOwner(s, owner);
    AddNoIrpIrp(s, &Word, owner);
    s->fileName = "f.zav";
  }
  void TearDown() override { DestroySyntax(s); }

  // Scans the text with "!" (and, when asked, the line feed) reporting;
  // the texts are copied before the scan ends and releases them.
  std::vector<std::string> Run(const std::string& text, bool lineFeedReports = false) {
    // A test may call Run twice on one record and so register "!" again; each occurrence still
    // gives one text.
    AddIrp(s, "!", &Report, owner);
    if (lineFeedReports) AddIrp(s, "\n", &Report, owner);
    ScanText t(text, false);
    SetScanBuf(s, t.data(), t.length());
    // Pointers left by an earlier Run were released by its EndScan and must not be read again.
    rep.texts.clear();
    BeginScan(s);
    ScanBuffer(s);
    std::vector<std::string> out;
    for (const char* p : rep.texts) out.push_back(p != nullptr ? p : "(null)");
    EndScan(s);
    return out;
  }

  TSyntax* s = nullptr;
  uint64_t owner = 0;
  Reports rep;
};

TEST_F(DiagTest, ErrorInTheMiddleOfTheFirstLine) {
  // Four characters precede the "!", hence offset 4. Away from offset 0 the error form shows one
  // more than the line number, 2 here, while the warning form shows the line itself, 1 in the next
  // test.
  EXPECT_EQ(Run("abcd! "),
            (std::vector<std::string>{"File: f.zav\r\nError: m, String: 2, Offset in string: 4\r\n"}));
}

TEST_F(DiagTest, WarningInTheMiddleOfTheFirstLine) {
  rep.warn = true;
  EXPECT_EQ(Run("abcd! "),
            (std::vector<std::string>{"Warning: m, File: f.zav, String: 1, Offset in string: 4\r\n"}));
}

TEST_F(DiagTest, OnTheLineFeedThatEndsTheThirdLine) {
  // A reported line feed already counts as offset 0 of the following line. The third feed
  // therefore gives 4 in both forms, and offset 0 selects "At the end of string" instead of a
  // number.
  std::vector<std::string> errors = Run("a\nb\nc\nd ", true);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2], "File: f.zav\r\nError: m, String: 4, At the end of string\r\n");
  rep.warn = true;
  std::vector<std::string> warnings = Run("a\nb\nc\nd ", true);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[2], "Warning: m, File: f.zav, String: 4, At the end of string\r\n");
}

TEST_F(DiagTest, OffsetsCountFromTheLineFeedOfAPair) {
  // The line feed holds position 0, so a "!" right behind it is at 1, and two blanks move the next
  // one to 3.
  std::vector<std::string> errors = Run("ab\r\n!x\n  ! ");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "File: f.zav\r\nError: m, String: 3, Offset in string: 1\r\n");
  EXPECT_EQ(errors[1], "File: f.zav\r\nError: m, String: 4, Offset in string: 3\r\n");
}

TEST_F(DiagTest, EmptyFileNameAndAbsentMessage) {
  s->fileName = "";
  rep.message = nullptr;
  EXPECT_EQ(Run("x! "), (std::vector<std::string>{
                            "File: \r\nError: Syntax Error, String: 2, Offset in string: 1\r\n"}));
}

// Run is not used here because the pointers have to be compared and read before EndScan.
TEST_F(DiagTest, TwoErrorsStayReadableUntilEndScan) {
  AddIrp(s, "!", &Report, owner);
  ScanText t("! ! ", false);
  SetScanBuf(s, t.data(), t.length());
  BeginScan(s);
  ScanBuffer(s);
  ASSERT_EQ(rep.texts.size(), 2u);
  EXPECT_NE(rep.texts[0], rep.texts[1]);
  // The first "!" stands at offset 0, which brings the end-of-string wording and the plain line
  // number 1; the second, at offset 2, shows 2.
  EXPECT_STREQ(rep.texts[0], "File: f.zav\r\nError: m, String: 1, At the end of string\r\n");
  EXPECT_STREQ(rep.texts[1], "File: f.zav\r\nError: m, String: 2, Offset in string: 2\r\n");
  ASSERT_NE(s->errorTexts, nullptr);
  EndScan(s);
  EXPECT_EQ(s->errorTexts, nullptr);
}

TEST_F(DiagTest, PrintingFollowsPrintMessagesAndTheCountersAlwaysRise) {
  // The counters are global and keep their values between tests, so the checks measure the rise
  // from here.
  uint64_t errors = g_ScannerCounters.syntaxErrorCount;
  uint64_t warnings = g_ScannerCounters.syntaxWarningCount;
  {
    CaptureStdout out;
    Run("a! ");
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_EQ(g_ScannerCounters.syntaxErrorCount, errors + 1);
  s->printMessages = 1;
  rep.warn = true;
  {
    CaptureStdout out;
    Run("a! ");
    EXPECT_EQ(out.text(), "Warning: m, File: f.zav, String: 1, Offset in string: 1\r\n");
  }
  EXPECT_EQ(g_ScannerCounters.syntaxWarningCount, warnings + 1);
  // Raises the counter without building a text: one error came from the silent run, one comes from
  // this call.
  CountSyntaxError(s);
  EXPECT_EQ(g_ScannerCounters.syntaxErrorCount, errors + 2);
}

TEST_F(DiagTest, TheScanLoopsOwnMessages) {
  s->printMessages = 1;
  CaptureStdout out;
  AddIrp(s, "x", &Report, owner);  // keeps the word hook away from "x"
  // "1z" is reported at offset 2, the blank that ends it, and ";" at offset 3 has no handler.
  ScanText t("1z ;\n", false);
  SetScanBuf(s, t.data(), t.length());
  ExecuteScan(s);
  EXPECT_EQ(out.text(),
            "File: f.zav\r\nError: Bad format of value, String: 2, Offset in string: 2\r\n"
            "Warning: There are not an interpretator for the special symbol, File: f.zav, "
            "String: 1, Offset in string: 3\r\n");
}

}  // namespace
}  // namespace zav::parse_test
