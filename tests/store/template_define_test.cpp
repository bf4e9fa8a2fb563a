// Template definition and lookup through the store: the record a
// definition stores, class ids and revisions, the refusals, the cache and
// its revisions across a reopen, names per root, and the list of names by
// class id.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "memory/memory.h"
#include "store/high/hl_templates.h"
#include "store/store.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::ListHandle;
using zav::TUlmarHL;

const uint32_t kDefRootId[4] = {0x81, 0x82, 0x83, 0x84};
const uint32_t kOtherRootId[4] = {0x91, 0x92, 0x93, 0x94};

char* PathCopy(const std::string& s) {
  auto* p = static_cast<char*>(AllocSFill(static_cast<int64_t>(s.size() + 1), 0));
  std::memcpy(p, s.data(), s.size());
  return p;
}

uint32_t U32(const uint8_t* p, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, p + at, 4);
  return v;
}

std::vector<uint8_t> Bytes(const uint8_t* record) { return {record, record + U32(record, 0)}; }

class TemplateDefineTest : public zav_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Open(true);
  }
  void TearDown() override {
    Shut();
    StoreTest::TearDown();
  }
  void Open(bool create) {
    store_ = TUlmarHL::New();
    ASSERT_NE(store_, nullptr);
    store_->StorePath = PathCopy(log_);
    const int64_t opened = create ? store_->Create(Path("d.ulm").c_str(), kDefRootId)
                                  : store_->Open(Path("d.ulm").c_str());
    ASSERT_EQ(opened, 5);
    list_ = store_->OpenRoot(kDefRootId);
    ASSERT_NE(list_, nullptr);
  }
  void Shut() {
    if (store_ == nullptr) return;
    for (ListHandle* h : {list_, other_}) {
      if (h != nullptr) {
        EXPECT_EQ(store_->CloseRootHandle(h), 5);
      }
    }
    list_ = other_ = nullptr;
    if (store_->File != nullptr) {
      EXPECT_EQ(store_->Close(), 5);
    }
    TUlmarHL::Destroy(store_);
    store_ = nullptr;
  }
  void Reopen() {
    const bool second = other_ != nullptr;
    Shut();
    Open(false);
    if (second) other_ = store_->OpenRoot(kOtherRootId);
  }
  int64_t Define(ListHandle* list, const char* name, std::vector<const char*> items, int64_t flag = 0,
                 int64_t revision = 0) {
    items.push_back(nullptr);
    return store_->DefineTemplate(list, name, items.size() - 1, items.data(), flag, revision);
  }
  uint32_t NextClassId() const { return store_->Root()->NextClassId; }

  TUlmarHL* store_ = nullptr;
  ListHandle* list_ = nullptr;
  ListHandle* other_ = nullptr;
};

// The record of a first definition, byte for byte; it is found by name and
// by class id after the store is closed and opened again.
TEST_F(TemplateDefineTest, ADefinitionStoresItsRecordAndIsFoundAfterAReopen) {
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->GetTemplate(0, 0), nullptr);
  EXPECT_EQ(zav::LastStoreError, 27);
  ASSERT_EQ(store_->DefineTemplateList(list_, "TOrgMembers", "DWORD", "Id", "string", "Name", "string", "Org",
                                       "LIST", "List", nullptr),
            5);
  EXPECT_EQ(NextClassId(), 2u);
  std::vector<uint8_t> want;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const char* s) { want.insert(want.end(), s, s + std::strlen(s)); };
  u32(94), u32(1), u32(1), u32(8);
  want.push_back(11), want.push_back(0);
  text("TOrgMembers");
  u32(0), u32(0);               // no parents, no embedded templates
  u32(1), u32(4);               // LIST "List"
  u32(0);                       // no BINARY fields
  u32(3), u32(3), u32(2), u32(16), u32(4), u32(16), u32(3);
  text("List"), text("Id"), text("Name"), text("Org");
  want.resize(94, 0);

  const uint8_t* rec = store_->GetTemplate(1, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(Bytes(rec), want);
  EXPECT_EQ(store_->GetTemplate(1, 0), rec);  // kept by the cache

  // Defined again: 4, and nothing is written.
  const uint64_t names = store_->RootList->NameListSize;
  EXPECT_EQ(store_->DefineTemplateList(list_, "TOrgMembers", "DWORD", "Id", nullptr), 4);
  EXPECT_EQ(NextClassId(), 2u);
  EXPECT_EQ(store_->RootList->NameListSize, names);

  Reopen();
  EXPECT_EQ(NextClassId(), 2u);
  EXPECT_EQ(store_->GetTemplateId(list_, "TOrgMembers"), 1u);
  uint32_t id = 0;
  const uint8_t* again = store_->GetTemplateByName(list_, "TOrgMembers", &id);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(Bytes(again), want);
  ASSERT_NE(store_->GetTemplate(1, 1), nullptr);
  EXPECT_EQ(Bytes(store_->GetTemplate(1, 1)), want);
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->GetTemplate(0, 0), nullptr);
  EXPECT_EQ(zav::LastStoreError, 17);
  EXPECT_EQ(store_->GetTemplate(2, 0), nullptr);
  EXPECT_EQ(zav::LastStoreError, 27);
  EXPECT_EQ(store_->DefineTemplateList(list_, "TOrgMembers", nullptr), 4);
}

