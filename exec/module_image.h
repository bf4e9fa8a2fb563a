// The compiled module image: the layout of its 208-byte header and the one
// reader through which the executive (and the front end's import of shared
// classes) reads it.
//
// Contract: image words are packed little-endian and not always 8-byte
// aligned, so every read copies its bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace zav {

// A compiled image starts with a 208-byte header of 64-bit little-endian
// words; its code area runs from byte 208 up to the initialised data:
//
//   0      208            208 + 16p      + prefix          data offset
//   |header|initial-value pairs|code prefix|code ... tables |data ...
//
// The link step copies the code area into executable memory; the data stay
// in the image.
constexpr uint64_t kImageHeaderBytes = 208;
constexpr uint64_t kImageGlobDataSizeAt = 0x08;   // bytes of the module's globals
constexpr uint64_t kImageInitPairsAt = 0x10;     // initial-value pairs {value, data offset}
constexpr uint64_t kImageFuncCountAt = 0x38;     // entries of the function directory
constexpr uint64_t kImageDllCountAt = 0x40;
constexpr uint64_t kImageDllListAt = 0x48;
constexpr uint64_t kImageFuncRecordsAt = 0x50;   // the function descriptors
constexpr uint64_t kImageFuncDirAt = 0x58;       // the function directory
constexpr uint64_t kImageSharedCountAt = 0x60;   // shared-global list (also the global
constexpr uint64_t kImageSharedListAt = 0x68;    // variable descriptors)
constexpr uint64_t kImageCodePrefixAt = 0x70;    // bytes of code prefix after the pairs
constexpr uint64_t kImageDataAt = 0x78;          // the initialised data
constexpr uint64_t kImageDataSizeAt = 0x80;
constexpr uint64_t kImageLinkedFlagsAt = 0x88;   // bytes of a data instance's linked flags
constexpr uint64_t kImageExtLocDataSizeAt = 0x90; // bytes of the external-location data
constexpr uint64_t kImageClassCountAt = 0x98;
constexpr uint64_t kImageClassListCountAt = 0xa0;
constexpr uint64_t kImageClassListAt = 0xa8;
constexpr uint64_t kImageCodeSizeAt = 0xb0;
constexpr uint64_t kImageDataFixAt = 0xc0;       // data-fix list (offsets into the data)
constexpr uint64_t kImageDataFixCountAt = 0xc8;

// The 64-bit header word of an image at byte offset `at`.
inline uint64_t ImageWord(uint64_t image, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(image + at), 8);
  return v;
}

}  // namespace zav
