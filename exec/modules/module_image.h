// The compiled module image: the layout of its 208-byte header and the one
// reader through which the executive, the front end's import of shared
// classes and the image's loaders read it.
//
// Contract: image words are packed little-endian and not always 8-byte
// aligned, so every read copies its bytes (ImageU64 and the cursors); no
// caller loads an image field through a typed pointer. An image that comes
// from a file is checked whole by CheckModuleImage before anything links,
// maps or runs it: every count, offset and size of the header and of the
// tables it names is held against the file's length, and each walk of the
// check is the walk the link step makes, so a checked image is walked
// within its bytes. Images that the compiler builds in memory are trusted
// and read unbounded (kImageUnbounded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zav {

// A compiled image starts with a 208-byte header of 64-bit little-endian
// words; its code area runs from byte 208 up to the initialised data:
//
//   0      208            208 + 16p      + prefix          data offset
//   |header|initial-value pairs|code prefix|code ... tables |data ...
//
// The link step copies the code area into executable memory; the data stay
// in the image. The compiler writes the image (codegen/image/module_image.h) with
// these constants, and what it puts in each word is said beside it:
//
//   the initial-value pairs are its external-variable table: {identifier,
//   slot offset}, so the link step stores each identifier in the head of
//   its slot;
//   the code prefix holds the library names, the function records, the
//   function directory (its name entries) and the global-variable entries,
//   and on ARM64 the zero bytes that align the code to 16;
//   the class list is its class-descriptor table, the data-fix list its
//   string fix-ups (the text pointer of each string constant's head).
constexpr uint64_t kImageHeaderBytes = 208;
constexpr uint64_t kImagePairBytes = 16;           // one initial-value pair
constexpr uint64_t kImageGlobDataSizeAt = 0x08;    // bytes of the module's globals
constexpr uint64_t kImageInitPairsAt = 0x10;       // initial-value pairs {value, data offset}
constexpr uint64_t kImageFuncRecordCountAt = 0x30; // function descriptors (functions and methods)
constexpr uint64_t kImageFuncCountAt = 0x38;       // entries of the function directory
constexpr uint64_t kImageDllCountAt = 0x40;
constexpr uint64_t kImageDllListAt = 0x48;
constexpr uint64_t kImageFuncRecordsAt = 0x50;     // the function descriptors
constexpr uint64_t kImageFuncDirAt = 0x58;         // the function directory
constexpr uint64_t kImageSharedCountAt = 0x60;     // shared-global list (also the global
constexpr uint64_t kImageSharedListAt = 0x68;      // variable descriptors)
constexpr uint64_t kImageCodePrefixAt = 0x70;      // bytes of code prefix after the pairs
constexpr uint64_t kImageDataAt = 0x78;            // the initialised data
constexpr uint64_t kImageDataSizeAt = 0x80;
constexpr uint64_t kImageLinkedFlagsAt = 0x88;     // bytes of a data instance's linked flags
constexpr uint64_t kImageExtLocDataSizeAt = 0x90;  // bytes of the external-location data
constexpr uint64_t kImageClassCountAt = 0x98;
constexpr uint64_t kImageClassListCountAt = 0xa0;
constexpr uint64_t kImageClassListAt = 0xa8;
constexpr uint64_t kImageCodeSizeAt = 0xb0;
// 1 in an image compiled in the native form, whose functions are for an
// executable's entry and which has no top-level code of its own; 0 in
// every other image (and in images written before the word was used), so
// readers that do not look at it see what they always saw.
constexpr uint64_t kImageNativeFormAt = 0xb8;
constexpr uint64_t kImageDataFixAt = 0xc0;         // data-fix list (offsets into the data)
constexpr uint64_t kImageDataFixCountAt = 0xc8;

// One entry of the library list: u64 L (the name's length), the L bytes of
// the name from byte 8, a NUL; the next entry follows it.
constexpr uint64_t kImageLibraryNameAt = 8;
constexpr uint64_t ImageLibraryEntryBytes(uint64_t name_length) { return 8 + name_length + 1; }

