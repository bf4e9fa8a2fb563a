// The declaration records of the front end and the type codes they carry.
//
// VarRecord, FuncRecord, ClassRecord and their companions are zero-filled
// S-heap blocks at fixed byte layouts (pinned below): the parser fills the
// fields it knows and the code generators fill their own words later.
// TypeCode is the numbering shared by declarations, signatures, expression
// items and the generators; ParseTypeWords reads it from signature text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/records/parse_tree.h"

namespace zav {

struct AttributeNode;
struct ClassRecord;
struct FuncRecord;
struct AncestorRecord;  // the class layout's ancestor list (codegen/records.h)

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

// A variable, parameter or member: 264 bytes. Its one-byte marks share one
// word, so that the many records of a large script carry no padding.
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
  uint8_t slotAssigned;
  uint8_t atMark;
  uint8_t numbered;          // storage 33
  uint8_t threadLocal;
  uint8_t initialised;
  uint8_t arenaPointer;
  int64_t access;
  int64_t virtualMark;
  int64_t memberMode;        // the m_stack flag at the declaration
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
  void* attributes;          // AttributeNode list: attrib(name, value) before the declaration
  int64_t initKind;          // 6: a member's declaration gives it an initial value
  int64_t initValue;
  int64_t number;
  char* pendingClassName;    // class of an object member not known yet
  uint64_t compilerWords[4];
};
static_assert(sizeof(VarRecord) == 264);
static_assert(offsetof(VarRecord, ownVariables) == 24 && offsetof(VarRecord, owner) == 40 &&
              offsetof(VarRecord, storage) == 48 && offsetof(VarRecord, type) == 56 &&
              offsetof(VarRecord, classRecord) == 64 && offsetof(VarRecord, isConst) == 72 &&
              offsetof(VarRecord, sealed) == 73 && offsetof(VarRecord, slotAssigned) == 74 &&
              offsetof(VarRecord, atMark) == 75 && offsetof(VarRecord, numbered) == 76 &&
              offsetof(VarRecord, threadLocal) == 77 && offsetof(VarRecord, initialised) == 78 &&
              offsetof(VarRecord, arenaPointer) == 79 && offsetof(VarRecord, access) == 80);
static_assert(offsetof(VarRecord, memberMode) == 96 && offsetof(VarRecord, slot) == 104 &&
              offsetof(VarRecord, linkage) == 112 && offsetof(VarRecord, level) == 120 &&
              offsetof(VarRecord, pointee) == 128 && offsetof(VarRecord, dims) == 136 &&
              offsetof(VarRecord, dimList) == 144 && offsetof(VarRecord, offset) == 152 &&
              offsetof(VarRecord, externalValue) == 160 && offsetof(VarRecord, sourceName) == 168 &&
              offsetof(VarRecord, sourceLine) == 176 && offsetof(VarRecord, sourceFile) == 184);
