// The script class Arena: its descriptor, the constructor and the one-time
// set-up, binding and its hooks, the lifecycle methods and the status
// getters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/exec/late_binding_test_util.h"
#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaObject;
using arena_test::ArenaTest;
using arena_test::I;
using arena_test::S;
using arena_test::StrVar;

// Methods is a flat array of pairs: word 2 * i holds the signature text of method i and word 2 * i
// + 1 its entry. The count runs until a signature word is 0, so a zero in the middle would hide
// the methods behind it.
TEST(ArenaClass, DescriptorNamesTheClassAndItsSixtyThreeMethodsInOrder) {
  const BinaryClassDesc* d = ArenaClassDescriptor();
  EXPECT_STREQ(d->Name, "Arena");
  EXPECT_EQ(d->Constructor, reinterpret_cast<uint64_t>(&ArenaConstruct));
  EXPECT_EQ(d->Destructor, reinterpret_cast<uint64_t>(&ArenaDestruct));
  uint64_t n = 0;
  while (d->Methods[2 * n] != 0) ++n;
  EXPECT_EQ(n, 63u);
  EXPECT_EQ(d->Methods[2 * n + 1], 0u);
  struct Row {
    uint64_t index;
    const char* signature;
    ArenaMethod entry;
  };
  // These rows sample the order. Index 0 and index 62 fix the two ends of the table, and the rows
  // between notice a method added, dropped or moved ahead of them, because the later indices would
  // all shift.
  const Row rows[] = {
      {0, "int GetVersion", Arena_GetVersion},
      {3, "int Create string ptr int ptr int ptr int ptr", Arena_Create},
      {6, "int Mount int ptr int ptr", Arena_Mount},
      {20, "int Addr int ptr", Arena_Addr},
      {32, "int WriteHex int ptr string ptr", Arena_WriteHex},
      {33, "int CreateTemp int ptr", Arena_CreateTemp},
      {34, "int Lock int ptr int ptr int ptr", Arena_Lock},
      {53, "int Quiesce", Arena_Quiesce},
      {62, "int LastStamp", Arena_LastStamp},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(reinterpret_cast<const char*>(d->Methods[2 * row.index]), row.signature);
    EXPECT_EQ(d->Methods[2 * row.index + 1], reinterpret_cast<uint64_t>(row.entry)) << row.signature;
  }
}

// Every Arena object takes a page for its instance; a script that makes and
// drops objects must get each page back when its object goes (as the
// executive ends it: the class's destructor entry with the instance),
// or it loses 16 KB per object for as long as it runs. An object dropped
// while its arena is open keeps its page: the arena stays registered under
// the instance until something closes it.
TEST_F(ArenaTest, AnEndedObjectGivesItsInstancePageBackUnlessItsArenaIsOpen) {
  const BinaryClassDesc* d = ArenaClassDescriptor();
  ASSERT_NE(d->Destructor, 0u);
  // As the executive calls it: through the native-call layer, one argument.
  auto end = [d](ArenaInstance* instance) {
    dl_native_call6(reinterpret_cast<const void*>(d->Destructor), 1, reinterpret_cast<uint64_t>(instance), 0, 0, 0,
                    0, 0);
  };
  struct Case {
    const char* name;
    bool create;
    bool close;
    // Pages left per dropped object. The loop below runs three rounds, so the open case must leave
    // 3 * 1 = 3 pages and the other two cases 0.
    uint64_t pagesKept;
  };
  const Case cases[] = {
      {"never bound", false, false, 0},
      {"created and closed", true, true, 0},
      {"dropped while open", true, false, 1},
  };
  end(reinterpret_cast<ArenaInstance*>(ArenaConstruct()));  // the class's one-time set-up takes its own
  for (const Case& c : cases) {
    const uint64_t before = PgAllocated;
    for (int round = 0; round < 3; ++round) {
      const std::string path = dir_.Path(std::to_string(round) + ".arena");
      auto* object = new ArenaObject;
      StrVar name(path);
      if (c.create) {
        // The ids 40, 41 and 42 differ by round because an arena dropped while open stays
        // registered, so a second create with the same id would be refused.
        ASSERT_EQ(object->Call(Arena_Create, {S(name), I(0), I(40 + round), I(0)}), 1u) << c.name;
      }
      if (c.close) {
        ASSERT_EQ(object->Call(Arena_Close), 1u) << c.name;
      }
      ArenaInstance* instance = object->instance();
      end(instance);
      delete object;
    }
    EXPECT_EQ(PgAllocated - before, 3 * c.pagesKept) << c.name;
    // Called after the page count is compared. The arenas of the open case outlive their objects,
    // so nothing else here would close them or free their ids.
    arena_test::CloseAllArenas();
  }
}

