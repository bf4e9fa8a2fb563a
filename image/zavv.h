// Vector graphics (the drawing behind the script class V_ZAVV): the drawing
// state and its element records, the element buffer that saves and loads a
// drawing, curve segments with their evaluation and splitting, monotone
// resampling, adaptive flattening into polylines, and the intersection and
// cutting of border polylines.
//
// Ownership: every block of this subsystem comes from zavv_alloc (zero
// filled, 8 bytes of slack) and goes back through zavv_free. An operation
// that returns a new segment or block hands it to the caller; the records
// own the arrays they point to, lists of pointers never do.
//
// Failures: nothing here reports an error to its caller. An internal failure
// (a short element buffer, a segment of unknown kind, a NaN point, memory
// that cannot be had) ends in zavv_fail, which writes one line to standard
// error and aborts; the engine's fault handler turns the SIGABRT into the
// script's catch block when there is one.
//
// Numbers: everything is computed in doubles. Colour words hold the bytes
// red, green, blue, alpha in memory order; a transform is two rows
// (a, b, tx) and (c, d, ty). Fields that the element buffer stores as 32-bit
// values sit in 64-bit words and keep only their low 32 bits (To_u32).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav::zavv {

// ---- Allocation, the failure path and numeric helpers ---------------------------------------

// A new block of n + 8 zero bytes. A request the C heap cannot satisfy
// (or one so large that n + 8 wraps) fails with "zavv_alloc: out of memory".
void* zavv_alloc(uint64_t n);
// Releases a block of zavv_alloc; null does nothing.
void zavv_free(void* p);
// Writes "terminate called after throwing an instance of 'int' (V_ZAVV: ",
// the message and ")\n" to descriptor 2, unbuffered, then aborts.
[[noreturn]] void zavv_fail(const char* message);

// The path command codes of an element's path.
enum PathCmd : uint8_t {
  PC_MOVE = 0,
  PC_MOVE_REL = 1,
  PC_CLOSE = 2,
  PC_CLOSE_MOVE = 3,
  PC_CLOSE_MOVE_REL = 4,
  PC_LINE = 5,
  PC_LINE_REL = 6,
  PC_HLINE = 7,
  PC_HLINE_REL = 8,
  PC_VLINE = 9,
  PC_VLINE_REL = 10,
  PC_QUAD = 11,
  PC_QUAD_REL = 12,
  PC_SMOOTH_QUAD = 13,
  PC_SMOOTH_QUAD_REL = 14,
  PC_CUBIC = 15,
  PC_CUBIC_REL = 16,
  PC_SMOOTH_CUBIC = 17,
  PC_SMOOTH_CUBIC_REL = 18,
  PC_QUARTIC = 19,
  PC_QUARTIC_REL = 20,
  PC_SMOOTH_QUARTIC = 21,
  PC_SMOOTH_QUARTIC_REL = 22,
  PC_ARC_CENTRE = 23,
  PC_ARC7 = 24,
  PC_ARC7_REL = 25,
  PC_ARC_QUAD = 26,
  PC_ARC_QUAD_REL = 27,
  PC_SMOOTH_ARC_QUAD = 28,
  PC_SMOOTH_ARC_QUAD_REL = 29,
  PC_ARC_CUBIC = 30,
  PC_ARC_CUBIC_REL = 31,
  PC_SMOOTH_ARC_CUBIC = 32,
  PC_SMOOTH_ARC_CUBIC_REL = 33,
};

// How many coordinates a path command takes from the path's coordinate
// list: 0 for PC_CLOSE and for every code outside 0 to 33.
int64_t Path_cmd_arg_count(int64_t code);

double to_float_precision(double x);  // rounded to single precision, widened back
double max_of(double a, double b);    // a when a > b, else b (so b for NaN or equal)
double min_of(double a, double b);    // a when a < b, else b
double abs_of(double x);              // 0 - x when x < 0, else x (-0.0 and NaN stay)
int64_t is_nan(double x);             // 1 for NaN
double bits_to_double(uint64_t bits);
double float_min();   // 0x3810000000000000: the smallest normal float
double float_max();   // 0x47EFFFFFE0000000: the largest finite float
double double_min();  // 0x0010000000000000: the smallest normal double
double double_max();  // 0x7FEFFFFFFFFFFFFF: the largest finite double
double quiet_nan();   // 0x7FF8000000000000

