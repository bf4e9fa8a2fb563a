// The native prologue that follows a function's first instruction: the
// saved registers and the frame, the parameters bound into their frame
// slots, a method's object pointer and current object (and a constructor's
// method table), the locals zeroed and the hidden result address kept.
//
// Both targets build the same frame: saved frame pointer at 0, return
// address at 8, the object pointer of a method at 16, the locals from 32.
// The sizes known only after the body are placeholders whose module code
// offsets go to Cx().FunctionState.Prologue for PatchFrameSites.
#include <cstdint>

#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/detail/frames.h"
#include "codegen/detail/requests.h"
#include "codegen/detail/statements.h"
#include "codegen/emitters.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/functions/functions.h"
#include "codegen/image/relocations.h"
#include "frontend/declarations/decl_words.h"

namespace zav {

namespace {

constexpr uint64_t kMaxParams = kStackParamSites;
constexpr uint64_t kLocalsStart = 32;
constexpr uint64_t kZeroStoresMax = 128;

inline constexpr const char* kMsgTooManyNativeParams =
    "A native function takes at most 64 parameters (64 argument words on x86-64)";

void Put(uint8_t* out, uint64_t* n, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out[(*n)++] = b;
}

void Le32(uint8_t* out, uint64_t* n, uint64_t v) {
  for (int i = 0; i < 4; ++i) out[(*n)++] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t CountParams(const FuncRecord* f) {
  uint64_t count = 0;
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) ++count;
  return count;
}

// The words of the locals to clear: from 32 up to the end of the locals.
uint64_t LocalWords(uint64_t end) { return end > kLocalsStart ? (end - kLocalsStart + 7) / 8 : 0; }

// ---- x86-64 ---------------------------------------------------------------

// Each parameter's register slots (two for a struct that travels in two
// registers), from slot 1 when rdi carries the hidden result address; the
// parameters stored from the last to the first, from rdi, rsi, rdx, rcx,
// r8, r9 for slots 0 to 5 and from the caller's argument block for the
// others. False when they need more than 64 slots.
bool StoreX86Params(TYantCompiler* c, FuncRecord* f, bool hidden, uint64_t at, uint8_t* out, uint64_t* n) {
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
  if (next > kStackParamSites) return false;
  PrologueSites& sites = Cx().FunctionState.Prologue;
  sites.StackParamCount = next;
  for (uint64_t i = count; i-- > 0;) {
    const uint64_t off = ParamFrameOffset(c, f, i);
    for (uint64_t j = 0; j < slots[i]; ++j) {
      const uint64_t d = off + 8 * j;
      const uint64_t r = first[i] + j;
      if (r >= 6) {
        sites.StackParams[r] = at + *n + gen_x64::kStackParamLoadAt;
        *n += gen_x64::StoreStackParam(out + *n, d);
      } else {
        *n += gen_x64::StoreParamReg(out + *n, r, d);
      }
    }
  }
  return true;
}

// A method's object pointer from the 8 bytes below the return address into
// frame slot 16 (a constructor then stores its class's method table into
// the object), and the object made the current object.
void X86MethodSetup(TYantCompiler* c, FuncRecord* f, uint64_t at, uint8_t* out, uint64_t* n) {
  ClassRecord* cls = f->ownerClass;
  Put(out, n, {0x48, 0x8B, 0x85});  // mov rax, [rbp + disp32]
  Cx().FunctionState.Prologue.ObjectPointer = at + *n;
  Le32(out, n, 0);
  Put(out, n, {0x48, 0x89, 0x45, 0x10});  // mov [rbp + 0x10], rax
  if (ClassConstructor(cls) == f) {
    const uint64_t table = PlaceDataConstant(c, cls);
    if (table != 0) {
      *n += EmitArmDataRef(c, AsmReg::Rcx, out, *n, table, nullptr);
      Put(out, n, {0x48, 0x89, 0x48, 0x08});  // mov [rax + 8], rcx
    }
  }
  Put(out, n, {0x48, 0x8B, 0x45, 0x10});                    // mov rax, [rbp + 0x10]
  Put(out, n, {0x49, 0x89, 0x85, 0xF0, 0x03, 0x00, 0x00});  // mov [r13 + 0x3F0], rax
}

void X86ZeroLocals(uint64_t end, uint8_t* out, uint64_t* n) {
  const uint64_t w = LocalWords(end);
  if (w > kZeroStoresMax) {
    Put(out, n, {0x4C, 0x8D, 0x5D, 0x20});  // lea r11, [rbp + 0x20]
    Put(out, n, {0x41, 0xBA});              // mov r10d, w
    Le32(out, n, w);
    Put(out, n, {0x49, 0xC7, 0x03, 0x00, 0x00, 0x00, 0x00});  // mov qword [r11], 0
    Put(out, n, {0x49, 0x83, 0xC3, 0x08});                    // add r11, 8
    Put(out, n, {0x49, 0xFF, 0xCA});                          // dec r10
    Put(out, n, {0x75, 0xF0});                                // jne to the mov
    return;
  }
  for (uint64_t o = kLocalsStart; o < end; o += 8) {
    if (o <= 127) {
      Put(out, n, {0x48, 0xC7, 0x45, static_cast<uint8_t>(o)});  // mov qword [rbp + o8], 0
    } else {
      Put(out, n, {0x48, 0xC7, 0x85});  // mov qword [rbp + o32], 0
      Le32(out, n, o);
    }
    Le32(out, n, 0);
  }
}

bool X86Prologue(TYantCompiler* c, FuncRecord* f, bool hidden, uint64_t at, uint8_t* out, uint64_t* n) {
  FunctionState& s = Cx().FunctionState;
  *n += gen_x64::NativePrologueHead(out, at, &s.Prologue);
  if (IsForceAlignFunction(f) != 0) Put(out, n, {0x48, 0x83, 0xE4, 0xF0});  // and rsp, -16
  if (!StoreX86Params(c, f, hidden, at, out, n)) return false;
  if (IsRecord(f->ownerClass)) X86MethodSetup(c, f, at, out, n);
  if (hidden) {
    s.Prologue.HiddenResult = at + *n + gen_x64::kHiddenResultStoreAt;
    *n += gen_x64::HiddenResultStore(out + *n);
  }
  X86ZeroLocals(FuncStackSize(f), out, n);
  return true;
}


// ---- ARM64 ----------------------------------------------------------------

constexpr int64_t kOnStack = -1;

void MovX17(uint8_t* out, uint64_t* n, uint64_t v) {
  Emit32(out, n, static_cast<uint32_t>(0xD2800011 | (v & 0xFFFF) << 5));          // movz x17, #low
  Emit32(out, n, static_cast<uint32_t>(0xF2A00011 | ((v >> 16) & 0xFFFF) << 5));  // movk x17, #high, lsl #16
}

// str xr / dr / sr, [x29, #off], through x17 when off has no immediate form.
void ArmStoreParam(uint8_t* out, uint64_t* n, int64_t cls, uint32_t r, uint64_t off) {
  if (cls == FloatClass::Single ? (off < 0x4000 && off % 4 == 0) : (off < 0x8000 && off % 8 == 0)) {
    const uint32_t base = cls == FloatClass::None ? 0xF9000000 : cls == FloatClass::Double ? 0xFD000000 : 0xBD000000;
    const uint64_t scaled = cls == FloatClass::Single ? off / 4 : off / 8;
    Emit32(out, n, static_cast<uint32_t>(base | scaled << 10 | 0x3A0 | r));
    return;
  }
  MovX17(out, n, off);
  const uint32_t base = cls == FloatClass::None ? 0xF8206800 : cls == FloatClass::Double ? 0xFC206800 : 0xBC206800;
  Emit32(out, n, base | 0x1103A0 | r);
}

// A floating-point aggregate received in v registers from r: its members
// stored into its copy area above the body's frame (placeholder pairs the
// frame patching aims), and the area's address into its slot.
bool ArmStoreHfa(TYantCompiler* c, const VarRecord* p, uint32_t r, uint64_t off, uint64_t at, uint8_t* out,
                 uint64_t* n) {
  FunctionState& s = Cx().FunctionState;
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
    MovX17(out, n, 0);
    if (j < members) {
      Emit32(out, n, (single != 0 ? 0xBC206800 : 0xFC206800) | 0x1103A0 | (r + static_cast<uint32_t>(j)));
    } else {
      Emit32(out, n, 0x8B1103B0);  // add x16, x29, x17
    }
  }
  *n += EmitArmFrameLoadStore(out + *n, 16, off, 1);  // str x16, [x29, #off]
  return true;
}

bool ArmBindParams(TYantCompiler* c, FuncRecord* f, bool method, uint64_t at, uint8_t* out, uint64_t* n) {
  const VarRecord* params[kMaxParams];
  int64_t map[kMaxParams];
  uint64_t count = 0;
  for (const VarRecord* p = f->params; IsRecord(p) && count < kMaxParams; p = p->next) params[count++] = p;
  uint32_t nextInt = method ? 1 : 0;
  uint32_t nextFp = 0;
  bool stack = false;
  for (uint64_t i = 0; i < count; ++i) {
    map[i] = kOnStack;
    const int64_t cls = VarFloatClass(params[i]);
    if (cls == FloatClass::None) {
      if (nextInt < 8) map[i] = nextInt++;
    } else if (cls == FloatClass::Double || cls == FloatClass::Single) {
      if (nextFp < 8) map[i] = cls * 256 + nextFp++;
    } else {
      const auto members = static_cast<uint32_t>(HfaMemberCount(params[i]->classRecord, nullptr));
      if (nextFp + members > 8) {
        nextFp = 8;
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
      if (!ArmStoreHfa(c, params[i], r, off, at, out, n)) return false;
    } else {
      ArmStoreParam(out, n, cls, r, off);
    }
  }
  PrologueSites& sites = Cx().FunctionState.Prologue;
  for (uint64_t i = 0; i < count; ++i) {
    if (map[i] != kOnStack) continue;
    const uint64_t off = ParamFrameOffset(c, f, i);
    sites.StackParams[i] = at + *n;
    MovX17(out, n, 0);            // argument i in the caller's block, patched
    Emit32(out, n, 0xF8716BB0);  // ldr x16, [x29, x17]
    if (off < 0x8000 && off % 8 == 0) {
      Emit32(out, n, static_cast<uint32_t>(0xF9000000 | (off / 8) << 10 | 0x3B0));  // str x16, [x29, #off]
    } else {
      MovX17(out, n, off);
      Emit32(out, n, 0xF8316BB0);  // str x16, [x29, x17]
    }
  }
  sites.StackParamCount = ((method ? 1 : 0) + count > 8 || stack) ? count : 0;
  return true;
}

void ArmMethodSetup(TYantCompiler* c, FuncRecord* f, uint8_t* out, uint64_t* n) {
  ClassRecord* cls = f->ownerClass;
  Emit32(out, n, 0xF9000BA0);  // str x0, [x29, #0x10]
  Emit32(out, n, 0xF901FAA0);  // str x0, [x21, #0x3F0]
  if (ClassConstructor(cls) != f) return;
  const uint64_t table = PlaceDataConstant(c, cls);
  if (table == 0) return;
  *n += EmitArmDataRef(c, AsmReg::Rcx, out, *n, table, nullptr);
  Emit32(out, n, 0xF9000401);  // str x1, [x0, #8]
}

void ArmZeroLocals(uint64_t end, uint8_t* out, uint64_t* n) {
  const uint64_t w = LocalWords(end);
  if (w > kZeroStoresMax) {
    Emit32(out, n, 0x910083B0);  // add x16, x29, #0x20
    MovX17(out, n, w);
    Emit32(out, n, 0xF800861F);  // str xzr, [x16], #8
    Emit32(out, n, 0xF1000631);  // subs x17, x17, #1
    Emit32(out, n, 0x54FFFFC1);  // b.ne to the str
    return;
  }
  for (uint64_t o = kLocalsStart; o < end; o += 8) {
    Emit32(out, n, static_cast<uint32_t>(0xF9000000 | (o / 8) << 10 | 0x3BF));  // str xzr, [x29, #o]
  }
}

bool ArmPrologue(TYantCompiler* c, FuncRecord* f, bool hidden, uint64_t at, uint8_t* out, uint64_t* n) {
  FunctionState& s = Cx().FunctionState;
  const bool method = IsRecord(f->ownerClass);
  *n += gen_arm64::NativePrologueHead(out, at, &s.Prologue);
  if (!ArmBindParams(c, f, method, at, out, n)) return false;
  if (method) ArmMethodSetup(c, f, out, n);
  ArmZeroLocals(FuncStackSize(f), out, n);
  if (hidden) {
    s.Prologue.HiddenResult = at + *n;
    *n += gen_arm64::HiddenResultStore(out + *n);
  }
  return true;
}

}  // namespace

bool EmitNativePrologue(TYantCompiler* c, FuncRecord* f) {
  FunctionState& s = Cx().FunctionState;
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
  if (CodeIsArm64(c)) {
    if (!ArmPrologue(c, f, hidden, at, out, &n)) return false;  // reported there
  } else if (!X86Prologue(c, f, hidden, at, out, &n)) {
    c->ReportError(kMsgTooManyNativeParams);
    return false;
  }
  AppendCode(c, out, n);
  return true;
}

}  // namespace zav
