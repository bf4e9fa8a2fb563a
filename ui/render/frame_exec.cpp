// One frame of a form that draws through a GPU target: the shaders on
// first use, the pending full and partial updates into the cache texture
// under the target's lock, then the drawable pass outside it.
//
// The frame consumes the target's hand-over flags; the lists keep their
// commands until the script side replaces or extends them.
#include "ui/renderer.h"
#include "ui/ui.h"

namespace zav {

int64_t ui_frame_exec(ui_gpu_target* target, int64_t w, int64_t h, int64_t x, int64_t y, int64_t W,
                      int64_t H) {
  if (target == nullptr) return 0;
  ui_renderer* r = target->renderer;
  if (r->ready == 0) {
    if (ui_exec_build_shaders(r) != 0) {
      VGPU_SetFrameOk(0);
      return 0;  // the pending updates wait for the next frame
    }
    VGPU_SetFrameOk(1);
  }
  (void)platform_pthread_mutex_lock(target->lock);
  if (target->full_pending != 0 && target->has_full != 0 && target->full_list->used_bytes > 0) {
    ui_exec_cache_pass(r, target->full_list, w, h, 1, 0, 0, 0, 0);
    target->full_pending = 0;
    target->needs_full = 0;
  }
  if (target->partial_pending != 0) {
    if (target->partial_list->used_bytes > 0) {
      ui_exec_cache_pass(r, target->partial_list, w, h, 0, target->dirty_left, target->dirty_top,
                         target->dirty_right, target->dirty_bottom);
    }
    target->partial_pending = 0;
  }
  (void)platform_pthread_mutex_unlock(target->lock);
  ui_exec_drawable_pass(r, x, y, w, h, W, H);
  return 1;
}

int64_t ui_frame_exec_simple(ui_gpu_target* target, int64_t w, int64_t h) {
  return ui_frame_exec(target, w, h, 0, 0, w, h);
}

}  // namespace zav
