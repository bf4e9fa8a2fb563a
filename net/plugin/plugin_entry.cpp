// The network library as a built-in plug-in: Init fills the host cells
// from the host's interface table and hands out the class lists,
// GetConstructor gives the class constructors, Cleanup closes the
// listening descriptors. The library calls the executive only through the
// host cells, so it runs the same linked in or loaded from a file.
#include <cstring>

#include "net/net.h"
#include "net/socket.h"
#include "net/v_network.h"
#include "net/v_server.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/signals.h"

namespace zav::net {

VnHostCells g_VnHost{};
ListenerNode* listener_fds = nullptr;

namespace {

const char* const kClassNames[] = {"V_Socket", "V_Server", "V_Network", nullptr};

uint64_t* Cell(int index) { return reinterpret_cast<uint64_t*>(&g_VnHost) + index; }
// The host name of each cell, in the order of VnHostCells.
const char* const kCellNames[20] = {
    "alloc",      "free",           "alloc_buf",      "free_buf",      "alloc_ch",
    "realloc_ch", "free_ch",        "GetCurExec",     "SetCurExec",    "GetFuncOff",
    "ExecThrCallFunc", "GetVirtualSlot", "CallZAV",   "AllocTC",       "CallZAVBySlot",
    "ExecEq_Variant", "memcpy",     "realloc",        "IncObjRef",     "TryToFreeObject"};

// Descriptor 0 must exist so that no socket is ever given it.
void RepairDescriptorZero() {
  if (platform_get_fd_flags(0) != -1 || *platform_errno_location() != PLATFORM_EBADF) return;
  const int fd = platform_open("/dev/null", PLATFORM_O_RDWR, 0);
  if (fd > 0) {
    (void)platform_dup2(fd, 0);
    (void)platform_close(fd);
  }
}

}  // namespace

// The method tables of the three classes, in the order of the class names;
// each lives with its class.
const uint64_t* const kClassMethodTables[4] = {reinterpret_cast<const uint64_t*>(kVSocketMethods),
                                               reinterpret_cast<const uint64_t*>(kVServerMethods),
                                               reinterpret_cast<const uint64_t*>(kVNetworkMethods), nullptr};

const uint64_t* VnInit(const char* const** class_names, const VnHostPair* host) {
  // A write to a connection the peer closed must fail, not end the process.
  // A SIGPIPE handler the engine installed already sees to that (and ends
  // the run when standard output's reader is gone), so it stays.
  (void)platform_signal_ignore_if_default(PLATFORM_SIGPIPE);
  RepairDescriptorZero();
  (void)platform_fprintf(platform_stderr, "V_Network version %d loaded\n", 1);
  if (class_names != nullptr) *class_names = kClassNames;
  for (const VnHostPair* e = host; e != nullptr && e->name != nullptr; ++e)
    for (int i = 0; i < 20; ++i) {
      if (std::strcmp(e->name, kCellNames[i]) != 0) continue;
      *Cell(i) = e->entry;
      break;  // each name is one cell's
    }
  return reinterpret_cast<const uint64_t*>(kClassMethodTables);
}

uint64_t VnGetConstructor(int64_t index) {
  switch (index) {
    case 0: return reinterpret_cast<uint64_t>(&VSocketConstruct);
    case 1: return reinterpret_cast<uint64_t>(&VServerConstruct);
    case 2: return reinterpret_cast<uint64_t>(&VNetworkConstruct);
    default: return 0;
  }
}

int64_t VnCleanup() {
  // Taken whole first: two threads that end the process at once close
  // each descriptor once.
  for (ListenerNode* n = TakeListedSockets(); n != nullptr; n = n->next)
    if (n->fd != 0) (void)platform_close(static_cast<int32_t>(n->fd));
  return 0;
}

void* VnAlloc(uint64_t bytes) {
  return g_VnHost.alloc != nullptr ? g_VnHost.alloc(bytes) : platform_malloc(bytes);
}

void VnFree(void* block) {
  if (block == nullptr) return;
  if (g_VnHost.free != nullptr) {
    (void)g_VnHost.free(block);
  } else {
    platform_free(block);
  }
}

TN_SOCKET* NewSocketRecord() {
  auto* s = static_cast<TN_SOCKET*>(VnAlloc(sizeof(TN_SOCKET)));
  if (s == nullptr) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->tag = kSocketTag;
  return s;
}

}  // namespace zav::net
