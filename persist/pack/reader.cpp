// The reader of the variant packer: one PackedVariant from a bounded
// buffer into a variant, with the arrays, keys, strings, value blocks and
// objects it describes made anew.
//
// Nothing read is trusted: every length and count is checked against the
// bytes left before anything is allocated for it, class indices against the
// class table of this buffer, member numbers against the member map of the
// class entry, key element numbers against the array's count, and every
// member store against the new object's size. Members that the receiving
// class lacks, or declares with another type, are skipped by a walk that
// checks the same things and creates nothing; typed string, array and object
// members are never taken from the buffer (their bytes are skipped). A
// buffer that nests deeper than kPackMaxDepth is refused.
#include "persist/detail/pack_internal.h"

namespace zav::pack {
namespace {

constexpr uint64_t kMinClassEntryBytes = 25;
constexpr uint64_t kMinMemberEntryBytes = 33;
constexpr uint64_t kMinKeyEntryBytes = 17;
constexpr uint64_t kMinItemBytes = 8;
constexpr uint64_t kMessageBytes = 4000;
constexpr int64_t kNoLocalMember = -1;

struct MemberMap {
  int64_t localOffset;  // the receiving member's storage offset, or kNoLocalMember
  uint64_t packedType;  // the type the packing side declared
  uint64_t localType;   // the receiving member's declared type
};

struct ClassSlot {
  ModuleClassRecord* c;  // null until the slot's entry is read
  uint64_t memberCount;
  MemberMap* map;
};

class Reader {
 public:
  Reader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}
  const uint8_t* at() const { return at_; }
  uint64_t Left() const { return at_ <= end_ ? static_cast<uint64_t>(end_ - at_) : 0; }
  bool Word(uint64_t* w) {
    if (Left() < 8) return false;
    std::memcpy(w, at_, 8);
    at_ += 8;
    return true;
  }
  bool Peek(uint64_t* w) const {
    if (Left() < 8) return false;
    std::memcpy(w, at_, 8);
    return true;
  }
  bool Skip(uint64_t n) {
    if (Left() < n) return false;
    at_ += n;
    return true;
  }
  // A text field's body of n bytes and its zero byte: their address.
  const uint8_t* Text(uint64_t n) {
    if (n >= Left() || at_[n] != 0) return nullptr;
    const uint8_t* text = at_;
    at_ += n + 1;
    return text;
  }

