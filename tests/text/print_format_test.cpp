// The script print format and the print and file built-ins.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "text/text.h"
#include "tests/text/text_test_util.h"

namespace {

using zav_test::CaptureStdout;
using zav_test::TempDir;

// A script argument array: one pointer per argument at its storage.
struct Args {
  std::vector<std::unique_ptr<uint64_t[]>> store;
  std::vector<uint64_t*> ptrs;
  uint64_t* Slot(size_t words) {
    store.emplace_back(new uint64_t[words]());
    ptrs.push_back(store.back().get());
    return store.back().get();
  }
  Args& Str(const char* text) {
    uint64_t* p = Slot(2);
    p[0] = text != nullptr ? std::strlen(text) : 0;
    p[1] = reinterpret_cast<uint64_t>(text);
    return *this;
  }
  Args& NoText() {
    uint64_t* p = Slot(2);
    p[1] = ~uint64_t{0};
    return *this;
  }
  Args& Int(int64_t v) {
    std::memcpy(Slot(1), &v, 8);
    return *this;
  }
  Args& Dbl(double v) {
    std::memcpy(Slot(1), &v, 8);
    return *this;
  }
  // The value word of a variant of the type code, whose type word stands
  // before it.
  Args& Var(uint64_t type, uint64_t value, uint64_t value2 = 0) {
    uint64_t* p = Slot(3);
    p[0] = type;
    p[1] = value;
    p[2] = value2;
    ptrs.back() = p + 1;
    return *this;
  }
  Args& Vec(double x, double y, double z) {
    uint64_t* p = Slot(3);
    std::memcpy(p, &x, 8);
    std::memcpy(p + 1, &y, 8);
    std::memcpy(p + 2, &z, 8);
    return *this;
  }
  uint64_t* const* Array() const { return ptrs.data(); }
  // The callers' count: one above the entries from the format on.
  int64_t Count() const { return static_cast<int64_t>(ptrs.size()) + 1; }
};

// Formats into a character buffer (mode 2); checks the stored count.
std::string Buf(const Args& a, int64_t* result = nullptr) {
  static char buf[4200];
  std::memset(buf, '#', sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  uint64_t cell[4] = {99, 0, 0, 0};
  int64_t r = FormatPrintArgs(reinterpret_cast<uint64_t>(buf), a.Array(), a.Count(), cell, 2);
  if (result != nullptr) *result = r;
  std::string s(buf, std::strlen(buf) > 4100 ? 0 : std::strlen(buf));
  EXPECT_EQ(cell[0], s.size());
  return s;
}

std::string F(const char* format) { return Buf(Args().Str(format)); }

TEST(FormatPrintArgs, IntegerDirectives) {
  struct Row {
    const char* format;
    int64_t value;
    const char* text;
  };
  const Row rows[] = {
      {"%d'<4'", 7, "0007"},     {"%i'<4'", -7, "00-7"},
      {"%d'>2'", 12345, "45"},   {"%d'<6>2'", 12345, "012345"},
      {"%d", -1, "18446744073709551615"}, {"%i", -1, "-1"},
      {"%6", -1, "-1"},          {"%Q", -1, "18446744073709551615"},
      {"%h", 255, "ff"},         {"%H", 255, "FF"},
      {"%x", 255, "FF"},         {"%X", 255, "ff"},
      {"%b", 255, "11111111"},   {"%B", 255, "11111111"},
      {"%o", 255, "377"},        {"%O", 255, "377"},
      {"%h", 0, "0"},            {"%x", 0, "0"},
      {"%b", 0, "0"},            {"%o", 0, "0"},
      {"%+", -3, "-3"},          {"%d'<v'", 5, ""},
      {"%R", 0x4241, "AB"},      {"%d'<0x3'", 5, "005"},
      {"%d''x", 1, "1x"},        {"%d'x'y", 1, "1x'y"},
  };
  for (const Row& r : rows) {
    if (std::strcmp(r.format, "%d'<v'") == 0) continue;  // needs a second value
    EXPECT_EQ(Buf(Args().Str(r.format).Int(r.value)), r.text) << r.format;
  }
  EXPECT_EQ(Buf(Args().Str("%d'<v'").Int(5).Int(3)), "005");
  EXPECT_EQ(Buf(Args().Str("%d'<300'").Int(5)).size(), 200u) << "clamped to the digit area";
}

TEST(FormatPrintArgs, TextDirectives) {
  EXPECT_EQ(F("%%"), "%");
  EXPECT_EQ(F("%q"), "'");
  EXPECT_EQ(F("%r-'5'"), "-----");
  EXPECT_EQ(Buf(Args().Str("[%r*'v']").Int(3)), "[***]");
  EXPECT_EQ(Buf(Args().Str("[%r*'v']").Int(-3)), "[]");
  EXPECT_EQ(F("[%r*'x']"), "[]");
  EXPECT_EQ(Buf(Args().Str("%s'<5'").Str("ab")), "ab");
  EXPECT_EQ(Buf(Args().Str("<%s>").NoText()), "<>") << "a string without text";
  EXPECT_EQ(Buf(Args().Str("<%S>").Str("ab")), "<>");
  EXPECT_EQ(Buf(Args().Str("%R'3'").Int(0x41)), "AAA") << "the repeat group";
  EXPECT_EQ(Buf(Args().Str("%R'0x2'").Int(0x41)), "AA");
  EXPECT_EQ(Buf(Args().Str("%R'010'").Int(0x41)), "AAAAAAAA") << "a leading zero is octal here";
  EXPECT_EQ(Buf(Args().Str("%R'-1'x").Int(0x41)), "x");
  EXPECT_EQ(Buf(Args().Str("%R'1999999990007'x").Int(0)), "x") << "an empty piece is not repeated";
}

// A value given to %s whose second word is no readable text (an int's
// neighbour word, a double's bits, a page that is gone) writes nothing and
// is refused on standard output; the walk goes on with the next value.
TEST(FormatPrintArgs, ATextDirectiveGivenNoTextIsRefused) {
  const long page = sysconf(_SC_PAGESIZE);
  void* gone = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  ASSERT_EQ(munmap(gone, static_cast<size_t>(page)), 0);
  double bits = 2.5;
  uint64_t doubleWord = 0;
  std::memcpy(&doubleWord, &bits, 8);
  for (const uint64_t word : {uint64_t{5}, uint64_t{0xFFFF}, doubleWord, reinterpret_cast<uint64_t>(gone)}) {
    CaptureStdout cap;
    Args a;
    a.Str("[%s|%d]");
    uint64_t* value = a.Slot(2);
    value[0] = 77;
    value[1] = word;
    a.Int(7);
    EXPECT_EQ(Buf(a), "[|7]") << std::hex << word;
    EXPECT_EQ(cap.text,
              "Run-time error: %s in a print format takes a text, and value 1 is not one: print a number with "
              "%d, %i or %f\r\n")
        << std::hex << word;
  }
  // A print built-in names itself and the argument.
  CaptureStdout cap;
  Args a;
  a.Str("%d %s");
  a.Int(1);
  a.Slot(2)[1] = 9;
  static char buf[64];
  uint64_t cell[4] = {};
  FormatPrintArgsOf("fprint", 3, reinterpret_cast<uint64_t>(buf), a.Array(), a.Count(), cell, 2);
  EXPECT_STREQ(buf, "1 ");
  EXPECT_EQ(cap.text,
            "Run-time error: cannot convert parameter 4 to function operand type\r\nHint: %s in the format of "
            "fprint takes a text, and argument 4 is not one: print a number with %d, %i or %f\r\n");
  // A text in the last bytes of a page before one that is gone is read.
  char* two = static_cast<char*>(mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  ASSERT_EQ(munmap(two + page, static_cast<size_t>(page)), 0);
  std::memcpy(two + page - 3, "ab", 3);
  EXPECT_EQ(Buf(Args().Str("<%s>").Str(two + page - 3)), "<ab>");
  // Without its NUL before the page that is gone it is refused.
  std::memcpy(two + page - 2, "cd", 2);
  Args cut;
  cut.Str("<%s>");
  cut.Slot(2)[1] = reinterpret_cast<uint64_t>(two + page - 2);
  EXPECT_EQ(Buf(cut), "<>");
  munmap(two, static_cast<size_t>(page));
}

// Prints a's values through fprint into a buffer, its count carrying
// flag, and checks what was written and the refusal's report (none for a
// null hint).
void ExpectClassedPrint(Args& a, int64_t flag, const char* written, const char* hint, const std::string& label) {
  CaptureStdout cap;
  static char buf[64];
  uint64_t cell[4] = {};
  FormatPrintArgsOf("fprint", 3, reinterpret_cast<uint64_t>(buf), a.Array(), a.Count() | flag, cell, 2);
  EXPECT_STREQ(buf, written) << label;
  const std::string refusal = hint == nullptr ? "" :
      std::string("Run-time error: cannot convert parameter 3 to function operand type\r\nHint: ") + hint + "\r\n";
  EXPECT_EQ(cap.text, refusal) << label;
}

// A count with the classes flag ends in the compile's classes words: a value
// of another kind than its directive takes writes nothing (a modifier after
// it is read), the walk goes on, and the first such value is refused; a
// value of an unknown class is formatted as it stands.
TEST(FormatPrintArgs, AValueOfAnotherKindThanTheCompileGaveIsRefused) {
  struct Row {
    const char* format;
    uint64_t classes;  // four bits a value, the first value lowest
    const char* written;
    const char* hint;  // null: nothing refused
  };
  constexpr uint64_t I = PrintValueInt, D = PrintValueFloat, T = PrintValueText;
  const Row rows[] = {
      {"[%f|%d]", I | I << 4, "[|7]", "%f in the format of fprint takes a float, and argument 3 is an int: print "
                                      "an int with %d or %i"},
      {"[%d'<4'|%d]", D | I << 4, "[|7]", "%d in the format of fprint takes an int, and argument 3 is a float: "
                                             "print a float with %f or %e"},
      {"[%x|%e]", T | T << 4, "[|]", "%x in the format of fprint takes a number, and argument 3 is a text: print "
                                     "a text with %s"},
      {"[%s|%d]", I | I << 4, "[|7]", "%s in the format of fprint takes a text, and argument 3 is not one: print "
                                      "a number with %d, %i or %f"},
      {"[%h|%d]", D | I << 4, "[4004000000000000|7]", nullptr},  // the bits of a float are what %h shows
      {"[%d|%d]", 0 | I << 4, "[4612811918334230528|7]", nullptr},  // an unknown value stands as it is
  };
  for (const Row& row : rows) {
    Args a;
    a.Str(row.format);
    const double d = 2.5;
    if ((row.classes & 15) == T) {
      a.Str("ab");
    } else if ((row.classes & 15) == I) {
      a.Int(7);
    } else {
      a.Dbl(d);
    }
    if ((row.classes >> 4 & 15) == T) {
      a.Str("cd");
    } else {
      a.Int(7);
    }
    a.Int(static_cast<int64_t>(row.classes));
    ExpectClassedPrint(a, PRINT_VALUE_CLASSES_FLAG, row.written, row.hint, row.format);
  }
}

// The compile names a variant (and a text array's cell) without knowing
// its kind: the formatter reads it from the type word before the value
// word. An int 0, which an element never stored reads as, is not refused;
// a text cell that holds no text is left as it stands; an array is
// refused by every directive that takes a value.
TEST(FormatPrintArgs, AVariantsKindIsReadFromItsTypeWord) {
  struct Row {
    const char* format;
    uint64_t given;  // the class the compile gave
    uint64_t type, value, value2;
    const char* written;
    const char* hint;  // null: nothing refused
  };
  static const char ab[] = "ab";
  const uint64_t text = reinterpret_cast<uint64_t>(ab);
  constexpr uint64_t V = PrintValueVariant, C = PrintValueTextCell;
  const uint64_t lock = uint64_t{1} << 62;
  const Row rows[] = {
      {"[%f]", V, 6, 7, 0, "[]", "%f in the format of fprint takes a float, and argument 3 is an int: print an int "
                                 "with %d or %i"},
      {"[%d]", V, 4 | lock, 0x4004000000000000, 0, "[]",
       "%d in the format of fprint takes an int, and argument 3 is a float: print a float with %f or %e"},
      {"[%d]", V, 7, 2, text, "[]", "%d in the format of fprint takes a number, and argument 3 is a text: print a "
                                    "text with %s"},
      {"[%s]", V, 5, 3, 0, "[]", "%s in the format of fprint takes a text, and argument 3 is not one: print a "
                                 "number with %d, %i or %f"},
      {"[%d]", V, 9, 6, 0, "[]", "%d in the format of fprint takes a number, and argument 3 is an array: print its "
                                 "cells one at a time"},
      {"[%s]", V, 9, 6, 0, "[]", "%s in the format of fprint takes a text, and argument 3 is an array: print its "
                                 "cells one at a time"},
      {"[%s|%d|%f]", V, 7, 2, text, "[ab|", nullptr},  // the walk ends: no value for %d
      {"[%f|%s]", V, 6, 0, 0, "[0.0000000|", nullptr},  // an int 0 stands as it is
      {"[%d]", V, 10, 0x10000, 0, "[65536]", nullptr},  // an object is not checked
      {"[%d]", V, 0, 0, 0, "[0]", nullptr},             // nor an empty variant
      {"[%d]", C, 7, 2, text, "[]", "%d in the format of fprint takes a number, and argument 3 is a text: print a "
                                    "text with %s"},
      {"[%s]", C, 6, 0, 0, "[]", nullptr},  // a text cell never stored holds no text
      {"[%d]", C, 6, 5, 0, "[5]", nullptr},
  };
  for (const Row& row : rows) {
    Args a;
    a.Str(row.format);
    a.Var(row.type, row.value, row.value2);
    a.Int(static_cast<int64_t>(row.given));
    ExpectClassedPrint(a, PRINT_VALUE_CLASSES_FLAG, row.written, row.hint,
                       std::string(row.format) + " type " + std::to_string(row.type));
  }
}

// Code compiled before the classes took four bits (an SBIN object of then)
// carries their first form: one word of two bits a value under the flag
// of then. It is read as it was written, not as four-bit classes.
TEST(FormatPrintArgs, TheClassesWordOfTheFirstFormIsReadAsItWasWritten) {
  struct Row {
    const char* format;
    const char* written;
    const char* hint;  // null: nothing refused
  };
  const Row rows[] = {
      {"[%f|%d]", "[2.5000000|7]", nullptr},
      {"[%d|%d]", "[|7]", "%d in the format of fprint takes an int, and argument 3 is a float: print a float with "
                          "%f or %e"},
  };
  constexpr uint64_t kFloatThenInt = PrintValueFloat | PrintValueInt << 2;
  for (const Row& row : rows) {
    Args a;
    a.Str(row.format);
    a.Dbl(2.5);
    a.Int(7);
    a.Int(static_cast<int64_t>(kFloatThenInt));
    ExpectClassedPrint(a, PRINT_VALUE_CLASSES_FLAG_TWO_BITS, row.written, row.hint, row.format);
  }
}

// Past sixteen values the classes go on in more words: n values bring
// PrintClassWords(n) words, and PrintValuesBefore finds n again.
TEST(FormatPrintArgs, ClassesPastSixteenValuesGoOnInMoreWords) {
  for (uint64_t n = 0; n <= 100; ++n) {
    EXPECT_EQ(PrintValuesBefore(n + PrintClassWords(n)), n) << n;
  }
  for (const uint64_t n : {uint64_t{16}, uint64_t{17}, uint64_t{33}, uint64_t{40}}) {
    CaptureStdout cap;  // the refusal's report is shown above
    Args a;
    std::string format;
    for (uint64_t i = 0; i < n; ++i) format += "%d,";
    format.back() = '|';
    format += "%f";
    a.Str(format.c_str());
    for (uint64_t i = 0; i < n; ++i) a.Int(static_cast<int64_t>(i));
    a.Int(8);  // the value the last %f is given: an int
    std::vector<uint64_t> words(PrintClassWords(n + 1), 0);
    for (uint64_t i = 0; i <= n; ++i) words[i / 16] |= uint64_t{PrintValueInt} << (4 * (i % 16));
    for (const uint64_t w : words) a.Int(static_cast<int64_t>(w));
    static char buf[512];
    uint64_t cell[4] = {};
    FormatPrintArgsOf("fprint", 3, reinterpret_cast<uint64_t>(buf), a.Array(), a.Count() | PRINT_VALUE_CLASSES_FLAG,
                      cell, 2);
    std::string want;
    for (uint64_t i = 0; i < n; ++i) want += std::to_string(i) + (i + 1 < n ? "," : "|");
    EXPECT_EQ(buf, want) << n << ": the last value is refused and writes nothing";
  }
}

TEST(FormatPrintArgs, EndsOfTheWalk) {
  int64_t r = -1;
  EXPECT_EQ(Buf(Args().Str("a%z b"), &r), "a");
  EXPECT_EQ(r, 0) << "an unknown letter returns 0 but stores the count";
  EXPECT_EQ(Buf(Args().Str("a%u").Int(1), &r), "a") << "no u in the script format";
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Buf(Args().Str("abc%"), &r), "abc");
  EXPECT_EQ(Buf(Args().Str("x=%d\n").Int(4).Int(5), &r), "x=4\n") << "surplus values";
  EXPECT_EQ(r, 4);
  EXPECT_EQ(Buf(Args().Str("x=%d\n"), &r), "x=") << "no value left";
  EXPECT_EQ(r, 2);
  EXPECT_EQ(Buf(Args().Str("%d'<2").Int(4)), "") << "no closing quote";
  EXPECT_EQ(Buf(Args().Str("%d'<v'").Int(4)), "") << "a v item with no value left";
  EXPECT_EQ(F("'abc"), "") << "a quote at the literal start";
  EXPECT_EQ(Buf(Args().Str("%d'<2''x").Int(4)), "04") << "a quote right behind a modifier";
  EXPECT_EQ(F("ab%m"), "ab");
  EXPECT_EQ(F("%r'x'"), "");
  EXPECT_EQ(Buf(Args().NoText()), "");
}

TEST(FormatPrintArgs, Floats) {
  EXPECT_EQ(Buf(Args().Str("%f").Dbl(1.5)), "1.5000000");
  EXPECT_EQ(Buf(Args().Str("%e").Dbl(1.5)), "1.5000000e+0000");
  EXPECT_EQ(Buf(Args().Str("%f'...2'").Dbl(3.14159)), "3.14");
  EXPECT_EQ(Buf(Args().Str("%f'.2'|").Dbl(3.14159)), "3.1415899|")
      << "'.2'' steps over .2' and reads no number behind it";
  EXPECT_EQ(Buf(Args().Str("%f %f").Dbl(1e20).Dbl(0.25)),
            "100000000000000000000.0000000 0.2500000");
  std::string wide = Buf(Args().Str("%f'...120'").Dbl(0.5));
  EXPECT_EQ(wide, "0.5" + std::string(119, '0')) << "taken into the large buffer";
  EXPECT_EQ(Buf(Args().Str("%f'<v'").Dbl(1.5).Int(3)), "1.5000000");
}

TEST(FormatPrintArgs, Vectors) {
  EXPECT_EQ(Buf(Args().Str("%P").Vec(1, 2.5, -3)), "1.0000000 2.5000000 -3.0000000 ");
  EXPECT_EQ(Buf(Args().Str("%p").Vec(1, 2, 3)), "1.0000000 ,2.0000000 ,3.0000000 ");
  EXPECT_EQ(Buf(Args().Str("%P'...1'").Vec(1, 2, 3)), "1.0 2.0000000 3.0000000 ")
      << "the precision holds for the first component";
  EXPECT_EQ(Buf(Args().Str("%P'...98'").Vec(0.5, 1e15, 2)).size(),
            2 + 98 + 1 + 24 + 1 + 9 + 1u);
}

TEST(FormatPrintArgs, BufferLimit) {
  std::string big(5000, 'z');
  std::string out = Buf(Args().Str("%s").Str(big.c_str()));
  EXPECT_EQ(out.size(), 4000u) << "the character buffer holds 4000 characters";
  EXPECT_EQ(Buf(Args().Str("%m'6'%s").Str("abcdefgh")), "abcde");
  EXPECT_EQ(Buf(Args().Str("%m'0'%s").Str(big.c_str())).size(), 4000u)
      << "%m can only lower the limit";
  EXPECT_EQ(Buf(Args().Str("%m'9000'%s").Str(big.c_str())).size(), 4000u);
  EXPECT_EQ(Buf(Args().Str("ab%m'1'%s").Str("cd")), "ab") << "%m'1' stores nothing more";
  EXPECT_EQ(Buf(Args().Str("%m'6'%m'20'%s").Str("abcdefgh")), "abcde");
}

TEST(FormatPrintArgs, Sinks) {
  // Mode 4: appended to a string variable.
  uint64_t var[2] = {0, 0};
  Args a;
  a.Str("v=%d;").Int(42);
  uint64_t cell[4] = {};
  EXPECT_EQ(FormatPrintArgs(reinterpret_cast<uint64_t>(var), a.Array(), a.Count(), cell, 4), 0);
  EXPECT_EQ(FormatPrintArgs(reinterpret_cast<uint64_t>(var), a.Array(), a.Count(), cell, 4), 0);
  EXPECT_EQ(var[0], 10u);
  EXPECT_STREQ(reinterpret_cast<const char*>(var[1]), "v=42;v=42;");
  FreeCh(&var[1]);
  // Mode 1: a file handle, written quietly; the count grows by every piece.
  zav_test::Pipe pipe;
  EXPECT_EQ(FormatPrintArgs(static_cast<uint64_t>(pipe.write_fd), a.Array(), a.Count(), cell, 1),
            5);
  EXPECT_EQ(cell[0], 5u);
  EXPECT_EQ(pipe.ReadAll(), "v=42;");
  CaptureStdout cap;
  EXPECT_EQ(FormatPrintArgs(12345, a.Array(), a.Count(), cell, 1), 5) << "a bad handle";
  EXPECT_EQ(cap.text, "") << "is not reported";
  // Mode 0: standard output.
  EXPECT_EQ(FormatPrintArgs(0, a.Array(), a.Count(), cell, 0), 0);
  EXPECT_EQ(cap.text, "v=42;");
}

// A built-in call: leading int or handle, then the format and values.
struct Call {
  Args args;
  uint64_t cell[4] = {7, 7, 7, 7};
  int64_t Run(ScriptBuiltin fn) { return fn(args.Array(), args.Count(), cell); }
};

TEST(PrintBuiltins, Printf) {
  CaptureStdout cap;
  Call c;
  c.args.Int(0).Str("a=%d").Int(5);
  EXPECT_EQ(c.Run(Bi_printf), 0) << "PrintfStdout's result for the line end through the hook";
  EXPECT_EQ(cap.text, "a=5\n");
  EXPECT_EQ(DisablePrint(1), 1);
  EXPECT_EQ(c.Run(Bi_printf), 0);
  EXPECT_EQ(cap.text, "a=5\n") << "nothing, not even the line end";
  DisablePrint(0);
  c.Run(Bi_printf);
  EXPECT_EQ(cap.text, "a=5\na=5\n");
}

TEST(PrintBuiltins, PrintfSendsTheCgiHeaderOnce) {
  CaptureStdout cap;
  CgiHeaderSent = 0;
  CgiMode = 1;
  Call c;
  c.args.Int(0).Str("x");
  c.Run(Bi_printf);
  c.Run(Bi_printf);
  CgiMode = 0;
  CgiHeaderSent = 0;
  EXPECT_EQ(cap.text, "Content-type: text/html\n\nx\nx\n");
}

TEST(PrintBuiltins, FprintAndFprintn) {
  TempDir dir;
  std::string path = dir / "out";
  int64_t h = FileOpen(path.c_str(), "w");
  Call c;
  c.args.Int(h).Str("x");
  EXPECT_EQ(c.Run(Bi_fprint), 1);
  EXPECT_EQ(c.Run(Bi_fprintn), 1);
  FileClose(h);
  EXPECT_EQ(zav_test::ReadWhole(path), "xx\r\n");
  CaptureStdout cap;
  Call bad;
  bad.args.Int(12345).Str("hello");
  EXPECT_EQ(bad.Run(Bi_fprint), 5) << "the length of the formatted text";
  EXPECT_EQ(cap.text, "");
  EXPECT_EQ(bad.Run(Bi_fprintn), 0);
  EXPECT_EQ(cap.text, "WriteFile: write failed 9\n") << "the line end is reported";
}

TEST(PrintBuiltins, OpenAndClose) {
  TempDir dir;
  std::string path = dir / "f";
  Call o;
  o.args.Str(path.c_str()).Str("w");
  int64_t h = o.Run(Bi_fopen);
  ASSERT_GE(h, 0);
  EXPECT_EQ(o.cell[3], static_cast<uint64_t>(h));
  Call cl;
  cl.args.Int(h);
  EXPECT_EQ(cl.Run(Bi_fclose), 0);
  Call none;
  none.args.Str(path.c_str()).Str("x");
  EXPECT_EQ(none.Run(Bi_fopen), -1);
  EXPECT_EQ(none.cell[3], ~uint64_t{0});
  Call s;
  s.args.Str(path.c_str()).Str("r");
  int64_t rec = s.Run(Bi_s_fopen);
  ASSERT_NE(rec, 0);
  EXPECT_EQ(s.cell[3], static_cast<uint64_t>(rec));
  Call sc;
  sc.args.Int(rec);
  EXPECT_EQ(sc.Run(Bi_s_fclose), 0);
  EXPECT_EQ(sc.cell[3], 0u);
  Call empty;
  empty.args.Str(path.c_str()).Str("");
  EXPECT_EQ(empty.Run(Bi_s_fopen), 0);
  Call null_close;
  null_close.args.Int(0);
  EXPECT_EQ(null_close.Run(Bi_s_fclose), -1);
}

TEST(PrintBuiltins, RegistrationTable) {
  EXPECT_STREQ(PrintBuiltinTable[0].Signature,
               "int|printf|const int ptr|const string ptr|const ... ptr");
  EXPECT_EQ(PrintBuiltinTable[0].Entry, Bi_printf);
  EXPECT_STREQ(PrintBuiltinTable[4].Signature, "void|fclose|const int ptr");
  EXPECT_STREQ(PrintBuiltinTable[6].Signature, "void|s_fclose|const int ptr");
  PrintModuleStart();
}

}  // namespace
