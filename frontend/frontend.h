// The language parser of the front end: TPardex and the records it builds.
//
// TPardex is the expression parser of parse/ extended to the whole ZAV
// language. Its vocabulary is nothing but registrations on the shared
// scanner: the constructor creates 79 parsing contexts, four hooks, 187
// keywords and 20 comment-mode keywords, each bound to a handler that tests
// and pushes contexts. One scan (ParseBuffer) turns a source into
// declaration records and trees of block nodes:
//
//   - a statement is a flat list of expression items (ExprOperand), made by
//     NewExprItem in source order and linked twice: the parsed pair
//     listPrev/listNext, set once, and the working pair the evaluation
//     rewires (the base node's prev/next);
//   - when a statement or block boundary is reached the list is filed into
//     a BlockNode of the current level (LinkBlockNode); a node that opens a
//     level owns the chain below it as its children (CloseBlockLevel ends a
//     level);
//   - declarations become VarRecord, FuncRecord and ClassRecord records in
//     lists that hang from the parser.
//
// The compiler class derives from TPardex: it replaces some of the virtual
// operations and adds its own after them, and the same allocation holds
// both. Objects live in zero-filled memory of the S heap (Create) and end
// through ReleaseParser, which frees everything the parser still holds and
// the object itself; there is no destructor.
//
// Handler results are the scanner's (ScanPass 1 declines, ScanDone 2 takes,
// ScanError 3 after a report). Every syntax error goes through one routine,
// ReportUnexpected, to the parser's errorHook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"
#include "parse/parse.h"

