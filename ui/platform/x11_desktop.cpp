// The desktop services over X11: screen bounds and work area, dots per
// inch, the mouse position, window cursors, the application icon, the
// CLIPBOARD selection for text and a capture of the root window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstring>
#include <vector>

#include "memory/memory.h"
#include "platform/platform.h"
#include "ui/platform/x11_state.h"

namespace zav {

namespace {

using x11::g_Atoms;
using x11::g_Display;

using x11::Word;

// Answers desktop requests (screen size, work area, pointer, cursor, icon, clipboard, capture) by
// talking to the X server on the UI thread. An entry called from another thread packs its
// arguments into words and has Handoff run its static Call twin there; the twin calls the same
// entry again, which now passes the thread check and does the work. Entries that need the display
// first run ui_cocoa_app_init, where a nonzero result means no display and leads to a neutral
// answer. The icon and the clipboard text are kept here after the call that set them, since later
// windows and later requests from other clients are served from them.
template <typename F>
uint64_t Handoff(F* fn, uint64_t argc, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0, uint64_t a4 = 0) {
  return ui_cocoa_run_on_main(reinterpret_cast<const void*>(fn), argc, a1, a2, a3, a4, 0, 0);
}

// The icon last given, as _NET_WM_ICON words (width, height, pixels).
std::vector<unsigned long> g_Icon;
// The text we own the CLIPBOARD with.
std::vector<char> g_ClipText;
// True from a successful ui_cocoa_clipboard_set until a clear notice or a read finds another
// owner. g_ClipText keeps its bytes after the loss, so this flag alone decides whether they may be
// served.
bool g_ClipOwned = false;

// Decodes each sequence to its code point, so that overlong forms, surrogates and values above
// 0x10FFFF are refused along with broken bytes. E2 82 AC gives 2, then 2*64+2 = 130, then
// 130*64+44 = 8364 (0x20AC), which passes. With n = 0 it returns true without reading s, so a null
// pointer is fine there.
bool ValidUtf8(const unsigned char* s, int64_t n) {
  int64_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    int extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Two-byte leads start at C2: C0 and C1 could only encode values below 0x80, and fall to the
      // refusing branch.
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      // The bound is tested before the byte is read, so a sequence cut off at the end is refused
      // without reading past n.
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The lead byte alone can't rule out these ranges. ED A0 80 decodes to 0xD800, a surrogate; F4
    // 90 80 80 decodes to 0x110000, past the last code point. Two-byte forms need no test, as C2
    // already yields at least 0x80.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The caller owns the block. It holds a NUL after the n bytes that *length doesn't count, so even
// empty text gives a non-null block, distinct from the null of a failure. On failure *length is
// left alone; callers zero it beforehand.
char* CopyOut(const char* bytes, uint64_t n, int64_t* length) {
  char* block = static_cast<char*>(platform_malloc(n + 1));
  if (block == nullptr) return nullptr;
  // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
  if (n > 0) std::memcpy(block, bytes, n);
  block[n] = '\0';
  *length = static_cast<int64_t>(n);
  return block;
}

// Counts the zero bits below a channel mask: 0xFF00 gives 8. A zero mask gives 0; without that
// test the loop would never end.
int ShiftOf(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

// --- screens ----------------------------------------------------------------

static uint64_t ScreenFrameCall(uint64_t l, uint64_t t, uint64_t r, uint64_t b, uint64_t, uint64_t) {
  // The pointers are the caller's own, carried as words, so they must stay valid until the
  // handed-off call has finished.
  ui_cocoa_screen_frame(reinterpret_cast<int64_t*>(l), reinterpret_cast<int64_t*>(t),
                        reinterpret_cast<int64_t*>(r), reinterpret_cast<int64_t*>(b));
  return 0;
}

// Left and top are 0 in every case. Width and height are each the largest found over the X
// screens, not a sum or a union: screens of 1280x1600 and 1920x1080 give 1920x1600.
void ui_cocoa_screen_frame(int64_t* left, int64_t* top, int64_t* right, int64_t* bottom) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)Handoff(&ScreenFrameCall, 4, Word(left), Word(top), Word(right), Word(bottom));
    return;
  }
  // 320x200 is both the answer without a display and the floor for a smaller screen.
  int64_t l = 0, t = 0, r = 320, b = 200;
  if (ui_cocoa_app_init() == 0) {
    for (int i = 0; i < ScreenCount(g_Display); ++i) {
      Screen* s = ScreenOfDisplay(g_Display, i);
      if (WidthOfScreen(s) > r) r = WidthOfScreen(s);
      if (HeightOfScreen(s) > b) b = HeightOfScreen(s);
    }
  }
  *left = l;
  *top = t;
  *right = r;
  *bottom = b;
}

static uint64_t WorkAreaCall(uint64_t x, uint64_t y, uint64_t w, uint64_t h, uint64_t, uint64_t) {
  return static_cast<uint64_t>(ui_cocoa_work_area(reinterpret_cast<int64_t*>(x), reinterpret_cast<int64_t*>(y),
                                                  reinterpret_cast<int64_t*>(w), reinterpret_cast<int64_t*>(h)));
}

// Returns 1 with an area, or 0 with all four values zero when there is no display. The full
// default screen is filled in first and stands if the property is absent or malformed.
int64_t ui_cocoa_work_area(int64_t* x, int64_t* y, int64_t* w, int64_t* h) {
  if (ui_cocoa_is_main_thread() == 0) {
    return static_cast<int64_t>(Handoff(&WorkAreaCall, 4, Word(x), Word(y), Word(w), Word(h)));
  }
  *x = *y = *w = *h = 0;
  if (ui_cocoa_app_init() != 0) return 0;
  const int screen = DefaultScreen(g_Display);
  *w = DisplayWidth(g_Display, screen);
  *h = DisplayHeight(g_Display, screen);
  // A window manager publishes the desktop without its panels.
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for four 32-bit units at most, so only the first x, y, width, height group is read when
  // the property holds more.
  if (XGetWindowProperty(g_Display, RootWindow(g_Display, screen), g_Atoms.net_workarea, 0, 4, False,
                         XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data != nullptr && format == 32 && items >= 4) {
    // Xlib hands out format 32 data as an array of C long, eight bytes each on 64-bit Linux, so
    // reading it as int32_t would take the wrong halves.
    const auto* v = reinterpret_cast<const long*>(data);
    *x = v[0];
    *y = v[1];
    *w = v[2];
    *h = v[3];
  }
  // Outside the test above because Xlib can return a buffer even when the format or the count
  // doesn't fit.
  if (data != nullptr) XFree(data);
  return 1;
}

// Needs no handoff, since it reads the window table and not the display. Before there is a main
// window the default scale is used, never below 1: 1.5 gives 144 and 0.75 gives 96.
double ui_cocoa_screen_dpi() {
  const int64_t slot = ui_cocoa_window_slot(g_UiMainWindow);
  if (slot >= 0) return 96.0 * g_UiWindows.slots[slot].scale;
  const double s = g_UiDefaultScale;
  return 96.0 * (s < 1.0 ? 1.0 : s);
}

// Returns the caller's own pointer, without a copy and without touching the connection.
const char* ui_cocoa_set_display(const char* address) { return address; }

static uint64_t MouseCall(uint64_t x, uint64_t y, uint64_t, uint64_t, uint64_t, uint64_t) {
  ui_cocoa_mouse_location(reinterpret_cast<int64_t*>(x), reinterpret_cast<int64_t*>(y));
  return 0;
}

// Gives root coordinates. A failure leaves 0,0, which a caller can't tell from a pointer in the
// top left corner.
void ui_cocoa_mouse_location(int64_t* x, int64_t* y) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)Handoff(&MouseCall, 2, Word(x), Word(y));
    return;
  }
  *x = 0;
  *y = 0;
  if (ui_cocoa_app_init() != 0) return;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // False means the pointer is on another X screen than this root; the zeros then stay.
  if (XQueryPointer(g_Display, DefaultRootWindow(g_Display), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    *x = rx;
    *y = ry;
  }
}

