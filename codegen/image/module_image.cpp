// The compile phase: the module compilation, then the module image in two
// passes (sizing, writing), and the two smaller entries that hand back the
// code alone.
//
// The regions, in order (offsets from the block's start):
//   header (208 bytes)
//   external-variable table: {identifier, slot offset} per external
//   library names: u64 L, L bytes, a zero byte
//   function records (published global functions, then published methods)
//   name entries (the function directory): u64 L, L bytes, u64 record offset
//   global-variable entries (published globals)
//   ARM64 only: zero bytes up to a multiple of 16
//   code, then the method tables and the class descriptors
//   data, then the string fix-up table
// Header words the executive reads differently from what the sizing pass
// measures are written in the executive's terms (exec/modules/module_image.h): the
// code prefix counts from the end of the external-variable table.
#include "codegen/image/module_image.h"

#include <cstring>

#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/classes/layout.h"
#include "codegen/image/placement.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/target.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "platform/host.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kBlockUnit = 4096;
constexpr uint64_t kSpareBytes = 8192;
constexpr uint64_t kImageDataAlign = 16;  // the offset of the module data in the image
constexpr int64_t kReturnVoidTag = 11;
constexpr const char* kFlatTag = "LVAZ";

// Where the code starts, a multiple of it past the header: the target's
// codeAlign, and 16 for x86-64 Windows code, whose image stays as it was.
uint64_t ImageCodeAlign() {
  return TargetKind() == TargetConv::Windows ? 16 : CompileTarget().codeAlign;
}

uint64_t Len(const char* text) {
  return HasRealName(text) ? static_cast<uint64_t>(g_StrUtil.StrLen(text)) : 0;
}

void Put64(uint8_t* image, uint64_t at, uint64_t v) { std::memcpy(image + at, &v, 8); }

uint64_t ParamCount(const FuncRecord* f) {
  uint64_t n = 0;
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) ++n;
  return n;
}

// A global function that goes into the image: none of the system kinds
// (2, 3 built-ins, 7 the compile-time built-ins, which have no code).
bool IsPublishedFunction(const TYantCompiler* c, const FuncRecord* f) {
  return (f->exported == 1 || c->PublishAll == 1) && f->kind != 2 && f->kind != 3 && f->kind != 7;
}

bool IsPublishedGlobal(const VarRecord* v) { return v->linkage > 1; }

uint64_t ElementCount(const VarRecord* v) { return v->dims == 0 ? 1 : layout::DimProduct(v); }

// The page-allocator block of at least bytes + 1 rounded to 4096, plus
// the spare bytes; all zero.
uint8_t* NewImageBlock(uint64_t bytes, uint64_t spare) {
  const uint64_t want = (bytes + 1 + kBlockUnit - 1) / kBlockUnit * kBlockUnit + spare;
  const uint64_t pages = (want + kPgPageSize - 1) / kPgPageSize;
  return static_cast<uint8_t*>(PgMemoryAlloc(static_cast<int64_t>(pages)));
}

int64_t OpenOptional(const char* path) {
  if (path == nullptr) return 0;
  const int64_t h = FileOpen(path, "wn");
  return h < 0 ? 0 : h;  // the writers skip a handle of 0
}

// The code into the image. Where only the image is read after Compile
// (ImageTakesCode), the code buffer's pages go back behind the copy, a
// step at a time, and the buffer with them: the code is never held twice
// at the compilation's end.
void CopyCode(TYantCompiler* c, uint8_t* to) {
  constexpr uint64_t kStep = uint64_t{1} << 20;
  if (c->ImageTakesCode != 1) {
    std::memcpy(to, c->CodeBuf, c->CodeSize);
    return;
  }
  uint64_t given = 0;
  for (uint64_t done = 0; done < c->CodeSize;) {
    const uint64_t n = c->CodeSize - done < kStep ? c->CodeSize - done : kStep;
    std::memcpy(to + done, c->CodeBuf + done, n);
    done += n;
    const uint64_t whole = done / kPgPageSize * kPgPageSize;
    if (whole > given) {
      (void)platform_madvise(c->CodeBuf + given, whole - given, 4);  // a hint: the pages read zero again
      given = whole;
    }
  }
  (void)PgMemoryFree(c->CodeBuf);  // our own block: a refusal is reported there
  c->CodeBuf = nullptr;
  c->CodeCap = 0;
}

}  // namespace

