// The hierarchical tree engine (hier.h): nodes, value children and named
// values, paths and handles, the batch assignment of named values and the
// release of subtrees.
//
// Path rules. A path is "HMain" alone (the base node) or "HMain" followed
// by segments, each after a full stop. "HMain" is matched exactly and must
// be followed by a full stop or the end of the text. Each segment names the
// first node child (value children and nodes without a name are passed
// over) whose name equals it byte for byte; a segment that matches no child
// names no node. There are no escapes: a node whose name holds a full stop
// is reached only by its handle. An empty segment matches only a child
// whose name is the empty text. Resolution never creates a node.
//
// Handles are node addresses. Every node the engine makes is recorded with
// its tree in a process-wide map until it is released, so a handle is
// followed only when it is the tree's root, its current node or one of its
// recorded nodes.
#include <cstring>

#include "builtins/classes/address_map.h"
#include "builtins/classes/hier.h"
#include "exec/builtin_frame.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

builtins_detail::AddressMap g_LiveNodes;  // node address -> its tree

constexpr const char* kRootWord = "HMain";
constexpr const char* kRootWordDelims = ".\\0";   // a full stop or the end after "HMain"
constexpr const char* kFoldedNameDelims = "\\0\\C";

const Variant kEmptyVariant{0, 0, 0};

// A heap copy of n bytes of text with a NUL after them.
char* CopyText(const char* text, uint64_t n) {
  auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  if (copy == nullptr) return nullptr;
  if (n != 0) CopyBytes(copy, text, n);
  copy[n] = 0;
  return copy;
}

void FreeText(char* text) {
  if (text != nullptr) (void)FreeS(text);  // a release: nothing to act on
}

// A new array of length entries holding the first keep entries of old, the
// rest zero; null for length 0.
template <class T>
T* Resized(const T* old, uint64_t keep, uint64_t length) {
  if (length == 0) return nullptr;
  auto* grown = static_cast<T*>(AllocSFill(static_cast<int64_t>(length * sizeof(T)), 0));
  if (grown != nullptr && keep != 0) CopyBytes(grown, old, keep * sizeof(T));
  return grown;
}

template <class T>
void FreeArray(T* array) {
  if (array != nullptr) (void)FreeS(array);  // a release: nothing to act on
}

// Releases what a variant holds through the variant assignment.
void ClearVariant(Variant* v) {
  if (VariantTypeCode(v) != kTypeEmpty) (void)ExecEq_Variant(v, &kEmptyVariant);
}

bool AppendChild(THierNode* node, uint64_t record) {
  uint64_t* grown = Resized(node->children, node->childCount, node->childCount + 1);
  if (grown == nullptr) return false;
  grown[node->childCount] = record;
  FreeArray(node->children);
  node->children = grown;
  ++node->childCount;
  return true;
}

// A named-value array of length entries holding the old entries. A string
// value's text records the word that owns it, so the moved values take
// their texts over; the old array is released.
THierNamedValue* GrowNamedValues(THierNode* node, uint64_t length) {
  THierNamedValue* old = node->namedValues;
  THierNamedValue* grown = Resized(old, node->namedCount, length);
  if (grown == nullptr) return nullptr;
  for (uint64_t i = 0; i < node->namedCount; ++i) {
    Variant& v = grown[i].value;
    if (VariantTypeCode(&v) == kTypeString && !StrNoBuffer(v.value2)) (void)MoveCh(&old[i].value.value2, &v.value2);
  }
  FreeArray(old);
  node->namedValues = grown;
  node->namedCount = length;
  return grown;
}

// Releases one child record of a list: a node through the tree's own
// FreeNode slot (so a derived tree sees every node), a value child with its
// value cleared.
void ReleaseChild(THier* tree, uint64_t record, uint64_t flag) {
  if (HierIsNodeRecord(record)) {
    tree->methods->FreeNode(tree, reinterpret_cast<THierNode*>(record), flag);
    return;
  }
  auto* child = reinterpret_cast<THierValueChild*>(record);
  ClearVariant(&child->value);
  (void)FreeS(child);  // a release: nothing to act on
}

void AssignFrom(Variant* target, const Variant* source) {
  (void)ExecEq_Variant(target, source != nullptr ? source : &kEmptyVariant);
}

}  // namespace

const char* HierStringText(const Variant* v, uint64_t* n) {
  if (v == nullptr || VariantTypeCode(v) != kTypeString) return nullptr;
  if (StrNoBuffer(v->value2)) {
    *n = 0;
    return "";
  }
  *n = v->value;
  return reinterpret_cast<const char*>(v->value2);
}

