#include "link/elfpe/a64_helpers.h"

#include "link/link_io.h"
#include "platform/files.h"

namespace zav::elfpe {

const char* g_LibsymsList = nullptr;
uint64_t g_LibsymsLength = 0;

// 1 when no list is loaded or some line is exactly the first length bytes
// of the name; 0 otherwise. A line ends at LF or CR, so CR LF leaves an
// empty line between them; blanks are part of a line.
int64_t IsInLibsymsList(const char* name, uint64_t length) {
  if (g_LibsymsList == nullptr) return 1;
  uint64_t start = 0;
  while (start < g_LibsymsLength) {
    uint64_t end = start;
    while (end < g_LibsymsLength && g_LibsymsList[end] != '\n' && g_LibsymsList[end] != '\r') ++end;
    if (end - start == length && link::LinkStrNCmp(g_LibsymsList + start, name, length) == 0) return 1;
    start = end + 1;
  }
  return 0;
}

// Stores the low 32 bits of value little-endian at buffer + *position and
// advances the position by 4; the room is the caller's to ensure.
uint64_t* ElfPut32(uint8_t* buffer, uint64_t* position, uint64_t value) {
  for (int i = 0; i < 4; ++i) buffer[*position + i] = static_cast<uint8_t>(value >> (8 * i));
  *position += 4;
  return position;
}

void ReportUndefinedCall(const char* tool, const char* sbinPath, const char* name, int length, uint32_t site) {
  platform_fprintf(platform_stderr,
                   "%s: ERROR %s calls %.*s (code 0x%x), which no module of it defines: link the module "
                   "that defines it first (-sbin with every module)\n",
                   tool, sbinPath, length, name, site);
}

}  // namespace zav::elfpe
