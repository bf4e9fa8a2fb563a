// MatchWord and CmpPrefix on tables of texts, words and lists, with the
// result and where the cursor ends; UTF-8 words, delimiters and the
// Cyrillic fold included.
#include <gtest/gtest.h>

#include <cstring>

#include "text/text.h"

namespace zav {
namespace {

// The fold marker stands for the integer 1 passed as the list.
const char* const kFold = kMatchWordFold;

struct MatchCase {
  const char* text;
  const char* word;
  const char* list;  // nullptr, kFold or a list
  int64_t result;
  int64_t moved;  // bytes the cursor moved (0: unchanged)
};

std::string Show(const char* s) {
  if (s == nullptr) return "null";
  if (s == kFold) return "1";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p < 0x20 || *p >= 0x80) {
      char b[8];
      std::snprintf(b, sizeof b, "<%02X>", *p);
      out += b;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

// Lists are written as their bytes: "\\C\\D ,\\0" is backslash C backslash D
// space comma backslash 0.
const MatchCase kMatchCases[] = {
    // The worked examples.
    {"imm16, r/m16", "imm16", "\\C\\D ,\\0", 1, 5},
    {"IMM16 rest", "imm16", "\\C\\D ,\\0", 1, 5},
    {"imm16\r", "imm16", "\\C\\D ,\\0", 1, 5},
    {"imm16x", "imm16", "\\C\\D ,\\0", 2, 0},
    {"imm1", "imm16", "\\C\\D ,\\0", 3, 0},
    {"int*p", "int", " *\\0", 1, 3},
    {"int64 x", "int", " *\\0", 2, 0},
    {"$STORAGE\\data", "$STORAGE", "\\\\/\\0", 1, 8},
    {"wreg", "wreg", nullptr, 1, 4},
    {"wreg2", "wreg", nullptr, 2, 0},
    {"wre", "wreg", nullptr, 3, 0},
    {"wxeg", "wreg", nullptr, -2, 0},
    {"WReg", "wreg", kFold, 1, 4},
    {"MEM://", "mem://", "\\C\\0", 1, 6},
    {"  if  (x)", "if (", "\\S\\0", 2, 0},
    {"if    (x)", "if", "\\S \\0", 1, 5},
    {"ab", "ab", " ", 2, 0},
    {"abcx", "abc", "\\Cx\\0", 1, 3},
    {"abcX", "abc", "\\CX\\0", 2, 0},
    {"abcX", "abc", "X\\C\\0", 1, 3},
    {"ab\r", "ab", "\\d\\a\\0", 2, 0},
    // Empty words and texts.
    {"", "", nullptr, 1, 0},
    {"x", "", nullptr, 2, 0},
    {"", "", "\\0", 1, 0},
    {"x", "", "\\0", 2, 0},
    {"", "ab", nullptr, 3, 0},
    {"", "ab", kFold, 3, 0},
    {"", "ab", "\\0", 3, 0},
    {"A", "ab", kFold, 3, 0},
    // A list without "\0": the end of the text is an ordinary character.
    {"ab", "abc", " ", -3, 0},
    // Differences are counted from the cursor, skipped spaces included.
    {"  ab", "ax", "\\S\\0", -4, 0},
    {"wrong", "wreg", nullptr, -3, 0},
    {"Wreg", "wreg", nullptr, -1, 0},
    {"WReg", "wreg", "\\C", 1, 4},
    // A delimiter before the word is complete.
    {"ab,c", "abc", ",\\0", 3, 0},
    // UTF-8 words: three-byte characters in whole and in list mode.
    {"a€b", "a€b", nullptr, 1, 5},
    {"a€b", "a€b", "\\0", 3, 0},
    {"aéb", "aéb", "\\0", 1, 4},
    {"a€c", "a€b", nullptr, -5, 0},
    {"a€b", "a₭b", nullptr, -2, 0},
    {"😀x", "😀x", nullptr, 1, 5},
    {"😀x", "😀x", "\\0", 3, 0},
    // Multi-byte delimiters.
    {"abéx", "ab", "é\\0", 1, 2},
    {"ab€", "ab", "€\\0", 1, 2},
    {"ab€", "ab", "₭\\0", 2, 0},
    // The Cyrillic fold of case-insensitive whole mode.
    {"а", "А", kFold, 1, 2},
    {"А", "А", kFold, 1, 2},
    {"А", "а", kFold, 1, 2},
    {"п", "П", kFold, 1, 2},
    {"р", "Р", kFold, -1, 0},
    {"Я", "Р", kFold, -1, 0},
    {"Я", "я", kFold, -1, 0},
    {"р", "Ѐ", kFold, 1, 2},
    {"привет", "ПРИВЕТ", kFold, -3, 0},
    {"ПРИВЕТ", "ПРИВЕТ", kFold, 1, 12},
    {"а", "А", nullptr, -1, 0},
    // Two-byte characters outside the fold compare byte for byte.
    {"É", "é", kFold, -1, 0},
    // Bytes that start no valid sequence never compare equal in whole mode.
    {"\x80", "\x80", nullptr, -1, 0},
    {"\xF8\x80", "\xF8\x80", nullptr, -1, 0},
    // A text and a word that both end inside a character end together.
    {"a\xC3", "a\xC3", nullptr, 1, 2},
    {"a\xE2\x82", "a\xE2\x82", nullptr, 1, 3},
    {"a\xC3", "a\xC3", "\\0", 1, 2},
    {"a\xC3", "a\xC3\xA9", nullptr, -2, 0},
};

TEST(MatchWord, Table) {
  for (const MatchCase& c : kMatchCases) {
    const char* cursor = c.text;
    int64_t r = g_StrUtil.MatchWord(&cursor, c.word, c.list);
    EXPECT_EQ(r, c.result) << "text '" << Show(c.text) << "' word '" << Show(c.word) << "' list "
                           << Show(c.list);
    EXPECT_EQ(cursor - c.text, c.moved) << "text '" << Show(c.text) << "' word '" << Show(c.word)
                                        << "' list " << Show(c.list);
  }
}

// Every instance serves: the method ignores its object's mode.
TEST(MatchWord, AnyInstance) {
  TStrUtil typed(10);
  const char* text = "imm16, x";
  EXPECT_EQ(typed.MatchWord(&text, "imm16", "\\C\\D ,\\0"), 1);
  EXPECT_EQ(*text, ',');
}

struct PrefixCase {
  const char* text;
  const char* word;
  uint64_t n;
  int64_t exact;
  int64_t result;
  int64_t moved;
};

const PrefixCase kPrefixCases[] = {
    {"_win64 x", "_WIN64", 6, 0, 1, 6},
    {"_win64 x", "_WIN64", 6, 1, -2, 0},
    {"_win64 x", "_WIN", 6, 0, 2, 0},
    {"_win64 x", "_WIN64X", 6, 0, 3, 0},
    {"_win64 x", "", 0, 0, 1, 0},
    {"_win64 x", "a", 0, 0, 3, 0},
    {"ab", "abc", 3, 1, -3, 0},
    {"abc", "abc", 3, 1, 1, 3},
    {"ÄBC", "äbc", 4, 0, -2, 0},  // only A-Z fold
    {"ABC", "abc", 3, 2, 1, 3},     // any value but 1 folds
};

TEST(CmpPrefix, Table) {
  for (const PrefixCase& c : kPrefixCases) {
    const char* cursor = c.text;
    EXPECT_EQ(g_StrUtil.CmpPrefix(&cursor, c.word, c.n, c.exact), c.result)
        << c.text << " / " << c.word << " n=" << c.n;
    EXPECT_EQ(cursor - c.text, c.moved) << c.text << " / " << c.word;
  }
}

TEST(FindWord, ForwardByCharacters) {
  const char* t = "xxFOOyy";
  const char* c = t;
  EXPECT_EQ(g_StrUtil.FindWord(&c, "foo", 1), 1);
  EXPECT_EQ(c - t, 2);
  c = t;
  EXPECT_EQ(g_StrUtil.FindWord(&c, "foo", 0), 0);
  EXPECT_EQ(c - t, 7);
  const char* u = "x€foo";
  c = u;
  EXPECT_EQ(g_StrUtil.FindWord(&c, "foo", 0), 1);
  EXPECT_EQ(c - u, 4);
  c = t;
  EXPECT_EQ(g_StrUtil.FindWord(&c, "", 0), 1);
  EXPECT_EQ(c, t);
  const char* empty = "";
  c = empty;
  EXPECT_EQ(g_StrUtil.FindWord(&c, "a", 0), 0);
  EXPECT_EQ(c, empty);
  // A fold flag other than 1 counts as not set.
  c = t;
  EXPECT_EQ(g_StrUtil.FindWord(&c, "foo", 2), 0);
  // A text that ends inside a sequence stops on its NUL.
  const char* cut = "ab\xE2";
  c = cut;
  EXPECT_EQ(g_StrUtil.FindWord(&c, "zz", 0), 0);
  EXPECT_EQ(c - cut, 3);
}

TEST(FindWord, CountedForward) {
  const char* t = "xxFOOyy";
  const char* c = t;
  EXPECT_EQ(g_StrUtil.FindWordN(&c, "foo", 2, 1), 0);
  EXPECT_EQ(c - t, 2);
  c = t;
  EXPECT_EQ(g_StrUtil.FindWordN(&c, "foo", 3, 1), 1);
  EXPECT_EQ(c - t, 2);
  c = t;
  EXPECT_EQ(g_StrUtil.FindWordN(&c, "foo", 0, 1), 0);
  EXPECT_EQ(c, t);
  const char* u = "x€foo";
  c = u;
  EXPECT_EQ(g_StrUtil.FindWordN(&c, "foo", 2, 0), 0);
  EXPECT_EQ(c - u, 4);
  c = u;
  EXPECT_EQ(g_StrUtil.FindWordN(&c, "zz", 100, 0), 0);
  EXPECT_EQ(c - u, 7);
}

TEST(FindWord, Backward) {
  const char* t = "foo bar foo";
  for (int64_t fold : {0, 1}) {
    const char* c = t + 10;
    EXPECT_EQ(g_StrUtil.FindWordBack(t, &c, "foo", fold), 1);
    EXPECT_EQ(c - t, 8);
    c = t + 6;  // the "r"
    EXPECT_EQ(g_StrUtil.FindWordBack(t, &c, "foo", fold), 1);
    EXPECT_EQ(c, t);
  }
  const char* x = "xfoo";
  const char* c = x + 3;
  EXPECT_EQ(g_StrUtil.FindWordBack(x + 2, &c, "foo", 0), 0);
  EXPECT_EQ(c, x + 2);
  // Below the bound: one test, the cursor stays.
  c = x;
  EXPECT_EQ(g_StrUtil.FindWordBack(x + 2, &c, "foo", 0), 0);
  EXPECT_EQ(c, x);
  // Case-insensitive: found in upper case.
  const char* up = "a FOO b";
  c = up + 6;
  EXPECT_EQ(g_StrUtil.FindWordBack(up, &c, "foo", 1), 1);
  EXPECT_EQ(c - up, 2);
  // A word that begins with a three-byte character: list mode never finds it.
  const char* euro = "ab€cd";
  c = euro + 6;
  EXPECT_EQ(g_StrUtil.FindWordBack(euro, &c, "€c", 0), 1);
  EXPECT_EQ(c - euro, 2);
  c = euro + 6;
  EXPECT_EQ(g_StrUtil.FindWordBack(euro, &c, "€c", 1), 0);
  EXPECT_EQ(c, euro);
}

TEST(FindWord, BackwardCounted) {
  const char* t = "foo bar foo";
  const char* c = t + 6;
  EXPECT_EQ(g_StrUtil.FindWordBackN(t, &c, "foo", 3, 1), 0);
  EXPECT_EQ(c - t, 3);
  c = t + 6;
  EXPECT_EQ(g_StrUtil.FindWordBackN(t, &c, "foo", 7, 1), 1);
  EXPECT_EQ(c, t);
  c = t + 6;
  EXPECT_EQ(g_StrUtil.FindWordBackN(t, &c, "foo", 0, 1), 0);
  EXPECT_EQ(c - t, 6);
  c = t + 6;
  EXPECT_EQ(g_StrUtil.FindWordBackN(t, &c, "foo", -5, 1), 0);
  EXPECT_EQ(c - t, 6);
  // The bound ends the search first.
  c = t + 6;
  EXPECT_EQ(g_StrUtil.FindWordBackN(t + 4, &c, "foo", 100, 1), 0);
  EXPECT_EQ(c - t, 4);
  // Without the fold flag the count plays no part.
  c = t + 6;
  EXPECT_EQ(g_StrUtil.FindWordBackN(t, &c, "foo", 1, 0), 1);
  EXPECT_EQ(c, t);
}

TEST(FindWord, Before) {
  // The word must start before the first list character (the "=").
  const char* t = "key name=value";
  const char* c = t;
  EXPECT_EQ(g_StrUtil.FindWordBefore(&c, "name", "=\\0"), 1);
  EXPECT_EQ(c - t, 8);  // after the word, on the delimiter
  c = t;
  EXPECT_EQ(g_StrUtil.FindWordBefore(&c, "value", "=\\0"), 0);
  EXPECT_EQ(c - t, 8);  // stopped at the limit
  // 2: the word matched, no delimiter follows; the cursor on its start.
  const char* u = "ab xyz;";
  c = u;
  EXPECT_EQ(g_StrUtil.FindWordBefore(&c, "xy", ";\\0"), 1);
  EXPECT_EQ(c - u, 3);
  // No list character: the limit is the end.
  c = u;
  EXPECT_EQ(g_StrUtil.FindWordBefore(&c, "qq", "#"), 0);
  EXPECT_EQ(c - u, 7);
  const char* empty = "";
  c = empty;
  EXPECT_EQ(g_StrUtil.FindWordBefore(&c, "qq", "#"), 0);
  EXPECT_EQ(c, empty);
}

TEST(FindSetChar, Searches) {
  const char* t = "abc=def";
  const char* c = t;
  EXPECT_EQ(g_StrUtil.FindSetChar(&c, "=\\D\\A\\0"), 1);
  EXPECT_EQ(c - t, 3);
  const char* a = "abc";
  c = a;
  EXPECT_EQ(g_StrUtil.FindSetChar(&c, "="), 0);
  EXPECT_EQ(c - a, 3);
  c = a;
  EXPECT_EQ(g_StrUtil.FindSetChar(&c, "=\\0"), 1);
  EXPECT_EQ(c - a, 3);

  const char* f = "12.5";
  c = f;
  EXPECT_EQ(g_StrUtil.FindSetCharN(&c, ".", 4), 1);
  EXPECT_EQ(c - f, 2);
  c = f;
  EXPECT_EQ(g_StrUtil.FindSetCharN(&c, ".", 2), 0);
  EXPECT_EQ(c - f, 2);
  c = f;
  EXPECT_EQ(g_StrUtil.FindSetCharN(&c, ".", 0), 0);
  EXPECT_EQ(c, f);

  const char* path = "/usr/lib/x.txt";
  c = path + std::strlen(path) - 1;
  EXPECT_EQ(g_StrUtil.FindSetCharBack(path, &c, "\\\\/"), 1);
  EXPECT_EQ(c - path, 8);
  const char* bc = "/bc";
  c = bc + 2;
  EXPECT_EQ(g_StrUtil.FindSetCharBack(bc + 1, &c, "\\\\/"), 0);
  EXPECT_EQ(c, bc + 2);
  // The bound itself is examined.
  c = path + 5;
  EXPECT_EQ(g_StrUtil.FindSetCharBack(path, &c, "/"), 1);
  EXPECT_EQ(c - path, 4);

  const char* e = "abc=d";
  c = e;
  EXPECT_EQ(g_StrUtil.FindCharN(&c, '=', 3), 0);
  EXPECT_EQ(c, e);
  EXPECT_EQ(g_StrUtil.FindCharN(&c, '=', 4), 1);
  EXPECT_EQ(c - e, 3);
  c = e;
  EXPECT_EQ(g_StrUtil.FindCharN(&c, 0, 6), 1);
  EXPECT_EQ(c - e, 5);
  c = e;
  EXPECT_EQ(g_StrUtil.FindCharN(&c, 'a', 0), 0);
}

}  // namespace
}  // namespace zav
