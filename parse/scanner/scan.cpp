// The scan loop: one pass over the record's buffer that turns bytes into
// calls of the current owner's handlers.
//
// The buffer is walked once and never copied: a word is matched in place by
// writing a zero byte over its separator for the time of the match, and
// keywords are found through the bucket of their first byte, once the
// keyword filter has let the word through. Every offset a
// handler may have moved is re-read from the record; lookahead never reads
// at or past bufferLength.
#include <atomic>
#include <cstring>

#include "memory/memory.h"
#include "parse/scanner/syntax.h"
#include "parse/scanner/syntax_internal.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

// An owner with empty slots, for a record whose current owner is not valid.
SyntaxOwner g_NoOwner = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

inline SyntaxOwner* CurrentOwner(TSyntax* s) {
  // Owner 0 wraps to the largest index: one compare refuses it and any
  // number past the last owner.
  const uint64_t index = s->currentOwner - 1;
  if (index >= s->ownerCount) return &g_NoOwner;
  return &s->owners[index];
}

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// What the byte loop asks of every byte whatever the record's classes say,
// one table row per byte: a line end (a zero byte kept as one included), a
// point, and a byte that ends a run of word characters taken at once (the
// byte loop looks at those itself).
enum : uint8_t { kLineEndByte = 1, kPointByte = 2, kEndsWordRun = 4 };

constexpr struct ByteKinds {
  uint8_t of[256];
  constexpr ByteKinds() : of{} {
    for (const uint8_t c : {uint8_t{0}, uint8_t{'\r'}, uint8_t{'\n'}}) of[c] = kLineEndByte | kEndsWordRun;
    of[uint8_t{'.'}] = kPointByte | kEndsWordRun;
  }
} kByteKinds;

// Set by tests: every byte takes the byte loop's whole road.
bool g_ScanKeepsToTheByteLoop = false;

inline int64_t CallKeyword(TSyntax* s, IrpNode* node) {
  return reinterpret_cast<ScanHandler>(node->handler)(s, node);
}

inline int64_t CallText(TSyntax* s, IrpNode* hook, const char* text, uint64_t length) {
  return reinterpret_cast<TextHook>(hook->handler)(s, hook, text, length);
}

// The hook with a copy of one byte, so that the hook cannot change the buffer
// through its argument.
inline int64_t CallByte(TSyntax* s, IrpNode* hook, uint8_t byte) {
  char copy = static_cast<char>(byte);
  return CallText(s, hook, &copy, 1);
}

// The keyword filter: whether a word can be a keyword of the record before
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

// The first node of a keyword: per thread, for the keywords matched last,
// the first node in its bucket's chain with the owner and the text. It
// holds while no keyword was linked into or unlinked from any chain since
// (the version is the same), so that the nodes in front of it are none of
// that owner and text; a keyword word's walk starts there.
struct KeywordHit {
  const TSyntax* record;
  uint64_t version;
  uint64_t owner;
  IrpNode* node;
};
constexpr uint64_t kKeywordHits = 256;  // a power of two

// A thread's filters and keyword hits, made at its first scan: kept in the
// static thread-local block, their 10 KB would be cleared at the start of
// every thread, scanning or not. Without one (no memory) every word walks
// its chain.
struct ScanCache {
  KeywordFilter filters[kFilterRecords];
  KeywordHit hits[kKeywordHits];
  int nextFilter;
};
constinit thread_local ScanCache* t_Scan = nullptr;
constinit thread_local KeywordFilter* t_LastFilter = nullptr;  // the one asked last
struct ScanCacheOwner {
  bool armed = false;
  ~ScanCacheOwner() {
    t_LastFilter = nullptr;
    platform_free(t_Scan);
    t_Scan = nullptr;
  }
};
thread_local ScanCacheOwner t_ScanOwner;

[[gnu::noinline]] ScanCache* MakeScanCache() {
  auto* cache = static_cast<ScanCache*>(platform_calloc(1, sizeof(ScanCache)));
  if (cache == nullptr) return nullptr;
  t_ScanOwner.armed = true;  // its end at the thread's end gives the cache back
  t_Scan = cache;
  return cache;
}

