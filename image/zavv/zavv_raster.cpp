// The coverage rasteriser and compositor: supersampled non-zero scanline
// filling of an element's polylines into a buffer of one double per pixel,
// once with horizontal and once with vertical scanlines, and the blending
// of a colour into the pixels by that coverage.
#include <algorithm>
#include <cmath>

#include "image/zavv.h"

namespace zav::zavv {

int64_t Double_to_int32(double v) {
  if (v != v || v >= 2147483648.0 || v < -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(static_cast<int32_t>(v));
}

int64_t Double_to_int64(double v) {
  if (v != v || v >= 9223372036854775808.0 || v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

void Poly_first_point(const interpolated_t* poly, double* x, double* y) {
  if (poly->count <= 0) return;
  *x = poly->xs[0];
  *y = poly->ys[0];
}

void Poly_last_point(const interpolated_t* poly, double* x, double* y) {
  if (poly->count <= 0) return;
  *x = poly->xs[poly->count - 1];
  *y = poly->ys[poly->count - 1];
}

namespace {

// The crossing of the line u = t with a polyline monotone in u; v is the
// other coordinate, interpolated.
int64_t Cross_at(const interpolated_t* poly, const double* us, const double* vs, double t,
                 double* pos) {
  double u0 = 0.0, u1 = 0.0;
  if (poly->count > 0) {
    u0 = us[0];
    u1 = us[poly->count - 1];
  }
  if ((u0 - t) * (u1 - t) > 0 || u0 == u1 || poly->count < 2) {
    *pos = quiet_nan();
    return 0;
  }
  const int64_t winding = us[1] > us[0] ? poly->side : -poly->side;
  if (poly->count == 2) {
    *pos = vs[0] + (vs[1] - vs[0]) * ((t - us[0]) / (us[1] - us[0]));
    return winding;
  }
  const bool increasing = u1 > u0;
  int64_t lo = 0;
  int64_t hi = poly->count - 1;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) >> 1;
    if ((increasing && us[mid] < t) || (!increasing && us[mid] > t)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  *pos = vs[lo] + ((vs[hi] - vs[lo]) * (t - us[lo])) / (us[hi] - us[lo]);
  return winding;
}

// Deposits the samples of one sweep: sample j of cell `cell` sits at
// (cell + j step) + step/2 along the scanline; inside samples go to
// Deposit(cell, sample position).
template <typename Deposit>
void Sweep(const crossing_t* crossings, int64_t m, int64_t first, int64_t end, int64_t n,
           double step, Deposit deposit) {
  int64_t idx = 0;
  int64_t wsum = 0;
  for (int64_t cell = first; cell < end; ++cell) {
    for (int64_t j = 0; j < n; ++j) {
      const double s = (static_cast<double>(cell) + static_cast<double>(j) * step) + step * 0.5;
      while (idx != m && crossings[idx].pos < s) {
        wsum += crossings[idx].winding;
        ++idx;
      }
      if (wsum != 0) deposit(cell, s);
    }
    if (idx == m && wsum == 0) return;  // nothing further can be inside
  }
}

}  // namespace

int64_t Cross_at_y(const interpolated_t* poly, double t, double* pos) {
  return Cross_at(poly, poly->ys, poly->xs, t, pos);
}

int64_t Cross_at_x(const interpolated_t* poly, double t, double* pos) {
  return Cross_at(poly, poly->xs, poly->ys, t, pos);
}

int64_t Collect_crossings(crossing_t* buffer, const render_shape_t* shape, int64_t horizontal,
                          int64_t border, double t, double scale) {
  int64_t m = 0;
  const ptr_vec_t* list = shape->render_pieces;
  const int64_t first = border != 0 ? 1 : 0;
  const int64_t last = border != 0 ? kPiecePolys - 1 : 0;
  for (int64_t p = 0; list != nullptr && p < list->count; ++p) {
    const auto* piece = static_cast<const render_piece_t*>(list->items[p]);
    for (int64_t k = first; k <= last; ++k) {
      const interpolated_t* poly = &piece->polys[k];
      if (poly->count <= 0) continue;
      double pos = 0.0;
      const int64_t winding = horizontal != 0 ? Cross_at_y(poly, t, &pos) : Cross_at_x(poly, t, &pos);
      if (winding == 0) continue;
      buffer[m].winding = winding;
      buffer[m].pos = pos * scale;
      ++m;
    }
  }
  // A position that is not finite cannot be swept (nor sorted): the
  // scanline is left out.
  for (int64_t i = 0; i < m; ++i)
    if (!std::isfinite(buffer[i].pos)) return 0;
  if (m > 0)
    std::sort(buffer, buffer + m,
              [](const crossing_t& l, const crossing_t& r) { return l.pos < r.pos; });
  if ((m & 1) != 0) {
    double best = double_max();
    int64_t found = -1;
    for (int64_t j = 0; j + 1 < m; ++j) {
      const double d = buffer[j + 1].pos - buffer[j].pos;
      if (d * d < best) {
        best = d * d;
        found = j;
      }
    }
    m -= 1;
    if (m > 1 && found >= 0) {
      buffer[found].pos = (buffer[found].pos + buffer[found + 1].pos) * 0.5;
      for (int64_t i = found + 1; i < m; ++i) buffer[i] = buffer[i + 1];
    }
  }
  return m;
}

namespace {

// The scan of one pass: its shape, sample grid and shear.
struct Pass {
  double* coverage;
  int64_t H, W, n;
  const render_shape_t* shape;
  int64_t border;
  crossing_t* crossings;
  double a, e, k, o, step, weight, inv_e, inv_a;

  void add(int64_t row, int64_t col) const {
    if (row >= 0 && row < H && col >= 0 && col < W) coverage[row * W + col] += weight;
  }
  double centre(int64_t line, int64_t i) const {
    return (static_cast<double>(line) + static_cast<double>(i) * step) + step * 0.5;
  }
  // The shear shift of the samples at xs: whole sub-rows, truncated.
  double shift(double xs) const {
    const int64_t q = Double_to_int64((k * (xs - o)) * static_cast<double>(n));
    return static_cast<double>(q) * step;
  }
  // The crossings of horizontal scanline (line, i) and the columns its
  // sweep visits: [c0, c1), within the image.
  int64_t row_crossings(double c, int64_t* c0, int64_t* c1) const {
    const int64_t m = Collect_crossings(crossings, shape, 1, border, c * inv_e, a);
    if (m == 0) return 0;
    *c0 = std::max<int64_t>(Double_to_int32(crossings[0].pos - 1.0), 0);
    *c1 = std::min<int64_t>(Double_to_int32(crossings[m - 1].pos + 2.0), W);
    return m;
  }

  void rows(int64_t from, int64_t to) const {
    for (int64_t line = from; line < to; ++line) {
      for (int64_t i = 0; i < n; ++i) {
        const double c = centre(line, i);
        int64_t c0 = 0, c1 = 0;
        const int64_t m = row_crossings(c, &c0, &c1);
        if (m == 0) continue;
        Sweep(crossings, m, c0, c1, n, step,
              [&](int64_t col, double xs) { add(Double_to_int32(c - shift(xs)), col); });
      }
    }
  }

  // The same deposits as rows(from, to), found sample column by sample
  // column: the samples at xs land in the image only from the lines
  // within a pixel of [shift, shift + H), so a shear so steep that more
  // lines reach the image than it has samples costs no more than the
  // image. A sample is inside when the windings of the crossings before
  // it do not cancel, as in the sweep. Every deposit adds the same weight,
  // so the order they come in leaves the sums as they were.
  void rows_by_column(int64_t from, int64_t to) const {
    constexpr double kLineReach = 2305843009213693952.0;  // 2^61, as the row clip
    for (int64_t col = 0; col < W; ++col) {
      for (int64_t j = 0; j < n; ++j) {
        const double xs = (static_cast<double>(col) + static_cast<double>(j) * step) + step * 0.5;
        const double sh = shift(xs);
        const double lo = std::floor(sh) - 2.0;
        const double hi = std::ceil(sh) + static_cast<double>(H) + 2.0;
        if (!(lo < kLineReach) || !(hi > 0.0 - kLineReach)) continue;
        const int64_t first = std::max(from, static_cast<int64_t>(std::max(lo, 0.0 - kLineReach)));
        const int64_t end = std::min(to, static_cast<int64_t>(std::min(hi, kLineReach)));
        for (int64_t line = first; line < end; ++line) {
          for (int64_t i = 0; i < n; ++i) {
            const double c = centre(line, i);
            int64_t c0 = 0, c1 = 0;
            const int64_t m = row_crossings(c, &c0, &c1);
            if (m == 0 || col < c0 || col >= c1) continue;
            int64_t wsum = 0;
            for (int64_t idx = 0; idx < m && crossings[idx].pos < xs; ++idx) wsum += crossings[idx].winding;
            if (wsum != 0) add(Double_to_int32(c - sh), col);
          }
        }
      }
    }
  }

  void columns(int64_t from, int64_t to) const {
    for (int64_t line = from; line < to; ++line) {
      if (line < 0 || line >= W) continue;
      for (int64_t i = 0; i < n; ++i) {
        const double c = centre(line, i);
        const int64_t m = Collect_crossings(crossings, shape, 0, border, c * inv_a, e);
        if (m == 0) continue;
        const double sh = shift(c);
        int64_t r0 = Double_to_int32(crossings[0].pos - 1.0);
        int64_t r1 = Double_to_int32(crossings[m - 1].pos + 2.0);
        // Rows whose samples land outside the image after the shift are
        // skipped; they deposit nothing.
        if (std::fabs(sh) < 1e9) {
          r0 = std::max<int64_t>(r0, static_cast<int64_t>(std::floor(sh)) - 1);
          r1 = std::min<int64_t>(r1, H + static_cast<int64_t>(std::ceil(sh)) + 1);
        }
        Sweep(crossings, m, r0, r1, n, step,
              [&](int64_t, double ys) { add(Double_to_int32(ys - sh), line); });
      }
    }
  }
};

}  // namespace

void Fill_coverage(double* coverage, int64_t H, int64_t W, const render_shape_t* shape,
                   int64_t from, int64_t to, int64_t n, int64_t horizontal, int64_t border) {
  const double a = shape->transform[0];
  const double b = shape->transform[1];
  const double d = shape->transform[3];
  const double e = shape->transform[4];
  const double f = shape->transform[5];
  if (e == 0 || a == 0 || b * b > 1e-20 || n <= 0) return;
  const double step = 1.0 / static_cast<double>(n);
  Pass pass{coverage, H, W, n, shape, border, nullptr, a, e, d / a, f, step, step * step * 0.5,
            1.0 / e, 1.0 / a};
  const double k = pass.k, o = pass.o;
  bool by_column = false;
  if (horizontal != 0) {
    // A scanline's samples land in row centre - k (xs - o), xs within the
    // columns [0, W): a line whose every such row lies outside the image
    // deposits nothing and is not scanned. A shear leaves the rows of a
    // large shape unclipped by the caller, and scanning all of them would
    // take time in proportion to the shape's size, not the image's.
    // A shear that is not a finite number shifts every sample out of the
    // image (its shift converts to the out-of-range marker): nothing lands.
    // A finite one so steep that more lines reach the image than the
    // sample columns can take in is scanned column by column.
    const double s0 = k * (0.0 - o);
    const double s1 = k * (static_cast<double>(W) - o);
    const double lo = std::floor(std::min(s0, s1)) - 2.0;
    const double hi = std::ceil(std::max(s0, s1)) + static_cast<double>(H) + 2.0;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    constexpr double kLineReach = 2305843009213693952.0;  // 2^61: differences stay in range
    from = std::max(from, static_cast<int64_t>(std::max(lo, -kLineReach)));
    to = std::min(to, static_cast<int64_t>(std::min(hi, kLineReach)));
    const double column_lines = static_cast<double>(W) * static_cast<double>(n) * (static_cast<double>(H) + 5.0);
    by_column = to > from && static_cast<double>(to - from) > column_lines;
  }
  const int64_t pieces = shape->pieces != nullptr ? shape->pieces->count : 0;
  pass.crossings = static_cast<crossing_t*>(
      zavv_alloc(static_cast<uint64_t>(pieces * kPiecePolys + 1) * sizeof(crossing_t)));
  if (horizontal == 0) {
    pass.columns(from, to);
  } else if (by_column) {
    pass.rows_by_column(from, to);
  } else {
    pass.rows(from, to);
  }
  zavv_free(pass.crossings);
}

void Composite_coverage(uint8_t* pixels, int64_t H, int64_t W, const double* coverage,
                        uint64_t colour, double opacity) {
  const int64_t s[4] = {static_cast<int64_t>(colour & 0xFF), static_cast<int64_t>((colour >> 8) & 0xFF),
                        static_cast<int64_t>((colour >> 16) & 0xFF),
                        static_cast<int64_t>((colour >> 24) & 0xFF)};
  const int64_t sa = s[3];
  for (int64_t r = 0; r < H; ++r) {
    for (int64_t c = 0; c < W; ++c) {
      double a = coverage[r * W + c];
      if (a > 1.0) a = 1.0;
      if (a == 0) continue;
      a = a * opacity;
      uint8_t* px = pixels + (r * W + c) * 4;
      if (a == 1.0) {
        for (int k = 0; k < 4; ++k) px[k] = static_cast<uint8_t>(s[k]);
        continue;
      }
      const int64_t da = px[3];
      for (int k = 0; k < 3; ++k) {
        if (da != 0) {
          const double num = static_cast<double>(px[k] * da) * (1.0 - a) + static_cast<double>(s[k] * sa) * a;
          const double den = static_cast<double>(da) * (1.0 - a) + static_cast<double>(sa) * a;
          px[k] = static_cast<uint8_t>(Double_to_int32(num / den) & 0xFF);
        } else {
          px[k] = static_cast<uint8_t>(s[k]);
        }
      }
      px[3] = static_cast<uint8_t>(
          Double_to_int32(static_cast<double>(da) + static_cast<double>(sa - da) * a) & 0xFF);
    }
  }
}

}  // namespace zav::zavv
