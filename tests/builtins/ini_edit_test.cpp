// Editing INI text in memory: sections and keys added, renamed and deleted,
// values in text and hexadecimal form, attached data, and sections filled
// from a text or a file.
#include <string>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "tests/builtins/ini_test_util.h"

namespace {

using zav::TIniSection;
using zav_test::Dump;
using zav_test::Ini;
using zav_test::TempDir;
using zav_test::WriteWhole;

TEST(IniEdit, DeleteSections) {
  Ini ini;
  ini.Parse("[a]\n[b]\n[c]\n");
  ini->DeleteSection(0);
  ini->DeleteSection(4);
  EXPECT_EQ(Dump(*ini.text), "[a]{}[b]{}[c]{}");
  ini->DeleteSection(1);
  EXPECT_EQ(Dump(*ini.text), "[b]{}[c]{}");
  EXPECT_EQ(ini->GetSection(1)->NameIs("b"), 1);

  Ini named;
  named.Parse("[x]\n[x]\n[y]\n[x]\n");
  named->AddSection();
  named->DeleteSectionsNamed("x");
  EXPECT_EQ(Dump(*named.text), "[y]{}[-]{}") << "adjacent namesakes all go; nameless ones stay";
  named->DeleteSectionsNamed("");
  EXPECT_EQ(named->SectionCount(), 2u);
}

TEST(IniEdit, NamesAndLoadName) {
  Ini ini;
  TIniSection* s = ini->AddNamedSection("first");
  EXPECT_EQ(ini->FindSection("first", 0), s);
  EXPECT_STREQ(s->SetName("renamed"), "renamed");
  EXPECT_EQ(ini->FindSection("first", 0), nullptr);
  EXPECT_EQ(ini->FindSection("renamed", 0), s) << "found under the new name at once";
  EXPECT_STREQ(ini->SetLoadName("L"), "L");
  EXPECT_STREQ(ini->SetLoadName(nullptr), "") << "a null text copies as empty";
}

TEST(IniEdit, KeysValuesAndData) {
  TIniSection s;
  s.AddKey("a", "1");
  s.AddKey("b", "2");
  s.AddKey("c", "3");
  int marker = 0;
  EXPECT_EQ(s.SetKeyData(3, &marker), &marker);
  EXPECT_EQ(s.GetKeyData(1), nullptr);
  s.DeleteKey(2);
  EXPECT_EQ(Dump(s), "[-]{a=1|c=3}");
  EXPECT_EQ(s.GetKeyData(2), &marker) << "the attached pointer moves with its key";
  EXPECT_EQ(s.GetKeyData(3), nullptr);
  s.DeleteKey(0);
  s.DeleteKey(3);
  EXPECT_EQ(s.KeyCount(), 2u);

  EXPECT_EQ(s.SetValue(0, "v"), nullptr);
  EXPECT_EQ(s.SetValue(3, "v"), nullptr);
  EXPECT_EQ(s.SetKeyName(3, "v"), nullptr);
  EXPECT_EQ(s.SetKeyData(3, &marker), nullptr);
  EXPECT_EQ(Dump(s), "[-]{a=1|c=3}");
  EXPECT_STREQ(s.SetValue(1, "new"), "new");
  EXPECT_STREQ(s.SetValue(1, s.IniGetValue(1) + 1), "ew") << "a value may come from the old one";
  EXPECT_STREQ(s.SetKeyName(2, "C2"), "C2");
  EXPECT_STREQ(s.SetValue(2, nullptr), "");
  EXPECT_EQ(Dump(s), "[-]{a=ew|C2=}");
  s.ClearKeys();
  EXPECT_EQ(s.KeyCount(), 0u);
  s.DeleteKey(1);  // no tables: nothing happens
  EXPECT_EQ(s.AddKey("again", "x"), 1u) << "the tables are made anew";
  s.ClearKeys();
}

TEST(IniEdit, HexadecimalForm) {
  TIniSection s;
  EXPECT_EQ(s.AddKeyHex("k", 255), 1u);
  EXPECT_STREQ(s.IniGetValue(1), "FFh      ");
  EXPECT_EQ(s.IniGetValueInt(1), 255);
  s.AddKeyHex("z", 0);
  EXPECT_STREQ(s.IniGetValue(2), "0h       ");
  s.AddKeyHex("m", ~uint64_t{0});
  EXPECT_STREQ(s.IniGetValue(3), "FFFFFFFFFFFFFFFFh");
  s.AddKeyHex("e", 0x12345678);
  EXPECT_STREQ(s.IniGetValue(4), "12345678h") << "eight digits leave no room for spaces";
  EXPECT_STREQ(s.SetValueHex(1, 0xABC), "ABCh     ");
  EXPECT_EQ(s.IniGetValueInt(1), 0xABC);
  EXPECT_EQ(s.SetValueHex(9, 1), nullptr);
  s.ClearKeys();
}

TEST(IniEdit, LoadFromText) {
  const char* text = "[a]\nx = 1\n[b]\ny = 2\n[b]\nz = 3\n";
  TIniSection s;
  s.AddKey("old", "1");
  EXPECT_EQ(s.LoadFromText(text, "b"), 0);
  EXPECT_EQ(Dump(s), "[b]{y=2}") << "emptied, named, the first section of the name";
  EXPECT_EQ(s.LoadFromText(text, "none"), 0);
  EXPECT_EQ(Dump(s), "[none]{}");
  s.ClearKeys();
}

TEST(IniEdit, LoadFromFile) {
  TempDir dir;
  WriteWhole(dir / "f.ini", "[a]\r\nx = 1\r\n[b]\r\ny = 2\r\n");
  TIniSection bare;
  bare.AddKey("kept", "k");
  EXPECT_EQ(bare.LoadFromFile((dir / "f.ini").c_str(), "b"), 1);
  EXPECT_EQ(Dump(bare), "[b]{kept=k|y=2}") << "a section without a name keeps its keys";
  EXPECT_EQ(bare.LoadFromFile((dir / "f.ini").c_str(), "a"), 1);
  EXPECT_EQ(Dump(bare), "[a]{x=1}") << "a named one is emptied first";
  EXPECT_EQ(bare.LoadFromFile((dir / "f.ini").c_str(), "c"), 0);
  EXPECT_EQ(Dump(bare), "[c]{}");
  EXPECT_EQ(bare.LoadFromFile((dir / "missing.ini").c_str(), "a"), 0);
  EXPECT_EQ(Dump(bare), "[a]{}");
  bare.ClearKeys();
}

}  // namespace
