// Helpers of the merge tests: hand-made version-2 and version-1 sections,
// input images that end with them, and a link whose merged section is
// written after a linked header and string table and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbge_fixture.h"
#include "link/debug/dbge_merge.h"

namespace zav::link::test {

// A version-2 section made row by row; pool strings are appended in call
// order, the input's own path first.
struct V2Section {
  std::vector<uint8_t> pool;
  std::vector<DbgeLineRow> lines;
  std::vector<DbgeFuncRow> funcs;
  std::vector<DbgeVarRow> vars;

  explicit V2Section(const std::string& path = "in.sbin") { Str(path); }
  uint32_t Str(const std::string& s) {
    const auto at = static_cast<uint32_t>(pool.size());
    pool.insert(pool.end(), s.begin(), s.end());
    pool.push_back(0);
    return at;
  }
  V2Section& Line(uint32_t codeOff, uint16_t line, uint16_t pad = 0) {
    lines.push_back({codeOff, line, pad});
    return *this;
  }
  // A function row; an empty source is srcOff 0.
  V2Section& Func(const std::string& name, uint32_t start, uint32_t size, const std::string& source) {
    const uint32_t n = Str(name);
    funcs.push_back({n, start, size, 0, source.empty() ? 0 : Str(source)});
    return *this;
  }
  V2Section& FuncAt(uint32_t start, uint32_t srcOff) {
    funcs.push_back({0, start, 0, 0, srcOff});
    return *this;
  }
  V2Section& Var(const std::string& name, uint8_t typeClass, uint32_t frameOff, uint32_t funcStart,
                 uint32_t funcEnd, uint8_t kind = kDbgeVarKind) {
    vars.push_back({Str(name), kind, typeClass, 0, frameOff, funcStart, funcEnd});
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    DbgeHeader h{kDbgeMagic, kDbgeVersion, 40, static_cast<uint32_t>(lines.size()), 0,
                 static_cast<uint32_t>(funcs.size()), 0, static_cast<uint32_t>(vars.size()), 0,
                 static_cast<uint32_t>(pool.size())};
    h.funcOff = h.lineOff + 8 * h.lineCount;
    h.varOff = h.funcOff + 20 * h.funcCount;
    h.poolOff = h.varOff + 20 * h.varCount;
    std::vector<uint8_t> out(h.poolOff + pool.size());
    EncodeDbgeHeader(h, out.data());
    for (size_t i = 0; i < lines.size(); ++i) EncodeDbgeLineRow(lines[i], &out[h.lineOff + 8 * i]);
    for (size_t i = 0; i < funcs.size(); ++i) EncodeDbgeFuncRow(funcs[i], &out[h.funcOff + 20 * i]);
    for (size_t i = 0; i < vars.size(); ++i) EncodeDbgeVarRow(vars[i], &out[h.varOff + 20 * i]);
    std::copy(pool.begin(), pool.end(), out.begin() + h.poolOff);
    return out;
  }
};

// An old record stream: named (kind 10) and 40-byte records.
struct V1Section {
  std::string name = "old.sbin";
  std::vector<uint8_t> records;
  uint64_t claimed = ~uint64_t{0};  // the size field; the records' size unless set

  V1Section& Named(uint64_t start, uint64_t end, const std::string& text) {
    const size_t at = records.size();
    records.resize(at + 50 + text.size() + 1);
    SbinPut64(records.data(), at, 10);
    SbinPut64(records.data(), at + 8, 0xA1);
    SbinPut64(records.data(), at + 32, start);
    SbinPut64(records.data(), at + 40, end);
    records[at + 48] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), records.begin() + static_cast<long>(at + 50));
    return *this;
  }
  V1Section& Record(uint64_t kind, uint64_t line, uint64_t codeOff) {
    const size_t at = records.size();
    records.resize(at + 40);
    SbinPut64(records.data(), at, kind);
    SbinPut64(records.data(), at + 16, line);
    SbinPut64(records.data(), at + 32, codeOff);
    SbinPut64(records.data(), at + 24, 0xB2);  // carried unchanged
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(16 + name.size() + 1);
    SbinPut32(out.data(), 0, kDbgeMagic);
    SbinPut32(out.data(), 4, kDbgeOldVersion);
    SbinPut32(out.data(), 8, claimed != ~uint64_t{0} ? claimed : records.size());
    SbinPut32(out.data(), 12, name.size() + 1);
    std::copy(name.begin(), name.end(), out.begin() + 16);
    out.insert(out.end(), records.begin(), records.end());
    return out;
  }
};

