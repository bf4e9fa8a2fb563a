// Bounding boxes, segment intersection and the clipping of two border
// polylines at their first crossing.
//
// Where a path bends, the side polylines of two neighbouring pieces overlap
// on the inner side of the bend; clip_border_pair cuts the earlier one after
// their first crossing and the later one before it, so the crossing becomes
// their common end. Boxes and per-point flags keep the search away from
// polylines that lie apart: a polyline of 5 points or more none of whose
// points lies in the other's box tries no segment. Short polylines (below 5
// points) have every point as a candidate.
#include <cstring>

#include "image/zavv/zavv_internal.h"
#include "image/zavv.h"

namespace zav::zavv {

namespace {

constexpr int64_t kFewPoints = 5;  // below this every point is a candidate

point_t Point_of(const interpolated_t* p, int64_t i) { return {p->xs[i], p->ys[i]}; }

bool In_box_of(point_t v, point_t a, point_t b) {
  return v.x >= min_of(a.x, b.x) && v.x <= max_of(a.x, b.x) && v.y >= min_of(a.y, b.y) &&
         v.y <= max_of(a.y, b.y);
}

double* Copy_points(const double* from, int64_t n, int64_t slots) {
  auto* fresh = static_cast<double*>(zavv_alloc(static_cast<uint64_t>(slots) * 8));
  std::memcpy(fresh, from, static_cast<uint64_t>(n) * 8);
  return fresh;
}

}  // namespace

void bbox_init(bbox_t* box) {
  box->min_x = double_max();
  box->min_y = double_max();
  box->max_x = 0 - double_max();
  box->max_y = 0 - double_max();
}

void bbox_add(bbox_t* box, double x, double y) {
  box->min_x = min_of(box->min_x, x);
  box->max_x = max_of(box->max_x, x);
  box->min_y = min_of(box->min_y, y);
  box->max_y = max_of(box->max_y, y);
}

int64_t bbox_contains(const bbox_t* box, double x, double y) {
  return x >= box->min_x && x <= box->max_x && y >= box->min_y && y <= box->max_y ? 1 : 0;
}

// The orientation test: q1 and q2 on opposite sides of p1-p2 and p1, p2 on
// opposite sides of q1-q2; then touching and collinear ends by box tests.
int64_t segments_intersect(point_t p1, point_t p2, point_t q1, point_t q2) {
  const point_t r = {p2.x - p1.x, p2.y - p1.y};
  const point_t s = {q2.x - q1.x, q2.y - q1.y};
  const double d1 = r.x * (q1.y - p1.y) - r.y * (q1.x - p1.x);
  const double d2 = r.x * (q2.y - p1.y) - r.y * (q2.x - p1.x);
  if (d1 * d2 > 0) return 0;
  const double d3 = s.x * (p1.y - q1.y) - s.y * (p1.x - q1.x);
  const double d4 = s.x * (p2.y - q1.y) - s.y * (p2.x - q1.x);
  if (d1 * d2 < 0 && d3 * d4 < 0) return 1;
  if (d1 == 0 && In_box_of(q1, p1, p2)) return 1;
  if (d2 == 0 && In_box_of(q2, p1, p2)) return 1;
  if (d3 == 0 && In_box_of(p1, q1, q2)) return 1;
  if (d4 == 0 && In_box_of(p2, q1, q2)) return 1;
  return 0;
}

// Crossing segments meet at p1 + t r. Parallel ones choose an end point on
// coordinates truncated to 32-bit integers: p1 or p2 when it lies in the
// other segment's integer box, else q1 or q2 in integer coordinates.
void segment_intersection(point_t p1, point_t p2, point_t q1, point_t q2, double* out_x,
                          double* out_y) {
  const point_t r = {p2.x - p1.x, p2.y - p1.y};
  const point_t s = {q2.x - q1.x, q2.y - q1.y};
  const double den = r.x * s.y - s.x * r.y;
  if (den != 0) {
    const double t = ((q1.x - p1.x) * s.y - (q1.y - p1.y) * s.x) / den;
    *out_x = p1.x + t * r.x;
    *out_y = p1.y + t * r.y;
    return;
  }
  const int64_t ip1x = to_int32_wrap(p1.x), ip1y = to_int32_wrap(p1.y);
  const int64_t ip2x = to_int32_wrap(p2.x), ip2y = to_int32_wrap(p2.y);
  const int64_t iq1x = to_int32_wrap(q1.x), iq1y = to_int32_wrap(q1.y);
  const int64_t iq2x = to_int32_wrap(q2.x), iq2y = to_int32_wrap(q2.y);
  if (int_point_in_box(iq1x, iq1y, iq2x, iq2y, ip1x, ip1y)) {
    *out_x = p1.x;
    *out_y = p1.y;
  } else if (int_point_in_box(iq1x, iq1y, iq2x, iq2y, ip2x, ip2y)) {
    *out_x = p2.x;
    *out_y = p2.y;
  } else if (int_point_in_box(ip1x, ip1y, ip2x, ip2y, iq1x, iq1y)) {
    *out_x = static_cast<double>(iq1x);
    *out_y = static_cast<double>(iq1y);
  } else {
    *out_x = static_cast<double>(iq2x);
    *out_y = static_cast<double>(iq2y);
  }
}

// Truncation toward zero to 64 bits (NaN 0, beyond the range its nearest
// limit), then the low 32 bits as a signed value.
int64_t to_int32_wrap(double x) {
  int64_t v;
  if (x != x) {
    v = 0;
  } else if (x >= 9223372036854775808.0) {
    v = INT64_MAX;
  } else if (x < -9223372036854775808.0) {
    v = INT64_MIN;
  } else {
    v = static_cast<int64_t>(x);
  }
  uint64_t low = static_cast<uint64_t>(v) & 0xFFFFFFFFull;
  return low >= 0x80000000ull ? static_cast<int64_t>(low) - 0x100000000ll
                              : static_cast<int64_t>(low);
}

int64_t int_point_in_box(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px,
                         int64_t py) {
  const int64_t lo_x = ax < bx ? ax : bx, hi_x = ax < bx ? bx : ax;
  const int64_t lo_y = ay < by ? ay : by, hi_y = ay < by ? by : ay;
  return px >= lo_x && px <= hi_x && py >= lo_y && py <= hi_y ? 1 : 0;
}

// B's segments next to its candidate points, in ascending order, each once:
// the segment before a candidate is skipped when the previous candidate was
// the point just before it (that point already tried it as its following
// segment).
int64_t find_crossing(const interpolated_t* b, const uint8_t* flags_b, int64_t all_b, point_t p,
                      point_t q, int64_t a_index, int64_t* out_a, int64_t* out_b, double* out_x,
                      double* out_y) {
  int64_t last = -1;
  for (int64_t j = 0; j < b->count - 1; ++j) {
    if (!(flags_b[j] == 1 || all_b != 0 || b->count < kFewPoints)) continue;
    if (j - 1 != last) {
      const point_t b0 = Point_of(b, j), b1 = Point_of(b, j - 1);
      if (segments_intersect(p, q, b0, b1) == 1) {
        segment_intersection(p, q, b0, b1, out_x, out_y);
        *out_a = a_index;
        *out_b = j - 1;
        return 1;
      }
    }
    const point_t b0 = Point_of(b, j), b1 = Point_of(b, j + 1);
    if (segments_intersect(p, q, b0, b1) == 1) {
      segment_intersection(p, q, b0, b1, out_x, out_y);
      *out_a = a_index;
      *out_b = j;
      return 1;
    }
    last = j;
  }
  return 0;
}

void cut_polyline(interpolated_t* polyline, int64_t i, int64_t tail, double x, double y) {
  double* xs;
  double* ys;
  int64_t n;
  if (tail != 0) {
    n = polyline->count - i;
    xs = Copy_points(polyline->xs + i, n, n);
    ys = Copy_points(polyline->ys + i, n, n);
    xs[0] = x;
    ys[0] = y;
  } else {
    n = i + 2;
    xs = Copy_points(polyline->xs, i + 1, n);
    ys = Copy_points(polyline->ys, i + 1, n);
    xs[n - 1] = x;
    ys[n - 1] = y;
  }
  zavv_free(polyline->xs);
  zavv_free(polyline->ys);
  polyline->xs = xs;
  polyline->ys = ys;
  polyline->count = n;
  polyline->capacity = n;
}

// Steps: 1. both boxes; 2. flag tables; 3. A's points in B's box; 4. B's
// points in A's box; 5.-6. A's candidate segments in ascending order, each
// once, against B through find_crossing; 7. the tables released; 8. both
// cut at the crossing found.
void clip_border_pair(interpolated_t* a, interpolated_t* b, int64_t tail_a, int64_t tail_b) {
  bbox_t box_a, box_b;
  bbox_init(&box_a);
  for (int64_t i = 0; i < a->count; ++i) bbox_add(&box_a, a->xs[i], a->ys[i]);
  bbox_init(&box_b);
  for (int64_t j = 0; j < b->count; ++j) bbox_add(&box_b, b->xs[j], b->ys[j]);

  auto* flags_a = static_cast<uint8_t*>(zavv_alloc(static_cast<uint64_t>(a->count)));
  auto* flags_b = static_cast<uint8_t*>(zavv_alloc(static_cast<uint64_t>(b->count)));
  int64_t any_a = 0;
  for (int64_t i = 0; i < a->count; ++i) {
    flags_a[i] = static_cast<uint8_t>(bbox_contains(&box_b, a->xs[i], a->ys[i]));
    if (flags_a[i] == 1) any_a = 1;
  }
  int64_t all_b = 0;
  for (int64_t j = 0; j < b->count; ++j) {
    flags_b[j] = static_cast<uint8_t>(bbox_contains(&box_a, b->xs[j], b->ys[j]));
    if (j < a->count && flags_a[j] == 1) all_b = 1;
  }

  int64_t last = -1, found = 0, ia = 0, ib = 0;
  double x = 0, y = 0;
  for (int64_t i = 0; i < a->count - 1; ++i) {
    if (!(flags_a[i] == 1 || any_a == 1 || a->count < kFewPoints)) continue;
    if (i - 1 != last) {
      found = find_crossing(b, flags_b, all_b, Point_of(a, i), Point_of(a, i - 1), i - 1, &ia,
                            &ib, &x, &y);
      if (found) break;
    }
    found = find_crossing(b, flags_b, all_b, Point_of(a, i), Point_of(a, i + 1), i, &ia, &ib,
                          &x, &y);
    if (found) break;
    last = i;
  }
  zavv_free(flags_a);
  zavv_free(flags_b);
  if (found) {
    cut_polyline(a, ia, tail_a, x, y);
    cut_polyline(b, ib, tail_b, x, y);
  }
}

}  // namespace zav::zavv
