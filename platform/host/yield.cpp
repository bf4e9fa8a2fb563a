// Yielding the processor: the pause between two attempts of a spin lock.
#include <sched.h>

#include "platform/host.h"

extern "C" int platform_sched_yield() { return sched_yield(); }
