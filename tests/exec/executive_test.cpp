// The executive object: start-up, the banner, the math entries of the
// built-in function table, the tear-down and the module initialiser.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/executive/math_ids.h"
#include "tests/exec/exec_test_util.h"
#include "text/text.h"

using namespace zav;

namespace {

// A zero record on which Init has not run, unlike NewQuietExec's, so a test can plant values first
// and see what Init does with them.
TScriptExec* NewRecord() { return static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0)); }

// Runs Init on exec with the engine's quiet flag set to quiet; standard
// output meanwhile.
std::string InitPrinting(TScriptExec* exec, int64_t quiet) {
  // The quiet flag is shared by the whole program, hence the save and restore around the call.
  const int64_t saved = EngineQuietFlag;
  EngineQuietFlag = quiet;
  std::string out = exec_test::Capture(1, [&] { exec->Init(); });
  EngineQuietFlag = saved;
  return out;
}

TEST(ExecutiveInit, FreshRecord) {
  TScriptExec* exec = NewRecord();
  // The planted values tell apart the words Init clears (holder thread and site) from the one it
  // leaves alone (the token).
  exec->HolderThread = 77;
  exec->HolderSite = 88;
  exec->SemToken = 3;
  InitPrinting(exec, 1);
  EXPECT_EQ(SemIsLive(exec->Semaphore), 1);
  EXPECT_EQ(exec->HolderThread, 0u);
  EXPECT_EQ(exec->HolderSite, 0u);
  EXPECT_EQ(exec->SemToken, 3);  // the token is left as it is
  EXPECT_EQ(exec->NativeRun, 1);
  EXPECT_EQ(exec->GuardedStack, 1);
  // Init fills the shared function template as well as the record, so its first cell is set by
  // now.
  EXPECT_NE(ExecFuncTemplate.Cells[0], 0u);
}

TEST(ExecutiveInit, AnExistingSemaphoreIsKept) {
  TScriptExec* exec = NewRecord();
  const uint64_t sem = CeCreateSemaphore();
  // Init makes a semaphore just when the record has none. Replacing the handle on a second Init
  // would lose the first semaphore while others may still use it.
  exec->Semaphore = sem;
  InitPrinting(exec, 1);
  EXPECT_EQ(exec->Semaphore, sem);
  InitPrinting(exec, 1);
  EXPECT_EQ(exec->Semaphore, sem);
}

TEST(ExecutiveInit, BannerOncePerInitUnlessQuiet) {
  TScriptExec* exec = NewRecord();
  EXPECT_EQ(InitPrinting(exec, 0), "Corvane executive machine, Version 3.0.1.\n");
  // The second call prints again: the banner depends on the quiet flag and not on whether it has
  // been shown before.
  EXPECT_EQ(InitPrinting(exec, 0), "Corvane executive machine, Version 3.0.1.\n");
  EXPECT_EQ(InitPrinting(exec, 1), "");
  EXPECT_STREQ(GetEngineVersion(), "3.0.1");
}

// ---- The math entries ----------------------------------------------------------

class MathTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_ = exec_test::NewQuietExec();
    // InitMathTable leaves the empty numbers untouched, so the table must be zero beforehand for a
    // test to recognise them.
    for (uint64_t& w : table_) w = 0;
    ASSERT_EQ(exec_->InitMathTable(table_), table_);
  }
  // Calls entry n with the given argument words; the result record's
  // words 3..5 come back.
  std::array<uint64_t, 3> Call(uint64_t n, std::initializer_list<uint64_t> words) {
    uint64_t values[8] = {};
    // A routine gets an array of pointers, one for each argument word, and not the words
    // themselves. There is room for eight arguments; unused pointers stay null.
    uint64_t* args[8] = {};
    int i = 0;
    for (uint64_t w : words) {
      values[i] = w;
      args[i] = &values[i];
      ++i;
    }
    uint64_t result[10];
    // A nonzero fill makes a result word that the routine did not write stand out from a true
    // zero.
    for (uint64_t& w : result) w = 0xEEEEEEEEEEEEEEEE;
    auto routine = reinterpret_cast<exec::MathRoutine>(table_[n]);
    last_return_ = routine(args, i, result);
    return {result[3], result[4], result[5]};
  }
  // A vector travels as one argument that points at three words in a row, where Call passes one
  // pointer for each word. The copy keeps the caller's input unchanged.
  uint64_t CallVector(uint64_t n, const uint64_t three[3], uint64_t out[3]) {
    uint64_t copy[3] = {three[0], three[1], three[2]};
    uint64_t* args[1] = {copy};
    uint64_t result[10] = {};
    const uint64_t r = reinterpret_cast<exec::MathRoutine>(table_[n])(args, 1, result);
    for (int k = 0; k < 3; ++k) out[k] = result[3 + k];
    return r;
  }
  // D and F carry the bits of a double to a word and back without converting the value: D(1.0) is
  // 0x3FF0000000000000, not 1.
  static uint64_t D(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
  }
  static double F(uint64_t u) {
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  // Takes one, two or three values; the last branch reads three words. It also checks that the
  // routine's return value equals word 3 of the result, so each scalar test covers both ways a
  // result is handed back.
  double CallD(uint64_t n, std::initializer_list<double> values) {
    std::vector<uint64_t> words;
    for (double v : values) words.push_back(D(v));
    std::array<uint64_t, 3> r;
    if (words.size() == 1)
      r = Call(n, {words[0]});
    else if (words.size() == 2)
      r = Call(n, {words[0], words[1]});
    else
      r = Call(n, {words[0], words[1], words[2]});
    EXPECT_EQ(last_return_, r[0]);
    return F(r[0]);
  }
  TScriptExec* exec_ = nullptr;
  // Longer than the math numbers, so that a write just past them would be seen in a word that
  // belongs to the table.
  uint64_t table_[exec::kMathNumbers + 3];
  uint64_t last_return_ = 0;
};

TEST_F(MathTableTest, FilledAndEmptyNumbers) {
  EXPECT_EQ(exec_->MathTable, table_);
  for (uint64_t n = 0; n < exec::kMathNumbers; ++n) {
    const bool empty = n == 0 || n == 27 || n == 28 || n == 29 || n == 44;
    EXPECT_EQ(table_[n] == 0, empty) << n;
  }
  EXPECT_EQ(table_[47], 0u);  // nothing past the math numbers
  // Numbers 34 and 35 share the routines of 30 and 31, so the table holds fewer distinct addresses
  // than filled entries.
  EXPECT_EQ(table_[34], table_[30]);
  EXPECT_EQ(table_[35], table_[31]);
  EXPECT_NE(table_[1], table_[2]);
  // Entries outside the math numbers keep what they held.
  uint64_t other[exec::kMathNumbers + 1];
  for (uint64_t& w : other) w = 0xABCD;
  exec_->InitMathTable(other);
  for (uint64_t n : {0, 27, 28, 29, 44, 47}) EXPECT_EQ(other[n], 0xABCDu) << n;
  // A second set-up writes the same values.
  uint64_t again[exec::kMathNumbers + 3] = {};
  exec_test::NewQuietExec()->InitMathTable(again);
  EXPECT_EQ(std::memcmp(again, table_, sizeof again), 0);
}

TEST_F(MathTableTest, DegreesAndRadians) {
  // These compares are exact: the last bit of the conversion counts, since EXPECT_EQ allows no
  // tolerance.
  EXPECT_EQ(CallD(19, {1.0}), 57.29577951308232);
  EXPECT_EQ(CallD(19, {M_PI}), 180.0);
  EXPECT_EQ(CallD(37, {180.0}), M_PI);
  EXPECT_EQ(CallD(37, {90.0}), M_PI / 2);
}

TEST_F(MathTableTest, IntegerRoutines) {
  struct Case {
    uint64_t n;
    int64_t a, b, expected;
  };
  // The smallest int64 has no positive counterpart, so its absolute value is expected to stay as
  // it is.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // Entries 1 and 2 use one argument and ignore the second word. The pairs with -1 show a signed
  // compare: entry 30 gives 1 as the larger of -1 and 1, where an unsigned compare would choose
  // -1.
  const Case cases[] = {
      {1, -5, 0, 5},        {2, 7, 0, 7},         {1, kMin, 0, kMin}, {2, -9, 0, 9},
      {30, -1, 1, 1},       {31, -1, 1, -1},      {34, 3, 5, 3},      {35, 3, 5, 5},
      {30, 4, 4, 4},        {31, kMin, 0, kMin},
  };
  for (const Case& c : cases) {
    auto r = Call(c.n, {static_cast<uint64_t>(c.a), static_cast<uint64_t>(c.b)});
    EXPECT_EQ(static_cast<int64_t>(r[0]), c.expected) << c.n << " " << c.a << " " << c.b;
    EXPECT_EQ(last_return_, r[0]);
  }
  const uint64_t v[3] = {static_cast<uint64_t>(-1), 2, static_cast<uint64_t>(-3)};
  uint64_t out[3];
  // For the vector entry the return value is the last component, here the absolute value of -3.
  EXPECT_EQ(CallVector(5, v, out), 3u);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(out[2], 3u);
}

