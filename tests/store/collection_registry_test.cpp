// The registry of collections of a database: its template, the creation
// of collections and templates, the lookup by name and organisation, the
// lists an access string names (collections, list ids, sub-lists of one
// row), and the git objects kept in a collection's list.
#include <cstring>
#include <filesystem>
#include <deque>
#include <string>
#include <vector>

#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "store/store_builtins.h"
#include "tests/fd_capture.h"
#include "tests/store/object_test_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::QueryNode;
using zav::StoreText;
using zav::TCollection;

StoreText Text(const std::string& s) { return StoreText{s.c_str(), s.size()}; }

std::vector<std::string>* g_Errors = nullptr;

int64_t CaptureError(zav::TExprParser*, const char* message) {
  if (g_Errors != nullptr) g_Errors->push_back(message);
  return 3;
}

class CollectionRegistryTest : public zav_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const std::string path = Path("r.ulm");
    const std::string log = Path("store.log");
    (void)zav_test::Capture(1, [&] { handle_ = zav::OpenWithBusyWait(Text(path), Text(""), Text(log), 0); });
    ASSERT_NE(handle_, 0);
    store_ = zav::curConnection->store;
    c_ = zav::CurrentCollection(1);
    ASSERT_NE(c_, nullptr);
    parser_ = zav::NewQueryParser();
    ASSERT_NE(parser_, nullptr);
    parser_->errorHook = &CaptureError;
    zav::curConnection->queryParser = parser_;
    g_Errors = &errors_;
  }
  void TearDown() override {
    for (zav::FieldMap* m : maps_) (void)store_->FreeFieldMap(m);
    c_->CloseHandles();
    if (c_->trans != nullptr) (void)c_->Rollback();
    if (zav::curConnection != nullptr && zav::curConnection->org != nullptr) {
      FreeS(zav::curConnection->org);
      zav::curConnection->org = nullptr;
    }
    g_Errors = nullptr;
    if (zav::ConnectionFromHandle(handle_) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
    StoreTest::TearDown();
  }

  QueryNode* Node(uint64_t kind, uint64_t value = 0, const char* text = nullptr) {
    nodes_.push_back(QueryNode{});
    QueryNode* n = &nodes_.back();
    n->kind = kind;
    n->value = value;
    n->text = text;
    return n;
  }
  QueryNode* Name(const std::string& name) {
    texts_.push_back(name);
    return Node(zav::QnName, reinterpret_cast<uint64_t>(texts_.back().c_str()));
  }
  // A chain of parts: each node's next part is the following one.
  QueryNode* Parts(std::initializer_list<QueryNode*> parts) {
    QueryNode* previous = nullptr;
    for (QueryNode* p : parts) {
      if (previous != nullptr) previous->subNext = p;
      previous = p;
    }
    return *parts.begin();
  }
  void SetOrg(const char* org) {
    if (zav::curConnection->org != nullptr) FreeS(zav::curConnection->org);
    zav::curConnection->org = nullptr;
    if (org == nullptr) return;
    const uint64_t n = std::strlen(org);
    zav::curConnection->org = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
    std::memcpy(zav::curConnection->org, org, n);
  }
  void Database() {
    ASSERT_EQ(c_->CreateDatabase(0), 1);
  }
  // CREATE COLLECTION of the name: the result and what it printed.
  std::string Create(const std::string& name, int64_t* result = nullptr) {
    QueryNode* n = Name(name);
    int64_t r = 0;
    const std::string out = zav_test::CaptureBoth([&] { r = c_->CreateCollection(n); });
    if (result != nullptr) *result = r;
    return out;
  }
  // The lookup's status; the list reference and the highest id it gave.
  int64_t Find(const std::string& name, uint64_t* list = nullptr, uint64_t* highest = nullptr) {
    const bool opened = c_->rootHandle == nullptr;
    if (opened) c_->rootHandle = store_->OpenRoot(zav::RootId);
    zav::FieldMap* map = store_->NewFieldMapList(c_->rootHandle, "TCollection", "Id", "Name", "Org", "List", nullptr);
    EXPECT_NE(map, nullptr);
    std::vector<uint8_t> row(zav::kCollectionRowBytes);
    uint64_t top = 0;
    uint64_t ref = 0;
    int64_t status = 0;
    output_ = zav_test::Capture(1, [&] { status = c_->FindCollection(name.c_str(), map, row.data(), &top, &ref); });
    (void)store_->FreeFieldMap(map);
    if (list != nullptr) *list = ref;
    if (highest != nullptr) *highest = top;
    return status;
  }
  // The number of registry elements of the root list.
  uint64_t RegistryCount() {
    const bool opened = c_->rootHandle == nullptr;
    if (opened) c_->rootHandle = store_->OpenRoot(zav::RootId);
    zav::ObjectCursor* walk = nullptr;
    uint64_t n = 0;
    int64_t status = store_->OpenCursor(c_->rootHandle, &walk, 0, nullptr, nullptr, nullptr);
    while (status == 5 && walk != nullptr) {
      ++n;
      status = store_->AdvanceCursor(&walk);
    }
    if (walk != nullptr) (void)store_->FreeCursor(walk);
    return n;
  }
  // Inserts rows of the class into the list of the reference, in a
  // transaction of their own that is committed: their object ids.
  std::vector<uint32_t> InsertRows(uint64_t listRef, const char* className, const char* field,
                                   const std::vector<std::string>& values, const char* binaryField = nullptr) {
    std::vector<uint32_t> ids;
    zav::ListHandle* list = store_->OpenSubListHandle(c_->rootHandle, listRef, nullptr, 1);
    EXPECT_NE(list, nullptr);
    if (list == nullptr) return ids;
    zav::TransactionRecord* tx = nullptr;
    int64_t number = 0;
    EXPECT_EQ(store_->StartTransaction(&tx, &number), 5);
    EXPECT_EQ(store_->BindHandle(list, tx), 5);
    zav::FieldMap* map = store_->NewFieldMapList(list, className, field, nullptr);
    EXPECT_NE(map, nullptr);
    for (const std::string& v : values) {
      zav_test::ObjectImage image(map);
      if (std::strcmp(field, "sha") == 0) image.PutString(0, v);
      zav::ObjectCursor* row = nullptr;
      EXPECT_EQ(store_->InsertObjects(list, map, 1, image.Data(), 0, &row, nullptr, 0xFFFFFFFF), 5);
      if (row == nullptr) continue;
      ids.push_back(row->ObjNum);
      if (binaryField != nullptr) {
        zav::ListHandle* bin = store_->OpenFieldSubList(row, 0, nullptr, binaryField, nullptr);
        EXPECT_NE(bin, nullptr);
        if (bin != nullptr) {
          const std::string raw = "raw:" + v;
          const uint64_t at = 0;
          EXPECT_EQ(store_->WriteBinary(bin, raw.data(), &at, raw.size()), 5);
          EXPECT_EQ(store_->CloseListHandle(bin), 5);
        }
      }
      EXPECT_EQ(store_->FreeCursor(row), 5);
    }
    EXPECT_EQ(store_->FreeFieldMap(map), 5);
    const uint64_t before = store_->QueuedCommitCount();
    EXPECT_EQ(store_->CommitTransaction(tx), 5);
    EXPECT_EQ(store_->WaitCommitDone(before, store_->QueuedCommitCount()), 1);
    zav::CloseList(store_, list);
    return ids;
  }
  // The template of the given items, on the database root.
  void Template(const char* name, std::vector<const char*> items) {
    ASSERT_NE(c_->rootHandle, nullptr);
    items.push_back(nullptr);
    ASSERT_EQ(store_->DefineTemplate(c_->rootHandle, name, items.size() - 1, items.data(), 0, 0), 5);
  }

  zav::ConnectionHandle handle_ = 0;
  zav::TUlmarHL* store_ = nullptr;
  TCollection* c_ = nullptr;
  zav::TQueryParser* parser_ = nullptr;
  std::vector<std::string> errors_;
  std::string output_;
  std::deque<QueryNode> nodes_;
  std::deque<std::string> texts_;
  std::vector<zav::FieldMap*> maps_;
};

