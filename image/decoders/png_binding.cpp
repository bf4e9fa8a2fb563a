// PNG through libpng's simplified interface, loaded at run time.
//
// The binding goes once per process from "not tried" to "loaded" (the
// library handle with the five functions looked up) or "failed" (marker 1,
// after one report on standard error); a failed load is never retried.
// The state is not locked: two threads that start the first PNG operation
// together may both load the library (the loader counts references) and
// may both report. The handle is published after the functions, so a
// thread that sees it also sees them.
//
// Pixels cross the interface as PNG_FORMAT_BGRA with libpng's default
// stride (width x 4 bytes, rows from the top): the engine's pixel word with
// alpha in the fourth byte where the engine keeps the transparency
// 255 - alpha, so reads and writes both turn that byte over.
#include <atomic>
#include <cstring>

#include "image/decoders/png_binding.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {
namespace {

using image_detail::kPngFormatBgra;
using image_detail::kPngImageVersion;
using image_detail::PngImage;

constexpr uintptr_t kLoadFailed = 1;      // the handle word after a failed load
constexpr int64_t kLazyBinding = 1;       // RTLD_LAZY
constexpr uint64_t kPathBytes = 4096;
constexpr uint32_t kTransparencyFlip = 0xFF000000u;  // T = 255 - alpha, and back
constexpr const char* kLoadFailedMessage = "V_ImgOp.LoadImage: cannot load libpng16.so.16\n";

enum PngFunction {
  kBeginReadFromFile,
  kFinishRead,
  kImageFree,
  kBeginReadFromMemory,
  kWriteToFile,
  kPngFunctionCount
};
constexpr const char* kFunctionNames[kPngFunctionCount] = {
    "png_image_begin_read_from_file", "png_image_finish_read", "png_image_free",
    "png_image_begin_read_from_memory", "png_image_write_to_file"};

struct PngBindingState {
  std::atomic<uintptr_t> handle{0};  // 0 not tried, kLoadFailed, or the library handle
  std::atomic<void*> functions[kPngFunctionCount] = {};
  const char* fileName = image_detail::kPngLibraryName;
};
PngBindingState g_png;

void* Function(PngFunction f) { return g_png.functions[f].load(std::memory_order_relaxed); }

bool ReadFunctionsFound() {
  return Function(kBeginReadFromFile) != nullptr && Function(kFinishRead) != nullptr;
}

// libpng's int results are tested on their low 32 bits: non-zero succeeds.
bool Succeeded(uint64_t result) { return static_cast<uint32_t>(result) != 0; }

uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }

// The library from the lib folder beside the executable, else from the
// loader's path; null when neither loads.
void* OpenPngLibrary(const char* name) {
  void* lib = nullptr;
  if (name[0] != '/') {
    char path[kPathBytes];
    const int n = platform_snprintf(path, sizeof path, "%slib/%s", ExeDirText(), name);
    if (n > 0 && static_cast<uint64_t>(n) < sizeof path) lib = dl_open(path, kLazyBinding);
  }
  if (lib == nullptr) lib = dl_open(name, kLazyBinding);
  return lib;
}

// While a read begins, libpng holds each chunk before the image data whole
// in memory, in a buffer of the length the chunk claims: a file of a few
// bytes can claim 2 GiB. Such a chunk that runs past the end of the bytes
// given cannot be read, and libpng fails at that end after the allocation,
// so the walk below refuses it first. The image data is streamed, and
// nothing after it is read, so the walk stops at the first IDAT (or IEND).
constexpr uint64_t kSignatureBytes = 8;
constexpr uint64_t kChunkFrameBytes = 12;  // length, type and CRC

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// read(at, 8 bytes out) gives false past the end. true when every chunk
// before the image data lies within total bytes.
template <typename ReadAt>
bool HeaderChunksFit(uint64_t total, ReadAt read) {
  uint64_t at = kSignatureBytes;
  uint8_t head[8];
  while (at + sizeof head <= total && read(at, head)) {
    if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return true;
    const uint64_t end = at + kChunkFrameBytes + Be32(head);
    if (end > total) return false;
    at = end;
  }
  return true;
}

bool MemoryChunksFit(const uint8_t* data, uint64_t length) {
  return HeaderChunksFit(length, [data](uint64_t at, uint8_t* out) {
    std::memcpy(out, data + at, 8);
    return true;
  });
}

// A file that cannot be opened or measured is left to libpng to refuse.
bool FileChunksFit(const char* path) {
  constexpr int kSeekSet = 0;
  constexpr int kSeekEnd = 2;
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return true;
  const int64_t size = platform_lseek(fd, 0, kSeekEnd);
  const bool fit = size <= 0 || HeaderChunksFit(static_cast<uint64_t>(size), [fd](uint64_t at, uint8_t* out) {
                     return platform_lseek(fd, static_cast<int64_t>(at), kSeekSet) == static_cast<int64_t>(at) &&
                            platform_read(fd, out, 8) == 8;
                   });
  (void)platform_close(fd);
  return fit;
}

