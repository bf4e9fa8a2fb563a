// ExecConvert, entered through the conversion word of a module function
// table as compiled code enters it: text to numbers and three-component
// values, numbers to text, the C-typed codes, variants as sources and
// targets, the typed value record and the object path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tests/exec/value_test_util.h"

using namespace zav;
using namespace value_test;

namespace {

constexpr int64_t kRecord = -1;

void Conv(void* target, const void* source, int64_t target_type, int64_t source_type) {
  Call(Table()->ExecConvert, W(target), W(source), static_cast<uint64_t>(target_type),
       static_cast<uint64_t>(source_type));
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseExec();
    exec::SiteLogsResetForTest();
    SetEnv("ZAV_SIGNED_INTTEXT", nullptr);
    SetEnv("ZAV_NO_NEGTEXT_LOG", "");  // the logs have tests of their own
    SetEnv("ZAV_NO_OBJ2INT", "");
    NumberFormatMode = 0;
  }
  void TearDown() override {
    FreeText(&text_);
    FreeText(&out_);
    ClearVariant(&var_);
    SetEnv("ZAV_NO_NEGTEXT_LOG", nullptr);
    SetEnv("ZAV_NO_OBJ2INT", nullptr);
    SetEnv("ZAV_SIGNED_INTTEXT", nullptr);
    exec::SiteLogsResetForTest();
    NumberFormatMode = 0;
  }
  // The text of a conversion of source into a string.
  std::string ToText(const void* source, int64_t source_type) {
    FreeText(&out_);
    Conv(&out_, source, kTypeString, source_type);
    return TextOf(out_);
  }
  StringSlot* Text(const std::string& t) {
    FreeText(&text_);
    SetText(&text_, t);
    return &text_;
  }
  StringSlot text_ = {};
  StringSlot out_ = {};
  Variant var_ = {};
};

// ---- Text to numbers -------------------------------------------------------------

TEST_F(ConvertTest, TextToThreeComponents) {
  struct {
    const char* text;
    double expect[3];
    int64_t expect_int[3];
  } const cases[] = {
      {"1.5 2.5 3.5", {1.5, 2.5, 3.5}, {1, 2, 3}},
      {"-5", {-5, 0, 0}, {-5, 0, 0}},
      {"7;x", {7, 0, 0}, {7, 0, 0}},
      {"1 2", {1, 2, 0}, {1, 2, 0}},
      {"-1.5,2,-3.9", {-1.5, 2, -3.9}, {-1, 2, -3}},
      {"abc", {0, 0, 0}, {0, 0, 0}},
      {"", {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (int64_t t : {int64_t{kTypeVector}, int64_t{kTypeColor}}) {
      double v[3] = {9, 9, 9};
      Conv(v, Text(c.text), t, kTypeString);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], c.expect[i]) << i;
    }
    int64_t iv[3] = {9, 9, 9};
    Conv(iv, Text(c.text), kTypeI64_3, kTypeString);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(iv[i], c.expect_int[i]) << i;
  }
  // A floating-point number read for the int64 target is truncated.
  int64_t i64 = 0;
  Conv(&i64, Text("3e2"), kTypeInt64, kTypeString);
  EXPECT_EQ(i64, 300);
  // A slot without text gives zeros.
  double v[3] = {9, 9, 9};
  const StringSlot none = {4, 0};
  Conv(v, &none, kTypeVector, kTypeString);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[2], 0.0);
}

