// The module table, the per-thread module data and the code map.
#include <cstring>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "exec/detail/addr_stripes.h"
#include "exec/detail/exec_internal.h"
#include "memory/pages/page_internal.h"
#include "platform/signals.h"
#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ImageBuilder;

namespace {

uint64_t SmallImage(uint64_t glob_size = 64) {
  ImageBuilder b;
  b.Code(Bytes().Raw({0xC3}));
  b.Set(kImageGlobDataSizeAt, glob_size);
  return b.Build();
}

TEST(ModuleTable, FirstModuleIsTheMainOneWithItsFunctionTable) {
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->FindModule("main.zav"), -1);
  EXPECT_EQ(exec->LoadModule("main.zav", SmallImage(), 1), 0);
  ASSERT_EQ(exec->ModuleCount, 1u);
  const ModuleRecord& m = exec->ModuleTable[0];
  ASSERT_NE(m.funcTable, nullptr);
  EXPECT_EQ(m.funcTable->ModuleCodeBase, m.codeBase);
  EXPECT_EQ(m.funcTable->ModuleDataBase, m.data);
  EXPECT_STREQ(m.name, "main.zav");
  EXPECT_EQ(m.nameOwned & 0xFF, 1u);
  EXPECT_EQ(GetCurExec(), exec);

  EXPECT_EQ(exec->LoadModule("lib.zav", SmallImage(), 1), 1);
  EXPECT_EQ(exec->ModuleTable[1].funcTable, nullptr);
  // A name already loaded changes nothing; another letter case is another module.
  ModuleRecord* records = exec->ModuleTable;
  EXPECT_EQ(exec->LoadModule("lib.zav", SmallImage(), 1), 1);
  EXPECT_EQ(exec->ModuleCount, 2u);
  EXPECT_EQ(exec->ModuleTable, records);
  EXPECT_EQ(exec->LoadModule("Lib.zav", SmallImage(), 1), 2);
  EXPECT_EQ(exec->FindModule("Lib.zav"), 2);
  EXPECT_EQ(exec->FindModule("LIB.zav"), -1);
  SetCurExec(nullptr);
}

TEST(ModuleTable, ARecycledTableBindsToItsModuleAsANewOneDoes) {
  // The last user of the table ran module 3 on a stack block of its own.
  ExecFuncTable* used = AllocExecFuncTable(1);
  used->ModuleFI = 3;
  used->StackBlock = 0xBEEF000;
  used->ModuleCodeBase = 0x1000;
  FreeExecFuncTable(used);

  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(SmallImage(), "main.zav", 1), 1u);
  const ModuleRecord& m = exec->ModuleTable[0];
  ASSERT_EQ(m.funcTable, used);  // the free list's head
  EXPECT_EQ(m.funcTable->ModuleFI, 0u);
  EXPECT_EQ(m.funcTable->StackBlock, 0u);
  EXPECT_EQ(m.funcTable->ModuleCodeBase, m.codeBase);
  EXPECT_EQ(m.funcTable->ModuleDataBase, m.data);

  // The tables of the other modules are bound the same way.
  ExecFuncTable* again = AllocExecFuncTable(1);
  again->ModuleFI = 7;
  again->StackBlock = 0xBEEF000;
  FreeExecFuncTable(again);
  EXPECT_EQ(exec->AddModule(SmallImage(), "lib.zav", 1), 1u);
  ExecFuncTable* bound = exec::AllocModuleFuncTable(1, exec->ModuleTable[1], 1);
  EXPECT_EQ(bound, again);
  EXPECT_EQ(bound->ModuleFI, 1u);
  EXPECT_EQ(bound->StackBlock, 0u);
  EXPECT_EQ(bound->ModuleCodeBase, exec->ModuleTable[1].codeBase);
  FreeExecFuncTable(bound);
  SetCurExec(nullptr);
}