inline ScanCache* Scan() {
  ScanCache* cache = t_Scan;
  return cache != nullptr ? cache : MakeScanCache();
}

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

// The record's filter, made up to date: the one asked last, another kept,
// or a new one in place of the oldest.
// Null only where the thread has no cache.
[[gnu::noinline]] KeywordFilter* FindFilter(const TSyntax* record, uint64_t version) {
  ScanCache* cache = Scan();
  if (cache == nullptr) return nullptr;
  for (KeywordFilter& f : cache->filters) {
    if (f.record == record) {
      if (f.version != version) Build(f, record, version);
      t_LastFilter = &f;
      return &f;
    }
  }
  KeywordFilter& f = cache->filters[cache->nextFilter];
  cache->nextFilter = (cache->nextFilter + 1) % kFilterRecords;
  Build(f, record, version);
  t_LastFilter = &f;
  return &f;
}

inline const KeywordFilter* FilterOf(const TSyntax* record) {
  const uint64_t version = g_KeywordVersion.load(std::memory_order_relaxed);
  const KeywordFilter* last = t_LastFilter;
  if (last != nullptr && last->record == record && last->version == version) return last;
  return FindFilter(record, version);
}

// False only where no keyword linked in the record's chains has the word's
// first byte, second byte and length (n bytes compared byte for byte).
inline bool KeywordMayMatch(const TSyntax* record, const char* word, uint64_t n) {
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  const uint64_t bit = FilterBit(w[0], n >= 2 ? w[1] : 0, n);
  const KeywordFilter* f = FilterOf(record);
  return f == nullptr || (f->bits[bit / 64] & (uint64_t{1} << (bit % 64))) != 0;
}

// False only where no node of the bucket can match the word: no keyword of
// its length is linked in the chain, or (matched byte for byte) the filter
// knows of none with its first two bytes and length.
inline bool BucketMayMatch(const TSyntax* s, const KeywordBucket& bucket, const char* word,
                           uint64_t n) {
  if (!BucketMayHoldLength(bucket, n)) return false;
  return s->caseInsensitive != 0 || n == 0 || KeywordMayMatch(s, word, n);
}

