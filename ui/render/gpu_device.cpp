// The CPU device behind the renderer (the contract: ui/gpu_device.h).
//
// Rasterising: a triangle's corners go from clip space through the
// viewport to pixel positions (y downwards); a pixel is covered when its
// centre lies inside the triangle, or on an edge that is a top or a left
// edge; the pixels tried are those of the scissor and the target. The
// vertex values are interpolated linearly over the triangle (the planes of
// the corners' values), which also gives each fragment the change of its
// values to the next pixel in x and y: the derivatives the rounded
// rectangle's edge width needs.
#include "ui/gpu_device.h"
#include "ui/ui_platform.h"

#include <cmath>
#include <cstring>

#include "platform/platform.h"

namespace zav::gpu {
namespace {

constexpr uint64_t kLayerMagic = 0x5259414C55504731;  // "1GPULAYR"

// Zeroed memory stands in for a constructor: pointers start null, counts and flags start at 0, and
// the code below relies on that. No constructor or destructor runs, so T has to be a plain struct.
template <typename T>
T* Make() {
  auto* p = static_cast<T*>(platform_malloc(sizeof(T)));
  if (p != nullptr) platform_memset(p, 0, sizeof(T));
  return p;
}

// State shared by the whole process. The lock guards the device pointer and the head of the layer
// list; the contents of a device, layer or encoder are not covered by it.
struct DeviceGlobals {
  Device* device;
  Layer* layers;
  volatile uint64_t lock;
};
DeviceGlobals g_Gpu;

// A spin lock that gives up the processor between tries. It does not nest: a thread that calls
// Lock while holding it waits forever. The acquire here pairs with the release in Unlock, so the
// next holder sees what the previous one wrote.
void Lock() {
  while (__atomic_exchange_n(&g_Gpu.lock, 1, __ATOMIC_ACQUIRE) != 0) platform_sched_yield();
}
void Unlock() { __atomic_store_n(&g_Gpu.lock, 0, __ATOMIC_RELEASE); }

double Unorm(uint8_t v) { return v / 255.0; }
// Clamps and rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. The test is written as !(v >
// 0) so that NaN also becomes 0 instead of reaching the cast.
uint8_t ToUnorm(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(std::floor(v * 255.0 + 0.5));
}

struct Rgba {
  double r, g, b, a;
};

// One texel as red, green, blue, alpha.
Rgba Fetch(const Texture* t, int64_t x, int64_t y) {
  // Rows are packed without padding, so the row step is width texels. There is no range check: x
  // and y must already lie inside the texture, which Sample ensures through Wrap.
  const uint8_t* p = t->bytes + (static_cast<uint64_t>(y) * t->width + static_cast<uint64_t>(x)) * t->texel_bytes;
  if (t->format == kPixelR8Unorm) return {Unorm(p[0]), 0, 0, 1};
  // Four-byte texels are stored blue, green, red, alpha, hence the swapped indices. Blend writes
  // them in the same order.
  return {Unorm(p[2]), Unorm(p[1]), Unorm(p[0]), Unorm(p[3])};
}

// Brings a texel index into 0..n-1, either by tiling or by holding the edge. With n = 4, index -1
// becomes 3 when repeating and 0 when clamping. The extra + n is needed because % keeps the sign
// in C++. n must not be 0, which NewTexture guarantees.
int64_t Wrap(int64_t i, int64_t n, bool repeat) {
  if (repeat) {
    i %= n;
    return i < 0 ? i + n : i;
  }
  return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

// Linear filtering at texture coordinates (u, v).
Rgba Sample(const Texture* t, double u, double v, bool repeat) {
  // A missing texture, or one without pixel storage such as depth-stencil, reads as transparent
  // black.
  if (t == nullptr || t->bytes == nullptr) return {0, 0, 0, 0};
  const auto w = static_cast<int64_t>(t->width);
  const auto h = static_cast<int64_t>(t->height);
  // Texel centres lie at half positions, so half a texel is taken off before splitting into index
  // and fraction. For u = 0.5 and w = 4, tx is 1.5: texels 1 and 2 count half each. Without the
  // shift, images drawn at their own size would come out blurred.
  const double tx = u * static_cast<double>(w) - 0.5;
  const double ty = v * static_cast<double>(h) - 0.5;
  const double fx0 = std::floor(tx);
  const double fy0 = std::floor(ty);
  const double fx = tx - fx0;
  const double fy = ty - fy0;
  const auto x0 = static_cast<int64_t>(fx0);
  const auto y0 = static_cast<int64_t>(fy0);
  Rgba out{0, 0, 0, 0};
  const int64_t xs[2] = {Wrap(x0, w, repeat), Wrap(x0 + 1, w, repeat)};
  const int64_t ys[2] = {Wrap(y0, h, repeat), Wrap(y0 + 1, h, repeat)};
  const double wx[2] = {1 - fx, fx};
  const double wy[2] = {1 - fy, fy};
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const double k = wx[i] * wy[j];
      // A sample exactly on a texel centre needs one fetch instead of four. The four weights add
      // up to 1, so skipping zeros changes nothing in the sum.
      if (k == 0) continue;
      const Rgba c = Fetch(t, xs[i], ys[j]);
      out.r += c.r * k;
      out.g += c.g * k;
      out.b += c.b * k;
      out.a += c.a * k;
    }
  }
  return out;
}

// Smooth ramp from 0 at e0 to 1 at e1, with 0.5 halfway. e0 and e1 must differ because of the
// division; Shade ensures this by keeping its width at 0.5 or more.
double SmoothStep(double e0, double e1, double x) {
  double t = (x - e0) / (e1 - e0);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * t * (3 - 2 * t);
}

// The rounded rectangle's signed distance at (u, v): parameters colour,
// size, pad, radii (twelve floats).
double RoundRectDistance(const float* rr, double u, double v) {
  // The size in rr[4] and rr[5] turns u and v into distances from the rectangle's centre, so the
  // result is in the units of that size. The signs of px and py then choose which of the four
  // radii applies.
  const double sx = rr[4], sy = rr[5];
  const double px = (u - 0.5) * sx;
  const double py = (v - 0.5) * sy;
  double r;
  if (px < 0 && py < 0) {
    r = rr[8];
  } else if (px >= 0 && py < 0) {
    r = rr[9];
  } else if (px >= 0) {
    r = rr[10];
  } else {
    r = rr[11];
  }
  // Distance past the centre of the corner's circle, per axis. For size 100 by 50, radius 10 and
  // the point u = 1, v = 0.5: qx = 50 - 40 = 10 and qy = 0 - 15 = -15, so the result is 10 + 0 -
  // 10 = 0, on the edge. At u = v = 1 both are 10, giving 14.14 - 10 = 4.14, outside the rounded
  // corner.
  const double qx = std::fabs(px) - (sx * 0.5 - r);
  const double qy = std::fabs(py) - (sy * 0.5 - r);
  const double mx = qx > 0 ? qx : 0;
  const double my = qy > 0 ? qy : 0;
  const double inner = qx > qy ? qx : qy;
  // The root handles points beyond the circle's centre on either axis; the inner term takes over
  // when both q values are negative, so the distance keeps falling towards the middle. Negative
  // means inside.
  return std::sqrt(mx * mx + my * my) + (inner < 0 ? inner : 0) - r;
}

// Interpolated values at one pixel. Triangle also uses it for the change to the next pixel,
// filling in just u and v and leaving the colours at zero.
struct Varyings {
  double u, v, col[4];
};

// One vertex from the bound data: eight floats.
struct Corner {
  double x, y;   // pixels
  double val[6];  // u, v, r, g, b, a
};

// Runs the routine the pipeline names for one pixel and returns an unclamped colour; Blend does
// the clamping. The inputs come from the encoder as it stands at this draw, so bytes and texture
// have to be set before DrawPrimitives.
Rgba Shade(const RenderEncoder* e, const Varyings& in, const Varyings& dx, const Varyings& dy) {
  switch (e->pipeline->fragment) {
    case kShaderRect: {
      float c[4] = {0, 0, 0, 0};
      std::memcpy(c, e->fragment_bytes, sizeof c);
      return {c[0], c[1], c[2], c[3]};
    }
    case kShaderBitmap:
      // Bitmaps tile outside 0..1, whereas the cache and text cases hold their edge texels.
      return Sample(e->fragment_texture, in.u, in.v, true);
    case kShaderCache:
      return Sample(e->fragment_texture, in.u, in.v, false);
    case kShaderText: {
      // The texture's red channel is the glyph coverage, and it scales the vertex alpha. The
      // colour itself comes from the vertices, so one glyph texture serves any text colour.
      const double coverage = Sample(e->fragment_texture, in.u, in.v, false).r * in.col[3];
      return {in.col[0], in.col[1], in.col[2], coverage};
    }
    case kShaderRoundRect: {
      float rr[12] = {};
      std::memcpy(rr, e->fragment_bytes, sizeof rr);
      const double d = RoundRectDistance(rr, in.u, in.v);
      const double ddx = RoundRectDistance(rr, in.u + dx.u, in.v + dx.v) - d;
      const double ddy = RoundRectDistance(rr, in.u + dy.u, in.v + dy.v) - d;
      // How much the distance changes over one pixel sets the half-width of the soft edge. On a
      // straight upright edge at one unit per pixel, w is 1: alpha is 1 at d = -1, 0.5 on the edge
      // and 0 at d = 1. The floor of 0.5 keeps the ramp from collapsing where the distance hardly
      // changes.
      double w = std::fabs(ddx) + std::fabs(ddy);
      if (w < 0.5) w = 0.5;
      const double a = 1 - SmoothStep(-w, w, d);
      return {rr[0], rr[1], rr[2], rr[3] * a};
    }
    default:
      return {0, 0, 0, 0};
  }
}

void Blend(const RenderEncoder* e, uint8_t* px, Rgba s) {
  const bool bgra = e->target->format == kPixelBGRA8Unorm;
  if (!bgra) return;
  // Mixes by source alpha, with the alpha channel weighted the same way as the colours: a source
  // alpha of 0.5 over an opaque pixel leaves 0.5 * 0.5 + 1 * 0.5 = 0.75. Without blending the
  // pixel is simply replaced.
  if (e->pipeline->blending != 0) {
    const double k = s.a < 0 ? 0 : (s.a > 1 ? 1 : s.a);
    s.r = s.r * k + Unorm(px[2]) * (1 - k);
    s.g = s.g * k + Unorm(px[1]) * (1 - k);
    s.b = s.b * k + Unorm(px[0]) * (1 - k);
    s.a = s.a * k + Unorm(px[3]) * (1 - k);
  }
  px[0] = ToUnorm(s.b);
  px[1] = ToUnorm(s.g);
  px[2] = ToUnorm(s.r);
  px[3] = ToUnorm(s.a);
}

// Twice the signed area of (a, b, p); positive inside a triangle whose
// corners run clockwise on the screen (y downwards).
double Edge(const Corner& a, const Corner& b, double px, double py) {
  // For a = (0,0), b = (4,0) and p = (0,4), this gives 4 * 4 - 0 = 16, twice the area of 8. The
  // sign tells on which side of a to b the point lies, and zero means exactly on the line.
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// A top edge (horizontal, the triangle below it) or a left edge, for
// corners in clockwise order on the screen.
bool TopLeft(const Corner& a, const Corner& b) {
  const double dy = b.y - a.y;
  const double dx = b.x - a.x;
  // In clockwise order with y downwards, a top edge runs to the right and a left edge runs
  // upwards, so the direction alone settles it. Triangle therefore has to fix the winding before
  // asking.
  return (dy == 0 && dx > 0) || dy < 0;
}

void Triangle(RenderEncoder* e, Corner c0, Corner c1, Corner c2) {
  double area = Edge(c0, c1, c2.x, c2.y);
  // A triangle without area covers nothing and would divide by zero below. The finite test also
  // drops corners with NaN or infinite positions.
  if (area == 0 || !std::isfinite(area)) return;
  // Swapping two corners turns the triangle clockwise, so both windings are drawn and none is
  // culled. Whole corners are swapped, so the values stay with their positions.
  if (area < 0) {
    const Corner t = c1;
    c1 = c2;
    c2 = t;
    area = -area;
  }
  const ScissorRect& s = e->scissor;
  int64_t x_lo = static_cast<int64_t>(s.x);
  int64_t y_lo = static_cast<int64_t>(s.y);
  int64_t x_hi = static_cast<int64_t>(s.x + s.width);
  int64_t y_hi = static_cast<int64_t>(s.y + s.height);
  // The scissor may reach past the target, so its far sides are cut to the target's size. This is
  // what keeps the pixel writes below inside the texture.
  if (x_hi > static_cast<int64_t>(e->target->width)) x_hi = static_cast<int64_t>(e->target->width);
  if (y_hi > static_cast<int64_t>(e->target->height)) y_hi = static_cast<int64_t>(e->target->height);
  const double min_x = std::fmin(c0.x, std::fmin(c1.x, c2.x));
  const double max_x = std::fmax(c0.x, std::fmax(c1.x, c2.x));
  const double min_y = std::fmin(c0.y, std::fmin(c1.y, c2.y));
  const double max_y = std::fmax(c0.y, std::fmax(c1.y, c2.y));
  // Narrows the search to the triangle's bounding box, rounded outwards so no covered pixel is
  // missed. The box can only shrink the scissored range, never widen it.
  if (min_x > static_cast<double>(x_lo)) x_lo = static_cast<int64_t>(std::floor(min_x));
  if (min_y > static_cast<double>(y_lo)) y_lo = static_cast<int64_t>(std::floor(min_y));
  if (max_x < static_cast<double>(x_hi)) x_hi = static_cast<int64_t>(std::ceil(max_x));
  if (max_y < static_cast<double>(y_hi)) y_hi = static_cast<int64_t>(std::ceil(max_y));
  const bool tl0 = TopLeft(c1, c2), tl1 = TopLeft(c2, c0), tl2 = TopLeft(c0, c1);
  // A corner's weight is the edge function of the opposite side over the whole area: at c0 itself
  // w0 is 1 and the others are 0. The third weight is the remainder, so the sum stays 1.
  // Interpolation is linear on the screen, with no perspective division.
  auto values_at = [&](double px, double py, Varyings* out) {
    const double w0 = Edge(c1, c2, px, py) / area;
    const double w1 = Edge(c2, c0, px, py) / area;
    const double w2 = 1 - w0 - w1;
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = c0.val[i] * w0 + c1.val[i] * w1 + c2.val[i] * w2;
    *out = {v[0], v[1], {v[2], v[3], v[4], v[5]}};
  };
  for (int64_t y = y_lo; y < y_hi; ++y) {
    const double py = static_cast<double>(y) + 0.5;
    for (int64_t x = x_lo; x < x_hi; ++x) {
      const double px = static_cast<double>(x) + 0.5;
      const double e0 = Edge(c1, c2, px, py);
      const double e1 = Edge(c2, c0, px, py);
      const double e2 = Edge(c0, c1, px, py);
      if (e0 < 0 || e1 < 0 || e2 < 0) continue;
      // Two triangles sharing an edge run along it in opposite directions, so a pixel centre
      // exactly on it belongs to one of them. Without this rule the diagonal of a blended quad
      // would be painted twice and show as a line.
      if ((e0 == 0 && !tl0) || (e1 == 0 && !tl1) || (e2 == 0 && !tl2)) continue;
      Varyings in, nx, ny;
      values_at(px, py, &in);
      // The neighbouring positions may lie outside the triangle. That does no harm, since the
      // weights simply extend the same plane.
      values_at(px + 1, py, &nx);
      values_at(px, py + 1, &ny);
      Varyings dx{nx.u - in.u, nx.v - in.v, {}};
      Varyings dy{ny.u - in.u, ny.v - in.v, {}};
      uint8_t* p = e->target->bytes + (static_cast<uint64_t>(y) * e->target->width + static_cast<uint64_t>(x)) * 4;
      Blend(e, p, Shade(e, in, dx, dy));
    }
  }
}

// Reads vertex index from the encoder's copy at 32 bytes a vertex: two floats of position, then
// the six values. It does not check the index; DrawPrimitives limits it.
Corner CornerOf(const RenderEncoder* e, uint64_t index) {
  float f[8];
  std::memcpy(f, e->vertices + index * 32, sizeof f);
  const Viewport& vp = e->viewport;
  Corner c{};
  // Maps -1..1 onto the viewport. In one 200 wide at x = 0, position 0 lands on pixel 100. The
  // vertical axis is flipped, so 1 is the top.
  c.x = vp.x + (static_cast<double>(f[0]) + 1) * 0.5 * vp.width;
  c.y = vp.y + (1 - static_cast<double>(f[1])) * 0.5 * vp.height;
  for (int i = 0; i < 6; ++i) c.val[i] = f[2 + i];
  return c;
}

// Replaces the encoder's vertices with its own copy, so the caller may reuse its memory at once.
// The storage is enlarged only when too small, and the old contents are not carried over because
// they are about to be overwritten.
void KeepVertices(RenderEncoder* e, const void* bytes, uint64_t length) {
  if (length > e->vertex_capacity) {
    auto* grown = static_cast<uint8_t*>(platform_malloc(length));
    if (grown == nullptr) {
      // With a length of 0 the next draw finds no vertices and draws nothing, instead of using the
      // previous set.
      e->vertex_length = 0;
      return;
    }
    platform_free(e->vertices);
    e->vertices = grown;
    e->vertex_capacity = length;
  }
  if (length != 0) std::memcpy(e->vertices, bytes, length);
  e->vertex_length = length;
}

Device* DeviceOf(const CommandBuffer* b) { return b->queue->device; }

// A function the text declares: a word "vertex" or "fragment", the return
// type, then the name followed by "(".
bool Declares(const char* source, const char* name) {
  const uint64_t n = std::strlen(name);
  for (const char* p = std::strstr(source, name); p != nullptr; p = std::strstr(p + 1, name)) {
    // Demanding "(" right after the name passes over longer names that merely begin with it. The
    // search then goes on, so a mention in a comment does not hide a later declaration.
    if (p[n] != '(') continue;
    const char* line = p;
    while (line > source && line[-1] != '\n') --line;
    // The keyword must open the line that holds the name, as in "vertex VOut vs_main(". An
    // indented declaration, or one with its return type on a separate line, is not recognised.
    if (std::strncmp(line, "vertex ", 7) == 0 || std::strncmp(line, "fragment ", 9) == 0) return true;
  }
  return false;
}

struct RoutineName {
  const char* name;
  ShaderRoutine routine;
};
// Shader text is not compiled: a name selects one of the built-in routines run by Shade. A new
// fragment function therefore needs an entry here and a case there, and editing the text of an
// existing one does not change what is drawn.
constexpr RoutineName kRoutines[] = {
    {"vs_main", kShaderVertexMain}, {"fs_rect", kShaderRect},   {"fs_bitmap", kShaderBitmap},
    {"fs_text", kShaderText},       {"fs_rrect", kShaderRoundRect}, {"fs_cache", kShaderCache},
};

}  // namespace

Device* CreateSystemDefaultDevice() {
  Lock();
  // The device is made on the first call and shared afterwards. Checking and creating under the
  // lock keeps two threads from making one each; if memory runs out, the pointer stays null and
  // the next call tries again.
  if (g_Gpu.device == nullptr) g_Gpu.device = Make<Device>();
  Device* d = g_Gpu.device;
  Unlock();
  return d;
}


CommandQueue* NewCommandQueue(Device* device) {
  CommandQueue* q = Make<CommandQueue>();
  if (q != nullptr) q->device = device;
  return q;
}

CommandBuffer* NewCommandBuffer(CommandQueue* queue) {
  CommandBuffer* b = Make<CommandBuffer>();
  if (b != nullptr) b->queue = queue;
  return b;
}

void PresentDrawable(CommandBuffer* buffer, Drawable* drawable) { buffer->present = drawable; }

// Drawing has already happened by now, so committing updates the books and hands over the drawable
// to present. It also takes over the buffer: the queue frees it later, and the caller must not.
void Commit(CommandBuffer* buffer) {
  Device* d = DeviceOf(buffer);
  buffer->committed = 1;
  buffer->completed = 1;  // every draw ran as it was encoded
  d->counters.commits += 1;
  CommandQueue* q = buffer->queue;
  // The queue holds on to its latest buffer so that WaitUntilCompleted can still use it after the
  // commit. It is freed when another buffer is committed or the queue is released. The second test
  // keeps a buffer committed twice from being freed while in use.
  if (q->last_committed != nullptr && q->last_committed != buffer) platform_free(q->last_committed);
  q->last_committed = buffer;
  if (Drawable* shown = buffer->present) {
    Layer* layer = shown->layer;
    // The layer takes over the drawable's texture and releases the one it showed before. The
    // drawable itself is freed here, so its pointer is dead after the commit.
    Release(layer->shown);
    layer->shown = shown->texture;
    platform_free(shown);
    buffer->present = nullptr;
    d->counters.presents += 1;
    ui_cocoa_layer_shown(reinterpret_cast<uint64_t>(layer));  // onto the window
  }
}

// There is nothing to wait for, since Commit marks the buffer completed; the call is just counted.
void WaitUntilCompleted(CommandBuffer* buffer) { DeviceOf(buffer)->counters.waits += 1; }

Texture* NewTexture(Device* device, uint64_t format, uint64_t width, uint64_t height,
                    uint64_t usage, uint64_t storage) {
  // Stays 0 for the depth-stencil format, which is accepted but gets no pixel storage. Code that
  // touches bytes must allow for null.
  uint64_t texel = 0;
  if (format == kPixelBGRA8Unorm) {
    texel = 4;
  } else if (format == kPixelR8Unorm) {
    texel = 1;
  } else if (format != kPixelDepth32Stencil8) {
    return nullptr;
  }
  if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide) return nullptr;
  Texture* t = Make<Texture>();
  if (t == nullptr) return nullptr;
  *t = {format, width, height, usage, storage, texel, nullptr};
  if (texel != 0) {
    t->bytes = static_cast<uint8_t*>(platform_malloc(width * height * texel));
    if (t->bytes == nullptr) {
      platform_free(t);
      return nullptr;
    }
    // New textures start as zero bytes, transparent black, so a pass that does not clear still
    // begins from known pixels.
    platform_memset(t->bytes, 0, width * height * texel);
  }
  // NextDrawable passes no device, so the textures behind drawables are left out of this count.
  if (device != nullptr) device->counters.textures_made += 1;
  return t;
}

