// The module image file: a compiled module written to a file of its own.
//
//   header (208 bytes; the words of ImageFile)
//   external-variable table: {identifier, slot offset} per external
//   function table: {code offset, frame size, LocVarSize, return size} as
//     u32 words per exported global function, then the names (u32 n, n bytes)
//   module code
//   string-variable table: u32 data offset per global string variable
//   data (the whole data buffer)
//
// Every open, write and seek is checked: a file that could not be written
// whole answers 0 with a report, never 1.
#include "codegen/classes/layout.h"
#include "codegen/image/placement.h"
#include "codegen/image/module_image.h"
#include "exec/exec.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint32_t kReturnNone = ~uint32_t{0};

uint32_t ReturnSizeCode(int64_t t) {
  if (t == TypeCode::String) return 0;
  if (t == TypeCode::Void) return kReturnNone;
  if (t == TypeCode::Cycle) return 8;
  return static_cast<uint32_t>(layout::TypeSize(t));
}

// The file and the first failure of its writes.
struct ImageFileOut {
  int64_t handle;
  bool ok = true;
  void Write(const void* bytes, uint64_t n) {
    if (ok && n != 0 && FileWrite(handle, bytes, n) != static_cast<int64_t>(n)) ok = false;
  }
  void U32(uint64_t v) {
    const auto w = static_cast<uint32_t>(v);
    Write(&w, 4);
  }
  uint64_t Position() {
    const int64_t at = ok ? FileTell(handle) : -1;
    if (at < 0) ok = false;
    return at < 0 ? 0 : static_cast<uint64_t>(at);
  }
};

}  // namespace

int64_t WriteCompiledImageFile(TYantCompiler* c, const char* path) {
  ImageHeaderWords h{};
  h.at(ImageFile::ExternCount) = c->ExternVarCount;
  const int64_t handle = path != nullptr ? FileOpen(path, "wn") : -1;
  if (handle < 0) {
    layout::Report(c, "The module image file %s could not be opened for writing", layout::NameOr(path, ""));
    return 0;
  }
  for (const FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    if (f->exported == 1) ++h.at(ImageFile::ExportedCount);
  }
  h.at(ImageFile::BssEnd) = c->BssEnd;
  ImageFileOut out{handle};
  out.Write(h.w, sizeof h.w);
  if (out.ok && WriteExternVarTable(c, handle, c->externVars) == 0) out.ok = false;
  h.at(ImageFile::FunctionTable) = out.Position();
  if (h.at(ImageFile::ExportedCount) != 0) {
    for (FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
      if (f->exported != 1) continue;
      out.U32(static_cast<uint64_t>(FuncCodeOffset(f)));
      out.U32(static_cast<uint64_t>(FuncFrameSize(f)));
      out.U32(static_cast<uint64_t>(FuncLocVarSize(f)));
      out.U32(ReturnSizeCode(f->returnType));
    }
    for (const FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
      if (f->exported != 1) continue;
      const uint64_t n = HasRealName(f->name) ? static_cast<uint64_t>(g_StrUtil.StrLen(f->name)) : 0;
      out.U32(n);
      out.Write(f->name, n);
    }
  }
  h.at(ImageFile::FunctionBytes) = out.Position() - h.at(ImageFile::FunctionTable);
  if (c->CodeSize != 0) out.Write(c->CodeBuf, c->CodeSize);
  for (const VarRecord* v = c->globalVars; IsRecord(v); v = v->next) {
    if (v->type == TypeCode::String) ++h.at(ImageFile::StringVarCount);
  }
  if (h.at(ImageFile::StringVarCount) != 0) {
    h.at(ImageFile::StringVarTable) = out.Position();
    for (const VarRecord* v = c->globalVars; IsRecord(v); v = v->next) {
      if (v->type == TypeCode::String) out.U32(static_cast<uint64_t>(v->offset));
    }
  }
  h.at(ImageFile::DataOffset) = out.Position();
  h.at(ImageFile::DataSize) = c->DataCap;
  if (c->DataCap != 0 && c->DataBuf != nullptr) out.Write(c->DataBuf, c->DataCap);
  if (out.ok && FileSeek(handle, 0, 0) != 0) out.ok = false;
  out.Write(h.w, sizeof h.w);
  const bool closed = FileClose(handle) == 0;
  if (!out.ok || !closed) {
    layout::Report(c, "The module image file %s could not be written", layout::NameOr(path, ""));
    return 0;
  }
  return 1;
}

}  // namespace zav
