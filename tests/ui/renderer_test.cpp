// The command interpreter, its primitives and glyph atlas, the passes and
// the frame executor, on the CPU device: what reaches the encoder and the
// pixels that come out.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/font_fixtures.h"
#include "tests/ui/render_fixture.h"
#include "ui/ui.h"

using namespace zav;
using fx::OpenPass;
using fx::Renderer;
using fx::RenderThread;

namespace {

uint32_t Px(const ui_renderer& r, int x, int y) {
  return gpu::TexelAt(r.cache_texture, static_cast<uint64_t>(x), static_cast<uint64_t>(y));
}

// Appends a record of `code` with `length` bytes, the rest zero.
void Raw(ui_cmd_list* l, uint32_t code, uint64_t length) {
  uint8_t* out = ui_cmd_append(l, length);
  std::memset(out, 0, length);
  std::memcpy(out, &code, 4);
}

struct List {
  ui_cmd_list l{};
  ~List() { ui_cmd_free(&l); }
  ui_cmd_list* operator->() { return &l; }
  ui_cmd_list* get() { return &l; }
};

gpu::ScissorRect Scissor(const OpenPass& p) { return p.E()->scissor; }
bool Same(gpu::ScissorRect a, gpu::ScissorRect b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

TEST(RenderNumbers, HalfFloatsClipSpaceColoursAndRadii) {
  uint32_t minus_zero = 0x80000000u, subnormal = 0x00000001u, top_exponent = 0x7F800000u;
  EXPECT_EQ(ui_double_from_f32bits(minus_zero), 0.0);
  EXPECT_FALSE(std::signbit(ui_double_from_f32bits(minus_zero)));
  EXPECT_EQ(ui_double_from_f32bits(subnormal), 0.0);
  EXPECT_TRUE(std::isfinite(ui_double_from_f32bits(top_exponent)));
  EXPECT_EQ(ui_double_from_f32bits(ui_f32bits_from_double(-2.5)), -2.5);
  EXPECT_EQ(ui_int_from_i32(0x1FFFFFFFFull), -1);

  ui_renderer r{};
  r.target_right = 200;
  r.target_bottom = 100;
  EXPECT_EQ(ui_exec_ndc_x(&r, 0), -1);
  EXPECT_EQ(ui_exec_ndc_x(&r, 100), 0);
  EXPECT_EQ(ui_exec_ndc_x(&r, 200), 1);
  EXPECT_EQ(ui_exec_ndc_y(&r, 0), 1);
  EXPECT_EQ(ui_exec_ndc_y(&r, 100), -1);
  r.target_right = 0;
  EXPECT_EQ(ui_exec_ndc_x(&r, 1), 1);  // a width of 0 counts as 1

  struct Colour {
    uint32_t in;
    float r, g, b, a;
  } const colours[] = {{0x00FF8000u, 1, 128 / 255.0f, 0, 1},
                       {0x80000000u, 0, 0, 0, 128 / 255.0f},
                       {0xFF0000FFu, 0, 0, 1, 1}};
  for (const Colour& c : colours) {
    float f[4];
    ui_exec_colour(c.in, f);
    EXPECT_FLOAT_EQ(f[0], c.r);
    EXPECT_FLOAT_EQ(f[1], c.g);
    EXPECT_FLOAT_EQ(f[2], c.b);
    EXPECT_FLOAT_EQ(f[3], c.a);
  }
  EXPECT_EQ(ui_exec_clamp_radius(-5, 10), 0);
  EXPECT_EQ(ui_exec_clamp_radius(15, 10), 10);
  EXPECT_EQ(ui_exec_clamp_radius(7, 10), 7);
}

// Scissor requests on a 100 x 100 cache: clamped to the cache, or, when
// nothing is left, draws suppressed and the scissor as it was.
TEST(RenderScissor, RequestsAreClampedOrSuppressDrawing) {
  RenderThread thread;
  Renderer ren;
  struct Case {
    int64_t x, y, w, h;
    bool suppressed;
    gpu::ScissorRect expected;
  } const cases[] = {{-10, 5, 30, 10, false, {0, 5, 20, 10}},
                     {90, 0, 30, 10, false, {90, 0, 10, 10}},
                     {120, 0, 30, 10, true, {0, 0, 100, 100}},
                     {10, 10, 0, 5, true, {0, 0, 100, 100}}};
  for (const Case& c : cases) {
    OpenPass pass(&ren.r, 100, 100);
    ui_exec_set_scissor(&ren.r, c.x, c.y, c.w, c.h);
    EXPECT_EQ(ren.r.draw_suppressed, c.suppressed ? 1 : 0) << c.x;
    EXPECT_TRUE(Same(Scissor(pass), c.expected)) << c.x;
  }
}

// Clip records: a clip replaces the one before it; during a partial pass
// it is cut to the dirty rectangle; one with nothing visible suppresses
// the draws that follow until a visible one comes.
TEST(RenderClip, ClipRecordsSetTheScissor) {
  RenderThread thread;
  Renderer ren;
  struct Case {
    int64_t active;
    int64_t clip[4];  // left, top, right, bottom
    bool suppressed;
    gpu::ScissorRect expected;
  } const cases[] = {
      {0, {10, 20, 30, 60}, false, {10, 20, 20, 40}},
      {0, {10, 10, 5, 20}, true, {0, 0, 200, 200}},
      {1, {0, 0, 1000, 1000}, false, {100, 100, 50, 50}},
      {1, {120, 0, 130, 500}, false, {120, 100, 10, 50}},
      {1, {0, 0, 50, 50}, true, {0, 0, 200, 200}},
  };
  for (const Case& c : cases) {
    OpenPass pass(&ren.r, 200, 200);
    ren.r.clip_active = c.active;
    ren.r.clip_x = 100;
    ren.r.clip_y = 100;
    ren.r.clip_w = 50;
    ren.r.clip_h = 50;
    List l;
    ui_cmd_clip(l.get(), c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
    ui_exec(&ren.r, l.get(), 0, 0, 200, 200);
    EXPECT_EQ(ren.r.draw_suppressed, c.suppressed ? 1 : 0) << c.clip[0] << "," << c.clip[2];
    EXPECT_TRUE(Same(Scissor(pass), c.expected)) << c.clip[0] << "," << c.clip[2];
    ren.r.clip_active = 0;
  }
  // Suppressed until a visible clip: only the last fill shows.
  List l;
  ui_cmd_clip(l.get(), 10, 10, 5, 20);
  ui_cmd_fill_rect(l.get(), 0, 0, 4, 4, 0xFFFFFF);
  ui_cmd_clip(l.get(), 0, 0, 200, 200);
  ui_cmd_fill_rect(l.get(), 8, 8, 10, 10, 0xFF0000);
  ui_exec_cache_pass(&ren.r, l.get(), 200, 200, 1, 0, 0, 0, 0);
  EXPECT_EQ(Px(ren.r, 1, 1), 0xFF000000u);
  EXPECT_EQ(Px(ren.r, 9, 9), 0xFFFF0000u);
}

TEST(RenderWalk, AnUnknownCodeEndsTheWalkWithOneMessage) {
  RenderThread thread;
  Renderer ren;
  List l;
  ui_cmd_fill_rect(l.get(), 0, 0, 4, 4, 0x00FF00);
  Raw(l.get(), 99, 24);
  ui_cmd_fill_rect(l.get(), 4, 0, 8, 4, 0x0000FF);
  const std::string err = fx::StderrOf([&] { ui_exec_cache_pass(&ren.r, l.get(), 16, 8, 1, 0, 0, 0, 0); });
  EXPECT_EQ(err, "ui_exec: unknown cmd 99\n");
  EXPECT_EQ(Px(ren.r, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(Px(ren.r, 5, 1), 0xFF000000u);  // not read
  List neg;
  Raw(neg.get(), 0xFFFFFFF0u, 4);
  EXPECT_EQ(fx::StderrOf([&] { ui_exec_cache_pass(&ren.r, neg.get(), 16, 8, 1, 0, 0, 0, 0); }),
            "ui_exec: unknown cmd -16\n");
}

// Codes without a drawing are stepped over by their fixed lengths; a walk
// that ends with a 52-byte code-44 record ends exactly at the list's end.
TEST(RenderWalk, CodesWithoutDrawingAreSteppedOver) {
  RenderThread thread;
  Renderer ren;
  List l;
  struct Skip {
    uint32_t code;
    uint64_t length;
  } const skips[] = {{32, 24}, {33, 36}, {34, 44}, {37, 32}, {38, 32}, {39, 40}, {40, 4},
                     {41, 20}, {42, 20}, {43, 36}, {45, 44}, {46, 4},  {47, 12}, {48, 24},
                     {49, 44}};
  for (const Skip& s : skips) Raw(l.get(), s.code, s.length);
  ui_cmd_fill_rect(l.get(), 0, 0, 2, 2, 0xFFFFFF);
  Raw(l.get(), 44, 52);
  const uint64_t draws = thread.Counts().draws;
  EXPECT_EQ(fx::StderrOf([&] { ui_exec_cache_pass(&ren.r, l.get(), 8, 8, 1, 0, 0, 0, 0); }), "");
  EXPECT_EQ(thread.Counts().draws, draws + 1);
  EXPECT_EQ(Px(ren.r, 1, 1), 0xFFFFFFFFu);
}

TEST(RenderPrimitives, PipelinesInlineBytesBuffersAndSuppression) {
  RenderThread thread;
  Renderer ren;
  OpenPass pass(&ren.r, 32, 32);
  gpu::Counters& c = thread.Counts();
  const uint64_t sets = c.pipeline_sets;
  ui_exec_use_pipeline(&ren.r, ren.r.pso_rect);
  ui_exec_use_pipeline(&ren.r, ren.r.pso_rect);
  EXPECT_EQ(c.pipeline_sets, sets + 1);

  std::vector<float> v(129 * 8, 0.0f);
  const uint64_t inline_sends = c.vertex_bytes, buffers = c.vertex_buffers, draws = c.draws;
  ui_exec_draw(&ren.r, v.data(), 128);
  EXPECT_EQ(c.vertex_bytes, inline_sends + 1);
  EXPECT_EQ(c.vertex_buffers, buffers);
  ui_exec_draw(&ren.r, v.data(), 129);
  EXPECT_EQ(c.vertex_buffers, buffers + 1);
  EXPECT_EQ(c.draws, draws + 2);
  ren.r.draw_suppressed = 1;
  ui_exec_draw(&ren.r, v.data(), 6);
  EXPECT_EQ(c.draws, draws + 2);
  EXPECT_EQ(c.vertex_bytes, inline_sends + 1);
}

TEST(RenderPrimitives, LinesAndRoundRectangles) {
  RenderThread thread;
  Renderer ren;
  {
    List l;
    ui_cmd_line(l.get(), 0, 10, 100, 10, 0xFFFFFF, 2.0);
    ui_cmd_line(l.get(), 10, 3, 10, 3, 0xFF0000, 4.0);  // no length: nothing
    ui_exec_cache_pass(&ren.r, l.get(), 120, 20, 1, 0, 0, 0, 0);
    for (int y = 0; y < 20; ++y) {
      const uint32_t want = (y == 9 || y == 10) ? 0xFFFFFFFFu : 0xFF000000u;
      EXPECT_EQ(Px(ren.r, 50, y), want) << y;
    }
    EXPECT_EQ(Px(ren.r, 10, 3), 0xFF000000u);
  }
  // Radius 100 on a 40 x 20 rectangle is 10 at every corner whose field is
  // 100; the other corners are square.
  OpenPass pass(&ren.r, 120, 20);
  List l;
  ui_cmd_round_rect(l.get(), 0, 0, 40, 20, 100, 0, 100, -3, 0xFFFFFF);
  ui_exec(&ren.r, l.get(), 0, 0, 120, 20);
  float args[12];
  std::memcpy(args, pass.E()->fragment_bytes, sizeof args);
  EXPECT_EQ(args[4], 40);
  EXPECT_EQ(args[5], 20);
  EXPECT_EQ(args[8], 10);
  EXPECT_EQ(args[9], 0);
  EXPECT_EQ(args[10], 10);
  EXPECT_EQ(args[11], 0);
  EXPECT_EQ(Px(ren.r, 0, 0), 0xFF000000u);     // top-left rounded away
  EXPECT_EQ(Px(ren.r, 37, 2), 0xFFFFFFFFu);    // top-right square
  EXPECT_EQ(Px(ren.r, 20, 10), 0xFFFFFFFFu);   // inside
  EXPECT_EQ(Px(ren.r, 39, 19), 0xFF000000u);   // bottom-right rounded away
}

TEST(GlyphAtlas, ShelvesLimitsAndCoverage) {
  ui_glyph_atlas* a = ui_atlas_new();
  ASSERT_NE(a, nullptr);
  std::vector<double> cov(1100 * 30, 1.0);
  ui_atlas_slot* first = ui_atlas_add(a, 8, cov.data(), 10, 20);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tex_left, 0);
  ui_atlas_slot* second = ui_atlas_add(a, 16, cov.data(), 5, 3);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->tex_left, 11.0 / 1024);
  EXPECT_EQ(ui_atlas_find(a, 16), second);
  EXPECT_EQ(ui_atlas_find(a, 24), nullptr);
  EXPECT_EQ(ui_atlas_find(a, 0), nullptr);
  // An entry that does not fit the rest of the shelf starts a new shelf one
  // row below the tallest entry of the old one.
  ui_atlas_slot* wide = ui_atlas_add(a, 24, cov.data(), 1010, 4);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->tex_left, 0);
  EXPECT_EQ(wide->tex_top, 21.0 / 1024);
  // Wider than the atlas: refused before anything changes.
  const int64_t shelf_x = a->shelf_x, shelf_y = a->shelf_y, slots = a->slot_count;
  EXPECT_EQ(ui_atlas_add(a, 32, cov.data(), 1025, 2), nullptr);
  EXPECT_EQ(a->shelf_x, shelf_x);
  EXPECT_EQ(a->shelf_y, shelf_y);
  EXPECT_EQ(a->slot_count, slots);
  EXPECT_NE(ui_atlas_add(a, 40, cov.data(), 1024, 2), nullptr);
  // Reaching below row 1024: refused, no pixel or slot changes.
  a->dirty = 0;
  const std::vector<uint8_t> before(a->pixels, a->pixels + 1024 * 1024);
  const int64_t count = a->slot_count;
  EXPECT_EQ(ui_atlas_add(a, 48, cov.data(), 4, 1000), nullptr);
  EXPECT_EQ(a->slot_count, count);
  EXPECT_EQ(a->dirty, 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), a->pixels));

