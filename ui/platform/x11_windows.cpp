// The native window table over X11, the window operations and the
// translation of X events into UI events.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <type_traits>

#include "platform/platform.h"
#include "ui/gpu_device.h"
#include "ui/platform/x11_state.h"
#include "platform/base/large_data.h"

namespace zav {

// Keeps the table of native windows, carries out window operations on the X server and turns X
// events into entries of the UI event queue. Operations called off the UI thread are handed to it
// through a static twin that calls the same function again. A new window is appended to the table
// and found by its X id; closing sets its handle to 0 and leaves the count. Moves and resizes are
// only requests: the server answers with ConfigureNotify, HandleEvent passes the size to
// ui_cocoa_update_drawable, and that updates the slot and queues resize and paint. A window is
// created unmapped and has to be shown before it can be seen.
ui_window_table g_UiWindows ZAV_LARGE_ZEROED{};
// The first window created while this is 0; ui_cocoa_close_all sets it back to 0. The
// ui_cocoa_main_ calls read it on the caller's thread and pass it on.
volatile int64_t g_UiMainWindow = 0;

namespace {

using x11::g_Atoms;
using x11::g_Display;

using x11::Word;

// Windows minimized by ui_cocoa_minimize_window, whose next map is a
// restore (a paint request).
bool g_Minimized[kUiMaxWindows];

// Sets the title twice, as the classic name property and as UTF-8 for managers that read the newer
// one. The title must be non-null and end in NUL; the callers check for null and flush.
void SetTitleNow(Window w, const char* title) {
  XStoreName(g_Display, w, title);
  XChangeProperty(g_Display, w, g_Atoms.net_wm_name, g_Atoms.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
}

// The window's frame in root coordinates.
void FrameOf(Window w, int64_t* x, int64_t* y, int64_t* width, int64_t* height) {
  // XGetGeometry gives a position relative to the parent, which may be a manager's frame and not
  // the root. So only its size and root are used, and the window's own 0,0 is translated to root
  // coordinates. The order matters, since the second call needs the root found by the first.
  Window root = 0, child = 0;
  int gx = 0, gy = 0, rx = 0, ry = 0;
  unsigned gw = 0, gh = 0, border = 0, depth = 0;
  XGetGeometry(g_Display, w, &root, &gx, &gy, &gw, &gh, &border, &depth);
  XTranslateCoordinates(g_Display, w, root, 0, 0, &rx, &ry, &child);
  *x = rx;
  *y = ry;
  *width = gw;
  *height = gh;
}

}  // namespace

// Returns the index of an open window or -1. Zero is refused up front because closed slots hold a
// zero handle and would match.
int64_t ui_cocoa_window_slot(int64_t handle) {
  if (handle == 0) return -1;
  // Acquire pairs with the release store in ui_cocoa_create_window, so a thread that sees the new
  // count also sees the slot filled in.
  const int64_t count = __atomic_load_n(&g_UiWindows.count, __ATOMIC_ACQUIRE);
  for (int64_t i = 0; i < count; ++i) {
    if (g_UiWindows.slots[i].handle == handle) return i;
  }
  return -1;
}

// The same search by view, used for events. On X11 the view and the handle of a window are the
// same id.
int64_t ui_cocoa_view_slot(int64_t view) {
  if (view == 0) return -1;
  const int64_t count = __atomic_load_n(&g_UiWindows.count, __ATOMIC_ACQUIRE);
  for (int64_t i = 0; i < count; ++i) {
    if (g_UiWindows.slots[i].view == view) return i;
  }
  return -1;
}

// Converts a window size to pixels with the slot's scale and brings the layer and the slot in
// line: 800x600 at scale 1.5 becomes 1200x900. It is called at creation and for each
// ConfigureNotify. Slot -1, from an event for an unknown window, is ignored.
void ui_cocoa_update_drawable(int64_t slot, int64_t width, int64_t height) {
  if (slot < 0 || slot >= g_UiWindows.count) return;
  ui_window& s = g_UiWindows.slots[slot];
  const int64_t w = static_cast<int64_t>(static_cast<double>(width) * s.scale);
  const int64_t h = static_cast<int64_t>(static_cast<double>(height) * s.scale);
  auto* layer = reinterpret_cast<gpu::Layer*>(s.layer);
  if (layer != nullptr) gpu::SetDrawableSize(layer, static_cast<uint64_t>(w), static_cast<uint64_t>(h));
  // A mere move also arrives as ConfigureNotify. Comparing with the stored size keeps it from
  // queuing a resize and a repaint.
  const bool changed = w != s.pixel_width || h != s.pixel_height;
  s.pixel_width = w;
  s.pixel_height = h;
  if (changed) {
    // Resize goes first, so the paint that follows is drawn at the new size. A hidden window gets
    // no paint here; showing it queues one.
    ui_event_push(s.handle, kUiResize, 0, 0, w, h, 0, 0, 0, 0);
    if (s.visible != 0) ui_event_push(s.handle, kUiPaint, 0, 0, w, h, 0, 0, 0, 0);
  }
}

// --- window operations, each with its handoff entry ------------------------

static uint64_t ui_cocoa_create_window_call(uint64_t x, uint64_t y, uint64_t w, uint64_t h,
                                            uint64_t title, uint64_t) {
  return static_cast<uint64_t>(ui_cocoa_create_window(static_cast<int64_t>(x), static_cast<int64_t>(y),
                                                      static_cast<int64_t>(w), static_cast<int64_t>(h),
                                                      reinterpret_cast<const char*>(title)));
}

// Returns the X window id as the handle, or 0 when there is no display, the table is full, or the
// window or its layer can't be made. The window gets its hints, title and icon here, before its
// first map, and becomes the main window if there is none.
int64_t ui_cocoa_create_window(int64_t x, int64_t y, int64_t w, int64_t h, const char* title) {
  if (ui_cocoa_is_main_thread() == 0) {
    return static_cast<int64_t>(ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_create_window_call),
                                                     5, Word(x), Word(y), Word(w), Word(h), Word(title), 0));
  }
  if (ui_cocoa_app_init() != 0) return 0;
  const int64_t n = g_UiWindows.count;
  // Closed windows count too, as the count isn't lowered when they go.
  if (n >= kUiMaxWindows) return 0;
  // X sizes are 16-bit and must not be zero, so the value is held to 1..32767: 0 becomes 1 and
  // 50000 becomes 32767.
  const unsigned cw = static_cast<unsigned>(w > 0 ? (w < 32767 ? w : 32767) : 1);
  const unsigned ch = static_cast<unsigned>(h > 0 ? (h < 32767 ? h : 32767) : 1);
  Display* d = g_Display;
  const int screen = DefaultScreen(d);
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), static_cast<int>(x), static_cast<int>(y), cw,
                                   ch, 0, BlackPixel(d, screen), BlackPixel(d, screen));
  gpu::Layer* layer = win != 0 ? gpu::NewLayer(cw, ch) : nullptr;
  // No slot has been taken yet, so destroying the window is all the undoing a failed layer needs.
  if (win == 0 || layer == nullptr) {
    if (win != 0) XDestroyWindow(d, win);
    platform_write_cstr(2, "ui_cocoa: no window\n");
    return 0;
  }
  // Selected before the window is mapped, so its first events aren't missed. StructureNotifyMask
  // brings ConfigureNotify and MapNotify, without which sizes and restores would go unnoticed.
  XSelectInput(d, win,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask | FocusChangeMask | ExposureMask);
  // By listing this protocol the window gets a message when its close button is used; otherwise a
  // manager may simply cut the client's connection.
  Atom protocols[1] = {g_Atoms.wm_delete};
  XSetWMProtocols(d, win, protocols, 1);
  // Place the window where it was asked for, not where a manager likes.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = static_cast<int>(x);
  hints.y = static_cast<int>(y);
  hints.width = static_cast<int>(cw);
  hints.height = static_cast<int>(ch);
  XSetWMNormalHints(d, win, &hints);
  // No title bar or frame: the window is its content, as forms draw their
  // own (the window manager's decoration hint, flags = decorations, none).
  const long motif[5] = {2, 0, 0, 0, 0};
  // Format 32 again takes an array of long, five of them here.
  XChangeProperty(d, win, g_Atoms.motif_hints, g_Atoms.motif_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  if (title != nullptr) SetTitleNow(win, title);
  x11::ApplyIcon(win);
  ui_window& s = g_UiWindows.slots[n];
  // Clears the whole slot, so visible, parent and cursor start at zero and the stored pixel size
  // differs from any real one.
  s = ui_window{};
  s.handle = static_cast<int64_t>(win);
  s.view = static_cast<int64_t>(win);
  s.layer = reinterpret_cast<int64_t>(layer);
  s.scale = 1.0;
  // g_Minimized runs parallel to the table by slot index, so its entry is reset with the slot.
  g_Minimized[n] = false;
  // Published last, after the fields above: a reader on another thread must not find a half-filled
  // slot.
  __atomic_store_n(&g_UiWindows.count, n + 1, __ATOMIC_RELEASE);
  if (g_UiMainWindow == 0) g_UiMainWindow = s.handle;
  // Has to follow the new count, because ui_cocoa_update_drawable refuses a slot at or above it.
  // As the stored size is 0, this queues the window's first resize; no paint, as it isn't visible
  // yet.
  ui_cocoa_update_drawable(n, cw, ch);
  XFlush(d);
  return s.handle;
}