// ---- Elements and the drawing state ---------------------------------------------------------

// Two rows (a, b, tx) and (c, d, ty); the identity is a = d = 1.
struct transform_t {
  double a, b, tx;
  double c, d, ty;
};
static_assert(sizeof(transform_t) == 48);

// One element of a drawing: a path (command codes and their coordinates),
// its fill and outline style, its transform and two pass-through blocks.
// Slots beyond the counts read as zero.
struct path_element_t {
  uint64_t length;         // bytes of this element in the buffer last loaded
  uint64_t border_style;   // cap and join style of the outline; only Load sets it
  double half_width_1;     // outline half-width on side 1 of the path
  double half_width_2;     // outline half-width on side 2
  double transp;           // fill opacity factor
  uint64_t fill_color;     // red | green << 8 | blue << 16 | alpha << 24
  double border_transp;    // outline opacity factor
  uint64_t outline_color;  // as fill_color
  transform_t transform;   // the element's own transform
  uint64_t block_c_len;    // pass-through block C: bytes
  uint64_t block_d_len;    // pass-through block D: bytes
  uint64_t cmd_count;      // path commands in cmds
  uint64_t coord_count;    // coordinates in coords
  uint8_t* block_c;        // owned
  uint8_t* block_d;        // owned
  uint8_t* cmds;           // owned: one command code per byte
  double* coords;          // owned: the coordinates of all commands, in order
  uint64_t block_c_cap;    // bytes allocated in block_c
  uint64_t block_d_cap;    // bytes allocated in block_d
  uint64_t cmd_cap;        // bytes allocated in cmds
  uint64_t coord_cap;      // doubles allocated in coords
};
static_assert(offsetof(path_element_t, border_style) == 8);
static_assert(offsetof(path_element_t, transp) == 32);
static_assert(offsetof(path_element_t, outline_color) == 56);
static_assert(offsetof(path_element_t, transform) == 64);
static_assert(offsetof(path_element_t, block_c_len) == 112);
static_assert(offsetof(path_element_t, coord_count) == 136);
static_assert(offsetof(path_element_t, block_c) == 144);
static_assert(offsetof(path_element_t, coords) == 168);
static_assert(offsetof(path_element_t, block_c_cap) == 176);
static_assert(offsetof(path_element_t, coord_cap) == 200);
static_assert(sizeof(path_element_t) == 208);

// One drawing: the global transform, the elements (ids 0 to count - 1 are
// drawn, ids up to capacity - 1 exist) and the pass-through header words
// and blocks of the element buffer.
struct drawing_state_t {
  uint64_t tag;           // "ZAVV" in its low four bytes, in memory order
  uint64_t word1;         // pass-through header words
  uint64_t word2;
  uint64_t total_size;    // bytes of the element buffer last loaded
  uint64_t word3;
  uint64_t word4;
  uint64_t word5;
  transform_t transform;  // the global transform
  uint64_t block_a_len;   // pass-through block A: bytes
  uint64_t block_b_len;   // pass-through block B: bytes
  uint64_t count;         // elements drawn
  uint8_t* block_a;       // owned
  uint8_t* block_b;       // owned
  path_element_t* elements;  // owned, capacity records
  uint64_t block_a_cap;
  uint64_t block_b_cap;
  uint64_t capacity;      // element records allocated
};
static_assert(offsetof(drawing_state_t, total_size) == 24);
static_assert(offsetof(drawing_state_t, word5) == 48);
static_assert(offsetof(drawing_state_t, transform) == 56);
static_assert(offsetof(drawing_state_t, block_a_len) == 104);
static_assert(offsetof(drawing_state_t, count) == 120);
static_assert(offsetof(drawing_state_t, elements) == 144);
static_assert(offsetof(drawing_state_t, capacity) == 168);
static_assert(sizeof(drawing_state_t) == 176);

constexpr uint64_t kZavvTag = 0x5656415Aull;  // the bytes 'Z' 'A' 'V' 'V'

inline uint64_t To_u32(uint64_t value) { return value & 0xFFFFFFFFull; }

