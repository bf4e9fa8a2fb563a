// The packed form of closed function bodies: a body parsed for a
// compilation waits with its statements packed, and is read back word for
// word; statements whose items cannot move keep them; the release frees a
// body that was never read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

struct Parsed {
  explicit Parsed(bool pack) {
    f.parser->driverCompile = 1;
    f.parser->packClosedBodies = pack ? 1 : 0;
    f.parser->unpackedBodyBudget = 0;  // every closed body is packed
  }
  ParseFixture f;
  FuncRecord* Function(const char* name) const {
    for (FuncRecord* fn = f.parser->funcList; fn != nullptr; fn = fn->next) {
      if (std::string(fn->name) == name) return fn;
    }
    return nullptr;
  }
};

// The statement nodes of a tree, each before its level.
void Nodes(BlockNode* n, std::vector<BlockNode*>* out) {
  for (; n != nullptr; n = n->next) {
    out->push_back(n);
    Nodes(n->firstChild, out);
  }
}

// The place + 1 of the record p names in list; 0 for null, all ones for a
// record out of the list.
template <typename T>
uint64_t PlaceIn(const std::vector<T*>& list, uint64_t p) {
  for (uint64_t k = 0; k < list.size(); ++k) {
    if (reinterpret_cast<uint64_t>(list[k]) == p) return k + 1;
  }
  return p == 0 ? 0 : ~uint64_t{0};
}

// An item's words, its links written as positions in its statement.
std::vector<uint64_t> Words(const BlockNode* n) {
  std::vector<const ExprOperand*> list;
  for (const ExprOperand* i = n->items; i != nullptr; i = i->listNext) list.push_back(i);
  const auto place = [&](uint64_t p) { return PlaceIn(list, p); };
  std::vector<uint64_t> out;
  for (const ExprOperand* i : list) {
    uint64_t w[sizeof(ExprOperand) / 8];
    std::memcpy(w, i, sizeof w);
    for (uint64_t k : {offsetof(ExprNode, prev) / 8, offsetof(ExprNode, next) / 8,
                       offsetof(ExprOperand, listPrev) / 8, offsetof(ExprOperand, listNext) / 8}) {
      w[k] = place(w[k]);
    }
    out.insert(out.end(), w, w + sizeof w / 8);
  }
  return out;
}

// A tree's node words in the walk's order, each link written as the place
// of the node it names (the marks of the packed form left out).
std::vector<uint64_t> NodeWords(BlockNode* first) {
  std::vector<BlockNode*> list;
  Nodes(first, &list);
  const auto place = [&](uint64_t p) { return PlaceIn(list, p); };
  std::vector<uint64_t> out;
  for (const BlockNode* n : list) {
    uint64_t w[sizeof(BlockNode) / 8];
    std::memcpy(w, n, sizeof w);
    w[0] = w[1] = 0;  // the items: compared by Words
    w[offsetof(BlockNode, bodyFlag) / 8] = n->bodyFlag;
    for (uint64_t k = offsetof(BlockNode, firstChild) / 8; k <= offsetof(BlockNode, next) / 8; ++k) {
      w[k] = place(w[k]);
    }
    out.insert(out.end(), w, w + sizeof w / 8);
  }
  return out;
}

// Text after the bodies (a body and the text after it).
const std::string kRest = "\n" + std::string(2000, ' ') + "\nint rest;\n";

const char* const kBodies[] = {
    "int f(int a, int b)\n{\n   int c;\n   c = a + b * 3;\n   if (c > (a ^ b)) c = a; else { c = b - 1; }\n"
    "   for (c = 0; c < 3; c++) { a = a + c; }\n   while (a > 9) a = a / 2;\n   return f(a, c) + g(c);\n}\n"
    "int g(int x) { switch (x) { case 1: return 2; default: break; } return x ? -x : x; }\n",
    // A text literal keeps its statement's items; the others are packed.
    "int h(int n) { string s; s = \"ab\"; n = n * 2 + (n << 1); return n; }\n",
    "class P { int v; int get() { return v + 1; } }\nint k(P p) { int q[4]; q[1] = p.get(); return q[1]; }\n",
    // Items of many shapes in one statement: more masks than the packing
    // keeps at hand.
    "int m(int a, int b) { double d; d = (a + 1) * (b - 2.5) / (a % 3 + m(a, a > b ? a : b)) - -a + !b + ~a +\n"
    "   (a << 2) + (b >> 1) + (a & b | a ^ b) + (a && b || !a) + 0x7fffffffffff; return a; }\n",
};

// Packed as it closes, a body reads back as the parse left it; packed and
// read back again, it holds the same words, its links in the same places.
TEST(BodyPacking, AClosedBodyIsReadBackWordForWord) {
  for (const char* source : kBodies) {
    SCOPED_TRACE(source);
    Parsed plain(false), packed(true);
    ASSERT_EQ(plain.f.Parse(source + kRest), packed.f.Parse(source + kRest));
    EXPECT_EQ(plain.f.messages, packed.f.messages);
    for (FuncRecord* fn = plain.f.parser->funcList; fn != nullptr; fn = fn->next) {
      if (fn->bodyFirst == nullptr) continue;
      SCOPED_TRACE(fn->name);
      FuncRecord* other = packed.Function(fn->name);
      ASSERT_NE(other, nullptr);
      const std::string tree = DumpTree(fn->bodyFirst);
      std::vector<BlockNode*> a;
      Nodes(fn->bodyFirst, &a);
      std::vector<std::vector<uint64_t>> words;
      for (BlockNode* n : a) words.push_back(Words(n));

      ASSERT_EQ(UnpackFunctionBody(packed.f.parser, other), 1);
      EXPECT_EQ(DumpTree(other->bodyFirst), tree);
      EXPECT_EQ(UnpackFunctionBody(packed.f.parser, other), 1);  // read back once: nothing to do
      EXPECT_EQ(DumpTree(other->bodyFirst), tree);

      const std::vector<uint64_t> nodeWords = NodeWords(fn->bodyFirst);
      const auto lastAt = static_cast<uint64_t>(std::find(a.begin(), a.end(), fn->bodyLast) - a.begin());
      ASSERT_LT(lastAt, a.size());
      PackFunctionBody(plain.f.parser, fn);
      // The body waits as its first node alone, without items or levels.
      EXPECT_EQ(fn->bodyFirst, a[0]);
      EXPECT_EQ(fn->bodyLast, a[0]);
      EXPECT_EQ(fn->bodyFirst->next, nullptr);
      EXPECT_EQ(fn->bodyFirst->firstChild, nullptr);
      ASSERT_EQ(UnpackFunctionBody(plain.f.parser, fn), 1);
      EXPECT_EQ(fn->bodyFirst, a[0]);
      std::vector<BlockNode*> b;
      Nodes(fn->bodyFirst, &b);
      ASSERT_EQ(b.size(), a.size());
      EXPECT_EQ(fn->bodyLast, b[lastAt]);
      for (uint64_t i = 0; i < b.size(); ++i) EXPECT_EQ(Words(b[i]), words[i]) << "node " << i;
      EXPECT_EQ(NodeWords(fn->bodyFirst), nodeWords);
      EXPECT_EQ(DumpTree(fn->bodyFirst), tree);
    }
  }
}

