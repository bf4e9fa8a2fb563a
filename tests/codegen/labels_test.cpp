// Labels and goto resolution: the three x86-64 jump forms with the reach of
// the short one, the ARM64 branch words, the newest label of a name, labels
// of another scope, and a call of inline assembler that names a global
// function.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

struct Scope {
  GotoEntry* gotos = nullptr;
  LabelEntry* labels = nullptr;
  ~Scope() {
    FreeGotoEntries(gotos);
    FreeLabelEntries(labels);
  }
};

void Label(ModuleFixture& m, Scope& s, const char* name, uint64_t at) {
  m.c()->CodePos = at;
  AddLabelEntry(m.c(), &s.labels, name);
  m.c()->CodePos = m.c()->CodeSize;
}

TEST(Labels, TheThreeX64FormsGetTheirDisplacements) {
  ModuleFixture m(Target::X64);
  m.Pad(0x100);
  Scope s;
  Label(m, s, "top", 0x10);
  Label(m, s, "end", 0xF0);
  m.Put({0xE9, 0, 0, 0, 0});  // at 0x100: jmp rel32
  AddGotoEntry(m.c(), &s.gotos, "top", 0x100, GotoForm::Near);
  m.Put({0x0F, 0x84, 0, 0, 0, 0});  // at 0x105: je rel32
  AddGotoEntry(m.c(), &s.gotos, "end", 0x105, GotoForm::NearCond);
  m.Put({0xEB, 0});  // at 0x10B: jmp rel8
  AddGotoEntry(m.c(), &s.gotos, "end", 0x10B, GotoForm::Short);
  EXPECT_EQ(ResolveLabels(m.c(), s.gotos, s.labels), 1);
  EXPECT_EQ(m.CodeHex(0x100, 13), "E9 0B FF FF FF 0F 84 E5 FF FF FF EB E3");
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
}

// The short jump reaches from 128 bytes before its end to 127 after it.
TEST(Labels, AShortJumpReachesMinus128To127FromItsEnd) {
  struct Row {
    int64_t label;  // relative to the jump's end
    bool reaches;
  };
  for (const Row& r : std::vector<Row>{{-128, true}, {-130, false}, {127, true}, {128, false},
                                       {0, true}}) {
    ModuleFixture m(Target::X64);
    m.Pad(0x200);
    Scope s;
    const uint64_t site = 0x100;
    m.c()->CodeBuf[site] = 0xEB;
    m.c()->CodeBuf[site + 1] = 0;
    Label(m, s, "L", static_cast<uint64_t>(static_cast<int64_t>(site) + 2 + r.label));
    AddGotoEntry(m.c(), &s.gotos, "L", site, GotoForm::Short);
    EXPECT_EQ(ResolveLabels(m.c(), s.gotos, s.labels), r.reaches ? 1 : 0) << r.label;
    if (r.reaches) {
      EXPECT_EQ(static_cast<int8_t>(m.c()->CodeBuf[site + 1]), r.label);
      EXPECT_TRUE(m.errors().empty());
    } else {
      EXPECT_EQ(m.c()->CodeBuf[site + 1], 0) << r.label;
      EXPECT_EQ(m.AllErrors(), "Error: Jump above 0xFF bytes\r\n");
    }
  }
}

TEST(Labels, TheNewestLabelOfANameWins) {
  ModuleFixture m(Target::X64);
  m.Pad(0x40);
  Scope s;
  Label(m, s, "L", 0x10);
  Label(m, s, "L", 0x20);
  Label(m, s, "l", 0x30);  // names compare with their letter case
  m.Put({0xE9, 0, 0, 0, 0});
  AddGotoEntry(m.c(), &s.gotos, "L", 0x40, GotoForm::Near);
  EXPECT_EQ(ResolveLabels(m.c(), s.gotos, s.labels), 1);
  EXPECT_EQ(m.CodeHex(0x40, 5), "E9 DB FF FF FF");  // 0x20 - 0x45
}

