// The renderer: per element the transforms are combined and split into a
// rotation and a rotation-free remainder, the path is walked command by
// command into curve segments (fitted arcs included), each segment is cut
// into monotone render pieces, the border band is built when the outline
// has two positive half-widths, and interior and border are rasterised and
// blended in that order.
#include <cmath>
#include <initializer_list>

#include "image/zavv.h"

namespace zav::zavv {

// Draws the elements of a drawing state into the pixels in list order, so later ones cover earlier
// ones. For each element Render_imp sets up a Walk, whose step turns one command into at most one
// segment, and Add_pieces cuts that segment into flattened pieces stored in the shape. Walk
// carries the current point, subpath start, last control point and subpath flags between commands,
// so they must be stepped in order. Border sides wait until the whole path is known, because
// closing it links last pieces to first ones. One coverage buffer serves all elements.
SvgBaseElement* Fit_arc(point_t p0, point_t p1, point_t p2, point_t p3) {
  const double ux = p1.x - p0.x, uy = p1.y - p0.y;
  const double vx = p2.x - p0.x, vy = p2.y - p0.y;
  const double wx = p3.x - p0.x, wy = p3.y - p0.y;
  const double len = std::sqrt(ux * ux + uy * uy);
  // g points from p1 back to p0 and n is perpendicular to it. With p0 as zero point, (vn, vg) is
  // p2 and (wn, wg) is p3 in these axes. The ellipse touches g at p0, so its centre lies at signed
  // distance r along n.
  const double gx = ux / (0.0 - len), gy = uy / (0.0 - len);
  const double nx = gy, ny = 0.0 - gx;
  const double vn = nx * vx + ny * vy;
  const double vg = gx * vx + gy * vy;
  const double wn = nx * wx + ny * wy;
  const double wg = gx * wx + gy * wy;
  const double dn = wn - vn;
  const double dg = wg - vg;
  double r = 0, ax = 0, ay = 0, rx = 0, ry = 0;
  const auto axis_from = [&](double radius) {
    // Keeps the radius non-negative by turning the axis instead, so for either sign of r the axis
    // points from the centre to p0.
    if (radius > 0) {
      ax = 0.0 - nx;
      ay = 0.0 - ny;
      rx = radius;
    } else {
      ax = nx;
      ay = ny;
      rx = 0.0 - radius;
    }
  };
  if (dg * dg > 1e-16) {
    // k is the slope of the end tangent, from p2 to p3. Two demands fix the ellipse: it passes
    // through p3 and has slope k there. bk is the square of its second half-axis, so it has to be
    // positive before the root is taken.
    const double k = dn / dg;
    r = (wn * (k * wg - wn)) / (k * wg - wn * 2.0);
    const double bk = ((r * r) * wg) / ((r - wn) * k);
    if (bk <= 0) zavv_fail("Render_imp: arc bk <= 0");
    axis_from(r);
    ry = std::sqrt(bk);
  } else if (dn * dn > 1e-16) {
    // The end tangent runs along n, so p3 is an end of the second axis. For p0 (0,0), p1 and p2
    // (1,0) and p3 (1,1), wn is 1 and wg is -1, which gives centre (0,1), both radii 1 and a1 0.5.
    r = wn;
    axis_from(wn);
    ry = wg <= 0 ? 0.0 - wg : wg;
  } else if (wg * wg <= 1e-16) {
    // p2 and p3 coincide and p3 lies straight along n from p0, so the two ends are taken as
    // opposite points of a circle: r is half their distance, and a1 comes out as 1 or -1.
    r = wn / 2.0;
    axis_from(r);
    ry = rx;
  } else {
    // A first leg of length zero also ends here: dividing by len gives NaN, and the tests above
    // are all false for NaN.
    zavv_fail("Render_imp: degenerate arc");
  }
  const double cx = nx * r + p0.x, cy = ny * r + p0.y;
  const double ex = p3.x - cx, ey = p3.y - cy;
  const double h = gx * ex + gy * ey;
  const double m = (nx * ex + ny * ey) / (2.0 * r);
  double a1 = 0;
  // a1 follows the projection of p3 on the axis, not the angle itself: over the first half turn it
  // is (1 - cos) / 2 of the ellipse parameter, so 60 degrees gives 0.25 and 90 gives 0.5. h tells
  // which half p3 is in; in the second half the value runs on from 1 to 2. A negative r mirrors
  // all this below zero.
  if (h < 0) {
    a1 = r <= 0 ? -0.5 - m : 0.5 + m;
  } else {
    a1 = r <= 0 ? -1.5 + m : 1.5 - m;
  }
  return Make_arc(cx, cy, ax, ay, rx, ry, 0.0, a1);
}

namespace {

// The walk over one element's path commands.
struct Walk {
  const path_element_t* element;
  bbox_t* box;
  double cos_t, sin_t;
  point_t origin;
  point_t current;
  point_t start;
  point_t last_control{0.0, 0.0};
  int64_t new_subpath = 1;
  // A close cannot set new_subpath at once, because its closing line still belongs to the old
  // subpath and is added after step returns. This flag holds the change back until preamble runs
  // before the next command.
  int64_t close_pending = 1;
  // Falls to 0 for good once a move leaves a subpath whose current point is not its start. The
  // last subpath is left by no move, so Render_imp tests it separately.
  int64_t all_closed = 1;
  uint64_t pos = 0;

