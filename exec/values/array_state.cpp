// The per-thread array state (the pending element and the fault handler's
// questions), the release of arrays whose count reached zero with the
// deferred-release list of threads that do not hold the executive
// semaphore, dropping references, and clearing variants.

#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"

using namespace zav;
using namespace zav::exec;

namespace {

bool PendingReportDue(uint64_t n) { return n <= 8 || n % 10000 == 0; }


bool HoldsSemaphore() {
  const ExecTableBlock* g = ExecThreadGlobals();
  return g->ExecSemHeld != 0 || g->DontSetSem != 0;
}

void SetInt0(Variant* v) {
  const Variant zero{kTypeInt, 0, 0};
  std::memcpy(static_cast<void*>(v), &zero, sizeof zero);  // a packed object's member may lie misaligned
}

int64_t DeferLimit() { return ExecSwitches().varrayDeferN; }

// The header of array number num when its table word is a header pointer;
// the caller holds the free-list lock.
VarrayHeader* HeaderUnderLock(TScriptExec* exec, uint64_t num) {
  if (exec == nullptr || num == 0 || num > exec->VarrayCount || exec->VarrayTbl == 0)
    return nullptr;
  const uint64_t word = reinterpret_cast<const uint64_t*>(exec->VarrayTbl)[num - 1];
  return word >= kPlausibleAddressMin && word > exec->VarrayCount ? Hdr(word) : nullptr;
}

// Takes one count off the array v names unless it is frozen; true when
// that was the last count.
bool CountDownLast(TScriptExec* exec, const Variant* v) {
  bool last = false;
  VarrayTableLock();
  VarrayHeader* h = HeaderUnderLock(exec, VariantValue(v));
  if (h != nullptr && (__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen) == 0) {
    const uint64_t now = __atomic_sub_fetch(&h->RefNum, 1, __ATOMIC_ACQ_REL);
    last = (now & kVarrayCountMask) == 0;
  }
  VarrayTableUnlock();
  return last;
}

// Where the module data's slot-table record lies in the run's data word.
constexpr uint64_t kDataSlotTableAt = 208;

// The array slot table of compiled code for the two array-slot kinds, or
// null: through the function table in force on the calling thread, except
// that a local's table lies in the current frame of the context the thread
// runs on behalf of, when there is one.
uint64_t* CodeSlotTable(uint64_t kind) {
  const ThreadContext* tc = platform_current_tc();
  if (tc == nullptr || tc->FuncTable < kPlausibleAddressMin) return nullptr;
  const auto* table = reinterpret_cast<const ExecFuncTable*>(tc->FuncTable);
  uint64_t base = kind == kKindDataArraySlot ? table->RunWord : table->ActiveFrame;
  if (kind == kKindFrameArraySlot) {
    const ThreadContext* other = OtherEntryContext(tc);
    if (other != nullptr && other->FrameLink > kPlausibleAddressMin) base = other->FrameLink;
  }
  if (base < kPlausibleAddressMin) return nullptr;
  if (kind == kKindDataArraySlot) base += kDataSlotTableAt;
  const uint64_t t = *reinterpret_cast<const uint64_t*>(base + 8);
  return t >= kPlausibleAddressMin && (t & 7) == 0 ? reinterpret_cast<uint64_t*>(t) : nullptr;
}

// ArrAfterAssign for a thread whose globals block is not set up yet.
__attribute__((noinline)) int64_t AfterAssignFull(Variant* dst, const void* src) {
  const ArrPendingElem& p = ArrState().Pending;
  if (p.Active != 0 && (p.Cell == Word(dst) || p.Cell == Word(src))) ArrDrainPendingElem();
  return 0;
}

// The cell types whose clearing gives something back (ClearVariant).
constexpr uint64_t kReleasedTypes = (uint64_t{1} << kTypeI64_3) | (uint64_t{1} << kTypeColor) |
                                    (uint64_t{1} << kTypeVector) | (uint64_t{1} << kTypeString) |
                                    (uint64_t{1} << kTypeArray) | (uint64_t{1} << kTypeObject);

bool CellReleases(uint64_t type) {
  const uint64_t t = type & kVariantTypeMask;
  return t < 64 && ((kReleasedTypes >> t) & 1) != 0;
}

}  // namespace

