// ttf_to_ztf: converts TrueType fonts into a ZTF file at build time.
//
//   ttf_to_ztf OUTPUT.ztf FONT.ttf            one font
//   ttf_to_ztf OUTPUT.ztf FONT.ttf FONT.ttf   a pack, one entry per font
//
// Every code point of the Basic Multilingual Plane that the font maps gets a
// glyph record: its outline in font units as FreeType decomposes it
// (TrueType contours are lines and quadratic curves), its advance, and the
// font's ascent and descent as its horizontal header gives them (the line
// box, which holds the accents above capitals and the descenders), widened
// to the highest and lowest outline point of the font: the rows a bitmap of
// the engine covers. Kerning comes from the pair
// adjustments of the font's 'kern' feature (or its legacy kerning table)
// and is written in font units (version 3). Pack entries take weight,
// italic flag and width class from the font's OS/2 table.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/ztf/ztf_writer.h"

namespace {

// ---------------------------------------------------------------------------
// Outlines
// ---------------------------------------------------------------------------

struct Decomposer {
  ztf::Glyph* glyph;
  ztf::Point at;
};

ztf::Point P(const FT_Vector* v) { return {static_cast<double>(v->x), static_cast<double>(v->y)}; }

int MoveTo(const FT_Vector* to, void* user) {
  static_cast<Decomposer*>(user)->at = P(to);
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  const ztf::Point end = P(to);
  if (end.x != d->at.x || end.y != d->at.y) {
    ztf::Segment s;
    s.kind = ztf::kLine;
    s.start = d->at;
    s.end = end;
    d->glyph->segments.push_back(s);
  }
  d->at = end;
  return 0;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  ztf::Segment s;
  s.kind = ztf::kQuadratic;
  s.start = d->at;
  s.c1 = P(control);
  s.end = P(to);
  d->glyph->segments.push_back(s);
  d->at = s.end;
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  ztf::Segment s;
  s.kind = ztf::kCubic;
  s.start = d->at;
  s.c1 = P(c1);
  s.c2 = P(c2);
  s.end = P(to);
  d->glyph->segments.push_back(s);
  d->at = s.end;
  return 0;
}

// ---------------------------------------------------------------------------
// Pair kerning from the GPOS table (lookup type 2 of the 'kern' feature)
// ---------------------------------------------------------------------------

struct Table {
  std::vector<uint8_t> bytes;
  bool ok(size_t at, size_t n) const { return at <= bytes.size() && bytes.size() - at >= n; }
  uint32_t u16(size_t at) const { return ok(at, 2) ? (bytes[at] << 8 | bytes[at + 1]) : 0; }
  int32_t s16(size_t at) const { return static_cast<int16_t>(u16(at)); }
  uint32_t u32(size_t at) const { return u16(at) << 16 | u16(at + 2); }
};

int Popcount8(uint32_t v) { return __builtin_popcount(v & 0xFF); }

// The X advance of a value record, 0 when the format has none.
int32_t XAdvance(const Table& t, size_t record, uint32_t format) {
  if ((format & 0x0004) == 0) return 0;
  return t.s16(record + 2 * Popcount8(format & 0x0003));
}

// Coverage index of a glyph, or -1.
int CoverageIndex(const Table& t, size_t cov, uint32_t glyph) {
  const uint32_t format = t.u16(cov);
  if (format == 1) {
    const uint32_t n = t.u16(cov + 2);
    for (uint32_t i = 0; i < n; ++i) {
      if (t.u16(cov + 4 + 2 * i) == glyph) return static_cast<int>(i);
    }
  } else if (format == 2) {
    const uint32_t n = t.u16(cov + 2);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t r = cov + 4 + 6 * i;
      if (t.u16(r) <= glyph && glyph <= t.u16(r + 2)) {
        return static_cast<int>(t.u16(r + 4) + glyph - t.u16(r));
      }
    }
  }
  return -1;
}

uint32_t ClassOf(const Table& t, size_t def, uint32_t glyph) {
  const uint32_t format = t.u16(def);
  if (format == 1) {
    const uint32_t start = t.u16(def + 2);
    const uint32_t n = t.u16(def + 4);
    if (glyph >= start && glyph < start + n) return t.u16(def + 6 + 2 * (glyph - start));
  } else if (format == 2) {
    const uint32_t n = t.u16(def + 2);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t r = def + 4 + 6 * i;
      if (t.u16(r) <= glyph && glyph <= t.u16(r + 2)) return t.u16(r + 4);
    }
  }
  return 0;
}

