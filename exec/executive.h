// The executive object TScriptExec (its semaphore, module table, linking,
// running and the call family), the executive's process-wide settings and
// state, its start-up entries, the print service with the executive log,
// and the locking discipline of executive operations.
//
// Contract: one semaphore per executive serialises its shared tables;
// operations take it through ExecSemEnter/ExecSemLeave. Broken invariants
// print their diagnostic and raise a memory fault (ExecRaiseFault), which
// the fault handler treats like a fault of script code.
#pragma once

#include "exec/objects.h"

namespace zav {

// ===========================================================================
// TScriptExec: the executive object
// ===========================================================================

// Link modes of the module operations (the name of the module record).
enum : uint64_t {
  kLinkKeepName = 0,  // the record keeps the caller's name pointer
  kLinkCopyName = 1,  // the record stores a copy of its own
  kLinkSameName = 2,  // the record's name stays as it is
};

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
  // The uncalled code-address lookup (LocateCodeAddress).
  uint64_t LookupAddress;
  uint64_t LookupRecord;
  uint64_t LookupModule;
  uint8_t LookupFlag;
  uint8_t LookupPad[7];
  uint64_t ObjPresetSlots;          // initial object-table size (entries), 0 the default
  uint64_t FuncHandles;             // the newest script-function handle made for this
                                    // executive (GetScFHandle); each links to the one before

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

  // The executive semaphore (see executive/semaphore.cpp for the discipline).
  void WaitForSemaphore();
  uint64_t SetSemaphore();
  void ForceReleaseSemaphore();
  // The entry of object index (object number - 1); the caller holds the
  // semaphore. An index at or past the count gives ExecEmptyObjEntry.
  ObjEntry* GetObject(uint64_t index);
  // The body word of entry index under the semaphore, 0 past the count.
  uint64_t GetObjectBody(uint64_t index);

  // ---- The module table ----------------------------------------------------
  // Link mode of the module operations: 0 keeps the caller's name pointer,
  // 1 stores an own copy, 2 leaves the record's name as it is. The link
  // result is 1, or 0 when a binary class named by the image has no
  // descriptor.

  // The table holds exactly the main module (FI 0), with its function table.
  [[nodiscard]] uint64_t SetMainModule(uint64_t image, const char* name, uint64_t mode);
  // Appends a module (FI = the old count); it stays whatever the link result.
  [[nodiscard]] uint64_t AddModule(uint64_t image, const char* name, uint64_t mode);
  // The FI of the module of that name, else the FI of a newly set or added
  // module; -1 when its link result is not 1.
  [[nodiscard]] int64_t LoadModule(const char* name, uint64_t image, uint64_t mode);
  // The FI of the first module with exactly that name, or -1.
  int64_t FindModule(const char* name);
  // Relinks an existing module with a new image (name, function table and
  // debug information stay).
  [[nodiscard]] uint64_t ReloadModule(uint64_t fi, uint64_t image);
  // The copy of module fi's globals for key (a thread identity), made from
  // the master globals on first request, under the executive semaphore:
  // its texts in chunks of its own, and a count of its own of each array
  // and object its words name.
  [[nodiscard]] uint64_t GetThreadModuleData(uint64_t key, uint64_t fi);
  // A thread's end: its copies of the modules' data go, with the texts they
  // own and the counts they hold, so that a later thread given the same key
  // takes its own copies.
  void DropThreadModuleData(uint64_t key);

  // ---- Linking ---------------------------------------------------------------
  // Links image into the record of fi (see linking/link_step.cpp for the steps).
  [[nodiscard]] uint64_t VtblFixup(uint64_t image, const char* name, uint64_t mode, uint64_t fi);
  // The first class of that name over the current executive's modules other
  // than skip_fi (FI order, then class-number order); with need_body only
  // classes of sharing 3 or 4 count.
  ModuleClassRecord* FindClassByName(const char* name, uint64_t skip_fi, uint64_t need_body);
  // The record of a binary class from which a script class of origin 1
  // derives (directly or through script classes), or null.
  ModuleClassRecord* FindBinaryBase(ModuleClassRecord* record);
  // Links the shared-global list of module fi for the globals block g and
  // stores the initial-value pairs into g.
  void LinkSharedGlobals(uint64_t g, uint64_t fi);
  // Binds count imported globals of list for the globals block g of module
  // fi; 0 when a variable had another type in the file that made it.
  [[nodiscard]] uint64_t LinkImportedGlobals(uint64_t count, uint64_t list, uint64_t fi, uint64_t g);
  // Checks an including file's variables against the exported globals.
  [[nodiscard]] uint64_t CheckIncludedGlobals(uint64_t count, uint64_t list, uint64_t fi);

