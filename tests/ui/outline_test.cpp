#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/font_fixtures.h"
#include "ui/ui.h"

using namespace zav;

namespace {

ui_font_face* LoadBytes(const std::string& name, const std::vector<uint8_t>& bytes,
                        int64_t size = fx::kBasicSize, double em = 0) {
  return ui_font_load(fx::WriteFixture(name, bytes).c_str(), size, em, 400, 0, 5);
}

ztf::Font FontOf(std::vector<ztf::Glyph> glyphs) {
  ztf::Font f;
  f.glyphs = std::move(glyphs);
  return f;
}

struct Face {
  ui_font_face* f;
  ~Face() { ui_font_close(f); }
};

}  // namespace

TEST(Outline, ACodePointNoRangeHoldsGivesNoneQuietly) {
  Face face{ui_font_load(fx::BasicFontFile().c_str(), 11, 0, 400, 0, 5)};
  ASSERT_NE(face.f, nullptr);
  const std::string err = fx::StderrOf([&] {
    for (uint32_t cp : {0x1Fu, 0x21u, 0x22u, 0x62u + 1, 0xE8u, 0xEAu, 0xFFFFu, 0x10FFFFu}) {
      EXPECT_EQ(ui_font_outline(face.f, cp), nullptr) << cp;
    }
  });
  EXPECT_EQ(err, "");
}

TEST(Outline, ARecordOfAnotherCodePointIsReportedAndNotUsed) {
  std::vector<uint8_t> b = ztf::WriteFont(FontOf({fx::Square('A', 0, 0, 5, 7, 6)}));
  const uint32_t other = 'B';
  std::memcpy(&b[48], &other, 4);  // the only record's code point field
  Face face{LoadBytes("wrong-code.ztf", b)};
  Face fallback{ui_font_load(fx::BasicFontFile().c_str(), 11, 0, 400, 0, 5)};
  ASSERT_NE(face.f, nullptr);
  face.f->fallback = fallback.f;  // not tried for a broken record
  const std::string err = fx::StderrOf([&] { EXPECT_EQ(ui_font_outline(face.f, 'A'), nullptr); });
  EXPECT_EQ(err, "ui_font: incorrect glyph found 41\n");
  face.f->fallback = nullptr;
  // A handle of a font loaded from a file names the file.
  const std::string path = fx::WriteFixture("wrong-code-opened.ztf", b);
  ui_font_face* opened = ui_font_open(path.c_str(), 11, 0, 400, 0, 5);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(ui_font_outline(opened, 'A'), nullptr); }),
            "ui_font: incorrect glyph found 41: " + path + "\n");
  ui_font_close(opened);
}

TEST(Outline, DecodingCopiesEverySegmentAndComputesChordSlopes) {
  ztf::Glyph g = fx::Empty('Q', 12.5);
  g.reserved0 = 1.25;
  g.reserved1 = -2.5;
  g.ascent = 9;
  g.descent = -3;
  for (uint32_t kind : {0u, 1u, 2u, 3u, 7u}) {
    ztf::Segment s;
    s.kind = kind;
    s.start = {1.0 + kind, 2.0};
    s.c1 = {3, 4};
    s.c2 = {5, 6};
    s.c3 = {7, 8};
    s.end = {kind == 0 ? 1.0 : 9.0 + kind, 10.0};  // kind 0 is vertical
    g.segments.push_back(s);
  }
  Face face{LoadBytes("decode.ztf", ztf::WriteFont(FontOf({g})))};
  ASSERT_NE(face.f, nullptr);
  ui_outline* o = ui_font_outline(face.f, 'Q');
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->reserved0, 1.25);
  EXPECT_EQ(o->reserved1, -2.5);
  EXPECT_EQ(o->ascent, 9);
  EXPECT_EQ(o->descent, -3);
  EXPECT_EQ(o->units_per_em, 10);
  EXPECT_EQ(o->advance, 12.5);
  ASSERT_EQ(o->seg_count, 5);
  for (int i = 0; i < 5; ++i) {
    const ui_outline_seg& s = o->segs[i];
    const uint32_t kind = i == 4 ? 7 : i;
    EXPECT_EQ(s.kind, kind);
    EXPECT_EQ(s.x0, 1.0 + kind);
    EXPECT_EQ(s.y0, 2.0);
    EXPECT_EQ(s.c1x, 3);
    EXPECT_EQ(s.c2y, 6);
    EXPECT_EQ(s.c3x, 7);
    EXPECT_EQ(s.y1, 10);
    if (kind == 0) {
      EXPECT_EQ(s.slope, 0.0);
      EXPECT_EQ(s.intercept, 10.0);
    } else {
      EXPECT_DOUBLE_EQ(s.slope, 8.0 / (s.x1 - s.x0));
      EXPECT_DOUBLE_EQ(s.intercept, s.y1 - s.slope * s.x1);
    }
  }
  const ui_outline_seg& extra = o->segs[5];
  EXPECT_EQ(extra.kind + extra.x0 + extra.x1 + extra.slope + extra.intercept, 0.0);
  ui_outline_free(o);
  ui_outline_free(nullptr);
}

