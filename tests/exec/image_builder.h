// Compiled images written by hand for the loader tests: the 208-byte
// header, the code area (initial-value pairs, then the tables the link
// step reads, which count as the code prefix, then the code) and the
// initialised data, followed by the data-fix list.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "exec/detail/exec_internal.h"

namespace exec_test {

// Little-endian byte lists.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U8(uint64_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& U16(uint64_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& U32(uint64_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& Raw(std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) b.push_back(v);
    return *this;
  }
  // A64 instruction words.
  Bytes& Words(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) U32(w);
    return *this;
  }
  // A64: movz and three movk that load the 64-bit value into register r.
  Bytes& A64Move(uint32_t r, uint64_t v) {
    for (uint32_t k = 0; k < 4; ++k)
      U32((k == 0 ? 0xD2800000u : 0xF2800000u) | k << 21 | static_cast<uint32_t>(v >> (16 * k) & 0xFFFF) << 5 | r);
    return *this;
  }
  Bytes& Text(const std::string& s) {
    for (char c : s) b.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  // u16 length, the bytes, a NUL (class-list names).
  Bytes& Name16(const std::string& s) { return U16(s.size()).Text(s).U8(0); }
  // u64 length, the bytes, a NUL (global lists).
  Bytes& Name64(const std::string& s) { return U64(s.size()).Text(s).U8(0); }
  Bytes& Append(const Bytes& other) {
    for (uint8_t v : other.b) b.push_back(v);
    return *this;
  }
  size_t size() const { return b.size(); }
};

// A shared-global list entry (kind 2 exported, 3 shared).
Bytes GlobalEntry(const std::string& name, uint64_t type, uint64_t slot, uint64_t count, uint8_t kind);
// An imported-global list entry.
Bytes ImportEntry(const std::string& name, uint64_t type, uint64_t slot, uint64_t flag_index);

class ImageBuilder {
 public:
  // The initial-value pairs {value, data offset} come first in the code area.
  explicit ImageBuilder(std::vector<std::pair<uint64_t, uint64_t>> pairs = {});

  // A table in the code prefix; its image offset.
  uint64_t Table(const Bytes& bytes);
  // Code after the prefix; the offset of the appended bytes from the code
  // base. The prefix takes no more tables once code was added.
  uint64_t Code(const Bytes& bytes);
  // Initialised data; its data offset.
  uint64_t Data(const Bytes& bytes);
  // A string constant (24-byte head {0, length, text pointer} and the text
  // with a NUL) with a data-fix entry; the data offset of the head. The
  // string value {length, chunk} is at the head + 8.
  uint64_t String(const std::string& text);
  // Zeroed data bytes.
  uint64_t Reserve(uint64_t n);
  // A header word.
  void Set(uint64_t at, uint64_t value) { header_[at / 8] = value; }
  // A function descriptor in the prefix; its image offset.
  uint64_t Function(int64_t code_offset, uint64_t stack, uint64_t loc_var, int64_t ret_size);
  // The function directory {name, descriptor image offset}.
  void Directory(const std::vector<std::pair<std::string, uint64_t>>& entries);

  // The image in a block of the S heap that lives as long as the process:
  // header, code area, data, data-fix list.
  uint64_t Build();
  // The same in a block of whole allocator pages whose data starts on a
  // page of its own.
  uint64_t BuildOnPages();
  uint64_t PairCount() const { return pairs_.size(); }
  uint64_t PrefixBytes() const { return prefix_.size(); }

 private:
  uint64_t header_[26] = {};
  std::vector<std::pair<uint64_t, uint64_t>> pairs_;
  Bytes prefix_;
  Bytes code_;
  Bytes data_;
  std::vector<uint64_t> fixes_;
  uint64_t Compose(uint64_t data_align, bool pages);
};

// The class list of an image, entry by entry.
struct ClassEntryBuilder {
  uint64_t origin = 1;
  uint64_t number = 0;
  uint64_t sharing = 0;
  std::string name;
  uint64_t instance_size = 48;
  uint64_t ctor = 0, ctor_stack = 0;
  uint64_t dtor = 0, dtor_stack = 0;
  uint64_t vtable = 0;                  // image offset, 0 none
  uint64_t vcount = ~uint64_t{0};       // -1 none of its own
  std::vector<uint64_t> bases;          // class numbers
  std::vector<uint64_t> base_tables;    // image offsets of the slot tables of bases 2.. (0 none)
  Bytes Encode() const;
};

// A virtual table of triples {entry, 0, 0}: entries are code offsets, -2 empty.
Bytes VirtualTable(const std::vector<int64_t>& entries);

}  // namespace exec_test