// A scope of many labels (found through a table of their names) answers
// as one of few: the newest label of a name, names that only begin alike
// or differ in their letter case, a name with a byte that starts no
// character (it matches no label, not even its own), and a missing one.
TEST(Labels, ManyLabelsAnswerAsFewDo) {
  for (const int fillers : {2, 40}) {
    SCOPED_TRACE(fillers);
    ModuleFixture m(Target::X64);
    m.Pad(0x800);
    Scope s;
    for (int i = 0; i < fillers; ++i) Label(m, s, ("L" + std::to_string(i)).c_str(), 0x10 * static_cast<uint64_t>(i));
    Label(m, s, "L1", 0x600);   // the newest L1
    Label(m, s, "l1", 0x610);   // another name
    Label(m, s, "L10", 0x620);  // begins as L1
    Label(m, s, "\xFFx", 0x630);
    const char* const jumps[] = {"L0", "L1", "L10", "l1", "\xFFx", "L", "missing"};
    uint64_t site = 0x700;
    for (const char* name : jumps) {
      m.c()->CodeBuf[site] = 0xE9;
      std::memset(m.c()->CodeBuf + site + 1, 0, 4);
      AddGotoEntry(m.c(), &s.gotos, name, site, GotoForm::Near);
      site += 5;
    }
    EXPECT_EQ(ResolveLabels(m.c(), s.gotos, s.labels), 0);
    const auto to = [](uint64_t label, uint64_t at) {
      const int32_t d = static_cast<int32_t>(label - (at + 5));
      char hex[24];
      std::snprintf(hex, sizeof hex, "E9 %02X %02X %02X %02X", d & 0xFF, (d >> 8) & 0xFF, (d >> 16) & 0xFF,
                    (d >> 24) & 0xFF);
      return std::string(hex);
    };
    EXPECT_EQ(m.CodeHex(0x700, 5), to(0, 0x700));
    EXPECT_EQ(m.CodeHex(0x705, 5), to(0x600, 0x705));
    EXPECT_EQ(m.CodeHex(0x70A, 5), to(0x620, 0x70A));
    EXPECT_EQ(m.CodeHex(0x70F, 5), to(0x610, 0x70F));
    EXPECT_EQ(m.CodeHex(0x714, 5), "E9 00 00 00 00");
    EXPECT_EQ(m.CodeHex(0x719, 5), "E9 00 00 00 00");
    EXPECT_EQ(m.CodeHex(0x71E, 5), "E9 00 00 00 00");
    EXPECT_EQ(m.AllErrors(),
              "Error: Label missing is not found\r\nError: Label L is not found\r\n"
              "Error: Label \xFFx is not found\r\n");
  }
}

TEST(Labels, EveryJumpToAMissingLabelIsReportedAndKeepsItsZero) {
  ModuleFixture m(Target::X64);
  m.Pad(0x10);
  Scope s;
  Label(m, s, "here", 0);
  m.Put({0xE9, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0});
  AddGotoEntry(m.c(), &s.gotos, "first", 0x10, GotoForm::Near);
  AddGotoEntry(m.c(), &s.gotos, nullptr, 0x15, GotoForm::Near);  // no name: passed over
  AddGotoEntry(m.c(), &s.gotos, "second", 0x1A, GotoForm::Near);
  EXPECT_EQ(ResolveLabels(m.c(), s.gotos, s.labels), 0);
  EXPECT_EQ(m.AllErrors(),
            "Error: Label second is not found\r\nError: Label first is not found\r\n");
  EXPECT_EQ(m.CodeHex(0x10, 15), "E9 00 00 00 00 E9 00 00 00 00 E9 00 00 00 00");
  EXPECT_EQ(m.c()->errorSeen, 1);
}

TEST(Labels, ANativeCallOfAnUnknownLabelIsACallOfTheGlobalFunction) {
  ModuleFixture m(Target::X64, /*native=*/true);
  FuncRecord* helper = m.Function("helper");
  m.Pad(0x10);
  Scope s;
  m.Put({0xE8, 0, 0, 0, 0});  // call rel32 of inline assembler
  AddGotoEntry(m.c(), &s.gotos, "helper", 0x10, GotoForm::Near);
  EXPECT_EQ(ResolveLabels(m.c(), s.gotos, s.labels), 1);
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
  ASSERT_EQ(GetCallFixupCount(m.c()), 1u);
  EXPECT_EQ(GetCallFixupFunc(m.c(), 0), helper);
  EXPECT_EQ(GetCallFixupSite(m.c(), 0), 0x11u);
  EXPECT_EQ(GetCallFixupTarget(m.c(), 0), 0u);
  // a jump of that name is no call; in the default form no call is bound
  ModuleFixture high(Target::X64);
  high.Function("helper");
  high.Pad(0x10);
  Scope t;
  high.Put({0xE8, 0, 0, 0, 0});
  AddGotoEntry(high.c(), &t.gotos, "helper", 0x10, GotoForm::Near);
  EXPECT_EQ(ResolveLabels(high.c(), t.gotos, t.labels), 0);
  EXPECT_EQ(high.AllErrors(), "Error: Label helper is not found\r\n");
}

