// Private to driver/: the registration tables of the built-in functions
// (builtin_cells.cpp), the entry forms that fit the routines of the other
// folders to the built-in call, and the process-wide declaration list.
//
// A built-in's entry receives the array of its arguments' addresses (one
// per argument, whatever the passing kind), the argument count and the
// caller's result record (compiled code hands its thread context): a
// string result in words 0 and 1, an integer, float, object or address in
// word 3, a vector in words 3 to 5, a variant in words 9 to 11. Its own
// return value is not the result.
#pragma once

#include <cstdint>

#include "codegen/codegen.h"
#include "exec/exec.h"
#include "platform/cpu.h"
#include "text/print_builtins.h"

namespace zav {

// One registration cell: the signature, the entry, the built-in id (0
// until the combined table numbers the cell) and the flag (1 only for
// sizeof, which the compiler evaluates itself). A cell with a null
// signature ends a table.
//
// The signature holds its fields (return type, name, parameter types) one
// after another, each ended by a NUL, and an empty field after the last.
// The text lies in read-only data: a table of pointers to each field would
// be written by the loader's relocation at every start, a page at a time.
// SignatureField reads a field; BuiltinFieldLists gives the split form.
struct BuiltinCell {
  const char* signature;
  uint64_t entry;
  uint64_t id;
  uint64_t flag;
};
static_assert(sizeof(BuiltinCell) == 32 && offsetof(BuiltinCell, entry) == 8 &&
              offsetof(BuiltinCell, id) == 16 && offsetof(BuiltinCell, flag) == 24);

// The registration tables in joining order, which gives the ids.
constexpr int64_t kRegistrationTableCount = 7;
constexpr uint64_t kFirstBuiltinId = 47;  // ids 1 to 46 are the math built-ins
constexpr uint64_t kRegisteredBuiltins = 578;
constexpr uint64_t kBuiltinTableWords = kFirstBuiltinId + kRegisteredBuiltins;  // 625

extern BuiltinCell g_SizeofCells[2];
extern BuiltinCell g_SystemCells[367];
extern BuiltinCell g_StringCellsB[88];
extern BuiltinCell g_StringCellsA[8];
extern BuiltinCell g_FileCells[15];
extern BuiltinCell g_VectorCells[88];
extern BuiltinCell g_LateSystemCells[17];

// The file and directory functions: their signatures return and take
// "CVN_UINT", which the declaration reads as "int" (builtin_tables.cpp).
constexpr int64_t kUnsignedWordTable = 4;

// One element of the declaration list: id, fields, flag, entry.
struct BuiltinDeclEntry {
  uint64_t id;
  const char* const* fields;
  uint64_t flag;
  uint64_t entry;
};
static_assert(sizeof(BuiltinDeclEntry) == 32);

// The declaration list: its block of page-allocator memory, the capacity
// and the used bytes. It owns its block; the elements point into the
// registration tables and own nothing.
struct BuiltinDeclList {
  BuiltinDeclEntry* block;
  uint64_t capacity;
  uint64_t used;
};
constexpr uint64_t kDeclListStep = 4096;  // the list grows one block of this size at a time

// The process-wide state of the module of the system built-ins, set up by
// SystemModuleInit before the driver runs: the heads of the language list
// and of the permanent values, and the pending thread-start record.
struct SystemModuleState {
  void* languageHead;
  void* permanentHead;
  void* pendingThreadStart;
};
extern SystemModuleState g_SystemModule;

// ---- Entry forms of routines built elsewhere ----

// A routine of the print and driver convention: its value is the result
// and goes to word 3 of the result record.
template <ScriptBuiltin F>
PLATFORM_REALIGN_STACK int64_t ValueEntry(uint64_t* const* args, int64_t count,
                                                            uint64_t* result) {
  const int64_t value = F(args, count, result);
  if (result != nullptr) result[3] = static_cast<uint64_t>(value);
  return value;
}

// A routine that reads only the argument words and gives the script's int.
template <int64_t (*F)(const uint64_t*)>
PLATFORM_REALIGN_STACK int64_t WordsEntry(uint64_t* const* args, int64_t,
                                                            uint64_t* result) {
  const int64_t value = F(reinterpret_cast<const uint64_t*>(args));
  if (result != nullptr) result[3] = static_cast<uint64_t>(value);
  return value;
}

// Field k of a cell's signature (0 the return type, 1 the name, then the
// parameter types); null past the last.
inline const char* SignatureField(const char* signature, int64_t k) {
  const char* p = signature;
  for (; *p != 0 && k > 0; --k) {
    while (*p != 0) ++p;
    ++p;
  }
  return *p != 0 ? p : nullptr;
}

// The entry word of a cell: the address of the entry (an entry form
// above, an r12 thunk, or the compiler's own handler of sizeof).
template <class F>
uint64_t EntryAddress(F* f) {
  return reinterpret_cast<uint64_t>(f);
}

}  // namespace zav

