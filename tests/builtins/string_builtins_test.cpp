// The string built-ins where a script cannot reach the case: raw-byte
// areas with bytes after them that must not be read, float words at an
// address, result records that already own a buffer, and texts whose
// buffer word is all ones.
#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "builtins/strings/strings.h"
#include "memory/memory.h"
#include "tests/builtins/builtin_call_util.h"

namespace zav {
namespace {

using zav_test::Call;
using zav_test::Str;

// A split keeps every piece's length in order across the list's growths,
// and 20,000 pieces grow the list about a dozen times: growing it
// by a fixed batch copied it once every five pieces, and a split of 100,000
// pieces took seconds.
TEST(StringBuiltins, SplitPieceLengthsKeepTheirOrderAndGrowByDoubling) {
  for (uint64_t n : {0u, 1u, 5u, 6u, 10u, 11u, 41u, 20000u}) {
    strings::PieceLengths pieces;
    for (uint64_t i = 0; i < n; ++i) pieces.Add(i * 7 % 13);
    ASSERT_EQ(pieces.count, n);
    EXPECT_LE(pieces.grows, 20u) << n;
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(pieces.Data()[i], i * 7 % 13) << n << " at " << i;
  }
}

// strlen counts whole words of ASCII at a time before it counts character
// by character: the count is the same wherever the first NUL, byte of 0x80
// and up, stray continuation byte or cut character falls against the
// words, and within a word too.
TEST(StringBuiltins, StrlenCountsAsCharacterByCharacterWhereverTheRunEnds) {
  const std::string tails[] = {"", "\xC3\xA9", "\xE2\x82\xAC" "ab", "\x80" "abcdefghij", "\xF8" "abcdefghij",
                               "\xE2\x82", std::string("a\0bcdefghijklmnop", 17), "\xF0\x9F\x98\x80" "xyz"};
  for (uint64_t ascii = 0; ascii <= 25; ++ascii) {
    for (const std::string& tail : tails) {
      const std::string text = std::string(ascii, 'q') + tail + std::string(ascii % 9, 'r');
      Str s(text);
      Call call;
      call.Arg(0, &s.slot);
      Bi_strlen(call.args, 1, call.result);
      EXPECT_EQ(call.Int(), g_StrUtil.StrLenU(text.c_str())) << ascii << " ASCII bytes, then tail " << tail.size();
    }
  }
}

TEST(StringBuiltins, RawByteSearchesStayInsideTheirArea) {
  const char bytes[] = "abcdef";
  const char* area = bytes;
  Str cd("cd"), de("de"), upper("CD");
  struct Case {
    Str* pattern;
    int64_t n;
    int64_t fold;
    int64_t want;
  } cases[] = {
      {&cd, 4, 0, 2}, {&de, 4, 0, -1}, {&cd, 0, 0, -1}, {&upper, 4, 1, 2}, {&upper, 4, 0, -1}, {&cd, 3, 0, -1},
  };
  for (const Case& c : cases) {
    Call call;
    call.Arg(0, &area);
    call.Arg(1, &c.pattern->slot);
    call.Arg(2, &c.n);
    call.Arg(3, &c.fold);
    Bi_b_StrFind(call.args, 4, call.result);
    EXPECT_EQ(call.Int(), c.want) << "n " << c.n << " fold " << c.fold;
  }
}

TEST(StringBuiltins, RawByteSetScansAndSkips) {
  const char bytes[] = "  \tx,y";
  const char* area = bytes;
  Str blanks(" \\t"), comma(","), none("q");
  StringSlot empty{0, 0};
  struct Case {
    int64_t (*entry)(uint64_t* const*, int64_t, uint64_t*);
    StringSlot* set;
    int64_t want;
  } cases[] = {
      {Bi_b_SkipSymbols, &blanks.slot, 3}, {Bi_b_SkipSymbols, &none.slot, 0}, {Bi_b_SkipSymbols, &empty, -1},
      {Bi_b_SymFind, &comma.slot, 4},      {Bi_b_SymFind, &none.slot, -1},   {Bi_b_SymFind, &empty, -1},
  };
  for (const Case& c : cases) {
    Call call;
    call.Arg(0, &area);
    call.Arg(1, c.set);
    c.entry(call.args, 2, call.result);
    EXPECT_EQ(call.Int(), c.want);
  }
}

TEST(StringBuiltins, RawBytesAreCutByTheirRangeOnly) {
  const char bytes[] = "ab\0cd";
  const char* area = bytes;
  int64_t a = 1, b = 4, below = 0;
  Call call;
  call.Arg(0, &area);
  call.Arg(1, &a);
  call.Arg(2, &b);
  Bi_b_Get(call.args, 3, call.result);
  EXPECT_EQ(call.Text(), std::string("b\0c", 3)) << "a NUL inside the range is copied";
  call.Arg(2, &below);
  Bi_b_Get(call.args, 3, call.result);
  EXPECT_EQ(call.result[0], 0u) << "an end below the start gives the empty string";
}

TEST(StringBuiltins, CharacterCountAtAnAddress) {
  const char* text = "a\xC3\xA9\x80z";
  const char* null = nullptr;
  Call call;
  call.Arg(0, &text);
  Bi_b_Len(call.args, 1, call.result);
  EXPECT_EQ(call.Int(), 3) << "a stray continuation byte counts once and ends the count";
  call.Arg(0, &null);
  Bi_b_Len(call.args, 1, call.result);
  EXPECT_EQ(call.Int(), 0);
}

TEST(StringBuiltins, AFloatWordRoundTripsThroughSinglePrecision) {
  float word = 0;
  float* at = &word;
  double value = 0.1;
  Call call;
  call.result[3] = 77;
  call.Arg(0, &at);
  call.Arg(1, &value);
  Bi_Dbl2Float(call.args, 2, call.result);
  EXPECT_EQ(call.result[3], 77u) << "the value word is not written";
  Bi_Float2Dbl(call.args, 1, call.result);
  double back;
  std::memcpy(&back, &call.result[3], 8);
  EXPECT_EQ(back, static_cast<double>(0.1f));
  EXPECT_NE(back, 0.1);
}

TEST(StringBuiltins, AResultThatOwnsABufferKeepsIt) {
  Str s("abcdef");
  int64_t n = 2;
  Call call;
  (void)AllocCh(&call.result[1], 64);
  std::memset(reinterpret_cast<char*>(call.result[1]), 'z', 63);
  call.result[0] = 63;
  call.Arg(0, &s.slot);
  call.Arg(1, &n);
  Bi_s_Left(call.args, 2, call.result);
  EXPECT_EQ(call.result[0], 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(call.result[1]), "ab");
}

TEST(StringBuiltins, AnAllOnesBufferIsAnEmptyString) {
  StringSlot ones{5, ~uint64_t{0}};
  Str set("a");
  int64_t zero = 0, one = 1;
  Call left;
  left.Arg(0, &ones);
  left.Arg(1, &one);
  Bi_s_Left(left.args, 2, left.result);
  EXPECT_EQ(left.result[0], 0u);
  Call find;
  find.Arg(0, &ones);
  find.Arg(1, &set.slot);
  Bi_s_SymFind(find.args, 2, find.result);
  EXPECT_EQ(find.Int(), -1);
  Call len;
  len.Arg(0, &ones);
  Bi_s_Len(len.args, 1, len.result);
  EXPECT_EQ(len.Int(), 0);
  Call sub;
  sub.Arg(0, &ones);
  sub.Arg(1, &zero);
  sub.Arg(2, &one);
  Bi_substr(sub.args, 3, sub.result);
  EXPECT_EQ(sub.result[0], 0u);
  Call rep;  // an empty given string leaves the result as it was
  rep.result[0] = 9;
  rep.Arg(0, &ones);
  rep.Arg(1, &one);
  Bi_s_RepeatSym(rep.args, 2, rep.result);
  EXPECT_EQ(rep.result[0], 9u);
  rep.result[0] = 0;
}

// A repeat or fill count of s_Print that would make the string reach the
// string limit is refused as s_RepeatSym refuses it: the result is the
// empty string, at once, and the run goes on. Counts below it still work.
TEST(StringBuiltins, PrintCountsPastTheStringLimitGiveTheEmptyString) {
  struct Case {
    const char* format;
    int64_t value;  // the one value argument
    const char* want;
  } cases[] = {
      {"[%r*'3']", 0, "[***]"},
      {"[%R'3']", 0x41, "[AAA]"},
      {"[%r*'v']", 4, "[****]"},
      {"[%r*'100000000']", 0, ""},
      {"[%r*'0x7fffffffffffffff']", 0, ""},
      {"[%r*'v']", int64_t{1} << 40, ""},
      {"[%R'1000000000000']", 0x41, ""},
      {"[%R'20000000']", 0x4847464544434241, ""},  // 160 million bytes in all
  };
  for (const Case& c : cases) {
    Str format(c.format);
    Call call;
    call.Arg(0, &format.slot);
    call.Arg(1, &c.value);
    Bi_s_Print(call.args, 2, call.result);
    EXPECT_EQ(call.Text(), c.want) << c.format;
    EXPECT_EQ(call.result[0], std::strlen(c.want)) << c.format;
  }
  Str star("*");
  const int64_t limit = 100000000;
  Call rep;
  rep.Arg(0, &star.slot);
  rep.Arg(1, &limit);
  Bi_s_RepeatSym(rep.args, 2, rep.result);
  EXPECT_EQ(rep.result[0], 0u) << "the same count, refused the same way";
}

TEST(StringBuiltins, HexTextOfObjectsAndAddressesIsTheWordsHexText) {
  uint64_t word = 0xDEADBEEF;
  Call call;
  call.Arg(0, &word);
  EXPECT_EQ(Bi_s_Hex(call.args, 1, call.result), 8);
  EXPECT_EQ(call.Text(), "deadbeef");
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

std::string QuoteAdded(const std::string& before, const std::string& source) {
  Str dest(before), src(source);
  Call call;
  call.Arg(0, &dest.slot);
  call.Arg(1, &src.slot);
  Bi_s_QuoteAdd(call.args, 2, call.result);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(dest.slot.buffer)), dest.slot.length);
  return std::string(reinterpret_cast<const char*>(dest.slot.buffer), dest.slot.length);
}

TEST(StringBuiltins, QuoteEscapesByTheTable) {
  const struct {
    std::string source;
    std::string want;
  } cases[] = {
      {"\x01", "\\u0001"},  {"\x0f", "\\u000F"}, {"\x10", "\\u0010"}, {"\x1f", "\\u001F"},
      {"\x7f", "\x7f"},     {"\x80\xff", "\x80\xff"}, {"\\\"", "\\\\\\\""}, {"plain ~", "plain ~"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteAdded("=", c.source), "=" + c.want);
}

std::string Relaxed(const std::string& source, int64_t mode) {
  Str src(source);
  StringSlot dest{0, 0};
  Call call;
  call.Arg(0, &src.slot);
  call.Arg(1, &dest);
  call.Arg(2, &mode);
  Bi_s_Relaxed(call.args, 3, call.result);
  std::string out = StrNoBuffer(dest.buffer) ? "" : std::string(reinterpret_cast<const char*>(dest.buffer), dest.length);
  if (!StrNoBuffer(dest.buffer)) FreeCh(&dest.buffer);
  return out;
}

TEST(StringBuiltins, RelaxedLineEndsAndBlanksByTheTable) {
  const struct {
    std::string source;
    int64_t mode;
    std::string want;
  } cases[] = {
      {"a  \r\nb", 0, "a\r\nb"}, {"a\rb", 0, "a\r\nb"},     {"a\r\r\nb", 0, "a\r\n\r\nb"},
      {"a \t b", 0, "a b"},      {"a\t b", 0, "a\t b"},     {"a \r", 0, "a\r\n"},
      {"\n", 0, "\n"},           {"  ", 0, " "},            {"Ab\xC3\x89Z9", 1, "ab\xC3\x89z9"},
      {"AB", 2, "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Relaxed(c.source, c.mode), c.want) << c.source;
}

}  // namespace
}  // namespace zav
