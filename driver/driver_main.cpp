// The driver's road from start to exit: settings, the pre-scan, the bundle
// start, the debugger hand-off, the signal handlers, where the executable
// lives, the switches, and then a link mode, or the configuration script
// and the script. Several steps end the process directly; the value
// returned is the exit code.
#include "driver/driver.h"
#include "memory/memory.h"
#include "store/base/store_file.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kExePathBytes = 1024;
constexpr uint64_t kNameBytes = 512;
constexpr char kConfigName[] = "zav_cfg.zav";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The position after the last separator of text; 0 when it has none.
uint64_t AfterLastSeparator(const char* text) {
  uint64_t cut = 0;
  for (uint64_t i = 0; text[i] != 0; ++i) {
    if (IsSeparator(text[i])) cut = i + 1;
  }
  return cut;
}

// The executable's folder with its separator, and its last-write time.
void LocateExecutable() {
  char path[kExePathBytes];
  path[0] = 0;
  if (ExePathName(nullptr, path, sizeof path) <= 0) return;
  // The kernel's link names the file itself, never a link to it: one status
  // call gives its time.
  PlatformStatTimes status{};
  const bool timed = platform_stat_times(path, &status) == 0;
  const uint64_t cut = AfterLastSeparator(path);
  if (cut != 0) {
    path[cut] = 0;
    SetExeDir(path);
  }
  if (!timed) return;
  const auto seconds = static_cast<uint64_t>(status.modifySeconds);
  g_EngineSettings.exeWriteTime = FileTimePair{static_cast<uint32_t>(seconds), static_cast<uint32_t>(seconds >> 32)};
}

// The working directory, ended by a separator unless the first argument is
// an absolute path. False (after the message) when it does not fit.
bool FillBaseDir(char* baseDir, const char* first) {
  const int64_t n = platform_getcwd(baseDir, kBaseDirBytes);
  if (n < 0) {
    baseDir[0] = 0;  // relative names then stay relative to the working directory
    return true;
  }
  if (first[0] == '/') return true;
  if (static_cast<uint64_t>(n) + 2 > kBaseDirBytes) {
    platform_fprintf(platform_stderr,
                     "zav: the working directory does not fit the %d-byte base directory\n",
                     static_cast<int>(kBaseDirBytes));
    return false;
  }
  baseDir[n] = '/';
  baseDir[n + 1] = 0;
  return true;
}

// The base directory becomes the directory of an absolute script path.
bool TakeScriptDir(char* baseDir, const char* script) {
  const uint64_t cut = AfterLastSeparator(script);
  if (cut + 1 > kBaseDirBytes) {
    platform_fprintf(platform_stderr,
                     "zav: the script's directory does not fit the %d-byte base directory: %s\n",
                     static_cast<int>(kBaseDirBytes), script);
    return false;
  }
  CopyBytes(baseDir, script, cut);
  baseDir[cut] = 0;
  return true;
}

// Formats a link mode's output name into its 512-byte buffer; a name that
// does not fit is an error rather than a cut name.
bool FormatName(char* out, const char* format, const char* name) {
  const int n = platform_snprintf(out, kNameBytes, format, name);
  if (n < 0 || static_cast<uint64_t>(n) >= kNameBytes) {
    platform_fprintf(platform_stderr, "Error: output name longer than %d bytes: %s\n",
                     static_cast<int>(kNameBytes - 1), name);
    return false;
  }
  return true;
}

// The input of a writer: the only -sbin input, or the object linked from
// all of them into "<output>.combined.sbin". False when the link failed.
bool WriterInput(const char* output, char* combined, const char** input, bool machO) {
  const EngineSettings& s = g_EngineSettings;
  if (s.sbinCount == 1) {
    *input = s.sbinInputs[0];
    return true;
  }
  if (!FormatName(combined, "%s.combined.sbin", output)) return false;
  if (machO) allowUnresolvedDataImports = 1;
  const int64_t linked = g_DriverServices.LinkSbinModules(s.sbinInputs, s.sbinCount, combined);
  if (machO) allowUnresolvedDataImports = 0;
  if (linked == 0) return false;
  *input = combined;
  return true;
}

int64_t WriterResult(int64_t written) { return written != 0 ? 0 : 1; }

// The ELF, PE and Mach-O modes: at least one input; the writer's verdict.
int64_t ImageMode(const char* mode, const char* fallback, int kind) {
  const EngineSettings& s = g_EngineSettings;
  if (s.sbinCount < 1) {
    platform_fprintf(platform_stderr, "Error: -off %s requires at least one -sbin input file\n", mode);
    return 1;
  }
  char output[kNameBytes];
  char combined[kNameBytes];
  if (!FormatName(output, "%s", s.outputName != nullptr ? s.outputName : fallback)) return 1;
  const char* input = nullptr;
  if (!WriterInput(output, combined, &input, kind == 2)) return 1;
  switch (kind) {
    case 0: return WriterResult(g_DriverServices.SbinToElf(input, output, s.entryName, s.stubFlag));
    case 1: return WriterResult(g_DriverServices.SbinToPe(input, output, s.entryName, s.stubFlag));
    default: return WriterResult(g_DriverServices.SbinToMachO(input, output, s.entryName));
  }
}

