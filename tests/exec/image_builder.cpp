/*
 * Collects an image's parts in separate byte lists, then copies them with the header into one
 * zeroed block. Offsets of prefix tables count from the image start and hold at once, since only
 * the fixed header and the pairs given at construction lie before them. Code and data offsets
 * count from their own part, whose place is settled only at the build.
 */
#include "tests/exec/image_builder.h"

#include <cstring>

namespace exec_test {

using namespace zav;

Bytes GlobalEntry(const std::string& name, uint64_t type, uint64_t slot, uint64_t count, uint8_t kind) {
  Bytes b;
  b.Name64(name).U64(type).U64(slot).U64(count).U8(kind);
  return b;
}

// Same layout as a global entry, with the flag index in the count's word and 0 as the kind byte.
Bytes ImportEntry(const std::string& name, uint64_t type, uint64_t slot, uint64_t flag_index) {
  Bytes b;
  b.Name64(name).U64(type).U64(slot).U64(flag_index).U8(0);
  return b;
}

ImageBuilder::ImageBuilder(std::vector<std::pair<uint64_t, uint64_t>> pairs) : pairs_(std::move(pairs)) {}

uint64_t ImageBuilder::Table(const Bytes& bytes) {
  const uint64_t at = kImageHeaderBytes + 16 * pairs_.size() + prefix_.size();
  prefix_.Append(bytes);
  return at;
}

uint64_t ImageBuilder::Code(const Bytes& bytes) {
  const uint64_t at = code_.size();
  code_.Append(bytes);
  return at;
}

// Zero padding before the append puts each block on a multiple of 8: after 29 bytes of data the
// next block starts at 32.
uint64_t ImageBuilder::Data(const Bytes& bytes) {
  while (data_.size() % 8 != 0) data_.U8(0);
  const uint64_t at = data_.size();
  data_.Append(bytes);
  return at;
}

uint64_t ImageBuilder::String(const std::string& text) {
  Bytes b;
  // The third word stays 0 here; the fix entry names the head, so the link can find that word at
  // head + 16.
  b.U64(0).U64(text.size()).U64(0).Text(text).U8(0);
  const uint64_t at = Data(b);
  fixes_.push_back(at);
  return at;
}

uint64_t ImageBuilder::Reserve(uint64_t n) {
  Bytes b;
  for (uint64_t i = 0; i < n; ++i) b.U8(0);
  return Data(b);
}

uint64_t ImageBuilder::Function(int64_t code_offset, uint64_t stack, uint64_t loc_var, int64_t ret_size) {
  Bytes b;
  b.U64(static_cast<uint64_t>(code_offset)).U64(stack).U64(loc_var).U64(static_cast<uint64_t>(ret_size));
  b.U64(0).U64(0).U64(6);
  return Table(b);
}

void ImageBuilder::Directory(const std::vector<std::pair<std::string, uint64_t>>& entries) {
  Bytes b;
  // Names carry a length but no NUL here, unlike those of the global lists: "main" takes 8 + 4 + 8
  // = 20 bytes.
  for (const auto& [name, record] : entries) b.U64(name.size()).Text(name).U64(record);
  Set(kImageFuncDirAt, Table(b));
  Set(kImageFuncCountAt, entries.size());
}

uint64_t ImageBuilder::Build() { return Compose(16, false); }

uint64_t ImageBuilder::BuildOnPages() { return Compose(kPgPageSize, true); }

uint64_t ImageBuilder::Compose(uint64_t data_align, bool pages) {
#if defined(__aarch64__)
  // A64 instructions lie on 4-byte boundaries: the prefix ends on one.
  while ((16 * pairs_.size() + prefix_.size()) % 4 != 0) prefix_.U8(0);
#endif
  const uint64_t code_start = kImageHeaderBytes + 16 * pairs_.size() + prefix_.size();
  uint64_t data_off = code_start + code_.size();
  // Rounds up to the alignment: with 16, a code end at 413 puts the data at 416.
  data_off = (data_off + data_align - 1) / data_align * data_align;
  const uint64_t fix_off = data_off + (data_.size() + 7) / 8 * 8;
  // The 16 zero bytes at the end keep the block readable a little past an empty data part and fix
  // list.
  uint64_t total = fix_off + 8 * fixes_.size() + 16;
  uint8_t* image;
  if (pages) {
    total = (total + kPgPageSize - 1) / kPgPageSize * kPgPageSize + kPgPageSize;
    image = static_cast<uint8_t*>(PgMemoryAlloc(static_cast<int64_t>(total / kPgPageSize)));
  } else {
    image = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(total), 0));
  }
  std::memset(image, 0, total);

  // The header constants are byte offsets, hence the division by 8. These seven words replace
  // whatever Set stored there.
  header_[kImageInitPairsAt / 8] = pairs_.size();
  header_[kImageCodePrefixAt / 8] = prefix_.size();
  header_[kImageDataAt / 8] = data_off;
  header_[kImageDataSizeAt / 8] = data_.size();
  header_[kImageCodeSizeAt / 8] = code_.size();
  header_[kImageDataFixAt / 8] = fix_off;
  header_[kImageDataFixCountAt / 8] = fixes_.size();
  std::memcpy(image, header_, sizeof header_);
  uint64_t at = kImageHeaderBytes;
  for (const auto& [value, offset] : pairs_) {
    std::memcpy(image + at, &value, 8);
    std::memcpy(image + at + 8, &offset, 8);
    at += 16;
  }
  // An empty part has no bytes to copy (and its vector may have no storage).
  auto put = [image](uint64_t to, const void* from, size_t n) {
    if (n != 0) std::memcpy(image + to, from, n);
  };
  // After the pairs, `at` is the prefix start that Table counted its offsets from.
  put(at, prefix_.b.data(), prefix_.size());
  put(code_start, code_.b.data(), code_.size());
  put(data_off, data_.b.data(), data_.size());
  put(fix_off, fixes_.data(), 8 * fixes_.size());
  return reinterpret_cast<uint64_t>(image);
}

Bytes ClassEntryBuilder::Encode() const {
  Bytes b;
  b.U64(origin).U64(number).U64(sharing).Name16(name);
  // An entry of origin 2 ends after its name.
  if (origin == 2) return b;
  b.U64(instance_size);
  b.U64(0);                      // member types
  b.U64(0);                      // members
  b.U64(0).U64(0);               // class attributes
  b.U64(ctor).U64(ctor_stack);
  b.U64(dtor).U64(dtor_stack);
  b.U64(vtable).U64(vcount);
  b.U64(bases.size());
  for (size_t i = 0; i < bases.size(); ++i) {
    // The first base has no slot table, so base_tables runs one behind: bases {1, 1} with tables
    // {t} give 0, then t. A missing table also gives 0.
    const uint64_t table = i >= 1 && i - 1 < base_tables.size() ? base_tables[i - 1] : 0;
    b.U64(bases[i]).U64(0).U64(table);
  }
  b.U64(0);                      // parent table
  b.U64(0);                      // methods
  return b;
}

Bytes VirtualTable(const std::vector<int64_t>& entries) {
  Bytes b;
  for (int64_t e : entries) b.U64(static_cast<uint64_t>(e)).U64(0).U64(0);
  return b;
}

}  // namespace exec_test
