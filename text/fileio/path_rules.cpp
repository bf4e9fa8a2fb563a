// The path rules that the whole engine shares.
//
// CombinePath turns a path that a user, a script or a setting gave into the
// path that is opened: it is joined to a base folder unless it is already
// absolute, and parent steps (whole ".." components) are folded into the
// component before them. CreateDirChain makes the missing folders along a
// path before a file is created in it. MakeDirectory creates one folder and
// tells a new folder from one that was already there.
//
// Both '/' and '\' separate components for CombinePath; CreateDirChain
// knows only '/'. No routine here keeps state between calls.
#include <cerrno>
#include <cstring>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The scan for parent steps starts at this byte, so that the head of an
// absolute or drive path ("/a/..", "c:/..") is never folded away unless a
// step further on brings the scan back to it.
constexpr size_t kTidyStart = 4;

// A parent step is a whole ".." component: a separator, two dots, and a
// separator or the end.
bool IsParentStep(const char* text, size_t i) {
  return IsSeparator(text[i]) && text[i + 1] == '.' && text[i + 2] == '.' &&
         (text[i + 3] == 0 || IsSeparator(text[i + 3]));
}

// Folds parent steps in place. A step at i removes the component before it
// (from the separator before that component through the two dots) and the
// scan goes on at that separator, so a chain of steps collapses one
// component per step. A step is kept when there is nothing it can fold: no
// separator before its component (the first name of a relative path), or
// a component that is "." or a kept "..". A ".." component not yet looked
// at (one inside the head) is folded first, so "/a/../../x" comes to the
// root. A step right after the root separator stays at the root: it goes.
// Bytes before `settled` are steps already kept.
void TidyParentSteps(char* text) {
  size_t len = std::strlen(text);
  size_t settled = 0;
  size_t i = kTidyStart;
  while (i < len) {
    if (!IsParentStep(text, i)) {
      ++i;
      continue;
    }
    if (i == 0) {  // "/.." at the root: the root stays
      if (text[3] == 0) {
        text[1] = 0;
        len = 1;
      } else {
        std::memmove(text, text + 3, len - 3 + 1);
        len -= 3;
      }
      continue;
    }
    size_t j = i;
    while (j > 0 && !IsSeparator(text[j - 1])) --j;
    const size_t nameLen = i - j;
    const bool dot = nameLen == 1 && text[j] == '.';
    const bool dots = nameLen == 2 && text[j] == '.' && text[j + 1] == '.';
    if (dots && j > 0 && j - 1 >= settled) {
      i = j - 1;  // fold the earlier step first
      continue;
    }
    if (j == 0 || dot || dots) {
      i += 3;
      settled = i;
      continue;
    }
    --j;
    std::memmove(text + j, text + i + 3, len - (i + 3) + 1);
    len -= i + 3 - j;
    i = j;
  }
}

}  // namespace

extern "C" {

// The block holds twice the joined length, so that callers may append a
// separator and a NUL in place.
char* ExeDirPath(const char* path) { return CombinePath(ExeDirText(), path); }

char* CombinePath(const char* base, const char* path) {
  const size_t nb = base != nullptr ? std::strlen(base) : 0, np = path != nullptr ? std::strlen(path) : 0;
  const uint64_t bytes = 2 * (nb + np + 1);
  auto* out = static_cast<char*>(PgAllocSized(static_cast<int64_t>(bytes)));
  (void)CombinePathInto(out, bytes, base, path);  // the block holds it
  return out;
}

int64_t CombinePathInto(char* out, uint64_t outBytes, const char* base, const char* path) {
  if (base == nullptr) base = "";
  if (path == nullptr) path = "";
  const size_t nb = std::strlen(base), np = std::strlen(path);
  if (nb + np + 1 > outBytes) return 0;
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
  return 1;
}

// Each prefix that ends before a '/' (the search starts at the second byte,
// so a leading '/' belongs to the first prefix) is opened as a folder; a
// missing one is made with mode 0777 under the umask, and any other failure
// (a file in the way, access refused) ends the chain. The mkdir result is
// not looked at: a folder another thread made meanwhile is just as good,
// and the caller's next open tells what happened.
int64_t CreateDirChain(const char* path) {
  if (path == nullptr || path[0] == 0) return 0;
  const size_t len = std::strlen(path);
  auto* prefix = static_cast<char*>(PgAllocSized(static_cast<int64_t>(len + 1)));
  for (size_t i = 1; i < len; ++i) {
    if (path[i] != '/') continue;
    std::memcpy(prefix, path, i);
    prefix[i] = 0;
    void* folder = platform_dir_open(prefix);
    if (folder != nullptr) {
      platform_dir_close(folder);
      continue;
    }
    if (*platform_errno_location() != ENOENT) break;
    (void)platform_mkdir(prefix, 0777);
    if (i + 1 == len) break;
  }
  PgFreeSized(prefix);
  return 0;
}

// One mkdir with mode 0777 under the umask. A path that exists already is
// the second outcome only when it is a folder: a file of that name is as
// much a failure as a missing parent or refused access.
int64_t MakeDirectory(const char* path) {
  if (path == nullptr || path[0] == 0) return 0;
  if (platform_mkdir(path, 0777) == 0) return 1;
  if (*platform_errno_location() != EEXIST) return 0;
  void* folder = platform_dir_open(path);
  if (folder == nullptr) return 0;
  platform_dir_close(folder);
  return 2;
}

}  // extern "C"