static uint64_t ui_cocoa_show_window_call(uint64_t handle, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  ui_cocoa_show_window(static_cast<int64_t>(handle));
  return 0;
}

// Maps and raises the window, then queues a paint itself, since HandleEvent makes none from
// Expose. Showing a visible window again queues another paint.
void ui_cocoa_show_window(int64_t handle) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_show_window_call), 1, Word(handle), 0,
                               0, 0, 0, 0);
    return;
  }
  const int64_t slot = ui_cocoa_window_slot(handle);
  if (slot < 0) return;
  ui_window& s = g_UiWindows.slots[slot];
  const int64_t parent_slot = ui_cocoa_window_slot(s.parent);
  // A hidden or unknown parent is left out, as is parent 0, for which the lookup gives -1. The
  // hint is set before the map, when a manager looks at it.
  if (parent_slot >= 0 && g_UiWindows.slots[parent_slot].visible != 0) {
    XSetTransientForHint(g_Display, static_cast<Window>(handle), static_cast<Window>(s.parent));
  }
  XMapRaised(g_Display, static_cast<Window>(handle));
  XFlush(g_Display);
  s.visible = 1;
  ui_event_push(handle, kUiPaint, 0, 0, s.pixel_width, s.pixel_height, 0, 0, 0, 0);
}

