// The atomic built-ins of the call compiler: the generic names of the
// __sync_ and __atomic_ families and their width forms ("_1", "_2", "_4",
// "_8"), the three 32-bit platform routines, the widths the binding picks
// a width form by, and the decision to write a call of one of them as
// inline x86-64 code (x64/calls.cpp writes it).
#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "codegen/calls/call_forms.h"
#include "codegen/compiler/settings.h"
#include "text/text.h"

namespace zav {

namespace {

struct GenericName {
  const char* name;
  int64_t op;
  int64_t args;
};

// In operation order; within one operation the __sync_ name first.
constexpr GenericName kGenericNames[] = {
    {"__sync_fetch_and_add", AtomicOp::FetchAdd, 2},
    {"__atomic_fetch_add", AtomicOp::FetchAdd, 3},
    {"__sync_add_and_fetch", AtomicOp::AddFetch, 2},
    {"__atomic_add_fetch", AtomicOp::AddFetch, 3},
    {"__sync_fetch_and_sub", AtomicOp::FetchSub, 2},
    {"__sync_sub_and_fetch", AtomicOp::SubFetch, 2},
    {"__sync_val_compare_and_swap", AtomicOp::ValueCas, 3},
    {"__sync_bool_compare_and_swap", AtomicOp::BoolCas, 3},
    {"__sync_lock_test_and_set", AtomicOp::Exchange, 2},
    {"__atomic_exchange_n", AtomicOp::Exchange, 3},
    {"__sync_lock_release", AtomicOp::Release, 1},
    {"__sync_or_and_fetch", AtomicOp::OrFetch, 2},
    {"__atomic_or_fetch", AtomicOp::OrFetch, 3},
    {"__sync_and_and_fetch", AtomicOp::AndFetch, 2},
    {"__atomic_and_fetch", AtomicOp::AndFetch, 3},
    {"__atomic_store_n", AtomicOp::Store, 3},
    {"__atomic_load_n", AtomicOp::Load, 2},
    {"__atomic_compare_exchange_n", AtomicOp::CompareExchange, 6},
};

// The platform routines: matched whole, 4 bytes wide.
constexpr GenericName kPlatformNames[] = {
    {"platform_xadd32", AtomicOp::FetchAdd, 2},
    {"platform_cas32", AtomicOp::ValueCas, 3},
    {"platform_xchg32", AtomicOp::Exchange, 2},
};

constexpr uintptr_t kAbsentBelow = 4096;
bool Absent(const void* p) { return reinterpret_cast<uintptr_t>(p) < kAbsentBelow; }

bool BytesEqual(const char* a, const char* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool NameEqualsLiteral(const char* name, uint64_t length, const char* literal) {
  return static_cast<uint64_t>(g_StrUtil.StrLen(literal)) == length && BytesEqual(name, literal, length);
}

// The generic name that the first length bytes of name are, or none.
const GenericName* GenericOf(const char* name, uint64_t length) {
  for (const GenericName& g : kGenericNames) {
    if (NameEqualsLiteral(name, length, g.name)) return &g;
  }
  return nullptr;
}

// Call kinds that are never written inline: library bindings, methods of
// imported classes, calls through a variable or an operand, macro and
// unbound functions, functions of a DLL_LoadFunctions block.
bool ExcludedKind(int64_t kind) {
  switch (kind) {
    case CallKind::Library:
    case CallKind::Method:
    case CallKind::RunTime:
    case CallKind::RunTimeOperand:
    case CallKind::Macro:
    case CallKind::NoBinding:
    case CallKind::DllFunction:
      return true;
    default:
      return false;
  }
}

}  // namespace

int64_t AtomicNameSuffixWidth(const char* name) {
  if (Absent(name)) return 0;
  const auto length = static_cast<uint64_t>(g_StrUtil.StrLen(name));
  if (length < 3 || name[length - 2] != '_') return 0;
  const char digit = name[length - 1];
  if (digit != '1' && digit != '2' && digit != '4' && digit != '8') return 0;
  return GenericOf(name, length - 2) != nullptr ? digit - '0' : 0;
}

bool IsGenericAtomicName(const char* calledName) {
  if (Absent(calledName)) return false;
  return GenericOf(calledName, static_cast<uint64_t>(g_StrUtil.StrLen(calledName))) != nullptr;
}

bool AtomicSizedNameMatches(const char* calledName, const char* declaredName) {
  if (Absent(calledName) || Absent(declaredName)) return false;
  const auto length = static_cast<uint64_t>(g_StrUtil.StrLen(calledName));
  if (GenericOf(calledName, length) == nullptr) return false;
  if (static_cast<uint64_t>(g_StrUtil.StrLen(declaredName)) != length + 2) return false;
  if (!BytesEqual(calledName, declaredName, length)) return false;
  return AtomicNameSuffixWidth(declaredName) != 0;
}

int64_t AtomicCandidateChainHasSized(const FuncRecord* first) {
  for (const FuncRecord* f = first; IsChainRecord(f); f = FuncNextOverload(f)) {
    if (AtomicNameSuffixWidth(f->name) != 0) return 1;
  }
  return 0;
}

int64_t ClassifyAtomicBuiltin(const char* name, int64_t* outWidth, int64_t* outArgCount) {
  *outWidth = 0;
  *outArgCount = 0;
  if (Absent(name)) return 0;
  const auto length = static_cast<uint64_t>(g_StrUtil.StrLen(name));
  for (const GenericName& p : kPlatformNames) {
    if (!NameEqualsLiteral(name, length, p.name)) continue;
    *outWidth = 4;
    *outArgCount = p.args;
    return p.op;
  }
  const int64_t width = AtomicNameSuffixWidth(name);
  if (width == 0) return 0;
  const GenericName* g = GenericOf(name, length - 2);
  *outWidth = width;
  *outArgCount = g->args;
  return g->op;
}

int64_t ShouldInlineAtomic(TYantCompiler* c, const FuncRecord* callee, const CallRecord* callSite,
                           uint64_t argCount, int64_t* outOp, int64_t* outWidth) {
  *outOp = 0;
  *outWidth = 0;
  if (Absent(callee)) return 0;
  int64_t& setting = c->Context->Calls->InlineAtomicSetting;
  if (setting == -1) setting = EnvNoAtomInline() ? 1 : 0;
  if (setting == 1) return 0;
  if (ExcludedKind(callee->kind)) return 0;
  if (callee->variadicKind != 0 || !Absent(callee->ownerLink)) return 0;
  if (IsImportedClassChain(FuncImportSource(callee))) return 0;
  if (callSite != nullptr && callSite->VcallFlag == 1) return 0;
  int64_t width = 0;
  int64_t count = 0;
  const int64_t op = ClassifyAtomicBuiltin(callee->name, &width, &count);
  if (op == 0 || static_cast<uint64_t>(count) != argCount) return 0;
  *outOp = op;
  *outWidth = width;
  return 1;
}

int64_t AtomicOperandWidth(int64_t type) {
  // Every integer by its width, and the script's double as its 8 bytes; a
  // C float or double has no atomic form.
  const TypeFacts f = TypeFactsOf(type);
  if (f.integer) return f.width;
  return f.floating && !f.cOnly ? 8 : 0;
}

int64_t PointeeWidthBytes(uint64_t level, int64_t pointee) {
  if (level >= 2) return 8;
  if (level != 1) return 0;
  if ((pointee >= TypeCode::Byte && pointee <= TypeCode::Qword) ||
      (pointee >= TypeCode::Char && pointee <= TypeCode::SQword)) {
    return int64_t{1} << ((pointee & 15) - 1);
  }
  if (pointee == TypeCode::Int || pointee == TypeCode::Int64) return 8;
  return 0;
}

}  // namespace zav
