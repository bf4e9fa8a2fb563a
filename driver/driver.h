// The command-line driver: the process entry of the zav executable, the
// process main and the main script thread, the road from the environment
// settings and the switches to a link mode, the configuration script and
// the script, the print-capture flusher, the driver's stub built-ins and the
// compile-only tree.
//
// The run's settings are the process-wide record EngineSettings. A few of
// them are read by the layers below the driver, which cannot see this
// header; those live in the lower layer's own word, which the driver fills:
//
//   quiet                   EngineQuietFlag (text)
//   exeDir                  ExeDirText / SetExeDir (text)
//   noGenericSemRelease     SemNoGenericRelease (memory)
//   faultAllocStackMod, faultAllocStackMs, faultAllocStackWarmup,
//   faultGenSemMs, faultGenSemWarmup, noStackSemRelease
//                           g_ExecSettings (exec)
//   traceCalls, profileCalls TraceOn, TraceTimestamps (exec)
//   baseNet                 BaseNetEnabled (exec)
//   segvRecover             ExecFaultSwitch (exec)
//   targetArch, targetM64, targetArm, targetWin, targetLin, targetOs
//                           g_TargetSettings (frontend), the words behind the
//                           predefined names of #if; g_ZavNative is its
//                           zavNative
//   errorCount              HaltErrorCount (exec): the one count of errors
//                           that ends a run with "The programm performed exit"
//   the platform memory hooks g_PlatformAllocHook, g_PlatformFreeHook
//                           MemAllocHook, MemFreeHook (text)
//
// Every other field is below. Fields are written on the driver's thread
// during start-up, before any script runs, and only read afterwards.
#pragma once

#include <cstdint>

#include "builtins/system/system_builtins.h"
#include "crypto/crypto.h"
#include "exec/exec.h"
#include "frontend/frontend.h"
#include "link/linker/link_state.h"
#include "platform/platform.h"
#include "text/text.h"

// The fault handling's declarations are a topic of their own.
#include "driver/faults.h"

