// The store file: the bytes a create writes, open, close and flush with
// their failures, the key schemes of an encrypted store, a wrong
// passphrase, a cut or extended file, and the page-cache setting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "crypto/crypto.h"
#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

using zav_test::ReadBytes;
using zav_test::StoreTest;
using zav_test::U16At;
using zav_test::U64At;

class StoreFileTest : public StoreTest {};

// A stand-in for Argon2id, which this host's cryptographic library does
// not offer, through the same interface: the derived key depends on the
// passphrase and the salt.
int64_t StandInKdf(const uint8_t* pass, uint64_t passLength, const uint8_t* salt,
                   uint64_t saltLength, uint8_t* out) {
  for (uint64_t i = 0; i < 32; ++i) {
    out[i] = static_cast<uint8_t>(0x5A ^ (passLength != 0 ? pass[i % passLength] : 0) ^
                                  salt[i % saltLength] ^ i);
  }
  return 1;
}

TEST_F(StoreFileTest, CreatedPlainStoreIsOneHeaderPage) {
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  const std::string path = Path("plain.ulm");
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  EXPECT_EQ(s->IsOpen(), 1);
  const std::vector<uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 5), "ULMAR");
  for (size_t i = 5; i < 10; ++i) EXPECT_EQ(b[i], 0) << i;  // padding and Reserved8
  EXPECT_EQ(U16At(b, 10), 7u);                               // Version
  EXPECT_NE(b[12] | b[13], 0);                               // Created: years since 1900
  for (size_t i = 22; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;  // LastOpened not yet
  EXPECT_EQ(U16At(b, 32), 4096u);
  EXPECT_EQ(U16At(b, 34), 4u);
  EXPECT_EQ(U64At(b, 36), 212u);   // HeaderSize
  EXPECT_EQ(U64At(b, 44), 0u);
  EXPECT_EQ(U64At(b, 52), 4096u);  // DbSize
  for (size_t i = 60; i < 144; ++i) EXPECT_EQ(b[i], 0) << i;
  // The root entry at 144 to 211: u32 1, u16 0, version 9, u32 1, zeros.
  const uint8_t entry[12] = {1, 0, 0, 0, 0, 0, 9, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 144, entry, sizeof entry), 0);
  for (size_t i = 156; i < 4096; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(s->ListHeaderSize, 164u);
  EXPECT_EQ(root.Entry, s->HeaderBuf + 144);
  EXPECT_FALSE(LogExists());
}

TEST_F(StoreFileTest, CloseWritesLastOpenedAndReopenKeepsTheHeader) {
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  const std::string path = Path("reopen.ulm");
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  ASSERT_EQ(s->Close(), zav::kUlmarOk);
  EXPECT_EQ(s->FileHandle, 0);
  EXPECT_EQ(s->RootTable, nullptr);
  std::vector<uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(std::memcmp(b.data() + 22, b.data() + 12, 10), 0);  // LastOpened = create's time (same second)
  ASSERT_EQ(s->AppendEntry(reinterpret_cast<uint64_t>(&root)), zav::kUlmarOk);
  ASSERT_EQ(s->Open(path.c_str()), zav::kUlmarOk);
  EXPECT_EQ(s->Header()->HeaderSize, 212u);
  EXPECT_EQ(s->HeaderPages, 1);
  EXPECT_EQ(s->CurOff, 4096u);
  ASSERT_EQ(s->Close(), zav::kUlmarOk);
}

TEST_F(StoreFileTest, CloseWhenNotOpenAnswers2AndLogs) {
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  EXPECT_EQ(s->Close(), zav::kUlmarNotOpen);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarNotOpen);
  ASSERT_EQ(s->Create(Path("twice.ulm").c_str()), zav::kUlmarOk);
  EXPECT_EQ(s->Close(), zav::kUlmarOk);
  EXPECT_EQ(s->Close(), zav::kUlmarNotOpen);
  EXPECT_EQ(zav_test::Count(LogText(), "LL Error: 2, Line: "), 2u);
}

