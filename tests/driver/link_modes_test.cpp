// The link modes of the driver: which writer runs on which input under
// which name, the combined object of several inputs, and the errors. The
// toolchain is replaced by recorders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/driver_test_util.h"

using namespace zav;
using driver_test::Capture;
using driver_test::CommandLine;

namespace {

// One recorded call of a replaced tool. The arguments that are neither input nor output are joined
// into extra with a slash, so a test can compare them as one string.
struct Call {
  std::string tool;
  std::vector<std::string> inputs;
  std::string output;
  std::string extra;
  // The value of allowUnresolvedDataImports at the moment of the call, taken by Link and MachO.
  // The other recorders store a plain 0, so the field tells nothing about them.
  int32_t allowImports;
};

// Emptied by each LinkRun constructor, so a test with two runs must check the first before it
// builds the second.
std::vector<Call> g_calls;
// What the recorders return: 1 for success, 0 for failure. A test sets them before it constructs a
// LinkRun, because the constructor already runs the mode.
int64_t g_linkResult = 1;
int64_t g_writeResult = 1;

// Makes a null argument visible as "(null)". Building a std::string from a null pointer would be
// undefined.
std::string Text(const char* s) { return s != nullptr ? s : "(null)"; }

// Copies the names out of the caller's array, so the record stays valid after the link mode
// returns.
int64_t Link(const char* const* inputs, int64_t count, const char* output) {
  g_calls.push_back({"link", std::vector<std::string>(inputs, inputs + count), output, "", allowUnresolvedDataImports});
  return g_linkResult;
}
int64_t Elf(const char* input, const char* output, const char* entry, int64_t stub) {
  g_calls.push_back({"elf", {input}, output, Text(entry) + "/" + std::to_string(stub), 0});
  return g_writeResult;
}
int64_t Pe(const char* input, const char* output, const char* entry, int64_t stub) {
  g_calls.push_back({"pe", {input}, output, Text(entry) + "/" + std::to_string(stub), 0});
  return g_writeResult;
}
int64_t So(const char* input, const char* output, const char* entry, const char* needed) {
  g_calls.push_back({"so", {input}, output, Text(entry) + "/" + Text(needed), 0});
  return g_writeResult;
}
int64_t MachO(const char* input, const char* output, const char* entry) {
  g_calls.push_back({"macho", {input}, output, Text(entry), allowUnresolvedDataImports});
  return g_writeResult;
}

// Runs one command line through the switch parser and the link mode with the recorders in place.
// All the work happens in the constructor; the tests then read the members and g_calls.
struct LinkRun {
  CommandLine line;
  int64_t performed = 0;
  // Neither 0 nor 1, so an expected exit code can only come from RunLinkMode having stored it.
  int64_t code = -1;
  std::string err;
  explicit LinkRun(std::vector<std::string> words) : line(std::move(words)) {
    driver_test::FreshSettings(&line);
    g_DriverServices.LinkSbinModules = Link;
    g_DriverServices.SbinToElf = Elf;
    g_DriverServices.SbinToPe = Pe;
    g_DriverServices.SbinToSoArm64 = So;
    g_DriverServices.SbinToMachO = MachO;
    g_calls.clear();
    char baseDir[kBaseDirBytes] = "/";
    const char* script = nullptr;
    err = Capture(2, [&] {
      (void)ParseSwitches(baseDir, &script);
      // Needs the switches parsed just before. Both run inside the capture, so err holds the
      // messages of either step.
      performed = RunLinkMode(&code);
    });
  }
  // Puts the results back to 1, so a failure set for one run does not reach the next one, provided
  // this object's scope ends first.
  ~LinkRun() {
    DriverServicesReset();
    g_linkResult = g_writeResult = 1;
  }
};

TEST(LinkModes, ElfWithThreeInputsLinksTheCombinedObjectFirst) {
  LinkRun run({"-off", "elf", "-sbin", "a.sbin", "-sbin", "b.sbin", "-sbin", "c.sbin", "-entry", "start", "-stub"});
  EXPECT_EQ(run.performed, 1);
  EXPECT_EQ(run.code, 0);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].tool, "link");
  EXPECT_EQ(g_calls[0].inputs, (std::vector<std::string>{"a.sbin", "b.sbin", "c.sbin"}));
  EXPECT_EQ(g_calls[0].output, "output.elf.combined.sbin");
  EXPECT_EQ(g_calls[1].tool, "elf");
  EXPECT_EQ(g_calls[1].inputs[0], "output.elf.combined.sbin");
  EXPECT_EQ(g_calls[1].output, "output.elf");
  // The entry name, then the stub flag that -stub turned on.
  EXPECT_EQ(g_calls[1].extra, "start/1");
}

