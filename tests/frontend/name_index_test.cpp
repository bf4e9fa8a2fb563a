// The name indexes of the parser's lists: for every name they give the
// records the walk from the head meets, in the walk's order, whatever the
// list went through (pushes, splices in front, records leaving at the head
// or further down, their blocks used again, a list cut without notice);
// and through the real parser the duplicate rule and the name lookups of a
// script with hundreds of functions, globals and classes come out as they
// do for a few.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// A record of the shape the indexes read: a name and a next link.
struct Node {
  char* name;
  Node* prev;
  Node* next;
};

// The records of a name as the walk meets them.
std::vector<const Node*> Walk(const Node* head, const char* name) {
  std::vector<const Node*> out;
  for (const Node* n = head; n != nullptr; n = n->next) {
    if (n->name != nullptr && std::string(n->name) == name) out.push_back(n);
  }
  return out;
}

// What a lookup gets: the index's records, or the walk's where the index
// leaves the list to the walk (a short list).
std::vector<const Node*> Indexed(TPardex* p, Node* const* head, const char* name,
                                 int* indexed = nullptr) {
  const NamedRecords named = RecordsNamedIn(p, head, name);
  if (!named.indexed) return Walk(*head, name);
  if (indexed != nullptr) ++*indexed;
  std::vector<const Node*> out;
  for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
    out.push_back(NamedRecord<Node>(l));
  }
  return out;
}

int Length(const Node* head) {
  int n = 0;
  for (; head != nullptr; head = head->next) ++n;
  return n;
}

TEST(NameIndex, AnswersAsTheWalkWhateverTheListWentThrough) {
  ParseFixture f;
  TPardex* p = f.parser;
  // Thirty names over a few hundred records: chains of many records, and
  // enough names for the table to grow.
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("n" + std::to_string(i));
  std::vector<Node> pool(400);
  std::vector<Node*> free;
  for (Node& n : pool) free.push_back(&n);
  Node* head = nullptr;
  std::mt19937 random(55);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto push = [&]() {
    if (free.empty()) return;
    Node* n = free.back();
    free.pop_back();
    // A record without a name now and then: never found, but listed.
    n->name = pick(10) == 0 ? nullptr : names[static_cast<size_t>(pick(30))].data();
    n->prev = nullptr;
    n->next = head;
    if (head != nullptr) head->prev = n;
    head = n;
  };
  auto unlink = [&](Node* n) {
    RecordLeavesList(p, &head, n);
    if (n->prev != nullptr) {
      n->prev->next = n->next;
    } else {
      head = n->next;
    }
    if (n->next != nullptr) n->next->prev = n->prev;
    free.push_back(n);  // its block is used again by a later push
  };
  int answered = 0;
  for (int step = 0; step < 6000; ++step) {
    const int op = pick(100);
    if (op < 45) {
      push();
    } else if (op < 55) {
      for (int k = pick(5); k >= 0; --k) push();  // several in front at once
    } else if (op < 65 && head != nullptr) {
      unlink(head);
    } else if (op < 72 && head != nullptr) {
      Node* n = head;
      for (int k = pick(20); k > 0 && n->next != nullptr; --k) n = n->next;
      unlink(n);
    } else if (op < 73 && head != nullptr && head->next != nullptr) {
      // Cut without notice: the records in front are dropped for good.
      Node* cut = head->next;
      cut->prev = nullptr;
      head = cut;
    } else {
      const char* name = names[static_cast<size_t>(pick(30))].c_str();
      ASSERT_EQ(Indexed(p, &head, name, &answered), Walk(head, name)) << "step " << step << " " << name;
    }
  }
  ASSERT_GE(Length(head), 16);
  for (const std::string& name : names) {
    EXPECT_EQ(Indexed(p, &head, name.c_str(), &answered), Walk(head, name.c_str()));
  }
  EXPECT_TRUE(Indexed(p, &head, "absent").empty());
  EXPECT_GT(answered, 1000);  // the index answered, not only the walk
}