TEST_F(MathTableTest, FloatRoutines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(CallD(20, {100.0}), std::exp(100.0));
  // The ceiling starts just above 100: 100.0 is still computed, 100.5 already gives the fixed
  // value. A NaN is not caught by the limit and passes through.
  EXPECT_EQ(CallD(20, {100.5}), 8.5e307);
  EXPECT_EQ(CallD(20, {1000.0}), 8.5e307);
  EXPECT_TRUE(std::isnan(CallD(20, {nan})));
  EXPECT_EQ(CallD(20, {-1000.0}), 0.0);
  EXPECT_EQ(CallD(22, {2.75}), 0.75);
  // The fraction is counted from the floor, so it is not negative: -2.25 - (-3) = 0.75. For
  // infinity the same subtraction has no value and gives NaN.
  EXPECT_EQ(CallD(22, {-2.25}), 0.75);
  EXPECT_TRUE(std::isnan(CallD(22, {inf})));
  // With a NaN on either side entries 32 and 33 return the second argument: NaN, 1 gives 1, and 1,
  // NaN gives NaN. Swapping the operands of the compare would change these results.
  EXPECT_EQ(CallD(32, {nan, 1.0}), 1.0);
  EXPECT_TRUE(std::isnan(CallD(32, {1.0, nan})));
  EXPECT_TRUE(std::isnan(CallD(33, {2.0, nan})));
  EXPECT_EQ(CallD(33, {nan, 2.0}), 2.0);
  EXPECT_EQ(CallD(46, {0, 1, 0.5}), 0.5);
  // With t = 0.25 the curve t * t * (3 - 2t) gives 0.0625 * 2.5 = 0.15625.
  EXPECT_EQ(CallD(46, {0, 1, 0.25}), 0.15625);
  EXPECT_EQ(CallD(46, {0, 1, -1}), 0.0);
  EXPECT_EQ(CallD(46, {0, 1, 2}), 1.0);
  // Equal edges with x on them pass both range tests, so the division is 0 / 0 and the result NaN.
  // A test with >= instead of > would return 1 here.
  EXPECT_TRUE(std::isnan(CallD(46, {1, 1, 1})));
  // With reversed edges the lower test decides: 1.5 is below 2, so the result is 0. The formula
  // alone would give t = 0.5 and the result 0.5, and testing the upper edge first would give 1.
  EXPECT_EQ(CallD(46, {2, 1, 1.5}), 0.0);
  EXPECT_EQ(CallD(45, {5.5, 2}), 1.5);
  // The remainder takes the sign of the dividend, as with fmod.
  EXPECT_EQ(CallD(45, {-5.5, 2}), -1.5);
  EXPECT_EQ(CallD(3, {-2.5}), 2.5);
  EXPECT_EQ(CallD(41, {16.0}), 4.0);
  EXPECT_EQ(CallD(36, {2.0, 10.0}), 1024.0);
  EXPECT_EQ(CallD(9, {1.0, 1.0}), std::atan2(1.0, 1.0));
  EXPECT_EQ(CallD(23, {3.0, 4.0}), 5.0);
  EXPECT_EQ(CallD(16, {1.2}), 2.0);
  EXPECT_EQ(CallD(21, {-1.2}), -2.0);
  EXPECT_EQ(CallD(25, {1.0}), 0.0);
  EXPECT_EQ(CallD(26, {1000.0}), 3.0);
  EXPECT_EQ(CallD(17, {0.0}), 1.0);
  EXPECT_EQ(CallD(39, {0.0}), 0.0);
  EXPECT_EQ(CallD(42, {0.0}), 0.0);
  EXPECT_EQ(CallD(18, {0.0}), 1.0);
  EXPECT_EQ(CallD(40, {0.0}), 0.0);
  EXPECT_EQ(CallD(43, {0.0}), 0.0);
  EXPECT_EQ(CallD(6, {1.0}), 0.0);
  EXPECT_EQ(CallD(7, {0.0}), 0.0);
  EXPECT_EQ(CallD(8, {0.0}), 0.0);
  // ldexp takes its exponent as the 64-bit integer of the second argument.
  auto r = Call(24, {D(1.5), 3});
  EXPECT_EQ(F(r[0]), 12.0);
  // An exponent of 2^40 cut to 32 bits would be 0 and give 1.0; infinity shows that the full 64
  // bits are taken into account.
  r = Call(24, {D(1.0), static_cast<uint64_t>(int64_t{1} << 40)});
  EXPECT_EQ(F(r[0]), inf);
  const uint64_t v[3] = {D(-0.0), D(-2.5), D(4.0)};
  uint64_t out[3];
  CallVector(4, v, out);
  // Compared as words, because -0.0 and 0.0 are equal as doubles and a sign bit left in place
  // would go unnoticed.
  EXPECT_EQ(out[0], D(0.0));
  EXPECT_EQ(F(out[1]), 2.5);
  EXPECT_EQ(F(out[2]), 4.0);
}

