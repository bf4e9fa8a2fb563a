// Global variables shared between files: one storage block per variable
// name, kept by the executive; every module (and every data block of a
// module) reaches it through a pointer slot in its own global data.
//
// Entries of an image's shared-global list (and of its global variable
// descriptors, the same table), packed:
//
//   u64 L | L name bytes | NUL | u64 type code | u64 slot offset | u64 count | u8 kind
//
// Entries of an imported-global list (in the module's data):
//
//   u64 L | L name bytes | NUL | u64 type code | u64 slot offset | u64 flag index | u8
//
// A slot is bound to an existing storage only when that storage holds the
// slot's type size times its element count; a smaller storage is reported
// as a conflicting definition and the slot gets zero-filled storage of its
// own size, which no other file finds by name.
#include <cstring>

#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

// A node of the shared-global storage list; the storage follows.
struct StorageNode {
  uint64_t entry;  // the list entry that made the node
  uint64_t link;   // the next node (word 1, as the executive's lists)
  uint64_t size;   // bytes of storage
  uint64_t own;    // 1: private storage of one conflicting slot, never found by name
};

// A node of the exported-global list.
struct ExportNode {
  uint64_t entry;
  uint64_t link;
};

using GlobalEntry = GlobalListEntry;

// The entry at `at` of a list in a trusted image or module data.
GlobalEntry ParseEntry(uint64_t at) {
  ImageCursor c(at);
  GlobalEntry e{};
  (void)ReadGlobalListEntry(c, &e);  // unbounded: it cannot fail
  return e;
}