  ui_atlas_clear(a);
  const double values[3] = {1.2, -0.1, 0.5};
  ui_atlas_slot* s = ui_atlas_add(a, 56, values, 3, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(a->pixels[0], 255);
  EXPECT_EQ(a->pixels[1], 0);
  EXPECT_EQ(a->pixels[2], 127);
  // The 4097th entry is refused with room to spare.
  ui_atlas_clear(a);
  for (uint64_t i = 0; i < kUiAtlasSlots; ++i) ASSERT_NE(ui_atlas_add(a, 8 * (i + 1), values, 1, 1), nullptr) << i;
  EXPECT_EQ(ui_atlas_add(a, 8 * 5000, values, 1, 1), nullptr);
}

TEST(GlyphAtlas, UploadsMakeTheTextureThenWait) {
  RenderThread thread;
  ui_glyph_atlas* a = ui_atlas_new();
  ASSERT_NE(a, nullptr);
  gpu::Counters& c = thread.Counts();
  ui_egl_current()->last_cb = gpu::NewCommandBuffer(ui_egl_current()->queue);
  const uint64_t waits = c.waits;
  ui_atlas_upload(a);  // clean: nothing
  EXPECT_EQ(a->texture, nullptr);
  const double one = 1.0;
  ASSERT_NE(ui_atlas_add(a, 8, &one, 1, 1), nullptr);
  ui_atlas_upload(a);
  ASSERT_NE(a->texture, nullptr);
  EXPECT_EQ(c.waits, waits);
  EXPECT_EQ(a->texture->bytes[0], 255);
  ASSERT_NE(ui_atlas_add(a, 16, &one, 1, 1), nullptr);
  ui_atlas_upload(a);
  EXPECT_EQ(c.waits, waits + 1);
  EXPECT_EQ(a->dirty, 0);
  platform_free(ui_egl_current()->last_cb);
  ui_egl_current()->last_cb = nullptr;
}

namespace {

// The starting columns of the covered runs of row y.
std::vector<int> Runs(const ui_renderer& r, int y) {
  std::vector<int> starts;
  bool in = false;
  for (int x = 0; x < r.cache_width; ++x) {
    const bool lit = (Px(r, x, y) & 0xFFFFFF) != 0;
    if (lit && !in) starts.push_back(x);
    in = lit;
  }
  return starts;
}

struct TextFace {
  ui_font_face* face = ui_font_open(fx::BasicFontFile().c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ~TextFace() { ui_font_close(face); }
};

}  // namespace

// A tab advances four widths of the letter o; a line feed moves nothing,
// and ends the kerning pair (a, b); a text of spaces draws nothing.
TEST(RenderText, TabsLineFeedsAndSpaces) {
  RenderThread thread;
  Renderer ren;
  TextFace f;
  ASSERT_NE(f.face, nullptr);
  const int64_t o_width = ui_font_glyph(f.face, 'o')->width;
  struct Case {
    const char* text;
    int64_t gap;
  } const cases[] = {{"a\tb", 5 + 4 * o_width}, {"a\nb", 5}, {"ab", 4}};
  for (const Case& c : cases) {
    List l;
    ui_cmd_text(l.get(), 2, 0, 100, 20, 0xFFFFFF, 0, 0, f.face, c.text, std::strlen(c.text));
    ui_exec_cache_pass(&ren.r, l.get(), 80, 16, 1, 0, 0, 0, 0);
    // Row 6 meets a first, row 2 only the taller b.
    const std::vector<int> a_runs = Runs(ren.r, 6), b_runs = Runs(ren.r, 2);
    ASSERT_FALSE(a_runs.empty() || b_runs.empty()) << c.text;
    EXPECT_EQ(b_runs[0] - a_runs[0], c.gap) << c.text;
  }
  List spaces;
  ui_cmd_text(spaces.get(), 0, 0, 10, 10, 0xFFFFFF, 0, 0, f.face, "   ", 3);
  const uint64_t draws = thread.Counts().draws;
  ui_exec_cache_pass(&ren.r, spaces.get(), 80, 16, 1, 0, 0, 0, 0);
  EXPECT_EQ(thread.Counts().draws, draws);
}

// A text whose glyphs do not all fit clears the atlas once and lays the
// whole text out again against the cleared atlas.
TEST(RenderText, AFullAtlasIsClearedOnceAndTheTextLaidOutAgain) {
  RenderThread thread;
  Renderer ren;
  TextFace f;
  ren.r.glyph_atlas = ui_atlas_new();
  ui_glyph_atlas* a = ren.r.glyph_atlas;
  // Fill every slot with entries no text refers to.
  const double one = 1.0;
  for (uint64_t i = 0; i < kUiAtlasSlots; ++i) ASSERT_NE(ui_atlas_add(a, 8 * (i + 1), &one, 1, 1), nullptr);
  List l;
  ui_cmd_text(l.get(), 0, 0, 40, 16, 0xFFFFFF, 0, 0, f.face, "a b", 3);
  ui_exec_cache_pass(&ren.r, l.get(), 40, 16, 1, 0, 0, 0, 0);
  EXPECT_EQ(a->slot_count, 2);
  EXPECT_NE(ui_atlas_find(a, reinterpret_cast<uint64_t>(ui_font_glyph(f.face, 'a')->bitmap)), nullptr);
  EXPECT_EQ(Runs(ren.r, 6).size(), 2u);
}

// Each text is drawn as it is replayed: a later text of the same pass that
// clears the atlas leaves the glyphs drawn before it as they were.
TEST(RenderText, AnAtlasClearLaterInThePassKeepsEarlierTexts) {
  RenderThread thread;
  Renderer ren;
  TextFace f;
  List alone;
  ui_cmd_text(alone.get(), 0, 0, 40, 16, 0xFFFFFF, 0, 0, f.face, "a", 1);
  ui_exec_cache_pass(&ren.r, alone.get(), 40, 16, 1, 0, 0, 0, 0);
  std::vector<uint32_t> want;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 20; ++x) want.push_back(Px(ren.r, x, y));
  }
  ui_atlas_clear(ren.r.glyph_atlas);
  // Room for one more glyph: "a" takes it, "b" finds none and clears.
  const double one = 1.0;
  for (uint64_t i = 0; i + 1 < kUiAtlasSlots; ++i) {
    ASSERT_NE(ui_atlas_add(ren.r.glyph_atlas, 8 * (i + 1), &one, 1, 1), nullptr);
  }
  List both;
  ui_cmd_text(both.get(), 0, 0, 40, 16, 0xFFFFFF, 0, 0, f.face, "a", 1);
  ui_cmd_text(both.get(), 20, 0, 40, 16, 0xFFFFFF, 0, 0, f.face, "b", 1);
  ui_exec_cache_pass(&ren.r, both.get(), 40, 16, 1, 0, 0, 0, 0);
  EXPECT_EQ(ren.r.glyph_atlas->slot_count, 1);  // only b after the clear
  std::vector<uint32_t> got;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 20; ++x) got.push_back(Px(ren.r, x, y));
  }
  EXPECT_EQ(got, want);
  EXPECT_FALSE(Runs(ren.r, 2).empty());  // b is drawn too
}

