// The V_ImgOp methods that change the object's image: FillRect and
// Brightness in place; Crop, Scale and Rotate through a new block that
// replaces the old one; ResizeImage between two blocks of the script's.
//
// A method touches the image only while the record's block holds Width x
// Height words (Capacity says how many bytes it has): after SetImgBuf
// without a source, or while the block holds prepared raw bytes, the
// recorded size may say more than the block holds, and then the method
// leaves the record as it is. FillRect clips its rectangle to the image,
// and Brightness clamps each channel to 0..255.
#include <utility>

#include "image/img_op/img_op_methods.h"
#include "image/method_form.h"
#include "image/image.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::image_detail {
namespace {

constexpr double kPi = 3.141592653589793;

// Pixels of the record's image, or -1 when the block does not hold Width x
// Height words (or there is no block).
int64_t HeldPixels(const ImgBuf* r) {
  if (r == nullptr || r->Buf == nullptr || r->Width < 0 || r->Height < 0) return -1;
  const auto w = static_cast<uint64_t>(r->Width);
  const auto h = static_cast<uint64_t>(r->Height);
  const uint64_t words = r->Capacity / 4;
  if (w != 0 && h > words / w) return -1;
  return static_cast<int64_t>(w * h);
}

double FloatArg(uint64_t* const* args, int64_t count, int64_t i) {
  const uint64_t* p = ArgPointer(args, count, i);
  double v = 0.0;
  if (p != nullptr) g_StrUtil.MemCopy(&v, p, sizeof v);
  return v;
}

uint32_t ClampChannel(int64_t channel, int64_t delta) {
  // delta is limited first so that the sum cannot overflow
  if (delta > 256) delta = 256;
  if (delta < -256) delta = -256;
  const int64_t sum = channel + delta;
  if (sum < 0) return 0;
  if (sum > 255) return 255;
  return static_cast<uint32_t>(sum);
}

}  // namespace

// (x1, y1, x2, y2, colour): the half-open rectangle between the corners,
// compared unsigned and clipped to the image, takes the low 32 bits of
// the colour.
int64_t ImgOpFillRect(uint64_t* const* args, int64_t count, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  if (HeldPixels(r) < 0) return 0;
  auto xa = static_cast<uint64_t>(IntArg(args, count, 0));
  auto ya = static_cast<uint64_t>(IntArg(args, count, 1));
  auto xb = static_cast<uint64_t>(IntArg(args, count, 2));
  auto yb = static_cast<uint64_t>(IntArg(args, count, 3));
  const auto colour = static_cast<uint32_t>(IntArg(args, count, 4));
  if (xb < xa) std::swap(xa, xb);
  if (yb < ya) std::swap(ya, yb);
  const auto width = static_cast<uint64_t>(r->Width);
  const auto height = static_cast<uint64_t>(r->Height);
  if (xb > width) xb = width;
  if (yb > height) yb = height;
  for (uint64_t y = ya; y < yb; ++y)
    for (uint64_t x = xa; x < xb; ++x) r->Buf[y * width + x] = colour;
  return 0;
}

// (delta): every red, green and blue moves by delta, limited to 0..255;
// every pixel becomes opaque.
int64_t ImgOpBrightness(uint64_t* const* args, int64_t count, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  const int64_t n = HeldPixels(r);
  if (n < 0) return 0;
  const int64_t delta = IntArg(args, count, 0);
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t p = r->Buf[i];
    r->Buf[i] = (ClampChannel((p >> 16) & 0xFF, delta) << 16) |
                (ClampChannel((p >> 8) & 0xFF, delta) << 8) | ClampChannel(p & 0xFF, delta);
  }
  return 0;
}

