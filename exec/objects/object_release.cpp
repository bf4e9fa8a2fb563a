// The releases at function return and of held references: the frame's
// string, variant and object locals by the code generator's lists, the
// frame slot-0 report, the frame's array registry, and ReleaseVarObj, through
// which the engine drops a stored object reference. Also the small helpers
// of the executive: the string copy of word 231, the torn-string report, the
// record of the current array access site and the stack-data skew report.
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "exec/detail/values_internal.h"
#include "text/text.h"

namespace zav::exec {
namespace {

// The slot of entry i (1-based) of a local list in the frame of tc.
uint64_t LocalSlot(const uint64_t* list, uint64_t i, const ThreadContext* tc) {
  return tc->FrameLink + list[i];
}

}  // namespace

// The release of a reference that DropOneOfMany left: the last one, or a
// body it could not judge, under the executive semaphore.
void ReleaseLastOrDamaged(TScriptExec* exec, uint64_t body) {
  const uint64_t n = BodyWord(body, 0);
  // The thread alone: nothing else can reach an object whose last reference
  // goes, and a walk that runs no script code needs no semaphore.
  if (n >= kFirstCountedObject && n <= ObjCountNow(exec) && !CountsTraced() &&
      ObjAloneHere(ExecThreadGlobalsHere())) {
    ObjEntry* entry = exec->ObjTable + (n - 1);
    if (!ReleaseTakesSemaphore(reinterpret_cast<ModuleClassRecord*>(entry->Class))) {
      if (entry->RefNum != kObjEmptyRef) DecObjRef(body, entry);
      return;
    }
  }
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  if (n < kFirstCountedObject || n > ObjCapacity(exec)) {
    const uint64_t count = __atomic_add_fetch(&g_ExecState.reports.TornBodies, 1, __ATOMIC_ACQ_REL);
    platform_fprintf(platform_stderr, "[LIFE-BELT] torn body skipped objnum=%lu count=%ld\n",
                     static_cast<unsigned long>(n), static_cast<long>(count));
    platform_fflush(platform_stderr);
    ExecSemLeave(exec, scope);
    return;
  }
  ObjEntry* entry = exec->GetObject(n - 1);
  if (DbgFreeObjOn() != 0) platform_fflush(platform_stderr);
  if (entry->RefNum != kObjEmptyRef) DecObjRef(body, entry);
  ExecSemLeave(exec, scope);
}

namespace {

// The word after an array's type word: an array's number, if any.
bool AfterArrayType(const uint64_t* words, uint64_t i) {
  return i > 0 && (words[i - 1] & kVariantTypeMask) == kTypeArray && words[i] != 0;
}

// The live object whose body words[i] is: its first word is read only
// inside an allocated run, so the word may be any value.
bool CopiedObjectBody(TScriptExec* exec, const uint64_t* words, uint64_t i) {
  const uint64_t body = words[i];
  uint64_t number = 0;
  if (body < kPlausibleAddressMin || (body & 7) != 0 || PgReadInRun(body, &number, sizeof number) == 0) return false;
  const ObjEntry* entry = LiveObjectEntry(exec, body);
  return entry != nullptr && __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE) != kObjEmptyRef;
}

}  // namespace

bool HoldCopiedReference(TScriptExec* exec, const uint64_t* words, uint64_t i) {
  if (exec == nullptr) return false;
  if (AfterArrayType(words, i) && VarrayCountUpIfHeld(exec, words[i])) return true;
  if (!CopiedObjectBody(exec, words, i)) return false;
  (void)IncObjRef(words[i]);
  return true;
}

void ReleaseCopiedReference(TScriptExec* exec, uint64_t* words, uint64_t i) {
  if (exec == nullptr) return;
  if (AfterArrayType(words, i)) {
    Variant held = {kTypeArray, words[i], 0};  // a number no array has is passed over
    (void)ArrElemRelease(&held, 0);
    words[i] = 0;
    return;
  }
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const bool object = CopiedObjectBody(exec, words, i);
  ExecSemLeave(exec, scope);
  if (!object) return;
  uint64_t held = words[i];
  (void)ReleaseVarObj(&held);
  words[i] = 0;
}

