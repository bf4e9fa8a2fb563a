// The module data's tail: zero bytes appended on an alignment, and the
// pool of NUL-terminated texts that the initialisers and the compile-time
// built-ins put into the data once per text.
#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/image/image_context.h"
#include "codegen/image/placement.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

// n zero bytes at the end of the data image, first rounded up to a
// multiple of `align`; their offset, or ~0 when the image cannot grow.
uint64_t AppendZeroed(TYantCompiler* c, uint64_t n, uint64_t align) {
  ReserveDataSpace(c, n + align);
  if (c->DataBuf == nullptr) return ~uint64_t{0};
  const uint64_t start = (c->DataSize + align - 1) / align * align;
  g_StrUtil.ZeroMem(c->DataBuf + c->DataSize, start + n - c->DataSize);
  c->DataSize = start + n;
  return start;
}

// The string pool of case E (StringPool, codegen/compile_context.h).
PoolEntry* PoolHead(const TYantCompiler* c) {
  if (c->Context->Image->Pool.owner != c) c->Context->Image->Pool = StringPool{c, nullptr};
  return c->Context->Image->Pool.head;
}

// The pool's first entry whose text equals the text, else a new copy.
uint64_t PooledDataString(TYantCompiler* c, const char* text) {
  const auto length = static_cast<uint64_t>(g_StrUtil.StrLen(text));
  PoolEntry* hit = PoolHead(c);
  for (; hit != nullptr; hit = hit->next) {
    const char* pooled = reinterpret_cast<const char*>(c->DataBuf + hit->offset);
    if (static_cast<uint64_t>(g_StrUtil.StrLen(pooled)) != length) continue;
    uint64_t j = 0;
    while (j < length && pooled[j] == text[j]) ++j;
    if (j == length) return hit->offset;
  }
  const uint64_t place = AppendZeroed(c, length + 1, 1);
  if (place == ~uint64_t{0}) return place;
  if (length != 0) CopyBytes(c->DataBuf + place, text, length);
  hit = static_cast<PoolEntry*>(AllocS(sizeof(PoolEntry)));
  if (hit == nullptr) return ~uint64_t{0};
  hit->offset = place;
  hit->next = c->Context->Image->Pool.head;
  c->Context->Image->Pool.head = hit;
  return place;
}

}  // namespace zav
