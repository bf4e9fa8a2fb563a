// The binding of a call to one declaration of its overload chain.
//
// BindCallParams runs these steps in order:
//   1. count the arguments;
//   2. native code, a chain with width forms of an atomic built-in: reduce
//      the chain to the form that fits the first argument's pointee;
//   3. native code: when no overload takes the arguments as they are,
//      insert the defaults of the first overload that can be completed;
//   4. walk every overload: the argument descriptors and the rules
//      (calls_binding_rules.cpp) give each candidate a score or refuse it;
//      the lowest score wins, a tie keeps the earlier candidate, and an
//      exact fit does not end the walk;
//   5. convert the arguments of the chosen overload (calls_binding_convert.cpp),
//      or report why none fits (calls_binding_report.cpp).
// Every failure reports one message and answers 0 at once; what was already
// changed (resolved names, inserted defaults, converted arguments) stays.
#include "codegen/operators/materialize.h"
#include "codegen/calls/binding_forms.h"
#include "codegen/calls/members.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::binding {

namespace {

// Callee kinds the binding tells apart.
constexpr int64_t kLibraryFunctionKind = 2;
constexpr int64_t kRegisteredBuiltinKind = 3;
constexpr int64_t kCompileTimeBuiltinKind = 7;
// The id the front end gives the methods of class headers.
constexpr int64_t kClassHeaderMethodId = -1;
// The defaultKind of a parameter whose default is an int constant.
constexpr int64_t kIntDefault = TypeCode::Int;

constexpr const char* kMsgNoDefaultItem = "internal: no memory for a default argument of the call";

bool IsHighBuiltinKind(int64_t kind) {
  return kind == kRegisteredBuiltinKind || kind == kLibraryFunctionKind ||
         kind == kCompileTimeBuiltinKind;
}

bool HasStringParam(const FuncRecord* f) {
  for (const VarRecord* p = f->params; p != nullptr; p = p->next) {
    if (p->type == TypeCode::String) return true;
  }
  return false;
}

// The parameter's default value: the front end records an int constant
// default of native code in the parameter's initial-value words.
int64_t ParamDefaultKind(const VarRecord* p) { return p->initKind; }
int64_t ParamDefaultValue(const VarRecord* p) { return p->initValue; }

const VarRecord* SkipParams(const VarRecord* p, uint64_t n) {
  for (uint64_t i = 0; i < n && p != nullptr; ++i) p = p->next;
  return p;
}

// Every parameter from p on (at least one) has an int default.
bool DefaultsComplete(const VarRecord* p) {
  if (p == nullptr) return false;
  for (; p != nullptr; p = p->next) {
    if (ParamDefaultKind(p) != kIntDefault) return false;
  }
  return true;
}

// Resolves an unresolved name in place; 0 after both reports.
bool ResolveName(TYantCompiler* c, ExprOperand* item) {
  if (LookupVariable(c, item) != 0) return true;
  c->ReportError(kMsgVariableUnknown);
  return false;
}

}  // namespace

// The item lives in the parser's list of the records of one walk, so that
// the next reset of the items (or the parser's release) frees it: the
// argument list that holds it is rebuilt from the parsed items there.
ExprOperand* AppendIntItem(TYantCompiler* c, ExprOperand** first, int64_t value) {
  ExprOperand* terminator = *first;
  while (terminator != nullptr && ItemState(terminator) != kTerminatorState) terminator = NextItem(terminator);
  if (terminator == nullptr) return nullptr;
  constexpr int64_t kBytes = static_cast<int64_t>(sizeof(uint64_t) + sizeof(ExprOperand));
  auto* block = static_cast<uint64_t*>(AllocS(kBytes));
  if (block == nullptr) return nullptr;
  g_StrUtil.ZeroMem(block, kBytes);
  block[0] = reinterpret_cast<uint64_t>(c->memberCopies);
  c->memberCopies = block;
  auto* item = reinterpret_cast<ExprOperand*>(block + 1);
  item->valueKind = TypeCode::Int;
  item->operandKind = TypeCode::Int;
  item->valueWords[0] = static_cast<uint64_t>(value);
  ItemConstValue(item) = static_cast<uint64_t>(value);
  ItemSourcePos(item) = ItemSourcePos(terminator);
  ExprNode* before = terminator->base.prev;
  item->base.prev = before;
  item->base.next = &terminator->base;
  if (before != nullptr) before->next = &item->base;
  terminator->base.prev = &item->base;
  if (*first == terminator) *first = item;
  return item;
}

void NoteFormatFirst(BindState& s, const FuncRecord* candidate, const ArgDescriptor& first) {
  const VarRecord* p1 = candidate->params;
  const VarRecord* p2 = p1 != nullptr ? p1->next : nullptr;
  if (candidate->variadicKind != 0 && p2 != nullptr && p1->type == TypeCode::Int && p1->level == 0 &&
      p2->type == TypeCode::String && p2->level == 0 && first.type == TypeCode::String && first.indirection == 0)
    s.formatFirst = true;
}

