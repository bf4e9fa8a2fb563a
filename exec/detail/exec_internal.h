// Private to exec/: the routine lists behind the function and service
// tables, the empty routines that stand in the services until their
// subsystems supply them, the math routines of the built-in function table,
// and the host seam of the executive's clocks.
#pragma once

#include <cstdint>

#include "exec/exec.h"

// ---------------------------------------------------------------------------
// The typed-operation routines, in the order of the operation name list
// ---------------------------------------------------------------------------
//
// The names of the operation name list (exec.h declares the routines by
// their argument forms). Exec_Dot_I64_3 and ExecCross_I64_3 stand in no
// cell.

#define ZAV_TYPED_OP_ROUTINES(X)                                                               \
  X(ExecMulEq_I64_3) X(ExecMulEq_COLOR) X(ExecMulEq_FLOAT) X(ExecMulEq_VARIANT)                 \
  X(ExecDivEq_I64_3) X(ExecDivEq_COLOR) X(ExecDivEq_FLOAT) X(ExecDivEq_INT) X(ExecDivEq_VARIANT) \
  X(ExecMinusEq_I64_3) X(ExecMinusEq_COLOR) X(ExecMinusEq_FLOAT) X(ExecMinusEq_VARIANT)         \
  X(ExecPlusEq_I64_3) X(ExecPlusEq_COLOR) X(ExecPlusEq_FLOAT) X(ExecPlusEq_STRING)              \
  X(ExecPlusEq_VARIANT)                                                                        \
  X(ExecEq_I64_3) X(ExecEq_COLOR) X(ExecEq_INT64) X(ExecEq_STRING) X(ExecEq_VARIANT)            \
  X(ExecLogOr_FLOAT) X(ExecLogOr_INT64) X(ExecLogOr_INT) X(ExecLogOr_VARIANT)                   \
  X(ExecLogAnd_INT64) X(ExecLogAnd_INT) X(ExecLogAnd_VARIANT)                                   \
  X(ExecBior_I64_3) X(ExecBior_INT64) X(ExecBior_INT) X(ExecBior_VARIANT)                       \
  X(ExecBeor_I64_3) X(ExecBeor_INT64) X(ExecBeor_INT) X(ExecBeor_VARIANT)                       \
  X(ExecAnd_I64_3) X(ExecAnd_INT64) X(ExecAnd_INT) X(ExecAnd_VARIANT)                           \
  X(ExecNotEq_I64_3) X(ExecNotEq_COLOR) X(ExecNotEq_FLOAT) X(ExecNotEq_INT)                     \
  X(ExecNotEq_STRING) X(ExecNotEq_VARIANT)                                                     \
  X(ExecEqEq_I64_3) X(ExecEqEq_COLOR) X(ExecEqEq_FLOAT) X(ExecEqEq_INT) X(ExecEqEq_STRING)      \
  X(ExecEqEq_VARIANT)                                                                          \
  X(ExecMoreEq_FLOAT) X(ExecMoreEq_INT) X(ExecMoreEq_VARIANT)                                   \
  X(ExecNotMore_FLOAT) X(ExecNotMore_INT64) X(ExecNotMore_INT) X(ExecNotMore_VARIANT)           \
  X(ExecMore_FLOAT) X(ExecMore_VARIANT)                                                        \
  X(ExecLessEq_FLOAT) X(ExecLessEq_INT) X(ExecLessEq_VARIANT)                                   \
  X(ExecNotLess_FLOAT) X(ExecNotLess_INT64) X(ExecNotLess_INT) X(ExecNotLess_VARIANT)           \
  X(ExecLess_FLOAT) X(ExecLess_VARIANT)                                                        \
  X(ExecRShift_I64_3) X(ExecRShift_INT64) X(ExecRShift_INT) X(ExecRShift_VARIANT)               \
  X(ExecLShift_I64_3) X(ExecLShift_INT64) X(ExecLShift_INT) X(ExecLShift_VARIANT)               \
  X(ExecMod_I64_3) X(ExecMod_COLOR) X(ExecMod_FLOAT) X(ExecMod_INT64) X(ExecMod_INT)            \
  X(ExecMod_VARIANT)                                                                           \
  X(ExecUnNot_I64_3) X(ExecUnNot_COLOR) X(ExecUnNot_FLOAT) X(ExecUnNot_INT64) X(ExecUnNot_INT)  \
  X(ExecUnNot_VARIANT)                                                                         \
  X(ExecUnMinus_I64_3) X(ExecUnMinus_COLOR) X(ExecUnMinus_FLOAT) X(ExecUnMinus_INT64)           \
  X(ExecUnMinus_INT) X(ExecUnMinus_VARIANT)                                                    \
  X(ExecUnPlus_I64_3) X(ExecUnPlus_COLOR) X(ExecUnPlus_FLOAT) X(ExecUnPlus_INT64)               \
  X(ExecUnPlus_INT) X(ExecUnPlus_VARIANT)                                                      \
  X(ExecInc_I64_3) X(ExecInc_COLOR) X(ExecInc_FLOAT) X(ExecInc_INT64) X(ExecInc_INT)            \
  X(ExecInc_VARIANT)                                                                           \
  X(ExecDec_I64_3) X(ExecDec_COLOR) X(ExecDec_FLOAT) X(ExecDec_INT64) X(ExecDec_INT)            \
  X(ExecDec_VARIANT)                                                                           \
  X(Exec_Dot_I64_3) X(Exec_Dot) X(ExecDot_VARIANT) X(ExecCross_I64_3) X(Exec_Cross)             \
  X(ExecCross_VARIANT)                                                                         \
  X(COP_ExecMulEq_INT64) X(COP_ExecMulEq_INT) X(COP_ExecDivEq_INT64) X(COP_ExecMinusEq_INT64)   \
  X(COP_ExecMinusEq_INT) X(COP_ExecPlusEq_INT64) X(COP_ExecPlusEq_INT) X(COP_ExecEq_INT)        \
  X(COP_ExecEq_FLOAT) X(COP_ExecNotEq_INT64) X(COP_ExecEqEq_INT64) X(COP_ExecMoreEq_INT64)      \
  X(COP_ExecMore_INT64) X(COP_ExecMore_INT) X(COP_ExecLessEq_INT64) X(COP_ExecLess_INT64)       \
  X(COP_ExecLess_INT)                                                                          \
  X(ExecLess_STRING) X(ExecNotLess_STRING) X(ExecLessEq_STRING) X(ExecMore_STRING)              \
  X(ExecNotMore_STRING) X(ExecMoreEq_STRING)

