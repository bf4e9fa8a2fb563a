// Helpers of the DBGE tests: a builder of the compiler's record stream, a
// temporary file that a section is written into and read back from, and
// the section decoded whole (header, rows and pool strings).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/link.h"

namespace zav::link::test {

// The record stream as the compiler writes it: the leading word, then
// statement and named records.
class Stream {
 public:
  Stream() { Put64(0x1122334455667788ull); }
  // A statement record of the given size with its line and code offset.
  Stream& Statement(uint64_t line, uint64_t codeOff, uint64_t kind = 2, uint64_t size = 40) {
    const size_t at = bytes_.size();
    bytes_.resize(at + size);
    Word(at, kind);
    Word(at + 16, line);
    Word(at + 32, codeOff);
    return *this;
  }
  // A named record: words at 8 to 40, textLen, the text and one byte
  // (its terminator unless given).
  Stream& Named(uint64_t kind, const uint64_t (&words)[5], const std::string& text,
                uint8_t last = 0) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 50 + text.size() + 1);
    Word(at, kind);
    for (int i = 0; i < 5; ++i) Word(at + 8 + 8 * i, words[i]);
    bytes_[at + 48] = static_cast<uint8_t>(text.size());
    bytes_[at + 49] = static_cast<uint8_t>(text.size() >> 8);
    std::memcpy(&bytes_[at + 50], text.data(), text.size());
    bytes_[at + 50 + text.size()] = last;
    return *this;
  }
  Stream& Function(uint64_t start, uint64_t end, const std::string& source) {
    return Named(13, {0, 0, 0, start, end}, source);
  }
  Stream& Variable(const std::string& name, uint64_t type, uint64_t levelAndPointee, uint64_t frame,
                   uint64_t start, uint64_t end) {
    return Named(14, {type, levelAndPointee, frame, start, end}, name);
  }
  Stream& Raw(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  Stream& Cut(size_t n) {
    bytes_.resize(bytes_.size() - n);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Put64(uint64_t v) {
    bytes_.resize(bytes_.size() + 8);
    Word(bytes_.size() - 8, v);
  }
  void Word(size_t at, uint64_t v) { SbinPut64(bytes_.data(), at, v); }
  std::vector<uint8_t> bytes_;
};

// An object's symbols with their string table.
struct Symbols {
  std::vector<SbinSymbol> records;
  SbinStrTab table{};

  Symbols() { StrTabInit(&table); }
  ~Symbols() { StrTabFree(&table); }
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;
  Symbols& Add(const char* name, uint64_t value, uint64_t size, uint32_t kind = kSbinKindFunction,
               uint32_t section = kSbinSectionCode) {
    records.push_back(SbinSymbol{StrTabAdd(&table, name), kind, kSbinGlobal, section, value, size});
    return *this;
  }
  // The records as the object holds them.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(records.size() * kSbinSymbolBytes);
    for (size_t i = 0; i < records.size(); ++i) EncodeSbinSymbol(records[i], &out[i * kSbinSymbolBytes]);
    return out;
  }
  const uint8_t* strings() const {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(table.data));
  }
};

// A temporary file, removed with the object.
class TempFile {
 public:
  TempFile() {
    std::snprintf(path_, sizeof path_, "/tmp/zav_dbge_XXXXXX");
    fd_ = mkstemp(path_);
    EXPECT_GE(fd_, 0);
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* path() const { return path_; }
  int64_t handle() const { return fd_ + 1; }
  std::vector<uint8_t> Read() const {
    std::vector<uint8_t> out;
    FILE* in = std::fopen(path_, "rb");
    if (in == nullptr) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(in);
    return out;
  }

 private:
  char path_[64];
  int fd_ = -1;
};

// A section decoded from its bytes: every row and the pool's strings by
// offset.
struct Section {
  bool ok = false;
  DbgeHeader h{};
  std::vector<DbgeLineRow> lines;
  std::vector<DbgeFuncRow> funcs;
  std::vector<DbgeVarRow> vars;
  std::vector<uint8_t> pool;

  explicit Section(const std::vector<uint8_t>& b, size_t at = 0) {
    if (at > b.size() || !DecodeDbgeHeader(b.data() + at, b.size() - at, &h)) return;
    const uint8_t* s = b.data() + at;
    EXPECT_EQ(h.lineOff, kDbgeHeaderBytes);
    EXPECT_EQ(h.funcOff, h.lineOff + 8 * h.lineCount);
    EXPECT_EQ(h.varOff, h.funcOff + 20 * h.funcCount);
    EXPECT_EQ(h.poolOff, h.varOff + 20 * h.varCount);
    EXPECT_EQ(at + h.poolOff + h.poolSize, b.size()) << "the pool ends the file";
    if (at + h.poolOff + h.poolSize != b.size()) return;
    for (uint32_t i = 0; i < h.lineCount; ++i) lines.push_back(DecodeDbgeLineRow(s + h.lineOff + 8 * i));
    for (uint32_t i = 0; i < h.funcCount; ++i) funcs.push_back(DecodeDbgeFuncRow(s + h.funcOff + 20 * i));
    for (uint32_t i = 0; i < h.varCount; ++i) vars.push_back(DecodeDbgeVarRow(s + h.varOff + 20 * i));
    pool.assign(s + h.poolOff, s + h.poolOff + h.poolSize);
    ok = true;
  }
  // The pool string at off; a marker when it would run past the pool.
  std::string Str(uint32_t off) const {
    if (off >= pool.size()) return "<beyond the pool>";
    const void* nul = std::memchr(&pool[off], 0, pool.size() - off);
    if (nul == nullptr) return "<unterminated>";
    return std::string(reinterpret_cast<const char*>(&pool[off]));
  }
};

// Writes a section for the stream and symbols into a fresh file; the
// file's bytes, as many as the writer says it appended.
inline std::vector<uint8_t> WriteSection(const Stream& stream, const Symbols& symbols,
                                         uint64_t codeSize, const char* path = "obj.sbin") {
  TempFile f;
  const std::vector<uint8_t> syms = symbols.Bytes();
  const int64_t r = WriteDbgeSection(f.handle(), stream.bytes().data(), stream.bytes().size(), path,
                                     codeSize, syms.data(), symbols.records.size(), symbols.strings(),
                                     symbols.table.size);
  const std::vector<uint8_t> b = f.Read();
  EXPECT_EQ(r, static_cast<int64_t>(b.size()));
  return b;
}

}  // namespace zav::link::test
