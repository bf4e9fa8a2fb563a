// Accepting under descriptor exhaustion. Both accept paths report a full
// descriptor table, at most one line a second; with a grace time in
// ZAV_VN_EMFILE_SHED_S the backlog is shed once the shortage has lasted
// that long: the reserve descriptor on /dev/null is closed to free one
// slot, one waiting connection is accepted into it and closed at once, and
// the reserve is opened again, up to 64 connections per failed accept.
#include <cstdlib>

#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "platform/files.h"

namespace zav::net {

int64_t emfile_shed_s = -1;
int64_t emfile_reserve_fd = -2;
uint64_t emfile_since_ms = 0;
uint64_t emfile_failed_accepts = 0;
uint64_t emfile_shed_total = 0;
uint64_t emfile_report_sec = 0;

namespace {

constexpr int kShedPerCall = 64;

int64_t OpenReserve() { return platform_open("/dev/null", PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0); }

// Swaps a freshly opened reserve in for from; a descriptor that lost the
// race is closed again.
void InstallReserve(int64_t from) {
  const int64_t fd = OpenReserve();
  int64_t expected = from;
  if (!__atomic_compare_exchange_n(&emfile_reserve_fd, &expected, fd, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) &&
      fd >= 0)
    (void)platform_close(static_cast<int32_t>(fd));
}

int64_t ShedSetting() {
  const char* text = platform_getenv("ZAV_VN_EMFILE_SHED_S");
  const int64_t v = text != nullptr ? std::atoi(text) : 0;
  return v > 0 ? v : 0;
}

}  // namespace

void EmfileReserveInit() {
  if (__atomic_load_n(&emfile_reserve_fd, __ATOMIC_ACQUIRE) != -2) return;
  InstallReserve(-2);
}

void EmfileAcceptOk() {
  if (emfile_since_ms != 0) emfile_since_ms = 0;
  if (__atomic_load_n(&emfile_reserve_fd, __ATOMIC_ACQUIRE) == -1) InstallReserve(-1);
}

int64_t EmfileShed(int64_t listen_fd, int64_t error) {
  if (emfile_shed_s < 0) emfile_shed_s = ShedSetting();
  const uint64_t failed = __atomic_add_fetch(&emfile_failed_accepts, 1, __ATOMIC_RELAXED);
  const auto now = static_cast<uint64_t>(GetMonotonicMs());
  if (emfile_since_ms == 0) emfile_since_ms = now;
  int64_t shed = 0;
  const auto fd = static_cast<int32_t>(listen_fd);
  if (emfile_shed_s > 0 && now - emfile_since_ms >= static_cast<uint64_t>(emfile_shed_s) * 1000) {
    for (int i = 0; i < kShedPerCall; ++i) {
      if (platform_poll_input(fd, 0) <= 0) break;
      const int64_t reserve = __atomic_exchange_n(&emfile_reserve_fd, -1, __ATOMIC_ACQ_REL);
      if (reserve < 0) break;
      (void)platform_close(static_cast<int32_t>(reserve));
      const int c = platform_accept4(fd, nullptr, nullptr, PLATFORM_EPOLL_CLOEXEC);
      if (c >= 0) {
        (void)platform_close(c);
        ++shed;
      }
      __atomic_store_n(&emfile_reserve_fd, OpenReserve(), __ATOMIC_RELEASE);
      if (c < 0) break;
    }
    (void)__atomic_add_fetch(&emfile_shed_total, static_cast<uint64_t>(shed), __ATOMIC_RELAXED);
  }
  const uint64_t second = now / 1000;
  if (second != emfile_report_sec) {
    emfile_report_sec = second;
    if (emfile_shed_s == 0) {
      (void)platform_fprintf(platform_stderr,
                             "[VN-EMFILE] accept: fd limit reached (errno %d): the backlog waits; %lu failed "
                             "accept(s) so far (raise LimitNOFILE / find the fd leak)\n",
                             static_cast<int>(error), failed);
    } else {
      (void)platform_fprintf(platform_stderr,
                             "[VN-EMFILE] accept: fd limit reached (errno %d): shed %d backlog connection(s) "
                             "now, %lu so far; %lu failed accept(s)\n",
                             static_cast<int>(error), static_cast<int>(shed),
                             __atomic_load_n(&emfile_shed_total, __ATOMIC_RELAXED), failed);
    }
  }
  return shed;
}

}  // namespace zav::net
