// Dynamic arrays: the array header and its cells, the index descriptors of
// the store and read services, the array layer's per-thread state, and the
// entries of the array table, its locks, the retire quarantine, slot words
// and element locks, keys, the pending element, release and the services.
//
// Contract: an array value is its VarrayNum (table slot + 1); its header
// lives in the executive's array table and may be replaced by a grower
// while other threads read it (replaced blocks wait in the quarantine).
// Lock order: the executive semaphore, a grow lock, the free-list lock, the
// quarantine's spin lock.
#pragma once

#include "exec/values.h"

namespace zav {

// The header of one dynamic array; its cells (Variants) follow it.
struct VarrayHeader {
  uint64_t KeyTable;
  uint64_t RefNum;     // count in the low 60 bits; bit 63 FROZEN, bit 60 EXTENDED
  uint64_t ArrNum;     // cells in use
  uint64_t KeyCount;
  uint64_t Capacity;
  uint64_t Owner;
  uint64_t SlotWords;
  uint64_t KeyIndex;
};
static_assert(sizeof(VarrayHeader) == 64);
static_assert(offsetof(VarrayHeader, RefNum) == 8 && offsetof(VarrayHeader, ArrNum) == 16);
constexpr uint64_t kVarrayCountMask = 0x0FFFFFFFFFFFFFFF;
constexpr uint64_t kVarrayFrozen = uint64_t{1} << 63;
constexpr uint64_t kVarrayExtended = uint64_t{1} << 60;
// Cells and counts beyond these mark a header as damaged; a write index at
// or beyond kArrIndexLimit is discarded.
constexpr uint64_t kArrCellLimit = 0x4000000;
constexpr uint64_t kArrIndexLimit = 0x2000000;
inline Variant* VarrayCells(VarrayHeader* h) { return reinterpret_cast<Variant*>(h + 1); }
inline uint64_t VarrayCellRoom(const VarrayHeader* h) {
  return h->Capacity != 0 ? h->Capacity : h->ArrNum;
}

// One index of an array store or read: kind 3 the address of a Variant
// (int: its value; string: a key; else 0), kind 1 of a StringSlot (a key),
// any other kind of a 64-bit integer.
struct IndexDescriptor {
  uint64_t Kind;
  uint64_t Unused8;
  uint64_t Value;
  uint64_t Unused24;
};
static_assert(sizeof(IndexDescriptor) == 32 && offsetof(IndexDescriptor, Value) == 16);

// The cell that failed reads return (the integer 0) and the header of no
// cells that reads use in place of a damaged one.
extern Variant StaticEmptyCell;
extern VarrayHeader StaticEmptyHeader;

// The array layer's per-thread words (values/array_*.cpp): the pending element
// (the element lock a store or read left held for the assignment that
// follows), the holder mark of the array table's free-list lock, the
// scratch block that discarded writes land in, the arrays whose release was
// put off, and the ring of read snapshots.
struct ArrPendingElem {
  uint64_t Header;      // the array's header when the lock was taken
  uint64_t Index;       // the locked cell's index
  uint64_t Active;      // 1 while a pending element exists
  uint64_t ArrayNum;    // VarrayNum (slot + 1); 0 a record without a slot
  uint64_t Generation;  // the slot's generation when the lock was taken
  uint64_t Cell;        // the locked cell's address
};
constexpr uint64_t kArrDeferMax = 16;

// The words that generated code's in-line store of a number into an array
// cell reads, as the executive keeps them (array_access.cpp asserts each
// one against its record): the executive's array count and table, an array
// header's words and its cells, the slot words' bias and fast word before
// them, the grow locks' words, and the pending element's flag and the
// put-off count of the thread's block. The biased sections name a thread by its pthread_self
// value, the word at byte kArrSelfAtFs of the fs segment on x86-64. The
// in-line read copies a cell into the thread's next ring cell.
namespace arr_inline {
constexpr int64_t kExecVarrayCount = 0x8a8;  // TScriptExec::VarrayCount
constexpr int64_t kExecVarrayTbl = 0x8b8;    // TScriptExec::VarrayTbl
constexpr int64_t kHdrRefNum = 8;            // VarrayHeader words; bit 63 of RefNum: frozen
constexpr int64_t kHdrArrNum = 16;
constexpr int64_t kHdrCapacity = 32;
constexpr int64_t kHdrOwner = 40;
constexpr int64_t kHdrSlotWords = 48;
constexpr int64_t kHdrCells = 64;
constexpr int64_t kSlotBias = -32;           // before the slot words
constexpr int64_t kSlotFast = -24;
constexpr int64_t kPendActive = 0x1610;      // ExecTableBlock::Arr.Pending.Active
constexpr int64_t kDeferCount = 0x1648;      // ExecTableBlock::Arr.DeferCount
constexpr int64_t kLastStoreIndex = 0x3c8;   // ExecTableBlock::ArrLastStoreIndex
constexpr int64_t kAloneNums = 0x228;        // ExecTableBlock::ArrAloneNums
constexpr int64_t kAloneHdrs = 0x268;        // ExecTableBlock::ArrAloneHdrs
constexpr uint64_t kAloneWays = 8;           // entries, array number & 7 picks one
constexpr int64_t kAloneOn = 0x2a8;          // ExecTableBlock::ArrAloneOn
constexpr int64_t kAloneBusy = 0x2b0;        // ExecTableBlock::ArrAloneBusy
constexpr int64_t kAloneStoreTable = 0x2b8;  // ExecTableBlock::ArrAloneStoreTable
constexpr int64_t kAloneLastCell = 0x2c0;    // ExecTableBlock::ArrAloneLastCell
constexpr int64_t kSnapshotPos = 0x17d0;     // ExecTableBlock::Arr.SnapshotPos, 0..63
constexpr int64_t kSnapshotRing = 0x17d8;    // ExecTableBlock::Arr.SnapshotRing
constexpr int64_t kArrSelfAtFs = 0x10;
constexpr uint64_t kCellLimit = 0x4000000;   // kArrCellLimit
constexpr int64_t kGrowOwner = 0;            // GrowLockWord words, 32 bytes a lock
constexpr int64_t kGrowBias = 16;
constexpr int64_t kGrowFast = 24;
constexpr uint64_t kAddressMin = 0x10000;    // kPlausibleAddressMin
}  // namespace arr_inline
constexpr uint64_t kArrSnapshotRing = 64;
struct ArrThreadState {
  ArrPendingElem Pending;
  uint64_t FreeListHeld;
  uint64_t ScratchBlock;
  uint64_t ScratchCapacity;  // cells
  uint64_t DeferCount;
  Variant DeferList[kArrDeferMax];
  uint64_t SnapshotPos;      // 0..63
  Variant SnapshotRing[kArrSnapshotRing];
};
static_assert(sizeof(ArrThreadState) == 251 * 8);

// 0x3050 bytes (1546 words) per thread, pointed to by ThreadContext::ExecTable.
// A block is overwritten with ExecTableTemplate whenever a thread context is
// handed out; an executive context shares the block of the thread that
// builds it. Offsets are fixed; the spare areas keep room for further
// per-thread words without moving any offset that compiled code carries.

}  // namespace zav

