// The tree engine and B_Hier as the executive calls them, without a script:
// paths, handles, the batch assignment with its hooks, the release of
// subtrees through the tree's own table, and the lookups for engine code.
// What a script sees is shown by the end-to-end scripts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "memory/memory.h"
#include "tests/builtins/builtin_call_util.h"

namespace zav_test {
namespace {

using zav::BinaryClassDesc;
using zav::THier;
using zav::THierNode;
using zav::Variant;

// A variant of its own: an int, or a string over a chunk it owns.
struct Var {
  // An empty variant. A string has its length in value and the address of its text in value2; an
  // int has its number in value.
  Variant v{0, 0, 0};
  Var() = default;
  explicit Var(int64_t n) : v{zav::kTypeInt, static_cast<uint64_t>(n), 0} {}
  // Builds a string the way the engine holds one: the chunk is asked for with the address of
  // v.value2 as the word that owns it, and has room for a closing zero that the length leaves out.
  // "HMain" takes 6 bytes and has length 5.
  explicit Var(const std::string& text) {
    char* chunk = AllocCh(&v.value2, static_cast<int64_t>(text.size() + 1));
    std::memcpy(chunk, text.data(), text.size());
    chunk[text.size()] = 0;
    v.type = zav::kTypeString;
    v.value = text.size();
  }
  // The chunk records the address of its owning word. A plain copy would have two variants naming
  // one chunk, with only the first as its owner, so copying is ruled out.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  // Assigning an empty variant gives up the text that v holds; for an int there is nothing to give
  // up.
  ~Var() {
    const Variant empty{0, 0, 0};
    (void)ExecEq_Variant(&v, &empty);
  }
  std::string Text() const {
    return zav::StrNoBuffer(v.value2) ? std::string() : std::string(reinterpret_cast<const char*>(v.value2), v.value);
  }
};

// A tree made by the class's constructor, emptied when the test ends.
struct Tree {
  // Has to be the first member: its constructor sets up the executive before the next member runs
  // the class's constructor.
  struct ExecFirst {
    ExecFirst() { UseQuietExec(); }
  } exec;
  ScriptObject object{zav::HierClassDescriptor()};
  // Points into the record that object holds, so it is valid only as long as object is, and must
  // be declared after it.
  THier* t = object.Record<THier>();
  // The body runs before the members are destroyed, so the record is still there while its nodes
  // are released. The int 0 names the root, which itself stays. The call goes through t->methods,
  // so that table has to be valid when the test ends.
  ~Tree() {
    Var root(int64_t{0});
    (void)t->methods->ClearNode(t, &root.v, 1);
  }
  // Null is passed on as null with length 0, which makes a node without a name; that is not the
  // same as the name "". The address returned doubles as the node's handle.
  THierNode* Add(THierNode* parent, const char* name, const char* type = "box") {
    return zav::HierAddNode(t, parent, type, type != nullptr ? std::strlen(type) : 0, name,
                            name != nullptr ? std::strlen(name) : 0);
  }
  // Returns the node, and through index its place among its parent's children. The place is -1 for
  // the root and for a path that finds nothing.
  THierNode* Path(const char* path, int64_t* index = nullptr) {
    int64_t i = -1;
    THierNode* n = zav::HierResolvePath(t, path, &i);
    if (index != nullptr) *index = i;
    return n;
  }
  // Lists the names in slot order, so a test can check where a value was put. A slot whose name is
  // null shows as <unnamed>.
  std::vector<std::string> Names(const THierNode* node) const {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < node->namedCount; ++i)
      out.push_back(node->namedValues[i].name != nullptr ? node->namedValues[i].name : "<unnamed>");
    return out;
  }
};

// Handles, call arguments and hook entries are all plain 64-bit words that hold an address.
uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }

