// The drawing, measuring and frame methods of V_GM, and the rows that only
// warn.
//
// V_GM draws nothing itself: between a V_GPU BeginFrame and its EndFrame
// (the process-wide recording target) each drawing method appends a clip
// record for the box of what it draws, cut to the object's frame, and then
// its draw record; outside a frame the methods only change the object's
// state. Ranges of text that a script gives (start, count, index) are cut
// to the text, so nothing is read past its bytes, and a current font whose
// handle the script has closed since is no font: its record is gone.
#include <cmath>

#include "platform/platform.h"
#include "ui/detail/method_call.h"
#include "ui/detail/vgm_methods.h"
#include "ui/renderer.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

namespace {

struct RecordTarget {
  ui_cmd_list* list;
  int64_t mode;
};
// One target for the whole process, not one per V_GM object: VGPU_BeginFrame sets it, and
// VGPU_EndFrame and VGPU_Disable clear it. The list counts only together with the right mode,
// which Recording() checks.
RecordTarget g_VgmTarget;

constexpr uint64_t kWarnedRows = 64;
uint8_t g_VgmWarned[kWarnedRows];

// The list to record into, or null outside a GPU frame.
ui_cmd_list* Recording() {
  return g_VgmTarget.mode == kVgmGpuFrameMode ? g_VgmTarget.list : nullptr;
}

// Keeps the low 32 bits and sign-extends them: 0xFFFFFFFF gives -1, whatever the upper half holds.
int64_t Int32Of(uint64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); }
uint32_t ColourOf(uint64_t word) { return static_cast<uint32_t>(word); }

const uint64_t* BlockArg(uint64_t* args, int i) {
  return reinterpret_cast<const uint64_t*>(vgm_arg_value(args, i));
}

// The bytes [start, start + count) of a text, cut to the text.
ScriptString Slice(ScriptString s, uint64_t start, int64_t count) {
  // A negative start arrives as a huge unsigned number and so falls under start >= length, giving
  // an empty text.
  if (s.bytes == nullptr || start >= s.length || count <= 0) return {s.bytes, 0};
  const uint64_t rest = s.length - start;
  // Comparing the count with the rest, not start + count with the length, keeps a sum from
  // overflowing. With 10 bytes, start 7 and count 5, the rest is 3 and the slice is the last 3
  // bytes.
  const uint64_t n = static_cast<uint64_t>(count) < rest ? static_cast<uint64_t>(count) : rest;
  return {s.bytes + start, n};
}

}  // namespace

void vgm_set_record_target(ui_cmd_list* list, int64_t mode) {
  g_VgmTarget.list = list;
  g_VgmTarget.mode = mode;
}

ui_cmd_list* vgm_record_target() { return g_VgmTarget.list; }

// The handle is tested on every call because state->font may still hold one that has been closed;
// use the pointer only through this function. A null state is accepted, so the measuring methods
// can pass their record on unchecked.
ui_font_face* vgm_current_font(const vgm_state* state) {
  if (state == nullptr || !ui_font_is_handle(state->font)) return nullptr;
  return state->font;
}

// Appends the part of the box that lies inside the frame, and has to come before the draw record
// it applies to. Frame 0,0,100,50 and box 80,40,120,60 give the clip 80,40,100,50. While no frame
// is set, no clip is appended.
void vgm_clip_to_frame(ui_cmd_list* list, const vgm_state* s, int64_t x1, int64_t y1, int64_t x2,
                       int64_t y2) {
  if (s->frame_set == 0) return;
  const int64_t L = x1 > s->frame_left ? x1 : s->frame_left;
  const int64_t T = y1 > s->frame_top ? y1 : s->frame_top;
  const int64_t R = x2 < s->frame_right ? x2 : s->frame_right;
  const int64_t B = y2 < s->frame_bottom ? y2 : s->frame_bottom;
  if (L < R && T < B) ui_cmd_clip(list, L, T, R, B);
}

// The shared end of the DrawText family. The box goes into both the clip and the text record, and
// the font is looked up at recording time, so it may be null. Unlike the shape methods, this
// leaves s->colour as it was.
void vgm_draw_text_core(vgm_state* s, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                        uint32_t colour, const char* text, uint64_t length, int64_t offset_x,
                        int64_t offset_y) {
  ui_cmd_list* list = Recording();
  if (list == nullptr) return;
  vgm_clip_to_frame(list, s, x1, y1, x2, y2);
  ui_cmd_text(list, x1, y1, x2, y2, colour, offset_x, offset_y, vgm_current_font(s), text, length);
}