extern "C" {

// ---- Dynamic arrays -------------------------------------------------------------
//
// The executive's array table (VarrayCount, FreeHead, VarrayTbl), array
// creation and the free list, the grow locks and the free-list lock, the
// slot generations, header checks, the retire quarantine, slot words and
// element locks, keys, the per-thread pending element, release, and the
// store and read services. Lock order: the executive semaphore, a grow
// lock, the free-list lock, the quarantine's spin lock.

// Makes the variant a new, empty array (type 9, a fresh number whose table
// word is 0); a string it held is freed, anything else overwritten. 0.
uint64_t NewVarray(zav::Variant* v);
// The free-list lock; VarrayTableLock returns 1.
uint64_t VarrayTableLock();
void VarrayTableUnlock();
// The re-entrant grow lock of slot & 0xFF: its index; the Try form gives up
// after `attempts` failed attempts and returns -1.
[[nodiscard]] int64_t ArrGrowLockAcquire(uint64_t slot);
[[nodiscard]] int64_t ArrGrowLockTryAcquire(uint64_t slot, uint64_t attempts);
// Gives back one level of grow lock `lock`; 0.
int64_t ArrLockDepthDec(int64_t lock);
// Advances the slot's generation; the new one, 0 when the table could not
// be enlarged.
uint64_t ArrGenBump(uint64_t slot);
// The slot's generation (0 beyond the table).
uint64_t VarraySlotGeneration(uint64_t slot);

// Header checks of a table word: a header pointer (at least 0x10000 and
// above VarrayCount), a sane header (below 2^48, counts within 0x4000000,
// ArrNum within a nonzero Capacity), both. 1 or 0.
int64_t VarrayHdrIsPointer(uint64_t word);
int64_t VarrayHdrSane(uint64_t word);
int64_t VarrayHdrUsable(uint64_t word);
// The "[LIFE-BELT]" reports.
void ArrReportStaleHeader(const zav::VarrayHeader* h, uint64_t cells);
int64_t ArrReportIndexTooLarge(uint64_t index);
void ArrReportInsane(const char* site, uint64_t word, uint64_t array_num);
// A growth to cells cells that the memory could not give: the script's
// run-time error ("Run-time error:ZAV-Out of memory for an array of %lu
// cells" on standard output, then the fault that a try catches and that
// ends the run where none does). The caller holds no grow lock.
[[noreturn]] void ArrRaiseShortage(uint64_t cells);
// The calling thread's scratch block prepared as an array of n cells.
zav::VarrayHeader* ArrScratchBlock(uint64_t n);
// ZAV_ARR_LF_OFF (bit 0 reads, bit 1 writes take element locks always).
int64_t ArrLockFreeOff();

// The retire quarantine: blocks of the S heap that another thread may still
// read wait ZAV_ARR_QUAR_MS (1000) before FreeS. Retire honours
// ZAV_ARR_BACKING_DIAG, Put (object data blocks) does not. 0.
int64_t ArrQuarantineRetire(void* block, uint64_t size);
int64_t ArrQuarantinePut(void* block);
void ArrQuarantineSweep();
int64_t ArrQuarNowMs();
// Brackets, nested on one thread, around a release that parks many blocks:
// those parked inside are stamped with one clock reading when the outermost
// bracket closes (or by a sweep before that), never earlier than they were
// parked.
void ArrQuarStampBegin();
void ArrQuarStampEnd();
// For a thread whose release was cut short by a jump to a catch: its
// brackets are closed; the blocks it still holds enter the ring at its
// next close. Takes no lock.
void ArrQuarStampForget();

// Slot words and element locks.
uint64_t* ArrGetSlotWords(zav::VarrayHeader* h);
void ArrCloseSlotWords(zav::VarrayHeader* h);
int64_t ArrNeedsElemLock(const zav::VarrayHeader* h);
zav::VarrayHeader* ArrSlotArg(const uint64_t* args, uint64_t* index);
void ArrElemLock(zav::VarrayHeader* h, uint64_t index);
int64_t ArrElemUnlock(zav::VarrayHeader* h, uint64_t index);
// The slot built-ins: args[0] a variant pointer, args[1] a pointer to the
// 64-bit cell index; the script-visible int.
int64_t array_lock_slot(const uint64_t* args);
int64_t array_release_slot(const uint64_t* args);
int64_t array_pin_sentinel(const uint64_t* args);
int64_t array_slot_pinned(const uint64_t* args);
constexpr uint64_t kArrPinSentinel = 0x5AB0DEAD;
// Reports an ownership violation (ZAV_OWN_ENFORCE: 0 silent, 1 a line, 2 or
// more the line, the abort line and exit status 77).
void OwnEnforce(const char* text, uint64_t owner, uint64_t call_address);

// Keys.
int64_t ArrFindKey(const zav::VarrayHeader* h, const char* key);
uint64_t* ArrKeyTableReserve(zav::VarrayHeader* h);
void ArrKeyIndexAppend(zav::VarrayHeader* h, uint64_t entry);
uint64_t* ArrKeyIndexGet(const zav::VarrayHeader* h);
uint64_t* ArrKeyIndexBuild(const zav::VarrayHeader* h, uint64_t capacity);
void ArrKeyIndexInsert(uint64_t* index, uint64_t entry, const char* key);
uint64_t ArrKeyHash(const char* key);
void ArrDropKeyIndex(zav::VarrayHeader* h);

// The per-thread pending element and the fault handler's questions.
void ArrNotePendingElem(uint64_t slot, uint64_t generation, zav::VarrayHeader* h, uint64_t index,
                        zav::Variant* cell);
uint64_t ArrDrainPendingElem();
// Post-store check of an assignment: ends the pending element when its
// cell is dst or src. 0.
int64_t ArrAfterAssign(zav::Variant* dst, const void* src);
void ArrFaultReset();
// 1 the free-list lock, 2 a grow lock, 3 a pending element, 0 none.
int64_t ArrHeldLockKind();
void ArrThreadStateReset();

// Arrays of text pieces. VarrayFromPieces releases an array the variant
// holds, makes it a new array of count string cells in one block (owned by
// the calling thread, one reference): cell i holds lengths[i] bytes, piece
// 0 at text and piece i + 1 lengths[i] + gap bytes after piece i. 0.
int64_t VarrayFromPieces(zav::Variant* v, const char* text, const uint64_t* lengths, uint64_t count,
                         uint64_t gap);
// The header of array number num (table slot + 1); null when it names none.
zav::VarrayHeader* VarrayHeaderOfNumber(uint64_t num);

// Release.
int64_t ReleaseVarray(zav::Variant* v);
// Drops the destination variant's array reference, frees the array at
// zero, empties the variant; kinds 16 and 13 give the code's array slot
// back. 0.
int64_t ArrElemRelease(zav::Variant* dst, uint64_t dst_kind);
int64_t VarrayDeferRelease(const zav::Variant* v);
int64_t VarrayDrainIfSafe();
int64_t VarrayDrainDeferred();
int64_t VarrayDropRef(zav::Variant* v);

// The store and read services. list: n IndexDescriptors, outermost first.
// Both return the address of the cell. argSlot: for a cell given to a &
// parameter, the slot of the frame being made that receives its address
// (generated code's argument pointer, which the entries hand on), 0 for
// none.
ZAV_ENTRY zav::Variant* ArraySet(uint64_t n, zav::Variant* v, uint64_t line, uint64_t kind,
                                 const zav::IndexDescriptor* list, uint64_t argSlot = 0);
ZAV_ENTRY zav::Variant* ArrayGet(uint64_t count, zav::Variant* v, uint64_t note, uint64_t unused,
                                 const zav::IndexDescriptor* list, uint64_t argSlot = 0);
// The entries of service words 56 and 64 for generated code: the same
// routines with the subscripts pushed as (tag, address) pairs above the
// return address instead of a list (exec/values/array_thunks.S).
zav::Variant* ArrayGetFromStack(uint64_t count, zav::Variant* v, uint64_t line, uint64_t unused);
zav::Variant* ArraySetFromStack(uint64_t n, zav::Variant* v, uint64_t line, uint64_t kind);
// The typed store of service word 208 (array_thunks.S): the store entry's
// arguments with the source's address and type in r8 and r9; null once a
// number is stored whole, else the cell that the caller's assignment fills.
zav::Variant* ArrayStoreTyped(uint64_t n, zav::Variant* v, uint64_t line, uint64_t kind, const void* source,
                              uint64_t type);
zav::Variant* ArrReadSnapshot(zav::VarrayHeader* h, uint64_t index);
ZAV_ENTRY uint64_t ArrayIterNext(zav::Variant* v, uint64_t* cursor, uint64_t mode, void* loop_var);
// One step of a foreach loop (service 224): ArrayIterNext with the variant
// flag as its mode (1 a variant output, 0 an object output), its result
// also left in the calling thread's call-result word, where the loop's
// code reads it.
ZAV_ENTRY uint64_t ForeachStep(zav::Variant* collection, uint64_t* position, uint64_t variant_flag,
                               void* output);
// The refusal of a C array element whose index lies outside its bound
// (service 776): the "[LIFE-BELT]" report, and the address of bytes
// zeroed bytes of the calling thread's scratch block that the access
// reaches instead (0 past 1 MiB, which faults as a null access).
ZAV_ENTRY uint64_t CArrayIndexRefused(uint64_t index, uint64_t bound, uint64_t line, uint64_t bytes);
// The run-time note of a failed read: prints nothing; 0.
int64_t RunTimeErrorNote(const char* text, uint64_t value);

}  // extern "C"