TEST(HierTree, TheRecordsKeepTheirLayout) {
  Tree tree;
  EXPECT_EQ(tree.t->root.marker, zav::HierNodeMarker);
  EXPECT_EQ(tree.t->methods, &zav::g_HierMethods);
  // A new tree has no current node.
  EXPECT_EQ(tree.t->current, nullptr);
  EXPECT_EQ(tree.t->methods->GetClassDesc(tree.t), zav::HierClassDescriptor());
  const BinaryClassDesc* d = zav::HierClassDescriptor();
  EXPECT_STREQ(d->Name, "B_Hier");
  EXPECT_EQ(d->Destructor, 0u);
  for (uint64_t w : d->Words3) EXPECT_EQ(w, 0u) << "B_Hier runs no value hooks";
}

TEST(HierTree, PathsFromHMain) {
  Tree tree;
  // The order of these calls fixes the places the table expects: a is 0, the value child 1, "p.q"
  // 2, the empty name 3 and the nameless node 4.
  THierNode* a = tree.Add(&tree.t->root, "a");
  Var value(int64_t{4});
  // A value child takes a place among the children without being a node, so a search by name has
  // to step over it. It is why the empty name is found at 3 and not at 2.
  ASSERT_TRUE(zav::HierAddValueChild(tree.t, &tree.t->root, &value.v));
  THierNode* dotted = tree.Add(&tree.t->root, "p.q");
  THierNode* empty = tree.Add(&tree.t->root, "");
  THierNode* nameless = tree.Add(&tree.t->root, nullptr);
  THierNode* b = tree.Add(a, "b");
  THierNode* utf = tree.Add(b, "\xD0\xB6\xD1\x83\xD0\xBA");
  // Path, node expected, and its place among its parent's children. Names are compared whole and
  // with letter case, the leading HMain included.
  const struct {
    const char* path;
    THierNode* node;
    int64_t index;
  } rows[] = {
      {"HMain", &tree.t->root, -1},
      {"HMain.a", a, 0},
      {"HMain.a.b", b, 0},
      {"HMain.a.b.\xD0\xB6\xD1\x83\xD0\xBA", utf, 0},
      {"HMain.a.c", nullptr, -1},
      {"HMain.a.b.c", nullptr, -1},   // b has no children at all
      {"HMain.x.b", nullptr, -1},
      {"HMainx", nullptr, -1},
      {"HMai", nullptr, -1},
      {"", nullptr, -1},
      {"hmain", nullptr, -1},
      {"HMAIN.a", nullptr, -1},
      {"HMain.A", nullptr, -1},
      {"HMain.p.q", nullptr, -1},     // no escapes: the name holds a full stop
      {"HMain.", empty, 3},            // an empty segment finds the empty name
      {"HMain.a.", nullptr, -1},
  };
  for (const auto& r : rows) {
    // Starts at 99 so that the -1 for a failed lookup is seen to have been stored.
    int64_t index = 99;
    EXPECT_EQ(tree.Path(r.path, &index), r.node) << r.path;
    EXPECT_EQ(index, r.index) << r.path;
  }
  EXPECT_EQ(zav::HierNodeOfHandle(tree.t, Word(dotted), true), dotted) << "its handle still works";
  // The empty segment finds the empty name and not this node, whose name is null, so a handle is
  // the way to reach it.
  EXPECT_EQ(zav::HierNodeOfHandle(tree.t, Word(nameless), true), nameless);
  int64_t index = 99;
  EXPECT_EQ(zav::HierResolvePath(tree.t, nullptr, &index), nullptr);
  EXPECT_EQ(index, -1);
}

