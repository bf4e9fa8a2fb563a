// The GIF decoder: the first image of a GIF87a or GIF89a stream.
//
// The stream is read byte by byte and only through GifGet8, which gives 0
// past the end without moving, so a cut-off stream reads as zeros from the
// cut on and every loop over it ends. The output is the logical screen,
// filled with kGifUnpainted before decoding, so the pixels the image leaves
// need no second pass. The LZW raster is decoded with fixed tables: strings
// are assembled backwards on a 4096-byte stack instead of by recursion, and
// nothing is allocated per code, row or pixel. A failure records its first
// text in the record and ends the decode with nothing allocated; the text
// stays there.
#include "image/decoders/gif_decoder.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {
namespace image_detail {
namespace {

constexpr uint8_t kImageDescriptor = 0x2C;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr int64_t kGraphicControlSize = 4;
constexpr int64_t kFlagColorTable = 0x80;  // screen flags and image packed byte
constexpr int64_t kFlagInterlaced = 0x40;  // image packed byte
constexpr int64_t kFlagTransparent = 0x01; // graphic control packed byte
constexpr int64_t kInterlaceFirstStep = 8;
constexpr int64_t kInterlacePasses = 3;
constexpr int64_t kMinCodeSizeLow = 2;
constexpr int64_t kMinCodeSizeHigh = 8;
constexpr int64_t kPrefixStepLimit = 4096;

int64_t GifGet8(GifDecoder* d) {
  if (d->readPos >= d->inputLength) return 0;
  return d->input[d->readPos++];
}

int64_t GifGet16(GifDecoder* d) {
  const int64_t low = GifGet8(d);
  return low + GifGet8(d) * 256;
}

void GifSkip(GifDecoder* d, int64_t count) {
  if (count < 1) return;
  const int64_t room = d->inputLength - d->readPos;
  d->readPos += count < room ? count : room;
}

void GifFail(GifDecoder* d, const char* text) {
  if (d->failed != 0) return;
  d->failed = 1;
  d->failureText = text;
}

void FreeIfPresent(void** block) {
  if (*block == nullptr) return;
  platform_free(*block);
  *block = nullptr;
}

void GifFreeBlocks(GifDecoder* d) {
  FreeIfPresent(reinterpret_cast<void**>(&d->globalTable));
  FreeIfPresent(reinterpret_cast<void**>(&d->localTable));
  FreeIfPresent(reinterpret_cast<void**>(&d->prefix));
  FreeIfPresent(reinterpret_cast<void**>(&d->suffix));
  FreeIfPresent(reinterpret_cast<void**>(&d->stack));
}

// Reads count triples of red, green, blue into the local table (which 1)
// or the global one.
void GifReadColorTable(GifDecoder* d, int64_t which, int64_t count) {
  uint8_t* table = which == 1 ? d->localTable : d->globalTable;
  for (int64_t i = 0; i < 3 * count; ++i) table[i] = static_cast<uint8_t>(GifGet8(d));
}

// Data sub-blocks: length bytes, each followed by that many bytes, up to a
// length of 0.
void SkipSubBlocks(GifDecoder* d) {
  for (int64_t n = GifGet8(d); n != 0; n = GifGet8(d)) GifSkip(d, n);
}

// Paints one pixel at the cursor unless it carries the transparent index,
// then advances the cursor; at the end of a row it moves on by the row
// step, and past the bottom it starts the next interlace pass (rows 4, 2
// and 1 below the top, steps 8, 4 and 2).
void GifPutPixel(GifDecoder* d, int64_t index) {
  if (index != d->transparentIndex) {
    const uint8_t* table = d->useLocalTable == 1 ? d->localTable : d->globalTable;
    const uint32_t color = (static_cast<uint32_t>(table[3 * index]) << 16) |
                           (static_cast<uint32_t>(table[3 * index + 1]) << 8) |
                           table[3 * index + 2];
    const int64_t offset = d->cursorY * d->screenWidth + d->cursorX;
    if (offset >= 0 && offset < d->screenWidth * d->screenHeight) d->output[offset] = color;
  }
  d->cursorX += 1;
  if (d->cursorX == d->frameRight) {
    d->cursorX = d->frameLeft;
    d->cursorY += d->rowStep;
    while (d->cursorY >= d->frameBottom && d->passesLeft > 0) {
      d->rowStep = int64_t{1} << d->passesLeft;
      d->cursorY = d->frameTop + d->rowStep / 2;
      d->passesLeft -= 1;
    }
  }
}

// The LZW raster, least significant bit first. Every table entry's prefix
// is a smaller code than the entry, so prefix chains end at a root; the
// step limit and the stack bound both walks whatever the tables hold.
int64_t GifDecodeRaster(GifDecoder* d) {
  const int64_t min_size = GifGet8(d);
  if (min_size < kMinCodeSizeLow || min_size > kMinCodeSizeHigh) {
    GifFail(d, "bad code size");
    return 0;
  }
  const int64_t clear = int64_t{1} << min_size;
  const int64_t end = clear + 1;
  int64_t width = min_size + 1;
  int64_t mask = (int64_t{1} << width) - 1;
  uint64_t bits = 0;
  int64_t bit_count = 0;
  int64_t block_left = 0;
  int64_t previous = -1;
  int64_t next_free = clear + 2;
  bool clear_seen = false;
  for (int64_t code = 0; code < clear; ++code) {
    d->prefix[code] = 0;
    d->suffix[code] = static_cast<uint8_t>(code);
  }

  for (;;) {
    // 1-2: the next code, from as many sub-block bytes as it needs.
    while (bit_count < width) {
      if (block_left == 0) {
        block_left = GifGet8(d);
        if (block_left == 0) return 1;
      }
      block_left -= 1;
      bits |= static_cast<uint64_t>(GifGet8(d)) << bit_count;
      bit_count += 8;
    }
    const int64_t code = static_cast<int64_t>(bits & static_cast<uint64_t>(mask));
    bits >>= width;
    bit_count -= width;

    // 3-6: the control codes and the codes that cannot come.
    if (code == clear) {
      width = min_size + 1;
      mask = (int64_t{1} << width) - 1;
      next_free = clear + 2;
      previous = -1;
      clear_seen = true;
      continue;
    }
    if (code == end) {
      GifSkip(d, block_left);
      SkipSubBlocks(d);
      return 1;
    }
    if (code > next_free) {
      GifFail(d, "illegal code in raster");
      return 0;
    }
    if (!clear_seen) {
      GifFail(d, "no clear code");
      return 0;
    }

    // 7: the code's string on the stack, from position 4096 downwards. The
    // code not yet in the table is the previous string and its own first
    // byte.
    int64_t pos = kGifStackBytes;
    int64_t current = code;
    if (code == next_free) {
      if (previous == -1) {
        GifFail(d, "illegal code in raster");
        return 0;
      }
      int64_t first = previous;
      for (int64_t steps = 0; first >= clear; first = d->prefix[first]) {
        if (++steps > kPrefixStepLimit) {
          GifFail(d, "lzw loop");
          return 0;
        }
      }
      d->stack[--pos] = static_cast<uint8_t>(first);
      current = previous;
    }
    while (current >= clear) {
      if (pos < 2) {
        GifFail(d, "lzw chain too long");
        return 0;
      }
      d->stack[--pos] = d->suffix[current];
      current = d->prefix[current];
    }
    d->stack[--pos] = static_cast<uint8_t>(current);

    // 8-9: the new entry; once all 4096 codes are in use every further
    // entry goes to slot 4096, which is never read, and the width stays.
    if (previous != -1) {
      d->prefix[next_free] = static_cast<uint16_t>(previous);
      d->suffix[next_free] = d->stack[pos];
      if (next_free < kGifCodeLimit) {
        next_free += 1;
        if (next_free > mask && next_free < kGifCodeLimit) {
          width += 1;
          mask = (int64_t{1} << width) - 1;
        }
      }
    }
    previous = code;

    // 10: paint the string; what runs past the image's bottom is dropped.
    for (int64_t i = pos; i < kGifStackBytes && d->cursorY < d->frameBottom; ++i)
      GifPutPixel(d, d->stack[i]);
  }
}

// One image descriptor (after its 0x2C): the frame, the interlace, the
// colour table, the raster. 1 when the image was decoded.
int64_t DecodeImage(GifDecoder* d) {
  const int64_t left = GifGet16(d);
  const int64_t top = GifGet16(d);
  const int64_t width = GifGet16(d);
  const int64_t height = GifGet16(d);
  if (left + width > d->screenWidth || top + height > d->screenHeight) {
    GifFail(d, "bad Image Descriptor");
    return 0;
  }
  d->frameLeft = left;
  d->frameTop = top;
  d->frameRight = left + width;
  d->frameBottom = top + height;
  d->cursorX = left;
  d->cursorY = width == 0 ? d->frameBottom : top;
  const int64_t packed = GifGet8(d);
  if ((packed & kFlagInterlaced) != 0) {
    d->rowStep = kInterlaceFirstStep;
    d->passesLeft = kInterlacePasses;
  } else {
    d->rowStep = 1;
    d->passesLeft = 0;
  }
  if ((packed & kFlagColorTable) != 0) {
    GifReadColorTable(d, 1, int64_t{2} << (packed & 7));
    d->useLocalTable = 1;
  } else if ((d->screenFlags & kFlagColorTable) == 0) {
    GifFail(d, "missing color table");
    return 0;
  }
  return GifDecodeRaster(d);
}

// One extension (after its 0x21). Only the transparent index of a graphic
// control extension is used; the last one before the image counts.
void ReadExtension(GifDecoder* d) {
  const int64_t label = GifGet8(d);
  if (label != kGraphicControl) {
    SkipSubBlocks(d);
    return;
  }
  const int64_t size = GifGet8(d);
  if (size != kGraphicControlSize) {
    GifSkip(d, size);
    return;
  }
  d->controlFlags = GifGet8(d);
  (void)GifGet16(d);  // the delay
  d->transparentIndex = GifGet8(d);
  if ((d->controlFlags & kFlagTransparent) == 0) d->transparentIndex = -1;
  SkipSubBlocks(d);
}

bool SignatureMatches(GifDecoder* d) {
  for (const char* c = "GIF8"; *c != 0; ++c) {
    if (GifGet8(d) != *c) return false;
  }
  const int64_t version = GifGet8(d);
  if (version != '7' && version != '9') return false;
  return GifGet8(d) == 'a';
}

// The five work buffers, all asked for before any is tested.
bool AllocateWorkBuffers(GifDecoder* d) {
  d->globalTable = static_cast<uint8_t*>(platform_malloc(kGifColorTableBytes));
  d->localTable = static_cast<uint8_t*>(platform_malloc(kGifColorTableBytes));
  d->prefix = static_cast<uint16_t*>(platform_malloc(kGifTableSlots * sizeof(uint16_t)));
  d->suffix = static_cast<uint8_t*>(platform_malloc(kGifTableSlots));
  d->stack = static_cast<uint8_t*>(platform_malloc(kGifStackBytes));
  return d->globalTable != nullptr && d->localTable != nullptr && d->prefix != nullptr &&
         d->suffix != nullptr && d->stack != nullptr;
}

}  // namespace

// Steps 1-10: initialise; signature; logical screen; size checks; work
// buffers; black colour tables; the global table; the output; the block
// loop up to the first image; clean-up.
int64_t GifDecodeStream(GifDecoder* d, const uint8_t* data, int64_t data_len) {
  d->input = data;
  d->inputLength = data_len;
  d->readPos = 0;
  d->failed = 0;
  d->failureText = "";
  d->screenWidth = 0;
  d->screenHeight = 0;
  d->output = nullptr;
  d->transparentIndex = -1;
  d->controlFlags = 0;
  d->useLocalTable = 0;

  if (!SignatureMatches(d)) {
    GifFail(d, "not GIF");
    return 0;
  }
  const int64_t width = GifGet16(d);
  const int64_t height = GifGet16(d);
  d->screenFlags = GifGet8(d);
  (void)GifGet8(d);  // background colour index
  (void)GifGet8(d);  // pixel aspect ratio
  if (width == 0 || height == 0) {
    GifFail(d, "zero pixels");
    return 0;
  }
  if (width > kGifMaxSide || height > kGifMaxSide) {
    GifFail(d, "too large");
    return 0;
  }
  if (static_cast<uint64_t>(width * height) > kImageMaxPixels) {
    GifFail(d, "too many pixels");
    return 0;
  }

  if (!AllocateWorkBuffers(d)) {
    GifFreeBlocks(d);
    GifFail(d, "outofmem");
    return 0;
  }
  platform_memset(d->globalTable, 0, kGifColorTableBytes);
  platform_memset(d->localTable, 0, kGifColorTableBytes);
  if ((d->screenFlags & kFlagColorTable) != 0)
    GifReadColorTable(d, 0, int64_t{2} << (d->screenFlags & 7));

  const auto pixels = static_cast<uint64_t>(width * height);
  d->output = static_cast<uint32_t*>(
      PgMemoryAlloc(static_cast<int64_t>(ImgPageCount(pixels * 4))));
  if (d->output == nullptr) {
    GifFreeBlocks(d);
    GifFail(d, "outofmem");
    return 0;
  }
  d->screenWidth = width;
  d->screenHeight = height;
  g_StrUtil.FillMemDw(d->output, kGifUnpainted, pixels);

  bool decoded = false;
  while (d->failed == 0 && !decoded) {
    switch (GifGet8(d)) {
      case kImageDescriptor:
        decoded = DecodeImage(d) == 1;
        break;
      case kExtension:
        ReadExtension(d);
        break;
      case kTrailer:
        GifFail(d, "no image");
        break;
      default:
        GifFail(d, "unknown code");
        break;
    }
  }

  GifFreeBlocks(d);
  if (!decoded || d->failed != 0) {
    (void)PgMemoryFree(d->output);
    d->output = nullptr;
    d->screenWidth = 0;
    d->screenHeight = 0;
    return 0;
  }
  return 1;
}

}  // namespace image_detail

// Steps: a path is read whole first (and that block freed at the end); an
// empty source gives null before anything is allocated; one zeroed record
// per call.
uint32_t* GifDecode(const char* path, const uint8_t* data, uint64_t data_len, int64_t* out_width,
                    int64_t* out_height) {
  uint8_t* file = nullptr;
  if (path != nullptr) {
    int64_t size = 0;
    file = ReadImageFile(path, &size);
    if (file == nullptr) return nullptr;
    data = file;
    data_len = static_cast<uint64_t>(size);
  }
  if (data == nullptr || data_len == 0) return nullptr;
  auto* d = static_cast<image_detail::GifDecoder*>(platform_malloc(sizeof(image_detail::GifDecoder)));
  if (d == nullptr) {
    if (file != nullptr) platform_free(file);
    return nullptr;
  }
  platform_memset(d, 0, sizeof *d);
  uint32_t* result = nullptr;
  if (image_detail::GifDecodeStream(d, data, static_cast<int64_t>(data_len)) == 1) {
    result = d->output;
    *out_width = d->screenWidth;
    *out_height = d->screenHeight;
  }
  platform_free(d);
  if (file != nullptr) platform_free(file);
  return result;
}

}  // namespace zav
