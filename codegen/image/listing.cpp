// The code listing: one line per listed instruction (offset, bytes in
// hexadecimal, the disassembled text) in the listing file the compile
// phase opened.
#include "asm/asm.h"
#include "codegen/codegen.h"
#include "text/files.h"
#include "text/printf.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kTextColumnBytes = 7;  // the text starts where seven bytes end
constexpr uint64_t kListingTextBytes = 104;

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
  int64_t taken = 0;
  uint64_t length = 0;
  while (taken < n && length + 1 < kListingTextBytes) {
    const int64_t k = AsmDisassemble(c->AsmBin, bytes + taken, text + length, 1, 0);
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