namespace zav {

constexpr int64_t kMaxSbinInputs = 256;
constexpr uint64_t kBaseDirBytes = 4000;
constexpr uint64_t kShmNameBytes = 64;

// Compiled-image handling (binMode).
enum : int64_t {
  kBinModeDefault = 0,
  kBinModeUseBins = 1,
  kBinModeRecompileAll = 2,
  kBinModeProduction = 3,
};

struct EngineSettings {
  // The command line the driver works with (after a bundle start).
  int64_t argc = 0;
  char** argv = nullptr;
  int64_t enc2 = 0;                  // -enc2: new stores use the second encryption scheme
  // Fault handling, read by the fault handler.
  int64_t segvVerbose = 0;           // ZAV_SEGV_VERBOSE, -segv_verbose
  int64_t baseNet = 0;               // ZAV_BASE_NET / ZAV_NO_BASE_NET, -no_base_net
  int64_t noTxnGateRelease = 0;      // ZAV_NO_TXNGATE_RELEASE
  int64_t segvRecover = 0;           // -segv, -segv_worker_exit
  int64_t segvWorkerExit = 0;        // -segv_worker_exit
  // The executable file's last-write time (seconds, low half first).
  FileTimePair exeWriteTime = {0, 0};
  // Compiled images and production mode.
  int64_t binMode = kBinModeDefault;
  int64_t recompile = 0;
  const char* manifestPath = nullptr;
  const char* makeManifestRoot = nullptr;
  // The bundle folders of an application-bundle start (null and 0 outside
  // one): the App folder and the user's cache folder for the bundle, each
  // ending in '/', and the argument vector the start substitutes.
  char* bundleAppDir = nullptr;
  int64_t bundleAppDirLen = 0;
  char* bundleCacheDir = nullptr;
  int64_t bundleCacheDirLen = 0;
  char* bundleArgv[3] = {};
  // Link modes.
  const char* sbinInputs[kMaxSbinInputs] = {};
  int64_t sbinCount = 0;
  int64_t sbinOverflow = 0;
  int64_t offElf = 0, offExe = 0, offSo = 0, offMacho = 0, offSbin = 0, offPie = 0;
  const char* outputName = nullptr;  // -onm
  const char* entryName = nullptr;   // -entry
  int64_t stubFlag = 0;              // -stub
  const char* neededLibs = nullptr;  // -needed
  const char* listingPath = nullptr; // -listing: the code listing of the compile
  const char* libSymsPath = nullptr; // -libsyms
  int32_t machoPlatform = 0, machoMinOs = 0, machoSdk = 0;
  int32_t machoDebug = 0, machoJit = 0, machoTraps = 0;
  const char* machoDylibs = nullptr;
  const char* machoLibSyms = nullptr;
  // The shared-memory status segment (-shm), empty for none.
  char shmName[kShmNameBytes] = {};
  // The compile-only tree. compileOnly is the switch; compileOnlyMode is 0
  // outside a compile-only run, 1 isolated, 2 shared; compileOnlyOk is the
  // outcome of the last file (the run-script path writes it);
  // compileOnlyListed counts the files the list names: with none, nothing
  // could use the script's module, which then joins no executive.
  int64_t compileOnly = 0;
  const char* compileOnlyArg = nullptr;
  int64_t compileOnlyMode = 0;
  int64_t compileOnlyOk = 0;
  int64_t compileOnlyListed = 0;
  // The code generator's target; the run's defaults are Linux x86-64
  // (DriverMain). The preprocessor's target words are in g_TargetSettings.
  int64_t nativeAbi = 0;             // C convention: 1 Windows x64, 2 Linux x64, 3 AArch64, 0 the host's
  int64_t arm64Code = 0;             // the code generator emits ARM64 code
  // Recorded switches.
  int64_t forkWait = 0;              // -f
  int64_t printBufferSize = 0;       // -out_size
  int64_t noGpu = 0, gpuDebugLevel = 0, syntaxFlag = 0;
  int64_t dbgPause = 0, dbgFpePause = 0;
  int64_t brkEnabled = 0;            // -brk; cleared only from outside the process's own code
  int64_t refNumTrace = 0;           // -ref_num
  int64_t adrStop = 0, adrSkip = 0;  // -adr, -adr-skip
  // The script's arguments (the words after -parms) and their array; the
  // array's first word is -1 while zav_cfg.zav runs.
  int64_t scriptArgFirst = 0;
  int64_t scriptArgCount = 0;
  Variant scriptArgs = {0, 0, 0};
};

extern EngineSettings g_EngineSettings;

// The services of other layers that the driver calls, through a table so
// that tests can put their own routines in their place
// (DriverServicesReset sets the real ones).
struct DriverServices {
  // Runs one script file (isMain 1: a top-level run with a new executive).
  int64_t (*RunScriptFile)(const char* path, int64_t isMain, int64_t viaLoadModule,
                           int64_t* moduleIndexOut);
  // Builds and installs a new executive around a whole image file in memory
  // (header included) and makes it the main module; SetMainModule's result.
  int64_t (*MakeExecutive)(char* binBuffer, const char* path, const char* name);
  // 1 when a bundle start substituted the count and the vector.
  int64_t (*AppBundleStart)(int64_t* argc, char*** argv);
  // Writes the app manifest of root; the exit code.
  int64_t (*MakeManifest)(const char* root);
  // Runs a native program under the debugger (argv[1] is -debug); the exit code.
  int64_t (*NativeDebugger)(int64_t argc, char** argv);
  // The production gate; 1 accepted, 0 refused (fatal: the process ends).
  // image is the whole file as ReadFileToBuf gives it, length its length + 1.
  int64_t (*ProductionFindBin)(const char* name, const char* imagePath, const char* image,
                               int64_t length, int64_t fatal);
  // A new text (PgAllocSized) holding the path of the script's compiled image.
  char* (*BinPathOf)(const char* scriptPath);
  // The toolchain: non-zero on success.
  int64_t (*LinkSbinModules)(const char* const* inputs, int64_t count, const char* output);
  int64_t (*SbinToElf)(const char* input, const char* output, const char* entry, int64_t stub);
  int64_t (*SbinToPe)(const char* input, const char* output, const char* entry, int64_t stub);
  int64_t (*SbinToSoArm64)(const char* input, const char* output, const char* entry,
                           const char* needed);
  int64_t (*SbinToMachO)(const char* input, const char* output, const char* entry);
  // The shared-memory status segment and its exit handler.
  void (*ShmStart)(const char* name);
  void (*ShmExitHandler)();
  // Sets the variant to a new array of count strings copied from words.
  void (*MakeStrArrayVariant)(Variant* variant, char* const* words, int64_t count);
  // Records the program's name for crash reports.
  void (*CrashReportSetup)(const char* program);
};

extern DriverServices g_DriverServices;

// The script-file runner (isMain 1: a top-level run with a new executive;
// 0: a nested run, its path taken relative to MainScriptDir, its module
// added to the running executive, with LoadModule when viaLoadModule is 1).
// The module's RunModule result, 0 when it did not run.
int64_t RunScriptFile(const char* path, int64_t isMain, int64_t viaLoadModule, int64_t* moduleIndexOut);
// The file and line of the run-time include whose script the next
// RunScriptFile on this thread opens (file null: none). That run takes the
// place, and names it when the script cannot be read.
void SetIncludeSite(const char* file, uint64_t line);
// A new executive around a whole image file held in memory (header
// included), installed as the process's and the thread's, with the image
// as its main module; SetMainModule's result.
int64_t MakeExecutive(char* binBuffer, const char* path, const char* name);
// The request flag of the executives MakeExecutive makes: 1 builds the CGI
// request arrays (_GET, _POST, _SERVER) before the image loads. The
// driver's runs of script files keep it 0; a launcher of an application's
// main image sets it.
extern volatile int64_t g_ExecRequestFlag;
// Puts every least form back (tests).
void DriverServicesReset();

}  // namespace zav

