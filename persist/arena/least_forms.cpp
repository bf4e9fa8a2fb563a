// Stand-ins for the parts of the arena engine that are still to come:
// write tracking, the journal with its checkpoints and recovery, RAM mode,
// snapshots, and the class methods built on them. Each answers as a build
// without its part must, so that the arenas built so far work: plain
// mapped files with no undo.
#include "persist/detail/arena_internal.h"

namespace zav {

// Least form: NoteArenaWrite (write tracking). No arena has a journal in
// this build, so no write needs a pre-image.
void NoteArenaWrite(ArenaRecord*, uint64_t, uint64_t) {}

// Least form: ArenaFaultHook (write tracking's fault hook). No arena is
// write-protected in this build, so no fault is the arena's: every fault
// goes on to the fault handler's own processing.
int64_t ArenaFaultHook(int64_t, void*, void*) { return 0; }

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

}  // namespace zav

using namespace zav;

extern "C" {

// Least form: the methods of RAM mode, checkpoints, Poll and Sync, and
// snapshots and keep. Each answers 0, the class's result for a method whose
// arena cannot do what it asks.
#define ZAV_ARENA_LATER_METHOD(name) \
  ZAV_ENTRY uint64_t Arena_##name(uint64_t*, uint64_t, ThreadContext* tc) { return ArenaReturn(tc, 0); }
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
#undef ZAV_ARENA_LATER_METHOD

}  // extern "C"
