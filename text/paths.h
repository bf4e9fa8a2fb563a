// The path rules and the folder walker: CombinePath joins a base and a
// path the way every file built-in resolves names, CreateDirChain makes the
// missing folders of a path, and TDirSearch walks a folder tree depth first
// on its own frames. See path_rules.cpp and dir_search.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/str_util.h"

extern "C" {

// base + path in a new PgAllocSized block of 2 x (base + path + 1) bytes,
// which the caller frees with PgFreeSized (and may extend in place). "./x"
// and ".\x" drop their two characters; "/x", "\x" and a path whose second
// byte is ':' stand alone; anything else is appended to the base as it is
// (no separator is put in between). Parent steps are folded afterwards (see
// path_rules.cpp). A null base counts as empty.
char* CombinePath(const char* base, const char* path);
// The same join into the caller's out of outBytes bytes: 1, or 0 (out
// untouched) when base, path and the NUL do not fit.
int64_t CombinePathInto(char* out, uint64_t outBytes, const char* base, const char* path);
// The path combined with the executable's folder (ExeDirText) by
// CombinePath, in a block the caller frees with PgFreeSized.
char* ExeDirPath(const char* path);
// Creates, level after level, each missing folder of the prefixes that end
// before a '/'; the text after the last '/' (a file name) is never made.
// Stops silently at a prefix that cannot be opened for another reason than
// its absence. 0 always: the caller's next open tells what happened.
int64_t CreateDirChain(const char* path);
// Creates one folder (its parent must exist): 1 when it was made, 2 when a
// folder of that name was already there, 0 when it could not be made.
int64_t MakeDirectory(const char* path);

}  // extern "C"

namespace zav {

// One entry as the folder walk reports it. The folder built-ins and V_File
// read it field by field, so the layout is fixed.
struct DirEntry {
  char name[1024];          // NUL-terminated
  uint32_t attributes;      // 1 a folder, 0 anything else
  uint32_t creationLow;     // status change time in seconds, low half first
  uint32_t creationHigh;
  uint32_t lastAccessLow;   // access time in seconds
  uint32_t lastAccessHigh;
  uint32_t lastWriteLow;    // modification time in seconds
  uint32_t lastWriteHigh;
  uint32_t sizeHigh;        // the size stores its high half first
  uint32_t sizeLow;
};
static_assert(sizeof(DirEntry) == 1060);
static_assert(offsetof(DirEntry, attributes) == 1024 && offsetof(DirEntry, creationLow) == 1028 &&
              offsetof(DirEntry, lastAccessLow) == 1036 && offsetof(DirEntry, lastWriteLow) == 1044 &&
              offsetof(DirEntry, sizeHigh) == 1052 && offsetof(DirEntry, sizeLow) == 1056);

// The walk's buffers: the current path with the entry's name behind it,
// and the folder paths that the frames keep (the host's own path limit of
// 1024 bytes). An entry whose path would not fit is left out of the walk.
constexpr uint64_t kDirPathBufBytes = 1025;
constexpr uint64_t kDirSavedPathBytes = 1024;

// The callbacks: folder enter (0 skips the folder, anything else enters
// it), file (2 stops the whole walk) and folder exit (result ignored). The
// folder paths end with '/' except a start path given without one.
typedef int64_t (*DirEnterFn)(const char* folder, DirEntry* entry, void* user);
typedef int64_t (*DirFileFn)(const char* folder, DirEntry* entry, void* user);
typedef int64_t (*DirExitFn)(const char* folder, void* user);

// One folder between the start folder and the current one, on the S heap.
struct DirFrame {
  DirFrame* parent;                      // null for the root frame
  void* stream;                          // the folder's listing while it is open
  uint64_t pathLength;                   // written when a subfolder is entered
  char savedPath[kDirSavedPathBytes];    // the folder's path with its '/'
  DirEntry savedEntry;                   // the subfolder being entered (a new frame: its own)
};
static_assert(offsetof(DirFrame, savedPath) == 24 && offsetof(DirFrame, savedEntry) == 1048);

// The search objects' method table: a reserved operation that answers 0,
// the walk, and the release of an object that lives on the S heap.
struct TSearchBase;
struct SearchMethods {
  int64_t (*Reserved)(TSearchBase* self, uint64_t a, uint64_t b);
  int64_t (*Walk)(TSearchBase* self);
  int64_t (*Delete)(TSearchBase* self);
};
// The head of every search object: a header word, then the method table.
struct TSearchBase {
  uint64_t header;
  const SearchMethods* methods;
};
extern const SearchMethods SearchBaseMethods;  // Walk answers 0

// The folder-tree walker: depth first, on the calling thread, with its own
// stack of frames on the S heap instead of native recursion. Build it on the
// stack, set startPath (ending in '/'; null walks "/"), recursion, the
// callbacks and userData, then call Walk once. Entries come in the order the
// folder listing gives them; names that begin with '.' are never reported
// or entered. See dir_search.cpp for the steps.
struct TDirSearch {
  TSearchBase base;
  void* curStream;                  // the listing of the folder being read
  const char* startPath;
  DirEntry curEntry;                // the entry just read
  char pathBuf[kDirPathBufBytes];   // the current folder's path, then the entry's name
  DirExitFn onFolderExit;
  DirEnterFn onFolderEnter;
  DirFileFn onFile;
  uint8_t recursion;                // only 1 enters subfolders
  uint8_t stop;                     // set by a file callback's 2
  void* userData;                   // handed to every callback
  DirFrame* rootFrame;
  DirFrame* curFrame;
  uint64_t pathLength;              // bytes of the current folder's path, '/' included
  TStrUtil text;
  uint8_t openPending;              // the folder in pathBuf still has to be opened
  uint8_t done;                     // the walk ended on a stop
  uint64_t skippedCount;            // entries left out: their path would not fit

  TDirSearch();
  // Through the method table: 1 when the walk has ended (every entry
  // visited, or stopped by the file callback), 0 when the start folder
  // cannot be opened. Every frame is released and every listing closed.
  int64_t Walk();
  int64_t WalkFrom(const char* start);

 private:
  void LeaveFolder();
  void CloseAllFrames();
  void ReadEntryStatus();
};
static_assert(offsetof(TDirSearch, base) == 0 && offsetof(TDirSearch, curStream) == 16 &&
              offsetof(TDirSearch, curEntry) == 32 && offsetof(TDirSearch, pathBuf) == 1092);

}  // namespace zav
