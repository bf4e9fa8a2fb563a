// The function-table template, a module's copy with its service table, the
// free list of table blocks and the operation name list.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exec/detail/array_internal.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace {

// The cell grid as the table layout states it, one row per operator: the
// routine of each column I64_3, the two three-double columns, FLOAT, INT64,
// INT, STRING, VARIANT ("-" for an empty cell).
struct GridRow {
  const char* op;
  const char* cells[8];
};
// A row's position is its operator number, so the order here is part of the check: row 4 ("Eq"),
// column 6 (STRING) is word 1 + 8 * 4 + 6 = 39. The mark "y" stands for the plain routine name.
const GridRow kExpectedGrid[28] = {
    {"MulEq", {"y", "y", "y", "y", "C", "C", "-", "y"}},
    {"DivEq", {"y", "y", "y", "y", "C", "y", "-", "y"}},
    {"MinusEq", {"y", "y", "y", "y", "C", "C", "-", "y"}},
    {"PlusEq", {"y", "y", "y", "y", "C", "C", "y", "y"}},
    {"Eq", {"y", "y", "y", "C", "y", "C", "y", "y"}},
    {"LogOr", {"-", "-", "-", "y", "y", "y", "-", "y"}},
    {"LogAnd", {"-", "-", "-", "-", "y", "y", "-", "y"}},
    {"Bior", {"y", "-", "-", "-", "y", "y", "-", "y"}},
    {"Beor", {"y", "-", "-", "-", "y", "y", "-", "y"}},
    {"And", {"y", "-", "-", "-", "y", "y", "-", "y"}},
    {"NotEq", {"y", "y", "y", "y", "C", "y", "y", "y"}},
    {"EqEq", {"y", "y", "y", "y", "C", "y", "y", "y"}},
    {"MoreEq", {"-", "-", "-", "y", "C", "y", "y", "y"}},
    {"NotMore", {"-", "-", "-", "y", "y", "y", "y", "y"}},
    {"More", {"-", "-", "-", "y", "C", "C", "y", "y"}},
    {"LessEq", {"-", "-", "-", "y", "C", "y", "y", "y"}},
    {"NotLess", {"-", "-", "-", "y", "y", "y", "y", "y"}},
    {"Less", {"-", "-", "-", "y", "C", "C", "y", "y"}},
    {"RShift", {"y", "-", "-", "-", "y", "y", "-", "y"}},
    {"LShift", {"y", "-", "-", "-", "y", "y", "-", "y"}},
    {"Mod", {"y", "y", "y", "y", "y", "y", "-", "y"}},
    {"UnNot", {"y", "y", "y", "y", "y", "y", "-", "y"}},
    {"UnMinus", {"y", "y", "y", "y", "y", "y", "-", "y"}},
    {"UnPlus", {"y", "y", "y", "y", "y", "y", "-", "y"}},
    {"Inc", {"y", "y", "y", "y", "y", "y", "-", "y"}},
    {"Dec", {"y", "y", "y", "y", "y", "y", "-", "y"}},
    {"Dot", {"-", "y", "y", "-", "-", "-", "-", "y"}},
    {"Cross", {"-", "y", "y", "-", "-", "-", "-", "y"}},
};
// The name COLOR stands twice because the two three-double columns share one routine for each
// operator.
const char* const kColumnNames[8] = {"I64_3", "COLOR", "COLOR", "FLOAT",
                                     "INT64", "INT",   "STRING", "VARIANT"};

// The routine name of a filled cell: Exec<op>_<column>, with COP_ in front
// where the grid says C; the three-double columns of Dot and Cross are
// Exec_Dot and Exec_Cross.
std::string ExpectedName(int row, int column) {
  const std::string op = kExpectedGrid[row].op;
  const std::string mark = kExpectedGrid[row].cells[column];
  if (mark == "-") return "";
  // This exception covers the two three-double columns only. The VARIANT column of the same rows
  // keeps the usual form, as in ExecDot_VARIANT.
  if ((op == "Dot" || op == "Cross") && (column == 1 || column == 2)) return "Exec_" + op;
  std::string name = "Exec" + op + "_" + kColumnNames[column];
  return mark == "C" ? "COP_" + name : name;
}

