// The general library's text, digest and date routines where a script
// cannot reach the case or its clock: the encoders and the calendar called
// directly, the date built-ins on a fixed clock in fixed time zones, texts
// whose chunk holds bytes past the string's length, and result records
// that already own a buffer.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "exec/builtin_frame.h"
#include "memory/memory.h"
#include "tests/builtins/builtin_call_util.h"

namespace zav {
namespace {

using zav_test::Call;
using zav_test::Str;

using Entry = int64_t (*)(uint64_t* const*, int64_t, uint64_t*);

// The time zone for one test, restored afterwards.
class ZoneScope {
 public:
  // The old value is copied into saved_ before setenv runs, because the pointer getenv returns may
  // no longer hold it once the environment changes. The C library takes up the new zone only at
  // tzset, so both ends of the scope call it.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    // An unset TZ and an empty one mean different zones to the C library, so had_ records which it
    // was and an unset variable is removed again, not set to "".
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// The date built-ins' "now" for one test.
int64_t g_FixedNow = 0;
// The clock hook is a plain function address and can carry no state, so the time it reports lives
// in a global.
int64_t FixedNow() { return g_FixedNow; }
// The destructor puts back the previous clock function but not g_FixedNow, so use one scope at a
// time: an outer scope would read the time an inner one left.
class ClockScope {
 public:
  explicit ClockScope(int64_t now) {
    g_FixedNow = now;
    previous_ = SetDateClock(&FixedNow);
  }
  ~ClockScope() { SetDateClock(previous_); }

 private:
  DateClock previous_;
};

// Base64 needs 4 characters for every 3 bytes or part of them. The buffer holds about twice that:
// 5 bytes need 8 characters and get 5 / 3 * 8 + 10 = 18. The returned count then cuts the string
// to what was written.
std::string Encoded(const std::string& bytes, bool escapes) {
  std::string out(bytes.size() / 3 * 8 + 10, '\0');
  const uint64_t n = Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data(),
                                  escapes ? 1 : 0);
  out.resize(n);
  return out;
}

// The buffer is filled with 0x55, so a zero found after the decoded bytes must have been written
// by the decoder. The extra byte leaves room for that zero even when the text is empty.
std::string Decoded(const std::string& text) {
  std::string out(text.size() + 1, '\x55');
  const uint64_t n = Base64Decode(text.c_str(), text.size(), reinterpret_cast<uint8_t*>(out.data()));
  // This has to come before resize, which would put the string's own terminator at the same place
  // and hide a missing one.
  EXPECT_EQ(out[n], '\0') << "a zero byte follows the decoded bytes";
  out.resize(n);
  return out;
}

// The vectors cover all three remainders. One leftover byte gives two characters and "==", two
// give three characters and "=", and a multiple of three needs no padding.
TEST(Base64, RfcVectorsBothWays) {
  const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(Encoded(v[0], false), v[1]);
    EXPECT_EQ(Decoded(v[1]), v[0]);
  }
  // The bits of FF EF 00 split into the six-bit values 63, 62, 60 and 0, which are '/', '+', '8'
  // and 'A', so both symbols at the end of the alphabet are used. The length 3 is given explicitly
  // because the last byte is zero.
  EXPECT_EQ(Encoded(std::string("\xFF\xEF\x00", 3), false), "/+8A");
  EXPECT_EQ(Decoded("/+8A"), std::string("\xFF\xEF\x00", 3));
}

TEST(Base64, EscapeAndStops) {
  // The source text is four characters: a, backslash, 0, b. With escapes on, the middle two become
  // a single zero byte, so the result equals that of the three bytes. With escapes off, all four
  // are encoded as they stand.
  EXPECT_EQ(Encoded("a\\0b", true), Encoded(std::string("a\0b", 3), false));
  EXPECT_EQ(Encoded("a\\0b", false), "YVwwYg==");
  EXPECT_EQ(Encoded("\\", true), "XA==") << "a backslash at the end stays a backslash";
  EXPECT_EQ(Base64Encode(nullptr, 5, nullptr, 0), 0u);
  EXPECT_EQ(Decoded("Zm9vYg"), "foob") << "padding is optional";
  // A fifth character carries only six bits, too few for a byte, so the decoder drops it and keeps
  // the three bytes of the full group.
  EXPECT_EQ(Decoded("Zm9vY"), "foo") << "a final single character gives nothing";
  // Decoding ends at the first '=' even when valid characters follow. The carriage return in the
  // next case ends it in the same way, so line breaks are not skipped.
  EXPECT_EQ(Decoded("Zg==Zm9v"), "f");
  EXPECT_EQ(Decoded("Zm9v\r\nYmFy"), "foo");
  EXPECT_EQ(Decoded("AAA="), std::string(2, '\0'));
  // The sevens show what the call wrote: even with length 0 the terminating zero goes to out[0],
  // so the output needs at least one byte.
  uint8_t out[2] = {7, 7};
  EXPECT_EQ(Base64Decode("Zm9v", 0, out), 0u) << "length 0 reads nothing";
  EXPECT_EQ(out[0], 0);
}

TEST(Base64, EncoderReusesALongerResultBuffer) {
  Str text("abc");
  Call call;
  call.Arg(0, &text.slot);
  StringSlot* out = reinterpret_cast<StringSlot*>(call.result);
  // The result record starts out owning a 34-character text, seen as a StringSlot laid over the
  // first result words. In that text index 4 is the 'c' of "much", so a reused buffer needs a
  // terminator written after "YWJj".
  BuiltinStoreString(out, "a much longer text than the result", 34);
  Bi_EncBase64(call.args, 1, call.result);
  EXPECT_EQ(call.Text(), "YWJj");
  EXPECT_EQ(reinterpret_cast<const char*>(call.result[1])[4], '\0');
}

TEST(HexText, InOrderAndReversed) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x10};
  // BytesToHex writes two digits per byte and nothing more. The string comparison below relies on
  // the terminator that the six-star literal left in out[6]. Reversal changes the order of the
  // bytes, not of the two digits in each.
  char out[7] = "******";
  BytesToHex(bytes, 3, out);
  EXPECT_STREQ(out, "00ab10");
  BytesToHexReversed(bytes, 3, out);
  EXPECT_STREQ(out, "10ab00");
  BytesToHex(bytes, 0, out);
  EXPECT_STREQ(out, "10ab00") << "nothing written for no bytes, no NUL ever";
}