TEST(ModuleTable, AddingKeepsTheOldArrayReadable) {
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(SmallImage(), "a", 1), 1u);
  ModuleRecord* old = exec->ModuleTable;
  const uint64_t code = old[0].codeBase;
  EXPECT_EQ(exec->AddModule(SmallImage(), "b", 1), 1u);
  EXPECT_NE(exec->ModuleTable, old);
  EXPECT_EQ(old[0].codeBase, code);  // never freed
  EXPECT_EQ(exec->ModuleTable[0].codeBase, code);
  // Mode 0 keeps the caller's pointer.
  static const char kName[] = "kept";
  EXPECT_EQ(exec->AddModule(SmallImage(), kName, 0), 1u);
  EXPECT_EQ(exec->ModuleTable[2].name, kName);
  EXPECT_EQ(exec->ModuleTable[2].nameOwned & 0xFF, 0u);
  SetCurExec(nullptr);
}

TEST(ModuleTable, ReloadKeepsNameAndTableAndRelinks) {
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(SmallImage(), "main", 1), 1u);
  ExecFuncTable* table = exec->ModuleTable[0].funcTable;
  const char* name = exec->ModuleTable[0].name;
  const uint64_t image = SmallImage(128);
  EXPECT_EQ(exec->ReloadModule(0, image), 1u);
  EXPECT_EQ(exec->ModuleTable[0].funcTable, table);
  EXPECT_EQ(exec->ModuleTable[0].name, name);
  EXPECT_EQ(exec->ModuleTable[0].image, image);
  EXPECT_EQ(exec->ReloadModule(5, image), 0u);
  SetCurExec(nullptr);
}

// An executive that ends gives back what its links took: each module's
// globals, external-location data and data instance, and the per-thread
// copies of the globals. (Before, a process that made and destroyed
// executives, one per image it checked, filled its memory with them.)
TEST(ModuleTable, DestroyGivesBackWhatTheLinksTook) {
  constexpr uint64_t kBig = 1 << 20;  // page blocks, whose release SPageRunBytes sees
  ImageBuilder b;
  b.Code(Bytes().Raw({0xC3}));
  b.Set(kImageGlobDataSizeAt, kBig);
  b.Set(kImageExtLocDataSizeAt, kBig);
  b.Set(kImageLinkedFlagsAt, kBig);
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(b.Build(), "main", 1), 1u);
  ASSERT_EQ(exec->AddModule(SmallImage(kBig), "lib", 1), 1u);
  std::vector<const void*> blocks;
  for (uint64_t fi = 0; fi < 2; ++fi) {
    const ModuleRecord& m = exec->ModuleTable[fi];
    blocks.push_back(reinterpret_cast<const void*>(m.globals));
    // The copy follows its four-word node, where the block begins.
    blocks.push_back(reinterpret_cast<const void*>(exec->GetThreadModuleData(7, fi) - 32));
  }
  blocks.push_back(reinterpret_cast<const void*>(exec->ModuleTable[0].extLocData));
  blocks.push_back(reinterpret_cast<const DataInstance*>(exec->ModuleTable[0].dataInstances)->linkedFlags);
  for (const void* p : blocks) ASSERT_NE(SPageRunBytes(p), 0u);
  exec->Destroy();
  SetCurExec(nullptr);
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(SPageRunBytes(blocks[i]), 0u) << "block " << i;
}