// Revisions: the newest defined one is current while the cache lives; a
// reopen makes the highest current. Existing revisions give 4, revision 0
// gives 3, a revision of a name the root lacks gives 17.
TEST_F(TemplateDefineTest, RevisionsAreAddedAndTheCurrentOneFollowsTheRules) {
  ASSERT_EQ(Define(list_, "TRev", {"DWORD", "A"}), 5);
  const uint32_t id = store_->GetTemplateId(list_, "TRev");
  ASSERT_EQ(id, 1u);
  EXPECT_EQ(Define(list_, "TRev", {"DWORD", "A", "QWORD", "B"}, 1, 3), 5);
  EXPECT_EQ(Define(list_, "TRev", {"DWORD", "A", "WORD", "C"}, 1, 2), 5);
  EXPECT_EQ(NextClassId(), 2u);
  EXPECT_EQ(U32(store_->GetTemplate(id, 0), 8), 2u);  // the newest definition
  EXPECT_EQ(U32(store_->GetTemplate(id, 3), 8), 3u);
  EXPECT_EQ(U32(store_->GetTemplate(id, 3), 12), 12u);
  EXPECT_EQ(U32(store_->GetTemplate(id, 1), 12), 4u);
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->GetTemplate(id, 4), nullptr);
  EXPECT_EQ(zav::LastStoreError, 17);

  EXPECT_EQ(Define(list_, "TRev", {"DWORD", "A"}, 1, 2), 4);
  EXPECT_EQ(Define(list_, "TRev", {"DWORD", "A"}, 1, 0), 3);
  EXPECT_EQ(Define(list_, "TNone", {"DWORD", "A"}, 1, 2), 17);
  EXPECT_EQ(store_->GetTemplateId(list_, "TNone"), 0u);

  Reopen();
  EXPECT_EQ(U32(store_->GetTemplate(id, 0), 8), 3u);
  EXPECT_EQ(U32(store_->GetTemplate(id, 2), 12), 6u);
  EXPECT_EQ(store_->GetTemplate(id, 4), nullptr);
}

// Every refusal leaves the store as it was: no class id taken, no name.
TEST_F(TemplateDefineTest, RefusedItemsChangeNothing) {
  ASSERT_EQ(Define(list_, "TInner", {"DWORD", "X"}), 5);
  ASSERT_EQ(Define(list_, "TOther", {"BYTE", "Y"}), 5);
  struct Case {
    std::vector<const char*> items;
    int64_t status;
  } cases[] = {
      {{"UINT", "A"}, 15},                // neither a field type nor a template
      {{"dword", "A"}, 15},               // field types keep their letter case
      {{"PARENT", "TInner"}, 15},         // no parent classes
      {{"%%%%", "A"}, 15},                // the placeholder row is no type
      {{"DWORD", "A", "string"}, 16},     // a type without its name
      {{"TInner", "TNew"}, 20},           // named like the template itself
      {{"TInner", "Field"}, 15},          // the field's name is no template name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Define(list_, "TNew", c.items), c.status) << c.items[0];
    EXPECT_EQ(NextClassId(), 3u) << c.items[0];
    EXPECT_EQ(store_->RootList->NameListCount, 2u) << c.items[0];
  }
  // An empty template name would end the name list when it is read again.
  EXPECT_EQ(Define(list_, "", {"DWORD", "A"}), 3);
  EXPECT_EQ(NextClassId(), 3u);
  // A template field whose name is a template name embeds the type's template.
  ASSERT_EQ(Define(list_, "TNew", {"TInner", "TOther", "BINARY", "Data"}), 5);
  const uint8_t* rec = store_->GetTemplate(3, 0);
  ASSERT_NE(rec, nullptr);
  const uint32_t n = rec[16];
  EXPECT_EQ(U32(rec, 18 + n + 4), 1u);       // one embedded template
  EXPECT_EQ(U32(rec, 18 + n + 8), 1u);       // of class TInner
  EXPECT_EQ(U32(rec, 18 + n + 12), 6u);      // named "TOther"
  EXPECT_EQ(U32(rec, 18 + n + 20), 1u);      // one BINARY field
}

