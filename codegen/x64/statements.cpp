// x86-64 code of the statement compiler: the fixed sequences of the try
// statement and the clearing of a thread-context word. Each writes at out and answers the bytes written.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"

namespace zav::gen_x64 {

uint64_t CallLoadedEntry(uint8_t* out) { return PutBytes(out, {0xFF, 0xD0}); }  // call rax

uint64_t TryArmTest(uint8_t* out) { return PutBytes(out, {0x48, 0x85, 0xC0}); }  // test rax, rax

uint64_t ContextSaveArgs(uint8_t* out) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0xC7});            // mov rdi, rax
  return n + PutBytes(out + n, {0xBE, 0x01, 0x00, 0x00, 0x00});  // mov esi, 1
}

uint64_t ContextSaveCall(uint8_t* out) {
  uint64_t n = CallLoadedEntry(out);
  return n + PutBytes(out + n, {0x85, 0xC0});  // test eax, eax
}

uint64_t ClearContextWord(uint8_t* out, int64_t offset) {
  return PutBytes(out, {0x49, 0xC7, 0x45, static_cast<uint8_t>(offset), 0x00, 0x00, 0x00, 0x00});
}

void StoreFrameLink(Requests* q, bool native) {
  q->MemReg(kAsmMov, kRegContext, kCtxFrameLink, native ? kRegFrame : kRegHighFrame);
}

// The line store before a statement (mov dword [r13 + source line], line;
// 0: refused or longer than a line store may be); a service entry into rax
// through the service table; the arena pointer resolution's call (1: it
// was written); rcx = the current object's pointer + offset.
uint64_t LineStoreAt(TYantCompiler* c, uint64_t line) {
  constexpr uint64_t kLineStoreMax = 16;
  // Written straight where the assembler's state lets it, else requested.
  const int64_t direct = AsmStoreImmAt(c->AsmBin, kRegContext, kCtxSourceLine,
                                       static_cast<int64_t>(static_cast<uint32_t>(line)), c->InstrBuf);
  if (direct == 1) return static_cast<uint64_t>(c->AsmBin->byteCount);
  Requests q(c);
  q.Size(32, 1).MemImm(kAsmMov, kRegContext, kCtxSourceLine, static_cast<int64_t>(static_cast<uint32_t>(line)));
  if (!q.ok() || q.size() == 0 || q.size() > kLineStoreMax) return 0;
  return q.size();
}

void ServiceLoadInto(Requests* q, int64_t serviceOffset) {
  q->RegMem(kAsmMov, kRegResult, kRegExecTable, kEftServiceTable);  // the service table
  q->RegMem(kAsmMov, kRegResult, kRegResult, serviceOffset);          // the entry
}

int64_t ArenaResolve(uint8_t* buffer, uint64_t* count) {
  *count += ArenaResolveCall(buffer + *count);
  return 1;
}

void BaseOffsetAddress(TYantCompiler* c, uint64_t* count, int64_t offset) {
  *count += BaseOffsetAddr(c->InstrBuf + *count, static_cast<int32_t>(offset));
}

namespace {

// reg = the address of the variable: lea reg, [base + offset], or for a
// shared global mov reg, [base + offset] (its slot holds the address); the
// globals' base loaded into reg first.
void VariableAddress(Requests* q, const VarAddress& v, int64_t reg) {
  int64_t base = reg;
  switch (v.base) {
    case VarAddress::Base::Context: base = kRegContext; break;
    case VarAddress::Base::Frame: base = kRegFrame; break;
    case VarAddress::Base::HighFrame: base = kRegHighFrame; break;
    case VarAddress::Base::ModuleData: q->RegMem(kAsmMov, reg, kRegContext, kCtxModuleData); break;
  }
  if (v.slotHoldsAddress) {
    q->RegMem(kAsmMov, reg, base, v.offset);
  } else {
    q->Size(64, 0).RegMem(kAsmLea, reg, base, v.offset);
  }
}

}  // namespace

// The service table pointer and the entry go through rax: rbx holds the
// module's data base, which the code after the loop still needs.
uint64_t ForeachHead(TYantCompiler* c, uint64_t n, const VarAddress& position, const VarAddress& output,
                     bool variantOutput) {
  const int64_t* args = CompiledCArgRegs(c);
  Requests q(c, n);
  q.RegReg(kAsmMov, args[0], kRegResult);
  VariableAddress(&q, position, args[1]);
  q.RegImm(kAsmMov, args[2], variantOutput ? 1 : 0);
  VariableAddress(&q, output, args[3]);
  q.RegMem(kAsmMov, kRegResult, kRegExecTable, kEftServiceTable);
  q.RegMem(kAsmMov, kRegResult, kRegResult, kServiceForeachStep);
  q.Reg(kAsmCall, kRegResult);
  q.RegMem(kAsmMov, kRegResult, kRegContext, kCtxResult);
  q.Size(32, 0).RegImm(kAsmCmp, kRegResult, 0);
  q.Raw({kJccPrefix, kJeRel32, 0, 0, 0, 0});  // je rel32 (to be patched)
  return q.ok() ? q.size() : 0;
}

