// The compile driver and the script-file runner: in the process (the
// production refusal, open blocks, the release of a compiled function's
// items, nested runs against the last top-level script's folder,
// compile-only runs, the template extension test) and through the zav
// executable over several runs (the image written, loaded again,
// recompiled after a touch; the configuration script compiled every time).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile_lines.h"
#include "driver/compile/compile_driver.h"
#include "driver/driver.h"
#include "driver_test_util.h"
#include "image_test_util.h"
#include "link/arm64/arm64_code.h"
#include "link/arm64/leaf_linker.h"
#include "link/link.h"
#include "link/arm64/symbol_index.h"
#include "../asm/asm_test_util.h"

using namespace zav;
using driver_test::Capture;
using driver_test::kCompileLines;
using driver_test::MaskRun;
using image_test::BinParts;
using image_test::Exists;
using image_test::MakeBin;
using image_test::ReadText;
using image_test::Scratch;
using image_test::WriteText;

extern char** environ;

namespace {

// The driver's process-wide state as a run starts, quiet, with the
// compiler's instruction tables at hand.
class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverServicesReset();
    BinSubdirReset();
    g_EngineSettings = EngineSettings{};
    HaltErrorCount = 0;
    EngineQuietFlag = 1;
    SetExeDir(ZAV_DATA_DIR "/");
  }
  void TearDown() override {
    BinSubdirReset();
    g_EngineSettings = EngineSettings{};
    HaltErrorCount = 0;
    EngineQuietFlag = 0;
  }

  // Compiles the text as the runner does (a writable copy, its NUL
  // counted); standard output in out, the error stream returned.
  std::string Compile(const std::string& path, const std::string& source, uint8_t** image, uint64_t* size,
                      std::string* out) {
    std::vector<char> text(source.begin(), source.end());
    text.push_back(0);
    return Capture(2, [&] {
      *out = Capture(1, [&] { CompileScript(path.c_str(), text.data(), text.size(), image, size, 0, nullptr); });
    });
  }
};

TEST_F(RunScript, ProductionModeCompilesNothing) {
  g_EngineSettings.binMode = kBinModeProduction;
  imageCacheable = 1;
  uint8_t* image = reinterpret_cast<uint8_t*>(&image);  // a stale word: cleared by the refusal
  uint64_t size = 7;
  std::string out;
  const std::string err = Compile("/x/a.zav", "void main() { }", &image, &size, &out);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(imageCacheable, 0);
  EXPECT_EQ(out, "[PRODUCTION] REFUSE /x/a.zav: compiling is not allowed in PRODUCTION mode\n");
  EXPECT_EQ(err, "[PRODUCTION] REFUSE /x/a.zav: compiling is not allowed in PRODUCTION mode\n");
}

TEST_F(RunScript, ACleanCompileHandsOverItsImageAndMayBeCached) {
  uint8_t* image = nullptr;
  uint64_t size = 0;
  std::string out;
  const std::string source = "int g;\nvoid f() { int a; }\nvoid main() { f; }\n";
  const std::string err = Compile("/x/a.zav", source, &image, &size, &out);
  ASSERT_NE(image, nullptr);
  EXPECT_GT(size, kImageHeaderBytes);
  EXPECT_EQ(imageCacheable, 1);
  EXPECT_EQ(sourceDigest, Fnv1a64(kFnvOffsetBasis, (source + std::string(1, '\0')).data(), source.size() + 1));
  EXPECT_EQ(MaskRun(out), kCompileLines);
  EXPECT_EQ(err, "");
  EXPECT_EQ(HaltErrorCount, 0u);
  (void)PgMemoryFree(image);
}

// The compile phase leaves the parser's items on the last statement it
// compiled; the release frees each item once (a second free is reported
// on the error stream).
TEST_F(RunScript, ACompileOfFunctionsFreesEveryItemOnce) {
  for (const char* source : {"void main() { int a; }", "void f() { int a; int b; }\nvoid main() { int c; }",
                             "void main() { int a; break; }"}) {
    uint8_t* image = nullptr;
    uint64_t size = 0;
    std::string out;
    const std::string err = Compile("/x/a.zav", source, &image, &size, &out);
    EXPECT_EQ(err.find("DOUBLE_FREE"), std::string::npos) << source << "\n" << err;
    if (image != nullptr) (void)PgMemoryFree(image);
  }
}

// Once the syntax phase is over, the pages wholly inside a text that its
// caller drops after the compile go back to the host and read zero, and the
// image is the one a compile that keeps its text makes. A caller that keeps
// its text (a loader's, which may be the script's own string) has it as it
// was; so has a compile with a listing, which copies each statement's text
// during the compilation phase.
TEST_F(RunScript, ADroppedTextsWholePagesGoBackAfterTheSyntaxPhaseUnlessAListingReadsThem) {
  // The host's page: the unit in which the pages go back.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  std::string source;
  int functions = 0;
  for (; functions < 600 || source.size() < 4 * page; ++functions) {
    source += "int f" + std::to_string(functions) + "(int a)\n{\n   int b;\n   b = a + " +
              std::to_string(functions) + ";\n   return b;\n}\n";
  }
  source += "void main()\n{\n}\n";
  const std::string last = "b = a + " + std::to_string(functions - 1);
  Scratch dir;
  const std::string listing = dir / "code.lst";
  struct Row {
    uint64_t ownText;
    bool listed;
    bool givenBack;
  };
  const Row rows[] = {{1, false, true}, {0, false, false}, {1, true, false}};
  std::vector<uint8_t> first;
  for (const Row& row : rows) {
    SCOPED_TRACE("own text " + std::to_string(row.ownText) + (row.listed ? ", listed" : ""));
    g_EngineSettings.listingPath = row.listed ? listing.c_str() : nullptr;
    std::vector<char> text(source.begin(), source.end());
    text.push_back(0);
    uint8_t* image = nullptr;
    uint64_t size = 0;
    std::string out;
    const std::string err = Capture(2, [&] {
      out = Capture(1, [&] {
        CompileScript("/x/a.zav", text.data(), text.size(), &image, &size, row.ownText, nullptr);
      });
    });
    g_EngineSettings.listingPath = nullptr;
    ASSERT_NE(image, nullptr) << out << err;
    EXPECT_EQ(imageCacheable, 1);
    EXPECT_EQ(err, "");
    const std::vector<uint8_t> bytes(image, image + size);
    (void)PgMemoryFree(image);
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_EQ(bytes, first);
    }
    // The pages wholly inside the text, and the part of it before them.
    const auto start = reinterpret_cast<uintptr_t>(text.data());
    const uintptr_t from = (start + page - 1) & ~(page - 1);
    const uintptr_t to = (start + text.size()) & ~(page - 1);
    ASSERT_GT(to, from);
    uint64_t nonZero = 0;
    for (uintptr_t a = from; a < to; ++a) nonZero += *reinterpret_cast<const char*>(a) != 0 ? 1 : 0;
    if (row.givenBack) {
      EXPECT_EQ(nonZero, 0u);
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(from), to - from), source.substr(from - start, to - from));
    }
    EXPECT_EQ(std::string(text.data(), from - start), source.substr(0, from - start));
    if (row.listed) {
      EXPECT_NE(ReadText(listing).find(last), std::string::npos);
    }
  }
}

// A text its caller drops goes back behind the parse already, in steps of
// some pages while some are still to be parsed, up to the line where a
// function of file scope before the last one closed; a
// syntax phase that fails places what the text left open as a compile
// that keeps its text does. A literal that runs over a line end keeps the
// text from it on whole (the balance scan may blame it).
TEST_F(RunScript, ADroppedTextGoesBackBehindTheParseAndWhatItLeftOpenIsPlacedAsBefore) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  std::string functions;
  int64_t lines = 0;
  for (int k = 0; functions.size() < 256 * page; ++k) {
    functions += "int f" + std::to_string(k) + "(int a)\n{\n   int b; // {\n   b = a + " + std::to_string(k) +
                 "; /* ' */\n   return b;\n}\n";
    lines += 6;
  }
  const std::string over = "string t = \"one\ntwo\";\n";
  const struct Row {
    const char* what;
    std::string source;
    const char* expected;  // in the messages
    bool givenBack;
  } rows[] = {
      {"a brace left open", functions + "void g()\n{\n   int a;\n",
       ":", true},
      {"a literal left open", functions + "void g()\n{\n   print \"open;\n   int a;\n}\n",
       "String is not closed", true},
      {"a comment left open", functions + "int z;\n/* open\nint y;\n", "Comment is not closed", true},
      {"a class header at the end", functions + "int z;\nclass P\n  \n", ":", true},
      {"a literal over a line end first", over + functions + "void g()\n{\n   print \"open;\n}\n",
       "String is not closed", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string seen[2];
    for (uint64_t own = 0; own < 2; ++own) {
      std::vector<char> text(row.source.begin(), row.source.end());
      text.push_back(0);
      uint8_t* image = nullptr;
      uint64_t size = 0;
      std::string out;
      HaltErrorCount = 0;
      const std::string err = Capture(2, [&] {
        out = Capture(1, [&] { CompileScript("/x/a.zav", text.data(), text.size(), &image, &size, own, nullptr); });
      });
      EXPECT_EQ(image, nullptr);
      seen[own] = MaskRun(out) + err;
      // The pages wholly inside the text: those given back are no longer
      // resident (but those of the last steps), and read zero.
      const auto start = reinterpret_cast<uintptr_t>(text.data());
      const uintptr_t from = (start + page - 1) & ~(page - 1);
      const uintptr_t to = (start + text.size()) & ~(page - 1);
      ASSERT_GT(to, from + 128 * page);
      std::vector<unsigned char> resident((to - from) / page);
      ASSERT_EQ(mincore(reinterpret_cast<void*>(from), to - from, resident.data()), 0);
      uint64_t residentPages = 0;
      for (const unsigned char r : resident) residentPages += r & 1;
      if (own == 1 && row.givenBack) {
        EXPECT_LE(residentPages, resident.size() / 4);
      } else {
        EXPECT_EQ(residentPages, resident.size());
      }
      uint64_t nonZero = 0;
      for (uintptr_t a = from; a < from + page; ++a) nonZero += *reinterpret_cast<const char*>(a) != 0 ? 1 : 0;
      if (own == 1 && row.givenBack) {
        EXPECT_EQ(nonZero, 0u);
      } else {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(from), page), row.source.substr(from - start, page));
      }
      // The text's last function stays as it was.
      EXPECT_EQ(std::string(text.data() + text.size() - 1 - 24, 24), row.source.substr(row.source.size() - 24));
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_NE(seen[0].find(row.expected), std::string::npos) << seen[0];
  }
  // The places themselves: the '{' of g, on the line after the functions'.
  EXPECT_NE(rows[0].source.find("void g()"), std::string::npos);
  {
    std::vector<char> text(rows[0].source.begin(), rows[0].source.end());
    text.push_back(0);
    uint8_t* image = nullptr;
    uint64_t size = 0;
    std::string out;
    const std::string err = Capture(2, [&] {
      out = Capture(1, [&] { CompileScript("/x/a.zav", text.data(), text.size(), &image, &size, 1, nullptr); });
    });
    EXPECT_EQ(err, "Some blok is not closed, '}' forgotten? /x/a.zav:" + std::to_string(lines + 2) +
                       "\nCompilation unsuccesful\n");
  }
}