// A list held in an object field is refused before any lock; a store that
// is not open answers 2.
TEST_F(TemplateDefineTest, WrongListsAndClosedStoresAreRefused) {
  zav::AccessRecord fieldList = *list_->Access;
  fieldList.Cursor = reinterpret_cast<zav::ObjectCursor*>(list_);
  ListHandle held = {};
  held.Access = &fieldList;
  EXPECT_EQ(Define(&held, "TField", {"DWORD", "A"}), 3);
  EXPECT_EQ(store_->GetTemplateId(&held, "TField"), 0u);
  uint64_t count = 9;
  char** names = nullptr;
  EXPECT_EQ(store_->ListTemplateNames(nullptr, &count, &names), 3);

  TUlmarHL* closed = TUlmarHL::New();
  ASSERT_NE(closed, nullptr);
  zav::AccessRecord access = {};
  zav::RootNode root = {};
  access.Root = &root;
  ListHandle h = {};
  h.Access = &access;
  zav::LastStoreError = 0;
  EXPECT_EQ(closed->DefineTemplate(&h, "T", 0, std::vector<const char*>{nullptr}.data(), 0, 0), 2);
  EXPECT_EQ(zav::LastStoreError, 2);
  EXPECT_EQ(closed->GetTemplateId(&h, "T"), 0u);
  EXPECT_EQ(zav::LastStoreError, 2);
  TUlmarHL::Destroy(closed);
}

// A record longer than one store record fails when it is written; the new
// template has then taken its class id, and its name is not registered.
TEST_F(TemplateDefineTest, ARecordTooLongForTheStoreFailsAfterTakingItsId) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("Field_number_" + std::to_string(i));
  std::vector<const char*> items;
  for (const std::string& s : names) {
    items.push_back("DWORD");
    items.push_back(s.c_str());
  }
  EXPECT_EQ(Define(list_, "TBig", items), 30);
  EXPECT_EQ(zav::LastStoreError, 30);
  EXPECT_EQ(NextClassId(), 2u);
  EXPECT_EQ(store_->FindTemplateName(store_->RootList, "TBig", nullptr), 17);
  ASSERT_EQ(Define(list_, "TSmall", {"DWORD", "A"}), 5);
  EXPECT_EQ(store_->GetTemplateId(list_, "TSmall"), 2u);
}

// Records the cache cannot place are stepped over; of two records of one
// class and revision the first stored is current.
TEST_F(TemplateDefineTest, TheCacheStepsOverRecordsItCannotPlace) {
  ASSERT_EQ(Define(list_, "TA", {"DWORD", "A"}), 5);
  const zav::TemplateField one[] = {{4, 0, "B"}};
  for (uint32_t cls : {0u, 0xCCCCCCCCu, 7u, 1u}) {
    uint8_t* rec = nullptr;
    ASSERT_EQ(zav::BuildTemplateRecord("TA", cls, 1, one, 1, &rec), 5);
    ASSERT_EQ(store_->AppendTemplateRecord(rec, U32(rec, 0)), 5);
    FreeS(rec);
  }
  Reopen();
  const uint8_t* rec = store_->GetTemplate(1, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(U32(rec, 12), 4u);  // the DWORD of the definition, not the later QWORD
}

// A stored record whose lists do not fit its size is not handed out; a
// record head too short to step over ends the cache's build.
TEST_F(TemplateDefineTest, DamagedRecordsAreRefused) {
  ASSERT_EQ(Define(list_, "TA", {"DWORD", "A"}), 5);
  const zav::TemplateField one[] = {{4, 0, "B"}};
  uint8_t* rec = nullptr;
  ASSERT_EQ(zav::BuildTemplateRecord("TA", 1, 2, one, 1, &rec), 5);
  const uint32_t n = rec[16];
  const uint32_t many = 1000;
  std::memcpy(rec + 18 + n + 16, &many, 4);  // other fields: far more than the record holds
  ASSERT_EQ(store_->AppendTemplateRecord(rec, U32(rec, 0)), 5);
  FreeS(rec);
  Reopen();
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->GetTemplate(1, 2), nullptr);
  EXPECT_EQ(zav::LastStoreError, 9);
  ASSERT_NE(store_->GetTemplate(1, 1), nullptr);

  uint8_t bad[16] = {};
  const uint32_t size = 8;
  std::memcpy(bad, &size, 4);
  ASSERT_EQ(store_->AppendTemplateRecord(bad, sizeof bad), 5);
  Reopen();
  EXPECT_EQ(store_->GetTemplate(1, 1), nullptr);
  EXPECT_EQ(zav::LastStoreError, 30);
}

// A root record whose class-id count no table could hold (a damaged store)
// makes the cache's build fail as a shortage; the store stays usable.
TEST_F(TemplateDefineTest, AClassIdCountNoTableCanHoldFailsTheCache) {
  ASSERT_EQ(Define(list_, "TA", {"DWORD", "A"}), 5);
  Reopen();
  store_->Root()->NextClassId = 0xF0000000u;
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->GetTemplate(1, 0), nullptr);
  EXPECT_EQ(zav::LastStoreError, 28);
  store_->Root()->NextClassId = 2;
  EXPECT_NE(store_->GetTemplate(1, 0), nullptr);
}

