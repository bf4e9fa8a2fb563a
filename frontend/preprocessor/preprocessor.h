// Directive lines, conditional compilation, literals and the target words.
//
// The contract: directives are keywords of the one scan; a false branch is
// skipped by holding the scanner in comment mode; one CondRecord stack
// serves a source and all it includes; a condition always has a value and
// is never an error. The target words (g_TargetSettings) are the driver's
// to set and decide the predefined names of #if.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/pardex.h"

namespace zav {

// Directive lines, conditional compilation and literals
// ---------------------------------------------------------------------------
//
// There is no preprocessing pass: directives are keywords of the one scan,
// and a false branch of a conditional is skipped by holding the scanner in
// comment mode (skipMode 1) until the #elif, #else or #endif that ends it.
// One stack of CondRecords (openIfs) serves the main source and every
// source it includes; includeCondBase marks where the current file's own
// records begin. Conditions are evaluated on a private copy of their line
// by a small evaluator that never reports an error: every text has a value.
//
// Comments, literals and the collected texts of define values and query
// blocks are marked spans of the scanner; the context says what the span
// is. A literal becomes a text operand (type 7); a "$name" or an embedded
// expression splits it into a concatenation with "+" items (code 24).

// The kind of a CondRecord.
namespace CondKind {
enum : int64_t {
  If = 1,      // #if, #ifdef, one that passed an #elif, a nested #if in skipped text
  Ifndef = 2,  // #ifndef
  Undef = 3,   // #undef waiting for its name
};
}  // namespace CondKind

// One open conditional, and the record a pending #undef pushes. Made on the
// S heap when pushed, freed when popped.
struct CondRecord {
  int64_t kind;          // CondKind
  int64_t elseSeen;      // 1 once #else was accepted
  int64_t skipping;      // 1 when this record's own test started the skip
  int64_t taken;         // 1 once a branch of the conditional was entered
  CondRecord* prev;      // the record below
  uint64_t line;         // the scanner's line when pushed
  const char* fileName;  // the scanner's file name when pushed (the scanner's pointer)
};
static_assert(sizeof(CondRecord) == 56 && offsetof(CondRecord, prev) == 32 &&
              offsetof(CondRecord, fileName) == 48);

// A parameter of a define_f symbol: its name and the argument bound at the
// latest use (chunk texts).
struct ParamRecord {
  char* name;
  char* argText;
  ParamRecord* next;
};

// A preprocessor symbol of defineList (newest first). Name and value are
// chunk texts (the record's fields are their string variables); the value
// is null until collected and empty for a symbol with nothing after its
// name.
struct SymbolRecord {
  char* name;
  char* value;
  const char* fileName;  // the scanner's file name when defined
  int32_t line;
  uint32_t pad0;
  void* library;         // currentLibrary when defined
  SymbolRecord* next;
  ParamRecord* firstParam;
  ParamRecord* lastParam;
};
static_assert(sizeof(SymbolRecord) == 64 && offsetof(SymbolRecord, library) == 32 &&
              offsetof(SymbolRecord, next) == 40);

// A symbol with its name, value, parameters and their argument texts.
void FreeSymbolRecord(SymbolRecord* record);

// Preprocessor symbols
// ---------------------------------------------------------------------------
//
// The symbols of the process (-D, -DS and the scripts' AddGlobalDef) are a
// list of its own, newest first, that every parser's defineList ends in:
// a compilation pushes its own definitions in front and never frees,
// relinks or changes a process-wide record. A use of a symbol scans its
// value text as nested source in place of the word (ExpandSymbol); the
// records whose texts are being scanned are stacked, and a record on the
// stack is not expanded again.

constexpr int64_t kExpandStackDepth = 64;  // expansions nested deeper are refused
// The texts that the expansions nested in one use of a symbol scan, bytes
// together, at most (a symbol whose value names another twice, 40 times
// over, would scan 2^40 texts): an expansion past it is refused.
constexpr uint64_t kExpandTextBytes = uint64_t{4} << 20;

struct SymbolGlobals {
  SymbolRecord* globalSymbols;  // the process-wide symbols, newest first
};
extern SymbolGlobals g_Symbols;
// The names of a parser's defineList by a hash of their text, each with
// the newest record of the name, for a list too long to walk at every
// word. It follows the list as the list grows at its head; an #undef,
// which changes the list behind its head, makes it start again.
struct DefineNameSlot {
  uint64_t hash;          // 0: a free slot
  SymbolRecord* record;
  uint64_t pass;          // the indexing pass that set the record
};
struct DefineNameIndex {
  const SymbolRecord* knownHead;  // the list's head when it was last indexed
  DefineNameSlot* slots;
  uint64_t capacity;  // slots, a power of two (0: none yet)
  uint64_t used;
  uint64_t pass;
  bool failed;        // out of memory: the list is walked
};
// The places (file and line) that messages were printed at during the
// current use of a define: the texts of one use are scanned again at each
// expansion of a symbol inside it, and a message of such a text is
// printed at its first place only.
struct ReportedPlace {
  const char* file;  // null: a free slot
  int64_t line;
};
struct ReportedPlaces {
  ReportedPlace* slots;
  uint64_t capacity;  // slots, a power of two (0: none yet)
  uint64_t used;
};
// The expansions of one compilation (its FrontEndContext).
struct SymbolExpansion {
  int64_t keepSourcePos;        // 1: an expansion keeps the file name and line (generated text)
  int64_t expandDepth;          // entries of expandStack in use
  SymbolRecord* expandStack[kExpandStackDepth];  // outermost first
  uint64_t nestedBytes;         // text scanned by the expansions inside the outermost one
  bool nestedRefused;           // the outermost one refused an expansion for it (reported once)
  DefineNameIndex names;
  ReportedPlaces reported;      // the places reported during the current use of a define
};

// A process-wide symbol with copies of the name and value, pushed on the
// process list; every compilation that starts afterwards sees it.
SymbolRecord* AddGlobalSymbol(const char* name, const char* value, const char* fileName,
                              int32_t line);
// The argument of -D (quote 0) or -DS (quote 1): NAME=VALUE, split at the
// first "="; a -DS value becomes a string literal (wrapped in double
// quotes, inner quotes as they are). 1, or 0 for a null text, no "=" or an
// empty name (nothing is defined).
int64_t AddCommandLineDefine(const char* text, int64_t quote);
// 1 when the record belongs to the process list.
int64_t IsGlobalSymbol(const SymbolRecord* record);
// Frees the process list (the end of the process, and tests); no parser
// may still reach it.
void ReleaseGlobalSymbols();
// Unlinks *link, a record of the parser's defineList, from that list. A
// record of its own is freed; a process-wide one only leaves this
// compilation's view (the process-wide records before it are copied, so
// that the process list itself is not changed).
void RemoveSymbol(TPardex* parser, SymbolRecord** link);
// The newest record of the name on the parser's defineList, or null: the
// first records are walked, the rest looked up by the name's hash.
SymbolRecord* NewestSymbolNamed(TPardex* parser, const char* name);
// The parser's index of define names goes (the release of its defines).
void ReleaseDefineNames(TPardex* parser);
// 1 when the parser scans a define's text under the define's own file name
// ("Def: NAME") and a message was printed at the file and line already in
// this use of the outermost define; else 0, and inside such a use the
// place is remembered as printed.
int64_t ReportedInDefineUse(TExprParser* parser, const char* file, int64_t line);
// Cleans a collected define value in place: a block comment becomes one
// blank (an unterminated one is dropped with the rest), quoted text is
// kept as it is, trailing blanks and tabs go.
void CleanDefineBody(char* text);

// A define's value text (ExpandSymbol) or a parameter's argument text
// (ExpandDefineParam) scanned in place of the word, under "Def: %s" or
// "Def parm: %s" with lines counted from 0 (unless keepSourcePos is set);
// ScanDone, or ScanError when the nested scan reported an error or the
// expansion was refused.
int64_t ExpandSymbol(TPardex* parser, SymbolRecord* record);
int64_t ExpandDefineParam(TPardex* parser, ParamRecord* param);
// 1 while the record's text is being scanned.
int64_t IsMacroExpanding(TPardex* p, const SymbolRecord* record);

// The end of a define value (its line end, a "//" or a ";"): the value is
// stored, cleaned, in the newest symbol; the define context goes, and a
// directive line is over with it. ScanDone.
int64_t FinishDefineValue(TSyntax* record);
// The "}" of a define_f body in comment mode: a nested brace lowers the
// count; the last one stores the text between the braces as the newest
// symbol's value. ScanDone.
int64_t CloseDefineFuncBody(TSyntax* record);

// The steps of the bracket, comma and brace handlers for define_f headers
// and the argument lists of parameterised symbols; each answers ScanPass
// when the current context is none of its own.
int64_t DefineOpenBracket(TSyntax* record);
int64_t DefineComma(TSyntax* record);
int64_t DefineCloseBracket(TSyntax* record);
int64_t DefineOpenBrace(TSyntax* record);

// Option directives
// ---------------------------------------------------------------------------
//
// cpp_mode, dollar_inside, show_included, native_only_flag and __slot
// push a value context that the number hook closes with the number that
// follows; set_inclusion reads a name and a quoted value; #pragma pack
// keeps a stack of pack states that the class keywords read.

// Bits of packStack: a pack(push, 1) deeper than this is refused, so that
// no state is ever shifted out while packDepth still counts it.
constexpr uint64_t kPackStackDepth = 64;

// The compiler's own part of the native switch (the native flag of its
// assembler object). The compiler installs it; null while none does.
using NativeSwitchHookFn = void (*)(TPardex* parser);
extern NativeSwitchHookFn SetNativeModeHook;
// native_only_flag n: native code for n 1 or 2 (2 also the native class
// layout, for the rest of the process), the expression parser's native
// words, and, when native code is on, the words color, body, point,
// vector, normal, uniform and exp become ordinary names of this parser.
void ApplyNativeSwitch(TPardex* parser, uint64_t n);
// The closing quote of a set_inclusion value: the text between the quotes,
// as it stands, becomes the value of the newest inclusion name, and the
// value context goes. ScanDone.
int64_t CloseInclusionValue(TSyntax* record, const char* text, uint64_t length);

inline CondRecord*& OpenIfs(TPardex* parser) {
  return reinterpret_cast<CondRecord*&>(parser->openIfs);
}
inline SymbolRecord*& SymbolList(TPardex* parser) {
  return reinterpret_cast<SymbolRecord*&>(parser->defineList);
}

// The target words behind the predefined names of #if and #elif. They are
// the driver's to set from its switches; each is a plain settable word, and
// they start as the Linux x86-64 target: 64-bit, Linux, ARM flag 0, ARM64
// mode 1 (x64), no target system named, the native-process flag 1 (the
// process main sets it first, so every compilation sees it).
struct TargetSettings {
  uint64_t targetM64;         // 64-bit flag
  uint64_t targetArm;         // ARM flag
  uint64_t targetWin;         // Windows flag
  uint64_t targetLin;         // Linux flag
  uint64_t targetGui;         // GUI flag (nothing changes it)
  uint64_t targetObjNumBase;  // object-number-base flag (nothing changes it)
  uint64_t targetOs;          // 0 none given, 1 linux, 2 windows, 3 macos, 4 android, 5 ios
  uint64_t targetArch;        // ARM64 mode: 0 unset, 1 x64, 2 arm64
  uint64_t zavNative;         // the native-process flag
};
extern TargetSettings g_TargetSettings;
// The Linux x86-64 values above.
void ResetTargetSettings();
// What "-arch" (x64, arm64, win, lin; macos, ios, android as "-target")
// and "-target" (linux, windows, macos, ios, android) do to the words, in
// the order the driver meets them. 1 applied, 0 a value it does not know
// (nothing changes).
int64_t ApplyArchSwitch(const char* value);
int64_t ApplyTargetSwitch(const char* value);

// Words of conditional compilation (the parse's context), owned by the inclusion
// directives: includeCondBase is the openIfs top when the file being parsed
// was included (null for the main source); reincludeMode is 1 from
// mdl_reinclude until the next included file has been scanned.
struct PreprocessorGlobals {
  CondRecord* includeCondBase;
  uint64_t reincludeMode;
};

// Handlers of directive words leave string literals and comments alone,
// and the word after a "$" in a literal, which is a variable's name.
bool InTextOrComment(TPardex* parser, uint64_t context);
// A new CondRecord of the kind on top of openIfs, with the scanner's line
// and file name.
CondRecord* PushCondRecord(TPardex* parser, int64_t kind);

// #elif, #else or #endif of an included file that has no open conditional
// of its own while the including file has one: reported ("#%s without an
// #if of this file ..."), 1; else 0.
int64_t CheckCondOfThisFile(TSyntax* record, TPardex* parser, const char* directive);

// The condition of an #if or #elif line, whose record is the top of
// openIfs; text is the rest of the line after the directive word. Opens or
// skips the branch; ScanDone. A condition that stops before the end of its
// line is warned about, naming the directive.
int64_t EvaluateIfLine(TPardex* parser, const char* text, const char* directive);
// 1 when the NUL-terminated condition's value is not 0.
int64_t EvalCondition(TPardex* parser, const char* text);
// The value of the condition at the cursor; the cursor is left after the
// text the grammar took.
int64_t EvalOrExpr(TPardex* parser, const char** cursor);
int64_t IsSymbolDefined(TPardex* parser, const char* name, uint64_t length);
int64_t SymbolValue(TPardex* parser, const char* name, uint64_t length);
// __linux__, __x86_64__, __amd64__ and __aarch64__: 1 or 0; -1 for any
// other name.
int64_t StdPlatformSymbol(const char* name, uint64_t length);
// The name after #ifdef, #ifndef or #undef (ctxDirectiveName); ScanDone.
int64_t TestDirectiveName(TPardex* parser, const char* word, uint64_t length);

// The quote handler behind ' (kind 1) and " (kind 0).
int64_t CompleteQuote(TSyntax* record, IrpNode* node, int64_t kind);
// Ends the mark and appends the literal as a text operand; the result of
// making the operand.
int64_t AddStringOperand(TSyntax* record);
// Ends the mark and moves the query text into the statement's text operand.
void FlushQueryText(TSyntax* record, int64_t dropLast);
// An embedded part of a literal or query text: kind 0 "{", 1 "<", 2 "$".
int64_t BeginInterpolation(TSyntax* record, int64_t kind);

// The statement halves of if and else (OnIf and OnElse take the directive
// halves themselves).
int64_t IfStatement(TSyntax* record, IrpNode* node);
int64_t ElseStatement(TSyntax* record, IrpNode* node);

// ---- Routines of later families, in the least form these handlers need ----

// Prints a compiler text on standard output.
void CompilerPrint(const char* text);
// The closing quote of an include name (the context below the literal is
// one of the four include-name contexts): the mark ends and the context
// goes (the inclusion family acts on the text). ScanDone.
int64_t CloseIncludeName(TSyntax* record, const char* name, uint64_t length);
// The quoted value of an attrib entry: a copy becomes the value of the
// newest pending attribute. 1, or 0 when no attribute waits for one.
int64_t SetAttributeText(TPardex* parser, const char* text, uint64_t length);

}  // namespace zav
