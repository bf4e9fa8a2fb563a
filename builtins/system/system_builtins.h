// The general library's built-ins around the process and its files: file
// handles, file-system and directory built-ins, file locks and times, the
// terminal, process basics and the environment, path items and host facts,
// the print switches and partitions, print redirection and the language
// list, and the TCP probe.
//
// Every entry takes the call frame of exec/builtin_frame.h: the argument
// addresses, their count and the caller's result record. None raises a
// script error: a failure is the result value each comment names (a result
// it says is not written keeps what the record held).
#pragma once

#include <cstdint>

#include "exec/builtin_frame.h"
#include "platform/cpu.h"

// The entries, by family.
#define ZAV_SYSTEM_BUILTINS(X)                                                          \
  /* file handles */                                                                    \
  X(feof) X(fgets) X(fgets_max) X(fread) X(fread_buf) X(fread_file) X(fwrite)           \
  X(fwrite_buf) X(fwrite_buf2) X(fseek) X(ftell) X(fset_pos) X(ftruncate) X(fsync)      \
  X(fflush) X(fset_async) X(chmod)                                                      \
  /* the file system and the terminal */                                                \
  X(fremove) X(symlink) X(SetFilePriv) X(filesize) X(GetDirFiles) X(set_terminal_mode)  \
  X(header) X(Factory)                                                                  \
  /* the command line and directories */                                                \
  X(GetCommandLine) X(GetModificationTime) X(DoesDirectoryExist) X(DoesFileExist)       \
  X(RenameDirectory) X(DeleteDirectory) X(CreateDirectory)                              \
  /* file locks and times */                                                            \
  X(LockF) X(GetFileMtimeMs) X(RenameAtomic) X(Touch)                                   \
  /* process basics */                                                                  \
  X(exit) X(sleep) X(Sleep) X(GetPid) X(GetPPid) X(PidAlive) X(GetEnv) X(SetEnv)        \
  X(MonoTimeMs) X(UnixTimeStampMs) X(rand) X(dwrand) X(disk_free_space)                 \
  /* path items and host facts */                                                       \
  X(AddPathItem) X(GetPathItem) X(GetFullPath) X(IsAFile) X(Is64) X(GetOS)              \
  X(GetSysInfo) X(SuspendCurrentThread)                                                 \
  /* print switches, partitions, redirection and languages */                           \
  X(DisablePrint) X(SetPrintPartition) X(_GetNewPrintPartition) X(RedirectPrint)        \
  X(AddLanguage) X(SetLanguage) X(GetLanguageId) X(GetCurLanguageId)                    \
  /* network */                                                                         \
  X(TcpProbe)                                                                           \
  /* message boxes, the script's location and thread */                                 \
  X(MessageBox) X(MessageBoxYes) X(GetCurScriptFile) X(GetCurScriptDir) X(GetCurThreadId) \
  /* device and desktop services */                                                     \
  X(ConsoleEcho) X(NfcScanStart) X(NfcScanPoll) X(NfcScanStop) X(KeyStoreGetOrCreate)   \
  X(KeyStoreDelete) X(OpenUrl)

#define ZAV_DECLARE_SYSTEM_BUILTIN(name) \
  PLATFORM_REALIGN_STACK int64_t Bi_##name(uint64_t* const* args, int64_t count, uint64_t* result);

extern "C" {

ZAV_SYSTEM_BUILTINS(ZAV_DECLARE_SYSTEM_BUILTIN)

// The process arguments that GetCommandLine joins: the driver stores them
// at start-up and again after an application-bundle start.
extern int64_t g_Argc;
extern char** g_Argv;

// One node of the process's path-item list: the key, the value (both
// NUL-terminated S-heap copies) and the node added before it. New nodes go
// to the head, so a walk meets the newest first; nodes are never removed.
struct PathItem {
  const char* name;
  const char* value;
  PathItem* next;
};
static_assert(sizeof(PathItem) == 24);
extern PathItem* volatile g_PathItemList;
// Adds a path item (a value that begins with the name $EXE_DIR gets the
// executable's folder in its place).
void AddPathItem(const char* key, uint64_t keyLength, const char* value, uint64_t valueLength);

// The print-partition counter and the file handle of "print_partitions".
extern volatile uint64_t g_PrintPartitionCount;
extern volatile int64_t g_PrintPartitionFile;

}  // extern "C"

namespace zav {

struct StringSlot;

// The bytes of a source path before its last separator ("/" or "\\"); -1
// for no path or a path without one.
int64_t ScriptDirLength(const char* path);

// Key-store names: 1 to 128 letters, digits, ".", "_" and "-", copied with
// a NUL into a buffer of kKeyStoreNameMost + 1 bytes; false refuses one.
constexpr uint64_t kKeyStoreNameMost = 128;
bool CopyKeyStoreName(const StringSlot* s, char* buffer);
// A URL the host may be asked to open: 8 to 2048 printable ASCII bytes
// without quotes, backslash or backquote, of the scheme http, https or
// mailto (letter case ignored).
bool IsOpenableUrl(const char* text, uint64_t length);

}  // namespace zav
