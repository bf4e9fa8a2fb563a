// Shared helpers of the store tests: a scratch folder removed after each
// test, whole-file reads, a fake clock for the error log and a store
// object made with one plain root entry and its log settings, and a run
// with the file size limited as on a full disk.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/collections/connection_settings.h"
#include "store/store.h"

namespace zav_test {

// Runs fn with the file size limited to limit bytes (SIGXFSZ ignored): a
// write that would make a file longer fails, as on a full disk.
template <typename F>
void WithFileLimit(uint64_t limit, F fn) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  fn();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
}

// The root entry the store-base tests attach: written as a new entry of
// format version 11 under -enc2, else 9; attached by keeping its address
// and setting the store's list header size.
class PlainRootEntry final : public zav::StoreRootObject {
 public:
  uint64_t RootEntrySize() override { return zav::kStoreRootEntryBytes; }
  int64_t WriteRootEntry(uint8_t* entry, uint64_t) override {
    const uint32_t one = 1;
    const uint16_t version = UlmarEnc2 == 1 ? 11 : 9;
    std::memset(entry, 0, zav::kStoreRootEntryBytes);
    std::memcpy(entry, &one, 4);
    std::memcpy(entry + 6, &version, 2);
    std::memcpy(entry + 8, &one, 4);
    return zav::kUlmarOk;
  }
  int64_t AttachRootEntry(zav::TUlmar* store, uint8_t* entry, uint64_t index) override {
    Entry = entry;
    Index = index;
    Store = store;
    uint16_t version = 0;
    std::memcpy(&version, entry + 6, 2);
    store->SetListHeaderSize(version);
    return zav::kUlmarOk;
  }

  uint8_t* Entry = nullptr;
  uint64_t Index = 0;
  zav::TUlmar* Store = nullptr;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint64_t U64At(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}
inline uint32_t U16At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8));
}

// Copies a store file leaving its zero pages as holes, so that the gate
// table's zeros cost nothing to copy again.
inline void SparseCopy(const std::string& from, const std::string& to) {
  static const std::vector<char> zeros(4096, 0);
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::vector<char> page(4096);
  uint64_t size = 0;
  while (in.read(page.data(), static_cast<std::streamsize>(page.size())) || in.gcount() > 0) {
    const auto got = static_cast<uint64_t>(in.gcount());
    if (std::memcmp(page.data(), zeros.data(), got) == 0) {
      out.seekp(static_cast<std::streamoff>(size + got));
    } else {
      out.write(page.data(), static_cast<std::streamsize>(got));
    }
    size += got;
  }
  out.close();
  std::filesystem::resize_file(to, size);
}

// Counts the occurrences of a text.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The error log's clock, moved by the test.
struct FakeLogClock {
  static inline int64_t Second = 1000;
  static inline TimeParts Local = {125, 2, 5, 7, 14, 5, 9, 0};  // 7 March 2025 14:05:09
  static int64_t Seconds() { return Second; }
  static void LocalTime(TimeParts* out) { *out = Local; }
  static void Install() {
    zav::g_UlmarLogClock = {&Seconds, &LocalTime};
    zav::g_UlmarLogLimiter = {0, 0, 0};
  }
};

// A scratch folder with an error log path, and the process-wide settings
// the store reads put back to their start after each test.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zav_store_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = dir_ + "/except.log";
    FakeLogClock::Install();
    ResetEncryption();
    UlmarLastStatus = 0;
  }
  void TearDown() override {
    for (zav::TUlmarLL* s : made_) zav::DestroyStoreFile(s);
    ResetEncryption();
    zav::g_UlmarKeyDerivation = &zav::UlmarArgon2Key;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  static void ResetEncryption() {
    UlmarEncEnabled = 0;
    UlmarEncPassphraseLen = 0;
    UlmarEnc2 = 0;
    for (auto& b : UlmarEncKey) b = 0;
    for (auto& b : UlmarEncPassphrase) b = 0;
  }
  static void SetPassphrase(const std::string& text) {
    (void)zav::CorvaneSetEnc(zav::StoreText{text.data(), text.size()});
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A store object with one root entry, its log on; destroyed at the end.
  zav::TUlmarLL* NewStore(zav_test::PlainRootEntry* root, int32_t readOnly = 0) {
    zav::TUlmarLL* s = zav::NewStoreFile();
    EXPECT_NE(s, nullptr);
    made_.push_back(s);
    EXPECT_EQ(s->AppendEntry(reinterpret_cast<uint64_t>(root)), zav::kUlmarOk);
    s->bLog = 1;
    s->LogPath = log_.data();
    s->bReadOnly = readOnly;
    return s;
  }
  // Closes and destroys a store made by NewStore before the test's end.
  void Drop(zav::TUlmarLL* s) {
    for (auto it = made_.begin(); it != made_.end(); ++it) {
      if (*it == s) {
        made_.erase(it);
        break;
      }
    }
    zav::DestroyStoreFile(s);
  }
  std::string LogText() const { return ReadText(log_); }
  bool LogExists() const { return std::filesystem::exists(log_); }

  std::string dir_;
  std::string log_;
  std::vector<zav::TUlmarLL*> made_;
};

}  // namespace zav_test
