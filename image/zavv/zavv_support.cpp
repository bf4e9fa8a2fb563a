// The common layer of the vector graphics: zero-filled blocks with 8 bytes
// of slack, the one failure path, the coordinate counts of the path
// commands and the numeric helpers.
//
// Every caller of zavv_alloc uses its block at once and has no path for a
// missing one, so a block that cannot be had ends in zavv_fail like every
// other internal failure: one line on standard error and SIGABRT, which the
// fault handler turns into the script's catch.
#include <cstdlib>
#include <cstring>

#include "image/zavv.h"
#include "platform/platform.h"

namespace zav::zavv {

namespace {

constexpr uint64_t kBlockSlack = 8;  // every block has this many zero bytes beyond the request
constexpr int64_t kLastPathCmd = PC_SMOOTH_ARC_CUBIC_REL;

// Coordinates per command code 0 to 33.
constexpr uint8_t kPathCmdArgs[kLastPathCmd + 1] = {
    2, 2,  // PC_MOVE, PC_MOVE_REL
    0,     // PC_CLOSE
    2, 2,  // PC_CLOSE_MOVE, PC_CLOSE_MOVE_REL
    2, 2,  // PC_LINE, PC_LINE_REL
    1, 1,  // PC_HLINE, PC_HLINE_REL
    1, 1,  // PC_VLINE, PC_VLINE_REL
    4, 4,  // PC_QUAD, PC_QUAD_REL
    2, 2,  // PC_SMOOTH_QUAD, PC_SMOOTH_QUAD_REL
    6, 6,  // PC_CUBIC, PC_CUBIC_REL
    4, 4,  // PC_SMOOTH_CUBIC, PC_SMOOTH_CUBIC_REL
    8, 8,  // PC_QUARTIC, PC_QUARTIC_REL
    6, 6,  // PC_SMOOTH_QUARTIC, PC_SMOOTH_QUARTIC_REL
    8,     // PC_ARC_CENTRE
    7, 7,  // PC_ARC7, PC_ARC7_REL
    4, 4,  // PC_ARC_QUAD, PC_ARC_QUAD_REL
    2, 2,  // PC_SMOOTH_ARC_QUAD, PC_SMOOTH_ARC_QUAD_REL
    6, 6,  // PC_ARC_CUBIC, PC_ARC_CUBIC_REL
    4, 4,  // PC_SMOOTH_ARC_CUBIC, PC_SMOOTH_ARC_CUBIC_REL
};

}  // namespace

void* zavv_alloc(uint64_t n) {
  if (n > UINT64_MAX - kBlockSlack) zavv_fail("zavv_alloc: out of memory");
  void* block = platform_malloc(n + kBlockSlack);
  if (block == nullptr) zavv_fail("zavv_alloc: out of memory");
  platform_memset(block, 0, n + kBlockSlack);
  return block;
}

void zavv_free(void* p) {
  if (p != nullptr) platform_free(p);
}

// Three unbuffered writes, so the line is whole on standard error before the
// abort. Their results are not needed: a failed write leaves nothing to undo,
// and the abort follows either way.
void zavv_fail(const char* message) {
  (void)platform_write_cstr(2, "terminate called after throwing an instance of 'int' (V_ZAVV: ");
  (void)platform_write_cstr(2, message);
  (void)platform_write_cstr(2, ")\n");
  std::abort();
}

int64_t Path_cmd_arg_count(int64_t code) {
  if (code < 0 || code > kLastPathCmd) return 0;
  return kPathCmdArgs[code];
}

// Values from the midpoint between the largest float and 2^128 on round to
// infinity; the cast alone would leave that to the compiler.
double to_float_precision(double x) {
  const double overflow = bits_to_double(0x47EFFFFFF0000000ull);  // 2^128 - 2^103
  if (x >= overflow) return bits_to_double(0x7FF0000000000000ull);
  if (x <= -overflow) return bits_to_double(0xFFF0000000000000ull);
  return static_cast<double>(static_cast<float>(x));
}

double max_of(double a, double b) { return a > b ? a : b; }

double min_of(double a, double b) { return a < b ? a : b; }

double abs_of(double x) { return x < 0 ? 0 - x : x; }

int64_t is_nan(double x) { return x != x ? 1 : 0; }

double bits_to_double(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double float_min() { return bits_to_double(0x3810000000000000ull); }
double float_max() { return bits_to_double(0x47EFFFFFE0000000ull); }
double double_min() { return bits_to_double(0x0010000000000000ull); }
double double_max() { return bits_to_double(0x7FEFFFFFFFFFFFFFull); }
double quiet_nan() { return bits_to_double(0x7FF8000000000000ull); }

}  // namespace zav::zavv
