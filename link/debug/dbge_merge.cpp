// The merge of the inputs' DBGE sections into the section of a linked SBIN.
//
// Every input section is checked before a byte of it is used: its start
// from the input header must lie inside the image, and every table of a
// version-2 section (every record walk of a version-1 one) must end inside
// the section. Names are read from an input pool only up to its end. The
// work tables are page blocks that start with room for 256 rows and double
// when full; the whole section is gathered in them before the first write,
// so a table that cannot be had or grown ends the merge with nothing
// written rather than with a section that silently lacks rows.
#include "link/debug/dbge_merge.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "link/debug/dbge.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"

namespace zav::link {
namespace {

static_assert(std::endian::native == std::endian::little,
              "work-table keys are read as little-endian words");

constexpr uintptr_t kPointerFloor = 4096;
bool Present(const void* p) { return reinterpret_cast<uintptr_t>(p) >= kPointerFloor; }

uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

// A variable row names its function in 16 bits.
constexpr int64_t kFuncIndexLimit = 0xFFFF;
// Offsets and sizes inside a section are 32-bit.
constexpr uint64_t kOffsetLimit = 0xFFFFFFFF;
// Work tables start with room for this many rows.
constexpr uint64_t kFirstRows = 256;

// The old record stream: named records (kind 10) carry a 50-byte head, a
// text and one more byte, their function's start at 32 and end at 40;
// every other record is 40 bytes with its code offset at 32.
constexpr uint64_t kV1StartAt = 32;
constexpr uint64_t kV1EndAt = 40;

// A growable table of fixed-size rows (or of bytes, with a stride of 1),
// on one page block. Once an append has failed the table stays failed.
class Table {
 public:
  explicit Table(uint64_t stride) : stride_(stride) {}
  ~Table() { LinkFree(bytes_); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Room for n more bytes at the end; null when the block cannot grow.
  uint8_t* Extend(uint64_t n) {
    if (failed_) return nullptr;
    if (n > capacity_ - used_) {
      uint64_t want = capacity_ != 0 ? capacity_ : kFirstRows * stride_;
      while (want - used_ < n) {
        if (want > (~uint64_t{0} >> 1)) return Fail();
        want *= 2;
      }
      void* grown = LinkRealloc(bytes_, want);
      if (grown == nullptr) return Fail();
      bytes_ = static_cast<uint8_t*>(grown);
      capacity_ = want;
    }
    uint8_t* at = bytes_ + used_;
    used_ += n;
    return at;
  }
  uint8_t* NextRow() { return Extend(stride_); }
  uint8_t* bytes() const { return bytes_; }
  uint64_t used() const { return used_; }
  uint64_t rows() const { return used_ / stride_; }
  bool failed() const { return failed_; }
  // Stable, by the u32 at keyOff; false when the sort's buffer cannot be had.
  bool Sort(uint64_t keyOff) { return DbgeSortRows(bytes_, rows(), stride_, keyOff); }

 private:
  uint8_t* Fail() {
    failed_ = true;
    return nullptr;
  }
  uint64_t stride_;
  uint8_t* bytes_ = nullptr;
  uint64_t used_ = 0;
  uint64_t capacity_ = 0;
  bool failed_ = false;
};

// The new string pool: each name appended with its own terminator, none
// shared unless the caller reuses an offset.
class Pool {
 public:
  // The offset of the appended copy; 0 once the pool has failed (the merge
  // is then abandoned).
  uint32_t Add(std::string_view s) {
    const uint64_t at = bytes_.used();
    if (at + s.size() + 1 > kOffsetLimit) {
      tooLarge_ = true;
      return 0;
    }
    uint8_t* p = bytes_.Extend(s.size() + 1);
    if (p == nullptr) return 0;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return static_cast<uint32_t>(at);
  }
  bool ok() const { return !bytes_.failed() && !tooLarge_; }
  const Table& bytes() const { return bytes_; }

