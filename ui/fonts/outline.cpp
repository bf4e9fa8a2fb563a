// Glyph outlines and the font engine's only hinting.
//
// Decoding finds a code point's record by walking the face's ranges and
// records by their size fields (checked against the file at load) and
// copies it into a ui_outline of its own. The hinting measures six zones of
// a font once (capital, ascender, x-height and descender edges with their
// overshoots) and snaps the lowest and highest points of glyphs drawn at
// fractional sizes onto them.
//
// The zone table has 8 slots, each pointing at an immutable entry {key,
// zones}. Readers scan it without a lock; writers take the table's own spin
// lock, and a replaced entry is kept, so a reader holding a record from
// ui_font_get_zones never sees it change under it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "ui/detail/font_internal.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

namespace {

// Finds the glyph record of a code point in one face's ranges; null when no
// range holds it.
const uint8_t* FindRecord(const ui_font_face* face, uint32_t code_point) {
  const uint8_t* range = face->ranges;
  for (uint64_t i = 0; i < face->range_count; ++i) {
    const uint32_t first = ui_rd_u32(range, 0);
    const uint32_t last = ui_rd_u32(range, 4);
    if (first <= code_point && code_point <= last) {
      const uint8_t* rec = range + kRangeHeaderBytes;
      for (uint32_t k = first; k < code_point; ++k) rec += ui_rd_u32(rec, 0);
      return rec;
    }
    range += ui_rd_u32(range, 8);
  }
  return nullptr;
}

}  // namespace

ui_outline* ui_font_outline(const ui_font_face* face, uint32_t code_point) {
  const uint8_t* rec = nullptr;
  while (face != nullptr) {
    rec = FindRecord(face, code_point);
    if (rec != nullptr) break;
    face = face->fallback;
  }
  if (rec == nullptr) return nullptr;
  if (ui_rd_u32(rec, 4) != code_point) {
    // The font whose record this is, when it came from a file that
    // ui_font_open loaded: named after a colon, as the loader's refusals are.
    char line[64];
    platform_snprintf(line, sizeof line, "ui_font: incorrect glyph found %x", code_point);
    if (face->loaded != nullptr && face->loaded->path != nullptr) {
      Report(line, ": ", face->loaded->path);
      Report("\n");
    } else {
      Report(line, "\n");
    }
    return nullptr;
  }
  const uint64_t count = ui_rd_u32(rec, 56);
  auto* o = static_cast<ui_outline*>(platform_malloc(sizeof(ui_outline)));
  auto* segs = static_cast<ui_outline_seg*>(platform_calloc(count + 1, sizeof(ui_outline_seg)));
  if (o == nullptr || segs == nullptr) {
    platform_free(o);
    platform_free(segs);
    Report("ui_font: out of memory decoding a glyph\n");
    return nullptr;
  }
  o->reserved0 = ui_rd_f64(rec, 8);
  o->reserved1 = ui_rd_f64(rec, 16);
  o->ascent = ui_rd_f64(rec, 24);
  o->descent = ui_rd_f64(rec, 32);
  o->units_per_em = ui_rd_f64(rec, 40);
  o->advance = ui_rd_f64(rec, 48);
  o->seg_count = static_cast<int64_t>(count);
  o->segs = segs;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* s = rec + kGlyphHeaderBytes + i * kSegmentBytes;
    ui_outline_seg& d = segs[i];
    d.kind = ui_rd_u32(s, 0);
    d.x0 = ui_rd_f64(s, 4);
    d.y0 = ui_rd_f64(s, 12);
    d.c1x = ui_rd_f64(s, 20);
    d.c1y = ui_rd_f64(s, 28);
    d.c2x = ui_rd_f64(s, 36);
    d.c2y = ui_rd_f64(s, 44);
    d.c3x = ui_rd_f64(s, 52);
    d.c3y = ui_rd_f64(s, 60);
    d.x1 = ui_rd_f64(s, 68);
    d.y1 = ui_rd_f64(s, 76);
  }
  for (uint64_t i = 0; i <= count; ++i) {
    ui_outline_seg& d = segs[i];
    d.slope = d.x1 != d.x0 ? (d.y1 - d.y0) / (d.x1 - d.x0) : 0.0;
    d.intercept = d.y1 - d.slope * d.x1;
  }
  return o;
}

