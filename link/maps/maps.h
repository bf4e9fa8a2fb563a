// Image maps and image ids. Ids: a SHA-1 digest of an image's own bytes, taken with the id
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

}  // namespace zav::maps
