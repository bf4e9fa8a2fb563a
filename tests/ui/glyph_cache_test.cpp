#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/font_fixtures.h"
#include "ui/ui.h"

using namespace zav;

namespace {

struct Face {
  ui_font_face* f;
  explicit Face(const std::string& path, int64_t size = fx::kBasicSize)
      : f(ui_font_load(path.c_str(), size, 0, 400, 0, 5)) {}
  ~Face() { ui_font_close(f); }
};

int64_t Width(const ui_font_face* f, const std::string& text) {
  return ui_font_text_width(f, text.data(), text.size());
}

}  // namespace

TEST(GlyphCache, ThreadsAskingForTheSameNewGlyphGetOneRecord) {
  Face face(fx::BasicFontFile());
  ASSERT_NE(face.f, nullptr);
  for (uint32_t cp : {uint32_t{'O'}, uint32_t{'H'}, 0xE9u, uint32_t{'#'}}) {
    std::atomic<int> waiting{4};
    std::vector<ui_glyph*> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() != 0) {
        }
        got[t] = ui_font_glyph(face.f, cp);
      });
    }
    for (std::thread& t : threads) t.join();
    for (ui_glyph* g : got) EXPECT_EQ(g, got[0]) << cp;
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(ui_glyph_is_ready(got[0]), 1u);
    EXPECT_NE(got[0]->bitmap, nullptr) << cp;
    EXPECT_EQ(got[0]->rows, fx::kBasicSize) << "a line box of one em: the face's size in rows";
    EXPECT_EQ(ui_font_glyph(face.f, cp), got[0]);
  }
}

TEST(GlyphCache, AMissingGlyphIsBlankWithTheSpacesMeasuresUnlessAFallbackHasIt) {
  Face face(fx::BasicFontFile(), 21);  // em 20: two pixels per unit
  ASSERT_NE(face.f, nullptr);
  const ui_glyph* space = ui_font_glyph(face.f, ' ');
  ui_glyph* q = ui_font_glyph(face.f, 0x3A9);  // no Omega in the basic font
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->bitmap, nullptr);
  EXPECT_EQ(q->width, space->width);
  EXPECT_EQ(q->advance, space->advance);
  EXPECT_EQ(space->width, 6);

  ztf::Font greek;
  greek.glyphs.push_back(fx::Square(0x3A8, 0, 0, 3, 4, 4));
  Face fallback(fx::WriteFixture("greek.ztf", ztf::WriteFont(greek)));
  face.f->fallback = fallback.f;
  const ui_glyph* psi = ui_font_glyph(face.f, 0x3A8);
  ASSERT_NE(psi->bitmap, nullptr);
  EXPECT_EQ(psi->width, 8);  // 3 units at scale 2 plus one column, raised to the advance
  EXPECT_DOUBLE_EQ(psi->advance, 8.0);
  face.f->fallback = nullptr;
}

TEST(GlyphCache, PhaseBitmapsAreMadeOnceAndEmptyGlyphsHaveNone) {
  Face face(fx::BasicFontFile());
  ASSERT_NE(face.f, nullptr);
  int64_t w = -1, s = -1;
  const double* half = ui_font_glyph_phase(face.f, 'o', 2, &w, &s);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(ui_font_glyph_phase(face.f, 'o', 2, &w, &s), half);
  EXPECT_NE(ui_font_glyph_phase(face.f, 'o', 1, &w, &s), half);
  for (int bad : {0, 4, -1}) {
    EXPECT_EQ(ui_font_glyph_phase(face.f, 'o', bad, &w, &s), nullptr);
    EXPECT_EQ(w, 0);
  }
  EXPECT_EQ(ui_font_glyph_phase(face.f, ' ', 1, &w, &s), nullptr);
  EXPECT_EQ(ui_font_glyph_phase(face.f, ' ', 1, &w, &s), nullptr);
  EXPECT_EQ(ui_font_glyph_phase(face.f, 0x3A9, 3, &w, &s), nullptr);
  EXPECT_EQ(ui_font_glyph_phase(face.f, 0x10000, 1, &w, &s), nullptr);
}

