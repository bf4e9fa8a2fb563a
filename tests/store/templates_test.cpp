// Template records of the store's high level: the field type table, the
// data size rule with its chunk padding, and the bytes of a built record.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "memory/heaps.h"
#include "store/high/hl_templates.h"
#include "store/store.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::TemplateField;
using zav::TUlmarHL;

uint32_t U32At(const uint8_t* p, size_t off) {
  uint32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}

uint32_t DataSizeOf(const std::vector<uint32_t>& sizes) {
  uint32_t size = 0;
  uint32_t rem = zav::kDataChunkBytes;
  for (uint32_t s : sizes) zav::AddDataField(&size, &rem, s);
  return size;
}

TEST(TemplateRecordTest, FieldTypesAreFoundByExactName) {
  struct Case {
    const char* name;
    int64_t code;  // -1: not a field type
  } cases[] = {{"BYTE", 1},   {"DWORD", 3},  {"double", 10}, {"matrix", 15}, {"string", 16}, {"DATE", 17},
               {"BINARY", 18}, {"LIST", 19}, {"PARENT", 20}, {"BBLOK", 22},  {"dword", -1},  {"DWOR", -1},
               {"DWORDS", -1}, {"%%%%", -1}, {"", -1},       {"CVN_UINT", 3}};
  for (const Case& c : cases) {
    const zav::FieldType* t = zav::FindFieldType(c.name);
    if (c.code < 0) {
      EXPECT_EQ(t, nullptr) << c.name;
    } else {
      ASSERT_NE(t, nullptr) << c.name;
      EXPECT_EQ(t->Code, static_cast<uint32_t>(c.code)) << c.name;
    }
  }
  for (uint32_t i = 0; i < zav::kFieldTypeCount; ++i) EXPECT_EQ(zav::kFieldTypeTable[i].Code, i);
  EXPECT_EQ(zav::FindFieldType("PARENT")->Size, zav::kFieldNoSize);
}

TEST(TemplateRecordTest, DataSizePadsToTheNextChunk) {
  EXPECT_EQ(DataSizeOf({}), 0u);
  EXPECT_EQ(DataSizeOf({4, 2, 2}), 8u);
  EXPECT_EQ(DataSizeOf(std::vector<uint32_t>(12, 8)), 96u);
  EXPECT_EQ(DataSizeOf(std::vector<uint32_t>(13, 8)), 108u);
  EXPECT_EQ(DataSizeOf({128}), 228u);
  // After a field larger than a chunk the remainder has wrapped: nothing
  // later is padded.
  EXPECT_EQ(DataSizeOf({128, 32, 32, 32, 32}), 356u);
  EXPECT_EQ(DataSizeOf({1, 99, 1}), 101u);
  EXPECT_EQ(DataSizeOf({1, 100}), 200u);
}

TEST(TemplateRecordTest, RecordBytesFollowTheFormat) {
  const TemplateField fields[] = {{3, 0, "Id"}, {16, 0, "Name"}, {16, 0, "Org"}, {19, 0, "List"}};
  uint8_t* rec = nullptr;
  ASSERT_EQ(zav::BuildTemplateRecord("TOrgMembers", 1, 1, fields, 4, &rec), 5);
  ASSERT_NE(rec, nullptr);
  std::vector<uint8_t> want;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const char* s) { want.insert(want.end(), s, s + std::strlen(s)); };
  u32(94);  // total size
  u32(1);   // class id
  u32(1);   // revision
  u32(8);   // data size
  want.push_back(11);
  want.push_back(0);
  text("TOrgMembers");
  u32(0);                   // parents
  u32(0);                   // embedded
  u32(1), u32(4);           // LIST: "List"
  u32(0);                   // BINARY
  u32(3);                   // others
  u32(3), u32(2), u32(16), u32(4), u32(16), u32(3);
  text("List"), text("Id"), text("Name"), text("Org");
  want.resize(94, 0);
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + 94), want);
  EXPECT_EQ(U32At(rec, 0), 94u);
  FreeS(rec);
}