// (x1, y1, x2, y2): keeps the columns x1 to x2 - 1 and the rows y1 to
// y2 - 1 (unsigned). x1 >= x2 or y2 < y1 changes nothing. The new size is
// limited by the whole width and height; the part past the old image's
// right or bottom edge is not copied from anywhere.
int64_t ImgOpCrop(uint64_t* const* args, int64_t count, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  if (HeldPixels(r) < 0) return 0;
  const auto x1 = static_cast<uint64_t>(IntArg(args, count, 0));
  const auto y1 = static_cast<uint64_t>(IntArg(args, count, 1));
  const auto x2 = static_cast<uint64_t>(IntArg(args, count, 2));
  const auto y2 = static_cast<uint64_t>(IntArg(args, count, 3));
  if (x1 >= x2 || y2 < y1) return 0;
  const auto width = static_cast<uint64_t>(r->Width);
  const auto height = static_cast<uint64_t>(r->Height);
  const uint64_t cw = x2 - x1 > width ? width : x2 - x1;
  const uint64_t ch = y2 - y1 > height ? height : y2 - y1;
  auto* block =
      static_cast<uint32_t*>(PgMemoryAlloc(static_cast<int64_t>(ImgPageCount(cw * ch * 4))));
  for (uint64_t y = 0; y < ch && y1 + y < height; ++y)
    for (uint64_t x = 0; x < cw && x1 + x < width; ++x)
      block[y * cw + x] = r->Buf[(y1 + y) * width + (x1 + x)];
  InstallBuf(r, block, static_cast<int64_t>(cw), static_cast<int64_t>(ch));
  return 0;
}

// (new width, new height): the image resampled; unchanged for the same
// size or a size the resampler refuses.
int64_t ImgOpScale(uint64_t* const* args, int64_t count, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  if (HeldPixels(r) < 0) return 0;
  const int64_t nw = IntArg(args, count, 0);
  const int64_t nh = IntArg(args, count, 1);
  // The resampler refuses a size whose bytes cannot be counted; one it
  // counts but no block can hold reaches the page allocator.
  if (nw > 0 && nh > 0 && nw <= INT64_MAX / 4 / nh)
    NamePixelsBeyondReach("Scale", nw, nh, ImgPageCount(static_cast<uint64_t>(nw * nh * 4)));
  uint32_t* block = ResampleImgPg(r->Buf, r->Width, r->Height, nw, nh);
  if (block == nullptr) return 0;
  InstallBuf(r, block, nw, nh);
  return 0;
}

// (degrees): the image turned clockwise, in the kernel's larger block.
int64_t ImgOpRotate(uint64_t* const* args, int64_t count, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  if (HeldPixels(r) < 0) return 0;
  const double radians = (FloatArg(args, count, 0) * kPi) / 180.0;
  int64_t nw = 0;
  int64_t nh = 0;
  uint32_t* turned = RotateImg(r->Buf, r->Width, r->Height, radians, &nw, &nh);
  if (turned == nullptr) return 0;
  const uint64_t size = static_cast<uint64_t>(nw) * static_cast<uint64_t>(nh) * 4;
  auto* block = static_cast<uint32_t*>(PgMemoryAlloc(static_cast<int64_t>(ImgPageCount(size))));
  g_StrUtil.MemCopy(block, turned, size);
  (void)FreeS(turned);
  InstallBuf(r, block, nw, nh);
  return 0;
}

// (source, source width, source height, destination, destination width,
// destination height) -> 1 when the destination was filled. The script's
// blocks must hold their sizes; the object is not touched.
int64_t ImgOpResizeImage(uint64_t* const* args, int64_t count, uint64_t* cell) {
  SetIntResult(cell, 0);
  const auto* source = reinterpret_cast<const uint32_t*>(IntArg(args, count, 0));
  const int64_t sw = IntArg(args, count, 1);
  const int64_t sh = IntArg(args, count, 2);
  auto* destination = reinterpret_cast<uint32_t*>(IntArg(args, count, 3));
  const int64_t dw = IntArg(args, count, 4);
  const int64_t dh = IntArg(args, count, 5);
  if (sw == 0 || sh == 0 || destination == nullptr) return 0;
  uint32_t* tmp = ResampleImgPg(source, sw, sh, dw, dh);
  if (tmp == nullptr) return 0;
  g_StrUtil.MemCopy(destination, tmp, static_cast<uint64_t>(dw) * static_cast<uint64_t>(dh) * 4);
  (void)PgMemoryFree(tmp);
  SetIntResult(cell, 1);
  return 0;
}

}  // namespace zav::image_detail
