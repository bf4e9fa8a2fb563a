// Objects: the object-table entry, object creation, counting, assignment,
// the releases at function return, the private runs of constructors and
// destructors, and late binding: lookups by name, member access by name,
// dispatch by declaration and the reflection, attribute and lock built-ins.
//
// Contract: an object reference is the address of its body, whose word 0
// is the object number (entry number - 1 in the object table). Counts
// change under the executive semaphore, except where an entry says it
// takes none. The entries that read the calling module's table from r12
// are assembly thunks over the ...With bodies, which C++ callers use.
#pragma once

#include "exec/threads.h"

namespace zav {

// ===========================================================================
// The object-table entry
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

// The entry that out-of-range object indexes look up: RefNum all ones.
extern ObjEntry ExecEmptyObjEntry;

// The thread class.
class TThread {
 public:
  static const char* GetClassName();
};

}  // namespace zav

extern "C" {

// ---- Late binding: lookups by name, dispatch by declaration, reflection ----------------
//
// objects/lookups_by_name.cpp, member_by_name.cpp, dispatch_by_declaration.cpp,
// reflection.cpp, attribute_tables.cpp, lock_builtins.cpp. The entries that
// read the calling module's function table from r12 (and dispatch, also r13
// and r14) are assembly thunks (objects/late_binding_thunks.S) over the
// ...With bodies.

// Finds a global function by name (letters A-Z folded) over all modules:
// *descriptor = its FuncDescriptor address and *module = its file index, or
// the not-found report and the fatal stop. name may carry a byte 0x01 and a
// caller description within its first 256 bytes. Service 120.
// Compiled code calls it with its call site's cells (the descriptor cell,
// the module cell) and its context (late_binding_thunks.S): the answer goes
// to the thread's pair at the cells' offset in the context's
// function-pointer table, and a callee found outside the first module is
// kept in the cells for every later call of the site. Without a context the
// two words named receive the answer.
ZAV_ENTRY void ResolveGlobalFuncByName(const char* name, uint64_t* descriptor, uint64_t* module,
                                       uint64_t line);
ZAV_ENTRY void ResolveGlobalFuncByNameWith(const char* name, uint64_t* descriptor, uint64_t* module,
                                           uint64_t line, zav::ThreadContext* tc);
// Binds the imports of the block at offset of the running module's data
// once (mode 0) or again (mode 1). Service 112 (r12; count, offset and
// mode pushed by the calling code, see late_binding_thunks.S).
void LinkImportedGlobalsOnce(uint64_t count, uint64_t offset, uint64_t mode);
ZAV_ENTRY void LinkImportedGlobalsOnceWith(uint64_t count, uint64_t offset, uint64_t mode,
                                           zav::ExecFuncTable* table);
// The process-wide 64-byte area of a failed member read, zeroed.
void* EmptyMemberValue();
// Late-bound member access: variant holding the object, name (or key),
// result slot, the 16-byte call-site cell {key, target}, request (low byte
// the kind 0..4, above it the expected type of kind 0). Service 72.
// Compiled code calls it through GetObjMemberByNameInCode (object_thunks.S),
// which adds its context: the answer then goes to the thread's own twin of
// the call site's cell, not to the cell the threads share.
ZAV_ENTRY uint64_t GetObjMemberByName(const zav::Variant* variant, uint64_t name, uint64_t* result,
                                      uint64_t* cell, uint64_t request);
ZAV_ENTRY uint64_t GetObjMemberByNameWith(const zav::Variant* variant, uint64_t name,
                                          uint64_t* result, uint64_t* cell, uint64_t request,
                                          zav::ThreadContext* tc);
ZAV_ENTRY uint64_t GetObjMemberByNameInCode(const zav::Variant* variant, uint64_t name,
                                            uint64_t* result, uint64_t* cell, uint64_t request);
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

// ---- The object layer -----------------------------------------------------------------
//
// The object table (entries from number 10001, a free list refilled by a
// process-wide release ring of 8192 slots), reference counting, creation,
// assignment, the releases at function return and the private runs of
// constructors and destructors; objects/object_*.cpp.

// -ref_num: every count change of an object prints a line (the driver sets it).
extern volatile int64_t ExecRefNumTrace;

// Object creation: out receives the new body (what it held is released
// first); kind 0 and 8 a name (value: the address of a value whose second
// word is the text), 1 and 4 a class number of the current module, 3 and 5
// a Variant (pair of ints, int or string); 3 and 8 run the constructor,
// 4 and 5 make the body only, 2 (a binary class) is refused. Service 8.
ZAV_ENTRY uint64_t NewObject(uint64_t* out, uint64_t value, uint64_t kind, uint64_t reserved);
// The kinds of NewObject.
enum : uint64_t {
  kNewByName = 0,           // a name, no constructor run
  kNewByNumber = 1,         // a class number of the current module
  kNewBinaryClass = 2,      // refused
  kNewFromVariant = 3,      // a variant (pair of ints, int or string), constructed
  kNewBodyByNumber = 4,     // a class number, the body only
  kNewBodyFromVariant = 5,  // a variant, the body only
  kNewByNameConstructed = 8,
};
// Writes the header of the part at offset of body for class number of
// module fi, with a new class-information block. 0.
uint64_t InitObjectHeader(uint64_t body, uint64_t fi, uint64_t number, uint64_t class_number,
                          uint64_t offset, uint64_t method_table);
// Cloning (service 16) and the member copy of copy_parent; the With forms
// name the function table. Generated code calls CloneObject with two stack
// words above its return address, the destination variant's address on top
// and the source's below it, and r12 the calling table (a thunk of ours).
ZAV_ENTRY uint64_t CloneObject();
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
[[nodiscard]] zav::ObjEntry* PopFreeObjEntry(zav::TScriptExec* exec);
uint64_t RetireObjEntry(zav::TScriptExec* exec, zav::ObjEntry* entry);
void ClearObjFreeList(zav::TScriptExec* exec);
// The entry of index without the semaphore (the table never moves); the
// pin is -1 and UnlockObjEntry of it does nothing.
[[nodiscard]] zav::ObjEntry* LockObjEntry(zav::TScriptExec* exec, uint64_t index, int64_t* pin);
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
// offsets} in the frame of the thread context (its frame word), the frame
// slot-0 report (service 88) and the frame's array registry (service 96).
// Generated code calls the entries FreeStrings (ExecFuncTable word 255),
// FreeVariants and FreeObjectLocals (services 192 and 200) with the list
// pushed, so that it lies at its stack pointer, and its thread context in
// r13 (object_thunks.S); the list routines do the work.
ZAV_ENTRY uint64_t FreeStringList(const uint64_t* list, zav::ThreadContext* tc);
ZAV_ENTRY uint64_t FreeVariantList(const uint64_t* list, zav::ThreadContext* tc);
// FreeObjectList drops the references that others keep counting without a
// call (and so without an aligned stack); the first slot that needs more
// hands the list to a body that realigns it.
uint64_t FreeObjectList(const uint64_t* list, zav::ThreadContext* tc);
uint64_t FreeStrings();
uint64_t FreeVariants();
uint64_t FreeObjectLocals();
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