namespace zav {

class TPardex;
struct BlockNode;
struct ExprOperand;
struct VarRecord;
struct FuncRecord;
struct ClassRecord;
struct QualifiedRef;
struct HeaderLibraryNode;

// ---------------------------------------------------------------------------
// Expression items
// ---------------------------------------------------------------------------

// One link of the member chain of a named operand (a.b.c): the member's
// variable record and the next link. Links are S-heap blocks owned by their
// item.
struct MemberLink {
  VarRecord* member;
  MemberLink* next;
};
static_assert(sizeof(MemberLink) == 16);

// The expression item of a statement: every operand, operator and bracket
// the parser reads becomes one. Each item carries two copies of its
// evaluation state: the parsed copy, written once by whoever makes the item,
// and the working copy, which a walk overwrites and ResetExprItems restores
// from the parsed one. Makers write the parsed copy only (itemSubclass,
// opFlag, opCode, opArg, itemDepth, precedence, declMark, operandKind,
// memberChain, origWords); the working copy is ResetExprItems'.
//
// The first 72 bytes are the base parser's node; their names here:
//   itemClass = base.kind         (working) 0 operand, 1 operator or comma,
//                                  2 open bracket or call, 3 closing bracket,
//                                  5 resolved name
//   itemSubclass = base.parsedKind (parsed) the class as made
//   opFlag = base.unary           (parsed) 1 on prefix-keyword and cast items
//   opCode = base.code            (parsed) ExprOp of an operator item
//   opArg = base.aux              (parsed) argument of the operator, or a
//                                  bracket mark (1 constructor, 0x4E49 call);
//                                  on a literal's text operand the length of
//                                  its source text between the quotes
//   itemDepth = base.depth        (parsed) bracket depth at the item
//   precedence = base.count       (parsed) -1 on bracket items
//   evalPrev, evalNext = base.prev, base.next (working) as the walk sees them
//
// Texts (operandKind or valueKind 7) are chunk texts: the word holding the
// text pointer is the chunk's string variable; the next two words are the
// length and the capacity.
struct ExprOperand {
  ExprNode base;
  uint8_t declMark;         // parsed: the named item of a variable the statement declares
  uint8_t pad0[7];
  int64_t valueKind;        // working: kind of the current value
  int64_t operandKind;      // parsed: constants 1-7; named 13, 16-19, 22, 1282; 23 late-bound call
  void* subscripts;         // working: subscript state of a walk
  void* evalBuffer;         // working: block a walk allocated (freed by the next reset)
  VarRecord* workRecord;    // working: variable record a walk made
  ExprOperand* listPrev;    // parsed neighbours in the statement's item list
  ExprOperand* listNext;
  MemberLink* memberChain;  // parsed: member-access chain of a named operand
  uint64_t valueWords[3];   // working value: integer, double, three numbers, or text, length, room
  uint64_t origWords[3];    // parsed value, same layout; a named operand's first word is its record
};
static_assert(sizeof(ExprOperand) == 192);
static_assert(offsetof(ExprOperand, declMark) == 72 && offsetof(ExprOperand, valueKind) == 80 &&
              offsetof(ExprOperand, operandKind) == 88 && offsetof(ExprOperand, subscripts) == 96);
static_assert(offsetof(ExprOperand, evalBuffer) == 104 &&
              offsetof(ExprOperand, workRecord) == 112 && offsetof(ExprOperand, listPrev) == 120 &&
              offsetof(ExprOperand, listNext) == 128 && offsetof(ExprOperand, memberChain) == 136);
static_assert(offsetof(ExprOperand, valueWords) == 144 && offsetof(ExprOperand, origWords) == 168);

inline ExprOperand* AsOperand(ExprNode* node) { return reinterpret_cast<ExprOperand*>(node); }
inline const ExprOperand* AsOperand(const ExprNode* node) {
  return reinterpret_cast<const ExprOperand*>(node);
}
// The record of a named operand (the first parsed value word).
inline uint64_t& ItemRecord(ExprOperand* item) { return item->origWords[0]; }

// Item classes.
enum : uint64_t {
  ItemOperand = 0,
  ItemOperator = 1,
  ItemOpen = 2,
  ItemClose = 3,
  ItemNamed = 5,
};

// ---------------------------------------------------------------------------
// Block nodes
// ---------------------------------------------------------------------------

// The statement node. The nodes of one nesting level form a chain through
// prev/next; a node that opens a level owns that level's chain as its
// children. The statement compiler walks the chains by kind.
//
//   0      +-----------+-----------+------+--------+
//          | items     | itemsLast | kind | body.. |   items of the statement
//   32     | sourceFile| line      | textStart | textPos |
//   64     | library   | firstChild| lastChild |
//   88     | savedParentFirst | savedParentNode | prev | next |
//   120    | seven words of the compiler (0 from the parser) |   176
struct BlockNode {
  ExprOperand* items;            // first item of the statement (null when none)
  ExprOperand* itemsLast;        // last item
  int64_t kind;                  // BlockKind
  uint8_t bodyFlag;              // opener: implicitBody to restore when its level closes
  uint8_t pad0[7];
  const char* sourceFile;        // the scanner's file name when linked
  uint64_t line;                 // stmtLine when linked
  const char* textStart;         // stmtTextStart when linked
  const char* textPos;           // the scanner's current text pointer when linked
  void* library;                 // currentLibrary when linked
  BlockNode* firstChild;         // the level this node opened
  BlockNode* lastChild;
  BlockNode* savedParentFirst;   // parentFirst when linked
  BlockNode* savedParentNode;    // parentNode when linked
  BlockNode* prev;               // neighbours in the node's own level
  BlockNode* next;
  uint64_t compilerWords[7];     // kept by the statement compiler; the parser leaves them 0
};
static_assert(sizeof(BlockNode) == 176);
static_assert(offsetof(BlockNode, kind) == 16 && offsetof(BlockNode, bodyFlag) == 24 &&
              offsetof(BlockNode, sourceFile) == 32 && offsetof(BlockNode, line) == 40 &&
              offsetof(BlockNode, textStart) == 48 && offsetof(BlockNode, textPos) == 56 &&
              offsetof(BlockNode, library) == 64 && offsetof(BlockNode, firstChild) == 72 &&
              offsetof(BlockNode, lastChild) == 80 && offsetof(BlockNode, savedParentFirst) == 88 &&
              offsetof(BlockNode, savedParentNode) == 96 && offsetof(BlockNode, prev) == 104 &&
              offsetof(BlockNode, next) == 112 && offsetof(BlockNode, compilerWords) == 120);

// Node kinds; pendingState records them first for the statement keywords.
namespace BlockKind {
enum : int64_t {
  Statement = 0,   // expression statement, or a plain nested block (children, no items)
  If = 1,
  Else = 2,
  ElseIf = 3,
  For = 4,
  Foreach = 5,
  LoopBody = 6,    // brace-less loop body that starts with for, if or while
  Break = 7,
  Continue = 8,
  Switch = 9,
  Case = 10,
  Default = 11,
  Do = 12,
  While = 13,
  DoWhile = 14,
  Shader = 15,
  FuncDecl = 16,   // a function declared without a body
  Return = 17,
  Global = 20,
  Asm = 21,
  AsmCompanion = 22,
  Label = 23,
  Goto = 24,
  Marked = 25,     // emits nothing
  DllBlock = 26,
  Breakpoint = 27,
  Try = 28,
  Catch = 29,
};
}  // namespace BlockKind

// ---------------------------------------------------------------------------
// Declaration records
// ---------------------------------------------------------------------------
//
// Every declared function, variable, parameter, member and class is a record
// that lives as long as the parser; the code generators read the same
// records. Each is one zero-filled S-heap block and the declaring code sets
// only the fields it knows. Fields lie in a fixed order; the words marked as
// the compiler's are kept for the fields that only the code generators set.
//
// Name ownership, which ReleaseParser relies on: the names of VarRecord,
// ClassRecord, BaseEntry, QualifiedRef, ConstFileEntry and LateCallRecord
// are S-heap blocks of length + 1 (FreeBlock), and so is a variable's
// pendingClassName; a FuncRecord's name is a chunk text whose string
// variable is its name word (FreeCh), so that a declarator's chunk can be
// moved into it. A ClassRecord of kind 2 (declared from a registration
// table) borrows its name. Lists are doubly linked through prev and next
// unless a field says otherwise, and names compare exactly.
//
// A record word counts as a record only above 0xFFFF (kRecordFloor); the
// smaller values are codes.

constexpr uint64_t kRecordFloor = 0xFFFF;
inline bool IsRecord(const void* p) { return reinterpret_cast<uintptr_t>(p) > kRecordFloor; }

// A variable, parameter or member: 296 bytes.
struct VarRecord {
  char* name;                // a parameter of a built-in or class header has none
  VarRecord* prev;
  VarRecord* next;
  VarRecord* ownVariables;   // type 27 (object or namespace variable): its variable list
  FuncRecord* ownFunctions;  // ... and its function list
  void* owner;               // the class of a member; the owner of an external; the class of
                             // a method whose member a local hides
  int64_t storage;           // 0 plain parameter, -1 a header parameter that more text follows,
                             // 13 global, 16 local, 18 shared global, 19 by reference,
                             // 22 external, 33 numbered global, 769 C pointer parameter
  int64_t type;              // TypeCode; 769 for a struct or class type (771, 772 in pointee)
  ClassRecord* classRecord;  // class of an object; all ones: a header parameter of any class
  uint8_t isConst;
  uint8_t sealed;
  uint8_t pad0[6];
  int64_t access;
  int64_t virtualMark;
  int64_t memberMode;        // the m_stack flag at the declaration
  uint8_t slotAssigned;
  uint8_t pad1[7];
  int64_t slot;              // global: number from the global slot counter
  int64_t linkage;           // 0 file-local, 1 extern or import, 2 export, 3 shared
  int64_t level;             // pointer level
  int64_t pointee;           // TypeCode pointed to (771 struct, 772 class)
  int64_t dims;              // array dimensions
  int64_t* dimList;
  int64_t offset;            // frame, data, member or parameter offset
  int64_t externalValue;
  const char* sourceName;
  int64_t sourceLine;
  void* sourceFile;
  void* attributes;
  uint8_t atMark;
  uint8_t pad2[7];
  int64_t initKind;          // 6: a member's declaration gives it an initial value
  int64_t initValue;
  uint8_t numbered;          // storage 33
  uint8_t pad3[7];
  int64_t number;
  char* pendingClassName;    // class of an object member not known yet
  uint8_t threadLocal;
  uint8_t initialised;
  uint8_t arenaPointer;
  uint8_t pad4[5];
  uint64_t compilerWords[4];
};
static_assert(sizeof(VarRecord) == 296);
static_assert(offsetof(VarRecord, ownVariables) == 24 && offsetof(VarRecord, owner) == 40 &&
              offsetof(VarRecord, storage) == 48 && offsetof(VarRecord, type) == 56 &&
              offsetof(VarRecord, classRecord) == 64 && offsetof(VarRecord, isConst) == 72 &&
              offsetof(VarRecord, sealed) == 73 && offsetof(VarRecord, access) == 80 &&
              offsetof(VarRecord, memberMode) == 96 && offsetof(VarRecord, slotAssigned) == 104);
static_assert(offsetof(VarRecord, slot) == 112 && offsetof(VarRecord, linkage) == 120 &&
              offsetof(VarRecord, level) == 128 && offsetof(VarRecord, pointee) == 136 &&
              offsetof(VarRecord, dims) == 144 && offsetof(VarRecord, dimList) == 152 &&
              offsetof(VarRecord, offset) == 160 && offsetof(VarRecord, externalValue) == 168 &&
              offsetof(VarRecord, sourceName) == 176 && offsetof(VarRecord, sourceLine) == 184 &&
              offsetof(VarRecord, sourceFile) == 192 && offsetof(VarRecord, attributes) == 200);
static_assert(offsetof(VarRecord, atMark) == 208 && offsetof(VarRecord, initKind) == 216 &&
              offsetof(VarRecord, initValue) == 224 && offsetof(VarRecord, numbered) == 232 &&
              offsetof(VarRecord, number) == 240 && offsetof(VarRecord, pendingClassName) == 248 &&
              offsetof(VarRecord, threadLocal) == 256 && offsetof(VarRecord, initialised) == 257 &&
              offsetof(VarRecord, arenaPointer) == 258 && offsetof(VarRecord, compilerWords) == 264);

// A function, method or built-in: 480 bytes.
struct FuncRecord {
  char* name;                // chunk text
  FuncRecord* prev;
  FuncRecord* next;          // funcList, a class's methods, or an owner variable's functions
  int64_t slot;              // the __slot number, 0 none
  VarRecord* locals;         // newest first
  VarRecord* params;         // in declaration order
  BlockNode* bodyFirst;
  BlockNode* bodyLast;
  ClassRecord* pairClass;    // both records of a virtual/container pair
  FuncRecord* twin;          // the other record of the pair
  void* sourceFile;
  uint8_t exported;
  uint8_t pad0[7];
  int64_t kind;              // 3 built-in, 7 compile-time built-in, 4 method of an imported class
  int64_t returnType;        // TypeCode; 769 pointer, -1 void, -2 cycle
  ClassRecord* returnClass;
  int64_t returnLevel;
  int64_t returnPointee;
  int64_t paramBytes;        // running size of the parameter area
  int64_t paramBytesFinal;   // its size after the last parameter
  uint8_t thread;
  uint8_t dynamic;
  uint8_t pad1[6];
  int64_t virtualKind;       // 1 virtual (a slot in the method table), 2 container
  int64_t virtualNumber;     // the slot: 1-based
  void* entry;               // a built-in's entry from its registration table
  int64_t id;                // a built-in's fixed id; -1 a class-header method
  int64_t variadicKind;      // 1 "...", 2 "... ptr", 3 "const ... ptr", 4 "...variant ptr"
  int64_t variadicVariants;  // 1: the further arguments are variants
  int32_t recursive;
  uint32_t pad2;
  int64_t withoutBody;       // 1 declared without a body, 2 inside DLL_LoadFunctions braces
  ClassRecord* ownerClass;
  uint64_t compilerWords[31];
};
static_assert(sizeof(FuncRecord) == 480);
static_assert(offsetof(FuncRecord, slot) == 24 && offsetof(FuncRecord, locals) == 32 &&
              offsetof(FuncRecord, params) == 40 && offsetof(FuncRecord, bodyFirst) == 48 &&
              offsetof(FuncRecord, pairClass) == 64 && offsetof(FuncRecord, twin) == 72 &&
              offsetof(FuncRecord, sourceFile) == 80 && offsetof(FuncRecord, exported) == 88 &&
              offsetof(FuncRecord, kind) == 96 && offsetof(FuncRecord, returnType) == 104 &&
              offsetof(FuncRecord, returnClass) == 112 && offsetof(FuncRecord, returnLevel) == 120);
static_assert(offsetof(FuncRecord, returnPointee) == 128 && offsetof(FuncRecord, paramBytes) == 136 &&
              offsetof(FuncRecord, paramBytesFinal) == 144 && offsetof(FuncRecord, thread) == 152 &&
              offsetof(FuncRecord, dynamic) == 153 && offsetof(FuncRecord, virtualKind) == 160 &&
              offsetof(FuncRecord, virtualNumber) == 168 && offsetof(FuncRecord, entry) == 176 &&
              offsetof(FuncRecord, id) == 184 && offsetof(FuncRecord, variadicKind) == 192 &&
              offsetof(FuncRecord, variadicVariants) == 200 && offsetof(FuncRecord, recursive) == 208);
static_assert(offsetof(FuncRecord, withoutBody) == 216 && offsetof(FuncRecord, ownerClass) == 224 &&
              offsetof(FuncRecord, compilerWords) == 232);

// One entry of a class's base list (appended, singly linked).
struct BaseEntry {
  char* name;
  ClassRecord* classRecord;  // 0 until resolved
  int64_t access;            // 1 public, 2 protected, 3 private
  int32_t imported;
  uint32_t pad0;
  BaseEntry* next;
};
static_assert(sizeof(BaseEntry) == 40 && offsetof(BaseEntry, imported) == 24 &&
              offsetof(BaseEntry, next) == 32);

// A class, struct, namespace-like class or binary class. The class layout
// of the compiler adds its own fields after these.
struct ClassRecord {
  char* name;
  int64_t kind;              // 0 property, 1 or 4 class, 2 binary class, 6 struct, 7 namespace
  int64_t number;            // class id from classCount
  int64_t memberCount;       // imported classes
  int64_t memberCount2;      // imported classes: members, or the clone table's count
  int32_t forward;           // 1 while only known from a use or a typedef
  int32_t native;
  int32_t modifier;          // 1 header, 2 hdr_rnt, 3 body, 4 shared
  int32_t body;
  int32_t arenaStruct;
  uint32_t pad0;
  int64_t size;
  int64_t size2;
  int64_t virtualCount;      // all ones when none (imported classes)
  int64_t bodyState;         // 1 header read, 2 body complete
  BlockNode* savedFirst;
  BlockNode* savedLast;
  const char* sourceName;
  void* sourceFile;
  VarRecord* membersFirst;   // appended in order
  VarRecord* membersLast;
  ClassRecord* enclosing;
  ClassRecord* nested;       // classes declared inside, newest first, through nextClass
  BaseEntry* basesFirst;
  BaseEntry* basesLast;
  FuncRecord* methods;       // newest first
  int64_t constructorMark;   // nonzero: the class needs construction
  int64_t destructorMark;
  void* attributes;
  ClassRecord* nextClass;    // classList, or the enclosing class's nested list
  int64_t packed;
  int64_t unionFlag;
};
static_assert(sizeof(ClassRecord) == 232);
static_assert(offsetof(ClassRecord, forward) == 40 && offsetof(ClassRecord, modifier) == 48 &&
              offsetof(ClassRecord, arenaStruct) == 56 && offsetof(ClassRecord, size) == 64 &&
              offsetof(ClassRecord, virtualCount) == 80 && offsetof(ClassRecord, savedFirst) == 96 &&
              offsetof(ClassRecord, membersFirst) == 128 && offsetof(ClassRecord, enclosing) == 144 &&
              offsetof(ClassRecord, nested) == 152 && offsetof(ClassRecord, basesFirst) == 160 &&
              offsetof(ClassRecord, methods) == 176 && offsetof(ClassRecord, constructorMark) == 184);
static_assert(offsetof(ClassRecord, attributes) == 200 && offsetof(ClassRecord, nextClass) == 208 &&
              offsetof(ClassRecord, packed) == 216 && offsetof(ClassRecord, unionFlag) == 224);

// A reference Q::name (or an unresolved name) whose meaning later stages
// settle: 152 bytes, in the parser's qualifiedRefs list, newest first.
struct QualifiedRef {
  char* name;
  QualifiedRef* prev;
  QualifiedRef* next;
  ClassRecord* qualifier;     // Q, or none
  ClassRecord* currentClass;  // the class whose method holds the reference
  int32_t state;              // 1 after Qualifier:: inside a method, or after this
  uint32_t pad0;
  int64_t resolution;         // all ones once settled as a nested class name
  int32_t globalMark;         // 1 after a leading "::"
  uint32_t pad1;
  uint64_t compilerWords[11];
};
static_assert(sizeof(QualifiedRef) == 152 && offsetof(QualifiedRef, state) == 40 &&
              offsetof(QualifiedRef, resolution) == 48 && offsetof(QualifiedRef, globalMark) == 56);

// A plug-in library whose classes an include_bin directive declared. The
// path points into the source text, which is not terminated there.
struct HeaderLibraryNode {
  const char* path;
  int64_t length;
  HeaderLibraryNode* next;
};
static_assert(sizeof(HeaderLibraryNode) == 24);

// An entry of a constant file.
struct ConstFileEntry {
  char* name;
  uint64_t value;            // an integer, or the bits of a double
  int64_t kind;              // 1 integer, 2 floating point
  ConstFileEntry* next;
};

// A call of a name that was not resolved when it was read.
struct LateCallRecord {
  char* name;
  LateCallRecord* next;
  void* objectLink;
  ClassRecord* classLink;
  int32_t flag;
  int32_t globalScope;
};

// A record made while an expression is compiled or evaluated; the first
// word links the list.
struct EvalTempRecord {
  EvalTempRecord* link;
};

// A record of the compiler's list that hangs from the parser: its second
// word is the next record.
struct CompilerListRecord {
  uint64_t word;
  CompilerListRecord* next;
};

// ---------------------------------------------------------------------------
// Constant-folding tables
// ---------------------------------------------------------------------------

// A folding routine: left and right item (right null for a unary operator);
// 1 when the result was computed into the left item.
using FoldHandler = int64_t (*)(ExprOperand* left, ExprOperand* right);

struct FoldOpEntry {
  FoldHandler handler;   // null: the operator is not folded by this table
  int64_t assignKind;    // 0 value only; 1 reads and assigns its left operand; 2 plain store
  uint8_t flag;          // 1 an integer-only operator (no entry sets it)
  uint8_t pad0[7];
};
static_assert(sizeof(FoldOpEntry) == 24 && offsetof(FoldOpEntry, assignKind) == 8 &&
              offsetof(FoldOpEntry, flag) == 16);

constexpr uint64_t kFoldTableEntries = 51;  // one per ExprOp code, 0 to 50

// Process-wide words of the front end, shared by every parser object of the
// process. The folding tables are built by the first construction and then
// only read.
struct FrontEndGlobals {
  FoldOpEntry* foldTable;           // numeric operands
  FoldOpEntry* leftTextFoldTable;   // the left operand is text
  FoldOpEntry* rightTextFoldTable;  // only the right operand is text
};
extern FrontEndGlobals g_FrontEnd;

// Builds the three tables when the first does not exist yet (once per
// process, whichever thread comes first).
void BuildFoldTables();

// The folding routines the tables name.
int64_t FoldMulEq(ExprOperand* left, ExprOperand* right);
int64_t FoldDivEq(ExprOperand* left, ExprOperand* right);
int64_t FoldMinusEq(ExprOperand* left, ExprOperand* right);
int64_t FoldPlusEq(ExprOperand* left, ExprOperand* right);
int64_t FoldEq(ExprOperand* left, ExprOperand* right);
int64_t FoldLogOr(ExprOperand* left, ExprOperand* right);
int64_t FoldLogAnd(ExprOperand* left, ExprOperand* right);
int64_t FoldBior(ExprOperand* left, ExprOperand* right);
int64_t FoldBeor(ExprOperand* left, ExprOperand* right);
int64_t FoldAnd(ExprOperand* left, ExprOperand* right);
int64_t FoldNotEq(ExprOperand* left, ExprOperand* right);
int64_t FoldEqEq(ExprOperand* left, ExprOperand* right);
int64_t FoldMoreEq(ExprOperand* left, ExprOperand* right);
int64_t FoldNotMore(ExprOperand* left, ExprOperand* right);
int64_t FoldMore(ExprOperand* left, ExprOperand* right);
int64_t FoldLessEq(ExprOperand* left, ExprOperand* right);
int64_t FoldNotLess(ExprOperand* left, ExprOperand* right);
int64_t FoldLess(ExprOperand* left, ExprOperand* right);
int64_t FoldRShift(ExprOperand* left, ExprOperand* right);
int64_t FoldLShift(ExprOperand* left, ExprOperand* right);
int64_t FoldMinus(ExprOperand* left, ExprOperand* right);
int64_t FoldPlus(ExprOperand* left, ExprOperand* right);
int64_t FoldMod(ExprOperand* left, ExprOperand* right);
int64_t FoldMul(ExprOperand* left, ExprOperand* right);
int64_t FoldDiv(ExprOperand* left, ExprOperand* right);
int64_t FoldUnPlus(ExprOperand* left, ExprOperand* right);
int64_t FoldDec(ExprOperand* left, ExprOperand* right);
int64_t FoldInc(ExprOperand* left, ExprOperand* right);
int64_t FoldTilde(ExprOperand* left, ExprOperand* right);
int64_t FoldUnMinus(ExprOperand* left, ExprOperand* right);
int64_t FoldStrAssign(ExprOperand* left, ExprOperand* right);
int64_t FoldStrEqEq(ExprOperand* left, ExprOperand* right);
int64_t FoldStrPlus(ExprOperand* left, ExprOperand* right);
int64_t FoldPlusStr(ExprOperand* left, ExprOperand* right);

// ---------------------------------------------------------------------------
// The vocabulary
// ---------------------------------------------------------------------------

// One keyword registration of the constructor, in registration order.
struct KeywordRegistration {
  const char* text;     // NUL-terminated; the node references it
  ScanHandler handler;
  uint8_t ownerCopy;    // 1: registered under ownerNoCopy (the same number as ownerNo)
  uint8_t pad0[7];
};
static_assert(sizeof(KeywordRegistration) == 24);

constexpr uint64_t kPardexKeywordCount = 187;
constexpr uint64_t kPardexCommentKeywordCount = 20;
constexpr uint64_t kPardexContextCount = 79;
constexpr uint64_t kPardexFirstContext = 13;  // ids 13 to 91
constexpr uint64_t kFnPtrPayload = 8;         // payload of the f_ptr node: the variant TypeCode

extern const KeywordRegistration g_PardexKeywords[kPardexKeywordCount];
extern const KeywordRegistration g_PardexCommentKeywords[kPardexCommentKeywordCount];

// ---------------------------------------------------------------------------
// The parser class
// ---------------------------------------------------------------------------

// The parser. Fields of the base class keep their names there; their roles
// in this parser:
//   ownerNumber = ownerNoCopy, ownerNumber2 = ownerNo (the same value)
//   callContext = ctxCallArgs (id 65), pairContext = ctxPrintWord (id 60)
//   listContext ctxHeaderParam 4, argContext ctxAfterComma 5,
//   operatorContext ctxOperandExpected 6, bracketContext ctxBracketOperand 8,
//   operandContext ctxOperandDone 10, memberContext ctxAfterDot 11,
//   nativeStartContext ctxStatementHeader 12 (7 and 9 are never used)
//   bracketFlag = inCallBracket, depth = bracketDepth
//   firstNode/lastNode = itemFirst/itemLast
//   conditionFlag = pendingState (the ")" that closes depth 0 asks
//     OnHeaderClosed while it is not 0)
//   pointerPrefixCount = pendingIndirection
class TPardex : public TExprParser {
 public:
  TPardex();

