// The store lock: second opens within the process by kind, and opens
// against another process that holds the file (made with fork, ordered by
// pipes, never by the clock).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/fd_capture.h"
#include "tests/store/record_util.h"
#include "tests/store/store_test_util.h"

namespace {

using zav_test::StoreTest;

class StoreLockTest : public StoreTest {
 protected:
  // A fresh store file, created and closed.
  std::string MakeStore(const std::string& name) {
    const std::string path = Path(name);
    zav_test::PlainRootEntry root;
    zav::TUlmarLL* s = NewStore(&root);
    EXPECT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
    Drop(s);
    return path;
  }
  int64_t Holders(const std::string& path) {
    uint64_t device = 0;
    uint64_t inode = 0;
    EXPECT_EQ(platform_stat_id(path.c_str(), &device, &inode), 0);
    return zav::UlmarStoreLockHolders(device, inode);
  }
  zav_test::PlainRootEntry roots_[4];
};

TEST_F(StoreLockTest, SecondOpensInOneProcess) {
  const std::string path = MakeStore("one.ulm");
  const std::string me = std::to_string(platform_gettid());
  const struct {
    int32_t first;   // read-only flag of the open that holds the store
    int32_t second;  // and of the second open
    const char* kind;
  } refused[] = {{0, 0, "writable"}, {0, 1, "read-only"}, {1, 0, "writable"}};
  for (const auto& row : refused) {
    zav::TUlmarLL* a = NewStore(&roots_[0], row.first);
    ASSERT_EQ(a->Open(path.c_str()), zav::kUlmarOk);
    zav::TUlmarLL* b = NewStore(&roots_[1], row.second);
    std::string out = zav_test::Capture(1, [&] {
      EXPECT_EQ(b->Open(path.c_str()), zav::kUlmarLockRefused);
    });
    EXPECT_EQ(out, "[T533] Ulmar store " + path + " is already open in this process (first opened by thread " +
                       me + "): a second " + row.kind + " instance (thread " + me +
                       ") refused: two allocators would cross-link its pages\n");
    EXPECT_EQ(b->FileHandle, -1);
    EXPECT_EQ(Holders(path), 1);
    EXPECT_EQ(a->IsOpen(), 1);  // the first keeps the store
    Drop(b);
    Drop(a);
    EXPECT_EQ(Holders(path), 0);
  }
  // A create over an open store is refused the same way.
  zav::TUlmarLL* a = NewStore(&roots_[0]);
  ASSERT_EQ(a->Open(path.c_str()), zav::kUlmarOk);
  zav::TUlmarLL* c = NewStore(&roots_[1]);
  (void)zav_test::Capture(1, [&] { EXPECT_EQ(c->Create(path.c_str()), zav::kUlmarLockRefused); });
  EXPECT_NE(LogText().find("LL Error: 33, Line: "), std::string::npos);
}

TEST_F(StoreLockTest, TwoReadOnlyOpensShareTheLock) {
  const std::string path = MakeStore("shared.ulm");
  zav::TUlmarLL* a = NewStore(&roots_[0], 1);
  zav::TUlmarLL* b = NewStore(&roots_[1], 1);
  std::string out = zav_test::Capture(1, [&] {
    EXPECT_EQ(a->Open(path.c_str()), zav::kUlmarOk);
    EXPECT_EQ(b->Open(path.c_str()), zav::kUlmarOk);
  });
  EXPECT_EQ(out, "[T196] WARNING: Ulmar store " + path +
                     " opened a second time in this process (separate page caches: unsafe for "
                     "writes; use one connection)\n");
  EXPECT_EQ(Holders(path), 2);
  Drop(a);
  EXPECT_EQ(Holders(path), 1);
  Drop(b);
  EXPECT_EQ(Holders(path), 0);
  // A fresh record after the last release: a writable open is allowed again.
  zav::TUlmarLL* c = NewStore(&roots_[2]);
  EXPECT_EQ(c->Open(path.c_str()), zav::kUlmarOk);
}

TEST_F(StoreLockTest, APathThatDoesNotExistTakesNoLock) {
  zav::TUlmarLL* s = NewStore(&roots_[0]);
  EXPECT_EQ(zav::UlmarStoreLock(s, Path("absent.ulm").c_str(), 0), 0);
  zav::UlmarStoreUnlock(s);  // nothing registered: no effect
}

// The children use only system calls that are safe after a fork: the
// engine's allocator may have been held by another thread at the fork.
//
// The child holds a flock on the store file, as another process's store
// does, until the parent has tried; pipes order the steps.
void HoldInChild(const std::string& path, int32_t readOnly, int ready, int done) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const char ok = fd >= 0 && flock(fd, (readOnly != 0 ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 ? 'y' : 'n';
  if (write(ready, &ok, 1) != 1) _exit(3);
  char go = 0;
  if (read(done, &go, 1) != 1) _exit(4);
  _exit(0);
}

TEST_F(StoreLockTest, OpensAgainstAnotherProcess) {
  const std::string path = MakeStore("cross.ulm");
  const struct {
    int32_t child;   // read-only flag of the child's hold
    int32_t parent;  // and of the parent's open
    int64_t status;
  } rows[] = {{0, 0, zav::kUlmarLockRefused},
              {0, 1, zav::kUlmarLockRefused},
              {1, 0, zav::kUlmarLockRefused},
              {1, 1, zav::kUlmarOk}};
  for (const auto& row : rows) {
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      close(done[1]);
      HoldInChild(path, row.child, ready[1], done[0]);
    }
    close(ready[1]);
    close(done[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    zav::TUlmarLL* s = NewStore(&roots_[0], row.parent);
    const std::string out = zav_test::Capture(1, [&] {
      EXPECT_EQ(s->Open(path.c_str()), row.status) << row.child << row.parent;
    });
    if (row.status == zav::kUlmarLockRefused) {
      EXPECT_EQ(out, "[T196] Ulmar store " + path + " is open in another process (pid " +
                         std::to_string(child) +
                         "): refused, a second process would corrupt it\n");
      EXPECT_EQ(Holders(path), 0);
    } else {
      EXPECT_EQ(out, "");
    }
    Drop(s);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(done[1]);
  }
  // With the child gone its flock is gone too.
  zav::TUlmarLL* s = NewStore(&roots_[1]);
  EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarOk);
}

}  // namespace

namespace {

// The other direction: what a second process finds while this one holds
// the store, exclusive for a writable open and shared for a read-only one.
TEST_F(StoreLockTest, AnOpenStoreHoldsTheFileAgainstOtherProcesses) {
  const std::string path = MakeStore("held.ulm");
  const struct {
    int32_t readOnly;  // of the store this process holds
    int lock;          // what the other process tries
    int taken;         // 1 when it gets it
  } rows[] = {{0, LOCK_EX, 0}, {0, LOCK_SH, 0}, {1, LOCK_EX, 0}, {1, LOCK_SH, 1}};
  for (const auto& row : rows) {
    zav::TUlmarLL* s = NewStore(&roots_[0], row.readOnly);
    ASSERT_EQ(s->Open(path.c_str()), zav::kUlmarOk);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      _exit(fd >= 0 && flock(fd, row.lock | LOCK_NB) == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.taken) << row.readOnly << " " << row.lock;
    Drop(s);
  }
  // Closed, the store holds nothing.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace

namespace {

// A process forked while a store is open has that store object, its page
// cache and allocator, and the flock through the shared descriptor: there
// the store is read-only, a write is refused with one line that says why,
// and the parent's writes go on into a store that reads whole.
TEST_F(StoreLockTest, AStoreOpenAtAForkIsReadOnlyInTheChild) {
  const std::string path = Path("forked.ulm");
  zav::TUlmarLL* s = NewStore(&roots_[0]);
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  const uint64_t first = s->CreateAtom(1, 1, 0, nullptr);
  ASSERT_NE(first, 0u);
  zav::StoreHandle* h = s->OpenObject(first, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(zav_test::AppendRecords(s, h, 0, zav_test::Ids(1, 3)), zav::kUlmarOk);
  s->Flush();
  const std::string said = Path("child.out");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) != 1) _exit(9);
    int failed = 0;
    if (s->bReadOnly != 1) failed |= 1;
    if (zav_test::AppendRecords(s, h, 0, zav_test::Ids(100, 140)) == zav::kUlmarOk) failed |= 2;
    if (s->CreateAtom(1, 1, 0, nullptr) != 0) failed |= 4;
    s->Flush();
    std::fflush(stdout);
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(zav_test::ReadText(said), "Ulmar store " + path + " was opened before this process (pid " +
                                          std::to_string(child) +
                                          ") was forked: it is read-only here, its writes are refused\n");
  EXPECT_EQ(s->bReadOnly, 0);
  ASSERT_EQ(zav_test::AppendRecords(s, h, 0, zav_test::Ids(4, 6)), zav::kUlmarOk);
  EXPECT_NE(s->CreateAtom(1, 1, 0, nullptr), 0u);
  (void)s->CloseHandle(h);
  Drop(s);
  zav::TUlmarLL* again = NewStore(&roots_[1]);
  ASSERT_EQ(again->Open(path.c_str()), zav::kUlmarOk);
  zav::StoreHandle* back = again->OpenObject(first, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(zav_test::ReadRecords(again, back, 0), zav_test::Ids(1, 6));
  (void)again->CloseHandle(back);
}

}  // namespace
