// The command line: the one scan of ParseSwitches, the usage text and the
// version line, the unknown-switch test, the target names and the exact
// match of a switch word.
//
// Every comparison of a word with a switch is exact and case-sensitive. A
// switch that takes the next word and stands last ends the scan silently;
// the steps after the scan (breakpoint wait, output capture, -b run) still
// run. The scan keeps pointers into the argument vector and copies nothing
// but the -chdir directory (with a separator after it) and the -shm name,
// both into fixed buffers that a longer word is refused from.
#include <cstdlib>

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kCapturePathBytes = 16384;  // one page of the page allocator
constexpr char kUsageLine[] = "Usage: zav [switches] script.zav [-parms args...]\n";
constexpr uint64_t kBinHeaderBytes = 32;

enum class Sw {
  Version, Help, Verbose, Quiet, Enc2, Parms, Chdir, Define, DefineString, CompilePath,
  CompileOnly, Bin, Recompile, Production, MakeManifest, Manifest, ForkWait, Out, OutSize, OutTm,
  Target, Arch, Off, Onm, Sbin, Stub, Entry, LibSyms, Needed, MachoPlatform, MachoMinOs, MachoSdk,
  MachoDylibs, MachoLibSyms, MachoDebug, MachoJit, MachoTraps, NoGpu, GpuDebug, Trace, Profile,
  Syntax, Dbg, DbgFpe, Brk, RefNum, Adr, AdrSkip, Segv, SegvVerbose, SegvWorkerExit, NoBaseNet,
  Shm, Listing,
};

struct SwitchRow {
  const char* word;
  Sw id;
  bool takesWord;  // the following word is the switch's argument
};

constexpr SwitchRow kSwitches[] = {
    {"-v", Sw::Version, false},           {"--version", Sw::Version, false},
    {"-h", Sw::Help, false},              {"--help", Sw::Help, false},
    {"-verbose", Sw::Verbose, false},     {"-quiet", Sw::Quiet, false},
    {"-enc2", Sw::Enc2, false},           {"-parms", Sw::Parms, false},
    {"-chdir", Sw::Chdir, true},          {"-D", Sw::Define, true},
    {"-DS", Sw::DefineString, true},      {"-c", Sw::CompilePath, true},
    {"-compile-only", Sw::CompileOnly, true}, {"-b", Sw::Bin, true},
    {"-recompile", Sw::Recompile, false}, {"-production", Sw::Production, false},
    {"-make-manifest", Sw::MakeManifest, true}, {"-manifest", Sw::Manifest, true},
    {"-f", Sw::ForkWait, false},          {"-out", Sw::Out, true},
    {"-out_size", Sw::OutSize, true},     {"-out_tm", Sw::OutTm, false},
    {"-target", Sw::Target, true},        {"-arch", Sw::Arch, true},
    {"-off", Sw::Off, true},              {"-onm", Sw::Onm, true},
    {"-sbin", Sw::Sbin, true},            {"-stub", Sw::Stub, false},
    {"-entry", Sw::Entry, true},          {"-libsyms", Sw::LibSyms, true},
    {"-needed", Sw::Needed, true},        {"-macho-platform", Sw::MachoPlatform, true},
    {"-macho-minos", Sw::MachoMinOs, true}, {"-macho-sdk", Sw::MachoSdk, true},
    {"-macho-dylibs", Sw::MachoDylibs, true}, {"-macho-libsyms", Sw::MachoLibSyms, true},
    {"-macho-debug", Sw::MachoDebug, false}, {"-macho-jit", Sw::MachoJit, false},
    {"-macho-traps", Sw::MachoTraps, false}, {"-no-gpu", Sw::NoGpu, false},
    {"-gpu-debug", Sw::GpuDebug, false},  {"-trace", Sw::Trace, false},
    {"-profile", Sw::Profile, false},     {"-syntax", Sw::Syntax, false},
    {"-dbg", Sw::Dbg, false},             {"-dbg_fpe", Sw::DbgFpe, false},
    {"-brk", Sw::Brk, false},             {"-ref_num", Sw::RefNum, false},
    {"-adr", Sw::Adr, true},              {"-adr-skip", Sw::AdrSkip, true},
    {"-segv", Sw::Segv, false},           {"-segv_verbose", Sw::SegvVerbose, false},
    {"-segv_worker_exit", Sw::SegvWorkerExit, false}, {"-no_base_net", Sw::NoBaseNet, false},
    {"-shm", Sw::Shm, true},            {"-listing", Sw::Listing, true},
};

