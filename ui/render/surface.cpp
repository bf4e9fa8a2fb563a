// The surface layer of the render threads, the shader library and its
// pipelines, and the two passes of a frame.
//
// Each render thread keeps its GPU context under one thread-local key: its
// command queue, the layer of the window it draws into, and the drawable
// and command buffers of the frame in flight. Rendering is retained: a
// cache pass replays a command list into the renderer's cache texture
// (clearing it first for a full update, drawing over the kept image inside
// the dirty rectangle for a partial one), and a drawable pass copies the
// cache onto the window's next drawable, which present shows.
#include <cmath>
#include <cstring>

#include "ui/renderer.h"
#include "ui/ui.h"

namespace zav {

namespace {

// The shader text: the vertex stage passes clip-space positions through;
// one fragment function per pipeline.
constexpr char kMslSource[] = R"MSL(#include <metal_stdlib>
using namespace metal;
struct VIn { float2 pos [[attribute(0)]]; float2 uv [[attribute(1)]]; float4 col [[attribute(2)]]; };
struct VOut { float4 pos [[position]]; float2 uv; float4 col; };
struct RR { float4 color; float2 size; float2 pad; float4 radii; };
constexpr sampler smp(filter::linear, address::clamp_to_edge);
constexpr sampler smpw(filter::linear, address::repeat);
vertex VOut vs_main(VIn in [[stage_in]]) {
  VOut o; o.pos = float4(in.pos.x, in.pos.y, 0.0, 1.0); o.uv = in.uv; o.col = in.col; return o;
}
fragment float4 fs_rect(VOut in [[stage_in]], constant float4& uColor [[buffer(0)]]) { return uColor; }
fragment float4 fs_bitmap(VOut in [[stage_in]], texture2d<float> uTex [[texture(0)]]) {
  return uTex.sample(smpw, in.uv);
}
fragment float4 fs_cache(VOut in [[stage_in]], texture2d<float> uTex [[texture(0)]]) {
  return uTex.sample(smp, in.uv);
}
fragment float4 fs_text(VOut in [[stage_in]], texture2d<float> uAtlas [[texture(0)]]) {
  float c = uAtlas.sample(smp, in.uv).r * in.col.a; return float4(in.col.rgb, c);
}
fragment float4 fs_rrect(VOut in [[stage_in]], constant RR& rr [[buffer(0)]]) {
  float2 p = (in.uv - 0.5) * rr.size;
  float r = p.x < 0.0 ? (p.y < 0.0 ? rr.radii.x : rr.radii.w) : (p.y < 0.0 ? rr.radii.y : rr.radii.z);
  float2 hs = rr.size * 0.5 - float2(r, r);
  float2 q = abs(p) - hs;
  float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
  float w = max(fwidth(d), 0.5);
  float a = 1.0 - smoothstep(-w, w, d);
  return float4(rr.color.rgb, rr.color.a * a);
}
)MSL";

// State shared by all render threads. key has a meaning only once key_created is 1. device stays
// null until the first successful creation and is then kept, since ui_egl_shutdown frees a
// thread's context but neither of these.
struct EglGlobals {
  uint32_t key;
  volatile uint64_t key_created;
  volatile uint64_t lock;  // once-guard of the key and the device
  gpu::Device* device;
};
// Static storage starts as zeros: no key, lock free, no device.
EglGlobals g_Egl;

// Spins, yielding the processor, until the exchange finds 0. The lock is not recursive: a thread
// that takes it twice spins forever. The acquire here pairs with the release store in GuardUnlock,
// so writes made under the lock are visible to the next holder.
void GuardLock() {
  while (__atomic_exchange_n(&g_Egl.lock, 1, __ATOMIC_ACQUIRE) != 0) platform_sched_yield();
}
void GuardUnlock() { __atomic_store_n(&g_Egl.lock, 0, __ATOMIC_RELEASE); }

void Say(const char* text) { (void)platform_write_cstr(2, text); }

}  // namespace

const char* ui_msl_source = kMslSource;

// ---- Numeric helpers ------------------------------------------------------------------------

int64_t ui_int_from_i32(uint64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); }

