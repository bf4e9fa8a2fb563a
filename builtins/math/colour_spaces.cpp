// Conversions between RGB and the HSV and HSL models, all components and
// the hue in [0, 1] (the hue a fraction of the full circle). The built-ins
// convert a colour in place: the from-RGB forms store results 1, 2 and 3
// into components 0, 1 and 2; the to-RGB forms store result 2 into
// component 0 and result 1 into component 1, so their routines deliver
// green, red and blue in that order. Nothing is clamped: the routines take
// their inputs as they come (a hue outside [0, 1) wraps into it).
#include <cmath>

#include "builtins/math/math_args.h"

namespace zav {
namespace {

double Wrap(double h) {
  const double w = h - std::floor(h);
  return w >= 1.0 ? 0.0 : w;
}

// The hue of an RGB colour with its largest and smallest component.
double Hue(double r, double g, double b, double hi, double lo) {
  const double d = hi - lo;
  if (d == 0) return 0.0;
  double h;
  if (hi == r) h = (g - b) / d;
  else if (hi == g) h = (b - r) / d + 2.0;
  else h = (r - g) / d + 4.0;
  return Wrap(h / 6.0);
}

// The RGB colour of a hue with chroma c and the offset m added to each.
void FromHue(double h, double c, double m, double* r, double* g, double* b) {
  const double hh = Wrap(h) * 6.0;
  const double x = c * (1.0 - std::fabs(std::fmod(hh, 2.0) - 1.0));
  double rr = 0, gg = 0, bb = 0;
  switch (static_cast<int>(hh)) {
    case 0: rr = c; gg = x; break;
    case 1: rr = x; gg = c; break;
    case 2: gg = c; bb = x; break;
    case 3: gg = x; bb = c; break;
    case 4: rr = x; bb = c; break;
    default: rr = c; bb = x; break;
  }
  *r = rr + m;
  *g = gg + m;
  *b = bb + m;
}

}  // namespace

void dblRgbToHsv(double r, double g, double b, double* h, double* s, double* v) {
  const double hi = std::fmax(r, std::fmax(g, b));
  const double lo = std::fmin(r, std::fmin(g, b));
  *h = Hue(r, g, b, hi, lo);
  *s = hi == 0 ? 0.0 : (hi - lo) / hi;
  *v = hi;
}

void dblHsvToRgb(double h, double s, double v, double* green, double* red, double* blue) {
  const double c = v * s;
  FromHue(h, c, v - c, red, green, blue);
}

void RGB_to_HSL(double r, double g, double b, double* h, double* s, double* l) {
  const double hi = std::fmax(r, std::fmax(g, b));
  const double lo = std::fmin(r, std::fmin(g, b));
  const double light = (hi + lo) / 2.0;
  const double d = hi - lo;
  *h = Hue(r, g, b, hi, lo);
  *s = d == 0 ? 0.0 : d / (1.0 - std::fabs(2.0 * light - 1.0));
  *l = light;
}

void HSL_to_RGB(double h, double s, double l, double* green, double* red, double* blue) {
  const double c = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
  FromHue(h, c, l - c / 2.0, red, green, blue);
}

}  // namespace zav

using namespace zav;
using namespace zav::math_detail;

namespace {

using Conversion = void (*)(double, double, double, double*, double*, double*);

// The colour's components go to the routine; its results come back in the
// write-back order of the conversion's direction. No result is stored.
template <Conversion F, bool kToRgb>
int64_t ConvertInPlace(uint64_t* const* args) {
  double* c = ArgV(args, 0);
  double r1 = 0.0, r2 = 0.0, r3 = 0.0;
  F(c[0], c[1], c[2], &r1, &r2, &r3);
  if (kToRgb) {
    c[0] = r2;
    c[1] = r1;
  } else {
    c[0] = r1;
    c[1] = r2;
  }
  c[2] = r3;
  return 0;
}

}  // namespace

extern "C" {

ZAV_MATH_BUILTIN(Bi_Hsv_to_Rgb) {
  (void)count;
  (void)result;
  return ConvertInPlace<dblHsvToRgb, true>(args);
}
ZAV_MATH_BUILTIN(Bi_Rgb_to_Hsv) {
  (void)count;
  (void)result;
  return ConvertInPlace<dblRgbToHsv, false>(args);
}
ZAV_MATH_BUILTIN(Bi_Hsl_to_Rgb) {
  (void)count;
  (void)result;
  return ConvertInPlace<HSL_to_RGB, true>(args);
}
ZAV_MATH_BUILTIN(Bi_Rgb_to_Hsl) {
  (void)count;
  (void)result;
  return ConvertInPlace<RGB_to_HSL, false>(args);
}

}  // extern "C"
