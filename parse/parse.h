// The shared scanner and the expression parsing that every parser of the
// engine runs on.
//
// The scanner: one record, TSyntax, holds all scanning state. A parser
// registers itself on it as an owner (AddOwner) and binds keywords, special
// symbols, number handlers and catch-all hooks to handler functions under
// its owner number; ScanBuffer walks the buffer once and calls the current
// owner's handlers only. Parsing state beyond the text lives on the record's
// context stack as (context number, data word) pairs.
//
// The expression parser: TExprParser owns one scanner record, registers the
// fifteen one-character operator symbols and turns what the scan delivers
// into a flat chain of ExprNodes in source order, stamped with their bracket
// depth. EvalExpression reduces such a chain through the parser's virtual
// slots, ranked by CompareOperators. TEvaluator is the parser that computes
// numbers through operand cells and tables of typed operations, with 33
// named math functions.
//
// Handler results (ScanResult) are shared by every handler and hook of
// every parser; the evaluator's slots answer 1 for success and 0 for
// failure and write no messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text.h"

namespace zav {

struct PtrList;  // memory/memory.h
struct StrBlok;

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
  IrpNode* head;      // newest node whose keyword begins with this byte
  uint8_t charClass;  // 0 word character, 1 special symbol, 2 whitespace
  uint8_t pad0[7];
  IrpNode* definer;   // special-symbol definer of this byte, or null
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
// Pushes the pair; context and contextData take it. The data.
uint64_t PushContext(TSyntax* record, uint64_t context, uint64_t data);
// Takes n pairs off (an emptied stack restarts at context 1 with data 0).
// The new contextData.
uint64_t PopContext(TSyntax* record, uint64_t levels);
int64_t ClearContexts(TSyntax* record);
void StoreContextData(TSyntax* record);

// ---- Marks and positions -----------------------------------------------------

int64_t BeginMark(TSyntax* record);
int64_t BeginLineMark(TSyntax* record);
char* EndMark(TSyntax* record, uint64_t* length);
uint8_t IsMarking(TSyntax* record);
char* GetMarkPtr(TSyntax* record);
char* GetWordPtr(TSyntax* record);
char* GetCurPtr(TSyntax* record);
uint64_t GetScanLine(TSyntax* record);
uint64_t GetScanOffset(TSyntax* record);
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
// Expression nodes and operator codes
// ---------------------------------------------------------------------------

// The operator codes. 3 to 22 follow the operator rows of the typed-operation
// table; 45 to 50 are formed only while NativeCodeFlag is set.
namespace ExprOp {
enum : int64_t {
  Comma = 1,
  MulEq = 3, DivEq = 4, MinusEq = 5, PlusEq = 6, Eq = 7,
  LogOr = 8, LogAnd = 9, Bior = 10, Beor = 11, And = 12,
  NotEq = 13, EqEq = 14, MoreEq = 15, NotMore = 16, More = 17,
  LessEq = 18, NotLess = 19, Less = 20, RShift = 21, LShift = 22,
  Minus = 23, Plus = 24, Mod = 25, Mul = 26, Div = 27, Cross = 28, Dot = 29,
  UnPlus = 33, Dec = 34, Inc = 35, Deref = 36, AddrOf = 37, LogNot = 38, UnNot = 39,
  UnMinus = 40, Subscript = 41, Member = 42, CondQuest = 43, CondColon = 44,
  ModEq = 45, AndEq = 46, BiorEq = 47, BeorEq = 48, LShiftEq = 49, RShiftEq = 50,
  TableSize = 51,  // entries of an evaluator's operation table
};
}  // namespace ExprOp

// Node kinds.
enum : uint64_t {
  KindValue = 0,       // operand (OnValue)
  KindOperator = 1,    // operator and comma nodes
  KindOpen = 2,        // opening bracket (and a function call node)
  KindClose = 3,       // closing bracket
  KindListItem = 4,    // the value left of a reduced comma (EvalExpression)
  KindValue2 = 5,      // an operand form of derived parsers, treated like 0
  KindPrefix = 6,      // prefix operator followed by an argument group
  KindArgGroup = 7,    // an argument group once its content is ready (EvalExpression)
};

// The leading fields of every expression node. NewNode of the derived class
// allocates the node larger and keeps its own fields after these.
struct ExprNode {
  uint64_t kind;
  uint64_t parsedKind;  // kind as made; a parser that re-evaluates restores from it
  uint8_t unary;        // 1 for a unary operator and for "++" / "--"
  uint8_t pad0[7];
  int64_t code;         // ExprOp of an operator node; 1 in a comma node
  uint64_t aux;         // the derived parser's word; the base never writes it
  uint64_t depth;       // the parser's bracket depth when the node was made
  int64_t count;        // opening bracket: items it must hold (-1 any); logical
                        // and conditional operators: short-circuit state
  ExprNode* prev;
  ExprNode* next;
};
static_assert(sizeof(ExprNode) == 72);
static_assert(offsetof(ExprNode, unary) == 16 && offsetof(ExprNode, code) == 24 &&
              offsetof(ExprNode, aux) == 32 && offsetof(ExprNode, depth) == 40 &&
              offsetof(ExprNode, count) == 48 && offsetof(ExprNode, prev) == 56 &&
              offsetof(ExprNode, next) == 64);

// Process-wide words of the expression parsing. The first three are written
// by the compiler (its parser and its expression entry) and only read here;
// the last four are written by EvalExpression just around the slot calls
// they frame (0 outside them) and read by the code generator's slots.
struct ExprGlobals {
  uint64_t NativeCodeFlag;    // 1 while the compiler produces native code
  uint64_t NativePrefixMark;  // 18 once the native-code directive was read
  uint64_t OrOnlyCondition;   // set by the code generator's expression entry
  uint64_t AndChainTest;      // TestOperand of an && in an and-chain
  uint64_t OrConditionTest;   // TestOperand of an || under the native rules
  uint64_t BinaryAux;         // aux of the operator while BinaryOp runs
  uint64_t ChainedAssign;     // BinaryOp of an assignment right of another one
};
extern ExprGlobals g_ExprGlobals;

// ---------------------------------------------------------------------------
// The expression-parser base class
// ---------------------------------------------------------------------------

// Routine taking (parser, message text) and returning a status word; every
// message of the parser goes through it.
using ErrorHookFn = int64_t (*)(TExprParser* parser, const char* message);

// The base of every parser that reads expressions. Its virtual methods are
// the 29 slots of the method table, declared in slot order; derived parsers
// declare theirs after them. The six slots the base leaves empty are pure:
// a concrete parser fills them (a parser whose NewNode cannot make nodes
// returns 0 there, which every handler turns into status 3).
//
// Objects are made in memory of the engine's allocator and released by
// their owners through the scanner's teardown; there is no destructor.
class TExprParser {
 public:
  TExprParser();
  TExprParser(const TExprParser&) = delete;
  TExprParser& operator=(const TExprParser&) = delete;

