// The script-file runner: one script file from its path to its result. A
// run decides between the compiled image in the script's Bin folder and a
// fresh compile (the production gate first, then the "[bin-mode]" rules),
// compiles when it must, writes the image after a clean compile, builds the
// executive (or adds the module to the running one for a nested run) and
// runs the module.
//
// A script whose source is gone runs from any image with a good header,
// except one whose trailer names another engine: such an image is refused
// on the error stream and the run counts as failed, because its code was
// made for another machine or build and there is no source to recompile.
// An image that fails its checks is compiled afresh when the source is
// there, and refused otherwise. Code for another machine (the run's target
// is not the host's) is compiled and its image written, but never run.
#include "driver/compile/compile_driver.h"
#include "driver/driver.h"
#include "memory/memory.h"
#include "platform/host/file_stamp.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kHeaderBytes = sizeof(BinFileHeader);
constexpr char kConfigScript[] = "zav_cfg.zav";
constexpr uint64_t kFramePathBytes = 1024;  // a path looked at and dropped: in the frame up to this

// A run that ends without running its module: the index is 0.
int64_t NotRun(int64_t* moduleIndexOut) {
  if (moduleIndexOut != nullptr) *moduleIndexOut = 0;
  return 0;
}

// An error of the run itself, counted as every reported error is.
void CountError() { __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED); }

// The include place handed to the next run on this thread, and the one the
// run that opens its script now took (file null: not a run-time include).
// A nested run starts only once the script before it has been read, so
// one place per thread is enough.
struct IncludeSite {
  const char* file;
  uint64_t line;
};
thread_local IncludeSite t_nextSite = {nullptr, 0};
thread_local IncludeSite t_openingSite = {nullptr, 0};

// What a run needs to know of its script before it looks at the image:
// the stamp of its last write (0 when it cannot be opened for reading or
// is a folder) and whether it is there as a file. One open and its status
// answer both for a readable script; only a name the file layer resolves
// elsewhere (one beginning with ".") or a script that does not open is
// looked up once more under its own name. Where the run may go on to
// check an image's trailer, the same open also reads a plain file's bytes
// for the digest that check takes of the script (HashFileInto's, which
// would otherwise open it again); digestKnown says it was taken.
struct SourceState {
  uint64_t stamp = 0;
  bool exists = false;
  bool plain = false;  // a plain file, opened under its own name
  bool digestKnown = false;
  uint64_t digest = 0;
};

SourceState LookAtSource(const char* path, bool wantDigest) {
  SourceState state;
  char local[kFramePathBytes];
  const bool resolved = path[0] == '.';
  const char* openPath = path;
  char* combined = nullptr;
  if (resolved) {
    if (CombinePathInto(local, sizeof local, ExeDirText(), path) == 1) {
      openPath = local;
    } else {
      combined = CombinePath(ExeDirText(), path);
      openPath = combined;
    }
  }
  const int fd = platform_open(openPath, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  bool opened = false;
  if (fd != -1) {
    uint32_t mode = 0;
    uint64_t written = 0;
    uint64_t size = 0;
    if (FileModeAndWritten(fd, &mode, &written, &size) == 0 && !platform_s_isdir(mode)) {
      opened = true;
      state.stamp = written;
      // The file layer's reader opens the same name (it resolves only a
      // "." name, and reads a name of "mem://" from memory, which does
      // not open here), so a plain file gives it these very bytes.
      state.plain = !resolved && platform_s_isreg(mode);
      if (wantDigest && state.plain) state.digestKnown = HashOpenFileInto(kFnvOffsetBasis, fd, size, &state.digest);
    }
    (void)CloseFileHandle(fd);  // a read-only handle: nothing is lost
  }
  if (combined != nullptr) PgFreeSized(combined);
  state.exists = (opened && !resolved) || FileExists(path) == 1;
  return state;
}

// The position just after the last '/' or '\' (0 when there is none).
uint64_t NameStart(const char* path) {
  uint64_t start = 0;
  for (uint64_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '/' || path[i] == '\\') start = i + 1;
  }
  return start;
}