// Rows 1 to 63 warn once per process, row 0 never, and rows from 64 up on every call, since they
// have no flag.
void vgm_warn_not_native(const char* name, uint64_t row) {
  if (row < kWarnedRows) {
    if (row == 0 || g_VgmWarned[row] != 0) return;
    g_VgmWarned[row] = 1;
  }
  (void)platform_write_cstr(2, "V_GM.");
  (void)platform_write_cstr(2, name);
  (void)platform_write_cstr(2, ": not in the native UI engine yet\n");
}

extern "C" {

ZAV_ENTRY int64_t VGM_CheckBuf(uint64_t* args, uint64_t, uint64_t*) {
  vgm_state* s = vgm_record_of(args);
  if (s == nullptr) return 0;
  const int64_t width = ArgInt32(args, 0), height = ArgInt32(args, 1);
  // The frame is reset to the whole surface only when something differs. After CheckBuf 800, 600,
  // a frame of width 200 makes the next CheckBuf 800, 600 restore 0,0,800,600, while a frame at
  // 0,20 with width 800 survives it.
  if (s->frame_width != width || s->surface_width != width || s->surface_height != height ||
      s->surface_set == 0) {
    s->surface_set = 1;
    s->surface_width = width;
    s->surface_height = height;
    s->frame_width = width;
    s->frame_set = 1;
    s->frame_left = 0;
    s->frame_top = 0;
    s->frame_right = width;
    s->frame_bottom = height;
  }
  return 0;
}

// Takes a position and a size but stores edges: 10, 20, 200, 100 becomes 10,20,210,120. The width
// is kept as well because CheckBuf compares it.
ZAV_ENTRY int64_t VGM_SetFrameRect(uint64_t* args, uint64_t, uint64_t*) {
  vgm_state* s = vgm_record_of(args);
  if (s == nullptr) return 0;
  const int64_t x = ArgInt32(args, 0), y = ArgInt32(args, 1);
  const int64_t w = ArgInt32(args, 2), h = ArgInt32(args, 3);
  s->frame_set = 1;
  s->frame_left = x;
  s->frame_top = y;
  s->frame_right = x + w;
  s->frame_bottom = y + h;
  s->frame_width = w;
  return 0;
}

namespace {

// A rectangle in the colour of argument 4 into the recording list, clipped
// to the frame first: filled, or its one-pixel outline inside the edges.
int64_t RectCommand(uint64_t* args, bool fill) {
  vgm_state* s = vgm_record_of(args);
  if (s == nullptr) return 0;
  const int64_t x1 = ArgInt32(args, 0), y1 = ArgInt32(args, 1);
  const int64_t x2 = ArgInt32(args, 2), y2 = ArgInt32(args, 3);
  // Stored before the recording test, so the object's colour changes outside a frame too.
  s->colour = ColourOf(ArgWord(args, 4));
  ui_cmd_list* list = Recording();
  if (list == nullptr) return 0;
  vgm_clip_to_frame(list, s, x1, y1, x2, y2);
  if (fill) {
    ui_cmd_fill_rect(list, x1, y1, x2, y2, s->colour);
    return 0;
  }
  // x2 and y2 lie just outside the rectangle, so the outline runs along x2 - 1 and y2 - 1: for
  // 0,0,10,10 the four lines join the corners 0,0, 9,0, 9,9 and 0,9 in turn.
  const int64_t r = x2 - 1, b = y2 - 1;
  ui_cmd_line(list, x1, y1, r, y1, s->colour, 1.0);
  ui_cmd_line(list, r, y1, r, b, s->colour, 1.0);
  ui_cmd_line(list, r, b, x1, b, s->colour, 1.0);
  ui_cmd_line(list, x1, b, x1, y1, s->colour, 1.0);
  return 0;
}

}  // namespace

ZAV_ENTRY int64_t VGM_FillRect(uint64_t* args, uint64_t, uint64_t*) { return RectCommand(args, true); }

ZAV_ENTRY int64_t VGM_PaintRect(uint64_t* args, uint64_t, uint64_t*) { return RectCommand(args, false); }

ZAV_ENTRY int64_t VGM_DrawLine(uint64_t* args, uint64_t, uint64_t*) {
  vgm_state* s = vgm_record_of(args);
  if (s == nullptr) return 0;
  const double x1 = ArgDouble(args, 0), y1 = ArgDouble(args, 1);
  const double x2 = ArgDouble(args, 2), y2 = ArgDouble(args, 3);
  const double width = ArgDouble(args, 4);
  s->colour = ColourOf(ArgWord(args, 5));
  if (ui_cmd_list* list = Recording()) {
    // The clip is the line's bounding box grown on each side, which leaves room for its thickness.
    // A line from 10,20 to 50,20 of width 3 gets pad 5 and the box 5,15,55,25.
    const double pad = 2.0 + width;
    // Truncation of a value outside the 32-bit range keeps its low bits,
    // as the record stores them.
    auto whole = [](double v) {
      // Casting a double that does not fit int64_t is undefined in C++, so infinities, NaN and
      // magnitudes from 9.0e18 up become 0. Other values lose their fraction: -2.7 gives -2.
      return std::isfinite(v) && std::fabs(v) < 9.0e18 ? static_cast<int64_t>(std::trunc(v)) : 0;
    };
    vgm_clip_to_frame(list, s, whole(std::fmin(x1, x2) - pad), whole(std::fmin(y1, y2) - pad),
                      whole(std::fmax(x1, x2) + pad), whole(std::fmax(y1, y2) + pad));
    ui_cmd_line(list, whole(x1), whole(y1), whole(x2), whole(y2), s->colour, width);
  }
  return 0;
}

ZAV_ENTRY int64_t VGM_FillRoundRect(uint64_t* args, uint64_t, uint64_t*) {
  vgm_state* s = vgm_record_of(args);
  if (s == nullptr) return 0;
  // The block holds x1, y1, x2, y2. Argument 3 is not read.
  const uint64_t* rect = BlockArg(args, 0);
  int64_t radius = ArgInt32(args, 1);
  const uint64_t corners = ArgWord(args, 2);
  s->colour = ColourOf(ArgWord(args, 4));
  if (rect == nullptr) return 0;
  ui_cmd_list* list = Recording();
  if (list == nullptr) return 0;
  const int64_t x1 = Int32Of(rect[0]), y1 = Int32Of(rect[1]);
  const int64_t x2 = Int32Of(rect[2]), y2 = Int32Of(rect[3]);
  vgm_clip_to_frame(list, s, x1, y1, x2, y2);
  const int64_t w = x2 - x1, h = y2 - y1;
  // The radius is cut to half the shorter side so that two corners on one side do not overlap: 10
  // by 30 with radius 8 gives 5. Reversed edges give a negative side, and the last test brings the
  // radius back to 0.
  if (w < 2 * radius) radius = w / 2;
  if (h < 2 * radius) radius = h / 2;
  if (radius < 0) radius = 0;
  // A corner whose bit is clear gets radius 0. With corners 12, only the first two radii passed
  // below can be non-zero.
  auto corner = [&](uint64_t bit) { return (corners & bit) != 0 ? radius : 0; };
  ui_cmd_round_rect(list, x1, y1, x2, y2, corner(8), corner(4), corner(2), corner(1), s->colour);
  return 0;
}

ZAV_ENTRY int64_t VGM_BackdropBlur(uint64_t* args, uint64_t, uint64_t* result) {
  vgm_state* s = vgm_record_of(args);
  // Set to 0 first so that each early return answers 0; it becomes 1 only after the blur has been
  // handed to the list.
  SetResult(result, 0);
  if (s == nullptr) return 0;
  const int64_t x1 = ArgInt32(args, 0), y1 = ArgInt32(args, 1);
  const int64_t x2 = ArgInt32(args, 2), y2 = ArgInt32(args, 3);
  const int64_t p5 = ArgInt32(args, 4), p6 = ArgInt32(args, 5);
  const uint32_t p7 = ColourOf(ArgWord(args, 6)), p8 = ColourOf(ArgWord(args, 7));
  const int64_t p9 = ArgInt32(args, 8);
  ui_cmd_list* list = Recording();
  if (list == nullptr || p6 <= 0 || x1 >= x2 || y1 >= y2) return 0;
  vgm_clip_to_frame(list, s, x1, y1, x2, y2);
  ui_cmd_backdrop_blur(list, x1, y1, x2, y2, p5, p6 * 16, p7, p8, p9 * 16);
  SetResult(result, 1);
  return 0;
}

ZAV_ENTRY int64_t VGM_DrawText(uint64_t* args, uint64_t, uint64_t*) {
  vgm_state* s = vgm_record_of(args);
  if (s == nullptr) return 0;
  const ScriptString text = ArgString(args, 5);
  vgm_draw_text_core(s, ArgInt32(args, 0), ArgInt32(args, 1), ArgInt32(args, 2), ArgInt32(args, 3),
                     ColourOf(ArgWord(args, 4)), text.bytes, text.bytes != nullptr ? text.length : 0,
                     0, 0);
  return 0;
}

ZAV_ENTRY int64_t VGM_DrawTextExt(uint64_t* args, uint64_t, uint64_t*) {
  vgm_state* s = vgm_record_of(args);
  if (s == nullptr) return 0;
  // The count is made signed so that Slice sees a negative one as empty instead of as a huge
  // length.
  const ScriptString part = Slice(ArgString(args, 5), ArgWord(args, 6), static_cast<int64_t>(ArgWord(args, 7)));
  vgm_draw_text_core(s, ArgInt32(args, 0), ArgInt32(args, 1), ArgInt32(args, 2), ArgInt32(args, 3),
                     ColourOf(ArgWord(args, 4)), part.bytes, part.length, 0, 0);
  return 0;
}

// DrawTextR and DrawTextRB: a block of seven words (x1, y1, x2, y2,
// colour, offset x, offset y), the text, start and count.
ZAV_ENTRY int64_t VGM_DrawTextR(uint64_t* args, uint64_t, uint64_t*) {
  vgm_state* s = vgm_record_of(args);
  const uint64_t* rect = BlockArg(args, 0);
  if (s == nullptr || rect == nullptr) return 0;
  const ScriptString part = Slice(ArgString(args, 1), ArgWord(args, 2), static_cast<int64_t>(ArgWord(args, 3)));
  vgm_draw_text_core(s, Int32Of(rect[0]), Int32Of(rect[1]), Int32Of(rect[2]), Int32Of(rect[3]),
                     ColourOf(rect[4]), part.bytes, part.length, Int32Of(rect[5]), Int32Of(rect[6]));
  return 0;
}

}  // extern "C"