TEST(Digests, StringsWithoutBufferAndRawForm) {
  // A buffer of all ones means the slot has none. The length 5 is stale on purpose: the digest
  // must ignore it and not read five bytes through that address.
  StringSlot none{5, ~uint64_t{0}};
  int64_t hex = 0, raw = 1;
  Call call;
  call.Arg(0, &none);
  call.Arg(1, &hex);
  Bi_sha1(call.args, 2, call.result);
  EXPECT_EQ(call.Text(), "da39a3ee5e6b4b0d3255bfef95601890afd80709") << "no buffer hashes the empty message";
  Bi_sha1(call.args, 1, call.result);
  EXPECT_EQ(call.Text().size(), 40u) << "one argument gives the hexadecimal form";
  Str abc("abc");
  call.Arg(0, &abc.slot);
  call.Arg(1, &raw);
  // With two arguments and a nonzero second one the result is the digest itself, 32 bytes for
  // SHA-256. Its first and last bytes are checked, and the size check comes first with ASSERT so
  // that index 31 exists.
  Bi_sha256(call.args, 2, call.result);
  ASSERT_EQ(call.Text().size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>(call.Text()[0]), 0xBA);
  EXPECT_EQ(static_cast<uint8_t>(call.Text()[31]), 0xAD);
  // The raw flag is still 1, but with a count of 3 it is not honoured: 64 digest bytes come back
  // as 128 hexadecimal digits.
  Bi_sha512(call.args, 3, call.result);
  EXPECT_EQ(call.Text().size(), 128u) << "raw only with exactly two arguments";
}

