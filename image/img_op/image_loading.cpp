// The V_ImgOp methods that turn an encoded image into the object's image:
// LoadImage (a file, its decoder chosen by the name's extension),
// DecodeImageFromBuf (a stream in memory, chosen by its first bytes), and
// the JPEG forms ExtractJpgToBufA (a stream into the object) and
// ExtractJpgToBuf (the object's prepared bytes into the script's block).
//
// A decoder that fails leaves the record as it was (ExtractJpgToBufA
// releases the image before it looks at its arguments). Only names outside
// the extension table are reported, once per process.
#include <atomic>

#include "image/img_op/img_op_methods.h"
#include "image/method_form.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

uint32_t* SniffAndDecode(const uint8_t* data, uint64_t data_len, int64_t* out_width,
                         int64_t* out_height) {
  if (data == nullptr || data_len < 4) return nullptr;
  if (data[0] == 0x89 && data[1] == 0x50 && data[2] == 0x4E && data[3] == 0x47)
    return PngDecode(nullptr, data, data_len, out_width, out_height);
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return JpgDecode(nullptr, data, data_len, out_width, out_height);
  if (data[0] == 0x47 && data[1] == 0x49 && data[2] == 0x46 && data[3] == 0x38)
    return GifDecode(nullptr, data, data_len, out_width, out_height);
  return nullptr;
}

namespace image_detail {
namespace {

constexpr uint64_t kWarnFlags = 128;
constexpr uint64_t kWarnLoadFormat = 100;
constexpr uint64_t kVariantString = 7;
constexpr uint64_t kShortestName = 5;  // one letter, a dot and three letters

// The test and the set are separate relaxed steps: two threads meeting the
// same warning at once may both print it.
std::atomic<uint8_t> g_warned[kWarnFlags];

void ImgOpWarnOnce(const char* text, uint64_t number) {
  if (number < kWarnFlags) {
    if (g_warned[number].load(std::memory_order_relaxed) != 0) return;
    g_warned[number].store(1, std::memory_order_relaxed);
  }
  (void)platform_write_cstr(2, "V_ImgOp.");
  (void)platform_write_cstr(2, text);
  (void)platform_write_cstr(2, ": not in the native UI engine yet\n");
}

using Decoder = uint32_t* (*)(const char*, const uint8_t*, uint64_t, int64_t*, int64_t*);

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the name ends in a dot and the letters of ext (lower case), each
// matched in either case.
bool EndsWith(const char* name, uint64_t n, const char* ext) {
  const auto k = static_cast<uint64_t>(g_StrUtil.StrLen(ext));
  if (n < k + 1 || name[n - k - 1] != '.') return false;
  for (uint64_t i = 0; i < k; ++i)
    if (Lower(name[n - k + i]) != ext[i]) return false;
  return true;
}

Decoder DecoderByName(const char* name, uint64_t n) {
  if (EndsWith(name, n, "png")) return PngDecode;
  if (EndsWith(name, n, "jpg")) return JpgDecode;
  if (EndsWith(name, n, "gif")) return GifDecode;
  if (EndsWith(name, n, "jpeg")) return JpgDecode;
  return nullptr;
}

}  // namespace

void ResetImgOpWarningsForTests() {
  for (auto& flag : g_warned) flag.store(0, std::memory_order_relaxed);
}

// (file name) -> 1 when the file was loaded, else 0.
int64_t ImgOpLoadImage(uint64_t* const* args, int64_t count, uint64_t* cell) {
  SetIntResult(cell, 0);
  ImgBuf* r = ImgBufOf(args);
  const auto* v = reinterpret_cast<const Variant*>(ArgPointer(args, count, 0));
  if (r == nullptr || v == nullptr || v->type != kVariantString) return 0;
  const uint64_t n = v->value;
  const auto* text = reinterpret_cast<const char*>(v->value2);
  if (text == nullptr || n < kShortestName) return 0;
  const Decoder decode = DecoderByName(text, n);
  if (decode == nullptr) {
    ImgOpWarnOnce("LoadImage of this format (PNG / JPEG / GIF only on the native path)",
                  kWarnLoadFormat);
    return 0;
  }
  // The decoders take a terminated path; the string's length says where
  // its text ends.
  auto* path = static_cast<char*>(platform_malloc(n + 1));
  if (path == nullptr) return 0;
  g_StrUtil.MemCopy(path, text, n);
  path[n] = 0;
  int64_t width = 0;
  int64_t height = 0;
  uint32_t* block = decode(path, nullptr, 0, &width, &height);
  platform_free(path);
  if (block == nullptr) return 0;
  InstallBuf(r, block, width, height);
  const uint64_t kept = n < kImgFileNameBytes - 1 ? n : kImgFileNameBytes - 1;
  g_StrUtil.MemCopy(r->FileName, text, kept);
  r->FileName[kept] = 0;
  SetIntResult(cell, 1);
  return 0;
}

// (stream address, length) -> 1 when an image was decoded, else 0.
int64_t ImgOpDecodeImageFromBuf(uint64_t* const* args, int64_t count, uint64_t* cell) {
  SetIntResult(cell, 0);
  ImgBuf* r = ImgBufOf(args);
  if (r == nullptr) return 0;
  int64_t width = 0;
  int64_t height = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(IntArg(args, count, 0));
  const auto length = static_cast<uint64_t>(IntArg(args, count, 1));
  uint32_t* block = SniffAndDecode(data, length, &width, &height);
  if (block == nullptr) return 0;
  InstallBuf(r, block, width, height);
  SetIntResult(cell, 1);
  return 0;
}

// (stream address, length): the image goes first; a JPEG stream then
// becomes the new image, a failed decode leaves the object empty at 0 x 0.
int64_t ImgOpExtractJpgToBufA(uint64_t* const* args, int64_t count, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  if (r == nullptr) return 0;
  ReleaseBuf(r);
  const auto* data = reinterpret_cast<const uint8_t*>(IntArg(args, count, 0));
  const auto length = static_cast<uint64_t>(IntArg(args, count, 1));
  if (data == nullptr || length < 2 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  int64_t width = 0;
  int64_t height = 0;
  r->Buf = JpgDecode(nullptr, data, length, &width, &height);
  r->Width = width;
  r->Height = height;
  r->Capacity = r->Buf != nullptr ? ImgPageCount(static_cast<uint64_t>(width) *
                                                 static_cast<uint64_t>(height) * 4) *
                                        kImgUnitBytes
                                  : 0;
  return 0;
}

// (destination, its size in bytes): the JPEG bytes prepared in the block
// decode into the destination when it holds the whole image; the size is
// recorded either way and the block keeps the compressed bytes.
int64_t ImgOpExtractJpgToBuf(uint64_t* const* args, int64_t count, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  if (r == nullptr || r->Buf == nullptr || r->DataSize == 0) return 0;
  const uint64_t held = r->DataSize < r->Capacity ? r->DataSize : r->Capacity;
  int64_t width = 0;
  int64_t height = 0;
  uint32_t* block = JpgDecode(nullptr, reinterpret_cast<const uint8_t*>(r->Buf), held, &width,
                              &height);
  if (block == nullptr) return 0;
  auto* destination = reinterpret_cast<uint8_t*>(IntArg(args, count, 0));
  const auto size = static_cast<uint64_t>(IntArg(args, count, 1));
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  if (destination != nullptr && size >= bytes) g_StrUtil.MemCopy(destination, block, bytes);
  (void)PgMemoryFree(block);
  r->Width = width;
  r->Height = height;
  return 0;
}

}  // namespace image_detail
}  // namespace zav
