// x86-64 code of the generator: the prologue, the epilogue and the calling
// convention of functions.
//
// The fixed byte sequences of a function's head and exits: the trace
// record, the native result store and frame restore, the entry stub of
// object parameters received by value, and the copy of a struct result.
// Registers as the generated code uses them: r12 the ExecFuncTable, r13 the
// thread context, r14 the default form's frame, rbp the native frame.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/code_buffer/emitters.h"
namespace zav::gen_x64 {

namespace {

uint64_t Put(uint8_t* out, uint64_t* n, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out[(*n)++] = b;
  return *n;
}

void Le32(uint8_t* out, uint64_t* n, uint64_t v) {
  for (int i = 0; i < 4; ++i) out[(*n)++] = static_cast<uint8_t>(v >> (8 * i));
}

// The trace ring's words of the ExecFuncTable (r12): mask, index, ring.
constexpr uint8_t kRingMask = kEftTraceMask & 0xFF;
constexpr uint8_t kRingIndex = kEftTracePos & 0xFF;
constexpr uint8_t kRingBuffer = kEftTraceBuf & 0xFF;
constexpr uint8_t kRingHigh = (kEftTraceMask >> 8) & 0xFF;  // the second byte of all three
static_assert((kEftTracePos >> 8) == kRingHigh && (kEftTraceBuf >> 8) == kRingHigh && kEftTraceBuf < 0x10000);

// The trace record's first and last instructions (the ring index load and
// store through r12), and the time-stamp read that may stand before them.
constexpr uint8_t kTraceIndexLoad[8] = {0x49, 0x8B, 0x8C, 0x24, kRingIndex, kRingHigh, 0x00, 0x00};
constexpr uint8_t kTraceIndexStore[8] = {0x49, 0x89, 0x8C, 0x24, kRingIndex, kRingHigh, 0x00, 0x00};
constexpr uint8_t kRdtsc[2] = {0x0F, 0x31};
constexpr uint64_t kTraceRecordBytes = 42;
constexpr uint64_t kTraceStampedBytes = 53;

// A function body's first instruction: sub rsp, imm32 (7 bytes), of which
// these 4 are fixed.
constexpr uint8_t kBodyStart[4] = {0x48, 0x81, 0xEC, 0x08};
constexpr uint64_t kBodyStartBytes = 7;

}  // namespace

uint64_t TraceRecord(uint8_t* out, uint32_t number, bool stamps) {
  uint64_t n = 0;
  if (stamps) Put(out, &n, {0x0F, 0x31});                                     // rdtsc
  Put(out, &n, {0x49, 0x8B, 0x8C, 0x24, kRingIndex, kRingHigh, 0x00, 0x00});   // mov rcx, [r12 + 0x968]
  Put(out, &n, {0x49, 0x8B, 0xBC, 0x24, kRingBuffer, kRingHigh, 0x00, 0x00});  // mov rdi, [r12 + 0x970]
  Put(out, &n, {0xC7, 0x04, 0x8F});                                          // mov dword [rdi + rcx*4], n
  Le32(out, &n, number);
  if (stamps) {
    Put(out, &n, {0x89, 0x44, 0x8F, 0x04});  // mov [rdi + rcx*4 + 4], eax
    Put(out, &n, {0x89, 0x54, 0x8F, 0x08});  // mov [rdi + rcx*4 + 8], edx
    Put(out, &n, {0x48, 0x83, 0xC1, 0x04});  // add rcx, 4
  } else {
    Put(out, &n, {0x48, 0xFF, 0xC1});        // inc rcx
  }
  Put(out, &n, {0x49, 0x23, 0x8C, 0x24, kRingMask, kRingHigh, 0x00, 0x00});   // and rcx, [r12 + 0x960]
  Put(out, &n, {0x49, 0x89, 0x8C, 0x24, kRingIndex, kRingHigh, 0x00, 0x00});  // mov [r12 + 0x968], rcx
  return n;
}

uint64_t TraceRecordLength(const uint8_t* code, uint64_t available) {
  const auto matches = [&](uint64_t length, uint64_t head) {
    return available >= length && std::memcmp(code + head, kTraceIndexLoad, 8) == 0 &&
           std::memcmp(code + length - 8, kTraceIndexStore, 8) == 0;
  };
  if (available >= 2 && std::memcmp(code, kRdtsc, 2) == 0) {
    return matches(kTraceStampedBytes, 2) ? kTraceStampedBytes : 0;
  }
  return matches(kTraceRecordBytes, 0) ? kTraceRecordBytes : 0;
}

int BodyStartsAt(const uint8_t* code, uint64_t available) {
  if (available < kBodyStartBytes) return 2;
  return std::memcmp(code, kBodyStart, sizeof kBodyStart) == 0 ? 1 : 0;
}

uint64_t ResultStore(uint8_t* out) {
  uint64_t n = 0;
  return Put(out, &n, {0x49, 0x89, 0x45, 0x18});  // mov [r13 + 0x18], rax
}

uint64_t NativeExit(uint8_t* out, uint64_t frameSize, uint64_t* site) {
  uint64_t n = 0;
  Put(out, &n, {0x49, 0x8B, 0x45, 0x18});  // mov rax, [r13 + 0x18]
  Put(out, &n, {0x48, 0x8D, 0xA5});        // lea rsp, [rbp + size]
  *site = n;
  Le32(out, &n, frameSize);
  Put(out, &n, {0x41, 0x5C});  // pop r12
  Put(out, &n, {0x5D});        // pop rbp
  Put(out, &n, {0x5B});        // pop rbx
  return n;
}

// Every register the function's code may find its arguments in is saved
// around the calls; rbx keeps the entry's stack pointer while the stack is
// aligned for them. A function entered only by the script call saves none:
// its arguments are in its frame (r14), the registers the call leaves it
// (the frame, the count, the context, the target) are never read by its
// code, which writes every scratch register before it reads one (rbx
// among them), and r12 to r15 are the called routine's to keep.
uint64_t ByValStub(uint8_t* out, const ByValOffsets& params, bool windows) {
  uint64_t n = 0;
  const bool save = !params.frameEntryOnly;
  if (save) {
    Put(out, &n, {0x50, 0x51, 0x52, 0x56, 0x57});              // push rax, rcx, rdx, rsi, rdi
    Put(out, &n, {0x41, 0x50, 0x41, 0x51, 0x41, 0x52, 0x41, 0x53});  // push r8, r9, r10, r11
    Put(out, &n, {0x53});                                      // push rbx
  }
  Put(out, &n, {0x48, 0x89, 0xE3});                          // mov rbx, rsp
  Put(out, &n, {0x48, 0x83, 0xE4, 0xF0});                    // and rsp, -16
  if (windows) Put(out, &n, {0x48, 0x83, 0xEC, 0x20});       // sub rsp, 0x20 (shadow area)
  for (uint64_t i = 0; i < params.count; ++i) {
    // lea rdi, [r14 + d32] (Windows: lea rcx, [r14 + d32])
    Put(out, &n, {0x49, 0x8D, static_cast<uint8_t>(windows ? 0x8E : 0xBE)});
    Le32(out, &n, params.offsets[i]);
    Put(out, &n, {0x49, 0x8B, 0x84, 0x24, 0x08, 0x07, 0x00, 0x00});  // mov rax, [r12 + 0x708]
    Put(out, &n, {0x48, 0x8B, 0x80, 0x88, 0x03, 0x00, 0x00});        // mov rax, [rax + 0x388]
    Put(out, &n, {0xFF, 0xD0});                                      // call rax
  }
  Put(out, &n, {0x48, 0x89, 0xDC});                          // mov rsp, rbx
  if (save) {
    Put(out, &n, {0x5B});                                      // pop rbx
    Put(out, &n, {0x41, 0x5B, 0x41, 0x5A, 0x41, 0x59, 0x41, 0x58});  // pop r11, r10, r9, r8
    Put(out, &n, {0x5F, 0x5E, 0x5A, 0x59, 0x58});              // pop rdi, rsi, rdx, rcx, rax
  }
  return n;
}

uint64_t CopyStructResult(uint8_t* out, const StructReturnCopy& copy) {
  const bool memory = copy.returnClass == StructReturn::Memory;
  uint64_t n = 0;
  Put(out, &n, {0x48, 0x8B, 0xB5});  // mov rsi, [rbp + T]: the struct
  Le32(out, &n, copy.source);
  if (memory) {
    Put(out, &n, {0x48, 0x8B, 0xBD});  // mov rdi, [rbp + slot]: the caller's buffer
    Le32(out, &n, copy.hiddenSlot);
  } else {
    Put(out, &n, {0x48, 0x8D, 0xBD});  // lea rdi, [rbp + D]: the copy area
    Le32(out, &n, copy.copyArea);
  }
  Put(out, &n, {0xB9});  // mov ecx, S
  Le32(out, &n, copy.size);
  Put(out, &n, {0xF3, 0xA4});  // rep movsb
  if (memory) {
    Put(out, &n, {0x48, 0x8B, 0x85});  // mov rax, [rbp + slot]
    Le32(out, &n, copy.hiddenSlot);
  } else {
    Put(out, &n, {0x48, 0x8B, 0x85});  // mov rax, [rbp + D]
    Le32(out, &n, copy.copyArea);
    Put(out, &n, {0x48, 0x8B, 0x95});  // mov rdx, [rbp + D + 8]
    Le32(out, &n, copy.copyArea + 8);
  }
  Put(out, &n, {0x49, 0x89, 0x45, 0x18});  // mov [r13 + 0x18], rax
  return n;
}

uint64_t NativePrologueHead(uint8_t* out, uint64_t at, PrologueSites* sites) {
  uint64_t n = 0;
  Put(out, &n, {0x53});                     // push rbx
  Put(out, &n, {0x48, 0x8D, 0x1D});         // lea rbx, [rip + disp32]
  sites->DataBase = at + n;
  Le32(out, &n, 0);
  Put(out, &n, {0x55});                     // push rbp
  Put(out, &n, {0x41, 0x54});               // push r12
  Put(out, &n, {0x48, 0x81, 0xEC});         // sub rsp, imm32
  sites->FrameSize = at + n;
  Le32(out, &n, 0);
  Put(out, &n, {0x48, 0x89, 0x2C, 0x24});   // mov [rsp], rbp
  Put(out, &n, {0x48, 0x89, 0xE5});         // mov rbp, rsp
  Put(out, &n, {0x4C, 0x8B, 0x9D});         // mov r11, [rbp + disp32]
  sites->ReturnAddress = at + n;
  Le32(out, &n, 0);
  Put(out, &n, {0x4C, 0x89, 0x5D, 0x08});   // mov [rbp + 8], r11
  Put(out, &n, {0x49, 0x89, 0xAD, 0x40, 0x02, 0x00, 0x00});  // mov [r13 + 0x240], rbp
  return n;
}

namespace {

// [rbp + d] as a ModRM tail: disp8 when d fits in 7 bits, else disp32; mod
// the ModRM byte's register and r/m bits.
void PutFrameSlot(uint8_t* out, uint64_t* n, uint8_t reg, uint64_t d) {
  const bool shortDisp = d <= 127;
  out[(*n)++] = static_cast<uint8_t>((shortDisp ? 0x45 : 0x85) | reg << 3);
  if (shortDisp) {
    out[(*n)++] = static_cast<uint8_t>(d);
  } else {
    Le32(out, n, d);
  }
}

}  // namespace

uint64_t StoreParamReg(uint8_t* out, uint64_t r, uint64_t d) {
  // rdi, rsi, rdx, rcx, r8, r9: their REX prefixes and ModRM register bits.
  constexpr uint8_t kRex[6] = {0x48, 0x48, 0x48, 0x48, 0x4C, 0x4C};
  constexpr uint8_t kReg[6] = {7, 6, 2, 1, 0, 1};
  uint64_t n = 0;
  Put(out, &n, {kRex[r], 0x89});  // mov [rbp + d], reg
  PutFrameSlot(out, &n, kReg[r], d);
  return n;
}

uint64_t StoreStackParam(uint8_t* out, uint64_t d) {
  uint64_t n = 0;
  Put(out, &n, {0x48, 0x8B, 0x85});  // mov rax, [rbp + disp32]
  Le32(out, &n, 0);
  Put(out, &n, {0x48, 0x89});        // mov [rbp + d], rax
  PutFrameSlot(out, &n, 0, d);
  return n;
}

uint64_t HiddenResultStore(uint8_t* out) {
  uint64_t n = 0;
  Put(out, &n, {0x48, 0x89, 0xBD});  // mov [rbp + disp32], rdi
  Le32(out, &n, 0);
  return n;
}

// Frames and members (functions_setup.cpp, operands_resolve.cpp,
// operators_materialize.cpp, calls_members.cpp): rcx 8-byte words cleared
// from r14 up; rax = the address of the member at offset of the object
// [rbp + 16]; the qword at [rax] cleared; an arena pointer member read
// through rcx translated.
void ZeroFillFrame(TYantCompiler* c, uint64_t* count) {
  (void)operand_forms::MovReg(c, count, AsmReg::Rdi, AsmReg::R14);
  *count += PutBytes(c->InstrBuf + *count, {0xF3, 0x48, 0xAB});  // rep stosq
}

void ObjectMemberAddress(TYantCompiler* c, uint64_t* count, int64_t offset) {
  uint8_t* out = c->InstrBuf + *count;
  const uint64_t n = PutBytes(out, {0x48, 0x8B, 0x45, 0x10,   // mov rax, qword ptr [rbp + 0x10]
                                    0x48, 0x8D, 0x80});       // lea rax, [rax + disp32]
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  *count += n + 4;
}

void ClearResultWord(TYantCompiler* c, uint64_t* count) {
  *count += PutBytes(c->InstrBuf + *count, {0x48, 0xC7, 0x00, 0x00, 0x00, 0x00, 0x00});  // mov qword [rax], 0
}

void ArenaMemberDeref(TYantCompiler* c, uint64_t* n) {
  callseq::Seq q(c, n);
  q.Bytes({0x48, 0x89, 0xC8});                                     // mov rax, rcx
  if (ArenaResolve(c->InstrBuf, n) != 0) q.Bytes({0x48, 0x89, 0xC1});    // mov rcx, rax
}

void ArenaResolveSubscriptBase(TYantCompiler* c, uint64_t* count) {
  *count += PushResult(c->InstrBuf + *count);
  *count += MovReg(c->InstrBuf + *count, kRaxNumber, kRdiNumber);
  if (EmitArenaResolveCall(c->InstrBuf, count) == 0) c->ReportError(kMsgArenaPhaseD);
  *count += MovReg(c->InstrBuf + *count, kRdiNumber, kRaxNumber);
  *count += PopResult(c->InstrBuf + *count);
}

// The frames of a script function (functions_return.cpp): the own frame's
// entry and exit, the frame record's address stored into the frame's word
// 1 (lea r11, [rip + record]; mov [r14 + 8], r11, the lea's field *at
// bytes in: r11 is scratch at a function's entry, as x16 is on ARM64) and
// cleared, and the return of a default-form
// function (the word its first instruction reserved given back; ret).
void OwnFrameEntryAt(TYantCompiler* c, bool native, uint64_t size) {
  Requests q(c);
  if (native) {
    q.Reg(OpPush, kRegFrame);                                               // push rbp
    q.RegReg(kAsmMov, kRegFrame, AsmReg::Rsp);                              // mov rbp, rsp
    if (size != 0) q.RegImm(kAsmSub, AsmReg::Rsp, static_cast<int64_t>(size)); // sub rsp, size
    q.MemReg(kAsmMov, kRegContext, kCtxFrameLink, kRegFrame);               // mov [r13 + frame link], rbp
  } else {
    q.Reg(OpPush, kRegHighFrame);                                       // push r14
    q.RegImm(kAsmSub, AsmReg::Rsp, static_cast<int64_t>(size));         // sub rsp, size
    q.RegReg(kAsmMov, kRegHighFrame, AsmReg::Rsp);                      // mov r14, rsp
    q.MemReg(kAsmMov, kRegContext, kCtxFrameLink, kRegHighFrame);       // mov [r13 + frame link], r14
  }
  if (!q.ok()) {
    c->ReportError("internal: the own frame's entry could not be encoded");
    return;
  }
  AppendCode(c, c->InstrBuf, q.size());
}

void OwnFrameExitAt(TYantCompiler* c, bool native, uint64_t size) {
  const int64_t reg = native ? kRegFrame : kRegHighFrame;
  Requests q(c);
  q.RegImm(kAsmAdd, AsmReg::Rsp, static_cast<int64_t>(size));  // add rsp, size
  q.Reg(OpPop, reg);                                            // pop rbp / r14
  q.MemReg(kAsmMov, kRegContext, kCtxFrameLink, reg);           // mov [r13 + frame link], rbp / r14
  if (q.ok()) AppendCode(c, c->InstrBuf, q.size());
}

namespace {
constexpr uint64_t kRecordStoreBytes = 11;
constexpr uint64_t kRecordStoreSiteAt = 3;
constexpr uint8_t kRecordStoreTail[] = {0x4D, 0x89, 0x5E, 0x08};  // mov [r14 + 8], r11
constexpr uint8_t kRecordClear[] = {0x49, 0xC7, 0x46, 0x08, 0x00, 0x00, 0x00, 0x00};  // mov qword [r14 + 8], 0
// One instruction that does nothing, as long as the store (data16 data16
// cs nopw 0(%rax,%rax)) and as the clear (nopl 0(%rax,%rax)).
constexpr uint8_t kNop11[] = {0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kNop8[] = {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
static_assert(sizeof kNop11 == kRecordStoreBytes && sizeof kNop8 == sizeof kRecordClear);
}  // namespace

uint64_t FrameRecordStore(uint8_t* out, uint64_t* at) {
  *at = kRecordStoreSiteAt;
  return PutBytes(out, {0x4C, 0x8D, 0x1D, 0x00, 0x00, 0x00, 0x00,  // lea r11, [rip + record]
                        0x4D, 0x89, 0x5E, 0x08});                  // mov [r14 + 8], r11
}

uint64_t FrameRecordClear(uint8_t* out) {
  std::memcpy(out, kRecordClear, sizeof kRecordClear);
  return sizeof kRecordClear;
}

bool FrameRecordStoreAsNop(uint8_t* code, uint64_t size, uint64_t site) {
  if (site < kRecordStoreSiteAt || site - kRecordStoreSiteAt + kRecordStoreBytes > size) return false;
  uint8_t* at = code + site - kRecordStoreSiteAt;
  if (at[0] != 0x4C || at[1] != 0x8D || at[2] != 0x1D ||
      std::memcmp(at + 7, kRecordStoreTail, sizeof kRecordStoreTail) != 0) {
    return false;
  }
  std::memcpy(at, kNop11, sizeof kNop11);
  return true;
}

// Where the clear is followed by the return (add rsp, 8 in its 32-bit form;
// ret), the return itself takes the clear's place in its short form
// (add rsp, 8; ret; int3 to the clear's end): the return as written stays
// behind it, for any way that reaches it.
bool FrameRecordClearAsNop(uint8_t* code, uint64_t size, uint64_t at) {
  if (at > size || size - at < sizeof kRecordClear || std::memcmp(code + at, kRecordClear, sizeof kRecordClear) != 0) {
    return false;
  }
  constexpr uint8_t kReturn[] = {0x48, 0x81, 0xC4, 0x08, 0x00, 0x00, 0x00, 0xC3};  // add rsp, 8; ret
  constexpr uint8_t kShortReturn[] = {0x48, 0x83, 0xC4, 0x08, 0xC3, 0xCC, 0xCC, 0xCC};
  static_assert(sizeof kShortReturn == sizeof kRecordClear);
  const bool returns = size - at - sizeof kRecordClear >= sizeof kReturn &&
                       std::memcmp(code + at + sizeof kRecordClear, kReturn, sizeof kReturn) == 0;
  std::memcpy(code + at, returns ? kShortReturn : kNop8, sizeof kNop8);
  return true;
}

bool PatchFrameRecord(uint8_t* site, int64_t distance) {
  const int64_t disp = distance - 4;  // counted from the end of the lea
  if (disp < INT32_MIN || disp > INT32_MAX) return false;
  StoreLe32(site, static_cast<uint32_t>(disp));
  return true;
}

void ScriptReturn(TYantCompiler* c) {
  // add rsp, 8: the word the first instruction reserved (a kept run).
  const uint64_t n = KeptRunAt(c, &c->KeptCallRuns[TYantCompiler::kKeptScriptReturn], 0, {kAsmAdd}, [c] {
    Requests link(c);
    link.RegImm(kAsmAdd, AsmReg::Rsp, 8);
    return link.ok() ? link.size() : 0;
  });
  if (n != 0) AppendCode(c, c->InstrBuf, n);
  c->InstrBuf[0] = 0xC3;  // ret
  AppendCode(c, c->InstrBuf, 1);
}

// The hidden result address's store aimed at its frame slot: the
// displacement of mov [rbp + slot], rdi.
bool HiddenSlotField(uint8_t* field, uint64_t slot) {
  StoreLe32(field, static_cast<uint32_t>(slot));
  return true;
}

// The clean-up of the default form's exit: the list pushed word by word
// (mov rax, word; push rax), the last word first, so that it lies at the
// stack pointer of the call; the call of the type's routine through the
// ExecFuncTable word (strings) or the ExecServiceTable entry; the list
// given back.
void LocalsCleanup(TYantCompiler* c, int64_t type, const uint64_t* list, uint64_t words) {
  // Request register numbers not named in the request vocabulary.
  constexpr int64_t kRegRcx = 2;
  constexpr int64_t kRegRsp = 5;
  // The words of the executive the clean-up calls go through.
  constexpr int64_t kFreeStringsWord = 0x7F8;     // ExecFuncTable word 255
  constexpr int64_t kServiceFreeVariants = 0xC0;  // ExecServiceTable
  constexpr int64_t kServiceFreeObjects = 0xC8;
  // A run of requests is appended before it can outgrow the instruction
  // buffer (three 16 KB pages): one clean-up request is at most a few bytes.
  constexpr uint64_t kRequestFlushBytes = 32768;
  const uint64_t n = list[0];
  // The run-time hook's name of the clean-up routine.
  const char* routine = type == TypeCode::String ? "FreeStrings" : "FreeVariants";
  Requests q(c);
  bool ok = true;
  for (uint64_t k = words - 1; k >= 1; --k) {
    q.RegImm(kAsmMov, kRegResult, static_cast<int64_t>(list[k]));  // mov rax, offset
    q.Reg(OpPush, kRegResult);                                     // push rax
    if (q.ok() && q.size() >= kRequestFlushBytes) {
      AppendCode(c, c->InstrBuf, q.size());
      q = Requests(c);
    }
    ok = ok && q.ok();
  }
  q.RegImm(kAsmMov, kRegResult, static_cast<int64_t>(n));  // mov rax, n
  q.Reg(OpPush, kRegResult);                               // push rax
  if (type == TypeCode::String) {
    (void)c->OnRuntimeRoutine(routine, c->CodePos + q.size(), 1);
    q.Op(kAsmCall, 1, kRegExecTable, 1, kFreeStringsWord);  // call qword [r12 + 0x7f8]
  } else {
    q.RegMem(kAsmMov, kRegRcx, kRegExecTable, kEftServiceTable);  // mov rcx, [r12 + 0x708]
    (void)c->OnRuntimeRoutine(routine, c->CodePos + q.size(), 1);
    q.RegMem(kAsmMov, kRegResult, kRegRcx,
             type == TypeCode::Variant ? kServiceFreeVariants : kServiceFreeObjects);  // mov rax, [rcx + entry]
    q.Reg(kAsmCall, kRegResult);                                                      // call rax
  }
  q.RegImm(kAsmAdd, kRegRsp, static_cast<int64_t>(8 * n + 8));  // add rsp, 8n + 8
  if (!ok || !q.ok()) {
    c->ReportError("internal: the clean-up of a function's locals could not be encoded");
    return;
  }
  AppendCode(c, c->InstrBuf, q.size());
}

// A native function's struct value copied to where the convention returns
// it.
bool ReturnStructCopy(TYantCompiler* c, const FuncRecord*, const StructReturnCopy& copy) {
  AppendCode(c, c->InstrBuf, CopyStructResult(c->InstrBuf, copy));
  return true;
}

namespace {

void PatchLe32(TYantCompiler* c, uint64_t site, uint64_t value) {
  if (!SiteInCode(c, site, 4)) return;
  const auto v = static_cast<uint32_t>(value);
  CopyBytes(c->CodeBuf + site, &v, 4);
}

}  // namespace

void PlaceFrameAreas(TYantCompiler*, FuncRecord*) {}

void PatchFrameSites(TYantCompiler* c, uint64_t size) {
  const PrologueSites& p = CompiledFunctionState(c).Prologue;
  PatchLe32(c, p.FrameSize, size);
  PatchLe32(c, p.ReturnAddress, size + 32);  // the caller's return address
  const uint64_t params = p.StackParamCount < kStackParamSites ? p.StackParamCount : kStackParamSites;
  for (uint64_t i = 0; i < params; ++i) PatchLe32(c, p.StackParams[i], size + 40 + 8 * i);  // register slot i
  PatchLe32(c, p.ObjectPointer, size + 24);  // below the return address
  for (uint64_t i = 0; i < c->ReturnFixupCount; ++i) PatchLe32(c, c->ReturnFixupSites[i], size);
  const uint64_t uses = c->FrameSizeSiteCount < 64 ? c->FrameSizeSiteCount : 64;
  for (uint64_t i = 0; i < uses; ++i) PatchLe32(c, c->FrameSizeSites[i], size);
}

// Calls, prologues and frames of the calls and functions rooms.

uint64_t AlignStack16(uint8_t* out) {
  uint64_t n = 0;
  return Put(out, &n, {0x48, 0x83, 0xE4, 0xF0});  // and rsp, -16
}

uint64_t BindParamReg(uint8_t* out, uint64_t r, int64_t floatClass, uint64_t d) {
  (void)floatClass;  // the word slots carry every class
  return StoreParamReg(out, r, d);
}

uint64_t MethodObjectToFrame(uint8_t* out, uint64_t at, PrologueSites* sites) {
  uint64_t n = 0;
  Put(out, &n, {0x48, 0x8B, 0x85});  // mov rax, [rbp + disp32]
  sites->ObjectPointer = at + n;
  Le32(out, &n, 0);
  return Put(out, &n, {0x48, 0x89, 0x45, 0x10});  // mov [rbp + 0x10], rax
}

uint64_t MakeMethodObjectCurrent(uint8_t* out) {
  uint64_t n = 0;
  Put(out, &n, {0x48, 0x8B, 0x45, 0x10});                           // mov rax, [rbp + 0x10]
  return Put(out, &n, {0x49, 0x89, 0x85, 0xF0, 0x03, 0x00, 0x00});  // mov [r13 + 0x3F0], rax
}

uint64_t NativeFrameTail(uint8_t* out, uint64_t at, PrologueSites* sites, bool hidden, uint64_t start,
                         uint64_t words, bool loop) {
  uint64_t n = 0;
  if (hidden) {
    sites->HiddenResult = at + kHiddenResultStoreAt;
    n += HiddenResultStore(out);
  }
  if (loop) {
    Put(out, &n, {0x4C, 0x8D, 0x5D, static_cast<uint8_t>(start)});  // lea r11, [rbp + start]
    Put(out, &n, {0x41, 0xBA});                                      // mov r10d, words
    Le32(out, &n, words);
    Put(out, &n, {0x49, 0xC7, 0x03, 0x00, 0x00, 0x00, 0x00});  // mov qword [r11], 0
    Put(out, &n, {0x49, 0x83, 0xC3, 0x08});                    // add r11, 8
    Put(out, &n, {0x49, 0xFF, 0xCA});                          // dec r10
    return Put(out, &n, {0x75, 0xF0});                         // jne to the mov
  }
  for (uint64_t k = 0, o = start; k < words; ++k, o += 8) {
    if (o <= 127) {
      Put(out, &n, {0x48, 0xC7, 0x45, static_cast<uint8_t>(o)});  // mov qword [rbp + o8], 0
    } else {
      Put(out, &n, {0x48, 0xC7, 0x85});  // mov qword [rbp + o32], 0
      Le32(out, &n, o);
    }
    Le32(out, &n, 0);
  }
  return n;
}

}  // namespace zav::gen_x64
