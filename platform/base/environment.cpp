// The environment vector as the process last saw it: a cache that the
// start-up and every spawn refresh from the C library's environ.
#include "platform/base/base.h"

extern char** environ;

extern "C" {

char** platform_environ_cache = nullptr;

void platform_environ_refresh() {
  char** e = environ;
  if (e != nullptr) platform_environ_cache = e;
}

char** platform_environ() {
  platform_environ_refresh();
  return platform_environ_cache;
}

}  // extern "C"
