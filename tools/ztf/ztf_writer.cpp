// The ZTF writer. Layout of a font, all little-endian and unaligned:
//
//   header   "ZAVF" | version u32 | reserved u32 | ranges u64 | kerning u64
//   ranges   count u32, then per range: first u32 | last u32 | block u32 |
//            one glyph record per code point
//   glyph    size u32 | code point u32 | 2 reserved f64 | ascent f64 |
//            descent f64 | units per em f64 | advance f64 | segments u32 |
//            84-byte segments: kind u32 | start | c1 | c2 | c3 | end (f64 x, y)
//   kerning  count u32 | reserved u32 | 16-byte pairs: left | right | value | 0
//
// A pack is "ZAFP" | reserved u32 | count u32 | skip u32 | skip bytes |
// 32-byte entries (weight, italic, stretch, 0, font offset u64, 0) | fonts.
#include "tools/ztf/ztf_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ztf {

namespace {

struct Out {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  void point(const Point& p) {
    f64(p.x);
    f64(p.y);
  }
  void put32_at(uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void put64_at(uint64_t at, uint64_t v) {
    put32_at(at, static_cast<uint32_t>(v));
    put32_at(at + 4, static_cast<uint32_t>(v >> 32));
  }
};

void WriteGlyph(Out& out, const Glyph& g) {
  const uint64_t start = out.bytes.size();
  out.u32(0);  // record size, set below
  out.u32(g.code_point);
  out.f64(g.reserved0);
  out.f64(g.reserved1);
  out.f64(g.ascent);
  out.f64(g.descent);
  out.f64(g.units_per_em);
  out.f64(g.advance);
  out.u32(static_cast<uint32_t>(g.segments.size()));
  for (const Segment& s : g.segments) {
    out.u32(s.kind);
    out.point(s.start);
    out.point(s.c1);
    out.point(s.c2);
    out.point(s.c3);
    out.point(s.end);
  }
  out.put32_at(start, static_cast<uint32_t>(out.bytes.size() - start));
}

}  // namespace

std::vector<uint8_t> WriteFont(const Font& font) {
  std::vector<const Glyph*> glyphs;
  for (const Glyph& g : font.glyphs) glyphs.push_back(&g);
  std::sort(glyphs.begin(), glyphs.end(),
            [](const Glyph* a, const Glyph* b) { return a->code_point < b->code_point; });

  Out out;
  out.bytes.insert(out.bytes.end(), {'Z', 'A', 'V', 'F'});
  out.u32(font.version);
  out.u32(0);
  out.u64(28);  // the range table follows the header
  out.u64(0);   // kerning offset, set below

  const uint64_t count_at = out.bytes.size();
  out.u32(0);
  uint32_t ranges = 0;
  for (size_t i = 0; i < glyphs.size();) {
    size_t j = i + 1;
    while (j < glyphs.size() && glyphs[j]->code_point == glyphs[j - 1]->code_point + 1) ++j;
    const uint64_t range_at = out.bytes.size();
    out.u32(glyphs[i]->code_point);
    out.u32(glyphs[j - 1]->code_point);
    out.u32(0);  // block size, set below
    for (size_t k = i; k < j; ++k) WriteGlyph(out, *glyphs[k]);
    out.put32_at(range_at + 8, static_cast<uint32_t>(out.bytes.size() - range_at));
    ++ranges;
    i = j;
  }
  out.put32_at(count_at, ranges);

  if (font.version >= 2 && !font.kerning.empty()) {
    std::vector<KernPair> pairs = font.kerning;
    std::sort(pairs.begin(), pairs.end(), [](const KernPair& a, const KernPair& b) {
      return a.left != b.left ? a.left < b.left : a.right < b.right;
    });
    out.put64_at(20, out.bytes.size());
    out.u32(static_cast<uint32_t>(pairs.size()));
    out.u32(0);
    for (const KernPair& p : pairs) {
      out.u32(p.left);
      out.u32(p.right);
      out.u32(static_cast<uint32_t>(p.value));
      out.u32(0);
    }
  }
  return out.bytes;
}

std::vector<uint8_t> WritePack(const std::vector<PackEntry>& entries, uint32_t skip) {
  Out out;
  out.bytes.insert(out.bytes.end(), {'Z', 'A', 'F', 'P'});
  out.u32(0);
  out.u32(static_cast<uint32_t>(entries.size()));
  out.u32(skip);
  out.bytes.resize(out.bytes.size() + skip, 0);
  const uint64_t table = out.bytes.size();
  for (const PackEntry& e : entries) {
    out.u32(static_cast<uint32_t>(e.weight));
    out.u32(static_cast<uint32_t>(e.italic));
    out.u32(static_cast<uint32_t>(e.stretch));
    out.u32(0);
    out.u64(0);  // font offset, set below
    out.u64(0);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    out.put64_at(table + 32 * i + 16, out.bytes.size());
    const std::vector<uint8_t> font = WriteFont(entries[i].font);
    out.bytes.insert(out.bytes.end(), font.begin(), font.end());
  }
  return out.bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void AddRectangle(Glyph& glyph, double x0, double y0, double x1, double y1) {
  const Point p[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (int i = 0; i < 4; ++i) {
    Segment s;
    s.kind = kLine;
    s.start = p[i];
    s.end = p[(i + 1) % 4];
    glyph.segments.push_back(s);
  }
}

}  // namespace ztf
