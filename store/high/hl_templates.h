// Templates of the store's high level: the stored template record (one per
// class revision, all in the store's template atom), the fixed table of
// field types, and the building of a record from a template's fields.
// Records are packed little-endian and pinned here byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// The head of a template record; the name follows at offset 18, then five
// entry lists (parents, embedded templates, LIST fields, BINARY fields, all
// other fields), each a u32 count and its entries, then the field names.
struct __attribute__((packed)) TemplateRecordHead {
  uint32_t TotalSize;
  uint32_t ClassId;
  uint32_t Revision;
  uint32_t DataSize;     // the data part of an object body, chunk padding included
  uint16_t NameLength;
};
static_assert(sizeof(TemplateRecordHead) == 18);
static_assert(offsetof(TemplateRecordHead, ClassId) == 4);
static_assert(offsetof(TemplateRecordHead, Revision) == 8);
static_assert(offsetof(TemplateRecordHead, DataSize) == 12);
static_assert(offsetof(TemplateRecordHead, NameLength) == 16);

// An entry of the embedded-template list and of the other-fields list.
struct __attribute__((packed)) TemplateEmbeddedEntry {
  uint32_t ClassId;
  uint32_t NameLength;
};
static_assert(sizeof(TemplateEmbeddedEntry) == 8);
struct __attribute__((packed)) TemplateFieldEntry {
  uint32_t TypeCode;
  uint32_t NameLength;
};
static_assert(sizeof(TemplateFieldEntry) == 8);

// The head, the name length word and the five list counts.
constexpr uint32_t kTemplateFixedBytes = 38;
// The most a template record may take (it is written as one store record).
constexpr uint32_t kTemplateRecordMax = 3950;

constexpr uint32_t kFieldBinary = 18;
constexpr uint32_t kFieldList = 19;
constexpr uint32_t kFieldParent = 20;
// The size of a type that is no field of the data part.
constexpr uint32_t kFieldNoSize = 0xFFFFFFFF;
// The data part is laid out in chunks of this many bytes.
constexpr uint32_t kDataChunkBytes = 100;

struct FieldType {
  const char* Name;
  uint32_t Code;
  uint32_t Size;   // in the data part of an object body
};
constexpr uint32_t kFieldTypeCount = 23;
extern const FieldType kFieldTypeTable[kFieldTypeCount];

// The table's row whose name equals the text exactly (case-sensitive, whole
// text), or null. The placeholder row 0 is never a field type.
const FieldType* FindFieldType(const char* name);

// The data size rule: adds a field of size s to the data size, padding to
// the next chunk first when the chunk's remainder is below s. 32-bit
// arithmetic throughout, so a field larger than a chunk wraps the remainder
// and no later field is padded.
void AddDataField(uint32_t* dataSize, uint32_t* remainder, uint32_t s);

// One field of a template as the definition has resolved it: a field type
// code, or (IsTemplate) the class id of the embedded template.
struct TemplateField {
  uint32_t Code;
  uint32_t IsTemplate;
  const char* Name;
};

// A stored template record read in place: its head, its five entry lists
// (index 1 parents, 2 embedded templates, 3 LIST fields, 4 BINARY fields,
// 5 the other fields) and the start of its name area.
struct TemplateView {
  uint32_t Revision;
  uint32_t DataSize;
  const char* Name;
  uint32_t NameLength;
  uint32_t Counts[6];
  const uint8_t* Lists[6];
  const char* Names;
};
// The view of the template record a walk met last, kept by the walk so
// that its rows of one template are not viewed anew each: a record stays
// as it was and where it was while its store is open, so a walk that
// starts empty and ends before its store closes may keep it.
struct TemplateViewMemo {
  const uint8_t* Record = nullptr;
  TemplateView View = {};
};
// Fills the view; false when the lists or the names do not fit in the
// record's total size (a damaged record).
bool ViewTemplate(const uint8_t* record, TemplateView* v);
// The same view, without the look at the names' lengths: for the walks
// over bodies, which take the view as it is whatever the answer. A list
// that does not fit leaves it and the lists after it empty.
inline bool ViewTemplateLists(const uint8_t* record, TemplateView* v);

