// The main-thread loop in a process whose UI thread no other case started:
// without a display it gives the part back and the program goes on.
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fd_capture.h"
#include "ui/ui.h"

using namespace zav;

TEST(Headless, MainRunGivesBackTheUiThreadWhenTheSetUpFails) {
  unsetenv("DISPLAY");
  std::string err = zav_test::Capture(2, [] {
    std::thread other([] { EXPECT_EQ(ui_cocoa_main_run(), 0); });
    other.join();
  });
  EXPECT_EQ(err, "ui_cocoa_main_run: not the main thread\n");
  // On the process main thread the failed set-up returns -1 instead of
  // running a loop; the program goes on, and later operations still reach a
  // UI thread of their own.
  err = zav_test::Capture(2, [] {
    EXPECT_EQ(ui_cocoa_main_run(), -1);
    EXPECT_EQ(ui_cocoa_app_init(), -1);
  });
  EXPECT_EQ(err,
            "ui_cocoa: no NSApplication (no window server session?)\n"
            "ui_cocoa: no NSApplication (no window server session?)\n");
  EXPECT_EQ(ui_cocoa_is_main_thread(), 0);
}
