// The PNG binding's private parts: the control record of libpng's simplified
// interface and the binding state, with the reset the tests use to bind
// another library file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav::image_detail {

// libpng 1.6's png_image, the control record of one simplified read or
// write. The engine zeroes it, sets version and format, reads width and
// height after a read begins and sets them before a write; libpng owns the
// rest.
struct PngImage {
  void* opaque;
  uint32_t version;
  uint32_t width;
  uint32_t height;
  uint32_t format;
  uint32_t flags;
  uint32_t colormap_entries;
  uint32_t warning_or_error;
  char message[64];
};
static_assert(offsetof(PngImage, version) == 8 && offsetof(PngImage, width) == 12);
static_assert(offsetof(PngImage, height) == 16 && offsetof(PngImage, format) == 20);
static_assert(offsetof(PngImage, message) == 36 && sizeof(PngImage) == 104);

constexpr uint32_t kPngImageVersion = 1;  // PNG_IMAGE_VERSION
// PNG_FORMAT_BGRA: PNG_FORMAT_FLAG_COLOR (2) | PNG_FORMAT_FLAG_BGR (16) |
// PNG_FORMAT_FLAG_ALPHA (1): bytes blue, green, red, alpha.
constexpr uint32_t kPngFormatBgra = 19;
// PNG_IMAGE_FLAG_16BIT_sRGB: 16-bit samples of a file that names no gamma are
// sRGB values, not linear ones.
constexpr uint32_t kPngImageFlag16BitSrgb = 4;

// The file name of libpng, looked for in the lib folder beside the
// executable and then on the loader's path.
constexpr const char* kPngLibraryName = "libpng16.so.16";

// Forgets the binding, so that the next PNG operation loads the library
// named file_name (the lib folder first, then the loader's path; an
// absolute name is tried as it stands) and may report again. The library
// loaded before stays loaded. For tests.
void PngBindResetForTests(const char* file_name);

}  // namespace zav::image_detail