TEST(HierTree, SiblingsOfOneNameAndTheirRemoval) {
  Tree tree;
  THierNode* first = tree.Add(&tree.t->root, "s");
  THierNode* second = tree.Add(&tree.t->root, "s");
  // With equal names the one added first is found, so the second can be reached by path only after
  // the first is gone.
  EXPECT_EQ(tree.Path("HMain.s"), first);
  Var path("HMain.s");
  EXPECT_EQ(tree.t->methods->RemoveNode(tree.t, &path.v), 1u);
  EXPECT_EQ(tree.Path("HMain.s"), second);
  EXPECT_EQ(tree.t->root.childCount, 1u);
  // first is a dangling pointer by now and is used only as a number. The lookup has to reject it
  // without reading the memory behind it.
  EXPECT_EQ(zav::HierNodeOfHandle(tree.t, Word(first), true), nullptr) << "a released node's handle names none";
}

// Handles name nodes of their own tree only; the root is never removed.
TEST(HierTree, HandlesAreCheckedBeforeTheyAreFollowed) {
  Tree one;
  Tree two;
  THierNode* a = one.Add(&one.t->root, "a");
  EXPECT_EQ(zav::HierNodeOfHandle(one.t, Word(a), false), a);
  EXPECT_EQ(zav::HierNodeOfHandle(two.t, Word(a), true), nullptr) << "another tree's node";
  // The last argument decides what the handle 0 means: the root when it is true, no node when it
  // is false.
  EXPECT_EQ(zav::HierNodeOfHandle(one.t, 0, true), &one.t->root);
  EXPECT_EQ(zav::HierNodeOfHandle(one.t, 0, false), nullptr);
  EXPECT_EQ(zav::HierNodeOfHandle(one.t, 12345, true), nullptr);
  // An address inside a node, 8 bytes past its start, is no handle; only the exact start counts.
  EXPECT_EQ(zav::HierNodeOfHandle(one.t, Word(a) + 8, true), nullptr);
  Var handle(static_cast<int64_t>(Word(a)));
  Var other(static_cast<int64_t>(Word(a)));
  EXPECT_EQ(two.t->methods->RemoveNode(two.t, &other.v), 0u);
  // The root can be named in three ways, by its address, by the int 0 and by the path HMain, and
  // removal is refused for each of them.
  Var root(static_cast<int64_t>(Word(&one.t->root)));
  Var zero(int64_t{0});
  Var rootPath("HMain");
  EXPECT_EQ(one.t->methods->RemoveNode(one.t, &root.v), 0u);
  EXPECT_EQ(one.t->methods->RemoveNode(one.t, &zero.v), 0u);
  EXPECT_EQ(one.t->methods->RemoveNode(one.t, &rootPath.v), 0u);
  EXPECT_EQ(one.t->root.childCount, 1u);
  EXPECT_EQ(one.t->methods->RemoveNode(one.t, &handle.v), 1u);
  EXPECT_EQ(one.t->root.childCount, 0u);
  // When the last child goes, the child array goes too and the pointer is null, not just the count
  // 0.
  EXPECT_EQ(one.t->root.children, nullptr);
  EXPECT_EQ(one.t->methods->RemoveNode(one.t, &handle.v), 0u) << "the same handle a second time";
  const Variant number{zav::kTypeFloat, 0, 0};
  int64_t index = 5;
  EXPECT_EQ(zav::HierResolveNode(one.t, &number, &index), nullptr) << "a float names no node";
  // The index is set to -1 even when the variant's type names no node; it does not keep the 5.
  EXPECT_EQ(index, -1);
}

// The hooks of a descriptor, as they were called.
std::vector<std::string> g_Calls;
uint64_t ReadHook(uint64_t, uint64_t, uint64_t index, uint64_t, uint64_t) {
  g_Calls.push_back("read " + std::to_string(index));
  return 0;
}
uint64_t WrittenHook(uint64_t, uint64_t, uint64_t index, uint64_t, uint64_t) {
  g_Calls.push_back("written " + std::to_string(index));
  return 0;
}
// what is 2 after a batch of two pairs and again after a batch of one, so it is not the number of
// pairs passed.
uint64_t ChangedHook(uint64_t, uint64_t, uint64_t what, uint64_t, uint64_t) {
  g_Calls.push_back("changed " + std::to_string(what));
  return 0;
}

