// Render pieces, the render shape's release and the pointer lists of a
// render.
#include <cstring>

#include "image/zavv.h"

namespace zav::zavv {

// Holds the growable pointer lists and the render pieces of a shape, and takes them down again. A
// new list is returned just as allocated, so the first push relies on its count, capacity and
// items reading as zero. Ownership is split: a render piece owns its polylines and pending curves,
// while its curve belongs to the shape's pieces list, so Release_shape frees the two separately.
ptr_vec_t* New_ptr_vec() { return static_cast<ptr_vec_t*>(zavv_alloc(sizeof(ptr_vec_t))); }

ptr_vec_t* Ptr_vec_push(ptr_vec_t* list, void* pointer) {
  // Growth doubles with a floor of 8: capacity 0 becomes 8, then 16, then 32. The array moves when
  // it grows, so a pointer into items must not be kept across a push.
  if (static_cast<uint64_t>(list->count) >= static_cast<uint64_t>(list->capacity)) {
    int64_t capacity = list->capacity * 2;
    if (capacity < 8) capacity = 8;
    auto** items = static_cast<void**>(zavv_alloc(static_cast<uint64_t>(capacity) * sizeof(void*)));
    if (list->count != 0) std::memcpy(items, list->items, static_cast<uint64_t>(list->count) * sizeof(void*));
    zavv_free(list->items);
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count] = pointer;
  list->count += 1;
  return list;
}

void* Ptr_vec_at(const ptr_vec_t* list, int64_t i) { return list->items[i]; }
void Ptr_vec_set(ptr_vec_t* list, int64_t i, void* pointer) { list->items[i] = pointer; }
// Needs at least one entry, as the index is count - 1 with no check.
void* Ptr_vec_last(const ptr_vec_t* list) { return list->items[list->count - 1]; }

void Free_ptr_vec(ptr_vec_t* list) {
  if (list == nullptr) return;
  zavv_free(list->items);
  zavv_free(list);
}

render_piece_t* New_render_piece() {
  auto* piece = static_cast<render_piece_t*>(zavv_alloc(sizeof(render_piece_t)));
  piece->polys = static_cast<interpolated_t*>(zavv_alloc(kPiecePolys * sizeof(interpolated_t)));
  for (int64_t k = 0; k < kPiecePolys; ++k) piece->polys[k].init();
  return piece;
}

void Free_render_piece(render_piece_t* piece) {
  for (auto*& curve : piece->pending) {
    if (curve != nullptr) zavv_free(curve);
    curve = nullptr;
  }
  for (int64_t k = 0; k < kPiecePolys; ++k) piece->polys[k].release();
  zavv_free(piece->polys);
  zavv_free(piece);
}

interpolated_t* Piece_poly(render_piece_t* piece, int64_t k) { return &piece->polys[k]; }

void Piece_side_ends(const SvgBaseElement* c, double w1, double w2, point_t* p0, point_t* p1, point_t* a0,
                     point_t* a1, point_t* b0, point_t* b1) {
  c->Get_xy_by_t(0.0, &p0->x, &p0->y);
  c->Get_xy_by_t(1.0, &p1->x, &p1->y);
  c->Get_offset_xy_by_t(0.0 - w1, 0.0, &a0->x, &a0->y);
  c->Get_offset_xy_by_t(0.0 - w1, 1.0, &a1->x, &a1->y);
  c->Get_offset_xy_by_t(w2, 0.0, &b0->x, &b0->y);
  c->Get_offset_xy_by_t(w2, 1.0, &b1->x, &b1->y);
}

void Build_border_sides(render_piece_t* piece, double w1, double w2, double tol,
                        const flatten_view_t* view) {
  const SvgBaseElement* c = piece->curve;
  point_t p0{}, p1{}, a0{}, a1{}, b0{}, b1{};
  Piece_side_ends(c, w1, w2, &p0, &p1, &a0, &a1, &b0, &b1);
  // The lines joining the curve's two ends to the matching offset ends are tested against each
  // other. If they cross, no offset is made, the polyline slot stays as New_render_piece left it,
  // and the flag records this.
  piece->side1_crossed = segments_intersect(p0, a0, p1, a1);
  piece->side2_crossed = segments_intersect(p0, b0, p1, b1);
  if (piece->side1_crossed == 0) Piece_poly(piece, 1)->make_offset(c, 0.0 - w1, tol, view);
  if (piece->side2_crossed == 0) Piece_poly(piece, 2)->make_offset(c, w2, tol, view);
}

void Release_shape(render_shape_t* shape) {
  ptr_vec_t* lists[3] = {shape->pieces, shape->render_pieces, shape->subpaths};
  if (shape->pieces != nullptr)
    for (int64_t i = 0; i < shape->pieces->count; ++i)
      if (shape->pieces->items[i] != nullptr) zavv_free(shape->pieces->items[i]);
  if (shape->render_pieces != nullptr)
    for (int64_t i = 0; i < shape->render_pieces->count; ++i)
      if (shape->render_pieces->items[i] != nullptr)
        Free_render_piece(static_cast<render_piece_t*>(shape->render_pieces->items[i]));
  // The subpath lists point to the same render pieces as render_pieces, which are freed by now, so
  // just the lists themselves go here.
  if (shape->subpaths != nullptr)
    for (int64_t i = 0; i < shape->subpaths->count; ++i)
      Free_ptr_vec(static_cast<ptr_vec_t*>(shape->subpaths->items[i]));
  for (ptr_vec_t* list : lists) Free_ptr_vec(list);
  // Cleared so that a second call finds null lists and does nothing.
  shape->pieces = shape->render_pieces = shape->subpaths = nullptr;
}

}  // namespace zav::zavv