// The commit finisher runs store operations on a thread of its own while
// the script's thread runs others: a failure on one thread must leave the
// reason the other thread read for its own failure as it was.
TEST_F(StoreFileTest, AnotherThreadsFailureLeavesThisThreadsStatus) {
  zav_test::PlainRootEntry mine, theirs;
  zav::TUlmarLL* s = NewStore(&mine);
  zav::TUlmarLL* t = NewStore(&theirs);
  EXPECT_EQ(s->Close(), zav::kUlmarNotOpen);
  ASSERT_EQ(UlmarLastStatus, zav::kUlmarNotOpen);
  int32_t seen = 0;
  std::thread other([&] {
    EXPECT_EQ(t->Create(Path("no/folder.ulm").c_str()), zav::kUlmarSystemError);
    seen = UlmarLastStatus;
  });
  other.join();
  EXPECT_EQ(seen, zav::kUlmarSystemError);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarNotOpen);
}

TEST_F(StoreFileTest, DestroyClosesAnOpenStoreAndReleasesItsLock) {
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  const std::string path = Path("destroy.ulm");
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  Drop(s);
  EXPECT_EQ(ReadBytes(path)[22 + 0] | ReadBytes(path)[23], ReadBytes(path)[12] | ReadBytes(path)[13]);
  zav_test::PlainRootEntry again;
  zav::TUlmarLL* t = NewStore(&again);
  EXPECT_EQ(t->Open(path.c_str()), zav::kUlmarOk);  // the lock went with the close
}

// Two creates of one missing store: the other one, run once this one has
// made its file, opens the path or gives it its own file first, and may
// already have written to it. The refused create leaves the file to its
// holder.
TEST_F(StoreFileTest, ACreateRefusedTheLockLeavesTheFileToItsHolder) {
  const std::string path = Path("raced.ulm");
  static zav::TUlmarLL* holder = nullptr;
  static int64_t held = -1;
  zav_test::PlainRootEntry theirs;
  holder = NewStore(&theirs);
  zav::CreateMadeHookForTest([](const char* made) {
    zav::CreateMadeHookForTest(nullptr);  // the holder's own make runs no race
    held = holder->Create(made);
  });
  zav_test::PlainRootEntry mine;
  zav::TUlmarLL* s = NewStore(&mine);
  testing::internal::CaptureStdout();
  const int64_t refused = s->Create(path.c_str());
  const std::string said = testing::internal::GetCapturedStdout();
  zav::CreateMadeHookForTest(nullptr);
  EXPECT_EQ(held, zav::kUlmarOk);
  EXPECT_EQ(refused, zav::kUlmarLockRefused);
  // The refused make says why, naming the path.
  EXPECT_NE(said.find(path + " was made by another process meanwhile"), std::string::npos) << said;
  ASSERT_TRUE(std::filesystem::exists(path));
  ASSERT_EQ(holder->Close(), zav::kUlmarOk);
  zav_test::PlainRootEntry again;
  zav::TUlmarLL* t = NewStore(&again);
  EXPECT_EQ(t->Open(path.c_str()), zav::kUlmarOk);  // the holder's store, whole
}

TEST_F(StoreFileTest, ReadOnlyStoreWritesNothingAtClose) {
  const std::string path = Path("ro.ulm");
  {
    zav_test::PlainRootEntry root;
    zav::TUlmarLL* s = NewStore(&root);
    ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
    Drop(s);
  }
  std::vector<uint8_t> before = ReadBytes(path);
  std::memset(before.data() + 22, 0, 10);  // LastOpened cleared: a read-only close must keep it
  zav_test::WriteBytes(path, before);
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root, 1);
  ASSERT_EQ(s->Open(path.c_str()), zav::kUlmarOk);
  UlmarLastStatus = 0;
  s->Flush();  // does nothing for a read-only store
  EXPECT_EQ(UlmarLastStatus, 0);
  ASSERT_EQ(s->Close(), zav::kUlmarOk);
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(StoreFileTest, MissingFileAndMissingFolder) {
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  EXPECT_EQ(s->Open(Path("none.ulm").c_str()), zav::kUlmarFileOpenFailed);
  EXPECT_EQ(s->SysErrno, ENOENT);
  EXPECT_EQ(s->FileHandle, -1);
  EXPECT_STREQ(s->FileName, Path("none.ulm").c_str());  // a failed open keeps the path
  EXPECT_EQ(s->Create(Path("no/folder.ulm").c_str()), zav::kUlmarSystemError);
  EXPECT_EQ(s->SysErrno, ENOENT);
  EXPECT_NE(LogText().find("LL System error: 2, Line: "), std::string::npos);
}

