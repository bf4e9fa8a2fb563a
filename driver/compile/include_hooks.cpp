// The include hooks a script registers (SetCustomReadProvider for the
// source of "$STORAGE" includes, SetTlsLoader for ".tls" files), the
// callers through which the front end's include loader reaches them, and
// the executive's library binding.
//
// A hook names one method of one script object: the object, the module of
// its class and the method's descriptor (0 or all ones: no hook). The
// hooks are replaced whole by the two built-ins and never cleared.
#include "driver/compile/runtime_compile.h"

#include "driver/driver.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

bool NoHook(const SourceHook& h) { return h.funcOffset == 0 || h.funcOffset == -1; }

// One routine for both hooks: a variant that holds no object leaves the
// hook as it was; a name the class lacks registers a hook without method.
void RegisterHook(SourceHook* hook, uint64_t* const* args, int64_t count) {
  if (args == nullptr || count < 2 || args[0] == nullptr || args[1] == nullptr) return;
  // The variant and the name may lie in a packed frame at any byte.
  const auto* v = reinterpret_cast<const Variant*>(args[0]);
  const uint64_t object = VariantValue(v);
  if (VariantTypeCode(v) != kTypeObject || object < kBuiltinAddressFloor) return;
  const auto* name = reinterpret_cast<const StringSlot*>(args[1]);
  uint64_t pair[2] = {~uint64_t{0}, 0};
  if (!StrNoBuffer(SlotBuffer(name)))
    (void)GetObjMemberByName(v, SlotBuffer(name), nullptr, pair, 1);  // pair[1] stays 0 when there is no such method
  SourceHook h{object, 0, static_cast<int64_t>(pair[1])};
  TScriptExec* exec = GetCurExec();
  if (exec != nullptr) {
    const uint64_t number = *reinterpret_cast<const uint64_t*>(object);
    exec->WaitForSemaphore();
    const ObjEntry* e = number != 0 ? exec->GetObject(number - 1) : nullptr;
    if (e != nullptr && e->Class != 0) h.module = reinterpret_cast<const ModuleClassRecord*>(e->Class)->module;
    (void)exec->SetSemaphore();  // released by its holder: nothing to report
  }
  *hook = h;
}

// Calls the hook's method with (the name as a string, the address of its
// length word) under the fault guard; its integer result, 0 without a hook
// or an executive.
uint64_t CallHook(const SourceHook& hook, const char* name, int64_t* size) {
  TScriptExec* exec = GetCurExec();
  if (NoHook(hook) || exec == nullptr || name == nullptr) return 0;
  *size = static_cast<int64_t>(g_StrUtil.StrLen(name));
  StringSlot text{static_cast<uint64_t>(*size), 0};
  char* chunk = AllocCh(&text.buffer, *size + 1);
  if (chunk == nullptr) return 0;
  CopyBytes(chunk, name, static_cast<uint64_t>(*size));
  chunk[*size] = 0;
  // The string parameter lies in the frame as its two words; its chunk
  // goes with it, and the method's exit gives it back.
  const uint64_t words[3] = {text.length, text.buffer, reinterpret_cast<uint64_t>(size)};
  uint64_t out[16] = {};
  (void)ExecProtectedCallMoving(exec, reinterpret_cast<const FuncDescriptor*>(hook.funcOffset), words, 3, 1,
                                &text.buffer, out, 2, hook.module, hook.object);  // a dropped call leaves 0
  if (!StrNoBuffer(text.buffer)) (void)FreeCh(&text.buffer);
  return out[0];
}

}  // namespace

extern "C" {

ZAV_BUILTIN_ENTRY(Bi_SetTlsLoader) {
  (void)result;
  RegisterHook(&g_TlsLoaderHook, args, count);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_SetCustomReadProvider) {
  (void)result;
  RegisterHook(&g_ReadProviderHook, args, count);
  return 0;
}

}  // extern "C"

namespace zav {

// The provider's result is the address of a word that holds the text.
char* CallReadProvider(const char* name, int64_t* size) {
  const uint64_t at = CallHook(g_ReadProviderHook, name, size);
  if (at < kBuiltinAddressFloor) return nullptr;
  return reinterpret_cast<char*>(*reinterpret_cast<const uint64_t*>(at));
}

// The loader's result is the text itself; 0: it did not handle the file.
char* CallTlsLoaderHook(const char* name, int64_t* size) {
  const uint64_t text = CallHook(g_TlsLoaderHook, name, size);
  return text < kBuiltinAddressFloor ? nullptr : reinterpret_cast<char*>(text);
}

PLATFORM_REALIGN_STACK uint64_t BindLibraryFunctions(const StringSlot* path, uint64_t count, const char* names, uint64_t* tableOut,
                              uint64_t* result) {
  constexpr int64_t kLazyBinding = 1;
  const char* file = path != nullptr && !StrNoBuffer(SlotBuffer(path)) ? reinterpret_cast<const char*>(SlotBuffer(path))
                                                                         : nullptr;
  void* handle = dl_open(file, kLazyBinding);
  BuiltinSetInt(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(handle)));
  if (handle == nullptr) {
    // The block's functions stay without addresses and a call of one faults
    // at its line: the loader's reason (which names the library) is said
    // here, where it is known.
    const char* why = dl_error();
    platform_fprintf(platform_stderr, "dlopen failed: %s\n", why != nullptr ? why : (file != nullptr ? file : ""));
    return 0;
  }
  auto* table = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>((count + 1) * sizeof(uint64_t)), 0));
  if (tableOut != nullptr) *tableOut = reinterpret_cast<uint64_t>(table);
  if (table == nullptr) return 0;
  const char* name = names;
  for (uint64_t i = 0; i < count && name != nullptr; ++i) {
    table[i] = reinterpret_cast<uint64_t>(dl_sym(handle, name));
    name += g_StrUtil.StrLen(name) + 1;
  }
  return 0;
}

}  // namespace zav
