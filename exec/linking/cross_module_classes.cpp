// Virtual tables and shared classes across modules: after the link step
// has read a module's class list, three passes complete the module's class
// records across module borders.
//
//   A  shared classes (sharing 4) are checked against their definition and
//      take its constructor when they have none;
//   B  empty virtual slots are filled from the bases (twice, so that a base
//      filled late in the first pass passes its slots on in the second),
//      and every slot records the module whose code fills it;
//   C  script classes that derive from a binary class take its descriptor
//      and its native methods in their first slots.
//
// Only the records of the module being linked change; the records of other
// modules are read.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace exec {
namespace {

constexpr uint64_t kSlotWords = 3;
// Base chains deeper than this are taken to be cyclic.
constexpr int kMaxBaseDepth = 64;

bool EmptySlot(const ModuleClassRecord* r, uint64_t s) { return ClassSlotWord(r, s, 0) == 0; }

void PassA(TScriptExec* exec, uint64_t fi) {
  const ModuleRecord& m = exec->ModuleTable[fi];
  auto* classes = reinterpret_cast<ModuleClassRecord*>(m.classes);
  for (uint64_t i = 0; i < m.classCount; ++i) {
    ModuleClassRecord* c = &classes[i];
    if (c->sharing != kShareShared || c->defClassNo == 0) continue;
    const ModuleClassRecord* d =
        ClassRecord(exec, c->defModule, static_cast<uint64_t>(c->defClassNo));
    if (d == nullptr) continue;
    if (c->instanceSize != 0 && c->instanceSize != d->instanceSize) {
      PrintfStdout("shared class %s: size mismatch (import=%d, shared=%d)\n", ClassName(exec, c),
                   static_cast<int64_t>(c->instanceSize), static_cast<int64_t>(d->instanceSize));
    }
    if (c->vcount != 0 && c->vcount != d->vcount) {
      PrintfStdout("shared class %s: vtable count mismatch (import=%d, shared=%d)\n",
                   ClassName(exec, c), static_cast<int64_t>(c->vcount),
                   static_cast<int64_t>(d->vcount));
    }
    if (c->ctor == 0 && d->ctor != 0) {
      c->ctor = d->ctor;
      c->ctorStackSize = d->ctorStackSize;
    }
  }
}

void PassB(TScriptExec* exec, uint64_t fi) {
  const ModuleRecord& m = exec->ModuleTable[fi];
  auto* classes = reinterpret_cast<ModuleClassRecord*>(m.classes);
  for (uint64_t i = 0; i < m.classCount; ++i) {
    ModuleClassRecord* c = &classes[i];
    if (c->vtable == 0 || c->vcount == 0) continue;
    if (c->slotOwners == nullptr) {
      c->slotOwners = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(8 * c->vcount), 0));
      for (uint64_t s = 0; s < c->vcount; ++s) c->slotOwners[s] = fi;
    }
    if (c->defClassNo != 0 && c->defModule != fi) {
      const ModuleClassRecord* d =
          ClassRecord(exec, c->defModule, static_cast<uint64_t>(c->defClassNo));
      for (uint64_t s = 0; s < c->vcount; ++s) {
        c->slotOwners[s] = (d != nullptr && d->slotOwners != nullptr && s < d->vcount)
                               ? d->slotOwners[s]
                               : c->defModule;
      }
      continue;
    }
    bool any_empty = false;
    for (uint64_t s = 0; s < c->vcount && !any_empty; ++s) any_empty = EmptySlot(c, s);
    const uint64_t base_count = ClassBaseCount(c);
    if (!any_empty || base_count == 0) continue;
    for (uint64_t b = 0; b < base_count; ++b) {
      const uint64_t n = ClassBaseNumber(c, b);
      if (n == 0 || n > m.classCount) continue;
      const ModuleClassRecord* b0 = &classes[n - 1];
      const ModuleClassRecord* p = b0;
      if (b0->sharing == kShareShared && b0->defClassNo != 0)
        p = ClassRecord(exec, b0->defModule, static_cast<uint64_t>(b0->defClassNo));
      if (p == nullptr || p->vtable == 0 || p->vcount == 0) continue;
      platform_fprintf(platform_stderr, "VtblFixup: '%s' parent '%s' (fi=%d) VirtFuncCount=%d\n",
                       ClassName(exec, c), ClassName(exec, p), static_cast<int>(p->module),
                       static_cast<int>(p->vcount));
      const uint64_t limit = c->vcount < p->vcount ? c->vcount : p->vcount;
      for (uint64_t s = 0; s < limit; ++s) {
        if (!EmptySlot(c, s) || EmptySlot(p, s)) continue;
        for (uint64_t w = 0; w < kSlotWords; ++w) SetClassSlotWord(c, s, w, ClassSlotWord(p, s, w));
        c->slotOwners[s] = p->slotOwners != nullptr ? p->slotOwners[s] : p->module;
        platform_fprintf(platform_stderr, "  FIXED vtbl[%d] = %lx fi=%d\n", static_cast<int>(s),
                         static_cast<unsigned long>(ClassSlotWord(c, s, 0)),
                         static_cast<int>(c->slotOwners[s]));
      }
    }
  }
}

