// The keyword filter: whether a word can be a keyword of a record before
// its bucket's chain is walked.
//
// A chain holds the keywords of every parser registered on the record,
// newest first, and a word that is no keyword (most names) walked it to
// the end. The filter has one bit per hash of a keyword's first byte,
// second byte and length, set for every keyword linked in the record's
// chains; a word whose bit is clear matches no node, whatever its owner.
// Bits are never cleared: a keyword unlinked leaves its bit, so the filter
// only ever says "maybe" too often. Filters are kept per thread for the
// last few records scanned, built from the chains on first use, and kept
// up to date by the registrations this thread makes; a registration on
// another thread (a record made there) makes them be built again.
#include <atomic>

#include "parse/detail/syntax_internal.h"

namespace zav {

namespace {

constexpr uint64_t kFilterBits = 4096;  // a power of two
constexpr uint64_t kFilterWords = kFilterBits / 64;
constexpr int kFilterRecords = 4;

struct KeywordFilter {
  const TSyntax* record;  // null: a free entry
  uint64_t version;       // g_KeywordVersion when the bits last covered every keyword
  uint64_t bits[kFilterWords];
};

// Counts every keyword linked into any record's chains.
std::atomic<uint64_t> g_KeywordVersion{1};

thread_local KeywordFilter t_Filters[kFilterRecords];
thread_local int t_NextFilter = 0;
thread_local KeywordFilter* t_LastFilter = nullptr;  // the one asked last

inline uint64_t FilterBit(uint8_t first, uint8_t second, uint64_t length) {
  const uint32_t key = static_cast<uint32_t>(first) | static_cast<uint32_t>(second) << 8 |
                       static_cast<uint32_t>(length & 0xFFFF) << 16;
  return static_cast<uint32_t>(key * 0x9E3779B1u) >> (32 - 12);
}
static_assert(kFilterBits == uint64_t{1} << 12);

inline uint64_t NodeBit(const IrpNode* node) {
  const uint64_t n = static_cast<uint64_t>(node->keywordLength);
  const auto* text = reinterpret_cast<const uint8_t*>(node->keywordText);
  return FilterBit(text[0], n >= 2 ? text[1] : 0, n);
}

inline void SetBit(KeywordFilter& f, uint64_t bit) { f.bits[bit / 64] |= uint64_t{1} << (bit % 64); }

void Build(KeywordFilter& f, const TSyntax* record, uint64_t version) {
  f.record = record;
  f.version = version;
  for (uint64_t& w : f.bits) w = 0;
  for (const KeywordBucket& b : record->buckets) {
    for (const IrpNode* node = b.head; node != nullptr; node = node->nextNode) {
      if (node->keywordText != nullptr && node->keywordLength >= 1) SetBit(f, NodeBit(node));
    }
  }
}

KeywordFilter& FilterOf(const TSyntax* record) {
  const uint64_t version = g_KeywordVersion.load(std::memory_order_relaxed);
  KeywordFilter* last = t_LastFilter;
  if (last != nullptr && last->record == record && last->version == version) return *last;
  for (KeywordFilter& f : t_Filters) {
    if (f.record == record) {
      if (f.version != version) Build(f, record, version);
      t_LastFilter = &f;
      return f;
    }
  }
  KeywordFilter& f = t_Filters[t_NextFilter];
  t_NextFilter = (t_NextFilter + 1) % kFilterRecords;
  Build(f, record, version);
  t_LastFilter = &f;
  return f;
}

}  // namespace

void NoteKeyword(TSyntax* record, KeywordBucket& bucket, const IrpNode* node) {
  NoteBucketLength(bucket, static_cast<uint64_t>(node->keywordLength));
  const uint64_t before = g_KeywordVersion.fetch_add(1, std::memory_order_relaxed);
  // Filters that covered every keyword until now still do after this one
  // (the record's own takes its bit); any other is built again when used.
  for (KeywordFilter& f : t_Filters) {
    if (f.record == nullptr || f.version != before) continue;
    if (f.record == record && node->keywordLength >= 1) SetBit(f, NodeBit(node));
    f.version = before + 1;
  }
}

bool KeywordMayMatch(const TSyntax* record, const char* word, uint64_t n) {
  if (n == 0) return true;
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  const uint64_t bit = FilterBit(w[0], n >= 2 ? w[1] : 0, n);
  const KeywordFilter& f = FilterOf(record);
  return (f.bits[bit / 64] & (uint64_t{1} << (bit % 64))) != 0;
}

}  // namespace zav