void ui_outline_free(ui_outline* outline) {
  if (outline == nullptr) return;
  platform_free(outline->segs);
  platform_free(outline);
}

double ui_font_measure_chars(const ui_font_face* face, const char* characters, bool top) {
  double values[8];
  int n = 0;
  for (const char* c = characters; *c != 0 && n < 8; ++c) {
    ui_outline* o = ui_font_outline(face, static_cast<uint8_t>(*c));
    if (o == nullptr || o->seg_count == 0) {
      ui_outline_free(o);
      continue;
    }
    double v = top ? -1e30 : 1e30;
    for (int64_t i = 0; i < o->seg_count; ++i) {
      const ui_outline_seg& s = o->segs[i];
      v = top ? std::max({v, s.y0, s.y1}) : std::min({v, s.y0, s.y1});
    }
    values[n++] = v;
    ui_outline_free(o);
  }
  if (n == 0) return kUiZoneMissing;
  std::sort(values, values + n);
  return values[n / 2];
}

// ---------------------------------------------------------------------------
// The zone table
// ---------------------------------------------------------------------------

namespace {

struct ZoneEntry {
  const uint8_t* key;  // the font's ZAVF header in its loaded buffer
  ui_font_zones zones;
};

struct ZoneTable {
  ZoneEntry* slots[kUiZoneSlots];
  uint64_t count;          // used slots; changed only by compare-and-swap
  volatile uint64_t lock;  // its own spin lock, taken inside the global one at most
};

ZoneTable& Zones() {
  static ZoneTable table{};
  return table;
}

// An entry with no key, put in the slot of a font whose buffer is freed.
ZoneEntry g_forgotten{nullptr, {}};

void ZoneLock() {
  while (__sync_lock_test_and_set(&Zones().lock, 1) != 0) platform_sched_yield();
}
void ZoneUnlock() { __sync_lock_release(&Zones().lock); }

const ZoneEntry* Search(const uint8_t* key, uint64_t count) {
  ZoneTable& t = Zones();
  for (uint64_t i = 0; i < count && i < kUiZoneSlots; ++i) {
    const ZoneEntry* e = __atomic_load_n(&t.slots[i], __ATOMIC_ACQUIRE);
    if (e != nullptr && e->key == key) return e;
  }
  return nullptr;
}

const char* const kFlatSets[6] = {"THEZ", "HEZL", "kdbh", "uvxz", "nrxz", "pq"};
const char* const kOvershootSets[6] = {"OCQS", "OCUS", "fij", "oesc", "oesc", "gjy"};
const bool kTopZone[6] = {true, false, true, true, false, false};

void MeasureZones(const ui_font_face* face, ui_font_zones* z) {
  for (int k = 0; k < 6; ++k) {
    double a = ui_font_measure_chars(face, kFlatSets[k], kTopZone[k]);
    double b = ui_font_measure_chars(face, kOvershootSets[k], kTopZone[k]);
    if (a == kUiZoneMissing) a = b;
    if (b == kUiZoneMissing) b = a;
    if (a != kUiZoneMissing && (kTopZone[k] ? b < a : b > a)) {
      a = b = std::trunc((a + b) / 2);
    }
    z->v[2 * k] = a;
    z->v[2 * k + 1] = b;
  }
}

}  // namespace

const ui_font_zones* ui_font_get_zones(const ui_font_face* face) {
  ZoneTable& t = Zones();
  const uint8_t* key = face->font;
  const ZoneEntry* found = Search(key, __sync_val_compare_and_swap(&t.count, 0, 0));
  if (found != nullptr) return &found->zones;

  auto* fresh = static_cast<ZoneEntry*>(platform_malloc(sizeof(ZoneEntry)));
  if (fresh == nullptr) return nullptr;  // drawn without zones
  fresh->key = key;
  MeasureZones(face, &fresh->zones);

  ZoneLock();
  const uint64_t count = __sync_val_compare_and_swap(&t.count, 0, 0);
  found = Search(key, count);
  if (found == nullptr) {
    const uint64_t slot = count < kUiZoneSlots ? count : kUiZoneSlots - 1;
    __atomic_store_n(&t.slots[slot], fresh, __ATOMIC_RELEASE);
    if (count < kUiZoneSlots) __sync_val_compare_and_swap(&t.count, count, count + 1);
    found = fresh;
    fresh = nullptr;
  }
  ZoneUnlock();
  platform_free(fresh);
  return &found->zones;
}

