// Writing INI text: the exact bytes of a saved object, a file that cannot
// be written keeping its old settings, and the operations that read or
// rewrite one section or one key in a file or a text.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "memory/memory.h"
#include "tests/builtins/ini_test_util.h"

namespace {

using zav::TIniSection;
using zav_test::Dump;
using zav_test::Ini;
using zav_test::ReadWhole;
using zav_test::TempDir;
using zav_test::WriteWhole;

// The files in a folder, one name per line (sorted).
std::string Listing(const std::string& dir) {
  std::string out;
  const std::string cmd = "ls -A '" + dir + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "<ls failed>";
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

TEST(IniSave, ExactBytes) {
  TempDir dir;
  const std::string path = dir / "out.ini";
  Ini ini;
  ini->AddNamedSection("a")->AddKey("k", "1");
  ini->AddNamedSection("b")->AddKey("x", "y");
  ini->AddNamedSection("empty");
  EXPECT_EQ(ini->SaveFile(path.c_str()), 1);
  EXPECT_EQ(ReadWhole(path), "[a]\r\nk = 1\n\r\n[b]\r\nx = y\n\r\n[empty]\r\n");
  EXPECT_EQ(Listing(dir.path), "out.ini\n") << "no file is left beside it";

  // Read back: the same sections and keys, except that spaces at the ends
  // of a value go and an empty value comes back as "0".
  ini->GetSection(1)->AddKey("pad", "  v  ");
  ini->GetSection(1)->AddKey("none", "");
  ASSERT_EQ(ini->SaveFile(path.c_str()), 1);
  Ini back;
  back->Load(path.c_str(), nullptr);
  EXPECT_EQ(Dump(*back.text), "[a]{k=1|pad=v|none=0}[b]{x=y}[empty]{}");
}

TEST(IniSave, LoadedSectionsGoBackUnderTheLoadName) {
  const std::string bytes = "[s]\r\na = 1\r\n[t]\r\nb = 2\r\n[s]\r\nc = 3\r\n[s]\r\nd = 4";
  TempDir dir;
  const std::string path = dir / "s.ini";
  Ini ini;
  ini->LoadSections(bytes.c_str(), bytes.size() + 1, "s");
  EXPECT_EQ(ini->SaveLoaded(path.c_str()), 1);
  EXPECT_EQ(ReadWhole(path), "[s]\r\na = 1\n\r\n[s]\r\nc = 3\n\r\n[s]\r\nd = 4\n");
}

TEST(IniSave, WithoutATableNothingIsWritten) {
  TempDir dir;
  const std::string path = dir / "keep.ini";
  WriteWhole(path, "[old]\r\n");
  Ini ini;
  EXPECT_EQ(ini->SaveFile(path.c_str()), 0);
  EXPECT_EQ(ReadWhole(path), "[old]\r\n");
  ini.Parse("[a]\n");
  ini->Clear();
  EXPECT_EQ(ini->SaveFile(path.c_str()), 0) << "a cleared object has no table";
  EXPECT_EQ(ReadWhole(path), "[old]\r\n");
  EXPECT_EQ(ini->SaveFile((dir / "new.ini").c_str()), 0);
  EXPECT_EQ(ReadWhole(dir / "new.ini"), "<missing>");
  // Sections deleted one by one leave the table: the file becomes empty.
  ini.Parse("[a]\n[b]\n");
  ini->DeleteSection(1);
  ini->DeleteSection(1);
  EXPECT_EQ(ini->SaveFile(path.c_str()), 1);
  EXPECT_EQ(ReadWhole(path), "");
}

// Runs in a child: saves over path with writes limited to 8 bytes. 0 when
// the save failed, the old bytes stayed and nothing was left beside them.
int SaveUnderASizeLimit(const std::string& dir, const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {8, 8};
  setrlimit(RLIMIT_FSIZE, &limit);
  Ini ini;
  ini->AddNamedSection("new")->AddKey("long", std::string(100, 'v').c_str());
  const int64_t saved = ini->SaveFile(path.c_str());
  const bool kept = ReadWhole(path) == "[old]\r\nkeep = me\n";
  const bool alone = Listing(dir) == "settings.ini\n";
  return (saved != 0 ? 1 : 0) + (kept ? 0 : 2) + (alone ? 0 : 4);
}

// A save that cannot write its bytes (here the file-size limit stops the
// writes) leaves the old settings as they were and no new file beside them.
TEST(IniSave, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "settings.ini";
  WriteWhole(path, "[old]\r\nkeep = me\n");
  EXPECT_EXIT(_exit(SaveUnderASizeLimit(dir.path, path)), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadWhole(path), "[old]\r\nkeep = me\n");
}

TEST(IniSave, AFolderInTheWayIsNotReplaced) {
  TempDir dir;
  const std::string path = dir / "taken";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Ini ini;
  ini->AddNamedSection("a");
  EXPECT_EQ(ini->SaveFile(path.c_str()), 0);
  EXPECT_TRUE(zav_test::IsDir(path));
  EXPECT_EQ(Listing(dir.path), "taken\n");
  EXPECT_EQ(ini->SaveFile((dir / "no/such/folder.ini").c_str()), 0);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The replacement takes the old file's permission bits: a private file
// stays private, whatever the umask gives a new one.
TEST(IniSave, KeepsTheFilesPermissions) {
  TempDir dir;
  Ini ini;
  ini->AddNamedSection("a")->AddKey("secret", "1");
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
    const std::string path = dir / "settings.ini";
    WriteWhole(path, "[old]\r\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(ini->SaveFile(path.c_str()), 1);
    EXPECT_EQ(ModeOf(path) & 07777, mode);
    EXPECT_EQ(ReadWhole(path), "[a]\r\nsecret = 1\n");
    EXPECT_EQ(Listing(dir.path), "settings.ini\n");
  }
}

// Saving through a symbolic link replaces the file it points at, through
// a chain of links, relative or absolute; the links stay links.
TEST(IniSave, WritesThroughALinkToItsTarget) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  const std::string target = dir / "real/settings.ini";
  WriteWhole(target, "[old]\r\n");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink("real/settings.ini", (dir / "near").c_str()), 0);
  ASSERT_EQ(symlink((dir / "near").c_str(), (dir / "far").c_str()), 0);
  Ini ini;
  ini->AddNamedSection("a")->AddKey("k", "1");
  for (const char* name : {"near", "far"}) {
    SCOPED_TRACE(name);
    WriteWhole(target, "[old]\r\n");
    EXPECT_EQ(ini->SaveFile((dir / name).c_str()), 1);
    EXPECT_EQ(ModeOf(dir / "near") & S_IFMT, static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(ModeOf(dir / "far") & S_IFMT, static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(ReadWhole(target), "[a]\r\nk = 1\n");
    EXPECT_EQ(ModeOf(target) & 07777, 0600u);
    EXPECT_EQ(Listing(dir / "real"), "settings.ini\n");
  }
  // A link to a file not there yet creates it; a loop of links is refused.
  ASSERT_EQ(symlink("real/fresh.ini", (dir / "dangling").c_str()), 0);
  EXPECT_EQ(ini->SaveFile((dir / "dangling").c_str()), 1);
  EXPECT_EQ(ReadWhole(dir / "real/fresh.ini"), "[a]\r\nk = 1\n");
  ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
  EXPECT_EQ(ini->SaveFile((dir / "loop1").c_str()), 0);
  EXPECT_EQ(ModeOf(dir / "loop1") & S_IFMT, static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(Listing(dir.path), "dangling\nfar\nloop1\nloop2\nnear\nreal\n");
}

// A pipe (as a device) is no file to replace: a rename over it would leave
// a plain file in its place. The bytes go through it, directly or through a
// link, and it stays a pipe.
TEST(IniSave, WritesThroughAPipeAsItStands) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("pipe", (dir / "link").c_str()), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Ini ini;
  ini->AddNamedSection("a")->AddKey("k", "1");
  for (const char* name : {"pipe", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ini->SaveFile((dir / name).c_str()), 1);
    EXPECT_EQ(ModeOf(fifo) & S_IFMT, static_cast<mode_t>(S_IFIFO));
    char got[64] = {};
    EXPECT_EQ(read(reader, got, sizeof got - 1), 11);
    EXPECT_STREQ(got, "[a]\r\nk = 1\n");
    EXPECT_EQ(Listing(dir.path), "link\npipe\n");
  }
  close(reader);
}

// A section with keys k and m, named a.
struct SectionA {
  TIniSection s;
  SectionA() {
    s.SetName("a");
    s.AddKey("k", "1");
    s.AddKey("m", "2");
  }
  ~SectionA() { s.ClearKeys(); }
};

TEST(IniSectionFile, SaveToFileReplacesOrAppends) {
  TempDir dir;
  SectionA a;
  const std::string path = dir / "f.ini";
  WriteWhole(path, "pre\n[a]\r\nold = 1\r\n[b]\r\nz = 9\r\n");
  EXPECT_EQ(a.s.SaveToFile(path.c_str()), 1);
  EXPECT_EQ(ReadWhole(path), "pre\n[a]\r\nk = 1\nm = 2\r\n[b]\r\nz = 9\r\n")
      << "the line end after the span ends the section's last line";

  WriteWhole(path, "[b]\r\n");
  EXPECT_EQ(a.s.SaveToFile(path.c_str()), 0);
  EXPECT_EQ(ReadWhole(path), "[b]\r\n[a]\r\nk = 1\nm = 2\n");

  EXPECT_EQ(a.s.SaveToFile((dir / "new.ini").c_str()), 0);
  EXPECT_EQ(ReadWhole(dir / "new.ini"), "[a]\r\nk = 1\nm = 2\n");
  EXPECT_EQ(a.s.SaveToFile((dir / "no/such.ini").c_str()), 0);
}

// Saving a section again changes nothing: no empty line is added before
// the section after it, nor at the end of the file.
TEST(IniSectionFile, RepeatedSavesLeaveTheFileAsItWas) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"pre\n[a]\r\nold = 1\r\n[b]\r\nz = 9\r\n", "pre\n[a]\r\nk = 1\nm = 2\r\n[b]\r\nz = 9\r\n"},
      {"[a]\r\nold = 1\r\n\r\n[b]\r\n", "[a]\r\nk = 1\nm = 2\r\n\r\n[b]\r\n"},
      {"[a]\nold = 1\n", "[a]\r\nk = 1\nm = 2\n"},
      {"[b]\n[a]", "[b]\n[a]\r\nk = 1\nm = 2\n"},
  };
  TempDir dir;
  SectionA a;
  const std::string path = dir / "f.ini";
  for (const Case& c : cases) {
    WriteWhole(path, c.before);
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(a.s.SaveToFile(path.c_str()), 1);
      EXPECT_EQ(ReadWhole(path), c.after) << c.before << " round " << round;
    }
  }
  // A section without keys, saved before another.
  TIniSection bare;
  bare.SetName("a");
  WriteWhole(path, "[a]\r\nx = 1\r\n[b]\r\n");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(bare.SaveToFile(path.c_str()), 1);
    EXPECT_EQ(ReadWhole(path), "[a]\r\n[b]\r\n") << round;
  }
  bare.ClearKeys();
}

