// Script objects in arenas. The engine allocates the block and makes the
// pointer; the script's class derived from Arena decides what an object
// is, through three optional methods found by name when the arena is bound:
// "SetID" (told of every block New makes), "GetID" (the identity of the
// object at a pointer) and "GetCounter" (its counter, which ResolveChecked
// compares; without it the block's stamp serves). The hooks of a pointer are
// those of the object that bound the pointer's arena, whichever object the
// method was called on. Every argument goes to a hook as a pointer to the
// engine's own copy, so a hook that writes through it changes nothing the
// engine answers.
#include "persist/detail/arena_internal.h"

namespace zav {

ArenaInstance* ArenaInstanceOfPtr(ArenaPtr p) { return p == 0 ? nullptr : g_Arena.ArenaObjectTable[ArenaPtrId(p)]; }

uint64_t ArenaCallHook(ThreadContext* tc, ArenaInstance* instance, int64_t slot, ArenaPtr p) {
  if (instance == nullptr || slot == -1 || instance->object == 0 || tc == nullptr) return 0;
  uint64_t copy = p;
  const uint64_t arguments[2] = {reinterpret_cast<uint64_t>(&copy), 0};
  return CallZAVBySlot(tc, instance->object, static_cast<uint64_t>(slot), arguments, 1);
}

uint64_t ArenaObjectId(ThreadContext* tc, ArenaPtr p) {
  ArenaInstance* instance = ArenaInstanceOfPtr(p);
  return instance != nullptr ? ArenaCallHook(tc, instance, instance->getIdSlot, p) : 0;
}

uint64_t ArenaObjectCounter(ThreadContext* tc, ArenaPtr p) {
  ArenaInstance* instance = ArenaInstanceOfPtr(p);
  if (instance == nullptr || instance->record == nullptr) return 0;
  if (instance->getCounterSlot != -1) {
    if (ArenaPtrResolveQuiet(p) == 0) return 0;
    return ArenaCallHook(tc, instance, instance->getCounterSlot, p);
  }
  return ArenaStampAt(instance->record, ArenaPtrOffset(p));
}

ArenaPtr ArenaNewObject(ThreadContext* tc, ArenaInstance* instance, uint64_t* name, uint64_t size) {
  if (instance == nullptr || instance->record == nullptr || size == 0) return 0;
  const uint64_t offset = ArenaAlloc(instance->record, size);
  if (offset == 0) return 0;
  const ArenaPtr p = ArenaPtrMake(instance->record->arenaId, offset);
  if (instance->setIdSlot != -1 && instance->object != 0 && tc != nullptr && name != nullptr) {
    uint64_t pointerCopy = p;
    uint64_t sizeCopy = size;
    const uint64_t arguments[4] = {reinterpret_cast<uint64_t>(&pointerCopy), reinterpret_cast<uint64_t>(name),
                                   reinterpret_cast<uint64_t>(&sizeCopy), 0};
    (void)CallZAVBySlot(tc, instance->object, static_cast<uint64_t>(instance->setIdSlot), arguments, 3);
  }
  return p;
}

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t Arena_New(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaNewObject(tc, ArenaInstanceOf(block), ArenaStringVarParam(block, 0),
                                        static_cast<uint64_t>(ArenaIntParam(block, 1))));
}

}  // extern "C"
