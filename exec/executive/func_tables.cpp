// The function-table template with its typed-operation cells, the service
// words and service table of a module's copy, the free list of table blocks,
// the type-size table and the operation name list.
#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"

namespace zav {

ExecFuncTable ExecFuncTemplate = {};

// Entry 0 is type code 0; entry 1 + i is type index i (GetTypeSize's view).
const uint64_t ExecTypeSizeTable[36] = {
    0,                                                                    // code 0
    24, 24, 24, 8, 8, 8, 16, 24, 16,                                      // codes 1..9
    8,  8,  8,  8, 8, 8, 8,  8,  8,  8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // codes 10..30
    0,  8,  0,  0, 0,                                                     // codes 31..35
};

ExecUpperEntries g_ExecUpperEntries = {
    reinterpret_cast<uint64_t>(&EmptyIncludeScript),
    reinterpret_cast<uint64_t>(&EmptyQueryBlockEntry),
    reinterpret_cast<uint64_t>(&EmptyBindLibraryImports),
    reinterpret_cast<uint64_t>(&EmptyReIncludeScript),
    reinterpret_cast<uint64_t>(&GetExtVar),  // the external-variable read, with its own thunk
    0,  // the arena engine stores its pointer check at start-up (ArenaEngineInstall)
};

namespace exec {
namespace {

// The routine of every cell, by row and column (I64_3, the two three-double
// columns, FLOAT, INT64, INT, STRING, VARIANT); null for an empty cell. The
// routines have several argument forms, so the grid holds their addresses.
typedef const void* TypedOp;
#define Z nullptr
#define F(routine) reinterpret_cast<TypedOp>(&routine)
const TypedOp kCellGrid[kTypedOpRows][kTypedOpColumns] = {
    {F(ExecMulEq_I64_3), F(ExecMulEq_COLOR), F(ExecMulEq_COLOR), F(ExecMulEq_FLOAT),
     F(COP_ExecMulEq_INT64), F(COP_ExecMulEq_INT), Z, F(ExecMulEq_VARIANT)},
    {F(ExecDivEq_I64_3), F(ExecDivEq_COLOR), F(ExecDivEq_COLOR), F(ExecDivEq_FLOAT),
     F(COP_ExecDivEq_INT64), F(ExecDivEq_INT), Z, F(ExecDivEq_VARIANT)},
    {F(ExecMinusEq_I64_3), F(ExecMinusEq_COLOR), F(ExecMinusEq_COLOR), F(ExecMinusEq_FLOAT),
     F(COP_ExecMinusEq_INT64), F(COP_ExecMinusEq_INT), Z, F(ExecMinusEq_VARIANT)},
    {F(ExecPlusEq_I64_3), F(ExecPlusEq_COLOR), F(ExecPlusEq_COLOR), F(ExecPlusEq_FLOAT),
     F(COP_ExecPlusEq_INT64), F(COP_ExecPlusEq_INT), F(ExecPlusEq_STRING), F(ExecPlusEq_VARIANT)},
    {F(ExecEq_I64_3), F(ExecEq_COLOR), F(ExecEq_COLOR), F(COP_ExecEq_FLOAT), F(ExecEq_INT64),
     F(COP_ExecEq_INT), F(ExecEq_STRING), F(ExecEq_VARIANT)},
    {Z, Z, Z, F(ExecLogOr_FLOAT), F(ExecLogOr_INT64), F(ExecLogOr_INT), Z, F(ExecLogOr_VARIANT)},
    {Z, Z, Z, Z, F(ExecLogAnd_INT64), F(ExecLogAnd_INT), Z, F(ExecLogAnd_VARIANT)},
    {F(ExecBior_I64_3), Z, Z, Z, F(ExecBior_INT64), F(ExecBior_INT), Z, F(ExecBior_VARIANT)},
    {F(ExecBeor_I64_3), Z, Z, Z, F(ExecBeor_INT64), F(ExecBeor_INT), Z, F(ExecBeor_VARIANT)},
    {F(ExecAnd_I64_3), Z, Z, Z, F(ExecAnd_INT64), F(ExecAnd_INT), Z, F(ExecAnd_VARIANT)},
    {F(ExecNotEq_I64_3), F(ExecNotEq_COLOR), F(ExecNotEq_COLOR), F(ExecNotEq_FLOAT),
     F(COP_ExecNotEq_INT64), F(ExecNotEq_INT), F(ExecNotEq_STRING), F(ExecNotEq_VARIANT)},
    {F(ExecEqEq_I64_3), F(ExecEqEq_COLOR), F(ExecEqEq_COLOR), F(ExecEqEq_FLOAT),
     F(COP_ExecEqEq_INT64), F(ExecEqEq_INT), F(ExecEqEq_STRING), F(ExecEqEq_VARIANT)},
    {Z, Z, Z, F(ExecMoreEq_FLOAT), F(COP_ExecMoreEq_INT64), F(ExecMoreEq_INT), F(ExecMoreEq_STRING),
     F(ExecMoreEq_VARIANT)},
    {Z, Z, Z, F(ExecNotMore_FLOAT), F(ExecNotMore_INT64), F(ExecNotMore_INT), F(ExecNotMore_STRING),
     F(ExecNotMore_VARIANT)},
    {Z, Z, Z, F(ExecMore_FLOAT), F(COP_ExecMore_INT64), F(COP_ExecMore_INT), F(ExecMore_STRING),
     F(ExecMore_VARIANT)},
    {Z, Z, Z, F(ExecLessEq_FLOAT), F(COP_ExecLessEq_INT64), F(ExecLessEq_INT), F(ExecLessEq_STRING),
     F(ExecLessEq_VARIANT)},
    {Z, Z, Z, F(ExecNotLess_FLOAT), F(ExecNotLess_INT64), F(ExecNotLess_INT), F(ExecNotLess_STRING),
     F(ExecNotLess_VARIANT)},
    {Z, Z, Z, F(ExecLess_FLOAT), F(COP_ExecLess_INT64), F(COP_ExecLess_INT), F(ExecLess_STRING),
     F(ExecLess_VARIANT)},
    {F(ExecRShift_I64_3), Z, Z, Z, F(ExecRShift_INT64), F(ExecRShift_INT), Z,
     F(ExecRShift_VARIANT)},
    {F(ExecLShift_I64_3), Z, Z, Z, F(ExecLShift_INT64), F(ExecLShift_INT), Z,
     F(ExecLShift_VARIANT)},
    {F(ExecMod_I64_3), F(ExecMod_COLOR), F(ExecMod_COLOR), F(ExecMod_FLOAT), F(ExecMod_INT64),
     F(ExecMod_INT), Z, F(ExecMod_VARIANT)},
    {F(ExecUnNot_I64_3), F(ExecUnNot_COLOR), F(ExecUnNot_COLOR), F(ExecUnNot_FLOAT),
     F(ExecUnNot_INT64), F(ExecUnNot_INT), Z, F(ExecUnNot_VARIANT)},
    {F(ExecUnMinus_I64_3), F(ExecUnMinus_COLOR), F(ExecUnMinus_COLOR), F(ExecUnMinus_FLOAT),
     F(ExecUnMinus_INT64), F(ExecUnMinus_INT), Z, F(ExecUnMinus_VARIANT)},
    {F(ExecUnPlus_I64_3), F(ExecUnPlus_COLOR), F(ExecUnPlus_COLOR), F(ExecUnPlus_FLOAT),
     F(ExecUnPlus_INT64), F(ExecUnPlus_INT), Z, F(ExecUnPlus_VARIANT)},
    {F(ExecInc_I64_3), F(ExecInc_COLOR), F(ExecInc_COLOR), F(ExecInc_FLOAT), F(ExecInc_INT64),
     F(ExecInc_INT), Z, F(ExecInc_VARIANT)},
    {F(ExecDec_I64_3), F(ExecDec_COLOR), F(ExecDec_COLOR), F(ExecDec_FLOAT), F(ExecDec_INT64),
     F(ExecDec_INT), Z, F(ExecDec_VARIANT)},
    {Z, F(Exec_Dot), F(Exec_Dot), Z, Z, Z, Z, F(ExecDot_VARIANT)},
    {Z, F(Exec_Cross), F(Exec_Cross), Z, Z, Z, Z, F(ExecCross_VARIANT)},
};
#undef F
#undef Z

template <typename F>
uint64_t Addr(F* routine) {
  return reinterpret_cast<uint64_t>(routine);
}

// The stack-data pair of words 233 and 232.
void SetStackDataPair(ExecFuncTable* table, uint8_t guard) {
  if (guard != 0) {
    table->AllocStackData = Addr(&AllocStackDataGuarded);
    table->FreeStackData = Addr(&FreeStackDataGuarded);
  } else {
    table->AllocStackData = Addr(&AllocStackData);
    table->FreeStackData = Addr(&FreeStackData);
  }
}

// A new service table with every slot its routine (the rest stay 0).
ExecServiceTable* NewServiceTable() {
  auto* s = static_cast<ExecServiceTable*>(AllocSFill(sizeof(ExecServiceTable), 0));
  g_StrUtil.ZeroMem(s, sizeof(ExecServiceTable));
  s->NewObject = Addr(&NewObject);
  s->CloneObject = Addr(&CloneObject);
  s->PrintValue = Addr(&PrintValue);
  s->IncludeScript = g_ExecUpperEntries.IncludeScript;
  s->ExecMoveObj = Addr(&ExecMoveObj);
  s->ExecReturnObj = Addr(&ExecReturnObj);
  s->ExecEqObjFast = Addr(&ExecEqObjFast);
  s->ArrayGet = Addr(&ArrayGetFromStack);
  s->ArraySet = Addr(&ArraySetFromStack);
  s->GetObjMemberByName = Addr(&GetObjMemberByNameInCode);
  s->ReportServiceError = Addr(&ReportServiceError);
  s->ReleaseObj = Addr(&release_obj);
  s->ReleaseFrameArrays = Addr(&ReleaseFrameArrays);
  s->CheckFuncDecl = Addr(&check_func_decl);
  s->LinkImportedGlobalsOnce = Addr(&LinkImportedGlobalsOnce);
  s->ResolveGlobalFuncByName = Addr(&ResolveGlobalFuncByName);
  s->QueryBlockEntry = g_ExecUpperEntries.QueryBlockEntry;
  s->BindLibraryImports = g_ExecUpperEntries.BindLibraryImports;
  s->AllocIntoSlot = Addr(&AllocIntoSlot);
  s->ReIncludeScript = g_ExecUpperEntries.ReIncludeScript;
  s->FreeVariants = Addr(&FreeVariants);
  s->FreeObjectLocals = Addr(&FreeObjectLocals);
  s->ArrayStoreTyped = Addr(&ArrayStoreTyped);
  s->ExecEqObj = Addr(&ExecEqObj);
  s->ForeachStep = Addr(&ForeachStep);
  s->VariantAssign = Addr(&ExecEq_VARIANT);
  s->PlainNumberCopies[0] = Addr(&COP_ExecEq_FLOAT);  // as the typed store's PlainCopies
  s->PlainNumberCopies[1] = Addr(&ExecEq_INT64);
  s->PlainNumberCopies[2] = Addr(&COP_ExecEq_INT);
  s->GrowLocks = reinterpret_cast<uint64_t>(&g_GrowLocks[0]);
  s->CArrayIndexRefused = Addr(&CArrayIndexRefused);
  s->LogNot[kTypeI64_3] = Addr(&ExecLogNot_I64_3);
  s->LogNot[kTypeColor] = Addr(&ExecLogNot_COLOR);
  s->LogNot[kTypeVector] = Addr(&ExecLogNot_COLOR);
  s->LogNot[kTypeFloat] = Addr(&ExecLogNot_FLOAT);
  s->LogNot[kTypeInt64] = Addr(&ExecLogNot_INT64);
  s->LogNot[kTypeInt] = Addr(&ExecLogNot_INT);
  s->LogNot[kTypeVariant] = Addr(&ExecLogNot_VARIANT);
  s->TryArm = Addr(&ZAV_TryArm);
  s->TryDisarm = Addr(&ZAV_TryDisarm);
  s->SetJmp = Addr(&platform_sigsetjmp);
  s->DivNegLog = Addr(&DivNegLog);
  s->IncSlotObjRef = Addr(&IncSlotObjRef);
  return s;
}

bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

struct NamedRoutine {
  const char* name;
  uint64_t address;
};

#define ZAV_NAMED(name) {#name, reinterpret_cast<uint64_t>(&name)},
const NamedRoutine kNamedRoutines[] = {
    ZAV_TYPED_OP_ROUTINES(ZAV_NAMED) ZAV_LOGNOT_ROUTINES(ZAV_NAMED)
        ZAV_OBJECT_SERVICE_ROUTINES(ZAV_NAMED)
            ZAV_TRY_SERVICE_ROUTINES(ZAV_NAMED)
            ZAV_LOADER_SERVICE_ROUTINES(ZAV_NAMED)
            ZAV_NAMED(ExecEqObjFast) ZAV_NAMED(ExecMoveObj) ZAV_NAMED(ExecReturnObj) ZAV_NAMED(ArrayGet) ZAV_NAMED(ArraySet) ZAV_NAMED(ArrayGetFromStack) ZAV_NAMED(ArraySetFromStack) ZAV_NAMED(ArrayStoreTyped) ZAV_NAMED(ArrayIterNext) ZAV_NAMED(ForeachStep) ZAV_NAMED(CArrayIndexRefused) ZAV_NAMED(DivNegLog) ZAV_NAMED(ExecConvert)
                ZAV_NAMED(ExecLogAnd_FLOAT) ZAV_NAMED(AllocStackData) ZAV_NAMED(FreeStackData)
                    ZAV_NAMED(AllocStackDataGuarded) ZAV_NAMED(FreeStackDataGuarded)
                        ZAV_NAMED(LinkImportedGlobalsOnce) ZAV_NAMED(ResolveGlobalFuncByName)
                            ZAV_NAMED(check_func_decl)
    // The member lookup's entry for compiled code, which adds its context.
    {"GetObjMemberByName", reinterpret_cast<uint64_t>(&GetObjMemberByNameInCode)}};
#undef ZAV_NAMED

#define ZAV_NAME_TEXT(name) #name,
const char* const kOpNames[] = {ZAV_TYPED_OP_ROUTINES(ZAV_NAME_TEXT) "AllocStackData",
                                "FreeStackData", "COP_MemCopy", "COP_ZeroMem", "COP_StrCopy"};
#undef ZAV_NAME_TEXT
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == 150);

}  // namespace

// One store per filled cell; every executive writes the same values.
void FillTypedOpTemplate() {
  for (uint64_t row = 0; row < kTypedOpRows; ++row) {
    for (uint64_t column = 0; column < kTypedOpColumns; ++column) {
      TypedOp routine = kCellGrid[row][column];
      if (routine != nullptr)
        ExecFuncTemplate.Cells[TypedOpCellWord(row, column + 1) - 1] =
            reinterpret_cast<uint64_t>(routine);
    }
  }
  ArrAloneEqCellsWritten();
}

uint64_t FuncTableSemaphore() {
  // Made once, published with release by CeCreateSemaphoreOnce.
  const uint64_t sem = __atomic_load_n(&g_ExecState.FuncTableSem, __ATOMIC_ACQUIRE);
  if (sem != 0) return sem;
  CeCreateSemaphoreOnce(&g_ExecState.FuncTableSem);
  return __atomic_load_n(&g_ExecState.FuncTableSem, __ATOMIC_ACQUIRE);
}

ExecFuncTable* AllocModuleFuncTable(uint8_t guard, const ModuleRecord& m, uint64_t fi) {
  ExecFuncTable* table = AllocExecFuncTable(guard);
  table->ModuleCodeBase = m.codeBase;
  table->ModuleDataBase = m.data;
  table->ModuleFI = fi;
  table->StackBlock = ExecFuncTemplate.StackBlock;
  return table;
}

}  // namespace exec
}  // namespace zav

