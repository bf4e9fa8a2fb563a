// The DBGE debug section: its byte codecs, the row sort and search that its
// writers and readers share, and the writer that builds a section from the
// compiler's record stream and an object's symbols.
//
// The writer works in one pass over the stream into work tables sized from
// the stream's length (no record is shorter than 40 bytes, no named one
// shorter than 51), sorts them stably, and sizes the pool once at its final
// bound. Every text it copies into the pool is cut at its first zero byte
// within the record's text length and given its own terminator, so a name
// that the compiler cut short still ends inside the pool.
#include "link/debug/dbge.h"

#include <cstring>

#include "link/sbin_bytes.h"
#include "memory/heaps.h"
#include "platform/files.h"

namespace zav::link {
namespace {

// The compiler's type codes as the variable records carry them.
constexpr uint64_t kTypeFloat = 4;     // a 64-bit double
constexpr uint64_t kTypeInt64 = 5;
constexpr uint64_t kTypeInt = 6;
constexpr uint64_t kTypeVariant = 8;
constexpr uint64_t kTypeObject = 10;
constexpr uint64_t kTypeAddress = 18;  // a pointer without a declared level
constexpr uint64_t kTypeByte = 257;
constexpr uint64_t kTypeWord = 258;
constexpr uint64_t kTypeDword = 259;
constexpr uint64_t kTypeQword = 260;
constexpr uint64_t kTypeCFloat = 261;
constexpr uint64_t kTypeCDouble = 262;
constexpr uint64_t kTypeChar = 513;
constexpr uint64_t kTypeSWord = 514;
constexpr uint64_t kTypeSDword = 515;
constexpr uint64_t kTypeSQword = 516;
constexpr uint64_t kTypePointer = 769;  // m_ptr
constexpr uint64_t kTypeClass = 772;

// Type classes of the variable rows.
enum : uint8_t {
  kClassOther = 0,
  kClassInt64 = 1,
  kClassQword = 2,
  kClassDword = 3,
  kClassInt32 = 4,
  kClassInt16 = 5,
  kClassInt8 = 6,
  kClassDouble = 7,
  kClassFloat = 8,
  kClassPointer = 9,
  kClassByteString = 10,
  kClassObject = 11,
  kClassVariant = 12,
};

// Statement records longer than the common 40 bytes.
constexpr uint32_t kDgLongStatement = 4;   // 64 bytes
constexpr uint32_t kDgMidStatement = 5;    // 48 bytes
constexpr uint64_t kDgLongStatementBytes = 64;
constexpr uint64_t kDgMidStatementBytes = 48;
constexpr uint64_t kDgNamedMinBytes = kDgNamedHead + 1;
constexpr uint64_t kDgFuncStartAt = 32;
constexpr uint64_t kDgFuncEndAt = 40;
constexpr uint64_t kDgVarTypeAt = 8;
constexpr uint64_t kDgVarLevelAt = 16;
constexpr uint64_t kDgVarFrameAt = 24;

// A variable row names its function in 16 bits.
constexpr int64_t kFuncIndexLimit = 0xFFFF;
// Pool offsets are 32-bit.
constexpr uint64_t kPoolLimit = 0xFFFFFFFF;
// The largest work table asked of the S heap, whose block totals are 32-bit
// (a larger request would end the process, not fail).
constexpr uint64_t kWorkTableLimit = 0xFFFF0000;

// A function record of the stream: where it starts, its source name in
// the record and, once placed, that name's pool offset. The start is the
// sort key at offset 0.
struct FuncSource {
  uint32_t start;
  uint32_t poolOff;
  const char* text;
  uint64_t textLen;
};
static_assert(sizeof(FuncSource) == 24 && offsetof(FuncSource, start) == 0);

// Pointers below the first page stand for absent records and names.
constexpr uintptr_t kPointerFloor = 4096;
bool Present(const void* p) { return reinterpret_cast<uintptr_t>(p) >= kPointerFloor; }

uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The text of a named record: textLen bytes from offset 50, cut at a zero
// byte among them.
uint64_t TextLength(const uint8_t* record, uint64_t textLen) {
  const void* nul = std::memchr(record + kDgNamedHead, 0, textLen);
  return nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - record - kDgNamedHead)
                        : textLen;
}

// The S-heap blocks of one writer call, released together.
class WorkTables {
 public:
  WorkTables() = default;
  WorkTables(const WorkTables&) = delete;
  WorkTables& operator=(const WorkTables&) = delete;
  ~WorkTables() {
    for (void* p : blocks_)
      if (p != nullptr) (void)FreeS(p);
  }
  // A zeroed block of n bytes (at least one), or null.
  uint8_t* Take(uint64_t n) {
    if (used_ == kSlots || n > kWorkTableLimit) return nullptr;
    void* p = AllocSFill(static_cast<int64_t>(n != 0 ? n : 1), 0);
    blocks_[used_++] = p;
    return static_cast<uint8_t*>(p);
  }

