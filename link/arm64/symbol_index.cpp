// The symbol index of an SBIN image: a bucket array over the FNV-1a hash
// of base names and a next array of chains that hold symbol indices in
// ascending order, so a walk meets lower-numbered symbols first. Both live
// in LinkBlocks from one build to the next.
#include "link/arm64/symbol_index.h"

#include "link/arm64/arm64_code.h"
#include "link/link_io.h"
#include "link/sbin_format.h"

namespace zav::link {
namespace {

constexpr uint64_t kStringsSizeField = 52;  // header u32: the string table's size
constexpr uint32_t kFirstBucketCount = 16;
// Buckets are a power of two of u32; a table needing more is searched linearly.
constexpr uint64_t kLargestBucketCount = uint64_t{1} << 31;
constexpr uint32_t kFnvBasis = 0x811C9DC5;
constexpr uint32_t kFnvPrime = 16777619;
constexpr uint32_t kImportFlagsField = 8;
constexpr uint32_t kImportSiteField = 12;

struct LinkSymbolIndex {
  const uint8_t* imageBase;
  uint64_t symbolOffset;
  uint64_t stringOffset;
  uint32_t symbolCount;
  uint32_t bucketMask;
  int64_t* buckets;
  int64_t* next;
};

LinkSymbolIndex g_index{};

struct Table {
  const uint8_t* image;
  uint64_t symbols;
  uint64_t strings;
};

const uint8_t* Record(const Table& t, uint64_t i) { return t.image + t.symbols + kSbinSymbolBytes * i; }

bool IsCodeFunction(const uint8_t* r) { return LinkGet32(r + 4) == kSbinKindFunction && LinkGet32(r + 12) == 0; }

const char* NameOf(const Table& t, const uint8_t* r) {
  return LinkImageName(t.image, t.strings, LinkGet32(r));
}

uint64_t SizeOf(const uint8_t* r) { return uint64_t{LinkGet32(r + 24)} | (uint64_t{LinkGet32(r + 28)} << 32); }
int64_t ValueOf(const uint8_t* r) {
  return static_cast<int64_t>(uint64_t{LinkGet32(r + 16)} | (uint64_t{LinkGet32(r + 20)} << 32));
}

Table TableOf(const uint8_t* image, uint64_t symbolOffset, uint64_t stringOffset) {
  return Table{image, static_cast<uint32_t>(symbolOffset), static_cast<uint32_t>(stringOffset)};
}

}  // namespace

const char* LinkImageName(const uint8_t* image, uint64_t stringOffset, uint32_t offset) {
  const uint32_t size = LinkGet32(image + kStringsSizeField);
  const auto* s = reinterpret_cast<const char*>(image + stringOffset);
  for (uint32_t i = offset; i < size; ++i) {
    if (s[i] == 0) return s + offset;
  }
  return "";
}

uint32_t LinkFnv1a32(const void* bytes, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t h = kFnvBasis;
  for (uint64_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}

uint64_t SymbolBaseLength(const char* name) {
  const char* at = LinkStrStr(name, "$$");
  return at != nullptr ? static_cast<uint64_t>(at - name) : LinkStrLen(name);
}

int64_t LinkNameEquals(const char* a, uint64_t lengthA, const char* b, uint64_t lengthB) {
  return lengthA == lengthB && LinkStrNCmp(a, b, lengthA) == 0 ? 1 : 0;
}

int64_t LinkBuildSymbolIndex(const uint8_t* image, uint64_t symbolOffset, uint64_t stringOffset,
                             uint64_t symbolCount) {
  const auto count = static_cast<uint32_t>(symbolCount);
  const uint64_t wanted = 2 * uint64_t{count} + 2;
  uint64_t buckets = kFirstBucketCount;
  while (buckets < wanted && buckets < kLargestBucketCount) buckets *= 2;
  LinkFree(g_index.buckets);
  LinkFree(g_index.next);
  g_index.buckets = nullptr;
  g_index.next = nullptr;
  if (buckets < wanted) {
    g_index.imageBase = nullptr;
    return 0;
  }
  g_index.buckets = static_cast<int64_t*>(LinkCalloc(buckets, 8));
  g_index.next = static_cast<int64_t*>(LinkCalloc(uint64_t{count} + 1, 8));
  if (g_index.buckets == nullptr || g_index.next == nullptr) {
    g_index.imageBase = nullptr;
    return 0;
  }
  const auto mask = static_cast<uint32_t>(buckets - 1);
  for (uint64_t b = 0; b < buckets; ++b) g_index.buckets[b] = -1;
  const Table t = TableOf(image, symbolOffset, stringOffset);
  // From the top down, so every chain ends up in ascending index order.
  for (uint64_t i = count; i-- > 0;) {
    g_index.next[i] = -1;
    const uint8_t* r = Record(t, i);
    if (!IsCodeFunction(r)) continue;
    const char* name = NameOf(t, r);
    const uint32_t bucket = LinkFnv1a32(name, SymbolBaseLength(name)) & mask;
    g_index.next[i] = g_index.buckets[bucket];
    g_index.buckets[bucket] = static_cast<int64_t>(i);
  }
  g_index.imageBase = image;
  g_index.symbolOffset = symbolOffset;
  g_index.stringOffset = stringOffset;
  g_index.symbolCount = count;
  g_index.bucketMask = mask;
  return 1;
}

int64_t LinkFindSymbol(const uint8_t* image, uint64_t symbolOffset, uint64_t stringOffset, uint64_t symbolCount,
                       const char* name, uint64_t nameLength) {
  const auto count = static_cast<uint32_t>(symbolCount);
  auto current = [&] {
    return g_index.imageBase == image && image != nullptr && g_index.symbolCount == count &&
           g_index.symbolOffset == symbolOffset && g_index.stringOffset == stringOffset;
  };
  if (!current()) (void)LinkBuildSymbolIndex(image, symbolOffset, stringOffset, count);
  const Table t = TableOf(image, symbolOffset, stringOffset);
  const uint64_t queryBase = SymbolBaseLength(name) < nameLength ? SymbolBaseLength(name) : nameLength;
  int64_t bestValue = -1;
  uint64_t bestSize = 0;
  const bool indexed = current();
  int64_t i = indexed ? g_index.buckets[LinkFnv1a32(name, queryBase) & g_index.bucketMask] : 0;
  while (indexed ? i >= 0 : i < static_cast<int64_t>(count)) {
    const uint8_t* r = Record(t, static_cast<uint64_t>(i));
    const int64_t following = indexed ? g_index.next[i] : i + 1;
    if (IsCodeFunction(r)) {
      const char* s = NameOf(t, r);
      if (LinkStrLen(s) == nameLength && LinkStrNCmp(s, name, nameLength) == 0) return ValueOf(r);
      if (LinkNameEquals(s, SymbolBaseLength(s), name, queryBase) != 0 && (bestValue < 0 || SizeOf(r) > bestSize)) {
        bestValue = ValueOf(r);
        bestSize = SizeOf(r);
      }
    }
    i = following;
  }
  return bestValue;
}

int64_t IsAdrpImportSite(const uint8_t* record, const uint8_t* code, uint64_t codeSize) {
  if ((LinkGet32(record + kImportFlagsField) & kImportAddress) != 0) return 1;
  const uint64_t site = LinkGet32(record + kImportSiteField);
  if (site + 8 > codeSize || site % 4 != 0) return 0;
  return (LinkGet32(code + site) & 0x9F000000) == 0x90000000 ? 1 : 0;  // adrp
}

// Unlike the ADRP test, it checks the record's kind byte: a function import
// with no flag in the high byte.
int64_t IsBlImportSite(const uint8_t* record, const uint8_t* code, uint64_t codeSize) {
  const uint32_t flags = LinkGet32(record + kImportFlagsField);
  if ((flags & kImportPcrel) != 0) return 1;
  if ((flags & kImportKindMask) != kSbinKindFunction || (flags & 0xFF000000) != 0) return 0;
  const uint64_t site = LinkGet32(record + kImportSiteField);
  if (site + 4 > static_cast<uint32_t>(codeSize) || site % 4 != 0) return 0;
  return (LinkGet32(code + site) & 0xFC000000) == 0x94000000 ? 1 : 0;  // bl
}

void LinkDropSymbolIndex() {
  LinkFree(g_index.buckets);
  LinkFree(g_index.next);
  g_index = LinkSymbolIndex{};
}

LinkSymbolIndexView LinkSymbolIndexState() {
  return LinkSymbolIndexView{g_index.imageBase, g_index.symbolCount, g_index.bucketMask + 1};
}

}  // namespace zav::link
