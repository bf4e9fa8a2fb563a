// Helpers of the Mach-O writer's tests: a run whose SBIN views point into a
// hand-made image, and listings of ARM64 words as the assembly they must be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/macho/macho_state.h"
#include "link/sbin_format.h"
#include "tests/codegen/llvm_mc_check.h"

namespace zav::macho::test {

// Points the run's SBIN views into bytes (which must outlive the run).
inline void UseImage(MachORun& run, std::vector<uint8_t>& bytes) {
  link::SbinHeader h{};
  ASSERT_TRUE(link::DecodeSbinHeader(bytes.data(), bytes.size(), &h));
  const link::SbinLayout l = link::SbinPartOffsets(h);
  run.image = bytes.data();
  run.imageSize = bytes.size();
  run.codeSize = static_cast<uint32_t>(h.codeSize);
  run.dataSize = static_cast<uint32_t>(h.dataSize);
  run.relocCount = h.relocCount;
  run.symbolCount = h.symbolCount;
  run.importCount = h.importCount;
  run.stringsSize = h.stringsSize;
  run.codeOff = static_cast<uint32_t>(l.code);
  run.dataOff = static_cast<uint32_t>(l.data);
  run.relocOff = static_cast<uint32_t>(l.relocs);
  run.symbolOff = static_cast<uint32_t>(l.symbols);
  run.importOff = static_cast<uint32_t>(l.imports);
  run.stringOff = static_cast<uint32_t>(l.strings);
  run.code = bytes.data() + l.code;
  run.data = bytes.data() + l.data;
}

// The assembly text of consecutive words from base, with the PC-relative
// operands that llvm-mc takes as distances.
struct Listing {
  uint64_t base = 0;
  std::vector<std::string> texts;

  uint64_t Site() const { return base + 4 * texts.size(); }
  void Add(const std::string& text) { texts.push_back(text); }
  static std::string X(int r) { return "x" + std::to_string(r); }
  void Adrp(int r, uint64_t target) {
    const int64_t d = static_cast<int64_t>(target & ~0xFFFull) - static_cast<int64_t>(Site() & ~0xFFFull);
    Add("adrp " + X(r) + ", #" + std::to_string(d));
  }
  void AdrpAdd(int r, uint64_t target) {
    Adrp(r, target);
    Add("add " + X(r) + ", " + X(r) + ", #" + std::to_string(target & 0xFFF));
  }
  void AdrpLdr(int page, int t, uint64_t target) {
    Adrp(page, target);
    Add("ldr " + X(t) + ", [" + X(page) + ", #" + std::to_string(target & 0xFFF) + "]");
  }
  void Branch(const char* op, uint64_t target) {
    Add(std::string(op) + " #" + std::to_string(static_cast<int64_t>(target - Site())));
  }
};

// The words must be exactly what llvm-mc encodes for the listing.
inline void ExpectListing(const uint32_t* words, const Listing& listing) {
  REQUIRE_LLVM_MC();
  std::vector<codegen_test::ArmRow> rows;
  for (size_t i = 0; i < listing.texts.size(); ++i) rows.push_back({{words[i]}, listing.texts[i]});
  codegen_test::CheckArmRows(rows);
}

}  // namespace zav::macho::test