uint64_t TornStringReports() { return g_ExecState.reports.TornStrings; }
uint64_t TornBodyReports() { return g_ExecState.reports.TornBodies; }

void ObjectReleaseResetForTest() {
  g_ExecState.reports.TornStrings = 0;
  g_ExecState.reports.TornBodies = 0;
  g_ExecState.reports.ReleaseObjCalls = 0;
  for (volatile uint64_t& n : g_ExecState.reports.LocDataSkew) n = 0;
}

}  // namespace zav::exec

using namespace zav;
using namespace zav::exec;

extern "C" {

__attribute__((noipa)) ZAV_ENTRY uint64_t FreeObjectListBody(const uint64_t* list, ThreadContext* tc);

uint64_t ReleaseVarObj(uint64_t* holder) {
  if (holder == nullptr) return 0;
  const uint64_t w = holder[0];
  if (w == 0) return 0;
  uint64_t body;
  if ((w & kVariantTypeMask) < kPlausibleAddressMin) {
    if ((w & kVariantTypeMask) != kTypeObject || holder[1] == 0 || holder[1] <= kPlausibleAddressMin) return 0;
    body = holder[1];
  } else {
    body = w;
  }
  TScriptExec* exec = CurExecHere();
  if (exec == nullptr || exec->ObjTable == nullptr) return 0;
  if (DropOneOfMany(exec, body)) return 0;
  ReleaseLastOrDamaged(exec, body);
  return 0;
}

uint64_t release_obj() {
  const uint64_t n = __atomic_add_fetch(&g_ExecState.reports.ReleaseObjCalls, 1, __ATOMIC_ACQ_REL);
  if (n <= 20) {
    platform_fprintf(platform_stderr,
                     "[LIFE-BELT] release_obj #%ld: frame slot0 non-zero at function return "
                     "(foreign write?) - ignored\n",
                     static_cast<long>(n));
  }
  return 0;
}

// Registry words: 0 the slots in use, 2 the first free slot (1-based) or 0,
// 3.. the slots; a free slot holds the number of the next free one.
uint64_t ReleaseFrameArrays(uint64_t* registry) {
  if (registry == nullptr) return 0;
  const uint64_t used = registry[0];
  for (uint64_t free = registry[2], steps = 0; free != 0 && free <= used && steps < used; ++steps) {
    const uint64_t next = registry[2 + free];
    registry[2 + free] = ~uint64_t{0};
    free = next;
  }
  TScriptExec* exec = GetCurExec();
  if (exec != nullptr) {
    ExecSemScope scope = ExecSemEnter(exec, false, true);
    for (uint64_t i = 0; i < used; ++i) {
      const uint64_t slot = registry[3 + i];
      if (slot == ~uint64_t{0} || slot < kPlausibleAddressMin) continue;
      auto* v = reinterpret_cast<Variant*>(slot);
      if (VariantTypeCode(v) != kTypeArray) continue;
      VarrayHeader* h = VarrayHeaderOf(exec, v->value);
      if (h == nullptr) continue;
      const uint64_t now = __atomic_sub_fetch(&h->RefNum, 1, __ATOMIC_ACQ_REL);
      if ((now & kVarrayCountMask) == 0) ReleaseVarray(v);
    }
    ExecSemLeave(exec, scope);
  }
  FreeS(registry);
  return 0;
}

uint64_t FreeStringList(const uint64_t* list, ThreadContext* tc) {
  if (list == nullptr || tc == nullptr) return 0;
  for (uint64_t i = list[0]; i >= 1; --i) {
    const uint64_t slot = LocalSlot(list, i, tc);
    // A frame packs its locals: a slot may lie misaligned, so its words are read by copy.
    auto* s = reinterpret_cast<StringSlot*>(slot);
    const uint64_t buffer = SlotBuffer(s);
    if (StrNoBuffer(buffer)) continue;
    const bool torn = buffer < kPlausibleAddressMin || (buffer & 0xFFFFFFFF) == 0;
    // An empty string still owns its chunk (the assignment of "" makes a
    // one-byte one, and a receive cut short keeps the buffer it sized), so
    // an empty slot is freed too; only one that cannot hold a chunk is
    // passed over without a word, as the frame was zeroed when taken.
    if (SlotLength(s) == 0 && torn) continue;
    if (torn) {
      ReportTornStringSlot(tc->FrameLink, slot + 8, buffer, 0);
      StoreWordAt(SlotBufferWord(s), 0);
      continue;
    }
    FreeCh(SlotBufferWord(s));
    StoreWordAt(SlotBufferWord(s), 0);
  }
  return 0;
}

void ReportTornStringSlot(uint64_t frame, uint64_t text_addr, uint64_t value, uint64_t code_addr) {
  const uint64_t n = __atomic_add_fetch(&g_ExecState.reports.TornStrings, 1, __ATOMIC_ACQ_REL);
  TScriptExec* exec = GetCurExec();
  int64_t call_fi = -1;
  uint64_t call_off = 0;
  if (exec != nullptr && exec->ModuleTable != nullptr && code_addr != 0) {
    for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
      const ModuleRecord& m = exec->ModuleTable[i];
      if (m.codeBase != 0 && code_addr >= m.codeBase && code_addr - m.codeBase < m.codeSize) {
        call_fi = static_cast<int64_t>(i);
        call_off = code_addr - m.codeBase;
        break;
      }
    }
  }
  if (n > 64) return;
  const auto* words = reinterpret_cast<const uint64_t*>(text_addr);
  PrintfStdout(
      "[LIFE-BELT] FREESTR-GUARD #%d torn string slot: ptr=%d frame=%d frameAlign=%d slotOff=%d "
      "size=%d prev=%d next=%d callFi=%s callOff=%d tid=%d - free skipped\n",
      n, value, frame, frame & 7, text_addr - 8 - frame, words[-1], words[-2], words[1],
      SignedText(call_fi).c_str(),
      call_off, CurThreadId());
}

