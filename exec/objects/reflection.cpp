// The class and member reflection built-ins: class handles (the address of
// a class's ModuleClassRecord) by name, by object and by number, class
// names, walks over the member and method records of a class in its
// module's image, member names, offsets and types, and the virtual slot of
// a method. Only the lookups through an object take the executive
// semaphore; the class tables change only while modules are linked.
#include "exec/detail/late_binding_internal.h"

namespace zav {
namespace exec {

ThreadContext* ResultContext(const ExecFuncTable* table) {
  if (table != nullptr && table->RunContext >= kPlausibleAddressMin)
    return reinterpret_cast<ThreadContext*>(table->RunContext);
  return platform_current_tc();
}

int64_t IntResult(const ExecFuncTable* table, int64_t value) {
  ThreadContext* tc = ResultContext(table);
  if (tc != nullptr) tc->Result = static_cast<uint64_t>(value);
  return value;
}

void StoreString(StringSlot* slot, const char* text, uint64_t n) {
  if (slot == nullptr) return;
  SetSlotLength(slot, n);
  if (StrNoBuffer(SlotBuffer(slot)))
    AllocCh(SlotBufferWord(slot), static_cast<int64_t>(n + 1));
  else
    ReallocCh(SlotBufferWord(slot), static_cast<int64_t>(n + 1));
  auto* buffer = reinterpret_cast<char*>(SlotBuffer(slot));
  if (buffer == nullptr) return;
  CopyBytes(buffer, text, n);
  buffer[n] = 0;
}

int64_t StringResult(const ExecFuncTable* table, const char* text, uint64_t n) {
  ThreadContext* tc = ResultContext(table);
  if (tc != nullptr) StoreString(reinterpret_cast<StringSlot*>(&tc->StrResultLen), text, n);
  return 0;
}

const ModuleClassRecord* ClassByName(const char* text, bool fold) {
  TScriptExec* exec = GetCurExec();
  if (text == nullptr || exec == nullptr || exec->ModuleTable == nullptr) return nullptr;
  for (uint64_t fi = 0; fi < exec->ModuleCount; ++fi) {
    const ModuleRecord& m = exec->ModuleTable[fi];
    if (m.classNames == 0 || m.classes == 0) continue;
    const auto* names = reinterpret_cast<const char* const*>(m.classNames);
    for (uint64_t c = 0; c < m.classCount; ++c) {
      if (names[c] == nullptr) continue;
      const char* cursor = names[c];
      if (g_StrUtil.MatchWord(&cursor, text, fold ? "\\C\\0" : nullptr) == 1)
        return reinterpret_cast<const ModuleClassRecord*>(m.classes) + c;
    }
  }
  return nullptr;
}

}  // namespace exec

namespace {

using exec::ClassByName;
using exec::IntArg;
using exec::IntResult;
using exec::SlotText;
using exec::StringResult;

inline const StringSlot* StrArg(const uint64_t* args, int i) {
  return reinterpret_cast<const StringSlot*>(args[i]);
}
inline const ModuleClassRecord* Handle(uint64_t h) {
  return reinterpret_cast<const ModuleClassRecord*>(h);
}

// The class of the object whose body reference is ref, checked as the
// built-ins require; null when any test fails.
const ModuleClassRecord* ClassOfObject(uint64_t ref) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || ref == 0 || (ref & 7) != 0 || ref < kPlausibleAddressMin) return nullptr;
  const ExecSemScope scope = ExecSemEnter(exec, false, false);
  const ModuleClassRecord* found = nullptr;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(ref);
  if (number >= kFirstCountedObject && number <= exec->ObjBytesCommitted / sizeof(ObjEntry) &&
      exec->ObjTable != nullptr) {
    const ObjEntry* entry = exec->GetObject(number - 1);
    if (entry != nullptr && entry->Class != 0 && (entry->Class & 7) == 0 && entry->Class >= kPlausibleAddressMin)
      found = Handle(entry->Class);
  }
  ExecSemLeave(exec, scope);
  return found;
}