// Logical not in place, one routine per variant type (service slots 800 + 8t).
#define ZAV_LOGNOT_ROUTINES(X)                                                                  \
  X(ExecLogNot_I64_3) X(ExecLogNot_COLOR) X(ExecLogNot_FLOAT) X(ExecLogNot_INT64)               \
  X(ExecLogNot_INT) X(ExecLogNot_VARIANT)

// The object layer's services that the tables carry or that are looked up
// by name (exec.h declares them).
#define ZAV_OBJECT_SERVICE_ROUTINES(X)                                                          \
  X(NewObject) X(CloneObject) X(release_obj) X(ReleaseFrameArrays) X(FreeVariants)              \
  X(FreeObjectLocals) X(ExecEqObj) X(IncSlotObjRef) X(CopyStringValue) X(FreeStrings)           \
  X(TryToFreeObject) X(ClearObjFreeList)

// The services of the try records and the small services that the tables
// carry (exec.h declares them).
#define ZAV_TRY_SERVICE_ROUTINES(X) X(ReportServiceError) X(AllocIntoSlot) X(ZAV_TryArm) X(ZAV_TryDisarm)

// Services of the module loader and runner that the tables carry (their
// routines are declared in exec.h).
#define ZAV_LOADER_SERVICE_ROUTINES(X) X(PrintValue) X(ThrCallPop) X(ThrCallPush)

// The defaults of ExecUpperEntries.
#define ZAV_UPPER_EMPTY_ROUTINES(X)                                                             \
  X(EmptyIncludeScript) X(EmptyQueryBlockEntry) X(EmptyBindLibraryImports)                      \
  X(EmptyReIncludeScript)

