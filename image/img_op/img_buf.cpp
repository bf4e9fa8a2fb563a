// The image record of V_ImgOp and the methods that create, fill, hand out
// and clear its block.
//
// A record holds at most one page block: Buf with Capacity, the byte size it
// was requested with. Whatever replaces the block releases the old one with
// ReleaseBuf; GetBufAndClear hands it to the script instead, which then
// releases it itself. Width and Height are recorded as given and are not
// checked against the block. Sizes are unsigned 64-bit products, as given:
// a size no page run can hold ends the process in the page allocator's fatal
// report, after a line that names the call and the script's line.
#include "image/img_op/img_op_methods.h"
#include "image/method_form.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

uint64_t ImgPageCount(uint64_t bytes) {
  uint64_t q = bytes / kImgUnitBytes;
  if (bytes % kImgUnitBytes != 0) q += 1;
  if (q == 0) q = 1;
  return q;
}

void ReleaseBuf(ImgBuf* record) {
  if (record->Buf != nullptr) {
    (void)PgMemoryFree(record->Buf);  // a refusal is reported by the allocator itself
    record->Buf = nullptr;
  }
  record->Capacity = 0;
  record->DataSize = 0;
}

void InstallBuf(ImgBuf* record, uint32_t* block, int64_t width, int64_t height) {
  ReleaseBuf(record);
  record->Buf = block;
  record->Width = width;
  record->Height = height;
  record->Capacity = ImgPageCount(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) *
                     kImgUnitBytes;
}