static uint64_t ui_cocoa_activate_window_call(uint64_t handle, uint64_t, uint64_t, uint64_t, uint64_t,
                                              uint64_t) {
  ui_cocoa_activate_window(static_cast<int64_t>(handle));
  return 0;
}

// Maps, raises and focuses. A hidden window thus becomes visible, but no paint is queued here, so
// ui_cocoa_open_main_window shows first and activates after.
void ui_cocoa_activate_window(int64_t handle) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_activate_window_call), 1, Word(handle),
                               0, 0, 0, 0, 0);
    return;
  }
  const int64_t slot = ui_cocoa_window_slot(handle);
  if (slot < 0) return;
  XMapRaised(g_Display, static_cast<Window>(handle));
  g_UiWindows.slots[slot].visible = 1;
  // Comes after the map, because X refuses the focus to a window that isn't viewable.
  XSetInputFocus(g_Display, static_cast<Window>(handle), RevertToParent, CurrentTime);
  XFlush(g_Display);
}

static uint64_t ui_cocoa_set_parent_call(uint64_t child, uint64_t parent, uint64_t, uint64_t, uint64_t,
                                         uint64_t) {
  ui_cocoa_set_parent(static_cast<int64_t>(child), static_cast<int64_t>(parent));
  return 0;
}