// --- cursor and icon --------------------------------------------------------

static uint64_t CursorCall(uint64_t handle, uint64_t shape, uint64_t, uint64_t, uint64_t, uint64_t) {
  ui_cocoa_set_cursor(static_cast<int64_t>(handle), static_cast<int64_t>(shape));
  return 0;
}

// An unknown or closed handle is ignored. The slot test also stands in for a display check, as
// windows enter the table only after the display was opened.
void ui_cocoa_set_cursor(int64_t handle, int64_t shape) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)Handoff(&CursorCall, 2, Word(handle), Word(shape));
    return;
  }
  const int64_t slot = ui_cocoa_window_slot(handle);
  if (slot < 0) return;
  ui_window& s = g_UiWindows.slots[slot];
  const Cursor cursor = XCreateFontCursor(g_Display, static_cast<unsigned>(ui_cocoa_cursor_for_shape(shape)));
  XDefineCursor(g_Display, static_cast<Window>(handle), cursor);
  // The old cursor goes only after the new one is in place. Zero means the window has had none set
  // yet; the slot remembers the id so that the next change can free it.
  if (s.cursor != 0) XFreeCursor(g_Display, static_cast<Cursor>(s.cursor));
  s.cursor = static_cast<int64_t>(cursor);
  XFlush(g_Display);
}

