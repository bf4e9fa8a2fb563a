// Directives and data values: db, dw, dd and dq with their elements, quoted
// text and dup groups, org, end, proc and endp, near and short, the dot
// directives use16 and use32, and offset.
#include <cstring>

#include "asm/detail/lang.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

// The largest run of bytes one dup group may produce.
constexpr uint64_t kDupBytesLimit = uint64_t{1} << 24;

// Encodes the value of the size code into instrBuf, least significant byte
// first. false: reported (a floating value, or out of range).
bool EncodeElement(TAsmBinZAV* a, TSyntax* s, uint64_t code, int64_t kind, uint64_t value) {
  // Floating values have no encoding in a data list.
  if (kind == 2) {
    AsmSyntaxError(s, "Incorrect value type");
    return false;
  }
  // The comparison is unsigned: 256 is refused for code 1 but fits code 2, and a value with all 64
  // bits set passes only where no narrower limit applies, as with code 4.
  const uint64_t limit = code == 1 ? 0xFF : code == 2 ? 0xFFFF : code == 3 ? 0xFFFFFFFFu : ~uint64_t{0};
  if (value > limit) {
    AsmSyntaxError(s, "Value out of range");
    return false;
  }
  const int64_t size = DataElementSize(code);
  if (a->instrBuf == nullptr) return false;
  // With two bytes, 0x1234 is stored as 34 12. The shift stays defined because an element has at
  // most eight bytes.
  for (int64_t i = 0; i < size; ++i) a->instrBuf[i] = static_cast<uint8_t>(value >> (8 * i));
  return true;
}

int64_t DataWord(TSyntax* s, int64_t code) {
  TAsmBinZAV* a = AsmOf(s);
  if (s->context != CtxStart && !In(s, a, AsmCtxLineName)) return Fail(s, "Incorrect using of reserved word");
  // The label takes the current locCounter, so it has to be defined before an element is added;
  // otherwise the name would refer to a place behind its own data.
  if (In(s, a, AsmCtxLineName) && DefineDataLabel(s, code) == ScanError) return ScanError;
  if (a->listFile != 0) PrintfHandle(a->listFile, "%h'<6': ", a->locCounter);
  // The context carries the size code, which the value, comma, quote and dup handlers read back to
  // learn the element size.
  Push(s, a, AsmCtxDataDef, static_cast<uint64_t>(code));
  return ScanDone;
}

// The first '}' after offset that no comment hides, or the text's length.
uint64_t BlockEnd(const TSyntax* s, uint64_t from) {
  const char* text = s->buffer;
  const uint64_t n = s->bufferLength;
  for (uint64_t i = from; i < n; ++i) {
    const char c = text[i];
    if (c == '}') return i;
    if (c == ';' || (c == '/' && i + 1 < n && text[i + 1] == '/')) {
      while (i < n && text[i] != '\n') ++i;
      // The outer loop's increment then lands on the newline, or on n when the comment runs to the
      // end of the text.
      --i;
    }
  }
  return n;
}

}  // namespace

// The element is encoded but not yet emitted, because a following dup would turn it into a repeat
// count. It waits in instrBuf and valA until DataComma writes it or OnAsmDup takes it over.
int64_t DataNumber(TAsmBinZAV* a, TSyntax* s, int64_t kind, uint64_t value) {
  a->floatFlag = 0;
  const uint64_t code = s->contextData;
  if (!EncodeElement(a, s, code, kind, value)) return ScanError;
  a->valA = static_cast<int64_t>(value);
  if (In(s, a, AsmCtxDataComma)) Pop(s);
  // The data here is the size in bytes, not the size code held by the definition beneath.
  // DataComma uses it directly as a byte count.
  Push(s, CtxValue, static_cast<uint64_t>(DataElementSize(code)));
  return ScanDone;
}

