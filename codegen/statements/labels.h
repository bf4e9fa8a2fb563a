// Labels and the jumps to them, and the numbering of try bodies
// (labels.cpp): what the statement walk records while it compiles and the
// module compilation resolves at its end.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// Try bodies are numbered as they are compiled (from 1; 0 stands for
// outside every body), each with the body it lies in, so that a jump can be
// told whether the body of its label holds it. EnterTryBody makes a new
// body the current one (TryBody, one deeper in TryDepth) and gives back the
// one around it, which LeaveTryBody makes current again; ReleaseTryBodies
// frees the numbering with the compiler.
uint64_t EnterTryBody(TYantCompiler* compiler);
void LeaveTryBody(TYantCompiler* compiler, uint64_t outer);
void ReleaseTryBodies(TYantCompiler* compiler);
// A label at the current code position, at the head of *list (nothing in a
// measuring pass).
void AddLabelEntry(TYantCompiler* compiler, LabelEntry** list, const char* name);
// A jump of the given form whose first byte is at site, at the head of
// *list (nothing in a measuring pass).
void AddGotoEntry(TYantCompiler* compiler, GotoEntry** list, const char* name, uint64_t site,
                  int64_t form);
// Patches every jump of the goto list to the newest label of its name. 1
// when all were resolved, 0 when at least one was not (each reported): a
// label that is not found, a displacement that does not fit, and a label
// inside a try body that the jump is not in.
int64_t ResolveLabels(TYantCompiler* compiler, GotoEntry* gotos, LabelEntry* labels);
void FreeLabelEntries(LabelEntry* first);
void FreeGotoEntries(GotoEntry* first);

inline constexpr const char* kMsgShortJump = "Jump above 0xFF bytes";

}  // namespace zav
