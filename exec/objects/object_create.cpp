// Object creation: NewObject resolves the class (a class number of the
// current module, a (file index, class number) pair, or a class name looked
// up first in the current module and then across the modules in table
// order), takes an object-table entry, allocates the body and writes the
// headers of the object and of its parent parts, makes the native part of a
// binary base, runs the constructor on the script context the request came
// from, and creates the members that the class declares with a class name.
#include <cstring>

#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "exec/detail/values_internal.h"
#include "text/text.h"

namespace zav::exec {
namespace {

constexpr uint64_t kMessageBytes = 4000;

bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The context a constructor of this request runs on: the one the calling
// context runs on behalf of, else the calling one.
ThreadContext* ConstructorContext(ThreadContext* calling) {
  ThreadContext* other = OtherEntryContext(calling);
  return other != nullptr ? other : calling;
}

// "Class %s not found" and the like, formatted into a page buffer, on a
// line of its own.
void ReportClassText(const char* format, const char* name, int64_t line = 0) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBytes));
  platform_snprintf(text, kMessageBytes, format, name != nullptr ? name : "");
  ReportHaltErrorLine(text, line);
  PgFreeSized(text);
}

// A new of a class that no module has, named in the script: the report
// names the statement's line, and the script halts there (it went on
// with an empty variable).
void RefuseUnknownClass(const char* name, uint64_t kind) {
  const bool named = kind == kNewByName || kind == kNewByNameConstructed;
  const ThreadContext* tc = platform_current_tc();
  const int64_t line = named && tc != nullptr ? static_cast<int64_t>(exec::ScriptLineOfWord(tc->CurFI, static_cast<uint32_t>(tc->SourceLine))) : 0;
  ReportClassText("Class %s not found", name != nullptr ? name : "", line);
  if (named) FatalScriptStop();
}

// The first class of exactly that name in module fi; 0 when it has none.
uint64_t ClassNumberByName(TScriptExec* exec, uint64_t fi, const char* name) {
  const ModuleRecord& m = exec->ModuleTable[fi];
  const auto* names = reinterpret_cast<const char* const*>(m.classNames);
  if (names == nullptr) return 0;
  for (uint64_t k = 0; k < m.classCount; ++k) {
    if (names[k] != nullptr && SameText(names[k], name)) return k + 1;
  }
  return 0;
}

// A class name: the current module first, then every other module in table
// order; two or more others that have it are reported.
bool ResolveByName(TScriptExec* exec, uint64_t current, const char* name, uint64_t* fi,
                   uint64_t* number) {
  if (name == nullptr) return false;
  if (current < exec->ModuleCount) {
    const uint64_t n = ClassNumberByName(exec, current, name);
    if (n != 0) {
      *fi = current;
      *number = n;
      return true;
    }
  }
  uint64_t found = 0;
  for (uint64_t m = 0; m < exec->ModuleCount; ++m) {
    if (m == current) continue;
    const uint64_t n = ClassNumberByName(exec, m, name);
    if (n == 0) continue;
    if (found == 0) {
      *fi = m;
      *number = n;
    }
    ++found;
  }
  if (found >= 2) {
    platform_fprintf(platform_stderr,
                     "[class-by-name] '%s' is defined in %d other modules: using the one of file "
                     "%d (main script first, then load order)\n",
                     name, static_cast<int>(found), static_cast<int>(*fi));
  }
  return found != 0;
}

// Refuses a new of a binary class: inside a try block the script resumes in
// its catch block, else the process ends with status 2.
[[noreturn]] void RefuseBinaryClass(ExecTableBlock* g) {
  if (g->CurTryRecord != 0) {
    PrintfStdout(
        "Error: new of a binary class is not supported: derive a script class (class T : public "
        "V_X{}) and new T (caught)\n");
    g->LastCrashSignal = 11;
    ReleaseHeldSpinLocks();
    CeReleaseThreadSemaphores();
    auto* record = reinterpret_cast<TryRecord*>(g->CurTryRecord);
    g->CurTryRecord = 0;
    RestoreGuardRecord(record);
    platform_siglongjmp(&record->Jump, 1);
  }
  ReportHaltError(
      "new of a binary class is not supported: derive a script class (class T : public V_X{}) "
      "and new T",
      0);
  PrintfStdout("\n");
  platform_exit(2);
}

