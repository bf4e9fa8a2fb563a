// The handlers of the assembler language as far as they exist: every one
// declines what it is offered (ScanPass), so that a scan of assembler text
// records nothing. The statement, operand, register, directive, label and
// listing handlers replace these.
#include "asm/detail/handlers.h"

namespace zav {

// Least form: the keyword handlers of the assembler language; each declines.

int64_t OnArmBang(TSyntax*, IrpNode*) { return ScanPass; }
// The parameters are unnamed and unread, so a null syntax object or node is accepted, and a call
// leaves the context stack, the marks and the assembler's fields as they were. The same holds for
// the other handlers here.
int64_t OnArmDReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnArmHash(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnArmLineEnd(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnArmLsl(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnArmSp(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnArmTpidr(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnArmVReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnArmWReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnArmXReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmByteSize(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmColon(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmComma(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmCommand(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmCommentLineEnd(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmCtrlReg(TSyntax*, IrpNode*) { return ScanPass; }
// Declining pushes no AsmCtxDataDef, so the values after the word have no element size to be
// encoded with. A definition in directives.cpp has this same signature, and one program can link
// only one of the two; the same goes for the other names both files define.
int64_t OnAsmDb(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmDd(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmDebugReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmDiv(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmDollar(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmDq(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmDup(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmDw(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmDwordSize(TSyntax*, IrpNode*) { return ScanPass; }
// Because s->offset does not move here, the text after the word is still scanned rather than
// skipped.
int64_t OnAsmEnd(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmEndp(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmExOr(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmFar(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmFpuST(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmGpReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmLeftRBracket(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmLeftSBracket(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmLess(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmLineComment(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmLineEnd(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmMinus(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmMmxReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmMod(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmMore(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmMul(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmNear(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmOffset(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmOr(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmOrg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmPlus(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmPoint(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmProc(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmPtr(TSyntax*, IrpNode*) { return ScanPass; }
// No mark is begun, so no quoted span exists for a later quote to close.
int64_t OnAsmQuote(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmQwordSize(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmRep(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmRepe(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmRepne(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmRightRBracket(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmRightSBracket(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmSegReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmSemicolon(TSyntax*, IrpNode*) { return ScanPass; }
// bWP and PtrSz keep their values, so a jump target that follows is not recorded as the one-byte
// kind.
int64_t OnAsmShort(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmSignAnd(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmTilda(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmUse16(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmUse32(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmWordSize(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmXmmReg(TSyntax*, IrpNode*) { return ScanPass; }
int64_t OnAsmName(TSyntax*, IrpNode*, const char*, uint64_t) { return ScanPass; }
// The second node is the one whose payload can hold an AsmLabel. It is not dereferenced here, so a
// null one or one of another owner gets the same answer.
int64_t OnAsmLabelName(TSyntax*, IrpNode*, IrpNode*) { return ScanPass; }
// AsmNumberWord calls this with a null node and 1 as the third argument when the target is 0, so a
// replacement must not rely on the node.
int64_t OnAsmNumber(TSyntax*, IrpNode*, int64_t, uint64_t) { return ScanPass; }
// The counterpart for a nonzero target, reached through AsmNumberWord with the same null node. It
// has to keep the parameter list of OnAsmNumber, since both are called with the same arguments.
int64_t OnArmNumber(TSyntax*, IrpNode*, int64_t, uint64_t) { return ScanPass; }

// Least form: AsmDisassemble (the disassembler of the assembler object);
// it takes no byte, so a listing line carries the offset and the bytes
// only.
int64_t AsmDisassemble(TAsmBinZAV*, const uint8_t*, char* text, int64_t, int64_t) {
  // The terminator makes text an empty string, so a caller may print it without looking at the
  // result first. A non-null buffer therefore needs room for at least one character.
  if (text != nullptr) *text = 0;
  // Zero is the number of bytes taken. A caller that advances by the result alone would stay at
  // the same offset, so it has to choose its own step in that case.
  return 0;
}

}  // namespace zav