// Records the parent; a visible window gets the hint at once, a hidden one when it is shown.
// Parent 0 or the window itself is ignored, so a link can be replaced here but not removed.
void ui_cocoa_set_parent(int64_t child, int64_t parent) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_set_parent_call), 2, Word(child),
                               Word(parent), 0, 0, 0, 0);
    return;
  }
  const int64_t slot = ui_cocoa_window_slot(child);
  if (slot < 0 || parent == 0 || parent == child) return;
  ui_window& s = g_UiWindows.slots[slot];
  s.parent = parent;
  if (s.visible != 0) {
    XSetTransientForHint(g_Display, static_cast<Window>(child), static_cast<Window>(parent));
    XFlush(g_Display);
  }
}

static uint64_t ui_cocoa_hide_window_call(uint64_t handle, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  ui_cocoa_hide_window(static_cast<int64_t>(handle));
  return 0;
}

// Unmaps the window but keeps its slot, handle and size for a later show. With visible at 0, size
// changes in the meantime queue only a resize.
void ui_cocoa_hide_window(int64_t handle) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_hide_window_call), 1, Word(handle), 0,
                               0, 0, 0, 0);
    return;
  }
  const int64_t slot = ui_cocoa_window_slot(handle);
  if (slot < 0) return;
  // Detached from its parent; the recorded parent stays for the next show.
  XDeleteProperty(g_Display, static_cast<Window>(handle), XA_WM_TRANSIENT_FOR);
  XUnmapWindow(g_Display, static_cast<Window>(handle));
  XFlush(g_Display);
  g_UiWindows.slots[slot].visible = 0;
}

static uint64_t ui_cocoa_set_frame_call(uint64_t handle, uint64_t x, uint64_t y, uint64_t w, uint64_t h,
                                        uint64_t) {
  ui_cocoa_set_frame(static_cast<int64_t>(handle), static_cast<int64_t>(x), static_cast<int64_t>(y),
                     static_cast<int64_t>(w), static_cast<int64_t>(h));
  return 0;
}

// Asks for a new place and size; ui_cocoa_resize_window and ui_cocoa_move_window end here too. The
// slot isn't written, so the pixel size readers give the old size until the ConfigureNotify has
// been handled. A size of zero or less is refused, not raised to 1 as at creation.
void ui_cocoa_set_frame(int64_t handle, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_set_frame_call), 5, Word(handle),
                               Word(x), Word(y), Word(w), Word(h), 0);
    return;
  }
  if (ui_cocoa_window_slot(handle) < 0 || w <= 0 || h <= 0) return;
  XMoveResizeWindow(g_Display, static_cast<Window>(handle), static_cast<int>(x), static_cast<int>(y),
                    static_cast<unsigned>(w < 32767 ? w : 32767), static_cast<unsigned>(h < 32767 ? h : 32767));
  XFlush(g_Display);
}

static uint64_t ui_cocoa_resize_window_call(uint64_t handle, uint64_t w, uint64_t h, uint64_t, uint64_t,
                                            uint64_t) {
  ui_cocoa_resize_window(static_cast<int64_t>(handle), static_cast<int64_t>(w), static_cast<int64_t>(h));
  return 0;
}