// Whether the entry at `at` names the same variable as e (exact, whole names).
bool SameName(uint64_t at, const GlobalEntry& e) {
  const uint64_t length = ImageU64(at);
  if (length != e.length) return false;
  const auto* a = reinterpret_cast<const uint8_t*>(at + 8);
  const auto* b = reinterpret_cast<const uint8_t*>(e.name);
  for (uint64_t i = 0; i < length; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

uint64_t EntryType(uint64_t at) { return ParseEntry(at).type; }

uint64_t NameHash(const uint8_t* name, uint64_t length) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (uint64_t i = 0; i < length; ++i) h = (h ^ name[i]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

// The storage one link call finds by name: the node nearest the list's head
// that is not private and has the name. The call's index holds, for every
// name, the node that walk would stop at; it is built on the first look-up
// of the call from the list as it stands and kept in step with the nodes
// the call adds, so a call costs one pass over the list instead of one per
// variable. Nothing of it outlives the call.
class StorageIndex {
 public:
  // `head` is the list's head word; `extra`, the nodes the call may add,
  // sizes the index (past a bound the index grows instead).
  StorageIndex(const uint64_t* head, uint64_t extra)
      : head_(head), extra_(extra < kMaxExtra ? extra : kMaxExtra) {}
  StorageIndex(const StorageIndex&) = delete;
  StorageIndex& operator=(const StorageIndex&) = delete;
  ~StorageIndex() { FreeS(slots_); }

  StorageNode* Find(const GlobalEntry& e) {
    if (slots_ == nullptr && !Build()) return Walk(e);
    const auto* name = reinterpret_cast<const uint8_t*>(e.name);
    const uint64_t h = NameHash(name, e.length);
    for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.node == nullptr) return nullptr;
      if (s.hash == h && SameName(s.node->entry, e)) return s.node;
    }
  }

  // A node the call has just put at the head of the list.
  void Added(StorageNode* node) {
    if (slots_ == nullptr || node->own != 0) return;
    if (++count_ * 2 > mask_ + 1 && !Grow()) {
      FreeS(slots_);  // look-ups of the call walk the list from here on
      slots_ = nullptr;
      failed_ = true;
      return;
    }
    Put(node, true);
  }

 private:
  static constexpr uint64_t kMaxExtra = uint64_t{1} << 16;

  struct Slot {
    uint64_t hash;
    StorageNode* node;
  };

  StorageNode* Walk(const GlobalEntry& e) const {
    for (auto* node = reinterpret_cast<StorageNode*>(*head_); node != nullptr;
         node = reinterpret_cast<StorageNode*>(node->link)) {
      if (node->own == 0 && SameName(node->entry, e)) return node;
    }
    return nullptr;
  }

  static const uint8_t* NameOf(const StorageNode* node) {
    return reinterpret_cast<const uint8_t*>(node->entry + 8);
  }

  // Puts the node under its name; `replace`: over a node already there.
  void Put(StorageNode* node, bool replace) {
    const uint64_t length = ImageU64(node->entry);
    const uint64_t h = NameHash(NameOf(node), length);
    for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.node == nullptr) {
        s = {h, node};
        return;
      }
      if (s.hash == h && ImageU64(s.node->entry) == length &&
          std::memcmp(NameOf(s.node), NameOf(node), length) == 0) {
        if (replace) s.node = node;
        return;
      }
    }
  }

  bool Allocate(uint64_t wanted) {
    uint64_t capacity = 16;
    while (capacity < 2 * wanted) {
      if (capacity > (uint64_t{1} << 40)) return false;
      capacity *= 2;
    }
    slots_ = static_cast<Slot*>(AllocSFill(static_cast<int64_t>(capacity * sizeof(Slot)), 0));
    if (slots_ == nullptr) return false;
    mask_ = capacity - 1;
    return true;
  }

  bool Build() {
    if (failed_) return false;
    uint64_t nodes = 0;
    for (auto* node = reinterpret_cast<const StorageNode*>(*head_); node != nullptr;
         node = reinterpret_cast<const StorageNode*>(node->link))
      nodes += node->own == 0 ? 1 : 0;
    if (!Allocate(nodes + extra_)) {
      failed_ = true;
      return false;
    }
    // From the head on: the first node of a name is the one the walk finds.
    count_ = 0;
    for (auto* node = reinterpret_cast<StorageNode*>(*head_); node != nullptr;
         node = reinterpret_cast<StorageNode*>(node->link)) {
      if (node->own == 0) {
        ++count_;
        Put(node, false);
      }
    }
    return true;
  }

  bool Grow() {
    Slot* old = slots_;
    const uint64_t old_capacity = mask_ + 1;
    if (!Allocate(count_ + extra_)) {
      slots_ = old;
      return false;
    }
    for (uint64_t i = 0; i < old_capacity; ++i)
      if (old[i].node != nullptr) Put(old[i].node, false);
    FreeS(old);
    return true;
  }

  const uint64_t* head_;
  uint64_t extra_;
  Slot* slots_ = nullptr;
  uint64_t mask_ = 0;
  uint64_t count_ = 0;  // nodes put in the index (an upper bound of the used slots)
  bool failed_ = false;
};

// The exported definition a check of an including file finds by name: the
// node nearest the list's head with the name, where the walk stops (the
// link asks it too, before it adds a node). The index is built once, from
// the list as it stands, on the first look-up; a few look-ups, or an index
// the heap cannot give room for, walk the list.
class ExportIndex {
 public:
  ExportIndex(uint64_t head, uint64_t lookups) : head_(head), walk_(lookups < kFewLookups) {}
  ExportIndex(const ExportIndex&) = delete;
  ExportIndex& operator=(const ExportIndex&) = delete;
  ~ExportIndex() { FreeS(slots_); }

