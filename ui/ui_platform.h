// The UI platform layer: the UI event record and the process-wide event
// queue, the UI thread with its synchronous handoff, the native window table
// over X11, the event pump and its wake, input translation and key maps, and
// the desktop services (screens, mouse, cursor, icon, clipboard, capture).
//
// The UI thread plays the part of the platform's main thread: every X11
// call runs on it, and an operation called on any other thread hands itself
// to it synchronously (ui_cocoa_run_on_main) and returns what it returned
// there. The thread starts at the first operation that needs it; the
// process main thread may also become it by calling ui_cocoa_main_run.
// Without a display (DISPLAY unset or no X server) the set-up fails with its
// message and every window, screen, clipboard, icon and capture operation
// takes its failure path; nothing ends the program.
//
// Positions and sizes are whole pixels, origin at the top-left corner of the
// screen, y downwards. Messages go to standard error and begin with
// "ui_cocoa: ".
#pragma once

#include <cstdint>

namespace zav {

// ===========================================================================
// UI events and the event queue
// ===========================================================================

struct ui_event {
  int64_t kind;     // 1 key down .. 12 wake
  int64_t x, y;     // pointer in the window's view (kinds 3 to 6)
  int64_t width, height;  // drawable size (kinds 7 and 8)
  int64_t vkey;     // Windows virtual-key code (kinds 1 and 2)
  int64_t chr;      // character typed, one UTF-16 unit (kind 1)
  int64_t mods;     // modifier word
  int64_t button;   // 1 left, 2 middle, 3 right; wheel +1 / -1
  int64_t window;   // window handle, 0 for none
  int64_t raw_chr;  // the key's character without modifiers (kind 1)
};
static_assert(sizeof(ui_event) == 88, "ui_event is eleven 64-bit words");

constexpr int64_t kUiKeyDown = 1;
constexpr int64_t kUiKeyUp = 2;
constexpr int64_t kUiButtonDown = 3;
constexpr int64_t kUiButtonUp = 4;
constexpr int64_t kUiPointerMove = 5;
constexpr int64_t kUiWheel = 6;
constexpr int64_t kUiResize = 7;
constexpr int64_t kUiPaint = 8;
constexpr int64_t kUiFocusGained = 9;
constexpr int64_t kUiFocusLost = 10;
constexpr int64_t kUiCloseRequest = 11;
constexpr int64_t kUiWake = 12;

constexpr int64_t kUiModShift = 0x1;
constexpr int64_t kUiModControl = 0x2;
constexpr int64_t kUiModOption = 0x4;
constexpr int64_t kUiModCapsLock = 0x8;
constexpr int64_t kUiModHeldValid = 0x100;
constexpr int64_t kUiModHeldShift = 0x200;
constexpr int64_t kUiModHeldControl = 0x400;
constexpr int64_t kUiModHeldOption = 0x800;

constexpr int64_t kUiEventSlots = 256;

struct ui_event_queue {
  ui_event slots[kUiEventSlots];
  int64_t head;  // slot the next push fills
  int64_t tail;  // slot the next pop takes
  volatile uint32_t lock;
  volatile uint32_t seq;  // advanced at every push; pumps wait on it
  volatile int64_t pending_raw_chr;
};

extern ui_event_queue g_UiEventQueue;
// Held-modifier states (0 or 1), set by the input translation.
extern volatile int64_t g_UiHeldShift, g_UiHeldControl, g_UiHeldOption;
// The mods of the event the form layer dispatched last (0 before any).
extern volatile int64_t g_UiEventModifiers;
// 1 from a wake until its kind-12 event is popped or the queue is emptied.
extern volatile uint32_t g_UiWakePending;
// The form layer's double-click time in milliseconds (500 at start).
extern volatile int64_t g_UiDoubleClickMs;

void ui_event_push(int64_t window, int64_t kind, int64_t x, int64_t y, int64_t width,
                   int64_t height, int64_t vkey, int64_t chr, int64_t mods, int64_t button);
// 1 with the oldest event copied into *record, or 0 (record untouched).
int64_t ui_event_pop(ui_event* record);
void ui_event_lock();
void ui_event_unlock();
int64_t ui_event_held_modifiers();
int64_t ui_cocoa_set_event_modifiers(int64_t word);
int64_t ui_cocoa_shift_down();
int64_t ui_cocoa_ctrl_down();
int64_t ui_cocoa_alt_down();

// ===========================================================================
// Application, pump and wake
// ===========================================================================

// Makes the calling thread (which must be the process main thread) the UI
// thread and runs its loop; returns -1 at once when the set-up fails and
// does not return otherwise.
int64_t ui_cocoa_main_run();
// 0 when the display is set up (now or earlier), -1 when there is none.
int64_t ui_cocoa_app_init();
// 1 when no window could be made: the last set-up found no display, or
// DISPLAY names none (before any set-up too); else 0.
int64_t ui_cocoa_no_display();
// Writes, the first time in a process, the one line that says that no
// display is there, naming the DISPLAY the set-up tried.
void ui_cocoa_say_no_display();
// 1 with the next UI event in *event, 0 when none came in time (timeout in
// ms: negative waits without limit, 0 does not wait).
int64_t ui_cocoa_pump(ui_event* event, int64_t timeout);
void ui_cocoa_wake_loop();
// The X11 cursor-font glyph the window gets for a cursor shape number.
int64_t ui_cocoa_cursor_for_shape(int64_t shape);
int64_t ui_cocoa_clock_ms();
uint64_t ui_cocoa_window_layer(uint64_t handle);
// Copies the image a layer shows now onto the window whose layer it is
// (nothing for a layer of no window or without a display). The caller is
// the thread that presented it, which holds the image until the call ends.
void ui_cocoa_layer_shown(uint64_t layer);
// The appearance written to ZAV_SYSTEM_APPEARANCE for a theme name ("dark"
// when the name holds Dark).
const char* ui_cocoa_appearance_for(const char* name);

// ===========================================================================
// Handoff and native windows
// ===========================================================================

constexpr int64_t kUiMaxWindows = 32;

struct ui_main_call {
  uint64_t fn;
  uint64_t argc;
  uint64_t args[6];
  uint64_t result;
};
static_assert(sizeof(ui_main_call) == 72, "ui_main_call is nine 64-bit words");

struct ui_window {
  volatile int64_t handle;  // the X window id; 0 after close all
  int64_t view;             // the window itself: X has no separate content view
  int64_t layer;            // the renderer's layer of the window
  int64_t parent;           // window handle this one is attached to, 0 none
  int64_t cursor;           // X cursor chosen for the window, 0 none
  double scale;             // backing scale (1.0 under X11)
  volatile int64_t pixel_width, pixel_height;
  int64_t text_input[5];
  int64_t visible;          // mapped by show, cleared by hide
};

struct ui_window_table {
  ui_window slots[kUiMaxWindows];
  volatile int64_t count;
};

extern ui_window_table g_UiWindows;
extern volatile int64_t g_UiMainWindow;
extern volatile double g_UiDefaultScale;

int64_t ui_cocoa_is_main_thread();
uint64_t ui_cocoa_run_on_main(const void* fn, uint64_t argc, uint64_t a1, uint64_t a2,
                              uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6);

int64_t ui_cocoa_window_slot(int64_t handle);
int64_t ui_cocoa_view_slot(int64_t view);

int64_t ui_cocoa_create_window(int64_t x, int64_t y, int64_t w, int64_t h, const char* title);
void ui_cocoa_show_window(int64_t handle);
void ui_cocoa_activate_window(int64_t handle);
void ui_cocoa_set_parent(int64_t child, int64_t parent);
void ui_cocoa_hide_window(int64_t handle);
void ui_cocoa_set_frame(int64_t handle, int64_t x, int64_t y, int64_t w, int64_t h);
void ui_cocoa_resize_window(int64_t handle, int64_t w, int64_t h);
void ui_cocoa_move_window(int64_t handle, int64_t x, int64_t y);
void ui_cocoa_set_title(int64_t handle, const char* title);
void ui_cocoa_minimize_window(int64_t handle);
void ui_cocoa_close_all();
int64_t ui_cocoa_open_main_window(int64_t w, int64_t h, const char* title);

void ui_cocoa_window_pixel_size(int64_t handle, int64_t* width, int64_t* height);
void ui_cocoa_client_rect(int64_t handle, int64_t* x, int64_t* y, int64_t* width,
                          int64_t* height);
void ui_cocoa_set_text_input(int64_t handle, int64_t v1, int64_t v2, int64_t v3, int64_t v4,
                             int64_t v5);
uint64_t ui_cocoa_native_display();
uint64_t ui_cocoa_native_view(uint64_t handle);
uint64_t ui_cocoa_native_config();
uint64_t ui_cocoa_sync_window(uint64_t handle);
int64_t ui_cocoa_main_window();

void ui_cocoa_main_set_cursor(int64_t shape);
void ui_cocoa_main_set_icon(const uint32_t* pixels, int64_t w, int64_t h);
void ui_cocoa_main_set_frame(int64_t x, int64_t y, int64_t w, int64_t h);
void ui_cocoa_main_minimize();
void ui_cocoa_main_resize(int64_t w, int64_t h);
void ui_cocoa_main_move(int64_t x, int64_t y);
void ui_cocoa_main_set_title(const char* title);
void ui_cocoa_main_pixel_size(int64_t* width, int64_t* height);

// Brings the slot's recorded pixel size to the window's size, queueing a
// resize event (and a paint request when the window is shown) on a change.
void ui_cocoa_update_drawable(int64_t slot, int64_t width, int64_t height);

// ===========================================================================
// Input translation and key maps
// ===========================================================================

int64_t ui_cocoa_keycode_to_vk(int64_t code);  // macOS key code
int64_t ui_x11_keysym_to_vk(int64_t keysym);
// The X modifier state of an event as the bits 0x1 to 0x8, updating the
// held-modifier states.
int64_t ui_x11_event_modifiers(uint64_t state);
// A key press: vk from the unshifted keysym of the key (letters and digits
// by their capital code), chr the character it typed (control codes 1 to 26
// with Control), raw the unmodified character in lower case.
void ui_x11_key_press(int64_t window, uint64_t plain_keysym, uint32_t typed, uint64_t state);
void ui_x11_key_release(int64_t window, uint64_t plain_keysym, uint64_t state);

// ===========================================================================
// Screens, cursor, clipboard, icon and capture
// ===========================================================================

void ui_cocoa_screen_frame(int64_t* left, int64_t* top, int64_t* right, int64_t* bottom);
int64_t ui_cocoa_work_area(int64_t* x, int64_t* y, int64_t* w, int64_t* h);
double ui_cocoa_screen_dpi();
const char* ui_cocoa_set_display(const char* address);
void ui_cocoa_mouse_location(int64_t* x, int64_t* y);
void ui_cocoa_set_cursor(int64_t handle, int64_t shape);
void ui_cocoa_set_icon(int64_t handle, const uint32_t* pixels, int64_t w, int64_t h);
// Premultiplies one icon pixel 0xTTRRGGBB (TT transparency) to 0xAARRGGBB.
uint32_t ui_cocoa_icon_pixel(uint32_t pixel);
// A platform_malloc block of the clipboard's UTF-8 text and a NUL, or null.
char* ui_cocoa_clipboard_get(int64_t* length);
int64_t ui_cocoa_clipboard_set(const char* bytes, int64_t length);
// A page block of width x height words 0xFFRRGGBB, or null.
uint32_t* ui_cocoa_capture_screen(int64_t* width, int64_t* height);

}  // namespace zav
