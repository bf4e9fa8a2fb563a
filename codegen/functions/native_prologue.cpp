// The native prologue that follows a function's first instruction: the
// saved registers and the frame, the parameters bound into their frame
// slots, a method's object pointer and current object (and a constructor's
// method table), the locals zeroed and the hidden result address kept.
//
// Both targets build the same frame: saved frame pointer at 0, return
// address at 8, the object pointer of a method at 16, the locals from 32.
// The sizes known only after the body are placeholders whose module code
// offsets go to Cx().Lowering->FunctionState.Prologue for PatchFrameSites.
#include <cstdint>

#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/functions/frames.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/functions/functions.h"
#include "codegen/image/relocations.h"
#include "codegen/target.h"
#include "frontend/declarations/decl_words.h"

namespace zav {

namespace {

constexpr uint64_t kMaxParams = kStackParamSites;
constexpr uint64_t kLocalsStart = 32;
constexpr uint64_t kZeroStoresMax = 128;

inline constexpr const char* kMsgTooManyNativeParams =
    "A native function takes at most 64 parameters (64 argument words on x86-64)";

uint64_t CountParams(const FuncRecord* f) {
  uint64_t count = 0;
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) ++count;
  return count;
}

// The words of the locals to clear: from 32 up to the end of the locals.
uint64_t LocalWords(uint64_t end) { return end > kLocalsStart ? (end - kLocalsStart + 7) / 8 : 0; }

// ---- one run of word slots (x86-64) ----------------------------------------

// Each parameter's register slots (two for a struct that travels in two
// registers), from slot 1 when the first carries the hidden result
// address; the parameters stored from the last to the first, from the
// argument registers for the first slots and from the caller's argument
// block for the others. False, reported, when they need more than 64 slots.
bool StoreSlotParams(const TargetOps& t, TYantCompiler* c, FuncRecord* f, bool hidden, uint64_t at, uint8_t* out,
                     uint64_t* n) {
  uint64_t first[kMaxParams];
  uint64_t slots[kMaxParams];
  uint64_t count = 0;
  uint64_t next = hidden ? 1 : 0;
  for (const VarRecord* p = f->params; IsRecord(p) && count < kMaxParams; p = p->next, ++count) {
    first[count] = next;
    slots[count] = X86StructParamRegs(p) == 2 ? 2 : 1;
    next += slots[count];
  }
  if (count == 0) return true;
  if (next > kStackParamSites) {
    c->ReportError(kMsgTooManyNativeParams);
    return false;
  }
  PrologueSites& sites = c->Context->Lowering->FunctionState.Prologue;
  sites.StackParamCount = next;
  for (uint64_t i = count; i-- > 0;) {
    const uint64_t off = ParamFrameOffset(c, f, i);
    for (uint64_t j = 0; j < slots[i]; ++j) {
      const uint64_t d = off + 8 * j;
      const uint64_t r = first[i] + j;
      if (r >= t.intParamRegs) {
        sites.StackParams[r] = at + *n + t.stackParamFieldAt;
        *n += t.BindStackParam(out + *n, d);
      } else {
        *n += t.BindParamReg(out + *n, r, FloatClass::None, d);
      }
    }
  }
  return true;
}

// ---- registers by class (AAPCS64) --------------------------------------------

constexpr int64_t kOnStack = -1;

// A floating-point aggregate received in v registers from r: its members
// stored into its copy area above the body's frame (placeholder pairs the
// frame patching aims), and the area's address into its slot.
bool StoreHfaParam(const TargetOps& t, TYantCompiler* c, const VarRecord* p, uint32_t r, uint64_t off, uint64_t at,
                   uint8_t* out, uint64_t* n) {
  FunctionState& s = c->Context->Lowering->FunctionState;
  int64_t single = 0;
  const int64_t members = HfaMemberCount(p->classRecord, &single);
  const int64_t k = s.HfaParamCount++;
  if (s.HfaSiteCount + members + 1 > kHfaSiteCapacity || k >= kHfaParamCapacity) {
    c->ReportError(kMsgTooManyHfaParams);
    return false;
  }
  for (int64_t j = 0; j <= members; ++j) {
    const uint64_t m = j < members ? static_cast<uint64_t>(j) * (single != 0 ? 4 : 8) : 0;
    s.HfaSites[s.HfaSiteCount++] = HfaSite{at + *n, m, static_cast<uint64_t>(k)};
    if (j < members) {
      *n += t.BindHfaMember(out + *n, r + static_cast<uint32_t>(j), single != 0);
    } else {
      *n += t.BindHfaArea(out + *n, off);
    }
  }
  return true;
}

bool StoreClassParams(const TargetOps& t, TYantCompiler* c, FuncRecord* f, bool method, uint64_t at, uint8_t* out,
                      uint64_t* n) {
  const VarRecord* params[kMaxParams];
  int64_t map[kMaxParams];
  uint64_t count = 0;
  for (const VarRecord* p = f->params; IsRecord(p) && count < kMaxParams; p = p->next) params[count++] = p;
  const auto intRegs = static_cast<uint32_t>(t.intParamRegs);
  const auto floatRegs = static_cast<uint32_t>(t.floatParamRegs);
  uint32_t nextInt = method ? 1 : 0;
  uint32_t nextFp = 0;
  bool stack = false;
  for (uint64_t i = 0; i < count; ++i) {
    map[i] = kOnStack;
    const int64_t cls = VarFloatClass(params[i]);
    if (cls == FloatClass::None) {
      if (nextInt < intRegs) map[i] = nextInt++;
    } else if (cls == FloatClass::Double || cls == FloatClass::Single) {
      if (nextFp < floatRegs) map[i] = cls * 256 + nextFp++;
    } else {
      const auto members = static_cast<uint32_t>(HfaMemberCount(params[i]->classRecord, nullptr));
      if (nextFp + members > floatRegs) {
        nextFp = floatRegs;
      } else {
        map[i] = FloatClass::Hfa * 256 + nextFp;
        nextFp += members;
      }
    }
    if (map[i] == kOnStack) stack = true;
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (map[i] == kOnStack) continue;
    const uint64_t off = ParamFrameOffset(c, f, i);
    const auto r = static_cast<uint32_t>(map[i] & 0xFF);
    const int64_t cls = map[i] >> 8;
    if (cls == FloatClass::Hfa) {
      if (!StoreHfaParam(t, c, params[i], r, off, at, out, n)) return false;
    } else {
      *n += t.BindParamReg(out + *n, r, cls, off);
    }
  }
  PrologueSites& sites = c->Context->Lowering->FunctionState.Prologue;
  for (uint64_t i = 0; i < count; ++i) {
    if (map[i] != kOnStack) continue;
    sites.StackParams[i] = at + *n + t.stackParamFieldAt;  // argument i in the caller's block, patched
    *n += t.BindStackParam(out + *n, ParamFrameOffset(c, f, i));
  }
  sites.StackParamCount = ((method ? 1 : 0) + count > intRegs || stack) ? count : 0;
  return true;
}

// ---- both ------------------------------------------------------------------

// A method's object pointer into frame slot 16 (a constructor then stores
// its class's method table into the object), and the object made the
// current object.
void MethodSetup(const TargetOps& t, TYantCompiler* c, FuncRecord* f, uint64_t at, uint8_t* out, uint64_t* n) {
  ClassRecord* cls = f->ownerClass;
  *n += t.MethodObjectToFrame(out + *n, at + *n, &c->Context->Lowering->FunctionState.Prologue);
  if (t.objectCurrentFirst) *n += t.MakeMethodObjectCurrent(out + *n);
  if (ClassConstructor(cls) == f) {
    const uint64_t table = PlaceDataConstant(c, cls);
    if (table != 0) {
      *n += EmitArmDataRef(c, AsmReg::Rcx, out, *n, table, nullptr);
      *n += t.StoreObjectTable(out + *n);
    }
  }
  if (!t.objectCurrentFirst) *n += t.MakeMethodObjectCurrent(out + *n);
}

// The prologue after the first instruction at out (module offset at);
// false after a reported refusal of the parameters.
bool Prologue(const TargetOps& t, TYantCompiler* c, FuncRecord* f, bool hidden, uint64_t at, uint8_t* out,
              uint64_t* n) {
  FunctionState& s = c->Context->Lowering->FunctionState;
  const bool method = IsRecord(f->ownerClass);
  *n += t.NativePrologueHead(out, at, &s.Prologue);
  if (IsForceAlignFunction(c, f) != 0) *n += t.AlignStack16(out + *n);
  const bool bound = t.paramsByClass ? StoreClassParams(t, c, f, method, at, out, n)
                                     : StoreSlotParams(t, c, f, hidden, at, out, n);
  if (!bound) return false;
  if (method) MethodSetup(t, c, f, at, out, n);
  const uint64_t words = LocalWords(FuncStackSize(f));
  *n += t.NativeFrameTail(out + *n, at + *n, &s.Prologue, hidden, kLocalsStart, words, words > kZeroStoresMax);
  return true;
}

}  // namespace

bool EmitNativePrologue(TYantCompiler* c, FuncRecord* f) {
  FunctionState& s = c->Context->Lowering->FunctionState;
  s.Prologue = PrologueSites{};
  s.HiddenSlotOff = 0;
  s.RetX1Slot = 0;
  s.RetHfaArea = 0;
  s.RetHfaClass = nullptr;
  if (CountParams(f) > kMaxParams) {
    c->ReportError(kMsgTooManyNativeParams);
    return false;
  }
  const bool hidden = StructReturnClass(f) == StructReturn::Memory;
  uint8_t* out = c->InstrBuf;
  uint64_t n = 0;
  const uint64_t at = c->CodePos;
  if (!Prologue(CodeTarget(c), c, f, hidden, at, out, &n)) return false;  // reported there
  AppendCode(c, out, n);
  return true;
}

}  // namespace zav
