// The small library on the three-component types (vector, point and
// colour, one representation) and the scalar helpers beside it. The
// lengths are plain sums of squares under sqrt, left to right (no scaling
// against overflow); the comparisons are ordered, so a NaN takes the
// "otherwise" branch of every rule. Nothing here keeps state.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "builtins/math/math_args.h"
#include "image/image.h"
#include "exec/builtin_frame.h"

using namespace zav;
using namespace zav::math_detail;

namespace {
constexpr double kLengthFloor = 1e-8;

double Length3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double Radians(double degrees) { return degrees * kPi / 180.0; }
}  // namespace

extern "C" {

// mix(a, b, t) = a*t + (1 - t)*b: the weight belongs to the first argument.
ZAV_MATH_BUILTIN(Bi_mixColor) {
  (void)count;
  const double* a = ArgV(args, 0);
  const double* b = ArgV(args, 1);
  const double t = ArgD(args, 2);
  return PutV(result, a[0] * t + (1.0 - t) * b[0], a[1] * t + (1.0 - t) * b[1], a[2] * t + (1.0 - t) * b[2]);
}
ZAV_MATH_BUILTIN(Bi_mix) {
  (void)count;
  const double t = ArgD(args, 2);
  return PutD(result, ArgD(args, 0) * t + (1.0 - t) * ArgD(args, 1));
}
ZAV_MATH_BUILTIN(Bi_step) {
  (void)count;
  return PutD(result, ArgD(args, 1) < ArgD(args, 0) ? 0.0 : 1.0);
}
ZAV_MATH_BUILTIN(Bi_distance) {
  (void)count;
  const double* p = ArgV(args, 0);
  const double* q = ArgV(args, 1);
  const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  return PutD(result, Length3(d));
}
ZAV_MATH_BUILTIN(Bi_distance2) {
  (void)count;
  const double dx = ArgD(args, 0) - ArgD(args, 2);
  const double dy = ArgD(args, 1) - ArgD(args, 3);
  return PutD(result, std::sqrt(dx * dx + dy * dy));
}
ZAV_MATH_BUILTIN(Bi_clamp) {
  (void)count;
  const double v = ArgD(args, 0), lo = ArgD(args, 1), hi = ArgD(args, 2);
  if (v < lo) return PutD(result, lo);
  if (v > hi) return PutD(result, hi);
  return PutD(result, v);
}
ZAV_MATH_BUILTIN(Bi_xcomp) {
  (void)count;
  return PutD(result, ArgD(args, 0, 0));
}
ZAV_MATH_BUILTIN(Bi_ycomp) {
  (void)count;
  return PutD(result, ArgD(args, 0, 1));
}
ZAV_MATH_BUILTIN(Bi_zcomp) {
  (void)count;
  return PutD(result, ArgD(args, 0, 2));
}
// Writes the components to the three outputs; no result is stored.
ZAV_MATH_BUILTIN(Bi_rgbcomp) {
  (void)count;
  (void)result;
  const double* c = ArgV(args, 0);
  for (int k = 0; k < 3; ++k) *ArgV(args, k + 1) = c[k];
  return 0;
}
ZAV_MATH_BUILTIN(Bi_setx) {
  (void)count;
  (void)result;
  ArgV(args, 0)[0] = ArgD(args, 1);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_sety) {
  (void)count;
  (void)result;
  ArgV(args, 0)[1] = ArgD(args, 1);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_setz) {
  (void)count;
  (void)result;
  ArgV(args, 0)[2] = ArgD(args, 1);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_setvector) {
  (void)count;
  return PutV(result, ArgD(args, 0), ArgD(args, 1), ArgD(args, 2));
}
ZAV_MATH_BUILTIN(Bi_get_m_double) {
  (void)count;
  return PutI(result, static_cast<int64_t>(reinterpret_cast<uintptr_t>(args[0])));
}
ZAV_MATH_BUILTIN(Bi_i2f) {
  (void)count;
  return PutD(result, static_cast<double>(ArgI(args, 0)));
}
ZAV_MATH_BUILTIN(Bi_f2i) {
  (void)count;
  return PutI(result, SaturatingTrunc(ArgD(args, 0)));
}
// The decimal text of the integer into the result's string (its chunk
// resized when it has one, made when not).
ZAV_MATH_BUILTIN(Bi_i2s) {
  (void)count;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%" PRId64, ArgI(args, 0));
  if (result != nullptr) BuiltinStoreString(reinterpret_cast<StringSlot*>(result), text, static_cast<uint64_t>(n));
  return n;
}
ZAV_MATH_BUILTIN(Bi_f2c) {
  (void)count;
  const double v = ArgD(args, 0);
  return PutV(result, v, v, v);
}
ZAV_MATH_BUILTIN(Bi_length) {
  (void)count;
  return PutD(result, Length3(ArgV(args, 0)));
}
ZAV_MATH_BUILTIN(Bi_length2) {
  (void)count;
  const double x = ArgD(args, 0), y = ArgD(args, 1);
  return PutD(result, std::sqrt(x * x + y * y));
}
// y == 1 gives x bit for bit, without the library.
ZAV_MATH_BUILTIN(Bi_pow) {
  (void)count;
  const double x = ArgD(args, 0), y = ArgD(args, 1);
  if (y == 1.0) return PutD(result, x);
  return PutD(result, std::pow(x, y));
}
// The three transforms in place write through their first argument and
// store no result.
ZAV_MATH_BUILTIN(Bi_v_rotate) {
  (void)count;
  (void)result;
  VEC_Rotate(ArgV(args, 0), Radians(ArgD(args, 1)), Radians(ArgD(args, 2)), Radians(ArgD(args, 3)));
  return 0;
}
ZAV_MATH_BUILTIN(Bi_v_translate) {
  (void)count;
  (void)result;
  double* v = ArgV(args, 0);
  for (int k = 0; k < 3; ++k) v[k] += ArgD(args, k + 1);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_vv_rotate) {
  (void)count;
  (void)result;
  const double* a = ArgV(args, 1);
  VEC_Rotate(ArgV(args, 0), a[0], a[1], a[2]);
  return 0;
}
// A vector shorter than 1e-8 is divided by 1e-8, so (0, 0, 0) stays zero.
ZAV_MATH_BUILTIN(Bi_normalize) {
  (void)count;
  const double* v = ArgV(args, 0);
  double len = Length3(v);
  if (len < kLengthFloor) len = kLengthFloor;
  return PutV(result, v[0] / len, v[1] / len, v[2] / len);
}
ZAV_MATH_BUILTIN(Bi_atan2) {
  (void)count;
  return PutD(result, std::atan2(ArgD(args, 0), ArgD(args, 1)));
}
// Componentwise minimum into the first vector; a NaN leaves a's component.
ZAV_MATH_BUILTIN(Bi_min2vec) {
  (void)count;
  (void)result;
  double* a = ArgV(args, 0);
  const double* b = ArgV(args, 1);
  for (int k = 0; k < 3; ++k)
    if (a[k] > b[k]) a[k] = b[k];
  return 0;
}
// A resampled copy of the pixel block (source width and height, then the
// new ones) in a new S-heap block the script owns; 0 when both sizes are
// unchanged or the resampler refuses them. The source stays as it is.
ZAV_MATH_BUILTIN(Bi_ScaleImg) {
  (void)count;
  const auto* pixels = reinterpret_cast<const uint32_t*>(LoadWordAt(args[0]));
  return PutI(result, reinterpret_cast<int64_t>(zav::ResampleImgS(pixels, ArgI(args, 1), ArgI(args, 2),
                                                                 ArgI(args, 3), ArgI(args, 4))));
}
ZAV_MATH_BUILTIN(Bi_VRAD) {
  (void)count;
  const double* v = ArgV(args, 0);
  return PutV(result, v[0] * kPi / 180.0, v[1] * kPi / 180.0, v[2] * kPi / 180.0);
}

}  // extern "C"
