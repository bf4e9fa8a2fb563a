// Threads: keys and exit hooks, starting detached threads, the big-stack
// runner and the stack a thread runs on, the process barrier.
//
// The calling thread's context and the calls of C function pointers lie
// on the ground (platform/base/base.h), which this header includes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/base.h"

extern "C" {

// ---------------------------------------------------------------------------
// Thread keys, the big-stack runner and the two hooks
// ---------------------------------------------------------------------------

// Entry points of compiled functions (or any C function of no arguments);
// null while nothing is installed.
extern uint64_t (*volatile BeforeBlockHook)();
extern uint64_t (*volatile ThreadExitHook)();

uint64_t platform_run_block_hook();
int platform_thread_exit_arm();
void platform_thread_exit_dtor(void* value);
int platform_pthread_key_create(uint32_t* key, void (*destructor)(void*));
int platform_pthread_setspecific(uint32_t key, const void* value);
void* platform_pthread_getspecific(uint32_t key);
// Runs fn(a, b) on a fresh 256 MB stack (or on the caller's stack when the
// mapping fails) and returns its result.
uint64_t platform_big_stack_run(uint64_t (*fn)(uint64_t, uint64_t), uint64_t a, uint64_t b);
uint64_t platform_big_stack_map(uint64_t size);
int platform_usleep(int64_t microseconds);
// Starts a detached thread running fn(arg) on a stack of stack_size bytes
// (the host's minimum when smaller). 0, or the host's error number.
int platform_thread_start_detached(void (*fn)(void*), void* arg, uint64_t stack_size);
// Starts a detached thread running fn(arg) on a stack of stack_size bytes;
// its identity (the host thread handle) through id. 0, or the host's error
// number.
int platform_thread_start_detached_id(void (*fn)(void*), void* arg, uint64_t stack_size, uint64_t* id);
// Starts a detached thread as platform_thread_start_detached does, queued
// on the calling thread's processor: a new thread that the scheduler puts
// on another, busy processor may wait there milliseconds for its first run,
// and a process cannot end before each of its threads has run to its end.
// Once it runs, the thread may move to any processor the caller may use.
// 0, or the host's error number.
int platform_thread_start_detached_here(void (*fn)(void*), void* arg, uint64_t stack_size);
// Ends the calling thread with the value (its thread-key destructors run).
[[noreturn]] void platform_thread_exit(uint64_t value);
// Readies platform_thread_exit before the threads that will call it start:
// the C library ends a thread through the shared unwinder, which it loads
// at its first use, and a thread that ended while the address space was used
// up (by the stacks of many threads) could not load it: the library would
// abort the process. The first call loads it; later calls do nothing.
void platform_thread_exit_prepare();
// The stack the calling thread runs on as [low, high): the big stack while
// it runs there, else the thread's own; 0 when it cannot be told.
int platform_thread_stack_bounds(uint64_t* low, uint64_t* high);

// The process-wide barrier (process_barrier.cpp): after platform_process_barrier
// returns 0, every other thread of the process has passed a full memory
// barrier since the call began, so each store it made before that point is
// visible to the caller and each of its later loads sees the caller's
// earlier stores. The registration, once per process (and again in a child
// after fork), is 0 when the fast form of the barrier can be used; -1 means
// locks must not rely on it.
int64_t platform_process_barrier_register();
int64_t platform_process_barrier();

}  // extern "C"
