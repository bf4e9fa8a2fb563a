// The user interface layer: the render command list that drawing code
// records and the renderer replays, and the font engine over ZTF font files
// (loading, glyph outlines and hinting, the rasteriser, the glyph cache with
// text measurement, font handles and the default font).
//
// Render command list. A ui_cmd_list is a growable byte buffer of records
// packed back to back, each beginning with a 32-bit command code; a record's
// length follows from its code (and, for text and bitmaps, from a length
// field inside it). Fields are little-endian and 4-byte aligned at most, so a
// 64-bit value is two 32-bit words, low word first. Nothing in a record
// points at another part of the list: growth moves the buffer.
//
// Font engine. A font file is read whole into one buffer and used in place;
// every check of its offsets, counts and sizes against its length is made
// once at load, so the readers below trust what they walk. A loaded font
// (path, size, em size, style) lives until the process ends and is shared by
// every handle opened with the same parameters; a handle (ui_font_face) is a
// 128-byte record of its own with the per-handle words (fixed width,
// fallback face, two setting words). One spin lock (ui_font_lock) guards the
// loaded-font list, the live-handle set and the publishing of glyph records;
// the zone table of the hinting has a lock of its own, taken only inside the
// global one, never around it.
//
// Messages go to standard error and begin with "ui_font: ". Operations
// return none (null) or 0 for what they cannot do; nothing stops the
// program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"

