// The compiler's records and the compiler's words of the front end's records.
//
// The front end's FuncRecord and VarRecord keep a block of words that only
// the code generators set (compilerWords); the names below say which word
// holds what, so that every generator reads one definition. The front end
// leaves them 0. Beside them, the records the compiler makes itself: the
// call records of calls whose callee had no code position yet, the labels
// and jumps of a scope, and the view of a DLL_LoadFunctions block as the
// module compilation reads it.
//
// Words of a FuncRecord as the compilation reads them (the front end's
// fields keep their names):
//   OriginCode = kind (3 and 7 built-ins, 4 an imported method's copy),
//   Body = bodyFirst, Extern = a declaration without a body (withoutBody 1),
//   the declaration link towards the record that carries the body = declLink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/frontend.h"

namespace zav {

struct LabelEntry;
struct GotoEntry;

// ---------------------------------------------------------------------------
// The compiler's words of a FuncRecord
// ---------------------------------------------------------------------------

namespace FuncWord {
enum : size_t {
  CodeOffset = 0,  // first byte of the function's code; 0 none yet, -1 not in this module
  FrameSize,       // the frame the function needs (the function compiler's StackSize)
  LocVarSize,      // start of the parameter slots in the frame
  DefLine,         // source line of the definition (the statement compiler records it)
  DllSlot,         // index in its library table
  Labels,          // LabelEntry list of the body, newest first
  Gotos,           // GotoEntry list of the body, newest first
  ImportSource,    // ClassRecord that supplies the body of a method or bound function
  InheritedCopy,   // 1: a method copied from a base class; its code is the base's
  CallByParams,    // 1: bound to a class by the names of its parameters
  Overrides,       // the parent method this one overrides or copies
  Counterpart,     // the other record of a method declared in its class and defined outside
  Imported,        // 1: the method's body lives in another module
  CallKind,        // 1 to 4 for a method declared from a class-header string, else 0
  RecordOffset,    // image offset of the function's record in the module image
  EndFrameSize,    // the frame size when the compilation of the body ended
  ParentLink,      // an inherited method's copy: the BaseEntry it came through
  Temps,           // first TempVarRecord of the function's temporaries, through nextTemp
  NextOverload,    // the next declaration of the called name in a call's overload chain
  LeafFrame,       // 1: its calls may take its frame on the machine stack (FunctionHasLeafFrame)
  Count
};
}  // namespace FuncWord
// The record holds the first kFuncWordsInRecord words. Its last compiler
// word points to a block of further words that the code generators keep
// for the function (the function compiler's frame words among them), made
// on the first write and freed with every other such block when the
// compiler is released (ReleaseFuncExtraWords). The block holds the
// words that are used and no more: the function compiler's three frame
// words (FrameWord), the count of its adjusting entries
// (FuncPartEntry) and, last, the call stages' word (FuncHomeAreaAdded).
// A compile keeps a block for every function it compiles until the end,
// so each word more costs the bytes of a word per function.
constexpr size_t kFuncWordsInRecord = sizeof(FuncRecord::compilerWords) / sizeof(uint64_t) - 1;
constexpr size_t kFuncExtraWordCount = 5;
constexpr size_t kFuncPartEntryWord = 3;
static_assert(FuncWord::Count <= kFuncWordsInRecord);
uint64_t* FuncExtraWords(FuncRecord* f);
inline const uint64_t* FuncExtraWordsIfAny(const FuncRecord* f) {
  return reinterpret_cast<const uint64_t*>(f->compilerWords[kFuncWordsInRecord]);
}
// The number of the method's adjusting entries, right before its code,
// that take a later parent's part offset off `this` (LaterPartOverrides);
// 0 when it has none.
inline int64_t FuncPartEntry(const FuncRecord* f) {
  const uint64_t* extra = FuncExtraWordsIfAny(f);
  return extra != nullptr ? static_cast<int64_t>(extra[kFuncPartEntryWord]) : 0;
}
inline void SetFuncPartEntry(FuncRecord* f, int64_t part) {
  if (part != 0 || FuncExtraWordsIfAny(f) != nullptr) FuncExtraWords(f)[kFuncPartEntryWord] = static_cast<uint64_t>(part);
}
struct CompileContext;
void ReleaseFuncExtraWords(CompileContext& cx);

inline int64_t& FuncWordRef(FuncRecord* f, size_t word) {
  return *reinterpret_cast<int64_t*>(&f->compilerWords[word]);
}
inline int64_t FuncWordOf(const FuncRecord* f, size_t word) {
  return static_cast<int64_t>(f->compilerWords[word]);
}

inline int64_t& FuncCodeOffset(FuncRecord* f) { return FuncWordRef(f, FuncWord::CodeOffset); }
inline int64_t FuncCodeOffset(const FuncRecord* f) { return FuncWordOf(f, FuncWord::CodeOffset); }
inline int64_t& FuncFrameSize(FuncRecord* f) { return FuncWordRef(f, FuncWord::FrameSize); }
inline int64_t& FuncLocVarSize(FuncRecord* f) { return FuncWordRef(f, FuncWord::LocVarSize); }
inline int64_t& FuncDefLine(FuncRecord* f) { return FuncWordRef(f, FuncWord::DefLine); }
inline int64_t& FuncDllSlot(FuncRecord* f) { return FuncWordRef(f, FuncWord::DllSlot); }
inline int64_t& FuncInheritedCopy(FuncRecord* f) { return FuncWordRef(f, FuncWord::InheritedCopy); }
inline int64_t& FuncCallByParams(FuncRecord* f) { return FuncWordRef(f, FuncWord::CallByParams); }

inline LabelEntry* FuncLabels(const FuncRecord* f) {
  return reinterpret_cast<LabelEntry*>(f->compilerWords[FuncWord::Labels]);
}
inline LabelEntry** FuncLabelsHead(FuncRecord* f) {
  return reinterpret_cast<LabelEntry**>(&f->compilerWords[FuncWord::Labels]);
}
inline GotoEntry* FuncGotos(const FuncRecord* f) {
  return reinterpret_cast<GotoEntry*>(f->compilerWords[FuncWord::Gotos]);
}
inline GotoEntry** FuncGotosHead(FuncRecord* f) {
  return reinterpret_cast<GotoEntry**>(&f->compilerWords[FuncWord::Gotos]);
}
inline ClassRecord* FuncImportSource(const FuncRecord* f) {
  return reinterpret_cast<ClassRecord*>(f->compilerWords[FuncWord::ImportSource]);
}
inline void SetFuncImportSource(FuncRecord* f, ClassRecord* cls) {
  f->compilerWords[FuncWord::ImportSource] = reinterpret_cast<uint64_t>(cls);
}
inline int64_t& FuncImported(FuncRecord* f) { return FuncWordRef(f, FuncWord::Imported); }
inline int64_t& FuncCallKind(FuncRecord* f) { return FuncWordRef(f, FuncWord::CallKind); }
inline int64_t& FuncRecordOffset(FuncRecord* f) { return FuncWordRef(f, FuncWord::RecordOffset); }
inline int64_t& FuncEndFrameSize(FuncRecord* f) { return FuncWordRef(f, FuncWord::EndFrameSize); }
inline FuncRecord* FuncOverrides(const FuncRecord* f) {
  return reinterpret_cast<FuncRecord*>(f->compilerWords[FuncWord::Overrides]);
}
inline void SetFuncOverrides(FuncRecord* f, FuncRecord* parent) {
  f->compilerWords[FuncWord::Overrides] = reinterpret_cast<uint64_t>(parent);
}
inline FuncRecord* FuncCounterpart(const FuncRecord* f) {
  return reinterpret_cast<FuncRecord*>(f->compilerWords[FuncWord::Counterpart]);
}
inline void SetFuncCounterpart(FuncRecord* f, FuncRecord* other) {
  f->compilerWords[FuncWord::Counterpart] = reinterpret_cast<uint64_t>(other);
}
inline BaseEntry* FuncParentLink(const FuncRecord* f) {
  return reinterpret_cast<BaseEntry*>(f->compilerWords[FuncWord::ParentLink]);
}
inline void SetFuncParentLink(FuncRecord* f, BaseEntry* link) {
  f->compilerWords[FuncWord::ParentLink] = reinterpret_cast<uint64_t>(link);
}
// A method with a slot in its class's method table.
inline bool FuncIsVirtual(const FuncRecord* f) { return f->virtualKind == 1; }
inline FuncRecord* FuncDllNext(const FuncRecord* f) { return f->dllNext; }
inline void SetFuncDllNext(FuncRecord* f, FuncRecord* next) { f->dllNext = next; }

struct TempVarRecord;
inline TempVarRecord* FuncTemps(const FuncRecord* f) {
  if (reinterpret_cast<uintptr_t>(f) <= 0xFFFF || f == reinterpret_cast<const FuncRecord*>(~uintptr_t{0}))
    return nullptr;
  return reinterpret_cast<TempVarRecord*>(f->compilerWords[FuncWord::Temps]);
}
inline TempVarRecord** FuncTempsHead(FuncRecord* f) {
  return reinterpret_cast<TempVarRecord**>(&f->compilerWords[FuncWord::Temps]);
}

// The overload chain of a call: the declarations of the called name that
// the callee resolution links for the call being compiled; null, a value
// below 0x10000 or all ones ends it.
inline FuncRecord* FuncNextOverload(const FuncRecord* f) {
  return reinterpret_cast<FuncRecord*>(f->compilerWords[FuncWord::NextOverload]);
}
inline void SetFuncNextOverload(FuncRecord* f, FuncRecord* next) {
  f->compilerWords[FuncWord::NextOverload] = reinterpret_cast<uint64_t>(next);
}
inline bool IsChainRecord(const FuncRecord* f) {
  return IsRecord(f) && f != reinterpret_cast<const FuncRecord*>(~uintptr_t{0});
}

// A function that this module only declares: its body is another module's.
inline bool FuncIsExtern(const FuncRecord* f) { return f->withoutBody == 1; }
// A function of C that native code calls (declared extern "C", no body in
// the module): its calls follow the platform's C convention, not the one
// compiled functions take their parameters by.
inline bool FuncIsCImport(const FuncRecord* f) { return FuncIsExtern(f) && f->cLinkage != 0; }
// Built-ins declared from signatures have no code of the module.
inline bool FuncIsBuiltin(const FuncRecord* f) { return f->kind == 3 || f->kind == 7; }

// A name takes part in a comparison only when it is a real address.
constexpr uintptr_t kNameFloor = 4096;
inline bool HasRealName(const char* name) { return reinterpret_cast<uintptr_t>(name) > kNameFloor; }

// ---------------------------------------------------------------------------
// The compiler's words of a VarRecord
// ---------------------------------------------------------------------------

namespace VarWord {
enum : size_t {
  TlsSize = 0,  // bytes a thread-local global occupies (set when it is placed)
  Pinned,       // 1: the operand code keeps the variable in the initialised data
  SourceClass,  // a member: the class it came from (its own class, or a parent for a copy)
  Count
};
}  // namespace VarWord
static_assert(VarWord::Count <= sizeof(VarRecord::compilerWords) / sizeof(uint64_t));

inline int64_t& VarTlsSize(VarRecord* v) {
  return *reinterpret_cast<int64_t*>(&v->compilerWords[VarWord::TlsSize]);
}
inline int64_t VarTlsSize(const VarRecord* v) {
  return static_cast<int64_t>(v->compilerWords[VarWord::TlsSize]);
}
inline bool VarPinned(const VarRecord* v) { return v->compilerWords[VarWord::Pinned] != 0; }
inline ClassRecord* VarSourceClass(const VarRecord* v) {
  return reinterpret_cast<ClassRecord*>(v->compilerWords[VarWord::SourceClass]);
}
inline void SetVarSourceClass(VarRecord* v, ClassRecord* cls) {
  v->compilerWords[VarWord::SourceClass] = reinterpret_cast<uint64_t>(cls);
}

// ---------------------------------------------------------------------------
// The class layout's records
// ---------------------------------------------------------------------------

// One ancestor of a class (ClassRecord::ancestors, newest first): the class
// itself at offset 0, each parent at the offset of its image, and every
// class reached through a parent at that parent's offset. Made zero-filled
// by the inheritance step and released with the compiler; the name is the
// class's or the base entry's own text, not a copy.
struct AncestorRecord {
  const char* Name;
  ClassRecord* Class;
  int64_t Offset;
  AncestorRecord* Next;
  uint64_t ImageTableOffset;  // always 0: ancestors have no method table of their own
};
static_assert(sizeof(AncestorRecord) == 40 && offsetof(AncestorRecord, Next) == 24);

// One name/value pair of an attrib list (the attribute lists of classes and
// members, newest first), as the image writer reads it.
struct AttributePair {
  const char* Name;
  const char* Value;
  AttributePair* Next;
};
static_assert(sizeof(AttributePair) == 24);

// The operand services' flag word of a VarRecord (the last compiler word):
// what the declarations tell the loaders beyond the front end's fields.
namespace VarFlag {
enum : uint64_t {
  ContextResident = 1,  // the variable lives inside the thread context at its offset
  SeqNumbered = 2,      // the declaration gave the variable a sequence number
};
}  // namespace VarFlag
constexpr size_t kVarFlagsWord = 3;
static_assert(kVarFlagsWord < sizeof(VarRecord::compilerWords) / sizeof(uint64_t));
inline bool VarHasFlag(const VarRecord* v, uint64_t flag) {
  return (v->compilerWords[kVarFlagsWord] & flag) != 0;
}
inline void SetVarFlag(VarRecord* v, uint64_t flag) { v->compilerWords[kVarFlagsWord] |= flag; }

// ---------------------------------------------------------------------------
// A DLL_LoadFunctions block
// ---------------------------------------------------------------------------

// The front end's DllImportRecord (frontend/records/decl_records.h): the module
// compilation gives each block its table slot (handleSlot) and counts its
// functions (functionCount).
// The library a block loads, as text (none: the block loads nothing).
inline const char* DllLibraryName(const DllImportRecord* t) {
  return reinterpret_cast<const char*>(t->libraryName);
}
inline DllImportRecord* DllTableList(const TPardex* parser) {
  return static_cast<DllImportRecord*>(parser->dllRecords);
}

// ---------------------------------------------------------------------------
// Call records
// ---------------------------------------------------------------------------

// The record of one call site whose completion waits for the end of the
// module: made by the front end for a call by name and by the call compiler,
// put at the head of the compiler's ImportRefList (newest first), completed
// by the call resolution after every function is compiled, and read by the
// object writer for the calls left to the linker. Every new record starts
// zero-filled; its name is a string chunk (AllocCh) the record owns.
struct CallRecord {
  char* Name;                 // the called name as written at the call
  CallRecord* Prev;           // towards the head of the list
  CallRecord* Next;
  FuncRecord* Callee;         // the function the call reaches; may be replaced by the resolution
  ClassRecord* ExplicitScope; // the class named by a qualifier before the name
  ClassRecord* ScopeClass;    // the class in whose body the call stands
  void* FurtherLink;
  int32_t NoExplicitObject;   // 1: the call is made on the current object
  int32_t Settled;            // 1: the call reaches its target through a table; nothing to patch
  int64_t CodePos;            // where the call's code starts
  int64_t DgPos;              // file position of the call's record in the side file
  int64_t Site;               // the place to complete: the bl word (ARM64), the address field
                              // (x86-64); 0 or -1 none
  int64_t SecondSite;
  int64_t TrialPass;          // 1: made while a body was only measured; never completed
  int32_t GlobalQualifier;    // 1: written with "::" before the name
  int32_t VcallFlag;          // 1: made through the built-in vcall
  ExprOperand* Selector;      // vcall's method-table selector
  int32_t SiteWidth;          // x86-64: 1 the address field is 8 bytes, 0 it is 4 bytes;
                              // ARM64: kArmCodeOffsetSite the site is a movz/movk pair
  uint32_t GiveBackAfter;     // the in-line give-back of the call's frame, in bytes from the
                              // stack-size site; 0 none
  int64_t StackSizeSite;      // the stack-size placeholder; 0 or -1 none; with LocVarSizeSite -1,
                              // a virtual call's in-line take (its size read from the table)
  int64_t LocVarSizeSite;     // the LocVarSize placeholder
  int64_t StackSizeAddend;    // bytes added to the callee's frame size at the stack-size site
                              // (a virtual call: to the frame size its table entry names)
};
static_assert(sizeof(CallRecord) == 152);
static_assert(offsetof(CallRecord, Callee) == 24 && offsetof(CallRecord, NoExplicitObject) == 56 &&
              offsetof(CallRecord, Settled) == 60 && offsetof(CallRecord, DgPos) == 72 &&
              offsetof(CallRecord, Site) == 80 && offsetof(CallRecord, TrialPass) == 96 &&
              offsetof(CallRecord, Selector) == 112 && offsetof(CallRecord, SiteWidth) == 120 &&
              offsetof(CallRecord, StackSizeSite) == 128 &&
              offsetof(CallRecord, StackSizeAddend) == 144);

// SiteWidth of an ARM64 record whose site is the movz/movk pair that takes
// the callee's code offset (a function address in the default form).
inline constexpr int32_t kArmCodeOffsetSite = 2;

// ---------------------------------------------------------------------------
// Labels and jumps to them
// ---------------------------------------------------------------------------

// A label of the source (a name and a colon) at its code position.
struct LabelEntry {
  char* Name;          // a copy the entry owns
  uint64_t CodeOffset;
  uint64_t TryDepth;   // try bodies around the label
  LabelEntry* Next;
};
static_assert(sizeof(LabelEntry) == 32);

// How a jump's displacement is stored.
namespace GotoForm {
enum : int64_t {
  Near = 0,       // ARM64 branch word, or x86-64 E9/E8 with a 32-bit displacement after the opcode
  Short = 1,      // x86-64 two-byte jump: an 8-bit displacement after the opcode
  NearCond = 2,   // x86-64 0F 8x: a 32-bit displacement after the two opcode bytes
};
}  // namespace GotoForm
// A goto that leaves try bodies carries their count in the form's bits 8
// and up: a chain of that many disarm calls precedes its jump, and the
// resolution lets the jump skip the calls of the try bodies the label lies
// in as well.
constexpr int64_t kGotoTryShift = 8;
inline int64_t GotoFormOf(int64_t form) { return form & ((int64_t{1} << kGotoTryShift) - 1); }
inline int64_t GotoTryDepthOf(int64_t form) { return form >> kGotoTryShift; }

// A jump (goto, or a jump or call of inline assembler) that names a label.
// Entries are made only by AddGotoEntry, which places each at the head of a
// larger block that also keeps the statement it came from (labels.cpp).
struct GotoEntry {
  char* Name;          // the target label's name, a copy the entry owns
  uint64_t Site;       // code offset of the jump instruction's first byte
  int64_t Form;        // GotoForm, with the try bodies left (kGotoTryShift)
  GotoEntry* Next;
};
static_assert(sizeof(GotoEntry) == 32);

}  // namespace zav