// What a run found of its image's folder. The trust check looks at the
// same folder under the name before the image path's last '/', and takes
// this look for its own where that names it too: the path is not resolved
// elsewhere (it does not begin with "."), and its last separator is a '/'
// (or it has none). Only a folder is taken: the trust check runs only
// when there is one, and a folder's status is the same with or without
// the '/' behind its name.
struct ImageFolder {
  bool exists = false;
  bool forTrust = false;  // seen stands for the trust check's look at the folder
  FolderSeen seen{};
};

// The folder's name is only looked at: a usual one lives in this frame.
ImageFolder LookAtImageFolder(const char* imagePath) {
  ImageFolder f;
  const uint64_t n = NameStart(imagePath);
  char local[kFramePathBytes];
  char* folder = local;
  if (n == 0) {
    local[0] = '.';
    local[1] = 0;
  } else {
    if (n >= sizeof local) folder = static_cast<char*>(PgAllocSized(static_cast<int64_t>(n + 1)));
    CopyBytes(folder, imagePath, n);
    folder[n] = 0;
  }
  uint32_t mode = 0;
  uint32_t owner = 0;
  f.exists = platform_stat_owner(folder, &mode, &owner) == 0 && platform_s_isdir(mode);
  if (folder != local) PgFreeSized(folder);
  f.forTrust = f.exists && imagePath[0] != '.' && (n == 0 || imagePath[n - 1] == '/');
  f.seen = FolderSeen{true, mode, owner};
  return f;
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
  bool orphanNote = false;  // the image runs without its source where a compile would have replaced it
  const uint64_t* sourceDigest = nullptr;  // the script's file digest, where the run took it already
};

