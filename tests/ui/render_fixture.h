// A render thread for the renderer's tests: a GPU context on the calling
// thread bound to a layer of its own, and passes opened by hand so that a
// test can look at the encoder before the pass ends.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "ui/ui.h"

namespace fx {

// A window table slot for a layer made without a display, as window
// creation fills one; its handle is what the renderer is given. Past the
// table's last slot the last one is taken over.
inline uint64_t WindowFor(zav::gpu::Layer* layer) {
  zav::ui_window_table& t = zav::g_UiWindows;
  const int64_t n = t.count < zav::kUiMaxWindows ? t.count : zav::kUiMaxWindows - 1;
  zav::ui_window& s = t.slots[n];
  s = zav::ui_window{};
  s.handle = 0x7E570000 + n;
  s.view = s.handle;
  s.layer = reinterpret_cast<int64_t>(layer);
  s.scale = 1.0;
  if (n == t.count) t.count = n + 1;
  return static_cast<uint64_t>(s.handle);
}

struct RenderThread {
  zav::gpu::Layer* layer = nullptr;
  explicit RenderThread(uint64_t width = 64, uint64_t height = 32) {
    layer = zav::gpu::NewLayer(width, height);
    EXPECT_EQ(zav::ui_egl_init(0, WindowFor(layer), 0), 0);
  }
  ~RenderThread() { zav::ui_egl_shutdown(); }
  zav::gpu::Counters& Counts() { return zav::ui_egl_current()->device->counters; }
};

// A renderer with its shaders built (on the current context).
struct Renderer {
  zav::ui_renderer r{};
  Renderer() { EXPECT_EQ(zav::ui_exec_build_shaders(&r), 0); }
};

// A cache pass opened by hand over a cleared cache of w x h pixels.
struct OpenPass {
  zav::ui_renderer* r;
  zav::gpu::CommandBuffer* cb;
  OpenPass(zav::ui_renderer* renderer, int64_t w, int64_t h) : r(renderer) {
    if (r->cache_texture == nullptr) {
      r->cache_texture = zav::ui_exec_make_texture(zav::gpu::kPixelBGRA8Unorm, static_cast<uint64_t>(w),
                                                   static_cast<uint64_t>(h), 5, 0);
      r->cache_width = w;
      r->cache_height = h;
    }
    zav::gpu::RenderPassDescriptor pass{};
    pass.colour.texture = r->cache_texture;
    pass.colour.load_action = zav::gpu::kLoadClear;
    pass.colour.clear[3] = 1.0;
    cb = zav::gpu::NewCommandBuffer(zav::ui_egl_current()->queue);
    r->encoder = zav::gpu::NewRenderEncoder(cb, &pass);
    r->cur_pipeline = nullptr;
    r->draw_suppressed = 0;
    r->target_left = 0;
    r->target_top = 0;
    r->target_right = w;
    r->target_bottom = h;
  }
  zav::gpu::RenderEncoder* E() const { return r->encoder; }
  ~OpenPass() {
    zav::gpu::EndEncoding(r->encoder);
    r->encoder = nullptr;
    zav::gpu::Commit(cb);
    zav::ui_egl_current()->last_cb = cb;
  }
};

}  // namespace fx
