// The environment that the UI layer reads: the X display to connect to and
// the desktop's theme name, both read afresh at every set-up attempt.
#include <cstdlib>

#include "ui/detail/settings.h"

namespace zav {

// DISPLAY: the X display; unset or empty means there is none.
const char* UiDisplayName() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr && name[0] != '\0' ? name : nullptr;
}

// GTK_THEME: the desktop theme, whose name tells a dark one (null: none).
const char* UiDesktopTheme() { return std::getenv("GTK_THEME"); }

}  // namespace zav
