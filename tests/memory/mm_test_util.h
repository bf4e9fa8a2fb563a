// Helpers of the memory-manager tests: fresh processes, captured output and
// a host seam that fails on demand.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "memory/pages/page_internal.h"
#include "tests/fd_capture.h"

namespace zav::mm::test {

// Runs body in a fresh process: the test binary is started anew for this
// test alone (the threadsafe death-test style), so the body sees the page
// allocator and the semaphore pool as a new process does. Failures inside
// the body fail the test.
#define ZAV_FRESH(...) \
  EXPECT_EXIT(::zav::mm::test::RunFreshBody(__VA_ARGS__), ::testing::ExitedWithCode(0), "")

// The child's side of ZAV_FRESH: runs body with standard output on standard
// error and every failure printed there, then exits 0 when nothing failed.
[[noreturn]] void RunFreshBody(const std::function<void()>& body);

// What fn writes to a descriptor, and to both standard streams.
using ::zav_test::Capture;
using ::zav_test::CaptureBoth;

// Makes the body of a death test print standard output on standard error,
// where the death test looks for its pattern.
void StdoutToStderr();
// A SIGTRAP handler that resumes after the breakpoint, standing in for the
// engine's trap handler.
void ResumeAfterTraps();

// The host seam: protect calls counted, and the calls numbered in
// failProtectAt (1-based, 0 = none) fail with EINVAL or the given errno.
struct HostRecorder {
  static inline int protectCalls = 0;
  static inline int failProtectAt = 0;
  static inline int failErrno = 22;
  static inline int advises = 0;
  static inline uint64_t advisedBytes = 0;
  static inline uint64_t lastAdviseAddress = 0;
  static inline uint64_t nowMs = 0;
  static inline int32_t lastAccess = -1;
  static void Install();
};

// Number of cells in a list of supertable i (the run list or single list).
uint64_t ListLength(uint64_t head);
// The cell of data page k of supertable i.
PgCell& Cell(uint64_t i, uint64_t page);
// The data page number of address a in supertable i.
uint64_t PageNo(uint64_t i, const void* a);
// The last data page of supertable i at or below page whose address is a
// multiple of 2 MB: where a run of 2 MB and more that would start at page
// lands when its free run reaches that far down.
uint64_t LargeRunPage(uint64_t i, uint64_t page);

}  // namespace zav::mm::test
