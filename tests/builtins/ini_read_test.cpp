// Reading INI text: what the reader makes of a text, key and section
// lookups, the value readers, loading files and the growth of the tables.
#include <string>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "tests/builtins/ini_test_util.h"

namespace {

using zav::TIniSection;
using zav::TIniText;
using zav_test::Ini;
using zav_test::Parsed;
using zav_test::TempDir;
using zav_test::WriteWhole;

struct ParseCase {
  const char* what;
  std::string text;
  const char* sections;
};

TEST(IniRead, ParseCases) {
  const ParseCase cases[] = {
      {"empty text", "", ""},
      {"no header", "k = v\r\n", ""},
      {"keys before the first header", "a = 1\n[s]\nb = 2\n", "[s]{b=2}"},
      {"empty name", "[]", "[]{}"},
      {"'[' without ']' after it", "[s]\nk = 1\n[a", "[s]{k=1}"},
      {"empty value before a line end", "[s]\r\nk =\r\n", "[s]{k=0}"},
      {"empty value at the end of the text", "[s]\r\nk =", "[s]{k=}"},
      {"spaces around name and value", "[s]\n  key  =  a = b  \n", "[s]{key=a = b}"},
      {"no comment syntax", "[s]\n;c = 1\n; comment\n#x=2\n", "[s]{;c=1|#x=2}"},
      {"tabs are ordinary bytes", "[s]\n\tk\t=\tv\t\n", "[s]{\tk\t=\tv\t}"},
      {"key on the header line", "[s] a=b", "[s]{a=b}"},
      {"empty key name", "[s]\n = v\n", "[s]{=v}"},
      {"LF line ends", "[a]\nx = 1\ny = 2\n[b]\nz = 3\n", "[a]{x=1|y=2}[b]{z=3}"},
      {"CR line ends", "[a]\rx = 1\ry = 2\r[b]\rz = 3\r", "[a]{x=1|y=2}[b]{z=3}"},
      {"CR LF line ends", "[a]\r\nx = 1\r\ny = 2\r\n[b]\r\nz = 3\r\n", "[a]{x=1|y=2}[b]{z=3}"},
      {"names are untrimmed and keep case", "[ Main ]\nk=1\n[Main]\n", "[ Main ]{k=1}[Main]{}"},
      {"duplicates stay", "[s]\nx = 1\nx = 2\n[s]\n", "[s]{x=1|x=2}[s]{}"},
      {"a '[' inside a value", "[s]\nk = a[1]x = 2\nq = 3\n", "[s]{k=a[1]x = 2}[1]{x=2|q=3}"},
      {"a name across lines", "[a\nb]\nk = 1\n", "[a\nb]{k=1}"},
      {"'=' in the value", "[s]\nurl = a=b=c\n", "[s]{url=a=b=c}"},
      {"line without '='", "[s]\njunk\nk = 1\n", "[s]{k=1}"},
      {"non-ASCII bytes", "[\xC3\xA9]\n\xC3\xBC = \xE2\x82\xAC\n", "[\xC3\xA9]{\xC3\xBC=\xE2\x82\xAC}"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(Parsed(c.text), c.sections) << c.what;
}

// A NUL inside the length ends each scan but not the reading, and the text
// read is left as it was.
TEST(IniRead, ParseTextGoesOnAfterAnInnerNul) {
  std::string bytes = std::string("[a]\nk = 1\n", 10) + '\0' + "[b]\nx = 2\n";
  const std::string copy = bytes;
  Ini ini;
  ini->ParseText(bytes.data(), bytes.size() + 1);
  EXPECT_EQ(zav_test::Dump(*ini.text), "[a]{k=1}[b]{x=2}");
  EXPECT_EQ(bytes, copy);
  ini->ParseText(nullptr, 10);
  EXPECT_EQ(ini->SectionCount(), 2u);
}

TEST(IniRead, KeyLookup) {
  Ini ini;
  ini.Parse("[s]\nName = 1\nx = first\nX = second\nnames = 3\n");
  TIniSection* s = ini->GetSection(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->IniFindKey("NAME", 0), 1u);
  EXPECT_EQ(s->IniFindKey("name", 0), 1u);
  EXPECT_EQ(s->IniFindKey("nam", 0), 0u) << "a name must match whole";
  EXPECT_EQ(s->IniFindKey("X", 0), 2u) << "the first of two keys";
  EXPECT_EQ(s->KeyCount(), 4u);
  EXPECT_EQ(s->IniFindKey("missing", 0), 0u);
  EXPECT_EQ(s->KeyCount(), 4u);
  EXPECT_EQ(s->IniFindKey("missing", 1), 5u);
  EXPECT_STREQ(s->IniGetValue(5), "0");
  EXPECT_STREQ(s->GetKeyName(5), "missing");
  EXPECT_EQ(s->IniGetValue(0), nullptr);
  EXPECT_EQ(s->IniGetValue(6), nullptr);
  EXPECT_EQ(s->GetKeyName(0), nullptr);
  EXPECT_EQ(s->IniGetValueInt(0), 0);
  EXPECT_EQ(s->IniGetValueInt(6), 0);
  EXPECT_EQ(s->IniGetValueFloat(6), 0.0);
}

TEST(IniRead, SectionLookup) {
  Ini ini;
  ini.Parse("[Main]\nk = 1\n[b]\n[Main]\nk = 2\n");
  EXPECT_EQ(ini->FindSection("main", 0), nullptr) << "section names keep their case";
  EXPECT_EQ(ini->FindSection("Main", 0), ini->GetSection(1));
  EXPECT_EQ(ini->CountSectionsNamed("Main"), 2u);
  EXPECT_EQ(ini->CountSectionsNamed("main"), 0u);
  EXPECT_EQ(ini->GetSection(0), nullptr);
  EXPECT_EQ(ini->GetSection(4), nullptr);
  TIniSection* made = ini->FindSection("new", 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(ini->SectionCount(), 4u);
  EXPECT_EQ(made, ini->GetSection(4));
  EXPECT_EQ(made->NameIs("new"), 1);
  TIniSection* bare = ini->AddSection();
  EXPECT_EQ(bare->NameIs(""), 0) << "a section without a name matches no name";
  EXPECT_EQ(ini->CountSectionsNamed(""), 0u);
}

struct NumberCase {
  const char* value;
  int64_t asInt;
  double asFloat;
};

TEST(IniRead, ValueReaders) {
  const NumberCase cases[] = {
      {"0x1F", 31, 31.0},      {"017", 15, 17.0},    {"1Fh", 31, 31.0},   {"FFh", 255, 255.0},
      {"101b", 5, 5.0},        {"17o", 15, 15.0},    {"-12", -12, -12.0}, {"0", 0, 0.0},
      {"2.9", 0, 2.9},         {"-2.5", 0, -2.5},    {"1e3", 0, 1000.0},  {"12 abc", 12, 12.0},
      {"08", 0, 8.0},          {"0Fh", 0, 15.0},     {"FFB", 0, 0.0},     {"+5", 0, 0.0},
      {"0X1F", 0, 0.0},        {"12abc", 0, 0.0},    {"FFh      ", 255, 255.0},
      // At and past the 64-bit limits: an integer that does not fit reads
      // as no number (0); the float reader takes the number's own value.
      {"9223372036854775807", INT64_MAX, 9223372036854775807.0},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
      {"9223372036854775808", 0, 9223372036854775808.0},
      {"-9223372036854775809", 0, -9223372036854775809.0},
      {"100000000000000000000", 0, 1e20},
      {"0xFFFFFFFFFFFFFFFF", -1, 18446744073709551615.0},  // the 64-bit pattern
      {"FFFFFFFFFFFFFFFFh", -1, 18446744073709551615.0},
      {"0xFFFFFFFFFFFFFFFFF", 0, 295147905179352825855.0},
      {"-0x10000000000000000", 0, -18446744073709551616.0},
      {"01777777777777777777777", -1, 1777777777777777777777.0},
      {"02000000000000000000000", 0, 2000000000000000000000.0},
      {"11111111111111111111111111111111111111111111111111111111111111111b", 0, 36893488147419103231.0},
  };
  for (const NumberCase& c : cases) {
    TIniSection s;
    s.AddKey("k", c.value);
    EXPECT_EQ(s.IniGetValueInt(1), c.asInt) << c.value;
    EXPECT_DOUBLE_EQ(s.IniGetValueFloat(1), c.asFloat) << c.value;
    EXPECT_EQ(s.IniGetValueInt(1), c.asInt) << c.value << " after a float read";
    s.ClearKeys();
  }
  TIniSection empty;
  empty.AddKey("k", "");
  EXPECT_EQ(empty.IniGetValueInt(1), 0);
  empty.ClearKeys();
}

TEST(IniRead, LoadAddsFilesUntilAFailedLoad) {
  TempDir dir;
  WriteWhole(dir / "one.ini", "[a]\nk = 1\n");
  WriteWhole(dir / "two.ini", "[b]\nx = 2\n");
  Ini ini;
  EXPECT_EQ(ini->Load((dir / "one.ini").c_str(), nullptr), 0);
  EXPECT_EQ(ini->Load((dir / "two.ini").c_str(), nullptr), 0);
  EXPECT_EQ(zav_test::Dump(*ini.text), "[a]{k=1}[b]{x=2}") << "both files, in load order";
  EXPECT_EQ(ini->loadName, 0u);
  // A missing file answers 0 too, keeps what is held and records the empty
  // text as the load name, so the next load starts afresh.
  EXPECT_EQ(ini->Load((dir / "missing.ini").c_str(), nullptr), 0);
  EXPECT_EQ(ini->SectionCount(), 2u);
  ASSERT_NE(ini->loadName, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(ini->loadName), "");
  EXPECT_EQ(ini->Load((dir / "one.ini").c_str(), nullptr), 0);
  EXPECT_EQ(zav_test::Dump(*ini.text), "[a]{k=1}");
  EXPECT_EQ(ini->Load(dir.path.c_str(), "s"), 0) << "a folder cannot be read";
  EXPECT_STREQ(reinterpret_cast<const char*>(ini->loadName), "s");
}

TEST(IniRead, LoadSectionsOfOneName) {
  TempDir dir;
  WriteWhole(dir / "f.ini", "[s]\r\na = 1\r\n[t]\r\nb = 2\r\n[s]\r\nc = 3\r\n[s]\r\nd = 4");
  Ini ini;
  EXPECT_EQ(ini->Load((dir / "f.ini").c_str(), "s"), 0);
  EXPECT_EQ(zav_test::Dump(*ini.text), "[-]{a=1}[-]{c=3}[-]{d=4}");
  EXPECT_STREQ(reinterpret_cast<const char*>(ini->loadName), "s");
  // A second load clears first, since a load name is recorded.
  EXPECT_EQ(ini->Load((dir / "f.ini").c_str(), "t"), 0);
  EXPECT_EQ(zav_test::Dump(*ini.text), "[-]{b=2}");
}

// A section that follows the body of its namesake at once, after a '['
// inside a value, is found as the whole-text reader finds it.
TEST(IniRead, LoadSectionsFindsAnAdjacentSection) {
  const std::string bytes = "[s]\nk = a[s]x = 1\n";
  Ini all, named;
  all.Parse(bytes);
  EXPECT_EQ(zav_test::Dump(*all.text), "[s]{k=a[s]x = 1}[s]{x=1}");
  named->LoadSections(bytes.c_str(), bytes.size() + 1, "s");
  EXPECT_EQ(zav_test::Dump(*named.text), "[-]{k=a[s]x = 1}[-]{x=1}");
}

TEST(IniRead, SectionSpans) {
  const TIniSection finder;
  const char* text = "junk\n[a]\r\nx = 1\r\n\r\n[b]\r\n[ab]\n[b";
  const char* start = nullptr;
  const char* end = nullptr;
  ASSERT_EQ(finder.FindSectionSpan(text, "a", &start, &end), 1);
  EXPECT_EQ(std::string(start, end), "[a]\r\nx = 1");
  ASSERT_EQ(finder.FindSectionSpan(text, "b", &start, &end), 1);
  EXPECT_EQ(std::string(start, end), "[b]");
  ASSERT_EQ(finder.FindSectionSpan(text, "ab", &start, &end), 1);
  EXPECT_EQ(std::string(start, end), "[ab]");
  EXPECT_EQ(finder.FindSectionSpan(text, "A", &start, &end), 0);
  EXPECT_EQ(finder.FindSectionSpan("[a][b", "b", &start, &end), 1) << "a header cut off at the end";
  EXPECT_EQ(std::string(start, end), "[b");
  EXPECT_EQ(finder.FindSectionSpan("[]", "", &start, &end), 1);
  EXPECT_EQ(finder.FindSectionSpan(nullptr, "a", &start, &end), 0);
}

TEST(IniRead, ReadWholeFile) {
  TempDir dir;
  WriteWhole(dir / "f", std::string("ab\0c", 4));
  int64_t length = 0;
  char* text = TIniSection::ReadWholeFile((dir / "f").c_str(), &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(text, 5), std::string("ab\0c\0", 5));
  FreeS(text);
  WriteWhole(dir / "empty", "");
  text = TIniSection::ReadWholeFile((dir / "empty").c_str(), &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 1);
  FreeS(text);
  EXPECT_EQ(TIniSection::ReadWholeFile((dir / "missing").c_str(), &length), nullptr);
  EXPECT_EQ(TIniSection::ReadWholeFile(dir.path.c_str(), &length), nullptr);
}

// Past 64 keys and 128 sections the tables grow with their contents; every
// text keeps its slot as its owner, so releasing them reports nothing.
TEST(IniRead, TablesGrowKeepingTheirTexts) {
  std::string bytes = "[keys]\n";
  for (int k = 0; k < 200; ++k) bytes += "k" + std::to_string(k) + " = v" + std::to_string(k) + "\n";
  for (int s = 0; s < 300; ++s) bytes += "[s" + std::to_string(s) + "]\n";
  testing::internal::CaptureStderr();
  {
    Ini ini;
    ini.Parse(bytes);
    ASSERT_EQ(ini->SectionCount(), 301u);
    TIniSection* keys = ini->GetSection(1);
    ASSERT_EQ(keys->KeyCount(), 200u);
    EXPECT_STREQ(keys->IniGetValue(200), "v199");
    EXPECT_EQ(keys->IniFindKey("K150", 0), 151u);
    EXPECT_EQ(ini->GetSection(301)->NameIs("s299"), 1);
    keys->DeleteKey(1);
    EXPECT_STREQ(keys->GetKeyName(1), "k1");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