  // A parser in a new zero-filled S-heap block; ReleaseParser ends it.
  static TPardex* Create();

  // ---- Slots of the base, in slot order ----
  int64_t GetNumOfOprForEmpty() override;                        // 0  BracketPrecedence
  int64_t OnValue(ExprNode** place) override;                    // 1  NewOperandItem
  int64_t OnFuncEnd() override;                                  // 14 OnBracketClosed
  int64_t OnCondExpr() override;                                 // 15 OnHeaderClosed
  int64_t PrepareNodes() override;                               // 16 ResetExprItems
  int64_t FreeNodes() override;                                  // 17 FreeExprItems
  int64_t OnCheckPrevOpr(int64_t code) override;                 // 18 CheckOperator
  uint64_t NodeValue(ExprNode* node) override;                   // 19 GetItemValue
  ExprNode* NewNode() override;                                  // 20 NewExprItem
  int64_t CallNode(ExprNode* bracket) override;                  // 21 FoldCall
  // 23 FoldBinaryOperator
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override;
  int64_t UnaryOp(int64_t code, ExprNode* node) override;        // 24 FoldUnaryOperator

  // ---- Slots 29 to 34 ----
  // Runs the current level's block nodes with the expression evaluator.
  virtual int64_t WalkBlockTree();                               // 29
  virtual void* DefaultSelf30();                                 // 30 answers the object
  virtual int64_t DefaultZero31();                               // 31 answers 0
  virtual int64_t DefaultZero32();                               // 32 answers 0
  // Parses one source buffer (writable: the scanner marks word ends in it).
  virtual int64_t ParseBuffer(char* text, uint64_t length);      // 33
  // Reports a name that resolves to nothing; mode 1 prints the name alone.
  virtual int64_t ReportValueNotFound(const char* name, int64_t mode);  // 34