TEST(Digests, MemoryBlocks) {
  const char* data = "abc";
  uint8_t out[64];
  // The 0xEE fill marks bytes that no call has touched, which is how the 16-byte extent of MD5
  // shows at out[16].
  std::memset(out, 0xEE, sizeof out);
  uint8_t* at = out;
  int64_t length = 3;
  Call call;
  // Each argument is the address of a variable, so data and at are passed as pointers to pointers.
  // Changing length further down therefore affects the next call without binding it again.
  call.Arg(0, &data);
  call.Arg(1, &length);
  call.Arg(2, &at);
  Bi_b_md5(call.args, 3, call.result);
  // The array is zeroed and has one byte more than 128 digits, since BytesToHex adds no
  // terminator.
  char hex[129] = {};
  BytesToHex(out, 16, hex);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(out[16], 0xEE) << "MD5 writes 16 bytes";
  // The MD5 call has overwritten the start of out, so the fill is renewed. Otherwise the check of
  // out[0] could not tell an untouched buffer from a written one.
  std::memset(out, 0xEE, sizeof out);
  length = -1;
  Bi_b_sha512(call.args, 3, call.result);
  EXPECT_EQ(out[0], 0xEE) << "a negative length writes nothing";
}

// ---- Case and in-place edits on texts with bytes past their length ----------

TEST(CaseRanges, NeverChangeBytesPastTheText) {
  const Entry entries[] = {Bi_s_UCaseO, Bi_s_LCaseO, Bi_s_WCaseO, Bi_s_SCaseO, Bi_s_XCaseO};
  for (Entry entry : entries) {
    Str s("aBcdef");
    // Cutting the length to 3 and putting a NUL over the 'd' leaves "ef" at indices 4 and 5 of the
    // chunk. The range 0 to 6 reaches over them, so an entry that trusted the range instead of the
    // length would change them.
    s.slot.length = 3;  // the chunk still holds "ef" after the text and its NUL
    reinterpret_cast<char*>(s.slot.buffer)[3] = 0;
    int64_t from = 0, to = 6;
    Call call;
    call.Arg(0, &s.slot);
    call.Arg(1, &from);
    call.Arg(2, &to);
    entry(call.args, 3, call.result);
    const char* chunk = reinterpret_cast<const char*>(s.slot.buffer);
    EXPECT_EQ(std::string(chunk + 4, 2), "ef");
    EXPECT_EQ(chunk[3], '\0');
    // "aBc" mixes both cases, so converting it wholly to upper or to lower case must alter it.
    // This keeps an entry that does nothing from passing.
    EXPECT_NE(s.Text(), "aBc") << "the text itself is treated";
  }
}

TEST(Edits, TextsWithoutABufferAreLeftAlone) {
  const Entry entries[] = {Bi_s_DelRightL, Bi_s_DelRight, Bi_s_Del,   Bi_s_Replace, Bi_s_SymLeave,
                           Bi_s_SymReplace, Bi_s_UCase,   Bi_s_UCaseO, Bi_s_SCase,  Bi_s_LCaseU,
                           Bi_s_escape};
  Str set("a"), one("b");
  int64_t zero = 0, two = 2;
  for (Entry entry : entries) {
    // The slot is made anew for each entry, so a change by one cannot carry over into the checks
    // of the next.
    StringSlot none{5, ~uint64_t{0}};
    Call call;
    call.Arg(0, &none);
    call.Arg(1, &zero);
    call.Arg(2, &two);
    // Most entries take the text and two numbers. Replace expects a second text before its
    // numbers, and the two symbol edits expect two texts, so their arguments are bound again here.
    if (entry == Bi_s_Replace) {
      call.Arg(1, &one.slot);
      call.Arg(2, &zero);
      call.Arg(3, &zero);
    } else if (entry == Bi_s_SymLeave || entry == Bi_s_SymReplace) {
      call.Arg(1, &set.slot);
      call.Arg(2, &one.slot);
    }
    entry(call.args, 4, call.result);
    EXPECT_EQ(none.length, 5u);
    EXPECT_EQ(none.buffer, ~uint64_t{0});
  }
  // The stale length of 5 must not be added to the new one: inserting "b" at 0 gives a text of
  // length 1.
  StringSlot target{5, ~uint64_t{0}};
  Call call;
  call.Arg(0, &target);
  call.Arg(1, &one.slot);
  call.Arg(2, &zero);
  Bi_s_Insert(call.args, 3, call.result);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.buffer), target.length), "b")
      << "an insert fills a target without a buffer, which counts as empty";
  // The insert gave the slot a buffer of its own, and this test has to release it.
  FreeCh(&target.buffer);
}