// Section edits replace the file as Save does: a new file takes the place
// of the old one in one rename (a kill leaves one or the other, never
// stale bytes after a shorter text), with the old file's permission bits,
// and through a link to its target.
TEST(IniSectionFile, EditsReplaceTheFileWhole) {
  TempDir dir;
  const std::string path = dir / "f.ini";
  TIniSection s;
  s.SetName("s");
  struct stat before, after;
  const auto edits = {+[](TIniSection& t, const char* p) { return t.WriteKeyToFile(p, "k", "2"); },
                      +[](TIniSection& t, const char* p) { return t.SaveToFile(p); },
                      +[](TIniSection& t, const char* p) { return t.RemoveFromFile(p); },
                      +[](TIniSection&, const char* p) {
                        TIniSection other;  // a section the file lacks: appended
                        other.SetName("z");
                        other.AddKey("n", "1");
                        const int64_t answer = other.SaveToFile(p);
                        other.ClearKeys();
                        return answer == 0 && ReadWhole(p).find("[z]\r\nn = 1\n") != std::string::npos ? int64_t{1}
                                                                                                      : int64_t{0};
                      }};
  int n = 0;
  for (const auto edit : edits) {
    SCOPED_TRACE(n++);
    WriteWhole(path, "[s]\nk = a long old value\nlast = yes\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_EQ(edit(s, path.c_str()), 1);
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file, renamed over the old one";
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(Listing(dir.path), "f.ini\n");
  }
  ASSERT_EQ(symlink("f.ini", (dir / "link").c_str()), 0);
  WriteWhole(path, "[s]\nk = 1\n");
  EXPECT_EQ(s.WriteKeyToFile((dir / "link").c_str(), "k", "2"), 1);
  EXPECT_EQ(ModeOf(dir / "link") & S_IFMT, static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(ReadWhole(path), "[s]\nk = 2 \n");
  s.ClearKeys();
}

// A key moved to the end of its section keeps the line ends of the file:
// LF in an LF file, before the key line and after it.
TEST(IniSectionFile, UpdatesKeepTheFilesLineEnds) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"[s]\nk = 1\nlast = yes\n[t]\n", "[s]\nlast = yes\nk = 9 \n[t]\n"},
      {"[s]\nk = 1\nlast = yes", "[s]\nlast = yes\nk = 9 \n"},
      {"[s]\rk = 1\rlast = yes\r", "[s]\rlast = yes\rk = 9 \r"},
      {"[s]\r\nk = 1\r\nlast = yes\r\n", "[s]\r\nlast = yes\r\nk = 9 \r\n"},
      {"[s] k = 1", "[s]\r\nk = 9 \r\n"},  // no line end anywhere: CR LF
  };
  TempDir dir;
  const std::string path = dir / "f.ini";
  TIniSection s;
  s.SetName("s");
  for (const Case& c : cases) {
    WriteWhole(path, c.before);
    EXPECT_EQ(s.WriteKeyToFile(path.c_str(), "k", "9"), 1);
    EXPECT_EQ(ReadWhole(path), c.after) << c.before;
    EXPECT_EQ(s.WriteKeyToFile(path.c_str(), "k", "9"), 1);
    EXPECT_EQ(ReadWhole(path), c.after) << c.before << " again";
  }
  s.ClearKeys();
}

