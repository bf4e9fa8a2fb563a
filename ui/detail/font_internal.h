// Private to ui/: the process-wide state of the font engine and the helpers
// its files share.
#pragma once

#include <cstdint>

#include "ui/ui.h"

namespace zav::ui_detail {

// Sizes of the ZTF format.
constexpr uint64_t kPackHeaderBytes = 16;
constexpr uint64_t kPackEntryBytes = 32;
constexpr uint64_t kFontHeaderBytes = 28;  // also the smallest file accepted
constexpr uint64_t kRangeHeaderBytes = 12;
constexpr uint64_t kGlyphHeaderBytes = 60;
constexpr uint64_t kSegmentBytes = 84;
constexpr uint64_t kKernHeaderBytes = 8;
constexpr uint64_t kKernPairBytes = 16;

// Glyphs whose bitmap would be wider or taller than this many pixels are
// not drawn: no font has them, and the sizes would overflow the arithmetic.
constexpr double kMaxGlyphPixels = 1 << 20;

// The live-handle set: every handle ui_font_open returned and nobody has
// closed, as an open-addressed table of addresses (null free, kTombstone
// removed). Guarded by the global font lock.
struct LiveHandleSet {
  const ui_font_face** slots;
  uint64_t capacity;   // a power of two, or 0 before the first handle
  uint64_t used;       // live entries
  uint64_t occupied;   // live entries and tombstones
};

// Process-wide state of the font engine, one record with the global lock
// as its owner (the zone table keeps its own lock, see outline.cpp).
struct FontEngineState {
  volatile uint64_t lock;      // the global spin lock, 0 free
  ui_font_loaded* loaded;      // loaded fonts, newest first
  LiveHandleSet live;
};
FontEngineState& Engine();

// Live-handle set operations; the caller holds the global lock.
bool LiveInsert(const ui_font_face* face);
void LiveRemove(const ui_font_face* face);
bool LiveContains(const ui_font_face* face);
// Calls fn for every live handle.
template <typename Fn>
void LiveForEach(Fn fn);

// The process-wide default font of the V_GM font layer (font_handles.cpp):
// the handle ui_font_close leaves alone.
const ui_font_face* DefaultFontIfChosen();

// Forgets the zone record of a font buffer that is about to be freed, so
// that a later buffer at the same address is measured anew.
void ForgetZones(const uint8_t* font);

// Writes one message piece by piece to standard error.
void Report(const char* a, const char* b = nullptr, const char* c = nullptr);

// A double that can stand for a pixel count: finite and within
// kMaxGlyphPixels of zero.
inline bool PixelRange(double v) { return v == v && v <= kMaxGlyphPixels && v >= -kMaxGlyphPixels; }

// The scale of a glyph, em pixels over its units per em; false when the
// glyph cannot be scaled (units per em not above 0, or no finite result).
bool GlyphScale(double em, double units_per_em, double* scale);

// Test seam: forgets the default-font search, so that one process can try
// several Fonts folders. Handles already given out stay open.
void ResetDefaultFontForTest();

template <typename Fn>
void LiveForEach(Fn fn) {
  LiveHandleSet& s = Engine().live;
  for (uint64_t i = 0; i < s.capacity; ++i) {
    const ui_font_face* f = s.slots[i];
    if (f != nullptr && reinterpret_cast<uintptr_t>(f) != 1) fn(const_cast<ui_font_face*>(f));
  }
}

}  // namespace zav::ui_detail