TEST(Edits, InsertedCopyReusesALongerResultBuffer) {
  Str s("abc"), t("XY");
  int64_t p = 1;
  Call call;
  call.Arg(0, &s.slot);
  call.Arg(1, &t.slot);
  call.Arg(2, &p);
  // The 27-character text already in the result has a 'g' at index 5, just where "aXYbc" ends, so
  // the terminator checked below cannot be a leftover of a kept buffer.
  BuiltinStoreString(reinterpret_cast<StringSlot*>(call.result), "a longer text already there", 27);
  Bi_s_RetInsert(call.args, 3, call.result);
  EXPECT_EQ(call.Text(), "aXYbc");
  EXPECT_EQ(reinterpret_cast<const char*>(call.result[1])[5], '\0');
  EXPECT_EQ(s.Text(), "abc") << "the source stays as it was";
  // Position 4 lies past the end of the three-character source and is refused. The result still
  // holds "aXYbc" from the call before, so the refusal has to clear it.
  p = 4;
  Bi_s_RetInsert(call.args, 3, call.result);
  EXPECT_EQ(call.result[0], 0u) << "a refusal leaves the empty string";
}

TEST(CaseUtf8, CodePointPairs) {
  // (upper, lower) pairs that map both ways, and single directions.
  const char* pairs[][2] = {{"A", "a"},       {"\xC3\x80", "\xC3\xA0"}, {"\xC5\xB8", "\xC3\xBF"},
                            {"\xC4\x80", "\xC4\x81"}, {"\xC4\xBF", "\xC5\x80"}, {"\xC5\x8A", "\xC5\x8B"},
                            {"\xC5\xBD", "\xC5\xBE"}, {"\xCE\x86", "\xCE\xAC"}, {"\xCE\x8F", "\xCF\x8E"},
                            {"\xCE\xA9", "\xCF\x89"}, {"\xD0\x90", "\xD0\xB0"}, {"\xD0\xAF", "\xD1\x8F"},
                            {"\xD0\x81", "\xD1\x91"}, {"\xC4\xB0", "\xC4\xB1"}};
  for (const auto& p : pairs) {
    // Both functions edit the slot in place, so each direction gets its own copy. Several pairs
    // differ in the first byte as well, such as C5 B8 and C3 BF (U+0178 and U+00FF), so changing
    // the last byte alone is not enough.
    Str up(p[0]), low(p[1]);
    Call call;
    call.Arg(0, &up.slot);
    Bi_s_LCaseU(call.args, 1, call.result);
    EXPECT_EQ(up.Text(), p[1]) << p[0];
    call.Arg(0, &low.slot);
    Bi_s_UCaseU(call.args, 1, call.result);
    EXPECT_EQ(low.Text(), p[0]) << p[1];
  }
  // These have no partner here and must stay. U+00D7 sits among the capitals and U+00DF among
  // their neighbours, U+0138 and U+0149 interrupt the alternating pairs, the euro sign takes three
  // bytes, and the last is a lead byte with nothing after it.
  const char* fixed[] = {"\xC3\x97", "\xC3\x9F", "\xC4\xB8", "\xC5\x89", "\xE2\x82\xAC", "\xC3"};
  for (const char* f : fixed) {
    Str a(f), b(f);
    Call call;
    call.Arg(0, &a.slot);
    Bi_s_LCaseU(call.args, 1, call.result);
    call.Arg(0, &b.slot);
    Bi_s_UCaseU(call.args, 1, call.result);
    EXPECT_EQ(a.Text(), f);
    EXPECT_EQ(b.Text(), f);
  }
  Str sigma("\xCF\x82");  // final sigma raises to the capital, which lowers to the other sigma
  Call call;
  call.Arg(0, &sigma.slot);
  Bi_s_UCaseU(call.args, 1, call.result);
  EXPECT_EQ(sigma.Text(), "\xCE\xA3");
  // The slot now holds the capital U+03A3 left by the raise, so this step lowers that result. The
  // round trip from U+03C2 ends at U+03C3, which is why the letter is not in the table of pairs.
  Bi_s_LCaseU(call.args, 1, call.result);
  EXPECT_EQ(sigma.Text(), "\xCF\x83");
}

