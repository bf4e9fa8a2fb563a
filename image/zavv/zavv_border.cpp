// Border generation: the side polylines of neighbouring pieces are clipped
// at their crossings and snapped where their ends nearly meet, then the
// caps (at open ends) and joins (towards the previous piece) are made as
// lines and arcs and flattened into polylines 3 to 22 of the piece.
//
// The band's outline runs one way round: side 2 along the path, side 1
// against it (its winding sign is -1), so the caps go from side 1 to side 2
// at the start and from side 2 to side 1 at the end, and the joins go from
// this piece back to the previous one on side 1 and forward on side 2.
#include <cmath>

#include "image/zavv.h"

namespace zav::zavv {
namespace {

point_t Add(point_t p, point_t q) { return {p.x + q.x, p.y + q.y}; }
point_t Mid(point_t p, point_t q) { return {(p.x + q.x) * 0.5, (p.y + q.y) * 0.5}; }
bool Differ(point_t p, point_t q) { return !(p.x == q.x) || !(p.y == q.y); }

int64_t Crossed(const render_piece_t* piece, int side) {
  return side == 1 ? piece->side1_crossed : piece->side2_crossed;
}

// The first piece from start along prev (backwards) or next whose side is
// not crossed; null when the walk finds none or comes round to the piece.
render_piece_t* Uncrossed_neighbour(render_piece_t* piece, render_piece_t* start, int side,
                                    bool backwards) {
  for (render_piece_t* q = start; q != nullptr && q != piece; q = backwards ? q->prev : q->next) {
    if (Crossed(q, side) == 0) return q;
  }
  return nullptr;
}

void Set_first_point(interpolated_t* poly, point_t m) {
  if (poly->count <= 0) return;
  poly->xs[0] = m.x;
  poly->ys[0] = m.y;
}

void Set_last_point(interpolated_t* poly, point_t m) {
  if (poly->count <= 0) return;
  poly->xs[poly->count - 1] = m.x;
  poly->ys[poly->count - 1] = m.y;
}

// Snaps this piece's end `own` and the neighbour's end `other` onto their
// midpoint when they lie closer than tol but not on each other.
void Snap_ends(point_t* own, point_t* other, interpolated_t* own_poly, bool own_first,
               interpolated_t* other_poly, double tol) {
  const double dx = other->x - own->x;
  const double dy = other->y - own->y;
  const double d = dx * dx + dy * dy;
  if (!(d > 0 && d < tol * tol)) return;
  const point_t m = Mid(*own, *other);
  *own = m;
  *other = m;
  if (own_first) {
    Set_last_point(other_poly, m);
    Set_first_point(own_poly, m);
  } else {
    Set_first_point(other_poly, m);
    Set_last_point(own_poly, m);
  }
}

struct Pieces {
  render_piece_t* piece;
  int64_t count = 0;
  void line(point_t p, point_t q) { count = add_border_piece(piece, count, Make_line(p.x, p.y, q.x, q.y)); }
  void arc(point_t c, point_t axis, double r, double a1) {
    count = add_border_piece(piece, count, Make_arc(c.x, c.y, axis.x, axis.y, r, r, 0, a1));
  }
};

}  // namespace

int64_t add_border_piece(render_piece_t* piece, int64_t count, SvgBaseElement* curve) {
  SvgBaseElement* table[24] = {};
  const int64_t n = curve->Resample_element(table, kPendingCurves - count);
  for (int64_t i = 0; i < 24; ++i) {
    if (table[i] == nullptr) continue;
    if (count + i < kPendingCurves) {
      piece->pending[count + i] = table[i];
    } else {
      zavv_free(table[i]);
    }
  }
  zavv_free(curve);
  return count + n;
}

void generate_border(render_piece_t* piece, double w1, double w2, uint64_t style, double tol,
                     const flatten_view_t* view) {
  const SvgBaseElement* c = piece->curve;
  render_piece_t* prev = piece->prev;
  render_piece_t* next = piece->next;
  const double width = w1 + w2;
  point_t p0{}, p1{}, a0{}, a1{}, b0{}, b1{};
  Piece_side_ends(c, w1, w2, &p0, &p1, &a0, &a1, &b0, &b1);
  point_t ap = p0, bp = p0, an = p1, bn = p1;
  if (prev != nullptr) {
    prev->curve->Get_offset_xy_by_t(0.0 - w1, 1.0, &ap.x, &ap.y);
    prev->curve->Get_offset_xy_by_t(w2, 1.0, &bp.x, &bp.y);
  }
  if (next != nullptr) {
    next->curve->Get_offset_xy_by_t(0.0 - w1, 0.0, &an.x, &an.y);
    next->curve->Get_offset_xy_by_t(w2, 0.0, &bn.x, &bn.y);
  }
  const point_t nS{(b0.x - a0.x) / width, (b0.y - a0.y) / width};
  const point_t nE{(b1.x - a1.x) / width, (b1.y - a1.y) / width};
  point_t nP{0.0, 0.0};
  if (prev != nullptr) nP = {(bp.x - ap.x) / width, (bp.y - ap.y) / width};
  if ((nS.x == 0 && nS.y == 0) || (nE.x == 0 && nE.y == 0)) zavv_fail("generate_border: zero normal");

  // Clipping against the neighbours.
  for (int side = 1; side <= 2; ++side) {
    if (Crossed(piece, side) != 0 || prev == nullptr) continue;
    render_piece_t* q = Uncrossed_neighbour(piece, prev, side, true);
    if (q != nullptr) clip_border_pair(Piece_poly(piece, side), Piece_poly(q, side), 1, 0);
  }
  for (int side = 1; side <= 2; ++side) {
    if (Crossed(piece, side) != 0 || next == nullptr) continue;
    render_piece_t* q = Uncrossed_neighbour(piece, next, side, false);
    if (q != nullptr) clip_border_pair(Piece_poly(piece, side), Piece_poly(q, side), 0, 1);
  }

  // End points after clipping.
  interpolated_t* side1 = Piece_poly(piece, 1);
  interpolated_t* side2 = Piece_poly(piece, 2);
  Poly_first_point(side1, &a0.x, &a0.y);
  Poly_last_point(side1, &a1.x, &a1.y);
  Poly_first_point(side2, &b0.x, &b0.y);
  Poly_last_point(side2, &b1.x, &b1.y);
  if (prev != nullptr) {
    Poly_last_point(Piece_poly(prev, 1), &ap.x, &ap.y);
    Poly_last_point(Piece_poly(prev, 2), &bp.x, &bp.y);
    Snap_ends(&a0, &ap, side1, true, Piece_poly(prev, 1), tol);
    Snap_ends(&b0, &bp, side2, true, Piece_poly(prev, 2), tol);
  }
  if (next != nullptr) {
    Poly_first_point(Piece_poly(next, 1), &an.x, &an.y);
    Poly_first_point(Piece_poly(next, 2), &bn.x, &bn.y);
    Snap_ends(&a1, &an, side1, false, Piece_poly(next, 1), tol);
    Snap_ends(&b1, &bn, side2, false, Piece_poly(next, 2), tol);
  }

  Pieces out{piece};
  const uint64_t cap = style & 0xF0;
  const point_t dS{b0.x - a0.x, b0.y - a0.y};
  const point_t dE{b1.x - a1.x, b1.y - a1.y};
  const point_t mS = Mid(a0, b0);
  const point_t mE = Mid(a1, b1);
  const bool start_cap = prev == nullptr;
  const bool end_cap = next == nullptr;
  if (cap == CAP_BUTT) {
    if (start_cap) out.line(a0, b0);
    if (end_cap) out.line(b1, a1);
  } else if (cap == CAP_SQUARE) {
    const point_t eS{dS.y / 2, (0 - dS.x) / 2};
    const point_t eE{(0 - dE.y) / 2, dE.x / 2};
    if (start_cap) {
      out.line(a0, Add(a0, eS));
      out.line(Add(a0, eS), Add(b0, eS));
      out.line(Add(b0, eS), b0);
    }
    if (end_cap) {
      out.line(b1, Add(b1, eE));
      out.line(Add(b1, eE), Add(a1, eE));
      out.line(Add(a1, eE), a1);
    }
  } else if (cap >= CAP_POINTED && cap <= CAP_ARROW_BACK) {
    double sigma_s = 1, sigma_e = 1;
    if (cap == CAP_POINTED) sigma_s = -1;
    if (cap == CAP_NOTCHED) sigma_e = -1;
    if (cap == CAP_ARROW_BACK) sigma_s = sigma_e = -1;
    if (start_cap) {
      const point_t cS{mS.x + (0 - sigma_s) * dS.y / 2, mS.y + sigma_s * dS.x / 2};
      out.line(a0, cS);
      out.line(cS, b0);
    }
    if (end_cap) {
      const point_t cE{mE.x + (0 - sigma_e) * dE.y / 2, mE.y + sigma_e * dE.x / 2};
      out.line(b1, cE);
      out.line(cE, a1);
    }
  } else {
    if (start_cap) out.arc(mS, {0 - nS.x, 0 - nS.y}, width * 0.5, 1.0);
    if (end_cap) out.arc(mE, nE, width * 0.5, 1.0);
  }

  if (prev != nullptr) {
    const uint64_t join = style & 0x0F;
    const bool join1 = piece->side1_crossed == 0 && prev->side1_crossed == 0 && Differ(a0, ap);
    const bool join2 = piece->side2_crossed == 0 && prev->side2_crossed == 0 && Differ(b0, bp);
    if (join == JOIN_BEVEL) {
      if (join1) out.line(a0, ap);
      if (join2) out.line(bp, b0);
    } else if (join == JOIN_MITER) {
      const double len = std::sqrt(nP.x * nP.x + nP.y * nP.y);
      const point_t u{nP.x / len, nP.y / len};
      const double k = nS.x * u.x + nS.y * u.y;
      point_t m{u.x / k, u.y / k};
      if (!std::isfinite(m.x) || !std::isfinite(m.y)) {
        // Normals at right angles (or none at the previous end): the
        // corner is where the two pieces' offset lines meet.
        const double along = 1.0 + (nS.x * nP.x + nS.y * nP.y);
        m = {(nS.x + nP.x) / along, (nS.y + nP.y) / along};
      }
      if (std::isfinite(m.x) && std::isfinite(m.y)) {
        const point_t m1{p0.x - w1 * m.x, p0.y - w1 * m.y};
        const point_t m2{p0.x + w2 * m.x, p0.y + w2 * m.y};
        if (join1) {
          out.line(a0, m1);
          out.line(m1, ap);
        }
        if (join2) {
          out.line(bp, m2);
          out.line(m2, b0);
        }
      } else {
        // A full reversal has no corner: the gap is closed straight.
        if (join1) out.line(a0, ap);
        if (join2) out.line(bp, b0);
      }
    } else {
      double s = (1.0 - (nS.x * nP.x + nS.y * nP.y)) * 0.5;
      if ((0 - nS.y) * nP.x + nS.x * nP.y < 0) s = 0 - s;
      if (join1) out.arc(p0, {0 - nS.x, 0 - nS.y}, w1, s);
      if (join2) out.arc(p0, nP, w2, 0 - s);
    }
  }

  for (int64_t i = 0; i < kPendingCurves; ++i) {
    if (piece->pending[i] == nullptr) continue;
    Piece_poly(piece, 3 + i)->make(piece->pending[i], tol, view);
    zavv_free(piece->pending[i]);
    piece->pending[i] = nullptr;
  }
}

}  // namespace zav::zavv