int64_t SharedObjectMode() {
  const EngineSettings& s = g_EngineSettings;
  if (s.sbinCount != 1) {
    platform_fprintf(platform_stderr, "Error: -off so takes exactly one -sbin input\n");
    return 1;
  }
  const char* output = s.outputName != nullptr ? s.outputName : "libmain.so";
  return WriterResult(g_DriverServices.SbinToSoArm64(s.sbinInputs[0], output, s.entryName, s.neededLibs));
}

int64_t SbinMode() {
  const EngineSettings& s = g_EngineSettings;
  char output[kNameBytes];
  const bool named = s.outputName != nullptr;
  if (!FormatName(output, named ? "%s.sbin" : "%s", named ? s.outputName : "linked.sbin")) return 1;
  return WriterResult(g_DriverServices.LinkSbinModules(s.sbinInputs, s.sbinCount, output));
}

}  // namespace

// The handlers of step 8 in their order, the crash reports' program name,
// then the alternate stack (which lives in the driver's frame) and the
// fault handler on it.
void InstallSignalHandlers(const char* program, void* altStack) {
  // These calls cannot fail for valid signals, a stack of the right size and
  // a first start; a failure would leave the default disposition.
  (void)platform_signal_plain(PLATFORM_SIGNAL_PIPE, SigPipeHandler);
  (void)platform_signal_plain(PLATFORM_SIGNAL_INT, SigIntHandler);
  (void)platform_sigaction_info(PLATFORM_SIGNAL_TRAP, SigTrapHandler, PLATFORM_SA_RESTART);
  (void)platform_signal_plain(PLATFORM_SIGNAL_TERM, SigTermHandler);
  (void)platform_signal_ignore(PLATFORM_SIGNAL_HUP);
  (void)StartTermWaiter();
  (void)DriverStartHook();
  g_DriverServices.CrashReportSetup(program);
  (void)platform_sigaltstack(altStack, kSignalAltStackBytes, 0);
  ArmAllocFaultGuard();
  const int32_t faultFlags = PLATFORM_SA_NODEFER | PLATFORM_SA_ONSTACK;
  (void)platform_sigaction_info(PLATFORM_SIGNAL_SEGV, FaultHandler, faultFlags);
  (void)platform_sigaction_info(PLATFORM_SIGNAL_ABRT, FaultHandler, faultFlags);
  (void)platform_atexit(ExitHandlerNoop);
  (void)platform_sigaction_info(PLATFORM_SIGNAL_BUS, FaultHandler, faultFlags);
  (void)platform_sigaction_info(PLATFORM_SIGNAL_FPE, FaultHandler, faultFlags);
  (void)platform_sigaction_info(PLATFORM_SIGNAL_ILL, FaultHandler, faultFlags);
}

