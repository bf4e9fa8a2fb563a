// The size pass of the variant packer, the class list it builds and the
// object hooks that it shares with the writer and the reader.
//
// The pass walks the value depth first (array elements in order, an
// object's class before its members, members in table order) and adds each
// cell's bytes to the total; it registers the class of every non-null
// object it meets and asks the object's PrepareToSend for the bytes its
// DoSend will write. A class's hook area is the largest any of its objects
// asked for in the pass, and every object of the class gets that much, so
// the total always covers what the writer then writes.
#include "persist/detail/pack_internal.h"

namespace zav::pack {
namespace {

constexpr uint64_t kValueCellBytes = 8;     // the type word
constexpr uint64_t kTripleCellBytes = 32;   // type and three components
constexpr uint64_t kScalarCellBytes = 24;   // type and the two value words
constexpr uint64_t kTextFieldBytes = 9;     // length word and the zero byte
constexpr uint64_t kArrayCellBytes = 24;    // type, count, key count
constexpr uint64_t kKeyEntryBytes = 17;     // length, zero byte, element word
constexpr uint64_t kClassEntryBytes = 25;   // index, length, zero byte, member count
constexpr uint64_t kMemberEntryBytes = 33;  // length, zero byte, number, reserved, type
constexpr uint64_t kObjectCellBytes = 16;   // class index, hook size
constexpr uint64_t kNullObjectBytes = 8;
constexpr uint64_t kMemberNumberBytes = 8;

thread_local uint64_t t_Depth = 0;  // levels of the calling thread's walk

// One level deeper for the walk of this thread; false past the limit.
struct DepthGuard {
  bool ok;
  DepthGuard() : ok(++t_Depth <= kPackMaxDepth) {}
  ~DepthGuard() { --t_Depth; }
};

const char* const kHookNames[3] = {"PrepareToSend", "DoSend", "DoReceive"};

uint64_t* HookWord(ModuleClassRecord* c, Hook hook) {
  switch (hook) {
    case Hook::Prepare: return &c->packPrepareHook;
    case Hook::Send: return &c->packSendHook;
    default: return &c->packReceiveHook;
  }
}

// The module whose image holds the function descriptor: the module whose
// code the hook is.
uint64_t ModuleOfDescriptor(TScriptExec* exec, uint64_t descriptor, bool* found) {
  *found = false;
  for (uint64_t i = 0; exec->ModuleTable != nullptr && i < exec->ModuleCount; ++i) {
    const ModuleRecord& m = exec->ModuleTable[i];
    if (m.image == 0 || descriptor < m.image + ImageWord(m.image, kImageFuncRecordsAt) ||
        descriptor >= m.image + ImageWord(m.image, kImageFuncDirAt))
      continue;
    *found = true;
    return i;
  }
  return 0;
}

bool Add(uint64_t* size, uint64_t n) { return !__builtin_add_overflow(*size, n, size); }

// The bytes of a class entry.
uint64_t ClassEntryBytes(const ModuleClassRecord* c, uint64_t nameLength) {
  uint64_t bytes = kClassEntryBytes + nameLength;
  uint64_t at = c->members != 0 ? c->members + 8 : 0;
  for (uint64_t i = 0, n = MemberCount(c); i < n; ++i) {
    const MemberRecord m = ReadMemberRecord(at, &at);
    bytes += kMemberEntryBytes + m.nameLength;
  }
  return bytes;
}

}  // namespace

const char* ClassNameOf(TScriptExec* exec, const ModuleClassRecord* c) {
  if (exec == nullptr || c == nullptr || exec->ModuleTable == nullptr || c->module >= exec->ModuleCount) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[c->module];
  if (m.classNames == 0 || c->classNo == 0 || c->classNo > m.classCount) return nullptr;
  return reinterpret_cast<const char* const*>(m.classNames)[c->classNo - 1];
}

const ModuleClassRecord* ClassOfBody(TScriptExec* exec, uint64_t body) {
  if (exec == nullptr || body < kPlausibleAddressMin) return nullptr;
  const uint64_t number = LoadWordAt(reinterpret_cast<const void*>(body));
  if (number == 0) return nullptr;
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  const ObjEntry* entry = exec->GetObject(number - 1);
  const auto* c = entry != nullptr && entry->Body == body ? reinterpret_cast<const ModuleClassRecord*>(entry->Class)
                                                          : nullptr;
  ExecSemLeave(exec, scope);
  return c;
}

uint64_t HookHandle(ModuleClassRecord* c, uint64_t body, Hook hook) {
  uint64_t* word = HookWord(c, hook);
  if (*word != 0) return *word;
  Variant v = {kTypeObject, body, 0};
  uint64_t pair[2] = {~uint64_t{0}, 0};
  constexpr uint64_t kFunctionLookup = 1;
  (void)GetObjMemberByName(&v, reinterpret_cast<uint64_t>(kHookNames[static_cast<int>(hook)]), nullptr, pair,
                           kFunctionLookup);
  TScriptExec* exec = GetCurExec();
  bool found = false;
  const uint64_t module = pair[1] != 0 && exec != nullptr ? ModuleOfDescriptor(exec, pair[1], &found) : 0;
  // A handle that lies in no module's image cannot be called.
  *word = found ? pair[1] : kNoHook;
  if (found) c->packHookModule = module;
  return *word;
}

int64_t CallHook(uint64_t handle, uint64_t body, const uint64_t* args, uint64_t count) {
  TScriptExec* exec = GetCurExec();
  ThreadContext* tc = platform_current_tc();
  if (handle == kNoHook || handle == 0 || exec == nullptr || tc == nullptr) return 0;
  bool found = false;
  const uint64_t module = ModuleOfDescriptor(exec, handle, &found);
  if (!found) return 0;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t savedModule = g->CurModuleFI;
  const uint64_t savedResult = tc->Result;
  const uint64_t savedObject = exec->CallObject;
  exec->CallObject = body;
  const auto r = static_cast<int64_t>(CallZAV(tc, body, module, reinterpret_cast<const FuncDescriptor*>(handle),
                                              args, count));
  exec->CallObject = savedObject;
  tc->Result = savedResult;
  g->CurModuleFI = savedModule;
  return r;
}

}  // namespace zav::pack

