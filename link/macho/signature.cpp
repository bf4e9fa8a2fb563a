// The link-edit data of a Mach-O image and its ad-hoc code signature.
//
// The chained-fixups table and the __got words are little-endian; every
// field of the signature is big-endian. The signature is built last: its
// page hashes cover every byte before it, the image id included, and no
// byte before the signature offset changes once it is begun. The special
// slots hash whole blobs, headers included, so the blobs are written before
// their hashes.
#include "link/macho/detail/signature.h"

#include "crypto/crypto.h"
#include "link/arm64/arm64_code.h"
#include "link/arm64/division_trap.h"
#include "link/link_io.h"
#include "link/maps/maps.h"

namespace zav::macho {

using namespace zav::link;

namespace {

constexpr uint64_t kBindBit = 0x8000000000000000ull;
constexpr uint64_t kNextShift = 51;
constexpr uint64_t kNextAdjacent = 2;  // 4-byte strides to the following word

}  // namespace

int64_t LinkPutBE32(uint8_t* buffer, uint64_t offset, uint64_t value) {
  buffer[offset] = static_cast<uint8_t>(value >> 24);
  buffer[offset + 1] = static_cast<uint8_t>(value >> 16);
  buffer[offset + 2] = static_cast<uint8_t>(value >> 8);
  buffer[offset + 3] = static_cast<uint8_t>(value);
  return 0;
}

int64_t LinkPutBE64(uint8_t* buffer, uint64_t offset, uint64_t value) {
  (void)LinkPutBE32(buffer, offset, value >> 32);
  return LinkPutBE32(buffer, offset + 4, value & 0xFFFFFFFFu);
}

void WriteGotBinds(uint8_t* file, uint64_t gotOffset, uint64_t gotCount) {
  for (uint64_t i = 0; i < gotCount; ++i) {
    const uint64_t next = i + 1 < gotCount ? kNextAdjacent : 0;
    (void)LinkPut64(file, gotOffset + 8 * i, kBindBit | next << kNextShift | i);
  }
}

//   0 header (version, starts, imports, symbols, count, formats)
//  32 image starts: segment count, then one offset per segment
//  56 the starts of __DATA_CONST: one 16 KB page, its chain from slot 0
//  80 one 32-bit import per __got slot: name offset << 9 | dylib ordinal,
//     then the name pool: a zero byte, then "_name\0" per import
void WriteChainedFixups(MachORun& run) {
  const MachOLayout& l = run.layout;
  if (l.gotCount == 0) return;
  uint8_t* t = run.out + l.linkEditOffset;
  const uint64_t starts = l.segmentStartsOffset;
  (void)LinkPut32(t, 0, 0);
  (void)LinkPut32(t, 4, kFixupsStartsOffset);
  (void)LinkPut32(t, 8, l.importsOffset);
  (void)LinkPut32(t, 12, l.symbolsOffset);
  (void)LinkPut32(t, 16, l.gotCount);
  (void)LinkPut32(t, 20, kImportsFormat32);
  (void)LinkPut32(t, 24, 0);
  (void)LinkPut32(t, kFixupsStartsOffset, kFixupsSegmentCount);
  for (uint32_t seg = 0; seg < kFixupsSegmentCount; ++seg) {
    const uint64_t at = seg == kFixupsGotSegment ? starts - kFixupsStartsOffset : 0;
    (void)LinkPut32(t, kFixupsStartsOffset + 4 + 4 * seg, at);
  }
  (void)LinkPut32(t, starts, kFixupsStartsSize);
  (void)LinkPut16(t, starts + 4, kFixupsPageSize);
  (void)LinkPut16(t, starts + 6, kPointerFormat64Offset);
  (void)LinkPut64(t, starts + 8, l.dataConstAddress - kMachOBase);
  (void)LinkPut32(t, starts + 16, 0);  // max_valid_pointer
  (void)LinkPut16(t, starts + 20, 1);  // page_count
  (void)LinkPut16(t, starts + 22, 0);  // page_start[0]
  uint64_t cursor = 1;
  for (uint32_t i = 0; i < l.gotCount; ++i) {
    const uint64_t n = run.cNameLength[i];
    uint8_t* name = t + l.symbolsOffset + cursor;
    (void)LinkPut32(t, l.importsOffset + 4 * static_cast<uint64_t>(i), cursor << 9 | run.ordinal[i]);
    name[0] = '_';
    LinkMemCpy(name + 1, run.cNames[i], n);
    name[1 + n] = 0;
    cursor += n + 2;
  }
}

void WriteCodeSignature(uint8_t* file, const MachOLayout& l) {
  const bool ents = l.entitlementsWanted != 0;
  uint8_t* sig = file + l.signatureOffset;
  const uint64_t entitlementsBlob = kBlobHeaderBytes + l.entitlementsTextLength;
  const uint64_t derBlob = kBlobHeaderBytes + l.entitlementsDerLength;

  // The blobs lie back to back in index order, without alignment.
  const uint64_t cd = l.superBlobHeader;
  const uint64_t requirements = cd + l.codeDirectorySize;
  const uint64_t entitlements = requirements + kRequirementsBytes;
  const uint64_t der = entitlements + entitlementsBlob;
  const uint64_t wrapper = der + derBlob;
  const uint64_t length = ents ? wrapper + kSignatureWrapperBytes : requirements;

  // 1. Super-blob header and index.
  const uint32_t count = ents ? 5 : 1;
  (void)LinkPutBE32(sig, 0, kSuperBlobMagic);
  (void)LinkPutBE32(sig, 4, length);
  (void)LinkPutBE32(sig, 8, count);
  const uint32_t types[5] = {kSlotCodeDirectory, kSlotRequirements, kSlotEntitlements, kSlotDerEntitlements,
                             kSlotSignatureWrapper};
  const uint64_t offsets[5] = {cd, requirements, entitlements, der, wrapper};
  for (uint32_t e = 0; e < count; ++e) {
    (void)LinkPutBE32(sig, 12 + 8 * e, types[e]);
    (void)LinkPutBE32(sig, 16 + 8 * e, offsets[e]);
  }

  // 2. Code directory fields, then the identifier and its zero.
  uint8_t* c = sig + cd;
  const uint64_t hashOffset =
      kCodeDirectoryFixedBytes + l.outputNameLength + 1 + kSha256Bytes * static_cast<uint64_t>(l.specialSlots);
  (void)LinkPutBE32(c, 0, kCodeDirectoryMagic);
  (void)LinkPutBE32(c, 4, l.codeDirectorySize);
  (void)LinkPutBE32(c, 8, kCodeDirectoryVersion);
  (void)LinkPutBE32(c, 12, ents ? kFlagsAdHoc : kFlagsAdHocLinkerSigned);
  (void)LinkPutBE32(c, 16, hashOffset);
  (void)LinkPutBE32(c, 20, kCodeDirectoryFixedBytes);
  (void)LinkPutBE32(c, 24, l.specialSlots);
  (void)LinkPutBE32(c, 28, l.codePages);
  (void)LinkPutBE32(c, 32, l.signatureOffset);
  c[36] = kSha256Bytes;
  c[37] = kHashSha256;
  c[38] = 0;  // platform
  c[39] = kSignaturePageShift;
  (void)LinkPutBE32(c, 40, 0);  // spare2
  (void)LinkPutBE32(c, 44, 0);  // scatterOffset
  (void)LinkPutBE32(c, 48, 0);  // teamOffset
  (void)LinkPutBE32(c, 52, 0);  // spare3
  (void)LinkPutBE64(c, 56, 0);  // codeLimit64
  (void)LinkPutBE64(c, 64, 0);  // execSegBase
  (void)LinkPutBE64(c, 72, l.textSegmentSize);
  (void)LinkPutBE64(c, 80, kExecSegMainBinary);
  LinkMemCpy(c + kCodeDirectoryFixedBytes, l.outputName, l.outputNameLength);
  c[kCodeDirectoryFixedBytes + l.outputNameLength] = 0;

  if (ents) {
    // 3. The other blobs, each after its magic and length.
    (void)LinkPutBE32(sig, requirements, kRequirementsMagic);
    (void)LinkPutBE32(sig, requirements + 4, kRequirementsBytes);
    (void)LinkPutBE32(sig, requirements + 8, 0);
    (void)LinkPutBE32(sig, entitlements, kEntitlementsMagic);
    (void)LinkPutBE32(sig, entitlements + 4, entitlementsBlob);
    (void)EntitlementsText(sig + entitlements + kBlobHeaderBytes);
    (void)LinkPutBE32(sig, der, kDerEntitlementsMagic);
    (void)LinkPutBE32(sig, der + 4, derBlob);
    (void)EntitlementsDer(sig + der + kBlobHeaderBytes);
    (void)LinkPutBE32(sig, wrapper, kSignatureWrapperMagic);
    (void)LinkPutBE32(sig, wrapper + 4, kSignatureWrapperBytes);

    // 4. Special slot k lies k hashes below the code slots; the others of
    // the seven stay zero.
    (void)Sha256Digest(sig + requirements, kRequirementsBytes, c + hashOffset - kSha256Bytes * kSlotRequirements);
    (void)Sha256Digest(sig + entitlements, entitlementsBlob, c + hashOffset - kSha256Bytes * kSlotEntitlements);
    (void)Sha256Digest(sig + der, derBlob, c + hashOffset - kSha256Bytes * kSlotDerEntitlements);
  }

  // 5. Code slots: one hash per 4 KB page before the signature, the last
  // page short when the signature offset is not on a page boundary.
  for (uint64_t i = 0; i < l.codePages; ++i) {
    const uint64_t start = static_cast<uint64_t>(kSignaturePage) * i;
    const uint64_t rest = l.signatureOffset - start;
    const uint64_t n = rest < kSignaturePage ? rest : kSignaturePage;
    (void)Sha256Digest(file + start, n, c + hashOffset + kSha256Bytes * i);
  }
}

// The steps run in this order, each on the bytes the earlier ones wrote;
// the image id covers the finished file with the signature still zero, and
// the signature's page hashes cover the id.
void AssembleMachOImage(MachORun& run) {
  const MachOLayout& l = run.layout;
  LinkMemCpy(run.out + l.textStart + l.codeOffset, run.code, run.codeSize);
  if (l.divTrapBytes != 0) A64WriteDivisionTrapRoutine(run.out + l.textStart + l.divTrapOffset, A64System::kDarwin);
  WriteGotBinds(run.out, l.textSegmentSize, l.gotCount);
  WriteChainedFixups(run);
  if (run.dataSize != 0) LinkMemCpy(run.out + l.dataOffset, run.data, run.dataSize);
  if (run.tlsSize != 0) WriteTlsImage(run);
  RebaseDataWords(run);
  if (run.uuidOffset != 0) {
    uint8_t digest[20], uuid[16];
    (void)maps::ComputeImageId(run.out, l.fileSize, digest, uuid, nullptr);
    LinkMemCpy(run.out + run.uuidOffset, uuid, sizeof uuid);
  }
  WriteCodeSignature(run.out, l);
}

}  // namespace zav::macho
