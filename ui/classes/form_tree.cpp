// The widget tree of a form: the widget-node class (B_Hier's node class
// with UpdateValue, GetClass and FreeNode replaced), the form's own H_Add,
// H_Remove and H_Clear, and the member hooks through which the values
// Left, Top, Width and Height of a node bound to V_Form read and write the
// form's geometry. The other H_ methods are B_Hier's own, run on the
// form's tree (the class's table takes their entries from B_Hier's).
//
// This engine makes no native widgets: H_Add adds no node, FreeNode frees
// nothing (a node taken out of the tree stays allocated, and its handle
// stays valid), and both warn when they meet a binary widget.
#include "text/text.h"
#include "ui/detail/form_internal.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

namespace {

constexpr uint64_t kUpdateValueId = 250;
constexpr uint64_t kFreeNodeId = 251;
constexpr uint64_t kAddId = 252;
constexpr uint64_t kAddArguments = 3;  // parent, item, name

THier* WidgetUpdateValue(THier*, THierNode* node, const char*, Variant*) {
  if (FindBinaryWidgetMark(node) != nullptr)
    WarnNotInNativeUi("V_Form", "UpdateValue of a binary widget node (Node_Calc)", kUpdateValueId);
  return nullptr;
}

const BinaryClassDesc* WidgetGetClass(THier*) { return FormClassDescriptor(); }

void WidgetFreeNode(THier*, THierNode* node, uint64_t) {
  if (FindBinaryWidgetMark(node) != nullptr)
    WarnNotInNativeUi("V_Form", "FreeNode of a binary widget node", kFreeNodeId);
}

const THierMethods kFormWidgetNodeMethods = {
    WidgetUpdateValue, WidgetGetClass, WidgetFreeNode, HierClearNodeBase, HierRemoveNodeBase,
};

// The record field that a value name selects, or null for any other name.
int64_t* GeometryField(FormRecord* record, const char* name) {
  struct Key {
    const char* name;
    int64_t FormRecord::*field;
  };
  static constexpr Key kKeys[] = {
      {"Left", &FormRecord::x}, {"Top", &FormRecord::y}, {"Width", &FormRecord::width}, {"Height", &FormRecord::height}};
  if (record == nullptr || name == nullptr) return nullptr;
  for (const Key& k : kKeys) {
    const char* cursor = name;
    if (g_StrUtil.MatchWord(&cursor, k.name, nullptr) == 1) return &(record->*k.field);
  }
  return nullptr;
}

THierNamedValue* NamedValue(uint64_t node, uint64_t index) {
  auto* n = reinterpret_cast<THierNode*>(node);
  if (n == nullptr || index >= n->namedCount) return nullptr;
  return &n->namedValues[index];
}

// The items of H_Add: the call's own arguments, or the first three
// elements of an array given as the first one (copied under the executive
// semaphore).
struct AddItems {
  Variant values[kAddArguments] = {};
  const Variant* items[kAddArguments] = {};
};

bool TakeAddItems(uint64_t* args, uint64_t count, AddItems* out) {
  const Variant* first = count != 0 ? HierPairItem(&args[4], 0, kHierPairAddresses) : nullptr;
  if (first != nullptr && VariantTypeCode(first) == kTypeArray) {
    TScriptExec* exec = GetCurExec();
    if (exec == nullptr) return false;
    exec->WaitForSemaphore();
    VarrayHeader* h = VarrayHeaderOfNumber(first->value);
    const bool whole = h != nullptr && h->ArrNum >= kAddArguments;
    if (whole) {
      const Variant* cells = VarrayCells(h);
      for (uint64_t i = 0; i < kAddArguments; ++i) out->values[i] = cells[i];
    }
    (void)exec->SetSemaphore();
    if (!whole) return false;
    for (uint64_t i = 0; i < kAddArguments; ++i) out->items[i] = &out->values[i];
    return true;
  }
  if (count < kAddArguments) return false;
  for (uint64_t i = 0; i < kAddArguments; ++i) out->items[i] = HierPairItem(&args[4], i, kHierPairAddresses);
  return out->items[1] != nullptr && out->items[2] != nullptr;
}

}  // namespace

namespace ui_detail {

void FormWidgetNodeInit(FormObject* object) {
  object->tree.methods = &kFormWidgetNodeMethods;
  THierConstruct(&object->tree);
  object->tree.methods = &kFormWidgetNodeMethods;
}

uint64_t FormGetMember(uint64_t tree, uint64_t node, uint64_t index, uint64_t, uint64_t) {
  THierNamedValue* v = NamedValue(node, index);
  int64_t* field = v != nullptr ? GeometryField(reinterpret_cast<FormObject*>(tree)->formRecord, v->name) : nullptr;
  if (field != nullptr) v->value.value = static_cast<uint64_t>(*field);
  return 0;
}

uint64_t FormSetMember(uint64_t tree, uint64_t node, uint64_t index, uint64_t, uint64_t) {
  const THierNamedValue* v = NamedValue(node, index);
  int64_t* field = v != nullptr ? GeometryField(reinterpret_cast<FormObject*>(tree)->formRecord, v->name) : nullptr;
  if (field != nullptr) *field = static_cast<int64_t>(v->value.value);
  return 0;
}

}  // namespace ui_detail

extern "C" {

ZAV_ENTRY int64_t Form_H_Add(uint64_t* args, uint64_t count, uint64_t* result) {
  SetResult(result, 0);
  FormObject* object = FormObjectOf(args);
  if (object == nullptr) return 0;
  object->ownerRef = CallObject(args);
  AddItems items;
  if (!TakeAddItems(args, count, &items)) return 0;
  const Variant* item = items.items[1];
  const uint64_t type = VariantTypeCode(item);
  if (type != kTypeObject && type != kTypeString) return 0;
  bool binaryWidget = false;
  if (type == kTypeObject) {
    const auto* body = reinterpret_cast<const uint64_t*>(item->value);
    if (body == nullptr || body[0] == 0) return 0;
    TScriptExec* exec = GetCurExec();
    if (exec == nullptr) return 0;
    exec->WaitForSemaphore();
    ObjEntry* entry = exec->GetObject(body[0] - 1);
    if (entry != &ExecEmptyObjEntry) ++entry->RefNum;
    binaryWidget = body[2] != 0;  // the native part a built-in class's object carries
    (void)exec->SetSemaphore();
  }
  if (VariantTypeCode(items.items[2]) != kTypeString) return 0;
  if (binaryWidget) WarnNotInNativeUi("V_Form", "H_Add of a binary widget (WIN_CONTROL node)", kAddId);
  return 0;
}

ZAV_ENTRY int64_t Form_H_Remove(uint64_t* args, uint64_t, uint64_t*) {
  FormObject* object = FormObjectOf(args);
  if (object != nullptr)
    (void)object->tree.methods->RemoveNode(&object->tree, reinterpret_cast<const Variant*>(args[4]));
  return 0;
}

ZAV_ENTRY int64_t Form_H_Clear(uint64_t* args, uint64_t, uint64_t*) {
  FormObject* object = FormObjectOf(args);
  if (object != nullptr)
    (void)object->tree.methods->ClearNode(&object->tree, reinterpret_cast<const Variant*>(args[4]), 1);
  return 0;
}

}  // extern "C"

}  // namespace zav
