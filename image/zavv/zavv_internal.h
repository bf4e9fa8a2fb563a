// The vector-graphics helpers below the interface of image/zavv.h: the
// element buffer's field readers and writers, the root solvers and the sort
// of the resampler, and the steps of border clipping.
#pragma once

#include <cstdint>

#include "image/zavv.h"

namespace zav::zavv {

// ---- Element buffer fields (any alignment, little-endian) ---------------------------------

void Put_u32(uint8_t* at, uint64_t value);  // the low 32 bits
uint64_t Get_u32(const uint8_t* at);
void Put_f64(uint8_t* at, double value);
double Get_f64(const uint8_t* at);

// Copies n bytes to buffer + position when the buffer is given and
// position + n <= capacity; returns position + n in every case.
uint64_t Put_bytes(uint8_t* buffer, uint64_t position, uint64_t capacity, const void* source,
                   uint64_t n);
// Fails with "LoadBinary: past the end" when position + n > size; returns
// position + n.
uint64_t Need_bytes(uint64_t position, uint64_t n, uint64_t size);
// A new zavv_alloc block holding the n bytes at buffer + position.
uint8_t* Copy_block(const uint8_t* buffer, uint64_t position, uint64_t n);

void Put_state_header(const drawing_state_t* state, uint8_t* header);  // 88 bytes
void Get_state_header(drawing_state_t* state, const uint8_t* header);
void Put_element_header(const path_element_t* element, uint8_t* header);  // 112 bytes
void Get_element_header(path_element_t* element, const uint8_t* header);

// ---- Pseudo-angles ------------------------------------------------------------------------

// a reduced into [-1, 1] by whole multiples of 2 (values below -1 land in
// [-1, 1), values above 1 in (-1, 1]); NaN for a value that is not finite.
double Reduce_pseudo_angle(double a);

// ---- Resampling ---------------------------------------------------------------------------

constexpr int64_t kCandidateSlots = 16;

// Sorts the 16 candidates, then cuts the segment between each pair of
// neighbours inside (1e-9, 0.999999999); returns the pieces found, storing
// at most capacity.
int64_t Split_at_parameters(const SvgBaseElement* segment, double* table,
                            SvgBaseElement** out, int64_t capacity);
void Sort_parameters(double* table);
void Merge_sort_doubles(double* values, int64_t n, double* scratch);
int64_t Compare_doubles(double a, double b);
// Real roots of c0 + c1 t + c2 t^2 (+ c3 t^3); only the roots reported are
// written. Status 0, or that of Check_coefficients (no roots).
int64_t Solve_cubic(const double* c, double* roots, int64_t* count);
int64_t Solve_quadratic(const double* c, double* roots, int64_t* count);
// 0 when all n values are usable; 1 at the first NaN; 2 at the first value
// beyond +-float_max.
int64_t Check_coefficients(const double* values, int64_t n);
int64_t Within_float_range(double x);
int64_t Not_nan(double x);

// ---- Border clipping ----------------------------------------------------------------------

int64_t to_int32_wrap(double x);
int64_t int_point_in_box(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px,
                         int64_t py);
// Tries the segments of B next to its candidate points against p-q in
// ascending order; 1 with the first crossing in the outputs, else 0 with
// them untouched.
int64_t find_crossing(const interpolated_t* b, const uint8_t* flags_b, int64_t all_b, point_t p,
                      point_t q, int64_t a_index, int64_t* out_a, int64_t* out_b, double* out_x,
                      double* out_y);
// Keeps the polyline's tail from segment i (tail not 0) or its head up to
// it, with (x, y) as the new end.
void cut_polyline(interpolated_t* polyline, int64_t i, int64_t tail, double x, double y);

}  // namespace zav::zavv
