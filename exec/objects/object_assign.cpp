// Object assignment: ExecEqObjFast stores a reference as it is, ExecEqObj
// converts it to the part of a parent class first. Both release what the
// left slot held and count the new reference under the executive semaphore,
// but for ExecEqObjFast's common case, two counts that stay above zero,
// which changes them by compare-and-swap without it; an owner fast path (ExecEqObjFast only with ZAV_EQOBJ_FASTPATH, ExecEqObj
// for bodies without a class-information block) assigns objects that the
// calling thread owns, or that are not counted, without it. Damaged
// references are reported and skipped.

#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"

namespace zav::exec {
namespace {

// An object assigned to a variable of a class that is none of its parts:
// the variable takes the whole object all the same. The report names the
// script's file and line where the statement is known, and the run counts
// as failed (the variable's members now read the other class's words).
void ReportTargetParentMissing() {
  const uint64_t line = exec::ScriptCallerLine();
  if (line == 0) {
    PrintfStdout("The target parent is not found in the object\n");
  } else {
    PrintfStdout("The target parent is not found in the object (%s), string %lu\n", exec::ScriptSiteName(),
                 static_cast<unsigned long>(line));
  }
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
}

bool FastPathOn() { return ExecSwitches().eqObjFastPath == 1; }
bool WedgeBtOn() { return ExecSwitches().wedgeBacktrace == 1; }

int64_t NumberOrMinus(uint64_t body) {
  return body >= kPlausibleAddressMin ? static_cast<int64_t>(BodyWord(body, 0)) : -1;
}

enum class Fast { Done, Slow };

// The owner fast path: the object may take it when it is not counted or
// when the calling thread owns it; a foreign owner is reported. same_number
// (ExecEqObj) lets a left slot that names the same object by number take
// the right pointer.
Fast OwnerFastPath(TScriptExec* exec, uint64_t* left, uint64_t body, bool same_number,
                   uint64_t caller) {
  int64_t pin;
  ObjEntry* entry = LockObjEntry(exec, BodyWord(body, 0) - 1, &pin);
  const uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
  const bool not_counted = (ref & kObjNotCounted) != 0;
  const uint64_t owner = entry->OwnerThread;
  const bool mine = owner != 0 && owner == CurThreadId();
  if (!not_counted && owner != 0 && !mine) OwnEnforce("non-owner OBJECT assign RHS", owner, caller);
  if (not_counted || mine) {
    // The left slot is read and written at any byte (ExecEqObj's may lie
    // in a packed frame after a four-byte local).
    const uint64_t held = LoadWordAt(left);
    if (held == 0) {
      StoreWordAt(left, body);
      if (!not_counted) __atomic_add_fetch(&entry->RefNum, 1, __ATOMIC_ACQ_REL);
      UnlockObjEntry(pin);
      return Fast::Done;
    }
    if (held == body) {
      UnlockObjEntry(pin);
      return Fast::Done;
    }
    if (same_number && held >= kPlausibleAddressMin && BodyWord(held, 0) == BodyWord(body, 0)) {
      StoreWordAt(left, body);
      UnlockObjEntry(pin);
      return Fast::Done;
    }
  }
  UnlockObjEntry(pin);
  return Fast::Slow;
}

// The report of a right operand whose body the table cannot hold; the
// assignment is skipped.
void ReportImplausibleRight(TScriptExec* exec, uint64_t body, const uint64_t* right,
                            const uint64_t* left) {
  int64_t fi;
  uint64_t off;
  EntryCallSite(exec, &fi, &off);
  PrintfStdout(
      "[EQOBJ-GUARD] implausible RHS body %d (objnum %s, max %d) - assignment skipped "
      "[callFi=%s callOff=%d tid=%d Right=%d R0=%d R1=%d Left=%d L0=%d]\n",
      body, SignedText(NumberOrMinus(body)).c_str(), ObjCapacity(exec), SignedText(fi).c_str(), off,
      CurThreadId(), right, LoadWordAt(right), LoadWordAt(right + 1), left, LoadWordAt(left));
}

// The count of a new reference (the entry of number n), with the log line.
void CountNewReference(ObjEntry* entry, uint64_t n) {
  const uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
  if (RefNumTraceOn()) PrintfStdout("RefNum++ for ObjNum: %d, current RefNum:%d\n", n, ref);
  if ((ref & kObjNotCounted) == 0) __atomic_add_fetch(&entry->RefNum, 1, __ATOMIC_ACQ_REL);
}

// The old reference is gone, and the new one could not be counted without
// the semaphore: it is counted under it, or the slot is emptied when the
// object is already released.
void CountGoneOldUnderSemaphore(TScriptExec* exec, uint64_t* left, uint64_t body, uint64_t n) {
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  StoreWordAt(left, body);
  ObjEntry* entry = exec->GetObject(n - 1);
  if (entry->Class == 0) {
    PrintfStdout("[EQOBJ-GUARD] RHS object %d already released - NULL-assigned\n", n);
    StoreWordAt(left, 0);
  } else {
    CountNewReference(entry, n);
  }
  ExecSemLeave(exec, scope);
}

// The thread alone assigns over the last reference of an object whose
// release runs no script code, or no more than its script destructor,
// without the semaphore, in the order of the
// path under it: the old object released first, then the new reference
// stored and counted (in a window of its own). False, and nothing done,
// for every other case.
bool LastReferenceAlone(TScriptExec* exec, uint64_t* left, uint64_t body) {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  if (g->ExecSemHeld != 0 || g->DontSetSem != 0 || CountsTraced() || !ObjAloneHere(g)) return false;
  if (!PlausibleBody(exec, body)) return false;
  const uint64_t n = BodyWord(body, 0);
  const uint64_t old = LoadWordAt(left);
  if (old == 0 || !PlausibleBody(exec, old)) return false;
  const uint64_t m = BodyWord(old, 0);
  if (m == n || m < kFirstCountedObject || m > ObjCountNow(exec) || n > ObjCountNow(exec)) return false;
  ObjEntry* gone = exec->ObjTable + (m - 1);
  auto* gone_class = reinterpret_cast<ModuleClassRecord*>(gone->Class);
  if (ReleaseTakesSemaphore(gone_class) && !ReleaseLocksForDestructorOnly(gone_class)) return false;
  DecObjRef(old, gone);
  if (!ObjAloneEnter(g)) {
    CountGoneOldUnderSemaphore(exec, left, body, n);
    return true;
  }
  StoreWordAt(left, body);
  ObjEntry* entry = exec->ObjTable + (n - 1);
  if (entry->Class == 0) {
    ObjAloneLeave();
    PrintfStdout("[EQOBJ-GUARD] RHS object %d already released - NULL-assigned\n", n);
    StoreWordAt(left, 0);
    return true;
  }
  CountNewReference(entry, n);
  ObjAloneLeave();
  return true;
}

// The front's case of an old reference dropped and a new one it could not
// count without the semaphore.
__attribute__((noipa)) ZAV_ENTRY uint64_t CountAfterOldGone(TScriptExec* exec, uint64_t* left, uint64_t body,
                                                       uint64_t n) {
  CountGoneOldUnderSemaphore(exec, left, body, n);
  return 0;
}

bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The defining (module, class number) of class number of module fi.
void DefiningClass(TScriptExec* exec, uint64_t fi, uint64_t number, uint64_t* def_fi,
                   uint64_t* def_no) {
  *def_fi = fi;
  *def_no = number;
  const ModuleClassRecord* r = ClassAt(exec, fi, number);
  if (r != nullptr && (r->sharing == kShareExtern || r->sharing == kShareOptional || r->sharing == kShareShared) && r->defClassNo > 0) {
    *def_fi = r->defModule;
    *def_no = static_cast<uint64_t>(r->defClassNo);
  }
}

const char* ClassNameAt(TScriptExec* exec, uint64_t fi, uint64_t number) {
  if (fi >= exec->ModuleCount) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[fi];
  if (m.classNames == 0 || number == 0 || number > m.classCount) return nullptr;
  return reinterpret_cast<const char* const*>(m.classNames)[number - 1];
}

// The parent table of the whole object: its triples and their count (a
// count above 64 counts as 0); null when the object has none.
const uint64_t* ParentTriples(uint64_t whole, uint64_t* count) {
  const uint64_t info = BodyWord(whole, 4);
  // The class words lie in the module data, which packs them: read by copy.
  const uint64_t table = info >= kPlausibleAddressMin ? LoadWordAt(reinterpret_cast<const uint64_t*>(info) + 2) : 0;
  *count = 0;
  if (table < kPlausibleAddressMin) return nullptr;
  const auto* parents = reinterpret_cast<const uint64_t*>(table);
  const uint64_t declared = LoadWordAt(parents);
  *count = declared > 64 ? 0 : declared;
  return parents + 1;
}

// The offset of the part of class target found by its number alone (the
// first search); false when no triple has the number.
bool FindPartByNumber(uint64_t whole, uint64_t target, uint64_t* offset) {
  uint64_t count = 0;
  const uint64_t* triple = ParentTriples(whole, &count);
  for (uint64_t i = 0; i < count; ++i) {
    if (LoadWordAt(triple + 3 * i) == target) {
      *offset = LoadWordAt(triple + 3 * i + 1);
      return true;
    }
  }
  return false;
}

// The offset of the part of class target in the whole object, searched by
// number, by defining class and by name; false when none matches.
bool FindTargetPart(TScriptExec* exec, uint64_t whole, uint64_t target, uint64_t* offset) {
  uint64_t count = 0;
  const uint64_t* triple = ParentTriples(whole, &count);
  if (triple == nullptr) return false;
  if (FindPartByNumber(whole, target, offset)) return true;
  int64_t site_fi;
  uint64_t site_off;
  EntryCallSite(exec, &site_fi, &site_off);
  if (site_fi < 0) return false;
  const auto call_fi = static_cast<uint64_t>(site_fi);
  uint64_t object_fi = 0;
  bool object_known = false;
  const ObjEntry* entry = exec->GetObject(BodyWord(whole, 0) - 1);
  if (entry->Class >= kPlausibleAddressMin) {
    object_fi = reinterpret_cast<const ModuleClassRecord*>(entry->Class)->module;
    object_known = true;
  }
  if (object_known) {
    uint64_t want_fi, want_no;
    DefiningClass(exec, call_fi, target, &want_fi, &want_no);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t fi, no;
      DefiningClass(exec, object_fi, triple[3 * i], &fi, &no);
      if (fi == want_fi && no == want_no) {
        *offset = triple[3 * i + 1];
        return true;
      }
    }
  }
  const char* name = ClassNameAt(exec, call_fi, target);
  if (name == nullptr || object_fi >= exec->ModuleCount ||
      exec->ModuleTable[object_fi].classNames == 0)
    return false;
  for (uint64_t i = 0; i < count; ++i) {
    const char* other = ClassNameAt(exec, object_fi, triple[3 * i]);
    if (other != nullptr && SameText(other, name)) {
      *offset = triple[3 * i + 1];
      return true;
    }
  }
  return false;
}

// The common case of an assignment of counted object n (body word body)
// into *left, for ExecEqObjFast's front and its body: into an empty slot,
// over the same object, or over one that others keep counting, each count
// changed by one compare-and-swap. OldGone: the old reference is dropped
// and the new one could not be counted so; the caller finishes it.
enum class CountedStep { Done, OldGone, Pass };
[[gnu::always_inline]] inline CountedStep AssignCounted(TScriptExec* exec, uint64_t* left, uint64_t body, uint64_t n,
                                                        uint64_t count) {
  if (n < kFirstCountedObject || n > count) return CountedStep::Pass;
  ObjEntry* entry = exec->ObjTable + (n - 1);
  const uint64_t old = LoadWordAt(left);
  if (old == 0) {
    if (CountOneOnEntry(entry, body)) {
      StoreWordAt(left, body);
      return CountedStep::Done;
    }
  } else if (old >= kPlausibleAddressMin) {
    const uint64_t m = BodyWord(old, 0);
    if (m == n) {
      StoreWordAt(left, body);
      return CountedStep::Done;
    }
    if (m >= kFirstCountedObject && m <= count && DropOneOnEntry(exec->ObjTable + (m - 1))) {
      if (CountOneOnEntry(entry, body)) {
        StoreWordAt(left, body);
        return CountedStep::Done;
      }
      return CountedStep::OldGone;
    }
  }
  return CountedStep::Pass;
}

// The rest of ExecEqObjFast's body once the counted common case
// (AssignCounted) has been tried, or could not apply: the counts changed
// without the semaphore over any object the table holds, the thread alone
// over a last reference (not with the owner path), then the way under the
// semaphore. The front jumps here when that case passed, so that the body
// does not try it again.
__attribute__((noipa)) ZAV_ENTRY uint64_t AssignPastCounted(TScriptExec* exec, uint64_t* left,
                                                         const uint64_t* right, uint64_t body,
                                                         bool owner_path);

}  // namespace

