// A memory barrier on every running thread of the process, for locks whose
// owners take them with plain stores: the rare side that must see such a
// store (a thread taking a lock over from its usual owner) asks the kernel
// to make every other thread of the process pass a full barrier, instead of
// every owner paying a locked instruction on each take.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/threads.h"

namespace {

long Membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }

}  // namespace

extern "C" {

int64_t platform_process_barrier_register() {
  const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return -1;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 ? 0 : -1;
}

int64_t platform_process_barrier() {
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return 0;
  // Without the registration (a child after fork on a kernel that does not
  // carry it over) the slower barrier of the whole system still holds.
  return Membarrier(MEMBARRIER_CMD_GLOBAL) == 0 ? 0 : -1;
}

}  // extern "C"