// Two lists are indexed apart; forgetting one leaves the other. A short
// list is left to the walk.
TEST(NameIndex, ListsAreIndexedApart) {
  ParseFixture f;
  TPardex* p = f.parser;
  char x[] = "x";
  char y[] = "y";
  std::vector<Node> a(20, Node{y, nullptr, nullptr});
  std::vector<Node> b(20, Node{y, nullptr, nullptr});
  a[7].name = x;
  b[3].name = x;
  for (size_t i = 0; i + 1 < a.size(); ++i) a[i].next = &a[i + 1];
  for (size_t i = 0; i + 1 < b.size(); ++i) b[i].next = &b[i + 1];
  Node* first = &a[0];
  Node* second = &b[0];
  Node* tiny = &a[12];  // the last eight of the first list
  int answered = 0;
  EXPECT_EQ(Indexed(p, &first, "x", &answered), std::vector<const Node*>{&a[7]});
  EXPECT_EQ(Indexed(p, &second, "x", &answered), std::vector<const Node*>{&b[3]});
  ForgetListIndex(p, &first);
  EXPECT_EQ(Indexed(p, &first, "x", &answered), std::vector<const Node*>{&a[7]});
  EXPECT_EQ(Indexed(p, &second, "x", &answered), std::vector<const Node*>{&b[3]});
  EXPECT_EQ(answered, 4);
  EXPECT_FALSE(RecordsNamedIn(p, &tiny, "y").indexed);
}