void Init_drawing_state(drawing_state_t* state);
void Init_element(path_element_t* element);
// A new block of n element records, each at its defaults.
path_element_t* New_element_array(uint64_t n);
// Record i of the state's array; the caller keeps i below capacity.
path_element_t* Element_at(drawing_state_t* state, uint64_t i);
// Coordinate slot i while i < coord_cap (not coord_count), else 0.0.
double Element_coord(const path_element_t* element, uint64_t i);

// The arrays grow until their capacity exceeds the need: 16 entries first,
// then by the square root of the capacity (16, 20, 24, 28, 33, 38, ...). A
// need that no 32-bit capacity can exceed fails ("Reserve_elements: too
// large" and the like); memory that cannot be had fails in zavv_alloc.
void Reserve_elements(drawing_state_t* state, uint64_t id);
path_element_t* Element_ensure(drawing_state_t* state, uint64_t id);
void Reserve_commands(drawing_state_t* state, uint64_t id, uint64_t n);
void Reserve_coords(drawing_state_t* state, uint64_t id, uint64_t n);

// Appends one command to element id, copying Path_cmd_arg_count(code)
// doubles from coords (not read when the command takes none), and raises
// count to id + 1 when it is lower. Returns the element.
path_element_t* Add_command(drawing_state_t* state, uint64_t id, uint8_t code,
                            const double* coords);
void Set_fill_color(drawing_state_t* state, uint64_t id, uint8_t red, uint8_t green,
                    uint8_t blue, uint8_t alpha);
void Set_outline_color(drawing_state_t* state, uint64_t id, uint8_t red, uint8_t green,
                       uint8_t blue, uint8_t alpha);
// Each row keeps its direction and takes the length sx (first row) or sy;
// a row of length 0 becomes NaN.
void Scale_all(drawing_state_t* state, double sx, double sy);
void Scale_element(drawing_state_t* state, uint64_t id, double sx, double sy);
// Each row keeps its length and the transform takes the rotation angle.
void Rotate_all(drawing_state_t* state, double angle);
void Rotate_element(drawing_state_t* state, uint64_t id, double angle);
// Frees the element's arrays and blocks and resets it; count stays. Does
// nothing while there is no element array.
void Clear_element(drawing_state_t* state, uint64_t id);
// Frees everything the state holds and resets it to its defaults.
void Clear_all(drawing_state_t* state);

// ---- The element buffer ---------------------------------------------------------------------
//
// Little-endian, unaligned, no padding:
//   header (88 bytes): tag "ZAVV", word1, word2, total_size, word3, word4,
//     word5 (4 bytes each), the global transform a, b, tx, c, d, ty
//     (8 bytes each), block_a_len, block_b_len, count (4 bytes each);
//   block A, block B (when their lengths are not 0);
//   per element: its header (112 bytes: length, border_style, half_width_1,
//     half_width_2, transp, fill_color, border_transp, outline_color, the
//     transform, block_c_len, block_d_len, cmd_count, coord_count), block C,
//     block D, the command bytes and the coordinates (8 bytes each).

constexpr uint64_t kBufferHeaderBytes = 88;
constexpr uint64_t kElementHeaderBytes = 112;

// Writes the drawing into buffer (may be null) as far as whole parts fit
// within capacity; returns the bytes the whole buffer needs.
uint64_t SaveBinary(const drawing_state_t* state, uint8_t* buffer, uint64_t capacity);
// Replaces the drawing by the one in the buffer. A buffer too short for its
// header or any part it announces fails with "LoadBinary: past the end"
// (element counts are checked against the bytes left before the element
// array is made); a header claiming more than size bytes fails with
// "LoadBinary: size".
void LoadBinary(drawing_state_t* state, const uint8_t* buffer, uint64_t size);

// ---- Curve segments -------------------------------------------------------------------------

enum SegKind : int64_t {
  SEG_LINE = 0,     // P0 start, P1 end
  SEG_QUAD = 1,     // P0, control P1, end P2
  SEG_CUBIC = 2,    // P0, controls P1 P2, end P3
  SEG_QUARTIC = 3,  // P0, controls P1 to P3, end P4
  SEG_ARC = 4,      // centre P0, axis direction P1, radii (x[2], y[2]),
                    // pseudo-angles a0 = x[3] to a1 = y[3]
};

constexpr int64_t kSegPoints = 10;

