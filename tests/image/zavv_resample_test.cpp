// Resampling into monotone pieces, the split at sorted candidates, the
// merge sort and the root solvers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "image/zavv/zavv_internal.h"
#include "image/zavv.h"
#include "tests/image/zavv_test_util.h"

namespace {

using namespace zav::zavv;
using zavv_test::At;
using zavv_test::SegOf;
using zavv_test::Xy;

// Checks how path segments are cut at parameters between 0 and 1, and the sort and polynomial
// solvers on their own. Pieces runs either Resample_element, which finds the cuts itself, or
// Split_at_parameters, which is handed a table of candidates, and holds the resulting segments
// until it is destroyed. ExpectMonotoneChain then walks those segments in order against the source
// curve. The solver tests prefill their roots with -9, so a slot the solver left alone can be told
// from one it wrote.
constexpr int kSlots = 24;  // the callers' tables

// The pieces of one resampling, released with the test.
struct Pieces {
  // Zero-filled because Stored looks for the first null and the destructor passes the whole table,
  // empty slots included, to zavv_free.
  SvgBaseElement* out[kSlots] = {};
  // Number of pieces the call reports, which can exceed the number stored when the capacity is
  // small.
  int64_t found = 0;
  Pieces(const SvgBaseElement& s, int64_t capacity = 16) {
    found = s.Resample_element(out, capacity);
  }
  Pieces(const SvgBaseElement& s, double* table, int64_t capacity) {
    found = Split_at_parameters(&s, table, out, capacity);
  }
  ~Pieces() {
    for (SvgBaseElement* p : out) zavv_free(p);
  }
  // Counts the leading non-null slots, independently of the reported count, so the two can be
  // compared.
  int64_t Stored() const {
    int64_t n = 0;
    while (n < kSlots && out[n] != nullptr) ++n;
    return n;
  }
};

// Each piece is monotone in x and in y (sampled), and the pieces join up
// from the segment's start to its end.
void ExpectMonotoneChain(const SvgBaseElement& s, const Pieces& p) {
  // A failed ASSERT leaves this helper, not the calling test. The loop dereferences out[0] to
  // out[found - 1], so callers need a capacity that holds every piece found.
  ASSERT_GT(p.found, 0);
  Xy prev_end = At(s, 0);
  for (int64_t k = 0; k < p.found; ++k) {
    const SvgBaseElement& piece = *p.out[k];
    EXPECT_NEAR(At(piece, 0).x, prev_end.x, 1e-12) << k;
    EXPECT_NEAR(At(piece, 0).y, prev_end.y, 1e-12) << k;
    // Direction seen so far in x and y; 0 means no movement yet, so the first real step sets it.
    int sx = 0, sy = 0;
    Xy q = At(piece, 0);
    for (int i = 1; i <= 64; ++i) {
      const Xy r = At(piece, i / 64.0);
      const double dx = r.x - q.x, dy = r.y - q.y;
      // Steps up to 1e-12 are taken as rounding noise. This also lets a zero-length piece pass,
      // since it never sets a direction.
      if (std::fabs(dx) > 1e-12) {
        const int d = dx > 0 ? 1 : -1;
        EXPECT_TRUE(sx == 0 || sx == d) << "x turns in piece " << k;
        sx = d;
      }
      if (std::fabs(dy) > 1e-12) {
        const int d = dy > 0 ? 1 : -1;
        EXPECT_TRUE(sy == 0 || sy == d) << "y turns in piece " << k;
        sy = d;
      }
      q = r;
    }
    prev_end = At(piece, 1);
  }
  EXPECT_NEAR(prev_end.x, At(s, 1).x, 1e-12);
  EXPECT_NEAR(prev_end.y, At(s, 1).y, 1e-12);
}

TEST(ZavvResample, LinesAreCopiedOrDropped) {
  // Start and end coincide, so the line is dropped and nothing is stored.
  const SvgBaseElement point = SegOf(SEG_LINE, {3, 4, 3, 4});
  Pieces none(point);
  EXPECT_EQ(none.found, 0);
  EXPECT_EQ(none.Stored(), 0);
  const SvgBaseElement line = SegOf(SEG_LINE, {3, 4, 3, 9});
  Pieces one(line, 0);
  ASSERT_EQ(one.found, 1) << "a single piece is stored whatever the capacity";
  // Compares the whole struct, so the piece must be a byte-for-byte copy of the line.
  EXPECT_EQ(std::memcmp(one.out[0], &line, sizeof line), 0);
}

TEST(ZavvResample, BezierCurvesAreCutAtTheirTangentParameters) {
  // Here x = 2t never turns and y = 4t(1 - t) turns at 0.5, which gives one cut at the point (1,
  // 1).
  const SvgBaseElement arch = SegOf(SEG_QUAD, {0, 0, 1, 2, 2, 0});
  Pieces two(arch);
  ASSERT_EQ(two.found, 2);
  EXPECT_EQ(two.out[0]->x[2], 1);
  EXPECT_EQ(two.out[0]->y[2], 1);
  EXPECT_EQ(two.out[1]->x[0], 1);
  EXPECT_EQ(two.out[1]->x[2], 2);
  ExpectMonotoneChain(arch, two);

  // Both coordinates turn at 0.5: the middle piece has length zero.
  const SvgBaseElement back = SegOf(SEG_QUAD, {0, 0, 1, 1, 0, 0});
  Pieces three(back);
  ASSERT_EQ(three.found, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three.out[1]->x[i], 0.5);
    EXPECT_EQ(three.out[1]->y[i], 0.5);
  }