// The end of an image whose length nobody knows: one the compiler built.
constexpr uint64_t kImageUnbounded = ~uint64_t{0};
// The largest block a checked image may ask the link step to allocate for
// it (globals, external-location data, linked flags, class records): a
// header word above it is damage, not a module.
constexpr uint64_t kImageAllocLimit = uint64_t{1} << 30;

// Reads and writes of packed image words, by copy.
inline uint64_t ImageU64(uint64_t address) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(address), 8);
  return v;
}
inline uint16_t ImageU16(uint64_t address) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(address), 2);
  return v;
}
inline void ImagePutU64(uint64_t address, uint64_t v) {
  std::memcpy(reinterpret_cast<void*>(address), &v, 8);
}
// The 64-bit header word of an image at byte offset `at`.
inline uint64_t ImageWord(uint64_t image, uint64_t at) { return ImageU64(image + at); }

// A cursor over packed words that never reads at or past `end`: a step
// that would leaves the cursor failed (ok() false) where it was, and reads
// as 0, so a walk over damage ends instead of running through memory.
class ImageCursor {
 public:
  explicit ImageCursor(uint64_t at, uint64_t end = kImageUnbounded) : at_(at), end_(end) {}
  uint64_t at() const { return at_; }
  bool ok() const { return ok_; }
  // True when n more bytes lie before the end (a failed cursor has none).
  bool Fits(uint64_t n) const { return ok_ && at_ <= end_ && end_ - at_ >= n; }
  uint64_t U64() {
    if (!Take(8)) return 0;
    return ImageU64(at_ - 8);
  }
  uint16_t U16() {
    if (!Take(2)) return 0;
    return ImageU16(at_ - 2);
  }
  void Skip(uint64_t n) { (void)Take(n); }
  // u16 length, the bytes and a NUL: the address of the bytes (null when
  // the name leaves the image or its NUL is not there).
  const char* Name();

