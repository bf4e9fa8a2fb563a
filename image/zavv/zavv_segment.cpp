// Curve segments: lines, quadratic, cubic and quartic Bezier curves and
// elliptical arcs in centre form, with their points, de Casteljau points,
// normals, offset points and splits.
//
// Every operation leaves its receiver unchanged and hands new segments to
// the caller. The formulas keep their order of operations, so results are
// the same bit for bit wherever they are computed: Bezier points as sums of
// Pi times its Bernstein weight from P0 up, Bezier normals with the length
// and its reciprocal rounded to single precision. A segment of unknown kind
// fails with the operation's name.
#include <cmath>
#include <cstring>

#include "image/zavv/zavv_internal.h"
#include "image/zavv.h"

namespace zav::zavv {

namespace {

constexpr double kArcNormalFirstStep = 1e-5;  // half the first central-difference chord
constexpr double kArcNormalMinChord2 = 1e-5;  // the squared chord the step search wants
// Tries of the step search (h from 1e-5 to 1e6). Beyond them a chord no
// longer describes the neighbourhood of t; an arc that has not moved far
// enough by then is too small (or still) for the threshold.
constexpr int kArcNormalMaxTries = 12;

struct Xy {
  double x, y;
};

Xy Lerp(Xy p, Xy q, double t) { return {p.x * (1 - t) + q.x * t, p.y * (1 - t) + q.y * t}; }

Xy Point(const SvgBaseElement* s, int i) { return {s->x[i], s->y[i]}; }

// The direction of an arc at the pseudo-angle a: its cosine and sine.
void Pseudo_angle_direction(double a, double* cs, double* sn) {
  a = Reduce_pseudo_angle(a);
  const double c = a > 0 ? a : 0 - a;
  *cs = 1 - c * 2;
  *sn = std::sqrt(1 - *cs * *cs);
  if (a <= 0) *sn = 0 - *sn;
}

double Bezier_length(double dx, double dy) {
  return to_float_precision(std::sqrt(dx * dx + dy * dy));
}

// The normal (dy k, -dx k) of a direction of length len: k = 1 / len
// (rounded to single precision when asked), the zero vector for len 0.
void Normal_of(double dx, double dy, double len, bool rounded, double* nx, double* ny) {
  double k = 0;
  if (len != 0) k = rounded ? to_float_precision(1 / len) : 1 / len;
  *nx = dy * k;
  *ny = (0 - dx) * k;
}

void Arc_normal(const SvgBaseElement* s, double t, double* nx, double* ny) {
  double h = kArcNormalFirstStep;
  double q = 0;
  double ax = 0, ay = 0, bx = 0, by = 0;
  double first_dx = 0, first_dy = 0, first_q = 0;
  for (int tries = 0; q < kArcNormalMinChord2; ++tries) {
    if (tries == kArcNormalMaxTries) {
      // Too small to reach the threshold: the tangent of the first chord, or
      // no normal when the arc does not move at all.
      if (!(first_q > 0)) {
        *nx = 0;
        *ny = 0;
        return;
      }
      const double k = 1 / std::sqrt(first_q);
      *nx = first_dy * k;
      *ny = (0 - first_dx) * k;
      return;
    }
    s->Get_xy_by_t(t - h, &ax, &ay);
    s->Get_xy_by_t(t + h, &bx, &by);
    q = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
    if (tries == 0) {
      first_dx = bx - ax;
      first_dy = by - ay;
      first_q = q;
    }
    h = h * 10;
  }
  const double k = 1 / std::sqrt(q);
  *nx = (by - ay) * k;
  *ny = (ax - bx) * k;
}

// The points a split replaces and the de Casteljau slots they take, by kind
// (the line and arc rows are unused).
struct SplitSlots {
  int count;
  int point[4];
  int slot[4];
};
constexpr SplitSlots kPreSlots[] = {
    {0, {}, {}},                        // SEG_LINE
    {2, {1, 2}, {0, 2}},                // SEG_QUAD
    {3, {1, 2, 3}, {0, 3, 5}},          // SEG_CUBIC
    {4, {1, 2, 3, 4}, {0, 4, 7, 9}},    // SEG_QUARTIC
};
constexpr SplitSlots kPostSlots[] = {
    {0, {}, {}},
    {2, {0, 1}, {2, 1}},
    {3, {0, 1, 2}, {5, 4, 2}},
    {4, {0, 1, 2, 3}, {9, 8, 6, 3}},
};

void Set_point(SvgBaseElement* s, int i, const double* xs, const double* ys, int slot) {
  s->x[i] = xs[slot];
  s->y[i] = ys[slot];
}

}  // namespace

// Bounded for every value: fmod is exact, and so is the repeated addition
// of 2 it stands for, for every double the loop could finish on.
double Reduce_pseudo_angle(double a) {
  if (!std::isfinite(a)) return quiet_nan();
  if (a >= -1 && a <= 1) return a;
  double r = std::fmod(a, 2.0);  // exact, in (-2, 2) with the sign of a
  if (r < -1) r = r + 2;
  if (r > 1) r = r - 2;
  return r + 0.0;  // the loop ends on +0, never on -0
}

SvgBaseElement* New_element(int64_t kind) {
  auto* s = static_cast<SvgBaseElement*>(zavv_alloc(sizeof(SvgBaseElement)));
  s->kind = kind;
  return s;
}

SvgBaseElement* Make_element(int64_t kind, const double* values, int64_t count) {
  SvgBaseElement* s = New_element(kind);
  int64_t n = count / 2;
  if (n > kSegPoints) n = kSegPoints;
  for (int64_t i = 0; i < n; ++i) {
    s->x[i] = values[2 * i];
    s->y[i] = values[2 * i + 1];
  }
  return s;
}

SvgBaseElement* Make_line(double x0, double y0, double x1, double y1) {
  const double values[] = {x0, y0, x1, y1};
  return Make_element(SEG_LINE, values, 4);
}

SvgBaseElement* Make_arc(double cx, double cy, double ax, double ay, double rx, double ry,
                         double a0, double a1) {
  const double values[] = {cx, cy, ax, ay, rx, ry, a0, a1};
  return Make_element(SEG_ARC, values, 8);
}

SvgBaseElement* Clone_element(const SvgBaseElement* segment) {
  auto* s = static_cast<SvgBaseElement*>(zavv_alloc(sizeof(SvgBaseElement)));
  std::memcpy(s, segment, sizeof *s);
  return s;
}

void SvgBaseElement::Get_xy_by_t(double t, double* out_x, double* out_y) const {
  const double u = 1 - t;
  switch (kind) {
    case SEG_LINE:
      *out_x = x[0] * u + x[1] * t;
      *out_y = y[0] * u + y[1] * t;
      return;
    case SEG_QUAD: {
      const double w[] = {u * u * 1, t * u * 2, t * t * 1};
      *out_x = x[0] * w[0] + x[1] * w[1] + x[2] * w[2];
      *out_y = y[0] * w[0] + y[1] * w[1] + y[2] * w[2];
      return;
    }
    case SEG_CUBIC: {
      const double w[] = {u * u * u * 1, t * u * u * 3, t * t * u * 3, t * t * t * 1};
      *out_x = x[0] * w[0] + x[1] * w[1] + x[2] * w[2] + x[3] * w[3];
      *out_y = y[0] * w[0] + y[1] * w[1] + y[2] * w[2] + y[3] * w[3];
      return;
    }
    case SEG_QUARTIC: {
      const double w[] = {u * u * u * u * 1, t * u * u * u * 4, t * t * u * u * 6,
                          t * t * t * u * 4, t * t * t * t * 1};
      *out_x = x[0] * w[0] + x[1] * w[1] + x[2] * w[2] + x[3] * w[3] + x[4] * w[4];
      *out_y = y[0] * w[0] + y[1] * w[1] + y[2] * w[2] + y[3] * w[3] + y[4] * w[4];
      return;
    }
    case SEG_ARC: {
      const double cx = x[0], cy = y[0], ax = x[1], ay = y[1], rx = x[2], ry = y[2];
      double cs, sn;
      Pseudo_angle_direction(x[3] + (y[3] - x[3]) * t, &cs, &sn);
      *out_x = (cx + cs * (ax * rx)) + sn * (0 - ay * ry);
      *out_y = (cy + cs * (ay * rx)) + sn * (ax * ry);
      return;
    }
    default:
      zavv_fail("SvgBaseElement::Get_xy_by_t");
  }
}

// Slots by level: a quartic fills 0-3, 4-6, 7-8, 9; a cubic 0-2, 3-4, 5; a
// quadratic 0-1, 2; a line 0; an arc slot 0 with its point at t.
void SvgBaseElement::Get_xys_by_t(double t, double* xs, double* ys) const {
  int points = 0;
  switch (kind) {
    case SEG_LINE: points = 2; break;
    case SEG_QUAD: points = 3; break;
    case SEG_CUBIC: points = 4; break;
    case SEG_QUARTIC: points = 5; break;
    case SEG_ARC: Get_xy_by_t(t, &xs[0], &ys[0]); return;
    default: zavv_fail("SvgBaseElement::Get_xys_by_t");
  }
  Xy level[5];
  for (int i = 0; i < points; ++i) level[i] = Point(this, i);
  int slot = 0;
  for (int n = points - 1; n >= 1; --n) {
    for (int i = 0; i < n; ++i) {
      level[i] = Lerp(level[i], level[i + 1], t);
      xs[slot] = level[i].x;
      ys[slot] = level[i].y;
      ++slot;
    }
  }
}

void SvgBaseElement::Get_nxny_by_t(double t, double* nx, double* ny) const {
  const double u = 1 - t;
  const Xy p0 = Point(this, 0), p1 = Point(this, 1), p2 = Point(this, 2), p3 = Point(this, 3),
           p4 = Point(this, 4);
  double dx, dy, len;
  switch (kind) {
    case SEG_LINE:
      dx = (p1.x - p0.x) * 1;
      dy = (p1.y - p0.y) * 1;
      Normal_of(dx, dy, std::sqrt(dx * dx + dy * dy), false, nx, ny);
      return;
    case SEG_QUAD:
      dx = (p1.x - p0.x) * (u * 2) + (p2.x - p1.x) * (t * 2);
      dy = (p1.y - p0.y) * (u * 2) + (p2.y - p1.y) * (t * 2);
      len = Bezier_length(dx, dy);
      if (len == 0) {
        dx = p2.x - p0.x;
        dy = p2.y - p0.y;
        len = Bezier_length(dx, dy);
      }
      break;
    case SEG_CUBIC: {
      const double middle = t * u * 6;
      dx = (p1.x - p0.x) * (u * u * 3) + (p2.x - p1.x) * middle + (p3.x - p2.x) * (t * t * 3);
      dy = (p1.y - p0.y) * (u * u * 3) + (p2.y - p1.y) * middle + (p3.y - p2.y) * (t * t * 3);
      len = Bezier_length(dx, dy);
      if (len == 0 && middle == 0) {
        dx = p2.x - p1.x;
        dy = p2.y - p1.y;
        len = Bezier_length(dx, dy);
        if (len == 0) {
          dx = p3.x - p0.x;
          dy = p3.y - p0.y;
          len = Bezier_length(dx, dy);
        }
      }
      break;
    }
    case SEG_QUARTIC: {
      dx = (p1.x - p0.x) * (u * u * u * 4) + (p2.x - p1.x) * (t * u * u * 12) +
           (p3.x - p2.x) * (t * t * u * 12) + (p4.x - p3.x) * (t * t * t * 4);
      dy = (p1.y - p0.y) * (u * u * u * 4) + (p2.y - p1.y) * (t * u * u * 12) +
           (p3.y - p2.y) * (t * t * u * 12) + (p4.y - p3.y) * (t * t * t * 4);
      len = Bezier_length(dx, dy);
      // Fallback chords at the ends: first the two, then the three control
      // steps next to the end, last the whole control polygon.
      const Xy near[2][2] = {{p0, p2}, {p2, p4}};
      const Xy wider[2][2] = {{p0, p3}, {p1, p4}};
      const int end = t == 0 ? 0 : t == 1 ? 1 : -1;
      if (len == 0) {
        if (end >= 0) {
          dx = near[end][1].x - near[end][0].x;
          dy = near[end][1].y - near[end][0].y;
        }
        len = Bezier_length(dx, dy);
      }
      if (len == 0) {
        if (end >= 0) {
          dx = wider[end][1].x - wider[end][0].x;
          dy = wider[end][1].y - wider[end][0].y;
        }
        len = Bezier_length(dx, dy);
      }
      if (len == 0) {
        dx = p4.x - p0.x;
        dy = p4.y - p0.y;
        len = Bezier_length(dx, dy);
      }
      break;
    }
    case SEG_ARC:
      Arc_normal(this, t, nx, ny);
      return;
    default:
      zavv_fail("SvgBaseElement::Get_nxny_by_t");
  }
  Normal_of(dx, dy, len, true, nx, ny);
}

void SvgBaseElement::Get_offset_xy_by_t(double w, double t, double* out_x, double* out_y) const {
  double px, py, nx, ny;
  Get_xy_by_t(t, &px, &py);
  Get_nxny_by_t(t, &nx, &ny);
  *out_x = px + nx * w;
  *out_y = py + ny * w;
}

// Splitting: a clone of the receiver whose Bezier points are replaced by de
// Casteljau slots at t, whose line end is the point at t, or whose arc end
// pseudo-angle moves to t (not reduced: that happens where points are
// evaluated).
SvgBaseElement* SvgBaseElement::Split_at(double t, bool keep_start, const char* name) const {
  if (kind < SEG_LINE || kind > SEG_ARC) zavv_fail(name);
  SvgBaseElement* s = Clone_element(this);
  if (kind == SEG_LINE) {
    const int end = keep_start ? 1 : 0;
    Get_xy_by_t(t, &s->x[end], &s->y[end]);
    return s;
  }
  if (kind == SEG_ARC) {
    const double a = x[3] + (y[3] - x[3]) * t;
    if (keep_start) {
      s->y[3] = a;
    } else {
      s->x[3] = a;
    }
    return s;
  }
  double xs[kSegPoints], ys[kSegPoints];
  Get_xys_by_t(t, xs, ys);
  const SplitSlots& slots = (keep_start ? kPreSlots : kPostSlots)[kind];
  for (int i = 0; i < slots.count; ++i) Set_point(s, slots.point[i], xs, ys, slots.slot[i]);
  return s;
}

SvgBaseElement* SvgBaseElement::Get_curve_pre(double t) const {
  return Split_at(t, true, "SvgBaseElement::Get_curve_pre");
}

SvgBaseElement* SvgBaseElement::Get_curve_post(double t) const {
  return Split_at(t, false, "SvgBaseElement::Get_curve_post");
}

SvgBaseElement* SvgBaseElement::Get_sub_curve(double t0, double t1) const {
  switch (kind) {
    case SEG_LINE: {
      const double ta = t1 < t0 ? t1 : t0;
      const double tb = t1 < t0 ? t0 : t1;
      SvgBaseElement* s = Clone_element(this);
      Get_xy_by_t(ta, &s->x[0], &s->y[0]);
      Get_xy_by_t(tb, &s->x[1], &s->y[1]);
      return s;
    }
    case SEG_ARC: {
      SvgBaseElement* s = Clone_element(this);
      s->x[3] = x[3] + (y[3] - x[3]) * t0;
      s->y[3] = x[3] + (y[3] - x[3]) * t1;
      return s;
    }
    case SEG_QUAD:
    case SEG_CUBIC:
    case SEG_QUARTIC: {
      SvgBaseElement* pre = Get_curve_pre(t1);
      SvgBaseElement* s = pre->Get_curve_post(t0 / t1);
      zavv_free(pre);
      return s;
    }
    default:
      zavv_fail("SvgBaseElement::Get_sub_curve");
  }
}

}  // namespace zav::zavv
