// The renderer: the command interpreter that replays a render command list
// into a form's cache texture, its drawing primitives and glyph atlas, the
// surface layer of the render threads (one GPU context per thread), the
// shader library with its five pipelines, the cache and drawable passes,
// and the frame executor that moves a GPU target's pending updates into
// the cache and onto the window. The GPU is the device of ui/gpu_device.h.
//
// Also here: the GPU frame class V_GPU with its record and the GPU target
// through which script threads hand command lists to a render thread, and
// the recording side of the drawing class V_GM.
//
// Messages go to standard error: "ui_exec: ", "ui_exec(metal): " and
// "ui_egl(metal): " begin them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"
#include "platform/platform.h"
#include "ui/gpu_device.h"
#include "ui/ui_platform.h"

namespace zav {

struct ui_cmd_list;
struct ui_glyph_atlas;

// The GPU state of one GPU target (24 words, zero when the target is made).
struct ui_renderer {
  int64_t target_left, target_top, target_right, target_bottom;  // replay -> clip space
  int64_t ready;         // 1 once the shader library and all pipelines exist
  int64_t cache_width, cache_height;  // cache texture size; 0 before the first cache pass
  int64_t cache_valid;   // 1 after the first committed cache pass
  int64_t clip_active;   // 1 while a partial pass replays: clips meet the dirty rectangle
  int64_t clip_x, clip_y, clip_w, clip_h;  // that dirty rectangle
  ui_glyph_atlas* glyph_atlas;  // made by the first text record
  gpu::PipelineState* pso_rect;
  gpu::PipelineState* pso_bitmap;
  gpu::PipelineState* pso_text;
  gpu::PipelineState* pso_rrect;
  gpu::PipelineState* pso_cache;
  gpu::Texture* cache_texture;
  gpu::Texture* depth_texture;
  gpu::RenderEncoder* encoder;  // the cache pass in progress, else null
  gpu::PipelineState* cur_pipeline;  // last set on encoder
  int64_t draw_suppressed;  // 1 after a scissor request with nothing visible
};
static_assert(sizeof(ui_renderer) == 192 && offsetof(ui_renderer, glyph_atlas) == 104 &&
              offsetof(ui_renderer, encoder) == 168 && offsetof(ui_renderer, draw_suppressed) == 184);

// The GPU context of one render thread (six words).
struct ui_egl_context {
  gpu::Device* device;            // not owned
  gpu::CommandQueue* queue;       // owned
  gpu::Layer* metal_layer;        // the bound window's layer, or null
  gpu::Drawable* drawable;        // taken by the last drawable pass, waiting for present
  gpu::CommandBuffer* pending_cb; // the drawable pass's buffer, not yet committed
  gpu::CommandBuffer* last_cb;    // committed last by this thread
};
static_assert(sizeof(ui_egl_context) == 48);

// One entry of the glyph atlas (nine words).
struct ui_atlas_slot {
  double tex_left, tex_top, tex_right, tex_bottom;  // texture coordinates
  int64_t entry_width, entry_height;                // texels
  uint64_t key;          // bitmap address, plus the phase 1-3
  ui_atlas_slot* next;   // next slot of the bucket
  int64_t shift;         // the glyph bitmap's horizontal shift
};
static_assert(sizeof(ui_atlas_slot) == 72);

constexpr int64_t kUiAtlasSide = 1024;
constexpr uint64_t kUiAtlasSlots = 4096;
constexpr uint64_t kUiAtlasBuckets = 4096;

// The glyph atlas of a renderer (nine words): a shelf packer over one
// 1024 x 1024 coverage texture with a CPU copy.
struct ui_glyph_atlas {
  gpu::Texture* texture;  // R8, null until the first upload
  int64_t shelf_x, shelf_y, shelf_height;
  uint8_t* pixels;        // 1024 x 1024 coverage bytes
  int64_t dirty;          // pixels changed since the last upload
  ui_atlas_slot** buckets;
  ui_atlas_slot* slots;
  int64_t slot_count;
};
static_assert(sizeof(ui_glyph_atlas) == 72);

// ---- Interpreter ---------------------------------------------------------------------------

// Replays a list into the current cache pass, mapping (left, top, right,
// bottom) onto clip space. An unknown code ends the walk with a message.
void ui_exec(ui_renderer* r, const ui_cmd_list* list, int64_t left, int64_t top, int64_t right,
             int64_t bottom);
void ui_exec_fill_rect(ui_renderer* r, const uint8_t* record);
void ui_exec_clip(ui_renderer* r, const uint8_t* record);
void ui_exec_line(ui_renderer* r, const uint8_t* record);
void ui_exec_text(ui_renderer* r, const uint8_t* record);
void ui_exec_round_rect(ui_renderer* r, const uint8_t* record);
void ui_exec_bitmap(ui_renderer* r, const uint8_t* record);

// ---- Primitives ----------------------------------------------------------------------------

double ui_exec_ndc_x(const ui_renderer* r, double x);
double ui_exec_ndc_y(const ui_renderer* r, double y);
void ui_exec_colour(uint32_t colour, float* out);
void ui_exec_set_colour(ui_renderer* r, uint32_t colour);
void ui_exec_vertex(void* vertices, uint64_t i, double x, double y, double u, double v);
void ui_exec_text_vertex(void* vertices, uint64_t i, const float* colour, double x, double y,
                         double u, double v);
void ui_exec_use_pipeline(ui_renderer* r, gpu::PipelineState* pipeline);
void ui_exec_draw(ui_renderer* r, const void* vertices, uint64_t count);
void ui_exec_draw_quad(ui_renderer* r, const void* vertices);
void ui_exec_set_scissor(ui_renderer* r, int64_t x, int64_t y, int64_t w, int64_t h);
gpu::Texture* ui_exec_make_texture(uint64_t format, uint64_t width, uint64_t height,
                                   uint64_t usage, uint64_t storage);
void ui_exec_upload_texture(gpu::Texture* texture, uint64_t width, uint64_t height,
                            const void* bytes, uint64_t bytes_per_row);
double ui_exec_clamp_radius(int32_t radius, double largest);

ui_glyph_atlas* ui_atlas_new();
void ui_atlas_clear(ui_glyph_atlas* atlas);
ui_atlas_slot* ui_atlas_find(ui_glyph_atlas* atlas, uint64_t key);
// A new slot holding a w x h coverage bitmap (doubles), or none: for key
// 0, no bitmap, an empty size, a width above the atlas side, all slots
// taken, or no room below the last shelf.
ui_atlas_slot* ui_atlas_add(ui_glyph_atlas* atlas, uint64_t key, const double* coverage, int64_t w,
                            int64_t h);
void ui_atlas_upload(ui_glyph_atlas* atlas);

// ---- Surface layer and passes --------------------------------------------------------------

// The shader text of the program, set when the module starts.
extern const char* ui_msl_source;

int64_t ui_egl_init(uint64_t display, uint64_t view, uint64_t config);
ui_egl_context* ui_egl_current();
int64_t ui_egl_surface_new(uint64_t view);
int64_t ui_egl_surface_release();
void ui_egl_drawable_size(int64_t* width, int64_t* height);
int64_t ui_egl_present();
void ui_egl_wait_idle();
void ui_egl_shutdown();

int64_t ui_exec_build_shaders(ui_renderer* r);
gpu::PipelineState* ui_exec_make_pipeline(gpu::Library* library, const char* name, bool blend,
                                          bool depth_stencil);
void ui_exec_cache_pass(ui_renderer* r, const ui_cmd_list* list, int64_t width, int64_t height,
                        int64_t full, int64_t left, int64_t top, int64_t right, int64_t bottom);
void ui_exec_drawable_pass(ui_renderer* r, int64_t x, int64_t y, int64_t w, int64_t h, int64_t W,
                           int64_t H);
void ui_exec_release_gpu(ui_renderer* r);

int64_t ui_int_from_i32(uint64_t word);
uint32_t ui_f32bits_from_double(double value);
double ui_double_from_f32bits(uint32_t bits);

// ---- GPU targets and V_GPU ----------------------------------------------------------------

// A form's hand-over point between script threads and its render thread
// (twelve words, never freed).
struct ui_gpu_target {
  ui_cmd_list* full_list;
  ui_cmd_list* partial_list;
  ui_renderer* renderer;
  int64_t has_full;
  int64_t full_pending;
  int64_t needs_full;
  int64_t partial_pending;
  int64_t dirty_left, dirty_top, dirty_right, dirty_bottom;
  PlatformMutex* lock;  // guards every other word between the threads
};
static_assert(sizeof(ui_gpu_target) == 96 && offsetof(ui_gpu_target, lock) == 88);

// The record of a V_GPU object (nine words).
struct vgpu_state {
  ui_cmd_list* list;
  int64_t inited;
  int64_t active;
  int64_t frame_ok;
  int64_t dirty_set;
  int64_t dirty_left, dirty_top, dirty_right, dirty_bottom;
};
static_assert(sizeof(vgpu_state) == 72);

ui_gpu_target* ui_gpu_target_new();
void ui_gpu_target_set_current(ui_gpu_target* target);
ui_gpu_target* ui_gpu_target_current();
void vgpu_copy_list(ui_cmd_list* destination, const ui_cmd_list* source, bool append);
// Through it the frame executor reports whether the shaders were built.
void VGPU_SetFrameOk(int64_t value);

// The methods of V_GPU in the class convention (result in word 3 of the
// result slot).
extern "C" {
ZAV_ENTRY int64_t VGPU_Init(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_BeginFrame(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_EndFrame(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_SetFullRepaint(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_SetDirtyRect(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_Disable(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_IsActive(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_GetBackend(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_Screenshot(uint64_t* args, uint64_t unused, uint64_t* result);
ZAV_ENTRY int64_t VGPU_RequestScreenshot(uint64_t* args, uint64_t unused, uint64_t* result);
}

// One frame of a form: 0 without a target or when the shaders cannot be
// built, else 1 (the caller presents).
int64_t ui_frame_exec(ui_gpu_target* target, int64_t w, int64_t h, int64_t x, int64_t y, int64_t W,
                      int64_t H);
int64_t ui_frame_exec_simple(ui_gpu_target* target, int64_t w, int64_t h);

// ---- Recording target of V_GM --------------------------------------------------------------

constexpr int64_t kVgmGpuFrameMode = 5;

void vgm_set_record_target(ui_cmd_list* list, int64_t mode);
ui_cmd_list* vgm_record_target();

}  // namespace zav
