// The merge of the inputs' DBGE sections into a linked SBIN's section, over
// hand-made inputs: which form it takes, every field of the rows it
// rebuilds, the inputs it passes over and its ways out when a write or a
// work table fails.
#include "link/debug/dbge_merge.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbge_merge_fixture.h"

namespace zav::link::test {
namespace {

std::vector<std::pair<uint32_t, uint16_t>> LinesOf(const Section& d) {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (const DbgeLineRow& r : d.lines) {
    EXPECT_EQ(r.pad, 0);
    out.emplace_back(r.codeOff, r.line);
  }
  return out;
}

// ---- Which form -------------------------------------------------------------------------

TEST(DbgeMergeForm, InputsWithoutASectionGiveNone) {
  MergeLink l;
  l.symbols.Add("f", 0, 4);
  l.Input(InputImage(8, {}, false), 0)
      .Input(InputImage(8, V2Section().Line(0, 1).Bytes(), false), 8);  // bytes there, flag clear
  l.Run();
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.file.size(), kLinkedPrefix) << "nothing appended";
  SbinHeader back{};
  ASSERT_TRUE(DecodeSbinHeader(l.file.data(), l.file.size(), &back));
  EXPECT_EQ(back.flags, 0u);
  EXPECT_EQ(l.header.flags, 0u);
}

// A flagged input whose bytes hold no usable section decides nothing; the
// next one does, and those passed over give no rows.
TEST(DbgeMergeForm, TheFirstWellFormedSectionDecidesAndTheOthersArePassedOver) {
  MergeLink l;
  std::vector<uint8_t> garbage(60, 0x5A);
  std::vector<uint8_t> tooLong = V2Section().Line(0, 99).Bytes();
  SbinPut32(tooLong.data(), 12, 1000);  // a line table past the section
  std::vector<uint8_t> image = InputImage(4, V2Section().Line(0, 77).Bytes());
  SbinPut64(image.data(), 16, 1u << 30);  // a code size past the image
  l.Input(InputImage(4, garbage), 0)
      .Input(InputImage(4, V2Section().Line(1, 1).Bytes()), 4)
      .Input(InputImage(4, V2Section().Line(0, 55).Bytes(), false), 8)
      .Input(InputImage(4, tooLong), 12)
      .Input(InputImage(4, V1Section().Record(2, 66, 0).Bytes()), 16)
      .Input(image, 20)
      .Input(InputImage(4, V2Section().Line(2, 2).Bytes()), 24);
  l.Run();
  const Section d = l.Merged();
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(LinesOf(d), (std::vector<std::pair<uint32_t, uint16_t>>{{5, 1}, {26, 2}}));
}

// The first input with a section carries version 1: the link's section is
// version 1 though later inputs carry version 2, whose rows are left out.
TEST(DbgeMergeForm, AnOldFirstSectionMakesAnOldLinkedSection) {
  MergeLink l;
  V1Section a;
  a.Named(0x10, 0x30, "g").Record(2, 7, 0x14).Record(4, 8, 0x18);  // kind 4 is 40 bytes here
  V1Section c;
  c.Record(13, 9, 0x4);  // so is kind 13
  l.Input(InputImage(0x40, a.Bytes()), 0)
      .Input(InputImage(0x20, V2Section().Line(0, 3).Bytes()), 0x40)
      .Input(InputImage(0x10, c.Bytes()), 0x60);
  l.Run();
  ASSERT_GT(l.result, 0);
  const uint8_t* s = l.file.data() + kLinkedPrefix;
  const uint64_t records = 52 + 40 + 40 + 40;
  EXPECT_EQ(SbinGet32(s, 0), kDbgeMagic);
  EXPECT_EQ(SbinGet32(s, 4), kDbgeOldVersion);
  EXPECT_EQ(SbinGet32(s, 8), records);
  EXPECT_EQ(SbinGet32(s, 12), 12u);
  EXPECT_STREQ(reinterpret_cast<const char*>(s + 16), "linked.sbin");
  ASSERT_EQ(l.file.size(), kLinkedPrefix + 16 + 12 + records);
  const uint8_t* r = s + 28;
  EXPECT_EQ(SbinGet64(r, 0), 10u);
  EXPECT_EQ(SbinGet64(r, 8), 0xA1u);
  EXPECT_EQ(SbinGet64(r, 32), 0x10u) << "input 0 is not moved";
  EXPECT_EQ(SbinGet64(r, 40), 0x30u);
  EXPECT_EQ(r[48], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 50), "g");
  r += 52;
  EXPECT_EQ(SbinGet64(r, 16), 7u);
  EXPECT_EQ(SbinGet64(r, 32), 0x14u);
  r += 40;
  EXPECT_EQ(SbinGet64(r, 0), 4u);
  EXPECT_EQ(SbinGet64(r, 32), 0x18u);
  r += 40;
  EXPECT_EQ(SbinGet64(r, 0), 13u);
  EXPECT_EQ(SbinGet64(r, 16), 9u);
  EXPECT_EQ(SbinGet64(r, 24), 0xB2u);
  EXPECT_EQ(SbinGet64(r, 32), 0x64u) << "rebased by input 2's code offset";
}

