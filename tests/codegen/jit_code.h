// Bytes a test emitted, copied into code memory of their own and given back
// with the object; entry() is 0 when the memory could not be had.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/host.h"

namespace zav_test {

class JitCode {
 public:
  JitCode() = default;
  JitCode(const JitCode&) = delete;
  JitCode& operator=(const JitCode&) = delete;
  void Load(const uint8_t* code, uint64_t n) {
    size_ = n;
    mem_ = platform_jit_alloc(size_);
    if (mem_ == nullptr) return;
    platform_jit_write_begin();
    std::memcpy(mem_, code, n);
    if (platform_jit_write_end(mem_, size_) != 0) {
      (void)platform_jit_free(mem_, size_);
      mem_ = nullptr;
    }
  }
  ~JitCode() {
    if (mem_ != nullptr) (void)platform_jit_free(mem_, size_);
  }
  uint64_t entry() const { return reinterpret_cast<uint64_t>(mem_); }

 private:
  void* mem_ = nullptr;
  uint64_t size_ = 0;
};

// The bytes of a probe as a test lays them out before loading them.
struct ProbeBytes {
  uint8_t code[1024];
  uint64_t n = 0;
  void put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) code[n++] = b;
  }
  void put64(uint64_t v) {
    std::memcpy(code + n, &v, 8);
    n += 8;
  }
};

}  // namespace zav_test