TEST(Escape, DoublesAcrossZeroBytes) {
  // The explicit length 5 keeps the zero byte and what follows it. Two of the five bytes are
  // backslashes, so the escaped text has 5 + 2 = 7 bytes and its terminator at index 7.
  Str s(std::string("a\0\\b\\", 5));
  Call call;
  call.Arg(0, &s.slot);
  call.result[3] = 77;
  Bi_s_escape(call.args, 1, call.result);
  EXPECT_EQ(s.Text(), std::string("a\0\\\\b\\\\", 7));
  EXPECT_EQ(reinterpret_cast<const char*>(s.slot.buffer)[7], '\0');
  EXPECT_EQ(call.Int(), 77) << "the integer result is left alone";
}

TEST(CodePage, Utf8NeverSwallowsTheNextCharacter) {
  const char* cases[][2] = {
      {"\xD0\x90x", "\xC0x"},              {"\xD1\x8F", "\xFF"},        {"\xE2\x82\xACx", "?x"},
      {"\xF0\x9F\x98\x80y", "?y"},         {"\x80x", "?x"},             {"\xE2\x82x", "??x"},
      {"a\xD0", "a?"},                     {"\xC3\xA9", "\x99"},        {"plain", "plain"},
  };
  for (const auto& c : cases) {
    Str source(c[0]);
    // The target starts with a text of its own, so a result that was appended instead of replacing
    // it would show.
    Str out("old");
    Call call;
    call.Arg(0, &source.slot);
    call.Arg(1, &out.slot);
    Bi_Utf8ToAscii(call.args, 2, call.result);
    EXPECT_EQ(out.Text(), c[1]) << c[0];
  }
}

TEST(CodePage, Windows1251Table) {
  const struct {
    uint8_t byte;
    uint32_t cp;
  } rows[] = {{0x41, 0x41},     {0x80, 0x0402}, {0x88, 0x20AC}, {0x98, 0x0000}, {0x99, 0x2122},
              {0xA0, 0x00A0},   {0xA5, 0x0490}, {0xA8, 0x0401}, {0xB8, 0x0451}, {0xB9, 0x2116},
              {0xBF, 0x0457}};
  for (const auto& r : rows) EXPECT_EQ(Cp1251ToUnicode(r.byte), r.cp) << static_cast<int>(r.byte);
  // The 64 bytes from C0 up map to consecutive code points: FF gives 0x410 + 0x3F = 0x44F. The
  // counter is an int because a uint8_t could never exceed 0xFF and the loop would not end.
  for (int b = 0xC0; b <= 0xFF; ++b) EXPECT_EQ(Cp1251ToUnicode(static_cast<uint8_t>(b)), 0x410u + (b - 0xC0));
}

// ---- The calendar -------------------------------------------------------------

