// The command interpreter: replays a render command list into the cache
// pass in progress, record by record, in list order (later records draw
// over earlier ones).
//
// Rectangles, lines, rounded rectangles and bitmaps are one quad each;
// a text record is one batch of glyph quads from the glyph atlas. Clip
// records set the scissor: a clip replaces the one before it, and during a
// partial pass it is first cut to the dirty rectangle. An unknown code
// ends the walk with a message; what was drawn before it stays.
#include <cmath>
#include <cstring>

#include "ui/renderer.h"
#include "ui/ui.h"

namespace zav {

namespace {

int32_t I32(const uint8_t* record, uint64_t offset) { return static_cast<int32_t>(ui_rd_u32(record, offset)); }

// Six corners of a quad in the order the pipelines draw them: top-left,
// top-right, bottom-right, top-left, bottom-right, bottom-left.
void Quad(const ui_renderer* r, void* vertices, double left, double top, double right,
          double bottom, bool textured) {
  const double L = ui_exec_ndc_x(r, left), R = ui_exec_ndc_x(r, right);
  const double T = ui_exec_ndc_y(r, top), B = ui_exec_ndc_y(r, bottom);
  const double t = textured ? 1.0 : 0.0;
  ui_exec_vertex(vertices, 0, L, T, 0, 0);
  ui_exec_vertex(vertices, 1, R, T, t, 0);
  ui_exec_vertex(vertices, 2, R, B, t, t);
  ui_exec_vertex(vertices, 3, L, T, 0, 0);
  ui_exec_vertex(vertices, 4, R, B, t, t);
  ui_exec_vertex(vertices, 5, L, B, 0, t);
}

// The advance of a walk step for the codes without a drawing of their own.
uint64_t SkippedLength(uint32_t code) {
  switch (code) {
    case 39: return 40;
    case 37: case 38: return 32;
    case 32: case 48: return 24;
    case 33: case 43: return 36;
    case 34: case 45: case 49: return 44;
    case 40: case 46: return 4;
    case 41: case 42: return 20;
    case 44: return 52;
    case 47: return 12;
    default: return 0;
  }
}

}  // namespace

void ui_exec(ui_renderer* r, const ui_cmd_list* list, int64_t left, int64_t top, int64_t right,
             int64_t bottom) {
  r->target_left = left;
  r->target_top = top;
  r->target_right = right;
  r->target_bottom = bottom;
  uint64_t at = 0;
  while (at < list->used_bytes) {
    uint8_t* rec = list->data + at;
    const uint64_t available = list->used_bytes - at;
    const uint32_t code = ui_rd_u32(rec, 0);
    // A record cut off by the end of the list is not drawn.
    const uint64_t length = ui_cmd_record_length(rec, available);
    const bool known = code == UI_CMD_FILL_RECT || code == UI_CMD_CLIP || code == UI_CMD_LINE ||
                       code == UI_CMD_TEXT || code == UI_CMD_ROUND_RECT ||
                       code == UI_CMD_BITMAP_REF || code == UI_CMD_BITMAP || SkippedLength(code) != 0;
    if (!known) {
      char text[64];
      (void)platform_snprintf(text, sizeof text, "ui_exec: unknown cmd %d\n", static_cast<int32_t>(code));
      (void)platform_write_cstr(2, text);
      return;
    }
    if (length == 0) return;
    switch (code) {
      case UI_CMD_FILL_RECT: ui_exec_fill_rect(r, rec); break;
      case UI_CMD_CLIP: ui_exec_clip(r, rec); break;
      case UI_CMD_LINE: ui_exec_line(r, rec); break;
      case UI_CMD_TEXT: ui_exec_text(r, rec); break;
      case UI_CMD_ROUND_RECT: ui_exec_round_rect(r, rec); break;
      case UI_CMD_BITMAP_REF: ui_exec_bitmap(r, rec); break;
      case UI_CMD_BITMAP: {
        // The stored address was right only when the record was written.
        const uint64_t own = reinterpret_cast<uint64_t>(rec + sizeof(ui_cmd_bitmap_rec));
        const uint32_t lo = static_cast<uint32_t>(own), hi = static_cast<uint32_t>(own >> 32);
        std::memcpy(rec + 20, &lo, 4);
        std::memcpy(rec + 24, &hi, 4);
        ui_exec_bitmap(r, rec);
        break;
      }
      default: break;  // stepped over
    }
    at += length;
  }
}

void ui_exec_fill_rect(ui_renderer* r, const uint8_t* rec) {
  float v[6 * 8];
  Quad(r, v, I32(rec, 4), I32(rec, 8), I32(rec, 12), I32(rec, 16), false);
  ui_exec_set_colour(r, ui_rd_u32(rec, 20));
  ui_exec_draw_quad(r, v);
}

void ui_exec_clip(ui_renderer* r, const uint8_t* rec) {
  const int64_t left = I32(rec, 4), top = I32(rec, 8), right = I32(rec, 12), bottom = I32(rec, 16);
  int64_t x = left - r->target_left;
  int64_t y = top - r->target_top;
  int64_t w = right - left;
  int64_t h = bottom - top;
  if (r->clip_active == 1) {
    int64_t x2 = x + w, y2 = y + h;
    if (x < r->clip_x) x = r->clip_x;
    if (y < r->clip_y) y = r->clip_y;
    if (x2 > r->clip_x + r->clip_w) x2 = r->clip_x + r->clip_w;
    if (y2 > r->clip_y + r->clip_h) y2 = r->clip_y + r->clip_h;
    w = x2 - x;
    h = y2 - y;
    if (w < 0) w = 0;
    if (h < 0) h = 0;
  }
  ui_exec_set_scissor(r, x, y, w, h);
}

// A line's end points are pixels: the quad runs between their centres,
// lengthened by half a pixel at each end, so that a 1-wide line lights both
// end pixels and nothing beside them (the four edges of an outlined
// rectangle stay inside its clip). Across the line the quad is the width,
// centred on the pixel centres; its corners are cut to whole pixels.
void ui_exec_line(ui_renderer* r, const uint8_t* rec) {
  const double px1 = I32(rec, 4), py1 = I32(rec, 8), px2 = I32(rec, 12), py2 = I32(rec, 16);
  const double width = ui_double_from_f32bits(ui_rd_u32(rec, 24));
  const double dx = px2 - px1, dy = py2 - py1;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length < 0.001) return;
  const double ux = dx / length * 0.5, uy = dy / length * 0.5;
  const double x1 = px1 + 0.5 - ux, y1 = py1 + 0.5 - uy;
  const double x2 = px2 + 0.5 + ux, y2 = py2 + 0.5 + uy;
  const double nx = dy / length * width * 0.5;
  const double ny = dx / length * width * 0.5;
  const double corners[6][2] = {{x1 + nx, y1 - ny}, {x1 - nx, y1 + ny}, {x2 + nx, y2 - ny},
                                {x1 - nx, y1 + ny}, {x2 - nx, y2 + ny}, {x2 + nx, y2 - ny}};
  float v[6 * 8];
  for (int i = 0; i < 6; ++i) {
    ui_exec_vertex(v, static_cast<uint64_t>(i), ui_exec_ndc_x(r, std::trunc(corners[i][0])),
                   ui_exec_ndc_y(r, std::trunc(corners[i][1])), 0, 0);
  }
  ui_exec_set_colour(r, ui_rd_u32(rec, 20));
  ui_exec_draw_quad(r, v);
}