// A size field that claims more than the section holds, and a record cut
// off by the end of the file: the whole records are copied and the linked
// size field counts exactly them.
TEST(DbgeMergeForm, AnOldStreamIsCopiedUpToItsLastWholeRecord) {
  MergeLink l;
  V1Section a;
  a.Record(2, 1, 0).Named(0, 8, "cut");
  a.records.resize(a.records.size() - 2);
  a.claimed = 5000;
  V1Section b;
  b.Record(2, 2, 4);
  std::vector<uint8_t> longName = V1Section().Record(2, 3, 0).Bytes();
  SbinPut32(longName.data(), 12, longName.size() - 16 + 1);  // a name past the section
  l.Input(InputImage(8, a.Bytes()), 0)
      .Input(InputImage(8, b.Bytes()), 8)
      .Input(InputImage(8, longName), 16);
  l.Run();
  ASSERT_GT(l.result, 0);
  const uint8_t* s = l.file.data() + kLinkedPrefix;
  EXPECT_EQ(SbinGet32(s, 8), 80u);
  ASSERT_EQ(l.file.size(), kLinkedPrefix + 28 + 80);
  EXPECT_EQ(SbinGet64(s + 28, 16), 1u);
  EXPECT_EQ(SbinGet64(s + 28 + 40, 16), 2u);
  EXPECT_EQ(SbinGet64(s + 28 + 40, 32), 12u);
}

// ---- The rows of version 2 --------------------------------------------------------------

// Both line tables start at 0: the rows land at the inputs' code offsets,
// sorted, the earlier input's rows first where offsets tie.
TEST(DbgeMergeRows, LinesAreRebasedAndSortedEarlierInputFirst) {
  MergeLink l;
  l.Input(InputImage(0x20, V2Section().Line(0, 1).Line(8, 2, 7).Line(0x20, 3).Bytes()), 0)
      .Input(InputImage(0x10, V2Section().Line(0, 10).Line(4, 11).Line(0, 12).Bytes()), 0x20);
  TempFile f;
  l.RunInto(f);
  l.ExpectMarked();
  const Section d = l.Merged();
  ASSERT_TRUE(d.ok);
  const uint8_t tail = 0xEE;
  ASSERT_EQ(write(f.handle() - 1, &tail, 1), 1);
  const std::vector<uint8_t> after = f.Read();
  ASSERT_EQ(after.size(), l.file.size() + 1) << "the position is left at the end";
  EXPECT_EQ(after.back(), 0xEE);
  EXPECT_EQ(LinesOf(d), (std::vector<std::pair<uint32_t, uint16_t>>{
                            {0, 1}, {8, 2}, {0x20, 3}, {0x20, 10}, {0x20, 12}, {0x24, 11}}));
  EXPECT_EQ(d.Str(0), "linked.sbin");
}

