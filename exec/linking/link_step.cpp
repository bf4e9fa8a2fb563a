// Module linking: VtblFixup turns a compiled image into a live module. It
// fills the module's record from the image header, places the code in
// executable memory, fixes the pointers inside the image's data, makes the
// module's global and external-location data, links its shared globals,
// loads the class tables of the libraries it names, reads its class list
// into run-time class records and binds each class to its definition in
// other modules, completes the virtual tables (cross_module_classes.cpp) and, on
// request, makes the initialised data read-only.
//
// The class-list entry and the image reader are exec/modules/module_image.h.

#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// A node of the executive's list of binary classes.
struct BinaryClassNode {
  BinaryClassNode* next;
  const BinaryClassDesc* desc;
};

bool ProtectData() { return ExecSwitches().protectDataSegment == 1; }

// Ends the process after a class body error: an image set that cannot be
// linked is a failed run.
[[noreturn]] void ClassBodyFatal(const char* format, const char* name) {
  PrintfStdout(format, name);
  platform_exit(1);
}

void ReportClass(const char* format, const char* name) {
  auto* text = static_cast<char*>(PgAllocSized(4000));
  platform_snprintf(text, 4000, format, name);
  ReportHaltError(text, 0);
  PgFreeSized(text);
}

// Fills the record from a script class entry, relocating the code offsets
// of the class in place: the slot tables of the bases after the first, the
// constructor, the destructor and the virtual slots.
void ReadScriptClass(const ClassListEntry& e, ModuleClassRecord* r, uint64_t image, uint64_t code_base) {
  if (r == nullptr) return;
  for (uint64_t b = 1; b < e.baseCount; ++b) {
    const uint64_t table_at = ImageClassLinkAt(e.basesAt, b) + kLinkSlotTableAt;
    uint64_t table = ImageU64(table_at);
    if (table == 0 || table == ~uint64_t{0}) continue;
    table += image;
    ImagePutU64(table_at, table);
    for (uint64_t s = 0, slots = ImageU64(table); s < slots; ++s) {
      const uint64_t word = ImageVirtualSlotAt(table + kImageTableCountBytes, s);
      ImagePutU64(word, ImageU64(word) + code_base);
    }
  }
  r->instanceSize = e.instanceSize;
  r->memberTypes = e.typesAt;
  r->members = e.membersAt;
  r->attributes = e.attributesAt;
  r->attributeTable = e.attributesAt;
  r->methods = e.methodsAt;
  r->entryEnd = e.end;
  r->bases = e.basesAt;
  r->parentTable = e.parentsAt;
  if (const uint64_t ctor = ImageU64(e.ctorAt); ctor != 0) {
    r->ctor = ctor + code_base;
    r->ctorStackSize = ImageU64(e.ctorAt + offsetof(ImageCodeEntry, StackSize));
    ImagePutU64(e.ctorAt, r->ctor);
  }
  if (const uint64_t dtor = ImageU64(e.dtorAt); dtor != 0) {
    r->dtor = dtor + code_base;
    r->dtorStackSize = ImageU64(e.dtorAt + offsetof(ImageCodeEntry, StackSize));
    ImagePutU64(e.dtorAt, r->dtor);
  }
  r->vtable = e.vtableOffset != 0 ? image + e.vtableOffset : 0;
  if (e.vcount != kNoVirtualSlots) {
    r->vcount = e.vcount;
    for (uint64_t s = 0; s < e.vcount && r->vtable != 0; ++s) {
      const uint64_t word = ImageVirtualSlotAt(r->vtable, s);
      const uint64_t entry = ImageU64(word);
      ImagePutU64(word, entry == static_cast<uint64_t>(-2) ? 0 : entry + code_base);
    }
  }
}

}  // namespace

void TScriptExec::AddClassDescriptor(const BinaryClassDesc* desc) {
  if (desc == nullptr) return;
  auto* node = static_cast<BinaryClassNode*>(AllocSFill(sizeof(BinaryClassNode), 0));
  node->desc = desc;
  node->next = reinterpret_cast<BinaryClassNode*>(BinaryClasses);
  BinaryClasses = reinterpret_cast<uint64_t>(node);
}

void exec::FreeBinaryClassList(TScriptExec* exec) {
  for (auto* node = reinterpret_cast<BinaryClassNode*>(exec->BinaryClasses); node != nullptr;) {
    BinaryClassNode* next = node->next;
    FreeS(node);
    node = next;
  }
  exec->BinaryClasses = 0;
}

const BinaryClassDesc* TScriptExec::FindBinaryClass(const char* name) {
  for (auto* node = reinterpret_cast<const BinaryClassNode*>(BinaryClasses); node != nullptr;
       node = node->next) {
    if (node->desc->Name != nullptr && SameText(node->desc->Name, name)) return node->desc;
  }
  return nullptr;
}