 private:
  static constexpr int kSlots = 8;
  void* blocks_[kSlots] = {};
  int used_ = 0;
};

// The string pool, filled up to the bound it was sized for.
struct Pool {
  uint8_t* bytes;
  uint64_t size;
  uint64_t capacity;

  // The offset of the bytes appended with their terminator.
  uint32_t Add(const char* text, uint64_t length) {
    const uint64_t at = size;
    if (at + length + 1 > capacity) return 0;  // the bound holds every text
    if (length != 0) std::memcpy(bytes + at, text, length);
    bytes[at + length] = 0;
    size += length + 1;
    return static_cast<uint32_t>(at);
  }
};

// One part of the section written whole through the link handle (the
// descriptor + 1), short writes continued; false when it failed or fell
// short.
bool WriteAll(int64_t out, const uint8_t* bytes, uint64_t n) {
  if (n == 0) return true;
  if (out <= 0 || out > INT32_MAX) return false;
  return platform_write_all(static_cast<int>(out - 1), bytes, n) == n;
}

// The name of a symbol as the object's string table holds it.
std::string_view SymbolName(const SbinSymbol& s, const uint8_t* strtab, uint64_t strtabSize) {
  const uint64_t size = strtabSize < kPoolLimit ? strtabSize : kPoolLimit;
  return SbinName(strtab, static_cast<uint32_t>(size), s.name);
}

bool IsCodeFunction(const SbinSymbol& s) {
  return s.kind == kSbinKindFunction && s.section == kSbinSectionCode;
}

}  // namespace

// ---- Codecs --------------------------------------------------------------------------

void EncodeDbgeHeader(const DbgeHeader& h, uint8_t* out) {
  SbinPut32(out, 0, h.magic);
  SbinPut32(out, 4, h.version);
  SbinPut32(out, 8, h.lineOff);
  SbinPut32(out, 12, h.lineCount);
  SbinPut32(out, 16, h.funcOff);
  SbinPut32(out, 20, h.funcCount);
  SbinPut32(out, 24, h.varOff);
  SbinPut32(out, 28, h.varCount);
  SbinPut32(out, 32, h.poolOff);
  SbinPut32(out, 36, h.poolSize);
}

void EncodeDbgeLineRow(const DbgeLineRow& r, uint8_t* out) {
  SbinPut32(out, 0, r.codeOff);
  SbinPut16(out, 4, r.line);
  SbinPut16(out, 6, r.pad);
}

void EncodeDbgeFuncRow(const DbgeFuncRow& r, uint8_t* out) {
  SbinPut32(out, 0, r.nameOff);
  SbinPut32(out, 4, r.start);
  SbinPut32(out, 8, r.size);
  SbinPut32(out, 12, r.reserved);
  SbinPut32(out, 16, r.srcOff);
}