// Function rows come from the linked symbols, named as the linked table
// names them, each taking its source from the input row that starts
// exactly where it does; a source is shared with the row before only when
// it is the same input's same name.
TEST(DbgeMergeRows, FunctionRowsNameTheLinkedFunctions) {
  MergeLink l;
  // Input 0's two rows name one source through the same pool offset.
  V2Section a("a.sbin");
  a.Func("fa", 0, 0x10, "a.zav");
  a.FuncAt(0x10, a.funcs[0].srcOff);
  V2Section b("b.sbin");
  b.Func("fc", 0, 8, "b.zav").Func("fd", 8, 8, "");
  l.Input(InputImage(0x20, a.Bytes()), 0).Input(InputImage(0x10, b.Bytes()), 0x20);

  Symbols& s = l.symbols;
  s.Add("_data_anchor", 0, 0, kSbinKindData, kSbinSectionData);
  s.Add("fa$$0", 0, 0x10).Add("fb", 0x10, 0x10).Add("fc", 0x20, 8).Add("fd", 0x28, 8);
  s.Add("in_data", 0x40, 8, kSbinKindFunction, kSbinSectionData);
  s.Add("__zav_module_inits", 0x30, 0x10);
  s.Add("fe", 0x10, 4);
  s.records.push_back(SbinSymbol{0xFFFF, kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x38, 2});
  l.Run();
  const Section d = l.Merged();
  ASSERT_TRUE(d.ok);

  struct Want {
    std::string name;
    uint32_t start;
    uint32_t size;
    std::string source;
  };
  const Want want[] = {{"fa$$0", 0, 0x10, "a.zav"},
                       {"fb", 0x10, 0x10, "a.zav"},
                       {"fe", 0x10, 4, "a.zav"},
                       {"fc", 0x20, 8, "b.zav"},
                       {"fd", 0x28, 8, "linked.sbin"},
                       {"__zav_module_inits", 0x30, 0x10, "linked.sbin"},
                       {"", 0x38, 2, "linked.sbin"}};
  ASSERT_EQ(d.funcs.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(d.Str(d.funcs[i].nameOff), want[i].name) << i;
    EXPECT_EQ(d.funcs[i].start, want[i].start) << i;
    EXPECT_EQ(d.funcs[i].size, want[i].size) << i;
    EXPECT_EQ(d.funcs[i].reserved, 0u) << i;
    EXPECT_EQ(d.Str(d.funcs[i].srcOff), want[i].source) << i;
  }
  EXPECT_EQ(d.funcs[4].srcOff, 0u) << "a row without a source hands on none";
  EXPECT_EQ(d.funcs[5].srcOff, 0u);
  EXPECT_EQ(d.funcs[0].srcOff, d.funcs[1].srcOff) << "consecutive, same input, same name";
  EXPECT_NE(d.funcs[2].srcOff, d.funcs[0].srcOff) << "b.zav came between";

  // The pool in the order of the appends: the path, then per symbol its
  // name and a new source name; no name shared but the sources above.
  const char pool[] = "linked.sbin\0fa$$0\0a.zav\0fb\0fc\0b.zav\0fd\0__zav_module_inits\0fe\0a.zav\0\0";
  EXPECT_EQ(std::string(d.pool.begin(), d.pool.end()), std::string(pool, sizeof pool - 1));
}

