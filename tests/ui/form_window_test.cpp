// Forms with their windows on a virtual X server (Xvfb; without it the
// tests are skipped): Show makes one window and one render thread, titles,
// child windows, activation, frames drawn only while shown, geometry
// through the window, mouse positions. Each case runs in a process of its
// own (CTest), so every case starts with an empty form table.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/classes/system_classes.h"
#include "tests/fd_capture.h"
#include "tests/ui/method_call_fixture.h"
#include "tests/ui/xvfb_server.h"
#include "ui/ui.h"

// After gtest, whose names the X headers' macros (None, Bool) would hit.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace zav;

namespace {

using FormMethod = int64_t (*)(uint64_t*, uint64_t, uint64_t*);

// Upper limit for one wait, not a delay: a wait ends as soon as its condition holds, so a long
// limit costs time only when a test is about to fail.
constexpr auto kPatience = std::chrono::seconds(60);

// The condition is tested before the clock, so it runs at least once and a true result counts even
// past the deadline. It is called again every 5 ms, so it must stand being repeated. The steady
// clock keeps the limit unaffected by changes to the wall clock.
template <typename F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Finds a form method by its exact signature line. Ids start at 1 and each takes two entries in
// Methods, with the function in the second: id 1 is at index 1, id 3 at index 5. An unknown
// signature records a failure that does not stop the test, and gives null.
FormMethod Method(const std::string& signature) {
  for (uint64_t id = 1; id <= kFormMethodCount; ++id) {
    if (signature == FormMethodLine(id))
      return reinterpret_cast<FormMethod>(FormClassDescriptor()->Methods[2 * (id - 1) + 1]);
  }
  ADD_FAILURE() << signature;
  return nullptr;
}

// A form as a script call sees it: the native object plus a block of five words standing for the
// script object. There is no destructor, so the native form outlives this struct.
struct TestForm {
  FormObject* native = nullptr;
  uint64_t body[5] = {};
  TestForm() {
    native = reinterpret_cast<FormObject*>(reinterpret_cast<uint64_t (*)()>(FormClassDescriptor()->Constructor)());
    // Word 2 of the script object holds the native pointer.
    body[2] = reinterpret_cast<uint64_t>(native);
  }
  FormRecord* record() const { return native->formRecord; }
  // Builds a fresh call each time, so arguments of one call do not reach the next. The call holds
  // the address of body, so the TestForm must stay where it is while the call is in use.
  fx::Call Call() {
    fx::Call c(native);
    c.args[2] = reinterpret_cast<uint64_t>(body);
    return c;
  }
  int64_t Run(const std::string& signature) { return Call().Run(Method(signature)); }
  // The casts keep the bits of a negative argument, so coordinates left of or above the screen can
  // be passed too.
  int64_t Run2(const std::string& signature, int64_t a, int64_t b) {
    fx::Call c = Call();
    c.Int(static_cast<uint64_t>(a)).Int(static_cast<uint64_t>(b));
    return c.Run(Method(signature));
  }
};

class FormWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!zav_test::HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string display = zav_test::Server();
    ASSERT_FALSE(display.empty());
    // Set before the UI is initialised below, so that this process's own windows open on the
    // test's server as well.
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(Eventually([&] { return (me_ = XOpenDisplay(display.c_str())) != nullptr; }));
    ASSERT_EQ(ui_cocoa_app_init(), 0);
  }
  // Runs after a skipped or failed SetUp too, when the connection may still be null.
  void TearDown() override {
    if (me_ != nullptr) XCloseDisplay(me_);
  }
  // Gives an empty string while the window has no name, so callers can poll it until the title
  // arrives.
  std::string Title(int64_t window) {
    char* name = nullptr;
    std::string s;
    if (XFetchName(me_, static_cast<Window>(window), &name) != 0 && name != nullptr) {
      s = name;
      XFree(name);
    }
    return s;
  }
  Window TransientFor(int64_t window) {
    Window parent = 0;
    if (XGetTransientForHint(me_, static_cast<Window>(window), &parent) == 0) return 0;
    return parent;
  }
  bool Viewable(int64_t window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(me_, static_cast<Window>(window), &a) != 0 && a.map_state == IsViewable;
  }
  // The test's own connection, apart from the one the forms use. What a form sends may reach the
  // server later than a request made here, which is why window state is mostly polled.
  Display* me_ = nullptr;
};