TEST(Calendar, MonthLengths) {
  const int64_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int64_t m = 1; m <= 12; ++m) EXPECT_EQ(DaysInMonth(m, 2023), lengths[m - 1]);
  const struct {
    int64_t year, days;
  } februaries[] = {{2000, 29}, {2024, 29}, {1600, 29}, {1900, 28}, {2100, 28},
                    {2023, 28}, {1500, 29}, {1300, 29}, {4, 29},    {-4, 29}};
  // Years before the 1582 reform follow the Julian rule, where every fourth year is a leap year,
  // so 1500 and 1300 have 29 days while 1900 and 2100 have 28.
  for (const auto& f : februaries) EXPECT_EQ(DaysInMonth(2, f.year), f.days) << f.year;
  EXPECT_EQ(DaysInMonth(0, 2024), -1);
  EXPECT_EQ(DaysInMonth(13, 2024), -1);
  EXPECT_EQ(DaysInMonth(-2, 2024), -1);
}

TEST(Calendar, Weekdays) {
  const struct {
    int64_t day, month, year, weekday;
  } rows[] = {{15, 10, 1582, 5}, {4, 10, 1582, 4}, {10, 10, 1582, 3}, {1, 1, 2000, 6}, {29, 2, 2024, 4},
              {17, 12, 2025, 3}, {1, 1, 1970, 4}, {31, 12, 1999, 5}, {1, 3, 1500, 0}, {28, 2, 1900, 3},
              {1, 3, 1900, 4}};
  // Weekdays count from Sunday as 0. Thursday 4 October 1582 was followed by Friday the 15th. A
  // date in the dropped days is still counted in the Julian calendar: the 10th is six days after
  // the 4th, so (4 + 6) % 7 = 3.
  for (const auto& r : rows) {
    EXPECT_EQ(DayOfWeek(r.day, r.month, r.year), r.weekday) << r.day << "." << r.month << "." << r.year;
  }
}

TEST(Calendar, ComparesCountsAndAdds) {
  // The result is 1 for equal dates, 2 when the first is later and 3 when it is earlier.
  EXPECT_EQ(CompareDates(5, 6, 2024, 5, 6, 2024), 1);
  EXPECT_EQ(CompareDates(4, 6, 2024, 5, 6, 2024), 3);
  EXPECT_EQ(CompareDates(1, 1, 2025, 31, 12, 2024), 2);
  // Read as unsigned, the year -1 is the largest 64-bit value, so it comes after 2024.
  EXPECT_EQ(CompareDates(1, 1, -1, 1, 1, 2024), 2) << "compared unsigned";
  // The count is the first date minus the second, so it is negative when the first is earlier.
  // Here 29 February lies between them, which makes it 2.
  EXPECT_EQ(DaysBetweenDates(1, 3, 2024, 28, 2, 2024), 2);
  EXPECT_EQ(DaysBetweenDates(1, 1, 2025, 1, 1, 2024), 366);
  EXPECT_EQ(DaysBetweenDates(1, 3, 1900, 28, 2, 1900), 1);
  // 400 * 365 days plus 97 leap days make 146097. The table below adds the same number to 1
  // January 1601 and must arrive at 2001.
  EXPECT_EQ(DaysBetweenDates(1, 1, 2001, 1, 1, 1601), 146097) << "four Gregorian centuries";
  EXPECT_EQ(DaysBetweenDates(27, 2, 2024, 28, 2, 2024), -1);

  const struct {
    int64_t day, month, year, add, wantDay, wantMonth, wantYear;
  } adds[] = {{28, 2, 2024, 1, 29, 2, 2024},  {28, 2, 2023, 1, 1, 3, 2023},     {31, 12, 2024, 1, 1, 1, 2025},
              {1, 1, 2025, -1, 31, 12, 2024}, {1, 3, 1900, -1, 28, 2, 1900},    {1, 1, 2000, 366, 1, 1, 2001},
              {15, 6, 2024, 0, 15, 6, 2024},  {1, 1, 1601, 146097, 1, 1, 2001}, {1, 3, 1500, -1, 29, 2, 1500}};
  for (const auto& a : adds) {
    // AddDaysToDate rewrites its three arguments, so it works on copies and the failure message
    // can still name the starting date.
    int64_t d = a.day, m = a.month, y = a.year;
    AddDaysToDate(&d, &m, &y, a.add);
    EXPECT_EQ(d, a.wantDay) << a.day << "." << a.month << "." << a.year << " + " << a.add;
    EXPECT_EQ(m, a.wantMonth);
    EXPECT_EQ(y, a.wantYear);
  }
}