void EncodeDbgeVarRow(const DbgeVarRow& r, uint8_t* out) {
  SbinPut32(out, 0, r.nameOff);
  out[4] = r.kind;
  out[5] = r.typeClass;
  SbinPut16(out, 6, r.funcIndex);
  SbinPut32(out, 8, r.frameOff);
  SbinPut32(out, 12, r.funcStart);
  SbinPut32(out, 16, r.funcEnd);
}

bool DecodeDbgeHeader(const uint8_t* bytes, size_t length, DbgeHeader* h) {
  if (bytes == nullptr || length < kDbgeHeaderBytes) return false;
  DbgeHeader d{};
  d.magic = SbinGet32(bytes, 0);
  d.version = SbinGet32(bytes, 4);
  d.lineOff = SbinGet32(bytes, 8);
  d.lineCount = SbinGet32(bytes, 12);
  d.funcOff = SbinGet32(bytes, 16);
  d.funcCount = SbinGet32(bytes, 20);
  d.varOff = SbinGet32(bytes, 24);
  d.varCount = SbinGet32(bytes, 28);
  d.poolOff = SbinGet32(bytes, 32);
  d.poolSize = SbinGet32(bytes, 36);
  if (d.magic != kDbgeMagic || d.version != kDbgeVersion) return false;
  if (d.lineOff > d.poolOff || d.funcOff > d.poolOff) return false;
  *h = d;
  return true;
}

DbgeLineRow DecodeDbgeLineRow(const uint8_t* in) {
  return DbgeLineRow{SbinGet32(in, 0), Get16(in + 4), Get16(in + 6)};
}

DbgeFuncRow DecodeDbgeFuncRow(const uint8_t* in) {
  return DbgeFuncRow{SbinGet32(in, 0), SbinGet32(in, 4), SbinGet32(in, 8), SbinGet32(in, 12),
                     SbinGet32(in, 16)};
}

DbgeVarRow DecodeDbgeVarRow(const uint8_t* in) {
  return DbgeVarRow{SbinGet32(in, 0), in[4],           in[5],           Get16(in + 6),
                    SbinGet32(in, 8), SbinGet32(in, 12), SbinGet32(in, 16)};
}

// ---- Rows ------------------------------------------------------------------------------

int64_t DbgeFindFloor(const uint8_t* rows, uint64_t count, uint64_t stride, uint64_t keyOff,
                      uint32_t value) {
  if (rows == nullptr || count == 0) return -1;
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(count) - 1;
  int64_t best = -1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (SbinGet32(rows, static_cast<uint64_t>(mid) * stride + keyOff) > value) {
      hi = mid - 1;
    } else {
      best = mid;
      lo = mid + 1;
    }
  }
  return best;
}

// Bottom-up merge: runs of width 1, 2, 4, ... merged pairwise from one
// buffer into the other, the left head taken while its key is at or below
// the right head's (which keeps equal keys in their order), the buffers
// swapping roles after each width.
bool DbgeSortRows(uint8_t* rows, uint64_t count, uint64_t stride, uint64_t keyOff) {
  if (count < 2) return true;
  if (rows == nullptr || stride < keyOff + 4 || count > kWorkTableLimit / stride) return false;
  const uint64_t bytes = count * stride;
  auto* scratch = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(bytes), 0));
  if (scratch == nullptr) return false;
  uint8_t* src = rows;
  uint8_t* dst = scratch;
  const auto key = [&](const uint8_t* b, uint64_t i) { return SbinGet32(b, i * stride + keyOff); };
  for (uint64_t width = 1; width < count; width *= 2) {
    for (uint64_t lo = 0; lo < count; lo += 2 * width) {
      const uint64_t mid = lo + width < count ? lo + width : count;
      const uint64_t hi = mid + width < count ? mid + width : count;
      uint64_t i = lo;
      uint64_t j = mid;
      for (uint64_t k = lo; k < hi; ++k) {
        const bool left = j >= hi || (i < mid && key(src, i) <= key(src, j));
        const uint64_t from = left ? i++ : j++;
        std::memcpy(dst + k * stride, src + from * stride, stride);
      }
    }
    uint8_t* t = src;
    src = dst;
    dst = t;
  }
  if (src != rows) std::memcpy(rows, src, bytes);
  (void)FreeS(scratch);
  return true;
}

