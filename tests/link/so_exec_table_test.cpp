// The exec table and the AdvTable of the shared object: which words the
// module's functions bind, the service words, and the report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/elfpe/elfpe.h"
#include "link/elfpe/so_state.h"
#include "tests/link/so_fixture.h"

namespace zav::elfpe::test {
namespace {

constexpr uint64_t kRet = 0x504, kCode = 0x1000, kData = 0x8010, kAdv = 0x9978;

struct Filled {
  std::string err;
  std::vector<uint64_t> exec;
  std::vector<uint64_t> adv;
  int64_t resolved = -1;
};

Filled Fill(const SbinBuilder& b) {
  SoCase c(b);
  c.w.L.retStubOff = kRet;
  c.w.L.codeOff = kCode;
  c.w.L.dataOff = kData;
  c.w.L.advTableOff = kAdv;
  c.w.L.execTableOff = kAdv - 2424;
  Filled f;
  f.err = Printed([&] { FillExecTable(c.w); });
  f.exec.assign(c.w.execTargets, c.w.execTargets + kSoExecWords);
  f.adv.assign(c.w.advTargets, c.w.advTargets + kSoAdvWords);
  f.resolved = c.w.execResolved;
  return f;
}

SbinBuilder WithFunctions(const std::vector<std::pair<std::string, uint64_t>>& functions) {
  SbinBuilder b;
  b.code.assign(0x400, 0);
  for (const auto& [name, at] : functions) b.Symbol(name, link::kSbinKindFunction, 1, link::kSbinSectionCode, at, 4);
  return b;
}

TEST(SoExecTable, NothingBoundReportsZeroAndTracesTheFirstThreeLookups) {
  SbinBuilder b = WithFunctions({{"main", 0}});
  const Filled f = Fill(b);
  EXPECT_EQ(f.resolved, 0);
  const std::string symOff = std::to_string(64 + 0x400);
  const std::string strOff = std::to_string(64 + 0x400 + 32);
  const std::string tail = " -> -1 (symOff " + symOff + " strOff " + strOff + " count 1)\n";
  EXPECT_EQ(f.err,
            "SbinToSoArm64: exec table: 0 native COP slots resolved, the rest a ret stub; AdvTable 256 ret stubs\n"
            "SbinToSoArm64: exec table lookup 'ExecMulEq_I64_3'" + tail +
            "SbinToSoArm64: exec table lookup 'ExecMulEq_COLOR'" + tail +
            "SbinToSoArm64: exec table lookup 'ExecMulEq_FLOAT'" + tail);
}

TEST(SoExecTable, ServiceWordsAndRetStubsWithNothingBound) {
  const Filled f = Fill(WithFunctions({}));
  for (uint64_t i = 0; i < kSoExecWords; ++i) {
    if (i == 225 || i == 228 || i == 230) continue;
    EXPECT_EQ(f.exec[i], kRet) << "word " << i;
  }
  EXPECT_EQ(f.exec[230], kCode);
  EXPECT_EQ(f.exec[228], kData);
  EXPECT_EQ(f.exec[225], kAdv);
  EXPECT_EQ(f.exec[0], kRet);
  for (uint64_t i = 0; i < kSoAdvWords; ++i) EXPECT_EQ(f.adv[i], kRet) << "AdvTable word " << i;
}

TEST(SoExecTable, OneBoundNameGivesItsWordAndNoTrace) {
  const Filled f = Fill(WithFunctions({{"main", 0}, {"COP_ExecPlusEq_INT64", 0x40}}));
  EXPECT_EQ(f.resolved, 1);
  EXPECT_EQ(f.exec[29], kCode + 0x40);
  EXPECT_EQ(f.err,
            "SbinToSoArm64: exec table: 1 native COP slots resolved, the rest a ret stub; AdvTable 256 ret stubs\n");
}

TEST(SoExecTable, SuffixedNameBindsItsSlot) {
  const Filled f = Fill(WithFunctions({{"COP_ExecPlusEq_INT64$$module", 0x80}}));
  EXPECT_EQ(f.resolved, 1);
  EXPECT_EQ(f.exec[29], kCode + 0x80);
}

TEST(SoExecTable, ColourAndServiceNames) {
  const Filled f = Fill(WithFunctions({{"ExecMulEq_COLOR", 0x10}, {"AllocStackData", 0x20}, {"COP_MemCopy", 0x30},
                                       {"FreeStackData", 0x34}, {"COP_ZeroMem", 0x38}, {"COP_StrCopy", 0x3C}}));
  EXPECT_EQ(f.resolved, 6);
  EXPECT_EQ(f.exec[2], kCode + 0x10);
  EXPECT_EQ(f.exec[3], kRet);
  EXPECT_EQ(f.exec[233], kCode + 0x20);
  EXPECT_EQ(f.exec[240], kCode + 0x30);
  EXPECT_EQ(f.exec[232], kCode + 0x34);
  EXPECT_EQ(f.exec[253], kCode + 0x38);
  EXPECT_EQ(f.exec[242], kCode + 0x3C);
}

TEST(SoExecTable, DataSymbolOfAnOperationNameBindsNothing) {
  SbinBuilder b;
  b.code.assign(16, 0);
  b.data.assign(16, 0);
  b.Symbol("ExecInc_INT", link::kSbinKindData, 1, link::kSbinSectionData, 0, 8);
  const Filled f = Fill(b);
  EXPECT_EQ(f.resolved, 0);
  EXPECT_EQ(f.exec[198], kRet);
}

// The list of bindable names, in its order, with the slot of each.
TEST(SoExecTable, EveryListedNameHasItsSlot) {
  struct Row {
    const char* name;
    int64_t slot;
  };
  const Row rows[] = {
      {"ExecMulEq_I64_3", 1},        {"ExecMulEq_COLOR", 2},        {"ExecMulEq_FLOAT", 4},
      {"ExecMulEq_VARIANT", 8},      {"ExecDivEq_I64_3", 9},        {"ExecDivEq_COLOR", 10},
      {"ExecDivEq_FLOAT", 12},       {"ExecDivEq_INT", 14},         {"ExecDivEq_VARIANT", 16},
      {"ExecMinusEq_I64_3", 17},     {"ExecMinusEq_COLOR", 18},     {"ExecMinusEq_FLOAT", 20},
      {"ExecMinusEq_VARIANT", 24},   {"ExecPlusEq_I64_3", 25},      {"ExecPlusEq_COLOR", 26},
      {"ExecPlusEq_FLOAT", 28},      {"ExecPlusEq_STRING", 31},     {"ExecPlusEq_VARIANT", 32},
      {"ExecEq_I64_3", 33},          {"ExecEq_COLOR", 34},          {"ExecEq_INT64", 37},
      {"ExecEq_STRING", 39},         {"ExecEq_VARIANT", 40},        {"ExecLogOr_FLOAT", 44},
      {"ExecLogOr_INT64", 45},       {"ExecLogOr_INT", 46},         {"ExecLogOr_VARIANT", 48},
      {"ExecLogAnd_INT64", 53},      {"ExecLogAnd_INT", 54},        {"ExecLogAnd_VARIANT", 56},
      {"ExecBior_I64_3", 57},        {"ExecBior_INT64", 61},        {"ExecBior_INT", 62},
      {"ExecBior_VARIANT", 64},      {"ExecBeor_I64_3", 65},        {"ExecBeor_INT64", 69},
      {"ExecBeor_INT", 70},          {"ExecBeor_VARIANT", 72},      {"ExecAnd_I64_3", 73},
      {"ExecAnd_INT64", 77},         {"ExecAnd_INT", 78},           {"ExecAnd_VARIANT", 80},
      {"ExecNotEq_I64_3", 81},       {"ExecNotEq_COLOR", 82},       {"ExecNotEq_FLOAT", 84},
      {"ExecNotEq_INT", 86},         {"ExecNotEq_STRING", 87},      {"ExecNotEq_VARIANT", 88},
      {"ExecEqEq_I64_3", 89},        {"ExecEqEq_COLOR", 90},        {"ExecEqEq_FLOAT", 92},
      {"ExecEqEq_INT", 94},          {"ExecEqEq_STRING", 95},       {"ExecEqEq_VARIANT", 96},
      {"ExecMoreEq_FLOAT", 100},     {"ExecMoreEq_INT", 102},       {"ExecMoreEq_VARIANT", 104},
      {"ExecNotMore_FLOAT", 108},    {"ExecNotMore_INT64", 109},    {"ExecNotMore_INT", 110},
      {"ExecNotMore_VARIANT", 112},  {"ExecMore_FLOAT", 116},       {"ExecMore_VARIANT", 120},
      {"ExecLessEq_FLOAT", 124},     {"ExecLessEq_INT", 126},       {"ExecLessEq_VARIANT", 128},
      {"ExecNotLess_FLOAT", 132},    {"ExecNotLess_INT64", 133},    {"ExecNotLess_INT", 134},
      {"ExecNotLess_VARIANT", 136},  {"ExecLess_FLOAT", 140},       {"ExecLess_VARIANT", 144},
      {"ExecRShift_I64_3", 145},     {"ExecRShift_INT64", 149},     {"ExecRShift_INT", 150},
      {"ExecRShift_VARIANT", 152},   {"ExecLShift_I64_3", 153},     {"ExecLShift_INT64", 157},
      {"ExecLShift_INT", 158},       {"ExecLShift_VARIANT", 160},   {"ExecMod_I64_3", 161},
      {"ExecMod_COLOR", 162},        {"ExecMod_FLOAT", 164},        {"ExecMod_INT64", 165},
      {"ExecMod_INT", 166},          {"ExecMod_VARIANT", 168},      {"ExecUnNot_I64_3", 169},
      {"ExecUnNot_COLOR", 170},      {"ExecUnNot_FLOAT", 172},      {"ExecUnNot_INT64", 173},
      {"ExecUnNot_INT", 174},        {"ExecUnNot_VARIANT", 176},    {"ExecUnMinus_I64_3", 177},
      {"ExecUnMinus_COLOR", 178},    {"ExecUnMinus_FLOAT", 180},    {"ExecUnMinus_INT64", 181},
      {"ExecUnMinus_INT", 182},      {"ExecUnMinus_VARIANT", 184},  {"ExecUnPlus_I64_3", 185},
      {"ExecUnPlus_COLOR", 186},     {"ExecUnPlus_FLOAT", 188},     {"ExecUnPlus_INT64", 189},
      {"ExecUnPlus_INT", 190},       {"ExecUnPlus_VARIANT", 192},   {"ExecInc_I64_3", 193},
      {"ExecInc_COLOR", 194},        {"ExecInc_FLOAT", 196},        {"ExecInc_INT64", 197},
      {"ExecInc_INT", 198},          {"ExecInc_VARIANT", 200},      {"ExecDec_I64_3", 201},
      {"ExecDec_COLOR", 202},        {"ExecDec_FLOAT", 204},        {"ExecDec_INT64", 205},
      {"ExecDec_INT", 206},          {"ExecDec_VARIANT", 208},      {"Exec_Dot_I64_3", 209},
      {"Exec_Dot", 211},             {"ExecDot_VARIANT", 216},      {"ExecCross_I64_3", 217},
      {"Exec_Cross", 219},           {"ExecCross_VARIANT", 224},    {"COP_ExecMulEq_INT64", 5},
      {"COP_ExecMulEq_INT", 6},      {"COP_ExecDivEq_INT64", 13},   {"COP_ExecMinusEq_INT64", 21},
      {"COP_ExecMinusEq_INT", 22},   {"COP_ExecPlusEq_INT64", 29},  {"COP_ExecPlusEq_INT", 30},
      {"COP_ExecEq_INT", 38},        {"COP_ExecEq_FLOAT", 36},      {"COP_ExecNotEq_INT64", 85},
      {"COP_ExecEqEq_INT64", 93},    {"COP_ExecMoreEq_INT64", 101}, {"COP_ExecMore_INT64", 117},
      {"COP_ExecMore_INT", 118},     {"COP_ExecLessEq_INT64", 125}, {"COP_ExecLess_INT64", 141},
      {"COP_ExecLess_INT", 142},     {"ExecLess_STRING", 143},      {"ExecNotLess_STRING", 135},
      {"ExecLessEq_STRING", 127},    {"ExecMore_STRING", 119},      {"ExecNotMore_STRING", 111},
      {"ExecMoreEq_STRING", 103},    {"AllocStackData", 233},       {"FreeStackData", 232},
      {"COP_MemCopy", 240},          {"COP_ZeroMem", 253},          {"COP_StrCopy", 242},
  };
  uint64_t i = 0;
  for (const Row& r : rows) {
    ASSERT_NE(CopListedName(i), nullptr) << "entry " << i;
    EXPECT_STREQ(CopListedName(i), r.name) << "entry " << i;
    EXPECT_EQ(CopListedSlot(i), r.slot) << r.name;
    ++i;
  }
  EXPECT_EQ(CopListedName(i), nullptr);
  EXPECT_EQ(CopListedSlot(i), -1);
}

// Every listed name, defined by the module, binds its own slot.
TEST(SoExecTable, AModuleDefiningEveryNameBindsEverySlot) {
  std::vector<std::pair<std::string, uint64_t>> functions;
  for (uint64_t i = 0; CopListedName(i) != nullptr; ++i) functions.emplace_back(CopListedName(i), 4 * i);
  const Filled f = Fill(WithFunctions(functions));
  EXPECT_EQ(f.resolved, static_cast<int64_t>(functions.size()));
  for (uint64_t i = 0; i < functions.size(); ++i) EXPECT_EQ(f.exec[CopListedSlot(i)], kCode + 4 * i) << i;
  EXPECT_EQ(f.exec[230], kCode);
  EXPECT_EQ(f.exec[228], kData);
  EXPECT_EQ(f.exec[225], kAdv);
}

}  // namespace
}  // namespace zav::elfpe::test
