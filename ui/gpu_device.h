// The GPU device of this host: a small device of our own in place of Metal,
// offering the objects and messages the renderer uses (textures, buffers,
// a shader library, render pipeline states, command queues and buffers,
// render command encoders, layers and their drawables), drawn on the CPU.
//
// Each message of the renderer is one call here, named after it. A render
// command encoder rasterises every draw the moment it is encoded, into the
// colour texture of its pass: pixel centres at half-pixel positions, the
// top-left fill rule, linear attribute interpolation, source-over blending
// and round-to-nearest conversion to 8-bit channels. Command buffers have
// therefore completed when they are committed, and a texture that is
// rewritten later never changes what was drawn from it before.
//
// The shader library is text. Compiling it finds the functions it
// declares ("vertex" or "fragment", a return type, the name, "("); a
// function of the text whose name the device knows is bound to the
// device's CPU routine of that name, others have no routine, and a
// pipeline whose fragment function has none cannot be built.
//
// Every object is a zero-filled record from platform_malloc; "release"
// frees it. Counters record the messages that tests and callers want to
// see (pipeline changes, inline and buffered vertex data, draws, waits).
#pragma once

#include <cstdint>

namespace zav::gpu {

// Enumeration values as Metal gives them.
enum : uint64_t {
  kPixelR8Unorm = 10,
  kPixelBGRA8Unorm = 80,
  kPixelDepth32Stencil8 = 260,
  kUsageShaderRead = 1,
  kUsageRenderTarget = 4,
  kStorageShared = 0,
  kStoragePrivate = 2,
  kLoadDontCare = 0,
  kLoadLoad = 1,
  kLoadClear = 2,
  kStoreStore = 1,
  kPrimitiveTriangle = 3,
  kBlendSourceAlpha = 4,
  kBlendOneMinusSourceAlpha = 5,
  kVertexFloat2 = 29,
  kVertexFloat4 = 31,
};

// The largest texture side the device makes (Metal's limit on this class
// of device).
constexpr uint64_t kMaxTextureSide = 16384;

struct Texture {
  uint64_t format;
  uint64_t width, height;
  uint64_t usage, storage;
  uint64_t texel_bytes;  // 4 BGRA, 1 R8, 0 depth-stencil (no texels kept)
  uint8_t* bytes;        // rows top to bottom, width x texel_bytes each
};

struct Buffer {
  uint8_t* bytes;
  uint64_t length;
};

// What a function of the library computes (the device's CPU routines).
enum ShaderRoutine : uint64_t {
  kShaderNone = 0,
  kShaderVertexMain,
  kShaderRect,
  kShaderBitmap,
  kShaderText,
  kShaderRoundRect,
  kShaderCache,
};

struct Library {
  char* source;  // private copy of the text
};

struct Function {
  ShaderRoutine routine;
};

struct VertexAttribute {
  uint64_t format, offset, buffer_index;
};

struct VertexDescriptor {
  VertexAttribute attributes[3];
  uint64_t stride;
};

struct ColourAttachmentDesc {
  uint64_t pixel_format;
  uint64_t blending;
  uint64_t source_rgb, destination_rgb, source_alpha, destination_alpha;
};

struct PipelineDescriptor {
  Function* vertex;
  Function* fragment;
  VertexDescriptor vertex_layout;
  ColourAttachmentDesc colour;
  uint64_t depth_format, stencil_format;
};

struct PipelineState {
  ShaderRoutine fragment;
  uint64_t blending;
  uint64_t depth_format, stencil_format;
};

struct Attachment {
  Texture* texture;
  uint64_t load_action, store_action;
  double clear[4];  // red, green, blue, alpha
};

struct RenderPassDescriptor {
  Attachment colour, depth, stencil;
};

struct ScissorRect {
  uint64_t x, y, width, height;
};

struct Viewport {
  double x, y, width, height, znear, zfar;
};

struct CommandQueue;
struct Drawable;
struct Layer;

struct CommandBuffer {
  CommandQueue* queue;
  Drawable* present;     // shown on its layer at commit
  uint64_t committed;
  uint64_t completed;
};

// What the device counted since it was made (or since the test cleared it).
struct Counters {
  uint64_t pipeline_sets;     // setRenderPipelineState:
  uint64_t vertex_bytes;      // setVertexBytes:length:atIndex:
  uint64_t vertex_buffers;    // newBufferWithBytes:length:options:
  uint64_t draws;             // drawPrimitives:vertexStart:vertexCount:
  uint64_t scissor_sets;      // setScissorRect:
  uint64_t waits;             // waitUntilCompleted
  uint64_t textures_made;     // newTextureWithDescriptor:
  uint64_t commits;
  uint64_t presents;          // drawables shown on a layer
};

struct RenderEncoder {
  CommandBuffer* buffer;
  Texture* target;
  PipelineState* pipeline;
  Viewport viewport;
  ScissorRect scissor;
  uint8_t fragment_bytes[64];
  uint64_t fragment_length;
  Texture* fragment_texture;
  uint8_t* vertices;       // the encoder's copy of the bound vertex data
  uint64_t vertex_length;
  uint64_t vertex_capacity;
};

struct Device {
  Counters counters;
};

struct CommandQueue {
  Device* device;
  CommandBuffer* last_committed;  // freed when a newer one is committed
};

// A window's layer: the drawable size, and the image shown last.
struct Layer {
  uint64_t magic;
  uint64_t width, height;  // drawable size in pixels
  Texture* shown;          // null until a drawable was presented
  Layer* next;             // every live layer, for the window lookup
};

struct Drawable {
  Layer* layer;
  Texture* texture;
};

// The system's device (made on the first call; null when there is no
// memory for it).
Device* CreateSystemDefaultDevice();

CommandQueue* NewCommandQueue(Device* device);
CommandBuffer* NewCommandBuffer(CommandQueue* queue);
void Commit(CommandBuffer* buffer);
void WaitUntilCompleted(CommandBuffer* buffer);
void PresentDrawable(CommandBuffer* buffer, Drawable* drawable);

// Null for a size outside 1 to kMaxTextureSide, an unknown format or no
// memory. Texels start at 0.
Texture* NewTexture(Device* device, uint64_t format, uint64_t width, uint64_t height,
                    uint64_t usage, uint64_t storage);
// replaceRegion:mipmapLevel:withBytes:bytesPerRow: over the whole level 0.
void ReplaceRegion(Texture* texture, uint64_t width, uint64_t height, const void* bytes,
                   uint64_t bytes_per_row);
Buffer* NewBuffer(Device* device, const void* bytes, uint64_t length);

// newLibraryWithSource:options:error: (null with a description in *error,
// a static text) and newFunctionWithName: (null for a name the text does
// not declare or the device has no routine for).
Library* NewLibrary(Device* device, const char* source, const char** error);
Function* NewFunction(Library* library, const char* name);
PipelineState* NewPipelineState(Device* device, const PipelineDescriptor* descriptor);

RenderEncoder* NewRenderEncoder(CommandBuffer* buffer, const RenderPassDescriptor* pass);
void SetPipelineState(RenderEncoder* encoder, PipelineState* pipeline);
void SetFragmentBytes(RenderEncoder* encoder, const void* bytes, uint64_t length);
void SetFragmentTexture(RenderEncoder* encoder, Texture* texture);
void SetVertexBytes(RenderEncoder* encoder, const void* bytes, uint64_t length);
void SetVertexBuffer(RenderEncoder* encoder, Buffer* buffer, uint64_t offset);
void SetScissorRect(RenderEncoder* encoder, ScissorRect rect);
void SetViewport(RenderEncoder* encoder, Viewport viewport);
// Rasterises count vertices from start of the bound data as triangles.
void DrawPrimitives(RenderEncoder* encoder, uint64_t primitive, uint64_t start, uint64_t count);
void EndEncoding(RenderEncoder* encoder);

Layer* NewLayer(uint64_t width, uint64_t height);
// The layer at this address, or null when it is not a live layer.
Layer* FindLayer(uint64_t address);
void SetDrawableSize(Layer* layer, uint64_t width, uint64_t height);
Drawable* NextDrawable(Layer* layer);

// "release" of each kind (null is accepted).
void Release(Texture* texture);
void Release(Buffer* buffer);
void Release(Library* library);
void Release(Function* function);
void Release(PipelineState* pipeline);
void Release(CommandQueue* queue);

// The BGRA pixel at (x, y) of a BGRA texture as 0xAARRGGBB (0 outside).
uint32_t TexelAt(const Texture* texture, uint64_t x, uint64_t y);

}  // namespace zav::gpu
