// The row engine and the SELECT statement over scripted row sources: the
// answers of the reads (unreadable rows, failed reads, the end), the
// direct object id, the order of rows by obj_id, and the refusals of the
// statement before it reads. No store is opened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/values.h"
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/high/ulmar_hl.h"
#include "store/query/query_parser.h"
#include "store/statements/query_select.h"
#include "store/statements/query_sources.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/object_test_util.h"

namespace zav {
namespace {

std::vector<std::string>* g_Sink = nullptr;

int64_t Capture(TExprParser*, const char* message) {
  if (g_Sink != nullptr) g_Sink->push_back(message);
  return 3;
}

// Answers its reads from a script: each entry the answer and the object
// id of the row it delivers; past the end it answers 3.
class ScriptedSource : public TQuerySource {
 public:
  struct Read {
    int64_t answer;
    uint64_t id;
  };
  int64_t First(Variant*, uint64_t* position) override { return Take(position); }
  int64_t Next(Variant*, uint64_t*, uint64_t* position) override { return Take(position); }
  int64_t Seek(Variant*, const uint64_t* id) override {
    ++seeks;
    seekId = *id;
    return seekAnswer;
  }
  int64_t Release() override { return 0; }  // the test owns it
  int64_t Take(uint64_t* position) {
    ++reads;
    if (at >= script.size()) return 3;
    const Read r = script[at++];
    *position = r.id;
    if (r.answer == 0 && failCode != 0) storeErrorCode = failCode;
    return r.answer;
  }
  std::vector<Read> script;
  size_t at = 0;
  uint64_t reads = 0;
  uint64_t seeks = 0;
  uint64_t seekId = 0;
  int64_t seekAnswer = 1;
  int64_t failCode = 0;
};

// Answers 4 for its first count reads, then one row, then no more.
class UnreadableSource : public ScriptedSource {
 public:
  int64_t First(Variant*, uint64_t* position) override { return Step(position); }
  int64_t Next(Variant*, uint64_t*, uint64_t* position) override { return Step(position); }
  int64_t Step(uint64_t* position) {
    ++reads;
    if (reads <= count) return 4;
    if (reads == count + 1) {
      *position = 77;
      return 1;
    }
    return 3;
  }
  uint64_t count = 0;
};

class QuerySelectTest : public ::testing::Test {
 protected:
  QuerySelectTest() : e({{object_test::ClassPlan("Row", 48, {kTypeInt}), ItemClass()}}) {}
  // A record class whose members Name, Age, Spare and Weight lie at 8,
  // 32, 56 and 80.
  static object_test::ClassPlan ItemClass() {
    object_test::ClassPlan plan("TItem", 104, {kTypeVariant, kTypeVariant, kTypeVariant, kTypeVariant});
    plan.members = {{"Name", 8, ""}, {"Age", 32, ""}, {"Spare", 56, ""}, {"Weight", 80, ""}};
    return plan;
  }
  void SetUp() override {
    p = NewQueryParser();
    ASSERT_NE(p, nullptr);
    p->errorHook = &Capture;
    g_Sink = &messages;
    (void)TakeStoreErrorCode();
    (void)TakeStoreErrorText();
  }
  void TearDown() override {
    p->ResetRunMemory();
    TQueryParser::Destroy(p);
    g_Sink = nullptr;
    (void)TakeStoreErrorCode();
    (void)TakeStoreErrorText();
  }
  // Reads the statement without its ";": its records stay current.
  void Scan(const std::string& text) {
    messages.clear();
    p->ResetRunMemory();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    p->Parse(copy.data(), text.size());
    ASSERT_NE(p->current, nullptr);
  }
  // A statement over the one source, its conditions and keys prepared.
  TSelectStatement* Over(TQuerySource* source) {
    void* memory = AllocSFill(sizeof(TSelectStatement), 0);
    auto* s = new (memory) TSelectStatement();
    s->parser = p;
    s->accessTable = static_cast<AccessEntry*>(AllocSFill(sizeof(AccessEntry), 0));
    s->accessTable[0].source = source;
    s->sourceCount = 1;
    source->statement = s;
    StatementRecord* r = p->current;
    if (r->conditions.active != 0) {
      EXPECT_EQ(s->PrepareConditions(&r->conditions), 1);
    }
    s->keyCount = r->orderList.count;
    if (s->keyCount != 0) {
      auto* keys = static_cast<FieldRef*>(p->AllocParseMem(s->keyCount * sizeof(FieldRef)));
      uint64_t k = 0;
      for (QueryNode* key = r->orderList.first; key != nullptr; key = key->next, ++k) {
        EXPECT_EQ(s->ResolveFieldRef(key, keys + k, nullptr), 1);
      }
      s->keyRefs = keys;
    }
    return s;
  }
  // The object ids of the result in order, groups walked in place.
  static std::vector<uint64_t> Ids(ResultRow* list) {
    std::vector<uint64_t> ids;
    for (ResultRow* r = list; r != nullptr; r = r->next) {
      if (r->groupHead != nullptr) {
        const std::vector<uint64_t> inner = Ids(r->groupHead);
        ids.insert(ids.end(), inner.begin(), inner.end());
      } else {
        ids.push_back(r->positions[0].value);
      }
    }
    return ids;
  }
  void Finish(TSelectStatement* s) {
    FreeResultRows(static_cast<ResultRow*>(s->resultHead));
    s->resultHead = s->resultTail = nullptr;
    (void)s->Release();
  }

