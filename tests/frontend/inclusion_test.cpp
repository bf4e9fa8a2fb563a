// Source inclusion, constant files and the library directives, through
// parses of sources that include files of a folder of the test's own (the
// engine's folder during the test, so that engine-relative names land in
// it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/parse_dump.h"
#include "text/text.h"

namespace zav::frontend_test {
namespace {

namespace fs = std::filesystem;

// A fresh folder that is the engine's folder while the test runs.
class Inclusion : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zav-inclusion-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    savedExeDir_ = ExeDirText() != nullptr ? ExeDirText() : "";
    SetExeDir((dir_ + "/").c_str());
  }
  void TearDown() override {
    SetExeDir(savedExeDir_.c_str());
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Parses the source as the file main.zav of the given folder (the
  // test's folder when empty).
  void Parse(ParseFixture& f, const std::string& source, const std::string& folder = "") {
    mainName_ = (folder.empty() ? dir_ : folder) + "/main.zav";
    f.parser->scanner->fileName = mainName_.c_str();
    f.Parse(source);
  }

  std::string dir_;

 private:
  std::string savedExeDir_;
  std::string mainName_;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Inclusion, FilesAreFoundWhereTheirDirectiveLooks) {
  Write("util.zav", "int fromEngineFolder;\n");
  Write("sub/util.zav", "int besideTheIncluder;\n");
  struct Case {
    std::string source, folder, declared;
  } const cases[] = {
      {"include_file \"util.zav\"\n", dir_ + "/sub", "fromEngineFolder"},
      {"include_file \"./util.zav\"\n", dir_ + "/sub", "fromEngineFolder"},
      {"include_file \"" + dir_ + "/sub/util.zav\"\n", "", "besideTheIncluder"},
      {"#include \"util.zav\"\n", dir_ + "/sub", "besideTheIncluder"},
      {"mdl_reinclude \"util.zav\"\n", dir_ + "/sub", "fromEngineFolder"},
      {"include_file '$CUR_SCR_DIR/util.zav'\n", dir_ + "/sub", "besideTheIncluder"},
      {"include_file \"$CUR_SCR_DIR/../util.zav\"\n", dir_ + "/sub", "fromEngineFolder"},
  };
  for (const Case& c : cases) {
    ParseFixture f;
    Parse(f, c.source, c.folder);
    EXPECT_NE(f.Dump().find(c.declared), std::string::npos) << c.source << f.Dump();
    EXPECT_TRUE(f.messages.empty()) << c.source << f.messages.front();
    EXPECT_EQ(f.parser->frontContext->Preprocessor.reincludeMode, 0u);
  }
}

// The path a name resolves to, as show_included prints it; the files do not
// exist, so each inclusion is reported as not found.
TEST_F(Inclusion, NamesWithSymbolsAndSteps) {
  struct Case {
    const char* name;
    const char* path;
  } const cases[] = {
      {"$CUR_SCR_DIR/lib/x.zav", "/a/b/lib/x.zav"},
      {"$CUR_SCR_DIR/../x.zav", "/a/x.zav"},
      {"$LIB/x.zav", "/opt/zav/x.zav"},
      {"pre$LIB/x.zav", "pre/opt/zav/x.zav"},
      {"$TWICE/x.zav", "/new/x.zav"},
  };
  for (const Case& c : cases) {
    ParseFixture f;
    Parse(f,
          std::string("show_included 1\nset_inclusion LIB \"/opt/zav\"\nset_inclusion TWICE "
                      "\"/old\"\nset_inclusion TWICE \"/new\"\ninclude_file \"") +
              c.name + "\"\n",
          "/a/b");
    ASSERT_GE(f.messages.size(), 2u) << c.name;
    EXPECT_EQ(f.messages[0], std::string("out: including ") + c.path) << c.name;
    const std::string full = c.path[0] == '/' ? c.path : dir_ + "/" + c.path;
    EXPECT_EQ(f.messages[1], "out: Included file not found: " + full) << c.name;
    EXPECT_EQ(f.messages[2], "out: ,      in the file /a/b/main.zav, string: 5") << c.name;
  }
  ParseFixture f;
  Parse(f, "set_inclusion LIB \"/opt/zav\"\ninclude_file \"$LIB.zav\"\n", "/a/b");
  EXPECT_EQ(f.messages, std::vector<std::string>{
                            "error: Symbol LIB.zav is not defined, inclusion is unsuccessfull"});
}

// A name of thousands of characters that names no file: the message shows
// its first 1000 bytes, so that the including file and the line still
// follow (they were cut off with the message's 4000 bytes).
TEST_F(Inclusion, ALongNameNotFoundStillNamesTheIncludingLine) {
  for (const size_t length : {size_t{900}, size_t{5000}, size_t{70000}}) {
    const std::string name(length, 'q');
    ParseFixture f;
    Parse(f, "int a;\ninclude_file \"/" + name + "\"\n", "/a/b");
    ASSERT_GE(f.messages.size(), 2u) << length;
    const std::string full = "/" + name;
    const std::string shown = full.size() > 1000 ? full.substr(0, 1000) + "..." : full;
    EXPECT_EQ(f.messages[0], "out: Included file not found: " + shown) << length;
    EXPECT_EQ(f.messages[1], "out: ,      in the file /a/b/main.zav, string: 2") << length;
  }
}

TEST_F(Inclusion, StorageAsksTheReadProvider) {
  static std::string asked;
  asked.clear();
  CustomReadProviderHook = [](const char* path, int64_t* size) -> char* {
    asked = path;
    static char text[] = "int fromProvider;";
    *size = sizeof text;
    return text;
  };
  ParseFixture f;
  Parse(f, "include_file \"$STORAGE/x.zav\"\n", "/a/b");
  CustomReadProviderHook = nullptr;
  EXPECT_EQ(asked, "/a/b/x.zav");
  EXPECT_NE(f.Dump().find("fromProvider"), std::string::npos);
  EXPECT_TRUE(f.messages.empty());

  ParseFixture g;
  Parse(g, "include_file \"$STORAGE/x.zav\"\n", "/a/b");
  ASSERT_FALSE(g.messages.empty());
  EXPECT_EQ(g.messages[0], "out: Included file not found: /a/b/x.zav");
}

TEST_F(Inclusion, TlsNamesGoToTheLoader) {
  Write("x.TLS", "int capitals;\n");
  ParseFixture f;
  Parse(f, "include_file \"x.TLS\"\ninclude_file \"y.tls\"\n");
  EXPECT_NE(f.Dump().find("capitals"), std::string::npos) << ".TLS is an ordinary file";
  EXPECT_EQ(f.messages, (std::vector<std::string>{
                            "out: Can't handle tls file: " + Path("y.tls"),
                            "out: ,      in the file " + Path("main.zav")}));

  // The loader's text is scanned from a copy: it may be read-only.
  static int64_t givenSize = 0;
  TlsLoaderHook = [](const char*, int64_t* size) -> char* {
    givenSize = *size;
    *size = 16;
    return const_cast<char*>("int fromLoader;");
  };
  ParseFixture g;
  Parse(g, "include_file \"y.tls\"\n");
  TlsLoaderHook = nullptr;
  EXPECT_EQ(givenSize, static_cast<int64_t>(Path("y.tls").size())) << "the loader gets the path's length";
  EXPECT_NE(g.Dump().find("fromLoader"), std::string::npos);
  EXPECT_TRUE(g.messages.empty());
}

TEST_F(Inclusion, AngleBracketsIncludeNothing) {
  ParseFixture f;
  Parse(f, "#include <stdio.h> int lost;\nint kept;\n");
  EXPECT_EQ(f.Dump().find("lost"), std::string::npos);
  EXPECT_NE(f.Dump().find("kept"), std::string::npos);
  EXPECT_TRUE(f.messages.empty());
}

// include_once includes its file each time it is met.
TEST_F(Inclusion, IncludeOnceIncludesEachTime) {
  Write("i.zav", "\"I\";\n");
  ParseFixture f;
  Parse(f, "include_once \"i.zav\"\ninclude_once \"i.zav\"\n");
  EXPECT_EQ(Count(f.Tree(), "\"I\""), 2) << f.Tree();
}

TEST_F(Inclusion, DirectiveWordsOutsideTheBaseContext) {
  for (const char* word :
       {"include_once", "include_file", "mdl_reinclude", "include_bin", "include_const", "use_dll"}) {
    ParseFixture f;
    Parse(f, std::string("#") + word + " \"x\"\n");
    ASSERT_FALSE(f.messages.empty()) << word;
    EXPECT_EQ(f.messages[0], std::string("error: Unexpected Directive: '") + word + "'");
    EXPECT_EQ(f.parser->frontContext->Preprocessor.reincludeMode, 0u);
  }
}

// mdl_reinclude of a file that cannot be read keeps the re-include mode
// until the next included file ends; a new compilation starts without it.
TEST_F(Inclusion, ReincludeModeOfAMissingFile) {
  Write("u.zav", "int u;\n");
  {
    ParseFixture f;
    Parse(f, "mdl_reinclude \"missing.zav\"\n");
    EXPECT_EQ(f.parser->frontContext->Preprocessor.reincludeMode, 1u);
    f.Parse("include_file \"u.zav\"\n");
    EXPECT_EQ(f.parser->frontContext->Preprocessor.reincludeMode, 0u);
    f.Parse("mdl_reinclude \"missing.zav\"\n");
  }
  ParseFixture g;
  EXPECT_EQ(g.parser->frontContext->Preprocessor.reincludeMode, 0u);
  EXPECT_EQ(g.parser->frontContext->Preprocessor.includeCondBase, nullptr);
}

// A file that includes itself stops at the depth limit with one report,
// instead of running the stack out.
TEST_F(Inclusion, DepthLimit) {
  Write("self.zav", "include_file \"self.zav\"\n");
  ParseFixture f;
  Parse(f, "include_file \"self.zav\"\n");
  EXPECT_EQ(f.messages, std::vector<std::string>{
                            "error: Included files nested more than 64 deep: self.zav is not "
                            "included"});
  EXPECT_EQ(f.parser->scanner->fileName, Path("main.zav"));
}

TEST_F(Inclusion, AConditionalLeftOpenEndsWithItsFile) {
  Write("open.zav", "#if 1\nint inner;\n");
  ParseFixture f;
  Parse(f, "#if 1\ninclude_file \"open.zav\"\nint outer;\n#endif\n");
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_NE(f.messages[0].find("Unterminated #if"), std::string::npos) << f.messages[0];
  EXPECT_NE(f.messages[0].find(Path("open.zav")), std::string::npos) << f.messages[0];
  EXPECT_NE(f.Dump().find("outer"), std::string::npos);
  EXPECT_EQ(f.parser->openIfs, nullptr) << "the including file's #endif closed its own #if";
}

// include outside a directive line and reinclude are keyword operations of
// the statement (4 and 23): nothing is read at parse time.
TEST_F(Inclusion, RunTimeKeywordOperations) {
  Write("r.zav", "int readAtParseTime;\n");
  for (const auto& [source, operation] :
       std::vector<std::pair<const char*, uint64_t>>{{"include(\"r.zav\");", 4},
                                                     {"reinclude(\"r.zav\");", 23}}) {
    ParseFixture f;
    Parse(f, source);
    EXPECT_EQ(f.Dump().find("readAtParseTime"), std::string::npos) << source;
    const ExprOperand* first = f.parser->levelFirst != nullptr ? f.parser->levelFirst->items
                                                               : f.parser->ItemFirst();
    ASSERT_NE(first, nullptr) << source;
    EXPECT_EQ(first->base.parsedKind, ItemOperator) << source;
    EXPECT_EQ(first->base.code, 2) << source;
    EXPECT_EQ(first->base.aux, operation) << source;
  }
}

// Paths longer than any fixed block are built whole.
TEST_F(Inclusion, LongNames) {
  const std::string folder(5000, 'd');
  ParseFixture f;
  Parse(f, "show_included 1\ninclude_file \"$CUR_SCR_DIR/x.zav\"\n", "/" + folder);
  ASSERT_FALSE(f.messages.empty());
  EXPECT_EQ(f.messages[0], "out: including /" + folder + "/x.zav");
}

TEST_F(Inclusion, LibraryDirectives) {
  ParseFixture f;
  Parse(f, "use_dll \"first.so\"\nuse_dll \"second.so\"\nset_lib \"m\"\nset_lib \"n\"\n");
  ASSERT_NE(f.parser->pendingLibName, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(f.parser->pendingLibName), "second.so");
  auto* n = static_cast<LibEntry*>(f.parser->currentLibrary);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(n->name), "n");
  f.Parse("set_lib \"m\"\n");
  auto* m = static_cast<LibEntry*>(f.parser->currentLibrary);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(m->name), "m");
  EXPECT_EQ(f.parser->inclusion->libList, n);
  EXPECT_EQ(n->next, m);
  EXPECT_EQ(m->next, nullptr);
  f.Parse("set_lib \"\"\n");
  EXPECT_EQ(f.parser->currentLibrary, nullptr);
  EXPECT_TRUE(f.messages.empty());
}

