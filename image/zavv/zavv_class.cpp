// V_ZAVV, the vector-graphics script class: linked into the engine as a
// plug-in (the entries ZavvInit, ZavvGetConstructor and ZavvCleanup form its
// row of the built-in plug-in table), its constructor and its 18 methods.
//
// Native instance: three words, the first the object's drawing_state_t.
// Methods check no argument: ids (their low 32 bits), codes (low 8 bits),
// sizes and addresses are used as given; only To delivers a result.
#include <cstring>

#include "image/method_form.h"
#include "image/zavv.h"

namespace zav::zavv {
namespace {

using image_detail::MethodRow;

// Word 0 of the native record is the state pointer stored by ZavvConstruct. A null record yields
// null, on which the methods that need a state return 0 before touching anything.
drawing_state_t* StateOf(uint64_t* const* args) {
  auto* instance = static_cast<uint64_t*>(image_detail::NativeRecordOf(args));
  return instance != nullptr ? reinterpret_cast<drawing_state_t*>(instance[0]) : nullptr;
}

int64_t Int_arg(uint64_t* const* args, int64_t count, int64_t i) {
  return image_detail::IntArg(args, count, i);
}

// The argument slot holds the bit pattern of a double, so the bytes are copied, not converted from
// an integer. A null slot pointer reads as 0.0.
double Float_arg(uint64_t* const* args, int64_t count, int64_t i) {
  const uint64_t* p = image_detail::ArgPointer(args, count, i);
  if (p == nullptr) return 0.0;
  double v = 0.0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A negative id wraps: -1 becomes 4294967295, which Reserve_elements refuses with a failure
// instead of growing the array.
uint64_t Id_arg(uint64_t* const* args, int64_t count, int64_t i) {
  return To_u32(static_cast<uint64_t>(Int_arg(args, count, i)));
}

#define ZAVV_METHOD(name) ZAV_ENTRY int64_t name(uint64_t* const* args, int64_t count, uint64_t* cell)
// Declares `state` in the method that uses it and returns 0 from that method when it is null, so
// it has to stand before the first use of `state`. It relies on the parameter names `args` and
// `cell`.
#define ZAVV_STATE                     \
  (void)cell;                          \
  drawing_state_t* state = StateOf(args); \
  if (state == nullptr) return 0

ZAVV_METHOD(ClearAll) {
  ZAVV_STATE;
  (void)count;
  // Frees the element array with everything its records own and restores the defaults, the overall
  // transform included. The state record itself survives, so the object can be drawn into again.
  Clear_all(state);
  return 0;
}

ZAVV_METHOD(Clear) {
  ZAVV_STATE;
  // The record goes back to its defaults in place: other ids do not shift and the state's count
  // stays as it was.
  Clear_element(state, Id_arg(args, count, 0));
  return 0;
}

ZAVV_METHOD(Load) {
  ZAVV_STATE;
  LoadBinary(state, reinterpret_cast<const uint8_t*>(Int_arg(args, count, 0)),
             static_cast<uint64_t>(Int_arg(args, count, 1)));
  return 0;
}

ZAVV_METHOD(To) {
  drawing_state_t* state = StateOf(args);
  if (state == nullptr) return 0;
  const uint64_t size = SaveBinary(state, reinterpret_cast<uint8_t*>(Int_arg(args, count, 0)),
                                   static_cast<uint64_t>(Int_arg(args, count, 1)));
  // The byte count reaches the script through the cell, while the return value stays 0 as in the
  // other methods. With no state the cell is left unwritten.
  image_detail::SetIntResult(cell, static_cast<int64_t>(size));
  return 0;
}

ZAVV_METHOD(AddElement) {
  // The command code decides how many doubles are read from the address; they are copied, so the
  // caller keeps its array. An id at or past the count raises it to id + 1: id 5 in an empty
  // drawing gives a count of 6, with elements 0 to 4 at their defaults.
  ZAVV_STATE;
  (void)Add_command(state, Id_arg(args, count, 0), static_cast<uint8_t>(Int_arg(args, count, 1)),
                    reinterpret_cast<const double*>(Int_arg(args, count, 2)));
  return 0;
}

ZAVV_METHOD(SetOutlineSize) {
  ZAVV_STATE;
  // The pointer holds only until the array next grows, because growth moves the records. Styling
  // an id this way makes room for it but does not raise the state's count, as AddElement does.
  path_element_t* element = Element_ensure(state, Id_arg(args, count, 0));
  // The script gives the full width; each side gets half, so 3.0 stores 1.5 twice.
  const double half = Float_arg(args, count, 1) * 0.5;
  element->half_width_2 = half;
  element->half_width_1 = half;
  return 0;
}

// Takes alpha from the top byte, then red, green and blue: 0x80FF4020 gives the bytes 255, 64, 32,
// 128. The masks drop sign extension, so -1 gives 255 four times.
void Unpack_colour(int64_t c, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>((c >> 16) & 0xFF);
  bytes[1] = static_cast<uint8_t>((c >> 8) & 0xFF);
  bytes[2] = static_cast<uint8_t>(c & 0xFF);
  bytes[3] = static_cast<uint8_t>((c >> 24) & 0xFF);
}

ZAVV_METHOD(SetOutlineColor) {
  ZAVV_STATE;
  uint8_t b[4];
  Unpack_colour(Int_arg(args, count, 1), b);
  Set_outline_color(state, Id_arg(args, count, 0), b[0], b[1], b[2], b[3]);
  return 0;
}

ZAVV_METHOD(SetColor) {
  ZAVV_STATE;
  uint8_t b[4];
  Unpack_colour(Int_arg(args, count, 1), b);
  Set_fill_color(state, Id_arg(args, count, 0), b[0], b[1], b[2], b[3]);
  return 0;
}

ZAVV_METHOD(Render) {
  ZAVV_STATE;
  const auto w = static_cast<int64_t>(To_u32(static_cast<uint64_t>(Int_arg(args, count, 1))));
  const auto h = static_cast<int64_t>(To_u32(static_cast<uint64_t>(Int_arg(args, count, 2))));
  // The script passes argument 1 before argument 2, but this call takes them the other way round.
  Render_with_quality(reinterpret_cast<uint8_t*>(Int_arg(args, count, 0)), h, w, state, 3, 0);
  return 0;
}

ZAVV_METHOD(FixColor) {
  (void)cell;
  auto* pixels = reinterpret_cast<uint8_t*>(Int_arg(args, count, 0));
  const uint64_t n = static_cast<uint64_t>(Int_arg(args, count, 1)) *
                     static_cast<uint64_t>(Int_arg(args, count, 2));
  // Inverts every fourth byte, so 0 becomes 255 and 200 becomes 55; a second call restores the
  // pixels. No drawing state is involved.
  for (uint64_t i = 0; i < n; ++i) pixels[4 * i + 3] = static_cast<uint8_t>(255 - pixels[4 * i + 3]);
  return 0;
}

ZAVV_METHOD(SetTransp) {
  ZAVV_STATE;
  // Replaces the 1.0 that Init_element sets.
  Element_ensure(state, Id_arg(args, count, 0))->transp = Float_arg(args, count, 1);
  return 0;
}

ZAVV_METHOD(SetBorderTransp) {
  ZAVV_STATE;
  Element_ensure(state, Id_arg(args, count, 0))->border_transp = Float_arg(args, count, 1);
  return 0;
}

ZAVV_METHOD(SetOffset) {
  ZAVV_STATE;
  path_element_t* element = Element_ensure(state, Id_arg(args, count, 0));
  // The offset is replaced, not added to, and the scale and rotation terms stay untouched.
  element->transform.tx = Float_arg(args, count, 1);
  element->transform.ty = Float_arg(args, count, 2);
  return 0;
}

ZAVV_METHOD(SetScale) {
  ZAVV_STATE;
  // Scale_rows normalises each row before multiplying, so the scale is absolute: 2 followed by 3
  // leaves 3, not 6, and the rotation is kept.
  Scale_element(state, Id_arg(args, count, 0), Float_arg(args, count, 1), Float_arg(args, count, 2));
  return 0;
}

ZAVV_METHOD(SetRot) {
  ZAVV_STATE;
  // The angle is in radians and replaces the previous one; the row lengths, which carry the scale,
  // are kept.
  Rotate_element(state, Id_arg(args, count, 0), Float_arg(args, count, 1));
  return 0;
}

ZAVV_METHOD(SetOffsetAll) {
  ZAVV_STATE;
  // Writes the transform of the whole drawing; the elements' own transforms are not changed.
  state->transform.tx = Float_arg(args, count, 0);
  state->transform.ty = Float_arg(args, count, 1);
  return 0;
}

ZAVV_METHOD(SetScaleAll) {
  ZAVV_STATE;
  Scale_all(state, Float_arg(args, count, 0), Float_arg(args, count, 1));
  return 0;
}

ZAVV_METHOD(SetRotAll) {
  ZAVV_STATE;
  Rotate_all(state, Float_arg(args, count, 0));
  return 0;
}

#undef ZAVV_STATE
#undef ZAVV_METHOD

// The null row ends the table, hence 19 slots for 18 methods; a new method needs a larger bound.
// To stands unwrapped because it writes its own result.
constexpr MethodRow kZavvMethods[19] = {
    {"int ClearAll", image_detail::NoResult<ClearAll>},
    {"int Clear int ptr", image_detail::NoResult<Clear>},
    {"int Load m_ptr ptr int ptr", image_detail::NoResult<Load>},
    {"int To m_ptr ptr int ptr", To},
    {"int AddElement int ptr int ptr m_ptr ptr", image_detail::NoResult<AddElement>},
    {"int SetOutlineSize int ptr float ptr", image_detail::NoResult<SetOutlineSize>},
    {"int SetOutlineColor int ptr int ptr", image_detail::NoResult<SetOutlineColor>},
    {"int SetColor int ptr int ptr", image_detail::NoResult<SetColor>},
    {"int Render m_ptr ptr int ptr int ptr", image_detail::NoResult<Render>},
    {"int FixColor m_ptr ptr int ptr int ptr", image_detail::NoResult<FixColor>},
    {"int SetTransp int ptr float ptr", image_detail::NoResult<SetTransp>},
    {"int SetBorderTransp int ptr float ptr", image_detail::NoResult<SetBorderTransp>},
    {"int SetOffset int ptr float ptr float ptr", image_detail::NoResult<SetOffset>},
    {"int SetScale int ptr float ptr float ptr", image_detail::NoResult<SetScale>},
    {"int SetRot int ptr float ptr float ptr", image_detail::NoResult<SetRot>},
    {"int SetOffsetAll float ptr float ptr", image_detail::NoResult<SetOffsetAll>},
    {"int SetScaleAll float ptr float ptr", image_detail::NoResult<SetScaleAll>},
    {"int SetRotAll float ptr float ptr", image_detail::NoResult<SetRotAll>},
    {nullptr, nullptr},
};

// Runs parallel to kZavvMethodTables: the name at index 0 belongs to the table at index 0, and a
// null or 0 entry closes each list.
const char* const kZavvClassNames[2] = {"V_ZAVV", nullptr};
const uint64_t kZavvMethodTables[2] = {reinterpret_cast<uint64_t>(kZavvMethods), 0};

}  // namespace

uint64_t ZavvConstruct() {
  auto* instance = static_cast<uint64_t*>(zavv_alloc(3 * sizeof(uint64_t)));
  auto* state = static_cast<drawing_state_t*>(zavv_alloc(sizeof(drawing_state_t)));
  // Must run before any method sees the state: it sets the transform to identity, and with
  // all-zero rows Scale_rows would divide by a length of 0.
  Init_drawing_state(state);
  instance[0] = reinterpret_cast<uint64_t>(state);
  instance[1] = 0;
  instance[2] = 0;
  return reinterpret_cast<uint64_t>(instance);
}

// The names go out through the pointer when one is given; the method tables are the return value.
const uint64_t* ZavvInit(const char* const** class_names, const void*) {
  if (class_names != nullptr) *class_names = kZavvClassNames;
  return kZavvMethodTables;
}

// The index is ignored because there is one class.
uint64_t ZavvGetConstructor(int64_t) { return reinterpret_cast<uint64_t>(&ZavvConstruct); }

// The tables handed out are static constants, so there is nothing to release.
int64_t ZavvCleanup() { return 0; }

}  // namespace zav::zavv
