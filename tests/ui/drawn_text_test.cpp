// Text drawn by the command interpreter in the fonts the build converts:
// every row of each glyph's bitmap reaches the pixels (the tails of g, j,
// p and q below the baseline, the bottom bars of Z and 2), and a whole
// text matches its stored image.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/golden_image.h"
#include "tests/ui/render_fixture.h"
#include "ui/ui.h"

using namespace zav;

namespace {

struct Face {
  ui_font_face* f = nullptr;
  Face(const char* name, int64_t size) {
    const std::string path = std::string(ZAV_TEST_FONTS_DIR) + "/" + name;
    f = ui_font_open(path.c_str(), size, 0, 400, 0, 5);
  }
  ~Face() { ui_font_close(f); }
};

struct FaceCase {
  const char* file;
  int64_t size;
  const char* golden;
};
constexpr FaceCase kFaces[] = {
    {"Roboto.ztf", 20, "text_roboto_20.png"},
    {"Roboto.ztf", 32, "text_roboto_32.png"},
    {"DejaVuSans.ztf", 32, "text_dejavu_sans_32.png"},
    {"DejaVuSansMono.ztf", 16, "text_dejavu_sans_mono_16.png"},
};

constexpr const char* kText = "Zgjpq2";

// Draws a text in white on black at (left, top) into a fresh cache of
// w x h pixels; the coverage of a pixel is its red channel.
void Draw(fx::Renderer& ren, const ui_font_face* f, const char* text, int64_t left, int64_t top, int64_t w,
          int64_t h) {
  ui_cmd_list l{};
  ui_cmd_text(&l, left, top, w, h, 0xFFFFFF, 0, 0, f, text, std::strlen(text));
  ui_exec_cache_pass(&ren.r, &l, w, h, 1, 0, 0, 0, 0);
  ui_cmd_free(&l);
}

int64_t Red(const fx::Renderer& ren, int64_t x, int64_t y) {
  return (gpu::TexelAt(ren.r.cache_texture, static_cast<uint64_t>(x), static_cast<uint64_t>(y)) >> 16) & 0xFF;
}

}  // namespace

// One glyph at a whole-pixel pen: each pixel of its cell shows the
// glyph's coverage at that cell, on every row of the bitmap, and nothing
// below it.
TEST(DrawnText, EveryRowOfAGlyphsBitmapReachesThePixels) {
  for (const FaceCase& c : kFaces) {
    Face face(c.file, c.size);
    ASSERT_NE(face.f, nullptr) << "the build converts " << c.file << " into " ZAV_TEST_FONTS_DIR;
    for (const char* p = kText; *p != 0; ++p) {
      const ui_glyph* g = ui_font_glyph(face.f, static_cast<uint8_t>(*p));
      ASSERT_NE(g->bitmap, nullptr);
      ASSERT_GT(g->rows, face.f->size) << c.file << " has no rows below its size: nothing to show";
      constexpr int64_t kLeft = 8, kTop = 3;
      const int64_t w = g->width + 16, h = g->rows + 8;
      fx::RenderThread thread(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
      fx::Renderer ren;
      const char one[2] = {*p, 0};
      Draw(ren, face.f, one, kLeft + g->shift, kTop, w, h);
      int64_t wrong = 0, lowest_ink = -1;
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
          const int64_t row = y - kTop, col = x - kLeft;
          double coverage = 0;
          if (row >= 0 && row < g->rows && col >= 0 && col < g->width) coverage = g->bitmap[row * g->width + col];
          const int64_t want = static_cast<int64_t>((coverage < 0 ? 0 : coverage > 1 ? 1 : coverage) * 255);
          const int64_t got = Red(ren, x, y);
          if (got > 0 && row > lowest_ink) lowest_ink = row;
          if (got < want - 1 || got > want + 1) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0) << c.file << " " << c.size << " " << *p;
      // The lowest inked row of the bitmap is drawn.
      int64_t lowest_row = -1;
      for (int64_t row = 0; row < g->rows; ++row) {
        for (int64_t col = 0; col < g->width; ++col) {
          if (g->bitmap[row * g->width + col] * 255 >= 1) lowest_row = row;
        }
      }
      EXPECT_EQ(lowest_ink, lowest_row) << c.file << " " << c.size << " " << *p;
    }
  }
}

// "Zgjpq2" against its stored image in each face; g, j, p and q reach
// below the lowest row of Z and 2 (their tails), and Z's bottom bar is a
// run of ink as wide as most of the glyph.
TEST(DrawnText, ZgjpqTwoMatchesItsStoredImageWithItsDescenders) {
  for (const FaceCase& c : kFaces) {
    Face face(c.file, c.size);
    ASSERT_NE(face.f, nullptr) << c.file;
    const int64_t w = ui_font_text_width(face.f, kText, std::strlen(kText)) + 12;
    const int64_t h = ui_font_glyph(face.f, 'g')->rows + 6;
    fx::RenderThread thread(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
    fx::Renderer ren;
    Draw(ren, face.f, kText, 4, 2, w, h);
    fx::ExpectGoldenPixels(fx::TexturePixels(ren.r.cache_texture), w, h, c.golden);
    // Columns of each glyph from the pen positions.
    double pen = 4;
    int64_t z_bottom = -1, z_widest = 0;
    std::vector<int64_t> bottoms;
    for (const char* p = kText; *p != 0; ++p) {
      const ui_glyph* g = ui_font_glyph(face.f, static_cast<uint8_t>(*p));
      const int64_t from = static_cast<int64_t>(pen) - g->shift, to = from + g->width;
      int64_t bottom = -1, widest = 0;
      for (int64_t y = 0; y < h; ++y) {
        int64_t run = 0;
        for (int64_t x = from < 0 ? 0 : from; x < to && x < w; ++x) run += Red(ren, x, y) > 128 ? 1 : 0;
        if (run > 0) bottom = y;
        if (run > widest) widest = run;
      }
      if (*p == 'Z') {
        z_bottom = bottom;
        z_widest = widest;
      }
      bottoms.push_back(bottom);
      pen += ui_font_advance(face.f, static_cast<uint8_t>(*p)) +
             (p[1] != 0 ? static_cast<double>(ui_font_kerning(face.f, static_cast<uint8_t>(p[0]),
                                                              static_cast<uint8_t>(p[1])))
                        : 0.0);
    }
    ASSERT_EQ(bottoms.size(), 6u);
    for (size_t i = 1; i < 5; ++i) EXPECT_GT(bottoms[i], z_bottom) << c.file << " " << c.size << " " << kText[i];
    EXPECT_LE(bottoms[5] - z_bottom, 1) << c.file << " " << c.size << ": 2 sits on the baseline as Z does";
    EXPECT_GT(z_widest, ui_font_glyph(face.f, 'Z')->width / 2) << c.file << " " << c.size;
  }
}