// The eight functions that must be correctly rounded are, in the words of
// their ids (atan2 in the reserved word 9): the nearest binary64 values
// where the C library's binary64 functions give a neighbour.
TEST_F(MathTableTest, CorrectlyRoundedWords) {
  EXPECT_EQ(CallD(kMathSin, {0.259}), 0.25611403353482037);
  EXPECT_EQ(CallD(kMathCos, {0.473}), 0.89020561932289122);
  EXPECT_EQ(CallD(kMathTan, {0.08}), 0.080171104708072552);
  EXPECT_EQ(CallD(kMathAsin, {0.005356}), 0.0053560256080235789);
  EXPECT_EQ(CallD(kMathAcos, {0.014576}), 1.5562198106099283);
  EXPECT_EQ(CallD(kMathAtan, {0.128}), 0.12730774187085411);
  // The first argument is y: 0.06 / 0.56 is about 0.107, so the angle is small. Swapped arguments
  // would give about 1.46.
  EXPECT_EQ(CallD(kMathAtan2, {0.06, 0.56}), 0.10673567264913564);
  EXPECT_EQ(CallD(kMathHypot, {0.187, 0.687}), 0.71199578650438666);
}

// The Bessel words and scalb give the C library's values: one float
// argument, or the integer order first (jn, yn), or the integer exponent
// second (scalb); an order or exponent beyond int saturates.
TEST_F(MathTableTest, BesselAndScalbAreTheLibrarys) {
  // Zero and the negative value reach the edges of y0 and y1, which give minus infinity and NaN
  // there. Comparing the words through D lets a NaN match a NaN, which a compare of doubles never
  // does.
  const double xs[] = {0.0, 0.5, 1.0, 2.75, 10.0, -3.5};
  for (double x : xs) {
    EXPECT_EQ(D(CallD(kMathJ0, {x})), D(::j0(x))) << x;
    EXPECT_EQ(D(CallD(kMathJ1, {x})), D(::j1(x))) << x;
    EXPECT_EQ(D(CallD(kMathY0, {x})), D(::y0(x))) << x;
    EXPECT_EQ(D(CallD(kMathY1, {x})), D(::y1(x))) << x;
  }
  struct IntCase {
    int64_t n;
    double x;
  };
  const IntCase cases[] = {{0, 1.0}, {2, 1.0}, {5, 2.5}, {-3, 4.0}, {1, -0.5}};
  for (const IntCase& c : cases) {
    const uint64_t n = static_cast<uint64_t>(c.n);
    EXPECT_EQ(Call(kMathJn, {n, D(c.x)})[0], D(::jn(static_cast<int>(c.n), c.x))) << c.n << " " << c.x;
    EXPECT_EQ(Call(kMathYn, {n, D(c.x)})[0], D(::yn(static_cast<int>(c.n), c.x))) << c.n << " " << c.x;
    EXPECT_EQ(Call(kMathScalb, {D(c.x), n})[0], D(std::scalbn(c.x, static_cast<int>(c.n)))) << c.n << " " << c.x;
  }
  EXPECT_EQ(F(Call(kMathScalb, {D(1.5), 3})[0]), 12.0);
  EXPECT_EQ(F(Call(kMathScalb, {D(1.0), uint64_t{1} << 40})[0]), HUGE_VAL);
  EXPECT_EQ(F(Call(kMathScalb, {D(1.0), static_cast<uint64_t>(-(int64_t{1} << 40))})[0]), 0.0);
}

// ---- Tear-down -------------------------------------------------------------------