static_assert(offsetof(VarRecord, attributes) == 192 && offsetof(VarRecord, initKind) == 200 &&
              offsetof(VarRecord, initValue) == 208 && offsetof(VarRecord, number) == 216 &&
              offsetof(VarRecord, pendingClassName) == 224 && offsetof(VarRecord, compilerWords) == 232);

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
  uint8_t lateBound;         // nonzero: made by the call compiler for an undeclared name
  uint8_t bodyConstant[4];   // the constant operand of bodyOperation, little-endian int32
  uint8_t pad0[2];
  int64_t kind;              // 3 built-in, 7 compile-time built-in, 4 method of an imported class
  int64_t returnType;        // TypeCode; 769 pointer, -1 void, -2 cycle
  ClassRecord* returnClass;
  int64_t returnLevel;
  int64_t returnPointee;
  int64_t paramBytes;        // running size of the parameter area
  int64_t paramBytesFinal;   // its size after the last parameter
  uint8_t thread;
  uint8_t dynamic;
  uint8_t onlyReadsParams;   // 1: its body only reads its parameters (BodyOnlyReadsParams);
                             // 2 while its body is parsed: a statement packed early was not
  uint8_t bodyOperation[4];  // its body is one int operation (NoteBodyOperation): the operator,
                             // each operand (1 + parameter index, or kBodyConstant), the
                             // parameter count; all 0 for any other body
  uint8_t pad1[1];
  int64_t virtualKind;       // 1 virtual (a slot in the method table), 2 container
  int64_t virtualNumber;     // the slot: 1-based
  void* entry;               // a built-in's entry from its registration table
  int64_t id;                // a built-in's fixed id; -1 a class-header method
  int64_t variadicKind;      // 1 "...", 2 "... ptr", 3 "const ... ptr", 4 "...variant ptr"
  int64_t variadicVariants;  // 1: the further arguments are variants
  int32_t recursive;
  uint32_t preMeasure;       // 1: the function compiler measures the body before compiling it
  int64_t withoutBody;       // 1 declared without a body, 2 inside DLL_LoadFunctions braces
  ClassRecord* ownerClass;
  int64_t pureVirtual;       // 1: declared "= 0" in its class body
  int64_t returnTag;         // 11: declared void in native code (the return type is then 257)
  FuncRecord* declLink;      // another declaration of the same function (the one with the
                             // parameter list, or the next link towards it)
  // What the function header took from its declarator.
  uint8_t sealed;
  uint8_t wordDecl;          // the word-declaration mark of the declaration
  uint8_t cLinkage;          // 1: declared extern "C" in native code, a function of C
  uint8_t boolResult;        // 1: its result type was written bool (an int)
  uint8_t voidResult;        // 1: declared void in the default form (its call gives no value)
  uint8_t pad3[3];
  int64_t access;            // 1 public, 2 protected, 3 private
  uint64_t callConv;         // the calling-convention word (low byte 1: m_stack)
  int64_t declLine;          // the scan line of the header
  FuncRecord* dllNext;       // the next function of its DLL_LoadFunctions block
  void* ownerLink;           // the DllImportRecord of a DLL import (kind 1284), or the
                             // variable a function-pointer signature describes
  const char* sourceName;    // the scanner's source name when its body closed
  uint64_t compilerWords[21];
};
static_assert(sizeof(FuncRecord) == 480);
// The operand byte of bodyOperation that names its constant.
constexpr uint8_t kBodyConstant = 0xFF;
static_assert(offsetof(FuncRecord, slot) == 24 && offsetof(FuncRecord, locals) == 32 &&
              offsetof(FuncRecord, params) == 40 && offsetof(FuncRecord, bodyFirst) == 48 &&
              offsetof(FuncRecord, pairClass) == 64 && offsetof(FuncRecord, twin) == 72 &&
              offsetof(FuncRecord, sourceFile) == 80 && offsetof(FuncRecord, exported) == 88 &&
              offsetof(FuncRecord, kind) == 96 && offsetof(FuncRecord, returnType) == 104 &&
              offsetof(FuncRecord, returnClass) == 112 && offsetof(FuncRecord, returnLevel) == 120);
static_assert(offsetof(FuncRecord, returnPointee) == 128 && offsetof(FuncRecord, paramBytes) == 136 &&
              offsetof(FuncRecord, paramBytesFinal) == 144 && offsetof(FuncRecord, thread) == 152 &&
              offsetof(FuncRecord, dynamic) == 153 &&
              offsetof(FuncRecord, onlyReadsParams) == 154 && offsetof(FuncRecord, virtualKind) == 160 &&
              offsetof(FuncRecord, virtualNumber) == 168 && offsetof(FuncRecord, entry) == 176 &&
              offsetof(FuncRecord, id) == 184 && offsetof(FuncRecord, variadicKind) == 192 &&
              offsetof(FuncRecord, variadicVariants) == 200 && offsetof(FuncRecord, recursive) == 208);
static_assert(offsetof(FuncRecord, withoutBody) == 216 && offsetof(FuncRecord, ownerClass) == 224 &&
              offsetof(FuncRecord, pureVirtual) == 232 && offsetof(FuncRecord, returnTag) == 240 &&
              offsetof(FuncRecord, declLink) == 248);
