// Least forms of the routines that later work builds for the two script
// classes: the V_Argon2 methods of ML-KEM-768 and ML-DSA-65, and the
// general library's hexadecimal writer of random bytes.
#include <array>
#include <utility>

#include "crypto/detail/classes_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {
namespace {

constexpr uint64_t kReportBytes = 256;

// "int Seal string ptr string ptr string ptr" -> "Seal".
void MethodName(const char* line, char* out, uint64_t size) {
  const char* p = line != nullptr ? line : "";
  while (*p != 0 && *p != ' ') ++p;
  while (*p == ' ') ++p;
  uint64_t n = 0;
  while (p[n] != 0 && p[n] != ' ' && n + 1 < size) {
    out[n] = p[n];
    ++n;
  }
  out[n] = 0;
}

__attribute__((noinline)) int64_t HaltMethod(uint64_t number) {
  char name[kReportBytes / 2];
  MethodName(Argon2MethodLine(number), name, sizeof name);
  char text[kReportBytes];
  (void)platform_snprintf(text, sizeof text, "The method V_Argon2::%s is not available yet", name);
  const ThreadContext* tc = platform_current_tc();
  ReportHaltError(text, tc != nullptr ? static_cast<int64_t>(tc->SourceLine) : 0);
  (void)FatalScriptStop();
  return 0;
}

template <uint64_t Number>
ZAV_ENTRY int64_t LaterMethod(uint64_t* const*, int64_t, uint64_t*) {
  return HaltMethod(Number);
}

template <uint64_t... I>
constexpr std::array<ScriptBuiltin, sizeof...(I)> LaterMethods(std::integer_sequence<uint64_t, I...>) {
  return {&LaterMethod<I + 1>...};
}

constexpr std::array<ScriptBuiltin, kArgon2MethodCount> kLaterMethods =
    LaterMethods(std::make_integer_sequence<uint64_t, kArgon2MethodCount>{});

}  // namespace

// Least form: the V_Argon2 methods of the ML-KEM-768 and ML-DSA-65
// family; each halts the run naming the method instead of answering.
ScriptBuiltin Argon2LaterEntry(uint64_t number) {
  return number >= 1 && number <= kArgon2MethodCount ? kLaterMethods[number - 1] : nullptr;
}

// Least form: BytesToHexReversed of the general library (the sha1
// built-in's writer), which V_Crypto's GetStrRandom shares; the whole
// routine, kept here until the general library holds it.
void BytesToHexReversed(const uint8_t* data, uint64_t count, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t byte = data[count - 1 - i];
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 15];
  }
}

}  // namespace zav::crypto_detail