  // ---- The method table, slots 0 to 28 ----
  virtual int64_t GetNumOfOprForEmpty();                  // 0: returns 1
  virtual int64_t OnValue(ExprNode** place);              // 1: the operand intake
  virtual int64_t OnDiv();                                // 2: pre-hook of "/"
  virtual int64_t OnTilda();                              // 3: pre-hook of "~"
  virtual int64_t OnMul();                                // 4: pre-hook of "*"
  virtual int64_t OnPlus();                               // 5: pre-hook of "+"
  virtual int64_t OnMinus();                              // 6: pre-hook of "-"
  virtual int64_t OnRShift();                             // 7: pre-hook of ">"
  virtual int64_t OnSignAnd();                            // 8: pre-hook of "&"
  virtual int64_t OnPoint();                              // 9: no registered handler calls it
  virtual int64_t OnExOr();                               // 10: pre-hook of "^"
  virtual int64_t OnComma();                              // 11: pre-hook of ","
  virtual int64_t OnRightRBracket();                      // 12: pre-hook of ")"
  virtual int64_t OnLeftRBracket();                       // 13: pre-hook of "("
  virtual int64_t OnFuncEnd();                            // 14: after a closing node
  virtual int64_t OnCondExpr();                           // 15: depth back to 0 under conditionFlag
  virtual int64_t PrepareNodes();                         // 16: before a chain is read
  virtual int64_t FreeNodes() = 0;                        // 17: releases the chain
  virtual int64_t OnCheckPrevOpr(int64_t code);           // 18: 2 accept, 9 unary, else refuse
  virtual uint64_t NodeValue(ExprNode* node) = 0;         // 19: value of the last node
  virtual ExprNode* NewNode() = 0;                        // 20: a node appended to the chain
  virtual int64_t CallNode(ExprNode* bracket) = 0;        // 21: reduces a ready bracket
  virtual int64_t ShortCircuit(ExprNode* op, ExprNode* left, ExprNode* right);  // 22: 0
  virtual int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) = 0;  // 23
  virtual int64_t UnaryOp(int64_t code, ExprNode* node) = 0;                    // 24
  virtual int64_t TestOperand(ExprNode* node);            // 25: does nothing
  virtual int64_t IsLogicalOp(ExprNode* op);              // 26
  virtual int64_t ReduceCondBracket(ExprNode* value);     // 27: 0
  virtual int64_t AfterCall();                            // 28: does nothing

