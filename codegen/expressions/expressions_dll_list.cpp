// The DLL_LoadFunctions operator: the names of the block's functions go
// into the module data, and the code calls the executive's library loader
// with the operand's value (the library's path), the number of names, the
// names, the address of the block's table word in the static data and a
// record of its own whose fourth word receives the library's handle. The
// loader opens the library and leaves the table of the functions'
// addresses in the table word. The operator's value is the int constant 1.
#include "codegen/calls/members.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/expressions/unary_forms.h"
#include "codegen/image/relocations.h"
#include "codegen/records.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "text/text.h"

namespace zav {

namespace {

// The loader's result record: four words, the handle in the last.
constexpr uint64_t kHandleRecordBytes = 32;

// The names of the block in table order, one after the other with their
// zero bytes; the offset of the first.
uint64_t PlaceNames(TYantCompiler* c, const DllImportRecord* block) {
  uint64_t total = 0;
  for (const FuncRecord* f = block->firstFunction; IsRecord(f); f = FuncDllNext(const_cast<FuncRecord*>(f))) {
    total += static_cast<uint64_t>(g_StrUtil.StrLen(f->name)) + 1;
  }
  ReserveDataSpace(c, total);
  const uint64_t names = c->DataSize;
  if (c->DataBuf == nullptr) return names;
  for (const FuncRecord* f = block->firstFunction; IsRecord(f); f = FuncDllNext(const_cast<FuncRecord*>(f))) {
    const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(f->name));
    if (n != 0) CopyBytes(c->DataBuf + c->DataSize, f->name, n);
    c->DataBuf[c->DataSize + n] = 0;
    c->DataSize += n + 1;
  }
  return names;
}

// The loader's call in native code, whose module's data need not start
// the image's: the names, the table word and the handle record are
// reached RIP-relative (rdx, rcx, r8), the value's address (in rax) goes
// to rdi and the count to rsi. The image's loader keeps every register
// the code holds and aligns its own stack; it stands where the
// executive's does, in the service table.
bool NativeLoaderCall(TYantCompiler* c, uint64_t* n, uint64_t count, uint64_t names, uint64_t slot,
                      uint64_t record) {
  {
    Requests r(c, *n);
    r.RegReg(OpMov, AsmReg::Rdi, AsmReg::Rax);
    if (!r.ok()) return false;
    *n = r.size();
  }
  *n += EmitArmDataRef(c, AsmReg::Rdx, c->InstrBuf, *n, names, nullptr);
  *n += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, *n, slot, nullptr);
  *n += EmitArmDataRef(c, AsmReg::R8, c->InstrBuf, *n, record, nullptr);
  Requests r(c, *n);
  r.Size(64, 1).RegImm(OpMov, AsmReg::Rsi, static_cast<int64_t>(count));
  r.RegMem(OpMov, AsmReg::Rax, AsmReg::R12, kEftServiceTable);
  r.Op(OpCall, 1, AsmReg::Rax, 1, kSvcBindLibraryImports);
  if (!r.ok()) {
    c->ReportError("internal: the DLL_LoadFunctions loader call could not be encoded");
    return false;
  }
  *n = r.size();
  return true;
}

}  // namespace

const DllImportRecord* DllListOfOperator(TYantCompiler* c) {
  if (c->unaryAux != 0 || c->unaryNode == nullptr) return nullptr;
  auto* item = reinterpret_cast<ExprOperand*>(c->unaryNode);
  const auto* block = reinterpret_cast<const DllImportRecord*>(ItemRecord(item));
  if (!IsRecord(block)) return nullptr;
  for (const DllImportRecord* t = DllTableList(c); IsRecord(t); t = t->next) {
    if (t == block) return block;
  }
  return nullptr;
}

int64_t CompileDllFunctionList(TYantCompiler* c, ExprOperand* op, int64_t category) {
  const DllImportRecord* block = DllListOfOperator(c);
  if (block == nullptr) return 0;
  if (IsNativeCode(c) && !CodeTarget(c).nativeLibraryLoader) {
    c->ReportError("DLL_LoadFunctions needs the executive: a native module cannot load the library "
                   "(declare its functions extern and link the library)");
    return 0;
  }
  const uint64_t names = PlaceNames(c, block);
  const uint64_t handleRecord = ReserveBssSpace(c, kHandleRecordBytes);
  // The value's address, which the loader's call takes as its first
  // argument.
  uint64_t n = 0;
  PrepareOperand(c, op, &n, LoadMode::Address, category, 0);
  const bool loaded = IsNativeCode(c)
                          ? NativeLoaderCall(c, &n, block->functionCount, names, block->handleSlot, handleRecord)
                          : CodeTarget(c).LibraryLoaderCall(c, &n, block->functionCount, names, block->handleSlot,
                                                            handleRecord);
  if (!loaded) return 0;
  AppendInstr(c, n);
  op->valueKind = OperandKind::IntConst;
  op->valueWords[0] = 1;
  return 1;
}

}  // namespace zav
