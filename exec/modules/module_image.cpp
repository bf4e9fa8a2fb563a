// The reader of compiled images: the bounded walks shared by the check of
// an image from a file, the link step and the lookups by name, and the
// check itself.
//
// The check runs the walks the link step runs, over the same cursor, with
// the file's end as the bound; a count that no image of this length can
// hold fails at the first entry that would leave it, so no walk is longer
// than the file. The pointers the link step writes into the image (the
// data fixes, the relocated base-class slot tables and virtual slots) are
// checked to lie inside it before anything is written.
#include <algorithm>

#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

char FoldAZ(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// a * b, or false when it does not fit 64 bits.
bool Times(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// True when [offset, offset + bytes) lies inside an image of `length` bytes.
bool Inside(uint64_t offset, uint64_t bytes, uint64_t length) {
  return offset <= length && length - offset >= bytes;
}

// The check's findings: the first one stays.
class Findings {
 public:
  Findings(char* why, uint64_t size) : why_(why), size_(size) {}
  bool Fail(const char* format, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
    if (why_ != nullptr && size_ != 0)
      platform_snprintf(why_, size_, format, static_cast<unsigned long>(a), static_cast<unsigned long>(b),
                        static_cast<unsigned long>(c));
    return false;
  }
  bool FailTables(const char* a, const char* b) {
    if (why_ != nullptr && size_ != 0) platform_snprintf(why_, size_, "its %s and its %s overlap", a, b);
    return false;
  }
  // A finding that names a table: the format's %lu values, then its %s.
  bool FailNaming(const char* format, uint64_t a, uint64_t b, const char* table) {
    if (why_ != nullptr && size_ != 0)
      platform_snprintf(why_, size_, format, static_cast<unsigned long>(a), static_cast<unsigned long>(b), table);
    return false;
  }

 private:
  char* why_;
  uint64_t size_;
};

// The header words that size the link step's allocations.
struct AllocWord {
  uint64_t at;
  uint64_t unit;  // bytes per counted item
};
constexpr AllocWord kAllocWords[] = {
    {kImageGlobDataSizeAt, 1},
    {kImageExtLocDataSizeAt, 1},
    {kImageLinkedFlagsAt, 1},
    {kImageClassCountAt, sizeof(ModuleClassRecord)},
};

bool CheckRegions(const ModuleImage& img, uint64_t length, Findings& f) {
  const uint64_t data = img.DataOffset();
  if (data > length)
    return f.Fail("its data offset 0x%lx lies past the end of the image (%lu bytes)", data, length);
  if (img.DataSize() != 0 || img.DataFixCount() != 0) {
    if (data < kImageHeaderBytes) return f.Fail("its data offset 0x%lx lies inside the 208-byte header", data);
    if (!Inside(data, img.DataSize(), length))
      return f.Fail("its data of %lu bytes at 0x%lx run past the end of the image (%lu bytes)", img.DataSize(),
                    data, length);
  }
  const uint64_t area = img.CodeAreaBytes();
  if (!Inside(kImageHeaderBytes, area, length))
    return f.Fail("its code area of %lu bytes runs past the end of the image (%lu bytes)", area, length);
  uint64_t pair_bytes = 0;
  if (!Times(img.InitPairCount(), kImagePairBytes, &pair_bytes) || pair_bytes > area)
    return f.Fail("its %lu initial-value pairs do not fit its code area of %lu bytes", img.InitPairCount(),
                  area);
  if (img.CodePrefix() > area)
    return f.Fail("its code prefix of %lu bytes is longer than its code area of %lu bytes", img.CodePrefix(),
                  area);
  uint64_t fix_bytes = 0;
  if (img.DataFixCount() != 0 && (!Times(img.DataFixCount(), 8, &fix_bytes) ||
                                  !Inside(img.Word(kImageDataFixAt), fix_bytes, length)))
    return f.Fail("its data-fix list of %lu entries at 0x%lx runs past the end of the image", img.DataFixCount(),
                  img.Word(kImageDataFixAt));
  for (const AllocWord& w : kAllocWords) {
    uint64_t bytes = 0;
    if (!Times(img.Word(w.at), w.unit, &bytes) || bytes > kImageAllocLimit)
      return f.Fail("its header word 0x%02lx (%lu) asks for more memory than a module may take", w.at,
                    img.Word(w.at));
  }
  // A list offset past the end would put the list's cursor anywhere,
  // below the image as well once the address wraps.
  const struct {
    uint64_t count, at;
    const char* what;
  } lists[] = {{img.ClassListCount(), kImageClassListAt, "class list"},
               {img.SharedCount(), kImageSharedListAt, "shared-global list"},
               {img.DllCount(), kImageDllListAt, "class-library list"}};
  for (const auto& list : lists) {
    if (list.count != 0 && img.Word(list.at) > length)
      return f.FailNaming("the offset 0x%lx of its %lu-entry %s lies past the end of the image", img.Word(list.at),
                          list.count, list.what);
  }
  if (img.FuncRecordsOffset() > length || img.FuncDirOffset() > length)
    return f.Fail("its function records (0x%lx) or directory (0x%lx) lie past the end of the image",
                  img.FuncRecordsOffset(), img.FuncDirOffset());
  return true;
}

// A stretch [lo, hi) of image offsets that the link step or the run reads
// after the link step has written into the image; an empty one holds
// nothing.
struct Span {
  uint64_t lo = 0;
  uint64_t hi = 0;
};
bool Meet(Span a, Span b) { return a.lo < a.hi && b.lo < b.hi && a.lo < b.hi && b.lo < a.hi; }

// The stretches the walks of the check found: the header, the function
// directory, the class libraries, the shared globals and the class list.
struct Layout {
  Span tables[5];
};
constexpr const char* kTableNames[5] = {"header", "function directory", "class-library list",
                                        "shared-global list", "class list"};

bool CheckFunctions(const ModuleImage& img, uint64_t length, Findings& f, Span* directory) {
  uint64_t entries = 0;
  bool bad_record = false;
  directory->lo = directory->hi = img.FuncDirOffset();
  (void)img.WalkFunctions(img.base() + img.FuncDirOffset(), [&](const FuncDirEntry& e) {
    directory->hi = reinterpret_cast<uint64_t>(e.name) - img.base() + e.length + 8;
    uint64_t pair_bytes = 0;
    const bool fits = e.record >= kImageHeaderBytes && Inside(e.record, kFuncDescriptorHead, length) &&
                      Times(ImageU64(img.base() + e.record + kFuncDescriptorPairWordsAt), 8, &pair_bytes) &&
                      Inside(e.record + kFuncDescriptorHead, pair_bytes, length);
    if (!fits) {
      bad_record = true;
      return true;
    }
    ++entries;
    return false;
  });
  if (bad_record)
    return f.Fail("the descriptor of its function directory entry %lu lies outside the image", entries);
  if (entries != img.FuncCount())
    return f.Fail("its function directory of %lu entries runs past the end of the image after %lu",
                  img.FuncCount(), entries);
  return true;
}

// Class libraries: u64 L (the name's length), the L name bytes from byte 8
// and their NUL; the next entry follows.
bool CheckLibraries(const ModuleImage& img, uint64_t length, Findings& f, Span* list) {
  const uint64_t end = img.base() + length;
  uint64_t at = img.DllListAt();
  for (uint64_t i = 0, n = img.DllCount(); i < n; ++i) {
    if (at > end || end - at < kImageLibraryNameAt) return f.Fail("its class-library entry %lu runs past the end of the image", i);
    const uint64_t name_length = ImageU64(at);
    if (name_length > end - at - kImageLibraryNameAt - 1)
      return f.Fail("its class-library entry %lu runs past the end of the image", i);
    const auto* name = reinterpret_cast<const uint8_t*>(at + kImageLibraryNameAt);
    if (name[name_length] != 0 || std::memchr(name, 0, name_length) != nullptr)
      return f.Fail("the name of its class-library entry %lu is not one text of its length", i);
    at += ImageLibraryEntryBytes(name_length);
  }
  *list = {img.DllListAt() - img.base(), at - img.base()};
  return true;
}

// Shared globals: u64 L | L name bytes | NUL | u64 type | u64 slot | u64 count | u8 kind.
// The link step gives each global shared by name a block of its type's
// size times its count.
bool CheckSharedGlobals(const ModuleImage& img, Findings& f, Span* list) {
  ImageCursor c = img.CursorAt(img.SharedListAt());
  for (uint64_t i = 0, n = img.SharedCount(); i < n; ++i) {
    GlobalListEntry e;
    if (!ReadGlobalListEntry(c, &e)) return f.Fail("its shared-global entry %lu runs past the end of the image", i);
    if (e.kind == kGlobalShared && SharedStorageBytes(e.type, e.third) > kImageAllocLimit)
      return f.Fail("its shared-global entry %lu (%lu values) asks for more memory than a module may take", i,
                    e.third);
  }
  *list = {img.SharedListAt() - img.base(), c.at() - img.base()};
  return true;
}

// The slot tables of the bases after the first and the virtual slots: the
// link step relocates them in place.
bool CheckClassTables(const ModuleImage& img, uint64_t length, const ClassListEntry& e, uint64_t i,
                      Findings& f) {
  for (uint64_t b = 1; b < e.baseCount; ++b) {
    const uint64_t table = ImageU64(ImageClassLinkAt(e.basesAt, b) + kLinkSlotTableAt);
    if (table == 0 || table == ~uint64_t{0}) continue;
    uint64_t slot_bytes = 0;
    if (!Inside(table, kImageTableCountBytes, length) ||
        !Times(ImageU64(img.base() + table), kImageTripleBytes, &slot_bytes) ||
        !Inside(table + kImageTableCountBytes, slot_bytes, length))
      return f.Fail("the slot table of base %lu of its class-list entry %lu lies outside the image", b, i);
  }
  if (e.vtableOffset != 0 && e.vcount != kNoVirtualSlots) {
    uint64_t slot_bytes = 0;
    if (!Times(e.vcount, kImageTripleBytes, &slot_bytes) || !Inside(e.vtableOffset, slot_bytes, length))
      return f.Fail("the %lu virtual slots of its class-list entry %lu lie outside the image", e.vcount, i);
  }
  return true;
}

bool CheckClasses(const ModuleImage& img, uint64_t length, Findings& f, Span* list) {
  ImageCursor c = img.CursorAt(img.ClassListAt());
  for (uint64_t i = 0, n = img.ClassListCount(); i < n; ++i) {
    ClassListEntry e;
    if (!ReadClassListEntry(c, &e))
      return f.Fail("its class-list entry %lu of %lu runs past the end of the image", i, n);
    if (e.origin != kBinaryClassOrigin && !CheckClassTables(img, length, e, i, f)) return false;
  }
  *list = {img.ClassListAt() - img.base(), c.at() - img.base()};
  return true;
}

// ---- What the link step writes into the image -------------------------------
//
// The link step writes into the image before it has read all of it: the
// data fixes, then for each script class in turn the words of its entry
// (the slot-table addresses, constructor and destructor), the slots of its
// bases' tables and its virtual slots. A write that lands on a table read
// later (the lists, the header, the count word of a slot table) would make
// the link step read what the check never saw. Each such write is refused.

// Visits every class-list entry of a script class (the walk passed).
template <class Visit>
void EachScriptClass(const ModuleImage& img, Visit visit) {
  ImageCursor c = img.CursorAt(img.ClassListAt());
  for (uint64_t i = 0, n = img.ClassListCount(); i < n; ++i) {
    ClassListEntry e;
    if (!ReadClassListEntry(c, &e)) return;
    if (e.origin != kBinaryClassOrigin) visit(e, i);
  }
}

// Visits the slot table of each base after the first of e: the image
// offset of its link word and of its table (count word first), its slots.
template <class Visit>
void EachBaseTable(const ModuleImage& img, const ClassListEntry& e, Visit visit) {
  for (uint64_t b = 1; b < e.baseCount; ++b) {
    const uint64_t link = ImageClassLinkAt(e.basesAt, b) + kLinkSlotTableAt;
    const uint64_t table = ImageU64(link);
    if (table == 0 || table == ~uint64_t{0}) continue;
    visit(link - img.base(), table, ImageU64(img.base() + table), b);
  }
}

// The count words of every slot table, in order (nullptr with count 0 when
// there is none; the caller frees the block).
uint64_t* SortedCountWords(const ModuleImage& img, uint64_t* count) {
  uint64_t n = 0;
  EachScriptClass(img, [&](const ClassListEntry& e, uint64_t) {
    EachBaseTable(img, e, [&](uint64_t, uint64_t, uint64_t, uint64_t) { ++n; });
  });
  *count = n;
  if (n == 0) return nullptr;
  auto* words = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(n * 8)));
  uint64_t k = 0;
  EachScriptClass(img, [&](const ClassListEntry& e, uint64_t) {
    EachBaseTable(img, e, [&](uint64_t, uint64_t table, uint64_t, uint64_t) { words[k++] = table; });
  });
  std::sort(words, words + n);
  return words;
}

