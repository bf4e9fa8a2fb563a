// The code buffer: growth by whole pages, the measuring pass, the emit
// site, the queued sites an emission consumes, the emit map and the -adr
// watch; and the growth of the data buffer.
#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/image/image_context.h"
#include "compiler_fixture.h"

namespace zav::codegen_test {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Every test leaves the process-wide state of the code buffer as it found
// it: nothing watched, no map.
class CodeBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cx().CodeBuffer->EmitState = EmitState{};
    g_EmitWatch = EmitWatch{};
  }
  void TearDown() override {
    if (g_EmitWatch.EmitMapFile != 0 && g_EmitWatch.EmitMapFile != -1) {
      (void)FileClose(g_EmitWatch.EmitMapFile);
    }
    Cx().CodeBuffer->EmitState = EmitState{};
    g_EmitWatch = EmitWatch{};
    unsetenv("ZAV_EMITMAP");
  }
  uint64_t Emit(TYantCompiler* c, const std::vector<uint8_t>& b, int64_t line = 7) {
    return EmitCode(c, b.data(), b.size(), line, kEmitSiteFile);
  }
};

TEST_F(CodeBufferTest, TheFirstEmissionMakesOnePageAndGrowthKeepsTwoHundredPagesOfRoom) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  const auto first = Bytes(10);
  EXPECT_EQ(Emit(c, first), 10u);
  EXPECT_EQ(c->CodeCap, 4096u);
  EXPECT_EQ(c->CodeSize, 10u);
  EXPECT_EQ(std::vector<uint8_t>(c->CodeBuf, c->CodeBuf + 10), first);
  EXPECT_EQ(c->CodePos, 0u);  // the generators keep their position themselves

  // Exactly filling the capacity keeps the block.
  uint8_t* block = c->CodeBuf;
  EXPECT_EQ(Emit(c, Bytes(4086, 50)), 4096u);
  EXPECT_EQ(c->CodeBuf, block);
  EXPECT_EQ(c->CodeCap, 4096u);

  // One byte more: (4097 / 4096 + 200) pages, the old bytes moved along.
  EXPECT_EQ(Emit(c, Bytes(1, 0xCC)), 4097u);
  EXPECT_EQ(c->CodeCap, 823296u);
  EXPECT_EQ(std::vector<uint8_t>(c->CodeBuf, c->CodeBuf + 10), first);
  EXPECT_EQ(c->CodeBuf[4095], static_cast<uint8_t>(50 + 4085));
  EXPECT_EQ(c->CodeBuf[4096], 0xCC);
}

// Many small appends: the capacity (the image's data size) follows the rule
// of whole pages with one page of room after each need, while the block
// behind it is moved only at doubling steps, its bytes along.
TEST_F(CodeBufferTest, DataSpaceKeepsItsCapacityRuleWhileTheBlockDoubles) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  std::vector<uint8_t*> blocks;
  uint64_t expectedCap = 0;
  for (uint64_t k = 0; k < 20000; ++k) {
    const uint64_t n = 1 + k % 97;
    if (c->DataBuf == nullptr) {
      expectedCap = (n / 4096 + 1) * 4096;
    } else if (c->DataSize + n > expectedCap) {
      expectedCap = ((c->DataSize + n) / 4096 + 1) * 4096;
    }
    ReserveDataSpace(c, n);
    ASSERT_EQ(c->DataCap, expectedCap) << "append " << k;
    if (blocks.empty() || blocks.back() != c->DataBuf) blocks.push_back(c->DataBuf);
    for (uint64_t i = 0; i < n; ++i) c->DataBuf[c->DataSize + i] = static_cast<uint8_t>(c->DataSize + i);
    c->DataSize += n;
  }
  EXPECT_GT(c->DataSize, 900000u);
  EXPECT_LE(blocks.size(), 12u);  // doubling from one page to a megabyte
  for (uint64_t i = 0; i < c->DataSize; i += 4093) ASSERT_EQ(c->DataBuf[i], static_cast<uint8_t>(i));
  // The capacity past the bytes is zero, as in a block of its own.
  for (uint64_t i = c->DataSize; i < c->DataCap; ++i) ASSERT_EQ(c->DataBuf[i], 0u);
}