  const ExportNode* Find(const GlobalEntry& e) {
    if (slots_ == nullptr && (walk_ || !Build())) return Walk(e);
    const uint64_t h = NameHash(reinterpret_cast<const uint8_t*>(e.name), e.length);
    for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.node == nullptr) return nullptr;
      if (s.hash == h && SameName(s.node->entry, e)) return s.node;
    }
  }

 private:
  static constexpr uint64_t kFewLookups = 8;

  struct Slot {
    uint64_t hash;
    const ExportNode* node;
  };

  const ExportNode* Walk(const GlobalEntry& e) const {
    for (auto* node = reinterpret_cast<const ExportNode*>(head_); node != nullptr;
         node = reinterpret_cast<const ExportNode*>(node->link)) {
      if (SameName(node->entry, e)) return node;
    }
    return nullptr;
  }

  bool Build() {
    walk_ = true;  // from here on a failure walks
    uint64_t nodes = 0;
    for (auto* node = reinterpret_cast<const ExportNode*>(head_); node != nullptr;
         node = reinterpret_cast<const ExportNode*>(node->link))
      ++nodes;
    uint64_t capacity = 16;
    while (capacity < 2 * nodes) {
      if (capacity > (uint64_t{1} << 40)) return false;
      capacity *= 2;
    }
    slots_ = static_cast<Slot*>(AllocSFill(static_cast<int64_t>(capacity * sizeof(Slot)), 0));
    if (slots_ == nullptr) return false;
    mask_ = capacity - 1;
    // From the head on: a name keeps the first node that has it.
    for (auto* node = reinterpret_cast<const ExportNode*>(head_); node != nullptr;
         node = reinterpret_cast<const ExportNode*>(node->link)) {
      const uint64_t length = ImageU64(node->entry);
      const auto* name = reinterpret_cast<const uint8_t*>(node->entry + 8);
      const uint64_t h = NameHash(name, length);
      for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
        Slot& s = slots_[i];
        if (s.node == nullptr) {
          s = {h, node};
          break;
        }
        if (s.hash == h && ImageU64(s.node->entry) == length &&
            std::memcmp(reinterpret_cast<const uint8_t*>(s.node->entry + 8), name, length) == 0) {
          break;
        }
      }
    }
    return true;
  }

  uint64_t head_;
  bool walk_;
  Slot* slots_ = nullptr;
  uint64_t mask_ = 0;
};

StorageNode* NewStorage(uint64_t* head, const GlobalEntry& e, uint64_t size, uint64_t own) {
  // The storage reads zero as the S heap hands it out.
  auto* node = static_cast<StorageNode*>(AllocSFill(static_cast<int64_t>(sizeof(StorageNode) + size), 0));
  node->entry = e.at;
  node->size = size;
  node->own = own;
  node->link = *head;
  *head = reinterpret_cast<uint64_t>(node);
  return node;
}

// "%s" into a text buffer of 4000 bytes, reported as a halted script error.
void ReportWithName(const char* format, const GlobalEntry& e) {
  auto* text = static_cast<char*>(PgAllocSized(4000));
  char name[1024];
  const uint64_t n = e.length < sizeof name - 1 ? e.length : sizeof name - 1;
  CopyBytes(name, e.name, n);
  name[n] = 0;
  platform_snprintf(text, 4000, format, name);
  ReportHaltError(text, 0);
  PgFreeSized(text);
}

// Stores the storage's address into the slot, when the slot lies inside the
// module's global data.
void Bind(uint64_t g, uint64_t glob_size, uint64_t slot, const StorageNode* node) {
  if (slot > glob_size || glob_size - slot < 8) return;
  ImagePutU64(g + slot, reinterpret_cast<uint64_t>(node + 1));
}

constexpr const char* kIncorrectType = "Variable %s is already defined and has incorrect type";

}  // namespace

