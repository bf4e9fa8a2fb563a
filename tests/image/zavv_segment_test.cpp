// Curve segments: points, de Casteljau points, normals, offsets and splits
// of lines, Bezier curves and arcs, and the failures of unknown kinds.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "image/zavv/zavv_internal.h"
#include "image/zavv.h"
#include "tests/image/zavv_test_util.h"

namespace {

using namespace zav::zavv;
using zavv_test::FailureLine;
using zavv_test::At;
using zavv_test::FailureOf;
using zavv_test::Xy;

// Checks what curve segments compute against hand-worked values. Every segment is a heap block
// made by the library, so a Seg owns it and hands it to zavv_free. The getters write through
// out-pointers, and At and NormalAt turn those into values to compare. Equality and memcmp are
// used where no rounding is tolerated, tolerances elsewhere. Unknown kinds end in an abort, so the
// last test runs its calls through FailureOf, which jumps back and returns the failure text.
struct Free {
  void operator()(SvgBaseElement* s) const { zavv_free(s); }
};
using Seg = std::unique_ptr<SvgBaseElement, Free>;

Seg Make(int64_t kind, std::initializer_list<double> values) {
  return Seg(Make_element(kind, values.begin(), static_cast<int64_t>(values.size())));
}

Xy NormalAt(const SvgBaseElement& s, double t) {
  Xy n;
  s.Get_nxny_by_t(t, &n.x, &n.y);
  return n;
}

// The unit normal (dy, -dx) / |d| of a direction.
Xy UnitNormal(double dx, double dy) {
  const double len = std::hypot(dx, dy);
  return {dy / len, -dx / len};
}

// Works only while the Bezier kinds are numbered in order of degree: the quadratic must give 2,
// the cubic 3 and the quartic 4. An arc has no end point among its slots, so it must not be
// passed.
int EndIndex(int64_t kind) { return kind == SEG_LINE ? 1 : static_cast<int>(kind) + 1; }

TEST(ZavvSegment, BezierAndLineEndsAreExact) {
  // Values such as 0.1 and 3.3 have no exact binary form, so an end reached through a sum like a +
  // (b - a) * t could miss by a rounding.
  const Seg segs[] = {
      Make(SEG_LINE, {0.1, 0.7, 3.3, -2.9}),
      Make(SEG_QUAD, {0.1, 0.7, 1.3, 5.9, 3.3, -2.9}),
      Make(SEG_CUBIC, {0.1, 0.7, 1.3, 5.9, -4.1, 2.2, 3.3, -2.9}),
      Make(SEG_QUARTIC, {0.1, 0.7, 1.3, 5.9, -4.1, 2.2, 7.7, 0.3, 3.3, -2.9}),
  };
  for (const Seg& s : segs) {
    const int end = EndIndex(s->kind);
    EXPECT_EQ(At(*s, 0).x, s->x[0]) << s->kind;
    EXPECT_EQ(At(*s, 0).y, s->y[0]) << s->kind;
    EXPECT_EQ(At(*s, 1).x, s->x[end]) << s->kind;
    EXPECT_EQ(At(*s, 1).y, s->y[end]) << s->kind;
    if (s->kind == SEG_LINE) continue;
    Seg pre(s->Get_curve_pre(1));
    Seg post(s->Get_curve_post(0));
    // The whole element is compared, so the kind and the slots past the end point must match as
    // well, not just the curve.
    EXPECT_EQ(std::memcmp(pre.get(), s.get(), sizeof(SvgBaseElement)), 0) << s->kind;
    EXPECT_EQ(std::memcmp(post.get(), s.get(), sizeof(SvgBaseElement)), 0) << s->kind;
  }
}

TEST(ZavvSegment, BezierPointsFollowTheBernsteinForm) {
  Seg q = Make(SEG_QUARTIC, {0, 0, 1, 4, 2, -4, 3, 8, 4, 0});
  const double t = 0.3, u = 0.7;
  const double w[5] = {u * u * u * u, 4 * t * u * u * u, 6 * t * t * u * u, 4 * t * t * t * u,
                       t * t * t * t};
  double ex = 0, ey = 0;
  for (int i = 0; i < 5; ++i) ex += q->x[i] * w[i], ey += q->y[i] * w[i];
  EXPECT_DOUBLE_EQ(At(*q, t).x, ex);
  EXPECT_DOUBLE_EQ(At(*q, t).y, ey);
  // Extrapolation past the end: t is not clamped.
  Seg line = Make(SEG_LINE, {0, 0, 2, 1});
  EXPECT_EQ(At(*line, 1.5).x, 3);
  EXPECT_EQ(At(*line, -1).y, -1);
}

TEST(ZavvSegment, DeCasteljauPointsFillTheirSlotsOnly) {
  // Each level averages neighbours of the one before: x 0, 4, 8, 12, 16 gives 2, 6, 10, 14, then
  // 4, 8, 12, then 6, 10, then 8. The levels lie one after another, which fills 4 + 3 + 2 + 1 = 10
  // slots.
  Seg q = Make(SEG_QUARTIC, {0, 0, 4, 8, 8, 0, 12, 8, 16, 0});
  double xs[10], ys[10];
  // A marker that none of the results equals, so an untouched slot can be told from a written one.
  for (double& v : xs) v = -99;
  for (double& v : ys) v = -99;
  q->Get_xys_by_t(0.5, xs, ys);
  const double expect_x[10] = {2, 6, 10, 14, 4, 8, 12, 6, 10, 8};
  const double expect_y[10] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(xs[i], expect_x[i]) << i;
    EXPECT_EQ(ys[i], expect_y[i]) << i;
  }
  EXPECT_EQ(xs[9], At(*q, 0.5).x) << "the last level is the point at t";