TEST(ExecutiveDestroy, FreesWhatItOwns) {
  TScriptExec* exec = exec_test::NewQuietExec();
  exec->StackBlock = reinterpret_cast<uint64_t>(AllocExecPages(kStackBlockBytes));
  ExecPageBlock* cached1 = AllocExecPages(kStackBlockBytes);
  ExecPageBlock* cached2 = AllocExecPages(kStackBlockBytes);
  // The cached blocks form a chain through Link, with the count kept separately. Destroy has to
  // reach the second block through the first.
  cached1->Link = reinterpret_cast<uint64_t>(cached2);
  exec->StackCacheHead = cached1;
  exec->StackCacheCount = 2;
  // Taken before Destroy, since the blocks that hold these handles are given back by it.
  const uint64_t sems[3] = {reinterpret_cast<ExecPageBlock*>(exec->StackBlock)->Semaphore,
                            cached1->Semaphore, cached2->Semaphore};
  // An empty free list makes the order at the end certain: afterwards it starts with the tables
  // this executive gave back.
  g_ExecState.FuncTableFree = 0;
  ExecFuncTable* t0 = AllocExecFuncTable(1);
  ExecFuncTable* t1 = AllocExecFuncTable(1);
  exec->ModuleTable = static_cast<ModuleRecord*>(AllocS(2 * sizeof(ModuleRecord)));
  exec->ModuleCount = 2;
  char* name = static_cast<char*>(AllocS(8));
  std::strcpy(name, "main");
  exec->ModuleTable[0].name = name;
  // Marks the name as heap memory the module record must free. Module 1 has a literal for a name,
  // which no heap gave out.
  exec->ModuleTable[0].nameOwned = 1;
  exec->ModuleTable[0].funcTable = t0;
  exec->ModuleTable[0].classes = reinterpret_cast<uint64_t>(AllocS(240));
  exec->ModuleTable[1].name = "static text";
  exec->ModuleTable[1].funcTable = t1;
  uint64_t* node = static_cast<uint64_t*>(AllocS(32));
  // The second word of the node holds a further block, so freeing the node alone would leave that
  // one behind.
  node[1] = reinterpret_cast<uint64_t>(AllocS(32));
  exec->SharedGlobals = reinterpret_cast<uint64_t>(node);
  exec->ModuleDataFree = reinterpret_cast<uint64_t>(AllocS(64));

  // Both streams are watched, so a heap message about a bad free is seen whichever one it goes to.
  const std::string out = exec_test::CaptureBoth([&] { exec->Destroy(); });
  EXPECT_EQ(out, "");  // nothing was refused by the heaps
  for (uint64_t sem : sems) EXPECT_EQ(SemIsLive(sem), 0);
  // The function tables went to the free list, the last one first.
  EXPECT_EQ(AllocExecFuncTable(1), t1);
  EXPECT_EQ(AllocExecFuncTable(1), t0);
}

// A host that makes and ends executives, each given the plug-ins' classes,
// is left with none of their semaphores or class nodes: each node is
// refused by a second free, as a block already given back is.
TEST(ExecutiveDestroy, GivesBackItsSemaphoreAndItsClassNodes) {
  static const BinaryClassDesc kDescs[3] = {{"First", 0, 0, {}, nullptr}, {"Second", 0, 0, {}, nullptr},
                                            {"Third", 0, 0, {}, nullptr}};
  constexpr int kRounds = 64;
  int liveSemaphores = 0;
  int keptNodes = 0;
  for (int round = 0; round < kRounds; ++round) {
    TScriptExec* exec = exec_test::NewQuietExec();
    for (const BinaryClassDesc& d : kDescs) exec->AddClassDescriptor(&d);
    ASSERT_EQ(exec->FindBinaryClass("Second"), &kDescs[1]);
    const uint64_t sem = exec->Semaphore;
    ASSERT_NE(sem, 0u);
    std::vector<void*> nodes;  // linked through their first word
    // The nodes are collected while the executive lives; after Destroy the links would be read
    // from freed memory.
    for (uint64_t n = exec->BinaryClasses; n != 0; n = *reinterpret_cast<const uint64_t*>(n))
      nodes.push_back(reinterpret_cast<void*>(n));
    ASSERT_EQ(nodes.size(), 3u);
    const std::string out = exec_test::CaptureBoth([&] { exec->Destroy(); });
    EXPECT_EQ(out, "");
    liveSemaphores += SemIsLive(sem) != 0 ? 1 : 0;
    exec_test::CaptureBoth([&] {
      // FreeS returning nonzero means the node was still allocated. This has to happen before the
      // next round, whose executive could be given the same blocks and make the free succeed. The
      // capture swallows the refusal messages.
      for (void* n : nodes) keptNodes += FreeS(n) != 0 ? 1 : 0;
    });
  }
  EXPECT_EQ(liveSemaphores, 0) << "of " << kRounds;
  EXPECT_EQ(keptNodes, 0) << "of " << 3 * kRounds;
}