  // ---- Running ---------------------------------------------------------------
  // Runs module index's main code on the calling thread: 1, or 0 when the
  // index is not below the module count.
  [[nodiscard]] uint64_t RunModule(uint64_t index);
  [[nodiscard]] uint64_t Run();
  // Calls the first function of that name (modules in order); 1 when found.
  [[nodiscard]] uint64_t CallFuncByName(const char* name, const uint64_t* args, uint64_t count, uint64_t* result);
  // Reads a module's debug-information file (nothing when it is unreadable).
  void LoadDebugInfo(uint64_t index, const char* path);
  // A description of the function that holds a code address, or null.
  const char* DescribeCodeAddress(uint64_t address);
  const char* DescribeCodeAddressIn(uint64_t address, uint64_t index);

  // Runs code on the module's own function table on the calling thread; the
  // new context, whose Result holds the function's result.
  [[nodiscard]] ThreadContext* ExecLLIntel(uint64_t stack_block, uint64_t code_offset, uint64_t frame,
                             uint64_t module_data, uint64_t index);
  // ExecLLIntel while NativeRun is 1, else null without running anything.
  // On a thread whose code runs the module on a private table while the
  // module's own table is another thread's, a call on the module's globals
  // runs privately on the data block of the thread's current table.
  [[nodiscard]] ThreadContext* ExecLLIntelIfNative(uint64_t stack_block, uint64_t code_offset, uint64_t frame,
                                     uint64_t module_data, uint64_t index);
  // Runs code on a private function table with a private data block, from
  // any thread; the new context.
  [[nodiscard]] ThreadContext* ExecPrivateCall(uint64_t stack_block, uint64_t code_offset, uint64_t frame,
                                 ModuleDataBlock* data_block, uint64_t index, uint64_t object);
  // A module data block, and a stack block from the executive's cache (or
  // a new one), taken and given back: lock 1 under the executive semaphore;
  // kInAloneWindow inside a window of the thread alone, where no other
  // thread runs engine code, so the stack cache and the data blocks' kept
  // globals are read and written without their own locks.
  static constexpr uint64_t kInAloneWindow = 2;
  [[nodiscard]] ModuleDataBlock* AllocModuleDataBlock(uint64_t copy_mode, uint64_t index, uint64_t lock);
  void FreeModuleDataBlock(ModuleDataBlock* block, uint64_t lock);
  [[nodiscard]] ExecPageBlock* GetStackBlock(uint64_t lock);
  void PutStackBlock(ExecPageBlock* block, uint64_t lock);

  // ---- Calls of script functions from the engine -----------------------------
  // Calls a script function on the calling thread and copies its result into
  // result (laid out like the head of a ThreadContext).
  void CallFunc(const FuncDescriptor* d, const uint64_t* args, uint64_t count, uint64_t* result,
                uint64_t index);
  // The same with a frame of `words` argument words that fill writes in
  // place (given their address), so that a value whose word names its own
  // place (a string's chunk) is made where the callee finds it.
  void CallFuncFilled(const FuncDescriptor* d, uint64_t words, void (*fill)(uint64_t at, void* context),
                      void* context, uint64_t* result, uint64_t index);
  // The same with record as the callee's ModuleData; no result is copied.
  void ExecFunc(const FuncDescriptor* d, const uint64_t* args, uint64_t count, uint64_t* record,
                uint64_t index);
  void CallFuncInFrame(const FuncDescriptor* d, const uint64_t* args, uint64_t count,
                       uint64_t* result, uint64_t frame, uint64_t index);
  void CallFuncBytes(const FuncDescriptor* d, const void* bytes, uint64_t size, uint64_t* result,
                     uint64_t index);
  // max(StackSize, LocVar + 8 x count).
  uint64_t GetCallFrameSize(const FuncDescriptor* d, uint64_t count);
  // The descriptor of the first function of that name (letters A-Z folded),
  // or -1 with *index untouched.
  [[nodiscard]] uint64_t FindFuncByName(const char* name, uint64_t* index);
  // The debug function record whose entry address is address, or 0.
  uint64_t FindFuncByAddress(uint64_t address);
  uint64_t LocateCodeAddress(uint64_t* out_a, uint64_t* out_b);