// A working link may name any item of its statement: the body reads back
// with it in its place. A link out of the statement's list keeps that
// statement's items where they are.
TEST(BodyPacking, LinksAnywhereInTheStatementAndOutOfIt) {
  Parsed plain(false);
  plain.f.Parse("int f(int a, int b) { a = a + b * (a - b); b = a; return b; }\n" + kRest);
  FuncRecord* fn = plain.Function("f");
  ASSERT_NE(fn, nullptr);
  std::vector<BlockNode*> nodes;
  Nodes(fn->bodyFirst, &nodes);
  ASSERT_GE(nodes.size(), 3u);
  ExprOperand* first = nodes[0]->items;
  ASSERT_NE(first, nullptr);
  ExprOperand* last = nodes[0]->itemsLast;
  ASSERT_NE(last, first);
  last->base.prev = &first->base;  // a working link back to the head
  ExprOperand* out = nodes[1]->items;
  ASSERT_NE(out, nullptr);
  ExprNode* const parsedNext = out->base.next;
  out->base.next = &first->base;  // a link into another statement
  std::vector<std::vector<uint64_t>> words;
  for (BlockNode* n : nodes) words.push_back(Words(n));

  PackFunctionBody(plain.f.parser, fn);
  EXPECT_EQ(nodes[0]->items, nullptr);
  ASSERT_EQ(UnpackFunctionBody(plain.f.parser, fn), 1);
  std::vector<BlockNode*> back;
  Nodes(fn->bodyFirst, &back);
  ASSERT_EQ(back.size(), nodes.size());
  EXPECT_EQ(back[1]->items, out);  // kept
  EXPECT_FALSE(ItemsWereUnpacked(back[1]));
  for (uint64_t i = 0; i < back.size(); ++i) EXPECT_EQ(Words(back[i]), words[i]) << "node " << i;
  EXPECT_EQ(back[0]->itemsLast->base.prev, &back[0]->items->base);
  out->base.next = parsedNext;  // as the parse left it
}

// A body whose nodes link out of it keeps its nodes where they are (only
// their items wait packed), and reads back word for word.
TEST(BodyPacking, ANodeLinkOutOfTheBodyKeepsTheNodes) {
  Parsed plain(false);
  plain.f.Parse("int f(int a) { a = a + 1; if (a > 2) { a = 2; } return a; }\nint g(int b) { return b; }\n" +
                kRest);
  FuncRecord* fn = plain.Function("f");
  FuncRecord* other = plain.Function("g");
  ASSERT_NE(fn, nullptr);
  ASSERT_NE(other, nullptr);
  std::vector<BlockNode*> nodes;
  Nodes(fn->bodyFirst, &nodes);
  ASSERT_GE(nodes.size(), 3u);
  BlockNode* const outside = other->bodyFirst;
  BlockNode* const saved = nodes.back()->savedParentNode;
  nodes.back()->savedParentNode = outside;
  std::vector<std::vector<uint64_t>> words;
  for (BlockNode* n : nodes) words.push_back(Words(n));
  const std::string tree = DumpTree(fn->bodyFirst);

  PackFunctionBody(plain.f.parser, fn);
  EXPECT_EQ(nodes[0]->items, nullptr);
  std::vector<BlockNode*> waiting;
  Nodes(fn->bodyFirst, &waiting);
  EXPECT_EQ(waiting, nodes);
  ASSERT_EQ(UnpackFunctionBody(plain.f.parser, fn), 1);
  for (uint64_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(Words(nodes[i]), words[i]) << "node " << i;
  EXPECT_EQ(nodes.back()->savedParentNode, outside);
  EXPECT_EQ(DumpTree(fn->bodyFirst), tree);
  nodes.back()->savedParentNode = saved;  // as the parse left it
}

// A body's done statements stream out while it is read (as the parse
// does at each statement it links): a statement whose node links out of it
// but into the body stops the stream there, and the nodes packed at the
// "}" go on from the words of the last node that went. Its nodes, the
// stream's and the ones after, read back word for word.
TEST(BodyPacking, AStatementThatLinksOutOfItselfStopsTheStreamAndTheBodyReadsBackWordForWord) {
  struct Case {
    const char* name;
    int statement;  // the top-level statement whose node links out (-1: none)
    int node;       // that node's place in the statement (0: the top-level node)
    int target;     // the top-level statement whose node it names
  };
  const Case cases[] = {
      {"none links out", -1, 0, 0},
      {"a level's second node names a later statement", 2, 2, 6},
      {"a level's first node names a later statement", 3, 1, 7},
      {"a top-level node names a later statement", 2, 0, 6},
      {"the first statement's node names the last", 0, 0, 7},
  };
  const std::string source =
      "int f(int a) { a = a - 1; a = a + 7; if (a > 2) { a = 2; a = 3; } while (a > 9) { a = a / 2; }\n"
      "   a = a * 4; a = a ^ 5; a = a - 1; return a; }\n" + kRest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed plain(false);
    ASSERT_EQ(plain.f.Parse(source), 1);
    TPardex* p = plain.f.parser;
    FuncRecord* fn = plain.Function("f");
    ASSERT_NE(fn, nullptr);
    std::vector<BlockNode*> tops;
    for (BlockNode* n = fn->bodyFirst; n != nullptr; n = n->next) tops.push_back(n);
    ASSERT_EQ(tops.size(), 8u);
    BlockNode* changed = nullptr;
    BlockNode* saved = nullptr;
    if (c.statement >= 0) {
      std::vector<BlockNode*> level;
      level.push_back(tops[static_cast<uint64_t>(c.statement)]);
      Nodes(level[0]->firstChild, &level);
      ASSERT_LT(static_cast<uint64_t>(c.node), level.size());
      changed = level[static_cast<uint64_t>(c.node)];
      saved = changed->savedParentNode;
      changed->savedParentNode = tops[static_cast<uint64_t>(c.target)];
    }
    std::vector<BlockNode*> a;
    Nodes(fn->bodyFirst, &a);
    std::vector<std::vector<uint64_t>> words;
    for (BlockNode* n : a) words.push_back(Words(n));
    const std::vector<uint64_t> nodeWords = NodeWords(fn->bodyFirst);
    const std::string tree = DumpTree(fn->bodyFirst);

    // The parse's state at the body's last statement, and the stream of
    // a body being read.
    BlockNode* const levelFirst = p->levelFirst;
    BlockNode* const levelLast = p->levelLast;
    FuncRecord* const current = p->currentFunction;
    BlockNode* const parentFirst = p->parentFirst;
    BlockNode* const parentNode = p->parentNode;
    p->bodyPack = BodyPackStream{};
    p->bodyPack.function = fn;
    p->bodyPack.textBuffer = p->scanner->buffer;  // as if read from here: a short body so far
    p->bodyPack.textFrom = p->scanner->offset;
    p->currentFunction = fn;
    p->parentFirst = p->parentNode = nullptr;
    p->levelFirst = fn->bodyFirst;
    p->levelLast = tops.back();
    // A body read over a short text keeps its statements until its "}";
    // one read over a longer text lets its done statements go.
    std::vector<ExprOperand*> held;
    for (BlockNode* n : a) held.push_back(n->items);
    PackDoneStatements(p);
    for (uint64_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i]->items, held[i]) << i;
    EXPECT_EQ(fn->bodyFirst->next, tops[1]);
    EXPECT_EQ(p->bodyPack.data, nullptr);
    p->bodyPack.textFrom = p->scanner->offset - kBodyStreamAfter;
    PackDoneStatements(p);
    // Every statement but the last two went: their items are packed, and
    // the nodes of those before the one that links out of itself (the
    // first node stays; the others that went are back in the runs).
    const uint64_t wentTo = c.statement < 0 ? 6 : static_cast<uint64_t>(c.statement);
    EXPECT_EQ(fn->bodyFirst->next, wentTo == 0 ? tops[1] : tops[wentTo]);
    EXPECT_EQ(tops[0]->items, nullptr);
    for (uint64_t i = wentTo == 0 ? 1 : wentTo; i < 6; ++i) EXPECT_EQ(tops[i]->items, nullptr) << i;
    EXPECT_NE(tops[6]->items, nullptr);
    p->levelFirst = levelFirst;
    p->levelLast = levelLast;
    p->currentFunction = current;
    p->parentFirst = parentFirst;
    p->parentNode = parentNode;

    PackFunctionBody(p, fn);
    EXPECT_EQ(fn->bodyFirst, a[0]);
    EXPECT_EQ(fn->bodyFirst->next, nullptr);
    ASSERT_EQ(UnpackFunctionBody(p, fn), 1);
    std::vector<BlockNode*> b;
    Nodes(fn->bodyFirst, &b);
    ASSERT_EQ(b.size(), a.size());
    for (uint64_t i = 0; i < b.size(); ++i) EXPECT_EQ(Words(b[i]), words[i]) << "node " << i;
    EXPECT_EQ(NodeWords(fn->bodyFirst), nodeWords);
    EXPECT_EQ(DumpTree(fn->bodyFirst), tree);
    if (changed != nullptr) {
      // As the parse left it, in the nodes made again.
      const auto placeOf = [&](const BlockNode* n) {
        return static_cast<uint64_t>(std::find(a.begin(), a.end(), n) - a.begin());
      };
      b[placeOf(changed)]->savedParentNode = saved == nullptr ? nullptr : b[placeOf(saved)];
    }
  }
}