TEST(Outline, TheFallbackChainServesWhatAFontLacks) {
  Face a{LoadBytes("chain-a.ztf", ztf::WriteFont(FontOf({fx::Square('A', 0, 0, 1, 1, 2)})))};
  Face b{LoadBytes("chain-b.ztf", ztf::WriteFont(FontOf({fx::Square('B', 0, 0, 2, 2, 3)})))};
  Face c{LoadBytes("chain-c.ztf", ztf::WriteFont(FontOf({fx::Square('C', 0, 0, 3, 3, 4)})))};
  a.f->fallback = b.f;
  b.f->fallback = c.f;
  for (uint32_t cp : {'A', 'B', 'C'}) {
    ui_outline* o = ui_font_outline(a.f, cp);
    ASSERT_NE(o, nullptr) << cp;
    EXPECT_EQ(o->advance, 2 + (cp - 'A')) << cp;
    ui_outline_free(o);
  }
  EXPECT_EQ(ui_font_outline(a.f, 'D'), nullptr);
  a.f->fallback = nullptr;
  b.f->fallback = nullptr;
}

TEST(Zones, MeasuringTakesTheUpperMedianOfTheGlyphsThatHaveSegments) {
  ztf::Font f = FontOf({fx::Square('T', 0, 0, 1, 7, 2), fx::Square('H', 0, 0, 1, 7, 2),
                        fx::Square('E', 0, 0, 1, 8, 2), fx::Square('Z', 0, -1, 1, 7.5, 2),
                        fx::Empty('L', 2), fx::Square('k', 0, 1, 1, 3, 2)});
  Face face{LoadBytes("median.ztf", ztf::WriteFont(f))};
  ASSERT_NE(face.f, nullptr);
  EXPECT_EQ(ui_font_measure_chars(face.f, "THEZ", true), 7.5);   // 7, 7, 7.5, 8
  EXPECT_EQ(ui_font_measure_chars(face.f, "THE", true), 7);      // 7, 7, 8
  EXPECT_EQ(ui_font_measure_chars(face.f, "ZTk", false), 0);     // -1, 0, 1
  EXPECT_EQ(ui_font_measure_chars(face.f, "L", true), kUiZoneMissing);
  EXPECT_EQ(ui_font_measure_chars(face.f, "qq", false), kUiZoneMissing);
}

TEST(Zones, AnOvershootOnTheWrongSideIsFlattenedAndAMissingZoneStaysMissing) {
  // Capital tops: flat "THEZ" at 7, overshoot "OCQS" lower at 6.5: both
  // become trunc(6.75) = 6. Capital baseline: "HEZL" at 0, "OCUS" at -0.25
  // (the right side for a bottom zone). No descender glyphs at all.
  ztf::Font f = FontOf({fx::Square('T', 0, 0, 1, 7, 2), fx::Square('H', 0, 0, 1, 7, 2),
                        fx::Square('O', 0, -0.25, 1, 6.5, 2), fx::Square('C', 0, -0.25, 1, 6.5, 2)});
  Face face{LoadBytes("zones.ztf", ztf::WriteFont(f), 12, 10.5)};
  ASSERT_NE(face.f, nullptr);
  const ui_font_zones* z = ui_font_get_zones(face.f);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->v[0], 6);
  EXPECT_EQ(z->v[1], 6);
  EXPECT_EQ(z->v[2], 0);
  EXPECT_EQ(z->v[3], -0.25);
  for (int i = 4; i < 12; ++i) EXPECT_EQ(z->v[i], kUiZoneMissing) << i;
  EXPECT_EQ(ui_font_get_zones(face.f), z);  // measured once
}

