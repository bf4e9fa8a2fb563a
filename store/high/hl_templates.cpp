// The template record's building, the field type table, and the append
// of a record to the store's template atom.
#include "store/high/hl_templates.h"

#include <cstring>

#include "memory/heaps.h"
#include "memory/pages.h"
#include "memory/semaphores.h"
#include "store/high/ulmar_hl.h"

namespace zav {

// The position of each entry is its code: BuildTemplateRecord takes a field's size by indexing
// with the code, and FindFieldType returns entry 3 directly. An entry put in the middle would
// shift every code after it, including those already stored in records.
const FieldType kFieldTypeTable[kFieldTypeCount] = {
    {"%%%%", 0, 0},      {"BYTE", 1, 1},      {"WORD", 2, 2},         {"DWORD", 3, 4},   {"QWORD", 4, 8},
    {"SBYTE", 5, 1},     {"SWORD", 6, 2},     {"SDWORD", 7, 4},       {"SQWORD", 8, 8},  {"float", 9, 4},
    {"double", 10, 8},   {"point", 11, 24},   {"vector", 12, 32},     {"color", 13, 32}, {"icolor", 14, 16},
    {"matrix", 15, 128}, {"string", 16, 2},   {"DATE", 17, 2},        {"BINARY", 18, 8}, {"LIST", 19, 8},
    {"PARENT", 20, kFieldNoSize}, {"CMPRBIN", 21, 8}, {"BBLOK", 22, 4},
};

const FieldType* FindFieldType(const char* name) {
  if (name == nullptr) return nullptr;
  // The registry of collections declares its ids under this name: an
  // unsigned 32-bit field.
  if (std::strcmp(name, "CVN_UINT") == 0) return &kFieldTypeTable[3];
  // Entry 0 is skipped, so its name never matches and code 0 stays free to mean that no type was
  // found. The comparison is exact, including case.
  for (uint32_t i = 1; i < kFieldTypeCount; ++i) {
    if (std::strcmp(kFieldTypeTable[i].Name, name) == 0) return &kFieldTypeTable[i];
  }
  return nullptr;
}

// Keeps a field from straddling two chunks: when the rest of the chunk is too small, it is counted
// as padding and a new chunk begins. With 4 bytes left, an 8-byte field adds 4 + 8 = 12 to the
// data size. A size above kDataChunkBytes would wrap the remainder.
void AddDataField(uint32_t* dataSize, uint32_t* remainder, uint32_t s) {
  if (*remainder < s) {
    *dataSize += *remainder;
    *remainder = kDataChunkBytes;
  }
  *dataSize += s;
  *remainder -= s;
}

// Adds to the check of the lists that the names, which lie end to end after them, fit in the
// record's stated size. The sums are 64-bit, so large 32-bit lengths cannot wrap round and pass.
bool ViewTemplate(const uint8_t* record, TemplateView* v) {
  if (!ViewTemplateLists(record, v)) return false;
  const uint64_t total = TemplateU32(record);
  const uint64_t at = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(v->Names) - record);
  uint64_t names = 0;
  for (uint32_t i = 0; i < v->Counts[2]; ++i) names += EmbeddedNameLength(*v, i);
  for (uint32_t i = 0; i < v->Counts[3]; ++i) names += ListNameLength(*v, i);
  for (uint32_t i = 0; i < v->Counts[4]; ++i) names += BinaryNameLength(*v, i);
  for (uint32_t i = 0; i < v->Counts[5]; ++i) names += FieldNameLength(*v, i);
  return at + names <= total;
}

