// The writer of the variant packer: the class entries of a class list and
// the cells of a value, in the order and with the stopping rules of the
// size pass, so that a value written after its size pass fills exactly the
// bytes the pass counted. Every store is checked against the cursor's end.
//
// Typed members are written as their storage lies, except the words of a
// member declared as string, array or object: those refer to memory of this
// process, which no reader may take, so their bytes are written as zeros.
#include "persist/detail/pack_internal.h"

namespace zav::pack {
namespace {

bool Write(PackCursor* cursor, const WriteCursor& w) {
  cursor->at = w.at;
  return w.ok;
}

PackClassNode* NodeOf(PackClassNode* list, const ModuleClassRecord* c) {
  for (PackClassNode* n = list; n != nullptr; n = n->next)
    if (n->classRecord == c) return n;
  return nullptr;
}

thread_local uint64_t t_Depth = 0;  // levels of the calling thread's write

// One level deeper for the write of this thread; false past the limit.
struct DepthGuard {
  bool ok;
  DepthGuard() : ok(++t_Depth <= kPackMaxDepth) {}
  ~DepthGuard() { --t_Depth; }
};

}  // namespace
}  // namespace zav::pack

using namespace zav;
using namespace zav::pack;

extern "C" {

int64_t PackWriteClasses(PackClassNode* list, PackCursor* cursor, uint64_t mode) {
  if (mode != kPackLayoutPlain) return 0;
  WriteCursor w{cursor->at, cursor->end};
  for (PackClassNode* n = list; n != nullptr && w.ok; n = n->next) {
    const ModuleClassRecord* c = n->classRecord;
    (void)(w.Word(n->index) && w.Text(n->name, n->nameLength) && w.Word(MemberCount(c)));
    uint64_t at = c->members != 0 ? c->members + 8 : 0;
    for (uint64_t j = 0, count = MemberCount(c); j < count && w.ok; ++j) {
      const MemberRecord m = ReadMemberRecord(at, &at);
      constexpr uint64_t kReserved = 0;
      (void)(w.Text(m.name, m.nameLength) && w.Word(j + 1) && w.Word(kReserved) && w.Word(MemberType(c, j)));
    }
  }
  return Write(cursor, w) ? 1 : 0;
}

int64_t PackWriteValue(const Variant* value, PackCursor* cursor, PackClassNode* list, uint64_t mode) {
  if (mode != kPackLayoutPlain || value == nullptr) return 0;
  const uint64_t type = LoadWordAt(&value->type);
  WriteCursor w{cursor->at, cursor->end};
  switch (type) {
    case kTypeEmpty:
      (void)w.Word(type);
      return Write(cursor, w) ? 1 : 0;
    case kTypeObject:
    case kTypeArray:
      if (!w.Word(type)) return Write(cursor, w) ? 1 : 0;
      cursor->at = w.at;
      return type == kTypeObject ? PackWriteObject(value, cursor, list, mode) : PackWriteArray(value, cursor, list, mode);
    case kTypeString: {
      const uint64_t length = LoadWordAt(&value->value);
      const uint64_t text = LoadWordAt(&value->value2);
      if (StrNoBuffer(text) && length != 0) return 0;  // a number held as text: no bytes to write
      (void)(w.Word(type) && w.Text(reinterpret_cast<const void*>(text), length));
      return Write(cursor, w) ? 1 : 0;
    }
    case kTypeI64_3:
    case kTypeColor:
    case kTypeVector: {
      const uint64_t block = LoadWordAt(&value->value);
      if (block < kPlausibleAddressMin) return 0;
      (void)(w.Word(type) && w.Bytes(reinterpret_cast<const void*>(block), 24));
      return Write(cursor, w) ? 1 : 0;
    }
    case kTypeFloat:
    case kTypeInt64:
    case kTypeInt:
      (void)(w.Word(type) && w.Word(LoadWordAt(&value->value)) && w.Word(LoadWordAt(&value->value2)));
      return Write(cursor, w) ? 1 : 0;
    default: return 0;
  }
}

int64_t PackWriteArray(const Variant* value, PackCursor* cursor, PackClassNode* list, uint64_t mode) {
  DepthGuard depth;
  if (!depth.ok || mode != kPackLayoutPlain) return 0;
  WriteCursor w{cursor->at, cursor->end};
  VarrayHeader* h = VarrayHeaderOfNumber(LoadWordAt(&value->value));
  const uint64_t n = h != nullptr ? h->ArrNum : 0;
  const auto* keys = h != nullptr ? reinterpret_cast<const uint64_t*>(h->KeyTable) : nullptr;
  uint64_t k = 0;
  while (keys != nullptr && k < n && k < h->KeyCount && keys[2 * k] != 0) ++k;
  (void)(w.Word(kTypeArray) && w.Word(n) && w.Word(k));
  for (uint64_t i = 0; i < k && w.ok; ++i) {
    const auto* key = reinterpret_cast<const char*>(keys[2 * i]);
    (void)(w.Text(key, std::strlen(key)) && w.Word(keys[2 * i + 1]));
  }
  if (!Write(cursor, w)) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const Variant* cell = &VarrayCells(h)[i];
    const bool array = LoadWordAt(&cell->type) == kTypeArray;
    if ((array ? PackWriteArray(cell, cursor, list, mode) : PackWriteValue(cell, cursor, list, mode)) == 0) return 0;
  }
  return 1;
}