TEST(Zones, ANinthFontTakesTheLastSlotAndEarlierRecordsStayReadable) {
  const std::string path =
      fx::WriteFixture("zone-slots.ztf", ztf::WriteFont(FontOf({fx::Square('T', 0, 0, 1, 7, 2)})));
  std::vector<ui_font_face*> faces;
  std::vector<const ui_font_zones*> zones;
  for (int i = 0; i < 9; ++i) {
    faces.push_back(ui_font_load(path.c_str(), 12, 10.5, 400, 0, 5));  // a buffer each
    ASSERT_NE(faces.back(), nullptr);
    zones.push_back(ui_font_get_zones(faces.back()));
    ASSERT_NE(zones.back(), nullptr);
  }
  EXPECT_EQ(ui_font_get_zones(faces[8]), zones[8]);
  // The eighth font lost its slot to the ninth: it is measured anew, and
  // the record it had before still holds its values.
  const ui_font_zones* again = ui_font_get_zones(faces[7]);
  EXPECT_NE(again, zones[7]);
  EXPECT_EQ(zones[7]->v[0], 7);
  EXPECT_EQ(again->v[0], 7);
  for (ui_font_face* f : faces) ui_font_close(f);
}

TEST(Hinting, OvershootsSnapByTheirSizeInSixtyFourthsOfAPixel) {
  ui_font_zones z;
  for (double& v : z.v) v = kUiZoneMissing;
  struct Case {
    double overshoot;  // of the capital-top zone at flat 10, scale 1
    double snapped;
  };
  for (const Case c : {Case{48.0 / 64, 11}, Case{47.0 / 64, 10.5}, Case{32.0 / 64, 10.5},
                       Case{31.0 / 64, 10}}) {
    z.v[0] = 10;
    z.v[1] = 10 + c.overshoot;
    EXPECT_EQ(ui_font_hint_y(1.0, 10 + c.overshoot, 40, &z), c.snapped) << c.overshoot;
    EXPECT_EQ(ui_font_hint_y(1.0, 10.1, 40, &z), 10) << c.overshoot;  // near the flat edge
  }
  // An overshoot beyond 48/64 takes the zone out; far heights are scaled.
  z.v[1] = 10 + 49.0 / 64;
  EXPECT_EQ(ui_font_hint_y(1.0, 10.1, 40, &z), 10.1);
  EXPECT_EQ(ui_font_hint_y(2.0, 3.0, 40, &z), 6.0);
  // Bottom zones overshoot downwards: the edge lies below the flat one.
  z.v[0] = z.v[1] = kUiZoneMissing;
  z.v[2] = 0;
  z.v[3] = -0.75;
  EXPECT_EQ(ui_font_hint_y(1.0, -0.7, 40, &z), -1);
  // The tolerance is reach / 40 while that is under half a pixel.
  EXPECT_EQ(ui_font_hint_y(1.0, 0.2, 4, &z), 0.2);
  EXPECT_EQ(ui_font_hint_y(1.0, 0.1, 4, &z), 0);
}

TEST(Hinting, WholeSizesRoundBothEdgesByTheTestOnTheLowestPoint) {
  struct Case {
    double ymin, ymax, em;
    int64_t size_m1;
    int64_t bottom, top;
  };
  const Case cases[] = {
      {0.39, 5.2, 10, 10, 1, 6},    // reaches the baseline: both edges up
      {0.4, 5.8, 10, 10, 0, 5},     // floats above it: both edges down
      {-2.5, 7.5, 10, 10, -2, 8},
      {0.4, 5.6, 10.5, 10, 0, 6},   // fractional size without zones: rounded
      {3, 3, 10, 10, 3, 4},         // a flat glyph still spans one row
  };
  for (const Case& c : cases) {
    int64_t b = 0, t = 0;
    ui_font_fit_rows(c.ymin, c.ymax, 1.0, c.em, c.size_m1, 10, nullptr, &b, &t);
    EXPECT_EQ(b, c.bottom) << c.ymin;
    EXPECT_EQ(t, c.top) << c.ymin;
  }
}

// At fractional sizes the x-height is fitted to whole pixels first (from
// 24/64 of a pixel upwards), and the glyph's edges follow that scale.
TEST(Hinting, FractionalSizesFitTheXHeightToWholePixels) {
  ui_font_zones z;
  for (double& v : z.v) v = kUiZoneMissing;
  int64_t b = 0, t = 0;
  ui_font_fit_rows(0, 7, 1.0, 10.5, 10, 10, &z, &b, &t);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(t, 7);
  z.v[6] = 5.5;
  z.v[7] = 5.6;  // 358/64 of a pixel: raised to 6 pixels, scale x 384/358
  ui_font_fit_rows(0, 7, 1.0, 10.5, 10, 10, &z, &b, &t);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(t, 8);
  z.v[7] = 5.3;  // 339/64: lowered to 5 pixels
  ui_font_fit_rows(0, 7, 1.0, 10.5, 10, 10, &z, &b, &t);
  EXPECT_EQ(t, 7);
}