const SwitchRow* FindSwitch(const char* word) {
  for (const SwitchRow& row : kSwitches) {
    if (SwitchIs(word, row.word) == 1) return &row;
  }
  return nullptr;
}

uint64_t Length(const char* text) { return g_StrUtil.StrLen(text); }

// The text-to-number reader in its plain mode: "-", "0x" hexadecimal, a
// leading 0 octal, else decimal; a word that is no number gives 0.
int64_t ReadNumber(const char* word) {
  const char* cursor = word;
  int64_t value = 0;
  (void)g_StrUtil.StrToNumber(&cursor, nullptr, &value, nullptr);  // no number leaves 0
  return value;
}

[[noreturn]] void FatalSwitch(const char* message) {
  platform_fprintf(platform_stderr, "%s", message);
  platform_exit(1);
}

// A switch's word that names nothing the switch knows ends the run with
// the code of an unknown switch: a misspelt "-off elff" would otherwise
// run the script instead of writing the program asked for.
[[noreturn]] void RefuseSwitchWord(const char* sw, const char* word, const char* known) {
  platform_fprintf(platform_stderr, "zav: %s %s: unknown, expected %s\n", sw, word, known);
  platform_exit(2);
}

// State of one scan that the steps after it use.
struct ScanState {
  const char* bin = nullptr;
  const char* compilePath = nullptr;
  const char* out = nullptr;
  bool outTimeLog = false;
  bool operandTaken = false;
};

// -arch: the front end sets the target words; the driver adds the compiler's
// calling convention and code target that follow from them.
void SetArch(const char* word) {
  // Each word below is one the front end knows; the system names linux and
  // windows leave the target as it was, any other name is refused.
  EngineSettings& s = g_EngineSettings;
  if (SwitchIs(word, "win") == 1) {
    (void)ApplyArchSwitch(word);
    s.nativeAbi = 1;
  } else if (SwitchIs(word, "lin") == 1) {
    (void)ApplyArchSwitch(word);
    s.nativeAbi = 2;
  } else if (SwitchIs(word, "arm64") == 1) {
    (void)ApplyArchSwitch(word);
    s.nativeAbi = 3;
    s.arm64Code = 1;
  } else if (SwitchIs(word, "x64") == 1) {
    (void)ApplyArchSwitch(word);
    // x86-64 code with the convention of the system chosen so far: an ARM64
    // choice before it gives way, so the code is what the target words say.
    if (s.arm64Code != 0 || s.nativeAbi == 3) {
      s.arm64Code = 0;
      s.nativeAbi = g_TargetSettings.targetWin != 0 ? 1 : 2;
    }
  } else if (SetTargetByName(word, 1) == 0 && SwitchIs(word, "linux") != 1 && SwitchIs(word, "windows") != 1) {
    RefuseSwitchWord("-arch", word, "win, lin, x64, arm64, macos, ios or android");
  }
}

void SetOff(const char* word) {
  EngineSettings& s = g_EngineSettings;
  if (SwitchIs(word, "sbin") == 1) s.offSbin = 1;
  else if (SwitchIs(word, "elf") == 1) s.offElf = 1;
  else if (SwitchIs(word, "macho") == 1) s.offMacho = 1;
  else if (SwitchIs(word, "exe") == 1) s.offExe = 1;
  else if (SwitchIs(word, "so") == 1) s.offSo = 1;
  else if (SwitchIs(word, "pie") == 1) s.offSo = s.offPie = 1;
  else RefuseSwitchWord("-off", word, "sbin, elf, macho, exe, so or pie");
}

