// The how-to "Add a built-in function" of docs/ARCHITECTURE.md, followed
// once in a test binary: a routine of the built-in call form, a cell with
// its split signature at the next id after the engine's last cell, the
// combined table grown by that word, and a script compiled against the
// engine's declarations and the new cell, whose calls reach the routine
// with their arguments and give back its value.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"
#include "driver/driver.h"
#include "driver_test_util.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "platform/cpu.h"

using namespace zav;
using driver_test::Capture;

namespace {

int64_t g_Calls = 0;
int64_t g_LastCount = 0;

// The new built-in's routine, in the form of every entry: the addresses of
// the arguments, their count and the caller's result record, whose word 3
// takes an int result.
PLATFORM_REALIGN_STACK int64_t HowtoScaled(uint64_t* const* args, int64_t count,
                                                             uint64_t* result) {
  ++g_Calls;
  g_LastCount = count;
  const auto a = static_cast<int64_t>(*args[0]);
  const auto b = static_cast<int64_t>(*args[1]);
  if (result != nullptr) result[3] = static_cast<uint64_t>(a * 10 + b);
  return 0;
}

// The cell's split signature: return type, name, parameter types.
const char* const kHowtoScaledFields[] = {"int", "howto_scaled", "const int ptr", "const int ptr", nullptr};

TEST(HowtoBuiltin, ANewCellAfterTheLastIsCalledByItsIdAndGivesItsValue) {
  // The next id is the one past the engine's last cell: the ids of the
  // cells before it, which images carry, stay as they are.
  uint64_t* const engine = BuildBuiltinTable();
  ASSERT_NE(engine, nullptr);
  const uint64_t id = kBuiltinTableWords;
  std::vector<uint64_t> table(engine, engine + kBuiltinTableWords);
  table.push_back(reinterpret_cast<uint64_t>(&HowtoScaled));

  SetExeDir(ZAV_DATA_DIR "/");
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  CompilePrepare(c, "howto.zav");
  (void)DeclareGlobalBuiltins(c);
  ASSERT_NE(DeclareBuiltin(c, nullptr, kHowtoScaledFields, static_cast<int64_t>(id),
                           reinterpret_cast<void*>(&HowtoScaled)),
            nullptr);
  std::string source =
      "int a = 4;\n"
      "int r = howto_scaled(a, 2);\n"
      "print r; print \"|\";\n"
      "r = howto_scaled(r, a);\n"
      "print r; print \"\\n\";\n";
  std::vector<char> text(source.begin(), source.end());
  text.push_back(0);
  (void)c->ParseBuffer(text.data(), text.size());
  ASSERT_NE(c->scanner->scanOk, 0);
  uint64_t size = 0;
  uint8_t* image = c->Compile(&size, nullptr);
  c->firstNode = c->lastNode = nullptr;
  const bool failed = c->errorSeen == 1;
  ReleaseCompiler(c);
  ASSERT_FALSE(failed);
  ASSERT_NE(image, nullptr);

  g_Calls = 0;
  std::string out;
  TScriptExec* const before = g_ProcessExec;
  (void)Capture(2, [&] {
    out = Capture(1, [&] {
      auto* exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
      exec->Init();
      g_ProcessExec = exec;
      (void)exec->InitMathTable(table.data());
      SetupPlugins(exec);
      (void)exec->SetMainModule(reinterpret_cast<uint64_t>(image), "howto.zav", kLinkCopyName);
      SetCurExec(exec);
      (void)exec->RunModule(0);
    });
  });
  g_ProcessExec = before;
  EngineQuietFlag = quiet;
  EXPECT_EQ(out, "42|424\n");
  EXPECT_EQ(g_Calls, 2);
  EXPECT_EQ(g_LastCount, 2);
}

}  // namespace
