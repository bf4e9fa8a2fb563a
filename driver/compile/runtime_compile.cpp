// Compiling, loading and including while a script runs: the bin mode, the
// image file and in-memory image loaders, the compilers of source text in
// memory, the global defines of later compilations, and the executive's
// include and re-include services.
//
// Every image joins the run's executive as a new module (or replaces the
// module of the same name, for a re-include), and a new module's main code
// runs at once on the calling thread. Production mode is honoured on every
// road: nothing compiles, only an image the production gate admits runs,
// and no refusal ends the process.
#include "driver/compile/runtime_compile.h"

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/statements/statements_context.h"
#include "driver/driver.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kHeaderBytes = sizeof(BinFileHeader);
constexpr uint64_t kLeastImageFile = kHeaderBytes + sizeof(BinTrailer);  // header and trailer
constexpr uint64_t kWhyBytes = 256;

// A string argument's slot may lie in a packed frame at any byte: its words
// are read through the slot's helpers.
bool Unset(const StringSlot* s) { return s == nullptr || StrNoBuffer(SlotBuffer(s)); }
const char* TextOf(const StringSlot* s) { return Unset(s) ? "" : reinterpret_cast<const char*>(SlotBuffer(s)); }
const StringSlot* StrArg(uint64_t* const* args, int64_t count, int64_t i) {
  return args != nullptr && count > i ? reinterpret_cast<const StringSlot*>(args[i]) : nullptr;
}
uint64_t WordArg(uint64_t* const* args, int64_t count, int64_t i) {
  return args != nullptr && count > i && args[i] != nullptr ? LoadWordAt(args[i]) : 0;
}
void SetWordArg(uint64_t* const* args, int64_t count, int64_t i, uint64_t value) {
  if (args != nullptr && count > i && args[i] != nullptr && args[i] != reinterpret_cast<uint64_t*>(&StaticEmptyCell))
    StoreWordAt(args[i], value);
}
bool Production() { return g_EngineSettings.binMode == kBinModeProduction; }

// Adds the image as a new module of the run's executive and runs it on
// this thread; the module's index through indexOut. 1 after it ran, 0
// without a running executive.
int64_t AddAndRun(uint64_t image, const char* name, int64_t* indexOut, bool makeCurrent) {
  TScriptExec* exec = g_ProcessExec;
  if (exec == nullptr) {
    platform_fprintf(platform_stderr, "zav: %s: no script is running to take this module\n", name);
    return 0;
  }
  (void)exec->AddModule(image, name, kLinkCopyName);  // the module stays whatever the link says
  const auto index = static_cast<int64_t>(exec->ModuleCount) - 1;
  if (indexOut != nullptr) *indexOut = index;
  if (makeCurrent) SetCurExec(exec);
  return static_cast<int64_t>(exec->RunModule(static_cast<uint64_t>(index)));
}

// Compiles n bytes of source under the path into an image (null after a
// refusal or a failed compile, whose messages the compiler printed).
uint8_t* CompileSource(const char* path, const char* source, uint64_t n, uint64_t* size) {
  *size = 0;
  // A negative length (the script's int) is no length: its copy would run
  // over the whole address space.
  if (static_cast<int64_t>(n) < 0) {
    platform_fprintf(platform_stderr, "zav: %s: a source of %lld bytes cannot be compiled\n", path,
                     static_cast<long long>(n));
    return nullptr;
  }
  // As a file reader gives a text: two zero bytes after it, the first
  // counted in its length.
  auto* text = static_cast<char*>(PgAllocSized(static_cast<int64_t>(n + 2)));
  if (text == nullptr) {
    platform_fprintf(platform_stderr, "zav: %s: no memory for a source of %llu bytes\n", path,
                     static_cast<unsigned long long>(n));
    return nullptr;
  }
  CopyBytes(text, source, n);
  text[n] = 0;
  text[n + 1] = 0;
  uint8_t* image = nullptr;
  *size = 0;
  CompileScript(path, text, n + 1, &image, size, 1, nullptr);
  PgFreeSized(text);
  return image;
}