// The code buffer keeps two hundred pages of room at least and doubles
// beyond that, its bytes along.
TEST_F(CodeBufferTest, CodeGrowthDoublesPastItsRoom) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  (void)Emit(c, Bytes(10, 3));
  (void)Emit(c, Bytes(4086, 13));
  EXPECT_EQ(c->CodeCap, 4096u);
  (void)Emit(c, Bytes(1));
  EXPECT_EQ(c->CodeCap, 201u * 4096u);
  (void)Emit(c, Bytes(201u * 4096u - 4097u));
  EXPECT_EQ(c->CodeCap, 201u * 4096u);
  (void)Emit(c, Bytes(1, 0xAB));
  EXPECT_EQ(c->CodeCap, 402u * 4096u);
  (void)Emit(c, Bytes(201u * 4096u));
  EXPECT_EQ(c->CodeCap, 804u * 4096u);
  EXPECT_EQ(c->CodeBuf[4095], static_cast<uint8_t>(3 + 4095));
  EXPECT_EQ(c->CodeBuf[201u * 4096u], 0xAB);
  // A need beyond twice the capacity gets its own pages and the room.
  (void)Emit(c, Bytes(2000u * 4096u));
  EXPECT_EQ(c->CodeCap, (c->CodeSize / 4096u + 200u) * 4096u);
}

TEST_F(CodeBufferTest, ALargeFirstEmissionGetsItsPages) {
  CompilerFixture<> f;
  EXPECT_EQ(Emit(f.c, Bytes(10000)), 10000u);
  EXPECT_EQ(f.c->CodeCap, 3u * 4096u);
  EXPECT_EQ(f.c->CodeBuf[9999], static_cast<uint8_t>(1 + 9999));
}

// The room a source foretells is given before the first emission, and
// code up to it is written into that one block: it never moves, and the
// growth rule takes over past it with the bytes along. The reservation
// never shrinks a buffer, never drops emitted code and is capped.
TEST_F(CodeBufferTest, TheRoomASourceForetellsKeepsTheCodeInOneBlock) {
  struct Case {
    uint64_t reserved;   // what ReserveCodeSpace is asked for
    uint64_t capacity;   // the capacity it leaves
  };
  const Case cases[] = {
      {0, 4096u},
      {4095, 4096u},
      {4096, 2u * 4096u},
      {1000000, (1000000u / 4096u + 1u) * 4096u},
      {~uint64_t{0}, kMostReservedCodePages * 4096u},
  };
  for (const Case& k : cases) {
    CompilerFixture<> f;
    TYantCompiler* c = f.c;
    ReserveCodeSpace(c, k.reserved);
    ASSERT_NE(c->CodeBuf, nullptr) << k.reserved;
    EXPECT_EQ(c->CodeCap, k.capacity) << k.reserved;
    EXPECT_EQ(c->CodeSize, 0u);
    uint8_t* block = c->CodeBuf;
    // Filling the room keeps the block; the next byte grows it by the rule.
    if (k.capacity <= 2u * 1024u * 1024u) {
      EXPECT_EQ(Emit(c, Bytes(k.capacity, 9)), k.capacity);
      EXPECT_EQ(c->CodeBuf, block) << k.reserved;
      EXPECT_EQ(Emit(c, Bytes(1, 0xEE)), k.capacity + 1);
      EXPECT_EQ(c->CodeCap, GrownPages(k.capacity, k.capacity + 1, kCodeGrowthPages) * 4096u);
      EXPECT_EQ(c->CodeBuf[0], 9u);
      EXPECT_EQ(c->CodeBuf[k.capacity - 1], static_cast<uint8_t>(9 + k.capacity - 1));
      EXPECT_EQ(c->CodeBuf[k.capacity], 0xEEu);
    }
  }

  // A smaller reservation leaves a larger buffer as it is; once code is
  // emitted, no reservation replaces the block.
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  ReserveCodeSpace(c, 100000);
  uint8_t* block = c->CodeBuf;
  ReserveCodeSpace(c, 10);
  EXPECT_EQ(c->CodeBuf, block);
  EXPECT_EQ(c->CodeCap, 25u * 4096u);
  (void)Emit(c, Bytes(5, 40));
  ReserveCodeSpace(c, 10000000);
  EXPECT_EQ(c->CodeBuf, block);
  EXPECT_EQ(c->CodeCap, 25u * 4096u);
  EXPECT_EQ(c->CodeBuf[4], 44u);
}

