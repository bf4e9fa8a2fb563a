// The matrix, vector, colour-space and Sobol built-ins through their entry
// form: index and shape rules, the perspective matrix, the transformation
// routines checked against each other, the vector helpers' edge values and
// the Sobol sequence's stratification.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "builtins/math/math_builtins.h"
#include "memory/memory.h"
#include "tests/builtins/math_test_util.h"

namespace {

using namespace zav;
using zav_test::Bits;
using zav_test::MathCall;
using zav_test::MathEntry;

// Owns one matrix for the length of a scope. The handle is the address of its MatrixRecord held as
// an integer, which is the form the built-ins pass around. They take the address of each argument,
// so the constructor hands over its own copies of c and r, and sizes the allocation writes back
// never reach the caller.
struct Matrix {
  int64_t handle;
  Matrix(int64_t c, int64_t r) { handle = MathCall(Bi_M_Alloc, {&c, &r}).I(); }
  ~Matrix() { MathCall(Bi_M_Free, {&handle}); }
  MatrixRecord* rec() const { return reinterpret_cast<MatrixRecord*>(handle); }
  double* e() const { return rec()->elements; }
};

// A size of 0 becomes 4, and the built-in stores that 4 back into the caller's variable. Of the 16
// elements, those at 0, 5, 10 and 15 lie on the diagonal, hence the test on k % 5.
TEST(Matrix, AllocDefaultsToAFourByFourIdentity) {
  int64_t c = 0, r = 0;
  const int64_t h = MathCall(Bi_M_Alloc, {&c, &r}).I();
  EXPECT_EQ(c, 4);
  EXPECT_EQ(r, 4);
  auto* m = reinterpret_cast<MatrixRecord*>(h);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m->elements[k], k % 5 == 0 ? 1.0 : 0.0);
  // The elements begin 16 bytes past the address that serves as the handle.
  EXPECT_EQ(MathCall(Bi_M_GetAdr, {const_cast<int64_t*>(&h)}).I(), h + 16);
  int64_t hh = h;
  MathCall(Bi_M_Free, {&hh});
}

// Elements lie row by row: with 3 columns, (1, 2) is element 1 * 3 + 2 = 5. Each index is checked
// on its own, because (0, 3) would otherwise land on element 3, inside the block but in the next
// row. Read as unsigned, -1 is a huge number and fails the same upper bound.
TEST(Matrix, IndexesAreCheckedUnsigned) {
  Matrix m(3, 2);
  EXPECT_EQ(m.rec()->columns, 3);
  EXPECT_EQ(m.rec()->rows, 2);
  for (int k = 0; k < 6; ++k) m.e()[k] = k;
  struct Row {
    int64_t i, j;
    bool inside;
  } rows[] = {{1, 2, true}, {0, 0, true}, {2, 0, false}, {0, 3, false}, {-1, 0, false}, {0, -1, false}};
  for (const Row& row : rows) {
    int64_t i = row.i, j = row.j;
    MathCall get(Bi_M_Get, {&m.handle, &i, &j});
    if (row.inside) EXPECT_EQ(get.D(), static_cast<double>(i * 3 + j));
    else EXPECT_EQ(get.record[3], 0xDEADBEEFu) << i << "," << j;
    // The write comes after the read, so the read still sees the value filled in above. It is
    // tried for refused indexes too; the checks after the loop then find 99 in elements 5 and 0
    // alone.
    double v = 99.0;
    MathCall(Bi_M_Set, {&m.handle, &i, &j, &v});
  }
  EXPECT_EQ(m.e()[5], 99.0);
  EXPECT_EQ(m.e()[0], 99.0);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(m.e()[k], k);
}

