// The fonts the build converts from TrueType into the Fonts folder beside
// the engine: they load, cover what their sources map, rasterise with ink
// where ink belongs, and kern.
#include <string>

#include <gtest/gtest.h>

#include "ui/ui.h"

using namespace zav;

namespace {

// Holds one loaded face for the length of a scope, upright at weight 400 unless told otherwise. A
// constructor can't report a failed load, so tests assert f before using it.
struct Face {
  ui_font_face* f = nullptr;
  Face(const char* name, int64_t size, int64_t weight = 400, int64_t italic = 0) {
    const std::string path = std::string(ZAV_TEST_FONTS_DIR) + "/" + name;
    f = ui_font_load(path.c_str(), size, 0, weight, italic, 5);
  }
  ~Face() { ui_font_close(f); }
};

// Sums the bitmap's values over all its pixels; a missing glyph or one without a bitmap counts as
// 0, so callers need no null checks.
double Ink(const ui_font_face* f, uint32_t cp) {
  const ui_glyph* g = ui_font_glyph(f, cp);
  if (g == nullptr || g->bitmap == nullptr) return 0;
  double sum = 0;
  for (int64_t i = 0; i < g->width * g->rows; ++i) sum += g->bitmap[i];
  return sum;
}

}  // namespace

TEST(ConvertedFonts, RobotoCoversPrintableAsciiAndLatinWithInk) {
  Face roboto("Roboto.ztf", 20);
  ASSERT_NE(roboto.f, nullptr) << "the build converts Roboto.ztf into " ZAV_TEST_FONTS_DIR;
  // Runs from '!' to '~'; the space is left out because it has no ink.
  for (uint32_t cp = 0x21; cp < 0x7F; ++cp) {
    EXPECT_GT(Ink(roboto.f, cp), 0.5) << cp;
    EXPECT_GT(ui_font_advance(roboto.f, cp), 2.0) << cp;
  }
  for (uint32_t cp : {0xE9u, 0xDFu, 0x20ACu, 0x3A9u, 0x416u}) EXPECT_GT(Ink(roboto.f, cp), 0.5) << cp;
  // Not in Roboto: blank, with the space's measures.
  const ui_glyph* han = ui_font_glyph(roboto.f, 0x4E00);
  // An uncovered character still yields a glyph record, only without a bitmap.
  EXPECT_EQ(han->bitmap, nullptr);
  EXPECT_EQ(han->advance, ui_font_glyph(roboto.f, ' ')->advance);
  // A counter: the middle of the "o" stays open.
  const ui_glyph* o = ui_font_glyph(roboto.f, 'o');
  ASSERT_NE(o->bitmap, nullptr);
  double middle = 1;
  for (int64_t r = 0; r < roboto.f->size; ++r) {
    double row = 0;
    for (int64_t c = 0; c < o->width; ++c) row += o->bitmap[r * o->width + c];
    // Only rows with a fair amount of ink count, as the blank rows above and below the letter
    // would otherwise bring the minimum to 0 and pass even a filled "o". If no row qualifies,
    // middle stays 1 and the check fails.
    if (row > 2) middle = std::min(middle, o->bitmap[r * o->width + o->width / 2]);
  }
  EXPECT_LT(middle, 0.2);
}

TEST(ConvertedFonts, RobotoKernsAndMeasuresPlausibly) {
  Face roboto("Roboto.ztf", 20);
  ASSERT_NE(roboto.f, nullptr);
  EXPECT_LT(ui_font_kerning(roboto.f, 'A', 'V'), 0);
  // Kerning has to reach the measured width too, making the pair narrower than its two advances.
  EXPECT_LT(ui_font_text_width(roboto.f, "AV", 2),
            static_cast<int64_t>(ui_font_advance(roboto.f, 'A') + ui_font_advance(roboto.f, 'V')));
  const int64_t hello = ui_font_text_width(roboto.f, "Hello, world", 12);
  EXPECT_GT(hello, 80);
  EXPECT_LT(hello, 130);
  Face big("Roboto.ztf", 40);
  ASSERT_NE(big.f, nullptr);
  const int64_t twice = ui_font_text_width(big.f, "Hello, world", 12);
  // The expected ratio is (40 - 1) / (20 - 1), about 2.05 and not 2; the tolerance accepts roughly
  // 1.90 to 2.20.
  EXPECT_NEAR(static_cast<double>(twice) / hello, 39.0 / 19.0, 0.15);
}

// All three faces come from the same file at the same size, so only weight and italic select the
// style.
TEST(ConvertedFonts, ThePackOfRobotoHoldsItsStyles) {
  Face regular("Roboto.ztf", 30);
  Face bold("Roboto.ztf", 30, 700);
  Face italic("Roboto.ztf", 30, 400, 1);
  ASSERT_TRUE(regular.f && bold.f && italic.f);
  EXPECT_NE(regular.f->font, bold.f->font);
  EXPECT_NE(regular.f->font, italic.f->font);
  // At least 15% more ink shows that the bold face is really heavier, not merely a different font
  // object.
  EXPECT_GT(Ink(bold.f, 'H'), 1.15 * Ink(regular.f, 'H'));
}

TEST(ConvertedFonts, DejaVuCoversGreekAndCyrillic) {
  Face dejavu("DejaVuSans.ztf", 16);
  ASSERT_NE(dejavu.f, nullptr);
  for (uint32_t cp : {0x3B1u, 0x3A9u, 0x416u, 0x44Fu, 0x2192u}) EXPECT_GT(Ink(dejavu.f, cp), 0.5) << cp;
  Face mono("DejaVuSansMono.ztf", 16);
  ASSERT_NE(mono.f, nullptr);
  // In a monospaced font the narrowest and widest letters advance by exactly the same amount.
  EXPECT_EQ(ui_font_advance(mono.f, 'i'), ui_font_advance(mono.f, 'W'));
}