namespace {

// The pixels converted for the record: every top byte inverted, or with
// `transparent` the key colour (low 24 bits) made fully transparent.
void DrawBitmap(uint64_t* args, bool transparent) {
  vgm_state* s = vgm_record_of(args);
  ui_cmd_list* list = Recording();
  const auto* pixels = reinterpret_cast<const uint32_t*>(vgm_arg_value(args, 0));
  const uint64_t* dest = BlockArg(args, 1);
  const uint64_t* source = BlockArg(args, 2);
  if (s == nullptr || list == nullptr || dest == nullptr || source == nullptr) return;
  const int64_t x1 = Int32Of(dest[0]), y1 = Int32Of(dest[1]), x2 = Int32Of(dest[2]), y2 = Int32Of(dest[3]);
  const int64_t sx = Int32Of(source[0]), sy = Int32Of(source[1]);
  const int64_t w = Int32Of(source[2]), h = Int32Of(source[3]);
  vgm_clip_to_frame(list, s, x1, y1, x2, y2);
  const int64_t n = w * h;
  // Two negative sizes have a positive product (-4 by -3 gives 12), so n alone is not enough. With
  // n and w both positive, h is positive too.
  if (n <= 0 || w <= 0 || pixels == nullptr) return;
  auto* copy = static_cast<uint32_t*>(platform_malloc(static_cast<uint64_t>(n) * 4));
  if (copy == nullptr) return;
  const uint32_t key = s->key_colour & 0xFFFFFF;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t p = pixels[i];
    // The script's own pixels stay unchanged. 0x00FF0000 becomes 0xFFFF0000; with `transparent`
    // and the key 0xFFFF00, 0x12FFFF00 becomes 0, because the top byte plays no part in the match.
    copy[i] = transparent && (p & 0xFFFFFF) == key ? 0 : p ^ 0xFF000000u;
  }
  ui_cmd_bitmap(list, x1, y1, x2, y2, copy, sx, sy, w, h);
  // The copy lives only until ui_cmd_bitmap returns.
  platform_free(copy);
}

}  // namespace

