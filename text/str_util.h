// The text support class TStrUtil: C-string and memory primitives, word
// matching and delimiter lists, escape-set skips and splits, the number
// readers and the exact decimal-to-double conversion, with the character
// helpers under them.
//
// Texts are NUL-terminated byte strings (UTF-8 where it matters). A text
// cursor is the address of a byte pointer into such a text: a method reads
// from the position it holds and moves it only where its comment says so.
// Results are signed 64-bit; counts are unsigned 64-bit.
//
// Number modes. A TStrUtil carries one field, NumMode, that changes how the
// number readers work: 0 default ("0x" prefix, leading-zero octal, suffix
// letters h/b/o), 1 hexadecimal digits without prefix or suffix, 2 decimal
// integers, 4 octal digits without prefix or suffix, 10 typed results (the
// integer slot receives 1 for an integer and 2 for a floating-point number,
// the value slot the integer or the double). A reader reads the mode of the
// object it is called on once, on entry, and carries it through the call.
//
// The shared instances g_StrUtil and AuxStrUtil are const and keep mode 0
// for ever, so that no thread can change the mode another thread converts
// with. A caller that needs another mode for one conversion makes an
// instance of its own for that call: TStrUtil(1).StrToNumber(...) reads
// hexadecimal. StrToDouble reads in typed mode without touching the mode of
// its object. An instance owned by one object or one function (a member or a
// local) may have its NumMode set before each read, as its owner likes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// The list argument of TStrUtil::MatchWord that asks for a case-insensitive
// comparison of the whole rest of the text (the integer 1 in place of a
// pointer).
inline const char* const kMatchWordFold = reinterpret_cast<const char*>(uintptr_t{1});

// One piece of a text split by TStrUtil::SplitToList: an S-heap block of
// four 64-bit fields, reached through the list's first record.
struct StrPiece {
  uint64_t piece;    // string variable: the text address of the piece's chunk
  uint64_t unused;   // stays 0
  StrPiece* next;    // the following piece, null in the last one
  StrPiece* prev;    // the preceding piece, null in the first one
};
static_assert(sizeof(StrPiece) == 32);
static_assert(offsetof(StrPiece, unused) == 8 && offsetof(StrPiece, next) == 16 &&
              offsetof(StrPiece, prev) == 24);

class TStrUtil {
 public:
  // The number-reading mode (see the top of this header).
  int64_t NumMode;

  constexpr TStrUtil() : NumMode(0) {}
  constexpr explicit TStrUtil(int64_t mode) : NumMode(mode) {}

  // ---- Lengths and copies ------------------------------------------------

  // Bytes before the NUL; 0 for null.
  int64_t StrLen(const char* text) const;
  // UTF-8 characters: a lead byte counts one and steps over its
  // continuation bytes unexamined (never past the NUL: a text cut inside a
  // sequence counts that sequence as one); a stray continuation byte or a
  // byte 0xF8 and up counts one and ends the count. 0 for null.
  int64_t StrLenU(const char* text) const;
  // 16-bit units before the zero unit; 0 for null.
  int64_t StrLenW(const uint16_t* text) const;
  // Copies source with its NUL; a null source makes dest the empty text.
  void StrCpy(char* dest, const char* source) const;
  // Appends source (with its NUL) at dest's NUL; a null source changes nothing.
  void StrCat(char* dest, const char* source) const;
  // Widens each byte to a 16-bit unit, the zero included; null stores one zero unit.
  void StrCpyToW(uint16_t* dest, const char* source) const;
  // Stores the low byte of each unit up to and including the all-zero unit
  // (0x0100 stores a zero byte and the copy goes on); null stores one zero byte.
  void StrCpyFromW(char* dest, const uint16_t* source) const;

  // ---- Memory blocks (no overlap handling beyond each rule) ---------------

  void MemCopy(void* dest, const void* source, uint64_t count) const;
  void MemCopyDw(void* dest, const void* source, uint64_t count) const;
  void MemCopyDwNegAlpha(void* dest, const void* source, uint64_t count) const;
  // Copies count 32-bit words, exchanging bytes 0 and 2 of each.
  void MemCopyDwExchgRB(void* dest, const void* source, uint64_t count) const;
  // For i = 0 .. n-1 in order: p[n - i] = p[-i] (the n bytes ending at p go
  // to the n bytes after p, the last byte first).
  void MemCopyBack(char* p, uint64_t n) const;
  // For j = n-1 down to 0: p[j + d] = p[j] (n bytes move d bytes up).
  void MemCopyBackOff(char* p, int64_t d, uint64_t n) const;
  // 1 when the count bytes are equal (also for count 0), else 0; no order.
  int64_t MemCmp(const void* a, const void* b, uint64_t count) const;
  void FillMem(void* dest, uint8_t value, uint64_t count) const;
  void FillMemDw(void* dest, uint32_t value, uint64_t count) const;
  // Stores the low 32 bits of value into count 32-bit words (4-byte units).
  void FillMemQw(void* dest, uint64_t value, uint64_t count) const;
  void ZeroMem(void* dest, uint64_t count) const;