TEST_F(CollectionRegistryTest, CreateDatabaseAcceptsItsOwnRegistryTemplate) {
  std::string out = zav_test::Capture(1, [&] { EXPECT_EQ(c_->CreateDatabase(0), 1); });
  EXPECT_EQ(out, "");
  EXPECT_NE(c_->rootHandle, nullptr);
  EXPECT_NE(store_->GetTemplateId(c_->rootHandle, "TCollection"), 0u);
  // The template is there already: accepted again, on the same root.
  zav::ListHandle* root = c_->rootHandle;
  out = zav_test::Capture(1, [&] { EXPECT_EQ(c_->CreateDatabase(0), 1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(c_->rootHandle, root);
}

TEST_F(CollectionRegistryTest, WithoutTheRegistryTheLookupSaysSo) {
  c_->rootHandle = store_->OpenRoot(zav::RootId);
  ASSERT_NE(c_->rootHandle, nullptr);
  Template("TCollectionLike", {"DWORD", "Id"});
  zav::FieldMap* map = store_->NewFieldMapList(c_->rootHandle, "TCollectionLike", "Id", nullptr);
  ASSERT_NE(map, nullptr);
  std::vector<uint8_t> row(zav::kCollectionRowBytes);
  uint64_t top = 0;
  uint64_t ref = 0;
  int64_t status = 0;
  const std::string out = zav_test::Capture(1, [&] { status = c_->FindCollection("a", map, row.data(), &top, &ref); });
  (void)store_->FreeFieldMap(map);
  EXPECT_NE(status, 5);
  EXPECT_EQ(out.rfind("Couldn't get the collection template id: ", 0), 0u) << out;
}

TEST_F(CollectionRegistryTest, CollectionsGetRisingIdsAndAreFoundByName) {
  Database();
  EXPECT_EQ(Find("a"), 14);
  EXPECT_EQ(output_, "");
  int64_t r = 0;
  EXPECT_EQ(Create("a", &r), "");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Create("b", &r), "");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c_->trans, nullptr);
  uint64_t listA = 0, listB = 0, highest = 0;
  EXPECT_EQ(Find("a", &listA, &highest), 5);
  EXPECT_EQ(Find("b", &listB), 5);
  EXPECT_NE(listA, 0u);
  EXPECT_NE(listB, 0u);
  EXPECT_NE(listA, listB);
  // The highest id over the whole registry, also for a name not found.
  EXPECT_EQ(Find("c", nullptr, &highest), 14);
  EXPECT_EQ(highest, 2u);
  EXPECT_EQ(Find("A"), 14);
  EXPECT_EQ(RegistryCount(), 2u);
}

TEST_F(CollectionRegistryTest, TheRowIsLaidOutAsTheRegistryReadsIt) {
  Database();
  SetOrg("acme");
  EXPECT_EQ(Create("items"), "");
  zav::FieldMap* map = store_->NewFieldMapList(c_->rootHandle, "TCollection", "Id", "Name", "Org", "List", nullptr);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Offsets[0], 0u);
  EXPECT_EQ(map->Offsets[1], 4u);
  EXPECT_EQ(map->Offsets[2], 10u);
  EXPECT_EQ(map->Offsets[3], 16u);
  zav::ObjectCursor* walk = nullptr;
  ASSERT_EQ(store_->OpenCursor(c_->rootHandle, &walk, 0, nullptr, nullptr, nullptr), 5);
  ASSERT_NE(walk, nullptr);
  std::vector<uint8_t> row(512);
  uint32_t count = 1;
  int64_t budget = 512;
  ASSERT_EQ(store_->ReadObjects(walk, map, &count, row.data(), &budget), 5);
  (void)store_->FreeCursor(walk);
  (void)store_->FreeFieldMap(map);
  const uint8_t* fixed = row.data() + 16;
  uint32_t id = 0, nameAt = 0, orgAt = 0;
  uint16_t nameLength = 0, orgLength = 0;
  std::memcpy(&id, fixed, 4);
  std::memcpy(&nameAt, fixed + 4, 4);
  std::memcpy(&nameLength, fixed + 8, 2);
  std::memcpy(&orgAt, fixed + 10, 4);
  std::memcpy(&orgLength, fixed + 14, 2);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixed + nameAt), nameLength), "items");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixed + orgAt), orgLength), "acme");
}

