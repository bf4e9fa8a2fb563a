// The services table of the driver (g_DriverServices) as it starts and the
// Mach-O version reader of the Mach-O version switches.
#include "builtins/builtins.h"
#include "driver/driver.h"
#include "exec/library_builtins.h"
#include "link/elfpe/elfpe.h"
#include "link/macho/macho_state.h"
#include "link/linker/module_linker.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

// The crash report's set-up, in the form of the services table.
// Without a crash directory no report is written: nothing else depends on it.
void CrashReportSetupEntry(const char* program) { (void)CrashReportSetup(program); }

// The status segment of -shm: the run goes on whatever the set-up gives.
void ShmStartEntry(const char* name) { (void)ShmStatusSetup(name); }
void ShmExitHandlerEntry() { (void)ShmStatusAtExit(); }

// The Mach-O writer with the switches of this run.
int64_t SbinToMachOEntry(const char* input, const char* output, const char* entry) {
  const EngineSettings& s = g_EngineSettings;
  macho::MachOSettings& m = macho::g_MachOSettings;
  m.dylibs = s.machoDylibs;
  m.libSyms = s.machoLibSyms;
  m.traps = s.machoTraps;
  m.jit = s.machoJit;
  m.debug = s.machoDebug;
  m.platform = s.machoPlatform;
  m.minOs = static_cast<uint32_t>(s.machoMinOs);
  m.sdk = static_cast<uint32_t>(s.machoSdk);
  return macho::SbinToMachO(input, output, entry);
}

// The shared-object and PIE writer takes -off pie and -libsyms from the
// run's settings.
int64_t SbinToSoArm64Entry(const char* input, const char* output, const char* entry, const char* needed) {
  elfpe::g_SoWriterSettings.pie = g_EngineSettings.offPie;
  elfpe::g_SoWriterSettings.libsymsPath = g_EngineSettings.libSymsPath;
  return elfpe::SbinToSoArm64(input, output, entry, needed);
}

}  // namespace

namespace zav {

DriverServices g_DriverServices;

void DriverServicesReset() {
  g_DriverServices = DriverServices{
      RunScriptFile,        MakeExecutive, AppBundleStart,       MakeManifest,
      NativeDebugger,       ProductionFindBin,    BinPathFor,   link::LinkSbinModules,
      elfpe::SbinToElf,     elfpe::SbinToPe,      SbinToSoArm64Entry,   SbinToMachOEntry,
      ShmStartEntry,        ShmExitHandlerEntry, MakeStrArrayVariant, CrashReportSetupEntry,
  };
}

}  // namespace zav

extern "C" {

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