// A body left open is refused: two counted errors, no image. The message
// names the file and the line of the '{' that no '}' closed, or, for a
// body never begun, the text's last line.
TEST_F(RunScript, ABlockLeftOpenGivesNoImage) {
  const struct {
    const char* source;
    const char* brace;
  } rows[] = {
      {"void main() {\n int a;\n", "/x/a.zav:1"},
      {"class A {\n int x;\n", "/x/a.zav:1"},
      {"void main() { { }\n", "/x/a.zav:1"},
      {"void main()\n{\n if (1)\n {\n  int b; // }\n  string t = \"}\";\n }\n", "/x/a.zav:2"},
      // A class header the text ends after has no brace and no level: the
      // last line that holds more than blanks is named.
      {"class P", "/x/a.zav:1"},
      {"int a;\nclass P\n", "/x/a.zav:2"},
      {"int a;\r\nstruct Q :\r\n  \r\n\t\n", "/x/a.zav:2"},
  };
  for (const auto& row : rows) {
    const char* source = row.source;
    HaltErrorCount = 0;
    uint8_t* image = nullptr;
    uint64_t size = 0;
    std::string out;
    const std::string err = Compile("/x/a.zav", source, &image, &size, &out);
    EXPECT_EQ(image, nullptr) << source;
    EXPECT_EQ(imageCacheable, 0) << source;
    EXPECT_EQ(err, std::string("Some blok is not closed, '}' forgotten? ") + row.brace + "\nCompilation unsuccesful\n")
        << source;
    EXPECT_EQ(MaskRun(out), "Compilation started, @TIME@\nCompilation finished, @TIME@\nSyntax phase:@ELAPSED@\n")
        << source;
    EXPECT_EQ(HaltErrorCount, 2u) << source;
  }
}

// The printer reports one error per line and file; a second compile of
// the same file reports its errors again.
TEST_F(RunScript, EachCompileReportsItsOwnErrors) {
  static const char kPath[] = "/x/a.zav";
  for (int i = 0; i < 2; ++i) {
    uint8_t* image = nullptr;
    uint64_t size = 0;
    std::string out;
    const std::string err = Compile(kPath, "void main() { } }", &image, &size, &out);
    EXPECT_EQ(image, nullptr) << i;
    EXPECT_EQ(MaskRun(out), "Compilation started, @TIME@\n/x/a.zav: Unexpected '}', string: 1\n"
                            "Compilation finished, @TIME@\nSyntax phase:@ELAPSED@\n")
        << i;
    EXPECT_EQ(err, "Compilation unsuccesful\n") << i;
  }
}

TEST_F(RunScript, OnlyAPhpExtensionMakesATemplate) {
  struct Row {
    const char* path;
    bool isTemplate;
  } rows[] = {{"a.php", true},   {"dir/a.phpx", true},  {"a.zav", false}, {"noext", false},
              {"./noext", false}, {"a.PHP", false},     {"a.php.zav", false}};
  for (const Row& row : rows) EXPECT_EQ(IsTemplatePath(row.path) == 1, row.isTemplate) << row.path;
}

// A compile-only run of mode 1 compiles and writes the image, and makes no
// executive.
TEST_F(RunScript, CompileOnlyNeverMakesAnExecutive) {
  Scratch dir;
  WriteText(dir / "a.zav", "void main() { }\n");
  g_EngineSettings.compileOnlyMode = 1;
  TScriptExec* const before = g_ProcessExec;
  g_ProcessExec = nullptr;
  int64_t index = -1;
  (void)Capture(1, [&] { EXPECT_EQ(RunScriptFile((dir / "a.zav").c_str(), 1, 0, &index), 0); });
  EXPECT_EQ(g_ProcessExec, nullptr);
  EXPECT_EQ(g_EngineSettings.compileOnlyOk, 1);
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(Exists(dir / "Bin/a.bin"));
  g_ProcessExec = before;
}

// With the request flag, the executive holds the request arrays before the

// In shared mode the script becomes an executive's main module only when
// the list names a file that may use it; either way its image is written
// and the outcome is a success.
TEST_F(RunScript, SharedCompileOnlyLinksTheScriptOnlyForListedFiles) {
  Scratch dir;
  WriteText(dir / "a.zav", "void main() { }\n");
  TScriptExec* const before = g_ProcessExec;
  for (const int64_t listed : {int64_t{0}, int64_t{1}}) {
    g_EngineSettings.compileOnlyMode = 2;
    g_EngineSettings.recompile = 1;
    g_EngineSettings.compileOnlyListed = listed;
    g_EngineSettings.compileOnlyOk = 0;
    g_ProcessExec = nullptr;
    std::filesystem::remove_all(dir / "Bin");
    int64_t index = -1;
    (void)Capture(2, [&] {
      (void)Capture(1, [&] { EXPECT_EQ(RunScriptFile((dir / "a.zav").c_str(), 1, 0, &index), 0); });
    });
    EXPECT_EQ(g_ProcessExec != nullptr, listed == 1) << listed;
    EXPECT_EQ(g_EngineSettings.compileOnlyOk, 1) << listed;
    EXPECT_EQ(index, 0) << listed;
    EXPECT_TRUE(Exists(dir / "Bin/a.bin")) << listed;
  }
  g_ProcessExec = before;
}
// script links, whether the script is compiled or its image is loaded, and
// the script's global variants of their names read them;
// without it they stay the script's own empty variants, whose reads give 0.
TEST_F(RunScript, RequestArraysReachTheScriptWithTheRequestFlag) {
  Scratch dir;
  WriteText(dir / "page.zav",
            "variant _GET;\nvariant _SERVER;\n"
            "print \"[\"; print _GET[\"a\"]; print \"][\"; print _GET[\"b\"]; print \"][\";\n"
            "print _SERVER[\"REQUEST_URI\"]; print \"]\\n\";\n");
  setenv("QUERY_STRING", "a=1&b=two", 1);
  setenv("REQUEST_URI", "/page?a=1&b=two", 1);
  unsetenv("CONTENT_LENGTH");
  TScriptExec* const before = g_ProcessExec;
  g_ExecRequestFlag = 1;
  const std::string with = Capture(1, [&] { (void)RunScriptFile((dir / "page.zav").c_str(), 1, 0, nullptr); });
  const std::string loaded = Capture(1, [&] { (void)RunScriptFile((dir / "page.zav").c_str(), 1, 0, nullptr); });
  g_ExecRequestFlag = 0;
  const std::string without = Capture(1, [&] { (void)RunScriptFile((dir / "page.zav").c_str(), 1, 0, nullptr); });
  unsetenv("QUERY_STRING");
  unsetenv("REQUEST_URI");
  g_ProcessExec = before;
  EXPECT_NE(with.find("[1][two][/page?a=1&b=two]\n"), std::string::npos) << with;
  EXPECT_EQ(loaded, "[1][two][/page?a=1&b=two]\n") << "the image from the Bin folder";
  EXPECT_NE(without.find("[0][0][0]\n"), std::string::npos) << without;  // failed reads give the int 0
}

// A nested run takes its path relative to the folder of the last top-level
// script and adds its module to the running executive; without one it
// fails.
TEST_F(RunScript, ANestedRunJoinsTheRunningExecutive) {
  Scratch dir;
  WriteText(dir / "app/main.zav", "void main() { }\n");
  WriteText(dir / "app/lib/b.zav", "int b;\n");
  TScriptExec* const before = g_ProcessExec;
  g_ProcessExec = nullptr;
  (void)Capture(2, [&] {
    (void)Capture(1, [&] {
      int64_t index = -1;
      EXPECT_EQ(RunScriptFile("lib/b.zav", 0, 0, &index), 0);
      EXPECT_EQ(index, 0);
    });
  });
  EXPECT_EQ(HaltErrorCount, 1u);
  HaltErrorCount = 0;

  int64_t index = -1;
  (void)Capture(1, [&] { (void)RunScriptFile((dir / "app/main.zav").c_str(), 1, 0, &index); });
  EXPECT_EQ(index, 0);
  ASSERT_NE(g_ProcessExec, nullptr);
  EXPECT_STREQ(MainScriptDir, (dir / "app/").c_str());
  const std::string out = Capture(1, [&] { (void)RunScriptFile("lib/b.zav", 0, 0, &index); });
  EXPECT_EQ(index, 1);
  EXPECT_EQ(g_ProcessExec->ModuleCount, 2u);
  EXPECT_EQ(MaskRun(out), kCompileLines);
  EXPECT_TRUE(Exists(dir / "app/lib/Bin/b.bin"));
  EXPECT_EQ(HaltErrorCount, 0u);
  g_ProcessExec = before;
}

