// The module table of an executive (one ModuleRecord per loaded module,
// indexed by its file index FI), the per-thread copies of module globals,
// and the process-wide code map that publishes every module's code range.
//
// The table only grows: a longer array replaces the old one as a whole, is
// installed before the count is raised and the old array is never freed,
// so a reader that fetched the count and then the array reads valid
// records without a lock.
#include <cstring>

#include "exec/detail/addr_stripes.h"
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"
#include "platform/base/large_data.h"

namespace zav {

TScriptExec* volatile g_ProcessExec = nullptr;

namespace {

CodeMap g_code_map ZAV_LARGE_ZEROED;

bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

ModuleRecord* NewRecordArray(uint64_t count) {
  auto* records = static_cast<ModuleRecord*>(AllocSFill(static_cast<int64_t>(count * sizeof(ModuleRecord)), 0));
  g_StrUtil.ZeroMem(records, count * sizeof(ModuleRecord));
  return records;
}

// A node of the per-thread module data; the copy of the globals follows,
// then its marks (HoldCopiedWords). The size is the copy's own, so a copy
// retired by its module's re-include still knows its words.
struct ThreadDataNode {
  ThreadDataNode* next;
  uint64_t key;
  uint64_t fi;
  uint64_t size;
  uint64_t* Words() { return reinterpret_cast<uint64_t*>(this + 1); }
  uint64_t* Marks() { return reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(this + 1) + (size + 7) / 8 * 8); }
};

void FreeDataInstances(ModuleRecord& m) {
  for (auto* node = reinterpret_cast<DataInstance*>(m.dataInstances); node != nullptr;) {
    DataInstance* next = node->next;
    if (node->linkedFlags != nullptr) FreeS(node->linkedFlags);
    FreeS(node);
    node = next;
  }
  m.dataInstances = 0;
}

// The files each module's compile took in, by executive and module: a
// list of slots, each taken once under the lock and put at the front, its
// record replaced whole. Neither a slot nor a record is ever freed (a
// report may be reading it) and a slot's link never changes once it is in
// the list, so readers walk it without a lock.
struct SourceFilesRecord {
  uint64_t length;
  char names[1];  // length bytes of names, each ending in a NUL
};
struct SourceFilesSlot {
  const TScriptExec* exec;
  uint64_t index;
  SourceFilesRecord* record;
  SourceFilesSlot* next;
};
SourceFilesSlot* g_source_files = nullptr;  // the newest slot first
volatile uint64_t g_source_file_lock = 0;

SourceFilesSlot* FindSourceFilesSlot(const TScriptExec* exec, uint64_t index) {
  for (SourceFilesSlot* slot = __atomic_load_n(&g_source_files, __ATOMIC_ACQUIRE); slot != nullptr;
       slot = slot->next) {
    if (slot->exec == exec && slot->index == index) return slot;
  }
  return nullptr;
}

}  // namespace

void SetModuleSourceFiles(const TScriptExec* exec, uint64_t index, const char* names, uint64_t length) {
  SourceFilesRecord* record = nullptr;
  if (names != nullptr && length > 0) {
    record = static_cast<SourceFilesRecord*>(AllocSFill(static_cast<int64_t>(sizeof(SourceFilesRecord) + length), 0));
    if (record == nullptr) return;  // no memory: the module's files stay unnamed
    record->length = length;
    g_StrUtil.MemCopy(record->names, names, length);
  }
  while (__atomic_exchange_n(&g_source_file_lock, uint64_t{1}, __ATOMIC_ACQUIRE) != 0) {
  }
  SourceFilesSlot* slot = FindSourceFilesSlot(exec, index);
  if (slot != nullptr) {
    __atomic_store_n(&slot->record, record, __ATOMIC_RELEASE);
  } else if (record != nullptr) {
    slot = static_cast<SourceFilesSlot*>(AllocSFill(sizeof(SourceFilesSlot), 0));
    if (slot != nullptr) {
      slot->exec = exec;
      slot->index = index;
      slot->record = record;
      slot->next = g_source_files;
      __atomic_store_n(&g_source_files, slot, __ATOMIC_RELEASE);
    } else {
      FreeS(record);  // no memory for its slot: the module's files stay unnamed
    }
  }
  __atomic_store_n(&g_source_file_lock, uint64_t{0}, __ATOMIC_RELEASE);
}

