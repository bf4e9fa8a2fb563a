// Helpers of the kernel tests: blocks placed so that a read or write past
// their end (or before their start) faults, and pixel words built from
// one value per channel.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace kernel_test {

// n pixel words that end exactly where a page without access begins, and
// start right after another: any access outside the words faults.
class GuardedBlock {
 public:
  explicit GuardedBlock(uint64_t words, bool at_start = false) : words_(words) {
    Place(words * 4, at_start);
  }
  // A byte table of n bytes, against the end.
  static GuardedBlock* Table(uint64_t bytes) {
    auto* b = new GuardedBlock(0);
    b->Release();
    b->Place(bytes, false);
    return b;
  }
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(words_at_); }
  ~GuardedBlock() { Release(); }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;

  uint32_t* get() const { return words_at_; }
  uint32_t& operator[](uint64_t i) const { return words_at_[i]; }
  void Fill(const std::vector<uint32_t>& v) const {
    std::memcpy(words_at_, v.data(), v.size() * 4);
  }
  std::vector<uint32_t> Words() const { return std::vector<uint32_t>(words_at_, words_at_ + words_); }

 private:
  void Release() {
    if (base_ != nullptr) munmap(base_, size_);
    base_ = nullptr;
  }
  void Place(uint64_t bytes, bool at_start) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t inner = (bytes + page - 1) / page * page;
    size_ = inner + 2 * page;
    void* m = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    base_ = static_cast<uint8_t*>(m);
    if (inner != 0) {
      EXPECT_EQ(mprotect(base_ + page, inner, PROT_READ | PROT_WRITE), 0);
    }
    // Against the end by default; against the start when asked.
    uint8_t* first = at_start ? base_ + page : base_ + page + inner - bytes;
    words_at_ = reinterpret_cast<uint32_t*>(first);
  }

  uint64_t words_;
  uint64_t size_ = 0;
  uint8_t* base_ = nullptr;
  uint32_t* words_at_ = nullptr;
};

// A word with all four channels at v.
inline uint32_t Grey4(uint32_t v) { return v * 0x01010101u; }

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t t = 0) {
  return (t << 24) | (r << 16) | (g << 8) | b;
}

// Channel k (0 blue ... 3 transparency) of every word.
inline std::vector<uint32_t> Channel(const uint32_t* words, int64_t n, int k) {
  std::vector<uint32_t> out;
  for (int64_t i = 0; i < n; ++i) out.push_back((words[i] >> (8 * k)) & 0xFF);
  return out;
}

}  // namespace kernel_test
