// The render command list: a byte buffer of records packed back to back.
//
// The buffer only grows, and it grows by doubling what is needed, so a frame
// records without allocating once the first frames have sized it. A record
// that cannot get room is dropped whole: nothing is written through a
// missing buffer, and the list keeps every record it had.
#include <cstring>

#include "platform/platform.h"
#include "ui/ui.h"

namespace zav {

namespace {

// The largest buffer the list asks for: a size whose double still fits.
constexpr uint64_t kMaxListBytes = uint64_t{1} << 62;

// Going through uint64_t makes the narrowing plain modulo 2^32, so a value outside 32 bits wraps
// instead of being clamped: -1 becomes 0xFFFFFFFF, which the callers' cast to int32_t turns back
// into -1, while 2^32 + 5 becomes 5.
uint32_t Low32(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

// For records whose size is known from their type. Text and bitmap records carry a variable tail,
// so they call ui_cmd_append themselves and fill in both parts. The copy goes through memcpy, so
// the position in the byte buffer needs no particular alignment.
template <typename Record>
void AppendRecord(ui_cmd_list* list, const Record& record) {
  uint8_t* out = ui_cmd_append(list, sizeof(Record));
  if (out != nullptr) std::memcpy(out, &record, sizeof(Record));
}

}  // namespace

void ui_cmd_init(ui_cmd_list* list) {
  // A list that already has a buffer is left untouched, commands included, so calling this twice
  // loses nothing. It also means data must be null before the first call; a garbage pointer would
  // be taken for a real buffer.
  if (list->data != nullptr) return;
  list->data = static_cast<uint8_t*>(platform_malloc(kUiCmdInitialCapacity));
  // Capacity stays 0 when the allocation fails, so data and capacity agree and a later reserve can
  // try again.
  list->capacity = list->data != nullptr ? kUiCmdInitialCapacity : 0;
  list->used_bytes = 0;
  list->cmd_count = 0;
}

// Makes sure n more bytes fit behind used_bytes without claiming them; ui_cmd_append does the
// claiming. A false result leaves the recorded bytes and the counts as they were.
bool ui_cmd_reserve(ui_cmd_list* list, uint64_t n) {
  // Covers a list that was never set up as well as one emptied by ui_cmd_free, so recording needs
  // no separate init call.
  if (list->data == nullptr) ui_cmd_init(list);
  if (list->data == nullptr) return false;
  // The limit is compared by subtraction because used_bytes + n could wrap round and look small.
  // Past this line needed is at most 2^62, so doubling it below cannot overflow.
  if (n > kMaxListBytes || list->used_bytes > kMaxListBytes - n) return false;
  const uint64_t needed = list->used_bytes + n;
  if (needed <= list->capacity) return true;
  // Doubles what is needed, not the old capacity, so one step is enough however large the record
  // is. With 1000 bytes used, 200 asked for and a capacity of 1024, needed is 1200 and the new
  // buffer gets 2400.
  const uint64_t grown = 2 * needed;
  auto* fresh = static_cast<uint8_t*>(platform_malloc(grown));
  if (fresh == nullptr) return false;
  // The old buffer is freed only after its bytes have been copied, and the list fields change
  // last, so a failed allocation above leaves the list usable.
  std::memcpy(fresh, list->data, list->used_bytes);
  platform_free(list->data);
  list->data = fresh;
  list->capacity = grown;
  return true;
}

// Claims n bytes as one command and returns where they start. The bytes hold whatever was there
// before, so the caller has to fill all n. The pointer is good only until a later reserve moves
// the buffer, which is why the writers here fill their record straight away.
uint8_t* ui_cmd_append(ui_cmd_list* list, uint64_t n) {
  if (!ui_cmd_reserve(list, n)) return nullptr;
  uint8_t* out = list->data + list->used_bytes;
  list->used_bytes += n;
  list->cmd_count += 1;
  return out;
}

// Keeps the buffer and its capacity, so the next recording reuses the memory. The old bytes stay
// in place but no longer count as commands.
void ui_cmd_reset(ui_cmd_list* list) {
  list->used_bytes = 0;
  list->cmd_count = 0;
}

// Leaves the list in the state ui_cmd_init expects, so it can be recorded into again or freed a
// second time.
void ui_cmd_free(ui_cmd_list* list) {
  if (list->data != nullptr) platform_free(list->data);
  list->data = nullptr;
  list->capacity = 0;
  list->used_bytes = 0;
  list->cmd_count = 0;
}

void ui_cmd_fill_rect(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom,
                      uint64_t colour) {
  ui_cmd_fill_rect_rec r{UI_CMD_FILL_RECT, static_cast<int32_t>(Low32(left)),
                         static_cast<int32_t>(Low32(top)), static_cast<int32_t>(Low32(right)),
                         static_cast<int32_t>(Low32(bottom)), static_cast<uint32_t>(colour)};
  AppendRecord(list, r);
}

void ui_cmd_line(ui_cmd_list* list, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint64_t colour,
                 double width) {
  ui_cmd_line_rec r{UI_CMD_LINE,
                    static_cast<int32_t>(Low32(x1)),
                    static_cast<int32_t>(Low32(y1)),
                    static_cast<int32_t>(Low32(x2)),
                    static_cast<int32_t>(Low32(y2)),
                    static_cast<uint32_t>(colour),
                    static_cast<float>(width)};
  AppendRecord(list, r);
}

void ui_cmd_clip(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  ui_cmd_clip_rec r{UI_CMD_CLIP, static_cast<int32_t>(Low32(left)),
                    static_cast<int32_t>(Low32(top)), static_cast<int32_t>(Low32(right)),
                    static_cast<int32_t>(Low32(bottom))};
  AppendRecord(list, r);
}

// 44 bytes, then the text padded with zero bytes to a multiple of 4. The
// record stores the low 32 bits of the length, so a longer text is dropped
// rather than recorded with a length that does not match its bytes.
void ui_cmd_text(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom,
                 uint64_t colour, int64_t offset_x, int64_t offset_y, const void* font,
                 const void* text, uint64_t length) {
  // The margin of 3 keeps the padded length within 32 bits too: the longest text accepted is 2^32
  // - 4 bytes, already a multiple of 4.
  if (length > UINT32_MAX - 3) return;
  // Rounds up to a multiple of 4, so the next record starts on a 4-byte step. A length of 5 gives
  // 8, a length of 8 stays 8.
  const uint64_t padded = (length + 3) & ~uint64_t{3};
  // The font pointer is stored as two 32-bit words, low word first, so the record needs no 8-byte
  // field. It is the address that is recorded, not the font, so the font must outlive the command.
  const uint64_t font_word = reinterpret_cast<uint64_t>(font);
  ui_cmd_text_rec r{UI_CMD_TEXT,
                    static_cast<int32_t>(Low32(left)),
                    static_cast<int32_t>(Low32(top)),
                    static_cast<int32_t>(Low32(right)),
                    static_cast<int32_t>(Low32(bottom)),
                    static_cast<uint32_t>(colour),
                    static_cast<int32_t>(Low32(offset_x)),
                    static_cast<int32_t>(Low32(offset_y)),
                    static_cast<uint32_t>(font_word),
                    static_cast<uint32_t>(font_word >> 32),
                    static_cast<uint32_t>(length)};
  uint8_t* out = ui_cmd_append(list, sizeof r + padded);
  if (out == nullptr) return;
  std::memcpy(out, &r, sizeof r);
  if (length != 0) std::memcpy(out + sizeof r, text, length);
  // Clears just the padding, 3 bytes for a text of 5. Without it, stale buffer contents would end
  // up in the record.
  std::memset(out + sizeof r + length, 0, padded - length);
}

// Size of the tightly packed pixels at 4 bytes each. The writer and ui_cmd_record_length both use
// it, so they agree on where a bitmap record ends. A zero or negative side means no pixels: 10 by
// 4 gives 160, -1 by 4 gives 0.
uint64_t ui_cmd_bitmap_bytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  // Both are below 2^31, so the product with 4 is below 2^64.
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
}

void ui_cmd_bitmap(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom,
                   const void* pixels, int64_t source_x, int64_t source_y, int64_t width,
                   int64_t height) {
  // The sides are narrowed before the size is computed, so the byte count comes from the same
  // values the record stores and a reader works out the same length.
  const auto w = static_cast<int32_t>(Low32(width));
  const auto h = static_cast<int32_t>(Low32(height));
  const uint64_t bytes = ui_cmd_bitmap_bytes(w, h);
  // Room is claimed before the record is built because the record holds the address of its own
  // pixels, which is known only now. An oversized bitmap is refused by the limit in
  // ui_cmd_reserve.
  uint8_t* out = ui_cmd_append(list, sizeof(ui_cmd_bitmap_rec) + bytes);
  if (out == nullptr) return;
  const uint64_t own = reinterpret_cast<uint64_t>(out + sizeof(ui_cmd_bitmap_rec));
  ui_cmd_bitmap_rec r{UI_CMD_BITMAP,
                      static_cast<int32_t>(Low32(left)),
                      static_cast<int32_t>(Low32(top)),
                      static_cast<int32_t>(Low32(right)),
                      static_cast<int32_t>(Low32(bottom)),
                      static_cast<uint32_t>(own),
                      static_cast<uint32_t>(own >> 32),
                      static_cast<int32_t>(Low32(source_x)),
                      static_cast<int32_t>(Low32(source_y)),
                      w,
                      h};
  std::memcpy(out, &r, sizeof r);
  if (bytes == 0) return;
  if (pixels != nullptr) {
    // Copies the rows without gaps from the start of the source. source_x and source_y are merely
    // recorded and do not shift this copy, so pixels must provide width * height * 4 readable
    // bytes.
    std::memcpy(out + sizeof r, pixels, bytes);
  } else {
    // Nothing to copy: the pixels are transparent rather than whatever the
    // buffer held before.
    std::memset(out + sizeof r, 0, bytes);
  }
}

void ui_cmd_round_rect(ui_cmd_list* list, int64_t left, int64_t top, int64_t right, int64_t bottom,
                       int64_t radius_tl, int64_t radius_tr, int64_t radius_br, int64_t radius_bl,
                       uint64_t colour) {
  ui_cmd_round_rect_rec r{UI_CMD_ROUND_RECT,
                          static_cast<int32_t>(Low32(left)),
                          static_cast<int32_t>(Low32(top)),
                          static_cast<int32_t>(Low32(right)),
                          static_cast<int32_t>(Low32(bottom)),
                          static_cast<int32_t>(Low32(radius_tl)),
                          static_cast<int32_t>(Low32(radius_tr)),
                          static_cast<int32_t>(Low32(radius_br)),
                          static_cast<int32_t>(Low32(radius_bl)),
                          static_cast<uint32_t>(colour)};
  AppendRecord(list, r);
}

void ui_cmd_backdrop_blur(ui_cmd_list* list, int64_t left, int64_t top, int64_t right,
                          int64_t bottom, int64_t p1, int64_t p2, int64_t p3, int64_t p4,
                          int64_t p5) {
  ui_cmd_backdrop_blur_rec r{UI_CMD_BACKDROP_BLUR,
                             static_cast<int32_t>(Low32(left)),
                             static_cast<int32_t>(Low32(top)),
                             static_cast<int32_t>(Low32(right)),
                             static_cast<int32_t>(Low32(bottom)),
                             Low32(p1),
                             Low32(p2),
                             Low32(p3),
                             Low32(p4),
                             Low32(p5)};
  AppendRecord(list, r);
}

namespace {

// Fixed record lengths by code; 0 for codes that are not part of the
// format and for the two whose length depends on the record.
uint64_t FixedLength(uint32_t code) {
  // These numbers have to match what the writers append: a fill rectangle is six 4-byte fields,
  // hence 24. When a record type gains a field, its entry must change too, or a reader stepping by
  // these lengths loses its place.
  switch (code) {
    case UI_CMD_FILL_RECT: return 24;
    case UI_CMD_BITMAP_REF: return 44;
    case UI_CMD_LINE: return 28;
    case UI_CMD_CLIP: return 20;
    case 32: return 24;
    case 33: return 36;
    case 34: return 44;
    case UI_CMD_ROUND_RECT: return 40;
    case 37: case 38: return 32;
    case UI_CMD_BACKDROP_BLUR: return 40;
    case 40: return 4;
    case 41: case 42: return 20;
    case 43: return 36;
    case 44: return 52;
    case 45: return 44;
    case 46: return 4;
    case 47: return 12;
    case 48: return 24;
    case 49: return 44;
    default: return 0;
  }
}

}  // namespace

// Length of the record at the given position, or 0 if it is unknown, cut short or runs past
// available. A caller stepping through a buffer has to stop at 0, since adding it would never
// advance.
uint64_t ui_cmd_record_length(const uint8_t* record, uint64_t available) {
  if (available < 4) return 0;
  const uint32_t code = ui_rd_u32(record, 0);
  uint64_t length = FixedLength(code);
  if (code == UI_CMD_TEXT || code == UI_CMD_BITMAP) {
    // The sizes of both variable records sit inside the first 44 bytes, so these must be present
    // before the reads at offsets 36 and 40.
    if (available < 44) return 0;
    if (code == UI_CMD_TEXT) {
      // Repeats the padding rule of ui_cmd_text: a stored length of 5 gives 44 + 8 = 52. Widening
      // to 64 bits first keeps the + 3 from wrapping for lengths near 2^32.
      length = 44 + ((uint64_t{ui_rd_u32(record, 40)} + 3) & ~uint64_t{3});
    } else {
      const uint64_t bytes = ui_cmd_bitmap_bytes(static_cast<int32_t>(ui_rd_u32(record, 36)),
                                                 static_cast<int32_t>(ui_rd_u32(record, 40)));
      if (bytes > available) return 0;
      length = 44 + bytes;
    }
  }
  if (length == 0 || length > available) return 0;
  return length;
}

}  // namespace zav