// A store is a regular file. A pipe under the name would hold the first
// read until some writer came, and a device gives no pages: both are
// refused as a file that does not open, nothing read from or written to
// them. A folder does not open either.
TEST_F(StoreFileTest, APipeADeviceOrAFolderIsNoStoreFile) {
  const std::string fifo = Path("pipe.ulm");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The pipe holds a page, so that a store that read it would not wait.
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::vector<uint8_t> page(4096, 0);
  ASSERT_EQ(write(writer, page.data(), page.size()), 4096);
  ASSERT_EQ(mkdir(Path("folder.ulm").c_str(), 0700), 0);
  struct Row {
    std::string path;
    bool create;
    int64_t status;
  };
  const Row rows[] = {
      {fifo, false, zav::kUlmarFileOpenFailed},          {fifo, true, zav::kUlmarSystemError},
      {"/dev/zero", false, zav::kUlmarFileOpenFailed},   {"/dev/null", true, zav::kUlmarSystemError},
      {Path("folder.ulm"), false, zav::kUlmarFileOpenFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + (row.create ? " create" : " open"));
    zav_test::PlainRootEntry root;
    zav::TUlmarLL* s = NewStore(&root);
    EXPECT_EQ(row.create ? s->Create(row.path.c_str()) : s->Open(row.path.c_str()), row.status);
    EXPECT_EQ(s->FileHandle, -1);
    EXPECT_EQ(s->IsOpen(), 0);
  }
  // The page is still in the pipe: no read took it, no write added to it.
  std::vector<uint8_t> back(8192, 1);
  EXPECT_EQ(read(writer, back.data(), back.size()), 4096);
  close(writer);
  EXPECT_NE(LogText().find("file: " + fifo), std::string::npos);
}

TEST_F(StoreFileTest, NotAStoreIsRefusedWithoutAnEntry) {
  const std::string path = Path("junk.ulm");
  zav_test::WriteBytes(path, std::vector<uint8_t>(4096, 'x'));
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarBadHeader);
  EXPECT_EQ(s->FileHandle, -1);
  EXPECT_EQ(s->HeaderBuf, nullptr);
  EXPECT_FALSE(LogExists());
  zav_test::WriteBytes(path, std::vector<uint8_t>(100, 0));  // shorter than a header record
  EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarSystemError);
}

TEST_F(StoreFileTest, CutFileIsRefusedAndALongerOneAdoptsItsLength) {
  const std::string path = Path("size.ulm");
  {
    zav_test::PlainRootEntry root;
    zav::TUlmarLL* s = NewStore(&root);
    ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
    s->Header()->DbSize = 3 * 4096;  // the store records more than the file holds
    ASSERT_EQ(s->Close(), zav::kUlmarOk);
    Drop(s);
  }
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarDataShort);
  EXPECT_NE(LogText().find("LL Error: 9, Line: "), std::string::npos);
  ASSERT_EQ(truncate(path.c_str(), 5 * 4096), 0);
  setenv("GATEDBG", "", 1);
  ASSERT_EQ(s->AppendEntry(reinterpret_cast<uint64_t>(&root)), zav::kUlmarOk);
  std::string err;
  err = zav_test::Capture(2, [&] { EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarOk); });
  unsetenv("GATEDBG");
  EXPECT_EQ(err, "GATEDBG RECONCILE DbSize 12288 -> 20480 (orphan tail pages from crash-interrupted grow)\n");
  EXPECT_EQ(s->Header()->DbSize, 20480u);
  EXPECT_EQ(U64At(ReadBytes(path), 52), 12288u);  // reaches the file with the next header write
  ASSERT_EQ(s->Close(), zav::kUlmarOk);
  EXPECT_EQ(U64At(ReadBytes(path), 52), 20480u);
}

TEST_F(StoreFileTest, CreateOverALongerFileDoesNotTruncateIt) {
  const std::string path = Path("long.ulm");
  zav_test::WriteBytes(path, std::vector<uint8_t>(3 * 4096, 0xEE));
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  EXPECT_EQ(ReadBytes(path).size(), 3u * 4096);
  EXPECT_EQ(s->Header()->DbSize, 3u * 4096);
}