// Through the parser: a script's functions, declared by prototype first
// and defined later in the other order, with overloads and a second
// definition, make the list and the messages the rule gives.
TEST(NameIndex, TheDuplicateRuleOverHundredsOfFunctions) {
  constexpr int kNames = 200;
  std::string source;
  for (int k = 0; k < kNames; ++k) source += "int f" + std::to_string(k) + "(int a);\n";
  for (int k = 0; k < kNames; ++k) {
    source += "int g" + std::to_string(k) + "(int a) { return a; }\n";
    source += "int g" + std::to_string(k) + "(string s) { return 1; }\n";
  }
  for (int k = kNames - 1; k >= 0; --k) source += "int f" + std::to_string(k) + "(int a) { return a; }\n";
  source += "int f7(int a) { return 2; }\n";
  source += "int g9(int b);\n";

  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse(source);
  EXPECT_EQ(f.messages,
            std::vector<std::string>{"error: Error: Functions with same name was defined: f7\n"});
  // Head first: the g pairs (the string overload in front), then the f
  // prototypes, each now holding its body.
  std::string expected;
  for (int k = kNames - 1; k >= 0; --k) {
    expected += "g" + std::to_string(k) + " g" + std::to_string(k) + " ";
  }
  for (int k = kNames - 1; k >= 0; --k) expected += "f" + std::to_string(k) + " ";
  std::string listed;
  int bodies = 0;
  for (const FuncRecord* fn = f.parser->funcList; fn != nullptr; fn = fn->next) {
    if (fn->kind != 1) continue;  // the built-ins behind the script's functions
    listed += std::string(fn->name) + " ";
    bodies += fn->withoutBody == 0 ? 1 : 0;
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(bodies, 3 * kNames);
}

// A function header's declarator enters the globals and leaves them at the
// "(": the global declared next may take its block, and must be found.
TEST(NameIndex, GlobalsBetweenFunctionsAreFound) {
  constexpr int kNames = 150;
  std::string source;
  for (int k = 0; k < kNames; ++k) {
    const std::string n = std::to_string(k);
    source += "int f" + n + "() { return 0; }\nint x" + n + ";\nx" + n + " = " + n + ";\n";
  }
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse(source);
  EXPECT_TRUE(f.messages.empty());
  const std::string tree = f.Tree();
  for (int k = 0; k < kNames; ++k) {
    const std::string n = std::to_string(k);
    EXPECT_NE(tree.find(": 18:x" + n + " = " + n + "\n"), std::string::npos) << n;
  }
}

// Hundreds of classes: each object declaration names its own class.
TEST(NameIndex, ClassNamesOverHundredsOfClasses) {
  constexpr int kNames = 150;
  std::string source;
  for (int k = 0; k < kNames; ++k) {
    source += "class C" + std::to_string(k) + "\n{\n   int v" + std::to_string(k) + ";\n};\n";
  }
  for (int k = 0; k < kNames; ++k) source += "C" + std::to_string(k) + " o" + std::to_string(k) + ";\n";
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse(source);
  EXPECT_TRUE(f.messages.empty());
  int checked = 0;
  for (const VarRecord* v = f.parser->globalVars; v != nullptr; v = v->next) {
    if (v->name == nullptr || v->name[0] != 'o') continue;
    ASSERT_NE(v->classRecord, nullptr) << v->name;
    EXPECT_EQ(std::string("C") + (v->name + 1), v->classRecord->name);
    ++checked;
  }
  EXPECT_EQ(checked, kNames);
}

// A function of a hundred locals, some of them named as globals: a name
// is the function's local where it has one, the global where not.
TEST(NameIndex, LocalsOfALongFunction) {
  constexpr int kNames = 100;
  std::string source = "int v7;\nint w7;\nvoid f()\n{\n";
  for (int k = 0; k < kNames; ++k) source += "   int v" + std::to_string(k) + ";\n";
  source += "   v7 = 1;\n   w7 = 2;\n   v99 = 3;\n}\n";
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse(source);
  EXPECT_TRUE(f.messages.empty());
  const FuncRecord* fn = f.parser->funcList;
  ASSERT_NE(fn, nullptr);
  const std::string body = DumpTree(fn->bodyFirst);
  EXPECT_NE(body.find(": 16:v7 = 1\n"), std::string::npos) << body.substr(body.size() - 200);
  EXPECT_NE(body.find(": 18:w7 = 2\n"), std::string::npos);
  EXPECT_NE(body.find(": 16:v99 = 3\n"), std::string::npos);
}

// Functions of as many locals as lie around the length below which a list
// is walked without an index: the first and the last local, a local named
// as a global and a global without a local of its name each resolve as
// they should, before and after more locals follow.
TEST(NameIndex, LocalsAroundTheShortListLength) {
  for (const int locals : {1, 2, 14, 15, 16, 17, 30}) {
    SCOPED_TRACE(locals);
    std::string source = "int g0;\nint g1;\nvoid f()\n{\n   int g1;\n";
    for (int k = 0; k < locals; ++k) source += "   int v" + std::to_string(k) + ";\n";
    const std::string last = "v" + std::to_string(locals - 1);
    source += "   v0 = 1;\n   " + last + " = 2;\n   g1 = 3;\n   g0 = 4;\n   int late;\n   late = " +
              last + ";\n}\n";
    ParseFixture f;
    f.parser->driverCompile = 1;
    f.Parse(source);
    EXPECT_TRUE(f.messages.empty());
    const FuncRecord* fn = f.parser->funcList;
    ASSERT_NE(fn, nullptr);
    const std::string body = DumpTree(fn->bodyFirst);
    EXPECT_NE(body.find(": 16:v0 = 1\n"), std::string::npos) << body;
    EXPECT_NE(body.find(": 16:" + last + " = 2\n"), std::string::npos) << body;
    EXPECT_NE(body.find(": 16:g1 = 3\n"), std::string::npos) << body;
    EXPECT_NE(body.find(": 18:g0 = 4\n"), std::string::npos) << body;
    EXPECT_NE(body.find(": 16:late = 16:" + last + "\n"), std::string::npos) << body;
  }
}

// The memory an index of a long list takes: its table of names and its
// chunks of links, counted from the heaps' own pages around the lookup that
// makes them, 4 KB for each class page (the part of its page it uses) and
// for each page of a page block's run (a run has a page for each 4 KB of
// its block). A file of thirty thousand functions and as many globals
// holds two such indexes through its whole parse. Slots of two words and chunks of links
// that fill their class pages take 1.6 MB here; slots of three words and
// chunks that left a quarter of each class page empty took 2.3 MB.
TEST(NameIndex, ALongListsIndexTakesAFewWordsAName) {
  MakeTheSharedTables();
  ParseFixture f;
  TPardex* p = f.parser;
  constexpr int kNames = 30000;
  std::vector<std::string> names;
  names.reserve(kNames);
  for (int k = 0; k < kNames; ++k) names.push_back("g" + std::to_string(k));
  std::vector<Node> pool(kNames);
  for (int k = 0; k < kNames; ++k) {
    pool[static_cast<size_t>(k)] = Node{names[static_cast<size_t>(k)].data(), nullptr,
                                        k + 1 < kNames ? &pool[static_cast<size_t>(k) + 1] : nullptr};
  }
  Node* head = &pool[0];
  const uint64_t classBefore = ClassPages(SClassSet);
  const HeapUse before = MeasureHeap();
  const NamedRecords named = RecordsNamedIn(p, &head, "g12345");
  const uint64_t classPages = ClassPages(SClassSet) - classBefore;
  const uint64_t pages = MeasureHeap().pages - before.pages;
  ASSERT_TRUE(named.indexed);
  ASSERT_NE(named.first, nullptr);
  EXPECT_EQ(NamedRecord<Node>(named.first), &pool[12345]);
  EXPECT_EQ(named.first->next, nullptr);
  for (const char* absent : {"g30000", "g", "h1"}) {
    EXPECT_EQ(RecordsNamedIn(p, &head, absent).first, nullptr) << absent;
  }
  const uint64_t bytes = (classPages + pages) * kClassPageBytes;
  EXPECT_LE(bytes, uint64_t{kNames} * 60) << classPages << " class pages, " << pages << " pages";
}

// An index answers a name that no record of its list could bear without
// the name's hash. A table of names over a list of varied names: names
// listed, names of no record whose first bytes a record shares or none
// does, the empty name, one-byte names, bytes above 127. Every answer is
// the walk's, after records come in front (a name asked before it was
// listed), leave at the head (its bit stays behind) or get a new name.
TEST(NameIndex, ANameOfNoRecordIsAnsweredAsTheWalk) {
  ParseFixture f;
  TPardex* p = f.parser;
  std::vector<std::string> listed = {"a", "ab", "abc", "b0", "b1", "Zed", "x_1", "\xc3\xa9t\xc3\xa9",
                                     "C", "C12", "Ns", "late0"};
  for (int k = 0; k < 12; ++k) listed.push_back("v" + std::to_string(k));
  const std::vector<std::string> asked = {
      "a", "ab", "abc", "abd", "b", "b0", "b2", "Zed", "Ze", "zed", "x_1", "x_", "x",
      "\xc3\xa9t\xc3\xa9", "\xc3\xa9", "C", "C1", "C12", "C123", "Ns", "Ns2", "late", "late0",
      "late1", "q", "Q9", "v0", "v11", "v12", "", "~C", "_"};
  std::vector<Node> pool(listed.size() + 8);
  Node* head = nullptr;
  size_t used = 0;
  auto push = [&](char* name) {
    Node* n = &pool[used++];
    *n = Node{name, nullptr, head};
    head = n;
  };
  std::vector<std::string> names = listed;
  names.reserve(names.size() + 8);
  for (std::string& n : names) push(n.data());
  int answered = 0;
  int asks = 0;
  auto expectAll = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const std::string& name : asked) {
      EXPECT_EQ(Indexed(p, &head, name.c_str(), &answered), Walk(head, name.c_str())) << name;
      ++asks;
    }
  };
  expectAll("indexed");
  // Names asked above, with no record then, now come in front; each is
  // asked first thing after it came, before any lookup follows the list.
  for (const char* late : {"late1", "q", "Ns2", ""}) {
    names.emplace_back(late);
    push(names.back().data());
    EXPECT_EQ(Indexed(p, &head, late, &answered), Walk(head, late)) << late;
    ++asks;
  }
  expectAll("listed after being asked");
  // The newest leaves at the head, then the one after it (its bit stays).
  for (int k = 0; k < 2; ++k) {
    RecordLeavesList(p, &head, head);
    head = head->next;
  }
  expectAll("left at the head");
  // A record renamed: the index is told and built again.
  ForgetListIndex(p, &head);
  pool[3].name = names[names.size() - 1].data();  // "" over "b0"
  pool[4].name = names[names.size() - 2].data();  // "Ns2" over "b1"
  expectAll("renamed");
  EXPECT_EQ(answered, asks);
}