// The w bytes at p as one word (w is 2, 4 or 8).
template <typename Word>
inline Word WordAt(const char* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// n bytes alike, compared as the record's MemCmp compares them, but in
// line: the keyword chains compare often. A word at a time, the last one
// ending at the n-th byte (it may overlap the one before); no byte past n
// is read.
inline bool SameBytes(const char* a, const char* b, uint64_t n) {
  if (n >= 8) {
    for (uint64_t i = 0; i + 8 < n; i += 8) {
      if (WordAt<uint64_t>(a + i) != WordAt<uint64_t>(b + i)) return false;
    }
    return WordAt<uint64_t>(a + n - 8) == WordAt<uint64_t>(b + n - 8);
  }
  if (n >= 4) {
    return WordAt<uint32_t>(a) == WordAt<uint32_t>(b) && WordAt<uint32_t>(a + n - 4) == WordAt<uint32_t>(b + n - 4);
  }
  if (n >= 2) {
    return WordAt<uint16_t>(a) == WordAt<uint16_t>(b) && a[n - 1] == b[n - 1];
  }
  return n == 0 || a[0] == b[0];
}

// Compares a word with a keyword of the same length.
inline bool SameWord(const TSyntax* s, const char* keyword, const char* word, uint64_t n) {
  if (s->caseInsensitive == 0) return SameBytes(keyword, word, n);
  for (uint64_t i = 0; i < n; ++i) {
    if (FoldCaseByte(static_cast<uint8_t>(keyword[i])) != FoldCaseByte(static_cast<uint8_t>(word[i]))) {
      return false;
    }
  }
  return true;
}

// Tries the current owner's nodes of one bucket against the word, newest
// first. True when one took it (its result in *result). The owner is read
// again after every handler that passed the word on, since a handler may
// select another. The caller asks BucketMayMatch first.
bool MatchInBucket(TSyntax* s, uint8_t first, const char* word, uint64_t n, int64_t* result) {
  const KeywordBucket& bucket = s->buckets[first];
  uint64_t owner = s->currentOwner;
  IrpNode* node = bucket.head;
  // Byte-for-byte matching only: the hit is the node whose text is the word.
  KeywordHit* hit = nullptr;
  bool matched = false;  // node is known to match
  const uint64_t version = g_KeywordVersion.load(std::memory_order_relaxed);
  ScanCache* cache = s->caseInsensitive == 0 ? Scan() : nullptr;
  if (cache != nullptr) {
    const auto* w = reinterpret_cast<const uint8_t*>(word);
    hit = &cache->hits[FilterBit(w[0], n >= 2 ? w[1] : 0, n) & (kKeywordHits - 1)];
    if (hit->record == s && hit->version == version && hit->owner == owner &&
        static_cast<uint64_t>(hit->node->keywordLength) == n &&
        SameBytes(hit->node->keywordText, word, n)) {
      node = hit->node;
      matched = true;
      hit = nullptr;
    }
  }
  for (; node != nullptr;) {
    IrpNode* next = node->nextNode;
    if (matched || (static_cast<uint64_t>(node->keywordLength) == n && node->owner == owner &&
                    SameWord(s, node->keywordText, word, n))) {
      matched = false;
      if (hit != nullptr) {
        *hit = KeywordHit{s, version, owner, node};
        hit = nullptr;
      }
      int64_t r = CallKeyword(s, node);
      if (r != ScanPass) {
        *result = r;
        return true;
      }
      owner = s->currentOwner;
    }
    node = next;
  }
  return false;
}

// The end of a word: the separator at off is a zero byte meanwhile. The
// result of whatever took the word.
int64_t EndWord(TSyntax* s, uint64_t off, bool lineEnd) {
  const char* word = s->buffer + s->wordStart;
  uint64_t n = off - s->wordStart;
  uint8_t first = static_cast<uint8_t>(word[0]);
  int64_t r = ScanPass;
  if (BucketMayMatch(s, s->buckets[first], word, n) && MatchInBucket(s, first, word, n, &r)) {
    return r;
  }
  if (s->caseInsensitive != 0 && IsAsciiLetter(first)) {
    const uint8_t other = static_cast<uint8_t>(first ^ 0x20);
    if (BucketMayMatch(s, s->buckets[other], word, n) && MatchInBucket(s, other, word, n, &r)) return r;
  }
  SyntaxOwner* o = CurrentOwner(s);
  if (o->wordHook != nullptr) {
    r = CallText(s, o->wordHook, word, n);
  } else {
    SyntaxError(s, "Unknown identifier");
    r = ScanError;
  }
  if (s->caseInsensitive == 0 && lineEnd && o->lineEndHook != nullptr) CallKeyword(s, o->lineEndHook);
  return r;
}

// Whether the text of an integer literal (decimal digits, or hexadecimal
// after "0x") holds a value past 64 bits, which the reader would keep
// only the low bits of. A text with any other character (a point, an
// exponent, a suffix) is no integer literal here.
bool IntegerTextPast64Bits(const char* text, uint64_t n, bool hex) {
  uint64_t i = hex ? 2 : 0;
  while (i < n && text[i] == '0') ++i;
  if (hex) {
    uint64_t digits = 0;
    for (; i < n; ++i, ++digits) {
      const char c = text[i];
      const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hexDigit) return false;
    }
    return digits > 16;
  }
  uint64_t value = 0;
  bool past = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
      past = true;
    }
  }
  return past;
}

// Hands a number read to the number handlers of the current owner, else to
// its fallback; the line end that closed it goes to the owner's hook.
int64_t DeliverNumber(TSyntax* s, const char* text, uint64_t n, bool lineEnd, int64_t kind,
                      uint64_t value) {
  SyntaxOwner* o = CurrentOwner(s);
  for (IrpNode* h = s->numberHooks; h != nullptr;) {
    IrpNode* next = h->nextNode;
    if (h->owner == s->currentOwner) {
      int64_t r = reinterpret_cast<NumberHandler>(h->handler)(s, h, kind, value);
      if (r != ScanPass) return r;
    }
    h = next;
  }
  int64_t r;
  if (o->fallbackHook != nullptr) {
    r = CallText(s, o->fallbackHook, text, n);
  } else {
    SyntaxError(s, "Unknown identifier");
    r = ScanError;
  }
  if (lineEnd && o->lineEndHook != nullptr) CallKeyword(s, o->lineEndHook);
  return r;
}

