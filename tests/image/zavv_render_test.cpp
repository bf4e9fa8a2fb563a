// Rendering of drawings into small pixel buffers: the exact square,
// blending, the winding rule, caps and joins, the arc fit, the rasteriser's
// coverage and the pieces and lists a render uses; and the V_ZAVV class's
// methods as the executive calls them.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "image/zavv.h"

namespace {

using namespace zav::zavv;

using Pixels = std::vector<uint8_t>;

// A drawing built command by command, released with the test.
struct Drawing {
  drawing_state_t state{};
  Drawing() { Init_drawing_state(&state); }
  ~Drawing() { Clear_all(&state); }
  void cmd(uint64_t id, uint8_t code, std::initializer_list<double> coords = {}) {
    std::vector<double> c(coords);
    c.resize(8, 0.0);
    Add_command(&state, id, code, c.data());
  }
  // A closed polygon through the points, as one subpath of element id.
  void polygon(uint64_t id, std::initializer_list<point_t> points) {
    bool first = true;
    for (point_t p : points) {
      cmd(id, first ? PC_MOVE : PC_LINE, {p.x, p.y});
      first = false;
    }
    cmd(id, PC_CLOSE);
  }
  path_element_t* el(uint64_t id) { return Element_ensure(&state, id); }
  Pixels render(int64_t w, int64_t h, uint32_t background = 0) {
    Pixels px(static_cast<size_t>(w * h * 4));
    for (int64_t i = 0; i < w * h; ++i) std::memcpy(&px[static_cast<size_t>(i * 4)], &background, 4);
    Render_with_quality(px.data(), h, w, &state, 3, 0);
    return px;
  }
};

uint32_t At(const Pixels& px, int64_t w, int64_t row, int64_t col) {
  uint32_t v = 0;
  std::memcpy(&v, &px[static_cast<size_t>((row * w + col) * 4)], 4);
  return v;
}

constexpr uint32_t kRed = 0xFF0000FFu;    // bytes 255, 0, 0, 255
constexpr uint32_t kBlue = 0xFFFF0000u;   // bytes 0, 0, 255, 255

void Fill(Drawing& d, uint64_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Set_fill_color(&d.state, id, r, g, b, a);
  d.el(id)->transp = 1.0;
}

void Outline(Drawing& d, uint64_t id, double width, uint64_t style) {
  Set_outline_color(&d.state, id, 255, 0, 0, 255);
  d.el(id)->border_transp = 1.0;
  d.el(id)->half_width_1 = d.el(id)->half_width_2 = width * 0.5;
  d.el(id)->border_style = style;
}

TEST(ZavvRender, SquareOnPixelBoundariesIsExact) {
  Drawing d;
  d.polygon(0, {{2, 2}, {6, 2}, {6, 6}, {2, 6}});
  Fill(d, 0, 255, 0, 0, 255);
  const Pixels px = d.render(8, 8);
  for (int64_t r = 0; r < 8; ++r)
    for (int64_t c = 0; c < 8; ++c) {
      const bool inside = r >= 2 && r < 6 && c >= 2 && c < 6;
      EXPECT_EQ(At(px, 8, r, c), inside ? kRed : 0u) << r << "," << c;
    }
}

TEST(ZavvRender, EmptyDrawingAndDefaultElementLeaveTheBuffer) {
  Drawing d;
  const Pixels empty = d.render(4, 4, 0x12345678u);
  for (int64_t i = 0; i < 16; ++i) EXPECT_EQ(At(empty, 4, i / 4, i % 4), 0x12345678u);
  d.polygon(0, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});  // colours 0: nothing drawn
  const Pixels px = d.render(4, 4, 0x12345678u);
  for (int64_t i = 0; i < 16; ++i) EXPECT_EQ(At(px, 4, i / 4, i % 4), 0x12345678u);
}