// A node together with a descriptor that has all three hooks set. The descriptor is not attached
// here: a test sets node->classDesc when it wants the hooks to run, and can fill the node quietly
// before that.
struct HookedNode {
  Tree tree;
  BinaryClassDesc desc{};
  THierNode* node;
  HookedNode() {
    desc.Words3[zav::kHierReadHookWord] = reinterpret_cast<uint64_t>(&ReadHook);
    desc.Words3[zav::kHierWrittenHookWord] = reinterpret_cast<uint64_t>(&WrittenHook);
    desc.Words3[zav::kHierChangedHookWord] = reinterpret_cast<uint64_t>(&ChangedHook);
    node = tree.Add(&tree.t->root, "n");
    g_Calls.clear();
  }
  // Takes names and values in turn and passes their addresses as one list of words. The count
  // passed is that of words, not of pairs.
  void Set(std::initializer_list<const Variant*> items) {
    std::vector<uint64_t> words;
    for (const Variant* v : items) words.push_back(Word(v));
    (void)zav::HierSetNamedValues(tree.t, node, words.data(), words.size(), zav::kHierPairAddresses);
  }
};

TEST(HierTree, ABatchAssignsInPlaceAndAppendsTheRest) {
  HookedNode h;
  Var hName("h"), wName("w"), one(int64_t{1}), two(int64_t{2}), three(int64_t{3});
  // Runs before the descriptor is attached, so h is already at slot 0 when the first hooked batch
  // arrives.
  h.Set({&hName.v, &one.v});
  h.node->classDesc = &h.desc;
  g_Calls.clear();
  h.Set({&wName.v, &two.v, &hName.v, &three.v});
  EXPECT_EQ(h.tree.Names(h.node), (std::vector<std::string>{"h", "w"}));
  EXPECT_EQ(h.node->namedValues[0].value.value, 3u);
  EXPECT_EQ(h.node->namedValues[1].value.value, 2u);
  // w comes first in the batch, but h is written first: names already present are assigned in
  // their slots, and only then are new ones appended. The changed hook runs once, after all values
  // are written, and the read hook does not run at all.
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"written 0", "written 1", "changed 2"}));
  g_Calls.clear();
  h.Set({&hName.v, &one.v});
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"written 0", "changed 2"})) << "every pair matched";
  g_Calls.clear();
  h.node->classDesc = nullptr;
  h.Set({&wName.v, &one.v});
  EXPECT_TRUE(g_Calls.empty()) << "a node without a descriptor runs no hooks";
}

TEST(HierTree, NamesThatAreNoStringsAndOddCounts) {
  HookedNode h;
  Var number(int64_t{7}), value(int64_t{8}), a("a"), b("b"), c("c");
  // The name is the int 7, so the pair still takes a slot, but neither the name nor its value 8 is
  // stored in it.
  h.Set({&number.v, &value.v});
  ASSERT_EQ(h.node->namedCount, 1u);
  EXPECT_EQ(h.node->namedValues[0].name, nullptr);
  EXPECT_EQ(zav::VariantTypeCode(&h.node->namedValues[0].value), zav::kTypeEmpty) << "an unnamed, empty slot";
  EXPECT_EQ(zav::HierFindNamedValue(h.tree.t, h.node, ""), nullptr) << "lookups pass over it";
  // Three words make one whole pair, a with 8, and a name without a value. The slot left by the
  // first batch stays in front.
  h.Set({&a.v, &value.v, &b.v});
  EXPECT_EQ(h.tree.Names(h.node), (std::vector<std::string>{"<unnamed>", "a"})) << "the last name is ignored";
  Tree fresh;
  THierNode* n = fresh.Add(&fresh.t->root, "n");
  // The same odd list for a node that has no named values yet, where nothing can match and the
  // pairs are all appended.
  std::vector<uint64_t> words{Word(&c.v), Word(&value.v), Word(&b.v)};
  (void)zav::HierSetNamedValues(fresh.t, n, words.data(), words.size(), zav::kHierPairAddresses);
  EXPECT_EQ(fresh.Names(n), (std::vector<std::string>{"c"})) << "also without named values before";
  (void)zav::HierSetNamedValues(fresh.t, n, words.data(), 0, zav::kHierPairAddresses);
  // A batch of no words is allowed and leaves the node as it was.
  EXPECT_EQ(n->namedCount, 1u);
}