int64_t DataComma(TAsmBinZAV* a, TSyntax* s) {
  // A comma straight after a comma stands for an element of zeros: "dw 1,,2" yields 1, 0, 2. The
  // context stays, so further commas add further zeros.
  if (In(s, a, AsmCtxDataComma)) {
    const uint8_t zeros[8] = {};
    (void)AddAsmStatementNode(a, zeros, DataElementSize(s->contextData));
    return ScanDone;
  }
  // Quoted text and dup groups have already emitted their bytes, so only the context changes; the
  // Pop uncovers the definition, whose code the comma inherits.
  if (In(s, a, AsmCtxDataItemEnd)) {
    Pop(s);
    Push(s, a, AsmCtxDataComma, s->contextData);
    return ScanDone;
  }
  // A value above the definition: its element goes on.
  const int64_t size = static_cast<int64_t>(s->contextData);
  // The size is read before this Pop, since afterwards contextData is the definition's code again.
  Pop(s);
  (void)AddAsmStatementNode(a, a->instrBuf, size);
  Push(s, a, AsmCtxDataComma, s->contextData);
  return ScanDone;
}

int64_t DupValue(TAsmBinZAV* a, TSyntax* s, int64_t kind, uint64_t value) {
  if (kind == 2) return Fail(s, "Unexpected double value");
  // valA still holds the count from DataNumber, so the element goes to valB. Its range is checked
  // in DupEnd, where the definition's size code is uncovered.
  a->valB = static_cast<int64_t>(value);
  Pop(s);
  Push(s, a, AsmCtxDupValue);
  return ScanDone;
}

// The group's element, repeated value1 times: to the byte output when it
// is set, otherwise as one data statement, as every other element goes.
int64_t DupEnd(TAsmBinZAV* a, TSyntax* s) {
  Pop(s);
  const uint64_t code = In(s, a, AsmCtxDataDef) ? s->contextData : 1;
  // This overwrites the count that DataNumber encoded into instrBuf; the count itself survives in
  // valA.
  if (!EncodeElement(a, s, code, 0, static_cast<uint64_t>(a->valB))) return ScanError;
  const uint64_t size = static_cast<uint64_t>(DataElementSize(code));
  const uint64_t count = static_cast<uint64_t>(a->valA);
  // Dividing the limit avoids an overflow in count * size. With 4-byte elements 4194304 repeats
  // pass and 4194305 fail; a negative count becomes a huge unsigned one and is refused too.
  if (count > kDupBytesLimit / size) return Fail(s, "Value out of range");
  if (a->asmOutput != 0) {
    for (uint64_t i = 0; i < count; ++i) (void)FileWrite(a->asmOutput, a->instrBuf, size);
    // Direct file output bypasses AddAsmStatementNode, so the location counter has to be moved
    // here.
    a->locCounter += static_cast<int64_t>(size * count);
  } else {
    const uint64_t total = size * count;
    // A count of 0 still requests one byte, so that a null result can only mean a failed
    // allocation.
    auto* bytes = static_cast<uint8_t*>(AllocS(total != 0 ? total : 1));
    if (bytes == nullptr) return Fail(s, "Value out of range");
    for (uint64_t i = 0; i < count; ++i) std::memcpy(bytes + i * size, a->instrBuf, size);
    (void)AddAsmStatementNode(a, bytes, static_cast<int64_t>(total));
    // The buffer ends here, so whatever receives the statement must copy the bytes it wants to
    // keep.
    FreeS(bytes);
  }
  Push(s, a, AsmCtxDataItemEnd);
  return ScanDone;
}

// Codes 1 to 4 also become the state of a label on the line, from which OnAsmLabelName derives the
// operand width as 8 << (state - 1): 8 bits for db, 64 for dq.
int64_t OnAsmDb(TSyntax* s, IrpNode*) { return DataWord(s, 1); }
int64_t OnAsmDw(TSyntax* s, IrpNode*) { return DataWord(s, 2); }
int64_t OnAsmDd(TSyntax* s, IrpNode*) { return DataWord(s, 3); }
int64_t OnAsmDq(TSyntax* s, IrpNode*) { return DataWord(s, 4); }