int64_t Trailer(Decision* d, const char* buffer, int64_t length, const char* path) {
  if (!d->trailerChecked) {
    d->trailer = CheckBinTrailerWith(buffer, static_cast<uint64_t>(length), path, d->sourceDigest);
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
  if (headerOk && !sourceExists) {
    // Without its source the image is all there is: the caller runs it, or
    // refuses it (another engine's, a damaged one) and says so, so nothing
    // here may announce a compile. An image that a compile would have
    // replaced says, once it passed its check, that it runs as it was
    // built.
    const int64_t r = Trailer(d, buffer, length, path);
    if (r == 2) return;
    if (s.binMode == kBinModeUseBins && (r >= 0 || engineMatch)) {
      d->accept = true;
      PrintfStdout("[bin-mode] USE_BINS: accepting .bin (source mtime skipped; engine matches): %s\n", path);
    } else if (isConfig || s.binMode == kBinModeRecompileAll || r == 0 || !engineMatch) {
      d->orphanNote = true;
    } else {
      d->accept = true;
    }
    return;
  }
  if (!headerOk) {
    if (sourceExists) {
      PrintfStdout("[bin-mode] bad header: ignoring .bin, will compile: %s\n", path);
    } else {
      PrintfStdout("[bin-mode] bad header: ignoring .bin, and there is no source to compile: %s\n", path);
    }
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

// A script a loader turns into source (its name ends in ".tls").
bool TlsScript(const char* path) {
  const uint64_t n = g_StrUtil.StrLen(path);
  return n >= 4 && SwitchIs(path + n - 4, ".tls") == 1;
}

// The text of a script that is compiled whatever its image says, read
// before the image is looked at: the digest the image's check takes of
// the script is then the compile's own, and the text is read and digested
// once. CompileAndRun takes it; a run that ends without a compile drops
// it.
struct ScriptText {
  char* text = nullptr;
  int64_t length = 0;
  uint64_t digest = 0;
  ScriptText() = default;
  ScriptText(const ScriptText&) = delete;
  ScriptText& operator=(const ScriptText&) = delete;
  ~ScriptText() {
    if (text != nullptr) (void)PgMemoryFree(text);  // a release: nothing to act on if it fails
  }
};

// Code for a target other than this machine's (ARM64, or Windows x86-64's
// conventions) is compiled and its image written, but never run here.
bool RunsHere() { return CodeTarget() == HostCodeTarget(); }

int64_t RefuseForeignCode(const char* path, int64_t* moduleIndexOut) {
  platform_fprintf(platform_stderr, "zav: %s: compiled for %s; this machine runs %s code only, so it is not run\n",
                   path, CodeTargetName(CodeTarget()), CodeTargetName(HostCodeTarget()));
  CountError();
  return NotRun(moduleIndexOut);
}

// The script's arguments, once, as a string array.
void MakeScriptArgs() {
  EngineSettings& s = g_EngineSettings;
  if (s.scriptArgCount != 0 && s.scriptArgs.type == 0)
    g_DriverServices.MakeStrArrayVariant(&s.scriptArgs, s.argv + s.scriptArgFirst, s.scriptArgCount);
}

// A native-form script's functions are compiled for a native program's
// entry; run here, its module has no top-level code, so nothing runs and
// the run ends with 0. The user hears it once a process, not silence,
// whether the image was compiled now or read from its .bin (the image
// carries the form in a header word). What its start code holds (the load
// of a DLL_LoadFunctions block, which the start of an executable makes)
// is a native program's, not the executive's, and is not run either.
bool NativeFormImage(const void* image) {
  return ImageWord(reinterpret_cast<uint64_t>(image), kImageNativeFormAt) == 1;
}
void SayNativeFormRunsNothing(const void* image, const char* path) {
  static bool said = false;
  if (said || !NativeFormImage(image)) return;
  said = true;
  platform_fprintf(platform_stderr,
                   "zav: %s: a native-form script has no top-level code here; write an executable with -off elf\n",
                   path);
}

int64_t RunModule(TScriptExec* exec, int64_t index) {
  MakeScriptArgs();
  StartTraceFlusher();
  const int64_t result = static_cast<int64_t>(exec->RunModule(static_cast<uint64_t>(index)));
  StopTraceFlusher();
  DumpTraceRing();
  return result;
}

// A nested run's module joins the running executive: its index, or -1
// when there is no executive or the module does not link.
int64_t JoinModule(uint64_t image, const char* path, const char* name, int64_t viaLoadModule) {
  TScriptExec* exec = g_ProcessExec;
  if (exec == nullptr) {
    platform_fprintf(platform_stderr, "zav: %s: no script is running to take this module\n", path);
    CountError();
    return -1;
  }
  if (viaLoadModule == 1) return exec->LoadModule(path, image, kLinkCopyName);
  (void)exec->AddModule(image, name, kLinkCopyName);  // the module stays whatever the link says
  return static_cast<int64_t>(exec->ModuleCount) - 1;
}

// The image (a whole .bin file) runs in place; the buffer stays in use for
// good.
int64_t RunImage(char* buffer, int64_t length, const char* path, int64_t isMain, int64_t viaLoadModule,
                 int64_t* moduleIndexOut) {
  int64_t index = 0;
  if (isMain == 1) {
    (void)g_DriverServices.MakeExecutive(buffer, path, path);  // the executive it made is tested below
  } else {
    index = JoinModule(reinterpret_cast<uint64_t>(buffer) + kHeaderBytes, path, path + NameStart(path),
                       viaLoadModule);
    if (index < 0) return NotRun(moduleIndexOut);
  }
  TScriptExec* exec = g_ProcessExec;
  if (moduleIndexOut != nullptr) *moduleIndexOut = index;
  if (exec == nullptr) return 0;
  const char* files = nullptr;
  uint64_t filesLength = 0;
  if (!ImageDependencyBlock(buffer, static_cast<uint64_t>(length), &files, &filesLength)) filesLength = 0;
  SetModuleSourceFiles(exec, static_cast<uint64_t>(index), files, filesLength);
  SetCurExec(exec);
  SayNativeFormRunsNothing(buffer + kHeaderBytes, path);
  if (NativeFormImage(buffer + kHeaderBytes)) return 0;
  return RunModule(exec, index);
}

// Compiles the script, writes its image after a clean compile (unless
// writeImage is false: the image's folder is not trusted, so nothing put
// there would be believed) and runs it (or stops where a compile-only run
// says).
int64_t CompileAndRun(const char* path, int64_t isMain, int64_t viaLoadModule, int64_t* moduleIndexOut,
                      const char* imagePath, uint64_t sourceStamp, ScriptText* ahead, bool writeImage = true) {
  EngineSettings& s = g_EngineSettings;
  const bool isTls = TlsScript(path);
  char* text = nullptr;
  int64_t length = 0;
  uint64_t digest = 0;
  const bool readAhead = !isTls && ahead != nullptr && ahead->text != nullptr;
  if (isTls) {
    if (g_TlsLoaderHook.funcOffset == 0 || g_TlsLoaderHook.funcOffset == -1) {
      // Nothing can turn the file into source: the run fails, and says so.
      platform_fprintf(platform_stderr,
                       "zav: %s: a .tls script needs the loader that zav_cfg.zav registers with "
                       "SetTlsLoader, and none is registered; not run\n",
                       path);
      CountError();
      return NotRun(moduleIndexOut);
    }
    text = CallTlsLoader(path, &length);
  } else if (readAhead) {
    text = ahead->text;
    length = ahead->length;
    digest = ahead->digest;
    ahead->text = nullptr;
  } else {
    text = ReadFileToBuf(path, &length);
  }
  if (text == nullptr) {
    PrintfStdout("Fatal Error: Couldn't read file to buffer: %s\n", path);
    if (t_openingSite.file != nullptr)
      PrintfStdout(",      in the file %s, string: %llu\n", t_openingSite.file,
                   static_cast<unsigned long long>(t_openingSite.line));
    CountError();  // a script that could not be read did not run: the run failed
    return NotRun(moduleIndexOut);
  }
  uint8_t* image = nullptr;
  uint64_t size = 0;
  // A loader's text may be the script's own string: it stays as it is.
  CompileScript(path, text, static_cast<uint64_t>(length), &image, &size, isTls ? 0 : 1, nullptr,
                readAhead ? &digest : nullptr);
  if (isTls) sourceDigest = SourceModeDigest(HashFileInto(kFnvOffsetBasis, path), path);
  if (image == nullptr) return NotRun(moduleIndexOut);

  if (!writeImage) imageCacheable = 0;
  if (imageCacheable == 1) {
    BinHeaderRecord* record = OpenBinCache(imagePath, sourceStamp, path);
    record->image = image;
    record->imageSize = size;
    (void)WriteBinCache(record);  // a failed write is reported there; the run goes on
  }
  // Code this machine does not run never joins an executive, not even to
  // be linked without running.
  const bool runsHere = RunsHere();
  // A script with no list file after it is not linked either: no module
  // could use it, and the link would copy the image once more.
  if (s.compileOnlyMode == 1 ||
      (s.compileOnlyMode == 2 && (imageCacheable != 1 || !runsHere || (isMain == 0 && g_ProcessExec == nullptr) ||
                                  (isMain == 1 && s.compileOnlyListed == 0)))) {
    s.compileOnlyOk = imageCacheable;
    return NotRun(moduleIndexOut);
  }
  if (!runsHere) return RefuseForeignCode(path, moduleIndexOut);

  int64_t index = 0;
  TScriptExec* exec = nullptr;
  if (isMain == 1) {
    exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
    exec->Init();
    g_ProcessExec = exec;
    (void)exec->InitMathTable(BuildBuiltinTable());  // fills the table it was given
    SetupPlugins(exec);
    if (g_ExecRequestFlag == 1) InitCgiVariables(exec);  // makes exec the thread's current executive
    (void)exec->SetMainModule(reinterpret_cast<uint64_t>(image), path, kLinkCopyName);  // the module stays
  } else {
    index = JoinModule(reinterpret_cast<uint64_t>(image), path, path, viaLoadModule);
    if (index < 0) return NotRun(moduleIndexOut);
    exec = g_ProcessExec;
  }
  if (moduleIndexOut != nullptr) *moduleIndexOut = index;
  SetModuleSourceFiles(exec, static_cast<uint64_t>(index), DepBlock, DepBlockLen);  // the files its lines number
  SetCurExec(exec);
  if (s.compileOnlyMode == 2) {
    s.compileOnlyOk = 1;
    return 0;
  }
  SayNativeFormRunsNothing(image, path);
  if (NativeFormImage(image)) return 0;
  return RunModule(exec, index);
}

int64_t Run(const char* path, int64_t isMain, int64_t viaLoadModule, int64_t* moduleIndexOut,
            const char* imagePath) {
  const EngineSettings& s = g_EngineSettings;
  const ImageFolder folder = LookAtImageFolder(imagePath);
  const bool folderExists = folder.exists;
  const bool sbin = s.offSbin != 0;
  // Only a run that may check an image's trailer takes the script's digest;
  // one that compiles whatever the image says takes it of the text it
  // compiles.
  const bool wantDigest = folderExists && !sbin && s.binMode != kBinModeProduction;
  const bool readAhead = wantDigest && s.recompile == 1 && !TlsScript(path);
  SourceState source = LookAtSource(path, wantDigest && !readAhead);
  ScriptText ahead;
  if (readAhead && source.plain) {
    ahead.text = ReadFileToBuf(path, &ahead.length);
    if (ahead.text != nullptr) {
      ahead.digest = Fnv1a64(kFnvOffsetBasis, ahead.text, static_cast<uint64_t>(ahead.length));
      source.digest = ahead.digest;
      source.digestKnown = true;
    }
  }
  const uint64_t sourceStamp = source.stamp;
  bool productionAccepted = false;
  if (s.binMode == kBinModeProduction && !sbin) {
    if (!folderExists) return ProductionRefuse(path, "no Bin directory next to the script", isMain);
    if (FileExists(imagePath) != 1)
      return ProductionRefuse(path, "no compiled .bin (PRODUCTION never compiles)", isMain);
    char why[256];
    if (ImageTrust(imagePath, why, sizeof why) != 0)
      return ProductionRefuseUntrusted(imagePath, "the compiled image", why, isMain);
    int64_t length = 0;
    char* image = PgReadFileToBuf(imagePath, &length, 1);
    const int64_t admitted = g_DriverServices.ProductionFindBin(path, imagePath, image, length, isMain);
    if (image != nullptr) (void)PgMemoryFree(image);  // a release: nothing to act on if it fails
    if (admitted == 0) return NotRun(moduleIndexOut);
    productionAccepted = true;
  }
  // An image that another local user could have put there or changed is
  // never run: the script is compiled afresh, and the new image replaces
  // it when its folder can be trusted; in a folder that cannot, nothing is
  // written and the script runs from memory.
  char distrust[256];
  int64_t imageSeen = -1;
  const int64_t trust =
      folderExists && !sbin ? ImageTrustAndFileIn(imagePath, folder.forTrust ? &folder.seen : nullptr, distrust,
                                                  sizeof distrust, &imageSeen)
                            : 0;
  // What the trust check found of the image answers whether it is there,
  // unless the file layer resolved its name elsewhere.
  if (imagePath[0] == '.') imageSeen = -1;
  const auto imageExists = [&] { return imageSeen >= 0 ? imageSeen == 1 : FileExists(imagePath) == 1; };
  if (trust != 0 && imageExists() && FileExists(path) != 1) {
    platform_fprintf(platform_stderr, "zav: %s: its compiled image %s is not trusted (%s); not run\n", path,
                     imagePath, distrust);
    CountError();
    return NotRun(moduleIndexOut);
  }
  if (trust == 2) {
    if (imageExists())
      platform_fprintf(platform_stderr, "zav: %s: its compiled image %s is not trusted (%s); compiling in memory\n",
                       path, imagePath, distrust);
    else
      platform_fprintf(platform_stderr, "zav: %s: its compiled image %s is not written (%s)\n", path, imagePath,
                       distrust);
    return CompileAndRun(path, isMain, viaLoadModule, moduleIndexOut, imagePath, sourceStamp, &ahead, false);
  }
  if (sbin || !folderExists || !imageExists())
    return CompileAndRun(path, isMain, viaLoadModule, moduleIndexOut, imagePath, sourceStamp, &ahead);
  if (trust == 1) {
    platform_fprintf(platform_stderr, "zav: %s: its compiled image %s is not trusted (%s); compiling afresh\n", path,
                     imagePath, distrust);
    return CompileAndRun(path, isMain, viaLoadModule, moduleIndexOut, imagePath, sourceStamp, &ahead);
  }

  const bool sourceExists = source.exists;
  int64_t length = 0;
  char* buffer = PgReadFileToBuf(imagePath, &length, 1);
  bool headerOk = false;
  if (buffer != nullptr && static_cast<uint64_t>(length - 1) >= kHeaderBytes) {
    const BinFileHeader header = HeaderOf(buffer);
    headerOk = header.headerSize == kHeaderBytes && header.magic == kBinMagic;
  }
  Decision d;
  if (source.digestKnown) d.sourceDigest = &source.digest;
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
    CountError();
    (void)PgMemoryFree(buffer);  // a release: nothing to act on if it fails
    return NotRun(moduleIndexOut);
  }
  if ((orphan || d.accept) && !RunsHere()) {
    (void)PgMemoryFree(buffer);  // a release: nothing to act on if it fails
    return RefuseForeignCode(path, moduleIndexOut);
  }
  if (orphan || d.accept) {
    char why[256];
    if (CheckBinImage(buffer, static_cast<uint64_t>(length), why, sizeof why) == 1) {
      if (d.orphanNote) PrintfStdout("[bin-mode] source missing: running the .bin as it was built: %s\n", path);
      return RunImage(buffer, length, path, isMain, viaLoadModule, moduleIndexOut);
    }
    (void)PgMemoryFree(buffer);  // a release: nothing to act on if it fails
    // A damaged image beside its source is compiled afresh; without a
    // source the run fails.
    if (sourceExists && !productionAccepted) {
      platform_fprintf(platform_stderr, "zav: %s: its compiled image %s is refused (%s); compiling afresh\n", path,
                       imagePath, why);
      return CompileAndRun(path, isMain, viaLoadModule, moduleIndexOut, imagePath, sourceStamp, &ahead);
    }
    platform_fprintf(platform_stderr, "zav: %s: its compiled image %s is refused (%s); not run\n", path,
                     imagePath, why);
    CountError();
    return NotRun(moduleIndexOut);
  }
  if (buffer != nullptr) (void)PgMemoryFree(buffer);  // a release: nothing to act on if it fails
  return CompileAndRun(path, isMain, viaLoadModule, moduleIndexOut, imagePath, sourceStamp, &ahead);
}

// The directory part of path (its separator included) as a new zero-filled
// text.
char* DirectoryOf(const char* path) {
  const uint64_t n = NameStart(path);
  auto* dir = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  CopyBytes(dir, path, n);
  return dir;
}

}  // namespace

extern "C" {

char* MainScriptDir = nullptr;
SourceHook g_TlsLoaderHook = {0, 0, 0};
SourceHook g_ReadProviderHook = {0, 0, 0};

void SetupPlugins(TScriptExec* exec) {
  g_BuiltinPlugins = BuiltinPluginTable();
  LoadPlugins(exec, BuiltinClassList());
}

}  // extern "C"

namespace zav {

volatile int64_t g_ExecRequestFlag = 0;

void SetIncludeSite(const char* file, uint64_t line) { t_nextSite = {file, line}; }

int64_t RunScriptFile(const char* path, int64_t isMain, int64_t viaLoadModule, int64_t* moduleIndexOut) {
  t_openingSite = t_nextSite;
  t_nextSite = {nullptr, 0};
  char* combined = nullptr;
  if (isMain != 1) {
    combined = CombinePath(MainScriptDir != nullptr ? MainScriptDir : "", path);
    path = combined;
  } else {
    MainScriptDir = DirectoryOf(path);  // the copy before it stays: nested runs may hold it
  }
  // The main run's image path, only looked at, lives in this frame where
  // the usual look-up gives it (a test's own look-up is always asked).
  char local[kFramePathBytes];
  char* imagePath = isMain == 1 && g_DriverServices.BinPathOf == BinPathFor &&
                            BinPathInto(path, local, sizeof local) == 1
                        ? local
                        : g_DriverServices.BinPathOf(path);
  const int64_t result = Run(path, isMain, viaLoadModule, moduleIndexOut, imagePath);
  if (imagePath != local) PgFreeSized(imagePath);
  if (combined != nullptr) PgFreeSized(combined);  // the module keeps a copy of its name
  return result;
}

// The executive around a whole image file: the built-in table, the plug-ins
// and the image after its header as the main module. The image's code runs
// from a sealed copy the executive makes, so its own pages stay as they are.
int64_t MakeExecutive(char* binBuffer, const char* path, const char*) {
  auto* exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
  exec->Init();
  g_ProcessExec = exec;
  (void)exec->InitMathTable(BuildBuiltinTable());  // fills the table it was given
  SetupPlugins(exec);
  SetCurExec(exec);
  if (g_ExecRequestFlag == 1) InitCgiVariables(exec);
  return static_cast<int64_t>(exec->SetMainModule(reinterpret_cast<uint64_t>(binBuffer) + 32, path, 1));
}

}  // namespace zav
