#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/ui/font_fixtures.h"
#include "ui/ui.h"

using namespace zav;

namespace {

constexpr int64_t kSizeM1 = fx::kBasicSize - 1;  // em 10 with 10 units per em: scale 1

// An outline of the basic geometry (ascent 8, descent -2, 10 units per em)
// built in memory, as the decoder would give it.
struct Outline {
  ui_outline o{};
  std::vector<ui_outline_seg> segs;
  explicit Outline(const ztf::Glyph& g) {
    for (const ztf::Segment& s : g.segments) {
      ui_outline_seg d{};
      d.kind = s.kind;
      d.x0 = s.start.x;
      d.y0 = s.start.y;
      d.c1x = s.c1.x;
      d.c1y = s.c1.y;
      d.c2x = s.c2.x;
      d.c2y = s.c2.y;
      d.c3x = s.c3.x;
      d.c3y = s.c3.y;
      d.x1 = s.end.x;
      d.y1 = s.end.y;
      d.slope = d.x1 != d.x0 ? (d.y1 - d.y0) / (d.x1 - d.x0) : 0;
      d.intercept = d.y1 - d.slope * d.x1;
      segs.push_back(d);
    }
    segs.push_back(ui_outline_seg{});
    o.ascent = g.ascent;
    o.descent = g.descent;
    o.units_per_em = g.units_per_em;
    o.advance = g.advance;
    o.seg_count = static_cast<int64_t>(g.segments.size());
    o.segs = segs.data();
  }
};

struct Bitmap {
  std::vector<double> cells;
  int64_t width = 0;
  int64_t shift = 0;
  bool made = false;
  double at(int64_t row, int64_t column) const { return cells[row * width + column]; }
  // Coverage in 36ths, rounded, for exact comparisons.
  int samples(int64_t row, int64_t column) const {
    return static_cast<int>(std::lround(at(row, column) * 36));
  }
};

Bitmap Rasterize(const ztf::Glyph& g, double x_offset = 0, int64_t size_m1 = kSizeM1) {
  Outline outline(g);
  Bitmap b;
  double* cells =
      ui_font_rasterize(size_m1, &outline.o, nullptr, x_offset, 0, &b.width, &b.shift);
  if (cells != nullptr) {
    b.made = true;
    b.cells.assign(cells, cells + b.width * (size_m1 + 1));
    platform_free(cells);
  }
  return b;
}

// Rows of the bitmap as text: '#' full, '.' empty, '+' partial.
std::vector<std::string> Picture(const Bitmap& b) {
  std::vector<std::string> rows;
  for (int64_t r = 0; r <= kSizeM1; ++r) {
    std::string line;
    for (int64_t c = 0; c < b.width; ++c) {
      const int s = b.samples(r, c);
      line += s == 36 ? '#' : s == 0 ? '.' : '+';
    }
    rows.push_back(line);
  }
  return rows;
}

}  // namespace

// The baseline lies 2 rows above the lowest bitmap row (descent -2 at
// scale 1), and the top bitmap row is never written.
TEST(Rasterize, ASquareOnWholePixelsIsFullInsideAndEmptyOutside) {
  const Bitmap b = Rasterize(fx::Square('o', 0, 0, 4, 5, 5));
  ASSERT_TRUE(b.made);
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(b.shift, 0);
  EXPECT_EQ(Picture(b), (std::vector<std::string>{
                            ".....", ".....", ".....", ".....",
                            "####.", "####.", "####.", "####.", "####.",
                            ".....", "....."}));
}

TEST(Rasterize, AHoleStaysEmptyWhateverTheContoursDirections) {
  ztf::Glyph same = fx::Square('#', 0, 0, 6, 6, 7);
  ztf::AddRectangle(same, 2, 2, 4, 4);
  ztf::Glyph reversed = fx::Square('#', 0, 0, 6, 6, 7);
  ztf::AddRectangle(reversed, 4, 4, 2, 2);  // the same square the other way round
  const std::vector<std::string> expected{".......", ".......", ".......",
                                          "######.", "######.", "##..##.", "##..##.",
                                          "######.", "######.", ".......", "......."};
  EXPECT_EQ(Picture(Rasterize(same)), expected);
  EXPECT_EQ(Picture(Rasterize(reversed)), expected);
}

TEST(Rasterize, InkLeftOfTheOriginWidensTheBitmapByTheShift) {
  const Bitmap b = Rasterize(fx::Square('j', -2, -2, 2, 5, 4));
  EXPECT_EQ(b.shift, 2);
  EXPECT_EQ(b.width, 6);  // 4 wide plus one, raised to advance 4 + shift 2
  EXPECT_EQ(Picture(b), (std::vector<std::string>{
                            "......", "......", "......", "......",
                            "####..", "####..", "####..", "####..", "####..", "####..", "####.."}));
}