// The tests address tables by word number or by byte offset / 8, so a misplaced field shows up
// even where its name would still compile.
const uint64_t* Words(const void* table) { return static_cast<const uint64_t*>(table); }

// A fresh (not recycled) table: the free list is emptied first.
ExecFuncTable* FreshTable(uint8_t guard) {
  // Forgets the listed blocks without freeing them. A recycled table would bring along words from
  // its last use, and the checks on a new table would compare against those.
  g_ExecState.FuncTableFree = 0;
  return AllocExecFuncTable(guard);
}

class FuncTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_ = exec_test::NewQuietExec();
    // A table made while tracing is on gets a ring and nonzero trace words, which the compares
    // with the template do not expect.
    TraceOn = 0;
  }
  TScriptExec* exec_ = nullptr;
};

TEST_F(FuncTableTest, TemplateHoldsExactlyTheCellsOfTheGrid) {
  const uint64_t* words = Words(&ExecFuncTemplate);
  // Word 0 stands before the grid; the cells fill words 1 to 224.
  EXPECT_EQ(words[0], 0u);
  uint64_t filled = 0;
  uint64_t per_column[8] = {};
  for (int row = 0; row < 28; ++row) {
    for (int column = 0; column < 8; ++column) {
      // The second argument is a type code, and codes start at 1, hence column + 1.
      const uint64_t word = TypedOpCellWord(row, column + 1);
      ASSERT_EQ(word, 1u + 8 * row + column);
      const std::string name = ExpectedName(row, column);
      SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column) + " " + name);
      if (name.empty()) {
        EXPECT_EQ(words[word], 0u);
        continue;
      }
      const uint64_t routine = ExecRoutineAddress(name.c_str());
      // A name without a routine gives 0, and 0 would match a cell left empty by mistake. This
      // assert keeps the two from agreeing.
      ASSERT_NE(routine, 0u);
      EXPECT_EQ(words[word], routine);
      ++filled;
      ++per_column[column];
    }
  }
  EXPECT_EQ(filled, kFilledCellCount);
  // The counts add up to 158 of the 224 cells. The VARIANT column is the one filled for all 28
  // operators.
  const uint64_t expected_columns[8] = {18, 15, 15, 20, 26, 26, 10, 28};
  for (int column = 0; column < 8; ++column) EXPECT_EQ(per_column[column], expected_columns[column]);
  // Every other word of the template is zero.
  for (uint64_t w = 225; w < kExecFuncWords; ++w) EXPECT_EQ(words[w], 0u) << "word " << w;
  // The compiler's question agrees with the template on every cell, and no
  // word outside the cells is one.
  for (uint64_t w = 1; w <= kTypedOpCellCount; ++w)
    EXPECT_EQ(ExecTypedCellFilled(w), words[w] != 0 ? 1u : 0u) << "word " << w;
  // Words 0 and 225 lie just outside the cells on either side and must be answered with 0, not
  // with what the table holds there.
  EXPECT_EQ(ExecTypedCellFilled(0), 0u);
  EXPECT_EQ(ExecTypedCellFilled(225), 0u);
}