class WriteCheck {
 public:
  WriteCheck(const Layout& layout, const uint64_t* words, uint64_t count)
      : layout_(layout), words_(words), count_(count) {}
  // The table a write of [lo, hi) lands on (its name), or null.
  const char* Hit(Span w, bool tables = true) const {
    if (tables) {
      for (uint64_t t = 0; t < 5; ++t)
        if (Meet(w, layout_.tables[t])) return kTableNames[t];
    }
    const uint64_t* first = std::lower_bound(words_, words_ + count_, w.lo > 7 ? w.lo - 7 : 0);
    if (first != words_ + count_ && *first < w.hi) return "count word of a slot table";
    return nullptr;
  }

 private:
  const Layout& layout_;
  const uint64_t* words_;
  uint64_t count_;
};

bool CheckDataFixWrites(const ModuleImage& img, const WriteCheck& check, Findings& f) {
  const uint64_t data = img.DataOffset();
  const uint64_t size = img.DataSize();
  for (uint64_t i = 0, n = img.DataFixCount(); i < n; ++i) {
    const uint64_t o = ImageU64(img.DataFixAt() + 8 * i);
    if (o > size || size - o < 24) continue;  // the link step skips it
    if (const char* hit = check.Hit({data + o + 16, data + o + 24}))
      return f.FailNaming("its data fix %lu of %lu writes into its %s", i, n, hit);
  }
  return true;
}