// Runs the constructor of a new object on the chosen context with a frame
// from that context's stack-data block (or the table's), through the
// function table of the class's module (made as the runner makes it when
// the module has none yet). A thread that does not own that table (a
// server's handler beside the main code) runs it on a table of its own, as
// its CallZAV calls do: the words the constructor's code writes there are
// nobody else's.
void RunConstructor(TScriptExec* exec, uint64_t body, const ModuleClassRecord* c, uint64_t fi,
                    ThreadContext* calling, ThreadContext* chosen) {
  ModuleRecord& m = exec->ModuleTable[fi];
  if (m.funcTable == nullptr) {
    m.funcTable = AllocModuleFuncTable(exec->GuardedStack, m, fi);
  }
  ExecFuncTable* const own = m.funcTable;
  const bool foreign = ForeignTable(own);
  ExecPageBlock* borrowed = nullptr;
  uint64_t block = chosen->StackDataRec != 0 ? chosen->StackDataRec : own->StackBlock;
  if (block == 0 && foreign) {
    borrowed = exec->GetStackBlock(0);
    if (borrowed == nullptr) return;
    block = reinterpret_cast<uint64_t>(borrowed);
  } else if (block == 0) {
    block = exec->GuardedStack != 0 ? reinterpret_cast<uint64_t>(exec->GetStackBlock(0))
                                    : reinterpret_cast<uint64_t>(NewStackData());
    own->StackBlock = block;
  }
  // The table's block belongs to the thread that runs the module; another
  // thread takes the constructor's frame from a block of its own.
  if (borrowed == nullptr && exec->GuardedStack != 0 &&
      !StackBlockUsableHere(reinterpret_cast<ExecPageBlock*>(block))) {
    borrowed = exec->GetStackBlock(0);
    if (borrowed == nullptr) return;
    ClaimStackBlock(borrowed);
    block = reinterpret_cast<uint64_t>(borrowed);
  }
  ExecFuncTable* table = own;
  if (foreign) {
    const uint64_t stack_words[3] = {own->FreeStackData, own->AllocStackData, block};
    table = TakeForeignTable(exec, m, fi, body, stack_words, ExecThreadGlobals(), chosen);
  }
  const uint64_t size = c->ctorStackSize > 4096 ? c->ctorStackSize : 4096;
  const uint64_t saved_frame = chosen->FrameLink;
  const uint64_t saved_table_frame = table->ActiveFrame;
  const uint64_t frame = CallExecEntry(table->AllocStackData, table, calling, block, size, 0, 0);
  if (frame != 0) {  // else the stack-data allocator reported it
    table->ActiveFrame = frame;
    chosen->FrameLink = frame;
    reinterpret_cast<uint64_t*>(frame)[2] = body;
    CallWithContext(c->ctor, table, chosen, frame, m.data, 0, 0, 0);
    CallExecEntry(table->FreeStackData, table, calling, block, 0, 0, 0);
    table->ActiveFrame = saved_table_frame;
    chosen->FrameLink = saved_frame;
  }
  if (foreign) GiveBackForeignTable(table);
  if (borrowed != nullptr) exec->PutStackBlock(borrowed, 0);
}