// A statement whose text the item's word owns keeps its items: its chunk
// names that word.
TEST(BodyPacking, AStatementWithATextKeepsItsItems) {
  Parsed packed(true);
  packed.f.Parse("int h(int n) { string s; s = \"ab\"; n = n + 1; return n; }\n" + kRest);
  FuncRecord* fn = packed.Function("h");
  ASSERT_NE(fn, nullptr);
  ASSERT_EQ(UnpackFunctionBody(packed.f.parser, fn), 1);
  std::vector<BlockNode*> nodes;
  Nodes(fn->bodyFirst, &nodes);
  int kept = 0, gone = 0;
  for (BlockNode* n : nodes) {
    if (n->items != nullptr && !ItemsWereUnpacked(n)) {
      ++kept;
      EXPECT_NE(DumpItems(n->items).find("\"ab\""), std::string::npos) << DumpItems(n->items);
    } else {
      ++gone;
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_GE(gone, 2);
}

// A body that spans most of its text is packed as any other: its
// compilation reads it back a few statements at a time.
TEST(BodyPacking, ABodyThatIsMostOfItsTextIsPackedToo) {
  for (bool most : {true, false}) {
    Parsed packed(true);
    const std::string body = "int f(int a) { a = a + 1; a = a * 2; return a; }\n";
    packed.f.Parse(most ? body : body + kRest);
    FuncRecord* fn = packed.Function("f");
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->bodyFirst->items, nullptr) << most;
    EXPECT_EQ(fn->bodyFirst->next, nullptr) << most;  // its nodes wait packed too
  }
}

// One function of `count` groups of statements of every kind the walk
// reads ahead for (an if with its else, a do with its condition, a
// try with its catch), and others.
std::string LongBody(int count) {
  std::string s = "int f(int a, int b)\n{\n   int c;\n   c = 0;\n";
  for (int k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    s += "   a = a + b * " + n + ";\n";
    s += "   if (a > b) { c = c + a; } else if (a < 0) c = 1; else { c = c - " + n + "; }\n";
    s += "   do { b = b / 2; } while (b > 100);\n";
    s += "   for (c = 0; c < 3; c++) { a = a + c * (" + n + " + b); }\n";
    s += "   try { a = a / (b + 1); } catch { a = 0; }\n";
    s += "   while (a > 1000) a = a - f(b, " + n + ");\n";
  }
  return s + "   return a + c;\n}\n";
}

// The largest run the item runs made: what the parse held at once.
uint64_t ItemRunPages(const TPardex* p) {
  uint64_t most = 0;
  for (uint64_t run = p->itemRuns.runs; run != 0; run = *reinterpret_cast<const uint64_t*>(run)) {
    most = std::max(most, reinterpret_cast<const uint64_t*>(run)[1]);
  }
  return std::max(most, p->itemRuns.nextPages);
}

// While a long body is read, its done statements wait packed: the items
// the parse holds at once do not grow with the body's length.
TEST(BodyPacking, ALongBodyHoldsTheItemsOfAFewStatementsWhileItIsRead) {
  uint64_t pages[2] = {};
  int at = 0;
  for (int count : {40, 400}) {
    Parsed packed(true);
    ASSERT_EQ(packed.f.Parse(LongBody(count)), 1);
    EXPECT_TRUE(packed.f.messages.empty());
    pages[at++] = ItemRunPages(packed.f.parser);
  }
  EXPECT_EQ(pages[0], pages[1]);
  // Unpacked, the same body holds all its items until the release.
  Parsed plain(false);
  ASSERT_EQ(plain.f.Parse(LongBody(400)), 1);
  EXPECT_GT(ItemRunPages(plain.f.parser), pages[1]);
}

// Runs of while loops, braced and not, with a do's condition among them
// and a loop right after one (the try has the body's nodes read back whole).
std::string WhileRunBody(int count) {
  std::string s = "int f(int a, int b)\n{\n   int c;\n   c = 0;\n   try { c = a / b; } catch { c = 1; }\n";
  for (int k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    s += "   while (a > " + n + ") { a = a - b; }\n";
    s += "   while (b > " + n + ") b = b / 2;\n";
    if (k % 150 == 149) s += "   do { c = c + 1; } while (c < " + n + ");\n";
  }
  return s + "   return a + c;\n}\n";
}

void ReadsBackAFewStatementsAtATime(const std::string& source) {
  {
    Parsed first(true);  // what the process keeps from its first parse of it
    first.f.Parse(source);
  }
  const HeapUse before = MeasureHeap();
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    {
      Parsed plain(false), packed(true);
      ASSERT_EQ(plain.f.Parse(source), packed.f.Parse(source));
      FuncRecord* a = plain.Function("f");
      FuncRecord* b = packed.Function("f");
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      std::vector<BlockNode*> want;
      Nodes(a->bodyFirst, &want);
      ASSERT_EQ(OpenFunctionBody(packed.f.parser, b), 1);
      EXPECT_EQ(BodyBeingRead(packed.f.parser), b->bodyFirst);
      std::vector<BlockNode*> got;
      Nodes(b->bodyFirst, &got);
      ASSERT_EQ(got.size(), want.size());
      const auto placeOf = [&](const BlockNode* n) {
        return static_cast<uint64_t>(std::find(got.begin(), got.end(), n) - got.begin());
      };
      uint64_t most = 0, tops = 0;
      for (BlockNode* n = b->bodyFirst; n != nullptr; n = n->next, ++tops) {
        if (!whole && tops == 20) break;
        ReleaseStatementsBefore(packed.f.parser, n);
        ReadStatementsAt(packed.f.parser, n);
        // The node, its levels and the nodes that continue its statement.
        std::vector<BlockNode*> window;
        Nodes(n->firstChild, &window);
        window.push_back(n);
        for (BlockNode* m = n->next; m != nullptr; m = m->next) {
          if (m->kind != BlockKind::Else && m->kind != BlockKind::ElseIf && m->kind != BlockKind::Catch &&
              m->kind != BlockKind::DoWhile) {
            break;
          }
          window.push_back(m);
          Nodes(m->firstChild, &window);
        }
        for (BlockNode* m : window) {
          const uint64_t at = placeOf(m);
          ASSERT_LT(at, want.size());
          EXPECT_EQ(DumpItems(m->items), DumpItems(want[at]->items)) << "node " << at;
          EXPECT_EQ(m->items == nullptr, want[at]->items == nullptr) << "node " << at;
        }
        uint64_t held = 0;
        for (BlockNode* m : got) held += m->items != nullptr ? 1 : 0;
        most = std::max(most, held);
      }
      EXPECT_GE(tops, 20u);
      EXPECT_GT(most, 0u);
      EXPECT_LT(most, 40u);  // a window of statements, of well over 500
      EXPECT_GT(got.size(), 500u);
      CloseBodyReader(packed.f.parser, b);
      EXPECT_EQ(BodyBeingRead(packed.f.parser), nullptr);
    }
    EXPECT_EQ(MeasureHeap(), before);
  }
}