TEST(RenderPasses, CacheAndDrawablePasses) {
  RenderThread thread(40, 30);
  Renderer ren;
  gpu::Counters& c = thread.Counts();
  // No bytes: no pass, no texture.
  List empty;
  const uint64_t made = c.textures_made;
  ui_exec_cache_pass(&ren.r, empty.get(), 20, 10, 1, 0, 0, 0, 0);
  EXPECT_EQ(ren.r.cache_valid, 0);
  EXPECT_EQ(c.textures_made, made);
  // Before any cache pass the drawable pass draws nothing.
  ui_exec_drawable_pass(&ren.r, 0, 0, 40, 30, 40, 30);
  EXPECT_EQ(ui_egl_present(), 0);

  // The first pass is a full one even when a partial one was asked for.
  List a;
  ui_cmd_fill_rect(a.get(), 0, 0, 20, 10, 0x00FF00);
  ui_exec_cache_pass(&ren.r, a.get(), 20, 10, 0, 5, 5, 6, 6);
  EXPECT_EQ(Px(ren.r, 0, 0), 0xFF00FF00u);
  // A partial pass with an inverted rectangle draws its whole list over
  // the kept image; a proper one only inside its rectangle.
  List b;
  ui_cmd_fill_rect(b.get(), 0, 0, 2, 2, 0xFF0000);
  ui_exec_cache_pass(&ren.r, b.get(), 20, 10, 0, 9, 9, 3, 3);
  EXPECT_EQ(Px(ren.r, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Px(ren.r, 5, 5), 0xFF00FF00u);
  List d;
  ui_cmd_fill_rect(d.get(), 0, 0, 20, 10, 0x0000FF);
  ui_exec_cache_pass(&ren.r, d.get(), 20, 10, 0, 10, 0, 20, 10);
  EXPECT_EQ(Px(ren.r, 5, 5), 0xFF00FF00u);
  EXPECT_EQ(Px(ren.r, 15, 5), 0xFF0000FFu);

  // Content smaller than the drawable: black around, the cache 1:1 at
  // (x, y).
  ui_exec_drawable_pass(&ren.r, 10, 5, 20, 10, 40, 30);
  EXPECT_EQ(ui_egl_present(), 1);
  const gpu::Texture* shown = thread.layer->shown;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gpu::TexelAt(shown, 0, 0), 0xFF000000u);
  EXPECT_EQ(gpu::TexelAt(shown, 10 + 1, 5 + 1), 0xFFFF0000u);
  EXPECT_EQ(gpu::TexelAt(shown, 10 + 15, 5 + 5), 0xFF0000FFu);
  EXPECT_EQ(gpu::TexelAt(shown, 30, 5), 0xFF000000u);
  // Content wholly outside: an opaque black drawable is shown.
  ui_exec_drawable_pass(&ren.r, 50, 50, 20, 10, 40, 30);
  EXPECT_EQ(ui_egl_present(), 1);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 20, 15), 0xFF000000u);
  // Exact cover: the cache scaled over the whole drawable.
  gpu::SetDrawableSize(thread.layer, 20, 10);
  ui_exec_drawable_pass(&ren.r, 0, 0, 20, 10, 20, 10);
  EXPECT_EQ(ui_egl_present(), 1);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 15, 5), 0xFF0000FFu);

  // A size the device cannot make.
  List e;
  ui_cmd_fill_rect(e.get(), 0, 0, 1, 1, 0xFFFFFF);
  EXPECT_EQ(fx::StderrOf([&] { ui_exec_cache_pass(&ren.r, e.get(), 0, 10, 1, 0, 0, 0, 0); }),
            "ui_exec(metal): cache texture failed\n");
  EXPECT_EQ(ren.r.cache_width, 20);
}

