// Host services of the shared-memory segments and of the machine's
// identity: read-only shared mappings, the owner and type of a path, the
// effective user, the boot-time clock, file-system counters and the ATA
// drive-identify request. System-call style: 0 or a value, -1 with errno.
#pragma once

#include <cstdint>

extern "C" {

// A shared read-only mapping of length bytes of the file from offset (a
// multiple of the host page); 0 when the host refuses, with errno set.
uint64_t platform_map_file_shared_ro(int fd, uint64_t length, int64_t offset);
// lstat of a path: the mode word (file-type bits 0xF000, a symbolic link
// reports itself) and the owner's user id; 0, or -1 with errno.
int platform_lstat_owner(const char* path, uint32_t* mode, uint32_t* uid);
// stat of a path (a symbolic link followed): the mode word and the owner's
// user id; 0, or -1 with errno.
int platform_stat_owner(const char* path, uint32_t* mode, uint32_t* uid);
// The mode word and owner of an open descriptor; 0, or -1 with errno.
int platform_fstat_owner(int fd, uint32_t* mode, uint32_t* uid);
// The effective user id of the process.
uint32_t platform_geteuid();
// The whole seconds of the clock that counts from boot, time in suspend
// included; 0, or -1 with errno (the value is then 0).
int platform_boottime_seconds(int64_t* seconds);
// Total blocks and free file nodes of the file system that holds path;
// 0, or -1 with errno (both values then 0).
int platform_fs_counts(const char* path, uint64_t* blocks, uint64_t* free_nodes);
// The ATA drive-identify request (HDIO_GET_IDENTITY) on an open disk
// device: the drive's 512 bytes of IDENTIFY DEVICE data; 0, or the
// request's non-zero result.
int platform_drive_identify(int fd, void* block512);

}  // extern "C"