TEST(Matrix, InitCalcCopyAndShape) {
  Matrix m(2, 2);
  m.e()[3] = 7.0;
  double a = 1, b = 2, c = 3, d = 4, e = 5;
  {
    // The count of 4 covers the handle and three values, so element 3 must keep the 7.0 stored
    // before.
    std::vector<uint64_t*> args = {reinterpret_cast<uint64_t*>(&m.handle), reinterpret_cast<uint64_t*>(&a),
                                   reinterpret_cast<uint64_t*>(&b), reinterpret_cast<uint64_t*>(&c)};
    uint64_t rec[12];
    Bi_M_Init(args.data(), 4, rec);
  }
  EXPECT_EQ(m.e()[2], 3.0);
  EXPECT_EQ(m.e()[3], 7.0);
  // Five values are given for four elements, and the fourth value ends up in the last one. The
  // 10.0 checked next is the sum 1 + 2 + 3 + 4.
  MathCall(Bi_M_Init, {&m.handle, &a, &b, &c, &d, &e});
  EXPECT_EQ(m.e()[3], 4.0);
  EXPECT_EQ(MathCall(Bi_M_Calc, {&m.handle}).D(), 10.0);
  // Both shapes hold six elements, so comparing element counts would not tell them apart. The copy
  // is refused because columns and rows differ, and wide keeps its 1.0.
  Matrix wide(3, 2), tall(2, 3);
  for (int k = 0; k < 6; ++k) wide.e()[k] = 1.0, tall.e()[k] = 2.0;
  MathCall(Bi_M_Copy, {&wide.handle, &tall.handle});
  EXPECT_EQ(wide.e()[0], 1.0);
  Matrix same(2, 2);
  MathCall(Bi_M_Copy, {&same.handle, &m.handle});
  EXPECT_EQ(same.e()[3], 4.0);
  Matrix three(3, 3);
  for (int k = 0; k < 9; ++k) three.e()[k] = 5.0;
  EXPECT_EQ(MathCall(Bi_M_Det, {&three.handle}).D(), 0.0);
  // A 3 x 3 matrix is left alone: element 1 is off the diagonal and would have become 0.
  MathCall(Bi_M_Identity, {&three.handle});
  EXPECT_EQ(three.e()[1], 5.0);
}

// The angle is in degrees, so 90 gives f = 1 / tan(45 degrees). With near 1 and far 3, element 10
// is -(3 + 1) / (3 - 1) = -2 and element 14 is -2 * 3 * 1 / (3 - 1) = -3.
TEST(Matrix, PerspectiveAndItsSignFlip) {
  Matrix m(4, 4);
  double fov = 90, aspect = 1, zNear = 1, zFar = 3;
  MathCall(Bi_M_Perspective, {&m.handle, &fov, &aspect, &zNear, &zFar});
  const double f = 1.0 / std::tan(3.141592653589793 / 4);
  // In doubles f comes out just above 1, and the exact comparisons below rely on that last bit.
  EXPECT_EQ(f, 1.0000000000000002);
  const double want[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m.e()[k], want[k]) << k;
  Matrix id(4, 4);
  MathCall(Bi_M_PerspMinus, {&id.handle});
  // Bits are compared because -0.0 == 0.0 holds, so a plain comparison would miss the sign of a
  // negated zero.
  EXPECT_EQ(Bits(id.e()[0]), Bits(-1.0));
  EXPECT_EQ(Bits(id.e()[1]), Bits(-0.0));
  EXPECT_EQ(Bits(id.e()[2]), Bits(-0.0));
  EXPECT_EQ(id.e()[5], 1.0);
}