void ReplaceRegion(Texture* texture, uint64_t width, uint64_t height, const void* bytes,
                   uint64_t bytes_per_row) {
  if (texture == nullptr || texture->bytes == nullptr || bytes == nullptr) return;
  // Writes from the top left corner and cuts the region to the texture, so a source that is too
  // large loses its right and bottom parts. The source has its own row step, which lets it carry
  // padding or be part of a wider image.
  const uint64_t w = width < texture->width ? width : texture->width;
  const uint64_t h = height < texture->height ? height : texture->height;
  const auto* src = static_cast<const uint8_t*>(bytes);
  for (uint64_t y = 0; y < h; ++y) {
    std::memcpy(texture->bytes + y * texture->width * texture->texel_bytes, src + y * bytes_per_row,
                w * texture->texel_bytes);
  }
}

Buffer* NewBuffer(Device* device, const void* bytes, uint64_t length) {
  Buffer* b = Make<Buffer>();
  if (b == nullptr) return nullptr;
  // An empty buffer still gets one byte, so a null result from the allocator can be read as
  // failure whatever the length.
  b->bytes = static_cast<uint8_t*>(platform_malloc(length != 0 ? length : 1));
  if (b->bytes == nullptr) {
    platform_free(b);
    return nullptr;
  }
  if (length != 0) std::memcpy(b->bytes, bytes, length);
  b->length = length;
  device->counters.vertex_buffers += 1;
  return b;
}