// Variables are rebased with their function (an end of 0 stays 0) and
// hung on the linked function row at or below their function's start;
// one whose function starts before every row is dropped.
TEST(DbgeMergeRows, VariablesFollowTheirFunctions) {
  MergeLink l;
  V2Section a;
  a.Var("x", 7, 0xFFFFFFF8, 0x10, 0x20).Var("early", 1, 4, 0x2, 0x8).Var("y", 9, 16, 0x18, 0);
  V2Section b;
  b.Var("z", 12, 24, 0, 8, 3).Var("w", 8, 0, 0, 0);
  b.vars.push_back({5000, kDbgeVarKind, 6, 0, 32, 0x4, 0x8});  // a name past the pool
  l.Input(InputImage(0x20, a.Bytes()), 0).Input(InputImage(0x10, b.Bytes()), 0x20);
  l.symbols.Add("f1", 0x10, 0x10).Add("f2", 0x20, 0x10).Add("f0", 0x8, 0x8);
  l.Run();
  const Section d = l.Merged();
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.funcs.size(), 3u);
  EXPECT_EQ(d.Str(d.funcs[0].nameOff), "f0");

  struct Want {
    std::string name;
    uint8_t kind, typeClass;
    uint16_t funcIndex;
    uint32_t frameOff, funcStart, funcEnd;
  };
  const Want want[] = {{"x", 1, 7, 1, 0xFFFFFFF8, 0x10, 0x20},
                       {"y", 1, 9, 1, 16, 0x18, 0},
                       {"z", 3, 12, 2, 24, 0x20, 0x28},
                       {"w", 1, 8, 2, 0, 0x20, 0},
                       {"", 1, 6, 2, 32, 0x24, 0x28}};
  ASSERT_EQ(d.vars.size(), std::size(want)) << "'early' has no function row";
  for (size_t i = 0; i < std::size(want); ++i) {
    const DbgeVarRow& r = d.vars[i];
    EXPECT_EQ(d.Str(r.nameOff), want[i].name) << i;
    EXPECT_EQ(r.kind, want[i].kind) << i;
    EXPECT_EQ(r.typeClass, want[i].typeClass) << i;
    EXPECT_EQ(r.funcIndex, want[i].funcIndex) << i;
    EXPECT_EQ(r.frameOff, want[i].frameOff) << i;
    EXPECT_EQ(r.funcStart, want[i].funcStart) << i;
    EXPECT_EQ(r.funcEnd, want[i].funcEnd) << i;
  }
}

// A variable row names its function in 16 bits: one on a row past them
// is dropped, one on the last row they reach is kept.
TEST(DbgeMergeRows, AVariableOnARowPastSixteenBitsIsDropped) {
  MergeLink l;
  l.Input(InputImage(4, V2Section().Var("kept", 1, 0, 4 * 65535, 0).Var("lost", 1, 0, 4 * 65536, 0).Bytes()), 0);
  for (uint32_t i = 0; i <= 65536; ++i) l.symbols.Add("f", 4 * i, 4);
  l.Run();
  const Section d = l.Merged();
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.funcs.size(), 65537u);
  ASSERT_EQ(d.vars.size(), 1u);
  EXPECT_EQ(d.Str(d.vars[0].nameOff), "kept");
  EXPECT_EQ(d.vars[0].funcIndex, 65535);
}

// Sections made by the section writer, three inputs at their offsets.
TEST(DbgeMergeRows, ThreeWrittenSectionsMergeWhole) {
  MergeLink l;
  const char* names[] = {"one", "two", "three"};
  const uint64_t offsets[] = {0, 0x30, 0x50};
  for (int i = 0; i < 3; ++i) {
    Stream s;
    s.Function(0, 0x10, std::string(names[i]) + ".zav").Statement(10 + i, 0).Statement(20 + i, 8);
    s.Variable("v", 6, 0, -16 - i, 0, 0x10);
    Symbols own;
    own.Add(names[i], 0, 0x10);
    l.Input(InputImage(0x20, WriteSection(s, own, 0x20, names[i])), offsets[i]);
    l.symbols.Add(names[i], offsets[i], 0x10);
  }
  l.Run();
  const Section d = l.Merged();
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(LinesOf(d), (std::vector<std::pair<uint32_t, uint16_t>>{
                            {0, 10}, {8, 20}, {0x30, 11}, {0x38, 21}, {0x50, 12}, {0x58, 22}}));
  ASSERT_EQ(d.funcs.size(), 3u);
  ASSERT_EQ(d.vars.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.Str(d.funcs[i].nameOff), names[i]);
    EXPECT_EQ(d.funcs[i].start, offsets[i]);
    EXPECT_EQ(d.funcs[i].size, 0x10u);
    EXPECT_EQ(d.Str(d.funcs[i].srcOff), std::string(names[i]) + ".zav");
    EXPECT_EQ(d.Str(d.vars[i].nameOff), "v");
    EXPECT_EQ(d.vars[i].typeClass, 1);
    EXPECT_EQ(d.vars[i].funcIndex, i);
    EXPECT_EQ(d.vars[i].frameOff, static_cast<uint32_t>(-16 - i));
    EXPECT_EQ(d.vars[i].funcStart, offsets[i]);
    EXPECT_EQ(d.vars[i].funcEnd, offsets[i] + 0x10);
  }
}