  object_test::Executive e;
  TQueryParser* p = nullptr;
  std::vector<std::string> messages;
};

TEST_F(QuerySelectTest, RowsArriveInReadOrderUntilTheSourceEnds) {
  Scan("SELECT a FROM pa : &1");
  ScriptedSource source;
  source.script = {{1, 4}, {1, 2}, {1, 9}};
  TSelectStatement* s = Over(&source);
  EXPECT_EQ(Select(s), 1);
  EXPECT_EQ(Ids(static_cast<ResultRow*>(s->resultHead)), (std::vector<uint64_t>{4, 2, 9}));
  EXPECT_EQ(s->currentRow, nullptr);
  EXPECT_TRUE(messages.empty());
  Finish(s);
}

TEST_F(QuerySelectTest, AnEmptySourceGivesAnEmptyResult) {
  Scan("SELECT a FROM pa : &1");
  ScriptedSource source;
  TSelectStatement* s = Over(&source);
  EXPECT_EQ(Select(s), 1);
  EXPECT_EQ(s->resultHead, nullptr);
  EXPECT_EQ(source.reads, 1u);
  Finish(s);
}

TEST_F(QuerySelectTest, UnreadableRowsAreSkippedUpToTheLimit) {
  Scan("SELECT a FROM pa : &1");
  UnreadableSource source;
  source.count = kUnreadableRowLimit;
  TSelectStatement* s = Over(&source);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Select(s), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Ids(static_cast<ResultRow*>(s->resultHead)), (std::vector<uint64_t>{77}));
  Finish(s);
}

TEST_F(QuerySelectTest, OneUnreadableRowTooManyEndsTheSelect) {
  Scan("SELECT a FROM pa : &1");
  UnreadableSource source;
  source.count = kUnreadableRowLimit + 1;
  TSelectStatement* s = Over(&source);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Select(s), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Select: 100001 consecutive unreadable rows with no match - aborting query (corrupt collection?)\n");
  EXPECT_EQ(s->resultHead, nullptr);
  EXPECT_EQ(s->currentRow, nullptr);
  Finish(s);
}

TEST_F(QuerySelectTest, FailedReadsReportWhatTheStoreSaid) {
  struct Row {
    int64_t code;
    const char* text;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {38, nullptr,
       {"SELECT: an encrypted page failed its integrity check (tampered, corrupt or wrong key); the result is "
        "incomplete"}},
      {29797, "Thing",
       {"SELECT: the record class Thing is not a database class (no member has a db attribute): declare it in "
        "the attrib form, e.g. shared class attrib(db_col, <collection>) Thing { variant attrib(db, d_string) "
        "Name; }"}},
      {5, nullptr, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    Scan("SELECT a FROM pa : &1");
    ScriptedSource source;
    source.script = {{1, 1}, {0, 0}};
    source.failCode = row.code;
    storeErrorText = row.text;
    TSelectStatement* s = Over(&source);
    EXPECT_EQ(Select(s), 0);
    EXPECT_EQ(messages, row.expected);
    // The rows read before the failure stay.
    EXPECT_EQ(Ids(static_cast<ResultRow*>(s->resultHead)), (std::vector<uint64_t>{1}));
    DropResultRow(static_cast<ResultRow*>(s->currentRow), 1);
    s->currentRow = nullptr;
    Finish(s);
  }
}

TEST_F(QuerySelectTest, ADirectObjectIdReadsThatRowAlone) {
  Scan("SELECT a FROM pa : &1 WHERE obj_id = 17 AND a = 1");
  ScriptedSource source;
  TSelectStatement* s = Over(&source);
  EXPECT_EQ(s->directObjectId, 17u);
  EXPECT_EQ(Select(s), 1);
  EXPECT_EQ(source.seeks, 1u);
  EXPECT_EQ(source.seekId, 17u);
  EXPECT_EQ(source.reads, 0u);
  // The row is kept whatever its a holds (the source gave no object).
  EXPECT_EQ(Ids(static_cast<ResultRow*>(s->resultHead)), (std::vector<uint64_t>{17}));
  Finish(s);
  // An unreadable row there ends the select with no row.
  Scan("SELECT a FROM pa : &1 WHERE obj_id = 17");
  ScriptedSource unreadable;
  unreadable.seekAnswer = 4;
  s = Over(&unreadable);
  EXPECT_EQ(Select(s), 1);
  EXPECT_EQ(s->resultHead, nullptr);
  DropResultRow(static_cast<ResultRow*>(s->currentRow), 1);
  s->currentRow = nullptr;
  Finish(s);
}

TEST_F(QuerySelectTest, OrderByObjectIdIsUnsigned) {
  Scan("SELECT a FROM pa : &1 ORDER BY obj_id");
  ScriptedSource source;
  source.script = {{1, 5}, {1, 3}, {1, ~uint64_t{0}}, {1, 9}, {1, 3}, {1, 10}};
  TSelectStatement* s = Over(&source);
  EXPECT_EQ(Select(s), 1);
  EXPECT_EQ(Ids(static_cast<ResultRow*>(s->resultHead)), (std::vector<uint64_t>{3, 3, 5, 9, 10, ~uint64_t{0}}));
  // The list runs the same way back from its tail.
  std::vector<uint64_t> back;
  for (auto* r = static_cast<ResultRow*>(s->resultTail); r != nullptr; r = r->prev) back.push_back(r->positions[0].value);
  EXPECT_EQ(back, (std::vector<uint64_t>{~uint64_t{0}, 10, 9, 5, 3, 3}));
  Finish(s);
}

TEST_F(QuerySelectTest, RefusalsBeforeAnyRowIsRead) {
  struct Row {
    int64_t lastStatus;
    int64_t code;
    const char* text;
    const char* expected;
  };
  const Row rows[] = {
      {17, 0, nullptr, "Mm not found"},
      {0, 0, nullptr, "Preparing collection failed"},
      {0, 29797, "Thing",
       "SELECT: the record class Thing is not a database class (no member has a db attribute): declare it in the "
       "attrib form, e.g. shared class attrib(db_col, <collection>) Thing { variant attrib(db, d_string) Name; }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    // No connection: the collection cannot be made.
    Scan("SELECT a FROM c");
    LastStoreError = row.lastStatus;
    storeErrorCode = row.code;
    storeErrorText = row.text;
    void* memory = AllocSFill(sizeof(TSelectStatement), 0);
    auto* s = new (memory) TSelectStatement();
    s->parser = p;
    EXPECT_EQ(s->Execute(), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{row.expected}));
    (void)s->Release();
    LastStoreError = 0;
  }
}

TEST_F(QuerySelectTest, OutputsOfAnotherFormAreRefused) {
  // An id output and a collection-id output that are neither a named
  // variable nor a single caller argument.
  Scan("SELECT a FROM pa : &1");
  p->current->oidOut.first = NewQueryNode(p, QnInteger, 5);
  p->current->cidOut.first = NewQueryNode(p, QnInteger, 5);
  Variant array = {};
  Variant* cell = array_test::SetCell(&array, {0});
  ASSERT_NE(cell, nullptr);
  const Variant object = {kTypeObject, e.New(0, 1), 0};
  (void)ExecEq_VARIANT(cell, &object, kTypeVariant, 0);
  const uint64_t before = e.Count(object.value);
  uint64_t table[1] = {reinterpret_cast<uint64_t>(&array)};
  p->variables = table;
  p->variableCount = 1;
  void* memory = AllocSFill(sizeof(TSelectStatement), 0);
  auto* s = new (memory) TSelectStatement();
  s->parser = p;
  p->current->toList()->first = nullptr;
  EXPECT_EQ(s->Execute(), 1);
  // The collection ids are refused when the sources are bound, the row
  // ids when the row is output.
  EXPECT_EQ(messages, (std::vector<std::string>{"Incorrect corvane syntax(cid)", "Incorrect corvane syntax"}));
  (void)s->Release();
  p->variables = nullptr;
  p->variableCount = 0;
  // The row's reference went back when the result was freed.
  EXPECT_EQ(e.Count(object.value), before);
  (void)ClearVariant(&array);
}

TEST_F(QuerySelectTest, RowsTheEarlyTestTurnsDownAreNeverResultRows) {
  Scan("SELECT a FROM pa : &1");
  ScriptedSource source;
  // The first row and a later one come back turned down.
  source.script = {{kRowTurnedDown, 1}, {1, 2}, {kRowTurnedDown, 3}, {kRowTurnedDown, 5}, {1, 4}, {kRowTurnedDown, 6}};
  TSelectStatement* s = Over(&source);
  EXPECT_EQ(Select(s), 1);
  EXPECT_EQ(Ids(static_cast<ResultRow*>(s->resultHead)), (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(s->currentRow, nullptr);
  EXPECT_TRUE(messages.empty());
  Finish(s);
}

// A row of the template Name (text), Age (DWORD), Weight (double) over the
// TItem class, as the store gives its image: the fixed part, then the text.
struct ImageRow {
  std::string name;
  uint32_t age;
  double weight;
};

std::vector<uint8_t> RowImage(const ImageRow& r) {
  std::vector<uint8_t> image(18 + r.name.size() + 1, 0);
  const uint32_t at = 18;
  const auto length = static_cast<uint16_t>(r.name.size() + 1);  // the store keeps the text's 0
  std::memcpy(image.data(), &at, 4);
  std::memcpy(image.data() + 4, &length, 2);
  std::memcpy(image.data() + 6, &r.age, 4);
  std::memcpy(image.data() + 10, &r.weight, 8);
  std::memcpy(image.data() + 18, r.name.data(), r.name.size());
  return image;
}

TEST_F(QuerySelectTest, TheEarlyTestReadsTheConditionsOnTheStoredImage) {
  RowTemplateField name = {"Name", 4, 0, 16, 7, 8, nullptr};
  RowTemplateField age = {"Age", 3, 1, 3, 6, 32, nullptr};
  RowTemplateField weight = {"Weight", 6, 2, 10, 4, 80, nullptr};
  name.next = &age;
  age.next = &weight;
  TemplateDescriptor templ = {};
  templ.first = &name;
  templ.last = &weight;
  templ.scriptClass = e.Class(0, 2);
  struct Case {
    const char* where;
    ImageRow row;
    bool turnedDown;
  };
  const Case cases[] = {
      {"Age = 3", {"bob", 3, 0.5}, false},
      {"Age = 3", {"bob", 4, 0.5}, true},
      {"Age gt 3", {"bob", 4000000000u, 0.5}, false},
      // Each comparison of two whole numbers on both sides of its edge.
      {"Age != 3", {"bob", 3, 0.5}, true},
      {"Age != 3", {"bob", 2, 0.5}, false},
      {"Age gt 3", {"bob", 3, 0.5}, true},
      {"Age gteq 3", {"bob", 3, 0.5}, false},
      {"Age gteq 3", {"bob", 2, 0.5}, true},
      {"Age le 3", {"bob", 3, 0.5}, true},
      {"Age le 3", {"bob", 2, 0.5}, false},
      {"Age leeq 3", {"bob", 3, 0.5}, false},
      {"Age leeq 3", {"bob", 4, 0.5}, true},
      {"Name = 'bob'", {"bob", 3, 0.5}, false},
      {"Name = 'bob'", {"bo", 3, 0.5}, true},
      {"Name le 'bob'", {"bobby", 3, 0.5}, true},
      // A text never written reads as the empty text.
      {"Name = ''", {"", 3, 0.5}, false},
      {"Name != ''", {"", 3, 0.5}, true},
      {"Name = 0", {"", 3, 0.5}, true},
      {"Weight gt 0", {"bob", 3, 0.5}, false},
      {"Weight leeq 0", {"bob", 3, 0.5}, true},
      // A member the class lacks reads as 0.
      {"Legs = 0", {"bob", 3, 0.5}, false},
      {"Legs != 0", {"bob", 3, 0.5}, true},
      // A member of the class no field of the template fills keeps what
      // the object held: the image cannot tell.
      {"Spare = 1", {"bob", 3, 0.5}, false},
      {"Spare = 1 AND Age = 4", {"bob", 3, 0.5}, false},
      {"Age = 4 AND Spare = 1", {"bob", 3, 0.5}, true},
      {"Age = 9 OR Name = 'bob'", {"bob", 3, 0.5}, false},
      {"Age = 3 AND Name = 'x'", {"bob", 3, 0.5}, true},
      {"Age = 3 OR Age = 9 AND Name = 'x'", {"bob", 3, 0.5}, true},
      {"Age = 9 OR Age = 3 AND Name = 'bob'", {"bob", 3, 0.5}, false},
  };
  for (const Case& c : cases) {
    Scan(std::string("SELECT a FROM pa : &1 WHERE ") + c.where);
    ScriptedSource source;
    TSelectStatement* s = Over(&source);
    ASSERT_TRUE(ConditionsReadWithoutFault(s)) << c.where;
    const std::vector<uint8_t> image = RowImage(c.row);
    EXPECT_EQ(RowImageTurnsDown(s, &templ, image.data(), 7), c.turnedDown) << c.where << " on " << c.row.name << "/"
                                                                          << c.row.age;
    EXPECT_TRUE(messages.empty()) << c.where;
    Finish(s);
  }
}

// A row of the template Name (text), Age (of the store type given) and
// Weight (double), its fields one after another, then the text.
std::vector<uint8_t> RowImageWithAge(uint64_t ageType, int64_t age, const std::string& name) {
  const uint64_t width = RowFieldWidth(ageType);
  const auto at = static_cast<uint32_t>(6 + width + 8);
  std::vector<uint8_t> image(at + name.size() + 1, 0);
  const auto length = static_cast<uint16_t>(name.size() + 1);
  const double weight = 0.5;
  std::memcpy(image.data(), &at, 4);
  std::memcpy(image.data() + 4, &length, 2);
  std::memcpy(image.data() + 6, &age, width);  // little-endian: the low bytes
  std::memcpy(image.data() + 6 + width, &weight, 8);
  std::memcpy(image.data() + at, name.data(), name.size());
  return image;
}

TEST_F(QuerySelectTest, TheQuickFormOfThePlanAnswersAsTheWholePlan) {
  struct Case {
    const char* where;
    uint64_t ageType;  // 1 BYTE, 2 WORD, 3 DWORD, 4 QWORD, 5-7 their signed forms
    int64_t age;
    const char* name;
    bool quick;       // the quick form takes the plan
    bool turnedDown;  // the whole plan's answer
  };
  const Case cases[] = {
      // Whole numbers of every width against a literal, on both sides of
      // each comparison's edge.
      {"Age = 3", 3, 3, "bob", true, false},
      {"Age = 3", 3, 4, "bob", true, true},
      {"Age = 4294967295", 3, 4294967295, "bob", true, false},
      {"Age gt 3", 1, 200, "bob", true, false},
      {"Age = 255", 1, 255, "bob", true, false},
      {"Age = 65535", 2, 65535, "bob", true, false},
      {"Age leeq 65534", 2, 65535, "bob", true, true},
      {"Age gteq 3", 3, 3, "bob", true, false},
      {"Age gteq 3", 3, 2, "bob", true, true},
      {"Age le 3", 3, 3, "bob", true, true},
      {"Age le 3", 3, 2, "bob", true, false},
      {"Age leeq 3", 3, 3, "bob", true, false},
      {"Age leeq 3", 3, 4, "bob", true, true},
      {"Age != 3", 3, 3, "bob", true, true},
      {"Age != 3", 3, 2, "bob", true, false},
      {"Age le 0", 3, 0, "bob", true, true},
      // Signed fields keep their sign, and are ordered against the literal
      // as unsigned words, as the whole plan orders them.
      {"Age gt 3", 5, -1, "bob", true, false},
      {"Age le 0", 6, -2, "bob", true, true},
      {"Age = 65535", 6, -1, "bob", true, true},
      {"Age = 255", 5, -1, "bob", true, true},
      {"Age leeq 2147483647", 7, -2147483647 - 1, "bob", true, true},
      {"Age gt 2147483647", 7, -5, "bob", true, false},
      {"Age = 127", 5, 127, "bob", true, false},
      // Texts, byte by byte, then by length; the image's closing 0 is no
      // part of the text.
      {"Name = 'bob'", 3, 3, "bob", true, false},
      {"Name = 'bob'", 3, 3, "bo", true, true},
      {"Name gteq 'bob'", 3, 3, "bobby", true, false},
      {"Name le 'bob'", 3, 3, "bo", true, false},
      {"Name le 'bob'", 3, 3, "boc", true, true},
      {"Name gt 'b'", 3, 3, "a", true, true},
      {"Name = ''", 3, 3, "", true, false},
      {"Name != ''", 3, 3, "", true, true},
      // AND alone: every item holds, or one does not.
      {"Age = 3 AND Name = 'bob'", 3, 3, "bob", true, false},
      {"Age = 3 AND Name = 'bo'", 3, 3, "bob", true, true},
      {"Name = 'bo' AND Age = 3", 3, 3, "bob", true, true},
      {"Age gt 1 AND Age le 5 AND Name = 'bob'", 1, 4, "bob", true, false},
      {"Age gt 1 AND Age le 5 AND Name = 'bob'", 1, 5, "bob", true, true},
      {"Age gt 1 AND Age le 5 AND Name = 'bob'", 1, 1, "bob", true, true},
      // Shapes the quick form leaves to the whole plan.
      {"Age = 3 OR Age = 4", 3, 4, "bob", false, false},
      {"Age = 9 OR Name = 'bob'", 3, 3, "bob", false, false},
      {"Age = 3 OR Age = 9 AND Name = 'x'", 3, 3, "bob", false, true},
      {"Age = 3.5", 3, 3, "bob", false, true},
      {"Age != 3.5", 3, 3, "bob", false, false},
      {"Age = 'x'", 3, 3, "bob", false, true},
      {"Age != 'x'", 3, 3, "bob", false, false},
      {"Name = 0", 3, 3, "", false, true},
      {"Weight gt 0", 3, 3, "bob", false, false},
      {"Age = 3", 4, 3, "bob", false, false},
      {"Age = 3", 4, 4, "bob", false, true},
      {"Legs = 0", 3, 3, "bob", false, false},
      {"Legs != 0 AND Age = 3", 3, 3, "bob", false, true},
      {"Spare = 1 AND Age = 4", 3, 3, "bob", false, false},
      {"Age = 4 AND Spare = 1", 3, 3, "bob", false, true},
      // The object id by its own word: no plan at all, the row goes to
      // the whole test.
      {"obj_id gt 7", 3, 3, "bob", false, false},
  };
  for (const Case& c : cases) {
    RowTemplateField name = {"Name", 4, 0, 16, 7, 8, nullptr};
    RowTemplateField age = {"Age", 3, 1, c.ageType, 6, 32, nullptr};
    RowTemplateField weight = {"Weight", 6, 2, 10, 4, 80, nullptr};
    name.next = &age;
    age.next = &weight;
    TemplateDescriptor templ = {};
    templ.first = &name;
    templ.last = &weight;
    templ.scriptClass = e.Class(0, 2);
    Scan(std::string("SELECT a FROM pa : &1 WHERE ") + c.where);
    ScriptedSource source;
    TSelectStatement* s = Over(&source);
    const std::vector<uint8_t> image = RowImageWithAge(c.ageType, c.age, c.name);
    bool quick = !c.quick, whole = !c.turnedDown;
    const std::string what = std::string(c.where) + " on " + c.name + "/" + std::to_string(c.age) + " of type " +
                             std::to_string(c.ageType);
    bool fixed = !c.turnedDown;
    EXPECT_EQ(RowImageTurnsDown(s, &templ, image.data(), 7, &quick, &whole, &fixed), c.turnedDown) << what;
    EXPECT_EQ(quick, c.quick) << what;
    EXPECT_EQ(whole, c.turnedDown) << what;
    // The test of the fixed part answers for a quick form of whole numbers
    // alone (Name is the one text field), and turns nothing down otherwise.
    const bool words = c.quick && std::string(c.where).find("Name") == std::string::npos;
    EXPECT_EQ(fixed, words && c.turnedDown) << what;
    EXPECT_TRUE(messages.empty()) << what << ": " << (messages.empty() ? "" : messages[0]);
    Finish(s);
  }
}

TEST_F(QuerySelectTest, ConditionsThatCanFaultAreLeftToTheWholeRow) {
  for (const char* where : {"Age = &nothing", "Age = 3 OR Name = &missing"}) {
    Scan(std::string("SELECT a FROM pa : &1 WHERE ") + where);
    ScriptedSource source;
    TSelectStatement* s = Over(&source);
    EXPECT_FALSE(ConditionsReadWithoutFault(s)) << where;
    Finish(s);
  }
}

}  // namespace
}  // namespace zav
