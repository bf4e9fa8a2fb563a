// The engine settings and every ZAV_ variable the driver reads: most at
// start-up into EngineSettings, the rest by the readers at the end of this
// file when their step comes.
//
// A variable counts as on when it is set and its value does not begin with
// the character 0 (an empty value is on); numbers are read with atoi, and a
// value outside a setting's range leaves the setting as it was.
#include <cstdlib>

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

EngineSettings g_EngineSettings;

}  // namespace zav

using namespace zav;

namespace {

constexpr int64_t kDefaultRemindSeconds = 600;
constexpr int64_t kDefaultDrainMs = 8000;

// The variable's number (atoi) when it is set; false when it is not.
bool EnvNumber(const char* name, int64_t* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = std::atoi(text);
  return true;
}

}  // namespace

extern "C" {

int64_t EnvOn(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr && text[0] != '0' ? 1 : 0;
}

void ReadEarlySettings() {
  int64_t n = 0;
  if (EnvNumber("ZAV_FAULT_ALLOCSTACK_MOD", &n) && n > 0) g_ExecSettings.faultAllocStackMod = n;
  if (EnvNumber("ZAV_FAULT_ALLOCSTACK_MS", &n) && n > 0) g_ExecSettings.faultAllocStackMs = n;
  if (EnvNumber("ZAV_FAULT_ALLOCSTACK_WARMUP", &n) && n >= 0) g_ExecSettings.faultAllocStackWarmup = n;
  if (EnvOn("ZAV_NO_STACKSEM_RELEASE") == 1) g_ExecSettings.noStackSemRelease = 1;
  if (EnvOn("ZAV_SEGV_VERBOSE") == 1) g_EngineSettings.segvVerbose = 1;
  if (EnvOn("ZAV_NO_BASE_NET") == 1) g_EngineSettings.baseNet = 0;
  if (EnvOn("ZAV_BASE_NET") == 1) g_EngineSettings.baseNet = 1;
  if (EnvOn("ZAV_NO_TXNGATE_RELEASE") == 1) g_EngineSettings.noTxnGateRelease = 1;
  if (EnvNumber("ZAV_FAULT_GENSEM_MS", &n) && n > 0) g_ExecSettings.faultGenSemMs = n;
  if (EnvNumber("ZAV_FAULT_GENSEM_WARMUP", &n) && n >= 0) g_ExecSettings.faultGenSemWarmup = n;
  if (EnvOn("ZAV_NO_GENERIC_SEM_RELEASE") == 1) SemNoGenericRelease = 1;
}

void ReadBinSettings() {
  const char* recompile = std::getenv("ZAV_RECOMPILE");
  if (recompile != nullptr && recompile[0] == '1') g_EngineSettings.recompile = 1;
  const char* production = std::getenv("ZAV_PRODUCTION");
  if (production != nullptr && production[0] == '1') g_EngineSettings.binMode = kBinModeProduction;
  const char* manifest = std::getenv("ZAV_MANIFEST");
  if (manifest != nullptr && manifest[0] != 0) g_EngineSettings.manifestPath = manifest;
}

// The words of the vector as the driver holds it, or as the process entry
// saved it while the driver has not started.
int64_t IsVerbose() {
  const char* verbose = std::getenv("ZAV_VERBOSE");
  if (verbose != nullptr && verbose[0] == '1') return 1;
  int64_t argc = g_EngineSettings.argc;
  char** argv = g_EngineSettings.argv;
  if (argv == nullptr) {
    uint64_t count = 0, vector = 0;
    (void)platform_main_args(&count, &vector);  // the words stay 0 when the host keeps none
    argc = static_cast<int64_t>(count);
    argv = reinterpret_cast<char**>(vector);
  }
  for (int64_t i = 1; i < argc && argv != nullptr; ++i) {
    if (SwitchIs(argv[i], "-verbose") == 1) return 1;
  }
  return 0;
}

const char* EnvBinSubdir() { return std::getenv("ZAV_BIN_SUBDIR"); }

const char* EnvHome() { return std::getenv("HOME"); }

int64_t EnvCrashReportsOff() {
  const char* off = std::getenv("ZAV_CRASHINFO_V2");
  return off != nullptr && off[0] == '0' ? 1 : 0;
}

int64_t EnvCompileOnlyIsolated() {
  const char* isolated = std::getenv("ZAV_COMPILE_ONLY_ISOLATED");
  return isolated != nullptr && isolated[0] == '1' ? 1 : 0;
}

int64_t FrozenRemindSeconds() {
  const char* text = std::getenv("ZAV_FROZEN_REMIND_S");
  if (text == nullptr) return kDefaultRemindSeconds;
  const int64_t seconds = std::strtoll(text, nullptr, 10);
  return seconds < 1 ? kDefaultRemindSeconds : seconds;
}

int64_t TermDrainBudgetMs() {
  const char* text = std::getenv("ZAV_TERM_DRAIN_MS");
  if (text == nullptr) return kDefaultDrainMs;
  int64_t budget = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    budget = budget * 10 + (*text - '0');
    if (budget > 1000000000) budget = 1000000000;  // a wait of weeks is as good as for ever
  }
  return budget;
}

}  // extern "C"