  // The operator routine: checks the symbol against the context stack,
  // merges it into the operator before it or makes an operator node. 2
  // taken, 3 failure, or the error hook's result after a message.
  static int64_t OnOperator(TSyntax* record, IrpNode* node, int64_t code);
  // After a "++" or "--" was formed: a postfix one moves the state to
  // operandContext.
  static void SettlePostfix(TSyntax* record);
  // The keyword handlers of "(", ")" and "," and of the twelve operators.
  static int64_t HandleOpenBracket(TSyntax* record, IrpNode* node);
  static int64_t HandleCloseBracket(TSyntax* record, IrpNode* node);
  static int64_t HandleComma(TSyntax* record, IrpNode* node);
  static int64_t HandleTilda(TSyntax* record, IrpNode* node);
  static int64_t HandleMul(TSyntax* record, IrpNode* node);
  static int64_t HandleDiv(TSyntax* record, IrpNode* node);
  static int64_t HandleMod(TSyntax* record, IrpNode* node);
  static int64_t HandlePlus(TSyntax* record, IrpNode* node);
  static int64_t HandleMinus(TSyntax* record, IrpNode* node);
  static int64_t HandleLess(TSyntax* record, IrpNode* node);
  static int64_t HandleMore(TSyntax* record, IrpNode* node);
  static int64_t HandleAnd(TSyntax* record, IrpNode* node);
  static int64_t HandleExOr(TSyntax* record, IrpNode* node);
  static int64_t HandleBar(TSyntax* record, IrpNode* node);
  static int64_t HandleNot(TSyntax* record, IrpNode* node);

  // True when the current context is a start of an operand: the base
  // context 1, argContext, bracketContext, or nativeStartContext while
  // NativeCodeFlag is set.
  bool AtOperandStart(uint64_t context) const;
  // Sends a message through errorHook and returns its result (3 without a
  // hook).
  int64_t Report(const char* message);