namespace ui_detail {

void ForgetZones(const uint8_t* font) {
  if (font == nullptr) return;
  ZoneTable& t = Zones();
  ZoneLock();
  for (uint64_t i = 0; i < kUiZoneSlots; ++i) {
    ZoneEntry* e = __atomic_load_n(&t.slots[i], __ATOMIC_ACQUIRE);
    if (e != nullptr && e != &g_forgotten && e->key == font) {
      __atomic_store_n(&t.slots[i], &g_forgotten, __ATOMIC_RELEASE);
      platform_free(e);  // only the face being freed could still read it
    }
  }
  ZoneUnlock();
}

}  // namespace ui_detail

// ---------------------------------------------------------------------------
// Snapping and vertical fitting
// ---------------------------------------------------------------------------

// The zone whose edge lies nearest y (within the tolerance) sets the result;
// the earlier zone wins a tie, and the flat edge wins a tie with its own
// overshoot edge.
double ui_font_hint_y(double scale, double y, double reach, const ui_font_zones* zones) {
  double tolerance = reach / 40;
  if (tolerance * scale > 0.5) tolerance = 0.5 / scale;
  double result = y * scale;
  double best = 1e30;
  for (int k = 0; k < 6; ++k) {
    const double f = zones->v[2 * k];
    const double o = zones->v[2 * k + 1];
    if (f == kUiZoneMissing) continue;
    const double d = (f - o) * scale * 64;  // the overshoot in 64ths of a pixel
    const double ad = std::fabs(d);
    if (ad > 48) continue;
    const double v = ad < 32 ? 0.0 : (ad == 48 ? 1.0 : 0.5);
    const double flat = std::floor(0.5 + f * scale);
    const double edge = d > 0 ? flat - v : flat + v;
    if (std::fabs(y - f) <= tolerance && std::fabs(y - f) < best) {
      result = flat;
      best = std::fabs(y - f);
    }
    if (std::fabs(y - o) <= tolerance && std::fabs(y - o) < best) {
      result = edge;
      best = std::fabs(y - o);
    }
  }
  return result;
}

void ui_font_fit_rows(double ymin, double ymax, double scale, double em, int64_t size_m1,
                      double units_per_em, const ui_font_zones* zones, int64_t* bottom,
                      int64_t* top) {
  const double ymin_px = ymin * scale;
  const double ymax_px = ymax * scale;
  double b;
  double t;
  if (em == static_cast<double>(size_m1)) {
    // Whole em sizes: the test on the lowest point decides for both edges.
    if (ymin_px < 0.4) {
      b = std::ceil(ymin_px);
      t = std::ceil(ymax_px);
    } else {
      b = std::floor(ymin_px);
      t = std::floor(ymax_px);
    }
  } else if (zones == nullptr) {
    b = std::floor(ymin_px + 0.5);
    t = std::floor(ymax_px + 0.5);
  } else {
    double s = scale;
    const double xh = zones->v[7];  // x-height overshoot
    if (xh != kUiZoneMissing && xh > 0) {
      const double x = std::floor(0.5 + xh * scale * 64);
      const double xr = std::floor((40 + x) / 64) * 64;
      if (x > 0 && xr != x) s = scale * xr / x;
    }
    const double reach = units_per_em / 1.362;
    t = std::ceil(ui_font_hint_y(s, ymax, reach, zones) - 0.5);
    b = std::floor(ui_font_hint_y(s, ymin, reach, zones) + 0.5);
  }
  // Rows far outside any bitmap only need to stay outside it.
  if (!PixelRange(b)) b = b > 0 ? kMaxGlyphPixels : -kMaxGlyphPixels;
  if (!PixelRange(t)) t = t > 0 ? kMaxGlyphPixels : -kMaxGlyphPixels;
  *bottom = static_cast<int64_t>(b);
  *top = static_cast<int64_t>(t);
  if (*top <= *bottom) *top = *bottom + 1;
}

}  // namespace zav