// The form of a run of Variants (an array's elements) reads the same pairs.
TEST(HierTree, ARunOfVariantsIsAPairList) {
  Tree tree;
  THierNode* n = tree.Add(&tree.t->root, "n");
  // Holds bare copies of the Variants below, text addresses included, and releases nothing. The
  // Vars keep the ownership and must live until the call is over.
  Variant run[4] = {};
  Var x("x"), y("y"), one(int64_t{1}), two(int64_t{2});
  run[0] = x.v;
  run[1] = one.v;
  run[2] = y.v;
  run[3] = two.v;
  (void)zav::HierSetNamedValues(tree.t, n, run, 4, zav::kHierPairVariants);
  EXPECT_EQ(tree.Names(n), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(n->namedValues[1].value.value, 2u);
}

// A string value's text records the word that owns it; after the array
// grew, the moved value owns it and releases it cleanly.
TEST(HierTree, AMovedStringValueKeepsItsText) {
  Tree tree;
  THierNode* n = tree.Add(&tree.t->root, "n");
  Var s("s"), text("some text"), t("t"), u("u"), one(int64_t{1});
  std::vector<uint64_t> words{Word(&s.v), Word(&text.v)};
  (void)zav::HierSetNamedValues(tree.t, n, words.data(), 2, zav::kHierPairAddresses);
  // Two new names make the array grow from one value to three, so the first value may get a new
  // address while its text stays in its chunk.
  words = {Word(&t.v), Word(&one.v), Word(&u.v), Word(&one.v)};
  (void)zav::HierSetNamedValues(tree.t, n, words.data(), 4, zav::kHierPairAddresses);
  ASSERT_EQ(n->namedCount, 3u);
  Variant& moved = n->namedValues[0].value;
  ASSERT_EQ(zav::VariantTypeCode(&moved), zav::kTypeString);
  // A chunk's header lies directly in front of its text, so the address of the text less the size
  // of the header finds it.
  const auto* header = reinterpret_cast<const zav::ChHeader*>(moved.value2 - sizeof(zav::ChHeader));
  EXPECT_EQ(header->owner, Word(&moved.value2)) << "the moved value owns its text";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(moved.value2)), "some text");
  // The result is the place of the new slot; with three values there before, it is 3.
  EXPECT_EQ(zav::HierAddNamedSlot(tree.t, n, "v"), 3);
  // Reads the value through the node again: adding a slot may have moved the array once more, so
  // the reference moved must not be used after it.
  const auto* again = reinterpret_cast<const zav::ChHeader*>(n->namedValues[0].value.value2 - sizeof(zav::ChHeader));
  EXPECT_EQ(again->owner, Word(&n->namedValues[0].value.value2)) << "AddNamedSlot moves texts too";
  Var path("HMain.n");
  EXPECT_EQ(tree.t->methods->RemoveNode(tree.t, &path.v), 1u);
  // The chunk itself did not move with the array, so the header found earlier is still the one
  // that is marked when the node goes.
  EXPECT_EQ(header->magic, zav::kChMagicSmallFreed) << "released with the node";
}

