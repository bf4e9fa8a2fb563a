// The executive: the run-time machine of compiled script code.
//
// This header holds the records that generated code, the generated entry
// code and the engine share byte for byte (the function table of a module
// with its typed-operation cells, the service table, the per-thread block of
// engine thread-local variables, the native entry frame, the module record,
// the object-table entry), the executive object TScriptExec with its
// semaphore and start-up, the per-module function tables, script stack data,
// the executive's page blocks with the guarded stack-data pair, and the
// per-thread function-pointer and external-location tables.
//
// Registers of generated x86-64 code: r13 the ThreadContext, r12 the
// module's ExecFuncTable, rbx the module's data base, rbp the frame. Every
// engine routine that generated code calls is declared ZAV_ENTRY: it may be
// entered with the stack 8 bytes off 16-byte alignment and realigns it.
//
// Routines that generated code calls have C linkage, so that their names are
// also the symbols the native image writers look up. Errors are the results
// and reports each routine's comment names; broken invariants of the
// executive print their diagnostic and then raise a memory fault
// (ExecRaiseFault), which the fault handler treats like a fault of script
// code: recovery into the innermost try block, or the crash report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/memory.h"
#include "platform/platform.h"

// Entry attribute of every routine that generated code calls.
#define ZAV_ENTRY __attribute__((force_align_arg_pointer))