TEST_F(FormWindow, ShowMakesOneWindowAndOneRenderThread) {
  TestForm f;
  EXPECT_EQ(ClipboardWriteHook, nullptr);
  EXPECT_EQ(f.Run("int Show"), 1);
  FormRecord* r = f.record();
  EXPECT_EQ(r->created, 1);
  EXPECT_EQ(f.Run("int IsHidden"), 0);
  ASSERT_NE(r->nativeWindow, 0);
  EXPECT_TRUE(Eventually([&] { return Title(r->nativeWindow) == "Corvane"; }));
  EXPECT_EQ(MainForm, r);
  EXPECT_EQ(FormTable.count, 1u);
  EXPECT_EQ(FindFormByWindow(r->nativeWindow), r);
  EXPECT_NE(ClipboardWriteHook, nullptr);
  EXPECT_NE(ClipboardReadHook, nullptr);
  EXPECT_EQ(MainFormStatus(0), 1u);
  EXPECT_TRUE(Eventually([] { return MainFormStatus(1) == 1; })) << "the render thread made its context";
  // Taken after the first Show, so the second one can be seen to add neither a window nor a table
  // entry.
  const int64_t windows = g_UiWindows.count;
  const int64_t window = r->nativeWindow;
  EXPECT_EQ(f.Run("int Show"), 1);
  EXPECT_EQ(g_UiWindows.count, windows);
  EXPECT_EQ(r->nativeWindow, window);
  EXPECT_EQ(FormTable.count, 1u);
  (void)f.Run("int Hide");
  EXPECT_EQ(f.Run("int IsHidden"), 1);
  EXPECT_TRUE(Eventually([&] { return !Viewable(window); }));
  EXPECT_EQ(f.Run("int Show"), 1);
  EXPECT_EQ(r->nativeWindow, window);
  EXPECT_TRUE(Eventually([&] { return Viewable(window); }));
}

TEST_F(FormWindow, TitlesGoToTheWindow) {
  TestForm f;
  // No window exists yet, so this title has to be kept by the form and applied by Show.
  fx::Call before = f.Call();
  before.Str("Before Show");
  (void)before.Run(Method("int SetWinTitle string ptr"));
  ASSERT_EQ(f.Run("int Show"), 1);
  EXPECT_TRUE(Eventually([&] { return Title(f.record()->nativeWindow) == "Before Show"; }));
  fx::Call after = f.Call();
  after.Str("After Show");
  (void)after.Run(Method("int SetWindowTitle string ptr"));
  EXPECT_TRUE(Eventually([&] { return Title(f.record()->nativeWindow) == "After Show"; }));
}

TEST_F(FormWindow, LaterFormsAreChildWindowsOfTheFirst) {
  TestForm first, second, third;
  ASSERT_EQ(first.Run("int Show"), 1);
  ASSERT_EQ(second.Run("int Show"), 1);
  ASSERT_EQ(third.Run("int Show"), 1);
  EXPECT_EQ(TransientFor(first.record()->nativeWindow), 0u);
  const auto main = static_cast<Window>(first.record()->nativeWindow);
  EXPECT_TRUE(Eventually([&] { return TransientFor(second.record()->nativeWindow) == main; }));
  EXPECT_TRUE(Eventually([&] { return TransientFor(third.record()->nativeWindow) == main; }));
  EXPECT_EQ(MainForm, first.record());
  EXPECT_EQ(FormTable.count, 3u);
}

// Forms shown by two threads at once each get a table entry of their own.
TEST_F(FormWindow, FormsShownAtOnceByTwoThreadsAreAllInTheTable) {
  constexpr int kEach = 8;
  std::vector<TestForm*> forms;
  for (int i = 0; i < 2 * kEach; ++i) forms.push_back(new TestForm);  // forms live as long as the process
  // The threads take forms 0 to 7 and 8 to 15, so they share no form, only the global tables.
  auto show = [&](int first) {
    for (int i = first; i < first + kEach; ++i) EXPECT_EQ(forms[i]->Run("int Show"), 1);
  };
  std::thread a(show, 0), b(show, kEach);
  a.join();
  b.join();
  ASSERT_EQ(FormTable.count, static_cast<uint64_t>(2 * kEach));
  // Looking up each window catches an entry overwritten by the other thread, which the count alone
  // could miss.
  for (TestForm* f : forms) EXPECT_EQ(FindFormByWindow(f->record()->nativeWindow), f->record());
}

TEST_F(FormWindow, ANoActivateFormDoesNotTakeTheFocus) {
  TestForm f;
  (void)f.Run("int NoActivate");
  ASSERT_EQ(f.Run("int Show"), 1);
  const int64_t w = f.record()->nativeWindow;
  EXPECT_TRUE(Eventually([&] { return Viewable(w); }));
  XSync(me_, False);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(me_, &focus, &revert);
  EXPECT_NE(focus, static_cast<Window>(w));
}

