// Helpers of the image tests: calling class methods the way the executive
// does, and building GIF streams byte by byte (with an LZW encoder, or
// with the codes of a raster given one by one).
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "memory/memory.h"
#include "text/text.h"

namespace image_test {

// A result cell preset with a marker in every word, so a test sees which
// words a method wrote.
constexpr uint64_t kUntouched = 0x5EED5EED5EED5EEDull;
struct Cell {
  std::array<uint64_t, 12> words;
  Cell() { words.fill(kUntouched); }
  uint64_t Value() const { return words[3]; }
};

// An object of a native class as the executive makes it: a body whose word
// 2 holds what the class's constructor entry returned.
class ScriptObject {
 public:
  explicit ScriptObject(const zav::BinaryClassDesc* desc) : desc_(desc) {
    body_[2] = reinterpret_cast<uint64_t (*)()>(desc->Constructor)();
  }
  uint64_t Native() const { return body_[2]; }
  zav::ImgBuf* Record() const { return reinterpret_cast<zav::ImgBuf*>(body_[2]); }
  uint64_t* Body() { return body_; }

  // The signature text of method number (from 1).
  const char* Signature(int number) const {
    return reinterpret_cast<const char*>(desc_->Methods[2 * (number - 1)]);
  }

  // Calls method number with one pointer per argument, like the executive:
  // word 2 of the block the object, the arguments from word 4.
  Cell Call(int number, std::vector<uint64_t*> arguments = {}, Cell cell = Cell()) {
    std::vector<uint64_t*> block(4 + arguments.size(), nullptr);
    block[2] = body_;
    for (size_t i = 0; i < arguments.size(); ++i) block[4 + i] = arguments[i];
    auto entry = reinterpret_cast<ScriptBuiltin>(desc_->Methods[2 * (number - 1) + 1]);
    const int64_t r = entry(block.data(), static_cast<int64_t>(arguments.size()), cell.words.data());
    EXPECT_EQ(r, 0) << "every method returns 0: " << Signature(number);
    return cell;
  }

 private:
  const zav::BinaryClassDesc* desc_;
  uint64_t body_[5] = {};
};

// V_ImgOp's method numbers used by the tests.
enum ImgOpMethod {
  kPrepareBuf = 1,
  kGetBuf = 9,
  kGetBufAndClear = 10,
  kGetWidth = 11,
  kGetHeight = 12,
  kSetImgBuf = 40,
  kClear = 42,
  kCreateImgBuf = 52,
  kGetEditBuf = 55,
};

// A page block owned by a test.
struct PageBlock {
  void* p;
  explicit PageBlock(void* block) : p(block) {}
  ~PageBlock() {
    if (p != nullptr) Release();
  }
  void Release() {
    (void)PgMemoryFree(p);
    p = nullptr;
  }
  const uint32_t* Words() const { return static_cast<const uint32_t*>(p); }
};

// Sets the page allocator up, so that PgOpCount counts only what a test
// does from then on.
inline void WarmPageAllocator() { (void)PgMemoryFree(PgMemoryAlloc(1)); }

// ---- GIF streams -------------------------------------------------------------------------

// Bytes of a code stream, least significant bit first, each code of its
// own width.
inline std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& codes) {
  std::vector<uint8_t> out;
  uint64_t bits = 0;
  int count = 0;
  for (const auto& [code, width] : codes) {
    bits |= static_cast<uint64_t>(code) << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out.push_back(static_cast<uint8_t>(bits & 0xFF));
  return out;
}

// A plain GIF LZW encoder: a clear code first, the end code last. When the
// table is full it sends a clear code and starts over, or, with
// clear_when_full false, goes on with the full table at 12 bits.
inline std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& indices, int min_size,
                                      bool clear_when_full = true) {
  const int clear = 1 << min_size;
  const int end = clear + 1;
  std::vector<std::pair<int, int>> codes;
  int width = min_size + 1;
  int next = clear + 2;
  // dictionary: (prefix code, byte) -> code
  std::vector<std::array<int, 256>> table(4096);
  auto reset = [&] {
    for (auto& row : table) row.fill(-1);
    width = min_size + 1;
    next = clear + 2;
  };
  reset();
  codes.push_back({clear, width});
  int current = -1;
  for (const uint8_t byte : indices) {
    if (current == -1) {
      current = byte;
      continue;
    }
    const int found = table[current][byte];
    if (found != -1) {
      current = found;
      continue;
    }
    codes.push_back({current, width});
    if (next < 4096) {
      table[current][byte] = next;
      // The decoder adds its entry one code later, so it widens when the
      // entry after this one no longer fits.
      if (next == (1 << width) && width < 12) width += 1;
      next += 1;
    } else if (clear_when_full) {
      codes.push_back({clear, width});
      reset();
    }
    current = byte;
  }
  if (current != -1) codes.push_back({current, width});
  codes.push_back({end, width});
  return PackCodes(codes);
}

// Raster bytes cut into data sub-blocks of at most 255 bytes, with the
// terminator.
inline std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bytes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n));
  }
  out.push_back(0);
  return out;
}

// A GIF stream built part by part.
struct GifStream {
  std::vector<uint8_t> bytes;

  GifStream& Raw(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  GifStream& Raw(const std::vector<uint8_t>& values) {
    bytes.insert(bytes.end(), values.begin(), values.end());
    return *this;
  }
  GifStream& U16(int v) { return Raw({v & 0xFF, (v >> 8) & 0xFF}); }
  GifStream& Header(const char* signature = "GIF89a") {
    for (const char* c = signature; *c != 0; ++c) bytes.push_back(static_cast<uint8_t>(*c));
    return *this;
  }
  // Signature and logical screen; flags 0x80 | size code brings a global
  // table of 2 << size code entries, which must follow.
  GifStream& Screen(int width, int height, int flags, const char* signature = "GIF89a") {
    Header(signature);
    U16(width).U16(height);
    return Raw({flags, 0, 0});
  }
  // count entries; entry i is Entry(i).
  GifStream& Table(int count) {
    for (int i = 0; i < count; ++i) {
      const uint32_t c = Entry(i);
      Raw({static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)});
    }
    return *this;
  }
  static uint32_t Entry(int i) {
    return (static_cast<uint32_t>((i * 5 + 1) & 0xFF) << 16) |
           (static_cast<uint32_t>((i * 11 + 2) & 0xFF) << 8) | static_cast<uint32_t>(255 - i);
  }
  GifStream& Control(int flags, int transparent) {
    Raw({0x21, 0xF9, 4, flags});
    U16(0);
    return Raw({transparent, 0});
  }
  GifStream& Descriptor(int left, int top, int width, int height, int packed) {
    Raw({0x2C});
    U16(left).U16(top).U16(width).U16(height);
    return Raw({packed});
  }
  // The minimum code size and the encoded indices in sub-blocks.
  GifStream& Pixels(const std::vector<uint8_t>& indices, int min_size = 2, bool clear_when_full = true) {
    Raw({min_size});
    return Raw(SubBlocks(LzwEncode(indices, min_size, clear_when_full)));
  }
  // The minimum code size and codes given one by one.
  GifStream& Codes(int min_size, const std::vector<std::pair<int, int>>& codes) {
    Raw({min_size});
    return Raw(SubBlocks(PackCodes(codes)));
  }
  GifStream& Trailer() { return Raw({0x3B}); }
};

}  // namespace image_test
