// The module's compile entries: each compiles the module (CompileLL) and
// hands out what the image room builds of it.
#include "codegen/image/module_image.h"
#include "codegen/module/module.h"
#include "memory/memory.h"

namespace zav {

uint8_t* TYantCompiler::Compile(uint64_t* imageSize, const char* sideFilePath) {
  TYantCompiler* c = this;
  *imageSize = 0;
  OpenImageSideFiles(c, sideFilePath);
  if (CompileLL(c) == 0) {
    CloseSideFile(c);
    return nullptr;
  }
  // Every call is completed, and the image reads no call record: with no
  // object written from this compilation (RelocTableUnread), the records
  // go before the image takes its memory, and the pages they leave empty
  // go back to the host rather than stay resident in the S heap's pool.
  if (c->RelocTableUnread == 1) {
    ReleaseCallRecords(c);
    (void)SHeapGiveBackEmptied();
  }
  return WriteImage(imageSize);
}

uint8_t* CompileToCodeBuffer(TYantCompiler* c, uint64_t* codeSize) {
  if (CompileLL(c) == 0) return nullptr;
  *codeSize = c->CodeSize;
  return c->CodeBuf;
}

uint8_t* BuildFlatImage(TYantCompiler* c, uint64_t* size) {
  if (CompileLL(c) == 0) return nullptr;
  return FlatImageOf(c, size);
}

int64_t WriteModuleImageFile(TYantCompiler* c, const char* path) {
  if (CompileLL(c) == 0) return 0;
  return WriteCompiledImageFile(c, path);
}

}  // namespace zav
