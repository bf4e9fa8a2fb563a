// The hierarchical tree engine and its script class B_Hier.
//
// A tree (THier) holds one root node, which paths call "HMain". Every node
// has a name, a free type text, an ordered child list that mixes child
// nodes with anonymous value children, and an ordered list of named
// values. Scripts name a node by a handle (its address in an int) or by a
// dotted path that starts with "HMain"; a reference (the address of a
// Variant) is either: an int is a handle (0 the base node), a string a
// path, anything else no node.
//
// The base node is the tree's current node when one is set, else the root.
// Handles are checked before they are followed: a value that names no live
// node of that tree (never made, released, or another tree's) names no
// node, and the operation yields 0.
//
// Ownership: the tree owns every node below its root; a node owns its
// child array and the records in it, its named-value array, the names of
// its named values, and its own name and type texts. Values are assigned
// and cleared only through the variant assignment, which counts strings,
// arrays and objects. Every array has exactly its count of entries: an
// insertion or removal copies it into a new one of the new length.
//
// There is no lock: one thread uses a tree at a time. A class derived from
// the tree (the form's widget tree) appends its words after the current-
// node word and may replace any slot of the method table; a replaced
// FreeNode that frees the node must end in HierFreeNodeBase, which forgets
// the node's handle (one that frees nothing leaves the node and its handle
// as they are).
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"