// Read back for its compilation, a body's statements come back as the
// parse made them as the walk reaches them, a window ahead; those it has left give
// their items back, so that the items held at once stay few however long
// the body. A reader closed early reads the rest back, and the release
// frees all of it. A while loop continues no statement: a run of them is
// read a loop or two ahead of the walk, not whole at the statement before.
TEST(BodyPacking, AReadBackBodyHoldsTheItemsOfAFewStatements) {
  MakeTheSharedTables();
  {
    SCOPED_TRACE("mixed statements");
    ReadsBackAFewStatementsAtATime(LongBody(300));
  }
  {
    SCOPED_TRACE("runs of loops");
    ReadsBackAFewStatementsAtATime(WhileRunBody(600));
  }
}

// Most items of a long body repeat items of the statements before it (the
// same names, operators and numbers), and the packing writes those as the
// slots it keeps across the body; a statement of more distinct items than
// it has slots, and items that repeat only within
// their own statement, are among them. Read back whole, or a few
// statements ahead as the compilation walks, every statement holds the
// words the parse gave it.
std::string RepeatingBody(int count) {
  std::string s = "int f(int a, int b)\n{\n   int c;\n   c = 0;\n";
  std::string many = "   c = a";
  for (int k = 0; k < 90; ++k) many += " + " + std::to_string(1000 + k);
  many += ";\n";
  for (int k = 0; k < count; ++k) {
    s += "   a = a + b * 3;\n   b = (b ^ a) + c;\n";
    s += "   if (a > b) { c = c + a - b; } else { c = c - 7; }\n";
    if (k % 5 == 0) s += many;
    s += "   c = 1060 + 1085 + a * a + " + std::to_string(k) + ";\n";
    s += "   while (c > 100) c = c / 2;\n   b = f(b, a);\n";
  }
  return s + "   return a + c;\n}\n";
}

TEST(BodyPacking, ItemsThatRepeatEarlierOnesReadBackWordForWord) {
  // Packed whole at its "}" and read back in the parse that made it, a
  // statement holds its words exactly (records and all).
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk);
    Parsed plain(false);
    ASSERT_EQ(plain.f.Parse(RepeatingBody(60)), 1);
    EXPECT_TRUE(plain.f.messages.empty());
    FuncRecord* fn = plain.Function("f");
    ASSERT_NE(fn, nullptr);
    std::vector<BlockNode*> before;
    Nodes(fn->bodyFirst, &before);
    std::vector<std::vector<uint64_t>> words;
    for (BlockNode* n : before) words.push_back(Words(n));
    PackFunctionBody(plain.f.parser, fn);
    ASSERT_EQ(fn->bodyFirst->next, nullptr);  // packed
    std::vector<BlockNode*> got;
    uint64_t checked = 0;
    if (walk) {
      ASSERT_EQ(OpenFunctionBody(plain.f.parser, fn), 1);
      // The nodes come as the walk reaches their statements: a statement's
      // places follow the ones before it.
      uint64_t at = 0;
      for (BlockNode* n = fn->bodyFirst; n != nullptr; n = n->next) {
        ReadStatementsAt(plain.f.parser, n);
        std::vector<BlockNode*> level;
        level.push_back(n);
        Nodes(n->firstChild, &level);
        for (BlockNode* m : level) {
          ASSERT_LT(at, words.size());
          EXPECT_EQ(Words(m), words[at]) << "node " << at;
          checked += m->items != nullptr ? 1 : 0;
          ++at;
        }
        ReleaseStatementsBefore(plain.f.parser, n);
      }
      EXPECT_EQ(at, before.size());
      CloseBodyReader(plain.f.parser, fn);
    } else {
      ASSERT_EQ(UnpackFunctionBody(plain.f.parser, fn), 1);
      Nodes(fn->bodyFirst, &got);
      ASSERT_EQ(got.size(), before.size());
      for (uint64_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(Words(got[i]), words[i]) << "node " << i;
        checked += got[i]->items != nullptr ? 1 : 0;
      }
    }
    EXPECT_GT(checked, 400u);
  }
  // Packed while it is read, the same body reads back as the parse made it.
  Parsed plain(false), packed(true);
  ASSERT_EQ(plain.f.Parse(RepeatingBody(60)), 1);
  ASSERT_EQ(packed.f.Parse(RepeatingBody(60)), 1);
  FuncRecord* a = plain.Function("f");
  FuncRecord* b = packed.Function("f");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::vector<BlockNode*> want;
  Nodes(a->bodyFirst, &want);
  ASSERT_EQ(UnpackFunctionBody(packed.f.parser, b), 1);
  std::vector<BlockNode*> got;
  Nodes(b->bodyFirst, &got);
  ASSERT_EQ(got.size(), want.size());
  for (uint64_t i = 0; i < got.size(); ++i) EXPECT_EQ(DumpItems(got[i]->items), DumpItems(want[i]->items)) << i;
}