bool CheckClassWrites(const ModuleImage& img, const WriteCheck& check, Findings& f) {
  bool ok = true;
  EachScriptClass(img, [&](const ClassListEntry& e, uint64_t i) {
    if (!ok) return;
    const auto in_entry = [&](uint64_t at) { return check.Hit({at, at + 8}, false); };
    EachBaseTable(img, e, [&](uint64_t link, uint64_t table, uint64_t slots, uint64_t b) {
      if (!ok) return;
      const char* hit = in_entry(link);
      const uint64_t first = table + kImageTableCountBytes;
      if (hit == nullptr) hit = check.Hit({first, first + slots * kImageTripleBytes});
      if (hit != nullptr)
        ok = f.FailNaming("the slot table of base %lu of its class-list entry %lu writes into its %s", b, i, hit);
    });
    if (!ok) return;
    for (const uint64_t at : {e.ctorAt, e.dtorAt}) {
      const char* hit = ImageU64(at) != 0 ? in_entry(at - img.base()) : nullptr;
      if (hit != nullptr && ok)
        ok = f.FailNaming("the code word at 0x%lx of its class-list entry %lu writes into its %s", at - img.base(), i,
                          hit);
    }
    if (!ok || e.vtableOffset == 0 || e.vcount == kNoVirtualSlots) return;
    if (const char* hit = check.Hit({e.vtableOffset, e.vtableOffset + e.vcount * kImageTripleBytes}))
      ok = f.FailNaming("the %lu virtual slots of its class-list entry %lu write into its %s", e.vcount, i, hit);
  });
  return ok;
}