  // ---- Other helpers ------------------------------------------------------

  // 1 when the next n bytes at the cursor all belong to set (a plain list of
  // bytes; NUL never belongs): the cursor is left on the last byte tested.
  // 0 otherwise, the cursor on the first non-member. n = 0 sets no limit
  // (the walk ends at the first non-member, at the latest the NUL: 0).
  int64_t AllCharsIn(const char** cursor, const char* set, uint64_t n) const;
  // Writes value in base (2 or more) with an "h" suffix for 16 and "b" for 2
  // after first filling 9 bytes with spaces; no NUL. Returns the characters
  // written (digits plus suffix).
  int64_t NumToStrSuffix(uint64_t value, uint64_t base, char* buffer) const;
  // Collapses runs of set's first character to one (dropping a leading
  // run), stops at the NUL (null stop list) or at a stop-list match ("\0"
  // the NUL, "\\" a backslash), and cuts one trailing member of set. 0.
  int64_t StrSqueeze(char* text, const char* set, const char* stop) const;
  // Copies source up to its first stop character ("\0" NUL, "\d"/"\D" CR,
  // "\a"/"\A" LF, "\\" backslash, other escapes nothing, plain bytes
  // themselves; the NUL always stops) into a new chunk string that *var then
  // holds (its old text is not freed). Returns the bytes copied.
  int64_t StrCopyUntil(uint64_t* var, const char* source, const char* stop) const;

  // ---- Word matching and character searches -------------------------------

  // Does the text at the cursor begin with word, and what follows it?
  // list: null (the whole rest must equal word), kMatchWordFold or "\C" (the
  // same, case-insensitive), or a delimiter list ("\0" end, "\\" backslash,
  // "\C" fold from here on, "\S" space rule, "\D" CR, "\A" LF, other escapes
  // ignored, characters of 1 to 4 bytes themselves). 1 matched (the cursor
  // moves past the word), 2 the word matched but no delimiter or end
  // follows, 3 the text or a delimiter came before the word ended, -(k+1)
  // first difference k bytes on.
  int64_t MatchWord(const char** cursor, const char* word, const char* list) const;
  // Compares the n bytes at the cursor with word (exact == 1: as they are,
  // else A-Z folded on both sides). 1 equal and word n bytes long (cursor
  // moves n), 2 word shorter, 3 word longer, -(k+1) difference at k.
  int64_t CmpPrefix(const char** cursor, const char* word, uint64_t n, int64_t exact) const;
  // The next position (in UTF-8 characters) where word occurs; fold == 1
  // folds case. 1 with the cursor on the match, 0 with the cursor on the NUL.
  int64_t FindWord(const char** cursor, const char* word, int64_t fold) const;
  // As FindWord, testing at most n positions; 0 leaves the cursor where the
  // search stopped.
  int64_t FindWordN(const char** cursor, const char* word, uint64_t n, int64_t fold) const;
  // Searches backward byte by byte down to bound; 0 with the cursor on bound.
  int64_t FindWordBack(const char* bound, const char** cursor, const char* word,
                       int64_t fold) const;
  // As FindWordBack with at most n positions when fold == 1; otherwise
  // exactly FindWordBack.
  int64_t FindWordBackN(const char* bound, const char** cursor, const char* word, int64_t n,
                        int64_t fold) const;
  // Searches forward for word followed by a delimiter of list, before the
  // first character of list (read as a character set) or the end.
  int64_t FindWordBefore(const char** cursor, const char* word, const char* list) const;
  // Moves the cursor to the first member of set (CharInSet); 0 at the NUL
  // when set does not name it.
  int64_t FindSetChar(const char** cursor, const char* set) const;
  // Examines n bytes, not stopping at the NUL; 0 leaves the cursor n on.
  int64_t FindSetCharN(const char** cursor, const char* set, uint64_t n) const;
  // Examines the cursor's byte and those before it down to bound; 0 leaves
  // the cursor unchanged.
  int64_t FindSetCharBack(const char* bound, const char** cursor, const char* set) const;
  // The byte c (NUL allowed) among the next n bytes; 0 leaves the cursor.
  int64_t FindCharN(const char** cursor, uint8_t c, uint64_t n) const;

  // ---- Escape sets: skipping, testing, splitting --------------------------