extern "C" {

// The seven registration tables in joining order.
zav::BuiltinCell* const* BuiltinRegistrationTables();
// Numbers one table into the id table: cell i gets id 47 + *next + i and
// its entry goes to that word; *next grows by the table's cell count.
void NumberBuiltinTable(zav::BuiltinCell* cells, uint64_t* next, uint64_t* idTable);
// Appends one element to a declaration list (4096-byte steps); 0.
int64_t AddBuiltinDeclTo(zav::BuiltinDeclList* list, uint64_t flag, const char* const* fields,
                         uint64_t id, uint64_t entry);
// Releases a list's block (the process list keeps its block for good).
void ReleaseBuiltinDeclList(zav::BuiltinDeclList* list);
// The process-wide list that the compile path declares.
extern zav::BuiltinDeclList g_BuiltinDeclList;

// The module start of the system built-ins (run once at process start).
void SystemModuleInit();
// Writes the SHA-1 of the NUL-terminated text as 40 lowercase hexadecimal
// digits into out (no NUL after them).
void Sha1HexOfText(const char* text, char* out);

// The directory entry an include-file scan hands its callback: a
// 1024-byte name field, then the attribute word (0x10 a directory).
struct IncludeScanEntry {
  char name[1024];
  uint32_t attributes;
};
// 1 for a file (not a directory) whose name's text after its last "." is
// exactly "izav".
int64_t IsIncludeFileEntry(const IncludeScanEntry* entry);
// The search path, without a "*.*" mask at its end, and the name, into
// out (size bytes with the NUL); 0 when they do not fit.
int64_t IncludeScanPath(const char* searchPath, const char* name, char* out, uint64_t size);
// The scan's callback: an include file's path goes to IncludeFileHandler
// (which does nothing); 0 always.
int64_t OnIncludeFileFound(const char* searchPath, const IncludeScanEntry* entry, uint64_t user);
int64_t IncludeFileHandler(const char* path);
int64_t IncludeScanAccept(uint64_t, uint64_t, uint64_t);
int64_t IncludeScanDone(uint64_t, uint64_t);

// The signature arena: a block of 262,144 bytes and the offset of its next
// free byte, into which joined signatures are split.
struct SignatureArena {
  char* base;
  uint64_t offset;
};
constexpr uint64_t kSignatureArenaBytes = 262144;
extern SignatureArena g_SignatureArena;
// A fresh block for the arena, from offset 0 (an earlier block stays); 1,
// or 0 without memory.
int64_t TakeSignatureArena(SignatureArena* arena);
// The split form of a joined signature, built in the arena: the field
// texts (a "|" ends one; two in a row give an empty field) and their
// null-terminated address array. Null when the arena has no block or the
// signature does not fit in what is left of it.
const char* const* SplitSignatureInto(SignatureArena* arena, const char* text);
// Splits the signature in the process arena and declares it with the id
// and no entry (flag 1: a built-in the compiler evaluates); the new
// function record, or null when the signature is refused or does not fit.
void* SplitBuiltinSignature(zav::TYantCompiler* compiler, uint64_t flag, int64_t id, const char* text);

// The numbered set of the global built-ins (global_signatures.cpp): its
// rows in order, each the joined signature of a registration cell with
// that cell's id and flag.
constexpr int64_t kGlobalBuiltinRows = 550;
// Row index (0 to 549) joined into out (size bytes with the NUL), its id
// and flag; null past the last row or when the text does not fit. The
// combined table must be built (the cells carry their ids).
const char* GlobalBuiltinRow(int64_t index, char* out, uint64_t size, uint64_t* id, uint64_t* flag);
// Declares the set to the compiler from a fresh signature arena: every
// row with its cell's id and no entry (id 47, sizeof, as the built-in the
// compiler evaluates). 0.
int64_t DeclareGlobalBuiltins(zav::TYantCompiler* compiler);

// The built-in class method table (class_method_table.cpp): its block of
// 65,536 bytes, the bytes written so far and where the current class's
// first method entry lies. A call takes a new block and writes it class by
// class: the method entries (line, entry 0), a terminating pair, then the
// class's descriptor; an earlier block is not touched again.
struct MethodTableList {
  uint8_t* block;
  uint64_t writeOffset;
  uint64_t classStart;
};
constexpr uint64_t kMethodTableBytes = 65536;
constexpr int64_t kMethodTableClasses = 19;
extern MethodTableList g_MethodTableList;
// Writes the entry (line, 0) at the write offset; nothing when the block
// has no room for it with a pair and a descriptor after it.
void AddMethodLine(const char* line);
// Ends the current class: the terminating pair, its descriptor (the name,
// the method list from the class-start offset) declared on the compiler,
// and the next class starting after it.
void CloseClassEntry(zav::TYantCompiler* compiler, const char* name);
// Declares the nineteen classes of the table on the compiler, in order,
// without entry points. 0.
int64_t DeclareClassMethodTable(zav::TYantCompiler* compiler);
// The name of class index (0 to 18) of the table, in order; null past the
// last.
const char* MethodTableClassName(int64_t index);

// ---- The guard of a cell without a routine (unbuilt_builtins.cpp) ----
// The entry of a built-in cell without a routine: it halts the run and
// names the built-in of that id.
uint64_t UnbuiltBuiltinEntry(uint64_t id);

}  // extern "C"