  ClassSlot* slots = nullptr;
  uint64_t slotCount = 0;
  uint64_t depth = 0;

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

struct Deeper {
  Reader& r;
  bool ok;
  explicit Deeper(Reader& reader) : r(reader), ok(++reader.depth <= kPackMaxDepth) {}
  ~Deeper() { --r.depth; }
};

// ---- Class entries ----------------------------------------------------------------

ModuleClassRecord* FindClass(TScriptExec* exec, const uint8_t* name, uint64_t n) {
  for (uint64_t fi = 0; exec->ModuleTable != nullptr && fi < exec->ModuleCount; ++fi) {
    const ModuleRecord& m = exec->ModuleTable[fi];
    if (m.classNames == 0 || m.classes == 0) continue;
    const auto* names = reinterpret_cast<const char* const*>(m.classNames);
    for (uint64_t k = 0; k < m.classCount; ++k) {
      const char* c = names[k];
      if (c != nullptr && std::strlen(c) == n && std::memcmp(c, name, n) == 0)
        return &reinterpret_cast<ModuleClassRecord*>(m.classes)[k];
    }
  }
  return nullptr;
}

void ReportUnknownClass(const uint8_t* name) {
  auto* text = static_cast<char*>(AllocS(kMessageBytes));
  if (text == nullptr) return;
  platform_snprintf(text, kMessageBytes, "Class %s is not found", reinterpret_cast<const char*>(name));
  ReportHaltErrorLine(text, 0);
  (void)FreeS(text);
}

void ReportRefusedClass(const uint8_t* name) {
  auto* text = static_cast<char*>(AllocS(kMessageBytes));
  if (text == nullptr) return;
  platform_snprintf(text, kMessageBytes, "Class %s is not admitted by ZAV_PACK_CLASSES",
                    reinterpret_cast<const char*>(name));
  ReportHaltErrorLine(text, 0);
  (void)FreeS(text);
}

void ReleaseSlots(Reader& r) {
  if (r.slots == nullptr) return;
  for (uint64_t i = 0; i < r.slotCount; ++i)
    if (r.slots[i].map != nullptr) (void)FreeS(r.slots[i].map);
  (void)FreeS(r.slots);
  r.slots = nullptr;
}

// The member of exactly that name in the class, as its map entry.
void MatchMember(const ModuleClassRecord* c, const uint8_t* name, uint64_t k, MemberMap* out) {
  out->localOffset = kNoLocalMember;
  uint64_t at = c->members != 0 ? c->members + 8 : 0;
  for (uint64_t i = 0, n = MemberCount(c); i < n; ++i) {
    const MemberRecord m = ReadMemberRecord(at, &at);
    if (m.nameLength == k && std::memcmp(m.name, name, k) == 0) {
      out->localOffset = static_cast<int64_t>(m.offset);
      out->localType = MemberType(c, i);
      return;
    }
  }
}

enum class EntryRead { Ok, Damaged, UnknownClass };

EntryRead ReadClassEntry(Reader& r, TScriptExec* exec) {
  uint64_t index = 0, n = 0;
  if (!r.Word(&index) || !r.Word(&n) || index == 0 || index > r.slotCount || r.slots[index - 1].c != nullptr)
    return EntryRead::Damaged;
  const uint8_t* name = r.Text(n);
  if (name == nullptr) return EntryRead::Damaged;
  // A peer's buffer builds only the classes the script admits: their
  // constructors, members and destructors run on what it says.
  if (!ClassAdmitted(name, n)) {
    ReportRefusedClass(name);
    return EntryRead::UnknownClass;
  }
  ModuleClassRecord* c = FindClass(exec, name, n);
  if (c == nullptr) {
    ReportUnknownClass(name);
    return EntryRead::UnknownClass;
  }
  ClassSlot& slot = r.slots[index - 1];
  uint64_t m = 0;
  if (!r.Word(&m) || m > r.Left() / kMinMemberEntryBytes) return EntryRead::Damaged;
  slot.c = c;
  slot.memberCount = m;
  if (m == 0) return EntryRead::Ok;
  slot.map = static_cast<MemberMap*>(AllocSFill(static_cast<int64_t>(m * sizeof(MemberMap)), 0));
  if (slot.map == nullptr) return EntryRead::Damaged;
  for (uint64_t j = 0; j < m; ++j) {
    uint64_t k = 0, number = 0, reserved = 0, type = 0;
    if (!r.Word(&k)) return EntryRead::Damaged;
    const uint8_t* member = r.Text(k);
    if (member == nullptr || !r.Word(&number) || !r.Word(&reserved) || !r.Word(&type)) return EntryRead::Damaged;
    slot.map[j].packedType = type & kVariantTypeMask;
    MatchMember(c, member, k, &slot.map[j]);
  }
  return EntryRead::Ok;
}

// ---- Skipping ---------------------------------------------------------------------

bool SkipItem(Reader& r);
bool SkipValue(Reader& r);

bool SkipArray(Reader& r) {
  Deeper d(r);
  uint64_t type = 0, n = 0, k = 0;
  if (!d.ok || !r.Word(&type) || type != kTypeArray || !r.Word(&n) || !r.Word(&k) || k > n ||
      n > r.Left() / kMinItemBytes || k > r.Left() / kMinKeyEntryBytes)
    return false;
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t length = 0;
    if (!r.Word(&length) || r.Text(length) == nullptr || !r.Skip(8)) return false;
  }
  for (uint64_t i = 0; i < n; ++i)
    if (!SkipItem(r)) return false;
  return true;
}

bool SkipMembers(Reader& r, const ClassSlot& slot) {
  for (uint64_t j = 0; j < slot.memberCount; ++j) {
    uint64_t number = 0;
    if (!r.Word(&number) || number == 0 || number > slot.memberCount) return false;
    const uint64_t type = slot.map[number - 1].packedType;
    if (!(type == kTypeVariant ? SkipValue(r) : r.Skip(MemberBytes(type)))) return false;
  }
  return true;
}

bool SkipObject(Reader& r) {
  Deeper d(r);
  uint64_t index = 0, hook = 0;
  if (!d.ok || !r.Word(&index)) return false;
  if (index == kPackNullObject) return true;
  if (index == 0 || index > r.slotCount || r.slots[index - 1].c == nullptr || !r.Word(&hook) || !r.Skip(hook))
    return false;
  return SkipMembers(r, r.slots[index - 1]);
}

bool SkipValue(Reader& r) {
  uint64_t type = 0;
  if (!r.Word(&type)) return false;
  switch (type) {
    case kTypeEmpty: return true;
    case kTypeArray: return SkipArray(r);
    case kTypeObject: return SkipObject(r);
    case kTypeString: {
      uint64_t length = 0;
      return r.Word(&length) && r.Text(length) != nullptr;
    }
    case kTypeI64_3:
    case kTypeColor:
    case kTypeVector: return r.Skip(24);
    case kTypeFloat:
    case kTypeInt64:
    case kTypeInt: return r.Skip(16);
    default: return false;
  }
}

bool SkipItem(Reader& r) {
  uint64_t type = 0;
  if (!r.Peek(&type)) return false;
  return type == kTypeArray ? SkipArray(r) : SkipValue(r);
}

// ---- Reading ----------------------------------------------------------------------

bool ReadItem(Reader& r, Variant* dest);
bool ReadValue(Reader& r, Variant* dest);

void FreeKeyTable(uint64_t* table, uint64_t k) {
  for (uint64_t i = 0; i < k; ++i)
    if (table[2 * i] != 0) (void)FreeS(reinterpret_cast<void*>(table[2 * i]));
  (void)FreeS(table);
}

// A key table of k entries (and one empty entry after them), each naming an
// element below n; null for damage.
uint64_t* ReadKeys(Reader& r, uint64_t k, uint64_t n) {
  auto* table = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>((k + 1) * 16), 0));
  if (table == nullptr) return nullptr;
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t length = 0, element = 0;
    const uint8_t* text = r.Word(&length) ? r.Text(length) : nullptr;
    if (text == nullptr || !r.Word(&element) || element >= n) {
      FreeKeyTable(table, i);
      return nullptr;
    }
    auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
    if (copy == nullptr) {
      FreeKeyTable(table, i);
      return nullptr;
    }
    std::memcpy(copy, text, length);
    table[2 * i] = reinterpret_cast<uint64_t>(copy);
    table[2 * i + 1] = element;
  }
  return table;
}