// The top byte of p counts transparency, so it is inverted to get alpha, and each colour is scaled
// by that alpha with 127 added before the division to round. 0x7FFF8000 gives a = 128, r =
// 32767/255 = 128, g = 16511/255 = 64, b = 0, hence 0x80804000.
uint32_t ui_cocoa_icon_pixel(uint32_t p) {
  const uint32_t a = 255 - (p >> 24);
  const uint32_t r = ((p >> 16) & 255) * a + 127;
  const uint32_t g = ((p >> 8) & 255) * a + 127;
  const uint32_t b = (p & 255) * a + 127;
  return a << 24 | (r / 255) << 16 | (g / 255) << 8 | (b / 255);
}

namespace x11 {
// Does nothing until an icon was given. Format 32 data must be passed as an array of long, which
// is why g_Icon holds unsigned long and not uint32_t. The caller flushes.
void ApplyIcon(Window window) {
  if (g_Icon.empty() || g_Display == nullptr) return;
  XChangeProperty(g_Display, window, g_Atoms.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(g_Icon.data()), static_cast<int>(g_Icon.size()));
}
}  // namespace x11

static uint64_t IconCall(uint64_t handle, uint64_t pixels, uint64_t w, uint64_t h, uint64_t, uint64_t) {
  ui_cocoa_set_icon(static_cast<int64_t>(handle), reinterpret_cast<const uint32_t*>(pixels),
                    static_cast<int64_t>(w), static_cast<int64_t>(h));
  return 0;
}

// The handle doesn't select a window here. Bad sizes or null pixels leave the earlier icon in
// force.
void ui_cocoa_set_icon(int64_t handle, const uint32_t* pixels, int64_t w, int64_t h) {
  if (ui_cocoa_is_main_thread() == 0) {
    (void)Handoff(&IconCall, 4, Word(handle), Word(pixels), Word(w), Word(h));
    return;
  }
  // The 4096 limit keeps w * h + 2 at 16,777,218 or less, which fits the int count ApplyIcon
  // passes.
  if (pixels == nullptr || w <= 0 || h <= 0 || w > 4096 || h > 4096 || ui_cocoa_app_init() != 0) return;
  // The icon belongs to the application: every window gets it, and so do
  // windows made later.
  std::vector<unsigned long> icon;
  icon.reserve(static_cast<size_t>(w * h + 2));
  icon.push_back(static_cast<unsigned long>(w));
  icon.push_back(static_cast<unsigned long>(h));
  for (int64_t i = 0; i < w * h; ++i) icon.push_back(ui_cocoa_icon_pixel(pixels[i]));
  g_Icon.swap(icon);
  // Closed windows keep their slot with a zero handle, so they are skipped.
  for (int64_t i = 0; i < g_UiWindows.count; ++i) {
    if (g_UiWindows.slots[i].handle != 0) x11::ApplyIcon(static_cast<Window>(g_UiWindows.slots[i].handle));
  }
  XFlush(g_Display);
}

// --- clipboard --------------------------------------------------------------

