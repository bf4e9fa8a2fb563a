// Engine services of the built-in library: named shared-memory segments
// under /dev/shm/tessmark, the status segment of a process started with
// -shm (its tick thread, the signal and exit notes) and the probe that
// classifies another process from it, the GUID digest, and the machine's
// identity text (SMBIOS tables, ATA drive identities) with the raw file and
// physical-memory reads under it; and the built-ins over them.
//
// Segment names address files below the segment directory; a name with a
// ".." component is refused before anything touches the file system, and
// every directory from the segment directory down to the file must be a
// real directory (no symbolic link), owned by the effective user or root
// and writable by nobody else. Segment files are never opened through a
// symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/builtin_frame.h"
#include "platform/cpu.h"

namespace zav {

constexpr const char* kShmDirectory = "/dev/shm/tessmark";
constexpr uint64_t kShmPathBytes = 256;  // a segment path has at most 255 characters

// The status block of a process segment: 1024 bytes, little-endian.
constexpr uint64_t kShmStatusMagic = 0x5A564153534C4F54;  // "TOLSSAVZ" in memory order
constexpr uint32_t kShmStatusVersion = 1;
constexpr uint64_t kShmTickMicros = 100000;
constexpr uint32_t kShmFlagsReady = 3;
constexpr uint32_t kShmFlagSignal = 8;
constexpr uint32_t kShmFlagExited = 16;
constexpr uint32_t kShmFlagStopped = 32;
struct ShmStatusBlock {
  uint64_t magic;
  uint32_t version;
  uint32_t flags;
  uint32_t pid;
  uint32_t reserved20;
  uint64_t tickCount;
  uint64_t tickInterval;  // microseconds
  uint64_t lastTick;      // ShmMonotonicNs
  uint32_t signal;
  uint32_t reserved52;
  uint64_t reserved56;
  uint64_t faultAddress;
  char currentFunction[64];
  char name[64];
  uint64_t reserved200;
  uint32_t reserved208;  // 0xFFFFFFFF at set-up
  uint8_t reserved212[812];
};
static_assert(sizeof(ShmStatusBlock) == 1024 && offsetof(ShmStatusBlock, flags) == 12 &&
              offsetof(ShmStatusBlock, pid) == 16 && offsetof(ShmStatusBlock, tickCount) == 24 &&
              offsetof(ShmStatusBlock, tickInterval) == 32 && offsetof(ShmStatusBlock, lastTick) == 40 &&
              offsetof(ShmStatusBlock, signal) == 48 && offsetof(ShmStatusBlock, reserved56) == 56 &&
              offsetof(ShmStatusBlock, faultAddress) == 64 &&
              offsetof(ShmStatusBlock, currentFunction) == 72 && offsetof(ShmStatusBlock, name) == 136 &&
              offsetof(ShmStatusBlock, reserved208) == 208);

// The text of a machine identity: appended piece by piece, never past its
// capacity (a piece that does not fit, with its NUL, is dropped whole).
struct IdentityText {
  char* text;
  uint64_t capacity;
  uint64_t length;
};
// hw_finger's identity buffer: two allocator pages.
constexpr uint64_t kIdentityBytes = 32768;

// Where the identity reader looks; the defaults are the host's own.
struct HwSources {
  const char* entryPoint;  // the sysfs copy of the SMBIOS entry point
  const char* table;       // the sysfs copy of the structure table
  const char* efiSystab;   // the EFI system table files, tried in order
  const char* procSystab;
  const char* memory;      // physical memory
  const char* diskScans[2];  // first names of the two disk scans; the final letter steps
};
extern const HwSources kHostHwSources;

}  // namespace zav