  double coord(uint64_t i) const { return Element_coord(element, i); }

  point_t rot(double x, double y) const { return {x * cos_t - y * sin_t, x * sin_t + y * cos_t}; }

  point_t snap(point_t p) const {
    // Points within 1e-5 of the subpath start become the start itself, since closing_line and the
    // closed tests compare coordinates exactly. With start (0,0), the point (0.000006, 0.000006)
    // has squared distance 7.2e-11, below 1e-10, and is pulled in.
    const double dx = p.x - start.x, dy = p.y - start.y;
    if (dx * dx + dy * dy < 1e-10) return start;
    return p;
  }

  // Control points are added because a Bezier curve stays within the hull of its control points.
  void add_box(point_t p) { bbox_add(box, p.x, p.y); }

  void preamble() {
    if (close_pending == 1) {
      new_subpath = 1;
      close_pending = 0;
    }
  }

  // Null when the path is already back at its start, so no zero-length line is made; the caller
  // accepts a null segment.
  SvgBaseElement* closing_line() {
    if (current.x != start.x || current.y != start.y)
      return Make_line(current.x, current.y, start.x, start.y);
    return nullptr;
  }

  void all_closed_test() {
    if (all_closed == 1 && (current.x != start.x || current.y != start.y)) all_closed = 0;
  }

  static SvgBaseElement* bezier(int64_t kind, std::initializer_list<point_t> points) {
    // Room for five points, as many as a quartic passes.
    double values[10];
    int64_t n = 0;
    for (const point_t& p : points) {
      values[n++] = p.x;
      values[n++] = p.y;
    }
    return Make_element(kind, values, n);
  }

  // Moves the current point to `to` with `control` as the last control
  // point.
  void go(point_t to, point_t control) {
    current = to;
    last_control = control;
  }

