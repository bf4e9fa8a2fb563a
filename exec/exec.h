// The executive: the run-time machine of compiled script code.
//
// This header holds the records that generated code, the generated entry
// code and the engine share byte for byte (the function table of a module
// with its typed-operation cells, the service table, the per-thread block of
// engine thread-local variables, the native entry frame, the module record,
// the object-table entry), the executive object TScriptExec with its
// semaphore and start-up, the per-module function tables, script stack data,
// the executive's page blocks with the guarded stack-data pair, and the
// per-thread function-pointer and external-location tables.
//
// Registers of generated x86-64 code: r13 the ThreadContext, r12 the
// module's ExecFuncTable, rbx the module's data base, rbp the frame. Every
// engine routine that generated code calls is declared ZAV_ENTRY: it may be
// entered with the stack 8 bytes off 16-byte alignment and realigns it.
//
// Routines that generated code calls have C linkage, so that their names are
// also the symbols the native image writers look up. Errors are the results
// and reports each routine's comment names; broken invariants of the
// executive print their diagnostic and then raise a memory fault
// (ExecRaiseFault), which the fault handler treats like a fault of script
// code: recovery into the innermost try block, or the crash report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/memory.h"
#include "platform/platform.h"

// Entry attribute of every routine that generated code calls.
#define ZAV_ENTRY __attribute__((force_align_arg_pointer))