const Variant* HierPairItem(const void* list, uint64_t i, uint64_t form) {
  if (form == kHierPairVariants) return static_cast<const Variant*>(list) + i;
  const uint64_t address = static_cast<const uint64_t*>(list)[i];
  return address >= kBuiltinAddressFloor ? reinterpret_cast<const Variant*>(address) : nullptr;
}

const THierMethods g_HierMethods = {
    HierUpdateValueBase, HierGetClassDescBase, HierFreeNodeBase, HierClearNodeBase, HierRemoveNodeBase,
};

void THierConstruct(THier* tree) { tree->methods = &g_HierMethods; }

THier* HierUpdateValueBase(THier* tree, THierNode*, const char*, Variant*) { return tree; }

const BinaryClassDesc* HierGetClassDescBase(THier*) { return HierClassDescriptor(); }

THierNode* HierBaseNode(THier* tree) { return tree->current != nullptr ? tree->current : &tree->root; }

THierNode* HierNodeOfHandle(THier* tree, uint64_t handle, bool zeroIsBase) {
  if (tree == nullptr) return nullptr;
  if (handle == 0) return zeroIsBase ? HierBaseNode(tree) : nullptr;
  auto* node = reinterpret_cast<THierNode*>(handle);
  if (node == &tree->root || node == tree->current) return node;
  return g_LiveNodes.Get(handle) == reinterpret_cast<uint64_t>(tree) ? node : nullptr;
}

THierNode* HierResolvePath(THier* tree, const char* path, int64_t* index) {
  *index = -1;
  if (tree == nullptr || path == nullptr) return nullptr;
  const char* cursor = path;
  // 1. "HMain", then a full stop or the end.
  if (g_StrUtil.MatchWord(&cursor, kRootWord, kRootWordDelims) != 1) return nullptr;
  THierNode* at = HierBaseNode(tree);
  // 2. "HMain" alone.
  if (*cursor == 0) return at;
  // 3. One segment after each full stop.
  const char* segment = cursor + 1;
  for (;;) {
    const char* end = segment;
    while (*end != 0 && *end != '.') ++end;
    const auto n = static_cast<uint64_t>(end - segment);
    THierNode* found = nullptr;
    for (uint64_t i = 0; i < at->childCount; ++i) {
      if (!HierIsNodeRecord(at->children[i])) continue;
      auto* child = reinterpret_cast<THierNode*>(at->children[i]);
      if (child->name == nullptr || std::strlen(child->name) != n || std::memcmp(child->name, segment, n) != 0)
        continue;
      found = child;
      *index = static_cast<int64_t>(i);
      break;
    }
    if (found == nullptr) {
      *index = -1;
      return nullptr;
    }
    at = found;
    if (*end == 0) return at;
    segment = end + 1;
  }
}

THierNode* HierResolveNode(THier* tree, const Variant* ref, int64_t* index) {
  *index = -1;
  if (tree == nullptr || ref == nullptr) return nullptr;
  const uint64_t type = VariantTypeCode(ref);
  if (type == kTypeInt) return HierNodeOfHandle(tree, ref->value, true);
  uint64_t n = 0;
  if (type == kTypeString) return HierResolvePath(tree, HierStringText(ref, &n), index);
  return nullptr;
}

THierNode* HierAddNode(THier* tree, THierNode* parent, const char* type, uint64_t typeLength, const char* name,
                       uint64_t nameLength) {
  auto* node = static_cast<THierNode*>(AllocSFill(sizeof(THierNode), 0));
  if (node == nullptr) return nullptr;
  node->marker = HierNodeMarker;
  node->parent = parent;
  if (type != nullptr) node->type = CopyText(type, typeLength);
  if (name != nullptr) node->name = CopyText(name, nameLength);
  if (!g_LiveNodes.Put(reinterpret_cast<uint64_t>(node), reinterpret_cast<uint64_t>(tree)) ||
      !AppendChild(parent, reinterpret_cast<uint64_t>(node))) {
    g_LiveNodes.Remove(reinterpret_cast<uint64_t>(node));
    FreeText(node->type);
    FreeText(node->name);
    (void)FreeS(node);  // a release: nothing to act on
    return nullptr;
  }
  return node;
}

bool HierAddValueChild(THier*, THierNode* node, const Variant* value) {
  auto* child = static_cast<THierValueChild*>(AllocSFill(sizeof(THierValueChild), 0));
  if (child == nullptr) return false;
  AssignFrom(&child->value, value);
  if (AppendChild(node, reinterpret_cast<uint64_t>(child))) return true;
  ClearVariant(&child->value);
  (void)FreeS(child);  // a release: nothing to act on
  return false;
}

