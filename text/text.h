// The engine's text support: the class TStrUtil with its C-string and
// memory primitives, word matching and delimiter lists, escape-set skips and
// splits, the number readers and the exact decimal-to-double conversion,
// plus the character helpers under them. Below them (each section says
// more): the runtime's printf family with its format records; the
// whole-file readers and path tests; the file API of handles, the line
// readers and memory files; the print built-ins and the script print
// format; the common prelude functions and the small shims.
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
  int64_t StrToDouble(const char** cursor, const char* delims, double* out) const;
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

// ===========================================================================
// Formatted output: the runtime's own printf family
// ===========================================================================
//
// The format language looks like C's but is the engine's own: literal text,
// "%" directives of one letter (length letters h, hh, l, z, j, t are read and
// ignored; a length letter turns d into i), and an optional group in single
// quotes written directly behind a directive: "%h'<6'" at least six hex
// digits, "%d'>2'" the last two characters, "%f'...3'" three fraction digits,
// "%r-'10'" ten minus signs, "%m'80'" at most 79 characters into a string.
// d and u are unsigned, i and 6 signed, Q unsigned, h/X hex in small
// letters, H/x hex in capitals, b/B binary, o/O octal, s a text, f and e a
// double (digits cut, never rounded), R eight bytes as text, q a quote.
//
// Every argument is one 64-bit slot: C++ callers of the variadic entry
// points pass integers as 64-bit values (int64_t, uint64_t, pointers) and
// floating-point values as double.

namespace zav {

// The kind of the piece that a format record holds ready for FmtOut.
enum FmtPieceKind : uint64_t {
  PieceNone = 0,
  PieceInt = 1,       // integer text ending at the integer anchor, Lead characters
  PieceFixed = 2,     // float text in fixed layout around the float anchor
  PieceExp = 3,       // float text in exponent layout around the float anchor
  PieceText = 4,      // TextLen characters at Text; all ones: up to the NUL
  PieceSpan = 5,      // exactly TextLen characters at Text
  PieceFill = 6,      // the character at Text, TextLen times
  PieceInline = 7,    // the bytes of the Text field itself, up to a zero byte, at most 8
  PieceLimit = 8,     // nothing: a limit directive waits for its group
  PieceNoForm = 9,    // the %S directive's piece, which has no output form
  PieceFixedSep = 10, // as PieceFixed, then one space
};

// A sink hook: receives every piece (context, text, length).
typedef void (*FmtHook)(uint64_t context, const char* text, uint64_t length);

// The format state record of one printf call (128 bytes of fields, then the
// 200-byte digit area). The script-level format interpreter fills it the
// same way, so the layout is fixed.
struct FmtState {
  uint64_t MaxWidth;    // integer pieces keep at most this many rightmost characters; 0 none
  uint64_t MinDigits;   // integer pieces are filled with '0' on the left to this many
  uint64_t Precision;   // fraction digits of float pieces (the drivers use 7 for 0)
  uint64_t Lead;        // integer: converter count; float: characters up to and with the point
  uint64_t Trail;       // float: characters after the point
  uint64_t Repeat;      // times the piece is emitted; FmtOut sets it back to 1
  uint64_t Kind;        // FmtPieceKind of the ready piece
  uint64_t Text;        // text pointer, or the inline bytes of PieceInline
  uint64_t TextLen;     // text length (all ones: to the NUL); PieceFill: the count
  int64_t Handle;       // file sink; 0 none
  uint64_t Written;     // characters emitted by the string and file sinks
  uint64_t Capacity;    // most characters the string sink may hold; 0 unbounded
  FmtHook Hook;         // called with every piece in addition to the sinks; 0 none
  uint64_t HookCtx;     // context handed to Hook
  char* BigBuf;         // 4000-byte digit buffer (a sized page block), made on demand
  char* OutBuf;         // string sink; 0 none
  char Digits[200];     // the record's own digit area
};
static_assert(sizeof(FmtState) == 328);
static_assert(offsetof(FmtState, Repeat) == 40 && offsetof(FmtState, Kind) == 48 &&
              offsetof(FmtState, Text) == 56 && offsetof(FmtState, Handle) == 72 &&
              offsetof(FmtState, Written) == 80 && offsetof(FmtState, Capacity) == 88 &&
              offsetof(FmtState, Hook) == 96 && offsetof(FmtState, BigBuf) == 112 &&
              offsetof(FmtState, OutBuf) == 120 && offsetof(FmtState, Digits) == 128);

// Digit-area geometry: the integer anchor is the last byte of the area in
// use, the float anchor byte 100 of Digits or byte 2000 of BigBuf.
constexpr uint64_t kFmtDigitsSize = 200;
constexpr uint64_t kFmtDigitsFloatAnchor = 100;
constexpr uint64_t kFmtBigBufSize = 4000;
constexpr uint64_t kFmtBigBufFloatAnchor = 2000;
// A float above this magnitude is laid out in BigBuf.
constexpr double kFmtBigFloat = 1e14;

// The format engine's own text-support object (decimal number mode).
extern const TStrUtil FmtStrUtil;

}  // namespace zav