TEST_F(CollectionRegistryTest, OrganisationsKeepTheirOwnCollections) {
  Database();
  SetOrg("acme");
  EXPECT_EQ(Create("a"), "");
  SetOrg(nullptr);
  EXPECT_EQ(Find("a"), 14);
  EXPECT_EQ(Create("a"), "");
  SetOrg("other");
  EXPECT_EQ(Find("a"), 14);
  uint64_t highest = 0;
  EXPECT_EQ(Create("b"), "");
  SetOrg("acme");
  uint64_t acme = 0;
  EXPECT_EQ(Find("a", &acme, &highest), 5);
  EXPECT_EQ(highest, 1u);  // the first element read matched
  SetOrg(nullptr);
  uint64_t none = 0;
  EXPECT_EQ(Find("a", &none), 5);
  EXPECT_NE(acme, none);
  EXPECT_EQ(Find("b", nullptr, &highest), 14);
  EXPECT_EQ(highest, 3u);
  EXPECT_EQ(RegistryCount(), 3u);
}

TEST_F(CollectionRegistryTest, AnExistingNameAddsNothing) {
  Database();
  EXPECT_EQ(Create("a"), "");
  int64_t r = 0;
  EXPECT_EQ(Create("a", &r), "Collection alreay exists\n");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c_->trans, nullptr);
  EXPECT_EQ(RegistryCount(), 1u);
}