// A re-include that adds globals: a thread that had a copy of the old
// globals gets a copy of the new ones at their new size the next time it
// enters the module (before, it was handed its old, smaller copy, and the
// module's code wrote past it); the old copy, globals and external-location
// data are kept (a call may still run in them) and given back with the
// executive.
TEST(ModuleTable, AReincludeThatAddsGlobalsGivesEachThreadACopyOfTheNewSize) {
  constexpr uint64_t kOld = 1 << 20;  // page blocks, whose release SPageRunBytes sees
  constexpr uint64_t kNew = 2 << 20;
  ImageBuilder b;
  b.Code(Bytes().Raw({0xC3}));
  b.Set(kImageGlobDataSizeAt, kOld);
  b.Set(kImageExtLocDataSizeAt, kOld);
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(SmallImage(), "main", 1), 1u);
  ASSERT_EQ(exec->AddModule(b.Build(), "lib", 1), 1u);
  const void* oldGlobals = reinterpret_cast<const void*>(exec->ModuleTable[1].globals);
  const void* oldExtLoc = reinterpret_cast<const void*>(exec->ModuleTable[1].extLocData);
  constexpr uint64_t kThread = 4242;  // one thread's identity
  const uint64_t before = exec->GetThreadModuleData(kThread, 1);
  const uint64_t mainCopy = exec->GetThreadModuleData(1000, 0);

  ASSERT_EQ(exec->ReloadModule(1, SmallImage(kNew)), 1u);
  auto* master = reinterpret_cast<uint64_t*>(exec->ModuleTable[1].globals);
  master[kNew / 8 - 1] = 77;  // the last word of the new globals
  const uint64_t after = exec->GetThreadModuleData(kThread, 1);
  ASSERT_NE(after, 0u);
  EXPECT_EQ(exec->GetThreadModuleData(kThread, 1), after);
  EXPECT_NE(after, before) << "the copy made before the re-include was handed out again";
  EXPECT_GE(SPageRunBytes(reinterpret_cast<const void*>(after - 32)), kNew + 32);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(after)[kNew / 8 - 1], 77u);
  EXPECT_EQ(exec->GetThreadModuleData(1000, 0), mainCopy) << "another module's copies stay";

  const void* kept[] = {oldGlobals, oldExtLoc, reinterpret_cast<const void*>(before - 32)};
  for (const void* p : kept) EXPECT_NE(SPageRunBytes(p), 0u);
  exec->Destroy();
  SetCurExec(nullptr);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(SPageRunBytes(kept[i]), 0u) << "block " << i;
}

TEST(ModuleTable, ThreadModuleDataIsOneCopyPerThreadAndModule) {
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(SmallImage(32), "main", 1), 1u);
  auto* master = reinterpret_cast<uint64_t*>(exec->ModuleTable[0].globals);
  master[1] = 41;
  const uint64_t a = exec->GetThreadModuleData(1000, 0);
  EXPECT_EQ(exec->GetThreadModuleData(1000, 0), a);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(a)[1], 41u);
  master[1] = 42;  // later changes are not propagated
  EXPECT_EQ(reinterpret_cast<uint64_t*>(a)[1], 41u);
  const uint64_t b = exec->GetThreadModuleData(1000 + 255, 0);  // same bucket
  EXPECT_NE(b, a);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(b)[1], 42u);
  uint64_t c = 0;
  exec_test::OnThread([&] { c = exec->GetThreadModuleData(CurThreadId(), 0); });
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(exec->GetThreadModuleData(1000, 9), 0u);
  SetCurExec(nullptr);
}

// A thread's copy of globals the memory cannot give (here: a block that
// needs a reservation of its own, which the host refuses to make) ends the
// run with the memory manager's report of the failed reservation and its
// status, past its debugger stop, before anything is written into it.
TEST(ModuleTable, AThreadCopyTheMemoryCannotGiveEndsWithTheShortageReport) {
  EXPECT_EXIT(
      {
        struct sigaction resume = {};
        resume.sa_sigaction = [](int, siginfo_t*, void* context) { (void)platform_uc_step_over_break(context); };
        resume.sa_flags = SA_SIGINFO;
        sigemptyset(&resume.sa_mask);
        sigaction(SIGTRAP, &resume, nullptr);
        (void)dup2(2, 1);  // the reports go to standard output
        TScriptExec* exec = exec_test::NewQuietExec();
        if (exec->SetMainModule(SmallImage(32), "main", 1) != 1) _exit(3);
        const uint64_t huge = uint64_t{1} << 30;
        std::memcpy(reinterpret_cast<void*>(exec->ModuleTable[0].image + kImageGlobDataSizeAt), &huge, 8);
        mm::PgHost.reserve = [](uint64_t, uint64_t) -> uint64_t { return 0; };
        (void)exec->GetThreadModuleData(1000, 0);
        _exit(4);
      },
      ::testing::ExitedWithCode(2), "Supertable is not valid.*\n.*Memory initialization failed!");
}

