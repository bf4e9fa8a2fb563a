// Slot words and element locks: one word per cell, 0 free, the holder's
// CurThreadId, or the pin sentinel; the slot built-ins; and OwnEnforce, the
// one reporting point of ownership violations (ZAV_OWN_ENFORCE).
#include <cstdlib>
#include <string>
#include <thread>

#include "exec/detail/array_internal.h"
#include "text/text.h"

using namespace zav;
using namespace zav::exec;

namespace {

constexpr uint64_t kSlotBlockLimit = 0x4000000;
constexpr uint64_t kSpinAttempts = 64;
constexpr uint64_t kYieldAttempts = 3000000;

// The cell count that decides whether an index has a slot word.
uint64_t CellsOf(const VarrayHeader* h) {
  return h->Capacity != 0 ? h->Capacity : __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE);
}

uint64_t* SlotWordsIfAny(const VarrayHeader* h) {
  const uint64_t w = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  return w < 2 ? nullptr : reinterpret_cast<uint64_t*>(w);
}

// The cell that a slot built-in's arguments name (an array variable and an
// index) and the array's slot-word block, taken first when take is set;
// words stays null when the array, the cell or the block is not there.
struct SlotCell {
  VarrayHeader* h = nullptr;
  uint64_t* words = nullptr;
  uint64_t i = 0;
};

SlotCell SlotCellArg(const uint64_t* args, bool take) {
  SlotCell c;
  c.h = ArrSlotArg(args, &c.i);
  if (c.h == nullptr || c.i >= CellsOf(c.h)) return c;
  c.words = take ? ArrGetSlotWords(c.h) : SlotWordsIfAny(c.h);
  return c;
}

}  // namespace

extern "C" {

// ---- Slot-word blocks -------------------------------------------------------------

uint64_t* ArrGetSlotWords(VarrayHeader* h) {
  const uint64_t w = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  if (w == 1) return nullptr;
  if (w != 0) return reinterpret_cast<uint64_t*>(w);
  uint64_t n = h->Capacity != 0 ? h->Capacity : h->ArrNum;
  if (n > kSlotBlockLimit || h->ArrNum > n) {
    ArrReportStaleHeader(h, n);
    return nullptr;
  }
  if (n == 0) n = 1;
  auto* block = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(n * 8), 0));
  if (block == nullptr) return nullptr;
  uint64_t expected = 0;
  if (__atomic_compare_exchange_n(&h->SlotWords, &expected, Word(block), false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return block;
  ArrQuarantineRetire(block, n * 8);
  const uint64_t now = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  return now > 1 ? reinterpret_cast<uint64_t*>(now) : nullptr;
}

void ArrCloseSlotWords(VarrayHeader* h) {
  const uint64_t old = __atomic_exchange_n(&h->SlotWords, 1, __ATOMIC_ACQ_REL);
  if (old >= 2) ArrQuarantineRetire(reinterpret_cast<void*>(old), 0);
}

int64_t ArrNeedsElemLock(const VarrayHeader* h) {
  if (h == nullptr) return 0;
  if ((__atomic_load_n(&h->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen) != 0) return 0;
  const uint64_t owner = h->Owner;
  if (owner != 0 && owner == CurThreadId()) return 0;
  return 1;
}

VarrayHeader* ArrSlotArg(const uint64_t* args, uint64_t* index) {
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  if (v == nullptr || VariantTypeCode(v) != kTypeArray) return nullptr;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || v->value == 0 || v->value > ArrCount(exec)) return nullptr;
  const uint64_t word = ArrTableWord(exec, v->value - 1);
  if (word < kPlausibleAddressMin || word <= ArrCount(exec)) return nullptr;
  *index = *reinterpret_cast<const uint64_t*>(args[1]);
  return Hdr(word);
}

// ---- Element locks ----------------------------------------------------------------

void ArrElemLock(VarrayHeader* h, uint64_t i) {
  if (VarrayHdrSane(Word(h)) == 0) return;
  if (ArrNeedsElemLock(h) == 0) return;
  if (i >= CellsOf(h)) return;
  uint64_t* words = ArrGetSlotWords(h);
  if (words == nullptr) return;
  uint64_t* word = &words[i];
  const uint64_t self = CurThreadId();
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == self) return;
  uint64_t spins = 0;
  uint64_t yields = 0;
  for (;;) {
    uint64_t expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, self, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED))
      return;
    spins += 1;
    if (spins < kSpinAttempts) {
      platform_cpu_relax(0);
      continue;
    }
    std::this_thread::yield();
    if (__atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE) != Word(words)) return;
    yields += 1;
    if (yields < kYieldAttempts) continue;
    uint64_t holder = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    const uint64_t before = __atomic_fetch_add(&g_ExecState.reports.ArrSlotSteals, 1, __ATOMIC_RELAXED);
    if (before < 8)
      platform_fprintf(platform_stderr, 
          "[ELEMLOCK-STEAL] idx=%lu heldBy=%lu me=%lu arr=%p ?????? leaked holder, stealing\n", i,
          holder, self, static_cast<void*>(h));
    if (holder != 0 && __atomic_compare_exchange_n(word, &holder, self, false, __ATOMIC_ACQUIRE,
                                                   __ATOMIC_RELAXED))
      return;
    yields = 0;
  }
}