// The slots are cleared last to first under one hold of the executive
// semaphore, taken as each slot's clear alone would take it
// (ClearVariantLocked): nothing between two clears needs it given back,
// and a fault in a destructor finds it held at the one level a slot's own
// hold would show. An empty list takes nothing.
uint64_t FreeVariantList(const uint64_t* list, ThreadContext* tc) {
  if (list == nullptr || tc == nullptr || list[0] == 0) return 0;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) {
    for (uint64_t i = list[0]; i >= 1; --i) ClearVariant(reinterpret_cast<Variant*>(LocalSlot(list, i, tc)));
    return 0;
  }
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  for (uint64_t i = list[0]; i >= 1; --i) ClearVariant(reinterpret_cast<Variant*>(LocalSlot(list, i, tc)));
  ExecSemLeave(exec, scope);
  return 0;
}

// A slot that holds a body reference whose object other references still
// count only takes the count down; any other goes through ReleaseVarObj.
// Each slot is emptied before its reference is dropped: a destructor that
// faults there leaves the frame to the caught fault's release, which then
// gives back the slots still held and not this one a second time.
// The front: empty slots and references that others keep counting, from
// the last slot down as the body goes, each slot emptied before its drop;
// the first slot that needs more hands the list to the body, which finds
// the slots done empty.
uint64_t FreeObjectList(const uint64_t* list, ThreadContext* tc) {
  if (list == nullptr || tc == nullptr) return 0;
  const ThreadContext* here = platform_installed_tc();
  if (here == nullptr || here->ExecTable == 0 || !PlainCounts()) return FreeObjectListBody(list, tc);
  auto* exec = reinterpret_cast<TScriptExec*>(reinterpret_cast<ExecTableBlock*>(here->ExecTable)->CurExec);
  if (exec == nullptr || exec->ObjTable == nullptr) return FreeObjectListBody(list, tc);
  for (uint64_t i = list[0]; i >= 1; --i) {
    auto* slot = reinterpret_cast<uint64_t*>(LocalSlot(list, i, tc));
    const uint64_t w = LoadWordAt(slot);  // a packed frame's slot may lie misaligned
    if (w == 0) continue;
    if ((w & kVariantTypeMask) < kPlausibleAddressMin) return FreeObjectListBody(list, tc);
    const uint64_t n = BodyWord(w, 0);
    if (n < kFirstCountedObject || n > ObjCountNow(exec)) return FreeObjectListBody(list, tc);
    StoreWordAt(slot, 0);
    if (!DropOneOnEntry(exec->ObjTable + (n - 1))) {
      StoreWordAt(slot, w);
      return FreeObjectListBody(list, tc);
    }
  }
  return 0;
}