 private:
  Table bytes_{1};
  bool tooLarge_ = false;
};

// A source name of an input function row: its rebased start (the sort key)
// and the name in the input's pool. The pointer tells inputs' names apart.
struct SourceEntry {
  uint32_t start;
  uint32_t length;
  const uint8_t* name;
};
static_assert(sizeof(SourceEntry) == 16 && offsetof(SourceEntry, start) == 0);

// A variable row of an input, rebased, its name in the input's pool.
struct VarEntry {
  uint32_t funcStart;
  uint32_t funcEnd;  // 0: none
  uint32_t frameOff;
  uint32_t length;
  const uint8_t* name;
  uint8_t kind;
  uint8_t typeClass;
};

// The DBGE section at the end of one input, located and checked.
struct InputSection {
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
};

// The bytes after the string table of an input that carries the debug
// flag; none when the header does not describe a part of the image.
InputSection Locate(const DbgeMergeInputs& link, uint64_t i) {
  const uint8_t* image = link.moduleImages[i];
  const uint64_t size = link.moduleImageSizes[i];
  SbinHeader h{};
  if (!Present(image) || !DecodeSbinHeader(image, size, &h)) return {};
  if ((h.flags & kSbinFlagDebug) == 0) return {};
  // Sizes no larger than the image keep the sum of the parts from wrapping.
  if (h.codeSize > size || h.dataSize > size) return {};
  const uint64_t at = SbinPartOffsets(h).debug;
  if (at > size) return {};
  return InputSection{image + at, size - at};
}

// A version-2 section whose four tables all lie inside its bytes.
bool ReadV2(const InputSection& s, DbgeHeader* h) {
  if (!DecodeDbgeHeader(s.bytes, s.length, h)) return false;
  const auto inside = [&](uint64_t off, uint64_t bytes) { return off <= s.length && bytes <= s.length - off; };
  return inside(h->lineOff, kDbgeLineRowBytes * h->lineCount) &&
         inside(h->funcOff, kDbgeFuncRowBytes * h->funcCount) &&
         inside(h->varOff, kDbgeVarRowBytes * h->varCount) && inside(h->poolOff, h->poolSize);
}

// A version-1 section whose name lies inside its bytes: where its records
// start and how many of the bytes they claim the section holds.
struct V1Records {
  const uint8_t* bytes;
  uint64_t length;
};
bool ReadV1(const InputSection& s, V1Records* r) {
  if (s.bytes == nullptr || s.length < kDbgeV1HeaderBytes) return false;
  if (SbinGet32(s.bytes, 0) != kDbgeMagic || SbinGet32(s.bytes, 4) != kDbgeOldVersion) return false;
  const uint64_t claimed = SbinGet32(s.bytes, 8);
  const uint64_t nameLen = SbinGet32(s.bytes, 12);
  if (nameLen > s.length - kDbgeV1HeaderBytes) return false;
  const uint64_t left = s.length - kDbgeV1HeaderBytes - nameLen;
  *r = V1Records{s.bytes + kDbgeV1HeaderBytes + nameLen, claimed < left ? claimed : left};
  return true;
}

// The string at a pool offset, cut at the pool's end; empty beyond it.
std::string_view PoolName(const uint8_t* pool, uint64_t poolSize, uint32_t off, const uint8_t** at) {
  *at = pool + (off < poolSize ? off : poolSize);
  if (off >= poolSize) return {};
  const void* nul = std::memchr(pool + off, 0, poolSize - off);
  const uint64_t n = nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - (pool + off))
                                    : poolSize - off;
  return {reinterpret_cast<const char*>(pool + off), n};
}

bool Put(int64_t out, const void* bytes, uint64_t n) { return LinkFWrite(bytes, 1, n, out) == n; }

// The linked header flagged and written again; the section's length, or
// the write failure.
int64_t Finish(int64_t out, SbinHeader* linkedHeader, uint64_t appended) {
  if (MarkSbinDebugSection(out, linkedHeader) < 0) return kDbgeMergeWriteFailed;
  return static_cast<int64_t>(appended);
}

// ---- Version 2 ----------------------------------------------------------------------------

int64_t MergeV2(const DbgeMergeInputs& link, const char* outputPath, int64_t out,
                SbinHeader* linkedHeader) {
  Table lines(kDbgeLineRowBytes);
  Table sources(sizeof(SourceEntry));
  Table vars(sizeof(VarEntry));
  Table funcRows(kDbgeFuncRowBytes);
  Table varRows(kDbgeVarRowBytes);
  Pool pool;

  // 1 to 3. The inputs' lines, named function starts and variables, rebased.
  for (uint64_t i = 0; i < link.inputCount; ++i) {
    const InputSection s = Locate(link, i);
    DbgeHeader h{};
    if (s.bytes == nullptr || !ReadV2(s, &h)) continue;
    const uint32_t base = Low32(link.moduleCodeOffset[i]);
    const uint8_t* poolBytes = s.bytes + h.poolOff;
    for (uint32_t k = 0; k < h.lineCount; ++k) {
      DbgeLineRow r = DecodeDbgeLineRow(s.bytes + h.lineOff + kDbgeLineRowBytes * k);
      uint8_t* row = lines.NextRow();
      if (row == nullptr) return kDbgeMergeNotMade;
      EncodeDbgeLineRow(DbgeLineRow{r.codeOff + base, r.line, 0}, row);
    }
    for (uint32_t k = 0; k < h.funcCount; ++k) {
      const DbgeFuncRow r = DecodeDbgeFuncRow(s.bytes + h.funcOff + kDbgeFuncRowBytes * k);
      if (r.srcOff == 0) continue;  // no source name to hand on
      SourceEntry e{r.start + base, 0, nullptr};
      e.length = static_cast<uint32_t>(PoolName(poolBytes, h.poolSize, r.srcOff, &e.name).size());
      uint8_t* row = sources.NextRow();
      if (row == nullptr) return kDbgeMergeNotMade;
      std::memcpy(row, &e, sizeof e);
    }
    for (uint32_t k = 0; k < h.varCount; ++k) {
      const DbgeVarRow r = DecodeDbgeVarRow(s.bytes + h.varOff + kDbgeVarRowBytes * k);
      VarEntry e{r.funcStart + base, r.funcEnd != 0 ? r.funcEnd + base : 0, r.frameOff, 0, nullptr,
                 r.kind, r.typeClass};
      e.length = static_cast<uint32_t>(PoolName(poolBytes, h.poolSize, r.nameOff, &e.name).size());
      uint8_t* row = vars.NextRow();
      if (row == nullptr) return kDbgeMergeNotMade;
      std::memcpy(row, &e, sizeof e);
    }
  }
  if (!lines.Sort(offsetof(DbgeLineRow, codeOff)) || !sources.Sort(offsetof(SourceEntry, start)))
    return kDbgeMergeNotMade;

  // 4. The pool starts with the output path; the current source name is
  // the one last appended, shared while consecutive rows resolve to it.
  (void)pool.Add(outputPath);
  uint32_t currentOff = 0;
  const uint8_t* currentName = nullptr;

  // 5. A function row per linked code function.
  const auto* entries = reinterpret_cast<const SourceEntry*>(sources.bytes());
  const uint32_t strtabSize = Low32(link.strtabSize < kOffsetLimit ? link.strtabSize : kOffsetLimit);
  for (uint64_t k = 0; k < link.symbolTotal; ++k) {
    const SbinSymbol& sym = link.symbols[k];
    if (sym.kind != kSbinKindFunction || sym.section != kSbinSectionCode) continue;
    DbgeFuncRow row{};
    row.nameOff = pool.Add(SbinName(link.strtab, strtabSize, sym.name));
    row.start = Low32(sym.value);
    row.size = Low32(sym.size);
    const int64_t at = DbgeFindFloor(sources.bytes(), sources.rows(), sizeof(SourceEntry),
                                     offsetof(SourceEntry, start), row.start);
    if (at >= 0 && entries[at].start == sym.value) {
      if (entries[at].name != currentName) {
        currentOff = pool.Add({reinterpret_cast<const char*>(entries[at].name), entries[at].length});
        currentName = entries[at].name;
      }
      row.srcOff = currentOff;
    }
    uint8_t* dst = funcRows.NextRow();
    if (dst == nullptr) return kDbgeMergeNotMade;
    EncodeDbgeFuncRow(row, dst);
  }
  if (!funcRows.Sort(offsetof(DbgeFuncRow, start))) return kDbgeMergeNotMade;

  // 6. Each input variable on the linked function row at or below its
  // function's start.
  const auto* varEntries = reinterpret_cast<const VarEntry*>(vars.bytes());
  for (uint64_t k = 0; k < vars.rows(); ++k) {
    const VarEntry& e = varEntries[k];
    const int64_t at = DbgeFindFloor(funcRows.bytes(), funcRows.rows(), kDbgeFuncRowBytes,
                                     offsetof(DbgeFuncRow, start), e.funcStart);
    if (at < 0 || at > kFuncIndexLimit) continue;
    DbgeVarRow row{};
    row.nameOff = pool.Add({reinterpret_cast<const char*>(e.name), e.length});
    row.kind = e.kind;
    row.typeClass = e.typeClass;
    row.funcIndex = static_cast<uint16_t>(at);
    row.frameOff = e.frameOff;
    row.funcStart = e.funcStart;
    row.funcEnd = e.funcEnd;
    uint8_t* dst = varRows.NextRow();
    if (dst == nullptr) return kDbgeMergeNotMade;
    EncodeDbgeVarRow(row, dst);
  }
  if (!pool.ok()) return kDbgeMergeNotMade;

  // 7. The header; every offset must fit its 32 bits.
  const uint64_t funcOff = kDbgeHeaderBytes + lines.used();
  const uint64_t varOff = funcOff + funcRows.used();
  const uint64_t poolOff = varOff + varRows.used();
  const uint64_t total = poolOff + pool.bytes().used();
  if (total > kOffsetLimit) return kDbgeMergeNotMade;
  DbgeHeader h{kDbgeMagic,
               kDbgeVersion,
               static_cast<uint32_t>(kDbgeHeaderBytes),
               static_cast<uint32_t>(lines.rows()),
               static_cast<uint32_t>(funcOff),
               static_cast<uint32_t>(funcRows.rows()),
               static_cast<uint32_t>(varOff),
               static_cast<uint32_t>(varRows.rows()),
               static_cast<uint32_t>(poolOff),
               static_cast<uint32_t>(pool.bytes().used())};
  uint8_t head[kDbgeHeaderBytes];
  EncodeDbgeHeader(h, head);

  // 8, 9. The parts in order, then the flagged header; the tables go with
  // their owners.
  const bool written = Put(out, head, sizeof head) && Put(out, lines.bytes(), lines.used()) &&
                       Put(out, funcRows.bytes(), funcRows.used()) &&
                       Put(out, varRows.bytes(), varRows.used()) &&
                       Put(out, pool.bytes().bytes(), pool.bytes().used());
  if (!written) return kDbgeMergeWriteFailed;
  return Finish(out, linkedHeader, total);
}

// ---- Version 1 ----------------------------------------------------------------------------

// Walks an old record stream the way the merge copies it: each whole
// record in turn, the walk ending at the first one cut off. visit (record,
// bytes, named) is called for each.
template <typename Visit>
bool WalkV1(const V1Records& r, Visit visit) {
  for (uint64_t pos = 0; pos < r.length;) {
    const uint8_t* rec = r.bytes + pos;
    const uint64_t left = r.length - pos;
    uint64_t size;
    bool named = false;
    if (left >= 8 && SbinGet32(rec, 0) == kDgGlobalRecord) {
      if (left < kDgNamedHead) break;
      size = kDgNamedHead + (rec[kDgNamedTextLenAt] | rec[kDgNamedTextLenAt + 1] << 8) + 1;
      named = true;
    } else {
      size = kDgStatementBytes;
    }
    if (size > left) break;
    if (!visit(rec, size, named)) return false;
    pos += size;
  }
  return true;
}

// Writes through a small buffer so that records go out in few writes.
class Staged {
 public:
  explicit Staged(int64_t out) : out_(out) {}
  bool Add(const void* bytes, uint64_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
      if (used_ == sizeof buffer_ && !Flush()) return false;
      const uint64_t take = n < sizeof buffer_ - used_ ? n : sizeof buffer_ - used_;
      std::memcpy(buffer_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
    }
    return true;
  }
  bool Flush() {
    const bool ok = Put(out_, buffer_, used_);
    used_ = 0;
    return ok;
  }