TEST(IniSectionFile, RemoveFromFileCutsExactlyTheSpan) {
  TempDir dir;
  const std::string path = dir / "f.ini";
  WriteWhole(path, "[a]\r\nx = 1\r\n[b]");
  TIniSection a;
  a.SetName("a");
  EXPECT_EQ(a.RemoveFromFile(path.c_str()), 1);
  EXPECT_EQ(ReadWhole(path), "\r\n[b]");
  EXPECT_EQ(a.RemoveFromFile(path.c_str()), 0);
  EXPECT_EQ(ReadWhole(path), "\r\n[b]");
  EXPECT_EQ(a.RemoveFromFile((dir / "missing").c_str()), 0);
  a.ClearKeys();
}

TEST(IniSectionText, ReplaceAndRemove) {
  SectionA a;
  const auto block = [](const std::string& text) {
    auto* p = static_cast<char*>(AllocS(static_cast<int64_t>(text.size() + 1)));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
  };
  const std::string before = "x\n[a]\r\nold = 1\r\n[b]";
  char* replaced = a.s.ReplaceInText(block(before), before.size() + 1);
  EXPECT_STREQ(replaced, "x\n[a]\r\nk = 1\r\nm = 2\r\n\r\n[b]");
  FreeS(replaced);
  char* appended = a.s.ReplaceInText(block("[b]\r\n"), 5);
  EXPECT_STREQ(appended, "[b]\r\n[a]\r\nk = 1\r\nm = 2\r\n");
  FreeS(appended);
  char* alone = a.s.ReplaceInText(nullptr, 0);
  EXPECT_STREQ(alone, "[a]\r\nk = 1\r\nm = 2\r\n");
  FreeS(alone);

  char* removed = a.s.RemoveFromText(block(before), before.size());
  EXPECT_STREQ(removed, "x\n\r\n[b]");
  char* kept = block("[b]\r\n");
  EXPECT_EQ(a.s.RemoveFromText(kept, 5), nullptr) << "the text stays the caller's";
  EXPECT_STREQ(kept, "[b]\r\n");
  FreeS(kept);
  FreeS(removed);
}