// Members declared with a class name, created once per request (not for
// the members that this pass creates). A class whose first creation found
// none is not read again.
void AttributePassOf(uint64_t body, ModuleClassRecord* c, uint64_t fi, uint64_t known);
[[gnu::always_inline]] inline void AttributePass(uint64_t body, ModuleClassRecord* c, uint64_t fi) {
  if (c->members == 0) return;
  const uint64_t known = __atomic_load_n(&c->namedMembers, __ATOMIC_RELAXED);
  if (known == kClassNamedMembersNone) return;
  AttributePassOf(body, c, fi, known);
}
void AttributePassOf(uint64_t body, ModuleClassRecord* c, uint64_t fi, uint64_t known) {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  if (g->AttrPassFlag != 0) return;
  g->AttrPassFlag = 1;
  // The member list is packed in the image: its records are read by copy.
  const uint64_t count = ImageU64(c->members);
  ImageMemberRecord m{c->members + kImageTableCountBytes};
  bool some = false;
  for (uint64_t i = 0; i < count; ++i, m.Next()) {
    const char* text = m.ClassNameLength() != 0 ? m.ClassName() : nullptr;
    if (m.Flag() != 0 && text != nullptr) {
      some = true;
      NewMemberObject(body, m.Offset(), text, fi);
    }
  }
  if (known == 0)
    __atomic_store_n(&c->namedMembers, some ? kClassNamedMembersSome : kClassNamedMembersNone,
                     __ATOMIC_RELAXED);
  g->AttrPassFlag = 0;
}

// The hold of a creation: a window of the thread alone, or the semaphore.
struct ObjCreateScope {
  ExecSemScope sem{0, 0};
  bool alone = false;
};
[[gnu::always_inline]] inline ObjCreateScope ObjCreateEnter(TScriptExec* exec, ExecTableBlock* g) {
  ObjCreateScope scope;
  scope.sem.SavedDontSetSem = g->DontSetSem;
  if (g->ExecSemHeld == 0 && g->DontSetSem == 0 && ObjAloneEnter(g)) {
    scope.alone = true;
    return scope;
  }
  scope.sem = ExecSemEnter(exec, false, true);
  return scope;
}
[[gnu::always_inline]] inline void ObjCreateLeave(TScriptExec* exec, ObjCreateScope scope) {
  if (scope.alone)
    ObjAloneLeave();
  else
    ExecSemLeave(exec, scope.sem);
}

// An entry taken for a request that made no object goes back through the
// release ring like a released one.
void GiveBackEntry(TScriptExec* exec, ObjEntry* entry) {
  if (entry == nullptr) return;
  entry->RefNum = 0;
  entry->Class = 0;
  entry->Body = 0;
  RetireObjEntry(exec, entry);
}

[[gnu::always_inline]] inline ModuleClassRecord* ClassHere(TScriptExec* exec, uint64_t fi, uint64_t number) {
  if (exec == nullptr || exec->ModuleTable == nullptr || fi >= exec->ModuleCount) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[fi];
  if (m.classes == 0 || number == 0 || number > m.classCount) return nullptr;
  return &reinterpret_cast<ModuleClassRecord*>(m.classes)[number - 1];
}