void ObjectAssignResetForTest() { ExecForgetSwitches(); }

}  // namespace zav::exec

using namespace zav;
using namespace zav::exec;

extern "C" {

__attribute__((noipa)) ZAV_ENTRY uint64_t ExecEqObjFastBody(uint64_t* left, const uint64_t* right, uint64_t kind);

// The calling thread's executive for a front that counts in line: the
// right side's word names an object body, the thread has its table and the
// counts are plain; null where the body must do the work. Calls nothing.
[[gnu::always_inline]] static inline TScriptExec* FrontExec(uint64_t body) {
  const ThreadContext* tc = platform_installed_tc();
  if ((body & kVariantTypeMask) < kPlausibleAddressMin || tc == nullptr || tc->ExecTable == 0 || !PlainCounts())
    return nullptr;
  auto* exec = reinterpret_cast<TScriptExec*>(reinterpret_cast<ExecTableBlock*>(tc->ExecTable)->CurExec);
  return exec != nullptr && exec->ObjTable != nullptr ? exec : nullptr;
}

// The common cases, while no trace or owner path is on: a right operand
// that is a reference (not a variant) to an object of the table, into an
// empty slot, over the same object, or over an object that others keep
// counting. Nothing here calls: a case it cannot finish goes on in the
// body (ExecEqObjFastBody), entered by a jump.
uint64_t ExecEqObjFast(uint64_t* left, const uint64_t* right, uint64_t kind) {
  if (right != nullptr && left != nullptr) {
    const uint64_t body = LoadWordAt(right);
    if (TScriptExec* exec = FrontExec(body); exec != nullptr) {
      const uint64_t n = BodyWord(body, 0);
      const CountedStep step = AssignCounted(exec, left, body, n, ObjCountNow(exec));
      if (step == CountedStep::Done) return 0;
      if (step == CountedStep::OldGone) return CountAfterOldGone(exec, left, body, n);
      return AssignPastCounted(exec, left, right, body, false);
    }
  }
  return ExecEqObjFastBody(left, right, kind);
}

uint64_t ExecEqObjFastBody(uint64_t* left, const uint64_t* right, uint64_t) {
  // A reference member of a packed object may lie misaligned: read by copy.
  if (right == nullptr || LoadWordAt(right) == 0 || left == nullptr) return 0;
  const uint64_t caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  const uint64_t* word = UnwrapObjectOperand(right);
  const uint64_t body = LoadWordAt(word);
  TScriptExec* exec = CurExecHere();
  if (exec == nullptr) return 0;
  const bool owner_path = FastPathOn();
  if (owner_path && PlausibleBody(exec, body) &&
      OwnerFastPath(exec, left, body, false, caller) == Fast::Done)
    return 0;

  // The most common case of all, in one pass: both numbers in the table,
  // the traces off, and the old reference (if any) not the last one.
  if (!owner_path && body >= kPlausibleAddressMin && exec->ObjTable != nullptr && !CountsTraced()) {
    const uint64_t n = BodyWord(body, 0);
    const CountedStep step = AssignCounted(exec, left, body, n, ObjCountNow(exec));
    if (step == CountedStep::OldGone) CountGoneOldUnderSemaphore(exec, left, body, n);
    if (step != CountedStep::Pass) return 0;
  }
  return AssignPastCounted(exec, left, right, body, owner_path);
}

}  // extern "C"