const char* LineWordSourceFile(const TScriptExec* exec, uint64_t index, uint64_t lineWord) {
  const uint64_t file = LineWordFile(lineWord);
  if (file == 0 || exec == nullptr) return nullptr;
  const SourceFilesSlot* slot = FindSourceFilesSlot(exec, index);
  const SourceFilesRecord* record = slot != nullptr ? __atomic_load_n(&slot->record, __ATOMIC_ACQUIRE) : nullptr;
  if (record == nullptr) return nullptr;
  uint64_t at = 0;
  for (uint64_t k = 1; at < record->length; ++k) {
    const char* name = record->names + at;
    uint64_t n = 0;
    while (at + n < record->length && name[n] != 0) ++n;
    if (at + n >= record->length) return nullptr;  // a name without its NUL
    if (k == file) return n > 0 ? name : nullptr;
    at += n + 1;
  }
  return nullptr;
}

uint64_t TScriptExec::SetMainModule(uint64_t image, const char* name, uint64_t mode) {
  ModuleRecord* old = ModuleTable;
  ModuleTable = NewRecordArray(1);
  ModuleCount = 1;
  if (old != nullptr) FreeS(old);
  SetCurExec(g_ProcessExec != nullptr ? g_ProcessExec : this);
  const uint64_t result = VtblFixup(image, name, mode, 0);
  ModuleRecord& m = ModuleTable[0];
  m.funcTable = exec::AllocModuleFuncTable(GuardedStack, m, 0);
  return result;
}

uint64_t TScriptExec::AddModule(uint64_t image, const char* name, uint64_t mode) {
  const uint64_t count = ModuleCount;
  ModuleRecord* records = NewRecordArray(count + 1);
  if (count != 0) CopyBytes(records, ModuleTable, count * sizeof(ModuleRecord));
  __atomic_store_n(&ModuleTable, records, __ATOMIC_RELEASE);
  __atomic_store_n(&ModuleCount, count + 1, __ATOMIC_RELEASE);
  return VtblFixup(image, name, mode, count);
}

int64_t TScriptExec::LoadModule(const char* name, uint64_t image, uint64_t mode) {
  const int64_t found = FindModule(name);
  if (found >= 0) return found;
  uint64_t result;
  int64_t fi;
  if (ModuleCount == 0) {
    result = SetMainModule(image, name, mode);
    fi = 0;
  } else {
    result = AddModule(image, name, mode);
    fi = static_cast<int64_t>(ModuleCount - 1);
  }
  return result == 1 ? fi : -1;
}

int64_t TScriptExec::FindModule(const char* name) {
  if (name == nullptr) return -1;
  const uint64_t count = ModuleCount;
  const ModuleRecord* records = ModuleTable;
  for (uint64_t i = 0; i < count && records != nullptr; ++i) {
    if (records[i].name != nullptr && SameText(records[i].name, name)) return static_cast<int64_t>(i);
  }
  return -1;
}

namespace {

// The blocks of a module's earlier link that a re-include replaced, by
// executive: its master globals and external-location data. Other modules'
// imports of its globals, and calls still running on other threads, may
// point into them, so they are kept until their executive ends
// (FreeModuleLinkData). Taken and given back under g_retired_lock.
struct RetiredBlock {
  const TScriptExec* exec;
  void* block;
  RetiredBlock* next;
};
RetiredBlock* g_retired_blocks = nullptr;
volatile uint64_t g_retired_lock = 0;

void LockRetired() {
  while (__atomic_exchange_n(&g_retired_lock, uint64_t{1}, __ATOMIC_ACQUIRE) != 0) {
  }
}

void UnlockRetired() { __atomic_store_n(&g_retired_lock, uint64_t{0}, __ATOMIC_RELEASE); }

void RetireBlock(const TScriptExec* exec, uint64_t block) {
  if (block == 0) return;
  auto* entry = static_cast<RetiredBlock*>(AllocSFill(sizeof(RetiredBlock), 0));
  if (entry == nullptr) return;  // no memory to remember it: the block stays, as before
  entry->exec = exec;
  entry->block = reinterpret_cast<void*>(block);
  LockRetired();
  entry->next = g_retired_blocks;
  g_retired_blocks = entry;
  UnlockRetired();
}

void FreeRetiredBlocks(const TScriptExec* exec) {
  RetiredBlock* gone = nullptr;
  LockRetired();
  for (RetiredBlock** link = &g_retired_blocks; *link != nullptr;) {
    RetiredBlock* entry = *link;
    if (entry->exec == exec) {
      *link = entry->next;
      entry->next = gone;
      gone = entry;
    } else {
      link = &entry->next;
    }
  }
  UnlockRetired();
  while (gone != nullptr) {
    RetiredBlock* next = gone->next;
    FreeS(gone->block);
    FreeS(gone);
    gone = next;
  }
}

// The fi of a per-thread copy made from a module's earlier link: no lookup
// finds it again, and it stays in its bucket until the executive ends.
constexpr uint64_t kRetiredCopy = ~uint64_t{0};

void RetireThreadCopies(TScriptExec* exec, uint64_t fi) {
  if (__atomic_load_n(&exec->Semaphore, __ATOMIC_ACQUIRE) == 0) CeCreateSemaphoreOnce(&exec->Semaphore);
  ExecSemScope scope = ExecSemEnter(exec, false, true);
  for (uint64_t& bucket : exec->ModuleDataBuckets) {
    for (auto* node = reinterpret_cast<ThreadDataNode*>(bucket); node != nullptr; node = node->next) {
      if (node->fi == fi) node->fi = kRetiredCopy;
    }
  }
  ExecSemLeave(exec, scope);
}

}  // namespace