TEST(TemplateRecordTest, EmbeddedAndBinaryFieldsTakeTheirLists) {
  const TemplateField fields[] = {{22, 0, "B"}, {7, 1, "Part"}, {18, 0, "Blob"}, {15, 0, "M"}, {9, 1, "Q"}};
  uint8_t* rec = nullptr;
  ASSERT_EQ(zav::BuildTemplateRecord("T", 4, 2, fields, 5, &rec), 5);
  // 38 + 1 + names (2 + 5 + 5 + 2 + 2) + 8 * 2 embedded + 4 binary + 8 * 2 others
  const uint32_t total = 38 + 1 + 16 + 16 + 4 + 16;
  EXPECT_EQ(U32At(rec, 0), total);
  EXPECT_EQ(U32At(rec, 4), 4u);
  EXPECT_EQ(U32At(rec, 8), 2u);
  EXPECT_EQ(U32At(rec, 12), 4u + 96u + 128u);  // BBLOK 4, pad 96, matrix 128
  size_t at = 18 + 1;
  EXPECT_EQ(U32At(rec, at), 0u);  // parents
  EXPECT_EQ(U32At(rec, at + 4), 2u);
  EXPECT_EQ(U32At(rec, at + 8), 7u);
  EXPECT_EQ(U32At(rec, at + 12), 4u);
  EXPECT_EQ(U32At(rec, at + 16), 9u);
  EXPECT_EQ(U32At(rec, at + 20), 1u);
  EXPECT_EQ(U32At(rec, at + 24), 0u);  // LIST
  EXPECT_EQ(U32At(rec, at + 28), 1u);  // BINARY
  EXPECT_EQ(U32At(rec, at + 32), 4u);
  EXPECT_EQ(U32At(rec, at + 36), 2u);  // others
  at += 40 + 16;
  EXPECT_EQ(rec[at + 11], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + at, 11), "PartQBlobBM");
  FreeS(rec);
}

// The walks' view without the names' look is the whole view's, field by
// field, for a record cut at every length (its total size word lowered):
// it fits once the lists do, the whole view once the names do too. Every
// field is set, whatever the view held before.
TEST(TemplateRecordTest, TheListsViewIsTheWholeViewAtEveryCut) {
  const TemplateField fields[] = {{22, 0, "B"}, {7, 1, "Part"}, {18, 0, "Blob"}, {15, 0, "M"}, {9, 1, "Q"}};
  uint8_t* rec = nullptr;
  ASSERT_EQ(zav::BuildTemplateRecord("T", 4, 2, fields, 5, &rec), 5);
  const uint32_t total = U32At(rec, 0);
  const uint32_t listsEnd = 18 + 1 + 20 + 16 + 4 + 16;
  const uint32_t namesEnd = listsEnd + 11;  // "PartQBlobBM"
  ASSERT_GT(total, namesEnd);
  for (uint32_t cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE(cut);
    std::memcpy(rec, &cut, 4);
    zav::TemplateView whole;
    zav::TemplateView lists;
    std::memset(static_cast<void*>(&whole), 0xAB, sizeof whole);
    std::memset(static_cast<void*>(&lists), 0xAB, sizeof lists);
    EXPECT_EQ(zav::ViewTemplate(rec, &whole), cut >= namesEnd);
    EXPECT_EQ(zav::ViewTemplateLists(rec, &lists), cut >= listsEnd);
    EXPECT_EQ(lists.Revision, whole.Revision);
    EXPECT_EQ(lists.DataSize, whole.DataSize);
    EXPECT_EQ(lists.Name, whole.Name);
    EXPECT_EQ(lists.NameLength, whole.NameLength);
    EXPECT_EQ(lists.Names, whole.Names);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(lists.Counts[i], whole.Counts[i]) << i;
      EXPECT_EQ(lists.Lists[i], whole.Lists[i]) << i;
    }
    if (cut >= listsEnd) {
      EXPECT_EQ(lists.Counts[2], 2u);
      EXPECT_EQ(lists.Counts[4], 1u);
      EXPECT_EQ(lists.Counts[5], 2u);
      EXPECT_EQ(lists.Names, reinterpret_cast<const char*>(rec) + listsEnd);
    }
  }
  FreeS(rec);
}

