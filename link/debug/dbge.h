// DBGE, the debug section that ends an SBIN object and a linked SBIN:
// code offsets mapped to source lines, the functions that occupy the code
// and the variables of each function with their frame offsets and type
// classes. The object writer builds it with WriteDbgeSection from the
// compiler's record stream (the debug side file) and the object's symbols.
//
// Contract: every integer is little-endian and every part lies back to back
// with no padding: the 40-byte header, the line rows (8 bytes, sorted by
// code offset), the function rows (20 bytes, sorted by start), the variable
// rows (20 bytes, in stream order) and the string pool, whose first string
// is the path of the file that carries the section. The structs are the
// host view of the records; the file bytes are read and written through
// the codecs below, never by a cast. Code offsets are from the start of the
// code part of the carrying file, name offsets from the start of the pool.
// A reader maps a code offset to the last line row and to the last function
// row at or below it (the function row rejected when its size is nonzero
// and the offset lies at or past its end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/sbin_format.h"

namespace zav::link {

constexpr uint32_t kDbgeMagic = 0x45474244;  // "DBGE"
constexpr uint32_t kDbgeVersion = 2;
constexpr uint32_t kDbgeOldVersion = 1;      // the record streams joined by old links

constexpr size_t kDbgeHeaderBytes = 40;
constexpr size_t kDbgeLineRowBytes = 8;
constexpr size_t kDbgeFuncRowBytes = 20;
constexpr size_t kDbgeVarRowBytes = 20;
constexpr size_t kDbgeV1HeaderBytes = 16;

// The only variable kind written.
constexpr uint8_t kDbgeVarKind = 1;

struct DbgeHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t lineOff;  // always 40
  uint32_t lineCount;
  uint32_t funcOff;  // lineOff + 8 * lineCount
  uint32_t funcCount;
  uint32_t varOff;   // funcOff + 20 * funcCount
  uint32_t varCount;
  uint32_t poolOff;  // varOff + 20 * varCount
  uint32_t poolSize;
};
static_assert(sizeof(DbgeHeader) == kDbgeHeaderBytes);
static_assert(offsetof(DbgeHeader, version) == 4);
static_assert(offsetof(DbgeHeader, lineOff) == 8);
static_assert(offsetof(DbgeHeader, lineCount) == 12);
static_assert(offsetof(DbgeHeader, funcOff) == 16);
static_assert(offsetof(DbgeHeader, funcCount) == 20);
static_assert(offsetof(DbgeHeader, varOff) == 24);
static_assert(offsetof(DbgeHeader, varCount) == 28);
static_assert(offsetof(DbgeHeader, poolOff) == 32);
static_assert(offsetof(DbgeHeader, poolSize) == 36);

struct DbgeLineRow {
  uint32_t codeOff;  // the first instruction of a statement
  uint16_t line;
  uint16_t pad;      // 0
};
static_assert(sizeof(DbgeLineRow) == kDbgeLineRowBytes);
static_assert(offsetof(DbgeLineRow, line) == 4);
static_assert(offsetof(DbgeLineRow, pad) == 6);

struct DbgeFuncRow {
  uint32_t nameOff;   // the symbol's name
  uint32_t start;
  uint32_t size;      // 0: the extent is unknown
  uint32_t reserved;  // 0
  uint32_t srcOff;    // the function's source name; 0 when there is none
};
static_assert(sizeof(DbgeFuncRow) == kDbgeFuncRowBytes);
static_assert(offsetof(DbgeFuncRow, start) == 4);
static_assert(offsetof(DbgeFuncRow, size) == 8);
static_assert(offsetof(DbgeFuncRow, reserved) == 12);
static_assert(offsetof(DbgeFuncRow, srcOff) == 16);

struct DbgeVarRow {
  uint32_t nameOff;
  uint8_t kind;        // 1
  uint8_t typeClass;   // DbgeTypeClass
  uint16_t funcIndex;  // the function row it belongs to
  uint32_t frameOff;   // frame or data offset, low 32 bits
  uint32_t funcStart;
  uint32_t funcEnd;    // 0: none
};
static_assert(sizeof(DbgeVarRow) == kDbgeVarRowBytes);
static_assert(offsetof(DbgeVarRow, kind) == 4);
static_assert(offsetof(DbgeVarRow, typeClass) == 5);
static_assert(offsetof(DbgeVarRow, funcIndex) == 6);
static_assert(offsetof(DbgeVarRow, frameOff) == 8);
static_assert(offsetof(DbgeVarRow, funcStart) == 12);
static_assert(offsetof(DbgeVarRow, funcEnd) == 16);

