// The DBGE section: its bytes for a small stream, the walk over the record
// stream and its edges, the function and variable rows, the type classes,
// the row sort and search, the header codec and the failures of writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbge_fixture.h"

namespace zav::link::test {
namespace {

// Two functions, one of them named by the stream, a variable and two
// statements written out of order: every byte of the section.
TEST(DbgeSection, TheBytesOfASmallSection) {
  Stream s;
  s.Statement(3, 0x10)
      .Function(0x10, 0x30, "a.zav")
      .Variable("x", 6, 0, 0xFFFFFFFFFFFFFFF8ull, 0x10, 0x30)
      .Statement(2, 0);
  Symbols syms;
  syms.Add("f$$0:", 0x10, 0x20).Add("main", 0, 0x10);
  const std::vector<uint8_t> b = WriteSection(s, syms, 0x40);
  const std::vector<uint8_t> want = {
      // header: magic, version, lineOff, lineCount, funcOff, funcCount,
      // varOff, varCount, poolOff, poolSize
      'D', 'B', 'G', 'E', 2, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 56, 0, 0, 0, 2, 0, 0, 0,
      96, 0, 0, 0, 1, 0, 0, 0, 116, 0, 0, 0, 28, 0, 0, 0,
      // line rows: codeOff, line, pad
      0x00, 0, 0, 0, 2, 0, 0, 0,
      0x10, 0, 0, 0, 3, 0, 0, 0,
      // function rows: nameOff, start, size, reserved, srcOff
      21, 0, 0, 0, 0x00, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      15, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0,
      // variable row: nameOff, kind, typeClass, funcIndex, frameOff,
      // funcStart, funcEnd
      26, 0, 0, 0, 1, 1, 1, 0, 0xF8, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 0x30, 0, 0, 0,
      // pool
      'o', 'b', 'j', '.', 's', 'b', 'i', 'n', 0, 'a', '.', 'z', 'a', 'v', 0,
      'f', '$', '$', '0', ':', 0, 'm', 'a', 'i', 'n', 0, 'x', 0};
  EXPECT_EQ(b, want);
  const Section d(b);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.Str(d.funcs[1].srcOff), "a.zav");
  EXPECT_EQ(d.Str(d.vars[0].nameOff), "x");
}

// The section goes where the handle stands: after what the file holds.
TEST(DbgeSection, AppendsAtTheHandlesPosition) {
  TempFile f;
  const uint8_t front[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(write(f.handle() - 1, front, sizeof front), 5);
  Stream s;
  s.Statement(1, 0);
  Symbols syms;
  const int64_t n = WriteDbgeSection(f.handle(), s.bytes().data(), s.bytes().size(), "p", 4, nullptr,
                                     0, nullptr, 0);
  const std::vector<uint8_t> b = f.Read();
  EXPECT_EQ(n + 5, static_cast<int64_t>(b.size()));
  ASSERT_GT(b.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 5), std::vector<uint8_t>(front, front + 5));
  const Section d(b, 5);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.h.lineCount, 1u);
  EXPECT_EQ(d.h.funcCount, 0u);
  EXPECT_EQ(d.Str(0), "p");
  EXPECT_EQ(d.h.poolSize, 2u);
}

// ---- The walk ---------------------------------------------------------------------------

// Streams of the leading word or less: no line and no variable rows, the
// function rows from the symbols all the same.
TEST(DbgeWalk, AStreamOfEightBytesOrLessGivesOnlyFunctionRows) {
  for (size_t len : {0u, 3u, 8u}) {
    Symbols syms;
    syms.Add("f$$0:", 0, 8);
    TempFile f;
    const uint8_t lead[8] = {};
    ASSERT_GT(WriteDbgeSection(f.handle(), lead, len, "o.sbin", 8, syms.Bytes().data(), 1,
                               syms.strings(), syms.table.size),
              0);
    const Section d(f.Read());
    ASSERT_TRUE(d.ok) << len;
    EXPECT_EQ(d.h.lineCount, 0u);
    EXPECT_EQ(d.h.varCount, 0u);
    ASSERT_EQ(d.funcs.size(), 1u);
    EXPECT_EQ(d.Str(d.funcs[0].nameOff), "f$$0:");
    EXPECT_EQ(d.funcs[0].srcOff, 0u);
  }
}