// One curve segment. A pseudo-angle a names the direction whose cosine from
// the axis is 1 - 2|a| (sine negative for a <= 0), reduced into [-1, 1] by
// multiples of 2; t runs from 0 (start) to 1 (end) and is not clamped.
struct SvgBaseElement {
  int64_t kind;
  double x[kSegPoints];
  double y[kSegPoints];

  void Get_xy_by_t(double t, double* out_x, double* out_y) const;
  // The de Casteljau points at t into xs and ys (10 slots each).
  void Get_xys_by_t(double t, double* xs, double* ys) const;
  // The unit normal at t, or the zero vector where none can be found.
  void Get_nxny_by_t(double t, double* nx, double* ny) const;
  void Get_offset_xy_by_t(double w, double t, double* out_x, double* out_y) const;
  SvgBaseElement* Get_curve_pre(double t) const;   // new: start to t
  SvgBaseElement* Get_curve_post(double t) const;  // new: t to end
  SvgBaseElement* Get_sub_curve(double t0, double t1) const;  // new: t0 to t1
  // Cuts the segment into pieces monotone in x and y, storing at most
  // capacity new pieces in out (one always for a line); returns how many
  // were found.
  int64_t Resample_element(SvgBaseElement** out, int64_t capacity) const;

 private:
  // Get_curve_pre (keep_start) and Get_curve_post; name is the failure.
  SvgBaseElement* Split_at(double t, bool keep_start, const char* name) const;
};
static_assert(offsetof(SvgBaseElement, x) == 8 && offsetof(SvgBaseElement, y) == 88);
static_assert(sizeof(SvgBaseElement) == 168);

SvgBaseElement* New_element(int64_t kind);
// Points from values in pairs: count / 2 of them, at most 10.
SvgBaseElement* Make_element(int64_t kind, const double* values, int64_t count);
SvgBaseElement* Make_line(double x0, double y0, double x1, double y1);
SvgBaseElement* Make_arc(double cx, double cy, double ax, double ay, double rx, double ry,
                         double a0, double a1);
SvgBaseElement* Clone_element(const SvgBaseElement* segment);

// ---- Polylines ------------------------------------------------------------------------------

// What a render can show of the polyline plane, for the flattening of its
// monotone pieces. A point whose x lies outside [min_x, max_x] or whose y
// lies outside [min_y, max_y] lands in no pixel, with the shear and a
// margin of pixels counted. A step of a curve whose numbers are so large
// that its measure overflows is taken as it stands when both its ends lie
// beyond one bound (a monotone curve lies in the box of its ends). limit
// caps the points of a polyline: past it every step is taken as at the
// depth limit, so a damaged curve costs what the image can show, not what
// its numbers ask.
struct flatten_view_t {
  double min_x;
  double max_x;
  double min_y;
  double max_y;
  int64_t limit;
};

// The view of an image of H rows and W columns under the shape transform
// (a, b, c, d, e, f) with n samples per pixel along each axis.
flatten_view_t Render_view(const double* transform, int64_t H, int64_t W, int64_t n);

// A flattened curve: count points in xs and ys; side is the winding sign
// (-1 after an offset at a negative distance).
struct interpolated_t {
  int64_t count;
  int64_t capacity;
  double* xs;
  double* ys;
  int64_t side;

  void init();
  void push(double x, double y);
  void release();  // side stays
  // Appends the segment flattened within tol: the first point pt(0), the
  // last pt(1), in between wherever the curve leaves the chord by tol.
  // With a view (a render's), only what the image can show is flattened
  // finely, and the points are bounded by the view's limit.
  void make(const SvgBaseElement* segment, double tol, const flatten_view_t* view = nullptr);
  // The same for the curve moved by d along its unit normal.
  void make_offset(const SvgBaseElement* segment, double d, double tol,
                   const flatten_view_t* view = nullptr);
};
static_assert(offsetof(interpolated_t, xs) == 16 && offsetof(interpolated_t, side) == 32);
static_assert(sizeof(interpolated_t) == 40);

// ---- Bounding boxes and border clipping -----------------------------------------------------

struct bbox_t {
  double min_x;
  double max_x;
  double min_y;
  double max_y;
};
static_assert(sizeof(bbox_t) == 32);

struct point_t {
  double x;
  double y;
};

void bbox_init(bbox_t* box);  // empty: minima double_max, maxima -double_max
void bbox_add(bbox_t* box, double x, double y);
int64_t bbox_contains(const bbox_t* box, double x, double y);