  SvgBaseElement* step(uint8_t code) {
    const point_t p0 = snap(current);
    point_t a[5], r[5];
    // Operands are prepared alike for all codes, so eight coordinates from pos on are asked for
    // even when the command takes fewer, and Element_coord has to answer for indexes past the end.
    // a holds absolute points. r holds relative ones, each counted from the current point and not
    // from the pair before.
    for (int j = 1; j <= 4; ++j) {
      const point_t u = rot(coord(pos + 2 * j - 2), coord(pos + 2 * j - 1));
      a[j] = snap({u.x + origin.x, u.y + origin.y});
      r[j] = {current.x + u.x, current.y + u.y};
    }
    r[0] = snap(current);
    for (int j = 1; j <= 4; ++j) r[j] = snap(r[j]);
    // The last control point reflected about the current one. A line stores its start as the
    // control, so after a line from (0,0) to (10,0) q is (20,0) and a smooth curve goes on in the
    // line's direction.
    const point_t q{current.x * 2.0 - last_control.x, current.y * 2.0 - last_control.y};
    const double v = coord(pos);
    SvgBaseElement* seg = nullptr;
    switch (code) {
      case PC_MOVE:
        // Has to run before go and the new start overwrite the subpath that is being left.
        all_closed_test();
        go(a[1], p0);
        start = a[1];
        new_subpath = 1;
        break;
      case PC_MOVE_REL:
        all_closed_test();
        go(r[1], r[0]);
        start = r[1];
        new_subpath = 1;
        break;
      case PC_CLOSE:
        seg = closing_line();
        current = start;
        close_pending = 1;
        break;
      case PC_CLOSE_MOVE:
      case PC_CLOSE_MOVE_REL:
        // The closing line needs the old current point and start, so it is made before either
        // moves.
        seg = closing_line();
        if (code == PC_CLOSE_MOVE) {
          go(a[1], p0);
        } else {
          go(r[1], r[0]);
        }
        start = current;
        close_pending = 1;
        break;
      case PC_LINE: seg = Make_line(p0.x, p0.y, a[1].x, a[1].y); go(a[1], p0); break;
      case PC_LINE_REL: seg = Make_line(r[0].x, r[0].y, r[1].x, r[1].y); go(r[1], r[0]); break;
      case PC_HLINE:
      case PC_HLINE_REL:
      case PC_VLINE:
      case PC_VLINE_REL: {
        point_t end{};
        const double ox = origin.x, oy = origin.y;
        const double px = current.x, py = current.y;
        if (code == PC_HLINE) {
          end = {((v * cos_t) - ((py - oy) * sin_t)) + ox, (((py - oy) * cos_t) + (v * sin_t)) + oy};
        } else if (code == PC_HLINE_REL) {
          end = {(v * cos_t) + px, (v * sin_t) + py};
        } else if (code == PC_VLINE) {
          end = {(((px - ox) * cos_t) - (v * sin_t)) + ox, ((v * cos_t) + ((px - ox) * sin_t)) + oy};
        } else {
          end = {(0.0 - (v * sin_t)) + px, (0.0 + (v * cos_t)) + py};
        }
        seg = Make_line(p0.x, p0.y, end.x, end.y);
        go(end, p0);
        break;
      }
      case PC_QUAD: add_box(a[1]); seg = bezier(SEG_QUAD, {p0, a[1], a[2]}); go(a[2], a[1]); break;
      case PC_QUAD_REL: add_box(r[1]); seg = bezier(SEG_QUAD, {r[0], r[1], r[2]}); go(r[2], r[1]); break;
      case PC_SMOOTH_QUAD: add_box(q); seg = bezier(SEG_QUAD, {p0, q, a[1]}); go(a[1], q); break;
      case PC_SMOOTH_QUAD_REL: add_box(q); seg = bezier(SEG_QUAD, {r[0], q, r[1]}); go(r[1], q); break;
      case PC_CUBIC:
        add_box(a[1]); add_box(a[2]);
        seg = bezier(SEG_CUBIC, {p0, a[1], a[2], a[3]}); go(a[3], a[2]);
        break;
      case PC_CUBIC_REL:
        add_box(r[1]); add_box(r[2]);
        seg = bezier(SEG_CUBIC, {r[0], r[1], r[2], r[3]}); go(r[3], r[2]);
        break;
      case PC_SMOOTH_CUBIC:
        add_box(a[1]); add_box(q);
        seg = bezier(SEG_CUBIC, {p0, q, a[1], a[2]}); go(a[2], a[1]);
        break;
      case PC_SMOOTH_CUBIC_REL:
        add_box(r[1]); add_box(q);
        seg = bezier(SEG_CUBIC, {r[0], q, r[1], r[2]}); go(r[2], r[1]);
        break;
      case PC_QUARTIC:
        add_box(a[1]); add_box(a[2]); add_box(a[3]);
        seg = bezier(SEG_QUARTIC, {p0, a[1], a[2], a[3], a[4]}); go(a[4], a[3]);
        break;
      case PC_QUARTIC_REL:
        add_box(r[1]); add_box(r[2]); add_box(r[3]);
        seg = bezier(SEG_QUARTIC, {r[0], r[1], r[2], r[3], r[4]}); go(r[4], r[3]);
        break;
      case PC_SMOOTH_QUARTIC:
        add_box(a[1]); add_box(a[2]); add_box(q);
        seg = bezier(SEG_QUARTIC, {p0, q, a[1], a[2], a[3]}); go(a[3], a[2]);
        break;
      case PC_SMOOTH_QUARTIC_REL:
        add_box(r[1]); add_box(r[2]); add_box(q);
        seg = bezier(SEG_QUARTIC, {r[0], q, r[1], r[2], r[3]}); go(r[3], r[2]);
        break;
      case PC_ARC_CENTRE: {
        double values[8];
        for (uint64_t i = 0; i < 8; ++i) values[i] = coord(pos + i);
        seg = Make_element(SEG_ARC, values, 8);
        // The current point is read back from the built arc at t = 1, as the next command
        // continues from there.
        seg->Get_xy_by_t(1.0, &current.x, &current.y);
        break;
      }
      // The one control point serves as both p1 and p2, so the tangents at both ends of the arc
      // pass through it.
      case PC_ARC_QUAD: add_box(a[1]); seg = Fit_arc(p0, a[1], a[1], a[2]); go(a[2], a[1]); break;
      case PC_ARC_QUAD_REL: add_box(r[1]); seg = Fit_arc(r[0], r[1], r[1], r[2]); go(r[2], r[1]); break;
      case PC_SMOOTH_ARC_QUAD: add_box(q); seg = Fit_arc(p0, q, q, a[1]); go(a[1], q); break;
      case PC_SMOOTH_ARC_QUAD_REL: add_box(q); seg = Fit_arc(r[0], q, q, r[1]); go(r[1], q); break;
      case PC_ARC_CUBIC:
        add_box(a[1]); add_box(a[2]);
        seg = Fit_arc(p0, a[1], a[2], a[3]); go(a[3], a[2]);
        break;
      case PC_ARC_CUBIC_REL:
        add_box(r[1]); add_box(r[2]);
        seg = Fit_arc(r[0], r[1], r[2], r[3]); go(r[3], r[2]);
        break;
      case PC_SMOOTH_ARC_CUBIC:
        add_box(q); add_box(a[1]);
        seg = Fit_arc(p0, q, a[1], a[2]); go(a[2], a[1]);
        break;
      case PC_SMOOTH_ARC_CUBIC_REL:
        add_box(q); add_box(r[1]);
        seg = Fit_arc(r[0], q, r[1], r[2]); go(r[2], r[1]);
        break;
      default: break;  // PC_ARC7, PC_ARC7_REL and unknown codes draw nothing
    }
    return seg;
  }
};

bool Has_nan_point(const SvgBaseElement* seg) {
  // A value that differs from itself is NaN; infinities pass. All five slots are checked whatever
  // the kind of segment.
  for (int i = 0; i < 5; ++i)
    if (seg->x[i] != seg->x[i] || seg->y[i] != seg->y[i]) return true;
  return false;
}

constexpr int64_t kResampleSlots = 24;
constexpr int64_t kResampleCapacity = 16;

// Cuts one segment into render pieces of the shape.
void Add_pieces(render_shape_t* shape, const SvgBaseElement* seg, Walk* walk, int64_t* subpath,
                double tol, const flatten_view_t* view) {
  SvgBaseElement* table[kResampleSlots] = {};
  const int64_t m = seg->Resample_element(table, kResampleCapacity);
  for (int64_t j = 0; j < m && j < kResampleCapacity; ++j) {
    render_piece_t* rp = New_render_piece();
    Ptr_vec_push(shape->render_pieces, rp);
    render_piece_t* prev = nullptr;
    // rp is already last in the list, so its predecessor sits at count - 2. new_subpath is cleared
    // only after a piece has been pushed, so a predecessor exists whenever the flag is 0.
    if (walk->new_subpath == 0)
      prev = static_cast<render_piece_t*>(Ptr_vec_at(shape->render_pieces, shape->render_pieces->count - 2));
    rp->curve = table[j];
    if (table[j] != nullptr && Has_nan_point(table[j])) zavv_fail("Render_imp: NaN resampled element");
    if (walk->new_subpath == 0) {
      prev->next = rp;
      rp->prev = prev;
    } else {
      // A new list is opened only when the current one has pieces, so repeated moves leave no
      // empty lists, and the first subpath uses the list that Render_imp made.
      if (static_cast<ptr_vec_t*>(Ptr_vec_at(shape->subpaths, *subpath))->count > 0) {
        *subpath += 1;
        Ptr_vec_push(shape->subpaths, New_ptr_vec());
      }
      rp->prev = nullptr;
    }
    auto* list = static_cast<ptr_vec_t*>(Ptr_vec_at(shape->subpaths, *subpath));
    rp->shape = shape;
    rp->subpath = *subpath;
    rp->index = list->count;
    Piece_poly(rp, 0)->make(table[j], tol, view);
    // A monotone piece lies within the box of its two ends. The current
    // points and control points alone do not hold an arc (a direct one, or
    // a fitted one that bulges beyond its polygon), whose scan would be cut.
    for (double at : {0.0, 1.0}) {
      double x = 0.0, y = 0.0;
      table[j]->Get_xy_by_t(at, &x, &y);
      bbox_add(walk->box, x, y);
    }
    // pieces owns the curve, rp merely points to it. Both lists must grow together: Fill_coverage
    // sizes its crossing buffer by the count of pieces, while Collect_crossings fills it from
    // render_pieces.
    Ptr_vec_push(shape->pieces, table[j]);
    Ptr_vec_push(list, rp);
    walk->new_subpath = 0;
  }
}

}  // namespace

// The bounds are those of the pixels [-kViewMargin, W + kViewMargin) and,
// before the shear moves them, the rows that reach [0, H) from some column
// of the image, widened by the margin; they are divided back into polyline
// units by the scales a and e. A scale that is zero or no number bounds
// nothing. The limit allows each pixel along the image's width and height
// kPointsPerSample points per sample, and the walk its climbs out of the
// depth limit around the few places where a monotone piece enters or
// leaves the view: far more than any curve the image can show needs.
flatten_view_t Render_view(const double* transform, int64_t H, int64_t W, int64_t n) {
  constexpr double kViewMargin = 4.0;   // pixels beyond the image that still count
  constexpr int64_t kPointsPerSample = 4;
  constexpr int64_t kWalkAllowance = 512;  // entries, exits and climbs of the walk
  // A small image still lets a curve far larger than itself keep its
  // outline smooth where it crosses the image: a border side is flattened
  // whole, and a smooth curve of 10^8 pixels needs some 10^4 points.
  constexpr double kLeastLimit = 16384.0;
  const double a = transform[0], d = transform[3], e = transform[4], f = transform[5];
  const double inf = bits_to_double(0x7FF0000000000000ull);
  flatten_view_t view{0 - inf, inf, 0 - inf, inf, 0};
  const double width = static_cast<double>(W), height = static_cast<double>(H);
  const double k = d / a;
  // The shear's row shifts at the left and right edges of the image. The shift is linear in the
  // column, so its extremes lie there.
  const double s0 = k * (0.0 - f), s1 = k * (width - f);
  const double x_lo = (0.0 - kViewMargin) / a, x_hi = (width + kViewMargin) / a;
  const double y_lo = (min_of(s0, s1) - kViewMargin) / e;
  const double y_hi = (height + max_of(s0, s1) + kViewMargin) / e;
  if (std::isfinite(x_lo) && std::isfinite(x_hi)) {
    // A negative scale swaps the two ends, so they are put back in order.
    view.min_x = min_of(x_lo, x_hi);
    view.max_x = max_of(x_lo, x_hi);
  }
  if (std::isfinite(y_lo) && std::isfinite(y_hi)) {
    view.min_y = min_of(y_lo, y_hi);
    view.max_y = max_of(y_lo, y_hi);
  }
  const double span = (width + height + 4 * kViewMargin) * static_cast<double>(n > 0 ? n : 1);
  const double limit = span * static_cast<double>(kPointsPerSample) + static_cast<double>(kWalkAllowance);
  constexpr double kFlattenCeiling = 2097153.0;  // the depth limit's 2^21 + 1 points
  // For a 1000 by 1000 image with n = 4, span is 2016 * 4 = 8064 and the limit 8064 * 4 + 512 =
  // 32768. At 100 by 100 the same sum gives 3968, which is raised to 16384.
  const double capped = max_of(min_of(limit, kFlattenCeiling), kLeastLimit);
  view.limit = static_cast<int64_t>(capped);
  return view;
}

void Render_imp(uint8_t* pixels, int64_t H, int64_t W, drawing_state_t* state, int64_t n,
                double t0) {
  const double inv_n = 1.0 / static_cast<double>(n);
  const uint64_t cells = static_cast<uint64_t>(H) * static_cast<uint64_t>(W);
  auto* coverage = static_cast<double*>(zavv_alloc(cells * sizeof(double)));
  const transform_t& g = state->transform;
  for (uint64_t i = 0; i < state->count; ++i) {
    path_element_t* element = Element_at(state, i);
    render_shape_t shape{};
    shape.pieces = New_ptr_vec();
    shape.subpaths = New_ptr_vec();
    shape.render_pieces = New_ptr_vec();
    shape.element = element;
    int64_t subpath = 0;
    Ptr_vec_push(shape.subpaths, New_ptr_vec());
    bbox_t box;
    bbox_init(&box);

    const transform_t& el = element->transform;
    const double m00 = g.a * el.a + g.b * el.c;
    const double m01 = g.a * el.b + g.b * el.d;
    const double m02 = (g.a * el.tx + g.b * el.ty) + g.tx;
    const double m10 = g.c * el.a + g.d * el.c;
    const double m11 = g.c * el.b + g.d * el.d;
    const double m12 = (g.c * el.tx + g.d * el.ty) + g.ty;
    // The angle is chosen so that t[1] vanishes, which Fill_coverage requires: it draws nothing
    // when the square of t[1] exceeds 1e-20. With m00 = 3 and m01 = 4, C is 0.6 and S is 0.8, so
    // t[0] is 5 and t[1] is 4 * 0.6 - 3 * 0.8 = 0.
    const double theta = std::atan2(m01, m00);
    const double C = std::cos(theta);
    const double S = std::sin(theta);
    double* t = shape.transform;
    t[0] = m00 * C + m01 * S;
    t[1] = m01 * C - m00 * S;
    t[2] = m02;
    t[3] = m10 * C + m11 * S;
    t[4] = m11 * C - m10 * S;
    t[5] = m12;
    const double a = t[0], d = t[3], e = t[4];

    Walk walk{};
    walk.element = element;
    walk.box = &box;
    walk.cos_t = C;
    walk.sin_t = S;
    // The path is kept in units before scaling, so the translation is divided by the scales here;
    // the rasteriser's scaling by a and e restores it.
    walk.origin = {t[2] / a, t[5] / e};
    walk.current = walk.origin;
    walk.start = walk.origin;
    walk.last_control = {0.0, 0.0};
    walk.new_subpath = 1;
    walk.close_pending = 1;
    walk.all_closed = 1;

    const double smax = a > e ? a : e;
    // Turns the pixel tolerance t0 into path units by the larger scale. With t0 = 0.25, smax = 2
    // and n = 4 it is 0.125 * 1.25 * 0.5 = 0.078125.
    const double tol = ((t0 / smax) * (1.0 + inv_n)) * 0.5;
    const flatten_view_t view = Render_view(t, H, W, n);

    for (uint64_t k = 0; k < element->cmd_count; ++k) {
      const uint8_t code = element->cmds[k];
      walk.preamble();
      // Drawing stops at the first command that finds no coordinates left. A plain close needs
      // none, so it still works at the end of the path.
      if (walk.pos >= element->coord_count && code != PC_CLOSE) break;
      SvgBaseElement* seg = walk.step(code);
      if (seg != nullptr && Has_nan_point(seg)) zavv_fail("Render_imp: NaN element");
      // Advanced only after step, which reads its operands from pos.
      walk.pos += static_cast<uint64_t>(Path_cmd_arg_count(code));
      if (seg != nullptr) {
        Add_pieces(&shape, seg, &walk, &subpath, tol, &view);
        // The cut curves live on in the shape until Release_shape, so Resample_element must hand
        // back elements of its own and never seg itself.
        zavv_free(seg);
      }
      bbox_add(&box, walk.current.x, walk.current.y);
    }
    // One open subpath makes the whole shape count as open, and then no subpath gets its ends
    // linked for the border.
    shape.closed = (walk.all_closed == 1 && walk.current.x == walk.start.x &&
                    walk.current.y == walk.start.y) ? 1 : 0;

    const double w1 = element->half_width_1;
    const double w2 = element->half_width_2;
    ptr_vec_t* pieces = shape.render_pieces;
    if (w1 > 0 && w2 > 0) {
      if (shape.closed == 1) {
        for (int64_t p = 0; p < pieces->count; ++p) {
          auto* rp = static_cast<render_piece_t*>(Ptr_vec_at(pieces, p));
          // Only the first piece of a subpath still has no prev. It is joined to the last one in a
          // ring; a subpath of a single piece becomes its own prev and next.
          if (rp->prev != nullptr) continue;
          auto* last = static_cast<render_piece_t*>(
              Ptr_vec_last(static_cast<ptr_vec_t*>(Ptr_vec_at(shape.subpaths, rp->subpath))));
          rp->prev = last;
          last->next = rp;
        }
      }
      // Sides are built for all pieces before any border is generated, because generate_border
      // receives a piece whose prev and next lead to neighbours, and their sides and crossed flags
      // should be ready by then.
      for (int64_t p = 0; p < pieces->count; ++p)
        Build_border_sides(static_cast<render_piece_t*>(Ptr_vec_at(pieces, p)), w1, w2, tol, &view);
      for (int64_t p = 0; p < pieces->count; ++p)
        generate_border(static_cast<render_piece_t*>(Ptr_vec_at(pieces, p)), w1, w2,
                        element->border_style, tol, &view);
    }

    // The rows and columns to scan: the box, sheared, widened by the
    // outline and two pixels.
    const double q = d / a;
    if (q < 0) {
      box.min_y = box.min_y + q * box.max_y;
      box.max_y = box.max_y - q * box.max_y;
    } else if (q > 0) {
      box.min_y = box.min_y - q * box.max_y;
      box.max_y = box.max_y + q * box.max_y;
    }
    // The outline width is in path units and must be added before the scaling below, whereas the
    // 2.0 added afterwards is in pixels. With a = 3, r = 1 and min_x = 10 the left bound is 9 * 3
    // - 2 = 25.
    const double r = to_float_precision(max_of(w1, w2));
    box.min_y = box.min_y - r;
    box.max_y = box.max_y + r;
    box.min_x = box.min_x - r;
    box.max_x = box.max_x + r;
    box.min_y = box.min_y * e;
    box.max_y = box.max_y * e;
    box.min_x = box.min_x * a;
    box.max_x = box.max_x * a;
    box.min_y = box.min_y - 2.0;
    box.max_y = box.max_y + 2.0;
    box.min_x = box.min_x - 2.0;
    box.max_x = box.max_x + 2.0;
    // Conversion drops the fraction, which the two-pixel margin absorbs: a right edge at 50.7
    // becomes 52.7 and then 52, still beyond the shape as an exclusive end. A NaN bound converts
    // to INT64_MIN, so a NaN end leaves nothing to scan.
    int64_t row_from = Double_to_int64(box.min_y);
    int64_t row_to = Double_to_int64(box.max_y);
    int64_t col_from = Double_to_int64(box.min_x);
    int64_t col_to = Double_to_int64(box.max_x);
    // Outside the image nothing is deposited: columns always, rows when no
    // shear moves samples between rows, are scanned only within it.
    if (col_from < 0) col_from = 0;
    if (col_to > W) col_to = W;
    // With a shear, rows outside the image can still deposit inside it, so they are kept here and
    // Fill_coverage narrows them by the shift.
    if (d == 0) {
      if (row_from < 0) row_from = 0;
      if (row_to > H) row_to = H;
    }

    const auto pass = [&](int64_t border, uint64_t colour, double opacity) {
      // Fill_coverage adds to the buffer, so it has to start from zero. Each of the two fills
      // contributes half: with n = 4 a fully covered pixel gets 16 samples of 1/32 from each, 1.0
      // in total.
      for (uint64_t c = 0; c < cells; ++c) coverage[c] = 0.0;
      Fill_coverage(coverage, H, W, &shape, row_from, row_to, n, 1, border);
      Fill_coverage(coverage, H, W, &shape, col_from, col_to, n, 0, border);
      Composite_coverage(pixels, H, W, coverage, colour, opacity);
    };
    // The top byte of the colour is its alpha. With transp 0.5 and alpha 128 the opacity is about
    // 0.25; at zero the scans are skipped altogether.
    const double fill_opacity =
        element->transp * (static_cast<double>((element->fill_color >> 24) & 0xFF) / 255.0);
    if (fill_opacity > 0) pass(0, element->fill_color, fill_opacity);
    const double border_opacity =
        element->border_transp * (static_cast<double>((element->outline_color >> 24) & 0xFF) / 255.0);
    if ((w1 != 0 || w2 != 0) && border_opacity > 0) pass(1, element->outline_color, border_opacity);
    Release_shape(&shape);
  }
  zavv_free(coverage);
}

void Render_with_quality(uint8_t* pixels, int64_t H, int64_t W, drawing_state_t* state,
                         int64_t samples, int64_t q) {
  const double level = static_cast<double>(q);
  // Higher q gives a finer tolerance: -10 yields 0.5, 0 yields 0.25 and 10 yields 0.125. The two
  // formulas meet at 0 and keep t0 positive on both sides, while the second alone would divide by
  // zero at -10.
  const double t0 = q < 0 ? 0.25 * (1.0 - level * 0.1) : 0.25 / (1.0 + level * 0.1);
  Render_imp(pixels, H, W, state, samples, t0);
}

}  // namespace zav::zavv