// Each root has its own names: one name in two roots is two templates; the
// names of a root in the root-page layout are kept in its record there.
TEST_F(TemplateDefineTest, NamesBelongToTheirRootAcrossAReopen) {
  ASSERT_EQ(Define(list_, "TShared", {"DWORD", "A"}), 5);
  other_ = store_->CreateRoot(kOtherRootId, 0, 0);
  ASSERT_NE(other_, nullptr);
  EXPECT_EQ(store_->GetTemplateId(other_, "TShared"), 0u);
  ASSERT_EQ(Define(other_, "TShared", {"QWORD", "B"}), 5);
  ASSERT_EQ(Define(other_, "TOnly", {"BYTE", "C"}), 5);
  EXPECT_EQ(store_->GetTemplateId(list_, "TShared"), 1u);
  EXPECT_EQ(store_->GetTemplateId(other_, "TShared"), 2u);
  EXPECT_EQ(store_->GetTemplateId(list_, "TOnly"), 0u);
  Reopen();
  ASSERT_NE(other_, nullptr);
  EXPECT_EQ(store_->GetTemplateId(list_, "TShared"), 1u);
  EXPECT_EQ(store_->GetTemplateId(other_, "TShared"), 2u);
  EXPECT_EQ(store_->GetTemplateId(other_, "TOnly"), 3u);
  EXPECT_EQ(store_->GetTemplateId(list_, "TOnly"), 0u);
  uint32_t id = 0;
  const uint8_t* rec = store_->GetTemplateByName(other_, "TShared", &id);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(U32(rec, 12), 8u);
}

// The names by class id: none before the first template; rebuilt after a
// definition gives a new class id. An unknown name is logged with 17.
TEST_F(TemplateDefineTest, NamesByClassIdFollowTheDefinitions) {
  uint64_t count = 9;
  char** names = reinterpret_cast<char**>(list_);
  EXPECT_EQ(store_->ListTemplateNames(list_, &count, &names), 5);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(names, nullptr);
  ASSERT_EQ(Define(list_, "TFirst", {"DWORD", "A"}), 5);
  ASSERT_EQ(Define(list_, "TSecond", {"DWORD", "A"}), 5);
  ASSERT_EQ(store_->ListTemplateNames(list_, &count, &names), 5);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(names[0], "TFirst");
  EXPECT_STREQ(names[1], "TSecond");
  ASSERT_EQ(Define(list_, "TThird", {"DWORD", "A"}), 5);
  ASSERT_EQ(store_->ListTemplateNames(list_, &count, &names), 5);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(names[2], "TThird");
  Reopen();
  ASSERT_EQ(store_->ListTemplateNames(list_, &count, &names), 5);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(names[1], "TSecond");

  EXPECT_EQ(zav_test::Count(LogText(), "HL Error: 17"), 0u);
  EXPECT_EQ(store_->GetTemplateId(list_, "TMissing"), 0u);
  EXPECT_EQ(zav::LastStoreError, 17);
  EXPECT_EQ(zav_test::Count(LogText(), "HL Error: 17"), 1u);
}

// Class ids are given store-wide, so a root's names need not hold the ids
// 1 to its count: the array by class id spans the root's highest id, and
// an id of another root's template has no name there.
TEST_F(TemplateDefineTest, NamesByClassIdSpanTheIdsOfTheirRoot) {
  ASSERT_EQ(Define(list_, "TShared", {"DWORD", "A"}), 5);
  other_ = store_->CreateRoot(kOtherRootId, 0, 0);
  ASSERT_NE(other_, nullptr);
  ASSERT_EQ(Define(other_, "TShared", {"QWORD", "B"}), 5);
  ASSERT_EQ(Define(other_, "TOnly", {"BYTE", "C"}), 5);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as defined" : "after a reopen");
    uint64_t count = 0;
    char** names = nullptr;
    ASSERT_EQ(store_->ListTemplateNames(other_, &count, &names), 5);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(names[0], nullptr);
    EXPECT_STREQ(names[1], "TShared");
    EXPECT_STREQ(names[2], "TOnly");
    ASSERT_EQ(store_->ListTemplateNames(list_, &count, &names), 5);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(names[0], "TShared");
    Reopen();
  }
}

