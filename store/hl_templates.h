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

// The record of a template of these fields, zero-filled, in a heap block
// (FreeS). 5, 3 for a name or a field that cannot be stored (a name longer
// than 65535 bytes, a PARENT field), or 28 without memory.
int64_t BuildTemplateRecord(const char* name, uint32_t classId, uint32_t revision, const TemplateField* fields,
                            uint32_t count, uint8_t** out);

}  // namespace zav
