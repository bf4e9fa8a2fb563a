// The platform layer: the engine's one interface to the operating system.
//
// Every other folder reaches the host through this header; only platform/
// includes operating-system headers. The interface is Linux-style C: futex
// words, pthread-style locks of the layer's own, descriptor I/O, formatted
// output to descriptors, calls of C function pointers and the atomic cores.
//
// Failure styles follow their C counterparts: futex operations return 0 or a
// negated errno; system-call style operations return -1 and set errno (read
// back through platform_errno_location); pthread-style operations return the
// error number itself. Error numbers are the host's <errno.h> values.
//
// This header only gathers the topics; a caller may include one alone:
//   platform/base/base.h  the thread context and errno word, native calls,
//                         formatted output, allocation, the image's facts
//   platform/threads.h    thread keys and hooks, thread starts, big stacks
//   platform/sync.h       futex words, locks, compare-and-swap cores
//   platform/files.h      descriptors, files, event loop, streams
//   platform/processes.h  child processes, waits, signals, traces
//   platform/signals.h    jump contexts, signals, the crash helpers
//   platform/host.h       process facts, executable memory, host services
//   (platform/net.h, the sockets, is included on its own by the network code)
#pragma once

#include "platform/base/base.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/host/identity_services.h"
#include "platform/processes.h"
#include "platform/processes/process_services.h"
#include "platform/signals.h"
#include "platform/sync.h"
#include "platform/threads.h"