namespace zav::exec {
namespace {

uint64_t AssignPastCounted(TScriptExec* exec, uint64_t* left, const uint64_t* right, uint64_t body,
                           bool owner_path) {
  // The common case changes two counts that stay above zero, each by one
  // compare-and-swap without the semaphore: the old object keeps other
  // references and the new one has one already. Nothing is released here;
  // the release of a last reference, damaged bodies, owned entries and the
  // traces take the way under the semaphore.
  if (PlausibleBody(exec, body)) {
    const uint64_t n = BodyWord(body, 0);
    const uint64_t old = LoadWordAt(left);
    const bool old_fine = old == 0 || PlausibleBody(exec, old);
    if (old != 0 && old_fine && BodyWord(old, 0) == n) {
      StoreWordAt(left, body);
      return 0;
    }
    if (old_fine && (old == 0 || DropOneOfMany(exec, old))) {
      if (CountOneMore(exec, body)) {
        StoreWordAt(left, body);
        return 0;
      }
      CountGoneOldUnderSemaphore(exec, left, body, n);
      return 0;
    }
  }

  if (!owner_path && LastReferenceAlone(exec, left, body)) return 0;

  ExecSemScope scope = ExecSemEnter(exec, false, true);
  if (!PlausibleBody(exec, body)) {
    ReportImplausibleRight(exec, body, right, left);
    ExecSemLeave(exec, scope);
    return 0;
  }
  const uint64_t n = BodyWord(body, 0);
  const uint64_t old = LoadWordAt(left);
  if (old != 0) {
    if (!PlausibleBody(exec, old)) {
      int64_t fi;
      uint64_t off;
      EntryCallSite(exec, &fi, &off);
      PrintfStdout(
          "[EQOBJ-GUARD] implausible LHS body %d (objnum %s, max %d) - release skipped "
          "[callFi=%s callOff=%d tid=%d Left=%d RHSbody=%d RHSobjnum=%d]\n",
          old, SignedText(NumberOrMinus(old)).c_str(), ObjCapacity(exec), SignedText(fi).c_str(), off, CurThreadId(), left, body, n);
    } else if (BodyWord(old, 0) == n) {
      StoreWordAt(left, body);
      ExecSemLeave(exec, scope);
      return 0;
    } else {
      TryToFreeObject(old);
    }
  }
  StoreWordAt(left, body);
  ObjEntry* entry = exec->GetObject(n - 1);
  if (entry->Class == 0) {
    PrintfStdout("[EQOBJ-GUARD] RHS object %d already released - NULL-assigned\n", n);
    StoreWordAt(left, 0);
    ExecSemLeave(exec, scope);
    return 0;
  }
  CountNewReference(entry, n);
  ExecSemLeave(exec, scope);
  return 0;
}

}  // namespace
}  // namespace zav::exec