namespace zav {

// ===========================================================================
// Value type codes and the typed-operation grid
// ===========================================================================

// Variant type codes; the typed-operation column of code t is t - 1.
enum : uint64_t {
  kTypeEmpty = 0,
  kTypeI64_3 = 1,    // three int64
  kTypeColor = 2,    // three doubles (the second three-double code)
  kTypeVector = 3,   // three doubles: vector, normal, point, color
  kTypeFloat = 4,    // double
  kTypeInt64 = 5,
  kTypeInt = 6,      // int, bool
  kTypeString = 7,
  kTypeVariant = 8,
  kTypeArray = 9,
  kTypeObject = 10,
};

// Operator rows of the typed-operation cells, in table order.
enum TypedOpRow : uint64_t {
  RowMulEq, RowDivEq, RowMinusEq, RowPlusEq, RowEq, RowLogOr, RowLogAnd, RowBior, RowBeor,
  RowAnd, RowNotEq, RowEqEq, RowMoreEq, RowNotMore, RowMore, RowLessEq, RowNotLess, RowLess,
  RowRShift, RowLShift, RowMod, RowUnNot, RowUnMinus, RowUnPlus, RowInc, RowDec, RowDot,
  RowCross,
  kTypedOpRows  // 28
};
constexpr uint64_t kTypedOpColumns = 8;
constexpr uint64_t kTypedOpCellCount = kTypedOpRows * kTypedOpColumns;  // 224
// Cells that the template fills (the rest stay 0 and are never called).
constexpr uint64_t kFilledCellCount = 158;

// Word index of the cell of operator row r and variant type code t (1..8).
constexpr uint64_t TypedOpCellWord(uint64_t row, uint64_t type_code) {
  return 1 + 8 * row + (type_code - 1);
}

// ===========================================================================
// Values: variants, string slots, value blocks and the array header
// ===========================================================================
//
// A Variant is the dynamically typed script value, three 64-bit words:
//
//   +0   type    bit 62: lock bit of variant_lock; the other bits: type code
//   +8   value   1..3 address of a 48-byte value block (three components in
//                its first 24 bytes), 4 double, 5 int64, 6 int, 7 string
//                length, 9 VarrayNum, 10 object body; 0 when empty
//   +16  value2  7 the string buffer word; otherwise 0
//
// Array cells are variants at a stride of 24 bytes. Every type test masks
// the lock bit off first.
struct Variant {
  uint64_t type;
  uint64_t value;
  uint64_t value2;
};
static_assert(sizeof(Variant) == 24);
static_assert(offsetof(Variant, value) == 8 && offsetof(Variant, value2) == 16);

constexpr uint64_t kVariantLockBit = uint64_t{1} << 62;
constexpr uint64_t kVariantTypeMask = ~kVariantLockBit;  // 0xBFFFFFFFFFFFFFFF
constexpr uint64_t kValueBlockBytes = 48;

inline uint64_t VariantTypeCode(const Variant* v) { return v->type & kVariantTypeMask; }

// A string value: the length, then the buffer word. The buffer word is 0
// (no buffer: the empty string), all ones (no buffer: the length word holds
// a number, as a comparison leaves it) or the text address of a string
// chunk that names this word as its owner; the text ends in a NUL at
// [length] and may hold NULs before it. The chunk's capacity is its
// ChHeader size, 16 bytes before the text.
struct StringSlot {
  uint64_t length;
  uint64_t buffer;
};
static_assert(sizeof(StringSlot) == 16);
constexpr uint64_t kNoBufferNumber = ~uint64_t{0};
// Longer slots count as damaged.
constexpr uint64_t kStrLengthLimit = 100000000;

// True when the buffer word names no chunk (0 or all ones).
inline bool StrNoBuffer(uint64_t buffer) { return buffer == 0 || buffer == kNoBufferNumber; }

// C-typed codes that conversions and variant assignment read besides the
// value types: raw unsigned (0x10n) and signed (0x20n) integers of 1, 2, 4
// and 8 bytes, the raw pointer, the raw float and the raw double.
enum : uint64_t {
  kRawByte = 0x101, kRawWord = 0x102, kRawDword = 0x103, kRawQword = 0x104,
  kRawChar = 0x201, kRawShort = 0x202, kRawInt32 = 0x203, kRawInt64 = 0x204,
  kRawPtr = 0x301,
  kRawFloat32 = 0x105,
  kRawDouble = 0x106,
};

// Destination kinds of the code generator that hold their contents without
// owning them; assignment releases nothing from them and counts nothing
// into them (kind 14 not even an array reference).
constexpr uint64_t kKindValue14 = 14;
constexpr uint64_t kKindValue15 = 15;
constexpr uint64_t kKindValue20 = 20;
inline bool IsValueKind(uint64_t kind) {
  return kind == kKindValue14 || kind == kKindValue15 || kind == kKindValue20;
}

// The header of one dynamic array; its cells (Variants) follow it.
struct VarrayHeader {
  uint64_t KeyTable;
  uint64_t RefNum;     // count in the low 60 bits; bit 63 FROZEN, bit 60 EXTENDED
  uint64_t ArrNum;     // cells in use
  uint64_t KeyCount;
  uint64_t Capacity;
  uint64_t Owner;
  uint64_t SlotWords;
  uint64_t KeyIndex;
};
static_assert(sizeof(VarrayHeader) == 64);
static_assert(offsetof(VarrayHeader, RefNum) == 8 && offsetof(VarrayHeader, ArrNum) == 16);
constexpr uint64_t kVarrayCountMask = 0x0FFFFFFFFFFFFFFF;
constexpr uint64_t kVarrayFrozen = uint64_t{1} << 63;
constexpr uint64_t kVarrayExtended = uint64_t{1} << 60;
// Cells and counts beyond these mark a header as damaged; a write index at
// or beyond kArrIndexLimit is discarded.
constexpr uint64_t kArrCellLimit = 0x4000000;
constexpr uint64_t kArrIndexLimit = 0x2000000;
inline Variant* VarrayCells(VarrayHeader* h) { return reinterpret_cast<Variant*>(h + 1); }
inline uint64_t VarrayCellRoom(const VarrayHeader* h) {
  return h->Capacity != 0 ? h->Capacity : h->ArrNum;
}

// One index of an array store or read: kind 3 the address of a Variant
// (int: its value; string: a key; else 0), kind 1 of a StringSlot (a key),
// any other kind of a 64-bit integer.
struct IndexDescriptor {
  uint64_t Kind;
  uint64_t Unused8;
  uint64_t Value;
  uint64_t Unused24;
};
static_assert(sizeof(IndexDescriptor) == 32 && offsetof(IndexDescriptor, Value) == 16);

// The cell that failed reads return (the integer 0) and the header of no
// cells that reads use in place of a damaged one.
extern Variant StaticEmptyCell;
extern VarrayHeader StaticEmptyHeader;

// ===========================================================================
// ExecFuncTable: the per-module table that generated code keeps in r12
// ===========================================================================
//
// 303 words of 64 bits (2424 bytes). Words 1 to 224 are the typed-operation
// cells; the others are service words and the run context of the module's
// code. Word indices are fixed: generated code addresses [r12 + 8 x word].

struct ExecFuncTable {
  uint64_t Word0;                  // 0   not used, zero
  uint64_t Cells[224];             // 1   typed-operation cells: 1 + 8 x row + column
  uint64_t ServiceTable;           // 225 this table's ExecServiceTable
  uint64_t PreparedFrame;          // 226 frame of the call just prepared by dispatch
  uint64_t ActiveFrame;            // 227 the active frame (saved and restored around calls)
  uint64_t ModuleDataBase;         // 228 the module's initialised data
  uint64_t RunWord;                // 229 a word of the run
  uint64_t ModuleCodeBase;         // 230 the module's code base
  uint64_t CopyStringValue;        // 231
  uint64_t FreeStackData;          // 232 FreeStackData or FreeStackDataGuarded
  uint64_t AllocStackData;         // 233 AllocStackData or AllocStackDataGuarded
  uint64_t StackBlock;             // 234 the stack block of the run
  uint64_t TypeSizes;              // 235 the type-size table, indexed by type code
  uint64_t Word236;                // 236
  uint64_t MathTable;              // 237 the built-in function table of the executive
  uint64_t Word238;                // 238 left empty by the table set-up
  uint64_t CallRegisteredHandler;  // 239 the external-variable read (GetExtVar)
  uint64_t ExecConvert;            // 240
  uint64_t Words241[2];            // 241
  uint64_t ArenaPtrCheck;          // 243 the arena-pointer check
  uint64_t Words244[7];            // 244
  uint64_t ExtLocData;             // 251 the module's external-location data block
  uint64_t Word252;                // 252 written after calls of kind 5 and 6
  uint64_t FreeCh;                 // 253
  uint64_t Word254;                // 254
  uint64_t FreeStrings;            // 255
  uint64_t Words256[3];            // 256
  uint64_t CallObject;             // 259 the object of the call, when there is one
  uint64_t ModuleFI;               // 260 the running module's index
  uint64_t PushMark;               // 261 cleared on each call-stack push and on unwinding
  uint64_t LastFuncIndex;          // 262 function index of the last guarded stack-data frame
  uint64_t ThrCallPop;             // 263
  uint64_t ThrCallPush;            // 264
  uint64_t ThreadObjectVar;        // 265 address of the thread's ThreadObject variable
  uint64_t RunContext;             // 266 the thread context built for the run
  uint64_t Words267[27];           // 267
  uint64_t OwnerThread;            // 294 CurThreadId of the thread that took the table
  uint64_t Words295[5];            // 295
  uint64_t TraceMask;              // 300 trace-ring index mask (tracing only)
  uint64_t TracePos;               // 301 trace-ring write position (tracing only)
  uint64_t TraceBuf;               // 302 trace-ring buffer (tracing only)
};

constexpr uint64_t kExecFuncWords = 303;
constexpr uint64_t kExecFuncTableBytes = kExecFuncWords * 8;  // 2424

#define ZAV_EFT_WORD(field, word) static_assert(offsetof(ExecFuncTable, field) == 8 * (word))
static_assert(sizeof(ExecFuncTable) == kExecFuncTableBytes);
ZAV_EFT_WORD(Cells, 1);
ZAV_EFT_WORD(ServiceTable, 225);
ZAV_EFT_WORD(PreparedFrame, 226);
ZAV_EFT_WORD(ActiveFrame, 227);
ZAV_EFT_WORD(ModuleDataBase, 228);
ZAV_EFT_WORD(RunWord, 229);
ZAV_EFT_WORD(ModuleCodeBase, 230);
ZAV_EFT_WORD(CopyStringValue, 231);
ZAV_EFT_WORD(FreeStackData, 232);
ZAV_EFT_WORD(AllocStackData, 233);
ZAV_EFT_WORD(StackBlock, 234);
ZAV_EFT_WORD(TypeSizes, 235);
ZAV_EFT_WORD(MathTable, 237);
ZAV_EFT_WORD(Word238, 238);
ZAV_EFT_WORD(CallRegisteredHandler, 239);
ZAV_EFT_WORD(ExecConvert, 240);
ZAV_EFT_WORD(ArenaPtrCheck, 243);
ZAV_EFT_WORD(ExtLocData, 251);
ZAV_EFT_WORD(Word252, 252);
ZAV_EFT_WORD(FreeCh, 253);
ZAV_EFT_WORD(FreeStrings, 255);
ZAV_EFT_WORD(CallObject, 259);
ZAV_EFT_WORD(ModuleFI, 260);
ZAV_EFT_WORD(PushMark, 261);
ZAV_EFT_WORD(LastFuncIndex, 262);
ZAV_EFT_WORD(ThrCallPop, 263);
ZAV_EFT_WORD(ThrCallPush, 264);
ZAV_EFT_WORD(ThreadObjectVar, 265);
ZAV_EFT_WORD(RunContext, 266);
ZAV_EFT_WORD(OwnerThread, 294);
ZAV_EFT_WORD(TraceMask, 300);
ZAV_EFT_WORD(TracePos, 301);
ZAV_EFT_WORD(TraceBuf, 302);
#undef ZAV_EFT_WORD

// A table block: three allocator pages; the table is its first 2424 bytes
// and the word at byte 8192 links the block while it is on the free list.
constexpr uint64_t kFuncTableBlockPages = 3;
constexpr uint64_t kFuncTableLinkOffset = 8192;
// The trace ring of a table made while tracing is on: 2^24 entries of 4 bytes.
constexpr uint64_t kTraceRingBytes = 64ull << 20;
constexpr uint64_t kTraceRingMask = 0x00FFFFFF;

// ===========================================================================
// ExecServiceTable: the services that word 225 points to
// ===========================================================================
//
// 114 slots of 64 bits (912 bytes) at fixed byte offsets; every slot not
// named is 0. Logical not of a value of variant type t is the slot at byte
// 800 + 8t (t = 0 and t = 7, string, stay 0).

struct ExecServiceTable {
  uint64_t Slot0;                    // 0
  uint64_t NewObject;                // 8
  uint64_t CloneObject;              // 16
  uint64_t PrintValue;               // 24
  uint64_t IncludeScript;            // 32 run-time include of a script file
  uint64_t Slot40;                   // 40
  uint64_t ExecEqObjFast;            // 48
  uint64_t ArrayGet;                 // 56 read of an array element
  uint64_t ArraySet;                 // 64 store into an array element
  uint64_t GetObjMemberByName;       // 72
  uint64_t ReportServiceError;       // 80
  uint64_t ReleaseObj;               // 88 release_obj
  uint64_t ReleaseFrameArrays;       // 96
  uint64_t CheckFuncDecl;            // 104 check_func_decl
  uint64_t LinkImportedGlobalsOnce;  // 112
  uint64_t ResolveGlobalFuncByName;  // 120
  uint64_t QueryBlockEntry;          // 128 entry of an embedded store-query block
  uint64_t Slot136[2];               // 136
  uint64_t BindLibraryImports;       // 152
  uint64_t AllocIntoSlot;            // 160
  uint64_t Slot168[2];               // 168
  uint64_t ReIncludeScript;          // 184
  uint64_t FreeVariants;             // 192
  uint64_t FreeObjectLocals;         // 200
  uint64_t ArrayStoreTyped;          // 208
  uint64_t ExecEqObj;                // 216
  uint64_t Slot224[72];              // 224
  uint64_t LogNot[9];                // 800 + 8 x type code
  uint64_t TryArm;                   // 872 ZAV_TryArm
  uint64_t TryDisarm;                // 880 ZAV_TryDisarm
  uint64_t SetJmp;                   // 888 platform_sigsetjmp
  uint64_t DivNegLog;                // 896
  uint64_t IncSlotObjRef;            // 904
};

constexpr uint64_t kExecServiceTableBytes = 912;

#define ZAV_EST_AT(field, offset) static_assert(offsetof(ExecServiceTable, field) == (offset))
static_assert(sizeof(ExecServiceTable) == kExecServiceTableBytes);
ZAV_EST_AT(NewObject, 8);
ZAV_EST_AT(CloneObject, 16);
ZAV_EST_AT(PrintValue, 24);
ZAV_EST_AT(IncludeScript, 32);
ZAV_EST_AT(ExecEqObjFast, 48);
ZAV_EST_AT(ArrayGet, 56);
ZAV_EST_AT(ArraySet, 64);
ZAV_EST_AT(GetObjMemberByName, 72);
ZAV_EST_AT(ReportServiceError, 80);
ZAV_EST_AT(ReleaseObj, 88);
ZAV_EST_AT(ReleaseFrameArrays, 96);
ZAV_EST_AT(CheckFuncDecl, 104);
ZAV_EST_AT(LinkImportedGlobalsOnce, 112);
ZAV_EST_AT(ResolveGlobalFuncByName, 120);
ZAV_EST_AT(QueryBlockEntry, 128);
ZAV_EST_AT(BindLibraryImports, 152);
ZAV_EST_AT(AllocIntoSlot, 160);
ZAV_EST_AT(ReIncludeScript, 184);
ZAV_EST_AT(FreeVariants, 192);
ZAV_EST_AT(FreeObjectLocals, 200);
ZAV_EST_AT(ArrayStoreTyped, 208);
ZAV_EST_AT(ExecEqObj, 216);
ZAV_EST_AT(LogNot, 800);
ZAV_EST_AT(TryArm, 872);
ZAV_EST_AT(TryDisarm, 880);
ZAV_EST_AT(SetJmp, 888);
ZAV_EST_AT(DivNegLog, 896);
ZAV_EST_AT(IncSlotObjRef, 904);
#undef ZAV_EST_AT

// ===========================================================================
// Object-table entry and module record
// ===========================================================================

// One entry of the executive's object table (object number n is entry
// n - 1). Bit 62 of RefNum is the object lock bit, bit 63 marks an entry that
// is never counted; the count is the low 60 bits.
struct ObjEntry {
  uint64_t RefNum;
  uint64_t Class;        // the object's class record; the free-list link while free
  uint64_t Body;
  uint64_t OwnerThread;
  uint64_t ThreadOwned;  // 1: the object belongs to OwnerThread
};
static_assert(sizeof(ObjEntry) == 40);
static_assert(offsetof(ObjEntry, Body) == 16 && offsetof(ObjEntry, ThreadOwned) == 32);

// Object numbers below this are never counted; the first one handed out is
// one above it.
constexpr uint64_t kFirstCountedObject = 10000;

// The executive's record of one loaded module, indexed by its file index.
struct ModuleRecord {
  const char* name;         // module name (NUL-terminated)
  uint64_t nameOwned;       // low byte 1: the record owns its copy of name (an S-heap block)
  uint64_t functions;       // the image's function directory
  uint64_t globals;         // the master global data block
  uint64_t dataInstances;   // list of data-instance nodes
  uint64_t codeBase;        // the module's code in executable memory
  uint64_t extLocData;      // external-location data block
  uint64_t codeSize;
  uint64_t data;            // the image's initialised data
  uint64_t image;           // the compiled image (its 208-byte header)
  uint64_t classCount;
  uint64_t classListCount;
  uint64_t classes;         // S-heap array of the module's class records
  uint64_t classNames;      // S-heap array of class-name pointers
  ExecFuncTable* funcTable; // null until first made
  uint64_t debugIndex;
  uint64_t debugCount;
  uint64_t debugTable;
};
static_assert(sizeof(ModuleRecord) == 144);
static_assert(offsetof(ModuleRecord, image) == 72 && offsetof(ModuleRecord, funcTable) == 112);

// Words of a compiled image's header that the per-thread tables read.
constexpr uint64_t kImageGlobDataSizeAt = 0x08;
constexpr uint64_t kImageExtLocDataSizeAt = 0x90;

// ===========================================================================
// Compiled images and the records of linked modules
// ===========================================================================
//
// A compiled image starts with a 208-byte header of 64-bit little-endian
// words; its code area runs from byte 208 up to the initialised data:
//
//   0      208            208 + 16p      + prefix          data offset
//   |header|initial-value pairs|code prefix|code ... tables |data ...
//
// The link step copies the code area into executable memory; the data stay
// in the image.
constexpr uint64_t kImageHeaderBytes = 208;
constexpr uint64_t kImageInitPairsAt = 0x10;     // initial-value pairs {value, data offset}
constexpr uint64_t kImageFuncCountAt = 0x38;     // entries of the function directory
constexpr uint64_t kImageDllCountAt = 0x40;
constexpr uint64_t kImageDllListAt = 0x48;
constexpr uint64_t kImageFuncRecordsAt = 0x50;   // the function descriptors
constexpr uint64_t kImageFuncDirAt = 0x58;       // the function directory
constexpr uint64_t kImageSharedCountAt = 0x60;   // shared-global list (also the global
constexpr uint64_t kImageSharedListAt = 0x68;    // variable descriptors)
constexpr uint64_t kImageCodePrefixAt = 0x70;    // bytes of code prefix after the pairs
constexpr uint64_t kImageDataAt = 0x78;          // the initialised data
constexpr uint64_t kImageDataSizeAt = 0x80;
constexpr uint64_t kImageLinkedFlagsAt = 0x88;   // bytes of a data instance's linked flags
constexpr uint64_t kImageClassCountAt = 0x98;
constexpr uint64_t kImageClassListCountAt = 0xa0;
constexpr uint64_t kImageClassListAt = 0xa8;
constexpr uint64_t kImageCodeSizeAt = 0xb0;
constexpr uint64_t kImageDataFixAt = 0xc0;       // data-fix list (offsets into the data)
constexpr uint64_t kImageDataFixCountAt = 0xc8;

// The 64-bit header word of an image at byte offset `at`.
inline uint64_t ImageWord(uint64_t image, uint64_t at) {
  return *reinterpret_cast<const uint64_t*>(image + at);
}

// A function descriptor of an image (its parameter pairs follow word 6).
struct FuncDescriptor {
  int64_t CodeOffset;  // entry, relative to the module's code base
  uint64_t StackSize;  // frame size in bytes
  uint64_t LocVar;     // frame offset of the argument words
  int64_t RetSize;     // 0 a string, -1 nothing copied, else the bytes of the result
  uint64_t PairWords;  // 2 per parameter
  uint64_t Any;        // extra-argument word; bit 31 dynamic
  int64_t RetType;
};
static_assert(sizeof(FuncDescriptor) == 56);

// The descriptor of a native class (engine, plug-in or class library).
struct BinaryClassDesc {
  const char* Name;
  uint64_t Constructor;      // native constructor
  uint64_t Destructor;       // native destructor
  uint64_t Words3[5];
  const uint64_t* Methods;   // {name, entry} pairs ending with a null name
};
static_assert(sizeof(BinaryClassDesc) == 72 && offsetof(BinaryClassDesc, Methods) == 64);

// The run-time record of one class of a module, indexed by class number - 1.
// The addresses point into the module's image.
struct ModuleClassRecord {
  uint64_t instanceSize;
  uint64_t origin;          // 2 binary class, 1 script class with followable bases
  uint64_t sharing;         // 1 extern, 2 optional import, 3 body here, 4 shared; else 0
  uint64_t classNo;
  uint64_t defModule;       // sharing 1, 2, 4: module of the definition
  int64_t defClassNo;       // its class number there; -1 an optional import without one
  uint64_t module;          // this module
  uint64_t members;         // member records
  uint64_t attributes;      // class attributes (also attributeTable)
  uint64_t memberTypes;
  uint64_t methods;         // method records
  uint64_t entryEnd;        // where the class-list entry ends
  uint64_t vtable;          // vcount triples {entry, frame size, argument offset}
  uint64_t vcount;
  uint64_t ctor, ctorStackSize;
  uint64_t dtor, dtorStackSize;
  uint64_t bases;           // count, then triples {class number, ., slot table}
  uint64_t parentTable;
  uint64_t attributeTable;
  const BinaryClassDesc* binaryDesc;
  uint64_t* slotOwners;     // vcount module indexes, one per virtual slot
  uint64_t spare[7];
};
static_assert(sizeof(ModuleClassRecord) == 240);
static_assert(offsetof(ModuleClassRecord, vtable) == 96 && offsetof(ModuleClassRecord, slotOwners) == 176);

// One global data block of a module and the linked flags of its imports.
struct DataInstance {
  uint64_t globals;
  uint8_t* linkedFlags;
  DataInstance* next;
};

// A private copy of a module's globals for one protected call; the data
// area follows the header.
struct ModuleDataBlock {
  ModuleDataBlock* next;   // free-list link
  uint64_t module;
  uint64_t capacity;       // bytes of the data area
  uint64_t copied;         // 1 copied from the module's globals, 0 made from the image
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(ModuleDataBlock) == 32);

// The process-wide table of executable copies.
struct ExecCopyEntry {
  uint64_t owner;    // the executive; 0 in a free entry
  uint64_t module;
  uint64_t code;     // the mapping; 0 marks the entry free
  uint64_t length;   // whole pages
};
constexpr uint64_t kExecCopyEntries = 512;

// The in-memory code map that tools outside the engine find by its magic.
struct CodeMapEntry {
  uint64_t codeStart;
  uint64_t codeSize;     // 0 while the entry is being written
  uint64_t headerSize;   // 208
  uint64_t nameHash;     // FNV-1a 64 of the whole module name
  char name[224];        // at most 223 bytes and a NUL
};
struct CodeMap {
  char magic[8];         // "ZAVJITM1"
  uint32_t version;      // 1
  uint32_t count;        // valid entries, at most 256
  uint64_t counter;      // registrations so far
  uint64_t zero;
  CodeMapEntry entries[256];
};
static_assert(sizeof(CodeMapEntry) == 256 && sizeof(CodeMap) == 32 + 256 * 256);

// What the enter routine calls: r11 points to one of these.
struct ExecEnterTarget {
  uint64_t Target;     // code address
  uint64_t FuncTable;  // r12
  uint64_t Context;    // r13; 0 the calling thread's own context
  uint64_t Frame;      // rbp
  uint64_t DataBase;   // rbx
};

// The registers of generated code that the thread call stack works on.
struct ThrCallRegs {
  uint64_t table;     // r12
  uint64_t context;   // r13
  uint64_t body;      // r14, the object whose method is called
  uint64_t database;  // rbx
};
constexpr uint64_t kThrFrameBytes = 80;
constexpr uint64_t kThrStackCapacity = 8192;

// ===========================================================================
// execTable: the per-thread block of the engine's thread-local variables
// ===========================================================================

// One active try block: its jump context, then saved words of the frame.
struct TryRecord {
  JumpContext Jump;
  uint64_t Saved[11];
};
static_assert(sizeof(TryRecord) == 288);
constexpr uint64_t kMaxTryRecords = 16;
// The saved words of a try record (Saved[i] is at byte 200 + 8i).
enum : uint64_t {
  kTryPrevRecord = 0,    // 200 the previous CurTryRecord
  kTryThrStackTop = 1,   // 208 ThrStackTop at arming
  kTryDontSetSem = 2,    // 216 DontSetSem at arming
  kTryExecSemHeld = 3,   // 224 ExecSemHeld at arming
  kTryStackPos = 4,      // 232 stack position of the arming code
  kTrySiteFI = 5,        // 240 SiteFI at arming
  kTrySiteCodeOff = 6,   // 248 SiteCodeOff at arming
  kTryContext = 7,       // 256 thread context of the arming code
  kTryFuncTable = 8,     // 264 ExecFuncTable of the arming code
  kTryStackData = 9,     // 272 that table's stack-data record (word 234), 0 none
  kTryStackDataTop = 10, // 280 the record's word at byte 8 at arming, 0 none
};

// The array layer's per-thread words (array_*.cpp): the pending element
// (the element lock a store or read left held for the assignment that
// follows), the holder mark of the array table's free-list lock, the
// scratch block that discarded writes land in, the arrays whose release was
// put off, and the ring of read snapshots.
struct ArrPendingElem {
  uint64_t Header;      // the array's header when the lock was taken
  uint64_t Index;       // the locked cell's index
  uint64_t Active;      // 1 while a pending element exists
  uint64_t ArrayNum;    // VarrayNum (slot + 1); 0 a record without a slot
  uint64_t Generation;  // the slot's generation when the lock was taken
  uint64_t Cell;        // the locked cell's address
};
constexpr uint64_t kArrDeferMax = 16;
constexpr uint64_t kArrSnapshotRing = 64;
struct ArrThreadState {
  ArrPendingElem Pending;
  uint64_t FreeListHeld;
  uint64_t ScratchBlock;
  uint64_t ScratchCapacity;  // cells
  uint64_t DeferCount;
  Variant DeferList[kArrDeferMax];
  uint64_t SnapshotPos;      // 0..63
  Variant SnapshotRing[kArrSnapshotRing];
};
static_assert(sizeof(ArrThreadState) == 251 * 8);

// 0x3050 bytes (1546 words) per thread, pointed to by ThreadContext::ExecTable.
// A block is overwritten with ExecTableTemplate whenever a thread context is
// handed out; an executive context shares the block of the thread that
// builds it. Offsets are fixed; the spare areas are for the variables of
// later parts of the engine.
struct ExecTableBlock {
  uint64_t CurExec;             // 0x000 the thread's current executive
  uint64_t ExecSemHeld;         // 0x008 1 while this thread holds the executive semaphore
  uint64_t DontSetSem;          // 0x010 nonzero while an outer operation holds it for nested ones
  uint64_t lastWaitSemRA;       // 0x018 return address of the last TScriptExec::WaitForSemaphore
  uint64_t lastSetSemRA;        // 0x020 return address of the last TScriptExec::SetSemaphore
  uint64_t dssSite;             // 0x028 site word of the last array access that set DontSetSem
  uint64_t dssRA;               // 0x030 and its return address
  uint64_t CurModuleFI;         // 0x038 module index of the code running on the thread
  int64_t PendingTargetFI;      // 0x040 module the next ThrCallPush switches to; -1 none
  uint64_t CurFuncTable;        // 0x048 the ExecFuncTable last entered through an executive context
  uint64_t ExecLLOwnerTid;      // 0x050 thread on which ExecLLIntel first ran with this block
  uint64_t ThreadObject;        // 0x058 the thread's TThread object word
  uint64_t ThrStackBuf;         // 0x060 thread call stack: buffer
  uint64_t ThrStackCap;         // 0x068 capacity in bytes
  uint64_t ThrStackTop;         // 0x070 top in bytes
  uint64_t SiteSource;          // 0x078 current script site: source name (a text)
  uint64_t SiteCodeOff;         // 0x080 code offset
  uint64_t SiteFI;              // 0x088 module index
  uint64_t CurTryRecord;        // 0x090 innermost recovery point, 0 none
  uint64_t TryDepth;            // 0x098 active try records (0..16)
  uint64_t LastLookupKey;       // 0x0a0 the last member lookup by name
  uint64_t LastLookupKind;      // 0x0a8
  uint64_t LastLookupName;      // 0x0b0
  uint64_t RunWord;             // 0x0b8 a run word of the thread
  uint64_t DispatchCheckWord;   // 0x0c0 a word of the dispatch checks
  uint64_t UnwindWord;          // 0x0c8 a word of the unwind machinery
  uint64_t ThreadWorkBlock;     // 0x0d0 the thread's 768-byte work block, made on first need
  uint64_t AttrPassFlag;        // 0x0d8 1 while object creation fills members by their attributes
  int64_t LastCrashSignal;      // 0x0e0 the signal that the last recovery into a catch block had
  // The fault record: what the fault handler stores on entry.
  int64_t FaultSignal;          // 0x0e8 the signal as delivered; 0 no fault to report
  uint64_t FaultInfo;           // 0x0f0 its siginfo_t (0 none)
  uint64_t FaultContext;        // 0x0f8 the interrupted ucontext_t (0 none)
  // Diagnostic words of the guarded stack-data pair.
  uint64_t SdLastAllocBlock;    // 0x100 block of the last allocation
  uint64_t SdLastFreeBlock;     // 0x108 block of the last release
  uint64_t SdHeldSem;           // 0x110 block semaphore while this thread holds it, else 0
  uint64_t SdLastSize;          // 0x118 rounded size of the last frame taken
  uint64_t SdLastTrailer;       // 0x120 address of the last frame's trailer
  uint64_t SdTopBeforeFree;     // 0x128 top before the last release
  uint64_t SdFreeSize;          // 0x130 size the last release took off
  uint64_t SdLastAllocRA;       // 0x138 return address of the code that took the last frame
  // Fault-injection state of the guarded stack-data pair.
  uint64_t FaultAllocWorker;    // 0x140 0 not yet known, 1 worker thread, 2 not a worker
  uint64_t FaultAllocCalls;     // 0x148 eligible allocations counted
  uint64_t FaultSemWorker;      // 0x150 as FaultAllocWorker, for the semaphore test
  int64_t FaultSemNextMs;       // 0x158 next time the semaphore test may look
  uint64_t FaultSemDone;        // 0x160 1 once the semaphore test fired (with no generic release)
  // Address stripes the thread holds (stripe_locks.cpp), in the order taken;
  // a thread holding more than eight keeps the rest outside this block.
  int64_t HeldStripeCount;      // 0x168 entries in use, 0..8
  uint32_t HeldStripes[8];      // 0x170 stripe indices
  uint64_t Spare190[72];        // 0x190
  // Protected calls and the native entries into script code.
  int64_t IsWorkerThread;       // 0x3d0 -1 until known; 1 the thread id is not the process id
  uint64_t FrameStart;          // 0x3d8 frame of the protected call in progress, 0 none
  uint64_t FrameEnd;            // 0x3e0
  uint64_t SiteCodeBase;        // 0x3e8 code base of the current script site's module
  uint64_t AltStackFlag;        // 0x3f0 1 once EnsureSigAltStack ran on the thread
  uint64_t WorkBlockAux;        // 0x3f8 cleared when the thread's work block is made
  TryRecord TryRecords[16];     // 0x400
  ArrThreadState Arr;           // 0x1600 the array layer's per-thread state
  uint64_t FaultInHandler;      // 0x1dd8 1 while the fault handler runs on this thread
  uint64_t Spare1de0[590];      // 0x1de0
};
constexpr uint64_t kExecTableBytes = 0x3050;
static_assert(sizeof(ExecTableBlock) == kExecTableBytes);
static_assert(offsetof(ExecTableBlock, PendingTargetFI) == 0x40);
static_assert(offsetof(ExecTableBlock, CurTryRecord) == 0x90);
static_assert(offsetof(ExecTableBlock, LastLookupName) == 0xb0);
static_assert(offsetof(ExecTableBlock, UnwindWord) == 0xc8);
static_assert(offsetof(ExecTableBlock, AttrPassFlag) == 0xd8);
static_assert(offsetof(ExecTableBlock, LastCrashSignal) == 0xe0);
static_assert(offsetof(ExecTableBlock, SdLastAllocBlock) == 0x100);
static_assert(offsetof(ExecTableBlock, SdLastAllocRA) == 0x138);
static_assert(offsetof(ExecTableBlock, FaultSemDone) == 0x160);
static_assert(offsetof(ExecTableBlock, HeldStripeCount) == 0x168);
static_assert(offsetof(ExecTableBlock, HeldStripes) == 0x170);
static_assert(offsetof(ExecTableBlock, Spare190) == 0x190);
static_assert(offsetof(ExecTableBlock, IsWorkerThread) == 0x3d0);
static_assert(offsetof(ExecTableBlock, WorkBlockAux) == 0x3f8);
static_assert(offsetof(ExecTableBlock, TryRecords) == 0x400);
static_assert(offsetof(ExecTableBlock, Arr) == 0x1600);
static_assert(offsetof(ExecTableBlock, FaultSignal) == 0xe8);
static_assert(offsetof(ExecTableBlock, FaultContext) == 0xf8);
static_assert(offsetof(ExecTableBlock, FaultInHandler) == 0x1dd8);

// ===========================================================================
// Native entry frame
// ===========================================================================
//
// What the enter routine builds on the machine stack every time native code
// calls into compiled code, linked from ThreadContext::EntryFrame. The
// x86-64 form keeps the positions the other targets use for the reserved
// registers: the function table at 0x18, the context at 0x20, the frame at
// 0x28, the data base at 0x30.
struct NativeEntryFrame {
  uint64_t CallerFrame;     // 0x000 caller's rbp
  uint64_t ReturnAddress;   // 0x008 return address into the native caller
  uint64_t SavedR14;        // 0x010
  uint64_t SavedR12;        // 0x018 caller's function-table register
  uint64_t SavedR13;        // 0x020 caller's context register
  uint64_t SavedRbp;        // 0x028 caller's frame register
  uint64_t SavedRbx;        // 0x030 caller's data-base register
  uint64_t SavedR15;        // 0x038
  uint64_t SavedMxcsr;      // 0x040 caller's MXCSR (low 32 bits)
  uint64_t SavedX87;        // 0x048 caller's x87 control word (low 16 bits)
  uint64_t Target;          // 0x050 the ExecEnterTarget of this entry
  uint64_t CallerContext;   // 0x058 the context current when the entry was made
  uint64_t EnterContext;    // 0x060 the context the target runs on (r13)
  uint64_t ResultWord;      // 0x068 the target's result while the links are restored
  uint64_t Spare070[14];    // 0x070
  uint64_t FpArgs[8];       // 0x0e0 xmm0..xmm7 (EntryFpArgs points here)
  uint64_t PrevEntryFrame;  // 0x120
  uint64_t PrevEntryArgs;   // 0x128
  uint64_t PrevArgBlock;    // 0x130
  uint64_t PrevFrameLink;   // 0x138
  uint64_t IntArgs[8];      // 0x140 rdi, rsi, rdx, rcx, r8, r9 (ArgBlock, EntryArgs point here)
  uint64_t StackArgs[14];   // 0x180 the first 14 words of the caller's stack arguments
};
static_assert(sizeof(NativeEntryFrame) == 0x1f0);
static_assert(offsetof(NativeEntryFrame, SavedR12) == 0x18);
static_assert(offsetof(NativeEntryFrame, SavedR13) == 0x20);
static_assert(offsetof(NativeEntryFrame, SavedRbp) == 0x28);
static_assert(offsetof(NativeEntryFrame, SavedRbx) == 0x30);
static_assert(offsetof(NativeEntryFrame, FpArgs) == 0xe0);
static_assert(offsetof(NativeEntryFrame, PrevEntryFrame) == 0x120);
static_assert(offsetof(NativeEntryFrame, PrevFrameLink) == 0x138);
static_assert(offsetof(NativeEntryFrame, IntArgs) == 0x140);
static_assert(offsetof(NativeEntryFrame, StackArgs) == 0x180);
static_assert(offsetof(NativeEntryFrame, ReturnAddress) == kEnterReturnAt);
static_assert(offsetof(NativeEntryFrame, SavedR14) == kEnterSavedR14At);
static_assert(offsetof(NativeEntryFrame, SavedR12) == kEnterSavedR12At);
static_assert(offsetof(NativeEntryFrame, SavedR13) == kEnterSavedR13At);
static_assert(offsetof(NativeEntryFrame, SavedRbp) == kEnterSavedRbpAt);
static_assert(offsetof(NativeEntryFrame, SavedRbx) == kEnterSavedRbxAt);
static_assert(offsetof(NativeEntryFrame, SavedR15) == kEnterSavedR15At);
static_assert(offsetof(NativeEntryFrame, SavedMxcsr) == kEnterSavedMxcsrAt);
static_assert(offsetof(NativeEntryFrame, SavedX87) == kEnterSavedX87At);
static_assert(offsetof(NativeEntryFrame, CallerContext) == 0x58);
// The enter routine's frame: 14 outgoing stack words below the record, the
// record, 8 bytes of padding and the return address above it.
constexpr uint64_t kEnterFrameBytes = 0x270;
static_assert(kEnterFrameBytes - kEnterRecordFromTop == 14 * 8);
static_assert(kEnterRecordFromTop == sizeof(NativeEntryFrame) + 16);

// ===========================================================================
// Script stack data and the executive's page blocks
// ===========================================================================

// A stack-data record: the first 4096 bytes of one allocator page. Blocks
// follow from byte 24; further pages of the chain start with their link word
// and hold blocks from byte 8. Every block lies wholly inside one 4096-byte
// page.
struct StackDataRecord {
  uint64_t Next;        // next page of the chain, 0 none
  uint64_t FirstBlock;  // the first block (set when it is made, cleared on a reset)
  uint64_t LastBlok;    // the most recent block, 0 when the stack is empty
};
// The header of one block; its data follows unless SeparateData is set.
struct StackDataBlock {
  uint64_t Prev;          // previous block, 0 for the first
  uint64_t SeparateData;  // separately allocated data pages, 0 when the data follows
  uint64_t Size;          // data size; 24 for a block with separate data
};
static_assert(sizeof(StackDataRecord) == 24 && sizeof(StackDataBlock) == 24);
constexpr uint64_t kStackDataPage = 4096;
constexpr uint64_t kFirstBlockMaxData = 4048;  // 24 + 24 + 4048 = 4096
constexpr uint64_t kPageBlockMaxData = 4064;   // 8 + 24 + 4064 = 4096

// An executive page block: a run of pages with this 32-byte header, then
// the usable area. Stack blocks are 4 MiB page blocks whose usable area is
// a stack of frames taken by the guarded stack-data pair.
struct ExecPageBlock {
  uint64_t Capacity;   // usable bytes: page count x 4096 - 32
  uint64_t Top;        // offset from the end of the header of the first free byte
  uint64_t Semaphore;  // the block's semaphore
  uint64_t Link;       // link of the executive's stack-block cache
};
static_assert(sizeof(ExecPageBlock) == 32);
constexpr uint64_t kStackBlockBytes = 4ull << 20;
// Larger frame requests are refused by the guarded allocation.
constexpr uint64_t kGuardedFrameMax = 0x1000000;

// ===========================================================================
// TScriptExec: the executive object
// ===========================================================================

class TScriptExec {
 public:
  uint64_t Semaphore;               // the executive semaphore
  int32_t SemToken;                 // token of the current hold, 0 = not held
  uint32_t SemTokenPad;
  uint64_t HolderThread;            // thread that holds the semaphore, 0 = none
  uint64_t HolderSite;              // return address of the holder's take, 0 = none
  ObjEntry* ObjTable;               // the object table, indexed by object number - 1
  uint64_t* MathTable;              // the built-in function table (numbers 1..46 the math routines)
  uint64_t StackBlock;              // the executive stack block (a page block when GuardedStack,
                                    // else a stack-data record), 0 until first needed
  uint64_t StackCacheLock;          // spin lock of the stack-block cache
  uint64_t StackCacheCount;         // cached stack blocks (at most 25)
  ExecPageBlock* StackCacheHead;    // linked through ExecPageBlock::Link
  uint64_t ModuleDataFree;          // released module data blocks (S-heap, linked through word 0)
  uint64_t ModuleDataBuckets[255];  // per-thread module globals, key thread identity mod 255
  uint64_t ModuleCount;
  ModuleRecord* ModuleTable;        // S-heap array of ModuleCount records
  uint64_t CallObject;              // object of the next call into script code
  uint64_t ClassNameHash;           // 256 chain heads of the debug class records
  uint64_t BinaryClasses;           // list of binary class descriptors
  uint64_t ExportedGlobals;         // list of exported globals (S-heap nodes linked at word 1)
  uint64_t SharedGlobals;           // list of shared globals (S-heap nodes linked at word 1)
  uint64_t ObjFreeList;             // free object-table entries
  uint64_t ObjCount;                // entries handed out; numbers at or above are out of range
  uint64_t ObjBytesUsed;
  uint64_t ObjBytesCommitted;
  uint64_t VarrayCount;             // the dynamic-array table
  uint64_t FreeHead;
  uint64_t VarrayTbl;
  uint8_t NativeRun;                // 1: the run gate enters module code natively
  uint8_t GuardedStack;             // 1: page-block stack blocks and guarded stack-data pairs
  uint8_t FlagPad[6];
  uint64_t ImageExecutable;         // 1 once the image's pages were made executable
  // The uncalled code-address lookup (LocateCodeAddress).
  uint64_t LookupAddress;
  uint64_t LookupRecord;
  uint64_t LookupModule;
  uint8_t LookupFlag;
  uint8_t LookupPad[7];
  uint64_t ObjPresetSlots;          // initial object-table size (entries), 0 the default