  // ---- The slots under their names in this parser (calls go through the
  // method table, so a derived class's replacement is the one that runs) ----
  int64_t BracketPrecedence() { return GetNumOfOprForEmpty(); }
  int64_t NewOperandItem(ExprNode** place) { return OnValue(place); }
  int64_t OnBracketClosed() { return OnFuncEnd(); }
  int64_t OnHeaderClosed() { return OnCondExpr(); }
  int64_t ResetExprItems() { return PrepareNodes(); }
  int64_t FreeExprItems() { return FreeNodes(); }
  int64_t CheckOperator(int64_t code) { return OnCheckPrevOpr(code); }
  uint64_t GetItemValue(ExprOperand* item) { return NodeValue(&item->base); }
  ExprOperand* NewExprItem() { return AsOperand(NewNode()); }
  int64_t FoldCall(ExprOperand* call) { return CallNode(&call->base); }
  int64_t FoldBinaryOperator(int64_t code, ExprOperand* left, ExprOperand* right) {
    return BinaryOp(code, &left->base, &right->base);
  }
  int64_t FoldUnaryOperator(int64_t code, ExprOperand* item) { return UnaryOp(code, &item->base); }

  ExprOperand* ItemFirst() const { return AsOperand(firstNode); }
  ExprOperand* ItemLast() const { return AsOperand(lastNode); }