TEST_F(StoreFileTest, ExchangeRecordRefusesAReadOnlyOpen) {
  const std::string path = Path("exchange.ulm");
  {
    zav_test::PlainRootEntry root;
    zav::TUlmarLL* s = NewStore(&root);
    ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
    s->Header()->Exchange.bStart = 1;
    ASSERT_EQ(s->Close(), zav::kUlmarOk);
    Drop(s);
  }
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* ro = NewStore(&root, 1);
  EXPECT_EQ(ro->Open(path.c_str()), zav::kUlmarExchangePending);
  EXPECT_EQ(ro->FileHandle, -1);
  zav_test::PlainRootEntry other;
  zav::TUlmarLL* rw = NewStore(&other);
  EXPECT_EQ(rw->Open(path.c_str()), zav::kUlmarOk);  // a read-write open repairs and goes on
}

// The data sync of a store whose descriptor is gone fails: the failure is
// printed, logged with the system error number, and 25 is the last status.
TEST_F(StoreFileTest, FailedFlushIsLoggedAndLeaves25) {
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  s->FileHandle = -1;  // as a failed open leaves it
  const std::string out = zav_test::Capture(1, [&] { s->Flush(); });
  EXPECT_EQ(out, "TUlmarLL::Flush: fsync failed\n");
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarSystemError);
  EXPECT_EQ(s->SysErrno, EBADF);
  EXPECT_NE(LogText().find("LL System error: " + std::to_string(EBADF) + ", Line: "),
            std::string::npos);
}

TEST_F(StoreFileTest, FlushOfAnOpenStoreSucceedsQuietly) {
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  ASSERT_EQ(s->Create(Path("flush.ulm").c_str()), zav::kUlmarOk);
  UlmarLastStatus = 0;
  const std::string out = zav_test::Capture(1, [&] { s->Flush(); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(UlmarLastStatus, 0);
}

// A close whose final header write fails still answers 5; the failure is
// in the log and the last status, and the descriptor stays open.
TEST_F(StoreFileTest, CloseAnswers5WhenTheFinalHeaderWriteFails) {
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  const std::string path = Path("badclose.ulm");
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  const int writable = static_cast<int>(s->FileHandle);
  const int readOnly = open(path.c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  ASSERT_GE(dup2(readOnly, writable), 0);  // the store's descriptor can no longer write
  close(readOnly);
  EXPECT_EQ(s->Close(), zav::kUlmarOk);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarSystemError);
  EXPECT_EQ(s->FileHandle, writable);
  EXPECT_NE(LogText().find("LL System error: " + std::to_string(EBADF)), std::string::npos);
  close(writable);
}

TEST_F(StoreFileTest, CacheLimitSetting) {
  const struct {
    const char* value;  // null: unset
    uint64_t limit;
  } rows[] = {
      {nullptr, 268435456}, {"", 268435456},  {"0", 268435456},  {"1025", 268435456},
      {"-5", 268435456},    {"abc", 268435456}, {"1", 1048576},  {"64", 67108864},
      {"1024", 1073741824},
  };
  for (const auto& row : rows) {
    if (row.value == nullptr) {
      unsetenv("ZAV_ULMAR_CACHE_MB");
    } else {
      setenv("ZAV_ULMAR_CACHE_MB", row.value, 1);
    }
    zav::TUlmarLL* s = zav::NewStoreFile();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->CacheLimit, row.limit) << (row.value != nullptr ? row.value : "unset");
    EXPECT_EQ(s->bCompact, 1);
    EXPECT_EQ(s->bShrink, 1);
    EXPECT_NE(s->ScratchPage, nullptr);
    zav::DestroyStoreFile(s);
  }
  unsetenv("ZAV_ULMAR_CACHE_MB");
}

// ---- Encrypted stores --------------------------------------------------------

TEST_F(StoreFileTest, EncryptedStoreOfTheOlderScheme) {
  SetPassphrase("correct horse");
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* a = NewStore(&root);
  const std::string pathA = Path("encA.ulm");
  ASSERT_EQ(a->Create(pathA.c_str()), zav::kUlmarOk);
  EXPECT_EQ(a->EncMode, 1);
  EXPECT_EQ(a->bKeyBlock, 0);
  std::vector<uint8_t> bytes = ReadBytes(pathA);
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), "ULMAR", "ULMAR" + 5), bytes.end());
  EXPECT_EQ(a->Header()->HeaderSize, 212u);
  EXPECT_EQ(a->Header()->DbSize, 4096u);
  EXPECT_EQ(std::memcmp(a->HeaderPrefix, a->HeaderBuf, 32), 0);
  zav_test::PlainRootEntry rootB;
  zav::TUlmarLL* b = NewStore(&rootB);
  const std::string pathB = Path("encB.ulm");
  ASSERT_EQ(b->Create(pathB.c_str()), zav::kUlmarOk);
  EXPECT_NE(ReadBytes(pathA), ReadBytes(pathB));  // different random prefixes
  EXPECT_NE(std::memcmp(a->HeaderPrefix, b->HeaderPrefix, 32), 0);
  ASSERT_EQ(a->Close(), zav::kUlmarOk);
  // Reopened it yields the same page key; the older scheme opens under -enc2 too.
  uint8_t pageKey[32];
  std::memcpy(pageKey, b->HeaderPrefix, 32);
  ASSERT_EQ(b->Close(), zav::kUlmarOk);
  UlmarEnc2 = 1;
  ASSERT_EQ(b->AppendEntry(reinterpret_cast<uint64_t>(&rootB)), zav::kUlmarOk);
  ASSERT_EQ(b->Open(pathB.c_str()), zav::kUlmarOk);
  EXPECT_EQ(b->bKeyBlock, 0);
  EXPECT_EQ(std::memcmp(b->HeaderPrefix, pageKey, 32), 0);
  ASSERT_EQ(b->Close(), zav::kUlmarOk);
  EXPECT_FALSE(LogExists());
}