// With a single input no combined object is made, so the writer is the only call. The kinds so and
// pie share both the writer and the default output name.
TEST(LinkModes, OneInputGoesToTheWriterDirectly) {
  struct Row {
    const char* kind;
    const char* tool;
    const char* output;
  } rows[] = {{"elf", "elf", "output.elf"}, {"exe", "pe", "output.exe"}, {"macho", "macho", "output.macho"},
              {"so", "so", "libmain.so"},   {"pie", "so", "libmain.so"}};
  for (const Row& row : rows) {
    LinkRun run({"-off", row.kind, "-sbin", "only.sbin"});
    EXPECT_EQ(run.code, 0) << row.kind;
    ASSERT_EQ(g_calls.size(), 1u) << row.kind;
    EXPECT_EQ(g_calls[0].tool, row.tool);
    EXPECT_EQ(g_calls[0].inputs[0], "only.sbin");
    EXPECT_EQ(g_calls[0].output, row.output);
  }
}

TEST(LinkModes, OnmNamesTheOutput) {
  LinkRun pe({"-off", "exe", "-onm", "app.exe", "-sbin", "a.sbin", "-sbin", "b.sbin"});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].output, "app.exe.combined.sbin");
  EXPECT_EQ(g_calls[1].output, "app.exe");
  LinkRun so({"-off", "so", "-onm", "libx.so", "-needed", "libz.so", "-sbin", "a.sbin"});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].output, "libx.so");
  // Without -entry the writer gets a null entry.
  EXPECT_EQ(g_calls[0].extra, "(null)/libz.so");
}

TEST(LinkModes, SbinModeLinksAllInputs) {
  LinkRun named({"-off", "sbin", "-onm", "app", "-sbin", "a.sbin", "-sbin", "b.sbin"});
  EXPECT_EQ(named.code, 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].output, "app.sbin");
  EXPECT_EQ(g_calls[0].inputs.size(), 2u);
  LinkRun plain({"-off", "sbin", "-sbin", "a.sbin"});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].output, "linked.sbin");
  LinkRun none({"-off", "sbin", "a.zav"});
  EXPECT_EQ(none.performed, 0);  // no inputs: the script is compiled to an SBIN object later
  EXPECT_TRUE(g_calls.empty());
}

// The flag is 1 during the combining link and back to 0 before the writer starts. An ELF link of
// two inputs never sees it set.
TEST(LinkModes, MachOLeavesUndefinedDataImportsToTheWriterOnlyWhileItCombines) {
  LinkRun run({"-off", "macho", "-sbin", "a.sbin", "-sbin", "b.sbin"});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].allowImports, 1);
  EXPECT_EQ(g_calls[1].allowImports, 0);
  EXPECT_EQ(allowUnresolvedDataImports, 0);
  LinkRun elf({"-off", "elf", "-sbin", "a.sbin", "-sbin", "b.sbin"});
  EXPECT_EQ(g_calls[0].allowImports, 0);
}

// The order of the switches does not decide: macho is given first, yet only the ELF writer runs.
TEST(LinkModes, TheFirstChosenModeDecides) {
  LinkRun run({"-off", "macho", "-off", "elf", "-sbin", "a.sbin"});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].tool, "elf");
}

// Each case has its own block, so the LinkRun destructor restores the recorder results before the
// next case begins.
TEST(LinkModes, Failures) {
  {
    LinkRun so({"-off", "so", "-sbin", "a.sbin", "-sbin", "b.sbin"});
    EXPECT_EQ(so.code, 1);
    EXPECT_EQ(so.err, "Error: -off so takes exactly one -sbin input\n");
    EXPECT_TRUE(g_calls.empty());
  }
  {
    LinkRun none({"-off", "exe", "a.zav"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "Error: -off exe requires at least one -sbin input file\n");
  }
  {
    g_linkResult = 0;
    LinkRun failedLink({"-off", "elf", "-sbin", "a.sbin", "-sbin", "b.sbin"});
    EXPECT_EQ(failedLink.code, 1);
    EXPECT_EQ(g_calls.size(), 1u);  // no writer after a failed link
  }
  {
    g_writeResult = 0;
    LinkRun failedWrite({"-off", "elf", "-sbin", "a.sbin"});
    EXPECT_EQ(failedWrite.code, 1);
  }
  {
    g_linkResult = 0;
    LinkRun failedSbin({"-off", "sbin", "-sbin", "a.sbin"});
    EXPECT_EQ(failedSbin.code, 1);
  }
}

// A name that does not fit the 512-byte name buffer is an error, never a
// cut name that a writer would create.
TEST(LinkModes, AnOutputNameTooLongForItsBufferIsRefused) {
  const std::string name(600, 'n');
  LinkRun elf({"-off", "elf", "-onm", name, "-sbin", "a.sbin"});
  EXPECT_EQ(elf.code, 1);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(elf.err, "Error: output name longer than 511 bytes: " + name + "\n");
  // Fits alone, not with ".combined.sbin".
  const std::string near(500, 'n');
  // 500 characters and the 14 of ".combined.sbin" make 514, over the limit of 511. The refusal
  // comes before the link, so no call is recorded.
  LinkRun combined({"-off", "elf", "-onm", near, "-sbin", "a.sbin", "-sbin", "b.sbin"});
  EXPECT_EQ(combined.code, 1);
  EXPECT_TRUE(g_calls.empty());
  // The added ".sbin" counts too: 508 + 5 = 513.
  LinkRun sbin({"-off", "sbin", "-onm", std::string(508, 'n'), "-sbin", "a.sbin"});
  EXPECT_EQ(sbin.code, 1);
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