// A number of plain decimal digits that cannot pass 64 bits: its value, as
// the reader gives it (no normalising changes such a text).
inline bool PlainDecimal(const char* text, uint64_t n, uint64_t* value) {
  if (n == 0 || n > 19) return false;
  uint64_t v = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t d = static_cast<uint64_t>(static_cast<uint8_t>(text[i])) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// Longest normalised number text that is copied; longer ones are read in place.
constexpr uint64_t kNormaliseLimit = 119;

// The end of a number at the separator off: normalises, reads and delivers
// it. The result of whatever took the number; 0 after a refused text.
//
// The reader is handed the number text ending in a zero byte (the copy's own,
// or the buffer's separator replaced for the time of the read) rather than
// the separator as delimiter: an exponent sign may be that same byte, and the
// reader stops at the first delimiter it meets.
int64_t EndNumber(TSyntax* s, uint64_t off, bool lineEnd) {
  char* buf = s->buffer;
  const char* text = buf + s->wordStart;
  uint64_t n = off - s->wordStart;
  s->strUtil.NumMode = s->integerNumbers != 0 ? 2 : 10;
  int64_t kind = 0;
  uint64_t value = 0;
  if (PlainDecimal(text, n, &value)) {
    kind = 1;
    return DeliverNumber(s, text, n, lineEnd, kind, value);
  }
  char copy[kNormaliseLimit + 2];
  bool useCopy = false;
  bool hex = n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!hex && n >= 1 && n <= kNormaliseLimit) {
    std::memcpy(copy, text, n);
    uint64_t m = n;
    bool changed = false;
    bool pointOrE = false;
    for (uint64_t i = 0; i < m; ++i) {
      if (copy[i] == 'E') {
        copy[i] = 'e';
        changed = true;
      }
      if (copy[i] == '.' || copy[i] == 'e') pointOrE = true;
    }
    if (pointOrE && m > 1 && (copy[m - 1] == 'f' || copy[m - 1] == 'F')) {
      --m;
      changed = true;
    }
    if (copy[m - 1] == '.') {
      copy[m++] = '0';
      changed = true;
    }
    if (changed) {
      copy[m] = 0;
      useCopy = true;
    }
  }

  char saved = buf[off];
  if (!useCopy) buf[off] = 0;
  const char* cursor = useCopy ? copy : text;
  int64_t refused = s->strUtil.StrToNumber(&cursor, "\\0", &kind, &value);
  if (!useCopy) buf[off] = saved;

  SyntaxOwner* o = CurrentOwner(s);
  if (refused != 0) {
    if (o->fallbackHook != nullptr) {
      CallText(s, o->fallbackHook, text, n);
      return 0;
    }
    // A misread literal fails the compile: running with some other value in
    // its place would report the fault and then succeed.
    SyntaxError(s, "Bad format of value");
    return ScanError;
  }
  if (IntegerTextPast64Bits(text, n, hex)) {
    SyntaxError(s, "Number too large for 64 bits");
    return ScanError;
  }
  if (s->integerNumbers != 0) {
    value = static_cast<uint64_t>(kind);
    kind = 1;
  }
  return DeliverNumber(s, text, n, lineEnd, kind, value);
}

}  // namespace

void NoteKeywordsLeft() {
  const uint64_t before = g_KeywordVersion.fetch_add(1, std::memory_order_relaxed);
  // A filter that covered every keyword still does with fewer.
  if (t_Scan == nullptr) return;
  for (KeywordFilter& f : t_Scan->filters) {
    if (f.record != nullptr && f.version == before) f.version = before + 1;
  }
}

void NoteKeyword(TSyntax* record, KeywordBucket& bucket, const IrpNode* node) {
  NoteBucketLength(bucket, static_cast<uint64_t>(node->keywordLength));
  const uint64_t before = g_KeywordVersion.fetch_add(1, std::memory_order_relaxed);
  // Filters that covered every keyword until now still do after this one
  // (the record's own takes its bit); any other is built again when used.
  if (t_Scan == nullptr) return;
  for (KeywordFilter& f : t_Scan->filters) {
    if (f.record == nullptr || f.version != before) continue;
    if (f.record == record && node->keywordLength >= 1) SetBit(f, NodeBit(node));
    f.version = before + 1;
  }
}

