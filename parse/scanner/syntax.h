// The scanner: one record, TSyntax, holds all scanning state. A parser
// registers itself on it as an owner (AddOwner) and binds keywords, special
// symbols, number handlers and catch-all hooks to handler functions under
// its owner number; ScanBuffer walks the buffer once and calls the current
// owner's handlers only. Parsing state beyond the text lives on the record's
// context stack as (context number, data word) pairs.
//
// Handler results (ScanResult) are shared by every handler and hook of
// every parser; the evaluator's slots answer 1 for success and 0 for
// failure and write no messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/str_blocks.h"
#include "text/text.h"

namespace zav {

struct TSyntax;
struct IrpNode;
class TExprParser;
class TEvaluator;

// ---------------------------------------------------------------------------
// Handler results and call forms
// ---------------------------------------------------------------------------

// The result of every scanner handler and hook. Any other value counts as
// taken.
enum : int64_t {
  ScanPass = 1,       // not taken: try the next candidate or fall through
  ScanDone = 2,       // taken
  ScanError = 3,      // taken with an error: the scan goes on, scanOk becomes 0
  ScanStop = 4,       // end the scan now
  ScanAgain = 5,      // examine the current offset once more
  ScanSeparator = 6,  // only from a special-symbol definer: the byte separates
};

// A keyword handler (AddIrp, AddCommentIrp, a definer, AddReservedWord,
// AddHookedWord) and the lineEndHook: the record and the node.
using ScanHandler = int64_t (*)(TSyntax* record, IrpNode* node);
// A number handler (AddChifrIrp): the kind (1 integer, 2 floating point) and
// the value word (a signed integer, or the bits of a double for kind 2).
using NumberHandler = int64_t (*)(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);
// The wordHook, fallbackHook, separatorHook and commentSymbolHook: a text in
// the buffer (or a copy of one byte) and its length in bytes.
using TextHook = int64_t (*)(TSyntax* record, IrpNode* hook, const char* text, uint64_t length);
// A word hook of the hooked-word list (AddWordHook): the hook node and the
// hooked word's node.
using WordHookHandler = int64_t (*)(TSyntax* record, IrpNode* hook, IrpNode* word);
// Called when the scan reaches the end of the buffer; 1 ends the scan.
using EndOfBufferFn = int64_t (*)(TSyntax* record);
// The handler word of a node holds any of the forms above; the scan casts it
// back to the form of the place the node was registered in.
using AnyHandler = void (*)();

// ---------------------------------------------------------------------------
// Scanner records
// ---------------------------------------------------------------------------

// The keyword node: binds a keyword text to a handler for one owner. Hook
// nodes and special-symbol definers have the same shape.
struct IrpNode {
  const char* keywordText;  // referenced, not copied
  int32_t keywordLength;    // byte length of keywordText
  uint32_t pad0;
  AnyHandler handler;
  uint64_t owner;           // owner number the node belongs to
  uint64_t payload;         // the registering parser's; the scanner never reads it
  IrpNode* nextNode;        // bucket chain or list
  IrpNode* prevNode;
  uint64_t spare;           // keeps the node at 64 bytes; always 0
};
static_assert(sizeof(IrpNode) == 64);
static_assert(offsetof(IrpNode, keywordLength) == 8 && offsetof(IrpNode, handler) == 16 &&
              offsetof(IrpNode, owner) == 24 && offsetof(IrpNode, payload) == 32 &&
              offsetof(IrpNode, nextNode) == 40 && offsetof(IrpNode, prevNode) == 48);

// A hooked word: an IrpNode chained as well into the record's hookedWords.
struct HookedWordNode {
  IrpNode node;
  HookedWordNode* listPrev;
  HookedWordNode* listNext;
};
static_assert(sizeof(HookedWordNode) == 80 && offsetof(HookedWordNode, listPrev) == 64);

// One per byte value, indexed by the unsigned first byte of a keyword.
struct KeywordBucket {
  IrpNode* head;        // newest node whose keyword begins with this byte
  uint8_t charClass;    // 0 word character, 1 special symbol, 2 whitespace
  uint8_t lengths[7];   // bit k-1: a keyword of k bytes (1 to 56) was linked in head's
                        // chain since the last clear; the scan passes over the chain
                        // for a word of a length whose bit is clear
  IrpNode* definer;     // special-symbol definer of this byte, or null
};
static_assert(sizeof(KeywordBucket) == 24 && offsetof(KeywordBucket, definer) == 16);

enum : uint8_t { CharWord = 0, CharSpecial = 1, CharWhitespace = 2 };

// One parser registered on a record: five hook slots and its object.
struct SyntaxOwner {
  IrpNode* wordHook;           // AddNoIrpIrp
  IrpNode* fallbackHook;       // AddNoSpIrpIrp
  IrpNode* commentSymbolHook;  // AddCommentNoIrp
  IrpNode* separatorHook;      // AddSpecialHook
  IrpNode* lineEndHook;        // AddStringEndIrp
  void* object;                // becomes the record's receiver when selected
};
static_assert(sizeof(SyntaxOwner) == 48 && offsetof(SyntaxOwner, object) == 40);

// A source buffer that the language parser's include loaders keep alive for
// the scan.
struct SourceListEntry {
  char* buffer;
  char* fileName;          // a copy the entry owns (S heap)
  int32_t keep;            // 0: the buffer came from the page allocator and goes back to it
  uint32_t pad0;
  SourceListEntry* next;
};
static_assert(sizeof(SourceListEntry) == 32 && offsetof(SourceListEntry, next) == 24);

// The scanner record. Words are 64-bit unsigned unless declared otherwise.
struct TSyntax {
  uint64_t contextCount;         // last context number handed out (3 after InitSyntax)
  SyntaxOwner* owners;           // ownerCount records (S heap)
  uint64_t currentOwner;         // 1-based owner whose keywords and hooks the scan uses
  uint64_t ownerCount;
  KeywordBucket buckets[256];
  IrpNode* numberHooks;          // AddChifrIrp, newest first
  IrpNode* commentKeywords;      // AddCommentIrp, newest first
  IrpNode* wordHooks;            // AddWordHook, newest first
  HookedWordNode* hookedWords;   // AddHookedWord, newest first
  TStrUtil strUtil;              // the record's own text support (its number mode)
  PtrList* contextStack;         // context pairs, from BeginScan to EndScan
  StrBlok* errorTexts;           // every error message formatted so far
  StrBlok* warningTexts;         // every warning message formatted so far
  uint64_t wordStart;            // where the word or number being collected began
  uint8_t marking;               // 1 while a mark is open (comment mode)
  uint8_t markMode;              // 0 plain; 1 the next line end closes it; 2 skip to the line end
  uint8_t wordEnd;               // the byte that ended the word being handled (a zero byte
                                 // stands in its place while the word's handlers run)
  uint8_t pad0;
  int32_t markOffset;            // where the open mark began
  char* buffer;                  // the text being scanned; must be writable
  uint8_t integerNumbers;        // 1: a point ends a number, every number is an integer
  uint8_t noLeadingPoint;        // 1: a point followed by a digit does not start a number
  uint8_t pad1[6];
  uint64_t offset;               // the byte being examined
  uint64_t line;                 // line counter of the scan
  uint64_t lineStart;            // offset of the last line-end byte met
  uint64_t lastLineEnd;          // last line end counted (all bits set after InitSyntax)
  uint8_t keepNul;               // 1: a zero byte is a line end; 0: it becomes a space
  uint8_t pad2[7];
  SourceListEntry* sourceList;
  uint64_t bufferLength;         // bytes of buffer to scan
  const char* whitespaceChars;   // " \r\n\t" after InitSyntax
  const char* specialChars;      // the special-symbol characters
  uint8_t printMessages;         // 1: every formatted message is printed to standard output
  uint8_t caseInsensitive;       // 1: words match keywords without regard to letter case
  uint8_t pad3[6];
  uint64_t context;              // current context number
  uint64_t contextData;          // data word of the current context
  void* receiver;                // object of the current owner
  const char* fileName;          // names the source in messages
  EndOfBufferFn endOfBufferCallback;
  uint8_t scanOk;                // 1 at the start of a scan; 0 once a handler reported an error
  uint8_t pad4[3];
  int32_t ignoreNumbers;         // nonzero: a run of digits is handled as a word
};
static_assert(offsetof(TSyntax, buckets) == 32);
static_assert(offsetof(TSyntax, numberHooks) == 32 + 256 * 24);
static_assert(offsetof(TSyntax, strUtil) == 6208 && offsetof(TSyntax, contextStack) == 6216);
static_assert(offsetof(TSyntax, wordStart) == 6240 && offsetof(TSyntax, marking) == 6248 &&
              offsetof(TSyntax, wordEnd) == 6250 &&
              offsetof(TSyntax, markOffset) == 6252 && offsetof(TSyntax, buffer) == 6256);
static_assert(offsetof(TSyntax, offset) == 6272 && offsetof(TSyntax, line) == 6280 &&
              offsetof(TSyntax, lineStart) == 6288 && offsetof(TSyntax, lastLineEnd) == 6296);
static_assert(offsetof(TSyntax, sourceList) == 6312 && offsetof(TSyntax, bufferLength) == 6320);
static_assert(offsetof(TSyntax, printMessages) == 6344 && offsetof(TSyntax, context) == 6352 &&
              offsetof(TSyntax, receiver) == 6368 && offsetof(TSyntax, fileName) == 6376);
static_assert(offsetof(TSyntax, scanOk) == 6392 && offsetof(TSyntax, ignoreNumbers) == 6396);
static_assert(sizeof(TSyntax) == 6400);

// The scanner module's process-wide counters. Every error message adds one
// to syntaxErrorCount (and so does CountSyntaxError), every warning one to
// syntaxWarningCount (a relaxed atomic add, since records on several threads
// report at once). Plain words, never reset by the scanner: the compile
// driver, the include loaders and the object-file writer compare them
// before and after their work.
struct ScannerCounters {
  uint64_t syntaxErrorCount;
  uint64_t syntaxWarningCount;
};
extern ScannerCounters g_ScannerCounters;

// ---- Creation, reset and release ---------------------------------------------

// Constructs the record in zero-filled memory: text support, whitespace and
// special-symbol texts, contextCount 3, an empty file name, lastLineEnd all
// bits set; then ReInitSyntax.
void InitSyntax(TSyntax* record);
// ClearSyntax, the character classes from the two texts, owner 1 (no
// object) made and current. 1.
int64_t ReInitSyntax(TSyntax* record);
// Releases message texts, the context stack, every hook node, the owners,
// the lists and every bucket chain; special-symbol definers stay.
void ClearSyntax(TSyntax* record);
// ClearSyntax, the definers, then the record's own memory.
void DestroySyntax(TSyntax* record);
void FreeIrpChain(TSyntax* record, IrpNode* first);
void FreeSourceList(TSyntax* record);

// ---- Owners ------------------------------------------------------------------

// The new owner number (ownerCount after the append), or 0 when the owner
// array could not be grown.
uint64_t AddOwner(TSyntax* record, void* object);
// 1, or 0 (nothing changed) for 0 or a number above ownerCount.
int64_t SelectOwner(TSyntax* record, uint64_t owner);
uint64_t GetCurOwner(TSyntax* record);
// Null for a number outside 1 to ownerCount.
void* GetOwnerObject(TSyntax* record, uint64_t owner);

// ---- Hooks (the new hook node, or 0; setting a slot again replaces it) -------

IrpNode* AddNoIrpIrp(TSyntax* record, TextHook handler, uint64_t owner);
IrpNode* AddNoSpIrpIrp(TSyntax* record, TextHook handler, uint64_t owner);
IrpNode* AddCommentNoIrp(TSyntax* record, TextHook handler, uint64_t owner);
IrpNode* AddSpecialHook(TSyntax* record, TextHook handler, uint64_t owner);
IrpNode* AddStringEndIrp(TSyntax* record, ScanHandler handler, uint64_t owner);

// ---- Keywords and lists (0 and nothing registered on allocation failure) ----

IrpNode* AddIrp(TSyntax* record, const char* keyword, ScanHandler handler, uint64_t owner);
IrpNode* AddCommentIrp(TSyntax* record, const char* keyword, ScanHandler handler,
                       uint64_t owner);
IrpNode* AddChifrIrp(TSyntax* record, NumberHandler handler, uint64_t owner);
IrpNode* AddWordHook(TSyntax* record, WordHookHandler handler, uint64_t owner);
// 1; 0 when the word's first byte is a special symbol (or no memory).
int64_t AddHookedWord(TSyntax* record, const char* word, uint64_t payload, uint64_t owner);
// A keyword of owner 1 whose handler is NullHandler; 0 while another owner
// is current or for a word that begins with a special symbol.
IrpNode* AddReservedWord(TSyntax* record, const char* word);
// Makes the byte's definer; 0 with a message for a text of more than one
// character or a byte that has one.
IrpNode* AddSpecialSymbol(TSyntax* record, const char* symbol, ScanHandler handler,
                          uint64_t owner);
void RemoveKeyword(TSyntax* record, const char* word);
void RemoveIrp(TSyntax* record, IrpNode* node);
void ClearHookedWords(TSyntax* record);

// The handler of every hooked word: offers it to each node of wordHooks in
// list order; the first result that is not ScanPass, else ScanError.
int64_t RunWordHooks(TSyntax* record, IrpNode* node);
// Ignores its arguments; 0 (taken).
int64_t NullHandler(TSyntax* record, IrpNode* node);

// ---- Contexts ----------------------------------------------------------------

uint64_t CreateContext(TSyntax* record);
// The stack's own push and pop, through the list's calls where the pairs
// leave its first page (see PushContext and PopContext).
uint64_t PushContextPaged(TSyntax* record, uint64_t context, uint64_t data);
uint64_t PopContextPaged(TSyntax* record, uint64_t levels);

// Pushes the pair; context and contextData take it. The data.
//
// Handlers push and pop a context per word or symbol, so both are in line:
// while the stack's pushes go to its first page and the pairs stay there,
// a pair is written, dropped and read in place, the list's header kept as
// the list's own push and pop keep it. Anything else (no stack yet, a full
// first page, a later page, a pop down to the base pair) is left to the
// paged forms.
inline uint64_t PushContext(TSyntax* record, uint64_t context, uint64_t data) {
  constexpr uint64_t kListPage = 4096;
  PtrList* l = record->contextStack;
  if (l == nullptr || l->CurPage != reinterpret_cast<uint64_t>(l) || l->FreeBytes < 16) {
    return PushContextPaged(record, context, data);
  }
  auto* slot = reinterpret_cast<uint64_t*>(l->CurPage + kListPage - l->FreeBytes);
  slot[0] = context;
  slot[1] = data;
  l->FreeBytes -= 16;
  l->UsedBytes += 16;
  record->context = context;
  record->contextData = data;
  return data;
}

// Takes n pairs off (an emptied stack restarts at context 1 with data 0).
// The new contextData.
inline uint64_t PopContext(TSyntax* record, uint64_t levels) {
  PtrList* l = record->contextStack;
  if (l == nullptr || l->CurPage != reinterpret_cast<uint64_t>(l)) return PopContextPaged(record, levels);
  const uint64_t n = l->UsedBytes / 8;
  if (n < 2 || levels > (n - 2) / 2) return PopContextPaged(record, levels);
  const uint64_t left = n - 2 * levels;  // at least one pair stays
  l->UsedBytes -= 16 * levels;
  l->FreeBytes += 16 * levels;
  const uint64_t* slots = reinterpret_cast<const uint64_t*>(l + 1);
  record->context = slots[left - 2];
  record->contextData = slots[left - 1];
  return record->contextData;
}
int64_t ClearContexts(TSyntax* record);
void StoreContextData(TSyntax* record);

// ---- Marks and positions -----------------------------------------------------

int64_t BeginMark(TSyntax* record);
int64_t BeginLineMark(TSyntax* record);
char* EndMark(TSyntax* record, uint64_t* length);
// The positions are read by the handlers of most words and statements.
inline uint8_t IsMarking(TSyntax* record) { return record->marking; }
inline char* GetMarkPtr(TSyntax* record) { return record->buffer + record->markOffset; }
inline char* GetWordPtr(TSyntax* record) { return record->buffer + record->wordStart; }
inline char* GetCurPtr(TSyntax* record) { return record->buffer + record->offset; }
inline uint64_t GetScanLine(TSyntax* record) { return record->line; }
inline uint64_t GetScanOffset(TSyntax* record) { return record->offset; }
int64_t SetScanBuf(TSyntax* record, char* buffer, uint64_t length);
// The whole file as the buffer; 1, or 0 when it cannot be read. The buffer
// is the file reader's block (FreeBlock releases it) and belongs to the
// caller; its length counts the NUL after the text, which ends the last word.
int64_t LoadScanFile(TSyntax* record, const char* path);
TSyntax* EmptyScanOp(TSyntax* record, uint64_t a, uint64_t b, uint64_t c);

// ---- The scan ------------------------------------------------------------------

// Context stack at context 1 with data 0, line 1, markOffset 0, number mode 10.
void BeginScan(TSyntax* record);
// One pass over the buffer; the outcome is scanOk. May be called again from
// a handler over a nested text after saving and replacing buffer,
// bufferLength, offset, line, fileName and keepNul.
void ScanBuffer(TSyntax* record);
// For tests: true makes every byte take the scan loop's whole road, as if no
// step could hand the byte after it straight on; the handlers are called
// alike either way.
void KeepScanToTheByteLoop(bool keep);
// Releases the context stack and both message blocks. 0.
int64_t EndScan(TSyntax* record);
// BeginScan, ScanBuffer, EndScan. 1.
int64_t ExecuteScan(TSyntax* record);

// True for the ASCII letters, the digits and the underscore.
bool IsWordChar(uint8_t c);
// True when the keyword does not begin with a letter or underscore, or when
// neither the byte before offset (if any) nor the byte after the keyword
// (if within length) is a word character.
bool IsWholeWordAt(const char* text, uint64_t length, uint64_t offset, const char* keyword,
                   uint64_t keywordLength);

// ---- Diagnostics -------------------------------------------------------------

// "File: %s\r\n" then "Error: %s, String: %d, Offset in string: %d\r\n" (or
// the at-the-end form), kept in errorTexts until EndScan or ClearSyntax;
// printed when printMessages is 1; counted. A null message is "Syntax
// Error". Null only when no space could be had (still counted).
const char* SyntaxError(TSyntax* record, const char* message);
// "Warning: %s, File: %s, String: %d, Offset in string: %d\r\n" (or the
// at-the-end form), kept in warningTexts; printed and counted likewise.
const char* SyntaxWarning(TSyntax* record, const char* message);
void CountSyntaxError(TSyntax* record);

// ---------------------------------------------------------------------------

}  // namespace zav
