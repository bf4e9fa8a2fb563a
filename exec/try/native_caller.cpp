// The recognition of an arming caller in native-form x86-64 code: the
// call through rax that the try statement emits, followed by its test of
// the result, in a function whose prologue is the native one.
//
// The scan goes back from the call to the nearest function start (the
// first instruction sub rsp, 8 in its imm32 form) and reads no byte below
// the caller's module code base: a default-form function start ends it
// with 0, a native one gives its frame size (the prologue's sub rsp imm32).
#include <cstdint>
#include <cstring>

#include "exec/detail/exec_internal.h"

namespace {

constexpr uint64_t kAddressFloor = 0x10000;
constexpr uint64_t kScanLimit = 1u << 20;  // the longest function searched

constexpr uint8_t kCallRax[2] = {0xFF, 0xD0};
constexpr uint8_t kTestRax[3] = {0x48, 0x85, 0xC0};
// sub rsp, 8 (imm32 form): the first instruction of every function.
constexpr uint8_t kFirst[7] = {0x48, 0x81, 0xEC, 0x08, 0x00, 0x00, 0x00};
// The native head after it: push rbx; lea rbx, [rip + disp32] (4 bytes
// skipped); push rbp; push r12; sub rsp, imm32 (the frame size), then
// mov [rsp], rbp; mov rbp, rsp.
constexpr uint8_t kHeadA[4] = {0x53, 0x48, 0x8D, 0x1D};
constexpr uint8_t kHeadB[6] = {0x55, 0x41, 0x54, 0x48, 0x81, 0xEC};
constexpr uint8_t kHeadC[7] = {0x48, 0x89, 0x2C, 0x24, 0x48, 0x89, 0xE5};
constexpr uint64_t kHeadBAt = 7 + 4 + 4;
constexpr uint64_t kFrameSizeAt = kHeadBAt + 6;
constexpr uint64_t kHeadCAt = kFrameSizeAt + 4;
constexpr uint64_t kHeadBytes = kHeadCAt + 7;

bool At(const uint8_t* p, const uint8_t* bytes, uint64_t n) { return std::memcmp(p, bytes, n) == 0; }

}  // namespace

extern "C" {

uint64_t NativeCallerFrameSize(uint64_t return_address, uint64_t code_base) {
  if (return_address <= kAddressFloor || code_base <= kAddressFloor) return 0;
  if (return_address < code_base + sizeof kCallRax + kHeadBytes) return 0;
  const auto* ra = reinterpret_cast<const uint8_t*>(return_address);
  if (!At(ra - sizeof kCallRax, kCallRax, sizeof kCallRax) || !At(ra, kTestRax, sizeof kTestRax)) return 0;
  const uint64_t lowest = return_address - code_base > kScanLimit ? return_address - kScanLimit : code_base;
  for (uint64_t at = return_address - sizeof kCallRax - kHeadBytes;; --at) {
    const auto* p = reinterpret_cast<const uint8_t*>(at);
    if (At(p, kFirst, sizeof kFirst)) {
      if (!At(p + 7, kHeadA, sizeof kHeadA) || !At(p + kHeadBAt, kHeadB, sizeof kHeadB) ||
          !At(p + kHeadCAt, kHeadC, sizeof kHeadC)) {
        return 0;  // a default-form function
      }
      uint32_t size = 0;
      std::memcpy(&size, p + kFrameSizeAt, 4);
      return size;
    }
    if (at == lowest) return 0;
  }
}

}  // extern "C"