namespace zav {

// ===========================================================================
// Value type codes and the typed-operation grid
// ===========================================================================

// Variant type codes; the typed-operation column of code t is t - 1.
enum : uint64_t {
  kTypeEmpty = 0,
  kTypeI64_3 = 1,    // three int64
  kTypeColor = 2,    // three doubles (the second three-double code)
  kTypeVector = 3,   // three doubles: vector, normal, point, color
  kTypeFloat = 4,    // double
  kTypeInt64 = 5,
  kTypeInt = 6,      // int, bool
  kTypeString = 7,
  kTypeVariant = 8,
  kTypeArray = 9,
  kTypeObject = 10,
};

// Operator rows of the typed-operation cells, in table order.
enum TypedOpRow : uint64_t {
  RowMulEq, RowDivEq, RowMinusEq, RowPlusEq, RowEq, RowLogOr, RowLogAnd, RowBior, RowBeor,
  RowAnd, RowNotEq, RowEqEq, RowMoreEq, RowNotMore, RowMore, RowLessEq, RowNotLess, RowLess,
  RowRShift, RowLShift, RowMod, RowUnNot, RowUnMinus, RowUnPlus, RowInc, RowDec, RowDot,
  RowCross,
  kTypedOpRows  // 28
};
constexpr uint64_t kTypedOpColumns = 8;
constexpr uint64_t kTypedOpCellCount = kTypedOpRows * kTypedOpColumns;  // 224
// Cells that the template fills (the rest stay 0 and are never called).
constexpr uint64_t kFilledCellCount = 158;

// Word index of the cell of operator row r and variant type code t (1..8).
constexpr uint64_t TypedOpCellWord(uint64_t row, uint64_t type_code) {
  return 1 + 8 * row + (type_code - 1);
}

// ===========================================================================
// ExecFuncTable: the per-module table that generated code keeps in r12
// ===========================================================================
//
// 303 words of 64 bits (2424 bytes). Words 1 to 224 are the typed-operation
// cells; the others are service words and the run context of the module's
// code. Word indices are fixed: generated code addresses [r12 + 8 x word].

struct ExecFuncTable {
  uint64_t Word0;                  // 0   not used, zero
  uint64_t Cells[224];             // 1   typed-operation cells: 1 + 8 x row + column
  uint64_t ServiceTable;           // 225 this table's ExecServiceTable
  uint64_t PreparedFrame;          // 226 frame of the call just prepared by dispatch
  uint64_t ActiveFrame;            // 227 the active frame (saved and restored around calls)
  uint64_t ModuleDataBase;         // 228 the module's initialised data
  uint64_t RunWord;                // 229 a word of the run
  uint64_t ModuleCodeBase;         // 230 the module's code base
  uint64_t CopyStringValue;        // 231
  uint64_t FreeStackData;          // 232 FreeStackData or FreeStackDataGuarded
  uint64_t AllocStackData;         // 233 AllocStackData or AllocStackDataGuarded
  uint64_t StackBlock;             // 234 the stack block of the run
  uint64_t TypeSizes;              // 235 the type-size table, indexed by type code
  uint64_t Word236;                // 236
  uint64_t MathTable;              // 237 the built-in function table of the executive
  uint64_t Word238;                // 238 left empty by the table set-up
  uint64_t CallRegisteredHandler;  // 239 the external-variable read (GetExtVar)
  uint64_t ExecConvert;            // 240
  uint64_t Words241[2];            // 241
  uint64_t ArenaPtrCheck;          // 243 the arena-pointer check
  uint64_t Words244[7];            // 244
  uint64_t ExtLocData;             // 251 the module's external-location data block
  uint64_t Word252;                // 252 written after calls of kind 5 and 6
  uint64_t FreeCh;                 // 253
  uint64_t Word254;                // 254
  uint64_t FreeStrings;            // 255
  uint64_t Words256[3];            // 256
  uint64_t CallObject;             // 259 the object of the call, when there is one
  uint64_t ModuleFI;               // 260 the running module's index
  uint64_t PushMark;               // 261 cleared on each call-stack push and on unwinding
  uint64_t LastFuncIndex;          // 262 function index of the last guarded stack-data frame
  uint64_t ThrCallPop;             // 263
  uint64_t ThrCallPush;            // 264
  uint64_t ThreadObjectVar;        // 265 address of the thread's ThreadObject variable
  uint64_t RunContext;             // 266 the thread context built for the run
  uint64_t Words267[27];           // 267
  uint64_t OwnerThread;            // 294 CurThreadId of the thread that took the table
  uint64_t Words295[5];            // 295
  uint64_t TraceMask;              // 300 trace-ring index mask (tracing only)
  uint64_t TracePos;               // 301 trace-ring write position (tracing only)
  uint64_t TraceBuf;               // 302 trace-ring buffer (tracing only)
};

constexpr uint64_t kExecFuncWords = 303;
constexpr uint64_t kExecFuncTableBytes = kExecFuncWords * 8;  // 2424

#define ZAV_EFT_WORD(field, word) static_assert(offsetof(ExecFuncTable, field) == 8 * (word))
static_assert(sizeof(ExecFuncTable) == kExecFuncTableBytes);
ZAV_EFT_WORD(Cells, 1);
ZAV_EFT_WORD(ServiceTable, 225);
ZAV_EFT_WORD(PreparedFrame, 226);
ZAV_EFT_WORD(ActiveFrame, 227);
ZAV_EFT_WORD(ModuleDataBase, 228);
ZAV_EFT_WORD(RunWord, 229);
ZAV_EFT_WORD(ModuleCodeBase, 230);
ZAV_EFT_WORD(CopyStringValue, 231);
ZAV_EFT_WORD(FreeStackData, 232);
ZAV_EFT_WORD(AllocStackData, 233);
ZAV_EFT_WORD(StackBlock, 234);
ZAV_EFT_WORD(TypeSizes, 235);
ZAV_EFT_WORD(MathTable, 237);
ZAV_EFT_WORD(Word238, 238);
ZAV_EFT_WORD(CallRegisteredHandler, 239);
ZAV_EFT_WORD(ExecConvert, 240);
ZAV_EFT_WORD(ArenaPtrCheck, 243);
ZAV_EFT_WORD(ExtLocData, 251);
ZAV_EFT_WORD(Word252, 252);
ZAV_EFT_WORD(FreeCh, 253);
ZAV_EFT_WORD(FreeStrings, 255);
ZAV_EFT_WORD(CallObject, 259);
ZAV_EFT_WORD(ModuleFI, 260);
ZAV_EFT_WORD(PushMark, 261);
ZAV_EFT_WORD(LastFuncIndex, 262);
ZAV_EFT_WORD(ThrCallPop, 263);
ZAV_EFT_WORD(ThrCallPush, 264);
ZAV_EFT_WORD(ThreadObjectVar, 265);
ZAV_EFT_WORD(RunContext, 266);
ZAV_EFT_WORD(OwnerThread, 294);
ZAV_EFT_WORD(TraceMask, 300);
ZAV_EFT_WORD(TracePos, 301);
ZAV_EFT_WORD(TraceBuf, 302);
#undef ZAV_EFT_WORD

// A table block: three allocator pages; the table is its first 2424 bytes
// and the word at byte 8192 links the block while it is on the free list.
constexpr uint64_t kFuncTableBlockPages = 3;
constexpr uint64_t kFuncTableLinkOffset = 8192;
// The trace ring of a table made while tracing is on: 2^24 entries of 4 bytes.
constexpr uint64_t kTraceRingBytes = 64ull << 20;
constexpr uint64_t kTraceRingMask = 0x00FFFFFF;

// ===========================================================================
// ExecServiceTable: the services that word 225 points to
// ===========================================================================
//
// 114 slots of 64 bits (912 bytes) at fixed byte offsets; every slot not
// named is 0. Logical not of a value of variant type t is the slot at byte
// 800 + 8t (t = 0 and t = 7, string, stay 0).

struct ExecServiceTable {
  uint64_t Slot0;                    // 0
  uint64_t NewObject;                // 8
  uint64_t CloneObject;              // 16
  uint64_t PrintValue;               // 24
  uint64_t IncludeScript;            // 32 run-time include of a script file
  uint64_t Slot40;                   // 40
  uint64_t ExecEqObjFast;            // 48
  uint64_t ArrayGet;                 // 56 read of an array element
  uint64_t ArraySet;                 // 64 store into an array element
  uint64_t GetObjMemberByName;       // 72
  uint64_t ReportServiceError;       // 80
  uint64_t ReleaseObj;               // 88 release_obj
  uint64_t ReleaseFrameArrays;       // 96
  uint64_t CheckFuncDecl;            // 104 check_func_decl
  uint64_t LinkImportedGlobalsOnce;  // 112
  uint64_t ResolveGlobalFuncByName;  // 120
  uint64_t QueryBlockEntry;          // 128 entry of an embedded store-query block
  uint64_t Slot136[2];               // 136
  uint64_t BindLibraryImports;       // 152
  uint64_t AllocIntoSlot;            // 160
  uint64_t Slot168[2];               // 168
  uint64_t ReIncludeScript;          // 184
  uint64_t FreeVariants;             // 192
  uint64_t FreeObjectLocals;         // 200
  uint64_t ArrayStoreTyped;          // 208
  uint64_t ExecEqObj;                // 216
  uint64_t Slot224[72];              // 224
  uint64_t LogNot[9];                // 800 + 8 x type code
  uint64_t TryArm;                   // 872 ZAV_TryArm
  uint64_t TryDisarm;                // 880 ZAV_TryDisarm
  uint64_t SetJmp;                   // 888 platform_sigsetjmp
  uint64_t DivNegLog;                // 896
  uint64_t IncSlotObjRef;            // 904
};

constexpr uint64_t kExecServiceTableBytes = 912;

#define ZAV_EST_AT(field, offset) static_assert(offsetof(ExecServiceTable, field) == (offset))
static_assert(sizeof(ExecServiceTable) == kExecServiceTableBytes);
ZAV_EST_AT(NewObject, 8);
ZAV_EST_AT(CloneObject, 16);
ZAV_EST_AT(PrintValue, 24);
ZAV_EST_AT(IncludeScript, 32);
ZAV_EST_AT(ExecEqObjFast, 48);
ZAV_EST_AT(ArrayGet, 56);
ZAV_EST_AT(ArraySet, 64);
ZAV_EST_AT(GetObjMemberByName, 72);
ZAV_EST_AT(ReportServiceError, 80);
ZAV_EST_AT(ReleaseObj, 88);
ZAV_EST_AT(ReleaseFrameArrays, 96);
ZAV_EST_AT(CheckFuncDecl, 104);
ZAV_EST_AT(LinkImportedGlobalsOnce, 112);
ZAV_EST_AT(ResolveGlobalFuncByName, 120);
ZAV_EST_AT(QueryBlockEntry, 128);
ZAV_EST_AT(BindLibraryImports, 152);
ZAV_EST_AT(AllocIntoSlot, 160);
ZAV_EST_AT(ReIncludeScript, 184);
ZAV_EST_AT(FreeVariants, 192);
ZAV_EST_AT(FreeObjectLocals, 200);
ZAV_EST_AT(ArrayStoreTyped, 208);
ZAV_EST_AT(ExecEqObj, 216);
ZAV_EST_AT(LogNot, 800);
ZAV_EST_AT(TryArm, 872);
ZAV_EST_AT(TryDisarm, 880);
ZAV_EST_AT(SetJmp, 888);
ZAV_EST_AT(DivNegLog, 896);
ZAV_EST_AT(IncSlotObjRef, 904);
#undef ZAV_EST_AT

// ===========================================================================
// Object-table entry and module record
// ===========================================================================

// One entry of the executive's object table (object number n is entry
// n - 1). Bit 62 of RefNum is the object lock bit, bit 63 marks an entry that
// is never counted; the count is the low 60 bits.
struct ObjEntry {
  uint64_t RefNum;
  uint64_t Class;        // the object's class record; the free-list link while free
  uint64_t Body;
  uint64_t OwnerThread;
  uint64_t ThreadOwned;  // 1: the object belongs to OwnerThread
};
static_assert(sizeof(ObjEntry) == 40);
static_assert(offsetof(ObjEntry, Body) == 16 && offsetof(ObjEntry, ThreadOwned) == 32);

// Object numbers below this are never counted; the first one handed out is
// one above it.
constexpr uint64_t kFirstCountedObject = 10000;

// The executive's record of one loaded module, indexed by its file index.
struct ModuleRecord {
  const char* name;         // module name (NUL-terminated)
  uint64_t nameOwned;       // low byte 1: the record owns its copy of name (an S-heap block)
  uint64_t functions;       // the image's function directory
  uint64_t globals;         // the master global data block
  uint64_t dataInstances;   // list of data-instance nodes
  uint64_t codeBase;        // the module's code in executable memory
  uint64_t extLocData;      // external-location data block
  uint64_t codeSize;
  uint64_t data;            // the image's initialised data
  uint64_t image;           // the compiled image (its 208-byte header)
  uint64_t classCount;
  uint64_t classListCount;
  uint64_t classes;         // S-heap array of the module's class records
  uint64_t classNames;      // S-heap array of class-name pointers
  ExecFuncTable* funcTable; // null until first made
  uint64_t debugIndex;
  uint64_t debugCount;
  uint64_t debugTable;
};
static_assert(sizeof(ModuleRecord) == 144);
static_assert(offsetof(ModuleRecord, image) == 72 && offsetof(ModuleRecord, funcTable) == 112);

// Words of a compiled image's header that the per-thread tables read.
constexpr uint64_t kImageGlobDataSizeAt = 0x08;
constexpr uint64_t kImageExtLocDataSizeAt = 0x90;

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

// 0x3050 bytes (1546 words) per thread, pointed to by ThreadContext::ExecTable.
// A block is overwritten with ExecTableTemplate whenever a thread context is
// handed out; an executive context shares the block of the thread that
// builds it. Offsets are fixed; the spare areas are for the variables of
// later parts of the engine.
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
  uint64_t Spare0d0[6];         // 0x0d0
  // Diagnostic words of the guarded stack-data pair.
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
  uint64_t Spare168[83];        // 0x168
  TryRecord TryRecords[16];     // 0x400
  uint64_t Spare1600[842];      // 0x1600
};
constexpr uint64_t kExecTableBytes = 0x3050;
static_assert(sizeof(ExecTableBlock) == kExecTableBytes);
static_assert(offsetof(ExecTableBlock, PendingTargetFI) == 0x40);
static_assert(offsetof(ExecTableBlock, CurTryRecord) == 0x90);
static_assert(offsetof(ExecTableBlock, LastLookupName) == 0xb0);
static_assert(offsetof(ExecTableBlock, UnwindWord) == 0xc8);
static_assert(offsetof(ExecTableBlock, SdLastAllocBlock) == 0x100);
static_assert(offsetof(ExecTableBlock, SdLastAllocRA) == 0x138);
static_assert(offsetof(ExecTableBlock, FaultSemDone) == 0x160);
static_assert(offsetof(ExecTableBlock, TryRecords) == 0x400);
static_assert(offsetof(ExecTableBlock, Spare1600) == 0x1600);