// A definition cut short by a kill at any of its writes leaves the store
// as that write found it: a class id may be taken that no name holds. The
// store opens, the template is defined again, and every name is found by
// its class id, as a row written with it is read back.
TEST_F(TemplateDefineTest, ADefinitionCutShortAtAnyWriteKeepsEveryNameByItsClassId) {
  ASSERT_EQ(Define(list_, "TKeep", {"DWORD", "A"}), 5);
  Reopen();
  static std::string work;
  static std::string folder;
  static size_t copies = 0;
  work = Path("d.ulm");
  folder = dir_;
  copies = 0;
  zav::g_UlmarBeforeFileChange = [] { zav_test::SparseCopy(work, folder + "/cut" + std::to_string(++copies) + ".ulm"); };
  ASSERT_EQ(Define(list_, "TCut", {"string", "Name", "DWORD", "Age"}), 5);
  zav::g_UlmarBeforeFileChange = nullptr;
  Shut();
  ASSERT_GE(copies, 3u);  // the class id, the record, the name
  for (size_t n = 1; n <= copies; ++n) {
    SCOPED_TRACE("killed before file change " + std::to_string(n));
    const std::string cut = folder + "/cut" + std::to_string(n) + ".ulm";
    std::filesystem::rename(cut, work);
    Open(false);
    const int64_t again = Define(list_, "TCut", {"string", "Name", "DWORD", "Age"});
    EXPECT_TRUE(again == 5 || again == 4) << again;
    ASSERT_EQ(Define(list_, "TNext", {"BYTE", "B"}), 5);
    uint64_t count = 0;
    char** names = nullptr;
    ASSERT_EQ(store_->ListTemplateNames(list_, &count, &names), 5);
    for (const char* name : {"TKeep", "TCut", "TNext"}) {
      const uint32_t id = store_->GetTemplateId(list_, name);
      ASSERT_NE(id, 0u) << name;
      ASSERT_LE(id, count) << name;
      EXPECT_STREQ(names[id - 1], name);
      EXPECT_NE(store_->GetTemplate(id, 0), nullptr) << name;
    }
    Shut();
  }
  Open(false);
}

// A class id given back for reuse serves the next new template, and the
// next holder of the chain the one after it.
TEST_F(TemplateDefineTest, AFreedClassIdIsTakenBeforeANewOne) {
  for (const char* name : {"T1", "T2", "T3"}) ASSERT_EQ(Define(list_, name, {"DWORD", "A"}), 5);
  auto holder = [&](uint64_t id, uint64_t next) {
    const uint64_t gate = store_->File->CreateAtom(1, 1, 0, nullptr);
    zav::StoreHandle* h = store_->File->OpenObject(gate, nullptr);
    zav::StorePointer* p = store_->File->NewPointer(h);
    const uint64_t words[2] = {id, next};
    EXPECT_EQ(store_->File->BeginAtomObject(p), 5);
    EXPECT_EQ(store_->File->WriteRecord(p, words, sizeof words), 5);
    EXPECT_EQ(store_->File->EndWrite(p), 5);
    (void)store_->File->ReleasePointer(p);
    EXPECT_EQ(store_->File->CloseHandle(h), 5);
    return gate;
  };
  const uint64_t second = holder(3, 0);
  store_->Root()->FreeClassIdGate = holder(2, second);
  ASSERT_EQ(Define(list_, "TReuse", {"QWORD", "B"}), 5);
  EXPECT_EQ(store_->GetTemplateId(list_, "TReuse"), 2u);
  EXPECT_EQ(store_->Root()->FreeClassIdGate, second);
  ASSERT_EQ(Define(list_, "TReuse2", {"QWORD", "B"}), 5);
  EXPECT_EQ(store_->GetTemplateId(list_, "TReuse2"), 3u);
  EXPECT_EQ(store_->Root()->FreeClassIdGate, 0u);
  ASSERT_EQ(Define(list_, "TFresh", {"QWORD", "B"}), 5);
  EXPECT_EQ(store_->GetTemplateId(list_, "TFresh"), 4u);

  // A holder with an id the store never gave out is refused.
  store_->Root()->FreeClassIdGate = holder(99, 0);
  EXPECT_EQ(Define(list_, "TBad", {"QWORD", "B"}), 30);
  EXPECT_EQ(store_->GetTemplateId(list_, "TBad"), 0u);
}

// Lookups on another thread while definitions grow the cache table see
// every template defined before them.
TEST_F(TemplateDefineTest, LookupsRunWhileDefinitionsGrowTheCache) {
  ASSERT_EQ(Define(list_, "T0", {"DWORD", "A"}), 5);
  ASSERT_NE(store_->GetTemplate(1, 0), nullptr);  // the cache is built
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::thread reader([&] {
    while (!done.load()) {
      const uint32_t next = __atomic_load_n(&store_->Root()->NextClassId, __ATOMIC_ACQUIRE);
      for (uint32_t id = 1; id + 1 < next; ++id) {
        if (store_->GetTemplate(id, 0) == nullptr) misses.fetch_add(1);
      }
    }
  });
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) names.push_back("T" + std::to_string(i));
  for (const std::string& name : names) EXPECT_EQ(Define(list_, name.c_str(), {"DWORD", "A"}), 5);
  done.store(true);
  reader.join();
  EXPECT_EQ(misses.load(), 0);
  for (uint32_t id = 1; id <= 41; ++id) EXPECT_NE(store_->GetTemplate(id, 0), nullptr) << id;
}

// ---- Walks over template trees -------------------------------------------------

class TemplateWalkTest : public TemplateDefineTest {
 protected:
  const uint8_t* Current(const char* name) {
    uint32_t id = 0;
    const uint8_t* t = store_->GetTemplateByName(list_, name, &id);
    EXPECT_NE(t, nullptr) << name;
    return t;
  }
};