// Through the parser: the class lookup and the globals' index over a
// script of classes, structs and a namespace, globals shadowed by locals
// and members, and names that come only with a later part of the script;
// each answer is the first record of the name a walk of the list meets.
TEST(NameIndex, ClassAndGlobalLookupsAnswerAsTheWalk) {
  std::string first;
  for (int k = 0; k < 20; ++k) first += "class C" + std::to_string(k) + "\n{\n   int m" + std::to_string(k) + ";\n};\n";
  for (int k = 0; k < 20; ++k) first += "int g" + std::to_string(k) + ";\n";
  first +=
      "struct Pt\n{\n   int x;\n   int y;\n};\nnamespace Ns\n{\n   int a;\n}\nint Ptr;\nint C;\n"
      "void f()\n{\n   int g3;\n   int Pt2;\n   g3 = 1;\n   g4 = 2;\n}\n";
  const std::string second =
      "class Late\n{\n   int m;\n};\nclass C20\n{\n   int x;\n};\nint late;\nint g20;\nint Pt2;\n";
  const std::vector<std::string> asked = {
      "C0", "C1", "C19", "C2", "C20", "C200", "C", "Pt", "Pt2", "Ptr", "P", "Ns", "N", "a", "x", "y",
      "m0", "g0", "g3", "g19", "g20", "g", "f", "Late", "late", "La", "Lat", "", "z", "TThread"};
  auto expectAll = [&](TPardex* p, const char* step) {
    SCOPED_TRACE(step);
    for (const std::string& name : asked) {
      const char* n = name.c_str();
      ClassRecord* walked = nullptr;
      for (ClassRecord* c = p->classList; c != nullptr && walked == nullptr; c = c->nextClass) {
        if (c->name != nullptr && std::string(c->name) == name) walked = c;
      }
      EXPECT_EQ(LookupName(p, p->classList, 0, n), walked) << name;
      const VarRecord* global = nullptr;
      for (const VarRecord* v = p->globalVars; v != nullptr && global == nullptr; v = v->next) {
        if (v->name != nullptr && std::string(v->name) == name) global = v;
      }
      const NamedRecords named = RecordsNamedIn(p, &p->globalVars, n);
      ASSERT_TRUE(named.indexed) << name;
      EXPECT_EQ(named.first != nullptr ? NamedRecord<VarRecord>(named.first) : nullptr, global) << name;
    }
  };
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse(first);
  EXPECT_TRUE(f.messages.empty());
  expectAll(f.parser, "first part");
  f.Parse(second);
  EXPECT_TRUE(f.messages.empty());
  expectAll(f.parser, "second part");
}