TEST(HierTree, LookupsForEngineCode) {
  Tree tree;
  THierNode* n = tree.Add(&tree.t->root, "n");
  Var width("Width"), w(int64_t{640}), title("Title"), text("Main"), f("F");
  Variant number{zav::kTypeFloat, 0, 0};
  std::vector<uint64_t> words{Word(&width.v), Word(&w.v), Word(&title.v), Word(&text.v), Word(&f.v), Word(&number)};
  (void)zav::HierSetNamedValues(tree.t, n, words.data(), words.size(), zav::kHierPairAddresses);
  // There are two lookups with different rules. This one ignores letter case and returns the
  // address of the value, or null. HierFindNamedExact minds the case and returns the slot's place,
  // or -1.
  EXPECT_EQ(zav::HierFindNamedValue(tree.t, n, "width"), &n->namedValues[0].value) << "letter case ignored";
  EXPECT_EQ(zav::HierFindNamedValue(tree.t, n, "widt"), nullptr);
  EXPECT_EQ(zav::HierFindNamedExact(n, "width"), -1) << "the methods' lookup is exact";
  EXPECT_EQ(zav::HierFindNamedExact(n, "Width"), 0);
  int64_t out = 5;
  EXPECT_EQ(zav::HierGetNamedInt(tree.t, n, "WIDTH", &out), zav::kHierNamedFound);
  EXPECT_EQ(out, 640);
  // Set back because the successful read stored 640. The three failing reads that follow must
  // leave this 5.
  out = 5;
  EXPECT_EQ(zav::HierGetNamedInt(tree.t, n, "title", &out), zav::kHierNamedOtherType);
  EXPECT_EQ(zav::HierGetNamedInt(tree.t, n, "f", &out), zav::kHierNamedOtherType);
  EXPECT_EQ(zav::HierGetNamedInt(tree.t, n, "height", &out), zav::kHierNamedAbsent);
  EXPECT_EQ(out, 5) << "left alone";
  char* copy = nullptr;
  EXPECT_EQ(zav::HierGetNamedString(tree.t, n, "TITLE", &copy), zav::kHierNamedFound);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Main");
  EXPECT_NE(reinterpret_cast<uint64_t>(copy), n->namedValues[1].value.value2) << "a copy the caller owns";
  (void)FreeS(copy);
  EXPECT_EQ(zav::HierGetNamedString(tree.t, n, "width", &copy), zav::kHierNamedOtherType);
  EXPECT_EQ(zav::HierAddNamedSlot(tree.t, n, "Extra"), 3);
  // A slot just added is found and holds an empty value; a name that is absent would give null
  // instead.
  EXPECT_EQ(zav::VariantTypeCode(zav::HierFindNamedValue(tree.t, n, "extra")), zav::kTypeEmpty);
}

// A derived tree sees every node of a released subtree in its FreeNode
// slot; ClearNode keeps the node's own named values, name and type.
uint64_t g_Freed = 0;
// Has to pass the node on to HierFreeNodeBase, which does the actual release; counting alone would
// leave the nodes in place.
void CountingFreeNode(THier* tree, THierNode* node, uint64_t flag) {
  ++g_Freed;
  EXPECT_EQ(flag, 1u);
  zav::HierFreeNodeBase(tree, node, flag);
}