void KeepScanToTheByteLoop(bool keep) { g_ScanKeepsToTheByteLoop = keep; }

bool IsWordChar(uint8_t c) { return IsDigit(c) || IsAsciiLetter(c) || c == '_'; }

bool IsWholeWordAt(const char* text, uint64_t length, uint64_t offset, const char* keyword,
                   uint64_t keywordLength) {
  uint8_t k = static_cast<uint8_t>(keyword[0]);
  if (!IsAsciiLetter(k) && k != '_') return true;
  if (offset > 0 && IsWordChar(static_cast<uint8_t>(text[offset - 1]))) return false;
  uint64_t after = offset + keywordLength;
  if (after < length && IsWordChar(static_cast<uint8_t>(text[after]))) return false;
  return true;
}

void ContextStackFailed(TSyntax* record) {
  record->scanOk = 0;
  platform_eprintf("[SCAN] the context stack cannot grow: no page left\n");
}

void BeginScan(TSyntax* record) {
  if (record->contextStack == nullptr) record->contextStack = PtrListAlloc();
  if (record->contextStack == nullptr) ContextStackFailed(record);
  PopContext(record, 1);
  record->line = 1;
  record->markOffset = 0;
  record->strUtil.NumMode = 10;
}

int64_t EndScan(TSyntax* record) {
  if (record->contextStack != nullptr) PtrListFree(record->contextStack);
  record->contextStack = nullptr;
  if (record->errorTexts != nullptr) StrBlokFree(record->errorTexts);
  if (record->warningTexts != nullptr) StrBlokFree(record->warningTexts);
  record->errorTexts = record->warningTexts = nullptr;
  return 0;
}

int64_t ExecuteScan(TSyntax* record) {
  BeginScan(record);
  ScanBuffer(record);
  EndScan(record);
  return 1;
}

