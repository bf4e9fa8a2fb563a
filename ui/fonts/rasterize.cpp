// The glyph rasteriser: outline to coverage bitmap.
//
// Each pixel column is scanned along 6 vertical sample lines; each line's
// crossings with the outline are sorted and paired under the even-odd rule
// into spans of sub-rows (6 per pixel row), which a difference array adds
// up per column. Curves are not flattened: a sample line's crossing with a
// curve is found by halving the curve until its midpoint lies on the line.
// The glyph's lowest and highest points are first fitted to whole rows
// (ui_font_fit_rows) and the outline stretched linearly between them.
//
// Bitmap geometry: rows numbered upwards from the lowest bitmap row as 0,
// 1, ...; the baseline is the lower edge of row -F with F = floor(descent x
// scale). The scanned rows are the bitmap's own, from the descent up, so a
// glyph that reaches below the baseline keeps its top. The bitmap has the
// face's size in rows, or, for a font whose line box is taller than one em,
// enough rows to hold it from the descent to the ascent
// (ui_font_bitmap_rows). Every row but the top one is written; the top
// bitmap row stays 0.
#include <cmath>

#include "platform/platform.h"
#include "ui/detail/font_internal.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

namespace {

constexpr int kSamples = 6;                         // sample lines and sub-rows per pixel
constexpr double kCurveTolerance = 1.0 / 72.0;      // font units, half of 1/36
constexpr double kMinSegmentWidth = 1e-5;           // narrower segments are vertical
constexpr double kSampleNudge = 0.001;              // font units, keeps samples off vertices

bool Brackets(double xs, double a, double b) { return a <= b ? (a <= xs && xs <= b) : (b <= xs && xs <= a); }

// De Casteljau halving over a control polygon of n points (n <= 5).
double CrossCurve(const double* points, int n, double xs, double tolerance) {
  double cur[10];
  for (int i = 0; i < 2 * n; ++i) cur[i] = points[i];
  for (int splits = 0; splits < 102; ++splits) {
    double work[10];
    double first[10];
    double second[10];
    for (int i = 0; i < 2 * n; ++i) work[i] = cur[i];
    first[0] = work[0];
    first[1] = work[1];
    second[2 * (n - 1)] = work[2 * (n - 1)];
    second[2 * (n - 1) + 1] = work[2 * (n - 1) + 1];
    for (int level = 1; level < n; ++level) {
      for (int i = 0; i < n - level; ++i) {
        work[2 * i] = (work[2 * i] + work[2 * i + 2]) / 2;
        work[2 * i + 1] = (work[2 * i + 1] + work[2 * i + 3]) / 2;
      }
      first[2 * level] = work[0];
      first[2 * level + 1] = work[1];
      second[2 * (n - 1 - level)] = work[2 * (n - 1 - level)];
      second[2 * (n - 1 - level) + 1] = work[2 * (n - 1 - level) + 1];
    }
    const double mx = work[0];
    const double my = work[1];
    if (std::fabs(mx - xs) < tolerance || splits >= 101) return my;
    const double* next = nullptr;
    if (Brackets(xs, first[0], first[2 * (n - 1)])) {
      next = first;
    } else if (Brackets(xs, second[0], second[2 * (n - 1)])) {
      next = second;
    } else {
      return -1.0;
    }
    for (int i = 0; i < 2 * n; ++i) cur[i] = next[i];
  }
  return -1.0;
}

}  // namespace

int ui_seg_prepare(const ui_outline_seg* seg, double* points) {
  int n = 0;
  auto put = [&](double x, double y) {
    points[2 * n] = x;
    points[2 * n + 1] = y;
    ++n;
  };
  put(seg->x0, seg->y0);
  if (seg->kind == 1 || seg->kind == 2 || seg->kind == 3) put(seg->c1x, seg->c1y);
  if (seg->kind == 2 || seg->kind == 3) put(seg->c2x, seg->c2y);
  if (seg->kind == 3) put(seg->c3x, seg->c3y);
  put(seg->x1, seg->y1);
  return n;
}