void TScriptExec::LinkSharedGlobals(uint64_t g, uint64_t fi) {
  if (fi >= ModuleCount) return;
  ModuleRecord& m = ModuleTable[fi];
  const uint64_t image = m.image;
  if (image == 0 || g == 0) return;
  const ModuleImage img(image);
  const uint64_t glob_size = img.GlobDataSize();
  ImageCursor c = img.CursorAt(img.SharedListAt());
  StorageIndex storages(&SharedGlobals, img.SharedCount());
  // An exported definition whose node a look-up finds first already (an
  // earlier link of this image) gets no second one: a node per private
  // block would grow the list with every protected call or destructor run.
  // The index sees the list as the link found it; once the link has added
  // a node, the look-ups walk the list as it stands.
  ExportIndex exports(ExportedGlobals, img.SharedCount());
  bool added = false;
  for (uint64_t i = 0, count = img.SharedCount(); i < count; ++i) {
    GlobalEntry e;
    if (!ReadGlobalListEntry(c, &e)) break;
    if (e.kind == kGlobalExported) {
      const ExportNode* seen = added ? ExportIndex(ExportedGlobals, 0).Find(e) : exports.Find(e);
      if (seen != nullptr && seen->entry == e.at) continue;
      auto* node = static_cast<ExportNode*>(AllocSFill(sizeof(ExportNode), 0));
      node->entry = e.at;
      node->link = ExportedGlobals;
      ExportedGlobals = reinterpret_cast<uint64_t>(node);
      added = true;
    } else if (e.kind == kGlobalShared) {
      const uint64_t size = SharedStorageBytes(e.type, e.third);
      StorageNode* node = storages.Find(e);
      if (node == nullptr) {
        node = NewStorage(&SharedGlobals, e, size, 0);
        storages.Added(node);
      } else if (node->size < size) {
        ReportWithName(kIncorrectType, e);
        node = NewStorage(&SharedGlobals, e, size, 1);
      }
      Bind(g, glob_size, e.slot, node);
    }
  }

  // The initial-value pairs at the start of the image's code area. The code
  // base moves past them once, for the master globals. A thread's own block
  // leaves it where it is: other threads read it to start their calls while
  // this one prepares its block.
  const uint64_t pairs = img.InitPairCount();
  for (uint64_t i = 0; i < pairs; ++i) {
    const uint64_t pair = image + kImageHeaderBytes + 16 * i;
    const uint64_t offset = ImageU64(pair + 8);
    if (offset <= glob_size && glob_size - offset >= 8) ImagePutU64(g + offset, ImageU64(pair));
  }
  if (g == m.globals) m.codeBase += 16 * pairs;
}

uint64_t TScriptExec::LinkImportedGlobals(uint64_t count, uint64_t list, uint64_t fi, uint64_t g) {
  if (fi >= ModuleCount || list == 0) return 1;
  const ModuleRecord& m = ModuleTable[fi];
  if (m.image == 0) return 1;
  const ModuleImage img(m.image);
  const uint64_t glob_size = img.GlobDataSize();
  const uint64_t flag_bytes = img.LinkedFlagBytes();
  DataInstance* instance = reinterpret_cast<DataInstance*>(m.dataInstances);
  while (instance != nullptr && instance->globals != g) instance = instance->next;

  uint64_t result = 1;
  ImageCursor c(list);
  StorageIndex storages(&SharedGlobals, count);
  for (uint64_t i = 0; i < count; ++i) {
    GlobalEntry e;
    (void)ReadGlobalListEntry(c, &e);  // module data: unbounded, it cannot fail
    if (instance != nullptr && instance->linkedFlags != nullptr && e.third < flag_bytes) {
      if (instance->linkedFlags[e.third] == 1) continue;
      instance->linkedFlags[e.third] = 1;
    }
    const uint64_t size = SharedStorageBytes(e.type, 1);
    StorageNode* node = storages.Find(e);
    if (node == nullptr) {
      node = NewStorage(&SharedGlobals, e, size, 0);
      storages.Added(node);
    } else {
      const bool other_type = EntryType(node->entry) != e.type;
      if (other_type || node->size < size) {
        ReportWithName(kIncorrectType, e);
        result = 0;
        if (node->size < size) node = NewStorage(&SharedGlobals, e, size, 1);
      }
    }
    Bind(g, glob_size, e.slot, node);
  }
  return result;
}

// Entries: u64 L | name | NUL | u64 slot offset | u64 type code.
uint64_t TScriptExec::CheckIncludedGlobals(uint64_t count, uint64_t list, uint64_t fi) {
  uint64_t result = 1;
  uint64_t at = list;
  ExportIndex exports(ExportedGlobals, count);
  for (uint64_t i = 0; i < count && list != 0; ++i) {
    GlobalEntry e{};
    e.at = at;
    e.length = ImageU64(at);
    e.name = reinterpret_cast<const char*>(at + 8);
    const uint64_t words = at + 8 + e.length + 1;
    CopyBytes(&e.slot, reinterpret_cast<const void*>(words), 8);
    CopyBytes(&e.type, reinterpret_cast<const void*>(words + 8), 8);
    at = words + 16;
    const ExportNode* found = exports.Find(e);
    if (found == nullptr) {
      ReportWithName("Variable %s is not found on file including\n", e);
      result = 0;
    } else if (EntryType(found->entry) != e.type) {
      ReportWithName("Variable %s is incorrect type on file including", e);
      result = 0;
    }
  }
  return result;
}

