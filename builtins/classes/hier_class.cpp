// The script class B_Hier: the seventeen H_ methods over the tree of the
// object's private record (a THier, hier.h). The form class calls the same
// entries with its own record, which derives from THier.
//
// Node arguments: an int is a handle (for H_GetParent, H_GetNode,
// H_IsValue, H_GetValueI and H_AddValue 0 names the base node; for the
// name and type methods 0 fails), a variant is a reference (an int a
// handle, 0 the base node; a string a path). Every int method stores its
// result and returns it; a failure is 0 and changes nothing. Indexes are
// compared unsigned with the child count, so a negative index finds
// nothing.
//
// H_Add and H_Set take name/value pairs after their fixed arguments, or,
// when the first argument is an array, everything from the array's
// elements. A call with fewer arguments (or elements) than the fixed ones
// (three for H_Add, one for H_Set) does nothing and gives 0.
#include "builtins/classes/hier.h"
#include "exec/builtin_frame.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kAddFixed = 3;  // parent, type, name
constexpr uint64_t kSetFixed = 1;  // the node

THier* TreeOf(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  return object != nullptr ? reinterpret_cast<THier*>(object[2]) : nullptr;
}

int64_t ArgInt(uint64_t* args, int i) { return static_cast<int64_t>(args[4 + i]); }
const Variant* ArgVariant(uint64_t* args, int i) { return reinterpret_cast<const Variant*>(args[4 + i]); }
Variant* ArgVariantOut(uint64_t* args, int i) { return reinterpret_cast<Variant*>(args[4 + i]); }
StringSlot* ArgString(uint64_t* args, int i) { return reinterpret_cast<StringSlot*>(args[4 + i]); }

int64_t Answer(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
  return value;
}

// The text of a string argument ("" without a buffer) and its length.
const char* SlotText(const StringSlot* s, uint64_t* n) {
  if (s == nullptr) return nullptr;
  if (StrNoBuffer(SlotBuffer(s))) {
    *n = 0;
    return "";
  }
  *n = SlotLength(s);
  return reinterpret_cast<const char*>(SlotBuffer(s));
}

void StoreText(StringSlot* out, const char* text) {
  BuiltinStoreString(out, text != nullptr ? text : "", text != nullptr ? g_StrUtil.StrLen(text) : 0);
}

// The arguments of H_Add and H_Set after the first: either the call's
// own (addresses of Variants) or, when the first argument is an array,
// that array's elements (a run of Variants). The array's header is read
// under the executive semaphore, its elements after it is given back.
struct CallItems {
  const void* list = nullptr;
  uint64_t count = 0;  // items, the first (fixed) ones included
  uint64_t form = kHierPairAddresses;

  const Variant* At(uint64_t i) const {
    return i < count ? HierPairItem(list, i, form) : nullptr;
  }
  // The list from item `first` on, in the form HierSetNamedValues reads.
  const void* From(uint64_t first) const {
    if (form == kHierPairVariants) return static_cast<const Variant*>(list) + first;
    return static_cast<const uint64_t*>(list) + first;
  }
};

CallItems ItemsOf(uint64_t* args, uint64_t count) {
  CallItems items{&args[4], count, kHierPairAddresses};
  const Variant* first = items.At(0);
  if (first == nullptr || VariantTypeCode(first) != kTypeArray) return items;
  items.form = kHierPairVariants;
  items.list = nullptr;
  items.count = 0;
  TScriptExec* exec = GetCurExec();
  ExecSemScope scope{};
  if (exec != nullptr) scope = ExecSemEnter(exec, false, true);
  VarrayHeader* h = VarrayHeaderOfNumber(first->value);
  if (h != nullptr) {
    items.list = VarrayCells(h);
    items.count = h->ArrNum;
  }
  if (exec != nullptr) ExecSemLeave(exec, scope);
  return items;
}

// ---- Nodes by handle --------------------------------------------------------------

