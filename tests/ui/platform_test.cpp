// The UI platform layer without a display: the event queue, the key maps
// and key translation, the pump and its wake, the handoff to the UI thread
// and every desktop operation's headless answer.
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/fd_capture.h"
#include "ui/ui.h"

using namespace zav;

namespace {

// The event queue is shared by the whole process, so events an earlier test left behind would
// otherwise be the first ones the next test pops.
void DrainQueue() {
  ui_event e{};
  while (ui_event_pop(&e) != 0) {
  }
}

// An empty queue is recorded as a failure but does not stop the test. The caller then gets a
// zeroed event, so its own checks on the fields may fail as well.
ui_event Pop() {
  ui_event e{};
  EXPECT_EQ(ui_event_pop(&e), 1);
  return e;
}

// Puts the process-wide input state back to nothing held, nothing pending and an empty queue
// before each test. The queue's seq is not reset, so a test has to compare it with a value it read
// itself.
struct Clean : ::testing::Test {
  void SetUp() override {
    DrainQueue();
    g_UiHeldShift = 0;
    g_UiHeldControl = 0;
    g_UiHeldOption = 0;
    // At 0 the modifier getters answer from the held states again. A word left by an earlier
    // ui_cocoa_set_event_modifiers would hide them.
    g_UiEventModifiers = 0;
    g_UiWakePending = 0;
    g_UiEventQueue.pending_raw_chr = 0;
  }
  void TearDown() override { DrainQueue(); }
};

using EventQueue = Clean;
using KeyTranslation = Clean;
using Pump = Clean;

}  // namespace

TEST_F(EventQueue, HoldsTwoHundredFiftyFiveAndDropsTheNext) {
  // The 255 accepted pushes and the dropped one each advance seq, which gives the 256 expected
  // below.
  const uint32_t seq = g_UiEventQueue.seq;
  for (int i = 0; i < 255; ++i) ui_event_push(7, kUiPointerMove, i, 0, 0, 0, 0, 0, 0, 0);
  ui_event_push(7, kUiPointerMove, 999, 0, 0, 0, 0, 0, 0, 0);  // full: dropped
  EXPECT_EQ(g_UiEventQueue.seq, seq + 256);                    // still advanced
  EXPECT_EQ(Pop().x, 0);
  ui_event_push(7, kUiPointerMove, 1000, 0, 0, 0, 0, 0, 0, 0);  // room again
  // Event 0 is already popped, so 1 to 254 remain and 1000 follows them directly. The 999 pushed
  // while the queue was full must not turn up in between.
  for (int i = 1; i < 255; ++i) EXPECT_EQ(Pop().x, i);
  EXPECT_EQ(Pop().x, 1000);
  ui_event untouched{};
  // A marker value: a pop from the empty queue must return 0 and leave the caller's event as it
  // was.
  untouched.kind = 42;
  EXPECT_EQ(ui_event_pop(&untouched), 0);
  EXPECT_EQ(untouched.kind, 42);
}

// Three rounds of 200 make 600 events, more than the 255 the queue holds, so its positions must
// wrap. Each round is drained before the next, so nothing is dropped. Width carries the round and
// height the index, which exposes an event out of order.
TEST_F(EventQueue, KeepsOrderAcrossTheWrapOfThePositions) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) ui_event_push(1, kUiResize, 0, 0, round, i, 0, 0, 0, 0);
    for (int i = 0; i < 200; ++i) {
      const ui_event e = Pop();
      EXPECT_EQ(e.width, round);
      EXPECT_EQ(e.height, i);
      EXPECT_EQ(e.window, 1);
    }
  }
}