extern "C" {

// ---- Segments ----------------------------------------------------------------

// The segment path "/dev/shm/tessmark/<name>" into out (kShmPathBytes);
// 0, or -1 for a name that makes it longer than 255 characters or that
// has a ".." component. The process form is "/dev/shm/tessmark/<name>-<pid>".
int ShmSegmentPath(char* out, const char* name);
int ShmProcessPath(char* out, const char* name, int32_t pid);
// Whether every directory from the segment directory down to the parent
// of path passes the directory test (nothing is made).
int ShmSegmentDirsTrusted(const char* path);
// A read-write shared mapping of size bytes of the segment (made when
// missing, mode 0600; an existing one grows with zeros or shrinks), or 0.
uint64_t ShmCreateSegment(const char* name, int64_t size);
// A read-only shared mapping of the whole segment, or 0; its size through
// size_out (may be null) on success.
uint64_t ShmOpenSegmentRO(const char* name, int64_t* size_out);
int64_t ShmUnmapSegment(uint64_t address, uint64_t length);
int64_t ShmUnlinkSegment(const char* name);
// Makes the parent directories of path (mode 0755); below the segment
// directory each must pass the directory test. 0, or -1.
int ShmMakeParentDirs(const char* path);
// Removes the entries "<base>-<pid>" of directory whose process is gone.
int ShmReapStaleSegments(const char* directory, const char* base);
int64_t ShmMonotonicNs();

// ---- The status segment of this process ----------------------------------------

// 0 when the block is set up (or was already), -1 on failure.
int ShmStatusSetup(const char* name);
// Marks the block exited and stops the tick thread; 1, or 0 without a block.
int ShmStatusAtExit();
// Records a signal (safe in a signal handler); the new flags word, or 0.
uint32_t ShmNoteSignalFlags(int64_t signal_number, const void* info);
// The same for the fault handler and the SIGTERM and SIGINT work.
void ShmNoteSignal(int64_t signal_number, const void* info, const void* context);
zav::ShmStatusBlock* ShmGetStatusBlock();
void ShmNoteFunction(const char* name);
uint32_t ShmSetFlags(uint32_t mask);
uint32_t ShmClearFlags(uint32_t mask);
// One pass of the tick thread: the last tick time and one more tick.
void ShmTickOnce();
// The probe code of the newest running process of a name (see ShmProbe).
int ShmProbeSegment(const char* name, int64_t* pid);

// ---- GUIDs -------------------------------------------------------------------

// The 20-byte SHA-1 digest of one call's mix; out must hold 20 bytes.
uint8_t* GuidDigest(uint8_t* out, const char* name);
// The process-wide call counter (the mix's word 5).
extern volatile uint64_t g_GuidCounter;
// The entropy source of the mix (the host's by default), for tests.
extern int64_t (*volatile g_GuidEntropy)(void* buffer, uint64_t length, uint32_t flags);

// The random-byte source of SecretRandHex (the host's by default), for tests.
extern int64_t (*volatile g_SecretRandomSource)(void* buffer, uint64_t length, uint32_t flags);

// ---- The machine's identity ------------------------------------------------------

// Appends text to the identity unless it does not fit; 1 appended, 0 dropped.
int IdentityAppend(zav::IdentityText* id, const char* text);
// 0: not the superuser (the refusal line on standard output, empty text);
// 1: the identity text, possibly empty.
int CollectHwIdentity(const zav::HwSources* sources, uint32_t euid, zav::IdentityText* id);
// 0: the device answered and its model and serial were appended; 1 not.
int AppendDiskIdentity(const char* device, zav::IdentityText* id);
void AppendSmbiosIdentity(const zav::HwSources* sources, zav::IdentityText* id);
// 0 with the address, -1 neither file opens, -2 no SMBIOS line.
int FindEfiSmbiosAddress(const zav::HwSources* sources, uint64_t* address);
// The entry-point decoders over count bytes of an entry point: 1
// accepted, 0 rejected. table_path is the table file (from_file 1) or the
// physical-memory device.
int DecodeSmbios3Entry(const uint8_t* entry, uint64_t count, const char* table_path, int from_file,
                       zav::IdentityText* id);
int DecodeSmbiosEntry(const uint8_t* entry, uint64_t count, const char* table_path, int from_file,
                      zav::IdentityText* id);
int DecodeLegacyEntry(const uint8_t* entry, uint64_t count, const char* table_path, int from_file,
                      zav::IdentityText* id);
int EntryChecksumOk(const uint8_t* bytes, uint64_t count);
void WalkSmbiosTable(uint8_t* table, uint32_t length, uint16_t count, zav::IdentityText* id);
const char* SmbiosString(uint8_t* structure, uint8_t formatted_length, uint8_t index);

// ---- Raw reads -------------------------------------------------------------------

// A platform_malloc block of up to *size bytes of the file from offset (the
// count read through size), or null after the message of the failure.
uint8_t* ReadWholeFile(int64_t offset, uint64_t* size, const char* path);
// A block of exactly length bytes of the device or file at offset, or null.
uint8_t* ReadPhysicalRange(uint64_t offset, uint64_t length, const char* path);
int ReadExactly(int fd, uint8_t* buffer, uint64_t count, const char* name);

// ---- The built-ins -----------------------------------------------------------------

#define ZAV_ENGINE_SERVICE_BUILTINS(X)                                                   \
  X(shm_create) X(shm_open_ro) X(shm_unmap) X(shm_unlink) X(ShmProbe) X(ShmReadFlags)   \
  X(ShmReadTick) X(ShmReadSignal) X(ShmReadFunc) X(ThreadIntSet) X(ThreadIntGet)        \
  X(CheckIfProcessExists) X(GetUptime) X(SecretRandHex) X(GenerateGuid)                 \
  X(GenerateGuid192) X(hw_finger)

#define ZAV_DECLARE_ENGINE_SERVICE_BUILTIN(name) \
  PLATFORM_REALIGN_STACK int64_t Bi_##name(uint64_t* const* args, int64_t count, uint64_t* result);
ZAV_ENGINE_SERVICE_BUILTINS(ZAV_DECLARE_ENGINE_SERVICE_BUILTIN)

}  // extern "C"
