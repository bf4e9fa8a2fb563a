// Stand-ins for routines that the forms layer will provide: its warning
// service.
#include <atomic>

#include "image/detail/least_forms.h"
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

}  // namespace zav::image_detail