TEST(ArenaClass, ConstructorGivesAnUnboundInstanceAndTheSetUpRunsOnce) {
  // The fake setter below is a lambda without captures, so that it fits a plain function pointer;
  // what it records must therefore be static. Statics outlive one run of the test, which is why
  // calls goes back to 0 before use.
  static int calls = 0;
  static int64_t (*fault_hook)(int64_t, void*, void*) = nullptr;
  static void (*crash_hook)(int64_t) = nullptr;
  const ArenaFaultHooksSetter saved = g_Arena.setFaultHooks;
  calls = 0;
  // Clearing this word makes the next constructor run the set-up again, whatever ran earlier in
  // the process. With allocCh cleared as well, a value other than 0 afterwards shows that the
  // set-up filled it in.
  g_Arena.classSetUp = 0;
  g_Arena.allocCh = 0;
  g_Arena.setFaultHooks = [](int64_t (*f)(int64_t, void*, void*), void (*c)(int64_t)) -> int64_t {
    ++calls;
    fault_hook = f;
    crash_hook = c;
    return 1;
  };
  auto* a = reinterpret_cast<ArenaInstance*>(ArenaConstruct());
  auto* b = reinterpret_cast<ArenaInstance*>(ArenaConstruct());
  // The real setter goes back before the checks, so the fake does not stay in the global state for
  // later tests. Two constructors have run by now, and the set-up must have called the setter
  // once.
  g_Arena.setFaultHooks = saved;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fault_hook, &ArenaFaultHook);
  EXPECT_EQ(crash_hook, &ArenaCrashHook);
  EXPECT_NE(g_Arena.allocCh, 0u);
  EXPECT_EQ(g_Arena.protectionSwitch, 1u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->record, nullptr);
  EXPECT_EQ(a->object, 0u);
  EXPECT_EQ(a->setIdSlot, -1);
  EXPECT_EQ(a->getIdSlot, -1);
  EXPECT_EQ(a->getCounterSlot, -1);
}

TEST_F(ArenaTest, StatusGettersNeedNoArena) {
  ArenaObject o;
  EXPECT_EQ(o.Call(Arena_GetVersion), 3u);
  // The failures here are caused through the free functions and read through an object that took
  // no part in them. The reason words are thus not kept per object.
  ASSERT_EQ(ArenaOpenPath(dir_.Path("none").c_str()), nullptr);
  EXPECT_EQ(o.Call(Arena_OpenError), kArenaOpenErrorFile);
  ASSERT_EQ(ArenaPtrResolve(0), 0u);
  EXPECT_EQ(o.Call(Arena_LastResolveError), kArenaResolveNull);
  ASSERT_EQ(ArenaPinRange(0, 8, 0), 0u);
  EXPECT_EQ(o.Call(Arena_PinError), kArenaPinErrorRange);
  EXPECT_EQ(o.Call(Arena_Id), 0u);
  // An unbound object has no uuid to give: the call answers 0 and leaves the caller's variable as
  // it was, rather than emptying it.
  StrVar uuid("old");
  EXPECT_EQ(o.Call(Arena_Uuid, {S(uuid)}), 0u);
  EXPECT_EQ(uuid.Text(), "old");
  // Closing an unbound object counts as success, so a script may call Close twice or without any
  // arena.
  EXPECT_EQ(o.Call(Arena_Close), 1u);
  EXPECT_EQ(o.Call(Arena_Close), 1u);
}

