// The element buffer: the byte form of a drawing that V_ZAVV::To writes and
// V_ZAVV::Load reads (the layout is drawn in image/zavv.h).
//
// Writing never fails: every part goes through Put_bytes, which copies only
// what fits whole and always advances the position, so a short buffer gets a
// prefix of the full one and the result is the size the whole buffer needs.
// Reading checks the whole buffer against its size before it allocates or
// changes anything, so no announced count can make it read past the buffer
// or allocate more than the buffer could describe, and a failed load leaves
// the drawing as it was.
#include <cstring>
#include <initializer_list>

#include "image/zavv/zavv_internal.h"
#include "image/zavv.h"

namespace zav::zavv {

namespace {

// Buffer header offsets.
constexpr uint64_t kHdrTag = 0;
constexpr uint64_t kHdrWord1 = 4;
constexpr uint64_t kHdrWord2 = 8;
constexpr uint64_t kHdrTotalSize = 12;
constexpr uint64_t kHdrWord3 = 16;
constexpr uint64_t kHdrWord4 = 20;
constexpr uint64_t kHdrWord5 = 24;
constexpr uint64_t kHdrTransform = 28;  // six doubles
constexpr uint64_t kHdrBlockALen = 76;
constexpr uint64_t kHdrBlockBLen = 80;
constexpr uint64_t kHdrCount = 84;
static_assert(kHdrCount + 4 == kBufferHeaderBytes);

// Element header offsets.
constexpr uint64_t kElLength = 0;
constexpr uint64_t kElBorderStyle = 4;
constexpr uint64_t kElHalfWidth1 = 8;
constexpr uint64_t kElHalfWidth2 = 16;
constexpr uint64_t kElTransp = 24;
constexpr uint64_t kElFillColor = 32;
constexpr uint64_t kElBorderTransp = 36;
constexpr uint64_t kElOutlineColor = 44;
constexpr uint64_t kElTransform = 48;  // six doubles
constexpr uint64_t kElBlockCLen = 96;
constexpr uint64_t kElBlockDLen = 100;
constexpr uint64_t kElCmdCount = 104;
constexpr uint64_t kElCoordCount = 108;
static_assert(kElCoordCount + 4 == kElementHeaderBytes);

// The fields of the two headers besides their transforms, so that writer
// and reader share one list: 32-bit words, and the element's doubles.
template <typename Record>
struct WordField {
  uint64_t offset;
  uint64_t Record::*member;
};
struct RealField {
  uint64_t offset;
  double path_element_t::*member;
};

constexpr WordField<drawing_state_t> kStateWords[] = {
    {kHdrTag, &drawing_state_t::tag},
    {kHdrWord1, &drawing_state_t::word1},
    {kHdrWord2, &drawing_state_t::word2},
    {kHdrTotalSize, &drawing_state_t::total_size},
    {kHdrWord3, &drawing_state_t::word3},
    {kHdrWord4, &drawing_state_t::word4},
    {kHdrWord5, &drawing_state_t::word5},
    {kHdrBlockALen, &drawing_state_t::block_a_len},
    {kHdrBlockBLen, &drawing_state_t::block_b_len},
    {kHdrCount, &drawing_state_t::count},
};

constexpr WordField<path_element_t> kElementWords[] = {
    {kElLength, &path_element_t::length},
    {kElBorderStyle, &path_element_t::border_style},
    {kElFillColor, &path_element_t::fill_color},
    {kElOutlineColor, &path_element_t::outline_color},
    {kElBlockCLen, &path_element_t::block_c_len},
    {kElBlockDLen, &path_element_t::block_d_len},
    {kElCmdCount, &path_element_t::cmd_count},
    {kElCoordCount, &path_element_t::coord_count},
};

constexpr RealField kElementReals[] = {
    {kElHalfWidth1, &path_element_t::half_width_1},
    {kElHalfWidth2, &path_element_t::half_width_2},
    {kElTransp, &path_element_t::transp},
    {kElBorderTransp, &path_element_t::border_transp},
};

// The smallest buffer whose total size the writer fixes up (tag and size).
constexpr uint64_t kSizeFixupBytes = 16;

void Put_transform(uint8_t* at, const transform_t& m) {
  Put_f64(at + 0, m.a);
  Put_f64(at + 8, m.b);
  Put_f64(at + 16, m.tx);
  Put_f64(at + 24, m.c);
  Put_f64(at + 32, m.d);
  Put_f64(at + 40, m.ty);
}

void Get_transform(const uint8_t* at, transform_t* m) {
  m->a = Get_f64(at + 0);
  m->b = Get_f64(at + 8);
  m->tx = Get_f64(at + 16);
  m->c = Get_f64(at + 24);
  m->d = Get_f64(at + 32);
  m->ty = Get_f64(at + 40);
}

// Reads one announced block: bounds it, copies it and advances pos.
template <typename T>
T* Read_block(const uint8_t* buffer, uint64_t* pos, uint64_t bytes, uint64_t total) {
  const uint64_t end = Need_bytes(*pos, bytes, total);
  T* block = reinterpret_cast<T*>(Copy_block(buffer, *pos, bytes));
  *pos = end;
  return block;
}

}  // namespace

void Put_u32(uint8_t* at, uint64_t value) {
  const uint32_t low = static_cast<uint32_t>(value);
  std::memcpy(at, &low, 4);
}

uint64_t Get_u32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

void Put_f64(uint8_t* at, double value) { std::memcpy(at, &value, 8); }

double Get_f64(const uint8_t* at) {
  double value;
  std::memcpy(&value, at, 8);
  return value;
}

uint64_t Put_bytes(uint8_t* buffer, uint64_t position, uint64_t capacity, const void* source,
                   uint64_t n) {
  if (buffer != nullptr && position <= capacity && n <= capacity - position && n != 0) {
    std::memcpy(buffer + position, source, n);
  }
  return position + n;
}

uint64_t Need_bytes(uint64_t position, uint64_t n, uint64_t size) {
  if (position > size || n > size - position) zavv_fail("LoadBinary: past the end");
  return position + n;
}

uint8_t* Copy_block(const uint8_t* buffer, uint64_t position, uint64_t n) {
  auto* block = static_cast<uint8_t*>(zavv_alloc(n));
  std::memcpy(block, buffer + position, n);
  return block;
}

void Put_state_header(const drawing_state_t* state, uint8_t* header) {
  for (const WordField<drawing_state_t>& f : kStateWords) {
    Put_u32(header + f.offset, state->*f.member);
  }
  Put_u32(header + kHdrTag, kZavvTag);
  Put_transform(header + kHdrTransform, state->transform);
}

void Get_state_header(drawing_state_t* state, const uint8_t* header) {
  for (const WordField<drawing_state_t>& f : kStateWords) {
    state->*f.member = Get_u32(header + f.offset);
  }
  Get_transform(header + kHdrTransform, &state->transform);
}

void Put_element_header(const path_element_t* element, uint8_t* header) {
  for (const WordField<path_element_t>& f : kElementWords) {
    Put_u32(header + f.offset, element->*f.member);
  }
  for (const RealField& f : kElementReals) Put_f64(header + f.offset, element->*f.member);
  Put_transform(header + kElTransform, element->transform);
}

void Get_element_header(path_element_t* element, const uint8_t* header) {
  for (const WordField<path_element_t>& f : kElementWords) {
    element->*f.member = Get_u32(header + f.offset);
  }
  for (const RealField& f : kElementReals) element->*f.member = Get_f64(header + f.offset);
  Get_transform(header + kElTransform, &element->transform);
}

// Steps: the header, blocks A and B, each element with its header, blocks,
// commands and coordinates; then each element's length word and the total
// size, fixed up in place where their bytes fit.
uint64_t SaveBinary(const drawing_state_t* state, uint8_t* buffer, uint64_t capacity) {
  uint8_t header[kBufferHeaderBytes];
  Put_state_header(state, header);
  uint64_t pos = Put_bytes(buffer, 0, capacity, header, kBufferHeaderBytes);
  pos = Put_bytes(buffer, pos, capacity, state->block_a, state->block_a_len);
  pos = Put_bytes(buffer, pos, capacity, state->block_b, state->block_b_len);
  for (uint64_t id = 0; id < state->count; ++id) {
    const path_element_t* element = &state->elements[id];
    const uint64_t start = pos;
    uint8_t element_header[kElementHeaderBytes];
    Put_element_header(element, element_header);
    pos = Put_bytes(buffer, pos, capacity, element_header, kElementHeaderBytes);
    pos = Put_bytes(buffer, pos, capacity, element->block_c, element->block_c_len);
    pos = Put_bytes(buffer, pos, capacity, element->block_d, element->block_d_len);
    pos = Put_bytes(buffer, pos, capacity, element->cmds, element->cmd_count);
    pos = Put_bytes(buffer, pos, capacity, element->coords, element->coord_count * sizeof(double));
    if (buffer != nullptr && start <= capacity && capacity - start >= 4) {
      Put_u32(buffer + start + kElLength, pos - start);
    }
  }
  if (buffer != nullptr && capacity >= kSizeFixupBytes) {
    Put_u32(buffer + kHdrTotalSize, pos);
    Put_u32(buffer + kHdrTag, kZavvTag);
  }
  return pos;
}

// Walks the buffer's structure without reading anything into the drawing:
// 1. the header must fit the size given; 2. its total size must not exceed
// the size given and bounds everything after; 3. blocks A and B; 4. the
// elements it announces must fit in the bytes left (each needs its header)
// before any of them is looked at; 5. every element header, then its blocks,
// commands and coordinates. Each part is checked before the next is read,
// so the first short part is the one reported.
static void Check_buffer(const uint8_t* buffer, uint64_t size) {
  Need_bytes(0, kBufferHeaderBytes, To_u32(size));
  const uint64_t total = Get_u32(buffer + kHdrTotalSize);
  if (total > size) zavv_fail("LoadBinary: size");
  uint64_t pos = kBufferHeaderBytes;
  for (const uint64_t field : {kHdrBlockALen, kHdrBlockBLen}) {
    const uint64_t length = Get_u32(buffer + field);
    if (length != 0) pos = Need_bytes(pos, length, total);
  }
  const uint64_t count = Get_u32(buffer + kHdrCount);
  if (count == 0) return;
  if (pos > total || count > (total - pos) / kElementHeaderBytes) {
    zavv_fail("LoadBinary: past the end");
  }
  for (uint64_t id = 0; id < count; ++id) {
    pos = Need_bytes(pos, kElementHeaderBytes, total);
    const uint8_t* header = buffer + pos - kElementHeaderBytes;
    const uint64_t parts[] = {Get_u32(header + kElBlockCLen), Get_u32(header + kElBlockDLen),
                              Get_u32(header + kElCmdCount),
                              Get_u32(header + kElCoordCount) * sizeof(double)};
    for (const uint64_t bytes : parts) {
      if (bytes != 0) pos = Need_bytes(pos, bytes, total);
    }
  }
}

// Replaces the drawing by the buffer's. The whole buffer is checked before
// the drawing is touched, so a failed load leaves the drawing as it was and
// allocates nothing; then what the drawing held is released and the
// buffer's header, blocks and elements are copied in, each array's capacity
// equal to its count.
void LoadBinary(drawing_state_t* state, const uint8_t* buffer, uint64_t size) {
  Check_buffer(buffer, size);
  Clear_all(state);
  Get_state_header(state, buffer);
  uint64_t pos = kBufferHeaderBytes;
  const uint64_t total = state->total_size;

  if (state->block_a_len != 0) {
    state->block_a = Read_block<uint8_t>(buffer, &pos, state->block_a_len, total);
    state->block_a_cap = state->block_a_len;
  }
  if (state->block_b_len != 0) {
    state->block_b = Read_block<uint8_t>(buffer, &pos, state->block_b_len, total);
    state->block_b_cap = state->block_b_len;
  }
  if (state->count == 0) return;

  state->elements = New_element_array(state->count);
  state->capacity = state->count;
  for (uint64_t id = 0; id < state->count; ++id) {
    path_element_t* element = &state->elements[id];
    Get_element_header(element, buffer + pos);
    pos += kElementHeaderBytes;
    if (element->block_c_len != 0) {
      element->block_c = Read_block<uint8_t>(buffer, &pos, element->block_c_len, total);
      element->block_c_cap = element->block_c_len;
    }
    if (element->block_d_len != 0) {
      element->block_d = Read_block<uint8_t>(buffer, &pos, element->block_d_len, total);
      element->block_d_cap = element->block_d_len;
    }
    if (element->cmd_count != 0) {
      element->cmds = Read_block<uint8_t>(buffer, &pos, element->cmd_count, total);
      element->cmd_cap = element->cmd_count;
    }
    if (element->coord_count != 0) {
      element->coords =
          Read_block<double>(buffer, &pos, element->coord_count * sizeof(double), total);
      element->coord_cap = element->coord_count;
    }
  }
}

}  // namespace zav::zavv
