// The calling thread's ThreadContext as the platform layer sees it.
#include "platform/base/base.h"

namespace zav {

constinit thread_local ThreadContext* platform_tls_context = nullptr;

namespace {

// Stand-in for threads that never entered compiled code: every field the
// platform layer touches lies in the first 1024 bytes, so that is all a
// stand-in needs to hold.
struct alignas(16) StandInContext {
  unsigned char bytes[1024];
};
thread_local StandInContext tls_stand_in;

}  // namespace

ThreadContext* platform_current_tc() {
  ThreadContext* tc = platform_tls_context;
  if (tc == nullptr) tc = reinterpret_cast<ThreadContext*>(&tls_stand_in);
  return tc;
}

void platform_set_current_tc(ThreadContext* tc) { platform_tls_context = tc; }

bool platform_tc_installed() { return platform_tls_context != nullptr; }

}  // namespace zav
