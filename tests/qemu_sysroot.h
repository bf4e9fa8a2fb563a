// The library root qemu-aarch64 is given (-L) for the AArch64 programs the
// tests build with the cross compiler. Where Debian's :arm64 C library is
// installed (multiarch, under the root), the root is "/": the cross
// package's own loader under /usr/aarch64-linux-gnu would then be mixed
// with that library, and a guest's pthread_create hangs. Without it, the
// cross package's folder is the root.
#pragma once

#include <unistd.h>

inline const char* QemuSysroot() {
  return access("/lib/ld-linux-aarch64.so.1", F_OK) == 0 ? "/" : "/usr/aarch64-linux-gnu";
}