TEST(DbgeWalk, WhichStatementsGiveLineRows) {
  struct Case {
    uint64_t line;
    uint64_t codeOff;
    bool row;
    uint16_t stored;
  };
  const Case cases[] = {
      {0, 4, false, 0},                   // no line
      {1, 4, true, 1},
      {0x0FFFFFFF, 4, true, 0xFFFF},      // kept, its low 16 bits
      {0x10000000, 4, false, 0},
      {70000, 4, true, 70000 - 65536},
      {5, 0x100, true, 5},                // at the code's end
      {5, 0x101, false, 0},               // beyond it
  };
  for (const Case& c : cases) {
    Stream s;
    s.Statement(c.line, c.codeOff);
    const Section d(WriteSection(s, Symbols{}, 0x100));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.lines.size(), c.row ? 1u : 0u) << c.line << " at " << c.codeOff;
    if (!c.row) continue;
    EXPECT_EQ(d.lines[0].codeOff, c.codeOff);
    EXPECT_EQ(d.lines[0].line, c.stored);
    EXPECT_EQ(d.lines[0].pad, 0);
  }
}

// Kinds 4 and 5 are 64 and 48 bytes long; kind 10 is passed over; every
// other kind is a 40-byte statement, whatever the upper half of its kind
// word holds.
TEST(DbgeWalk, RecordSizesByKind) {
  Stream s;
  s.Statement(1, 0x00, 4, 64)
      .Statement(2, 0x04, 5, 48)
      .Named(10, {1, 2, 3, 4, 5}, "global")
      .Statement(3, 0x08, 0xABCD000000000007ull)
      .Statement(4, 0x0C, 2);
  const Section d(WriteSection(s, Symbols{}, 0x10));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.lines.size(), 4u);
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.lines[i].line, i + 1);
    EXPECT_EQ(d.lines[i].codeOff, 4u * i);
  }
}

// Statements of one code offset stay in stream order; the sort is by
// offset otherwise.
TEST(DbgeWalk, EqualOffsetsKeepTheStreamOrder) {
  Stream s;
  s.Statement(9, 8).Statement(7, 4).Statement(8, 4).Statement(6, 0).Statement(5, 4);
  const Section d(WriteSection(s, Symbols{}, 0x10));
  ASSERT_TRUE(d.ok);
  std::vector<std::pair<uint32_t, uint16_t>> got;
  for (const DbgeLineRow& r : d.lines) got.emplace_back(r.codeOff, r.line);
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 6}, {4, 7}, {4, 8}, {4, 5}, {8, 9}}));
}

// A record cut off by the end of the stream ends the walk; what came
// before it stays.
TEST(DbgeWalk, ACutRecordEndsTheWalk) {
  struct Case {
    const char* what;
    size_t cut;
  };
  for (const Case& c : {Case{"a statement", 1}, Case{"a named head", 40}, Case{"a name", 1},
                        Case{"a kind word", 0}}) {
    Stream s;
    s.Statement(1, 0).Function(0, 8, "f.zav");
    const std::string what = c.what;
    if (what == "a statement") s.Statement(2, 4).Cut(c.cut);
    if (what == "a named head") s.Variable("v", 6, 0, 8, 0, 8).Cut(c.cut);
    if (what == "a name") s.Variable("v", 6, 0, 8, 0, 8).Cut(c.cut);
    if (what == "a kind word") s.Raw({2, 0, 0, 0, 0, 0, 0});  // 7 bytes
    Symbols syms;
    syms.Add("f$$0:", 0, 8);
    const Section d(WriteSection(s, syms, 8));
    ASSERT_TRUE(d.ok) << what;
    EXPECT_EQ(d.lines.size(), 1u) << what;
    EXPECT_EQ(d.vars.size(), 0u) << what;
    ASSERT_EQ(d.funcs.size(), 1u);
    EXPECT_EQ(d.Str(d.funcs[0].srcOff), "f.zav") << what;
  }
}

// ---- Function rows ----------------------------------------------------------------------

