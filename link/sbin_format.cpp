// Byte codecs of the SBIN header and records.
#include "link/sbin_format.h"

#include <cstring>

#include "link/sbin_bytes.h"

namespace zav::link {
namespace {

void Put32(uint8_t* p, uint32_t v) { SbinPut32(p, 0, v); }
void Put64(uint8_t* p, uint64_t v) { SbinPut64(p, 0, v); }
uint32_t Get32(const uint8_t* p) { return SbinGet32(p, 0); }
uint64_t Get64(const uint8_t* p) { return SbinGet64(p, 0); }

}  // namespace

SbinHeader MakeSbinObjectHeader(uint32_t arch) {
  SbinHeader h{};
  h.magic = kSbinMagic;
  h.version = kSbinVersion;
  h.arch = arch;
  h.headerWord12 = kSbinObjectWord12;
  return h;
}

void EncodeSbinHeader(const SbinHeader& h, uint8_t* out) {
  Put32(out + 0, h.magic);
  Put32(out + 4, h.version);
  Put32(out + 8, h.arch);
  Put32(out + 12, h.headerWord12);
  Put64(out + 16, h.codeSize);
  Put64(out + 24, h.dataSize);
  Put64(out + 32, h.bssSize);
  Put32(out + 40, h.relocCount);
  Put32(out + 44, h.symbolCount);
  Put32(out + 48, h.importCount);
  Put32(out + 52, h.stringsSize);
  Put32(out + 56, h.entryOffset);
  Put32(out + 60, h.flags);
}

void EncodeSbinReloc(const SbinReloc& r, uint8_t* out) {
  Put32(out + 0, r.site);
  Put32(out + 4, r.kind);
  Put32(out + 8, r.symbol);
  Put32(out + 12, r.siteSection);
}

void EncodeSbinSymbol(const SbinSymbol& s, uint8_t* out) {
  Put32(out + 0, s.name);
  Put32(out + 4, s.kind);
  Put32(out + 8, s.visibility);
  Put32(out + 12, s.section);
  Put64(out + 16, s.value);
  Put64(out + 24, s.size);
}

void EncodeSbinImport(const SbinImport& i, uint8_t* out) {
  Put32(out + 0, i.name);
  Put32(out + 4, i.name2);
  Put32(out + 8, i.flags);
  Put32(out + 12, i.site);
}

bool DecodeSbinHeader(const uint8_t* bytes, size_t length, SbinHeader* h) {
  if (length < kSbinHeaderBytes || Get32(bytes) != kSbinMagic) return false;
  h->magic = Get32(bytes + 0);
  h->version = Get32(bytes + 4);
  h->arch = Get32(bytes + 8);
  h->headerWord12 = Get32(bytes + 12);
  h->codeSize = Get64(bytes + 16);
  h->dataSize = Get64(bytes + 24);
  h->bssSize = Get64(bytes + 32);
  h->relocCount = Get32(bytes + 40);
  h->symbolCount = Get32(bytes + 44);
  h->importCount = Get32(bytes + 48);
  h->stringsSize = Get32(bytes + 52);
  h->entryOffset = Get32(bytes + 56);
  h->flags = Get32(bytes + 60);
  return true;
}

SbinReloc DecodeSbinReloc(const uint8_t* in) {
  return SbinReloc{Get32(in), Get32(in + 4), Get32(in + 8), Get32(in + 12)};
}

SbinSymbol DecodeSbinSymbol(const uint8_t* in) {
  return SbinSymbol{Get32(in),      Get32(in + 4),  Get32(in + 8),
                    Get32(in + 12), Get64(in + 16), Get64(in + 24)};
}

SbinImport DecodeSbinImport(const uint8_t* in) {
  return SbinImport{Get32(in), Get32(in + 4), Get32(in + 8), Get32(in + 12)};
}

SbinLayout SbinPartOffsets(const SbinHeader& h) {
  SbinLayout l{};
  l.code = kSbinHeaderBytes;
  l.data = l.code + h.codeSize;
  l.relocs = l.data + h.dataSize;
  l.symbols = l.relocs + uint64_t{kSbinRelocBytes} * h.relocCount;
  l.imports = l.symbols + uint64_t{kSbinSymbolBytes} * h.symbolCount;
  l.strings = l.imports + uint64_t{kSbinImportBytes} * h.importCount;
  l.debug = l.strings + h.stringsSize;
  return l;
}

bool SbinDescribedLength(const SbinHeader& h, uint64_t* end) {
  const uint64_t parts[] = {h.codeSize, h.dataSize, uint64_t{h.relocCount} * kSbinRelocBytes,
                            uint64_t{h.symbolCount} * kSbinSymbolBytes, uint64_t{h.importCount} * kSbinImportBytes,
                            h.stringsSize};
  uint64_t total = kSbinHeaderBytes;
  for (uint64_t part : parts) {
    if (__builtin_add_overflow(total, part, &total)) return false;
  }
  *end = total;
  return true;
}

std::string_view SbinName(const uint8_t* strings, uint32_t stringsSize, uint32_t offset) {
  if (offset == 0 || offset >= stringsSize || strings == nullptr) return {};
  const char* start = reinterpret_cast<const char*>(strings) + offset;
  const void* nul = std::memchr(start, 0, stringsSize - offset);
  const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - start)
                                       : stringsSize - offset;
  return std::string_view(start, length);
}

}  // namespace zav::link
