// Private to driver/: where a source that the parse left unbalanced went
// wrong, for the messages of a failed syntax phase. A light scan of the
// text that knows comments ("//" to the line end, "/*" to "*/"), quoted
// literals (double or single quotes, a backslash escaping the next byte,
// running over line ends as the language allows) and braces outside them.
#pragma once

#include <cstdint>

namespace zav {

struct SourceBalance {
  // The text ends inside a literal: the line where the literal most likely
  // left open begins (0 when the text ends outside every literal). Once a
  // quote is missing every later literal runs from a closing quote to an
  // opening one, so the first literal that runs over a line end and is
  // closed right before a word is taken (else the first that runs over a
  // line end, else the one still open at the end).
  int64_t openLiteralLine = 0;
  // The line of the last '{' that no '}' closed (0 when every brace is
  // closed), with the literal above taken as ending at its own line end
  // (when that closes every brace: the last '{' left open as the text
  // reads without that end).
  int64_t openBraceLine = 0;
  // The text ends inside a block comment: the line of its "/*" (0 when
  // every block comment is closed).
  int64_t openCommentLine = 0;
};

SourceBalance ScanSourceBalance(const char* text, uint64_t length);

// The line (from 1) of the byte at offset, line ends counted as the scan
// counts them.
int64_t LineOfOffset(const char* text, uint64_t length, uint64_t offset);

}  // namespace zav