TEST(TemplateRecordTest, EmptyTemplateAndRefusedFields) {
  uint8_t* rec = nullptr;
  ASSERT_EQ(zav::BuildTemplateRecord("E", 1, 1, nullptr, 0, &rec), 5);
  EXPECT_EQ(U32At(rec, 0), 39u);
  EXPECT_EQ(U32At(rec, 12), 0u);
  FreeS(rec);
  const TemplateField parent[] = {{20, 0, "P"}};
  EXPECT_EQ(zav::BuildTemplateRecord("E", 1, 1, parent, 1, &rec), 3);
  EXPECT_EQ(rec, nullptr);
  const TemplateField bad[] = {{0, 0, "Z"}};
  EXPECT_EQ(zav::BuildTemplateRecord("E", 1, 1, bad, 1, &rec), 3);
}

}  // namespace

namespace {

const uint32_t kTemplateRootId[4] = {0x61, 0x62, 0x63, 0x64};

char* LogPathCopy(const std::string& s) {
  auto* p = static_cast<char*>(AllocSFill(static_cast<int64_t>(s.size() + 1), 0));
  std::memcpy(p, s.data(), s.size());
  return p;
}

class TemplateStoreTest : public zav_test::StoreTest {};

// The records of the template atom, read back after a reopen, hold the
// bytes that were built, and the template atom's gate is in the root record.
TEST_F(TemplateStoreTest, RecordsReachTheFileAndReadBackAfterReopen) {
  const TemplateField a[] = {{3, 0, "Id"}, {16, 0, "Name"}, {16, 0, "Org"}, {19, 0, "List"}};
  const TemplateField b[] = {{1, 1, "Inner"}, {18, 0, "Data"}};
  uint8_t* ra = nullptr;
  uint8_t* rb = nullptr;
  ASSERT_EQ(zav::BuildTemplateRecord("TOrgMembers", 1, 1, a, 4, &ra), 5);
  ASSERT_EQ(zav::BuildTemplateRecord("TOuter", 2, 1, b, 2, &rb), 5);
  const std::vector<uint8_t> wantA(ra, ra + U32At(ra, 0));
  const std::vector<uint8_t> wantB(rb, rb + U32At(rb, 0));

  TUlmarHL* s = TUlmarHL::New();
  ASSERT_NE(s, nullptr);
  s->StorePath = LogPathCopy(log_);
  ASSERT_EQ(s->Create(Path("t.ulm").c_str(), kTemplateRootId), 5);
  EXPECT_EQ(s->Root()->TemplateGate, 0u);
  EXPECT_EQ(s->AppendTemplateRecord(ra, U32At(ra, 0)), 5);
  const uint64_t gate = s->Root()->TemplateGate;
  EXPECT_NE(gate, 0u);
  EXPECT_EQ(s->AppendTemplateRecord(rb, U32At(rb, 0)), 5);
  EXPECT_EQ(s->Root()->TemplateGate, gate);
  FreeS(ra);
  FreeS(rb);
  s->OpenTransactions = 0;
  ASSERT_EQ(s->Close(), 5);
  TUlmarHL::Destroy(s);

  TUlmarHL* again = TUlmarHL::New();
  again->StorePath = LogPathCopy(log_);
  ASSERT_EQ(again->Open(Path("t.ulm").c_str()), 5);
  ASSERT_EQ(again->Root()->TemplateGate, gate);
  zav::StoreHandle* h = again->File->OpenObject(gate, nullptr);
  ASSERT_NE(h, nullptr);
  zav::StorePointer* p = again->File->NewPointer(h);
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> got(wantA.size());
  ASSERT_EQ(again->File->ReadBytes(p, got.data(), got.size()), 5);
  EXPECT_EQ(got, wantA);
  got.assign(wantB.size(), 0);
  ASSERT_EQ(again->File->ReadBytes(p, got.data(), got.size()), 5);
  EXPECT_EQ(got, wantB);
  EXPECT_EQ(again->File->IsAtEnd(p), 1);
  (void)again->File->ReleasePointer(p);
  EXPECT_EQ(again->File->CloseHandle(h), 5);
  EXPECT_EQ(again->Close(), 5);
  TUlmarHL::Destroy(again);
}

}  // namespace

