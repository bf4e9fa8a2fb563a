// The escape-set skips, CheckAfterSkip and SetCharPos.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

struct SkipCase {
  const char* text;
  const char* set;
  int64_t moved;
};

TEST(SkipSetChars, Forward) {
  const SkipCase cases[] = {
      {"  \r\n  x", " \\A\\D", 6},
      {"\t\v x", "\\t\\B ", 3},
      {"ABab x", "\\Cab", 4},
      {"", " ", 0},
      {"  x", nullptr, 2},
      {"\t x", nullptr, 0},
      {"\\\\a", "\\\\", 2},
      {"\r\n", "\\d\\a", 0},    // "\d" and "\a" are ignored here
      {"AB", "AB", 2},          // plain letters before any "\C"
      {"Ab", "a\\Cb", 0},       // "A" meets "a" unfolded first
      {"aAbB", "\\CAB", 4},     // after "\C" plain letters fold as well
      {"x$", "x\\$", 1},        // "\$" means nothing going forward
      {"a", "a\\0", 1},         // "\0" never matches: the NUL stops the skip
  };
  for (const SkipCase& c : cases) {
    const char* cur = c.text;
    g_StrUtil.SkipSetChars(&cur, c.set);
    EXPECT_EQ(cur - c.text, c.moved) << "'" << c.text << "' set " << (c.set ? c.set : "null");
  }
}

TEST(SkipSetChars, Counted) {
  const char* trim = " \\0\\A\\D\\t\\B";
  struct Case {
    const char* text;
    const char* set;
    uint64_t n;
    int64_t moved;
  } cases[] = {
      {"   abc", trim, 6, 3},
      {"   abc", trim, 2, 2},
      {" \tx", trim, 3, 2},
      {"  ", trim, 3, 3},  // "\0" makes the NUL a member: the count stops
      {"   x", nullptr, 1, 3},
      {"   x", nullptr, 0, 3},
      {"abc", trim, 0, 0},
  };
  for (const Case& c : cases) {
    const char* cur = c.text;
    g_StrUtil.SkipSetCharsN(&cur, c.set, c.n);
    EXPECT_EQ(cur - c.text, c.moved) << "'" << c.text << "' n=" << c.n;
  }
}

TEST(SkipSetChars, Backward) {
  const char* trim = " \\0\\A\\D\\t\\B";
  const char* t = "abc\r\n  ";
  const char* cur = t + std::strlen(t) - 1;
  g_StrUtil.SkipSetCharsBack(t, &cur, trim);
  EXPECT_EQ(cur - t, 2);
  const char* spaces = "   ";
  cur = spaces + 2;
  g_StrUtil.SkipSetCharsBack(spaces, &cur, trim);
  EXPECT_EQ(cur, spaces);
  const char* a = "abc  ";
  cur = a + 4;
  g_StrUtil.SkipSetCharsBack(a, &cur, nullptr);
  EXPECT_EQ(cur - a, 2);
  const char* cr = "ab\r";
  cur = cr + 2;
  g_StrUtil.SkipSetCharsBack(cr, &cur, "\\$");
  EXPECT_EQ(cur - cr, 1);
  cur = cr + 2;
  g_StrUtil.SkipSetCharsBack(cr, &cur, "$");
  EXPECT_EQ(cur - cr, 2);
  // The byte at the bound is never examined.
  const char* x = " a ";
  cur = x + 2;
  g_StrUtil.SkipSetCharsBack(x + 1, &cur, nullptr);
  EXPECT_EQ(cur - x, 1);
  // Folding backward.
  const char* f = "xAa";
  cur = f + 2;
  g_StrUtil.SkipSetCharsBack(f, &cur, "\\Ca");
  EXPECT_EQ(cur, f);
}