// The lookups of the class lists and of a function's locals probe the
// directory once (ListSlot), then take the index's answer for a name it
// cannot hold (IndexLacksName), walk a short list without an index, or go
// on from the slot found (RecordsNamedAt). Over lists around the short
// length, a table of names (listed, of no record whose first two bytes a
// record shares or none does, the empty name), and records pushed in front
// since the last lookup (each asked first thing) or leaving at the head,
// that road answers as the walk and as RecordsNamed.
TEST(NameIndex, OneProbeOfTheDirectoryAnswersAsTheWalk) {
  const std::vector<std::string> asked = {"v0", "v1", "v9", "v15", "v16", "v39", "v1x", "v", "w", "q7", "",
                                          "late", "la", "v2late"};
  for (const int length : {0, 1, 15, 16, 17, 40}) {
    SCOPED_TRACE(length);
    ParseFixture f;
    TPardex* p = f.parser;
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(length) + 4);
    for (int k = 0; k < length; ++k) names.push_back("v" + std::to_string(k));
    std::vector<Node> pool(static_cast<size_t>(length) + 4);
    Node* head = nullptr;
    size_t used = 0;
    auto push = [&](char* name) {
      Node* n = &pool[used++];
      *n = Node{name, nullptr, head};
      head = n;
    };
    for (std::string& n : names) push(n.data());
    auto oneProbe = [&](const char* name, int* indexed) {
      const NameIndexSet::Slot* known = ListSlot(p->nameIndexes, &head);
      if (IsListsSlot(known, &head)) {
        if (IndexLacksName(known, &head, head, name)) {
          ++*indexed;
          return std::vector<const Node*>{};
        }
      } else if (Length(head) < static_cast<int>(kShortNameList)) {
        return Walk(head, name);
      }
      const NamedRecords named = RecordsNamedAt(
          p, known, &head, head, name, [](void* r) -> void* { return static_cast<Node*>(r)->next; },
          [](const void* r) -> const char* { return static_cast<const Node*>(r)->name; });
      if (!named.indexed) return Walk(head, name);
      ++*indexed;
      std::vector<const Node*> out;
      for (const NameChainLink* l = named.first; l != nullptr; l = l->next) out.push_back(NamedRecord<Node>(l));
      return out;
    };
    int byIndex = 0;
    auto expectAll = [&](const char* step) {
      SCOPED_TRACE(step);
      for (const std::string& name : asked) {
        const char* n = name.c_str();
        EXPECT_EQ(oneProbe(n, &byIndex), Walk(head, n)) << name;
        EXPECT_EQ(Indexed(p, &head, n), Walk(head, n)) << name;
      }
    };
    expectAll("as listed");
    for (const char* late : {"late", "v1x", ""}) {
      names.emplace_back(late);
      push(names.back().data());
      int ignored = 0;
      EXPECT_EQ(oneProbe(late, &ignored), Walk(head, late)) << late;
    }
    expectAll("pushed in front");
    for (int k = 0; k < 2; ++k) {
      RecordLeavesList(p, &head, head);
      head = head->next;
    }
    expectAll("left at the head");
    // A list of the short length or more is answered by its index.
    EXPECT_EQ(byIndex > 0, length + 3 >= static_cast<int>(kShortNameList));
  }
}