// An item that repeats one of a statement before in every word but one
// (its links aside) is no repeat: whichever word differs, the body reads
// back with that word as the item had it. The item changed is one of a
// statement deep in the body, and repeats an item of the statement before
// it.
TEST(BodyPacking, AnItemUnlikeARecentOneInOneWordReadsBackWithThatWord) {
  constexpr uint64_t kWords = sizeof(ExprOperand) / 8;
  const std::vector<uint64_t> links = {offsetof(ExprNode, prev) / 8, offsetof(ExprNode, next) / 8,
                                       offsetof(ExprOperand, listPrev) / 8, offsetof(ExprOperand, listNext) / 8};
  const std::string source = RepeatingBody(60);
  for (uint64_t k = 0; k < kWords; ++k) {
    if (std::find(links.begin(), links.end(), k) != links.end()) continue;
    SCOPED_TRACE(k);
    Parsed plain(false);
    ASSERT_EQ(plain.f.Parse(source), 1);
    FuncRecord* fn = plain.Function("f");
    ASSERT_NE(fn, nullptr);
    std::vector<BlockNode*> before;
    Nodes(fn->bodyFirst, &before);
    // The first statement past the middle of the body of three items or
    // more that repeats one of the statements a little before it.
    BlockNode* n = nullptr;
    for (uint64_t i = before.size() / 2; i < before.size() && n == nullptr; ++i) {
      const ExprOperand* third = before[i]->items != nullptr && before[i]->items->listNext != nullptr
                                     ? before[i]->items->listNext->listNext
                                     : nullptr;
      if (third == nullptr) continue;
      const std::string items = DumpItems(before[i]->items);
      for (uint64_t j = i - 20; j < i && n == nullptr; ++j) {
        if (DumpItems(before[j]->items) == items) n = before[i];
      }
    }
    ASSERT_NE(n, nullptr);
    ExprOperand* item = n->items->listNext->listNext;
    ASSERT_NE(item, nullptr);
    auto* w = reinterpret_cast<uint64_t*>(item);
    const uint64_t kept = w[k];
    w[k] ^= uint64_t{0x5A} << 40;
    std::vector<std::vector<uint64_t>> words;
    for (BlockNode* m : before) words.push_back(Words(m));
    PackFunctionBody(plain.f.parser, fn);
    ASSERT_EQ(UnpackFunctionBody(plain.f.parser, fn), 1);
    std::vector<BlockNode*> got;
    Nodes(fn->bodyFirst, &got);
    ASSERT_EQ(got.size(), before.size());
    uint64_t at = 0;
    for (uint64_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Words(got[i]), words[i]) << "node " << i;
      if (before[i] == n) at = i;
    }
    // The word as the parse made it again, for the release.
    ExprOperand* back = got[at]->items->listNext->listNext;
    reinterpret_cast<uint64_t*>(back)[k] = kept;
  }
}

// The items and nodes a body is read back into may be records freed
// before, whose words are those of their last use: every word of a read
// back item is the one the parse gave it, as a slot's copy and with its
// own words, and every word of a node made again the one it had.
TEST(BodyPacking, AReadBackItemKeepsNoWordOfTheRecordsUseBefore) {
  constexpr uint64_t kWords = sizeof(ExprOperand) / 8;
  const std::vector<uint64_t> links = {offsetof(ExprNode, prev) / 8, offsetof(ExprNode, next) / 8,
                                       offsetof(ExprOperand, listPrev) / 8, offsetof(ExprOperand, listNext) / 8};
  Parsed plain(false);
  ASSERT_EQ(plain.f.Parse(RepeatingBody(20)), 1);
  FuncRecord* fn = plain.Function("f");
  ASSERT_NE(fn, nullptr);
  std::vector<BlockNode*> before;
  Nodes(fn->bodyFirst, &before);
  std::vector<std::vector<uint64_t>> words;
  for (BlockNode* n : before) words.push_back(Words(n));
  const std::vector<uint64_t> nodeWords = NodeWords(fn->bodyFirst);
  PackFunctionBody(plain.f.parser, fn);
  ASSERT_EQ(fn->bodyFirst->next, nullptr);  // its nodes are packed too
  std::vector<BlockNode*> usedNodes;
  for (int k = 0; k < 400; ++k) {
    auto* node = static_cast<BlockNode*>(NewRunRecord(plain.f.parser->nodeRuns, sizeof(BlockNode)));
    std::memset(node, 0xA5, sizeof(BlockNode));
    usedNodes.push_back(node);
  }
  for (BlockNode* node : usedNodes) FreeRunRecord(plain.f.parser->nodeRuns, node, sizeof(BlockNode));
  // Every record free in the item runs has a word in each place but the
  // links (the free list's word aside).
  std::vector<ExprOperand*> used;
  for (int k = 0; k < 4000; ++k) {
    ExprOperand* item = NewItem(plain.f.parser);
    auto* w = reinterpret_cast<uint64_t*>(item);
    for (uint64_t j = 0; j < kWords; ++j) {
      if (std::find(links.begin(), links.end(), j) == links.end()) w[j] = 0x5A5A0000u + j;
    }
    used.push_back(item);
  }
  for (ExprOperand* item : used) FreeItem(plain.f.parser, item);
  ASSERT_EQ(UnpackFunctionBody(plain.f.parser, fn), 1);
  std::vector<BlockNode*> got;
  Nodes(fn->bodyFirst, &got);
  ASSERT_EQ(got.size(), before.size());
  for (uint64_t i = 0; i < got.size(); ++i) EXPECT_EQ(Words(got[i]), words[i]) << "node " << i;
  EXPECT_EQ(NodeWords(fn->bodyFirst), nodeWords);
}

// Bodies whose statements share the packing's slots: items that repeat
// one of a statement before, others of the same kind and operator, and a
// statement whose text stops its packing after some of its items took
// their slots.
const char* const kSlotBodies =
    "int f(int a, int b)\n{\n   int c;\n   c = a + b;\n   c = a + b;\n   b = c - a * 3;\n   c = a + b;\n"
    "   return c;\n}\n"
    "int g(int x) { string s; x = x + 1; s = \"ab\"; x = x + 1; x = (x + 1) * 2; return x; }\n"
    "int h(int y) { y = y + 1; y = y - 1; return y + 1; }\n";