  // The x derivative is proportional to 10 - 48t + 48t^2, with roots near 0.296 and 0.704, and y
  // turns at 0.5. Three cuts make four pieces.
  const SvgBaseElement s_curve = SegOf(SEG_CUBIC, {0, 0, 10, 8, -4, 8, 6, 0});
  Pieces cubic(s_curve);
  EXPECT_EQ(cubic.found, 4);
  ExpectMonotoneChain(s_curve, cubic);

  const SvgBaseElement wave = SegOf(SEG_QUARTIC, {0, 0, 5, 6, -3, -6, 8, 6, 2, 0});
  Pieces quartic(wave);
  EXPECT_GE(quartic.found, 3);
  ExpectMonotoneChain(wave, quartic);
}

// With x or y constant the curve runs along a straight line, so a single line from the first to
// the last control point is expected, whatever the control points between them do.
TEST(ZavvResample, CurvesWithAConstantCoordinateBecomeOneLine) {
  struct Case {
    SvgBaseElement seg;
    Xy end;
  };
  const Case cases[] = {
      {SegOf(SEG_QUAD, {2, 0, 2, 9, 2, -1}), {2, -1}},
      {SegOf(SEG_CUBIC, {2, 0, 2, 9, 2, -5, 2, 3}), {2, 3}},
      {SegOf(SEG_QUARTIC, {0, 7, 4, 7, -2, 7, 9, 7, 1, 7}), {1, 7}},
  };
  for (const Case& c : cases) {
    Pieces p(c.seg);
    ASSERT_EQ(p.found, 1);
    EXPECT_EQ(p.out[0]->kind, SEG_LINE);
    EXPECT_EQ(p.out[0]->x[0], c.seg.x[0]);
    EXPECT_EQ(p.out[0]->y[0], c.seg.y[0]);
    EXPECT_EQ(p.out[0]->x[1], c.end.x);
    EXPECT_EQ(p.out[0]->y[1], c.end.y);
  }
}