using namespace zav;
using namespace zav::exec;

extern "C" {

// The table's FreeCh entry, a ZAV_ENTRY as every routine compiled code
// calls: the code frees a temporary's text with its pointer word pushed
// just before the call, 8 bytes off the alignment the C++ below may assume
// (aligned SSE spills). FreeCh itself is no entry, as C++ callers use it;
// the call is no tail call, which would hand FreeCh the stack as it came.
ZAV_ENTRY __attribute__((noinline)) int64_t ExecFreeChFromCode(uint64_t* var) {
  const int64_t result = FreeCh(var);
  __asm__ volatile("" ::: "memory");
  return result;
}


namespace {

// Whether the code's moves of the objects a new just made must call the
// move: while the counts are traced or the owner path is on, the move
// logs or takes that path, which in-line stores would skip. The
// switches are read here if no one has read them yet. Set once, when the
// block is made: a block taken again from the free list keeps its word
// (the switches are read once a run), and a call that takes a table
// pays nothing for it.
void SetMovesCall(ExecFuncTable* table) {
  (void)ExecSwitches();
  table->MovesCall = PlainCounts() ? 0 : 1;
}

}  // namespace

// The free list is touched only under its semaphore; a new block is filled
// after the semaphore is given back, since nobody else can see it yet.
ExecFuncTable* AllocExecFuncTable(uint8_t guard) {
  uint64_t sem = FuncTableSemaphore();
  uint32_t code = CeWaitForSemaphore(sem);
  uint64_t head = g_ExecState.FuncTableFree;
  if (head != 0) {
    g_ExecState.FuncTableFree = *reinterpret_cast<uint64_t*>(head + kFuncTableLinkOffset);
    auto* table = reinterpret_cast<ExecFuncTable*>(head);
    table->OwnerThread = CurThreadId();
    SetStackDataPair(table, guard);
    CeSetSemaphore(sem, code);
    return table;
  }
  CeSetSemaphore(sem, code);

  void* block = PgMemoryAlloc(kFuncTableBlockPages);
  if (block == nullptr) {
    platform_fprintf(
        platform_stderr,
        "ZAV fatal: AllocExecFuncTable: page allocation failed (PgMemAlloc %lu pages)\n",
        static_cast<unsigned long>(kFuncTableBlockPages));
    platform_fflush(platform_stderr);
    platform_exit(1);
  }
  auto* table = static_cast<ExecFuncTable*>(block);
  CopyBytes(table, &ExecFuncTemplate, sizeof(ExecFuncTable));
  ArrAloneEqCellsWritten();  // the Eq cells of a table at this address may have been others
  table->CallRegisteredHandler = g_ExecUpperEntries.CallRegisteredHandler;
  table->SetExtVar = Addr(&::SetExtVar);
  table->TypeSizes = reinterpret_cast<uint64_t>(&ExecTypeSizeTable[0]);
  SetStackDataPair(table, guard);
  table->ThrCallPop = Addr(&ThrCallPop);
  table->ThrCallPush = Addr(&ThrCallPush);
  table->CopyStringValue = Addr(&CopyStringValue);
  table->ExecConvert = Addr(&ExecConvert);
  table->ArenaPtrCheck = g_ExecUpperEntries.ArenaPtrCheck;
  table->FreeStrings = Addr(&FreeStrings);
  table->ServiceTable = reinterpret_cast<uint64_t>(NewServiceTable());
  table->FreeCh = Addr(&ExecFreeChFromCode);
  table->OwnerThread = CurThreadId();
  SetMovesCall(table);
  if (TraceOn != 0) {
    // The page allocator hands its pages out zeroed.
    void* ring = PgMemoryAlloc(static_cast<int64_t>(kTraceRingBytes / kPgPageSize));
    table->TraceBuf = reinterpret_cast<uint64_t>(ring);
    table->TracePos = 0;
    table->TraceMask = kTraceRingMask;
  }
  return table;
}

void FreeExecFuncTable(ExecFuncTable* table) {
  if (table == nullptr) return;
  uint64_t sem = FuncTableSemaphore();
  uint32_t code = CeWaitForSemaphore(sem);
  *reinterpret_cast<uint64_t*>(reinterpret_cast<uint64_t>(table) + kFuncTableLinkOffset) =
      g_ExecState.FuncTableFree;
  g_ExecState.FuncTableFree = reinterpret_cast<uint64_t>(table);
  CeSetSemaphore(sem, code);
}

const char* const* ExecOpNames(uint64_t* count) {
  if (count != nullptr) *count = sizeof(kOpNames) / sizeof(kOpNames[0]);
  return kOpNames;
}

uint64_t ExecTypedCellFilled(uint64_t word) {
  if (word < 1 || word > kTypedOpCellCount) return 0;
  return kCellGrid[(word - 1) / kTypedOpColumns][(word - 1) % kTypedOpColumns] != nullptr ? 1 : 0;
}

uint64_t ExecRoutineAddress(const char* name) {
  if (name == nullptr) return 0;
  for (const NamedRoutine& r : kNamedRoutines)
    if (SameName(r.name, name)) return r.address;
  return 0;
}

}  // extern "C"