// A template without fields has no value slot and one object.
TEST_F(TemplateWalkTest, AnEmptyTemplateHasOneObjectAndNoSlots) {
  ASSERT_EQ(Define(list_, "TEmpty", {}), 5);
  const uint8_t* t = Current("TEmpty");
  ASSERT_NE(t, nullptr);
  uint32_t count = 7;
  EXPECT_EQ(store_->CountValueSlots(t, &count), 5);
  EXPECT_EQ(count, 0u);
  uint32_t* offsets = reinterpret_cast<uint32_t*>(list_);
  EXPECT_EQ(store_->NewSlotOffsets(t, &offsets), 5);
  EXPECT_EQ(offsets, nullptr);
  uint32_t sizes[2] = {0, 77};
  zav::FieldMap map = {};
  map.Sizes = sizes;
  EXPECT_EQ(store_->FillObjectSizes(t, &map), 5);
  EXPECT_EQ(map.ObjectNumber, 1u);
  EXPECT_EQ(sizes[0], 0u);
  EXPECT_EQ(sizes[1], 77u);
  uint32_t members = 0;
  EXPECT_EQ(store_->CountMemberObjects(t, &members), 5);
  EXPECT_EQ(members, 0u);
}

// Own names: other fields first in slot order, then LIST and BINARY; names
// match whole and in their letter case.
TEST_F(TemplateWalkTest, OwnFieldsHaveTheirSlotsSectionsAndKinds) {
  ASSERT_EQ(Define(list_, "TOrgMembers",
                   {"DWORD", "Id", "string", "Name", "string", "Org", "LIST", "List", "BINARY", "Names"}),
            5);
  const uint8_t* t = Current("TOrgMembers");
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* name;
    int64_t status;
    uint32_t kind, slot;
    uint64_t section;
  } cases[] = {
      {"Id", 5, 3, 0, 0},     {"Name", 5, 16, 1, 0},   {"Org", 5, 16, 2, 0},   {"List", 5, 19, 3, 2},
      {"Names", 5, 18, 4, 3}, {"name", 17, 0, 3, 0},   {"Nam", 17, 0, 3, 0},   {"Orgs", 17, 0, 3, 0},
  };
  for (const Case& c : cases) {
    uint32_t kind = 0, slot = 0;
    uint64_t section = 9;
    EXPECT_EQ(store_->FindFieldSlot(t, c.name, &kind, &slot, &section), c.status) << c.name;
    if (c.status == 5) {
      EXPECT_EQ(kind, c.kind) << c.name;
    }
    EXPECT_EQ(slot, c.slot) << c.name;
    EXPECT_EQ(section, c.section) << c.name;
  }
  uint32_t count = 0;
  EXPECT_EQ(store_->CountValueSlots(t, &count), 5);
  EXPECT_EQ(count, 5u);
  uint32_t* offsets = nullptr;
  ASSERT_EQ(store_->NewSlotOffsets(t, &offsets), 5);
  ASSERT_NE(offsets, nullptr);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(offsets[i], 0xFFFFFFFFu);
  FreeS(offsets);
  uint32_t levels = 0, index = 9, lists = 0, binaries = 0;
  EXPECT_EQ(store_->FindValueField(t, "Names", &levels, &index, &lists, &binaries, 0), 5);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(lists, 1u);
  EXPECT_EQ(binaries, 1u);
  EXPECT_EQ(store_->FindListField(t, "Names", &levels, &index, &lists), 17);
  EXPECT_EQ(store_->FindBinaryField(t, "List", &levels, &index, &lists), 17);
  uint32_t cls = 0;
  EXPECT_EQ(store_->FindMemberObject(t, "Id", &cls, &index), 17);
  EXPECT_EQ(store_->IsAncestorClass(t, 1, &levels), 17);  // its own class
  uint64_t section = 0;
  EXPECT_EQ(store_->FindInheritedField(t, "Id", &cls, &index, &section), 17);
  EXPECT_EQ(store_->FindAncestorByName(t, "TOrgMembers", &cls, &index), 17);
}