namespace zav {

// ===========================================================================
// Render command list
// ===========================================================================

struct ui_cmd_list {
  uint8_t* data;        // the records; null until the first use; owned by the list
  uint64_t capacity;    // bytes allocated in data
  uint64_t used_bytes;  // bytes of records written from the start of data
  uint64_t cmd_count;   // records appended (one per ui_cmd_append)
};
static_assert(sizeof(ui_cmd_list) == 32 && offsetof(ui_cmd_list, capacity) == 8 &&
              offsetof(ui_cmd_list, used_bytes) == 16 && offsetof(ui_cmd_list, cmd_count) == 24);

// Command codes. Codes without a constant (32-34, 37, 38, 40-49) and
// UI_CMD_BITMAP_REF have no writer here; they belong to the format all the
// same, with the fixed lengths ui_cmd_record_length knows.
enum : uint32_t {
  UI_CMD_FILL_RECT = 14,
  UI_CMD_BITMAP_REF = 17,
  UI_CMD_TEXT = 20,
  UI_CMD_LINE = 30,
  UI_CMD_CLIP = 31,
  UI_CMD_BITMAP = 35,
  UI_CMD_ROUND_RECT = 36,
  UI_CMD_BACKDROP_BLUR = 39,
};

// The first buffer of a list: 64 KiB.
constexpr uint64_t kUiCmdInitialCapacity = 65536;

// Record layouts (offsets from the record's start; code at 0).
struct ui_cmd_fill_rect_rec {
  uint32_t code;
  int32_t left, top, right, bottom;  // right and bottom exclusive
  uint32_t colour;                   // 0xAARRGGBB; alpha 0 draws opaque
};
static_assert(sizeof(ui_cmd_fill_rect_rec) == 24 && offsetof(ui_cmd_fill_rect_rec, colour) == 20);

struct ui_cmd_line_rec {
  uint32_t code;
  int32_t x1, y1, x2, y2;
  uint32_t colour;
  float width;  // pixels
};
static_assert(sizeof(ui_cmd_line_rec) == 28 && offsetof(ui_cmd_line_rec, width) == 24);

struct ui_cmd_clip_rec {
  uint32_t code;
  int32_t left, top, right, bottom;  // in force until the next clip record
};
static_assert(sizeof(ui_cmd_clip_rec) == 20);

struct ui_cmd_text_rec {
  uint32_t code;
  int32_t left, top, right, bottom;
  uint32_t colour;     // the alpha byte is ignored
  int32_t offset_x;    // the pen starts at left - offset_x
  int32_t offset_y;    // the text cell's top is top + offset_y
  uint32_t font_lo;    // ui_font_face address, low 32 bits (not owned)
  uint32_t font_hi;    //   high 32 bits
  uint32_t length;     // text bytes at offset 44, zero-padded to a multiple of 4
};
static_assert(sizeof(ui_cmd_text_rec) == 44 && offsetof(ui_cmd_text_rec, font_lo) == 32 &&
              offsetof(ui_cmd_text_rec, length) == 40);

// UI_CMD_BITMAP (pixels follow at offset 44) and UI_CMD_BITMAP_REF (pixels
// elsewhere). For UI_CMD_BITMAP readers take the pixels at offset 44 and
// ignore the stored address, which was right only when the record was made.
struct ui_cmd_bitmap_rec {
  uint32_t code;
  int32_t left, top, right, bottom;  // destination
  uint32_t pixels_lo, pixels_hi;     // pixel address, low word first
  int32_t source_x, source_y;
  int32_t width, height;             // w x h pixels 0xAARRGGBB, rows top down
};
static_assert(sizeof(ui_cmd_bitmap_rec) == 44 && offsetof(ui_cmd_bitmap_rec, pixels_lo) == 20 &&
              offsetof(ui_cmd_bitmap_rec, width) == 36);

struct ui_cmd_round_rect_rec {
  uint32_t code;
  int32_t left, top, right, bottom;
  int32_t radius_tl, radius_tr, radius_br, radius_bl;
  uint32_t colour;
};
static_assert(sizeof(ui_cmd_round_rect_rec) == 40 && offsetof(ui_cmd_round_rect_rec, colour) == 36);

struct ui_cmd_backdrop_blur_rec {
  uint32_t code;
  int32_t left, top, right, bottom;
  uint32_t p1, p2, p3, p4, p5;
};
static_assert(sizeof(ui_cmd_backdrop_blur_rec) == 40);

// Gives an empty list (data null) its 64 KiB buffer; a list that has one is
// left alone.
void ui_cmd_init(ui_cmd_list* list);
// Makes room for n more bytes: the buffer grows to 2 x (used_bytes + n) when
// it is too small. Returns false, leaving the list as it was, when that
// size cannot be had.
bool ui_cmd_reserve(ui_cmd_list* list, uint64_t n);
// Room for one record of n bytes at the end of the list, counted as one
// command; the address is valid until the next append. Null (nothing
// counted) when the buffer cannot grow.
uint8_t* ui_cmd_append(ui_cmd_list* list, uint64_t n);
void ui_cmd_reset(ui_cmd_list* list);
void ui_cmd_free(ui_cmd_list* list);

// The recorders: one record each, integer arguments stored as their low 32
// bits. A record that cannot be appended is dropped.
void ui_cmd_fill_rect(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom,
                      uint64_t colour);
void ui_cmd_line(ui_cmd_list* list, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint64_t colour,
                 double width);
void ui_cmd_clip(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom);
void ui_cmd_text(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom,
                 uint64_t colour, int64_t offset_x, int64_t offset_y, const void* font,
                 const void* text, uint64_t length);
void ui_cmd_bitmap(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom,
                   const void* pixels, int64_t source_x, int64_t source_y, int64_t width,
                   int64_t height);
void ui_cmd_round_rect(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom,
                       int64_t radius_tl, int64_t radius_tr, int64_t radius_br, int64_t radius_bl,
                       uint64_t colour);
void ui_cmd_backdrop_blur(ui_cmd_list* list, int64_t left, int64_t top, int64_t right,
                          int64_t bottom, int64_t p1, int64_t p2, int64_t p3, int64_t p4,
                          int64_t p5);

// Pixel bytes of a bitmap record: w x h x 4 when both are above 0, else 0.
// UINT64_MAX when the product does not fit (no such record can exist).
uint64_t ui_cmd_bitmap_bytes(int32_t width, int32_t height);
// The walking rule of every reader: the length of the record at `record`,
// of which `available` bytes lie in the list. 0 for an unknown code or a
// record that would run past the available bytes (the walk stops there).
uint64_t ui_cmd_record_length(const uint8_t* record, uint64_t available);

// ===========================================================================
// Font engine records
// ===========================================================================

struct ui_font_loaded;
struct ui_glyph;

// A font handle, or the base face of a loaded font (16 words).
struct ui_font_face {
  uint8_t* file_data;          // 0  the whole file (shared by the loaded font's handles)
  const uint8_t* font;         // 1  the chosen ZAVF header inside file_data
  const uint8_t* ranges;       // 2  the first glyph range
  uint64_t range_count;        // 3
  uint8_t* kern_pairs;         // 4  the first kerning pair, or null
  uint64_t kern_count;         // 5  0 when kerning is off
  int64_t size;                // 6  nominal pixel size: rows of every glyph bitmap
  double em_size;              // 7  pixels per em: size - 1, or the exact em size
  int64_t fixed_width;         // 8  0 proportional, else every character's advance
  ui_glyph* glyphs;            // 9  65536 records by code point
  ui_font_face* fallback;      // 10 serves code points this font lacks, or null
  int64_t colour_switch;       // 11 stored by DisableFontColors, read by nobody
  uint64_t symbol_table;       // 12 cleared by ClearSpSymbols, read by nobody
  int64_t tab_size;            // 13 tab stops in character cells
  int64_t widest_ascii;        // 14 widest bitmap among code points 0-127
  ui_font_loaded* loaded;      // 15 the loaded font of a handle; null for ui_font_load's faces
};
static_assert(sizeof(ui_font_face) == 128 && offsetof(ui_font_face, size) == 48 &&
              offsetof(ui_font_face, glyphs) == 72 && offsetof(ui_font_face, loaded) == 120);

// One loaded font, on the process-wide list (newest first) under the
// global lock; never unloaded.
struct ui_font_loaded {
  ui_font_loaded* next;
  char* path;            // private NUL-terminated copy
  int64_t size;
  double em_size;
  int64_t weight;
  int64_t italic;
  int64_t stretch;
  int64_t ref_count;     // open handles; the record stays at 0
  ui_font_face* base;    // the face that owns the buffer and the glyph table
};
static_assert(sizeof(ui_font_loaded) == 72);

// A glyph bitmap: width x size doubles, row-major, top row first, each the
// share (0 to 1) of the pixel's 36 samples inside the glyph.
//
// One cached glyph (17 words). Phase p (1-3: x offsets 0.25, 0.5, 0.75 px)
// keeps its bitmap in word 5 + p, width in word 9 + p, shift in word 13 + p.
struct ui_glyph {
  double* bitmap;         // 0  phase 0, or null
  int64_t width;          // 1  bitmap width; without a bitmap the advance in whole pixels
  double advance;         // 2  pixels, unrounded
  int64_t shift;          // 3  columns left of the glyph origin
  uint64_t ready;         // 4  0 until complete, then 1 (read and set atomically)
  int64_t rows;           // 5  rows of the bitmaps (ui_font_bitmap_rows); 0 without a bitmap
  double* phase_bitmap[3];  // 6-8
  uint64_t unused9;
  int64_t phase_width[3];   // 10-12
  uint64_t unused13;
  int64_t phase_shift[3];   // 14-16
};
static_assert(sizeof(ui_glyph) == 136 && offsetof(ui_glyph, ready) == 32 &&
              offsetof(ui_glyph, phase_bitmap) == 48 && offsetof(ui_glyph, phase_width) == 80 &&
              offsetof(ui_glyph, phase_shift) == 112);

constexpr uint64_t kUiGlyphTableEntries = 65536;  // the Basic Multilingual Plane

// One decoded segment (16 doubles), y upwards, font units.
struct ui_outline_seg {
  double x0, y0;        // 0, 1   start point
  double x1, y1;        // 2, 3   end point
  double c1x, c1y;      // 4, 5   first control point (kinds 1-3)
  double c2x, c2y;      // 6, 7   second control point (kinds 2, 3)
  double c3x, c3y;      // 8, 9   third control point (kind 3)
  double kind;          // 10     0 line, 1 quadratic, 2 cubic, 3 quartic; others draw as lines
  double slope;         // 11     (y1 - y0) / (x1 - x0), 0 when x1 = x0
  double intercept;     // 12     y1 - slope x x1
  double cross_flag;    // 13     rasteriser work field
  double cross_y;       // 14     rasteriser work field
  double unused15;
};
static_assert(sizeof(ui_outline_seg) == 128 && offsetof(ui_outline_seg, kind) == 80);

// A decoded glyph outline (8 words); the segment array holds count + 1
// records, the last all zero.
struct ui_outline {
  double reserved0;
  double reserved1;
  double ascent;         // font units: top of the rows a bitmap covers
  double descent;        // font units, negative below the baseline
  double units_per_em;
  double advance;        // font units
  int64_t seg_count;
  ui_outline_seg* segs;
};
static_assert(sizeof(ui_outline) == 64 && offsetof(ui_outline, segs) == 56);

// Heights of six zones in font units, pairs (flat, overshoot): 0 capital
// top, 1 capital baseline, 2 ascender top, 3 x-height, 4 lower-case
// baseline, 5 descender. A missing value is kUiZoneMissing.
struct ui_font_zones {
  double v[12];
};
static_assert(sizeof(ui_font_zones) == 96);
constexpr double kUiZoneMissing = 1e30;
constexpr int kUiZoneSlots = 8;

// ===========================================================================
// Font files and handles
// ===========================================================================

// Little-endian fields at any alignment.
uint32_t ui_rd_u32(const void* address, uint64_t offset);
uint64_t ui_rd_u64(const void* address, uint64_t offset);
double ui_rd_f64(const void* address, uint64_t offset);

// Reads a font file into a new base face (the font of a pack nearest to the
// wanted style), or none with the reason on standard error.
ui_font_face* ui_font_load(const char* path, int64_t size, double exact_em, int64_t weight,
                           int64_t italic, int64_t stretch);
// A new handle of the loaded font with these parameters, loading it on the
// first open; none when the file cannot be loaded.
ui_font_face* ui_font_open(const char* path, int64_t size, double exact_em, int64_t weight,
                           int64_t italic, int64_t stretch);
// Releases a handle, or frees a face of ui_font_load with everything it
// owns. Null, the default font and anything that is neither an open handle
// nor a loaded face's base are ignored.
void ui_font_close(ui_font_face* face);
// True while `face` is a handle that ui_font_open returned and nobody has
// closed: the test every handle that comes from a script passes.
bool ui_font_is_handle(const ui_font_face* face);
// Bitmap width and left shift of a glyph at this size; returns the segment
// count (0: width is the advance, shift 0).
int64_t ui_font_glyph_box(const ui_outline* outline, int64_t size_m1, double exact_em,
                          double x_offset, int64_t* width, int64_t* shift);

// ===========================================================================
// Outlines and hinting
// ===========================================================================

// The decoded outline of a code point (through the fallback chain), or none.
ui_outline* ui_font_outline(const ui_font_face* face, uint32_t code_point);
void ui_outline_free(ui_outline* outline);
// The zone record of the face's font in the process table (measured on
// first use). A record stays valid for the life of the process, also after
// its slot goes to another font.
const ui_font_zones* ui_font_get_zones(const ui_font_face* face);
// The median top (or bottom) of the characters of a set, or kUiZoneMissing.
double ui_font_measure_chars(const ui_font_face* face, const char* characters, bool top);
// y (font units) in pixels, snapped onto a zone edge within reach / 40.
double ui_font_hint_y(double scale, double y, double reach, const ui_font_zones* zones);
// The bitmap rows on which a glyph's lowest and highest points land.
void ui_font_fit_rows(double ymin, double ymax, double scale, double em, int64_t size_m1,
                      double units_per_em, const ui_font_zones* zones, int64_t* bottom,
                      int64_t* top);

// ===========================================================================
// Rasteriser
// ===========================================================================

// The rows of a glyph bitmap: size_m1 + 1, or for an outline whose line
// box (descent to ascent) is taller than one em, the rows from the descent
// to the ascent and the top row, when that is more.
int64_t ui_font_bitmap_rows(int64_t size_m1, const ui_outline* outline, double em);
// The coverage bitmap of an outline (width x ui_font_bitmap_rows doubles,
// from platform_malloc), or none for an outline without segments (width: the
// advance in whole pixels) or a glyph that cannot be drawn at this size.
double* ui_font_rasterize(int64_t size_m1, ui_outline* outline, const ui_font_zones* zones,
                          double x_offset, double em, int64_t* out_width, int64_t* out_shift);
// A curve segment as its control polygon: 3, 4 or 5 points (x, y pairs);
// returns the number of points.
int ui_seg_prepare(const ui_outline_seg* seg, double* points);
// The height where a curve crosses the vertical line x = xs, by halving.
double ui_seg_cross_quad(const double* points, double xs, double tolerance);
double ui_seg_cross_cubic(const double* points, double xs, double tolerance);
double ui_seg_cross_quartic(const double* points, double xs, double tolerance);

// ===========================================================================
// Glyph cache and text measurement
// ===========================================================================

void ui_font_lock();
void ui_font_unlock();
ui_glyph* ui_font_glyph_slot(const ui_font_face* face, uint32_t code_point);
uint64_t ui_glyph_is_ready(ui_glyph* record);
void ui_font_render_glyph(const ui_font_face* face, uint32_t code_point, ui_glyph* record);
// The ready record of a code point (rendered on first use), or none from
// U+10000 on. A code point the font lacks is blank with the space's width.
ui_glyph* ui_font_glyph(const ui_font_face* face, uint32_t code_point);
const double* ui_font_glyph_phase(const ui_font_face* face, uint32_t code_point, int phase,
                                  int64_t* out_width, int64_t* out_shift);
double ui_font_advance(const ui_font_face* face, uint32_t code_point);
int64_t ui_font_kerning(const ui_font_face* face, uint32_t left, uint32_t right);
// The UTF-8 sequence at text, of which `available` bytes remain: its length
// 1 to 4 with the code point stored, or 0 for a byte that cannot start a
// sequence and for a sequence cut off by the end of the text.
int ui_utf8_decode(const uint8_t* text, uint64_t available, uint32_t* code_point);
int64_t ui_font_text_width(const ui_font_face* face, const void* text, uint64_t length);

// ===========================================================================
// Default font and the font methods of V_GM
// ===========================================================================

// The handle given, or a substitute: Fonts/Roboto.ztf beside the engine at
// this size, the best font of the Fonts folder, then the default font.
ui_font_face* ui_font_open_or_default(ui_font_face* handle, int64_t size, double em);
// The default font (pixel size 20), sought once per process; 0 when no font
// could be opened.
ui_font_face* ui_font_default();
// Path of the best font file in the Fonts folder beside the engine, written
// into buffer (at least kUiFontPathBuffer bytes); 1, or 0 when none.
int ui_font_find_in_folder(char* buffer);
constexpr uint64_t kUiFontPathBuffer = 1309;
int ui_font_rank_name(const char* name);
int ui_font_is_pack_name(const char* name);

// The native record of a V_GM object (96 bytes, every field in its own
// 8-byte word).
struct vgm_state {
  uint32_t colour;
  uint32_t pad0;
  int64_t frame_left, frame_top, frame_right, frame_bottom;
  int64_t frame_set;
  int64_t frame_width;
  int64_t surface_width, surface_height;
  ui_font_face* font;   // current font
  int64_t surface_set;
  uint32_t key_colour;
  uint32_t pad1;
};
static_assert(sizeof(vgm_state) == 96 && offsetof(vgm_state, font) == 72 &&
              offsetof(vgm_state, key_colour) == 88);

// The font methods of V_GM, in the class's method convention: the call's
// argument block (word 2 the object, whose word 2 is its vgm_state; word
// 4 + i the address of argument i's storage), an unused word, and the
// result slot (word 3 the script's integer result). They return 0.
extern "C" {
ZAV_ENTRY int64_t VGM_GetFontHandle(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_GetFontHandleExact(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_CloseFontHandle(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_SetCurFont(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_GetCurFontHeight(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_GetFontSize(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_SetBkpFont(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_SetFixedWidth(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_SetMonoWidth(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_DisableFontColors(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGM_ClearSpSymbols(uint64_t* args, uint64_t unused, uint64_t* result);
}

// A row of V_GM's method table: its 1-based row, the signature text and
// the entry. The class descriptor takes these rows into its table.
struct VgmMethodRow {
  int32_t row;
  const char* signature;
  int64_t (*entry)(uint64_t* args, uint64_t unused, uint64_t* result);
};
extern const VgmMethodRow kVgmFontMethodRows[];
extern const uint64_t kVgmFontMethodRowCount;

// The class descriptor of V_GM: the constructor (a zero-filled vgm_state
// with the default font) and the 40 rows of its method table.
const BinaryClassDesc* VgmClassDescriptor();
// The class descriptor of V_GPU: a zero-filled vgpu_state and ten methods.
const BinaryClassDesc* VgpuClassDescriptor();

// The current font of a V_GM record: 0 for none, and for a handle that
// has been closed since it was made current.
ui_font_face* vgm_current_font(const vgm_state* state);
// A clip record for (x1, y1, x2, y2) cut to the record's frame, when the
// frame is set and the two meet.
void vgm_clip_to_frame(ui_cmd_list* list, const vgm_state* state, int64_t x1, int64_t y1,
                       int64_t x2, int64_t y2);
// The clip and the text record of a text drawing, when recording.
void vgm_draw_text_core(vgm_state* state, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                        uint32_t colour, const char* text, uint64_t length, int64_t offset_x,
                        int64_t offset_y);

}  // namespace zav

// The renderer, V_GPU and the recording target have their own topic header.
#include "ui/renderer.h"
#include "ui/ui_platform.h"
#include "ui/forms.h"