  // ---- Fields, in their order (after the base's) ----
  BlockNode* levelFirst{};        // first and last node of the current level
  BlockNode* levelLast{};
  int64_t pendingType{};          // TypeCode of the declaration being read
  int64_t headerState{};          // kind of the statement whose header just closed
  uint8_t errorSeen{};            // an error was reported in this parse
  uint8_t pad1[7]{};
  VarRecord* globalVars{};        // global variables (Thr first after construction)
  uint64_t shaderBody{};
  uint64_t methodScope{};
  uint64_t methodScopeSaved{};
  uint64_t methodScopeSet{};
  uint64_t switchBody{};          // 1 once a switch header closed
  int64_t classKind{};            // kind of the class being declared
  uint64_t driverCompile{};       // 1 when the compile driver parses
  uint64_t cppMode{};
  uint64_t nativeMode{};          // 1 native code, 0 the default High form
  uint64_t thisOnly{};
  uint64_t wordDeclMark{};
  uint64_t classAtMark{};
  uint64_t fnPtrState{};
  int64_t classCount{1};          // class records made (1 before the first)

  // The contexts 13 to 91 but 60 and 65, in creation order.
  uint64_t ctxSkipLine{}, ctxBlockComment{}, ctxPointWord{}, ctxUniformWord{}, ctxStringText{},
      ctxShaderName{}, ctxInitClosed{}, ctxBreak{}, ctxContinue{}, ctxSwitchBody{},
      ctxDefaultLabel{}, ctxDoTail{}, ctxDoWhileEnd{}, ctxUnresolvedMember{}, ctxUseDll{},
      ctxIncludeConst{}, ctxIncludeBin{}, ctxIncludeFile{}, ctxShowIncluded{}, ctxDollarInside{},
      ctxCppMode{}, ctxUnused34{}, ctxUnsigned{}, ctxNativeOnlyValue{}, ctxSetInclusion{},
      ctxInclusionValue{}, ctxDefine{}, ctxMacroDefName{}, ctxMacroUseName{}, ctxMacroDefParams{},
      ctxMacroUseArgs{}, ctxMacroDefParamRead{}, ctxMacroUseArgRead{}, ctxMacroBody{},
      ctxMacroText{}, ctxShaderBody{}, ctxConstWord{}, ctxQualifier{}, ctxQualifiedMember{},
      ctxUnnamed52{}, ctxUnused53{}, ctxClassName{}, ctxClassHeader{}, ctxBaseList{},
      ctxAfterName{}, ctxFirstColon{}, ctxScopeMember{}, ctxSubscript{}, ctxClassArray{},
      ctxDollar{}, ctxFuncDeclName{}, ctxRefParam{}, ctxAfterQuestion{}, ctxUnused68{},
      ctxQueryBlock{}, ctxQueryText{}, ctxQueryHostVar{}, ctxAccessLabel{}, ctxThisMember{},
      ctxStringVar{}, ctxOperatorName{}, ctxClassDeclarator{}, ctxClassOperand{},
      ctxBracketTypeName{}, ctxFnPtrName{}, ctxAttrib{}, ctxRefHeader{}, ctxTypedef{},
      ctxLinkage{}, ctxDirective{}, ctxSkipBranch{}, ctxDirectiveName{}, ctxGotoLabel{},
      ctxDestructorName{}, ctxClassArrayDone{}, ctxFunctionName{}, ctxSlotNumber{};

  uint64_t funcDeclSeen{};
  int64_t classLinkage{};         // linkage mode of the class being declared
  uint64_t funcTrees{};           // 1 from the end of construction on
  uint64_t dllState{};            // DLL_LoadFunctions block state
  void* dllRecords{};             // its record list
  uint64_t pendingLibName{};      // string variable of the last use_dll name
  void* openIfs{};                // open #if directives, newest first
  uint64_t interpState{};
  uint64_t queryOpen{};
  int64_t explicitSlot{};
  uint64_t queryCount{};
  int64_t baseAccess{};
  uint64_t declStart{};
  uint64_t funcDeclStart{};
  uint64_t declLine{};
  uint64_t macroUse{};
  void* macroExpansion{};         // define record of a parameterless expansion being scanned
  void* defineList{};             // define records
  ClassRecord* classList{};       // classes (TThread first after construction)
  ClassRecord* currentClass{};    // class whose body is open
  ClassRecord* lookupClass{};     // class named by the last identifier: the qualifier class
  void* pendingAttribs{};
  char* sourceStart{};            // the buffer ParseBuffer scans
  const char* stmtTextStart;    // where the current statement starts
  uint64_t elseMayFollow{};
  uint64_t catchMayFollow{};
  uint64_t initOpen{};
  uint64_t stmtLine{};            // line where the current statement starts
  const char* levelMark;        // the scanner's mark when a node was linked or a level closed
  uint64_t shaderName{};          // string variable
  uint64_t lastWord{};            // string variable: the last identifier read
  void* currentLibrary{};         // library record of the last set_lib
  int64_t pendingPointee{};
  int64_t savedType{};            // pendingType as the last operator found it
  uint64_t castDepth{};
  VarRecord* pendingClassVar{};
  uint64_t byRefMark{};
  uint64_t oneNameType{};
  uint64_t constMark{};
  int64_t sectionAccess{};
  int64_t memberAccess{};
  uint64_t memberSealed{};
  uint64_t memberVirtual{};
  uint64_t callConv{};            // calling-convention word of the next function
  uint64_t forSeparators{};
  FuncRecord* builtinCall{};      // built-in whose call bracket is open
  EvalTempRecord* evalTemps{};    // records of the current walk
  BlockNode* parentFirst{};       // first node of the enclosing level
  BlockNode* parentNode{};        // opener of the current level (null at the outermost)
  uint64_t implicitBody{};        // 1 while the current level is a brace-less body
  FuncRecord* currentFunction{};  // function whose body is open
  FuncRecord* declFunction{};     // function whose header is being declared
  uint64_t callSeen{};            // a call bracket opened in the statement
  VarRecord* externVars{};        // external declarations
  FuncRecord* funcList{};         // the global function list: built-ins, functions of no class
  // Lists the parser holds for other parts of the front end and for the
  // compiler, released with it.
  ConstFileEntry* constList{};        // constants of constant files, newest first
  LateCallRecord* lateCalls{};        // calls of names not resolved when read
  CompilerListRecord* compilerList{}; // the compiler's two-word records
  // Variable-record copies made by ResetExprItems for native member chains,
  // each behind a link word; freed by the next reset and by the release.
  uint64_t* memberCopies{};

  // Directive lines, conditional compilation and literals (openIfs,
  // defineList, interpState, queryOpen and queryCount above serve them too).
  uint64_t skipMode{};            // 1 while the text of a false branch is skipped
  uint64_t onDirectiveLine{};     // 1 from a "#" to the end of its line
  uint64_t openQuoteKind{};       // quote that opened the current literal: 0 ", 1 '
  const char* quoteScanPos{};     // how far the escape scan of a literal has looked
  uint64_t dollarPlain{};         // 1: "$" is plain text in literals (dollar_inside 0)