// Embedded members: their slots and object numbers follow the trees of the
// members before them; an embedded name is found before a field of the
// same name.
TEST_F(TemplateWalkTest, EmbeddedMembersAreNumberedAfterTheTreesBeforeThem) {
  ASSERT_EQ(Define(list_, "TLeaf", {"DWORD", "X"}), 5);    // 1
  ASSERT_EQ(Define(list_, "A", {"BYTE", "Y"}), 5);         // 2
  ASSERT_EQ(Define(list_, "B", {"BYTE", "Z"}), 5);         // 3
  ASSERT_EQ(Define(list_, "TInner", {"TLeaf", "A", "DWORD", "P", "DWORD", "Q", "QWORD", "A"}), 5);  // 4
  ASSERT_EQ(Define(list_, "TOuter", {"TInner", "A", "TInner", "B", "LIST", "L", "BINARY", "Bin", "SWORD", "S"}),
            5);
  const uint8_t* outer = Current("TOuter");
  const uint8_t* inner = Current("TInner");
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  uint32_t kind = 0, slot = 0, cls = 0, offset = 9;
  uint64_t section = 0;
  ASSERT_EQ(store_->FindFieldSlot(outer, "A", &kind, &slot, &section), 5);
  EXPECT_EQ(section, 1u);
  EXPECT_EQ(kind, 4u);
  EXPECT_EQ(slot, 0u);
  ASSERT_EQ(store_->FindFieldSlot(outer, "B", &kind, &slot, &section), 5);
  EXPECT_EQ(slot, 4u);  // the value slots of the first member's tree
  ASSERT_EQ(store_->FindFieldSlot(outer, "L", &kind, &slot, &section), 5);
  EXPECT_EQ(section, 2u);
  EXPECT_EQ(slot, 1u);
  ASSERT_EQ(store_->FindFieldSlot(inner, "A", &kind, &slot, &section), 5);
  EXPECT_EQ(section, 1u);  // the member, not the QWORD of the same name
  EXPECT_EQ(kind, 1u);

  ASSERT_EQ(store_->FindMemberObject(outer, "A", &cls, &offset), 5);
  EXPECT_EQ(cls, 4u);
  EXPECT_EQ(offset, 0u);
  ASSERT_EQ(store_->FindMemberObject(outer, "B", &cls, &offset), 5);
  EXPECT_EQ(offset, 2u);
  uint32_t levels = 0, index = 9, lists = 0;
  ASSERT_EQ(store_->FindListField(outer, "L", &levels, &index, &lists), 5);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(levels, 0u);

  uint32_t count = 0;
  EXPECT_EQ(store_->CountValueSlots(outer, &count), 5);
  EXPECT_EQ(count, 11u);  // 3 own, then 4 in each member's tree
  uint32_t members = 0;
  EXPECT_EQ(store_->CountMemberObjects(outer, &members), 5);
  EXPECT_EQ(members, 4u);
  uint32_t sizes[6] = {0, 0, 0, 0, 0, 55};
  zav::FieldMap map = {};
  map.Sizes = sizes;
  EXPECT_EQ(store_->FillObjectSizes(outer, &map), 5);
  EXPECT_EQ(map.ObjectNumber, 5u);
  const uint32_t want[6] = {2, 16, 4, 16, 4, 55};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sizes[i], want[i]) << i;
}

// A sub-template missing at the revision of the template that names it
// ends each walk with its code; the nested counts go on without it.
TEST_F(TemplateWalkTest, AMissingSubTemplateEndsTheWalksWithTheirCodes) {
  ASSERT_EQ(Define(list_, "TLeaf", {"DWORD", "X"}), 5);
  ASSERT_EQ(Define(list_, "A", {"BYTE", "Y"}), 5);
  ASSERT_EQ(Define(list_, "B", {"BYTE", "Z"}), 5);
  ASSERT_EQ(Define(list_, "TTwo", {"TLeaf", "A", "TLeaf", "B", "DWORD", "D"}), 5);
  ASSERT_EQ(Define(list_, "TTwo", {"TLeaf", "A", "TLeaf", "B", "DWORD", "D"}, 1, 2), 5);
  const uint8_t* t = store_->GetTemplate(4, 2);  // TLeaf has no revision 2
  ASSERT_NE(t, nullptr);
  uint32_t count = 0;
  EXPECT_EQ(store_->CountValueSlots(t, &count), 20);
  EXPECT_EQ(count, 1u);
  uint32_t kind = 0, slot = 0, cls = 0, offset = 0;
  uint64_t section = 0;
  EXPECT_EQ(store_->FindFieldSlot(t, "A", &kind, &slot, &section), 5);
  EXPECT_EQ(store_->FindFieldSlot(t, "B", &kind, &slot, &section), 20);
  EXPECT_EQ(store_->FindMemberObject(t, "B", &cls, &offset), 9);
  uint32_t members = 0;
  zav::LastStoreError = 0;
  EXPECT_EQ(store_->CountMemberObjects(t, &members), 17);
  uint32_t sizes[3] = {};
  zav::FieldMap map = {};
  map.Sizes = sizes;
  EXPECT_EQ(store_->FillObjectSizes(t, &map), 17);
  EXPECT_EQ(map.ObjectNumber, 1u);
  // At its first revision the tree is whole.
  EXPECT_EQ(store_->CountValueSlots(store_->GetTemplate(4, 1), &count), 5);
  EXPECT_EQ(count, 3u);
}

