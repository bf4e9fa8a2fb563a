// The linked SBIN: the header, code, data, relocation, symbol and import
// records and the string table of the link state, then the merged debug
// section of the inputs, and the summary line.
#include "link/debug/dbge_merge.h"
#include "link/linker/link_phases.h"
#include "link/link_io.h"
#include "platform/net.h"

namespace zav::link {
namespace {

SbinHeader LinkedHeader(const LinkState& s) {
  SbinHeader h{};
  h.magic = kSbinMagic;
  h.version = kSbinVersion;
  h.arch = s.arch;
  h.headerWord12 = s.headerWord12;
  h.codeSize = s.codeSize;
  h.dataSize = s.dataSize;
  h.bssSize = s.bssSize;
  h.relocCount = s.relocTotal;
  h.symbolCount = s.symbolTotal;
  h.importCount = s.importTotal;
  h.stringsSize = static_cast<uint32_t>(s.strtab.size);
  h.entryOffset = s.entryOffset;
  h.flags = s.carriedFlags;
  return h;
}

bool WriteBytes(int64_t out, const void* bytes, uint64_t n) {
  return n == 0 || bytes == nullptr || LinkFWrite(bytes, 1, n, out) == n;
}

// Encodes count records through encode and writes them with one call; 0
// written, 1 no memory for the encoding, 2 the write failed.
template <typename T>
int WriteRecords(int64_t out, const T* records, uint32_t count, uint64_t stride,
                 void (*encode)(const T&, uint8_t*)) {
  if (count == 0 || records == nullptr) return 0;
  auto* bytes = static_cast<uint8_t*>(LinkCalloc(count, stride));
  if (bytes == nullptr) return 1;
  for (uint32_t k = 0; k < count; ++k) encode(records[k], bytes + stride * k);
  const bool written = LinkFWrite(bytes, stride, count, out) == count;
  LinkFree(bytes);
  return written ? 0 : 2;
}

// Every part after the header; 0, 1 no memory, 2 a write failed.
int WriteParts(const LinkState& s, int64_t out, SbinHeader* header) {
  uint8_t head[kSbinHeaderBytes];
  EncodeSbinHeader(*header, head);
  if (!WriteBytes(out, head, sizeof head) || !WriteBytes(out, s.code, s.codeSize) ||
      !WriteBytes(out, s.data, s.dataSize)) {
    return 2;
  }
  int r = WriteRecords(out, s.relocs, s.relocTotal, kSbinRelocBytes, EncodeSbinReloc);
  if (r == 0) r = WriteRecords(out, s.symbols, s.symbolTotal, kSbinSymbolBytes, EncodeSbinSymbol);
  if (r == 0) r = WriteRecords(out, s.imports, s.importTotal, kSbinImportBytes, EncodeSbinImport);
  if (r != 0) return r;
  if (!WriteBytes(out, reinterpret_cast<const void*>(s.strtab.data), s.strtab.size)) return 2;
  const DbgeMergeInputs inputs = {static_cast<uint64_t>(s.inputCount), s.moduleImages, s.moduleImageSizes,
                                  s.moduleCodeOffset, s.outputPath, s.symbols, s.symbolTotal,
                                  reinterpret_cast<const uint8_t*>(s.strtab.data), s.strtab.size};
  // A merge that could not be made leaves the file whole without a section.
  return MergeDbgeSections(inputs, out, header) == kDbgeMergeWriteFailed ? 2 : 0;
}

// A table whose count is above 0 has no buffer only when its allocation
// failed, and the header would then describe bytes the file lacks.
bool TablesPresent(const LinkState& s) {
  return (s.codeSize == 0 || s.code != nullptr) && (s.dataSize == 0 || s.data != nullptr) &&
         (s.relocTotal == 0 || s.relocs != nullptr) && (s.symbolTotal == 0 || s.symbols != nullptr) &&
         (s.importTotal == 0 || s.imports != nullptr) && (s.strtab.size == 0 || s.strtab.data != 0);
}

}  // namespace

bool WriteLinkedSbin(LinkState* s) {
  if (!TablesPresent(*s)) {
    LinkNoMemory();
    return false;
  }
  SbinHeader header = LinkedHeader(*s);
  const int64_t out = LinkFOpen(s->outputPath, 1);
  if (out == 0) return false;
  int parts = WriteParts(*s, out, &header);
  if (parts != 0) {
    (void)LinkFDiscard(out);
  } else if (LinkFClose(out) != 0) {
    parts = 2;
  }
  if (parts != 0) {
    if (parts == 1) {
      LinkNoMemory();
    } else {
      LinkSay("LinkSbinModules: ERROR cannot write '%s'\n", s->outputPath);
    }
    (void)LinkRemoveFailedOutput(s->outputPath);
    return false;
  }
  uint32_t exported = 0;
  for (uint32_t k = 0; k < s->symbolTotal; ++k) {
    if (s->symbols[k].visibility == kSbinGlobal) ++exported;
  }
  LinkSay("SBIN linked: %s (%d modules, %llu code, %llu data, %u syms, %u exported, entry 0x%x)\n", s->outputPath,
          static_cast<int>(s->inputCount), static_cast<unsigned long long>(s->codeSize),
          static_cast<unsigned long long>(s->dataSize), s->symbolTotal, exported, s->entryOffset);
  return true;
}

}  // namespace zav::link