// A registry row longer than a small read is still read whole, so its
// collection is found and not added a second time.
// A collection whose list cannot be made (no page for it, as on a full
// disk) is not made: the creation fails and says so, the registry keeps no
// row of the name, and once there is room again the name can be created
// and its list opened.
TEST_F(CollectionRegistryTest, ACollectionWhoseListCannotBeMadeIsNotRegistered) {
  Database();
  int64_t r = 0;
  EXPECT_EQ(Create("a", &r), "");
  ASSERT_EQ(r, 1);
  const uint64_t size = std::filesystem::file_size(Path("r.ulm"));
  std::string out;
  zav_test::WithFileLimit(size, [&] { out = Create("b", &r); });
  EXPECT_NE(r, 1);
  EXPECT_EQ(out.rfind("Couldn't create collection", 0), 0u) << out;
  EXPECT_EQ(c_->trans, nullptr);
  EXPECT_EQ(Find("b"), 14);
  EXPECT_EQ(RegistryCount(), 1u);
  EXPECT_EQ(Create("b", &r), "");
  EXPECT_EQ(r, 1);
  uint64_t list = 0;
  ASSERT_EQ(Find("b", &list), 5);
  EXPECT_NE(list, 0u);
  zav::ListHandle* opened = store_->OpenSubListHandle(c_->rootHandle, list, nullptr, 1);
  EXPECT_NE(opened, nullptr);
  if (opened != nullptr) zav::CloseList(store_, opened);
}

TEST_F(CollectionRegistryTest, ALongRegistryRowIsFoundAndNotAddedTwice) {
  Database();
  const std::string name(300, 'n');
  SetOrg("an organisation");
  EXPECT_EQ(Create(name), "");
  EXPECT_EQ(Find(name), 5);
  EXPECT_EQ(Create(name), "Collection alreay exists\n");
  EXPECT_EQ(RegistryCount(), 1u);
  uint64_t highest = 0;
  EXPECT_EQ(Create("next"), "");
  EXPECT_EQ(Find("next", nullptr, &highest), 5);
  EXPECT_EQ(highest, 2u);
}

// A name or an organisation longer than the store keeps of a text would
// be written cut and never found again: it is refused before the store is
// touched, with no transaction left and nothing added.
TEST_F(CollectionRegistryTest, NamesLongerThanTheStoreKeepsAreRefused) {
  Database();
  const std::string over(zav::kTailMax + 1, 'x');
  struct Case {
    std::string name;
    std::string org;
  };
  const Case cases[] = {
      {std::string(4001, 'x'), ""}, {std::string(4000, 'x'), ""}, {over, ""}, {over, "org"}, {"a", over},
  };
  for (const Case& k : cases) {
    SetOrg(k.org.c_str());
    int64_t r = 9;
    EXPECT_EQ(Create(k.name, &r), "Too long name\n") << k.name.size() << " " << k.org.size();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c_->trans, nullptr);
  }
  EXPECT_EQ(RegistryCount(), 0u);
}

// The store's longest text is a name of its own, also beside an
// organisation as long: the registry row is read back whole and the name
// is found.
TEST_F(CollectionRegistryTest, TheLongestNameTheStoreKeepsIsFound) {
  Database();
  const std::string longest(zav::kTailMax, 'x');
  SetOrg(std::string(zav::kTailMax, 'o').c_str());
  int64_t r = 0;
  EXPECT_EQ(Create(longest, &r), "");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Find(longest), 5);
  EXPECT_EQ(Create(longest), "Collection alreay exists\n");
  EXPECT_EQ(Find(longest + "x"), 14);
  EXPECT_EQ(RegistryCount(), 1u);
}

TEST_F(CollectionRegistryTest, ANodeThatIsNoNameIsRefused) {
  Database();
  QueryNode* n = Node(zav::QnInteger, 5);
  int64_t r = 9;
  const std::string out = zav_test::Capture(1, [&] { r = c_->CreateCollection(n); });
  EXPECT_EQ(out, "Incorrect syntax in query\n");
  EXPECT_EQ(r, 0);
}

// Without the registry template there is no row to write: the
// transaction the creation began is rolled back and said so.
TEST_F(CollectionRegistryTest, WithoutADatabaseTheCreationIsRolledBack) {
  int64_t r = 0;
  const std::string out = Create("a", &r);
  EXPECT_EQ(out, "[ZOVO] CreateCollection left its transaction open (early exit, ret " + std::to_string(r) +
                     "): rolled back\n");
  EXPECT_NE(r, 1);
  EXPECT_EQ(c_->trans, nullptr);
  EXPECT_EQ(c_->CreateDatabase(0), 1);
  EXPECT_EQ(RegistryCount(), 0u);
}