// The parse gives the code buffer the room of its source, so that the
// module code of a compile that stays within it is never moved.
TEST_F(CodeBufferTest, TheParseReservesTheCodeItsSourceForetells) {
  CompilerFixture<> f;
  std::string source;
  for (int k = 0; k < 200; ++k) {
    source += "int f" + std::to_string(k) + "(int a, int b)\n{\n   return a + b * " + std::to_string(k) +
              ";\n}\n";
  }
  ASSERT_EQ(f.c->CodeBuf, nullptr);
  (void)f.Parse(source);
  ASSERT_NE(f.c->CodeBuf, nullptr);
  EXPECT_GE(f.c->CodeCap, (source.size() + 1) * kCodeBytesPerSourceByte);
  EXPECT_TRUE(f.log.texts.empty());
  uint8_t* block = f.c->CodeBuf;
  uint64_t size = 0;
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  uint8_t* image = f.c->Compile(&size, nullptr);
  EngineQuietFlag = quiet;
  // As the driver does: the item chain left on the last statement compiled
  // belongs to its node, which the release frees.
  f.c->firstNode = f.c->lastNode = nullptr;
  ASSERT_NE(image, nullptr);
  EXPECT_GT(f.c->CodeSize, 4096u);
  EXPECT_LE(f.c->CodeSize, f.c->CodeCap);
  EXPECT_EQ(f.c->CodeBuf, block);
  (void)PgMemoryFree(image);
}

// Emissions of every length from 0 to past the short ones (copied word by
// word) land each after the one before, byte for byte, and leave the bytes
// after them untouched.
TEST_F(CodeBufferTest, EveryLengthAppendsExactlyItsBytes) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  Emit(c, Bytes(1, 0xC3));
  std::vector<uint8_t> want = {0xC3};
  constexpr uint8_t kMark = 0xA5;
  for (size_t n = 0; n <= 40; ++n) {
    const std::vector<uint8_t> b = Bytes(n, static_cast<uint8_t>(n * 7 + 1));
    ASSERT_LT(c->CodeSize + n, c->CodeCap);
    c->CodeBuf[c->CodeSize + n] = kMark;
    ASSERT_EQ(Emit(c, b), want.size() + n) << n;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(c->CodeBuf[c->CodeSize], kMark) << n;
  }
  ASSERT_EQ(c->CodeSize, want.size());
  EXPECT_EQ(std::vector<uint8_t>(c->CodeBuf, c->CodeBuf + c->CodeSize), want);
}