extern "C" {

// A right operand that holds no body (a word below 0x10000, or a number the
// table cannot hold) is reported like a damaged right operand of
// ExecEqObjFast and assigns nothing.
uint64_t ExecEqObj(uint64_t* left, const uint64_t* right, uint64_t target) {
  // Both operands are read and written at any byte: a packed frame's
  // variable or temporary may lie after a four-byte local.
  if (right == nullptr || LoadWordAt(right) == 0 || left == nullptr) return 0;
  const uint64_t caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  const uint64_t body = LoadWordAt(UnwrapObjectOperand(right));
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return 0;
  if (!PlausibleBody(exec, body)) {
    ExecSemScope scope = ExecSemEnter(exec, false, true);
    ReportImplausibleRight(exec, body, right, left);
    ExecSemLeave(exec, scope);
    return 0;
  }
  if (BodyWord(body, 4) == 0 && OwnerFastPath(exec, left, body, true, caller) == Fast::Done)
    return 0;
  // The whole object whose part of the target lies at its start (an object
  // of the target class, or of a class derived from it first): the
  // assignment is the plain one, and takes its counted path.
  uint64_t front = 0;
  if (BodyWord(body, 4) != 0 && WholeObjectBody(body) == body && FindPartByNumber(body, target, &front) &&
      front == 0) {
    return ExecEqObjFast(left, UnwrapObjectOperand(right), 0);
  }

  ExecSemScope scope = ExecSemEnter(exec, false, true);
  const uint64_t n = BodyWord(body, 0);
  const uint64_t old = LoadWordAt(left);
  if (old != 0) {
    // The same object again: the slot takes the target's part of it, as a
    // first assignment does (not the part the right operand names).
    if (old >= kPlausibleAddressMin && BodyWord(old, 0) == n) {
      uint64_t into = body;
      if (BodyWord(body, 4) != 0) {
        const uint64_t whole = WholeObjectBody(body);
        uint64_t offset = 0;
        if (FindTargetPart(exec, whole, target, &offset)) into = whole + offset;
      }
      StoreWordAt(left, into);
      ExecSemLeave(exec, scope);
      return 0;
    }
    TryToFreeObject(old);
  }
  uint64_t whole = body;
  if (BodyWord(body, 4) == 0) {
    StoreWordAt(left, body);
  } else {
    whole = WholeObjectBody(body);
    uint64_t offset = 0;
    if (FindTargetPart(exec, whole, target, &offset)) {
      StoreWordAt(left, whole + offset);
    } else {
      if (WedgeBtOn()) {
        const ObjEntry* e = exec->GetObject(BodyWord(whole, 0) - 1);
        const auto* cls = reinterpret_cast<const ModuleClassRecord*>(e->Class);
        platform_fprintf(platform_stderr,
                         "[WEDGE-BT] cast-fail L=%lu objNum=%lu Class=%p ClassFI=%lu\n",
                         static_cast<unsigned long>(target),
                         static_cast<unsigned long>(BodyWord(whole, 0)),
                         static_cast<const void*>(cls),
                         static_cast<unsigned long>(cls != nullptr ? cls->module : 999));
        platform_write_backtrace(24, 2);
        platform_fflush(platform_stderr);
      }
      ReportTargetParentMissing();
      StoreWordAt(left, whole);
    }
  }
  const uint64_t whole_n = BodyWord(whole, 0);
  ObjEntry* entry = exec->GetObject(whole_n - 1);
  if (entry->Class == 0) {
    PrintfStdout("The object is already released!\n");
    // A breakpoint trap: the engine's trap handler reports it (and pauses
    // under -dbg), then the assignment goes on after it.
    PgDebugBreak();
  }
  CountNewReference(entry, whole_n);
  ExecSemLeave(exec, scope);
  return 0;
}

}  // extern "C"

