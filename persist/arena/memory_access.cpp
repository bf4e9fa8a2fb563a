// Reading and writing arena memory through pointers: bytes, 32- and 64-bit
// words, byte runs into strings, hexadecimal text both ways, zero-ended
// strings and words read from the file itself. Every access checks its
// whole range against the arena before it touches memory, and every write
// reports its range to write tracking before the first byte changes. The
// methods work on whichever registered arena the pointer names, not on the
// arena bound to their own object.
#include <cstring>

#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The range's target offset, or false when the range passes the arena's
// end (or 2^64).
bool RangeTarget(const ArenaRecord* record, ArenaPtr p, int64_t delta, uint64_t length, uint64_t* target) {
  *target = ArenaPtrOffset(p) + static_cast<uint64_t>(delta);
  const uint64_t end = *target + length;
  return end >= *target && end <= record->size;
}

// Of the want bytes from offset (whose window is mapped), how many follow
// one another in memory. A direct arena is one piece; in a windowed one a
// range goes on into the next window only when that window is mapped right
// behind it (the windows of one span), so no access runs into memory that
// belongs to another mapping or to none.
uint64_t ContiguousBytes(const ArenaRecord* record, uint64_t offset, uint64_t want) {
  if (record->windowed == 0) return want;
  uint64_t w = offset >> kArenaWindowShift;
  uint64_t have = (w + 1) * kArenaWindowBytes - offset;
  while (have < want && w + 1 < record->windowCount) {
    const uint64_t next = record->windowTable[w + 1];
    if (next == 0 || next != record->windowTable[w] + kArenaWindowBytes) break;
    have += kArenaWindowBytes;
    ++w;
  }
  return have < want ? have : want;
}

typedef char* (*AllocChEntry)(uint64_t* var, uint64_t size);

// A fresh text buffer of size bytes for the string variable, through the
// executive's alloc_ch entry; null without the entry or the buffer.
char* NewText(uint64_t* string, uint64_t size) {
  const uint64_t entry = g_Arena.allocCh;
  if (entry == 0) return nullptr;
  (void)reinterpret_cast<AllocChEntry>(entry)(&string[1], size);
  return reinterpret_cast<char*>(string[1]);
}

uint64_t ReadWord(uint64_t* block, uint64_t width) {
  const uint64_t address =
      ArenaPtrReadAddr(static_cast<ArenaPtr>(ArenaIntParam(block, 0)), ArenaIntParam(block, 1), width);
  if (address == 0) return 0;
  uint64_t value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(address), width);
  return value;
}

uint64_t WriteWord(uint64_t* block, uint64_t width) {
  const uint64_t address =
      ArenaPtrWriteAddr(static_cast<ArenaPtr>(ArenaIntParam(block, 0)), ArenaIntParam(block, 1), width);
  if (address == 0) return 0;
  const uint64_t value = static_cast<uint64_t>(ArenaIntParam(block, 2));
  std::memcpy(reinterpret_cast<void*>(address), &value, width);
  return 1;
}

}  // namespace

uint64_t ArenaPtrReadAddr(ArenaPtr p, int64_t delta, uint64_t length) {
  ArenaRecord* record = ArenaPtrRecord(p);
  if (record == nullptr) return 0;
  uint64_t target = 0;
  if (!RangeTarget(record, p, delta, length, &target)) return 0;
  const uint64_t address = ArenaDataAddr(record, target);
  if (address == 0 || ContiguousBytes(record, target, length) < length) return 0;
  return address;
}

// The range is noted while it still holds its old bytes.
uint64_t ArenaPtrWriteAddr(ArenaPtr p, int64_t delta, uint64_t length) {
  const uint64_t address = ArenaPtrReadAddr(p, delta, length);
  if (address == 0) return 0;
  ArenaRecord* record = ArenaPtrRecord(p);
  if (record->journalFd >= 0) NoteArenaWrite(record, ArenaPtrOffset(p) + static_cast<uint64_t>(delta), length);
  return address;
}

uint64_t ArenaCopyToString(uint64_t* string, const void* source, uint64_t length) {
  if (string == nullptr) return 0;
  char* text = NewText(string, length + 1);
  if (text == nullptr) return 0;
  if (length != 0) std::memcpy(text, source, length);
  text[length] = 0;
  string[0] = length;
  return 1;
}

}  // namespace zav

using namespace zav;

extern "C" {

// B, D and Q: 1, 4 and 8 bytes.
#define ZAV_ARENA_WORD_METHOD(name, access, width)                                \
  ZAV_ENTRY uint64_t Arena_##name(uint64_t* block, uint64_t, ThreadContext* tc) { \
    return ArenaReturn(tc, access(block, width));                                 \
  }