  // ---- Binary classes ----------------------------------------------------------
  // Adds a descriptor at the head of the executive's binary classes.
  void AddClassDescriptor(const BinaryClassDesc* desc);
  // The first descriptor of exactly that name in list order, or null.
  const BinaryClassDesc* FindBinaryClass(const char* name);

 private:
  // The frame and the shared stack block of the call family. The shared
  // block is made by the first run, on the thread that makes it, which owns
  // it from then on; a run or call on any other thread takes a block of the
  // cache for that one run (RunBlock), so that no two threads share it.
  uint64_t EnsureStackBlock();
  uint64_t RunBlock(ExecPageBlock** borrowed, bool make);
  void EndRunBlock(ExecPageBlock* borrowed, uint64_t index);
  uint64_t CallFrame(uint64_t block, uint64_t size);
  void ReleaseCallFrame(uint64_t block);
  void CopyCallResult(const FuncDescriptor* d, ThreadContext* callee, uint64_t* result);
  // The frame, the arguments and the run shared by the calls that make their
  // own frame; the callee's context, or null when nothing ran.
  ThreadContext* RunInCallFrame(const FuncDescriptor& d, uint64_t frame_size, const void* bytes,
                                uint64_t arg_bytes, void (*fill)(uint64_t at, void* context), void* context,
                                uint64_t module_data, uint64_t index);
};

// ObjCount as the threads that check an object number against it without
// the executive semaphore read it: whole, while a creation under the
// semaphore may raise it. It only grows while the executive runs, and an
// entry was counted before any reference to it reached another thread, so
// a count read late is still at or above each number the reader holds.
inline uint64_t ObjCountNow(const TScriptExec* exec) { return __atomic_load_n(&exec->ObjCount, __ATOMIC_RELAXED); }

// ===========================================================================
// Process-wide state
// ===========================================================================

// The executive's settings. The first words are filled by the driver from
// the environment at start (the driver keeps them among its engine
// settings); the switches after them the executive reads itself, all
// together and once (executive/settings.cpp): at its module's start, or at
// the first use in a process that never ran it. They hold for the process.
struct ExecSettings {
  int64_t faultAllocStackMod;     // ZAV_FAULT_ALLOCSTACK_MOD: every N-th eligible allocation faults
  int64_t faultAllocStackMs;      // ZAV_FAULT_ALLOCSTACK_MS: at most once per N ms
  int64_t faultAllocStackWarmup;  // ZAV_FAULT_ALLOCSTACK_WARMUP (seconds, 20)
  int64_t faultGenSemMs;          // ZAV_FAULT_GENSEM_MS
  int64_t faultGenSemWarmup;      // ZAV_FAULT_GENSEM_WARMUP (seconds, 20)
  int64_t noStackSemRelease;      // ZAV_NO_STACKSEM_RELEASE
  // The executive's own switches; switchesRead is 0 before they are read,
  // 1 while one thread reads them, 2 once they hold (atomic word).
  uint64_t switchesRead = 0;
  int64_t arrQuarMs = 1000;       // ZAV_ARR_QUAR_MS (0..600000): age of a retired block before FreeS
  int64_t arrQuarDupCheck = 0;    // ZAV_ARR_QUAR_DUPCHECK=1: refuse a block parked twice
  int64_t arrBackingDiag = 0;     // ZAV_ARR_BACKING_DIAG (>= 0): retire diagnostics
  int64_t arrLockFreeOff = 0;     // ZAV_ARR_LF_OFF: bit 0 reads, bit 1 writes take element locks
  int64_t varrayDeferN = 16;      // ZAV_VARRAY_DEFER_N (0..16): releases a thread may put off
  int64_t ownEnforce = 0;         // ZAV_OWN_ENFORCE: 0 silent, 1 a line, 2 or more also exit 77
  int64_t strGrow = 1;            // 0 under ZAV_NO_STRGROW: appends allocate exactly
  int64_t signedIntText = 1;      // ZAV_SIGNED_INTTEXT (unset or non-zero): signed integer text
  int64_t noObj2IntLog = 0;       // ZAV_NO_OBJ2INT set: no [ZAV-OBJ2INT] lines
  int64_t noDivNegLog = 0;        // ZAV_NO_DIVNEG set: no [ZAV-DIVNEG] lines
  int64_t arrQuarCapBytes = 1 << 20;  // ZAV_ARR_QUAR_CAP_MB (0..65536, 1): bytes held before blocks leave early
  int64_t arrQuarFloorMs = 200;   // ZAV_ARR_QUAR_FLOOR_MS (0..delay, 200): age a block keeps past the cap
                                  // once a second thread runs
  int64_t noNegTextLog = 0;       // ZAV_NO_NEGTEXT_LOG set: no [ZAV-NEGTEXT] lines
  int64_t dbgFreeObj = 0;         // ZAV_DBG_FREEOBJ=1...: the object-release trace
  int64_t eqObjFastPath = 0;      // ZAV_EQOBJ_FASTPATH set: the owner fast path of ExecEqObjFast
  int64_t wedgeBacktrace = 0;     // ZAV_WEDGE_BT=1: a backtrace with the wedged-assignment report
  int64_t protectDataSegment = 0; // ZAV_PROTECT_IDATASEG=1: initialised data read-only after linking
  int64_t noStrDelFree = 0;       // ZAV_NO_STRDEL_FREE=1...: array_delete keeps a string element's chunk
  int64_t arrDiag = 0;            // ZAV_ARRDIAG set: array flushes standard error before each element
  // 1 once the switches hold and the growth policy is in force: the one
  // word the append's entry reads for both (atomic word).
  uint64_t appendGrows = 0;
  // 1 once the switches hold with the object-release trace
  // (ZAV_DBG_FREEOBJ) and the owner path of ExecEqObjFast
  // (ZAV_EQOBJ_FASTPATH) off: the one word the counting fronts read for
  // all three (atomic word; -ref_num keeps a word of its own).
  uint64_t countsPlain = 0;
};
extern ExecSettings g_ExecSettings;