extern "C" {

ZAV_ENTRY int64_t VGM_DrawBitmap(uint64_t* args, uint64_t, uint64_t*) {
  DrawBitmap(args, false);
  return 0;
}

ZAV_ENTRY int64_t VGM_DrawBitmapTr(uint64_t* args, uint64_t, uint64_t*) {
  DrawBitmap(args, true);
  return 0;
}

ZAV_ENTRY int64_t VGM_GetTextWidth(uint64_t* args, uint64_t, uint64_t* result) {
  const vgm_state* s = vgm_record_of(args);
  const ScriptString text = ArgString(args, 0);
  SetResult(result, ui_font_text_width(vgm_current_font(s), text.bytes, text.length));
  return 0;
}

ZAV_ENTRY int64_t VGM_GetTextWidthExt(uint64_t* args, uint64_t, uint64_t* result) {
  const vgm_state* s = vgm_record_of(args);
  const ScriptString text = ArgString(args, 0);
  const uint64_t start = ArgWord(args, 1);
  int64_t width = 0;
  // Without a font, or with a start at or past the end, the answer is 0 and nothing is measured.
  if (start < text.length && vgm_current_font(s) != nullptr) {
    const ScriptString part = Slice(text, start, static_cast<int64_t>(ArgWord(args, 2)));
    width = ui_font_text_width(vgm_current_font(s), part.bytes, part.length);
  }
  SetResult(result, width);
  return 0;
}

ZAV_ENTRY int64_t VGM_GetCharWidth(uint64_t* args, uint64_t, uint64_t* result) {
  const vgm_state* s = vgm_record_of(args);
  int64_t width = 0;
  if (vgm_current_font(s) != nullptr) {
    // One byte, not one decoded character: index 1 of "abc" measures "b", and an index past the
    // end measures an empty slice.
    const ScriptString part = Slice(ArgString(args, 0), ArgWord(args, 1), 1);
    width = ui_font_text_width(vgm_current_font(s), part.bytes, part.length);
  }
  SetResult(result, width);
  return 0;
}

}  // extern "C"