TEST(Labels, Arm64BranchesKeepTheirConditionAndRegister) {
  struct Row {
    uint32_t word;
    int64_t distance;  // label - site
    uint32_t patched;
  };
  const std::vector<Row> rows = {
      {0x54000001, -8, 0x54FFFFC1},   // b.ne: imm19 0x7FFFE, the condition kept
      {0xB4000003, 16, 0xB4000083},   // cbz x3: the register kept
      {0x35000005, -4, 0x35FFFFE5},   // cbnz w5
      {0x94000000, 0x40, 0x94000010}, // bl
      {0x14000000, -0x40, 0x17FFFFF0},// b
      {0xD503201F, 8, 0x14000002},    // any other word becomes a b
  };
  for (const Row& r : rows) {
    ModuleFixture m(Target::Arm64);
    m.Pad(0x100, Target::Arm64);
    std::memcpy(m.c()->CodeBuf + 0x80, &r.word, 4);
    Scope s;
    Label(m, s, "L", static_cast<uint64_t>(0x80 + r.distance));
    AddGotoEntry(m.c(), &s.gotos, "L", 0x80, GotoForm::Near);
    EXPECT_EQ(ResolveLabels(m.c(), s.gotos, s.labels), 1);
    EXPECT_EQ(m.CodeWord(0x80), r.patched) << std::hex << r.word;
  }
}

TEST(Labels, AnArm64BranchThatCannotReachIsReported) {
  ModuleFixture m(Target::Arm64);
  m.Pad(0x100, Target::Arm64);
  const uint32_t bcond = 0x54000000;
  std::memcpy(m.c()->CodeBuf + 0x80, &bcond, 4);
  Scope s;
  Label(m, s, "far", 0x80 + (uint64_t{1} << 20));  // 1 MiB ahead: one word beyond imm19
  AddGotoEntry(m.c(), &s.gotos, "far", 0x80, GotoForm::Near);
  EXPECT_EQ(ResolveLabels(m.c(), s.gotos, s.labels), 0);
  EXPECT_EQ(m.AllErrors(), "Error: The jump to the label far does not reach it\r\n");
  EXPECT_EQ(m.CodeWord(0x80), bcond);
}

TEST(Labels, NothingIsRecordedInAMeasuringPass) {
  ModuleFixture m(Target::X64);
  Scope s;
  m.c()->MeasurePass = 1;
  AddLabelEntry(m.c(), &s.labels, "L");
  AddGotoEntry(m.c(), &s.gotos, "L", 0, GotoForm::Near);
  m.c()->MeasurePass = 0;
  EXPECT_EQ(s.labels, nullptr);
  EXPECT_EQ(s.gotos, nullptr);
}

// Each function body is a scope of its own; the file-scope statements are
// another.
TEST(Labels, AJumpNeverReachesALabelOfAnotherScope) {
  ModuleFixture m(Target::X64);
  FuncRecord* a = m.Function("a");
  FuncRecord* b = m.Function("b");
  // a's code will be at 15, b's at 30 (the start code comes first)
  AddGotoEntry(m.c(), FuncGotosHead(a), "shared", 15, GotoForm::Near);
  m.c()->CodePos = 31;
  AddLabelEntry(m.c(), FuncLabelsHead(b), "shared");
  AddGotoEntry(m.c(), FuncGotosHead(b), "shared", 30, GotoForm::Near);
  AddGotoEntry(m.c(), &m.c()->GotoList, "shared", 0, GotoForm::Near);
  m.c()->CodePos = 0;
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(m.AllErrors(),
            "Error: Label shared is not found\r\nError: Label shared is not found\r\n");
  EXPECT_EQ(m.CodeHex(30, 5), "48 FC FF FF FF");  // b's own jump: 31 - 35
  EXPECT_EQ(m.CodeHex(15, 5), "48 81 EC 08 00");   // a's jump keeps what it had
}

}  // namespace
}  // namespace zav::codegen_test