// The settings with the executive's switches read (reading them now when
// no one has yet).
void ExecReadSwitches();
inline const ExecSettings& ExecSwitches() {
  if (__atomic_load_n(&g_ExecSettings.switchesRead, __ATOMIC_ACQUIRE) != 2) ExecReadSwitches();
  return g_ExecSettings;
}
// Forgets what was read: the next use reads the environment again (for
// tests that change it).
void ExecForgetSwitches();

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

// The store counterpart of the external-variable read. After generated code
// of the default form changed an external variable it calls SetExtVar
// (ExecFuncTable word 238) with the address of the variable's slot; the
// routine hands that address to the store routine that the owner of
// external variables registered (the slot's first word is the variable's
// 1-based number, its value lies at byte 8). Without one the new value
// stays in the slot. Registering null removes the routine.
using ExtVarStoreFn = int64_t (*)(uint64_t slot);
void SetExtVarStore(ExtVarStoreFn store);

// The external-variable table that GetExtVar reads: one cell of four words
// per external variable, cell n - 1 for the variable numbered n; word 1 its
// getter, word 2 a second routine (CallExtVarSecond). A getter receives the
// slot (the number in its first word, the value at byte 8) and may write
// the value there before generated code reads it. The owner of external
// variables registers its table; null removes it.
using ExtVarRoutine = int64_t (*)(uint64_t slot);
struct ExtVarCell {
  uint64_t word0;
  ExtVarRoutine getter;
  ExtVarRoutine second;
  uint64_t word3;
};
static_assert(sizeof(ExtVarCell) == 32);
void SetExtVarTable(const ExtVarCell* cells, uint64_t count);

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
  // The initial object-table size that PresetObjectSlots asked for before
  // any executive existed (0 the default).
  uint64_t PresetObjSlots;
  // Counters of the rate-limited reports and of the faults and damage they
  // saw (atomic words; the tests read and clear them).
  struct Reports {
    volatile uint64_t ArrFreeListCorrupt;
    volatile uint64_t ArrStaleHeaders;
    volatile uint64_t ArrIndexTooLarge;
    volatile uint64_t CArrayIndexRefused;
    volatile uint64_t ArrInsane;
    volatile uint64_t ArrNoSlotPending;
    volatile uint64_t ArrStalePending;
    volatile uint64_t ArrSlotSteals;
    volatile uint64_t OwnEnforceLines;
    volatile uint64_t QuarDuplicates;
    volatile uint32_t StrAssignFaults;
    volatile uint64_t StrRightDamage;
    volatile uint64_t StrLeftDamage;
    volatile uint64_t StrCompareDamage;
    volatile uint64_t StrLimit;
    volatile uint64_t TornStrings;
    volatile uint64_t TornBodies;
    volatile uint64_t ReleaseObjCalls;
    volatile uint64_t VariantMembers;
    volatile uint64_t MissingMembers;
    uint64_t DispatchFloor;
    uint64_t DynamicWarnings;
    uint64_t MemberFloor[3];             // by member-access site
    volatile uint64_t LocDataSkew[8];    // by site & 7
    volatile uint64_t UnwindDetails;
    volatile uint64_t UnwindSummaries;
  } reports;
};
extern ExecProcessState g_ExecState;
extern void* volatile g_PluginRegistry;
extern const void* volatile g_BuiltinPlugins;
// Tracing (-trace, -profile): new function tables get a trace ring.
extern volatile int64_t TraceOn;
// The executive the driver published for the run (null until then).
extern TScriptExec* volatile g_ProcessExec;
// The base net of protected calls (the driver sets it: ZAV_BASE_NET,
// ZAV_NO_BASE_NET, -no_base_net) and the count of dropped calls.
extern volatile int64_t BaseNetEnabled;
extern volatile int64_t BaseNetDrops;
// 1 under -segv or -segv_worker_exit (the driver sets it).
extern volatile int64_t ExecFaultSwitch;
// The int 0 that ReportServiceError hands back for a non-object.
extern Variant ExecStaticEmptyValue;
// -profile: trace records carry the time-stamp counter.
extern volatile int64_t TraceTimestamps;
// 1 while the trace flusher should keep going.
extern volatile int64_t TraceFlusherRunning;

