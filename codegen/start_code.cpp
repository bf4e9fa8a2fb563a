// The module's start code: the entry, one loader block per library table,
// the file-scope statements (compiled by the statement compiler between
// the two calls here) and the exit. It lies at code offset 0, before every
// function body.
//
// A loader block hands the executive's library loader (the ExecServiceTable
// entry at byte 152, reached through the module's ExecFuncTable) a string
// value with the library name, the function count, the function names one
// after another, the address of the table slot and the record that receives
// the library handle; the loader fills the slot with a table of the
// functions' addresses in DllSlot order. Only the default form has an
// executive to call: a native module cannot load a library this way, and
// its blocks are refused.
#include <initializer_list>

#include "codegen/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/emitters.h"
#include "codegen/module.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

// Request register numbers.
enum : int64_t {
  kRax = 1, kRcx = 2, kRdx = 3, kRsp = 5, kRsi = 7, kRdi = 8,
  kR8 = 21, kR12 = 25, kR13 = 26, kR14 = 27, kR15 = 28,
};

constexpr int64_t kStringTypeCode = 7;  // the first word of the string value
constexpr int64_t kStartFrameBytes = 8;

// Appends the bytes built in InstrBuf to the module code.
void Append(TYantCompiler* c, uint64_t n) {
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
}

// ---- ARM64 words of the loader block -------------------------------------------

constexpr uint32_t kX16 = 16;
constexpr uint32_t kX20 = 20;  // the ExecFuncTable
constexpr uint32_t kX21 = 21;  // the thread context
constexpr uint32_t kX9 = 9;

// The block in the AArch64 C convention: x0 the string value on the stack,
// x1 the count, x2 the names, x3 the slot (thread context + table offset),
// x4 the handle record; the loader through x16.
uint64_t ArmLoaderBlock(TYantCompiler* c, const DllImportRecord* t, uint64_t nameOff,
                        uint64_t namesOff) {
  uint8_t* out = c->InstrBuf;
  uint64_t at = 0;
  Emit32(out, &at, 0xD10043FF);                            // sub sp, sp, #16
  EmitArmMovImm(out, &at, kX9, kStringTypeCode);               // mov x9, #7
  Emit32(out, &at, ArmStrWord(kX9, 31, 0));                    // str x9, [sp]
  Emit32(out, &at, ArmLdrWord(kX9, kX21, kCtxConstBase)); // ldr x9, [x21, #504]
  EmitArmAddOffset(out, &at, kX9, kX9, nameOff);
  Emit32(out, &at, ArmStrWord(kX9, 31, 8));                    // str x9, [sp, #8]
  Emit32(out, &at, 0x910003E0);                            // mov x0, sp
  EmitArmMovImm(out, &at, 1, t->functionCount);                // x1 = count
  Emit32(out, &at, ArmLdrWord(2, kX21, kCtxConstBase));   // ldr x2, [x21, #504]
  EmitArmAddOffset(out, &at, 2, 2, namesOff);
  EmitArmMovImm(out, &at, kX16, t->handleSlot);
  Emit32(out, &at, ArmAddRegWord(3, kX21, kX16));              // add x3, x21, x16
  Emit32(out, &at, ArmLdrWord(4, kX21, kCtxModuleData)); // ldr x4, [x21, #488]
  Emit32(out, &at, ArmLdrWord(kX16, kX20, kEftServiceTable));  // ldr x16, [x20, #1800]
  Emit32(out, &at, ArmLdrWord(kX16, kX16, kSvcBindLibraryImports));    // ldr x16, [x16, #152]
  Emit32(out, &at, 0xD63F0200);                            // blr x16
  Emit32(out, &at, 0x910043FF);                            // add sp, sp, #16
  return at;
}

// The block as x86-64 requests (System V: rdi the string value, rsi the
// count, rdx the names, rcx the slot, r8 the handle record).
uint64_t X86LoaderBlock(TYantCompiler* c, const DllImportRecord* t, uint64_t nameOff,
                        uint64_t namesOff) {
  Requests r(c);
  r.Reg(OpPush, kR12);
  r.Reg(OpPush, kR13);
  r.Reg(OpPush, kR14);
  r.Reg(OpPush, kR15);
  r.RegMem(OpMov, kR8, kR13, kCtxModuleData);
  r.RegMem(OpLea, kRcx, kR13, static_cast<int64_t>(t->handleSlot));
  r.RegMem(OpMov, kRdx, kR13, kCtxConstBase);
  if (namesOff != 0) r.RegImm(OpAdd, kRdx, static_cast<int64_t>(namesOff));
  r.RegImm(OpMov, kRsi, static_cast<int64_t>(t->functionCount));
  r.RegMem(OpMov, kRax, kR13, kCtxConstBase);
  if (nameOff != 0) r.RegImm(OpAdd, kRax, static_cast<int64_t>(nameOff));
  r.Reg(OpPush, kRax);
  r.Op(OpPush, 1, 0, 0, kStringTypeCode);
  r.RegReg(OpMov, kRdi, kRsp);
  r.RegReg(OpMov, kR14, kRsp);
  r.Raw({0x48, 0x83, 0xE4, 0xF0});                           // and rsp, -16
  r.RegMem(OpMov, kRax, kR12, kEftServiceTable);
  r.Op(OpCall, 1, kRax, 1, kSvcBindLibraryImports);
  r.RegReg(OpMov, kRsp, kR14);
  r.RegImm(OpAdd, kRsp, 16);
  r.Reg(OpPop, kR15);
  r.Reg(OpPop, kR14);
  r.Reg(OpPop, kR13);
  r.Reg(OpPop, kR12);
  return r.ok() ? r.size() : 0;
}

