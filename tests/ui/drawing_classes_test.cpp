// V_GM's recording, V_GPU's hand-over to a GPU target, and whole frames
// drawn from script-side calls to the window, compared with golden PNGs.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "memory/memory.h"
#include "tests/ui/font_fixtures.h"
#include "tests/ui/golden_image.h"
#include "tests/ui/method_call_fixture.h"
#include "tests/ui/render_fixture.h"
#include "ui/detail/vgm_methods.h"
#include "ui/ui.h"

using namespace zav;
using fx::Call;

namespace {

// A V_GM record with no font (each test sets what it needs).
struct Gm {
  vgm_state s{};
  Gm() { s.key_colour = 0x00FFFF00; }
};

// A V_GPU object.
struct Gpu {
  vgpu_state s{};
  int64_t Run(int64_t (*method)(uint64_t*, uint64_t, uint64_t*)) { return Call(&s).Run(method); }
  ~Gpu() {
    if (s.list != nullptr) {
      ui_cmd_free(s.list);
      platform_free(s.list);
    }
  }
};

// The records of a list as (code, fields...) rows of 32-bit words.
std::vector<std::vector<int32_t>> Records(const ui_cmd_list* l) {
  std::vector<std::vector<int32_t>> out;
  for (uint64_t at = 0; at < l->used_bytes;) {
    const uint64_t n = ui_cmd_record_length(l->data + at, l->used_bytes - at);
    if (n == 0) break;
    std::vector<int32_t> words(n / 4);
    std::memcpy(words.data(), l->data + at, n);
    out.push_back(words);
    at += n;
  }
  return out;
}

std::vector<int32_t> Head(const std::vector<int32_t>& r, size_t n) {
  return std::vector<int32_t>(r.begin(), r.begin() + static_cast<long>(std::min(n, r.size())));
}

struct Recording {
  ui_cmd_list list{};
  Recording() { vgm_set_record_target(&list, kVgmGpuFrameMode); }
  ~Recording() {
    vgm_set_record_target(nullptr, 0);
    ui_cmd_free(&list);
  }
};

using Rows = std::vector<std::vector<int32_t>>;

}  // namespace

TEST(VgmRecording, OutsideAFrameOnlyTheStateChanges) {
  Gm g;
  vgm_set_record_target(nullptr, 0);
  Call(&g.s).Int(0).Int(0).Int(4).Int(4).Int(0x123456).Run(VGM_FillRect);
  EXPECT_EQ(g.s.colour, 0x123456u);
  EXPECT_EQ(vgm_record_target(), nullptr);
}

TEST(VgmRecording, DrawCommandsFollowTheClipOfTheirBox) {
  Gm g;
  {
    // Without a frame no clip is recorded.
    Recording rec;
    Call(&g.s).Int(50).Int(50).Int(150).Int(150).Int(7).Run(VGM_FillRect);
    EXPECT_EQ(Records(&rec.list), (Rows{{14, 50, 50, 150, 150, 7}}));
  }
  Call(&g.s).Int(0).Int(0).Int(100).Int(100).Run(VGM_SetFrameRect);
  Recording rec;
  Call(&g.s).Int(50).Int(50).Int(150).Int(150).Int(7).Run(VGM_FillRect);
  Call(&g.s).Int(200).Int(200).Int(300).Int(300).Int(8).Run(VGM_FillRect);
  Call(&g.s).Int(10).Int(10).Int(20).Int(20).Int(9).Run(VGM_PaintRect);
  Call(&g.s).Dbl(0.5).Dbl(0.5).Dbl(10.7).Dbl(3.2).Dbl(1.0).Int(5).Run(VGM_DrawLine);
  const Rows r = Records(&rec.list);
  ASSERT_EQ(r.size(), 10u);  // the fill outside the frame has no clip
  const float one = 1.0f;
  int32_t w1;
  std::memcpy(&w1, &one, 4);
  EXPECT_EQ(r[0], (std::vector<int32_t>{31, 50, 50, 100, 100}));
  EXPECT_EQ(r[1], (std::vector<int32_t>{14, 50, 50, 150, 150, 7}));
  EXPECT_EQ(r[2], (std::vector<int32_t>{14, 200, 200, 300, 300, 8}));
  EXPECT_EQ(r[3], (std::vector<int32_t>{31, 10, 10, 20, 20}));
  EXPECT_EQ(r[4], (std::vector<int32_t>{30, 10, 10, 19, 10, 9, w1}));
  EXPECT_EQ(r[5], (std::vector<int32_t>{30, 19, 10, 19, 19, 9, w1}));
  EXPECT_EQ(r[6], (std::vector<int32_t>{30, 19, 19, 10, 19, 9, w1}));
  EXPECT_EQ(r[7], (std::vector<int32_t>{30, 10, 19, 10, 10, 9, w1}));
  EXPECT_EQ(r[8], (std::vector<int32_t>{31, 0, 0, 13, 6}));  // box (-2, -2, 13, 6) cut to the frame
  EXPECT_EQ(r[9], (std::vector<int32_t>{30, 0, 0, 10, 3, 5, w1}));
  EXPECT_EQ(g.s.colour, 5u);
}