TEST_F(EventQueue, AddsTheHeldModifiers) {
  g_UiHeldShift = 1;
  ui_event_push(3, kUiResize, 0, 0, 10, 20, 0, 0, 0, 0);
  // 0x100 is present even with no modifier held, and held Shift adds 0x200.
  EXPECT_EQ(Pop().mods, 0x300);
  g_UiHeldShift = 0;
  g_UiHeldControl = 1;
  ui_event_push(3, kUiButtonDown, 1, 2, 0, 0, 0, 0, kUiModControl, 1);
  const ui_event e = Pop();
  // The pushed kUiModControl (0x2) is kept and the held part is added to it: 0x100 + 0x400 + 0x2 =
  // 0x502. The getter at the end returns the held part alone.
  EXPECT_EQ(e.mods, 0x502);
  EXPECT_EQ(e.button, 1);
  EXPECT_EQ(ui_event_held_modifiers(), 0x500);
}

TEST_F(EventQueue, RawCharacterGoesOnlyToAKeyDownAndIsTakenEvenWhenDropped) {
  g_UiEventQueue.pending_raw_chr = 'q';
  ui_event_push(1, kUiKeyUp, 0, 0, 0, 0, 0x51, 0, 0, 0);
  EXPECT_EQ(Pop().raw_chr, 0);
  // The key-up before this did not use up the pending 'q', so this key-down still receives it.
  ui_event_push(1, kUiKeyDown, 0, 0, 0, 0, 0x51, 'q', 0, 0);
  EXPECT_EQ(Pop().raw_chr, 'q');
  for (int i = 0; i < 255; ++i) ui_event_push(1, kUiPaint, 0, 0, 0, 0, 0, 0, 0, 0);
  g_UiEventQueue.pending_raw_chr = 'z';
  ui_event_push(1, kUiKeyDown, 0, 0, 0, 0, 0x5A, 'z', 0, 0);  // dropped
  // If the dropped key-down left 'z' pending, the next key-down that found room would carry the
  // wrong raw character.
  EXPECT_EQ(g_UiEventQueue.pending_raw_chr, 0);
}

TEST_F(EventQueue, ModifierGettersFollowTheHeldStatesUntilTheFirstDispatch) {
  g_UiHeldShift = 1;
  EXPECT_EQ(ui_cocoa_shift_down(), 1);
  EXPECT_EQ(ui_cocoa_ctrl_down(), 0);
  EXPECT_EQ(ui_cocoa_set_event_modifiers(0x100), 0x100);
  // g_UiHeldShift is still 1 here. The word 0x100 has no Shift bit (0x200), and once a word is set
  // it decides the answer.
  EXPECT_EQ(ui_cocoa_shift_down(), 0);  // the dispatched event's word counts now
  ui_cocoa_set_event_modifiers(0x100 | 0x400 | 0x800);
  EXPECT_EQ(ui_cocoa_ctrl_down(), 1);
  EXPECT_EQ(ui_cocoa_alt_down(), 1);
  EXPECT_EQ(ui_cocoa_shift_down(), 0);
}

