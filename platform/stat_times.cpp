// The full status of a path for the folder walker: the mode word, the size
// and the three times in whole seconds (status change, access,
// modification). One stat call, symbolic links followed; -1 and errno on
// failure, with the record left as the caller gave it.
#include <errno.h>
#include <sys/stat.h>

#include "platform/platform.h"

extern "C" {

int platform_stat_times(const char* path, PlatformStatTimes* out) {
  if (path == nullptr || out == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  out->mode = static_cast<uint64_t>(st.st_mode);
  out->size = static_cast<int64_t>(st.st_size);
  out->changeSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  out->accessSeconds = static_cast<int64_t>(st.st_atim.tv_sec);
  out->modifySeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return 0;
}

}  // extern "C"