TEST(VgmRecording, RoundRectanglesBlurBitmapsAndText) {
  Gm g;
  Recording rec;
  struct Radius {
    uint64_t bits;
    std::vector<int32_t> radii;
  } const radii[] = {{15, {5, 5, 5, 5}}, {9, {5, 0, 0, 5}}, {6, {0, 5, 5, 0}}};
  for (const Radius& c : radii) {
    ui_cmd_reset(&rec.list);
    uint64_t rect[4] = {0, 0, 10, 40};
    Call(&g.s).Ptr(rect).Int(8).Int(c.bits).Int(0).Int(0xFF00FF).Run(VGM_FillRoundRect);
    const Rows r = Records(&rec.list);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::vector<int32_t>(r[0].begin() + 5, r[0].begin() + 9), c.radii) << c.bits;
  }
  ui_cmd_reset(&rec.list);
  Call(&g.s).Ptr(nullptr).Int(8).Int(15).Int(0).Int(0x42).Run(VGM_FillRoundRect);
  EXPECT_EQ(g.s.colour, 0x42u);
  EXPECT_EQ(rec.list.used_bytes, 0u);

  // BackdropBlur records only with a strength and a proper box.
  EXPECT_EQ(Call(&g.s).Int(0).Int(0).Int(10).Int(10).Int(1).Int(0).Int(0).Int(0).Int(1).Run(VGM_BackdropBlur), 0);
  EXPECT_EQ(Call(&g.s).Int(5).Int(0).Int(5).Int(10).Int(1).Int(2).Int(0).Int(0).Int(1).Run(VGM_BackdropBlur), 0);
  EXPECT_EQ(rec.list.used_bytes, 0u);
  EXPECT_EQ(Call(&g.s).Int(0).Int(0).Int(10).Int(10).Int(1).Int(2).Int(3).Int(4).Int(5).Run(VGM_BackdropBlur), 1);
  EXPECT_EQ(Records(&rec.list), (Rows{{39, 0, 0, 10, 10, 1, 32, 3, 4, 80}}));

  // Bitmaps: the top byte inverted; with the key colour made transparent.
  const uint32_t pixels[3] = {0x00FFFF00u, 0x80FFFF00u, 0x00112233u};
  uint64_t dest[4] = {1, 2, 4, 3};
  uint64_t source[4] = {0, 0, 3, 1};
  for (int transparent = 0; transparent < 2; ++transparent) {
    ui_cmd_reset(&rec.list);
    Call(&g.s).Ptr(pixels).Ptr(dest).Ptr(source).Run(transparent ? VGM_DrawBitmapTr : VGM_DrawBitmap);
    const Rows r = Records(&rec.list);
    ASSERT_EQ(r.size(), 1u);
    const std::vector<int32_t> got(r[0].begin() + 11, r[0].end());
    const std::vector<int32_t> want =
        transparent ? std::vector<int32_t>{0, 0, static_cast<int32_t>(0xFF112233u)}
                    : std::vector<int32_t>{static_cast<int32_t>(0xFFFFFF00u), 0x7FFFFF00,
                                           static_cast<int32_t>(0xFF112233u)};
    EXPECT_EQ(got, want);
  }
  // A bitmap without pixels still gets its clip when the frame is set.
  Call(&g.s).Int(800).Int(600).Run(VGM_CheckBuf);
  ui_cmd_reset(&rec.list);
  Call(&g.s).Ptr(nullptr).Ptr(dest).Ptr(source).Run(VGM_DrawBitmap);
  EXPECT_EQ(Records(&rec.list), (Rows{{31, 1, 2, 4, 3}}));

  // Text: clip, then the record with the current font and the offsets of
  // DrawTextR; ranges outside the text are cut to it.
  ui_cmd_reset(&rec.list);
  ui_font_face* f = ui_font_open(fx::BasicFontFile().c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ASSERT_NE(f, nullptr);
  g.s.font = f;
  const auto font_word = reinterpret_cast<uint64_t>(f);
  uint64_t box[7] = {1, 2, 30, 40, 0xABCDEF, 3, 4};
  Call(&g.s).Ptr(box).Str("Hello").Int(1).Int(100).Run(VGM_DrawTextR);
  Call(&g.s).Int(0).Int(0).Int(5).Int(5).Int(1).Str("xy").Int(9).Int(1).Run(VGM_DrawTextExt);
  const Rows r = Records(&rec.list);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(Head(r[1], 11), (std::vector<int32_t>{20, 1, 2, 30, 40, 0xABCDEF, 3, 4,
                                                  static_cast<int32_t>(font_word),
                                                  static_cast<int32_t>(font_word >> 32), 4}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[1].data() + 11), 4), "ello");
  EXPECT_EQ(r[3][10], 0);
  EXPECT_EQ(g.s.colour, 0x42u);  // text leaves the colour
  // A current font closed since: the text is recorded without a font.
  ui_font_close(f);
  ui_cmd_reset(&rec.list);
  Call(&g.s).Int(0).Int(0).Int(5).Int(5).Int(1).Str("xy").Run(VGM_DrawText);
  const Rows closed = Records(&rec.list);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[1][8], 0);
  EXPECT_EQ(closed[1][9], 0);
}

