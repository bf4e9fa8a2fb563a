// The routines of later rooms that the function compiler calls, in the
// least form its steps need: the native prologue is its fixed head with
// the frame-size placeholders and, on x86-64, the parameter stores (no
// ARM64 parameter binding, method set-up or zeroing of the locals), no
// object member held inline is constructed, the data-base sites are not collected,
// return is never barred and every function's body lies in source file 0.
#include <initializer_list>

#include "codegen/classes/classify.h"
#include "codegen/detail/frames.h"
#include "codegen/detail/statements.h"
#include "codegen/emitters.h"
#include "codegen/functions/functions.h"

namespace zav {

namespace {

void PutLe32(uint8_t* out, uint64_t* n, uint64_t v) {
  for (int i = 0; i < 4; ++i) out[(*n)++] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBytes(uint8_t* out, uint64_t* n, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out[(*n)++] = b;
}

// x86-64: each parameter's register slots (two for a struct that travels
// in two registers), from slot 1 when rdi carries the hidden result
// address; the parameters stored from the last to the first into their
// frame slots, from rdi, rsi, rdx, rcx, r8, r9 for slots 0 to 5 and from
// the caller's argument block for the others (mov rax, [rbp + disp32],
// patched once the frame size is known).
void StoreX86Params(TYantCompiler* c, FuncRecord* f, bool hidden, uint64_t at, uint8_t* out, uint64_t* n) {
  constexpr uint64_t kMaxParams = kStackParamSites;
  constexpr uint8_t kModRm32[6] = {0xBD, 0xB5, 0x95, 0x8D, 0x85, 0x8D};
  constexpr uint8_t kModRm8[6] = {0x7D, 0x75, 0x55, 0x4D, 0x45, 0x4D};
  constexpr uint8_t kRex[6] = {0x48, 0x48, 0x48, 0x48, 0x4C, 0x4C};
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
  PrologueSites& sites = g_FunctionState.Prologue;
  sites.StackParamCount = next < kStackParamSites ? next : kStackParamSites;
  for (uint64_t i = count; i-- > 0;) {
    const uint64_t off = ParamFrameOffset(c, f, i);
    for (uint64_t j = 0; j < slots[i]; ++j) {
      const uint64_t d = off + 8 * j;
      const uint64_t r = first[i] + j;
      const bool shortDisp = d <= 127;
      if (r >= 6) {
        PutBytes(out, n, {0x48, 0x8B, 0x85});  // mov rax, [rbp + disp32]
        if (r < kStackParamSites) sites.StackParams[r] = at + *n;
        PutLe32(out, n, 0);
        PutBytes(out, n, {0x48, 0x89, static_cast<uint8_t>(shortDisp ? 0x45 : 0x85)});  // mov [rbp + d], rax
      } else {
        PutBytes(out, n, {kRex[r], 0x89, shortDisp ? kModRm8[r] : kModRm32[r]});  // mov [rbp + d], reg
      }
      if (shortDisp) {
        out[(*n)++] = static_cast<uint8_t>(d);
      } else {
        PutLe32(out, n, d);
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
  FunctionState& s = g_FunctionState;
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
    Emit32(out, &n, 0xF81F0FF3);  // str x19, [sp, #-16]!
    s.Prologue.DataBase = at + n;
    Emit32(out, &n, 0x90000013);  // adrp x19, #0
    Emit32(out, &n, 0x91000273);  // add x19, x19, #0
    Emit32(out, &n, 0xF81F0FFD);  // str x29, [sp, #-16]!
    Emit32(out, &n, 0xF81F0FF4);  // str x20, [sp, #-16]!
    s.Prologue.FrameSize = at + n;
    Emit32(out, &n, 0xD2800010);  // movz x16, #0
    Emit32(out, &n, 0xF2A00010);  // movk x16, #0, lsl #16
    Emit32(out, &n, 0xCB3063FF);  // sub sp, sp, x16
    Emit32(out, &n, 0xA9007BFD);  // stp x29, x30, [sp]
    Emit32(out, &n, 0x910003FD);  // mov x29, sp
    Emit32(out, &n, 0xF90122BD);  // str x29, [x21, #0x240]
    if (hidden) {
      s.Prologue.HiddenResult = at + n;
      Emit32(out, &n, 0xF90003A8);  // str x8, [x29, #0]: aimed at the hidden slot later
    }
  } else {
    PutBytes(out, &n, {0x53});                     // push rbx
    PutBytes(out, &n, {0x48, 0x8D, 0x1D});         // lea rbx, [rip + disp32]
    s.Prologue.DataBase = at + n;
    PutLe32(out, &n, 0);
    PutBytes(out, &n, {0x55});                     // push rbp
    PutBytes(out, &n, {0x41, 0x54});               // push r12
    PutBytes(out, &n, {0x48, 0x81, 0xEC});         // sub rsp, imm32
    s.Prologue.FrameSize = at + n;
    PutLe32(out, &n, 0);
    PutBytes(out, &n, {0x48, 0x89, 0x2C, 0x24});   // mov [rsp], rbp
    PutBytes(out, &n, {0x48, 0x89, 0xE5});         // mov rbp, rsp
    PutBytes(out, &n, {0x4C, 0x8B, 0x9D});         // mov r11, [rbp + disp32]
    s.Prologue.ReturnAddress = at + n;
    PutLe32(out, &n, 0);
    PutBytes(out, &n, {0x4C, 0x89, 0x5D, 0x08});   // mov [rbp + 8], r11
    PutBytes(out, &n, {0x49, 0x89, 0xAD, 0x40, 0x02, 0x00, 0x00});  // mov [r13 + 0x240], rbp
    StoreX86Params(c, f, hidden, at, out, &n);
    if (hidden) {
      PutBytes(out, &n, {0x48, 0x89, 0xBD});       // mov [rbp + disp32], rdi
      s.Prologue.HiddenResult = at + n;
      PutLe32(out, &n, 0);
    }
  }
  AppendCode(c, out, n);
  return true;
}

// Least form: ConstructEmbeddedMembers (the constructors of the object
// members a native class layout holds inline); constructs none.
void ConstructEmbeddedMembers(TYantCompiler*, ClassRecord*) {}

// Least form: AddDataBaseSite (the module tables for the object writer);
// collects nothing.
void AddDataBaseSite(TYantCompiler*, uint64_t) {}

// Least form: ReturnBarred (the parser's word that its brace handlers set);
// return is never barred.
int64_t ReturnBarred(const TYantCompiler*) { return 0; }

// Least form: SrcFileNo (the front end's number of the source file in which
// the function's body begins); the front end numbers no files yet, so every
// function is in file 0.
uint64_t FuncSourceFileNo(const FuncRecord*) { return 0; }

}  // namespace zav
