// Inline assembler blocks: the asm and asma keywords with their
// architecture tags, the skipping of a block of the other target, the ARM64
// branch-condition rewrite, and the listing of the bytes the assembler
// encodes.
#include "codegen/inline_asm/inline_asm.h"

#include "codegen/target.h"
#include "frontend/statements/punctuation.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

// The assembler object's emitted-bytes callback: the bytes go to the
// listing (an inline assembler statement also lists its bytes through it
// before it appends them). The encoders enter it only while the listing
// file is open: Compile sets the assembler object's listing flag.
void ListingCallback(uint8_t* bytes, int64_t count, void* compiler) {
  (void)WriteListing(static_cast<TYantCompiler*>(compiler), bytes, count);  // always 0
}

int64_t IsAsmWordChar(int64_t ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                 ch == '.'
             ? 1
             : 0;
}

namespace {

constexpr uint64_t kBaseContext = 1;  // where a statement can begin
constexpr int64_t kTagX64 = kAsmArchX64;
constexpr int64_t kTagArm64 = kAsmArchArm64;
constexpr int64_t kNoTag = -1;

// The ARM64 branch conditions and the letters written for them.
struct BranchCondition {
  const char* cond;
  const char* written;
};
constexpr BranchCondition kBranchConditions[17] = {
    {"eq", "eq"}, {"ne", "ne"}, {"hs", "hs"}, {"cs", "hs"}, {"lo", "lo"}, {"cc", "lo"},
    {"mi", "mi"}, {"pl", "pl"}, {"vs", "vs"}, {"vc", "vc"}, {"hi", "hi"}, {"ls", "ls"},
    {"ge", "ge"}, {"lt", "lt"}, {"gt", "gt"}, {"le", "le"}, {"al", ""},
};

char Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }
bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool IsTagChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// The byte at i of the scanned text: while a keyword's handler runs, the
// byte that ended the word stands as a zero byte at the scan offset.
char TextAt(const TSyntax* s, uint64_t i) {
  return i == s->offset ? static_cast<char>(s->wordEnd) : s->buffer[i];
}

// The scan goes on at position: the byte held for the handler is put back
// first, since the scanner does not restore it when the offset moves. The
// scanner takes the byte there as one it has seen, so a line end there is
// counted here.
int64_t ResumeAt(TSyntax* s, uint64_t position) {
  if (s->offset < s->bufferLength) s->buffer[s->offset] = static_cast<char>(s->wordEnd);
  s->offset = position;
  if (position < s->bufferLength && (s->buffer[position] == '\n' || s->buffer[position] == '\r')) ++s->line;
  return ScanAgain;
}

// A line end passed over here counts as the scanner counts it: a carriage
// return and line feed pair once.
void CountLineEnd(TSyntax* s, uint64_t i) {
  const char ch = TextAt(s, i);
  if (ch == '\n' || (ch == '\r' && (i + 1 >= s->bufferLength || TextAt(s, i + 1) != '\n'))) ++s->line;
}

// The index after the line end held at the scan offset i, one the scanner
// has counted already (a skip that counts lines starts there); else i.
uint64_t PastCountedLineEnd(const TSyntax* s, uint64_t i) {
  if (i != s->offset || (TextAt(s, i) != '\r' && TextAt(s, i) != '\n')) return i;
  if (TextAt(s, i) == '\r' && i + 1 < s->bufferLength && TextAt(s, i + 1) == '\n') ++i;
  return i + 1;
}

// The tag word from i: 0 "x64", 1 the ARM64 tag (any letter case of ARM,
// then 64), -1 anything else; *end the index after the word.
int64_t ReadTag(const TSyntax* s, uint64_t i, uint64_t* end) {
  char word[8] = {};
  uint64_t n = 0;
  while (i < s->bufferLength && IsTagChar(TextAt(s, i))) {
    if (n < sizeof(word)) word[n] = TextAt(s, i);
    ++n;
    ++i;
  }
  *end = i;
  if (n == 3 && word[0] == 'x' && word[1] == '6' && word[2] == '4') return kTagX64;
  if (n == 5 && Lower(word[0]) == 'a' && Lower(word[1]) == 'r' && Lower(word[2]) == 'm' && word[3] == '6' &&
      word[4] == '4') {
    return kTagArm64;
  }
  return kNoTag;
}