namespace {

// The master's text slot that the copy below takes, for the hook.
StringSlot* g_liveSlot = nullptr;
std::thread* g_liveWriter = nullptr;
std::atomic<int> g_liveWritten{0};
int g_liveHeldAt = 0;       // parts at which the copy held the slot's stripe
int g_liveWrittenAt = -1;   // the writer's state at the last part the stripe was held

// After each 16 bytes the copy took: whether it holds the slot's stripe;
// after the first, another thread sets a new text into the slot, as the
// code running on the globals would meanwhile. The writer's state is read
// only while the stripe is held: once the copy gives it back the writer may
// finish at any moment.
void LookAtTheSlotStripe(uint64_t granule) {
  const bool held =
      exec::stripes::OwnerOf(AddrStripeIndex(reinterpret_cast<uint64_t>(g_liveSlot))) == exec::stripes::Self();
  if (held) ++g_liveHeldAt;
  if (granule == (reinterpret_cast<uint64_t>(g_liveSlot) & ~uint64_t{15})) {
    g_liveWriter = new std::thread([] {
      StringSlot text{17, reinterpret_cast<uint64_t>("a longer new text")};
      ExecEq_STRING(g_liveSlot, &text);
      g_liveWritten = 1;
    });
  } else if (held) {
    g_liveWrittenAt = g_liveWritten.load();
  }
}

}  // namespace

// A thread's copy of the globals is made while the code running on them
// changes a text slot: the copy takes the slot whole, its length and buffer
// of one moment, under the stripe that the change takes too; the change
// waits for it and lands in the master afterwards. (Before, the copy read
// the words plainly, and could hold the new length with the old buffer.)
TEST(ModuleTable, AThreadCopyOfTheGlobalsTakesATextSlotWholeWhileItChanges) {
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(SmallImage(64), "main", 1), 1u);
  auto* master = reinterpret_cast<uint8_t*>(exec->ModuleTable[0].globals);
  // A slot whose length and buffer lie in two of the copy's 16-byte parts.
  g_liveSlot = reinterpret_cast<StringSlot*>(master + ((reinterpret_cast<uint64_t>(master) & 15) == 0 ? 8 : 16));
  StringSlot old{8, reinterpret_cast<uint64_t>("old text")};
  ExecEq_STRING(g_liveSlot, &old);
  const StringSlot before = *g_liveSlot;
  ASSERT_EQ(before.length, 8u);
  g_liveHeldAt = 0;
  g_liveWrittenAt = -1;
  g_liveWritten = 0;
  exec::LiveCopyHookForTest(&LookAtTheSlotStripe);
  const uint64_t copy = exec->GetThreadModuleData(31, 0);
  exec::LiveCopyHookForTest(nullptr);
  ASSERT_NE(g_liveWriter, nullptr);
  g_liveWriter->join();
  delete g_liveWriter;
  g_liveWriter = nullptr;
  EXPECT_EQ(g_liveHeldAt, 2) << "the slot's stripe held while each of its words was copied";
  EXPECT_EQ(g_liveWrittenAt, 0) << "the change waited for the copy";
  const auto* copied = reinterpret_cast<const StringSlot*>(copy + (reinterpret_cast<uint8_t*>(g_liveSlot) - master));
  EXPECT_EQ(copied->length, before.length);
  ASSERT_NE(copied->buffer, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(copied->buffer), "old text");
  EXPECT_EQ(g_liveSlot->length, 17u);
  EXPECT_STREQ(reinterpret_cast<const char*>(g_liveSlot->buffer), "a longer new text");
  SetCurExec(nullptr);
}

