// The glyph cache, advances, kerning and the width of a text.
//
// Every loaded font has a flat table of 65536 glyph records by code point.
// A record is rendered outside every lock into a private copy and
// published under the global lock: words 0-3 first, then the ready word by
// compare-and-swap, so a reader that sees the ready word (read atomically)
// sees the whole record. Two threads that render the same glyph at once
// both get the one record; the later one frees its work. The three
// sub-pixel phase bitmaps are published the same way, slot by slot.
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "ui/detail/font_internal.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

void ui_font_lock() {
  while (__atomic_exchange_n(&Engine().lock, 1, __ATOMIC_ACQUIRE) != 0) platform_sched_yield();
}

void ui_font_unlock() { __atomic_exchange_n(&Engine().lock, 0, __ATOMIC_RELEASE); }

ui_glyph* ui_font_glyph_slot(const ui_font_face* face, uint32_t code_point) {
  if (code_point >= kUiGlyphTableEntries || face->glyphs == nullptr) return nullptr;
  return &face->glyphs[code_point];
}

uint64_t ui_glyph_is_ready(ui_glyph* record) {
  return __sync_val_compare_and_swap(&record->ready, 0, 0);
}

namespace {

// Zones serve only faces drawn at a fractional em size.
const ui_font_zones* ZonesFor(const ui_font_face* face) {
  if (face->em_size == static_cast<double>(face->size) - 1.0) return nullptr;
  return ui_font_get_zones(face);
}

}  // namespace

void ui_font_render_glyph(const ui_font_face* face, uint32_t code_point, ui_glyph* record) {
  record->bitmap = nullptr;
  record->rows = 0;
  record->width = 0;
  record->advance = 0;
  record->shift = 0;
  ui_outline* o = ui_font_outline(face, code_point);
  if (o == nullptr) {
    record->ready = 1;
    return;
  }
  const ui_font_zones* zones = ZonesFor(face);
  int64_t width = 0;
  int64_t shift = 0;
  record->bitmap = ui_font_rasterize(face->size - 1, o, zones, 0.0, face->em_size, &width, &shift);
  record->width = width;
  record->rows = record->bitmap != nullptr ? ui_font_bitmap_rows(face->size - 1, o, face->em_size) : 0;
  if (o->units_per_em > 0) {
    // An advance no bitmap could have (from a broken font) counts as none.
    const double advance = face->em_size / o->units_per_em * o->advance;
    record->advance = PixelRange(advance) ? advance : 0.0;
    record->shift = shift;
  }
  ui_outline_free(o);
  record->ready = 1;
}

ui_glyph* ui_font_glyph(const ui_font_face* face, uint32_t code_point) {
  ui_glyph* shared = ui_font_glyph_slot(face, code_point);
  if (shared == nullptr) return nullptr;
  if (ui_glyph_is_ready(shared) == 1) return shared;

  ui_glyph mine{};
  ui_font_render_glyph(face, code_point, &mine);

  ui_font_lock();
  if (ui_glyph_is_ready(shared) != 1) {
    shared->bitmap = mine.bitmap;
    shared->rows = mine.rows;
    shared->width = mine.width;
    shared->advance = mine.advance;
    shared->shift = mine.shift;
    if (shared->bitmap == nullptr && code_point != ' ') {
      // Missing and empty glyphs are blank with the space's measures.
      const ui_glyph& space = face->glyphs[' '];
      shared->width = space.width;
      if (shared->advance <= 0) shared->advance = space.advance;
    }
    __sync_val_compare_and_swap(&shared->ready, 0, 1);
  } else {
    platform_free(mine.bitmap);
  }
  ui_font_unlock();
  return shared;
}