int64_t OnAsmDup(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (s->context != CtxValue) return Fail(s, "Incorrect using of reserved word");
  if (a->floatFlag == 1) return Fail(s, "Unexpected double value");
  Pop(s);
  Push(s, a, AsmCtxDup);
  return ScanDone;
}

// Serves both the opening and the closing quote; AsmCtxQuoted on top of the stack tells them
// apart. What lies beneath it decides whether the text becomes an immediate operand or data bytes.
int64_t OnAsmQuote(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxPtr)) Pop(s);
  if (In(s, a, AsmCtxNextOperand)) {
    Push(s, a, AsmCtxQuoted);
    BeginMark(s);
    return ScanDone;
  }
  if (In(s, a, AsmCtxQuoted)) {
    Pop(s);
    uint64_t length = 0;
    const char* span = EndMark(s, &length);
    // The span begins with the opening quote, hence one less here and the offset of 1 in the reads
    // below.
    const uint64_t n = length != 0 ? length - 1 : 0;
    if (In(s, a, AsmCtxNextOperand)) {
      if (n > 8) return Fail(s, "Value out of range");
      a->bImm = 1;
      a->opB = KindImm;
      Pop(s);
      uint64_t value = 0;
      // The first character ends up most significant: 'AB' gives 0x41 << 8 | 0x42 = 0x4142. Eight
      // characters fill the 64-bit value, which is why longer text is refused.
      for (uint64_t i = 0; i < n; ++i) value = value << 8 | static_cast<uint8_t>(span[1 + i]);
      (void)ValueItem(a, static_cast<int64_t>(value));
      Push(s, CtxValue, 0);
    } else {
      (void)AddAsmStatementNode(a, reinterpret_cast<const uint8_t*>(span + 1), static_cast<int64_t>(n));
      Push(s, a, AsmCtxDataItemEnd);
    }
    return ScanDone;
  }
  // A quote inside text marked for another reason, such as the rest after an end directive, is
  // passed over. The test must follow the AsmCtxQuoted one, because a closing quote also arrives
  // while a mark is running.
  if (IsMarking(s) != 0) return ScanDone;
  if (!In(s, a, AsmCtxDataDef) && !In(s, a, AsmCtxDataComma)) return Fail(s, "Incorrect syntax");
  if (In(s, a, AsmCtxDataComma)) Pop(s);
  // Text is emitted one byte per character, so only db accepts it.
  if (s->contextData != 1) return Fail(s, "Incorrect value type");
  Push(s, a, AsmCtxQuoted);
  BeginMark(s);
  return ScanDone;
}

int64_t OnAsmOrg(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (s->context != CtxStart) return Fail(s, "Org unexpected");
  Push(s, a, AsmCtxOrg);
  return ScanDone;
}

// Inside an asm block the rest of the block is skipped (the scan goes on
// at its closing brace); in other text everything after end is.
int64_t OnAsmEnd(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (s->context != CtxStart) return Fail(s, "End unexpected");
  AsmSyntaxWarning(s, "'End' Directive ignored");
  if (a->blockState != 2) {
    BeginMark(s);
    return ScanDone;
  }
  const uint64_t at = s->offset;
  // The character that ended the word was replaced by a zero and is kept in wordEnd. It is put
  // back before the search, or a brace directly after the word, as in "end}", would be missed.
  if (at < s->bufferLength && s->buffer[at] == 0) s->buffer[at] = static_cast<char>(s->wordEnd);
  const uint64_t end = BlockEnd(s, at);
  if (end >= s->bufferLength) {
    BeginMark(s);
    return ScanDone;
  }
  // Newlines in the skipped part are counted here because the scan does not see them; messages
  // after the block would otherwise give too low a line.
  for (uint64_t i = at + 1; i < end; ++i) {
    if (s->buffer[i] == '\n') {
      ++s->line;
      s->lastLineEnd = s->lineStart = i;
    }
  }
  // One before the brace, so that the scan's next step meets it.
  s->offset = end - 1;
  return ScanDone;
}