// The working folder becomes dir, and the base directory the folder with
// its separator, so that the script's name is joined below it: an
// absolute dir as it stands, a relative one as the working folder it
// became. A folder that cannot be entered ends the run with 1.
void ChangeDir(char* baseDir, const char* dir) {
  const bool absolute = dir[0] == '/';
  if (Length(dir) + 2 > kBaseDirBytes) {
    platform_fprintf(platform_stderr,
                     "zav: -chdir: the directory name is longer than %d bytes, refused\n",
                     static_cast<int>(kBaseDirBytes - 2));
    platform_exit(1);
  }
  if (platform_chdir(dir) != 0) {
    platform_fprintf(platform_stderr, "zav: -chdir %s: the folder cannot be entered\n", dir);
    platform_exit(1);
  }
  int64_t n = 0;
  if (absolute) {
    n = static_cast<int64_t>(Length(dir));
    CopyBytes(baseDir, dir, static_cast<uint64_t>(n) + 1);
  } else {
    n = platform_getcwd(baseDir, kBaseDirBytes - 1);
    if (n < 0) {
      platform_fprintf(platform_stderr,
                       "zav: -chdir %s: the folder it entered does not fit the %d-byte base directory\n", dir,
                       static_cast<int>(kBaseDirBytes));
      platform_exit(1);
    }
  }
  if (n == 0 || baseDir[n - 1] != '/') {
    baseDir[n] = '/';
    baseDir[n + 1] = 0;
  }
}

// Acts on a switch that takes the next word.
void TakeWord(Sw id, const char* sw, const char* word, char* baseDir, ScanState* scan) {
  EngineSettings& s = g_EngineSettings;
  switch (id) {
    case Sw::Chdir: ChangeDir(baseDir, word); break;
    case Sw::Define:
    case Sw::DefineString:
      if (AddCommandLineDefine(word, id == Sw::DefineString ? 1 : 0) == 0)
        PrintfStdout("%s %s: expected NAME=VALUE, ignored\n", sw, word);
      break;
    case Sw::CompilePath: scan->compilePath = word; break;
    case Sw::CompileOnly:
      s.compileOnly = 1;
      s.compileOnlyArg = word;
      break;
    case Sw::Bin: scan->bin = word; break;
    case Sw::MakeManifest: s.makeManifestRoot = word; break;
    case Sw::Manifest: s.manifestPath = word; break;
    case Sw::Out: scan->out = word; break;
    case Sw::OutSize: s.printBufferSize = ReadNumber(word); break;
    case Sw::Target:
      if (SetTargetByName(word, 0) == 0) RefuseSwitchWord("-target", word, "linux, windows, macos, ios or android");
      break;
    case Sw::Arch: SetArch(word); break;
    case Sw::Off: SetOff(word); break;
    case Sw::Onm: s.outputName = word; break;
    case Sw::Listing: s.listingPath = word; break;
    case Sw::Sbin:
      if (s.sbinCount < kMaxSbinInputs)
        s.sbinInputs[s.sbinCount++] = word;
      else
        s.sbinOverflow = 1;
      break;
    case Sw::Entry: s.entryName = word; break;
    case Sw::LibSyms: s.libSymsPath = word; break;
    case Sw::Needed: s.neededLibs = word; break;
    case Sw::MachoPlatform:
      s.machoPlatform = static_cast<int32_t>(std::atoi(word));
      if (s.machoPlatform == 0)
        FatalSwitch("Error: -macho-platform needs a platform number (1 macOS, 2 iOS, 7 iOS simulator)\n");
      break;
    case Sw::MachoMinOs:
      s.machoMinOs = static_cast<int32_t>(ParseMachOVersion(word));
      if (s.machoMinOs == 0) FatalSwitch("Error: -macho-minos needs a version X.Y[.Z]\n");
      break;
    case Sw::MachoSdk:
      s.machoSdk = static_cast<int32_t>(ParseMachOVersion(word));
      if (s.machoSdk == 0) FatalSwitch("Error: -macho-sdk needs a version X.Y[.Z]\n");
      break;
    case Sw::MachoDylibs: s.machoDylibs = word; break;
    case Sw::MachoLibSyms: s.machoLibSyms = word; break;
    case Sw::Adr: s.adrStop = ReadNumber(word); break;
    case Sw::AdrSkip: s.adrSkip = ReadNumber(word); break;
    case Sw::Shm: {
      uint64_t n = Length(word);
      if (n > kShmNameBytes - 1) n = kShmNameBytes - 1;
      CopyBytes(s.shmName, word, n);
      s.shmName[n] = 0;
      break;
    }
    default: break;
  }
}

