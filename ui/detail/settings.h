// The UI layer's environment switches (read in ui/settings.cpp).
#pragma once

namespace zav {

const char* UiDisplayName();
const char* UiDesktopTheme();

}  // namespace zav