inline uint32_t TemplateU32(const uint8_t* at) {
  uint32_t v = 0;
  __builtin_memcpy(&v, at, 4);
  return v;
}
inline uint32_t ParentClass(const TemplateView& v, uint32_t i) { return TemplateU32(v.Lists[1] + 4 * i); }
inline uint32_t EmbeddedClass(const TemplateView& v, uint32_t i) { return TemplateU32(v.Lists[2] + 8 * i); }
inline uint32_t EmbeddedNameLength(const TemplateView& v, uint32_t i) {
  return TemplateU32(v.Lists[2] + 8 * i + 4);
}
inline uint32_t ListNameLength(const TemplateView& v, uint32_t i) { return TemplateU32(v.Lists[3] + 4 * i); }
inline uint32_t BinaryNameLength(const TemplateView& v, uint32_t i) { return TemplateU32(v.Lists[4] + 4 * i); }
inline uint32_t FieldCode(const TemplateView& v, uint32_t i) { return TemplateU32(v.Lists[5] + 8 * i); }
inline uint32_t FieldNameLength(const TemplateView& v, uint32_t i) { return TemplateU32(v.Lists[5] + 8 * i + 4); }

inline bool ViewTemplateLists(const uint8_t* record, TemplateView* v) {
  // Every field is set one by one: a walk views a template per body, and
  // a cleared copy of the whole view first cost more than the view.
  const uint64_t total = TemplateU32(record);
  uint16_t n = 0;
  const bool head = total >= kTemplateFixedBytes;
  if (head) __builtin_memcpy(&n, record + 16, 2);
  v->Revision = head ? TemplateU32(record + 8) : 0;
  v->DataSize = head ? TemplateU32(record + 12) : 0;
  v->Name = head ? reinterpret_cast<const char*>(record + 18) : nullptr;
  v->NameLength = n;
  v->Counts[0] = 0;
  v->Lists[0] = nullptr;
  v->Names = nullptr;
  static constexpr uint64_t kEntryBytes[6] = {0, 4, 8, 4, 4, 8};
  uint64_t at = 18 + uint64_t{n};
  bool fits = head;
  for (int list = 1; list <= 5; ++list) {
    if (!fits || at + 4 > total) {
      fits = false;
      v->Counts[list] = 0;
      v->Lists[list] = nullptr;
      continue;
    }
    v->Counts[list] = TemplateU32(record + at);
    at += 4;
    v->Lists[list] = record + at;
    at += kEntryBytes[list] * v->Counts[list];
    if (at > total) fits = false;
  }
  if (fits) v->Names = reinterpret_cast<const char*>(record + at);
  return fits;
}

// The map of one class's value slots (field numbers) to the slots of an
// object image (store node type 7).
struct __attribute__((packed)) FieldMap {
  uint32_t* Offsets;           // by field number: the byte offset in the image, or 0xFFFFFFFF
  uint32_t* Sizes;             // by object number: the data size of that body
  uint64_t ImageSize;          // bytes of the fixed part of one image
  const uint8_t* Template;     // the template record the map was built for
  FieldMap* Next;              // the next map of a chain of revision maps
  FieldMap* Translations;      // on the caller's map: the head of that chain
  uint64_t ObjectNumber;       // counted up by the walks, pre-order
  uint64_t FieldNumber;
  uint32_t EmbeddedCount;      // sub-objects the sizes array has room for
  int32_t StringCount;         // "string" and "DATE" fields of the class
  uint8_t ListsNumbered;
  uint8_t BinariesNumbered;
  uint32_t ClassId;            // the class of the top-level object
  uint32_t SlotCount;          // entries of Offsets (the tree's value slots)
};
static_assert(sizeof(FieldMap) == 82);
static_assert(offsetof(FieldMap, ObjectNumber) == 48);
static_assert(offsetof(FieldMap, EmbeddedCount) == 64);
static_assert(offsetof(FieldMap, ClassId) == 74);

// The record of a template of these fields, zero-filled, in a heap block
// (FreeS). 5, 3 for a name or a field that cannot be stored (a name longer
// than 65535 bytes, a PARENT field), or 28 without memory.
int64_t BuildTemplateRecord(const char* name, uint32_t classId, uint32_t revision, const TemplateField* fields,
                            uint32_t count, uint8_t** out);

}  // namespace zav
