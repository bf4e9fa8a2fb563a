// The script class Arena: the descriptor that registers it, the instance
// of each object, the one-time set-up, the calling convention that all 63
// methods share, the binding of an open arena to its object and the
// lifecycle methods. An object holds at most one arena; the five methods
// that bind one refuse while it is bound. There is no arena handle: the
// object is the handle, and methods that take pointers find their arena
// through the registry.
#include <cstring>

#include "exec/values.h"
#include "memory/memory.h"
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr uint64_t kInstancePages = 1;      // one allocator page per object, freed with it when unbound
constexpr uint64_t kNoSlot32 = 0xFFFFFFFF;  // the 32-bit form of -1 that slot lookups may answer

ArenaInstance* InstanceOfObject(uint64_t object) {
  if (object == 0) return nullptr;
  return reinterpret_cast<ArenaInstance*>(reinterpret_cast<const uint64_t*>(object)[kArenaObjectInstance]);
}

uint64_t AllocChEntry() {
  for (const ZavPluginApiPair* p = ZavPluginApi; p->name != nullptr; ++p) {
    if (std::strcmp(p->name, "alloc_ch") == 0) return p->entry;
  }
  return 0;
}

// The binding pattern of Create, CreateTemp, Open, CreateInCatalog and
// Mount: refuse while bound, keep what the operation gave (0 included),
// bind it when there is one.
bool Bind(uint64_t* block, ArenaRecord* (*operation)(const uint64_t*), ArenaRecord** out) {
  ArenaInstance* instance = ArenaInstanceOf(block);
  if (instance == nullptr || instance->record != nullptr) return false;
  instance->record = operation(block);
  if (instance->record != nullptr) ArenaBindObject(block, instance);
  *out = instance->record;
  return instance->record != nullptr;
}

#define ZAV_ARENA_METHOD_PAIR(name, signature) \
  reinterpret_cast<uint64_t>(signature), reinterpret_cast<uint64_t>(&Arena_##name),
const uint64_t kArenaMethodTable[2 * kArenaMethodCount + 2] = {ZAV_ARENA_METHODS(ZAV_ARENA_METHOD_PAIR) 0, 0};
#undef ZAV_ARENA_METHOD_PAIR

const BinaryClassDesc kArenaClassDesc = {
    "Arena", reinterpret_cast<uint64_t>(&ArenaConstruct), reinterpret_cast<uint64_t>(&ArenaDestruct), {0, 0, 0, 0, 0},
    kArenaMethodTable,
};

}  // namespace

const BinaryClassDesc* ArenaClassDescriptor() { return &kArenaClassDesc; }

ArenaInstance* ArenaInstanceOf(const uint64_t* block) {
  return block == nullptr ? nullptr : InstanceOfObject(block[kArenaBlockObject]);
}

ArenaRecord* ArenaRecordOf(const uint64_t* block) {
  const ArenaInstance* instance = ArenaInstanceOf(block);
  return instance != nullptr ? instance->record : nullptr;
}

int64_t ArenaIntParam(const uint64_t* block, uint64_t index) {
  return static_cast<int64_t>(LoadWordAt(reinterpret_cast<const void*>(block[kArenaBlockParams + index])));
}

uint64_t* ArenaStringVarParam(const uint64_t* block, uint64_t index) {
  return reinterpret_cast<uint64_t*>(block[kArenaBlockParams + index]);
}

const char* ArenaStringParam(const uint64_t* block, uint64_t index) {
  const uint64_t* string = ArenaStringVarParam(block, index);
  if (string == nullptr || string[1] == 0 || string[1] == ~uint64_t{0}) return nullptr;
  return reinterpret_cast<const char*>(string[1]);
}

// Every step is idempotent: two threads that make the first objects at the
// same moment may both run it.
void ArenaClassSetup() {
  if (g_Arena.classSetUp == 1) return;
  g_Arena.allocCh = AllocChEntry();
  if (g_Arena.setFaultHooks != nullptr) (void)g_Arena.setFaultHooks(ArenaFaultHook, ArenaCrashHook);
  (void)EnableArenaProtection();
  g_Arena.classSetUp = 1;
}

int64_t ArenaHookSlot(uint64_t object, const char* name) {
  if (object == 0) return -1;
  const int64_t slot = GetVirtualSlot(object, name);
  return slot == -1 || static_cast<uint64_t>(slot) == kNoSlot32 ? -1 : slot;
}

void ArenaBindObject(const uint64_t* block, ArenaInstance* instance) {
  instance->object = block[kArenaBlockObject];
  instance->setIdSlot = ArenaHookSlot(instance->object, "SetID");
  instance->getIdSlot = ArenaHookSlot(instance->object, "GetID");
  instance->getCounterSlot = ArenaHookSlot(instance->object, "GetCounter");
  if (instance->record != nullptr && instance->record->arenaId <= kArenaMaxId)
    g_Arena.ArenaObjectTable[instance->record->arenaId] = instance;
}

void ArenaUnbindObject(ArenaInstance* instance) {
  if (instance->record == nullptr || instance->record->arenaId > kArenaMaxId) return;
  if (g_Arena.ArenaObjectTable[instance->record->arenaId] == instance)
    g_Arena.ArenaObjectTable[instance->record->arenaId] = nullptr;
}

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t ArenaConstruct() {
  ArenaClassSetup();
  auto* instance = static_cast<ArenaInstance*>(PgMemoryAlloc(kInstancePages));
  instance->record = nullptr;
  instance->object = 0;
  instance->setIdSlot = -1;
  instance->getIdSlot = -1;
  instance->getCounterSlot = -1;
  return reinterpret_cast<uint64_t>(instance);
}

