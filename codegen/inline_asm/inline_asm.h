// Inline assembler blocks: asm and asma blocks, read by the assembler
// language while the parse runs and emitted when the statement compiler
// reaches their statements.
//
// The road of a block: the keyword handlers (OnAsmBlock, OnAsmaBlock) read
// an optional architecture tag, skip a block of the other target whole and
// hand the rest of the block to the assembler's owner on the scanner; the
// assembler calls back through the compiler's AsmCompilerServices for every
// word it does not know (constants, script variables, get), every code
// label and every line end, which becomes a statement node of the current
// block (AsmStatementNode, AsmGetNode, a label node). The statement walk
// turns those nodes into code in statement order (EmitAsmStatement and
// EmitAsmGetStatement, statements/inline_asm_emit.cpp).
#pragma once

#include <cstdint>

#include "asm/asm.h"
#include "codegen/compiler/compiler.h"

namespace zav {

// A code label of an asm block: its own copy of the name. The entries
// stand at the compiler's AsmLabelList, newest first, until the release.
struct AsmLabelEntry {
  char* name;
  AsmLabelEntry* back;
  AsmLabelEntry* next;
};
static_assert(sizeof(AsmLabelEntry) == 24);

// The six keyword handlers: CompileAsmBlock with mode 0 (asm) or 1 (asma).
// A scanner handler's result: 2, 5 (scanning resumes at the position it
// stored) or 3 after a reported error.
int64_t CompileAsmBlock(TSyntax* record, IrpNode* node, int64_t mode);
// Rewrites the ARM64 conditional branches (b.eq and the like) of the block
// that begins at the first "{" at or after start, in place, to the written
// form of the condition table (beq, and b for b.al).
void RewriteArmBranchConditions(char* text, uint64_t start, uint64_t length);
// 1 for a letter, a digit, "_" or ".".
int64_t IsAsmWordChar(int64_t ch);

// The compiler's side of the assembler language (the object's services).
extern const AsmCompilerServices kCompilerAsmServices;
int64_t BindAsmWord(TAsmBinZAV* a, TSyntax* record, const char* word, uint64_t length);
int64_t DefineAsmLabel(TAsmBinZAV* a);
int64_t MarkBracelessAsm(TAsmBinZAV* a, TSyntax* record, IrpNode* node);
int64_t AddAsmDataNode(TAsmBinZAV* a, const uint8_t* bytes, int64_t count);
int64_t FinishAsmInstructionNode(TAsmBinZAV* a, AsmMnemonic* forms);
// Frees the code label entries of the compilation.
void ReleaseAsmLabels(TYantCompiler* compiler);

// A message while a block is read: through the parser's error reporter,
// with the file and the line; the compilation fails.
inline void ReportAsmError(TYantCompiler* c, const char* message) {
  InvokeHook2(c->errorHook, c, message);
  if (c->scanner != nullptr) c->scanner->scanOk = 0;
  c->errorSeen = 1;
}

// The messages of the blocks.
inline constexpr const char* kMsgAsmGlobalImmediate =
    "The address of a global as an immediate operand has no relocation in SBIN: use lea reg, [Name]";
inline constexpr const char* kMsgAsmUnboundAddress =
    "asm: an operand names a data label of the block or an unknown name, which has no address in "
    "compiled code";

// The inline-assembler block keywords ("asm", "_asm", "__asm" and "asma",
// "_asma", "__asma") and the listing callback of the assembler object.
int64_t OnAsmBlock(TSyntax* record, IrpNode* node);
int64_t OnAsmaBlock(TSyntax* record, IrpNode* node);
void ListingCallback(uint8_t* bytes, int64_t count, void* compiler);
// Writes the listed bytes of an instruction to the listing file
// (listing.cpp). 0.
int64_t WriteListing(TYantCompiler* compiler, const uint8_t* bytes, int64_t count);

}  // namespace zav
