// Font handles of the drawing class V_GM and the process-wide default font.
//
// A script holds a font handle as an integer: the address of a ui_font_face
// that ui_font_open returned. Every method that takes one looks it up in the
// live-handle set first, so an integer that no open returned, or a handle
// already closed, changes nothing and reads nothing. The default font is
// sought once per process (Fonts/Roboto.ztf beside the engine, then the
// best font of the Fonts folder) and is never freed: fallbacks hand it out
// to scripts as if it were a handle of their own.
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "text/text.h"
#include "ui/detail/font_internal.h"
#include "ui/detail/method_call.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

namespace {

// The engine directory is used only while it is shorter than this.
constexpr uint64_t kMaxEngineDirBytes = 1024;
// Names of the Fonts folder this long or longer are skipped.
constexpr uint64_t kMaxFontNameBytes = 280;

constexpr int64_t kDefaultFontSize = 20;
// Every open of this layer asks for the regular upright style.
constexpr int64_t kRegularWeight = 400;
constexpr int64_t kUpright = 0;
constexpr int64_t kNormalStretch = 5;

struct DefaultFontState {
  uint64_t done;           // set once the search ran, found or not
  volatile uint64_t lock;  // spin lock of the search
  ui_font_face* font;      // the default font, or null
  uint64_t notice;         // the substitute-font notice was written
};

DefaultFontState& Defaults() {
  static DefaultFontState state{};
  return state;
}

// engine directory + relative, or false when the directory is too long.
bool EnginePath(const char* relative, char* out, uint64_t size) {
  const char* dir = ExeDirText();
  if (dir == nullptr || std::strlen(dir) >= kMaxEngineDirBytes) return false;
  platform_snprintf(out, size, "%s%s", dir, relative);
  return true;
}

ui_font_face* OpenRegular(const char* path, int64_t size, double em) {
  return ui_font_open(path, size, em, kRegularWeight, kUpright, kNormalStretch);
}

void SubstituteNotice(const char* path) {
  DefaultFontState& d = Defaults();
  if (__atomic_load_n(&d.notice, __ATOMIC_ACQUIRE) != 0) return;
  __atomic_store_n(&d.notice, 1, __ATOMIC_RELEASE);
  Report("ui_font: default Roboto.ztf not found, using the bundled font ", path, "\n");
}

}  // namespace

namespace ui_detail {

const ui_font_face* DefaultFontIfChosen() {
  DefaultFontState& d = Defaults();
  return __atomic_load_n(&d.done, __ATOMIC_ACQUIRE) != 0 ? d.font : nullptr;
}

void ResetDefaultFontForTest() {
  DefaultFontState& d = Defaults();
  d.font = nullptr;
  d.notice = 0;
  __atomic_store_n(&d.done, 0, __ATOMIC_RELEASE);
}

}  // namespace ui_detail

int ui_font_is_pack_name(const char* name) {
  const uint64_t n = std::strlen(name);
  if (n < 5 || name[n - 4] != '.') return 0;
  return (name[n - 3] | 0x20) == 'z' && (name[n - 2] | 0x20) == 't' && (name[n - 1] | 0x20) == 'f';
}

int ui_font_rank_name(const char* name) {
  if (std::strcmp(name, "Roboto-Regular.ztf") == 0) return 3;
  if (std::strcmp(name, "NotoSans-Regular.ztf") == 0) return 2;
  if (std::strstr(name, "Regular") != nullptr) {
    if (std::strlen(name) < 11 || std::strstr(name, "Mono") == nullptr) return 1;
  }
  return 0;
}

// The highest rank wins, and among equal ranks the name that sorts first,
// whatever order the listing gives.
int ui_font_find_in_folder(char* buffer) {
  char folder[kMaxEngineDirBytes + 8];
  if (!EnginePath("Fonts", folder, sizeof folder)) return 0;
  void* listing = platform_dir_open(folder);
  if (listing == nullptr) return 0;
  char best[kMaxFontNameBytes] = {0};
  int best_rank = 0;
  while (const char* name = platform_dir_next(listing)) {
    const uint64_t n = std::strlen(name);
    if (!ui_font_is_pack_name(name) || n >= kMaxFontNameBytes) continue;
    const int rank = ui_font_rank_name(name);
    if (best[0] == 0 || rank > best_rank ||
        (rank == best_rank && std::strcmp(name, best) < 0)) {
      std::memcpy(best, name, n + 1);
      best_rank = rank;
    }
  }
  platform_dir_close(listing);
  if (best[0] == 0) return 0;
  platform_snprintf(buffer, kUiFontPathBuffer, "%s/%s", folder, best);
  return 1;
}