TEST(Calendar, ValidDates) {
  EXPECT_EQ(IsValidDate(29, 2, 2024), 1);
  EXPECT_EQ(IsValidDate(29, 2, 1900), 0);
  EXPECT_EQ(IsValidDate(31, 4, 2024), 0);
  EXPECT_EQ(IsValidDate(1, 13, 2024), 0);
  // A check against the month's length alone would accept 0 and -3, so the day needs a lower bound
  // as well.
  EXPECT_EQ(IsValidDate(0, 5, 2024), 0) << "day 0 is no date";
  EXPECT_EQ(IsValidDate(-3, 5, 2024), 0);
}

// ---- Dates on a fixed clock --------------------------------------------------------

// 2025-12-17 10:11:12 UTC.
constexpr int64_t kDecember17 = 1765966272;

TEST(Dates, TodayInLocalTimeAndUtc) {
  // The zone is spelled out as a rule, so it needs no zone database: five hours behind UTC, four
  // from the second Sunday in March to the first Sunday in November. In December 10:11 UTC is
  // therefore 05:11 local time.
  ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
  ClockScope clock(kDecember17);
  int64_t year = 0, month = 0, day = 0;
  Call call;
  call.Arg(0, &year);
  call.Arg(1, &month);
  call.Arg(2, &day);
  Bi_GetDate(call.args, 3, call.result);
  EXPECT_EQ(call.Int(), 1);
  // Bi_GetDate hands out the year counted from 1900 and the month from 0, so December 2025 is 125
  // and 11. Bi_GetFullDate below gives 2025 and 12 for the same moment.
  EXPECT_EQ(year, 125);
  EXPECT_EQ(month, 11);
  EXPECT_EQ(day, 17);

  // fields[0] is the mode, an input; the -1 in the other seven shows whether each was written.
  // Mode 0 gives local time, 2 gives UTC, and 1 gives a date record of zeros, whose year and month
  // appear as 1900 and 1 and whose day stays 0.
  int64_t fields[8] = {0, -1, -1, -1, -1, -1, -1, -1};
  Call full;
  for (int i = 0; i < 8; ++i) full.Arg(i, &fields[i]);
  Bi_GetFullDate(full.args, 8, full.result);
  const int64_t local[] = {0, 2025, 12, 17, 5, 11, 12, 0};
  for (int i = 1; i < 8; ++i) EXPECT_EQ(fields[i], local[i]) << "local field " << i;
  fields[0] = 2;
  Bi_GetFullDate(full.args, 8, full.result);
  EXPECT_EQ(fields[4], 10) << "UTC hour";
  fields[0] = 1;
  Bi_GetFullDate(full.args, 8, full.result);
  const int64_t zero[] = {1, 1900, 1, 0, 0, 0, 0, 0};
  for (int i = 1; i < 8; ++i) EXPECT_EQ(fields[i], zero[i]) << "zero record field " << i;
  EXPECT_EQ(full.Int(), 1);
}

TEST(Dates, LaterThanToday) {
  ZoneScope zone("UTC0");
  ClockScope clock(kDecember17);
  const struct {
    int64_t mode, year, month, day, later;
  } rows[] = {{1, 125, 11, 17, 0}, {1, 125, 11, 18, 1}, {1, 125, 11, 16, 0}, {1, 125, 10, 30, 0},
              {1, 126, 0, 1, 1},   {1, 2025, 0, 1, 1},  {2, 200, 0, 1, 0},   {1, 124, -1, 1, 0},
              {1, 125, -1, 1, 1}};
  // Year and month count as in Bi_GetDate, so 125, 11, 17 is today and not later. The year decides
  // first, then the month, then the day: 30 November is earlier despite its larger day. A year of
  // 2025 means 3925, and mode 2 answers 0 even for a future year.
  for (const auto& r : rows) {
    Call call;
    call.Arg(0, &r.mode);
    call.Arg(1, &r.year);
    call.Arg(2, &r.month);
    call.Arg(3, &r.day);
    Bi_CheckForDate(call.args, 4, call.result);
    EXPECT_EQ(call.Int(), r.later) << r.mode << " " << r.year << " " << r.month << " " << r.day;
  }
}

