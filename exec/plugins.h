// Plug-ins: the process-wide registry of plug-in classes, the built-in
// plug-in table, the GPU-state layout stamp, the C interface handed to
// plug-ins (ZavPluginApi) and the loading of their classes into an
// executive.
//
// Contract: the registry is made once and never freed; its records come
// from the S heap. Every entry of ZavPluginApi is a plain C function that
// any thread may call.
#pragma once

#include "exec/executive.h"

namespace zav {

// ---- Plug-ins -------------------------------------------------------------------
//
// The process-wide registry of plug-in classes (plugins/plugin_loader.cpp), made
// once and never freed; its records and nodes come from the S heap.
struct PluginClassRecord {
  BinaryClassDesc entry;  // name (word 0), constructor (1), method table (8)
  PluginClassRecord* next;
};
struct PluginCleanupNode {
  uint64_t cleanup;
  PluginCleanupNode* next;
};
// One entry of the built-in plug-in table (g_BuiltinPlugins), which ends
// with a null name.
struct BuiltinPluginEntry {
  const char* name;
  const char* fileName;
  uint64_t init;
  uint64_t getConstructor;
  uint64_t cleanup;
};
static_assert(sizeof(BuiltinPluginEntry) == 40);
// The GPU-state layout stamp: version, sizes of WinGPUState, GLExecutor and
// GLCmdBuffer, compared word by word.
struct GpuAbiStamp {
  uint64_t words[4];
};
struct PluginRegistry {
  PluginClassRecord* classes;  // newest first
  PluginCleanupNode* cleanups; // newest first
  // The built-in plug-ins, then every library ending in "so" (either case)
  // in V_Objects/ beside the executable and its subfolders.
  void Load();
  // 1 registered (some classes may be refused as duplicates), 0 refused.
  [[nodiscard]] uint64_t Register(const char* name, uint64_t init, uint64_t get_constructor, uint64_t cleanup,
                    void* handle);
  [[nodiscard]] uint64_t LoadFile(const char* path);
  static uint64_t IsLinkedIn(const char* file_name);
  void AddClassesTo(TScriptExec* exec);
  void RunCleanups();
  void OnFolderFile(const char* folder, const char* file_name);
};

}  // namespace zav

extern "C" {

// ---- Plug-ins -------------------------------------------------------------------------------

// The C interface handed to plug-ins: 37 pairs {name, entry} and a null
// pair (plugins/plugin_api.cpp).
struct ZavPluginApiPair {
  const char* name;
  uint64_t entry;
};
extern const ZavPluginApiPair ZavPluginApi[38];
// The process's one pair of fault hooks (null until set; null means none).
// The pre-hook is offered every fault the engine's fault handler catches
// and answers 1 when it dealt with it, so the interrupted code goes on; the
// exit hook runs with the signal number before a fatal end. Plug-ins set
// them through the table's SetFaultHooks, the engine's own layers (the
// persistent arenas) through the same routine, handed over at start-up.
typedef int64_t (*FaultPreHook)(int64_t signal_number, void* info, void* context);
typedef void (*FaultExitHook)(int64_t signal_number);
extern FaultPreHook volatile g_FaultPreHook;
extern FaultExitHook volatile g_FaultExitHook;
// Replaces both hooks (no chaining); 1.
int64_t SetFaultHooks(FaultPreHook pre_hook, FaultExitHook exit_hook);
// The store's binary data for plug-ins (CorvGetBinSize, CorvWriteBinData,
// CorvReadBinData): the store layer sets the entries when it is linked in;
// while they are null the table's entries answer 0.
struct PluginBinaryDataHooks {
  uint64_t (*getSize)(void* handle, uint64_t* size);
  uint64_t (*write)(void* handle, const void* buffer, uint64_t length, uint64_t offset);
  uint64_t (*read)(void* handle, void* buffer, uint64_t length, uint64_t offset);
};
extern PluginBinaryDataHooks g_PluginBinaryData;

// AddClassDescriptor for each of the null-terminated descriptors, then the
// registry's classes (made and loaded first when there is none).
void LoadPlugins(zav::TScriptExec* exec, const zav::BinaryClassDesc* const* builtin);
// The registry, made and loaded on first use.
[[nodiscard]] zav::PluginRegistry* EnsureExecPluginRegistry();
// The exit callbacks of the plug-ins: the registry's cleanups, newest
// first (PluginRegistry::RunCleanups); nothing for a null registry. The
// shutdown of the termination signals and the crash path run it.
void RunPluginExitCallbacks(void* registry);

}  // extern "C"