// The rest of a creation once the class is known (its definition's
// record c of module fi) and the entry taken in the hold of scope: the
// body with its headers (its block allocated already, or 0), the native
// part, the stored reference, then the constructor and the named members.
[[gnu::always_inline]] inline uint64_t MakeObjectOfClass(TScriptExec* exec, uint64_t* out, uint64_t kind,
                                                         ModuleClassRecord* c, uint64_t fi, ObjEntry* entry,
                                                         uint64_t number, ObjCreateScope scope, uint64_t block) {
  // One block holds the body and, past it, the class-information blocks
  // of the object and of its parent parts; the heap hands it out zero.
  const uint64_t size = c->instanceSize > 40 ? c->instanceSize : 40;
  const uint64_t parts = ClassBaseCount(c);
  // The parts that later parents of parents make (known once parts > 0).
  const uint64_t nested = parts != 0 ? LaterPartRuns(exec, c, fi) >> kLaterPartNestedShift : 0;
  const uint64_t info_at = ObjectInfoOffset(size);
  const uint64_t body =
      block != 0 ? block
                 : reinterpret_cast<uint64_t>(AllocSFill(
                       static_cast<int64_t>(info_at + kObjInfoBytes * ((parts > 1 ? parts : 1) + nested)), 0));
  entry->Body = body;
  const uint64_t func_table = reinterpret_cast<uint64_t>(exec->ModuleTable[fi].funcTable);
  WriteObjectHeader(body, number, 0, c->vtable, func_table, c, reinterpret_cast<uint64_t*>(body + info_at));
  for (uint64_t i = 1; i < parts; ++i) {
    ImageClassLink link;
    std::memcpy(&link, reinterpret_cast<const void*>(ImageClassLinkAt(c->bases, i)), sizeof link);
    const uint64_t part = link.PartOffset;
    if (part + 40 > size) continue;
    WriteObjectHeader(body, number, part, link.SlotTable + kImageTableCountBytes, func_table,
                      ClassHere(exec, fi, link.Number),
                      reinterpret_cast<uint64_t*>(body + info_at + kObjInfoBytes * i));
  }
  if (nested != 0) {
    // A later parent of a parent: its part's header takes the method table
    // that the parent's own class gives that part.
    uint64_t next = parts > 1 ? parts : 1;
    const uint64_t end = next + nested;
    EachLaterParentPart(exec, c, fi, 0, false,
                        [&](const ModuleClassRecord* p, uint64_t part, uint64_t slot_table, int depth) {
                          if (depth == 0 || next >= end || part + 40 > size) return;
                          WriteObjectHeader(body, number, part, slot_table + kImageTableCountBytes, func_table, p,
                                            reinterpret_cast<uint64_t*>(body + info_at + kObjInfoBytes * next));
                          ++next;
                        });
  }
  if (c->binaryDesc != nullptr && c->binaryDesc->Constructor != 0) {
    // Native code runs under the semaphore, never inside a window.
    if (scope.alone) {
      ObjAloneLeave();
      scope.alone = false;
      scope.sem = ExecSemEnter(exec, false, true);
    }
    reinterpret_cast<uint64_t*>(body)[2] =
        dl_native_call6(reinterpret_cast<const void*>(c->binaryDesc->Constructor), 0, 0, 0, 0, 0,
                        0, 0);
  }
  entry->Class = reinterpret_cast<uint64_t>(c);
  StoreWordAt(out, body);
  ObjCreateLeave(exec, scope);

  // The parts of later parents are constructed first, each on its own
  // part; the class's constructor (run here or by the creating code) then
  // constructs the first parent's image and the class's own members.
  if (kind == kNewByNumber || kind == kNewFromVariant || kind == kNewByNameConstructed) {
    RunLaterPartConstructors(exec, body, c, fi);
  }
  if ((kind == kNewFromVariant || kind == kNewByNameConstructed) && c->ctor != 0 && c->ctor != ~uint64_t{0}) {
    ThreadContext* calling = platform_current_tc();
    RunConstructor(exec, body, c, fi, calling, ConstructorContext(calling));
  }
  AttributePass(body, c, fi);
  return 0;
}

}  // namespace

ModuleClassRecord* ClassAt(TScriptExec* exec, uint64_t fi, uint64_t number) { return ClassHere(exec, fi, number); }

uint64_t LaterPartRuns(TScriptExec* exec, ModuleClassRecord* c, uint64_t fi) {
  const uint64_t known = __atomic_load_n(&c->spare[1], __ATOMIC_RELAXED);
  if (known != 0) return known;
  uint64_t runs = kLaterPartsKnown;
  uint64_t nested = 0;
  EachLaterParentPart(exec, c, fi, 0, false, [&](const ModuleClassRecord* p, uint64_t, uint64_t, int depth) {
    if (p->ctor != 0 && p->ctor != ~uint64_t{0}) runs |= kLaterPartConstructor;
    if (p->dtor != 0 && p->dtor != ~uint64_t{0}) runs |= kLaterPartDestructor;
    if (depth != 0) ++nested;
  });
  runs |= nested << kLaterPartNestedShift;
  __atomic_store_n(&c->spare[1], runs, __ATOMIC_RELAXED);
  return runs;
}