namespace zav::exec {

uint64_t ArrNextReleasedCell(const Variant* cells, uint64_t from, uint64_t n) {
  uint64_t i = from;
  while (i < n) {
    const uint64_t run = cells[i].type;
    if (CellReleases(run)) return i;
    ++i;
    // A number array's cells mostly share one type word: cells equal to
    // the last one checked are passed four at a time, with one test.
    while (n - i >= 4 && ((cells[i].type ^ run) | (cells[i + 1].type ^ run) |
                          (cells[i + 2].type ^ run) | (cells[i + 3].type ^ run)) == 0)
      i += 4;
  }
  return n;
}

}  // namespace zav::exec

extern "C" {

// ---- The pending element ----------------------------------------------------------

uint64_t ArrDrainPendingElem() {
  ArrThreadState& st = ArrState();
  ArrPendingElem& p = st.Pending;
  if (p.Active == 0) return 0;
  const uint64_t n = p.ArrayNum;
  if (n == 0) {
    const uint64_t c = __atomic_add_fetch(&g_ExecState.reports.ArrNoSlotPending, 1, __ATOMIC_RELAXED);
    if (PendingReportDue(c))
      platform_fprintf(platform_stderr, 
          "[PENDELEM-NOSLOT] #%lu: a pending element record without a slot; dropped (N1)\n", c);
  } else {
    // The same slot generation is the same array, whether or not a grower
    // replaced its block since: the hold is given back (and the cell moved
    // on) wherever the block went.
    TScriptExec* exec = ArrCurExec();
    if (exec == nullptr || n > ArrCount(exec) || ArrSlotGeneration(n - 1) != p.Generation) {
      const uint64_t c = __atomic_add_fetch(&g_ExecState.reports.ArrStalePending, 1, __ATOMIC_RELAXED);
      if (PendingReportDue(c))
        platform_fprintf(platform_stderr, 
            "[PENDELEM-STALE] #%lu slot=%lu: the pending element's array was released before its "
            "release (N1); dropped\n",
            c, n);
    } else if (t_ArrPendingHold.header == p.Header) {
      (void)ArrElemHandBack(Hdr(p.Header), t_ArrPendingHold.words, p.Index);  // nothing held gives back nothing
    } else {
      (void)ArrElemUnlock(Hdr(p.Header), p.Index);
    }
  }
  t_ArrPendingHold = {0, nullptr};
  p.ArrayNum = 0;
  p.Active = 0;
  p.Header = 0;
  p.Index = 0;
  if (st.DeferCount != 0) VarrayDrainIfSafe();
  return 0;
}

void ArrNotePendingElem(uint64_t slot, uint64_t generation, VarrayHeader* h, uint64_t index,
                        Variant* cell) {
  (void)ArrNotePendingElemIn(slot, generation, h, index, cell);  // a closed block is the caller's to follow
}

int64_t ArrAfterAssign(Variant* dst, const void* src) {
  const ThreadContext* tc = platform_installed_tc();
  if (__builtin_expect(tc == nullptr || tc->ExecTable == 0, 0)) return AfterAssignFull(dst, src);
  ExecTableBlock* g = reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
  const ArrPendingElem& p = g->Arr.Pending;
  if (((p.Active == 0) | ((p.Cell != Word(dst)) & (p.Cell != Word(src)))) != 0) return 0;
  if (ArrAfterAssignCommon(g, reinterpret_cast<const Variant*>(p.Cell))) return 0;
  return static_cast<int64_t>(ArrDrainPendingElem());
}

void ArrFaultReset() {
  ArrDrainPendingElem();
  VarrayDrainIfSafe();
  // A fault inside a one-thread cell store or read left its count up.
  if (const ThreadContext* tc = platform_installed_tc(); tc != nullptr && tc->ExecTable != 0)
    __atomic_store_n(&reinterpret_cast<ExecTableBlock*>(tc->ExecTable)->ArrAloneBusy, uint64_t{0}, __ATOMIC_RELEASE);
}

int64_t ArrHeldLockKind() {
  const ArrThreadState& st = ArrState();
  if (st.FreeListHeld != 0 && __atomic_load_n(&g_VarrayFreeListLock, __ATOMIC_ACQUIRE) != 0)
    return 1;
  const uint64_t self = CurThreadId();
  for (const GrowLockWord& w : g_GrowLocks)
    if (__atomic_load_n(&w.owner, __ATOMIC_ACQUIRE) == self) return 2;
  if (st.Pending.Active != 0) return 3;
  return 0;
}

void ArrThreadStateReset() {
  ArrQuarStampForget();
  VarrayDrainIfSafe();
  ArrState().Pending.Active = 0;
  t_ArrPendingHold = {0, nullptr};  // the hold goes with its record
}

// ---- Release ----------------------------------------------------------------------

int64_t ReleaseVarray(Variant* v) {
  if (VariantTypeCode(v) != kTypeArray || VariantValue(v) == 0) return 0;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return 0;
  const uint64_t num = VariantValue(v);
  // A read whose value nothing assigned (an element printed or returned
  // as a function's last statement) leaves its cell pending: it ends
  // here, while the array still stands, not at the next access after the
  // array has gone.
  if (const ArrPendingElem& p = ArrState().Pending; p.Active != 0 && p.ArrayNum == num) {
    ArrDrainPendingElem();
  }
  const int64_t grow = ArrGrowLockTryAcquire(num - 1, 200000);
  VarrayTableLock();
  VarrayHeader* h = HeaderUnderLock(exec, num);
  if (h == nullptr || (__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayCountMask) != 0) {
    VarrayTableUnlock();
    if (grow >= 0) ArrLockDepthDec(grow);
    SetInt0(v);
    return 0;
  }
  auto* tbl = reinterpret_cast<uint64_t*>(exec->VarrayTbl);
  __atomic_store_n(&tbl[num - 1], exec->FreeHead != 0 ? exec->FreeHead : num, __ATOMIC_RELEASE);
  exec->FreeHead = num;
  // The blocks kept for this array carry its generation: an array that
  // takes the number has the next one.
  const uint64_t gen = ArrSlotGeneration(num - 1);
  ArrGenBump(num - 1);
  VarrayTableUnlock();
  if (grow >= 0) ArrLockDepthDec(grow);
  // The number is free from here on: a destructor run by the clearing below
  // may take it for an array of its own before the header is retired, and
  // the thread's one-thread entry must not send that array's cells here.
  ArrAloneForget(h);

  if (h->KeyTable != 0) {
    auto* keys = reinterpret_cast<uint64_t*>(h->KeyTable);
    for (uint64_t i = 0; i < h->KeyCount; ++i)
      if (keys[2 * i] != 0) FreeS(reinterpret_cast<void*>(keys[2 * i]));
    ArrQuarantineRetire(keys, 0);
  }
  ArrDropKeyIndex(h);
  // Only a cell that holds a reference (a text's buffer, an array, an
  // object, a block of three numbers) has anything to give back; numbers
  // and empty cells stay as they are, the block going where nobody reads
  // its cells as live ones and its next user gets it cleared.
  Variant* cells = VarrayCells(h);
  const uint64_t used = h->ArrNum;
  for (uint64_t i = ArrNextReleasedCell(cells, 0, used); i < used;
       i = ArrNextReleasedCell(cells, i + 1, used))
    ClearVariant(&cells[i]);
  ArrCloseSlotWords(h);
  const uint64_t bytes = static_cast<uint64_t>(ArrBlockBytes(VarrayCellRoom(h)));
  if (!ArrReleaseBound(num - 1, gen, h, bytes)) ArrQuarantineRetire(h, bytes);
  SetInt0(v);
  return 0;
}

int64_t ArrElemRelease(Variant* v, uint64_t kind) {
  TScriptExec* exec = GetCurExec();
  bool took = false;
  if (exec != nullptr && !HoldsSemaphore()) {
    exec->WaitForSemaphore();
    took = true;
  }
  const bool array = VariantTypeCode(v) == kTypeArray;
  const uint64_t d = array && (kind == kKindFrameArraySlot || kind == kKindDataArraySlot)
                         ? LoadWordAt(VariantWord(v, offsetof(Variant, value2)))
                         : 0;
  uint64_t* slots = d != 0 ? CodeSlotTable(kind) : nullptr;
  if (array && exec != nullptr) {
    if (CountDownLast(exec, v)) ReleaseVarray(v);
    if (slots != nullptr) {
      slots[2 + d] = slots[2];
      slots[2] = d;
    }
  }
  std::memset(static_cast<void*>(v), 0, sizeof(Variant));  // a member of a packed object may lie misaligned
  if (took) exec->SetSemaphore();
  return 0;
}

int64_t VarrayDeferRelease(const Variant* v) {
  const int64_t limit = DeferLimit();
  ArrThreadState& st = ArrState();
  if (st.DeferCount >= static_cast<uint64_t>(limit)) return 0;
  ArrAloneStoresRecheck(st);
  st.DeferList[st.DeferCount++] = *v;
  return 1;
}

int64_t VarrayDrainDeferred() {
  ArrThreadState& st = ArrState();
  if (st.DeferCount == 0) return 0;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return 0;
  const bool take = !HoldsSemaphore();
  if (take) exec->WaitForSemaphore();
  while (st.DeferCount > 0) {
    st.DeferCount -= 1;
    ReleaseVarray(&st.DeferList[st.DeferCount]);
  }
  if (take) exec->SetSemaphore();
  return 0;
}

int64_t VarrayDrainIfSafe() {
  ArrThreadState& st = ArrState();
  if (st.DeferCount == 0 || st.Pending.Header != 0) return 0;
  // The drain takes the executive semaphore, which comes before every
  // array lock.
  if (ArrHeldLockKind() != 0) return 0;
  return VarrayDrainDeferred();
}

int64_t VarrayDropRef(Variant* v) {
  if (VariantTypeCode(v) != kTypeArray) return 0;
  TScriptExec* exec = GetCurExec();
  if (v->value != 0 && exec != nullptr && CountDownLast(exec, v)) {
    if (HoldsSemaphore()) {
      ReleaseVarray(v);
      return 0;
    }
    if (VarrayDeferRelease(v) != 0) {
      SetInt0(v);
      return 0;
    }
    exec->WaitForSemaphore();
    ReleaseVarray(v);
    exec->SetSemaphore();
    return 0;
  }
  SetInt0(v);
  return 0;
}

// ---- Clearing ---------------------------------------------------------------------

int64_t ClearVariant(Variant* v) {
  switch (VariantTypeCode(v)) {
    case kTypeArray:
      if (VariantValue(v) == 0) return 0;
      ArrElemRelease(v, 0);
      break;
    case kTypeString: {
      // A member of a packed object may lie misaligned: its words are read by copy.
      uint64_t* const text = VariantWord(v, offsetof(Variant, value2));
      if (!StrNoBuffer(LoadWordAt(text)) && (LoadWordAt(text) & 7) == 0) FreeCh(text);
      break;
    }
    case kTypeObject:
      if (VariantValue(v) != 0) {
        // Emptied before the reference is dropped, so that a destructor
        // that faults there leaves no second release behind. A variant of
        // a packed frame may lie misaligned: its words are read and
        // written by copy.
        uint64_t ref[2] = {VariantValue(v), LoadWordAt(VariantWord(v, offsetof(Variant, value2)))};
        std::memset(static_cast<void*>(v), 0, sizeof(Variant));
        ExecTableBlock* g = ExecThreadGlobals();
        const uint64_t held = g->ExecSemHeld;
        g->ExecSemHeld = 1;
        ReleaseVarObj(ref);
        g->ExecSemHeld = held;
      }
      break;
    case kTypeI64_3:
    case kTypeColor:
    case kTypeVector:
      if (VariantValue(v) >= kPlausibleAddressMin) FreeS(reinterpret_cast<void*>(VariantValue(v)));
      break;
    default:
      break;
  }
  std::memset(static_cast<void*>(v), 0, sizeof(Variant));  // a member of a packed object may lie misaligned
  return 0;
}

}  // extern "C"