  // Moves the cursor forward over members of set (null: spaces only).
  void SkipSetChars(const char** cursor, const char* set) const;
  // The same over at most n bytes ("\0" makes the NUL a member here).
  void SkipSetCharsN(const char** cursor, const char* set, uint64_t n) const;
  // Moves the cursor backward over members while it lies above bound.
  void SkipSetCharsBack(const char* bound, const char** cursor, const char* set) const;
  // Steps over bytes of skip (plain) and tells whether a byte of list ("\0"
  // the end, "\\" backslash), or with a null list the end, follows.
  int64_t CheckAfterSkip(const char* text, const char* skip, const char* list) const;
  // 1-based offset just past the element of set that matches c; 0 for none.
  int64_t SetCharPos(uint8_t c, const char* set) const;
  // Splits text at bytes of delims (plain) into pieces until a terminator
  // (terms: "\0", "\\", other escapes their letter; null: the NUL). Always
  // at least one record.
  StrPiece* SplitToList(const char* text, const char* delims, const char* terms) const;
  // Frees every record and its chunk; null is ignored.
  void FreePieceList(StrPiece* first) const;

  // ---- Number readers ---------------------------------------------------

  // Reads the number at the cursor up to the first character of delims (a
  // CharInSet text; null means "\0"). 0 on success with the result in the
  // slots and the cursor after the number (on a suffix letter, or on the
  // delimiter); otherwise a positive position of the offending character,
  // the slots untouched. value (8 bytes, may be null) takes a double, or in
  // typed mode the integer.
  int64_t StrToNumber(const char** cursor, const char* delims, int64_t* ival,
                      void* value) const;
  // Reads the number that ends at E = text + length: E is one past a "0x"
  // or leading-zero number; any other number ends on E when E holds a
  // digit or a suffix letter, and before E when the mode (1, 2, 4) gives
  // the base. No cursor of the caller moves.
  int64_t ScanNumber(const char* text, uint64_t length, int64_t* ival, void* value) const;
  // Reads the number at the cursor as a double (typed mode for this call
  // only; the object's NumMode is left alone). A non-number stores 0.0.
  // An integer form is read at its own value, never wrapped.
  int64_t StrToDouble(const char** cursor, const char* delims, double* out) const;
  // For a text that StrToNumber read as an integer in this object's mode:
  // 0 when the number fits 64 bits (a decimal one the signed range; "0x",
  // octal and suffix forms any 64-bit pattern), 1 when the reading wrapped.
  // exact (may be null) takes the number's own value as a double.
  int64_t IntegerFit(const char* text, const char* delims, double* exact) const;
  // The last stage of the readers: checks and converts the token at the
  // cursor. detect 1: end is the token's last character (or, when the mode
  // forces the base, the delimiter after it); detect 0: end is one past the
  // digits, already checked for base. 0 on success (cursor moved), else the
  // offending character's position counted with the removed sign.
  int64_t ConvertNumber(const char** cursor, const char* end, int64_t base, int64_t negative,
                        int64_t detect, int64_t* ival, void* value) const;
};
static_assert(sizeof(TStrUtil) == 8, "TStrUtil holds NumMode only, no method table");

// The process-wide instances: mode 0, never changed (see the top).
extern const TStrUtil g_StrUtil;
extern const TStrUtil AuxStrUtil;

// ---- Character helpers ----------------------------------------------------

// 1 when c belongs to the character-set text set: "\0" NUL, "\d"/"\D" CR,
// "\a"/"\A" LF, "\t" tab, "\B" vertical tab, a backslash and any other
// byte that byte; every other byte itself.
int64_t CharInSet(uint8_t c, const char* set);
// Steps the cursor (not on the NUL) over one UTF-8 character by its lead
// byte; stops on a NUL inside the sequence. 1 when a further character
// follows, 0 when the cursor is on the NUL.
int64_t Utf8Next(const char** cursor);
// A-Z to lower case, 0xD1 to 0xD0, every other byte unchanged.
uint8_t FoldCaseByte(uint8_t b);
// Writes cp as UTF-8 and a NUL into out (5 bytes); the bytes before the
// NUL, or 0 (nothing written) for cp >= 0x200000.
int64_t Utf8Encode(uint64_t cp, char* out);

// ---- Number conversion core -------------------------------------------------

// The value of a digit character for every base (validates nothing).
uint8_t HexDigitValue(uint8_t c);
// The correctly rounded double (nearest, ties to even) of int_digits "."
// frac_digits times 10^exp10; never negative. The digits are validated
// decimal characters.
double DecimalToDouble(const char* int_digits, uint64_t int_count, const char* frac_digits,
                       uint64_t frac_count, int64_t exp10);

}  // namespace zav
