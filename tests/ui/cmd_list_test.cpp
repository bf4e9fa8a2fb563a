/*
 * Checks the drawing command list at byte level: how recorders append to one growing buffer, and
 * how a reader steps from record to record. Recorders such as ui_cmd_fill_rect write a code word
 * followed by fields, and the tests read those back at fixed byte offsets. Walk follows the
 * lengths that ui_cmd_record_length reports, so a writer and the reader that disagree on a size
 * show up as wrong offsets. List owns the buffer for the length of a test.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ui/ui.h"

using namespace zav;

namespace {

// The position is a byte offset from the start of the buffer, not a word index. 64-bit fields are
// put together from two such reads, low word first.
uint32_t U32(const ui_cmd_list& l, uint64_t at) { return ui_rd_u32(l.data, at); }

// The record offsets a walker visits, by the reader's rule.
std::vector<uint64_t> Walk(const ui_cmd_list& l) {
  std::vector<uint64_t> at;
  for (uint64_t off = 0; off < l.used_bytes;) {
    const uint64_t n = ui_cmd_record_length(l.data + off, l.used_bytes - off);
    // A length of 0 means an unknown code or a cut-off record; without the break the offset would
    // stand still and the loop would never end.
    if (n == 0) break;
    at.push_back(off);
    off += n;
  }
  return at;
}

// Starts zeroed, which is a valid empty list: appending needs no ui_cmd_init first. Each List
// frees its buffer at the end of the scope, so copy the inner ui_cmd_list when a snapshot is
// needed, not the List.
struct List {
  ui_cmd_list l{};
  ~List() { ui_cmd_free(&l); }
};

}  // namespace

TEST(CmdList, FirstAppendGivesTheInitialBufferAndInitKeepsAnExistingOne) {
  List list;
  EXPECT_EQ(list.l.data, nullptr);
  ui_cmd_fill_rect(&list.l, 0, 0, 10, 10, 0xFF00FF00);
  ASSERT_NE(list.l.data, nullptr);
  EXPECT_EQ(list.l.capacity, kUiCmdInitialCapacity);
  EXPECT_EQ(list.l.used_bytes, 24u);
  EXPECT_EQ(list.l.cmd_count, 1u);
  uint8_t* before = list.l.data;
  // Calling init on a list that already has a buffer must change nothing, or the record written
  // above would be lost.
  ui_cmd_init(&list.l);
  EXPECT_EQ(list.l.data, before);
  EXPECT_EQ(list.l.used_bytes, 24u);
  EXPECT_EQ(list.l.cmd_count, 1u);
}

TEST(CmdList, GrowthDoublesTheNeededSizeAndKeepsEveryByte) {
  List list;
  ui_cmd_init(&list.l);
  // Fill up to 6 bytes short of the first buffer with a recognisable pattern.
  const uint64_t filled = kUiCmdInitialCapacity - 6;
  uint8_t* block = ui_cmd_append(&list.l, filled);
  ASSERT_NE(block, nullptr);
  for (uint64_t i = 0; i < filled; ++i) block[i] = static_cast<uint8_t>(i * 7);
  ui_cmd_fill_rect(&list.l, 1, 2, 3, 4, 5);
  // The new capacity is twice the bytes needed, not twice the old capacity: the need is the
  // initial capacity - 6 + 24, which is 18 bytes more than the first buffer holds.
  EXPECT_EQ(list.l.capacity, 2 * (filled + 24));
  EXPECT_EQ(list.l.used_bytes, filled + 24);
  EXPECT_EQ(list.l.cmd_count, 2u);
  // Read through list.l.data, since growth may have moved the buffer and left block pointing at
  // the old one.
  for (uint64_t i = 0; i < filled; ++i) ASSERT_EQ(list.l.data[i], static_cast<uint8_t>(i * 7)) << i;
  EXPECT_EQ(U32(list.l, filled), UI_CMD_FILL_RECT);
}

TEST(CmdList, AnAppendThatCannotGetRoomIsDroppedWhole) {
  List list;
  ui_cmd_clip(&list.l, 0, 0, 1, 1);
  // A plain copy of the struct shares the buffer without owning it, so it serves to compare
  // pointer and counts afterwards.
  const ui_cmd_list before = list.l;
  EXPECT_EQ(ui_cmd_append(&list.l, uint64_t{1} << 62), nullptr);
  // The clip already takes 20 bytes, and 20 + UINT64_MAX wraps round to 19, which would seem to
  // fit if the sum were not checked for overflow.
  EXPECT_EQ(ui_cmd_append(&list.l, UINT64_MAX), nullptr);
  // A bitmap whose pixels no buffer can hold records nothing either.
  ui_cmd_bitmap(&list.l, 0, 0, 1, 1, nullptr, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
  EXPECT_EQ(list.l.data, before.data);
  EXPECT_EQ(list.l.used_bytes, before.used_bytes);
  EXPECT_EQ(list.l.cmd_count, 1u);
  EXPECT_EQ(Walk(list.l).size(), 1u);
}

TEST(CmdList, TextRecordsPadTheirBytesToFourWithZeros) {
  struct Case {
    const char* text;
    uint64_t record;
  };
  // A record is 44 fixed bytes plus the text rounded up to four: "hello" takes 5, padded to 8,
  // giving 52; "abcd" needs no padding; the empty text leaves the 44 alone.
  for (const Case c : {Case{"hello", 52}, Case{"abcd", 48}, Case{"", 44}}) {
    List list;
    const uint64_t n = std::strlen(c.text);
    std::vector<uint8_t> junk(64, 0xEE);  // what the buffer might have held
    ui_cmd_init(&list.l);
    // Dirties the buffer beyond the longest record (52 bytes), so zeros found in the padding must
    // have been written by ui_cmd_text and can't be left over from fresh memory.
    std::memcpy(list.l.data, junk.data(), junk.size());
    int face = 0;
    ui_cmd_text(&list.l, 1, 2, 3, 4, 0x80FFFFFF, -5, 6, &face, c.text, n);
    ASSERT_EQ(list.l.used_bytes, c.record) << c.text;
    EXPECT_EQ(ui_cmd_record_length(list.l.data, list.l.used_bytes), c.record);
    EXPECT_EQ(U32(list.l, 0), UI_CMD_TEXT);
    EXPECT_EQ(static_cast<int32_t>(U32(list.l, 24)), -5);
    EXPECT_EQ(U32(list.l, 28), 6u);
    const uint64_t font = uint64_t{U32(list.l, 32)} | uint64_t{U32(list.l, 36)} << 32;
    EXPECT_EQ(font, reinterpret_cast<uint64_t>(&face));
    EXPECT_EQ(U32(list.l, 40), n);
    EXPECT_EQ(std::memcmp(list.l.data + 44, c.text, n), 0);
    for (uint64_t i = 44 + n; i < c.record; ++i) EXPECT_EQ(list.l.data[i], 0) << c.text << i;
  }
}

TEST(CmdList, BitmapRecordsCarryTheirPixelsAndPointAtThem) {
  List list;
  const uint32_t pixels[6] = {1, 2, 3, 4, 5, 0xFF000006};
  ui_cmd_bitmap(&list.l, 10, 20, 12, 23, pixels, 7, 8, 2, 3);
  // 44 fixed bytes plus 2 x 3 pixels of 4 bytes each make 68.
  ASSERT_EQ(list.l.used_bytes, 68u);
  EXPECT_EQ(ui_cmd_record_length(list.l.data, 68), 68u);
  const uint64_t stored = uint64_t{U32(list.l, 20)} | uint64_t{U32(list.l, 24)} << 32;
  // The stored address is that of the copy inside the list's own buffer, not of the caller's
  // array.
  EXPECT_EQ(stored, reinterpret_cast<uint64_t>(list.l.data + 44));
  EXPECT_EQ(U32(list.l, 28), 7u);
  EXPECT_EQ(U32(list.l, 32), 8u);
  EXPECT_EQ(std::memcmp(list.l.data + 44, pixels, sizeof pixels), 0);

  // Empty or negative sizes carry no pixels, and a walker steps 44 bytes.
  ui_cmd_reset(&list.l);
  ui_cmd_bitmap(&list.l, 0, 0, 0, 0, pixels, 0, 0, 0, 3);
  ui_cmd_bitmap(&list.l, 0, 0, 0, 0, pixels, 0, 0, -2, 3);
  ui_cmd_bitmap(&list.l, 0, 0, 0, 0, pixels, 0, 0, 2, -3);
  ui_cmd_clip(&list.l, 0, 0, 1, 1);
  EXPECT_EQ(Walk(list.l), (std::vector<uint64_t>{0, 44, 88, 132}));
}

TEST(CmdList, ResetWritesFromOffsetZeroOfTheSameBuffer) {
  List list;
  ui_cmd_fill_rect(&list.l, 0, 0, 1, 1, 0);
  ui_cmd_clip(&list.l, 0, 0, 1, 1);
  uint8_t* buffer = list.l.data;
  ui_cmd_reset(&list.l);
  EXPECT_EQ(list.l.used_bytes, 0u);
  EXPECT_EQ(list.l.capacity, kUiCmdInitialCapacity);
  ui_cmd_line(&list.l, 1, 2, 3, 4, 5, 1.5);
  EXPECT_EQ(list.l.data, buffer);
  EXPECT_EQ(list.l.cmd_count, 1u);
  EXPECT_EQ(U32(list.l, 0), UI_CMD_LINE);
  // The destructor of List calls ui_cmd_free once more, so the first call has to leave an empty
  // list behind.
  ui_cmd_free(&list.l);
  EXPECT_EQ(list.l.data, nullptr);
  EXPECT_EQ(list.l.capacity + list.l.used_bytes + list.l.cmd_count, 0u);
}

// Every recorder stores the low 32 bits of its arguments in record order.
TEST(CmdList, RecordersStoreTheirFieldsInRecordOrder) {
  List list;
  const int64_t big = (int64_t{0x12345} << 32) | 0xFFFFFFF6;  // low word -10
  ui_cmd_fill_rect(&list.l, big, 2, 3, 4, 0xAA112233);
  ui_cmd_line(&list.l, 1, 2, 3, 4, 0x00FF0000, 2.5);
  ui_cmd_clip(&list.l, -1, -2, 30, 40);
  ui_cmd_round_rect(&list.l, 1, 2, 3, 4, 5, 6, 7, 8, 0x01020304);
  ui_cmd_backdrop_blur(&list.l, 1, 2, 3, 4, 5, 96, 7, 8, 160);
  const std::vector<uint64_t> at = Walk(list.l);
  ASSERT_EQ(at, (std::vector<uint64_t>{0, 24, 52, 72, 112}));
  EXPECT_EQ(list.l.used_bytes, 152u);
  auto words = [&](uint64_t off, int n) {
    std::vector<uint32_t> w;
    for (int i = 0; i < n; ++i) w.push_back(U32(list.l, off + 4 * i));
    return w;
  };
  EXPECT_EQ(words(0, 6), (std::vector<uint32_t>{14, 0xFFFFFFF6, 2, 3, 4, 0xAA112233}));
  // A line record has seven words; the last is the width, given as a double but stored as a float,
  // so it is compared apart from the integers.
  EXPECT_EQ(words(24, 6), (std::vector<uint32_t>{30, 1, 2, 3, 4, 0x00FF0000}));
  float width;
  std::memcpy(&width, list.l.data + 24 + 24, 4);
  EXPECT_EQ(width, 2.5f);
  EXPECT_EQ(words(52, 5), (std::vector<uint32_t>{31, 0xFFFFFFFF, 0xFFFFFFFE, 30, 40}));
  EXPECT_EQ(words(72, 10), (std::vector<uint32_t>{36, 1, 2, 3, 4, 5, 6, 7, 8, 0x01020304}));
  EXPECT_EQ(words(112, 10), (std::vector<uint32_t>{39, 1, 2, 3, 4, 5, 96, 7, 8, 160}));
}

// Codes without a writer belong to the format with fixed lengths; any other
// code, or a record running past the list, stops the walk.
TEST(CmdList, WalkerStepsOverCodesWithoutAWriter) {
  struct Case {
    uint32_t code;
    uint64_t length;
  };
  const Case cases[] = {{17, 44}, {32, 24}, {33, 36}, {34, 44}, {37, 32}, {38, 32},
                        {40, 4},  {41, 20}, {42, 20}, {43, 36}, {44, 52}, {45, 44},
                        {46, 4},  {47, 12}, {48, 24}, {49, 44}};
  List list;
  std::vector<uint64_t> expected;
  for (const Case& c : cases) {
    // The bytes used before the append are the offset at which the new record starts.
    expected.push_back(list.l.used_bytes);
    uint8_t* r = ui_cmd_append(&list.l, c.length);
    ASSERT_NE(r, nullptr);
    // Filling the fields with a non-zero pattern shows that the length of these records comes from
    // the code alone, not from any field.
    std::memset(r, 0xCD, c.length);
    std::memcpy(r, &c.code, 4);
  }
  EXPECT_EQ(Walk(list.l), expected);

  for (uint32_t bad : {0u, 13u, 15u, 29u, 50u, 0xFFFFFFFFu}) {
    uint8_t rec[64] = {};
    std::memcpy(rec, &bad, 4);
    EXPECT_EQ(ui_cmd_record_length(rec, sizeof rec), 0u) << bad;
  }
  uint8_t fill[24] = {14};
  // One byte short of the 24 that a fill needs, so the record counts as cut off.
  EXPECT_EQ(ui_cmd_record_length(fill, 23), 0u);
  uint8_t text[48] = {20};
  // The byte count sits at offset 40; 9 is padded to 12, and 44 + 12 = 56 exceeds the 48 bytes on
  // hand.
  text[40] = 9;  // 9 bytes of text need a 56-byte record
  EXPECT_EQ(ui_cmd_record_length(text, sizeof text), 0u);
}
