// The type words of signature fields: every base word, the '*' and "ptr"
// forms, "ext_" and "const", header mode, the fields that are no type
// field, and the slot size a parameter of each code takes.
#include <gtest/gtest.h>

#include <string>

#include "frontend/frontend.h"

namespace zav {
namespace {

struct TypeCase {
  const char* text;
  bool header;        // mode word 2 given
  int64_t code;
  int64_t modifier;
  int64_t isConst;    // the mode word afterwards (2 stays 2 in header mode)
  int64_t level;
  int64_t cursorAt;   // offset of the cursor afterwards
};

constexpr int64_t H = TypeModifier::HeaderMore;

const TypeCase kTypeCases[] = {
    // The base words, whole fields.
    {"char", false, 513, 0, 0, 0, 4},
    {"BYTE", false, 257, 0, 0, 0, 4},
    {"WORD", false, 258, 0, 0, 0, 4},
    {"DWORD", false, 259, 0, 0, 0, 5},
    {"QWORD", false, 260, 0, 0, 0, 5},
    {"int", false, 6, 0, 0, 0, 3},
    {"bool", false, 6, 0, 0, 0, 4},
    {"m_ptr", false, 769, 0, 0, 0, 5},
    {"int64", false, 5, 0, 0, 0, 5},
    {"float", false, 4, 0, 0, 0, 5},
    {"vector", false, 3, 0, 0, 0, 6},
    {"normal", false, 3, 0, 0, 0, 6},
    {"point", false, 3, 0, 0, 0, 5},
    {"color", false, 3, 0, 0, 0, 5},
    {"string", false, 7, 0, 0, 0, 6},
    {"int64_3", false, 1, 0, 0, 0, 7},
    {"variant", false, 8, 0, 0, 0, 7},
    {"object", false, 10, 0, 0, 0, 6},
    {"void", false, -1, 0, 0, 0, 4},
    {"cycle", false, -2, 0, 0, 0, 5},
    {"...variant", false, -4, 0, 0, 0, 10},
    {"...", false, -3, 0, 0, 0, 3},
    // Pointer levels: '*' straight after the first eight words only.
    {"DWORD*", false, 259, 769, 0, 1, 6},
    {"int*", false, 6, 769, 0, 1, 4},
    {"int**", false, 6, 769, 0, 2, 5},
    {"char *", false, 513, 769, 0, 1, 6},
    {"float*", false, 0, 0, 0, 0, 0},
    {"float *", false, 4, 769, 0, 1, 7},
    {"m_ptr*", false, 0, 0, 0, 0, 0},
    {"string **", false, 7, 769, 0, 2, 9},
    {"int  *", false, 0, 0, 0, 0, 4},  // one blank only
    // ptr, ext_ and const.
    {"int ptr", false, 6, 19, 0, 0, 7},
    {"const string ptr", false, 7, 19, 1, 0, 16},
    {"const int", false, 6, 0, 1, 0, 9},
    {"ext_int", false, 6, 22, 0, 0, 7},
    {"ext_string ptr", false, 7, 19, 0, 0, 14},
    {"const ... ptr", false, -3, 19, 1, 0, 13},
    {"...variant ptr", false, -4, 19, 0, 0, 14},
    {"... ptr", false, -3, 19, 0, 0, 7},
    {"int ptrx", false, 0, 0, 0, 0, 4},
    // No type field.
    {"", false, 0, 0, 0, 0, 0},
    {"bogus", false, 0, 0, 0, 0, 0},
    {"int x", false, 0, 0, 0, 0, 4},
    {"int64x", false, 0, 0, 0, 0, 0},
    {"void x", false, 0, 0, 0, 0, 0},
    {"voidx", false, 0, 0, 0, 0, 0},
    {"ext", false, 0, 0, 0, 0, 0},
    {"const", false, 0, 0, 1, 0, 0},  // the cursor is not written
    {"constant", false, 0, 0, 0, 0, 0},
    {"Int", false, 0, 0, 0, 0, 0},  // words compare with case
    {"in t", false, 0, 0, 0, 0, 0},   // a blank inside the word
    {"ext int", false, 0, 0, 0, 0, 0},  // "ext" needs its '_'
    // Texts that end inside a word, or go on past one, of every group of
    // words sharing a first byte; bytes over 127.
    {"i", false, 0, 0, 0, 0, 0},
    {"in", false, 0, 0, 0, 0, 0},
    {"int6", false, 0, 0, 0, 0, 0},
    {"int64_", false, 0, 0, 0, 0, 0},
    {"int64_3x", false, 0, 0, 0, 0, 0},
    {"int64_3*", false, 0, 0, 0, 0, 0},
    {"int64_3 ptr", false, 1, 19, 0, 0, 11},
    {"c", false, 0, 0, 0, 0, 0},
    {"colour", false, 0, 0, 0, 0, 0},
    {"cyclex", false, 0, 0, 0, 0, 0},
    {"cycle ptr", false, 0, 0, 0, 0, 0},
    {"chars", false, 0, 0, 0, 0, 0},
    {"v", false, 0, 0, 0, 0, 0},
    {"vectors", false, 0, 0, 0, 0, 0},
    {"variants", false, 0, 0, 0, 0, 0},
    {"voi", false, 0, 0, 0, 0, 0},
    {".", false, 0, 0, 0, 0, 0},
    {"..", false, 0, 0, 0, 0, 0},
    {"...varian", false, 0, 0, 0, 0, 0},
    {"...variantx", false, 0, 0, 0, 0, 0},
    {"m_ptr ptr", false, 769, 19, 0, 0, 9},
    {"m_pt", false, 0, 0, 0, 0, 0},
    {"Q", false, 0, 0, 0, 0, 0},
    {"DWOR", false, 0, 0, 0, 0, 0},
    {"objec", false, 0, 0, 0, 0, 0},
    {"\xff", false, 0, 0, 0, 0, 0},
    {"\xc3\xa9t\xc3\xa9", false, 0, 0, 0, 0, 0},
    {"int\xff", false, 0, 0, 0, 0, 0},
    {"ext_\x80", false, 0, 22, 0, 0, 4},
    {"const \xe2", false, 0, 0, 1, 0, 6},
    {"const ", false, 0, 0, 1, 0, 6},
    {"ext_const bool*", false, 6, 769, 1, 1, 15},
    // Header mode: more words follow; the mode word stays 2.
    {"int GetDesktopSize int ptr int ptr", true, 6, H, 2, 0, 4},
    {"int ptr int", true, 6, 19, 2, 0, 7},
    {"string ptr", true, 7, 19, 2, 0, 10},
    {"const string ptr", true, 7, 19, 2, 0, 16},
    {"object", true, 10, 0, 2, 0, 6},
    {"DWORD* Buf", true, 259, 769, 2, 1, 6},
    {"void GetX", true, 0, 0, 2, 0, 0},
    {"... ptr", true, -3, 19, 2, 0, 7},
    {"int ptr2", true, 6, H, 2, 0, 4},
};

TEST(TypeWords, EveryFieldOfTheTable) {
  for (const TypeCase& c : kTypeCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"" + (c.header ? " header" : ""));
    const char* cursor = c.text;
    int64_t modifier = 99;
    int64_t level = 99;
    int64_t mode = c.header ? kTypeHeaderMode : 77;
    EXPECT_EQ(ParseTypeWords(&cursor, &modifier, &mode, &level), c.code);
    EXPECT_EQ(modifier, c.modifier);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(mode, c.isConst);
    EXPECT_EQ(cursor - c.text, c.cursorAt);
  }
}

TEST(TypeWords, WithoutAModeWordConstIsReadAndNotReported) {
  const char* cursor = "const int ptr";
  int64_t modifier = 0, level = 0;
  EXPECT_EQ(ParseTypeWords(&cursor, &modifier, nullptr, &level), 6);
  EXPECT_EQ(modifier, 19);
  EXPECT_STREQ(cursor, "");
}

TEST(TypeWords, ParseTypeTextLeavesTheCallersPointer) {
  const char* field = "QWORD**";
  int64_t modifier = 0, mode = 0, level = 0;
  EXPECT_EQ(ParseTypeText(field, &modifier, &mode, &level), 260);
  EXPECT_EQ(level, 2);
  EXPECT_STREQ(field, "QWORD**");
}

// The field grammar read the long way: each word matched with its list of
// delimiters ("\\0" the text's end, null the whole rest), every base word
// tried in table order. The parser's own reading must agree with it on
// every text the pieces below make.
bool MatchListed(const char** cursor, const char* word, const char* list) {
  const char* p = *cursor;
  for (; *word != 0; ++word, ++p) {
    if (*p != *word) return false;
  }
  bool follows = list == nullptr && *p == 0;
  for (const char* e = list; !follows && e != nullptr && *e != 0; ++e) {
    if (e[0] == '\\' && e[1] == '0') {
      follows = *p == 0;
      ++e;
    } else {
      follows = *p != 0 && *p == *e;
    }
  }
  if (follows) *cursor = p;
  return follows;
}

int64_t ReferenceTypeWords(const char** cursor, int64_t* modifier, int64_t* mode, int64_t* level) {
  static const struct {
    const char* word;
    const char* list;
    int64_t code;
  } kWords[] = {
      {"char", " *\\0", 513},    {"BYTE", " *\\0", 257},      {"WORD", " *\\0", 258},
      {"DWORD", " *\\0", 259},   {"QWORD", " *\\0", 260},     {"int", " *\\0", 6},
      {"bool", " *\\0", 6},      {"m_ptr", " \\0", 769},      {"int64", " \\0", 5},
      {"float", " \\0", 4},      {"vector", " \\0", 3},       {"normal", " \\0", 3},
      {"point", " \\0", 3},      {"color", " \\0", 3},        {"string", " \\0", 7},
      {"int64_3", " \\0", 1},    {"variant", " \\0", 8},      {"object", " \\0", 10},
      {"void", nullptr, -1},     {"cycle", nullptr, -2},      {"...variant", " \\0", -4},
      {"...", " \\0", -3},
  };
  const char* p = *cursor;
  *modifier = 0;
  *level = 0;
  const bool header = mode != nullptr && *mode == kTypeHeaderMode;
  if (mode != nullptr && !header) *mode = 0;
  const char* q = p;
  if (MatchListed(&q, "ext", "_\\0") && *q == '_') {
    *modifier = TypeModifier::External;
    p = q + 1;
  }
  q = p;
  if (MatchListed(&q, "const", " \\0")) {
    if (mode != nullptr && !header) *mode = 1;
    if (*q == 0) return 0;
    p = q + 1;
  }
  int64_t code = 0;
  for (const auto& w : kWords) {
    q = p;
    if (!MatchListed(&q, w.word, w.list)) continue;
    if (w.list == nullptr) {
      *cursor = q;
      return w.code;
    }
    code = w.code;
    p = q;
    break;
  }
  if (code == 0 || *p == 0) {
    *cursor = p;
    return code;
  }
  if (*p == ' ') ++p;
  if (*p == '*') {
    *modifier = TypeModifier::CPointer;
    while (*p == '*') {
      ++p;
      ++*level;
    }
    *cursor = p;
    return code;
  }
  q = p;
  if (MatchListed(&q, "ptr", header ? " \\0" : "\\0")) {
    *modifier = TypeModifier::ByRef;
    *cursor = q;
    return code;
  }
  *cursor = p;
  if (header) {
    *modifier = TypeModifier::HeaderMore;
    return code;
  }
  return 0;
}

TEST(TypeWords, EveryTextOfThePiecesReadsAsTheListedGrammar) {
  const char* const kPrefixes[] = {"", "ext_", "ext", "const ", "const", "ext_const ", "e", "ex", "co", "cons",
                                   "ext_ext_", "const const "};
  const char* const kWords[] = {
      "char", "BYTE", "WORD", "DWORD", "QWORD", "int", "bool", "m_ptr", "int64", "float", "vector", "normal",
      "point", "color", "string", "int64_3", "variant", "object", "void", "cycle", "...variant", "...",
      // beside the words: cut short, run on, changed case, other bytes
      "", "cha", "BYT", "WOR", "DWOR", "QWOR", "in", "boo", "m_pt", "int6", "int64_", "floa", "vecto",
      "norma", "poin", "colo", "strin", "varian", "objec", "voi", "cycl", "...varian", "..", ".", "Int",
      "char_", "int64_3_", "voidd", "cycle_", "Void", "ptr", "\xff", "i\x80", "const", "ext"};
  const char* const kSuffixes[] = {"", " ", "*", " *", "**", " **", "  *", " ptr", "ptr", " ptr ", " ptrx",
                                   " ptr int", " pt", " p", " x", "x", "_", " int", "* ", "\xe2", "  "};
  for (const char* prefix : kPrefixes) {
    for (const char* word : kWords) {
      for (const char* suffix : kSuffixes) {
        const std::string text = std::string(prefix) + word + suffix;
        for (int form = 0; form < 3; ++form) {  // mode word 0, header mode, no mode word
          SCOPED_TRACE("\"" + text + "\" form " + std::to_string(form));
          const char* gotCursor = text.c_str();
          const char* wantCursor = text.c_str();
          int64_t gotModifier = 99, wantModifier = 99, gotLevel = 99, wantLevel = 99;
          int64_t gotMode = form == 1 ? kTypeHeaderMode : 77;
          int64_t wantMode = gotMode;
          const int64_t got = ParseTypeWords(&gotCursor, &gotModifier, form == 2 ? nullptr : &gotMode, &gotLevel);
          const int64_t want =
              ReferenceTypeWords(&wantCursor, &wantModifier, form == 2 ? nullptr : &wantMode, &wantLevel);
          ASSERT_EQ(got, want);
          ASSERT_EQ(gotModifier, wantModifier);
          ASSERT_EQ(gotLevel, wantLevel);
          ASSERT_EQ(gotMode, wantMode);
          ASSERT_EQ(gotCursor - text.c_str(), wantCursor - text.c_str());
        }
      }
    }
  }
}

struct SlotCase {
  int64_t type;
  int64_t modifier;
  uint64_t bytes;
};

const SlotCase kSlotCases[] = {
    {1, 0, 24},   {2, 0, 24},    {3, 0, 24},   {4, 0, 8},     {5, 0, 8},    {6, 0, 8},
    {7, 0, 16},   {8, 0, 24},    {9, 0, 16},   {10, 0, 8},    {11, 0, 8},   {27, 0, 8},
    {32, 0, 8},   {35, 0, 8},    {257, 0, 1},  {258, 0, 2},   {259, 0, 4},  {260, 0, 8},
    {261, 0, 4},  {262, 0, 8},   {513, 0, 1},  {514, 0, 2},   {515, 0, 4},  {516, 0, 8},
    {769, 0, 8},  {771, 0, 8},   {1284, 0, 8}, {0, 0, 8},     {-1, 0, 8},   {-2, 0, 8},
    {7, 769, 8},  {8, 769, 8},   {257, 769, 8}, {7, 19, 16},  {257, 19, 1},
};

TEST(TypeWords, ParameterSlotSizes) {
  for (const SlotCase& c : kSlotCases) {
    EXPECT_EQ(ParamSlotSize(c.type, c.modifier), c.bytes) << c.type << " modifier " << c.modifier;
  }
}

}  // namespace
}  // namespace zav