TEST_F(StoreFileTest, WrongOrMissingPassphraseAnswers7WithoutAnEntry) {
  SetPassphrase("secret one");
  const std::string enc = Path("enc.ulm");
  const std::string plain = Path("plain.ulm");
  {
    zav_test::PlainRootEntry root;
    zav::TUlmarLL* s = NewStore(&root);
    ASSERT_EQ(s->Create(enc.c_str()), zav::kUlmarOk);
    Drop(s);
    ResetEncryption();
    zav_test::PlainRootEntry other;
    zav::TUlmarLL* p = NewStore(&other);
    ASSERT_EQ(p->Create(plain.c_str()), zav::kUlmarOk);
    Drop(p);
  }
  const struct {
    const char* pass;  // null: encryption off
    const std::string* path;
  } rows[] = {{"secret two", &enc}, {nullptr, &enc}, {"secret one", &plain}};
  for (const auto& row : rows) {
    ResetEncryption();
    if (row.pass != nullptr) SetPassphrase(row.pass);
    zav_test::PlainRootEntry root;
    zav::TUlmarLL* s = NewStore(&root);
    EXPECT_EQ(s->Open(row.path->c_str()), zav::kUlmarBadHeader) << *row.path;
    EXPECT_EQ(s->FileHandle, -1);
    EXPECT_EQ(s->HeaderBuf, nullptr);
    Drop(s);
  }
  EXPECT_FALSE(LogExists());
  ResetEncryption();
  SetPassphrase("secret one");
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  EXPECT_EQ(s->Open(enc.c_str()), zav::kUlmarOk);  // the lock of the refused opens is gone
}

TEST_F(StoreFileTest, ASettingChangedWhileOpenDoesNotReachTheStore) {
  SetPassphrase("first");
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  const std::string path = Path("change.ulm");
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  ResetEncryption();
  EXPECT_EQ(s->EncMode, 1);
  ASSERT_EQ(s->Close(), zav::kUlmarOk);  // the close still seals the header with the store's key
  SetPassphrase("first");
  ASSERT_EQ(s->AppendEntry(reinterpret_cast<uint64_t>(&root)), zav::kUlmarOk);
  EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarOk);
}

// This host's OpenSSL offers no Argon2id: the newer scheme's create fails
// with 25, logged, and leaves no header in the file.
TEST_F(StoreFileTest, NewerSchemeWithoutArgon2FailsAt25) {
  uint8_t probe[32];
  const uint8_t salt[32] = {};
  if (zav::UlmarArgon2Key(reinterpret_cast<const uint8_t*>("p"), 1, salt, 32, probe) == 1) {
    GTEST_SKIP() << "the cryptographic library derives Argon2id here";
  }
  SetPassphrase("pass");
  UlmarEnc2 = 1;
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  const std::string path = Path("enc2.ulm");
  EXPECT_EQ(s->Create(path.c_str()), zav::kUlmarSystemError);
  EXPECT_EQ(s->FileHandle, -1);
  EXPECT_EQ(ReadBytes(path).size(), 0u);
  EXPECT_NE(LogText().find("LL System error: "), std::string::npos);
}

