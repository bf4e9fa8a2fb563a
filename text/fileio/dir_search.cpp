// The folder-tree walker TDirSearch.
//
// The walk is depth first and iterative: one S-heap frame and one open
// listing per folder level between the start folder and the current one,
// so a deep tree costs heap, not native stack. The path buffer is rewritten
// in place: the current folder's path, and behind it the name of the entry
// being handled. Every path is measured before it is written: an entry
// whose path would not fit the buffer (or, for a folder, its frame's saved
// path) is left out and counted in skippedCount, so a deep tree never
// writes past either.
//
// A pass of the loop does one thing: honour a stop, open a folder that is
// pending, or read and handle one entry. The walk ends only after every
// frame is released and every listing closed.
#include <cstring>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint8_t kFolderAttribute = 1;
constexpr uint64_t kFolderTypeMask = 0xF000;  // the file-type bits of a mode word
constexpr uint64_t kFolderType = 0x4000;
constexpr int64_t kFileStopsWalk = 2;

int64_t ReservedAnswer(TSearchBase*, uint64_t, uint64_t) { return 0; }
int64_t BaseWalk(TSearchBase*) { return 0; }
int64_t DeleteSearch(TSearchBase* self) { return DeleteS(self); }

int64_t DirSearchWalk(TSearchBase* self) {
  auto* search = reinterpret_cast<TDirSearch*>(self);
  return search->WalkFrom(search->startPath != nullptr ? search->startPath : "/");
}

const SearchMethods kDirSearchMethods = {ReservedAnswer, DirSearchWalk, DeleteSearch};

uint32_t Low(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
uint32_t High(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32); }

// Fills an entry from a status record and the entry's full path. The name
// is the text after the last '/', searched from the next-to-last byte, so a
// path that ends in '/' still names its last component's successor (none).
void FillEntry(DirEntry* entry, const PlatformStatTimes& st, const char* full) {
  const uint64_t n = std::strlen(full);
  const char* name = full;
  for (uint64_t i = n >= 2 ? n - 1 : 0; i > 0; --i) {
    if (full[i - 1] == '/') {
      name = full + i;
      break;
    }
  }
  uint64_t nameLen = std::strlen(name);
  if (nameLen >= sizeof entry->name) nameLen = sizeof entry->name - 1;  // a start path without '/'
  std::memcpy(entry->name, name, nameLen);
  entry->name[nameLen] = 0;
  entry->attributes = (st.mode & kFolderTypeMask) == kFolderType ? kFolderAttribute : 0;
  entry->creationLow = Low(st.changeSeconds);
  entry->creationHigh = High(st.changeSeconds);
  entry->lastAccessLow = Low(st.accessSeconds);
  entry->lastAccessHigh = High(st.accessSeconds);
  entry->lastWriteLow = Low(st.modifySeconds);
  entry->lastWriteHigh = High(st.modifySeconds);
  entry->sizeHigh = High(st.size);
  entry->sizeLow = Low(st.size);
}

DirFrame* NewFrame(DirFrame* parent) {
  auto* frame = static_cast<DirFrame*>(AllocS(sizeof(DirFrame)));
  frame->parent = parent;
  frame->stream = nullptr;
  frame->pathLength = 0;
  frame->savedPath[0] = 0;
  std::memset(&frame->savedEntry, 0, sizeof frame->savedEntry);
  return frame;
}

}  // namespace

const SearchMethods SearchBaseMethods = {ReservedAnswer, BaseWalk, DeleteSearch};

TDirSearch::TDirSearch()
    : base{0, &kDirSearchMethods},
      curStream(nullptr),
      startPath(nullptr),
      curEntry{},
      pathBuf{},
      onFolderExit(nullptr),
      onFolderEnter(nullptr),
      onFile(nullptr),
      recursion(1),
      stop(0),
      userData(nullptr),
      rootFrame(nullptr),
      curFrame(nullptr),
      pathLength(0),
      text(),
      openPending(0),
      done(0),
      skippedCount(0) {}

int64_t TDirSearch::Walk() { return base.methods->Walk(&base); }

// Drops the current frame and makes its parent current, bringing back the
// parent's entry, listing, path and path length.
void TDirSearch::LeaveFolder() {
  DirFrame* frame = curFrame;
  curFrame = frame->parent;
  if (frame == rootFrame) rootFrame = nullptr;
  FreeS(frame);
  if (curFrame == nullptr) return;
  curEntry = curFrame->savedEntry;
  curStream = curFrame->stream;
  text.StrCpy(pathBuf, curFrame->savedPath);
  pathLength = curFrame->pathLength;
}