// The calls add up in the order written: a vector is rotated, then doubled, then shifted. The
// expected value repeats those steps by hand, so swapping two of the calls would break the match.
TEST(Matrix, TransformsAgreeWithTheVectorRoutines) {
  Matrix m(4, 4);
  double t[3] = {1, 2, 3}, s[3] = {2, 2, 2}, r[3] = {0.3, -0.7, 1.1};
  MathCall(Bi_M_Rotate, {&m.handle, r});
  MathCall(Bi_M_Scale, {&m.handle, s});
  MathCall(Bi_M_Translate, {&m.handle, t});
  double v[3] = {0.5, -1.5, 2.0};
  double want[3] = {0.5, -1.5, 2.0};
  VEC_Rotate(want, r[0], r[1], r[2]);
  for (int k = 0; k < 3; ++k) want[k] = want[k] * 2 + t[k];
  MathCall(Bi_M_MulVec, {&m.handle, v});
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], want[k], 1e-12);
  // det = 8 for the scaling; the inverse takes v back.
  EXPECT_NEAR(MathCall(Bi_M_Det, {&m.handle}).D(), 8.0, 1e-12);
  Matrix inv(4, 4);
  // The first matrix receives the inverse of the second. MulVec changed v in place, so v now holds
  // the transformed point and the inverse must bring back the starting numbers.
  MathCall(Bi_M_Inverse, {&inv.handle, &m.handle});
  MathCall(Bi_M_MulVec, {&inv.handle, v});
  EXPECT_NEAR(v[0], 0.5, 1e-12);
  EXPECT_NEAR(v[1], -1.5, 1e-12);
  EXPECT_NEAR(v[2], 2.0, 1e-12);
  MathCall(Bi_M_MulMat, {&m.handle, &inv.handle});
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(m.e()[k], k % 5 == 0 ? 1.0 : 0.0, 1e-12);
  // Element 12 starts row 3, and it is saved first because the transpose overwrites the matrix in
  // place.
  const double row3 = inv.e()[12];
  MathCall(Bi_M_Transpose, {&inv.handle});
  EXPECT_EQ(inv.e()[3], row3);  // the translation row became column 3
  // The W form divides by w: the perspective of a point on the near plane.
  Matrix p(4, 4);
  double fov = 90, aspect = 1, zNear = 1, zFar = 3;
  MathCall(Bi_M_Perspective, {&p.handle, &fov, &aspect, &zNear, &zFar});
  // With z = -1, the new z is -1 * -2 - 3 = -1 and w is -1 * -1 = 1, so the near plane maps to -1.
  double q[3] = {0.5, 0.25, -1.0};
  MathCall(Bi_M_MulVecW, {&p.handle, q});
  EXPECT_NEAR(q[0], 0.5, 1e-12);
  EXPECT_NEAR(q[2], -1.0, 1e-12);
}

double Call2(MathEntry f, double a, double b) { return MathCall(f, {&a, &b}).D(); }
double Call3(MathEntry f, double a, double b, double c) { return MathCall(f, {&a, &b, &c}).D(); }