 private:
  bool Take(uint64_t n) {
    if (!Fits(n)) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  uint64_t at_;
  uint64_t end_;
  bool ok_ = true;
};

// ---------------------------------------------------------------------------
// The packed records of an image
// ---------------------------------------------------------------------------
//
// The compiler's image writer lays these records down and every reader of
// an image (the link step, the lookups and reflection by name, the front
// end's import of shared classes) reads them through the views below, so
// each field's place is said once. Fixed-size records are structs whose
// fields are pinned; records with texts in them are cursors whose steps
// are the writer's sizes.

// A text inside a record: u16 N, N bytes and a NUL.
constexpr uint64_t ImageTextBytes(uint64_t n) { return 2 + n + 1; }

// A function descriptor (a function or a method), followed by PairWords / 2
// parameter pairs.
struct FuncDescriptor {
  int64_t CodeOffset;  // entry, relative to the module's code base
  uint64_t StackSize;  // frame size in bytes
  uint64_t LocVar;     // frame offset of the argument words
  int64_t RetSize;     // 0 a string, -1 nothing copied, else the bytes of the result
  uint64_t PairWords;  // 2 per parameter
  uint64_t Any;        // extra-argument word (the call kind); bit 31 dynamic
  int64_t RetType;
};
// One parameter pair of a descriptor.
struct FuncDescriptorPair {
  uint64_t Type;
  uint64_t Storage;
};
static_assert(sizeof(FuncDescriptor) == 56 && sizeof(FuncDescriptorPair) == 16);
static_assert(offsetof(FuncDescriptor, StackSize) == 8 && offsetof(FuncDescriptor, LocVar) == 16 &&
              offsetof(FuncDescriptor, RetSize) == 24 && offsetof(FuncDescriptor, PairWords) == 32 &&
              offsetof(FuncDescriptor, Any) == 40 && offsetof(FuncDescriptor, RetType) == 48);
// Bytes of a descriptor before its parameter pairs, and of one pair.
constexpr uint64_t kFuncDescriptorHead = sizeof(FuncDescriptor);
constexpr uint64_t kFuncDescriptorPairBytes = sizeof(FuncDescriptorPair);
constexpr uint64_t kFuncDescriptorPairWordsAt = offsetof(FuncDescriptor, PairWords);
// The bit of the Any word that marks a dynamic function.
constexpr uint64_t kFuncDynamicBit = uint64_t{1} << 31;
// Bytes of the descriptor of a function with `params` parameters.
constexpr uint64_t FuncDescriptorBytes(uint64_t params) {
  return kFuncDescriptorHead + kFuncDescriptorPairBytes * params;
}

// Descriptors lie packed in their images, at any address: readers take a
// copy of the head and of each pair, never a field through the
// descriptor's pointer.
inline FuncDescriptor ReadFuncDescriptor(const FuncDescriptor* at) {
  FuncDescriptor d;
  std::memcpy(&d, static_cast<const void*>(at), sizeof d);
  return d;
}
inline FuncDescriptor ReadFuncDescriptor(uint64_t address) {
  return ReadFuncDescriptor(reinterpret_cast<const FuncDescriptor*>(address));
}
// Parameter pair k of the descriptor at `address`.
inline FuncDescriptorPair ReadFuncDescriptorPair(uint64_t address, uint64_t k) {
  FuncDescriptorPair p;
  std::memcpy(&p, reinterpret_cast<const void*>(address + kFuncDescriptorHead + kFuncDescriptorPairBytes * k),
              sizeof p);
  return p;
}

// Bytes of a function-directory entry whose name has n bytes (below).
constexpr uint64_t ImageFuncDirEntryBytes(uint64_t n) { return 8 + n + 8; }

// The triples of a class's tables. A virtual slot: the entry (relative to
// the code base until the link step relocates it), the frame size and the
// frame offset of the argument words. A link of the base-class and parent
// lists: the class number, the offset of its part in the object and the
// image offset of its slot table.
struct ImageVirtualSlot {
  int64_t Entry;
  int64_t FrameSize;
  int64_t ArgOffset;
};
struct ImageClassLink {
  uint64_t Number;
  uint64_t PartOffset;
  uint64_t SlotTable;
};
constexpr uint64_t kImageTripleBytes = 24;
static_assert(sizeof(ImageVirtualSlot) == kImageTripleBytes && sizeof(ImageClassLink) == kImageTripleBytes);
constexpr uint64_t kSlotFrameSizeAt = offsetof(ImageVirtualSlot, FrameSize);
constexpr uint64_t kLinkPartOffsetAt = offsetof(ImageClassLink, PartOffset);
constexpr uint64_t kLinkSlotTableAt = offsetof(ImageClassLink, SlotTable);
static_assert(kSlotFrameSizeAt == 8 && kLinkPartOffsetAt == 8 && kLinkSlotTableAt == 16);
// A counted table (the link lists, a secondary slot table, the member
// types, the member and method lists): u64 n, then its items.
constexpr uint64_t kImageTableCountBytes = 8;
// The address of item i of a counted table of fixed-size items.
constexpr uint64_t ImageTableItemAt(uint64_t table, uint64_t item_bytes, uint64_t i) {
  return table + kImageTableCountBytes + item_bytes * i;
}
// The address of the triple of link i, and of virtual slot s of a table
// that leads with no count (a class's own) or with one (a secondary table).
constexpr uint64_t ImageClassLinkAt(uint64_t list, uint64_t i) {
  return ImageTableItemAt(list, kImageTripleBytes, i);
}
constexpr uint64_t ImageVirtualSlotAt(uint64_t table, uint64_t s) { return table + kImageTripleBytes * s; }
// Member-type word i of a class's member-type table {u64 m, m words}.
constexpr uint64_t ImageMemberTypeAt(uint64_t table, uint64_t i) { return ImageTableItemAt(table, 8, i); }

// A constructor or destructor of a class entry: its code offset (relocated
// by the link step) and its frame size.
struct ImageCodeEntry {
  uint64_t Offset;
  uint64_t StackSize;
};
static_assert(sizeof(ImageCodeEntry) == 16 && offsetof(ImageCodeEntry, StackSize) == 8);

// A class's attribute table: u64 pair count, u64 bytes of the entries,
// then per entry the name text and the value text.
constexpr uint64_t kAttributeTableHead = 16;
constexpr uint64_t kAttributeTableBytesAt = 8;
constexpr uint64_t ImageAttributeEntryBytes(uint64_t name, uint64_t value) {
  return ImageTextBytes(name) + ImageTextBytes(value);
}
struct ImageAttributeTable {
  uint64_t at;
  uint64_t Count() const { return ImageU64(at); }
  uint64_t EntryBytes() const { return ImageU64(at + kAttributeTableBytesAt); }
  uint64_t FirstEntryAt() const { return at + kAttributeTableHead; }
  uint64_t EndAt() const { return FirstEntryAt() + EntryBytes(); }
};

// One method record of a class entry: the name text, u64 the image offset
// of the function descriptor that serves it, u64 its virtual number.
constexpr uint64_t kMethodRecordWords = 16;
constexpr uint64_t ImageMethodRecordBytes(uint64_t name) { return ImageTextBytes(name) + kMethodRecordWords; }
// What the method and member records begin with: the name text and an
// offset word.
struct ImageNamedRecord {
  uint64_t at;
  uint64_t NameLength() const { return ImageU16(at); }
  const char* Name() const { return reinterpret_cast<const char*>(at + 2); }
  uint64_t OffsetAt() const { return at + ImageTextBytes(NameLength()); }
  uint64_t Offset() const { return ImageU64(OffsetAt()); }
};
struct ImageMethodRecord : ImageNamedRecord {
  uint64_t VirtualNumber() const { return ImageU64(OffsetAt() + 8); }
  uint64_t NextAt() const { return at + ImageMethodRecordBytes(NameLength()); }
  void Next() { at = NextAt(); }
};

// One member record of a class entry: the name text, u64 the member's
// offset, its attribute table, the class name of an object member as
// u16 K [K bytes and a NUL] (K 0 and no NUL for others), u8 a flag (1 for
// a member declared with @).
constexpr uint64_t ImageMemberRecordBytes(uint64_t name, uint64_t attribute_bytes, uint64_t class_name) {
  return ImageTextBytes(name) + 8 + kAttributeTableHead + attribute_bytes + 2 +
         (class_name != 0 ? class_name + 1 : 0) + 1;
}
struct ImageMemberRecord : ImageNamedRecord {
  uint64_t AttribTableAt() const { return OffsetAt() + 8; }
  uint64_t ClassNameAt() const { return ImageAttributeTable{AttribTableAt()}.EndAt(); }
  uint64_t ClassNameLength() const { return ImageU16(ClassNameAt()); }
  const char* ClassName() const { return reinterpret_cast<const char*>(ClassNameAt() + 2); }
  uint64_t FlagAt() const {
    const uint64_t k = ClassNameLength();
    return ClassNameAt() + 2 + (k != 0 ? k + 1 : 0);
  }
  uint8_t Flag() const { return *reinterpret_cast<const uint8_t*>(FlagAt()); }
  uint64_t NextAt() const { return FlagAt() + 1; }
  void Next() { at = NextAt(); }
};

// The fixed bytes of a class-list entry: the head {origin, class number,
// sharing} before the name text, and what a script class adds around its
// tables: the instance size, the counts of the member types and members,
// the attribute table's head, the constructor and destructor, the slot
// table's offset and count, and the counts of the two link lists and of
// the methods.
constexpr uint64_t kClassEntryHeadWords = 24;
constexpr uint64_t kScriptClassEntryFixed = 8 + 8 + 8 + kAttributeTableHead + 2 * sizeof(ImageCodeEntry) + 8 + 8 +
                                            8 + 8 + 8;
static_assert(kScriptClassEntryFixed == 112);
constexpr uint64_t ImageClassEntryHeadBytes(uint64_t name) { return kClassEntryHeadWords + ImageTextBytes(name); }

// One entry of the function directory: u64 L, L name bytes (no NUL), u64
// the image offset of the function's descriptor.
struct FuncDirEntry {
  const char* name;
  uint64_t length;
  uint64_t record;
};

// One entry of a global-variable list: the image's shared-global list (its
// global variable descriptors) or a module's imported-global list:
//
//   u64 L | L name bytes | NUL | u64 type code | u64 slot offset | u64 third | u8 kind
//
// where the third word is the element count (shared list) or the index of
// the linked-flags byte (imported list).
struct GlobalListEntry {
  uint64_t at;      // the entry's address
  uint64_t length;  // L
  const char* name;
  uint64_t type;
  uint64_t slot;
  uint64_t third;
  uint8_t kind;
};
// Where an entry's three words start after a name of n bytes, and the
// entry's bytes.
constexpr uint64_t ImageGlobalEntryWordsAt(uint64_t n) { return 8 + n + 1; }
constexpr uint64_t kGlobalEntryKindAt = 24;  // from the words' start
constexpr uint64_t ImageGlobalEntryBytes(uint64_t n) { return ImageGlobalEntryWordsAt(n) + kGlobalEntryKindAt + 1; }
// Kinds of a shared-global list entry: a global the module exports, a
// global shared by name between files.
constexpr uint8_t kGlobalExported = 2;
constexpr uint8_t kGlobalShared = 3;
// Reads the entry at the cursor; false, with the cursor failed, when it
// leaves the image.
[[nodiscard]] inline bool ReadGlobalListEntry(ImageCursor& c, GlobalListEntry* e) {
  e->at = c.at();
  e->length = c.U64();
  e->name = reinterpret_cast<const char*>(c.at());
  c.Skip(e->length);
  c.Skip(1);
  e->type = c.U64();
  e->slot = c.U64();
  e->third = c.U64();
  e->kind = c.Fits(1) ? *reinterpret_cast<const uint8_t*>(c.at()) : 0;
  c.Skip(1);
  return c.ok();
}

// One entry of an image's class list, as the link step reads it. Packed, in
// order:
//
//   origin u64 | class number u64 | sharing u64 | u16 n, name, NUL
//   then for script classes (origin other than 2):
//   instance size u64 | member types: u64 m, m x u64 | members: u64 k, per
//   member {u16 len, name, NUL, 2 x u64, u64 len + bytes, u16 len [+ bytes,
//   NUL], u8} | attributes: u64, u64 len + bytes | ctor {offset, stack} |
//   dtor {offset, stack} | vtable image offset u64 | vcount u64 (-1 none) |
//   bases: u64 p, p triples | parents: u64 q, q triples | methods: u64 k,
//   per method {u16 len, name, NUL, 2 x u64}
//
// The *At fields are addresses in the image.
struct ClassListEntry {
  uint64_t origin;
  uint64_t number;
  uint64_t sharing;
  const char* name;
  uint64_t instanceSize;
  uint64_t typesAt;
  uint64_t membersAt;
  uint64_t attributesAt;
  uint64_t ctorAt;  // {offset, stack size}
  uint64_t dtorAt;
  uint64_t vtableOffset;
  uint64_t vcount;  // all ones: none
  uint64_t basesAt;
  uint64_t baseCount;
  uint64_t parentsAt;
  uint64_t methodsAt;
  uint64_t end;     // where the next entry begins
};
// Origins of a class: a script class whose bases the run-time follows, and
// a binary class (its entry ends after the name).
constexpr uint64_t kScriptClassOrigin = 1;
constexpr uint64_t kBinaryClassOrigin = 2;
// Sharing modes of a class: none, an extern declaration whose body must be
// defined in another module, an optional import, the body defined here,
// a class shared with the modules before this one.
enum : uint64_t {
  kShareNone = 0,
  kShareExtern = 1,
  kShareOptional = 2,
  kShareBody = 3,
  kShareShared = 4,
};
constexpr uint64_t kNoVirtualSlots = ~uint64_t{0};

// The reader of one image: its header words by name, cursors bounded by
// its end, and the walks that more than one subsystem makes.
class ModuleImage {
 public:
  explicit ModuleImage(uint64_t image, uint64_t length = kImageUnbounded)
      : base_(image), end_(length == kImageUnbounded ? kImageUnbounded : image + length) {}
  uint64_t base() const { return base_; }
  uint64_t Word(uint64_t at) const { return ImageWord(base_, at); }

