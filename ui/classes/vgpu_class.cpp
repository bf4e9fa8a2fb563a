// The GPU frame class V_GPU and the GPU targets it hands its frames to.
//
// BeginFrame makes the object's list the recording target of V_GM; EndFrame
// stops the recording and hands the list to the current GPU target, under
// the target's lock, as a full update (the whole image) or a partial one
// (drawn over the kept image inside the dirty rectangle). Partial updates
// that the render thread has not drawn yet are joined: the lists are
// appended and the rectangles united. The render thread takes the
// updates from the target in the frame executor.
#include <cstring>

#include "platform/platform.h"
#include "ui/detail/method_call.h"
#include "ui/renderer.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

namespace {

// A small frame after a large full image is taken as a partial update.
constexpr uint64_t kSmallFrameBytes = 1024;

// The two pointers are read and written with atomic acquire and release operations, so whoever
// loads one also sees what was written to its object before it was stored.
struct VgpuGlobals {
  ui_gpu_target* current;     // the current target
  vgpu_state* current_state;  // the record of the last BeginFrame
  uint8_t warned_screenshot;
  uint8_t warned_request;
};
VgpuGlobals g_Vgpu;

// No constructor runs, so T must be valid with all bytes zero. Null when there is no memory.
template <typename T>
T* MakeZeroed() {
  auto* p = static_cast<T*>(platform_malloc(sizeof(T)));
  if (p != nullptr) platform_memset(p, 0, sizeof(T));
  return p;
}

// Word 2 of the object that args[2] points to holds the record's address. It can be null, so
// callers that use the record test it.
vgpu_state* StateOf(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  return object != nullptr ? reinterpret_cast<vgpu_state*>(object[2]) : nullptr;
}

// The new record has no command list yet; VGPU_Init makes it. The answer is 0 when there is no
// memory.
uint64_t VgpuConstruct() { return reinterpret_cast<uint64_t>(MakeZeroed<vgpu_state>()); }

void WarnOnce(uint8_t* flag, const char* text) {
  if (*flag != 0) return;
  *flag = 1;
  (void)platform_write_cstr(2, text);
}

}  // namespace

ui_gpu_target* ui_gpu_target_new() {
  auto* t = MakeZeroed<ui_gpu_target>();
  if (t == nullptr) return nullptr;
  t->full_list = MakeZeroed<ui_cmd_list>();
  t->partial_list = MakeZeroed<ui_cmd_list>();
  t->renderer = MakeZeroed<ui_renderer>();
  t->lock = MakeZeroed<PlatformMutex>();
  // The parts are tested together after the last allocation, so a single failure path releases
  // whatever was made.
  if (t->full_list == nullptr || t->partial_list == nullptr || t->renderer == nullptr || t->lock == nullptr) {
    platform_free(t->full_list);
    platform_free(t->partial_list);
    platform_free(t->renderer);
    platform_free(t->lock);
    platform_free(t);
    return nullptr;
  }
  ui_cmd_init(t->full_list);
  ui_cmd_init(t->partial_list);
  // Makes the first frame handed over a full image, since there is no kept image to draw a partial
  // one over.
  t->needs_full = 1;
  (void)platform_pthread_mutex_init(t->lock, nullptr);
  return t;
}

// Only the pointer is swapped; the previous target is not freed.
void ui_gpu_target_set_current(ui_gpu_target* target) {
  __atomic_store_n(&g_Vgpu.current, target, __ATOMIC_RELEASE);
}

ui_gpu_target* ui_gpu_target_current() { return __atomic_load_n(&g_Vgpu.current, __ATOMIC_ACQUIRE); }

// Writes into the record of the last BeginFrame, whichever object that was; VGPU_IsActive reads
// the value. After VGPU_Disable there is no such record and the call does nothing.
void VGPU_SetFrameOk(int64_t value) {
  vgpu_state* s = __atomic_load_n(&g_Vgpu.current_state, __ATOMIC_ACQUIRE);
  if (s != nullptr) __atomic_store_n(&s->frame_ok, value, __ATOMIC_RELEASE);
}

// The source's records as one block; the destination's count grows by the
// source's count. A block that cannot be appended leaves the destination
// as it was (emptied, unless appending).
void vgpu_copy_list(ui_cmd_list* destination, const ui_cmd_list* source, bool append) {
  if (!append) ui_cmd_reset(destination);
  if (source->used_bytes == 0) return;
  uint8_t* out = ui_cmd_append(destination, source->used_bytes);
  if (out == nullptr) return;
  std::memcpy(out, source->data, source->used_bytes);
  // The append has already counted the block as one record, hence the - 1: 3 records joined by 5
  // become 4 at the append and then 8.
  destination->cmd_count += source->cmd_count - 1;
}

