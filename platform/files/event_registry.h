// Private: the event loop's bookkeeping as platform_close reaches it.
#pragma once

namespace zav::platform_detail {

// Drops every registration of fd in any epoll instance, and, when fd is an
// epoll instance, every registration made in it. Does not close fd.
void EpollForgetDescriptor(int fd);

// The registry's tables (0 the buckets, 1 the instance marks), for the
// tests of what a close reads.
const void* EpollRegistryTable(int which);

}  // namespace zav::platform_detail