static_assert(offsetof(FuncRecord, sealed) == 256 && offsetof(FuncRecord, wordDecl) == 257 &&
              offsetof(FuncRecord, cLinkage) == 258 && offsetof(FuncRecord, voidResult) == 260 &&
              offsetof(FuncRecord, access) == 264 && offsetof(FuncRecord, callConv) == 272 &&
              offsetof(FuncRecord, declLine) == 280 && offsetof(FuncRecord, dllNext) == 288 &&
              offsetof(FuncRecord, ownerLink) == 296 && offsetof(FuncRecord, sourceName) == 304 &&
              offsetof(FuncRecord, compilerWords) == 312);

// One entry of a class's base list (appended, singly linked).
struct BaseEntry {
  char* name;
  ClassRecord* classRecord;  // 0 until resolved
  int64_t access;            // 1 public, 2 protected, 3 private
  int32_t imported;
  uint32_t pad0;
  BaseEntry* next;
  // The class layout's words follow the front end's.
  int64_t offset;             // where the base's image lies inside the derived instance
  uint64_t imageTableOffset;  // image offset of the base's secondary method table; 0 none
};
static_assert(sizeof(BaseEntry) == 56 && offsetof(BaseEntry, imported) == 24 &&
              offsetof(BaseEntry, next) == 32 && offsetof(BaseEntry, offset) == 40 &&
              offsetof(BaseEntry, imageTableOffset) == 48);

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
  void* attributes;          // AttributeNode list: attrib(name, value) before the declaration
  ClassRecord* nextClass;    // classList, or the enclosing class's nested list
  int64_t packed;
  int64_t unionFlag;
  // The class layout's words follow the front end's.
  uint64_t alignment;        // of an instance, in bytes; 0 while not laid out
  uint64_t parentCount;      // declared parents, counted by the inheritance step
  int32_t isBase;            // 1 once the class was found as another class's parent
  int32_t layoutState;       // layout steps under way on the record (a cycle meets them)
  uint64_t ancestorCount;
  AncestorRecord* ancestors; // the class itself, its parents and theirs, newest first
  uint64_t imageTableOffset; // image offset of the class's method table; 0 none
  uint64_t memberTotal;      // members in the member list, counted for the image
  uint64_t publishedMemberCount;
  void* library;             // currentLibrary when its body opened
  uint64_t methodTableOff;   // native code: data offset of the class's method table
  uint64_t methodTablePlaced;  // 1 once methodTableOff holds the table's offset
};
static_assert(sizeof(ClassRecord) == 320);
static_assert(offsetof(ClassRecord, forward) == 40 && offsetof(ClassRecord, modifier) == 48 &&
              offsetof(ClassRecord, arenaStruct) == 56 && offsetof(ClassRecord, size) == 64 &&
              offsetof(ClassRecord, virtualCount) == 80 && offsetof(ClassRecord, savedFirst) == 96 &&
              offsetof(ClassRecord, membersFirst) == 128 && offsetof(ClassRecord, enclosing) == 144 &&
              offsetof(ClassRecord, nested) == 152 && offsetof(ClassRecord, basesFirst) == 160 &&
              offsetof(ClassRecord, methods) == 176 && offsetof(ClassRecord, constructorMark) == 184);
static_assert(offsetof(ClassRecord, attributes) == 200 && offsetof(ClassRecord, nextClass) == 208 &&
              offsetof(ClassRecord, packed) == 216 && offsetof(ClassRecord, unionFlag) == 224 &&
              offsetof(ClassRecord, alignment) == 232 && offsetof(ClassRecord, parentCount) == 240 &&
              offsetof(ClassRecord, isBase) == 248 && offsetof(ClassRecord, ancestors) == 264 &&
              offsetof(ClassRecord, publishedMemberCount) == 288 &&
              offsetof(ClassRecord, library) == 296 && offsetof(ClassRecord, methodTableOff) == 304);

// One attribute, attrib(name, value): the parser's pending list and the
// lists of the class and variable records that take it are newest first.
// Name and value are S-heap copies; the value is null until it is read.
// The code generator reads the same three words (its AttributePair).
struct AttributeNode {
  char* name;
  char* value;
  AttributeNode* next;
};
static_assert(sizeof(AttributeNode) == 24 && offsetof(AttributeNode, value) == 8 &&
              offsetof(AttributeNode, next) == 16);
