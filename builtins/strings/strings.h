// The script string library: the registered built-ins through which
// scripts cut strings, search them, test and skip character sets, read and
// write numbers as text, walk UTF-8 and format values into strings.
//
// Every entry takes the call frame of exec/builtin_frame.h: the argument
// addresses, their count and the caller's result record (a string result in
// words 0 and 1, an int or float in word 3). Positions are 0-based byte
// offsets compared as unsigned numbers, so a negative one fails every bound
// test; a string of length 0 or without buffer is empty and gives the
// built-in's empty result. Nothing here reports an error: out-of-range
// arguments give the empty string, 0 or -1 as each routine's comment says.
//
// Character sets are texts in one backslash notation ("\\" backslash, "\0"
// the end of the text, "\A" line feed, "\D" carriage return, "\t" tab,
// "\B" vertical tab, "\C" case-blind from here on); each family reads the
// escapes its comment names, and skips the pairs it does not know.
#pragma once

#include <cstdint>

#include "exec/values.h"

// The entries in registration order of their families.
#define ZAV_STRING_BUILTINS(X)                                                       \
  /* integer text and character counts */                                            \
  X(s_Int2Asc) X(s_Int2Str) X(s_Len) X(b_Len)                                        \
  /* substrings, single characters, hexadecimal text */                              \
  X(s_Left) X(s_Right) X(s_RightL) X(s_Get) X(s_ExclGet) X(substr) X(b_Get)          \
  X(s_RepeatSym) X(s_Hex) X(s_One) X(s_Byte)                                         \
  /* searches */                                                                     \
  X(s_StrFind) X(s_LStrFind) X(s_RStrFind) X(s_LRStrFind) X(s_StrFindB)              \
  X(s_LStrFindB) X(s_RStrFindB) X(s_LRStrFindB) X(b_StrFind) X(s_SymFind)            \
  X(s_LSymFind) X(s_RSymFind) X(s_LRSymFind) X(s_SymFindB) X(s_LSymFindB)            \
  X(s_RSymFindB) X(s_LRSymFindB) X(b_SymFind) X(b_SkipSymbols)                       \
  /* set tests, skips and C comparisons */                                           \
  X(s_CheckSymbols) X(s_CheckSymbolsNm) X(s_CheckSymbolsL) X(s_SkipSymbols)          \
  X(s_LSkipSymbols) X(s_LSkipSymbolsB) X(strcmp) X(strncmp) X(strcasecmp)            \
  X(strncasecmp)                                                                     \
  /* UTF-8 */                                                                        \
  X(s_Sym2Int) X(s_Utf32) X(s_Utf32z) X(s_Utf8) X(s_SymLen) X(s_P) X(U)              \
  /* formatting */                                                                   \
  X(s_Print) X(s_print) X(s_QuoteAdd) X(s_Relaxed) X(s_SetFormat)                    \
  /* numbers from text, float words and lengths */                                   \
  X(s_ReadInt) X(s_LReadInt) X(s_ReadHex) X(s_LReadHex) X(s_ReadFloat) X(Float2Dbl)  \
  X(Dbl2Float) X(strlen) X(bytelen) X(bytelenV)                                      \
  /* splitting, joining and trimming */                                              \
  X(explode) X(implode) X(trim)                                                      \
  /* bounded comparisons */                                                          \
  X(s_StrCmp) X(s_LStrCmp) X(s_LStrCmpSym) X(s_RStrCmp) X(s_LRStrCmp)                \
  /* in-place editing */                                                             \
  X(s_DelRightL) X(s_DelRight) X(s_Del) X(s_Replace) X(s_Insert) X(s_RetInsert)      \
  X(s_SymLeave) X(s_SymReplace)                                                      \
  /* case conversion */                                                              \
  X(s_UCase) X(s_LCase) X(s_WCase) X(s_SCase) X(s_XCase) X(s_UCaseO) X(s_LCaseO)     \
  X(s_WCaseO) X(s_SCaseO) X(s_XCaseO) X(s_UCaseU) X(s_LCaseU)

namespace zav::strings {

// The lengths of the pieces a split finds, in order (string_split.cpp):
// five in place, then a list on the S heap; grows counts the times the
// list was made larger.
struct PieceLengths {
  static constexpr uint64_t kLocal = 5;
  uint64_t local[kLocal];
  uint64_t* list = nullptr;
  uint64_t count = 0;
  uint64_t room = kLocal;
  uint64_t grows = 0;

  PieceLengths() = default;
  PieceLengths(const PieceLengths&) = delete;
  PieceLengths& operator=(const PieceLengths&) = delete;
  ~PieceLengths();
  void Add(uint64_t length);
  const uint64_t* Data() const { return list != nullptr ? list : local; }
};

}  // namespace zav::strings

#define ZAV_DECLARE_STRING_BUILTIN(name) \
  ZAV_ENTRY int64_t Bi_##name(uint64_t* const* args, int64_t count, uint64_t* result);

extern "C" {
ZAV_STRING_BUILTINS(ZAV_DECLARE_STRING_BUILTIN)
}
