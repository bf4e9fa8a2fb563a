// The once-per-site logs ([ZAV-DIVNEG], [ZAV-OBJ2INT], [ZAV-NEGTEXT]) with
// their switches, read once per process, and the signed-integer-text
// setting.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/exec/value_test_util.h"

using namespace zav;
using namespace value_test;

namespace {

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class SiteLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseExec();
    for (const char* v :
         {"ZAV_NO_DIVNEG", "ZAV_NO_OBJ2INT", "ZAV_NO_NEGTEXT_LOG", "ZAV_SIGNED_INTTEXT"})
      SetEnv(v, nullptr);
    exec::SiteLogsResetForTest();
    g_ = ExecThreadGlobals();
    saved_source_ = g_->SiteSource;
    saved_fi_ = g_->SiteFI;
    saved_line_ = platform_current_tc()->SourceLine;
    At(kScript, 10);
  }
  void TearDown() override {
    g_->SiteSource = saved_source_;
    g_->SiteFI = saved_fi_;
    platform_current_tc()->SourceLine = saved_line_;
    for (const char* v :
         {"ZAV_NO_DIVNEG", "ZAV_NO_OBJ2INT", "ZAV_NO_NEGTEXT_LOG", "ZAV_SIGNED_INTTEXT"})
      SetEnv(v, nullptr);
    exec::SiteLogsResetForTest();
  }
  // The script site: its source name and current line.
  void At(const char* source, uint64_t line) {
    g_->SiteSource = W(source);
    platform_current_tc()->SourceLine = line;
  }
  static constexpr const char* kScript = "page.zav";
  static constexpr const char* kOther = "lib.zav";
  ExecTableBlock* g_ = nullptr;
  uint64_t saved_source_ = 0;
  uint64_t saved_fi_ = 0;
  uint64_t saved_line_ = 0;
};

// An INT division with a negative operand, as compiled code makes it.
void NegativeDivision() {
  int64_t l = -6;
  const int64_t r = 3;
  CallCell(RowDivEq, kTypeInt, &l, &r);
  EXPECT_EQ(l, -2);
}

TEST_F(SiteLogsTest, DivNegPrintsOncePerSite) {
  const std::string err = Stderr([&] {
    for (int i = 0; i < 1000; ++i) NegativeDivision();
    At(kScript, 11);
    NegativeDivision();
    At(kOther, 11);  // the same line of another source
    NegativeDivision();
    At(kScript, 10);
    NegativeDivision();
  });
  EXPECT_EQ(err, "[ZAV-DIVNEG] page.zav:10\n[ZAV-DIVNEG] page.zav:11\n[ZAV-DIVNEG] lib.zav:11\n");
}

TEST_F(SiteLogsTest, DivNegOperandsThatAreNotNegativeAreNotLogged) {
  const std::string err = Stderr([&] {
    int64_t l = 6;
    const int64_t r = 3;
    CallCell(RowDivEq, kTypeInt, &l, &r);
    CallCell(RowMod, kTypeInt, &l, &r);
    int64_t m = 5;
    const int64_t zero = 0;
    CallCell(RowMod, kTypeInt, &m, &zero);  // a zero divisor returns first
  });
  EXPECT_EQ(err, "");
  // A divisor of -1 is always logged.
  const std::string minus = Stderr([&] {
    int64_t l = 6;
    const int64_t r = -1;
    CallCell(RowMod, kTypeInt, &l, &r);
    EXPECT_EQ(l, 0);
  });
  EXPECT_EQ(minus, "[ZAV-DIVNEG] page.zav:10\n");
}

TEST_F(SiteLogsTest, DivNegSwitchedOffByTheEmptyValue) {
  SetEnv("ZAV_NO_DIVNEG", "");
  EXPECT_EQ(Stderr([&] { NegativeDivision(); }), "");
  // The switch was read once: clearing it now changes nothing.
  SetEnv("ZAV_NO_DIVNEG", nullptr);
  At(kScript, 99);
  EXPECT_EQ(Stderr([&] { NegativeDivision(); }), "");
}

