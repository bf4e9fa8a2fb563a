// The assembler's own outputs: the byte output and the listing, one line
// per encoded instruction with its address and bytes, and the hook of words
// without a keyword, which go to the compiler's operand binding first.
#include "asm/detail/lang.h"
#include "text/text.h"

namespace zav {

void ListBytes(TAsmBinZAV*, int64_t handle, const uint8_t* bytes, int64_t count, int64_t address) {
  PrintfHandle(handle, "%h'<6': ", address);
  for (int64_t i = 0; i < count; ++i) PrintfHandle(handle, "%h'<2' ", static_cast<int64_t>(bytes[i]));
  if (count < 12) PrintfHandle(handle, "%r 'v'", (12 - count) * 3);
}

uint64_t ListSourceText(TAsmBinZAV* a) {
  const uint64_t now = a->syntax != nullptr ? GetScanOffset(a->syntax) : a->listStart;
  // The scanner's text echo writes nothing: a line carries no source text.
  PrintfHandle(a->listFile, "\r");
  a->listStart = now;
  return now;
}

void AsmListOutputs(TAsmBinZAV* a, int64_t count, int64_t address) {
  const uint8_t* bytes = a->outPtr != nullptr ? a->outPtr : a->instrBuf;
  if (bytes == nullptr || count <= 0) return;
  if (a->asmOutput != 0) (void)FileWrite(a->asmOutput, bytes, static_cast<uint64_t>(count));
  if (a->listFile != 0) {
    ListBytes(a, a->listFile, bytes, count, address);
    (void)ListSourceText(a);
  }
}

int64_t AsmWriteBytes(TAsmBinZAV* a, const uint8_t* bytes, int64_t count) {
  if (a->asmOutput != 0 && count > 0) (void)FileWrite(a->asmOutput, bytes, static_cast<uint64_t>(count));
  a->locCounter += count;
  return a->locCounter;
}

int64_t OnAsmName(TSyntax* s, IrpNode*, const char* text, uint64_t length) {
  return InlineAsmConstantHook(AsmOf(s), s, text, length);
}

}  // namespace zav