TEST_F(StoreFileTest, NewerSchemeCarriesTheKeyBlock) {
  zav::g_UlmarKeyDerivation = &StandInKdf;
  SetPassphrase("pass");
  UlmarEnc2 = 1;
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  const std::string path = Path("enc2.ulm");
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  EXPECT_EQ(s->bKeyBlock, 1);
  const std::vector<uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 4096u);
  const char tag[16] = "ULMAR_ARGON2_V1";
  EXPECT_EQ(std::memcmp(b.data() + 4048, tag, 16), 0);
  EXPECT_EQ(std::memcmp(b.data() + 4064, s->Salt, 32), 0);
  EXPECT_EQ(U16At(std::vector<uint8_t>(s->HeaderBuf + 32 + 144, s->HeaderBuf + 32 + 152), 6), 11u);
  zav_test::PlainRootEntry rootB;
  zav::TUlmarLL* t = NewStore(&rootB);
  ASSERT_EQ(t->Create(Path("enc2b.ulm").c_str()), zav::kUlmarOk);
  EXPECT_NE(std::memcmp(s->Salt, t->Salt, 32), 0);
  EXPECT_NE(std::memcmp(s->HeaderKey, t->HeaderKey, 32), 0);
  ASSERT_EQ(s->Close(), zav::kUlmarOk);
  // It opens without the switch, keeping its scheme; another passphrase fails.
  UlmarEnc2 = 0;
  ASSERT_EQ(s->AppendEntry(reinterpret_cast<uint64_t>(&root)), zav::kUlmarOk);
  ASSERT_EQ(s->Open(path.c_str()), zav::kUlmarOk);
  EXPECT_EQ(s->bKeyBlock, 1);
  ASSERT_EQ(s->Close(), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(ReadBytes(path).data() + 4048, tag, 16), 0);
  SetPassphrase("other");
  ASSERT_EQ(s->AppendEntry(reinterpret_cast<uint64_t>(&root)), zav::kUlmarOk);
  EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarBadHeader);
  // With the real derivation, which this host may lack, the open fails at 38.
  zav::g_UlmarKeyDerivation = &zav::UlmarArgon2Key;
  uint8_t probe[32];
  if (zav::UlmarArgon2Key(reinterpret_cast<const uint8_t*>("p"), 1, s->Salt, 32, probe) == 0) {
    SetPassphrase("pass");
    EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarCheckFailed);  // the failed open kept the root table
  }
}

TEST_F(StoreFileTest, KeyMaterialIsWipedAtClose) {
  SetPassphrase("wipe me");
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  ASSERT_EQ(s->Create(Path("wipe.ulm").c_str()), zav::kUlmarOk);
  ASSERT_EQ(s->Close(), zav::kUlmarOk);
  const uint8_t zero[256] = {};
  EXPECT_EQ(std::memcmp(s->HeaderKey, zero, 32), 0);
  EXPECT_EQ(std::memcmp(s->HeaderPrefix, zero, 44), 0);
  EXPECT_EQ(std::memcmp(s->Passphrase, zero, 256), 0);
  EXPECT_EQ(s->PassphraseLen, 0);
}

}  // namespace

