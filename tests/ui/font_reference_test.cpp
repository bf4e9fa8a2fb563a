// The converted DejaVu Sans drawn by the engine against FreeType's
// unhinted rendering of the TrueType source at the same em: every glyph of
// U+0020..U+024F has about the same ink and the same top and bottom rows,
// so no part of an outline (accents over capitals, dots over j, the tops
// of brackets) is lost.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "ui/ui.h"

using namespace zav;

namespace {

// What a rendering shows: its ink (the sum of its coverage), its width,
// and its highest and lowest inked rows, counted upwards from the first
// row above the baseline as 0.
struct Ink {
  double sum = 0;
  int64_t width = 0;
  int64_t top = INT64_MIN;
  int64_t bottom = INT64_MAX;
  void Row(int64_t row, double coverage) {
    if (coverage <= 0) return;
    sum += coverage;
    if (row > top) top = row;
    if (row < bottom) bottom = row;
  }
};

struct Reference {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  explicit Reference(int64_t em) {
    if (FT_Init_FreeType(&library) != 0) return;
    if (FT_New_Face(library, ZAV_DEJAVU_SOURCE, 0, &face) != 0) face = nullptr;
    if (face != nullptr) FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
  }
  ~Reference() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
  // False for a code point without an outline to draw.
  bool Draw(uint32_t cp, Ink* ink) const {
    if (FT_Get_Char_Index(face, cp) == 0) return false;
    if (FT_Load_Char(face, cp, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) != 0) return false;
    const FT_Bitmap& b = face->glyph->bitmap;
    ink->width = b.width;
    for (unsigned r = 0; r < b.rows; ++r)
      for (unsigned c = 0; c < b.width; ++c)
        ink->Row(face->glyph->bitmap_top - 1 - static_cast<int64_t>(r), b.buffer[r * b.pitch + c] / 255.0);
    return ink->sum > 0;
  }
};

Ink Ours(const ui_font_face* face, uint32_t cp, int64_t baseline_row) {
  Ink ink;
  const ui_glyph* g = ui_font_glyph(face, cp);
  if (g == nullptr || g->bitmap == nullptr) return ink;
  for (int64_t r = 0; r < g->rows; ++r)
    for (int64_t c = 0; c < g->width; ++c) ink.Row(g->rows - 1 - r - baseline_row, g->bitmap[r * g->width + c]);
  return ink;
}

TEST(FontReference, DejaVuSansDrawsEveryPartOfItsLatinGlyphs) {
  for (const int64_t em : {int64_t{12}, int64_t{20}, int64_t{32}}) {
    SCOPED_TRACE("em " + std::to_string(em));
    Reference ref(em);
    ASSERT_NE(ref.face, nullptr) << ZAV_DEJAVU_SOURCE;
    const std::string path = std::string(ZAV_TEST_FONTS_DIR) + "/DejaVuSans.ztf";
    ui_font_face* face = ui_font_load(path.c_str(), em + 1, 0, 400, 0, 5);
    ASSERT_NE(face, nullptr) << path;
    // The baseline is the lower edge of row -F from the bitmap's bottom,
    // F = floor(descent x scale) with the converted font's descent.
    ui_outline* h = ui_font_outline(face, 'H');
    ASSERT_NE(h, nullptr);
    const int64_t baseline_row = -static_cast<int64_t>(std::floor(h->descent * static_cast<double>(em) / h->units_per_em));
    ui_outline_free(h);
    // The engine fits a glyph's lowest and highest points to whole rows, so
    // each edge may move by one row and the ink by about half a row of the
    // glyph's width; a part of the outline that is not drawn moves more.
    int drawn = 0, off = 0;
    for (uint32_t cp = 0x20; cp <= 0x24F; ++cp) {
      Ink theirs;
      if (!ref.Draw(cp, &theirs)) continue;
      ++drawn;
      const Ink ours = Ours(face, cp, baseline_row);
      const double slack = 0.05 * theirs.sum + 0.5 * static_cast<double>(theirs.width);
      if (std::fabs(ours.sum - theirs.sum) > slack || std::llabs(ours.top - theirs.top) > 1 ||
          std::llabs(ours.bottom - theirs.bottom) > 1) {
        ++off;
        ADD_FAILURE() << "U+" << std::hex << cp << std::dec << ": ink " << ours.sum << " against " << theirs.sum
                      << ", rows " << ours.bottom << " to " << ours.top << " against " << theirs.bottom << " to "
                      << theirs.top;
      }
    }
    EXPECT_GT(drawn, 500);
    EXPECT_EQ(off, 0);
    ui_font_close(face);
  }
}

}  // namespace