void RunLaterPartConstructors(TScriptExec* exec, uint64_t body, ModuleClassRecord* c, uint64_t fi) {
  if (c == nullptr || ClassBaseCount(c) == 0 || (LaterPartRuns(exec, c, fi) & kLaterPartConstructor) == 0) return;
  ThreadContext* calling = nullptr;
  EachLaterParentPart(exec, c, fi, 0, false, [&](const ModuleClassRecord* p, uint64_t part, uint64_t, int) {
    if (p->ctor == 0 || p->ctor == ~uint64_t{0}) return;
    if (calling == nullptr) calling = platform_current_tc();
    RunConstructor(exec, body + part, p, fi, calling, ConstructorContext(calling));
  });
}

void WriteObjectHeader(uint64_t body, uint64_t number, uint64_t offset, uint64_t method_table,
                       uint64_t func_table, const ModuleClassRecord* c, uint64_t* info) {
  auto* header = reinterpret_cast<uint64_t*>(body + offset);
  header[0] = number;
  header[1] = method_table;
  header[3] = func_table;
  info[0] = body;
  info[1] = c != nullptr ? c->attributeTable : 0;
  info[2] = c != nullptr ? c->parentTable : 0;
  info[3] = c != nullptr ? reinterpret_cast<uint64_t>(c->slotOwners) : 0;
  header[4] = reinterpret_cast<uint64_t>(info);
}

}  // namespace zav::exec

using namespace zav;
using namespace zav::exec;

extern "C" {

uint64_t InitObjectHeader(uint64_t body, uint64_t fi, uint64_t number, uint64_t class_number,
                          uint64_t offset, uint64_t method_table) {
  TScriptExec* exec = CurExecHere();
  const ModuleClassRecord* c = ClassAt(exec, fi, class_number);
  const uint64_t table = exec != nullptr && fi < exec->ModuleCount
                             ? reinterpret_cast<uint64_t>(exec->ModuleTable[fi].funcTable)
                             : 0;
  WriteObjectHeader(body, number, offset, method_table, table, c,
                    static_cast<uint64_t*>(AllocSFill(32, 0)));
  return 0;
}

}  // extern "C"

