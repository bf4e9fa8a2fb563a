// Dispatch by declaration (service 104): compiled code that calls a
// function found at run time (by name, or through a function offset) hands
// the callee's FuncDescriptor and its arguments here. The service refuses
// a missing or implausible descriptor, a call-site cell just past the
// thread's function-pointer table and a file index that names no module,
// each with the refusal report; it decides the module whose code holds the
// callee, builds the callee's frame in stack data with each argument
// compared with, copied into or converted to its declared parameter type,
// and stores the callee's code address into the call-site cell. A callee
// marked dynamic takes any argument unchecked (one of its parameter's type
// copied as that type, any other word as it is); any other draws a
// warning, and ends the process when a script set disable_dynamic.
#include "exec/detail/exec_internal.h"
#include "exec/detail/late_binding_internal.h"

volatile int64_t g_DisableDynamic = 0;

namespace zav {
namespace {

constexpr uint64_t kFloorWindow = 0x1000000;
constexpr uint64_t kFloorReports = 10;
constexpr uint64_t kDynamicWarnings = 3;
constexpr uint64_t kParam = 18, kByRefParam = 19;
constexpr uint64_t kAnyType = 31, kMPtrType = 0x301;
constexpr int64_t kDisableDynamicExit = 72;
constexpr uint64_t kRefusalFrame = 40;


bool Plausible(const FuncDescriptor& d) {
  return static_cast<uint64_t>(d.CodeOffset) <= 0x8000000 && d.StackSize <= 0x100000 &&
         d.LocVar <= 0x100000 && d.PairWords <= 100000;
}

// The source the warnings name: the thread's site source ("?" when it has
// none); while a module's main code runs the site source is the empty text
// (no call has named a site), and the name of the module the thread runs
// stands for it.
const char* SiteName() {
  const ExecTableBlock* g = ExecThreadGlobals();
  const auto* s = reinterpret_cast<const char*>(g->SiteSource);
  if (s == nullptr) return "?";
  if (s[0] != 0) return s;
  const TScriptExec* exec = GetCurExec();
  if (exec != nullptr && exec->ModuleTable != nullptr && g->CurModuleFI < exec->ModuleCount) {
    const char* name = exec->ModuleTable[g->CurModuleFI].name;
    if (name != nullptr && name[0] != 0) return exec::ScriptSourceIn(g->CurModuleFI, name);
  }
  return s;
}

// A zeroed frame of size bytes through the calling table's stack-data
// pair, or 0: from the block of the context the calling code runs with,
// which gives the frame back there (the table's own block when the context
// has none).
uint64_t AllocFrame(ExecFuncTable* table, const ThreadContext* tc, uint64_t size) {
  if (table == nullptr) return 0;
  const uint64_t block = tc != nullptr && tc->StackDataRec != 0 ? tc->StackDataRec : table->StackBlock;
  if (block == 0) return 0;
  void* frame;
  if (table->AllocStackData == reinterpret_cast<uint64_t>(&AllocStackData))
    frame = AllocStackData(reinterpret_cast<StackDataRecord*>(block), size);
  else
    frame = AllocStackDataGuardedFor(reinterpret_cast<ExecPageBlock*>(block), size, 0, table);
  if (frame != nullptr) platform_memset(frame, 0, size);
  return reinterpret_cast<uint64_t>(frame);
}

// The last lookup's name for the refusal text: printable characters, fewer
// than 64 of them, ended by the NUL; anything else shows as "?".
void LookupName(char* out) {
  out[0] = '?';
  out[1] = 0;
  const uint64_t name = ExecThreadGlobals()->LastLookupName;
  if (name <= kPlausibleAddressMin) return;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  char copy[65];
  uint64_t n = 0;
  while (n < 64 && p[n] >= 32 && p[n] <= 126) {
    copy[n] = static_cast<char>(p[n]);
    ++n;
  }
  if (p[n] != 0 || n == 0) return;
  CopyBytes(out, copy, n);
  out[n] = 0;
}

// Why a call is refused; the text is the reason of the refusal report.
enum class Refusal { kNoDeclaration, kFloor, kImplausible, kNoModule };

uint64_t Refuse(TScriptExec* exec, uint64_t object_var, uint64_t descriptor, Refusal why, uint64_t fi,
                uint64_t line, ExecFuncTable* table, ThreadContext* tc) {
  char name[65];
  LookupName(name);
  const char* class_name = "?";
  if (object_var != 0 && exec != nullptr) {
    const uint64_t ref = *reinterpret_cast<const uint64_t*>(object_var);
    if (ref != 0 && *reinterpret_cast<const uint64_t*>(ref) != 0) {
      const ExecSemScope scope = ExecSemEnter(exec, false, false);
      const ObjEntry* e = exec->GetObject(*reinterpret_cast<const uint64_t*>(ref) - 1);
      if (e != nullptr && e->Body > kPlausibleAddressMin)
        class_name = ClassDiagName(reinterpret_cast<const ModuleClassRecord*>(e->Class));
      ExecSemLeave(exec, scope);
    }
  }
  char reason[64];
  switch (why) {
    case Refusal::kNoDeclaration: platform_snprintf(reason, sizeof reason, "no declaration"); break;
    case Refusal::kFloor:
      platform_snprintf(reason, sizeof reason, "call-site cell past the func-ptr table");
      break;
    case Refusal::kImplausible: platform_snprintf(reason, sizeof reason, "implausible declaration"); break;
    case Refusal::kNoModule:
      platform_snprintf(reason, sizeof reason, "no module at file index %lu", static_cast<unsigned long>(fi));
      break;
  }
  const ExecTableBlock* g = ExecThreadGlobals();
  char text[260];
  platform_snprintf(text, sizeof(text), "Function %s is not found in class %s (%s; lookup %lu key 0x%lx)",
                    name, class_name, reason, static_cast<unsigned long>(g->LastLookupKind),
                    static_cast<unsigned long>(g->LastLookupKey));
  ReportHaltErrorLine(text, static_cast<int64_t>(line));
  // What the script reads from it: the method its object's class lacks.
  char note[200];
  if (why != Refusal::kNoDeclaration)
    platform_snprintf(note, sizeof note, "the engine finds no code for the method %s: the call is not made", name);
  else if (class_name[0] != '?')
    platform_snprintf(note, sizeof note, "class %s and its bases have no method %s: the call is not made",
                      class_name, name);
  else
    platform_snprintf(note, sizeof note, "the object's class has no method %s: the call is not made", name);
  exec::NoteReportedRefusal(line, note);
  const uint64_t frame = AllocFrame(table, tc, kRefusalFrame);
  if (table != nullptr) table->PreparedFrame = frame;
  tc->CalleeRetType = 0;
  return 0;
}

// The line of the last refusal reported on this thread, plus one (0: none),
// and its note in the script's terms (empty: none).
constinit thread_local uint64_t t_ReportedRefusal = 0;
constinit thread_local char t_RefusalNote[200] = {};

uint64_t Fail(ThreadContext* tc) {
  tc->CalleeRetType = 0;
  return 0;
}

// The name the function directory of the descriptor's module gives it,
// into out (at most 64 characters); false where no entry names it.
bool DescriptorName(uint64_t descriptor, char* out, uint64_t size) {
  const TScriptExec* exec = GetCurExec();
  if (exec == nullptr || exec->ModuleTable == nullptr || descriptor == 0) return false;
  bool found = false;
  for (uint64_t i = 0; i < exec->ModuleCount && !found; ++i) {
    const ModuleRecord& m = exec->ModuleTable[i];
    if (m.image == 0 || m.functions == 0) continue;
    (void)ModuleImage(m.image).WalkFunctions(m.functions, [&](const FuncDirEntry& e) {
      if (m.image + e.record != descriptor) return false;
      const uint64_t n = e.length < size - 1 && e.length <= 64 ? e.length : 0;
      if (n == 0) return true;
      CopyBytes(out, e.name, n);
      out[n] = 0;
      found = true;
      return true;
    });
  }
  return found;
}

// The dispatch of a callee not marked dynamic: the warning (the first few
// of the process) with a line that names the callee where its module's
// directory does, and the end of the process once a script has set
// disable_dynamic.
void CheckDynamic(const FuncDescriptor& d, uint64_t descriptor, uint64_t line) {
  if ((static_cast<uint64_t>(d.Any) & kFuncDynamicBit) != 0) return;
  if (g_ExecState.reports.DynamicWarnings < kDynamicWarnings) {
    ++g_ExecState.reports.DynamicWarnings;
    platform_fprintf(platform_stderr,
                     "ZAV WARNING: Function at offset 0x%lx (StackSize=%lu, LocVar=%lu, nOper=%lu, "
                     "iAny=0x%lx) called by $Off is not 'dynamic' (file: %s, line: %lu)\n",
                     static_cast<unsigned long>(d.CodeOffset), static_cast<unsigned long>(d.StackSize),
                     static_cast<unsigned long>(d.LocVar), static_cast<unsigned long>(d.PairWords),
                     static_cast<unsigned long>(d.Any), SiteName(), static_cast<unsigned long>(line));
    char name[72];
    if (DescriptorName(descriptor, name, sizeof name)) {
      platform_fprintf(platform_stderr,
                       "   the function is %s: declare it dynamic (dynamic before its result type) to call it "
                       "through a name\n",
                       name);
    }
    platform_fflush(platform_stdout);
  }
  if (g_DisableDynamic != 0) {
    platform_fprintf(platform_stderr,
                     "ZAV FATAL [disable_dynamic]: $Off dispatch to NON-'dynamic' function at offset "
                     "0x%lx (file: %s, line: %lu) -- mark the target 'dynamic'/virtual.\n",
                     static_cast<unsigned long>(d.CodeOffset), SiteName(), static_cast<unsigned long>(line));
    platform_fflush(platform_stdout);
    platform_exit(kDisableDynamicExit);
  }
}

}  // namespace

namespace exec {

void NoteReportedRefusal(uint64_t line, const char* note) {
  t_ReportedRefusal = line + 1;
  platform_snprintf(t_RefusalNote, sizeof t_RefusalNote, "%s", note != nullptr ? note : "");
}

bool TakeReportedRefusal(uint64_t line, const char** note) {
  const bool taken = t_ReportedRefusal == line + 1;
  t_ReportedRefusal = 0;
  *note = taken && t_RefusalNote[0] != 0 ? t_RefusalNote : nullptr;
  return taken;
}

void LateBindingResetForTest() {
  g_ExecState.reports.DispatchFloor = 0;
  g_ExecState.reports.DynamicWarnings = 0;
  g_DisableDynamic = 0;
}
}  // namespace exec

}  // namespace zav