// The steps of one byte, in order: end of buffer, zero bytes, line ends,
// comment mode, a point before a digit, classification, whitespace outside a
// word, collecting, the end of a number or word, a mark opened on the
// separator, the separator hook and the special-symbol keywords. To look at
// an offset again, the offset is lowered by one before the step to the next
// byte, and the line end there is not counted twice.
void ScanBuffer(TSyntax* s) {
  s->scanOk = 1;
  bool inWord = false;    // a word or number is being collected from wordStart
  bool isNumber = false;  // ... and it is a number
  bool skipLine = false;  // the next byte examined is one looked at again
  const bool byteLoopOnly = g_ScanKeepsToTheByteLoop;
  s->offset = 0;
  for (;; ++s->offset) {
    uint64_t off = s->offset;
    if (off >= s->bufferLength) {
      if (s->endOfBufferCallback == nullptr || s->endOfBufferCallback(s) == 1) return;
      inWord = isNumber = skipLine = false;
      s->offset = ~uint64_t{0};  // the next step makes it 0
      continue;
    }
    char* buf = s->buffer;
    uint8_t c = static_cast<uint8_t>(buf[off]);
    if (c == 0 && s->keepNul == 0) {
      buf[off] = ' ';
      c = ' ';
    }

    const uint8_t kind = kByteKinds.of[c];
    bool lineEnd = (kind & kLineEndByte) != 0;
    const bool again = skipLine;
    skipLine = false;
    if (lineEnd) {
      s->lineStart = off;
      if (!again && s->lastLineEnd != off) ++s->line;
      if (c == '\r' && off + 1 < s->bufferLength && buf[off + 1] == '\n') {
        s->lastLineEnd = off + 1;
        s->lineStart = off + 1;
      } else if (!(again && s->lastLineEnd == off + 1)) {
        // (A carriage return looked at again after a handler left a zero
        // byte over it keeps the pair it already counted.)
        s->lastLineEnd = off;
      }
      if (s->markMode != 0) {
        s->marking = 0;
        s->markMode = 0;
      }
    }

    // Comment mode.
    if (s->marking != 0) {
      if (s->markMode == 2) continue;
      if ((c == '"' || c == '\'') && static_cast<int64_t>(off) > s->markOffset) {
        uint64_t slashes = 0;
        for (uint64_t p = off; p > 0 && static_cast<int64_t>(p - 1) >= s->markOffset &&
                               buf[p - 1] == '\\';
             --p) {
          ++slashes;
        }
        if ((slashes & 1) != 0) continue;
      }
      int64_t r = ScanPass;
      bool taken = false;
      for (IrpNode* node = s->commentKeywords; node != nullptr;) {
        IrpNode* next = node->nextNode;
        if (node->owner == s->currentOwner && static_cast<uint8_t>(node->keywordText[0]) == c) {
          uint64_t len = static_cast<uint64_t>(node->keywordLength);
          bool match = len == 1 ||
                       (off + len <= s->bufferLength &&
                        s->strUtil.MemCmp(buf + off, node->keywordText, len) == 1 &&
                        IsWholeWordAt(buf, s->bufferLength, off, node->keywordText, len));
          if (match) {
            r = CallKeyword(s, node);
            if (r != ScanPass) {
              taken = true;
              if (len > 1) s->offset += len - 1;
              break;
            }
          }
        }
        node = next;
      }
      if (!taken) {
        SyntaxOwner* o = CurrentOwner(s);
        if (o->commentSymbolHook != nullptr) r = CallByte(s, o->commentSymbolHook, c);
      }
      if (r == ScanStop) return;
      if (r == ScanError) s->scanOk = 0;
      continue;
    }

    // A point before a digit starts a number.
    if ((kind & kPointByte) != 0 && !isNumber && s->noLeadingPoint == 0 && off + 1 < s->bufferLength &&
        IsDigit(static_cast<uint8_t>(buf[off + 1]))) {
      s->wordStart = off;
      inWord = isNumber = true;
      continue;
    }

    // The byte at off is classified and handled. A step that called no
    // handler and ends before a byte the loop above would pass straight
    // on (no line end, point or zero byte) hands that byte back here.
    for (;;) {
      // Classification.
      KeywordBucket& bucket = s->buckets[c];
      const bool wordByte = bucket.charClass == CharWord;
      bool separates = true;
      if (wordByte) {
        separates = false;
      } else if (bucket.charClass == CharWhitespace) {
        if (!inWord) {
          // Whitespace outside a word: the newest node of the owner, unexamined.
          IrpNode* node = bucket.head;
          while (node != nullptr && node->owner != s->currentOwner) node = node->nextNode;
          const SyntaxOwner* o = node == nullptr ? CurrentOwner(s) : nullptr;
          if (node != nullptr) {
            int64_t r = CallKeyword(s, node);
            if (r == ScanError) {
              s->scanOk = 0;
            } else if (r == ScanAgain) {
              skipLine = true;
              --s->offset;
            }
          } else if (lineEnd) {
            if (o->lineEndHook != nullptr) CallKeyword(s, o->lineEndHook);
          } else if ((c == ' ' || c == '\t') && o->fallbackHook != nullptr) {
            CallByte(s, o->fallbackHook, c);
          } else {
            // Nothing was called for this byte, so the same bytes after it
            // (an indentation) would each be passed over the same way: they
            // are passed over in one run.
            const uint64_t end = s->bufferLength;
            uint64_t next = off + 1;
            while (next < end && static_cast<uint8_t>(buf[next]) == c) ++next;
            s->offset = next - 1;
            if (!byteLoopOnly && next < end && kByteKinds.of[static_cast<uint8_t>(buf[next])] == 0) {
              s->offset = off = next;
              c = static_cast<uint8_t>(buf[next]);
              continue;
            }
          }
          break;
        }
      } else if (bucket.definer != nullptr) {
        separates = false;
        if (bucket.definer->owner == s->currentOwner) {
          int64_t r = CallKeyword(s, bucket.definer);
          if (r == ScanError) s->scanOk = 0;
          separates = r == ScanSeparator;
        }
      }

      // Collecting. The word characters that follow are taken in one run: no
      // handler is called between them, so nothing each of them would be
      // looked at for can change (a zero byte, a line end and a point are
      // left to the byte loop).
      if (!separates) {
        if (!inWord) {
          inWord = true;
          isNumber = IsDigit(c);
          s->wordStart = off;
        }
        if (s->marking == 0) {
          const uint64_t end = s->bufferLength;
          uint64_t next = off + 1;
          while (next < end) {
            const uint8_t d = static_cast<uint8_t>(buf[next]);
            if (s->buckets[d].charClass != CharWord || (kByteKinds.of[d] & kEndsWordRun) != 0) break;
            ++next;
          }
          s->offset = next - 1;
          // No handler was called for the run (a definer's byte calls one):
          // its separator goes on to the word's end at once.
          if (wordByte && !byteLoopOnly && next < end &&
              kByteKinds.of[static_cast<uint8_t>(buf[next])] == 0) {
            s->offset = off = next;
            c = static_cast<uint8_t>(buf[next]);
            lineEnd = false;
            continue;
          }
        }
        break;
      }

      // The end of a number or a word.
      bool tookWord = false;
      if (inWord && isNumber && s->ignoreNumbers == 0) {
        if (c == '.' && s->integerNumbers == 0) break;
        uint8_t before = static_cast<uint8_t>(buf[off - 1]);
        bool hexStart = buf[s->wordStart] == '0' && buf[s->wordStart + 1] == 'x';
        if ((before == 'e' || before == 'E') && !hexStart) break;
        int64_t r = EndNumber(s, off, lineEnd);
        if (r == ScanStop) return;
        if (r == ScanError) s->scanOk = 0;
        if (r == ScanAgain) {
          isNumber = false;  // the same text is then taken as a word
          skipLine = true;
          --s->offset;
          break;
        }
        inWord = isNumber = false;
        tookWord = true;
      } else if (inWord) {
        s->wordEnd = c;
        buf[off] = 0;
        int64_t r = EndWord(s, off, lineEnd);
        if (r != ScanAgain) buf[off] = static_cast<char>(c);
        inWord = isNumber = false;
        if (r == ScanStop) return;
        if (r == ScanError) s->scanOk = 0;
        if (r == ScanAgain) {
          skipLine = true;
          --s->offset;
          break;
        }
        tookWord = true;
      }

      // A mark opened by a handler of this byte: the separator is looked at
      // again in comment mode.
      if (s->marking != 0) {
        if (static_cast<int64_t>(s->markOffset) == static_cast<int64_t>(s->offset)) --s->markOffset;
        skipLine = true;
        --s->offset;
        break;
      }
      // A word or number handler that moved the offset: the scan continues
      // after the offset it left, and the separator it stood on is not handled.
      if (tookWord && s->offset != off) break;

      SyntaxOwner* o = CurrentOwner(s);
      if (o->separatorHook != nullptr) {
        int64_t r = CallByte(s, o->separatorHook, c);
        if (r == ScanError) s->scanOk = 0;
        if (r != ScanPass) break;
      }

      // Special-symbol keywords: the longest full match; of equal lengths the
      // older registration (further down the chain).
      IrpNode* best = nullptr;
      uint64_t bestLength = 0;
      for (IrpNode* node = bucket.head; node != nullptr; node = node->nextNode) {
        if (node->owner != s->currentOwner) continue;
        uint64_t len = static_cast<uint64_t>(node->keywordLength);
        if (len < bestLength || off + len > s->bufferLength) continue;
        if (SameBytes(buf + off, node->keywordText, len)) {
          best = node;
          bestLength = len;
        }
      }
      int64_t r;
      if (best != nullptr) {
        s->offset = off + bestLength - 1;
        r = CallKeyword(s, best);
      } else if (o->fallbackHook != nullptr) {
        r = CallByte(s, o->fallbackHook, c);
      } else {
        if (bucket.charClass == CharSpecial) {
          SyntaxWarning(s, "There are not an interpretator for the special symbol");
        }
        break;
      }
      if (r == ScanError) {
        s->scanOk = 0;
      } else if (r == ScanStop) {
        return;
      } else if (r == ScanAgain) {
        skipLine = true;
        --s->offset;
      }
      break;
    }
  }
}

}  // namespace zav