// On failure error points to a fixed string that must not be freed; on success it is null. The
// source is copied, so the caller may let go of its text.
Library* NewLibrary(Device*, const char* source, const char** error) {
  *error = nullptr;
  if (source == nullptr || !Declares(source, "vs_main")) {
    *error = "program_source: no vertex function vs_main";
    return nullptr;
  }
  Library* lib = Make<Library>();
  const uint64_t n = std::strlen(source);
  char* copy = static_cast<char*>(platform_malloc(n + 1));
  if (lib == nullptr || copy == nullptr) {
    platform_free(lib);
    platform_free(copy);
    *error = "out of memory";
    return nullptr;
  }
  std::memcpy(copy, source, n + 1);
  lib->source = copy;
  return lib;
}

// Needs both a declaration in the library's source and an entry in the table. A name known to one
// side alone gives null.
Function* NewFunction(Library* library, const char* name) {
  if (library == nullptr || !Declares(library->source, name)) return nullptr;
  for (const RoutineName& r : kRoutines) {
    if (std::strcmp(r.name, name) != 0) continue;
    Function* f = Make<Function>();
    if (f != nullptr) f->routine = r.routine;
    return f;
  }
  return nullptr;
}

PipelineState* NewPipelineState(Device*, const PipelineDescriptor* d) {
  // These checks are what later code builds on: Shade never meets the vertex routine as a
  // fragment, and the colour format matches the one NewRenderEncoder insists on.
  if (d->vertex == nullptr || d->vertex->routine != kShaderVertexMain || d->fragment == nullptr ||
      d->fragment->routine == kShaderVertexMain || d->colour.pixel_format != kPixelBGRA8Unorm) {
    return nullptr;
  }
  PipelineState* p = Make<PipelineState>();
  if (p == nullptr) return nullptr;
  // The settings are copied out of the descriptor and its functions, so those may be released once
  // the pipeline exists.
  p->fragment = d->fragment->routine;
  p->blending = d->colour.blending;
  p->depth_format = d->depth_format;
  p->stencil_format = d->stencil_format;
  return p;
}