// EmitCode's common road (the map consulted and shut, no watch, room, a
// short run) against its long one (taken here by a watch no emission
// reaches), emission by emission: the same bytes, size, answer, emit site
// and relocations, the queues emptied, with the table kept or not, in
// native code or not, for every length up to and past the common road's,
// with sites queued inside and outside each emission.
TEST_F(CodeBufferTest, TheCommonRoadLeavesWhatTheLongRoadLeaves) {
  struct Mode {
    uint64_t tableUnread;
    bool native;
  };
  for (const Mode mode : {Mode{1, false}, Mode{0, false}, Mode{1, true}, Mode{0, true}}) {
    CompilerFixture<> common;
    CompilerFixture<> longRoad;
    for (TYantCompiler* c : {common.c, longRoad.c}) {
      c->RelocTableUnread = mode.tableUnread;
      if (mode.native) c->nativeMode = kNativeForm;
    }
    const auto emit = [&](TYantCompiler* c, bool viaLongRoad, const std::vector<uint8_t>& b, uint64_t n,
                          int64_t line) {
      g_EmitWatch = EmitWatch{};
      g_EmitWatch.EmitMapOpened = 1;
      if (viaLongRoad) g_EmitWatch.WatchOffset = ~uint64_t{0};
      if (n >= 4) (void)QueueDataReloc(c, n - 4);
      (void)QueueDataReloc(c, n);  // its field lies past the bytes
      if (n >= 8) (void)QueueArmDataReloc(c, n - 8);
      if (n % 5 == 4) (void)QueueTlsReloc(c, n - 4);
      return EmitCode(c, b.data(), n, line, kEmitSiteFile);
    };
    for (uint64_t n = 0; n <= 48; ++n) {
      const std::vector<uint8_t> b = Bytes(n + 1, static_cast<uint8_t>(n * 11 + 3));
      const int64_t line = 100 + static_cast<int64_t>(n);
      const uint64_t got = emit(common.c, false, b, n, line);
      const int64_t gotLine = common.c->Context->CodeBuffer->EmitState.LastEmitLine;
      const uint64_t want = emit(longRoad.c, true, b, n, line);
      SCOPED_TRACE(::testing::Message() << "n " << n << " unread " << mode.tableUnread << " native "
                                        << mode.native);
      EXPECT_EQ(got, want);
      EXPECT_EQ(gotLine, line);
      ASSERT_EQ(common.c->CodeSize, longRoad.c->CodeSize);
      EXPECT_EQ(std::vector<uint8_t>(common.c->CodeBuf, common.c->CodeBuf + common.c->CodeSize),
                std::vector<uint8_t>(longRoad.c->CodeBuf, longRoad.c->CodeBuf + longRoad.c->CodeSize));
      for (TYantCompiler* c : {common.c, longRoad.c}) {
        EXPECT_EQ(c->RipRelocCount, 0u);
        EXPECT_EQ(c->ArmRelocCount, 0u);
      }
      ASSERT_EQ(GetRelocCount(common.c), GetRelocCount(longRoad.c));
      for (uint64_t k = 0; k < GetRelocCount(common.c); ++k) {
        const SbinReloc& x = GetRelocTable(common.c)[k];
        const SbinReloc& y = GetRelocTable(longRoad.c)[k];
        EXPECT_EQ(x.site, y.site) << k;
        EXPECT_EQ(x.kind, y.kind) << k;
        EXPECT_EQ(x.symbol, y.symbol) << k;
        EXPECT_EQ(x.siteSection, y.siteSection) << k;
      }
    }
    // The table is kept only where an object is written.
    EXPECT_EQ(GetRelocCount(common.c) != 0, mode.tableUnread == 0);
    g_EmitWatch = EmitWatch{};
  }
}

// Where no object is written and the code is not native, an emission
// with nothing queued leaves the relocation step out: a site queued by any
// one of the queuing routines alone still empties at the next emission,
// which keeps nothing, and so does an emission after it with none queued.
TEST_F(CodeBufferTest, ASiteQueuedAloneEmptiesAtTheNextEmissionWithoutATable) {
  struct Queue {
    const char* name;
    uint64_t (*queue)(TYantCompiler*, uint64_t);
  };
  for (const Queue q : {Queue{"data", &QueueDataReloc}, Queue{"arm", &QueueArmDataReloc},
                        Queue{"tls", &QueueTlsReloc}}) {
    CompilerFixture<> f;
    TYantCompiler* c = f.c;
    c->RelocTableUnread = 1;
    const uint64_t start = c->CodeSize;
    for (int round = 0; round < 3; ++round) {
      if (round != 1) (void)q.queue(c, 2);
      Emit(c, Bytes(8, static_cast<uint8_t>(0x90 + round)));
      const PendingRefLists& p = Cx().Image->PendingRefs;
      EXPECT_EQ(c->RipRelocCount + c->ArmRelocCount + p.TlsCount + p.ExternCount, 0u) << q.name << round;
    }
    EXPECT_EQ(GetRelocCount(c), 0u) << q.name;
    EXPECT_EQ(c->CodeSize, start + 24) << q.name;
  }
}

TEST_F(CodeBufferTest, TheMeasuringPassEmitsNothingButKeepsTheSite) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  Emit(c, Bytes(4));
  (void)QueueDataReloc(c, 1);  // sites queued for the next real emission stay queued
  (void)QueueDataReloc(c, 2);
  c->MeasurePass = 1;
  EXPECT_EQ(EmitCode(c, Bytes(8).data(), 8, 321, "elsewhere"), 0u);
  EXPECT_EQ(c->CodeSize, 4u);
  EXPECT_EQ(c->RipRelocCount, 2u);
  EXPECT_EQ(Cx().CodeBuffer->EmitState.LastEmitLine, 321);
  EXPECT_STREQ(Cx().CodeBuffer->EmitState.LastEmitFile, "elsewhere");
  c->MeasurePass = 0;
  EXPECT_EQ(Emit(c, Bytes(8)), 12u);
}