// Skips a block of the other target from i: up to its "{" (line comments
// stepped over), then to its matching "}" (line and block comments stepped
// over; a brace inside quotes counts). The statement ends as a ";" would.
int64_t SkipForeignBlock(TSyntax* s, TYantCompiler* c, uint64_t i, bool quiet = false) {
  const uint64_t n = s->bufferLength;
  while (i < n && TextAt(s, i) != '{') {
    if (TextAt(s, i) == '/' && i + 1 < n && TextAt(s, i + 1) == '/') {
      while (i < n && TextAt(s, i) != '\n') ++i;
      continue;
    }
    CountLineEnd(s, i);
    ++i;
  }
  if (i >= n) {
    if (!quiet) ReportAsmError(c, "asm: missing '{'");
    return ScanError;
  }
  ++i;
  int64_t depth = 1;
  while (i < n && depth > 0) {
    const char ch = TextAt(s, i);
    if (ch == '/' && i + 1 < n && TextAt(s, i + 1) == '/') {
      while (i < n && TextAt(s, i) != '\n') ++i;
      continue;
    }
    if (ch == '/' && i + 1 < n && TextAt(s, i + 1) == '*') {
      i += 2;
      while (i < n && !(TextAt(s, i) == '*' && i + 1 < n && TextAt(s, i + 1) == '/')) {
        CountLineEnd(s, i);
        ++i;
      }
      i = i < n ? i + 2 : n;
      continue;
    }
    CountLineEnd(s, i);
    if (ch == '{') ++depth;
    if (ch == '}') --depth;
    ++i;
  }
  if (depth != 0) {
    if (!quiet) ReportAsmError(c, "asm: unbalanced braces");
    return ScanError;
  }
  (void)ResumeAt(s, i);
  (void)OnSemicolon(s, nullptr);
  return ScanAgain;
}

// The assembler's owner reads the text from here on, its words matched
// without regard to letter case, and "{" is awaited.
void EnterAssembler(TSyntax* s, TYantCompiler* c) {
  SelectOwner(s, c->AsmBin->owner);
  s->caseInsensitive = 1;
  c->AsmBin->blockState = 0;
  PushContext(s, c->AsmBraceCtx, 0);
}

}  // namespace

void RewriteArmBranchConditions(char* text, uint64_t start, uint64_t length) {
  uint64_t i = start;
  while (i < length && text[i] != '{') ++i;
  if (i >= length) return;
  ++i;
  int64_t depth = 1;
  while (i < length && depth > 0) {
    const char ch = text[i];
    if (ch == '/' && i + 1 < length && text[i + 1] == '/') {
      while (i < length && text[i] != '\n') ++i;
      continue;
    }
    if (ch == '/' && i + 1 < length && text[i + 1] == '*') {
      i += 2;
      while (i < length && !(text[i] == '*' && i + 1 < length && text[i + 1] == '/')) ++i;
      i = i < length ? i + 2 : length;
      continue;
    }
    if (ch == '{') ++depth;
    if (ch == '}') --depth;
    const bool startsWord = i == 0 || IsAsmWordChar(static_cast<unsigned char>(text[i - 1])) == 0;
    if ((ch == 'b' || ch == 'B') && startsWord && i + 3 < length && text[i + 1] == '.' &&
        (i + 4 >= length || IsAsmWordChar(static_cast<unsigned char>(text[i + 4])) == 0)) {
      const char c1 = Lower(text[i + 2]), c2 = Lower(text[i + 3]);
      for (const BranchCondition& bc : kBranchConditions) {
        if (bc.cond[0] != c1 || bc.cond[1] != c2) continue;
        const bool empty = bc.written[0] == 0;
        text[i + 1] = empty ? ' ' : bc.written[0];
        text[i + 2] = empty ? ' ' : bc.written[1];
        text[i + 3] = ' ';
        break;
      }
    }
    ++i;
  }
}