TEST(HierTree, ReleasesGoThroughTheTreesOwnTable) {
  Tree tree;
  // A copy of the standard table with one slot replaced, so the other methods work as before and
  // trees made elsewhere are not affected.
  zav::THierMethods derived = zav::g_HierMethods;
  derived.FreeNode = CountingFreeNode;
  tree.t->methods = &derived;
  THierNode* a = tree.Add(&tree.t->root, "a", "panel");
  THierNode* b = tree.Add(a, "b");
  (void)tree.Add(b, "c");
  (void)tree.Add(a, "d");
  Var value("kept"), name("k");
  ASSERT_TRUE(zav::HierAddValueChild(tree.t, a, &value.v));
  std::vector<uint64_t> words{Word(&name.v), Word(&value.v)};
  (void)zav::HierSetNamedValues(tree.t, a, words.data(), 2, zav::kHierPairAddresses);
  g_Freed = 0;
  Var ref(static_cast<int64_t>(Word(a)));
  EXPECT_EQ(tree.t->methods->ClearNode(tree.t, &ref.v, 1), 1u);
  // The subtree is a with b, d and a value child, and c below b. The value child is dropped
  // without a call, since it is no node, and a itself is kept, which leaves 3.
  EXPECT_EQ(g_Freed, 3u) << "b, c and d";
  EXPECT_EQ(a->childCount, 0u);
  EXPECT_EQ(a->children, nullptr);
  EXPECT_EQ(tree.Names(a), (std::vector<std::string>{"k"}));
  EXPECT_STREQ(a->name, "a");
  EXPECT_STREQ(a->type, "panel");
  EXPECT_EQ(zav::HierNodeOfHandle(tree.t, Word(b), true), nullptr);
  Var missing("HMain.zz");
  EXPECT_EQ(tree.t->methods->ClearNode(tree.t, &missing.v, 1), 0u);
  // Needed before the test ends: derived is declared after tree and so is gone first, and the
  // destructor of Tree still calls ClearNode through this pointer.
  tree.t->methods = &zav::g_HierMethods;
}

// ---- B_Hier's methods --------------------------------------------------------------

constexpr const char* kAdd = "int H_Add variant ptr ... ptr";
constexpr const char* kSet = "int H_Set variant ptr ... ptr";

TEST(HierClass, TheMethodTableInOrder) {
  const char* lines[] = {
      "int H_Get string ptr",
      "int H_AddValue int variant ptr",
      "string H_GetNodeName int int",
      "int H_GetCurNodeName int string ptr",
      "int H_SetCurNodeName int string ptr",
      "int H_GetCurNodeType int string ptr",
      "int H_Add variant ptr ... ptr",
      "int H_Remove variant ptr",
      "int H_Clear variant ptr",
      "int H_Set variant ptr ... ptr",
      "int H_IsValue int int",
      "int H_GetParent int",
      "int H_GetNode int int",
      "int H_GetValueCount variant ptr",
      "int H_GetValueI int int variant ptr",
      "int H_GetValue variant ptr string ptr variant ptr",
      "int H_SetValue variant ptr string ptr variant ptr",
  };
  int i = 0;
  // The same layout as for the file classes: pairs of signature and entry, ended by a zero word.
  // The check inside keeps i within the 17 expected lines.
  for (const uint64_t* m = zav::HierClassDescriptor()->Methods; m[0] != 0; m += 2, ++i) {
    ASSERT_LT(i, 17);
    EXPECT_STREQ(reinterpret_cast<const char*>(m[0]), lines[i]);
    EXPECT_NE(m[1], 0u);
  }
  EXPECT_EQ(i, 17);
}

