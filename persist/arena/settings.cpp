// The arena engine's ZAV_ variables.
//
// ZAV_ARENA_KILL_AT=N: a test switch. The process ends at once (SIGKILL)
// before the N-th call of the arena engine that changes a file (a write,
// sync, truncation, creation or removal), counted from the arming; a
// reopen then shows what a crash at that point leaves. 0 or unset: off.
#include <cstdlib>

#include "persist/detail/arena_internal.h"

namespace zav {

int64_t EnvArenaKillAt() {
  const char* text = std::getenv("ZAV_ARENA_KILL_AT");
  if (text == nullptr) return 0;
  const long long v = std::atoll(text);
  return v > 0 ? static_cast<int64_t>(v) : 0;
}

}  // namespace zav