TEST(IniSectionFile, KeysReadFromTheFile) {
  TempDir dir;
  const std::string path = dir / "f.ini";
  WriteWhole(path, "[t]\nport = 1\n[s] Port = 80  \r\n  empty =\r\nname = x y\r\nhex = 1Fh   \r\nbad = 1.5\r\nbig = 9223372036854775808\r\n");
  TIniSection s;
  s.SetName("s");
  const auto read = [&](const char* key) {
    char* v = s.ReadKeyFromFile(path.c_str(), key);
    std::string out = v != nullptr ? v : "<none>";
    if (v != nullptr) FreeS(v);
    return out;
  };
  EXPECT_EQ(read("PORT"), "80") << "the header line's key, letter case ignored";
  EXPECT_EQ(read("name"), "x y");
  EXPECT_EQ(read("empty"), "");
  EXPECT_EQ(read("missing"), "<none>");
  EXPECT_EQ(s.ReadKeyIntFromFile(path.c_str(), "port", -1), 80);
  EXPECT_EQ(s.ReadKeyIntFromFile(path.c_str(), "hex", -1), 31);
  EXPECT_EQ(s.ReadKeyIntFromFile(path.c_str(), "bad", -1), 0) << "read, but not a number";
  EXPECT_EQ(s.ReadKeyIntFromFile(path.c_str(), "big", -1), 0) << "past the signed range: no number";
  EXPECT_EQ(s.ReadKeyIntFromFile(path.c_str(), "missing", -1), -1);
  EXPECT_EQ(s.ReadKeyIntFromFile((dir / "none").c_str(), "port", 7), 7);
  // A float read leaves the section's text support in its typed mode; the
  // integer read of the file does not depend on it.
  s.AddKey("f", "2.5");
  EXPECT_DOUBLE_EQ(s.IniGetValueFloat(1), 2.5);
  EXPECT_EQ(s.ReadKeyIntFromFile(path.c_str(), "port", -1), 80);
  s.ClearKeys();
  TIniSection other;
  other.SetName("u");
  EXPECT_EQ(other.ReadKeyFromFile(path.c_str(), "port"), nullptr);
  other.ClearKeys();
}