// Rounds to the nearest float, then copies its bits out, so 1.0 gives 0x3F800000. Going through
// memcpy avoids reading a float through an integer pointer.
uint32_t ui_f32bits_from_double(double value) {
  const auto f = static_cast<float>(value);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Widens by moving bit fields: the exponent bias goes from 127 to 1023 and the 23 mantissa bits
// move up by 29 to the top of the 52. For 0x40200000 the exponent 128 becomes 1024 and the word is
// 0x4004000000000000, which is 2.5. An exponent of 0, meaning zeros and subnormals, gives +0.0, so
// the sign of -0 is lost.
double ui_double_from_f32bits(uint32_t bits) {
  const uint64_t exponent = (bits >> 23) & 0xFF;
  if (exponent == 0) return 0.0;
  const uint64_t sign = uint64_t{bits >> 31} << 63;
  const uint64_t word = sign | (exponent - 127 + 1023) << 52 | uint64_t{bits & 0x7FFFFF} << 29;
  double d;
  std::memcpy(&d, &word, sizeof d);
  return d;
}

// ---- Surface layer ---------------------------------------------------------------------------

int64_t ui_egl_init(uint64_t, uint64_t view, uint64_t) {
  // Makes the calling thread's context and returns 0, or -1 on failure. The key and the device are
  // made once for all threads under the guard. A failed creation leaves its field unset, so a
  // later call tries again.
  GuardLock();
  // The null destructor means that a thread's exit does not free its context; ui_egl_shutdown has
  // to run on that thread.
  if (g_Egl.key_created == 0 && platform_pthread_key_create(&g_Egl.key, nullptr) == 0) {
    // Stored with release after key is written, so a thread that reads 1 with acquire can use key
    // without the lock.
    __atomic_store_n(&g_Egl.key_created, 1, __ATOMIC_RELEASE);
  }
  GuardUnlock();
  if (__atomic_load_n(&g_Egl.key_created, __ATOMIC_ACQUIRE) == 0) return -1;
  auto* layer = reinterpret_cast<gpu::Layer*>(ui_cocoa_window_layer(view));
  if (layer == nullptr) {
    Say("ui_egl(metal): no CAMetalLayer for the window\n");
    return -1;
  }
  // The pointer is copied to a local while the lock is held, so the test below needs no second
  // locking.
  GuardLock();
  if (g_Egl.device == nullptr) g_Egl.device = gpu::CreateSystemDefaultDevice();
  gpu::Device* device = g_Egl.device;
  GuardUnlock();
  if (device == nullptr) {
    Say("ui_egl(metal): no Metal device\n");
    return -1;
  }
  auto* ctx = static_cast<ui_egl_context*>(platform_malloc(sizeof(ui_egl_context)));
  if (ctx == nullptr) return -1;
  // The null drawable, pending_cb and last_cb are what the other surface functions test for "no
  // frame" and "nothing committed".
  platform_memset(ctx, 0, sizeof *ctx);
  ctx->device = device;
  ctx->queue = gpu::NewCommandQueue(device);
  ctx->metal_layer = layer;
  // The context is stored under the key only after this test, so ui_egl_current does not hand out
  // one without a queue.
  if (ctx->queue == nullptr) {
    platform_free(ctx);
    return -1;
  }
  (void)platform_pthread_setspecific(g_Egl.key, ctx);
  return 0;
}

// Null before the key exists and on a thread that has no context. The result belongs to the
// calling thread, which is why the fields of a context are used without a lock.
ui_egl_context* ui_egl_current() {
  if (__atomic_load_n(&g_Egl.key_created, __ATOMIC_ACQUIRE) == 0) return nullptr;
  return static_cast<ui_egl_context*>(platform_pthread_getspecific(g_Egl.key));
}

// Points the existing context at another window and keeps its queue. When the window has no layer,
// the earlier binding stays in place.
int64_t ui_egl_surface_new(uint64_t view) {
  ui_egl_context* ctx = ui_egl_current();
  if (ctx == nullptr) return -1;
  auto* layer = reinterpret_cast<gpu::Layer*>(ui_cocoa_window_layer(view));
  if (layer == nullptr) {
    Say("ui_egl(metal): surface_new: no CAMetalLayer for the window\n");
    return -1;
  }
  ctx->metal_layer = layer;
  return 0;
}

// Unbinds the window but keeps the context and queue, so ui_egl_surface_new can bind another one.
// Until then metal_layer is null, the drawable size reads 0 x 0 and drawable passes return early.
int64_t ui_egl_surface_release() {
  ui_egl_context* ctx = ui_egl_current();
  if (ctx == nullptr) return -1;
  if (ctx->last_cb != nullptr) gpu::WaitUntilCompleted(ctx->last_cb);
  if (ctx->drawable != nullptr) {  // a frame encoded but not presented is dropped
    gpu::Release(ctx->drawable->texture);
    platform_free(ctx->drawable);
  }
  // This buffer was never committed, so there is no GPU work to wait for and it is simply freed.
  platform_free(ctx->pending_cb);
  ctx->pending_cb = nullptr;
  ctx->drawable = nullptr;
  ctx->metal_layer = nullptr;
  return 0;
}

// Both results are written on every path: 0 x 0 stands for no context or no bound layer.
void ui_egl_drawable_size(int64_t* width, int64_t* height) {
  ui_egl_context* ctx = ui_egl_current();
  if (ctx == nullptr || ctx->metal_layer == nullptr) {
    *width = 0;
    *height = 0;
    return;
  }
  *width = static_cast<int64_t>(ctx->metal_layer->width);
  *height = static_cast<int64_t>(ctx->metal_layer->height);
}

// Returns 1 when a frame was handed over and 0 when no drawable pass left one waiting, so a second
// call in a row does nothing.
int64_t ui_egl_present() {
  ui_egl_context* ctx = ui_egl_current();
  if (ctx == nullptr || ctx->pending_cb == nullptr) return 0;
  // The presentation must be registered on the command buffer before it is committed; Metal does
  // not accept it afterwards.
  gpu::PresentDrawable(ctx->pending_cb, ctx->drawable);
  gpu::Commit(ctx->pending_cb);
  // The buffer moves to last_cb so that later waits cover this frame. Clearing the other two
  // fields keeps release and shutdown from freeing what has been presented.
  ctx->last_cb = ctx->pending_cb;
  ctx->pending_cb = nullptr;
  ctx->drawable = nullptr;
  return 1;
}

// Waits for the buffer committed last by this thread. A drawable pass that is still pending is not
// committed and is not waited for.
void ui_egl_wait_idle() {
  ui_egl_context* ctx = ui_egl_current();
  if (ctx != nullptr && ctx->last_cb != nullptr) gpu::WaitUntilCompleted(ctx->last_cb);
}

// Acts on the calling thread's context alone. The wait comes first, so the queue is not released
// under running work, and the key's value is cleared before the free, so ui_egl_current cannot
// return a dangling pointer.
void ui_egl_shutdown() {
  ui_egl_context* ctx = ui_egl_current();
  if (ctx == nullptr) return;
  ui_egl_wait_idle();
  if (ctx->drawable != nullptr) {
    gpu::Release(ctx->drawable->texture);
    platform_free(ctx->drawable);
  }
  platform_free(ctx->pending_cb);
  gpu::Release(ctx->queue);  // with the buffer it committed last
  (void)platform_pthread_setspecific(g_Egl.key, nullptr);
  platform_free(ctx);
}

// ---- Shaders and pipelines ----------------------------------------------------------------

gpu::PipelineState* ui_exec_make_pipeline(gpu::Library* library, const char* name, bool blend,
                                          bool depth_stencil) {
  // Reads g_Egl.device without the lock, so the device must already exist; ui_exec_build_shaders
  // ensures this by asking for a current context. The caller owns the result, which is null on
  // failure.
  gpu::PipelineDescriptor d{};
  // The layout matches VIn: position at byte 0, texture coordinates at 8, colour at 16, and 16 + 4
  // * 4 = 32 bytes per vertex. The pipelines share vs_main, so their vertices take eight floats
  // even where the fragment function ignores the colour.
  d.vertex_layout.attributes[0] = {gpu::kVertexFloat2, 0, 0};
  d.vertex_layout.attributes[1] = {gpu::kVertexFloat2, 8, 0};
  d.vertex_layout.attributes[2] = {gpu::kVertexFloat4, 16, 0};
  d.vertex_layout.stride = 32;
  d.vertex = gpu::NewFunction(library, "vs_main");
  d.fragment = gpu::NewFunction(library, name);
  // Has to equal the format of the texture drawn into, which is how ui_exec_cache_pass makes its
  // cache texture.
  d.colour.pixel_format = gpu::kPixelBGRA8Unorm;
  // Source-over blending with colour that is not premultiplied: white with alpha 0.25 over black
  // gives 0.25 in each colour channel.
  if (blend) {
    d.colour.blending = 1;
    d.colour.source_rgb = gpu::kBlendSourceAlpha;
    d.colour.destination_rgb = gpu::kBlendOneMinusSourceAlpha;
    d.colour.source_alpha = gpu::kBlendSourceAlpha;
    d.colour.destination_alpha = gpu::kBlendOneMinusSourceAlpha;
  }
  // A Metal pipeline must name the same attachment formats as the pass it is used in. The cache
  // pass has a depth and stencil texture, the drawable pass has none.
  if (depth_stencil) {
    d.depth_format = gpu::kPixelDepth32Stencil8;
    d.stencil_format = gpu::kPixelDepth32Stencil8;
  }
  gpu::PipelineState* p = gpu::NewPipelineState(g_Egl.device, &d);
  gpu::Release(d.vertex);
  gpu::Release(d.fragment);
  if (p == nullptr) {
    Say("ui_exec(metal): pipeline failed: ");
    Say(name);
    Say("\n");
  }
  return p;
}

// Does nothing once ready is 1. On failure ready is left as it was, so the next cache pass tries
// again.
int64_t ui_exec_build_shaders(ui_renderer* r) {
  if (r->ready == 1) return 0;
  if (ui_egl_current() == nullptr) {
    Say("ui_exec(metal): no current context (ui_egl_init)\n");
    return -1;
  }
  const char* error = nullptr;
  gpu::Library* lib = gpu::NewLibrary(g_Egl.device, ui_msl_source, &error);
  if (lib == nullptr) {
    Say("ui_exec(metal): MSL compile failed: ");
    if (error != nullptr) Say(error);
    Say("\n");
    return -1;
  }
  // fs_cache is the one without blending and depth: it copies finished pixels into a drawable pass
  // that has no depth attachment.
  struct Build {
    gpu::PipelineState** field;
    const char* name;
    bool blend, depth;
  } const builds[] = {{&r->pso_rect, "fs_rect", true, true},
                      {&r->pso_bitmap, "fs_bitmap", true, true},
                      {&r->pso_text, "fs_text", true, true},
                      {&r->pso_rrect, "fs_rrect", true, true},
                      {&r->pso_cache, "fs_cache", false, false}};
  for (const Build& b : builds) {
    gpu::Release(*b.field);  // an earlier attempt's pipeline is replaced
    *b.field = ui_exec_make_pipeline(lib, b.name, b.blend, b.depth);
  }
  gpu::Release(lib);
  // Checked only after all pipelines were tried, so each failing one has already been named on
  // standard error. Those that succeeded stay in their fields until the next attempt replaces
  // them.
  for (const Build& b : builds) {
    if (*b.field == nullptr) {
      Say("ui_exec(metal): shader fail\n");
      return -1;
    }
  }
  r->ready = 1;
  return 0;
}

// ---- Passes --------------------------------------------------------------------------------

void ui_exec_cache_pass(ui_renderer* r, const ui_cmd_list* list, int64_t width, int64_t height,
                        int64_t full, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // Draws the list into the cache and commits without waiting for the GPU. An early return reports
  // nothing to the caller and leaves cache_valid unchanged.
  if (list == nullptr || list->used_bytes == 0) return;
  if (r->ready == 0 && ui_exec_build_shaders(r) != 0) return;
  ui_egl_context* ctx = ui_egl_current();
  if (ctx == nullptr) return;
  if (r->cache_width != width || r->cache_height != height || r->cache_texture == nullptr) {
    // Work committed earlier may still use the old textures, so it has to finish before they are
    // released.
    ui_egl_wait_idle();
    gpu::Release(r->cache_texture);
    gpu::Release(r->depth_texture);
    const auto w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    r->cache_texture = width > 0 && height > 0
                           ? ui_exec_make_texture(gpu::kPixelBGRA8Unorm, w, h,
                                                  gpu::kUsageShaderRead | gpu::kUsageRenderTarget,
                                                  gpu::kStorageShared)
                           : nullptr;
    r->depth_texture = r->cache_texture != nullptr
                           ? ui_exec_make_texture(gpu::kPixelDepth32Stencil8, w, h,
                                                  gpu::kUsageRenderTarget, gpu::kStoragePrivate)
                           : nullptr;
    // cache_texture is null here, so the next call takes this branch again and drawable passes
    // return early even if cache_valid is still 1 from before.
    if (r->cache_texture == nullptr) {
      Say("ui_exec(metal): cache texture failed\n");
      return;
    }
    r->cache_width = width;
    r->cache_height = height;
    // A new texture holds no earlier image to keep, so a partial request becomes a full one: going
    // from 800 x 600 to 801 x 600 repaints everything.
    full = 1;
  }
  gpu::RenderPassDescriptor pass{};
  pass.colour.texture = r->cache_texture;
  pass.colour.store_action = gpu::kStoreStore;
  // A full pass starts from opaque black. A partial one loads the kept image, because pixels
  // outside the dirty rectangle are not drawn again.
  if (full != 0) {
    pass.colour.load_action = gpu::kLoadClear;
    pass.colour.clear[3] = 1.0;
  } else {
    pass.colour.load_action = gpu::kLoadLoad;
  }
  pass.depth = {r->depth_texture, gpu::kLoadClear, 0, {1.0, 0, 0, 0}};
  pass.stencil = {r->depth_texture, gpu::kLoadClear, 0, {0, 0, 0, 0}};
  gpu::CommandBuffer* cb = gpu::NewCommandBuffer(ctx->queue);
  if (cb == nullptr) return;
  r->encoder = gpu::NewRenderEncoder(cb, &pass);
  if (r->encoder == nullptr) {
    platform_free(cb);
    return;
  }
  // A new encoder has no pipeline or scissor set, so what the renderer remembers of the previous
  // one is reset.
  r->cur_pipeline = nullptr;
  r->draw_suppressed = 0;
  r->clip_active = 0;
  // Turns edges into origin and size: left 10 and right 50 give clip_w 40. With an empty rectangle
  // no clip is set, and the list is replayed over the whole kept image.
  if (full == 0 && left < right && top < bottom) {
    r->clip_active = 1;
    r->clip_x = left;
    r->clip_y = top;
    r->clip_w = right - left;
    r->clip_h = bottom - top;
    ui_exec_set_scissor(r, left, top, right - left, bottom - top);
  }
  ui_exec(r, list, 0, 0, width, height);
  r->clip_active = 0;
  // Encoding has to end before the commit. The encoder field returns to null because it is valid
  // only during the pass.
  gpu::EndEncoding(r->encoder);
  r->encoder = nullptr;
  gpu::Commit(cb);
  ctx->last_cb = cb;
  r->cache_valid = 1;
}

// Takes the window's next drawable and copies the cache onto it at (x, y), showing w x h of a W x
// H window. Nothing is committed here: the buffer and drawable wait in the context for
// ui_egl_present. It needs an earlier successful cache pass and returns silently without one.
void ui_exec_drawable_pass(ui_renderer* r, int64_t x, int64_t y, int64_t w, int64_t h, int64_t W,
                           int64_t H) {
  if (r->cache_valid == 0 || r->cache_texture == nullptr || r->ready == 0) return;
  ui_egl_context* ctx = ui_egl_current();
  if (ctx == nullptr || ctx->metal_layer == nullptr) return;
  const bool partial = x != 0 || y != 0 || w != W || h != H;
  gpu::Drawable* drawable = gpu::NextDrawable(ctx->metal_layer);
  if (drawable == nullptr) return;
  gpu::RenderPassDescriptor pass{};
  pass.colour.texture = drawable->texture;
  pass.colour.store_action = gpu::kStoreStore;
  // When the form does not cover the window, the rest is cleared to opaque black. Otherwise the
  // quad overwrites every pixel, so the old contents need not be loaded.
  if (partial) {
    pass.colour.load_action = gpu::kLoadClear;
    pass.colour.clear[3] = 1.0;
  } else {
    pass.colour.load_action = gpu::kLoadDontCare;
  }
  gpu::CommandBuffer* cb = gpu::NewCommandBuffer(ctx->queue);
  gpu::RenderEncoder* e = cb != nullptr ? gpu::NewRenderEncoder(cb, &pass) : nullptr;
  // Reached with or without a command buffer. The drawable was already taken, so it is given up
  // here and the context stays unchanged.
  if (e == nullptr) {
    platform_free(cb);
    gpu::Release(drawable->texture);
    platform_free(drawable);
    return;
  }
  auto D = [](int64_t v) { return static_cast<double>(v); };
  if (partial && r->cache_width > 0 && r->cache_height > 0) {
    // The viewport has the size of the cache, not w x h, so one texel lands on one pixel without
    // scaling; the scissor below cuts the image to w x h.
    gpu::SetViewport(e, {D(x), D(y), D(r->cache_width), D(r->cache_height), 0.0, 1.0});
    int64_t sx = x, sy = y, sw = w, sh = h;
    // Clips the rectangle to the window, since a scissor must lie inside the target and its fields
    // are unsigned. With x = -20, w = 100 and W = 60, sw becomes 80, sx 0, and then sw 60.
    if (sx < 0) {
      sw += sx;
      sx = 0;
    }
    if (sy < 0) {
      sh += sy;
      sy = 0;
    }
    if (sx + sw > W) sw = W - sx;
    if (sy + sh > H) sh = H - sy;
    // Nothing of the form is visible, but the cleared drawable is still handed over, so present
    // shows a black frame.
    if (sw <= 0 || sh <= 0) {
      gpu::EndEncoding(e);
      ctx->pending_cb = cb;
      ctx->drawable = drawable;
      return;
    }
    gpu::SetScissorRect(e, {static_cast<uint64_t>(sx), static_cast<uint64_t>(sy),
                            static_cast<uint64_t>(sw), static_cast<uint64_t>(sh)});
  } else if (partial) {
    gpu::SetViewport(e, {D(x), D(y), D(w), D(h), 0.0, 1.0});
  }
  gpu::SetPipelineState(e, r->pso_cache);
  gpu::SetFragmentTexture(e, r->cache_texture);
  // Two triangles cover the viewport. Clip space has y pointing up while texture rows run down, so
  // y = -1 goes with v = 1 and y = 1 with v = 0.
  float v[6 * 8];
  ui_exec_vertex(v, 0, -1, -1, 0, 1);
  ui_exec_vertex(v, 1, 1, -1, 1, 1);
  ui_exec_vertex(v, 2, 1, 1, 1, 0);
  ui_exec_vertex(v, 3, -1, -1, 0, 1);
  ui_exec_vertex(v, 4, 1, 1, 1, 0);
  ui_exec_vertex(v, 5, -1, 1, 0, 0);
  gpu::SetVertexBytes(e, v, sizeof v);
  gpu::DrawPrimitives(e, gpu::kPrimitiveTriangle, 0, 6);
  gpu::EndEncoding(e);
  ctx->pending_cb = cb;
  ctx->drawable = drawable;
}

// Call it on the render thread while its context is current, that is before ui_egl_shutdown;
// without a context the wait below does nothing.
void ui_exec_release_gpu(ui_renderer* r) {
  if (r->ready != 1) return;
  ui_egl_wait_idle();
  gpu::PipelineState** pipelines[] = {&r->pso_rect, &r->pso_bitmap, &r->pso_text, &r->pso_rrect,
                                      &r->pso_cache};
  for (gpu::PipelineState** p : pipelines) {
    gpu::Release(*p);
    *p = nullptr;
  }
  gpu::Release(r->cache_texture);
  gpu::Release(r->depth_texture);
  r->cache_texture = nullptr;
  r->depth_texture = nullptr;
  // The zeroed sizes and flags make the next cache pass build the shaders and textures anew, so
  // the renderer can be used again.
  r->cache_width = 0;
  r->cache_height = 0;
  r->cache_valid = 0;
  r->ready = 0;
  if (r->glyph_atlas != nullptr && r->glyph_atlas->texture != nullptr) {
    // The atlas goes with its texture: its places named texels of it.
    gpu::Release(r->glyph_atlas->texture);
    r->glyph_atlas->texture = nullptr;
    ui_atlas_clear(r->glyph_atlas);
  }
}

}  // namespace zav
