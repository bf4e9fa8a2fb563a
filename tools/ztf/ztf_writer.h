// Writing ZTF font files: a build-time tool, not part of the engine.
//
// The writer turns an in-memory description of fonts (glyph outlines in
// font units, kerning pairs) into the bytes of a single-font file ("ZAVF")
// or a pack of fonts ("ZAFP"). Glyphs are grouped into ranges of
// consecutive code points; kerning pairs are sorted by (left, right). The
// fonts the build converts from TrueType and the tests' fixtures are both
// made through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ztf {

// Segment kinds of the format.
enum SegmentKind : uint32_t { kLine = 0, kQuadratic = 1, kCubic = 2, kQuartic = 3 };

struct Point {
  double x = 0;
  double y = 0;
};

// One outline segment: start, up to three control points, end (font units,
// y upwards). Control points a kind does not use are written as given.
struct Segment {
  uint32_t kind = kLine;
  Point start;
  Point c1, c2, c3;
  Point end;
};

struct Glyph {
  uint32_t code_point = 0;
  double reserved0 = 0;
  double reserved1 = 0;
  double ascent = 0;        // top of the rows a bitmap covers
  double descent = 0;       // negative below the baseline
  double units_per_em = 0;
  double advance = 0;
  std::vector<Segment> segments;
};

struct KernPair {
  uint32_t left = 0;
  uint32_t right = 0;
  int32_t value = 0;  // pixels for version 2, font units from version 3
};

struct Font {
  uint32_t version = 3;
  std::vector<Glyph> glyphs;     // any order; one glyph per code point
  std::vector<KernPair> kerning; // written from version 2 on when not empty
};

struct PackEntry {
  int32_t weight = 400;
  int32_t italic = 0;
  int32_t stretch = 5;
  Font font;
};

// The bytes of a single-font file.
std::vector<uint8_t> WriteFont(const Font& font);
// The bytes of a pack; skip opaque bytes follow the header.
std::vector<uint8_t> WritePack(const std::vector<PackEntry>& entries, uint32_t skip = 0);
// Writes bytes to a file; false with errno when that fails.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Closed rectangle from (x0, y0) to (x1, y1) as four lines, counter-
// clockwise when x0 < x1 and y0 < y1.
void AddRectangle(Glyph& glyph, double x0, double y0, double x1, double y1);

}  // namespace ztf