TEST_F(ConvertTest, TextToOneNumber) {
  struct {
    const char* text;
    double d;
    int64_t i64;
    int64_t i;
  } const cases[] = {
      {"-5", -5.0, -5, -5},   {"abc", 0.0, 0, 0},   {"010", 10.0, 10, 8},  // int reads in mode 0: a
                                                                           // leading zero is octal
      {"2.75", 2.75, 2, 2},  // int64 and int stop at the point
      {"0x1F", 31.0, 31, 31}, {"12abc", 0.0, 0, 0}, {"42 rest", 42.0, 42, 42}, {"", 0.0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double d = 9;
    int64_t i64 = 9;
    int64_t i = 9;
    Conv(&d, Text(c.text), kTypeFloat, kTypeString);
    Conv(&i64, Text(c.text), kTypeInt64, kTypeString);
    Conv(&i, Text(c.text), kTypeInt, kTypeString);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(i64, c.i64);
    EXPECT_EQ(i, c.i);
  }
}

TEST_F(ConvertTest, TheIntTargetReadsInTheProcessNumberFormat) {
  int64_t i = 0;
  NumberFormatMode = 2;  // decimal
  Conv(&i, Text("010"), kTypeInt, kTypeString);
  EXPECT_EQ(i, 10);
  NumberFormatMode = 1;  // hexadecimal digits
  Conv(&i, Text("10"), kTypeInt, kTypeString);
  EXPECT_EQ(i, 16);
  NumberFormatMode = 10;  // typed reading: the integer, or the truncated number
  Conv(&i, Text("010"), kTypeInt, kTypeString);
  EXPECT_EQ(i, 10);
  NumberFormatMode = 0;
  Conv(&i, Text("010"), kTypeInt, kTypeString);
  EXPECT_EQ(i, 8);
}

// ---- Numbers to text ----------------------------------------------------------------

TEST_F(ConvertTest, NumbersToText) {
  const double v[3] = {1.5, -2.25, 0};
  EXPECT_EQ(ToText(v, kTypeVector), "1.5000000 -2.2500000 0.0000000");
  EXPECT_EQ(ToText(v, kTypeColor), "1.5000000 -2.2500000 0.0000000");
  const int64_t t[3] = {-1, 0, 1};
  EXPECT_EQ(ToText(t, kTypeI64_3), "18446744073709551615 0 1");
  const double d = -0.5;
  EXPECT_EQ(ToText(&d, kTypeFloat), "-0.5000000");
  EXPECT_EQ(ToText(&d, kRawDouble), "-0.5000000");
  const float f = 0.25f;
  EXPECT_EQ(ToText(&f, kRawFloat32), "0.2500000");
  const int64_t n = -1;
  EXPECT_EQ(ToText(&n, kTypeInt), "-1");
  EXPECT_EQ(ToText(&n, kTypeInt64), "-1");
  const int64_t p = 1234567;
  EXPECT_EQ(ToText(&p, kTypeInt), "1234567");
  const uint8_t byte = 200;
  EXPECT_EQ(ToText(&byte, kRawByte), "200");
  const int8_t ch = -56;
  EXPECT_EQ(ToText(&ch, kRawChar), "-56");
  const uint64_t q = ~0ull;
  EXPECT_EQ(ToText(&q, kRawQword), "18446744073709551615");
  EXPECT_EQ(ToText(&q, kRawInt64), "-1");
  // The chunk is exactly length + 1 and owned by the slot.
  EXPECT_EQ(CapacityOf(out_), 3u);
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(out_.buffer - 24)->owner, W(&out_.buffer));
  EXPECT_EQ(exec::AddrStripeStateOf(AddrStripeIndex(W(&out_))).lock, 0u);
}

// Integers of no sign at the ends of their digit counts read the same under
// both settings of the sign and in both integer types, and their text
// replaces the slot's old one in a chunk of exactly its length.
TEST_F(ConvertTest, IntegersOfNoSignAreTheirDigitsUnderEverySetting) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {99999, "99999"},
      {4294967295, "4294967295"},
      {4294967296, "4294967296"},
      {INT64_MAX, "9223372036854775807"},
  };
  for (const char* setting : {"1", "0"}) {
    SetEnv("ZAV_SIGNED_INTTEXT", setting);
    exec::SiteLogsResetForTest();
    for (const auto& c : cases) {
      for (const int64_t type : {kTypeInt, kTypeInt64}) {
        SetText(&out_, "an old and longer text than any number's");
        EXPECT_EQ(ToText(&c.value, type), c.text) << setting << " " << type;
        EXPECT_EQ(out_.length, std::strlen(c.text));
        EXPECT_EQ(CapacityOf(out_), std::strlen(c.text) + 1);
        EXPECT_EQ(reinterpret_cast<const ChHeader*>(out_.buffer - 24)->owner, W(&out_.buffer));
      }
    }
  }
  EXPECT_EQ(exec::AddrStripeStateOf(AddrStripeIndex(W(&out_))).lock, 0u);
}