namespace x11 {

// Takes clears of the CLIPBOARD and every selection request, whichever selection it names; the
// rest goes back to HandleEvent. A clear only drops the flag.
bool ClipboardEvent(XEvent* ev) {
  if (ev->type == SelectionClear && ev->xselectionclear.selection == g_Atoms.clipboard) {
    g_ClipOwned = false;
    return true;
  }
  if (ev->type != SelectionRequest) return false;
  const XSelectionRequestEvent& rq = ev->xselectionrequest;
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = rq.display;
  reply.requestor = rq.requestor;
  reply.selection = rq.selection;
  reply.target = rq.target;
  reply.time = rq.time;
  // None as the property is the protocol's refusal. It stays so unless one of the branches below
  // has stored data.
  reply.property = None;
  // Old clients may leave the property out; the target's name then serves as the place to store.
  const Atom property = rq.property != None ? rq.property : rq.target;
  if (g_ClipOwned && rq.selection == g_Atoms.clipboard) {
    if (rq.target == g_Atoms.targets) {
      // This list and the targets accepted in the next branch must agree, or a client is offered a
      // form it is then refused.
      const Atom offered[4] = {g_Atoms.targets, g_Atoms.utf8, XA_STRING, g_Atoms.text_plain};
      XChangeProperty(g_Display, rq.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 4);
      reply.property = property;
    } else if (rq.target == g_Atoms.utf8 || rq.target == XA_STRING || rq.target == g_Atoms.text_plain) {
      XChangeProperty(g_Display, rq.requestor, property, rq.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(g_ClipText.data()),
                      static_cast<int>(g_ClipText.size()));
      reply.property = property;
    }
  }
  // Sent after the property is written, since the requestor reads it on this notice. A refusal is
  // sent too, so that the requestor needn't wait for its own timeout.
  XSendEvent(g_Display, rq.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(g_Display);
  return true;
}

}  // namespace x11

static uint64_t ClipGetCall(uint64_t length, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  return reinterpret_cast<uint64_t>(ui_cocoa_clipboard_get(reinterpret_cast<int64_t*>(length)));
}

// How long a read waits for the selection's owner to answer: a client that
// never answers must not hang the program.
constexpr int64_t kClipboardAnswerMs = 5000;

// Returns a block the caller owns, or null with *length 0 when there is no owner, the owner
// refuses or stays silent, or the answer isn't 8-bit data. While waiting it handles other events,
// so UI events may be queued during the call.
char* ui_cocoa_clipboard_get(int64_t* length) {
  if (ui_cocoa_is_main_thread() == 0) return reinterpret_cast<char*>(Handoff(&ClipGetCall, 1, Word(length)));
  *length = 0;
  if (ui_cocoa_app_init() != 0) return nullptr;
  // The owner as the server has it now: another client may have taken the
  // selection before its clear notice reached us.
  const Window owner = XGetSelectionOwner(g_Display, g_Atoms.clipboard);
  g_ClipOwned = g_ClipOwned && owner == x11::g_SelectionWindow;
  // Our own text is copied directly. Asking ourselves through the server would need this same
  // thread to answer.
  if (g_ClipOwned) return CopyOut(g_ClipText.data(), g_ClipText.size(), length);
  if (owner == None) return nullptr;
  const Window me = x11::g_SelectionWindow;
  // Removes a leftover of an earlier transfer, so what is read below can't be stale.
  XDeleteProperty(g_Display, me, g_Atoms.transfer);
  XConvertSelection(g_Display, g_Atoms.clipboard, g_Atoms.utf8, g_Atoms.transfer, me, CurrentTime);
  XFlush(g_Display);
  // A fixed end time, so unrelated events don't prolong the wait: one arriving after 1200 ms
  // leaves 3800 ms.
  const int64_t deadline = ui_cocoa_clock_ms() + kClipboardAnswerMs;
  XEvent ev;
  bool answered = false;
  while (!answered) {
    // The queue is emptied before poll, because Xlib may already have read events off the socket,
    // and poll would then sleep with the answer in memory.
    while (XPending(g_Display) > 0) {
      XNextEvent(g_Display, &ev);
      if (ev.type == SelectionNotify && ev.xselection.requestor == me) {
        answered = true;
        break;
      }
      // Other events are handled, not dropped, or key presses and requests from other clients
      // would be lost during a paste.
      x11::HandleEvent(&ev);
    }
    if (answered) break;
    const int64_t left = deadline - ui_cocoa_clock_ms();
    if (left <= 0) return nullptr;
    pollfd fd{ConnectionNumber(g_Display), POLLIN, 0};
    (void)poll(&fd, 1, static_cast<int>(left));
  }
  // ev still holds the answer, as the inner loop stopped right at it. None means the owner
  // couldn't give UTF-8.
  if (ev.xselection.property == None) return nullptr;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  char* block = nullptr;
  // True deletes the property once it was read to its end. Data in 16 or 32-bit units is not taken
  // as text and gives null.
  if (XGetWindowProperty(g_Display, me, g_Atoms.transfer, 0, 0x7FFFFFF, True, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      format == 8 && type != None) {
    block = CopyOut(reinterpret_cast<const char*>(data), items, length);
  }
  if (data != nullptr) XFree(data);
  return block;
}

static uint64_t ClipSetCall(uint64_t bytes, uint64_t length, uint64_t, uint64_t, uint64_t, uint64_t) {
  return static_cast<uint64_t>(ui_cocoa_clipboard_set(reinterpret_cast<const char*>(bytes),
                                                      static_cast<int64_t>(length)));
}

// Returns 0 once we own the selection, else -1. Text that isn't valid UTF-8 is refused before
// anything changes, so the earlier text stays on offer. Length 0 with a null pointer is accepted
// as empty text.
int64_t ui_cocoa_clipboard_set(const char* bytes, int64_t length) {
  if (ui_cocoa_is_main_thread() == 0) {
    return static_cast<int64_t>(Handoff(&ClipSetCall, 2, Word(bytes), Word(length)));
  }
  if (ui_cocoa_app_init() != 0) return -1;
  if (length < 0 || (length > 0 && bytes == nullptr) ||
      !ValidUtf8(reinterpret_cast<const unsigned char*>(bytes), length)) {
    return -1;
  }
  // Stored before the claim, so the text is in place for the first request. If the claim fails,
  // the flag keeps it from being served.
  g_ClipText.assign(bytes, bytes + length);
  XSetSelectionOwner(g_Display, g_Atoms.clipboard, x11::g_SelectionWindow, CurrentTime);
  // Setting an owner reports no result, so the server is asked who owns it now; that round trip
  // also sends the buffered request.
  g_ClipOwned = XGetSelectionOwner(g_Display, g_Atoms.clipboard) == x11::g_SelectionWindow;
  return g_ClipOwned ? 0 : -1;
}

// --- capture ----------------------------------------------------------------

static uint64_t CaptureCall(uint64_t w, uint64_t h, uint64_t, uint64_t, uint64_t, uint64_t) {
  return reinterpret_cast<uint64_t>(
      ui_cocoa_capture_screen(reinterpret_cast<int64_t*>(w), reinterpret_cast<int64_t*>(h)));
}

// Returns w * h words of 0xFFRRGGBB, top row first, in whole pages from PgMemoryTryAlloc that pass
// to the caller. The sizes are set only on success and stay 0 with a null result.
uint32_t* ui_cocoa_capture_screen(int64_t* width, int64_t* height) {
  if (ui_cocoa_is_main_thread() == 0) {
    return reinterpret_cast<uint32_t*>(Handoff(&CaptureCall, 2, Word(width), Word(height)));
  }
  *width = 0;
  *height = 0;
  if (ui_cocoa_app_init() != 0) return nullptr;
  const int screen = DefaultScreen(g_Display);
  const int w = DisplayWidth(g_Display, screen);
  const int h = DisplayHeight(g_Display, screen);
  if (w <= 0 || h <= 0) return nullptr;
  XImage* image = XGetImage(g_Display, RootWindow(g_Display, screen), 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (image == nullptr) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
  // Rounds up, so a partly filled last page is counted too.
  auto* block = static_cast<uint32_t*>(PgMemoryTryAlloc(static_cast<int64_t>((bytes + kPgPageSize - 1) / kPgPageSize)));
  if (block == nullptr) {
    XDestroyImage(image);
    return nullptr;
  }
  // The shifts come from the image's masks, so either channel order works. With a red mask of
  // 0xFF0000 the shift is 16, and pixel 0x336699 gives r = 0x33.
  const int rs = ShiftOf(image->red_mask), gs = ShiftOf(image->green_mask), bs = ShiftOf(image->blue_mask);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const uint32_t r = static_cast<uint32_t>(((p & image->red_mask) >> rs) & 255);
      const uint32_t g = static_cast<uint32_t>(((p & image->green_mask) >> gs) & 255);
      const uint32_t b = static_cast<uint32_t>(((p & image->blue_mask) >> bs) & 255);
      // Alpha is forced to 255, since the unused byte of a root pixel has no defined content.
      block[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  // XDestroyImage and XGetPixel are Xutil macros that call through the image itself, so they
  // aren't in the Lib() table.
  XDestroyImage(image);
  *width = w;
  *height = h;
  return block;
}

}  // namespace zav
