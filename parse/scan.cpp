// The scan loop: one pass over the record's buffer that turns bytes into
// calls of the current owner's handlers.
//
// The buffer is walked once and never copied: a word is matched in place by
// writing a zero byte over its separator for the time of the match, and
// keywords are found through the bucket of their first byte. Every offset a
// handler may have moved is re-read from the record; lookahead never reads
// at or past bufferLength.
#include <cstring>

#include "memory/memory.h"
#include "parse/detail/syntax_internal.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

// An owner with empty slots, for a record whose current owner is not valid.
SyntaxOwner g_NoOwner = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

inline SyntaxOwner* CurrentOwner(TSyntax* s) {
  uint64_t n = s->currentOwner;
  if (n == 0 || n > s->ownerCount) return &g_NoOwner;
  return &s->owners[n - 1];
}

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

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

// n bytes alike, compared as the record's MemCmp compares them, but in
// line: the keyword chains compare often.
inline bool SameBytes(const char* a, const char* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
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
// first. True when one took it (its result in *result). A chain that holds
// no keyword of the word's length is not walked, nor one where the keyword
// filter knows of no keyword with the word's first two bytes and length.
// The owner is read again after every handler that passed the word on,
// since a handler may select another.
bool MatchInBucket(TSyntax* s, uint8_t first, const char* word, uint64_t n, int64_t* result) {
  const KeywordBucket& bucket = s->buckets[first];
  if (!BucketMayHoldLength(bucket, n)) return false;
  if (s->caseInsensitive == 0 && !KeywordMayMatch(s, word, n)) return false;
  uint64_t owner = s->currentOwner;
  for (IrpNode* node = bucket.head; node != nullptr;) {
    IrpNode* next = node->nextNode;
    if (static_cast<uint64_t>(node->keywordLength) == n && node->owner == owner &&
        SameWord(s, node->keywordText, word, n)) {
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
  if (MatchInBucket(s, first, word, n, &r)) return r;
  if (s->caseInsensitive != 0 && IsAsciiLetter(first) &&
      MatchInBucket(s, static_cast<uint8_t>(first ^ 0x20), word, n, &r)) {
    return r;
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
  s->strUtil.NumMode = s->integerNumbers != 0 ? 2 : 10;
  int64_t kind = 0;
  uint64_t value = 0;
  const char* cursor = useCopy ? copy : text;
  int64_t refused = s->strUtil.StrToNumber(&cursor, "\\0", &kind, &value);
  if (!useCopy) buf[off] = saved;

  SyntaxOwner* o = CurrentOwner(s);
  if (refused != 0) {
    if (o->fallbackHook != nullptr) {
      CallText(s, o->fallbackHook, text, n);
    } else {
      SyntaxError(s, "Bad format of value");
    }
    return 0;
  }
  if (s->integerNumbers != 0) {
    value = static_cast<uint64_t>(kind);
    kind = 1;
  }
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

}  // namespace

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
  s->offset = 0;
  for (;; ++s->offset) {
    const uint64_t off = s->offset;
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

    const bool lineEnd = c == '\r' || c == '\n' || c == 0;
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
    if (!isNumber && c == '.' && s->noLeadingPoint == 0 && off + 1 < s->bufferLength &&
        IsDigit(static_cast<uint8_t>(buf[off + 1]))) {
      s->wordStart = off;
      inWord = isNumber = true;
      continue;
    }

    // Classification.
    KeywordBucket& bucket = s->buckets[c];
    bool separates = true;
    if (bucket.charClass == CharWord) {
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
        }
        continue;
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
          if (s->buckets[d].charClass != CharWord || d == '.' || d == 0 || d == '\r' || d == '\n') break;
          ++next;
        }
        s->offset = next - 1;
      }
      continue;
    }

    // The end of a number or a word.
    bool tookWord = false;
    if (inWord && isNumber && s->ignoreNumbers == 0) {
      if (c == '.' && s->integerNumbers == 0) continue;
      uint8_t before = static_cast<uint8_t>(buf[off - 1]);
      bool hexStart = buf[s->wordStart] == '0' && buf[s->wordStart + 1] == 'x';
      if ((before == 'e' || before == 'E') && !hexStart) continue;
      int64_t r = EndNumber(s, off, lineEnd);
      if (r == ScanStop) return;
      if (r == ScanError) s->scanOk = 0;
      if (r == ScanAgain) {
        isNumber = false;  // the same text is then taken as a word
        skipLine = true;
        --s->offset;
        continue;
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
        continue;
      }
      tookWord = true;
    }

    // A mark opened by a handler of this byte: the separator is looked at
    // again in comment mode.
    if (s->marking != 0) {
      if (static_cast<int64_t>(s->markOffset) == static_cast<int64_t>(s->offset)) --s->markOffset;
      skipLine = true;
      --s->offset;
      continue;
    }
    // A word or number handler that moved the offset: the scan continues
    // after the offset it left, and the separator it stood on is not handled.
    if (tookWord && s->offset != off) continue;

    SyntaxOwner* o = CurrentOwner(s);
    if (o->separatorHook != nullptr) {
      int64_t r = CallByte(s, o->separatorHook, c);
      if (r == ScanError) s->scanOk = 0;
      if (r != ScanPass) continue;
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
      continue;
    }
    if (r == ScanError) {
      s->scanOk = 0;
    } else if (r == ScanStop) {
      return;
    } else if (r == ScanAgain) {
      skipLine = true;
      --s->offset;
    }
  }
}

}  // namespace zav
