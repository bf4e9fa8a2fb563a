// State of the X11 window layer shared by its files; only the UI thread
// touches the display connection.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <type_traits>

#include "ui/ui_platform.h"

namespace zav::x11 {

// The functions of the window system's library that the layer calls. The
// library is loaded at the first call (Lib), not at the start of the
// process: a run that opens no window never maps it.
#define ZAV_X11_FUNCTIONS(F) \
  F(ChangeProperty) F(ConvertSelection) F(CreateFontCursor) F(CreateImage) \
  F(CreateSimpleWindow) F(CreateWindow) F(DefineCursor) F(DeleteProperty) \
  F(DestroyWindow) F(Flush) F(Free) F(FreeCursor) \
  F(GetGeometry) F(GetImage) F(GetSelectionOwner) F(GetWindowProperty) \
  F(IconifyWindow) F(InternAtom) F(LookupKeysym) F(LookupString) \
  F(MapRaised) F(MoveResizeWindow) F(NextEvent) F(OpenDisplay) \
  F(Pending) F(PutImage) F(QueryPointer) F(SelectInput) \
  F(SendEvent) F(SetErrorHandler) F(SetInputFocus) F(SetSelectionOwner) \
  F(SetTransientForHint) F(SetWMNormalHints) F(SetWMProtocols) F(StoreName) \
  F(TranslateCoordinates) F(UnmapWindow)

struct Library {
#define ZAV_X11_POINTER(name) decltype(&::X##name) name;
  ZAV_X11_FUNCTIONS(ZAV_X11_POINTER)
#undef ZAV_X11_POINTER
};

// The library's functions; where it cannot be loaded, an open of a display
// gives null (and nothing else is called without a display).
const Library& Lib();


struct Atoms {
  Atom wm_protocols, wm_delete, clipboard, utf8, targets, text_plain, transfer, net_wm_icon,
      net_wm_name, net_workarea, motif_hints;
};

// An argument word of a handoff.
template <typename T>
uint64_t Word(T v) {
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uint64_t>(v);
  else return static_cast<uint64_t>(v);
}

extern Display* g_Display;  // null until a set-up succeeds
extern Atoms g_Atoms;
extern Window g_SelectionWindow;  // owns the clipboard when we set it

// Handles every queued X event (and the handoffs waiting), then waits up to
// timeout_ms (negative: no limit) for more; returns once something was
// handled or the time ran out.
void Service(int64_t timeout_ms);
// Handles the X events that have arrived, without waiting.
void DrainEvents();
void HandleEvent(XEvent* ev);
// The clipboard's handling of selection events (true when it took ev).
bool ClipboardEvent(XEvent* ev);
// Sets the icon last given on a window made after it.
void ApplyIcon(Window window);

}  // namespace zav::x11

// The layer's calls go through the table.
#define XChangeProperty (::zav::x11::Lib().ChangeProperty)
#define XConvertSelection (::zav::x11::Lib().ConvertSelection)
#define XCreateFontCursor (::zav::x11::Lib().CreateFontCursor)
#define XCreateImage (::zav::x11::Lib().CreateImage)
#define XCreateSimpleWindow (::zav::x11::Lib().CreateSimpleWindow)
#define XCreateWindow (::zav::x11::Lib().CreateWindow)
#define XDefineCursor (::zav::x11::Lib().DefineCursor)
#define XDeleteProperty (::zav::x11::Lib().DeleteProperty)
#define XDestroyWindow (::zav::x11::Lib().DestroyWindow)
#define XFlush (::zav::x11::Lib().Flush)
#define XFree (::zav::x11::Lib().Free)
#define XFreeCursor (::zav::x11::Lib().FreeCursor)
#define XGetGeometry (::zav::x11::Lib().GetGeometry)
#define XGetImage (::zav::x11::Lib().GetImage)
#define XGetSelectionOwner (::zav::x11::Lib().GetSelectionOwner)
#define XGetWindowProperty (::zav::x11::Lib().GetWindowProperty)
#define XIconifyWindow (::zav::x11::Lib().IconifyWindow)
#define XInternAtom (::zav::x11::Lib().InternAtom)
#define XLookupKeysym (::zav::x11::Lib().LookupKeysym)
#define XLookupString (::zav::x11::Lib().LookupString)
#define XMapRaised (::zav::x11::Lib().MapRaised)
#define XMoveResizeWindow (::zav::x11::Lib().MoveResizeWindow)
#define XNextEvent (::zav::x11::Lib().NextEvent)
#define XOpenDisplay (::zav::x11::Lib().OpenDisplay)
#define XPending (::zav::x11::Lib().Pending)
#define XPutImage (::zav::x11::Lib().PutImage)
#define XQueryPointer (::zav::x11::Lib().QueryPointer)
#define XSelectInput (::zav::x11::Lib().SelectInput)
#define XSendEvent (::zav::x11::Lib().SendEvent)
#define XSetErrorHandler (::zav::x11::Lib().SetErrorHandler)
#define XSetInputFocus (::zav::x11::Lib().SetInputFocus)
#define XSetSelectionOwner (::zav::x11::Lib().SetSelectionOwner)
#define XSetTransientForHint (::zav::x11::Lib().SetTransientForHint)
#define XSetWMNormalHints (::zav::x11::Lib().SetWMNormalHints)
#define XSetWMProtocols (::zav::x11::Lib().SetWMProtocols)
#define XStoreName (::zav::x11::Lib().StoreName)
#define XTranslateCoordinates (::zav::x11::Lib().TranslateCoordinates)
#define XUnmapWindow (::zav::x11::Lib().UnmapWindow)