// The tables read after the link step's first write lie apart, and no
// write lands on one of them.
bool CheckLinkWrites(const ModuleImage& img, const Layout& layout, Findings& f) {
  for (uint64_t a = 0; a < 5; ++a) {
    for (uint64_t b = a + 1; b < 5; ++b) {
      if (Meet(layout.tables[a], layout.tables[b]))
        return f.FailTables(kTableNames[a], kTableNames[b]);
    }
  }
  uint64_t count = 0;
  uint64_t* words = SortedCountWords(img, &count);
  if (count != 0 && words == nullptr) return f.Fail("its %lu class tables cannot be checked: no memory", count);
  const WriteCheck check(layout, words, count);
  const bool ok = CheckDataFixWrites(img, check, f) && CheckClassWrites(img, check, f);
  if (words != nullptr) FreeS(words);
  return ok;
}

}  // namespace

const char* ImageCursor::Name() {
  const uint64_t n = U16();
  const uint64_t at = at_;
  if (!Fits(n + 1) || *reinterpret_cast<const uint8_t*>(at + n) != 0) {
    ok_ = false;
    return nullptr;
  }
  at_ += n + 1;
  return reinterpret_cast<const char*>(at);
}

uint64_t ModuleImage::FindFunction(uint64_t directory, const char* name, bool fold) const {
  if (name == nullptr) return 0;
  uint64_t found = 0;
  (void)WalkFunctions(directory, [&](const FuncDirEntry& e) {
    uint64_t k = 0;
    if (fold) {
      while (k < e.length && name[k] != 0 && FoldAZ(e.name[k]) == FoldAZ(name[k])) ++k;
    } else {
      while (k < e.length && name[k] != 0 && e.name[k] == name[k]) ++k;
    }
    if (k != e.length || name[k] != 0) return false;
    found = base_ + e.record;
    return true;
  });
  return found;
}