ZAV_ENTRY int64_t Hier_Get(uint64_t* args, uint64_t, uint64_t* result) {
  uint64_t n = 0;
  int64_t index = -1;
  const char* path = SlotText(ArgString(args, 0), &n);
  return Answer(result, reinterpret_cast<int64_t>(HierResolvePath(TreeOf(args), path, &index)));
}

ZAV_ENTRY int64_t Hier_GetParent(uint64_t* args, uint64_t, uint64_t* result) {
  const THierNode* node = HierNodeOfHandle(TreeOf(args), ArgInt(args, 0), true);
  return Answer(result, node != nullptr ? reinterpret_cast<int64_t>(node->parent) : 0);
}

ZAV_ENTRY int64_t Hier_GetNode(uint64_t* args, uint64_t, uint64_t* result) {
  const uint64_t child = HierChildAt(HierNodeOfHandle(TreeOf(args), ArgInt(args, 0), true), ArgInt(args, 1));
  return Answer(result, HierIsNodeRecord(child) ? static_cast<int64_t>(child) : 0);
}

ZAV_ENTRY int64_t Hier_IsValue(uint64_t* args, uint64_t, uint64_t* result) {
  const uint64_t child = HierChildAt(HierNodeOfHandle(TreeOf(args), ArgInt(args, 0), true), ArgInt(args, 1));
  return Answer(result, child != 0 && !HierIsNodeRecord(child) ? 1 : 0);
}

ZAV_ENTRY int64_t Hier_GetValueI(uint64_t* args, uint64_t, uint64_t* result) {
  const uint64_t child = HierChildAt(HierNodeOfHandle(TreeOf(args), ArgInt(args, 0), true), ArgInt(args, 1));
  Variant* out = ArgVariantOut(args, 2);
  if (child == 0 || HierIsNodeRecord(child) || out == nullptr) return Answer(result, 0);
  (void)ExecEq_Variant(out, &reinterpret_cast<const THierValueChild*>(child)->value);
  return Answer(result, 1);
}

ZAV_ENTRY int64_t Hier_AddValue(uint64_t* args, uint64_t, uint64_t* result) {
  THier* tree = TreeOf(args);
  THierNode* node = HierNodeOfHandle(tree, ArgInt(args, 0), true);
  const Variant* value = ArgVariant(args, 1);
  if (node == nullptr || value == nullptr) return Answer(result, 0);
  return Answer(result, HierAddValueChild(tree, node, value) ? 1 : 0);
}

// ---- Names and types --------------------------------------------------------------

ZAV_ENTRY int64_t Hier_GetNodeName(uint64_t* args, uint64_t, uint64_t* result) {
  const uint64_t child = HierChildAt(HierNodeOfHandle(TreeOf(args), ArgInt(args, 0), false), ArgInt(args, 1));
  if (!HierIsNodeRecord(child)) return Answer(result, 0);
  if (result != nullptr) StoreText(reinterpret_cast<StringSlot*>(result), reinterpret_cast<THierNode*>(child)->name);
  return 0;
}

namespace {

// The name or the type (text) of the node a handle names into the string
// argument: 1, or 0 for no node or no argument.
int64_t StoreCurNodeText(uint64_t* args, uint64_t* result, char* THierNode::*text) {
  const THierNode* node = HierNodeOfHandle(TreeOf(args), ArgInt(args, 0), false);
  StringSlot* out = ArgString(args, 1);
  if (node == nullptr || out == nullptr) return Answer(result, 0);
  StoreText(out, node->*text);
  return Answer(result, 1);
}

}  // namespace

ZAV_ENTRY int64_t Hier_GetCurNodeName(uint64_t* args, uint64_t, uint64_t* result) {
  return StoreCurNodeText(args, result, &THierNode::name);
}

ZAV_ENTRY int64_t Hier_GetCurNodeType(uint64_t* args, uint64_t, uint64_t* result) {
  return StoreCurNodeText(args, result, &THierNode::type);
}