ZAV_ARENA_WORD_METHOD(ReadB, ReadWord, 1)
ZAV_ARENA_WORD_METHOD(ReadD, ReadWord, 4)
ZAV_ARENA_WORD_METHOD(ReadQ, ReadWord, 8)
ZAV_ARENA_WORD_METHOD(WriteB, WriteWord, 1)
ZAV_ARENA_WORD_METHOD(WriteD, WriteWord, 4)
ZAV_ARENA_WORD_METHOD(WriteQ, WriteWord, 8)
#undef ZAV_ARENA_WORD_METHOD

ZAV_ENTRY uint64_t Arena_ReadBytes(uint64_t* block, uint64_t, ThreadContext* tc) {
  const uint64_t length = static_cast<uint64_t>(ArenaIntParam(block, 1));
  if (length == 0) return ArenaReturn(tc, 0);
  const uint64_t address = ArenaPtrReadAddr(static_cast<ArenaPtr>(ArenaIntParam(block, 0)), 0, length);
  if (address == 0) return ArenaReturn(tc, 0);
  return ArenaReturn(tc,
                     ArenaCopyToString(ArenaStringVarParam(block, 2), reinterpret_cast<const void*>(address), length));
}

// The output is allocated once, at its final size.
ZAV_ENTRY uint64_t Arena_ReadHex(uint64_t* block, uint64_t, ThreadContext* tc) {
  const uint64_t length = static_cast<uint64_t>(ArenaIntParam(block, 1));
  uint64_t* string = ArenaStringVarParam(block, 2);
  if (length == 0 || length > (~uint64_t{0} - 1) / 2) return ArenaReturn(tc, 0);
  const uint64_t address = ArenaPtrReadAddr(static_cast<ArenaPtr>(ArenaIntParam(block, 0)), 0, length);
  if (address == 0 || string == nullptr) return ArenaReturn(tc, 0);
  char* text = NewText(string, 2 * length + 1);
  if (text == nullptr) return ArenaReturn(tc, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(address);
  for (uint64_t i = 0; i < length; ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  text[2 * length] = 0;
  string[0] = 2 * length;
  return ArenaReturn(tc, 1);
}

// The whole range is reported once, before any byte is written; a bad digit
// stops the writing there, the pairs before it stay written.
ZAV_ENTRY uint64_t Arena_WriteHex(uint64_t* block, uint64_t, ThreadContext* tc) {
  const uint64_t* string = ArenaStringVarParam(block, 1);
  if (string == nullptr) return ArenaReturn(tc, 0);
  const uint64_t n = string[0];
  const auto* text = reinterpret_cast<const uint8_t*>(ArenaStringParam(block, 1));
  if (n == 0 || n % 2 != 0 || text == nullptr) return ArenaReturn(tc, 0);
  const uint64_t count = n / 2;
  const uint64_t address = ArenaPtrWriteAddr(static_cast<ArenaPtr>(ArenaIntParam(block, 0)), 0, count);
  if (address == 0) return ArenaReturn(tc, 0);
  auto* out = reinterpret_cast<uint8_t*>(address);
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t high = ArenaHexDigit(text[2 * i]);
    const int64_t low = ArenaHexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return ArenaReturn(tc, 0);
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return ArenaReturn(tc, 1);
}

// The scan stops at the arena's end when no zero byte comes first.
ZAV_ENTRY uint64_t Arena_Str(uint64_t* block, uint64_t, ThreadContext* tc) {
  const auto p = static_cast<ArenaPtr>(ArenaIntParam(block, 0));
  const ArenaRecord* record = ArenaPtrRecord(p);
  const uint64_t address = ArenaPtrReadAddr(p, 0, 1);
  if (record == nullptr || address == 0) return ArenaReturn(tc, 0);
  const uint64_t limit = ContiguousBytes(record, ArenaPtrOffset(p), record->size - ArenaPtrOffset(p));
  const auto* bytes = reinterpret_cast<const uint8_t*>(address);
  uint64_t count = 0;
  while (count < limit && bytes[count] != 0) ++count;
  return ArenaReturn(tc, ArenaCopyToString(ArenaStringVarParam(block, 1), bytes, count));
}

// From the file, not the mapping, and with no range test of its own: any
// position of the file can be read, the header included.
ZAV_ENTRY uint64_t Arena_DiskReadQ(uint64_t* block, uint64_t, ThreadContext* tc) {
  const auto p = static_cast<ArenaPtr>(ArenaIntParam(block, 0));
  const ArenaRecord* record = ArenaPtrRecord(p);
  if (record == nullptr) return ArenaReturn(tc, 0);
  const int64_t position = static_cast<int64_t>(ArenaPtrOffset(p)) + ArenaIntParam(block, 1);
  uint64_t value = 0;
  if (platform_pread(static_cast<int>(record->fd), &value, 8, position) != 8) return ArenaReturn(tc, 0);
  return ArenaReturn(tc, value);
}

ZAV_ENTRY uint64_t Arena_GetIdOf(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaObjectId(tc, static_cast<ArenaPtr>(ArenaIntParam(block, 0))));
}

}  // extern "C"