TEST_F(ConvertTest, UnsignedIntegerTextWhenTheSettingIsOff) {
  SetEnv("ZAV_SIGNED_INTTEXT", "0");
  exec::SiteLogsResetForTest();
  const int64_t n = -1;
  EXPECT_EQ(ToText(&n, kTypeInt), "18446744073709551615");
  EXPECT_EQ(ToText(&n, kTypeInt64), "18446744073709551615");
}

TEST_F(ConvertTest, ThreeDoubleTextConvertsBack) {
  const double v[3] = {1.25, -3.5, 1000.125};
  const std::string t = ToText(v, kTypeVector);
  double back[3] = {};
  Conv(back, &out_, kTypeVector, kTypeString);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], v[i]) << t;
}

TEST_F(ConvertTest, TextIsCutTo512Characters) {
  const double v[3] = {1e300, 1e300, 1e300};
  const std::string t = ToText(v, kTypeVector);
  EXPECT_EQ(t.size(), 512u);
  EXPECT_EQ(out_.length, 512u);
  EXPECT_EQ(t.substr(0, 5), "10000");
}

TEST_F(ConvertTest, TextReplacesTheTargetsChunk) {
  SetText(&out_, "an old text");
  const uint64_t old = out_.buffer;
  const int64_t n = 7;
  Conv(&out_, &n, kTypeString, kTypeInt);
  EXPECT_EQ(TextOf(out_), "7");
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(old - 24)->magic, kChMagicSmallFreed);
}

// ---- Between numbers and three-component values ---------------------------------------

TEST_F(ConvertTest, ThreeComponentsToNumbers) {
  const double v[3] = {1.5, 1.5, 1.5};
  int64_t i = 0;
  double d = 0;
  Conv(&i, v, kTypeInt, kTypeVector);
  EXPECT_EQ(i, 1);
  Conv(&d, v, kTypeFloat, kTypeColor);
  EXPECT_EQ(d, 1.5);
  Conv(&i, v, kTypeInt64, kTypeVector);
  EXPECT_EQ(i, 1);
  const int64_t t[3] = {1, 2, 4};
  Conv(&i, t, kTypeInt, kTypeI64_3);
  EXPECT_EQ(i, 2);  // 7 / 3.0 truncated
  Conv(&d, t, kTypeFloat, kTypeI64_3);
  EXPECT_DOUBLE_EQ(d, 7.0 / 3.0);
  const double neg[3] = {-1, -1, -2.5};
  Conv(&i, neg, kTypeInt, kTypeVector);
  EXPECT_EQ(i, -1);  // -4.5 -> -4, / 3.0 -> -1
}

TEST_F(ConvertTest, NumbersToThreeComponents) {
  const int64_t five = -5;
  int64_t t[3] = {};
  Conv(t, &five, kTypeI64_3, kTypeInt);
  EXPECT_EQ(t[0], -5);
  EXPECT_EQ(t[2], -5);
  const double d = -2.7;
  Conv(t, &d, kTypeI64_3, kTypeFloat);
  EXPECT_EQ(t[1], -2);
  double v[3] = {};
  Conv(v, &five, kTypeColor, kTypeInt64);
  EXPECT_EQ(v[1], -5.0);
  Conv(v, &d, kTypeVector, kTypeFloat);
  EXPECT_EQ(v[2], -2.7);
  const int64_t it[3] = {1, -2, 3};
  Conv(v, it, kTypeVector, kTypeI64_3);
  EXPECT_EQ(v[1], -2.0);
  const double dv[3] = {1.9, -1.9, 1e300};
  Conv(t, dv, kTypeI64_3, kTypeVector);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], -1);
  EXPECT_EQ(t[2], std::numeric_limits<int64_t>::min());  // out of range: the lowest int
}

TEST_F(ConvertTest, ColorAndVectorCopyTheirComponents) {
  const double c[3] = {0.25, 0.5, 0.75};
  double v[3] = {9, 9, 9};
  Conv(v, c, kTypeVector, kTypeColor);
  EXPECT_EQ(v[0], 0.25);
  EXPECT_EQ(v[2], 0.75);
  double back[3] = {};
  Conv(back, v, kTypeColor, kTypeVector);
  EXPECT_EQ(back[1], 0.5);
}