uint64_t FreeObjectListBody(const uint64_t* list, ThreadContext* tc) {
  if (list == nullptr || tc == nullptr) return 0;
  TScriptExec* exec = CurExecHere();
  const bool table = exec != nullptr && exec->ObjTable != nullptr;
  for (uint64_t i = list[0]; i >= 1; --i) {
    auto* slot = reinterpret_cast<uint64_t*>(LocalSlot(list, i, tc));
    const uint64_t w = LoadWordAt(slot);  // a packed frame's slot may lie misaligned
    if (w == 0) continue;
    StoreWordAt(slot, 0);
    if (table && (w & kVariantTypeMask) >= kPlausibleAddressMin) {
      if (!DropOneOfMany(exec, w)) ReleaseLastOrDamaged(exec, w);
      continue;
    }
    uint64_t held[2] = {w, slot[1]};
    ReleaseVarObj(held);
  }
  return 0;
}

int64_t ClearVariantLocked(Variant* v) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return ClearVariant(v);
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  ClearVariant(v);
  ExecSemLeave(exec, scope);
  return 0;
}

uint64_t CopyStringValue(StringSlot* dst, const StringSlot* src) {
  // Either slot may lie misaligned (a string parameter after a one- or
  // two-byte one in a packed frame): its words are read and written by copy.
  if (dst == nullptr || src == nullptr) return 0;
  const uint64_t length = SlotLength(src);
  const uint64_t buffer = SlotBuffer(src);
  if (length == 0 || StrNoBuffer(buffer)) return 0;
  SetSlotLength(dst, length);
  char* text = AllocCh(SlotBufferWord(dst), static_cast<int64_t>(length + 1));
  CopyBytes(text, reinterpret_cast<const void*>(buffer), length);
  text[length] = 0;
  return 0;
}

uint64_t SetArrAccessSite(uint64_t site, uint64_t ra) {
  ExecTableBlock* g = ExecThreadGlobals();
  g->dssSite = site;
  g->dssRA = ra;
  return ra;
}

void ReportLocDataSkew(uint64_t site, uint64_t shared, uint64_t tc_value, uint64_t x1,
                       uint64_t x2) {
  const uint64_t n = __atomic_add_fetch(&g_ExecState.reports.LocDataSkew[site & 7], 1, __ATOMIC_ACQ_REL);
  if (n > 100 && n % 500 != 0) return;
  PrintfStdout("[LIFE-BELT] LOCDATA-SKEW #%d site=%d shared=%d tc=%d x1=%d x2=%d fi=%d tid=%d\n", n,
               site, shared, tc_value, x1, x2, ExecThreadGlobals()->CurModuleFI, CurThreadId());
}

}  // extern "C"
