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

StorageNode* FindStorage(uint64_t head, const GlobalEntry& e) {
  for (auto* node = reinterpret_cast<StorageNode*>(head); node != nullptr;
       node = reinterpret_cast<StorageNode*>(node->link)) {
    if (node->own == 0 && SameName(node->entry, e)) return node;
  }
  return nullptr;
}

StorageNode* NewStorage(uint64_t* head, const GlobalEntry& e, uint64_t size, uint64_t own) {
  auto* node = static_cast<StorageNode*>(AllocSFill(static_cast<int64_t>(sizeof(StorageNode) + size), 0));
  g_StrUtil.ZeroMem(node + 1, size);
  node->entry = e.at;
  node->size = size;
  node->own = own;
  node->link = *head;
  *head = reinterpret_cast<uint64_t>(node);
  return node;
}

// The bytes of `count` values of type code t (count 0 counts as 1).
uint64_t StorageSize(uint64_t t, uint64_t count) {
  uint64_t size = 0;
  if (__builtin_mul_overflow(GetTypeSize(t - 1), count == 0 ? 1 : count, &size)) return ~uint64_t{0} >> 8;
  return size;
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
  for (uint64_t i = 0, count = img.SharedCount(); i < count; ++i) {
    GlobalEntry e;
    if (!ReadGlobalListEntry(c, &e)) break;
    if (e.kind == kGlobalExported) {
      auto* node = static_cast<ExportNode*>(AllocSFill(sizeof(ExportNode), 0));
      node->entry = e.at;
      node->link = ExportedGlobals;
      ExportedGlobals = reinterpret_cast<uint64_t>(node);
    } else if (e.kind == kGlobalShared) {
      const uint64_t size = StorageSize(e.type, e.third);
      StorageNode* node = FindStorage(SharedGlobals, e);
      if (node == nullptr) {
        node = NewStorage(&SharedGlobals, e, size, 0);
      } else if (node->size < size) {
        ReportWithName(kIncorrectType, e);
        node = NewStorage(&SharedGlobals, e, size, 1);
      }
      Bind(g, glob_size, e.slot, node);
    }
  }

  // The initial-value pairs at the start of the image's code area. The code
  // base moves past them once, for the master globals.
  const uint64_t saved_base = m.codeBase;
  for (uint64_t i = 0, pairs = img.InitPairCount(); i < pairs; ++i) {
    const uint64_t pair = image + kImageHeaderBytes + 16 * i;
    const uint64_t offset = ImageU64(pair + 8);
    if (offset <= glob_size && glob_size - offset >= 8) ImagePutU64(g + offset, ImageU64(pair));
    m.codeBase += 16;
  }
  if (g != m.globals) m.codeBase = saved_base;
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
  for (uint64_t i = 0; i < count; ++i) {
    GlobalEntry e;
    (void)ReadGlobalListEntry(c, &e);  // module data: unbounded, it cannot fail
    if (instance != nullptr && instance->linkedFlags != nullptr && e.third < flag_bytes) {
      if (instance->linkedFlags[e.third] == 1) continue;
      instance->linkedFlags[e.third] = 1;
    }
    const uint64_t size = StorageSize(e.type, 1);
    StorageNode* node = FindStorage(SharedGlobals, e);
    if (node == nullptr) {
      node = NewStorage(&SharedGlobals, e, size, 0);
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
  for (uint64_t i = 0; i < count && list != 0; ++i) {
    GlobalEntry e{};
    e.at = at;
    e.length = ImageU64(at);
    e.name = reinterpret_cast<const char*>(at + 8);
    const uint64_t words = at + 8 + e.length + 1;
    CopyBytes(&e.slot, reinterpret_cast<const void*>(words), 8);
    CopyBytes(&e.type, reinterpret_cast<const void*>(words + 8), 8);
    at = words + 16;
    const ExportNode* found = nullptr;
    for (auto* node = reinterpret_cast<const ExportNode*>(ExportedGlobals); node != nullptr;
         node = reinterpret_cast<const ExportNode*>(node->link)) {
      if (SameName(node->entry, e)) {
        found = node;
        break;
      }
    }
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

}  // namespace zav
