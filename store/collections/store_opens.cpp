// The opens of store files behind corvane_file: the busy-mark wait, the
// open or create, the read-only open and the exception log's folder.
#include <cstring>

#include "memory/heaps.h"
#include "platform/files.h"
#include "store/collections/connections.h"
#include "text/files.h"
#include "text/printf.h"
#include "platform/base/large_data.h"

namespace zav {

// Opens, creates or reuses a store file and hands the script a handle to the calling thread's
// record. OpenWithBusyWait comes first: it waits until no busy mark stands on the file, sets its
// own, runs the open and clears the mark. The open itself either joins a store this process
// already has open or builds a new TUlmarHL and attaches a record to it. Handle 0 means failure,
// with the reason printed to standard output.
char ExceptLogPath[1024] ZAV_LARGE_ZEROED = {};
const uint32_t RootId[4] = {0x00761282u, 0xc8b4273cu, 0x570504cfu, 0x652ce3aeu};

namespace {

const char* KindText(uint64_t kind) { return kind == 1 ? "last-close teardown" : "open"; }

// An owned, NUL-terminated copy of a script text.
char* CopyText(StoreText t) {
  auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(t.length + 1), 0));
  if (t.length != 0) std::memcpy(copy, t.text, t.length);
  return copy;
}

ConnectionHandle OpenBy(StoreText path, StoreText classDir, StoreText logPath, int64_t readOnly) {
  return readOnly == 1 ? CorvaneOpenStoreReadOnly(path, classDir, logPath)
                       : CorvaneOpenStore(path, classDir, logPath);
}

// The store gets its error log and its record for the calling thread.
ConnectionHandle Attach(TUlmarHL* store, StoreText classDir, StoreText logPath) {
  // StorePath carries the error log's path. Both opens set it before they read the file, so this
  // copy is made only for a store that comes without one.
  if (store->StorePath == nullptr) store->StorePath = CopyText(logPath);
  StoreConnection* record =
      MakeConnection(store, classDir.length != 0 ? classDir.text : nullptr, classDir.length, 1);
  if (store->OwnedFile != nullptr) store->OwnedFile->LogPath = store->StorePath;
  // The new record becomes the thread's current connection. CorvaneOpenStore relies on this when
  // it registers curConnection after the attach.
  curConnection = record;
  record->store = store;
  record->ownerThread = CurThreadId();
  return HandleOf(record);
}

}  // namespace

// Puts except.log into the folder of the given log path, taking either slash as a separator. For
// "/var/log/a.txt" the last separator is at index 8, so 9 characters are kept and the result is
// "/var/log/except.log". A path without a separator gives plain "except.log", and an empty one
// gives "/tmp/except.log".
void SetExceptLogPath(StoreText logPath) {
  const uint64_t n = logPath.length < 1023 ? logPath.length : 1023;
  uint64_t folder = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (logPath.text[i] == '/' || logPath.text[i] == '\\') folder = i + 1;
  char buffer[1024];
  if (n == 0) {
    std::memcpy(buffer, "/tmp/", 6);
  } else {
    std::memcpy(buffer, logPath.text, folder);
    buffer[folder] = 0;
  }
  // A folder too long for the name beside it leaves the path as it was.
  const uint64_t used = std::strlen(buffer);
  // The size of the name includes its terminator, 11 bytes in all. A folder of 1013 characters
  // just fits the 1024 bytes, and one of 1014 returns here.
  if (used + sizeof "except.log" > sizeof ExceptLogPath) return;
  std::memcpy(ExceptLogPath, buffer, used);
  std::memcpy(ExceptLogPath + used, "except.log", sizeof "except.log");
}

ConnectionHandle CorvaneOpenStore(StoreText path, StoreText classDir, StoreText logPath) {
  uint64_t device = 0, inode = 0;
  int64_t found = 0;
  // A store already open is joined, not opened twice: the thread gets its own record, the open
  // count goes up by one, and classDir and logPath go unused.
  if (StoreConnection* open = FindOpenStore(path.text, &device, &inode, &found)) {
    StoreConnection* mine = ConnectionForThread(open);
    (void)AdjustOpenCount(mine->store, 1);
    curConnection = mine;
    PrintfStdout("[T196] %s is already open in this process: corvane_file returns the same connection\n",
                 path.text);
    return HandleOf(mine);
  }
  TUlmarHL* store = TUlmarHL::New();
  if (store == nullptr) return 0;
  // The checks of the open report into the store's log, which is therefore
  // named before the file is read.
  store->StorePath = CopyText(logPath);
  if (FileExists(path.text) == 1) {
    // Open and Create report success as 5. After any other status the store is destroyed here,
    // since no record refers to it yet.
    if (store->Open(path.text) != 5) {
      PrintfStdout("Couldn't open db: %d\n", static_cast<int>(LastStoreError));
      TUlmarHL::Destroy(store);
      return 0;
    }
  } else if (store->Create(path.text, RootId) != 5) {
    PrintfStdout("Couldn't create db: %d\n", static_cast<int>(LastStoreError));
    TUlmarHL::Destroy(store);
    return 0;
  }
  SetExceptLogPath(logPath);
  const ConnectionHandle handle = Attach(store, classDir, logPath);
  // The identity is looked up again because a file that was just created had none at the first
  // lookup. The registration is what lets a later open find this store.
  if (FindOpenStore(path.text, &device, &inode, &found) == nullptr && found == 1)
    RegisterOpenStore(device, inode, curConnection);
  PrintfStdout("Db opened successfully\n");
  return handle;
}