extern "C" {

// ---- Directive letters and integer converters -----------------------------
// The converters write backwards: the last character at position, earlier
// ones before it; they return the count and store no NUL.

// Reads the length letters and the conversion letter behind position (the
// "%"); stores the letter (d as i after a length letter, h for a lone h or
// hh before any other letter) and returns the character before it.
const char* FmtParseSpec(const char* position, char* conversion);
int64_t FmtDecimal(int64_t value, char* position, int64_t unused);
int64_t FmtDecimalFromPtr(const uint64_t* value, char* position, int64_t is_signed);
// code 16 hex small, 250 hex capitals, otherwise the radix (2..36).
int64_t FmtHex(uint64_t value, uint64_t code, char* position);
// code 247 hex small, 248 hex capitals, 246 radix 16, 245 radix 2,
// otherwise the radix.
int64_t FmtHexEx(uint64_t value, uint64_t code, char* position);
// The value of the decimal digits at the start of text (0 for none).
uint64_t FmtParseDecimal(const char* text);

// ---- Floating point --------------------------------------------------------

// The exact decimal digits of *value around anchor, cut at precision (low
// 16 bits; fixed at most 1400, exponent at most 999); form 0 fixed, else
// exponent with a four-digit exponent. Returns lead << 16 | trail: lead the
// characters up to and with the point, trail those after it. The caller
// gives the room: fixed 310 before the anchor and max(8, digits + 1) from
// it; exponent 3 before and digits + 7 from it.
uint64_t FmtFloat(const double* value, char* anchor, uint64_t precision, uint64_t form);
double FmtAbs(double value);

// ---- Format records and sinks ------------------------------------------------

// A record with every field before Digits zero except Repeat = 1; never null.
zav::FmtState* FmtAcquireState();
// Gives the record back (and frees its BigBuf).
void FmtReleaseState(zav::FmtState* state);
// Emits the ready piece Repeat times to the hook and to the string sink, or
// else the file sink; then Repeat is 1 again.
void FmtOut(zav::FmtState* state);

// ---- The printf entry points -----------------------------------------------

// Each returns Written: the characters handed to the string or file sink.
// PrintfStdout sends "Content-type: text/html\n\n" once per process first
// while CgiMode is 1; with StdoutHook set, standard output goes to the hook.
int64_t PrintfStdout(const char* format, ...);
// Handle 0 writes nothing; no handle is translated to standard output. A
// fill count may be v ("%r 'v'"): the next argument.
int64_t PrintfHandle(int64_t handle, const char* format, ...);
// Stores the text and a NUL after every piece into destination; the caller
// sizes it, or bounds the text with "%m'N'" (at most N - 1 characters).
int64_t PrintfToString(char* destination, const char* format, ...);
// The argument-block forms that generated code uses: block holds every
// argument of the call in 8-byte slots, the fixed parameters first.
int64_t PrintfStdoutArgs(const uint64_t* block);
int64_t PrintfHandleArgs(const uint64_t* block);
int64_t PrintfToStringArgs(const uint64_t* block);

// Process-wide words of formatted output. CgiMode 1: standard output carries
// a CGI response (nothing in the engine sets it). CgiHeaderSent: 1 once the
// header went out (or a script sent its own), 2 while it is being sent;
// never cleared. StdoutHook: when set, takes standard output over from
// descriptor 1 (context 0).
extern volatile int64_t CgiMode;
extern volatile int64_t CgiHeaderSent;
extern zav::FmtHook volatile StdoutHook;

// ===========================================================================
// Whole-file readers and path tests
// ===========================================================================
//
// A name that begins with "." is taken relative to the executable's folder.
// The name "mem://" (any letter case), its NUL, an 8-byte address and an
// 8-byte size names a buffer already in memory, which is returned as it is.

// The whole file and a NUL in a zero-filled buffer (mode 0: an S-heap block
// of size + 2 bytes; otherwise a page block): *size_slot = bytes read + 1.
// Null when the file cannot be opened (*size_slot = the error number) or a
// read fails (*size_slot unchanged).
char* PgReadFileToBuf(const char* name, int64_t* size_slot, int64_t mode);
char* ReadFileToBuf(const char* name, int64_t* size_slot);
char* ReadFileToBufAlt(const char* name, int64_t* size_slot);
char* ReadFileToBufS(const char* name, int64_t* size_slot);
// 1 when the name exists and is not a directory.
int64_t FileExists(const char* name);
int64_t DirExists(const char* name);
// 0 for an existing directory, else 1.
int64_t IsNotDir(const char* name);
// The size, 0 when the name cannot be examined.
int64_t FileSizeOf(const char* name);
// Reads count bytes at offset into buffer: 1 when opened and read (also a
// short read), else 0.
int64_t ReadFileRange(const char* name, void* buffer, int64_t offset, int64_t count);

}  // extern "C"