// ===========================================================================
// Native entry frame
// ===========================================================================
//
// What the enter routine builds on the machine stack every time native code
// calls into compiled code, linked from ThreadContext::EntryFrame. The
// x86-64 form keeps the positions the other targets use for the reserved
// registers: the function table at 0x18, the context at 0x20, the frame at
// 0x28, the data base at 0x30.
struct NativeEntryFrame {
  uint64_t CallerFrame;     // 0x000 caller's rbp
  uint64_t ReturnAddress;   // 0x008 return address into the native caller
  uint64_t SavedR14;        // 0x010
  uint64_t SavedR12;        // 0x018 caller's function-table register
  uint64_t SavedR13;        // 0x020 caller's context register
  uint64_t SavedRbp;        // 0x028 caller's frame register
  uint64_t SavedRbx;        // 0x030 caller's data-base register
  uint64_t SavedR15;        // 0x038
  uint64_t Spare040[20];    // 0x040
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
struct ExecPageBlock {
  uint64_t Capacity;   // usable bytes: page count x 4096 - 32
  uint64_t Top;        // offset from the end of the header of the first free byte
  uint64_t Semaphore;  // the block's semaphore
  uint64_t Link;       // link of the executive's stack-block cache
};
static_assert(sizeof(ExecPageBlock) == 32);
constexpr uint64_t kStackBlockBytes = 4ull << 20;
// Larger frame requests are refused by the guarded allocation.
constexpr uint64_t kGuardedFrameMax = 0x1000000;

// ===========================================================================
// TScriptExec: the executive object
// ===========================================================================

class TScriptExec {
 public:
  uint64_t Semaphore;               // the executive semaphore
  int32_t SemToken;                 // token of the current hold, 0 = not held
  uint32_t SemTokenPad;
  uint64_t HolderThread;            // thread that holds the semaphore, 0 = none
  uint64_t HolderSite;              // return address of the holder's take, 0 = none
  ObjEntry* ObjTable;               // the object table, indexed by object number - 1
  uint64_t* MathTable;              // the built-in function table (numbers 1..46 the math routines)
  uint64_t StackBlock;              // the executive stack block (a page block when GuardedStack,
                                    // else a stack-data record), 0 until first needed
  uint64_t StackCacheLock;          // spin lock of the stack-block cache
  uint64_t StackCacheCount;         // cached stack blocks (at most 25)
  ExecPageBlock* StackCacheHead;    // linked through ExecPageBlock::Link
  uint64_t ModuleDataFree;          // released module data blocks (S-heap, linked through word 0)
  uint64_t ModuleDataBuckets[255];  // per-thread module globals, key thread identity mod 255
  uint64_t ModuleCount;
  ModuleRecord* ModuleTable;        // S-heap array of ModuleCount records
  uint64_t CallObject;              // object of the next call into script code
  uint64_t ClassNameHash;           // 256 chain heads of the debug class records
  uint64_t BinaryClasses;           // list of binary class descriptors
  uint64_t ExportedGlobals;         // list of exported globals (S-heap nodes linked at word 1)
  uint64_t SharedGlobals;           // list of shared globals (S-heap nodes linked at word 1)
  uint64_t ObjFreeList;             // free object-table entries
  uint64_t ObjCount;                // entries handed out; numbers at or above are out of range
  uint64_t ObjBytesUsed;
  uint64_t ObjBytesCommitted;
  uint64_t VarrayCount;             // the dynamic-array table
  uint64_t FreeHead;
  uint64_t VarrayTbl;
  uint8_t NativeRun;                // 1: the run gate enters module code natively
  uint8_t GuardedStack;             // 1: page-block stack blocks and guarded stack-data pairs
  uint8_t FlagPad[6];
  uint64_t ImageExecutable;         // 1 once the image's pages were made executable