 private:
  int64_t out_;
  uint8_t buffer_[16384];
  uint64_t used_ = 0;
};

void AddTo64(uint8_t* bytes, uint64_t at, uint64_t base) { SbinPut64(bytes, at, SbinGet64(bytes, at) + base); }

int64_t MergeV1(const DbgeMergeInputs& link, const char* outputPath, int64_t out,
                SbinHeader* linkedHeader) {
  // The size field holds exactly the bytes the walks below copy.
  uint64_t recordBytes = 0;
  for (uint64_t i = 0; i < link.inputCount; ++i) {
    V1Records r{};
    if (!ReadV1(Locate(link, i), &r)) continue;
    (void)WalkV1(r, [&](const uint8_t*, uint64_t size, bool) {
      recordBytes += size;
      return true;
    });
  }
  const uint64_t nameLen = std::strlen(outputPath) + 1;
  if (recordBytes > kOffsetLimit || nameLen > kOffsetLimit) return kDbgeMergeNotMade;

  Staged staged(out);
  uint8_t head[kDbgeV1HeaderBytes];
  SbinPut32(head, 0, kDbgeMagic);
  SbinPut32(head, 4, kDbgeOldVersion);
  SbinPut32(head, 8, recordBytes);
  SbinPut32(head, 12, nameLen);
  bool ok = staged.Add(head, sizeof head) && staged.Add(outputPath, nameLen);
  for (uint64_t i = 0; ok && i < link.inputCount; ++i) {
    V1Records r{};
    if (!ReadV1(Locate(link, i), &r)) continue;
    const uint64_t base = link.moduleCodeOffset[i];
    ok = WalkV1(r, [&](const uint8_t* rec, uint64_t size, bool named) {
      uint8_t copy[kDgNamedHead];
      const uint64_t headBytes = named ? kDgNamedHead : kDgStatementBytes;
      std::memcpy(copy, rec, headBytes);
      AddTo64(copy, kV1StartAt, base);
      if (named) AddTo64(copy, kV1EndAt, base);
      return staged.Add(copy, headBytes) && staged.Add(rec + headBytes, size - headBytes);
    });
  }
  if (!ok || !staged.Flush()) return kDbgeMergeWriteFailed;
  return Finish(out, linkedHeader, kDbgeV1HeaderBytes + nameLen + recordBytes);
}

}  // namespace

int64_t MergeDbgeSections(const DbgeMergeInputs& link, int64_t out, SbinHeader* linkedHeader) {
  if (!Present(link.moduleImages) || !Present(link.moduleImageSizes) ||
      !Present(link.moduleCodeOffset)) {
    return 0;
  }
  // The first input whose section is well formed decides the form.
  bool v2 = false;
  bool found = false;
  for (uint64_t i = 0; i < link.inputCount && !found; ++i) {
    const InputSection s = Locate(link, i);
    if (s.bytes == nullptr) continue;
    DbgeHeader h{};
    V1Records r{};
    v2 = ReadV2(s, &h);
    found = v2 || ReadV1(s, &r);
  }
  if (!found) return 0;
  if (linkedHeader == nullptr) return kDbgeMergeWriteFailed;
  DbgeMergeInputs checked = link;
  if (!Present(checked.symbols)) checked.symbolTotal = 0;
  if (!Present(checked.strtab)) checked.strtab = nullptr;
  const char* path = Present(link.outputPath) ? link.outputPath : "";
  return v2 ? MergeV2(checked, path, out, linkedHeader) : MergeV1(checked, path, out, linkedHeader);
}

}  // namespace zav::link
