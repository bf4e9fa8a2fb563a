// Private to builtins/: how the string built-ins read their arguments and
// leave their results (the call frame of exec/builtin_frame.h), and the
// byte helpers several of their families share.
#pragma once

#include <cstdint>

#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "memory/memory.h"

namespace zav::strings {

inline const StringSlot* StrArg(uint64_t* const* args, int i) {
  return reinterpret_cast<const StringSlot*>(args[i]);
}
inline StringSlot* OutStrArg(uint64_t* const* args, int i) {
  return reinterpret_cast<StringSlot*>(args[i]);
}
// A number argument's word, read where the call left it: a constant's word
// may sit at any byte of the caller's argument area.
inline int64_t IntArg(uint64_t* const* args, int i) { return static_cast<int64_t>(LoadWordAt(args[i])); }
inline uint64_t WordArg(uint64_t* const* args, int i) { return LoadWordAt(args[i]); }
// A number the built-in hands back through an argument, written where the
// call left that argument: a constant's word there may sit at any byte.
inline void StoreIntArg(uint64_t* const* args, int i, int64_t value) {
  StoreWordAt(args[i], static_cast<uint64_t>(value));
}
// An argument's slot is read at any byte: the default form lays a frame
// out with no alignment, so a string parameter may follow a narrow local.
// Length 0 or no buffer: the string has no text to work on.
inline bool StrEmpty(const StringSlot* s) { return s == nullptr || SlotLength(s) == 0 || StrNoBuffer(SlotBuffer(s)); }
inline const char* StrText(const StringSlot* s) { return reinterpret_cast<const char*>(SlotBuffer(s)); }
inline const uint8_t* StrBytes(const StringSlot* s) { return reinterpret_cast<const uint8_t*>(SlotBuffer(s)); }
// The text of a string as a NUL-terminated set or pattern; null without a buffer.
inline const char* StrTextOrNull(const StringSlot* s) { return StrNoBuffer(SlotBuffer(s)) ? nullptr : StrText(s); }

inline StringSlot* ResultString(uint64_t* result) { return reinterpret_cast<StringSlot*>(result); }
inline void ClearResultString(uint64_t* result) {
  if (result != nullptr) result[kBuiltinStringLength] = 0;
}
inline void SetResultInt(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
}
inline void SetResultFloat(uint64_t* result, double value) {
  if (result != nullptr) __builtin_memcpy(&result[kBuiltinScalar], &value, 8);
}
// The result string given n bytes of room: length n, a buffer of n + 1
// bytes whose byte n is NUL; null (and length 0) when it cannot be had.
char* StoreRoom(StringSlot* slot, uint64_t n);
// Gives the string a chunk of exactly n + 1 bytes (made when it has none)
// that keeps its first bytes; the length is not changed. The text, or null
// when no chunk could be had.
char* SizeChunk(StringSlot* s, uint64_t n);
inline void StoreResult(uint64_t* result, const char* text, uint64_t n) {
  if (result != nullptr) BuiltinStoreString(ResultString(result), text, n);
}

// Builds a converted text in a scratch block of room bytes through
// write(scratch), which gives the length, and stores it into the
// destination string; source and destination may therefore be one
// variable. A result that would pass the string limit leaves the
// destination empty.
template <typename Write>
void ConvertInto(StringSlot* destination, uint64_t room, Write&& write) {
  if (room >= kStrLengthLimit) {
    BuiltinStoreString(destination, "", 0);
    return;
  }
  char* scratch = static_cast<char*>(PgAllocSized(static_cast<int64_t>(room + 1)));
  if (scratch == nullptr) return;
  const uint64_t n = write(scratch);
  BuiltinStoreString(destination, scratch, n);
  PgFreeSized(scratch);
}

inline uint8_t LowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }
// Bytes of the UTF-8 character that starts with lead (0xC2 to 0xDF two,
// 0xE0 to 0xEF three, 0xF0 to 0xF4 four, else one).
inline uint64_t Utf8LeadLength(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}
}  // namespace zav::strings
