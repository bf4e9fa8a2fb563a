// What the compiler's making offers besides the construction and the
// release the compiler object declares: the operator tables filled, a
// compilation's start, which every room's reset serves, and the parse
// phase's keyword handlers and hooks the construction registers.
#pragma once

#include <cstdint>

#include "codegen/compile_context.h"
#include "codegen/compiler/compiler.h"

namespace zav {

// Fills the three operator tables of the context (compiler/compiler.h);
// NativeOpTable only when machineCode is 1.
void FillOperatorTables(CompileContext& cx, uint64_t machineCode);

// The start of a compilation: the words that belong to one compilation
// (the last error line, the code watch, the current statement, the call
// transfer words, each room's state) back to their start values. The
// construction calls it, and the release of a context.
void BeginCompilation(CompileContext& cx);

// ---------------------------------------------------------------------------
// Parse phase, template text and compiler keywords (compiler_parse.cpp)
// ---------------------------------------------------------------------------

// Ends the pending template text as an output statement (when text is
// pending) and enters a code section.
void FlushTemplateText(TYantCompiler* compiler);
// Native code from here on (the native_only_flag directive): the
// process-wide native-code flag, and 32-bit displacements in the assembler.
void EnterNativeMode(TPardex* parser);

// The keyword handlers and hooks the constructor registers.
int64_t OnTemplateLess(TSyntax* record, IrpNode* node);
int64_t OnTemplateQuestion(TSyntax* record, IrpNode* node);
int64_t OnTemplatePhp(TSyntax* record, IrpNode* node);
int64_t OnTemplateMore(TSyntax* record, IrpNode* node);
int64_t TemplateNumberHook(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);
int64_t TemplateWordHook(TSyntax* record, IrpNode* hook, const char* text, uint64_t length);
// Spaces and tabs (the scanner also hands this slot a special symbol that
// no keyword of the owner takes: that is neither text nor code here).
int64_t TemplateWhitespaceHook(TSyntax* record, IrpNode* hook, const char* text, uint64_t length);
int64_t TemplateEndOfBuffer(TSyntax* record);
int64_t OnNativeOnlyFlag(TSyntax* record, IrpNode* node);
int64_t OnAsmBlockOpen(TSyntax* record, IrpNode* node);
int64_t OnAsmBlockEnd(TSyntax* record, IrpNode* node);
int64_t OnAsmGet(TSyntax* record, IrpNode* node);

}  // namespace zav
