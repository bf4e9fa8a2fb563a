// The switches of the engine's output (printing off, the print partition,
// the print output descriptor), the partition file that names partitions,
// and the process-wide language list with its current language id.
#include <cstring>

#include "builtins/string_args.h"
#include "builtins/system/system_builtins.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr uint64_t kPathBytes = 4096;

// One registered language: its own copy of the name, its id, and the entry
// registered before it.
struct LanguageEntry {
  char* name;
  uint64_t nameLength;
  int64_t id;
  LanguageEntry* next;
};

LanguageEntry* g_Languages = nullptr;
int64_t g_CurrentLanguage = 0;
// Ids come from the count of registrations, so that a language registered
// after a switch back to an earlier one never takes an id already given.
int64_t g_LanguageCount = 0;
// Serialises the language list and the current id, and the partition file.
PlatformMutex g_LanguageLock = {};
PlatformMutex g_PartitionLock = {};

// The text and length of a string argument; "" and 0 without a chunk.
const char* TextOf(const StringSlot* s, uint64_t* n) {
  if (StrNoBuffer(SlotBuffer(s))) {
    *n = 0;
    return "";
  }
  *n = SlotLength(s);
  return StrText(s);
}

// The newest entry whose name equals the text exactly; null when none.
// The caller holds the language lock.
LanguageEntry* FindLanguage(const char* text, uint64_t n) {
  for (LanguageEntry* e = g_Languages; e != nullptr; e = e->next) {
    if (e->nameLength == n && std::memcmp(e->name, text, n) == 0) return e;
  }
  return nullptr;
}

int64_t LanguageIdOf(uint64_t* const* args) {
  uint64_t n = 0;
  const char* text = TextOf(StrArg(args, 0), &n);
  const LanguageEntry* e = FindLanguage(text, n);
  return e != nullptr ? e->id : 0;
}

}  // namespace

extern "C" {

volatile uint64_t g_PrintPartitionCount = 0;
volatile int64_t g_PrintPartitionFile = -1;

// Sets no result.
ZAV_ENTRY int64_t Bi_DisablePrint(uint64_t* const* args, int64_t, uint64_t*) {
  (void)DisablePrint(IntArg(args, 0));
  return 0;
}

// Sets no result.
ZAV_ENTRY int64_t Bi_SetPrintPartition(uint64_t* const* args, int64_t, uint64_t*) {
  g_ExecLog.Partition = WordArg(args, 0);
  return 0;
}

// Sets no result.
ZAV_ENTRY int64_t Bi_RedirectPrint(uint64_t* const* args, int64_t, uint64_t*) {
  __atomic_store_n(&g_ExecLog.OutHandle, IntArg(args, 0), __ATOMIC_RELEASE);
  return 0;
}

// A record of the counter before it (four bytes, little-endian), the name
// and a NUL. A file that cannot be opened loses the record, and the next
// call tries to open it again; the counter rises all the same.
ZAV_ENTRY int64_t Bi__GetNewPrintPartition(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t n = 0;
  const char* name = TextOf(StrArg(args, 0), &n);
  (void)platform_pthread_mutex_lock(&g_PartitionLock);
  if (g_PrintPartitionFile == -1) {
    char path[kPathBytes];
    const char* dir = ExeDirText();
    uint64_t d = std::strlen(dir);
    while (d > 1 && (dir[d - 1] == '/' || dir[d - 1] == '\\')) --d;  // the folder's text ends with its separator
    if (d + sizeof "/print_partitions" <= sizeof path) {
      CopyBytes(path, dir, d);
      CopyBytes(path + d, "/print_partitions", sizeof "/print_partitions");
      g_PrintPartitionFile = FileOpen(path, "w");
    }
  }
  const uint64_t before = g_PrintPartitionCount;
  if (g_PrintPartitionFile != -1) {
    const uint8_t counter[4] = {static_cast<uint8_t>(before), static_cast<uint8_t>(before >> 8),
                                static_cast<uint8_t>(before >> 16), static_cast<uint8_t>(before >> 24)};
    (void)FileWrite(g_PrintPartitionFile, counter, sizeof counter);
    if (n != 0) (void)FileWrite(g_PrintPartitionFile, name, n);
    (void)FileWrite(g_PrintPartitionFile, "", 1);
  }
  g_PrintPartitionCount = before + 1;
  (void)platform_pthread_mutex_unlock(&g_PartitionLock);
  SetResultInt(result, static_cast<int64_t>(static_cast<uint32_t>(before + 1)));
  return 0;
}

ZAV_ENTRY int64_t Bi_AddLanguage(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t n = 0;
  const char* text = TextOf(StrArg(args, 0), &n);
  (void)platform_pthread_mutex_lock(&g_LanguageLock);
  int64_t id = 0;
  if (const LanguageEntry* found = FindLanguage(text, n); found != nullptr) {
    id = found->id;
  } else {
    auto* e = static_cast<LanguageEntry*>(AllocSFill(sizeof(LanguageEntry), 0));
    char* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
    if (e != nullptr && copy != nullptr) {
      if (n != 0) CopyBytes(copy, text, n);
      e->name = copy;
      e->nameLength = n;
      e->id = ++g_LanguageCount;
      g_CurrentLanguage = e->id;
      e->next = g_Languages;
      g_Languages = e;
      id = e->id;
    }
  }
  (void)platform_pthread_mutex_unlock(&g_LanguageLock);
  SetResultInt(result, id);
  return 0;
}

ZAV_ENTRY int64_t Bi_SetLanguage(uint64_t* const* args, int64_t, uint64_t* result) {
  (void)platform_pthread_mutex_lock(&g_LanguageLock);
  const int64_t id = LanguageIdOf(args);
  if (id != 0) g_CurrentLanguage = id;
  (void)platform_pthread_mutex_unlock(&g_LanguageLock);
  SetResultInt(result, id);
  return 0;
}

ZAV_ENTRY int64_t Bi_GetLanguageId(uint64_t* const* args, int64_t, uint64_t* result) {
  (void)platform_pthread_mutex_lock(&g_LanguageLock);
  const int64_t id = LanguageIdOf(args);
  (void)platform_pthread_mutex_unlock(&g_LanguageLock);
  SetResultInt(result, id);
  return 0;
}

ZAV_ENTRY int64_t Bi_GetCurLanguageId(uint64_t* const*, int64_t, uint64_t* result) {
  (void)platform_pthread_mutex_lock(&g_LanguageLock);
  const int64_t id = g_CurrentLanguage;
  (void)platform_pthread_mutex_unlock(&g_LanguageLock);
  SetResultInt(result, id);
  return 0;
}

}  // extern "C"