void ui_exec_round_rect(ui_renderer* r, const uint8_t* rec) {
  const double left = I32(rec, 4), top = I32(rec, 8), right = I32(rec, 12), bottom = I32(rec, 16);
  const double w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return;
  const double largest = (w < h ? w : h) * 0.5;
  float args[12];
  ui_exec_colour(ui_rd_u32(rec, 36), args);
  args[4] = static_cast<float>(w);
  args[5] = static_cast<float>(h);
  args[6] = 0;
  args[7] = 0;
  for (int i = 0; i < 4; ++i) {
    args[8 + i] = static_cast<float>(ui_exec_clamp_radius(I32(rec, 20 + 4 * static_cast<uint64_t>(i)), largest));
  }
  float v[6 * 8];
  Quad(r, v, left, top, right, bottom, true);
  ui_exec_use_pipeline(r, r->pso_rrect);
  gpu::SetFragmentBytes(r->encoder, args, sizeof args);
  ui_exec_draw_quad(r, v);
}

void ui_exec_bitmap(ui_renderer* r, const uint8_t* rec) {
  const uint64_t address = uint64_t{ui_rd_u32(rec, 20)} | uint64_t{ui_rd_u32(rec, 24)} << 32;
  const int32_t w = I32(rec, 36), h = I32(rec, 40);
  if (address == 0 || w <= 0 || h <= 0) return;
  gpu::Texture* t = ui_exec_make_texture(gpu::kPixelBGRA8Unorm, static_cast<uint64_t>(w),
                                         static_cast<uint64_t>(h), gpu::kUsageShaderRead,
                                         gpu::kStorageShared);
  if (t == nullptr) return;  // a size the device cannot make draws nothing
  ui_exec_upload_texture(t, static_cast<uint64_t>(w), static_cast<uint64_t>(h),
                         reinterpret_cast<const void*>(address), static_cast<uint64_t>(w) * 4);
  float v[6 * 8];
  Quad(r, v, I32(rec, 4), I32(rec, 8), I32(rec, 12), I32(rec, 16), true);
  ui_exec_use_pipeline(r, r->pso_bitmap);
  gpu::SetFragmentTexture(r->encoder, t);
  ui_exec_draw_quad(r, v);
  gpu::Release(t);
}