  // Prepares a freshly allocated, zero-filled executive: makes the
  // semaphore when there is none, clears the holder, fills the typed-
  // operation cells of the function-table template, sets the run flags and
  // prints the banner unless the engine is quiet.
  void Init();
  // Stores the 42 math routines at their numbers in the built-in function
  // table and keeps the table in MathTable; returns the table.
  uint64_t* InitMathTable(uint64_t* table);
  // Tears the executive down and frees its record.
  void Destroy();

  // The executive semaphore (see exec_sem.cpp for the discipline).
  void WaitForSemaphore();
  uint64_t SetSemaphore();
  void ForceReleaseSemaphore();
  // The entry of object index (object number - 1); the caller holds the
  // semaphore. An index at or past the count gives ExecEmptyObjEntry.
  ObjEntry* GetObject(uint64_t index);
  // The body word of entry index under the semaphore, 0 past the count.
  uint64_t GetObjectBody(uint64_t index);

  // ---- The module table ----------------------------------------------------
  // Link mode of the module operations: 0 keeps the caller's name pointer,
  // 1 stores an own copy, 2 leaves the record's name as it is. The link
  // result is 1, or 0 when a binary class named by the image has no
  // descriptor.

  // The table holds exactly the main module (FI 0), with its function table.
  uint64_t SetMainModule(uint64_t image, const char* name, uint64_t mode);
  // Appends a module (FI = the old count); it stays whatever the link result.
  uint64_t AddModule(uint64_t image, const char* name, uint64_t mode);
  // The FI of the module of that name, else the FI of a newly set or added
  // module; -1 when its link result is not 1.
  int64_t LoadModule(const char* name, uint64_t image, uint64_t mode);
  // The FI of the first module with exactly that name, or -1.
  int64_t FindModule(const char* name);
  // Relinks an existing module with a new image (name, function table and
  // debug information stay).
  uint64_t ReloadModule(uint64_t fi, uint64_t image);
  // The copy of module fi's globals for key (a thread identity), made from
  // the master globals on first request, under the executive semaphore.
  uint64_t GetThreadModuleData(uint64_t key, uint64_t fi);