TEST_F(SiteLogsTest, DivNegLinesFromTheServiceAndTheContext) {
  const std::string err = Stderr([&] {
    EXPECT_EQ(DivNegLog(55), 0);
    EXPECT_EQ(DivNegLog(55), 0);
    At(kScript, 2000000);  // an implausible current line counts as 0
    DivNegLog(0);
    At(kScript, 1000001);
    DivNegLog(0);
    At(kScript, 1000000);
    DivNegLog(0);
  });
  EXPECT_EQ(err,
            "[ZAV-DIVNEG] page.zav:55\n[ZAV-DIVNEG] page.zav:0\n[ZAV-DIVNEG] page.zav:1000000\n");
}

TEST_F(SiteLogsTest, WithoutASourceTheModuleNameIsUsed) {
  TScriptExec* exec = Exec();
  ModuleRecord modules[2] = {};
  modules[1].name = "second_module";
  const uint64_t count = exec->ModuleCount;
  ModuleRecord* table = exec->ModuleTable;
  exec->ModuleCount = 2;
  exec->ModuleTable = modules;
  g_->SiteSource = 0;
  g_->SiteFI = 1;
  const std::string named = Stderr([&] { DivNegLog(7); });
  g_->SiteFI = 5;  // past the module count
  const std::string unnamed = Stderr([&] { DivNegLog(8); });
  exec->ModuleCount = count;
  exec->ModuleTable = table;
  EXPECT_EQ(named, "[ZAV-DIVNEG] second_module:7\n");
  EXPECT_EQ(unnamed, "[ZAV-DIVNEG] :8\n");
}

// A line word that numbers a file the module's compile took in with
// #include names that file and the file's own line; one that numbers no
// file of the module is a plain word (above 1000000 it holds no line).
TEST_F(SiteLogsTest, ALineWordOfAnIncludedFileNamesTheFile) {
  TScriptExec* exec = Exec();
  const uint64_t fi = g_->SiteFI;
  static const char kFiles[] = "lib/a.zav\0lib/b.zav";  // both names end in a NUL
  SetModuleSourceFiles(exec, fi, kFiles, sizeof kFiles);
  const std::string err = Stderr([&] {
    At(kScript, MakeLineWord(2, 7));
    DivNegLog(0);
    At(kScript, MakeLineWord(1, 7));
    DivNegLog(0);
    At(kScript, MakeLineWord(3, 8));  // no third file
    DivNegLog(0);
    At(kScript, 9);
    DivNegLog(0);
  });
  SetModuleSourceFiles(exec, fi, kFiles, 9);  // a name without its NUL names nothing
  const char* cut = LineWordSourceFile(exec, fi, MakeLineWord(1, 7));
  SetModuleSourceFiles(exec, fi, nullptr, 0);
  const char* none = LineWordSourceFile(exec, fi, MakeLineWord(1, 7));
  EXPECT_EQ(err, "[ZAV-DIVNEG] lib/b.zav:7\n[ZAV-DIVNEG] lib/a.zav:7\n[ZAV-DIVNEG] page.zav:0\n[ZAV-DIVNEG] page.zav:9\n");
  EXPECT_EQ(cut, nullptr);
  EXPECT_EQ(none, nullptr);
}