// Operators, operands, expressions and statements.

// The release of a held value through the executive's FreeObjectLocals or
// FreeVariants, with the list {1, the holder's offset from the frame word}:
//   object:  mov rax, [base + disp]; mov rdx, 0; mov [base + disp], rdx
//            push rax; mov rax, rsp
//   variant: lea rax, [base + disp]
//   sub rax, [r13 + 0x240]; push rax; mov rax, 1; push rax
//   mov rcx, [r12 + 0x708]; mov rax, [rcx + entry]; call rax
//   add rsp, 16 (24 with the holder)
// The base is r13, r14, or rcx = the module's data (mov rcx, [r13 + 0x1e8]).
// A variant temporary (frame or module data) that holds a number or
// nothing owns nothing to give back: its type word is tested first and
// the call skipped for the types 4, 5, 6 and 0 (the release would only
// have emptied it, and every later fill or release of such a temporary
// finds nothing counted in it either):
//   mov rax, [base + disp]; sub rax, 4; cmp rax, 2; jbe done
//   cmp rax, -4; je done; (the release above); done:
// The thread context's variant result slot is always given back.
bool ReleaseHeldValue(TYantCompiler* c, Requests* q, bool object, HeldBase at, int64_t disp) {
  constexpr int64_t kServiceFreeVariantLocals = 192;
  constexpr int64_t kServiceFreeObjectLocals = 200;
  constexpr int64_t kRegRcx = 2;
  constexpr int64_t kRegRdx = 3;
  constexpr int64_t kRegRsp = 5;
  constexpr uint8_t kJbeRel8 = 0x76;
  constexpr uint8_t kJeRel8 = 0x74;
  const int64_t base = at == HeldBase::Context ? kRegContext : at == HeldBase::Frame ? kRegHighFrame : kRegRcx;
  if (at == HeldBase::ModuleData) q->RegMem(kAsmMov, base, kRegContext, kCtxModuleData);
  const bool tested = !object && at != HeldBase::Context;
  uint64_t skips[2] = {0, 0};  // the ends of the two jumps to done
  if (tested) {
    q->RegMem(kAsmMov, kRegResult, base, disp);
    q->RegImm(kAsmSub, kRegResult, TypeCode::Float);
    q->RegImm(kAsmCmp, kRegResult, TypeCode::Int - TypeCode::Float);
    q->Raw({kJbeRel8, 0});
    skips[0] = q->size();
    q->RegImm(kAsmCmp, kRegResult, TypeCode::None - TypeCode::Float);
    q->Raw({kJeRel8, 0});
    skips[1] = q->size();
  }
  if (object) {
    q->RegMem(kAsmMov, kRegResult, base, disp);
    q->RegImm(kAsmMov, kRegRdx, 0);
    q->MemReg(kAsmMov, base, disp, kRegRdx);
    q->Reg(OpPush, kRegResult);
    q->RegReg(kAsmMov, kRegResult, kRegRsp);
  } else {
    q->RegMem(kAsmLea, kRegResult, base, disp);
  }
  q->RegMem(kAsmSub, kRegResult, kRegContext, kCtxFrameLink);
  q->Reg(OpPush, kRegResult);
  q->RegImm(kAsmMov, kRegResult, 1);
  q->Reg(OpPush, kRegResult);
  q->RegMem(kAsmMov, kRegRcx, kRegExecTable, kEftServiceTable);
  (void)c->OnRuntimeRoutine(object ? "FreeObjectLocals" : "FreeVariants", c->CodePos + q->size(), 1);
  q->RegMem(kAsmMov, kRegResult, kRegRcx, object ? kServiceFreeObjectLocals : kServiceFreeVariantLocals);
  q->Reg(kAsmCall, kRegResult);
  q->RegImm(kAsmAdd, kRegRsp, object ? 24 : 16);
  if (!tested || !q->ok()) return q->ok();
  for (const uint64_t end : skips) {
    const uint64_t d = q->size() - end;
    if (d > 127) return false;  // the release is a few dozen bytes: never so far
    c->InstrBuf[end - 1] = static_cast<uint8_t>(d);
  }
  return true;
}

