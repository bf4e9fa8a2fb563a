// Fonts for the font engine's tests, written with the ZTF writer.
//
// The basic font has 10 units per em, so at pixel size 11 (em 10) one font
// unit is one pixel; its ascent and descent (8, -2) span one em, so the
// baseline lies 2 rows above the lowest bitmap row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ztf/ztf_writer.h"

namespace fx {

constexpr int64_t kBasicSize = 11;  // em 10: one unit, one pixel

// A folder of this test process under the system's temporary folder,
// emptied on first use.
std::string TempDir();
// Writes bytes as a file of the temporary folder and returns its path.
std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes);

ztf::Glyph Empty(uint32_t code_point, double advance, double units_per_em = 10);
ztf::Glyph Square(uint32_t code_point, double x0, double y0, double x1, double y1, double advance,
                  double units_per_em = 10);

// ' ' (advance 3), 'o' 4x5, 'O' 6x7, 'H', 'A', 'V' 5x7, 'a' 4x5, 'b' 4x7,
// 'x', 'y' (advance 5.2), 'j' reaching 2 units left of the origin, '#' a
// 6x6 square with a 2x2 hole, U+00E9; kerning (A, V) -2, (a, b) -1,
// (x, y) -1 in font units.
ztf::Font BasicFont(uint32_t version = 3);
std::string BasicFontFile();

// Reads the whole standard-error text a call writes.
template <typename Fn>
std::string StderrOf(Fn fn);

}  // namespace fx

#include <gtest/gtest.h>

template <typename Fn>
std::string fx::StderrOf(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}