void FreeImageRecord(PngImage* image) {
  if (void* f = Function(kImageFree)) (void)dl_native_call6(f, 1, Word(image), 0, 0, 0, 0, 0);
}

}  // namespace

int64_t PngBind() {
  if (g_png.handle.load(std::memory_order_acquire) != 0) return ReadFunctionsFound() ? 0 : -1;
  void* lib = OpenPngLibrary(g_png.fileName);
  if (lib == nullptr) {
    g_png.handle.store(kLoadFailed, std::memory_order_release);
    (void)platform_write_cstr(2, kLoadFailedMessage);
    return -1;
  }
  for (int f = 0; f < kPngFunctionCount; ++f)
    g_png.functions[f].store(dl_sym(lib, kFunctionNames[f]), std::memory_order_relaxed);
  g_png.handle.store(reinterpret_cast<uintptr_t>(lib), std::memory_order_release);
  return ReadFunctionsFound() ? 0 : -1;
}

// Steps: bind; refuse a chunk before the image data that claims more bytes
// than there are; begin the read from the path, else from memory; ask for
// BGRA; bound the size before anything is allocated; decode straight into
// the final block; turn alpha into transparency.
uint32_t* PngDecode(const char* path, const uint8_t* data, uint64_t data_len, int64_t* out_width,
                    int64_t* out_height) {
  if (PngBind() != 0) return nullptr;
  PngImage image;
  platform_memset(&image, 0, sizeof image);
  image.version = kPngImageVersion;
  if (path != nullptr) {
    if (!FileChunksFit(path)) return nullptr;
    if (!Succeeded(dl_native_call6(Function(kBeginReadFromFile), 2, Word(&image), Word(path), 0,
                                   0, 0, 0)))
      return nullptr;
  } else {
    void* begin = Function(kBeginReadFromMemory);
    if (begin == nullptr || data == nullptr || !MemoryChunksFit(data, data_len)) return nullptr;
    if (!Succeeded(dl_native_call6(begin, 3, Word(&image), Word(data), data_len, 0, 0, 0)))
      return nullptr;
  }
  image.format = kPngFormatBgra;
  // A file of 16-bit samples without a gamma or sRGB chunk holds sRGB values
  // as every 8-bit file does; without the flag libpng reads such samples as
  // linear light and brightens them on the way to 8 bits (50 became 121).
  image.flags |= image_detail::kPngImageFlag16BitSrgb;
  const uint64_t w = image.width;
  const uint64_t h = image.height;
  // A header may claim up to 2^31 - 1 pixels each way; nothing is allocated
  // for more pixels than an image may have.
  if (w == 0 || h == 0 || w * h > kImageMaxPixels) {
    FreeImageRecord(&image);
    return nullptr;
  }
  auto* block = static_cast<uint32_t*>(PgMemoryAlloc(static_cast<int64_t>(ImgPageCount(w * h * 4))));
  if (block == nullptr) {
    FreeImageRecord(&image);
    return nullptr;
  }
  // libpng releases the record's state itself at the end of the finish call.
  if (!Succeeded(dl_native_call6(Function(kFinishRead), 5, Word(&image), 0, Word(block), 0, 0, 0))) {
    (void)PgMemoryFree(block);
    return nullptr;
  }
  const uint64_t n = w * h;
  for (uint64_t i = 0; i < n; ++i) block[i] ^= kTransparencyFlip;
  *out_width = static_cast<int64_t>(w);
  *out_height = static_cast<int64_t>(h);
  return block;
}

// The pixels go to libpng through a converted copy, alpha = 255 - T, so the
// caller's block stays as it was and an opaque pixel (T = 0) is written
// opaque.
int64_t PngWrite(const char* path, const uint32_t* pixels, int64_t width, int64_t height) {
  if (PngBind() != 0) return 0;
  void* write = Function(kWriteToFile);
  if (write == nullptr || pixels == nullptr || width == 0 || height == 0) return 0;
  if (width < 0 || height < 0) return 0;
  const auto w = static_cast<uint64_t>(width);
  const auto h = static_cast<uint64_t>(height);
  if (w > kImageMaxPixels || h > kImageMaxPixels || w * h > kImageMaxPixels) return 0;
  const uint64_t n = w * h;
  auto* converted = static_cast<uint32_t*>(PgAllocSized(static_cast<int64_t>(n * 4)));
  for (uint64_t i = 0; i < n; ++i) converted[i] = pixels[i] ^ kTransparencyFlip;

  PngImage image;
  platform_memset(&image, 0, sizeof image);
  image.version = kPngImageVersion;
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  image.format = kPngFormatBgra;
  const uint64_t r =
      dl_native_call6(write, 6, Word(&image), Word(path), 0, Word(converted), 0, 0);
  FreeImageRecord(&image);
  (void)PgFreeSized(converted);
  return Succeeded(r) ? 1 : 0;
}

namespace image_detail {

void PngBindResetForTests(const char* file_name) {
  g_png.handle.store(0, std::memory_order_release);
  for (auto& f : g_png.functions) f.store(nullptr, std::memory_order_relaxed);
  g_png.fileName = file_name;
}

}  // namespace image_detail
}  // namespace zav
