// The native debugger's reading of a program file: the search for the
// DBGE section that ends it, the row lookups, the end of the code and the
// backtrace lines a code address prints as.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/faults.h"
#include "link/debug/dbge.h"

namespace {

namespace lk = zav::link;

// A DBGE section: header, line rows, function rows and pool back to back.
struct Section {
  std::vector<lk::DbgeLineRow> lines;
  std::vector<lk::DbgeFuncRow> funcs;
  std::string pool = std::string(1, '\0');

  uint32_t Name(const std::string& text) {
    const auto at = static_cast<uint32_t>(pool.size());
    pool += text;
    pool += '\0';
    return at;
  }
  std::vector<uint8_t> Bytes() const {
    lk::DbgeHeader h{};
    h.magic = lk::kDbgeMagic;
    h.version = lk::kDbgeVersion;
    h.lineOff = 40;
    h.lineCount = static_cast<uint32_t>(lines.size());
    h.funcOff = h.lineOff + 8 * h.lineCount;
    h.funcCount = static_cast<uint32_t>(funcs.size());
    h.varOff = h.funcOff + 20 * h.funcCount;
    h.poolOff = h.varOff;
    h.poolSize = static_cast<uint32_t>(pool.size());
    std::vector<uint8_t> out(h.poolOff + h.poolSize);
    lk::EncodeDbgeHeader(h, out.data());
    for (size_t i = 0; i < lines.size(); ++i) lk::EncodeDbgeLineRow(lines[i], out.data() + 40 + 8 * i);
    for (size_t i = 0; i < funcs.size(); ++i) lk::EncodeDbgeFuncRow(funcs[i], out.data() + h.funcOff + 20 * i);
    std::memcpy(out.data() + h.poolOff, pool.data(), pool.size());
    return out;
  }
};

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Two functions of one file: f at 0x100 (0x40 bytes) with lines at 0x100
// and 0x120, g at 0x200 with no recorded size and a line at 0x210.
Section TwoFunctions() {
  Section s;
  const uint32_t file = s.Name("prog.zav");
  s.funcs.push_back({s.Name("f"), 0x100, 0x40, 0, file});
  s.funcs.push_back({s.Name("g"), 0x200, 0, 0, file});
  s.lines = {{0x100, 3, 0}, {0x120, 4, 0}, {0x210, 9, 0}};
  return s;
}

TEST(NativeDebugger, FindsTheSectionThatEndsTheFile) {
  const std::vector<uint8_t> section = TwoFunctions().Bytes();
  const std::vector<uint8_t> file = Join(std::vector<uint8_t>(100, 0x90), section);
  DbgeSectionView v{};
  ASSERT_EQ(DebugFindSection(file.data(), file.size(), &v), 1);
  EXPECT_EQ(v.offset, 100u);
  EXPECT_EQ(v.lineCount, 3u);
  EXPECT_EQ(v.funcCount, 2u);
  EXPECT_EQ(v.lines, file.data() + 140);
  EXPECT_STREQ(v.pool + 1, "prog.zav");

  // One byte after the pool and the section no longer ends the file.
  std::vector<uint8_t> longer = file;
  longer.push_back(0);
  EXPECT_EQ(DebugFindSection(longer.data(), longer.size(), &v), 0);
  EXPECT_EQ(v.funcs, nullptr);
}

TEST(NativeDebugger, TheHeaderNearestTheEndWins) {
  // An outer section whose pool holds a whole inner one: both end the file.
  Section inner = TwoFunctions();
  Section outer;
  outer.lines = {{0, 1, 0}};
  const std::vector<uint8_t> innerBytes = inner.Bytes();
  outer.pool.assign(innerBytes.begin(), innerBytes.end());
  const std::vector<uint8_t> file = Join(std::vector<uint8_t>(8, 0), outer.Bytes());
  const uint64_t innerAt = file.size() - innerBytes.size();
  DbgeSectionView v{};
  ASSERT_EQ(DebugFindSection(file.data(), file.size(), &v), 1);
  EXPECT_EQ(v.offset, innerAt);
  EXPECT_EQ(v.lineCount, 3u);
}

TEST(NativeDebugger, HeadersThatCannotHoldTheirTablesAreSkipped) {
  struct Case {
    const char* name;
    uint32_t field;  // header offset of the word changed
    uint32_t value;
  };
  const Case kCases[] = {
      {"line rows beyond the pool", 8, 0xFFFF},
      {"function rows beyond the pool", 16, 0xFFFF},
      {"line rows past the file", 12, 0x10000000},
      {"function rows past the file", 20, 0x10000000},
      {"version 1", 4, 1},
  };
  for (const Case& c : kCases) {
    // The bad header stands nearest the end, inside the pool of a good
    // section that also ends the file.
    Section bad = TwoFunctions();
    std::vector<uint8_t> badBytes = bad.Bytes();
    badBytes[c.field] = static_cast<uint8_t>(c.value);
    badBytes[c.field + 1] = static_cast<uint8_t>(c.value >> 8);
    badBytes[c.field + 2] = static_cast<uint8_t>(c.value >> 16);
    badBytes[c.field + 3] = static_cast<uint8_t>(c.value >> 24);
    Section outer;
    outer.funcs.push_back({0, 0, 0, 0, 0});
    outer.pool.assign(badBytes.begin(), badBytes.end());
    const std::vector<uint8_t> file = outer.Bytes();
    DbgeSectionView v{};
    ASSERT_EQ(DebugFindSection(file.data(), file.size(), &v), 1) << c.name;
    EXPECT_EQ(v.offset, 0u) << c.name;
    EXPECT_EQ(v.funcCount, 1u) << c.name;
  }
}

TEST(NativeDebugger, LookupsTakeTheLastRowAtOrBelowTheOffset) {
  const std::vector<uint8_t> bytes = TwoFunctions().Bytes();
  DbgeSectionView v{};
  ASSERT_EQ(DebugFindSection(bytes.data(), bytes.size(), &v), 1);
  const struct {
    uint32_t offset;
    int64_t line, func;
  } kCases[] = {
      {0x0ff, -1, -1}, {0x100, 0, 0},  {0x11f, 0, 0},  {0x120, 1, 0},
      {0x13f, 1, 0},   {0x140, 1, -1},  // past f's 0x40 bytes
      {0x1ff, 1, -1},  {0x200, 1, 1},   {0x210, 2, 1},
      {0xFFFFFFF0, 2, 1},  // g has no size: it runs on to the end
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DbgeFindLine(v.lines, v.lineCount, c.offset), c.line) << std::hex << c.offset;
    EXPECT_EQ(DbgeFindFunc(v.funcs, v.funcCount, c.offset), c.func) << std::hex << c.offset;
  }
  EXPECT_EQ(DbgeFindLine(v.lines, 0, 0x100), -1);
  EXPECT_EQ(DbgeFindFunc(v.funcs, 0, 0x100), -1);
}

