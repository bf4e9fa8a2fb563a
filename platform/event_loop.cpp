// The epoll interface of the platform layer.
#include "platform/detail/event_registry.h"
#include "platform/platform.h"

namespace zav::platform_detail {

// No registration can exist yet: the event loop's operations come with it.
void EpollForgetDescriptor(int) {}

}  // namespace zav::platform_detail