int64_t PackWriteObject(const Variant* value, PackCursor* cursor, PackClassNode* list, uint64_t mode) {
  DepthGuard depth;
  if (!depth.ok || mode != kPackLayoutPlain) return 0;
  WriteCursor w{cursor->at, cursor->end};
  const uint64_t body = LoadWordAt(&value->value);
  if (body == 0) {
    (void)w.Word(kPackNullObject);
    return Write(cursor, w) ? 1 : 0;
  }
  auto* c = const_cast<ModuleClassRecord*>(ClassOfBody(GetCurExec(), body));
  PackClassNode* node = c != nullptr ? NodeOf(list, c) : nullptr;
  if (node == nullptr) return 0;
  if (!w.Word(node->index) || !w.Word(node->hookSize) || !w.Fits(node->hookSize)) {
      (void)Write(cursor, w);
      return 0;
    }
  // The area is cleared first: what the hook leaves unwritten carries
  // nothing of the buffer's earlier contents.
  uint8_t* area = w.at;
  (void)w.Zeros(node->hookSize);
  const uint64_t send = HookHandle(c, body, Hook::Send);
  if (send != kNoHook) {
    // A BYTE* parameter takes the address itself.
    const uint64_t args[1] = {reinterpret_cast<uint64_t>(area)};
    (void)CallHook(send, body, args, 1);
  }
  const uint64_t instance = c->instanceSize;
  for (uint64_t j = 0, n = MemberCount(c), at = c->members + 8; j < n; ++j) {
    const MemberRecord m = ReadMemberRecord(at, &at);
    const uint64_t type = MemberType(c, j);
    const uint64_t bytes = type == kTypeVariant ? sizeof(Variant) : MemberBytes(type);
    if (m.offset + bytes > instance || !w.Word(j + 1)) {
      (void)Write(cursor, w);
      return 0;
    }
    if (type == kTypeVariant) {
      cursor->at = w.at;
      if (PackWriteValue(reinterpret_cast<const Variant*>(body + m.offset), cursor, list, mode) == 0) return 0;
      w.at = cursor->at;
    } else if (IsReferenceType(type)) {
      (void)w.Zeros(bytes);
    } else {
      (void)w.Bytes(reinterpret_cast<const void*>(body + m.offset), bytes);
    }
  }
  return Write(cursor, w) ? 1 : 0;
}

int64_t PackWrite(const Variant* value, PackCursor* cursor, PackClassNode* list, uint64_t mode) {
  if (mode != kPackLayoutPlain || value == nullptr) return 0;
  WriteCursor w{cursor->at, cursor->end};
  (void)w.Word(list != nullptr ? list->index : 0);
  if (!Write(cursor, w)) return 0;
  if (list != nullptr && PackWriteClasses(list, cursor, mode) == 0) return 0;
  // Each whole write counts its levels from 0, as the size pass does.
  const uint64_t outer = t_Depth;
  t_Depth = 0;
  const bool array = LoadWordAt(&value->type) == kTypeArray;
  const int64_t ok = array ? PackWriteArray(value, cursor, list, mode) : PackWriteValue(value, cursor, list, mode);
  t_Depth = outer;
  return ok;
}

}  // extern "C"
