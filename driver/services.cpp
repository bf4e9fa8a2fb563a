// The services table of the driver (g_DriverServices) as it starts, the
// command-line defines of -D for the preprocessor, and the Mach-O version
// reader of the Mach-O version switches.
#include "driver/detail/service_defaults.h"
#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

// The crash report's set-up, in the form of the services table.
// Without a crash directory no report is written: nothing else depends on it.
void CrashReportSetupEntry(const char* program) { (void)CrashReportSetup(program); }

CommandLineDefine* g_Defines = nullptr;

char* CopyText(const char* text, uint64_t n, bool quoted) {
  auto* out = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 3), 0));
  uint64_t t = 0;
  if (quoted) out[t++] = '"';
  CopyBytes(out + t, text, n);
  t += n;
  if (quoted) out[t++] = '"';
  out[t] = 0;
  return out;
}

}  // namespace

namespace zav {

DriverServices g_DriverServices;

void DriverServicesReset() {
  g_DriverServices = DriverServices{
      RunScriptFileLeast,   MakeExecutiveLeast, AppBundleStart,       MakeManifest,
      NativeDebuggerLeast,  ProductionFindBin,    BinPathFor,   LinkSbinModulesLeast,
      SbinToElfLeast,       SbinToPeLeast,      SbinToSoArm64Least,   SbinToMachOLeast,
      ShmStartLeast,        ShmExitHandlerLeast, MakeStrArrayVariantLeast, CrashReportSetupEntry,
  };
}

}  // namespace zav

extern "C" {

volatile int32_t allowUnresolvedDataImports = 0;

int64_t AddCommandLineDefine(const char* text, int64_t isString) {
  if (text == nullptr) return 0;
  uint64_t eq = 0;
  while (text[eq] != 0 && text[eq] != '=') ++eq;
  if (text[eq] != '=' || eq == 0) return 0;
  auto* d = static_cast<CommandLineDefine*>(AllocSFill(sizeof(CommandLineDefine), 0));
  d->name = CopyText(text, eq, false);
  d->value = CopyText(text + eq + 1, g_StrUtil.StrLen(text + eq + 1), isString == 1);
  d->source = "<command line>";
  d->next = g_Defines;
  g_Defines = d;
  return 1;
}

CommandLineDefine* CommandLineDefines() { return g_Defines; }

void ClearCommandLineDefines() {
  while (g_Defines != nullptr) {
    CommandLineDefine* next = g_Defines->next;
    FreeS(g_Defines->name);
    FreeS(g_Defines->value);
    FreeS(g_Defines);
    g_Defines = next;
  }
}

// Digits and at most two dots; missing and empty components count as 0
// ("14" is 14.0.0, "1..2" is 1.0.2). X up to 65535, Y and Z up to 255,
// however many digits they are written with.
uint32_t ParseMachOVersion(const char* text) {
  if (text == nullptr) return 0;
  uint64_t parts[3] = {0, 0, 0};
  int dots = 0;
  bool digit = false;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '.') {
      if (++dots == 3) return 0;
    } else if (*p >= '0' && *p <= '9') {
      uint64_t& part = parts[dots];
      part = part * 10 + static_cast<uint64_t>(*p - '0');
      if (part > 65535) part = 65536;  // already too large for every component
      digit = true;
    } else {
      return 0;
    }
  }
  if (!digit || parts[0] > 65535 || parts[1] > 255 || parts[2] > 255) return 0;
  return static_cast<uint32_t>(parts[0] << 16 | parts[1] << 8 | parts[2]);
}

}  // extern "C"
