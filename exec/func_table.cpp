// The function-table template with its typed-operation cells, the service
// words and service table of a module's copy, the free list of table blocks,
// the type-size table and the operation name list.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

// Starts all zero. FillTypedOpTemplate puts the cell addresses in, and AllocExecFuncTable copies
// the whole of it into each newly built block, so it has to be filled before the first block is
// built. A later change does not reach blocks that already exist, not even when they are reused
// from the free list.
ExecFuncTable ExecFuncTemplate = {};

// Entry 0 is type code 0; entry 1 + i is type index i (GetTypeSize's view).
const uint64_t ExecTypeSizeTable[36] = {
    0,                                                          // code 0
    24, 24, 24, 8, 8, 8, 16, 24, 16,                            // codes 1..9
    8,  8,  8,  8, 8, 8, 8,  8,  8,  8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // codes 10..30
    0,  8,  0,  0,  0,                                          // codes 31..35
};

// These begin as the empty routines, so a table built early still holds callable addresses. The
// values are copied when a block and its service table are built; an entry replaced here
// afterwards shows only in blocks built later.
ExecUpperEntries g_ExecUpperEntries = {
    reinterpret_cast<uint64_t>(&EmptyIncludeScript),
    reinterpret_cast<uint64_t>(&EmptyQueryBlockEntry),
    reinterpret_cast<uint64_t>(&EmptyBindLibraryImports),
    reinterpret_cast<uint64_t>(&EmptyReIncludeScript),
    reinterpret_cast<uint64_t>(&EmptyCallRegisteredHandler),
    reinterpret_cast<uint64_t>(&EmptyArenaPtrCheck),
};

