// Helpers of the executive tests: output capture, a stand-in for the fault
// handler (a memory fault resumes the test instead of ending it), fresh
// executives and an injected clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "exec/detail/exec_internal.h"
#include "tests/fd_capture.h"

namespace exec_test {

// What fn writes to a descriptor, and to both standard streams.
using ::zav_test::Capture;
using ::zav_test::CaptureBoth;
// Runs fn; true when it raised a memory fault, which resumes here with the
// signal mask restored (as the fault handler's recovery does), false when
// fn returned.
bool Faults(const std::function<void()>& fn);
// A zero-filled executive from the S heap, initialised quietly.
zav::TScriptExec* NewQuietExec();
// The semaphore record behind a handle.
inline const zav::CeSemaphore& SemRecord(uint64_t handle) {
  return *reinterpret_cast<const zav::CeSemaphore*>(handle);
}
// Runs fn on a new thread and waits for it.
void OnThread(const std::function<void()>& fn);

// The executive's clocks, moved by the test.
struct FakeClock {
  static inline int64_t nowMs = 1000000;
  static inline int64_t nowSeconds = 1000;
  static void Install();
  static void Remove();
};

}  // namespace exec_test