namespace image_detail {
namespace {

// Bytes of a width x height image, in the unsigned arithmetic of the sizes.
uint64_t ImageBytes(int64_t width, int64_t height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
}

// The unit count of CreateImgBuf and PrepareBuf: one unit more than the
// whole units, also when the size is a whole number of them.
uint64_t UnitsWithSpare(uint64_t bytes) { return bytes / kImgUnitBytes + 1; }

// Installs a new block of units 4096-byte units as the record's block.
void InstallNewBlock(ImgBuf* r, uint64_t units) {
  r->Buf = static_cast<uint32_t*>(PgMemoryAlloc(static_cast<int64_t>(units)));
  r->Capacity = units * kImgUnitBytes;
}

}  // namespace

namespace {

void NameBeyondReach(const char* method, const char* size_text) {
  platform_eprintf("%s of %s: more than one image block can hold (%s), string %lu\n", method,
                   size_text, exec::ScriptSiteName(), static_cast<unsigned long>(exec::ScriptCallerLine()));
}

}  // namespace

void NamePixelsBeyondReach(const char* method, int64_t width, int64_t height, uint64_t units) {
  if (units <= kPgPagesPerTable) return;
  char size[64];
  (void)platform_snprintf(size, sizeof size, "%ld x %ld pixels", static_cast<long>(width),
                          static_cast<long>(height));
  NameBeyondReach(method, size);
}

void NameBytesBeyondReach(const char* method, int64_t bytes, uint64_t units) {
  if (units <= kPgPagesPerTable) return;
  char size[32];
  (void)platform_snprintf(size, sizeof size, "%ld bytes", static_cast<long>(bytes));
  NameBeyondReach(method, size);
}

uint64_t ImgOpConstruct() {
  void* record = platform_malloc(sizeof(ImgBuf));
  if (record == nullptr) return 0;
  platform_memset(record, 0, sizeof(ImgBuf));
  return reinterpret_cast<uint64_t>(record);
}

uint64_t ImgOpDestruct(uint64_t record) {
  platform_free(reinterpret_cast<void*>(record));
  return 0;
}

// (width, height) -> the new block, every byte of the image 0xFF (white,
// fully transparent).
int64_t ImgOpCreateImgBuf(uint64_t* const* args, int64_t count, uint64_t* cell) {
  ImgBuf* r = ImgBufOf(args);
  if (r == nullptr) {
    SetIntResult(cell, 0);
    return 0;
  }
  const int64_t width = IntArg(args, count, 0);
  const int64_t height = IntArg(args, count, 1);
  ReleaseBuf(r);
  const uint64_t bytes = ImageBytes(width, height);
  NamePixelsBeyondReach("CreateImgBuf", width, height, UnitsWithSpare(bytes));
  InstallNewBlock(r, UnitsWithSpare(bytes));
  r->Width = width;
  r->Height = height;
  platform_memset(r->Buf, 0xFF, bytes);
  SetAddressResult(cell, r->Buf);
  return 0;
}

// (source, width, height): a copy of the source's width x height words
// becomes the image; with a null source only the recorded size changes.
// The copy is made before the old block goes, so a source inside the old
// block (the object's own GetBuf) is still readable while it is copied.
int64_t ImgOpSetImgBuf(uint64_t* const* args, int64_t count, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  if (r == nullptr) return 0;
  const auto* source = reinterpret_cast<const void*>(IntArg(args, count, 0));
  const int64_t width = IntArg(args, count, 1);
  const int64_t height = IntArg(args, count, 2);
  if (source != nullptr) {
    const uint64_t bytes = ImageBytes(width, height);
    const uint64_t units = ImgPageCount(bytes);
    NamePixelsBeyondReach("SetImgBuf", width, height, units);
    void* block = PgMemoryAlloc(static_cast<int64_t>(units));
    g_StrUtil.MemCopy(block, source, bytes);
    ReleaseBuf(r);
    r->Buf = static_cast<uint32_t*>(block);
    r->Capacity = units * kImgUnitBytes;
  }
  r->Width = width;
  r->Height = height;
  return 0;
}

// (byte count n) -> the block, with room for n raw bytes. A block that is
// large enough stays, contents included; Width and Height stay.
int64_t ImgOpPrepareBuf(uint64_t* const* args, int64_t count, uint64_t* cell) {
  ImgBuf* r = ImgBufOf(args);
  if (r == nullptr) {
    SetIntResult(cell, 0);
    return 0;
  }
  const auto n = static_cast<uint64_t>(IntArg(args, count, 0));
  if (r->Capacity < n) {
    ReleaseBuf(r);
    NameBytesBeyondReach("PrepareBuf", static_cast<int64_t>(n), UnitsWithSpare(n));
    InstallNewBlock(r, UnitsWithSpare(n));
  }
  r->DataSize = n;
  SetAddressResult(cell, r->Buf);
  return 0;
}

int64_t ImgOpClear(uint64_t* const* args, int64_t, uint64_t*) {
  ImgBuf* r = ImgBufOf(args);
  if (r == nullptr) return 0;
  ReleaseBuf(r);
  r->Width = 0;
  r->Height = 0;
  return 0;
}

int64_t ImgOpGetBuf(uint64_t* const* args, int64_t, uint64_t* cell) {
  const ImgBuf* r = ImgBufOf(args);
  SetAddressResult(cell, r != nullptr ? r->Buf : nullptr);
  return 0;
}

// The block goes to the caller, unreleased; the size stays recorded.
int64_t ImgOpGetBufAndClear(uint64_t* const* args, int64_t, uint64_t* cell) {
  ImgBuf* r = ImgBufOf(args);
  if (r == nullptr) {
    SetAddressResult(cell, nullptr);
    return 0;
  }
  SetAddressResult(cell, r->Buf);
  r->Buf = nullptr;
  r->Capacity = 0;
  r->DataSize = 0;
  return 0;
}

int64_t ImgOpGetWidth(uint64_t* const* args, int64_t, uint64_t* cell) {
  const ImgBuf* r = ImgBufOf(args);
  SetIntResult(cell, r != nullptr ? r->Width : 0);
  return 0;
}

int64_t ImgOpGetHeight(uint64_t* const* args, int64_t, uint64_t* cell) {
  const ImgBuf* r = ImgBufOf(args);
  SetIntResult(cell, r != nullptr ? r->Height : 0);
  return 0;
}

int64_t ImgOpGetEditBuf(uint64_t* const* args, int64_t, uint64_t* cell) {
  const ImgBuf* r = ImgBufOf(args);
  SetAddressResult(cell, r != nullptr ? r->EditBuf : nullptr);
  return 0;
}

}  // namespace image_detail
}  // namespace zav