int64_t CompileAsmBlock(TSyntax* s, IrpNode*, int64_t mode) {
  TYantCompiler* c = CompilerOf(s);
  OpenPendingElseBody(c);
  if (s->context != kBaseContext) {
    ReportAsmError(c, "Incorrect using of 'asm'");
    return ScanError;
  }
  TAsmBinZAV* a = c->AsmBin;
  if (a == nullptr || a->owner == 0) {
    ReportAsmError(c, "Incorrect using of 'asm'");
    return ScanError;
  }
  const uint64_t n = s->bufferLength;
  uint64_t i = s->offset;
  while (i < n && IsBlank(TextAt(s, i))) ++i;
  const bool opened = i < n && TextAt(s, i) == '(';
  if (opened) ++i;
  while (i < n && IsBlank(TextAt(s, i))) ++i;
  uint64_t end = i;
  const int64_t tag = opened ? ReadTag(s, i, &end) : kNoTag;
  i = end;
  while (i < n && IsBlank(TextAt(s, i))) ++i;
  if (opened && (tag == kNoTag || i >= n || TextAt(s, i) != ')')) {
    ReportAsmError(c, "Unknown asm arch ?????? expected 'x64' or 'ARM64'");
    // The block is passed over whole when its braces balance, so that its
    // lines raise no messages of their own.
    const uint64_t line = s->line;
    if (SkipForeignBlock(s, c, i, true) == ScanAgain) return ScanAgain;
    s->line = line;
    return ScanError;
  }
  const int64_t buildTarget = CompileTarget().asmArch;
  if (!opened) {
    // An untagged asm block reads x86-64; on an ARM64 build the assembler
    // reads ARM64 words only, so such a block would assemble nothing it
    // says: the tag or the asma keyword is the form there.
    if (mode != 1 && buildTarget == kTagArm64) {
      ReportAsmError(c, "asm: an untagged asm block is x86-64 code: use asm(ARM64) or asma on an ARM64 build");
      // A block in braces is passed over whole, as a block of an unknown
      // arch is, so that its x86-64 lines raise no messages of their own;
      // a one-instruction asm has no braces to skip to.
      const uint64_t from = PastCountedLineEnd(s, i);
      uint64_t j = i;
      while (j < n && (IsBlank(TextAt(s, j)) || TextAt(s, j) == '\r' || TextAt(s, j) == '\n')) ++j;
      if (j < n && TextAt(s, j) == '{') {
        const uint64_t line = s->line;
        if (SkipForeignBlock(s, c, from, true) == ScanAgain) return ScanAgain;
        s->line = line;
      }
      return ScanError;
    }
    // Without a tag the line end after the keyword ends a one-instruction
    // asm, so a "{" on the next line opens no block: said once with the
    // form to write, and the block is passed over whole, so that its lines
    // raise no messages of their own.
    uint64_t brace = i;
    while (brace < n && (IsBlank(TextAt(s, brace)) || TextAt(s, brace) == '\r' || TextAt(s, brace) == '\n')) ++brace;
    if (brace > i && brace < n && TextAt(s, brace) == '{' && (TextAt(s, i) == '\r' || TextAt(s, i) == '\n')) {
      // The report names the asm's own line, before that line end.
      const uint64_t from = PastCountedLineEnd(s, i);
      const uint64_t line = s->line;
      if (from != i && s->line > 1) --s->line;
      ReportAsmError(c, kMsgAsmBraceOnNextLine);
      s->line = line;
      if (SkipForeignBlock(s, c, from, true) == ScanAgain) return ScanAgain;
      s->line = line;
      return ScanError;
    }
    EnterAssembler(s, c);
    return ScanDone;
  }
  ++i;  // the ")"
  if (tag != buildTarget) return SkipForeignBlock(s, c, i);
  if (tag == kTagArm64) {
    // The held byte is put back for the rewrite, which reads the text.
    if (s->offset < n) s->buffer[s->offset] = static_cast<char>(s->wordEnd);
    RewriteArmBranchConditions(s->buffer, i, n);
    if (s->offset < n) {
      s->wordEnd = static_cast<uint8_t>(s->buffer[s->offset]);
      s->buffer[s->offset] = 0;
    }
  }
  while (i < n && (IsBlank(TextAt(s, i)) || TextAt(s, i) == '\r' || TextAt(s, i) == '\n')) {
    CountLineEnd(s, i);
    ++i;
  }
  if (i >= n || TextAt(s, i) != '{') {
    ReportAsmError(c, "asm: expected '{' after arch tag");
    return ScanError;
  }
  if (tag == kTagArm64 && ArmTableLoaded == 0) {
    constexpr size_t kMessageBytes = 1400;
    char* text = static_cast<char*>(PgAllocSized(kMessageBytes));
    if (text == nullptr) {
      ReportAsmError(c, "asm(ARM64): the ARM instruction table is missing");
      return ScanError;
    }
    const char* dir = ExeDirText();
    platform_snprintf(text, kMessageBytes,
                      "asm(ARM64): the ARM instruction table is missing: Asm/%s (looked in %sAsm/ and "
                      "%s../Asm/); inline asm cannot be compiled without it",
                      ArmTableName, dir, dir);
    ReportAsmError(c, text);
    PgFreeSized(text);
    // The block is passed over, so that its lines raise no messages.
    const uint64_t line = s->line;
    if (SkipForeignBlock(s, c, i, true) == ScanAgain) return ScanAgain;
    s->line = line;
    return ScanError;
  }
  if (tag == kTagArm64) (void)AsmResetOperands(a);
  EnterAssembler(s, c);
  return ResumeAt(s, i);
}

int64_t OnAsmBlock(TSyntax* s, IrpNode* node) { return CompileAsmBlock(s, node, 0); }
int64_t OnAsmaBlock(TSyntax* s, IrpNode* node) { return CompileAsmBlock(s, node, 1); }

}  // namespace zav
