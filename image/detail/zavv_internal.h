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

}  // namespace zav::zavv