TEST(ZavvResample, AQuarticWithSteadyXIsCutOnlyWhereYTurns) {
  // x = 4t: the derivative's coefficients are 4, 0, 0, 0, and the cubic
  // solver hands over to the quadratic one, which finds no root.
  const SvgBaseElement q = SegOf(SEG_QUARTIC, {0, 0, 1, 4, 2, 0, 3, 4, 4, 0});
  Pieces p(q);
  // The y derivative is 16(1 - 2t)^3, a triple root at 0.5. Repeated cuts there may add
  // zero-length pieces, so just a lower bound is checked.
  EXPECT_GE(p.found, 2);
  ExpectMonotoneChain(q, p);
  const double c[4] = {4, 0, 0, 0};
  double roots[3] = {-9, -9, -9};
  int64_t count = -1;
  EXPECT_EQ(Solve_cubic(c, roots, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(roots[0], -9);
}

TEST(ZavvResample, AFullEllipseFallsIntoItsFourQuarters) {
  // The segment is copied out of the heap object, which the temporary unique_ptr frees at the end
  // of this statement.
  const SvgBaseElement ellipse = *std::unique_ptr<SvgBaseElement, void (*)(void*)>(
      Make_arc(0, 0, 1, 0, 2, 1, -1, 1), zavv_free);
  Pieces p(ellipse);
  ASSERT_EQ(p.found, 4);
  // Slot 3 of x and y holds the arc's start and end parameter. The full turn spans -1 to 1, so a
  // quarter is 0.5 wide.
  const double bounds[5] = {-1, -0.5, 0, 0.5, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.out[k]->kind, SEG_ARC);
    EXPECT_DOUBLE_EQ(p.out[k]->x[3], bounds[k]) << k;
    EXPECT_DOUBLE_EQ(p.out[k]->y[3], bounds[k + 1]) << k;
  }
  ExpectMonotoneChain(ellipse, p);
}

TEST(ZavvResample, TheSplitIgnoresCandidatesAtTheEndsAndOutside) {
  const SvgBaseElement line = SegOf(SEG_LINE, {0, 0, 10, 0});
  auto table_of = [](std::initializer_list<double> v) {
    // Unused slots hold 2.0, which lies outside 0 to 1 and so never becomes a cut.
    std::vector<double> t(16, 2.0);
    std::copy(v.begin(), v.end(), t.begin());
    return t;
  };
  struct Case {
    const char* name;
    std::vector<double> table;
    std::vector<double> cuts;  // the x of the pieces' ends
  };
  const Case cases[] = {
      {"1e-9 is the start", table_of({0.0, 1e-9, 0.5, 1.0}), {5, 10}},
      {"0.9999999995 is the end", table_of({0.0, 0.5, 0.9999999995, 1.0}), {5, 10}},
      {"outside the range", table_of({-0.5, 0.0, 1.0, 1.5, 7}), {10}},
      {"unsorted", table_of({0.75, 1.0, 0.25, 0.0}), {2.5, 7.5, 10}},
  };
  for (const Case& c : cases) {
    // The split takes a writable table, so it gets a copy and the const case stays intact.
    std::vector<double> table = c.table;
    Pieces p(line, table.data(), 16);
    ASSERT_EQ(p.found, static_cast<int64_t>(c.cuts.size())) << c.name;
    double start = 0;
    for (size_t k = 0; k < c.cuts.size(); ++k) {
      EXPECT_EQ(p.out[k]->x[0], start) << c.name << " " << k;
      EXPECT_EQ(p.out[k]->x[1], c.cuts[k]) << c.name << " " << k;
      start = c.cuts[k];
    }
  }
  // The count is what was found, even when fewer pieces were stored.
  std::vector<double> table = table_of({0.0, 0.2, 0.4, 0.6, 1.0});
  // Five bounds enclose four pieces; two fit, yet the count stays 4.
  Pieces capped(line, table.data(), 2);
  EXPECT_EQ(capped.found, 4);
  EXPECT_EQ(capped.Stored(), 2);
  table = table_of({0.0, 0.2, 1.0});
  // Unlike the resampling of a single line, the split stores nothing at capacity 0.
  Pieces nothing(line, table.data(), 0);
  EXPECT_EQ(nothing.found, 2);
  EXPECT_EQ(nothing.Stored(), 0);
}

// NaN candidates keep the place the merge gives them, so counted candidates
// can lie before the start. This table (found by simulating the sort) puts
// the start at slot 11 with seven candidates counted: the pieces stop at the
// table's last slot and the count says how many there are.
TEST(ZavvResample, NanCandidatesNeverCutPastTheTable) {
  const SvgBaseElement line = SegOf(SEG_LINE, {0, 0, 10, 0});
  double table[16] = {0.5, -1.0, 0.7, NAN, NAN, NAN, 1.0, 0.0,
                      0.0, 0.3,  2.0, 0.7, 0.3, 1.0, 0.3, 0.5};
  Pieces p(line, table, 16);
  // Seven candidates lie strictly between 0 and 1, which would mean eight pieces, but slots 11 to
  // 15 bound just four.
  EXPECT_EQ(p.found, 4);
  EXPECT_EQ(p.Stored(), 4);
}

TEST(ZavvResample, MergeSortOrdersAndComparesUnorderedAsEqual) {
  EXPECT_EQ(Compare_doubles(1, 2), -1);
  EXPECT_EQ(Compare_doubles(2, 1), 1);
  EXPECT_EQ(Compare_doubles(2, 2), 0);
  EXPECT_EQ(Compare_doubles(NAN, 1), 0);
  EXPECT_EQ(Compare_doubles(1, NAN), 0);
  uint64_t seed = 99;
  for (int round = 0; round < 50; ++round) {
    double values[16], scratch[16];
    for (double& v : values) {
      // A fixed seed and wrapping unsigned arithmetic repeat the same values on every run.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // The top 24 bits give multiples of 1/1024 from -4096 to just under 12288, so both signs are
      // sorted.
      v = static_cast<double>(seed >> 40) / 1024.0 - 4096.0;
    }
    std::vector<double> expected(values, values + 16);
    std::sort(expected.begin(), expected.end());
    Merge_sort_doubles(values, 16, scratch);
    EXPECT_EQ(std::vector<double>(values, values + 16), expected);
  }
  double one[1] = {5}, scratch[1];
  Merge_sort_doubles(one, 1, scratch);
  EXPECT_EQ(one[0], 5);
}

TEST(ZavvResample, CubicSolverCases) {
  struct Case {
    const char* name;
    // Coefficients run from the constant term upwards: {-8, 0, 0, 1} is t^3 - 8.
    double c[4];
    int64_t count;
    // Roots in the order the solver must return them, which is not always ascending. The cubic's
    // double root counts once, its triple root three times.
    double roots[3];
  };
  const Case cases[] = {
      {"triple root (t - 0.5)^3", {-0.125, 0.75, -1.5, 1}, 3, {0.5, 0.5, 0.5}},
      {"three roots of t^3 - t", {0, -1, 0, 1}, 3, {1, 0, -1}},
      {"double root of (t - 1)^2 (t + 2)", {2, -3, 0, 1}, 2, {-2, 1, -9}},
      {"one root of t^3 - 8", {-8, 0, 0, 1}, 1, {2, -9, -9}},
      {"quadratic t^2 - 1 handed over", {-1, 0, 1, 0}, 2, {-1, 1, -9}},
      {"linear 2t - 1 handed over", {-1, 2, 0, 0}, 1, {0.5, -9, -9}},
      {"no real root of t^2 + 1", {1, 0, 1, 0}, 0, {-9, -9, -9}},
  };
  for (const Case& c : cases) {
    double roots[3] = {-9, -9, -9};
    int64_t count = -1;
    EXPECT_EQ(Solve_cubic(c.c, roots, &count), 0) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(roots[i], c.roots[i], 1e-12) << c.name << " " << i;
  }
}

TEST(ZavvResample, QuadraticSolverCases) {
  struct Case {
    const char* name;
    // Constant term first, as for the cubic. A double root counts twice here, so (t - 3)^2 gives 3
    // and 3.
    double c[3];
    int64_t count;
    double roots[2];
  };
  const Case cases[] = {
      {"t^2 - 1, the negative root first", {-1, 0, 1}, 2, {-1, 1}},
      {"double root of (t - 3)^2", {9, -6, 1}, 2, {3, 3}},
      {"roots 2 and 5", {10, -7, 1}, 2, {5, 2}},
      {"a root at 0", {0, -4, 2}, 2, {2, 0}},
      {"none", {1, 1, 1}, 0, {-9, -9}},
      {"constant", {3, 0, 0}, 0, {-9, -9}},
  };
  for (const Case& c : cases) {
    double roots[2] = {-9, -9};
    int64_t count = -1;
    EXPECT_EQ(Solve_quadratic(c.c, roots, &count), 0) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(roots[i], c.roots[i], 1e-12) << c.name << " " << i;
  }
}

TEST(ZavvResample, UnusableCoefficientsGiveNoRoots) {
  struct Case {
    double c[4];
    // 0 is usable, 1 reports a NaN and 2 a value beyond float range. In the second case the
    // infinity stands ahead of the NaN and the result is 2.
    int64_t status;
  };
  const Case cases[] = {
      {{1, NAN, 0, 1}, 1},
      {{1, INFINITY, NAN, 1}, 2},
      {{1, 0, 0, 1e39}, 2},
      {{-3.5e38, 0, 0, 1}, 2},
      {{3.4e38, 0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check_coefficients(c.c, 4), c.status);
    if (c.status == 0) continue;
    double roots[3] = {-9, -9, -9};
    int64_t count = -1;
    EXPECT_EQ(Solve_cubic(c.c, roots, &count), c.status);
    // A refusal still sets the count to 0 but leaves the roots untouched.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(roots[0], -9);
  }
  // The limit itself is accepted; it is about 3.403e38, so 3.4e38 passes above and -3.5e38 does
  // not.
  EXPECT_EQ(Within_float_range(float_max()), 1);
  EXPECT_EQ(Within_float_range(-INFINITY), 0);
  EXPECT_EQ(Not_nan(NAN), 0);
  EXPECT_EQ(Not_nan(1), 1);
  // A coordinate whose solver refuses its coefficients leaves the cut to
  // the other coordinate.
  const SvgBaseElement q = SegOf(SEG_QUARTIC, {0, 0, 1e38, 4, -1e38, 0, 1e38, 4, 0, 0});
  SvgBaseElement* out[kSlots] = {};
  const int64_t found = q.Resample_element(out, 16);
  EXPECT_GE(found, 2);
  for (SvgBaseElement* piece : out) zavv_free(piece);
}

}  // namespace