double ui_seg_cross_quad(const double* points, double xs, double tolerance) {
  return CrossCurve(points, 3, xs, tolerance);
}
double ui_seg_cross_cubic(const double* points, double xs, double tolerance) {
  return CrossCurve(points, 4, xs, tolerance);
}
double ui_seg_cross_quartic(const double* points, double xs, double tolerance) {
  return CrossCurve(points, 5, xs, tolerance);
}

namespace {

// The crossing height of one segment with the sample line xs (font units).
double Crossing(const ui_outline_seg& s, double xs) {
  double points[10];
  if (s.kind == 1) {
    ui_seg_prepare(&s, points);
    return ui_seg_cross_quad(points, xs, kCurveTolerance);
  }
  if (s.kind == 2) {
    ui_seg_prepare(&s, points);
    return ui_seg_cross_cubic(points, xs, kCurveTolerance);
  }
  if (s.kind == 3) {
    ui_seg_prepare(&s, points);
    return ui_seg_cross_quartic(points, xs, kCurveTolerance);
  }
  return s.slope * xs + s.intercept;
}

// The rows from the descent to the ascent at this scale, and F.
bool LineBoxRows(const ui_outline* outline, double scale, int64_t* f, int64_t* rows) {
  const double f_d = std::floor(outline->descent * scale);
  const double a_d = std::floor(outline->ascent * scale);
  if (!PixelRange(f_d) || !PixelRange(a_d)) return false;
  *f = static_cast<int64_t>(f_d);
  *rows = static_cast<int64_t>(a_d) - *f + 1;
  if (*rows < 0) *rows = 0;
  return true;
}

}  // namespace

int64_t ui_font_bitmap_rows(int64_t size_m1, const ui_outline* outline, double em) {
  const double em_px = em > 0 ? em : static_cast<double>(size_m1);
  double scale = 0;
  int64_t f = 0;
  int64_t rows = 0;
  if (outline == nullptr || size_m1 < 0 || outline->ascent - outline->descent <= outline->units_per_em ||
      !GlyphScale(em_px, outline->units_per_em, &scale) || !LineBoxRows(outline, scale, &f, &rows)) {
    return size_m1 + 1;
  }
  return rows + 1 > size_m1 + 1 ? rows + 1 : size_m1 + 1;
}

