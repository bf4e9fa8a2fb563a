// The process entry of the zav executable, the process main, the main script
// thread and the driver module's initialiser with the platform memory hooks.
//
// The process main picks the thread the driver runs on. A UI layer needs
// the process main thread for its event loop, so then the driver runs on a
// second thread with a 256 MB stack and ends the process itself; without a
// UI layer (this host has none) the driver runs on the process main thread,
// on a fresh 256 MB stack, and its result is the exit code.
#include <cstring>

#include "builtins/builtins.h"
#include "codegen/codegen.h"
#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"
#include "driver/compile/runtime_compile.h"
#include "driver/driver.h"
#include "memory/memory.h"
#include "persist/persist.h"
#include "store/query/query_parser.h"
#include "text/text.h"
#include "image/image.h"
#include "ui/ui.h"

namespace {

constexpr uint64_t kScriptThreadStackBytes = 268435456;  // 256 MB
constexpr uint64_t kPageBytes = 16384;

uint64_t RunDriver(uint64_t argc, uint64_t argv) {
  return static_cast<uint64_t>(DriverMain(static_cast<int64_t>(argc), reinterpret_cast<char**>(argv)));
}

}  // namespace

extern "C" {

void (*volatile g_UiMainLoop)() = nullptr;
int64_t g_MainArgc = 0;
char** g_MainArgv = nullptr;

// The main thread's context carries the arguments, which is where the
// process main takes them from; the module initialisers run in link order
// before the process main is entered through the enter routine, which sets
// the floating-point control state every engine routine expects.
int64_t ProcessEntry(int64_t argc, char** argv) {
  zav::ThreadContext* tc = ExecEnsureThreadContext();
  if (tc != nullptr) {
    tc->Argc = static_cast<uint64_t>(argc);
    tc->Argv = reinterpret_cast<uint64_t>(argv);
  }
  PrintModuleStart();
  ExecModuleStart();
  DriverModuleInit();
  const zav::ExecEnterTarget target = {reinterpret_cast<uint64_t>(&ProcessMain), 0, 0, 0, 0};
  const int64_t code = static_cast<int64_t>(ExecEnterCall(&target, nullptr, 0));
  ExecProcessEnds();
  return code;
}

int64_t ProcessMain() {
  zav::g_TargetSettings.zavNative = 1;
  uint64_t argc = 0, argv = 0;
  (void)platform_main_args(&argc, &argv);  // the words stay 0 when the host keeps no arguments
  platform_stdio_init();
  if (g_UiMainLoop != nullptr) {
    g_MainArgc = static_cast<int64_t>(argc);
    g_MainArgv = reinterpret_cast<char**>(argv);
    if (platform_thread_start_detached(ScriptThreadMain, nullptr, kScriptThreadStackBytes) == 0) {
      // The UI loop returns when the application quits; its value means nothing.
      (void)dl_native_call6(reinterpret_cast<const void*>(g_UiMainLoop), 0, 0, 0, 0, 0, 0, 0);
      platform_flush_before_exit();
      AwaitTermShutdown();
      return 0;
    }
  }
  const uint64_t result = platform_big_stack_run(RunDriver, argc, argv);
  platform_flush_before_exit();
  AwaitTermShutdown();
  return static_cast<int64_t>(result);
}

// exit, not the immediate end, so that every handler registered with
// atexit (the final flush of the print capture among them) runs.
void ScriptThreadMain(void*) {
  const int64_t result = DriverMain(g_MainArgc, g_MainArgv);
  platform_flush_before_exit();
  platform_exit(static_cast<int32_t>(result));
}

// Every setting of the driver's module gets its declared start value; this
// host has no UI layer, so the main-thread loop stays empty. The compiler's
// error route is tied to the driver's printer.
void DriverModuleInit() {
  zav::g_EngineSettings = zav::EngineSettings{};
  EngineQuietFlag = 0;
  SemNoGenericRelease = 0;
  zav::g_ExecSettings = zav::ExecSettings{0, 0, 20, 0, 20, 0};
  zav::TraceOn = 0;
  zav::TraceTimestamps = 0;
  zav::ResetTargetSettings();
  zav::ReleaseGlobalSymbols();
  zav::DriverServicesReset();
  SystemModuleInit();
  g_UiMainLoop = nullptr;
  // The arenas' pointer check goes into every function table made from
  // now on, and their class set-up registers its hooks with SetFaultHooks.
  zav::ArenaEngineInstall(SetFaultHooks);
  // Scripts include other scripts through the driver's runner, bind
  // library functions, and give the include loader texts of their own.
  zav::g_ExecUpperEntries.IncludeScript = reinterpret_cast<uint64_t>(&zav::IncludeScript);
  zav::g_ExecUpperEntries.ReIncludeScript = reinterpret_cast<uint64_t>(&zav::ReIncludeScript);
  zav::g_ExecUpperEntries.BindLibraryImports = reinterpret_cast<uint64_t>(&zav::BindLibraryFunctions);
  // Query blocks reach the store's query language.
  zav::g_ExecUpperEntries.QueryBlockEntry = reinterpret_cast<uint64_t>(&zav::QueryBlockEntry);
  // LOAD CLASS loads record classes' images the driver admits.
  zav::g_QueryClassServices = zav::QueryClassServices{&BuildBuiltinTable, &zav::AdmitClassImage};
  zav::CustomReadProviderHook = zav::CallReadProvider;
  zav::TlsLoaderHook = zav::CallTlsLoaderHook;
  // The image classes warn through the forms layer's once-only flags.
  zav::NativeUiWarningHook = &zav::WarnNotInNativeUi;
  // V_Ini reads relative paths from the main script's folder.
  zav::g_MainScriptFolder = &MainScriptDir;
  MemAllocHook = PlatformAllocHook;
  MemFreeHook = PlatformFreeHook;
  PgReserveReportHook = [] { return EngineQuietFlag == 0 && IsVerbose() == 1 ? 1 : 0; };
  // The syntax-error printer marks the compilation failed, and prints the
  // compiler's finished reports as they come (the compiler it is handed
  // says so).
  g_SetParserErrorFlag = &zav::SetCompilerErrorFlag;
  g_ParserTextFinished = &zav::CompilerErrorTextReady;
  g_ParserErrorNote = &zav::CompilerErrorNote;
  g_ParserStatementPlace = &zav::CompilerStatementPlace;
  g_ParserPlaceReported = &zav::ReportedInDefineUse;
  // The front end's counted error lines are the driver's.
  zav::CompilerErrorLineHook = &CompilerReportError;
  // The $ symbols of include names fall back on the path items.
  zav::PathItemValueHook = [](const char* name, uint64_t length) -> const char* {
    for (const PathItem* item = g_PathItemList; item != nullptr; item = item->next) {
      if (item->name != nullptr && std::strlen(item->name) == length &&
          std::memcmp(item->name, name, length) == 0) {
        return item->value;
      }
    }
    return nullptr;
  };
}

void* PlatformAllocHook(uint64_t size, uint64_t mode) {
  if (mode == 1) {
    const uint64_t pages = size == 0 ? 1 : (size + kPageBytes - 1) / kPageBytes;
    return PgMemoryAlloc(static_cast<int64_t>(pages));
  }
  return AllocSFill(static_cast<int64_t>(size), 0);
}

void PlatformFreeHook(void* block, uint64_t mode) {
  // A release: the allocators report a bad block themselves.
  if (mode == 1) {
    (void)PgMemoryFree(block);
  } else {
    (void)FreeS(block);
  }
}

}  // extern "C"