RenderEncoder* NewRenderEncoder(CommandBuffer* buffer, const RenderPassDescriptor* pass) {
  Texture* target = pass->colour.texture;
  if (target == nullptr || target->format != kPixelBGRA8Unorm) return nullptr;
  RenderEncoder* e = Make<RenderEncoder>();
  if (e == nullptr) return nullptr;
  e->buffer = buffer;
  e->target = target;
  e->viewport = {0, 0, static_cast<double>(target->width), static_cast<double>(target->height), 0, 1};
  e->scissor = {0, 0, target->width, target->height};
  // The clear happens at once and covers the whole target, even if nothing is drawn afterwards and
  // whatever scissor is set later. With another load action the existing pixels stay, which lets a
  // pass draw on top of them.
  if (pass->colour.load_action == kLoadClear) {
    uint8_t px[4] = {ToUnorm(pass->colour.clear[2]), ToUnorm(pass->colour.clear[1]),
                     ToUnorm(pass->colour.clear[0]), ToUnorm(pass->colour.clear[3])};
    for (uint64_t i = 0; i < target->width * target->height; ++i) std::memcpy(target->bytes + i * 4, px, 4);
  }
  return e;
}

void SetPipelineState(RenderEncoder* e, PipelineState* pipeline) {
  e->pipeline = pipeline;
  DeviceOf(e->buffer)->counters.pipeline_sets += 1;
}