// The span finder and the key lookup agree on which names match.
TEST(IniSectionFile, KeyNamesMatchAsTheLookupDoes) {
  const char* names[] = {"Name", "NAME", "name", "nam", "names", "\xD0\xA0x", "\xD1\xA0X"};
  TIniSection s;
  s.AddKey("name", "1");
  s.AddKey("\xD0\xA0X", "2");
  const std::string text = "[s]\nname = 1\n\xD0\xA0X = 2\n";
  const char* start = nullptr;
  const char* end = nullptr;
  ASSERT_EQ(s.FindSectionSpan(text.c_str(), "s", &start, &end), 1);
  for (const char* n : names) {
    const char *line, *value, *valueEnd;
    const uint64_t byLookup = s.IniFindKey(n, 0);
    const int64_t inSpan = s.FindKeyInSpan(start, end, n, &line, &value, &valueEnd);
    EXPECT_EQ(byLookup != 0, inSpan == 1) << n;
    if (inSpan == 1) {
      EXPECT_EQ(std::string(value, valueEnd), s.IniGetValue(byLookup)) << n;
    }
  }
  s.ClearKeys();
}

struct UpdateCase {
  const char* what;
  const char* key;
  const char* newName;
  const char* newValue;
  int64_t result;
  const char* after;
};