int64_t OnAsmProc(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  // A procedure is named by the new name that begins its line.
  if (!In(s, a, AsmCtxLineName)) return Fail(s, "Incorrect using of reserved word");
  auto* proc = static_cast<AsmLabel*>(AllocSFill(sizeof(AsmLabel), 0));
  char* name = CopyName(a->leadingWord, static_cast<uint64_t>(a->leadingWordLength));
  if (proc == nullptr || name == nullptr) {
    FreeS(proc);
    FreeS(name);
    return Fail(s, "Incorrect syntax");
  }
  // Outside 1 to 4, the states of data labels, for which ReleaseLabel looks up a hooked word.
  proc->state = -1;
  proc->name = name;
  // The comparison ignores ASCII case, so "Main" and "MAIN" clash. The name is freed only after
  // the message has used it.
  if (FindAsmLabel(a->procList, name) != nullptr) {
    const int64_t r = FailName(s, "%s already has a body", name);
    FreeS(name);
    FreeS(proc);
    return r;
  }
  proc->offset = static_cast<uint64_t>(a->locCounter);
  proc->next = a->procList;
  a->procList = proc;
  a->openProc = proc;
  Pop(s);
  // With procedure scopes on, the marker starts a fresh label list and keeps the enclosing one in
  // savedList. Its next is null, so lookups inside the procedure do not reach outer labels;
  // ResolveFixups stops at the marker and restores the saved list.
  if (a->procScopes == 1) {
    auto* marker = static_cast<AsmLabel*>(AllocSFill(sizeof(AsmLabel), 0));
    if (marker != nullptr) {
      marker->state = -2;
      marker->savedList = a->labelList;
      a->labelList = marker;
    }
  }
  return ScanDone;
}

int64_t OnAsmEndp(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (a->openProc == nullptr) return Fail(s, "Unmatched endp");
  // A procedure begun at 0x10 and closed at 0x34 gets size 0x24.
  a->openProc->size = static_cast<uint64_t>(a->locCounter) - a->openProc->offset;
  a->openProc = nullptr;
  // The pass is not final: names still unknown stay queued without an error, while the labels of
  // this scope are released.
  if (a->procScopes == 1) (void)ResolveFixups(a, 0);
  PopToStart(s);
  return ScanDone;
}

int64_t OnAsmNear(TSyntax* s, IrpNode*) {
  AsmSyntaxWarning(s, "'near' has no effect");
  return ScanDone;
}

int64_t OnAsmShort(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  // AsmUnboundName recognises a short jump by bWP 1 together with PtrSz 8 and gives its fixup kind
  // 2, which PatchLabel writes as a one-byte field.
  a->bWP = 1;
  a->PtrSz = 8;
  return ScanDone;
}

namespace {

int64_t AddressMode(TSyntax* s, int64_t use32) {
  TAsmBinZAV* a = AsmOf(s);
  if (!In(s, a, AsmCtxDotDirective)) return Fail(s, "Incorrect using of directive");
  Pop(s);
  // The flag also sets the width of patched fields: PatchLabel uses 2 bytes for a non-short jump
  // when it is 0 and 4 when it is 1. Fixups read it when they are patched, not when they are made.
  a->b32 = use32;
  return ScanDone;
}

}  // namespace

int64_t OnAsmUse16(TSyntax* s, IrpNode*) { return AddressMode(s, 0); }
int64_t OnAsmUse32(TSyntax* s, IrpNode*) { return AddressMode(s, 1); }

int64_t OnAsmOffset(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (!In(s, a, AsmCtxOperands) && !In(s, a, AsmCtxExprOperator) && !In(s, a, AsmCtxUnarySign) &&
      !In(s, a, AsmCtxMemory) && !In(s, a, AsmCtxNextOperand)) {
    return Fail(s, "Incorrect using of reserved word");
  }
  // The comma has counted the second operand already, so its context is used up here. The other
  // contexts stay beneath, since the handlers of the following name still examine them after
  // popping AsmCtxAddressOf.
  if (In(s, a, AsmCtxNextOperand)) Pop(s);
  Push(s, a, AsmCtxAddressOf);
  return ScanDone;
}

}  // namespace zav