// 1 when segment p1-p2 and segment q1-q2 cross or touch (collinear overlaps
// included).
int64_t segments_intersect(point_t p1, point_t p2, point_t q1, point_t q2);
// The crossing point of two segments that segments_intersect accepted; for
// parallel ones an end point chosen on integer coordinates.
void segment_intersection(point_t p1, point_t p2, point_t q1, point_t q2, double* out_x,
                          double* out_y);
// Cuts A and B at their first crossing, so that it ends one and starts the
// other: A keeps its tail when tail_a is not 0, else its head; B likewise.
void clip_border_pair(interpolated_t* a, interpolated_t* b, int64_t tail_a, int64_t tail_b);

// ---- Rendering ------------------------------------------------------------------------------
//
// A render draws the elements in index order. Per element: the combined
// transform (global x element) is split into a rotation, which the path walk
// applies to the coordinates, and a rotation-free remainder
// (a, b, c; d, e, f) through which the rasteriser maps polyline units to
// pixels. Every segment of the path is cut into monotone pieces, each piece
// flattened into a render piece; with both outline half-widths positive the
// pieces get border sides, caps and joins. The interior and then the border
// are rasterised by supersampled non-zero coverage (horizontal and vertical
// scanlines, half the weight each) and blended into the pixels.

constexpr int64_t kPiecePolys = 23;    // 0 the piece, 1 and 2 the border sides, 3-22 caps and joins
constexpr int64_t kPendingCurves = 20;

// A growable list of pointers; it never owns what they point to.
struct ptr_vec_t {
  int64_t count;
  int64_t capacity;
  void** items;
};
static_assert(sizeof(ptr_vec_t) == 24);

struct render_shape_t;

// One monotone piece of an element's path during a render.
struct render_piece_t {
  render_shape_t* shape;
  int64_t subpath;        // index in the shape's subpaths
  int64_t index;          // pieces its subpath held before it
  SvgBaseElement* curve;  // owned by the shape's pieces list
  render_piece_t* prev;   // the neighbours in the subpath (a ring when closed)
  render_piece_t* next;
  interpolated_t* polys;  // owned: kPiecePolys polylines
  SvgBaseElement* pending[kPendingCurves];  // cap and join curves before flattening
  int64_t side1_crossed;  // 1: the side-1 end normals cross, polyline 1 stays empty
  int64_t side2_crossed;
};
static_assert(offsetof(render_piece_t, polys) == 48);
static_assert(offsetof(render_piece_t, side1_crossed) == 216);
static_assert(sizeof(render_piece_t) == 232);

// One element while it is rendered.
struct render_shape_t {
  int64_t closed;
  ptr_vec_t* pieces;         // owned, with the curves they point to
  ptr_vec_t* subpaths;       // owned lists of render pieces (not owning them)
  ptr_vec_t* render_pieces;  // owned, with the render pieces
  path_element_t* element;   // not owned
  double transform[6];       // a, b, c (row 0); d, e, f (row 1)
};
static_assert(offsetof(render_shape_t, element) == 32);
static_assert(sizeof(render_shape_t) == 88);

// One crossing of a polyline with a scanline.
struct crossing_t {
  int64_t winding;
  double pos;  // along the scanline, in pixels
};
static_assert(sizeof(crossing_t) == 16);

ptr_vec_t* New_ptr_vec();
ptr_vec_t* Ptr_vec_push(ptr_vec_t* list, void* pointer);
void* Ptr_vec_at(const ptr_vec_t* list, int64_t i);
void Ptr_vec_set(ptr_vec_t* list, int64_t i, void* pointer);
void* Ptr_vec_last(const ptr_vec_t* list);
void Free_ptr_vec(ptr_vec_t* list);  // the list only; null does nothing

render_piece_t* New_render_piece();
void Free_render_piece(render_piece_t* piece);
interpolated_t* Piece_poly(render_piece_t* piece, int64_t k);
// The ends of a piece's curve c (p0 at t 0, p1 at t 1) and of its two
// sides there: side 1 at offset -w1 (a0, a1), side 2 at +w2 (b0, b1).
void Piece_side_ends(const SvgBaseElement* c, double w1, double w2, point_t* p0, point_t* p1, point_t* a0,
                     point_t* a1, point_t* b0, point_t* b1);