namespace zav::exec {

constinit thread_local ArrPendingHold t_ArrPendingHold = {0, nullptr};
constinit thread_local uint64_t t_ArrLastStoreIndex = 0;

void VarrayCountUp(TScriptExec* exec, uint64_t num) {
  VarrayTableLock();
  VarrayHeader* h = HeaderUnderLock(exec, num);
  if (h != nullptr) __atomic_add_fetch(&h->RefNum, 1, __ATOMIC_ACQ_REL);
  VarrayTableUnlock();
}

bool VarrayCountUpIfHeld(TScriptExec* exec, uint64_t num) {
  VarrayTableLock();
  VarrayHeader* h = HeaderUnderLock(exec, num);
  const bool held = h != nullptr && (__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayCountMask) != 0;
  if (held) __atomic_add_fetch(&h->RefNum, 1, __ATOMIC_ACQ_REL);
  VarrayTableUnlock();
  return held;
}

void ArrTableResetForTest();
void ArrQuarResetForTest();
void ArrSlotsResetForTest();

void ArrSettingsResetForTest() {
  ArrTableResetForTest();
  ArrQuarResetForTest();
  ArrSlotsResetForTest();
  g_ExecState.reports.ArrNoSlotPending = 0;
  g_ExecState.reports.ArrStalePending = 0;
}

}  // namespace zav::exec