namespace {

std::vector<uint8_t> NameEntries(const std::vector<std::pair<std::string, uint64_t>>& entries) {
  std::vector<uint8_t> out;
  for (const auto& [name, id] : entries) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
  }
  return out;
}

// Names are found in the root's list exactly: whole name, same letter case;
// an empty name ends the list when it is read.
TEST_F(TemplateStoreTest, NamesAreFoundExactlyInTheRootsList) {
  TUlmarHL* s = TUlmarHL::New();
  ASSERT_NE(s, nullptr);
  s->StorePath = LogPathCopy(log_);
  ASSERT_EQ(s->Create(Path("n.ulm").c_str(), kTemplateRootId), 5);
  zav::RootNode* root = s->RootList;
  ASSERT_NE(root, nullptr);
  uint32_t id = 99;
  EXPECT_EQ(s->FindTemplateName(root, "TOrgMembers", &id), 17);  // no list yet
  EXPECT_EQ(id, 99u);

  const uint64_t gate = s->File->CreateListAtom(1, 1, 0);
  ASSERT_NE(gate, 0u);
  const std::vector<uint8_t> bytes =
      NameEntries({{"TOrgMembers", 1}, {"Tother", 2}, {"TOrgMember", 0x100000003}, {"", 4}, {"TLate", 5}});
  zav::StoreHandle* h = s->File->OpenList(gate, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(s->File->WriteAtomData(h, bytes.data(), bytes.size(), 0), 5);
  ASSERT_EQ(s->File->CloseHandle(h), 5);
  root->Record.NameListAtom = gate;

  struct Case {
    const char* name;
    int64_t status;
    uint32_t id;
  } cases[] = {{"TOrgMembers", 5, 1}, {"Tother", 5, 2},  {"TOrgMember", 5, 3}, {"TOrgMembersX", 17, 0},
               {"TOrgMem", 17, 0},    {"tother", 17, 0}, {"TOTHER", 17, 0},    {"TLate", 17, 0},
               {"", 17, 0}};
  for (const Case& c : cases) {
    id = 0;
    EXPECT_EQ(s->FindTemplateName(root, c.name, &id), c.status) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
  EXPECT_EQ(s->FindTemplateName(root, "Tother", nullptr), 5);
  // A field type name wins (the registry's CVN_UINT is an unsigned 32-bit
  // field); any other name is looked up as a template.
  struct TypeCase {
    const char* name;
    uint32_t code;
    uint64_t flag;
  } types[] = {{"DWORD", 3, 0}, {"LIST", 19, 0}, {"Tother", 2, 1}, {"dword", 0, 1}, {"CVN_UINT", 3, 0}};
  for (const TypeCase& t : types) {
    uint64_t flag = 7;
    EXPECT_EQ(s->FieldTypeCode(root, t.name, &flag), t.code) << t.name;
    EXPECT_EQ(flag, t.flag) << t.name;
  }
  EXPECT_EQ(root->NameListCount, 3u);
  EXPECT_EQ(root->NameListSize, bytes.size());
  s->OpenTransactions = 0;
  ASSERT_EQ(s->Close(), 5);
  TUlmarHL::Destroy(s);
}

}  // namespace

namespace {

// Without an open store a name lookup answers 0 and leaves status 2, and a
// type name that is no field type then gives code 0.
TEST_F(TemplateStoreTest, NameLookupWithoutAnOpenStoreAnswersZero) {
  TUlmarHL* s = TUlmarHL::New();
  ASSERT_NE(s, nullptr);
  zav::RootNode node = {};
  node.Record.NameListAtom = 1;
  uint32_t id = 99;
  zav::LastStoreError = 0;
  EXPECT_EQ(s->FindTemplateName(&node, "TOrgMembers", &id), 0);
  EXPECT_EQ(zav::LastStoreError, 2);
  EXPECT_EQ(id, 99u);
  uint64_t flag = 0;
  EXPECT_EQ(s->FieldTypeCode(&node, "TOrgMembers", &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(zav::LastStoreError, 30);
  EXPECT_EQ(s->FieldTypeCode(&node, "QWORD", &flag), 4u);
  EXPECT_EQ(flag, 0u);
  TUlmarHL::Destroy(s);
}

}  // namespace
