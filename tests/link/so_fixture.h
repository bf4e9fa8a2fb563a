// Helpers of the tests of the shared-object writer's passes and code forms:
// a writer state filled by hand over a hand-made ARM64 SBIN, words read back
// from its code or image, and llvm-mc's reading of A64 words.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/elfpe/so_state.h"
#include "link/link_io.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "tests/fd_capture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::elfpe::test {

using link::test::SbinBuilder;

// An A64 word as four little-endian code bytes.
inline void PutWord(std::vector<uint8_t>& code, uint32_t word) {
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

inline uint32_t WordAt(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A SoWriter over the bytes of a hand-made SBIN, with its view and table
// offsets set as the writer sets them; the layout and lists are the test's.
struct SoCase {
  std::vector<uint8_t> sbin;
  std::vector<uint8_t> image;
  SoWriter w;

  explicit SoCase(const SbinBuilder& b) {
    SbinBuilder arm = b;
    arm.h.arch = link::kSbinArchArm64;
    sbin = arm.Bytes();
    link::LinkDropSymbolIndex();
    w.sbin = sbin.data();
    w.sbinSize = sbin.size();
    w.code = sbin.data() + link::kSbinHeaderBytes;
    w.codeSize = static_cast<uint32_t>(b.code.size());
    w.dataSize = static_cast<uint32_t>(b.data.size());
    w.relocCount = static_cast<uint32_t>(b.relocs.size());
    w.symbolCount = static_cast<uint32_t>(b.symbols.size());
    w.importCount = static_cast<uint32_t>(b.imports.size());
    w.relocOff = static_cast<uint32_t>(link::kSbinHeaderBytes + w.codeSize + w.dataSize);
    w.symOff = w.relocOff + 16 * w.relocCount;
    w.impOff = w.symOff + 32 * w.symbolCount;
    w.strOff = w.impOff + 16 * w.importCount;
  }
  ~SoCase() {
    link::LinkDropSymbolIndex();
    link::LinkFree(w.tlsMarks);
  }
  SoCase(const SoCase&) = delete;
  SoCase& operator=(const SoCase&) = delete;

  uint32_t Code(uint32_t offset) const { return WordAt(w.code + offset); }
  uint32_t Image(uint64_t offset) const { return WordAt(image.data() + offset); }
  std::vector<uint32_t> ImageWords(uint64_t offset, uint64_t count) const {
    std::vector<uint32_t> out;
    for (uint64_t i = 0; i < count; ++i) out.push_back(Image(offset + 4 * i));
    return out;
  }
  void MakeImage(uint64_t size) {
    image.assign(size, 0);
    w.image = image.data();
    w.L.fileSize = size;
  }
};

// What a pass printed on the error stream and its answer.
template <typename F>
std::string Printed(F fn) {
  return zav_test::Capture(2, fn);
}

// ---- llvm-mc -------------------------------------------------------------------

inline const char* LlvmMcPath() {
  static const char* const kPaths[] = {"/usr/bin/llvm-mc", "/usr/bin/llvm-mc-14", "/usr/lib/llvm-14/bin/llvm-mc"};
  for (const char* p : kPaths)
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

// llvm-mc's text of each word (tabs made single spaces, lowercase as it
// prints), one entry per word; empty when llvm-mc could not be run.
inline std::vector<std::string> Disassemble(const std::vector<uint32_t>& words) {
  char path[] = "/tmp/zav-so-mc-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  std::string input;
  char buf[64];
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      std::snprintf(buf, sizeof buf, "0x%02x ", (w >> (8 * i)) & 0xFF);
      input += buf;
    }
    input += "\n";
  }
  const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  std::vector<std::string> out;
  if (written) {
    const std::string cmd = std::string(LlvmMcPath()) + " -triple=aarch64 -disassemble < " + path + " 2>&1";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      std::string text;
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
      pclose(p);
      std::string line;
      for (char c : text + "\n") {
        if (c != '\n') {
          line += c == '\t' ? ' ' : c;
          continue;
        }
        const size_t first = line.find_first_not_of(' ');
        line = first == std::string::npos ? "" : line.substr(first);
        if (!line.empty() && line != ".text") out.push_back(line);
        line.clear();
      }
    }
  }
  unlink(path);
  return out;
}

#define ZAV_NEED_LLVM_MC() \
  if (LlvmMcPath() == nullptr) GTEST_SKIP() << "llvm-mc is not installed"

}  // namespace zav::elfpe::test
