// Declarations: class walks, name lookups, the built-in intake, the
// shared class import and the native block scope tables.
//
// Every routine here reads or extends the declaration records that hang
// from one parser; none reports a syntax error of its own (the lookups
// only warn about shadowing). The native scope tables belong to one
// compilation (its context); ResetNativeScopes and ReleaseParser empty them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"
#include "frontend/records/decl_records.h"
#include "frontend/pardex.h"

namespace zav {

// Class queries and walks
// ---------------------------------------------------------------------------

// Words of the declaration front end (the parse's context).
// cppClassSemantics is set by native_only_flag 2 and holds for the rest of
// the compilation; importTrace is the cached answer of
// ZAV_TRACE_IMPORT_CLASS (0 not read yet, 1 on, 2 off); thisObjectVar is
// the one variable record every this_obj operand refers to, made
// zero-filled at the first this_obj and kept for the compilation.
struct DeclGlobals {
  uint64_t cppClassSemantics;
  uint64_t importTrace;
  VarRecord* thisObjectVar;
};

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
bool IsObjectMemberByValue(TPardex* p, const ClassRecord* cls, const VarRecord* member);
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

// The records of the built-in declarations, made in bulk: while a block is
// open, DeclareBuiltin and DeclareClassHeader take their records, and the
// names of their functions, from blocks of pages filled from their start
// (zero pages: the records begin zero as the S heap's do). A record that
// finds no room is an S-heap record as before. The release leaves whatever
// lies in a block where it is and gives every block back whole, with the
// parser's other records.
constexpr uint32_t kBuiltinBlockSpans = 4;
struct BuiltinRecordBlocks {
  struct Span {
    uint8_t* start;
    uint8_t* at;
    uint8_t* end;
  };
  Span spans[kBuiltinBlockSpans];
  uint32_t count;       // spans made
  uint64_t spanBytes;   // the size of a span the open block adds when full
  bool open;
};

// Opens the block for about that many bytes (the sum of BuiltinDeclBytes of
// the declarations to come, say); a span that fills up is followed by
// another of the same size, kBuiltinBlockSpans of them at most a parse.
void OpenBuiltinBlock(TPardex* parser, uint64_t bytes);
// Later declarations make S-heap records again.
void CloseBuiltinBlock(TPardex* parser);
// Whether the bytes at p lie in one of the parser's built-in blocks
// (front_context.h: the parser's release asks it of every record).
inline bool InBuiltinBlock(const TPardex* parser, const void* p);
// Gives the spans back to the page allocator (the context's release).
void ReleaseBuiltinBlocks(BuiltinRecordBlocks& blocks);
// The bytes DeclareBuiltin takes from a block for these fields, at most.
uint64_t BuiltinDeclBytes(const char* const* fields);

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

// Empties every table and releases what they hold.
void ResetNativeScopes(FrontEndContext& fx);
// Appends (var, level) for a var that is set; the table grows as needed.
void RegisterBlockExtern(TPardex* p, VarRecord* var, int64_t level);
// Drops every entry of the record (one about to be freed).
void ForgetBlockExtern(TPardex* p, const VarRecord* var);
// Hides every extern visible deeper than the current depth.
void ForgetDeeperScopes(TPardex* p);
// 1 when the first entry holding var is hidden; 0 when var is not listed.
int64_t IsHiddenBlockExtern(TPardex* p, const VarRecord* var);
// The lowest index of a hidden entry whose record has that name, or -1.
int64_t FindHiddenBlockExtern(TPardex* p, const char* name);
// Appends a function-local structure (the name is copied); 0 when the
// table is full (the caller reports it).
int64_t RegisterLocalStruct(TPardex* p, int64_t level, FuncRecord* owner, const char* sourceName,
                            ClassRecord* record);
// Clears the owner of every structure defined deeper than the current depth.
void ForgetDeeperLocalStructs(TPardex* p);
// The newest structure of the owner named so whose block is open; null
// when owner or name is null or none is.
ClassRecord* FindInScopeStack(TPardex* p, const FuncRecord* owner, const char* name);
// The name a function-local structure was written with; the record's own
// name when it is none.
const char* LocalStructSourceName(TPardex* p, const ClassRecord* record);
// Appends a local whose block closed (the array grows as needed).
void RetireVariable(TPardex* p, VarRecord* var);
// 1 when var is among the retired locals.
int64_t IsPointerListed(TPardex* p, const VarRecord* var);
// 1 when var lies in list before the mark of the innermost open block (the
// whole list at depth 0).
int64_t IsInInnermostBlock(TPardex* p, const VarRecord* list, const VarRecord* var);

// ---------------------------------------------------------------------------
// The member-shadowing warnings that the declarations call (shadow_warnings.cpp)
// ---------------------------------------------------------------------------

// The warnings of a local that bears a member's name (default form): the
// declaration writes the member; an existing local hides one. 1 printed.
int64_t WarnLocalIsMember(TPardex* p, const VarRecord* member, const FuncRecord* function,
                          const ClassRecord* cls, const char* name, const char* sourceName,
                          uint64_t line);
int64_t WarnLocalShadowsMember(TPardex* p, const VarRecord* local, const FuncRecord* function);

}  // namespace zav