const double* ui_font_glyph_phase(const ui_font_face* face, uint32_t code_point, int phase,
                                  int64_t* out_width, int64_t* out_shift) {
  *out_width = 0;
  *out_shift = 0;
  ui_glyph* g = ui_font_glyph(face, code_point);
  if (g == nullptr || phase < 1 || phase > 3) return nullptr;
  double** slot = &g->phase_bitmap[phase - 1];
  auto read_slot = [slot] {
    return reinterpret_cast<double*>(
        __sync_val_compare_and_swap(reinterpret_cast<uintptr_t*>(slot), 0, 0));
  };
  if (read_slot() == nullptr) {
    ui_outline* o = ui_font_outline(face, code_point);
    if (o == nullptr) return nullptr;
    int64_t width = 0;
    int64_t shift = 0;
    double* made = ui_font_rasterize(face->size - 1, o, ZonesFor(face), phase * 0.25,
                                     face->em_size, &width, &shift);
    ui_outline_free(o);
    if (made == nullptr) return nullptr;  // nothing is cached for an empty glyph
    ui_font_lock();
    if (read_slot() == nullptr) {
      g->phase_width[phase - 1] = width;
      g->phase_shift[phase - 1] = shift;
      __sync_val_compare_and_swap(reinterpret_cast<uintptr_t*>(slot), 0,
                                  reinterpret_cast<uintptr_t>(made));
    } else {
      platform_free(made);
    }
    ui_font_unlock();
  }
  const double* bitmap = read_slot();
  *out_width = g->phase_width[phase - 1];
  *out_shift = g->phase_shift[phase - 1];
  return bitmap;
}

double ui_font_advance(const ui_font_face* face, uint32_t code_point) {
  if (face->fixed_width != 0) return static_cast<double>(face->fixed_width);
  const ui_glyph* g = ui_font_glyph(face, code_point);
  if (g == nullptr) return 0.0;
  return g->advance > 0 ? g->advance : static_cast<double>(g->width);
}

int64_t ui_font_kerning(const ui_font_face* face, uint32_t left, uint32_t right) {
  if (face->kern_count == 0 || face->kern_pairs == nullptr || left == 0) return 0;
  const uint64_t wanted = uint64_t{left} << 32 | right;
  uint64_t low = 0;
  uint64_t high = face->kern_count;
  while (low < high) {
    const uint64_t middle = (low + high) / 2;
    const uint8_t* pair = face->kern_pairs + middle * kKernPairBytes;
    const uint64_t key = uint64_t{ui_rd_u32(pair, 0)} << 32 | ui_rd_u32(pair, 4);
    if (key < wanted) {
      low = middle + 1;
    } else if (key > wanted) {
      high = middle;
    } else {
      return static_cast<int32_t>(ui_rd_u32(pair, 8));
    }
  }
  return 0;
}

namespace {

// The length a lead byte announces: 1 below 0x80, 2 to 4 for the three
// lead forms, 0 for a byte that cannot start a sequence.
int LeadLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

// Continuation bytes are taken as they come (no test of their 10xxxxxx
// form, no refusal of overlong forms or surrogates), but never past the
// end of the text: a sequence the text cuts off gives 0.
int ui_utf8_decode(const uint8_t* text, uint64_t available, uint32_t* code_point) {
  if (available == 0) return 0;
  const int n = LeadLength(text[0]);
  if (n == 0 || static_cast<uint64_t>(n) > available) return 0;
  static const uint8_t kPayload[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t cp = text[0] & kPayload[n];
  for (int i = 1; i < n; ++i) cp = cp << 6 | (text[i] & 0x3F);
  *code_point = cp;
  return n;
}

int64_t ui_font_text_width(const ui_font_face* face, const void* text, uint64_t length) {
  if (face == nullptr || text == nullptr || length == 0) return 0;
  if (face->fixed_width != 0) return static_cast<int64_t>(length) * face->fixed_width;
  const int64_t tab = face->tab_size > 0 ? face->tab_size : 4;
  const auto* bytes = static_cast<const uint8_t*>(text);
  double sum = 0.0;
  int64_t extra = 0;
  uint32_t previous = 0;
  int64_t column = 0;
  uint64_t at = 0;
  while (at < length) {
    int n = LeadLength(bytes[at]);
    if (n == 0) n = 1;
    if (bytes[at] == '\t') {
      const int64_t cells = tab - column % tab;
      const ui_glyph* o = ui_font_glyph(face, 'o');
      extra += cells * (o != nullptr ? o->width : 0);
      column += cells;
      at += 1;
      continue;
    }
    uint32_t cp = 0;
    if (ui_utf8_decode(bytes + at, length - at, &cp) != 0) {
      if (previous != 0 && cp > 0x20) extra += ui_font_kerning(face, previous, cp);
      sum += ui_font_advance(face, cp);
      previous = (cp == ' ' || cp == '\n' || cp == '\r') ? 0 : cp;
    }
    column += 1;
    at += static_cast<uint64_t>(n);
  }
  constexpr double kMaxWidth = 4e18;  // well inside the 64-bit range
  const double rounded = std::floor(0.5 + std::fmin(sum, kMaxWidth));
  return extra + (sum > 0 ? static_cast<int64_t>(rounded) : 0);
}

}  // namespace zav