namespace zav {

constexpr uint64_t HierNodeMarker = 29;

struct THierNamedValue {
  char* name;     // NUL-terminated heap text; null: an unnamed slot, passed over by every lookup
  Variant value;
};
static_assert(sizeof(THierNamedValue) == 32 && offsetof(THierNamedValue, value) == 8);

struct THierNode;

// An entry of a node's mark list. The engine makes none; the form's
// widget tree reads the list (a mark of kind 4 that a node owns itself
// makes it a binary widget node, which stands for a native control).
struct THierMark {
  uint64_t kind;
  THierNode* owner;
  THierMark* next;
};

struct THierNode {
  uint64_t marker;                  // HierNodeMarker
  uint64_t* children;               // record addresses, childCount of them; null when none
  uint64_t namedCount;
  char* name;                       // null: a node without a name
  char* type;                       // free text given when the node was made; null: none
  uint64_t reserved5;
  uint64_t childCount;              // node and value children together
  THierNamedValue* namedValues;     // namedCount of them; null when none
  const BinaryClassDesc* classDesc; // whose value hooks apply to the named values; null: none
  uint64_t reserved9;
  THierNode* parent;                // null for the root
  THierMark* marks;                 // the first entry of the mark list; null when none
};
static_assert(sizeof(THierNode) == 96);
static_assert(offsetof(THierNode, children) == 8 && offsetof(THierNode, namedCount) == 16 &&
              offsetof(THierNode, name) == 24 && offsetof(THierNode, type) == 32 &&
              offsetof(THierNode, childCount) == 48 && offsetof(THierNode, namedValues) == 56 &&
              offsetof(THierNode, classDesc) == 64 && offsetof(THierNode, parent) == 80 &&
              offsetof(THierNode, marks) == 88);

// An anonymous value in a child list: a record of a node's length whose
// leading words are the Variant (its type word is never the node marker).
struct THierValueChild {
  Variant value;
  uint64_t rest[9];
};
static_assert(sizeof(THierValueChild) == sizeof(THierNode));

struct THier;

// The tree's method table; each slot takes the tree first.
struct THierMethods {
  // Told after H_SetValue has assigned a named value (and its written hook
  // ran). The base does nothing and returns the tree.
  THier* (*UpdateValue)(THier* tree, THierNode* node, const char* name, Variant* stored);
  // The descriptor of the tree's script class (B_Hier's for the base).
  const BinaryClassDesc* (*GetClassDesc)(THier* tree);
  // Releases a node with its whole subtree; the flag is handed down.
  void (*FreeNode)(THier* tree, THierNode* node, uint64_t flag);
  // Releases every child of the node a reference names; nonzero when found.
  uint64_t (*ClearNode)(THier* tree, const Variant* ref, uint64_t flag);
  // Unlinks and releases the node a reference names; nonzero when done.
  uint64_t (*RemoveNode)(THier* tree, const Variant* ref);
};

struct THier {
  uint64_t reserved0;
  const THierMethods* methods;
  uint64_t reserved2[3];
  THierNode root;        // marker 29, no name, no type, no parent
  THierNode* current;    // null: the root is the base node
};
static_assert(sizeof(THier) == 144);
static_assert(offsetof(THier, methods) == 8 && offsetof(THier, root) == 40 && offsetof(THier, current) == 136);

// The hooks of a class descriptor (its sixth to eighth words), called as
// read(tree, node, index), written(tree, node, index) and changed(tree,
// node, 2, 0, 0).
using HierValueHook = uint64_t (*)(uint64_t tree, uint64_t node, uint64_t a, uint64_t b, uint64_t c);
constexpr int kHierReadHookWord = 2;     // of BinaryClassDesc::Words3
constexpr int kHierWrittenHookWord = 3;
constexpr int kHierChangedHookWord = 4;

// Forms of the pair list of HierSetNamedValues.
enum : uint64_t {
  kHierPairAddresses = 0,  // a run of addresses of Variants (the arguments of a call)
  kHierPairVariants = 1,   // a run of Variants (the elements of an array)
};

// The results of HierGetNamedValueTyped.
enum : int64_t { kHierNamedAbsent = 0, kHierNamedFound = 1, kHierNamedOtherType = 2 };

// The base method table and the constructor: the constructor writes the
// base table into the tree's second word (a derived class installs its own
// table, calls it, and installs its own again).
extern const THierMethods g_HierMethods;
void THierConstruct(THier* tree);

// The base slots.
THier* HierUpdateValueBase(THier* tree, THierNode* node, const char* name, Variant* stored);
const BinaryClassDesc* HierGetClassDescBase(THier* tree);
void HierFreeNodeBase(THier* tree, THierNode* node, uint64_t flag);
uint64_t HierClearNodeBase(THier* tree, const Variant* ref, uint64_t flag);
uint64_t HierRemoveNodeBase(THier* tree, const Variant* ref);

// The base node: the current node when set, else the root.
THierNode* HierBaseNode(THier* tree);
// The node a handle names in this tree: 0 gives the base node when
// zeroIsBase, else none; any other value must be a live node of the tree.
THierNode* HierNodeOfHandle(THier* tree, uint64_t handle, bool zeroIsBase);
// The node a reference names, or null. *index is set to -1 first and
// takes the node's place in its parent's child array when a path named it.
THierNode* HierResolveNode(THier* tree, const Variant* ref, int64_t* index);
// The text of a string variant ("" when it has no buffer) with its byte
// length, or null for any other type: what names, types and paths read.
const char* HierStringText(const Variant* v, uint64_t* n);
// The node a path text names (see the path rules in hier_tree.cpp).
THierNode* HierResolvePath(THier* tree, const char* path, int64_t* index);

// A new node under parent (type and name copied when given; null leaves
// them absent), appended at the end of its child list. Null when the
// memory could not be had.
THierNode* HierAddNode(THier* tree, THierNode* parent, const char* type, uint64_t typeLength, const char* name,
                       uint64_t nameLength);
// A value child holding a copy of value, appended at the end of the list.
bool HierAddValueChild(THier* tree, THierNode* node, const Variant* value);
// Child number index (unsigned: a negative index finds nothing), or 0.
uint64_t HierChildAt(const THierNode* node, int64_t index);
inline bool HierIsNodeRecord(uint64_t record) {
  return record != 0 && *reinterpret_cast<const uint64_t*>(record) == HierNodeMarker;
}

// Item i of a pair list of that form; null for an address that no value
// has.
const Variant* HierPairItem(const void* list, uint64_t i, uint64_t form);
// Assigns or appends named values from count items alternating name and
// value (a name counts when it is a string); see hier_tree.cpp. 0.
int64_t HierSetNamedValues(THier* tree, THierNode* node, const void* list, uint64_t count, uint64_t form);
// The index of the first named value whose name equals the text exactly
// (whole text, case-sensitive), or -1.
int64_t HierFindNamedExact(const THierNode* node, const char* name);
// Calls a hook of the node's descriptor with a named value's index, when
// the node has a descriptor and it has that hook.
void HierCallValueHook(THier* tree, THierNode* node, int word, uint64_t index);

// Lookups for engine code: names compared whole with letter case ignored.
Variant* HierFindNamedValue(THier* tree, THierNode* node, const char* name);
// Kind 6 takes an int or object value's word, kind 7 a string value as a
// new heap copy of its text (the caller frees it with FreeS).
int64_t HierGetNamedValueTyped(THier* tree, THierNode* node, const char* name, uint64_t* out, uint64_t kind);
int64_t HierGetNamedString(THier* tree, THierNode* node, const char* name, char** out);
int64_t HierGetNamedInt(THier* tree, THierNode* node, const char* name, int64_t* out);
// Appends one named value with a copy of the name and an empty value; its
// index, or -1 when the memory could not be had.
int64_t HierAddNamedSlot(THier* tree, THierNode* node, const char* name);

// The descriptor of B_Hier (name, constructor, no destructor, no hooks,
// the seventeen H_ methods).
const BinaryClassDesc* HierClassDescriptor();

}  // namespace zav