// A connection without a store gets a store object of its own, unopened,
// and nothing is created while the default store file is missing.
TEST_F(CollectionRegistryTest, WithoutAStoreNothingIsCreated) {
  zav::TUlmarHL* kept = zav::curConnection->store;
  zav::curConnection->store = nullptr;
  const char* path = zav::DefaultStorePath;
  const std::string missing = Path("missing.ulm");
  zav::DefaultStorePath = missing.c_str();
  int64_t r = 9;
  EXPECT_EQ(Create("a", &r), "");
  EXPECT_EQ(r, 0);
  zav::TUlmarHL* made = zav::curConnection->store;
  EXPECT_NE(made, nullptr);
  EXPECT_NE(made, kept);
  if (made != nullptr) zav::TUlmarHL::Destroy(made);
  zav::curConnection->store = kept;
  zav::DefaultStorePath = path;
  std::string out = zav_test::Capture(1, [&] {
    zav::curConnection->store = nullptr;
    r = c_->CreateDatabase(0);
    zav::curConnection->store = kept;
  });
  EXPECT_EQ(out.rfind("Couldn't open db: ", 0), 0u) << out;
  EXPECT_EQ(r, 0);
}

TEST_F(CollectionRegistryTest, InsideAnOpenTransactionNothingIsCommitted) {
  Database();
  ASSERT_EQ(c_->Prepare(), 1);
  zav::TransactionRecord* open = c_->trans;
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(Create("a"), "");
  EXPECT_EQ(c_->trans, open);
  EXPECT_EQ(Find("a"), 5);
  EXPECT_EQ(c_->Rollback(), 1);
  EXPECT_EQ(Find("a"), 14);
}