TEST(NativeDebugger, TheCodeEndsAfterTheLastFunction) {
  DbgeSectionView none{};
  EXPECT_EQ(DebugCodeLimit(&none), 0x401000u + 0x8000000u);
  const std::vector<uint8_t> unsized = TwoFunctions().Bytes();
  DbgeSectionView v{};
  ASSERT_EQ(DebugFindSection(unsized.data(), unsized.size(), &v), 1);
  EXPECT_EQ(DebugCodeLimit(&v), 0x401000u + 0x200u + 0x1000u);
  Section sized = TwoFunctions();
  sized.funcs[1].size = 0x30;
  const std::vector<uint8_t> bytes = sized.Bytes();
  ASSERT_EQ(DebugFindSection(bytes.data(), bytes.size(), &v), 1);
  EXPECT_EQ(DebugCodeLimit(&v), 0x401000u + 0x230u);
}

std::string FrameLine(int64_t frame, uint64_t address, const DbgeSectionView& v, int64_t hasSection) {
  testing::internal::CaptureStderr();
  DebugPrintFrame(frame, address, v.funcs, v.funcCount, v.lines, v.lineCount, v.pool, v.poolSize, hasSection);
  return testing::internal::GetCapturedStderr();
}

TEST(NativeDebugger, FramesPrintWhatTheSectionKnowsOfTheirAddress) {
  Section s = TwoFunctions();
  // h at 0x300: its only line row lies before it, in g.
  s.funcs.push_back({s.Name("h"), 0x300, 0x10, 0, 0});
  const std::vector<uint8_t> bytes = s.Bytes();
  DbgeSectionView v{};
  ASSERT_EQ(DebugFindSection(bytes.data(), bytes.size(), &v), 1);
  const struct {
    int64_t frame;
    uint64_t address;
    int64_t hasSection;
    const char* line;
  } kCases[] = {
      {0, 0, 1, "  #0  0x0  (below code vaddr ?????? loader/stub or bad jump)\n"},
      {3, 0x400fff, 1, "  #3  0x400fff  (below code vaddr ?????? loader/stub or bad jump)\n"},
      {1, 0x401010, 1, "  #1  code_off=0x10        (no DBGE function row ?????? stub / data?)\n"},
      {0, 0x401124, 1, "  #0  code_off=0x124      prog.zav:4  in f  (+0x24)\n"},
      {12, 0x401215, 1, "  #12 code_off=0x215      prog.zav:9  in g  (+0x15)\n"},
      // The line row found lies before the function: no line.
      {2, 0x401304, 1, "  #2  code_off=0x304      in h  (+0x4)\n"},
      {2, 0x401314, 1, "  #2  code_off=0x314       (no DBGE function row ?????? stub / data?)\n"},
      // Without a section nothing is looked up.
      {0, 0x401124, 0, "  #0  code_off=0x124       (no DBGE function row ?????? stub / data?)\n"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FrameLine(c.frame, c.address, v, c.hasSection), c.line);
}

TEST(NativeDebugger, NamesOutsideThePoolPrintAsQuestionMarks) {
  Section s;
  s.funcs.push_back({0x7777, 0x100, 0, 0, 0x7777});
  s.lines = {{0x100, 5, 0}};
  std::vector<uint8_t> bytes = s.Bytes();
  DbgeSectionView v{};
  ASSERT_EQ(DebugFindSection(bytes.data(), bytes.size(), &v), 1);
  EXPECT_EQ(FrameLine(0, 0x401100, v, 1), "  #0  code_off=0x100      ?:5  in ?  (+0x0)\n");
  // A name that does not end inside the pool is no name either.
  Section open;
  open.funcs.push_back({1, 0x100, 0, 0, 0});
  open.pool = std::string("\0abc", 4);
  bytes = open.Bytes();
  ASSERT_EQ(DebugFindSection(bytes.data(), bytes.size(), &v), 1);
  EXPECT_EQ(FrameLine(0, 0x401100, v, 1), "  #0  code_off=0x100      in ?  (+0x0)\n");
}

}  // namespace