  // ---- Fields, in their order ----
  uint64_t ownerNumber;         // AddOwner's number (first copy)
  uint64_t listContext;         // made 1st: a "," in it pops it and is consumed
  uint64_t argContext;          // 2nd: start of the next item inside brackets
  uint64_t operatorContext;     // 3rd: an operator was taken (data: its code)
  uint64_t spareContext;        // 4th: not used by the base
  uint64_t callContext;         // 6th: a "(" in it opens an argument list
  uint64_t bracketContext;      // 5th: inside brackets
  uint64_t operandContext;      // 7th: an operand or ")" was taken
  uint64_t memberContext;       // 8th: member access (derived parsers)
  uint64_t nativeStartContext;  // 9th: start of an operand while NativeCodeFlag is set
  uint64_t pairContext;         // not made: OnValue pops two levels in it (0: none)
  uint64_t bracketFlag;         // 1 after "(", 0 once ")" leaves a bracket context
  uint64_t derivedWord;         // never touched by the base (V_Calc keeps its result here)
  uint64_t evalMode;            // 0 ordinary; 1 statement condition; 2 condition taken
  ExprNode* firstNode;          // the expression chain
  ExprNode* lastNode;
  ExprNode* unaryNode;          // operator of the last prefix reduction
  uint64_t unaryAux;            // aux of the operator of the last unary reduction
  uint64_t pointerPrefixMode;   // nonzero: "*" and "&" at an operand start are counted
  uint64_t pointerPrefixCount;
  uint64_t conditionFlag;       // nonzero: the ")" that brings depth to 0 calls OnCondExpr
  uint8_t constructed;          // 1 once constructed; the base never reads it
  uint8_t pad0[7];
  uint64_t depth;               // open brackets not yet closed (wraps below 0)
  ErrorHookFn errorHook;
  TSyntax* scanner;
  uint64_t ownerNumber2;        // second copy, the one the keywords are registered with
};

// Calls the hook with (parser, message); its result unchanged.
int64_t CallErrorHook(ErrorHookFn hook, TExprParser* parser, const char* message);
// Reports nothing; 3.
int64_t DefaultErrorHook(TExprParser* parser, const char* message);
// 25 -> 45, 12 -> 46, 10 -> 47, 11 -> 48, 22 -> 49, 21 -> 50; else 0.
int64_t CompoundOf(int64_t code);
// 6 -> 24, 5 -> 23, 3 -> 26, 4 -> 27, 45 -> 25, 46 -> 12, 47 -> 10,
// 48 -> 11, 49 -> 22, 50 -> 21; else 0.
int64_t BinaryOf(int64_t code);

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

// Reduces the parser's chain in place through its slots until one node is
// left, whose NodeValue goes into *result. 1 on success (an empty chain and
// a condition taken by EvalSimpleCondition leave *result untouched), 0 on
// failure (nothing printed, *result untouched).
int64_t EvalExpression(TExprParser* parser, uint64_t* result);
// The condition shortcut of evalMode 1: 0 does not apply, 1 taken, 2 taken
// but the step failed.
int64_t EvalSimpleCondition(TExprParser* parser, ExprNode* first);
// 1 when every operator outside the brackets of op is a binary "&&".
int64_t InAndChain(ExprNode* first, ExprNode* op);
// Which of two neighbouring operators goes first: 1 the second, 0 or 2 the
// first.
int64_t CompareOperators(ExprNode* first, ExprNode* second);

// ---------------------------------------------------------------------------
// The evaluator class
// ---------------------------------------------------------------------------

// A typed operation of an operation table. Binary: (left data, right data,
// the evaluator), the result left in the left data. Unary: (data,
// unaryContext). Stored in the table as a BinaryEvalOp; unary codes are
// called through the unary form.
using BinaryEvalOp = void (*)(void* left, void* right, TEvaluator* evaluator);
using UnaryEvalOp = void (*)(void* data, uint64_t context);

// 51 words indexed by ExprOp, each a typed operation or null.
struct EvalOpTable {
  BinaryEvalOp op[ExprOp::TableSize];
};
static_assert(sizeof(EvalOpTable) == 51 * 8);

// One operand cell.
struct EvalCell {
  uint64_t index;        // 1-based position in cells
  uint64_t typeCode;     // the caller's; never read by the evaluator
  EvalOpTable* table;
};
static_assert(sizeof(EvalCell) == 24);

// An evaluator node: the ExprNode fields, then four words.
struct EvalNode {
  ExprNode base;
  EvalNode* allocPrev;  // allocation order
  EvalNode* allocNext;
  uint64_t cell;        // operand-cell index of the value; 0 none
  uint64_t valueWord;   // value node: address of its data block; call node: its routine
};
static_assert(sizeof(EvalNode) == 104 && offsetof(EvalNode, allocPrev) == 72 &&
              offsetof(EvalNode, cell) == 88 && offsetof(EvalNode, valueWord) == 96);

