// Least forms of services that later subsystems own: the print hooks, the
// DisablePrint and header built-ins, and the path rules CombinePath and
// CreateDirPath. Each keeps the results its callers here rely on; the
// owning subsystem replaces it.
#include <cerrno>
#include <cstring>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Removes parent steps: a separator and two dots at i remove everything
// from the nearest earlier separator j on, and the scan goes on at j. The
// scan starts at the fifth byte.
void TidyParentSteps(char* text) {
  size_t len = std::strlen(text);
  size_t i = 4;
  while (i < len) {
    if (IsSeparator(text[i]) && text[i + 1] == '.' && text[i + 2] == '.') {
      size_t j = i;
      bool found = false;
      while (j > 0) {
        --j;
        if (IsSeparator(text[j])) {
          found = true;
          break;
        }
      }
      if (found) {
        std::memmove(text + j, text + i + 3, len - (i + 3) + 1);
        len -= i + 3 - j;
        i = j;
        continue;
      }
    }
    ++i;
  }
}

}  // namespace

extern "C" {

// Least form: the hook printf calls before formatting (the debugger's); empty.
void PrintHook() {}

// Least form: the print module's line end; writes "\n".
int64_t PrintLineEnd(int64_t) { return PrintfStdout("\n"); }

// Least form: the DisablePrint built-in; stores the flag.
int64_t DisablePrint(int64_t flag) {
  PrintDisabledFlag = flag;
  return flag;
}

// Least form: the script's own header built-in; marks the header sent.
int64_t ScriptHeader(const char* text) {
  CgiHeaderSent = 1;
  return PrintfStdout("%s", text);
}

// Least form: the path rules' CombinePath (see text/print_builtins.h).
char* CombinePath(const char* base, const char* path) {
  if (base == nullptr) base = "";
  if (path == nullptr) path = "";
  size_t nb = std::strlen(base), np = std::strlen(path);
  char* out = static_cast<char*>(PgAllocSized(static_cast<int64_t>(2 * (nb + np + 1))));
  if (path[0] == '.' && IsSeparator(path[1])) {
    std::memcpy(out, base, nb);
    std::memcpy(out + nb, path + 2, np - 2 + 1);
  } else if ((path[0] != 0 && path[1] == ':') || IsSeparator(path[0])) {
    std::memcpy(out, path, np + 1);
  } else {
    std::memcpy(out, base, nb);
    std::memcpy(out + nb, path, np + 1);
  }
  TidyParentSteps(out);
  return out;
}

// Least form: the path rules' CreateDirPath (see text/print_builtins.h).
int64_t CreateDirPath(const char* path) {
  if (path == nullptr || path[0] == 0) return 0;
  size_t len = std::strlen(path);
  char* prefix = static_cast<char*>(PgAllocSized(static_cast<int64_t>(len + 1)));
  for (size_t i = 1; i < len; ++i) {
    if (path[i] != '/') continue;
    std::memcpy(prefix, path, i);
    prefix[i] = 0;
    PlatformStatInfo info;
    if (platform_stat(prefix, &info) == 0) {
      if (platform_s_isdir(static_cast<uint32_t>(info.mode)) == 0) break;  // a file
      continue;
    }
    if (*platform_errno_location() != ENOENT) break;
    (void)platform_mkdir(prefix, 0777);
    if (i + 1 == len) break;
  }
  PgFreeSized(prefix);
  return 0;
}

}  // extern "C"