// Only function symbols of the code get rows; symbols without a name get
// an empty pool string, those that no record starts at get source 0.
TEST(DbgeFunctions, RowsComeFromTheCodeFunctionSymbols) {
  Stream s;
  s.Function(0x20, 0x30, "b.zav").Function(0x08, 0x20, "a.zav");
  Symbols syms;
  syms.Add("_data_anchor", 0, 16, kSbinKindData, kSbinSectionData)
      .Add("g$$0:", 0x20, 0x10)
      .Add("h$$0:", 0x09, 0)                                    // inside a's record, not at it
      .Add("dat", 4, 4, kSbinKindData, kSbinSectionData)
      .Add("nowhere$$0:", 0x40, 0, kSbinKindFunction, kSbinSectionData)
      .Add("", 0x08, 0x17)                                      // no name
      .Add("tls", 8, 8, kSbinKindTls, kSbinSectionData);
  syms.records.push_back(SbinSymbol{0xFFFF, kSbinKindFunction, 0, kSbinSectionCode, 0x30, 0});
  const Section d(WriteSection(s, syms, 0x40));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.funcs.size(), 4u);
  struct Want {
    std::string name;
    uint32_t start;
    uint32_t size;
    std::string source;
  };
  const Want want[] = {{"", 0x08, 0x17, "a.zav"},
                       {"h$$0:", 0x09, 0, ""},
                       {"g$$0:", 0x20, 0x10, "b.zav"},
                       {"", 0x30, 0, ""}};  // a name beyond the table
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.Str(d.funcs[i].nameOff), want[i].name) << i;
    EXPECT_EQ(d.funcs[i].start, want[i].start) << i;
    EXPECT_EQ(d.funcs[i].size, want[i].size) << i;
    EXPECT_EQ(d.funcs[i].reserved, 0u) << i;
    if (want[i].source.empty()) {
      EXPECT_EQ(d.funcs[i].srcOff, 0u) << i;
    } else {
      EXPECT_EQ(d.Str(d.funcs[i].srcOff), want[i].source) << i;
    }
  }
  EXPECT_NE(d.funcs[0].nameOff, d.funcs[3].nameOff) << "names are not shared, empty ones neither";
}

// Equal starts keep the order of the symbols; the source name goes to
// each.
TEST(DbgeFunctions, EqualStartsKeepTheSymbolOrder) {
  Stream s;
  s.Function(0, 4, "m.zav");
  Symbols syms;
  syms.Add("second$$0:", 4, 4).Add("one$$0:", 0, 0).Add("two$$0:", 0, 4);
  const Section d(WriteSection(s, syms, 8));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.funcs.size(), 3u);
  EXPECT_EQ(d.Str(d.funcs[0].nameOff), "one$$0:");
  EXPECT_EQ(d.Str(d.funcs[1].nameOff), "two$$0:");
  EXPECT_EQ(d.Str(d.funcs[2].nameOff), "second$$0:");
  EXPECT_EQ(d.funcs[0].srcOff, d.funcs[1].srcOff);
  EXPECT_EQ(d.Str(d.funcs[0].srcOff), "m.zav");
}

// Functions of one source file share its pool string; the pool holds each
// source name once.
TEST(DbgeFunctions, OneSourceNameForTheFunctionsOfAFile) {
  Stream s;
  s.Function(0, 4, "x.zav").Function(8, 12, "lib.zav").Function(4, 8, "x.zav");
  Symbols syms;
  syms.Add("a", 0, 4).Add("b", 4, 4).Add("c", 8, 4);
  const Section d(WriteSection(s, syms, 12));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.funcs.size(), 3u);
  EXPECT_EQ(d.funcs[0].srcOff, d.funcs[1].srcOff);
  EXPECT_EQ(d.Str(d.funcs[0].srcOff), "x.zav");
  EXPECT_EQ(d.Str(d.funcs[2].srcOff), "lib.zav");
  const std::string pool(d.pool.begin(), d.pool.end());
  EXPECT_EQ(pool, std::string("obj.sbin\0x.zav\0lib.zav\0a\0b\0c\0", 29));
}

// A name that the compiler cut at its limit has no terminator in the
// record; the pool gives it one. A text with a zero byte inside ends there.
TEST(DbgeFunctions, TextsWithoutTheirTerminatorEndInThePool) {
  const std::string longName(4000, 'n');
  Stream s;
  s.Named(13, {0, 0, 0, 0, 8}, longName, 'n')
      .Named(14, {6, 0, 16, 0, 8}, std::string("ab\0cd", 5), 'z');
  Symbols syms;
  syms.Add("f", 0, 8);
  const Section d(WriteSection(s, syms, 8));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.funcs.size(), 1u);
  EXPECT_EQ(d.Str(d.funcs[0].srcOff), longName);
  ASSERT_EQ(d.vars.size(), 1u);
  EXPECT_EQ(d.Str(d.vars[0].nameOff), "ab");
  EXPECT_EQ(d.pool.back(), 0);
}