void NoteCountTaken(BindState& s, const FuncRecord* candidate) {
  ++s.countCandidates;
  s.countCandidate = candidate;
  const uint64_t n = ParamCount(candidate);
  if (candidate->variadicKind != 0) {
    if (s.argCount >= n) s.countFits = true;
    if (n < s.variadicLeast) s.variadicLeast = n;
    return;
  }
  if (s.argCount == n) s.countFits = true;
  for (uint64_t i = 0; i < s.fixedCountsKept; ++i) {
    if (s.fixedCounts[i] == n) return;
  }
  if (s.fixedCountsKept < BindState::kCountsKept) s.fixedCounts[s.fixedCountsKept++] = n;
}

uint64_t ParamCount(const FuncRecord* f) {
  uint64_t n = 0;
  for (const VarRecord* p = f->params; p != nullptr; p = p->next) ++n;
  return n;
}

// Step 2. The width is that of the object the first argument points to:
// a pointer temporary's pointee, a pointer variable's (or member's), or,
// for an array of pointers, the pointee of one element with every
// dimension subscripted. The first width form of that width wins.
int64_t ChooseAtomicWidthForm(BindState& s, FuncRecord** calleeSlot, ExprOperand* first) {
  TYantCompiler* c = s.compiler;
  if (first->valueKind == OperandKind::Unresolved && !ResolveName(c, first)) return 0;
  int64_t width = 0;
  const int64_t kind = first->valueKind;
  if (IsTempKind(kind)) {
    const auto* t = ArgRecord<TempVarRecord>(first);
    if (t != nullptr && t->type == TypeCode::Pointer) {
      width = PointeeWidthBytes(static_cast<uint64_t>(t->level), t->pointee);
    }
    if (t != nullptr && IsUntypedPointeeTemp(c, t) != 0) {
      c->ReportError(kMsgAtomicUnknownPointee);
      return 0;
    }
  } else if (IsVariableOperandKind(kind)) {
    const VarRecord* member = ArgMember(first);
    const VarRecord* v = member != nullptr ? member : ArgRecord<VarRecord>(first);
    if (v != nullptr && v->type == TypeCode::Pointer) {
      if (v->dimList == nullptr) {
        width = PointeeWidthBytes(static_cast<uint64_t>(v->level), v->pointee);
      } else if (!NoArrayDims(v->dims)) {
        const uint64_t n = member != nullptr ? first->MmbrIdxCnt : first->IdxCnt;
        if (n == static_cast<uint64_t>(v->dims)) {
          width = PointeeWidthBytes(static_cast<uint64_t>(v->level), v->pointee);
        }
      }
    }
  }
  FuncRecord* chosen = nullptr;
  if (width != 0) {
    for (FuncRecord* f = *calleeSlot; IsChainRecord(f); f = FuncNextOverload(f)) {
      if (AtomicNameSuffixWidth(f->name) == width) {
        chosen = f;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    c->ReportError(kMsgAtomicNoWidth);
    return 0;
  }
  SetFuncNextOverload(chosen, nullptr);
  *calleeSlot = chosen;
  return 1;
}

// Step 3. Defaults come from one overload only, the first in chain order
// that can be completed, and only when no overload takes n arguments and
// none is variadic (even one the type rules reject later).
int64_t CompleteDefaultArguments(BindState& s, const FuncRecord* chain, ExprOperand** first,
                                 uint64_t* count) {
  const uint64_t n = *count;
  const FuncRecord* fallback = nullptr;
  for (const FuncRecord* f = chain; IsChainRecord(f); f = FuncNextOverload(f)) {
    if (f->variadicKind != 0) return 1;
    const uint64_t p = ParamCount(f);
    if (p == n) return 1;
    if (p > n && fallback == nullptr && DefaultsComplete(SkipParams(f->params, n))) fallback = f;
  }
  if (fallback == nullptr) return 1;
  const ExprOperand* terminator = *first;
  while (terminator != nullptr && ItemState(terminator) != kTerminatorState) terminator = NextItem(terminator);
  if (terminator == nullptr) return 1;
  for (const VarRecord* p = SkipParams(fallback->params, n); p != nullptr; p = p->next) {
    if (AppendIntItem(s.compiler, first, ParamDefaultValue(p)) == nullptr) {
      s.compiler->ReportError(kMsgNoDefaultItem);
      return 0;
    }
    ++*count;
  }
  return 1;
}

}  // namespace zav::binding

namespace zav {

using namespace binding;

int64_t BindingParamStorage(const FuncRecord* callee, const VarRecord* param) {
  const int64_t storage = param->storage;
  if (storage != 0 && storage != -1) return storage;
  const bool plain = IsRecord(callee) && (callee->kind == kRegisteredBuiltinKind ||
                                          callee->kind == kCompileTimeBuiltinKind ||
                                          callee->id == kClassHeaderMethodId);
  return plain ? BindStorage::Plain : BindStorage::ByValue;
}

bool DeclaredInScript(const FuncRecord* callee) {
  constexpr int64_t kFunction = 1;
  constexpr int64_t kMethod = 4;
  constexpr int kCopyWalkLimit = 64;  // far deeper than any real hierarchy
  // An inherited method's copy is the method it copies: a built-in class's
  // (a class header's) among them.
  const FuncRecord* f = callee;
  for (int steps = 0; steps < kCopyWalkLimit && IsRecord(f) && FuncWordOf(f, FuncWord::InheritedCopy) == 1;
       ++steps) {
    const FuncRecord* from = FuncOverrides(f);
    if (!IsRecord(from)) break;
    f = from;
  }
  return IsRecord(f) && f->lateBound == 0 && f->id != kClassHeaderMethodId && (f->kind == kFunction || f->kind == kMethod);
}

int64_t BindCallParams(TYantCompiler* compiler, FuncRecord** calleeSlot, ExprOperand* firstArgument,
                       uint64_t* argumentCount) {
  BindState s;
  s.compiler = compiler;
  s.native = NativeForm(compiler);

  uint64_t count = 0;
  for (ExprOperand* item = firstArgument; !IsListEnd(item); item = NextItem(item)) ++count;
  *argumentCount = count;

  if (s.native && firstArgument != nullptr && IsChainRecord(*calleeSlot) &&
      AtomicCandidateChainHasSized(*calleeSlot) != 0) {
    if (ChooseAtomicWidthForm(s, calleeSlot, firstArgument) == 0) return 0;
  }
  if (s.native && firstArgument != nullptr) {
    if (CompleteDefaultArguments(s, *calleeSlot, &firstArgument, argumentCount) == 0) return 0;
  }

  FuncRecord* chain = *calleeSlot;
  *calleeSlot = nullptr;
  s.argCount = *argumentCount;
  if (IsChainRecord(chain) && HasRealName(chain->name)) s.calleeName = chain->name;
  s.builtinCallee = IsChainRecord(chain) && IsHighBuiltinKind(chain->kind);
  if (s.native) {
    for (const FuncRecord* f = chain; IsChainRecord(f); f = FuncNextOverload(f)) {
      if (!IsHighBuiltinKind(f->kind)) {
        s.preferNonBuiltin = true;
        break;
      }
    }
  }

  // An argument that is the call of a function declared void has no value
  // to pass: named as such, not as an argument of the wrong type.
  for (const ExprOperand* item = firstArgument; !s.native && !IsListEnd(item); item = NextItem(item)) {
    if (ReportVoidCallValue(compiler, item)) return 0;
  }
  for (FuncRecord* candidate = chain; IsChainRecord(candidate);
       candidate = FuncNextOverload(candidate)) {
    if (s.native && candidate->kind == kRegisteredBuiltinKind) {
      if (s.preferNonBuiltin) continue;
      if (HasStringParam(candidate)) {
        s.skippedHighBuiltin = candidate;
        continue;
      }
    }
    s.ClearCandidate();
    const VarRecord* param = candidate->params;
    uint64_t argIndex = 1;
    ExprOperand* item = firstArgument;
    for (; !IsListEnd(item); item = NextItem(item)) {
      if (item->valueKind == OperandKind::Unresolved && !ResolveName(compiler, item)) return 0;
      if (param == nullptr) break;
      ArgDescriptor d;
      DescribeArgument(s, item, param, argIndex, &d);
      JudgeByRefKind(s, candidate, item, param, argIndex, d);
      if (argIndex == 1) NoteFormatFirst(s, candidate, d);
      JudgeArgument(s, candidate, item, param, argIndex, &d);
      ++argIndex;
      param = param->next;
    }
    // The number of arguments: a variadic candidate takes a surplus but
    // needs every parameter; a fixed list needs exactly its parameters.
    if (candidate->variadicKind != 0) {
      if (param != nullptr) s.countMismatch = true;
    } else if (!IsListEnd(item) || param != nullptr) {
      s.countMismatch = true;
    }
    NoteCountTaken(s, candidate);
    const int64_t score = CandidateScore(s);
    if (score >= 0 && score < s.bestScore) {
      s.bestScore = score;
      s.chosen = candidate;
      s.chosenByRefMask = s.byRefMask;
      *calleeSlot = candidate;
    }
  }

  if (s.chosen == nullptr) {
    ReportNoOverload(s);
    return 0;
  }
  SetFuncNextOverload(s.chosen, nullptr);
  return ConvertArguments(s, firstArgument, s.chosen);
}

}  // namespace zav