// A stop: the listings of the current frame and of every frame above it
// are closed and the frames released.
void TDirSearch::CloseAllFrames() {
  while (curFrame != nullptr) {
    DirFrame* frame = curFrame;
    curFrame = frame->parent;
    platform_dir_close(frame->stream);
    FreeS(frame);
  }
  rootFrame = nullptr;
  curStream = nullptr;
}

// The entry whose full path is in the path buffer: a failed status query
// reports it as a non-folder with zero times and size. The status is the
// entry's own, so a symbolic link to a folder is a non-folder entry and
// the walk never leaves the tree through it, nor loops on it.
void TDirSearch::ReadEntryStatus() {
  PlatformStatTimes st{};
  if (platform_stat_times(pathBuf, &st) != 0) st = PlatformStatTimes{};
  FillEntry(&curEntry, st, pathBuf);
}

int64_t TDirSearch::WalkFrom(const char* start) {
  // 1. The start path goes into the buffer and the root frame.
  const uint64_t startLen = text.StrLen(start);
  if (startLen >= kDirSavedPathBytes) return 0;
  text.ZeroMem(pathBuf, sizeof pathBuf);
  text.MemCopy(pathBuf, start, startLen + 1);
  pathLength = startLen;
  openPending = 1;
  rootFrame = NewFrame(nullptr);
  curFrame = rootFrame;
  text.StrCpy(rootFrame->savedPath, start);

  for (;;) {
    // 2.1 A file callback asked to stop.
    if (stop != 0) {
      CloseAllFrames();
      done = 1;
      return 1;
    }
    // 2.2 Open the folder named by the buffer. One that cannot be opened
    // is left without a folder-exit call; the start folder fails the walk.
    if (openPending != 0) {
      openPending = 0;
      void* listing = platform_dir_open(pathBuf);
      if (listing == nullptr) {
        const bool atRoot = curFrame == rootFrame;
        LeaveFolder();
        if (atRoot) return 0;
        continue;
      }
      curFrame->stream = listing;
      curStream = listing;
    }
    // 2.3 The next entry; at the end the folder is closed and left.
    const char* name = platform_dir_next(curStream);
    if (name == nullptr) {
      platform_dir_close(curStream);
      curFrame->stream = nullptr;
      curStream = nullptr;
      if (curFrame == rootFrame) {
        LeaveFolder();
        return 1;
      }
      if (onFolderExit != nullptr) onFolderExit(curFrame->savedPath, userData);
      LeaveFolder();
      continue;
    }
    // 2.4 Hidden names, "." and ".." among them, are never reported; they
    // are passed over before anything is written or queried for them.
    if (name[0] == '.') continue;
    // 2.5 Measure, then write the name behind the folder's path.
    const uint64_t nameLen = text.StrLen(name);
    if (pathLength + nameLen + 1 > kDirPathBufBytes) {
      ++skippedCount;
      continue;
    }
    text.MemCopy(pathBuf + pathLength, name, nameLen + 1);
    ReadEntryStatus();
    // 2.6 A folder is entered when recursion is on.
    if (curEntry.attributes == kFolderAttribute && recursion == 1) {
      if (pathLength + nameLen + 2 > kDirSavedPathBytes) {
        pathBuf[pathLength] = 0;
        ++skippedCount;
        continue;
      }
      curFrame->pathLength = pathLength;
      curFrame->savedEntry = curEntry;
      DirFrame* frame = NewFrame(curFrame);
      curFrame = frame;
      pathBuf[pathLength + nameLen] = '/';
      pathBuf[pathLength + nameLen + 1] = 0;
      pathLength += nameLen + 1;
      text.MemCopy(frame->savedPath, pathBuf, pathLength + 1);
      frame->savedEntry = curEntry;
      if (onFolderEnter != nullptr && onFolderEnter(pathBuf, &curEntry, userData) == 0) {
        LeaveFolder();
        continue;
      }
      openPending = 1;
      continue;
    }
    // 2.7 Everything else goes to the file callback.
    if (onFile != nullptr && onFile(curFrame->savedPath, &curEntry, userData) == kFileStopsWalk) stop = 1;
  }
}

}  // namespace zav
