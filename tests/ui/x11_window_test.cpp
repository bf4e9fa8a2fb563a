// The window layer on a display of its own: every test starts a virtual X
// server (Xvfb, which picks a free display number) and drives the windows
// with synthetic input (XTest) from a connection of its own. Without Xvfb
// the tests are skipped.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fd_capture.h"
#include "tests/ui/xvfb_server.h"
#include "ui/ui.h"

// After gtest, whose names the X headers' macros (None, Bool) would hit.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Requests travel over two connections to one server: the fixture's me_ and the window layer's
// own. Input sent on me_ comes back as a ui_event, which Next picks out of the pump; what the
// window layer does is checked the other way, by asking the server on me_ until the answer shows.
// Nothing orders one connection against the other, so checks across them poll up to a deadline.
// The server, the event queue and the table g_UiWindows belong to the process, so cases run
// together share them and use up its window slots.
extern char** environ;

using namespace zav;
using zav_test::HaveXvfb;
using zav_test::Server;

namespace {

// Bounds for what the server does in its own time: generous, so that they
// hold on a loaded machine; a test fails only when they run out.
constexpr int64_t kServerStartMs = 60000;
constexpr int64_t kEventWaitMs = 30000;

// What another client did reaches the server in its own time: ask until
// the answer comes, within the bound.
template <typename F>
bool Eventually(F done) {
  // The condition is tested before the clock, so it runs at least once and a result that is
  // already there costs no sleep. It may run many times, so a condition that receives memory from
  // Xlib has to release it on each try.
  const int64_t deadline = ui_cocoa_clock_ms() + kEventWaitMs;
  while (!done()) {
    if (ui_cocoa_clock_ms() >= deadline) return false;
    usleep(5000);
  }
  return true;
}

// SetUp needs its order: the server's name, then DISPLAY, then the test's connection, which proves
// that the server answers, and only then the window layer's start. Window handles are X window
// ids, which is why the cases cast them to Window and query them through me_.
class X11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT returns from SetUp and the case's body does not run, but gtest
    // still calls TearDown.
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    // CTest runs each case in a process of its own; a run of the whole
    // binary uses the table up in the case that fills it.
    if (g_UiWindows.count >= kUiMaxWindows) GTEST_SKIP() << "this process has made its 32 windows";
    display_ = Server();
    ASSERT_FALSE(display_.empty()) << "Xvfb gave no display number";
    // No call here hands the display name to the window layer, so it goes through the environment.
    // The last argument replaces a DISPLAY that is already set; without it the windows could open
    // on the desktop of whoever runs the tests.
    setenv("DISPLAY", display_.c_str(), 1);
    const int64_t deadline = ui_cocoa_clock_ms() + kServerStartMs;
    while ((me_ = XOpenDisplay(display_.c_str())) == nullptr && ui_cocoa_clock_ms() < deadline) {
      usleep(20000);
    }
    ASSERT_NE(me_, nullptr);
    ASSERT_EQ(ui_cocoa_app_init(), 0);
    ui_event e{};
    // In a run of the whole binary the queue can still hold events of an earlier case, which Next
    // would take for this one's.
    while (ui_event_pop(&e) != 0) {
    }
  }

  void TearDown() override {
    // me_ is still null when SetUp skipped before connecting. Closing ends this connection alone;
    // the window layer's windows hang on its own connection and stay.
    if (me_ != nullptr) XCloseDisplay(me_);
  }

  // The next UI event of the kind, skipping others; fails past the bound.
  ui_event Next(int64_t kind) {
    // Events of other kinds are dropped for good, so a case must ask for kinds in the order in
    // which they arrive. The pump waits at most 200 ms at a time so that the deadline is looked at
    // even when nothing comes. Past it the failure is not fatal: the caller goes on with a zeroed
    // event.
    const int64_t deadline = ui_cocoa_clock_ms() + kEventWaitMs;
    ui_event e{};
    while (ui_cocoa_clock_ms() < deadline) {
      if (ui_cocoa_pump(&e, 200) != 0 && e.kind == kind) return e;
    }
    ADD_FAILURE() << "no UI event of kind " << kind;
    return ui_event{};
  }

  // A shown and focused window, mapped on the server.
  int64_t ShownWindow(int64_t x, int64_t y, int64_t w, int64_t h) {
    const int64_t win = ui_cocoa_create_window(x, y, w, h, "zav test");
    EXPECT_NE(win, 0);
    ui_cocoa_show_window(win);
    ui_cocoa_activate_window(win);
    const int64_t deadline = ui_cocoa_clock_ms() + kEventWaitMs;
    XWindowAttributes a{};
    // The attributes start at zero, which is IsUnmapped, so a window that the server never reports
    // as viewable fails the check after the loop.
    while (ui_cocoa_clock_ms() < deadline) {
      if (XGetWindowAttributes(me_, static_cast<Window>(win), &a) != 0 && a.map_state == IsViewable) break;
      usleep(5000);
    }
    EXPECT_EQ(a.map_state, IsViewable);
    ui_cocoa_activate_window(win);  // the focus needs the window mapped
    EXPECT_TRUE(Eventually([&] {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(me_, &focus, &revert);
      return focus == static_cast<Window>(win);
    }));
    ui_event e{};
    // Left in the queue, the resize from creation (120 by 80 in ResizeMoveAndCloseRequest) would
    // be taken for the answer to a later resize to 300 by 200.
    while (ui_event_pop(&e) != 0) {  // creation's resize, show's paint requests
    }
    return win;
  }

  // XTest presses physical keys, so the symbol is first turned into a keycode and case comes from
  // the modifiers held at that moment: XK_a gives 'A' while Shift is down. Pair every press with a
  // release, because the server outlives the case and would keep the key down for the next one.
  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(me_, XKeysymToKeycode(me_, sym), down ? True : False, 0);
    XSync(me_, False);
  }

  std::string display_;
  Display* me_ = nullptr;
};

}  // namespace

