// Least forms of the V_GM methods that later work builds (the drawing, text
// measuring, bitmap, glyph and frame methods, and the rows that only warn).
#include <array>
#include <utility>

#include "exec/exec.h"
#include "platform/platform.h"
#include "ui/detail/vgm_methods.h"

namespace zav {
namespace {

constexpr uint64_t kReportBytes = 256;

// "int CheckBuf int ptr int ptr" -> "CheckBuf".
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
  MethodName(VgmMethodLine(number), name, sizeof name);
  char text[kReportBytes];
  (void)platform_snprintf(text, sizeof text, "The method V_GM::%s is not available yet", name);
  const ThreadContext* tc = platform_current_tc();
  ReportHaltError(text, tc != nullptr ? static_cast<int64_t>(tc->SourceLine) : 0);
  (void)FatalScriptStop();
  return 0;
}

template <uint64_t Number>
ZAV_ENTRY int64_t LaterMethod(uint64_t*, uint64_t, uint64_t*) {
  return HaltMethod(Number);
}

template <uint64_t... I>
constexpr std::array<VgmMethod, sizeof...(I)> LaterMethods(std::integer_sequence<uint64_t, I...>) {
  return {&LaterMethod<I + 1>...};
}

constexpr std::array<VgmMethod, kVgmMethodCount> kLaterMethods =
    LaterMethods(std::make_integer_sequence<uint64_t, kVgmMethodCount>{});

}  // namespace

// Least form: the V_GM methods of the drawing layer (CheckBuf, the
// rectangles, lines, texts, bitmaps, glyphs, SetFrameRect, BackdropBlur and
// the rows that only warn); each halts the run naming the method instead of
// answering 0.
VgmMethod VgmLaterEntry(uint64_t number) {
  return number >= 1 && number <= kVgmMethodCount ? kLaterMethods[number - 1] : nullptr;
}

}  // namespace zav