void ui_cocoa_resize_window(int64_t handle, int64_t w, int64_t h) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_resize_window_call), 3, Word(handle),
                               Word(w), Word(h), 0, 0, 0);
    return;
  }
  if (ui_cocoa_window_slot(handle) < 0) return;
  int64_t x = 0, y = 0, cw = 0, ch = 0;
  // The table holds no position, so it is read from the server and passed back unchanged. A window
  // at 40,60 resized to 1024x768 becomes set_frame(40, 60, 1024, 768).
  FrameOf(static_cast<Window>(handle), &x, &y, &cw, &ch);
  ui_cocoa_set_frame(handle, x, y, w, h);
}

static uint64_t ui_cocoa_move_window_call(uint64_t handle, uint64_t x, uint64_t y, uint64_t, uint64_t,
                                          uint64_t) {
  ui_cocoa_move_window(static_cast<int64_t>(handle), static_cast<int64_t>(x), static_cast<int64_t>(y));
  return 0;
}

void ui_cocoa_move_window(int64_t handle, int64_t x, int64_t y) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_move_window_call), 3, Word(handle),
                               Word(x), Word(y), 0, 0, 0);
    return;
  }
  if (ui_cocoa_window_slot(handle) < 0) return;
  int64_t cx = 0, cy = 0, w = 0, h = 0;
  // The mirror of the resize: the current size is kept and the position read here is dropped in
  // favour of the one given.
  FrameOf(static_cast<Window>(handle), &cx, &cy, &w, &h);
  ui_cocoa_set_frame(handle, x, y, w, h);
}

static uint64_t ui_cocoa_set_title_call(uint64_t handle, uint64_t title, uint64_t, uint64_t, uint64_t,
                                        uint64_t) {
  ui_cocoa_set_title(static_cast<int64_t>(handle), reinterpret_cast<const char*>(title));
  return 0;
}

// A null title or unknown handle changes nothing. The string is read on the UI thread, so it must
// stay valid until the handed-off call is done.
void ui_cocoa_set_title(int64_t handle, const char* title) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_set_title_call), 2, Word(handle),
                               Word(title), 0, 0, 0, 0);
    return;
  }
  if (ui_cocoa_window_slot(handle) < 0 || title == nullptr) return;
  SetTitleNow(static_cast<Window>(handle), title);
  XFlush(g_Display);
}

static uint64_t ui_cocoa_minimize_window_call(uint64_t handle, uint64_t, uint64_t, uint64_t, uint64_t,
                                              uint64_t) {
  ui_cocoa_minimize_window(static_cast<int64_t>(handle));
  return 0;
}

// Leaves visible at 1. The flag tells the MapNotify case that the next map is a restore that needs
// a paint.
void ui_cocoa_minimize_window(int64_t handle) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_minimize_window_call), 1, Word(handle),
                               0, 0, 0, 0, 0);
    return;
  }
  const int64_t slot = ui_cocoa_window_slot(handle);
  if (slot < 0) return;
  g_Minimized[slot] = true;
  XIconifyWindow(g_Display, static_cast<Window>(handle), DefaultScreen(g_Display));
  XFlush(g_Display);
}

static uint64_t ui_cocoa_close_all_call(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  ui_cocoa_close_all();
  return 0;
}

// Destroys all open windows and empties the event queue, so nothing queued for them is delivered
// afterwards. A second call finds only zero handles and no window to destroy.
void ui_cocoa_close_all() {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_close_all_call), 0, 0, 0, 0, 0, 0, 0);
    return;
  }
  const int64_t count = g_UiWindows.count;
  for (int64_t i = 0; i < count; ++i) {
    ui_window& s = g_UiWindows.slots[i];
    if (s.handle == 0 || g_Display == nullptr) continue;
    XUnmapWindow(g_Display, static_cast<Window>(s.handle));
    XDestroyWindow(g_Display, static_cast<Window>(s.handle));
    s.visible = 0;
  }
  if (g_Display != nullptr) XFlush(g_Display);
  g_UiMainWindow = 0;
  // The queue is shared with other threads, so both ends and the wake flag are reset under its
  // lock; no event is left to wake anyone for.
  ui_event_lock();
  g_UiEventQueue.head = 0;
  g_UiEventQueue.tail = 0;
  g_UiWakePending = 0;
  ui_event_unlock();
  // From here on ui_cocoa_window_slot finds none of them, and operations on old handles do
  // nothing. The count stays, so later windows take fresh slots.
  for (int64_t i = 0; i < count; ++i) g_UiWindows.slots[i].handle = 0;
}