TEST_F(ConvertTest, DoublesToIntegersTruncate) {
  struct {
    double d;
    int64_t expect;
  } const cases[] = {
      {2.9, 2},
      {-2.9, -2},
      // Out of range or not a number: the lowest int, as compiled code's
      // conversion gives.
      {1e300, std::numeric_limits<int64_t>::min()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {std::nan(""), std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    int64_t i = 9;
    int64_t j = 9;
    Conv(&i, &c.d, kTypeInt, kTypeFloat);
    Conv(&j, &c.d, kTypeInt64, kTypeFloat);
    EXPECT_EQ(i, c.expect) << c.d;
    EXPECT_EQ(j, c.expect) << c.d;
  }
  const int64_t big = std::numeric_limits<int64_t>::min();
  double d = 0;
  Conv(&d, &big, kTypeFloat, kTypeInt64);
  EXPECT_EQ(d, -9223372036854775808.0);
}

// ---- C-typed codes -------------------------------------------------------------------

TEST_F(ConvertTest, CTypedSourcesAndTargets) {
  const uint16_t word = 0xFFFF;
  uint8_t out[4] = {0x11, 0x22, 0x33, 0x44};
  Conv(out, &word, kRawChar, kRawWord);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x22) << "one byte only";
  double d = 0;
  Conv(&d, &word, kTypeFloat, kRawWord);
  EXPECT_EQ(d, 65535.0);
  const uint64_t q = 0x8000000000000000ull;
  Conv(&d, &q, kTypeFloat, kRawQword);
  EXPECT_EQ(d, -9223372036854775808.0);
  const double minus = -1.5;
  Conv(out, &minus, kRawChar, kTypeFloat);
  EXPECT_EQ(out[0], 0xFF);
  float f = 0;
  const double half = 0.5;
  Conv(&f, &half, kRawFloat32, kTypeFloat);
  EXPECT_EQ(f, 0.5f);
  const int64_t seven = 7;
  double rd = 0;
  Conv(&rd, &seven, kRawDouble, kTypeInt);
  EXPECT_EQ(rd, 7.0);
  uint32_t dw = 0;
  Conv(&dw, Text("70000"), kRawDword, kTypeString);
  EXPECT_EQ(dw, 70000u);
  const int32_t s32 = -2;
  int64_t i = 0;
  Conv(&i, &s32, kTypeInt64, kRawInt32);
  EXPECT_EQ(i, -2);
  const float ff = 2.5f;
  Conv(&d, &ff, kTypeFloat, kRawFloat32);
  EXPECT_EQ(d, 2.5);
  // Equal raw codes copy the bytes.
  const uint16_t w2 = 0x1234;
  uint16_t w3 = 0;
  Conv(&w3, &w2, kRawWord, kRawWord);
  EXPECT_EQ(w3, 0x1234);
}

TEST_F(ConvertTest, TheEmptySourceClearsTheTarget) {
  SetText(&out_, "text");
  Conv(&out_, nullptr, kTypeString, kTypeEmpty);
  EXPECT_EQ(out_.length, 0u);
  ASSERT_FALSE(StrNoBuffer(out_.buffer));
  EXPECT_EQ(CapacityOf(out_), 1u);
  uint8_t bytes[4] = {7, 7, 7, 7};
  Conv(bytes, nullptr, kRawByte, kTypeEmpty);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 7);
  uint16_t words[2] = {7, 7};
  Conv(words, nullptr, kRawShort, kTypeEmpty);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 7);
  double v[4] = {1, 2, 3, 4};
  Conv(v, nullptr, kTypeVector, kTypeEmpty);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(v[3], 4.0);
  int64_t i = 5;
  Conv(&i, nullptr, kTypeInt, kTypeEmpty);
  EXPECT_EQ(i, 0);
}

// ---- Variants --------------------------------------------------------------------------