TEST(VgmState, CheckBufAndSetFrameRect) {
  Gm g;
  Call(&g.s).Int(800).Int(600).Run(VGM_CheckBuf);
  Call(&g.s).Int(10).Int(10).Int(100).Int(50).Run(VGM_SetFrameRect);
  Call(&g.s).Int(800).Int(600).Run(VGM_CheckBuf);
  EXPECT_EQ(g.s.frame_left, 0);
  EXPECT_EQ(g.s.frame_right, 800);
  EXPECT_EQ(g.s.frame_bottom, 600);
  Call(&g.s).Int(10).Int(10).Int(800).Int(50).Run(VGM_SetFrameRect);
  Call(&g.s).Int(800).Int(600).Run(VGM_CheckBuf);
  EXPECT_EQ(g.s.frame_left, 10);
  EXPECT_EQ(g.s.frame_right, 810);
  EXPECT_EQ(g.s.frame_bottom, 60);
}

TEST(VgmMeasure, WidthsOfTextsAndCharacters) {
  Gm g;
  EXPECT_EQ(Call(&g.s).Str("ab").Run(VGM_GetTextWidth), 0);  // no font
  ui_font_face* f = ui_font_open(fx::BasicFontFile().c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ASSERT_NE(f, nullptr);
  g.s.font = f;
  EXPECT_EQ(Call(&g.s).Str("ab").Run(VGM_GetTextWidth), ui_font_text_width(f, "ab", 2));
  EXPECT_EQ(Call(&g.s).Str("ab").Int(2).Int(1).Run(VGM_GetTextWidthExt), 0);
  EXPECT_EQ(Call(&g.s).Str("ab").Int(1).Int(5).Run(VGM_GetTextWidthExt), ui_font_text_width(f, "b", 1));
  EXPECT_EQ(Call(&g.s).Str("ab").Int(0).Run(VGM_GetCharWidth), ui_font_text_width(f, "a", 1));
  EXPECT_EQ(Call(&g.s).Str("ab").Int(7).Run(VGM_GetCharWidth), 0);
  ui_font_close(f);
  // The handle is gone: the record's font is no font now.
  EXPECT_EQ(Call(&g.s).Str("ab").Run(VGM_GetTextWidth), 0);
  EXPECT_EQ(Call(&g.s).Str("ab").Int(0).Run(VGM_GetCharWidth), 0);
}

TEST(VgmWarnings, EachRowWarnsOnce) {
  Gm g;
  VgmMethod glyph = nullptr, glyph32 = nullptr;
  for (const uint64_t* m = VgmClassDescriptor()->Methods; m[0] != 0; m += 2) {
    const std::string line = reinterpret_cast<const char*>(m[0]);
    if (line.rfind("int GetGlyph ", 0) == 0) glyph = reinterpret_cast<VgmMethod>(m[1]);
    if (line.rfind("int GetGlyph32 ", 0) == 0) glyph32 = reinterpret_cast<VgmMethod>(m[1]);
  }
  ASSERT_NE(glyph, nullptr);
  int64_t result = -1;
  EXPECT_EQ(fx::StderrOf([&] { result = Call(&g.s).Run(glyph); }),
            "V_GM.GetGlyph: not in the native UI engine yet\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fx::StderrOf([&] { Call(&g.s).Run(glyph); }), "");
  EXPECT_EQ(fx::StderrOf([&] { Call(&g.s).Run(glyph32); }),
            "V_GM.GetGlyph32: not in the native UI engine yet\n");
}

TEST(VgpuFrames, FullAndPartialUpdates) {
  ui_gpu_target* t = ui_gpu_target_new();
  ASSERT_NE(t, nullptr);
  Gpu gpu;
  Gm g;
  EXPECT_EQ(gpu.Run(VGPU_BeginFrame), 0);  // before Init
  EXPECT_EQ(gpu.Run(VGPU_EndFrame), 0);
  EXPECT_EQ(gpu.Run(VGPU_Init), 1);
  EXPECT_EQ(gpu.Run(VGPU_GetBackend), 1);

  // Without a target: the count, and the frame goes nowhere.
  ui_gpu_target_set_current(nullptr);
  EXPECT_EQ(gpu.Run(VGPU_SetFullRepaint), 1);
  EXPECT_EQ(gpu.Run(VGPU_BeginFrame), 1);
  Call(&g.s).Int(0).Int(0).Int(1).Int(1).Int(1).Run(VGM_FillRect);
  EXPECT_EQ(gpu.Run(VGPU_EndFrame), 1);

  ui_gpu_target_set_current(t);
  auto frame = [&](int fills, bool dirty, int64_t l, int64_t tp, int64_t r, int64_t b) {
    gpu.Run(VGPU_BeginFrame);
    for (int i = 0; i < fills; ++i) Call(&g.s).Int(0).Int(0).Int(2).Int(2).Int(i).Run(VGM_FillRect);
    if (dirty) Call(&gpu.s).Int(l).Int(tp).Int(r).Int(b).Run(VGPU_SetDirtyRect);
    return gpu.Run(VGPU_EndFrame);
  };
  // The first frame on a new target is a full update, small as it is.
  EXPECT_EQ(frame(1, false, 0, 0, 0, 0), 1);
  EXPECT_EQ(t->full_pending, 1);
  EXPECT_EQ(t->has_full, 1);
  EXPECT_EQ(t->needs_full, 0);
  EXPECT_EQ(t->full_list->used_bytes, 24u);
  // Later frames are partial; two before the render thread runs are joined.
  t->full_pending = 0;
  EXPECT_EQ(frame(2, true, 10, 10, 20, 20), 2);
  EXPECT_EQ(frame(1, true, 5, 15, 12, 30), 1);
  EXPECT_EQ(t->partial_pending, 1);
  EXPECT_EQ(t->partial_list->used_bytes, 72u);
  EXPECT_EQ(t->partial_list->cmd_count, 3u);
  EXPECT_EQ(t->dirty_left, 5);
  EXPECT_EQ(t->dirty_top, 10);
  EXPECT_EQ(t->dirty_right, 20);
  EXPECT_EQ(t->dirty_bottom, 30);
  // Drawn: the next partial replaces the list and the rectangle.
  t->partial_pending = 0;
  EXPECT_EQ(frame(1, true, 1, 2, 3, 4), 1);
  EXPECT_EQ(t->partial_list->used_bytes, 24u);
  EXPECT_EQ(t->dirty_right, 3);

  // A requested full update: a small frame after a large full image is
  // partial and the request is dropped; at exactly 1024 bytes it is full.
  struct Threshold {
    uint64_t full_bytes, frame_bytes;
    bool full;
  } const thresholds[] = {{1032, 24, false}, {1032, 1024, true}, {1024, 24, true}};
  for (const Threshold& c : thresholds) {
    ui_cmd_reset(t->full_list);
    (void)ui_cmd_append(t->full_list, c.full_bytes);
    t->partial_pending = 0;
    t->full_pending = 0;
    gpu.Run(VGPU_SetFullRepaint);
    EXPECT_EQ(t->needs_full, 1);
    gpu.Run(VGPU_BeginFrame);
    std::memset(ui_cmd_append(gpu.s.list, c.frame_bytes), 0, c.frame_bytes);
    gpu.Run(VGPU_EndFrame);
    EXPECT_EQ(t->full_pending, c.full ? 1 : 0) << c.full_bytes << " " << c.frame_bytes;
    EXPECT_EQ(t->partial_pending, c.full ? 0 : 1) << c.full_bytes << " " << c.frame_bytes;
    EXPECT_EQ(t->needs_full, 0);
  }

  // A dirty rectangle stays until an EndFrame of an active frame uses it.
  Call(&gpu.s).Int(1).Int(1).Int(2).Int(2).Run(VGPU_SetDirtyRect);
  EXPECT_EQ(gpu.Run(VGPU_Disable), 1);
  EXPECT_EQ(gpu.Run(VGPU_EndFrame), 0);
  EXPECT_EQ(gpu.s.dirty_set, 1);

  // IsActive: only while active and after the render thread built its
  // shaders while this record was current.
  gpu.Run(VGPU_BeginFrame);
  EXPECT_EQ(gpu.Run(VGPU_IsActive), 0);
  VGPU_SetFrameOk(1);
  EXPECT_EQ(gpu.Run(VGPU_IsActive), 1);
  gpu.Run(VGPU_Disable);
  EXPECT_EQ(gpu.Run(VGPU_IsActive), 0);
  VGPU_SetFrameOk(0);  // no current record: nothing changes
  EXPECT_EQ(gpu.s.frame_ok, 1);
  ui_gpu_target_set_current(nullptr);
}

using fx::ExpectGolden;

// A frame drawn by V_GM through V_GPU, a render thread and the window:
// fills (one half transparent), a line, a rounded rectangle, a bitmap and
// a text, clipped by the frame rectangle; then a partial frame over it.
TEST(GoldenFrames, AFullFrameAndAPartialOneOverIt) {
  fx::RenderThread thread(40, 24);
  ui_gpu_target* t = ui_gpu_target_new();
  ASSERT_NE(t, nullptr);
  ui_gpu_target_set_current(t);
  Gpu gpu;
  Gm g;
  ui_font_face* f = ui_font_open(fx::BasicFontFile().c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ASSERT_NE(f, nullptr);
  g.s.font = f;
  gpu.Run(VGPU_Init);
  gpu.Run(VGPU_BeginFrame);
  Call(&g.s).Int(40).Int(24).Run(VGM_CheckBuf);
  Call(&g.s).Int(0).Int(0).Int(40).Int(24).Int(0x203040).Run(VGM_FillRect);
  Call(&g.s).Int(2).Int(2).Int(14).Int(10).Int(0xFF0000).Run(VGM_FillRect);
  Call(&g.s).Int(8).Int(6).Int(20).Int(14).Int(0x800000FF).Run(VGM_FillRect);
  Call(&g.s).Dbl(0).Dbl(20).Dbl(39).Dbl(20).Dbl(2).Int(0x00FF00).Run(VGM_DrawLine);
  uint64_t rr[4] = {22, 2, 38, 12};
  Call(&g.s).Ptr(rr).Int(4).Int(15).Int(0).Int(0xFFFF00).Run(VGM_FillRoundRect);
  const uint32_t pix[4] = {0x00FFFFFFu, 0x00000000u, 0x00FF00FFu, 0x0000FFFFu};
  uint64_t dest[4] = {30, 14, 32, 16};
  uint64_t src[4] = {0, 0, 2, 2};
  Call(&g.s).Ptr(pix).Ptr(dest).Ptr(src).Run(VGM_DrawBitmap);
  Call(&g.s).Int(0).Int(8).Int(40).Int(24).Run(VGM_SetFrameRect);
  Call(&g.s).Int(2).Int(6).Int(30).Int(20).Int(0xFFFFFF).Str("Hob").Run(VGM_DrawText);
  EXPECT_EQ(gpu.Run(VGPU_EndFrame), 14);
  EXPECT_EQ(ui_frame_exec(t, 40, 24, 0, 0, 40, 24), 1);
  EXPECT_EQ(ui_egl_present(), 1);
  const gpu::Texture* shown = thread.layer->shown;
  // The rules the image must keep, beside the golden file.
  EXPECT_EQ(gpu::TexelAt(shown, 0, 0), 0xFF203040u);
  EXPECT_EQ(gpu::TexelAt(shown, 3, 3), 0xFFFF0000u);
  EXPECT_EQ(gpu::TexelAt(shown, 10, 8), 0xBF7F0080u);  // half blue over red
  EXPECT_EQ(gpu::TexelAt(shown, 10, 19), 0xFF00FF00u);
  EXPECT_EQ(gpu::TexelAt(shown, 10, 21), 0xFF203040u);
  EXPECT_EQ(gpu::TexelAt(shown, 30, 7), 0xFFFFFF00u);
  EXPECT_EQ(gpu::TexelAt(shown, 30, 14), 0xFFFFFFFFu);  // bitmap's first pixel, made opaque
  EXPECT_EQ(gpu::TexelAt(shown, 31, 15), 0xFF00FFFFu);
  ExpectGolden(shown, "frame_full.png");

  // A partial frame: only the dirty rectangle changes.
  Call(&g.s).Int(0).Int(0).Int(40).Int(24).Run(VGM_SetFrameRect);
  gpu.Run(VGPU_BeginFrame);
  Call(&g.s).Int(0).Int(0).Int(40).Int(24).Int(0xFFFFFF).Run(VGM_FillRect);
  Call(&gpu.s).Int(4).Int(4).Int(12).Int(8).Run(VGPU_SetDirtyRect);
  EXPECT_EQ(gpu.Run(VGPU_EndFrame), 2);
  EXPECT_EQ(t->partial_pending, 1);
  EXPECT_EQ(ui_frame_exec(t, 40, 24, 0, 0, 40, 24), 1);
  EXPECT_EQ(ui_egl_present(), 1);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 3, 3), 0xFFFF0000u);
  ExpectGolden(thread.layer->shown, "frame_partial.png");
  // Drawn into a larger window at (4, 2): black around it.
  gpu::SetDrawableSize(thread.layer, 48, 28);
  EXPECT_EQ(ui_frame_exec(t, 40, 24, 4, 2, 48, 28), 1);
  EXPECT_EQ(ui_egl_present(), 1);
  ExpectGolden(thread.layer->shown, "frame_offset.png");
  gpu.Run(VGPU_Disable);
  ui_gpu_target_set_current(nullptr);
  ui_font_close(f);
}

// PaintRect outlines every pixel from (x1, y1) to (x2 - 1, y2 - 1) and
// nothing else: its four 1-wide lines light both of their end pixels and
// stay inside the clip it records (and inside the rectangle without one).
TEST(GoldenFrames, PaintRectLightsItsWholeOutlineInsideTheRectangle) {
  fx::RenderThread thread(300, 100);
  fx::Renderer ren;
  struct Box {
    int64_t x1, y1, x2, y2;
  } const boxes[] = {{140, 20, 280, 80}, {10, 10, 20, 20}, {0, 0, 5, 5}, {50, 30, 51, 40}, {60, 85, 70, 86}};
  for (const bool framed : {true, false}) {
    Gm g;
    if (framed) Call(&g.s).Int(0).Int(0).Int(300).Int(100).Run(VGM_SetFrameRect);
    Recording rec;
    for (const Box& b : boxes) Call(&g.s).Int(b.x1).Int(b.y1).Int(b.x2).Int(b.y2).Int(0xFFFFFF).Run(VGM_PaintRect);
    ui_exec_cache_pass(&ren.r, &rec.list, 300, 100, 1, 0, 0, 0, 0);
    int64_t wrong = 0;
    for (int64_t y = 0; y < 100; ++y) {
      for (int64_t x = 0; x < 300; ++x) {
        bool outline = false;
        for (const Box& b : boxes) {
          const int64_t r = b.x2 - 1, bottom = b.y2 - 1;
          const bool across = x >= b.x1 && x <= r && (y == b.y1 || y == bottom);
          const bool down = y >= b.y1 && y <= bottom && (x == b.x1 || x == r);
          outline = outline || across || down;
        }
        const uint32_t got = gpu::TexelAt(ren.r.cache_texture, static_cast<uint64_t>(x), static_cast<uint64_t>(y));
        const uint32_t want = outline ? 0xFFFFFFFFu : 0xFF000000u;
        if (got != want && ++wrong <= 8) ADD_FAILURE() << "framed " << framed << " (" << x << ", " << y << ")";
      }
    }
    EXPECT_EQ(wrong, 0) << "framed " << framed;
    if (framed) ExpectGolden(ren.r.cache_texture, "paint_rect.png");
  }
}