namespace exec {
namespace {

// One signature for every cell, unary operations included, which is what lets a single array hold
// them all.
typedef void (*TypedOp)(void*, void*, uint64_t, uint64_t);

// The routine of every cell, by row and column (I64_3, the two three-double
// columns, FLOAT, INT64, INT, STRING, VARIANT); null for an empty cell.
#define Z nullptr
// Position alone ties a routine to its operation and type, so rows and columns must keep the order
// that TypedOpCellWord counts in. A row left out at the end would still compile and read as nulls.
// Row 0 has Z in the STRING column, for example, so that word of the template is not written.
const TypedOp kCellGrid[kTypedOpRows][kTypedOpColumns] = {
    {ExecMulEq_I64_3, ExecMulEq_COLOR, ExecMulEq_COLOR, ExecMulEq_FLOAT, COP_ExecMulEq_INT64,
     COP_ExecMulEq_INT, Z, ExecMulEq_VARIANT},
    {ExecDivEq_I64_3, ExecDivEq_COLOR, ExecDivEq_COLOR, ExecDivEq_FLOAT, COP_ExecDivEq_INT64,
     ExecDivEq_INT, Z, ExecDivEq_VARIANT},
    {ExecMinusEq_I64_3, ExecMinusEq_COLOR, ExecMinusEq_COLOR, ExecMinusEq_FLOAT,
     COP_ExecMinusEq_INT64, COP_ExecMinusEq_INT, Z, ExecMinusEq_VARIANT},
    {ExecPlusEq_I64_3, ExecPlusEq_COLOR, ExecPlusEq_COLOR, ExecPlusEq_FLOAT, COP_ExecPlusEq_INT64,
     COP_ExecPlusEq_INT, ExecPlusEq_STRING, ExecPlusEq_VARIANT},
    {ExecEq_I64_3, ExecEq_COLOR, ExecEq_COLOR, COP_ExecEq_FLOAT, ExecEq_INT64, COP_ExecEq_INT,
     ExecEq_STRING, ExecEq_VARIANT},
    {Z, Z, Z, ExecLogOr_FLOAT, ExecLogOr_INT64, ExecLogOr_INT, Z, ExecLogOr_VARIANT},
    {Z, Z, Z, Z, ExecLogAnd_INT64, ExecLogAnd_INT, Z, ExecLogAnd_VARIANT},
    {ExecBior_I64_3, Z, Z, Z, ExecBior_INT64, ExecBior_INT, Z, ExecBior_VARIANT},
    {ExecBeor_I64_3, Z, Z, Z, ExecBeor_INT64, ExecBeor_INT, Z, ExecBeor_VARIANT},
    {ExecAnd_I64_3, Z, Z, Z, ExecAnd_INT64, ExecAnd_INT, Z, ExecAnd_VARIANT},
    {ExecNotEq_I64_3, ExecNotEq_COLOR, ExecNotEq_COLOR, ExecNotEq_FLOAT, COP_ExecNotEq_INT64,
     ExecNotEq_INT, ExecNotEq_STRING, ExecNotEq_VARIANT},
    {ExecEqEq_I64_3, ExecEqEq_COLOR, ExecEqEq_COLOR, ExecEqEq_FLOAT, COP_ExecEqEq_INT64,
     ExecEqEq_INT, ExecEqEq_STRING, ExecEqEq_VARIANT},
    {Z, Z, Z, ExecMoreEq_FLOAT, COP_ExecMoreEq_INT64, ExecMoreEq_INT, ExecMoreEq_STRING,
     ExecMoreEq_VARIANT},
    {Z, Z, Z, ExecNotMore_FLOAT, ExecNotMore_INT64, ExecNotMore_INT, ExecNotMore_STRING,
     ExecNotMore_VARIANT},
    {Z, Z, Z, ExecMore_FLOAT, COP_ExecMore_INT64, COP_ExecMore_INT, ExecMore_STRING,
     ExecMore_VARIANT},
    {Z, Z, Z, ExecLessEq_FLOAT, COP_ExecLessEq_INT64, ExecLessEq_INT, ExecLessEq_STRING,
     ExecLessEq_VARIANT},
    {Z, Z, Z, ExecNotLess_FLOAT, ExecNotLess_INT64, ExecNotLess_INT, ExecNotLess_STRING,
     ExecNotLess_VARIANT},
    {Z, Z, Z, ExecLess_FLOAT, COP_ExecLess_INT64, COP_ExecLess_INT, ExecLess_STRING,
     ExecLess_VARIANT},
    {ExecRShift_I64_3, Z, Z, Z, ExecRShift_INT64, ExecRShift_INT, Z, ExecRShift_VARIANT},
    {ExecLShift_I64_3, Z, Z, Z, ExecLShift_INT64, ExecLShift_INT, Z, ExecLShift_VARIANT},
    {ExecMod_I64_3, ExecMod_COLOR, ExecMod_COLOR, ExecMod_FLOAT, ExecMod_INT64, ExecMod_INT, Z,
     ExecMod_VARIANT},
    {ExecUnNot_I64_3, ExecUnNot_COLOR, ExecUnNot_COLOR, ExecUnNot_FLOAT, ExecUnNot_INT64,
     ExecUnNot_INT, Z, ExecUnNot_VARIANT},
    {ExecUnMinus_I64_3, ExecUnMinus_COLOR, ExecUnMinus_COLOR, ExecUnMinus_FLOAT,
     ExecUnMinus_INT64, ExecUnMinus_INT, Z, ExecUnMinus_VARIANT},
    {ExecUnPlus_I64_3, ExecUnPlus_COLOR, ExecUnPlus_COLOR, ExecUnPlus_FLOAT, ExecUnPlus_INT64,
     ExecUnPlus_INT, Z, ExecUnPlus_VARIANT},
    {ExecInc_I64_3, ExecInc_COLOR, ExecInc_COLOR, ExecInc_FLOAT, ExecInc_INT64, ExecInc_INT, Z,
     ExecInc_VARIANT},
    {ExecDec_I64_3, ExecDec_COLOR, ExecDec_COLOR, ExecDec_FLOAT, ExecDec_INT64, ExecDec_INT, Z,
     ExecDec_VARIANT},
    {Z, Exec_Dot, Exec_Dot, Z, Z, Z, Z, ExecDot_VARIANT},
    {Z, Exec_Cross, Exec_Cross, Z, Z, Z, Z, ExecCross_VARIANT},
};
#undef Z

// The template parameter takes a routine of any signature, so the tables can hold them all as
// plain 64-bit words.
template <typename F>
uint64_t Addr(F* routine) {
  return reinterpret_cast<uint64_t>(routine);
}

// The stack-data pair of words 233 and 232.
void SetStackDataPair(ExecFuncTable* table, uint8_t guard) {
  // Both words are written in either branch, because a block from the free list still carries the
  // pair its previous owner chose.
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
  // The clear must come before the first store below: slots that get no routine are expected to
  // read 0.
  g_StrUtil.ZeroMem(s, sizeof(ExecServiceTable));
  s->NewObject = Addr(&NewObject);
  s->CloneObject = Addr(&CloneObject);
  s->PrintValue = Addr(&PrintValue);
  s->IncludeScript = g_ExecUpperEntries.IncludeScript;
  s->ExecEqObjFast = Addr(&ExecEqObjFast);
  s->ArrayGet = Addr(&ArrayGet);
  s->ArraySet = Addr(&ArraySet);
  s->GetObjMemberByName = Addr(&GetObjMemberByName);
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
  // Indexed by type code. Colour and vector share one routine, as they do in the cell grid, and a
  // type with no line here keeps 0.
  s->LogNot[kTypeI64_3] = Addr(&ExecLogNot_I64_3);
  s->LogNot[kTypeColor] = Addr(&ExecLogNot_COLOR);
  s->LogNot[kTypeVector] = Addr(&ExecLogNot_COLOR);
  s->LogNot[kTypeFloat] = Addr(&ExecLogNot_FLOAT);
  s->LogNot[kTypeInt64] = Addr(&ExecLogNot_INT64);
  s->LogNot[kTypeInt] = Addr(&ExecLogNot_INT);
  s->LogNot[kTypeVariant] = Addr(&ExecLogNot_VARIANT);
  s->TryArm = Addr(&ZAV_TryArm);
  s->TryDisarm = Addr(&ZAV_TryDisarm);
  // The routine itself goes into the slot, not a wrapper: a saved context is valid only while the
  // function that called sigsetjmp is still running, so a wrapper that had returned would leave
  // nothing to jump back to.
  s->SetJmp = Addr(&platform_sigsetjmp);
  s->DivNegLog = Addr(&DivNegLog);
  s->IncSlotObjRef = Addr(&IncSlotObjRef);
  return s;
}

// Neither name may be null. If b ends first, the characters differ and the loop stops, so b is not
// read past its end. "Inc" against "Inc64" stops at 0 and '6' and gives false.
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

// Text and address come from the same token, so a name cannot be paired with another routine's
// address.
#define ZAV_NAMED(name) {#name, reinterpret_cast<uint64_t>(&name)},
const NamedRoutine kNamedRoutines[] = {
    ZAV_TYPED_OP_ROUTINES(ZAV_NAMED) ZAV_LOGNOT_ROUTINES(ZAV_NAMED)
        ZAV_EXEC_SERVICE_ROUTINES(ZAV_NAMED) ZAV_NAMED(AllocStackData) ZAV_NAMED(FreeStackData)
            ZAV_NAMED(AllocStackDataGuarded) ZAV_NAMED(FreeStackDataGuarded)};
#undef ZAV_NAMED

#define ZAV_NAME_TEXT(name) #name,
// The order is that of the routine list followed by five fixed names, and callers see it through
// ExecOpNames.
const char* const kOpNames[] = {ZAV_TYPED_OP_ROUTINES(ZAV_NAME_TEXT) "AllocStackData",
                                "FreeStackData", "COP_MemCopy", "COP_ZeroMem", "COP_StrCopy"};
#undef ZAV_NAME_TEXT
// 145 names from the list and the five written out. Adding or dropping a routine stops the build
// here until the count is changed; a mere reordering passes unnoticed.
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == 150);

}  // namespace