void SetFragmentBytes(RenderEncoder* e, const void* bytes, uint64_t length) {
  // Longer data is cut to the encoder's storage. Shade reads a fixed number of floats per routine
  // and does not look at fragment_length, so bytes not covered by this call keep their earlier
  // values, zero in a new encoder.
  if (length > sizeof e->fragment_bytes) length = sizeof e->fragment_bytes;
  std::memcpy(e->fragment_bytes, bytes, length);
  e->fragment_length = length;
}

// Keeps the pointer, not the pixels, so the texture must stay alive until the last draw that
// samples it.
void SetFragmentTexture(RenderEncoder* e, Texture* texture) { e->fragment_texture = texture; }

void SetVertexBytes(RenderEncoder* e, const void* bytes, uint64_t length) {
  KeepVertices(e, bytes, length);
  DeviceOf(e->buffer)->counters.vertex_bytes += 1;
}

void SetVertexBuffer(RenderEncoder* e, Buffer* buffer, uint64_t offset) {
  // An offset past the end leaves no vertices, so later draws do nothing. An offset equal to the
  // length is allowed and comes to the same.
  if (buffer == nullptr || offset > buffer->length) {
    e->vertex_length = 0;
    return;
  }
  KeepVertices(e, buffer->bytes + offset, buffer->length - offset);
}