// A thread's copy of a text global owns a chunk of its own with the text
// the master held: the master's slot replacing or freeing its text leaves
// the copy's as it was, and the copy's slot replacing its text frees only
// its own chunk. (Before, the copy named the master's chunk: the master's
// free left it reading a chunk that the quarantine later handed out again,
// and the copy's change freed the master's text.) Words that only look
// like texts (a number, an address of no chunk, a chunk owned elsewhere)
// are copied as they are.
TEST(ModuleTable, AThreadCopyOfTheGlobalsOwnsItsTexts) {
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(SmallImage(128), "main", 1), 1u);
  auto* master = reinterpret_cast<uint8_t*>(exec->ModuleTable[0].globals);
  auto* text = reinterpret_cast<StringSlot*>(master + 16);
  StringSlot initial{12, reinterpret_cast<uint64_t>("initial text")};
  ExecEq_STRING(text, &initial);
  auto* plain = reinterpret_cast<uint64_t*>(master + 32);
  plain[0] = 0x10008;                                   // a number in the range of addresses
  plain[1] = reinterpret_cast<uint64_t>(master + 64);   // an address of no chunk
  StringSlot other{};
  StringSlot five{5, reinterpret_cast<uint64_t>("other")};
  ExecEq_STRING(&other, &five);
  plain[2] = other.buffer;                              // a chunk owned by another word
  const uint64_t copy = exec->GetThreadModuleData(77, 0);
  ASSERT_NE(copy, 0u);
  auto* copied = reinterpret_cast<StringSlot*>(copy + 16);
  ASSERT_NE(copied->buffer, text->buffer);
  EXPECT_EQ(copied->length, 12u);
  EXPECT_STREQ(reinterpret_cast<const char*>(copied->buffer), "initial text");
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(copied->buffer - sizeof(ChHeader))->owner,
            reinterpret_cast<uint64_t>(&copied->buffer));
  const auto* copiedPlain = reinterpret_cast<const uint64_t*>(copy + 32);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copiedPlain[i], plain[i]) << "word " << i;

  StringSlot replaced{8, reinterpret_cast<uint64_t>("replaced")};
  ExecEq_STRING(text, &replaced);
  EXPECT_STREQ(reinterpret_cast<const char*>(copied->buffer), "initial text");
  StringSlot mine{11, reinterpret_cast<uint64_t>("thread text")};
  ExecEq_STRING(copied, &mine);
  EXPECT_STREQ(reinterpret_cast<const char*>(copied->buffer), "thread text");
  EXPECT_STREQ(reinterpret_cast<const char*>(text->buffer), "replaced");
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(text->buffer - sizeof(ChHeader))->magic, kChMagicSmall);
  StrSetCompareResult(&other, 0);
  SetCurExec(nullptr);
}

// A thread's end drops its copies with the texts they own: a later
// request with its key (a thread given the same number) takes a new copy
// from the master as it is then, not the ended thread's values.
TEST(ModuleTable, AThreadsCopiesGoAtItsEnd) {
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(SmallImage(128), "main", 1), 1u);
  auto* master = reinterpret_cast<uint8_t*>(exec->ModuleTable[0].globals);
  auto* text = reinterpret_cast<StringSlot*>(master + 16);
  StringSlot first{5, reinterpret_cast<uint64_t>("first")};
  ExecEq_STRING(text, &first);
  reinterpret_cast<uint64_t*>(master + 64)[0] = 5;
  const uint64_t copy = exec->GetThreadModuleData(79, 0);
  ASSERT_NE(copy, 0u);
  StringSlot mine{6, reinterpret_cast<uint64_t>("thread")};
  ExecEq_STRING(reinterpret_cast<StringSlot*>(copy + 16), &mine);
  reinterpret_cast<uint64_t*>(copy + 64)[0] = 7;
  EXPECT_EQ(exec->GetThreadModuleData(79, 0), copy) << "a running thread keeps its copy";
  exec->DropThreadModuleData(80);  // a key with no copies
  EXPECT_EQ(exec->GetThreadModuleData(79, 0), copy);
  exec->DropThreadModuleData(79);
  const uint64_t again = exec->GetThreadModuleData(79, 0);
  ASSERT_NE(again, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reinterpret_cast<StringSlot*>(again + 16)->buffer), "first");
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(again + 64)[0], 5u);
  EXPECT_STREQ(reinterpret_cast<const char*>(text->buffer), "first");
  exec->DropThreadModuleData(79);
  SetCurExec(nullptr);
}