// Polylines 1 (offset -w1) and 2 (+w2) of the piece, each unless its end
// normals cross.
void Build_border_sides(render_piece_t* piece, double w1, double w2, double tol,
                        const flatten_view_t* view = nullptr);
// Frees the shape's lists and what they own; not the record itself.
void Release_shape(render_shape_t* shape);

// Caps (high nibble of border_style) and joins (low nibble).
enum BorderStyle : uint64_t {
  CAP_ROUND = 0x00,
  CAP_BUTT = 0x10,
  CAP_SQUARE = 0x20,
  CAP_POINTED = 0x30,
  CAP_NOTCHED = 0x40,
  CAP_ARROW = 0x50,
  CAP_ARROW_BACK = 0x60,
  JOIN_ROUND = 0x00,
  JOIN_BEVEL = 0x01,
  JOIN_MITER = 0x02,
};

// Clips and snaps the piece's border sides against its neighbours, then
// makes its caps (at open ends) and joins (towards prev) into polylines 3-22.
void generate_border(render_piece_t* piece, double w1, double w2, uint64_t style, double tol,
                     const flatten_view_t* view = nullptr);
// Stores the curve's monotone pieces in pending from slot count (at most
// 20 in all) and releases the curve; returns count plus the pieces found.
int64_t add_border_piece(render_piece_t* piece, int64_t count, SvgBaseElement* curve);

// The arc fitted to the control polygon p0 p1 p2 p3 (p1 on the start
// tangent, p2 on the end tangent); fails with "Render_imp: arc bk <= 0" or
// "Render_imp: degenerate arc".
SvgBaseElement* Fit_arc(point_t p0, point_t p1, point_t p2, point_t p3);

int64_t Double_to_int32(double v);  // truncation; INT32_MIN for NaN and out of range
int64_t Double_to_int64(double v);  // truncation; INT64_MIN for NaN and out of range

void Poly_first_point(const interpolated_t* poly, double* x, double* y);  // untouched when empty
void Poly_last_point(const interpolated_t* poly, double* x, double* y);
int64_t Cross_at_y(const interpolated_t* poly, double t, double* pos);
int64_t Cross_at_x(const interpolated_t* poly, double t, double* pos);
// The crossings of a scanline at t (polyline units) with polyline 0 of
// every piece (border 0) or polylines 1-22, sorted by pos; an odd count
// loses its closest pair to their midpoint (a single crossing is dropped).
int64_t Collect_crossings(crossing_t* buffer, const render_shape_t* shape, int64_t horizontal,
                          int64_t border, double t, double scale);
// Adds one pass of coverage (rows from-to with horizontal scanlines, else
// columns) to the H x W buffer, n x n samples per pixel, half weight.
void Fill_coverage(double* coverage, int64_t H, int64_t W, const render_shape_t* shape,
                   int64_t from, int64_t to, int64_t n, int64_t horizontal, int64_t border);
// Blends colour (bytes of a colour word) into the pixels by coverage times
// opacity.
void Composite_coverage(uint8_t* pixels, int64_t H, int64_t W, const double* coverage,
                        uint64_t colour, double opacity);

// Draws the drawing into H rows of W 4-byte pixels, n x n samples per
// pixel, base flattening tolerance t0.
void Render_imp(uint8_t* pixels, int64_t H, int64_t W, drawing_state_t* state, int64_t n,
                double t0);
// Render_imp with the tolerance of quality q (0.25 at q = 0) and n = samples.
void Render_with_quality(uint8_t* pixels, int64_t H, int64_t W, drawing_state_t* state,
                         int64_t samples, int64_t q);

// ---- The script class V_ZAVV, a plug-in linked into the engine ------------------------------

// Stores the class-name list {"V_ZAVV", null} through class_names and
// returns the method-table list {method table, 0}; the interface table is
// not used.
const uint64_t* ZavvInit(const char* const** class_names, const void* plugin_api);
// The constructor entry, whatever the index.
uint64_t ZavvGetConstructor(int64_t index);
int64_t ZavvCleanup();  // nothing to do; 0
// The native instance: three words, the first a new drawing_state_t at its
// defaults.
uint64_t ZavvConstruct();

}  // namespace zav::zavv