TEST(RenderShaders, FailuresLeaveTheRendererNotReady) {
  ui_renderer r{};
  EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(ui_exec_build_shaders(&r), -1); }),
            "ui_exec(metal): no current context (ui_egl_init)\n");
  RenderThread thread;
  const char* saved = ui_msl_source;
  ui_msl_source = "// nothing here\n";
  EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(ui_exec_build_shaders(&r), -1); }),
            "ui_exec(metal): MSL compile failed: program_source: no vertex function vs_main\n");
  const std::string text = saved;
  const std::string without = text.substr(0, text.find("fragment float4 fs_rrect"));
  ui_msl_source = without.c_str();
  EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(ui_exec_build_shaders(&r), -1); }),
            "ui_exec(metal): pipeline failed: fs_rrect\nui_exec(metal): shader fail\n");
  EXPECT_EQ(r.ready, 0);
  ui_msl_source = saved;
  EXPECT_EQ(ui_exec_build_shaders(&r), 0);
  EXPECT_EQ(r.ready, 1);
  ui_exec_release_gpu(&r);
  EXPECT_EQ(r.ready, 0);
}

TEST(RenderSurface, WindowsWithoutALayerAndTheContextLife) {
  EXPECT_EQ(fx::StderrOf([] { EXPECT_EQ(ui_egl_init(0, 12345, 0), -1); }),
            "ui_egl(metal): no CAMetalLayer for the window\n");
  EXPECT_EQ(ui_egl_current(), nullptr);
  EXPECT_EQ(ui_egl_surface_new(12345), -1);  // no context: no message
  gpu::Layer* layer = gpu::NewLayer(8, 8);
  RenderThread thread(8, 6);
  int64_t w = 0, h = 0;
  ui_egl_drawable_size(&w, &h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(fx::StderrOf([] { EXPECT_EQ(ui_egl_surface_new(12345), -1); }),
            "ui_egl(metal): surface_new: no CAMetalLayer for the window\n");
  EXPECT_EQ(ui_egl_surface_release(), 0);
  ui_egl_drawable_size(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(ui_egl_surface_new(fx::WindowFor(layer)), 0);
  EXPECT_EQ(ui_egl_current()->metal_layer, layer);
}

TEST(FrameExec, PendingUpdatesReachTheCacheAndTheWindow) {
  EXPECT_EQ(ui_frame_exec(nullptr, 10, 10, 0, 0, 10, 10), 0);
  ui_gpu_target* t = ui_gpu_target_new();
  ASSERT_NE(t, nullptr);
  {
    // Without a context the shaders cannot be built: nothing is consumed.
    t->full_pending = 1;
    t->has_full = 1;
    ui_cmd_fill_rect(t->full_list, 0, 0, 4, 4, 0xFFFFFF);
    (void)fx::StderrOf([&] { EXPECT_EQ(ui_frame_exec(t, 10, 10, 0, 0, 10, 10), 0); });
    EXPECT_EQ(t->full_pending, 1);
  }
  RenderThread thread(10, 10);
  // With nothing pending the frame still runs, and shows nothing before
  // the first cache pass.
  t->full_pending = 0;
  EXPECT_EQ(ui_frame_exec(t, 10, 10, 0, 0, 10, 10), 1);
  EXPECT_EQ(ui_egl_present(), 0);
  t->full_pending = 1;
  t->needs_full = 1;
  EXPECT_EQ(ui_frame_exec(t, 10, 10, 0, 0, 10, 10), 1);
  EXPECT_EQ(t->full_pending, 0);
  EXPECT_EQ(t->needs_full, 0);
  EXPECT_EQ(ui_egl_present(), 1);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 5, 5), 0xFF000000u);
  // A partial update pending with an empty list only clears its flag.
  t->partial_pending = 1;
  EXPECT_EQ(ui_frame_exec(t, 10, 10, 0, 0, 10, 10), 1);
  EXPECT_EQ(t->partial_pending, 0);
  // A partial update inside its dirty rectangle, over the kept image.
  ui_cmd_fill_rect(t->partial_list, 0, 0, 10, 10, 0xFF0000);
  t->partial_pending = 1;
  t->dirty_left = 5;
  t->dirty_top = 5;
  t->dirty_right = 10;
  t->dirty_bottom = 10;
  EXPECT_EQ(ui_frame_exec(t, 10, 10, 0, 0, 10, 10), 1);
  EXPECT_EQ(ui_egl_present(), 1);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 7, 7), 0xFFFF0000u);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 7, 2), 0xFF000000u);
  // A new size: frames with nothing pending scale the old cache over the
  // window; the next cache pass makes the cache anew and clears it, also
  // for a partial list.
  gpu::SetDrawableSize(thread.layer, 20, 20);
  EXPECT_EQ(ui_frame_exec(t, 20, 20, 0, 0, 20, 20), 1);
  EXPECT_EQ(ui_egl_present(), 1);
  EXPECT_EQ(t->renderer->cache_width, 10);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 15, 15), 0xFFFF0000u);
  ui_cmd_reset(t->partial_list);
  ui_cmd_fill_rect(t->partial_list, 0, 0, 3, 3, 0x00FF00);
  t->partial_pending = 1;
  EXPECT_EQ(ui_frame_exec(t, 20, 20, 0, 0, 20, 20), 1);
  EXPECT_EQ(ui_egl_present(), 1);
  EXPECT_EQ(t->renderer->cache_width, 20);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 15, 15), 0xFF000000u);
  gpu::SetDrawableSize(thread.layer, 10, 10);
  // A partial update handed over after a full one that was not drawn yet
  // is drawn after it in the same frame.
  ui_cmd_reset(t->full_list);
  ui_cmd_fill_rect(t->full_list, 0, 0, 10, 10, 0x00FF00);
  ui_cmd_reset(t->partial_list);
  ui_cmd_fill_rect(t->partial_list, 0, 0, 2, 2, 0x0000FF);
  t->full_pending = 1;
  t->partial_pending = 1;
  t->dirty_left = 0;
  t->dirty_top = 0;
  t->dirty_right = 10;
  t->dirty_bottom = 10;
  EXPECT_EQ(ui_frame_exec(t, 10, 10, 0, 0, 10, 10), 1);
  EXPECT_EQ(ui_egl_present(), 1);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 5, 5), 0xFF00FF00u);
  EXPECT_EQ(gpu::TexelAt(thread.layer->shown, 1, 1), 0xFF0000FFu);
}