uint8_t DbgeTypeClass(uint64_t typeCode, uint64_t levelAndPointee) {
  const uint64_t level = levelAndPointee >> 16;
  const uint64_t pointee = levelAndPointee & 0xFFFF;
  const bool pointer = level > 0 || typeCode == kTypePointer || typeCode == kTypeAddress;
  if (pointer) {
    const bool bytes = pointee == kTypeByte || pointee == kTypeChar || typeCode == kTypeByte ||
                       typeCode == kTypeChar;
    return level <= 1 && bytes ? kClassByteString : kClassPointer;
  }
  switch (typeCode) {
    case kTypeInt:
    case kTypeInt64:
    case kTypeSQword: return kClassInt64;
    case kTypeQword: return kClassQword;
    case kTypeDword: return kClassDword;
    case kTypeSDword: return kClassInt32;
    case kTypeWord:
    case kTypeSWord: return kClassInt16;
    case kTypeByte:
    case kTypeChar: return kClassInt8;
    case kTypeFloat:
    case kTypeCDouble: return kClassDouble;
    case kTypeCFloat: return kClassFloat;
    case kTypeObject:
    case kTypeClass: return kClassObject;
    case kTypeVariant: return kClassVariant;
    default: return kClassOther;
  }
}

int DbgeStrEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

// ---- The writer ------------------------------------------------------------------------