// In USE_BINS mode the source's time is not compared, its content is: a
// touched script runs from its image, a changed one is compiled again.
TEST_F(RunScript, UseBinsTakesATouchedScriptButNotAChangedOne) {
  Scratch dir;
  const std::string script = dir / "main.zav";
  WriteText(script, "int a;\n");
  std::string out = Capture(1, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); });
  ASSERT_EQ(MaskRun(out), kCompileLines);
  ASSERT_TRUE(Exists(dir / "Bin/main.bin"));
  struct stat image {};
  ASSERT_EQ(stat((dir / "Bin/main.bin").c_str(), &image), 0);

  g_EngineSettings.binMode = kBinModeUseBins;
  const struct timeval later[2] = {{image.st_mtime + 5, 0}, {image.st_mtime + 5, 0}};
  ASSERT_EQ(utimes(script.c_str(), later), 0);
  out = Capture(1, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); });
  EXPECT_EQ(out, "[bin-mode] USE_BINS: accepting .bin (source mtime skipped; engine matches): " + script + "\n");

  WriteText(script, "int b;\n");
  ASSERT_EQ(utimes(script.c_str(), later), 0);
  out = Capture(1, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); });
  EXPECT_EQ(MaskRun(out), "[bin-mode] USE_BINS: changed since the .bin was built: " + script +
                              " -> will recompile: " + script + "\n" + kCompileLines);
  EXPECT_EQ(HaltErrorCount, 0u);
}

// Whether the script and its image are there, and the script's stamp,
// come from the first looks a run takes at them (the script's open, the
// image's trust check); each change made after the image was written
// still decides between the image and a compile as a fresh look would.
TEST_F(RunScript, EachChangeSinceTheImageDecidesTheRunAlike) {
  struct Row {
    const char* change;
    void (*apply)(const std::string& script, const std::string& image);
    const char* line;  // the run's first line of standard output, before the path
    bool compiles;
    bool unwritable = false;  // the new image cannot replace what stands at its name
  };
  const Row rows[] = {
      {"none", [](const std::string&, const std::string&) {}, nullptr, false},
      {"script touched",
       [](const std::string& script, const std::string&) {
         struct stat st {};
         ASSERT_EQ(stat(script.c_str(), &st), 0);
         const struct timeval later[2] = {{st.st_mtime + 5, 0}, {st.st_mtime + 5, 0}};
         ASSERT_EQ(utimes(script.c_str(), later), 0);
       },
       "[bin-mode] mtime mismatch: ignoring .bin, will compile: ", true},
      {"script removed", [](const std::string& script, const std::string&) { ASSERT_EQ(unlink(script.c_str()), 0); },
       "[bin-mode] source missing: running the .bin as it was built: ", false},
      {"script made a folder",
       [](const std::string& script, const std::string&) {
         ASSERT_EQ(unlink(script.c_str()), 0);
         ASSERT_EQ(mkdir(script.c_str(), 0700), 0);
       },
       "[bin-mode] source missing: running the .bin as it was built: ", false},
      {"image removed", [](const std::string&, const std::string& image) { ASSERT_EQ(unlink(image.c_str()), 0); },
       nullptr, true},
      {"image made a folder",
       [](const std::string&, const std::string& image) {
         ASSERT_EQ(unlink(image.c_str()), 0);
         ASSERT_EQ(mkdir(image.c_str(), 0700), 0);
       },
       nullptr, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    Scratch dir;
    const std::string script = dir / "main.zav";
    const std::string image = dir / "Bin/main.bin";
    WriteText(script, "int a;\n");
    std::string out = Capture(1, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); });
    ASSERT_EQ(MaskRun(out), kCompileLines);
    ASSERT_TRUE(Exists(image));
    row.apply(script, image);
    std::string err;
    out = Capture(1, [&] { err = Capture(2, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); }); });
    const std::string first = row.line != nullptr ? std::string(row.line) + script + "\n" : "";
    EXPECT_EQ(MaskRun(out), first + (row.compiles ? kCompileLines : ""));
    EXPECT_EQ(err, row.unwritable ? "zav: the compiled image " + image + " could not be written\n" : "");
    EXPECT_EQ(HaltErrorCount, 0u);
  }
}

TEST_F(RunScript, AScriptThatCannotBeReadCountsAsAFailedRun) {
  Scratch dir;
  const std::string missing = dir / "missing.zav";
  int64_t index = -1;
  const std::string out = Capture(1, [&] { EXPECT_EQ(RunScriptFile(missing.c_str(), 1, 0, &index), 0); });
  EXPECT_EQ(out, "Fatal Error: Couldn't read file to buffer: " + missing + "\n");
  EXPECT_EQ(HaltErrorCount, 1u);
  EXPECT_EQ(index, 0);
}

// The image of a script whose source is gone and whose trailer names
// another engine is refused in every mode, with no message of the mode:
// each would announce a compile that cannot happen.
TEST_F(RunScript, AForeignImageOfAMissingScriptIsRefusedInEveryMode) {
  EngineQuietFlag = 0;
  Scratch dir;
  const std::string script = dir / "app/hello.zav";
  BinParts foreign;
  foreign.engineHash = EngineHash() ^ 1;
  foreign.engineStamp = EngineStamp();
  WriteText(dir / "app/Bin/hello.bin", MakeBin(foreign));
  const std::string refusal = "zav: " + script + ": the script's source is missing and its compiled image " +
                              dir.path() + "/app/Bin/hello.bin was built by another engine; not run\n";
  struct Row {
    int64_t mode;
  };
  const Row rows[] = {{kBinModeDefault}, {kBinModeUseBins}, {kBinModeRecompileAll}};
  for (const Row& row : rows) {
    g_EngineSettings.binMode = row.mode;
    HaltErrorCount = 0;
    int64_t index = -1, result = -1;
    std::string out;
    const std::string err = Capture(2, [&] {
      out = Capture(1, [&] { result = RunScriptFile(script.c_str(), 1, 0, &index); });
    });
    EXPECT_EQ(result, 0) << row.mode;
    EXPECT_EQ(index, 0) << row.mode;
    EXPECT_EQ(HaltErrorCount, 1u) << row.mode;
    EXPECT_EQ(out, "") << row.mode;
    EXPECT_EQ(err, refusal) << row.mode;
  }
}

// An SBIN output never looks at the image: it compiles, and here the
// source is missing.
TEST_F(RunScript, AnSbinOutputCompilesWhateverTheImage) {
  Scratch dir;
  const std::string script = dir / "hello.zav";
  WriteText(dir / "Bin/hello.bin", MakeBin(BinParts{}));
  g_EngineSettings.offSbin = 1;
  std::string out;
  const std::string err = Capture(2, [&] { out = Capture(1, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); }); });
  EXPECT_EQ(out, "Fatal Error: Couldn't read file to buffer: " + script + "\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(HaltErrorCount, 1u);
}

// An SBIN compile parses, then the object writer compiles and writes the
// object (named by -onm) and hands over no image.
TEST_F(RunScript, AnSbinCompileWritesTheObjectAndHandsOverNoImage) {
  Scratch dir;
  const std::string lib = dir / "lib";
  g_EngineSettings.offSbin = 1;
  g_EngineSettings.outputName = lib.c_str();
  uint8_t* image = nullptr;
  uint64_t size = 0;
  std::string out;
  const std::string err = Compile("/x/a.zav", "void main() { }", &image, &size, &out);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(MaskRun(out), "Compilation started, @TIME@\nCompilation finished, @TIME@\nSyntax phase:@ELAPSED@\n");
  EXPECT_NE(err.find("~7PATH=" + lib + ".sbin\n"), std::string::npos) << err;
  EXPECT_NE(err.find("SBIN written: " + lib + ".sbin ("), std::string::npos) << err;
  EXPECT_EQ(HaltErrorCount, 0u);
  EXPECT_TRUE(std::filesystem::exists(lib + ".sbin"));
  EXPECT_FALSE(std::filesystem::exists(lib + ".sbin.dbg.tmp"));
}

// ---- Through the executable, over several runs ---------------------------------

struct ZavRun {
  std::string out, err;
  int code = -1;
};

// build/bin/zav with the words in the folder, without ZAV_ variables but
// the settings given ("NAME=value").
ZavRun Zav(const std::string& dir, std::vector<std::string> words, std::vector<std::string> settings = {}) {
  words.insert(words.begin(), ZAV_EXE);
  const std::string out = dir + "/.out", err = dir + "/.err";
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "ZAV_", 4) != 0) env.push_back(*e);
    }
    for (std::string& setting : settings) env.push_back(setting.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int r = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || r < 0 || chdir(dir.c_str()) != 0) _exit(125);
    dup2(o, 1);
    dup2(r, 2);
    execve(argv[0], argv.data(), env.data());
    _exit(126);
  }
  int status = 0;
  ZavRun run;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
  run.out = MaskRun(ReadText(out));
  run.err = zav_test::WithoutPluginBanner(ReadText(err));
  unlink(out.c_str());
  unlink(err.c_str());
  return run;
}

// Sets a file's modification time to seconds.
void SetMtime(const std::string& path, time_t seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// The script's digest, which the image's trailer holds, is taken from the
// bytes of the same open that gives the script's stamp: an edit that puts
// the script's time back is still found by its bytes, in one read or in
// many, and an unchanged script of many reads still runs its image. A run
// that compiles whatever the image says (recompile) takes the digest of the
// text it compiles: it finds the edit all the same, and the image it writes
// is the one the next run takes.
TEST_F(RunScript, AnEditThatKeepsTheScriptsTimeIsFoundByItsBytes) {
  const std::string wide(40000, ' ');  // more than one read of the digest
  struct Row {
    const char* change;
    std::string before;
    std::string after;
  };
  const Row rows[] = {
      {"same length", "int a;\n", "int b;\n"},
      {"longer", "int a;\n", "int a; int b;\n"},
      {"emptied", "int a;\n", ""},
      {"many reads, last one changed", "int a;\n//" + wide + "\n", "int a;\n//" + wide + "x\n"},
      {"many reads, first one changed", "int a;\n//" + wide + "\n", "int c;\n//" + wide + "\n"},
      {"many reads, unchanged", "int a;\n//" + wide + "\n", "int a;\n//" + wide + "\n"},
  };
  for (const bool forced : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.change) + (forced ? ", recompiled" : ""));
      Scratch dir;
      const std::string script = dir / "main.zav";
      WriteText(script, row.before);
      SetMtime(script, 1000000000);  // long before the image
      std::string out = Capture(1, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); });
      ASSERT_EQ(MaskRun(out), kCompileLines);
      WriteText(script, row.after);
      SetMtime(script, 1000000000);
      g_EngineSettings.recompile = forced ? 1 : 0;
      std::string err;
      out = Capture(1, [&] { err = Capture(2, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); }); });
      g_EngineSettings.recompile = 0;
      const bool changed = row.before != row.after;
      EXPECT_EQ(MaskRun(out), changed ? "[bin-mode] sources changed (a dependency's content; mtime unchanged): "
                                        "ignoring .bin, will compile: " +
                                            script + "\n" + kCompileLines
                                      : (forced ? kCompileLines : ""));
      EXPECT_EQ(err, "");
      // The image now there is the edited script's.
      out = Capture(1, [&] { err = Capture(2, [&] { (void)RunScriptFile(script.c_str(), 1, 0, nullptr); }); });
      EXPECT_EQ(MaskRun(out), "");
      EXPECT_EQ(err, "");
      EXPECT_EQ(HaltErrorCount, 0u);
    }
  }
}

