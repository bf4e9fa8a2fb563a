// The colour adjustment kernel and its colour-space converters. Each pixel
// is rewritten by one of twelve modes: a logarithmic tone curve, power
// curves on one channel, scaling, channel shifts, and a curve and shifts in
// hue, saturation and value. Every rewritten pixel is opaque.
#include <cmath>

#include "image/image.h"
#include "platform/platform.h"

namespace zav {
namespace {

// Pixels are rewritten in place, each from its own old value alone, so no state passes between
// them. AdjustImgColors sends a pixel down one of two paths: four modes go through whole-number
// hue, saturation and value and back, the rest work on the channels as doubles. Both paths may
// leave channels far above 255, and they meet at a shared cap before the word is packed. The
// result is the elapsed time in milliseconds, not a status.
constexpr double kPi = 3.141592653589793;
constexpr double kHalf = 0.500000000001;
constexpr uint64_t kValueCap = 65535;  // values beyond this give the same capped colours

// A double as a channel: truncated toward zero, 0 for a negative value or
// one that is not a number, the largest integer beyond the range.
uint64_t ToUnsigned(double x) {
  if (!(x > 0.0)) return 0;
  // The literal rounds to 2^64 as a double; casting a value that large or larger would be
  // undefined.
  if (x >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

}  // namespace

void RgbToHsv(uint64_t red, uint64_t green, uint64_t blue, uint64_t* hue, uint64_t* saturation,
              uint64_t* value) {
  // Signed types are needed because the channel differences below can be negative.
  const int64_t r = static_cast<int64_t>(red > 255 ? 255 : red);
  const int64_t g = static_cast<int64_t>(green > 255 ? 255 : green);
  const int64_t b = static_cast<int64_t>(blue > 255 ? 255 : blue);
  const int64_t max = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int64_t min = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const int64_t delta = max - min;
  *value = static_cast<uint64_t>(max);
  *saturation = max == 0 ? 0 : static_cast<uint64_t>((200 * delta + max) / (2 * max));
  // 60 degrees per sector, each sector's offset rounded half away from zero
  auto sector = [delta](int64_t base, int64_t num) {
    // Division truncates toward zero, so the half must carry the sign of num: num = -1, delta = 8
    // gives (-120 - 8) / 16 = -8 for -7.5.
    const int64_t half = num >= 0 ? delta : -delta;
    return base + (120 * num + half) / (2 * delta);
  };
  int64_t h = 0;
  if (delta != 0) {
    if (max == r) {
      h = sector(0, g - b);
    } else if (max == g) {
      h = sector(120, b - r);
    } else {
      h = sector(240, r - g);
    }
    h %= 360;
    // Only the red sector with more blue than green gets here negative; -8 becomes 352.
    if (h < 0) h += 360;
  }
  *hue = static_cast<uint64_t>(h);
}

void HsvToRgb(uint64_t hue, uint64_t saturation, uint64_t value, uint64_t* red, uint64_t* green,
              uint64_t* blue) {
  const uint64_t h = hue % 360;
  const uint64_t s = saturation > 100 ? 100 : saturation;
  // The cap keeps the products below from wrapping. The smallest non-zero factor is 1/100, which
  // still gives 655 at the cap, well over 255.
  const uint64_t v = value > kValueCap ? kValueCap : value;
  const uint64_t sector = h / 60;
  const uint64_t f = h % 60;
  const uint64_t p = (v * (100 - s) + 50) / 100;
  // q falls from v to p across a sector while t rises from p to v. Hue 90, saturation 100, value
  // 200 gives f = 30, q = 100, p = 0, so the colour is (100, 200, 0).
  const uint64_t q = (v * (6000 - s * f) + 3000) / 6000;
  const uint64_t t = (v * (6000 - s * (60 - f)) + 3000) / 6000;
  uint64_t r = v, g = t, b = p;
  switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
  *red = r;
  *green = g;
  *blue = b;
}

int64_t AdjustImgColors(uint32_t* pixels, int64_t width, int64_t height, int64_t mode, double p) {
  const auto start = static_cast<int32_t>(MonotonicMs());
  // These limits keep y * width + x within 64 bits. The 0 returned here looks the same as a run
  // shorter than a millisecond.
  if (pixels == nullptr || width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
    return 0;
  const bool integer_mode = mode == 6 || mode == 10 || mode == 11 || mode == 12;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint32_t& word = pixels[y * width + x];
      uint64_t red = 0;
      uint64_t green = 0;
      uint64_t blue = 0;
      if (integer_mode) {
        red = (word >> 16) & 0xFF;
        green = (word >> 8) & 0xFF;
        blue = word & 0xFF;
        uint64_t h = 0, s = 0, v = 0;
        // Rounding to whole degrees and percents loses detail even when p = 1 shifts nothing:
        // (255, 254, 254) has saturation 0 and comes back as (255, 255, 255).
        RgbToHsv(red, green, blue, &h, &s, &v);
        if (mode == 6) {
          double dv = static_cast<double>(v);
          dv = dv + (kHalf * p) * (kHalf * (1.0 + std::sin(kPi * (dv - kHalf))) - dv);
          const double truncated = std::trunc(dv);
          v = truncated > 0.0 ? ToUnsigned(truncated) : 0;
        } else if (mode == 10) {
          // A sum below 0 stops at hue 0, while one past 359 wraps in HsvToRgb.
          h = ToUnsigned(static_cast<double>(h) + (p - 1.0) * 360.0);
        } else if (mode == 11) {
          s = ToUnsigned(static_cast<double>(s) + (p - 1.0) * 100.0);
        } else {
          // p = 1 is neutral and a larger p darkens, on a different scale each side: value 100
          // becomes 50 at p = 1.5 and 227 at p = 0.5.
          const double shift = p > 1.0 ? (1.0 - p) * 100.0 : (1.0 - p) * 255.0;
          v = ToUnsigned(static_cast<double>(v) + shift);
        }
        HsvToRgb(h, s, v, &red, &green, &blue);
      } else {
        double r = static_cast<double>((word >> 16) & 0xFF);
        double g = static_cast<double>((word >> 8) & 0xFF);
        double b = static_cast<double>(word & 0xFF);
        switch (mode) {
          case 1: {
            // For p above 0 or below -1 the ends 0 and 255 stay fixed; the first range lifts the
            // middle, the second lowers it. With p = 3, 85 becomes log 2 / log 4 * 255, stored as
            // 127.
            auto curve = [p](double c) {
              c = c / 255.0;
              if (p >= 0.0) {
                c = std::log(1.0 + p * c) / std::log(1.0 + p);
              } else {
                c = std::log(p / (c + p)) / std::log(p / (1.0 + p));
              }
              return c * 255.0;
            };
            r = curve(r);
            g = curve(g);
            b = curve(b);
            break;
          }
          case 2: r = std::pow(r / 255.0, p) * 255.0; break;
          case 3: g = std::pow(g / 255.0, p) * 255.0; break;
          case 4: b = std::pow(b / 255.0, p) * 255.0; break;
          case 5:
            r = r * p;
            g = g * p;
            b = b * p;
            break;
          case 7: r = r + (1.0 - p) * 255.0; break;
          case 8: g = g + (1.0 - p) * 255.0; break;
          case 9: b = b + (1.0 - p) * 255.0; break;
          default: r = g = b = 0.0; break;  // no operation: the channels stay unset, 0
        }
        red = ToUnsigned(r);
        green = ToUnsigned(g);
        blue = ToUnsigned(b);
      }
      // Without these caps a large channel would spill into its neighbour's bits when shifted.
      if (red > 255) red = 255;
      if (green > 255) green = 255;
      if (blue > 255) blue = 255;
      word = static_cast<uint32_t>((red << 16) | (green << 8) | blue);
    }
  }
  return static_cast<int32_t>(static_cast<int32_t>(MonotonicMs()) - start);
}

}  // namespace zav
