// Format records, FmtOut's pieces and sinks, and the printf family.
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "text/text.h"
#include "tests/text/text_test_util.h"

namespace {

using zav::FmtState;
using zav_test::CaptureStdout;

// Formats through PrintfToString and checks that the returned count equals the length of the text.
// The last byte of the buffer is NUL, so reading it as a string ends even if the call writes no
// terminator.
template <class... A>
std::string Fmt(const char* format, A... args) {
  char buf[8192];
  std::memset(buf, '#', sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  int64_t n = PrintfToString(buf, format, args...);
  // A first byte that is still # means nothing was written, which is right only with count 0. For
  // this reason a format passed here must not produce text that begins with #.
  if (buf[0] == '#') return n == 0 ? "" : "<untouched buffer, count " + std::to_string(n) + ">";
  std::string s(buf);
  EXPECT_EQ(n, static_cast<int64_t>(s.size())) << format;
  return s;
}

TEST(FmtState, PoolLendsTwoCachedRecordsThenFreshOnes) {
  // The pool has two cached records, so with a and b on loan the third call has to supply a fresh
  // one. The test counts on no other record being held when it starts.
  FmtState* a = FmtAcquireState();
  FmtState* b = FmtAcquireState();
  FmtState* c = FmtAcquireState();
  EXPECT_NE(a, b);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  for (FmtState* s : {a, b, c}) {
    EXPECT_EQ(s->Repeat, 1u);
    EXPECT_EQ(s->Kind, 0u);
    EXPECT_EQ(s->Hook, nullptr);
    EXPECT_EQ(s->Written, 0u);
  }
  // Both fields are dirtied before the release so that the checks on the next loan mean something.
  // BigBuf comes from PgAllocSized because the release frees it.
  a->Written = 77;
  a->BigBuf = static_cast<char*>(PgAllocSized(zav::kFmtBigBufSize));
  FmtReleaseState(c);
  FmtReleaseState(a);
  // b is still on loan, so the slot just given back by a is the cached one available.
  FmtState* again = FmtAcquireState();
  EXPECT_EQ(again, a) << "slot A is lent again";
  EXPECT_EQ(again->Written, 0u) << "its fields are cleared";
  EXPECT_EQ(again->BigBuf, nullptr) << "the release freed BigBuf";
  FmtReleaseState(again);
  FmtReleaseState(b);
}

TEST(FmtState, ConcurrentCallsEachGetTheirOwnRecord) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t) {
    // Eight threads are more than the two cached records, so calls overlap on cached and fresh
    // ones alike. A record shared by two calls would mix their digits.
    threads.emplace_back([t, &results] {
      for (int i = 0; i < 2000; ++i) {
        char buf[64];
        PrintfToString(buf, "%d-%h-%f", static_cast<int64_t>(t), static_cast<int64_t>(i), 0.5);
        // Each thread stores into its own element of a vector sized beforehand, so no lock is
        // needed. The last pass has i = 1999, which %h prints as 7cf.
        if (i == 1999) results[static_cast<size_t>(t)] = buf;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(results[static_cast<size_t>(t)], std::to_string(t) + "-7cf-0.5000000");
}

// A record whose string sink is buf; the caller sets the piece.
struct Sink {
  // The record is borrowed for the life of the Sink and points into its buf, so tests can set
  // fields between calls to FmtOut.
  FmtState* st = FmtAcquireState();
  char buf[5000];
  Sink() {
    std::memset(buf, '#', sizeof buf);
    st->OutBuf = buf;
  }
  ~Sink() { FmtReleaseState(st); }
  std::string Int(int64_t v, uint64_t min_digits, uint64_t max_width) {
    st->Written = 0;
    // The digits are written backward from the last byte of the 200-byte area, and Lead tells
    // FmtOut how many there are: 3 for -12.
    st->Lead = static_cast<uint64_t>(FmtDecimal(v, st->Digits + 199, 0));
    st->Kind = zav::PieceInt;
    st->MinDigits = min_digits;
    st->MaxWidth = max_width;
    FmtOut(st);
    // The length is taken from Written, not from a terminator, since buf may still hold longer
    // text from an earlier call.
    return std::string(buf, st->Written);
  }
};

TEST(FmtOut, IntegerWidths) {
  Sink s;
  // The zeros go in front of the finished text, and the sign counts toward the width: -12 has 3
  // characters, so 5 adds two zeros before the minus.
  EXPECT_EQ(s.Int(-12, 5, 0), "00-12");
  // A maximum width keeps the rightmost characters, so the sign is the first thing lost. In the
  // next row the minimum of 1 is already met, no zero is added and the maximum still applies.
  EXPECT_EQ(s.Int(-12, 0, 2), "12");
  EXPECT_EQ(s.Int(-12, 1, 2), "12");
  EXPECT_EQ(s.Int(12345, 6, 2), "012345") << "no max width once zeros were added";
  EXPECT_EQ(s.Int(7, 0, 0), "7");
}

TEST(FmtOut, MinimumWidthStaysInsideTheDigitArea) {
  Sink s;
  // The digit area lies inside the record, so padding to the left without a bound would run over
  // the fields before it. The 199 zeros and the 5 fill the area exactly.
  std::string text = s.Int(5, 100000, 0);
  EXPECT_EQ(text.size(), zav::kFmtDigitsSize) << "clamped to the 200-byte area";
  EXPECT_EQ(text, std::string(199, '0') + "5");
  EXPECT_EQ(s.st->OutBuf, s.buf) << "the fields in front of Digits are intact";
  EXPECT_EQ(s.st->BigBuf, nullptr);
  EXPECT_EQ(s.st->Repeat, 1u);
}

TEST(FmtOut, TextFillInlineAndRepeat) {
  Sink s;
  // Text carries the pointer as a 64-bit number. Written goes back to 0 so each piece starts at
  // the front of buf, and FmtOut must leave Repeat at 1, or one piece's count would leak into the
  // next.
  auto run = [&](uint64_t kind, const void* text, uint64_t len, uint64_t repeat) {
    s.st->Written = 0;
    s.st->Kind = kind;
    s.st->Text = reinterpret_cast<uint64_t>(text);
    s.st->TextLen = len;
    s.st->Repeat = repeat;
    FmtOut(s.st);
    EXPECT_EQ(s.st->Repeat, 1u);
    return std::string(s.buf, s.st->Written);
  };
  // A fill repeats the first character TextLen times, whereas in a text piece TextLen limits the
  // string.
  EXPECT_EQ(run(zav::PieceFill, "*", 3, 1), "***");
  EXPECT_EQ(run(zav::PieceFill, "*", 0, 1), "");
  EXPECT_EQ(run(zav::PieceFill, "-", 1000, 1), std::string(1000, '-'));
  // An all-ones length means the text runs up to its NUL.
  EXPECT_EQ(run(zav::PieceText, "hello", ~uint64_t{0}, 1), "hello");
  EXPECT_EQ(run(zav::PieceSpan, "hello", 0, 1), "");
  EXPECT_EQ(run(zav::PieceText, "ab", 2, 3), "ababab");
  EXPECT_EQ(run(zav::PieceNoForm, "ab", 2, 1), "");
  EXPECT_EQ(run(zav::PieceNone, "ab", 2, 1), "");
  s.st->Written = 0;
  s.st->Kind = zav::PieceInline;
  // An inline piece keeps its characters in the Text field itself, not behind a pointer. Eight
  // characters fill the field and leave no room for a NUL, so the field's size has to end the
  // text.
  std::memcpy(&s.st->Text, "ABCDEFGH", 8);
  FmtOut(s.st);
  EXPECT_EQ(std::string(s.buf, s.st->Written), "ABCDEFGH");
}

// An empty piece ends its repeat at once: the sinks see it once at most,
// whatever the count, and a huge count from the format returns at once.
TEST(FmtOut, AnEmptyPieceIsNotRepeated) {
  Sink s;
  uint64_t calls = 0;
  // A lambda used as a function pointer cannot capture, so the counter's address travels in
  // HookCtx.
  s.st->Hook = [](uint64_t ctx, const char*, uint64_t) { ++*reinterpret_cast<uint64_t*>(ctx); };
  s.st->HookCtx = reinterpret_cast<uint64_t>(&calls);
  struct Row {
    uint64_t kind;
    uint64_t repeat;
    uint64_t calls;
  };
  for (const Row& r : {Row{zav::PieceInline, 1000, 1}, Row{zav::PieceSpan, 1000, 1},
                       Row{zav::PieceText, uint64_t{1} << 62, 1}, Row{zav::PieceInline, 0, 0}}) {
    calls = 0;
    s.st->Written = 0;
    s.st->Kind = r.kind;
    // For an inline piece the zero is its text, eight NUL bytes and thus empty; the other kinds
    // need a real pointer to an empty string.
    s.st->Text = r.kind == zav::PieceInline ? 0 : reinterpret_cast<uint64_t>("");
    s.st->TextLen = 0;
    s.st->Repeat = r.repeat;
    FmtOut(s.st);
    EXPECT_EQ(calls, r.calls) << r.kind << " " << r.repeat;
    EXPECT_EQ(s.st->Written, 0u);
    EXPECT_EQ(s.st->Repeat, 1u);
  }
  // The hook is removed once the counting is done, before the counter it points to goes out of
  // scope.
  s.st->Hook = nullptr;
  // %R prints the bytes of its argument, so 0 gives an empty inline piece, here with a repeat
  // count of about two trillion.
  EXPECT_EQ(Fmt("<%R'1999999990007'>", int64_t{0}), "<>");
}

TEST(FmtOut, StringSinkCapacity) {
  Sink s;
  // Capacity counts characters without the terminator, so the buffer needs one byte more. With 3
  // of 5 used, two of the four characters fit, w and x, and the NUL goes to index 5.
  s.st->Capacity = 5;
  s.st->Written = 3;
  s.st->Kind = zav::PieceText;
  s.st->Text = reinterpret_cast<uint64_t>("wxyz");
  s.st->TextLen = 4;
  FmtOut(s.st);
  EXPECT_EQ(s.st->Written, 5u);
  EXPECT_EQ(s.buf[3], 'w');
  EXPECT_EQ(s.buf[4], 'x');
  EXPECT_EQ(s.buf[5], 0);
  FmtOut(s.st);
  EXPECT_EQ(s.st->Written, 5u);
  EXPECT_EQ(s.buf[6], '#') << "a full sink takes nothing more";
}

TEST(FmtOut, HookSeesEveryPieceBesideTheSinks) {
  zav_test::Pipe pipe;
  std::string hooked;
  FmtState* st = FmtAcquireState();
  st->Hook = [](uint64_t ctx, const char* t, uint64_t n) {
    reinterpret_cast<std::string*>(ctx)->append(t, n);
  };
  st->HookCtx = reinterpret_cast<uint64_t>(&hooked);
  st->Handle = pipe.write_fd;
  st->Kind = zav::PieceText;
  st->Text = reinterpret_cast<uint64_t>("abc");
  st->TextLen = 3;
  FmtOut(st);
  char buf[8] = {};
  st->OutBuf = buf;
  // Written is also the index where the string sink puts its next byte, so it returns to 0 for the
  // new buffer.
  st->Written = 0;
  FmtOut(st);
  FmtReleaseState(st);
  EXPECT_EQ(hooked, "abcabc");
  EXPECT_EQ(pipe.ReadAll(), "abc") << "the string sink wins over the handle";
  EXPECT_STREQ(buf, "abc");
}

TEST(Printf, DirectiveTable) {
  const int64_t m1 = -1;
  // A bare %d prints the slot as unsigned; %i or a length prefix, as in %ld, makes it signed.
  EXPECT_EQ(Fmt("%d", m1), "18446744073709551615");
  EXPECT_EQ(Fmt("%u", m1), "18446744073709551615");
  EXPECT_EQ(Fmt("%Q", m1), "18446744073709551615");
  EXPECT_EQ(Fmt("%i", m1), "-1");
  EXPECT_EQ(Fmt("%ld", m1), "-1");
  EXPECT_EQ(Fmt("%hd", m1), "-1");
  EXPECT_EQ(Fmt("%6", m1), "-1");
  // The 6 is a conversion of its own and not a width, so the d after it is plain text.
  EXPECT_EQ(Fmt("%6d", m1), "-1d");
  const int64_t ff = 255;
  // The case is the reverse of C's printf: %x gives upper case and %X lower, while %h and %H go
  // the other way round.
  EXPECT_EQ(Fmt("%x", ff), "FF");
  EXPECT_EQ(Fmt("%X", ff), "ff");
  EXPECT_EQ(Fmt("%h", ff), "ff");
  EXPECT_EQ(Fmt("%H", ff), "FF");
  EXPECT_EQ(Fmt("%b", ff), "11111111");
  EXPECT_EQ(Fmt("%B", ff), "11111111");
  EXPECT_EQ(Fmt("%o", ff), "377");
  EXPECT_EQ(Fmt("%O", ff), "377");
  EXPECT_EQ(Fmt("%x %h %b %o", int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}), "0 0 0 0");
  EXPECT_EQ(Fmt("%+", m1), "-1");
  EXPECT_EQ(Fmt("a%%b%qc"), "a%b'c");
  EXPECT_EQ(Fmt("it's"), "it's");
  EXPECT_EQ(Fmt("%s|%s", "abc", static_cast<const char*>(nullptr)), "abc|");
  EXPECT_EQ(Fmt("<%S>", "abc"), "<>");
  // The slot's bytes are taken in memory order, so on a little-endian host 0x4241 gives 0x41
  // first, A, and then B.
  EXPECT_EQ(Fmt("%R", int64_t{0x4241}), "AB");
  EXPECT_EQ(Fmt("%lld|%zu|%hhx", int64_t{-5}, int64_t{7}, int64_t{255}), "-5|7|FF");
}

TEST(Printf, ModifierGroups) {
  // Options stand in quotes behind the conversion: < sets the minimum width, > the maximum, ...
  // the precision, and v takes the number from an argument.
  EXPECT_EQ(Fmt("%h'<6'", int64_t{31}), "00001f");
  EXPECT_EQ(Fmt("%d'<2'", int64_t{5}), "05");
  EXPECT_EQ(Fmt("%d'<2'", int64_t{123}), "123");
  EXPECT_EQ(Fmt("%d'>2'", int64_t{12345}), "45");
  // For an integer the value comes first in the argument list and the width after it.
  EXPECT_EQ(Fmt("%d'<v'", int64_t{5}, int64_t{3}), "005");
  EXPECT_EQ(Fmt("%d'<08'", int64_t{5}), "00000005") << "leading zero is decimal";
  EXPECT_EQ(Fmt("Compilation started, %d'<2':%d'<2':%d'<2'\n", int64_t{9}, int64_t{5},
                int64_t{30}),
            "Compilation started, 09:05:30\n");
  EXPECT_EQ(Fmt("%d''x", int64_t{1}), "1'x") << "the empty group's closing quote is text";
  // The x is no option, so the group is given up there: the opening quote is consumed and output
  // goes on with x'y as text.
  EXPECT_EQ(Fmt("%d'x'y", int64_t{1}), "1x'y") << "a group that ends early";
  EXPECT_EQ(Fmt("'%d'<3''", int64_t{1}), "'001'");
  EXPECT_EQ(Fmt("%s'<5'", "ab"), "ab") << "text ignores the widths";
  EXPECT_EQ(Fmt("%f'...3'", 2.0 / 3.0), "0.666");
  EXPECT_EQ(Fmt("%e'...2'", 1234.5), "1.23e+0003");
  EXPECT_EQ(Fmt("%f'...v'", 1.25, int64_t{1}), "1.2");
  EXPECT_EQ(Fmt("%d'<300'", int64_t{7}).size(), 200u) << "clamped to the digit area";
}

TEST(Printf, EndsEarly) {
  // An unknown directive ends the whole output, not just its own piece. What was written before it
  // stays, and the rest of the format is dropped.
  EXPECT_EQ(Fmt("ab%5d", int64_t{1}), "ab");
  EXPECT_EQ(Fmt("ab%c", int64_t{1}), "ab");
  EXPECT_EQ(Fmt("ab%p", int64_t{1}), "ab");
  EXPECT_EQ(Fmt("ab%"), "ab");
  EXPECT_EQ(Fmt("ab%ll"), "ab");
  EXPECT_EQ(Fmt("x'%s'y", "name"), "x'") << "a quote behind %s opens a group that never closes";
  EXPECT_EQ(Fmt("%d'<2", int64_t{4}), "") << "no closing quote: the piece is dropped";
  EXPECT_EQ(Fmt("ab%m"), "ab");
  EXPECT_EQ(Fmt("ab%r-'3"), "ab");
  EXPECT_EQ(Fmt("ab%r'x'"), "ab") << "%r' has no fill form";
}

TEST(Printf, FillDirective) {
  // The character right behind r is the fill and the quoted number is the count.
  EXPECT_EQ(Fmt("%r-'3'"), "---");
  EXPECT_EQ(Fmt("[%r '10']"), "[          ]");
  EXPECT_EQ(Fmt("[%r*'x']"), "[]") << "a count that does not read fills nothing";
  EXPECT_EQ(Fmt("[%r*'-4']"), "[]") << "a negative count fills nothing";
  EXPECT_EQ(Fmt("[%r 'v']"), "[]") << "v is a count only for PrintfHandle";
  zav_test::Pipe pipe;
  // Two brackets and four blanks make the returned count of 6.
  EXPECT_EQ(PrintfHandle(pipe.write_fd, "[%r 'v']", int64_t{4}), 6);
  EXPECT_EQ(pipe.ReadAll(), "[    ]");
}

TEST(Printf, Floats) {
  EXPECT_EQ(Fmt("%f", 1.5), "1.5000000");
  EXPECT_EQ(Fmt("%e", 1.5), "1.5000000e+0000");
  EXPECT_EQ(Fmt("%f", 1e20), "100000000000000000000.0000000");
  // The first number has 21 integer digits and the second has one, which shows that no digits of a
  // float are carried over into the next.
  EXPECT_EQ(Fmt("%f %f", 1e20, 1.5), "100000000000000000000.0000000 1.5000000");
  // The count argument stands before the double here, yet %f prints 1.5, and the minimum width has
  // no effect on a float.
  EXPECT_EQ(Fmt("%f'<v'", int64_t{3}, 1.5), "1.5000000");
  EXPECT_EQ(Fmt("%f|%d", -0.25, int64_t{3}), "-0.2500000|3");
}

TEST(Printf, LargePrecisionsUseTheBigBuffer) {
  std::string fixed = Fmt("%f'...150'|", 1.0 / 3.0);
  EXPECT_EQ(fixed.size(), 2u + 150u + 1u);
  // These are the digits of the stored double, not of one third, so the row of 3s ends after 16
  // places.
  EXPECT_EQ(fixed.substr(0, 20), "0.333333333333333314");
  EXPECT_EQ(fixed.back(), '|');
  std::string exp = Fmt("%e'...120'", 1.0 / 3.0);
  EXPECT_EQ(exp.size(), 2u + 120u + 6u);
  EXPECT_EQ(exp.substr(exp.size() - 6), "e-0001");
  // Two long floats and then an integer in one call check that a later piece reads its own digits
  // and not those left by the one before.
  std::string both = Fmt("%f'...99'#%e'...93'#%d", 0.5, 0.5, int64_t{42});
  EXPECT_EQ(both, "0." + std::string("5") + std::string(98, '0') + "#5." +
                      std::string(93, '0') + "e-0001#42");
}

TEST(Printf, LimitDirective) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  // The limit includes the terminator, so 5 leaves room for four characters.
  EXPECT_EQ(PrintfToString(buf, "%m'5'abcdefgh"), 4);
  EXPECT_STREQ(buf, "abcd");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(PrintfToString(buf, ""), 0);
  EXPECT_EQ(buf[0], '#') << "an empty format leaves the buffer untouched";
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(PrintfToString(buf, "%m'1'abc"), 3) << "limit 1 means no limit";
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(PrintfToString(buf, "%m'0'abc"), 3);
  // The limit covers text already written: ab uses up both characters that 3 allows, so neither
  // the number nor xyz appears.
  EXPECT_EQ(PrintfToString(buf, "ab%m'3'%dxyz", int64_t{7}), 2);
  EXPECT_STREQ(buf, "ab");
}

TEST(Printf, NullSinksAndFormats) {
  EXPECT_EQ(PrintfToString(nullptr, "abc"), 0);
  // Handle 0 counts as no sink at all, so nothing is written and the count stays 0.
  EXPECT_EQ(PrintfHandle(0, "abc"), 0);
  char buf[4] = "xy";
  EXPECT_EQ(PrintfToString(buf, nullptr), 0);
  EXPECT_STREQ(buf, "xy");
  EXPECT_EQ(PrintfStdout(nullptr), 0);
}

// Integers narrower than a slot reach it widened by their own sign, in the
// registers and on the stack alike (where AArch64 stores a 32-bit argument
// in half its slot): twelve of them are more than either host has registers.
TEST(Printf, NarrowIntegersFillTheirWholeSlots) {
  const int minus = -5;
  // This value is above the int32_t maximum, so widening it by sign would print
  // 18446744073414584320. The byte 200 is a similar check, as it would turn into -56.
  const uint32_t big = 4000000000u;
  const int16_t small = -3;
  const uint8_t byte = 200;
  enum Colour : int8_t { kRed = -2 };
  EXPECT_EQ(Fmt("%i %d %i %d %i %d %i %d %i %d %i %d %i", minus, big, small, byte, minus, big, small, byte, minus,
                big, small, byte, kRed),
            "-5 4000000000 -3 200 -5 4000000000 -3 200 -5 4000000000 -3 200 -2");
  CaptureStdout cap;
  (void)PrintfStdout("%i %i %i %i %i %i %i %i %i %i|", 1, 2, 3, 4, 5, 6, 7, 8, -9, -10);
  EXPECT_EQ(cap.text, "1 2 3 4 5 6 7 8 -9 -10|");
}

TEST(Printf, StdoutGoesToTheHookOrDescriptorOne) {
  CaptureStdout cap;
  EXPECT_EQ(PrintfStdout("v=%d\n", int64_t{3}), 0) << "the hook does not count";
  EXPECT_EQ(cap.text, "v=3\n");
  // The capture has to end first, because a hooked call does not reach descriptor 1.
  cap.Stop();
  zav_test::Pipe pipe;
  int saved = dup(1);
  dup2(pipe.write_fd, 1);
  int64_t n = PrintfStdout("[%d]", int64_t{12});
  // Descriptor 1 is restored before the checks, so that a failure message from the test library
  // does not end up in the pipe.
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(pipe.ReadAll(), "[12]");
}

TEST(Printf, CgiHeaderOnceOnlyWhileTheSwitchIsOn) {
  CaptureStdout cap;
  // Both switches are global and outlive a test, so they are set here and cleared at the end; a
  // flag left over from another test would suppress the header.
  CgiHeaderSent = 0;
  CgiMode = 0;
  PrintfStdout("a");
  EXPECT_EQ(cap.text, "a") << "no header while the switch is off";
  CgiMode = 1;
  PrintfStdout("");
  PrintfStdout("b");
  EXPECT_EQ(cap.text, "aContent-type: text/html\n\nb") << "once, even for an empty format";
  PrintfStdout(nullptr);
  zav_test::Pipe pipe;
  // The flag is cleared again so that a header would be due. Only then does its absence after the
  // next two calls show that they do not send it.
  CgiHeaderSent = 0;
  PrintfHandle(pipe.write_fd, "h");
  PrintfToString(nullptr, "s");
  EXPECT_EQ(pipe.ReadAll(), "h") << "PrintfHandle never sends it";
  EXPECT_EQ(cap.text, "aContent-type: text/html\n\nb");
  // The flag is still 0 here, so it is ScriptHeader that keeps the standard header from appearing
  // before c.
  ScriptHeader("Status: 200\n\n");
  PrintfStdout("c");
  EXPECT_EQ(cap.text, "aContent-type: text/html\n\nbStatus: 200\n\nc")
      << "after the script's own header no call sends it";
  CgiMode = 0;
  CgiHeaderSent = 0;
}

TEST(Printf, CgiHeaderOnceAcrossThreads) {
  CaptureStdout cap;
  CgiHeaderSent = 0;
  CgiMode = 1;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { PrintfStdout("x"); });
  // All threads are joined before the switches are cleared, since a late call could otherwise
  // still read them.
  for (auto& t : threads) t.join();
  CgiMode = 0;
  CgiHeaderSent = 0;
  size_t headers = 0;
  for (size_t p = cap.text.find("Content-type"); p != std::string::npos;
       p = cap.text.find("Content-type", p + 1)) {
    ++headers;
  }
  EXPECT_EQ(headers, 1u);
  // Searching backward from position 0 can match only at the start, so this is a prefix test: no
  // thread's x may get out before the header.
  EXPECT_EQ(cap.text.rfind("Content-type: text/html\n\n", 0), 0u) << "the header comes first";
}

TEST(Printf, ArgumentBlockForms) {
  char buf[64];
  const char* fmt = "%d:%s:%f";
  double d = 2.5;
  uint64_t dbits;
  std::memcpy(&dbits, &d, 8);
  // A block holds the sink, then the format, then one 8-byte slot per argument. The double goes in
  // as its bit pattern, since converting 2.5 to an integer would lose the fraction.
  uint64_t block[5] = {reinterpret_cast<uint64_t>(buf), reinterpret_cast<uint64_t>(fmt), 7,
                       reinterpret_cast<uint64_t>("x"), dbits};
  EXPECT_EQ(PrintfToStringArgs(block), 13);
  EXPECT_STREQ(buf, "7:x:2.5000000");
  zav_test::Pipe pipe;
  // The v count takes the first free slot, 3, and %h the next one, 255, which gives three dots and
  // ff.
  uint64_t hblock[4] = {static_cast<uint64_t>(pipe.write_fd), reinterpret_cast<uint64_t>("%r.'v'%h"),
                        3, 255};
  EXPECT_EQ(PrintfHandleArgs(hblock), 5);
  EXPECT_EQ(pipe.ReadAll(), "...ff");
  CaptureStdout cap;
  // The stdout form has no sink slot, so its block begins with the format.
  uint64_t sblock[2] = {reinterpret_cast<uint64_t>("<%i>"), ~uint64_t{0}};
  PrintfStdoutArgs(sblock);
  EXPECT_EQ(cap.text, "<-1>");
}

}  // namespace