TEST_F(FuncTableTest, CellsOfTheEdgeCases) {
  const uint64_t* words = Words(&ExecFuncTemplate);
  EXPECT_EQ(words[195], ExecRoutineAddress("ExecInc_COLOR"));
  // Words 194 and 195 are columns 1 and 2 of row 24, Inc: 1 + 8 * 24 + 1 = 194. Both three-double
  // types use the same routine.
  EXPECT_EQ(words[194], words[195]);
  EXPECT_EQ(words[202], ExecRoutineAddress("ExecDec_COLOR"));
  EXPECT_EQ(words[203], words[202]);
  // Words 209 and 217 are the I64_3 cells of Dot and Cross, at 1 + 8 * 26 and 1 + 8 * 27.
  EXPECT_EQ(words[209], 0u);
  EXPECT_EQ(words[217], 0u);
  EXPECT_EQ(words[TypedOpCellWord(RowEq, kTypeString)], ExecRoutineAddress("ExecEq_STRING"));
  EXPECT_EQ(words[39], ExecRoutineAddress("ExecEq_STRING"));
  EXPECT_EQ(words[211], ExecRoutineAddress("Exec_Dot"));
  EXPECT_EQ(words[224], ExecRoutineAddress("ExecCross_VARIANT"));
  // The routines that stand in no cell exist all the same.
  EXPECT_NE(ExecRoutineAddress("Exec_Dot_I64_3"), 0u);
  EXPECT_NE(ExecRoutineAddress("ExecCross_I64_3"), 0u);
}

TEST_F(FuncTableTest, DistinctRoutinesPerName) {
  uint64_t count = 0;
  const char* const* names = ExecOpNames(&count);
  std::set<uint64_t> seen;
  // Stops before the last five of the 150 names: the two stack-data routines and three COP_ names
  // that stand for no operator. COP_MemCopy, for one, has no address and would fail the assert.
  for (uint64_t i = 0; i < 145; ++i) {
    const uint64_t a = ExecRoutineAddress(names[i]);
    ASSERT_NE(a, 0u) << names[i];
    // The insert fails when an address is already present, that is when two names lead to one
    // routine.
    EXPECT_TRUE(seen.insert(a).second) << names[i];
  }
}

TEST_F(FuncTableTest, SecondInitLeavesTheTemplateUnchanged) {
  // The template is shared by the executives, so the words are copied before the second Init to
  // have something to compare with.
  std::vector<uint64_t> before(Words(&ExecFuncTemplate), Words(&ExecFuncTemplate) + kExecFuncWords);
  TScriptExec* second = exec_test::NewQuietExec();
  std::vector<uint64_t> after(Words(&ExecFuncTemplate), Words(&ExecFuncTemplate) + kExecFuncWords);
  EXPECT_EQ(before, after);
  EXPECT_NE(second->Semaphore, exec_->Semaphore);
}

// The service slots by byte offset, as a fresh service table holds them.
std::map<uint64_t, uint64_t> ExpectedServices() {
  // The keys are byte offsets, so offset 272 is word 34. The test that walks this map expects 0 at
  // offsets missing here, so a new service slot needs an entry.
  auto a = [](const char* name) { return ExecRoutineAddress(name); };
  return {
      {8, a("NewObject")},
      {16, a("CloneObject")},
      {24, a("PrintValue")},
      {32, g_ExecUpperEntries.IncludeScript},
      {40, a("ExecMoveObj")},
      {272, a("ExecReturnObj")},
      {48, a("ExecEqObjFast")},
      {56, a("ArrayGetFromStack")},
      {64, a("ArraySetFromStack")},
      {72, a("GetObjMemberByName")},
      {80, a("ReportServiceError")},
      {88, a("release_obj")},
      {96, a("ReleaseFrameArrays")},
      {104, a("check_func_decl")},
      {112, a("LinkImportedGlobalsOnce")},
      {120, a("ResolveGlobalFuncByName")},
      {128, g_ExecUpperEntries.QueryBlockEntry},
      {152, g_ExecUpperEntries.BindLibraryImports},
      {160, a("AllocIntoSlot")},
      {184, g_ExecUpperEntries.ReIncludeScript},
      {192, a("FreeVariants")},
      {200, a("FreeObjectLocals")},
      {208, a("ArrayStoreTyped")},
      {216, a("ExecEqObj")},
      {224, a("ForeachStep")},
      {232, a("ExecEq_VARIANT")},
      {240, a("COP_ExecEq_FLOAT")},
      {248, a("ExecEq_INT64")},
      {256, a("COP_ExecEq_INT")},
      {264, reinterpret_cast<uint64_t>(&exec::g_GrowLocks[0])},
      {776, a("CArrayIndexRefused")},
      {808, a("ExecLogNot_I64_3")},
      {816, a("ExecLogNot_COLOR")},
      {824, a("ExecLogNot_COLOR")},
      {832, a("ExecLogNot_FLOAT")},
      {840, a("ExecLogNot_INT64")},
      {848, a("ExecLogNot_INT")},
      {864, a("ExecLogNot_VARIANT")},
      {872, a("ZAV_TryArm")},
      {880, a("ZAV_TryDisarm")},
      {888, reinterpret_cast<uint64_t>(&platform_sigsetjmp)},
      {896, a("DivNegLog")},
      {904, a("IncSlotObjRef")},
  };
}

