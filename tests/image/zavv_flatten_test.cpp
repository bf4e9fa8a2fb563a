// Polylines: growth, release and the adaptive flattening of curves and
// their offsets, with its exact point sets and its depth limit.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "image/zavv.h"
#include "tests/image/zavv_test_util.h"

namespace {

using namespace zav::zavv;
using zavv_test::FailureLine;
using zavv_test::FailureOf;
using zavv_test::SegOf;

struct Polyline {
  interpolated_t p;
  Polyline() { p.init(); }
  ~Polyline() { p.release(); }
};

// The flattened points are the curve's points at exactly these parameters.
void ExpectPointsAt(const interpolated_t& p, const SvgBaseElement& s, std::vector<double> ts) {
  ASSERT_EQ(p.count, static_cast<int64_t>(ts.size()));
  for (size_t i = 0; i < ts.size(); ++i) {
    double x, y;
    s.Get_xy_by_t(ts[i], &x, &y);
    EXPECT_EQ(p.xs[i], x) << "point " << i << " t " << ts[i];
    EXPECT_EQ(p.ys[i], y) << "point " << i << " t " << ts[i];
  }
}

TEST(ZavvPolyline, PushDoublesFromFourAndReleaseKeepsTheSide) {
  Polyline l;
  EXPECT_EQ(l.p.side, 1);
  EXPECT_EQ(l.p.xs, nullptr);
  std::vector<int64_t> caps;
  for (int i = 0; i < 9; ++i) {
    l.p.push(i, -i);
    caps.push_back(l.p.capacity);
  }
  EXPECT_EQ(caps, (std::vector<int64_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(l.p.xs[i], i);
    EXPECT_EQ(l.p.ys[i], -i);
  }
  EXPECT_EQ(l.p.xs[9], 0.0) << "slots past the count read as zero";
  l.p.side = -1;
  l.p.release();
  EXPECT_EQ(l.p.count, 0);
  EXPECT_EQ(l.p.capacity, 0);
  EXPECT_EQ(l.p.xs, nullptr);
  EXPECT_EQ(l.p.ys, nullptr);
  EXPECT_EQ(l.p.side, -1);
}

TEST(ZavvFlatten, AStraightSegmentIsItsTwoEnds) {
  for (const SvgBaseElement& s :
       {SegOf(SEG_LINE, {1, 2, 7, -3}), SegOf(SEG_QUAD, {0, 0, 1, 1, 2, 2}),
        SegOf(SEG_CUBIC, {0, 0, 1, 2, 2, 4, 3, 6})}) {
    Polyline l;
    l.p.make(&s, 0.01);
    ExpectPointsAt(l.p, s, {0, 1});
  }
}

TEST(ZavvFlatten, TheWalkGivesItsOwnPointSets) {
  struct Case {
    const char* name;
    SvgBaseElement seg;
    double tol;
    std::vector<double> ts;
  };
  const Case cases[] = {
      {"arch, 0.1", SegOf(SEG_QUAD, {0, 0, 1, 2, 2, 0}), 0.1, {0, 0.25, 0.5, 0.75, 1}},
      {"arch, 0.01", SegOf(SEG_QUAD, {0, 0, 1, 2, 2, 0}), 0.01,
       {0, 0.125, 0.25, 0.3125, 0.375, 0.4375, 0.5, 0.5625, 0.625, 0.6875, 0.75, 0.875, 1}},
      // After short steps the walk goes on short: 0.5 to 0.75 is tested at
      // depth 1, not 0.5 to 1 (a recursive bisection would stop at 0.5, 1).
      {"hook, 0.1", SegOf(SEG_QUAD, {2, 9, 2, 10, 6, 1}), 0.1, {0, 0.125, 0.25, 0.5, 0.75, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Polyline l;
    l.p.make(&c.seg, c.tol);
    ExpectPointsAt(l.p, c.seg, c.ts);
  }
}

TEST(ZavvFlatten, ZeroToleranceStopsAtDepthTwenty) {
  constexpr int64_t kPoints = (1 << 21) + 1;
  const SvgBaseElement line = SegOf(SEG_LINE, {0, 0, 1048576, 0});
  Polyline l;
  l.p.make(&line, 0);
  ASSERT_EQ(l.p.count, kPoints);
  for (int64_t i : {int64_t(0), int64_t(1), int64_t(12345), kPoints - 2, kPoints - 1}) {
    EXPECT_EQ(l.p.xs[i], i * 0.5) << i;
  }
}

// A segment whose points coincide has no chord to measure against: it is
// its two ends, for any tolerance; its offset likewise.
TEST(ZavvFlatten, CoincidentPointsAreTwoPoints) {
  const SvgBaseElement cases[] = {
      SegOf(SEG_LINE, {3, 4, 3, 4}),
      SegOf(SEG_QUAD, {3, 4, 3, 4, 3, 4}),
      SegOf(SEG_CUBIC, {3, 4, 3, 4, 3, 4, 3, 4}),
      SegOf(SEG_ARC, {3, 4, 1, 0, 0, 0, 0.2, 0.7}),  // radii of nothing
      SegOf(SEG_ARC, {0, 0, 1, 0, 2, 1, 0.3, 0.3}),  // no sweep
  };
  for (const SvgBaseElement& s : cases) {
    SCOPED_TRACE(s.kind);
    for (double tol : {0.0, 0.5}) {
      Polyline l;
      l.p.make(&s, tol);
      ExpectPointsAt(l.p, s, {0, 1});
    }
  }
  Polyline offset;
  offset.p.make_offset(&cases[0], 1, 0.1);
  EXPECT_EQ(offset.p.count, 2);
}

// A closed loop begins and ends at one point, but its midpoint lies away:
// it is still divided as any curve.
TEST(ZavvFlatten, AClosedLoopIsStillDivided) {
  const SvgBaseElement loop = SegOf(SEG_CUBIC, {0, 0, 2, 2, -2, 2, 0, 0});
  Polyline l;
  l.p.make(&loop, 0.01);
  ASSERT_GT(l.p.count, 4);
  ASSERT_LT(l.p.count, 100);
  double far = 0;
  for (int64_t i = 0; i < l.p.count; ++i) far = std::fmax(far, l.p.ys[i]);
  EXPECT_EQ(far, 1.5) << "the loop's far point, at t = 0.5";
}

TEST(ZavvFlatten, OffsetsFollowTheNormalAndSetTheSide) {
  const SvgBaseElement arch = SegOf(SEG_QUAD, {0, 0, 1, 2, 2, 0});
  Polyline plain, zero;
  plain.p.make(&arch, 0.01);
  zero.p.make_offset(&arch, 0, 0.01);
  ASSERT_EQ(zero.p.count, plain.p.count);
  for (int64_t i = 0; i < plain.p.count; ++i) {
    EXPECT_EQ(zero.p.xs[i], plain.p.xs[i]);
    EXPECT_EQ(zero.p.ys[i], plain.p.ys[i]);
  }
  EXPECT_EQ(zero.p.side, 1);

  const SvgBaseElement line = SegOf(SEG_LINE, {0, 0, 10, 0});
  Polyline below, above;
  below.p.make_offset(&line, -2, 0.1);
  above.p.make_offset(&line, 3, 0.1);
  EXPECT_EQ(below.p.side, -1);
  EXPECT_EQ(above.p.side, 1);
  ASSERT_EQ(below.p.count, 2);
  EXPECT_EQ(below.p.ys[0], 2) << "the line's normal is (0, -1)";
  EXPECT_EQ(above.p.ys[1], -3);
  below.p.release();
  EXPECT_EQ(below.p.side, -1);

  // The offset of a curve lies at the distance from it (outside the arch).
  Polyline wide;
  wide.p.make_offset(&arch, -0.5, 0.001);
  for (int64_t i = 0; i < wide.p.count; i += 3) {
    double best = 1e9;
    for (int k = 0; k <= 4000; ++k) {
      double x, y;
      arch.Get_xy_by_t(k / 4000.0, &x, &y);
      best = std::fmin(best, std::hypot(wide.p.xs[i] - x, wide.p.ys[i] - y));
    }
    EXPECT_NEAR(best, 0.5, 2e-3) << i;
  }
}

TEST(ZavvFlatten, ANanInteriorPointFails) {
  const SvgBaseElement broken = SegOf(SEG_QUAD, {0, 0, NAN, 1, 2, 0});
  interpolated_t plain, offset;
  plain.init();
  offset.init();
  interpolated_t* pp = &plain;
  interpolated_t* po = &offset;
  const SvgBaseElement* s = &broken;
  EXPECT_EQ(FailureOf([pp, s] { pp->make(s, 0.1); }),
            FailureLine("interpolated_t::make: NaN point"));
  EXPECT_EQ(plain.count, 1) << "the first point is stored untested";
  EXPECT_EQ(FailureOf([po, s] { po->make_offset(s, 1, 0.1); }),
            FailureLine("interpolated_t::make: NaN point"));
  plain.release();
  offset.release();
}

// A render's view bounds what a curve costs by the image it is drawn into,
// not by its numbers: a curve whose control points lie near the largest
// doubles overflows every chord measure and, unbounded, is cut down to the
// depth limit (2^21 + 1 points per polyline, hundreds of megabytes for a
// drawing of a few pieces). Zero tolerance and curves so large that the
// tolerance cannot be met are bounded by the view's limit. The counts are
// points, which the walk's steps follow: the bound holds however busy the
// machine is.
TEST(ZavvFlatten, AViewBoundsTheCostOfADamagedCurveByTheImage) {
  const double identity[6] = {1, 0, 0, 0, 1, 0};
  const flatten_view_t view = Render_view(identity, 24, 32, 3);
  ASSERT_GT(view.limit, 0);
  ASSERT_LT(view.limit, int64_t{1} << 15) << "a 32 x 24 image allows some thousands of points";
  struct Case {
    const char* name;
    SvgBaseElement seg;
    double tol;
    int64_t most;  // the most points allowed
  };
  const Case cases[] = {
      {"overflowing cubic", SegOf(SEG_CUBIC, {2, 2, 1e300, 3, -1e300, 20, 30, 20}), 1.0 / 6, 256},
      {"overflowing quartic",
       SegOf(SEG_QUARTIC, {2, 2, 1e300, 1e300, -1e300, 5, 1e299, -1e300, 30, 20}), 1.0 / 6, 256},
      {"no tolerance", SegOf(SEG_LINE, {0, 0, 1048576, 0}), 0, view.limit + 64},
      {"far too large to meet it", SegOf(SEG_CUBIC, {2, 2, 1e150, 3, -1e150, 20, 30, 20}), 1.0 / 6,
       view.limit + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Polyline fill, side;
    fill.p.make(&c.seg, c.tol, &view);
    side.p.make_offset(&c.seg, -2.0, c.tol, &view);
    EXPECT_LE(fill.p.count, c.most);
    EXPECT_LE(side.p.count, c.most);
    double x, y;
    c.seg.Get_xy_by_t(1.0, &x, &y);
    EXPECT_EQ(fill.p.xs[fill.p.count - 1], x) << "the walk still ends at the curve's end";
    EXPECT_EQ(fill.p.ys[fill.p.count - 1], y);
  }
}

// What the image can show is flattened as without a view: curves inside
// it, crossing it and passing far beyond it give the same points.
TEST(ZavvFlatten, AViewLeavesTheCurvesAnImageCanShowAsTheyWere) {
  const double identity[6] = {1, 0, 0, 0, 1, 0};
  const flatten_view_t view = Render_view(identity, 24, 32, 3);
  const SvgBaseElement cases[] = {
      SegOf(SEG_QUAD, {2, 9, 2, 10, 6, 1}),
      SegOf(SEG_CUBIC, {-40, 5, 10, 60, 20, -30, 70, 12}),
      // A quarter of a circle of radius 10^6 pixels, crossing the image.
      SegOf(SEG_ARC, {1e6 + 16, 12, -1, 0, 1e6, 1e6, 0.25, 0.5}),
  };
  for (const SvgBaseElement& s : cases) {
    Polyline plain, viewed, plain_side, viewed_side;
    plain.p.make(&s, 1.0 / 6);
    viewed.p.make(&s, 1.0 / 6, &view);
    plain_side.p.make_offset(&s, 1.5, 1.0 / 6);
    viewed_side.p.make_offset(&s, 1.5, 1.0 / 6, &view);
    ASSERT_GT(plain.p.count, 2);
    ASSERT_EQ(viewed.p.count, plain.p.count);
    ASSERT_EQ(viewed_side.p.count, plain_side.p.count);
    for (int64_t i = 0; i < plain.p.count; ++i) {
      EXPECT_EQ(viewed.p.xs[i], plain.p.xs[i]) << i;
      EXPECT_EQ(viewed.p.ys[i], plain.p.ys[i]) << i;
    }
    for (int64_t i = 0; i < plain_side.p.count; ++i) {
      EXPECT_EQ(viewed_side.p.xs[i], plain_side.p.xs[i]) << i;
      EXPECT_EQ(viewed_side.p.ys[i], plain_side.p.ys[i]) << i;
    }
  }
}

}  // namespace