using PairMap = std::map<std::pair<uint32_t, uint32_t>, int32_t>;  // glyph ids

// Adds the pairs of one PairPos subtable among the given glyphs; a pair
// already known (from an earlier subtable or lookup) keeps its value.
void ReadPairPos(const Table& t, size_t sub, const std::vector<uint32_t>& glyphs, PairMap* out) {
  const uint32_t format = t.u16(sub);
  const size_t cov = sub + t.u16(sub + 2);
  const uint32_t vf1 = t.u16(sub + 4);
  const uint32_t vf2 = t.u16(sub + 6);
  const size_t size1 = 2 * Popcount8(vf1);
  const size_t size2 = 2 * Popcount8(vf2);
  std::vector<uint32_t> second_classes;  // class of every glyph, made on first need
  for (uint32_t first : glyphs) {
    const int ci = CoverageIndex(t, cov, first);
    if (ci < 0) continue;
    if (format == 1) {
      const uint32_t sets = t.u16(sub + 8);
      if (static_cast<uint32_t>(ci) >= sets) continue;
      const size_t set = sub + t.u16(sub + 10 + 2 * ci);
      const uint32_t n = t.u16(set);
      for (uint32_t i = 0; i < n; ++i) {
        const size_t rec = set + 2 + i * (2 + size1 + size2);
        const int32_t v = XAdvance(t, rec + 2, vf1);
        if (v != 0) out->emplace(std::make_pair(first, t.u16(rec)), v);
      }
    } else if (format == 2) {
      const size_t def1 = sub + t.u16(sub + 8);
      const size_t def2 = sub + t.u16(sub + 10);
      const uint32_t count1 = t.u16(sub + 12);
      const uint32_t count2 = t.u16(sub + 14);
      const uint32_t c1 = ClassOf(t, def1, first);
      if (c1 >= count1) continue;
      if (second_classes.empty()) {
        for (uint32_t second : glyphs) second_classes.push_back(ClassOf(t, def2, second));
      }
      for (size_t j = 0; j < glyphs.size(); ++j) {
        const uint32_t second = glyphs[j];
        const uint32_t c2 = second_classes[j];
        if (c2 >= count2) continue;
        const size_t rec = sub + 16 + (c1 * count2 + c2) * (size1 + size2);
        const int32_t v = XAdvance(t, rec, vf1);
        if (v != 0) out->emplace(std::make_pair(first, second), v);
      }
    }
  }
}

void ReadGposKerning(FT_Face face, const std::vector<uint32_t>& glyphs, PairMap* out) {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_GPOS, 0, nullptr, &length) != 0 || length == 0) return;
  Table t;
  t.bytes.resize(length);
  if (FT_Load_Sfnt_Table(face, TTAG_GPOS, 0, t.bytes.data(), &length) != 0) return;
  const size_t features = t.u16(6);
  const size_t lookups = t.u16(8);
  std::set<uint32_t> kern_lookups;
  const uint32_t feature_count = t.u16(features);
  for (uint32_t i = 0; i < feature_count; ++i) {
    const size_t rec = features + 2 + 6 * i;
    if (!t.ok(rec, 6) || std::memcmp(&t.bytes[rec], "kern", 4) != 0) continue;
    const size_t feature = features + t.u16(rec + 4);
    const uint32_t n = t.u16(feature + 2);
    for (uint32_t k = 0; k < n; ++k) kern_lookups.insert(t.u16(feature + 4 + 2 * k));
  }
  const uint32_t lookup_count = t.u16(lookups);
  for (uint32_t index : kern_lookups) {
    if (index >= lookup_count) continue;
    const size_t lookup = lookups + t.u16(lookups + 2 + 2 * index);
    const uint32_t type = t.u16(lookup);
    const uint32_t subs = t.u16(lookup + 4);
    for (uint32_t s = 0; s < subs; ++s) {
      size_t sub = lookup + t.u16(lookup + 6 + 2 * s);
      if (type == 9) {  // extension: the real subtable lies further on
        if (t.u16(sub + 2) != 2) continue;
        sub += t.u32(sub + 4);
      } else if (type != 2) {
        continue;
      }
      ReadPairPos(t, sub, glyphs, out);
    }
  }
}

