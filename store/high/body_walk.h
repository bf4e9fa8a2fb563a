// Private to store/: what the walks over stored object bodies share: the
// crossing of a body's data part in chunks, the per-thread working state
// and the small nodes that remember a body's "string" and "DATE" tails.
#pragma once

#include <cstdint>

#include "memory/pages.h"
#include "memory/str_blocks.h"
#include "store/high/hl_templates.h"
#include "store/high/ulmar_hl.h"

namespace zav::store_detail {

constexpr uint32_t kNoSlot = 0xFFFFFFFF;
// The bytes of a body's prefix: class id, revision and the reserved word.
constexpr uint32_t kBodyPrefixBytes = 12;
// Where in the scratch page the value blocks are built, after the chunk.
constexpr uint64_t kScratchValues = 4096;
constexpr uint64_t kScratchBytes = 16384;
constexpr uint32_t kFieldString = 16;
constexpr uint32_t kFieldDate = 17;
constexpr uint32_t kFieldCmprBin = 21;
constexpr uint32_t kFieldBBlok = 22;

inline bool IsTailField(uint32_t code) { return code == kFieldString || code == kFieldDate; }

// The size a field of the code takes in the data part; 0 for a code that
// is no field type.
inline uint32_t DataFieldSize(uint32_t code) {
  if (code == 0 || code >= kFieldTypeCount) return 0;
  const uint32_t s = kFieldTypeTable[code].Size;
  return s == kFieldNoSize ? 0 : s;
}

// The sub-object bodies of a body: one per parent class, then one per
// embedded template, in list order.
inline uint32_t SubBodies(const TemplateView& v) { return v.Counts[1] + v.Counts[2]; }
inline uint32_t SubBodyClass(const TemplateView& v, uint32_t i) {
  return i < v.Counts[1] ? ParentClass(v, i) : EmbeddedClass(v, i - v.Counts[1]);
}

// The thread's scratch page and node arena, made on first use.
inline bool EnsureWalkState() {
  if (ScratchPage == nullptr) ScratchPage = PgMemoryAlloc(1);
  if (NodeArena == nullptr) NodeArena = StrBlokAlloc();
  return ScratchPage != nullptr && NodeArena != nullptr;
}
inline uint8_t* Scratch() { return static_cast<uint8_t*>(ScratchPage); }

// The image slot of a field number in a map; kNoSlot past its offsets.
inline uint32_t SlotOf(const FieldMap* m, uint64_t field) {
  if (m == nullptr || m->Offsets == nullptr || field >= m->SlotCount) return kNoSlot;
  return m->Offsets[field];
}
// The data size a map gives object number k (0 past its sizes).
inline uint32_t SizeOf(const FieldMap* m, uint64_t k) {
  if (m == nullptr || m->Sizes == nullptr || k > m->EmbeddedCount) return 0;
  return m->Sizes[k];
}

// A tail of the body being walked, kept in the thread's node arena.
struct TailNode {
  uint32_t Length;
  uint32_t Slot;      // the image slot, or kNoSlot: the tail is skipped
  TailNode* Next;
};

// The tails of one body in field order. The first few nodes stand in the
// list itself, so that a body of a few strings leaves the thread's arena
// untouched (emptying the arena clears its whole first page).
class TailList {
 public:
  // The nodes that stand in the list itself.
  static constexpr uint32_t kInlineNodes = 8;
  TailList() = default;
  TailList(const TailList&) = delete;
  TailList& operator=(const TailList&) = delete;
  // A new node at the end; false when the arena has no room.
  bool Add(uint32_t length, uint32_t slot) {
    TailNode* n = nullptr;
    if (inline_ < kInlineNodes) {
      n = &own_[inline_++];
    } else {
      n = static_cast<TailNode*>(StrBlokAdd(static_cast<StrBlok*>(NodeArena), sizeof(TailNode)));
      if (n == nullptr) return false;
      arena_ = true;
    }
    n->Length = length;
    n->Slot = slot;
    n->Next = nullptr;
    if (last_ != nullptr) {
      last_->Next = n;
    } else {
      first_ = n;
    }
    last_ = n;
    return true;
  }
  TailNode* First() const { return first_; }
  bool Empty() const { return first_ == nullptr; }
  // Empties the arena when this list put nodes into it.
  void Clear() {
    if (arena_) StrBlokClear(static_cast<StrBlok*>(NodeArena));
    first_ = last_ = nullptr;
    inline_ = 0;
    arena_ = false;
  }

 private:
  TailNode own_[kInlineNodes];
  uint32_t inline_ = 0;
  bool arena_ = false;
  TailNode* first_ = nullptr;
  TailNode* last_ = nullptr;
};

// The crossing of a data part of `size` bytes in chunks of 100 bytes: a
// field never crosses a chunk boundary, but starts the next chunk when
// the rest of the current one is too short for it.
class DataPart {
 public:
  explicit DataPart(uint32_t size) : size_(size) {}
  bool More() const { return pos_ < size_; }
  // The bytes of the chunk that starts at the chunk start.
  uint32_t ChunkLength() const {
    if (chunk_ >= size_) return 0;
    const uint32_t rest = size_ - chunk_;
    return rest < kDataChunkBytes ? rest : kDataChunkBytes;
  }
  // Places a field of s bytes; true when it opens the next chunk.
  bool Place(uint32_t s) {
    if ((pos_ - chunk_) + s <= kDataChunkBytes) return false;
    pos_ = chunk_ + kDataChunkBytes;
    chunk_ += kDataChunkBytes;
    return true;
  }
  // The field's place in the chunk.
  uint32_t InChunk() const { return pos_ - chunk_; }
  void Advance(uint32_t s) { pos_ += s; }

 private:
  uint32_t size_;
  uint32_t chunk_ = 0;
  uint32_t pos_ = 0;
};

inline uint32_t LoadU32(const uint8_t* at) {
  uint32_t v = 0;
  __builtin_memcpy(&v, at, 4);
  return v;
}
inline uint16_t LoadU16(const uint8_t* at) {
  uint16_t v = 0;
  __builtin_memcpy(&v, at, 2);
  return v;
}
inline uint64_t LoadU64(const uint8_t* at) {
  uint64_t v = 0;
  __builtin_memcpy(&v, at, 8);
  return v;
}

}  // namespace zav::store_detail