namespace {

// Every creation but the common one of NewObject's front, once what out
// held has been released.
[[gnu::noinline]] uint64_t NewObjectPastFront(TScriptExec* exec, ExecTableBlock* g, uint64_t* out, uint64_t value,
                                              uint64_t kind) {
  if (kind == kNewBinaryClass) RefuseBinaryClass(g);
  if (kind != kNewByName && kind != kNewByNumber && kind != kNewFromVariant && kind != kNewBodyByNumber &&
      kind != kNewBodyFromVariant && kind != kNewByNameConstructed) {
    ReportHaltErrorLine("Value is incorrect type", 0);
    return 0;
  }
  const bool body_only = kind == kNewBodyByNumber || kind == kNewBodyFromVariant;

  // The thread alone takes its entry and writes the new object in a window
  // of its own instead of under the semaphore (object_internal.h).
  ObjCreateScope scope;
  ObjEntry* entry = nullptr;
  uint64_t number = 0;
  if (!body_only) {
    scope = ObjCreateEnter(exec, g);
    entry = TakeObjEntry(exec, &number);
  }

  // The class: a (file index, class number) pair, or a name.
  const uint64_t current = g->CurModuleFI;
  uint64_t fi = current;
  uint64_t class_number = 0;
  const char* name = nullptr;
  bool by_name = false;
  bool no_name = false;
  bool pair = false;
  if (kind == kNewByNumber || kind == kNewBodyByNumber) {
    class_number = value;
  } else if (kind == kNewFromVariant || kind == kNewBodyFromVariant) {
    const auto* v = reinterpret_cast<const Variant*>(value);
    const uint64_t t = v != nullptr ? VariantTypeCode(v) : 0;
    if (t == kTypeArray) {
      VarrayHeader* h = VarrayHeaderOf(exec, v->value);
      const auto* cells = h != nullptr ? reinterpret_cast<const Variant*>(h + 1) : nullptr;
      if (h != nullptr && h->ArrNum == 2 && VariantTypeCode(&cells[0]) == kTypeInt &&
          VariantTypeCode(&cells[1]) == kTypeInt) {
        fi = cells[0].value;
        class_number = cells[1].value;
        pair = true;
      } else {
        no_name = true;
      }
    } else if (t == kTypeInt) {
      class_number = v->value;
    } else if (t == kTypeString) {
      name = StrNoBuffer(v->value2) ? "" : reinterpret_cast<const char*>(v->value2);
      by_name = true;
    } else {
      if (!body_only) {
        GiveBackEntry(exec, entry);
        ObjCreateLeave(exec, scope);
      }
      ReportHaltErrorLine("Value is incorrect type", 0);
      return 0;
    }
  } else {
    name = value >= kPlausibleAddressMin ? reinterpret_cast<const char*>(reinterpret_cast<const uint64_t*>(value)[1])
                            : nullptr;
    by_name = true;
  }
  if (by_name && !ResolveByName(exec, current, name, &fi, &class_number)) no_name = true;
  ModuleClassRecord* c = no_name ? nullptr : ClassHere(exec, fi, class_number);
  if (c == nullptr) {
    *out = 0;
    if (!body_only) {
      GiveBackEntry(exec, entry);
      ObjCreateLeave(exec, scope);
    }
    char number_text[64];
    if (!by_name && !no_name) {
      if (pair)
        platform_snprintf(number_text, sizeof(number_text), "%lu:%lu",
                          static_cast<unsigned long>(fi), static_cast<unsigned long>(class_number));
      else
        platform_snprintf(number_text, sizeof(number_text), "%lu",
                          static_cast<unsigned long>(class_number));
      name = number_text;
    }
    RefuseUnknownClass(name, kind);
    return 0;
  }

  if (body_only) {
    auto* body = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(c->instanceSize), 0));
    g_StrUtil.ZeroMem(body, c->instanceSize);
    *out = reinterpret_cast<uint64_t>(body);
    const uint64_t first_slot = c->vtable != 0 ? ClassSlotWord(c, 0, 0) : 0;
    if (first_slot != 0 && first_slot != ~uint64_t{0} && c->instanceSize >= 8) body[0] = c->vtable;
    return 0;
  }

  // An import: the definition's record (by name when it lives elsewhere).
  if (c->defClassNo == -1) {
    const ModuleClassRecord* d = exec->FindClassByName(ClassName(exec, c), c->module, 1);
    if (d == nullptr) {
      GiveBackEntry(exec, entry);
      ObjCreateLeave(exec, scope);
      ReportClassText("Class body %s not found in runtime", ClassName(exec, c));
      platform_exit(0);
    }
    fi = d->module;
    class_number = d->classNo;
  } else if (c->defClassNo != 0) {
    fi = c->defModule;
    class_number = static_cast<uint64_t>(c->defClassNo);
  }
  if (c->defClassNo != 0) c = ClassHere(exec, fi, class_number);  // else it is the same record
  if (c == nullptr) {
    *out = 0;
    GiveBackEntry(exec, entry);
    ObjCreateLeave(exec, scope);
    RefuseUnknownClass(name, kind);
    return 0;
  }

  return MakeObjectOfClass(exec, out, kind, c, fi, entry, number, scope, 0);
}

// The front's creation of an object of class c of the current module
// that is its own definition, its block allocated already or 0, under the
// hold ObjCreateEnter gives.
[[gnu::noinline]] uint64_t NewObjectUnderHold(TScriptExec* exec, ExecTableBlock* g, uint64_t* out,
                                              ModuleClassRecord* c, uint64_t fi, uint64_t block) {
  const ObjCreateScope scope = ObjCreateEnter(exec, g);
  uint64_t number = 0;
  ObjEntry* entry = TakeObjEntryHere(exec, &number, scope.alone);
  return MakeObjectOfClass(exec, out, kNewByNumber, c, fi, entry, number, scope, block);
}