// Inserts parent classes into a built record (list 1 follows the name).
std::vector<uint8_t> WithParents(const uint8_t* record, const std::vector<uint32_t>& parents) {
  std::vector<uint8_t> out(record, record + U32(record, 0));
  const size_t at = 18 + out[16] + (out[17] << 8);
  std::vector<uint8_t> entries;
  for (uint32_t p : parents) {
    for (int i = 0; i < 4; ++i) entries.push_back(static_cast<uint8_t>(p >> (8 * i)));
  }
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at + 4), entries.begin(), entries.end());
  const auto n = static_cast<uint32_t>(parents.size());
  std::memcpy(out.data() + at, &n, 4);
  const auto total = static_cast<uint32_t>(out.size());
  std::memcpy(out.data(), &total, 4);
  return out;
}

// Parent classes (which definition never writes, but the walks accept):
// ancestry, inherited names numbered in the whole tree, and the parent of
// a name.
TEST_F(TemplateWalkTest, ParentClassesAreWalkedBeforeEmbeddedMembers) {
  ASSERT_EQ(Define(list_, "TParent", {"DWORD", "PA", "LIST", "PL"}), 5);                 // 1
  ASSERT_EQ(Define(list_, "TParent", {"DWORD", "PA", "LIST", "PL"}, 1, 2), 5);
  ASSERT_EQ(Define(list_, "TChild", {"BYTE", "CA"}), 5);                                  // 2
  const zav::TemplateField own[] = {{1, 0, "CA"}};
  uint8_t* built = nullptr;
  ASSERT_EQ(zav::BuildTemplateRecord("TChild", 2, 2, own, 1, &built), 5);
  const std::vector<uint8_t> child = WithParents(built, {1});
  FreeS(built);
  ASSERT_EQ(store_->AppendTemplateRecord(child.data(), static_cast<uint32_t>(child.size())), 5);
  Reopen();
  const uint8_t* t = store_->GetTemplate(2, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Bytes(t), child);
  uint32_t levels = 0;
  EXPECT_EQ(store_->IsAncestorClass(t, 1, &levels), 5);
  EXPECT_EQ(store_->IsAncestorClass(t, 2, &levels), 17);
  EXPECT_EQ(store_->IsAncestorClass(t, 3, &levels), 17);
  uint32_t kind = 0, slot = 0, cls = 0, index = 0, lists = 0;
  uint64_t section = 9;
  EXPECT_EQ(store_->FindFieldSlot(t, "PA", &kind, &slot, &section), 17);
  ASSERT_EQ(store_->FindInheritedField(t, "PA", &kind, &slot, &section), 5);
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(section, 0u);
  ASSERT_EQ(store_->FindInheritedField(t, "PL", &kind, &slot, &section), 5);
  EXPECT_EQ(slot, 2u);
  EXPECT_EQ(section, 2u);
  EXPECT_EQ(store_->FindInheritedField(t, "Nothing", &kind, &slot, &section), 17);
  ASSERT_EQ(store_->FindAncestorByName(t, "TParent", &cls, &slot), 5);
  EXPECT_EQ(cls, 1u);
  EXPECT_EQ(slot, 1u);
  ASSERT_EQ(store_->FindListField(t, "PL", &levels, &index, &lists), 5);
  EXPECT_EQ(levels, 1u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(lists, 1u);
  uint32_t count = 0;
  EXPECT_EQ(store_->CountValueSlots(t, &count), 5);
  EXPECT_EQ(count, 3u);
  uint32_t members = 0;
  EXPECT_EQ(store_->CountMemberObjects(t, &members), 5);
  EXPECT_EQ(members, 1u);
  // A parent class the store does not have.
  const std::vector<uint8_t> orphan = WithParents(store_->GetTemplate(2, 1), {3});
  EXPECT_EQ(store_->IsAncestorClass(orphan.data(), 3, &levels), 5);  // found before it is fetched
  EXPECT_EQ(store_->IsAncestorClass(orphan.data(), 7, &levels), 9);
}

// Revisions that embed each other in a circle end the walks as a missing
// template instead of recursing without end.
TEST_F(TemplateWalkTest, ACircleOfRevisionsEndsAsAMissingTemplate) {
  ASSERT_EQ(Define(list_, "TA", {"DWORD", "X"}), 5);              // 1
  ASSERT_EQ(Define(list_, "TB", {"TA", "TA", "DWORD", "Y"}), 5);  // 2
  ASSERT_EQ(Define(list_, "TA", {"TB", "TB"}, 1, 2), 5);
  ASSERT_EQ(Define(list_, "TB", {"TA", "TA"}, 1, 2), 5);
  const uint8_t* a = store_->GetTemplate(1, 2);
  ASSERT_NE(a, nullptr);
  uint32_t count = 0;
  EXPECT_EQ(store_->CountValueSlots(a, &count), 5);
  EXPECT_EQ(count, 0u);
  uint32_t members = 0;
  EXPECT_EQ(store_->CountMemberObjects(a, &members), 9);
  uint32_t sizes[8] = {};
  zav::FieldMap map = {};
  map.Sizes = sizes;
  EXPECT_EQ(store_->FillObjectSizes(a, &map), 9);
  EXPECT_LE(map.ObjectNumber, 8u);
}

}  // namespace
