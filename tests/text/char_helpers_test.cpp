// CharInSet and its table form, Utf8Next, FoldCaseByte and Utf8Encode.
#include <gtest/gtest.h>

#include <cstring>

#include "text/strings/char_set.h"
#include "text/text.h"

namespace zav {
namespace {

// Holds the byte and UTF-8 helpers to tables and worked strings. A set is a zero-terminated string
// with backslash escapes: CharInSet looks a byte up in the string, while CharSetBits turns the
// string into a bit table for InSetBits. The escape cases pin down CharInSet first, and the table
// form is then compared with it for all 256 byte values.
struct SetCase {
  uint8_t c;
  const char* set;
  int64_t in;
};

// Letter case matters by escape: \a and \d work in both cases, \t only in lower and \B only in
// upper case. \T and \b stand for the plain letter.
const SetCase kSetCases[] = {
    {0, "0123456789", 0},
    {0, "ab\\0", 1},
    {'0', "ab\\0", 0},
    {0x0D, "x\\D", 1},
    {0x0D, "x\\d", 1},
    {'D', "x\\D", 0},
    {'D', "x\\DD", 1},
    {0x0A, "\\a", 1},
    {0x0A, "\\A", 1},
    {'a', "\\A", 0},
    {0x09, "\\t", 1},
    {0x09, "\\T", 0},
    {'T', "\\T", 1},
    {0x0B, "\\B", 1},
    {0x0B, "\\b", 0},
    {'b', "\\b", 1},
    {'\\', "\\\\", 1},
    {'\\', "ab", 0},
    {'5', "0123456789", 1},
    {'x', "", 0},
    {'x', "ab\\", 0},  // a lone backslash at the end stops the walk
    {0, "ab\\", 0},
};

TEST(CharInSet, Escapes) {
  for (const SetCase& c : kSetCases) {
    EXPECT_EQ(CharInSet(c.c, c.set), c.in) << "byte " << int(c.c) << " set " << c.set;
  }
}

// The table of a set holds exactly the bytes that CharInSet finds in it.
TEST(CharSetBits, AgreesWithCharInSet) {
  const char* const sets[] = {"0123456789", "ab\\0", "x\\D", "x\\d", "x\\DD", "\\a\\A",
                              "\\t\\T", "\\B\\b", "\\\\", "", "ab\\", "\\C\\D ,\\0",
                              " *\\0", "\\0", "\xff\x80\\\xfe", "\\q\\"};
  for (const char* set : sets) {
    uint64_t bits[4];
    CharSetBits(set, bits);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int c = 0; c < 256; ++c) {
      EXPECT_EQ(InSetBits(bits, static_cast<uint8_t>(c)), CharInSet(static_cast<uint8_t>(c), set) == 1)
          << "byte " << c << " set " << set;
    }
  }
}

TEST(Utf8Next, Steps) {
  const char* a = "a";
  const char* c = a;
  // The result tells whether text follows the character stepped over, so the last one gives 0.
  EXPECT_EQ(Utf8Next(&c), 0);
  EXPECT_EQ(c - a, 1);
  const char* euro = "€x";
  c = euro;
  EXPECT_EQ(Utf8Next(&c), 1);
  EXPECT_EQ(c - euro, 3);
  const char* cut = "\xE2";
  c = cut;
  EXPECT_EQ(Utf8Next(&c), 0);
  EXPECT_EQ(c - cut, 1);
  // The lead byte announces four bytes but two are there; the step must stop at the terminator.
  const char* cut2 = "\xF0\x9F";
  c = cut2;
  EXPECT_EQ(Utf8Next(&c), 0);
  EXPECT_EQ(c - cut2, 2);
  const char* stray = "\x80y";
  c = stray;
  EXPECT_EQ(Utf8Next(&c), 1);
  EXPECT_EQ(c - stray, 1);
  const char* four = "😀";
  c = four;
  EXPECT_EQ(Utf8Next(&c), 0);
  EXPECT_EQ(c - four, 4);
  const char* two = "éa";
  c = two;
  EXPECT_EQ(Utf8Next(&c), 1);
  EXPECT_EQ(c - two, 2);
}

TEST(FoldCaseByte, Bytes) {
  EXPECT_EQ(FoldCaseByte('Q'), 'q');
  EXPECT_EQ(FoldCaseByte('q'), 'q');
  EXPECT_EQ(FoldCaseByte('A'), 'a');
  EXPECT_EQ(FoldCaseByte('Z'), 'z');
  EXPECT_EQ(FoldCaseByte('@'), '@');
  EXPECT_EQ(FoldCaseByte('['), '[');
  // 0xD0 and 0xD1 are UTF-8 lead bytes of Cyrillic, where the two cases of a letter can differ in
  // the lead byte: U+0420 is D0 A0, U+0440 is D1 80.
  EXPECT_EQ(FoldCaseByte(0xD1), 0xD0);
  EXPECT_EQ(FoldCaseByte(0xD0), 0xD0);
  EXPECT_EQ(FoldCaseByte(0xC3), 0xC3);
}

struct EncodeCase {
  uint64_t cp;
  int64_t n;
  const char* bytes;
};

// Both sides of each length limit are here. Surrogates and values above 0x10FFFF are encoded too,
// as long as they fit 21 bits.
const EncodeCase kEncodeCases[] = {
    {0x41, 1, "A"},
    {0x7F, 1, "\x7F"},
    {0x80, 2, "\xC2\x80"},
    {0xE9, 2, "\xC3\xA9"},
    {0x7FF, 2, "\xDF\xBF"},
    {0x800, 3, "\xE0\xA0\x80"},
    {0x20AC, 3, "\xE2\x82\xAC"},
    {0xD800, 3, "\xED\xA0\x80"},
    {0xFFFF, 3, "\xEF\xBF\xBF"},
    {0x10000, 4, "\xF0\x90\x80\x80"},
    {0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},
    {0x1FFFFF, 4, "\xF7\xBF\xBF\xBF"},
};

TEST(Utf8Encode, Layouts) {
  for (const EncodeCase& c : kEncodeCases) {
    char out[6];
    // The filler makes the comparison of n + 1 bytes prove that a terminator was written.
    std::memset(out, 'z', sizeof out);
    ASSERT_EQ(Utf8Encode(c.cp, out), c.n) << std::hex << c.cp;
    EXPECT_EQ(std::memcmp(out, c.bytes, c.n + 1), 0) << std::hex << c.cp;
  }
  char out[6] = {'z', 'z', 'z', 'z', 'z', 'z'};
  // 22 bits fit no layout: the result is 0 and the buffer stays untouched, whereas code point 0
  // gives length 1.
  EXPECT_EQ(Utf8Encode(0x200000, out), 0);
  EXPECT_EQ(out[0], 'z');
  EXPECT_EQ(Utf8Encode(0, out), 1);
  EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace zav
