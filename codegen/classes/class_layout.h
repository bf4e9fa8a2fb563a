// Class layout: member offsets, instance sizes and alignments of classes,
// structs, unions and arena structs in both output forms, the data places
// of property and namespace members, and the inheritance step that every
// class goes through first (parents, ancestors, inherited members and
// methods, method-table slots, constructor and destructor).
//
// The list walk (LayoutClassParents) runs once per compilation
// over the class list; EnsureStructLayout lays a single struct
// out early when a variable needs its size before the walk reached it.
// What a record passes through:
//
//   not laid out   InstanceSize 0 (size), VirtualCount 0 (virtualCount)
//   inheritance    LayoutClass: parents resolved by name, their images in
//                  front of the own members (a 40-byte object header per
//                  parent, or one for a class without parents), slots
//                  numbered; VirtualCount becomes -1 or the highest slot
//   member layout  kinds 4 and 6: the C-style offsets over the same member
//                  list (inherited copies first), alignment, unions, arena
//                  groups, anonymous members flattened
//
// Records words by the layout's names: Name = name, Kind = kind, ClassNumber
// = number, ShareMode = modifier, BodyDirective = body, DeclaredOnly =
// forward (a class only known from a use), DeclFile = sourceName,
// InstanceSize = size, FixedSize = size2, VirtualCount = virtualCount,
// Members = membersFirst/membersLast, NestedClasses = nested, Parents =
// basesFirst (BaseEntry), Methods = methods, Constructor = constructorMark
// and Destructor = destructorMark when they hold a function record,
// Attributes = attributes (AttributePair), Packed = packed, IsUnion =
// unionFlag; the layout's own words follow the front end's (alignment ...).
// A member's Owner = owner, Indirection = level, Dims = dimList, ClassName
// = pendingClassName, ArenaFlag = arenaPointer, DeclLine = sourceLine,
// SourceClass = its compiler word.
//
// Cycles end: a class that is its own ancestor is reported once and the
// parent that closes the cycle is left out; a record that contains an
// instance of itself, directly or through other records, is reported and
// keeps the size it has.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// Class kinds as the layout names them (ClassRecord::kind).
namespace LayoutKind {
enum : int64_t {
  Property = 0,     // members in the zero-initialised data
  Class = 1,        // class object: inheritance step only
  BuiltinClass = 2, // declared from method-signature lists: not laid out
  NativeClass = 4,  // nclass: C-style, the method-table pointer first
  Struct = 6,       // struct, union, ar_struct
  Namespace = 7,    // as a property record
};
}  // namespace LayoutKind

// The results of the inheritance step.
constexpr int64_t kLayoutDone = 1;
constexpr int64_t kLayoutFailed = 2;
// Bytes of the object header of a class object (and of each parent image).
constexpr int64_t kObjectHeaderBytes = 40;

// The inheritance step on one record (kinds 1, 4 and 6): 1 when done (at
// once when it ran before), 2 when a parent was missing, only declared or
// closes a cycle, or the record holds an instance of itself or of a class
// that cannot be laid out.
int64_t LayoutClass(TYantCompiler* compiler, ClassRecord* cls);
// Makes the record the owner and source class of every own member, then
// runs LayoutClass; its result.
int64_t ClaimMembersAndLayout(TYantCompiler* compiler, ClassRecord* cls);
// Enters every parent of parent (and the parents' own classes) as an
// ancestor of cls at the given offset.
void AddInheritedAncestors(TYantCompiler* compiler, ClassRecord* cls, ClassRecord* parent,
                           int64_t offset);
// A class of that name imported from the loaded modules' class tables, or
// null.
ClassRecord* ImportParentClass(TYantCompiler* compiler, const char* name);

// Why the member may not stand in an arena struct, or null when it may.
const char* ArenaMemberVerdict(const VarRecord* member);
// Bit mask of the indirection levels of a pointer variable that reach arena
// memory (bit 0: the first dereference).
uint64_t ArenaPtrLevelMask(const VarRecord* var);
// A member of the record holds an anonymous struct or union.
bool HasAnonMember(const ClassRecord* cls);
// The name begins with "__anon".
bool IsAnonName(const char* name);
// Byte-wise equal texts; false when either is null.
bool NamesEqual(const char* a, const char* b);

// The first record of base among k's ancestors (the class itself, its
// parents and theirs, newest first, as the image's parent table lists
// them); null when base is none of them.
const AncestorRecord* ClassAncestor(const ClassRecord* k, const ClassRecord* base);

// Whether a class of the compile holds base's part past its own start (base
// is a later parent of it, or of one of its parents): an object whose class
// only the run knows, as a variant holds one, reaches a variable of base
// through the search of its parts, not as its whole.
bool ClassIsLaterPart(const TYantCompiler* c, const ClassRecord* base);

// The destructor of a class record: its destructor word when that holds a
// function record, else null.
FuncRecord* ClassDestructor(const ClassRecord* cls);

// A method of a class object that overrides a virtual method of its
// class's later parents (the second and after) is reached through those
// parents' parts too, whose method tables hand it the part's address as
// `this`. The offsets of those parts, farthest first, each once, at most
// capacity of them; the count (0 when the method needs no adjusting: a
// first parent's override, an inherited copy, native code). The method's
// adjusting entries lie right before its code, the farthest part's first:
// each takes the step to the next part's offset off `this` and falls into
// the next, the nearest part's into the code.
constexpr int kMaxPartEntries = 8;
int LaterPartOverrides(const FuncRecord* f, int64_t* offsets, int capacity);
// The virtual method of class p named name (its own or inherited), or null.
const FuncRecord* VirtualMethodNamed(const ClassRecord* p, const char* name);

// Frees what the layout made beside the front end's records (the ancestor
// lists of the class tree). ReleaseCompiler calls it.
void ReleaseClassLayout(TYantCompiler* compiler);

// The layout's messages.
inline constexpr const char* kMsgParentNotFound = "Couldn't find parent for %s definded in %s";
inline constexpr const char* kMsgParentNotFoundAtLine = "Couldn't find parent for %s definded in %s, string: %lu";
inline constexpr const char* kMsgEmbeddedLayout = "Couldn't lay out an embedded class object";
inline constexpr const char* kMsgArenaMember =
    "ar_struct %s: member %s: %s is not allowed in an arena struct (line %d)";
inline constexpr const char* kMsgDuplicateAnonMember =
    "Duplicate member %s (a member of an anonymous union/struct of %s)";
inline constexpr const char* kMsgParentOnlyDeclared =
    "Class %s: the parent class %s is only declared, its body is not defined";
inline constexpr const char* kMsgInstanceOfItself = "A class can not contain an instance of itself";
inline constexpr const char* kMsgCyclicInheritance =
    "Class %s: the parent class %s is one of its own descendants (cyclic inheritance)";

// The parents of a class list laid out (native and default form).
void LayoutClassParents(TYantCompiler* compiler, ClassRecord* first, int64_t flag);
// The layout of the variable's struct or class, when it has one.
void EnsureStructLayout(TYantCompiler* compiler, VarRecord* var);

}  // namespace zav