  // ---- Linking ---------------------------------------------------------------
  // Links image into the record of fi (see link_module.cpp for the steps).
  uint64_t VtblFixup(uint64_t image, const char* name, uint64_t mode, uint64_t fi);
  // The first class of that name over the current executive's modules other
  // than skip_fi (FI order, then class-number order); with need_body only
  // classes of sharing 3 or 4 count.
  ModuleClassRecord* FindClassByName(const char* name, uint64_t skip_fi, uint64_t need_body);
  // The record of a binary class from which a script class of origin 1
  // derives (directly or through script classes), or null.
  ModuleClassRecord* FindBinaryBase(ModuleClassRecord* record);
  // Links the shared-global list of module fi for the globals block g and
  // stores the initial-value pairs into g.
  void LinkSharedGlobals(uint64_t g, uint64_t fi);
  // Binds count imported globals of list for the globals block g of module
  // fi; 0 when a variable had another type in the file that made it.
  uint64_t LinkImportedGlobals(uint64_t count, uint64_t list, uint64_t fi, uint64_t g);
  // Checks an including file's variables against the exported globals.
  uint64_t CheckIncludedGlobals(uint64_t count, uint64_t list, uint64_t fi);

  // ---- Running ---------------------------------------------------------------
  // Runs module index's main code on the calling thread: 1, or 0 when the
  // index is not below the module count.
  uint64_t RunModule(uint64_t index);
  uint64_t Run();
  // Calls the first function of that name (modules in order); 1 when found.
  uint64_t CallFuncByName(const char* name, const uint64_t* args, uint64_t count, uint64_t* result);
  // Reads a module's debug-information file (nothing when it is unreadable).
  void LoadDebugInfo(uint64_t index, const char* path);
  // A description of the function that holds a code address, or null.
  const char* DescribeCodeAddress(uint64_t address);
  const char* DescribeCodeAddressIn(uint64_t address, uint64_t index);

  // Runs code on the module's own function table on the calling thread; the
  // new context, whose Result holds the function's result.
  ThreadContext* ExecLLIntel(uint64_t stack_block, uint64_t code_offset, uint64_t frame,
                             uint64_t module_data, uint64_t index);
  // ExecLLIntel while NativeRun is 1, else null without running anything.
  ThreadContext* ExecLLIntelIfNative(uint64_t stack_block, uint64_t code_offset, uint64_t frame,
                                     uint64_t module_data, uint64_t index);
  // Runs code on a private function table with a private data block, from
  // any thread; the new context.
  ThreadContext* ExecPrivateCall(uint64_t stack_block, uint64_t code_offset, uint64_t frame,
                                 ModuleDataBlock* data_block, uint64_t index, uint64_t object);
  ModuleDataBlock* AllocModuleDataBlock(uint64_t copy_mode, uint64_t index, uint64_t lock);
  void FreeModuleDataBlock(ModuleDataBlock* block, uint64_t lock);
  ExecPageBlock* GetStackBlock(uint64_t lock);
  void PutStackBlock(ExecPageBlock* block, uint64_t lock);

  // ---- Calls of script functions from the engine -----------------------------
  // Calls a script function on the calling thread and copies its result into
  // result (laid out like the head of a ThreadContext).
  void CallFunc(const FuncDescriptor* d, const uint64_t* args, uint64_t count, uint64_t* result,
                uint64_t index);
  // The same with record as the callee's ModuleData; no result is copied.
  void ExecFunc(const FuncDescriptor* d, const uint64_t* args, uint64_t count, uint64_t* record,
                uint64_t index);
  void CallFuncInFrame(const FuncDescriptor* d, const uint64_t* args, uint64_t count,
                       uint64_t* result, uint64_t frame, uint64_t index);
  void CallFuncBytes(const FuncDescriptor* d, const void* bytes, uint64_t size, uint64_t* result,
                     uint64_t index);
  // max(StackSize, LocVar + 8 x count).
  uint64_t GetCallFrameSize(const FuncDescriptor* d, uint64_t count);
  // The descriptor of the first function of that name (letters A-Z folded),
  // or -1 with *index untouched.
  uint64_t FindFuncByName(const char* name, uint64_t* index);
  // The debug function record whose entry address is address, or 0.
  uint64_t FindFuncByAddress(uint64_t address);
  uint64_t LocateCodeAddress(uint64_t* out_a, uint64_t* out_b);

  // ---- Binary classes ----------------------------------------------------------
  // Adds a descriptor at the head of the executive's binary classes.
  void AddClassDescriptor(const BinaryClassDesc* desc);
  // The first descriptor of exactly that name in list order, or null.
  const BinaryClassDesc* FindBinaryClass(const char* name);

