// Threads: the per-thread execTable block with its try records, the native
// entry frame that the enter routine builds, script stack data and the
// executive's page blocks, the per-thread function-pointer and
// external-location tables, the threads' contexts and the enter routine,
// the calls into compiled code, the thread call stack, tracing, try records
// with catch and unwind, protected calls and native calls into script code.
//
// Contract: C++ enters compiled code only through the enter routine, which
// saves and restores every callee-saved register and the floating-point
// control state; while the target runs, platform_current_tc() is the
// target's context. A thread's engine variables live in its execTable
// block (ExecThreadGlobals()), whose offsets are fixed.
#pragma once

#include "exec/modules.h"

namespace zav {

// What the enter routine calls: r11 points to one of these.
struct ExecEnterTarget {
  uint64_t Target;     // code address
  uint64_t FuncTable;  // r12
  uint64_t Context;    // r13; 0 the calling thread's own context
  uint64_t Frame;      // rbp
  uint64_t DataBase;   // rbx
};

// The registers of generated code that the thread call stack works on.
struct ThrCallRegs {
  uint64_t table;     // r12
  uint64_t context;   // r13
  uint64_t body;      // r14, the object whose method is called
  uint64_t database;  // rbx
};
constexpr uint64_t kThrFrameBytes = 80;
constexpr uint64_t kThrStackCapacity = 8192;

// ===========================================================================
// execTable: the per-thread block of the engine's thread-local variables
// ===========================================================================

// One active try block: its jump context, then saved words of the frame.
struct TryRecord {
  JumpContext Jump;
  uint64_t Saved[11];
};
static_assert(sizeof(TryRecord) == 288);
constexpr uint64_t kMaxTryRecords = 16;
// The saved words of a try record (Saved[i] is at byte 200 + 8i).
enum : uint64_t {
  kTryPrevRecord = 0,    // 200 the previous CurTryRecord
  kTryThrStackTop = 1,   // 208 ThrStackTop at arming
  kTryDontSetSem = 2,    // 216 DontSetSem at arming
  kTryExecSemHeld = 3,   // 224 ExecSemHeld at arming
  kTryStackPos = 4,      // 232 stack position of the arming code
  kTrySiteFI = 5,        // 240 SiteFI at arming
  kTrySiteCodeOff = 6,   // 248 SiteCodeOff at arming
  kTryContext = 7,       // 256 thread context of the arming code
  kTryFuncTable = 8,     // 264 ExecFuncTable of the arming code
  kTryStackData = 9,     // 272 that table's stack-data record (word 234), 0 none
  kTryStackDataTop = 10, // 280 the record's word at byte 8 at arming, 0 none
};

struct ExecTableBlock {
  uint64_t CurExec;             // 0x000 the thread's current executive
  uint64_t ExecSemHeld;         // 0x008 1 while this thread holds the executive semaphore
  uint64_t DontSetSem;          // 0x010 nonzero while an outer operation holds it for nested ones
  uint64_t lastWaitSemRA;       // 0x018 return address of the last TScriptExec::WaitForSemaphore
  uint64_t lastSetSemRA;        // 0x020 return address of the last TScriptExec::SetSemaphore
  uint64_t dssSite;             // 0x028 site word of the last array access that set DontSetSem
  uint64_t dssRA;               // 0x030 and its return address
  uint64_t CurModuleFI;         // 0x038 module index of the code running on the thread
  int64_t PendingTargetFI;      // 0x040 module the next ThrCallPush switches to; -1 none
  uint64_t CurFuncTable;        // 0x048 the ExecFuncTable last entered through an executive context
  uint64_t ExecLLOwnerTid;      // 0x050 thread on which ExecLLIntel first ran with this block
  uint64_t ThreadObject;        // 0x058 the thread's TThread object word
  uint64_t ThrStackBuf;         // 0x060 thread call stack: buffer
  uint64_t ThrStackCap;         // 0x068 capacity in bytes
  uint64_t ThrStackTop;         // 0x070 top in bytes
  uint64_t SiteSource;          // 0x078 current script site: source name (a text)
  uint64_t SiteCodeOff;         // 0x080 code offset
  uint64_t SiteFI;              // 0x088 module index
  uint64_t CurTryRecord;        // 0x090 innermost recovery point, 0 none
  uint64_t TryDepth;            // 0x098 active try records (0..16)
  uint64_t LastLookupKey;       // 0x0a0 the last member lookup by name
  uint64_t LastLookupKind;      // 0x0a8
  uint64_t LastLookupName;      // 0x0b0
  uint64_t RunWord;             // 0x0b8 a run word of the thread
  uint64_t DispatchCheckWord;   // 0x0c0 a word of the dispatch checks
  uint64_t UnwindWord;          // 0x0c8 a word of the unwind machinery
  uint64_t ThreadWorkBlock;     // 0x0d0 the thread's 768-byte work block, made on first need
  uint64_t AttrPassFlag;        // 0x0d8 1 while object creation fills members by their attributes
  int64_t LastCrashSignal;      // 0x0e0 the signal that the last recovery into a catch block had
  // The fault record: what the fault handler stores on entry.
  int64_t FaultSignal;          // 0x0e8 the signal as delivered; 0 no fault to report
  uint64_t FaultInfo;           // 0x0f0 its siginfo_t (0 none)
  uint64_t FaultContext;        // 0x0f8 the interrupted ucontext_t (0 none)
  // Diagnostic words of the guarded stack-data pair. The pair that
  // generated code makes in line stores only SdLastAllocRA; the others
  // note what the entries did.
  uint64_t SdLastAllocBlock;    // 0x100 block of the last allocation
  uint64_t SdLastFreeBlock;     // 0x108 block of the last release
  uint64_t SdHeldSem;           // 0x110 block semaphore while this thread holds it, else 0
  uint64_t SdLastSize;          // 0x118 rounded size of the last frame taken
  uint64_t SdLastTrailer;       // 0x120 address of the last frame's trailer
  uint64_t SdTopBeforeFree;     // 0x128 top before the last release
  uint64_t SdFreeSize;          // 0x130 size the last release took off
  uint64_t SdLastAllocRA;       // 0x138 return address of the code that took the last frame
  // Fault-injection state of the guarded stack-data pair.
  uint64_t FaultAllocWorker;    // 0x140 0 not yet known, 1 worker thread, 2 not a worker
  uint64_t FaultAllocCalls;     // 0x148 eligible allocations counted
  uint64_t FaultSemWorker;      // 0x150 as FaultAllocWorker, for the semaphore test
  int64_t FaultSemNextMs;       // 0x158 next time the semaphore test may look
  uint64_t FaultSemDone;        // 0x160 1 once the semaphore test fired (with no generic release)
  // Address stripes the thread holds (values/stripe_locks.cpp), in the order taken;
  // a thread holding more than eight keeps the rest outside this block.
  int64_t HeldStripeCount;      // 0x168 entries in use, 0..8
  uint32_t HeldStripes[8];      // 0x170 stripe indices
  int64_t LoadWaitWord;         // 0x190 the thread's load-wait word (load_wait_set, load_wait_get)
  int64_t ThreadIntSlots[16];  // 0x198 the script thread's integer slots (ThreadIntSet, ThreadIntGet)
  uint64_t CurSendConn;         // 0x218 the thread's send connection (an IpProto), 0 none
  uint64_t CurSendSock;         // 0x220 the socket record its operations take
  // The one-thread cell path (values/array_alone.cpp): while script code
  // runs on this thread alone (ArrAloneOn 1), the arrays whose headers a
  // store or read through the executive last checked in full, entry
  // number & 7 of each list (array number, header; none: ArrAloneNoEntry,
  // a number no array of that entry has, not even number 0), which
  // generated code's cell stores and reads take without the biased
  // section, and the count of such stores and reads in progress. The
  // start of a second thread clears the first two and waits out the third.
  uint64_t ArrAloneNums[8];     // 0x228
  uint64_t ArrAloneHdrs[8];     // 0x268
  uint64_t ArrAloneOn;          // 0x2a8
  uint64_t ArrAloneBusy;        // 0x2b0
  // The function table with which the one-thread store last found no
  // element pending, nothing put off and the table's Eq cells the plain
  // ones (0: none). A store with that table skips those checks; so every
  // change that would fail them clears it: an element made pending or a
  // release put off on this thread, an Eq cell written (ArrAloneEqCellsWritten).
  uint64_t ArrAloneStoreTable;  // 0x2b8
  // The address of the cell of the thread's last one-thread in-line store
  // of a number into a cell in use, from which the next one takes its
  // stride in bytes to prefetch ahead (a hint, as ArrLastStoreIndex is for
  // the threaded one: 0 in a block handed out again).
  uint64_t ArrAloneLastCell;    // 0x2c0
  uint64_t Spare2c8[3];         // 0x2c8
  uint64_t Spare2e0[29];        // 0x2e0
  // The index of the thread's last threaded in-line store of a number into
  // a cell in use, from which the next one takes its stride to prefetch ahead (a
  // hint: a block handed out again starts it at 0).
  uint64_t ArrLastStoreIndex;   // 0x3c8
  // Protected calls and the native entries into script code.
  int64_t IsWorkerThread;       // 0x3d0 -1 until known; 1 the thread id is not the process id
  uint64_t FrameStart;          // 0x3d8 frame of the protected call in progress, 0 none
  uint64_t FrameEnd;            // 0x3e0
  uint64_t SiteCodeBase;        // 0x3e8 code base of the current script site's module
  uint64_t AltStackFlag;        // 0x3f0 1 once EnsureSigAltStack ran on the thread
  uint64_t WorkBlockAux;        // 0x3f8 cleared when the thread's work block is made
  TryRecord TryRecords[16];     // 0x400
  ArrThreadState Arr;           // 0x1600 the array layer's per-thread state
  uint64_t FaultInHandler;      // 0x1dd8 1 while the fault handler runs on this thread
  // The frames a recovery into a catch block unwound, given back at the
  // catch entry (UnwoundFramesRelease): the record resumed, its stack
  // block, and the block's top at arming and at the fault. 0 none pending.
  uint64_t UnwindRecord;        // 0x1de0
  uint64_t UnwindBlock;         // 0x1de8
  uint64_t UnwindArmTop;        // 0x1df0
  uint64_t UnwindFaultTop;      // 0x1df8
  uint64_t Spare1e00[586];      // 0x1e00
};
constexpr uint64_t kExecTableBytes = 0x3050;
// The number an entry of ArrAloneNums holds when it names no array: one
// whose low three bits are not the entry's, so that no array number that
// picks the entry (number & 7) is it.
constexpr uint64_t ArrAloneNoEntry(uint64_t way) { return way + 1; }
static_assert(sizeof(ExecTableBlock) == kExecTableBytes);
static_assert(offsetof(ExecTableBlock, PendingTargetFI) == 0x40);
static_assert(offsetof(ExecTableBlock, CurTryRecord) == 0x90);
static_assert(offsetof(ExecTableBlock, LastLookupName) == 0xb0);
static_assert(offsetof(ExecTableBlock, UnwindWord) == 0xc8);
static_assert(offsetof(ExecTableBlock, AttrPassFlag) == 0xd8);
static_assert(offsetof(ExecTableBlock, LastCrashSignal) == 0xe0);
static_assert(offsetof(ExecTableBlock, SdLastAllocBlock) == 0x100);
static_assert(offsetof(ExecTableBlock, SdLastAllocRA) == 0x138);
static_assert(offsetof(ExecTableBlock, FaultSemDone) == 0x160);
static_assert(offsetof(ExecTableBlock, HeldStripeCount) == 0x168);
static_assert(offsetof(ExecTableBlock, HeldStripes) == 0x170);
static_assert(offsetof(ExecTableBlock, LoadWaitWord) == 0x190 && offsetof(ExecTableBlock, ThreadIntSlots) == 0x198 &&
              offsetof(ExecTableBlock, CurSendConn) == 0x218 && offsetof(ExecTableBlock, CurSendSock) == 0x220);
static_assert(offsetof(ExecTableBlock, ArrAloneNums) == 0x228 && offsetof(ExecTableBlock, ArrAloneHdrs) == 0x268 &&
              offsetof(ExecTableBlock, ArrAloneOn) == 0x2a8 && offsetof(ExecTableBlock, ArrAloneBusy) == 0x2b0 &&
              offsetof(ExecTableBlock, ArrAloneStoreTable) == 0x2b8 &&
              offsetof(ExecTableBlock, ArrAloneLastCell) == 0x2c0 &&
              offsetof(ExecTableBlock, Spare2c8) == 0x2c8 && offsetof(ExecTableBlock, Spare2e0) == 0x2e0);
static_assert(offsetof(ExecTableBlock, ArrLastStoreIndex) == 0x3c8 && offsetof(ExecTableBlock, IsWorkerThread) == 0x3d0);
static_assert(offsetof(ExecTableBlock, WorkBlockAux) == 0x3f8);
static_assert(offsetof(ExecTableBlock, TryRecords) == 0x400);
static_assert(offsetof(ExecTableBlock, Arr) == 0x1600);
static_assert(offsetof(ExecTableBlock, FaultSignal) == 0xe8);
static_assert(offsetof(ExecTableBlock, FaultContext) == 0xf8);
static_assert(offsetof(ExecTableBlock, FaultInHandler) == 0x1dd8);
static_assert(offsetof(ExecTableBlock, UnwindRecord) == 0x1de0);

// ===========================================================================
// Native entry frame
// ===========================================================================
//
// What the enter routine builds on the machine stack every time native code
// calls into compiled code, linked from ThreadContext::EntryFrame. The
// x86-64 form keeps the positions the other targets use for the reserved
// registers: the function table at 0x18, the context at 0x20, the frame at
// 0x28, the data base at 0x30.
#if defined(__x86_64__)
struct NativeEntryFrame {
  uint64_t CallerFrame;     // 0x000 caller's rbp
  uint64_t ReturnAddress;   // 0x008 return address into the native caller
  uint64_t SavedR14;        // 0x010
  uint64_t SavedR12;        // 0x018 caller's function-table register
  uint64_t SavedR13;        // 0x020 caller's context register
  uint64_t SavedRbp;        // 0x028 caller's frame register
  uint64_t SavedRbx;        // 0x030 caller's data-base register
  uint64_t SavedR15;        // 0x038
  uint64_t SavedMxcsr;      // 0x040 caller's MXCSR (low 32 bits)
  uint64_t SavedX87;        // 0x048 caller's x87 control word (low 16 bits)
  uint64_t Target;          // 0x050 the ExecEnterTarget of this entry
  uint64_t CallerContext;   // 0x058 the context current when the entry was made
  uint64_t EnterContext;    // 0x060 the context the target runs on (r13)
  uint64_t ResultWord;      // 0x068 the target's result while the links are restored
  uint64_t Spare070[14];    // 0x070
  uint64_t FpArgs[8];       // 0x0e0 xmm0..xmm7 (EntryFpArgs points here)
  uint64_t PrevEntryFrame;  // 0x120
  uint64_t PrevEntryArgs;   // 0x128
  uint64_t PrevArgBlock;    // 0x130
  uint64_t PrevFrameLink;   // 0x138
  uint64_t IntArgs[8];      // 0x140 rdi, rsi, rdx, rcx, r8, r9 (ArgBlock, EntryArgs point here)
  uint64_t StackArgs[14];   // 0x180 the first 14 words of the caller's stack arguments
};
static_assert(sizeof(NativeEntryFrame) == 0x1f0);
static_assert(offsetof(NativeEntryFrame, SavedR12) == 0x18);
static_assert(offsetof(NativeEntryFrame, SavedR13) == 0x20);
static_assert(offsetof(NativeEntryFrame, SavedRbp) == 0x28);
static_assert(offsetof(NativeEntryFrame, SavedRbx) == 0x30);
static_assert(offsetof(NativeEntryFrame, FpArgs) == 0xe0);
static_assert(offsetof(NativeEntryFrame, PrevEntryFrame) == 0x120);
static_assert(offsetof(NativeEntryFrame, PrevFrameLink) == 0x138);
static_assert(offsetof(NativeEntryFrame, IntArgs) == 0x140);
static_assert(offsetof(NativeEntryFrame, StackArgs) == 0x180);
static_assert(offsetof(NativeEntryFrame, ReturnAddress) == kEnterReturnAt);
static_assert(offsetof(NativeEntryFrame, SavedR14) == kEnterSavedR14At);
static_assert(offsetof(NativeEntryFrame, SavedR12) == kEnterSavedR12At);
static_assert(offsetof(NativeEntryFrame, SavedR13) == kEnterSavedR13At);
static_assert(offsetof(NativeEntryFrame, SavedRbp) == kEnterSavedRbpAt);
static_assert(offsetof(NativeEntryFrame, SavedRbx) == kEnterSavedRbxAt);
static_assert(offsetof(NativeEntryFrame, SavedR15) == kEnterSavedR15At);
static_assert(offsetof(NativeEntryFrame, SavedMxcsr) == kEnterSavedMxcsrAt);
static_assert(offsetof(NativeEntryFrame, SavedX87) == kEnterSavedX87At);
static_assert(offsetof(NativeEntryFrame, CallerContext) == 0x58);
// The enter routine's frame: 14 outgoing stack words below the record, the
// record, 8 bytes of padding and the return address above it.
constexpr uint64_t kEnterFrameBytes = 0x270;
static_assert(kEnterFrameBytes - kEnterRecordFromTop == 14 * 8);
static_assert(kEnterRecordFromTop == sizeof(NativeEntryFrame) + 16);
#else
// The AArch64 form: the record is the whole frame of 496 bytes, from the
// enter routine's stack pointer up, with x29 and x30, x19 to x28 and d8 to
// d15 where platform_sigsetjmp rebuilds the caller from them; the roles'
// registers fall on the same positions (x20 the function table at 0x18,
// x21 the context at 0x20, x22 the frame at 0x28).
struct NativeEntryFrame {
  uint64_t CallerFrame;     // 0x000 caller's x29
  uint64_t ReturnAddress;   // 0x008 x30, the return address into the native caller
  uint64_t SavedRbx;        // 0x010 x19, the caller's data-base register
  uint64_t SavedR12;        // 0x018 x20, the caller's function-table register
  uint64_t SavedR13;        // 0x020 x21, the caller's context register
  uint64_t SavedRbp;        // 0x028 x22, the caller's frame register
  uint64_t SavedX23[6];     // 0x030 x23 to x28
  uint64_t SavedD8[8];      // 0x060 d8 to d15
  uint64_t Target;          // 0x0a0 the ExecEnterTarget of this entry
  uint64_t CallerContext;   // 0x0a8 the context current when the entry was made
  uint64_t EnterContext;    // 0x0b0 the context the target runs on (x21)
  uint64_t ResultWord;      // 0x0b8 the target's result while the links are restored
  uint64_t Spare070[4];     // 0x0c0 (word 0: the caller's context was installed)
  uint64_t FpArgs[8];       // 0x0e0 d0..d7 (EntryFpArgs points here)
  uint64_t PrevEntryFrame;  // 0x120
  uint64_t PrevEntryArgs;   // 0x128
  uint64_t PrevArgBlock;    // 0x130
  uint64_t PrevFrameLink;   // 0x138
  uint64_t IntArgs[8];      // 0x140 x0..x7 (ArgBlock, EntryArgs point here)
  uint64_t StackArgs[14];   // 0x180 the first 14 words of the caller's stack arguments
};
static_assert(sizeof(NativeEntryFrame) == 0x1f0);
static_assert(offsetof(NativeEntryFrame, SavedR12) == 0x18);
static_assert(offsetof(NativeEntryFrame, SavedR13) == 0x20);
static_assert(offsetof(NativeEntryFrame, SavedRbp) == 0x28);
static_assert(offsetof(NativeEntryFrame, SavedD8) == 0x60);
static_assert(offsetof(NativeEntryFrame, Target) == 0xa0);
static_assert(offsetof(NativeEntryFrame, ResultWord) == 0xb8);
static_assert(offsetof(NativeEntryFrame, FpArgs) == 0xe0);
static_assert(offsetof(NativeEntryFrame, PrevEntryFrame) == 0x120);
static_assert(offsetof(NativeEntryFrame, PrevFrameLink) == 0x138);
static_assert(offsetof(NativeEntryFrame, IntArgs) == 0x140);
static_assert(offsetof(NativeEntryFrame, StackArgs) == 0x180);
// The enter routine's frame is the record.
constexpr uint64_t kEnterFrameBytes = 0x1f0;
#endif

// ===========================================================================
// Script stack data and the executive's page blocks
// ===========================================================================

// A stack-data record: the first 4096 bytes of one allocator page. Blocks
// follow from byte 24; further pages of the chain start with their link word
// and hold blocks from byte 8. Every block lies wholly inside one 4096-byte
// page.
struct StackDataRecord {
  uint64_t Next;        // next page of the chain, 0 none
  uint64_t FirstBlock;  // the first block (set when it is made, cleared on a reset)
  uint64_t LastBlok;    // the most recent block, 0 when the stack is empty
};
// The header of one block; its data follows unless SeparateData is set.
struct StackDataBlock {
  uint64_t Prev;          // previous block, 0 for the first
  uint64_t SeparateData;  // separately allocated data pages, 0 when the data follows
  uint64_t Size;          // data size; 24 for a block with separate data
};
static_assert(sizeof(StackDataRecord) == 24 && sizeof(StackDataBlock) == 24);
constexpr uint64_t kStackDataPage = 4096;
constexpr uint64_t kFirstBlockMaxData = 4048;  // 24 + 24 + 4048 = 4096
constexpr uint64_t kPageBlockMaxData = 4064;   // 8 + 24 + 4064 = 4096

// An executive page block: a run of pages with this 32-byte header, then
// the usable area. Stack blocks are 4 MiB page blocks whose usable area is
// a stack of frames taken by the guarded stack-data pair.
//
// The last word is the cache's link while the block lies in the
// executive's stack-block cache. While a block is in use it is its owner:
// the thread key (platform_thread_key) of the one thread that may take
// and give back its frames, which then does so without the semaphore; 0
// when any thread may, each under the semaphore. A block is only ever
// claimed by a thread that no other thread can reach it through.
struct ExecPageBlock {
  uint64_t Capacity;   // usable bytes: page count x 4096 - 32
  uint64_t Top;        // offset from the end of the header of the first free byte
  uint64_t Semaphore;  // the block's semaphore
  union {
    uint64_t Link;     // link of the executive's stack-block cache
    uint64_t Owner;    // in use: the owning thread's key, 0 shared
  };
};
static_assert(sizeof(ExecPageBlock) == 32 && offsetof(ExecPageBlock, Owner) == 24);
constexpr uint64_t kStackBlockBytes = 4ull << 20;

// A script function's frame record: the function's entry stores, in word 1
// of its frame (byte 8), the address of a record in its module's code that
// lists the frame's counted slots, so that a fault that unwinds the frame
// can give them back as the function's exit would. The record: the 8-byte
// mark, then three lists (objects, strings, variants: the exit's order),
// each a 32-bit count followed by that many 32-bit frame offsets. The
// record of a function with parameters whose slots hold an address (by
// reference) has the second mark and a fourth list after the three: the
// offsets of those slots, which the replacement of an array block whose
// cell such a slot holds points at the cell's new place.
constexpr uint64_t kFrameRecordWord = 1;
// A frame's link to its caller's frame.
constexpr uint64_t kFrameCallerWord = 3;
constexpr uint64_t kFrameRecordMark = 0x31445243454D5246ull;      // "FRMECRD1"
constexpr uint64_t kFrameRecordRefsMark = 0x32445243454D5246ull;  // "FRMECRD2"
constexpr uint64_t kFrameRecordLists = 3;
// Larger frame requests are refused by the guarded allocation.
constexpr uint64_t kGuardedFrameMax = 0x1000000;

// The shared attributes of long-lived engine threads.
struct ScriptThreadAttr {
  uint64_t StackSize;
};
constexpr uint64_t kScriptThreadStack = 8ull << 20;
// 0 not made yet, 1 made, 2 making failed.
extern volatile int64_t g_ScriptThreadAttrState;

}  // namespace zav