extern "C" {

#define ZAV_DECLARE_SERVICE(name) \
  ZAV_ENTRY uint64_t name(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
ZAV_UPPER_EMPTY_ROUTINES(ZAV_DECLARE_SERVICE)
#undef ZAV_DECLARE_SERVICE

}  // extern "C"

namespace zav::exec {

// ---------------------------------------------------------------------------
// Math routines of the built-in function table (numbers 1 to 46)
// ---------------------------------------------------------------------------
//
// Built-in entry convention: the address of an array of argument pointers,
// the argument count (ignored) and the result record, whose value word is
// at byte 24 (three words from there for a three-component result). Each
// routine returns the last word it stored.
typedef uint64_t (*MathRoutine)(uint64_t* const* args, int64_t count, uint64_t* result);
// The routine of math number n (1..46), null for 0, 27, 28, 29 and 44.
MathRoutine MathRoutineAt(uint64_t n);
constexpr uint64_t kMathNumbers = 47;

// ---------------------------------------------------------------------------
// Host seam
// ---------------------------------------------------------------------------

struct ExecHostOps {
  int64_t (*now_ms)();       // monotonic milliseconds
  int64_t (*now_seconds)();  // seconds of the fault tests' warm-up clock
};
extern ExecHostOps ExecHost;
ExecHostOps ExecDefaultHost();

// The context the calling thread runs on behalf of: the first context of
// its entry-frame chain (at most 16 links, each an aligned address above
// 0x10000) that is a live script context (its self word names it) other
// than the calling one; null when there is none.
ThreadContext* OtherEntryContext(const ThreadContext* calling);

// Step 14 of the link step: the shared-class checks, the completion of
// virtual slots (twice) and the binary bases of module fi's classes.
void CompleteClasses(TScriptExec* exec, uint64_t fi);
// The record of class number `number` of module fi, or null.
ModuleClassRecord* ClassRecord(TScriptExec* exec, uint64_t fi, uint64_t number);
// The name of a class record ("" when it has none).
const char* ClassName(TScriptExec* exec, const ModuleClassRecord* record);

// A record of a module's debug information (debugTable, debugIndex): a
// function, an item nested in one, or a class.
struct DebugRecord {
  DebugRecord* link;     // next record of its code-index chain
  uint64_t entry;        // start address (code base + offset)
  const char* text;      // the name the record carries, or null
  uint64_t kind;
  uint64_t number;
  uint64_t length;       // bytes of code the record covers
  DebugRecord* parent;   // the function or class the record is nested in
  DebugRecord* sibling;  // next record nested in the same parent
  uint8_t flag;          // 1 for a record of kind 1
  uint8_t pad[7];
};
// A class of the debug information (the executive's class-name hash).
struct DebugClass {
  DebugClass* next;
  const char* name;
};
// Debug-information record kinds with fixed layouts.
constexpr uint64_t kDebugOrigin = 1, kDebugItem = 4, kDebugSkip = 5, kDebugAdvance = 7,
                   kDebugEnd = 9, kDebugClass = 10;

// The executive-semaphore waits the calling thread has made (of every
// executive), for the tests that count where an operation locks.
uint64_t ExecSemaphoreWaitsHere();

// Drops one reference of the object at body whose entry is given and
// releases the object when its count reaches zero; 1 when it did.
uint64_t DecObjRef(uint64_t body, ObjEntry* entry);

// Trace flushers running now (for the tests).
extern volatile int64_t TraceFlushersLive;

// The semaphore of the function-table free list, made on first use.
uint64_t FuncTableSemaphore();
// Stores the routine of every filled cell into ExecFuncTemplate.
void FillTypedOpTemplate();
// The function table that binds to module fi of record m: a table of
// AllocExecFuncTable(guard) with the module's code base (word 230), data
// (228) and index (260), and the stack-block word (234) as a new table has
// it, also when the table comes from the free list and its last user left
// another module's index or a stack block there.
ExecFuncTable* AllocModuleFuncTable(uint8_t guard, const ModuleRecord& m, uint64_t fi);

// Whether the calling thread must keep off a module's own function table:
// another thread took it (the one that runs the module's code).
bool ForeignTable(const ExecFuncTable* t);
// The calling thread's table for a run of module fi's code on its own
// thread (calls/native_object_calls.cpp): the words as the module's own
// table gives them to a run, with the stack-data pair and block
// stack_words, the object and the ThreadObject variable of g, on context c.
// Taken from what the thread keeps (a nested run takes one for itself);
// GiveBackForeignTable ends the run's use.
ExecFuncTable* TakeForeignTable(TScriptExec* exec, const ModuleRecord& m, uint64_t fi, uint64_t object,
                                const uint64_t stack_words[3], ExecTableBlock* g, ThreadContext* c);
void GiveBackForeignTable(ExecFuncTable* t);

// The first word of the storage of the global that the executive keeps by
// that name (the length bytes of name, compared whole): the nearest to the
// head of its shared-global list. False when none has the name.
bool NamedGlobalWord(TScriptExec* exec, const char* name, uint64_t length, uint64_t* word);

// ExecPrivateCall's run; with keep_tables, the function table and the
// external-location block are the ones the calling thread keeps for such
// runs when no run of the thread has them (a destructor's run).
ThreadContext* PrivateCallOn(TScriptExec* exec, uint64_t stack_block, uint64_t code_offset,
                             uint64_t frame, ModuleDataBlock* data_block, uint64_t index,
                             uint64_t object, bool keep_tables);
// Whether ExecProcessEnds has been called: what a thread keeps is then
// left to the process's end.
bool ExecProcessEnding();
// The contexts that threads made of their own for CallZAV calls on contexts
// other threads were running on (native_object_calls.cpp) go with their
// thread, or with their executive: ExecForgetOwnContexts gives back exec's.
// ExecOwnContextsForTest: how many the thread (its CurThreadId) keeps.
void ExecForgetOwnContexts(const TScriptExec* exec);
uint64_t ExecOwnContextsForTest(uint64_t thread);

// A private data block's data area (size bytes) of module fi as the image
// initialises it: zeroed, linked (LinkSharedGlobals) and given the initial
// values, or a copy of the bytes an earlier such link made when nothing
// has changed since that it depends on (linking/shared_globals.cpp). fi
// names a module with an image. With alone, inside a window of the thread
// alone, where nobody else takes the lock of the kept bytes: without it.
void PreparePrivateGlobals(TScriptExec* exec, uint64_t g, uint64_t fi, uint64_t size, bool alone = false);
// False when the walk of FreeModuleDataBlock over module fi's string
// globals is known to find none a private block owns (alone as above).
bool PrivateGlobalsMayOwnStrings(const TScriptExec* exec, uint64_t fi, bool alone = false);
// Forgets what PreparePrivateGlobals kept for module fi of exec (every
// module with kAllModules): the module is reloaded, or the executive ends.
constexpr uint64_t kAllModules = ~uint64_t{0};
void ForgetPrivateGlobals(const TScriptExec* exec, uint64_t fi);
// Frees what the link step gave every module of exec (its globals, its
// external-location data, its data instances) and the per-thread copies
// of module globals: the executive ends.
void FreeModuleLinkData(TScriptExec* exec);
// Frees the nodes of exec's list of binary classes (the descriptors they
// name stay their plug-ins'): the executive ends.
void FreeBinaryClassList(TScriptExec* exec);
// Copies size bytes of a module's globals that the code running on them
// may be changing meanwhile (another thread's copy of them is being made):
// each 16 bytes under the address stripes of the slots that can reach into
// them (one that starts there, or one of up to 24 bytes that starts in the
// 16 before), which every change of a text or variant slot holds, and each
// word whole. No text slot of the copy is half written, and none names a
// chunk of the master's: a text the master's slot owns is copied into a
// chunk that the copy's slot owns, so that the master's later changes and
// frees leave the copy as it was taken, and the copy's own changes and
// frees leave the master alone.
// LiveCopyHookForTest: a routine run after each 16 bytes copied, with
// their address, while the copy holds their stripes.
void CopyLiveGlobals(void* to, const void* from, uint64_t size);
void LiveCopyHookForTest(void (*hook)(uint64_t));
// Such a copy (size bytes at words) holds what its words name as the
// master's words do, and marks in one bit per word (CopyMarkBytes(size)
// bytes at marks, zeroed by the caller) each word whose count is the
// copy's when it goes. HoldCopiedWords, under the executive semaphore
// (under which the master's last count goes): the copy takes a count of
// its own of each live array and object its words name, and marks those
// words. GiveBackCopiedWords, when nothing runs on the copy any more and
// without the semaphore (a release may run a destructor): the texts the
// copy's words own go back, then the count for what each marked word names
// by then. GiveBackHookForTest: a routine run by each give-back with the
// number of words it walks.
uint64_t CopyMarkBytes(uint64_t size);
void HoldCopiedWords(TScriptExec* exec, const uint64_t* words, uint64_t size, uint64_t* marks);
void GiveBackCopiedWords(TScriptExec* exec, uint64_t* words, uint64_t size, const uint64_t* marks);
void GiveBackHookForTest(void (*hook)(uint64_t));

}  // namespace zav::exec
