// Modules: the per-module ExecFuncTable that generated code keeps in r12
// and the ExecServiceTable its word 225 names, the module record, the
// function descriptor, class records and data blocks of a linked module,
// the executable copies of module code and the code map, and the entries
// of the function tables.
//
// Contract: the byte layouts here are shared with generated code and are
// pinned by static_asserts; word and byte offsets never move. The layout
// of the compiled image itself and its reader are in exec/modules/module_image.h.
#pragma once

#include "exec/arrays.h"
#include "exec/modules/module_image.h"

namespace zav {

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
  uint64_t SetExtVar;              // 238 the external-variable write-back (SetExtVar)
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
  uint64_t MovesCall;              // 295 1: a move of a new object calls (counts traced, owner path)
  uint64_t Words296[4];            // 296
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
ZAV_EFT_WORD(SetExtVar, 238);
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
ZAV_EFT_WORD(MovesCall, 295);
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
  uint64_t ExecMoveObj;              // 40 the move of a held object into its target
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
  uint64_t ForeachStep;              // 224 one step of a foreach loop
  // The Eq cells a table starts with for the variant and the float,
  // int64 and int columns, which the typed store in line compares its
  // table's cells with (a replaced cell is called, not bypassed), and the
  // grow locks its append takes.
  uint64_t VariantAssign;            // 232 the variant assignment (ExecEq_VARIANT)
  uint64_t PlainNumberCopies[3];     // 240 the plain copies of float, int64 and int
  uint64_t GrowLocks;                // 264 the arrays' grow locks, 32 bytes each, by slot & 0xFF
  uint64_t ExecReturnObj;            // 272 the move of a returned frame variable into the result
  uint64_t Slot280[62];              // 280
  uint64_t CArrayIndexRefused;       // 776 a C array index outside its bound
  uint64_t Slot784[2];               // 784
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
ZAV_EST_AT(ExecMoveObj, 40);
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
ZAV_EST_AT(ForeachStep, 224);
ZAV_EST_AT(ExecReturnObj, 272);
ZAV_EST_AT(VariantAssign, 232);
ZAV_EST_AT(PlainNumberCopies, 240);
ZAV_EST_AT(GrowLocks, 264);
ZAV_EST_AT(CArrayIndexRefused, 776);
ZAV_EST_AT(LogNot, 800);
ZAV_EST_AT(TryArm, 872);
ZAV_EST_AT(TryDisarm, 880);
ZAV_EST_AT(SetJmp, 888);
ZAV_EST_AT(DivNegLog, 896);
ZAV_EST_AT(IncSlotObjRef, 904);
#undef ZAV_EST_AT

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
// A member-type word of a member array that the object holds in a variant
// (its own cells, not a reference it was given) carries this bit, the bit
// that the member walks mask off as a variant's lock bit: the release sees
// the variant, the clone copies the array's cells.
constexpr uint64_t kMemberOwnArray = uint64_t{1} << 62;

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
  // The hook cache of the variant packer, written by it alone: the module of
  // the hook looked up last, and the handles (FuncDescriptor addresses) of
  // PrepareToSend, DoSend and DoReceive: 0 not looked up yet, ~0 none.
  uint64_t packHookModule;
  uint64_t packPrepareHook;
  uint64_t packSendHook;
  uint64_t packReceiveHook;
  // Whether any member is declared with a class name for creation with the
  // object, learnt by the first creation: 0 not known yet, else one of
  // kClassNamedMembersNone, kClassNamedMembersSome.
  uint64_t namedMembers;
  uint64_t spare[2];
};
static_assert(sizeof(ModuleClassRecord) == 240);
constexpr uint64_t kClassNamedMembersNone = 1;
constexpr uint64_t kClassNamedMembersSome = 2;
static_assert(offsetof(ModuleClassRecord, vtable) == 96 && offsetof(ModuleClassRecord, slotOwners) == 176);
static_assert(offsetof(ModuleClassRecord, packHookModule) == 184 && offsetof(ModuleClassRecord, namedMembers) == 216);

// The packed tables a class record points into, read and written by copy:
// the base-class list {count, triples {class number, ., slot table}} and the
// virtual slots {entry, frame size, argument offset}.
inline uint64_t ClassBaseCount(const ModuleClassRecord* c) { return c->bases != 0 ? ImageU64(c->bases) : 0; }
inline uint64_t ClassBaseNumber(const ModuleClassRecord* c, uint64_t b) {
  return ImageU64(ImageClassLinkAt(c->bases, b) + offsetof(ImageClassLink, Number));
}
inline uint64_t ClassSlotWord(const ModuleClassRecord* c, uint64_t slot, uint64_t word) {
  return ImageU64(ImageVirtualSlotAt(c->vtable, slot) + 8 * word);
}
inline void SetClassSlotWord(const ModuleClassRecord* c, uint64_t slot, uint64_t word, uint64_t v) {
  ImagePutU64(ImageVirtualSlotAt(c->vtable, slot) + 8 * word, v);
}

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

// ---- The files a module's compile took in ---------------------------------------

// The names of the files that the compile of module `index` took in besides
// its script (NUL-ended names one after the other, in the order of the
// image's dependency list; length 0: none), copied for the module before
// it runs: its line words number them (MakeLineWord). Read by the reports
// without a lock; any number of modules.
void SetModuleSourceFiles(const TScriptExec* exec, uint64_t index, const char* names, uint64_t length);
// The name of the file that a line word of module `index` names, or null:
// the word numbers none (a line of the script itself) or a file the module
// does not have.
const char* LineWordSourceFile(const TScriptExec* exec, uint64_t index, uint64_t lineWord);

}  // namespace zav

extern "C" {

// ---- Function tables -------------------------------------------------------

// A module's table: a copy of the template with the service words and its
// own service table, or a recycled block from the free list, which keeps
// everything but words 294, 232 and 233. guard != 0 selects the guarded
// stack-data pair. Never null: an exhausted page allocator ends the process.
[[nodiscard]] zav::ExecFuncTable* AllocExecFuncTable(uint8_t guard);
// The function table's FreeCh entry (word 253): FreeCh on a stack it
// aligns itself, since compiled code calls it 8 bytes off.
int64_t ExecFreeChFromCode(uint64_t* var);
// Puts a table block on the free list; nothing in it is cleared.
void FreeExecFuncTable(zav::ExecFuncTable* table);
// The 150 names of the operation name list, in their order.
const char* const* ExecOpNames(uint64_t* count);
// The routine of a name of the operation name list or of a service the
// executive supplies ("ExecMulEq_I64_3", "NewObject", ...); 0 for others.
uint64_t ExecRoutineAddress(const char* name);
// 1 when the typed-operation cell at function-table word `word` (1 to 224)
// holds a routine in every table, 0 for an empty cell or another word. The
// compiler calls no empty cell: it refuses the operation.
uint64_t ExecTypedCellFilled(uint64_t word);

// ---- Executable memory for compiled code ----------------------------------------

// Copies the code area of image into a fresh executable mapping within 2 GB
// of the image's data and records it for (owner, module); the address of
// the copy (image + 208 when there is no code). Ends the process with 70
// when the host refuses executable memory.
[[nodiscard]] uint64_t MakeExecutableCopy(zav::TScriptExec* owner, uint64_t module, uint64_t image);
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

}  // extern "C"