TEST_F(FuncTableTest, FreshTableIsTheTemplatePlusItsServiceWords) {
  // The guard flag is 1, which is why words 232 and 233 are expected to hold the guarded pair.
  ExecFuncTable* table = FreshTable(1);
  const uint64_t* words = Words(table);
  std::map<uint64_t, uint64_t> service_words = {
      {231, ExecRoutineAddress("CopyStringValue")},
      {232, ExecRoutineAddress("FreeStackDataGuarded")},
      {233, ExecRoutineAddress("AllocStackDataGuarded")},
      {235, reinterpret_cast<uint64_t>(&ExecTypeSizeTable[0])},
      {238, reinterpret_cast<uint64_t>(&SetExtVar)},
      {239, g_ExecUpperEntries.CallRegisteredHandler},
      {240, ExecRoutineAddress("ExecConvert")},
      {243, g_ExecUpperEntries.ArenaPtrCheck},
      {253, reinterpret_cast<uint64_t>(&ExecFreeChFromCode)},
      {255, ExecRoutineAddress("FreeStrings")},
      {263, ExecRoutineAddress("ThrCallPop")},
      {264, ExecRoutineAddress("ThrCallPush")},
      {294, CurThreadId()},
  };
  for (uint64_t w = 0; w < kExecFuncWords; ++w) {
    // Word 225 is left out because the address of the service table differs from table to table;
    // the table behind it is checked below.
    if (w == 225) continue;
    auto it = service_words.find(w);
    // A word not listed above must equal the template's: the operator cells up to 224, and 0 after
    // them.
    const uint64_t expected = it != service_words.end() ? it->second : Words(&ExecFuncTemplate)[w];
    EXPECT_EQ(words[w], expected) << "word " << w;
    // Word 243 stays 0 until the arena layer stores its check (not linked here).
    if (it != service_words.end() && w != 243) {
      EXPECT_NE(expected, 0u) << "word " << w;
    }
  }
  const uint64_t* services = Words(reinterpret_cast<void*>(table->ServiceTable));
  ASSERT_NE(services, nullptr);
  const auto expected = ExpectedServices();
  for (uint64_t offset = 0; offset < kExecServiceTableBytes; offset += 8) {
    auto it = expected.find(offset);
    EXPECT_EQ(services[offset / 8], it != expected.end() ? it->second : 0u) << "offset " << offset;
    if (it != expected.end()) {
      EXPECT_NE(it->second, 0u) << "offset " << offset;
    }
  }
  // The ExecLogNot slots lie at 800 + 8 * type code. Code 0 is no type, and code 7, STRING, has no
  // such routine, so offsets 800 and 856 stay empty.
  EXPECT_EQ(services[800 / 8], 0u);
  EXPECT_EQ(services[856 / 8], 0u);
  // The Eq cells the in-line typed store compares a table's with are the
  // template's own: those of variants and of float, int64 and int.
  EXPECT_EQ(services[232 / 8], Words(&ExecFuncTemplate)[32 + kTypeVariant]);
  for (uint64_t t = kTypeFloat; t <= kTypeInt; ++t) {
    EXPECT_EQ(services[240 / 8 + t - kTypeFloat], Words(&ExecFuncTemplate)[32 + t]) << t;
  }
}