bool ReadClassListEntry(ImageCursor& c, ClassListEntry* e) {
  *e = ClassListEntry{};
  e->origin = c.U64();
  e->number = c.U64();
  e->sharing = c.U64();
  e->name = c.Name();
  if (!c.ok()) return false;
  if (e->origin == kBinaryClassOrigin) {
    e->end = c.at();
    return true;
  }
  e->instanceSize = c.U64();
  e->typesAt = c.at();
  uint64_t bytes = 0;
  if (!Times(c.U64(), 8, &bytes)) return false;
  c.Skip(bytes);
  e->membersAt = c.at();
  // Member records: name, offset, attribute table, class name, flag.
  for (uint64_t i = 0, n = c.U64(); i < n && c.ok(); ++i) {
    (void)c.Name();
    c.Skip(8 + kAttributeTableBytesAt);
    c.Skip(c.U64());
    const uint16_t attr = c.U16();
    if (attr != 0) c.Skip(attr + 1);
    c.Skip(1);
  }
  e->attributesAt = c.at();
  c.Skip(kAttributeTableBytesAt);
  c.Skip(c.U64());
  e->ctorAt = c.at();
  c.Skip(sizeof(ImageCodeEntry));
  e->dtorAt = c.at();
  c.Skip(sizeof(ImageCodeEntry));
  e->vtableOffset = c.U64();
  e->vcount = c.U64();
  e->basesAt = c.at();
  e->baseCount = c.U64();
  if (!Times(e->baseCount, kImageTripleBytes, &bytes)) return false;
  c.Skip(bytes);
  e->parentsAt = c.at();
  if (!Times(c.U64(), kImageTripleBytes, &bytes)) return false;
  c.Skip(bytes);
  e->methodsAt = c.at();
  for (uint64_t i = 0, n = c.U64(); i < n && c.ok(); ++i) {
    (void)c.Name();
    c.Skip(kMethodRecordWords);
  }
  e->end = c.at();
  return c.ok();
}

uint64_t SharedStorageBytes(uint64_t t, uint64_t count) {
  uint64_t size = 0;
  if (!Times(GetTypeSize(t - 1), count == 0 ? 1 : count, &size)) return ~uint64_t{0} >> 8;
  return size;
}

bool CheckModuleImage(uint64_t image, uint64_t length, char* why, uint64_t why_size) {
  Findings f(why, why_size);
  if (image == 0 || length < kImageHeaderBytes)
    return f.Fail("it has %lu bytes, fewer than its 208-byte header", length);
  const ModuleImage img(image, length);
  Layout layout;
  layout.tables[0] = {0, kImageHeaderBytes};
  return CheckRegions(img, length, f) && CheckFunctions(img, length, f, &layout.tables[1]) &&
         CheckLibraries(img, length, f, &layout.tables[2]) && CheckSharedGlobals(img, f, &layout.tables[3]) &&
         CheckClasses(img, length, f, &layout.tables[4]) && CheckLinkWrites(img, layout, f);
}

}  // namespace zav