// Through the parser: a function's variables found by DeclareOrFindVariable
// are the first parameter of the name, else the first local a walk of the
// locals meets, else the first global, over locals around the short length
// and locals pushed in front after the lookups indexed them.
TEST(NameIndex, AFunctionsVariablesAnswerAsTheWalks) {
  for (const int locals : {0, 3, 15, 16, 17, 40}) {
    SCOPED_TRACE(locals);
    std::string source = "int g0;\nint v1x;\nint w;\nvoid f(int a, int v2)\n{\n";
    for (int k = 0; k < locals; ++k) source += "   int v" + std::to_string(k) + ";\n";
    source += "}\n";
    ParseFixture fx;
    fx.parser->driverCompile = 1;
    fx.Parse(source);
    EXPECT_TRUE(fx.messages.empty());
    TPardex* p = fx.parser;
    FuncRecord* fn = p->funcList;
    ASSERT_NE(fn, nullptr);
    auto first = [](VarRecord* v, const std::string& name) -> VarRecord* {
      for (; v != nullptr; v = v->next) {
        if (v->name != nullptr && name == v->name) return v;
      }
      return nullptr;
    };
    const std::vector<std::string> asked = {"a", "v2", "v0", "v1", "v14", "v15", "v16", "v39", "v1x", "v", "w",
                                            "g0", "g1", "late", "la", "zz", "ex1", "w0"};
    // An external and a numbered global.
    VarRecord external{};
    std::string externalName = "ex1";
    external.name = externalName.data();
    external.storage = 22;
    external.next = p->externVars;
    p->externVars = &external;
    first(p->globalVars, "w")->numbered = 1;
    auto expectAll = [&](const char* step) {
      SCOPED_TRACE(step);
      FuncRecord* const saved = p->currentFunction;
      p->currentFunction = fn;
      for (const std::string& name : asked) {
        int64_t kind = -1;
        VarRecord* found = DeclareOrFindVariable(p, name.c_str(), &kind, 0);
        VarRecord* expected = first(fn->params, name);
        int64_t expectedKind = 17;
        if (expected == nullptr) {
          expected = first(fn->locals, name);
          expectedKind = 16;
        }
        if (expected == nullptr) {
          expected = first(p->globalVars, name);
          expectedKind = expected != nullptr && expected->numbered != 0 ? 33 : 13;
        }
        if (expected == nullptr) {
          expected = first(p->externVars, name);
          expectedKind = 22;
        }
        EXPECT_EQ(found, expected) << name;
        EXPECT_EQ(kind, expectedKind) << name;
      }
      p->currentFunction = saved;
    };
    expectAll("as parsed");
    // Locals in front of the list's known head, each asked first thing.
    std::vector<VarRecord> pushed(3);
    std::vector<std::string> pushedNames = {"late", "v1x", "v16"};
    for (size_t k = 0; k < pushed.size(); ++k) {
      pushed[k] = VarRecord{};
      pushed[k].name = pushedNames[k].data();
      pushed[k].storage = 16;
      pushed[k].next = fn->locals;
      fn->locals = &pushed[k];
      FuncRecord* const saved = p->currentFunction;
      p->currentFunction = fn;
      int64_t kind = -1;
      EXPECT_EQ(DeclareOrFindVariable(p, pushedNames[k].c_str(), &kind, 0), &pushed[k]) << pushedNames[k];
      p->currentFunction = saved;
    }
    expectAll("pushed in front");
    // A method defined outside its class: a local that is a member of the
    // class becomes owned by it.
    ClassRecord owner{};
    std::string ownerName = "Owner";
    owner.name = ownerName.data();
    owner.membersFirst = &pushed[0];  // "late", the member list running on through the locals
    fn->ownerClass = &owner;
    {
      FuncRecord* const saved = p->currentFunction;
      p->currentFunction = fn;
      int64_t kind = -1;
      EXPECT_EQ(DeclareOrFindVariable(p, "late", &kind, 0), &pushed[0]);
      EXPECT_EQ(pushed[0].owner, &owner);
      p->currentFunction = saved;
    }
    fn->ownerClass = nullptr;
    p->externVars = external.next;
    // The fixture's release must not free the records of this test.
    for (size_t k = 0; k < pushed.size(); ++k) {
      RecordLeavesList(p, &fn->locals, fn->locals);
      fn->locals = fn->locals->next;
    }
  }
}