void SetScissorRect(RenderEncoder* e, ScissorRect rect) {
  e->scissor = rect;
  DeviceOf(e->buffer)->counters.scissor_sets += 1;
}

void SetViewport(RenderEncoder* e, Viewport viewport) { e->viewport = viewport; }

void DrawPrimitives(RenderEncoder* e, uint64_t primitive, uint64_t start, uint64_t count) {
  // Counts the call before the checks, so draws that are turned away or come out empty are
  // included.
  DeviceOf(e->buffer)->counters.draws += 1;
  if (primitive != kPrimitiveTriangle || e->pipeline == nullptr) return;
  const uint64_t available = e->vertex_length / 32;
  if (start > available) return;
  // Trims the count to the vertices present, by subtraction so that start + count cannot wrap.
  // With 7 vertices, start 0 and count 9, the count becomes 7: two triangles are drawn and the
  // last vertex is ignored.
  if (count > available - start) count = available - start;
  for (uint64_t i = start; i + 3 <= start + count; i += 3) {
    Triangle(e, CornerOf(e, i), CornerOf(e, i + 1), CornerOf(e, i + 2));
  }
}

// Frees the encoder together with its vertex copy, so the pointer is dead afterwards. The target
// and the command buffer live on.
void EndEncoding(RenderEncoder* e) {
  platform_free(e->vertices);
  platform_free(e);
}