uint64_t FunctionRecordBytes(const FuncRecord* f) {
  return FuncDescriptorBytes(ParamCount(f));
}

uint64_t WriteFunctionRecord(uint8_t* image, uint64_t at, FuncRecord* f) {
  const int64_t r = f->returnType;
  int64_t returnSize;
  if (r == TypeCode::String) {
    returnSize = 0;
  } else if (r == TypeCode::Void || r == kReturnVoidTag) {
    returnSize = -1;
  } else if (r == TypeCode::Cycle) {
    returnSize = 8;
  } else {
    returnSize = static_cast<int64_t>(layout::TypeSize(r));
  }
  const auto frame = static_cast<uint64_t>(FuncFrameSize(f));
  const auto endFrame = static_cast<uint64_t>(FuncEndFrameSize(f));
  const uint64_t params = ParamCount(f);
  uint64_t flags = static_cast<uint64_t>(FuncCallKind(f));
  if (f->dynamic != 0) flags |= kFuncDynamicBit;
  const FuncDescriptor d{FuncCodeOffset(f),
                         frame > endFrame ? frame : endFrame,
                         static_cast<uint64_t>(FuncLocVarSize(f)),
                         returnSize,
                         2 * params,
                         flags,
                         r};
  CopyBytes(image + at, &d, sizeof d);
  uint64_t p_at = at + kFuncDescriptorHead;
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) {
    const FuncDescriptorPair pair{static_cast<uint64_t>(p->type), static_cast<uint64_t>(p->storage)};
    CopyBytes(image + p_at, &pair, sizeof pair);
    p_at += kFuncDescriptorPairBytes;
  }
  return p_at;
}

void OpenImageSideFiles(TYantCompiler* c, const char* sideFilePath) {
  if (c->ListingPath != nullptr) c->ListingFile = OpenOptional(c->ListingPath);
  // The encoders enter the listing callback only while there is a listing.
  if (c->AsmBin != nullptr) c->AsmBin->listing = c->ListingFile != 0 ? 1 : 0;
  if (sideFilePath != nullptr) c->DgFile = OpenOptional(sideFilePath);
}

void CloseSideFile(TYantCompiler* c) {
  if (c->DgFile != 0) (void)FileClose(c->DgFile);
}