// Acts on a switch without an argument.
void TakeFlag(Sw id, ScanState* scan) {
  EngineSettings& s = g_EngineSettings;
  switch (id) {
    case Sw::Quiet: EngineQuietFlag = 1; break;
    case Sw::Recompile: s.recompile = 1; break;
    case Sw::Production: s.binMode = kBinModeProduction; break;
    case Sw::ForkWait: s.forkWait = 1; break;
    case Sw::OutTm: scan->outTimeLog = true; break;
    case Sw::Stub: s.stubFlag = 1; break;
    case Sw::MachoDebug: s.machoDebug = 1; break;
    case Sw::MachoJit: s.machoJit = 1; break;
    case Sw::MachoTraps: s.machoTraps = 1; break;
    case Sw::NoGpu: s.noGpu = 1; break;
    case Sw::Trace: TraceOn = 1; break;
    case Sw::Profile:
      TraceOn = 1;
      TraceTimestamps = 1;
      break;
    case Sw::Syntax: s.syntaxFlag = 1; break;
    case Sw::Dbg: s.dbgPause = 1; break;
    case Sw::DbgFpe: s.dbgFpePause = 1; break;
    case Sw::Brk: s.brkEnabled = 1; break;
    case Sw::RefNum:
      s.refNumTrace = 1;
      ExecRefNumTrace = 1;
      break;
    case Sw::Segv: s.segvRecover = 1; break;
    case Sw::SegvVerbose: s.segvVerbose = 1; break;
    case Sw::SegvWorkerExit: s.segvRecover = s.segvWorkerExit = 1; break;
    case Sw::NoBaseNet: s.baseNet = 0; break;
    default: break;  // -verbose and -enc2 are found by their own readers
  }
}

// The capture path: an absolute word as it is, else the base directory
// followed by the word, in one page; a path that does not fit is refused.
void CaptureOutput(const char* baseDir, const ScanState& scan) {
  auto* path = static_cast<char*>(PgMemoryAlloc(1));
  const bool absolute = scan.out[0] == '/';
  const uint64_t nb = absolute ? 0 : Length(baseDir);
  const uint64_t nw = Length(scan.out);
  if (nb + nw + 1 > kCapturePathBytes) {
    platform_fprintf(platform_stderr, "zav: -out: the capture path is longer than %d bytes, refused\n",
                     static_cast<int>(kCapturePathBytes - 1));
    platform_exit(1);
  }
  CopyBytes(path, baseDir, nb);
  CopyBytes(path + nb, scan.out, nw + 1);
  // A capture that cannot be set up leaves the output on standard output.
  (void)SetupPrintCapture(path, static_cast<uint64_t>(g_EngineSettings.printBufferSize),
                          scan.outTimeLog ? 1 : 0);
  (void)PgMemoryFree(path);  // a release: nothing to act on if it fails
}