  struct Kind {
    int64_t kind;
    int written;
  };
  for (Kind k : {Kind{SEG_LINE, 1}, Kind{SEG_QUAD, 3}, Kind{SEG_CUBIC, 6}, Kind{SEG_ARC, 1}}) {
    // One list serves every kind; the arc reads it as centre (1, 2), axis (1, 0), radii 3 and 4
    // and pseudo-angles 5 to 6.
    Seg s = Make(k.kind, {1, 2, 1, 0, 3, 4, 5, 6, 0, -0.5});
    for (double& v : xs) v = -99;
    s->Get_xys_by_t(0.25, xs, ys);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(xs[i] == -99, i >= k.written) << k.kind << " " << i;
  }
}

TEST(ZavvSegment, ArcsRunThroughTheirPseudoAngles) {
  // Pseudo-angle 1 to -1: the opposite of the axis at both ends, the axis
  // itself half way.
  Seg arc(Make_arc(10, 20, 1, 0, 3, 2, 1, -1));
  // The cosine is 1 - 2|a| for pseudo-angle a, so it is exactly -1 at both ends and 1 in the
  // middle: x is 10 - 3 = 7 and 10 + 3 = 13, and the sine vanishes.
  EXPECT_EQ(At(*arc, 0).x, 7);
  EXPECT_EQ(At(*arc, 0).y, 20);
  EXPECT_EQ(At(*arc, 1).x, 7);
  EXPECT_EQ(At(*arc, 1).y, 20);
  EXPECT_EQ(At(*arc, 0.5).x, 13);
  EXPECT_EQ(At(*arc, 0.5).y, 20);
  // 0.25 is 60 degrees: the cosine varies linearly, not the angle.
  Seg circle(Make_arc(0, 0, 1, 0, 1, 1, 0, 1));
  EXPECT_NEAR(At(*circle, 0.25).x, 0.5, 1e-15);
  EXPECT_NEAR(At(*circle, 0.25).y, std::sqrt(0.75), 1e-15);
  // Outside [-1, 1] the angle is reduced by whole turns of 2.
  Seg a(Make_arc(0, 0, 1, 0, 2, 1, 2.5, 2.5));
  // Start and end are equal, so t has no influence. Both 2.5 - 2 and -1.5 + 2 give exactly 0.5.
  Seg b(Make_arc(0, 0, 1, 0, 2, 1, -1.5, -1.5));
  Seg c(Make_arc(0, 0, 1, 0, 2, 1, 0.5, 0.5));
  for (double t : {0.0, 0.3, 1.0}) {
    EXPECT_EQ(At(*a, t).x, At(*c, t).x);
    EXPECT_EQ(At(*a, t).y, At(*c, t).y);
    EXPECT_EQ(At(*b, t).x, At(*c, t).x);
    EXPECT_EQ(At(*b, t).y, At(*c, t).y);
  }
}