uint64_t HierChildAt(const THierNode* node, int64_t index) {
  if (node == nullptr || static_cast<uint64_t>(index) >= node->childCount) return 0;
  return node->children[index];
}

// FreeNode: 1. every child released in order (nodes through the table's
// own slot, values cleared); 2. the child array; 3. every named value's
// name and value; 4. the named-value array, the node's texts and the node.
// The root is part of the tree object and is never released.
void HierFreeNodeBase(THier* tree, THierNode* node, uint64_t flag) {
  if (node == nullptr || node == &tree->root) return;
  g_LiveNodes.Remove(reinterpret_cast<uint64_t>(node));
  for (uint64_t i = 0; i < node->childCount; ++i) ReleaseChild(tree, node->children[i], flag);
  if (node->childCount != 0) FreeArray(node->children);
  for (uint64_t i = 0; i < node->namedCount; ++i) {
    FreeText(node->namedValues[i].name);
    ClearVariant(&node->namedValues[i].value);
  }
  FreeArray(node->namedValues);
  FreeText(node->name);
  FreeText(node->type);
  (void)FreeS(node);  // a release: nothing to act on
}

uint64_t HierClearNodeBase(THier* tree, const Variant* ref, uint64_t flag) {
  int64_t index = -1;
  THierNode* node = HierResolveNode(tree, ref, &index);
  if (node == nullptr) return 0;
  uint64_t* children = node->children;
  const uint64_t count = node->childCount;
  for (uint64_t i = 0; i < count; ++i) ReleaseChild(tree, children[i], flag);
  node->childCount = 0;
  FreeArray(children);
  node->children = nullptr;
  return 1;
}

// RemoveNode: 1. resolve (with the index a path gives); the root is never
// removed; 2. a handle's node is looked for among its parent's children;
// 3. the parent's array one shorter; 4. the node released with flag 0.
uint64_t HierRemoveNodeBase(THier* tree, const Variant* ref) {
  int64_t index = -1;
  THierNode* node = HierResolveNode(tree, ref, &index);
  if (node == nullptr || node->parent == nullptr) return 0;
  THierNode* parent = node->parent;
  if (index < 0 || HierChildAt(parent, index) != reinterpret_cast<uint64_t>(node)) {
    index = -1;
    for (uint64_t i = 0; i < parent->childCount; ++i) {
      if (parent->children[i] == reinterpret_cast<uint64_t>(node)) {
        index = static_cast<int64_t>(i);
        break;
      }
    }
    if (index < 0) return 0;
  }
  const auto at = static_cast<uint64_t>(index);
  const uint64_t length = parent->childCount - 1;
  uint64_t* shorter = Resized(parent->children, at, length);
  if (length != 0 && shorter == nullptr) return 0;
  if (at < length) CopyBytes(shorter + at, parent->children + at + 1, (length - at) * sizeof(uint64_t));
  FreeArray(parent->children);
  parent->children = shorter;
  parent->childCount = length;
  tree->methods->FreeNode(tree, node, 0);
  return 1;
}

void HierCallValueHook(THier* tree, THierNode* node, int word, uint64_t index) {
  const BinaryClassDesc* desc = node->classDesc;
  if (desc == nullptr || desc->Words3[word] == 0) return;
  (void)reinterpret_cast<HierValueHook>(desc->Words3[word])(reinterpret_cast<uint64_t>(tree),
                                                            reinterpret_cast<uint64_t>(node), index, 0, 0);
}

int64_t HierFindNamedExact(const THierNode* node, const char* name) {
  if (node == nullptr || name == nullptr) return -1;
  for (uint64_t i = 0; i < node->namedCount; ++i) {
    const char* stored = node->namedValues[i].name;
    if (stored != nullptr && g_StrUtil.MatchWord(&stored, name, nullptr) == 1) return static_cast<int64_t>(i);
  }
  return -1;
}