extern "C" {

// ---- Process main and the main script thread ----------------------------------

// The process entry of the zav executable: the main thread's context with
// the arguments, the module initialisers in link order, then ProcessMain
// through the enter routine; its result is the exit code.
int64_t ProcessEntry(int64_t argc, char** argv);
int64_t ProcessMain();
[[noreturn]] void ScriptThreadMain(void* unused);
void DriverModuleInit();
// The platform memory hooks: mode 1 a page-allocator block of at least size
// bytes, else an S-heap block of size bytes (contents not cleared).
void* PlatformAllocHook(uint64_t size, uint64_t mode);
void PlatformFreeHook(void* block, uint64_t mode);
// The UI layer's main-thread loop; null when no UI layer is linked.
extern void (*volatile g_UiMainLoop)();
extern int64_t g_MainArgc;
extern char** g_MainArgv;

// ---- The driver's road --------------------------------------------------------

int64_t DriverMain(int64_t argc, char** argv);
// The ZAV_ settings read first (step 2 of the road) and second (step 14).
void ReadEarlySettings();
void ReadBinSettings();
// 1 when the variable is set and does not begin with '0'.
int64_t EnvOn(const char* name);
// The variables read when their step comes (driver/settings.cpp, like all
// the driver's ZAV_ variables): ZAV_BIN_SUBDIR as it stands (null unset);
// ZAV_CRASHINFO_V2 beginning with '0' turns crash reports off (1);
// ZAV_COMPILE_ONLY_ISOLATED beginning with '1' (1); HOME as it stands (the
// bundle's cache folder lies below it).
const char* EnvBinSubdir();
const char* EnvHome();
int64_t EnvCrashReportsOff();
int64_t EnvCompileOnlyIsolated();
// The link mode chosen by -off; 1 when one was performed, with its exit code.
int64_t RunLinkMode(int64_t* exitCode);

// ---- Switches, texts and targets ------------------------------------------------

// The whole scan of the command line; 2 go on, 1 a -b image ran, 0 the
// production check refused the -b image, -1 version or usage printed, -2
// an unknown switch. *scriptName is set only when an operand is found.
int64_t ParseSwitches(char* baseDir, const char** scriptName);
int64_t IsUnknownSwitch(const char* word);
// 1 when the word is one of the switches, else 0.
int64_t IsKnownSwitch(const char* word);
// A command line without a script: the message and the usage hint on the
// error stream; the exit code (2).
int64_t NoScriptGiven();
int64_t SwitchIs(const char* word, const char* text);
int64_t SetTargetByName(const char* name, int64_t fromArch);
void PrintVersion();
void PrintUsage();
int64_t IsVerbose();
// The defaults of a run's target, the host's: Linux x86-64 (nativeAbi 2,
// arm64Code 0, targetArch 1 x64, targetM64 1, targetArm 0) on x86-64, ARM64
// (nativeAbi 3, arm64Code 1, targetArch 2, targetM64 1, targetArm 1) on
// AArch64.
void SetDefaultTarget();

// ---- Print-capture flusher --------------------------------------------------------

// Opens the capture file (path), makes it standard output and, with a
// buffer size, sets up the buffer, the time log, the flusher thread and the
// final flush. 1 when the file was opened.
int64_t SetupPrintCapture(const char* path, uint64_t bufferSize, uint64_t timeLog);
[[noreturn]] void PrintFlusherThread(void* unused);
void PrintFlushAtExit();
// The capture path's heap copy (null when no buffer was made).
extern char* g_CaptureOutName;

// ---- Stub built-ins of the driver module ----------------------------------------

// set_default_user_priv sets both of its variables to the int 1 (what they
// held is given back first); SysSendMessage does nothing and gives 0.
int64_t Bi_set_default_user_priv(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_SysSendMessage(uint64_t* const* args, int64_t count, uint64_t* cell);
// Their signatures for the global table of built-in functions.
extern const BuiltinEntry DriverBuiltinTable[2];

// ---- Compile-only tree --------------------------------------------------------------

int64_t CompileTree(const char* scriptPath, const char* listWord);
int64_t CompileOneFile(const char* path, int64_t isMain);

// ---- Compile driver and script runner ----------------------------------------------

// Compiles one script's text (textLength counts every byte, the reader's
// NUL included) into a module image: on success the image (page allocator)
// and its size go to imageOut and sizeOut, an image already there freed
// first; after a refusal, a failure or an SBIN output imageOut is left as
// it was (null after the production refusal). imageCacheable is 1 after a
// compile that reported no error; sourceDigest and the dependency block
// are the next image write's. One compile runs at a time. ownText 1: the
// caller reads nothing of the text until it drops it after the compile, so
// its pages may go back to the host once the syntax phase is over.
// textDigest, when given, is Fnv1a64's digest of the text (every byte of
// textLength), which the caller took already.
void CompileScript(const char* path, char* text, uint64_t textLength, uint8_t** imageOut,
                   uint64_t* sizeOut, uint64_t ownText, const char* debugPath,
                   const uint64_t* textDigest = nullptr);
// The plug-in set-up of a new executive: the built-in plug-in table, then
// LoadPlugins with the built-in class list.
void SetupPlugins(zav::TScriptExec* exec);
// The source hooks a script registers (SetTlsLoader, SetCustomReadProvider):
// the object, the module of its class and the method's function offset (0
// or -1: none).
struct SourceHook {
  uint64_t object;
  uint64_t module;
  int64_t funcOffset;
};
extern SourceHook g_TlsLoaderHook;
extern SourceHook g_ReadProviderHook;
// The texts a registered hook gives are the front end's CallTlsLoader and
// CallCustomReadProvider (frontend/inclusion/inclusion.h).
// The directory of the last top-level script, its separator included.
extern char* MainScriptDir;

// ---- Where compiled images live ---------------------------------------------------

// The image folder's name ("Bin" or ZAV_BIN_SUBDIR), decided on the first
// call; its length through lengthOut when given.
const char* BinSubdir(int64_t* lengthOut);
// Forgets the decided folder name, so that the next call reads the
// environment again (tests).
void BinSubdirReset();
// The path of the script's image, a new PgAllocSized text: dir/name.zav ->
// dir/Bin/name.bin; under a bundle's App folder (outside production mode)
// the same path below the bundle's cache folder, whose folders are made.
char* BinPathFor(const char* scriptPath);
// BinPathFor into out (outBytes bytes) for a path that fits there and that
// the bundle's image cache does not move: 1, else 0 (out then holds
// nothing of use, and BinPathFor gives the path).
int64_t BinPathInto(const char* scriptPath, char* out, uint64_t outBytes);
// a, b and c one after the other in a new C-heap text (platform_malloc).
char* Concat3(const char* a, const char* b, const char* c);
// Creates every missing folder along path (mode 0755); failures are ignored.
void MakeDirs(const char* path);

// ---- The compiled image file ------------------------------------------------------
//
// A .bin file: the 32-byte header {"ZAV " and four zero bytes, 32, engine
// stamp, source stamp}, the image, the dependency block (zero-terminated
// paths) and the 32-byte trailer {dependency digest, engine hash, block
// length, "ZAVDEPS1"}, all words little-endian.

struct BinFileHeader {
  uint64_t magic;
  uint64_t headerSize;
  uint64_t engineStamp;
  uint64_t sourceStamp;
};
static_assert(sizeof(BinFileHeader) == 32);

// The digest of the whole file, written between the dependency block and
// the trailer: FNV-1a 64 over every byte before this record, then over the
// trailer's 32 bytes.
struct BinBodyRecord {
  uint64_t digest;
  char magic[8];  // "ZAVBODY1"
};
static_assert(sizeof(BinBodyRecord) == 16);

struct BinTrailer {
  uint64_t depsDigest;
  uint64_t engineHash;
  uint64_t depBlockLen;
  char magic[8];
};
static_assert(sizeof(BinTrailer) == 32);

constexpr uint64_t kBinMagic = 0x2056415Aull;  // "ZAV " and four zero bytes, as one word
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// What the runner hands to WriteBinCache: the header, the image, and the
// open temporary file (OpenBinCache) that becomes the image path once the
// whole file is written.
struct BinHeaderRecord {
  BinFileHeader header;
  const void* image;
  int64_t handle;
  uint64_t imageSize;
  char* tempPath;    // PgAllocSized; freed with the record
  char* imagePath;   // PgAllocSized; freed with the record
};

// The process's path-item list (g_PathItemList, AddPathItem): builtins/system/system_builtins.h.

// The dependency state the last compile left for the next image write.
extern uint64_t sourceDigest;
extern char* DepBlock;
extern uint64_t DepBlockLen;
extern int64_t imageCacheable;

// ---- Code target ------------------------------------------------------------------

// The code a compilation makes, in the compiler's target codes: 1 Windows
// x86-64, 2 Linux x86-64, 3 ARM64. ARM64 code is chosen by arm64Code;
// otherwise nativeAbi names the convention, and nativeAbi 0 (the
// configuration script's run, or no target set) gives the host's own.
int64_t CodeTarget();
// The target code of the machine the engine runs on: the only code it runs.
int64_t HostCodeTarget();
// The compiler's target words from CodeTarget(), before a compilation.
void HandTargetToCompiler();
// A target code's name in messages ("ARM64", "Windows x86-64", "Linux x86-64").
const char* CodeTargetName(int64_t code);

// The engine identity of a target's code ("v301-753eb823" for ARM64, with
// "-x86_64" for Linux x86-64 and "-x86_64-win" for Windows x86-64) and its
// FNV-1a hash; the target code whose identity has the hash, or 0.
const char* EngineIdOf(int64_t code);
uint64_t EngineHashOf(int64_t code);
int64_t CodeTargetOfEngineHash(uint64_t hash);
// The identity and hash of the current target's code (CodeTarget()): what
// the images written now carry and the cached ones are judged by.
const char* EngineIdText();
uint64_t EngineHash();
// The engine executable's modification time, as images record it.
uint64_t EngineStamp();
uint64_t Fnv1a64(uint64_t hash, const void* bytes, uint64_t count);
uint64_t HashFileInto(uint64_t hash, const char* path);
// HashFileInto's digest of a plain file already open as fd, size bytes
// long, read from its position: true, or false on a read error.
bool HashOpenFileInto(uint64_t hash, int fd, uint64_t size, uint64_t* digest);
uint64_t DepsDigest(uint64_t hash, const char* block, uint64_t length);
// The source's digest with the compile mode that the script's name selects
// (a template for a ".php" name) and the process's defines (-D, -DS,
// AddGlobalDef), so that an image compiled in one mode, or with other
// defines, never passes for a script of the same bytes compiled otherwise.
uint64_t SourceModeDigest(uint64_t hash, const char* sourcePath);
uint64_t PathItemsDigest(uint64_t hash);
// The block of the included files of the compile's file list whose keep
// word (the front end's exclusion mark) is 0, in list order.
void BuildDepsBlock(const zav::SourceListEntry* fileList);
// Opens a new temporary file beside imagePath (created exclusively, with
// the mode ImageModeFor gives for scriptPath; a missing folder is made
// without group or other write) for WriteBinCache; the record's handle is
// -1 when none could be made.
BinHeaderRecord* OpenBinCache(const char* imagePath, uint64_t sourceStamp, const char* scriptPath = nullptr);
// The permission bits of the image of the script at scriptPath: no more
// than the script's own and never group or other write (0644 when the
// script cannot be looked at, or for no script).
uint32_t ImageModeFor(const char* scriptPath);
// Whether a compiled image or an app manifest at path may be believed: the
// file and its folder belong to this user (or to root) and no one else
// can write to them, so no other local user can have put code there; and
// the file, followed through any link, is a plain file (a pipe, a device
// or a socket is refused). 0 trusted (also for a file that is not there); 1 the file is not, its
// folder is; 2 the folder is not. why receives the reason (at most whySize
// bytes, NUL included).
int64_t ImageTrust(const char* path, char* why, uint64_t whySize);
// ImageTrust, also telling what its look at the file found: *isFile is 1
// for a file that is there and is no folder, 0 for none (or a folder), -1
// when the file was not looked at (its folder was not trusted).
int64_t ImageTrustAndFile(const char* path, char* why, uint64_t whySize, int64_t* isFile);
// What a look at a folder found: whether it is there, and its mode and
// owner when it is.
struct FolderSeen {
  bool there;
  uint32_t mode;
  uint32_t owner;
};
// ImageTrustAndFile for a caller that has already looked at the image's
// folder under the very name the trust check would give it (folder, or
// null to look at it here).
int64_t ImageTrustAndFileIn(const char* path, const FolderSeen* folder, char* why, uint64_t whySize,
                            int64_t* isFile);
int64_t WriteBinCache(BinHeaderRecord* record);
int64_t WriteBinFile(const char* path, const void* image, uint64_t imageSize);
// -1 no trailer or a malformed one, 0 sources changed, 1 unchanged, 2
// written by another engine. readLength counts the reader's added NUL.
[[nodiscard]] int64_t CheckBinTrailer(const char* buffer, uint64_t readLength, const char* sourcePath);
// CheckBinTrailer with the script's file digest (HashFileInto from
// kFnvOffsetBasis) already taken by the caller (null: taken here).
[[nodiscard]] int64_t CheckBinTrailerWith(const char* buffer, uint64_t readLength, const char* sourcePath,
                                          const uint64_t* scriptDigest);
// Checks a .bin file read whole (readLength counts the reader's NUL)
// before anything links, maps or runs its image: the 32-byte file header,
// then every count, offset and size of the image against the image's bytes
// (those before the dependency block, when a trailer is there). 1 sound; 0
// with what is wrong in why (at most whySize bytes, NUL included).
[[nodiscard]] int64_t CheckBinImage(const char* buffer, uint64_t readLength, char* why, uint64_t whySize);
// The dependency block of a whole image file read with its closing NUL
// (readLength counts it): the names of the files its compile took in, in
// the order its line words number them; false when the file has none.
bool ImageDependencyBlock(const char* buffer, uint64_t readLength, const char** block, uint64_t* length);
const char* FindChangedDep(const char* buffer, uint64_t readLength, const char* sourcePath,
                           const char* imagePath);
uint64_t FileMtime(const char* path);

// ---- Message printers -------------------------------------------------------------
//
// errorCount is HaltErrorCount (exec), which ReportHaltError there counts.

extern int64_t lastErrorLine;
extern const char* lastErrorFile;
// Sets the parser's error flag (the compiler object's errorFlag):
// zav::SetCompilerErrorFlag from DriverModuleInit on.
extern void (*g_SetParserErrorFlag)(zav::TExprParser* parser);
// All ones while the parser is a compiler handing the printer a text it
// finished (printed unchanged): zav::CompilerErrorTextReady from
// DriverModuleInit on.
extern int64_t (*g_ParserTextFinished)(zav::TExprParser* parser);
// A line printed after a parse message, or null: zav::CompilerErrorNote
// from DriverModuleInit on.
extern const char* (*g_ParserErrorNote)(zav::TExprParser* parser, const char* text);
// The line (and file) of the statement a compiler compiles, 0 for none,
// -1 for one whose error is reported already: zav::CompilerStatementPlace
// from DriverModuleInit on.
extern int64_t (*g_ParserStatementPlace)(zav::TExprParser* parser, const char** file);
// 1 when a message at the file and line was printed already in the current
// use of a define (the place is remembered otherwise), 0 outside one:
// zav::ReportedInDefineUse from DriverModuleInit on.
extern int64_t (*g_ParserPlaceReported)(zav::TExprParser* parser, const char* file, int64_t line);
void DriverPrint(const char* text);
void CompilerReportError(const char* text);
int64_t SyntaxErrorPrinter(zav::TExprParser* parser, const char* text);
void PhaseTimeSummary(const char* label, uint64_t start);
// The summary with the clock's reading given (tests).
void PhaseTimeSummaryAt(const char* label, uint64_t start, uint64_t now);
void PrintCallback(void* sink, const char* text, uint64_t length);
void PrintNewline(uint64_t unused);
int64_t StartupHook();
uint64_t PrintfHook(uint64_t word);
int64_t StoreFileHook(int64_t handle);
int64_t StoreFileDoneHook(int64_t value);

// ---- The app manifest -------------------------------------------------------------

int64_t MakeManifest(const char* root);
int64_t CollectBins(const char* folder, int64_t isBinFolder, const char* root, uint64_t rootLen);
int64_t AddManifestEntry(const char* imagePath, const char* root, uint64_t rootLen);
void ManifestListAdd(char* line);
int64_t PathIsDir(const char* path);
uint64_t NormalizePath(char* out, const char* source, uint64_t capacity);
void HexOfBytes(const uint8_t* bytes, uint64_t n, char* out);
void HexOfU64(uint64_t value, char* out);
[[nodiscard]] int64_t CheckImageTrailer(const char* image, uint64_t length);
char* NextToken(char** cursor);
int64_t BytesOfHex(const char* digits, uint8_t* out, uint64_t n);
int64_t HexDigitValue(uint8_t c);
// The writer's state back to empty (tests).
void ManifestBuilderReset();
// NormalizePath (capacity 4000) of a path, one that begins with '.' joined to
// the working folder first.
uint64_t NormalizeManifestPath(char* out, const char* path);

// ---- Production mode --------------------------------------------------------------

// The refusal of production mode: "[PRODUCTION] REFUSE %s: %s\n" on standard
// output and the error stream; with fatal, exit code 78.
int64_t ProductionRefuse(const char* name, const char* reason, int64_t fatal);
// ProductionRefuse of a file that ImageTrust did not believe, with the
// reason "<what> is not trusted: <why>".
int64_t ProductionRefuseUntrusted(const char* name, const char* what, const char* why, int64_t fatal);

int64_t ProductionFindBin(const char* name, const char* imagePath, const char* image, int64_t length,
                          int64_t fatal);
[[nodiscard]] int64_t CheckManifest(const char* imagePath, int64_t fatal);
[[nodiscard]] int64_t CheckManifestEntry(const char* imagePath, const char* image, int64_t length, const char** reason);
// The manifest cache back to unread (tests).
void ManifestCacheReset();

// ---- Application-bundle start -----------------------------------------------------

int64_t AppBundleStart(int64_t* argc, char*** argv);
// The start for an executable at exePath (AppBundleStart passes its own).
int64_t AppBundleStartAt(const char* exePath, int64_t* argc, char*** argv);
void LoadZavEnv(const char* folder);
int64_t IsSecretEnvName(const char* name);

// ---- The Mach-O version reader -------------------------------------------------
// "X.Y[.Z]" as X<<16 | Y<<8 | Z, else 0. (The linker's Mach-O link flag,
// allowUnresolvedDataImports, is link/linker/link_state.h's.)
uint32_t ParseMachOVersion(const char* text);

}  // extern "C"