// The reduction stands for "add 2 while below -1, then subtract 2 while
// above 1"; it must give the very same doubles, and end for any value.
TEST(ZavvSegment, PseudoAngleReductionEqualsTheStepwiseOneAndEnds) {
  auto stepwise = [](double a) {
    while (a < -1) a += 2;
    while (a > 1) a -= 2;
    return a;
  };
  uint64_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits divided by 2^53 give [0, 1), which is spread over [-100, 100).
    const double a = (static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5) * 200;
    const double r = Reduce_pseudo_angle(a);
    const double s = stepwise(a);
    ASSERT_EQ(std::memcmp(&r, &s, 8), 0) << a;
  }
  // The ends are the delicate part: 1 and -1 stay, 3 becomes 1 but -3 becomes -1. The bits are
  // compared because -2 must give +0.0, where fmod(-2, 2) would give -0.0.
  for (double a : {-1.0, 1.0, 3.0, -3.0, 2.0, -2.0, 0.0, 1e6 + 0.5, -7.0}) {
    const double r = Reduce_pseudo_angle(a);
    const double s = stepwise(a);
    EXPECT_EQ(std::memcmp(&r, &s, 8), 0) << a;
  }
  // Doubles this large are even integers, so whole turns leave 0. The stepwise form cannot serve
  // as reference here: 1e300 - 2 rounds back to 1e300 and its loop would never end.
  EXPECT_EQ(Reduce_pseudo_angle(1e300), 0.0);
  EXPECT_EQ(Reduce_pseudo_angle(-1e300), 0.0);
  EXPECT_TRUE(std::isnan(Reduce_pseudo_angle(INFINITY)));
  EXPECT_TRUE(std::isnan(Reduce_pseudo_angle(-INFINITY)));
  EXPECT_TRUE(std::isnan(Reduce_pseudo_angle(NAN)));
  Seg huge(Make_arc(0, 0, 1, 0, 1, 1, 0, INFINITY));
  EXPECT_TRUE(std::isnan(At(*huge, 0.5).x));
}

TEST(ZavvSegment, LineNormalsAreExactAndZeroForAPoint) {
  Seg line = Make(SEG_LINE, {0, 0, 10, 0});
  for (double t : {0.0, 0.5, 1.0, 7.0}) {
    EXPECT_EQ(NormalAt(*line, t).x, 0);
    EXPECT_EQ(NormalAt(*line, t).y, -1);
  }
  Seg slanted = Make(SEG_LINE, {1, 1, 4, 5});
  // Spelled as a product with the reciprocal length because that rounds differently from a
  // division: 3 * (1 / 5.0) is 0.6000000000000001, while 3 / 5.0 is 0.6.
  EXPECT_EQ(NormalAt(*slanted, 0.3).x, 4 * (1 / 5.0));
  EXPECT_EQ(NormalAt(*slanted, 0.3).y, -3 * (1 / 5.0));
  Seg point = Make(SEG_LINE, {3, 4, 3, 4});
  EXPECT_EQ(NormalAt(*point, 0.5).x, 0);
  EXPECT_EQ(NormalAt(*point, 0.5).y, 0);
}

