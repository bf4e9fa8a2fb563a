// The full status of a path for the folder walker: the mode word, the size
// and the three times in whole seconds (status change, access,
// modification). One lstat call: a symbolic link is reported as itself
// (type bits 0xA000), so a walker never enters a folder through a link;
// -1 and errno on failure, with the record left as the caller gave it.
#include <errno.h>
#include <sys/stat.h>

#include "platform/files.h"

extern "C" {

int platform_stat_times(const char* path, PlatformStatTimes* out) {
  if (path == nullptr || out == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  out->mode = static_cast<uint64_t>(st.st_mode);
  out->size = static_cast<int64_t>(st.st_size);
  out->changeSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  out->accessSeconds = static_cast<int64_t>(st.st_atim.tv_sec);
  out->modifySeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return 0;
}

}  // extern "C"