// Every word but the links, set to an edge value in the first, a middle
// and the last item of two like statements (the second's last one more
// than the first's), reads back as it was set; the bodies are read back in
// the other order than they were packed, each against its own slots.
TEST(BodyPacking, EveryWordReadsBackAtItsEdgeValues) {
  constexpr uint64_t kWords = sizeof(ExprOperand) / 8;
  const std::vector<uint64_t> links = {offsetof(ExprNode, prev) / 8, offsetof(ExprNode, next) / 8,
                                       offsetof(ExprOperand, listPrev) / 8, offsetof(ExprOperand, listNext) / 8};
  // Words whose values here keep the statement's items (a walk's, the
  // subscript copies), or may make it a text's.
  const std::vector<uint64_t> mayKeep = {offsetof(ExprOperand, valueKind) / 8, offsetof(ExprOperand, operandKind) / 8,
                                         offsetof(ExprOperand, subscripts) / 8, offsetof(ExprOperand, evalBuffer) / 8,
                                         offsetof(ExprOperand, workRecord) / 8, offsetof(ExprOperand, Idx) / 8,
                                         offsetof(ExprOperand, MmbrIdx) / 8};
  // One and two bytes of a number, a half of a word alone (the low, the
  // high), the sign, every bit.
  const uint64_t values[] = {1, 0x7F, 0x80, 0x3FFF, 0x4000, 0xFFFFFFFFu, uint64_t{1} << 32, uint64_t{0x5A} << 40,
                             uint64_t{1} << 63, ~uint64_t{0}};
  const auto items = [](BlockNode* n) {
    std::vector<ExprOperand*> out;
    for (ExprOperand* i = n->items; i != nullptr; i = i->listNext) out.push_back(i);
    return out;
  };
  for (uint64_t k = 0; k < kWords; ++k) {
    if (std::find(links.begin(), links.end(), k) != links.end()) continue;
    for (const uint64_t v : values) {
      SCOPED_TRACE(testing::Message() << "word " << k << " value " << v);
      Parsed plain(false);
      ASSERT_EQ(plain.f.Parse(kSlotBodies + kRest), 1);
      FuncRecord* f = plain.Function("f");
      FuncRecord* g = plain.Function("g");
      ASSERT_NE(f, nullptr);
      ASSERT_NE(g, nullptr);
      std::vector<BlockNode*> fNodes, gNodes;
      Nodes(f->bodyFirst, &fNodes);
      Nodes(g->bodyFirst, &gNodes);
      // The first two "c = a + b;", one after the other.
      std::vector<BlockNode*> like;
      for (uint64_t i = 0; i + 1 < fNodes.size() && like.empty(); ++i) {
        if (fNodes[i]->items != nullptr && DumpItems(fNodes[i]->items) == DumpItems(fNodes[i + 1]->items)) {
          like = {fNodes[i], fNodes[i + 1]};
        }
      }
      ASSERT_EQ(like.size(), 2u);
      std::vector<std::pair<uint64_t, uint64_t>> kept;  // node place, item place
      for (uint64_t s = 0; s < 2; ++s) {
        const std::vector<ExprOperand*> list = items(like[s]);
        ASSERT_GE(list.size(), 3u);
        const uint64_t at = static_cast<uint64_t>(std::find(fNodes.begin(), fNodes.end(), like[s]) - fNodes.begin());
        for (const uint64_t i : {uint64_t{0}, uint64_t{1}, list.size() - 1}) {
          auto* w = reinterpret_cast<uint64_t*>(list[i]);
          kept.push_back({at, i});
          w[k] = s == 1 && i == list.size() - 1 ? v + 1 : v;
        }
      }
      std::vector<std::vector<uint64_t>> fWords, gWords;
      for (BlockNode* n : fNodes) fWords.push_back(Words(n));
      for (BlockNode* n : gNodes) gWords.push_back(Words(n));
      // The parse's words, each item's own, for the release.
      std::vector<uint64_t> parsed;
      {
        Parsed again(false);
        ASSERT_EQ(again.f.Parse(kSlotBodies + kRest), 1);
        std::vector<BlockNode*> other;
        Nodes(again.Function("f")->bodyFirst, &other);
        for (const auto& [node, item] : kept) {
          parsed.push_back(reinterpret_cast<uint64_t*>(items(other[node])[item])[k]);
        }
      }
      PackFunctionBody(plain.f.parser, f);
      PackFunctionBody(plain.f.parser, g);
      ASSERT_EQ(UnpackFunctionBody(plain.f.parser, g), 1);
      ASSERT_EQ(UnpackFunctionBody(plain.f.parser, f), 1);
      std::vector<BlockNode*> fGot, gGot;
      Nodes(f->bodyFirst, &fGot);
      Nodes(g->bodyFirst, &gGot);
      ASSERT_EQ(fGot.size(), fNodes.size());
      ASSERT_EQ(gGot.size(), gNodes.size());
      for (uint64_t i = 0; i < fGot.size(); ++i) EXPECT_EQ(Words(fGot[i]), fWords[i]) << "f node " << i;
      for (uint64_t i = 0; i < gGot.size(); ++i) EXPECT_EQ(Words(gGot[i]), gWords[i]) << "g node " << i;
      if (std::find(mayKeep.begin(), mayKeep.end(), k) == mayKeep.end()) {
        for (const auto& [node, item] : kept) EXPECT_TRUE(ItemsWereUnpacked(fGot[node])) << "f node " << node;
      }
      for (uint64_t j = 0; j < kept.size(); ++j) {
        reinterpret_cast<uint64_t*>(items(fGot[kept[j].first])[kept[j].second])[k] = parsed[j];
      }
    }
  }
}

// The packed bytes of a body: what its block took of the runs.
uint64_t PackedBytes(Parsed& plain, FuncRecord* fn) {
  const uint64_t runs = plain.f.parser->packRuns.runs;
  const uint64_t from = plain.f.parser->packRuns.cursor;
  PackFunctionBody(plain.f.parser, fn);
  EXPECT_EQ(plain.f.parser->packRuns.runs, runs);  // carved from the run it began in
  return plain.f.parser->packRuns.cursor - from;
}