// The run state of the process: the code base of the first module that
// ExecLLIntel ran (the fault reports read it) and the first-run flag.
struct ExecRunState {
  uint64_t MainCodeOff;
  uint64_t FirstRun;  // 1 until the first ExecLLIntel
};
extern ExecRunState g_ExecRun;

// The executive log: the output state of printing (see executive/print_and_log.cpp).
struct ExecLogState {
  int64_t OutHandle;        // the -out file or RedirectPrint's handle; -1 standard output
  uint8_t* Buffer;          // the -out_size buffer, or null
  uint64_t Capacity;        // its bytes; 0 no buffering
  uint64_t WritePos;        // where the next text goes
  uint64_t FlushedMark;     // written to the file up to here
  int64_t LastFlushMs;
  int64_t SeekWord;         // FileSeek's result after each writer's flush
  int64_t IndexHandle;      // the time index file, -1 none
  uint32_t* Index;          // time-index records {time, position, partition}
  uint64_t IndexWords;      // 32-bit words in use
  uint64_t IndexCapacity;   // bytes
  uint64_t Partition;       // SetPrintPartition's number
  volatile uint64_t Lock;   // the executive log lock: 0 free, 1 taken
  volatile uint64_t LockOwner;
};
extern ExecLogState g_ExecLog;

// A variant shared by name (kind 3, type 8) at the head of the executive's
// shared-global list, zero-filled: its value storage, to which a module
// that declares a global variant of that name is bound when it links;
// null without memory.
Variant* NewSharedVariant(TScriptExec* exec, const char* name);
// The request arrays of a CGI run, built for a new executive made with the
// request flag, before any module loads: _GET from QUERY_STRING, _POST
// from a body of 1 to 3999 bytes on standard input (CONTENT_LENGTH; read
// only when QUERY_STRING is set, and not past its first byte when that is
// "-"), _SERVER from six CGI variables. Keys and values are the raw bytes
// between the separators. The executive becomes the thread's current one.
void InitCgiVariables(TScriptExec* exec);
// Makes v a keyed array of the name=value segments of text ("&" between
// segments); 0, leaving v alone, when the text gives no slot.
uint64_t ParseQueryToArray(const char* text, Variant* v);
// Makes v a keyed array of n slots: the values of the environment
// variables of the names (an unset one leaves its slot and key empty).
void MakeEnvArray(const char* const* names, uint64_t n, Variant* v);
// Scripts' halted errors counted by ReportHaltError.
extern volatile int64_t HaltErrorCount;

