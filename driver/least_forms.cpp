// Least forms of the services of later pieces that the driver's road
// reaches: the executive's construction around an image, the toolchain,
// the native debugger, shared memory, the preprocessor's command-line
// defines, the Mach-O version reader, and the path-item list that the
// general library fills. Each answers as a build without that piece must: what cannot be
// done yet is said on the error stream and fails; the owning piece
// replaces it (g_DriverServices, or the routine itself). The script-file
// runner's least form is in run_script_least.cpp.
#include "driver/driver.h"
#include "driver/run_script_least.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kBuiltinTableWords = 1024;

// A fresh executive with its math entries, current for the process and the
// calling thread, the image after its 32-byte file header as main module.
int64_t MakeExecutiveLeast(char* binBuffer, const char* path, const char*) {
  auto* exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
  exec->Init();
  auto* table = static_cast<uint64_t*>(AllocSFill(8 * kBuiltinTableWords, 0));
  (void)exec->InitMathTable(table);  // fills a table it was given: nothing can fail
  g_ProcessExec = exec;
  SetCurExec(exec);
  return static_cast<int64_t>(exec->SetMainModule(reinterpret_cast<uint64_t>(binBuffer) + 32, path, 1));
}

int64_t NativeDebuggerLeast(int64_t argc, char** argv) {
  platform_fprintf(platform_stderr, "zav: -debug %s: this build has no native debugger yet\n",
                   argc > 2 ? argv[2] : "");
  return 1;
}

int64_t NoLinker(const char* tool) {
  platform_fprintf(platform_stderr, "%s: this build has no linker or image writers yet\n", tool);
  return 0;
}

int64_t LinkSbinModulesLeast(const char* const*, int64_t, const char*) { return NoLinker("LinkSbinModules"); }
int64_t SbinToElfLeast(const char*, const char*, const char*, int64_t) { return NoLinker("SbinToElf"); }
int64_t SbinToPeLeast(const char*, const char*, const char*, int64_t) { return NoLinker("SbinToPe"); }
int64_t SbinToSoArm64Least(const char*, const char*, const char*, const char*) {
  return NoLinker("SbinToSoArm64");
}
int64_t SbinToMachOLeast(const char*, const char*, const char*) { return NoLinker("SbinToMachO"); }

// The status segment is not made yet; the run goes on without it.
void ShmStartLeast(const char*) {}
void ShmExitHandlerLeast() {}

// Arrays are not there yet: the variant stays as it is.
void MakeStrArrayVariantLeast(Variant*, char* const*, int64_t) {}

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

// The path items of the general library's AddPathItem; none until it is there.
PathItem* g_PathItemList = nullptr;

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
