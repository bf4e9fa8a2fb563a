// The script-file runner without a compiler: a top-level run decides
// between the script's compiled image and a compile as the full runner
// does, with its production gate and its "[bin-mode]" messages, and runs an
// accepted image (or the image of a script whose source is gone) on a new
// executive. Every road that needs a compile, and every nested or
// compile-only run, ends in "cannot compile" and counts as a failed
// compile, so a top-level run ends with "The programm performed exit" and
// exit code 1.
//
// A script whose source is gone runs from any image with a good header,
// except one whose trailer names another engine: such an image is refused
// on the error stream and the run counts as failed, because its code was
// made for another machine or build and there is no source to recompile.
#include "driver/detail/service_defaults.h"

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kHeaderBytes = sizeof(BinFileHeader);
constexpr char kConfigScript[] = "zav_cfg.zav";

int64_t CannotCompile(const char* path, int64_t* moduleIndexOut) {
  platform_fprintf(platform_stderr, "zav: this build cannot compile or run scripts yet: %s\n", path);
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  if (moduleIndexOut != nullptr) *moduleIndexOut = 0;
  return 0;
}

uint64_t SourceStamp(const char* path) {
  const int64_t handle = FileOpen(path, "r");
  if (handle == -1) return 0;
  uint64_t stamp = 0;
  FileTimePair written = {0, 0};
  if (FileTimes(handle, nullptr, nullptr, &written) == 1)
    stamp = static_cast<uint64_t>(written.low) | static_cast<uint64_t>(written.high) << 32;
  (void)FileClose(handle);  // a read-only handle: nothing is lost
  return stamp;
}

// The position just after the last '/' or '\' (0 when there is none).
uint64_t NameStart(const char* path) {
  uint64_t start = 0;
  for (uint64_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '/' || path[i] == '\\') start = i + 1;
  }
  return start;
}

bool ImageFolderExists(const char* imagePath) {
  const uint64_t n = NameStart(imagePath);
  if (n == 0) return DirExists(".") == 1;
  auto* folder = static_cast<char*>(PgAllocSized(static_cast<int64_t>(n + 1)));
  CopyBytes(folder, imagePath, n);
  folder[n] = 0;
  const bool exists = DirExists(folder) == 1;
  PgFreeSized(folder);
  return exists;
}

BinFileHeader HeaderOf(const char* buffer) {
  BinFileHeader h;
  CopyBytes(&h, buffer, kHeaderBytes);
  return h;
}

// The image's place in the decision.
struct Decision {
  bool accept = false;
  int64_t trailer = 0;
  bool trailerChecked = false;
};

int64_t Trailer(Decision* d, const char* buffer, int64_t length, const char* path) {
  if (!d->trailerChecked) {
    d->trailer = CheckBinTrailer(buffer, static_cast<uint64_t>(length), path);
    d->trailerChecked = true;
  }
  return d->trailer;
}

// Which rule the image falls under, with its message; d->accept says
// whether it may run.
void Decide(Decision* d, const char* path, const char* imagePath, const char* buffer, int64_t length,
            bool headerOk, bool sourceExists, uint64_t sourceStamp) {
  const EngineSettings& s = g_EngineSettings;
  const bool isConfig = SwitchIs(path + NameStart(path), kConfigScript) == 1;
  const BinFileHeader header = headerOk ? HeaderOf(buffer) : BinFileHeader{};
  const bool engineMatch = headerOk && header.engineStamp == EngineStamp();
  if (!headerOk) {
    PrintfStdout("[bin-mode] bad header: ignoring .bin, will compile: %s\n", path);
  } else if (isConfig) {
    PrintfStdout("[bin-mode] zav_cfg.zav always recompiled: %s\n", path);
  } else if (s.binMode == kBinModeRecompileAll) {
    PrintfStdout("[bin-mode] RECOMPILE_ALL: ignoring .bin, will compile: %s\n", path);
  } else if (s.binMode == kBinModeUseBins) {
    const int64_t r = Trailer(d, buffer, length, path);
    if (r == 2 || (r < 0 && !engineMatch)) {
      PrintfStdout("[bin-mode] USE_BINS: .bin built by a DIFFERENT engine ?????? will recompile: %s\n", path);
    } else if (sourceExists && r == 0) {
      const char* changed = FindChangedDep(buffer, static_cast<uint64_t>(length), path, imagePath);
      PrintfStdout("[bin-mode] USE_BINS: changed since the .bin was built: %s -> will recompile: %s\n",
                   changed != nullptr ? changed : "(a dependency's content; mtime unchanged)", path);
    } else if (sourceExists && r < 0) {
      PrintfStdout(
          "[bin-mode] USE_BINS: old-format .bin without a dependency trailer (unverifiable) -> will "
          "recompile once: %s\n",
          path);
    } else {
      d->accept = true;
      PrintfStdout("[bin-mode] USE_BINS: accepting .bin (source mtime skipped; engine matches): %s\n", path);
    }
  } else if ((!sourceExists || header.sourceStamp == sourceStamp) && engineMatch) {
    d->accept = true;
    const int64_t r = Trailer(d, buffer, length, path);
    if (r == 2) {
      d->accept = false;
      PrintfStdout("[bin-mode] built by another engine: ignoring .bin, will compile: %s\n", path);
    } else if (r == 0) {
      d->accept = false;
      const char* changed = FindChangedDep(buffer, static_cast<uint64_t>(length), path, imagePath);
      PrintfStdout("[bin-mode] sources changed (%s): ignoring .bin, will compile: %s\n",
                   changed != nullptr ? changed : "a dependency's content; mtime unchanged", path);
    } else if (r < 0 && sourceExists) {
      d->accept = false;
      PrintfStdout(
          "[bin-mode] old-format .bin without a dependency trailer (unverifiable includes) -> will "
          "recompile once: %s\n",
          path);
    }
  } else {
    PrintfStdout("[bin-mode] mtime mismatch: ignoring .bin, will compile: %s\n", path);
  }
  if (s.recompile == 1) d->accept = false;
}