// -off sbin through the executable: the object of a native module, read
// back part by part, agrees with its header, its summary line and the
// functions and global of the source; no side file is left.
TEST(ScriptRuns, OffSbinWritesANativeObjectAndItsSummaryLine) {
  Scratch dir;
  WriteText(dir / "lib.zav",
            "native_only_flag 1\nint counter = 3;\nint twice(int a) { return a + a; }\n"
            "int add(int a, int b) { return twice(a) + b + counter; }\n");
  const ZavRun run = Zav(dir.path(), {"-quiet", "-off", "sbin", "-onm", "lib", "lib.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Compilation started, @TIME@\nCompilation finished, @TIME@\nSyntax phase:@ELAPSED@\n");
  EXPECT_FALSE(Exists(dir / "lib.sbin.dbg.tmp"));
  const std::string bytes = ReadText(dir / "lib.sbin");
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  namespace lk = zav::link;
  lk::SbinHeader h{};
  ASSERT_TRUE(lk::DecodeSbinHeader(b, bytes.size(), &h));
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.arch, lk::kSbinArchX64);
  EXPECT_EQ(h.headerWord12, 1u);
  EXPECT_EQ(h.entryOffset, 0u);
  const lk::SbinLayout l = lk::SbinPartOffsets(h);
  // The debug section follows the string table and the header says so, and
  // that the code is native.
  EXPECT_EQ(h.flags, lk::kSbinFlagDebug | lk::kSbinFlagNativeForm);
  ASSERT_GE(bytes.size(), l.debug + 4);
  EXPECT_EQ(bytes.compare(l.debug, 4, "DBGE"), 0);

  unsigned code = 0, data = 0, symbols = 0, exported = 0, relocs = 0;
  const size_t at = run.err.find("SBIN written: lib.sbin (");
  ASSERT_NE(at, std::string::npos) << run.err;
  ASSERT_EQ(std::sscanf(run.err.c_str() + at,
                        "SBIN written: lib.sbin (%u bytes code, %u bytes data, %u symbols, %u exported, %u WP-F relocs)",
                        &code, &data, &symbols, &exported, &relocs),
            5);
  EXPECT_EQ(code, h.codeSize);
  EXPECT_EQ(data, h.dataSize);
  EXPECT_EQ(symbols, h.symbolCount);
  EXPECT_EQ(relocs, h.relocCount);

  auto name = [&](uint32_t offset) {
    return std::string(lk::SbinName(b + l.strings, h.stringsSize, offset));
  };
  for (uint32_t i = 0; i < h.relocCount; ++i) {
    const lk::SbinReloc r = lk::DecodeSbinReloc(b + l.relocs + 16 * i);
    EXPECT_TRUE(r.kind == 1 || (r.kind >= 4 && r.kind <= 7)) << i;
    EXPECT_LT(r.site, r.siteSection == 0 ? h.codeSize : h.dataSize) << i;
    EXPECT_TRUE(r.symbol == 0 || r.symbol == lk::kSbinNoSymbol) << i;
  }
  unsigned global = 0;
  uint64_t lastFunction = 0;
  bool sawTwice = false, sawAdd = false, sawCounter = false;
  for (uint32_t i = 0; i < h.symbolCount; ++i) {
    const lk::SbinSymbol s = lk::DecodeSbinSymbol(b + l.symbols + 32 * i);
    const std::string n = name(s.name);
    if (i == 0) {
      EXPECT_EQ(n, "_data_anchor");
      EXPECT_EQ(s.section, lk::kSbinSectionData);
      EXPECT_EQ(s.value, 0u);
      continue;
    }
    global += s.visibility == lk::kSbinGlobal ? 1 : 0;
    if (s.kind == lk::kSbinKindFunction) {
      EXPECT_GE(s.value, lastFunction) << n;
      EXPECT_LE(s.value + s.size, h.codeSize) << n;
      lastFunction = s.value;
      sawTwice = sawTwice || n == "twice$$1:0i";
      sawAdd = sawAdd || n == "add$$2:0i0i";
    } else {
      EXPECT_EQ(s.kind, lk::kSbinKindData) << n;
      EXPECT_EQ(s.section, lk::kSbinSectionData) << n;
      EXPECT_LE(s.value + s.size, h.dataSize) << n;
      sawCounter = sawCounter || n == "counter";
    }
  }
  EXPECT_TRUE(sawTwice && sawAdd && sawCounter);
  EXPECT_EQ(global, exported);
  for (uint32_t i = 0; i < h.importCount; ++i) {
    const lk::SbinImport r = lk::DecodeSbinImport(b + l.imports + 16 * i);
    EXPECT_NE(name(r.name), "") << i;
    EXPECT_EQ(r.name2, 0u) << i;
  }
  ASSERT_GT(h.stringsSize, 0u);
  EXPECT_EQ(b[l.strings], 0);
  EXPECT_EQ(b[l.strings + h.stringsSize - 1], 0);
}