TEST(ExecutiveDestroy, UnguardedStackBlockIsAStackDataRecord) {
  TScriptExec* exec = exec_test::NewQuietExec();
  // Init has set GuardedStack to 1, and this word tells Destroy what StackBlock is. With 0 it
  // points to a StackDataRecord instead of a page block with a semaphore.
  exec->GuardedStack = 0;
  StackDataRecord* record = NewStackData();
  AllocStackData(record, 9000);
  exec->StackBlock = reinterpret_cast<uint64_t>(record);
  const std::string out = exec_test::CaptureBoth([&] { exec->Destroy(); });
  EXPECT_EQ(out, "");
  // The record's page was given back.
  int64_t again = 1;
  exec_test::CaptureBoth([&] { again = PgMemoryFree(record); });
  EXPECT_EQ(again, 0);
}

// ---- The module initialiser -------------------------------------------------------

TEST(ExecModule, StartResetsTheModuleWords) {
  ExecTableBlock* g = ExecThreadGlobals();
  // Nonzero values go in first, so a word the start does not reset keeps its mark and fails the
  // check below. The small numbers used as pointers are compared and not followed.
  g->ThreadObject = 1;
  g->CurExec = 2;
  g->CurFuncTable = 3;
  g->RunWord = 4;
  g->DispatchCheckWord = 5;
  g->ThrStackBuf = 6;
  g->UnwindWord = 7;
  g->CurModuleFI = 9;  // not the initialiser's
  g_ExecState.BuiltinTable = reinterpret_cast<uint64_t*>(8);
  g_ExecState.BadLastBlokReported = 1;
  g_ExecState.SimplePrint[3] = 1;
  g_ExecState.FreeObjectLocalsWord = 1;
  g_ExecState.CallContextWord = 1;
  g_PluginRegistry = reinterpret_cast<void*>(1);
  g_BuiltinPlugins = reinterpret_cast<void*>(1);
  // The start empties the list of free function tables. The old head is kept here and put back at
  // the end, so those blocks stay available to later tests.
  const uint64_t free_list = g_ExecState.FuncTableFree;
  ExecSiteInfoHook = nullptr;
  g->ArrAloneNums[2] = 2;  // a one-thread entry noted under the executive before
  g->ArrAloneHdrs[2] = 0x1000;
  ExecModuleStart();
  // The value for no entry depends on the way, so each of the eight is compared with its own and
  // not with one shared zero.
  for (uint64_t way = 0; way < 8; ++way) EXPECT_EQ(g->ArrAloneNums[way], ArrAloneNoEntry(way)) << way;
  EXPECT_EQ(g->ThreadObject, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(g->SiteSource), "");
  EXPECT_EQ(g->CurExec, 0u);
  EXPECT_EQ(g->CurFuncTable, 0u);
  EXPECT_EQ(g->RunWord, 0u);
  EXPECT_EQ(g->DispatchCheckWord, 0u);
  EXPECT_EQ(g->ThrStackBuf, 0u);
  EXPECT_EQ(g->UnwindWord, 0u);
  EXPECT_EQ(g->CurModuleFI, 9u);
  EXPECT_EQ(g_ExecState.BuiltinTable, nullptr);
  EXPECT_EQ(g_ExecState.BadLastBlokReported, 0u);
  EXPECT_EQ(g_ExecState.SimplePrint[3], 0u);
  EXPECT_EQ(g_ExecState.FreeObjectLocalsWord, 0u);
  EXPECT_EQ(g_ExecState.CallContextWord, 0u);
  EXPECT_EQ(g_ExecState.FuncTableFree, 0u);
  EXPECT_EQ(g_PluginRegistry, nullptr);
  EXPECT_EQ(g_BuiltinPlugins, nullptr);
  EXPECT_EQ(ExecSiteInfoHook, &GetExecSiteInfo);
  g_ExecState.FuncTableFree = free_list;
}

}  // namespace