// The image becomes the main module of a new executive and runs to its end,
// as the -b switch runs one; the buffer stays in use for good.
int64_t RunImage(char* buffer, const char* path, int64_t* moduleIndexOut) {
  EngineSettings& s = g_EngineSettings;
  (void)g_DriverServices.MakeExecutive(buffer, path, path);  // the executive it made is tested below
  TScriptExec* exec = g_ProcessExec != nullptr ? g_ProcessExec : GetCurExec();
  if (moduleIndexOut != nullptr) *moduleIndexOut = 0;
  SetCurExec(exec);
  if (s.scriptArgCount != 0 && s.scriptArgs.type == 0)
    g_DriverServices.MakeStrArrayVariant(&s.scriptArgs, s.argv + s.scriptArgFirst, s.scriptArgCount);
  if (exec == nullptr) return 0;
  StartTraceFlusher();
  const int64_t result = static_cast<int64_t>(exec->RunModule(0));
  StopTraceFlusher();
  DumpTraceRing();
  return result;
}

int64_t Run(const char* path, int64_t* moduleIndexOut, const char* imagePath) {
  const EngineSettings& s = g_EngineSettings;
  const uint64_t sourceStamp = SourceStamp(path);
  const bool folderExists = ImageFolderExists(imagePath);
  const bool sbin = s.offSbin != 0;
  bool productionAccepted = false;
  if (s.binMode == kBinModeProduction && !sbin) {
    if (!folderExists) return ProductionRefuse(path, "no Bin directory next to the script", 1);
    if (FileExists(imagePath) != 1)
      return ProductionRefuse(path, "no compiled .bin (PRODUCTION never compiles)", 1);
    int64_t length = 0;
    char* image = PgReadFileToBuf(imagePath, &length, 1);
    const int64_t admitted = g_DriverServices.ProductionFindBin(path, imagePath, image, length, 1);
    if (image != nullptr) (void)PgMemoryFree(image);  // a release: nothing to act on if it fails
    if (admitted == 0) return 0;
    productionAccepted = true;
  }
  if (sbin || !folderExists || FileExists(imagePath) != 1) return CannotCompile(path, moduleIndexOut);

  const bool sourceExists = FileExists(path) == 1;
  int64_t length = 0;
  char* buffer = PgReadFileToBuf(imagePath, &length, 1);
  bool headerOk = false;
  if (buffer != nullptr && static_cast<uint64_t>(length - 1) >= kHeaderBytes) {
    const BinFileHeader header = HeaderOf(buffer);
    headerOk = header.headerSize == kHeaderBytes && header.magic == kBinMagic;
  }
  Decision d;
  if (productionAccepted) {
    d.accept = true;
  } else {
    Decide(&d, path, imagePath, buffer, length, headerOk, sourceExists, sourceStamp);
  }
  const bool orphan = !sourceExists && buffer != nullptr && headerOk;
  if (orphan && !productionAccepted && Trailer(&d, buffer, length, path) == 2) {
    platform_fprintf(platform_stderr,
                     "zav: %s: the script's source is missing and its compiled image %s was built by "
                     "another engine; not run\n",
                     path, imagePath);
    __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
    (void)PgMemoryFree(buffer);  // a release: nothing to act on if it fails
    if (moduleIndexOut != nullptr) *moduleIndexOut = 0;
    return 0;
  }
  if (orphan || d.accept) {
    char why[256];
    if (CheckBinImage(buffer, static_cast<uint64_t>(length), why, sizeof why) == 1)
      return RunImage(buffer, path, moduleIndexOut);
    (void)PgMemoryFree(buffer);  // a release: nothing to act on if it fails
    // A damaged image beside its source is compiled afresh; without a
    // compile to fall back on, the run fails.
    if (sourceExists && !productionAccepted) {
      platform_fprintf(platform_stderr, "zav: %s: its compiled image %s is refused (%s); compiling afresh\n", path,
                       imagePath, why);
      return CannotCompile(path, moduleIndexOut);
    }
    platform_fprintf(platform_stderr, "zav: %s: its compiled image %s is refused (%s); not run\n", path,
                     imagePath, why);
    __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
    if (moduleIndexOut != nullptr) *moduleIndexOut = 0;
    return 0;
  }
  if (buffer != nullptr) (void)PgMemoryFree(buffer);  // a release: nothing to act on if it fails
  return CannotCompile(path, moduleIndexOut);
}

}  // namespace

namespace zav {

// Least form: the script-file runner (compile, then run); see the top.
int64_t RunScriptFileLeast(const char* path, int64_t isMain, int64_t, int64_t* moduleIndexOut) {
  if (isMain != 1 || g_EngineSettings.compileOnly != 0) return CannotCompile(path, moduleIndexOut);
  char* imagePath = g_DriverServices.BinPathOf(path);
  const int64_t result = Run(path, moduleIndexOut, imagePath);
  PgFreeSized(imagePath);
  return result;
}

}  // namespace zav
