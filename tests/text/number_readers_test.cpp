// StrToNumber, ScanNumber and StrToDouble in every number mode: results,
// slots, and where the cursor is left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "text/text.h"

namespace zav {
namespace {

constexpr int64_t kUntouched = 777;
constexpr uint64_t kUntouchedBits = 0x5555AAAA5555AAAAull;

struct ReadCase {
  int64_t mode;
  const char* text;
  const char* delims;  // nullptr: the default "\0"
  bool value_slot;
  int64_t result;
  int64_t ival;   // the integer slot afterwards (kUntouched: not written)
  int64_t moved;  // where the cursor is, counted from the text's start
};

const ReadCase kReadCases[] = {
    // Mode 0, the default list, only an integer slot.
    {0, "123", nullptr, false, 0, 123, 3},
    {0, "-123", nullptr, false, 0, -123, 4},
    {0, "0x1F", nullptr, false, 0, 31, 4},
    {0, "0x1f", nullptr, false, 0, 31, 4},
    {0, "-0x10", nullptr, false, 0, -16, 5},
    {0, "017", nullptr, false, 0, 15, 3},
    {0, "-017", nullptr, false, 0, -15, 4},
    {0, "00", nullptr, false, 0, 0, 2},
    {0, "0", nullptr, false, 0, 0, 0},
    {0, "-0", nullptr, false, 0, 0, 1},
    {0, "0X1F", nullptr, false, 1, kUntouched, 1},
    {0, "018", nullptr, false, 2, kUntouched, 1},
    {0, "-018", nullptr, false, 3, kUntouched, 2},
    {0, "0x1g", nullptr, false, 5, kUntouched, 2},
    {0, "0x", nullptr, false, 3, kUntouched, 2},
    {0, "-0x", nullptr, false, 4, kUntouched, 3},
    {0, "FFh", nullptr, false, 0, 255, 2},
    {0, "ffH", nullptr, false, 0, 255, 2},
    {0, "101b", nullptr, false, 0, 5, 3},
    {0, "17o", nullptr, false, 0, 15, 2},
    {0, "-17O", nullptr, false, 0, -15, 3},
    {0, "1Ab", nullptr, false, 2, kUntouched, 0},
    {0, "12a", nullptr, false, 3, kUntouched, 0},
    {0, "h", nullptr, false, 1, kUntouched, 0},
    {0, "", nullptr, false, 1, kUntouched, 0},
    {0, "-", nullptr, false, 1, kUntouched, 1},
    {0, "+5", nullptr, false, 1, kUntouched, 0},
    {0, " 5", nullptr, false, 1, kUntouched, 0},
    {0, "12 34", nullptr, false, 3, kUntouched, 0},
    {0, "-1x2", nullptr, false, 3, kUntouched, 1},
    {0, "18446744073709551617", nullptr, false, 0, 1, 20},
    {0, "9223372036854775807", nullptr, false, 0, INT64_MAX, 19},
    {0, "-9223372036854775808", nullptr, false, 0, INT64_MIN, 20},
    {0, "0xFFFFFFFFFFFFFFFF", nullptr, false, 0, -1, 18},
    {0, "0.5", nullptr, false, 2, kUntouched, 0},
    // Other lists.
    {0, "12,34", ",", false, 0, 12, 2},
    {0, "0x1F,2", ",", false, 0, 31, 4},
    {0, "017,3", ",", false, 0, 15, 3},
    {0, "0,1", ",", false, 0, 0, 1},
    {0, "00,1", ",", false, 0, 0, 2},
    {0, "0 ", "\\0 ", false, 0, 0, 1},
    {0, "5 ", "\\0 ", false, 0, 5, 1},
    {0, " 5", "\\0 ", false, 1, kUntouched, 0},   // an empty number is refused
    {0, "- 5", "\\0 ", false, 1, kUntouched, 1},
    {0, "FFh>", "><'\\0", false, 0, 255, 2},
    {0, "12.5", ".\\0", false, 0, 12, 2},          // the point was a delimiter
    {0, "1e5", "e\\0", true, 0, 1, 1},
    // Mode 2: decimal integers.
    {2, "017", nullptr, false, 0, 17, 3},
    {2, "018", nullptr, false, 0, 18, 3},
    {2, "0", nullptr, false, 0, 0, 1},
    {2, "FFh", nullptr, false, 1, kUntouched, 0},
    {2, "-42", nullptr, false, 0, -42, 3},
    {2, "0x10", nullptr, false, 0, 16, 4},
    {2, "", nullptr, false, 1, kUntouched, 0},
    {2, "-", nullptr, false, 2, kUntouched, 1},
    {2, "1.5", nullptr, true, 2, kUntouched, 0},
    // Mode 1: hexadecimal.
    {1, "FF", nullptr, false, 0, 255, 2},
    {1, "0FF", nullptr, false, 0, 255, 3},
    {1, "0x1F", nullptr, false, 0, 31, 4},
    {1, "ff,1", ",", false, 0, 255, 2},
    {1, "FG", nullptr, false, 2, kUntouched, 0},
    // Mode 4: octal.
    {4, "17", nullptr, false, 0, 15, 2},
    {4, "18", nullptr, false, 2, kUntouched, 0},
    {4, "017", nullptr, false, 0, 15, 3},
    // Another mode value: only the suffix forms and decimals.
    {3, "12", nullptr, false, 3, kUntouched, 0},
};

TEST(StrToNumber, Table) {
  for (const ReadCase& c : kReadCases) {
    TStrUtil s(c.mode);
    const char* cursor = c.text;
    int64_t ival = kUntouched;
    uint64_t bits = kUntouchedBits;
    int64_t r = s.StrToNumber(&cursor, c.delims, &ival, c.value_slot ? &bits : nullptr);
    std::string what = "mode " + std::to_string(c.mode) + " '" + c.text + "'";
    EXPECT_EQ(r, c.result) << what;
    EXPECT_EQ(ival, c.ival) << what;
    EXPECT_EQ(cursor - c.text, c.moved) << what;
    if (r != 0) {
      EXPECT_EQ(bits, kUntouchedBits) << what;
    }
  }
}

struct TypedCase {
  const char* text;
  int64_t type;
  int64_t i;     // the integer in the value slot (type 1)
  double d;      // the double in the value slot (type 2)
  int64_t moved;
};

TEST(StrToNumber, TypedMode) {
  const TypedCase cases[] = {
      {"12", 1, 12, 0, 2},      {"0", 1, 0, 0, 1},        {"017", 1, 17, 0, 3},
      {"0x1F", 1, 31, 0, 4},    {"1.5", 2, 0, 1.5, 3},    {"-12.5", 2, 0, -12.5, 5},
      {"FFh", 1, 255, 0, 2},    {"-7", 1, -7, 0, 2},      {"1e3", 2, 0, 1000.0, 3},
  };
  TStrUtil typed(10);
  for (const TypedCase& c : cases) {
    const char* cursor = c.text;
    int64_t type = kUntouched;
    uint64_t bits = kUntouchedBits;
    ASSERT_EQ(typed.StrToNumber(&cursor, nullptr, &type, &bits), 0) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
    if (c.type == 1) {
      EXPECT_EQ(static_cast<int64_t>(bits), c.i) << c.text;
    } else {
      double d;
      std::memcpy(&d, &bits, 8);
      EXPECT_EQ(d, c.d) << c.text;
    }
    EXPECT_EQ(cursor - c.text, c.moved) << c.text;
  }
}

// Outside typed mode a float fills the value slot and the truncated
// integer; with the mode bits 2 and 8 both set the results are typed.
TEST(StrToNumber, FloatSlots) {
  const char* t = "-12.9";
  int64_t i = 0;
  double d = 0;
  ASSERT_EQ(g_StrUtil.StrToNumber(&t, nullptr, &i, &d), 0);
  EXPECT_EQ(i, -12);
  EXPECT_EQ(d, -12.9);
  t = "12.5";
  ASSERT_EQ(g_StrUtil.StrToNumber(&t, nullptr, &i, &d), 0);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(d, 12.5);
  t = "1e300";
  ASSERT_EQ(g_StrUtil.StrToNumber(&t, nullptr, &i, &d), 0);
  EXPECT_EQ(i, INT64_MAX);  // saturates
  t = "-1e309";
  ASSERT_EQ(g_StrUtil.StrToNumber(&t, nullptr, &i, &d), 0);
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_TRUE(std::isinf(d) && d < 0);
  t = "-0.0";
  ASSERT_EQ(g_StrUtil.StrToNumber(&t, nullptr, &i, &d), 0);
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(d == 0 && std::signbit(d));
  // A value slot lets an integer stay an integer.
  t = "9007199254740993";
  d = 5.0;
  ASSERT_EQ(g_StrUtil.StrToNumber(&t, nullptr, &i, &d), 0);
  EXPECT_EQ(i, 9007199254740993);
  EXPECT_EQ(d, 5.0);
  // Mode 14 has both typed bits: a prefixed number comes back typed.
  TStrUtil bits14(14);
  t = "0x1F";
  int64_t v = 0;
  ASSERT_EQ(bits14.StrToNumber(&t, nullptr, &i, &v), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(v, 31);
}

TEST(ScanNumber, Lengths) {
  const TStrUtil fmt(2);
  struct Case {
    const char* text;
    uint64_t length;
    int64_t result;
    int64_t ival;
  } cases[] = {
      {"12'", 2, 0, 12},   {"12'", 1, 0, 12},     {"-5'", 2, 0, -5},   {"0x1F'", 4, 0, 31},
      {"017'", 3, 0, 15},  {"0'", 1, 0, 0},       {"0x'", 2, 3, kUntouched},
      {"018'", 3, 2, kUntouched}, {"1.5'", 3, 2, kUntouched}, {"x'", 1, 1, kUntouched},
      {"0.5'", 3, 2, kUntouched},
  };
  for (const auto& c : cases) {
    int64_t i = kUntouched;
    EXPECT_EQ(fmt.ScanNumber(c.text, c.length, &i, nullptr), c.result) << c.text << " " << c.length;
    EXPECT_EQ(i, c.ival) << c.text << " " << c.length;
  }
  // With mode 0 a decimal number ends on E itself.
  int64_t i = 0;
  EXPECT_EQ(g_StrUtil.ScanNumber("123", 2, &i, nullptr), 0);
  EXPECT_EQ(i, 123);
  EXPECT_EQ(g_StrUtil.ScanNumber("FFh", 2, &i, nullptr), 0);
  EXPECT_EQ(i, 255);
  double d = 0;
  EXPECT_EQ(g_StrUtil.ScanNumber("2.25", 3, &i, &d), 0);
  EXPECT_EQ(d, 2.25);
  // The text itself is never moved: ScanNumber takes it by value.
  const char* t = "0x10";
  EXPECT_EQ(g_StrUtil.ScanNumber(t, 4, &i, nullptr), 0);
  EXPECT_EQ(i, 16);
}

TEST(StrToDouble, Results) {
  TStrUtil s(4);
  const char* t = "1.5";
  double d = -1;
  EXPECT_EQ(s.StrToDouble(&t, nullptr, &d), 0);
  EXPECT_EQ(d, 1.5);
  t = "12";
  EXPECT_EQ(s.StrToDouble(&t, nullptr, &d), 0);
  EXPECT_EQ(d, 12.0);
  const char* x = "x";
  t = x;
  EXPECT_EQ(s.StrToDouble(&t, nullptr, &d), 1);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(s.NumMode, 4);
  t = "0x10;";
  EXPECT_EQ(g_StrUtil.StrToDouble(&t, ";", &d), 0);
  EXPECT_EQ(d, 16.0);
  EXPECT_EQ(*t, ';');
  t = "-2.5e-1";
  EXPECT_EQ(g_StrUtil.StrToDouble(&t, nullptr, &d), 0);
  EXPECT_EQ(d, -0.25);
}

}  // namespace
}  // namespace zav
