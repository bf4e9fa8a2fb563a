// Image ids: a SHA-1 digest of an image's own bytes, taken with the id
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

}  // namespace zav::maps
