// Objects made at run time without a new expression: an empty object of
// the class of a given object (clone_empty) and an object of a class named
// by a string (NewSysClass), both through the object creation of new.
#include "exec/detail/exec_internal.h"
#include "exec/library_builtins.h"

using namespace zav;

namespace {

// An object result: the reference in the scalar word and in the word
// compiled code takes an object result from (the context's object slot,
// which holds the one count of the new object until the caller's
// statement ends).
constexpr uint64_t kObjectResultWord = 5;

void SetObjectResult(uint64_t* result, uint64_t object) {
  if (result == nullptr) return;
  result[kBuiltinScalar] = object;
  result[kObjectResultWord] = object;
}

}  // namespace

extern "C" {

// Nothing is copied from the given object: the new one is what creation by
// its class number makes, in the class's own module.
ZAV_BUILTIN_ENTRY(Bi_clone_empty) {
  SetObjectResult(result, 0);
  TScriptExec* exec = GetCurExec();
  const uint64_t object = args != nullptr && count >= 1 ? BuiltinObjectArg(args[0]) : 0;
  if (object < kBuiltinAddressFloor || exec == nullptr) return 0;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(object);
  uint64_t fi = 0, classNo = 0;
  bool found = false;
  {
    ExecSemScope scope = ExecSemEnter(exec, false, true);
    const ObjEntry* e = number != 0 ? exec->GetObject(number - 1) : nullptr;
    if (e != nullptr && e->Class != 0) {
      // The class number is the record's place in its module's class table.
      const auto* c = reinterpret_cast<const ModuleClassRecord*>(e->Class);
      fi = c->module;
      if (fi < exec->ModuleCount && exec->ModuleTable[fi].classes != 0) {
        const auto* first = reinterpret_cast<const ModuleClassRecord*>(exec->ModuleTable[fi].classes);
        classNo = static_cast<uint64_t>(c - first) + 1;
        found = c >= first && classNo <= exec->ModuleTable[fi].classCount;
      }
    }
    ExecSemLeave(exec, scope);
  }
  if (!found) return 0;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved = g->CurModuleFI;
  g->CurModuleFI = fi;
  uint64_t made = 0;
  (void)NewObject(&made, classNo, kNewByNumber, 0);  // made stays 0 when creation refused
  g->CurModuleFI = saved;
  SetObjectResult(result, made);
  return 0;
}

// An unknown name is creation's own report ("Class %s not found") and no
// object.
ZAV_BUILTIN_ENTRY(Bi_NewSysClass) {
  SetObjectResult(result, 0);
  if (args == nullptr || count < 1 || args[0] == nullptr) return 0;
  const auto* name = reinterpret_cast<const StringSlot*>(args[0]);
  Variant text{kTypeString, SlotLength(name), SlotBuffer(name)};
  uint64_t made = 0;
  (void)NewObject(&made, reinterpret_cast<uint64_t>(&text), kNewFromVariant, 0);  // 0 on refusal
  SetObjectResult(result, made);
  return 0;
}

}  // extern "C"