// Objects that -off sbin wrote, linked by -off sbin -sbin ...: one object
// with both modules' functions, their module text symbols and the summary
// line that agrees with its header; the same object twice and a file that
// is no object are refused with exit status 1 and nothing written.
TEST(ScriptRuns, OffSbinLinksCompiledObjects) {
  Scratch dir;
  WriteText(dir / "a.zav", "native_only_flag 1\nint twice(int a) { return a + a; }\n");
  WriteText(dir / "b.zav", "native_only_flag 1\nint counter = 3;\nint thrice(int a) { return a * 3 + counter; }\n");
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-off", "sbin", "-onm", "a", "a.zav"}).code, 0);
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-off", "sbin", "-onm", "b", "b.zav"}).code, 0);
  const ZavRun run = Zav(dir.path(), {"-off", "sbin", "-sbin", "a.sbin", "-sbin", "b.sbin", "-onm", "ab"});
  EXPECT_EQ(run.code, 0) << run.err;
  namespace lk = zav::link;
  auto header = [](const std::string& bytes) {
    lk::SbinHeader h{};
    EXPECT_TRUE(lk::DecodeSbinHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &h));
    return h;
  };
  const std::string a = ReadText(dir / "a.sbin");
  const std::string b = ReadText(dir / "b.sbin");
  const std::string bytes = ReadText(dir / "ab.sbin");
  const lk::SbinHeader h = header(bytes);
  const lk::SbinLayout l = lk::SbinPartOffsets(h);
  ASSERT_LE(l.debug, bytes.size());
  // The inputs' debug sections are merged into one after the string table.
  EXPECT_EQ(header(a).flags, lk::kSbinFlagDebug | lk::kSbinFlagNativeForm);
  EXPECT_EQ(h.flags, lk::kSbinFlagDebug | lk::kSbinFlagNativeForm);
  ASSERT_GE(bytes.size(), l.debug + 4);
  EXPECT_EQ(bytes.compare(l.debug, 4, "DBGE"), 0);
  EXPECT_EQ(h.symbolCount, header(a).symbolCount + header(b).symbolCount + 4 +
                               (h.codeSize > header(a).codeSize + header(b).codeSize ? 1 : 0));

  unsigned modules = 0, symbols = 0, exported = 0, entry = 0;
  unsigned long long code = 0, data = 0;
  const size_t at = run.err.find("SBIN linked: ab.sbin (");
  ASSERT_NE(at, std::string::npos) << run.err;
  ASSERT_EQ(std::sscanf(run.err.c_str() + at,
                        "SBIN linked: ab.sbin (%u modules, %llu code, %llu data, %u syms, %u exported, entry 0x%x)",
                        &modules, &code, &data, &symbols, &exported, &entry),
            6);
  EXPECT_EQ(modules, 2u);
  EXPECT_EQ(code, h.codeSize);
  EXPECT_EQ(data, h.dataSize);
  EXPECT_EQ(symbols, h.symbolCount);
  std::vector<std::string> names;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (uint32_t i = 0; i < h.symbolCount; ++i) {
    names.emplace_back(lk::SbinName(p + l.strings, h.stringsSize, lk::DecodeSbinSymbol(p + l.symbols + 32 * i).name));
  }
  auto has = [&](const std::string& prefix) {
    for (const std::string& n : names) {
      if (n.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("twice$$"));
  EXPECT_TRUE(has("thrice$$"));
  EXPECT_TRUE(has("__zav_mod_text_begin_a"));
  EXPECT_TRUE(has("__zav_mod_text_end_b"));

  const ZavRun twice = Zav(dir.path(), {"-off", "sbin", "-sbin", "a.sbin", "-sbin", "a.sbin", "-onm", "aa"});
  EXPECT_EQ(twice.code, 1);
  EXPECT_NE(twice.err.find("Error: multiple definition of '__zav_mod_text_begin_a' (? and ?)\n"), std::string::npos)
      << twice.err;
  EXPECT_FALSE(Exists(dir / "aa.sbin"));

  const ZavRun bad = Zav(dir.path(), {"-off", "sbin", "-sbin", "a.sbin", "-sbin", "a.zav", "-onm", "az"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("LinkSbinModules: 'a.zav' "), std::string::npos) << bad.err;
  EXPECT_FALSE(Exists(dir / "az.sbin"));
}

// The targets that llvm-mc reads in ARM64 words at a run-time address: a
// bl gives its destination, an adrp + add pair the address it forms.
std::vector<uint64_t> ArmTargets(const std::vector<std::pair<uint64_t, std::vector<uint32_t>>>& sites) {
  std::string input;
  for (const auto& [pc, words] : sites) {
    for (uint32_t w : words) {
      char b[32];
      std::snprintf(b, sizeof b, "0x%02x 0x%02x 0x%02x 0x%02x\n", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF,
                    w >> 24);
      input += b;
    }
  }
  const std::vector<std::string> text =
      zav_test::Instructions(zav_test::RunLlvmMc("--disassemble -triple=aarch64", input));
  std::vector<uint64_t> out;
  size_t k = 0;
  auto immediate = [](const std::string& t) {
    const size_t hash = t.rfind('#');
    return hash == std::string::npos ? int64_t{0} : std::stoll(t.substr(hash + 1), nullptr, 0);
  };
  for (const auto& [pc, words] : sites) {
    if (k + words.size() > text.size()) break;
    const std::string& first = text[k];
    if (words.size() == 1 && first.rfind("bl ", 0) == 0) {
      out.push_back(pc + static_cast<uint64_t>(immediate(first)));
    } else if (words.size() == 2 && first.rfind("adrp ", 0) == 0 && text[k + 1].rfind("add ", 0) == 0) {
      out.push_back((pc & ~0xFFFull) + static_cast<uint64_t>(immediate(first)) +
                    static_cast<uint64_t>(immediate(text[k + 1])));
    } else {
      out.push_back(0);
    }
    k += words.size();
  }
  return out;
}

uint32_t u32of(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// -off macho writes an ARM64 object as a Mach-O executable with the
// switches of the command line: the summary names the entry, the header
// carries the build version asked for, the settings that cannot be met are
// refused with exit code 1, and a function no input defines is a C import.
TEST(ScriptRuns, ArmObjectBecomesAMachOImage) {
  Scratch dir;
  WriteText(dir / "a.zav", "native_only_flag 1\nint counter = 3;\nint twice(int a) { return a + a + counter; }\n");
  WriteText(dir / "b.zav", "native_only_flag 1\nint twice(int a);\nint main() { return twice(4); }\n");
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-arch", "arm64", "-off", "sbin", "-onm", "a", "a.zav"}).code, 0);
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-arch", "arm64", "-off", "sbin", "-onm", "b", "b.zav"}).code, 0);

  ZavRun run = Zav(dir.path(), {"-off", "macho", "-sbin", "a.sbin", "-onm", "a.macho", "-macho-platform", "7",
                                "-macho-minos", "14.2", "-macho-sdk", "17"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("Mach-O written: a.macho (entry (first) @ code+0x"), std::string::npos) << run.err;
  const std::string image = ReadText(dir / "a.macho");
  ASSERT_GT(image.size(), 32u);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, image.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(0), 0xFEEDFACFu);
  size_t at = 32;
  uint32_t platform = 0, minos = 0, sdk = 0;
  for (uint32_t i = 0; i < u32(16) && at + 24 <= image.size(); ++i, at += u32(at + 4)) {
    if (u32(at) == 50) {
      platform = u32(at + 8);
      minos = u32(at + 12);
      sdk = u32(at + 16);
    }
  }
  EXPECT_EQ(platform, 7u);
  EXPECT_EQ(minos, 0x000E0200u);
  EXPECT_EQ(sdk, 0x00110000u);

  run = Zav(dir.path(), {"-off", "macho", "-sbin", "a.sbin", "-onm", "jit.macho", "-macho-jit", "-macho-platform", "2"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("SbinToMachO: -macho-jit: iOS allows no runtime code generation (no MAP_JIT for apps; "
                         "the AOT path)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(access((dir / "jit.macho").c_str(), F_OK), 0);

  // b alone leaves twice to C: it is bound to libSystem and listed.
  run = Zav(dir.path(), {"-off", "macho", "-sbin", "b.sbin", "-onm", "b.macho", "-entry", "main"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("Mach-O C imports (1): twice\nMach-O written: b.macho (entry main @ code+0x"),
            std::string::npos)
      << run.err;
  // The dylib switches reach the binding: with a list for the only dylib
  // that lacks twice, -macho-traps binds it to a trap stub, which needs
  // the platform's routine in the image.
  WriteText(dir / "syms.txt", "puts\n");
  run = Zav(dir.path(), {"-off", "macho", "-sbin", "b.sbin", "-onm", "t.macho", "-macho-dylibs", "/usr/lib/libc.dylib",
                         "-macho-libsyms", "syms.txt", "-macho-traps"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("SbinToMachO: 1 unresolved names bound to trap stubs (-macho-traps): twice\n"
                         "SbinToMachO: in 'b.sbin':\n"
                         "SbinToMachO: -macho-traps needs platform_unresolved_import (platform.zav) in the image\n"),
            std::string::npos)
      << run.err;

  // -macho-debug puts entitlements into the signature: it grows.
  auto signatureSize = [&](const std::string& path) {
    const std::string f = ReadText(dir / path);
    uint32_t size = 0;
    size_t p = 32;
    for (uint32_t i = 0; f.size() >= 32 && i < u32of(f, 16) && p + 16 <= f.size(); ++i, p += u32of(f, p + 4)) {
      if (u32of(f, p) == 29) size = u32of(f, p + 12);
    }
    return size;
  };
  ASSERT_EQ(Zav(dir.path(), {"-off", "macho", "-sbin", "a.sbin", "-onm", "d.macho", "-macho-debug"}).code, 0);
  EXPECT_GT(signatureSize("d.macho"), signatureSize("a.macho"));

  run = Zav(dir.path(), {"-off", "macho", "-sbin", "a.sbin", "-onm", "none.macho", "-entry", "nosuch"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("SbinToMachO: entry symbol 'nosuch' not found\n"), std::string::npos) << run.err;
}

// Compiled ARM64 modules linked into one Mach-O image: the link keeps
// function pointers in the data and one module takes the other's function
// address, so C could call into the image. Every such function gets an
// entry stub that loads its address into x17 and branches to the enter
// routine after the last stub; the thread-key functions become C imports,
// and the data words that held a function's code offset hold its stub.
TEST(ScriptRuns, LinkedArmModulesAreEnteredThroughEntryStubs) {
  Scratch dir;
  WriteText(dir / "a.zav", "native_only_flag 1\nint counter = 3;\nint twice(int a) { return a + a + counter; }\n");
  WriteText(dir / "b.zav",
            "native_only_flag 1\nint twice(int a);\nint main() { return twice(4); }\n"
            "int64 where() { int64 p = twice; return p; }\n");
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-arch", "arm64", "-off", "sbin", "-onm", "a", "a.zav"}).code, 0);
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-arch", "arm64", "-off", "sbin", "-onm", "b", "b.zav"}).code, 0);
  const ZavRun run =
      Zav(dir.path(), {"-off", "macho", "-sbin", "b.sbin", "-sbin", "a.sbin", "-onm", "ab.macho", "-entry", "main"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string summary = "Mach-O C imports (2): pthread_key_create pthread_setspecific\nMach-O written: ab.macho";
  const size_t at = run.err.find(summary);
  ASSERT_NE(at, std::string::npos) << run.err;
  const size_t bytes = run.err.find(" code bytes)", at);
  const uint64_t codeSize = std::stoull(run.err.substr(run.err.rfind(", ", bytes) + 2));

  const std::string f = ReadText(dir / "ab.macho");
  uint64_t text = 0, textSize = 0, textOffset = 0, dataOffset = 0, dataFile = 0;
  size_t p = 32;
  for (uint32_t i = 0; f.size() >= 32 && i < u32of(f, 16) && p + 72 <= f.size(); ++i, p += u32of(f, p + 4)) {
    if (u32of(f, p) != 0x19) continue;  // LC_SEGMENT_64
    const std::string seg = f.substr(p + 8, 16).c_str();
    uint64_t v[3];
    std::memcpy(v, f.data() + p + 72 + 32, 16);  // the first section's address and size
    if (seg == "__TEXT") {
      text = v[0];
      textSize = v[1];
      textOffset = u32of(f, p + 72 + 48);
    } else if (seg == "__DATA") {
      std::memcpy(&dataOffset, f.data() + p + 40, 8);
      std::memcpy(&dataFile, f.data() + p + 48, 8);
    }
  }
  const uint64_t stubs = text + 384 + 2 * 128, fixed = 384 + 2 * 128 + 960 + codeSize;
  ASSERT_GT(textSize, fixed);
  ASSERT_EQ((textSize - fixed) % 16, 0u);
  const uint64_t count = (textSize - fixed) / 16, enter = stubs + 16 * count, code = enter + 960;
  auto word = [&](uint64_t address) { return u32of(f, textOffset + (address - text)); };
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t s = stubs + 16 * i;
    const uint32_t adrp = word(s), add = word(s + 4), b = word(s + 8);
    EXPECT_EQ(adrp & 0x9F00001Fu, 0x90000011u) << i;  // adrp x17
    EXPECT_EQ(add & 0xFFC003FFu, 0x91000231u) << i;   // add x17, x17, #lo12
    int64_t pages = static_cast<int64_t>(((adrp >> 5) & 0x7FFFF) << 2 | ((adrp >> 29) & 3));
    if (pages & (1 << 20)) pages -= 1 << 21;
    const uint64_t target = (s & ~0xFFFull) + static_cast<uint64_t>(pages * 4096) + ((add >> 10) & 0xFFF);
    EXPECT_GE(target, code) << i;
    EXPECT_LT(target, code + codeSize) << i;
    EXPECT_EQ(b >> 26, 0x5u) << i;  // b
    EXPECT_EQ(s + 8 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(b << 6) >> 6) * 4), enter) << i;
    EXPECT_EQ(word(s + 12), 0xD503201Fu) << i;
  }
  uint64_t toStubs = 0;
  for (uint64_t q = 0; q + 8 <= dataFile; q += 8) {
    uint64_t v = 0;
    std::memcpy(&v, f.data() + dataOffset + q, 8);
    if (v >= stubs && v < enter && (v - stubs) % 16 == 0) ++toStubs;
  }
  EXPECT_GT(toStubs, 0u);
}

// ARM64 objects that -arch arm64 -off sbin wrote, linked by -off sbin and
// then leaf-linked as an ARM64 image writer does at its run-time
// addresses: every code data reference and the address of the other
// object's function become adrp + add pairs to them, the call between the
// objects reaches its function, and llvm-mc reads those targets in the words.
TEST(ScriptRuns, ArmObjectsLinkAndLeafLinkToTheirTargets) {
  if (zav_test::LlvmMc() == nullptr) GTEST_SKIP() << "llvm-mc is not installed: the words are not read back";
  Scratch dir;
  WriteText(dir / "a.zav", "native_only_flag 1\nint counter = 3;\nint twice(int a) { return a + a + counter; }\n");
  WriteText(dir / "b.zav",
            "native_only_flag 1\nint twice(int a);\nint total = 5;\n"
            "int thrice(int a) { return twice(a) + a + total; }\nint64 where() { int64 p = twice; return p; }\n");
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-arch", "arm64", "-off", "sbin", "-onm", "a", "a.zav"}).code, 0);
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-arch", "arm64", "-off", "sbin", "-onm", "b", "b.zav"}).code, 0);
  const ZavRun run = Zav(dir.path(), {"-off", "sbin", "-sbin", "a.sbin", "-sbin", "b.sbin", "-onm", "ab"});
  ASSERT_EQ(run.code, 0) << run.err;

  namespace lk = zav::link;
  const std::string bytes = ReadText(dir / "ab.sbin");
  const auto* image = reinterpret_cast<const uint8_t*>(bytes.data());
  lk::SbinHeader h{};
  ASSERT_TRUE(lk::DecodeSbinHeader(image, bytes.size(), &h));
  EXPECT_EQ(h.arch, lk::kSbinArchArm64);
  const lk::SbinLayout l = lk::SbinPartOffsets(h);
  ASSERT_LE(l.debug, bytes.size());
  const auto symbols = static_cast<uint32_t>(l.symbols), strings = static_cast<uint32_t>(l.strings);
  const int64_t twice = lk::LinkFindSymbol(image, symbols, strings, h.symbolCount, "twice", 5);
  ASSERT_GT(twice, 0) << "found by its base name";
  lk::LinkDropSymbolIndex();

  const uint64_t codeAt = 0x100004000;
  const uint64_t dataAt = codeAt + ((h.codeSize + 0x3FFF) & ~0x3FFFull);
  std::vector<uint8_t> code(image + l.code, image + l.code + h.codeSize);
  int64_t linked = 0;
  const std::string err = zav_test::Capture(2, [&] {
    linked = lk::LeafLinkImports(image, code.data(), static_cast<uint32_t>(code.size()), symbols, strings, codeAt,
                                 dataAt, "SbinToElfArm64", nullptr, nullptr, 0, 0, nullptr, 0, 0, 0);
  });
  ASSERT_EQ(linked, 1) << err;
  EXPECT_EQ(err.find("unresolved"), std::string::npos) << err;
  const int64_t chain = lk::FindModuleInitChain(image, code.data(), code.size(), symbols, strings, 1);
  EXPECT_GE(chain, 0);

  // What each site must reach, and the words there after the leaf link.
  std::vector<std::pair<uint64_t, std::vector<uint32_t>>> sites;
  std::vector<uint64_t> expected;
  auto word = [&](uint64_t at) { return lk::LinkGet32(code.data() + at); };
  unsigned dataRefs = 0, calls = 0, addresses = 0;
  for (uint32_t i = 0; i < h.relocCount; ++i) {
    const lk::SbinReloc r = lk::DecodeSbinReloc(image + l.relocs + 16 * i);
    if (r.kind != lk::kRelocRipData || r.siteSection != 0) continue;
    uint64_t addend = 0;
    ASSERT_EQ(lk::ReadAdrpAddPair(image + l.code + r.site, &addend), 0) << r.site;
    uint64_t base = 0;
    if (r.symbol != lk::kSbinNoSymbol) {
      const lk::SbinSymbol s = lk::DecodeSbinSymbol(image + l.symbols + 32 * r.symbol);
      base = s.value + (s.section == lk::kSbinSectionBss ? h.dataSize : 0);
    }
    sites.push_back({codeAt + r.site, {word(r.site), word(r.site + 4)}});
    expected.push_back(dataAt + base + addend);
    ++dataRefs;
  }
  for (uint32_t i = 0; i < h.importCount; ++i) {
    const lk::SbinImport r = lk::DecodeSbinImport(image + l.imports + 16 * i);
    const std::string name(lk::SbinName(image + l.strings, h.stringsSize, r.name));
    if (name.rfind("twice$$", 0) != 0 || r.site + 8 > h.codeSize) continue;
    const bool isBl = (word(r.site) & 0xFC000000) == 0x94000000;
    if ((r.flags & lk::kImportPcrel) == 0 && !isBl) continue;  // the call is a plain extern import
    sites.push_back({codeAt + r.site, isBl ? std::vector<uint32_t>{word(r.site)}
                                           : std::vector<uint32_t>{word(r.site), word(r.site + 4)}});
    expected.push_back(codeAt + static_cast<uint64_t>(twice));
    ++(isBl ? calls : addresses);
  }
  EXPECT_GE(dataRefs, 2u) << "counter and total";
  EXPECT_GE(calls, 1u);
  EXPECT_GE(addresses, 1u);
  EXPECT_EQ(ArmTargets(sites), expected);
}

// A function address taken in one compiled object reaches the function the
// other object defines; the weak one nothing defines loads 0; linked alone,
// the object keeps its unresolved import with a warning.
TEST(ScriptRuns, OffSbinLinksAFunctionAddressBetweenObjects) {
  Scratch dir;
  WriteText(dir / "a.zav", "native_only_flag 1\nint twice(int a) { return a + a; }\n");
  WriteText(dir / "b.zav",
            "native_only_flag 1\nint twice(int a);\nint maybe(int a) __attribute__((weak));\n"
            "int64 pick(int a) { int64 p; if (a) p = twice; else p = maybe; return p; }\n");
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-off", "sbin", "-onm", "a", "a.zav"}).code, 0);
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-off", "sbin", "-onm", "b", "b.zav"}).code, 0);
  const ZavRun run = Zav(dir.path(), {"-off", "sbin", "-sbin", "a.sbin", "-sbin", "b.sbin", "-onm", "ab"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: resolved 1 PCREL function imports (post-dedup)\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << run.err;

  namespace lk = zav::link;
  const std::string bytes = ReadText(dir / "ab.sbin");
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  lk::SbinHeader h{};
  ASSERT_TRUE(lk::DecodeSbinHeader(p, bytes.size(), &h));
  const lk::SbinLayout l = lk::SbinPartOffsets(h);
  ASSERT_LE(l.debug, bytes.size());
  auto name = [&](uint32_t offset) { return std::string(lk::SbinName(p + l.strings, h.stringsSize, offset)); };
  uint64_t twice = 0;
  for (uint32_t i = 0; i < h.symbolCount; ++i) {
    const lk::SbinSymbol s = lk::DecodeSbinSymbol(p + l.symbols + 32 * i);
    if (name(s.name) == "twice$$1:0i" && s.visibility == lk::kSbinGlobal) twice = s.value;
  }
  ASSERT_NE(twice, 0u);
  unsigned seen = 0;
  for (uint32_t i = 0; i < h.importCount; ++i) {
    const lk::SbinImport r = lk::DecodeSbinImport(p + l.imports + 16 * i);
    if ((r.flags & lk::kImportPcrel) == 0 || r.site < 3 || r.site + 4 > h.codeSize) continue;
    const uint8_t* site = p + l.code + r.site;
    if (name(r.name) == "twice$$1:0i") {
      ++seen;
      EXPECT_EQ(site[-2], 0x8D) << "a lea";
      EXPECT_EQ(lk::SbinGet32(site, 0), static_cast<uint32_t>(twice - (r.site + 4)));
    } else if (name(r.name).rfind("maybe$$", 0) == 0) {
      ++seen;
      EXPECT_NE(r.flags & lk::kImportWeak, 0u);
      EXPECT_EQ(site[-2], 0xC7) << "the lea became a mov of 0";
      EXPECT_EQ(lk::SbinGet32(site, 0), 0u);
    }
  }
  EXPECT_EQ(seen, 2u);

  const ZavRun alone = Zav(dir.path(), {"-off", "sbin", "-sbin", "b.sbin", "-onm", "bb"});
  EXPECT_EQ(alone.code, 0) << alone.err;
  EXPECT_NE(alone.err.find("LinkSbinModules: WARNING unresolved PCREL import 'twice$$1:0i' (code slot 0x"),
            std::string::npos)
      << alone.err;
  EXPECT_NE(alone.err.find("LinkSbinModules: 1 PCREL imports UNRESOLVED"), std::string::npos) << alone.err;
  EXPECT_TRUE(Exists(dir / "bb.sbin"));
}

// A compiled object linked alone: the address of a function nothing
// defines is reported with its input, bound to a trap stub, and refused by
// an allow-list that lacks the function.
TEST(ScriptRuns, OffSbinReportsAnUnresolvedImportAndChecksTheAllowList) {
  Scratch dir;
  WriteText(dir / "use.zav", "native_only_flag 1\nint twice(int a);\nint64 pick() { int64 p; p = twice; return p; }\n");
  ASSERT_EQ(Zav(dir.path(), {"-quiet", "-off", "sbin", "-onm", "use", "use.zav"}).code, 0);
  const std::vector<std::string> link = {"-off", "sbin", "-sbin", "use.sbin", "-onm", "linked"};
  const ZavRun run = Zav(dir.path(), link);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: 1 unresolved symbols, 1 references (each bound to a trap stub: "
                         "\"unresolved import <name>\", exit 127):\n  twice$$1:0i"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(" refs=1    from: use\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: 1 trap stubs at code+0x"), std::string::npos) << run.err;
  EXPECT_TRUE(Exists(dir / "linked.sbin"));

  WriteText(dir / "allowed", "# the helpers of the host\ntwice\n");
  WriteText(dir / "refused", "thrice\n");
  const ZavRun allowed = Zav(dir.path(), link, {"ZAV_LINK_STRICT=allowed"});
  EXPECT_EQ(allowed.code, 0) << allowed.err;
  EXPECT_NE(allowed.err.find("LinkSbinModules: ZAV_LINK_STRICT: all 1 unresolved imports are in the allow-list\n"),
            std::string::npos)
      << allowed.err;
  std::filesystem::remove(dir / "linked.sbin");
  const ZavRun refused = Zav(dir.path(), link, {"ZAV_LINK_STRICT=refused"});
  EXPECT_NE(refused.code, 0);
  EXPECT_NE(refused.err.find("LinkSbinModules: ERROR unresolved import NOT in the allow-list: twice\n"
                             "LinkSbinModules: FATAL 1 unresolved import(s) outside the allow-list refused: link "
                             "failed\n"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(Exists(dir / "linked.sbin"));
}

TEST(ScriptRuns, TheFirstRunCompilesTheSecondLoadsATouchRecompiles) {
  Scratch dir;
  const std::string script = dir / "main.zav";
  WriteText(script, "void main()\n{\n   int a;\n}\n");
  ZavRun run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kCompileLines);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(Exists(dir / "Bin/main.bin"));
  const std::string written = ReadText(dir / "Bin/main.bin");
  EXPECT_EQ(written.compare(0, 8, std::string("ZAV \0\0\0\0", 8)), 0);
  EXPECT_EQ(written.compare(written.size() - 8, 8, "ZAVDEPS1"), 0);

  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  struct stat st {};
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  SetMtime(script, st.st_mtime + 5);
  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "[bin-mode] mtime mismatch: ignoring .bin, will compile: " + script + "\n" + kCompileLines);
  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.out, "");

  // The written image passes the checks of a -b run too.
  run = Zav(dir.path(), {"-quiet", "-b", "Bin/main.bin"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// In a forked child: build/bin/zav -quiet main.zav, without ZAV_ variables.
[[noreturn]] void ExecZavOnMain() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZAV_", 4) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  std::string exe = ZAV_EXE, quiet = "-quiet", name = "main.zav";
  char* argv[] = {exe.data(), quiet.data(), name.data(), nullptr};
  execve(argv[0], argv, env.data());
  _exit(126);
}

// Runs zav -quiet main.zav in the folder with its standard output into a
// pipe nobody reads, and its error stream there too or into the file
// errPath; the wait status. A processor-time limit turns a run that loops
// on its broken pipe into a failure, not a hang.
int RunIntoBrokenPipe(const std::string& dir, const std::string& errPath) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  close(pipe_fds[0]);  // nobody reads: every write of the script breaks the pipe
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit cpu = {20, 20};
    const int err = errPath.empty() ? pipe_fds[1] : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(125);
    dup2(pipe_fds[1], 1);
    dup2(err, 2);
    ExecZavOnMain();
  }
  close(pipe_fds[1]);
  int status = 0;
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

// A script whose output and error streams go to a pipe nobody reads any
// more (`zav x.zav 2>&1 | head` once head has gone) ends, with a failure
// status; its report cannot raise the signal again for ever.
TEST(ScriptRuns, OutputIntoABrokenPipeEnds) {
  Scratch dir;
  WriteText(dir / "main.zav", "print \"one\\n\";\nprint \"two\\n\";\n");
  const int status = RunIntoBrokenPipe(dir.path(), "");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 141);
}

// Standard output into a pipe nobody reads (`zav x.zav | head -1` once head
// has gone) ends the run at the first write that breaks it, quietly and
// with a failure status; nothing after it runs.
TEST(ScriptRuns, AClosedStandardOutputEndsTheRunQuietlyAndFails) {
  Scratch dir;
  WriteText(dir / "main.zav", "print \"one\\n\";\nprint \"two\\n\";\nfopen(\"ran.txt\", \"w\");\n");
  const std::string err = dir / "err.txt";
  const int status = RunIntoBrokenPipe(dir.path(), err);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 141);
  EXPECT_EQ(zav_test::WithoutPluginBanner(ReadText(err)), "");
  EXPECT_FALSE(Exists(dir / "ran.txt"));
}

// Runs main.zav in dir with its standard output on a pipe and its standard
// input on another that stays open and silent; once the script has written
// "ready", sends it the signal. The wait status, and standard error in
// errPath. Nothing is timed: the signal goes when the script waits.
int RunAndSignal(const std::string& dir, const std::string& errPath, int signal_number) {
  int out_fds[2], in_fds[2];
  if (pipe(out_fds) != 0 || pipe(in_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || chdir(dir.c_str()) != 0) _exit(125);
    dup2(in_fds[0], 0);
    dup2(out_fds[1], 1);
    dup2(err, 2);
    close(in_fds[1]);
    close(out_fds[0]);
    ExecZavOnMain();
  }
  close(out_fds[1]);
  close(in_fds[0]);
  std::string seen;
  char c = 0;
  while (seen.find("ready") == std::string::npos && read(out_fds[0], &c, 1) == 1) seen += c;
  if (seen.find("ready") != std::string::npos) {
    // The signal is meant for the wait: it goes once the script's thread
    // sleeps (state S), which it does only in the wait after "ready".
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (;;) {
      const std::string text = ReadText(stat);
      const size_t close_paren = text.rfind(')');
      if (close_paren == std::string::npos || close_paren + 2 >= text.size()) break;  // gone
      if (text[close_paren + 2] == 'S') break;
      sched_yield();
    }
    (void)kill(pid, signal_number);
  }
  while (read(out_fds[0], &c, 1) == 1) {
  }
  close(out_fds[0]);
  int status = 0;
  const pid_t ended = waitpid(pid, &status, 0);
  close(in_fds[1]);
  return ended == pid ? status : -1;
}

// SIGTERM and SIGINT end a script wherever it waits with the signal's
// status. A wait that the signal interrupts returns (an event's WaitFor
// answers -1, a read of standard input ends) and the main code may reach
// its end before the termination thread has done its work: the run still
// ends with the signal's status, never with the script's 0.
TEST(ScriptRuns, ATerminationSignalEndsAWaitingScriptWithTheSignalsStatus) {
  struct Row {
    const char* wait;
    const char* script;
  };
  const Row rows[] = {
      {"event", "class Ev : public V_Event {}\nEv e = new Ev;\nint h = e.Create();\ne.WaitFor(h);\n"
                "print \"ready\\n\";\ne.WaitFor(h);\n"},
      {"standard input", "int h = fopen(\"/dev/stdin\", \"r\");\nprint \"ready\\n\";\nstring l = fgets(h);\n"},
      {"sleep", "print \"ready\\n\";\nSleep(600000);\n"},
  };
  for (const Row& row : rows) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(row.wait) + (signal_number == SIGTERM ? ", SIGTERM" : ", SIGINT"));
      Scratch dir;
      WriteText(dir / "main.zav", row.script);
      const std::string err = dir / "err.txt";
      const int status = RunAndSignal(dir.path(), err, signal_number);
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
      EXPECT_EQ(zav_test::WithoutPluginBanner(ReadText(err)),
                signal_number == SIGTERM ? "Caught signal SIGTERM 15\n" : "Caught signal SIGPINT(quit) 2\n");
    }
  }
}

// page.php and page.PHP share Bin/page.bin, but only the first is a
// template: an image compiled in one mode is never run for a script of the
// same bytes and time that compiles in the other. page.PHP is compiled on
// its own (where its template text does not compile) and page.php still
// runs its own image afterwards.
TEST(ScriptRuns, AnImageRunsOnlyForTheModeItWasCompiledIn) {
  Scratch dir;
  const std::string text = "hello <? print \"x\\n\"; ?>\n";
  WriteText(dir / "page.php", text);
  WriteText(dir / "page.PHP", text);
  SetMtime(dir / "page.php", 1000000000);
  SetMtime(dir / "page.PHP", 1000000000);
  ZavRun run = Zav(dir.path(), {"-quiet", "page.php"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kCompileLines + "hello x\n");

  run = Zav(dir.path(), {"-quiet", "page.PHP"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out.find("hello x"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ignoring .bin, will compile: " + (dir / "page.PHP")), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "Compilation unsuccesful\n");

  run = Zav(dir.path(), {"-quiet", "page.php"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "hello x\n");
}

// A compile that fails writes no image and leaves the one before in place;
// the next run compiles again.
TEST(ScriptRuns, AFailedCompileKeepsTheOldImageAndRunsNothing) {
  Scratch dir;
  const std::string script = dir / "main.zav";
  WriteText(script, "void main() { }\n");
  ZavRun run = Zav(dir.path(), {"-quiet", "main.zav"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string good = ReadText(dir / "Bin/main.bin");

  WriteText(script, "void main() { } }\n");
  struct stat st {};
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  SetMtime(script, st.st_mtime + 5);
  const std::string failed = "[bin-mode] mtime mismatch: ignoring .bin, will compile: " + script +
                             "\nCompilation started, @TIME@\n" + script +
                             ": Unexpected '}', string: 1\nCompilation finished, @TIME@\nSyntax "
                             "phase:@ELAPSED@\nThe programm performed exit\n";
  for (int i = 0; i < 2; ++i) {
    run = Zav(dir.path(), {"-quiet", "main.zav"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, failed);
    EXPECT_EQ(run.err, "Compilation unsuccesful\n");
    EXPECT_EQ(ReadText(dir / "Bin/main.bin"), good);
  }
}

// The command line's defines take part in the image: a run with other -D
// values (or without them) compiles again, one with the same values runs
// the image (a changed -D ran the image of the first one's values).
TEST(ScriptRuns, ACommandLineDefineTakesPartInTheImage) {
  Scratch dir;
  const std::string script = dir / "main.zav";
  WriteText(script, "#ifdef VERBOSE\nprint \"verbose \";\n#endif\nprint \"\" + LIMIT + \"\\n\";\n");
  SetMtime(script, 1000000000);  // long before any image written here
  const std::string again =
      "[bin-mode] sources changed (a dependency's content; mtime unchanged): ignoring .bin, will compile: " + script +
      "\n" + kCompileLines;
  struct Step {
    std::vector<std::string> words;
    std::string out;
  };
  const Step steps[] = {
      {{"-D", "LIMIT=9"}, kCompileLines + "9\n"},
      {{"-D", "LIMIT=9"}, "9\n"},
      {{"-D", "LIMIT=2"}, again + "2\n"},
      {{"-DS", "LIMIT=2"}, again + "2\n"},
      {{"-D", "LIMIT=2", "-D", "VERBOSE="}, again + "verbose 2\n"},
      {{"-D", "LIMIT=2", "-D", "VERBOSE="}, "verbose 2\n"},
      {{"-D", "LIMIT=2"}, again + "2\n"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> words = {"-quiet"};
    words.insert(words.end(), step.words.begin(), step.words.end());
    words.push_back("main.zav");
    SCOPED_TRACE(words[words.size() - 2]);
    const ZavRun run = Zav(dir.path(), words);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, step.out);
  }
}

// An included file is a dependency of the image: an edit compiles again
// even with its time put back, and a removal compiles again and says so.
TEST(ScriptRuns, AnEditedOrRemovedIncludeCompilesAgain) {
  Scratch dir;
  const std::string script = dir / "main.zav", inc = dir / "inc.zav.inc";
  WriteText(inc, "int k = 5;\n");
  SetMtime(inc, 1000000000);  // long before any image written here
  WriteText(script, "#include \"inc.zav.inc\"\nprint \"\" + k + \"\\n\";\n");
  SetMtime(script, 1000000000);
  ZavRun run = Zav(dir.path(), {"-quiet", "main.zav"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kCompileLines + "5\n");

  WriteText(inc, "int k = 6;\n");
  SetMtime(inc, 1000000000);
  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "[bin-mode] sources changed (a dependency's content; mtime unchanged): ignoring .bin, "
                     "will compile: " + script + "\n" + kCompileLines + "6\n");
  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.out, "6\n");

  ASSERT_EQ(unlink(inc.c_str()), 0);
  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out.rfind("[bin-mode] sources changed (" + inc + "): ignoring .bin, will compile: " + script + "\n", 0),
            0u)
      << run.out;
  EXPECT_NE(run.err.find("Included file not found: " + inc), std::string::npos) << run.err;
}

// Every byte of a compiled image is covered: whichever one is changed, the
// image fails its check before anything links or runs it. With its source
// beside it the script compiles again; without it the run is refused.
TEST(ScriptRuns, ADamagedImageIsCompiledAgainOrRefusedNeverRun) {
  Scratch dir;
  const std::string script = dir / "main.zav", image = dir / "Bin/main.bin";
  WriteText(script, "int k = 40;\nprint \"k=\" + (k + 2) + \"\\n\";\n");
  ZavRun run = Zav(dir.path(), {"-quiet", "main.zav"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string good = ReadText(image);
  ASSERT_GT(good.size(), 300u);
  char why[256];
  {
    std::string copy = good + std::string(1, '\0');  // as the reader adds it
    ASSERT_EQ(CheckBinImage(copy.data(), copy.size(), why, sizeof why), 1) << why;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    std::string copy = good + std::string(1, '\0');
    copy[i] = static_cast<char>(copy[i] ^ 0xFF);
    EXPECT_EQ(CheckBinImage(copy.data(), copy.size(), why, sizeof why), 0) << "byte " << i;
  }

  std::string damaged = good;
  damaged[32 + 220] = static_cast<char>(damaged[32 + 220] ^ 0x10);  // in the code
  WriteText(image, damaged);
  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kCompileLines + "k=42\n");
  EXPECT_EQ(run.err, "zav: " + script + ": its compiled image " + image +
                         " is refused (its bytes do not match the digest written with it (damaged)); compiling "
                         "afresh\n");
  EXPECT_EQ(ReadText(image).size(), good.size());

  WriteText(image, damaged);
  ASSERT_EQ(unlink(script.c_str()), 0);
  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out.find("k="), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("is refused (its bytes do not match the digest written with it (damaged)); not run"),
            std::string::npos)
      << run.err;
}

// zav_cfg.zav runs before the script and is compiled on every run; its
// image is written each time all the same.
TEST(ScriptRuns, TheConfigurationScriptIsCompiledEveryTime) {
  Scratch dir;
  const std::string config = dir / "zav_cfg.zav";
  WriteText(config, "int configured;\n");
  WriteText(dir / "main.zav", "void main() { }\n");
  ZavRun run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kCompileLines + kCompileLines);
  ASSERT_TRUE(Exists(dir / "Bin/zav_cfg.bin"));
  SetMtime(dir / "Bin/zav_cfg.bin", 1000);

  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "[bin-mode] zav_cfg.zav always recompiled: " + config + "\n" + kCompileLines);
  struct stat st {};
  ASSERT_EQ(stat((dir / "Bin/zav_cfg.bin").c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1000);
}

}  // namespace

namespace {

// The engine hash that an image file's trailer carries.
uint64_t TrailerEngineHash(const std::string& file) {
  BinTrailer t{};
  if (file.size() < sizeof t) return 0;
  std::memcpy(&t, file.data() + file.size() - sizeof t, sizeof t);
  return t.engineHash;
}

bool HoldsWord(const std::string& file, uint32_t word) {
  return file.find(std::string(reinterpret_cast<const char*>(&word), 4)) != std::string::npos;
}

constexpr const char* kLoopScript =
    "int n = 0;\nint i;\nfor (i = 0; i < 10; i++) n = n + i * 3;\nprint \"n=\" + n + \"\\n\";\n";
constexpr uint32_t kMovzX19Ten = 0xD2800153;  // movz x19, #10: the loop's bound

}  // namespace

// -arch arm64 compiles ARM64 code into an image that carries the ARM64
// engine identity; this machine never runs it: not straight after the
// compile, not from the cache, not with -b. A plain run compiles afresh.
TEST(ScriptRuns, ArmCodeIsCompiledAndWrittenButNeverRunHere) {
  Scratch dir;
  const std::string script = dir / "main.zav", image = dir / "Bin/main.bin";
  WriteText(script, kLoopScript);
  ZavRun run = Zav(dir.path(), {"-quiet", "-arch", "arm64", "-compile-only", "-", "main.zav"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string arm = ReadText(image);
  EXPECT_TRUE(HoldsWord(arm, kMovzX19Ten));
  EXPECT_EQ(TrailerEngineHash(arm), EngineHashOf(3));
  EXPECT_NE(EngineHashOf(3), EngineHashOf(HostCodeTarget()));
  char why[256];
  std::string copy = arm + std::string(1, '\0');  // as the reader adds it
  EXPECT_EQ(CheckBinImage(copy.data(), copy.size(), why, sizeof why), 0);
  EXPECT_STREQ(why, "it was compiled for ARM64, which this machine does not run");

  const std::string refused =
      "zav: " + script + ": compiled for ARM64; this machine runs Linux x86-64 code only, so it is not run\n";
  run = Zav(dir.path(), {"-quiet", "-arch", "arm64", "main.zav"});  // the cached ARM64 image
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, refused);
  EXPECT_EQ(run.out, "The programm performed exit\n");
  run = Zav(dir.path(), {"-quiet", "-b", "Bin/main.bin"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "zav: -b " + image +
                         ": the image is refused: it was compiled for ARM64, which this machine does not run\n");

  run = Zav(dir.path(), {"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "[bin-mode] built by another engine: ignoring .bin, will compile: " + script + "\n" +
                         kCompileLines + "n=135\n");
  const std::string host = ReadText(image);
  EXPECT_FALSE(HoldsWord(host, kMovzX19Ten));
  EXPECT_EQ(TrailerEngineHash(host), EngineHashOf(HostCodeTarget()));

  run = Zav(dir.path(), {"-quiet", "-target", "ios", "main.zav"});  // compiled afresh, then refused
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, refused);
  EXPECT_TRUE(HoldsWord(ReadText(image), kMovzX19Ten));
}

// Windows x86-64 code has its own identity: its image never passes for
// this machine's, and it is not run here either.
TEST(ScriptRuns, WindowsCodeIsNeverRunHere) {
  Scratch dir;
  const std::string script = dir / "main.zav", image = dir / "Bin/main.bin";
  WriteText(script, kLoopScript);
  ZavRun run = Zav(dir.path(), {"-quiet", "-arch", "win", "main.zav"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "zav: " + script +
                         ": compiled for Windows x86-64; this machine runs Linux x86-64 code only, so it is not "
                         "run\n");
  EXPECT_EQ(TrailerEngineHash(ReadText(image)), EngineHashOf(1));
  run = Zav(dir.path(), {"-quiet", "-arch", "x64", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "[bin-mode] built by another engine: ignoring .bin, will compile: " + script + "\n" +
                         kCompileLines + "n=135\n");
}

// The configuration script runs on this machine whatever the target of the
// script: it is compiled for the host.
TEST(ScriptRuns, TheConfigurationScriptRunsWhateverTheTarget) {
  Scratch dir;
  WriteText(dir / "zav_cfg.zav", "print \"configured\\n\";\n");
  WriteText(dir / "main.zav", kLoopScript);
  ZavRun run = Zav(dir.path(), {"-quiet", "-arch", "arm64", "main.zav"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, kCompileLines + "configured\n" + kCompileLines + "The programm performed exit\n");
  EXPECT_EQ(TrailerEngineHash(ReadText(dir / "Bin/zav_cfg.bin")), EngineHashOf(HostCodeTarget()));
  EXPECT_EQ(TrailerEngineHash(ReadText(dir / "Bin/main.bin")), EngineHashOf(3));
}
