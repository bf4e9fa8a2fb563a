// Helpers of the vector-graphics tests: running code that may end in
// zavv_fail and reading the failure line, the way the engine's fault handler
// resumes a script's catch block after the SIGABRT.
#pragma once

#include <signal.h>

#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "image/zavv.h"
#include "platform/platform.h"

namespace zavv_test {

inline JumpContext g_abortResume;

inline void ResumeAfterAbort(int32_t) { platform_siglongjmp(&g_abortResume, 1); }

// Runs body with SIGABRT turned into a jump back here. Returns what body
// wrote to standard error when it ended in an abort, or "(returned)" when it
// came back normally. Blocks of an interrupted operation are left behind,
// as after a script's catch.
inline std::string FailureOf(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform_signal_plain(PLATFORM_SIGNAL_ABRT, ResumeAfterAbort), 0);
  volatile bool aborted = false;
  if (platform_sigsetjmp(&g_abortResume, 1) == 0) {
    body();
  } else {
    aborted = true;
  }
  platform_signal_default(PLATFORM_SIGNAL_ABRT);
  std::string written = testing::internal::GetCapturedStderr();
  return aborted ? written : std::string("(returned)");
}

// The line zavv_fail writes for a message.
inline std::string FailureLine(const std::string& message) {
  return "terminate called after throwing an instance of 'int' (V_ZAVV: " + message + ")\n";
}

// A segment by value from its kind and point values (x0, y0, x1, y1, ...).
inline zav::zavv::SvgBaseElement SegOf(int64_t kind, std::initializer_list<double> values) {
  zav::zavv::SvgBaseElement* made =
      zav::zavv::Make_element(kind, values.begin(), static_cast<int64_t>(values.size()));
  zav::zavv::SvgBaseElement copy = *made;
  zav::zavv::zavv_free(made);
  return copy;
}

struct Xy {
  double x, y;
};

inline Xy At(const zav::zavv::SvgBaseElement& s, double t) {
  Xy p;
  s.Get_xy_by_t(t, &p.x, &p.y);
  return p;
}

// A drawing state that releases what it holds.
struct Drawing {
  zav::zavv::drawing_state_t s;
  Drawing() { zav::zavv::Init_drawing_state(&s); }
  ~Drawing() { zav::zavv::Clear_all(&s); }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;
};

}  // namespace zavv_test