 private:
  // The frame and the shared stack block of the call family.
  uint64_t EnsureStackBlock();
  uint64_t CallFrame(const FuncDescriptor* d, uint64_t size);
  void ReleaseCallFrame();
  void CopyCallResult(const FuncDescriptor* d, ThreadContext* callee, uint64_t* result);
};

// ---- Plug-ins -------------------------------------------------------------------
//
// The process-wide registry of plug-in classes (plugin_loader.cpp), made
// once and never freed; its records and nodes come from the S heap.
struct PluginClassRecord {
  BinaryClassDesc entry;  // name (word 0), constructor (1), method table (8)
  PluginClassRecord* next;
};
struct PluginCleanupNode {
  uint64_t cleanup;
  PluginCleanupNode* next;
};
// One entry of the built-in plug-in table (g_BuiltinPlugins), which ends
// with a null name.
struct BuiltinPluginEntry {
  const char* name;
  const char* fileName;
  uint64_t init;
  uint64_t getConstructor;
  uint64_t cleanup;
};
static_assert(sizeof(BuiltinPluginEntry) == 40);
// The GPU-state layout stamp: version, sizes of WinGPUState, GLExecutor and
// GLCmdBuffer, compared word by word.
struct GpuAbiStamp {
  uint64_t words[4];
};
struct PluginRegistry {
  PluginClassRecord* classes;  // newest first
  PluginCleanupNode* cleanups; // newest first
  // The built-in plug-ins, then every library ending in "so" (either case)
  // in V_Objects/ beside the executable and its subfolders.
  void Load();
  // 1 registered (some classes may be refused as duplicates), 0 refused.
  uint64_t Register(const char* name, uint64_t init, uint64_t get_constructor, uint64_t cleanup,
                    void* handle);
  uint64_t LoadFile(const char* path);
  static uint64_t IsLinkedIn(const char* file_name);
  void AddClassesTo(TScriptExec* exec);
  void RunCleanups();
  void OnFolderFile(const char* folder, const char* file_name);
};

// The entry that out-of-range object indexes look up: RefNum all ones.
extern ObjEntry ExecEmptyObjEntry;

// The thread class.
class TThread {
 public:
  static const char* GetClassName();
};

// ===========================================================================
// Process-wide state
// ===========================================================================

// Settings the executive reads, filled by the driver from the environment at
// start (the driver keeps them among its engine settings).
struct ExecSettings {
  int64_t faultAllocStackMod;     // ZAV_FAULT_ALLOCSTACK_MOD: every N-th eligible allocation faults
  int64_t faultAllocStackMs;      // ZAV_FAULT_ALLOCSTACK_MS: at most once per N ms
  int64_t faultAllocStackWarmup;  // ZAV_FAULT_ALLOCSTACK_WARMUP (seconds, 20)
  int64_t faultGenSemMs;          // ZAV_FAULT_GENSEM_MS
  int64_t faultGenSemWarmup;      // ZAV_FAULT_GENSEM_WARMUP (seconds, 20)
  int64_t noStackSemRelease;      // ZAV_NO_STACKSEM_RELEASE
};
extern ExecSettings g_ExecSettings;

// Routines of the layers above the executive that its tables carry. Each
// starts as an empty routine of the executive; the owning layer stores its
// own at start-up, before the first function table is made.
struct ExecUpperEntries {
  uint64_t IncludeScript;          // service 32
  uint64_t QueryBlockEntry;        // service 128
  uint64_t BindLibraryImports;     // service 152
  uint64_t ReIncludeScript;        // service 184
  uint64_t CallRegisteredHandler;  // word 239
  uint64_t ArenaPtrCheck;          // word 243
};
extern ExecUpperEntries g_ExecUpperEntries;

// The executive module's process-wide words.
struct ExecProcessState {
  uint64_t* BuiltinTable;           // the built-in function table, 0 until built
  volatile uint64_t FuncTableFree;  // head of the free list of function-table blocks
  volatile uint64_t FuncTableSem;   // its semaphore, made on first use
  uint64_t BadLastBlokReported;     // 1 once the damaged-stack report was printed
  uint64_t SimplePrint[4];          // the simple-print output state of -f
  uint64_t FreeObjectLocalsWord;
  uint64_t CallContextWord;         // the module's own call-context word
  // Fault injection of the guarded stack-data pair.
  int64_t AllocFaultStartSec;       // 0 until the first eligible allocation (seconds + 1)
  volatile int64_t AllocFaultLastMs;
  int64_t SemFaultStartSec;
  volatile int64_t SemFaultLastMs;
  volatile uint64_t FaultTestSem;
};
extern ExecProcessState g_ExecState;
extern void* volatile g_PluginRegistry;
extern const void* volatile g_BuiltinPlugins;
// Tracing (-trace, -profile): new function tables get a trace ring.
extern volatile int64_t TraceOn;
// The executive the driver published for the run (null until then).
extern TScriptExec* volatile g_ProcessExec;
// The base net of protected calls (the driver sets it: ZAV_BASE_NET,
// ZAV_NO_BASE_NET, -no_base_net) and the count of dropped calls.
extern volatile int64_t BaseNetEnabled;
extern volatile int64_t BaseNetDrops;
// 1 under -segv or -segv_worker_exit (the driver sets it).
extern volatile int64_t ExecFaultSwitch;
// The int 0 that ReportServiceError hands back for a non-object.
extern Variant ExecStaticEmptyValue;
// -profile: trace records carry the time-stamp counter.
extern volatile int64_t TraceTimestamps;
// 1 while the trace flusher should keep going.
extern volatile int64_t TraceFlusherRunning;

// The run state of the process: the code base of the first module that
// ExecLLIntel ran (the fault reports read it) and the first-run flag.
struct ExecRunState {
  uint64_t MainCodeOff;
  uint64_t FirstRun;  // 1 until the first ExecLLIntel
};
extern ExecRunState g_ExecRun;

// The shared attributes of long-lived engine threads.
struct ScriptThreadAttr {
  uint64_t StackSize;
};
constexpr uint64_t kScriptThreadStack = 8ull << 20;
// 0 not made yet, 1 made, 2 making failed.
extern volatile int64_t g_ScriptThreadAttrState;

// The executive log: the output state of printing (see print_service.cpp).
struct ExecLogState {
  int64_t OutHandle;        // the -out file or RedirectPrint's handle; -1 standard output
  uint8_t* Buffer;          // the -out_size buffer, or null
  uint64_t Capacity;        // its bytes; 0 no buffering
  uint64_t WritePos;        // where the next text goes
  uint64_t FlushedMark;     // written to the file up to here
  int64_t LastFlushMs;
  int64_t SeekWord;         // FileSeek's result after each writer's flush
  int64_t IndexHandle;      // the time index file, -1 none
  uint32_t* Index;          // time-index records {time, position, partition}
  uint64_t IndexWords;      // 32-bit words in use
  uint64_t IndexCapacity;   // bytes
  uint64_t Partition;       // SetPrintPartition's number
  volatile uint64_t Lock;   // the executive log lock: 0 free, 1 taken
  volatile uint64_t LockOwner;
};
extern ExecLogState g_ExecLog;
// Scripts' halted errors counted by ReportHaltError.
extern volatile int64_t HaltErrorCount;

// The process-wide function-table template (zero but for the 158 cells,
// which TScriptExec::Init fills) and the template of a new execTable block
// (PendingTargetFI -1, every other variable 0).
extern ExecFuncTable ExecFuncTemplate;
extern const ExecTableBlock ExecTableTemplate;
// The type sizes by type code (code 0 -> 0, 1..3 -> 24, 4..6 -> 8, 7 -> 16,
// 8 -> 24, 9 -> 16, 10..30 -> 8); word 235 of every function table.
extern const uint64_t ExecTypeSizeTable[36];

}  // namespace zav

// ===========================================================================
// Entry points
// ===========================================================================