namespace zav {

// Keeps one whole-file buffer.
class FileHolder {
 public:
  char* Buffer = nullptr;
  // Reads the file with ReadFileToBuf into Buffer; null on failure.
  char* Load(const char* name);
  void Nop() {}
};

}  // namespace zav

// ===========================================================================
// The file API of handles
// ===========================================================================
//
// A handle is a POSIX descriptor (-1: none). Writers take handle 0 as
// standard output, readers as standard input. Every successful WriteFile
// with the quiet flag 0 to a regular file above descriptor 2 ends with a
// data sync, unless the file was opened with the mode letter n.

extern "C" {

// Mode letters: r read (the file must exist and not be a folder), w write
// (create, truncate unless r, a or +), a append (create), + (see the
// table in file_api.cpp), n no data sync; other letters have no effect.
// A path that begins with "." is taken relative to the executable's
// folder; a failed open for writing creates the missing folders of the path
// and tries once more. -1 on failure.
int64_t FileOpen(const char* path, const char* mode);
int64_t FileClose(int64_t handle);
// 1 on success, 0 on failure (reported on standard output unless quiet or
// the engine is quiet); *written holds the bytes written in every case.
int64_t WriteFile(int64_t handle, const void* buffer, uint64_t n, uint64_t* written,
                  int64_t quiet);
int64_t FileWrite(int64_t handle, const void* buffer, uint64_t n);
int64_t FileWriteQuiet(int64_t handle, const void* buffer, uint64_t n);
int64_t FileWriteAt(int64_t handle, int64_t offset, const void* buffer, uint64_t n);
int64_t FileWriteItems(int64_t handle, const void* buffer, uint64_t item_size, int64_t count);
int64_t FileWriteByteN(int64_t handle, uint64_t value, int64_t count);
int64_t FileWriteDwordN(int64_t handle, uint64_t value, int64_t count);
int64_t FileWriteQwordN(int64_t handle, uint64_t value, int64_t count);
int64_t FileWriteDwordNAt(int64_t handle, int64_t offset, uint64_t value, int64_t count);
// One read: 1 with *count_read stored, 0 on a read error (nothing stored).
int64_t ReadFileData(int64_t handle, void* buffer, uint64_t n, uint64_t* count_read,
                     int64_t unused);
int64_t FileReadBlock(void* buffer, uint64_t item_size, int64_t count, int64_t handle);
int64_t FileReadItems(void* buffer, uint64_t item_size, int64_t count, int64_t handle,
                      uint64_t* bytes);
int64_t FileReadAt(int64_t handle, int64_t offset, void* buffer, uint64_t n);
int64_t FileReadU32(int64_t handle, uint32_t* value);
// 0 on success, 1 on failure.
int64_t FileSeek(int64_t handle, int64_t offset, int64_t whence);
int64_t FileSeekAlt(int64_t handle, int64_t offset, int64_t whence);
int64_t FileSeekSet(int64_t handle, int64_t offset);
int64_t FileTell(int64_t handle);
int64_t FilePos(int64_t handle);
int64_t FileLength(int64_t handle);
int64_t FileAtEnd(int64_t handle);
int64_t FileTruncate(int64_t handle, int64_t length);
int64_t FileNoOp(uint64_t a, uint64_t b, uint64_t c);

// Per descriptor 0..4095: 1 when writes are not followed by a data sync.
extern volatile uint8_t NoSyncFlags[4096];

// ===========================================================================
// Line reading and memory files
// ===========================================================================

// Reads one line from *handle (0: standard input) up to a CR or LF of
// delims. *length 0: *dest is a string variable's text word, made or grown
// with the chunk heap; otherwise *dest is a caller buffer of *length bytes
// (the NUL included). Returns the line's bytes, 0 (nothing read or a read
// error) or 2 (the line does not fit the caller buffer). The handle is left
// after the line ending.
int64_t FileReadLine(uint64_t* dest, int64_t* length, const char* delims, int64_t* handle);
// The line (without its ending) in *var, its length in *length; 0.
int64_t FileGetLine(uint64_t* var, int64_t* length, const char* delims, int64_t* handle);
// Up to *max - 1 bytes up to and with one CR LF into buffer, NUL-terminated;
// the buffer, or null when nothing was read.
char* FileGetLineMax(char* buffer, int64_t* max, int64_t* handle);
int64_t FileReadLineCrLf(uint64_t* dest, uint64_t unused);

}  // extern "C"