// The previous image is left where it is: an image read from a file does
// not start a page block, and what the module made before the reload may
// still point into it. So may other modules (into the old globals) and
// calls running on other threads (into the old globals, the old
// external-location data and their own copies of the old globals): those
// blocks are kept until the executive ends. The per-thread copies are
// retired, so that a thread entering the module again gets a copy of the
// new globals at their new size.
uint64_t TScriptExec::ReloadModule(uint64_t fi, uint64_t image) {
  if (fi >= ModuleCount) return 0;
  ModuleRecord& m = ModuleTable[fi];
  if (m.classes != 0) FreeS(reinterpret_cast<void*>(m.classes));
  if (m.classNames != 0) FreeS(reinterpret_cast<void*>(m.classNames));
  m.classes = 0;
  m.classNames = 0;
  FreeDataInstances(m);
  exec::ForgetPrivateGlobals(this, fi);
  RetireThreadCopies(this, fi);
  RetireBlock(this, m.globals);
  RetireBlock(this, m.extLocData);
  m.globals = 0;
  m.extLocData = 0;
  return VtblFixup(image, nullptr, 2, fi);
}

namespace {

// A word of a copy that could name a chunk's text, which only the chunk
// heap (reading nothing outside its runs) can tell for sure.
bool MayNameText(uint64_t word) { return (word & 7) == 0 && word >= 0x10000 && word < (uint64_t{1} << 48); }

bool Marked(const uint64_t* marks, uint64_t i) { return (marks[i / 64] >> (i % 64) & 1) != 0; }
void Mark(uint64_t* marks, uint64_t i) { marks[i / 64] |= uint64_t{1} << (i % 64); }

// The texts a copy's words own (a chunk of the copy's own, since the copy
// was taken or since the code on it assigned it) go back to the chunk heap.
void FreeCopyTexts(uint64_t* words, uint64_t size) {
  for (uint64_t i = 0; i < size / 8; ++i)
    if (MayNameText(words[i])) (void)FreeOwnedCh(&words[i]);
}

}  // namespace

uint64_t exec::CopyMarkBytes(uint64_t size) { return (size / 8 + 63) / 64 * 8; }

// Only a word that names a live array or object when the copy is taken is
// marked: the globals carry no types at run time, so what the code on the
// copy gives an empty word cannot be told from two integers (an array's
// type code and a number) and is left with its count.
void exec::HoldCopiedWords(TScriptExec* exec, const uint64_t* words, uint64_t size, uint64_t* marks) {
  for (uint64_t i = 0; i < size / 8; ++i)
    if (HoldCopiedReference(exec, words, i)) Mark(marks, i);
}

namespace {

// Run by each give-back with the number of words it walks (a test's count
// of its steps).
void (*g_GiveBackHook)(uint64_t) = nullptr;

}  // namespace

// The texts go first: a marked word may name a text by then, which the
// release of its count would clear without giving it back.
void exec::GiveBackCopiedWords(TScriptExec* exec, uint64_t* words, uint64_t size, const uint64_t* marks) {
  void (*hook)(uint64_t) = __atomic_load_n(&g_GiveBackHook, __ATOMIC_ACQUIRE);
  if (hook != nullptr) hook(size / 8);
  FreeCopyTexts(words, size);
  for (uint64_t i = 0; i < size / 8; ++i)
    if (Marked(marks, i) && words[i] != 0) ReleaseCopiedReference(exec, words, i);
}

void exec::GiveBackHookForTest(void (*hook)(uint64_t)) { __atomic_store_n(&g_GiveBackHook, hook, __ATOMIC_RELEASE); }

