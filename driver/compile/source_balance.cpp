// The balance scan of a source text (driver/compile/source_balance.h).
#include "driver/compile/source_balance.h"

#include <vector>

namespace zav {
namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A line end: LF, or CR not followed by LF (the LF of CR LF counts once).
bool EndsLine(const char* t, uint64_t i, uint64_t n) {
  return t[i] == '\n' || (t[i] == '\r' && (i + 1 >= n || t[i + 1] != '\n'));
}

struct Literal {
  uint64_t start;     // offset of its opening quote
  int64_t line;       // line of the opening quote
  bool overLineEnd;   // it ran over a line end
  bool beforeWord;    // its closing quote stands right before a word byte
};

struct ScanResult {
  std::vector<Literal> closed;
  bool open = false;  // the text ended inside a literal
  Literal last{};     // the literal still open at the end
  std::vector<int64_t> braces;  // lines of the '{' still open
  int64_t openComment = 0;      // line of the "/*" that the text ended in
};

// cut: the offset of a literal's opening quote that is taken as ending at
// its own line end (~0: none). From the front when there is one: the
// literals before it ran over no line end, so none of them is blamed or cut.
ScanResult Scan(const char* t, uint64_t n, uint64_t cut, const BalanceFront* front) {
  ScanResult r;
  int64_t line = 1;
  uint64_t i = 0;
  if (front != nullptr) {
    line = front->line;
    i = front->at;
    r.braces = front->braces;
  }
  while (i < n) {
    const char c = t[i];
    if (EndsLine(t, i, n)) {
      ++line;
      ++i;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      while (i < n && !EndsLine(t, i, n)) ++i;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      const int64_t opened = line;
      i += 2;
      while (i < n && !(t[i] == '*' && i + 1 < n && t[i + 1] == '/')) {
        if (EndsLine(t, i, n)) ++line;
        ++i;
      }
      if (i >= n) r.openComment = opened;
      i = i < n ? i + 2 : n;
    } else if (c == '"' || c == '\'') {
      Literal lit{i, line, false, false};
      bool closed = false;
      ++i;
      while (i < n) {
        if (EndsLine(t, i, n)) {
          lit.overLineEnd = true;
          if (lit.start == cut) break;  // this one ends here (the line end is counted above)
          ++line;
          ++i;
        } else if (t[i] == '\\' && i + 1 < n) {
          i += EndsLine(t, i + 1, n) ? 1 : 2;  // an escaped line end is still counted
        } else if (t[i] == c) {
          closed = true;
          ++i;
          lit.beforeWord = i < n && IsWordByte(t[i]);
          break;
        } else {
          ++i;
        }
      }
      if (closed || lit.start == cut) {
        r.closed.push_back(lit);
      } else {
        r.open = true;
        r.last = lit;
      }
    } else {
      if (c == '{') r.braces.push_back(line);
      if (c == '}' && !r.braces.empty()) r.braces.pop_back();
      ++i;
    }
  }
  return r;
}

// Sixteen bytes of text, and what the advance asks of them: whether any is
// a byte that starts or ends something (a CR, a quote, a slash, a brace),
// and how many line feeds the first k hold.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

Bytes16 Splat(uint8_t b) { return Bytes16{} + b; }

struct Halves {
  uint64_t low;
  uint64_t high;
};

Halves HalvesOf(Bytes16 v) {
  Halves h;
  __builtin_memcpy(&h, &v, sizeof h);
  return h;
}

// The ones among the bytes (each 0 or 1) of both halves, added up.
uint64_t OnesIn(Halves h) { return ((h.low + h.high) * 0x0101010101010101ull) >> 56; }

// The bytes that start or end something: a CR, a quote, a slash, a brace
// (and the bytes above 'z', which the steps take one by one as plain).
Bytes16 Marks(Bytes16 v) {
  return reinterpret_cast<Bytes16>((v == Splat('\r')) | (v == Splat('"')) | (v == Splat('\'')) |
                                   (v == Splat('/')) | (v > Splat('z')));
}

// The mask of the first k bytes of a half (k from 0 to 8).
uint64_t FirstBytes(uint64_t k) { return k >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * k)) - 1; }

}  // namespace

