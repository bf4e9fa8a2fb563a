// The sweep of the temporary files that writers killed half way left
// beside their output (platform/processes.h). A writer puts an output
// together under base "." PID "." tail beside it and renames it over the
// output once whole; the sweep removes such files only when their process
// is gone, so a live writer's temporary is never touched. The folder is
// listed once and each entry is looked at and removed through the listing's
// own descriptor, never through a path built anew.
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id in name when it is base "." PID "." tail with a tail that
// is_tail accepts (PID decimal, at most the largest process id), else 0.
int32_t TempOwner(const char* name, const char* base, size_t baseLength, PlatformTempTail is_tail) {
  if (strncmp(name, base, baseLength) != 0 || name[baseLength] != '.') return 0;
  const char* at = name + baseLength + 1;
  int64_t pid = 0;
  const char* digits = at;
  for (; *at >= '0' && *at <= '9'; ++at) {
    pid = pid * 10 + (*at - '0');
    if (pid > 0x7FFFFFFF) return 0;
  }
  if (at == digits || *at++ != '.') return 0;
  return is_tail(at) != 0 ? static_cast<int32_t>(pid) : 0;
}

}  // namespace

extern "C" {

void platform_remove_stale_temps(const char* path, PlatformTempTail is_tail) {
  if (path == nullptr || is_tail == nullptr) return;
  const char* slash = strrchr(path, '/');
  const char* base = slash == nullptr ? path : slash + 1;
  const size_t baseLength = strlen(base);
  if (baseLength == 0) return;
  // The folder's name: "." for a bare name, "/" for a name at the root. A
  // folder whose name does not fit PATH_MAX cannot be opened by the host.
  char folder[PATH_MAX];
  const size_t folderLength = slash == nullptr || slash == path ? 1 : static_cast<size_t>(slash - path);
  if (folderLength >= sizeof folder) return;
  if (slash == nullptr) {
    folder[0] = '.';
  } else {
    memcpy(folder, path, folderLength);
  }
  folder[folderLength] = 0;
  DIR* listing = opendir(folder);
  if (listing == nullptr) return;
  const int at = dirfd(listing);
  const auto self = static_cast<int32_t>(getpid());
  for (const dirent* entry; (entry = readdir(listing)) != nullptr;) {
    const int32_t owner = TempOwner(entry->d_name, base, baseLength, is_tail);
    if (owner <= 0 || owner == self || platform_process_gone(owner) == 0) continue;
    struct stat st;
    if (fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)unlinkat(at, entry->d_name, 0);
  }
  (void)closedir(listing);
}

}  // extern "C"