// ---- The linked form of a private block ---------------------------------------
//
// A private data block that is not copied from the master globals starts
// zeroed, linked by the shared-global list and given the initial values.
// What that makes depends on the image and on the executive's storage and
// export lists alone: once every name of the module has its storage, and
// its exported globals their nodes, a link finds the same each time. So
// the first link that made nothing new keeps its result (the module's
// plan), and the blocks prepared after it take a copy of those bytes
// instead of linking again, for as long as both lists' heads are the ones
// the plan saw (anything made since, by any module, and the module is
// linked anew) and the module has its image. A link that makes a node or
// reports a conflict keeps no plan; a module whose globals are larger than
// a plan keeps is linked every time. The plans sit in one list under a
// spin lock, held while a plan is copied, so that the executive's end and
// a module's reload can free them.
namespace {

struct GlobalsPlan {
  const TScriptExec* exec;
  uint64_t fi;
  uint64_t image;
  uint64_t head;     // the storage list's head the link saw
  uint64_t exports;  // the export list's head the link saw
  uint64_t size;
  uint64_t strings;  // 1: the block may own strings (FreeModuleDataBlock walks)
  GlobalsPlan* next;
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};
constexpr uint64_t kPlanMostBytes = 4096;
GlobalsPlan* g_GlobalsPlans = nullptr;
volatile uint64_t g_GlobalsPlansLock = 0;

// alone: inside a window of the thread alone, where nobody else takes the
// lock, which is then passed over.
void LockPlans(bool alone = false) {
  if (alone) return;
  while (__atomic_exchange_n(&g_GlobalsPlansLock, uint64_t{1}, __ATOMIC_ACQUIRE) != 0) platform_cpu_relax(0);
}
void UnlockPlans(bool alone = false) {
  if (!alone) __atomic_store_n(&g_GlobalsPlansLock, uint64_t{0}, __ATOMIC_RELEASE);
}

// The plan of module fi, valid or not (the lock held).
GlobalsPlan** PlanLink(const TScriptExec* exec, uint64_t fi) {
  GlobalsPlan** link = &g_GlobalsPlans;
  while (*link != nullptr && !((*link)->exec == exec && (*link)->fi == fi)) link = &(*link)->next;
  return link;
}

// Whether the image names a string global that a private block owns: the
// walk of FreeModuleDataBlock finds nothing to free otherwise.
bool ImageHasPrivateStrings(uint64_t image) {
  const ModuleImage img(image);
  ImageCursor c = img.CursorAt(img.SharedListAt());
  for (uint64_t i = 0, count = img.SharedCount(); i < count; ++i) {
    GlobalEntry e;
    if (!ReadGlobalListEntry(c, &e)) return true;
    if ((e.type & kVariantTypeMask) == kTypeString && e.kind != kGlobalShared) return true;
  }
  return false;
}

}  // namespace

