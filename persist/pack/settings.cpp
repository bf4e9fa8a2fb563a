// The pack engine's ZAV_ variables.
//
// ZAV_PACK_CLASSES=A,B,...: the classes Unpack may build from a buffer,
// by name, separated by commas. A buffer naming any other class is
// refused as a buffer naming an unknown one is. Unset: every class of the
// script. Set but empty: none (buffers of plain values only).
#include <cstdlib>
#include <cstring>

#include "persist/detail/pack_internal.h"

namespace zav::pack {

// Read anew at each class entry, so that a script's run and the tests
// see a change at once.
bool ClassAdmitted(const uint8_t* name, uint64_t n) {
  const char* list = std::getenv("ZAV_PACK_CLASSES");
  if (list == nullptr) return true;
  const char* at = list;
  while (true) {
    const char* end = std::strchr(at, ',');
    const size_t k = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    if (k == n && k != 0 && std::memcmp(at, name, n) == 0) return true;
    if (end == nullptr) return false;
    at = end + 1;
  }
}

}  // namespace zav::pack