namespace zav {

// A memory file: a block of memory (or a descriptor) that reads, writes,
// seeks and tells like a file.
struct MemFile {
  uint64_t Data;      // the data address (memory kind) or the descriptor
  uint64_t Kind;      // 1 memory, 0 file
  uint64_t Size;      // bytes of data
  uint64_t Position;  // current position, from 0
};
static_assert(sizeof(MemFile) == 32);

}  // namespace zav

extern "C" {

// "mem://" followed by the raw 8-byte address and 8-byte size, or a path
// opened with FileOpen. Null on failure.
zav::MemFile* MemFileOpen(const char* path, const char* mode);
zav::MemFile* MemFileFromBuffer(void* data, uint64_t size);
int64_t MemFileClose(zav::MemFile* file);
int64_t MemFileRead(zav::MemFile* file, void* buffer, uint64_t item_size, uint64_t count);
int64_t MemFileWrite(zav::MemFile* file, const void* buffer, uint64_t item_size, uint64_t count);
int64_t MemFileSeek(zav::MemFile* file, int64_t offset, int64_t whence);
int64_t MemFileTell(zav::MemFile* file);
uint64_t MemFileSize(zav::MemFile* file, uint64_t* high);

// ===========================================================================
// The print and file built-ins and the script print format
// ===========================================================================
//
// Script built-ins receive the argument array (one pointer per argument, at
// the argument's storage), the argument count and the result cell; their
// value is the call's result, and some also store it in the cell's fourth
// word. A script string variable is two words: length, text pointer (0 or
// all ones: no text).

typedef int64_t (*ScriptBuiltin)(uint64_t* const* args, int64_t count, uint64_t* cell);

// Formats the script format at args[0] with the values args[1] ..
// args[count - 2] to standard output (mode 0), the file handle target
// (mode 1), the string variable at target (mode 4) or the character buffer
// at target (any other mode; at most 4000 characters and a NUL). Stores the
// written count (file and buffer sinks only) in cell[0] and returns it; 0
// after a directive letter it does not know.
int64_t FormatPrintArgs(uint64_t target, uint64_t* const* args, int64_t count, uint64_t* cell,
                        int64_t mode);

// The built-ins: printf (int, format, values...), fprint and fprintn
// (handle, format, values...), fopen and s_fopen (path, mode), fclose and
// s_fclose (handle or stream).
int64_t Bi_printf(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_fprint(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_fprintn(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_fopen(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_fclose(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_s_fopen(uint64_t* const* args, int64_t count, uint64_t* cell);
int64_t Bi_s_fclose(uint64_t* const* args, int64_t count, uint64_t* cell);

// A built-in's registered signature and its entry point.
struct BuiltinEntry {
  const char* Signature;
  ScriptBuiltin Entry;
};
extern const BuiltinEntry PrintBuiltinTable[7];

// The print module's start-up: its line-end text is CR LF.
void PrintModuleStart();
// While 1, printf writes nothing.
extern volatile int64_t PrintDisabledFlag;

}  // extern "C"

// ===========================================================================
// Path rules and the folder walker
// ===========================================================================

extern "C" {

// base + path in a new PgAllocSized block of 2 x (base + path + 1) bytes,
// which the caller frees with PgFreeSized (and may extend in place). "./x"
// and ".\x" drop their two characters; "/x", "\x" and a path whose second
// byte is ':' stand alone; anything else is appended to the base as it is
// (no separator is put in between). Parent steps are folded afterwards (see
// path_rules.cpp). A null base counts as empty.
char* CombinePath(const char* base, const char* path);
// Creates, level after level, each missing folder of the prefixes that end
// before a '/'; the text after the last '/' (a file name) is never made.
// Stops silently at a prefix that cannot be opened for another reason than
// its absence. 0 always: the caller's next open tells what happened.
int64_t CreateDirChain(const char* path);
// The routine for one folder: this engine creates nothing and answers 0
// (which its callers take as a failure) for every path.
int64_t MakeDirectory(const char* path);

}  // extern "C"

namespace zav {

// One entry as the folder walk reports it. The folder built-ins and V_File
// read it field by field, so the layout is fixed.
struct DirEntry {
  char name[1024];          // NUL-terminated
  uint32_t attributes;      // 1 a folder, 0 anything else
  uint32_t creationLow;     // status change time in seconds, low half first
  uint32_t creationHigh;
  uint32_t lastAccessLow;   // access time in seconds
  uint32_t lastAccessHigh;
  uint32_t lastWriteLow;    // modification time in seconds
  uint32_t lastWriteHigh;
  uint32_t sizeHigh;        // the size stores its high half first
  uint32_t sizeLow;
};
static_assert(sizeof(DirEntry) == 1060);
static_assert(offsetof(DirEntry, attributes) == 1024 && offsetof(DirEntry, creationLow) == 1028 &&
              offsetof(DirEntry, lastAccessLow) == 1036 && offsetof(DirEntry, lastWriteLow) == 1044 &&
              offsetof(DirEntry, sizeHigh) == 1052 && offsetof(DirEntry, sizeLow) == 1056);

// The walk's buffers: the current path with the entry's name behind it,
// and the folder paths that the frames keep (the host's own path limit of
// 1024 bytes). An entry whose path would not fit is left out of the walk.
constexpr uint64_t kDirPathBufBytes = 1025;
constexpr uint64_t kDirSavedPathBytes = 1024;

// The callbacks: folder enter (0 skips the folder, anything else enters
// it), file (2 stops the whole walk) and folder exit (result ignored). The
// folder paths end with '/' except a start path given without one.
typedef int64_t (*DirEnterFn)(const char* folder, DirEntry* entry, void* user);
typedef int64_t (*DirFileFn)(const char* folder, DirEntry* entry, void* user);
typedef int64_t (*DirExitFn)(const char* folder, void* user);

// One folder between the start folder and the current one, on the S heap.
struct DirFrame {
  DirFrame* parent;                      // null for the root frame
  void* stream;                          // the folder's listing while it is open
  uint64_t pathLength;                   // written when a subfolder is entered
  char savedPath[kDirSavedPathBytes];    // the folder's path with its '/'
  DirEntry savedEntry;                   // the subfolder being entered (a new frame: its own)
};
static_assert(offsetof(DirFrame, savedPath) == 24 && offsetof(DirFrame, savedEntry) == 1048);

// The search objects' method table: a reserved operation that answers 0,
// the walk, and the release of an object that lives on the S heap.
struct TSearchBase;
struct SearchMethods {
  int64_t (*Reserved)(TSearchBase* self, uint64_t a, uint64_t b);
  int64_t (*Walk)(TSearchBase* self);
  int64_t (*Delete)(TSearchBase* self);
};
// The head of every search object: a header word, then the method table.
struct TSearchBase {
  uint64_t header;
  const SearchMethods* methods;
};
extern const SearchMethods SearchBaseMethods;  // Walk answers 0

// The folder-tree walker: depth first, on the calling thread, with its own
// stack of frames on the S heap instead of native recursion. Build it on the
// stack, set startPath (ending in '/'; null walks "/"), recursion, the
// callbacks and userData, then call Walk once. Entries come in the order the
// folder listing gives them; names that begin with '.' are never reported
// or entered. See dir_search.cpp for the steps.
struct TDirSearch {
  TSearchBase base;
  void* curStream;                  // the listing of the folder being read
  const char* startPath;
  DirEntry curEntry;                // the entry just read
  char pathBuf[kDirPathBufBytes];   // the current folder's path, then the entry's name
  DirExitFn onFolderExit;
  DirEnterFn onFolderEnter;
  DirFileFn onFile;
  uint8_t recursion;                // only 1 enters subfolders
  uint8_t stop;                     // set by a file callback's 2
  void* userData;                   // handed to every callback
  DirFrame* rootFrame;
  DirFrame* curFrame;
  uint64_t pathLength;              // bytes of the current folder's path, '/' included
  TStrUtil text;
  uint8_t openPending;              // the folder in pathBuf still has to be opened
  uint8_t done;                     // the walk ended on a stop
  uint64_t skippedCount;            // entries left out: their path would not fit

  TDirSearch();
  // Through the method table: 1 when the walk has ended (every entry
  // visited, or stopped by the file callback), 0 when the start folder
  // cannot be opened. Every frame is released and every listing closed.
  int64_t Walk();
  int64_t WalkFrom(const char* start);

 private:
  void LeaveFolder();
  void CloseAllFrames();
  void ReadEntryStatus();
};
static_assert(offsetof(TDirSearch, base) == 0 && offsetof(TDirSearch, curStream) == 16 &&
              offsetof(TDirSearch, curEntry) == 32 && offsetof(TDirSearch, pathBuf) == 1092);

}  // namespace zav

// ===========================================================================
// Least forms of neighbouring services (the later subsystems replace them)
// ===========================================================================

extern "C" {

// Words of the driver's engine settings that this layer reads; the driver
// (driver/driver.h) fills them at start-up.
//
// The quiet setting (-quiet): silences WriteFile's failure report.
extern volatile int64_t EngineQuietFlag;
// The executable's folder with its trailing separator; made from the
// executable's path on first use unless the driver set it before.
const char* ExeDirText();
void SetExeDir(const char* folder);
// The platform memory hooks (page flag 1: a page-allocator block of at
// least the size, else an S-heap block); null until the driver sets them.
extern void* (*volatile MemAllocHook)(uint64_t size, uint64_t page_flag);
extern void (*volatile MemFreeHook)(void* address, uint64_t page_flag);
//
// Least forms of services of later subsystems:
//
// An empty routine printf calls before formatting.
void PrintHook();
// Writes "\n" through PrintfStdout; its result.
int64_t PrintLineEnd(int64_t unused);
// Sink writers of the print format: exactly length bytes to standard output
// (CGI header rule included), or appended to the string variable at context.
void PrintStdoutWriter(uint64_t context, const char* text, uint64_t length);
void PrintAppendWriter(uint64_t context, const char* text, uint64_t length);
// Stores flag in PrintDisabledFlag and returns it.
int64_t DisablePrint(int64_t flag);
// The script's own header: CgiHeaderSent becomes 1, then the text goes to
// standard output.
int64_t ScriptHeader(const char* text);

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