// ---------------------------------------------------------------------------
// One font
// ---------------------------------------------------------------------------

bool Convert(FT_Library library, const char* path, ztf::PackEntry* entry) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, path, 0, &face) != 0) {
    std::fprintf(stderr, "ttf_to_ztf: cannot open %s\n", path);
    return false;
  }
  const double upem = face->units_per_EM;
  // The line box of the horizontal header (FreeType falls back on the OS/2
  // metrics when it is empty); a font without one gets a quarter em below
  // the baseline and the rest above.
  double ascent = face->ascender;
  double descent = face->descender;
  if (ascent - descent <= 0) {
    descent = -0.25 * upem;
    ascent = descent + upem;
  }
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    entry->weight = os2->usWeightClass;
    entry->italic = (os2->fsSelection & 1) != 0 ? 1 : 0;
    entry->stretch = os2->usWidthClass;
  }

  std::map<uint32_t, FT_UInt> chars;  // code point -> glyph id
  FT_UInt gid = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid)) {
    if (c < 0x10000) chars[static_cast<uint32_t>(c)] = gid;
  }
  ztf::Font& font = entry->font;
  font.version = 3;
  FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  for (const auto& [cp, glyph_id] : chars) {
    if (FT_Load_Glyph(face, glyph_id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
      continue;
    }
    ztf::Glyph g;
    g.code_point = cp;
    g.ascent = ascent;
    g.descent = descent;
    g.units_per_em = upem;
    g.advance = static_cast<double>(face->glyph->metrics.horiAdvance);
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      Decomposer d{&g, {}};
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &d);
    }
    font.glyphs.push_back(std::move(g));
  }
  // A glyph that rises above the line box or reaches below it (stacked
  // accents over capitals) widens it for all, so every part of every
  // outline lies within the rows a bitmap covers.
  for (const ztf::Glyph& g : font.glyphs) {
    for (const ztf::Segment& s : g.segments) {
      for (const ztf::Point& p : {s.start, s.end}) {
        if (p.y > ascent) ascent = p.y;
        if (p.y < descent) descent = p.y;
      }
    }
  }
  for (ztf::Glyph& g : font.glyphs) {
    g.ascent = ascent;
    g.descent = descent;
  }

  std::vector<uint32_t> glyph_ids;
  std::map<uint32_t, std::vector<uint32_t>> code_points_of;
  for (const auto& [cp, glyph_id] : chars) {
    if (code_points_of[glyph_id].empty()) glyph_ids.push_back(glyph_id);
    code_points_of[glyph_id].push_back(cp);
  }
  PairMap pairs;
  ReadGposKerning(face, glyph_ids, &pairs);
  if (pairs.empty() && FT_HAS_KERNING(face)) {
    for (uint32_t a : glyph_ids) {
      for (uint32_t b : glyph_ids) {
        FT_Vector k;
        if (FT_Get_Kerning(face, a, b, FT_KERNING_UNSCALED, &k) == 0 && k.x != 0) {
          pairs.emplace(std::make_pair(a, b), static_cast<int32_t>(k.x));
        }
      }
    }
  }
  for (const auto& [glyphs, value] : pairs) {
    for (uint32_t left : code_points_of[glyphs.first]) {
      for (uint32_t right : code_points_of[glyphs.second]) {
        font.kerning.push_back({left, right, value});
      }
    }
  }
  std::fprintf(stderr, "ttf_to_ztf: %s: %zu glyphs, %zu kerning pairs\n", path, font.glyphs.size(),
               font.kerning.size());
  FT_Done_Face(face);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ttf_to_ztf OUTPUT.ztf FONT.ttf [FONT.ttf...]\n");
    return 2;
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    std::fprintf(stderr, "ttf_to_ztf: FreeType did not start\n");
    return 1;
  }
  std::vector<ztf::PackEntry> entries;
  for (int i = 2; i < argc; ++i) {
    ztf::PackEntry e;
    if (!Convert(library, argv[i], &e)) return 1;
    entries.push_back(std::move(e));
  }
  FT_Done_FreeType(library);
  const std::vector<uint8_t> bytes =
      entries.size() == 1 ? ztf::WriteFont(entries[0].font) : ztf::WritePack(entries);
  if (!ztf::WriteFile(argv[1], bytes)) {
    std::fprintf(stderr, "ttf_to_ztf: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
