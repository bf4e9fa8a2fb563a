// The class descriptor of V_GM: the name, the constructor entry and the
// 40-row method table. A method's number is its row, counted from 1; the
// font methods (rows 20 to 29 and 40) come from the font layer's rows, the
// drawing, measuring and frame methods and the rows that only warn from
// vgm_drawing.cpp.
#include "platform/platform.h"
#include "ui/detail/method_call.h"
#include "ui/detail/vgm_methods.h"
#include "ui/ui.h"

namespace zav {
namespace {

constexpr uint32_t kVgmKeyColour = 0x00FFFF00;  // DrawBitmapTr's transparent colour, never changed

// A zero-filled record with the default font and the key colour; 0 when
// there is no memory for it.
uint64_t VgmConstruct() {
  auto* state = static_cast<vgm_state*>(platform_malloc(sizeof(vgm_state)));
  if (state == nullptr) return 0;
  platform_memset(state, 0, sizeof(vgm_state));
  state->font = ui_font_default();
  state->key_colour = kVgmKeyColour;
  return reinterpret_cast<uint64_t>(state);
}

// The rows in table order. A row without a line is a font method, whose
// line and entry are the font layer's (kVgmFontMethodRows); a row without
// an entry only warns.
struct VgmLine {
  const char* signature;
  VgmMethod entry;
};
constexpr VgmLine kVgmLines[kVgmMethodCount] = {
    {"int CheckBuf int ptr int ptr", ui_detail::AnswerZero<VGM_CheckBuf>},
    {"int GetRect int ptr int ptr int ptr int ptr", nullptr},
    {"int SetRect int ptr int ptr int ptr int ptr", nullptr},
    {"DWORD* GetBuf", nullptr},
    {"int SetBuf DWORD*", nullptr},
    {"int CopyRect DWORD* int ptr int ptr int ptr int ptr", nullptr},
    {"int PaintRect int ptr int ptr int ptr int ptr int ptr", ui_detail::AnswerZero<VGM_PaintRect>},
    {"int FillRect int ptr int ptr int ptr int ptr int ptr", ui_detail::AnswerZero<VGM_FillRect>},
    {"int DrawText int ptr int ptr int ptr int ptr int ptr string ptr", ui_detail::AnswerZero<VGM_DrawText>},
    {"int DrawTextExt int ptr int ptr int ptr int ptr int ptr string ptr int ptr int ptr", ui_detail::AnswerZero<VGM_DrawTextExt>},
    {"int DrawTextR m_ptr ptr string ptr int ptr int ptr", ui_detail::AnswerZero<VGM_DrawTextR>},
    {"int DrawTextRB m_ptr ptr string ptr int ptr int ptr", ui_detail::AnswerZero<VGM_DrawTextR>},
    {"int DrawBitmap m_ptr ptr m_ptr ptr m_ptr ptr", ui_detail::AnswerZero<VGM_DrawBitmap>},
    {"int DrawBitmapTr m_ptr ptr m_ptr ptr m_ptr ptr", ui_detail::AnswerZero<VGM_DrawBitmapTr>},
    {"int DrawLine float ptr float ptr float ptr float ptr float ptr int ptr", ui_detail::AnswerZero<VGM_DrawLine>},
    {"int PaintArrow int ptr int ptr int ptr int ptr int ptr int ptr", nullptr},
    {"int GetTextWidth string ptr", VGM_GetTextWidth},
    {"int GetTextWidthExt string ptr int ptr int ptr", VGM_GetTextWidthExt},
    {"int GetCharWidth string ptr int ptr", VGM_GetCharWidth},
    {nullptr, nullptr},  // GetFontHandle
    {nullptr, nullptr},  // GetFontSize
    {nullptr, nullptr},  // SetBkpFont
    {nullptr, nullptr},  // CloseFontHandle
    {nullptr, nullptr},  // SetCurFont
    {nullptr, nullptr},  // SetFixedWidth
    {nullptr, nullptr},  // SetMonoWidth
    {nullptr, nullptr},  // DisableFontColors
    {nullptr, nullptr},  // ClearSpSymbols
    {nullptr, nullptr},  // GetCurFontHeight
    {"int GetGlyph int ptr string ptr m_ptr ptr int ptr", nullptr},
    {"int GetGlyph32 int ptr int ptr m_ptr ptr int ptr", nullptr},
    {"int GetFirstChar int ptr int ptr", nullptr},
    {"int GetNextChar int ptr int ptr int ptr", nullptr},
    {"int SetFrameRect int ptr int ptr int ptr int ptr", ui_detail::AnswerZero<VGM_SetFrameRect>},
    {"int SetTopInFont int ptr", nullptr},
    {"int FillRoundRect m_ptr ptr int ptr int ptr int ptr int ptr", ui_detail::AnswerZero<VGM_FillRoundRect>},
    {"int DrawShadow int ptr int ptr int ptr int ptr int ptr int ptr int ptr", nullptr},
    {"int FillTriangle float ptr float ptr float ptr float ptr float ptr float ptr int ptr", nullptr},
    {"int BackdropBlur int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr", VGM_BackdropBlur},
    {nullptr, nullptr},  // GetFontHandleExact
};

// The method list of the descriptor: {line, entry} pairs and the ending
// pair of zeros.
struct VgmMethodList {
  uint64_t words[2 * (kVgmMethodCount + 1)];
};

VgmLine LineOf(uint64_t number) {
  for (uint64_t i = 0; i < kVgmFontMethodRowCount; ++i) {
    const VgmMethodRow& row = kVgmFontMethodRows[i];
    if (static_cast<uint64_t>(row.row) == number) return {row.signature, row.entry};
  }
  const VgmLine& line = kVgmLines[number - 1];
  return {line.signature, line.entry != nullptr ? line.entry : VgmWarningEntry(number)};
}

VgmMethodList MakeMethods() {
  VgmMethodList list{};
  for (uint64_t i = 0; i < kVgmMethodCount; ++i) {
    const VgmLine line = LineOf(i + 1);
    list.words[2 * i] = reinterpret_cast<uint64_t>(line.signature);
    list.words[2 * i + 1] = reinterpret_cast<uint64_t>(line.entry);
  }
  return list;
}

}  // namespace

const char* VgmMethodLine(uint64_t number) {
  return number >= 1 && number <= kVgmMethodCount ? LineOf(number).signature : nullptr;
}

const BinaryClassDesc* VgmClassDescriptor() {
  static const VgmMethodList methods = MakeMethods();
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_GM";
    d.Constructor = reinterpret_cast<uint64_t>(&VgmConstruct);
    d.Methods = methods.words;
    return d;
  }();
  return &desc;
}

}  // namespace zav
