// Calls of C function pointers that engine code looked up at run time, and
// thin wrappers of the dynamic loader.
//
// Every routine fills a NativeCallFrame in the System V x86-64 order and
// hands it to platform_native_invoke (native_call.S). Arguments are 64-bit
// words passed as given; doubles travel as their bit patterns. The integer
// result is also left in the calling thread's ThreadContext::Result, where
// compiled code reads the result of a C call.
#include <dlfcn.h>

#include <cstring>

#include "platform/base/base.h"

namespace {

uint64_t Invoke(const void* fn, const NativeCallFrame& frame) {
  uint64_t r = platform_native_invoke(fn, &frame);
  zav::platform_current_tc()->Result = r;
  return r;
}

NativeCallFrame IntFrame(const uint64_t* args, uint64_t n) {
  NativeCallFrame f;
  std::memset(&f, 0, sizeof f);
  for (uint64_t i = 0; i < n && i < 6; ++i) f.gp[i] = args[i];
  if (n > 6) {
    f.stack = args + 6;
    f.nstack = n - 6;
  }
  return f;
}

}  // namespace

extern "C" {

uint64_t dl_native_call6(const void* fn, uint64_t, uint64_t a1, uint64_t a2, uint64_t a3,
                         uint64_t a4, uint64_t a5, uint64_t a6) {
  const uint64_t args[6] = {a1, a2, a3, a4, a5, a6};
  return Invoke(fn, IntFrame(args, 6));
}

uint64_t dl_native_call8(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                         uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
  const uint64_t args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  return Invoke(fn, IntFrame(args, 8));
}

uint64_t dl_native_call12(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                          uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9,
                          uint64_t a10, uint64_t a11, uint64_t a12) {
  const uint64_t args[12] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
  return Invoke(fn, IntFrame(args, 12));
}

uint64_t dl_native_call_fmask(const void* fn, uint64_t mask, uint64_t a1, uint64_t a2,
                              uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6) {
  const uint64_t args[6] = {a1, a2, a3, a4, a5, a6};
  NativeCallFrame f;
  std::memset(&f, 0, sizeof f);
  unsigned ni = 0, nf = 0;
  for (unsigned i = 0; i < 6; ++i) {
    if (mask & (uint64_t{1} << i)) f.fp[nf++] = args[i];
    else f.gp[ni++] = args[i];
  }
  f.nfp = nf;
  return Invoke(fn, f);
}

uint64_t dl_native_call_variadic(const void* fn, uint64_t nfixed, uint64_t a1, uint64_t a2,
                                 uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                                 uint64_t a7, uint64_t a8) {
  // System V passes variadic integers exactly as named ones (registers
  // first, then the stack); AL = 0 says that no vector register is used.
  (void)nfixed;
  const uint64_t args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  NativeCallFrame f = IntFrame(args, 8);
  f.nfp = 0;
  return Invoke(fn, f);
}

const void* dl_native_thunk_m(const void* fn, uint64_t mask) {
  if (mask & 0xFFFF00u) {
    platform_eprintf(
        "dl_native_thunk_m(0x%lx, mask 0x%lx): the 32-bit int extension thunk is not available "
        "on Darwin (R6: no code written at run time; the Mach-O writer's entry stubs)\n",
        reinterpret_cast<unsigned long>(fn), static_cast<unsigned long>(mask));
    return nullptr;
  }
  return fn;
}

int dl_native_is_foreign(const void* address) {
  Dl_info target, own;
  if (dladdr(address, &target) == 0) return 0;
  if (dladdr(reinterpret_cast<const void*>(&dl_native_is_foreign), &own) == 0) return 0;
  return target.dli_fbase != own.dli_fbase ? 1 : 0;
}

const void* dl_native_callback(const void* fn) { return fn; }

static_assert(kDlOpenNow == RTLD_NOW && kDlOpenGlobal == RTLD_GLOBAL, "the loader's flags");

void* dl_open(const char* path, int64_t flags) { return dlopen(path, static_cast<int>(flags)); }
void* dl_sym(void* handle, const char* name) { return dlsym(handle, name); }
int64_t dl_close(void* handle) { return dlclose(handle); }
const char* dl_error() { return dlerror(); }

}  // extern "C"
