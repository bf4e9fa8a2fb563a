// The link-edit data and the ad-hoc code signature of a Mach-O image
// (private to link/macho/). Everything here writes into the zero-filled
// output buffer at offsets that the layout fixed; nothing fails.
#pragma once

#include <cstdint>

#include "link/macho/macho_state.h"

namespace zav::macho {

// ---- Chained fixups ----------------------------------------------------------
constexpr uint32_t kFixupsStartsOffset = 32;
constexpr uint32_t kFixupsSegmentCount = 5;  // __PAGEZERO, __TEXT, __DATA_CONST, __DATA, __LINKEDIT
constexpr uint32_t kFixupsGotSegment = 2;
constexpr uint32_t kFixupsStartsSize = 24;
constexpr uint16_t kFixupsPageSize = 0x4000;
constexpr uint16_t kPointerFormat64Offset = 6;  // 64-bit targets as offsets from the image base
constexpr uint32_t kImportsFormat32 = 1;

// The __got words at gotOffset, one chained bind per import in order: bit 63
// bind, next (bits 51-62) 2 to the adjacent word and 0 after the last, the
// import ordinal in bits 0-23.
void WriteGotBinds(uint8_t* file, uint64_t gotOffset, uint64_t gotCount);
// The chained-fixups table of the run's bound C imports at the link-edit
// offset; nothing without a __got.
void WriteChainedFixups(MachORun& run);

// ---- Code signature ----------------------------------------------------------
constexpr uint32_t kSuperBlobMagic = 0xFADE0CC0;
constexpr uint32_t kCodeDirectoryMagic = 0xFADE0C02;
constexpr uint32_t kRequirementsMagic = 0xFADE0C01;
constexpr uint32_t kEntitlementsMagic = 0xFADE7171;
constexpr uint32_t kDerEntitlementsMagic = 0xFADE7172;
constexpr uint32_t kSignatureWrapperMagic = 0xFADE0B01;
constexpr uint32_t kCodeDirectoryVersion = 0x20400;
constexpr uint32_t kFlagsAdHoc = 0x2;
constexpr uint32_t kFlagsAdHocLinkerSigned = 0x20002;
constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint32_t kSlotRequirements = 2;
constexpr uint32_t kSlotEntitlements = 5;
constexpr uint32_t kSlotDerEntitlements = 7;
constexpr uint32_t kSlotSignatureWrapper = 0x10000;
constexpr uint32_t kCodeDirectoryFixedBytes = 88;  // the fields before the identifier
constexpr uint32_t kRequirementsBytes = 12;
constexpr uint32_t kSignatureWrapperBytes = 8;
constexpr uint32_t kBlobHeaderBytes = 8;
constexpr uint8_t kSignaturePageShift = 12;
constexpr uint8_t kHashSha256 = 2;
constexpr uint32_t kSha256Bytes = 32;
constexpr uint64_t kExecSegMainBinary = 1;

// The super-blob at the layout's signature offset: the code directory with
// its page hashes over every byte before it and, with entitlements, the
// empty requirement set, both entitlement blobs and the empty wrapper. The
// bytes before the signature offset must be final.
void WriteCodeSignature(uint8_t* file, const MachOLayout& layout);

}  // namespace zav::macho