// The texts a copy owns go with the copy wherever it goes. A re-include
// retires the module's copies but keeps them (a call on their thread may
// still run in them), texts and all; a retired copy goes at its thread's
// end, and every copy left goes at the executive's end, each with its
// texts. (Before, a retired copy had lost the size of its words, so its
// thread's end left its texts behind, and the executive's end freed no
// copy's texts.)
TEST(ModuleTable, ACopysTextsGoWithItAtItsThreadsEndAfterAReincludeAndAtTheExecutivesEnd) {
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(SmallImage(), "main", 1), 1u);
  ASSERT_EQ(exec->AddModule(SmallImage(128), "lib", 1), 1u);
  auto* master = reinterpret_cast<StringSlot*>(exec->ModuleTable[1].globals + 16);
  StringSlot kept{9, reinterpret_cast<uint64_t>("kept text")};
  ExecEq_STRING(master, &kept);
  auto chunk_magic = [](uint64_t text) { return reinterpret_cast<const ChHeader*>(text - sizeof(ChHeader))->magic; };
  const uint64_t retired = reinterpret_cast<StringSlot*>(exec->GetThreadModuleData(91, 1) + 16)->buffer;
  const uint64_t left = reinterpret_cast<StringSlot*>(exec->GetThreadModuleData(92, 1) + 16)->buffer;
  const uint64_t current = reinterpret_cast<StringSlot*>(exec->GetThreadModuleData(93, 0) + 16)->buffer;
  ASSERT_EQ(current, 0u);  // the main module's globals hold no text
  StringSlot main_text{4, reinterpret_cast<uint64_t>("main")};
  const uint64_t main_copy = exec->GetThreadModuleData(93, 0);
  ExecEq_STRING(reinterpret_cast<StringSlot*>(main_copy + 16), &main_text);
  const uint64_t assigned = reinterpret_cast<StringSlot*>(main_copy + 16)->buffer;

  ASSERT_EQ(exec->ReloadModule(1, SmallImage(128)), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(retired), "kept text") << "a call may still run in the retired copy";
  exec->DropThreadModuleData(91);
  EXPECT_EQ(chunk_magic(retired), kChMagicSmallFreed);
  EXPECT_EQ(chunk_magic(left), kChMagicSmall);
  EXPECT_EQ(chunk_magic(assigned), kChMagicSmall);
  exec->Destroy();
  SetCurExec(nullptr);
  EXPECT_EQ(chunk_magic(left), kChMagicSmallFreed);
  EXPECT_EQ(chunk_magic(assigned), kChMagicSmallFreed);
}

TEST(CodeMap, RingOf256WithNamesCutAndHashedWhole) {
  CodeMap* map = RegisterCodeRange(0x1000, 0x20, 208, "first");
  EXPECT_EQ(std::memcmp(map->magic, "ZAVJITM1", 8), 0);
  EXPECT_EQ(map->version, 1u);
  const uint64_t start = map->counter;  // registrations so far
  const std::string long_name(300, 'n');
  for (uint64_t i = 0; i < 257; ++i) RegisterCodeRange(0x10000 + i, 0x100 + i, 208, long_name.c_str());
  EXPECT_EQ(map->count, 256u);
  const CodeMapEntry& last = map->entries[(start + 256) % 256];
  EXPECT_EQ(last.codeStart, 0x10000u + 256);
  EXPECT_EQ(last.codeSize, 0x100u + 256);
  EXPECT_EQ(last.headerSize, 208u);
  EXPECT_EQ(std::string(last.name), std::string(223, 'n'));
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char ch : long_name) hash = (hash ^ static_cast<uint8_t>(ch)) * 0x100000001b3ull;
  EXPECT_EQ(last.nameHash, hash);
  RegisterCodeRange(0x2000, 0x10, 208, nullptr);
  const CodeMapEntry& unnamed = map->entries[(start + 257) % 256];
  EXPECT_EQ(unnamed.name[0], 0);
  EXPECT_EQ(unnamed.nameHash, 0xcbf29ce484222325ull);
}

TEST(CodeMap, LinkingRegistersTheCodeWithItsPrefix) {
  TScriptExec* exec = exec_test::NewQuietExec();
  ImageBuilder b({{5, 0}, {6, 8}});
  b.Table(Bytes().U64(0).U64(0));  // 16 bytes of prefix
  b.Code(Bytes().Raw({0xC3, 0xC3}));
  b.Set(kImageGlobDataSizeAt, 16);
  const uint64_t image = b.Build();
  EXPECT_EQ(exec->SetMainModule(image, "mapped.zav", 1), 1u);
  const ModuleRecord& m = exec->ModuleTable[0];
  CodeMap* map = RegisterCodeRange(0, 0, 0, "probe");
  const CodeMapEntry& e = map->entries[(map->counter - 2) % 256];
  EXPECT_STREQ(e.name, "mapped.zav");
  EXPECT_EQ(e.codeStart, m.codeBase - 32 - 16);  // before the pairs and the prefix
  EXPECT_EQ(e.codeSize, 16u + 2);
  SetCurExec(nullptr);
}

}  // namespace
