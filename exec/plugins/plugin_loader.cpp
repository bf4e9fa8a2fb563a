// The plug-in loader: the process-wide registry of the classes that the
// built-in plug-ins and the libraries in V_Objects/ beside the executable
// register, with the duplicate refusal and the GPU-state layout stamp of a
// library that defines V_GPU; LoadPlugins hands the engine's and the
// registry's classes to an executive. Loading runs once, on the thread that
// builds the first executive or compiles the first script; the registry has
// no lock. Every "plugin load:" line goes to standard output.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kPathBytes = 4000;

typedef uint64_t (*InitFn)(const char*** names, const void* api);
typedef uint64_t (*GetConstructorFn)(uint64_t index);
typedef void (*StampFn)(GpuAbiStamp* stamp);
typedef void (*CleanupFn)();

bool SameText(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

bool EndsInSo(const char* name) {
  const uint64_t n = g_StrUtil.StrLen(name);
  if (n < 2) return false;
  return (name[n - 2] == 's' || name[n - 2] == 'S') && (name[n - 1] == 'o' || name[n - 1] == 'O');
}

int Low(uint64_t word) { return static_cast<int>(static_cast<int32_t>(word)); }

// The walk's file callback: every file of the tree below V_Objects/, with
// the folder that holds it.
int64_t OnPluginFile(const char* folder, DirEntry* entry, void* user) {
  static_cast<PluginRegistry*>(user)->OnFolderFile(folder, entry->name);
  return 0;
}

}  // namespace

uint64_t PluginRegistry::IsLinkedIn(const char* file_name) {
  const auto* e = static_cast<const BuiltinPluginEntry*>(g_BuiltinPlugins);
  for (; e != nullptr && e->name != nullptr; ++e)
    if (e->fileName != nullptr && SameText(e->fileName, file_name)) return 1;
  return 0;
}

void PluginRegistry::OnFolderFile(const char* folder, const char* file_name) {
  if (!EndsInSo(file_name)) return;
  char* path = static_cast<char*>(AllocS(kPathBytes));
  (void)platform_snprintf(path, kPathBytes, "%s%s", folder, file_name);
  if (IsLinkedIn(file_name) == 1) {
    PrintfStdout("plugin load: %s skipped: linked into this engine\n", path);
  } else if (LoadFile(path) == 0) {
    PrintfStdout("Can't load %s\n", path);
  }
  FreeS(path);
}

uint64_t PluginRegistry::LoadFile(const char* path) {
  void* handle = DlOpen(path);
  if (handle == nullptr) return 0;
  void* init = DlSymbol(handle, "Init");
  if (init == nullptr) {
    PrintfStdout("plugin load: %s has no Init export (not a valid V_ plugin)\n", path);
    return 0;
  }
  void* get_constructor = DlSymbol(handle, "GetConstructor");
  if (get_constructor == nullptr) {
    PrintfStdout("plugin load: %s has no GetConstructor export\n", path);
    return 0;
  }
  void* cleanup = DlSymbol(handle, "Cleanup");
  return Register(path, reinterpret_cast<uint64_t>(init), reinterpret_cast<uint64_t>(get_constructor),
                  reinterpret_cast<uint64_t>(cleanup), handle);
}