uint8_t* TYantCompiler::WriteImage(uint64_t* imageSize) {
  TYantCompiler* c = this;
  // ---- Sizing ----
  ImageHeaderWords h{};
  for (FuncRecord* f = funcList; IsRecord(f); f = f->next) {
    if (!IsPublishedFunction(c, f)) continue;
    ++h.at(kImageFuncRecordCountAt);
    ++h.at(kImageFuncCountAt);
  }
  CountPublishedMethods(c, classList, &h);
  h.at(kImageGlobDataSizeAt) = BssEnd;
  h.at(kImageInitPairsAt) = ExternVarCount;
  uint64_t size = kImageHeaderBytes + kImagePairBytes * ExternVarCount;
  h.at(kImageDllListAt) = size;
  for (const HeaderLibraryNode* n = headerLibraries; n != nullptr; n = n->next) {
    size += ImageLibraryEntryBytes(static_cast<uint64_t>(n->length));
    ++h.at(kImageDllCountAt);
  }
  h.at(kImageFuncRecordsAt) = size;
  uint64_t methodEntries = 0;
  if (h.at(kImageFuncRecordCountAt) != 0) {
    for (FuncRecord* f = funcList; IsRecord(f); f = f->next) {
      if (!IsPublishedFunction(c, f)) continue;
      FuncRecordOffset(f) = static_cast<int64_t>(size);
      size += FunctionRecordBytes(f);
    }
    SizeMethodRecords(c, classList, &h, &size);
    h.at(kImageFuncDirAt) = size;
    for (FuncRecord* f = funcList; IsRecord(f); f = f->next) {
      if (IsPublishedFunction(c, f)) size += ImageFuncDirEntryBytes(Len(f->name));
    }
    SizeMethodNames(c, classList, &h, &size, &methodEntries);
  }
  uint64_t plannedStart = size - h.at(kImageFuncRecordsAt);
  uint64_t globalBytes = 0;
  for (const VarRecord* v = globalVars; IsRecord(v); v = v->next) {
    if (!IsPublishedGlobal(v)) continue;
    ++h.at(kImageSharedCountAt);
    globalBytes += ImageGlobalEntryBytes(Len(v->name));
  }
  if (h.at(kImageSharedCountAt) != 0) {
    h.at(kImageSharedListAt) = size;
    size += globalBytes;
    plannedStart += globalBytes;
  }
  {
    // Counted from the end of the header: the executable copy begins there,
    // on a page.
    const uint64_t align = ImageCodeAlign();
    const uint64_t pad = (align - (size - kImageHeaderBytes) % align) % align;
    size += pad;
    plannedStart += pad;
  }
  h.at(kImageClassListAt) = size + CodeSize;
  size += methodEntries;
  size += CodeSize;
  NumberStructs(classList, &classCount);
  SizeClassDescriptors(c, classList, &h, &size);
  SizeMemberRecords(c, classList, &h, &size);
  SizeMethodTables(c, classList, &h, &size);
  h.at(kImageClassCountAt) = static_cast<uint64_t>(classCount);
  if (MachineCodeOn == 1) {
    size += kImageDataAlign - 1;  // the data start on an aligned offset (below)
    h.at(kImageDataAt) = size;
    h.at(kImageDataSizeAt) = DataCap;
    size += DataCap;
    size += 8 * StringFixupCount;
  }
  h.at(kImageExtLocDataSizeAt) = ExtLocDataSize;
  h.at(kImageLinkedFlagsAt) = BinaryObjectCount;
  h.at(kImageCodeSizeAt) = CodePos;
  if (c->nativeMode == kNativeForm) h.at(kImageNativeFormAt) = 1;

  // ---- Writing ----
  uint8_t* image = NewImageBlock(size, kSpareBytes);
  uint8_t* cursor = image + kImageHeaderBytes;
  FillExternVarTable(c, &cursor, externVars);
  uint64_t pos = h.at(kImageDllListAt);
  for (const HeaderLibraryNode* n = headerLibraries; n != nullptr; n = n->next) {
    const auto length = static_cast<uint64_t>(n->length);
    Put64(image, pos, length);
    CopyBytes(image + pos + kImageLibraryNameAt, n->path, length);
    pos += ImageLibraryEntryBytes(length);
  }
  pos = h.at(kImageFuncRecordsAt);
  if (h.at(kImageFuncRecordCountAt) != 0) {
    for (FuncRecord* f = funcList; IsRecord(f); f = f->next) {
      if (IsPublishedFunction(c, f)) pos = WriteFunctionRecord(image, pos, f);
    }
    WriteMethodRecords(c, classList, image, &pos);
    for (FuncRecord* f = funcList; IsRecord(f); f = f->next) {
      if (!IsPublishedFunction(c, f)) continue;
      const uint64_t n = Len(f->name);
      Put64(image, pos, n);
      CopyBytes(image + pos + 8, f->name, n);
      Put64(image, pos + 8 + n, static_cast<uint64_t>(FuncRecordOffset(f)));
      pos += ImageFuncDirEntryBytes(n);
    }
    WriteMethodNames(c, classList, image, &pos);
  }
  for (VarRecord* v = globalVars; IsRecord(v); v = v->next) {
    if (IsPublishedGlobal(v)) {
      const uint64_t n = Len(v->name);
      Put64(image, pos, n);
      CopyBytes(image + pos + 8, v->name, n);
      uint64_t at = pos + ImageGlobalEntryWordsAt(n);
      Put64(image, at, static_cast<uint64_t>(v->type));
      Put64(image, at + 8, static_cast<uint64_t>(v->offset));
      Put64(image, at + 16, ElementCount(v));
      image[at + kGlobalEntryKindAt] = static_cast<uint8_t>(v->linkage);
      pos += ImageGlobalEntryBytes(n);
    }
    (void)OnGlobalVariable(v, 0);
  }
  {
    const uint64_t align = ImageCodeAlign();
    pos = kImageHeaderBytes + (pos - kImageHeaderBytes + align - 1) / align * align;
  }
  const uint64_t startPointOff = pos - kImageHeaderBytes;
  if (EngineQuietFlag == 0) {
    platform_fprintf(platform_stderr, "FIX: old StartPointOff=%lu new=%lu\n",
                     static_cast<unsigned long>(plannedStart), static_cast<unsigned long>(startPointOff));
    platform_fflush(platform_stderr);
  }
  h.at(kImageCodePrefixAt) = startPointOff - kImagePairBytes * ExternVarCount;
  if (CodeSize != 0) CopyCode(c, image + pos);
  pos += CodeSize;
  WriteMethodTables(c, classList, image, &pos);
  WriteSecondaryTables(c, classList, image, &pos);
  WriteClassDescriptors(c, classList, image, &pos);
  if (MachineCodeOn == 1) {
    // The data keep the alignment their offsets were given for: a string
    // constant's characters must lie on an 8-byte boundary.
    while (pos % kImageDataAlign != 0) image[pos++] = 0;
    h.at(kImageDataAt) = pos;
    if (DataCap != 0 && DataBuf != nullptr) std::memcpy(image + pos, DataBuf, DataCap);
    pos += DataCap;
    if (StringFixupCount != 0) {
      h.at(kImageDataFixAt) = pos;
      h.at(kImageDataFixCountAt) = StringFixupCount;
      std::memcpy(image + pos, StringFixups, 8 * StringFixupCount);
      pos += 8 * StringFixupCount;
    }
    if (StringFixups != nullptr) (void)FreeS(StringFixups);
    StringFixups = nullptr;
    StringFixupCap = 0;
    StringFixupCount = 0;
  }
  CopyBytes(image, h.w, sizeof h.w);
  *imageSize = size > pos ? size : pos;
  CloseSideFile(c);
  if (errorSeen != 0) {  // a compilation that reported an error hands out no image
    (void)PgMemoryFree(image);
    *imageSize = 0;
    return nullptr;
  }
  return image;
}

uint8_t* FlatImageOf(TYantCompiler* c, uint64_t* size) {
  uint64_t n = 0;
  for (const FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    if (f->kind == 1 || f->kind == 4) ++n;
  }
  const uint64_t head = 24 + 32 * n;
  *size = c->CodeSize + head;
  uint8_t* block = NewImageBlock(*size, 0);
  Put64(block, 0, reinterpret_cast<uint64_t>(kFlatTag));
  uint64_t at = 8;
  for (const FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    if (f->kind != 1 && f->kind != 4) continue;
    Put64(block, at, 32);
    Put64(block, at + 8, 1);
    Put64(block, at + 16, reinterpret_cast<uint64_t>(f->declLink));
    Put64(block, at + 24, static_cast<uint64_t>(FuncCodeOffset(f)));
    at += 32;
  }
  if (c->CodeSize != 0) std::memcpy(block + head, c->CodeBuf, c->CodeSize);
  return block;
}

}  // namespace zav