// The most common creation, in full: an object of a class of the current
// module that is its own definition, has no parent part and no native
// part, made by the thread alone in a window of its own. The block is
// allocated before the window opens, so the window holds only the
// entry's taking and the headers' writes, and nothing of it lives across
// the allocation. False, with nothing taken, where the thread cannot
// open a window (the block then goes to the general path).
[[gnu::always_inline]] inline bool NewPlainObjectAlone(TScriptExec* exec, ExecTableBlock* g, uint64_t* out,
                                                       ModuleClassRecord* c, uint64_t body) {
  if (g->ExecSemHeld != 0 || g->DontSetSem != 0 || !ObjAloneEnter(g)) return false;
  ObjEntry* entry = PopFreeEntryAlone(exec);
  uint64_t number;
  if (__builtin_expect(entry != nullptr && !RefNumTraceOn(), 1)) {
    entry->OwnerThread = 0;
    entry->ThreadOwned = 0;
    // Nothing else counts the entry yet, and no other thread runs engine
    // code while the window is open: a plain write.
    __atomic_store_n(&entry->RefNum, __atomic_load_n(&entry->RefNum, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    number = static_cast<uint64_t>(entry - exec->ObjTable) + 1;
  } else {
    entry = TakeObjEntryAfter(exec, entry, &number);
  }
  entry->Body = body;
  const uint64_t size = c->instanceSize > 40 ? c->instanceSize : 40;
  WriteObjectHeader(body, number, 0, c->vtable, reinterpret_cast<uint64_t>(exec->ModuleTable[g->CurModuleFI].funcTable),
                    c, reinterpret_cast<uint64_t*>(body + ObjectInfoOffset(size)));
  entry->Class = reinterpret_cast<uint64_t>(c);
  StoreWordAt(out, body);
  ObjAloneLeave();
  return true;
}

}  // namespace

extern "C" {

// The common case in front: a class number of the current module whose
// record is its own definition.
uint64_t NewObject(uint64_t* out, uint64_t value, uint64_t kind, uint64_t) {
  TScriptExec* exec = CurExecHere();
  if (exec == nullptr || out == nullptr) return 0;
  ExecTableBlock* g = ExecThreadGlobalsHere();

  if (const uint64_t held = LoadWordAt(out); held >= kPlausibleAddressMin && held != ~uint64_t{0}) ReleaseVarObj(out);
  if (kind == kNewByNumber) {
    const uint64_t fi = g->CurModuleFI;
    ModuleClassRecord* c = ClassHere(exec, fi, value);
    if (c != nullptr && c->defClassNo == 0 && ClassBaseCount(c) <= 1 &&
        (c->binaryDesc == nullptr || c->binaryDesc->Constructor == 0) &&
        (ClassBaseCount(c) == 0 || LaterPartRuns(exec, c, fi) == kLaterPartsKnown)) {
      const uint64_t size = c->instanceSize > 40 ? c->instanceSize : 40;
      const uint64_t body =
          reinterpret_cast<uint64_t>(AllocSFill(static_cast<int64_t>(ObjectInfoOffset(size) + kObjInfoBytes), 0));
      if (__builtin_expect(NewPlainObjectAlone(exec, g, out, c, body), 1)) {
        AttributePass(body, c, fi);
        return 0;
      }
      return NewObjectUnderHold(exec, g, out, c, fi, body);
    }
    if (c != nullptr && c->defClassNo == 0) return NewObjectUnderHold(exec, g, out, c, fi, 0);
  }
  return NewObjectPastFront(exec, g, out, value, kind);
}

uint64_t NewMemberObject(uint64_t body, uint64_t offset, const char* class_name, uint64_t fi) {
  auto* slot = reinterpret_cast<uint64_t*>(body + offset);
  if (*slot != 0 && *slot != ~uint64_t{0}) return 0;
  *slot = 0;
  Variant v = {kTypeString, 0, 0};
  uint64_t length = 0;
  while (class_name[length] != 0) ++length;
  v.value = length;
  v.value2 = reinterpret_cast<uint64_t>(class_name);
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved = g->CurModuleFI;
  g->CurModuleFI = fi;
  NewObject(slot, reinterpret_cast<uint64_t>(&v), 3, 2);
  g->CurModuleFI = saved;
  return 0;
}

}  // extern "C"