TEST_F(CodeBufferTest, AnEmptyEmissionAppendsNothingAndDropsTheQueuedSites) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  Emit(c, Bytes(6));
  for (uint64_t q : {1, 2, 3}) (void)QueueDataReloc(c, q);
  (void)QueueArmDataReloc(c, 1);
  EXPECT_EQ(EmitCode(c, nullptr, 0, 9, kEmitSiteFile), 6u);
  EXPECT_EQ(c->CodeSize, 6u);
  EXPECT_EQ(c->RipRelocCount, 0u);
  EXPECT_EQ(c->ArmRelocCount, 0u);
  EXPECT_EQ(GetRelocCount(c), 0u);  // no field lies inside an empty emission
}

TEST_F(CodeBufferTest, TheHereFormNamesTheCallersLine) {
  CompilerFixture<> f;
  const uint8_t nop = 0x90;  // nop
  const int64_t line = __LINE__ + 1;
  EmitCodeHere(f.c, &nop, 1);
  EXPECT_EQ(Cx().CodeBuffer->EmitState.LastEmitLine, line);
  EXPECT_STREQ(Cx().CodeBuffer->EmitState.LastEmitFile, "TYantCompiler");
}

TEST_F(CodeBufferTest, DataSpaceGrowsByWholePagesWithOnePageOfRoom) {
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  ReserveDataSpace(c, 4096);
  EXPECT_EQ(c->DataCap, 8192u);
  EXPECT_EQ(c->DataSize, 0u);
  for (int i = 0; i < 4096; ++i) c->DataBuf[i] = static_cast<uint8_t>(i);
  c->DataSize = 4096;
  ReserveDataSpace(c, 4096);  // 8192 fit
  EXPECT_EQ(c->DataCap, 8192u);
  ReserveDataSpace(c, 4097);  // 8193 do not
  EXPECT_EQ(c->DataCap, 12288u);
  EXPECT_EQ(c->DataSize, 4096u);
  EXPECT_EQ(c->DataBuf[4095], 0xFF);
  EXPECT_EQ(c->DataBuf[1000], static_cast<uint8_t>(1000));
}

// A file name in a fresh folder, which goes away with the object.
struct TempPath {
  std::string dir, path;
  explicit TempPath(const char* name) {
    char made[] = "/tmp/zav_emitmap_XXXXXX";
    dir = mkdtemp(made) != nullptr ? made : "";
    path = (dir.empty() ? std::string("/tmp") : dir) + "/" + name;
  }
  ~TempPath() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

std::vector<EmitMapRecord> ReadMap(const std::string& path) {
  std::vector<EmitMapRecord> records;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return records;
  EmitMapRecord r;
  while (fread(&r, sizeof r, 1, file) == 1) records.push_back(r);
  fclose(file);
  return records;
}

TEST_F(CodeBufferTest, TheEmitMapRecordsArm64EmissionsOnly) {
  const TempPath temp("map.bin");
  const std::string& path = temp.path;
  setenv("ZAV_EMITMAP", path.c_str(), 1);
  CompilerFixture<> f;
  TYantCompiler* c = f.c;
  Emit(c, Bytes(5), 11);  // x86-64 code: the map is made and stays empty
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_TRUE(ReadMap(path).empty());
  c->AsmBin->arm64Code = 1;
  Emit(c, Bytes(8), 12);
  EmitCode(c, nullptr, 0, 13, nullptr);
  c->MeasurePass = 1;
  Emit(c, Bytes(4), 14);
  const std::vector<EmitMapRecord> map = ReadMap(path);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].codeOffset, 5u);
  EXPECT_EQ(map[0].byteCount, 8u);
  EXPECT_EQ(map[0].line, 12);
  EXPECT_EQ(map[1].codeOffset, 13u);
  EXPECT_EQ(map[1].byteCount, 0u);
  EXPECT_EQ(map[1].line, 13);
  c->AsmBin->arm64Code = 0;
}