TEST_F(FormWindow, TheWindowTableLimitsTheForms) {
  int64_t shown = 0;
  std::string err;
  TestForm* refused = nullptr;
  // The bound of 40 ends the loop even if no form is refused; it has to stay above kUiMaxWindows
  // for the refusal to be reached.
  for (int i = 0; i < 40 && refused == nullptr; ++i) {
    auto* f = new TestForm;  // forms live as long as the process
    int64_t r = 0;
    err += zav_test::Capture(2, [&] { r = f->Run("int Show"); });
    if (r == 1) {
      ++shown;
    } else {
      refused = f;
    }
  }
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(shown, kUiMaxWindows) << "a fresh process has all the window slots";
  EXPECT_EQ(refused->record()->created, 0);
  EXPECT_EQ(refused->record()->hidden, 1);
  EXPECT_EQ(err.find("V_Form"), std::string::npos) << err;
}

TEST_F(FormWindow, AHiddenFormKeepsItsFrameUntilShown) {
  TestForm f;
  ASSERT_EQ(f.Run("int SetGpuTarget"), 1);
  ASSERT_EQ(f.Run("int Show"), 1);
  FormRecord* r = f.record();
  EXPECT_TRUE(Eventually([&] { return r->framePending == 0; })) << "the first frame is drawn";
  (void)f.Run("int Hide");
  (void)f.Run("int Refresh");
  // Hidden, the form only notes that a frame is due; the flag is cleared once it is shown again.
  EXPECT_EQ(r->framePending, 1);
  (void)f.Run("int Show");
  EXPECT_TRUE(Eventually([&] { return r->framePending == 0; })) << "the pending frame is drawn after Show";
  ui_gpu_target_set_current(nullptr);
}

// In windowState 0 is normal, 1 minimized and 2 maximized.
TEST_F(FormWindow, MaximizeTogglesAndMinimizeMarksTheState) {
  TestForm f;
  (void)f.Run2("int SetSize int ptr int ptr", 120, 90);
  (void)f.Run2("int MoveTo int ptr int ptr", 10, 20);
  ASSERT_EQ(f.Run("int Show"), 1);
  FormRecord* r = f.record();
  (void)f.Run("int Maximize");
  EXPECT_EQ(r->windowState, 2);
  // The size of the virtual screen, 640 by 480.
  EXPECT_EQ(r->width, 640);
  EXPECT_EQ(r->height, 480);
  (void)f.Run("int Maximize");
  // The second Maximize brings back the position and size from before the first.
  EXPECT_EQ(r->windowState, 0);
  EXPECT_EQ(r->x, 10);
  EXPECT_EQ(r->y, 20);
  EXPECT_EQ(r->width, 120);
  EXPECT_EQ(r->height, 90);
  (void)f.Run("int Minimize");
  EXPECT_EQ(r->windowState, 1);
  (void)f.Run("int Maximize");
  // From the minimized state Maximize goes to 2; it returns to 0 only from 2.
  EXPECT_EQ(r->windowState, 2);
}

TEST_F(FormWindow, CentringUsesTheDesktopAndMouseXIsRelative) {
  TestForm f;
  (void)f.Run2("int SetSize int ptr int ptr", 101, 80);
  (void)f.Run("int CenterOnScreen");
  // (640 - 101) / 2 is 269.5, cut to 269; (480 - 80) / 2 is 200.
  EXPECT_EQ(f.record()->x, 269);
  EXPECT_EQ(f.record()->y, 200);
  (void)f.Run2("int MoveTo int ptr int ptr", 100, 40);
  ASSERT_EQ(f.Run("int Show"), 1);
  XTestFakeMotionEvent(me_, DefaultScreen(me_), 150, 30, CurrentTime);
  XSync(me_, False);
  // Waiting for the new position first lets the two relative reads below be made once.
  EXPECT_TRUE(Eventually([&] { return f.Run("int AbsGetMouseX") == 150; }));
  EXPECT_EQ(f.Run("int GetMouseX"), 50);
  // The pointer is at (150, 30) and the form at (100, 40), giving 50 and -10: a pointer above the
  // form yields a negative value, not 0.
  EXPECT_EQ(f.Run("int GetMouseY"), -10);
  fx::Call size = f.Call();
  size.Int(0).Int(0);
  (void)size.Run(Method("int GetScreenSize int ptr int ptr"));
  EXPECT_EQ(size.Out(0), 640u);
  EXPECT_EQ(size.Out(1), 480u);
}

}  // namespace