int64_t ArrElemUnlock(VarrayHeader* h, uint64_t i) {
  if (h == nullptr || VarrayHdrSane(Word(h)) == 0) return 0;
  uint64_t* words = SlotWordsIfAny(h);
  if (words == nullptr) return 0;
  if (i >= CellsOf(h)) return 0;
  uint64_t expected = CurThreadId();
  return __atomic_compare_exchange_n(&words[i], &expected, 0, false, __ATOMIC_RELEASE,
                                     __ATOMIC_RELAXED)
             ? 1
             : 0;
}

// ---- The slot built-ins -----------------------------------------------------------

int64_t array_lock_slot(const uint64_t* args) {
  const SlotCell c = SlotCellArg(args, true);
  if (c.words == nullptr) return 1;
  uint64_t* word = &c.words[c.i];
  const uint64_t self = CurThreadId();
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == self) return 1;
  uint64_t expected = 0;
  return __atomic_compare_exchange_n(word, &expected, self, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)
             ? 1
             : 0;
}

int64_t array_release_slot(const uint64_t* args) {
  const SlotCell c = SlotCellArg(args, false);
  if (c.words == nullptr) return 0;
  uint64_t expected = CurThreadId();
  __atomic_compare_exchange_n(&c.words[c.i], &expected, 0, false, __ATOMIC_RELEASE,
                              __ATOMIC_RELAXED);
  return 1;
}

int64_t array_pin_sentinel(const uint64_t* args) {
  const SlotCell c = SlotCellArg(args, true);
  if (c.words == nullptr) return 0;
  __atomic_store_n(&c.words[c.i], kArrPinSentinel, __ATOMIC_RELEASE);
  platform_fprintf(platform_stderr, "[SENTINEL-PIN] backing=%p fa=%p slot=%lu ?????? pinned (never released)\n",
                   static_cast<void*>(c.h), static_cast<void*>(c.words), c.i);
  return 1;
}

int64_t array_slot_pinned(const uint64_t* args) {
  const SlotCell c = SlotCellArg(args, false);
  if (c.words == nullptr) return 0;
  return __atomic_load_n(&c.words[c.i], __ATOMIC_ACQUIRE) == kArrPinSentinel ? 1 : 0;
}

// ---- Ownership violations ---------------------------------------------------------

void OwnEnforce(const char* text, uint64_t owner, uint64_t call_address) {
  const int64_t mode = ExecSwitches().ownEnforce;
  if (mode == 0) return;
  int fi = -1;
  uint64_t offset = 0;
  TScriptExec* exec = GetCurExec();
  if (exec != nullptr && exec->ModuleTable != nullptr) {
    for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
      const ModuleRecord& r = exec->ModuleTable[i];
      if (r.codeBase != 0 && call_address >= r.codeBase &&
          call_address < r.codeBase + r.codeSize) {
        fi = static_cast<int>(i);
        offset = call_address - r.codeBase;
        break;
      }
    }
  }
  const uint64_t before = __atomic_fetch_add(&g_ExecState.reports.OwnEnforceLines, 1, __ATOMIC_RELAXED);
  if (before < 1024) {
    // The runtime's %d is unsigned; the file index and the mode may be
    // negative, so they go in as text.
    const std::string fi_text = std::to_string(fi);
    const std::string mode_text = std::to_string(static_cast<int>(mode));
    PrintfStdout("[OWN-ENFORCE] %s owner=%u me=%u callFi=%s callOff=0x%x mode=%s\n", text,
                 static_cast<uint64_t>(static_cast<uint32_t>(owner)),
                 static_cast<uint64_t>(static_cast<uint32_t>(CurThreadId())), fi_text.c_str(),
                 static_cast<uint64_t>(static_cast<uint32_t>(offset)), mode_text.c_str());
  }
  if (mode >= 2) {
    PrintfStdout("[OWN-ENFORCE] cross-thread access to OWNED/FROZEN object -> abort (mode 2)\n");
    std::_Exit(77);
  }
}

}  // extern "C"

namespace zav::exec {

void ArrSlotsResetForTest() {
  g_ExecState.reports.ArrSlotSteals = 0;
  ExecForgetSwitches();
  g_ExecState.reports.OwnEnforceLines = 0;
}

}  // namespace zav::exec
