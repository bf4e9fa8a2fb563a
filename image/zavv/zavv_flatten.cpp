// Polylines and adaptive flattening.
//
// The walk goes from t = 0 to t = 1 in steps whose midpoint must lie within
// the tolerance of their chord. A rejected step halves (down to depth 20,
// where every step passes); an accepted one sets the bit of its depth, or,
// when that bit was already set, climbs one depth and doubles the step. The
// whole subdivision stack is the depth and one 64-bit word of bits, so the
// walk needs no recursion and visits at most 2^21 + 1 points (a segment
// whose points coincide gives 2); a render's view bounds them by its image
// (zavv.h). Its steps need not follow the halves of a recursive bisection:
// after a run of short steps it goes on with short ones and lengthens them
// gradually.
#include <cmath>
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

// The point of the curve, or of its offset at distance d, at t; base is
// the curve's own point there.
struct CurvePoint {
  const SvgBaseElement* segment;
  double d;
  bool offset;

  void At(double t, point_t* at, point_t* base) const {
    segment->Get_xy_by_t(t, &base->x, &base->y);
    *at = *base;
    if (!offset) return;
    double nx, ny;
    segment->Get_nxny_by_t(t, &nx, &ny);
    at->x = base->x + nx * d;
    at->y = base->y + ny * d;
  }
};

// 1 when the curve between the base points p and q, moved by at most
// reach, lies wholly beyond one bound of the view. The curve is monotone,
// so it keeps within the box of p and q. A NaN end is beyond nothing.
bool Beyond_view(const flatten_view_t* view, point_t p, point_t q, double reach) {
  return (p.x + reach < view->min_x && q.x + reach < view->min_x) ||
         (p.x - reach > view->max_x && q.x - reach > view->max_x) ||
         (p.y + reach < view->min_y && q.y + reach < view->min_y) ||
         (p.y - reach > view->max_y && q.y - reach > view->max_y);
}

// Steps: 1. the first point; 2. one step over the whole curve; 3. each step
// tested by its midpoint's squared distance from the chord, halved when
// rejected, its end pushed when accepted (unless it reaches t = 1), then
// the depth adjusted by the bits; 4. the exact end point. With a view, a
// step beyond it whose measure overflowed, and every step once the
// polyline holds the view's limit of points, is accepted as it stands.
void Flatten(interpolated_t* polyline, const CurvePoint& pt, double tol,
             const flatten_view_t* view) {
  const double reach = pt.offset ? abs_of(pt.d) : 0.0;
  point_t p, p_base;
  pt.At(0, &p, &p_base);
  polyline->push(p.x, p.y);
  double t = 0;
  double dt = 1.0;
  int64_t depth = -1;
  uint64_t bits = 0;
  for (;;) {
    point_t m, m_base, e, e_base;
    pt.At(t + dt * 0.5, &m, &m_base);
    pt.At(t + dt, &e, &e_base);
    bool accepted;
    if (view != nullptr && polyline->count >= view->limit) {
      accepted = true;
    } else {
      const double cross = (e.x - p.x) * (m.y - p.y) - (e.y - p.y) * (m.x - p.x);
      const double len2 = (e.x - p.x) * (e.x - p.x) + (e.y - p.y) * (e.y - p.y);
      // A step whose ends coincide has no chord: its midpoint is measured
      // from the ends instead, and one lying on them passes, so a segment
      // whose points all coincide is its two ends while a closed loop is
      // still divided. A measure that is no finite number fails the test,
      // unless the step lies beyond the view: numbers that large overflow
      // far outside the image, where a chord shows as much as the curve.
      const double measure = len2 > 0 ? (cross * cross) / len2
                                       : (m.x - p.x) * (m.x - p.x) + (m.y - p.y) * (m.y - p.y);
      if (!std::isfinite(measure) && view != nullptr && Beyond_view(view, p_base, e_base, reach)) {
        accepted = true;
      } else if (len2 > 0) {
        accepted = measure < tol * tol;
      } else {
        accepted = measure < tol * tol || measure == 0;
      }
    }
    accepted = accepted || depth >= kMaxDepth;
    if (!accepted) {
      depth = depth + 1;
      dt = dt * 0.5;
      bits &= ~(1ull << depth);
      continue;
    }
    if (t + dt >= 1.0) break;
    p = e;
    p_base = e_base;
    if (p.x != p.x || p.y != p.y) zavv_fail("interpolated_t::make: NaN point");
    polyline->push(p.x, p.y);
    t = t + dt;
    if ((bits >> depth) & 1) {
      depth = depth - 1;
      dt = dt * 2.0;
    } else {
      bits |= 1ull << depth;
    }
    if (depth == -1) break;
  }
  pt.At(1.0, &p, &p_base);
  polyline->push(p.x, p.y);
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

void interpolated_t::make(const SvgBaseElement* segment, double tol, const flatten_view_t* view) {
  Flatten(this, CurvePoint{segment, 0, false}, tol, view);
}

void interpolated_t::make_offset(const SvgBaseElement* segment, double d, double tol,
                                 const flatten_view_t* view) {
  if (d < 0) side = -1;
  Flatten(this, CurvePoint{segment, d, true}, tol, view);
}

}  // namespace zav::zavv
