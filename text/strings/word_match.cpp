// Word matching at a text cursor (MatchWord, CmpPrefix), the word searches
// built on it, and the character searches over character-set texts.
//
// MatchWord has two modes. Whole mode (no list, the fold marker, or exactly
// "\C") asks whether the rest of the text equals the word. List mode asks
// whether the text begins with the word and a delimiter of the list follows;
// the list is re-read for every text character, because "\C" folds the
// character under test and "\S" may move the scan position.
#include <cstring>

#include "text/text.h"

namespace zav {
namespace {

inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
inline const char* C(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// Bytes of the UTF-8 character led by b; 0 for a byte that starts no valid
// sequence (a continuation byte or 0xF8 and up).
inline int LeadLength(uint8_t b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// Whole mode. Equal bytes up to a NUL inside a multi-byte character mean
// that word and text end together there; the walk resumes on those NULs
// instead of stepping over them.
int64_t MatchWhole(const char** cursor, const char* word, bool fold) {
  const uint8_t* p0 = U(*cursor);
  const uint8_t* p = p0;
  const uint8_t* w = U(word);
  for (;;) {
    uint8_t c = *w;
    if (c == 0) {
      if (*p == 0) {
        *cursor = C(p);
        return 1;
      }
      return 2;
    }
    uint8_t t = *p;
    if (fold) {
      c = FoldCaseByte(c);
      t = FoldCaseByte(t);
    }
    int64_t miss = -(p - p0 + 1);
    if (c != t) return *p == 0 ? 3 : miss;
    if (c < 0x80) {
      ++p;
      ++w;
      continue;
    }
    // A lead byte equal in both. A byte that starts no valid sequence ends
    // the comparison as a difference, whatever follows it.
    int len = LeadLength(c);
    if (len == 0) return miss;
    uint8_t b = w[1];
    uint8_t u = p[1];
    if (fold && c == 0xD0) {
      if (b >= 0x90 && b <= 0xAF) b = static_cast<uint8_t>(b + 0x20);
      if (u >= 0x90 && u <= 0xAF) u = static_cast<uint8_t>(u + 0x20);
    }
    if (b != u) return miss;
    int i = 1;
    while (p[i] != 0 && i + 1 < len) {
      ++i;
      if (w[i] != p[i]) return miss;
    }
    // Either the whole character matched, or word and text both end on the
    // NUL at i inside it: the next round sees two NULs.
    int step = p[i] == 0 ? i : len;
    p += step;
    w += step;
  }
}

// Bytes of the list character at e, cut short at a NUL of the list.
inline int ListCharLength(const uint8_t* e) {
  int n = LeadLength(e[0]);
  if (n == 0) n = 1;
  for (int i = 1; i < n; ++i) {
    if (e[i] == 0) return i;
  }
  return n;
}

enum class Scan { kDelimiter, kExhausted, kRestart };

// One pass over the delimiter list for the text character at *pp. t is the
// character under test (folded once "\C" is met); fold and *pp are updated
// as the elements say.
Scan ScanList(const uint8_t* list, const uint8_t* p0, const uint8_t** pp, uint8_t* t,
              bool* fold) {
  const uint8_t* e = list;
  while (*e != 0) {
    if (*e == '\\') {
      uint8_t x = e[1];
      if (x == 0) break;
      e += 2;
      switch (x) {
        case '0': if (*t == 0) return Scan::kDelimiter; break;
        case '\\': if (*t == '\\') return Scan::kDelimiter; break;
        case 'C':
          *t = FoldCaseByte(*t);
          *fold = true;
          break;
        case 'S':
          if (*t == ' ') {
            const uint8_t* p = *pp;
            if (p == p0) {
              while (*p == ' ') ++p;
              *pp = p;
              return Scan::kRestart;
            }
            while (p[1] == ' ') ++p;
            *pp = p;
          }
          break;
        case 'D': if (*t == 0x0D) return Scan::kDelimiter; break;
        case 'A': if (*t == 0x0A) return Scan::kDelimiter; break;
        default: break;
      }
      continue;
    }
    int n = ListCharLength(e);
    bool equal = e[0] == *t;
    const uint8_t* p = *pp;
    for (int i = 1; equal && i < n; ++i) {
      if (p[i - 1] == 0 || e[i] != p[i]) equal = false;
    }
    if (equal) return Scan::kDelimiter;
    e += n;
  }
  return Scan::kExhausted;
}

// List mode: words of one- and two-byte characters only.
int64_t MatchList(const char** cursor, const char* word, const char* list) {
  const uint8_t* p0 = U(*cursor);
  const uint8_t* p = p0;
  const uint8_t* w = U(word);
  bool fold = false;
  for (;;) {
    uint8_t t = *p;
    Scan s = ScanList(U(list), p0, &p, &t, &fold);
    if (s == Scan::kRestart) continue;
    if (s == Scan::kDelimiter) {
      if (*w == 0) {
        *cursor = C(p);
        return 1;
      }
      return 3;
    }
    uint8_t c = *w;
    if (fold) c = FoldCaseByte(c);
    if (c == 0) return 2;
    int64_t miss = -(p - p0 + 1);
    if (c != t) return miss;
    if (c < 0x80) {
      ++p;
      ++w;
      continue;
    }
    if (w[1] != p[1]) return miss;
    if (p[1] == 0) {  // word and text both end inside the character
      ++p;
      ++w;
      continue;
    }
    if (LeadLength(c) != 2) return 3;
    p += 2;
    w += 2;
  }
}

}  // namespace

int64_t TStrUtil::MatchWord(const char** cursor, const char* word, const char* list) const {
  if (list == nullptr) return MatchWhole(cursor, word, false);
  if (list == kMatchWordFold) return MatchWhole(cursor, word, true);
  if (list[0] == '\\' && list[1] == 'C' && list[2] == 0) return MatchWhole(cursor, word, true);
  return MatchList(cursor, word, list);
}

int64_t TStrUtil::CmpPrefix(const char** cursor, const char* word, uint64_t n,
                            int64_t exact) const {
  const uint8_t* p0 = U(*cursor);
  const uint8_t* p = p0;
  const uint8_t* w = U(word);
  for (uint64_t r = n;; --r) {
    if (r == 0) {
      if (*w == 0) {
        *cursor = C(p);
        return 1;
      }
      return 3;
    }
    uint8_t c = *w;
    if (c == 0) return 2;
    uint8_t t = *p;
    if (exact != 1) {
      if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 0x20);
      if (t >= 'A' && t <= 'Z') t = static_cast<uint8_t>(t + 0x20);
    }
    if (c != t) return -(p - p0 + 1);
    ++p;
    ++w;
  }
}

namespace {

// The word occurs at q when MatchWord gives 1 or 2 there.
inline bool OccursAt(const TStrUtil& s, const char* q, const char* word, const char* list) {
  const char* c = q;
  int64_t r = s.MatchWord(&c, word, list);
  return r == 1 || r == 2;
}

const char kBackFoldList[] = "\\C\\0";

}  // namespace

int64_t TStrUtil::FindWord(const char** cursor, const char* word, int64_t fold) const {
  const char* list = fold == 1 ? kMatchWordFold : nullptr;
  const char* q = *cursor;
  for (;;) {
    if (OccursAt(*this, q, word, list)) {
      *cursor = q;
      return 1;
    }
    if (*q == 0 || Utf8Next(&q) == 0) {
      *cursor = q;
      return 0;
    }
  }
}

int64_t TStrUtil::FindWordN(const char** cursor, const char* word, uint64_t n,
                            int64_t fold) const {
  const char* list = fold == 1 ? kMatchWordFold : nullptr;
  const char* q = *cursor;
  for (uint64_t tested = 0; tested < n; ++tested) {
    if (OccursAt(*this, q, word, list)) {
      *cursor = q;
      return 1;
    }
    if (*q == 0 || Utf8Next(&q) == 0) break;
  }
  *cursor = q;
  return 0;
}

int64_t TStrUtil::FindWordBack(const char* bound, const char** cursor, const char* word,
                               int64_t fold) const {
  const char* list = fold == 1 ? kBackFoldList : nullptr;
  const char* q = *cursor;
  for (;;) {
    if (OccursAt(*this, q, word, list)) {
      *cursor = q;
      return 1;
    }
    if (q <= bound) {
      *cursor = q;
      return 0;
    }
    --q;
  }
}

int64_t TStrUtil::FindWordBackN(const char* bound, const char** cursor, const char* word,
                                int64_t n, int64_t fold) const {
  if (fold != 1) return FindWordBack(bound, cursor, word, 0);
  const char* q = *cursor;
  for (int64_t tested = 0; tested < n; ++tested) {
    if (OccursAt(*this, q, word, kBackFoldList)) {
      *cursor = q;
      return 1;
    }
    if (q <= bound) break;
    --q;
  }
  *cursor = q;
  return 0;
}

// The limit is the first character of list read as a character set; the
// word must start before it. A cursor on the NUL is tested once and stays.
int64_t TStrUtil::FindWordBefore(const char** cursor, const char* word, const char* list) const {
  const char* set = list != nullptr ? list : "";
  const char* limit = *cursor;
  FindSetChar(&limit, set);
  const char* q = *cursor;
  for (;;) {
    const char* c = q;
    int64_t r = MatchWord(&c, word, list);
    if (r == 1) {
      *cursor = c;
      return 1;
    }
    if (r == 2) {
      *cursor = q;
      return 1;
    }
    if (*q == 0) break;
    ++q;
    if (!(q < limit) || *q == 0) break;
  }
  *cursor = q;
  return 0;
}

int64_t TStrUtil::FindSetChar(const char** cursor, const char* set) const {
  const char* p = *cursor;
  for (;; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (CharInSet(c, set)) {
      *cursor = p;
      return 1;
    }
    if (c == 0) {
      *cursor = p;
      return 0;
    }
  }
}

int64_t TStrUtil::FindSetCharN(const char** cursor, const char* set, uint64_t n) const {
  if (n == 0) return 0;
  const char* p = *cursor;
  for (uint64_t i = 0; i < n; ++i, ++p) {
    if (CharInSet(static_cast<uint8_t>(*p), set)) {
      *cursor = p;
      return 1;
    }
  }
  *cursor = p;
  return 0;
}

int64_t TStrUtil::FindSetCharBack(const char* bound, const char** cursor, const char* set) const {
  const char* p = *cursor;
  for (;;) {
    if (CharInSet(static_cast<uint8_t>(*p), set)) {
      *cursor = p;
      return 1;
    }
    if (p <= bound) return 0;
    --p;
  }
}

int64_t TStrUtil::FindCharN(const char** cursor, uint8_t c, uint64_t n) const {
  const char* p = *cursor;
  for (uint64_t i = 0; i < n; ++i) {
    if (static_cast<uint8_t>(p[i]) == c) {
      *cursor = p + i;
      return 1;
    }
  }
  return 0;
}

}  // namespace zav
