// Stand-ins for routines that later work on this folder and the forms layer
// will provide: the warning service of the forms layer, and the V_ImgOp
// methods that load and decode images into the object and that edit its
// block. Each method stand-in leaves the record as it is and reports
// failure through its result, so a script sees "not done" rather than a
// changed image.
#include <atomic>

#include "image/detail/img_op_methods.h"
#include "image/detail/least_forms.h"
#include "image/detail/method_form.h"
#include "platform/platform.h"

namespace zav::image_detail {
namespace {

constexpr uint64_t kRememberedNumbers = 256;
constexpr const char* kNotInNativeUi = ": not in the native UI engine yet\n";

// The test and the set are separate relaxed steps: two threads reporting
// one number at the same moment may both print.
std::atomic<uint8_t> g_warned[kRememberedNumbers];

}  // namespace

// Least form: WarnNotInNativeUi of the forms layer (its flag table moves
// there with it).
void WarnNotInNativeUi(const char* class_name, const char* method_name, uint64_t number) {
  if (number < kRememberedNumbers) {
    if (g_warned[number].load(std::memory_order_relaxed) != 0) return;
    g_warned[number].store(1, std::memory_order_relaxed);
  }
  (void)platform_write_cstr(2, class_name);
  (void)platform_write_cstr(2, ".");
  (void)platform_write_cstr(2, method_name);
  (void)platform_write_cstr(2, kNotInNativeUi);
}

void ResetNativeUiWarningsForTests() {
  for (auto& flag : g_warned) flag.store(0, std::memory_order_relaxed);
}

// Least form: ExtractJpgToBuf (decoding the prepared JPEG bytes into the
// script's block through JpgDecode) comes with the image loading methods;
// nothing is decoded.
int64_t ImgOpExtractJpgToBuf(uint64_t* const*, int64_t, uint64_t*) { return 0; }

// Least form: ExtractJpgToBufA (decoding a JPEG in memory into the object
// through JpgDecode) comes with the image loading methods; nothing is
// decoded.
int64_t ImgOpExtractJpgToBufA(uint64_t* const*, int64_t, uint64_t*) { return 0; }

// Least form: LoadImage (loading a file chosen by its extension) comes with
// the format dispatch; result 0.
int64_t ImgOpLoadImage(uint64_t* const*, int64_t, uint64_t* cell) {
  SetIntResult(cell, 0);
  return 0;
}

// Least form: DecodeImageFromBuf (decoding a stream chosen by its first
// bytes) comes with the format dispatch; result 0.
int64_t ImgOpDecodeImageFromBuf(uint64_t* const*, int64_t, uint64_t* cell) {
  SetIntResult(cell, 0);
  return 0;
}

// Least form: ResizeImage comes with the buffer editing operations and the
// resampler; result 0.
int64_t ImgOpResizeImage(uint64_t* const*, int64_t, uint64_t* cell) {
  SetIntResult(cell, 0);
  return 0;
}

// Least form: Brightness comes with the buffer editing operations; the
// image stays.
int64_t ImgOpBrightness(uint64_t* const*, int64_t, uint64_t*) { return 0; }

// Least form: Rotate comes with the buffer editing operations and the
// rotation kernel; the image stays.
int64_t ImgOpRotate(uint64_t* const*, int64_t, uint64_t*) { return 0; }

// Least form: Crop comes with the buffer editing operations; the image
// stays.
int64_t ImgOpCrop(uint64_t* const*, int64_t, uint64_t*) { return 0; }

// Least form: Scale comes with the buffer editing operations and the
// resampler; the image stays.
int64_t ImgOpScale(uint64_t* const*, int64_t, uint64_t*) { return 0; }

// Least form: FillRect comes with the buffer editing operations; the image
// stays.
int64_t ImgOpFillRect(uint64_t* const*, int64_t, uint64_t*) { return 0; }

}  // namespace zav::image_detail
