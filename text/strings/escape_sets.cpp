// Escape sets: skipping forward and backward over their members, testing
// what follows a run of plain characters, the position of an element, and
// splitting a text into a list of pieces.
//
// Each method knows its own dialect of backslash escapes; they differ in
// small ways (see Member below and the comments of the methods), so one
// membership routine takes the dialect as a parameter.
#include <cstring>

#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

enum class Dialect {
  kSkip,      // SkipSetChars: "\0" never matches
  kSkipN,     // SkipSetCharsN: "\0" the NUL
  kSkipBack,  // SkipSetCharsBack: "\0" the NUL, "\$" a carriage return
};

inline uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 0x20) : c; }

// Membership in a skip set. "\C" lowers the byte under test where it stands
// and turns folding on for the rest of the call (*fold), after which plain
// letters of the set are lowered before they are compared.
bool Member(uint8_t c, const char* set, Dialect d, bool* fold) {
  const uint8_t* s = U(set);
  uint8_t t = c;
  while (*s != 0) {
    if (*s != '\\') {
      uint8_t b = *fold ? Lower(*s) : *s;
      if (b == t) return true;
      ++s;
      continue;
    }
    uint8_t e = s[1];
    if (e == 0) return false;
    s += 2;
    switch (e) {
      case '0': if (d != Dialect::kSkip && t == 0) return true; break;
      case '\\': if (t == '\\') return true; break;
      case 'C':
        t = Lower(t);
        *fold = true;
        break;
      case 'D': if (t == 0x0D) return true; break;
      case 'A': if (t == 0x0A) return true; break;
      case 't': if (t == 0x09) return true; break;
      case 'B': if (t == 0x0B) return true; break;
      case '$': if (d == Dialect::kSkipBack && t == 0x0D) return true; break;
      default: break;
    }
  }
  return false;
}

// A plain set: every byte itself, the NUL never.
inline bool PlainMember(uint8_t c, const char* set) {
  return c != 0 && std::strchr(set, c) != nullptr;
}

// A set of plain bytes and escapes: "\0" the NUL, "\\" a backslash, and a
// backslash before any other byte that byte when other_escapes is true,
// nothing when it is false. A lone backslash at the end ends the set.
bool EscapedMember(uint8_t c, const char* set, bool other_escapes) {
  const uint8_t* s = U(set);
  while (*s != 0) {
    if (*s != '\\') {
      if (*s == c) return true;
      ++s;
      continue;
    }
    const uint8_t e = s[1];
    if (e == 0) return false;
    const uint8_t m = e == '0' ? 0 : e;
    if (c == m && (other_escapes || e == '0' || e == '\\')) return true;
    s += 2;
  }
  return false;
}

// The list of CheckAfterSkip: other escapes ignored.
bool CheckListMember(uint8_t c, const char* list) { return EscapedMember(c, list, false); }

// The terminators of SplitToList: a backslash and any other byte that byte.
bool TerminatorMember(uint8_t c, const char* set) { return EscapedMember(c, set, true); }

}  // namespace

void TStrUtil::SkipSetChars(const char** cursor, const char* set) const {
  const char* p = *cursor;
  if (set == nullptr) {
    while (*p == ' ') ++p;
  } else {
    bool fold = false;
    while (*p != 0 && Member(static_cast<uint8_t>(*p), set, Dialect::kSkip, &fold)) ++p;
  }
  *cursor = p;
}

// The count alone stops a set that names "\0" at the end of the text; the
// caller keeps it within the text.
void TStrUtil::SkipSetCharsN(const char** cursor, const char* set, uint64_t n) const {
  const char* s = *cursor;
  const char* p = s;
  if (set == nullptr) {
    while (*p == ' ') ++p;
  } else {
    bool fold = false;
    while (static_cast<uint64_t>(p - s) < n &&
           Member(static_cast<uint8_t>(*p), set, Dialect::kSkipN, &fold)) {
      ++p;
    }
  }
  *cursor = p;
}

// The byte at the bound is never examined.
void TStrUtil::SkipSetCharsBack(const char* bound, const char** cursor, const char* set) const {
  const char* p = *cursor;
  if (set == nullptr) {
    while (p > bound && *p == ' ') --p;
  } else {
    bool fold = false;
    while (p > bound && Member(static_cast<uint8_t>(*p), set, Dialect::kSkipBack, &fold)) --p;
  }
  *cursor = p;
}

int64_t TStrUtil::CheckAfterSkip(const char* text, const char* skip, const char* list) const {
  const uint8_t* p = U(text);
  for (;;) {
    uint8_t c = *p;
    if (list == nullptr && c == 0) return 1;
    if (PlainMember(c, skip)) {
      ++p;
      continue;
    }
    if (list == nullptr) return 0;
    return CheckListMember(c, list) ? 1 : 0;
  }
}

int64_t TStrUtil::SetCharPos(uint8_t c, const char* set) const {
  const uint8_t* s = U(set);
  const uint8_t* p = s;
  while (*p != 0) {
    if (*p != '\\') {
      if (*p == c) return p - s + 1;
      ++p;
      continue;
    }
    uint8_t e = p[1];
    if (e == 0) return 0;
    bool hit = false;
    switch (e) {
      case '0': hit = c == 0; break;
      case '\\': hit = c == '\\'; break;
      case 'D': case 'd': hit = c == 0x0D; break;
      case 'A': case 'a': hit = c == 0x0A; break;
      case 't': hit = c == 0x09; break;
      default: break;
    }
    if (hit) return p - s + 2;
    p += 2;
  }
  return 0;
}

// Each record is an S-heap block, zero-filled here because AllocS leaves
// its payload as it was; its piece is a chunk owned by the record's piece
// field. The NUL ends the text whatever the terminator set says.
StrPiece* TStrUtil::SplitToList(const char* text, const char* delims, const char* terms) const {
  const char* d = delims != nullptr ? delims : "";
  const char* p = text;
  StrPiece* first = nullptr;
  StrPiece* last = nullptr;
  for (;;) {
    const char* s = p;
    bool terminator;
    for (;;) {
      uint8_t c = static_cast<uint8_t>(*p);
      if (c == 0 || (terms != nullptr && TerminatorMember(c, terms))) {
        terminator = true;
        break;
      }
      if (PlainMember(c, d)) {
        terminator = false;
        break;
      }
      ++p;
    }
    uint64_t len = static_cast<uint64_t>(p - s);
    StrPiece* rec = static_cast<StrPiece*>(AllocS(static_cast<int64_t>(sizeof(StrPiece))));
    std::memset(rec, 0, sizeof(StrPiece));
    if (last == nullptr) {
      first = rec;
    } else {
      last->next = rec;
      rec->prev = last;
    }
    last = rec;
    char* piece = AllocCh(&rec->piece, static_cast<int64_t>(len + 1));
    std::memcpy(piece, s, len);
    piece[len] = 0;
    rec->piece = reinterpret_cast<uint64_t>(piece);
    if (terminator) return first;
    ++p;
  }
}

void TStrUtil::FreePieceList(StrPiece* first) const {
  StrPiece* rec = first;
  while (rec != nullptr) {
    if (rec->piece != 0) FreeCh(&rec->piece);
    StrPiece* next = rec->next;
    FreeS(rec);
    rec = next;
  }
}

}  // namespace zav
