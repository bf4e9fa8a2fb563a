// The class-id built-ins: a class is named by (module index, template id),
// the template id being its 1-based place in its module's class table.
// GetClassTemplId and GetClassTemplIdV give the pair of an object's class,
// GetClassTemplIdN that of the first class of a name in module order, and
// IsClassInheritedV asks whether an object's class is a class or has it
// among its bases. Only template ids are compared: two classes of two
// modules with one template id count as one class here.
#include <cstring>

#include "exec/executive.h"
#include "exec/library_builtins.h"
#include "exec/modules.h"
#include "exec/objects.h"

using namespace zav;

namespace {

// The lookup kinds of GetObjMemberByName that the name tests ask for.
constexpr uint64_t kLookupMember = 0;
constexpr uint64_t kLookupFunction = 1;

// The class record of the object with body reference ref, read under the
// executive semaphore; null for no object or a number past the table.
const ModuleClassRecord* ClassOfBody(uint64_t ref) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || ref < kPlausibleAddressMin || (ref & 7) != 0) return nullptr;
  const ExecSemScope scope = ExecSemEnter(exec, false, false);
  const ModuleClassRecord* found = nullptr;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(ref);
  if (number != 0 && number <= ObjCountNow(exec) && exec->ObjTable != nullptr) {
    const ObjEntry* entry = exec->GetObject(number - 1);
    if (entry != nullptr && entry->Class >= kPlausibleAddressMin && (entry->Class & 7) == 0)
      found = reinterpret_cast<const ModuleClassRecord*>(entry->Class);
  }
  ExecSemLeave(exec, scope);
  return found;
}

// The reference of an object held in a variant of type word 10 exactly.
uint64_t VariantObject(uint64_t* const* args, int64_t count) {
  if (args == nullptr || count < 1 || args[0] == nullptr) return 0;
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  return v->type == kTypeObject ? v->value : 0;
}

// The pair of a class record into the result and the second argument.
int64_t GivePair(uint64_t* const* args, int64_t count, uint64_t* result, const ModuleClassRecord* c) {
  BuiltinSetInt(result, 0);
  if (c == nullptr) return 0;
  BuiltinSetInt(result, static_cast<int64_t>(c->classNo));
  if (count >= 2 && args[1] != nullptr) StoreWordAt(args[1], c->module);  // at any byte, as a constant's
  return 0;
}

}  // namespace

extern "C" {

ZAV_BUILTIN_ENTRY(Bi_GetClassTemplId) {
  const uint64_t ref = args != nullptr && count >= 1 && args[0] != nullptr ? BuiltinObjectArg(args[0]) : 0;
  return GivePair(args, count, result, ClassOfBody(ref));
}

ZAV_BUILTIN_ENTRY(Bi_GetClassTemplIdV) {
  return GivePair(args, count, result, ClassOfBody(VariantObject(args, count)));
}

ZAV_BUILTIN_ENTRY(Bi_GetClassTemplIdN) {
  BuiltinSetInt(result, 0);
  TScriptExec* exec = GetCurExec();
  const auto* name = args != nullptr && count >= 1 ? reinterpret_cast<const StringSlot*>(args[0]) : nullptr;
  if (exec == nullptr || name == nullptr || StrNoBuffer(SlotBuffer(name)) || exec->ModuleTable == nullptr) return 0;
  const auto* text = reinterpret_cast<const char*>(SlotBuffer(name));
  for (uint64_t fi = 0; fi < exec->ModuleCount; ++fi) {
    const ModuleRecord& m = exec->ModuleTable[fi];
    if (m.classNames == 0 || m.classes == 0) continue;
    const auto* names = reinterpret_cast<const char* const*>(m.classNames);
    for (uint64_t c = 0; c < m.classCount; ++c)
      if (names[c] != nullptr && std::strcmp(names[c], text) == 0)
        return GivePair(args, count, result, reinterpret_cast<const ModuleClassRecord*>(m.classes) + c);
  }
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_IsClassInheritedV) {
  BuiltinSetInt(result, 0);
  const uint64_t ref = VariantObject(args, count);
  if (ref == 0 || count < 2 || args[1] == nullptr) return 0;
  const uint64_t wanted = LoadWordAt(args[1]);  // at any byte, as a constant's
  const ModuleClassRecord* c = ClassOfBody(ref);
  if (c == nullptr) return 0;
  if (c->classNo == wanted) {
    BuiltinSetInt(result, 1);
    return 0;
  }
  for (uint64_t b = 0; b < ClassBaseCount(c); ++b)
    if (ClassBaseNumber(c, b) == wanted) {
      BuiltinSetInt(result, 1);
      return 0;
    }
  return 0;
}

// is_such_member and is_such_function: the late-bound lookup by name
// (kind 0 a member, 1 a function, no not-found report) fills the second
// word of a call-site cell with the member's offset or the function's
// descriptor; anything but 0 and -1 there is a find.
static int64_t NameLookup(uint64_t* const* args, int64_t count, uint64_t* result, uint64_t kind) {
  BuiltinSetInt(result, 0);
  if (args == nullptr || count < 2 || args[0] == nullptr || args[1] == nullptr) return 0;
  const auto* name = reinterpret_cast<const StringSlot*>(args[1]);
  if (kind == kLookupFunction && SlotLength(name) == 0) return 0;
  const char* text = StrNoBuffer(SlotBuffer(name)) ? "" : reinterpret_cast<const char*>(SlotBuffer(name));
  uint64_t found = 0;
  uint64_t cell[2] = {0, ~uint64_t{0}};
  GetObjMemberByName(reinterpret_cast<const Variant*>(args[0]), reinterpret_cast<uint64_t>(text), &found, cell, kind);
  BuiltinSetInt(result, cell[1] != 0 && cell[1] != ~uint64_t{0} ? 1 : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_is_such_member) { return NameLookup(args, count, result, kLookupMember); }
ZAV_BUILTIN_ENTRY(Bi_is_such_function) { return NameLookup(args, count, result, kLookupFunction); }

}  // extern "C"