namespace {

// The list a field goes into: 2 embedded, 3 LIST, 4 BINARY, 5 the others.
int ListOf(const TemplateField& f) {
  // This test must come first: for a template field Code holds a class id, and class 19 would
  // otherwise be taken for a LIST.
  if (f.IsTemplate != 0) return 2;
  if (f.Code == kFieldList) return 3;
  if (f.Code == kFieldBinary) return 4;
  return 5;
}

// Copied bytewise because the lists start right after a name of any length, so the address may be
// unaligned.
void PutU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

// Works in two passes: the first checks the fields and sums up the sizes, the second writes the
// record. On failure *out is null; on success the caller owns the record and releases it with
// FreeS. DoDefineTemplate passes class id 0 and writes the real id at offset 4 once it has one.
int64_t BuildTemplateRecord(const char* name, uint32_t classId, uint32_t revision, const TemplateField* fields,
                            uint32_t count, uint8_t** out) {
  *out = nullptr;
  const size_t n = std::strlen(name);
  // The record head keeps the name's length in 16 bits.
  if (n > 0xFFFF) return 3;
  uint64_t total = kTemplateFixedBytes + n;
  uint32_t counts[6] = {};
  uint32_t dataSize = 0;
  uint32_t remainder = kDataChunkBytes;
  for (uint32_t i = 0; i < count; ++i) {
    const TemplateField& f = fields[i];
    const int list = ListOf(f);
    if (list == 5) {
      if (f.Code == 0 || f.Code >= kFieldTypeCount || f.Code == kFieldParent) return 3;
      AddDataField(&dataSize, &remainder, kFieldTypeTable[f.Code].Size);
    }
    ++counts[list];
    // Each entry takes a length, preceded by a code in lists 2 and 5, and each name one spare
    // byte. A DWORD named "id" adds 2 + 1 + 8 = 11 bytes, a LIST named "kids" 4 + 1 + 4 = 9.
    total += std::strlen(f.Name) + 1 + ((list == 2 || list == 5) ? 8 : 4);
  }
  if (total > 0xFFFFFFFF) return 3;
  auto* rec = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(total), 0));
  if (rec == nullptr) return 28;
  TemplateRecordHead head{static_cast<uint32_t>(total), classId, revision, dataSize, static_cast<uint16_t>(n)};
  std::memcpy(rec, &head, sizeof head);
  std::memcpy(rec + sizeof head, name, n);
  uint8_t* at = rec + sizeof head + n;
  PutU32(at, 0);  // no parent classes
  at += 4;
  for (int list = 2; list <= 5; ++list) {
    PutU32(at, counts[list]);
    at += 4;
    for (uint32_t i = 0; i < count; ++i) {
      const TemplateField& f = fields[i];
      if (ListOf(f) != list) continue;
      const auto len = static_cast<uint32_t>(std::strlen(f.Name));
      if (list == 2 || list == 5) {
        PutU32(at, f.Code);
        at += 4;
      }
      PutU32(at, len);
      at += 4;
    }
  }
  // Names carry no terminator and are found by adding up the lengths before them, so they must
  // follow the order of the entries above. DWORD a, LIST b, DWORD c gives "bac".
  for (int list = 2; list <= 5; ++list) {
    for (uint32_t i = 0; i < count; ++i) {
      if (ListOf(fields[i]) != list) continue;
      const size_t len = std::strlen(fields[i].Name);
      std::memcpy(at, fields[i].Name, len);
      at += len;
    }
  }
  // The byte after the last name, and the spare bytes, stay zero.
  *out = rec;
  return 5;
}

}  // namespace zav