// Unlike CorvaneOpenStore, this neither creates a missing file nor joins a store that is already
// open; both cases give 0.
ConnectionHandle CorvaneOpenStoreReadOnly(StoreText path, StoreText classDir, StoreText logPath) {
  if (FileExists(path.text) != 1) {
    PrintfStdout("corvane_file_ro: %s does not exist\n", path.text);
    return 0;
  }
  uint64_t device = 0, inode = 0;
  int64_t found = 0;
  if (FindOpenStore(path.text, &device, &inode, &found) != nullptr) {
    PrintfStdout("corvane_file_ro: %s is already open in this process (use that connection)\n", path.text);
    return 0;
  }
  TUlmarHL* store = TUlmarHL::New();
  if (store == nullptr) return 0;
  store->StorePath = CopyText(logPath);
  // ReadOnly has to be set before Open, so that the open itself already runs with it.
  store->ReadOnly = 1;
  if (store->Open(path.text) != 5) {
    PrintfStdout("corvane_file_ro: couldn't open db read-only: %d\n", static_cast<int>(LastStoreError));
    TUlmarHL::Destroy(store);
    return 0;
  }
  const ConnectionHandle handle = Attach(store, classDir, logPath);
  PrintfStdout("Db opened read-only\n");
  return handle;
}

ConnectionHandle OpenWithBusyWait(StoreText path, StoreText classDir, StoreText logPath, int64_t readOnly) {
  int64_t polls = 0;
  uint32_t token;
  uint64_t device = 0, inode = 0;
  for (;;) {
    token = LockBusyMarks();
    // A file that cannot be identified cannot be marked either. The open, which may create the
    // file, therefore runs with the marks locked throughout.
    if (platform_stat_id(path.text, &device, &inode) != 0) {
      const ConnectionHandle h = OpenBy(path, classDir, logPath, readOnly);
      UnlockBusyMarks(token);
      return h;
    }
    // The lookup here and the mark set below must use the same shortened device number, or a
    // waiting open would miss the mark.
    device &= 0xFFFFFFFFu;
    const int64_t at = FindBusyMark(device, inode);
    if (at < 0) break;
    const BusyMark& m = BusyMarkTable[at];
    const int64_t age = MonotonicMs() - m.startMs;
    // The age counts from the start of the mark, not of this wait. An open that meets a mark 29000
    // ms old gives up after about one more second.
    if (age >= kBusyMarkGiveUpMs) {
      PrintfStdout("[T196] corvane_file %s FAILED: %s of this store by thread %d still marked busy after %d ms%s\n",
                   path.text, KindText(m.markKind), static_cast<int>(m.thread), static_cast<int>(age),
                   ThreadIsGone(static_cast<int64_t>(m.thread)) == 1 ? " (that thread is gone)" : "");
      UnlockBusyMarks(token);
      return 0;
    }
    // Kind and thread are copied while the lock is held, because the slot may be cleared or reused
    // once it is released.
    const uint64_t kind = m.markKind, thread = m.thread;
    UnlockBusyMarks(token);
    ++polls;
    // The first waiting line comes at poll 2000, the next at 12000, 22000 and so on, which keeps a
    // long wait from flooding the output.
    if (polls == 2000 || (polls > 2000 && (polls - 2000) % 10000 == 0))
      PrintfStdout("[T196] corvane_file %s waits %d ms: %s of this store by thread %d still in progress\n",
                   path.text, static_cast<int>(age), KindText(kind), static_cast<int>(thread));
    g_BusyMarkSleep();
  }
  // The loop was left with the lock still held. Joining an open store under that same hold leaves
  // no gap for another thread to set a mark.
  int64_t found = 0;
  uint64_t d2 = 0, i2 = 0;
  if (FindOpenStore(path.text, &d2, &i2, &found) != nullptr) {
    const ConnectionHandle h = OpenBy(path, classDir, logPath, readOnly);
    UnlockBusyMarks(token);
    return h;
  }
  // The mark is set under the lock hold that found none, so two threads cannot both claim the
  // file. The lock is then released, and opens of other files can go on while this one works.
  const int64_t mark = SetBusyMark(device, inode, 0);
  UnlockBusyMarks(token);
  // Without a mark, the open holds the lock for its whole length instead.
  if (mark < 0) {
    token = LockBusyMarks();
    const ConnectionHandle h = OpenBy(path, classDir, logPath, readOnly);
    UnlockBusyMarks(token);
    return h;
  }
  const ConnectionHandle h = OpenBy(path, classDir, logPath, readOnly);
  // The mark is cleared whether or not the open succeeded. If it stayed, later opens of this file
  // would poll until the 30000 ms limit.
  token = LockBusyMarks();
  ClearBusyMark(mark);
  UnlockBusyMarks(token);
  return h;
}

}  // namespace zav