namespace {

constexpr uint32_t kLetterO = 0x6F;

struct TextLayout {
  ui_renderer* r;
  const ui_font_face* face;
  const uint8_t* text;
  uint64_t n;
  int64_t cell_top;
  double pen_start;
  int64_t h;
  float colour[4];
  uint8_t* vertices;
  uint64_t quads;
};

// The rows of a glyph's bitmaps (all its phases have as many): the face's
// size, or more for a font whose line box is taller than one em, so that a
// glyph keeps both its top and its descender.
int64_t GlyphRows(const ui_glyph* g, int64_t size) { return g->rows > 0 ? g->rows : size; }

// The slot of a glyph at phase 0, adding its bitmap when it is missing.
ui_atlas_slot* PhaseZeroSlot(ui_glyph_atlas* atlas, const ui_glyph* g, int64_t size) {
  const uint64_t key = reinterpret_cast<uint64_t>(g->bitmap);
  ui_atlas_slot* s = ui_atlas_find(atlas, key);
  if (s == nullptr) {
    s = ui_atlas_add(atlas, key, g->bitmap, g->width, GlyphRows(g, size));
    if (s != nullptr) s->shift = g->shift;
  }
  return s;
}

// One layout pass; false when a glyph found no slot and the atlas has not
// been reset for this record yet (the caller resets and lays out again).
bool LayOut(TextLayout* t, bool reset_done) {
  ui_glyph_atlas* atlas = t->r->glyph_atlas;
  const int64_t fixed = t->face->fixed_width;
  double pen = t->pen_start;
  uint32_t prev = 0;
  t->quads = 0;
  uint64_t i = 0;
  while (i < t->n) {
    uint32_t cp = 0;
    const int step = ui_utf8_decode(t->text + i, t->n - i, &cp);
    if (step == 0) {
      i += 1;
      continue;
    }
    i += static_cast<uint64_t>(step);
    if (prev != 0 && cp > 32) pen += static_cast<double>(ui_font_kerning(t->face, prev, cp));
    if (cp == 32) {
      double a = ui_font_advance(t->face, 32);
      if (a <= 0) a = ui_font_advance(t->face, kLetterO);
      if (fixed > 0) a = static_cast<double>(fixed);
      pen += a;
      prev = 0;
      continue;
    }
    if (cp == 9) {
      int64_t cell = fixed;
      if (cell <= 0) {
        const ui_glyph* o = ui_font_glyph(t->face, kLetterO);
        cell = o != nullptr ? o->width : 0;
      }
      pen += 4.0 * static_cast<double>(cell);
      prev = 0;
      continue;
    }
    if (cp == 10 || cp == 13) {
      prev = 0;
      continue;
    }
    const ui_glyph* g = ui_font_glyph(t->face, cp);
    if (g == nullptr || g->bitmap == nullptr || g->width == 0) {
      pen += static_cast<double>(t->h / 2);
      continue;
    }
    double p = std::floor(pen);
    int phase = 0;
    if (fixed <= 0) phase = static_cast<int>(std::floor((pen - p) * 4 + 0.5));
    if (phase == 4) {
      phase = 0;
      p += 1;
    }
    int64_t w = g->width;
    ui_atlas_slot* slot = nullptr;
    if (phase == 0) {
      slot = PhaseZeroSlot(atlas, g, t->h);
    } else {
      const uint64_t key = reinterpret_cast<uint64_t>(g->bitmap) + static_cast<uint64_t>(phase);
      slot = ui_atlas_find(atlas, key);
      if (slot == nullptr) {
        int64_t pw = 0, pshift = 0;
        const double* bitmap = ui_font_glyph_phase(t->face, cp, phase, &pw, &pshift);
        if (bitmap != nullptr && pw != 0) {
          slot = ui_atlas_add(atlas, key, bitmap, pw, GlyphRows(g, t->h));
          if (slot != nullptr) slot->shift = pshift;
        }
        if (slot == nullptr && !reset_done) return false;
        if (slot == nullptr) slot = PhaseZeroSlot(atlas, g, t->h);
      }
    }
    if (slot == nullptr && !reset_done) return false;
    if (slot == nullptr) {
      pen += static_cast<double>(w);
      continue;
    }
    w = slot->entry_width;
    const double left = p - static_cast<double>(slot->shift);
    const double right = left + static_cast<double>(w);
    const double top = static_cast<double>(t->cell_top);
    // Every row of the entry: the quad is as tall as the glyph's bitmap.
    const double bottom = top + static_cast<double>(slot->entry_height);
    const double L = ui_exec_ndc_x(t->r, left), R = ui_exec_ndc_x(t->r, right);
    const double T = ui_exec_ndc_y(t->r, top), B = ui_exec_ndc_y(t->r, bottom);
    const uint64_t base = t->quads * 6;
    ui_exec_text_vertex(t->vertices, base + 0, t->colour, L, T, slot->tex_left, slot->tex_top);
    ui_exec_text_vertex(t->vertices, base + 1, t->colour, R, T, slot->tex_right, slot->tex_top);
    ui_exec_text_vertex(t->vertices, base + 2, t->colour, R, B, slot->tex_right, slot->tex_bottom);
    ui_exec_text_vertex(t->vertices, base + 3, t->colour, L, T, slot->tex_left, slot->tex_top);
    ui_exec_text_vertex(t->vertices, base + 4, t->colour, R, B, slot->tex_right, slot->tex_bottom);
    ui_exec_text_vertex(t->vertices, base + 5, t->colour, L, B, slot->tex_left, slot->tex_bottom);
    t->quads += 1;
    double a = g->advance;
    if (fixed > 0) a = static_cast<double>(fixed);
    pen += a > 0 ? a : static_cast<double>(fixed > 0 ? fixed : w);
    prev = cp;
  }
  return true;
}

}  // namespace