TEST_F(FuncTableTest, GuardFlagChoosesTheStackDataPair) {
  struct Case {
    uint8_t flag;
    const char* alloc;
    const char* free;
  };
  // The value 0x80 shows that the flag counts as set when it is nonzero, not just when it is 1 or
  // has its lowest bit set.
  const Case cases[] = {{0, "AllocStackData", "FreeStackData"},
                        {1, "AllocStackDataGuarded", "FreeStackDataGuarded"},
                        {0x80, "AllocStackDataGuarded", "FreeStackDataGuarded"}};
  for (const Case& c : cases) {
    ExecFuncTable* table = FreshTable(c.flag);
    EXPECT_EQ(table->AllocStackData, ExecRoutineAddress(c.alloc)) << int(c.flag);
    EXPECT_EQ(table->FreeStackData, ExecRoutineAddress(c.free)) << int(c.flag);
  }
}

TEST_F(FuncTableTest, RecycledTableKeepsAllButOwnerAndStackDataPair) {
  ExecFuncTable* first = FreshTable(1);
  // Marks in fields that a new table does not have like this, so the compare below can tell a kept
  // word from one written anew.
  first->ModuleDataBase = 0x1234000;
  first->ModuleFI = 3;
  first->TraceBuf = 0x7000000;
  first->TraceMask = 0xFFFFFF;
  first->TracePos = 77;
  first->OwnerThread = 0xDEAD;
  const uint64_t service = first->ServiceTable;
  // Copied before the free, as the block itself is changed when it is handed out again.
  std::vector<uint64_t> before(Words(first), Words(first) + kExecFuncWords);
  FreeExecFuncTable(first);
  // Nothing is cleared when the table goes on the free list.
  EXPECT_EQ(first->ModuleFI, 3u);

  uint64_t other_thread = 0;
  ExecFuncTable* again = nullptr;
  // The table is taken again on another thread and with guard 0, so that the owner and both
  // stack-data words have to change from what they were.
  exec_test::OnThread([&] {
    other_thread = CurThreadId();
    again = AllocExecFuncTable(0);
  });
  // FreshTable emptied the list, so this is the one block on it and must come back.
  ASSERT_EQ(again, first);
  EXPECT_EQ(again->OwnerThread, other_thread);
  EXPECT_EQ(again->AllocStackData, ExecRoutineAddress("AllocStackData"));
  EXPECT_EQ(again->FreeStackData, ExecRoutineAddress("FreeStackData"));
  EXPECT_EQ(again->ServiceTable, service);
  for (uint64_t w = 0; w < kExecFuncWords; ++w) {
    // Word 294 is the owner thread, 232 and 233 the stack-data pair. They depend on the caller and
    // are set on each hand-out.
    if (w == 294 || w == 232 || w == 233) continue;
    EXPECT_EQ(Words(again)[w], before[w]) << "word " << w;
  }
}

TEST_F(FuncTableTest, TwoTablesInARowAreDistinctWithTheirOwnServiceTables) {
  ExecFuncTable* a = FreshTable(1);
  ExecFuncTable* b = AllocExecFuncTable(1);
  EXPECT_NE(a, b);
  EXPECT_NE(a->ServiceTable, b->ServiceTable);
  // The free-list link lies at kFuncTableLinkOffset within the block and takes 8 bytes. Blocks
  // closer together than that would overwrite each other's words when one is freed.
  EXPECT_GE(std::abs(static_cast<int64_t>(reinterpret_cast<uint64_t>(a) -
                                          reinterpret_cast<uint64_t>(b))),
            static_cast<int64_t>(kFuncTableLinkOffset + 8));
}