TEST_F(X11Window, CreationShowAndTheMainWindow) {
  const int64_t win = ui_cocoa_create_window(10, 20, 200, 100, nullptr);
  ASSERT_NE(win, 0);
  EXPECT_EQ(ui_cocoa_main_window(), win);
  ui_event e = Next(kUiResize);
  EXPECT_EQ(e.window, win);
  EXPECT_EQ(e.width, 200);
  EXPECT_EQ(e.height, 100);
  int64_t w = 0, h = 0;
  ui_cocoa_window_pixel_size(win, &w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_NE(ui_cocoa_window_layer(static_cast<uint64_t>(win)), 0u);
  // A null title sets none; the window asks for no decorations.
  const Atom motif = XInternAtom(me_, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Each try frees the previous try's data; the last one stays allocated for the checks below and
  // is freed after them.
  ASSERT_TRUE(Eventually([&] {
    if (data != nullptr) XFree(data);
    data = nullptr;
    return XGetWindowProperty(me_, static_cast<Window>(win), motif, 0, 5, False, motif, &type, &format, &items,
                              &after, &data) == Success &&
           items == 5;
  }));
  char* name = nullptr;
  EXPECT_EQ(XFetchName(me_, static_cast<Window>(win), &name), 0);  // the hint came later than any title
  if (name != nullptr) XFree(name);
  // Xlib returns format-32 items as an array of long, whatever the width of long, so the cast must
  // not be to a 32-bit type.
  EXPECT_EQ(reinterpret_cast<const long*>(data)[0], 2);
  EXPECT_EQ(reinterpret_cast<const long*>(data)[2], 0);
  XFree(data);
  const int64_t second = ui_cocoa_create_window(0, 0, 50, 50, "second");
  EXPECT_NE(second, 0);
  auto named = [&](const char* want) {
    return Eventually([&] {
      char* got = nullptr;
      const bool same = XFetchName(me_, static_cast<Window>(second), &got) != 0 && std::strcmp(got, want) == 0;
      if (got != nullptr) XFree(got);
      return same;
    });
  };
  EXPECT_TRUE(named("second"));
  ui_cocoa_set_title(second, "renamed");
  EXPECT_TRUE(named("renamed"));
  EXPECT_EQ(ui_cocoa_main_window(), win);
  ui_cocoa_show_window(win);
  e = Next(kUiPaint);
  EXPECT_EQ(e.window, win);
  EXPECT_EQ(e.width, 200);
  ui_cocoa_close_all();
  EXPECT_EQ(ui_cocoa_main_window(), 0);
  EXPECT_EQ(ui_cocoa_window_slot(win), -1);
  // After closing all there is no main window, so the next one created takes that place, as the
  // first did; the second window above did not.
  const int64_t third = ui_cocoa_create_window(0, 0, 50, 50, "third");
  EXPECT_EQ(ui_cocoa_main_window(), third);
}

TEST_F(X11Window, ClicksAndPointerMoves) {
  const int64_t win = ShownWindow(40, 30, 200, 150);
  // XTest takes screen coordinates and the event carries window ones: the window's corner is at
  // (40, 30), so the screen point (50, 50) arrives as (10, 20). ui_cocoa_mouse_location, at the
  // end, gives the screen point again.
  XTestFakeMotionEvent(me_, DefaultScreen(me_), 40 + 10, 30 + 20, 0);
  XSync(me_, False);
  ui_event e = Next(kUiPointerMove);
  EXPECT_EQ(e.window, win);
  EXPECT_EQ(e.x, 10);
  EXPECT_EQ(e.y, 20);
  XTestFakeButtonEvent(me_, 1, True, 0);
  XTestFakeButtonEvent(me_, 1, False, 0);
  XTestFakeButtonEvent(me_, 3, True, 0);
  XTestFakeButtonEvent(me_, 3, False, 0);
  XTestFakeButtonEvent(me_, 2, True, 0);
  XTestFakeButtonEvent(me_, 2, False, 0);
  // X has no wheel event; a wheel step is a click of button 4 (up) or 5 (down). They are expected
  // as kUiWheel, with the direction, 1 or -1, in the button field.
  XTestFakeButtonEvent(me_, 4, True, 0);
  XTestFakeButtonEvent(me_, 4, False, 0);
  XTestFakeButtonEvent(me_, 5, True, 0);
  XTestFakeButtonEvent(me_, 5, False, 0);
  XSync(me_, False);
  e = Next(kUiButtonDown);
  EXPECT_EQ(e.button, 1);
  EXPECT_EQ(e.x, 10);
  EXPECT_EQ(e.y, 20);
  EXPECT_EQ(e.window, win);
  EXPECT_EQ(Next(kUiButtonUp).button, 1);
  EXPECT_EQ(Next(kUiButtonDown).button, 3);
  EXPECT_EQ(Next(kUiButtonUp).button, 3);
  EXPECT_EQ(Next(kUiButtonDown).button, 2);
  EXPECT_EQ(Next(kUiButtonUp).button, 2);
  EXPECT_EQ(Next(kUiWheel).button, 1);
  EXPECT_EQ(Next(kUiWheel).button, -1);
  int64_t mx = 0, my = 0;
  ui_cocoa_mouse_location(&mx, &my);
  EXPECT_EQ(mx, 50);
  EXPECT_EQ(my, 50);
}

TEST_F(X11Window, KeysWithModifiers) {
  const int64_t win = ShownWindow(0, 0, 100, 100);
  Key(XK_Shift_L, true);
  ui_event e = Next(kUiKeyDown);
  EXPECT_EQ(e.vkey, 0x10);
  EXPECT_EQ(e.window, win);
  Key(XK_a, true);
  e = Next(kUiKeyDown);
  EXPECT_EQ(e.vkey, 0x41);
  EXPECT_EQ(e.chr, 'A');
  EXPECT_EQ(e.raw_chr, 'a');
  // Only the bits of this mask are compared, and both must be set; other modifier bits may have
  // any value.
  EXPECT_EQ(e.mods & 0x201, 0x201);
  Key(XK_a, false);
  EXPECT_EQ(Next(kUiKeyUp).vkey, 0x41);
  Key(XK_Shift_L, false);
  EXPECT_EQ(Next(kUiKeyUp).vkey, 0x10);
  Key(XK_Control_L, true);
  EXPECT_EQ(Next(kUiKeyDown).vkey, 0x11);
  Key(XK_c, true);
  e = Next(kUiKeyDown);
  // Control turns a letter into its control character, 'c' (0x63) & 0x1F = 3, while raw_chr keeps
  // the plain letter.
  EXPECT_EQ(e.chr, 3);
  EXPECT_EQ(e.raw_chr, 'c');
  EXPECT_EQ(e.vkey, 0x43);
  // These two releases are not asked for; the next wait for a key press passes over their events.
  Key(XK_c, false);
  Key(XK_Control_L, false);
  Key(XK_F5, true);
  e = Next(kUiKeyDown);
  EXPECT_EQ(e.vkey, 0x74);
  EXPECT_EQ(e.chr, 0);
  Key(XK_F5, false);
}

TEST_F(X11Window, ResizeMoveAndCloseRequest) {
  const int64_t win = ShownWindow(0, 0, 120, 80);
  ui_cocoa_resize_window(win, 300, 200);
  ui_event e = Next(kUiResize);
  EXPECT_EQ(e.width, 300);
  EXPECT_EQ(e.height, 200);
  e = Next(kUiPaint);  // the window is shown
  EXPECT_EQ(e.width, 300);
  // Had this call been applied, its height of 50 would show in the pixel size read back below.
  ui_cocoa_set_frame(win, 5, 5, 0, 50);  // no size: nothing changes
  ui_cocoa_move_window(win, 70, 60);
  const int64_t deadline = ui_cocoa_clock_ms() + kEventWaitMs;
  int x = 0, y = 0;
  while (ui_cocoa_clock_ms() < deadline) {
    Window child = 0;
    // The window's own corner is translated to the root window, which gives its place on the
    // screen whatever its parent is.
    XTranslateCoordinates(me_, static_cast<Window>(win), DefaultRootWindow(me_), 0, 0, &x, &y, &child);
    if (x == 70 && y == 60) break;
    usleep(5000);
  }
  EXPECT_EQ(x, 70);
  EXPECT_EQ(y, 60);
  int64_t w = 0, h = 0;
  ui_cocoa_window_pixel_size(win, &w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  // The window manager's close: a close request, and the window stays.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = static_cast<Window>(win);
  ev.xclient.message_type = XInternAtom(me_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(me_, "WM_DELETE_WINDOW", False));
  // With an empty event mask the server delivers the message to the client that created the
  // window, here the window layer, even though another connection sends it.
  XSendEvent(me_, static_cast<Window>(win), False, 0, &ev);
  XSync(me_, False);
  e = Next(kUiCloseRequest);
  EXPECT_EQ(e.window, win);
  XWindowAttributes a{};
  EXPECT_NE(XGetWindowAttributes(me_, static_cast<Window>(win), &a), 0);
  EXPECT_EQ(a.map_state, IsViewable);
}

TEST_F(X11Window, ThirtyTwoWindowsInARunAndNoMore) {
  // Starts from the windows this process has already made, since closed ones still count: in a
  // fresh process 32 calls succeed and the 33rd returns 0.
  int64_t made = g_UiWindows.count;
  while (ui_cocoa_create_window(0, 0, 10, 10, nullptr) != 0) ++made;
  EXPECT_EQ(made, kUiMaxWindows);
  ui_cocoa_close_all();
  EXPECT_EQ(ui_cocoa_create_window(0, 0, 10, 10, nullptr), 0);  // slots are never reused
  EXPECT_EQ(ui_cocoa_main_window(), 0);
}

TEST_F(X11Window, ClipboardRoundTrips) {
  const std::string text = "h\xC3\xA9llo, clipboard";
  // The length is in bytes, not characters: the accented letter takes two, so this text is 17
  // bytes long.
  ASSERT_EQ(ui_cocoa_clipboard_set(text.data(), static_cast<int64_t>(text.size())), 0);
  int64_t n = 0;
  char* got = ui_cocoa_clipboard_get(&n);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), text);
  EXPECT_EQ(got[n], '\0');
  platform_free(got);
  EXPECT_EQ(ui_cocoa_clipboard_set("\xFF\xFE", 2), -1);  // not UTF-8: kept

  // Another client reads what we own.
  const Atom clipboard = XInternAtom(me_, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(me_, "UTF8_STRING", False);
  const Atom into = XInternAtom(me_, "TEST_INTO", False);
  const Window mine = XCreateSimpleWindow(me_, DefaultRootWindow(me_), 0, 0, 1, 1, 0, 0, 0);
  // The owner writes its answer into the property named here on our window and then sends
  // SelectionNotify. A refusal arrives as the same event with no property, hence the check of the
  // property below.
  XConvertSelection(me_, clipboard, utf8, into, mine, CurrentTime);
  XSync(me_, False);
  XEvent ev{};
  const int64_t deadline = ui_cocoa_clock_ms() + kEventWaitMs;
  bool answered = false;
  while (!answered && ui_cocoa_clock_ms() < deadline) {
    // XNextEvent blocks on an empty queue, so it is called only while events are pending;
    // otherwise the deadline could be missed.
    while (XPending(me_) > 0) {
      XNextEvent(me_, &ev);
      if (ev.type == SelectionNotify) answered = true;
    }
    if (!answered) usleep(5000);
  }
  ASSERT_TRUE(answered);
  ASSERT_EQ(ev.xselection.property, into);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(me_, mine, into, 0, 1000, True, AnyPropertyType, &type, &format, &items,
                               &after, &data),
            Success);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), items), text);
  XFree(data);

  // We read what another client owns: it answers while our read waits.
  XSetSelectionOwner(me_, clipboard, mine, CurrentTime);
  XSync(me_, False);
  const std::string theirs = "from another client";
  char* read_back = nullptr;
  int64_t read_n = 0;
  // The read blocks until the selection's owner answers, and the owner is this thread, so the read
  // needs a thread of its own. Its results may be looked at only after the join.
  std::thread reader([&] { read_back = ui_cocoa_clipboard_get(&read_n); });
  bool served = false;
  const int64_t serve_deadline = ui_cocoa_clock_ms() + kEventWaitMs;
  while (!served && ui_cocoa_clock_ms() < serve_deadline) {
    while (XPending(me_) > 0) {
      XNextEvent(me_, &ev);
      if (ev.type != SelectionRequest) continue;
      XSelectionRequestEvent& rq = ev.xselectionrequest;
      // The data must be in the property before the notify goes out, because the requestor reads
      // it as soon as the notify arrives.
      XChangeProperty(me_, rq.requestor, rq.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(theirs.data()), static_cast<int>(theirs.size()));
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = rq.requestor;
      reply.xselection.selection = rq.selection;
      reply.xselection.target = rq.target;
      reply.xselection.property = rq.property;
      reply.xselection.time = rq.time;
      XSendEvent(me_, rq.requestor, False, 0, &reply);
      XSync(me_, False);
      served = true;
    }
    if (!served) usleep(5000);
  }
  // Joined before any ASSERT: returning from the case with the thread still joinable would end the
  // process.
  reader.join();
  EXPECT_TRUE(served);
  ASSERT_NE(read_back, nullptr);
  EXPECT_EQ(std::string(read_back, static_cast<size_t>(read_n)), theirs);
  platform_free(read_back);
  XDestroyWindow(me_, mine);
}

