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
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/module/module.h"
#include "codegen/target.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

// Appends the bytes built in InstrBuf to the module code.
void Append(TYantCompiler* c, uint64_t n) {
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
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
  c->ReportError(text);
  (void)PgFreeSized(text);  // our own block
}

}  // namespace

void EmitStartEntry(TYantCompiler* c) {
  const uint64_t n = CodeTarget(c).StartEntry(c);
  if (n == 0) {
    c->ReportError("internal: the start code could not be encoded");
    return;
  }
  Append(c, n);
}

void EmitStartExit(TYantCompiler* c) {
  const uint64_t n = CodeTarget(c).StartExit(c);
  if (n == 0) {
    c->ReportError("internal: the start code could not be encoded");
    return;
  }
  Append(c, n);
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
    const LoaderBlockWords words{nameOff, namesOff, t->functionCount, t->handleSlot};
    const uint64_t n = CodeTarget(c).LoaderBlock(c, words);
    if (n == 0) {
      c->ReportError("internal: a library loader block could not be encoded");
      continue;
    }
    Append(c, n);
  }
}

}  // namespace zav