// The -b run: the image is read whole into page memory, passes the
// production gate, becomes the main module of a new executive and runs to
// its end. An image that cannot be read, is shorter than its header or
// fails the image check is refused here, before anything links, maps or
// runs it.
int64_t RunBin(char* baseDir, const ScanState& scan) {
  EngineSettings& s = g_EngineSettings;
  char* dirPath = scan.compilePath != nullptr ? CombinePath(baseDir, scan.compilePath) : baseDir;
  char* imagePath = CombinePath(baseDir, scan.bin);
  // Native code that another local user could have written is not run.
  char distrust[256];
  if (ImageTrust(imagePath, distrust, sizeof distrust) != 0) {
    if (s.binMode == kBinModeProduction) (void)ProductionRefuseUntrusted(imagePath, "the compiled image", distrust, 1);
    platform_fprintf(platform_stderr, "zav: -b %s: the image is refused: %s\n", imagePath, distrust);
    platform_exit(1);
  }
  int64_t size = 0;
  char* image = PgReadFileToBuf(imagePath, &size, 1);
  if (g_DriverServices.ProductionFindBin(imagePath, imagePath, image, size, 1) == 0) return 0;
  if (image == nullptr) {
    platform_fprintf(platform_stderr, "zav: -b %s: the image cannot be read\n", imagePath);
    platform_exit(1);
  }
  if (static_cast<uint64_t>(size - 1) < kBinHeaderBytes) {
    platform_fprintf(platform_stderr, "zav: -b %s: the image is shorter than its %d-byte header\n",
                     imagePath, static_cast<int>(kBinHeaderBytes));
    platform_exit(1);
  }
  char why[256];
  if (CheckBinImage(image, static_cast<uint64_t>(size), why, sizeof why) == 0) {
    platform_fprintf(platform_stderr, "zav: -b %s: the image is refused: %s\n", imagePath, why);
    platform_exit(1);
  }
  (void)g_DriverServices.MakeExecutive(image, dirPath, dirPath);  // the executive it made is tested below
  if (dirPath != baseDir) PgFreeSized(dirPath);
  PgFreeSized(imagePath);
  TScriptExec* exec = g_ProcessExec != nullptr ? g_ProcessExec : GetCurExec();
  SetCurExec(exec);
  g_DriverServices.MakeStrArrayVariant(&s.scriptArgs, s.argv + s.scriptArgFirst, s.scriptArgCount);
  StartTraceFlusher();
  if (exec != nullptr) (void)exec->RunModule(0);  // errors count in HaltErrorCount
  StopTraceFlusher();
  DumpTraceRing();
  return 1;
}

}  // namespace