  uint64_t GlobDataSize() const { return Word(kImageGlobDataSizeAt); }
  uint64_t InitPairCount() const { return Word(kImageInitPairsAt); }
  uint64_t FuncCount() const { return Word(kImageFuncCountAt); }
  uint64_t DllCount() const { return Word(kImageDllCountAt); }
  uint64_t DllListAt() const { return base_ + Word(kImageDllListAt); }
  uint64_t FuncRecordsOffset() const { return Word(kImageFuncRecordsAt); }
  uint64_t FuncDirOffset() const { return Word(kImageFuncDirAt); }
  uint64_t SharedCount() const { return Word(kImageSharedCountAt); }
  uint64_t SharedListAt() const { return base_ + Word(kImageSharedListAt); }
  uint64_t CodePrefix() const { return Word(kImageCodePrefixAt); }
  uint64_t DataOffset() const { return Word(kImageDataAt); }
  uint64_t DataSize() const { return Word(kImageDataSizeAt); }
  uint64_t LinkedFlagBytes() const { return Word(kImageLinkedFlagsAt); }
  uint64_t ExtLocDataSize() const { return Word(kImageExtLocDataSizeAt); }
  uint64_t ClassCount() const { return Word(kImageClassCountAt); }
  uint64_t ClassListCount() const { return Word(kImageClassListCountAt); }
  uint64_t ClassListAt() const { return base_ + Word(kImageClassListAt); }
  uint64_t CodeSize() const { return Word(kImageCodeSizeAt); }
  uint64_t DataFixAt() const { return base_ + Word(kImageDataFixAt); }
  uint64_t DataFixCount() const { return Word(kImageDataFixCountAt); }
  // Bytes of the code area that the link step copies: from byte 208 up to
  // the data, or the code-size word when the data offset says nothing.
  uint64_t CodeAreaBytes() const {
    const uint64_t data = DataOffset();
    return data > kImageHeaderBytes ? data - kImageHeaderBytes : CodeSize();
  }

