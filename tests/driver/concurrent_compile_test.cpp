// Two compilations running at once share no state: two different scripts
// compiled on two threads at the same time give, byte for byte, the images
// each gives compiled alone. Every compiler keeps the records of its
// compilation in its own contexts, so the order in which the threads run
// cannot change what either writes; the threads start together at a latch,
// and nothing here waits on the clock.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"
#include "codegen/codegen.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

// The text of a case's main.zav, as the case runner writes it.
std::string CaseScript(const char* name) {
  std::ifstream f(std::string(ZAV_DATA_DIR) + "/../tests/scripts/" + name);
  std::string line, text;
  bool in = false, dropLast = false;
  while (std::getline(f, line)) {
    if (line.rfind("--- ", 0) == 0) {
      if (in) break;
      in = line.rfind("--- file main.zav", 0) == 0;
      dropLast = in && line.size() >= 3 && line.compare(line.size() - 3, 3, " -n") == 0;
      continue;
    }
    if (in) text += line + "\n";
  }
  if (dropLast && !text.empty()) text.pop_back();
  return text;
}

// Compiles the script through the compiler's own road (the driver's
// preparation and built-in declarations, parse, compile, release); the
// image, empty when the compile failed.
std::vector<uint8_t> CompileImage(const std::string& path) {
  int64_t length = 0;
  char* text = ReadFileToBuf(path.c_str(), &length);
  if (text == nullptr) return {};
  TYantCompiler* c = TYantCompiler::Create();
  CompilePrepare(c, path.c_str());
  DeclareBuiltinTables(c);
  (void)c->ParseBuffer(text, static_cast<uint64_t>(length));
  std::vector<uint8_t> out;
  if (c->scanner->scanOk != 0 && c->errorSeen == 0) {
    uint64_t size = 0;
    uint8_t* image = c->Compile(&size, nullptr);
    c->firstNode = c->lastNode = nullptr;  // a view of the last statement's items, as the driver leaves it
    if (image != nullptr && c->errorSeen == 0) out.assign(image, image + size);
    if (image != nullptr) (void)PgMemoryFree(image);
  }
  ReleaseCompiler(c);
  return out;
}

class ConcurrentCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExeDir(ZAV_DATA_DIR "/");  // the compiler's instruction tables
    quiet_ = EngineQuietFlag;
    EngineQuietFlag = 1;  // no banner from either thread
    char name[] = "/tmp/zav_concurrent_compile_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    for (const std::string& p : files_) (void)unlink(p.c_str());
    (void)rmdir(dir_.c_str());
    EngineQuietFlag = quiet_;
  }
  // The case's script in a file of the scratch folder; its path.
  std::string ScriptFile(const char* caseName) {
    const std::string path = dir_ + "/" + std::to_string(files_.size()) + ".zav";
    std::ofstream(path) << CaseScript(caseName);
    files_.push_back(path);
    return path;
  }

  int64_t quiet_ = 0;
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(ConcurrentCompile, TwoScriptsOnTwoThreadsGiveTheImagesOfCompilesAlone) {
  const std::string a = ScriptFile("script_bank_accounts.case");
  const std::string b = ScriptFile("script_roster_objects.case");
  const std::vector<uint8_t> aloneA = CompileImage(a);
  const std::vector<uint8_t> aloneB = CompileImage(b);
  ASSERT_FALSE(aloneA.empty());
  ASSERT_FALSE(aloneB.empty());
  ASSERT_NE(aloneA, aloneB);
  // A second compile alone gives the same image: nothing of the first
  // is left to the second.
  EXPECT_EQ(CompileImage(a), aloneA);

  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<uint8_t> onA, onB;
    std::latch start(2);
    std::thread ta([&] {
      start.arrive_and_wait();
      onA = CompileImage(a);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      onB = CompileImage(b);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(onA, aloneA);
    EXPECT_EQ(onB, aloneB);
  }
}

// What an error hook saw while its compiler handed it a finished text: the
// flag word of its own compiler and that of the other thread's.
struct SeenWords {
  TYantCompiler* own = nullptr;
  TYantCompiler* other = nullptr;
  int64_t ownWord = 0;
  int64_t otherWord = 0;
  int calls = 0;
};
SeenWords g_Seen[2];

template <int N>
int64_t RecordWords(TExprParser* parser, const char*) {
  SeenWords& w = g_Seen[N];
  ++w.calls;
  w.ownWord = CompilerErrorTextReady(parser);
  w.otherWord = CompilerErrorTextReady(w.other);
  return ScanError;
}

// Each compiler keeps its own error-text word: while one thread's compiler
// hands its hook a finished report, the other thread's compiler, alive at
// the same time, says it has none. The threads take turns at latches.
TEST_F(ConcurrentCompile, EachCompileOnItsThreadKeepsItsOwnErrorTextWord) {
  g_Seen[0] = SeenWords{};
  g_Seen[1] = SeenWords{};
  std::latch made(2), firstDone(1), secondDone(1);
  BlockNode nodeA{}, nodeB{};
  nodeA.sourceFile = "a.zav";
  nodeA.line = 3;
  nodeB.sourceFile = "b.zav";
  nodeB.line = 4;
  int64_t afterA = 5, afterB = 5;
  std::thread ta([&] {
    TYantCompiler* c = TYantCompiler::Create();
    c->errorHook = &RecordWords<0>;
    c->CurrentNode = &nodeA;
    g_Seen[0].own = c;
    made.arrive_and_wait();
    g_Seen[0].other = g_Seen[1].own;
    c->ReportError("the first");
    afterA = CompilerErrorTextReady(c);
    firstDone.count_down();
    secondDone.wait();
    c->CurrentNode = nullptr;
    ReleaseCompiler(c);
  });
  std::thread tb([&] {
    TYantCompiler* c = TYantCompiler::Create();
    c->errorHook = &RecordWords<1>;
    c->CurrentNode = &nodeB;
    g_Seen[1].own = c;
    made.arrive_and_wait();
    g_Seen[1].other = g_Seen[0].own;
    firstDone.wait();
    c->ReportError("the second");
    afterB = CompilerErrorTextReady(c);
    secondDone.count_down();
    c->CurrentNode = nullptr;
    ReleaseCompiler(c);
  });
  ta.join();
  tb.join();
  for (const SeenWords& w : g_Seen) {
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(w.ownWord, -1);
    EXPECT_EQ(w.otherWord, 0);
  }
  EXPECT_EQ(afterA, 0);
  EXPECT_EQ(afterB, 0);
}

}  // namespace
}  // namespace zav