TEST(Vector, ScalarRules) {
  const double nan = std::nan("");
  // Clamp tests the lower bound first: with bounds 10 and 0, 5 gives 10 but 15 gives 0. Step gives
  // 0 only when the value is below the edge, so a NaN edge gives 1. Mix weights its first
  // argument: 10 * 0.25 + 20 * 0.75 = 17.5.
  struct Row {
    double got, want;
  } rows[] = {
      {Call3(Bi_clamp, 5, 10, 0), 10}, {Call3(Bi_clamp, 15, 10, 0), 0}, {Call3(Bi_clamp, 0.5, 0, 1), 0.5},
      {Call2(Bi_step, 2, 2), 1},       {Call2(Bi_step, 2, 1.999), 0},    {Call2(Bi_step, nan, 0), 1},
      {Call3(Bi_mix, 10, 20, 0.25), 17.5}, {Call3(Bi_mix, 3, 9, 1), 3}, {Call2(Bi_length2, 3, 4), 5},
      {Call2(Bi_pow, 2, 0.5), std::pow(2.0, 0.5)}, {Call2(Bi_atan2, 1, -1), std::atan2(1.0, -1.0)},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
  EXPECT_TRUE(std::isnan(Call3(Bi_clamp, nan, 0, 1)));
  EXPECT_EQ(Bits(Call2(Bi_pow, nan, 1)), Bits(nan));
  EXPECT_EQ(Call2(Bi_pow, INFINITY, 1), INFINITY);
  double x1 = 1, y1 = 1, x2 = 4, y2 = 5;
  EXPECT_EQ(MathCall(Bi_distance2, {&x1, &y1, &x2, &y2}).D(), 5.0);
  // The conversion cuts toward zero, where rounding down would give -3. Values out of range stop
  // at the integer limits and NaN becomes 0.
  EXPECT_EQ(MathCall(Bi_f2i, {std::array<double, 1>{-2.9}.data()}).I(), -2);
  double big = 1e300, neg = -1e300;
  EXPECT_EQ(MathCall(Bi_f2i, {&big}).I(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(MathCall(Bi_f2i, {&neg}).I(), std::numeric_limits<int64_t>::min());
  double n = nan;
  EXPECT_EQ(MathCall(Bi_f2i, {&n}).I(), 0);
  int64_t i = -7;
  EXPECT_EQ(MathCall(Bi_i2f, {&i}).D(), -7.0);
}

// The last row shows that a tiny vector is not stretched to length 1: 1e-9 comes out as 0.1, as a
// divisor of 1e-8 gives. A zero vector stays zero.
TEST(Vector, NormalizeVradMinAndInPlaceForms) {
  struct Row {
    double in[3], out[3];
  } rows[] = {{{0, 0, 0}, {0, 0, 0}}, {{3, 0, 4}, {0.6, 0, 0.8}}, {{1e-9, 0, 0}, {0.1, 0, 0}}};
  for (Row& r : rows) {
    MathCall c(Bi_normalize, {r.in});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.D(k), r.out[k], 1e-15);
  }
  double deg[3] = {180, 90, 0};
  MathCall vr(Bi_VRAD, {deg});
  EXPECT_EQ(vr.D(0), 3.141592653589793);
  EXPECT_EQ(vr.D(1), 3.141592653589793 / 2);
  double a[3] = {1, 5, 3}, b[3] = {2, 4, 3};
  // The smaller components go into the first vector; the second is only read.
  MathCall(Bi_min2vec, {a, b});
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 4);
  EXPECT_EQ(b[1], 4);
  // A comparison with NaN is false, so the NaN in the first vector is not replaced by the 0 beside
  // it.
  double na[3] = {std::nan(""), 1, 1}, zero[3] = {0, 0, 0};
  MathCall keep(Bi_min2vec, {na, zero});
  EXPECT_TRUE(std::isnan(na[0]));
  EXPECT_EQ(na[1], 0);
  EXPECT_EQ(keep.record[3], 0xDEADBEEFu);
  double v[3] = {1, 0, 0}, dx = 1, dy = 2, dz = 3;
  MathCall(Bi_v_translate, {v, &dx, &dy, &dz});
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[2], 3);
  double u[3] = {1, 0, 0}, ax = 0, ay = 0, az = 90;
  MathCall(Bi_v_rotate, {u, &ax, &ay, &az});
  EXPECT_NEAR(u[0], 0, 1e-15);
  EXPECT_NEAR(u[1], 1, 1e-15);
  // This form takes its angles in radians and v_rotate takes degrees, yet a quarter turn must give
  // exactly the same number in both.
  double w[3] = {1, 0, 0}, angles[3] = {0, 0, 3.141592653589793 / 2};
  MathCall(Bi_vv_rotate, {w, angles});
  EXPECT_EQ(w[1], u[1]);
}

// Hue is a fraction of a full turn, so green is 1/3 and blue 2/3; grey has hue and saturation 0.
// Each conversion overwrites c, and the next one starts from that result.
TEST(ColourSpace, KnownColoursAndRoundTrips) {
  struct Row {
    double rgb[3], hsv[3], hsl[3];
  } rows[] = {
      {{1, 0, 0}, {0, 1, 1}, {0, 1, 0.5}},
      {{0, 1, 0}, {1.0 / 3, 1, 1}, {1.0 / 3, 1, 0.5}},
      {{0, 0, 0.5}, {2.0 / 3, 1, 0.5}, {2.0 / 3, 1, 0.25}},
      {{0.5, 0.5, 0.5}, {0, 0, 0.5}, {0, 0, 0.5}},
      {{1, 1, 0}, {1.0 / 6, 1, 1}, {1.0 / 6, 1, 0.5}},
  };
  for (const Row& r : rows) {
    double c[3] = {r.rgb[0], r.rgb[1], r.rgb[2]};
    MathCall none(Bi_Rgb_to_Hsv, {c});
    EXPECT_EQ(none.record[3], 0xDEADBEEFu);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], r.hsv[k], 1e-15);
    MathCall(Bi_Hsv_to_Rgb, {c});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], r.rgb[k], 1e-15);
    MathCall(Bi_Rgb_to_Hsl, {c});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], r.hsl[k], 1e-15);
    MathCall(Bi_Hsl_to_Rgb, {c});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], r.rgb[k], 1e-15);
  }
}

