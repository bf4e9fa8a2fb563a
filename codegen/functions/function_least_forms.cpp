// The routines of later rooms that the function compiler calls, in the
// least form its steps need: the native prologue is its fixed head with
// the frame-size placeholders and, on x86-64, the parameter stores (no
// ARM64 parameter binding, method set-up or zeroing of the locals), no
// object member held inline is constructed, return is never barred and every function's body lies in source file 0.
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/detail/frames.h"
#include "codegen/detail/statements.h"
#include "codegen/emitters.h"
#include "codegen/functions/functions.h"

namespace zav {

namespace {

// x86-64: each parameter's register slots (two for a struct that travels
// in two registers), from slot 1 when rdi carries the hidden result
// address; the parameters stored from the last to the first into their
// frame slots, from rdi, rsi, rdx, rcx, r8, r9 for slots 0 to 5 and from
// the caller's argument block for the others (mov rax, [rbp + disp32],
// patched once the frame size is known).
void StoreX86Params(TYantCompiler* c, FuncRecord* f, bool hidden, uint64_t at, uint8_t* out, uint64_t* n) {
  constexpr uint64_t kMaxParams = kStackParamSites;
  uint64_t first[kMaxParams];
  uint64_t slots[kMaxParams];
  uint64_t count = 0;
  uint64_t next = hidden ? 1 : 0;
  for (const VarRecord* p = f->params; IsRecord(p) && count < kMaxParams; p = p->next, ++count) {
    first[count] = next;
    slots[count] = X86StructParamRegs(p) == 2 ? 2 : 1;
    next += slots[count];
  }
  if (count == 0) return;
  PrologueSites& sites = Cx().FunctionState.Prologue;
  sites.StackParamCount = next < kStackParamSites ? next : kStackParamSites;
  for (uint64_t i = count; i-- > 0;) {
    const uint64_t off = ParamFrameOffset(c, f, i);
    for (uint64_t j = 0; j < slots[i]; ++j) {
      const uint64_t d = off + 8 * j;
      const uint64_t r = first[i] + j;
      if (r >= 6) {
        if (r < kStackParamSites) sites.StackParams[r] = at + *n + gen_x64::kStackParamLoadAt;
        *n += gen_x64::StoreStackParam(out + *n, d);
      } else {
        *n += gen_x64::StoreParamReg(out + *n, r, d);
      }
    }
  }
}

}  // namespace

// Least form: the native prologues (ARM64 and x86-64 prologue and parameter
// binding); the fixed head of the prologue with its data-base, frame-size
// and return-address placeholders, on x86-64 the parameters stored into
// their frame slots from their registers or the caller's argument block,
// and the store of the hidden result address for a struct returned in
// memory. No ARM64 parameter is bound, no method set up (object pointer,
// current object, method table), no local zeroed and no stack aligned for
// force_align_arg_pointer.
bool EmitNativePrologue(TYantCompiler* c, FuncRecord* f) {
  FunctionState& s = Cx().FunctionState;
  s.Prologue = PrologueSites{};
  s.HiddenSlotOff = 0;
  s.RetX1Slot = 0;
  s.RetHfaArea = 0;
  s.RetHfaClass = nullptr;
  const bool hidden = StructReturnClass(f) == StructReturn::Memory;
  uint8_t* out = c->InstrBuf;
  uint64_t n = 0;
  const uint64_t at = c->CodePos;
  if (CodeIsArm64(c)) {
    n += gen_arm64::NativePrologueHead(out, at, &s.Prologue);
    if (hidden) {
      s.Prologue.HiddenResult = at + n;
      n += gen_arm64::HiddenResultStore(out + n);
    }
  } else {
    n += gen_x64::NativePrologueHead(out, at, &s.Prologue);
    StoreX86Params(c, f, hidden, at, out, &n);
    if (hidden) {
      s.Prologue.HiddenResult = at + n + gen_x64::kHiddenResultStoreAt;
      n += gen_x64::HiddenResultStore(out + n);
    }
  }
  AppendCode(c, out, n);
  return true;
}

// Least form: ConstructEmbeddedMembers (the constructors of the object
// members a native class layout holds inline); constructs none.
void ConstructEmbeddedMembers(TYantCompiler*, ClassRecord*) {}

// Least form: ReturnBarred (the parser's word that its brace handlers set);
// return is never barred.
int64_t ReturnBarred(const TYantCompiler*) { return 0; }

// Least form: SrcFileNo (the front end's number of the source file in which
// the function's body begins); the front end numbers no files yet, so every
// function is in file 0.
uint64_t FuncSourceFileNo(const FuncRecord*) { return 0; }

}  // namespace zav