// The head of an old section: the magic, version 1, the bytes of the record
// stream that follows the name, and the name's length with its zero byte.
struct DbgeV1Header {
  uint32_t magic;
  uint32_t version;
  uint32_t recordBytes;
  uint32_t nameLen;
};
static_assert(sizeof(DbgeV1Header) == kDbgeV1HeaderBytes);
static_assert(offsetof(DbgeV1Header, version) == 4);
static_assert(offsetof(DbgeV1Header, recordBytes) == 8);
static_assert(offsetof(DbgeV1Header, nameLen) == 12);

// The compiler's record stream: one leading word, then records that each
// begin with a kind word (its low 32 bits count). Named records carry a
// 50-byte head and a text of textLen bytes and one more byte; statement
// records hold their line at 16 and their code offset at 32.
constexpr uint64_t kDgStreamLead = 8;
constexpr uint32_t kDgGlobalRecord = 10;
constexpr uint32_t kDgFuncRecord = 13;
constexpr uint32_t kDgVarRecord = 14;
constexpr uint64_t kDgNamedHead = 50;
constexpr uint64_t kDgNamedTextLenAt = 48;
constexpr uint64_t kDgStatementBytes = 40;
constexpr uint64_t kDgLineAt = 16;
constexpr uint64_t kDgCodeOffAt = 32;
constexpr uint64_t kDgLineLimit = 0x0FFFFFFF;

void EncodeDbgeHeader(const DbgeHeader& h, uint8_t* out);
void EncodeDbgeLineRow(const DbgeLineRow& r, uint8_t* out);
void EncodeDbgeFuncRow(const DbgeFuncRow& r, uint8_t* out);
void EncodeDbgeVarRow(const DbgeVarRow& r, uint8_t* out);
// False unless the bytes hold a whole header with the magic, version 2 and
// the line and function tables not beyond the pool.
bool DecodeDbgeHeader(const uint8_t* bytes, size_t length, DbgeHeader* h);
DbgeLineRow DecodeDbgeLineRow(const uint8_t* in);
DbgeFuncRow DecodeDbgeFuncRow(const uint8_t* in);
DbgeVarRow DecodeDbgeVarRow(const uint8_t* in);

// Appends one version-2 section at the current position of the link handle
// out (descriptor + 1). records, recordsLen: the whole side file;
// objectPath: the path of the file being written (the pool's first
// string); codeSize: the module's code bytes; symbols, symbolCount: the
// object's symbol records as written (32 bytes each); strtab, strtabSize:
// its string table. A pointer below 4096 is absent: no records, no
// symbols, no table, an empty path. The bytes appended when the section
// was written; 0 when nothing was written because a work table could not
// be had (the file stays an object without a section); -1 when a write
// failed or fell short, so the file is incomplete.
int64_t WriteDbgeSection(int64_t out, const uint8_t* records, uint64_t recordsLen,
                         const char* objectPath, uint64_t codeSize, const uint8_t* symbols,
                         uint64_t symbolCount, const uint8_t* strtab, uint64_t strtabSize);

// Sets the debug flag in the header and writes the header again at offset
// 0 of out, leaving the position where it was. 1, or -1 when a seek or the
// write failed.
int64_t MarkSbinDebugSection(int64_t out, SbinHeader* header);

// The index of the last of count rows (stride bytes each, sorted by the u32
// at keyOff) whose key is at or below value, unsigned; -1 when none.
int64_t DbgeFindFloor(const uint8_t* rows, uint64_t count, uint64_t stride, uint64_t keyOff,
                      uint32_t value);
// Stable ascending sort of the rows by the u32 at keyOff, through one
// scratch buffer; false, the rows unchanged, when that buffer cannot be
// had or the key does not lie inside the row.
bool DbgeSortRows(uint8_t* rows, uint64_t count, uint64_t stride, uint64_t keyOff);
// The type class of a variable from its type code and its indirection
// level (bits 16 and up) with its pointee type (low 16 bits).
uint8_t DbgeTypeClass(uint64_t typeCode, uint64_t levelAndPointee);
// 1 when the two C strings hold the same bytes, else 0.
int DbgeStrEqual(const char* a, const char* b);

}  // namespace zav::link