Layer* NewLayer(uint64_t width, uint64_t height) {
  Layer* l = Make<Layer>();
  if (l == nullptr) return nullptr;
  l->magic = kLayerMagic;
  l->width = width;
  l->height = height;
  // The layer is filled in before it is linked, so a thread searching the list never finds one
  // half set up.
  Lock();
  l->next = g_Gpu.layers;
  g_Gpu.layers = l;
  Unlock();
  return l;
}

// Turns a plain number back into a layer by comparing it with the listed addresses. The number
// itself is not dereferenced, so any value may be asked about; an unknown one gives null.
Layer* FindLayer(uint64_t address) {
  Lock();
  Layer* l = g_Gpu.layers;
  while (l != nullptr && reinterpret_cast<uint64_t>(l) != address) l = l->next;
  Unlock();
  return l;
}

// Takes effect with the next NextDrawable. The texture being shown keeps its old size until
// another is presented.
void SetDrawableSize(Layer* layer, uint64_t width, uint64_t height) {
  layer->width = width;
  layer->height = height;
}

// Makes a fresh texture at the layer's current size on every call; a size NewTexture refuses, such
// as a width of 0, gives null. The caller passes the result to PresentDrawable, and Commit then
// disposes of it.
Drawable* NextDrawable(Layer* layer) {
  Texture* t = NewTexture(nullptr, kPixelBGRA8Unorm, layer->width, layer->height,
                          kUsageRenderTarget, kStorageShared);
  if (t == nullptr) return nullptr;
  Drawable* d = Make<Drawable>();
  if (d == nullptr) {
    Release(t);
    return nullptr;
  }
  d->layer = layer;
  d->texture = t;
  return d;
}