TEST_F(ArenaTest, OpenErrorTellsTheLastFailedOpenAndKeepsItAfterASuccess) {
  ArenaObject a;
  ArenaObject b;
  StrVar path(dir_.Path("e.arena"));
  StrVar missing(dir_.Path("missing"));
  EXPECT_EQ(a.Call(Arena_Open, {S(missing)}), 0u);
  EXPECT_EQ(a.Call(Arena_OpenError), 2u);
  EXPECT_EQ(a.Call(Arena_Create, {S(path), I(0), I(50), I(0)}), 1u);
  // The file exists but the first object holds its lock, so the reason moves from 2 (file) to 1
  // (locked).
  EXPECT_EQ(b.Call(Arena_Open, {S(path)}), 0u);
  EXPECT_EQ(b.Call(Arena_OpenError), 1u);
  EXPECT_EQ(a.Call(Arena_Close), 1u);
  // The same open passes once the lock is gone, yet the reason still reads 1. Callers must look at
  // the result of Open first and ask for the reason only after a 0.
  EXPECT_EQ(b.Call(Arena_Open, {S(path)}), 1u);
  EXPECT_EQ(b.Call(Arena_OpenError), 1u);
  StrVar empty;
  EXPECT_EQ(a.Call(Arena_Open, {S(empty)}), 0u);  // a variable without text is no path
}

TEST_F(ArenaTest, ABoundObjectRefusesEveryOtherBindingAndKeepsItsArena) {
  ArenaObject o;
  StrVar path(dir_.Path("b.arena"));
  StrVar other(dir_.Path("c.arena"));
  ASSERT_EQ(o.Call(Arena_Create, {S(path), I(0), I(51), I(0)}), 1u);
  ArenaRecord* bound = o.record();
  // Arena 52 is a complete, closed file with a free id, so an unbound object could open it. The
  // refusals below therefore come from the object being bound already.
  ASSERT_NE(ArenaCreateFile(other.Text().c_str(), 0, 52, 0), nullptr);
  ArenaCloseFile(ArenaRegistryLookup(52));
  (void)ArenaCatalogRead(dir_.Path("cat").c_str());
  EXPECT_EQ(o.Call(Arena_Create, {S(other), I(0), I(53), I(0)}), 0u);
  EXPECT_EQ(o.Call(Arena_Open, {S(other)}), 0u);
  EXPECT_EQ(o.Call(Arena_CreateTemp, {I(0)}), 0u);
  EXPECT_EQ(o.Call(Arena_CreateInCatalog, {S(other), I(0), I(0)}), 0u);
  EXPECT_EQ(o.Call(Arena_Mount, {I(52), I(0)}), 0u);
  EXPECT_EQ(o.record(), bound);
  EXPECT_EQ(o.Call(Arena_Id), 51u);
  // A refused binding must not leave an arena open behind it: neither 52 nor 53 is registered, and
  // no object would own such an arena.
  EXPECT_EQ(ArenaRegistryLookup(52), nullptr);
  EXPECT_EQ(ArenaRegistryLookup(53), nullptr);
}