// No byte of the code is a call's opcode (E8 or FF).
bool CallsNothingIn(const uint8_t* code, uint64_t n) {
  for (uint64_t at = 0; at < n; ++at) {
    if (code[at] == 0xE8 || code[at] == 0xFF) return false;
  }
  return true;
}

uint64_t Breakpoint(uint8_t* out) { return PutBytes(out, {0xCC}); }  // int3

// The goto forms: E9/E8 rel32 (Near), the two-byte jump (Short), 0F 8x
// rel32 (NearCond); d counts from the site.
uint64_t GotoPatchBytes(int64_t form) {
  switch (form) {
    case GotoForm::Short: return 2;
    case GotoForm::NearCond: return 6;
    default: return 5;
  }
}

JumpPatch PatchGoto(uint8_t* at, int64_t form, int64_t d) {
  switch (form) {
    case GotoForm::Short: {
      const int64_t r = d - 2;
      if (r < -128 || r > 127) return JumpPatch::ShortTooFar;
      at[1] = static_cast<uint8_t>(r);
      return JumpPatch::Done;
    }
    case GotoForm::NearCond: {
      const auto v = static_cast<uint32_t>(d - 6);
      std::memcpy(at + 2, &v, 4);
      return JumpPatch::Done;
    }
    default: {
      const auto v = static_cast<uint32_t>(d - 5);
      std::memcpy(at + 1, &v, 4);
      return JumpPatch::Done;
    }
  }
}

int64_t GotoCallField(const uint8_t* at, int64_t form) { return form == GotoForm::Near && at[0] == 0xE8 ? 1 : -1; }

void SkipDisarmCalls(uint8_t* at, uint64_t skip) {
  at[0] = kJmpRel32;  // jmp rel32 over the calls
  const auto v = static_cast<uint32_t>(skip - kJmpBytes);
  std::memcpy(at + 1, &v, 4);
}

