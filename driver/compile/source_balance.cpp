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
// its own line end (~0: none).
ScanResult Scan(const char* t, uint64_t n, uint64_t cut) {
  ScanResult r;
  int64_t line = 1;
  uint64_t i = 0;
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

}  // namespace

SourceBalance ScanSourceBalance(const char* text, uint64_t length) {
  SourceBalance b;
  if (text == nullptr) return b;
  ScanResult r = Scan(text, length, ~uint64_t{0});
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
    r = Scan(text, length, blamed->start);
    // Balanced once the literal is closed: the brace the parse still saw
    // open (the literal's run hid its '}').
    if (r.braces.empty()) b.openBraceLine = asParsed;
  }
  if (!r.braces.empty()) b.openBraceLine = r.braces.back();
  return b;
}

int64_t LineOfOffset(const char* text, uint64_t length, uint64_t offset) {
  int64_t line = 1;
  if (text == nullptr) return line;
  for (uint64_t i = 0; i < offset && i < length; ++i) {
    if (EndsLine(text, i, length)) ++line;
  }
  return line;
}

}  // namespace zav