TEST_F(FuncTableTest, TracingGivesANewTableAZeroedRing) {
  ExecFuncTable* plain = FreshTable(1);
  EXPECT_EQ(plain->TraceBuf, 0u);
  EXPECT_EQ(plain->TracePos, 0u);
  EXPECT_EQ(plain->TraceMask, 0u);

  TraceOn = 1;
  ExecFuncTable* traced = FreshTable(1);
  // Switched off before the first assert, which could leave the test early with tracing still on
  // for the tests that follow.
  TraceOn = 0;
  ASSERT_NE(traced->TraceBuf, 0u);
  EXPECT_EQ(traced->TracePos, 0u);
  EXPECT_EQ(traced->TraceMask, 0xFFFFFFu);
  const auto* ring = reinterpret_cast<const uint32_t*>(traced->TraceBuf);
  EXPECT_EQ(ring[0], 0u);
  // The mask 0xFFFFFF is 2^24 - 1. With four bytes for each entry the ring takes 64 MiB, and
  // reading the last one shows that it was allocated in full.
  EXPECT_EQ(ring[kTraceRingMask], 0u);  // the last of the 2^24 entries is there

  // A recycled table keeps the ring it had, tracing or not.
  FreeExecFuncTable(traced);
  ExecFuncTable* again = AllocExecFuncTable(1);
  EXPECT_EQ(again, traced);
  EXPECT_NE(again->TraceBuf, 0u);
}

TEST_F(FuncTableTest, UpperEntriesAreTakenWhenATableIsMade) {
  const ExecUpperEntries saved = g_ExecUpperEntries;
  // Made-up addresses that are compared and not called. Different values for each entry show a
  // mix-up between slots.
  g_ExecUpperEntries.IncludeScript = 0x11110;
  g_ExecUpperEntries.QueryBlockEntry = 0x22220;
  g_ExecUpperEntries.BindLibraryImports = 0x33330;
  g_ExecUpperEntries.ReIncludeScript = 0x44440;
  g_ExecUpperEntries.CallRegisteredHandler = 0x55550;
  g_ExecUpperEntries.ArenaPtrCheck = 0x66660;
  ExecFuncTable* table = FreshTable(1);
  // Put back before the checks. The table still has the marks afterwards, so it took its own copy
  // when it was made, and a later change of the entries does not reach it.
  g_ExecUpperEntries = saved;
  const auto* services = reinterpret_cast<const ExecServiceTable*>(table->ServiceTable);
  EXPECT_EQ(services->IncludeScript, 0x11110u);
  EXPECT_EQ(services->QueryBlockEntry, 0x22220u);
  EXPECT_EQ(services->BindLibraryImports, 0x33330u);
  EXPECT_EQ(services->ReIncludeScript, 0x44440u);
  EXPECT_EQ(table->CallRegisteredHandler, 0x55550u);
  EXPECT_EQ(table->ArenaPtrCheck, 0x66660u);
}