// Every module keeps the names of its files, however many modules a run
// has (the table once held 64, and the files of the modules after them
// went unnamed); a module's later names replace its earlier ones.
TEST_F(SiteLogsTest, TheFilesOfManyModulesStayNamed) {
  TScriptExec* exec = Exec();
  constexpr uint64_t kModules = 200;
  constexpr uint64_t kFirst = 1000;  // module indexes no other test uses
  std::vector<std::string> names;
  for (uint64_t i = 0; i < kModules; ++i) names.push_back("lib/m" + std::to_string(i) + ".zav");
  for (uint64_t i = 0; i < kModules; ++i) SetModuleSourceFiles(exec, kFirst + i, names[i].c_str(), names[i].size() + 1);
  SetModuleSourceFiles(exec, kFirst + 3, "lib/again.zav", sizeof "lib/again.zav");
  for (uint64_t i = 0; i < kModules; ++i) {
    const char* got = LineWordSourceFile(exec, kFirst + i, MakeLineWord(1, 5));
    ASSERT_NE(got, nullptr) << "module " << i;
    EXPECT_EQ(std::string(got), i == 3 ? "lib/again.zav" : names[i]) << "module " << i;
  }
  EXPECT_EQ(LineWordSourceFile(exec, kFirst + kModules, MakeLineWord(1, 5)), nullptr);
  for (uint64_t i = 0; i < kModules; ++i) SetModuleSourceFiles(exec, kFirst + i, nullptr, 0);
  EXPECT_EQ(LineWordSourceFile(exec, kFirst + kModules - 1, MakeLineWord(1, 5)), nullptr);
}

TEST_F(SiteLogsTest, AFullTableLogsNoMore) {
  std::string err = Stderr([&] {
    for (uint64_t line = 1; line <= 4097; ++line) DivNegLog(line);
  });
  EXPECT_EQ(Lines(err), 4096);
  EXPECT_EQ(err.find("page.zav:4097\n"), std::string::npos);
  // A known site is still known, a new one still silent.
  err = Stderr([&] {
    DivNegLog(1);
    DivNegLog(5000);
  });
  EXPECT_EQ(err, "");
}

TEST_F(SiteLogsTest, ThreadsLogASiteOnce) {
  const std::string err = Stderr([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([] {
        ExecThreadGlobals()->SiteSource = W(kScript);  // each thread has a site of its own
        for (int i = 0; i < 200; ++i) DivNegLog(321);
      });
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(err, "[ZAV-DIVNEG] page.zav:321\n");
}

// ---- Object and array to integer -----------------------------------------------------

TEST_F(SiteLogsTest, Obj2IntNamesArrayOrObject) {
  int64_t i = 0;
  const uint64_t num = 1;
  std::string err = Stderr([&] {
    ExecConvertWith(Table(), &i, &num, kTypeInt, kTypeArray);
    ExecConvertWith(Table(), &i, &num, kTypeInt64, kTypeArray);  // the same site
  });
  EXPECT_EQ(err, "[ZAV-OBJ2INT] page.zav:10 array\n");
  At(kScript, 12);
  Variant holder = {kTypeObject, 0x7f0000010000, 0};
  err = Stderr([&] { ExecConvertWith(Table(), &i, &holder, kTypeInt, kTypeVariant); });
  EXPECT_EQ(err, "[ZAV-OBJ2INT] page.zav:12 object\n");
  // Not for an m_ptr target, not for a double target.
  At(kScript, 13);
  uint64_t ptr = 0;
  double d = 0;
  err = Stderr([&] {
    ExecConvertWith(Table(), &ptr, &num, kRawPtr, kTypeArray);
    ExecConvertWith(Table(), &d, &holder, kTypeFloat, kTypeVariant);
  });
  EXPECT_EQ(err, "");
  At(kScript, 14);
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(Obj2IntLog(kTypeObject), 1); }),
            "[ZAV-OBJ2INT] page.zav:14 object\n");
  EXPECT_EQ(Obj2IntLog(kTypeObject), 0) << "a seen site prints nothing";
}

TEST_F(SiteLogsTest, Obj2IntSwitchIsReadOnce) {
  int64_t i = 0;
  const uint64_t num = 1;
  EXPECT_NE(Stderr([&] { ExecConvertWith(Table(), &i, &num, kTypeInt, kTypeArray); }), "");
  SetEnv("ZAV_NO_OBJ2INT", "1");  // after the first line: no effect
  At(kScript, 20);
  EXPECT_EQ(Stderr([&] { ExecConvertWith(Table(), &i, &num, kTypeInt, kTypeArray); }),
            "[ZAV-OBJ2INT] page.zav:20 array\n");
  // From the start it switches the log off.
  exec::SiteLogsResetForTest();
  At(kScript, 21);
  EXPECT_EQ(Stderr([&] { ExecConvertWith(Table(), &i, &num, kTypeInt, kTypeArray); }), "");
}