// The class lookup of a word answers in line where the parser's class list
// has an up-to-date index without the name and its head no enclosing class.
// Against the walk of the list and its outer lists, over a table of names:
// classes pushed in front after the index (each asked first thing), and a
// head whose enclosing class leads to an outer list that holds the name,
// asked once the index has taken that head in.
TEST(NameIndex, TheClassListsInLineAnswerIsTheSearchs) {
  std::string source;
  for (int k = 0; k < 20; ++k) source += "class K" + std::to_string(k) + "\n{\n   int m;\n};\n";
  ParseFixture fx;
  fx.parser->driverCompile = 1;
  fx.Parse(source);
  EXPECT_TRUE(fx.messages.empty());
  TPardex* p = fx.parser;
  // The search as a walk: the list, then the list that holds the class
  // enclosing the head's enclosing class, and so on.
  auto walk = [](ClassRecord* list, const std::string& name) -> ClassRecord* {
    while (IsRecord(list)) {
      for (ClassRecord* c = list; IsRecord(c); c = c->nextClass) {
        if (c->name != nullptr && name == c->name) return c;
      }
      ClassRecord* enclosing = list->enclosing;
      if (!IsRecord(enclosing) || !IsRecord(enclosing->enclosing)) return nullptr;
      list = enclosing->enclosing->nested;
    }
    return nullptr;
  };
  const std::vector<std::string> asked = {"K0", "K1", "K19", "K2", "K20", "K", "k0", "Late", "La", "Outer",
                                          "Inner", "Target", "Tar", "x", "", "TThread"};
  auto expectAll = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const std::string& name : asked) {
      EXPECT_EQ(LookupName(p, p->classList, 0, name.c_str()), walk(p->classList, name)) << name;
    }
  };
  expectAll("as parsed");
  std::vector<std::string> names = {"Late", "Target", "Grand", "Outer", "Inner"};
  std::vector<ClassRecord> made(names.size());
  for (size_t k = 0; k < made.size(); ++k) {
    made[k] = ClassRecord{};
    made[k].name = names[k].data();
  }
  ClassRecord* const parsed = p->classList;
  // Classes in front of the list's known head.
  made[0].nextClass = p->classList;
  p->classList = &made[0];
  EXPECT_EQ(LookupName(p, p->classList, 0, "Late"), &made[0]);
  expectAll("pushed in front");
  // A head inside Outer inside Grand, whose nested list holds Target: the
  // head is indexed first (by another name), then Target is asked.
  made[2].nested = &made[1];  // Grand's classes: Target
  made[3].enclosing = &made[2];
  made[4].enclosing = &made[3];
  made[4].nextClass = p->classList;
  p->classList = &made[4];
  EXPECT_EQ(LookupName(p, p->classList, 0, "K3"), walk(p->classList, "K3"));
  EXPECT_EQ(LookupName(p, p->classList, 0, "Target"), &made[1]);
  expectAll("an enclosed head");
  ForgetListIndex(p, &p->classList);
  p->classList = parsed;
  // Native code: a function's own structures come before the list, the
  // in-line answer not.
  FuncRecord fn{};
  std::vector<std::string> local = {"P", "Qz", "q9", "zz", "_s"};
  std::vector<ClassRecord> structs(local.size());
  p->nativeMode = kNativeForm;
  p->currentFunction = &fn;
  p->frontContext->NativeScopes.nativeBlockDepth = 1;
  for (size_t k = 0; k < local.size(); ++k) {
    structs[k] = ClassRecord{};
    structs[k].name = local[k].data();
    ASSERT_EQ(RegisterLocalStruct(p, 1, &fn, local[k].c_str(), &structs[k]), 1);
  }
  EXPECT_EQ(LookupName(p, p->classList, 0, "K3"), walk(p->classList, "K3"));
  for (size_t k = 0; k < local.size(); ++k) {
    EXPECT_EQ(LookupName(p, p->classList, 0, local[k].c_str()), &structs[k]) << local[k];
  }
  p->frontContext->NativeScopes.nativeBlockDepth = 0;
  ForgetDeeperLocalStructs(p);
  p->currentFunction = nullptr;
  p->nativeMode = 0;
}

}  // namespace
}  // namespace zav::frontend_test
