// The parse tree of the front end: expression items and block nodes.
//
// A statement is a flat list of ExprOperand items in source order, linked
// twice: the parsed pair (listPrev/listNext, set once by the maker) and
// the working pair that an evaluation rewires (the base node's prev/next).
// Statements are filed into BlockNodes; the nodes of one level form a
// chain, and a node that opens a level owns the chain below it. Both
// records are read by the code generators at the byte offsets pinned here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parse/parse.h"

namespace zav {

struct VarRecord;
struct ClassRecord;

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
// Texts (operandKind or valueKind TypeCode::String) are chunk texts: the
// word holding the text pointer is the chunk's string variable; the next
// two words are the length and the capacity.
//
// The code generators read the same item as their operand record, under
// these names (the words after origWords carry the names they use):
//   State = base.kind (5 once bound to storage, 0 a constant the compiler
//   made), InitState = base.parsedKind, Op = base.code, Prev/Next =
//   base.prev/base.next, Kind = valueKind, InitKind = operandKind,
//   AllocPrev/AllocNext = listPrev/listNext, Val/Val2/Val3 = valueWords.
struct ExprOperand {
  ExprNode base;
  uint8_t declMark;         // parsed: the named item of a variable the statement declares
  uint8_t pad0[7];
  int64_t valueKind;        // working: kind of the current value
  int64_t operandKind;      // parsed: an OperandKind (a constant's TypeCode)
  void* subscripts;         // working: subscript state of a walk
  void* evalBuffer;         // working: block a walk allocated (freed by the next reset)
  VarRecord* workRecord;    // working: variable record a walk made
  ExprOperand* listPrev;    // parsed neighbours in the statement's item list
  ExprOperand* listNext;
  MemberLink* memberChain;  // parsed: member-access chain of a named operand
  uint64_t valueWords[3];   // working value: integer, double, three numbers, or text, length, room
  uint64_t origWords[3];    // parsed value, same layout; a named operand's first word is its record
  // The code generators' words: what the operand applies to its storage.
  // The parser leaves them 0; a reset drops the subscripts and the member
  // (the cast class and the symbol are written with the parsed copy).
  uint64_t IdxCnt;          // subscripts applied to the variable itself
  ClassRecord* CastClass;   // class named by a class cast on the operand, or 0
  ExprOperand* Idx;         // IdxCnt subscript records, by value (owned)
  uint64_t MmbrIdxCnt;      // subscripts applied to the member
  ExprOperand* MmbrIdx;     // MmbrIdxCnt subscript records, by value (owned)
  uint64_t MmbrVar;         // VarRecord of the member reached; 0 none; all ones in the
                            // temporaries that a member access makes
  uint64_t Sym;             // the symbol record named (the FuncRecord of a function name)
};
static_assert(sizeof(ExprOperand) == 248);
static_assert(offsetof(ExprOperand, declMark) == 72 && offsetof(ExprOperand, valueKind) == 80 &&
              offsetof(ExprOperand, operandKind) == 88 && offsetof(ExprOperand, subscripts) == 96);
static_assert(offsetof(ExprOperand, evalBuffer) == 104 &&
              offsetof(ExprOperand, workRecord) == 112 && offsetof(ExprOperand, listPrev) == 120 &&
              offsetof(ExprOperand, listNext) == 128 && offsetof(ExprOperand, memberChain) == 136);
static_assert(offsetof(ExprOperand, valueWords) == 144 && offsetof(ExprOperand, origWords) == 168);
static_assert(offsetof(ExprOperand, IdxCnt) == 192 && offsetof(ExprOperand, CastClass) == 200 &&
              offsetof(ExprOperand, Idx) == 208 && offsetof(ExprOperand, MmbrIdxCnt) == 216 &&
              offsetof(ExprOperand, MmbrIdx) == 224 && offsetof(ExprOperand, MmbrVar) == 232 &&
              offsetof(ExprOperand, Sym) == 240);

// Appends a copy of the subscript record to the operand's subscripts: to
// the member's when the operand reaches a member, else to the variable's.
// The list grows into a new block of one more record; the old one is
// freed. False when the heap has no block (the list is unchanged).
bool AddOperandSubscript(ExprOperand* op, const ExprOperand* subscript);
// Frees both subscript lists and drops the subscripts and the member: what
// a reset leaves of the code generators' words. The records in the lists
// are copies; what they point to belongs to their originals.
void ReleaseOperandSubscripts(ExprOperand* op);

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

// Operand kinds of an item: what the parser gives it (operandKind) and the
// working kind the generators read (valueKind). A constant's kind is its
// TypeCode (1 to 7).
namespace OperandKind {
enum : int64_t {
  FloatConst = 4,
  IntConst = 6,
  MemberText = 7,         // a member name read after a member access, as text
  Global = 13,            // a global, or a class member (a named variable)
  StaticTemp = 14,        // TempVarRecord in the data area
  FrameTemp = 15,         // TempVarRecord in the frame
  Local = 16,
  LookupLocal = 17,
  Param = 18,
  RefParam = 19,
  StaticMemberTemp = 20,  // result record of a member access, data area
  FrameMemberTemp = 21,   // ... in the frame
  External = 22,
  LateBoundCall = 23,     // a call of a name resolved in a class later
  RecordCall = 24,        // a call of a function record (a built-in or method)
  DeclaredFunction = 25,  // the function a header or a shader's parameter list declares
  PointerCast = 29,
  Shared = 33,
  FunctionName = 1281,    // a function named in the script (0x501)
  Unresolved = 1282,      // a word no declaration names (0x502)
  ProcessContent = 0x800,
};
}  // namespace OperandKind

// The named kinds whose record is a variable's: globals and members,
// locals, a parameter's local copy, parameters, by-reference parameters,
// externals.
constexpr bool IsVariableKind(int64_t kind) {
  return kind == OperandKind::Global || kind == OperandKind::Local || kind == OperandKind::LookupLocal ||
         kind == OperandKind::Param || kind == OperandKind::RefParam || kind == OperandKind::External;
}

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
// Statements of inline assembler blocks
// ---------------------------------------------------------------------------

// The compiler makes these nodes itself (kind 21 and 22), each one S-heap
// block that begins with a statement node; the padding byte kOwnBlockMark
// tells the release that the node and what it owns are S-heap blocks.
constexpr uint64_t kOwnBlockMarkAt = 2;
constexpr uint8_t kOwnBlockMark = 1;
// Bytes of the assembler's x86 operand state that an instruction node keeps.
constexpr uint64_t kAsmNodeX86StateBytes = 264;

// One line of an asm block: an instruction (its table record and the
// assembler's operand state as the line left it, with the script
// variables it names) or finished data bytes.
struct AsmStatementNode {
  BlockNode node;                  // kind 21
  const void* asmInstruction;      // the mnemonic's record; none in a data node
  uint64_t asmOperandCount;
  uint8_t x86State[kAsmNodeX86StateBytes];  // the encoder's working state (x86-64 lines)
  int64_t x86Request[6];           // size word, far form, prefix, size bits, both extension flags
  VarRecord* operand1Var;          // the local that is the first operand (x86), or none
  VarRecord* operand2Var;          // the local that is the second operand (x86), or none
  VarRecord* globalVar;            // the global the instruction names (x86), or none
  int64_t x86Further[3];           // the index extension flag and the two operand sizes
  char* branchTarget;              // the label a branch names (owned), or none
  int64_t armOperandKinds[6];      // -1 free, 20 register, 21 local, 22 global, 23 label
  uint64_t armOperandValues[6];    // a register number, or the VarRecord of a variable
  uint8_t* dataBytes;              // a data node's bytes (owned), or none
  uint64_t dataByteCount;
};
static_assert(offsetof(AsmStatementNode, asmInstruction) == sizeof(BlockNode) &&
              offsetof(AsmStatementNode, asmOperandCount) == 184 &&
              offsetof(AsmStatementNode, x86State) == 192 &&
              offsetof(AsmStatementNode, x86Request) == 456 &&
              offsetof(AsmStatementNode, operand1Var) == 504 &&
              offsetof(AsmStatementNode, operand2Var) == 512 &&
              offsetof(AsmStatementNode, globalVar) == 520 &&
              offsetof(AsmStatementNode, x86Further) == 528 &&
              offsetof(AsmStatementNode, branchTarget) == 552 &&
              offsetof(AsmStatementNode, armOperandKinds) == 560 &&
              offsetof(AsmStatementNode, armOperandValues) == 608 &&
              offsetof(AsmStatementNode, dataBytes) == 656 &&
              offsetof(AsmStatementNode, dataByteCount) == 664 && sizeof(AsmStatementNode) == 672);

// A get statement of an asm block (kind 22): the variable's name.
struct AsmGetNode {
  BlockNode node;
  char* name;                      // owned, NUL-terminated
  uint64_t nameLength;
};
static_assert(offsetof(AsmGetNode, name) == 176 && sizeof(AsmGetNode) == 192);

// A folding routine (folding/folding.h): left and right item (right null
// for a unary operator); 1 when it folded. A binary routine leaves its
// result in the right item, a unary one in its item; the assignment family
// writes into the value cell of its named left item.
using FoldHandler = int64_t (*)(ExprOperand* left, ExprOperand* right);

}  // namespace zav