// ---- Negative numbers as text ---------------------------------------------------------

TEST_F(SiteLogsTest, NegTextOncePerSite) {
  StringSlot out = {};
  const int64_t minus = -3;
  const int64_t plus = 3;
  const std::string err = Stderr([&] {
    ExecConvertWith(Table(), &out, &minus, kTypeString, kTypeInt);
    ExecConvertWith(Table(), &out, &minus, kTypeString, kTypeInt64);
    ExecConvertWith(Table(), &out, &plus, kTypeString, kTypeInt);
    At(kScript, 30);
    ExecConvertWith(Table(), &out, &minus, kTypeString, kTypeInt);
    At(kOther, 30);
    ExecConvertWith(Table(), &out, &minus, kTypeString, kTypeInt);
  });
  EXPECT_EQ(err,
            "[ZAV-NEGTEXT] page.zav:10\n[ZAV-NEGTEXT] page.zav:30\n[ZAV-NEGTEXT] lib.zav:30\n");
  EXPECT_EQ(TextOf(out), "-3");
  // Reported with the unsigned setting too.
  exec::SiteLogsResetForTest();
  SetEnv("ZAV_SIGNED_INTTEXT", "0");
  const std::string unsigned_err =
      Stderr([&] { ExecConvertWith(Table(), &out, &minus, kTypeString, kTypeInt); });
  EXPECT_EQ(unsigned_err, "[ZAV-NEGTEXT] lib.zav:30\n");
  EXPECT_EQ(TextOf(out), "18446744073709551613");
  FreeText(&out);
}

TEST_F(SiteLogsTest, NegTextCompileTimeFoldsOncePerValue) {
  const std::string err = Stderr([&] {
    NegTextLog("constant", -5);
    NegTextLog("constant", -5);
    NegTextLog("constant", -6);
  });
  EXPECT_EQ(err,
            "[ZAV-NEGTEXT] constant -5 (compile-time fold)\n"
            "[ZAV-NEGTEXT] constant -6 (compile-time fold)\n");
}

TEST_F(SiteLogsTest, NegTextSwitchedOffByTheEmptyValue) {
  SetEnv("ZAV_NO_NEGTEXT_LOG", "");
  StringSlot out = {};
  const int64_t minus = -1;
  EXPECT_EQ(Stderr([&] {
              ExecConvertWith(Table(), &out, &minus, kTypeString, kTypeInt);
              NegTextLog("constant", -1);
            }),
            "");
  EXPECT_EQ(TextOf(out), "-1");
  FreeText(&out);
}

TEST_F(SiteLogsTest, NegTextImplausibleLineIsZero) {
  At(kScript, 1000001);
  EXPECT_EQ(Stderr([&] { NegTextLog(nullptr, 0); }), "[ZAV-NEGTEXT] page.zav:0\n");
}

// ---- Signed integer text -------------------------------------------------------------------

TEST_F(SiteLogsTest, SignedIntTextSetting) {
  struct {
    const char* value;
    int64_t expect;
  } const cases[] = {{nullptr, 1}, {"0", 0}, {"5", 1}, {"abc", 0}, {"", 0}, {"-2", 1}};
  for (const auto& c : cases) {
    SetEnv("ZAV_SIGNED_INTTEXT", c.value);
    exec::SiteLogsResetForTest();
    EXPECT_EQ(SignedIntText(), c.expect) << (c.value != nullptr ? c.value : "(unset)");
  }
  // Read once.
  SetEnv("ZAV_SIGNED_INTTEXT", "1");
  EXPECT_EQ(SignedIntText(), 1);
  SetEnv("ZAV_SIGNED_INTTEXT", "0");
  EXPECT_EQ(SignedIntText(), 1);
}

}  // namespace