// An input image: a header with the code size and the debug flag, the code,
// a four-byte string table, then the section bytes.
inline std::vector<uint8_t> InputImage(uint64_t codeSize, const std::vector<uint8_t>& section,
                                       bool flagged = true) {
  SbinHeader h = MakeSbinObjectHeader(kSbinArchX64);
  h.codeSize = codeSize;
  h.stringsSize = 4;
  h.flags = flagged ? kSbinFlagDebug : 0;
  std::vector<uint8_t> out(kSbinHeaderBytes + codeSize + 4, 0x90);
  EncodeSbinHeader(h, out.data());
  const size_t strings = kSbinHeaderBytes + codeSize;
  out[strings] = 0;
  out[strings + 1] = 'a';
  out[strings + 2] = 'b';
  out[strings + 3] = 0;
  out.insert(out.end(), section.begin(), section.end());
  return out;
}

// The linked header and string table that the merge finds in the file.
inline constexpr uint64_t kLinkedCodeSize = 0x1234;
inline constexpr size_t kLinkedPrefix = kSbinHeaderBytes + 5;

// A link: its inputs with their code offsets, its symbols and output path;
// Run writes the prefix, merges and reads the file back.
struct MergeLink {
  std::vector<std::vector<uint8_t>> images;
  std::vector<uint64_t> codeOffsets;
  Symbols symbols;
  std::string outputPath = "linked.sbin";

  int64_t result = 0;
  SbinHeader header{};
  std::vector<uint8_t> file;

  MergeLink& Input(std::vector<uint8_t> image, uint64_t codeOffset) {
    images.push_back(std::move(image));
    codeOffsets.push_back(codeOffset);
    return *this;
  }
  DbgeMergeInputs Inputs(std::vector<const uint8_t*>& ptrs, std::vector<uint64_t>& sizes) const {
    for (const auto& i : images) {
      ptrs.push_back(i.data());
      sizes.push_back(i.size());
    }
    return DbgeMergeInputs{images.size(),
                           ptrs.data(),
                           sizes.data(),
                           codeOffsets.data(),
                           outputPath.c_str(),
                           symbols.records.data(),
                           symbols.records.size(),
                           symbols.strings(),
                           symbols.table.size};
  }
  static SbinHeader LinkedHeader() {
    SbinHeader h = MakeSbinObjectHeader(kSbinArchX64);
    h.codeSize = kLinkedCodeSize;
    h.stringsSize = 5;
    return h;
  }
  // Writes the prefix to f, merges into it and keeps what the file holds.
  void RunInto(const TempFile& f) {
    header = LinkedHeader();
    uint8_t prefix[kLinkedPrefix] = {};
    EncodeSbinHeader(header, prefix);
    std::memcpy(prefix + kSbinHeaderBytes, "\0xyz", 5);
    ASSERT_EQ(write(f.handle() - 1, prefix, sizeof prefix), static_cast<ssize_t>(sizeof prefix));
    std::vector<const uint8_t*> ptrs;
    std::vector<uint64_t> sizes;
    result = MergeDbgeSections(Inputs(ptrs, sizes), f.handle(), &header);
    file = f.Read();
  }
  void Run() {
    TempFile f;
    RunInto(f);
    if (result > 0) ExpectMarked();
  }
  // The section appended and the header at offset 0 flagged, the rest of
  // the header and the string table as they were.
  void ExpectMarked() const {
    EXPECT_EQ(result, static_cast<int64_t>(file.size() - kLinkedPrefix));
    SbinHeader back{};
    ASSERT_TRUE(DecodeSbinHeader(file.data(), file.size(), &back));
    EXPECT_EQ(back.flags, kSbinFlagDebug);
    EXPECT_EQ(header.flags, kSbinFlagDebug);
    EXPECT_EQ(back.codeSize, kLinkedCodeSize);
    EXPECT_EQ(back.stringsSize, 5u);
    EXPECT_EQ(std::memcmp(file.data() + kSbinHeaderBytes, "\0xyz", 5), 0);
  }
  Section Merged() const { return Section(file, kLinkedPrefix); }
};

}  // namespace zav::link::test
