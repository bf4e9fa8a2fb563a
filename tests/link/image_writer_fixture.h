// Helpers of the x86-64 image writer tests: a run of the writer with its
// standard output and error captured, a shell command's output and the
// little-endian words of a written file.
#pragma once

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/elfpe/elfpe.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link::test {

struct Written {
  int64_t result = 0;
  std::string out, err;
};

inline Written Write(const std::string& sbin, const std::string& image, const char* entry = nullptr,
                     int64_t mode = 0, int64_t stub = 0) {
  Written r;
  r.out = zav_test::Capture(1, [&] {
    r.err = zav_test::Capture(
        2, [&] { r.result = elfpe::SbinToElfPe(sbin.c_str(), image.c_str(), entry, stub, mode); });
  });
  return r;
}

inline std::string Shell(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint64_t U64At(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
inline uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
// A store past the end is a fault of the test itself: it throws, so that
// the test fails instead of overwriting what follows the bytes.
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (at > b.size() || b.size() - at < 4) throw std::out_of_range("PutU32 past the end of the bytes");
  std::memcpy(b.data() + at, &v, 4);
}

}  // namespace zav::link::test