namespace zav {

int64_t TUlmarHL::AppendTemplateRecord(const uint8_t* record, uint32_t size) {
  if (Root()->TemplateGate == 0) {
    const uint64_t gate = File->CreateAtom(1, 1, 0, PageCtx);
    if (gate == 0) return Fail(kHLIoFailed, __LINE__);
    Root()->TemplateGate = gate;
    if (File->WriteRoots(StoreRoot, static_cast<uint64_t>(FileIndex)) != kUlmarOk) {
      return Fail(kHLIoFailed, __LINE__);
    }
  }
  // A template is one store record, read back whole.
  if (size > kTemplateRecordMax) return Fail(kHLIoFailed, __LINE__);
  StoreHandle* atom = File->OpenObject(Root()->TemplateGate, PageCtx);
  if (atom == nullptr) return Fail(kHLIoFailed, __LINE__);
  StorePointer* p = File->NewPointer(atom);
  int64_t status = kHLIoFailed;
  // Each step runs only if the one before succeeded. The pointer and then the handle are given
  // back in any case, and a failure there counts only when nothing failed earlier.
  if (p != nullptr) status = File->BeginAtomObject(p);
  if (status == kUlmarOk) status = File->WriteRecord(p, record, size);
  if (status == kUlmarOk) status = File->EndWrite(p);
  if (p != nullptr && File->ReleasePointer(p) != kUlmarOk && status == kUlmarOk) status = kHLIoFailed;
  if (File->CloseHandle(atom) != kUlmarOk && status == kUlmarOk) status = kHLIoFailed;
  if (status != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

}  // namespace zav

namespace zav {

// Runs under NameListSem, which FindTemplateName already holds.
int64_t TUlmarHL::LoadTemplateNames(RootNode* root) {
  StoreHandle* atom = File->OpenList(root->Record.NameListAtom, PageCtx);
  if (atom == nullptr) return Fail(kHLIoFailed, __LINE__);
  const uint64_t size = File->AtomSize(atom);
  // With the extra unit below, the buffer is never smaller than RegisterTemplateName assumes from
  // the size alone: 4096 bytes give 1 + 1 = 2 units, and so does its 4096 / 4096 + 1.
  const uint64_t units = size / 4096 + (size % 4096 != 0 ? 1 : 0);
  // One zero byte always follows the entries, so the walk ends in the buffer.
  // The size comes from the file: one no buffer can hold (a damaged atom)
  // is a shortage reported to the caller, not the end of the process.
  auto* buffer = static_cast<uint8_t*>(PgMemoryTryAlloc(static_cast<int64_t>(units + 1)));
  if (buffer == nullptr) {
    (void)File->CloseHandle(atom);
    return Fail(kHLNoMemory, __LINE__);
  }
  std::memset(buffer, 0, size + 1);
  int64_t status = kUlmarOk;
  if (size != 0) status = File->ReadAtomData(atom, buffer, size, 0);
  if (File->CloseHandle(atom) != kUlmarOk && status == kUlmarOk) status = kHLIoFailed;
  if (status != kUlmarOk) {
    (void)PgMemoryFree(buffer);
    return Fail(kHLIoFailed, __LINE__);
  }
  root->NameListBuffer = buffer;
  root->NameListSize = size;
  root->NameListCount = 0;
  uint64_t at = 0;
  while (at < size && buffer[at] != 0) {
    auto* node = static_cast<TemplateNameEntry*>(AllocSFill(sizeof(TemplateNameEntry), 0));
    if (node == nullptr) return Fail(kHLNoMemory, __LINE__);
    // An offset stays valid when RegisterTemplateName moves the list to a larger buffer; a pointer
    // would not.
    node->NameOffset = at;
    node->Root = root;
    node->Next = TemplateNameChains[buffer[at]];
    TemplateNameChains[buffer[at]] = node;
    // Steps over the name, its zero and the 8-byte class id: after "abc" at 0 the next entry is at
    // 12.
    at += std::strlen(reinterpret_cast<char*>(buffer + at)) + 1 + 8;
    root->NameListCount += 1;
  }
  return kHLOk;
}

// Field types take precedence over templates of the same name. Type codes and class ids overlap,
// so the result has meaning only together with the flag; 0 with flag 1 means that nothing was
// found.
uint32_t TUlmarHL::FieldTypeCode(RootNode* root, const char* typeName, uint64_t* flag) {
  *flag = 0;
  if (const FieldType* t = FindFieldType(typeName)) return t->Code;
  *flag = 1;
  uint32_t id = 0;
  const int64_t found = FindTemplateName(root, typeName, &id);
  if (found == kHLNameNotFound) return 0;
  if (found == kHLOk) return id;
  LastStoreError = kHLIoFailed;
  (void)Error(__LINE__);
  return 0;
}

int64_t TUlmarHL::FindTemplateName(RootNode* root, const char* name, uint32_t* classId) {
  const uint32_t code = CeWaitForSemaphore(NameListSem);
  auto leave = [&](int64_t status) {
    (void)CeSetSemaphore(NameListSem, code);
    return status;
  };
  if (File == nullptr || File->IsOpen() == 0) {
    LastStoreError = kHLNotOpen;
    (void)Error(__LINE__);
    return leave(0);
  }
  if (root->Record.NameListAtom == 0) return leave(kHLNameNotFound);
  // The list is read from the store at the first lookup for this root.
  if (root->NameListBuffer == nullptr) {
    const int64_t loaded = LoadTemplateNames(root);
    if (loaded != kHLOk) return leave(loaded);
  }
  const auto* buffer = static_cast<const uint8_t*>(root->NameListBuffer);
  for (TemplateNameEntry* e = TemplateNameChains[static_cast<uint8_t>(name[0])]; e != nullptr; e = e->Next) {
    // The chains are shared by all roots, and an offset is valid only in its own root's buffer.
    if (e->Root != root) continue;
    const char* entry = reinterpret_cast<const char*>(buffer + e->NameOffset);
    if (std::strcmp(entry, name) != 0) continue;
    uint64_t id = 0;
    std::memcpy(&id, entry + std::strlen(entry) + 1, 8);
    // A caller that only asks whether the name exists passes null.
    if (classId != nullptr) *classId = static_cast<uint32_t>(id);
    return leave(kHLOk);
  }
  return leave(kHLNameNotFound);
}

}  // namespace zav