  // Prepares a freshly allocated, zero-filled executive: makes the
  // semaphore when there is none, clears the holder, fills the typed-
  // operation cells of the function-table template, sets the run flags and
  // prints the banner unless the engine is quiet.
  void Init();
  // Stores the 42 math routines at their numbers in the built-in function
  // table and keeps the table in MathTable; returns the table.
  uint64_t* InitMathTable(uint64_t* table);
  // Tears the executive down and frees its record.
  void Destroy();

  // The executive semaphore (see exec_sem.cpp for the discipline).
  void WaitForSemaphore();
  uint64_t SetSemaphore();
  void ForceReleaseSemaphore();
  // The entry of object index (object number - 1); the caller holds the
  // semaphore. An index at or past the count gives ExecEmptyObjEntry.
  ObjEntry* GetObject(uint64_t index);
  // The body word of entry index under the semaphore, 0 past the count.
  uint64_t GetObjectBody(uint64_t index);
};

// The entry that out-of-range object indexes look up: RefNum all ones.
extern ObjEntry ExecEmptyObjEntry;

// The thread class.
class TThread {
 public:
  static const char* GetClassName();
};

// ===========================================================================
// Process-wide state
// ===========================================================================

// Settings the executive reads, filled by the driver from the environment at
// start (the driver keeps them among its engine settings).
struct ExecSettings {
  int64_t faultAllocStackMod;     // ZAV_FAULT_ALLOCSTACK_MOD: every N-th eligible allocation faults
  int64_t faultAllocStackMs;      // ZAV_FAULT_ALLOCSTACK_MS: at most once per N ms
  int64_t faultAllocStackWarmup;  // ZAV_FAULT_ALLOCSTACK_WARMUP (seconds, 20)
  int64_t faultGenSemMs;          // ZAV_FAULT_GENSEM_MS
  int64_t faultGenSemWarmup;      // ZAV_FAULT_GENSEM_WARMUP (seconds, 20)
  int64_t noStackSemRelease;      // ZAV_NO_STACKSEM_RELEASE
};
extern ExecSettings g_ExecSettings;

// Routines of the layers above the executive that its tables carry. Each
// starts as an empty routine of the executive; the owning layer stores its
// own at start-up, before the first function table is made.
struct ExecUpperEntries {
  uint64_t IncludeScript;          // service 32
  uint64_t QueryBlockEntry;        // service 128
  uint64_t BindLibraryImports;     // service 152
  uint64_t ReIncludeScript;        // service 184
  uint64_t CallRegisteredHandler;  // word 239
  uint64_t ArenaPtrCheck;          // word 243
};
extern ExecUpperEntries g_ExecUpperEntries;

// The executive module's process-wide words.
struct ExecProcessState {
  uint64_t* BuiltinTable;           // the built-in function table, 0 until built
  volatile uint64_t FuncTableFree;  // head of the free list of function-table blocks
  volatile uint64_t FuncTableSem;   // its semaphore, made on first use
  uint64_t BadLastBlokReported;     // 1 once the damaged-stack report was printed
  uint64_t SimplePrint[4];          // the simple-print output state of -f
  uint64_t FreeObjectLocalsWord;
  uint64_t CallContextWord;         // the module's own call-context word
  // Fault injection of the guarded stack-data pair.
  int64_t AllocFaultStartSec;       // 0 until the first eligible allocation (seconds + 1)
  volatile int64_t AllocFaultLastMs;
  int64_t SemFaultStartSec;
  volatile int64_t SemFaultLastMs;
  volatile uint64_t FaultTestSem;
};
extern ExecProcessState g_ExecState;
extern void* volatile g_PluginRegistry;
extern const void* volatile g_BuiltinPlugins;
// Tracing (-trace, -profile): new function tables get a trace ring.
extern volatile int64_t TraceOn;

// The process-wide function-table template (zero but for the 158 cells,
// which TScriptExec::Init fills) and the template of a new execTable block
// (PendingTargetFI -1, every other variable 0).
extern ExecFuncTable ExecFuncTemplate;
extern const ExecTableBlock ExecTableTemplate;
// The type sizes by type code (code 0 -> 0, 1..3 -> 24, 4..6 -> 8, 7 -> 16,
// 8 -> 24, 9 -> 16, 10..30 -> 8); word 235 of every function table.
extern const uint64_t ExecTypeSizeTable[36];

}  // namespace zav