extern "C" {

// The calling thread's execTable block. A thread whose context has none yet
// gets one of its own, filled from ExecTableTemplate.
zav::ExecTableBlock* ExecThreadGlobals();
// Overwrites a block with ExecTableTemplate.

// ---- Script stack data -------------------------------------------------------

[[nodiscard]] zav::StackDataRecord* NewStackData();
// size bytes on top of the stack (in-page data cleared, separate data as the
// page allocator gives it).
ZAV_ENTRY void* AllocStackData(zav::StackDataRecord* record, uint64_t size);
// Releases the most recent block; 0.
ZAV_ENTRY uint64_t FreeStackData(zav::StackDataRecord* record);
void DeleteStackData(zav::StackDataRecord* record);
// 1 when LastBlok does not lie in a page of the record's chain.
int64_t IsBadLastBlok(const zav::StackDataRecord* record);

// ---- Executive page blocks and guarded stack data ----------------------------

// A page block of at least size usable bytes with a new semaphore; null when
// the page allocator has none.
[[nodiscard]] zav::ExecPageBlock* AllocExecPages(uint64_t size);
int64_t FreeExecPages(zav::ExecPageBlock* block);
// The cell routine (an assembly entry that passes r12 on as the table). A
// size above kGuardedFrameMax goes to RefuseScriptFrame instead: compiled
// code is never handed the null frame.
void* AllocStackDataGuarded(zav::ExecPageBlock* block, uint64_t size, int64_t func_index);
// The refusal of the cell routine: the ALLOC_CRASH_GUARD report, then the
// frame is a stack overflow (no stack block holds it): "\nRun-time
// error:ZAV-Stack overflow, quit\n" and the fault a try catches.
[[noreturn]] ZAV_ENTRY void RefuseScriptFrame(zav::ExecPageBlock* block, uint64_t size, int64_t func_index,
                                              zav::ExecFuncTable* table);
// The same for engine callers, which name the function table in force.
ZAV_ENTRY void* AllocStackDataGuardedFor(zav::ExecPageBlock* block, uint64_t size,
                                         int64_t func_index, zav::ExecFuncTable* table);
ZAV_ENTRY uint64_t FreeStackDataGuarded(zav::ExecPageBlock* block);
// Makes the calling thread the block's owner (see ExecPageBlock), or
// gives the block to every thread again.
void ClaimStackBlock(zav::ExecPageBlock* block);
void ShareStackBlock(zav::ExecPageBlock* block);
// Whether the calling thread may take frames from the block: it owns it,
// or the block is shared.
bool StackBlockUsableHere(const zav::ExecPageBlock* block);
// 1 where the processor has 32-byte stores, with which the guarded
// allocation clears frames of 65 to 256 bytes (set as the first block is
// made; a test may turn it off to run the 16-byte way).
extern uint8_t StackClearWide;
// The fault handler's release of a block semaphore the thread held.
void ReleaseStackDataSem();
uint64_t FaultTestSemaphore();

// ---- Per-thread function-pointer and external-location tables ----------------

void AllocThreadFptFloor(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadExtLocFloor(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadFpt(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadExtLoc(zav::ThreadContext* context, zav::TScriptExec* exec);
// Frees a context's function-pointer table (off the list of tables filled
// in part) and its external-location block.
void FreeThreadTables(zav::ThreadContext* context);
// Fills every function-pointer table made before a module of this need
// was linked up to that need: the link calls it before the module's code
// can run on any thread.
void ExtendThreadFpts(uint64_t need);
// A zeroed executive context (kExecContextBytes) with its function-pointer
// and external-location tables, taken from the calling thread's cache of
// given-back contexts where one fits.
[[nodiscard]] zav::ThreadContext* NewExecContext(zav::TScriptExec* exec);
// Gives back an executive context that a call from native code used, with
// its function-pointer and external-location tables, once the caller has
// taken the result out (a string chunk still in the context is freed).
uint64_t ReleaseContextTables(zav::ThreadContext* context);
// The byte size of the context's function-pointer table, 0 when the context
// or the size (8 .. 64 MiB) is not plausible.
uint64_t GetThreadFptSize(const zav::ThreadContext* context);
// The bytes of a value of type index t (type code - 1) in module data.
uint64_t GetTypeSize(uint64_t t);
constexpr uint64_t kFptMinSize = 0x40000;
constexpr uint64_t kExtLocMinSize = 0x10000;

// ---- The thread context -----------------------------------------------------

// Of the innermost native entry frame of the calling thread: the return
// address into the native caller (0 without a frame), the copied stack
// arguments, and the caller's context (the current one without a frame).
uint64_t GetEntryReturnAddress();
uint64_t* GetEntryArgs();
zav::ThreadContext* GetEntryCallerContext();
// The calling thread's script site: the source ("" when none), code offset
// and module index. The heap's site hook; 0.
uint64_t GetExecSiteInfo(const char** source, uint64_t* code_offset, uint64_t* module_index);
// Calls the compiled routine at target with r12 = table, r13 = the calling
// thread's context and a0..a5 in the argument registers, also stored as a
// six-word block on the stack (the callee finds a_i at [rsp + 8 + 8i]).
uint64_t CallWithFuncTable(uint64_t target, zav::ExecFuncTable* table, uint64_t a0, uint64_t a1,
                           uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5);

// ---- The enter routine and the threads' contexts ------------------------------

// The enter routine (enter/enter_routine.S): entered with r11 pointing to an
// ExecEnterTarget, the C arguments in rdi..r9 and xmm0..xmm7 and stack
// arguments above the return address. It builds the native entry frame,
// runs the target on the target's context (the calling thread's own when
// 0), with r12, rbp and rbx from the target record, the x87 control word
// 0x027F and MXCSR 0x1F80, and returns the target's integer result with
// every callee-saved register and the floating-point control state as the
// caller had them. While the target runs, the C++ view of the thread's
// context (platform_current_tc) is the target's context.
uint64_t ExecEnterRoutine();
// The return address of the enter routine's call of its target.
extern const uint8_t ExecEnterReturnSite[];
// Calls the enter routine with words[0..5] in rdi..r9 and the first
// count words (at most 14) as the stack arguments of the call.
uint64_t ExecEnterCall(const zav::ExecEnterTarget* target, const uint64_t* words, uint64_t count);
// The calling thread's 16 KB context: an installed one, else the process
// main thread's static context (block 0) on the main thread, else a slot
// of the 256 claimed by compare-and-swap (its first 768 bytes zeroed, its
// execTable block filled from the template), kept in a thread key whose
// destructor frees the slot. Null when every slot is taken.
[[nodiscard]] zav::ThreadContext* ExecEnsureThreadContext();
// Reserves a free slot for a thread not started yet under token (an odd
// word unique to that thread's start, which no thread identity is): 1, 0
// when every slot is taken (or the token is even).
int64_t ExecReserveThreadContext(uint64_t token);
// On the new thread: takes the slot reserved under token and installs it as
// ExecEnsureThreadContext would; an installed context stays. Null when no
// slot holds the token.
zav::ThreadContext* ExecTakeReservedContext(uint64_t token);
// Gives back the reservation under token of a thread that never started.
void ExecDropReservedContext(uint64_t token);
zav::ThreadContext* ExecMainThreadContext();
// Slot index of a 16 KB context, 256 for the main thread's, -1 for others.
int64_t ExecContextSlot(const zav::ThreadContext* context);
// The thread key's destructor: frees the slot that holds context.
void TcDestructor(void* context);

// ---- Calls into compiled code and into executive routines -------------------------

// Enters compiled code with r12 = table, r13 = context (the calling
// thread's own when null), rbp = frame, rbx = data_base, a0, a1, a2, 0 in
// the argument registers and as a four-word stack block. Around the call
// the context's FrameLink holds the frame. The callee context's Result
// goes into the caller's own Result and is returned.
uint64_t CallWithContext(uint64_t entry, zav::ExecFuncTable* table, zav::ThreadContext* context,
                         uint64_t frame, uint64_t data_base, uint64_t a0, uint64_t a1,
                         uint64_t a2);
// Calls an executive routine as compiled code does: r12 = table, r13 = the
// context (the caller's own when null), a0..a3 in the argument registers
// and as a block. The routine's result goes into that context's Result and
// is returned; the C++ caller's registers and context are its own again.
uint64_t CallExecEntry(uint64_t routine, zav::ExecFuncTable* table, zav::ThreadContext* context,
                       uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3);
// Drops the object that an object variable holds (its object number).
uint64_t ReleaseObjectVar(uint64_t* variable);

// ---- The thread call stack ----------------------------------------------------------

// Entries of function-table words 264 and 263 (assembly): they work on r12,
// r13, r14 (the object body) and rbx of the compiled caller and preserve
// the argument registers; ThrCallPop leaves the restored data base in rbx,
// rax and the context's Result.
void ThrCallPush();
void ThrCallPop();
// Their work on a register record, for the thunks and for engine callers.
ZAV_ENTRY void ThrCallPushRegs(zav::ThrCallRegs* regs);
ZAV_ENTRY void ThrCallPopRegs(zav::ThrCallRegs* regs);

// ---- Tracing and script thread attributes ---------------------------------------------

// Writes trace_fi<i>.bin for every module whose own table has a ring.
void DumpTraceRing();
// The script built-in: the dump, a line on the error stream, a flush.
void ZAV_DumpTrace();
void StartTraceFlusher();
void StopTraceFlusher();
void TraceFlusherThread(void* unused);
// The shared attributes of long-lived engine threads, or null.
const zav::ScriptThreadAttr* GetScriptThreadAttr();
void InitScriptThreadAttr();
// Starts fn(arg) detached with the shared attributes (default ones when
// there are none); 0 or the host's error number.
[[nodiscard]] int StartScriptThread(void (*fn)(void*), void* arg);
void ReleaseExecLogLockIfOwner();

// ---- Try records, catch and unwind, protected calls ----------------------------------------
//
// try/try_records.cpp, try/catch_unwind.cpp, try/error_and_slot_services.cpp,
// calls/protected_calls.cpp.

// Service 872 (assembly: the arming code's return address, stack pointer and
// r12 go to TryArmFrom): the new innermost try record of the calling thread,
// or null when 16 are active.
[[nodiscard]] zav::TryRecord* ZAV_TryArm();
// The frame size of an arming caller in native-form code at return_address
// (its module's code from code_base), or 0 for every other caller
// (try/native_caller.cpp).
uint64_t NativeCallerFrameSize(uint64_t return_address, uint64_t code_base);
[[nodiscard]] zav::TryRecord* TryArmFrom(uint64_t return_address, uint64_t caller_sp, zav::ExecFuncTable* table);
// Service 880: drops the innermost record (nothing without one); 0.
ZAV_ENTRY uint64_t ZAV_TryDisarm();
// Drops, innermost first, every record whose saved stack position lies
// below address; the number dropped.
uint64_t UnwindTryRecordsBelow(uint64_t address);
// 1 when record is the innermost active one, after rolling its stack data
// back to their height at arming; else 0. The frames the roll-back takes
// off are noted for the catch entry, whose disarm gives back what they hold.
uint64_t RestoreGuardRecord(zav::TryRecord* record);
// Gives back, innermost first, the strings, variants and object counts of
// the script frames of a guarded stack block between the tops arm_top and
// fault_top, as each frame's own exit would, once (a slot given back is
// cleared); frames without a frame record are passed over. The block's top
// is at fault_top while it runs and is put back to arm_top. The number of
// frames given back.
uint64_t UnwoundFramesRelease(zav::ExecPageBlock* block, uint64_t arm_top, uint64_t fault_top);
// The results a caught fault interrupted before their statement gave them
// back: the object in tc's object result slot (only when it is the body of
// a live object; the slot is emptied) and the variant result when it holds
// a live object (emptied). The number given back.
uint64_t InterruptedResultsRelease(zav::ThreadContext* tc);
// The fourth list of a frame record of a module of exec that has it (the
// second mark): the frame offsets of the slots that hold an address, 32-bit
// words from *offsets on (the record's own, of any alignment); their number,
// 0 with *offsets 0 for any other word.
uint64_t FrameRecordAddressSlots(const zav::TScriptExec* exec, uint64_t record, uint64_t* offsets);
// The fault handler's step between the semaphore release and the resume:
// the module context of the catch, the call stack's height at the try and
// the semaphore bookkeeping come back. 0.
uint64_t CatchUnwindModules();
// After the fault's report, before the resume: the site words name the
// script whose try is resuming again, as they did when it was armed (a
// fault inside an include statement's script named that one). 1 when
// they changed.
uint64_t CatchRestoreSite();
// Ends the script after a failed late-bound lookup: SIGSEGV under -segv or
// -segv_worker_exit (ExecFaultSwitch), else the exit built-in with code 1.
uint64_t FatalScriptStop();
// Service 80: "Variable is not an object" (1, the address of the static
// empty int), "Incorrect function call" (2), "Incorrect cell content" (3)
// through ReportHaltError; other codes report nothing.
ZAV_ENTRY uint64_t ReportServiceError(uint64_t code, uint64_t line);
// Service 160: an S-heap block of size bytes whose address goes into *slot.
ZAV_ENTRY uint64_t AllocIntoSlot(uint64_t* slot, uint64_t size);
// Gives the calling thread a 512 KB alternate signal stack once, unless it
// has an enabled one; 0 when nothing was done, else sigaltstack's result.
int64_t EnsureSigAltStack();

// Calls the function of descriptor d in module index (or in the object's
// module) on the calling thread with a stack block, a private data block, a
// private table and a new context, under the base net on a worker thread
// when BaseNetEnabled and no recovery point exists. Result kinds: <= 0
// nothing, 2 the Result word into result[0], others the string and the
// string variant. 0 when the base net dropped the call, else 1.
[[nodiscard]] uint64_t ExecProtectedCall(zav::TScriptExec* exec, const zav::FuncDescriptor* d, const uint64_t* args,
                           uint64_t count, uint64_t* result, int64_t kind, uint64_t index,
                           uint64_t object);
// The same call with one by-value variant argument: the variant's value
// moves into the callee's frame (a string's chunk with it), which gives it
// back as the callee's exit does; the variant is left empty.
[[nodiscard]] uint64_t ExecProtectedCallVariant(zav::TScriptExec* exec, const zav::FuncDescriptor* d, zav::Variant* arg,
                                                uint64_t* result, int64_t kind, uint64_t index, uint64_t object);
// The same call, where argument word chunkAt is a string's chunk held by
// the word at chunk: the chunk moves to the callee's frame (which gives it
// back as the callee's exit does) and *chunk is cleared.
[[nodiscard]] uint64_t ExecProtectedCallMoving(zav::TScriptExec* exec, const zav::FuncDescriptor* d,
                                               const uint64_t* args, uint64_t count, int64_t chunkAt,
                                               uint64_t* chunk, uint64_t* result, int64_t kind, uint64_t index,
                                               uint64_t object);
// The function found by name (as FindFuncByName), run as a protected call
// without base net or result; copy_mode goes to AllocModuleDataBlock. 1
// when found and run.
[[nodiscard]] uint64_t ExecProtectedCallByName(zav::TScriptExec* exec, const char* name, const uint64_t* args,
                                 uint64_t count, uint64_t ignored, uint64_t copy_mode, uint64_t object);
// One line about the innermost recovery point for the fault handler's
// "RECOVER-TO %s" report. 0.
uint64_t DescribeTryChain(char* buffer, uint64_t size, uint64_t fault_sp);

// ---- Native calls into script code -------------------------------------------------------
//
// calls/native_object_calls.cpp.

// The thread's current executive, the process executive when it had none.
zav::TScriptExec* EnsureCurExec();
// The thread's 768-byte work block, made on first need.
uint64_t EnsureThreadWorkBlock();
// A 1024-byte executive context for module fi sharing the calling thread's
// execTable, with its own 4 MiB stack block; never freed (but those CallZAV
// makes for a thread of its own, which go with their thread). Null for an
// fi that names no module of the current executive.
[[nodiscard]] zav::ThreadContext* AllocTC(uint64_t fi);
// The FuncDescriptor of the object's function name, or 0.
uint64_t GetFuncOff(uint64_t object, const char* name);
// The 0-based virtual slot of the object's method name, or -1; the cached
// form answers through a process-wide cache of 1024 (class, name) pairs.
int64_t GetVirtualSlot(uint64_t object, const char* name);
int64_t VObj_GetVirtualSlotCached(uint64_t object, const char* name);
// Runs the function of descriptor d (words 0 to 2) on context c; the
// function's result word.
uint64_t CallZAV(zav::ThreadContext* c, uint64_t object, uint64_t fi, const zav::FuncDescriptor* d,
                 const uint64_t* args, uint64_t count);
// Calls the method in virtual slot slot of the object on c; 0 when refused.
uint64_t CallZAVBySlot(zav::ThreadContext* c, uint64_t object, uint64_t slot, const uint64_t* args,
                       uint64_t count);
// The plug-in entry "CallFunc": TScriptExec::CallFunc with the call object
// set; word 3 of module fi's globals.
uint64_t PluginCallFunc(uint64_t call_object, uint64_t fi, const zav::FuncDescriptor* d,
                        const uint64_t* args, uint64_t count);
// Protected calls (result kind 2) on the current executive with the
// thread's ThreadObject set to -1, and on the given one (null: the process
// executive, which becomes current).
uint64_t ThrCallFunc(uint64_t object, uint64_t fi, const zav::FuncDescriptor* d, const uint64_t* args,
                     uint64_t count);
uint64_t ExecThrCallFunc(zav::TScriptExec* exec, uint64_t object, uint64_t fi,
                         const zav::FuncDescriptor* d, const uint64_t* args, uint64_t count);

// Ends the process with code (the exit built-in, and the fatal roads): with
// a print buffer, the pending output is flushed to the print file, the line
// "platform_exit() called from Corvane code" follows it, the file is synced
// and closed and print output goes to standard output from then on; then
// platform_exit (the exit hook, then the C library's exit handlers).
[[noreturn]] void ExecExitBuiltin(int64_t code);

// ---- The fault handler's recovery road (try/try_least_forms.cpp) -----------------------------

// The fault handler's recovery road: resumes at the thread's recovery point
// (see try/try_least_forms.cpp); without one the signal ends the process.
void ExecFaultRecover(int32_t signal_number, void* info, void* context);

}  // extern "C"

namespace zav {

// ExecThreadGlobals in line for a thread whose context is installed and has
// its block (every thread that has run an operation before); any other
// thread takes the call, which sets the block up.
[[gnu::always_inline]] inline ExecTableBlock* ExecThreadGlobalsHere() {
  const ThreadContext* tc = platform_installed_tc();
  if (__builtin_expect(tc != nullptr && tc->ExecTable != 0, 1))
    return reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
  return ExecThreadGlobals();
}

// Compiled code takes its thread's block from the context it runs on and
// does not test it for none. A context the executive builds for a run
// holds the running thread's block from the start; each way into compiled
// code on the thread's own context gives it the block first (a thread
// that found no free context runs on its stand-in, whose block is made
// here). A context of no thread (a test's) is run as it is: the code's
// other in-line sequences (the frame take and give-back) take their
// entries there, and no array's cell is stored or read in line on it.
inline void ExecGiveBlock(ThreadContext* tc) {
  if (__builtin_expect(tc->ExecTable == 0, 0)) tc->ExecTable = reinterpret_cast<uint64_t>(ExecThreadGlobals());
}

namespace exec {

// The line of the script statement that called the running service, as the
// once-per-site logs name it (values/site_logs.cpp); 0 when no script line
// is known.
uint64_t ScriptCallerLine();
// The source name of the running script, as those logs name it; "" when none.
const char* ScriptSiteName();
// The file that the calling statement of module fi was read from, when the
// module's compile took it in with #include; else moduleName.
const char* ScriptSourceIn(uint64_t fi, const char* moduleName);
// The file of the statement running on the thread: its module's name, or
// the file that module took in with #include; nullptr when none is known.
const char* ScriptRunningSource();
// The line a line word of module fi holds: the line of its included file
// where it names one, else the word itself.
uint64_t ScriptLineOfWord(uint64_t fi, uint64_t lineWord);

}  // namespace exec

}  // namespace zav