TEST_F(CodeBufferTest, AMapThatCannotBeOpenedIsReportedOnceAndGivesNoMap) {
  setenv("ZAV_EMITMAP", "/proc/no/such/folder/map.bin", 1);
  CompilerFixture<> f;
  f.c->AsmBin->arm64Code = 1;
  Emit(f.c, Bytes(4));
  Emit(f.c, Bytes(4));
  EXPECT_EQ(g_EmitWatch.EmitMapOpened, 1);
  EXPECT_EQ(g_EmitWatch.EmitMapFile, -1);
  EXPECT_EQ(f.c->CodeSize, 8u);  // the code does not suffer
  f.c->AsmBin->arm64Code = 0;
}

// One compilation emitting up to the watched offset 0x100 with a statement
// (or none) current; what it printed.
std::string CompileUpToTheWatch(BlockNode* statement) {
  StdoutCapture out;
  CompilerFixture<> f;
  Cx().CodeBuffer->EmitState.CurStatement = statement;
  const std::vector<uint8_t> b = Bytes(0xF0);
  EmitCode(f.c, b.data(), 0xF0, 40, kEmitSiteFile);
  EmitCode(f.c, b.data(), 8, 41, kEmitSiteFile);   // ends at 0xF8: not yet
  EmitCode(f.c, b.data(), 8, 42, kEmitSiteFile);   // ends at 0x100: the crossing
  EmitCode(f.c, b.data(), 8, 43, nullptr);         // once per compilation
  EXPECT_EQ(f.c->CodeSize, 0x108u);
  return out.Text();
}

TEST_F(CodeBufferTest, TheWatchPassesOverTheSkippedCrossingsOnePerCompilation) {
  BlockNode statement{};
  statement.sourceFile = "main.zav";
  statement.line = 7;
  g_EmitWatch.WatchOffset = 0x100;
  g_EmitWatch.WatchSkip = 2;
  EXPECT_EQ(CompileUpToTheWatch(&statement),
            "[adr-skip remaining=2] crossing at main.zav:7  (emitted by TYantCompiler:42)\n");
  EXPECT_EQ(CompileUpToTheWatch(nullptr),
            "[adr-skip remaining=1] crossing not-mapped (emitted by TYantCompiler:42)\n");
  EXPECT_EQ(g_EmitWatch.WatchSkip, 0u);
}

TEST_F(CodeBufferTest, ANegativeSkipCountNeverEndsTheProcess) {
  g_EmitWatch.WatchOffset = 0x100;
  g_EmitWatch.WatchSkip = static_cast<uint64_t>(-1);
  EXPECT_EQ(CompileUpToTheWatch(nullptr),
            "[adr-skip remaining=-1] crossing not-mapped (emitted by TYantCompiler:42)\n");
  EXPECT_EQ(CompileUpToTheWatch(nullptr),
            "[adr-skip remaining=-2] crossing not-mapped (emitted by TYantCompiler:42)\n");
}

TEST_F(CodeBufferTest, WithoutACodeWatchNothingIsPrinted) {
  EXPECT_EQ(CompileUpToTheWatch(nullptr), "");
}

// Standard output of the watch's last message, sent to the error stream so
// that the death test can read it.
void ToStderr(uint64_t, const char* text, uint64_t n) { (void)!write(2, text, n); }

TEST_F(CodeBufferTest, TheLastCrossingTellsWhereTheCodeComesFromAndEndsTheProcess) {
  g_EmitWatch.WatchOffset = 0x100;
  BlockNode statement{};
  statement.sourceFile = "main.zav";
  statement.line = 7;
  auto run = [&](BlockNode* st, const char* file) {
    UseShippedTables();
    EngineQuietFlag = 1;
    TYantCompiler* c = TYantCompiler::Create();
    StdoutHook = &ToStderr;
    Cx().CodeBuffer->EmitState.CurStatement = st;
    const std::vector<uint8_t> b = Bytes(0x100);
    EmitCode(c, b.data(), 0xF8, 1, kEmitSiteFile);
    EmitCode(c, b.data(), 8, 55, file);
  };
  EXPECT_EXIT(run(&statement, kEmitSiteFile), ::testing::ExitedWithCode(0),
              "The expression is on main\\.zav:7  \\(emitted by TYantCompiler:55\\)");
  EXPECT_EXIT(run(nullptr, nullptr), ::testing::ExitedWithCode(0),
              "The address couldn't be found \\(emitted by \\?:55\\)");
}

}  // namespace
}  // namespace zav::codegen_test