ModuleClassRecord* TScriptExec::FindClassByName(const char* name, uint64_t skip_fi,
                                                 uint64_t need_body) {
  TScriptExec* exec = GetCurExec() != nullptr ? GetCurExec() : this;
  const uint64_t count = exec->ModuleCount;
  const ModuleRecord* records = exec->ModuleTable;
  for (uint64_t fi = 0; fi < count && records != nullptr; ++fi) {
    if (fi == skip_fi) continue;
    const ModuleRecord& m = records[fi];
    const auto* names = reinterpret_cast<const char* const*>(m.classNames);
    auto* classes = reinterpret_cast<ModuleClassRecord*>(m.classes);
    if (names == nullptr || classes == nullptr) continue;
    for (uint64_t c = 0; c < m.classCount; ++c) {
      if (names[c] == nullptr || !SameText(names[c], name)) continue;
      if (need_body != 0 && classes[c].sharing != kShareBody && classes[c].sharing != kShareShared) continue;
      return &classes[c];
    }
  }
  return nullptr;
}

uint64_t TScriptExec::VtblFixup(uint64_t image, const char* name, uint64_t mode, uint64_t fi) {
  if (fi >= ModuleCount || image == 0) return 0;
  ModuleRecord& m = ModuleTable[fi];
  uint64_t result = 1;

  // 1. The name.
  if (mode == kLinkKeepName) {
    m.name = name;
  } else if (mode == kLinkCopyName) {
    if ((m.nameOwned & 0xFF) != 0) FreeS(const_cast<char*>(m.name));
    const uint64_t n = name != nullptr ? g_StrUtil.StrLen(name) : 0;
    auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
    if (n != 0) CopyBytes(copy, name, n);
    copy[n] = 0;
    m.name = copy;
    m.nameOwned = 1;
  }

  // 2, 3. The code runs from its executable copy; the image's own pages
  // stay read-write on this host.
  m.image = image;
  m.codeBase = MakeExecutableCopy(this, fi, image);

  // 4, 5. The data and the pointers inside it.
  const ModuleImage img(image);
  m.data = image + img.DataOffset();
  const uint64_t data_size = img.DataSize();
  const uint64_t fix = img.DataFixAt();
  for (uint64_t i = 0, fixes = img.DataFixCount(); i < fixes; ++i) {
    const uint64_t o = ImageU64(fix + 8 * i);
    if (o > data_size || data_size - o < 24) continue;
    ImagePutU64(m.data + o + 16, m.data + o + 24);
  }

  // 6, 7. The global data, with the warning above the per-thread floors.
  // Every block below reads zero when the S heap hands it out; clearing it
  // again would only touch each of its pages (a large global array's
  // block would be faulted in whole before the script writes a byte).
  const uint64_t glob_size = img.GlobDataSize();
  const uint64_t extloc_size = img.ExtLocDataSize();
  void* globals = AllocSFill(static_cast<int64_t>(glob_size), 0);
  m.globals = reinterpret_cast<uint64_t>(globals);
  ExtendThreadFpts(glob_size);
  if (glob_size > kFptMinSize || extloc_size > kExtLocMinSize) {
    platform_fprintf(platform_stderr,
                     "[FPT-FLOOR] WARNING: module FI%lu has GlobDataSize=%lu ExtLocDataSize=%lu, "
                     "above the per-thread table floors (%u/%u) - raise FPT_MIN_SIZE/EXTLOC_MIN_SIZE "
                     "in ScriptExec\n",
                     static_cast<unsigned long>(fi), static_cast<unsigned long>(glob_size),
                     static_cast<unsigned long>(extloc_size), 262144u, 65536u);
  }

  // 8. Functions, external-location data, the first data instance, code size.
  m.functions = image + img.FuncDirOffset();
  void* extloc = AllocSFill(static_cast<int64_t>(extloc_size), 0);
  m.extLocData = reinterpret_cast<uint64_t>(extloc);
  auto* instance = static_cast<DataInstance*>(AllocSFill(sizeof(DataInstance), 0));
  const uint64_t flag_bytes = img.LinkedFlagBytes();
  instance->globals = m.globals;
  instance->linkedFlags = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(flag_bytes), 0));
  instance->next = nullptr;
  m.dataInstances = reinterpret_cast<uint64_t>(instance);
  m.codeSize = img.CodeSize();

  // 9, 10. The code map, the shared globals with the initial-value pairs,
  // the code prefix.
  RegisterCodeRange(m.codeBase, img.CodePrefix() + m.codeSize,
                    kImageHeaderBytes, m.name);
  LinkSharedGlobals(m.globals, fi);
  m.codeBase += img.CodePrefix();

  // 11. The class tables.
  m.classCount = img.ClassCount();
  m.classListCount = img.ClassListCount();
  if (m.classes != 0) FreeS(reinterpret_cast<void*>(m.classes));
  if (m.classNames != 0) FreeS(reinterpret_cast<void*>(m.classNames));
  m.classes = 0;
  m.classNames = 0;
  if (m.classCount != 0) {
    const uint64_t class_bytes = m.classCount * sizeof(ModuleClassRecord);
    void* classes = AllocSFill(static_cast<int64_t>(class_bytes), 0);
    void* names = AllocSFill(static_cast<int64_t>(m.classCount * 8), 0);
    m.classes = reinterpret_cast<uint64_t>(classes);
    m.classNames = reinterpret_cast<uint64_t>(names);
  }
  auto* classes = reinterpret_cast<ModuleClassRecord*>(m.classes);
  auto* class_names = reinterpret_cast<const char**>(m.classNames);

  // 12. The class libraries that the image names: u64 L (the name's
  // length), the NUL-terminated name from byte 8; the next entry follows.
  uint64_t dll = img.DllListAt();
  for (uint64_t i = 0, n = img.DllCount(); i < n; ++i) {
    const uint64_t length = ImageU64(dll);
    const auto* file = reinterpret_cast<const char*>(dll + kImageLibraryNameAt);
    dll += ImageLibraryEntryBytes(length);
    void* library = dl_open(file, 1);
    const auto* header = library != nullptr
                             ? static_cast<const uint64_t*>(dl_sym(library, "header"))
                             : nullptr;
    if (header == nullptr) {
      PrintfStdout("Coudln't load dll: %s\n", file);
      if (library != nullptr) DlClose(library);
      continue;
    }
    const auto* descs = reinterpret_cast<const BinaryClassDesc*>(header[2]);
    for (uint64_t d = 0; d < header[1] && descs != nullptr; ++d) AddClassDescriptor(&descs[d]);
  }

  // 13. The class list.
  ImageCursor c = img.CursorAt(img.ClassListAt());
  for (uint64_t i = 0; i < m.classListCount; ++i) {
    ClassListEntry e;
    if (!ReadClassListEntry(c, &e)) break;  // a name without its NUL: the list ends there
    const uint64_t origin = e.origin;
    const uint64_t number = e.number;
    const uint64_t sharing = e.sharing;
    const char* class_name = e.name;
    ModuleClassRecord* r =
        (number != 0 && number <= m.classCount) ? &classes[number - 1] : nullptr;
    if (r != nullptr) {
      r->origin = origin;
      if (sharing != kShareNone) {
        if (sharing == kShareBody) {
          if (FindClassByName(class_name, fi, 1) != nullptr)
            ClassBodyFatal("body of class %s is already defined\n", class_name);
          r->sharing = kShareBody;
        } else if (sharing == kShareExtern) {
          const ModuleClassRecord* d = FindClassByName(class_name, fi, 1);
          if (d == nullptr) ClassBodyFatal("body of class %s is not defined\n", class_name);
          r->sharing = kShareExtern;
          r->defClassNo = static_cast<int64_t>(d->classNo);
          r->defModule = d->module;
        } else if (sharing == kShareOptional) {
          const ModuleClassRecord* d = FindClassByName(class_name, fi, 1);
          r->sharing = kShareOptional;
          if (d != nullptr) {
            r->defClassNo = static_cast<int64_t>(d->classNo);
            r->defModule = d->module;
          } else {
            r->defClassNo = -1;
          }
        } else if (sharing == kShareShared) {
          r->sharing = kShareShared;
          bool found = false;
          for (uint64_t k_fi = 0; k_fi < fi && !found; ++k_fi) {
            const ModuleRecord& earlier = ModuleTable[k_fi];
            const auto* names = reinterpret_cast<const char* const*>(earlier.classNames);
            const auto* records = reinterpret_cast<const ModuleClassRecord*>(earlier.classes);
            if (names == nullptr || records == nullptr) continue;
            for (uint64_t k = 0; k < earlier.classCount; ++k) {
              if (names[k] == nullptr) continue;
              if (records[k].sharing != kShareBody && records[k].sharing != kShareShared) continue;
              if (!SameText(names[k], class_name)) continue;
              r->defClassNo = static_cast<int64_t>(records[k].classNo);
              r->defModule = records[k].module;
              found = true;
              break;
            }
          }
        }
      }
      if (class_name[0] != 0 && origin != kBinaryClassOrigin) class_names[number - 1] = class_name;
      r->classNo = number;
      r->module = fi;
    }
    if (origin == kBinaryClassOrigin) {
      if (r != nullptr) {
        r->binaryDesc = FindBinaryClass(class_name);
        if (r->binaryDesc == nullptr) {
          ReportClass("Class %s is not Found", class_name);
          result = 0;
        }
      }
      continue;
    }
    ReadScriptClass(e, r, image, m.codeBase);
  }

  // 14. Across modules.
  exec::CompleteClasses(this, fi);

  // 15. Read-only initialised data on request.
  if (ProtectData()) {
    const int64_t page_size = platform_sysconf(29);
    const uint64_t page = page_size > 0 ? static_cast<uint64_t>(page_size) : 4096;
    const uint64_t start = m.data & ~(page - 1);
    const uint64_t end = (m.data + data_size + page - 1) & ~(page - 1);
    if (end > start && platform_page_protect(start, end - start, PLATFORM_PAGE_READ) != 0) {
      platform_fprintf(platform_stderr, "[ZAV_PROTECT_IDATASEG] FI=%lu mprotect failed errno=%d\n",
                       static_cast<unsigned long>(fi),
                       static_cast<int>(*platform_errno_location()));
    }
  }
  return result;
}

}  // namespace zav