// The block an attribute lives in: the node that lists share (a record and
// its copies may point at one list), and the link of the parser's list of
// every attribute it made, through which the release frees each once.
struct AttributeBlock {
  AttributeNode node;
  AttributeBlock* allNext;
};
inline AttributeNode* AttributesOf(void* word) { return static_cast<AttributeNode*>(word); }
inline const AttributeNode* AttributesOf(const void* word) {
  return static_cast<const AttributeNode*>(word);
}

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

// One DLL_LoadFunctions block, newest first in the parser's dllRecords: the
// functions its braces declare (newest first, through their dllNext) and
// the words the compiler fills when it lays the imports out.
struct DllImportRecord {
  FuncRecord* firstFunction;
  uint64_t handleSlot;       // data offset of the library-handle slot (the compiler's)
  uint64_t functionCount;    // imported functions (the compiler's)
  const char* textStart;     // the block's text just after its "{"
  const char* textEnd;       // the text just after its "}"
  uint64_t libraryName;      // chunk text of the last use_dll name, 0 when none
  DllImportRecord* next;
};
static_assert(sizeof(DllImportRecord) == 56 && offsetof(DllImportRecord, textStart) == 24 &&
              offsetof(DllImportRecord, libraryName) == 40 && offsetof(DllImportRecord, next) == 48);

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
  Value24 = 2,        // no signature word gives it
  Color = 2,          // the source word "color" (a signature's "color" reads as 3)
  Vector = 3,         // "vector", "normal", "point", "color" of signatures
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

// The facts of a scalar type code in one table: its width in bytes, its
// sign, and whether it is an integer, a floating-point value or a C-only
// type (one that only C declarations give). The parser's and the
// generators' questions about a type code's width and kind read it.
struct TypeFacts {
  int8_t width;   // bytes of the value; 8 for every code the table does not list
  bool isSigned;  // read with sign extension
  bool integer;   // an integer of the script or of C
  bool floating;  // a double or a C float
  bool cOnly;     // given by C declarations only
};

constexpr TypeFacts TypeFactsOf(int64_t type) {
  switch (type) {
    case TypeCode::Int: return {8, true, true, false, false};
    case TypeCode::Int64: return {8, true, true, false, false};
    case TypeCode::Float: return {8, true, false, true, false};
    case TypeCode::Byte: return {1, false, true, false, true};
    case TypeCode::Word: return {2, false, true, false, true};
    case TypeCode::Dword: return {4, false, true, false, true};
    case TypeCode::Qword: return {8, false, true, false, true};
    case TypeCode::CFloat: return {4, true, false, true, true};
    case TypeCode::CDouble: return {8, true, false, true, true};
    case TypeCode::Char: return {1, true, true, false, true};
    case TypeCode::SWord: return {2, true, true, false, true};
    case TypeCode::SDword: return {4, true, true, false, true};
    case TypeCode::SQword: return {8, true, true, false, true};
    default: return {8, false, false, false, false};
  }
}

// An integer held in fewer than 8 bytes: the 1-, 2- and 4-byte C integers.
constexpr bool IsNarrowInteger(int64_t type) {
  const TypeFacts f = TypeFactsOf(type);
  return f.integer && f.width < 8;
}

// A signed integer of the script or of C.
constexpr bool IsSignedInteger(int64_t type) {
  const TypeFacts f = TypeFactsOf(type);
  return f.integer && f.isSigned;
}

// The record an open item (a call bracket) carries, or null: none is
// carried by a bracket without one, nor by the call of a member name read
// as text (operand kind 7), whose record word is that text.
inline const void* OpenItemRecord(const ExprOperand* item) {
  if (item == nullptr || item->base.parsedKind != ItemOpen || item->operandKind == TypeCode::String) {
    return nullptr;
  }
  const auto* record = reinterpret_cast<const void*>(item->origWords[0]);
  return IsRecord(record) ? record : nullptr;
}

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

}  // namespace zav