// A name without a text (no buffer) leaves the name as it is.
ZAV_ENTRY int64_t Hier_SetCurNodeName(uint64_t* args, uint64_t, uint64_t* result) {
  THierNode* node = HierNodeOfHandle(TreeOf(args), ArgInt(args, 0), false);
  const StringSlot* name = ArgString(args, 1);
  if (node == nullptr || name == nullptr) return Answer(result, 0);
  if (!StrNoBuffer(SlotBuffer(name))) {
    const uint64_t n = SlotLength(name);
    auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
    if (copy == nullptr) return Answer(result, 0);
    CopyBytes(copy, reinterpret_cast<const char*>(SlotBuffer(name)), n);
    copy[n] = 0;
    if (node->name != nullptr) (void)FreeS(node->name);  // a release: nothing to act on
    node->name = copy;
  }
  return Answer(result, 1);
}

// ---- Nodes by reference -------------------------------------------------------------

ZAV_ENTRY int64_t Hier_GetValueCount(uint64_t* args, uint64_t, uint64_t* result) {
  int64_t index = -1;
  const THierNode* node = HierResolveNode(TreeOf(args), ArgVariant(args, 0), &index);
  return Answer(result, node != nullptr ? static_cast<int64_t>(node->childCount) : 0);
}

ZAV_ENTRY int64_t Hier_Add(uint64_t* args, uint64_t count, uint64_t* result) {
  THier* tree = TreeOf(args);
  const CallItems items = ItemsOf(args, count);
  if (tree == nullptr || items.count < kAddFixed) return Answer(result, 0);
  int64_t index = -1;
  THierNode* parent = HierResolveNode(tree, items.At(0), &index);
  if (parent == nullptr) return Answer(result, 0);
  uint64_t typeLength = 0;
  uint64_t nameLength = 0;
  const char* type = HierStringText(items.At(1), &typeLength);
  const char* name = HierStringText(items.At(2), &nameLength);
  THierNode* node = HierAddNode(tree, parent, type, typeLength, name, nameLength);
  if (node == nullptr) return Answer(result, 0);
  (void)HierSetNamedValues(tree, node, items.From(kAddFixed), items.count - kAddFixed, items.form);
  return Answer(result, reinterpret_cast<int64_t>(node));
}

ZAV_ENTRY int64_t Hier_Set(uint64_t* args, uint64_t count, uint64_t* result) {
  THier* tree = TreeOf(args);
  const CallItems items = ItemsOf(args, count);
  if (tree == nullptr || items.count < kSetFixed) return Answer(result, 0);
  const Variant* ref = items.At(0);
  if (ref != nullptr && VariantTypeCode(ref) == kTypeInt && ref->value == 0)
    HierBaseNode(tree)->classDesc = tree->methods->GetClassDesc(tree);
  int64_t index = -1;
  THierNode* node = HierResolveNode(tree, ref, &index);
  if (node == nullptr) return Answer(result, 0);
  (void)HierSetNamedValues(tree, node, items.From(kSetFixed), items.count - kSetFixed, items.form);
  return Answer(result, 1);
}

ZAV_ENTRY int64_t Hier_SetValue(uint64_t* args, uint64_t, uint64_t* result) {
  THier* tree = TreeOf(args);
  int64_t index = -1;
  THierNode* node = HierResolveNode(tree, ArgVariant(args, 0), &index);
  uint64_t n = 0;
  const char* name = SlotText(ArgString(args, 1), &n);
  const Variant* value = ArgVariant(args, 2);
  const int64_t at = HierFindNamedExact(node, name);
  if (at < 0 || value == nullptr) return Answer(result, 0);
  (void)ExecEq_Variant(&node->namedValues[at].value, value);
  HierCallValueHook(tree, node, kHierWrittenHookWord, static_cast<uint64_t>(at));
  (void)tree->methods->UpdateValue(tree, node, name, &node->namedValues[at].value);
  return Answer(result, 1);
}