extern "C" {

int64_t RunLinkMode(int64_t* exitCode) {
  const EngineSettings& s = g_EngineSettings;
  if (s.offElf != 0) {
    *exitCode = ImageMode("elf", "output.elf", 0);
  } else if (s.offExe != 0) {
    *exitCode = ImageMode("exe", "output.exe", 1);
  } else if (s.offSo != 0) {
    *exitCode = SharedObjectMode();
  } else if (s.offMacho != 0) {
    *exitCode = ImageMode("macho", "output.macho", 2);
  } else if (s.offSbin != 0 && s.sbinCount >= 1) {
    *exitCode = SbinMode();
  } else {
    return 0;
  }
  return 1;
}

// The target follows the host: Linux x86-64 code and the x86-64 set of #if
// names on x86-64, ARM64 code and the ARM64 set on AArch64.
void SetDefaultTarget() {
  TargetSettings& t = g_TargetSettings;
#if defined(__aarch64__)
  g_EngineSettings.nativeAbi = 3;
  g_EngineSettings.arm64Code = 1;
  t.targetArch = 2;
  t.targetM64 = 1;
  t.targetArm = 1;
#else
  g_EngineSettings.nativeAbi = 2;
  g_EngineSettings.arm64Code = 0;
  t.targetArch = 1;
  t.targetM64 = 1;
  t.targetArm = 0;
#endif
}

int64_t DriverMain(int64_t argc, char** argv) {
  alignas(16) char altStack[kSignalAltStackBytes];
  EngineSettings& s = g_EngineSettings;

  InitScriptThreadAttr();
  ReadEarlySettings();
  // Line buffering is a preference: a stream keeps its own when refused.
  (void)platform_setvbuf(platform_stdout, nullptr, 1, 0);
  (void)platform_setvbuf(platform_stderr, nullptr, 1, 0);
  for (int64_t i = 1; i < argc; ++i) {
    if (SwitchIs(argv[i], "-quiet") == 1) EngineQuietFlag = 1;
    if (SwitchIs(argv[i], "-enc2") == 1) {
      s.enc2 = 1;
      UlmarEnc2 = 1;  // new stores take the newer key scheme
    }
  }
  s.argc = argc;
  s.argv = argv;
  if (g_DriverServices.AppBundleStart(&argc, &argv) == 1) {
    s.argc = argc;
    s.argv = argv;
  }
  g_Argc = s.argc;
  g_Argv = s.argv;
  if (argc >= 2 && SwitchIs(argv[1], "-debug") == 1) return g_DriverServices.NativeDebugger(argc, argv);

  InstallSignalHandlers(argc >= 1 ? argv[0] : "", altStack);
  LocateExecutable();
  if (argc < 2) {
    PrintUsage();
    return 0;
  }

  // The page allocator is set up here, so that -verbose reports its
  // reservation before anything else is said. The base directory and the
  // configuration script's path are only looked at here: they live in this
  // frame.
  (void)pginit(0, 0);  // a reservation that fails ends the process there
  alignas(16) char baseDir[kBaseDirBytes] = {};
  if (!FillBaseDir(baseDir, argv[1])) return 1;
  SetDefaultTarget();
  const char* script = argv[1];
  if (argc == 2) {
    if (SwitchIs(script, "--version") == 1 || SwitchIs(script, "-v") == 1) {
      PrintVersion();
      return 0;
    }
    if (SwitchIs(script, "--help") == 1 || SwitchIs(script, "-h") == 1) {
      PrintUsage();
      return 0;
    }
    if (IsKnownSwitch(script) == 1) return NoScriptGiven();
    if (IsUnknownSwitch(script) == 1) return 2;
  }
  ReadBinSettings();

  if (argc > 2) {
    script = nullptr;  // the scan names the script when it finds one
    const int64_t parsed = ParseSwitches(baseDir, &script);
    if (s.makeManifestRoot != nullptr) platform_exit(g_DriverServices.MakeManifest(s.makeManifestRoot));
    if (parsed == -1 || parsed == 1) return 0;
    if (parsed == -2) return 2;
    if (s.sbinOverflow != 0) {
      platform_fprintf(platform_stderr, "Error: too many -sbin inputs (max %d)\n",
                       static_cast<int>(kMaxSbinInputs));
      return 1;
    }
    int64_t code = 0;
    if (RunLinkMode(&code) == 1) return code;
    if (script == nullptr) return NoScriptGiven();
  }
  // The executive's words of the base net and the fault switch.
  BaseNetEnabled = s.baseNet;
  ExecFaultSwitch = s.segvRecover;

  if (s.shmName[0] != 0) {
    g_DriverServices.ShmStart(s.shmName);
    (void)platform_atexit(g_DriverServices.ShmExitHandler);  // only fails past 32 handlers
  }
  if (script[0] == '/' && !TakeScriptDir(baseDir, script)) return 1;
  if (s.binMode == kBinModeProduction && s.recompile != 0) {
    ProductionRefuse("-recompile / ZAV_RECOMPILE=1", "forcing a compile is not allowed in PRODUCTION mode", 1);
  }

  int64_t moduleIndex = 0;
  char configPath[kBaseDirBytes + sizeof kConfigName];
  if (CombinePathInto(configPath, sizeof configPath, baseDir, kConfigName) == 1 && FileExists(configPath) == 1) {
    // The run keeps a block of its own, as every script's run does.
    char* config = CombinePath(baseDir, kConfigName);
    const int64_t abi = s.nativeAbi;
    s.nativeAbi = 0;
    s.scriptArgs.type = ~uint64_t{0};
    (void)g_DriverServices.RunScriptFile(config, 1, 0, &moduleIndex);  // errors count in HaltErrorCount
    s.scriptArgs.type = 0;
    s.nativeAbi = abi;
    PgFreeSized(config);
  }

  char* path = CombinePath(baseDir, script);
  if (s.compileOnly != 0) platform_exit(CompileTree(path, s.compileOnlyArg));
  (void)g_DriverServices.RunScriptFile(path, 1, 0, &moduleIndex);  // judged by HaltErrorCount
  // Threads still running count their errors with atomic adds.
  if (__atomic_load_n(&HaltErrorCount, __ATOMIC_ACQUIRE) != 0) {
    PrintfStdout("The programm performed exit\n");
    platform_exit(1);
  }
  return 0;
}

}  // extern "C"
