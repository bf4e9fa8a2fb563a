// Little-endian field access at any byte offset of a buffer, the string
// table into which the names of an SBIN are interned, and the unbuffered
// progress byte of the object writer.
//
// Contract: the accessors move single bytes and need no alignment. A string
// table's byte 0 is always a zero byte, so offset 0 is the empty string;
// each distinct string is stored once, at the offset of its first addition,
// and new strings are appended in call order. The table's bytes come from
// the S heap and go back to it through StrTabFree, with the hash index that
// finds a string in constant time on average (its address is kept in the
// 8 bytes past `capacity`).
#pragma once

#include <cstdarg>
#include <cstdint>

namespace zav::link {

uint32_t SbinGet32(const uint8_t* buffer, uint64_t offset);
uint64_t SbinGet64(const uint8_t* buffer, uint64_t offset);
void SbinPut16(uint8_t* buffer, uint64_t offset, uint64_t value);
void SbinPut32(uint8_t* buffer, uint64_t offset, uint64_t value);
void SbinPut64(uint8_t* buffer, uint64_t offset, uint64_t value);

struct SbinStrTab {
  uint64_t data;  // the table bytes, or 0
  uint64_t size;
  uint64_t capacity;
};
static_assert(sizeof(SbinStrTab) == 24);

void StrTabInit(SbinStrTab* table);
// The offset of s in the table, adding it when new; 0 for a null or empty
// string and when the table cannot grow (the table is then unchanged).
uint32_t StrTabAdd(SbinStrTab* table, const char* s);
void StrTabFree(SbinStrTab* table);

// One unbuffered write of the byte to standard error; the write's result.
int64_t RawPutChar(uint8_t byte);

// A writer's failure on the standard error stream, after the line that
// names the object the writer reads ("WRITER: in 'x.sbin':"), which is
// printed once: *named records that it was. No line for a null object.
void SayForObject(const char* writer, const char* sbin, bool* named, const char* format, va_list ap);

}  // namespace zav::link