// Returns 0 when a main window exists, then ignoring the size and title, and -1 when the display
// or window can't be had. Creation itself sets g_UiMainWindow.
int64_t ui_cocoa_open_main_window(int64_t w, int64_t h, const char* title) {
  if (g_UiMainWindow != 0) return 0;
  if (ui_cocoa_app_init() != 0) return -1;
  const int64_t win = ui_cocoa_create_window(100, 100, w, h, title);
  if (win == 0) return -1;
  ui_cocoa_show_window(win);
  ui_cocoa_activate_window(win);
  return 0;
}

// --- presenting -------------------------------------------------------------

static uint64_t ui_cocoa_layer_shown_call(uint64_t layer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  ui_cocoa_layer_shown(layer);
  return 0;
}

// Copies the image a layer currently shows into the window that has this layer. It returns quietly
// if there is no such open window, no image, or texels that aren't four bytes.
void ui_cocoa_layer_shown(uint64_t layer) {
  // Tested before the thread check, so a run without a display doesn't trouble the UI thread for
  // each frame.
  if (g_Display == nullptr || layer == 0) return;
  if (ui_cocoa_is_main_thread() == 0) {
    (void)ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_layer_shown_call), 1, layer, 0, 0, 0,
                               0, 0);
    return;
  }
  int64_t slot = -1;
  for (int64_t i = 0; i < g_UiWindows.count && slot < 0; ++i) {
    if (g_UiWindows.slots[i].handle != 0 && static_cast<uint64_t>(g_UiWindows.slots[i].layer) == layer) slot = i;
  }
  // The layer is read before the slot test, so the pointer must refer to a live layer even when no
  // window has it.
  const gpu::Texture* image = reinterpret_cast<gpu::Layer*>(layer)->shown;
  if (slot < 0 || image == nullptr || image->texel_bytes != 4 || image->width == 0 || image->height == 0) return;
  // The image's BGRA rows are the 32-bit little-endian words of a TrueColor
  // visual of depth 24 with the usual masks; other visuals get no image.
  const int screen = DefaultScreen(g_Display);
  Visual* visual = DefaultVisual(g_Display, screen);
  if (DefaultDepth(g_Display, screen) < 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF) {
    return;
  }
  // Only the copied area is limited; the row stride below still uses the full width. An image
  // 40000 wide keeps rows of 160000 bytes and shows its first 32767 columns.
  const unsigned w = static_cast<unsigned>(image->width < 32767 ? image->width : 32767);
  const unsigned h = static_cast<unsigned>(image->height < 32767 ? image->height : 32767);
  // The image borrows the texture's memory without a copy, with rows of 4 * width bytes.
  XImage* x = XCreateImage(g_Display, visual, static_cast<unsigned>(DefaultDepth(g_Display, screen)), ZPixmap, 0,
                           reinterpret_cast<char*>(image->bytes), w, h, 32, static_cast<int>(image->width * 4));
  if (x == nullptr) return;
  const Window win = static_cast<Window>(g_UiWindows.slots[slot].handle);
  XPutImage(g_Display, win, DefaultGC(g_Display, screen), x, 0, 0, 0, 0, w, h);
  x->data = nullptr;  // the texture keeps its bytes
  // Would free data together with the header if it weren't null by now.
  XDestroyImage(x);
  XFlush(g_Display);
}

// --- table readers ----------------------------------------------------------