// An array cell into dest, which is empty.
bool ReadArray(Reader& r, Variant* dest) {
  Deeper d(r);
  uint64_t type = 0, n = 0, k = 0;
  if (!d.ok || !r.Word(&type) || type != kTypeArray || !r.Word(&n) || !r.Word(&k) || k > n ||
      n > kArrIndexLimit || n > r.Left() / kMinItemBytes || k > r.Left() / kMinKeyEntryBytes)
    return false;
  uint64_t* keys = nullptr;
  if (k != 0) {
    keys = ReadKeys(r, k, n);
    if (keys == nullptr) return false;
  }
  // An empty array gets its block too: the release of an array without
  // one leaves its number in use, so every empty array a buffer named
  // would keep a number (and the table room behind it) for good.
  (void)NewVarray(dest);
  ArrayGrowBy(dest, n);
  VarrayHeader* h = VarrayHeaderOfNumber(dest->value);
  if (h == nullptr || h->ArrNum != n) {
    if (keys != nullptr) FreeKeyTable(keys, k);
    return false;
  }
  if (keys != nullptr) {
    h->KeyCount = k;
    __atomic_store_n(&h->KeyTable, reinterpret_cast<uint64_t>(keys), __ATOMIC_RELEASE);
  }
  for (uint64_t i = 0; i < n; ++i) {
    // The header is found again for each element: only this reader holds
    // the array, but the table it lies in may move while others are made.
    h = VarrayHeaderOfNumber(dest->value);
    if (h == nullptr || i >= h->ArrNum || !ReadItem(r, &VarrayCells(h)[i])) return false;
  }
  return true;
}

bool ReadMembers(Reader& r, const ClassSlot& slot, uint64_t body, uint64_t instance) {
  for (uint64_t j = 0; j < slot.memberCount; ++j) {
    uint64_t number = 0;
    if (!r.Word(&number) || number == 0 || number > slot.memberCount) return false;
    const MemberMap& m = slot.map[number - 1];
    const bool local = m.localOffset != kNoLocalMember && m.localType == m.packedType;
    const auto offset = static_cast<uint64_t>(m.localOffset);
    if (m.packedType == kTypeVariant) {
      if (!local || offset + sizeof(Variant) > instance) {
        if (!SkipValue(r)) return false;
        continue;
      }
      auto* member = reinterpret_cast<Variant*>(body + offset);
      (void)ClearVariant(member);
      if (!ReadValue(r, member)) return false;
      continue;
    }
    const uint64_t bytes = MemberBytes(m.packedType);
    const uint8_t* from = r.at();
    if (!r.Skip(bytes)) return false;
    if (local && !IsReferenceType(m.packedType) && offset + bytes <= instance && bytes != 0)
      std::memcpy(reinterpret_cast<void*>(body + offset), from, bytes);
  }
  return true;
}