TEST(ZavvSegment, BezierNormalsFallBackToChordsAtDegenerateEnds) {
  struct Case {
    const char* name;
    Seg seg;
    double t;
    Xy chord;  // the direction whose normal is expected
  };
  // At t = 0 the chord runs from P0 to the first control point that differs from it, at t = 1 from
  // the last one that differs to the end point. In the final case that is (7, 7) - (5, 1) = (2,
  // 6).
  const Case cases[] = {
      {"quad P0 = P1", Make(SEG_QUAD, {1, 1, 1, 1, 4, 5}), 0, {3, 4}},
      {"quad P1 = P2 at the end", Make(SEG_QUAD, {0, 0, 4, 3, 4, 3}), 1, {4, 3}},
      {"cubic P0 = P1", Make(SEG_CUBIC, {0, 0, 0, 0, 3, 1, 5, 5}), 0, {3, 1}},
      {"cubic P0 = P1 = P2", Make(SEG_CUBIC, {2, 2, 2, 2, 2, 2, 5, 6}), 0, {3, 4}},
      {"quartic P0 = P1", Make(SEG_QUARTIC, {0, 0, 0, 0, 2, 1, 3, 3, 9, 9}), 0, {2, 1}},
      {"quartic P0 to P2", Make(SEG_QUARTIC, {0, 0, 0, 0, 0, 0, 1, 2, 9, 9}), 0, {1, 2}},
      {"quartic P0 to P3", Make(SEG_QUARTIC, {1, 1, 1, 1, 1, 1, 1, 1, 4, 5}), 0, {3, 4}},
      {"quartic P2 to P4 at the end", Make(SEG_QUARTIC, {0, 0, 5, 1, 7, 7, 7, 7, 7, 7}), 1,
       {2, 6}},
  };
  for (const Case& c : cases) {
    const Xy n = NormalAt(*c.seg, c.t);
    const Xy e = UnitNormal(c.chord.x, c.chord.y);
    EXPECT_NEAR(n.x, e.x, 3e-7) << c.name;
    EXPECT_NEAR(n.y, e.y, 3e-7) << c.name;
    EXPECT_NEAR(std::hypot(n.x, n.y), 1, 3e-7) << c.name;
  }
  // A cusp inside a cubic has no normal: no fallback there.
  Seg cusp = Make(SEG_CUBIC, {0, 0, 2, 2, 0, 2, 2, 0});
  // The control point differences are (2, 2), (-2, 0) and (2, -2); weighted 1/4, 1/2, 1/4 they
  // cancel, so the derivative at 0.5 is zero.
  EXPECT_EQ(NormalAt(*cusp, 0.5).x, 0);
  EXPECT_EQ(NormalAt(*cusp, 0.5).y, 0);
}

TEST(ZavvSegment, BezierNormalsAreRoundedOnlyInLengthAndReciprocal) {
  Seg cubic = Make(SEG_CUBIC, {0, 0, 1, 3, 4, -1, 6, 2});
  for (double t : {0.1, 0.37, 0.8}) {
    const double u = 1 - t;
    const double dx = 3 * u * u * 1 + 6 * t * u * 3 + 3 * t * t * 2;
    const double dy = 3 * u * u * 3 + 6 * t * u * -4 + 3 * t * t * 3;
    const double k = to_float_precision(1 / to_float_precision(std::sqrt(dx * dx + dy * dy)));
    const Xy n = NormalAt(*cubic, t);
    // 1e-14 is much tighter than float precision, so a normal computed wholly in double would
    // generally miss it; the looser check below bounds the error against the true unit normal.
    EXPECT_NEAR(n.x, dy * k, 1e-14);
    EXPECT_NEAR(n.y, -dx * k, 1e-14);
    const Xy exact = UnitNormal(dx, dy);
    EXPECT_NEAR(n.x, exact.x, 2e-7);
    EXPECT_NEAR(n.y, exact.y, 2e-7);
  }
}