namespace zav::exec {
namespace {

// Whether the reference body of object n can be moved as it stands: the
// entry holds that body, is not owned by a thread, and its count is kept
// and at least one (the held reference itself), or not kept at all.
[[gnu::always_inline]] inline bool MovableReference(const ObjEntry* entry, uint64_t body) {
  if (__atomic_load_n(&entry->ThreadOwned, __ATOMIC_RELAXED) == 1 || entry->Class == 0 || entry->Body != body)
    return false;
  const uint64_t ref = __atomic_load_n(&entry->RefNum, __ATOMIC_ACQUIRE);
  return ref != kObjEmptyRef && ((ref & kObjNotCounted) != 0 || (ref & kObjCountMask) >= 1);
}

}  // namespace
}  // namespace zav::exec

extern "C" {

__attribute__((noipa)) ZAV_ENTRY uint64_t ExecMoveObjBody(uint64_t* left, uint64_t* right, uint64_t kind);

// The common cases call nothing: a counted object moved into an empty
// slot, or over an object that others keep counting (its count dropped by
// compare-and-swap, the same one the assignment makes). Every other case
// (a last reference given back, a trace, a damaged word) is the assignment
// and then the release of the held word, in the body. MoveFront is that
// front for two slots known set and apart: true when it moved.
[[gnu::always_inline]] static inline bool MoveFront(uint64_t* left, uint64_t* right) {
  {
    const uint64_t body = LoadWordAt(right);
    if (TScriptExec* exec = FrontExec(body); exec != nullptr) {
      const uint64_t n = BodyWord(body, 0);
      const uint64_t count = ObjCountNow(exec);
      if (n >= kFirstCountedObject && n <= count && MovableReference(exec->ObjTable + (n - 1), body)) {
        const uint64_t old = LoadWordAt(left);
        if (old == 0) {
          StoreWordAt(left, body);
          StoreWordAt(right, 0);
          return true;
        }
        if (old >= kPlausibleAddressMin) {
          const uint64_t m = BodyWord(old, 0);
          if (m >= kFirstCountedObject && m <= count && DropOneOnEntry(exec->ObjTable + (m - 1))) {
            StoreWordAt(left, body);
            StoreWordAt(right, 0);
            return true;
          }
        }
      }
    }
  }
  return false;
}

// The move over the last reference of another object, on the thread alone,
// where the assignment would take LastReferenceAlone: the old object is
// released first (its destructor runs while the slot still names it, as
// there), then the held reference moves into the slot with no count
// changed, where the assignment would count it and the release of the held
// word drop it again. False, nothing done, for every other case.
__attribute__((noinline)) static bool MoveOverLastAlone(uint64_t* left, uint64_t* right) {
  const uint64_t body = LoadWordAt(right);
  TScriptExec* exec = FrontExec(body);
  if (exec == nullptr) return false;
  const uint64_t n = BodyWord(body, 0);
  const uint64_t count = ObjCountNow(exec);
  if (n < kFirstCountedObject || n > count || !MovableReference(exec->ObjTable + (n - 1), body)) return false;
  const uint64_t old = LoadWordAt(left);
  if (old < kPlausibleAddressMin || !PlausibleBody(exec, old)) return false;
  const uint64_t m = BodyWord(old, 0);
  if (m == n || m < kFirstCountedObject || m > count) return false;
  ExecTableBlock* g = ExecThreadGlobalsHere();
  if (g->ExecSemHeld != 0 || g->DontSetSem != 0 || CountsTraced() || !ObjAloneHere(g)) return false;
  ObjEntry* gone = exec->ObjTable + (m - 1);
  auto* gone_class = reinterpret_cast<ModuleClassRecord*>(gone->Class);
  if (ReleaseTakesSemaphore(gone_class) && !ReleaseLocksForDestructorOnly(gone_class)) return false;
  DecObjRef(old, gone);
  StoreWordAt(left, body);
  StoreWordAt(right, 0);
  return true;
}

uint64_t ExecMoveObj(uint64_t* left, uint64_t* right, uint64_t kind) {
  if (right != nullptr && left != nullptr && right != left && MoveFront(left, right)) return 0;
  return ExecMoveObjBody(left, right, kind);
}

// The body never reads the kind.
uint64_t ExecReturnObj(uint64_t* left, uint64_t* right) {
  if (MoveFront(left, right)) return 0;
  return ExecMoveObjBody(left, right, 0);
}

// The held word is emptied before its reference is dropped, as the
// statement's release of it does.
uint64_t ExecMoveObjBody(uint64_t* left, uint64_t* right, uint64_t kind) {
  if (left == nullptr || right == nullptr) return 0;
  if (left != right && MoveOverLastAlone(left, right)) return 0;
  (void)ExecEqObjFastBody(left, right, kind);
  const uint64_t w = LoadWordAt(right);
  if (w == 0) return 0;
  StoreWordAt(right, 0);
  TScriptExec* exec = CurExecHere();
  if (exec != nullptr && exec->ObjTable != nullptr && (w & kVariantTypeMask) >= kPlausibleAddressMin) {
    if (!DropOneOfMany(exec, w)) ReleaseLastOrDamaged(exec, w);
    return 0;
  }
  uint64_t held[2] = {w, 0};
  ReleaseVarObj(held);
  return 0;
}

}  // extern "C"
