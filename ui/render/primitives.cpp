// The drawing primitives of the interpreter: clip-space mapping, colours,
// vertices, pipelines, draws, the scissor, textures and the glyph atlas.
//
// Every primitive works on the encoder of the cache pass in progress
// (ui_renderer::encoder) and keeps the few words of the renderer it owns:
// the pipeline last set and whether the last scissor request left nothing
// visible. The glyph atlas is a shelf packer without eviction over one
// coverage texture; it is emptied whole when a text cannot place a glyph.
#include <cmath>
#include <cstring>

#include "ui/renderer.h"
#include "ui/ui.h"

namespace zav {

namespace {

constexpr uint64_t kVertexBytes = 32;
constexpr uint64_t kInlineVertexLimit = 4096;  // larger batches go through a buffer

void PutVertex(void* vertices, uint64_t i, const float* eight) {
  std::memcpy(static_cast<uint8_t*>(vertices) + i * kVertexBytes, eight, kVertexBytes);
}

float F32(double v) {
  const uint32_t bits = ui_f32bits_from_double(v);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

double ui_exec_ndc_x(const ui_renderer* r, double x) {
  double s = static_cast<double>(r->target_right - r->target_left);
  if (s <= 0) s = 1;
  return (x - static_cast<double>(r->target_left)) / s * 2 - 1;
}

double ui_exec_ndc_y(const ui_renderer* r, double y) {
  double s = static_cast<double>(r->target_bottom - r->target_top);
  if (s <= 0) s = 1;
  return 1 - (y - static_cast<double>(r->target_top)) / s * 2;
}

void ui_exec_colour(uint32_t colour, float* out) {
  out[0] = static_cast<float>(((colour >> 16) & 0xFF) / 255.0);
  out[1] = static_cast<float>(((colour >> 8) & 0xFF) / 255.0);
  out[2] = static_cast<float>((colour & 0xFF) / 255.0);
  const uint32_t alpha = colour >> 24;
  out[3] = alpha == 0 ? 1.0f : static_cast<float>(alpha / 255.0);
}

void ui_exec_set_colour(ui_renderer* r, uint32_t colour) {
  float c[4];
  ui_exec_colour(colour, c);
  ui_exec_use_pipeline(r, r->pso_rect);
  gpu::SetFragmentBytes(r->encoder, c, sizeof c);
}

void ui_exec_vertex(void* vertices, uint64_t i, double x, double y, double u, double v) {
  const float eight[8] = {F32(x), F32(y), F32(u), F32(v), 0, 0, 0, 0};
  PutVertex(vertices, i, eight);
}

void ui_exec_text_vertex(void* vertices, uint64_t i, const float* colour, double x, double y,
                         double u, double v) {
  const float eight[8] = {F32(x), F32(y), F32(u), F32(v), colour[0], colour[1], colour[2], colour[3]};
  PutVertex(vertices, i, eight);
}

void ui_exec_use_pipeline(ui_renderer* r, gpu::PipelineState* pipeline) {
  if (pipeline == r->cur_pipeline) return;
  gpu::SetPipelineState(r->encoder, pipeline);
  r->cur_pipeline = pipeline;
}

void ui_exec_draw(ui_renderer* r, const void* vertices, uint64_t count) {
  if (r->draw_suppressed == 1) return;
  const uint64_t bytes = count * kVertexBytes;
  if (bytes <= kInlineVertexLimit) {
    gpu::SetVertexBytes(r->encoder, vertices, bytes);
  } else {
    ui_egl_context* ctx = ui_egl_current();
    gpu::Buffer* buffer = ctx != nullptr ? gpu::NewBuffer(ctx->device, vertices, bytes) : nullptr;
    if (buffer == nullptr) return;  // nothing to draw from
    gpu::SetVertexBuffer(r->encoder, buffer, 0);
    gpu::Release(buffer);  // the encoder keeps its own copy
  }
  gpu::DrawPrimitives(r->encoder, gpu::kPrimitiveTriangle, 0, count);
}

void ui_exec_draw_quad(ui_renderer* r, const void* vertices) { ui_exec_draw(r, vertices, 6); }

void ui_exec_set_scissor(ui_renderer* r, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (x + w > r->cache_width) w = r->cache_width - x;
  if (y + h > r->cache_height) h = r->cache_height - y;
  if (w <= 0 || h <= 0) {
    r->draw_suppressed = 1;
    return;
  }
  r->draw_suppressed = 0;
  gpu::SetScissorRect(r->encoder, {static_cast<uint64_t>(x), static_cast<uint64_t>(y),
                                   static_cast<uint64_t>(w), static_cast<uint64_t>(h)});
}

gpu::Texture* ui_exec_make_texture(uint64_t format, uint64_t width, uint64_t height,
                                   uint64_t usage, uint64_t storage) {
  ui_egl_context* ctx = ui_egl_current();
  gpu::Device* device = ctx != nullptr ? ctx->device : gpu::CreateSystemDefaultDevice();
  return gpu::NewTexture(device, format, width, height, usage, storage);
}

void ui_exec_upload_texture(gpu::Texture* texture, uint64_t width, uint64_t height,
                            const void* bytes, uint64_t bytes_per_row) {
  gpu::ReplaceRegion(texture, width, height, bytes, bytes_per_row);
}

double ui_exec_clamp_radius(int32_t radius, double largest) {
  double r = radius;
  if (r < 0) r = 0;
  if (r > largest) r = largest;
  return r;
}

// ---- Glyph atlas -----------------------------------------------------------------------------

ui_glyph_atlas* ui_atlas_new() {
  auto* a = static_cast<ui_glyph_atlas*>(platform_malloc(sizeof(ui_glyph_atlas)));
  if (a == nullptr) return nullptr;
  platform_memset(a, 0, sizeof *a);
  const uint64_t side = kUiAtlasSide;
  a->pixels = static_cast<uint8_t*>(platform_malloc(side * side));
  a->buckets = static_cast<ui_atlas_slot**>(platform_malloc(kUiAtlasBuckets * sizeof(ui_atlas_slot*)));
  a->slots = static_cast<ui_atlas_slot*>(platform_malloc(kUiAtlasSlots * sizeof(ui_atlas_slot)));
  if (a->pixels == nullptr || a->buckets == nullptr || a->slots == nullptr) {
    platform_free(a->pixels);
    platform_free(a->buckets);
    platform_free(a->slots);
    platform_free(a);
    return nullptr;
  }
  platform_memset(a->pixels, 0, side * side);
  platform_memset(a->buckets, 0, kUiAtlasBuckets * sizeof(ui_atlas_slot*));
  return a;
}

void ui_atlas_clear(ui_glyph_atlas* a) {
  a->shelf_x = 0;
  a->shelf_y = 0;
  a->shelf_height = 0;
  a->slot_count = 0;
  platform_memset(a->buckets, 0, kUiAtlasBuckets * sizeof(ui_atlas_slot*));
  platform_memset(a->pixels, 0, static_cast<uint64_t>(kUiAtlasSide) * kUiAtlasSide);
  a->dirty = 1;
}

namespace {
uint64_t BucketOf(uint64_t key) { return (key >> 3) & (kUiAtlasBuckets - 1); }
}  // namespace

ui_atlas_slot* ui_atlas_find(ui_glyph_atlas* a, uint64_t key) {
  if (key == 0) return nullptr;
  for (ui_atlas_slot* s = a->buckets[BucketOf(key)]; s != nullptr; s = s->next) {
    if (s->key == key) return s;
  }
  return nullptr;
}

// An entry wider than the atlas is refused before anything changes: no
// shelf could hold it, and its rows would run into the next ones.
ui_atlas_slot* ui_atlas_add(ui_glyph_atlas* a, uint64_t key, const double* coverage, int64_t w,
                            int64_t h) {
  if (key == 0 || coverage == nullptr || w <= 0 || h <= 0 || w > kUiAtlasSide) return nullptr;
  if (static_cast<uint64_t>(a->slot_count) >= kUiAtlasSlots) return nullptr;
  if (a->shelf_x + w > kUiAtlasSide) {
    a->shelf_x = 0;
    a->shelf_y = a->shelf_y + a->shelf_height + 1;
    a->shelf_height = 0;
  }
  if (a->shelf_y + h > kUiAtlasSide) return nullptr;
  for (int64_t row = 0; row < h; ++row) {
    uint8_t* out = a->pixels + (a->shelf_y + row) * kUiAtlasSide + a->shelf_x;
    for (int64_t col = 0; col < w; ++col) {
      double v = coverage[row * w + col];
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      out[col] = static_cast<uint8_t>(v * 255);
    }
  }
  ui_atlas_slot* s = &a->slots[a->slot_count++];
  const double side = kUiAtlasSide;
  s->shift = 0;
  s->tex_left = static_cast<double>(a->shelf_x) / side;
  s->tex_top = static_cast<double>(a->shelf_y) / side;
  s->tex_right = static_cast<double>(a->shelf_x + w) / side;
  s->tex_bottom = static_cast<double>(a->shelf_y + h) / side;
  s->entry_width = w;
  s->entry_height = h;
  s->key = key;
  ui_atlas_slot** head = &a->buckets[BucketOf(key)];
  s->next = *head;
  *head = s;
  a->shelf_x += w + 1;
  if (h > a->shelf_height) a->shelf_height = h;
  a->dirty = 1;
  return s;
}

void ui_atlas_upload(ui_glyph_atlas* a) {
  if (a->dirty == 0) return;
  if (a->texture == nullptr) {
    a->texture = ui_exec_make_texture(gpu::kPixelR8Unorm, kUiAtlasSide, kUiAtlasSide,
                                      gpu::kUsageShaderRead, gpu::kStorageShared);
    if (a->texture == nullptr) return;  // stays dirty: the next text tries again
  } else {
    ui_egl_wait_idle();
  }
  ui_exec_upload_texture(a->texture, kUiAtlasSide, kUiAtlasSide, a->pixels, kUiAtlasSide);
  a->dirty = 0;
}

}  // namespace zav