// include_bin opens its name as written and records it, pointing into the
// source; a library that does not open records nothing.
TEST_F(Inclusion, IncludedBinaries) {
  const std::string plugin = ZAV_TEST_HEADER_PLUGIN;
  ParseFixture f;
  Parse(f, "include_bin \"" + plugin + "\"\ninclude_bin \"no-such-library.so\"\n");
  EXPECT_TRUE(f.messages.empty());
  const HeaderLibraryNode* node = f.parser->headerLibraries;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::string(node->path, static_cast<size_t>(node->length)), plugin);
  EXPECT_EQ(node->path[node->length], '"') << "the closing quote is back in the source";
  EXPECT_EQ(node->next, nullptr);
  EXPECT_NE(f.Dump().find("V_PlugOne"), std::string::npos);
}

TEST_F(Inclusion, ConstantFiles) {
  Write("c.txt", "A 5\r\nB 0x10\r\n// C 7\r\nPI 3.14\r\nO 010\r\nN -7 and more\r\nX word\r\n");
  ParseFixture f;
  Parse(f, "include_const \"c.txt\"\n");
  EXPECT_TRUE(f.messages.empty());
  struct Entry {
    std::string name;
    int64_t kind;
    uint64_t value;
  };
  std::vector<Entry> got;
  for (const ConstFileEntry* e = f.parser->constList; e != nullptr; e = e->next) {
    got.push_back({e->name, e->kind, e->value});
  }
  ASSERT_EQ(got.size(), 5u) << "a non-number VALUE (X word) makes no entry";
  EXPECT_EQ(got[0].name, "N");
  EXPECT_EQ(static_cast<int64_t>(got[0].value), -7);
  EXPECT_EQ(got[1].name, "O");
  EXPECT_EQ(got[1].value, 10u) << "a leading 0 is no octal mark";
  EXPECT_EQ(got[2].name, "PI");
  EXPECT_EQ(got[2].kind, 2);
  double pi;
  std::memcpy(&pi, &got[2].value, sizeof pi);
  EXPECT_DOUBLE_EQ(pi, 3.14);
  EXPECT_EQ(got[3].name, "B");
  EXPECT_EQ(got[3].kind, 1);
  EXPECT_EQ(got[3].value, 16u);
  EXPECT_EQ(got[4].name, "A");
  EXPECT_EQ(got[4].value, 5u);

  // A NAME without a VALUE takes the next line's start; a tab does not end
  // a NAME.
  Write("d.txt", "\n\nLEAD 1\nNOVALUE\nNEXT 2\nT\tAB 3\n");
  ParseFixture g;
  Parse(g, "include_const \"d.txt\"\n");
  std::vector<std::string> names;
  for (const ConstFileEntry* e = g.parser->constList; e != nullptr; e = e->next) {
    names.push_back(e->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"T\tAB", "NOVALUE\nNEXT", "\n\nLEAD"}));

  ParseFixture h;
  Parse(h, "include_const \"missing.txt\"\n");
  EXPECT_EQ(h.messages, std::vector<std::string>{"out: Constant file not found: " +
                                                 Path("missing.txt")});
}

// Every text read for the parse (files, constant files, rewritten copies)
// goes back to the heap with the parser.
TEST_F(Inclusion, TheReleaseFreesEveryText) {
  Write("a.zav", "xptr N *x;\nint a;\n");
  Write("c.txt", "K 1\n");
  const std::string source =
      "include_file \"a.zav\"\ninclude_const \"c.txt\"\nset_lib \"m\"\nuse_dll \"d\"\n"
      "xptr N *y;\n";
  {
    ParseFixture warm;
    Parse(warm, source);
  }
  const HeapUse before = MeasureHeap();
  {
    ParseFixture f;
    Parse(f, source);
    EXPECT_NE(f.Dump().find(" a "), std::string::npos);
  }
  EXPECT_EQ(MeasureHeap(), before);
}

}  // namespace
}  // namespace zav::frontend_test