ui_font_face* ui_font_default() {
  DefaultFontState& d = Defaults();
  if (__atomic_load_n(&d.done, __ATOMIC_ACQUIRE) != 0) return d.font;
  while (__atomic_exchange_n(&d.lock, 1, __ATOMIC_ACQUIRE) != 0) platform_sched_yield();
  if (__atomic_load_n(&d.done, __ATOMIC_ACQUIRE) == 0) {
    char path[kUiFontPathBuffer];
    if (EnginePath("Fonts/Roboto.ztf", path, sizeof path)) {
      d.font = OpenRegular(path, kDefaultFontSize, 0.0);
    }
    if (d.font == nullptr && ui_font_find_in_folder(path) != 0) {
      d.font = OpenRegular(path, kDefaultFontSize, 0.0);
      if (d.font != nullptr) SubstituteNotice(path);
    }
    __atomic_store_n(&d.done, 1, __ATOMIC_RELEASE);
  }
  __atomic_exchange_n(&d.lock, 0, __ATOMIC_RELEASE);
  return d.font;
}

ui_font_face* ui_font_open_or_default(ui_font_face* handle, int64_t size, double em) {
  if (handle != nullptr) return handle;
  char path[kUiFontPathBuffer];
  if (EnginePath("Fonts/Roboto.ztf", path, sizeof path)) {
    if (ui_font_face* f = OpenRegular(path, size, em)) return f;
  }
  if (ui_font_find_in_folder(path) != 0) {
    if (ui_font_face* f = OpenRegular(path, size, em)) {
      SubstituteNotice(path);
      return f;
    }
  }
  return ui_font_default();
}

// ---------------------------------------------------------------------------
// The font methods of V_GM
// ---------------------------------------------------------------------------

namespace {

// Opens a script string as a path: the bytes up to its length, made
// NUL-terminated. Null for an absent or empty name.
ui_font_face* OpenNamed(const ScriptString& name, int64_t size, double em) {
  if (name.bytes == nullptr || name.length == 0) return nullptr;
  char* path = static_cast<char*>(platform_malloc(name.length + 1));
  if (path == nullptr) return nullptr;
  std::memcpy(path, name.bytes, name.length);
  path[name.length] = 0;
  ui_font_face* f = ui_font_open_or_default(OpenRegular(path, size, em), size, em);
  platform_free(path);
  return f;
}

// The handle an argument word names, when it is an open one.
ui_font_face* LiveHandleArg(uint64_t word) {
  auto* face = reinterpret_cast<ui_font_face*>(word);
  return ui_font_is_handle(face) ? face : nullptr;
}

// Runs change(face) under the global lock when word names an open handle,
// so that a close on another thread cannot free it in between.
template <typename Fn>
bool WithLiveHandle(uint64_t word, Fn change) {
  auto* face = reinterpret_cast<ui_font_face*>(word);
  if (face == nullptr) return false;
  ui_font_lock();
  const bool live = LiveContains(face);
  if (live) change(face);
  ui_font_unlock();
  return live;
}

}  // namespace

