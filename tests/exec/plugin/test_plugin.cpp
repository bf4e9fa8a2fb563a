// A plug-in for the loader tests, built in several forms by
// ZAV_PLUGIN_KIND: 0 two classes, 1 a duplicate and a new class, 2 V_GPU
// without a stamp, 3 V_GPU with another GLCmdBuffer size, 4 no plug-in but
// the engine side of the GPU stamp (GL_GpuAbi).
#include <cstdint>
#include <cstring>

namespace {

struct Pair {
  const char* name;
  uint64_t entry;
};

uint64_t g_methods[2] = {0, 0};
uint64_t g_api_entries = 0;
uint64_t g_alloc = 0;

#if ZAV_PLUGIN_KIND == 0
const char* g_names[] = {"V_TestA", "V_TestB"};
#elif ZAV_PLUGIN_KIND == 1
const char* g_names[] = {"V_TestA", "V_TestC"};
#else
const char* g_names[] = {"V_GPU", "V_GpuHelper"};
#endif
uint64_t g_table[3] = {0, 0, 0};

}  // namespace

extern "C" {

#if ZAV_PLUGIN_KIND == 4
void GL_GpuAbi(uint64_t* stamp) {
  stamp[0] = 3;
  stamp[1] = 4096;
  stamp[2] = 512;
  stamp[3] = 256;
}
#else
uint64_t Init(const char*** names, const Pair* api) {
  for (const Pair* p = api; p->name != nullptr; ++p) {
    ++g_api_entries;
    if (std::strcmp(p->name, "alloc") == 0) g_alloc = p->entry;
  }
  g_table[0] = reinterpret_cast<uint64_t>(g_methods);
  g_table[1] = reinterpret_cast<uint64_t>(g_methods);
  *names = g_names;
  return reinterpret_cast<uint64_t>(g_table);
}

uint64_t GetConstructor(uint64_t index) { return 0x1000 + index; }

void Cleanup() {}

// What Init saw: the number of named entries and whether "alloc" was found.
uint64_t TestApiEntries() { return g_api_entries * 10 + (g_alloc != 0 ? 1 : 0); }

#if ZAV_PLUGIN_KIND == 3
void GpuAbi(uint64_t* stamp) {
  stamp[0] = 3;
  stamp[1] = 4096;
  stamp[2] = 512;
  stamp[3] = 999;
}
#endif
#endif

}  // extern "C"
