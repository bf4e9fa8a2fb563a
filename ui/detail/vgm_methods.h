// Private to ui/: the method table of V_GM (classes/vgm_class.cpp) and the
// entries of its rows that later work builds (classes/vgm_least_forms.cpp).
#pragma once

#include <cstdint>

#include "ui/ui.h"

namespace zav {

constexpr uint64_t kVgmMethodCount = 40;

using VgmMethod = int64_t (*)(uint64_t* args, uint64_t unused, uint64_t* result);

// The method line of row number (1 to 40), or null.
const char* VgmMethodLine(uint64_t number);
// The entry of a row whose method later work builds.
VgmMethod VgmLaterEntry(uint64_t number);

}  // namespace zav