void Release(Texture* texture) {
  if (texture == nullptr) return;
  platform_free(texture->bytes);
  platform_free(texture);
}

void Release(Buffer* buffer) {
  if (buffer == nullptr) return;
  platform_free(buffer->bytes);
  platform_free(buffer);
}

void Release(Library* library) {
  if (library == nullptr) return;
  platform_free(library->source);
  platform_free(library);
}

void Release(Function* function) { platform_free(function); }
void Release(PipelineState* pipeline) { platform_free(pipeline); }
// Also frees the last committed buffer the queue was holding, so pointers to that buffer end with
// the queue.
void Release(CommandQueue* queue) {
  if (queue == nullptr) return;
  platform_free(queue->last_committed);
  platform_free(queue);
}

// Packs a pixel as 0xAARRGGBB: opaque red reads 0xFFFF0000. The result 0 is ambiguous, since it
// stands for a transparent black pixel as well as for a position outside the texture or a texture
// of another format.
uint32_t TexelAt(const Texture* t, uint64_t x, uint64_t y) {
  if (t == nullptr || t->bytes == nullptr || t->format != kPixelBGRA8Unorm || x >= t->width || y >= t->height) {
    return 0;
  }
  const uint8_t* p = t->bytes + (y * t->width + x) * 4;
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

}  // namespace zav::gpu
