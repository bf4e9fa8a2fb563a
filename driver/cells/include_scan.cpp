// The include-file scan: callbacks of a directory scan that recognise
// include files (the extension "izav") and hand each one's path to the
// include-file handler. Nothing of the engine starts such a scan yet, and
// the handler has no body.
#include "driver/cells/builtin_cells.h"

#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint64_t kIncludePathBytes = 4000;

}  // namespace

extern "C" {

int64_t IsIncludeFileEntry(const IncludeScanEntry* entry) {
  if (entry == nullptr || (entry->attributes & kDirectoryAttribute) != 0) return 0;
  uint64_t n = 0;
  while (n < sizeof entry->name && entry->name[n] != 0) ++n;
  uint64_t dot = n;
  while (dot > 0 && entry->name[dot - 1] != '.') --dot;
  if (dot == 0) return 0;  // no dot
  const char* extension = entry->name + dot;
  return n - dot == 4 && extension[0] == 'i' && extension[1] == 'z' && extension[2] == 'a' &&
                 extension[3] == 'v'
             ? 1
             : 0;
}

// A "*.*" mask at the end of the search path is cut off: the third
// character from the end is the star. 0 when the path does not fit.
int64_t IncludeScanPath(const char* searchPath, const char* name, char* out, uint64_t size) {
  if (size == 0) return 0;
  uint64_t n = 0;
  while (searchPath[n] != 0) ++n;
  if (n >= 3 && searchPath[n - 3] == '*') n -= 3;
  uint64_t m = 0;
  while (name[m] != 0) ++m;
  if (n + m + 1 > size) return 0;
  CopyBytes(out, searchPath, n);
  CopyBytes(out + n, name, m);
  out[n + m] = 0;
  return 1;
}

int64_t IncludeFileHandler(const char*) { return 0; }

int64_t OnIncludeFileFound(const char* searchPath, const IncludeScanEntry* entry, uint64_t) {
  if (searchPath == nullptr || IsIncludeFileEntry(entry) == 0) return 0;
  auto* path = static_cast<char*>(PgAllocSized(kIncludePathBytes));
  if (path == nullptr) return 0;
  if (IncludeScanPath(searchPath, entry->name, path, kIncludePathBytes) == 1) (void)IncludeFileHandler(path);
  PgFreeSized(path);
  return 0;
}

// The scan's two other callbacks answer constants.
int64_t IncludeScanAccept(uint64_t, uint64_t, uint64_t) { return 1; }
int64_t IncludeScanDone(uint64_t, uint64_t) { return 0; }

}  // extern "C"
