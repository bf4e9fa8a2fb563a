// The script class V_PNG: PNG files and PNG bytes in memory to bare pixel
// blocks, and pixel blocks to PNG files, through the PNG reader and writer.
//
// The class keeps no state: its constructor returns the fixed body 23 and
// no method reads the object. A block that Read or ReadFromMem returns is
// the caller's page block (scripts give it back with free_buf). The width
// and height arguments are written only when a block comes back.
#include "image/method_form.h"
#include "image/image.h"

namespace zav {
namespace image_detail {
namespace {

constexpr uint64_t kPngObjectBody = 23;

// The text of a string argument, or null when it has none (no text
// pointer, or the all-ones marker of an invalid string).
const char* StringArgText(uint64_t* const* args, int64_t count, int64_t i) {
  const auto* s = reinterpret_cast<const StringSlot*>(ArgPointer(args, count, i));
  if (s == nullptr) return nullptr;
  const uint64_t buffer = SlotBuffer(s);
  if (StrNoBuffer(buffer)) return nullptr;
  return reinterpret_cast<const char*>(buffer);
}

// Stores the decoded size into the width and height arguments i and i + 1.
void StoreSize(uint64_t* const* args, int64_t count, int64_t i, int64_t width, int64_t height) {
  if (uint64_t* w = ArgPointer(args, count, i)) *w = static_cast<uint64_t>(width);
  if (uint64_t* h = ArgPointer(args, count, i + 1)) *h = static_cast<uint64_t>(height);
}

ZAV_ENTRY uint64_t PngConstruct() { return kPngObjectBody; }

// (file name, width out, height out) -> the pixel block, or 0.
ZAV_ENTRY int64_t PngRead(uint64_t* const* args, int64_t count, uint64_t* cell) {
  int64_t width = 0;
  int64_t height = 0;
  uint32_t* block = nullptr;
  if (const char* name = StringArgText(args, count, 0))
    block = PngDecode(name, nullptr, 0, &width, &height);
  if (block != nullptr) StoreSize(args, count, 1, width, height);
  SetAddressResult(cell, block);
  return 0;
}

// (block, length, width out, height out) -> the pixel block, or 0. The
// length must not run past the block; the reader refuses a null block.
ZAV_ENTRY int64_t PngReadFromMem(uint64_t* const* args, int64_t count, uint64_t* cell) {
  int64_t width = 0;
  int64_t height = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(IntArg(args, count, 0));
  const auto length = static_cast<uint64_t>(IntArg(args, count, 1));
  uint32_t* block = PngDecode(nullptr, data, length, &width, &height);
  if (block != nullptr) StoreSize(args, count, 2, width, height);
  SetAddressResult(cell, block);
  return 0;
}

// (file name, block, width, height) -> 1 when the file was written, else 0.
// The block must hold width x height words.
ZAV_ENTRY int64_t PngWriteMethod(uint64_t* const* args, int64_t count, uint64_t* cell) {
  SetIntResult(cell, 0);
  const char* name = StringArgText(args, count, 0);
  if (name == nullptr) return 0;
  const auto* pixels = reinterpret_cast<const uint32_t*>(IntArg(args, count, 1));
  SetIntResult(cell, PngWrite(name, pixels, IntArg(args, count, 2), IntArg(args, count, 3)));
  return 0;
}

const MethodRow kPngMethods[] = {
    {"m_ptr Read string ptr int ptr int ptr", PngRead},
    {"m_ptr ReadFromMem m_ptr ptr int ptr int ptr int ptr", PngReadFromMem},
    {"int Write string ptr m_ptr ptr int ptr int ptr", PngWriteMethod},
    {nullptr, nullptr},
};

}  // namespace
}  // namespace image_detail

const BinaryClassDesc* PngClassDescriptor() {
  static const BinaryClassDesc desc =
      image_detail::MakeClassDesc("V_PNG", image_detail::PngConstruct, image_detail::kPngMethods);
  return &desc;
}

}  // namespace zav