int64_t WriteDbgeSection(int64_t out, const uint8_t* records, uint64_t recordsLen,
                         const char* objectPath, uint64_t codeSize, const uint8_t* symbols,
                         uint64_t symbolCount, const uint8_t* strtab, uint64_t strtabSize) {
  if (!Present(records)) recordsLen = 0;
  if (!Present(symbols)) symbolCount = 0;
  if (!Present(strtab)) strtab = nullptr;
  const char* path = Present(objectPath) ? objectPath : "";

  // 1. The work tables, sized so that no record of the stream can miss one.
  WorkTables work;
  const uint64_t lineCap = recordsLen / kDgStatementBytes + 1;
  const uint64_t namedCap = recordsLen / kDgNamedMinBytes + 1;
  uint8_t* lines = work.Take(lineCap * kDbgeLineRowBytes);
  auto* funcs = reinterpret_cast<FuncSource*>(work.Take(namedCap * sizeof(FuncSource)));
  auto* vars = reinterpret_cast<const uint8_t**>(work.Take(namedCap * sizeof(uint8_t*)));
  if (lines == nullptr || funcs == nullptr || vars == nullptr) return 0;

  // 2. One walk from behind the leading word; a record cut off by the end
  // of the stream ends it.
  uint64_t lineCount = 0;
  uint64_t funcCount = 0;
  uint64_t varCount = 0;
  uint64_t varTextSum = 0;
  uint64_t funcTextSum = 0;
  for (uint64_t pos = kDgStreamLead; pos < recordsLen && recordsLen - pos >= 8;) {
    const uint8_t* r = records + pos;
    const uint64_t left = recordsLen - pos;
    const uint32_t kind = SbinGet32(r, 0);
    uint64_t size;
    if (kind == kDgGlobalRecord || kind == kDgFuncRecord || kind == kDgVarRecord) {
      if (left < kDgNamedHead) break;
      const uint64_t textLen = Get16(r + kDgNamedTextLenAt);
      size = kDgNamedHead + textLen + 1;
      if (size > left) break;
      if (kind == kDgFuncRecord && funcCount < namedCap) {
        FuncSource& f = funcs[funcCount++];
        f.start = Low32(SbinGet64(r, kDgFuncStartAt));
        f.text = reinterpret_cast<const char*>(r + kDgNamedHead);
        f.textLen = TextLength(r, textLen);
        funcTextSum += f.textLen + 1;
      } else if (kind == kDgVarRecord && varCount < namedCap) {
        vars[varCount++] = r;
        varTextSum += textLen + 1;
      }
    } else {
      size = kind == kDgLongStatement ? kDgLongStatementBytes
             : kind == kDgMidStatement ? kDgMidStatementBytes
                                       : kDgStatementBytes;
      if (size > left) break;
      const uint64_t codeOff = SbinGet64(r, kDgCodeOffAt);
      const uint64_t line = SbinGet64(r, kDgLineAt);
      if (codeOff <= codeSize && line >= 1 && line <= kDgLineLimit && lineCount < lineCap) {
        // Lines past 65535 keep their low 16 bits: the row's field is 16 bits wide.
        EncodeDbgeLineRow(DbgeLineRow{Low32(codeOff), static_cast<uint16_t>(line), 0},
                          lines + lineCount * kDbgeLineRowBytes);
        ++lineCount;
      }
    }
    pos += size;
  }

  // 3. Lines by code offset, function records by start, both stable.
  if (!DbgeSortRows(lines, lineCount, kDbgeLineRowBytes, offsetof(DbgeLineRow, codeOff)) ||
      !DbgeSortRows(reinterpret_cast<uint8_t*>(funcs), funcCount, sizeof(FuncSource),
                    offsetof(FuncSource, start))) {
    return 0;
  }

  // 4. The pool at its final bound, the path first.
  uint64_t symbolNameSum = 0;
  uint64_t funcRowCap = 0;
  for (uint64_t i = 0; i < symbolCount; ++i) {
    const SbinSymbol sym = DecodeSbinSymbol(symbols + kSbinSymbolBytes * i);
    if (!IsCodeFunction(sym)) continue;
    symbolNameSum += SymbolName(sym, strtab, strtabSize).size() + 1;
    ++funcRowCap;
  }
  const uint64_t pathLen = std::strlen(path);
  const uint64_t poolBound = pathLen + 1 + funcTextSum + symbolNameSum + varTextSum + 1;
  if (poolBound > kPoolLimit) return 0;
  Pool pool{work.Take(poolBound), 0, poolBound};
  uint8_t* funcRows = work.Take(funcRowCap * kDbgeFuncRowBytes);
  uint8_t* varRows = work.Take(varCount * kDbgeVarRowBytes);
  if (pool.bytes == nullptr || funcRows == nullptr || varRows == nullptr) return 0;
  (void)pool.Add(path, pathLen);

  // 5. Source names, each distinct one stored once.
  for (uint64_t i = 0; i < funcCount; ++i) {
    FuncSource& f = funcs[i];
    uint64_t same = i;
    for (uint64_t j = 0; j < i && same == i; ++j) {
      if (funcs[j].textLen == f.textLen && std::memcmp(funcs[j].text, f.text, f.textLen) == 0) same = j;
    }
    f.poolOff = same != i ? funcs[same].poolOff : pool.Add(f.text, f.textLen);
  }

  // 6. A function row per code function symbol, its source name from the
  // record that starts exactly where it does.
  uint64_t funcRowCount = 0;
  for (uint64_t i = 0; i < symbolCount; ++i) {
    const SbinSymbol s = DecodeSbinSymbol(symbols + kSbinSymbolBytes * i);
    if (!IsCodeFunction(s)) continue;
    const std::string_view name = SymbolName(s, strtab, strtabSize);
    DbgeFuncRow row{};
    row.nameOff = pool.Add(name.data(), name.size());
    row.start = Low32(s.value);
    row.size = Low32(s.size);
    const int64_t at = DbgeFindFloor(reinterpret_cast<const uint8_t*>(funcs), funcCount,
                                     sizeof(FuncSource), offsetof(FuncSource, start), row.start);
    if (at >= 0 && funcs[at].start == s.value) row.srcOff = funcs[at].poolOff;
    EncodeDbgeFuncRow(row, funcRows + funcRowCount * kDbgeFuncRowBytes);
    ++funcRowCount;
  }

  // 7. Function rows by start.
  if (!DbgeSortRows(funcRows, funcRowCount, kDbgeFuncRowBytes, offsetof(DbgeFuncRow, start))) return 0;

  // 8. Variable rows, each on the nearest function row at or below its
  // function's start.
  uint64_t varRowCount = 0;
  for (uint64_t i = 0; i < varCount; ++i) {
    const uint8_t* r = vars[i];
    const uint32_t funcStart = Low32(SbinGet64(r, kDgFuncStartAt));
    const int64_t at = DbgeFindFloor(funcRows, funcRowCount, kDbgeFuncRowBytes,
                                     offsetof(DbgeFuncRow, start), funcStart);
    if (at < 0 || at > kFuncIndexLimit) continue;
    DbgeVarRow row{};
    row.nameOff = pool.Add(reinterpret_cast<const char*>(r + kDgNamedHead),
                           TextLength(r, Get16(r + kDgNamedTextLenAt)));
    row.kind = kDbgeVarKind;
    row.typeClass = DbgeTypeClass(SbinGet64(r, kDgVarTypeAt), SbinGet64(r, kDgVarLevelAt));
    row.funcIndex = static_cast<uint16_t>(at);
    row.frameOff = Low32(SbinGet64(r, kDgVarFrameAt));
    row.funcStart = funcStart;
    row.funcEnd = Low32(SbinGet64(r, kDgFuncEndAt));
    EncodeDbgeVarRow(row, varRows + varRowCount * kDbgeVarRowBytes);
    ++varRowCount;
  }

  // 9. The header, then each table that has rows, then the pool.
  DbgeHeader h{};
  h.magic = kDbgeMagic;
  h.version = kDbgeVersion;
  h.lineOff = static_cast<uint32_t>(kDbgeHeaderBytes);
  h.lineCount = static_cast<uint32_t>(lineCount);
  h.funcOff = static_cast<uint32_t>(h.lineOff + kDbgeLineRowBytes * lineCount);
  h.funcCount = static_cast<uint32_t>(funcRowCount);
  h.varOff = static_cast<uint32_t>(h.funcOff + kDbgeFuncRowBytes * funcRowCount);
  h.varCount = static_cast<uint32_t>(varRowCount);
  h.poolOff = static_cast<uint32_t>(h.varOff + kDbgeVarRowBytes * varRowCount);
  h.poolSize = static_cast<uint32_t>(pool.size);
  uint8_t head[kDbgeHeaderBytes];
  EncodeDbgeHeader(h, head);
  const bool written = WriteAll(out, head, sizeof head) &&
                       WriteAll(out, lines, lineCount * kDbgeLineRowBytes) &&
                       WriteAll(out, funcRows, funcRowCount * kDbgeFuncRowBytes) &&
                       WriteAll(out, varRows, varRowCount * kDbgeVarRowBytes) &&
                       WriteAll(out, pool.bytes, pool.size);
  // 10. The work tables go with `work`.
  if (!written) return -1;
  return static_cast<int64_t>(h.poolOff + pool.size);
}

int64_t MarkSbinDebugSection(int64_t out, SbinHeader* header) {
  if (out <= 0 || out > INT32_MAX || header == nullptr) return -1;
  const int fd = static_cast<int>(out - 1);
  const int64_t end = platform_lseek(fd, 0, 1);
  if (end < 0) return -1;
  header->flags |= kSbinFlagDebug;
  uint8_t bytes[kSbinHeaderBytes];
  EncodeSbinHeader(*header, bytes);
  if (platform_lseek(fd, 0, 0) != 0) return -1;
  const bool ok = platform_write_all(fd, bytes, sizeof bytes) == sizeof bytes;
  if (platform_lseek(fd, end, 0) != end) return -1;
  return ok ? 1 : -1;
}

}  // namespace zav::link