uint64_t AdvanceBalanceFront(BalanceFront& front, const char* text, uint64_t length, uint64_t upTo) {
  if (front.stays || text == nullptr) return front.at;
  const char* t = text;
  const uint64_t n = length;
  const uint64_t stop = upTo < n ? upTo : n;
  const uint64_t from = front.at;
  uint64_t i = from;
  int64_t line = front.line;
  while (i < stop) {
    // Plain text thirty-two bytes at a time: only its line feeds are
    // counted. A block with a byte that starts or ends something is taken
    // up to that byte, which the steps below take.
    if (i + 32 <= stop) {
      Bytes16 v0;
      Bytes16 v1;
      __builtin_memcpy(&v0, t + i, sizeof v0);
      __builtin_memcpy(&v1, t + i + 16, sizeof v1);
      const Bytes16 marks0 = Marks(v0);
      const Bytes16 marks1 = Marks(v1);
      const Bytes16 feeds0 = reinterpret_cast<Bytes16>(v0 == Splat('\n')) & Splat(1);
      const Bytes16 feeds1 = reinterpret_cast<Bytes16>(v1 == Splat('\n')) & Splat(1);
      const Halves m = HalvesOf(marks0 | marks1);
      if ((m.low | m.high) == 0) {
        line += static_cast<int64_t>(OnesIn(HalvesOf(feeds0 + feeds1)));
        i += 32;
        continue;
      }
      const Halves m0 = HalvesOf(marks0);
      Halves f = HalvesOf(feeds0);
      Halves first = m0;
      if ((m0.low | m0.high) == 0) {
        line += static_cast<int64_t>(OnesIn(f));
        i += 16;
        f = HalvesOf(feeds1);
        first = HalvesOf(marks1);
      }
      const uint64_t k = first.low != 0 ? static_cast<uint64_t>(__builtin_ctzll(first.low)) / 8
                                        : 8 + static_cast<uint64_t>(__builtin_ctzll(first.high)) / 8;
      line += static_cast<int64_t>(OnesIn(Halves{f.low & FirstBytes(k), k > 8 ? f.high & FirstBytes(k - 8) : 0}));
      i += k;
    }
    const char c = t[i];
    if (EndsLine(t, i, n)) {
      ++line;
      ++i;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      uint64_t j = i;
      while (j < stop && !EndsLine(t, j, n)) ++j;
      if (j >= stop) break;  // its line end lies beyond: the next advance takes it
      i = j;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      uint64_t j = i + 2;
      int64_t l = line;
      while (j < stop && !(t[j] == '*' && j + 1 < n && t[j + 1] == '/')) {
        if (EndsLine(t, j, n)) ++l;
        ++j;
      }
      if (j >= stop) break;
      i = j + 2;
      line = l;
    } else if (c == '"' || c == '\'') {
      // Only a literal closed on its own line is passed; one that runs over
      // a line end (escaped or not) keeps the front before it for good.
      uint64_t j = i + 1;
      bool closed = false;
      bool overLineEnd = false;
      while (j < stop) {
        if (EndsLine(t, j, n) || (t[j] == '\\' && j + 1 < n && EndsLine(t, j + 1, n))) {
          overLineEnd = true;
          break;
        }
        if (t[j] == '\\' && j + 1 < n) {
          j += 2;
        } else if (t[j] == c) {
          closed = true;
          ++j;
          break;
        } else {
          ++j;
        }
      }
      if (overLineEnd) front.stays = true;
      if (!closed) break;
      i = j;
    } else {
      if (c == '{') front.braces.push_back(line);
      if (c == '}' && !front.braces.empty()) front.braces.pop_back();
      ++i;
    }
  }
  // The line the front stands on starts after the last line end passed.
  for (uint64_t p = i; p > from; --p) {
    if (EndsLine(t, p - 1, n)) {
      front.lineStart = p;
      break;
    }
  }
  front.at = i;
  front.line = line;
  return i;
}

SourceBalance ScanSourceBalance(const char* text, uint64_t length, const BalanceFront* front) {
  SourceBalance b;
  if (text == nullptr) return b;
  ScanResult r = Scan(text, length, ~uint64_t{0}, front);
  b.openCommentLine = r.openComment;
  if (r.open) {
    const Literal* blamed = nullptr;
    for (const Literal& l : r.closed) {
      if (l.overLineEnd && l.beforeWord) {
        blamed = &l;
        break;
      }
    }
    for (const Literal& l : r.closed) {
      if (blamed != nullptr) break;
      if (l.overLineEnd) blamed = &l;
    }
    if (blamed == nullptr) blamed = &r.last;
    b.openLiteralLine = blamed->line;
    const int64_t asParsed = r.braces.empty() ? 0 : r.braces.back();
    r = Scan(text, length, blamed->start, front);
    // Balanced once the literal is closed: the brace the parse still saw
    // open (the literal's run hid its '}').
    if (r.braces.empty()) b.openBraceLine = asParsed;
  }
  if (!r.braces.empty()) b.openBraceLine = r.braces.back();
  return b;
}

int64_t LineOfOffset(const char* text, uint64_t length, uint64_t offset, const BalanceFront* front) {
  int64_t line = 1;
  if (text == nullptr) return line;
  uint64_t i = 0;
  if (front != nullptr) {
    if (offset < front->at) return front->line;
    line = front->line;
    i = front->at;
  }
  for (; i < offset && i < length; ++i) {
    if (EndsLine(text, i, length)) ++line;
  }
  return line;
}

}  // namespace zav