// An object cell into dest, which is empty.
bool ReadObject(Reader& r, Variant* dest) {
  Deeper d(r);
  uint64_t index = 0, hook = 0;
  if (!d.ok || !r.Word(&index)) return false;
  if (index == kPackNullObject) {
    *dest = Variant{kTypeObject, 0, 0};
    return true;
  }
  if (index == 0 || index > r.slotCount || r.slots[index - 1].c == nullptr || !r.Word(&hook)) return false;
  const uint8_t* area = r.at();
  if (!r.Skip(hook)) return false;
  const ClassSlot& slot = r.slots[index - 1];
  TScriptExec* exec = GetCurExec();
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t savedModule = g->CurModuleFI;
  g->CurModuleFI = slot.c->module;
  *dest = Variant{kTypeObject, 0, 0};
  constexpr uint64_t kNewObjectWord4 = 2;  // the fourth word every creation by number passes
  (void)NewObject(&dest->value, slot.c->classNo, kNewByNumber, kNewObjectWord4);
  g->CurModuleFI = savedModule;
  const uint64_t body = dest->value;
  auto* made = const_cast<ModuleClassRecord*>(ClassOfBody(exec, body));
  if (made == nullptr) return false;
  if (!ReadMembers(r, slot, body, made->instanceSize)) return false;
  const uint64_t receive = HookHandle(made, body, Hook::Receive);
  if (receive != kNoHook) {
    // The area as a BYTE* parameter takes it (the address itself), its size
    // as an int parameter does (the address of a copy).
    uint64_t size = hook;
    const uint64_t args[2] = {reinterpret_cast<uint64_t>(area), reinterpret_cast<uint64_t>(&size)};
    (void)CallHook(receive, body, args, 2);
  }
  return true;
}

// A value cell into dest, which is empty; dest takes the cell's type only
// once what the type needs is there.
bool ReadValue(Reader& r, Variant* dest) {
  uint64_t type = 0;
  if (!r.Word(&type)) return false;
  switch (type) {
    case kTypeEmpty: return true;
    case kTypeArray: {
      uint64_t inner = 0;
      return r.Peek(&inner) && inner == kTypeArray && ReadArray(r, dest);
    }
    case kTypeObject: return ReadObject(r, dest);
    case kTypeString: {
      uint64_t length = 0;
      const uint8_t* text = r.Word(&length) && length < kStrLengthLimit ? r.Text(length) : nullptr;
      if (text == nullptr) return false;
      char* chunk = AllocCh(&dest->value2, static_cast<int64_t>(length + 1));
      if (chunk == nullptr) {
        dest->value2 = 0;
        return false;
      }
      std::memcpy(chunk, text, length);
      chunk[length] = 0;
      dest->value = length;
      dest->type = kTypeString;
      return true;
    }
    case kTypeI64_3:
    case kTypeColor:
    case kTypeVector: {
      const uint8_t* from = r.at();
      if (!r.Skip(24)) return false;
      void* block = AllocSFill(static_cast<int64_t>(kValueBlockBytes), 0);
      if (block == nullptr) return false;
      std::memcpy(block, from, 24);
      dest->value = reinterpret_cast<uint64_t>(block);
      dest->type = type;
      return true;
    }
    case kTypeFloat:
    case kTypeInt64:
    case kTypeInt: {
      uint64_t first = 0, second = 0;
      if (!r.Word(&first) || !r.Word(&second)) return false;
      *dest = Variant{type, first, second};
      return true;
    }
    default: return false;
  }
}

// Releases what dest holds, then reads an array cell or a value cell.
bool ReadItem(Reader& r, Variant* dest) {
  (void)ClearVariant(dest);
  uint64_t type = 0;
  if (!r.Peek(&type)) return false;
  return type == kTypeArray ? ReadArray(r, dest) : ReadValue(r, dest);
}

}  // namespace
}  // namespace zav::pack

using namespace zav;
using namespace zav::pack;

extern "C" {

int64_t UnpackVariant(PackCursor* cursor, Variant* dest, uint64_t mode) {
  TScriptExec* exec = GetCurExec();
  if (cursor == nullptr || dest == nullptr || exec == nullptr || mode != kPackLayoutPlain || cursor->at == nullptr)
    return 0;
  Reader r(cursor->at, cursor->end);
  uint64_t h = 0;
  bool ok = r.Word(&h) && h <= r.Left() / kMinClassEntryBytes;
  if (ok && h != 0) {
    r.slots = static_cast<ClassSlot*>(AllocSFill(static_cast<int64_t>((h + 1) * sizeof(ClassSlot)), 0));
    r.slotCount = h;
    ok = r.slots != nullptr;
    for (uint64_t i = 0; ok && i < h; ++i) ok = ReadClassEntry(r, exec) == EntryRead::Ok;
  }
  if (ok) ok = ReadItem(r, dest);
  ReleaseSlots(r);
  cursor->at = const_cast<uint8_t*>(r.at());
  return ok ? 1 : 0;
}

}  // extern "C"