// ---- Variable rows ----------------------------------------------------------------------

TEST(DbgeVariables, EachOnTheNearestFunctionAtOrBelowItsStart) {
  Stream s;
  s.Variable("early", 6, 0, 8, 0x04, 0x08)                       // before every row: dropped
      .Variable("p", 769, 0x10000 | 257, 16, 0x10, 0x20)
      .Variable("orphan", 8, 0, 24, 0x28, 0)                     // no symbol at 0x28
      .Variable("q", 4, 0, 0xFFFFFFFF00000010ull, 0x20, 0x40);
  Symbols syms;
  syms.Add("f", 0x10, 0x10).Add("g", 0x20, 0x20);
  const Section d(WriteSection(s, syms, 0x40));
  ASSERT_TRUE(d.ok);
  struct Want {
    std::string name;
    uint8_t typeClass;
    uint16_t funcIndex;
    uint32_t frameOff;
    uint32_t funcStart;
    uint32_t funcEnd;
  };
  const Want want[] = {{"p", 10, 0, 16, 0x10, 0x20},
                       {"orphan", 12, 1, 24, 0x28, 0},
                       {"q", 7, 1, 0x10, 0x20, 0x40}};
  ASSERT_EQ(d.vars.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(d.Str(d.vars[i].nameOff), want[i].name) << i;
    EXPECT_EQ(d.vars[i].kind, kDbgeVarKind) << i;
    EXPECT_EQ(d.vars[i].typeClass, want[i].typeClass) << i;
    EXPECT_EQ(d.vars[i].funcIndex, want[i].funcIndex) << i;
    EXPECT_EQ(d.vars[i].frameOff, want[i].frameOff) << i;
    EXPECT_EQ(d.vars[i].funcStart, want[i].funcStart) << i;
    EXPECT_EQ(d.vars[i].funcEnd, want[i].funcEnd) << i;
  }
}

// A variable row names its function in 16 bits: one whose function row
// lies past index 65535 is dropped.
TEST(DbgeVariables, AFunctionIndexPast65535DropsTheVariable) {
  Symbols syms;
  for (uint32_t i = 0; i < 65537; ++i) {
    syms.records.push_back(SbinSymbol{0, kSbinKindFunction, 0, kSbinSectionCode, 4ull * i, 4});
  }
  Stream s;
  s.Variable("last", 6, 0, 8, 4ull * 65535, 0).Variable("beyond", 6, 0, 8, 4ull * 65536, 0);
  const Section d(WriteSection(s, syms, 4ull * 65537));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.vars.size(), 1u);
  EXPECT_EQ(d.Str(d.vars[0].nameOff), "last");
  EXPECT_EQ(d.vars[0].funcIndex, 65535);
}

TEST(DbgeTypeClasses, TheTable) {
  struct Case {
    uint64_t type;
    uint64_t level;
    uint64_t pointee;
    uint8_t cls;
  };
  const Case cases[] = {
      {769, 0, 0, 9},     {769, 0, 257, 10},  {769, 1, 513, 10},  {18, 0, 0, 9},
      {257, 1, 0, 10},    {513, 1, 0, 10},    {257, 2, 257, 9},   {6, 1, 6, 9},
      {6, 2, 0, 9},       {7, 1, 257, 10},    {6, 0, 0, 1},       {5, 0, 0, 1},
      {516, 0, 0, 1},     {260, 0, 0, 2},     {259, 0, 0, 3},     {515, 0, 0, 4},
      {258, 0, 0, 5},     {514, 0, 0, 5},     {257, 0, 0, 6},     {513, 0, 0, 6},
      {4, 0, 0, 7},       {262, 0, 0, 7},     {261, 0, 0, 8},     {10, 0, 0, 11},
      {772, 0, 0, 11},    {8, 0, 0, 12},      {7, 0, 0, 0},       {9, 0, 0, 0},
      {1, 0, 0, 0},       {2, 0, 0, 0},       {3, 0, 0, 0},       {0, 0, 0, 0},
      {~0ull, 0, 0, 0},   {6, 0, 257, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DbgeTypeClass(c.type, c.level << 16 | c.pointee), c.cls)
        << c.type << " level " << c.level << " pointee " << c.pointee;
  }
}