extern "C" {

ZAV_ENTRY int64_t VGM_GetFontHandle(uint64_t* args, uint64_t, uint64_t* result) {
  const ScriptString name = ArgString(args, 0);
  const int64_t size = ArgInt32(args, 1);
  if (name.bytes == nullptr || name.length == 0) {
    SetResult(result, 0);
    return 0;
  }
  SetResult(result, reinterpret_cast<int64_t>(OpenNamed(name, size, 0.0)));
  return 0;
}

ZAV_ENTRY int64_t VGM_GetFontHandleExact(uint64_t* args, uint64_t, uint64_t* result) {
  const ScriptString name = ArgString(args, 0);
  const double size = ArgDouble(args, 1);
  // Sizes past the integer pixel sizes cannot be opened either.
  if (name.bytes == nullptr || name.length == 0 || !(size >= 2.0) || size > INT32_MAX) {
    SetResult(result, 0);
    return 0;
  }
  const auto pixels = static_cast<int64_t>(std::ceil(size));
  SetResult(result, reinterpret_cast<int64_t>(OpenNamed(name, pixels, size - 1.0)));
  return 0;
}

ZAV_ENTRY int64_t VGM_CloseFontHandle(uint64_t* args, uint64_t, uint64_t* result) {
  if (ui_font_face* face = LiveHandleArg(ArgWord(args, 0))) ui_font_close(face);
  SetResult(result, 0);
  return 0;
}

// A handle that is not open (other than 0) leaves the current font as it
// was.
ZAV_ENTRY int64_t VGM_SetCurFont(uint64_t* args, uint64_t, uint64_t*) {
  vgm_state* state = vgm_record_of(args);
  const uint64_t word = ArgWord(args, 0);
  if (state == nullptr) return 0;
  if (word == 0) {
    state->font = nullptr;
  } else if (ui_font_face* face = LiveHandleArg(word)) {
    state->font = face;
  }
  return 0;
}

// The current font's size; 0 without one, also when it has been closed
// since it was made current.
ZAV_ENTRY int64_t VGM_GetCurFontHeight(uint64_t* args, uint64_t, uint64_t* result) {
  const vgm_state* state = vgm_record_of(args);
  int64_t size = 0;
  if (state != nullptr) {
    WithLiveHandle(reinterpret_cast<uint64_t>(state->font),
                   [&size](ui_font_face* face) { size = face->size; });
  }
  SetResult(result, size);
  return 0;
}

ZAV_ENTRY int64_t VGM_GetFontSize(uint64_t* args, uint64_t, uint64_t*) {
  int64_t size = 0;
  int64_t fixed = 0;
  if (WithLiveHandle(ArgWord(args, 0), [&](ui_font_face* face) {
        size = face->size;
        fixed = face->fixed_width;
      })) {
    SetArgWord(args, 1, static_cast<uint64_t>(size));
    SetArgWord(args, 2, static_cast<uint64_t>(fixed));
  }
  return 0;
}

// The fallback must be 0 or an open handle, and its own chain must not lead
// back to the handle: glyph lookups follow the chain to its end. The test
// and the change are one step under the global lock, so two threads linking
// two handles to each other cannot both succeed.
ZAV_ENTRY int64_t VGM_SetBkpFont(uint64_t* args, uint64_t, uint64_t*) {
  auto* fallback = reinterpret_cast<ui_font_face*>(ArgWord(args, 1));
  WithLiveHandle(ArgWord(args, 0), [fallback](ui_font_face* face) {
    if (fallback != nullptr) {
      if (!LiveContains(fallback)) return;
      for (const ui_font_face* f = fallback; f != nullptr; f = f->fallback) {
        if (f == face) return;
      }
    }
    face->fallback = fallback;
  });
  return 0;
}

ZAV_ENTRY int64_t VGM_SetFixedWidth(uint64_t* args, uint64_t, uint64_t*) {
  const uint64_t flag = ArgWord(args, 1);
  WithLiveHandle(ArgWord(args, 0), [flag](ui_font_face* face) {
    face->fixed_width = flag == 1 ? face->widest_ascii : 0;
  });
  return 0;
}

// The glyph lookup takes the global lock itself, so it works on a copy of
// the handle taken under the lock: the copy shares the loaded font's glyph
// table, which is never freed, and stays valid if the handle is closed
// meanwhile.
ZAV_ENTRY int64_t VGM_SetMonoWidth(uint64_t* args, uint64_t, uint64_t* result) {
  ui_font_face copy{};
  const uint64_t word = ArgWord(args, 0);
  if (!WithLiveHandle(word, [&copy](ui_font_face* face) { copy = *face; })) {
    SetResult(result, 0);
    return 0;
  }
  int64_t w = copy.fixed_width;
  if (w == 0) {
    const ui_glyph* g = ui_font_glyph(&copy, 'O');
    if (g != nullptr) w = g->width;
  }
  if (copy.widest_ascii > w) w = copy.widest_ascii;
  WithLiveHandle(word, [w](ui_font_face* face) { face->fixed_width = w; });
  SetResult(result, w);
  return 0;
}

ZAV_ENTRY int64_t VGM_DisableFontColors(uint64_t* args, uint64_t, uint64_t* result) {
  const auto value = static_cast<int64_t>(ArgWord(args, 1));
  WithLiveHandle(ArgWord(args, 0), [value](ui_font_face* face) { face->colour_switch = value; });
  SetResult(result, 0);
  return 0;
}

ZAV_ENTRY int64_t VGM_ClearSpSymbols(uint64_t* args, uint64_t, uint64_t*) {
  WithLiveHandle(ArgWord(args, 0), [](ui_font_face* face) { face->symbol_table = 0; });
  return 0;
}

}  // extern "C"

const VgmMethodRow kVgmFontMethodRows[] = {
    {20, "int GetFontHandle string ptr int ptr", VGM_GetFontHandle},
    {21, "int GetFontSize int ptr int ptr int ptr", AnswerZero<VGM_GetFontSize>},
    {22, "int SetBkpFont int ptr int ptr", AnswerZero<VGM_SetBkpFont>},
    {23, "int CloseFontHandle int ptr", VGM_CloseFontHandle},
    {24, "int SetCurFont int ptr", AnswerZero<VGM_SetCurFont>},
    {25, "int SetFixedWidth int ptr int ptr", AnswerZero<VGM_SetFixedWidth>},
    {26, "int SetMonoWidth int ptr", VGM_SetMonoWidth},
    {27, "int DisableFontColors int ptr int ptr", VGM_DisableFontColors},
    {28, "int ClearSpSymbols int ptr", AnswerZero<VGM_ClearSpSymbols>},
    {29, "int GetCurFontHeight", VGM_GetCurFontHeight},
    {40, "int GetFontHandleExact string ptr float ptr", VGM_GetFontHandleExact},
};
const uint64_t kVgmFontMethodRowCount = sizeof kVgmFontMethodRows / sizeof kVgmFontMethodRows[0];

}  // namespace zav
