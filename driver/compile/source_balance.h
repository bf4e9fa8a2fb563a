// Private to driver/: where a source that the parse left unbalanced went
// wrong, for the messages of a failed syntax phase. A light scan of the
// text that knows comments ("//" to the line end, "/*" to "*/"), quoted
// literals (double or single quotes, a backslash escaping the next byte,
// running over line ends as the language allows) and braces outside them.
#pragma once

#include <cstdint>
#include <vector>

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

// The scan of a text's front part, kept so that the text before it can go
// back while the parse goes on: where it stands, on which line, the lines of
// the braces still open there, and where that line starts. A front stands
// only between comments and literals, and never past a literal that runs
// over a line end (the one the scan may blame): at the first such it stays
// for good. The scans below that are handed a front read the text from it on
// and answer as a scan of the whole text would.
struct BalanceFront {
  uint64_t at = 0;
  int64_t line = 1;
  uint64_t lineStart = 0;
  std::vector<int64_t> braces;
  bool stays = false;
};

// Moves the front on towards upTo (not past a comment or literal it cannot
// see the end of before upTo). Answers where the front stands.
uint64_t AdvanceBalanceFront(BalanceFront& front, const char* text, uint64_t length, uint64_t upTo);

// A text given back behind the parse (compile_driver.cpp): the pages
// before `given` went back; the front is the balance scan's up to there.
struct TextBehindScan {
  char* text = nullptr;
  uint64_t length = 0;
  uint64_t given = 0;
  BalanceFront front;
};

class TPardex;
class TYantCompiler;
// The parser's hook that gives back the text behind it (while t is armed
// on c's parse of text), and its arming and disarming around a parse.
void TakeBackTextBehind(TPardex* parser, uint64_t upTo);
void ArmTextBehind(TYantCompiler* c, TextBehindScan* t, char* text, uint64_t length);
void DisarmTextBehind(TYantCompiler* c);

SourceBalance ScanSourceBalance(const char* text, uint64_t length, const BalanceFront* front = nullptr);

// The line (from 1) of the byte at offset, line ends counted as the scan
// counts them. With a front, an offset before it is placed on the front's
// own line (its nearest known: the text before that line may be gone).
int64_t LineOfOffset(const char* text, uint64_t length, uint64_t offset, const BalanceFront* front = nullptr);

}  // namespace zav