void exec::PreparePrivateGlobals(TScriptExec* exec, uint64_t g, uint64_t fi, uint64_t size, bool alone) {
  const ModuleRecord& m = exec->ModuleTable[fi];
  const uint64_t head = __atomic_load_n(&exec->SharedGlobals, __ATOMIC_ACQUIRE);
  const uint64_t exported = __atomic_load_n(&exec->ExportedGlobals, __ATOMIC_ACQUIRE);
  if (size <= kPlanMostBytes) {
    LockPlans(alone);
    GlobalsPlan* plan = *PlanLink(exec, fi);
    if (plan != nullptr && plan->image == m.image && plan->head == head && plan->exports == exported &&
        plan->size == size) {
      CopyBytes(reinterpret_cast<void*>(g), plan->Bytes(), size);
      UnlockPlans(alone);
      return;
    }
    UnlockPlans(alone);
  }
  g_StrUtil.ZeroMem(reinterpret_cast<void*>(g), size);
  exec->LinkSharedGlobals(g, fi);
  if (size > kPlanMostBytes || exec->SharedGlobals != head || exec->ExportedGlobals != exported) return;
  auto* plan = static_cast<GlobalsPlan*>(AllocSFill(static_cast<int64_t>(sizeof(GlobalsPlan) + size), 0));
  if (plan == nullptr) return;
  *plan = GlobalsPlan{exec, fi, m.image, head, exported, size, ImageHasPrivateStrings(m.image) ? 1u : 0u, nullptr};
  CopyBytes(plan->Bytes(), reinterpret_cast<const void*>(g), size);
  LockPlans(alone);
  GlobalsPlan** link = PlanLink(exec, fi);
  GlobalsPlan* old = *link;
  if (old != nullptr) {
    plan->next = old->next;
  } else {
    plan->next = nullptr;
  }
  *link = plan;
  UnlockPlans(alone);
  if (old != nullptr) FreeS(old);
}

bool exec::PrivateGlobalsMayOwnStrings(const TScriptExec* exec, uint64_t fi, bool alone) {
  const ModuleRecord& m = exec->ModuleTable[fi];
  LockPlans(alone);
  const GlobalsPlan* plan = *PlanLink(exec, fi);
  const bool may = plan == nullptr || plan->image != m.image || plan->strings != 0;
  UnlockPlans(alone);
  return may;
}

void exec::ForgetPrivateGlobals(const TScriptExec* exec, uint64_t fi) {
  GlobalsPlan* gone = nullptr;
  LockPlans();
  for (GlobalsPlan** link = &g_GlobalsPlans; *link != nullptr;) {
    GlobalsPlan* plan = *link;
    if (plan->exec == exec && (fi == kAllModules || plan->fi == fi)) {
      *link = plan->next;
      plan->next = gone;
      gone = plan;
    } else {
      link = &plan->next;
    }
  }
  UnlockPlans();
  while (gone != nullptr) {
    GlobalsPlan* next = gone->next;
    FreeS(gone);
    gone = next;
  }
}

bool exec::NamedGlobalWord(TScriptExec* exec, const char* name, uint64_t length, uint64_t* word) {
  if (exec == nullptr || name == nullptr) return false;
  for (auto* node = reinterpret_cast<const StorageNode*>(exec->SharedGlobals); node != nullptr;
       node = reinterpret_cast<const StorageNode*>(node->link)) {
    if (node->own != 0 || ImageU64(node->entry) != length ||
        std::memcmp(reinterpret_cast<const char*>(node->entry + 8), name, length) != 0)
      continue;
    *word = node->size >= 8 ? ImageU64(reinterpret_cast<uint64_t>(node + 1)) : 0;
    return true;
  }
  return false;
}

}  // namespace zav

namespace zav {

Variant* NewSharedVariant(TScriptExec* exec, const char* name) {
  if (exec == nullptr || name == nullptr) return nullptr;
  const uint64_t n = std::strlen(name);
  // The declaration in the form of a compiled module's list entry:
  // u64 L | name | NUL | u64 type | u64 slot | u64 count | u8 kind.
  auto* decl = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(ImageGlobalEntryBytes(n)), 0));
  if (decl == nullptr) return nullptr;
  ImagePutU64(reinterpret_cast<uint64_t>(decl), n);
  CopyBytes(decl + 8, name, n);
  ImagePutU64(reinterpret_cast<uint64_t>(decl + ImageGlobalEntryWordsAt(n)), kTypeVariant);
  decl[ImageGlobalEntryWordsAt(n) + kGlobalEntryKindAt] = kGlobalShared;
  GlobalEntry e{};
  e.at = reinterpret_cast<uint64_t>(decl);
  StorageNode* node = NewStorage(&exec->SharedGlobals, e, sizeof(Variant), 0);
  return reinterpret_cast<Variant*>(node + 1);
}

}  // namespace zav
