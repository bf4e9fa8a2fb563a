// The common prelude functions and the base-class method tables of the
// prelude, with the small shims beside them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/str_util.h"

extern "C" {

// ===========================================================================
// Common prelude functions
// ===========================================================================

// The byte size of a value of compiler type code t.
uint64_t PreludeTypeSize(uint64_t t);
// Bytes before the NUL (the text must not be null).
uint64_t PreludeStrLen(const char* text);
uint64_t PreludePlaceholder2(uint64_t, uint64_t);
uint64_t PreludePlaceholder7(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
uint64_t PreludePlaceholder4(uint64_t, uint64_t, uint64_t, uint64_t);
uint64_t PreludePlaceholder3(uint64_t, uint64_t, uint64_t);
uint64_t PreludePlaceholder0a();
uint64_t PreludePlaceholder0b();
uint64_t PreludePlaceholder0c();

}  // extern "C"

namespace zav {

// The object form the prelude's base-class bodies work on: every engine
// object keeps its method table in its second word.
struct PreludeObject {
  uint64_t Word0;          // the object's first word (not touched here)
  const void* const* MethodTable;
  uint64_t Fields[4];      // zeroed by PreludeObjectInit
  uint8_t* Items;          // item array of 40-byte items
  uint64_t WidthCode;      // set by PreludeSetWidthCode
};
static_assert(offsetof(PreludeObject, MethodTable) == 8);
constexpr uint64_t kPreludeItemSize = 40;

// Method tables of the prelude's base classes, as this module builds them:
// the 25-slot general base, the two-slot base of the directory search and
// the expression-parser base (26 slots; null where the prelude supplies no
// body: slots 1, 16, 17, 19 to 21, 23 and 24).
extern const void* const PreludeBaseTable[25];
extern const void* const PreludeSecondBaseTable[2];
extern const void* const PreludeParserSlotPair[2];
extern const void* const PreludeExprParserTable[26];

}  // namespace zav

extern "C" {

void PreludeObjectInit(zav::PreludeObject* self, const void* const* table);
uint64_t PreludeFreeSelf(zav::PreludeObject* self, uint64_t unused);
uint8_t* PreludeItems(const zav::PreludeObject* self);
uint8_t* PreludeItemAt(const zav::PreludeObject* self, uint64_t i);
uint64_t PreludeSetWidthCode(zav::PreludeObject* self, uint64_t v);
void PreludeEmpty0a();
void PreludeEmpty0b();
void PreludeEmpty1(uint64_t);
void PreludeEmpty2(uint64_t, uint64_t);
void PreludeEmpty3(uint64_t, uint64_t, uint64_t);
// The scanner-hook trio: the scanner record's hook word, handed back in the
// calling thread's second result word (ThreadContext offset 0x20).
uint64_t PreludeScannerHook(const void* scanner);
uint64_t PreludeScannerHook2(const void* scanner);
uint64_t PreludeScannerHook3(const void* scanner);
// Where the scanner record keeps its hook word (the scanner fixes it).
extern volatile uint64_t PreludeScannerHookOffset;

// ===========================================================================
// Small shims
// ===========================================================================

// Byte after byte, first to last (an overlapping forward copy repeats the
// first bytes); nothing for a null pointer. 0.
uint64_t CopyBytes(void* dest, const void* source, uint64_t n);
uint64_t CopyWords(void* dest, const void* source, uint64_t n);
uint64_t CopyWordsAlt(void* dest, const void* source, uint64_t n);
uint64_t CopyWordsAlt2(void* dest, const void* source, uint64_t n);
uint64_t MemFill(void* dest, uint64_t value, uint64_t n);
uint64_t Fill32(void* dest, uint64_t value, uint64_t n);
uint64_t Fill32Alt(void* dest, uint64_t value, uint64_t n);
uint64_t Fill32Alt2(void* dest, uint64_t value, uint64_t n);
uint64_t FillBytes(void* dest, uint64_t value, uint64_t n);
uint64_t CStrLen(const char* text);
uint64_t CStrLenOf(const char* text);
uint64_t StrCopyZ(char* dest, const char* source);
uint64_t StrAppend(char* dest, const char* source);

// Markers compare up to their first backslash.
int64_t SeekToMarker(const char** cursor, const char* marker);
int64_t FindMarker(const char** cursor, const char* marker, uint64_t unused);
int64_t SeekToMarkerN(const char** cursor, const char* marker, uint64_t n);
int64_t SeekBackToChar(const char* limit, const char** cursor, const char* marker);
int64_t MatchAtCursor(const char** cursor, const char* text, uint64_t n, uint64_t unused);
int64_t ReadDecimalAt(const char** cursor, uint64_t unused, int64_t* type, int64_t* value);
int64_t ReadDecimalValue(const char** cursor, uint64_t second, int64_t* value, uint64_t unused);
int64_t ReadDecimalPresent(const char** cursor);

uint64_t CallFn0(const void* fn);
uint64_t CallFn1(const void* fn, uint64_t a1);
uint64_t CallFn2(const void* fn, uint64_t a1, uint64_t a2);
uint64_t CallFn3(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3);
uint64_t CallFn4(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4);
uint64_t CallFn5(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5);
uint64_t CallFn6(const void* fn, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                 uint64_t a6);

// Prints "MessageBox: %s\n" with the text; 0. The Alt forms are the second
// shim module's copies.
uint64_t MessageBox(uint64_t owner, const char* text, uint64_t caption, uint64_t type);
uint64_t MessageBoxAlt(uint64_t owner, const char* text, uint64_t caption, uint64_t type);
void PrintDlError();
// "c1c2:" then 16 lowercase hex digits and a newline, one 20-byte write.
uint64_t TraceHexLine(uint64_t c1, uint64_t c2, uint64_t value);
uint64_t WriteStdoutRaw(const char* text, uint64_t n);
void* ScratchPage();
void* ScratchPageAlt();
uint64_t PageSizeConst(uint64_t unused);
uint64_t ShimPlaceholder1(uint64_t);
uint64_t ShimPlaceholder2(uint64_t, uint64_t);
void ShimEmpty();
void ShimModuleStart();
void ShimModuleStartAlt();

}  // extern "C"