// The process-wide function-table template (zero but for the 158 cells,
// which TScriptExec::Init fills) and the template of a new execTable block
// (PendingTargetFI -1, every other variable 0).
extern ExecFuncTable ExecFuncTemplate;
extern const ExecTableBlock ExecTableTemplate;
// The type sizes by type code (code 0 -> 0, 1..3 -> 24, 4..6 -> 8, 7 -> 16,
// 8 -> 24, 9 -> 16, 10..30 -> 8); word 235 of every function table.
extern const uint64_t ExecTypeSizeTable[36];

}  // namespace zav

extern "C" {

// SetExtVar's body: the registered store routine's result, 0 without one
// or for a null slot.
ZAV_ENTRY int64_t SetExtVarWith(uint64_t slot);
// The entry generated code calls (exec/executive/ext_var_thunks.S): the
// slot's address in rax (and pushed on the stack); every register but rax
// is kept, and the stack is realigned for the body.
void SetExtVar();
// The external-variable read (ExecFuncTable word 239): the getter's result
// for the slot pushed above the return address, 0 without a getter; and
// its twin over the cells' second routine. Entries of the same form as
// SetExtVar's (exec/executive/ext_var_thunks.S).
ZAV_ENTRY int64_t GetExtVarWith(uint64_t slot);
ZAV_ENTRY int64_t CallExtVarSecondWith(uint64_t slot);
void GetExtVar();
void CallExtVarSecond();

// ---- Start-up, the current executive and the thread's block -----------------

// The executive module's initialiser: resets its process-wide words and the
// calling thread's executive variables, and registers GetExecSiteInfo as
// the heap's site hook. Run once at process start.
void ExecModuleStart();
// The process ends once the caller returns: what the main thread keeps for
// its next runs (its given-back contexts and their tables) is left to the
// process's end instead of being given back to the heaps one by one.
void ExecProcessEnds();

void ExecTableReset(zav::ExecTableBlock* block);
// Gives back the blocks a thread's execTable block holds of its own (the
// work block, the thread call-stack buffer, the array scratch block) and
// clears their words; run when the thread ends, since the next thread that
// takes the block over gets the template's words, which own nothing.
void ExecTableGiveBack(zav::ExecTableBlock* block);
zav::TScriptExec* GetCurExec();
void SetCurExec(zav::TScriptExec* exec);
// Every write of a thread's current executive (block g's CurExec) goes
// through here: the thread's one-thread cell entries were noted under the
// executive it had, whose array table another one does not share (nor one
// made again at the same address), so each write forgets them.
void PutCurExec(zav::ExecTableBlock* g, uint64_t exec);
// "3.0.1".
const char* GetEngineVersion();
// Writes through an invalid address: the memory fault that hands a broken
// invariant of the executive to the fault handler.
[[noreturn]] void ExecRaiseFault();

// ---- The print service and the executive log --------------------------------------------

// Prints one value of a type code; with release 1 a printed string's chunk
// is freed. Service slot 24.
ZAV_ENTRY void PrintValue(void* value, uint64_t type, uint64_t release);
// Writes or buffers n bytes of text under the executive log lock; a null
// text flushes the buffer.
void WriteExecLog(const char* text, uint64_t n);
// Writes what the buffer holds past the flushed mark (force 1: the exit
// paths, which write even without the lock).
void FlushExecLog(uint64_t force);
// The driver sets the capture of -out, -out_size and -out_tm up in
// g_ExecLog and runs its flusher thread (driver/driver.h).

// ---- The reporter of halted script errors (executive/default_services.cpp) --------------

// "Error: %s, Halted" (line 0) or "Error: %s, string %d, Halted" on
// standard output, no line end, and nothing while CgiMode is 1; counts the
// error either way; the script goes on.
void ReportHaltError(const char* text, int64_t line);
// ReportHaltError with its line ended, for an error the script goes on after.
void ReportHaltErrorLine(const char* text, int64_t line);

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
  ExecTableBlock* g = ExecThreadGlobalsHere();
  ExecSemScope scope{g->DontSetSem, 0};
  if (g->DontSetSem == 0 && !(check_held && g->ExecSemHeld != 0)) {
    exec->WaitForSemaphore();
    scope.Took = 1;
  }
  if (nested) g->DontSetSem = 1;
  return scope;
}

inline void ExecSemLeave(TScriptExec* exec, ExecSemScope scope) {
  ExecThreadGlobalsHere()->DontSetSem = scope.SavedDontSetSem;
  if (scope.Took != 0) exec->SetSemaphore();
}

}  // namespace zav
