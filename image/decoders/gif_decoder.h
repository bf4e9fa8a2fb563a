// The GIF decoder's record and its inner operations. GifDecode (image.h)
// makes one record per call; the tests drive GifDecodeStream on a record of
// their own to see which failure a stream records.
#pragma once

#include <cstdint>

namespace zav::image_detail {

constexpr int64_t kGifMaxSide = 16384;         // screen width and height
constexpr int64_t kGifColorTableBytes = 768;   // 256 entries of red, green, blue
constexpr int64_t kGifCodeLimit = 4096;        // 12-bit codes
constexpr int64_t kGifTableSlots = 4097;       // codes and the slot written when full
constexpr int64_t kGifStackBytes = 4096;       // the longest string
constexpr uint32_t kGifUnpainted = 0xFF000000u;  // black, fully transparent

// The state of one decode. Integers are signed 64-bit, addresses words;
// the work buffers belong to the record from the stream's start to its
// clean-up, the output until the caller takes it.
struct GifDecoder {
  const uint8_t* input;       // the stream (not owned)
  int64_t inputLength;
  int64_t readPos;            // offset of the next byte
  int64_t failed;             // 1 once a failure is recorded
  const char* failureText;    // the first failure; "" until then
  int64_t screenWidth;
  int64_t screenHeight;
  int64_t screenFlags;        // bit 7 a global table follows; bits 0-2 its size code
  int64_t transparentIndex;   // the index not painted, or -1
  int64_t controlFlags;       // of the last graphic control extension; bit 0 index valid
  uint8_t* globalTable;       // 768 bytes
  uint8_t* localTable;        // 768 bytes
  int64_t useLocalTable;      // 1 once the image brought its own table
  uint16_t* prefix;           // 4097 codes: a code's string without its last byte
  uint8_t* suffix;            // 4097 bytes: a code's last byte (a root: itself)
  uint8_t* stack;             // 4096 bytes; strings are built from the end down
  int64_t frameLeft;
  int64_t frameTop;
  int64_t frameRight;         // first column past the image
  int64_t frameBottom;        // first row past the image
  int64_t cursorX;
  int64_t cursorY;
  int64_t rowStep;            // 1, or 8, 4, 2 in the interlace passes
  int64_t passesLeft;         // interlace passes still to come
  uint32_t* output;           // the screen-sized page block
};
static_assert(sizeof(GifDecoder) == 25 * 8);

// Header, screen, work buffers, output, block loop and clean-up: 1 when an
// image was decoded (d->output holds it, d->screenWidth and d->screenHeight
// its size), else 0 with d->failureText set and nothing left allocated.
int64_t GifDecodeStream(GifDecoder* d, const uint8_t* data, int64_t data_len);

}  // namespace zav::image_detail