// ===========================================================================
// Entry points
// ===========================================================================

extern "C" {

// ---- Start-up, the current executive and the thread's block -----------------

// The executive module's initialiser: resets its process-wide words and the
// calling thread's executive variables, and registers GetExecSiteInfo as
// the heap's site hook. Run once at process start.
void ExecModuleStart();
// The calling thread's execTable block. A thread whose context has none yet
// gets one of its own, filled from ExecTableTemplate.
zav::ExecTableBlock* ExecThreadGlobals();
// Overwrites a block with ExecTableTemplate.
void ExecTableReset(zav::ExecTableBlock* block);
zav::TScriptExec* GetCurExec();
void SetCurExec(zav::TScriptExec* exec);
// "3.0.1".
const char* GetEngineVersion();
// Writes through an invalid address: the memory fault that hands a broken
// invariant of the executive to the fault handler.
[[noreturn]] void ExecRaiseFault();

// ---- Function tables -------------------------------------------------------

// A module's table: a copy of the template with the service words and its
// own service table, or a recycled block from the free list, which keeps
// everything but words 294, 232 and 233. guard != 0 selects the guarded
// stack-data pair. Never null: an exhausted page allocator ends the process.
zav::ExecFuncTable* AllocExecFuncTable(uint8_t guard);
// Puts a table block on the free list; nothing in it is cleared.
void FreeExecFuncTable(zav::ExecFuncTable* table);
// The 150 names of the operation name list, in their order.
const char* const* ExecOpNames(uint64_t* count);
// The routine of a name of the operation name list or of a service the
// executive supplies ("ExecMulEq_I64_3", "NewObject", ...); 0 for others.
uint64_t ExecRoutineAddress(const char* name);

// ---- Script stack data -------------------------------------------------------

zav::StackDataRecord* NewStackData();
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
zav::ExecPageBlock* AllocExecPages(uint64_t size);
int64_t FreeExecPages(zav::ExecPageBlock* block);
// The cell routine (an assembly entry that passes r12 on as the table).
void* AllocStackDataGuarded(zav::ExecPageBlock* block, uint64_t size, int64_t func_index);
// The same for engine callers, which name the function table in force.
ZAV_ENTRY void* AllocStackDataGuardedFor(zav::ExecPageBlock* block, uint64_t size,
                                         int64_t func_index, zav::ExecFuncTable* table);
ZAV_ENTRY uint64_t FreeStackDataGuarded(zav::ExecPageBlock* block);
// The fault handler's release of a block semaphore the thread held.
void ReleaseStackDataSem();
uint64_t FaultTestSemaphore();

// ---- Per-thread function-pointer and external-location tables ----------------

void AllocThreadFptFloor(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadExtLocFloor(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadFpt(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadExtLoc(zav::ThreadContext* context, zav::TScriptExec* exec);
// Releases nothing: the context and its tables stay allocated.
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

}  // extern "C"

namespace zav {

// The locking discipline of executive operations. Enter remembers the
// thread's DontSetSem, takes the semaphore unless an outer operation holds
// it for this thread (DontSetSem set; with check_held also when ExecSemHeld
// is set, as the array operations do), and with nested set marks
// DontSetSem so that the operations it calls leave the semaphore alone.
// Leave restores DontSetSem and gives back what Enter took.
struct ExecSemScope {
  uint64_t SavedDontSetSem;
  uint64_t Took;
};
// Both are inline, so that the holder site recorded by the wait is the
// operation's own call site.
inline ExecSemScope ExecSemEnter(TScriptExec* exec, bool nested, bool check_held) {
  ExecTableBlock* g = ExecThreadGlobals();
  ExecSemScope scope{g->DontSetSem, 0};
  if (g->DontSetSem == 0 && !(check_held && g->ExecSemHeld != 0)) {
    exec->WaitForSemaphore();
    scope.Took = 1;
  }
  if (nested) g->DontSetSem = 1;
  return scope;
}

inline void ExecSemLeave(TScriptExec* exec, ExecSemScope scope) {
  ExecThreadGlobals()->DontSetSem = scope.SavedDontSetSem;
  if (scope.Took != 0) exec->SetSemaphore();
}


}  // namespace zav