// ---- Rows, strings and the header codec ---------------------------------------------------

std::vector<uint8_t> KeyRows(const std::vector<std::pair<uint32_t, uint32_t>>& rows) {
  std::vector<uint8_t> b(rows.size() * 12);
  for (size_t i = 0; i < rows.size(); ++i) {
    SbinPut32(b.data(), 12 * i + 4, rows[i].first);  // the key at 4 of a 12-byte row
    SbinPut32(b.data(), 12 * i + 8, rows[i].second);
  }
  return b;
}

TEST(DbgeRows, SortIsStableAndUnsigned) {
  std::vector<std::pair<uint32_t, uint32_t>> rows;
  for (uint32_t i = 0; i < 37; ++i) rows.emplace_back((i * 7) % 5 == 0 ? 0x80000000u : (i * 11) % 4, i);
  std::vector<uint8_t> b = KeyRows(rows);
  ASSERT_TRUE(DbgeSortRows(b.data(), rows.size(), 12, 4));
  std::vector<std::pair<uint32_t, uint32_t>> want = rows;
  std::stable_sort(want.begin(), want.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  EXPECT_EQ(b, KeyRows(want));
  std::vector<uint8_t> one = KeyRows({{5, 1}});
  EXPECT_TRUE(DbgeSortRows(one.data(), 1, 12, 4));
  EXPECT_TRUE(DbgeSortRows(nullptr, 0, 12, 4));
  EXPECT_EQ(one, KeyRows({{5, 1}}));
}

TEST(DbgeRows, FindFloor) {
  const std::vector<uint8_t> b = KeyRows({{2, 0}, {4, 0}, {4, 0}, {9, 0}, {0x90000000u, 0}});
  struct Case {
    uint32_t value;
    int64_t index;
  };
  for (const Case& c : {Case{0, -1}, Case{1, -1}, Case{2, 0}, Case{3, 0}, Case{4, 2}, Case{8, 2},
                        Case{9, 3}, Case{0x8FFFFFFF, 3}, Case{0x90000000u, 4}, Case{~0u, 4}}) {
    EXPECT_EQ(DbgeFindFloor(b.data(), 5, 12, 4, c.value), c.index) << c.value;
  }
  EXPECT_EQ(DbgeFindFloor(b.data(), 0, 12, 4, 100), -1);
}

TEST(DbgeRows, StrEqual) {
  EXPECT_EQ(DbgeStrEqual("a.zav", "a.zav"), 1);
  EXPECT_EQ(DbgeStrEqual("", ""), 1);
  EXPECT_EQ(DbgeStrEqual("a", "ab"), 0);
  EXPECT_EQ(DbgeStrEqual("ab", "a"), 0);
  EXPECT_EQ(DbgeStrEqual("\x80", "\x81"), 0);
}

TEST(DbgeHeaderCodec, ReadersTakeOnlyAVersionTwoSection) {
  DbgeHeader h{kDbgeMagic, kDbgeVersion, 40, 1, 48, 1, 68, 0, 68, 3};
  uint8_t b[kDbgeHeaderBytes];
  EncodeDbgeHeader(h, b);
  DbgeHeader back{};
  ASSERT_TRUE(DecodeDbgeHeader(b, sizeof b, &back));
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
  EXPECT_FALSE(DecodeDbgeHeader(b, sizeof b - 1, &back));
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  for (const Case& c : {Case{"magic", 0, 0x45474245}, Case{"version 1", 4, 1},
                        Case{"lines past the pool", 8, 69}, Case{"functions past the pool", 16, 69}}) {
    uint8_t bad[kDbgeHeaderBytes];
    std::memcpy(bad, b, sizeof b);
    SbinPut32(bad, c.at, c.value);
    EXPECT_FALSE(DecodeDbgeHeader(bad, sizeof bad, &back)) << c.what;
  }
}

TEST(DbgeRowCodecs, FieldsAtTheirOffsets) {
  uint8_t b[20];
  EncodeDbgeLineRow(DbgeLineRow{0x04030201, 0x0605, 0}, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
  EncodeDbgeFuncRow(DbgeFuncRow{0x11, 0x22, 0x33, 0, 0x55}, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 20),
            (std::vector<uint8_t>{0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0, 0, 0x55, 0, 0, 0}));
  EncodeDbgeVarRow(DbgeVarRow{0x11, 1, 10, 0x0302, 0xAABBCCDD, 0x44, 0x55}, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 20),
            (std::vector<uint8_t>{0x11, 0, 0, 0, 1, 10, 2, 3, 0xDD, 0xCC, 0xBB, 0xAA, 0x44, 0, 0, 0,
                                  0x55, 0, 0, 0}));
  const DbgeVarRow v = DecodeDbgeVarRow(b);
  EXPECT_EQ(v.funcIndex, 0x0302);
  EXPECT_EQ(v.frameOff, 0xAABBCCDDu);
}