TEST(ZavvSegment, ArcNormalsComeFromCentralDifferences) {
  // The unit circle from the axis (pseudo-angle 0) to its opposite (1),
  // counter-clockwise: at t = 0.5 it is at (0, 1), moving towards -x.
  Seg circle(Make_arc(0, 0, 1, 0, 1, 1, 0, 1));
  Xy n = NormalAt(*circle, 0.5);
  EXPECT_NEAR(n.x, 0, 1e-6);
  EXPECT_NEAR(n.y, 1, 1e-6);
  // Too small for the step search's threshold: the tangent of the first
  // chord all the same.
  Seg tiny(Make_arc(5, 5, 1, 0, 1e-4, 1e-4, 0, 1));
  n = NormalAt(*tiny, 0.5);
  EXPECT_NEAR(n.x, 0, 1e-6);
  EXPECT_NEAR(n.y, 1, 1e-6);
  // An arc that does not move has no normal, and the search ends.
  for (const Seg& still : {Seg(Make_arc(5, 5, 1, 0, 0, 0, 0, 1)),
                           Seg(Make_arc(5, 5, 0, 0, 2, 2, 0, 1))}) {
    n = NormalAt(*still, 0.5);
    EXPECT_EQ(n.x, 0);
    EXPECT_EQ(n.y, 0);
  }
}

TEST(ZavvSegment, OffsetPointsMoveAlongTheNormal) {
  Seg quad = Make(SEG_QUAD, {0, 0, 1, 2, 2, 0});
  for (double t : {0.0, 0.4, 1.0}) {
    double x, y;
    quad->Get_offset_xy_by_t(0, t, &x, &y);
    EXPECT_EQ(x, At(*quad, t).x);
    EXPECT_EQ(y, At(*quad, t).y);
    quad->Get_offset_xy_by_t(-2, t, &x, &y);
    // A negative distance moves against the normal. At t = 0 the direction is (1, 2) and the
    // normal about (0.894, -0.447), so the point lands near (-1.789, 0.894).
    EXPECT_EQ(x, At(*quad, t).x + NormalAt(*quad, t).x * -2);
    EXPECT_EQ(y, At(*quad, t).y + NormalAt(*quad, t).y * -2);
  }
}

TEST(ZavvSegment, SubCurvesOfLinesAndArcs) {
  Seg line = Make(SEG_LINE, {0, 0, 10, 20});
  Seg forward(line->Get_sub_curve(0.2, 0.8));
  Seg backward(line->Get_sub_curve(0.8, 0.2));
  // A line ignores the order of the two parameters: both calls give (2, 4) to (8, 16). For the arc
  // below, the order sets the direction.
  EXPECT_EQ(std::memcmp(forward.get(), backward.get(), sizeof(SvgBaseElement)), 0);
  EXPECT_EQ(forward->x[0], 2);
  EXPECT_EQ(forward->y[1], 16);
  Seg pre(line->Get_curve_pre(0.5));
  Seg post(line->Get_curve_post(0.5));
  EXPECT_EQ(pre->x[1], 5);
  EXPECT_EQ(post->x[0], 5);
  EXPECT_EQ(post->x[1], 10);

  Seg arc(Make_arc(0, 0, 1, 0, 2, 1, -0.5, 0.5));
  Seg reversed(arc->Get_sub_curve(1, 0));
  // x[3] holds the start pseudo-angle and y[3] the end, so the reversed piece has them swapped.
  EXPECT_EQ(reversed->x[3], 0.5);
  EXPECT_EQ(reversed->y[3], -0.5);
  for (double t : {0.0, 0.25, 1.0}) {
    EXPECT_EQ(At(*reversed, t).x, At(*arc, 1 - t).x);
    EXPECT_EQ(At(*reversed, t).y, At(*arc, 1 - t).y);
  }
  Seg arc_pre(arc->Get_curve_pre(0.25));
  Seg arc_post(arc->Get_curve_post(0.25));
  // The split falls at -0.5 + 0.25 * 1 = -0.25, which ends the first piece and starts the second.
  EXPECT_EQ(arc_pre->y[3], -0.25);
  EXPECT_EQ(arc_post->x[3], -0.25);
  EXPECT_EQ(arc_post->y[3], 0.5);
}