// One store per filled cell; every executive writes the same values.
void FillTypedOpTemplate() {
  for (uint64_t row = 0; row < kTypedOpRows; ++row) {
    for (uint64_t column = 0; column < kTypedOpColumns; ++column) {
      TypedOp routine = kCellGrid[row][column];
      // An empty cell is skipped, so its template word stays 0. TypedOpCellWord counts columns and
      // words from 1 while the grid and Cells count from 0, hence the + 1 and the - 1.
      if (routine != nullptr)
        ExecFuncTemplate.Cells[TypedOpCellWord(row, column + 1) - 1] = Addr(routine);
    }
  }
}

uint64_t FuncTableSemaphore() {
  // Made at the first use, whether that is an allocation or a free. Two threads may both find 0
  // here, so the value is read back from the shared word.
  if (g_ExecState.FuncTableSem == 0) CeCreateSemaphoreOnce(&g_ExecState.FuncTableSem);
  return g_ExecState.FuncTableSem;
}

}  // namespace exec
}  // namespace zav

using namespace zav;
using namespace zav::exec;

extern "C" {

// The free list is touched only under its semaphore; a new block is filled
// after the semaphore is given back, since nobody else can see it yet.
ExecFuncTable* AllocExecFuncTable(uint8_t guard) {
  uint64_t sem = FuncTableSemaphore();
  // The wait's return value has to be handed to CeSetSemaphore, once on each way out.
  uint32_t code = CeWaitForSemaphore(sem);
  uint64_t head = g_ExecState.FuncTableFree;
  if (head != 0) {
    // The link to the next free block lies inside the block itself. With A then B on the list, A
    // is taken and B becomes the head; the block freed last is reused first.
    g_ExecState.FuncTableFree = *reinterpret_cast<uint64_t*>(head + kFuncTableLinkOffset);
    auto* table = reinterpret_cast<ExecFuncTable*>(head);
    // Only the owner and the stack-data pair are renewed. Cells, service table and any trace ring
    // stay as they were when the block was built.
    table->OwnerThread = CurThreadId();
    SetStackDataPair(table, guard);
    CeSetSemaphore(sem, code);
    return table;
  }
  // Given back before the page allocation, so other threads need not wait for it. Two threads that
  // both find the list empty each build a block of their own.
  CeSetSemaphore(sem, code);

  void* block = PgMemoryAlloc(kFuncTableBlockPages);
  // Running out of pages ends the process, so callers get no null table from here.
  if (block == nullptr) {
    platform_fprintf(platform_stderr,
                     "ZAV fatal: AllocExecFuncTable: page allocation failed (PgMemAlloc %lu pages)\n",
                     static_cast<unsigned long>(kFuncTableBlockPages));
    platform_fflush(platform_stderr);
    platform_exit(1);
  }
  auto* table = static_cast<ExecFuncTable*>(block);
  // Overwrites the whole table, so it must precede the stores that follow.
  CopyBytes(table, &ExecFuncTemplate, sizeof(ExecFuncTable));
  table->CallRegisteredHandler = g_ExecUpperEntries.CallRegisteredHandler;
  // All blocks point to the one constant table, which belongs to none of them.
  table->TypeSizes = reinterpret_cast<uint64_t>(&ExecTypeSizeTable[0]);
  SetStackDataPair(table, guard);
  table->ThrCallPop = Addr(&ThrCallPop);
  table->ThrCallPush = Addr(&ThrCallPush);
  table->CopyStringValue = Addr(&CopyStringValue);
  table->ExecConvert = Addr(&ExecConvert);
  table->ArenaPtrCheck = g_ExecUpperEntries.ArenaPtrCheck;
  table->FreeStrings = Addr(&FreeStrings);
  // Each block has a service table of its own, which stays with it through the free list.
  table->ServiceTable = reinterpret_cast<uint64_t>(NewServiceTable());
  table->FreeCh = Addr(&FreeCh);
  table->OwnerThread = CurThreadId();
  // Tested only while a block is built: one made with tracing off has no ring, even if it is
  // reused after tracing is turned on.
  if (TraceOn != 0) {
    // The page allocator hands its pages out zeroed.
    void* ring = PgMemoryAlloc(static_cast<int64_t>(kTraceRingBytes / kPgPageSize));
    table->TraceBuf = reinterpret_cast<uint64_t>(ring);
    table->TracePos = 0;
    table->TraceMask = kTraceRingMask;
  }
  return table;
}

// The block goes onto the free list with its service table and ring, not back to the page
// allocator. The caller must be done with it, since the next allocation may hand it out, and must
// free it once: A freed twice in a row would link to itself and be given to two owners.
void FreeExecFuncTable(ExecFuncTable* table) {
  if (table == nullptr) return;
  uint64_t sem = FuncTableSemaphore();
  uint32_t code = CeWaitForSemaphore(sem);
  *reinterpret_cast<uint64_t*>(reinterpret_cast<uint64_t>(table) + kFuncTableLinkOffset) =
      g_ExecState.FuncTableFree;
  g_ExecState.FuncTableFree = reinterpret_cast<uint64_t>(table);
  CeSetSemaphore(sem, code);
}

// The count may be declined with null, but the array has no end marker, so a caller that walks it
// needs the number. The array is static and must not be freed.
const char* const* ExecOpNames(uint64_t* count) {
  if (count != nullptr) *count = sizeof(kOpNames) / sizeof(kOpNames[0]);
  return kOpNames;
}

uint64_t ExecRoutineAddress(const char* name) {
  if (name == nullptr) return 0;
  // A linear, case-sensitive search over a wider set than ExecOpNames, with the logical-not and
  // service routines too. A null or unknown name gives 0.
  for (const NamedRoutine& r : kNamedRoutines)
    if (SameName(r.name, name)) return r.address;
  return 0;
}

}  // extern "C"
