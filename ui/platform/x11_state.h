// State of the X11 window layer shared by its files; only the UI thread
// touches the display connection.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <type_traits>

#include "ui/ui_platform.h"

namespace zav::x11 {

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