// The object has gone: an instance with no arena bound gives its page back.
// One whose arena is still open keeps it, since the arena stays registered
// under the instance until it is closed.
ZAV_ENTRY uint64_t ArenaDestruct(uint64_t instanceWord) {
  auto* instance = reinterpret_cast<ArenaInstance*>(instanceWord);
  if (instance == nullptr || instance->record != nullptr) return 0;
  (void)PgMemoryFree(instance);
  return 0;
}

ZAV_ENTRY uint64_t Arena_GetVersion(uint64_t*, uint64_t, ThreadContext* tc) { return ArenaReturn(tc, kArenaVersion); }
ZAV_ENTRY uint64_t Arena_OpenError(uint64_t*, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaOpenErrorCode());
}
ZAV_ENTRY uint64_t Arena_LastResolveError(uint64_t*, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaResolveReason());
}
ZAV_ENTRY uint64_t Arena_PinError(uint64_t*, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaPinErrorCode());
}

ZAV_ENTRY uint64_t Arena_Create(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = nullptr;
  const bool bound = Bind(
      block,
      [](const uint64_t* b) {
        return ArenaCreateFile(ArenaStringParam(b, 0), static_cast<uint64_t>(ArenaIntParam(b, 1)),
                               static_cast<uint64_t>(ArenaIntParam(b, 2)), static_cast<uint64_t>(ArenaIntParam(b, 3)));
      },
      &record);
  return ArenaReturn(tc, bound ? 1 : 0);
}

ZAV_ENTRY uint64_t Arena_CreateTemp(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = nullptr;
  const bool bound = Bind(
      block,
      [](const uint64_t* b) {
        return ArenaCreateFile(nullptr, static_cast<uint64_t>(ArenaIntParam(b, 0)), 0, kArenaFlagTemp);
      },
      &record);
  return ArenaReturn(tc, bound ? record->arenaId : 0);
}

ZAV_ENTRY uint64_t Arena_Open(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = nullptr;
  const bool bound = Bind(
      block, [](const uint64_t* b) { return ArenaOpenPath(ArenaStringParam(b, 0)); }, &record);
  return ArenaReturn(tc, bound ? 1 : 0);
}

ZAV_ENTRY uint64_t Arena_CreateInCatalog(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = nullptr;
  const bool bound = Bind(
      block,
      [](const uint64_t* b) {
        return ArenaCatalogCreate(ArenaStringParam(b, 0), static_cast<uint64_t>(ArenaIntParam(b, 1)),
                                  static_cast<uint64_t>(ArenaIntParam(b, 2)));
      },
      &record);
  return ArenaReturn(tc, bound ? record->arenaId : 0);
}

ZAV_ENTRY uint64_t Arena_Mount(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = nullptr;
  const bool bound = Bind(
      block,
      [](const uint64_t* b) {
        return ArenaCatalogMount(static_cast<uint64_t>(ArenaIntParam(b, 0)), static_cast<uint64_t>(ArenaIntParam(b, 1)),
                                 0);
      },
      &record);
  return ArenaReturn(tc, bound ? 1 : 0);
}

// Pins that are not persistent hold the arena open: the script unlocks them
// and closes again.
ZAV_ENTRY uint64_t Arena_Close(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaInstance* instance = ArenaInstanceOf(block);
  if (instance == nullptr || instance->record == nullptr) return ArenaReturn(tc, 1);
  ArenaRecord* record = instance->record;
  const ArenaHeader* h = HeaderForRead(record);
  if (h != nullptr && ArenaPinCount(record->arenaId) > h->persistPinCount) return ArenaReturn(tc, 0);
  ArenaUnbindObject(instance);
  ArenaCloseFile(record);
  instance->record = nullptr;
  return ArenaReturn(tc, 1);
}

ZAV_ENTRY uint64_t Arena_CatalogLoad(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, static_cast<uint64_t>(ArenaCatalogRead(ArenaStringParam(block, 0))));
}

ZAV_ENTRY uint64_t Arena_Id(uint64_t* block, uint64_t, ThreadContext* tc) {
  const ArenaRecord* record = ArenaRecordOf(block);
  return ArenaReturn(tc, record != nullptr ? record->arenaId : 0);
}

ZAV_ENTRY uint64_t Arena_IsMounted(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaRegistryLookup(static_cast<uint64_t>(ArenaIntParam(block, 0))) != nullptr ? 1 : 0);
}

ZAV_ENTRY uint64_t Arena_Uuid(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = ArenaRecordOf(block);
  if (record == nullptr) return ArenaReturn(tc, 0);
  const ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr) return ArenaReturn(tc, 0);
  char text[33];
  ArenaUuidFormat(h->arenaUuid, text);
  return ArenaReturn(tc, ArenaCopyToString(ArenaStringVarParam(block, 0), text, 32));
}

ZAV_ENTRY uint64_t Arena_Addr(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaPtrResolve(static_cast<ArenaPtr>(ArenaIntParam(block, 0))));
}

ZAV_ENTRY uint64_t Arena_PtrOf(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaPtrFromAddr(static_cast<uint64_t>(ArenaIntParam(block, 0))));
}

ZAV_ENTRY uint64_t Arena_Quiesce(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ReleaseWindows(ArenaRecordOf(block)));
}

}  // extern "C"