// Calls with fewer arguments than the fixed ones read nothing past them.
TEST(HierClass, ShortCallsAndHandlesThatNameNoNode) {
  Tree tree;
  ScriptObject& o = tree.object;
  Var zero(int64_t{0}), type("t"), name("n");
  EXPECT_EQ(o.CallWords(kAdd, {}), 0);
  // H_Add needs three words, the parent, the type and the name. With two it answers 0, and the
  // child count below shows that no half-made node is left.
  EXPECT_EQ(o.CallWords(kAdd, {Word(&zero.v), Word(&type.v)}), 0);
  EXPECT_EQ(o.CallWords(kSet, {}), 0);
  EXPECT_EQ(tree.t->root.childCount, 0u);
  // The result is the handle of the new node, that is its address, and 0 would mean failure.
  const int64_t node = o.CallWords(kAdd, {Word(&zero.v), Word(&type.v), Word(&name.v)});
  ASSERT_NE(node, 0);
  // A node without any pairs is a valid call. It still gives the node its class descriptor, as the
  // next check shows.
  EXPECT_EQ(o.CallWords(kSet, {Word(&zero.v)}), 1);
  EXPECT_EQ(tree.t->root.classDesc, zav::HierClassDescriptor()) << "H_Set of the int 0 names the base node's class";
  Var stale(node);
  EXPECT_EQ(o.CallWords("int H_Remove variant ptr", {Word(&stale.v)}), 1);
  // Two kinds of bad handle: a number that was never a node, and the address of a node that was
  // just removed.
  const uint64_t bogus[] = {12345, static_cast<uint64_t>(node)};
  for (uint64_t h : bogus) {
    Str out;
    Var v(int64_t{3});
    EXPECT_EQ(o.CallWords("int H_GetParent int", {h}), 0) << h;
    EXPECT_EQ(o.CallWords("int H_GetNode int int", {h, 0}), 0) << h;
    EXPECT_EQ(o.CallWords("int H_IsValue int int", {h, 0}), 0) << h;
    EXPECT_EQ(o.CallWords("int H_AddValue int variant ptr", {h, Word(&v.v)}), 0) << h;
    EXPECT_EQ(o.CallWords("int H_GetValueI int int variant ptr", {h, 0, Word(&v.v)}), 0) << h;
    EXPECT_EQ(o.CallWords("int H_GetCurNodeName int string ptr", {h, Word(&out.slot)}), 0) << h;
    // A string argument is the address of a length followed by a buffer address. The last two
    // words of a string Variant have that same form, so the address of value serves as one.
    EXPECT_EQ(o.CallWords("int H_SetCurNodeName int string ptr", {h, Word(&name.v.value)}), 0) << h;
    // The two outputs were passed to methods that failed, so the variant must still hold 3 and the
    // string still have no buffer.
    EXPECT_EQ(v.v.value, 3u);
    EXPECT_EQ(out.slot.buffer, 0u);
  }
}

// The string result is set only when the child is a node; a failure
// leaves the result record's string as it was and gives the integer 0.
TEST(HierClass, NodeNamesIntoStrings) {
  Tree tree;
  ScriptObject& o = tree.object;
  THierNode* a = tree.Add(&tree.t->root, "a\xC3\xA9", "kind");
  (void)tree.Add(a, nullptr);
  constexpr const char* kName = "string H_GetNodeName int int";
  // In this record word 0 is the length and word 1 the buffer of a string result, and word 3 the
  // integer result. The 7 and the 9 are markers: the first must survive the failed call, the
  // second must become 0.
  o.result[0] = 7;
  o.result[1] = 0;
  o.result[3] = 9;
  // Other methods take 0 for the root, but this one does not, so the call that succeeds below
  // passes the root's address.
  EXPECT_EQ(o.CallWords(kName, {0, 0}), 0) << "the handle 0 fails here";
  EXPECT_EQ(o.result[0], 7u);
  EXPECT_EQ(o.result[1], 0u);
  // Clears the marker, so that length and buffer again describe an empty string before a real
  // result is stored.
  o.result[0] = 0;
  (void)o.CallWords(kName, {Word(&tree.t->root), 0});
  ASSERT_FALSE(zav::StrNoBuffer(o.result[1]));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.result[1]), o.result[0]), "a\xC3\xA9");
  (void)o.CallWords(kName, {Word(a), 0});
  EXPECT_EQ(o.result[0], 0u) << "a node without a name gives the empty text";
  (void)FreeCh(&o.result[1]);
  // Longer than "kind", so any part of the old text left in the result would show.
  Str out("a longer text than the name");
  EXPECT_EQ(o.CallWords("int H_GetCurNodeType int string ptr", {Word(a), Word(&out.slot)}), 1);
  EXPECT_EQ(out.Text(), "kind");
  // An entry of the child array that is a node is its address, so it can be passed on as a handle.
  // This child has no name: the call succeeds and gives the empty text.
  EXPECT_EQ(o.CallWords("int H_GetCurNodeName int string ptr", {a->children[0], Word(&out.slot)}), 1);
  EXPECT_EQ(out.Text(), "");
}

}  // namespace
}  // namespace zav_test
