// Resampling: a segment cut into pieces along which x and y are both
// monotone, at the parameters where dx/dt or dy/dt vanishes.
//
// Each kind writes its candidates into fixed slots of a 16-slot table whose
// other slots hold 2.0, a value past the end that the split ignores, and
// always one slot 0.0 and one 1.0. The table is sorted and the segment cut
// between neighbouring candidates inside (1e-9, 0.999999999); candidates
// that fall outside, roots a solver does not report and the 2.0 fillers
// drop out by themselves. A segment that degenerates to a line (all x or
// all y equal) becomes one line piece.
#include <cmath>

#include "image/zavv/zavv_internal.h"
#include "image/zavv.h"

namespace zav::zavv {

namespace {

constexpr double kUnfilled = 2.0;        // a candidate past the end
constexpr double kSplitLow = 1e-9;       // candidates at or below are the start
constexpr double kSplitHigh = 0.999999999;  // at or above: the end, which stops the scan
constexpr double kPi = 3.141592653589793;

void Fill_table(double* table) {
  for (int64_t i = 0; i < kCandidateSlots; ++i) table[i] = kUnfilled;
}

// The roots of the derivative of one coordinate of a cubic curve, written
// into slots first and first + 1 when they exist.
void Cubic_candidates(const double* v, double* table, int first) {
  const double a = (((0 - v[0]) + 3 * v[1]) - 3 * v[2] + v[3]) * 3;
  const double b = ((v[0] - 2 * v[1]) + v[2]) * 6;
  const double c = (v[1] - v[0]) * 3;
  const double d = b * b - a * 4 * c;
  if (!(d >= 0)) return;
  const double s = std::sqrt(d);
  if (a == 0) {
    table[first] = (0 - c) / b;
  } else if (s == 0) {
    table[first] = (0 - b) / (2 * a);
  } else {
    table[first] = (0 - (b + s)) / (2 * a);
    table[first + 1] = (0 - (b - s)) / (2 * a);
  }
}

// The derivative of one coordinate of a quartic curve in powers of t, its
// roots into slots first to first + 2.
void Quartic_candidates(const double* v, double* table, int first) {
  const double c[4] = {
      (1 * v[0] - 1 * v[1]) * (-4),
      ((1 * v[0] - 2 * v[1]) + 1 * v[2]) * 12,
      (((1 * v[0] - 3 * v[1]) + 3 * v[2]) - 1 * v[3]) * (-12),
      ((((1 * v[0] - 4 * v[1]) + 6 * v[2]) - 4 * v[3]) + 1 * v[4]) * 4,
  };
  int64_t count = 0;
  // The status needs no handling: a coordinate whose coefficients cannot be
  // used reports no roots, and the other coordinate still cuts the curve.
  (void)Solve_cubic(c, &table[first], &count);
}

// The two pseudo-angles, half a period apart, where k cos + l sin of an arc
// coordinate is extreme.
void Arc_extremes(double k, double l, double* table, int first) {
  if (k == 0) {
    table[first] = 0.5;
    table[first + 1] = 1.5;
  } else if (l == 0) {
    table[first] = 0.0;
    table[first + 1] = 1.0;
  } else {
    const double r = std::sqrt(k * k + l * l);
    const double g = l > 0 ? 1 : -1;
    const double e = (g * (1 - k / r)) / 2;
    table[first] = e;
    table[first + 1] = e + 1;
  }
}

bool All_equal(const double* v, int n) {
  for (int i = 1; i < n; ++i) {
    if (!(v[i - 1] == v[i])) return false;
  }
  return true;
}

}  // namespace

int64_t SvgBaseElement::Resample_element(SvgBaseElement** out, int64_t capacity) const {
  double table[kCandidateSlots];
  switch (kind) {
    case SEG_LINE:
      if (x[0] == x[1] && y[0] == y[1]) return 0;
      out[0] = Clone_element(this);
      return 1;
    case SEG_QUARTIC:
      if (All_equal(x, 5) || All_equal(y, 5)) {
        out[0] = Make_line(x[0], y[0], x[4], y[4]);
        return 1;
      }
      Fill_table(table);
      table[6] = 0.0;
      table[7] = 1.0;
      Quartic_candidates(x, table, 0);
      Quartic_candidates(y, table, 3);
      return Split_at_parameters(this, table, out, capacity);
    case SEG_CUBIC:
      if (All_equal(x, 4) || All_equal(y, 4)) {
        out[0] = Make_line(x[0], y[0], x[3], y[3]);
        return 1;
      }
      Fill_table(table);
      table[0] = 0.0;
      table[5] = 1.0;
      Cubic_candidates(x, table, 1);
      Cubic_candidates(y, table, 3);
      return Split_at_parameters(this, table, out, capacity);
    case SEG_QUAD: {
      if (All_equal(x, 3) || All_equal(y, 3)) {
        out[0] = Make_line(x[0], y[0], x[2], y[2]);
        return 1;
      }
      Fill_table(table);
      table[0] = 0.0;
      table[3] = 1.0;
      const double dx = (x[0] - 2 * x[1]) + x[2];
      if (dx != 0) table[1] = (x[0] - x[1]) / dx;
      const double dy = (y[0] - 2 * y[1]) + y[2];
      if (dy != 0) table[2] = (y[0] - y[1]) / dy;
      return Split_at_parameters(this, table, out, capacity);
    }
    case SEG_ARC: {
      Fill_table(table);
      table[14] = 0.0;
      table[15] = 1.0;
      const double ax = x[1], ay = y[1], rx = x[2], ry = y[2], a0 = x[3], a1 = y[3];
      Arc_extremes(ax * rx, 0 - ay * ry, table, 0);
      Arc_extremes(ay * rx, ax * ry, table, 2);
      // Each extreme direction v is tried one period (2) either side too,
      // all as parameters of the arc's own range.
      const double m = 1 / (a1 - a0);
      for (int i = 0; i < 4; ++i) {
        const double v = table[i];
        table[i + 4] = ((v + 2) - a0) * m;
        table[i + 8] = ((v - 2) - a0) * m;
        table[i] = (v - a0) * m;
      }
      return Split_at_parameters(this, table, out, capacity);
    }
    default:
      zavv_fail("SvgBaseElement::Resample_element");
  }
}

// Pieces run between neighbouring candidates from the last one at or below
// the start to the first one at or above the end. The result is the number
// of pieces found; at most capacity of them are made. A NaN candidate is
// neither counted nor ends the scan, and the sort leaves it where the merge
// put it, so counted candidates may lie before the start: the count is then
// cut to the pieces the table holds, and no piece reads past its last slot.
int64_t Split_at_parameters(const SvgBaseElement* segment, double* table,
                            SvgBaseElement** out, int64_t capacity) {
  Sort_parameters(table);
  int64_t count = 1;
  int64_t first = 1;
  for (int64_t i = 0; i < kCandidateSlots; ++i) {
    if (table[i] <= kSplitLow) first = i + 1;
    if (table[i] > kSplitLow && table[i] < kSplitHigh) count = count + 1;
    if (table[i] >= kSplitHigh) break;
  }
  if (count > kCandidateSlots - first) count = kCandidateSlots - first;
  const int64_t n = capacity < count ? capacity : count;
  for (int64_t j = 0; j < n; ++j) {
    double a = table[first - 1 + j];
    double b = table[first + j];
    if (a <= kSplitLow) a = 0.0;
    if (b >= kSplitHigh) b = 1.0;
    out[j] = segment->Get_sub_curve(a, b);
  }
  return count;
}

void Sort_parameters(double* table) {
  double scratch[kCandidateSlots];
  Merge_sort_doubles(table, kCandidateSlots, scratch);
}

// A stable top-down merge sort; an unordered pair (a NaN) takes the left
// value first, like an equal one.
void Merge_sort_doubles(double* values, int64_t n, double* scratch) {
  if (n < 2) return;
  const int64_t h = n / 2;
  Merge_sort_doubles(values, h, scratch);
  Merge_sort_doubles(values + h, n - h, scratch);
  int64_t i = 0, j = h, k = 0;
  while (i < h && j < n) {
    if (Compare_doubles(values[i], values[j]) < 1) {
      scratch[k++] = values[i++];
    } else {
      scratch[k++] = values[j++];
    }
  }
  while (i < h) scratch[k++] = values[i++];
  for (int64_t m = 0; m < k; ++m) values[m] = scratch[m];
}

int64_t Compare_doubles(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

// Steps: 1. coefficients checked; 2. a vanishing leading term hands over to
// the quadratic; 3. the depressed cubic; 4. a triple root; 5. a double root
// when the discriminant is within the scale's threshold; 6. one real root
// (Cardano); 7. three real roots (trigonometric).
int64_t Solve_cubic(const double* c, double* roots, int64_t* count) {
  *count = 0;
  const double e = float_min();
  const int64_t status = Check_coefficients(c, 4);
  if (status != 0) return status;
  const double a = c[3];
  if (abs_of(a) < e) return Solve_quadratic(c, roots, count);
  const double B = c[2] / a, C = c[1] / a, D = c[0] / a;
  const double h = B / 3;
  const double p = C - (B * B) / 3;
  const double q = ((2 * B * B * B) / 27 - (B * C) / 3) + D;
  const double qh = q * 0.5;
  const double ph = p / 3;
  const double disc = qh * qh + ph * ph * ph;
  const double scale = qh * qh + abs_of(ph * ph * ph);
  const double threshold = scale > 0.0 ? scale * 1e-10 : e;
  if (abs_of(p) < e && abs_of(q) < e) {
    roots[0] = roots[1] = roots[2] = 0 - h;
    *count = 3;
  } else if (abs_of(disc) <= threshold) {
    const double w = std::cbrt(0 - qh);
    roots[0] = 2 * w - h;
    roots[1] = (0 - w) - h;
    *count = 2;
  } else if (disc > 0) {
    const double s = std::sqrt(disc);
    const double w1 = std::cbrt((0 - qh) + s);
    const double w2 = std::cbrt((0 - qh) - s);
    roots[0] = (w1 + w2) - h;
    *count = 1;
  } else {
    const double r = 2 * std::sqrt(0 - ph);
    double x = (0 - qh) / std::sqrt(((0 - ph) * ph) * ph);
    if (x > 1) x = 1;
    if (x < -1) x = -1;
    const double phi = std::acos(x) / 3;
    roots[0] = r * std::cos(phi) - h;
    roots[1] = r * std::cos(phi - (2 * kPi) / 3) - h;
    roots[2] = r * std::cos(phi - (4 * kPi) / 3) - h;
    *count = 3;
  }
  return 0;
}

int64_t Solve_quadratic(const double* c, double* roots, int64_t* count) {
  *count = 0;
  const double e = float_min();
  const int64_t status = Check_coefficients(c, 3);
  if (status != 0) return status;
  const double a = c[2], b = c[1], cc = c[0];
  if (abs_of(a) < e) {
    if (abs_of(b) > e) {
      roots[0] = (0 - cc) / b;
      *count = 1;
    }
    return 0;
  }
  const double bn = b / a;
  const double cn = cc / a;
  const double disc = bn * bn - 4 * cn;
  if (abs_of(disc) < e) {
    roots[0] = roots[1] = -0.5 * bn;
    *count = 2;
  } else if (disc > 0) {
    double s = std::sqrt(disc);
    if (!(bn >= 0)) s = 0 - s;
    const double big = -0.5 * (bn + s);
    if (abs_of(big) < e) {
      roots[0] = 0;
      roots[1] = 0 - bn;
    } else {
      roots[0] = big;
      roots[1] = cn / big;
    }
    *count = 2;
  }
  return 0;
}

int64_t Check_coefficients(const double* values, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (Not_nan(values[i]) == 0) return 1;
    if (Within_float_range(values[i]) == 0) return 2;
  }
  return 0;
}

int64_t Within_float_range(double x) { return abs_of(x) <= float_max() ? 1 : 0; }

int64_t Not_nan(double x) { return is_nan(x) ? 0 : 1; }

}  // namespace zav::zavv