extern "C" {

int64_t SwitchIs(const char* word, const char* text) {
  if (word == nullptr) return 0;
  uint64_t i = 0;
  while (word[i] != 0 && word[i] == text[i]) ++i;
  return word[i] == text[i] ? 1 : 0;
}

int64_t IsUnknownSwitch(const char* word) {
  if (word == nullptr || word[0] != '-' || word[1] == 0) return 0;
  platform_fprintf(platform_stderr, "zav: unknown switch '%s' (zav -h lists the switches)\n", word);
  return 1;
}

int64_t IsKnownSwitch(const char* word) { return word != nullptr && FindSwitch(word) != nullptr ? 1 : 0; }

int64_t NoScriptGiven() {
  platform_fprintf(platform_stderr, "zav: no script was given (zav -h lists the switches)\n%s", kUsageLine);
  return 2;
}

int64_t SetTargetByName(const char* name, int64_t fromArch) {
  // After -arch only the names that change the architecture count.
  if (fromArch != 0 && (SwitchIs(name, "linux") == 1 || SwitchIs(name, "windows") == 1)) return 0;
  if (ApplyTargetSwitch(name) != 1) return 0;
  if (SwitchIs(name, "ios") == 1 || SwitchIs(name, "android") == 1) {
    EngineSettings& s = g_EngineSettings;
    s.nativeAbi = 3;
    s.arm64Code = 1;
  }
  return 1;
}

void PrintVersion() {
  platform_fprintf(platform_stderr, "zav %s (%s, %s) - Corvane executive machine.\n", "3.0.1",
                   "2026-12-15", "753eb823");
}

void PrintUsage() {
  PrintVersion();
  // The usage text goes out before the exit; nothing follows a failed write.
  (void)platform_fputs(kUsageLine, platform_stderr);
  (void)platform_fputs(
      "Run / compile:\n"
      "  -v, --version          the version line, then exit\n"
      "  -h, --help             this list, then exit\n"
      "  -verbose               engine start-up details (also ZAV_VERBOSE=1)\n"
      "  -quiet                 no banner / engine chatter\n"
      "  -parms <args...>       the rest of the line goes to the script (GetCmdArgs)\n"
      "  -chdir <dir>           change to <dir> before the script runs\n"
      "  -D <NAME>              define a compile-time symbol\n"
      "  -DS <NAME>=<value>     define a compile-time string symbol\n"
      "  -c <dir>               the folder a -b image runs in (joined to the base folder)\n"
      "  -compile-only <list>   compile the script and the files <list> names (- none), run none\n"
      "  -b <bin>               run a compiled .bin\n"
      "  -recompile             ignore cached .bin files (also ZAV_RECOMPILE=1)\n"
      "  -production            run only precompiled .bin files (no compiler)\n"
      "  -make-manifest <root>  write the app manifest of <root>\n"
      "  -manifest <file>       check the app manifest before running\n"
      "  -f                     a child that Fork makes waits right after the fork\n"
      "  -out <file>, -out_size <n>, -out_tm   output capture\n"
      "  -enc2                  new Ulmar stores use the -enc2 encryption scheme\n"
      "  -debug <elf> [args]    the ZAV-aware native debugger (first switch only)\n"
      "Targets / native output:\n"
      "  -target <os>           linux | windows | macos | ios | android\n"
      "  -arch <win|lin|x64|arm64>\n"
      "  -off <sbin|elf|macho|exe|so|pie>   output format; -onm <name> output name\n"
      "  -sbin <file>           link input (repeatable); -stub; -entry <symbol>\n"
      "  -libsyms <file>, -needed <lib>     shared-library link inputs\n"
      "  -macho-platform/-macho-minos/-macho-sdk/-macho-dylibs/-macho-libsyms/-macho-debug/"
      "-macho-jit/-macho-traps   Mach-O link options\n"
      "  -no-gpu, -gpu-debug    UI engine renderer options\n"
      "Diagnostics:\n"
      "  -trace, -profile, -syntax, -dbg, -dbg_fpe, -brk, -ref_num, -adr <a>, -adr-skip <n>\n"
      "  -segv, -segv_verbose, -segv_worker_exit, -no_base_net, -shm\n"
      "  -listing <file>        write the code a compile makes, disassembled, to <file>\n",
      platform_stderr);
}

int64_t ParseSwitches(char* baseDir, const char** scriptName) {
  EngineSettings& s = g_EngineSettings;
  const int64_t argc = s.argc;
  char** argv = s.argv;
  ScanState scan;
  int64_t i = 1;
  while (i < argc) {
    const char* word = argv[i];
    const SwitchRow* row = FindSwitch(word);
    if (row == nullptr) {
      if (word == nullptr || word[0] == 0) {
        platform_fprintf(platform_stderr,
                         "zav: ignoring an empty command-line operand (argument %d)\n",
                         static_cast<int>(i));
      } else {
        if (!scan.operandTaken && IsUnknownSwitch(word) == 1) return -2;
        *scriptName = word;
        scan.operandTaken = true;
      }
      ++i;
      continue;
    }
    if (row->id == Sw::Version) {
      PrintVersion();
      return -1;
    }
    if (row->id == Sw::Help) {
      PrintUsage();
      return -1;
    }
    if (row->id == Sw::Parms) {
      if (i + 1 < argc) {
        s.scriptArgFirst = i + 1;
        s.scriptArgCount = argc - (i + 1);
      }
      break;
    }
    if (row->id == Sw::GpuDebug) {
      if (i + 1 < argc) {
        int64_t level = std::atoi(argv[i + 1]);
        s.gpuDebugLevel = level < 0 ? 0 : level > 5 ? 5 : level;
        i += 2;
      } else {
        s.gpuDebugLevel = 2;
        ++i;
      }
      continue;
    }
    if (!row->takesWord) {
      TakeFlag(row->id, &scan);
      ++i;
      continue;
    }
    if (i + 1 >= argc) break;
    TakeWord(row->id, word, argv[i + 1], baseDir, &scan);
    i += 2;
  }

  if (s.brkEnabled == 1) {
    while (__atomic_load_n(&s.brkEnabled, __ATOMIC_ACQUIRE) != 0) SleepMsec(100);
  }
  if (scan.out != nullptr) CaptureOutput(baseDir, scan);
  if (scan.bin == nullptr) return 2;
  return RunBin(baseDir, scan);
}

}  // extern "C"