extern "C" {

ZAV_ENTRY int64_t VGPU_Init(uint64_t* args, uint64_t, uint64_t* result) {
  vgpu_state* s = StateOf(args);
  // A repeated call keeps the existing list and answers 1. A failed allocation leaves inited at 0,
  // so a later call tries again.
  if (s != nullptr && s->inited == 0) {
    s->list = MakeZeroed<ui_cmd_list>();
    if (s->list != nullptr) {
      ui_cmd_init(s->list);
      s->inited = 1;
    }
  }
  SetResult(result, s != nullptr && s->inited != 0 ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t VGPU_BeginFrame(uint64_t* args, uint64_t, uint64_t* result) {
  vgpu_state* s = StateOf(args);
  if (s == nullptr || s->inited == 0) {
    SetResult(result, 0);
    return 0;
  }
  // Drops the previous frame's records, which stay in the list after EndFrame until this point.
  ui_cmd_reset(s->list);
  vgm_set_record_target(s->list, kVgmGpuFrameMode);
  s->active = 1;
  __atomic_store_n(&g_Vgpu.current_state, s, __ATOMIC_RELEASE);
  SetResult(result, 1);
  return 0;
}

ZAV_ENTRY int64_t VGPU_EndFrame(uint64_t* args, uint64_t, uint64_t* result) {
  vgpu_state* s = StateOf(args);
  // Recording stops even when the call is refused below, so no later V_GM call writes into the
  // list.
  vgm_set_record_target(nullptr, 0);
  if (s == nullptr || s->active == 0) {
    SetResult(result, 0);
    return 0;
  }
  ui_gpu_target* t = ui_gpu_target_current();
  if (t != nullptr) {
    (void)platform_pthread_mutex_lock(t->lock);
    bool full = t->needs_full != 0;
    // A requested full repaint is downgraded when the new frame is small and the kept image is
    // large: 300 bytes after a full list of 5000 go out as a partial update. A kept list of
    // exactly 1024 bytes does not count as large. The request is used up either way.
    if (full && s->list->used_bytes < kSmallFrameBytes && t->has_full != 0 &&
        t->full_list->used_bytes > kSmallFrameBytes) {
      t->needs_full = 0;
      full = false;
    }
    if (full) {
      vgpu_copy_list(t->full_list, s->list, false);
      t->has_full = 1;
      t->full_pending = 1;
      // The new full image replaces everything, so a partial update still waiting from before it
      // must not be drawn over it.
      t->partial_pending = 0;
      t->needs_full = 0;
    } else if (s->list->used_bytes > 0) {
      // True while the render thread has not yet taken the last partial update.
      const bool merge = t->partial_pending != 0 && t->partial_list->used_bytes > 0;
      if (s->dirty_set != 0) {
        if (merge) {
          // The union takes the smaller left and top and the larger right and bottom: 0,0,10,10
          // joined with 5,5,30,8 gives 0,0,30,10.
          if (s->dirty_left < t->dirty_left) t->dirty_left = s->dirty_left;
          if (s->dirty_top < t->dirty_top) t->dirty_top = s->dirty_top;
          if (s->dirty_right > t->dirty_right) t->dirty_right = s->dirty_right;
          if (s->dirty_bottom > t->dirty_bottom) t->dirty_bottom = s->dirty_bottom;
        } else {
          t->dirty_left = s->dirty_left;
          t->dirty_top = s->dirty_top;
          t->dirty_right = s->dirty_right;
          t->dirty_bottom = s->dirty_bottom;
        }
      }
      // When merging, the new records go after the waiting ones, which keeps the drawing order;
      // replacing the list would lose the earlier update.
      vgpu_copy_list(t->partial_list, s->list, merge);
      t->partial_pending = 1;
    }
    (void)platform_pthread_mutex_unlock(t->lock);
  }
  // A dirty rectangle holds for one frame only and is dropped even when there is no target.
  s->dirty_set = 0;
  SetResult(result, static_cast<int64_t>(s->list->cmd_count));
  return 0;
}

ZAV_ENTRY int64_t VGPU_SetFullRepaint(uint64_t*, uint64_t, uint64_t* result) {
  ui_gpu_target* t = ui_gpu_target_current();
  if (t != nullptr) {
    (void)platform_pthread_mutex_lock(t->lock);
    // Only raises the flag; the next EndFrame reads and clears it under the same lock.
    t->needs_full = 1;
    (void)platform_pthread_mutex_unlock(t->lock);
  }
  SetResult(result, 1);
  return 0;
}

// Takes edges, not a size. They stay in the object until EndFrame passes them to the target, and a
// second call before that replaces them.
ZAV_ENTRY int64_t VGPU_SetDirtyRect(uint64_t* args, uint64_t, uint64_t* result) {
  vgpu_state* s = StateOf(args);
  if (s != nullptr) {
    s->dirty_left = ArgInt32(args, 0);
    s->dirty_top = ArgInt32(args, 1);
    s->dirty_right = ArgInt32(args, 2);
    s->dirty_bottom = ArgInt32(args, 3);
    s->dirty_set = 1;
  }
  SetResult(result, 1);
  return 0;
}

ZAV_ENTRY int64_t VGPU_Disable(uint64_t* args, uint64_t, uint64_t* result) {
  vgpu_state* s = StateOf(args);
  // The list and inited are kept, so BeginFrame can start again without another Init. The two
  // steps below act on the whole process, even if another object began the last frame.
  if (s != nullptr) s->active = 0;
  __atomic_store_n(&g_Vgpu.current_state, static_cast<vgpu_state*>(nullptr), __ATOMIC_RELEASE);
  vgm_set_record_target(nullptr, 0);
  SetResult(result, 1);
  return 0;
}

ZAV_ENTRY int64_t VGPU_IsActive(uint64_t* args, uint64_t, uint64_t* result) {
  vgpu_state* s = StateOf(args);
  // frame_ok starts at 0 in the zeroed record, so the answer is 0 until VGPU_SetFrameOk stores
  // something else. EndFrame does not clear active, so the answer can stay 1 between frames.
  const bool on = s != nullptr && s->active != 0 && __atomic_load_n(&s->frame_ok, __ATOMIC_ACQUIRE) != 0;
  SetResult(result, on ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t VGPU_GetBackend(uint64_t*, uint64_t, uint64_t* result) {
  SetResult(result, 1);
  return 0;
}

ZAV_ENTRY int64_t VGPU_Screenshot(uint64_t*, uint64_t, uint64_t* result) {
  // Each of the two screenshot methods has its own flag, so each warns once per process and
  // answers 0 every time.
  WarnOnce(&g_Vgpu.warned_screenshot, "V_GPU.Screenshot: not in the native UI engine yet\n");
  SetResult(result, 0);
  return 0;
}

ZAV_ENTRY int64_t VGPU_RequestScreenshot(uint64_t*, uint64_t, uint64_t* result) {
  WarnOnce(&g_Vgpu.warned_request, "V_GPU.RequestScreenshot: not in the native UI engine yet\n");
  SetResult(result, 0);
  return 0;
}

}  // extern "C"

const BinaryClassDesc* VgpuClassDescriptor() {
  // Pairs of signature and entry address, ended by a pair of zeros. The array is static because
  // the descriptor keeps a pointer to it.
  static const uint64_t methods[] = {
      reinterpret_cast<uint64_t>("int Init"), reinterpret_cast<uint64_t>(&VGPU_Init),
      reinterpret_cast<uint64_t>("int BeginFrame int ptr int ptr"), reinterpret_cast<uint64_t>(&VGPU_BeginFrame),
      reinterpret_cast<uint64_t>("int EndFrame"), reinterpret_cast<uint64_t>(&VGPU_EndFrame),
      reinterpret_cast<uint64_t>("int SetFullRepaint int ptr"), reinterpret_cast<uint64_t>(&VGPU_SetFullRepaint),
      reinterpret_cast<uint64_t>("int SetDirtyRect int ptr int ptr int ptr int ptr"),
      reinterpret_cast<uint64_t>(&VGPU_SetDirtyRect),
      reinterpret_cast<uint64_t>("int Disable"), reinterpret_cast<uint64_t>(&VGPU_Disable),
      reinterpret_cast<uint64_t>("int IsActive"), reinterpret_cast<uint64_t>(&VGPU_IsActive),
      reinterpret_cast<uint64_t>("int GetBackend"), reinterpret_cast<uint64_t>(&VGPU_GetBackend),
      reinterpret_cast<uint64_t>("int Screenshot string ptr"), reinterpret_cast<uint64_t>(&VGPU_Screenshot),
      reinterpret_cast<uint64_t>("int RequestScreenshot"), reinterpret_cast<uint64_t>(&VGPU_RequestScreenshot),
      0, 0,
  };
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_GPU";
    d.Constructor = reinterpret_cast<uint64_t>(&VgpuConstruct);
    d.Methods = methods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