void ui_cocoa_window_pixel_size(int64_t handle, int64_t* width, int64_t* height) {
  // An unknown or closed window gives 0x0. It reads only the table and so runs on the calling
  // thread.
  const int64_t slot = ui_cocoa_window_slot(handle);
  *width = slot < 0 ? 0 : g_UiWindows.slots[slot].pixel_width;
  *height = slot < 0 ? 0 : g_UiWindows.slots[slot].pixel_height;
}

void ui_cocoa_client_rect(int64_t handle, int64_t* x, int64_t* y, int64_t* width, int64_t* height) {
  *x = 0;
  *y = 0;
  // The rectangle is relative to the window itself, hence the origin 0,0, and its size is in
  // pixels.
  ui_cocoa_window_pixel_size(handle, width, height);
}

// Stores the five values in the slot as given and makes no X call, so it needs no handoff.
void ui_cocoa_set_text_input(int64_t handle, int64_t v1, int64_t v2, int64_t v3, int64_t v4, int64_t v5) {
  const int64_t slot = ui_cocoa_window_slot(handle);
  if (slot < 0) return;
  int64_t* t = g_UiWindows.slots[slot].text_input;
  t[0] = v1;
  t[1] = v2;
  t[2] = v3;
  t[3] = v4;
  t[4] = v5;
}

// Zero until the display has been opened.
uint64_t ui_cocoa_native_display() { return reinterpret_cast<uint64_t>(g_Display); }
// The view is the window id itself, so the handle passes through unchanged.
uint64_t ui_cocoa_native_view(uint64_t handle) { return handle; }
uint64_t ui_cocoa_native_config() { return 0; }
uint64_t ui_cocoa_sync_window(uint64_t handle) { return handle; }
int64_t ui_cocoa_main_window() { return g_UiMainWindow; }

// Without a main window the handle is 0, which the slot lookup refuses, so this and the similar
// calls below do nothing.
void ui_cocoa_main_set_cursor(int64_t shape) { ui_cocoa_set_cursor(g_UiMainWindow, shape); }
void ui_cocoa_main_set_icon(const uint32_t* pixels, int64_t w, int64_t h) {
  // Works without a main window too, as ui_cocoa_set_icon applies to the whole application.
  ui_cocoa_set_icon(g_UiMainWindow, pixels, w, h);
}
void ui_cocoa_main_set_frame(int64_t x, int64_t y, int64_t w, int64_t h) {
  ui_cocoa_set_frame(g_UiMainWindow, x, y, w, h);
}
void ui_cocoa_main_minimize() { ui_cocoa_minimize_window(g_UiMainWindow); }
void ui_cocoa_main_resize(int64_t w, int64_t h) { ui_cocoa_resize_window(g_UiMainWindow, w, h); }
void ui_cocoa_main_move(int64_t x, int64_t y) { ui_cocoa_move_window(g_UiMainWindow, x, y); }
void ui_cocoa_main_set_title(const char* title) { ui_cocoa_set_title(g_UiMainWindow, title); }
void ui_cocoa_main_pixel_size(int64_t* width, int64_t* height) {
  ui_cocoa_window_pixel_size(g_UiMainWindow, width, height);
}

// --- X events ---------------------------------------------------------------