ZAV_ENTRY int64_t Hier_GetValue(uint64_t* args, uint64_t, uint64_t* result) {
  THier* tree = TreeOf(args);
  int64_t index = -1;
  THierNode* node = HierResolveNode(tree, ArgVariant(args, 0), &index);
  uint64_t n = 0;
  const char* name = SlotText(ArgString(args, 1), &n);
  Variant* out = ArgVariantOut(args, 2);
  const int64_t at = HierFindNamedExact(node, name);
  if (at < 0 || out == nullptr) return Answer(result, 0);
  HierCallValueHook(tree, node, kHierReadHookWord, static_cast<uint64_t>(at));
  (void)ExecEq_Variant(out, &node->namedValues[at].value);
  return Answer(result, 1);
}

ZAV_ENTRY int64_t Hier_Clear(uint64_t* args, uint64_t, uint64_t* result) {
  THier* tree = TreeOf(args);
  if (tree == nullptr) return Answer(result, 0);
  return Answer(result, tree->methods->ClearNode(tree, ArgVariant(args, 0), 1) != 0 ? 1 : 0);
}

ZAV_ENTRY int64_t Hier_Remove(uint64_t* args, uint64_t, uint64_t* result) {
  THier* tree = TreeOf(args);
  if (tree == nullptr) return Answer(result, 0);
  return Answer(result, tree->methods->RemoveNode(tree, ArgVariant(args, 0)) != 0 ? 1 : 0);
}

#define HIER_METHOD(line, entry) reinterpret_cast<uint64_t>(line), reinterpret_cast<uint64_t>(&entry)
const uint64_t kHierMethods[] = {
    HIER_METHOD("int H_Get string ptr", Hier_Get),
    HIER_METHOD("int H_AddValue int variant ptr", Hier_AddValue),
    HIER_METHOD("string H_GetNodeName int int", Hier_GetNodeName),
    HIER_METHOD("int H_GetCurNodeName int string ptr", Hier_GetCurNodeName),
    HIER_METHOD("int H_SetCurNodeName int string ptr", Hier_SetCurNodeName),
    HIER_METHOD("int H_GetCurNodeType int string ptr", Hier_GetCurNodeType),
    HIER_METHOD("int H_Add variant ptr ... ptr", Hier_Add),
    HIER_METHOD("int H_Remove variant ptr", Hier_Remove),
    HIER_METHOD("int H_Clear variant ptr", Hier_Clear),
    HIER_METHOD("int H_Set variant ptr ... ptr", Hier_Set),
    HIER_METHOD("int H_IsValue int int", Hier_IsValue),
    HIER_METHOD("int H_GetParent int", Hier_GetParent),
    HIER_METHOD("int H_GetNode int int", Hier_GetNode),
    HIER_METHOD("int H_GetValueCount variant ptr", Hier_GetValueCount),
    HIER_METHOD("int H_GetValueI int int variant ptr", Hier_GetValueI),
    HIER_METHOD("int H_GetValue variant ptr string ptr variant ptr", Hier_GetValue),
    HIER_METHOD("int H_SetValue variant ptr string ptr variant ptr", Hier_SetValue),
    0,
    0,
};
#undef HIER_METHOD

// A zero-filled tree with the base method table and the root's marker.
uint64_t HierConstruct() {
  auto* tree = static_cast<THier*>(AllocSFill(sizeof(THier), 0));
  if (tree == nullptr) return 0;
  THierConstruct(tree);
  tree->root.marker = HierNodeMarker;
  return reinterpret_cast<uint64_t>(tree);
}

}  // namespace

const BinaryClassDesc* HierClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "B_Hier";
    d.Constructor = reinterpret_cast<uint64_t>(&HierConstruct);
    d.Methods = kHierMethods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