TEST(ZavvRender, HalfOpacityBlendsWithWeightsOfAlpha) {
  Drawing d;
  d.polygon(0, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  Fill(d, 0, 255, 0, 0, 255);
  d.el(0)->transp = 0.5;
  const Pixels px = d.render(3, 1, kBlue);
  // (0 * 255 * 0.5 + 255 * 255 * 0.5) / 255 = 127.5, truncated.
  EXPECT_EQ(At(px, 3, 0, 0), 0xFF7F007Fu);
  EXPECT_EQ(At(px, 3, 0, 2), kBlue);
}

TEST(ZavvRender, LaterElementsCoverEarlierOnes) {
  Drawing d;
  d.polygon(0, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  Fill(d, 0, 0, 0, 255, 255);
  d.polygon(1, {{1, 1}, {3, 1}, {3, 3}, {1, 3}});
  Fill(d, 1, 255, 0, 0, 255);
  const Pixels px = d.render(4, 4);
  EXPECT_EQ(At(px, 4, 0, 0), kBlue);
  EXPECT_EQ(At(px, 4, 1, 1), kRed);
  EXPECT_EQ(At(px, 4, 2, 2), kRed);
  EXPECT_EQ(At(px, 4, 3, 3), kBlue);
}

TEST(ZavvRender, NonZeroWindingFillsSameDirectionAndLeavesOppositeHole) {
  for (bool opposite : {false, true}) {
    Drawing d;
    d.polygon(0, {{0, 0}, {6, 0}, {6, 6}, {0, 6}});
    if (opposite) {
      d.polygon(0, {{2, 2}, {2, 4}, {4, 4}, {4, 2}});
    } else {
      d.polygon(0, {{2, 2}, {4, 2}, {4, 4}, {2, 4}});
    }
    Fill(d, 0, 255, 0, 0, 255);
    const Pixels px = d.render(6, 6);
    EXPECT_EQ(At(px, 6, 0, 0), kRed);
    EXPECT_EQ(At(px, 6, 1, 4), kRed);
    EXPECT_EQ(At(px, 6, 2, 2), opposite ? 0u : kRed) << opposite;
    EXPECT_EQ(At(px, 6, 3, 3), opposite ? 0u : kRed) << opposite;
  }
}

// The four sides of a closed square (five corners, the last the first) as
// line pieces of the shape, each made into its polygon.
void AddClosedSquare(render_shape_t* shape, const point_t (&pts)[5]) {
  for (int i = 0; i < 4; ++i) {
    SvgBaseElement* seg = Make_line(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y);
    render_piece_t* rp = New_render_piece();
    rp->curve = seg;
    Piece_poly(rp, 0)->make(seg, 0.1);
    Ptr_vec_push(shape->pieces, seg);
    Ptr_vec_push(shape->render_pieces, rp);
  }
}

TEST(ZavvRender, CoverageReachesOneOnlyWithBothPasses) {
  for (int64_t n : {2, 3, 4}) {
    // The shape of a square from (1, 1) to (3, 3), built as the renderer
    // builds it.
    render_shape_t shape{};
    shape.pieces = New_ptr_vec();
    shape.subpaths = New_ptr_vec();
    shape.render_pieces = New_ptr_vec();
    shape.transform[0] = shape.transform[4] = 1.0;
    AddClosedSquare(&shape, {{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}});
    std::vector<double> cov(16, 0.0);
    Fill_coverage(cov.data(), 4, 4, &shape, 0, 4, n, 1, 0);
    EXPECT_NEAR(cov[1 * 4 + 1], 0.5, 1e-15);
    EXPECT_EQ(cov[0], 0.0);
    Fill_coverage(cov.data(), 4, 4, &shape, 0, 4, n, 0, 0);
    if (n == 3) {
      EXPECT_EQ(cov[2 * 4 + 2], 1.0000000000000002);
    } else {
      EXPECT_EQ(cov[2 * 4 + 2], 1.0) << n;
    }
    EXPECT_EQ(cov[3 * 4 + 3], 0.0);
    // A rotation left in row 0 is refused.
    shape.transform[1] = 1e-9;
    std::vector<double> untouched(16, 0.0);
    Fill_coverage(untouched.data(), 4, 4, &shape, 0, 4, n, 1, 0);
    EXPECT_EQ(untouched, std::vector<double>(16, 0.0));
    Release_shape(&shape);
  }
}

// Under a shear the caller hands the rows of the shape's whole box; only
// the lines whose samples can land in the image are scanned, so a range of
// 2^41 lines gives the coverage of the few that matter (scanning them all
// would not end).
// The rectangle from (x0, y0) to (x1, y1), under the given shear (offset
// 0.25); by default a 12 x 12 square from (-3, -3).
render_shape_t ShearedSquare(double shear, double x0 = -3, double y0 = -3, double x1 = 9,
                             double y1 = 9) {
  render_shape_t shape{};
  shape.pieces = New_ptr_vec();
  shape.subpaths = New_ptr_vec();
  shape.render_pieces = New_ptr_vec();
  shape.transform[0] = shape.transform[4] = 1.0;
  shape.transform[3] = shear;
  shape.transform[5] = 0.25;
  AddClosedSquare(&shape, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
  return shape;
}

TEST(ZavvRender, ShearedCoverageScansOnlyLinesThatReachTheImage) {
  for (const double shear : {0.5, -0.75, 3.0}) {
    render_shape_t shape = ShearedSquare(shear);
    std::vector<double> near(20, 0.0);
    Fill_coverage(near.data(), 4, 5, &shape, -40, 40, 2, 1, 0);
    std::vector<double> whole(20, 0.0);
    Fill_coverage(whole.data(), 4, 5, &shape, -(int64_t{1} << 40), int64_t{1} << 40, 2, 1, 0);
    EXPECT_EQ(whole, near) << shear;
    EXPECT_NE(near, std::vector<double>(20, 0.0)) << shear;
    Release_shape(&shape);
  }
}

// A damaged drawing's shear can be no number at all, or so steep that the
// lines reaching the image are beyond counting; the rows a caller hands
// then span the whole range. The first shifts every sample out of the
// image and is not scanned. The second is drawn column by column: the
// samples of one column land in the image only from the few lines within
// a pixel of their shift, so the pass costs what the image holds and the
// run goes on.
TEST(ZavvRender, AShearThatIsNoNumberOrTooSteepIsNeverScanned) {
  for (const double shear : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    render_shape_t shape = ShearedSquare(shear);
    std::vector<double> coverage(20, 0.0);
    Fill_coverage(coverage.data(), 4, 5, &shape, INT64_MIN, INT64_MAX, 2, 1, 0);
    EXPECT_EQ(coverage, std::vector<double>(20, 0.0)) << shear;
    Release_shape(&shape);
  }
  // Only the samples of the column through the shear's origin (x 0.25)
  // stay where they are; those lines lie near row 0.
  for (const double shear : {1e20, -3e15}) {
    render_shape_t shape = ShearedSquare(shear);
    std::vector<double> whole(20, 0.0);
    Fill_coverage(whole.data(), 4, 5, &shape, INT64_MIN, INT64_MAX, 2, 1, 0);
    std::vector<double> near(20, 0.0);
    Fill_coverage(near.data(), 4, 5, &shape, -40, 40, 2, 1, 0);
    EXPECT_EQ(whole, near) << shear;
    EXPECT_NE(near, std::vector<double>(20, 0.0)) << shear;
    Release_shape(&shape);
  }
}

// Column by column the pass deposits what line by line it does: a tall
// shape under a shear steep enough that the lines reaching the image
// outnumber the image's samples gets the coverage that scanning those
// lines in runs short enough for the line by line form gives.
TEST(ZavvRender, ASteepShearDrawnByColumnsMatchesTheLineByLineScan) {
  for (const double shear : {1000.0, -2500.0}) {
    render_shape_t shape = ShearedSquare(shear, 0.3, -20000, 4.6, 20000);
    std::vector<double> by_columns(20, 0.0);
    Fill_coverage(by_columns.data(), 4, 5, &shape, -30000, 30000, 2, 1, 0);
    std::vector<double> by_lines(20, 0.0);
    constexpr int64_t kRun = 16;  // below the image's 5 x 2 x 9 sample lines
    for (int64_t from = -30000; from < 30000; from += kRun)
      Fill_coverage(by_lines.data(), 4, 5, &shape, from, from + kRun, 2, 1, 0);
    EXPECT_EQ(by_columns, by_lines) << shear;
    EXPECT_NE(by_lines, std::vector<double>(20, 0.0)) << shear;
    Release_shape(&shape);
  }
}

TEST(ZavvRender, OddCrossingsLoseTheirClosestPair) {
  render_shape_t shape{};
  shape.pieces = New_ptr_vec();
  shape.render_pieces = New_ptr_vec();
  shape.subpaths = New_ptr_vec();
  const double xs[3] = {1.0, 5.0, 5.5};
  for (double x : xs) {
    SvgBaseElement* seg = Make_line(x, 0, x, 10);
    render_piece_t* rp = New_render_piece();
    rp->curve = seg;
    Piece_poly(rp, 0)->make(seg, 0.1);
    Ptr_vec_push(shape.pieces, seg);
    Ptr_vec_push(shape.render_pieces, rp);
  }
  crossing_t buffer[3 * kPiecePolys + 1];
  ASSERT_EQ(Collect_crossings(buffer, &shape, 1, 0, 5.0, 2.0), 2);
  EXPECT_EQ(buffer[0].pos, 2.0);
  EXPECT_EQ(buffer[1].pos, 10.5);
  // A single crossing is dropped.
  Free_render_piece(static_cast<render_piece_t*>(shape.render_pieces->items[2]));
  Free_render_piece(static_cast<render_piece_t*>(shape.render_pieces->items[1]));
  shape.render_pieces->count = 1;
  EXPECT_EQ(Collect_crossings(buffer, &shape, 1, 0, 5.0, 1.0), 0);
  Release_shape(&shape);
}

TEST(ZavvComposite, CoverageOpacityAndTransparentPixels) {
  uint8_t px[16] = {10, 20, 30, 255, 1, 2, 3, 4, 100, 100, 100, 255, 50, 60, 70, 0};
  const double cov[4] = {0.5, 0.0, 2.0, 0.5};
  Composite_coverage(px, 1, 4, cov, 0xFF604020u, 1.0);  // bytes 0x20, 0x40, 0x60, 255
  const uint8_t want[16] = {(10 + 32) / 2, (20 + 64) / 2, (30 + 96) / 2, 255, 1, 2, 3, 4,
                            0x20, 0x40, 0x60, 255, 0x20, 0x40, 0x60, 127};
  EXPECT_EQ(std::memcmp(px, want, 16), 0);
}

TEST(ZavvConvert, TruncationAndTheSentinel) {
  const struct {
    double v;
    int64_t i32, i64;
  } cases[] = {{2.9, 2, 2},
               {-2.9, -2, -2},
               {2147483648.0, INT32_MIN, 2147483648},
               {-2147483648.0, INT32_MIN, -2147483648},
               {NAN, INT32_MIN, INT64_MIN},
               {1e300, INT32_MIN, INT64_MIN}};
  for (const auto& c : cases) {
    EXPECT_EQ(Double_to_int32(c.v), c.i32) << c.v;
    EXPECT_EQ(Double_to_int64(c.v), c.i64) << c.v;
  }
}

// A 14 x 10 buffer with an open horizontal stroke of width 2 along row
// boundary 5 from x = 2 to x = 12; the fill is transparent.
Pixels Stroke(uint64_t style) {
  Drawing d;
  d.cmd(0, PC_MOVE, {2, 5});
  d.cmd(0, PC_LINE, {12, 5});
  Outline(d, 0, 2.0, style);
  return d.render(14, 10);
}

TEST(ZavvBorder, ButtAndSquareCapsEndFlushOrHalfAWidthBeyond) {
  const Pixels butt = Stroke(CAP_BUTT);
  const Pixels square = Stroke(CAP_SQUARE);
  for (int64_t row : {4, 5}) {
    for (int64_t col = 0; col < 14; ++col) {
      EXPECT_EQ(At(butt, 14, row, col), col >= 2 && col < 12 ? kRed : 0u) << row << "," << col;
      EXPECT_EQ(At(square, 14, row, col), col >= 1 && col < 13 ? kRed : 0u) << row << "," << col;
    }
  }
  for (int64_t col = 0; col < 14; ++col) {
    EXPECT_EQ(At(butt, 14, 3, col), 0u);
    EXPECT_EQ(At(butt, 14, 6, col), 0u);
  }
}

TEST(ZavvBorder, RoundAndPointedCapsCoverPartOfTheEndPixels) {
  for (uint64_t style : {uint64_t{CAP_ROUND}, uint64_t{0x70}, uint64_t{CAP_POINTED}}) {
    const Pixels px = Stroke(style);
    EXPECT_EQ(At(px, 14, 4, 6), kRed);
    const uint8_t end_alpha = px[static_cast<size_t>((4 * 14 + 12) * 4 + 3)];
    EXPECT_GT(end_alpha, 0) << style;
    EXPECT_LT(end_alpha, 255) << style;
    EXPECT_EQ(At(px, 14, 4, 13), 0u) << style;
  }
}

// An open L: right along y = 2 from x = 2 to 10, then down to y = 10,
// width 2; the alpha of the outer corner pixel (row 1, column 10).
uint8_t CornerAlpha(uint64_t join) {
  Drawing d;
  d.cmd(0, PC_MOVE, {2, 2});
  d.cmd(0, PC_LINE, {10, 2});
  d.cmd(0, PC_LINE, {10, 10});
  Outline(d, 0, 2.0, CAP_BUTT | join);
  const Pixels px = d.render(14, 14);
  EXPECT_EQ(At(px, 14, 2, 9), kRed);   // inner side of the bend
  EXPECT_EQ(At(px, 14, 1, 5), kRed);   // along the first leg
  EXPECT_EQ(At(px, 14, 6, 10), kRed);  // along the second
  EXPECT_EQ(At(px, 14, 0, 10), 0u);
  return px[static_cast<size_t>((1 * 14 + 10) * 4 + 3)];
}

TEST(ZavvBorder, JoinsFillTheOuterCornerByStyle) {
  const uint8_t miter = CornerAlpha(JOIN_MITER);
  const uint8_t round = CornerAlpha(JOIN_ROUND);
  const uint8_t bevel = CornerAlpha(JOIN_BEVEL);
  EXPECT_EQ(miter, 255);
  EXPECT_GT(round, bevel);
  EXPECT_LT(round, 255);
  EXPECT_GT(bevel, 64);
  EXPECT_LT(bevel, 192);
}

TEST(ZavvBorder, ClosedSquareOutlineHasNoCapsAndFullCorners) {
  Drawing d;
  d.polygon(0, {{3, 3}, {9, 3}, {9, 9}, {3, 9}});
  Outline(d, 0, 2.0, CAP_SQUARE | JOIN_MITER);
  const Pixels px = d.render(12, 12);
  for (int64_t r = 0; r < 12; ++r)
    for (int64_t c = 0; c < 12; ++c) {
      const bool band = r >= 2 && r < 10 && c >= 2 && c < 10 && !(r >= 4 && r < 8 && c >= 4 && c < 8);
      EXPECT_EQ(At(px, 12, r, c), band ? kRed : 0u) << r << "," << c;
    }
}

TEST(ZavvArcFit, QuarterCirclesAndTheQuarterEllipse) {
  const struct {
    point_t p0, p1, p2, p3;
    double cx, cy, ax, ay, rx, ry, a1;
  } cases[] = {
      {{0, 0}, {1, 0}, {1, 0}, {1, -1}, 0, -1, 0, 1, 1, 1, -0.5},
      {{0, 0}, {1, 0}, {1, 0}, {1, 1}, 0, 1, 0, -1, 1, 1, 0.5},
      {{0, 0}, {2, 0}, {2, 0}, {2, 1}, 0, 1, 0, -1, 1, 2, 0.5},
      {{0, 0}, {1, 0}, {2, -0.5}, {3, -2}, 0, -10, 0, 1, 10, 5, -0.1},
  };
  for (const auto& c : cases) {
    SvgBaseElement* arc = Fit_arc(c.p0, c.p1, c.p2, c.p3);
    EXPECT_EQ(arc->kind, SEG_ARC);
    EXPECT_NEAR(arc->x[0], c.cx, 1e-9);
    EXPECT_NEAR(arc->y[0], c.cy, 1e-9);
    EXPECT_NEAR(arc->x[1], c.ax, 1e-12);
    EXPECT_NEAR(arc->y[1], c.ay, 1e-12);
    EXPECT_NEAR(arc->x[2], c.rx, 1e-9);
    EXPECT_NEAR(arc->y[2], c.ry, 1e-9);
    EXPECT_NEAR(arc->y[3], c.a1, 1e-9);
    double x = 0, y = 0;
    arc->Get_xy_by_t(1.0, &x, &y);
    EXPECT_NEAR(x, c.p3.x, 1e-9);
    EXPECT_NEAR(y, c.p3.y, 1e-9);
    arc->Get_xy_by_t(0.0, &x, &y);
    EXPECT_NEAR(x, c.p0.x, 1e-9);
    EXPECT_NEAR(y, c.p0.y, 1e-9);
    zavv_free(arc);
  }
}

TEST(ZavvArcFitDeathTest, NoEllipseAndDegeneratePolygonsFail) {
  EXPECT_DEATH(Fit_arc({0, 0}, {1, 0}, {1, 1}, {0, 2}), "Render_imp: arc bk <= 0");
  EXPECT_DEATH(Fit_arc({0, 0}, {0, 0}, {1, 1}, {0, 2}), "Render_imp: degenerate arc");
}

TEST(ZavvRenderDeathTest, NanCoordinatesFail) {
  Drawing d;
  d.cmd(0, PC_MOVE, {1, 1});
  d.cmd(0, PC_LINE, {NAN, 3});
  Fill(d, 0, 255, 0, 0, 255);
  EXPECT_DEATH(d.render(4, 4), "Render_imp: NaN element");
}

TEST(ZavvRender, FittedArcQuarterDiscFillsItsCorner) {
  Drawing d;
  d.cmd(0, PC_MOVE, {0, 0});
  d.cmd(0, PC_ARC_QUAD, {8, 0, 8, 8});  // a quarter circle centred at (0, 8)
  d.cmd(0, PC_LINE, {0, 8});
  d.cmd(0, PC_CLOSE);
  Fill(d, 0, 255, 0, 0, 255);
  const Pixels px = d.render(8, 8);
  EXPECT_EQ(At(px, 8, 7, 0), kRed);
  EXPECT_EQ(At(px, 8, 4, 4), kRed);
  EXPECT_EQ(At(px, 8, 0, 7), 0u);  // outside the circle
}

TEST(ZavvRender, RotatedDrawingTurnsClockwiseOnScreen) {
  // A bar along +x from the origin, turned by a quarter turn about the
  // origin moved to (5, 0): it runs down from there.
  Drawing d;
  d.polygon(0, {{0, -1}, {4, -1}, {4, 1}, {0, 1}});
  Fill(d, 0, 255, 0, 0, 255);
  Rotate_all(&d.state, M_PI / 2);
  d.state.transform.tx = 5;
  const Pixels px = d.render(8, 8);
  EXPECT_EQ(At(px, 8, 2, 4), kRed);
  EXPECT_EQ(At(px, 8, 2, 5), kRed);
  EXPECT_EQ(At(px, 8, 2, 1), 0u);
  EXPECT_EQ(At(px, 8, 6, 4), 0u);
}

TEST(ZavvPath, SkippedCodesRelativeLinesAndTheDirectArc) {
  // The square of the exact test, drawn with relative and axis lines,
  // with a seven-number command and an unknown code in between.
  Drawing d;
  d.cmd(0, PC_MOVE, {2, 2});
  d.cmd(0, PC_HLINE_REL, {4});
  std::vector<double> seven = {9, 9, 9, 9, 9, 9, 9};
  Add_command(&d.state, 0, PC_ARC7, seven.data());
  Add_command(&d.state, 0, 40, nullptr);
  d.cmd(0, PC_VLINE, {6});
  d.cmd(0, PC_LINE_REL, {-4, 0});
  d.cmd(0, PC_CLOSE);
  Fill(d, 0, 255, 0, 0, 255);
  const Pixels px = d.render(8, 8);
  for (int64_t r = 0; r < 8; ++r)
    for (int64_t c = 0; c < 8; ++c)
      EXPECT_EQ(At(px, 8, r, c), r >= 2 && r < 6 && c >= 2 && c < 6 ? kRed : 0u) << r << "," << c;

  // A whole turn of a circle of radius 3 about (4, 4), given directly: no
  // current point lies beyond (1, 4), yet both passes scan the whole disc.
  Drawing disc;
  disc.cmd(0, PC_MOVE, {1, 4});  // pseudo-angle -1: half a turn from the axis
  disc.cmd(0, PC_ARC_CENTRE, {4, 4, 1, 0, 3, 3, -1, 1});
  disc.cmd(0, PC_CLOSE);
  Fill(disc, 0, 255, 0, 0, 255);
  const Pixels round = disc.render(8, 8);
  EXPECT_EQ(At(round, 8, 4, 4), kRed);
  EXPECT_EQ(At(round, 8, 2, 5), kRed);
  EXPECT_EQ(At(round, 8, 0, 0), 0u);
  EXPECT_EQ(At(round, 8, 7, 7), 0u);
}

TEST(ZavvPath, AnEndNearTheStartIsSnappedAndClosesTheOutline) {
  // The last corner lies 0.9e-5 from the start: it is snapped onto it, so
  // the path is closed and its outline gets joins, no caps.
  Drawing d;
  d.cmd(0, PC_MOVE, {3, 3});
  d.cmd(0, PC_LINE, {9, 3});
  d.cmd(0, PC_LINE, {9, 9});
  d.cmd(0, PC_LINE, {3, 9});
  d.cmd(0, PC_LINE, {3, 3.000009});
  Outline(d, 0, 2.0, CAP_SQUARE | JOIN_MITER);
  const Pixels px = d.render(12, 12);
  EXPECT_EQ(At(px, 12, 2, 2), kRed);   // a mitred corner, not a cap
  EXPECT_EQ(At(px, 12, 3, 3), kRed);
  EXPECT_EQ(At(px, 12, 5, 5), 0u);
}

TEST(ZavvPieces, ListsGrowByDoublingFromEight) {
  ptr_vec_t* list = New_ptr_vec();
  int values[9];
  for (int i = 0; i < 8; ++i) Ptr_vec_push(list, &values[i]);
  EXPECT_EQ(list->capacity, 8);
  Ptr_vec_push(list, &values[8]);
  EXPECT_EQ(list->capacity, 16);
  EXPECT_EQ(Ptr_vec_last(list), &values[8]);
  EXPECT_EQ(Ptr_vec_at(list, 3), &values[3]);
  Free_ptr_vec(list);
  Free_ptr_vec(nullptr);
}

TEST(ZavvPieces, BorderSidesOfALineAndOfATightArc) {
  render_piece_t* rp = New_render_piece();
  rp->curve = Make_line(0, 0, 10, 0);
  Build_border_sides(rp, 1, 1, 0.1);
  EXPECT_EQ(rp->side1_crossed, 0);
  EXPECT_EQ(rp->side2_crossed, 0);
  const interpolated_t* s1 = Piece_poly(rp, 1);
  const interpolated_t* s2 = Piece_poly(rp, 2);
  ASSERT_EQ(s1->count, 2);
  EXPECT_EQ(s1->side, -1);
  EXPECT_DOUBLE_EQ(s1->ys[0], 1.0);
  EXPECT_DOUBLE_EQ(s1->xs[1], 10.0);
  ASSERT_EQ(s2->count, 2);
  EXPECT_EQ(s2->side, 1);
  EXPECT_DOUBLE_EQ(s2->ys[1], -1.0);
  zavv_free(rp->curve);
  Free_render_piece(rp);

  for (double w1 : {2.0, 0.5}) {
    render_piece_t* arc = New_render_piece();
    arc->curve = Make_arc(0, 0, 1, 0, 1, 1, 0, 0.5);
    Build_border_sides(arc, w1, 0.5, 0.05);
    EXPECT_EQ(arc->side1_crossed, w1 == 2.0 ? 1 : 0);
    EXPECT_EQ(arc->side2_crossed, 0);
    EXPECT_EQ(Piece_poly(arc, 1)->count == 0, w1 == 2.0);
    zavv_free(arc->curve);
    Free_render_piece(arc);
  }
}

// ---- The class as the executive calls it ----------------------------------------------------

struct Call {
  uint64_t object[3] = {0, 0, 0};
  std::vector<uint64_t> values;
  std::vector<uint64_t*> block;
  uint64_t cell[8] = {};
  explicit Call(uint64_t instance) { object[2] = instance; }
  int64_t operator()(const uint64_t* table_row, std::initializer_list<uint64_t> args) {
    values.assign(args);
    block.assign(4 + values.size(), nullptr);
    block[2] = object;
    for (size_t i = 0; i < values.size(); ++i) block[4 + i] = &values[i];
    using Entry = int64_t (*)(uint64_t* const*, int64_t, uint64_t*);
    return reinterpret_cast<Entry>(table_row[1])(block.data(), static_cast<int64_t>(values.size()), cell);
  }
};

uint64_t F(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  return bits;
}

uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

TEST(ZavvClass, RegistersOneClassWithEighteenMethods) {
  const char* const* names = nullptr;
  const uint64_t* tables = ZavvInit(&names, nullptr);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "V_ZAVV");
  EXPECT_EQ(names[1], nullptr);
  EXPECT_EQ(tables[1], 0u);
  const auto* rows = reinterpret_cast<const char* const*>(tables[0]);
  EXPECT_STREQ(rows[0], "int ClearAll");
  EXPECT_STREQ(rows[2 * 8], "int Render m_ptr ptr int ptr int ptr");
  EXPECT_STREQ(rows[2 * 17], "int SetRotAll float ptr float ptr");
  EXPECT_EQ(rows[2 * 18], nullptr);
  EXPECT_EQ(ZavvGetConstructor(0), ZavvGetConstructor(5));
  EXPECT_EQ(ZavvCleanup(), 0);
}

TEST(ZavvClass, MethodsBuildSaveAndRenderADrawing) {
  const char* const* names = nullptr;
  const auto* rows = reinterpret_cast<const uint64_t*>(ZavvInit(&names, nullptr)[0]);
  const auto row = [&](int number) { return rows + 2 * (number - 1); };
  const uint64_t instance = ZavvConstruct();
  auto* state = reinterpret_cast<drawing_state_t*>(reinterpret_cast<uint64_t*>(instance)[0]);
  EXPECT_EQ(state->tag, kZavvTag);
  Call call(instance);

  call(row(8), {7, 0x80FF0000u});  // SetColor
  EXPECT_EQ(state->count, 0u);
  EXPECT_EQ(Element_at(state, 7)->fill_color, 0x800000FFu);  // bytes 255, 0, 0, 128
  call(row(6), {7, F(3.0)});  // SetOutlineSize
  EXPECT_EQ(Element_at(state, 7)->half_width_1, 1.5);
  EXPECT_EQ(Element_at(state, 7)->half_width_2, 1.5);
  call(row(6), {7, F(0.0)});

  const double square[5][2] = {{1, 1}, {3, 1}, {3, 3}, {1, 3}, {0, 0}};
  call(row(5), {0, PC_MOVE, A(square[0])});
  for (int i = 1; i < 4; ++i) call(row(5), {0, PC_LINE, A(square[i])});
  call(row(5), {0, PC_CLOSE, A(square[4])});
  call(row(8), {0, 0xFF00FF00u});  // opaque green
  call(row(11), {0, F(1.0)});      // SetTransp
  EXPECT_EQ(state->count, 1u);

  std::vector<uint8_t> px(4 * 4 * 4, 0);
  call(row(9), {A(px.data()), 4, 4});  // Render
  EXPECT_EQ(px[(1 * 4 + 1) * 4 + 1], 255);
  EXPECT_EQ(px[(1 * 4 + 1) * 4 + 3], 255);
  EXPECT_EQ(px[(0 * 4 + 0) * 4 + 3], 0);
  call(row(10), {A(px.data()), 4, 4});  // FixColor
  EXPECT_EQ(px[(1 * 4 + 1) * 4 + 3], 0);
  EXPECT_EQ(px[3], 255);
  call(row(10), {A(px.data()), 4, 0});
  EXPECT_EQ(px[3], 255);
  call(row(10), {A(px.data()), 4, 4});
  EXPECT_EQ(px[3], 0);

  call(row(4), {0, 0});  // To: the size only
  const uint64_t size = call.cell[3];
  EXPECT_GT(size, kBufferHeaderBytes);
  std::vector<uint8_t> saved(size);
  call(row(4), {A(saved.data()), size});
  EXPECT_EQ(call.cell[3], size);
  EXPECT_EQ(std::memcmp(saved.data(), "ZAVV", 4), 0);

  call(row(1), {});  // ClearAll
  EXPECT_EQ(state->count, 0u);
  call(row(3), {A(saved.data()), size});  // Load
  EXPECT_EQ(state->count, 1u);
  std::vector<uint8_t> again(4 * 4 * 4, 0);
  call(row(9), {A(again.data()), 4, 4});
  EXPECT_EQ(again[(2 * 4 + 2) * 4 + 1], 255);

  call(row(16), {F(5.0), F(6.0)});  // SetOffsetAll
  EXPECT_EQ(state->transform.tx, 5.0);
  EXPECT_EQ(state->transform.ty, 6.0);
  call(row(15), {0, F(0.5), F(123.0)});  // SetRot: the third value is not read
  const transform_t turned = Element_at(state, 0)->transform;
  call(row(15), {0, F(0.5), F(0.0)});
  EXPECT_EQ(std::memcmp(&turned, &Element_at(state, 0)->transform, sizeof turned), 0);

  Clear_all(state);
  zavv_free(state);
  zavv_free(reinterpret_cast<void*>(instance));
}

}  // namespace