inline EvalNode* AsEvalNode(ExprNode* node) { return reinterpret_cast<EvalNode*>(node); }

// Converts a value between cells: (code, address of the target-cell
// variable, address of the new-data variable, the source cell, the source
// data). Nonzero accepts; for BinaryOp exactly 1 accepts the first
// direction asked.
using ConvertHookFn = int64_t (*)(int64_t code, uint64_t* cell, void** data, uint64_t fromCell,
                                  void* fromData);
// Offered every number literal first: (record, kind, value); 1 leaves the
// literal to the evaluator, anything else is the handler's result.
using NumberHookFn = int64_t (*)(TSyntax* record, int64_t kind, uint64_t value);
// A math routine: reads its arguments and writes its result (a double)
// through the evaluator's DataOf.
using MathRoutine = void (*)(EvalNode* call, TEvaluator* evaluator);

// The built-in operation tables, filled once by the first cell naming each.
extern EvalOpTable IntOpTable;
extern EvalOpTable FloatOpTable;
extern EvalOpTable StringOpTable;
// Writes the integer operations into any table (the other words stay).
void FillIntOpTable(EvalOpTable* table);
void FillFloatOpTable();
void FillStringOpTable();

class TEvaluator : public TExprParser {
 public:
  TEvaluator();

  // ---- Slots of TExprParser it fills ----
  int64_t OnRightRBracket() override;                                    // 12
  int64_t PrepareNodes() override;                                       // 16
  int64_t FreeNodes() override;                                          // 17
  int64_t OnCheckPrevOpr(int64_t code) override;                         // 18
  uint64_t NodeValue(ExprNode* node) override;                           // 19: bits of a double
  ExprNode* NewNode() override;                                          // 20
  int64_t CallNode(ExprNode* node) override;                             // 21
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override;  // 23
  int64_t UnaryOp(int64_t code, ExprNode* node) override;                // 24

  // ---- Slots 29 to 39: the node-value operations ----
  virtual EvalNode* NewValueNode(uint64_t size);                         // 29
  virtual void SetNodeValue(EvalNode* node, uint64_t cell, void* data);  // 30
  virtual uint64_t* ValueWordOf(EvalNode* node);                         // 31
  virtual void* DataOf(EvalNode* node);                                  // 32
  virtual int64_t AfterBinaryOp(int64_t code, EvalNode* left, EvalNode* right);  // 33
  virtual int64_t NewResultData(EvalNode* node);                         // 34
  virtual int64_t SetNodeCell(EvalNode* node, uint64_t cell);            // 35
  virtual void MoveNodeValue(EvalNode* node, EvalNode* source);          // 36
  virtual void SwapNodeValues(EvalNode* a, EvalNode* b);                 // 37
  virtual uint64_t NodeCellOf(EvalNode* node);                           // 38
  virtual int64_t ConvertCallArgs(EvalNode* call);                       // 39

  // Appends a cell; its index.
  int64_t AddEvalCell(uint64_t typeCode, EvalOpTable* table);
  // Releases cells and the object's own storage block (made by the caller
  // from the engine's allocator); neither the nodes nor the scanner record.
  void FreeEvaluator();

  // The number handler and the function-name handler.
  static int64_t OnEvalNumber(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);
  static int64_t OnMathFunction(TSyntax* record, MathRoutine routine, int64_t arity);

  // ---- Fields, in their order ----
  uint64_t cellCount;
  EvalCell* cells;            // S heap; null while there are none
  uint64_t intCell;           // cell with IntOpTable; 0 none
  uint64_t floatCell;         // cell with FloatOpTable; 0 none
  uint64_t numberMode;        // 0 literal's own kind; 1 all integers; 2 all floats
  uint64_t unaryContext;      // second argument of every unary operation
  ConvertHookFn convertHook;  // null: operands of different cells are refused
  NumberHookFn numberHook;
};

// The 33 named functions, in registration order.
struct MathFunction {
  const char* name;
  MathRoutine routine;
  int64_t arity;
};
extern const MathFunction g_MathFunctions[33];

}  // namespace zav
