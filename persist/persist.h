// Variant packing (persist/pack.h) and persistent arenas: files of the
// engine's own format, mapped into memory and used as heaps whose blocks are
// named by 64-bit ArenaPtr values (arena id in bits 48-63, byte offset
// from the first byte of the file in bits 0-47). A pointer stays
// meaningful across runs and processes: it resolves wherever an arena with
// its id is open.
//
// Where to start: ArenaCreateFile and ArenaOpenFile (arena/arena_file.cpp)
// turn a file into an open ArenaRecord and register it under its id; the
// translations and the registry are in arena/pointers.cpp; the script class
// Arena (arena/arena_class.cpp) binds one open arena to each script object.
//
// Conventions: engine operations answer 0 for none or failure and never
// raise; the reasons of three kinds of failure stay in process-wide words
// (ArenaOpenErrorCode, ArenaResolveReason, ArenaPinErrorCode) that a later
// failure of the same kind overwrites and nothing resets. Every number in
// an arena file is little-endian; the records below are the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"
#include "persist/pack.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "arena files are read in place");

namespace zav {

typedef uint64_t ArenaPtr;

// ---- Units and limits ----------------------------------------------------------------------

constexpr uint64_t kArenaPageBytes = 65536;      // the arena page: unit of large blocks and tracking
constexpr uint64_t kArenaMinFileBytes = 262144;  // four pages: header, descriptors, checksums, heap
constexpr uint64_t kArenaMinDataStart = 131072;  // header page and one descriptor page at least
constexpr uint64_t kArenaHeaderBytes = 2048;     // the header read and validated at open
constexpr uint64_t kArenaVersion = 3;            // the only format version open accepts
constexpr uint64_t kArenaMaxId = 65535;          // ids are 16 bits; 0 never names an arena
constexpr uint64_t kArenaTempIdFirst = 61440;    // temporary arenas take ids 61440..65534
constexpr uint64_t kArenaTempIdLast = 65534;
constexpr uint64_t kArenaRecordSlots = 64;  // pool entries; entry 0 is never used
constexpr uint64_t kArenaWindowShift = 30;  // windows of 1 GiB
constexpr uint64_t kArenaWindowBytes = uint64_t{1} << kArenaWindowShift;
constexpr uint64_t kArenaAlwaysWindowedAbove = uint64_t{1} << 46;  // larger files are mapped windowed
constexpr uint64_t kArenaDefaultWindowBudget = 4;
constexpr uint64_t kArenaPathBytes = 256;              // 255 characters of the path and a NUL
constexpr uint64_t kArenaMarkerPathChars = 250;        // characters of the path in a crash marker's name
constexpr uint64_t kArenaOffsetMask = 0xFFFFFFFFFFFF;  // bits 0-47 of an ArenaPtr

// Mode flags of an arena (the header keeps the low 32 bits).
enum : uint64_t {
  kArenaFlagBlockPrefix = 0x01,  // every block begins with an 8-byte prefix
  kArenaFlagQuarantine = 0x02,   // freed small blocks are quarantined; no thread caches
  kArenaFlagWindowed = 0x04,     // mapped one 1 GiB window at a time
  kArenaFlagNoCaches = 0x08,     // thread caches off
  kArenaFlagJournal = 0x10,      // pre-images go to a journal; the file changes at checkpoints
  kArenaFlagTemp = 0x20,         // no named file; an id in the temporary range
  kArenaFlagRam = 0x40,          // a private copy locked in RAM; implies the journal unless temporary
};

// Reasons of the last failed open or create (ArenaOpenErrorCode).
enum : uint64_t {
  kArenaOpenErrorLocked = 1,  // the exclusive file lock is held by another holder
  kArenaOpenErrorFile = 2,    // the file cannot be opened, created or emptied
};

// Reasons of the last failed resolution (ArenaResolveReason).
enum : uint64_t {
  kArenaResolveNull = 1,        // the pointer is 0
  kArenaResolveNotMounted = 2,  // no arena is registered under its id
  kArenaResolveOutside = 3,     // the offset does not translate
};

// Reasons of the last failed pin (ArenaPinErrorCode).
enum : uint64_t {
  kArenaPinErrorRange = 1,      // not a contiguous range of a mounted arena
  kArenaPinErrorTableFull = 2,  // the pin table has no free entry
  kArenaPinErrorLock = 3,       // the system refused to lock the pages
};

// ---- The arena file ------------------------------------------------------------------------
//
//   page 0                        the header (bytes 0-2047), the rest zero
//   pages 1 .. metaPages          one 16-byte PageDescriptor per page of the file
//   next sumPages (journaled)     one 8-byte page checksum per page of the file
//   from dataStart                the heap; pages below top are in use

struct ArenaHeader {
  char magic[8];                  // 0    "ZAVARENA"
  uint32_t version;               // 8    3
  uint32_t flags;                 // 12   mode flags (low 32 bits)
  uint64_t arenaId;               // 16   the id the arena is registered under
  uint64_t size;                  // 24   bytes in the file, a multiple of 65536
  uint64_t top;                   // 32   end of the heap pages in use
  uint64_t root;                  // 40   offset part of the root pointer, 0 = none
  uint64_t allocs;                // 48   blocks handed out and not returned
  uint8_t arenaUuid[16];          // 56   identity of the arena; never changes
  uint64_t nextStamp;             // 72   next stamp to hand out
  uint64_t pageTableOffset;       // 80   65536
  uint64_t pageCount;             // 88   size / 65536
  uint64_t dataStart;             // 96   first offset of the heap
  uint64_t freeRunHead;           // 104  head of the free-run list
  uint32_t classHead[16];         // 112  per size class, the first run with room
  uint64_t quarantine[64];        // 176  the quarantine ring
  uint64_t quarantineHead;        // 688
  uint64_t quarantineCount;       // 696
  uint64_t spanStart[16];         // 704  span table: first window + 1, 0 = free entry
  uint64_t spanWindows[16];       // 832  span table: windows in the span
  uint64_t zeroOnReuse;           // 960  nonzero: freed space may hold old bytes
  uint64_t stampField;            // 968  stamp position in a stamped block + 1
  uint64_t ckSeq;                 // 976  checkpoint sequence (1 when journaled and new)
  uint64_t groupEpoch;            // 984  reserved
  uint64_t keep;                  // 992  earlier journals kept
  uint64_t sumTableOffset;        // 1000 the page checksum table, 0 = none
  uint64_t persistPinCount;       // 1008 persistent pins (0 to 64)
  uint64_t persistPinOffset[64];  // 1016
  uint64_t persistPinLength[64];  // 1528
  uint64_t headerChecksum;        // 2040 WordHash of bytes 0-2039
};
static_assert(sizeof(ArenaHeader) == 2048);
static_assert(offsetof(ArenaHeader, arenaUuid) == 56 && offsetof(ArenaHeader, classHead) == 112);
static_assert(offsetof(ArenaHeader, quarantineHead) == 688 && offsetof(ArenaHeader, spanStart) == 704);
static_assert(offsetof(ArenaHeader, zeroOnReuse) == 960 && offsetof(ArenaHeader, sumTableOffset) == 1000);
static_assert(offsetof(ArenaHeader, persistPinOffset) == 1016 && offsetof(ArenaHeader, persistPinLength) == 1528);
static_assert(offsetof(ArenaHeader, headerChecksum) == 2040);

constexpr uint64_t kArenaMaxPersistPins = 64;

// One page descriptor: word 0 bits 0-3 the kind, bits 32-63 a count for
// kinds 2-5; word 1 the list links (page index + 1, 0 = none), next in
// bits 0-31, previous in bits 32-63.
struct PageDescriptor {
  uint64_t word0;
  uint64_t links;
};
static_assert(sizeof(PageDescriptor) == 16);

// The crash marker beside a journaled arena ("<path>.crash").
struct ArenaCrashMarker {
  char magic[8];          // "ZAVACRSH"
  uint64_t signal;        // the signal that ended the process
  uint64_t journalSeq;    // informational
  uint64_t journalCount;  // informational
};
static_assert(sizeof(ArenaCrashMarker) == 32);

// ---- The record of an open arena -----------------------------------------------------------
//
// 63 records live in the process-wide pool; a record stays at one address
// from claim to release. Nothing of it is stored in the file.
struct ArenaRecord {
  int64_t fd;     // the arena file; below 0 the arena is not open
  uint64_t base;  // the whole-file mapping; 0 when windowed or unmapped
  uint64_t size;  // file size; offsets at or above it are outside
  uint64_t arenaId;
  uint64_t flags;            // at create the request, at open the header's flags
  uint64_t lock;             // arena spin lock (first in the lock order)
  uint64_t windowed;         // 1 when mapped window by window
  uint64_t* windowTable;     // per window: its address, 0 = not mapped
  uint64_t* windowGenTable;  // per window: its mapping's generation, 0 = not mapped
  uint64_t windowCount;      // ceil(size / 2^30)
  uint64_t windowBudget;     // windows ReleaseWindows keeps mapped
  uint64_t mappedWindows;
  uint64_t mapGeneration;  // last generation given to a window mapping
  uint64_t windowLock;     // spin lock of the window tables (last in the lock order)
  uint64_t stale;          // result of the last checked resolution
  uint64_t threadCaches;   // 1 when thread caches are in use
  uint64_t instance;       // the mapping counter's value for this mapping; 0 after close
  uint64_t slot;           // index in the pool (1 to 63)
  uint64_t cacheBlocks;    // list of this arena's thread-cache blocks
  int64_t journalFd;       // the current journal; 0 or more: every write is noted first
  uint64_t recovered;      // page records applied by recovery at open
  uint64_t trackLock;      // spin lock of write tracking (second in the lock order)
  uint64_t journalFailed;  // sticky failure flag of tracking and journal writes
  uint8_t* dirtyBitmap;    // one bit per page (both bitmaps in one mapping)
  uint8_t* releaseBitmap;
  uint64_t bitmapBytes;    // bytes of each bitmap
  uint64_t journalCount;   // page records in the current journal
  uint64_t journalSeq;     // checkpoint sequence of the current journal
  uint64_t keep;           // earlier journals kept
  uint64_t protectActive;  // 1 while the tracked region is write-protected
  uint64_t unprotectCount;
  uint64_t vmaBudget;
  uint64_t faultCluster;  // pages made writable per handled write fault
  uint64_t trackOwner;    // thread id holding trackLock, 0 = none
  uint64_t ckptRequested;
  uint64_t autoInterval;
  uint64_t autoLast;
  uint64_t lastCrash;     // signal in the crash marker found at open, 0 = none
  int64_t nextJournalFd;  // the next journal while a checkpoint runs
  uint64_t ramMode;
  uint64_t ramLocked;
  uint64_t trackedSize;        // bytes from offset 0 that journal mode tracks
  char path[kArenaPathBytes];  // the path given, or "[temp]"
};
static_assert(offsetof(ArenaRecord, journalFd) == 19 * 8 && offsetof(ArenaRecord, trackedSize) == 41 * 8);
static_assert(sizeof(ArenaRecord) == 42 * 8 + kArenaPathBytes);

// The native instance of one script object of the class Arena.
struct ArenaInstance {
  ArenaRecord* record;  // the arena bound to the object, 0 = none
  uint64_t object;      // the owning script object, stored at binding
  int64_t setIdSlot;    // virtual slots of the hooks, -1 = none
  int64_t getIdSlot;
  int64_t getCounterSlot;
};
static_assert(sizeof(ArenaInstance) == 40);

// ---- Files: create, open, close (arena/arena_file.cpp) -------------------------------------

// A new arena file of at least 262144 bytes (rounded up to whole pages),
// mapped and registered; 0 on failure. A null path with the temporary flag
// makes an anonymous arena under a free temporary id (arenaId 0) or the
// given one. A named file that exists is replaced once its lock is had.
ArenaRecord* ArenaCreateFile(const char* path, uint64_t size, uint64_t arenaId, uint64_t flags);
// The arena file at path, validated, mapped with the extra flags (windowed,
// thread caches off) and registered; 0 on failure. windowBudget 0 is 4.
ArenaRecord* ArenaOpenFile(const char* path, uint64_t extraFlags, uint64_t windowBudget);
ArenaRecord* ArenaOpenPath(const char* path);
// Makes the arena durable, unmaps, unlocks, unregisters and frees its slot.
void ArenaCloseFile(ArenaRecord* record);
// The crash hook of the fault handler: a crash marker beside every open
// journaled arena. Runs inside the signal handler; allocates nothing.
void ArenaCrashHook(int64_t signal_number);
// The exit paths' flush of every open arena file (RAM-mode arenas aside); 0.
int64_t ArenaSyncAllAtExit();

// ---- Pointers and the registry (arena/pointers.cpp) ----------------------------------------

inline ArenaPtr ArenaPtrMake(uint64_t id, uint64_t offset) { return (id << 48) | (offset & kArenaOffsetMask); }
inline uint64_t ArenaPtrId(ArenaPtr p) { return p >> 48; }
inline uint64_t ArenaPtrOffset(ArenaPtr p) { return p & kArenaOffsetMask; }

ArenaRecord* ArenaRegistryLookup(uint64_t arenaId);
ArenaRecord* ArenaPtrRecord(ArenaPtr p);
// The address of an offset of the data range [dataStart, size), or 0.
uint64_t ArenaDataAddr(ArenaRecord* record, uint64_t offset);
uint64_t ArenaDataOffset(ArenaRecord* record, uint64_t address);
// The address of a pointer; 0 with ArenaResolveReason set (or, quietly,
// without it).
uint64_t ArenaPtrResolve(ArenaPtr p);
uint64_t ArenaPtrResolveQuiet(ArenaPtr p);
ArenaPtr ArenaPtrFromAddr(uint64_t address);
uint64_t ArenaHeaderRoot(ArenaRecord* record);
void ArenaHeaderSetRoot(ArenaRecord* record, uint64_t value);
uint64_t ArenaHeaderTop(ArenaRecord* record);
uint64_t ArenaHeaderLiveCount(ArenaRecord* record);

// ---- Memory access (arena/memory_access.cpp) -----------------------------------------------

// The address of length bytes at the pointer's offset + delta when the
// whole range lies in the data range, or 0; the write form reports the
// range to write tracking first.
uint64_t ArenaPtrReadAddr(ArenaPtr p, int64_t delta, uint64_t length);
uint64_t ArenaPtrWriteAddr(ArenaPtr p, int64_t delta, uint64_t length);
// The script string variable {length, text} gets a fresh copy of the bytes; 1 or 0.
uint64_t ArenaCopyToString(uint64_t* string, const void* source, uint64_t length);

// ---- The catalog (arena/catalog.cpp) -------------------------------------------------------

struct ArenaCatalogEntry {
  uint8_t uuid[16];
  uint64_t id;  // 1 to 65535
  char path[kArenaPathBytes];
};
static_assert(sizeof(ArenaCatalogEntry) == 280);
constexpr uint64_t kArenaCatalogEntries = 1024;

// Loads the catalog file: the entries loaded (0 also for a missing file),
// or -1 when a line is malformed or no read buffer could be had.
int64_t ArenaCatalogRead(const char* path);
uint64_t ArenaCatalogSave();
ArenaCatalogEntry* ArenaCatalogFindId(uint64_t id);
ArenaRecord* ArenaCatalogCreate(const char* path, uint64_t size, uint64_t flags);
ArenaRecord* ArenaCatalogMount(uint64_t id, uint64_t flags, uint64_t windowBudget);
uint64_t ArenaUuidParse(const char* text, uint8_t* out);
void ArenaUuidFormat(const uint8_t* bytes, char* out);
int64_t ArenaHexDigit(uint8_t c);

// ---- Pins (arena/pins.cpp) -----------------------------------------------------------------

struct ArenaPinEntry {
  uint64_t arenaId;
  uint64_t offset;
  uint64_t length;
  uint64_t count;  // pins on exactly this range; 0 = free entry
  uint64_t address;
};
static_assert(sizeof(ArenaPinEntry) == 40);
constexpr uint64_t kArenaPinEntries = 4096;

uint64_t ArenaPinRange(ArenaPtr p, uint64_t length, uint64_t flags);
uint64_t ArenaUnpinRange(ArenaPtr p, uint64_t length);
uint64_t ArenaPersistPin(ArenaPtr p, uint64_t length);
uint64_t ArenaUnpersistPin(ArenaPtr p, uint64_t length);
uint64_t ArenaPinCount(uint64_t arenaId);

// ---- Process-wide words ----------------------------------------------------------------------

uint64_t ArenaOpenErrorCode();
uint64_t ArenaResolveReason();
uint64_t ArenaPinErrorCode();

// ---- The script class Arena (arena/arena_class.cpp) ----------------------------------------

// The descriptor that registers the class with an executive: the name
// "Arena", the constructor entry and the 63 methods.
const BinaryClassDesc* ArenaClassDescriptor();

// The fault handler's SetFaultHooks: the handler lives above this layer, so
// the engine hands it over at start-up (ArenaEngineInstall).
typedef int64_t (*ArenaFaultHooksSetter)(int64_t (*fault_hook)(int64_t, void*, void*), void (*crash_hook)(int64_t));
// Puts the arena pointer check into the executive's tables (word 243 of
// every function table made from now on) and records the setter that the
// class's one-time set-up calls. Run once at start-up.
void ArenaEngineInstall(ArenaFaultHooksSetter setter);

}  // namespace zav

extern "C" {
// Word 243 of every ExecFuncTable: the address of the pointer, or 0 after
// one line "arena: invalid arena pointer 0x...\n" on standard error.
ZAV_ENTRY uint64_t ArenaPtrCheck(uint64_t p);
}
