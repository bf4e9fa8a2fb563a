// Stand-ins for the parts of the arena engine that are still to come: the
// allocator and its thread caches, write tracking, the journal with its
// checkpoints and recovery, RAM mode, objects in arenas, stamps, and the
// class methods built on them. Each answers as a build without its part
// must, so that the arenas built so far work: plain mapped files with no
// allocator and no undo.
#include "persist/detail/arena_internal.h"

namespace zav {

// Least form: NoteArenaWrite (write tracking). No arena has a journal in
// this build, so no write needs a pre-image.
void NoteArenaWrite(ArenaRecord*, uint64_t, uint64_t) {}

// Least form: ArenaFaultHook (write tracking's fault hook). No arena is
// write-protected in this build, so no fault is the arena's: every fault
// goes on to the fault handler's own processing.
int64_t ArenaFaultHook(int64_t, void*, void*) { return 0; }

// Least form: the allocator's SizeClassIndex. There is no allocator yet.
void BuildSizeClassIndex() {}

// Least form: FlushArenaCaches (thread caches). No block is ever cached.
void FlushArenaCaches(ArenaRecord*) {}

// Least form: CachedBlockCount (thread caches). No block is ever cached.
uint64_t CachedBlockCount(ArenaRecord*) { return 0; }

// Least form: the checkpoint of a journaled arena. Without a journal the
// checkpoint of an arena is a plain sync of its file.
int64_t ArenaCheckpoint(ArenaRecord* record) { return platform_fsync(static_cast<int>(record->fd)) == 0 ? 1 : 0; }

// Least form: JournalSetup (journal set-up and recovery at open). Opens no
// journal: a journaled arena runs like a plain one, without undo, until the
// journal is built.
int64_t JournalSetup(ArenaRecord*, uint64_t) { return 1; }

// Least form: ArenaEnterRamMode (RAM mode). The arena stays mapped shared
// from its file (ramMode 0), so its writes reach the file without waiting
// for a checkpoint.
int64_t ArenaEnterRamMode(ArenaRecord*) { return 1; }

// Least form: ArenaObjectId (script objects in arenas). No "GetID" hook is
// called yet: no object is known at any pointer.
uint64_t ArenaObjectId(ThreadContext*, ArenaPtr) { return 0; }

}  // namespace zav

using namespace zav;

extern "C" {

// Least form: the methods of the allocator and the root pointer, RAM mode,
// checkpoints, Poll and Sync, snapshots and keep, thread caches, and
// stamped pointers. Each answers 0, the class's result for a method whose
// arena cannot do what it asks.
#define ZAV_ARENA_LATER_METHOD(name) \
  ZAV_ENTRY uint64_t Arena_##name(uint64_t*, uint64_t, ThreadContext* tc) { return ArenaReturn(tc, 0); }
ZAV_ARENA_LATER_METHOD(Alloc)
ZAV_ARENA_LATER_METHOD(New)
ZAV_ARENA_LATER_METHOD(Free)
ZAV_ARENA_LATER_METHOD(StrDup)
ZAV_ARENA_LATER_METHOD(Allocs)
ZAV_ARENA_LATER_METHOD(Top)
ZAV_ARENA_LATER_METHOD(Root)
ZAV_ARENA_LATER_METHOD(SetRoot)
ZAV_ARENA_LATER_METHOD(IsRam)
ZAV_ARENA_LATER_METHOD(RamLocked)
ZAV_ARENA_LATER_METHOD(Sync)
ZAV_ARENA_LATER_METHOD(Checkpoint)
ZAV_ARENA_LATER_METHOD(Recovered)
ZAV_ARENA_LATER_METHOD(RequestCheckpoint)
ZAV_ARENA_LATER_METHOD(SetAutoCheckpoint)
ZAV_ARENA_LATER_METHOD(Poll)
ZAV_ARENA_LATER_METHOD(LastCrash)
ZAV_ARENA_LATER_METHOD(SetKeep)
ZAV_ARENA_LATER_METHOD(CkSeq)
ZAV_ARENA_LATER_METHOD(SnapshotExport)
ZAV_ARENA_LATER_METHOD(Scrub)
ZAV_ARENA_LATER_METHOD(ThreadDetach)
ZAV_ARENA_LATER_METHOD(FlushCaches)
ZAV_ARENA_LATER_METHOD(NextStamp)
ZAV_ARENA_LATER_METHOD(SetStampField)
ZAV_ARENA_LATER_METHOD(GetCounterOf)
ZAV_ARENA_LATER_METHOD(ResolveChecked)
ZAV_ARENA_LATER_METHOD(IsStale)
ZAV_ARENA_LATER_METHOD(NewStamped)
ZAV_ARENA_LATER_METHOD(LastStamp)
#undef ZAV_ARENA_LATER_METHOD

}  // extern "C"