// The checks of a .bin file that need no manifest: its length, the header,
// a trailer naming this engine, and the soundness of every part; the
// reason of a refusal, or null.
const char* ImageFileRefusal(const char* buffer, int64_t length, char* why) {
  const auto n = static_cast<uint64_t>(length > 0 ? length - 1 : 0);
  BinFileHeader header{};
  if (n >= kHeaderBytes) CopyBytes(&header, buffer, kHeaderBytes);
  if (n < kLeastImageFile) return "shorter than a header and a trailer";
  if (header.magic != kBinMagic || header.headerSize != kHeaderBytes) return "no \"ZAV \" header of 32 bytes";
  const int64_t trailer = CheckImageTrailer(buffer, static_cast<uint64_t>(length));
  if (trailer == -1) return "no trailer with an engine identity";
  if (trailer == 0) return "built by a different engine";
  if (CheckBinImage(buffer, static_cast<uint64_t>(length), why, kWhyBytes) == 0) return why;
  return nullptr;
}

// The include depth of the calling thread: run-time includes nest, up to
// the inclusion's limit.
thread_local uint64_t t_includeDepth = 0;

// The path text a service's value gives, as a new text, or null; the
// value's string is released when the caller handed it over.
char* IncludePath(void* value, uint64_t type, uint64_t release) {
  if (value == nullptr) return nullptr;
  auto* words = static_cast<uint64_t*>(value);
  uint64_t converted[2] = {0, 0};
  uint64_t* text = nullptr;  // {length, chunk} of the name
  bool owned = false;
  if (type == kTypeString) {
    text = words;
    owned = release == 1;
  } else if (type == kTypeVariant && (words[0] & kVariantTypeMask) == kTypeString) {
    text = words + 1;
    owned = release == 1;
  } else {
    (void)ExecConvertWith(nullptr, converted, value, static_cast<int64_t>(kTypeString),
                          static_cast<int64_t>(type));  // an unconvertible value gives no text
    text = converted;
    owned = true;
  }
  char* name = nullptr;
  if (!StrNoBuffer(text[1]) && text[0] != 0) {
    name = static_cast<char*>(PgAllocSized(static_cast<int64_t>(text[0] + 1)));
    CopyBytes(name, reinterpret_cast<const char*>(text[1]), text[0]);
    name[text[0]] = 0;
  }
  if (owned && !StrNoBuffer(text[1])) (void)FreeCh(&text[1]);
  if (name == nullptr) {
    platform_fprintf(platform_stderr, "zav: include: the value names no script file\n");
    __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  }
  return name;
}

void RunInclude(const char* name) {
  if (t_includeDepth >= kIncludeDepthLimit) {
    platform_fprintf(platform_stderr, "zav: include: nested deeper than %d files: %s\n",
                     static_cast<int>(kIncludeDepthLimit), name);
    __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
    return;
  }
  // The include statement's place: the line the calling statement stored
  // and its file (an included file's, or that of the module that runs it).
  const ThreadContext* tc = platform_current_tc();
  const TScriptExec* exec = g_ProcessExec;
  const char* file = nullptr;
  uint64_t line = 0;
  if (tc != nullptr && exec != nullptr && exec->ModuleTable != nullptr && tc->CurFI < exec->ModuleCount) {
    const char* included = LineWordSourceFile(exec, tc->CurFI, tc->SourceLine);
    file = included != nullptr ? included : exec->ModuleTable[tc->CurFI].name;
    line = included != nullptr ? LineWordLine(tc->SourceLine) : tc->SourceLine;
  }
  SetIncludeSite(file, line);
  ++t_includeDepth;
  (void)g_DriverServices.RunScriptFile(name, 0, 0, nullptr);  // its errors count as reported
  SetIncludeSite(nullptr, 0);  // a runner that did not take it leaves it to no later run
  --t_includeDepth;
}

// The module of a re-include replaced by the image of its compiled source
// (outside production mode) or of its checked .bin (in production mode).
void Reload(TScriptExec* exec, int64_t fi, const char* path) {
  if (!Production()) {
    int64_t length = 0;
    char* source = ReadFileToBufAlt(path, &length);
    uint8_t* image = nullptr;
    uint64_t size = 0;
    if (source != nullptr) {
      CompileScript(path, source, static_cast<uint64_t>(length), &image, &size, 1, nullptr);
      (void)PgMemoryFree(source);  // a release: nothing to act on if it fails
      if (image != nullptr) (void)WriteBinFile(path, image, size);  // it reports its own failure
    }
    if (image == nullptr) {
      PrintfStdout("Error: Couldn't read file to buffer: %s", path);
      return;
    }
    (void)exec->ReloadModule(static_cast<uint64_t>(fi), reinterpret_cast<uint64_t>(image));  // the link reports
    return;
  }
  char* binPath = g_DriverServices.BinPathOf(path);
  char distrust[kWhyBytes];
  if (ImageTrust(binPath, distrust, sizeof distrust) != 0) {
    (void)ProductionRefuseUntrusted(binPath, "re-include: the compiled image", distrust, 0);
    PgFreeSized(binPath);
    return;
  }
  int64_t length = 0;
  char* buffer = FileExists(binPath) == 1 ? ReadFileToBufAlt(binPath, &length) : nullptr;
  if (buffer == nullptr) {
    (void)ProductionRefuse(path, "re-include: no compiled .bin (PRODUCTION never compiles)", 0);
  } else if (g_DriverServices.ProductionFindBin(path, binPath, buffer, length, 0) == 1) {
    (void)exec->ReloadModule(static_cast<uint64_t>(fi), reinterpret_cast<uint64_t>(buffer) + kHeaderBytes);
  } else {
    (void)PgMemoryFree(buffer);  // refused: the buffer is nobody's
  }
  PgFreeSized(binPath);
}

}  // namespace