// A body packs into a few bytes an item, its nodes and its statements'
// heads told in: an item is mostly the last one of its slot but for a word
// or two. A long body of like statements, and a short one of the kind a
// script has by the thousand (each body starts its slots afresh).
TEST(BodyPacking, ABodyPacksIntoAFewBytesAnItem) {
  const std::string small =
      "int g1;\nint g2;\nint f1(int a, int b) { return a - b; }\n"
      "int f2(int a, int b)\n{\n   int c;\n   int d;\n   c = a + b * 2;\n   d = f1(a, b);\n   g2 = c + d;\n"
      "   if (c > d) c = d;\n   return c - d;\n}\n";
  const struct {
    std::string source;
    const char* function;
    uint64_t bytesPerItem;
  } cases[] = {{"int e(int a) { a = a + 1; return a; }\n" + RepeatingBody(12), "f", 5}, {small, "f2", 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    Parsed plain(false);
    ASSERT_EQ(plain.f.Parse(c.source + kRest), 1);
    // A run begun first, which the body is then carved from.
    FuncRecord* first = plain.f.parser->funcList;
    if (std::string(first->name) == c.function) first = first->next;
    PackFunctionBody(plain.f.parser, first);
    FuncRecord* fn = plain.Function(c.function);
    ASSERT_NE(fn, nullptr);
    std::vector<BlockNode*> nodes;
    Nodes(fn->bodyFirst, &nodes);
    uint64_t count = 0;
    for (BlockNode* n : nodes) {
      for (const ExprOperand* i = n->items; i != nullptr; i = i->listNext) ++count;
    }
    ASSERT_GT(count, 20u);
    const uint64_t bytes = PackedBytes(plain, fn);
    EXPECT_LE(bytes, count * c.bytesPerItem)
        << bytes << " bytes for " << count << " items and " << nodes.size() << " nodes";
    ASSERT_EQ(UnpackFunctionBody(plain.f.parser, fn), 1);
  }
}

// The pages of a parser's node runs, all told.
uint64_t NodeRunPages(const TPardex* p) {
  uint64_t pages = 0;
  for (uint64_t run = p->nodeRuns.runs; run != 0; run = *reinterpret_cast<const uint64_t*>(run)) {
    pages += reinterpret_cast<const uint64_t*>(run)[1];
  }
  return pages;
}

// The same with a text in its middle: that statement keeps its items.
std::string TextMidBody(int count) {
  std::string s = RepeatingBody(count);
  s.insert(s.find("{\n") + 2, "   string t;\n");
  s.insert(s.find("   a = a + b * 3;\n", s.size() / 2), "   t = \"ab\";\n");
  return s;
}

// A long body's done statements give their nodes back while it is read
// (but for the first node), so the nodes the parse holds at once do not
// grow with its length; read back, whole or as the compilation walks, the
// body has every node as the parse made it, links and all. A body with
// calls and no try reads its nodes back a statement at a time, and those
// the walk has left go back, so the walk takes no more node pages than the
// parse had. A statement that keeps its items (a text) keeps its nodes
// and the ones after it, and a try is read back whole.
TEST(BodyPacking, ALongBodyHoldsTheNodesOfAFewStatements) {
  struct Case {
    const char* name;
    std::string (*body)(int);
    bool lazy;  // read back a statement at a time
  };
  const Case cases[] = {
      {"repeating", RepeatingBody, true},
      {"with a try", LongBody, false},
      {"with a text", TextMidBody, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t pages[2] = {};
    for (int k = 0; k < 2; ++k) {
      Parsed packed(true);
      ASSERT_EQ(packed.f.Parse(c.body(k == 0 ? 40 : 400)), 1);
      pages[k] = NodeRunPages(packed.f.parser);
    }
    if (c.body != TextMidBody) {
      EXPECT_EQ(pages[0], pages[1]);
    }
    Parsed plain(false), whole(true), walked(true);
    const std::string source = c.body(300);
    ASSERT_EQ(plain.f.Parse(source), 1);
    ASSERT_EQ(whole.f.Parse(source), 1);
    ASSERT_EQ(walked.f.Parse(source), 1);
    EXPECT_EQ(whole.f.messages, plain.f.messages);
    FuncRecord* a = plain.Function("f");
    FuncRecord* b = whole.Function("f");
    FuncRecord* w = walked.Function("f");
    ASSERT_TRUE(a != nullptr && b != nullptr && w != nullptr);
    EXPECT_EQ(b->onlyReadsParams, a->onlyReadsParams);
    std::vector<BlockNode*> want;
    Nodes(a->bodyFirst, &want);
    constexpr uint64_t kWords = sizeof(BlockNode) / 8;
    constexpr uint64_t kTextWords[] = {offsetof(BlockNode, textStart) / 8, offsetof(BlockNode, textPos) / 8};
    // The text places as distances from the body's start: each parse has
    // its own copy of the text.
    const auto fromText = [&](std::vector<uint64_t> words, const BlockNode* first) {
      const auto start = reinterpret_cast<uint64_t>(first->textStart);
      for (uint64_t at = 0; at < words.size(); at += kWords) {
        for (uint64_t k : kTextWords) words[at + k] -= words[at + k] != 0 ? start : 0;
      }
      return words;
    };
    const std::vector<uint64_t> wantWords = fromText(NodeWords(a->bodyFirst), a->bodyFirst);
    ASSERT_GT(want.size(), 1000u);

    ASSERT_EQ(UnpackFunctionBody(whole.f.parser, b), 1);
    EXPECT_EQ(fromText(NodeWords(b->bodyFirst), b->bodyFirst), wantWords);
    std::vector<BlockNode*> got;
    Nodes(b->bodyFirst, &got);
    ASSERT_EQ(got.size(), want.size());
    for (uint64_t i = 0; i < got.size(); ++i) EXPECT_EQ(DumpItems(got[i]->items), DumpItems(want[i]->items)) << i;

    // Walked: each statement's nodes when the walk reaches it, their links
    // as the places of the nodes they name.
    const uint64_t parsedPages = NodeRunPages(walked.f.parser);
    ASSERT_EQ(OpenFunctionBody(walked.f.parser, w), 1);
    std::vector<BlockNode*> all;
    Nodes(w->bodyFirst, &all);
    EXPECT_EQ(all.size() < want.size(), c.lazy);
    // The place of each node the walk has met (a record given back and
    // made again takes its new place).
    std::unordered_map<uint64_t, uint64_t> places;
    const auto placeOf = [&](uint64_t v) -> uint64_t {
      if (v == 0) return 0;
      const auto it = places.find(v);
      return it != places.end() ? it->second + 1 : ~uint64_t{0};
    };
    uint64_t at = 0;
    for (BlockNode* n = w->bodyFirst; n != nullptr; n = n->next) {
      ReleaseStatementsBefore(walked.f.parser, n);
      ReadStatementsAt(walked.f.parser, n);
      ASSERT_FALSE(BodyReadFailed(walked.f.parser));
      std::vector<BlockNode*> level;
      level.push_back(n);
      Nodes(n->firstChild, &level);
      for (uint64_t i = 0; i < level.size(); ++i) places[reinterpret_cast<uint64_t>(level[i])] = at + i;
      if (n->next != nullptr) places[reinterpret_cast<uint64_t>(n->next)] = at + level.size();
      for (BlockNode* m : level) {
        ASSERT_LT(at, want.size());
        uint64_t words[kWords];
        std::memcpy(words, m, sizeof words);
        words[0] = words[1] = 0;
        words[offsetof(BlockNode, bodyFlag) / 8] = m->bodyFlag;
        for (uint64_t k = offsetof(BlockNode, firstChild) / 8; k <= offsetof(BlockNode, next) / 8; ++k) {
          words[k] = placeOf(words[k]);
        }
        const std::vector<uint64_t> made = fromText(std::vector<uint64_t>(words, words + kWords), w->bodyFirst);
        EXPECT_TRUE(std::equal(made.begin(), made.end(), wantWords.begin() + static_cast<int64_t>(at * kWords)))
            << "node " << at;
        EXPECT_EQ(DumpItems(m->items), DumpItems(want[at]->items)) << "node " << at;
        ++at;
      }
    }
    EXPECT_EQ(at, want.size());
    if (c.lazy) {
      EXPECT_EQ(NodeRunPages(walked.f.parser), parsedPages);
    }
    CloseBodyReader(walked.f.parser, w);
  }
}

// A parse that stops inside a body leaves its statements as they were
// read, packed or not, and the release frees them.
TEST(BodyPacking, ABodyLeftOpenKeepsItsStatements) {
  MakeTheSharedTables();
  std::string open = LongBody(20);
  open.resize(open.rfind("   return"));
  {
    Parsed first(true);
    first.f.Parse(open);
  }
  const HeapUse before = MeasureHeap();
  {
    Parsed plain(false), packed(true);
    ASSERT_EQ(plain.f.Parse(open), packed.f.Parse(open));
    EXPECT_EQ(plain.f.messages, packed.f.messages);
    EXPECT_EQ(packed.f.Tree(), plain.f.Tree());
  }
  EXPECT_EQ(MeasureHeap(), before);
}

// The release frees a packed body that was never read back, and a body
// read back, as it frees any other.
TEST(BodyPacking, TheReleaseFreesPackedBodies) {
  MakeTheSharedTables();
  {
    Parsed first(true);  // what the process keeps from its first parse of these
    first.f.Parse(kBodies[0] + kRest);
    first.f.Parse(kBodies[2] + kRest);
  }
  const HeapUse before = MeasureHeap();
  for (bool readBack : {false, true}) {
    {
      Parsed packed(true);
      packed.f.Parse(kBodies[0] + kRest);
      packed.f.Parse(kBodies[2] + kRest);
      if (readBack) {
        for (FuncRecord* fn = packed.f.parser->funcList; fn != nullptr; fn = fn->next) {
          EXPECT_EQ(UnpackFunctionBody(packed.f.parser, fn), 1);
        }
      }
    }
    EXPECT_EQ(MeasureHeap(), before) << readBack;
  }
}

// The packed bodies lie in runs of pages of their own, in the order they
// closed: read back in that order, the runs they emptied go back at once,
// all but the newest, from which bodies are still carved.
TEST(BodyPacking, RunsOfBodiesReadBackGoBackAtOnce) {
  Parsed packed(true);
  std::string source;
  for (int k = 0; k < 400; ++k) {
    const std::string n = std::to_string(k);
    source += "int f" + n + "(int a, int b)\n{\n   int c;\n   c = a + b * " + n +
              ";\n   if (c > a) c = b - a;\n   return c - a;\n}\n";
  }
  packed.f.Parse(source + kRest);
  const auto runs = [&] {
    uint64_t n = 0;
    for (uint64_t run = packed.f.parser->packRuns.runs; run != 0; run = *reinterpret_cast<uint64_t*>(run)) ++n;
    return n;
  };
  ASSERT_GT(runs(), 2u);
  for (FuncRecord* fn = packed.f.parser->funcList; fn != nullptr; fn = fn->next) {
    EXPECT_EQ(UnpackFunctionBody(packed.f.parser, fn), 1);
  }
  EXPECT_EQ(runs(), 1u);
}

// The places of the node runs that are neither in use nor on the free
// list: those of dropped nodes, which nothing hands out again.
uint64_t LostNodePlaces(const RecordRuns& runs) {
  constexpr uint64_t kBlock = RunBlockBytes(sizeof(BlockNode));
  uint64_t parked = 0;
  for (uint64_t run = runs.runs; run != 0; run = *reinterpret_cast<const uint64_t*>(run)) {
    const uint64_t end = run == runs.runs ? runs.cursor : run + reinterpret_cast<const uint64_t*>(run)[1] * 16384;
    for (uint64_t h = run + 64; h + kBlock <= end; h += kBlock) {
      const uint32_t magic = *reinterpret_cast<const uint32_t*>(h);
      if (magic != kSMagicKept && magic != kSMagicParked) break;  // the run's end, never carved
      parked += magic == kSMagicParked ? 1 : 0;
    }
  }
  for (uint64_t h = runs.freeList; h != 0; h = *reinterpret_cast<const uint64_t*>(h + 8)) --parked;
  return parked;
}

// Once compiled, a body is dropped down to its first node, which stays
// where the parse put it (with its kind, line and file, without items,
// levels or neighbours): no other place of the runs is taken for it, and
// the only places lost are those of the parse's own nodes that go with
// the tree (a node read back goes to the free list). Packed or not, the
// release then frees the kept node with the rest.
TEST(BodyPacking, ADroppedBodyKeepsItsFirstNodeWhereItWas) {
  MakeTheSharedTables();
  {
    Parsed first(true);  // what the process keeps from its first parse of these
    for (const char* source : kBodies) first.f.Parse(source + kRest);
  }
  const HeapUse before = MeasureHeap();
  for (bool pack : {true, false}) {
    for (const char* source : kBodies) {
      SCOPED_TRACE(std::string(pack ? "packed: " : "plain: ") + source);
      {
        Parsed parsed(pack);
        parsed.f.Parse(source + kRest);
        TPardex* p = parsed.f.parser;
        uint64_t bodies = 0;
        for (FuncRecord* fn = p->funcList; fn != nullptr; fn = fn->next) {
          if (fn->bodyFirst == nullptr) continue;
          SCOPED_TRACE(fn->name);
          ++bodies;
          ASSERT_NE(OpenFunctionBody(p, fn), 0);
          BlockNode* first = fn->bodyFirst;
          const BlockNode was = *first;
          std::vector<BlockNode*> tree;
          Nodes(first, &tree);
          ASSERT_GT(tree.size(), 1u);
          uint64_t parsedNodes = 0;  // of the parse, not read back: dropped with the tree
          for (uint64_t k = 1; k < tree.size(); ++k) parsedNodes += NodeWasMade(tree[k]) ? 0 : 1;
          const uint64_t lost = LostNodePlaces(p->nodeRuns);
          DropFunctionBody(p, fn);
          EXPECT_EQ(fn->bodyFirst, first);
          EXPECT_EQ(fn->bodyLast, first);
          EXPECT_EQ(first->kind, was.kind);
          EXPECT_EQ(first->line, was.line);
          EXPECT_EQ(first->sourceFile, was.sourceFile);
          EXPECT_EQ(first->textStart, was.textStart);
          EXPECT_EQ(first->items, nullptr);
          EXPECT_EQ(first->firstChild, nullptr);
          EXPECT_EQ(first->next, nullptr);
          EXPECT_EQ(first->prev, nullptr);
          EXPECT_EQ(LostNodePlaces(p->nodeRuns), lost + parsedNodes);
        }
        EXPECT_GT(bodies, 0u);
      }
      EXPECT_EQ(MeasureHeap(), before);
    }
  }
}

}  // namespace
}  // namespace zav::frontend_test