TEST_F(X11Window, ScreensCaptureCursorAndIcon) {
  // The outputs start at values that differ from the expected ones, so a call that writes nothing
  // fails. The 640 by 480 comes from the screen argument in StartServer.
  int64_t l = 1, t = 1, r = 0, b = 0;
  ui_cocoa_screen_frame(&l, &t, &r, &b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(r, 640);
  EXPECT_EQ(b, 480);
  int64_t x = 1, y = 1, w = 0, h = 0;
  EXPECT_EQ(ui_cocoa_work_area(&x, &y, &w, &h), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(ui_cocoa_screen_dpi(), 96.0);
  uint32_t* shot = ui_cocoa_capture_screen(&w, &h);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  bool all_opaque = true;
  for (int64_t i = 0; i < w * h; ++i) all_opaque = all_opaque && (shot[i] >> 24) == 0xFF;
  EXPECT_TRUE(all_opaque);
  EXPECT_NE(PgMemoryFree(shot), 0);

  const int64_t win = ui_cocoa_create_window(0, 0, 40, 40, "icon");
  ui_cocoa_set_cursor(win, 60);
  EXPECT_NE(g_UiWindows.slots[ui_cocoa_window_slot(win)].cursor, 0);
  ui_cocoa_set_cursor(99999, 60);  // not a window: nothing
  // The top byte counts as transparency here, and the property holds alpha with premultiplied
  // colour. 0x00FF0000 is opaque red and becomes 0xFFFF0000; 0xFF000000 is fully transparent and
  // becomes 0; 0x80FFFFFF has alpha 255 - 128 = 127, so each byte becomes 0x7F.
  const uint32_t pixels[4] = {0x00FF0000u, 0xFF000000u, 0x80FFFFFFu, 0};
  ui_cocoa_set_icon(win, pixels, 2, 2);
  XSync(me_, False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The icon reaches the window through the UI thread; ask until it is there.
  const int64_t deadline = ui_cocoa_clock_ms() + kEventWaitMs;
  while (ui_cocoa_clock_ms() < deadline) {
    ASSERT_EQ(XGetWindowProperty(me_, static_cast<Window>(win), XInternAtom(me_, "_NET_WM_ICON", False), 0,
                                 100, False, XA_CARDINAL, &type, &format, &items, &after, &data),
              Success);
    // Two words of size and 2 * 2 pixels make 6 items; until the property exists the query
    // succeeds with 0 items.
    if (items == 6) break;
    if (data != nullptr) XFree(data);
    data = nullptr;
    usleep(5000);
  }
  ASSERT_EQ(items, 6u);
  const auto* v = reinterpret_cast<const unsigned long*>(data);
  EXPECT_EQ(v[0], 2u);
  // Format-32 items come back as longs, sign-extended.
  EXPECT_EQ(v[2] & 0xFFFFFFFFu, 0xFFFF0000u);
  EXPECT_EQ(v[3] & 0xFFFFFFFFu, 0u);
  EXPECT_EQ(v[4] & 0xFFFFFFFFu, 0x7F7F7F7Fu);
  XFree(data);
}

// Has the six-word shape in which ui_cocoa_run_on_main passes arguments, so the event's address
// travels as an integer. The event must outlive the call; the case below keeps it on its stack
// until the join.
static uint64_t PumpOnUiThread(uint64_t out, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  return static_cast<uint64_t>(ui_cocoa_pump(reinterpret_cast<ui_event*>(out), -1));
}

TEST_F(X11Window, AWakeEndsAPumpWaitingOnTheUiThread) {
  ui_event e{};
  uint64_t got = 0;
  std::thread pump([&] {
    got = ui_cocoa_run_on_main(reinterpret_cast<const void*>(&PumpOnUiThread), 1,
                               reinterpret_cast<uint64_t>(&e), 0, 0, 0, 0, 0);
  });
  // The wake may come before the pump waits or while it does; either way
  // the pump returns with the wake's event.
  ui_cocoa_wake_loop();
  pump.join();
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(e.kind, kUiWake);
}

TEST_F(X11Window, APresentedImageReachesTheWindow) {
  const int64_t win = ShownWindow(0, 0, 16, 8);
  auto* layer = reinterpret_cast<gpu::Layer*>(ui_cocoa_window_layer(static_cast<uint64_t>(win)));
  ASSERT_NE(layer, nullptr);
  gpu::Drawable* drawable = gpu::NextDrawable(layer);
  ASSERT_NE(drawable, nullptr);
  auto* words = reinterpret_cast<uint32_t*>(drawable->texture->bytes);
  // Fills 16 * 8 = 128 words in a row, the window's whole size, so the drawable must match the
  // size given to ShownWindow.
  for (int i = 0; i < 16 * 8; ++i) words[i] = 0xFF204080u;
  gpu::CommandBuffer* cb = gpu::NewCommandBuffer(gpu::NewCommandQueue(gpu::CreateSystemDefaultDevice()));
  gpu::PresentDrawable(cb, drawable);
  gpu::Commit(cb);
  unsigned long pixel = 0;
  const int64_t deadline = ui_cocoa_clock_ms() + kEventWaitMs;
  while (ui_cocoa_clock_ms() < deadline) {
    // Reading a window's pixels is an X error unless it is viewable, which ShownWindow has
    // ensured. The expected value lacks the image's top byte 0xFF, as the 24-bit screen holds
    // colour only.
    XImage* shot = XGetImage(me_, static_cast<Window>(win), 3, 3, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    pixel = XGetPixel(shot, 0, 0);
    XDestroyImage(shot);
    if (pixel == 0x204080u) break;
    usleep(5000);
  }
  EXPECT_EQ(pixel, 0x204080u);
}
