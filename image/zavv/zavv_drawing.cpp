// The drawing state and its element records: defaults, the growth of the
// three arrays (element records, command bytes, coordinates), appending path
// commands, colours, the transform setters and clearing.
//
// Every array comes from zavv_alloc, so the slots beyond a count read as
// zero, and grows until its capacity is strictly above the need: 16 entries
// first, then by the square root of the capacity each step. The steps are
// counted here without making the arrays in between, so one growth copies
// the array once however many steps it takes; the capacity reached is the
// same. Ids are unsigned 32-bit numbers.
#include <cmath>
#include <cstring>

#include "image/zavv.h"
#include "platform/platform.h"

namespace zav::zavv {

namespace {

constexpr uint64_t kFirstCapacity = 16;
constexpr uint64_t kMaxCapacity = 0xFFFFFFFFull;  // capacities are 32-bit values

// The capacity the growth rule reaches from cap for need: 16 when the array
// does not exist, then cap + sqrt(cap) cut toward zero, until it exceeds the
// need. A need of 2^32 - 1 or more cannot be exceeded by a 32-bit capacity
// and fails with too_large; a step past 2^32 - 1 stops there, which exceeds
// every need that is left.
uint64_t Grown_capacity(uint64_t cap, bool exists, uint64_t need, const char* too_large) {
  if (need >= kMaxCapacity) zavv_fail(too_large);
  while (cap < need + 1) {
    if (!exists || cap == 0) {
      cap = kFirstCapacity;
      exists = true;
      continue;
    }
    const double old = static_cast<double>(cap);
    const uint64_t next = static_cast<uint64_t>(old + std::sqrt(old));
    cap = next > kMaxCapacity ? kMaxCapacity : next;
  }
  return cap;
}

// Moves `used` bytes of an array into a new zero block of `bytes` bytes and
// frees the old one.
void* Regrow(void* old, uint64_t used, uint64_t bytes) {
  void* fresh = zavv_alloc(bytes);
  if (old != nullptr) {
    std::memcpy(fresh, old, used);
    zavv_free(old);
  }
  return fresh;
}

void Free_element_arrays(path_element_t* element) {
  zavv_free(element->cmds);
  zavv_free(element->coords);
  zavv_free(element->block_c);
  zavv_free(element->block_d);
}

// The bytes red, green, blue, alpha in memory order.
uint64_t Color_word(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  return static_cast<uint64_t>(red) | static_cast<uint64_t>(green) << 8 |
         static_cast<uint64_t>(blue) << 16 | static_cast<uint64_t>(alpha) << 24;
}

void Scale_rows(transform_t* m, double sx, double sy) {
  const double l1 = std::sqrt(m->a * m->a + m->b * m->b);
  const double l2 = std::sqrt(m->c * m->c + m->d * m->d);
  m->a = (m->a / l1) * sx;
  m->b = (m->b / l1) * sx;
  m->c = (m->c / l2) * sy;
  m->d = (m->d / l2) * sy;
}

void Rotate_rows(transform_t* m, double angle) {
  const double l1 = std::sqrt(m->a * m->a + m->b * m->b);
  const double l2 = std::sqrt(m->c * m->c + m->d * m->d);
  const double cs = std::cos(angle);
  const double sn = std::sin(angle);
  m->a = cs * l1;
  m->b = sn * l1;
  m->d = cs * l2;
  m->c = (0 - sn) * l2;
}

}  // namespace

void Init_drawing_state(drawing_state_t* state) {
  platform_memset(state, 0, sizeof *state);
  state->tag = kZavvTag;
  state->transform.a = 1.0;
  state->transform.d = 1.0;
}

void Init_element(path_element_t* element) {
  platform_memset(element, 0, sizeof *element);
  element->transp = 1.0;
  element->border_transp = 1.0;
  element->transform.a = 1.0;
  element->transform.d = 1.0;
}

path_element_t* New_element_array(uint64_t n) {
  if (n > UINT64_MAX / sizeof(path_element_t)) zavv_fail("zavv_alloc: out of memory");
  auto* records = static_cast<path_element_t*>(zavv_alloc(n * sizeof(path_element_t)));
  for (uint64_t i = 0; i < n; ++i) Init_element(&records[i]);
  return records;
}

path_element_t* Element_at(drawing_state_t* state, uint64_t i) { return state->elements + i; }

double Element_coord(const path_element_t* element, uint64_t i) {
  return i < element->coord_cap ? element->coords[i] : 0.0;
}

void Reserve_elements(drawing_state_t* state, uint64_t id) {
  const uint64_t need = To_u32(id);
  if (state->capacity > need) return;
  const uint64_t cap = Grown_capacity(state->capacity, state->elements != nullptr, need,
                                      "Reserve_elements: too large");
  path_element_t* fresh = New_element_array(cap);
  if (state->elements != nullptr) {
    std::memcpy(fresh, state->elements, state->capacity * sizeof(path_element_t));
    zavv_free(state->elements);
  }
  state->elements = fresh;
  state->capacity = cap;
}

path_element_t* Element_ensure(drawing_state_t* state, uint64_t id) {
  Reserve_elements(state, id);
  return Element_at(state, To_u32(id));
}

void Reserve_commands(drawing_state_t* state, uint64_t id, uint64_t n) {
  path_element_t* element = Element_ensure(state, id);
  if (element->cmd_cap > n) return;
  const uint64_t cap = Grown_capacity(element->cmd_cap, element->cmds != nullptr, n,
                                      "Reserve_commands: too large");
  element->cmds = static_cast<uint8_t*>(Regrow(element->cmds, element->cmd_cap, cap));
  element->cmd_cap = cap;
}

void Reserve_coords(drawing_state_t* state, uint64_t id, uint64_t n) {
  path_element_t* element = Element_ensure(state, id);
  if (element->coord_cap > n) return;
  const uint64_t cap = Grown_capacity(element->coord_cap, element->coords != nullptr, n,
                                      "Reserve_coords: too large");
  element->coords = static_cast<double*>(
      Regrow(element->coords, element->coord_cap * sizeof(double), cap * sizeof(double)));
  element->coord_cap = cap;
}

path_element_t* Add_command(drawing_state_t* state, uint64_t id, uint8_t code,
                            const double* coords) {
  id = To_u32(id);
  path_element_t* element = Element_ensure(state, id);
  if (id >= state->count) state->count = To_u32(id + 1);
  const uint64_t n = static_cast<uint64_t>(Path_cmd_arg_count(code));
  Reserve_commands(state, id, element->cmd_count + 1);
  Reserve_coords(state, id, element->coord_count + n);
  element->cmds[element->cmd_count] = code;
  element->cmd_count = To_u32(element->cmd_count + 1);
  if (n > 0) std::memcpy(element->coords + element->coord_count, coords, n * sizeof(double));
  element->coord_count = To_u32(element->coord_count + n);
  return element;
}

void Set_fill_color(drawing_state_t* state, uint64_t id, uint8_t red, uint8_t green,
                    uint8_t blue, uint8_t alpha) {
  Element_ensure(state, id)->fill_color = Color_word(red, green, blue, alpha);
}

void Set_outline_color(drawing_state_t* state, uint64_t id, uint8_t red, uint8_t green,
                       uint8_t blue, uint8_t alpha) {
  Element_ensure(state, id)->outline_color = Color_word(red, green, blue, alpha);
}

void Scale_all(drawing_state_t* state, double sx, double sy) {
  Scale_rows(&state->transform, sx, sy);
}

void Scale_element(drawing_state_t* state, uint64_t id, double sx, double sy) {
  Scale_rows(&Element_ensure(state, id)->transform, sx, sy);
}

void Rotate_all(drawing_state_t* state, double angle) { Rotate_rows(&state->transform, angle); }

void Rotate_element(drawing_state_t* state, uint64_t id, double angle) {
  Rotate_rows(&Element_ensure(state, id)->transform, angle);
}

void Clear_element(drawing_state_t* state, uint64_t id) {
  if (state->elements == nullptr || state->capacity == 0) return;
  path_element_t* element = Element_ensure(state, id);
  Free_element_arrays(element);
  Init_element(element);
}

void Clear_all(drawing_state_t* state) {
  if (state->elements != nullptr && state->capacity != 0) {
    for (uint64_t i = 0; i < state->capacity; ++i) {
      Free_element_arrays(&state->elements[i]);
      Init_element(&state->elements[i]);
    }
  }
  zavv_free(state->elements);
  zavv_free(state->block_a);
  zavv_free(state->block_b);
  Init_drawing_state(state);
}

}  // namespace zav::zavv
