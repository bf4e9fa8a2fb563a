// Private helpers of the INI text files: text slots, the hexadecimal value
// form and a growing S-heap text that the writers compose into.
#pragma once

#include <cstdint>

#include "builtins/builtins.h"

namespace zav::ini {

inline const char* TextOf(uint64_t word) { return reinterpret_cast<const char*>(word); }

// Replaces the slot's text with a copy of n bytes at p and a NUL. The copy
// is made before the old text is released, so p may point into it.
void SetTextSpan(uint64_t* slot, const char* p, uint64_t n);
// The same for a NUL-terminated text; null copies as the empty text.
void SetText(uint64_t* slot, const char* text);

// The value in base 16, digits 0-9 and A-F, no leading zeros, then 'h',
// padded with spaces to 9 characters: "FFh      ". buffer holds 32 bytes.
void HexForm(uint64_t value, char* buffer);

// One key line of a body as the reader delimits it: the name from the line
// start up to the spaces before its '=', and the value without the spaces
// around it. emptyAtLineEnd: nothing but spaces came between the '=' and a
// line end (the reader stores "0" then).
struct KeyLine {
  const char* line;
  const char* nameEnd;
  const char* value;
  const char* valueEnd;
  bool emptyAtLineEnd;
};

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Walks the key lines of the body between start and end (a '[' at start
// first skips the header through its ']') and hands each to onLine, which
// answers true to stop. The text is only read.
//
// Each step skips blanks and line ends to a line start; a line is a key
// line when an '=' comes before its end and inside the body, and a line
// whose '=' lies past the body ends the walk. A value runs to its line end,
// even past the end of the body (a '[' inside it), and the walk goes on
// after it.
template <typename F>
void WalkKeyLines(const TStrUtil& text, const char* start, const char* end, F&& onLine) {
  const char* p = start;
  if (*p == '[') {
    text.FindSetChar(&p, "]\\0");
    if (*p != ']') return;
    ++p;
  }
  for (;;) {
    if (!(p < end)) return;
    text.SkipSetChars(&p, " \\D\\A");
    if (!(p < end)) return;
    KeyLine k{p, nullptr, nullptr, nullptr, false};
    text.FindSetChar(&p, "=\\D\\A\\0");
    if (!(p < end)) return;
    if (*p != '=') continue;  // a line without '=': its end is skipped next
    k.nameEnd = p;
    while (k.nameEnd > k.line && k.nameEnd[-1] == ' ') --k.nameEnd;
    k.value = p + 1;
    text.SkipSetChars(&k.value, nullptr);
    if (IsLineEnd(*k.value)) {
      k.valueEnd = k.value;
      k.emptyAtLineEnd = true;
      if (onLine(k)) return;
      p = k.value + 1;
      continue;
    }
    k.valueEnd = k.value;
    text.FindSetChar(&k.valueEnd, "\\D\\A\\0");
    while (k.valueEnd > k.value && k.valueEnd[-1] == ' ') --k.valueEnd;
    if (onLine(k)) return;
    p = k.valueEnd + 1;
  }
}

// A text composed piece by piece in an S-heap block; Take hands the block
// (NUL-terminated) to the caller, who releases it with FreeS.
class TextBuilder {
 public:
  TextBuilder() = default;
  ~TextBuilder();
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  void Append(const char* p, uint64_t n);
  void Append(const char* text);
  // A section in the writers' form: "[name]\r\n", then "key = value" and
  // lineEnd for each key. A missing name is written empty.
  void AppendSection(const TIniSection& section, const char* headerName, const char* lineEnd);
  uint64_t Length() const { return length_; }
  const char* Data() const { return block_ != nullptr ? block_ : ""; }
  char* Take();

 private:
  char* block_ = nullptr;
  uint64_t length_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace zav::ini
