// Polylines and adaptive flattening.
//
// The walk goes from t = 0 to t = 1 in steps whose midpoint must lie within
// the tolerance of their chord. A rejected step halves (down to depth 20,
// where every step passes); an accepted one sets the bit of its depth, or,
// when that bit was already set, climbs one depth and doubles the step. The
// whole subdivision stack is the depth and one 64-bit word of bits, so the
// walk needs no recursion and visits at most 2^21 + 1 points (a segment
// whose points coincide gives 2). Its steps need
// not follow the halves of a recursive bisection: after a run of short steps
// it goes on with short ones and lengthens them gradually.
#include <cstring>

#include "image/zavv.h"

namespace zav::zavv {

namespace {

constexpr int64_t kMaxDepth = 20;      // steps of 2^-21 always pass
constexpr int64_t kFirstCapacity = 2;  // doubled before use: the first arrays hold 4

double* Grow_array(double* old, int64_t old_capacity, int64_t capacity) {
  auto* fresh = static_cast<double*>(zavv_alloc(static_cast<uint64_t>(capacity) * 8));
  if (old_capacity != 0) std::memcpy(fresh, old, static_cast<uint64_t>(old_capacity) * 8);
  zavv_free(old);
  return fresh;
}

// The point of the curve, or of its offset at distance d, at t.
struct CurvePoint {
  const SvgBaseElement* segment;
  double d;
  bool offset;

  void At(double t, double* x, double* y) const {
    segment->Get_xy_by_t(t, x, y);
    if (!offset) return;
    double nx, ny;
    segment->Get_nxny_by_t(t, &nx, &ny);
    *x = *x + nx * d;
    *y = *y + ny * d;
  }
};

// Steps: 1. the first point; 2. one step over the whole curve; 3. each step
// tested by its midpoint's squared distance from the chord, halved when
// rejected, its end pushed when accepted (unless it reaches t = 1), then
// the depth adjusted by the bits; 4. the exact end point.
void Flatten(interpolated_t* polyline, const CurvePoint& pt, double tol) {
  double px, py;
  pt.At(0, &px, &py);
  polyline->push(px, py);
  double t = 0;
  double dt = 1.0;
  int64_t depth = -1;
  uint64_t bits = 0;
  for (;;) {
    double mx, my, ex, ey;
    pt.At(t + dt * 0.5, &mx, &my);
    pt.At(t + dt, &ex, &ey);
    const double cross = (ex - px) * (my - py) - (ey - py) * (mx - px);
    const double len2 = (ex - px) * (ex - px) + (ey - py) * (ey - py);
    // A step whose ends coincide has no chord: its midpoint is measured from
    // the ends instead, and one lying on them passes, so a segment whose
    // points all coincide is its two ends while a closed loop is still
    // divided. A NaN measure fails the test.
    bool accepted;
    if (len2 > 0) {
      accepted = (cross * cross) / len2 < tol * tol;
    } else {
      const double mid2 = (mx - px) * (mx - px) + (my - py) * (my - py);
      accepted = mid2 < tol * tol || mid2 == 0;
    }
    accepted = accepted || depth >= kMaxDepth;
    if (!accepted) {
      depth = depth + 1;
      dt = dt * 0.5;
      bits &= ~(1ull << depth);
      continue;
    }
    if (t + dt >= 1.0) break;
    px = ex;
    py = ey;
    if (px != px || py != py) zavv_fail("interpolated_t::make: NaN point");
    polyline->push(px, py);
    t = t + dt;
    if ((bits >> depth) & 1) {
      depth = depth - 1;
      dt = dt * 2.0;
    } else {
      bits |= 1ull << depth;
    }
    if (depth == -1) break;
  }
  pt.At(1.0, &px, &py);
  polyline->push(px, py);
}

}  // namespace

void interpolated_t::init() {
  count = 0;
  capacity = 0;
  xs = nullptr;
  ys = nullptr;
  side = 1;
}

void interpolated_t::push(double x, double y) {
  if (static_cast<uint64_t>(count) >= static_cast<uint64_t>(capacity)) {
    const int64_t grown = (capacity == 0 ? kFirstCapacity : capacity) * 2;
    xs = Grow_array(xs, capacity, grown);
    ys = Grow_array(ys, capacity, grown);
    capacity = grown;
  }
  xs[count] = x;
  ys[count] = y;
  count = count + 1;
}

void interpolated_t::release() {
  zavv_free(xs);
  zavv_free(ys);
  xs = nullptr;
  ys = nullptr;
  count = 0;
  capacity = 0;
}

void interpolated_t::make(const SvgBaseElement* segment, double tol) {
  Flatten(this, CurvePoint{segment, 0, false}, tol);
}

void interpolated_t::make_offset(const SvgBaseElement* segment, double d, double tol) {
  if (d < 0) side = -1;
  Flatten(this, CurvePoint{segment, d, true}, tol);
}

}  // namespace zav::zavv