// The name of a class record by its module and number, or null.
const char* NameOfClass(const ModuleClassRecord* c) {
  TScriptExec* exec = GetCurExec();
  if (c == nullptr || exec == nullptr || exec->ModuleTable == nullptr) return nullptr;
  if (c->module >= exec->ModuleCount || c->classNo == 0) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[c->module];
  if (m.classNames == 0 || c->classNo > m.classCount) return nullptr;
  return reinterpret_cast<const char* const*>(m.classNames)[c->classNo - 1];
}

int64_t StoreClassName(const ExecFuncTable* table, const ModuleClassRecord* c, StringSlot* out) {
  const char* name = NameOfClass(c);
  if (name == nullptr) return IntResult(table, 0);
  exec::StoreString(out, name, static_cast<uint64_t>(g_StrUtil.StrLen(name)));
  return IntResult(table, 1);
}

// The class record of (number, file index), or null.
const ModuleClassRecord* ClassByNumber(uint64_t number, uint64_t fi) {
  return exec::ClassOfModule(GetCurExec(), fi, number);
}

// Does a record of the class's method list start at address p?
bool IsMethodRecord(const ModuleClassRecord* c, uint64_t p) {
  if (c->methods == 0) return false;
  const uint64_t count = ImageU64(c->methods);
  ImageMethodRecord m{c->methods + kImageTableCountBytes};
  for (uint64_t i = 0; i < count && m.at < c->entryEnd; ++i, m.Next()) {
    if (m.at == p) return true;
  }
  return false;
}

// The code offset a method record stands for. A compiled image's method
// record names the function record that serves the method (an offset into
// the image's function records); that record's first word is the code
// offset. A record whose word lies outside them holds the code offset
// itself.
uint64_t MethodCodeOffset(const TScriptExec* exec, const ModuleClassRecord* c, uint64_t p) {
  const uint64_t word = ImageMethodRecord{p}.Offset();
  const uint64_t image = exec->ModuleTable[c->module].image;
  if (image == 0) return word;
  const uint64_t first = ImageWord(image, kImageFuncRecordsAt);
  const uint64_t end = ImageWord(image, kImageFuncDirAt);
  if (word < first || word >= end || end - word < 8) return word;
  return ImageU64(image + word + offsetof(FuncDescriptor, CodeOffset));
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

int64_t is_such_classWith(const uint64_t* args, ExecFuncTable* table) {
  return IntResult(table, ClassByName(SlotText(StrArg(args, 0)), false) != nullptr ? 1 : 0);
}

int64_t GetClassHandleWith(const uint64_t* args, ExecFuncTable* table) {
  return IntResult(table,
                   static_cast<int64_t>(reinterpret_cast<uint64_t>(
                       ClassByName(SlotText(StrArg(args, 0)), false))));
}

int64_t GetClassHandleOWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = ClassOfObject(IntArg(args, 0));
  return IntResult(table, static_cast<int64_t>(reinterpret_cast<uint64_t>(c)));
}

int64_t GetClassHandleByTemplIdWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = ClassByNumber(IntArg(args, 0), IntArg(args, 1));
  return IntResult(table, static_cast<int64_t>(reinterpret_cast<uint64_t>(c)));
}

int64_t GetClassNameByTemplIdWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = ClassByNumber(IntArg(args, 0), IntArg(args, 1));
  const char* name = c != nullptr ? NameOfClass(c) : nullptr;
  if (name == nullptr) return StringResult(table, "", 0);
  return StringResult(table, name, static_cast<uint64_t>(g_StrUtil.StrLen(name)));
}

int64_t GetClassNameWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = ClassOfObject(IntArg(args, 0));
  if (c == nullptr) return IntResult(table, 0);
  return StoreClassName(table, c, reinterpret_cast<StringSlot*>(args[1]));
}

int64_t GetClassNameVWith(const uint64_t* args, ExecFuncTable* table) {
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  if (v == nullptr || VariantTypeCode(v) != kTypeObject) return IntResult(table, 0);
  const ModuleClassRecord* c = ClassOfObject(v->value);
  if (c == nullptr) return IntResult(table, 0);
  return StoreClassName(table, c, reinterpret_cast<StringSlot*>(args[1]));
}