void exec::FreeModuleLinkData(TScriptExec* exec) {
  for (uint64_t i = 0; i < exec->ModuleCount && exec->ModuleTable != nullptr; ++i) {
    ModuleRecord& m = exec->ModuleTable[i];
    FreeDataInstances(m);
    if (m.globals != 0) FreeS(reinterpret_cast<void*>(m.globals));
    if (m.extLocData != 0) FreeS(reinterpret_cast<void*>(m.extLocData));
    m.globals = 0;
    m.extLocData = 0;
  }
  FreeRetiredBlocks(exec);
  for (uint64_t& bucket : exec->ModuleDataBuckets) {
    for (auto* node = reinterpret_cast<ThreadDataNode*>(bucket); node != nullptr;) {
      ThreadDataNode* next = node->next;
      FreeCopyTexts(node->Words(), node->size);
      FreeS(node);
      node = next;
    }
    bucket = 0;
  }
}

namespace {

// Run after each 16 bytes a live copy took, with their address (a test's
// look at what the copy holds meanwhile).
void (*g_LiveCopyHook)(uint64_t) = nullptr;

}  // namespace

// A slot reaches at most 24 bytes, so it lies in the 16 bytes where it
// starts and the 16 after: the copy of 16 bytes at g holds the stripes of
// g - 16 and g, and the stripe of g stays held while the 16 bytes after
// are copied, so every slot is copied whole under its own stripe. The
// stripes are taken in rising order, as every pair of them is: where the
// run of them passes the last stripe, stripe 0 is taken first. A text's
// buffer word lies at most 16 bytes past its slot's start, so the slot's
// stripe is still held when the word has been copied: the text is copied
// into the copy's own chunk then, before any change of the master's slot
// can free it. Only a word whose value could be a chunk's text is looked
// at further (by the chunk heap, which reads nothing outside its runs).
void exec::CopyLiveGlobals(void* to, const void* from, uint64_t size) {
  if (size == 0) return;
  using stripes::IndexOf;
  const uint64_t self = stripes::Self();
  ExecTableBlock* g = ExecThreadGlobalsHere();
  auto* out = static_cast<uint8_t*>(to);
  const uint64_t start = reinterpret_cast<uint64_t>(from);
  const uint64_t end = start + size;
  const uint64_t first = start & ~uint64_t{15};
  const uint64_t last = (end - 1) & ~uint64_t{15};
  const uint64_t held = (last - first) / 16 + 2;  // the stripes of first - 16 .. last
  const bool wraps = IndexOf(first - 16) + held > stripes::kStripes;
  if (wraps) stripes::Take(0, self, g);
  stripes::Take(IndexOf(first - 16), self, g);
  stripes::Take(IndexOf(first), self, g);
  void (*hook)(uint64_t) = __atomic_load_n(&g_LiveCopyHook, __ATOMIC_ACQUIRE);
  for (uint64_t granule = first;; granule += 16) {
    const uint64_t lo = granule > start ? granule : start;
    const uint64_t hi = granule + 16 < end ? granule + 16 : end;
    for (uint64_t at = lo; at < hi;) {
      uint8_t* dst = out + (at - start);
      if ((at & 7) == 0 && at + 8 <= hi) {
        const uint64_t word = __atomic_load_n(reinterpret_cast<const uint64_t*>(at), __ATOMIC_RELAXED);
        std::memcpy(dst, &word, 8);
        if (MayNameText(word))
          (void)CopyOwnedCh(reinterpret_cast<uint64_t*>(dst), word, reinterpret_cast<const uint64_t*>(at));
        at += 8;
      } else {
        *dst = __atomic_load_n(reinterpret_cast<const uint8_t*>(at), __ATOMIC_RELAXED);
        at += 1;
      }
    }
    if (__builtin_expect(hook != nullptr, 0)) hook(granule);
    if (granule == last) break;
    stripes::Give(IndexOf(granule - 16), self, g);
    stripes::Take(IndexOf(granule + 16), self, g);
  }
  stripes::Give(IndexOf(last), self, g);
  stripes::Give(IndexOf(last - 16), self, g);
  if (wraps) stripes::Give(0, self, g);
}

void exec::LiveCopyHookForTest(void (*hook)(uint64_t)) { __atomic_store_n(&g_LiveCopyHook, hook, __ATOMIC_RELEASE); }