namespace {

// A call does not tell the entry its row number, so the template fixes it at compile time and each
// row gets its own function.
template <uint64_t Row>
ZAV_ENTRY int64_t WarningMethod(uint64_t*, uint64_t, uint64_t* result) {
  const char* line = VgmMethodLine(Row);
  // "int GetRect int ptr ..." -> "GetRect"
  char name[64];
  uint64_t n = 0;
  const char* p = line;
  while (*p != 0 && *p != ' ') ++p;
  while (*p == ' ') ++p;
  while (p[n] != 0 && p[n] != ' ' && n + 1 < sizeof name) {
    name[n] = p[n];
    ++n;
  }
  name[n] = 0;
  vgm_warn_not_native(name, Row);
  SetResult(result, 0);
  return 0;
}

struct WarningRow {
  uint64_t row;
  VgmMethod entry;
};
// Has to hold each row that kVgmLines gives a signature but no entry: LineOf asks VgmWarningEntry
// for those, and a row missing here would get a null entry in the method table.
constexpr WarningRow kWarningRows[] = {
    {2, WarningMethod<2>},   {3, WarningMethod<3>},   {4, WarningMethod<4>},
    {5, WarningMethod<5>},   {6, WarningMethod<6>},   {16, WarningMethod<16>},
    {30, WarningMethod<30>}, {31, WarningMethod<31>}, {32, WarningMethod<32>},
    {33, WarningMethod<33>}, {35, WarningMethod<35>}, {37, WarningMethod<37>},
    {38, WarningMethod<38>},
};

}  // namespace

VgmMethod VgmWarningEntry(uint64_t row) {
  for (const WarningRow& w : kWarningRows) {
    if (w.row == row) return w.entry;
  }
  return nullptr;
}

}  // namespace zav