// More rows than the first block of each table holds: the tables grow.
TEST(DbgeMergeRows, TablesGrowPastTheirFirstBlock) {
  MergeLink l;
  V2Section a;
  for (uint32_t i = 0; i < 600; ++i) a.Line(4 * (599 - i), static_cast<uint16_t>(i + 1));
  for (uint32_t i = 0; i < 300; ++i) a.Func("f" + std::to_string(i), 8 * i, 8, "s" + std::to_string(i));
  for (uint32_t i = 0; i < 300; ++i) a.Var("v" + std::to_string(i), 1, i, 8 * i, 8 * i + 8);
  l.Input(InputImage(0x1000, a.Bytes()), 0);
  for (uint32_t i = 0; i < 300; ++i) l.symbols.Add(("f" + std::to_string(i)).c_str(), 8 * i, 8);
  l.Run();
  const Section d = l.Merged();
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.lines.size(), 600u);
  for (uint32_t i = 0; i < 600; ++i) EXPECT_EQ(d.lines[i].codeOff, 4 * i);
  ASSERT_EQ(d.funcs.size(), 300u);
  ASSERT_EQ(d.vars.size(), 300u);
  for (uint32_t i = 0; i < 300; ++i) {
    EXPECT_EQ(d.Str(d.funcs[i].srcOff), "s" + std::to_string(i));
    EXPECT_EQ(d.vars[i].funcIndex, i);
    EXPECT_EQ(d.Str(d.vars[i].nameOff), "v" + std::to_string(i));
  }
}

// ---- Failures ---------------------------------------------------------------------------

TEST(DbgeMergeFailures, AFailedWriteIsReported) {
  MergeLink l;
  l.Input(InputImage(4, V2Section().Line(0, 1).Bytes()), 0);
  l.Input(InputImage(4, V1Section().Record(2, 1, 0).Bytes()), 4);
  std::vector<const uint8_t*> ptrs;
  std::vector<uint64_t> sizes;
  const DbgeMergeInputs in = l.Inputs(ptrs, sizes);
  SbinHeader h = MergeLink::LinkedHeader();
  EXPECT_EQ(MergeDbgeSections(in, 0, &h), kDbgeMergeWriteFailed) << "no file";
  TempFile f;
  const int ro = open(f.path(), O_RDONLY);
  ASSERT_GE(ro, 0);
  EXPECT_EQ(MergeDbgeSections(in, ro + 1, &h), kDbgeMergeWriteFailed) << "a file open for reading";
  EXPECT_EQ(MergeDbgeSections(in, f.handle(), nullptr), kDbgeMergeWriteFailed) << "no header";
  std::swap(l.images[0], l.images[1]);  // the old form
  ptrs.clear();
  sizes.clear();
  EXPECT_EQ(MergeDbgeSections(l.Inputs(ptrs, sizes), ro + 1, &h), kDbgeMergeWriteFailed);
  close(ro);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_TRUE(f.Read().empty());
}

// With no address space left for a work table the merge writes nothing
// and leaves the header as it was.
TEST(DbgeMergeFailures, NoMemoryForTheWorkTablesWritesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MergeLink l;
  l.Input(InputImage(4, V2Section().Line(0, 1).Func("f", 0, 4, "s").Var("v", 1, 0, 0, 4).Bytes()), 0);
  l.symbols.Add("f", 0, 4);
  EXPECT_EXIT(
      {
        char path[] = "/tmp/zav_merge_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) exit(3);
        unlink(path);
        std::vector<const uint8_t*> ptrs;
        std::vector<uint64_t> sizes;
        const DbgeMergeInputs in = l.Inputs(ptrs, sizes);
        SbinHeader h = MergeLink::LinkedHeader();
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) exit(4);
        fclose(statm);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 / 2;  // below what is mapped
        if (setrlimit(RLIMIT_AS, &lim) != 0) exit(5);
        const int64_t r = MergeDbgeSections(in, fd + 1, &h);
        struct stat st;
        if (fstat(fd, &st) != 0) exit(6);
        exit(r == kDbgeMergeNotMade && st.st_size == 0 && h.flags == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zav::link::test