extern "C" {

// ---- Start-up, the current executive and the thread's block -----------------

// The executive module's initialiser: resets its process-wide words and the
// calling thread's executive variables, and registers GetExecSiteInfo as
// the heap's site hook. Run once at process start.
void ExecModuleStart();
// The calling thread's execTable block. A thread whose context has none yet
// gets one of its own, filled from ExecTableTemplate.
zav::ExecTableBlock* ExecThreadGlobals();
// Overwrites a block with ExecTableTemplate.
void ExecTableReset(zav::ExecTableBlock* block);
zav::TScriptExec* GetCurExec();
void SetCurExec(zav::TScriptExec* exec);
// "3.0.1".
const char* GetEngineVersion();
// Writes through an invalid address: the memory fault that hands a broken
// invariant of the executive to the fault handler.
[[noreturn]] void ExecRaiseFault();

// ---- Function tables -------------------------------------------------------

// A module's table: a copy of the template with the service words and its
// own service table, or a recycled block from the free list, which keeps
// everything but words 294, 232 and 233. guard != 0 selects the guarded
// stack-data pair. Never null: an exhausted page allocator ends the process.
zav::ExecFuncTable* AllocExecFuncTable(uint8_t guard);
// Puts a table block on the free list; nothing in it is cleared.
void FreeExecFuncTable(zav::ExecFuncTable* table);
// The 150 names of the operation name list, in their order.
const char* const* ExecOpNames(uint64_t* count);
// The routine of a name of the operation name list or of a service the
// executive supplies ("ExecMulEq_I64_3", "NewObject", ...); 0 for others.
uint64_t ExecRoutineAddress(const char* name);

// ---- Script stack data -------------------------------------------------------

zav::StackDataRecord* NewStackData();
// size bytes on top of the stack (in-page data cleared, separate data as the
// page allocator gives it).
ZAV_ENTRY void* AllocStackData(zav::StackDataRecord* record, uint64_t size);
// Releases the most recent block; 0.
ZAV_ENTRY uint64_t FreeStackData(zav::StackDataRecord* record);
void DeleteStackData(zav::StackDataRecord* record);
// 1 when LastBlok does not lie in a page of the record's chain.
int64_t IsBadLastBlok(const zav::StackDataRecord* record);

// ---- Executive page blocks and guarded stack data ----------------------------

// A page block of at least size usable bytes with a new semaphore; null when
// the page allocator has none.
zav::ExecPageBlock* AllocExecPages(uint64_t size);
int64_t FreeExecPages(zav::ExecPageBlock* block);
// The cell routine (an assembly entry that passes r12 on as the table).
void* AllocStackDataGuarded(zav::ExecPageBlock* block, uint64_t size, int64_t func_index);
// The same for engine callers, which name the function table in force.
ZAV_ENTRY void* AllocStackDataGuardedFor(zav::ExecPageBlock* block, uint64_t size,
                                         int64_t func_index, zav::ExecFuncTable* table);
ZAV_ENTRY uint64_t FreeStackDataGuarded(zav::ExecPageBlock* block);
// The fault handler's release of a block semaphore the thread held.
void ReleaseStackDataSem();
uint64_t FaultTestSemaphore();

// ---- Per-thread function-pointer and external-location tables ----------------

void AllocThreadFptFloor(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadExtLocFloor(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadFpt(zav::ThreadContext* context, zav::TScriptExec* exec);
void AllocThreadExtLoc(zav::ThreadContext* context, zav::TScriptExec* exec);
// Frees an executive context that a call from native code used, with its
// function-pointer and external-location tables, once the caller has
// taken the result out (a string chunk still in the context is freed).
uint64_t ReleaseContextTables(zav::ThreadContext* context);
// The byte size of the context's function-pointer table, 0 when the context
// or the size (8 .. 64 MiB) is not plausible.
uint64_t GetThreadFptSize(const zav::ThreadContext* context);
// The bytes of a value of type index t (type code - 1) in module data.
uint64_t GetTypeSize(uint64_t t);
constexpr uint64_t kFptMinSize = 0x40000;
constexpr uint64_t kExtLocMinSize = 0x10000;

// ---- The thread context -----------------------------------------------------

// Of the innermost native entry frame of the calling thread: the return
// address into the native caller (0 without a frame), the copied stack
// arguments, and the caller's context (the current one without a frame).
uint64_t GetEntryReturnAddress();
uint64_t* GetEntryArgs();
zav::ThreadContext* GetEntryCallerContext();
// The calling thread's script site: the source ("" when none), code offset
// and module index. The heap's site hook; 0.
uint64_t GetExecSiteInfo(const char** source, uint64_t* code_offset, uint64_t* module_index);
// Calls the compiled routine at target with r12 = table, r13 = the calling
// thread's context and a0..a5 in the argument registers, also stored as a
// six-word block on the stack (the callee finds a_i at [rsp + 8 + 8i]).
uint64_t CallWithFuncTable(uint64_t target, zav::ExecFuncTable* table, uint64_t a0, uint64_t a1,
                           uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5);

// ---- Typed operations ---------------------------------------------------------
//
// The routines behind the typed-operation cells, grouped by argument form.
// Each numeric and string routine updates its left operand in place and
// reads the right one; the left and right operand may be the same value.
// Numeric routines return nothing (compiled code never reads a result);
// string and variant routines return 0. ExecLogAnd_FLOAT stands in no cell
// (the expression evaluator's float table holds it); Exec_Dot_I64_3 and
// ExecCross_I64_3 stand in no cell either.

// (left, right): the three-component, float and integer columns.
#define ZAV_BINARY_NUMERIC_OPS(X)                                                               \
  X(ExecMulEq_I64_3) X(ExecDivEq_I64_3) X(ExecMinusEq_I64_3) X(ExecPlusEq_I64_3)                \
  X(ExecEq_I64_3) X(ExecBior_I64_3) X(ExecBeor_I64_3) X(ExecAnd_I64_3) X(ExecNotEq_I64_3)       \
  X(ExecEqEq_I64_3) X(ExecRShift_I64_3) X(ExecLShift_I64_3) X(ExecMod_I64_3)                    \
  X(Exec_Dot_I64_3) X(ExecCross_I64_3)                                                         \
  X(ExecMulEq_COLOR) X(ExecDivEq_COLOR) X(ExecMinusEq_COLOR) X(ExecPlusEq_COLOR)                \
  X(ExecEq_COLOR) X(ExecNotEq_COLOR) X(ExecEqEq_COLOR) X(ExecMod_COLOR) X(Exec_Dot)             \
  X(Exec_Cross)                                                                                \
  X(ExecMulEq_FLOAT) X(ExecDivEq_FLOAT) X(ExecMinusEq_FLOAT) X(ExecPlusEq_FLOAT)                \
  X(COP_ExecEq_FLOAT) X(ExecLogOr_FLOAT) X(ExecLogAnd_FLOAT) X(ExecNotEq_FLOAT)                 \
  X(ExecEqEq_FLOAT) X(ExecMoreEq_FLOAT) X(ExecNotMore_FLOAT) X(ExecMore_FLOAT)                  \
  X(ExecLessEq_FLOAT) X(ExecNotLess_FLOAT) X(ExecLess_FLOAT) X(ExecMod_FLOAT)                   \
  X(COP_ExecMulEq_INT64) X(COP_ExecDivEq_INT64) X(COP_ExecMinusEq_INT64)                        \
  X(COP_ExecPlusEq_INT64) X(ExecEq_INT64) X(ExecLogOr_INT64) X(ExecLogAnd_INT64)                \
  X(ExecBior_INT64) X(ExecBeor_INT64) X(ExecAnd_INT64) X(COP_ExecNotEq_INT64)                   \
  X(COP_ExecEqEq_INT64) X(COP_ExecMoreEq_INT64) X(ExecNotMore_INT64) X(COP_ExecMore_INT64)      \
  X(COP_ExecLessEq_INT64) X(ExecNotLess_INT64) X(COP_ExecLess_INT64) X(ExecRShift_INT64)        \
  X(ExecLShift_INT64) X(ExecMod_INT64)                                                         \
  X(COP_ExecMulEq_INT) X(ExecDivEq_INT) X(COP_ExecMinusEq_INT) X(COP_ExecPlusEq_INT)            \
  X(COP_ExecEq_INT) X(ExecLogOr_INT) X(ExecLogAnd_INT) X(ExecBior_INT) X(ExecBeor_INT)          \
  X(ExecAnd_INT) X(ExecNotEq_INT) X(ExecEqEq_INT) X(ExecMoreEq_INT) X(ExecNotMore_INT)          \
  X(COP_ExecMore_INT) X(ExecLessEq_INT) X(ExecNotLess_INT) X(COP_ExecLess_INT)                  \
  X(ExecRShift_INT) X(ExecLShift_INT) X(ExecMod_INT)

// (operand): the one-operand rows and logical not (service slots 800 + 8t).
#define ZAV_UNARY_NUMERIC_OPS(X)                                                                \
  X(ExecUnNot_I64_3) X(ExecUnMinus_I64_3) X(ExecUnPlus_I64_3) X(ExecInc_I64_3)                  \
  X(ExecDec_I64_3) X(ExecLogNot_I64_3)                                                         \
  X(ExecUnNot_COLOR) X(ExecUnMinus_COLOR) X(ExecUnPlus_COLOR) X(ExecInc_COLOR)                  \
  X(ExecDec_COLOR) X(ExecLogNot_COLOR)                                                         \
  X(ExecUnNot_FLOAT) X(ExecUnMinus_FLOAT) X(ExecUnPlus_FLOAT) X(ExecInc_FLOAT)                  \
  X(ExecDec_FLOAT) X(ExecLogNot_FLOAT)                                                         \
  X(ExecUnNot_INT64) X(ExecUnMinus_INT64) X(ExecUnPlus_INT64) X(ExecInc_INT64)                  \
  X(ExecDec_INT64) X(ExecLogNot_INT64)                                                         \
  X(ExecUnNot_INT) X(ExecUnMinus_INT) X(ExecUnPlus_INT) X(ExecInc_INT) X(ExecDec_INT)           \
  X(ExecLogNot_INT)

// (left slot, right slot) -> 0: the STRING column.
#define ZAV_STRING_OPS(X)                                                                       \
  X(ExecEq_STRING) X(ExecPlusEq_STRING) X(ExecEqEq_STRING) X(ExecNotEq_STRING)                  \
  X(ExecMoreEq_STRING) X(ExecNotMore_STRING) X(ExecMore_STRING) X(ExecLessEq_STRING)            \
  X(ExecNotLess_STRING) X(ExecLess_STRING)

// (left variant, right value address, right type code) -> 0: the VARIANT
// column's two-operand cells, with the row each serves.
#define ZAV_VARIANT_BINARY_OPS(X)                                                               \
  X(ExecMulEq_VARIANT, RowMulEq) X(ExecDivEq_VARIANT, RowDivEq)                                 \
  X(ExecMinusEq_VARIANT, RowMinusEq) X(ExecPlusEq_VARIANT, RowPlusEq)                           \
  X(ExecLogOr_VARIANT, RowLogOr) X(ExecLogAnd_VARIANT, RowLogAnd) X(ExecBior_VARIANT, RowBior)  \
  X(ExecBeor_VARIANT, RowBeor) X(ExecAnd_VARIANT, RowAnd) X(ExecNotEq_VARIANT, RowNotEq)        \
  X(ExecEqEq_VARIANT, RowEqEq) X(ExecMoreEq_VARIANT, RowMoreEq)                                 \
  X(ExecNotMore_VARIANT, RowNotMore) X(ExecMore_VARIANT, RowMore)                               \
  X(ExecLessEq_VARIANT, RowLessEq) X(ExecNotLess_VARIANT, RowNotLess)                           \
  X(ExecLess_VARIANT, RowLess) X(ExecRShift_VARIANT, RowRShift)                                 \
  X(ExecLShift_VARIANT, RowLShift) X(ExecMod_VARIANT, RowMod) X(ExecDot_VARIANT, RowDot)        \
  X(ExecCross_VARIANT, RowCross)

// (variant) -> 0: the VARIANT column's one-operand cells.
#define ZAV_VARIANT_UNARY_OPS(X)                                                                \
  X(ExecUnNot_VARIANT, RowUnNot) X(ExecUnMinus_VARIANT, RowUnMinus)                             \
  X(ExecUnPlus_VARIANT, RowUnPlus) X(ExecInc_VARIANT, RowInc) X(ExecDec_VARIANT, RowDec)

#define ZAV_DECLARE_BINARY_NUMERIC(name) ZAV_ENTRY void name(void* left, const void* right);
#define ZAV_DECLARE_UNARY_NUMERIC(name) ZAV_ENTRY void name(void* operand);
#define ZAV_DECLARE_STRING_OP(name) \
  ZAV_ENTRY int64_t name(zav::StringSlot* left, const zav::StringSlot* right);
ZAV_BINARY_NUMERIC_OPS(ZAV_DECLARE_BINARY_NUMERIC)
ZAV_UNARY_NUMERIC_OPS(ZAV_DECLARE_UNARY_NUMERIC)
ZAV_STRING_OPS(ZAV_DECLARE_STRING_OP)
#undef ZAV_DECLARE_BINARY_NUMERIC
#undef ZAV_DECLARE_UNARY_NUMERIC
#undef ZAV_DECLARE_STRING_OP

// Entries that find the calling module's function table in r12, as
// generated code holds it: the VARIANT cells, logical not of a variant,
// variant assignment and the conversion service. C++ code calls the
// zav::...With forms below (or enters these through CallWithFuncTable).
#define ZAV_DECLARE_VARIANT_BINARY(name, row) \
  int64_t name(zav::Variant* left, const void* right, uint64_t right_type);
#define ZAV_DECLARE_VARIANT_UNARY(name, row) int64_t name(zav::Variant* operand);
ZAV_VARIANT_BINARY_OPS(ZAV_DECLARE_VARIANT_BINARY)
ZAV_VARIANT_UNARY_OPS(ZAV_DECLARE_VARIANT_UNARY)
#undef ZAV_DECLARE_VARIANT_BINARY
#undef ZAV_DECLARE_VARIANT_UNARY
int64_t ExecLogNot_VARIANT(zav::Variant* operand);
// Assignment into a variant: src is the source value's address (for a
// variant source the variant, for an array source its VarrayNum word, for
// an object source its reference word), src_type its type code, dst_kind
// the destination's operand kind (0 from native callers).
int64_t ExecEq_VARIANT(zav::Variant* dst, const void* src, uint64_t src_type, uint64_t dst_kind);
// Converts the value at source (of code source_type) into the value at
// target (of code target_type); 0.
int64_t ExecConvert(void* target, const void* source, int64_t target_type, int64_t source_type);

// The body of variant assignment (without the array layer's post-store
// check), for native callers: the Eq cells of the function-table template.
int64_t AssignVariant(zav::Variant* dst, const void* src, uint64_t src_type, uint64_t dst_kind);
// The plug-in interface's variant assignment: src_type 8, kind 0.
int64_t ExecEq_Variant(zav::Variant* dst, const zav::Variant* src);

// ---- String values -----------------------------------------------------------

// 1 when appends may over-allocate, 0 when ZAV_NO_STRGROW is set (any value;
// read once per process).
int64_t StrGrowEnabled();
// Moves the chunk (a text address of a new chunk) into the slot, stores the
// length and frees the chunk the slot held before. 0.
int64_t StrSetBuffer(zav::StringSlot* slot, char* chunk, int64_t length);
// Gives the slot's chunk room for length + 1 bytes by the append growth
// policy (doubling from 64 bytes, 64 MiB steps from 64 MiB, exact under
// ZAV_NO_STRGROW). The slot holds a chunk. 0.
int64_t StrGrowBuffer(zav::StringSlot* slot, uint64_t length);
// -1, 0 or 1: the byte order of the two texts (unsigned bytes; a text that
// starts with a NUL, or a slot without buffer, counts as empty).
int64_t StrCompare(const zav::StringSlot* left, const zav::StringSlot* right);
// Frees the left slot's chunk and leaves the number value in its length
// word, buffer word all ones; returns value.
int64_t StrSetCompareResult(zav::StringSlot* left, int64_t value);
// Compare left->length bytes of the two buffers; the outcome (1 or 0) goes
// into left->length and is returned.
int64_t StrBytesEqual(zav::StringSlot* left, const char* left_buffer, const char* right_buffer);
int64_t StrBytesDiffer(zav::StringSlot* left, const char* left_buffer, const char* right_buffer);

// ---- Address stripe locks -------------------------------------------------------
//
// 8192 recursive locks chosen by address bits 4..16; pairs are taken in
// ascending stripe order. The calling thread records the stripes it holds,
// so that the fault recovery can release them all.

uint32_t AddrStripeIndex(uint64_t address);
void AddrStripeLock(uint32_t stripe);
void AddrStripeUnlock(uint32_t stripe);
// Writes the lower and higher stripe taken; the second is 0xFFFFFFFF when
// both addresses share one stripe (taken once).
void AddrStripeLockPair(uint64_t a, uint64_t b, uint32_t* first, uint32_t* second);
void AddrStripeUnlockPair(uint32_t first, uint32_t second);
// Releases every stripe the calling thread holds, whatever its depth; the
// number released.
uint64_t AddrStripeReleaseAll();

// ---- Once-per-site logs and integer text ----------------------------------------

// "[ZAV-OBJ2INT] file:line array|object" once per site (kind 9 array, else
// object) unless ZAV_NO_OBJ2INT is set; 1 when a line was printed.
int64_t Obj2IntLog(uint64_t kind);
// "[ZAV-DIVNEG] file:line" once per site unless ZAV_NO_DIVNEG is set; line 0
// takes the calling script's current line. Service slot 896. 0.
ZAV_ENTRY int64_t DivNegLog(uint64_t line);
// "[ZAV-NEGTEXT]": site null for a run-time conversion (once per script
// site), else the compiler's site text with the constant value (once per
// value); nothing while ZAV_NO_NEGTEXT_LOG is set. 0.
int64_t NegTextLog(const char* site, int64_t value);
// 1: integers become signed text (ZAV_SIGNED_INTTEXT unset or non-zero).
int64_t SignedIntText();
// The reading mode of text-to-int conversion (s_SetFormat sets it); 0.
extern volatile int64_t NumberFormatMode;

// ---- Readers of C-typed values ---------------------------------------------------

// 1 for the raw integer codes 0x101-0x104, 0x201-0x204 and 0x301.
int64_t IsRawNumType(uint64_t type);
// The raw integer at address, by its code's width; zero-extended for 0x10n,
// sign-extended for 0x20n, 8 bytes for 0x104, 0x204, 0x301.
uint64_t ReadRawInt(const void* address, uint64_t type);
double ReadRawFloat32(const void* address);

// ---- Dynamic arrays -------------------------------------------------------------
//
// The executive's array table (VarrayCount, FreeHead, VarrayTbl), array
// creation and the free list, the grow locks and the free-list lock, the
// slot generations, header checks, the retire quarantine, slot words and
// element locks, keys, the per-thread pending element, release, and the
// store and read services. Lock order: the executive semaphore, a grow
// lock, the free-list lock, the quarantine's spin lock.

// Makes the variant a new, empty array (type 9, a fresh number whose table
// word is 0); a string it held is freed, anything else overwritten. 0.
uint64_t NewVarray(zav::Variant* v);
// The free-list lock; VarrayTableLock returns 1.
uint64_t VarrayTableLock();
void VarrayTableUnlock();
// The re-entrant grow lock of slot & 0xFF: its index; the Try form gives up
// after `attempts` failed attempts and returns -1.
int64_t ArrGrowLockAcquire(uint64_t slot);
int64_t ArrGrowLockTryAcquire(uint64_t slot, uint64_t attempts);
// Gives back one level of grow lock `lock`; 0.
int64_t ArrLockDepthDec(int64_t lock);
// Advances the slot's generation; the new one, 0 when the table could not
// be enlarged.
uint64_t ArrGenBump(uint64_t slot);
// The slot's generation (0 beyond the table).
uint64_t VarraySlotGeneration(uint64_t slot);

// Header checks of a table word: a header pointer (at least 0x10000 and
// above VarrayCount), a sane header (below 2^48, counts within 0x4000000,
// ArrNum within a nonzero Capacity), both. 1 or 0.
int64_t VarrayHdrIsPointer(uint64_t word);
int64_t VarrayHdrSane(uint64_t word);
int64_t VarrayHdrUsable(uint64_t word);
// The "[LIFE-BELT]" reports.
void ArrReportStaleHeader(const zav::VarrayHeader* h, uint64_t cells);
int64_t ArrReportIndexTooLarge(uint64_t index);
void ArrReportInsane(const char* site, uint64_t word, uint64_t array_num);
// The calling thread's scratch block prepared as an array of n cells.
zav::VarrayHeader* ArrScratchBlock(uint64_t n);
// ZAV_ARR_LF_OFF (bit 0 reads, bit 1 writes take element locks always).
int64_t ArrLockFreeOff();

// The retire quarantine: blocks of the S heap that another thread may still
// read wait ZAV_ARR_QUAR_MS (1000) before FreeS. Retire honours
// ZAV_ARR_BACKING_DIAG, Put (object data blocks) does not. 0.
int64_t ArrQuarantineRetire(void* block, uint64_t size);
int64_t ArrQuarantinePut(void* block);
void ArrQuarantineSweep();
int64_t ArrQuarNowMs();

// Slot words and element locks.
uint64_t* ArrGetSlotWords(zav::VarrayHeader* h);
void ArrCloseSlotWords(zav::VarrayHeader* h);
int64_t ArrNeedsElemLock(const zav::VarrayHeader* h);
zav::VarrayHeader* ArrSlotArg(const uint64_t* args, uint64_t* index);
void ArrElemLock(zav::VarrayHeader* h, uint64_t index);
int64_t ArrElemUnlock(zav::VarrayHeader* h, uint64_t index);
// The slot built-ins: args[0] a variant pointer, args[1] a pointer to the
// 64-bit cell index; the script-visible int.
int64_t array_lock_slot(const uint64_t* args);
int64_t array_release_slot(const uint64_t* args);
int64_t array_pin_sentinel(const uint64_t* args);
int64_t array_slot_pinned(const uint64_t* args);
constexpr uint64_t kArrPinSentinel = 0x5AB0DEAD;
// Reports an ownership violation (ZAV_OWN_ENFORCE: 0 silent, 1 a line, 2 or
// more the line, the abort line and exit status 77).
void OwnEnforce(const char* text, uint64_t owner, uint64_t call_address);

// Keys.
int64_t ArrFindKey(const zav::VarrayHeader* h, const char* key);
uint64_t* ArrKeyTableReserve(zav::VarrayHeader* h);
void ArrKeyIndexAppend(zav::VarrayHeader* h, uint64_t entry);
uint64_t* ArrKeyIndexGet(const zav::VarrayHeader* h);
uint64_t* ArrKeyIndexBuild(const zav::VarrayHeader* h, uint64_t capacity);
void ArrKeyIndexInsert(uint64_t* index, uint64_t entry, const char* key);
uint64_t ArrKeyHash(const char* key);
void ArrDropKeyIndex(zav::VarrayHeader* h);

// The per-thread pending element and the fault handler's questions.
void ArrNotePendingElem(uint64_t slot, uint64_t generation, zav::VarrayHeader* h, uint64_t index,
                        zav::Variant* cell);
uint64_t ArrDrainPendingElem();
// Post-store check of an assignment: ends the pending element when its
// cell is dst or src. 0.
int64_t ArrAfterAssign(zav::Variant* dst, const void* src);
void ArrFaultReset();
// 1 the free-list lock, 2 a grow lock, 3 a pending element, 0 none.
int64_t ArrHeldLockKind();
void ArrThreadStateReset();

// Release.
int64_t ReleaseVarray(zav::Variant* v);
// Drops the destination variant's array reference, frees the array at
// zero, empties the variant; kinds 16 and 13 give the code's array slot
// back. 0.
int64_t ArrElemRelease(zav::Variant* dst, uint64_t dst_kind);
int64_t VarrayDeferRelease(const zav::Variant* v);
int64_t VarrayDrainIfSafe();
int64_t VarrayDrainDeferred();
int64_t VarrayDropRef(zav::Variant* v);

// The store and read services. list: n IndexDescriptors, outermost first.
// Both return the address of the cell.
ZAV_ENTRY zav::Variant* ArraySet(uint64_t n, zav::Variant* v, uint64_t line, uint64_t kind,
                                 const zav::IndexDescriptor* list);
ZAV_ENTRY zav::Variant* ArrayGet(uint64_t count, zav::Variant* v, uint64_t note, uint64_t unused,
                                 const zav::IndexDescriptor* list);
zav::Variant* ArrReadSnapshot(zav::VarrayHeader* h, uint64_t index);
ZAV_ENTRY uint64_t ArrayIterNext(zav::Variant* v, uint64_t* cursor, uint64_t mode, void* loop_var);
// The run-time note of a failed read: prints nothing; 0.
int64_t RunTimeErrorNote(const char* text, uint64_t value);

// ---- The object layer as far as values need it ------------------------------------

// Object assignment into a reference word: counts the new reference and
// gives the old one back unless both name the same object. Service slot 48.
ZAV_ENTRY uint64_t ExecEqObjFast(uint64_t* dst, const uint64_t* src, uint64_t kind);
// Gives back what the variant holds (chunk, value block, array or object
// reference) and sets its three words to 0; the Locked form holds the
// executive semaphore around it. 0.
int64_t ClearVariant(zav::Variant* v);
int64_t ClearVariantLocked(zav::Variant* v);

// ---- The enter routine and the threads' contexts ------------------------------

// The enter routine (enter.S): entered with r11 pointing to an
// ExecEnterTarget, the C arguments in rdi..r9 and xmm0..xmm7 and stack
// arguments above the return address. It builds the native entry frame,
// runs the target on the target's context (the calling thread's own when
// 0), with r12, rbp and rbx from the target record, the x87 control word
// 0x027F and MXCSR 0x1F80, and returns the target's integer result with
// every callee-saved register and the floating-point control state as the
// caller had them. While the target runs, the C++ view of the thread's
// context (platform_current_tc) is the target's context.
uint64_t ExecEnterRoutine();
// The return address of the enter routine's call of its target.
extern const uint8_t ExecEnterReturnSite[];
// Calls the enter routine with words[0..5] in rdi..r9 and the first
// count words (at most 14) as the stack arguments of the call.
uint64_t ExecEnterCall(const zav::ExecEnterTarget* target, const uint64_t* words, uint64_t count);
// The calling thread's 16 KB context: an installed one, else the process
// main thread's static context (block 0) on the main thread, else a slot
// of the 256 claimed by compare-and-swap (its first 768 bytes zeroed, its
// execTable block filled from the template), kept in a thread key whose
// destructor frees the slot. Null when every slot is taken.
zav::ThreadContext* ExecEnsureThreadContext();
zav::ThreadContext* ExecMainThreadContext();
// Slot index of a 16 KB context, 256 for the main thread's, -1 for others.
int64_t ExecContextSlot(const zav::ThreadContext* context);
// The thread key's destructor: frees the slot that holds context.
void TcDestructor(void* context);

// ---- Executable memory for compiled code ----------------------------------------

// Copies the code area of image into a fresh executable mapping within 2 GB
// of the image's data and records it for (owner, module); the address of
// the copy (image + 208 when there is no code). Ends the process with 70
// when the host refuses executable memory.
uint64_t MakeExecutableCopy(zav::TScriptExec* owner, uint64_t module, uint64_t image);
// Unmaps owner's copies: with all every one, else the copy of module.
void ReleaseExecutableCopies(zav::TScriptExec* owner, uint64_t module, uint64_t all);
void ExecCopiesLock();
void ExecCopiesUnlock();
// The 512 entries of the copy table.
zav::ExecCopyEntry* ExecCopyTable();

// ---- The code map ---------------------------------------------------------------

// Publishes a module's code range in the code map; the map.
zav::CodeMap* RegisterCodeRange(uint64_t start, uint64_t size, uint64_t header_size,
                                const char* name);

// ---- Calls into compiled code and into executive routines -------------------------

// Enters compiled code with r12 = table, r13 = context (the calling
// thread's own when null), rbp = frame, rbx = data_base, a0, a1, a2, 0 in
// the argument registers and as a four-word stack block. Around the call
// the context's FrameLink holds the frame. The callee context's Result
// goes into the caller's own Result and is returned.
uint64_t CallWithContext(uint64_t entry, zav::ExecFuncTable* table, zav::ThreadContext* context,
                         uint64_t frame, uint64_t data_base, uint64_t a0, uint64_t a1,
                         uint64_t a2);
// Calls an executive routine as compiled code does: r12 = table, r13 = the
// context (the caller's own when null), a0..a3 in the argument registers
// and as a block. The routine's result goes into that context's Result and
// is returned; the C++ caller's registers and context are its own again.
uint64_t CallExecEntry(uint64_t routine, zav::ExecFuncTable* table, zav::ThreadContext* context,
                       uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3);
// Drops the object that an object variable holds (its object number).
uint64_t ReleaseObjectVar(uint64_t* variable);

// ---- The thread call stack ----------------------------------------------------------

// Entries of function-table words 264 and 263 (assembly): they work on r12,
// r13, r14 (the object body) and rbx of the compiled caller and preserve
// the argument registers; ThrCallPop leaves the restored data base in rbx,
// rax and the context's Result.
void ThrCallPush();
void ThrCallPop();
// Their work on a register record, for the thunks and for engine callers.
ZAV_ENTRY void ThrCallPushRegs(zav::ThrCallRegs* regs);
ZAV_ENTRY void ThrCallPopRegs(zav::ThrCallRegs* regs);

// ---- Late binding: lookups by name, dispatch by declaration, reflection ----------------
//
// late_binding.cpp, member_by_name.cpp, dispatch.cpp, reflection.cpp,
// attributes.cpp, object_locks.cpp. The entries that read the calling
// module's function table from r12 (and dispatch, also r13 and r14) are
// assembly thunks (late_binding_thunks.S) over the ...With bodies.

// Finds a global function by name (letters A-Z folded) over all modules:
// *descriptor = its FuncDescriptor address and *module = its file index, or
// the not-found report and the fatal stop. name may carry a byte 0x01 and a
// caller description within its first 256 bytes. Service 120.
ZAV_ENTRY void ResolveGlobalFuncByName(const char* name, uint64_t* descriptor, uint64_t* module,
                                       uint64_t line);
// Binds the imports of the block at offset of the running module's data
// once (mode 0) or again (mode 1). Service 112 (r12).
void LinkImportedGlobalsOnce(uint64_t count, uint64_t offset, uint64_t mode);
ZAV_ENTRY void LinkImportedGlobalsOnceWith(uint64_t count, uint64_t offset, uint64_t mode,
                                           zav::ExecFuncTable* table);
// The process-wide 64-byte area of a failed member read, zeroed.
void* EmptyMemberValue();
// Late-bound member access: variant holding the object, name (or key),
// result slot, the 16-byte call-site cell {key, target}, request (low byte
// the kind 0..4, above it the expected type of kind 0). Service 72.
ZAV_ENTRY uint64_t GetObjMemberByName(const zav::Variant* variant, uint64_t name, uint64_t* result,
                                      uint64_t* cell, uint64_t request);
// The class name of a class record for diagnostics ("(nullclass)",
// "(unknown)", "(badfi)", "(badcn)", "(noname)" or the name).
const char* ClassDiagName(const zav::ModuleClassRecord* record);
// Dispatch by declaration (service 104, r12 the calling table, r13 the
// calling context, r14 the caller's current object): checks the descriptor,
// builds the callee's frame and stores the code address into the cell; 1,
// or 0 when the call is refused.
uint64_t check_func_decl(uint64_t object_var, uint64_t extra, uint64_t* cell, uint64_t descriptor,
                         uint64_t count, uint64_t line, uint64_t block, zav::ThreadContext* tc);
ZAV_ENTRY uint64_t CheckFuncDeclWith(uint64_t object_var, uint64_t extra, uint64_t* cell,
                                     uint64_t descriptor, uint64_t count, uint64_t line,
                                     uint64_t block, zav::ThreadContext* tc,
                                     zav::ExecFuncTable* table, zav::ThreadContext* caller,
                                     uint64_t current_object);
// The built-in "int|disable_dynamic|int ptr": stores the flag; the flag.
int64_t disable_dynamic(const uint64_t* args);
extern volatile int64_t g_DisableDynamic;

// The reflection, attribute-table and lock built-ins. args holds the
// addresses of the caller's variables, one per parameter; an int result
// goes into the Result word, a string result into the first two words of
// the context that word 266 of the calling table names (the calling
// thread's own when the table names none); the int is also returned.
#define ZAV_REFLECTION_BUILTINS(X)                                                              \
  X(is_such_class) X(GetClassHandle) X(GetClassHandleO) X(GetClassHandleByTemplId)              \
  X(GetClassNameByTemplId) X(GetClassName) X(GetClassNameV) X(GetFirstClassMember)              \
  X(GetNextClassMember) X(GetClassMemberName) X(GetClassMemberOff) X(GetClassMemberType)        \
  X(GetFirstClassFunc) X(GetNextClassFunc) X(GetClassFuncName) X(GetClassFuncVirtNum)           \
  X(GetLastFuncIndex)                                                                          \
  X(GetClassAttribTable) X(GetClassAttribTableFH) X(GetMmAttribTable) X(FindInAttribTable)      \
  X(MFindInAttribTable) X(GetAttribValue)                                                      \
  X(ObjLock) X(ObjUnlock) X(variant_lock) X(variant_unlock) X(array_lock) X(array_unlock)
#define ZAV_DECLARE_REFLECTION(name)        \
  int64_t name(const uint64_t* args);       \
  ZAV_ENTRY int64_t name##With(const uint64_t* args, zav::ExecFuncTable* table);
ZAV_REFLECTION_BUILTINS(ZAV_DECLARE_REFLECTION)
#undef ZAV_DECLARE_REFLECTION

// ---- Tracing and script thread attributes ---------------------------------------------

// Writes trace_fi<i>.bin for every module whose own table has a ring.
void DumpTraceRing();
// The script built-in: the dump, a line on the error stream, a flush.
void ZAV_DumpTrace();
void StartTraceFlusher();
void StopTraceFlusher();
void TraceFlusherThread(void* unused);
// The shared attributes of long-lived engine threads, or null.
const zav::ScriptThreadAttr* GetScriptThreadAttr();
void InitScriptThreadAttr();
// Starts fn(arg) detached with the shared attributes (default ones when
// there are none); 0 or the host's error number.
int StartScriptThread(void (*fn)(void*), void* arg);
void ReleaseExecLogLockIfOwner();

// ---- The print service and the executive log --------------------------------------------

// Prints one value of a type code; with release 1 a printed string's chunk
// is freed. Service slot 24.
ZAV_ENTRY void PrintValue(void* value, uint64_t type, uint64_t release);
// Writes or buffers n bytes of text under the executive log lock; a null
// text flushes the buffer.
void WriteExecLog(const char* text, uint64_t n);
// Writes what the buffer holds past the flushed mark (force 1: the exit
// paths, which write even without the lock).
void FlushExecLog(uint64_t force);
// The driver sets the capture of -out, -out_size and -out_tm up in
// g_ExecLog and runs its flusher thread (driver/driver.h).

// ---- Try records, catch and unwind, protected calls ----------------------------------------
//
// try_records.cpp, catch_unwind.cpp, protected_call.cpp, exec_services_small.cpp.

// Service 872 (assembly: the arming code's return address, stack pointer and
// r12 go to TryArmFrom): the new innermost try record of the calling thread,
// or null when 16 are active.
zav::TryRecord* ZAV_TryArm();
zav::TryRecord* TryArmFrom(uint64_t return_address, uint64_t caller_sp, zav::ExecFuncTable* table);
// Service 880: drops the innermost record (nothing without one); 0.
ZAV_ENTRY uint64_t ZAV_TryDisarm();
// Drops, innermost first, every record whose saved stack position lies
// below address; the number dropped.
uint64_t UnwindTryRecordsBelow(uint64_t address);
// 1 when record is the innermost active one, after rolling its stack data
// back to their height at arming; else 0.
uint64_t RestoreGuardRecord(zav::TryRecord* record);
// The fault handler's step between the semaphore release and the resume:
// the module context of the catch, the call stack's height at the try and
// the semaphore bookkeeping come back. 0.
uint64_t CatchUnwindModules();
// Ends the script after a failed late-bound lookup: SIGSEGV under -segv or
// -segv_worker_exit (ExecFaultSwitch), else the exit built-in with code 1.
uint64_t FatalScriptStop();
// Service 80: "Variable is not an object" (1, the address of the static
// empty int), "Incorrect function call" (2), "Incorrect cell content" (3)
// through ReportHaltError; other codes report nothing.
ZAV_ENTRY uint64_t ReportServiceError(uint64_t code, uint64_t line);
// Service 160: an S-heap block of size bytes whose address goes into *slot.
ZAV_ENTRY uint64_t AllocIntoSlot(uint64_t* slot, uint64_t size);
// Gives the calling thread a 512 KB alternate signal stack once, unless it
// has an enabled one; 0 when nothing was done, else sigaltstack's result.
int64_t EnsureSigAltStack();

// Calls the function of descriptor d in module index (or in the object's
// module) on the calling thread with a stack block, a private data block, a
// private table and a new context, under the base net on a worker thread
// when BaseNetEnabled and no recovery point exists. Result kinds: <= 0
// nothing, 2 the Result word into result[0], others the string and the
// string variant. 0 when the base net dropped the call, else 1.
uint64_t ExecProtectedCall(zav::TScriptExec* exec, const zav::FuncDescriptor* d, const uint64_t* args,
                           uint64_t count, uint64_t* result, int64_t kind, uint64_t index,
                           uint64_t object);
// The function found by name (as FindFuncByName), run as a protected call
// without base net or result; copy_mode goes to AllocModuleDataBlock. 1
// when found and run.
uint64_t ExecProtectedCallByName(zav::TScriptExec* exec, const char* name, const uint64_t* args,
                                 uint64_t count, uint64_t ignored, uint64_t copy_mode, uint64_t object);
// One line about the innermost recovery point for the fault handler's
// "RECOVER-TO %s" report. 0.
uint64_t DescribeTryChain(char* buffer, uint64_t size, uint64_t fault_sp);

// ---- Native calls into script code -------------------------------------------------------
//
// native_to_script.cpp.

// The thread's current executive, the process executive when it had none.
zav::TScriptExec* EnsureCurExec();
// The thread's 768-byte work block, made on first need.
uint64_t EnsureThreadWorkBlock();
// A 1024-byte executive context for module fi sharing the calling thread's
// execTable, with its own 4 MiB stack block; never freed. Null for an fi
// that names no module of the current executive.
zav::ThreadContext* AllocTC(uint64_t fi);
// The FuncDescriptor of the object's function name, or 0.
uint64_t GetFuncOff(uint64_t object, const char* name);
// The 0-based virtual slot of the object's method name, or -1; the cached
// form answers through a process-wide cache of 1024 (class, name) pairs.
int64_t GetVirtualSlot(uint64_t object, const char* name);
int64_t VObj_GetVirtualSlotCached(uint64_t object, const char* name);
// Runs the function of descriptor d (words 0 to 2) on context c; the
// function's result word.
uint64_t CallZAV(zav::ThreadContext* c, uint64_t object, uint64_t fi, const zav::FuncDescriptor* d,
                 const uint64_t* args, uint64_t count);
// Calls the method in virtual slot slot of the object on c; 0 when refused.
uint64_t CallZAVBySlot(zav::ThreadContext* c, uint64_t object, uint64_t slot, const uint64_t* args,
                       uint64_t count);
// The plug-in entry "CallFunc": TScriptExec::CallFunc with the call object
// set; word 3 of module fi's globals.
uint64_t PluginCallFunc(uint64_t call_object, uint64_t fi, const zav::FuncDescriptor* d,
                        const uint64_t* args, uint64_t count);
// Protected calls (result kind 2) on the current executive with the
// thread's ThreadObject set to -1, and on the given one (null: the process
// executive, which becomes current).
uint64_t ThrCallFunc(uint64_t object, uint64_t fi, const zav::FuncDescriptor* d, const uint64_t* args,
                     uint64_t count);
uint64_t ExecThrCallFunc(zav::TScriptExec* exec, uint64_t object, uint64_t fi,
                         const zav::FuncDescriptor* d, const uint64_t* args, uint64_t count);

// ---- Plug-ins -------------------------------------------------------------------------------

// The C interface handed to plug-ins: 37 pairs {name, entry} and a null
// pair (plugin_api.cpp).
struct ZavPluginApiPair {
  const char* name;
  uint64_t entry;
};
extern const ZavPluginApiPair ZavPluginApi[38];
// The fault hooks of SetFaultHooks (null until set).
extern uint64_t (*volatile g_FaultFilterHook)(int64_t, void*, void*);
extern void (*volatile g_FatalFaultHook)(int64_t);
// AddClassDescriptor for each of the null-terminated descriptors, then the
// registry's classes (made and loaded first when there is none).
void LoadPlugins(zav::TScriptExec* exec, const zav::BinaryClassDesc* const* builtin);
// The registry, made and loaded on first use.
zav::PluginRegistry* EnsureExecPluginRegistry();

// ---- Least forms of later parts (try_least_forms.cpp) ------------------------------------

// The frame size of a caller in native-mode code at return_address, or 0.
uint64_t NativeCallerFrameSize(uint64_t return_address);
// The exit built-in: the log is flushed and the process ends with code.
[[noreturn]] void ExecExitBuiltin(int64_t code);
// The fault handler's recovery road: resumes at the thread's recovery point
// (see try_least_forms.cpp); without one the signal ends the process.
void ExecFaultRecover(int32_t signal_number, void* info, void* context);
// ---- Least forms of the driver's reporter ---------------------------------------------------

// "Error: %s, Halted" (line 0) or "Error: %s, string %d, Halted" on
// standard output, no line end; counts the error; the script goes on.
void ReportHaltError(const char* text, int64_t line);

// ---- Objects ----------------------------------------------------------------------------
//
// The object table (entries from number 10001, a free list refilled by a
// process-wide release ring of 8192 slots), reference counting, creation,
// assignment, the releases at function return and the private runs of
// constructors and destructors; object_*.cpp.

// -ref_num: every count change of an object prints a line (the driver sets it).
extern volatile int64_t ExecRefNumTrace;

// Object creation: out receives the new body (what it held is released
// first); kind 0 and 8 a name (value: the address of a value whose second
// word is the text), 1 and 4 a class number of the current module, 3 and 5
// a Variant (pair of ints, int or string); 3 and 8 run the constructor,
// 4 and 5 make the body only, 2 (a binary class) is refused. Service 8.
ZAV_ENTRY uint64_t NewObject(uint64_t* out, uint64_t value, uint64_t kind, uint64_t reserved);
// Writes the header of the part at offset of body for class number of
// module fi, with a new class-information block. 0.
uint64_t InitObjectHeader(uint64_t body, uint64_t fi, uint64_t number, uint64_t class_number,
                          uint64_t offset, uint64_t method_table);
// Cloning (service 16, r12 the calling table) and the member copy of
// copy_parent; the With forms name the function table.
ZAV_ENTRY uint64_t CloneObject(zav::Variant* dst, const zav::Variant* src);
ZAV_ENTRY uint64_t CloneObjectWith(zav::Variant* dst, const zav::Variant* src, zav::ExecFuncTable* table);
// The built-in "int|copy_parent|variant ptr|variant ptr": args[0], args[1]
// the addresses of the destination and source variants; the result goes
// into the context of the calling table's word 266 (r12).
ZAV_ENTRY uint64_t copy_parent(const uint64_t* args);
ZAV_ENTRY uint64_t CopyParentWith(const uint64_t* args, zav::ExecFuncTable* table);

// Drops one reference of the object at body (its number in word 0); the
// caller holds the executive semaphore. 0 when nothing was done.
uint64_t TryToFreeObject(uint64_t body);
// 1 when ZAV_DBG_FREEOBJ begins with "1" (read once per process).
int64_t DbgFreeObjOn();
// The free list and the release ring (under the process-wide spin lock).
zav::ObjEntry* PopFreeObjEntry(zav::TScriptExec* exec);
uint64_t RetireObjEntry(zav::TScriptExec* exec, zav::ObjEntry* entry);
void ClearObjFreeList(zav::TScriptExec* exec);
// The entry of index without the semaphore (the table never moves); the
// pin is -1 and UnlockObjEntry of it does nothing.
zav::ObjEntry* LockObjEntry(zav::TScriptExec* exec, uint64_t index, int64_t* pin);
void UnlockObjEntry(int64_t pin);
// Counting: IncObjRef of a body; IncSlotObjRef of the body in a slot
// (service 904); IncVarObjRef stores the source reference into out and,
// unless kind is 14, 15 or 20, counts it.
uint64_t IncObjRef(uint64_t body);
ZAV_ENTRY uint64_t IncSlotObjRef(uint64_t* slot);
uint64_t IncVarObjRef(uint64_t kind, uint64_t* out, const uint64_t* source);
// Drops the body of the object in the slot without its destructor or its
// members' release.
void DiscardObjBody(uint64_t* slot);
// The initial size of the object table, before its first use.
uint64_t SetInitObjectSlots(zav::TScriptExec* exec, uint64_t n);
int32_t PresetObjectSlots(int64_t n);

// Object assignment into a reference slot: plain (service 48) and to the
// parent part of class target (service 216).
ZAV_ENTRY uint64_t ExecEqObj(uint64_t* left, const uint64_t* right, uint64_t target);
// Drops the reference a holder (a reference slot or an object variant)
// keeps; the holder is left as it is.
uint64_t ReleaseVarObj(uint64_t* holder);

// The releases at function return: the frame's locals by a list {N, N
// offsets} (arguments 5 and 6: the list, the thread context), the frame
// slot-0 report (service 88) and the frame's array registry (service 96).
ZAV_ENTRY uint64_t FreeStrings(uint64_t, uint64_t, uint64_t, uint64_t, const uint64_t* list,
                               zav::ThreadContext* tc);
ZAV_ENTRY uint64_t FreeVariants(uint64_t, uint64_t, uint64_t, uint64_t, const uint64_t* list,
                                zav::ThreadContext* tc);
ZAV_ENTRY uint64_t FreeObjectLocals(uint64_t, uint64_t, uint64_t, uint64_t, const uint64_t* list,
                                    zav::ThreadContext* tc);
ZAV_ENTRY uint64_t release_obj();
ZAV_ENTRY uint64_t ReleaseFrameArrays(uint64_t* registry);
// Small helpers: the string copy of word 231, the torn-slot report, the
// array access site, the stack-data skew report.
ZAV_ENTRY uint64_t CopyStringValue(zav::StringSlot* dst, const zav::StringSlot* src);
void ReportTornStringSlot(uint64_t frame, uint64_t text_addr, uint64_t value, uint64_t code_addr);
uint64_t SetArrAccessSite(uint64_t site, uint64_t ra);
void ReportLocDataSkew(uint64_t site, uint64_t shared, uint64_t tc_value, uint64_t x1, uint64_t x2);

// Private runs: the constructor of an object (Factory) and the creation of
// a member declared with its owner's class name.
void RunObjectCtor(uint64_t body, uint64_t ctor, uint64_t size, uint64_t fi);
uint64_t NewMemberObject(uint64_t body, uint64_t offset, const char* class_name, uint64_t fi);

}  // extern "C"

namespace zav {

// The locking discipline of executive operations. Enter remembers the
// thread's DontSetSem, takes the semaphore unless an outer operation holds
// it for this thread (DontSetSem set; with check_held also when ExecSemHeld
// is set, as the array operations do), and with nested set marks
// DontSetSem so that the operations it calls leave the semaphore alone.
// Leave restores DontSetSem and gives back what Enter took.
struct ExecSemScope {
  uint64_t SavedDontSetSem;
  uint64_t Took;
};
// Both are inline, so that the holder site recorded by the wait is the
// operation's own call site.
inline ExecSemScope ExecSemEnter(TScriptExec* exec, bool nested, bool check_held) {
  ExecTableBlock* g = ExecThreadGlobals();
  ExecSemScope scope{g->DontSetSem, 0};
  if (g->DontSetSem == 0 && !(check_held && g->ExecSemHeld != 0)) {
    exec->WaitForSemaphore();
    scope.Took = 1;
  }
  if (nested) g->DontSetSem = 1;
  return scope;
}

inline void ExecSemLeave(TScriptExec* exec, ExecSemScope scope) {
  ExecThreadGlobals()->DontSetSem = scope.SavedDontSetSem;
  if (scope.Took != 0) exec->SetSemaphore();
}


// ---- Values for C++ callers ----------------------------------------------------
//
// The forms of the r12 entries that name the function table whose cells they
// call; a null table means the template (every module's table holds the
// same typed-operation cells).

int64_t AssignVariantWith(ExecFuncTable* table, Variant* dst, const void* src, uint64_t src_type,
                          uint64_t dst_kind);
// AssignVariantWith, then the array layer's post-store check.
int64_t ExecEqVariantWith(ExecFuncTable* table, Variant* dst, const void* src, uint64_t src_type,
                          uint64_t dst_kind);
// The VARIANT cell of row: right and right_type are ignored by the one-
// operand rows; row Eq is ExecEqVariantWith with kind 0.
int64_t VariantOpWith(ExecFuncTable* table, uint64_t row, Variant* left, const void* right,
                      uint64_t right_type);
int64_t VariantLogNotWith(ExecFuncTable* table, Variant* operand);
int64_t ExecConvertWith(ExecFuncTable* table, void* target, const void* source,
                        int64_t target_type, int64_t source_type);

}  // namespace zav