TEST(TextWidth, AdvancesKerningTabsAndFixedWidths) {
  Face face(fx::BasicFontFile());
  ASSERT_NE(face.f, nullptr);
  struct Case {
    std::string text;
    int64_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"AV", 10},            // 6 + 6, kerned by -2
      {"A V", 15},           // no kerning across the space
      {"xy", 9},             // 10.4 rounded after kerning -1
      {"a\tb", 24},          // 5, a tab of 3 cells of 'o' (5 each), 5, still kerned -1
      {"\ta", 25},           // a whole tab stop of 4 cells
      {"a\xFF" "b", 9},      // 0xFF counts a column and no width; a and b still kern
      {"\xFF\t", 15},        // ... so the tab after it is 3 cells
      {"\xC3\xA9", 5},       // U+00E9
      {"a\xF0\x9F\x98\x80", 5},  // past the table: no width
      {"o\xE2\x82", 5},      // a sequence the text cuts off: nothing read past it
  };
  for (const Case& c : cases) EXPECT_EQ(Width(face.f, c.text), c.width) << c.text;
  EXPECT_EQ(ui_font_text_width(nullptr, "AV", 2), 0);
  EXPECT_EQ(ui_font_text_width(face.f, nullptr, 2), 0);
  EXPECT_EQ(ui_font_advance(face.f, 0x10000), 0.0);
  EXPECT_EQ(ui_font_glyph(face.f, 0x10000), nullptr);
  EXPECT_EQ(ui_font_glyph_slot(face.f, 0x10000), nullptr);

  face.f->fixed_width = 8;
  EXPECT_EQ(Width(face.f, "\xC3\xA9"), 16);  // two bytes
  EXPECT_EQ(Width(face.f, "a\tb"), 24);
  EXPECT_EQ(ui_font_advance(face.f, 'A'), 8.0);
  face.f->fixed_width = 0;
}

TEST(TextWidth, Utf8SequencesAreDecodedWithinTheText) {
  struct Case {
    const char* bytes;
    uint64_t available;
    int length;
    uint32_t code_point;
  };
  const Case cases[] = {
      {"A", 1, 1, 0x41},
      {"\xC3\xA9", 2, 2, 0xE9},
      {"\xE2\x82\xAC", 3, 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
      {"\xC3\x41", 2, 2, 0xC1},       // continuation bytes are not tested
      {"\xC0\x80", 2, 2, 0},          // overlong forms are not refused
      {"\xED\xA0\x80", 3, 3, 0xD800}, // nor surrogates
      {"\x80", 1, 0, 0},
      {"\xFF", 1, 0, 0},
      {"\xF8\x80\x80\x80\x80", 5, 0, 0},
      {"\xE2\x82\xAC", 2, 0, 0},      // cut by the end of the text
      {"\xF0\x9F\x98\x80", 3, 0, 0},
      {"A", 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t cp = 0xFFFFFFFF;
    EXPECT_EQ(ui_utf8_decode(reinterpret_cast<const uint8_t*>(c.bytes), c.available, &cp),
              c.length)
        << c.bytes;
    if (c.length != 0) {
      EXPECT_EQ(cp, c.code_point) << c.bytes;
    }
  }
}

// A glyph whose scale or advance no bitmap could have (a broken font)
// draws nothing and is blank with the space's measures.
TEST(TextWidth, GlyphsThatCannotBeScaledAreBlank) {
  ztf::Font f;
  f.glyphs.push_back(fx::Empty(' ', 3));
  f.glyphs.push_back(fx::Square('o', 0, 0, 4, 5, 5, 1e-300));
  f.glyphs.push_back(fx::Square(0x3A9, 0, 0, 4, 5, 1e300));
  Face face(fx::WriteFixture("unscalable.ztf", ztf::WriteFont(f)));
  ASSERT_NE(face.f, nullptr);
  EXPECT_EQ(ui_font_glyph(face.f, 'o')->bitmap, nullptr);
  EXPECT_EQ(Width(face.f, "o o"), 9);
  EXPECT_EQ(Width(face.f, "\xCE\xA9"), 3);
}