// The batch assignment. Items go in pairs (name, value); a name counts
// only when it is a string, and a trailing name without a value takes no
// part.
//  1.-2. A pair whose name equals an existing named value's (exactly) is
//        assigned there, and the written hook is told its index.
//  3.    When every pair matched, the changed hook runs and that is all.
//  4.    Otherwise the array grows by the unmatched pairs (a node without
//        one starts with exactly those).
//  5.    The unmatched pairs are appended in order, each name copied, each
//        value assigned and the written hook told its index; a pair whose
//        name is no string leaves an unnamed, empty slot.
//  6.    The changed hook runs once.
int64_t HierSetNamedValues(THier* tree, THierNode* node, const void* list, uint64_t count, uint64_t form) {
  const uint64_t pairs = count / 2;
  uint8_t* matched = pairs != 0 ? static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(pairs), 0)) : nullptr;
  if (pairs != 0 && matched == nullptr) return 0;
  uint64_t unmatched = 0;
  for (uint64_t k = 0; k < pairs; ++k) {
    uint64_t n = 0;
    const char* name = node->namedValues != nullptr ? HierStringText(HierPairItem(list, 2 * k, form), &n) : nullptr;
    const int64_t at = HierFindNamedExact(node, name);
    if (at < 0) {
      ++unmatched;
      continue;
    }
    matched[k] = 1;
    AssignFrom(&node->namedValues[at].value, HierPairItem(list, 2 * k + 1, form));
    HierCallValueHook(tree, node, kHierWrittenHookWord, static_cast<uint64_t>(at));
  }
  if (unmatched != 0) {
    uint64_t next = node->namedCount;
    if (GrowNamedValues(node, node->namedCount + unmatched) != nullptr) {
      for (uint64_t k = 0; k < pairs; ++k) {
        if (matched[k] != 0) continue;
        uint64_t n = 0;
        const char* name = HierStringText(HierPairItem(list, 2 * k, form), &n);
        THierNamedValue& slot = node->namedValues[next];
        if (name != nullptr) {
          slot.name = CopyText(name, n);
          AssignFrom(&slot.value, HierPairItem(list, 2 * k + 1, form));
        }
        HierCallValueHook(tree, node, kHierWrittenHookWord, next);
        ++next;
      }
    }
  }
  const BinaryClassDesc* desc = node->classDesc;
  if (desc != nullptr && desc->Words3[kHierChangedHookWord] != 0) {
    (void)reinterpret_cast<HierValueHook>(desc->Words3[kHierChangedHookWord])(
        reinterpret_cast<uint64_t>(tree), reinterpret_cast<uint64_t>(node), 2, 0, 0);
  }
  if (matched != nullptr) (void)FreeS(matched);  // a release: nothing to act on
  return 0;
}

Variant* HierFindNamedValue(THier*, THierNode* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (uint64_t i = 0; i < node->namedCount; ++i) {
    const char* stored = node->namedValues[i].name;
    if (stored != nullptr && g_StrUtil.MatchWord(&stored, name, kFoldedNameDelims) == 1)
      return &node->namedValues[i].value;
  }
  return nullptr;
}

int64_t HierGetNamedValueTyped(THier* tree, THierNode* node, const char* name, uint64_t* out, uint64_t kind) {
  const Variant* v = HierFindNamedValue(tree, node, name);
  if (v == nullptr) return kHierNamedAbsent;
  const uint64_t type = VariantTypeCode(v);
  if (kind == kTypeInt && (type == kTypeInt || type == kTypeObject)) {
    *out = v->value;
    return kHierNamedFound;
  }
  if (kind == kTypeString && type == kTypeString) {
    uint64_t n = 0;
    const char* text = HierStringText(v, &n);
    char* copy = CopyText(text, n);
    if (copy == nullptr) return kHierNamedAbsent;
    *out = reinterpret_cast<uint64_t>(copy);
    return kHierNamedFound;
  }
  return kHierNamedOtherType;
}

int64_t HierGetNamedString(THier* tree, THierNode* node, const char* name, char** out) {
  return HierGetNamedValueTyped(tree, node, name, reinterpret_cast<uint64_t*>(out), kTypeString);
}

int64_t HierGetNamedInt(THier* tree, THierNode* node, const char* name, int64_t* out) {
  return HierGetNamedValueTyped(tree, node, name, reinterpret_cast<uint64_t*>(out), kTypeInt);
}

int64_t HierAddNamedSlot(THier*, THierNode* node, const char* name) {
  if (node == nullptr) return -1;
  char* copy = name != nullptr ? CopyText(name, g_StrUtil.StrLen(name)) : nullptr;
  if (name != nullptr && copy == nullptr) return -1;
  const uint64_t index = node->namedCount;
  if (GrowNamedValues(node, index + 1) == nullptr) {
    FreeText(copy);
    return -1;
  }
  node->namedValues[index].name = copy;
  return static_cast<int64_t>(index);
}

}  // namespace zav