// The library name and then the function names into the data, each with
// its zero byte, in room reserved for exactly their bytes.
void PlaceNames(TYantCompiler* c, const DllImportRecord* t, uint64_t* nameOff, uint64_t* namesOff) {
  const uint64_t libLength = static_cast<uint64_t>(g_StrUtil.StrLen(DllLibraryName(t)));
  uint64_t bytes = libLength + 1;
  for (const FuncRecord* f = t->firstFunction; IsRecord(f); f = FuncDllNext(f)) {
    bytes += static_cast<uint64_t>(g_StrUtil.StrLen(f->name)) + 1;
  }
  ReserveDataSpace(c, bytes);
  uint8_t* at = c->DataBuf + c->DataSize;
  *nameOff = c->DataSize;
  CopyBytes(at, DllLibraryName(t), libLength);
  at[libLength] = 0;
  at += libLength + 1;
  *namesOff = *nameOff + libLength + 1;
  for (const FuncRecord* f = t->firstFunction; IsRecord(f); f = FuncDllNext(f)) {
    const uint64_t n = static_cast<uint64_t>(g_StrUtil.StrLen(f->name));
    if (n != 0) CopyBytes(at, f->name, n);
    at[n] = 0;
    at += n + 1;
  }
  c->DataSize += bytes;
}

void ReportNativeBlock(TYantCompiler* c, const DllImportRecord* t) {
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  PrintfToString(text, "%m'4000'DLL_LoadFunctions needs the executive: a native module cannot load "
                 "the library %s (declare its functions extern and link the library)",
                 DllLibraryName(t));
  (void)c->ReportError(text);
  (void)PgFreeSized(text);  // our own block
}

}  // namespace

void EmitStartEntry(TYantCompiler* c) {
  if (CodeIsArm64(c)) {
    uint64_t at = 0;
    Emit32(c->InstrBuf, &at, 0xF81F0FFE);  // str x30, [sp, #-16]!
    Append(c, at);
    return;
  }
  Requests r(c);
  r.RegImm(OpSub, kRsp, kStartFrameBytes);  // sub rsp, 8 (imm32 form: the body-start mark)
  if (!r.ok()) {
    (void)c->ReportError("internal: the start code could not be encoded");
    return;
  }
  Append(c, r.size());
}

void EmitStartExit(TYantCompiler* c) {
  if (CodeIsArm64(c)) {
    uint64_t at = 0;
    Emit32(c->InstrBuf, &at, 0xF84107FE);  // ldr x30, [sp], #16
    Emit32(c->InstrBuf, &at, 0xD65F03C0);  // ret
    Append(c, at);
    return;
  }
  Requests r(c);
  r.RegImm(OpAdd, kRsp, kStartFrameBytes);  // add rsp, 8
  r.Raw({0xC3});                            // ret
  if (!r.ok()) {
    (void)c->ReportError("internal: the start code could not be encoded");
    return;
  }
  Append(c, r.size());
}

void EmitLoaderBlocks(TYantCompiler* c) {
  for (const DllImportRecord* t = DllTableList(c); IsRecord(t); t = t->next) {
    if (t->functionCount == 0 || !HasRealName(DllLibraryName(t))) continue;
    if (c->nativeMode == kNativeForm) {
      ReportNativeBlock(c, t);
      continue;
    }
    uint64_t nameOff = 0;
    uint64_t namesOff = 0;
    PlaceNames(c, t, &nameOff, &namesOff);
    const uint64_t n = CodeIsArm64(c) ? ArmLoaderBlock(c, t, nameOff, namesOff)
                                    : X86LoaderBlock(c, t, nameOff, namesOff);
    if (n == 0) {
      (void)c->ReportError("internal: a library loader block could not be encoded");
      continue;
    }
    Append(c, n);
  }
}

}  // namespace zav