using namespace zav;
using namespace zav::pack;

extern "C" {

PackClassNode* PackRegisterClass(ModuleClassRecord* c, PackClassNode** list, uint64_t* size, uint64_t) {
  for (PackClassNode* n = *list; n != nullptr; n = n->next)
    if (n->classRecord == c) return n;
  auto* node = static_cast<PackClassNode*>(AllocSFill(sizeof(PackClassNode), 0));
  if (node == nullptr) return nullptr;
  node->index = *list != nullptr ? (*list)->index + 1 : 1;
  node->name = ClassNameOf(GetCurExec(), c);
  node->nameLength = node->name != nullptr ? std::strlen(node->name) : 0;
  node->classRecord = c;
  node->next = *list;
  *list = node;
  (void)Add(size, ClassEntryBytes(c, node->nameLength));
  return node;
}

int64_t PackSizeValue(const Variant* value, uint64_t* size, PackClassNode** list, uint64_t mode) {
  if (mode != kPackLayoutPlain || value == nullptr) return 0;
  const uint64_t type = LoadWordAt(&value->type);
  switch (type) {
    case kTypeEmpty: return Add(size, kValueCellBytes) ? 1 : 0;
    case kTypeObject: return Add(size, kValueCellBytes) ? PackSizeObject(value, size, list, mode) : 0;
    case kTypeArray: return Add(size, kValueCellBytes) ? PackSizeArray(value, size, list, mode) : 0;
    case kTypeString: return Add(size, kValueCellBytes + kTextFieldBytes + LoadWordAt(&value->value)) ? 1 : 0;
    case kTypeI64_3:
    case kTypeColor:
    case kTypeVector: return Add(size, kTripleCellBytes) ? 1 : 0;
    case kTypeFloat:
    case kTypeInt64:
    case kTypeInt: return Add(size, kScalarCellBytes) ? 1 : 0;
    default: return 0;
  }
}

int64_t PackSizeArray(const Variant* value, uint64_t* size, PackClassNode** list, uint64_t mode) {
  DepthGuard depth;
  if (!depth.ok || mode != kPackLayoutPlain || !Add(size, kArrayCellBytes)) return 0;
  VarrayHeader* h = VarrayHeaderOfNumber(LoadWordAt(&value->value));
  if (h == nullptr) return 1;  // a number without a block: an empty array
  const uint64_t n = h->ArrNum;
  const auto* keys = reinterpret_cast<const uint64_t*>(h->KeyTable);
  for (uint64_t i = 0; keys != nullptr && i < n && i < h->KeyCount && keys[2 * i] != 0; ++i) {
    if (!Add(size, kKeyEntryBytes + std::strlen(reinterpret_cast<const char*>(keys[2 * i])))) return 0;
  }
  const Variant* cells = VarrayCells(h);
  for (uint64_t i = 0; i < n; ++i) {
    const bool array = LoadWordAt(&cells[i].type) == kTypeArray;
    if ((array ? PackSizeArray(&cells[i], size, list, mode) : PackSizeValue(&cells[i], size, list, mode)) == 0)
      return 0;
  }
  return 1;
}

int64_t PackSizeObject(const Variant* value, uint64_t* size, PackClassNode** list, uint64_t mode) {
  DepthGuard depth;
  if (!depth.ok || mode != kPackLayoutPlain) return 0;
  const uint64_t body = LoadWordAt(&value->value);
  if (body == 0) return Add(size, kNullObjectBytes) ? 1 : 0;
  TScriptExec* exec = GetCurExec();
  auto* c = const_cast<ModuleClassRecord*>(ClassOfBody(exec, body));
  if (c == nullptr) return 0;
  PackClassNode* node = PackRegisterClass(c, list, size, mode);
  if (node == nullptr) return 0;
  node->objects += 1;
  const uint64_t prepare = HookHandle(c, body, Hook::Prepare);
  (void)HookHandle(c, body, Hook::Send);
  if (prepare != kNoHook) {
    const int64_t asked = CallHook(prepare, body, nullptr, 0);
    if (asked < 0 || static_cast<uint64_t>(asked) > kPackHookLimit) return 0;
    const auto r = static_cast<uint64_t>(asked);
    // The area grows for the objects of the class met before this one too.
    if (r > node->hookSize && !Add(size, (r - node->hookSize) * (node->objects - 1))) return 0;
    if (r > node->hookSize) node->hookSize = r;
  }
  if (!Add(size, kObjectCellBytes + node->hookSize)) return 0;
  const uint64_t instance = c->instanceSize;
  for (uint64_t i = 0, n = MemberCount(c), at = c->members + 8; i < n; ++i) {
    const MemberRecord m = ReadMemberRecord(at, &at);
    const uint64_t type = MemberType(c, i);
    if (!Add(size, kMemberNumberBytes)) return 0;
    if (type != kTypeVariant) {
      if (!Add(size, MemberBytes(type))) return 0;
      continue;
    }
    if (m.offset + sizeof(Variant) > instance) return 0;  // a member outside the object: damage
    const auto* member = reinterpret_cast<const Variant*>(body + m.offset);
    if (PackSizeValue(member, size, list, mode) == 0) return 0;
  }
  return 1;
}

int64_t PackMeasure(const Variant* value, PackClassNode** list, uint64_t start, uint64_t* size) {
  *size = start;
  // Nodes kept from an earlier pass: their entries are written again, and
  // their objects and areas are counted afresh.
  for (PackClassNode* n = *list; n != nullptr; n = n->next) {
    n->objects = 0;
    n->hookSize = 0;
    (void)Add(size, ClassEntryBytes(n->classRecord, n->nameLength));
  }
  if (value == nullptr) return 0;
  // Each whole pass counts its levels from 0 (a pass that a hook starts
  // too), so levels that a fault in a hook left counted do not stay.
  const uint64_t outer = t_Depth;
  t_Depth = 0;
  const bool array = LoadWordAt(&value->type) == kTypeArray;
  const int64_t ok =
      array ? PackSizeArray(value, size, list, kPackLayoutPlain) : PackSizeValue(value, size, list, kPackLayoutPlain);
  t_Depth = outer;
  return ok;
}

void PackFreeClassList(PackClassNode** list) {
  while (*list != nullptr) {
    PackClassNode* next = (*list)->next;
    (void)FreeS(*list);
    *list = next;
  }
}

}  // extern "C"