// A glyph from the descent to the ascent keeps every row: the rows scanned
// are the bitmap's, from the descent up, wherever the glyph's lowest point
// lies, so one that reaches below the baseline loses nothing at its top.
TEST(Rasterize, AGlyphBelowTheBaselineKeepsItsTop) {
  const Bitmap b = Rasterize(fx::Square('|', 0, -2, 2, 8, 3));
  ASSERT_TRUE(b.made);
  EXPECT_EQ(Picture(b), (std::vector<std::string>{
                            "...", "##.", "##.", "##.", "##.", "##.",
                            "##.", "##.", "##.", "##.", "##."}));
  // The same bar standing on the baseline reaches the same top.
  EXPECT_EQ(Picture(Rasterize(fx::Square('|', 0, 0, 2, 8, 3))),
            (std::vector<std::string>{"...", "##.", "##.", "##.", "##.", "##.",
                                      "##.", "##.", "##.", "...", "..."}));
}

// A font whose line box is taller than one em gets bitmaps tall enough to
// hold it, from the descent to the ascent and the empty top row.
TEST(Rasterize, ALineBoxTallerThanTheEmGivesTallerBitmaps) {
  ztf::Glyph tall = fx::Square('E', 0, -3, 2, 11, 3);
  tall.ascent = 11;
  tall.descent = -3;
  Outline outline(tall);
  EXPECT_EQ(ui_font_bitmap_rows(kSizeM1, &outline.o, 0), 16);  // rows -3 to 11, and the top one
  int64_t width = 0, shift = 0;
  double* cells = ui_font_rasterize(kSizeM1, &outline.o, nullptr, 0, 0, &width, &shift);
  ASSERT_NE(cells, nullptr);
  ASSERT_EQ(width, 3);
  for (int64_t r = 0; r < 16; ++r) EXPECT_EQ(cells[r * width], r == 0 || r == 1 ? 0.0 : 1.0) << r;
  platform_free(cells);
  // A line box of one em keeps the face's size.
  Outline basic(fx::Square('o', 0, 0, 4, 5, 5));
  EXPECT_EQ(ui_font_bitmap_rows(kSizeM1, &basic.o, 0), kSizeM1 + 1);
}

// The sample x of column 2's first sample line, computed as the rasteriser
// does at scale 1 without a phase offset.
double FirstSampleOfColumn2() { return 0.001 + ((2.0 + 0.5 / 6) - 0.0 - 0.0) / 1.0; }

TEST(Rasterize, AVertexOnASampleLineCountsOnceWhenTheOutlinePassesOn) {
  const double xv = FirstSampleOfColumn2();
  ztf::Glyph split = fx::Empty('o', 5);
  const ztf::Point p[5] = {{0, 0}, {xv, 0}, {4, 0}, {4, 5}, {0, 5}};
  for (int i = 0; i < 5; ++i) {
    ztf::Segment s;
    s.start = p[i];
    s.end = p[(i + 1) % 5];
    split.segments.push_back(s);
  }
  EXPECT_EQ(Picture(Rasterize(split)), Picture(Rasterize(fx::Square('o', 0, 0, 4, 5, 5))));
}

TEST(Rasterize, AVertexWhereTheOutlineTurnsBackCountsTwiceAndKeepsTheParity) {
  // A triangle pointing right with its tip on column 2's first sample line:
  // that line meets both edges at the tip, and the other five lie beyond it.
  const double xv = FirstSampleOfColumn2();
  ztf::Glyph tip = fx::Empty('>', 5);
  const ztf::Point p[3] = {{0, 0}, {xv, 2.1}, {0, 4}};  // 2.1: off every sub-row edge
  for (int i = 0; i < 3; ++i) {
    ztf::Segment s;
    s.start = p[i];
    s.end = p[(i + 1) % 3];
    tip.segments.push_back(s);
  }
  const Bitmap b = Rasterize(tip);
  ASSERT_TRUE(b.made);
  int column1 = 0;
  for (int64_t r = 0; r <= kSizeM1; ++r) {
    EXPECT_EQ(b.samples(r, 2), 0) << r;
    column1 += b.samples(r, 1);
  }
  EXPECT_GT(column1, 0);
}

TEST(Rasterize, AnOddCrossingFillsToTheTopOfTheScannedRows) {
  ztf::Glyph open = fx::Square('o', 0, 0, 4, 5, 5);
  ztf::Segment stray;  // a lone edge at height 2: three crossings per sample line
  stray.start = {0, 2};
  stray.end = {4, 2};
  open.segments.push_back(stray);
  EXPECT_EQ(Picture(Rasterize(open)), (std::vector<std::string>{
                                          ".....", "####.", "####.", "####.",
                                          ".....", ".....", ".....",
                                          "####.", "####.", ".....", "....."}));
}