TEST_F(ConvertTest, VariantSources) {
  Variant empty = {};
  int64_t i = 5;
  Conv(&i, &empty, kTypeInt, kTypeVariant);
  EXPECT_EQ(i, 5) << "an empty variant leaves a number";
  SetText(&out_, "x");
  Conv(&out_, &empty, kTypeString, kTypeVariant);
  EXPECT_EQ(out_.length, 0u);

  SetTextVariant(&var_, "abc");
  Conv(&out_, &var_, kTypeString, kTypeVariant);
  EXPECT_EQ(TextOf(out_), "abc");
  EXPECT_NE(out_.buffer, var_.value2);
  SetInt(&var_, 5);
  i = 0;
  Conv(&i, &var_, kTypeInt, kTypeVariant);
  EXPECT_EQ(i, 5);
  double d = 0;
  Conv(&d, &var_, kTypeFloat, kTypeVariant);
  EXPECT_EQ(d, 5.0);
  const double comps[3] = {1, 2, 6};
  SetTriple(&var_, kTypeVector, comps);
  Conv(&i, &var_, kTypeInt, kTypeVariant);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(ToText(&var_, kTypeVariant), "1.0000000 2.0000000 6.0000000");
  // A locked variant converts by its type.
  SetInt(&var_, 9);
  var_.type |= kVariantLockBit;
  Conv(&i, &var_, kTypeInt, kTypeVariant);
  EXPECT_EQ(i, 9);
  var_.type = kTypeInt;
}

TEST_F(ConvertTest, VariantTargetsGiveTheirOldContentsBack) {
  const int64_t five = 5;
  Conv(&var_, &five, kTypeVariant, kTypeInt);
  EXPECT_EQ(var_.type, kTypeInt);
  EXPECT_EQ(var_.value, 5u);

  SetTextVariant(&var_, "old");
  const uint64_t chunk = var_.value2;
  const double d = 1.5;
  Conv(&var_, &d, kTypeVariant, kTypeFloat);
  EXPECT_EQ(var_.type, kTypeFloat);
  EXPECT_EQ(D(var_.value), 1.5);
  EXPECT_EQ(var_.value2, 0u);
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(chunk - 24)->magic, kChMagicSmallFreed);

  const double v[3] = {1, 2, 3};
  Conv(&var_, v, kTypeVariant, kTypeVector);
  EXPECT_EQ(var_.type, kTypeVector);
  EXPECT_EQ(reinterpret_cast<const double*>(var_.value)[2], 3.0);

  Conv(&var_, Text("txt"), kTypeVariant, kTypeString);
  EXPECT_EQ(var_.type, kTypeString);
  EXPECT_EQ(TextOf(*reinterpret_cast<const StringSlot*>(&var_.value)), "txt");

  const uint8_t byte = 0xFE;
  Conv(&var_, &byte, kTypeVariant, kRawByte);
  EXPECT_EQ(var_.type, kTypeInt);
  EXPECT_EQ(var_.value, 0xFEu);
  const uint64_t q = 3;
  Conv(&var_, &q, kTypeVariant, kRawPtr);
  EXPECT_EQ(var_.type, kTypeInt64);
}

TEST_F(ConvertTest, ASourceInsideTheTargetVariantIsReadFirst) {
  SetTextVariant(&var_, "12");
  Conv(&var_, &var_.value, kTypeVariant, kTypeString);
  EXPECT_EQ(var_.type, kTypeString);
  EXPECT_EQ(TextOf(*reinterpret_cast<const StringSlot*>(&var_.value)), "12");

  const double v[3] = {4, 5, 6};
  SetTriple(&var_, kTypeVector, v);
  Conv(&var_, reinterpret_cast<const void*>(var_.value), kTypeVariant, kTypeColor);
  EXPECT_EQ(var_.type, kTypeColor);
  EXPECT_EQ(reinterpret_cast<const double*>(var_.value)[1], 5.0);
}

