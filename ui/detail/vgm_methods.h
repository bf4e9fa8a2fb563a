// Private to ui/: the method table of V_GM (classes/vgm_class.cpp) and the
// entries of its drawing, measuring and frame rows (classes/vgm_drawing.cpp).
#pragma once

#include <cstdint>

#include "ui/ui.h"

namespace zav {

constexpr uint64_t kVgmMethodCount = 40;

using VgmMethod = int64_t (*)(uint64_t* args, uint64_t unused, uint64_t* result);

// The method line of row number (1 to 40), or null.
const char* VgmMethodLine(uint64_t number);

// Writes "V_GM.<name>: not in the native UI engine yet" once per row and
// process (rows 1 to 63; a later row warns on every call).
void vgm_warn_not_native(const char* name, uint64_t row);

extern "C" {
ZAV_ENTRY int64_t VGM_CheckBuf(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_PaintRect(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_FillRect(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_DrawText(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_DrawTextExt(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_DrawTextR(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_DrawBitmap(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_DrawBitmapTr(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_DrawLine(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_GetTextWidth(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_GetTextWidthExt(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_GetCharWidth(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_SetFrameRect(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_FillRoundRect(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_BackdropBlur(uint64_t* args, uint64_t unused, uint64_t* result);
}

// The entry of a row that only warns (its row number picks its name).
VgmMethod VgmWarningEntry(uint64_t row);

}  // namespace zav
