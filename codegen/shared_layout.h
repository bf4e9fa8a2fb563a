// The byte offsets generated code shares with the engine: the words of the
// thread context (r13, x21), of the module's ExecFuncTable (r12, x20) and
// the entries of the ExecServiceTable its word 225 names. Each offset is
// taken from its struct, so it exists once; the literal beside it pins the
// value the generated sequences were written for. Emitters use these names
// in place of bare displacements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/executive.h"
#include "exec/modules.h"
#include "exec/threads.h"
#include "platform/thread_context.h"

namespace zav {

// ---------------------------------------------------------------------------
// Thread-context words
// ---------------------------------------------------------------------------

// The result places of a call, by the value's type.
constexpr int64_t kCtxStrResultLen = offsetof(ThreadContext, StrResultLen);
constexpr int64_t kCtxResult = offsetof(ThreadContext, Result);
constexpr int64_t kCtxResultAux = offsetof(ThreadContext, ResultAux);
constexpr int64_t kCtxVariantResult = offsetof(ThreadContext, VariantResult);
static_assert(kCtxStrResultLen == 0 && kCtxResult == 0x18 && kCtxResultAux == 0x28 &&
              kCtxVariantResult == 0x48);

// The current source line, stored before every statement.
constexpr int64_t kCtxSourceLine = offsetof(ThreadContext, SourceLine);
static_assert(kCtxSourceLine == 0x1a8);

// The running module's per-thread data block (the static data, the record
// that receives library handles, the data-area temporaries) and its data
// base.
constexpr int64_t kCtxModuleData = offsetof(ThreadContext, ModuleData);
constexpr int64_t kCtxConstBase = offsetof(ThreadContext, ConstBase);
constexpr int64_t kCtxThreadWorkBlock = offsetof(ThreadContext, ThreadWorkBlock);
static_assert(kCtxModuleData == 0x1e8 && kCtxConstBase == 0x1f8 && kCtxThreadWorkBlock == 0x200);

// Scratch words of compiled code: the address of a variant whose member is
// looked up late, the flag of the last compiled comparison (1 when the last
// && was false), and one operand word.
constexpr int64_t kCtxVariantAddr = offsetof(ThreadContext, VariantAddr);
constexpr int64_t kCtxCmpFlag = offsetof(ThreadContext, CmpFlag);
constexpr int64_t kCtxScratch = offsetof(ThreadContext, Scratch);
static_assert(kCtxVariantAddr == 0x208 && kCtxCmpFlag == 0x210 && kCtxScratch == 0x218);

// The per-thread function-pointer table, the external-location block, the
// innermost compiled frame and the stack-data record.
constexpr int64_t kCtxFptPtr = offsetof(ThreadContext, FptPtr);
constexpr int64_t kCtxExtLocPtr = offsetof(ThreadContext, ExtLocPtr);
constexpr int64_t kCtxFrameLink = offsetof(ThreadContext, FrameLink);
constexpr int64_t kCtxStackDataRec = offsetof(ThreadContext, StackDataRec);
constexpr int64_t kCtxThreadObjPtr = offsetof(ThreadContext, ThreadObjPtr);
static_assert(kCtxFptPtr == 0x230 && kCtxExtLocPtr == 0x238 && kCtxFrameLink == 0x240 &&
              kCtxStackDataRec == 0x248 && kCtxThreadObjPtr == 0x260);

// The running module's code base; the 1-based virtual slot of a method call
// in progress and that slot (0-based) times the 24 bytes of a table entry;
// the return type dispatch by declaration prepared (saved across a call).
constexpr int64_t kCtxCodeBase = offsetof(ThreadContext, CodeBase);
constexpr int64_t kCtxPendingVirtualSlot = offsetof(ThreadContext, PendingVirtualSlot);
constexpr int64_t kCtxVirtualSlotBytes = offsetof(ThreadContext, VirtualSlotBytes);
constexpr int64_t kCtxCalleeRetType = offsetof(ThreadContext, CalleeRetType);
static_assert(kCtxCodeBase == 0x288 && kCtxPendingVirtualSlot == 0x290 &&
              kCtxVirtualSlotBytes == 0x2d8 && kCtxCalleeRetType == 0x2a0);

// The thread's execTable block, where ARM64 code finds the thread-local
// variables.
constexpr int64_t kCtxExecTable = offsetof(ThreadContext, ExecTable);
static_assert(kCtxExecTable == 0x2f0);

// What an object assignment into a frame slot reads in line: the block's
// current executive, the one-thread word and busy count the end of the
// one-thread state clears and waits out, and the executive's object table
// and its count of entries handed out.
constexpr int64_t kBlockCurrentExec = offsetof(ExecTableBlock, CurExec);
constexpr int64_t kBlockAloneOn = offsetof(ExecTableBlock, ArrAloneOn);
constexpr int64_t kBlockAloneBusy = offsetof(ExecTableBlock, ArrAloneBusy);
constexpr int64_t kExecObjTable = offsetof(TScriptExec, ObjTable);
constexpr int64_t kExecObjCount = offsetof(TScriptExec, ObjCount);
static_assert(kBlockCurrentExec == 0 && kBlockAloneOn == 0x2a8 && kBlockAloneBusy == 0x2b0 && kExecObjTable == 0x20 &&
              kExecObjCount == 0x890);

// ---------------------------------------------------------------------------
// ExecFuncTable words, as byte offsets
// ---------------------------------------------------------------------------

constexpr int64_t kEftServiceTable = offsetof(ExecFuncTable, ServiceTable);
constexpr int64_t kEftPreparedFrame = offsetof(ExecFuncTable, PreparedFrame);
constexpr int64_t kEftCopyStringValue = offsetof(ExecFuncTable, CopyStringValue);
constexpr int64_t kEftAllocStackData = offsetof(ExecFuncTable, AllocStackData);
constexpr int64_t kEftMathTable = offsetof(ExecFuncTable, MathTable);
constexpr int64_t kEftSetExtVar = offsetof(ExecFuncTable, SetExtVar);
constexpr int64_t kEftCallRegisteredHandler = offsetof(ExecFuncTable, CallRegisteredHandler);
constexpr int64_t kEftExecConvert = offsetof(ExecFuncTable, ExecConvert);
constexpr int64_t kEftFreeCh = offsetof(ExecFuncTable, FreeCh);
// The trace ring of a traced run: its index mask, write position and buffer.
constexpr int64_t kEftMovesCall = offsetof(ExecFuncTable, MovesCall);
constexpr int64_t kEftTraceMask = offsetof(ExecFuncTable, TraceMask);
constexpr int64_t kEftTracePos = offsetof(ExecFuncTable, TracePos);
constexpr int64_t kEftTraceBuf = offsetof(ExecFuncTable, TraceBuf);
static_assert(kEftTraceMask == 0x960 && kEftTracePos == 0x968 && kEftTraceBuf == 0x970);
static_assert(kEftServiceTable == 1800 && kEftPreparedFrame == 1808 && kEftCopyStringValue == 1848 &&
              kEftAllocStackData == 1864 && kEftMathTable == 1896 && kEftSetExtVar == 1904 &&
              kEftCallRegisteredHandler == 1912 && kEftExecConvert == 1920 && kEftFreeCh == 2024);

// ---------------------------------------------------------------------------
// ExecServiceTable entries, as byte offsets
// ---------------------------------------------------------------------------

constexpr int64_t kSvcNewObject = offsetof(ExecServiceTable, NewObject);
constexpr int64_t kSvcCloneObject = offsetof(ExecServiceTable, CloneObject);
constexpr int64_t kSvcLinkImportedGlobalsOnce = offsetof(ExecServiceTable, LinkImportedGlobalsOnce);
static_assert(kSvcLinkImportedGlobalsOnce == 112);
constexpr int64_t kSvcExecEqObjFast = offsetof(ExecServiceTable, ExecEqObjFast);
constexpr int64_t kSvcExecMoveObj = offsetof(ExecServiceTable, ExecMoveObj);
constexpr int64_t kSvcExecReturnObj = offsetof(ExecServiceTable, ExecReturnObj);
constexpr int64_t kSvcArrayGet = offsetof(ExecServiceTable, ArrayGet);
constexpr int64_t kSvcArraySet = offsetof(ExecServiceTable, ArraySet);
constexpr int64_t kSvcGetObjMemberByName = offsetof(ExecServiceTable, GetObjMemberByName);
constexpr int64_t kSvcArrayStoreTyped = offsetof(ExecServiceTable, ArrayStoreTyped);
constexpr int64_t kSvcReportServiceError = offsetof(ExecServiceTable, ReportServiceError);
constexpr int64_t kSvcCheckFuncDecl = offsetof(ExecServiceTable, CheckFuncDecl);
constexpr int64_t kSvcResolveGlobalFuncByName = offsetof(ExecServiceTable, ResolveGlobalFuncByName);
constexpr int64_t kSvcQueryBlockEntry = offsetof(ExecServiceTable, QueryBlockEntry);
constexpr int64_t kSvcBindLibraryImports = offsetof(ExecServiceTable, BindLibraryImports);
constexpr int64_t kSvcAllocIntoSlot = offsetof(ExecServiceTable, AllocIntoSlot);
constexpr int64_t kSvcExecEqObj = offsetof(ExecServiceTable, ExecEqObj);
constexpr int64_t kSvcCArrayIndexRefused = offsetof(ExecServiceTable, CArrayIndexRefused);
constexpr int64_t kSvcDivNegLog = offsetof(ExecServiceTable, DivNegLog);
constexpr int64_t kSvcVariantAssign = offsetof(ExecServiceTable, VariantAssign);
constexpr int64_t kSvcPlainNumberCopies = offsetof(ExecServiceTable, PlainNumberCopies);
constexpr int64_t kSvcGrowLocks = offsetof(ExecServiceTable, GrowLocks);
static_assert(kSvcVariantAssign == 232 && kSvcPlainNumberCopies == 240 && kSvcGrowLocks == 264);
// The Eq cell of type t is the table's word at kEftEqCells + 8 t.
constexpr int64_t kEftEqCells = offsetof(ExecFuncTable, Cells) + 8 * 31;
static_assert(kEftEqCells == 0x100);
static_assert(kSvcNewObject == 8 && kSvcCloneObject == 16 && kSvcExecEqObjFast == 48 && kSvcExecMoveObj == 40 &&
              kSvcArrayGet == 56 && kSvcArraySet == 64 && kSvcGetObjMemberByName == 72 &&
              kSvcReportServiceError == 80 && kSvcCheckFuncDecl == 104 &&
              kSvcResolveGlobalFuncByName == 120 && kSvcQueryBlockEntry == 128 &&
              kSvcBindLibraryImports == 152 && kSvcAllocIntoSlot == 160 && kSvcArrayStoreTyped == 208 && kSvcExecEqObj == 216 &&
              kSvcCArrayIndexRefused == 776 && kSvcDivNegLog == 896);

}  // namespace zav
