// The call room's part of a compilation's context (compile_context.h):
// member access, the object a call loaded, the pending indirect call, the
// struct result's area and the inline atomic switch.
#pragma once

#include <cstdint>

#include "codegen/calls/members.h"
#include "codegen/calls/call_forms.h"
#include "codegen/operators/operators_binary.h"

namespace zav {

struct CallsContext {
  MemberAccessState MemberState{};
  CallObjectState CallObject{};
  zav::PendingIndirectCall PendingIndirectCall{};
  // The frame offset of the struct-result area the lowering reserved for
  // the current call (0 none).
  int64_t StructRetTemp = 0;
  // The inline atomic switch: -1 unread, 1 ZAV_NO_ATOMINLINE is set, 0 not.
  int64_t InlineAtomicSetting = -1;
  // The int operation of a slot and a constant in a temporary that ended
  // the code where the call's block began (TakeTempOperationAtEnd), for
  // the call's arguments to compute in place (calls_high_args.cpp); the
  // call it is for (null none).
  TempOperationSite ArgTempOperation{};
  const ExprOperand* ArgTempCall = nullptr;
};

}  // namespace zav
