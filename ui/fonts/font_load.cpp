// Loading ZTF font files and the handles over loaded fonts.
//
// A file is read whole into one buffer. Before anything in it is used, the
// chosen font is checked against the buffer's length: every range header,
// every glyph record with its segments and the kerning table must lie in
// the file, block and record sizes must step forward, and the numbers the
// rasteriser computes with must be finite. A file that fails is refused
// with "ui_font: ZTF file damaged: " and the part that is wrong, so the
// readers of outlines, kerning and glyph tables walk only checked bytes.
//
// Loaded fonts are never unloaded: their base face, buffer, glyph table and
// bitmaps live until the process ends, and every handle of the same path,
// size and style shares them. Handles are 128-byte records of their own,
// kept in the live-handle set while open.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "ui/detail/font_internal.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

uint32_t ui_rd_u32(const void* address, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(address) + offset;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t ui_rd_u64(const void* address, uint64_t offset) {
  return uint64_t{ui_rd_u32(address, offset)} | uint64_t{ui_rd_u32(address, offset + 4)} << 32;
}

double ui_rd_f64(const void* address, uint64_t offset) {
  const uint64_t bits = ui_rd_u64(address, offset);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

namespace ui_detail {

FontEngineState& Engine() {
  static FontEngineState state{};
  return state;
}

void Report(const char* a, const char* b, const char* c) {
  platform_write_cstr(2, a);
  if (b != nullptr) platform_write_cstr(2, b);
  if (c != nullptr) platform_write_cstr(2, c);
}

bool GlyphScale(double em, double units_per_em, double* scale) {
  if (!(units_per_em > 0) || !(em > 0)) return false;
  const double s = em / units_per_em;
  if (!std::isfinite(s) || !(s > 0)) return false;
  *scale = s;
  return true;
}

}  // namespace ui_detail

namespace {

// What the checks of a font found wrong; null when the font is sound.
const char* CheckFont(const uint8_t* file, uint64_t size, uint64_t font_offset) {
  const uint8_t* font = file + font_offset;
  const uint64_t rest = size - font_offset;  // bytes from the font to the end
  const uint32_t version = ui_rd_u32(font, 4);
  const uint64_t r = ui_rd_u64(font, 12);
  if (r > rest || rest - r < 4) return "range table outside the file";
  const uint64_t count = ui_rd_u32(font, r);
  uint64_t at = r + 4;  // offsets below are from the font
  for (uint64_t i = 0; i < count; ++i) {
    if (at > rest || rest - at < kRangeHeaderBytes) return "glyph range outside the file";
    const uint32_t first = ui_rd_u32(font, at);
    const uint32_t last = ui_rd_u32(font, at + 4);
    const uint32_t block = ui_rd_u32(font, at + 8);
    if (block < kRangeHeaderBytes) return "glyph range without a size";
    uint64_t rec = at + kRangeHeaderBytes;
    const uint64_t records = last >= first ? uint64_t{last} - first + 1 : 0;
    for (uint64_t k = 0; k < records; ++k) {
      if (rec > rest || rest - rec < kGlyphHeaderBytes) return "glyph record outside the file";
      const uint64_t rec_size = ui_rd_u32(font, rec);
      const uint64_t segs = ui_rd_u32(font, rec + 56);
      const uint64_t need = kGlyphHeaderBytes + segs * kSegmentBytes;
      if (rest - rec < need) return "glyph record outside the file";
      if (rec_size < need) return "glyph record shorter than its segments";
      for (uint64_t off = 24; off < kGlyphHeaderBytes - 4; off += 8) {
        if (!std::isfinite(ui_rd_f64(font, rec + off))) return "glyph value not a number";
      }
      for (uint64_t s = 0; s < segs; ++s) {
        const uint64_t seg = rec + kGlyphHeaderBytes + s * kSegmentBytes;
        for (uint64_t off = 4; off < kSegmentBytes; off += 8) {
          if (!std::isfinite(ui_rd_f64(font, seg + off))) return "glyph value not a number";
        }
      }
      rec += rec_size;
    }
    at += block;
  }
  if (version >= 2) {
    const uint64_t k = ui_rd_u64(font, 20);
    if (k != 0) {
      if (k > rest || rest - k < kKernHeaderBytes) return "kerning table outside the file";
      const uint64_t pairs = ui_rd_u32(font, k);
      if ((rest - k - kKernHeaderBytes) / kKernPairBytes < pairs) return "kerning table outside the file";
    }
  }
  return nullptr;
}

// The pack entry nearest to the wanted style; the first of equal scores.
uint64_t ChoosePackEntry(const uint8_t* entries, uint64_t count, int64_t weight, int64_t italic,
                         int64_t stretch) {
  int64_t best_score = 2147483647;
  uint64_t best = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + i * kPackEntryBytes;
    const auto w = static_cast<int64_t>(static_cast<int32_t>(ui_rd_u32(e, 0)));
    const auto it = static_cast<int64_t>(static_cast<int32_t>(ui_rd_u32(e, 4)));
    const auto st = static_cast<int64_t>(static_cast<int32_t>(ui_rd_u32(e, 8)));
    const int64_t score = std::llabs(w - weight) + 1000 * (it != italic ? 1 : 0) +
                          10 * std::llabs(st - stretch);
    if (score < best_score) {
      best_score = score;
      best = i;
    }
  }
  return best;
}

// Step 8 of loading: version 3 kerning values are font units; they become
// pixels at this face's em size, with the scale of the "o" (or "H") glyph.
void ScaleKerning(ui_font_face* face) {
  ui_outline* probe = ui_font_outline(face, 'o');
  if (probe == nullptr) probe = ui_font_outline(face, 'H');
  double scale = 0;
  if (probe == nullptr || !GlyphScale(face->em_size, probe->units_per_em, &scale)) {
    face->kern_count = 0;
    ui_outline_free(probe);
    return;
  }
  for (uint64_t i = 0; i < face->kern_count; ++i) {
    uint8_t* pair = face->kern_pairs + i * kKernPairBytes;
    const double v = static_cast<int32_t>(ui_rd_u32(pair, 8)) * scale;
    double rounded = std::trunc(v >= 0 ? v + 0.5 : v - 0.5);
    if (rounded > INT32_MAX) rounded = INT32_MAX;
    if (rounded < INT32_MIN) rounded = INT32_MIN;
    const auto stored = static_cast<uint32_t>(static_cast<int32_t>(rounded));
    for (int b = 0; b < 4; ++b) pair[8 + b] = static_cast<uint8_t>(stored >> (8 * b));
  }
  ui_outline_free(probe);
}

// Steps 10 and 11: the ASCII records. Empty and missing glyphs are rendered
// (and ready) at once; the others get their box and advance and are drawn
// on first use. The space then lends its width and advance to the blanks.
void PrepareAscii(ui_font_face* face) {
  for (uint32_t c = 0; c < 128; ++c) {
    ui_glyph* g = &face->glyphs[c];
    ui_outline* o = ui_font_outline(face, c);
    int64_t width = 0;
    int64_t shift = 0;
    if (o != nullptr) ui_font_glyph_box(o, face->size - 1, face->em_size, 0.0, &width, &shift);
    if (o == nullptr || o->seg_count == 0) {
      ui_outline_free(o);
      ui_font_render_glyph(face, c, g);
    } else {
      g->bitmap = nullptr;
      g->width = width;
      g->shift = shift;
      double scale = 0;
      g->advance = GlyphScale(face->em_size, o->units_per_em, &scale) ? o->advance * scale : 0.0;
      if (!PixelRange(g->advance)) g->advance = 0.0;
      ui_outline_free(o);
    }
    if (g->width > face->widest_ascii) face->widest_ascii = g->width;
  }
  ui_glyph* sp = &face->glyphs[' '];
  const ui_glyph* o = &face->glyphs['o'];
  if (sp->width == 0) sp->width = o->width;
  if (sp->advance <= 0) sp->advance = o->advance;
  for (uint32_t c = 0; c < 128; ++c) {
    ui_glyph* g = &face->glyphs[c];
    if (g->ready == 0 || g->bitmap != nullptr) continue;
    g->width = sp->width;
    if (c != ' ') g->advance = sp->advance;
  }
}

// A refusal of the file at path: the text, what went wrong when there is
// more to say, then a colon and the file, the form of the refusal of a file
// that cannot be opened, so that a script that opens several fonts learns
// which one was refused.
void ReportFile(const char* text, const char* detail, const char* path) {
  Report(text, detail, ": ");
  Report(path, "\n", nullptr);
}

// Reads the whole file into a buffer 16 bytes longer than it; null with the
// message written when that fails.
uint8_t* ReadWholeFile(const char* path, uint64_t* size_out) {
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) {
    ReportFile("ui_font: ZTF file couldn't be opened", nullptr, path);
    return nullptr;
  }
  // Only a regular file has a size to read: a folder seeks to the largest
  // offset there is.
  constexpr uint64_t kFileTypeBits = 0xF000, kRegularFile = 0x8000;
  PlatformStatInfo info{};
  if (platform_fstat(fd, &info) != 0 || (info.mode & kFileTypeBits) != kRegularFile) {
    platform_close(fd);
    ReportFile("ui_font: ZTF file couldn't be opened", nullptr, path);
    return nullptr;
  }
  const int64_t end = platform_lseek(fd, 0, 2 /* SEEK_END */);
  platform_lseek(fd, 0, 0 /* SEEK_SET */);
  if (end < static_cast<int64_t>(kFontHeaderBytes)) {
    platform_close(fd);
    ReportFile("ui_font: ZTF file too short", nullptr, path);
    return nullptr;
  }
  const auto size = static_cast<uint64_t>(end);
  auto* buffer = static_cast<uint8_t*>(size < UINT64_MAX - 16 ? platform_malloc(size + 16) : nullptr);
  if (buffer == nullptr) {
    platform_close(fd);
    ReportFile("ui_font: ZTF read failed", nullptr, path);
    return nullptr;
  }
  uint64_t got = 0;
  while (got < size) {
    const int64_t n = platform_read(fd, buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  platform_close(fd);
  if (got < size) {
    platform_free(buffer);
    ReportFile("ui_font: ZTF read failed", nullptr, path);
    return nullptr;
  }
  std::memset(buffer + size, 0, 16);
  *size_out = size;
  return buffer;
}

// Frees a face of ui_font_load with everything it owns.
void FreeLoadedFace(ui_font_face* face) {
  ForgetZones(face->font);
  if (face->glyphs != nullptr) {
    for (uint64_t i = 0; i < kUiGlyphTableEntries; ++i) {
      platform_free(face->glyphs[i].bitmap);
      for (double* b : face->glyphs[i].phase_bitmap) platform_free(b);
    }
  }
  platform_free(face->glyphs);
  platform_free(face->file_data);
  platform_free(face);
}

}  // namespace

ui_font_face* ui_font_load(const char* path, int64_t size, double exact_em, int64_t weight,
                           int64_t italic, int64_t stretch) {
  uint64_t file_size = 0;
  uint8_t* file = ReadWholeFile(path, &file_size);
  if (file == nullptr) return nullptr;
  auto refuse = [&](const char* text, const char* detail = nullptr) -> ui_font_face* {
    platform_free(file);
    ReportFile(text, detail, path);
    return nullptr;
  };

  uint64_t font_offset = 0;
  if (std::memcmp(file, "ZAFP", 4) == 0) {
    const uint64_t count = ui_rd_u32(file, 8);
    const uint64_t skip = ui_rd_u32(file, 12);
    const uint64_t entries = kPackHeaderBytes + skip;
    if (count == 0) return refuse("ui_font: ZTF file damaged: ", "pack without fonts");
    if (entries > file_size || (file_size - entries) / kPackEntryBytes < count) {
      return refuse("ui_font: ZTF file damaged: ", "pack entries outside the file");
    }
    const uint64_t chosen = ChoosePackEntry(file + entries, count, weight, italic, stretch);
    font_offset = ui_rd_u64(file + entries + chosen * kPackEntryBytes, 16);
    if (font_offset > file_size || file_size - font_offset < kFontHeaderBytes) {
      return refuse("ui_font: ZTF file damaged: ", "font outside the file");
    }
  }
  const uint8_t* font = file + font_offset;
  if (std::memcmp(font, "ZAVF", 4) != 0) return refuse("ui_font: bad signature of the ZTF file");
  if (const char* fault = CheckFont(file, file_size, font_offset)) {
    return refuse("ui_font: ZTF file damaged: ", fault);
  }

  auto* face = static_cast<ui_font_face*>(platform_calloc(1, sizeof(ui_font_face)));
  auto* glyphs = static_cast<ui_glyph*>(platform_calloc(kUiGlyphTableEntries, sizeof(ui_glyph)));
  if (face == nullptr || glyphs == nullptr) {
    platform_free(face);
    platform_free(glyphs);
    return refuse("ui_font: out of memory loading a ZTF file");
  }
  const uint32_t version = ui_rd_u32(font, 4);
  const uint64_t r = ui_rd_u64(font, 12);
  face->file_data = file;
  face->font = font;
  face->size = size;
  face->em_size = exact_em > 0 ? exact_em : static_cast<double>(size) - 1.0;
  face->tab_size = 4;
  face->ranges = font + r + 4;
  face->range_count = ui_rd_u32(font, r);
  if (version >= 2) {
    const uint64_t k = ui_rd_u64(font, 20);
    if (k != 0) {
      face->kern_count = ui_rd_u32(font, k);
      face->kern_pairs = file + font_offset + k + kKernHeaderBytes;
    }
  }
  if (version >= 3 && face->kern_count != 0) ScaleKerning(face);
  face->glyphs = glyphs;
  PrepareAscii(face);
  return face;
}

int64_t ui_font_glyph_box(const ui_outline* outline, int64_t size_m1, double exact_em,
                          double x_offset, int64_t* width, int64_t* shift) {
  *width = 0;
  *shift = 0;
  const double em = exact_em > 0 ? exact_em : static_cast<double>(size_m1);
  double scale = 0;
  if (!GlyphScale(em, outline->units_per_em, &scale)) return outline->seg_count;
  double xmin = 1e30;
  double xmax = -1e30;
  for (int64_t i = 0; i < outline->seg_count; ++i) {
    const ui_outline_seg& s = outline->segs[i];
    xmin = std::fmin(xmin, std::fmin(s.x0, s.x1));
    xmax = std::fmax(xmax, std::fmax(s.x0, s.x1));
  }
  const double adv = std::floor(0.5 + outline->advance * scale);
  if (!PixelRange(adv)) return outline->seg_count;
  if (outline->seg_count == 0) {
    *width = static_cast<int64_t>(adv);
    return 0;
  }
  const double left = xmin * scale + x_offset;
  const double right = xmax * scale + x_offset;
  if (!PixelRange(left) || !PixelRange(right)) return outline->seg_count;
  const double sh = left < 0 ? std::ceil(-left) : 0.0;
  double w = std::ceil(right + sh) + 1;
  if (adv + sh > w) w = adv + sh;
  *width = static_cast<int64_t>(w);
  *shift = static_cast<int64_t>(sh);
  return outline->seg_count;
}

ui_font_face* ui_font_open(const char* path, int64_t size, double exact_em, int64_t weight,
                           int64_t italic, int64_t stretch) {
  if (path == nullptr) return nullptr;
  const double em = exact_em > 0 ? exact_em : static_cast<double>(size) - 1.0;
  FontEngineState& e = Engine();
  ui_font_lock();
  ui_font_loaded* rec = e.loaded;
  for (; rec != nullptr; rec = rec->next) {
    if (rec->size == size && rec->em_size == em && rec->weight == weight &&
        rec->italic == italic && rec->stretch == stretch && std::strcmp(rec->path, path) == 0) {
      break;
    }
  }
  if (rec == nullptr) {
    ui_font_face* base = ui_font_load(path, size, exact_em, weight, italic, stretch);
    if (base == nullptr) {
      ui_font_unlock();
      return nullptr;
    }
    const uint64_t path_bytes = std::strlen(path) + 1;
    rec = static_cast<ui_font_loaded*>(platform_calloc(1, sizeof(ui_font_loaded)));
    char* copy = static_cast<char*>(platform_malloc(path_bytes));
    if (rec == nullptr || copy == nullptr) {
      platform_free(rec);
      platform_free(copy);
      FreeLoadedFace(base);
      ui_font_unlock();
      Report("ui_font: out of memory opening a font\n");
      return nullptr;
    }
    std::memcpy(copy, path, path_bytes);
    rec->path = copy;
    rec->size = size;
    rec->em_size = em;
    rec->weight = weight;
    rec->italic = italic;
    rec->stretch = stretch;
    rec->base = base;
    base->loaded = rec;
    rec->next = e.loaded;
    e.loaded = rec;
  }
  auto* face = static_cast<ui_font_face*>(platform_calloc(1, sizeof(ui_font_face)));
  if (face == nullptr || !LiveInsert(face)) {
    platform_free(face);
    ui_font_unlock();
    Report("ui_font: out of memory opening a font\n");
    return nullptr;
  }
  rec->ref_count += 1;
  const ui_font_face* base = rec->base;
  face->file_data = base->file_data;
  face->font = base->font;
  face->ranges = base->ranges;
  face->range_count = base->range_count;
  face->kern_pairs = base->kern_pairs;
  face->kern_count = base->kern_count;
  face->size = base->size;
  face->em_size = base->em_size;
  face->glyphs = base->glyphs;
  face->widest_ascii = base->widest_ascii;
  face->tab_size = 4;
  face->loaded = rec;
  ui_font_unlock();
  return face;
}

bool ui_font_is_handle(const ui_font_face* face) {
  if (face == nullptr) return false;
  ui_font_lock();
  const bool live = LiveContains(face);
  ui_font_unlock();
  return live;
}

// Closing a handle drops it from the live set and from the fallback word of
// every other open handle, so no chain leads to freed memory. The default
// font is never freed: fallbacks hand it out as if it were a new handle.
// A face of ui_font_load (never a handle, never a loaded font's base) is
// freed with its buffer, glyph table and bitmaps. Anything else is left
// alone.
void ui_font_close(ui_font_face* face) {
  if (face == nullptr) return;
  FontEngineState& e = Engine();
  ui_font_lock();
  if (face == DefaultFontIfChosen()) {
    ui_font_unlock();
    return;
  }
  if (LiveContains(face)) {
    LiveRemove(face);
    if (face->loaded->ref_count > 0) face->loaded->ref_count -= 1;
    LiveForEach([face](ui_font_face* other) {
      if (other->fallback == face) other->fallback = nullptr;
    });
    ui_font_unlock();
    platform_free(face);
    return;
  }
  for (const ui_font_loaded* rec = e.loaded; rec != nullptr; rec = rec->next) {
    if (rec->base == face) {
      ui_font_unlock();
      return;
    }
  }
  ui_font_unlock();
  if (face->loaded != nullptr) return;
  FreeLoadedFace(face);
}

}  // namespace zav
