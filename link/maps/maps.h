// Image maps, the Mach-O debug side file and image ids. Ids: a SHA-1 digest of an image's own bytes, taken with the id
// field zero, kept as the 20-byte build-id of an ELF note or shaped into a
// version-5 UUID of 16 bytes, and stamped into a written file in place.
#pragma once

#include <cstdint>

namespace zav::maps {

constexpr uint64_t kBuildIdNoteBytes = 36;
constexpr uint64_t kBuildIdBytes = 20;

// Digest of the bytes into digestOut; when uuidOut is given, the first 16
// digest bytes shaped as a version-5 UUID; when hexOut is given, the
// lowercase text of the UUID (32 digits) or else of the digest (40), with a
// zero byte after it. Always 1.
int64_t ComputeImageId(const void* data, uint64_t length, uint8_t* digestOut, uint8_t* uuidOut,
                       char* hexOut);
// The 36-byte NT_GNU_BUILD_ID note with a zero descriptor; 36.
int64_t InitBuildIdNote(uint8_t* note);
// Hashes the file's first hashLimit bytes (or all of it, see the source)
// with the 20 descriptor bytes at descOff zero and writes the digest there,
// those 20 bytes only. 1 with the 40-digit text in hexOut; 0 with an empty
// text when the file, its note header or the write fails.
int64_t StampElfBuildId(const char* path, uint64_t descOff, uint64_t hashLimit, char* hexOut);
// The PE form: the 16 GUID bytes of the CodeView record at file offset
// 3620 get the UUID of the file's first hashLimit bytes (the whole file for
// 0 or a limit that does not lie past the GUID's age field). 1 with the
// 32-digit text, 0 with an empty one when the file is under 4096 bytes or a
// read or write fails; only the 16 bytes are written.
int64_t StampPeImageId(const char* path, uint64_t hashLimit, char* hexOut);

// The image map "<outPath>.emap" of an ELF image: the caller's segment and
// gap lines go in as given. 1, or 0 when the path is over 1000 characters,
// the map cannot be created or a write falls short.
int64_t WriteElfEmap(const char* outPath, const char* sbinPath, const char* id, const char* arch,
                     uint64_t linkBase, uint64_t codeBase, const char* segments, const char* gaps,
                     uint64_t codeAddress, uint64_t codeSize, uint64_t dataAddress, uint64_t dataSize,
                     uint64_t dbgeOffset, uint64_t dbgeSize);
// The same for a PE image, whose lines the map writer makes itself.
int64_t WritePeEmap(const char* outPath, const char* sbinPath, const char* id, uint64_t imageBase,
                    uint64_t codeBase, uint64_t entrySize, uint64_t codeSize, uint64_t dataAddress,
                    uint64_t dataSize, uint64_t textSize, uint64_t dbgeOffset, uint64_t dbgeSize);

// The side files of a Mach-O image at outPath: "<outPath>.dbge", the SBIN
// bytes from its DBGE section to the end with every code offset moved by
// entryArea + cImportArea + stubArea (the section is changed in place;
// none is written for a missing or malformed section), and the map
// "<outPath>.emap". textStart is the address of __text, codeAddress that of
// the SBIN code, dataBssSize the SBIN's data and bss bytes; sizes are
// written cut to 32 bits. 1, or 0 after its message on standard error.
int64_t WriteMachOSideFiles(const char* outPath, const char* sbinPath, uint8_t* sbin, uint64_t sbinSize,
                            uint64_t stringTableOffset, const uint8_t* imageId, uint64_t linkBase,
                            uint64_t textStart, uint64_t textSegmentSize, uint64_t entryArea, uint64_t cImportArea,
                            uint64_t stubArea, uint64_t codeAddress, uint64_t codeSize, uint64_t dataConstAddress,
                            uint64_t dataConstSize, uint64_t dataAddress, uint64_t dataMemorySize,
                            uint64_t dataBssSize);

}  // namespace zav::maps