uint64_t TScriptExec::GetThreadModuleData(uint64_t key, uint64_t fi) {
  if (fi >= ModuleCount || ModuleTable[fi].image == 0) return 0;
  if (__atomic_load_n(&Semaphore, __ATOMIC_ACQUIRE) == 0) CeCreateSemaphoreOnce(&Semaphore);
  ExecSemScope scope = ExecSemEnter(this, false, true);
  ThreadDataNode** bucket = reinterpret_cast<ThreadDataNode**>(&ModuleDataBuckets[key % 255]);
  ThreadDataNode* node = *bucket;
  while (node != nullptr && !(node->key == key && node->fi == fi)) node = node->next;
  if (node == nullptr) {
    const ModuleRecord& m = ModuleTable[fi];
    const uint64_t size = ImageWord(m.image, kImageGlobDataSizeAt);
    const uint64_t bytes = sizeof(ThreadDataNode) + (size + 7) / 8 * 8 + exec::CopyMarkBytes(size);
    node = static_cast<ThreadDataNode*>(AllocSFill(static_cast<int64_t>(bytes), 0));
    node->key = key;
    node->fi = fi;
    node->size = size;
    g_StrUtil.ZeroMem(node->Marks(), exec::CopyMarkBytes(size));
    if (m.globals != 0) {
      exec::CopyLiveGlobals(node->Words(), reinterpret_cast<const void*>(m.globals), size);
      // The master's last count of what its words name goes only under
      // the semaphore, which is held: each of them is still there.
      exec::HoldCopiedWords(this, node->Words(), size, node->Marks());
    } else {
      g_StrUtil.ZeroMem(node->Words(), size);
    }
    node->next = *bucket;
    *bucket = node;
  }
  ExecSemLeave(this, scope);
  return reinterpret_cast<uint64_t>(node->Words());
}

// Only the thread itself reads its copies, so none is in use once it ends,
// those its modules' re-includes retired among them. They are taken out
// of their bucket under the semaphore and given up after it, where the
// release of what a word names may run a destructor (GiveBackCopiedWords).
void TScriptExec::DropThreadModuleData(uint64_t key) {
  if (__atomic_load_n(&Semaphore, __ATOMIC_ACQUIRE) == 0) return;  // no copy was ever taken
  ExecSemScope scope = ExecSemEnter(this, false, true);
  ThreadDataNode* gone = nullptr;
  ThreadDataNode** at = reinterpret_cast<ThreadDataNode**>(&ModuleDataBuckets[key % 255]);
  while (*at != nullptr) {
    ThreadDataNode* node = *at;
    if (node->key != key) {
      at = &node->next;
      continue;
    }
    *at = node->next;
    node->next = gone;
    gone = node;
  }
  ExecSemLeave(this, scope);
  while (gone != nullptr) {
    ThreadDataNode* next = gone->next;
    exec::GiveBackCopiedWords(this, gone->Words(), gone->size, gone->Marks());
    FreeS(gone);
    gone = next;
  }
}

}  // namespace zav

using namespace zav;

extern "C" {

// Each registration takes its own entry by the atomic counter and
// publishes it by writing the size last.
CodeMap* RegisterCodeRange(uint64_t start, uint64_t size, uint64_t header_size, const char* name) {
  const uint64_t n = __atomic_fetch_add(&g_code_map.counter, 1, __ATOMIC_ACQ_REL);
  CodeMapEntry& e = g_code_map.entries[n % 256];
  __atomic_store_n(&e.codeSize, 0, __ATOMIC_RELEASE);
  uint64_t hash = 0xcbf29ce484222325ull;
  uint64_t copied = 0;
  if (name != nullptr) {
    for (const char* p = name; *p != 0; ++p) {
      hash = (hash ^ static_cast<uint8_t>(*p)) * 0x100000001b3ull;
      if (copied < sizeof e.name - 1) e.name[copied++] = *p;
    }
  }
  e.name[copied] = 0;
  e.nameHash = hash;
  e.headerSize = header_size;
  e.codeStart = start;
  __atomic_store_n(&e.codeSize, size, __ATOMIC_RELEASE);
  const uint32_t valid = n + 1 < 256 ? static_cast<uint32_t>(n + 1) : 256;
  uint32_t seen = __atomic_load_n(&g_code_map.count, __ATOMIC_ACQUIRE);
  while (seen < valid &&
         !__atomic_compare_exchange_n(&g_code_map.count, &seen, valid, true, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
  }
  g_code_map.version = 1;
  CopyBytes(g_code_map.magic, "ZAVJITM1", 8);
  return &g_code_map;
}

}  // extern "C"