TEST(CheckAfterSkip, Lists) {
  struct Case {
    const char* text;
    const char* skip;
    const char* list;
    int64_t r;
  } cases[] = {
      {"16 rest", "0123456789", " \\0", 1},
      {"16x", "0123456789", " \\0", 0},
      {"", "0123456789", " \\0", 1},
      {"x", "0123456789", " \\0", 0},
      {" ", "0123456789", " \\0", 1},
      {"  ", " ", nullptr, 1},
      {" x", " ", nullptr, 0},
      {"12\\", "0123456789", "\\\\", 1},
      {"12", "0123456789", "\\\\", 0},  // the end is no member of this list
      {"12\r", "0123456789", "\\D\\0", 0},  // "\D" is ignored in these lists
      {"a\\b", "a\\", "b", 1},              // the skip set is plain: "\" is itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g_StrUtil.CheckAfterSkip(c.text, c.skip, c.list), c.r)
        << "'" << c.text << "' skip " << c.skip << " list " << (c.list ? c.list : "null");
  }
}

TEST(SetCharPos, Positions) {
  struct Case {
    uint8_t c;
    const char* set;
    int64_t pos;
  } cases[] = {
      {',', " ,;", 2},   {';', " ,;", 3},  {0x0D, "\\D", 2},  {0x0D, "\\d", 2},
      {0, " \\0", 3},    {'A', "abc", 0},  {0x0B, "\\B", 0},  {'\\', "x\\\\", 3},
      {0x0A, "x\\a", 3}, {0x09, "\\t", 2}, {'C', "\\C", 0},   {'$', "\\$", 0},
      {0, "abc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g_StrUtil.SetCharPos(c.c, c.set), c.pos) << int(c.c) << " in " << c.set;
  }
}


std::vector<std::string> Pieces(const StrPiece* first) {
  std::vector<std::string> out;
  const StrPiece* prev = nullptr;
  for (const StrPiece* r = first; r != nullptr; r = r->next) {
    EXPECT_EQ(r->prev, prev);
    EXPECT_EQ(r->unused, 0u);
    out.emplace_back(reinterpret_cast<const char*>(r->piece));
    prev = r;
  }
  return out;
}

TEST(SplitToList, Pieces) {
  struct Case {
    const char* text;
    const char* delims;
    const char* terms;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,,c", ",", nullptr, {"a", "b", "", "c"}},
      {"a b;c", " ;", nullptr, {"a", "b", "c"}},
      {"one,two\r\nrest", ",", "\\D\\0", {"one", "two\r\nrest"}},
      {"x,yDz", ",", "\\D\\0", {"x", "y"}},
      {"", ",", nullptr, {""}},
      {"abc", "", nullptr, {"abc"}},
      {"a,", ",", nullptr, {"a", ""}},
      {"a,b\\c,d", ",", "\\\\", {"a", "b"}},
      {"a,b;c,d", ",;", ";", {"a", "b"}},  // a byte that is both ends the list
      {"a,b", ",", "x", {"a", "b"}},       // the NUL ends it whatever the set says
  };
  for (const auto& c : cases) {
    StrPiece* list = g_StrUtil.SplitToList(c.text, c.delims, c.terms);
    ASSERT_NE(list, nullptr) << c.text;
    EXPECT_EQ(Pieces(list), c.pieces) << c.text;
    const StrPiece* last = list;
    while (last->next != nullptr) last = last->next;
    EXPECT_EQ(list->prev, nullptr);
    EXPECT_EQ(last->next, nullptr);
    g_StrUtil.FreePieceList(list);
  }
  g_StrUtil.FreePieceList(nullptr);
}

// Split and free many times: once the string quarantine is full, freed
// chunks and records come back, so the pages in use stop growing. A list
// that leaked its records or chunks would take several megabytes here.
TEST(SplitToList, FreeGivesEverythingBack) {
  auto round = [] {
    StrPiece* list = g_StrUtil.SplitToList("alpha,beta", ",", nullptr);
    g_StrUtil.FreePieceList(list);
  };
  for (int i = 0; i < 70000; ++i) round();
  uint64_t before = __atomic_load_n(&PgAllocated, __ATOMIC_RELAXED);
  for (int i = 0; i < 40000; ++i) round();
  uint64_t after = __atomic_load_n(&PgAllocated, __ATOMIC_RELAXED);
  EXPECT_LT(after, before + 64) << "pages before " << before << ", after " << after;
}

}  // namespace
}  // namespace zav