using namespace zav;

extern "C" {

int64_t disable_dynamic(const uint64_t* args) {
  const int64_t v = static_cast<int64_t>(LoadWordAt(reinterpret_cast<const void*>(args[0])));  // at any byte
  g_DisableDynamic = v;
  return v;
}

uint64_t CheckFuncDeclWith(uint64_t object_var, uint64_t extra, uint64_t* cell,
                           uint64_t descriptor, uint64_t count, uint64_t line, uint64_t block,
                           ThreadContext* tc, ExecFuncTable* table, ThreadContext* caller,
                           uint64_t current_object) {
  if (caller == nullptr) caller = platform_current_tc();
  if (tc == nullptr) tc = caller;
  const uint64_t b = block != 0 ? block : caller->ArgBlock;
  uint64_t* s = block != 0 ? *reinterpret_cast<uint64_t**>(block + 48) : nullptr;
  TScriptExec* exec = GetCurExec();

  // A call refused before step 4 pushes a frame that switches nothing on
  // the thread call stack: the caller's code pops one after every call
  // found at run time, made or refused.
  const auto refused = [&](uint64_t result) {
    if (table != nullptr) {
      ExecThreadGlobals()->PendingTargetFI = -1;
      ThrCallRegs regs{reinterpret_cast<uint64_t>(table), reinterpret_cast<uint64_t>(caller), 0,
                       caller->ConstBase};
      ThrCallPushRegs(&regs);
    }
    return result;
  };

  // 1, 2: the floor of the call-site cell and the descriptor.
  bool floor = false;
  const uint64_t size = GetThreadFptSize(tc);
  const uint64_t c = reinterpret_cast<uint64_t>(cell);
  if (size != 0 && c != 0 && tc->FptPtr != 0 && c >= tc->FptPtr + size &&
      c < tc->FptPtr + size + kFloorWindow) {
    floor = true;
    if (g_ExecState.reports.DispatchFloor < kFloorReports) {
      ++g_ExecState.reports.DispatchFloor;
      platform_fprintf(platform_stderr,
                       "[FPT-FLOOR] call-site cell %p is past this thread's func-ptr table [%p +%lu) "
                       "- call refused (string %lu)\n",
                       reinterpret_cast<void*>(c), reinterpret_cast<void*>(tc->FptPtr),
                       static_cast<unsigned long>(size), static_cast<unsigned long>(line));
      platform_fflush(platform_stdout);
    }
  }
  // The descriptor lies packed in its image: its head is read by copy.
  FuncDescriptor d{};
  if (descriptor != 0) d = ReadFuncDescriptor(reinterpret_cast<const FuncDescriptor*>(descriptor));
  if (descriptor == 0 || floor || !Plausible(d)) {
    const Refusal why = descriptor == 0 ? Refusal::kNoDeclaration : floor ? Refusal::kFloor : Refusal::kImplausible;
    return refused(Refuse(exec, object_var, descriptor, why, 0, line, table, tc));
  }
  if (exec == nullptr || exec->ModuleTable == nullptr || b == 0) return refused(Fail(tc));

  // 3: the module whose code base the callee's offset counts from.
  uint64_t fi;
  uint64_t start;
  uint64_t ref = 0;
  if (object_var == 0) {
    fi = *reinterpret_cast<const uint64_t*>(b + 56);
    start = 64;
  } else {
    ref = *reinterpret_cast<const uint64_t*>(object_var);
    if (ref < kPlausibleAddressMin) return refused(Fail(tc));
    const uint64_t number = *reinterpret_cast<const uint64_t*>(ref);
    const ExecSemScope scope = ExecSemEnter(exec, false, false);
    const ObjEntry* e = number != 0 ? exec->GetObject(number - 1) : nullptr;
    const auto* cls = e != nullptr ? reinterpret_cast<const ModuleClassRecord*>(e->Class) : nullptr;
    const bool ok = e != nullptr && e->Body != 0 && cls != nullptr;
    fi = ok ? cls->module : 0;
    ExecSemLeave(exec, scope);
    if (!ok) return refused(Fail(tc));
    start = 56;
    for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
      const uint64_t image = exec->ModuleTable[i].image;
      if (image == 0) continue;
      if (image + ImageWord(image, kImageFuncRecordsAt) <= descriptor &&
          descriptor < image + ImageWord(image, kImageFuncDirAt)) {
        if (i != fi) {
          fi = i;
          ExecThreadGlobals()->PendingTargetFI = static_cast<int64_t>(i);
        }
        break;
      }
    }
  }
  // A file index that names no module has no code base to call into: the
  // call is refused like a missing declaration, after the dispatch has
  // answered to disable_dynamic as any other would.
  if (fi >= exec->ModuleCount) {
    CheckDynamic(d, descriptor, line);
    return refused(Refuse(exec, object_var, descriptor, Refusal::kNoModule, fi, line, table, tc));
  }

  // 4: the thread call stack. A function found by name in another module
  // runs in that module's context (its code base, constants and data), so
  // that its own calls and data reach its module: the push switches to it
  // and the caller's pop after the call switches back.
  if (object_var == 0 && table != nullptr) {
    ExecThreadGlobals()->PendingTargetFI = fi != table->ModuleFI ? static_cast<int64_t>(fi) : -1;
    ThrCallRegs regs{reinterpret_cast<uint64_t>(table), reinterpret_cast<uint64_t>(caller), 0,
                     caller->ConstBase};
    ThrCallPushRegs(&regs);
  }
  if (object_var != 0) {
    auto* entry = reinterpret_cast<NativeEntryFrame*>(caller->EntryFrame);
    uint64_t saved_table = 0, saved_object = 0;
    if (entry != nullptr) {
      saved_table = entry->SavedR12;
      saved_object = entry->SavedRbp;
      entry->SavedR12 = reinterpret_cast<uint64_t>(table);
      entry->SavedRbp = ref;
    }
    ThrCallRegs regs{reinterpret_cast<uint64_t>(table), reinterpret_cast<uint64_t>(caller), ref,
                     caller->ConstBase};
    ThrCallPushRegs(&regs);
    if (entry != nullptr) {
      entry->SavedR12 = saved_table;
      entry->SavedRbp = saved_object;
    }
  }

  // 5: the frame.
  const uint64_t frame = AllocFrame(table, tc, extra + d.StackSize);
  if (frame == 0) return Fail(tc);
  reinterpret_cast<uint64_t*>(frame)[2] = ref;
  reinterpret_cast<uint64_t*>(frame)[3] = current_object;
  uint64_t p = frame + d.LocVar;

  // 6: dynamic or not.
  const bool dynamic = (static_cast<uint64_t>(d.Any) & kFuncDynamicBit) != 0;
  CheckDynamic(d, descriptor, line);

  // 7: the arguments, in call order; the declared pairs follow the head.
  uint64_t r = d.PairWords;
  const uint64_t x = static_cast<uint64_t>(d.Any) & (kFuncDynamicBit - 1);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t at = b + start + (count - 1 - k) * 16;
    const uint64_t t = *reinterpret_cast<const uint64_t*>(at);
    const uint64_t v = *reinterpret_cast<const uint64_t*>(at + 8);
    if (r == 0 && x != 0) return Fail(tc);
    // Arguments past the declared pairs are taken as they are. A dynamic
    // callee takes any argument without a check; one of the type its
    // parameter declares is still copied as that type, since the callee's
    // frame holds the parameter as the type lays it out (a string's copy,
    // an int's value), not as the argument's word.
    const bool declared = r != 0 && 8 + 2 * k < 7 + d.PairWords;
    const FuncDescriptorPair pair = declared ? ReadFuncDescriptorPair(descriptor, k) : FuncDescriptorPair{};
    const uint64_t dt = pair.Type;
    const uint64_t dc = pair.Storage;
    // A dynamic callee's variant parameter, or a variant handed to its
    // parameter of another type, is converted as for any callee: the
    // argument's word is the address of its value, which the callee's
    // parameter cannot read as it stands (and a variant parameter takes
    // 24 bytes of the frame, not the word's 8).
    const bool converted = dynamic && declared && t != dt && dt != kAnyType && dc != kByRefParam &&
                           (dt == kTypeVariant || t == kTypeVariant) && dt != 0 && dt <= kTypeVariant &&
                           t != 0 && t <= kTypeObject && t != kTypeArray;
    const bool accepted = !converted && (dynamic || !declared || t == kAnyType || t == dt);
    if (converted) {
      ExecConvertWith(table, reinterpret_cast<void*>(p), reinterpret_cast<const void*>(v),
                      static_cast<int64_t>(dt), static_cast<int64_t>(t));
      p += GetTypeSize(dt - 1);
    } else if (accepted) {
      if (!declared || (dynamic && t != dt) || dc == kParam || dc == kByRefParam || t == kMPtrType ||
          t == 0 || t > kTypeVariant || table == nullptr ||
          table->Cells[TypedOpCellWord(RowEq, t) - 1] == 0) {
        *reinterpret_cast<uint64_t*>(p) = v;
        p += 8;
      } else {
        CallExecEntry(table->Cells[TypedOpCellWord(RowEq, t) - 1], table, nullptr, p, v,
                      t == kTypeVariant ? uint64_t{kTypeVariant} : uint64_t{0}, 0);
        p += GetTypeSize(t - 1);
      }
    } else if (t != kTypeVariant) {
      ReportHaltErrorLine("Function operand types mismatch", static_cast<int64_t>(line));
      exec::NoteReportedRefusal(line);
      return Fail(tc);
    } else {
      auto* var = reinterpret_cast<Variant*>(v);
      if (dc == kByRefParam) {
        *reinterpret_cast<uint64_t*>(p) =
            VariantTypeCode(var) <= kTypeVector ? var->value : reinterpret_cast<uint64_t>(&var->value);
        p += 8;
      } else {
        ExecConvertWith(table, reinterpret_cast<void*>(p), var, static_cast<int64_t>(dt),
                        static_cast<int64_t>(kTypeVariant));
        p += GetTypeSize(dt - 1);
      }
    }
    if (r != 0) --r;
  }

  // 8: delivery, into the call site's cells, which may lie off word
  // alignment.
  if (cell != nullptr) StoreWordAt(cell, exec->ModuleTable[fi].codeBase + static_cast<uint64_t>(d.CodeOffset));
  if (s != nullptr) StoreWordAt(s, reinterpret_cast<uint64_t>(table));
  if (table != nullptr) {
    table->ActiveFrame = frame;
    table->PreparedFrame = frame;
  }
  tc->FrameLink = frame;
  tc->CalleeRetType = static_cast<uint64_t>(d.RetType);
  return 1;
}

}  // extern "C"