TEST(Dates, CurrentTimeText) {
  ZoneScope zone("UTC0");
  const struct {
    int64_t now;
    const char* text;
  } rows[] = {{1741158489, "2025-03-05 07:08:09"}, {1767225599, "2025-12-31 23:59:59"}, {0, "1970-01-01 00:00:00"}};
  // The rows check zero padding of one-digit fields, the last second of a year, and stamp 0, which
  // is a real time and not a missing one.
  for (const auto& r : rows) {
    ClockScope clock(r.now);
    Call call;
    Bi_Db_GetCurTime(call.args, 0, call.result);
    EXPECT_EQ(call.Text(), r.text);
    Bi_UnixTimeStamp(call.args, 0, call.result);
    EXPECT_EQ(call.Int(), r.now);
  }
}

TEST(Dates, LocalWallClockToUtc) {
  const int64_t winter = 1741158489;  // 2025-03-05 07:08:09 read as UTC
  const int64_t summer = 1751713689;  // 2025-07-05 11:08:09 read as UTC
  int64_t t = 0;
  Call call;
  call.Arg(0, &t);
  {
    ZoneScope zone("UTC0");
    // The zero is written as int64_t because all elements of a braced list in a range loop must
    // have one type.
    for (int64_t v : {winter, summer, int64_t{0}}) {
      t = v;
      Bi_LocTimeToUTC(call.args, 1, call.result);
      EXPECT_EQ(call.Int(), v) << "in UTC a stamp stays as it is";
    }
  }
  ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
  t = winter;
  Bi_LocTimeToUTC(call.args, 1, call.result);
  // The stamp holds a wall-clock reading as if it were UTC. 07:08:09 in a zone five hours behind
  // is 12:08:09 UTC, so the result is larger by the offset.
  EXPECT_EQ(call.Int(), winter + 5 * 3600);
  t = summer;
  Bi_LocTimeToUTC(call.args, 1, call.result);
  EXPECT_EQ(call.Int(), summer + 4 * 3600) << "daylight saving in force in July";
}

TEST(Dates, StampsFromFieldsAndBack) {
  const struct {
    int64_t f[6];
    int64_t stamp;
  } rows[] = {{{1970, 1, 1, 0, 0, 0}, 0},           {{2000, 13, 1, 0, 0, 0}, 978307200},
              {{2024, 2, 30, 0, 0, 0}, 1709251200}, {{2025, 3, 5, 7, 8, 9}, 1741158489},
              {{1969, 12, 31, 23, 59, 59}, -1}};
  // No zone is set for these rows, so the fields must be read as UTC whatever the machine uses.
  // Excess values carry over: month 13 of 2000 is January 2001, and 30 February 2024 is 1 March.
  // The stamp -1 is the second before 1970, not an error.
  for (const auto& r : rows) {
    Call call;
    for (int i = 0; i < 6; ++i) call.Arg(i, &r.f[i]);
    Bi_UnixTimeStampByCustomDate(call.args, 6, call.result);
    EXPECT_EQ(call.Int(), r.stamp);
  }
  ZoneScope zone("UTC0");
  int64_t stamp = 1741158489, local = 1;
  int64_t out[6] = {};
  Call call;
  call.Arg(0, &stamp);
  call.Arg(1, &local);
  // The six outputs follow the stamp and the local flag, so they take positions 2 to 7.
  for (int i = 0; i < 6; ++i) call.Arg(2 + i, &out[i]);
  call.result[3] = 55;
  Bi_UnixTimeToFullDate(call.args, 8, call.result);
  const int64_t want[] = {2025, 3, 5, 7, 8, 9};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]);
  EXPECT_EQ(call.Int(), 55) << "the result record keeps its value";
}

}  // namespace
}  // namespace zav