TEST_F(ConvertTest, TheTypedValueRecord) {
  uint64_t record[4] = {99, 99, 99, 99};
  Conv(record, Text("12"), kRecord, kTypeString);
  EXPECT_EQ(record[0], kTypeInt64);
  EXPECT_EQ(record[1], 12u);
  // The record reads with the point as a delimiter: "2.5" is the integer 2,
  // a floating-point number needs an exponent.
  Conv(record, Text("2.5"), kRecord, kTypeString);
  EXPECT_EQ(record[0], kTypeInt64);
  EXPECT_EQ(record[1], 2u);
  Conv(record, Text("3e2"), kRecord, kTypeString);
  EXPECT_EQ(record[0], kTypeFloat);
  EXPECT_EQ(D(record[1]), 300.0);
  Conv(record, Text("x"), kRecord, kTypeString);
  EXPECT_EQ(record[0], kTypeInt64);
  EXPECT_EQ(record[1], 0u);
  const double v[3] = {1, 2, 3};
  Conv(record, v, kRecord, kTypeVector);
  EXPECT_EQ(record[0], kTypeVector);
  EXPECT_EQ(D(record[3]), 3.0) << "components in place";
  const int64_t i = -4;
  Conv(record, &i, kRecord, kTypeInt);
  EXPECT_EQ(record[0], kTypeInt);
  EXPECT_EQ(record[1], static_cast<uint64_t>(-4));
}

TEST_F(ConvertTest, ArraysAndObjects) {
  int64_t i = 5;
  const uint64_t num = 3;
  Conv(&i, &num, kTypeInt, kTypeArray);
  EXPECT_EQ(i, 5) << "an array converts to nothing";
  const uint64_t body = 0x7f1234560000;
  Conv(&i, &body, kTypeInt, kTypeObject);
  EXPECT_EQ(static_cast<uint64_t>(i), body) << "the reference word as an int";
  double d = 1.0;
  Conv(&d, &body, kTypeFloat, kTypeObject);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(ToText(&body, kTypeObject), "");
  // A bare reference where a variant was expected converts as an int.
  int64_t j = 0;
  Conv(&j, &body, kTypeInt64, kTypeVariant);
  EXPECT_EQ(static_cast<uint64_t>(j), body);
}

TEST_F(ConvertTest, ObjectTargets) {
  // A reference word takes the object by object assignment: no 24-byte
  // variant is written over it.
  // A table of eight entries in which number 5 is a live object.
  ObjEntry entries[8] = {};
  entries[4].Class = 1;
  TScriptExec* exec = Exec();
  exec->ObjTable = entries;
  exec->ObjCount = 8;
  exec->ObjBytesCommitted = sizeof(entries);
  uint64_t body_words[2] = {5, 0};
  const uint64_t body = W(body_words);
  uint64_t words[3] = {0, 0xAAAA, 0xBBBB};
  Conv(&words[0], &body, kTypeObject, kTypeObject);
  EXPECT_EQ(words[0], body);
  EXPECT_EQ(words[1], 0xAAAAu);
  EXPECT_EQ(words[2], 0xBBBBu);
  // A variant target is cleared and holds the object.
  SetTextVariant(&var_, "gone");
  Conv(&var_, &body, kTypeVariant, kTypeObject);
  EXPECT_EQ(var_.type, kTypeObject);
  EXPECT_EQ(var_.value, body);
  EXPECT_EQ(entries[4].RefNum, 2u) << "each holder counts once";
  var_ = {};
  exec->ObjTable = nullptr;
  exec->ObjCount = 0;
  exec->ObjBytesCommitted = 0;
}

TEST_F(ConvertTest, NoTargetTypeTakesTheSourcesType) {
  int64_t i = 0;
  const int64_t five = 5;
  Conv(&i, &five, kTypeEmpty, kTypeInt);
  EXPECT_EQ(i, 5);
  Conv(&out_, Text("same"), kTypeEmpty, kTypeString);
  EXPECT_EQ(TextOf(out_), "same");
}

TEST_F(ConvertTest, CppCallersNameTheTable) {
  int64_t i = 0;
  EXPECT_EQ(ExecConvertWith(nullptr, &i, Text("77"), kTypeInt, kTypeString), 0);
  EXPECT_EQ(i, 77);
  EXPECT_EQ(ExecConvertWith(Table(), &i, Text("78"), kTypeInt, kTypeString), 0);
  EXPECT_EQ(i, 78);
}

}  // namespace