double* ui_font_rasterize(int64_t size_m1, ui_outline* outline, const ui_font_zones* zones,
                          double x_offset, double em, int64_t* out_width, int64_t* out_shift) {
  *out_shift = 0;
  *out_width = 0;
  // 1. The extent of the start and end points.
  double xmin = 1e30, xmax = -1e30, ymin = 1e30, ymax = -1e30;
  const int64_t nseg = outline->seg_count;
  for (int64_t i = 0; i < nseg; ++i) {
    const ui_outline_seg& s = outline->segs[i];
    xmin = std::fmin(xmin, std::fmin(s.x0, s.x1));
    xmax = std::fmax(xmax, std::fmax(s.x0, s.x1));
    ymin = std::fmin(ymin, std::fmin(s.y0, s.y1));
    ymax = std::fmax(ymax, std::fmax(s.y0, s.y1));
  }
  // 2. Scale and advance; an empty glyph is only its advance.
  const double em_px = em > 0 ? em : static_cast<double>(size_m1);
  double scale = 0;
  if (size_m1 < 0 || !GlyphScale(em_px, outline->units_per_em, &scale)) return nullptr;
  const double adv = std::floor(0.5 + outline->advance * scale);
  if (!PixelRange(adv)) return nullptr;
  if (nseg == 0) {
    *out_width = static_cast<int64_t>(adv);
    return nullptr;
  }
  // 3. Columns.
  const double left = xmin * scale + x_offset;
  const double right = xmax * scale + x_offset;
  if (!PixelRange(left) || !PixelRange(right) || !PixelRange(ymin * scale) ||
      !PixelRange(ymax * scale)) {
    return nullptr;
  }
  const double shift = left < 0 ? std::ceil(-left) : 0.0;
  double width_d = std::ceil(right + shift) + 1;
  if (adv + shift > width_d) width_d = adv + shift;
  const auto width = static_cast<int64_t>(width_d);
  const auto c0 = static_cast<int64_t>(std::fmax(0.0, std::floor(left + shift)));
  const auto c1 = static_cast<int64_t>(std::ceil(right + shift));
  // 4. Vertical fitting and the font units per bitmap row.
  int64_t bottom = 0;
  int64_t top = 0;
  ui_font_fit_rows(ymin, ymax, scale, em_px, size_m1, outline->units_per_em, zones, &bottom, &top);
  const double u = (ymax - ymin) / static_cast<double>(top - bottom);
  // 5. Rows from the descent to the ascent, in sub-rows: sub-row m is the
  // lower edge of bitmap row m / 6, which lies F - B + m / 6 rows above the
  // glyph's lowest point (bitmap row B - F).
  int64_t f = 0;
  int64_t rows = 0;
  if (!LineBoxRows(outline, scale, &f, &rows)) return nullptr;
  const int64_t n = kSamples * rows;
  const double first_row = static_cast<double>(f - bottom);
  auto height_of = [&](int64_t m) { return ymin + (first_row + m / 6.0) * u; };
  const int64_t height = ui_font_bitmap_rows(size_m1, outline, em);
  // 6. The bitmap and the work arrays.
  const uint64_t cells = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  auto* bitmap = static_cast<double*>(platform_calloc(cells, sizeof(double)));
  auto* crossings = static_cast<double*>(platform_malloc((nseg + 1) * sizeof(double)));
  auto* diff = static_cast<int32_t*>(platform_malloc((n + 2) * sizeof(int32_t)));
  if (bitmap == nullptr || crossings == nullptr || diff == nullptr) {
    platform_free(bitmap);
    platform_free(crossings);
    platform_free(diff);
    Report("ui_font: out of memory drawing a glyph\n");
    return nullptr;
  }
  double coverage[40];
  for (int k = 0; k < 40; ++k) coverage[k] = k / 36.0;

  // 7. Column by column.
  for (int64_t c = c0; c < c1 && c < width; ++c) {
    for (int64_t m = 0; m <= n; ++m) diff[m] = 0;
    bool marked = false;
    for (int k = 0; k < kSamples; ++k) {
      const double x = static_cast<double>(c) + (0.5 + k) / kSamples;
      const double xs = kSampleNudge + (x - shift - x_offset) / scale;
      int64_t count = 0;
      for (int64_t i = 0; i < nseg; ++i) {
        ui_outline_seg& s = outline->segs[i];
        s.cross_flag = 0.0;
        if (std::fabs(s.x1 - s.x0) < kMinSegmentWidth) continue;
        const bool crossed = (s.x0 < xs && xs <= s.x1) || (s.x1 < xs && xs <= s.x0);
        if (!crossed) continue;
        const double h = Crossing(s, xs);
        s.cross_flag = 1.0;
        s.cross_y = h;
        if (h != h) continue;  // not a number
        int64_t at = count;
        while (at > 0 && crossings[at - 1] > h) {
          crossings[at] = crossings[at - 1];
          --at;
        }
        crossings[at] = h;
        ++count;
      }
      if (n == 0) continue;
      int64_t open = 0;
      for (int64_t j = 0; j < count; ++j) {
        int64_t low = 0;
        int64_t high = n;
        while (low < high) {
          const int64_t middle = (low + high) / 2;
          if (height_of(middle) >= crossings[j]) {
            high = middle;
          } else {
            low = middle + 1;
          }
        }
        if (j % 2 == 0) {
          open = low;
        } else if (open < low) {
          diff[open] += 1;
          diff[low] -= 1;
          marked = true;
        }
      }
      if (count % 2 == 1 && open < n) {
        diff[open] += 1;
        diff[n] -= 1;
        marked = true;
      }
    }
    if (!marked) continue;
    int64_t run = 0;
    for (int64_t i = 0; i < rows; ++i) {
      int64_t count = 0;
      for (int k = 0; k < kSamples; ++k) {
        run += diff[kSamples * i + k];
        count += run;
      }
      if (count <= 0 || count > 36) continue;
      if (i < height - 1) bitmap[(height - 1 - i) * width + c] = coverage[count];
    }
  }
  // 8. Done.
  platform_free(crossings);
  platform_free(diff);
  *out_width = width;
  *out_shift = static_cast<int64_t>(shift);
  return bitmap;
}

}  // namespace zav