// Pointers below the first page are absent records, symbols, names and
// path: an empty section, never a read through them.
TEST(DbgeWalk, PointersBelowTheFirstPageAreAbsent) {
  TempFile f;
  const auto* low = reinterpret_cast<const uint8_t*>(uintptr_t{64});
  ASSERT_EQ(WriteDbgeSection(f.handle(), low, 400, reinterpret_cast<const char*>(low), 16, low, 3,
                             low, 100),
            41);
  const Section d(f.Read());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.h.lineCount + d.h.funcCount + d.h.varCount, 0u);
  EXPECT_EQ(d.pool, std::vector<uint8_t>{0});
}

// ---- Failures ----------------------------------------------------------------------------

// A write that fails is reported, not taken for a section.
TEST(DbgeFailures, AFailedWriteAnswersMinusOne) {
  Stream s;
  s.Statement(1, 0);
  EXPECT_EQ(WriteDbgeSection(0, s.bytes().data(), s.bytes().size(), "o", 4, nullptr, 0, nullptr, 0), -1)
      << "no file";
  TempFile f;
  const int ro = open(f.path(), O_RDONLY);
  ASSERT_GE(ro, 0);
  EXPECT_EQ(WriteDbgeSection(ro + 1, s.bytes().data(), s.bytes().size(), "o", 4, nullptr, 0, nullptr, 0),
            -1)
      << "a file open for reading";
  close(ro);
  EXPECT_TRUE(f.Read().empty());
}

// A work table too large for the heap is refused before the stream is
// read: nothing is written and the file stays as it was. (The length is
// far beyond the bytes given; the refusal comes before any of them is read.)
TEST(DbgeFailures, AWorkTableThatCannotBeHadWritesNothing) {
  Stream s;
  s.Statement(1, 0);
  TempFile f;
  EXPECT_EQ(WriteDbgeSection(f.handle(), s.bytes().data(), uint64_t{1} << 40, "o", 4, nullptr, 0,
                             nullptr, 0),
            0);
  EXPECT_TRUE(f.Read().empty());
  std::vector<uint8_t> rows(12 * 4);
  EXPECT_FALSE(DbgeSortRows(rows.data(), uint64_t{1} << 40, 12, 4)) << "no scratch buffer";
  EXPECT_FALSE(DbgeSortRows(rows.data(), 4, 6, 4)) << "a key past the row";
}

// The header with its debug flag goes back to offset 0, the position stays
// at the end.
TEST(DbgeFlag, TheHeaderIsWrittenAgainWithItsFlag) {
  TempFile f;
  SbinHeader h = MakeSbinObjectHeader(kSbinArchX64);
  h.codeSize = 3;
  uint8_t bytes[kSbinHeaderBytes + 3] = {};
  EncodeSbinHeader(h, bytes);
  ASSERT_EQ(write(f.handle() - 1, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  EXPECT_EQ(MarkSbinDebugSection(f.handle(), &h), 1);
  EXPECT_EQ(h.flags, kSbinFlagDebug);
  const uint8_t tail = 0xEE;
  ASSERT_EQ(write(f.handle() - 1, &tail, 1), 1);
  const std::vector<uint8_t> b = f.Read();
  ASSERT_EQ(b.size(), sizeof bytes + 1);
  SbinHeader back{};
  ASSERT_TRUE(DecodeSbinHeader(b.data(), b.size(), &back));
  EXPECT_EQ(back.flags, kSbinFlagDebug);
  EXPECT_EQ(back.codeSize, 3u);
  EXPECT_EQ(b.back(), 0xEE);
  EXPECT_EQ(MarkSbinDebugSection(0, &h), -1);
}

}  // namespace
}  // namespace zav::link::test
