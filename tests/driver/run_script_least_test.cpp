// The script-file runner without a compiler, in the process: the image of a
// script whose source is gone and whose trailer names another engine is
// refused in every mode, after the mode's own message; an SBIN output never
// looks at the image. Runs that reach an executive are end-to-end tests
// (bin_run_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "driver/detail/service_defaults.h"
#include "driver_test_util.h"
#include "exec/exec.h"
#include "image_test_util.h"

using namespace zav;
using driver_test::Capture;
using image_test::BinParts;
using image_test::MakeBin;
using image_test::Scratch;
using image_test::WriteText;

namespace {

// Runs RunScriptFileLeast inside the test process, captures descriptors 1 and 2 apart, and
// compares the exact text of both streams and HaltErrorCount. The settings, the Bin subfolder
// state and the error count are process-wide, so the fixture puts them back before and after each
// test. SetUp does not run between the rows of a loop, so each loop clears the count itself.
class RunScriptLeast : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverServicesReset();
    BinSubdirReset();
    g_EngineSettings = EngineSettings{};
    HaltErrorCount = 0;
  }
  void TearDown() override {
    BinSubdirReset();
    g_EngineSettings = EngineSettings{};
    HaltErrorCount = 0;
  }
};

TEST_F(RunScriptLeast, AForeignImageOfAMissingScriptIsRefusedInEveryMode) {
  Scratch dir;
  const std::string script = dir / "app/hello.zav";
  BinParts foreign;
  // Flipping the lowest bit guarantees a hash unlike this engine's, while the stamp stays equal:
  // the hash alone marks the image as foreign.
  foreign.engineHash = EngineHash() ^ 1;
  foreign.engineStamp = EngineStamp();
  // Only the image is written; hello.zav never is, which makes its source missing.
  WriteText(dir / "app/Bin/hello.bin", MakeBin(foreign));
  const std::string refusal = "zav: " + script + ": the script's source is missing and its compiled image " +
                              dir.path() + "/app/Bin/hello.bin was built by another engine; not run\n";
  struct Row {
    int64_t mode;
    std::string message;
  };
  const Row rows[] = {
      {kBinModeDefault, "[bin-mode] built by another engine: ignoring .bin, will compile: "},
      {kBinModeUseBins, "[bin-mode] USE_BINS: .bin built by a DIFFERENT engine ?????? will recompile: "},
      {kBinModeRecompileAll, "[bin-mode] RECOMPILE_ALL: ignoring .bin, will compile: "},
  };
  for (const Row& row : rows) {
    g_EngineSettings.binMode = row.mode;
    HaltErrorCount = 0;
    // Both start at -1, so the zeros expected below must have been stored by the call.
    int64_t index = -1, result = -1;
    std::string out;
    const std::string err = Capture(2, [&] {
      out = Capture(1, [&] { result = RunScriptFileLeast(script.c_str(), 1, 0, &index); });
    });
    EXPECT_EQ(result, 0) << row.mode;
    EXPECT_EQ(index, 0) << row.mode;
    EXPECT_EQ(HaltErrorCount, 1u) << row.mode;
    EXPECT_EQ(out, row.message + script + "\n") << row.mode;
    EXPECT_EQ(err, refusal) << row.mode;
  }
}

TEST_F(RunScriptLeast, AnSbinOutputAndANestedRunNeedACompile) {
  Scratch dir;
  const std::string script = dir / "hello.zav";
  WriteText(dir / "Bin/hello.bin", MakeBin(BinParts{}));
  const std::string cannot = "zav: this build cannot compile or run scripts yet: " + script + "\n";
  // One value drives two switches. With 1 the run is top-level with an SBIN output; with 0 it is
  // nested and SBIN is off. Each pass thus has a single reason to need a compile.
  for (const int64_t isMain : {1, 0}) {
    g_EngineSettings.offSbin = isMain;
    HaltErrorCount = 0;
    std::string out;
    const std::string err = Capture(2, [&] {
      out = Capture(1, [&] { (void)RunScriptFileLeast(script.c_str(), isMain, 0, nullptr); });
    });
    // A [bin-mode] line here would mean that the image had been considered.
    EXPECT_EQ(out, "") << isMain;
    EXPECT_EQ(err, cannot) << isMain;
    EXPECT_EQ(HaltErrorCount, 1u) << isMain;
  }
}

}  // namespace