namespace zav {

int64_t AdmitClassImage(const char* name, const char* imagePath, const char* image, int64_t length) {
  char why[kWhyBytes];
  if (image == nullptr || ImageFileRefusal(image, length, why) != nullptr) return 0;
  if (imagePath != nullptr && ImageTrust(imagePath, why, sizeof why) != 0) return 0;
  return g_DriverServices.ProductionFindBin(name, imagePath, image, length, 0) == 1 ? 1 : 0;
}

}  // namespace zav

extern "C" {

ZAV_BUILTIN_ENTRY(Bi_SetBinMode) {
  const StringSlot* text = StrArg(args, count, 0);
  EngineSettings& s = g_EngineSettings;
  if (s.binMode == kBinModeProduction) {
    PrintfStdout("[PRODUCTION] SetBinMode(%s) ignored: the engine runs in PRODUCTION mode\n", TextOf(text));
  } else {
    const char* t = TextOf(text);
    s.binMode = SwitchIs(t, "PRODUCTION") == 1      ? kBinModeProduction
                : SwitchIs(t, "RECOMPILE_ALL") == 1 ? kBinModeRecompileAll
                : SwitchIs(t, "USE_BINS") == 1      ? kBinModeUseBins
                                                     : kBinModeDefault;
  }
  BuiltinSetInt(result, s.binMode);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_include_b) {
  BuiltinSetInt(result, 0);
  const StringSlot* pathArg = StrArg(args, count, 0);
  if (Unset(pathArg)) return 0;
  const char* path = TextOf(pathArg);
  char why[kWhyBytes];
  // Native code that another local user could have written is not run.
  if (FileExists(path) == 1 && ImageTrust(path, why, sizeof why) != 0) {
    PrintfStdout("include_b: %s is refused: %s\n", path, why);
    return 0;
  }
  int64_t length = 0;
  char* buffer = ReadFileToBufAlt(path, &length);
  if (buffer == nullptr) return 0;
  const char* refusal = ImageFileRefusal(buffer, length, why);
  if (refusal != nullptr) PrintfStdout("include_b: %s is refused: %s\n", path, refusal);
  if (refusal != nullptr || g_DriverServices.ProductionFindBin(path, path, buffer, length, 0) != 1) {
    (void)PgMemoryFree(buffer);  // refused: the buffer is nobody's
    return 0;
  }
  int64_t index = -1;
  // The buffer stays with the module for good.
  const int64_t ran = AddAndRun(reinterpret_cast<uint64_t>(buffer) + kHeaderBytes, path, &index, true);
  SetWordArg(args, count, 1, static_cast<uint64_t>(index));
  BuiltinSetInt(result, ran);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_LoadBinFromBuf) {
  SetWordArg(args, count, 3, ~uint64_t{0});
  BuiltinSetInt(result, 0);
  const uint64_t image = WordArg(args, count, 0);
  const uint64_t size = WordArg(args, count, 1);
  const StringSlot* name = StrArg(args, count, 2);
  if (image == 0 || size == 0 || Unset(name)) {
    PrintfStdout("LoadBinFromBuf: null/empty args\n");
    return 0;
  }
  if (Production()) {
    (void)ProductionRefuse(TextOf(name),
                           "LoadBinFromBuf: an in-memory image is not a manifest-listed .bin (PRODUCTION runs "
                           "only checked .bin files)",
                           0);
    return 0;
  }
  void* copy = AllocSFill(static_cast<int64_t>(size), 0);
  if (copy == nullptr) {
    PrintfStdout("LoadBinFromBuf: alloc failed (%d bytes)\n", static_cast<int32_t>(size));
    return 0;
  }
  CopyBytes(copy, reinterpret_cast<const void*>(image), size);
  int64_t index = -1;
  const int64_t ran = AddAndRun(reinterpret_cast<uint64_t>(copy), TextOf(name), &index, true);
  SetWordArg(args, count, 3, static_cast<uint64_t>(index));
  BuiltinSetInt(result, ran);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_CompileZAVToBuf) {
  SetWordArg(args, count, 3, 0);
  SetWordArg(args, count, 4, 0);
  BuiltinSetInt(result, 0);
  const StringSlot* path = StrArg(args, count, 0);
  if (Production()) {
    PrintfStdout("[PRODUCTION] REFUSE CompileZAVToBuf(%s): compiling is not allowed in PRODUCTION mode\n",
                 TextOf(path));
    return 0;
  }
  const uint64_t source = WordArg(args, count, 1);
  if (Unset(path) || source == 0) {
    PrintfStdout("CompileZAVToBuf: null path/src\n");
    return 0;
  }
  uint64_t size = 0;
  uint8_t* image = CompileSource(TextOf(path), reinterpret_cast<const char*>(source), WordArg(args, count, 2), &size);
  if (image == nullptr) return 0;
  SetWordArg(args, count, 3, reinterpret_cast<uint64_t>(image));
  SetWordArg(args, count, 4, size);
  BuiltinSetInt(result, 1);
  return 0;
}

// An unset path compiles under the empty name; a failed compile leaves
// the result as it was.
ZAV_BUILTIN_ENTRY(Bi_CompileZAV) {
  const char* path = TextOf(StrArg(args, count, 0));
  if (Production()) {
    PrintfStdout("[PRODUCTION] REFUSE CompileZAV(%s): compiling is not allowed in PRODUCTION mode\n", path);
    BuiltinSetInt(result, -1);
    return 0;
  }
  const uint64_t source = WordArg(args, count, 1);
  uint8_t* image = nullptr;
  uint64_t size = 0;
  if (source != 0) {
    image = CompileSource(path, reinterpret_cast<const char*>(source), WordArg(args, count, 2), &size);
    if (image != nullptr && WordArg(args, count, 3) == 1) (void)WriteBinFile(path, image, size);  // it reports failures
  }
  if (image == nullptr) {
    PrintfStdout("Error: Couldn't read file to buffer: %s", path);
    return 0;
  }
  int64_t index = -1;
  (void)AddAndRun(reinterpret_cast<uint64_t>(image), path, &index, false);  // the module's index is the result
  if (index >= 0) BuiltinSetInt(result, index);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_AddGlobalDef) {
  (void)result;
  const StringSlot* name = StrArg(args, count, 0);
  const StringSlot* value = StrArg(args, count, 1);
  if (Unset(name) || Unset(value) || SlotLength(name) == 0 || SlotLength(value) == 0) return 0;
  (void)AddGlobalSymbol(TextOf(name), TextOf(value), "", -1);  // the new head of the process list
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_GetCmdArgs) {
  (void)args, (void)count;
  if (result == nullptr) return 0;
  BuiltinStoreVariant(reinterpret_cast<Variant*>(result + kBuiltinVariant), &g_EngineSettings.scriptArgs);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_DisableBP) {
  (void)result;
  Cx().Statements->StatementWords.BreakpointsOff = WordArg(args, count, 0) != 0 ? 1 : 0;
  return 0;
}

}  // extern "C"

namespace zav {

uint64_t IncludeScript(void* value, uint64_t type, uint64_t release) {
  char* name = IncludePath(value, type, release);
  if (name == nullptr) return 0;
  RunInclude(name);
  PgFreeSized(name);
  return 0;
}

uint64_t ReIncludeScript(void* value, uint64_t type, uint64_t release) {
  char* name = IncludePath(value, type, release);
  if (name == nullptr) return 0;
  // Modules of included files carry the path the runner gave them.
  char* path = CombinePath(MainScriptDir != nullptr ? MainScriptDir : "", name);
  TScriptExec* exec = g_ProcessExec;
  const int64_t fi = exec != nullptr ? exec->FindModule(path) : -1;
  if (fi < 0) {
    RunInclude(name);
  } else {
    Reload(exec, fi, path);
  }
  PgFreeSized(path);
  PgFreeSized(name);
  return 0;
}

}  // namespace zav