void ui_exec_text(ui_renderer* r, const uint8_t* rec) {
  const uint64_t font = uint64_t{ui_rd_u32(rec, 32)} | uint64_t{ui_rd_u32(rec, 36)} << 32;
  const uint64_t n = ui_rd_u32(rec, 40);
  if (font == 0 || n == 0) return;
  const auto* face = reinterpret_cast<const ui_font_face*>(font);
  // A handle closed after the record was made has no record left to read.
  if (!ui_font_is_handle(face)) return;
  if (r->glyph_atlas == nullptr) r->glyph_atlas = ui_atlas_new();
  if (r->glyph_atlas == nullptr) return;
  TextLayout t{};
  t.r = r;
  t.face = face;
  t.text = rec + sizeof(ui_cmd_text_rec);
  t.n = n;
  t.h = face->size;
  const uint32_t colour = ui_rd_u32(rec, 20);
  t.colour[0] = static_cast<float>(((colour >> 16) & 0xFF) / 255.0);
  t.colour[1] = static_cast<float>(((colour >> 8) & 0xFF) / 255.0);
  t.colour[2] = static_cast<float>((colour & 0xFF) / 255.0);
  t.colour[3] = 1.0f;
  uint64_t count = 0;
  for (uint64_t i = 0; i < n;) {
    uint32_t cp = 0;
    const int step = ui_utf8_decode(t.text + i, n - i, &cp);
    if (step == 0) {
      i += 1;
      continue;
    }
    i += static_cast<uint64_t>(step);
    if (cp != 9 && cp != 10 && cp != 13 && cp != 32) ++count;
  }
  if (count == 0) return;
  t.vertices = static_cast<uint8_t*>(platform_malloc(count * 6 * 32));
  if (t.vertices == nullptr) return;
  t.cell_top = static_cast<int64_t>(I32(rec, 8)) + I32(rec, 28);
  t.pen_start = static_cast<double>(static_cast<int64_t>(I32(rec, 4)) - I32(rec, 24));
  if (!LayOut(&t, false)) {
    ui_atlas_clear(r->glyph_atlas);
    (void)LayOut(&t, true);
  }
  if (t.quads != 0) {
    ui_atlas_upload(r->glyph_atlas);
    if (r->glyph_atlas->texture != nullptr) {
      ui_exec_use_pipeline(r, r->pso_text);
      gpu::SetFragmentTexture(r->encoder, r->glyph_atlas->texture);
      ui_exec_draw(r, t.vertices, t.quads * 6);
    }
  }
  platform_free(t.vertices);
}

}  // namespace zav