// Each pair is a Mac key code and the virtual key expected for it. Left and right Shift share
// 0x10, and Command (0x37) gives the same 0x11 as Control (0x3E). A code without a mapping gives
// 0, as do the out-of-range probes 0x80 and -1.
TEST(KeyMaps, MacKeyCodes) {
  const int64_t cases[][2] = {
      {0x24, 0x0D}, {0x4C, 0x0D}, {0x30, 0x09}, {0x33, 0x08}, {0x35, 0x1B}, {0x31, 0x20},
      {0x7B, 0x25}, {0x7C, 0x27}, {0x7E, 0x26}, {0x7D, 0x28}, {0x73, 0x24}, {0x77, 0x23},
      {0x74, 0x21}, {0x79, 0x22}, {0x75, 0x2E}, {0x72, 0x2D}, {0x7A, 0x70}, {0x60, 0x74},
      {0x6F, 0x7B}, {0x38, 0x10}, {0x3C, 0x10}, {0x37, 0x11}, {0x3E, 0x11}, {0x3D, 0x12},
      {0x00, 'A'},  {0x08, 'C'},  {0x12, '1'},  {0x1D, '0'},  {0x18, 0},    {0x0A, 0},
      {0x2F, 0},    {0x19, '9'},      {0x80, 0},    {-1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_cocoa_keycode_to_vk(c[0]), c[1]) << std::hex << c[0];
}

// Keypad keysyms give the same virtual key as their main counterparts, such as 0xFF9F and 0xFFFF
// for Delete. Function keys run from 0xFFBE (0x70) to 0xFFC9 (0x7B), and the next keysym gives 0.
// Letters and digits also give 0 here, although ui_x11_key_press and ui_x11_key_release do report
// a virtual key for them.
TEST(KeyMaps, X11Keysyms) {
  const int64_t cases[][2] = {
      {0x20, 0x20},   {0xFF1B, 0x1B}, {0xFF13, 0x13}, {0xFF89, 0x09}, {0xFF8D, 0x0D}, {0xFF08, 0x08},
      {0xFF9E, 0x2D}, {0xFFFF, 0x2E}, {0xFF9F, 0x2E}, {0xFF53, 0x27}, {0xFF96, 0x25}, {0xFF54, 0x28},
      {0xFF97, 0x26}, {0xFF55, 0x21}, {0xFF9B, 0x22}, {0xFF50, 0x24}, {0xFF9C, 0x23}, {0xFFBE, 0x70},
      {0xFFC9, 0x7B}, {0xFFCA, 0},    {0xFFE2, 0x10}, {0xFFE4, 0x11}, {0xFFEA, 0x12}, {0x61, 0},
      {0x31, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_x11_keysym_to_vk(c[0]), c[1]) << std::hex << c[0];
}

TEST_F(KeyTranslation, ControlLettersShiftedLettersAndFunctionKeys) {
  // The arguments are the window, the keysym, the translated character and the X11 state mask.
  // raw_chr follows the keysym, so it stays 'c' while chr is the control character 3.
  ui_x11_key_press(5, 'c', 0x03, 0x4);  // Control+C
  ui_event e = Pop();
  EXPECT_EQ(e.kind, kUiKeyDown);
  EXPECT_EQ(e.chr, 3);
  EXPECT_EQ(e.raw_chr, 'c');
  EXPECT_EQ(e.vkey, 0x43);
  EXPECT_EQ(e.mods & 0x2, 0x2);
  // The character arrives as a plain 'c' and must be turned into 3, the value Control+C has. Both
  // Control bits, 0x2 and 0x400, are expected although no Control key was pressed.
  ui_x11_key_press(5, 'c', 'c', 0x40);  // Super+C counts as Control
  e = Pop();
  EXPECT_EQ(e.chr, 3);
  EXPECT_EQ(e.mods & 0x402, 0x402);
  ui_x11_key_press(5, 'a', 'A', 0x1);  // Shift+A
  e = Pop();
  EXPECT_EQ(e.chr, 'A');
  EXPECT_EQ(e.raw_chr, 'a');
  EXPECT_EQ(e.vkey, 0x41);
  ui_x11_key_press(5, 0xFFC2, 0, 0);  // F5
  e = Pop();
  EXPECT_EQ(e.vkey, 0x74);
  EXPECT_EQ(e.chr, 0);
  EXPECT_EQ(e.raw_chr, 0);
  // A key without a virtual key still makes an event, and its character is then the only thing
  // that identifies it.
  ui_x11_key_press(5, '=', '=', 0);
  e = Pop();
  EXPECT_EQ(e.vkey, 0);
  EXPECT_EQ(e.chr, '=');
  ui_x11_key_release(5, '7', 0x2);  // Caps Lock on
  e = Pop();
  EXPECT_EQ(e.kind, kUiKeyUp);
  EXPECT_EQ(e.vkey, '7');
  EXPECT_EQ(e.mods & 0x8, 0x8);
}

TEST_F(KeyTranslation, ModifierKeysMakeOneEventPerChangeAndCapsLockNone) {
  ui_x11_key_press(5, 0xFFE1, 0, 0);  // Shift down (the state is from before)
  ui_event e = Pop();
  EXPECT_EQ(e.kind, kUiKeyDown);
  EXPECT_EQ(e.vkey, 0x10);
  EXPECT_EQ(e.raw_chr, 0);
  EXPECT_EQ(g_UiHeldShift, 1);
  // The state mask still has Shift set because X11 reports the state from before the event. The
  // held flag must therefore follow the key itself, not the mask.
  ui_x11_key_release(5, 0xFFE1, 0x1);
  e = Pop();
  EXPECT_EQ(e.kind, kUiKeyUp);
  EXPECT_EQ(e.vkey, 0x10);
  EXPECT_EQ(g_UiHeldShift, 0);
  ui_x11_key_press(5, 0xFFE5, 0, 0);  // Caps Lock
  ui_x11_key_release(5, 0xFFE5, 0x2);
  ui_x11_key_press(5, 0xFFE3, 0, 0);  // Control, then Super while it is held
  // This is the first event after the Shift release. Had Caps Lock queued anything, it would be
  // popped here instead of Control's 0x11.
  EXPECT_EQ(Pop().vkey, 0x11);
  ui_x11_key_press(5, 0xFFEB, 0x4, 0);
  ui_event none{};
  // Super counts as Control, which is already held, so pressing it changes nothing and queues
  // nothing.
  EXPECT_EQ(ui_event_pop(&none), 0);
}

TEST_F(Pump, OffTheUiThreadWaitsOnTheQueue) {
  ui_event e{};
  EXPECT_EQ(ui_cocoa_pump(&e, 0), 0);
  std::thread pusher([] { ui_event_push(9, kUiFocusGained, 0, 0, 0, 0, 0, 0, 0, 0); });
  // A timeout of -1 waits without limit. The push may come before or during the wait, and either
  // order must return the event.
  EXPECT_EQ(ui_cocoa_pump(&e, -1), 1);
  pusher.join();
  EXPECT_EQ(e.kind, kUiFocusGained);
  EXPECT_EQ(e.window, 9);
  const int64_t before = ui_cocoa_clock_ms();
  EXPECT_EQ(ui_cocoa_pump(&e, 20), 0);
  EXPECT_GE(ui_cocoa_clock_ms() - before, 20);  // it waited its time out
}

TEST_F(Pump, WakesQueueOneEventUntilItIsPopped) {
  ui_cocoa_wake_loop();
  ui_cocoa_wake_loop();
  ui_cocoa_wake_loop();
  ui_event e{};
  EXPECT_EQ(ui_cocoa_pump(&e, 0), 1);
  EXPECT_EQ(e.kind, kUiWake);
  EXPECT_EQ(e.window, 0);
  EXPECT_EQ(e.mods, 0x100);
  // Popping the wake event clears the flag, so the next ui_cocoa_wake_loop can queue an event
  // again. While it is set, further wakes add none.
  EXPECT_EQ(g_UiWakePending, 0u);
  EXPECT_EQ(ui_cocoa_pump(&e, 0), 0);
  ui_cocoa_wake_loop();
  EXPECT_EQ(ui_cocoa_pump(&e, 0), 1);
  EXPECT_EQ(e.kind, kUiWake);
  // Set by hand with no wake event queued, to show that popping a paint event does not clear it.
  // The flag stays at 1 until the next SetUp.
  g_UiWakePending = 1;
  ui_event_push(0, kUiPaint, 0, 0, 0, 0, 0, 0, 0, 0);
  (void)Pop();
  EXPECT_EQ(g_UiWakePending, 1u);  // other kinds leave it
}

// The sum shows where the call ran and which arguments arrived: 1000 for the UI thread, plus a, b
// and the sixth argument.
static uint64_t OnUiThread(uint64_t a, uint64_t b, uint64_t, uint64_t, uint64_t, uint64_t f) {
  return ui_cocoa_is_main_thread() * 1000 + a + b + f;
}

TEST(Handoff, RunsOnTheUiThreadAndReturnsItsResult) {
  EXPECT_EQ(ui_cocoa_is_main_thread(), 0);
  // 1000 + 1 + 2 + 30 = 1033. The 6 matches the position of the last argument the function reads;
  // the call below reads two and passes 2.
  EXPECT_EQ(ui_cocoa_run_on_main(reinterpret_cast<const void*>(&OnUiThread), 6, 1, 2, 0, 0, 0, 30), 1033u);
  std::thread other([] {
    EXPECT_EQ(ui_cocoa_run_on_main(reinterpret_cast<const void*>(&OnUiThread), 2, 4, 5, 0, 0, 0, 0), 1009u);
  });
  other.join();
}

// Set in a child that ends the process: the handoff is asked once more
// after the process's end has run the destructors of static objects, as a
// form's render thread may ask it while the script's end runs them. A
// freed queue takes the call without a fault in a plain build; the
// sanitizer leg, which runs these tests, stops on the write into it.
static bool g_handOffAfterStatics = false;

// Runs at the end of every normal exit of this test program, so the flag keeps it idle outside the
// child. There it replaces the exit status: 3 for the right result, 4 for a wrong one.
__attribute__((destructor)) static void HandOffAfterStatics() {
  if (!g_handOffAfterStatics) return;
  const uint64_t r = ui_cocoa_run_on_main(reinterpret_cast<const void*>(&OnUiThread), 6, 1, 2, 0, 0, 0, 30);
  platform_exit_now(r == 1033u ? 3 : 4);
}

TEST(HandoffAtExit, ACallHandedOverAfterTheStaticObjectsWentStillRuns) {
  // The threadsafe style starts the child by running the program again, so it does not inherit a
  // forked copy of a process whose UI thread may already be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first call makes sure the handoff is in use before the exit begins. The child asks for
  // status 0, so only the destructor's own call can produce the expected 3.
  EXPECT_EXIT(
      {
        EXPECT_EQ(ui_cocoa_run_on_main(reinterpret_cast<const void*>(&OnUiThread), 6, 1, 2, 0, 0, 0, 30), 1033u);
        g_handOffAfterStatics = true;
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

// The timeout travels as an unsigned word and is cast back, so -1 arrives intact. Only the pump's
// result is returned; the event is discarded.
static uint64_t PumpOnUiThread(uint64_t timeout, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  ui_event e{};
  return static_cast<uint64_t>(ui_cocoa_pump(&e, static_cast<int64_t>(timeout)));
}

TEST(Headless, EveryOperationTakesItsFailurePathAndNothingEnds) {
  unsetenv("DISPLAY");
  const std::string err = zav_test::Capture(2, [] {
    EXPECT_EQ(ui_cocoa_app_init(), -1);
    EXPECT_EQ(ui_cocoa_create_window(0, 0, 100, 100, "x"), 0);
    EXPECT_EQ(ui_cocoa_open_main_window(100, 100, "x"), -1);
  });
  EXPECT_NE(err.find("ui_cocoa: no NSApplication (no window server session?)\n"), std::string::npos);
  // The missing application is reported, but the window calls must not add a message of their own.
  EXPECT_EQ(err.find("no window\n"), std::string::npos);
  EXPECT_EQ(ui_cocoa_main_window(), 0);
  // The nines are markers: a call that left an output unwritten would show. Without a display the
  // frame falls back to 320 by 200 at the origin.
  int64_t l = 9, t = 9, r = 9, b = 9;
  (void)zav_test::Capture(2, [&] { ui_cocoa_screen_frame(&l, &t, &r, &b); });
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(r, 320);
  EXPECT_EQ(b, 200);
  int64_t x = 9, y = 9, w = 9, h = 9;
  (void)zav_test::Capture(2, [&] {
    EXPECT_EQ(ui_cocoa_work_area(&x, &y, &w, &h), 0);
    ui_cocoa_mouse_location(&x, &y);
    int64_t n = 9;
    EXPECT_EQ(ui_cocoa_clipboard_get(&n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ui_cocoa_clipboard_set("abc", 3), -1);
    EXPECT_EQ(ui_cocoa_capture_screen(&w, &h), nullptr);
    const uint32_t px = 0;
    ui_cocoa_set_icon(0, &px, 1, 1);
  });
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(ui_cocoa_screen_dpi(), 96.0);
  // No window has the handle 1234, so both sizes must be overwritten with 0.
  ui_cocoa_window_pixel_size(1234, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  const char* address = "host:0";
  EXPECT_EQ(ui_cocoa_set_display(address), address);
  ui_event e{};
  EXPECT_EQ(ui_cocoa_pump(&e, 0), 0);
  // On the UI thread with no display, a pump with no time limit returns at
  // once on an empty queue.
  EXPECT_EQ(ui_cocoa_run_on_main(reinterpret_cast<const void*>(&PumpOnUiThread), 1,
                                 static_cast<uint64_t>(-1), 0, 0, 0, 0, 0),
            0u);
}

// The top byte of the input is transparency, that of the result is alpha. For 0x80FFFFFF alpha is
// 255 - 128 = 127, and each channel becomes 255 * 127 / 255 = 127, hence 0x7F7F7F7F.
TEST(Desktop, IconPixelsArePremultiplied) {
  const uint32_t cases[][2] = {
      {0x00FF0000u, 0xFFFF0000u},  // opaque red
      {0xFF123456u, 0x00000000u},  // fully transparent
      {0x80FFFFFFu, 0x7F7F7F7Fu},  // white at transparency 128
  };
  for (const auto& c : cases) EXPECT_EQ(ui_cocoa_icon_pixel(c[0]), c[1]) << std::hex << c[0];
}

TEST(Desktop, CursorShapes) {
  // Known shapes map to themselves; 0 and -5 fall back to 68.
  const int64_t cases[][2] = {{152, 152}, {58, 58}, {60, 60}, {34, 34}, {130, 130}, {108, 108},
                              {116, 116}, {52, 52}, {88, 88},   {0, 68},  {68, 68},   {-5, 68}};
  for (const auto& c : cases) EXPECT_EQ(ui_cocoa_cursor_for_shape(c[0]), c[1]) << c[0];
}

TEST(Desktop, AppearanceNames) {
  EXPECT_STREQ(ui_cocoa_appearance_for("Adwaita:Dark"), "dark");
  EXPECT_STREQ(ui_cocoa_appearance_for("Adwaita-dark"), "light");  // the test is case-sensitive
  EXPECT_STREQ(ui_cocoa_appearance_for(nullptr), "light");
}

TEST(WindowTable, LookupsNeverMatchZero) {
  ui_window_table& t = g_UiWindows;
  const int64_t n = t.count;
  // The test writes a slot just past those in use, so there must be room for one more in the
  // table.
  ASSERT_LT(n, kUiMaxWindows);
  t.slots[n] = ui_window{};
  t.slots[n].handle = 0x5150;
  t.slots[n].view = 0x5150;
  t.slots[n].layer = 0x777;
  t.count = n + 1;
  EXPECT_EQ(ui_cocoa_window_layer(0), 0u);
  EXPECT_EQ(ui_cocoa_window_layer(0x5150), 0x777u);
  EXPECT_EQ(ui_cocoa_window_layer(0x5151), 0u);
  EXPECT_EQ(ui_cocoa_window_slot(0x5150), n);
  EXPECT_EQ(ui_cocoa_view_slot(0), -1);
  ui_cocoa_set_text_input(0x5150, 1, 2, 3, 4, 5);
  EXPECT_EQ(t.slots[n].text_input[4], 5);
  int64_t x = 9, y = 9, w = 9, h = 9;
  t.slots[n].pixel_width = 30;
  t.slots[n].pixel_height = 40;
  ui_cocoa_client_rect(0x5150, &x, &y, &w, &h);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 40);
  // A closed slot keeps its place in the table with handle 0. That is why a lookup of 0 must be
  // refused: it would otherwise match such a slot.
  t.slots[n].handle = 0;  // closed: never found again
  EXPECT_EQ(ui_cocoa_window_layer(0x5150), 0u);
}