TEST(ZavvSegment, BezierSubCurvesAreThePiecesBetweenTheirParameters) {
  Seg cubic = Make(SEG_CUBIC, {0, 0, 1, 3, 4, -1, 6, 2});
  Seg mid(cubic->Get_sub_curve(0.25, 0.75));
  EXPECT_NEAR(mid->x[0], At(*cubic, 0.25).x, 1e-14);
  EXPECT_NEAR(mid->y[0], At(*cubic, 0.25).y, 1e-14);
  EXPECT_NEAR(mid->x[3], At(*cubic, 0.75).x, 1e-14);
  EXPECT_NEAR(mid->y[3], At(*cubic, 0.75).y, 1e-14);
  for (double s : {0.1, 0.5, 0.9}) {
    EXPECT_NEAR(At(*mid, s).x, At(*cubic, 0.25 + 0.5 * s).x, 1e-13);
    EXPECT_NEAR(At(*mid, s).y, At(*cubic, 0.25 + 0.5 * s).y, 1e-13);
  }
  // A piece of length zero: every point is the end of the piece up to t1.
  for (int64_t kind : {SEG_QUAD, SEG_CUBIC, SEG_QUARTIC}) {
    Seg s = Make(kind, {0, 0, 1, 3, 4, -1, 6, 2, 3, 3});
    Seg zero(s->Get_sub_curve(0.4, 0.4));
    Seg pre(s->Get_curve_pre(0.4));
    const int end = EndIndex(kind);
    for (int i = 0; i <= end; ++i) {
      // Exact on purpose: all control points must collapse to the very doubles that Get_curve_pre
      // ends on.
      EXPECT_EQ(zero->x[i], pre->x[end]) << kind << " " << i;
      EXPECT_EQ(zero->y[i], pre->y[end]) << kind << " " << i;
    }
  }
}

TEST(ZavvSegment, MakeElementTakesWholePairsUpToTenPoints) {
  const double v[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                        21, 22, 23, 24};
  Seg five(Make_element(SEG_QUAD, v, 5));
  EXPECT_EQ(five->x[1], 3);
  EXPECT_EQ(five->y[1], 4);
  EXPECT_EQ(five->x[2], 0) << "the fifth value is ignored";
  Seg many(Make_element(SEG_QUAD, v, 24));
  // Ten pairs fit, so the values 21 to 24 are dropped instead of running past the arrays.
  EXPECT_EQ(many->x[9], 19);
  EXPECT_EQ(many->y[9], 20);
  Seg arc(Make_arc(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(arc->kind, SEG_ARC);
  EXPECT_EQ(arc->x[2], 5);
  EXPECT_EQ(arc->y[3], 8);
  // The clone must be a block of its own, since both Segs free what they hold.
  Seg clone(Clone_element(many.get()));
  EXPECT_EQ(std::memcmp(clone.get(), many.get(), sizeof(SvgBaseElement)), 0);
}

TEST(ZavvSegment, UnknownKindsFailWithTheOperationsName) {
  Seg bad(New_element(7));
  const SvgBaseElement* s = bad.get();
  double x, y, xs[10], ys[10];
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The offset case carries the name of Get_xy_by_t because the point is evaluated first and fails
  // there. A call that came back normally would yield "(returned)" and not match.
  const Case cases[] = {
      {[&] { s->Get_xy_by_t(0.5, &x, &y); }, "SvgBaseElement::Get_xy_by_t"},
      {[&] { s->Get_xys_by_t(0.5, xs, ys); }, "SvgBaseElement::Get_xys_by_t"},
      {[&] { s->Get_nxny_by_t(0.5, &x, &y); }, "SvgBaseElement::Get_nxny_by_t"},
      {[&] { s->Get_offset_xy_by_t(1, 0.5, &x, &y); }, "SvgBaseElement::Get_xy_by_t"},
      {[&] { (void)s->Get_curve_pre(0.5); }, "SvgBaseElement::Get_curve_pre"},
      {[&] { (void)s->Get_curve_post(0.5); }, "SvgBaseElement::Get_curve_post"},
      {[&] { (void)s->Get_sub_curve(0.2, 0.5); }, "SvgBaseElement::Get_sub_curve"},
      {[&] { (void)s->Resample_element(nullptr, 0); }, "SvgBaseElement::Resample_element"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.call), FailureLine(c.message));
}

}  // namespace