// The call of the executive's library loader (DLL_LoadFunctions) after the
// value's address in rax, which the sequence pushes itself (no push of the
// loader's own): the engine's registers saved around it, r8 the handle
// record, rcx the table slot, rdx the names, rsi the count, rdi the value.
bool LibraryLoaderCall(TYantCompiler* c, uint64_t* n, uint64_t count, uint64_t names, uint64_t slot,
                       uint64_t record) {
  Requests r(c, *n);
  r.Reg(OpPush, AsmReg::Rax);
  r.Reg(OpPush, AsmReg::R12);
  r.Reg(OpPush, AsmReg::R13);
  r.Reg(OpPush, AsmReg::R14);
  r.Reg(OpPush, AsmReg::R15);
  r.RegMem(OpMov, AsmReg::R8, AsmReg::R13, kCtxModuleData);
  r.RegMem(OpLea, AsmReg::R8, AsmReg::R8, static_cast<int64_t>(record));
  r.RegMem(OpMov, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
  r.RegMem(OpLea, AsmReg::Rcx, AsmReg::Rcx, static_cast<int64_t>(slot));
  r.RegMem(OpMov, AsmReg::Rdx, AsmReg::R13, kCtxConstBase);
  if (names != 0) r.RegImm(OpAdd, AsmReg::Rdx, static_cast<int64_t>(names));
  r.Size(64, 1).RegImm(OpMov, AsmReg::Rsi, static_cast<int64_t>(count));
  r.RegMem(OpMov, AsmReg::Rdi, AsmReg::Rsp, 32);
  r.RegImm(OpSub, AsmReg::Rsp, 8);
  r.RegMem(OpMov, AsmReg::Rax, AsmReg::R12, kEftServiceTable);
  r.Op(OpCall, 1, AsmReg::Rax, 1, kSvcBindLibraryImports);
  r.RegImm(OpAdd, AsmReg::Rsp, 8);
  r.Reg(OpPop, AsmReg::R15);
  r.Reg(OpPop, AsmReg::R14);
  r.Reg(OpPop, AsmReg::R13);
  r.Reg(OpPop, AsmReg::R12);
  r.RegImm(OpAdd, AsmReg::Rsp, 8);
  if (!r.ok()) {
    c->ReportError("internal: the DLL_LoadFunctions loader call could not be encoded");
    return false;
  }
  *n = r.size();
  return true;
}

// An asm instruction that reaches a global (statements/inline_asm_emit.cpp):
// its RIP-relative memory operand rewritten in place.
namespace {

// The largest rewritten instruction of each form.
constexpr uint64_t kThreadLocalMost = 64;
constexpr uint64_t kHighRewriteMost = 80;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the ModRM byte of an encoded instruction stands: after one REX
// prefix, one 0x0F escape and the opcode byte. *rex 1 when it has a REX.
uint64_t ModRmAt(const uint8_t* b, bool* rex) {
  uint64_t i = 0;
  *rex = b[0] >= 0x40 && b[0] <= 0x4F;
  if (*rex) ++i;
  if (b[i] == 0x0F) ++i;
  return i + 1;
}

}  // namespace

// Native code: the field of [rip + disp32] set for its relocation, or the
// instruction rebuilt in the thread-local form fs:[disp32].
AsmGlobalReloc AsmNativeGlobal(uint8_t* out, uint64_t* count, const VarRecord* v, uint64_t* field) {
  const uint64_t n = *count;
  bool rex = false;
  const uint64_t m = ModRmAt(out, &rex);
  if (m + 5 > n || (out[m] & 0xC7) != 0x05) return AsmGlobalReloc::None;
  const auto given = static_cast<int32_t>(Le32(out + m + 1));  // [Name + number]
  const bool extern_ = v->linkage == 1;
  const uint64_t trailing = n - (m + 5);
  if (v->threadLocal != 0) {
    if (n + 2 > kThreadLocalMost) return AsmGlobalReloc::None;
    uint8_t rebuilt[kThreadLocalMost];
    uint64_t k = 0;
    rebuilt[k++] = 0x64;  // fs:
    std::memcpy(rebuilt + k, out, m);
    k += m;
    rebuilt[k++] = static_cast<uint8_t>((out[m] & 0x38) | 0x04);
    rebuilt[k++] = 0x25;  // SIB: no base, no index
    *field = k;
    PutLe32(rebuilt + k, static_cast<uint32_t>((extern_ ? 0 : v->offset) + given));
    k += 4;
    std::memcpy(rebuilt + k, out + m + 5, trailing);
    k += trailing;
    std::memcpy(out, rebuilt, k);
    *count = k;
    return extern_ ? AsmGlobalReloc::Data : AsmGlobalReloc::ThreadLocal;
  }
  *field = m + 1;
  if (extern_) {
    PutLe32(out + m + 1, static_cast<uint32_t>(given));
    return AsmGlobalReloc::Data;
  }
  PutLe32(out + m + 1, static_cast<uint32_t>(v->offset + given - static_cast<int64_t>(trailing)));
  return AsmGlobalReloc::ModuleData;
}

// The default form: the global through the static-data base, with r11 (or
// r10 where the instruction names r11 itself) saved around it.
bool AsmHighGlobal(uint8_t* out, uint64_t* count, const VarRecord* v) {
  const uint64_t n = *count;
  bool rex = false;
  const uint64_t m = ModRmAt(out, &rex);
  if (m + 5 > n || (out[m] & 0xC7) != 0x05) return false;
  const bool r10 = rex && (out[0] & 0x04) != 0 && ((out[m] >> 3) & 7) == 3;
  const uint8_t low = r10 ? 2 : 3;
  const bool throughSlot = v->storage == 18;
  const auto given = static_cast<int32_t>(Le32(out + m + 1));
  uint8_t seq[kHighRewriteMost + 16];
  uint64_t k = 0;
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) seq[k++] = b;
  };
  put({0x41, static_cast<uint8_t>(0x50 | low)});                                          // push r11
  put({0x4D, 0x8B, static_cast<uint8_t>(0x85 | low << 3)});                               // mov r11, [r13 + 488]
  PutLe32(seq + k, static_cast<uint32_t>(kCtxModuleData));
  k += 4;
  if (throughSlot) {
    put({0x4D, 0x8B, static_cast<uint8_t>(0x80 | low << 3 | low)});                       // mov r11, [r11 + offset]
    PutLe32(seq + k, static_cast<uint32_t>(v->offset));
    k += 4;
  }
  const uint64_t before = rex ? 1 : 0;
  const uint64_t size = k + 1 + (m - before) + 1 + 4 + (n - (m + 5)) + 2;
  if (size > kHighRewriteMost) return false;
  seq[k++] = rex ? static_cast<uint8_t>(out[0] | 0x01) : 0x41;
  std::memcpy(seq + k, out + before, m - before);
  k += m - before;
  seq[k++] = static_cast<uint8_t>(0x80 | (out[m] & 0x38) | low);
  PutLe32(seq + k, static_cast<uint32_t>((throughSlot ? 0 : v->offset) + given));
  k += 4;
  std::memcpy(seq + k, out + m + 5, n - (m + 5));
  k += n - (m + 5);
  put({0x41, static_cast<uint8_t>(0x58 | low)});                                          // pop r11
  std::memcpy(out, seq, k);
  *count = k;
  return true;
}

}  // namespace zav::gen_x64