TEST(IniSectionFile, UpdateKeyInFile) {
  const std::string original = "[s]\r\nk = 1\r\nx = 2\r\n[t]\r\ny = 3\r\n";
  const UpdateCase cases[] = {
      {"a key in the middle", "K", nullptr, "9", 1, "[s]\r\nx = 2\r\nK = 9 \r\n[t]\r\ny = 3\r\n"},
      {"the last key renamed", "x", "xx", nullptr, 1, "[s]\r\nk = 1\r\nxx = 2 \r\n[t]\r\ny = 3\r\n"},
      {"a new key", "new", nullptr, "v", 1, "[s]\r\nk = 1\r\nx = 2\r\nnew = v \r\n[t]\r\ny = 3\r\n"},
      {"a new key without value", "new", "n2", nullptr, 1,
       "[s]\r\nk = 1\r\nx = 2\r\nn2 =  \r\n[t]\r\ny = 3\r\n"},
  };
  TempDir dir;
  const std::string path = dir / "f.ini";
  TIniSection s;
  s.SetName("s");
  for (const UpdateCase& c : cases) {
    WriteWhole(path, original);
    EXPECT_EQ(s.UpdateKeyInFile(path.c_str(), c.key, c.newName, c.newValue), c.result) << c.what;
    EXPECT_EQ(ReadWhole(path), c.after) << c.what;
  }
  WriteWhole(path, original);
  EXPECT_EQ(s.WriteKeyHexToFile(path.c_str(), "k", 255), 1);
  EXPECT_EQ(s.ReadKeyIntFromFile(path.c_str(), "k", -1), 255);
  EXPECT_EQ(s.RenameKeyInFile(path.c_str(), "k", "q"), 1);
  EXPECT_EQ(s.ReadKeyIntFromFile(path.c_str(), "q", -1), 255);
  EXPECT_EQ(s.WriteKeyToFile(path.c_str(), "x", "3"), 1);
  EXPECT_EQ(ReadWhole(path), "[s]\r\nq = FFh \r\nx = 3 \r\n[t]\r\ny = 3\r\n")
      << "repeated updates add no empty lines";
  Ini back;
  back->Load(path.c_str(), nullptr);
  EXPECT_EQ(Dump(*back.text), "[s]{q=FFh|x=3}[t]{y=3}");

  // The header line's own key, and a file without the section or at all.
  WriteWhole(path, "[s] a=1\nb = 2");
  EXPECT_EQ(s.WriteKeyToFile(path.c_str(), "a", "5"), 1);
  EXPECT_EQ(ReadWhole(path), "[s]\nb = 2\na = 5 \n") << "the file's own line ends";
  WriteWhole(path, "[t]\n");
  EXPECT_EQ(s.WriteKeyToFile(path.c_str(), "a", "5"), 0);
  EXPECT_EQ(ReadWhole(path), "[t]\n");
  EXPECT_EQ(s.WriteKeyToFile((dir / "none").c_str(), "a", "5"), 0);
  EXPECT_EQ(ReadWhole(dir / "none"), "<missing>");
  s.ClearKeys();
}

TEST(IniSectionFile, WriteWholeFileReplacesTheContent) {
  TempDir dir;
  const std::string path = dir / "w";
  WriteWhole(path, "a much longer old content");
  EXPECT_EQ(TIniSection::WriteWholeFile(path.c_str(), "new", 3), 1);
  EXPECT_EQ(ReadWhole(path), "new");
  EXPECT_EQ(TIniSection::WriteWholeFile((dir / "fresh").c_str(), "", 0), 1);
  EXPECT_EQ(ReadWhole(dir / "fresh"), "");
  EXPECT_EQ(TIniSection::WriteWholeFile((dir / "no/such").c_str(), "x", 1), 0);
}

}  // namespace