  // A cursor at an address inside the image.
  ImageCursor CursorAt(uint64_t address) const { return ImageCursor(address, end_); }

  // Visits the entries of the function directory at `directory` (an
  // address) in order until visit returns true; true when it did. The walk
  // ends at the count, at an entry that leaves the image, or at a name
  // longer than max_name, before anything behind that name is read (a
  // walker that takes such a name for damage passes its limit, since an
  // image built in memory has no end to hold the walk).
  template <class Visit>
  bool WalkFunctions(uint64_t directory, Visit visit, uint64_t max_name = kImageUnbounded) const {
    ImageCursor c = CursorAt(directory);
    for (uint64_t i = 0, n = FuncCount(); i < n; ++i) {
      FuncDirEntry e;
      e.length = c.U64();
      if (!c.ok() || e.length > max_name) return false;
      e.name = reinterpret_cast<const char*>(c.at());
      c.Skip(e.length);
      e.record = c.U64();
      if (!c.ok()) return false;
      if (visit(e)) return true;
    }
    return false;
  }
  // The descriptor address of the first function of exactly that name in
  // the directory at `directory` (with fold, letters A-Z match either
  // case), or 0.
  uint64_t FindFunction(uint64_t directory, const char* name, bool fold) const;

 private:
  uint64_t base_;
  uint64_t end_;
};

// Reads the class-list entry at the cursor into e (the name's NUL and
// every table of a script class included); false, with the cursor failed,
// when the entry leaves the image.
[[nodiscard]] bool ReadClassListEntry(ImageCursor& c, ClassListEntry* e);

// The bytes of storage the link step gives a shared global of type code t
// and `count` values (count 0 counts as 1); a product past 64 bits gives a
// size no block can have (and a header before it still does not wrap).
[[nodiscard]] uint64_t SharedStorageBytes(uint64_t t, uint64_t count);

// Checks an image of `length` bytes as it came from a file: true when the
// link step and the run can read it within its bytes; else false with a
// sentence of what is wrong in why (at most why_size bytes, NUL included).
[[nodiscard]] bool CheckModuleImage(uint64_t image, uint64_t length, char* why, uint64_t why_size);

}  // namespace zav
