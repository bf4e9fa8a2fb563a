// The code listing: one line per listed instruction (offset, bytes in
// hexadecimal, the disassembled text) in the listing file the compile
// phase opened.
#include "asm/asm.h"
#include "codegen/compiler/compiler.h"
#include "codegen/inline_asm/inline_asm.h"
#include "text/files.h"
#include "text/printf.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kTextColumnBytes = 7;  // the text starts where seven bytes end
constexpr uint64_t kListingTextBytes = 104;
// The disassembler reads an instruction whole, so it is given a zero-padded
// copy of the listed bytes: it never reads past them into code not yet
// written, or past the end of the code buffer.
constexpr int64_t kListedCopyBytes = 64;
constexpr int64_t kLongestInstruction = 15;

}  // namespace

// The offset column is CodeSize + ListedBytes: the listed bytes are
// appended right after they are listed, and counting them keeps the
// offsets of several instructions listed before one append apart.
int64_t WriteListing(TYantCompiler* c, const uint8_t* bytes, int64_t n) {
  if (c == nullptr || c->ListingFile == 0) return 0;
  (void)PrintfHandle(c->ListingFile, "%h'<8':  ", static_cast<int64_t>(c->CodeSize + c->ListedBytes));
  for (int64_t i = 0; i < n; ++i) (void)PrintfHandle(c->ListingFile, "%h'<2' ", static_cast<int64_t>(bytes[i]));
  if (n > 0) c->ListedBytes += static_cast<uint64_t>(n);
  if (n < kTextColumnBytes) (void)PrintfHandle(c->ListingFile, "%r 'v' ", (kTextColumnBytes - n) * 3);
  char text[kListingTextBytes] = {};
  uint8_t copy[kListedCopyBytes + kLongestInstruction] = {};
  const int64_t copied = n < kListedCopyBytes ? n : kListedCopyBytes;
  if (copied > 0) CopyBytes(copy, bytes, static_cast<uint64_t>(copied));
  int64_t taken = 0;
  uint64_t length = 0;
  // A next instruction is asked for only while its longest line still fits.
  while (taken < copied && length + static_cast<uint64_t>(kAsmTextLineBytes) <= kListingTextBytes) {
    const int64_t k = AsmDisassemble(c->AsmBin, copy + taken, text + length, 1, 0);
    if (k <= 0) break;
    taken += k;
    length += static_cast<uint64_t>(g_StrUtil.StrLen(text + length));
  }
  if (taken == 0) {
    (void)FileWrite(c->ListingFile, "\r\n", 2);
  } else {
    (void)FileWrite(c->ListingFile, text, length);
  }
  return 0;
}

}  // namespace zav