// One dimension is raised to two. The sequence starts after the origin, so the first point is
// (0.5, 0.5), and each call moves on by one point however many components it hands out.
TEST(Sobol, FirstPointsAndStratification) {
  int64_t dims = 1;
  int64_t h = MathCall(Bi_sobol_init, {&dims}).I();
  auto* s = reinterpret_cast<TSobolI4*>(h);
  EXPECT_EQ(s->dimensions, 2u);
  double x = -1, y = -1, z = -1;
  MathCall(Bi_sobol_get, {&h, &x, &y, &z});
  EXPECT_EQ(x, 0.5);
  EXPECT_EQ(y, 0.5);
  EXPECT_EQ(z, -1);  // beyond the dimension count: untouched
  MathCall(Bi_sobol_get, {&h, &x, &y});
  EXPECT_EQ(x, 0.75);
  EXPECT_EQ(y, 0.25);
  MathCall(Bi_sobol_get, {&h, &x});
  EXPECT_EQ(x, 0.25);
  EXPECT_EQ(y, 0.25);  // only component 0 handed out
  MathCall(Bi_sobol_free, {&h});

  // The first 2^k points (index 0 included) put exactly one point in each
  // of the 2^k slices of every axis.
  dims = 16;
  h = MathCall(Bi_sobol_init, {&dims}).I();
  s = reinterpret_cast<TSobolI4*>(h);
  const int n = 1024;
  std::set<int> slices[16];
  // The loop never produces the origin, so its slice 0 is entered by hand. The 1023 generated
  // points must then fill the other 1023 slices, and two points sharing a slice would leave the
  // set short.
  for (int d = 0; d < 16; ++d) slices[d].insert(0);
  for (int i = 1; i < n; ++i) {
    s->i4_sobol(&s->seed, s->point);
    for (int d = 0; d < 16; ++d) slices[d].insert(static_cast<int>(s->point[d] * n));
  }
  for (int d = 0; d < 16; ++d) EXPECT_EQ(slices[d].size(), static_cast<size_t>(n)) << "dimension " << d + 1;
  MathCall(Bi_sobol_free, {&h});
  // Too large a count is cut to the maximum rather than refused.
  dims = 40;
  h = MathCall(Bi_sobol_init, {&dims}).I();
  EXPECT_EQ(reinterpret_cast<TSobolI4*>(h)->dimensions, kSobolMaxDimensions);
  MathCall(Bi_sobol_free, {&h});
}

}  // namespace

namespace {

// An unchanged size answers 0, so there is no block to free. Any other size here returns a new
// block on the S heap that the caller frees.
TEST(ScaleImg, SameSizeGivesNothingAndOtherSizesACopy) {
  uint32_t src[4] = {1, 2, 3, 4};  // 2 x 2
  uint64_t* p = reinterpret_cast<uint64_t*>(src);
  int64_t two = 2, four = 4, one = 1;
  EXPECT_EQ(zav_test::MathCall(Bi_ScaleImg, {&p, &two, &two, &two, &two}).I(), 0);
  const int64_t wide = zav_test::MathCall(Bi_ScaleImg, {&p, &two, &two, &four, &two}).I();
  ASSERT_NE(wide, 0);
  // Doubling the width repeats each pixel within its row.
  const uint32_t want[8] = {1, 1, 2, 2, 3, 3, 4, 4};
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint32_t*>(wide), want, sizeof want), 0);
  (void)FreeS(reinterpret_cast<void*>(wide));
  // Reduced to one pixel: the mean of the block, truncated.
  const int64_t small = zav_test::MathCall(Bi_ScaleImg, {&p, &two, &two, &one, &one}).I();
  ASSERT_NE(small, 0);
  // The mean is (1 + 2 + 3 + 4) / 4 = 2.5, cut to 2.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(small), 2u);
  (void)FreeS(reinterpret_cast<void*>(small));
  EXPECT_EQ(src[3], 4u);
}

}  // namespace