TEST_F(FuncTableTest, ThreadsShareOneFreeListSafely) {
  g_ExecState.FuncTableFree = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::vector<ExecFuncTable*>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&held, t] {
      for (int r = 0; r < kRounds; ++r) {
        ExecFuncTable* a = AllocExecFuncTable(1);
        ExecFuncTable* b = AllocExecFuncTable(0);
        // Each thread appends to a list of its own, so these vectors need no lock.
        held[t].push_back(a);
        held[t].push_back(b);
        // A foreign owner word is recorded as a null entry, which the main thread turns into a
        // failure after the joins.
        if (a->OwnerThread != CurThreadId() || b->OwnerThread != CurThreadId()) held[t].push_back(nullptr);
        // Both tables are out at once before either is freed, so a thread needs two blocks and the
        // eight threads at most 16, however many rounds they run.
        FreeExecFuncTable(b);
        FreeExecFuncTable(a);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<ExecFuncTable*> blocks;
  for (auto& list : held)
    for (ExecFuncTable* t : list) {
      ASSERT_NE(t, nullptr) << "a table came back with another thread's owner word";
      blocks.insert(t);
    }
  // At most two tables per thread were out at once.
  EXPECT_LE(blocks.size(), static_cast<size_t>(2 * kThreads));
  // Every block is on the free list exactly once.
  std::set<uint64_t> listed;
  // An insert that fails means a block is listed twice, and the walk could then go round forever;
  // the assert ends it.
  for (uint64_t b = g_ExecState.FuncTableFree; b != 0;
       b = *reinterpret_cast<uint64_t*>(b + kFuncTableLinkOffset))
    ASSERT_TRUE(listed.insert(b).second);
  // Equal sizes mean no block was lost: what the threads were given is back on the list.
  EXPECT_EQ(listed.size(), blocks.size());
}

TEST(OpNames, TheListInItsOrder) {
  // The position in the list is checked as well as the spelling, so a new name or a change of
  // order fails here.
  const char* const expected[150] = {
      "ExecMulEq_I64_3", "ExecMulEq_COLOR", "ExecMulEq_FLOAT", "ExecMulEq_VARIANT",
      "ExecDivEq_I64_3", "ExecDivEq_COLOR", "ExecDivEq_FLOAT", "ExecDivEq_INT",
      "ExecDivEq_VARIANT", "ExecMinusEq_I64_3", "ExecMinusEq_COLOR", "ExecMinusEq_FLOAT",
      "ExecMinusEq_VARIANT", "ExecPlusEq_I64_3", "ExecPlusEq_COLOR", "ExecPlusEq_FLOAT",
      "ExecPlusEq_STRING", "ExecPlusEq_VARIANT", "ExecEq_I64_3", "ExecEq_COLOR",
      "ExecEq_INT64", "ExecEq_STRING", "ExecEq_VARIANT", "ExecLogOr_FLOAT", "ExecLogOr_INT64",
      "ExecLogOr_INT", "ExecLogOr_VARIANT", "ExecLogAnd_INT64", "ExecLogAnd_INT",
      "ExecLogAnd_VARIANT", "ExecBior_I64_3", "ExecBior_INT64", "ExecBior_INT",
      "ExecBior_VARIANT", "ExecBeor_I64_3", "ExecBeor_INT64", "ExecBeor_INT",
      "ExecBeor_VARIANT", "ExecAnd_I64_3", "ExecAnd_INT64", "ExecAnd_INT", "ExecAnd_VARIANT",
      "ExecNotEq_I64_3", "ExecNotEq_COLOR", "ExecNotEq_FLOAT", "ExecNotEq_INT",
      "ExecNotEq_STRING", "ExecNotEq_VARIANT", "ExecEqEq_I64_3", "ExecEqEq_COLOR",
      "ExecEqEq_FLOAT", "ExecEqEq_INT", "ExecEqEq_STRING", "ExecEqEq_VARIANT",
      "ExecMoreEq_FLOAT", "ExecMoreEq_INT", "ExecMoreEq_VARIANT", "ExecNotMore_FLOAT",
      "ExecNotMore_INT64", "ExecNotMore_INT", "ExecNotMore_VARIANT", "ExecMore_FLOAT",
      "ExecMore_VARIANT", "ExecLessEq_FLOAT", "ExecLessEq_INT", "ExecLessEq_VARIANT",
      "ExecNotLess_FLOAT", "ExecNotLess_INT64", "ExecNotLess_INT", "ExecNotLess_VARIANT",
      "ExecLess_FLOAT", "ExecLess_VARIANT", "ExecRShift_I64_3", "ExecRShift_INT64",
      "ExecRShift_INT", "ExecRShift_VARIANT", "ExecLShift_I64_3", "ExecLShift_INT64",
      "ExecLShift_INT", "ExecLShift_VARIANT", "ExecMod_I64_3", "ExecMod_COLOR",
      "ExecMod_FLOAT", "ExecMod_INT64", "ExecMod_INT", "ExecMod_VARIANT", "ExecUnNot_I64_3",
      "ExecUnNot_COLOR", "ExecUnNot_FLOAT", "ExecUnNot_INT64", "ExecUnNot_INT",
      "ExecUnNot_VARIANT", "ExecUnMinus_I64_3", "ExecUnMinus_COLOR", "ExecUnMinus_FLOAT",
      "ExecUnMinus_INT64", "ExecUnMinus_INT", "ExecUnMinus_VARIANT", "ExecUnPlus_I64_3",
      "ExecUnPlus_COLOR", "ExecUnPlus_FLOAT", "ExecUnPlus_INT64", "ExecUnPlus_INT",
      "ExecUnPlus_VARIANT", "ExecInc_I64_3", "ExecInc_COLOR", "ExecInc_FLOAT",
      "ExecInc_INT64", "ExecInc_INT", "ExecInc_VARIANT", "ExecDec_I64_3", "ExecDec_COLOR",
      "ExecDec_FLOAT", "ExecDec_INT64", "ExecDec_INT", "ExecDec_VARIANT", "Exec_Dot_I64_3",
      "Exec_Dot", "ExecDot_VARIANT", "ExecCross_I64_3", "Exec_Cross", "ExecCross_VARIANT",
      "COP_ExecMulEq_INT64", "COP_ExecMulEq_INT", "COP_ExecDivEq_INT64",
      "COP_ExecMinusEq_INT64", "COP_ExecMinusEq_INT", "COP_ExecPlusEq_INT64",
      "COP_ExecPlusEq_INT", "COP_ExecEq_INT", "COP_ExecEq_FLOAT", "COP_ExecNotEq_INT64",
      "COP_ExecEqEq_INT64", "COP_ExecMoreEq_INT64", "COP_ExecMore_INT64", "COP_ExecMore_INT",
      "COP_ExecLessEq_INT64", "COP_ExecLess_INT64", "COP_ExecLess_INT", "ExecLess_STRING",
      "ExecNotLess_STRING", "ExecLessEq_STRING", "ExecMore_STRING", "ExecNotMore_STRING",
      "ExecMoreEq_STRING", "AllocStackData", "FreeStackData", "COP_MemCopy", "COP_ZeroMem",
      "COP_StrCopy"};
  uint64_t count = 0;
  const char* const* names = ExecOpNames(&count);
  // An assert, because the loop indexes the 150 expected names by this count and a larger one
  // would read past them.
  ASSERT_EQ(count, 150u);
  for (uint64_t i = 0; i < count; ++i) EXPECT_STREQ(names[i], expected[i]) << "entry " << i;
}

TEST(OpNames, UnknownNamesHaveNoRoutine) {
  // This name is on the list but has no routine to return, so being listed does not promise an
  // address. ExecMulEq_STRING is the name an empty grid cell would have. A null name is also
  // answered with 0.
  EXPECT_EQ(ExecRoutineAddress("COP_MemCopy"), 0u);
  EXPECT_EQ(ExecRoutineAddress("ExecMulEq_STRING"), 0u);
  EXPECT_EQ(ExecRoutineAddress(""), 0u);
  EXPECT_EQ(ExecRoutineAddress(nullptr), 0u);
  EXPECT_EQ(ExecRoutineAddress("AllocStackData"), reinterpret_cast<uint64_t>(&AllocStackData));
}

TEST(TypeSizes, TheFunctionTableViewByTypeCode) {
  // Indexed by type code: FLOAT, code 4, takes 8 bytes, STRING, code 7, takes 16 and VARIANT, code
  // 8, takes 24. Code 0 is no type and has size 0.
  const uint64_t expected[31] = {0,  24, 24, 24, 8, 8, 8, 16, 24, 16, 8, 8, 8, 8, 8, 8,
                                 8,  8,  8,  8,  8, 8, 8, 8,  8,  8,  8, 8, 8, 8, 8};
  for (int code = 0; code < 31; ++code) EXPECT_EQ(ExecTypeSizeTable[code], expected[code]) << code;
  // The same values through GetTypeSize, indexed by type code - 1.
  for (int code = 1; code < 31; ++code) EXPECT_EQ(GetTypeSize(code - 1), expected[code]) << code;
}

}  // namespace
