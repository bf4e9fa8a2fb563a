// What the OpenSSL and zlib bindings share: the real loader calls, the
// fatal line and the lookup that fails through a binding's own fatal end.
#include <cstring>

#include "crypto/detail/binding_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {

BindingHostOps BindingDefaultHost() { return {dl_open, dl_sym, dl_error}; }

void WriteBindingFatalLine(const char* prefix, const char* message, const char* detail) {
  (void)platform_write(2, prefix, std::strlen(prefix));
  (void)platform_write(2, message, std::strlen(message));
  if (detail != nullptr) (void)platform_write(2, detail, std::strlen(detail));
  (void)platform_write(2, "\n", 1);
}

const void* ResolveOrFail(void* (*symbol)(void*, const char*), void* handle, const char* name,
                          void (*fatal)(const char*, const char*)) {
  const void* address = symbol(handle, name);
  if (address == nullptr) fatal("missing symbol ", name);
  return address;
}

}  // namespace zav::crypto_detail
