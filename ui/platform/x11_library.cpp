// The window system's library, loaded at the first call of one of its
// functions (x11_state.h): the process maps it only once a window is
// wanted.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

#include "platform/platform.h"
#include "ui/platform/x11_state.h"

namespace zav::x11 {

namespace {

constexpr const char* kLibraryName = "libX11.so.6";

Display* NoDisplay(const char*) { return nullptr; }

Library g_Library{};

void Load() {
  void* lib = DlOpen(kLibraryName);  // reports its own failure
  Library loaded{};
  bool whole = lib != nullptr;
#define ZAV_X11_FIND(name)                                                            \
  if (whole) {                                                                        \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(DlSymbol(lib, "X" #name)); \
    whole = loaded.name != nullptr;                                                   \
  }
  ZAV_X11_FUNCTIONS(ZAV_X11_FIND)
#undef ZAV_X11_FIND
  if (whole) {
    g_Library = loaded;
  } else {
    g_Library = Library{};
    g_Library.OpenDisplay = &NoDisplay;
  }
}

}  // namespace

const Library& Lib() {
  static std::once_flag once;
  std::call_once(once, &Load);
  return g_Library;
}

}  // namespace zav::x11
