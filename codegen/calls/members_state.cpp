// The per-compilation words of member access and object assignment.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/calls/members.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "memory/memory.h"

namespace zav {

namespace {

void FreeNames(MemberAccessState& st) {
  while (st.Names != nullptr) {
    MemberNameNode* next = st.Names->Next;
    FreeBlock(st.Names);
    st.Names = next;
  }
}

void FreeSkips(MemberAccessState& st) {
  while (st.Skips != nullptr) {
    LateCallSkip* next = st.Skips->Next;
    FreeBlock(st.Skips);
    st.Skips = next;
  }
}

void FreeStatementTemps(MemberAccessState& st) {
  while (st.StmtTemps != nullptr) {
    StatementTempNode* next = st.StmtTemps->Next;
    FreeBlock(st.StmtTemps);
    st.StmtTemps = next;
  }
}

}  // namespace

void ResetMemberState(CompileContext& cx) {
  FreeNames(cx.Calls->MemberState);
  FreeStatementTemps(cx.Calls->MemberState);
  FreeSkips(cx.Calls->MemberState);
  cx.Calls->MemberState = MemberAccessState{};
}

MemberAccessState& MemberStateOf(const TYantCompiler* c) {
  if (c->Context->Calls->MemberState.Owner != c) {
    ResetMemberState(*c->Context);
    c->Context->Calls->MemberState.Owner = c;
  }
  return c->Context->Calls->MemberState;
}

void EndStatementTemps(const TYantCompiler* c) { FreeStatementTemps(MemberStateOf(c)); }

void FlushMemberCode(TYantCompiler* c, uint64_t* n) {
  (void)EmitCodeHere(c, c->InstrBuf, *n);
  c->CodePos += *n;
  *n = 0;
}

bool MemberTextsEqual(const char* a, const char* b) {
  if (reinterpret_cast<uintptr_t>(a) < 4096 || reinterpret_cast<uintptr_t>(b) < 4096) return false;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace zav