TEST_F(ArenaTest, LifecycleMethodsBindAndUnbindTheArenaAndItsObjectTableEntry) {
  ArenaObject o;
  StrVar path(dir_.Path("l.arena"));
  EXPECT_EQ(o.Call(Arena_IsMounted, {I(54)}), 0u);
  // One byte more than four pages of 65536 takes a fifth page: 262145 rounds up to 5 * 65536 =
  // 327680.
  ASSERT_EQ(o.Call(Arena_Create, {S(path), I(262145), I(54), I(0)}), 1u);
  EXPECT_EQ(o.record()->size, 327680u);
  EXPECT_EQ(o.Call(Arena_Id), 54u);
  EXPECT_EQ(o.Call(Arena_IsMounted, {I(54)}), 1u);
  // Ids 0 and 65536 lie just outside the range 1 to 65535 that the registry can hold. The answer
  // is a plain 0.
  EXPECT_EQ(o.Call(Arena_IsMounted, {I(0)}), 0u);
  EXPECT_EQ(o.Call(Arena_IsMounted, {I(65536)}), 0u);
  // The table is indexed by arena id and leads back from an arena to the instance bound to it.
  // Binding fills the entry and Close empties it.
  EXPECT_EQ(g_Arena.ArenaObjectTable[54], o.instance());
  EXPECT_NE(o.instance()->object, 0u);

  StrVar uuid;
  ASSERT_EQ(o.Call(Arena_Uuid, {S(uuid)}), 1u);
  ASSERT_EQ(uuid.Length(), 32u);
  // Sixteen uuid bytes give 32 hex digits, and the formatter needs one more byte for the closing
  // zero.
  char expected[33];
  ArenaUuidFormat(HeaderForRead(o.record())->arenaUuid, expected);
  EXPECT_EQ(uuid.Text(), expected);
  EXPECT_EQ(uuid.Text().find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(o.Call(Arena_Close), 1u);
  EXPECT_EQ(o.record(), nullptr);
  EXPECT_EQ(g_Arena.ArenaObjectTable[54], nullptr);
  EXPECT_EQ(o.Call(Arena_IsMounted, {I(54)}), 0u);
  ASSERT_EQ(o.Call(Arena_Open, {S(path)}), 1u);  // a closed object binds again
  EXPECT_EQ(o.Call(Arena_Id), 54u);

  // Unbinding clears the table only when it still names this object.
  ArenaObject later;
  g_Arena.ArenaObjectTable[54] = later.instance();
  EXPECT_EQ(o.Call(Arena_Close), 1u);
  EXPECT_EQ(g_Arena.ArenaObjectTable[54], later.instance());
  // The entry was set by hand, so no Close will clear it. Left in place, the global table would
  // point at an instance whose object ends with this test.
  g_Arena.ArenaObjectTable[54] = nullptr;
}

TEST_F(ArenaTest, CreateTempAnswersItsTemporaryId) {
  ArenaObject o;
  ArenaObject p;
  const uint64_t id = o.Call(Arena_CreateTemp, {I(0)});
  EXPECT_EQ(id, 61440u);
  EXPECT_EQ(o.Call(Arena_Id), id);
  // The first temporary arena is still open, so the second gets the next id. Its 300000 bytes need
  // five pages, which is 327680.
  EXPECT_EQ(p.Call(Arena_CreateTemp, {I(300000)}), 61441u);
  EXPECT_EQ(p.record()->size, 327680u);
}

TEST_F(ArenaTest, CloseIsRefusedWhileAPinThatIsNotPersistentHoldsTheArena) {
  ArenaObject o;
  StrVar path(dir_.Path("pin.arena"));
  ASSERT_EQ(o.Call(Arena_Create, {S(path), I(0), I(55), I(0)}), 1u);
  const ArenaPtr persistent = ArenaPtrMake(55, 131072);
  // Offset 140000 lies in the data but beyond the 64 persistent bytes at 131072, so the two pins
  // do not overlap.
  const ArenaPtr plain = ArenaPtrMake(55, 140000);
  ASSERT_EQ(o.Call(Arena_Persist, {I(persistent), I(64)}), 1u);
  EXPECT_EQ(o.Call(Arena_Close), 1u);  // persistent pins alone do not hold it
  ASSERT_EQ(o.Call(Arena_Open, {S(path)}), 1u);
  EXPECT_EQ(ArenaPinCount(55), 1u);  // restored at open
  ASSERT_NE(o.Call(Arena_Lock, {I(plain), I(16), I(0)}), 0u);
  EXPECT_EQ(o.Call(Arena_Close), 0u);
  // A refused Close changes nothing: the object keeps its record and the arena stays registered.
  // Unlocking the same pointer and length then lets it close.
  EXPECT_EQ(o.Call(Arena_Id), 55u);
  EXPECT_EQ(ArenaRegistryLookup(55), o.record());
  EXPECT_EQ(o.Call(Arena_Unlock, {I(plain), I(16)}), 1u);
  EXPECT_EQ(o.Call(Arena_Close), 1u);
}

// A script class derived from Arena: the hooks are found by name in its
// class when an arena is bound; a class without them keeps -1.
TEST_F(ArenaTest, BindingLooksUpTheHookSlotsOfTheObjectsClass) {
  exec_test::ClassPlan hooked;
  hooked.name = "Store";
  hooked.methods = {{"SetID", 0x10, 4}, {"GetCounter", 0x20, 2}, {"Other", 0x30, 1}};
  exec_test::ClassPlan bare;
  bare.name = "Bare";
  exec_test::ClassWorld world({{hooked, bare}});
  ArenaObject with(world.NewObject(0, 1));
  ArenaObject without(world.NewObject(0, 2));
  StrVar a(dir_.Path("h1"));
  StrVar b(dir_.Path("h2"));
  ASSERT_EQ(with.Call(Arena_Create, {S(a), I(0), I(56), I(0)}), 1u);
  ASSERT_EQ(without.Call(Arena_Create, {S(b), I(0), I(57), I(0)}), 1u);
  // The slot is one less than the third number in the method plan: 4 gives 3 and 2 gives 1. The
  // hooks are looked up one by one, so a class may have some and lack others.
  EXPECT_EQ(with.instance()->setIdSlot, 3);
  EXPECT_EQ(with.instance()->getIdSlot, -1);
  EXPECT_EQ(with.instance()->getCounterSlot, 1);
  EXPECT_EQ(without.instance()->setIdSlot, -1);
  EXPECT_EQ(without.instance()->getIdSlot, -1);
  EXPECT_EQ(without.instance()->getCounterSlot, -1);
  // An object word of 0 has no class to search, so the lookup answers -1 as for a missing method.
  EXPECT_EQ(ArenaHookSlot(0, "SetID"), -1);
  EXPECT_EQ(with.Call(Arena_Close), 1u);
  EXPECT_EQ(without.Call(Arena_Close), 1u);
}

TEST_F(ArenaTest, AddrAndPtrOfWorkOnAnyMountedArena) {
  ArenaObject o;  // no arena of its own
  ASSERT_NE(arena_test::MustCreate(dir_.Path("x"), 0, 58), nullptr);
  const ArenaPtr p = ArenaPtrMake(58, 150000);
  const uint64_t address = o.Call(Arena_Addr, {I(p)});
  ASSERT_NE(address, 0u);
  EXPECT_EQ(o.Call(Arena_PtrOf, {I(address)}), p);
  // No arena with id 59 is mounted. The address is 0 and the reason is set, and it survives the
  // successful call that follows.
  EXPECT_EQ(o.Call(Arena_Addr, {I(ArenaPtrMake(59, 150000))}), 0u);
  EXPECT_EQ(o.Call(Arena_LastResolveError), kArenaResolveNotMounted);
  EXPECT_EQ(o.Call(Arena_Addr, {I(p)}), address);
  EXPECT_EQ(o.Call(Arena_LastResolveError), kArenaResolveNotMounted);  // kept after a success
  // Taking 150000 off gives the address of the arena's first byte, so this asks for offset 8. Data
  // starts at 131072, and an address below that has no arena pointer.
  EXPECT_EQ(o.Call(Arena_PtrOf, {I(address - 150000 + 8)}), 0u);       // inside the header
}

}  // namespace