int64_t GetFirstClassMemberWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = Handle(IntArg(args, 0));
  if (c == nullptr || c->members == 0 || ImageU64(c->members) == 0) return IntResult(table, 0);
  return IntResult(table, static_cast<int64_t>(c->members + kImageTableCountBytes));
}

int64_t GetNextClassMemberWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = Handle(IntArg(args, 0));
  const uint64_t m = IntArg(args, 1);
  if (c == nullptr || m == 0) return IntResult(table, 0);
  const uint64_t next = ImageMemberRecord{m}.NextAt();
  return IntResult(table, next < c->attributes ? static_cast<int64_t>(next) : 0);
}

int64_t GetClassMemberNameWith(const uint64_t* args, ExecFuncTable* table) {
  const uint64_t m = IntArg(args, 0);
  if (m == 0) return StringResult(table, "", 0);
  const ImageMemberRecord cursor{m};
  return StringResult(table, cursor.Name(), cursor.NameLength());
}

int64_t GetClassMemberOffWith(const uint64_t* args, ExecFuncTable* table) {
  const uint64_t m = IntArg(args, 0);
  return IntResult(table, m == 0 ? 0 : static_cast<int64_t>(ImageMemberRecord{m}.Offset()));
}

int64_t GetClassMemberTypeWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = Handle(IntArg(args, 0));
  const uint64_t i = IntArg(args, 1);
  if (c == nullptr || c->memberTypes == 0 || i >= ImageU64(c->memberTypes))
    return IntResult(table, 0);
  return IntResult(table, static_cast<int64_t>(ImageU64(ImageMemberTypeAt(c->memberTypes, i)) & ~kMemberOwnArray));
}

int64_t GetFirstClassFuncWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = Handle(IntArg(args, 0));
  if (c == nullptr || c->methods == 0 || ImageU64(c->methods) == 0) return IntResult(table, 0);
  return IntResult(table, static_cast<int64_t>(c->methods + kImageTableCountBytes));
}

int64_t GetNextClassFuncWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = Handle(IntArg(args, 0));
  const uint64_t f = IntArg(args, 1);
  if (c == nullptr || f == 0 || f >= c->entryEnd) return IntResult(table, 0);
  const uint64_t next = ImageMethodRecord{f}.NextAt();
  return IntResult(table, next < c->entryEnd ? static_cast<int64_t>(next) : 0);
}

int64_t GetClassFuncNameWith(const uint64_t* args, ExecFuncTable* table) {
  const uint64_t h = IntArg(args, 0);
  const uint64_t f = IntArg(args, 1);
  if (h == 0 || f == 0) return StringResult(table, "", 0);
  const ImageMethodRecord cursor{f};
  return StringResult(table, cursor.Name(), cursor.NameLength());
}


// A method cursor (the start of one of the class's method records) stands
// for that record: its code offset is read through the record. Any other
// address is the address of a code offset.
int64_t GetClassFuncVirtNumWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c = Handle(IntArg(args, 0));
  const uint64_t p = IntArg(args, 1);
  TScriptExec* exec = GetCurExec();
  if (c == nullptr || p == 0 || c->vcount == 0 || c->vtable == 0 || exec == nullptr ||
      exec->ModuleTable == nullptr || c->module >= exec->ModuleCount)
    return IntResult(table, 0);
  const uint64_t offset = IsMethodRecord(c, p) ? MethodCodeOffset(exec, c, p) : ImageU64(p);
  const uint64_t target = offset + exec->ModuleTable[c->module].codeBase;
  for (uint64_t s = 0; s < c->vcount; ++s) {
    if (ClassSlotWord(c, s, 0) == target) return IntResult(table, static_cast<int64_t>(s + 1));
  }
  return IntResult(table, 0);
}

int64_t GetLastFuncIndexWith(const uint64_t*, ExecFuncTable* table) {
  const ExecFuncTable* t = table != nullptr ? table : &ExecFuncTemplate;
  return IntResult(table, static_cast<int64_t>(t->Words267[293 - 267]));
}

}  // extern "C"