uint64_t PluginRegistry::Register(const char* name, uint64_t init, uint64_t get_constructor,
                                  uint64_t cleanup, void* handle) {
  const char** names = nullptr;
  const auto* table = reinterpret_cast<const uint64_t*>(reinterpret_cast<InitFn>(init)(&names, ZavPluginApi));
  if (table == nullptr || names == nullptr) {
    PrintfStdout("plugin load: %s: Init failed (no class table); not registered\n", name);
    return 0;
  }
  if (handle != nullptr) {
    bool defines_gpu = false;
    for (uint64_t i = 0; table[i] != 0; ++i)
      if (names[i] != nullptr && SameText(names[i], "V_GPU")) defines_gpu = true;
    void* engine_fn = defines_gpu ? DlSymbol(nullptr, "GL_GpuAbi") : nullptr;
    if (engine_fn != nullptr) {
      GpuAbiStamp engine = {}, plugin = {};
      void* plugin_fn = DlSymbol(handle, "GpuAbi");
      reinterpret_cast<StampFn>(engine_fn)(&engine);
      const uint64_t* e = engine.words;
      if (plugin_fn == nullptr) {
        PrintfStdout(
            "plugin load: %s REFUSED: it defines V_GPU but has no GpuAbi stamp (built from an older "
            "tree); this engine GPU state layout is version %d, WinGPUState %d, GLExecutor %d, "
            "GLCmdBuffer %d bytes: rebuild the plugin from this engine tree\n",
            name, Low(e[0]), Low(e[1]), Low(e[2]), Low(e[3]));
        return 0;
      }
      reinterpret_cast<StampFn>(plugin_fn)(&plugin);
      const uint64_t* p = plugin.words;
      if (p[0] != e[0] || p[1] != e[1] || p[2] != e[2] || p[3] != e[3]) {
        PrintfStdout(
            "plugin load: %s REFUSED: built against another GPU state layout (engine: version %d, "
            "WinGPUState %d, GLExecutor %d, GLCmdBuffer %d bytes; plugin: version %d, %d, %d, %d): "
            "rebuild the plugin from this engine tree\n",
            name, Low(e[0]), Low(e[1]), Low(e[2]), Low(e[3]), Low(p[0]), Low(p[1]), Low(p[2]), Low(p[3]));
        return 0;
      }
    }
  }
  uint64_t registered = 0;
  for (uint64_t i = 0; table[i] != 0; ++i) {
    const char* class_name = names[i];
    bool duplicate = false;
    for (const PluginClassRecord* r = classes; r != nullptr && class_name != nullptr; r = r->next)
      if (r->entry.Name != nullptr && SameText(r->entry.Name, class_name)) duplicate = true;
    if (duplicate) {
      PrintfStdout("plugin load: %s: class %s is already registered; this copy is refused\n", name,
                   class_name);
      continue;
    }
    auto* record = static_cast<PluginClassRecord*>(AllocSFill(sizeof(PluginClassRecord), 0));
    g_StrUtil.ZeroMem(record, sizeof(PluginClassRecord));
    record->entry.Name = class_name;
    record->entry.Constructor = reinterpret_cast<GetConstructorFn>(get_constructor)(i);
    record->entry.Methods = reinterpret_cast<const uint64_t*>(table[i]);
    record->next = classes;
    classes = record;
    ++registered;
  }
  if (cleanup != 0 && registered > 0) {
    auto* node = static_cast<PluginCleanupNode*>(AllocSFill(sizeof(PluginCleanupNode), 0));
    node->cleanup = cleanup;
    node->next = cleanups;
    cleanups = node;
  }
  return 1;
}

void PluginRegistry::Load() {
  classes = nullptr;
  cleanups = nullptr;
  const auto* e = static_cast<const BuiltinPluginEntry*>(g_BuiltinPlugins);
  for (; e != nullptr && e->name != nullptr; ++e)
    (void)Register(e->name, e->init, e->getConstructor, e->cleanup, nullptr);
  const char* dir = ExeDirText();
  if (dir == nullptr) dir = "";
  const uint64_t size = g_StrUtil.StrLen(dir) + 20;
  auto* path = static_cast<char*>(AllocS(static_cast<int64_t>(size)));
  (void)platform_snprintf(path, size, "%s%s", dir, "V_Objects/");
  TDirSearch search;
  search.startPath = path;
  search.recursion = 1;
  search.onFile = OnPluginFile;
  search.userData = this;
  (void)search.Walk();  // a missing V_Objects/ folder is no error
  FreeS(path);
}

void PluginRegistry::AddClassesTo(TScriptExec* exec) {
  for (const PluginClassRecord* r = classes; r != nullptr; r = r->next) exec->AddClassDescriptor(&r->entry);
}

void PluginRegistry::RunCleanups() {
  for (const PluginCleanupNode* n = cleanups; n != nullptr; n = n->next)
    reinterpret_cast<CleanupFn>(n->cleanup)();
}

}  // namespace zav

using namespace zav;

extern "C" {

PluginRegistry* EnsureExecPluginRegistry() {
  auto* registry = static_cast<PluginRegistry*>(g_PluginRegistry);
  if (registry == nullptr) {
    registry = static_cast<PluginRegistry*>(AllocSFill(sizeof(PluginRegistry), 0));
    registry->classes = nullptr;
    registry->cleanups = nullptr;
    g_PluginRegistry = registry;
    registry->Load();
  }
  return registry;
}

void LoadPlugins(TScriptExec* exec, const BinaryClassDesc* const* builtin) {
  for (; builtin != nullptr && *builtin != nullptr; ++builtin) exec->AddClassDescriptor(*builtin);
  EnsureExecPluginRegistry()->AddClassesTo(exec);
}

}  // extern "C"
