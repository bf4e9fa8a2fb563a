// Private: the handlers of the assembler language's keywords and hooks,
// registered by the start-up on the compiler's scanner record. Each finds
// the assembler object as the record's receiver (the object of the
// assembler's owner).
#pragma once

#include "asm/asm.h"

namespace zav {

// Keyword handlers (the record and the keyword node, whose payload is the
// register code or, for a mnemonic, its record).
int64_t OnArmBang(TSyntax* record, IrpNode* node);
int64_t OnArmDReg(TSyntax* record, IrpNode* node);
int64_t OnArmHash(TSyntax* record, IrpNode* node);
int64_t OnArmLineEnd(TSyntax* record, IrpNode* node);
int64_t OnArmLsl(TSyntax* record, IrpNode* node);
int64_t OnArmSp(TSyntax* record, IrpNode* node);
int64_t OnArmTpidr(TSyntax* record, IrpNode* node);
int64_t OnArmVReg(TSyntax* record, IrpNode* node);
int64_t OnArmWReg(TSyntax* record, IrpNode* node);
int64_t OnArmXReg(TSyntax* record, IrpNode* node);
int64_t OnAsmByteSize(TSyntax* record, IrpNode* node);
int64_t OnAsmColon(TSyntax* record, IrpNode* node);
int64_t OnAsmComma(TSyntax* record, IrpNode* node);
int64_t OnAsmCommand(TSyntax* record, IrpNode* node);
int64_t OnAsmCommentLineEnd(TSyntax* record, IrpNode* node);
int64_t OnAsmCtrlReg(TSyntax* record, IrpNode* node);
int64_t OnAsmDb(TSyntax* record, IrpNode* node);
int64_t OnAsmDd(TSyntax* record, IrpNode* node);
int64_t OnAsmDebugReg(TSyntax* record, IrpNode* node);
int64_t OnAsmDiv(TSyntax* record, IrpNode* node);
int64_t OnAsmDollar(TSyntax* record, IrpNode* node);
int64_t OnAsmDq(TSyntax* record, IrpNode* node);
int64_t OnAsmDup(TSyntax* record, IrpNode* node);
int64_t OnAsmDw(TSyntax* record, IrpNode* node);
int64_t OnAsmDwordSize(TSyntax* record, IrpNode* node);
int64_t OnAsmEnd(TSyntax* record, IrpNode* node);
int64_t OnAsmEndp(TSyntax* record, IrpNode* node);
int64_t OnAsmExOr(TSyntax* record, IrpNode* node);
int64_t OnAsmFar(TSyntax* record, IrpNode* node);
int64_t OnAsmFpuST(TSyntax* record, IrpNode* node);
int64_t OnAsmGpReg(TSyntax* record, IrpNode* node);
int64_t OnAsmLeftRBracket(TSyntax* record, IrpNode* node);
int64_t OnAsmLeftSBracket(TSyntax* record, IrpNode* node);
int64_t OnAsmLess(TSyntax* record, IrpNode* node);
int64_t OnAsmLineComment(TSyntax* record, IrpNode* node);
int64_t OnAsmLineEnd(TSyntax* record, IrpNode* node);
int64_t OnAsmMinus(TSyntax* record, IrpNode* node);
int64_t OnAsmMmxReg(TSyntax* record, IrpNode* node);
int64_t OnAsmMod(TSyntax* record, IrpNode* node);
int64_t OnAsmMore(TSyntax* record, IrpNode* node);
int64_t OnAsmMul(TSyntax* record, IrpNode* node);
int64_t OnAsmNear(TSyntax* record, IrpNode* node);
int64_t OnAsmOffset(TSyntax* record, IrpNode* node);
int64_t OnAsmOr(TSyntax* record, IrpNode* node);
int64_t OnAsmOrg(TSyntax* record, IrpNode* node);
int64_t OnAsmPlus(TSyntax* record, IrpNode* node);
int64_t OnAsmPoint(TSyntax* record, IrpNode* node);
int64_t OnAsmProc(TSyntax* record, IrpNode* node);
int64_t OnAsmPtr(TSyntax* record, IrpNode* node);
int64_t OnAsmQuote(TSyntax* record, IrpNode* node);
int64_t OnAsmQwordSize(TSyntax* record, IrpNode* node);
int64_t OnAsmRep(TSyntax* record, IrpNode* node);
int64_t OnAsmRepe(TSyntax* record, IrpNode* node);
int64_t OnAsmRepne(TSyntax* record, IrpNode* node);
int64_t OnAsmRightRBracket(TSyntax* record, IrpNode* node);
int64_t OnAsmRightSBracket(TSyntax* record, IrpNode* node);
int64_t OnAsmSegReg(TSyntax* record, IrpNode* node);
int64_t OnAsmSemicolon(TSyntax* record, IrpNode* node);
int64_t OnAsmShort(TSyntax* record, IrpNode* node);
int64_t OnAsmSignAnd(TSyntax* record, IrpNode* node);
int64_t OnAsmTilda(TSyntax* record, IrpNode* node);
int64_t OnAsmUse16(TSyntax* record, IrpNode* node);
int64_t OnAsmUse32(TSyntax* record, IrpNode* node);
int64_t OnAsmWordSize(TSyntax* record, IrpNode* node);
int64_t OnAsmXmmReg(TSyntax* record, IrpNode* node);

// Hooks: words without a keyword, words registered as labels, numbers.
int64_t OnAsmName(TSyntax* record, IrpNode* hook, const char* text, uint64_t length);
int64_t OnAsmLabelName(TSyntax* record, IrpNode* hook, IrpNode* word);
int64_t OnAsmNumber(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);
int64_t OnArmNumber(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);

// Registers text (kept as given, not copied) as a keyword of the assembler's
// owner with OnAsmCommand and the mnemonic's record as payload; nothing
// without a scanner record.
void RegisterAsmMnemonic(TAsmBinZAV* a, const char* text, AsmMnemonic* record);

// The keyword table of the start-up: text and handler, in registration order.
struct AsmKeyword {
  const char* text;
  ScanHandler handler;
};
extern const AsmKeyword kAsmKeywordsBoth[41];

// The string-instruction stems that may follow REP, and REPE/REPNE; each
// list ends with an empty entry.
extern const char* const AsmRepPrefixNames[6];
extern const char* const AsmRepeRepnePrefixNames[3];

}  // namespace zav