TEST(Rasterize, PhaseOffsetsMoveTheGlyphRightInQuarterPixels) {
  struct Case {
    double offset;
    int64_t width;
    int first;  // samples of the first column, of 36
    int last;   // of the column past the square's right edge
  };
  const ztf::Glyph square = fx::Square('o', 0, 0, 4, 5, 5);
  for (const Case c : {Case{0, 5, 36, 0}, Case{0.25, 6, 30, 6}, Case{0.5, 6, 18, 18},
                       Case{0.75, 6, 12, 24}}) {
    const Bitmap b = Rasterize(square, c.offset);
    EXPECT_EQ(b.width, c.width) << c.offset;
    EXPECT_EQ(b.shift, 0) << c.offset;
    EXPECT_EQ(b.samples(6, 0), c.first) << c.offset;
    EXPECT_EQ(b.samples(6, 4), c.last) << c.offset;
    EXPECT_EQ(b.samples(6, 1), 36) << c.offset;
  }
}

TEST(Rasterize, EmptyAndUnscalableOutlinesGiveNoBitmap) {
  Bitmap b = Rasterize(fx::Empty(' ', 3.4));
  EXPECT_FALSE(b.made);
  EXPECT_EQ(b.width, 3);  // the advance in whole pixels
  ztf::Glyph no_em = fx::Square('o', 0, 0, 4, 5, 5);
  no_em.units_per_em = 0;
  b = Rasterize(no_em);
  EXPECT_FALSE(b.made);
  EXPECT_EQ(b.width, 0);
  ztf::Glyph huge = fx::Square('o', 0, 0, 1e12, 5, 5);
  EXPECT_FALSE(Rasterize(huge).made);
  EXPECT_FALSE(Rasterize(fx::Square('o', 0, 0, 4, 5, 5), 0, -3).made);
}

TEST(Rasterize, CurveSolversFindTheCrossingByHalving) {
  const double quad[] = {0, 0, 1, 2, 2, 0};                  // y = 4t(1 - t), x = 2t
  const double cubic[] = {0, 0, 0, 3, 3, 3, 3, 0};           // symmetric about x = 1.5
  const double quartic[] = {0, 0, 1, 4, 2, 0, 3, 4, 4, 0};   // x = 4t
  const double tol = 1.0 / 72;
  EXPECT_NEAR(ui_seg_cross_quad(quad, 1.0, tol), 1.0, 1e-12);
  EXPECT_NEAR(ui_seg_cross_quad(quad, 0.5, tol), 0.75, 0.03);
  EXPECT_NEAR(ui_seg_cross_cubic(cubic, 1.5, tol), 2.25, 1e-12);
  EXPECT_NEAR(ui_seg_cross_quartic(quartic, 2.0, tol), 2.0, 1e-12);
  EXPECT_NEAR(ui_seg_cross_quartic(quartic, 1.0, tol), 1.875, 0.1);  // t = 1/4
  EXPECT_EQ(ui_seg_cross_quad(quad, 3.0, tol), -1.0);  // no half brackets the line

  ui_outline_seg s{};
  s.kind = 1;
  double points[10];
  EXPECT_EQ(ui_seg_prepare(&s, points), 3);
  s.kind = 2;
  EXPECT_EQ(ui_seg_prepare(&s, points), 4);
  s.kind = 3;
  s.c3x = 9;
  s.x1 = 11;
  EXPECT_EQ(ui_seg_prepare(&s, points), 5);
  EXPECT_EQ(points[6], 9);
  EXPECT_EQ(points[8], 11);
}

// A disc of quadratic arcs covers about its area, and the coverage of its
// edge pixels lies strictly between empty and full.
TEST(Rasterize, CurvedOutlinesCoverTheirArea) {
  ztf::Glyph disc = fx::Empty('o', 10);
  const double r = 4, cx = 4.5, cy = 4;
  const int arcs = 8;
  for (int i = 0; i < arcs; ++i) {
    const double a0 = 2 * M_PI * i / arcs, a1 = 2 * M_PI * (i + 1) / arcs, am = (a0 + a1) / 2;
    const double k = r / std::cos(M_PI / arcs);  // the control point of a circular arc
    ztf::Segment s;
    s.kind = ztf::kQuadratic;
    s.start = {cx + r * std::cos(a0), cy + r * std::sin(a0)};
    s.c1 = {cx + k * std::cos(am), cy + k * std::sin(am)};
    s.end = {cx + r * std::cos(a1), cy + r * std::sin(a1)};
    disc.segments.push_back(s);
  }
  const Bitmap b = Rasterize(disc);
  ASSERT_TRUE(b.made);
  double area = 0;
  int partial = 0;
  for (double v : b.cells) {
    area += v;
    if (v > 0 && v < 1) ++partial;
  }
  EXPECT_NEAR(area, M_PI * r * r, 1.5);
  EXPECT_GT(partial, 8);
}