ModuleClassRecord* SearchBinaryBase(TScriptExec* exec, ModuleClassRecord* c, int depth) {
  const uint64_t base_count = ClassBaseCount(c);
  if (c->origin != kScriptClassOrigin || base_count == 0 || depth > kMaxBaseDepth) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[c->module];
  for (uint64_t b = 0; b < base_count; ++b) {
    const uint64_t n = ClassBaseNumber(c, b);
    if (n > m.classCount) {
      auto* text = static_cast<char*>(PgAllocSized(4000));
      platform_snprintf(text, 4000, "Class %s is not Found(2)", ClassName(exec, c));
      ReportHaltError(text, 0);
      PgFreeSized(text);
      continue;
    }
    if (n == 0) continue;
    ModuleClassRecord* base = &reinterpret_cast<ModuleClassRecord*>(m.classes)[n - 1];
    if (base->origin == kBinaryClassOrigin) return base;
    if (base->origin == kScriptClassOrigin) {
      if (ModuleClassRecord* found = SearchBinaryBase(exec, base, depth + 1)) return found;
    }
  }
  return nullptr;
}

void PassC(TScriptExec* exec, uint64_t fi) {
  const ModuleRecord& m = exec->ModuleTable[fi];
  auto* classes = reinterpret_cast<ModuleClassRecord*>(m.classes);
  for (uint64_t i = 0; i < m.classCount; ++i) {
    ModuleClassRecord* c = &classes[i];
    const ModuleClassRecord* b = exec->FindBinaryBase(c);
    if (b == nullptr) continue;
    c->binaryDesc = b->binaryDesc;
    if (c->binaryDesc == nullptr || c->binaryDesc->Methods == nullptr || c->vtable == 0) continue;
    const uint64_t* method = c->binaryDesc->Methods;
    for (uint64_t s = 0; s < c->vcount && method[0] != 0; ++s, method += 2) SetClassSlotWord(c, s, 0, method[1]);
  }
}

}  // namespace

ModuleClassRecord* ClassRecord(TScriptExec* exec, uint64_t fi, uint64_t number) {
  if (fi >= exec->ModuleCount) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[fi];
  if (m.classes == 0 || number - 1 >= m.classCount) return nullptr;
  return &reinterpret_cast<ModuleClassRecord*>(m.classes)[number - 1];
}

const char* ClassName(TScriptExec* exec, const ModuleClassRecord* record) {
  if (record == nullptr || record->module >= exec->ModuleCount) return "";
  const ModuleRecord& m = exec->ModuleTable[record->module];
  const auto* names = reinterpret_cast<const char* const*>(m.classNames);
  if (names == nullptr || record->classNo - 1 >= m.classCount) return "";
  return names[record->classNo - 1] != nullptr ? names[record->classNo - 1] : "";
}

void CompleteClasses(TScriptExec* exec, uint64_t fi) {
  if (fi >= exec->ModuleCount || exec->ModuleTable[fi].classes == 0) return;
  PassA(exec, fi);
  PassB(exec, fi);
  PassB(exec, fi);
  PassC(exec, fi);
}

}  // namespace exec

ModuleClassRecord* TScriptExec::FindBinaryBase(ModuleClassRecord* record) {
  if (record == nullptr) return nullptr;
  return exec::SearchBinaryBase(this, record, 0);
}

}  // namespace zav