namespace x11 {

// Gives 0 for buttons other than the first three, such as side buttons, and HandleEvent drops
// those.
static int64_t ButtonOf(unsigned b) { return b == 1 ? 1 : b == 2 ? 2 : b == 3 ? 3 : 0; }

// Translates one X event. The clipboard sees it first, as its requests aren't meant for a UI
// window. Runs from the event loop and also while ui_cocoa_clipboard_get waits.
void HandleEvent(XEvent* ev) {
  if (ClipboardEvent(ev)) return;
  const int64_t handle = static_cast<int64_t>(ev->xany.window);
  const int64_t slot = ui_cocoa_view_slot(handle);
  // Input on a window missing from the table is still queued, with window 0.
  const int64_t window = slot < 0 ? 0 : handle;
  switch (ev->type) {
    case ButtonPress:
    case ButtonRelease: {
      const int64_t mods = ui_x11_event_modifiers(ev->xbutton.state);
      const unsigned b = ev->xbutton.button;
      if (b == 4 || b == 5) {  // the wheel: up is a positive delta
        // X reports a wheel step as a press and a release of button 4 or 5. Counting the press
        // alone gives one event per step.
        if (ev->type == ButtonPress) {
          ui_event_push(window, kUiWheel, ev->xbutton.x, ev->xbutton.y, 0, 0, 0, 0, mods, b == 4 ? 1 : -1);
        }
        return;
      }
      const int64_t button = ButtonOf(b);
      if (button == 0) return;
      ui_event_push(window, ev->type == ButtonPress ? kUiButtonDown : kUiButtonUp, ev->xbutton.x,
                    ev->xbutton.y, 0, 0, 0, 0, mods, button);
      return;
    }
    case MotionNotify: {
      const int64_t mods = ui_x11_event_modifiers(ev->xmotion.state);
      ui_event_push(window, kUiPointerMove, ev->xmotion.x, ev->xmotion.y, 0, 0, 0, 0, mods, 0);
      return;
    }
    case KeyPress: {
      char text[8] = {};
      KeySym typed_sym = 0;
      // Two views of one key: text with the modifiers applied, and the symbol of the bare key.
      // Shift with A gives typed 65 and plain the symbol for a small a. Keys without a single byte
      // of text, such as the arrows, give typed 0.
      const int n = XLookupString(&ev->xkey, text, sizeof text, &typed_sym, nullptr);
      const KeySym plain = XLookupKeysym(&ev->xkey, 0);
      // The cast keeps bytes above 127 positive: 0xE9 becomes 233, not a huge value from sign
      // extension.
      const uint32_t typed = n == 1 ? static_cast<unsigned char>(text[0]) : 0;
      ui_x11_key_press(window, plain, typed, ev->xkey.state);
      return;
    }
    case KeyRelease:
      // Uses the same unshifted symbol as the press, so the two match even if Shift was let go in
      // between.
      ui_x11_key_release(window, XLookupKeysym(&ev->xkey, 0), ev->xkey.state);
      return;
    case ConfigureNotify:
      // Closes the loop for ui_cocoa_set_frame and covers sizes chosen by the window manager.
      ui_cocoa_update_drawable(slot, ev->xconfigure.width, ev->xconfigure.height);
      return;
    case MapNotify:
      // Other maps are skipped, since ui_cocoa_show_window has queued its own paint. Clearing the
      // flag makes it one paint for each restore.
      if (slot >= 0 && g_Minimized[slot]) {
        g_Minimized[slot] = false;
        const ui_window& s = g_UiWindows.slots[slot];
        ui_event_push(s.handle, kUiPaint, 0, 0, s.pixel_width, s.pixel_height, 0, 0, 0, 0);
      }
      return;
    case FocusIn:
    case FocusOut:
      // A keyboard grab, such as a manager's shortcut, takes the focus only for a moment;
      // reporting it would give false lost and gained pairs.
      if (ev->xfocus.mode == NotifyGrab || ev->xfocus.mode == NotifyUngrab) return;
      ui_event_push(window, ev->type == FocusIn ? kUiFocusGained : kUiFocusLost, 0, 0, 0, 0, 0, 0, 0, 0);
      return;
    case ClientMessage:
      // The window manager's close button: a close request; the window
      // stays until the script closes it.
      if (ev->xclient.message_type == g_Atoms.wm_protocols &&
          static_cast<Atom>(ev->xclient.data.l[0]) == g_Atoms.wm_delete) {
        ui_event_push(window, kUiCloseRequest, 0, 0, 0, 0, 0, 0, 0, 0);
      }
      return;
    // Expose ends here, and so does a clipboard answer that comes after the read gave up.
    default:
      return;
  }
}

}  // namespace x11

}  // namespace zav