  // Declarations: the state the lookups read that no other family keeps,
  // and the lists of unresolved names and include_bin libraries.
  uint64_t globalBlockFlag{};            // 1 while an outfile or GLOBAL block is open
  int64_t pendingStorage{};              // storage of the pending declaration (16 a local)
  QualifiedRef* qualifiedRefs{};         // newest first
  HeaderLibraryNode* headerLibraries{};  // newest first
};

// One context of the constructor, in creation order: the name it goes by and
// the field that keeps its id.
struct PardexContext {
  const char* name;
  uint64_t TPardex::*field;
};
extern const PardexContext g_PardexContexts[kPardexContextCount];

// ---------------------------------------------------------------------------
// Parse entry, block nodes and levels
// ---------------------------------------------------------------------------

// The parser that owns the handlers of the record's current owner.
inline TPardex* PardexOf(TSyntax* record) {
  return static_cast<TPardex*>(static_cast<TExprParser*>(record->receiver));
}

// Links an allocated node into the current level (opening 1: the node opens
// a new level beneath it). ScanDone.
int64_t LinkBlockNode(TPardex* parser, int64_t opening, BlockNode* node);
// Clears the context stack, then makes a zero-filled node and links it. The
// new node is levelLast (opening 0) or parentNode (opening 1). ScanDone.
int64_t NewBlockNode(TPardex* parser, int64_t opening);
// Ends the innermost open level: the enclosing level becomes current, its
// last node the opener of the level just closed.
void CloseBlockLevel(TPardex* parser);
// Closes the brace-less bodies that end with the statement just filed,
// while implicitBody is 1.
void CloseImplicitBlocks(TPardex* parser);

// ---------------------------------------------------------------------------
// Reports and text helpers
// ---------------------------------------------------------------------------

// Hands the message to the owner parser's errorHook. ScanError, whatever the
// hook answers.
int64_t ReportUnexpected(TSyntax* record, const char* message);
// Calls the hook when it is set (0 otherwise).
int64_t InvokeHook2(ErrorHookFn hook, TExprParser* parser, const char* message);
int64_t InvokeHook2(FoldHandler hook, ExprOperand* left, ExprOperand* right);
// Calls the hook, which must be set.
int64_t CallHook2(ErrorHookFn hook, TExprParser* parser, const char* message);
int64_t CallHook2(FoldHandler hook, ExprOperand* left, ExprOperand* right);
void PrsCopyBytes(void* destination, const void* source, uint64_t count);
void PrsCopyWords(void* destination, const void* source, uint64_t words);  // 32-bit words
// A null source leaves an empty string.
void PrsCopyString(char* destination, const char* source);
uint64_t PrsStrLen(const char* text);  // 0 for null

// "%s (%s)" of the message and the word to the errorHook; a text longer than
// the 4000-byte work buffer is cut.
void ReportNameError(TPardex* parser, const char* message, const char* word);
// Native mode: a statement keyword outside every function, class body and
// parameterless macro expansion is reported once; 1 then, else 0.
int64_t CheckStatementScope(TSyntax* record, const char* keyword);

// ---------------------------------------------------------------------------
// Release
// ---------------------------------------------------------------------------

// Frees everything the front end built (tree, items, declaration lists,
// texts), the scanner record and the parser object. Nothing of the parser
// may be used afterwards.
void ReleaseParser(TPardex* parser);
void FreeBlockTree(TPardex* parser, BlockNode* first);
void FreeItemList(TPardex* parser, ExprOperand* first);
void FreeDeclList(TPardex* parser, VarRecord* first, int64_t nested);
// One function record with its name, parameters and locals; a chain of them.
void FreeFuncRecord(TPardex* parser, FuncRecord* record);
void FreeFuncList(TPardex* parser, FuncRecord* first);
void FreeClassList(TPardex* parser, ClassRecord* first);

// ---------------------------------------------------------------------------
// Routines of the rest of the front end that the parser core calls
// ---------------------------------------------------------------------------

// The arena prelude of a source: the same text, or a rewritten copy (its
// length stored through length).
char* DeclareArenaPrelude(char* text, uint64_t* length);
// Reports the #if family still open down to the stop mark; 0 when none.
int64_t CheckUnterminatedIf(TPardex* parser, void* stopMark);
// Runs a chain of block nodes: 1 to its end, 2 failure, 3 break, 4 continue.
int64_t RunStatementList(TPardex* parser, BlockNode* first);

// ---------------------------------------------------------------------------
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

// One open conditional, and the record a pending #undef pushes. Made on the
// S heap when pushed, freed when popped.
struct CondRecord {
  int64_t kind;          // 1 #if, #ifdef, one that passed an #elif, a nested #if in
                         // skipped text; 2 #ifndef; 3 #undef waiting for its name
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

// Process-wide words of conditional compilation, owned by the inclusion
// directives: includeCondBase is the openIfs top when the file being parsed
// was included (null for the main source); reincludeMode is 1 from
// mdl_reinclude until the next included file has been scanned.
struct PreprocessorGlobals {
  CondRecord* includeCondBase;
  uint64_t reincludeMode;
};
extern PreprocessorGlobals g_Preprocessor;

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
// The end of a define value: the mark ends, two contexts go, the directive
// line is over (the symbols family stores the value).
int64_t FinishDefineValue(TSyntax* record);
// The "}" of a define_f body in comment mode: a nested brace lowers the
// count; the last one pops the context and ends the mark. ScanDone.
int64_t CloseDefineFuncBody(TSyntax* record);
// The closing quote of an include name (the context below the literal is
// one of the four include-name contexts) and of a set_inclusion value:
// the mark ends and the context goes (the inclusion families act on the
// text). ScanDone.
int64_t CloseIncludeName(TSyntax* record, const char* name, uint64_t length);
int64_t CloseInclusionValue(TSyntax* record, const char* text, uint64_t length);
// The text of an attrib entry: 1 stored in the open attribute record, 0
// when none is open (the attribute family keeps the records).
int64_t SetAttributeText(TPardex* parser, const char* text, uint64_t length);
// The word hook's steps for the variable after "$" in a literal and the
// host variable after "&" in query text.
int64_t TakeStringVariable(TSyntax* record, const char* word, uint64_t length);
int64_t TakeQueryHostVar(TSyntax* record, const char* word, uint64_t length);

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------
//
// Every handler the constructor registers. The directive, comment, literal
// and statement-keyword handlers are built; those of the bracket,
// punctuation, define, inclusion, loop, type and declaration families
// answer ScanPass until their families are built, so the scanner goes on as
// if they were not there.

// Hooks.
int64_t OnNumber(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);
int64_t detect_request_type(TSyntax* record, IrpNode* hook, const char* word, uint64_t length);
int64_t OnOperatorSymbol(TSyntax* record, IrpNode* hook, const char* text, uint64_t length);
int64_t CommentHook(TSyntax* record, IrpNode* hook, const char* text, uint64_t length);

#define ZAV_PARDEX_HANDLERS(X)                                                               \
  X(OnLeftSBracket) X(OnRightSBracket) X(OnBlockCommentStart) X(OnLineCommentStart)          \
  X(OnSemicolon) X(OnEqualSign) X(OnLeftBrace) X(OnRightBrace) X(OnDoubleQuote) X(OnDollar)  \
  X(OnAt) X(OnDot) X(OnColon) X(OnQuestion) X(OnQuote) X(OnSharp) X(OnLineFeed) X(OnDefine)  \
  X(OnIfdef) X(OnIfndef) X(OnEndif) X(OnElif) X(OnUndef) X(OnPragma) X(OnDefineF)            \
  X(OnSetInclusion) X(OnIncludeConst) X(OnIncludeFile) X(OnMdlReinclude) X(OnIncludeBin)    \
  X(OnIncludeOnce) X(OnSetLib) X(OnShowIncluded) X(OnCppMode) X(OnUnsigned) X(OnDollarInside) \
  X(OnInclude) X(OnReinclude) X(OnUseDll) X(OnForeach) X(OnFor) X(OnBreak) X(OnContinue)     \
  X(OnReturn) X(OnIf) X(OnElse) X(OnSwitch) X(OnCase) X(OnDefault) X(OnDo) X(OnWhile)        \
  X(OnGoto) X(OnLight) X(OnSurface) X(OnDisplacement) X(OnVolume) X(OnImager) X(OnProperty)  \
  X(OnClass) X(OnNative) X(OnNClass) X(OnStruct) X(OnUnion) X(OnArStruct) X(OnNamespace)     \
  X(OnThisOnlyFlag) X(OnThis) X(OnThisObj) X(OnAttrib) X(OnInterface) X(OnByteType)          \
  X(OnWordType) X(OnDwordType) X(OnQwordType) X(OnCharType) X(OnSwordType) X(OnSdwordType)   \
  X(OnSqwordType) X(OnMFloatType) X(OnMDoubleType) X(OnDoubleType) X(OnPtr) X(OnConst)       \
  X(OnVoidType) X(OnIntType) X(OnInt64Type) X(OnCvnIntType) X(OnCvnUintType) X(OnPointType)  \
  X(OnVectorType) X(OnColorType) X(OnFloatType) X(OnObjectType) X(OnStringType)              \
  X(OnVariantType) X(OnUniform) X(OnFunctionWord) X(OnOperatorKeyword) X(OnTypedef)          \
  X(OnHeader) X(OnHdrRnt) X(OnBody) X(OnShared) X(OnExport) X(OnExtern) X(OnAttribute)       \
  X(OnThread) X(OnDynamic) X(OnTls) X(OnArPtr) X(OnArNew) X(OnGlobal) X(OnImport)            \
  X(OnInfile) X(OnOutfile) X(OnNew) X(OnDllLoadFunctions) X(OnClone) X(OnPrint)             \
  X(OnCorvaneBlock) X(OnCorvanegBlock) X(OnTry) X(OnCatch) X(OnPublic) X(OnProtected)        \
  X(OnPrivate) X(OnSealed) X(OnVirtual) X(OnProcessContent) X(OnContainer) X(OnMStack)       \
  X(OnStdcall) X(OnCdecl) X(OnSafe) X(OnNaked) X(OnSlot) X(OnFunctionPointer)                \
  X(OnMathAbs) X(OnMathAbsI) X(OnMathAbsI64) X(OnMathAbsVec) X(OnMathAbsI64_3) X(OnMathAcos) \
  X(OnMathAsin) X(OnMathAtan) X(OnMathJ0) X(OnMathJ1) X(OnMathJn) X(OnMathY0) X(OnMathY1)   \
  X(OnMathYn) X(OnMathCeil) X(OnMathCos) X(OnMathCosh) X(OnMathDegrees) X(OnMathExp)         \
  X(OnMathFloor) X(OnMathFrac) X(OnMathHypot) X(OnMathLdexp) X(OnMathLog) X(OnMathLog10)     \
  X(OnMathMax) X(OnMathMin) X(OnMathMaxI) X(OnMathMinI) X(OnMathMaxI64) X(OnMathMinI64)      \
  X(OnMathRadians) X(OnMathScalb) X(OnMathSin) X(OnMathSinh) X(OnMathSqrt) X(OnMathTan)      \
  X(OnMathTanh) X(OnMathMod) X(OnMathSmoothstep) X(OnBreakpoint) X(OnFalse) X(OnTrue)        \
  X(OnBraceInText) X(OnCloseBraceInText) X(OnLessInText) X(OnHostVarMark) X(OnDollarInText) \
  X(OnLineEnd) X(OnCommentEnd) X(OnBlockCommentInText) X(OnLineCommentInText)                \
  X(OnSemicolonInText)

#define ZAV_DECLARE_PARDEX_HANDLER(name) int64_t name(TSyntax* record, IrpNode* node);
ZAV_PARDEX_HANDLERS(ZAV_DECLARE_PARDEX_HANDLER)
#undef ZAV_DECLARE_PARDEX_HANDLER


// ---------------------------------------------------------------------------
// Type codes and type words
// ---------------------------------------------------------------------------
//
// The numbering shared by declarations, signatures, expression items and
// the code generators. Signature texts (a field of the "|"-separated form,
// or the blank-separated words of a class-header method) are read by
// ParseTypeWords; script source reaches the codes through the type
// keywords.
namespace TypeCode {
enum : int64_t {
  None = 0,
  Int64x3 = 1,        // "int64_3"
  Value24 = 2,        // no type word gives it
  Vector = 3,         // "vector", "normal", "point", "color"
  Float = 4,          // a double
  Int64 = 5,
  Int = 6,            // "int", "bool"
  String = 7,
  Variant = 8,
  Value16 = 9,        // no type word gives it
  Object = 10,
  OwnerVar = 27,      // object or namespace variable with its own lists
  Byte = 257,
  Word = 258,
  Dword = 259,
  Qword = 260,
  CFloat = 261,
  CDouble = 262,
  Char = 513,
  SWord = 514,
  SDword = 515,
  SQword = 516,
  Pointer = 769,      // "m_ptr"
  StructType = 771,
  ClassType = 772,
  RefDecl = 1280,     // declared with the '&' declarator
  DllFunction = 1284, // declared inside DLL_LoadFunctions braces
  Void = -1,
  Cycle = -2,
  Ellipsis = -3,        // "..."
  EllipsisVariant = -4, // "...variant"
};
}  // namespace TypeCode

// Modifier codes, the second result of ParseTypeWords (a parameter's
// storage word).
namespace TypeModifier {
enum : int64_t {
  Plain = 0,
  ByRef = 19,        // " ptr"
  External = 22,     // "ext_" before the word
  CPointer = 769,    // one or more '*'
  HeaderMore = -1,   // header mode: the next word follows
};
}  // namespace TypeModifier

constexpr int64_t kTypeHeaderMode = 2;  // the mode word that selects header mode

// Reads one type field at *cursor: the TypeCode of its base word (0 when
// none stands there), the modifier and the pointer level (both set to 0
// first). mode may be null; holding kTypeHeaderMode it selects header mode
// and is never written, otherwise it becomes 1 when "const" was read, else
// 0. The cursor moves past what was taken ("const" alone leaves it).
int64_t ParseTypeWords(const char** cursor, int64_t* modifier, int64_t* mode, int64_t* level);
// The same on a private copy of the text pointer.
int64_t ParseTypeText(const char* text, int64_t* modifier, int64_t* mode, int64_t* level);
// Bytes one parameter adds to a parameter area: 8 for a C pointer, else
// the prelude's slot size of its type (code - 1 taken unsigned).
uint64_t ParamSlotSize(int64_t type, int64_t modifier);

// ---------------------------------------------------------------------------
// Class queries and walks
// ---------------------------------------------------------------------------

// Process-wide words of the declaration front end. cppClassSemantics is
// set by native_only_flag 2 and never cleared; importTrace is the cached
// answer of ZAV_TRACE_IMPORT_CLASS (0 not read yet, 1 on, 2 off).
struct DeclGlobals {
  uint64_t cppClassSemantics;
  uint64_t importTrace;
};
extern DeclGlobals g_Decl;

// 1 when an object of the class needs code to construct it: a virtual
// method, a base with a constructor or needing one, or (class semantics
// on) an object member held by value whose class does. Depth starts at 0;
// the walk stops below depth 16.
int64_t ClassNeedsConstruction(TPardex* parser, ClassRecord* cls, int64_t depth);

// The base's class: its own field when it holds a record, else the class
// of its name in the parser's class list; null when neither. Nothing is
// stored back.
ClassRecord* ResolveBaseClass(TPardex* parser, const BaseEntry* entry);
// The newest method of that name in the class, else depth first through
// its bases in order; null past depth 16.
FuncRecord* FindMethodInClass(TPardex* parser, ClassRecord* cls, const char* name, int64_t depth);
// A NUL-terminated name against n bytes of source text that is not
// terminated: equal, and the name ends there.
bool NamesEqualN(const char* stored, const char* text, uint64_t n);
// An object of a class of kind 1 held by value as a plain member of cls
// (class semantics on).
bool IsObjectMemberByValue(const ClassRecord* cls, const VarRecord* member);
// A structure (class record of kind 6) held by value.
bool IsStructValueMember(const VarRecord* member);

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

// The owner under which the function-local types of file scope are kept:
// a value no function record can take.
inline FuncRecord* const kGlobalScopeOwner = reinterpret_cast<FuncRecord*>(uintptr_t{1});
inline FuncRecord* const kNoFunction = reinterpret_cast<FuncRecord*>(~uintptr_t{0});

// The class a name denotes in a class list (classList or a nested list):
// in native mode on classList the open function-local types first, then
// the newest class of the name in the list, then the lists that hold the
// list's enclosing class, outward, never the parser's class list. mode
// has no effect.
ClassRecord* LookupName(TPardex* parser, ClassRecord* list, int64_t mode, const char* name);
// A member of the class by name: its own members, then (default form
// only) every direct base of each level, following the first resolved
// base of a level, at most 8 levels. 1 with kind 13 and the member; 0
// leaves both untouched.
int64_t FindClassMember(TPardex* parser, ClassRecord* cls, const char* name, int64_t* kind,
                        VarRecord** member);
// The variable a word names in the current scope, searched in a fixed
// order (qualifier class, class members, the function's locals and
// parameters, native class members along the first bases, globals,
// externals); kind is 13, 16, 17, 33 or 22 (22 also when nothing is found).
// mode 1: a declaration asks; one inside a function, or of a local, is not
// looked for beyond the function's scope, one at file scope finds the
// globals as a use does. It creates nothing; its only reports are the two
// shadow warnings.
VarRecord* DeclareOrFindVariable(TPardex* parser, const char* name, int64_t* kind, int64_t mode);

// ---------------------------------------------------------------------------
// Built-in declarations and class headers
// ---------------------------------------------------------------------------

// A binary class as registration tables and plug-in libraries describe it:
// nine words, the name first and the method list {signature, entry} last.
using ClassTableEntry = BinaryClassDesc;
static_assert(sizeof(ClassTableEntry) == 72);

// What a plug-in library exports as "header": word 1 the number of
// classes, word 2 the array of their entries.
struct PluginHeaderTable {
  uint64_t word0;
  uint64_t count;
  const ClassTableEntry* entries;
};
static_assert(sizeof(PluginHeaderTable) == 24);

// The owner argument of DeclareBuiltin for a compile-time built-in.
inline VarRecord* const kCompileTimeOwner = reinterpret_cast<VarRecord*>(uintptr_t{1});

// Declares a built-in from its signature cut into fields (return type,
// name, parameter types, then null). owner: null, kCompileTimeOwner, or a
// variable of type 27 whose function list takes it. The new record, or
// null for an unknown or "..." return type (then it is in no list); an
// unknown parameter type gives null too, but the record stays linked.
FuncRecord* DeclareBuiltin(TPardex* parser, VarRecord* owner, const char* const* fields, int64_t id,
                           void* entry);
// An external variable (storage 22) in the owner's variable list, or at
// the head of externVars without an owner.
VarRecord* DeclareExternalVariable(TPardex* parser, VarRecord* owner, const char* name,
                                   int64_t type, int64_t value);
// A binary class (kind 2, borrowing the entry's name) and its methods from
// the header-form signatures of its method list. 1, or 0 when a signature
// has an unknown return type or no name (what was declared stays).
int64_t DeclareClassHeader(TPardex* parser, const ClassTableEntry* entry);
// The engine's classes (a null-terminated array), then the classes of the
// plug-in registry, made and loaded first when it does not exist. 1.
int64_t DeclareBinaryClasses(TPardex* parser, const ClassTableEntry* const* entries);
// include_bin: the classes of the library's "header" table, and a node in
// headerLibraries. A library that cannot be opened or has no "header" is
// passed over silently. 0.
int64_t DeclareHeaderLibrary(TPardex* parser, const char* path);

// The plug-in registry (PluginRegistry, PluginClassRecord) is the
// executive's; the declarations read its classes.
// The process-wide registry (g_PluginRegistry), made and loaded on first use.
PluginRegistry* EnsurePluginRegistry();
void LoadPluginRegistry(PluginRegistry* registry, uint64_t, uint64_t);
// DeclareClassHeader for every class of the registry, from the head.
void DeclarePluginClasses(PluginRegistry* registry, TPardex* parser);

// ---------------------------------------------------------------------------
// Shared class import
// ---------------------------------------------------------------------------

// A class of a module the running engine has loaded (the published
// executive's module tables), built as a class record with its members and
// exported methods and pushed at the head of classList; null when there is
// no executive or no such class. With a parent, the class is searched after
// the parent in the parent's module, whatever its modifier; without, only
// classes declared body or shared qualify. Reports nothing but its trace
// (ZAV_TRACE_IMPORT_CLASS) and the warning of a method without declaration.
ClassRecord* ImportSharedClass(TPardex* parser, const char* name, const char* parent);

// ---------------------------------------------------------------------------
// Native block scope tables
// ---------------------------------------------------------------------------
//
// In native mode names declared inside a function body get C-like block
// scope, although each function keeps one flat list of locals. The brace
// handlers keep the depth and, per open depth, the head of the locals list
// when the brace opened; these tables hang from that depth: the externs
// declared inside blocks, the structures defined inside functions, and the
// locals whose block has closed. They belong to the process and one
// compilation; ResetNativeScopes empties them, and the release of the
// parser does.

struct BlockExternEntry {
  VarRecord* record;  // the global the declaration made
  int64_t level;      // depth at which it is visible; -1 hidden
};

constexpr int64_t kMaxBlockDepth = 256;
constexpr int64_t kMaxLocalStructs = 256;

struct LocalStructEntry {
  int32_t level;         // nativeBlockDepth when it was defined
  int32_t pad0;
  FuncRecord* owner;     // function of the body; null once its block has closed
  char* sourceName;      // the name as written (a heap copy)
  ClassRecord* record;   // named with the generated unique name
};

struct NativeScopeTables {
  int64_t nativeBlockDepth;
  VarRecord* blockVarMarks[kMaxBlockDepth];  // [d - 1]: the locals head when depth d opened
  // Block externs: a growable array (C heap), hidden entries never removed.
  int64_t externCount;
  int64_t externCapacity;
  BlockExternEntry* externs;
  int64_t localStructCount;
  LocalStructEntry localStructs[kMaxLocalStructs];
  // Locals of closed blocks: a growable array (C heap), emptied when a
  // function body closes.
  int64_t retiredCount;
  int64_t retiredCapacity;
  VarRecord** retired;
};
extern NativeScopeTables g_NativeScopes;

// Empties every table and releases what they hold.
void ResetNativeScopes();
// Appends (var, level) for a var that is set; the table grows as needed.
void RegisterBlockExtern(VarRecord* var, int64_t level);
// Hides every extern visible deeper than the current depth.
void ForgetDeeperScopes();
// 1 when the first entry holding var is hidden; 0 when var is not listed.
int64_t IsHiddenBlockExtern(const VarRecord* var);
// The lowest index of a hidden entry whose record has that name, or -1.
int64_t FindHiddenBlockExtern(const char* name);
// Appends a function-local structure (the name is copied); 0 when the
// table is full (the caller reports it).
int64_t RegisterLocalStruct(int64_t level, FuncRecord* owner, const char* sourceName,
                            ClassRecord* record);
// Clears the owner of every structure defined deeper than the current depth.
void ForgetDeeperLocalStructs();
// The newest structure of the owner named so whose block is open; null
// when owner or name is null or none is.
ClassRecord* FindInScopeStack(const FuncRecord* owner, const char* name);
// The name a function-local structure was written with; the record's own
// name when it is none.
const char* LocalStructSourceName(const ClassRecord* record);
// Appends a local whose block closed (the array grows as needed).
void RetireVariable(VarRecord* var);
// 1 when var is among the retired locals.
int64_t IsPointerListed(const VarRecord* var);
// 1 when var lies in list before the mark of the innermost open block (the
// whole list at depth 0).
int64_t IsInInnermostBlock(const VarRecord* list, const VarRecord* var);

// ---------------------------------------------------------------------------
// Routines of later parts of the engine that the declarations call
// ---------------------------------------------------------------------------

// The warnings of a local that bears a member's name (default form): the
// declaration writes the member; an existing local hides one. 1 printed.
int64_t WarnLocalIsMember(const VarRecord* member, const FuncRecord* function,
                          const ClassRecord* cls, const char* name, const char* sourceName,
                          uint64_t line);
int64_t WarnLocalShadowsMember(const VarRecord* local, const FuncRecord* function);

}  // namespace zav