namespace {

// Root entries past the first header page: the plain header area grows to
// whole pages, and a changed entry that straddles a page end is written
// with both pages; an encrypted header that cannot hold them is refused.
TEST_F(StoreFileTest, ManyRootEntries) {
  zav_test::PlainRootEntry roots[61];
  zav::TUlmarLL* s = zav::NewStoreFile();
  ASSERT_NE(s, nullptr);
  made_.push_back(s);
  s->bLog = 1;
  s->LogPath = log_.data();
  for (auto& r : roots) ASSERT_EQ(s->AppendEntry(reinterpret_cast<uint64_t>(&r)), zav::kUlmarOk);
  const std::string path = Path("roots.ulm");
  ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
  EXPECT_EQ(s->HeaderPages, 2);
  EXPECT_EQ(ReadBytes(path).size(), 8192u);
  EXPECT_EQ(s->Header()->HeaderSize, 144u + 68 * 61);
  uint8_t* straddling = roots[58].Entry;  // 4088 to 4155
  ASSERT_EQ(straddling, s->HeaderBuf + 144 + 68 * 58);
  std::memset(straddling + 12, 0xAB, 56);
  ASSERT_EQ(s->WriteRoots(straddling, 58), zav::kUlmarOk);
  const std::vector<uint8_t> b = ReadBytes(path);
  EXPECT_EQ(std::memcmp(b.data() + 4088, straddling, 68), 0);
  EXPECT_EQ(b[4155], 0xAB);
  EXPECT_EQ(b[4156 + 12], 0);  // the next entry keeps its zeros
  EXPECT_EQ(s->WriteRoots(s->HeaderBuf + 2 * 4096, 0), zav::kUlmarOutOfRange);
  EXPECT_NE(LogText().find("LL Error: 10, Line: "), std::string::npos);

  SetPassphrase("many");
  zav::TUlmarLL* e = zav::NewStoreFile();
  ASSERT_NE(e, nullptr);
  made_.push_back(e);
  for (int i = 0; i < 58; ++i) {
    ASSERT_EQ(e->AppendEntry(reinterpret_cast<uint64_t>(&roots[i])), zav::kUlmarOk);
  }
  const std::string encPath = Path("roots_enc.ulm");
  EXPECT_EQ(e->Create(encPath.c_str()), zav::kUlmarBadHeader);  // 32 + 144 + 68 x 58 > 4096
  EXPECT_EQ(ReadBytes(encPath).size(), 0u);
  EXPECT_EQ(e->FileHandle, -1);
  EXPECT_EQ(e->HeaderBuf, nullptr);
}

}  // namespace

namespace {

// Only the five magic bytes are checked: another version or page size opens.
TEST_F(StoreFileTest, OnlyTheMagicIsChecked) {
  const std::string path = Path("version.ulm");
  {
    zav_test::PlainRootEntry root;
    zav::TUlmarLL* s = NewStore(&root);
    ASSERT_EQ(s->Create(path.c_str()), zav::kUlmarOk);
    Drop(s);
  }
  std::vector<uint8_t> b = ReadBytes(path);
  b[10] = 8;     // Version
  b[32] = 0x10;  // PageSize 4112
  zav_test::WriteBytes(path, b);
  zav_test::PlainRootEntry root;
  zav::TUlmarLL* s = NewStore(&root);
  EXPECT_EQ(s->Open(path.c_str()), zav::kUlmarOk);
  EXPECT_EQ(s->Header()->Version, 8u);
}

// A passphrase longer than 256 bytes keeps 256 of them and the digest of
// all; an empty passphrase turns encryption off and wipes the setting.
TEST_F(StoreFileTest, EncryptionSettingFromAPassphrase) {
  const std::string text(300, 'k');
  EXPECT_EQ(zav::CorvaneSetEnc(zav::StoreText{text.data(), text.size()}), 1);
  EXPECT_EQ(UlmarEncEnabled, 1);
  EXPECT_EQ(UlmarEncPassphraseLen, 256);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(UlmarEncPassphrase), 256), std::string(256, 'k'));
  uint8_t digest[32];
  (void)Sha256Digest(text.data(), text.size(), digest);  // of all the bytes, not the kept ones
  EXPECT_EQ(std::memcmp(UlmarEncKey, digest, 32), 0);
  // A shorter one leaves nothing of the longer one behind it.
  EXPECT_EQ(zav::CorvaneSetEnc(zav::StoreText{"ab", 2}), 1);
  EXPECT_EQ(UlmarEncPassphraseLen, 2);
  EXPECT_EQ(UlmarEncPassphrase[2], 0);
  EXPECT_EQ(zav::CorvaneSetEnc(zav::StoreText{"", 0}), 0);
  EXPECT_EQ(UlmarEncEnabled, 0);
  EXPECT_EQ(UlmarEncPassphraseLen, 0);
  const uint8_t zero[256] = {};
  EXPECT_EQ(std::memcmp(UlmarEncKey, zero, 32), 0);
  EXPECT_EQ(std::memcmp(UlmarEncPassphrase, zero, 256), 0);
}

}  // namespace