TEST_F(CollectionRegistryTest, TemplatesAndRevisions) {
  Database();
  QueryNode* name = Name("TItem");
  name->next = Name("string");
  name->next->next = Name("Title");
  std::string out = zav_test::Capture(1, [&] { EXPECT_EQ(c_->CreateTemplate(name, 0), 1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(c_->IsSuchTemplate("TItem"), 1);
  EXPECT_EQ(c_->IsSuchTemplate("TNone"), 0);
  // A revision's first node must be its number: nothing is said.
  out = zav_test::Capture(1, [&] { EXPECT_EQ(c_->CreateTemplate(name, 1), 0); });
  EXPECT_EQ(out, "");
  QueryNode* revision = Node(zav::QnInteger, 2);
  QueryNode* again = Name("TItem");
  revision->next = again;
  again->next = Name("string");
  again->next->next = Name("Title");
  again->next->next->next = Name("DWORD");
  again->next->next->next->next = Name("Count");
  out = zav_test::Capture(1, [&] { EXPECT_EQ(c_->CreateTemplate(revision, 1), 1); });
  EXPECT_EQ(out, "");
  auto* v = static_cast<zav::TemplateVersion*>(c_->templateVersions);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "TItem");
  EXPECT_EQ(v->revision, 2u);
  EXPECT_EQ(v->next, nullptr);
  // A field of no known type is the store's refusal.
  QueryNode* bad = Name("TBad");
  bad->next = Name("nosuchtype");
  bad->next->next = Name("f");
  out = zav_test::Capture(1, [&] { EXPECT_EQ(c_->CreateTemplate(bad, 0), 0); });
  EXPECT_EQ(out.rfind("Creation error: ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n') << "the report ends its line";
}

// ---- Access strings ----------------------------------------------------------------

TEST_F(CollectionRegistryTest, ACollectionNameOpensItsListInTheStatementTransaction) {
  Database();
  EXPECT_EQ(Create("a"), "");
  uint64_t list = 0;
  ASSERT_EQ(Find("a", &list), 5);
  QueryNode* n = Name("a");
  EXPECT_EQ(c_->Access(n), 1);
  EXPECT_EQ(c_->listId, static_cast<int64_t>(list));
  ASSERT_NE(c_->listHandle, nullptr);
  EXPECT_NE(c_->trans, nullptr);
  EXPECT_EQ(c_->listHandle->Binding, c_->trans);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(CollectionRegistryTest, ModeZeroFindsTheCollectionAndOpensNothing) {
  Database();
  EXPECT_EQ(Create("a"), "");
  c_->listId = 77;
  EXPECT_EQ(c_->ResolveAccessString(Name("a"), store_, 0, nullptr), 1);
  EXPECT_EQ(c_->listId, 0);
  EXPECT_EQ(c_->listHandle, nullptr);
  EXPECT_EQ(c_->trans, nullptr);
  zav::ListHandle* out = reinterpret_cast<zav::ListHandle*>(1);
  EXPECT_EQ(c_->ResolveAccessString(Name("missing"), store_, 2, &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(CollectionRegistryTest, NoTransactionOpensTheListUnjoined) {
  Database();
  EXPECT_EQ(Create("a"), "");
  c_->txnMode = zav::TxnNone;
  EXPECT_EQ(c_->ResolveAccessString(Name("a"), store_, 1, nullptr), 1);
  ASSERT_NE(c_->listHandle, nullptr);
  EXPECT_EQ(c_->listHandle->Binding, nullptr);
  EXPECT_EQ(c_->trans, nullptr);
  c_->txnMode = zav::TxnNormal;
}

TEST_F(CollectionRegistryTest, ListIdsAndMalformedAccessStrings) {
  Database();
  EXPECT_EQ(Create("a"), "");
  uint64_t list = 0;
  ASSERT_EQ(Find("a", &list), 5);
  EXPECT_EQ(c_->ResolveAccessString(Parts({Node(zav::QnSelector, zav::SelCid), Node(zav::QnInteger, list)}), store_,
                                    1, nullptr),
            1);
  EXPECT_EQ(c_->listId, static_cast<int64_t>(list));
  EXPECT_NE(c_->listHandle, nullptr);
  c_->CloseHandles();
  // The list id 1 opens nothing.
  EXPECT_EQ(c_->ResolveAccessString(Parts({Node(zav::QnSelector, zav::SelCid), Node(zav::QnInteger, 1)}), store_, 1,
                                    nullptr),
            1);
  EXPECT_EQ(c_->listId, 1);
  EXPECT_EQ(c_->listHandle, nullptr);
  EXPECT_TRUE(errors_.empty());
  const std::vector<QueryNode*> malformed = {
      Parts({Node(zav::QnSelector, zav::SelCid), Node(zav::QnString, 0, "text")}),
      Parts({Node(zav::QnSelector, zav::SelCid), Name("plain")}),
      Node(zav::QnSelector, zav::SelCid),
      Parts({Node(zav::QnSelector, zav::SelOid), Node(zav::QnInteger, 3)}),
      Parts({Name("a"), Node(zav::QnSelector, zav::SelFld), Name("f")}),
      Parts({Name("a"), Node(zav::QnSelector, zav::SelObj), Name("f")}),
      Parts({Name("a"), Node(zav::QnSelector, zav::SelOid)}),
      Parts({Node(zav::QnSelector, zav::SelCid), Node(zav::QnInteger, list), Node(zav::QnInteger, 3)}),
      Node(zav::QnString, 0, "a"),
  };
  for (QueryNode* n : malformed) {
    errors_.clear();
    EXPECT_EQ(c_->ResolveAccessString(n, store_, 1, nullptr), 0);
    EXPECT_EQ(errors_, std::vector<std::string>{"Error in access string"});
    EXPECT_EQ(c_->listHandle, nullptr);
  }
}

TEST_F(CollectionRegistryTest, AnAliasOfMinusOneOpensNothing) {
  Database();
  zav::QueryVariable* v = parser_->FindOrAddVariable("none");
  ASSERT_NE(v, nullptr);
  v->cell.type = zav::kTypeInt;
  v->cell.value = static_cast<uint64_t>(-1);
  QueryNode* alias = Node(zav::QnAlias, reinterpret_cast<uint64_t>(v));
  EXPECT_EQ(c_->ResolveAccessString(Parts({Node(zav::QnSelector, zav::SelCid), alias}), store_, 1, nullptr), 1);
  EXPECT_EQ(c_->listHandle, nullptr);
  EXPECT_EQ(c_->ownerList, nullptr);
  EXPECT_TRUE(errors_.empty());
}

// ---- Sub-lists of one row ----------------------------------------------------------------

class SubcollectionTest : public CollectionRegistryTest {
 protected:
  void SetUp() override {
    CollectionRegistryTest::SetUp();
    Database();
    ASSERT_EQ(Create("owners"), "");
    ASSERT_EQ(Find("owners", &list_), 5);
    Template("TOwner", {"DWORD", "n", "LIST", "Items"});
    ids_ = InsertRows(list_, "TOwner", "n", {"1", "2"});
    ASSERT_EQ(ids_.size(), 2u);
  }
  QueryNode* Id(uint64_t id) { return Node(zav::QnInteger, id); }
  uint64_t list_ = 0;
  std::vector<uint32_t> ids_;
};

TEST_F(SubcollectionTest, ARowsListFieldIsOpenedAsTheCurrentList) {
  QueryNode* path = Parts({Name("owners"), Node(zav::QnSelector, zav::SelOid), Id(ids_[1]),
                          Node(zav::QnSelector, zav::SelFld), Name("Items")});
  EXPECT_EQ(c_->Access(path), 1);
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_NE(c_->listHandle, nullptr);
  EXPECT_NE(c_->ownerObject, nullptr);
  EXPECT_NE(c_->ownerList, nullptr);
  EXPECT_EQ(c_->ownerListId, list_);
  EXPECT_EQ(c_->ownerObjectId, ids_[1]);
  EXPECT_STREQ(c_->subListSelector, "Items");
  // The field holds no list yet.
  EXPECT_EQ(c_->listId, -1);
}

TEST_F(SubcollectionTest, APathThatEndsAtTheOwnerNamesTheOwnerList) {
  ASSERT_EQ(c_->Prepare(), 1);
  EXPECT_EQ(c_->OpenSubcollection(Name("owners"), list_, store_, 1, nullptr), 2);
  EXPECT_NE(c_->ownerList, nullptr);
  EXPECT_EQ(c_->ownerObject, nullptr);
}

TEST_F(SubcollectionTest, AListIdAliasWithoutAPathOpensThatList) {
  zav::QueryVariable* v = parser_->FindOrAddVariable("l");
  v->cell.type = zav::kTypeInt;
  v->cell.value = list_;
  QueryNode* alias = Node(zav::QnAlias, reinterpret_cast<uint64_t>(v));
  EXPECT_EQ(c_->Access(Parts({Node(zav::QnSelector, zav::SelCid), alias})), 1);
  EXPECT_EQ(c_->listId, static_cast<int64_t>(list_));
  EXPECT_NE(c_->listHandle, nullptr);
  EXPECT_EQ(c_->ownerList, nullptr);
}

TEST_F(SubcollectionTest, AnObjectIdOfZeroFailsSilently) {
  zav::QueryVariable* v = parser_->FindOrAddVariable("zero");
  v->cell.type = zav::kTypeInt;
  v->cell.value = 0;
  QueryNode* path = Parts({Name("owners"), Node(zav::QnSelector, zav::SelOid),
                          Node(zav::QnAlias, reinterpret_cast<uint64_t>(v)), Node(zav::QnSelector, zav::SelFld),
                          Name("Items")});
  EXPECT_EQ(c_->Access(path), 0);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(c_->ownerObject, nullptr);
}

TEST_F(SubcollectionTest, AMissingRowAndAPathWithoutAFieldNameAreReported) {
  QueryNode* missing = Parts({Name("owners"), Node(zav::QnSelector, zav::SelOid), Id(999),
                             Node(zav::QnSelector, zav::SelFld), Name("Items")});
  EXPECT_EQ(c_->Access(missing), 0);
  EXPECT_EQ(errors_, std::vector<std::string>{"Couldn't get the object with obj_id"});
  c_->CloseHandles();
  if (c_->trans != nullptr) (void)c_->Rollback();
  errors_.clear();
  QueryNode* noName = Parts({Name("owners"), Node(zav::QnSelector, zav::SelOid), Id(ids_[0]),
                            Node(zav::QnSelector, zav::SelFld), Id(4)});
  EXPECT_EQ(c_->Access(noName), 0);
  EXPECT_EQ(errors_, std::vector<std::string>{"Error in access string"});
  EXPECT_EQ(c_->ownerObject, nullptr);
  EXPECT_EQ(c_->ownerList, nullptr);
}

// ---- Git objects ---------------------------------------------------------------------------

class GitTest : public CollectionRegistryTest {
 protected:
  void SetUp() override {
    CollectionRegistryTest::SetUp();
    Database();
    ASSERT_EQ(Create("objects"), "");
    ASSERT_EQ(Find("objects", &list_), 5);
    Template("TGitObjFlat", {"string", "sha", "BINARY", "raw"});
    ids_ = InsertRows(list_, "TGitObjFlat", "sha", {std::string(40, 'a'), "b", "cc"}, "raw");
    ASSERT_EQ(ids_.size(), 3u);
  }
  // Nothing stays open but the root.
  void ExpectOnlyTheRoot() {
    EXPECT_NE(c_->rootHandle, nullptr);
    EXPECT_EQ(c_->listHandle, nullptr);
    EXPECT_EQ(c_->ownerList, nullptr);
    EXPECT_EQ(c_->ownerObject, nullptr);
  }
  uint64_t list_ = 0;
  std::vector<uint32_t> ids_;
};

TEST_F(GitTest, TheObjectIdsOfAListAreListedUpToTheCapacity) {
  uint32_t out[4] = {0, 0, 0, 0};
  EXPECT_EQ(c_->GitListOids(list_, out, 4), 3);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 3), ids_);
  EXPECT_EQ(out[3], 0u);
  uint32_t two[3] = {0, 0, 0};
  EXPECT_EQ(c_->GitListOids(list_, two, 2), 3);
  EXPECT_EQ(two[2], 0u);
  EXPECT_EQ(two[1], ids_[1]);
  EXPECT_EQ(c_->GitListOids(list_, nullptr, 9), 3);
  EXPECT_EQ(c_->GitListOids(list_, out, 0), 3);
  EXPECT_EQ(c_->GitListOids(0x7777, out, 4), 0);
  ExpectOnlyTheRoot();
}

TEST_F(GitTest, TheHashTextNeedsRoomForAllOfIt) {
  uint8_t out[64] = {};
  EXPECT_EQ(c_->GitReadObjSha(list_, ids_[0], out, 39), -40);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(c_->GitReadObjSha(list_, ids_[0], out, 40), 40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 41), std::string(40, 'a') + '\0');
  EXPECT_EQ(c_->GitReadObjSha(list_, ids_[2], out, 64), 2);
  EXPECT_EQ(c_->GitReadObjSha(list_, 999, out, 64), 0);
  ExpectOnlyTheRoot();
}

TEST_F(GitTest, TheRawBytesWholeOrByWindow) {
  uint8_t out[64] = {};
  EXPECT_EQ(c_->GitReadObjRaw(list_, ids_[1], out, 64), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "raw:b");
  EXPECT_EQ(c_->GitReadObjRaw(list_, ids_[1], out, 4), -5);
  EXPECT_EQ(c_->GitReadObjRawWindow(list_, ids_[2], out, 64, 0), 6);
  EXPECT_EQ(c_->GitReadObjRawWindow(list_, ids_[2], out, 2, 3), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), ":c");
  EXPECT_EQ(c_->GitReadObjRawWindow(list_, ids_[2], out, 64, 6), 0);
  EXPECT_EQ(c_->GitReadObjRawWindow(list_, 999, out, 64, 0), 0);
  ExpectOnlyTheRoot();
}

TEST_F(GitTest, AnElementOfAnotherClassHasNoHashAndNoBytes) {
  Template("TOther", {"string", "sha"});
  const std::vector<uint32_t> other = InsertRows(list_, "TOther", "sha", {"zz"});
  ASSERT_EQ(other.size(), 1u);
  const std::vector<uint32_t> empty = InsertRows(list_, "TGitObjFlat", "sha", {"e"});
  ASSERT_EQ(empty.size(), 1u);
  uint8_t out[8] = {};
  EXPECT_EQ(c_->GitReadObjSha(list_, other[0], out, 8), 0);
  EXPECT_EQ(c_->GitReadObjRaw(list_, other[0], out, 8), 0);
  // Empty bytes read as nothing, the same as a failure.
  EXPECT_EQ(c_->GitReadObjRaw(list_, empty[0], out, 8), 0);
  EXPECT_EQ(c_->GitReadObjSha(list_, empty[0], out, 8), 1);
  // Every element counts, whatever its class.
  EXPECT_EQ(c_->GitListOids(list_, nullptr, 0), 5);
  ExpectOnlyTheRoot();
}

// The built-ins take each argument as the address of its storage: the
// buffer is the pointer that storage holds, and a null one has no room.
TEST_F(GitTest, TheBuiltInsReadTheirArgumentsStorage) {
  uint64_t ref = list_;
  uint32_t ids[4] = {};
  uint64_t buffer = reinterpret_cast<uint64_t>(ids);
  uint64_t capacity = 4;
  uint64_t* args[3] = {&ref, &buffer, &capacity};
  uint64_t result[12] = {};
  (void)Bi_git_list_oids(args, 3, result);
  EXPECT_EQ(result[3], 3u);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 3), ids_);
  uint64_t none = 0;
  args[1] = &none;
  (void)Bi_git_list_oids(args, 3, result);
  EXPECT_EQ(result[3], 3u);
  args[1] = nullptr;
  (void)Bi_git_list_oids(args, 3, result);
  EXPECT_EQ(result[3], 0u);
  char text[64] = {};
  uint64_t id = ids_[0];
  uint64_t at = reinterpret_cast<uint64_t>(text);
  uint64_t room = 64;
  uint64_t* read[4] = {&ref, &id, &at, &room};
  (void)Bi_git_read_obj_sha(read, 4, result);
  EXPECT_EQ(result[3], 40u);
  EXPECT_EQ(std::string(text), std::string(40, 'a'));
  read[2] = &none;
  (void)Bi_git_read_obj_sha(read, 4, result);
  EXPECT_EQ(static_cast<int64_t>(result[3]), -40);
  read[2] = &at;
  id = ids_[1];
  (void)Bi_git_read_obj_raw(read, 4, result);
  EXPECT_EQ(result[3], 5u);
  uint64_t start = 4;
  uint64_t* window[5] = {&ref, &id, &at, &room, &start};
  (void)Bi_git_read_obj_raw_win(window, 5, result);
  EXPECT_EQ(result[3], 1u);
  EXPECT_EQ(text[0], 'b');
  ExpectOnlyTheRoot();
}

}  // namespace
