// Locks under contention: the platform mutex against a pthread mutex, the
// engine semaphore (a re-enterable lock with holder bookkeeping) against a
// recursive pthread mutex, and the platform's atomic add against the
// processor's; and one thread on a semaphore that another thread has taken
// before (its bias ended, so every take is its mutex's) against the same
// recursive mutex. Every thread runs the same loop of taking the lock, bumping
// a shared counter and releasing it, so the lock is all there is to
// measure.
//
//   build/bench/lock_bench --benchmark_repetitions=5
//
// prints the usual table and then engine time / peer time per case.
#include <pthread.h>

#include "memory/memory.h"
#include "peer_ratio.h"
#include "platform/platform.h"

namespace {

using zav_bench::kEngine;
using zav_bench::ZavPeerBenchmark;

// The lock of each side and the counter it guards, shared by all threads
// of a run. The counter sits on a line of its own, away from the locks.
struct alignas(64) Shared {
  PlatformMutex mutex;
  alignas(64) pthread_mutex_t pmutex = PTHREAD_MUTEX_INITIALIZER;
  alignas(64) pthread_mutex_t precursive;
  alignas(64) uint64_t semaphore = 0;
  alignas(64) uint64_t shared_semaphore = 0;
  alignas(64) uint64_t counter = 0;
  alignas(64) uint32_t word = 0;
  Shared() {
    platform_pthread_mutex_init(&mutex, nullptr);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&precursive, &attr);
    pthread_mutexattr_destroy(&attr);
  }
};
Shared g;

void MutexZav(benchmark::State& state) {
  for (auto _ : state) {
    platform_pthread_mutex_lock(&g.mutex);
    ++g.counter;
    platform_pthread_mutex_unlock(&g.mutex);
  }
}

void MutexPthread(benchmark::State& state) {
  for (auto _ : state) {
    pthread_mutex_lock(&g.pmutex);
    ++g.counter;
    pthread_mutex_unlock(&g.pmutex);
  }
}

void SemaphoreZav(benchmark::State& state) {
  const uint64_t h = g.semaphore;
  for (auto _ : state) {
    uint32_t code = CeWaitForSemaphore(h);
    ++g.counter;
    CeSetSemaphore(h, code);
  }
}

// One thread taking a semaphore that another thread has taken before: its
// bias has ended, so every take is the mutex's, uncontended.
void SemaphoreSharedZav(benchmark::State& state) {
  const uint64_t h = g.shared_semaphore;
  for (auto _ : state) {
    uint32_t code = CeWaitForSemaphore(h);
    ++g.counter;
    CeSetSemaphore(h, code);
  }
}

void SemaphorePthreadRecursive(benchmark::State& state) {
  for (auto _ : state) {
    pthread_mutex_lock(&g.precursive);
    ++g.counter;
    pthread_mutex_unlock(&g.precursive);
  }
}

void Xadd32Zav(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform_xadd32(&g.word, 1));
}

void Xadd32Processor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(__atomic_fetch_add(&g.word, 1u, __ATOMIC_ACQ_REL));
}

// Takes and gives back h on a thread of its own, which the first take
// biases h to; the next take from any other thread ends the bias.
void TakeOnAnotherThread(uint64_t h) {
  pthread_t t;
  auto take = [](void* arg) -> void* {
    const uint64_t handle = *static_cast<uint64_t*>(arg);
    CeSetSemaphore(handle, CeWaitForSemaphore(handle));
    return nullptr;
  };
  if (pthread_create(&t, nullptr, take, &h) == 0) pthread_join(t, nullptr);
  CeSetSemaphore(h, CeWaitForSemaphore(h));
}

void Register() {
  g.semaphore = CeCreateSemaphore();
  g.shared_semaphore = CeCreateSemaphore();
  TakeOnAnotherThread(g.shared_semaphore);
  for (int threads : {1, 2, 4, 8}) {
    ZavPeerBenchmark("mutex", kEngine, MutexZav)->Threads(threads)->UseRealTime();
    ZavPeerBenchmark("mutex", "pthread", MutexPthread)->Threads(threads)->UseRealTime();
    ZavPeerBenchmark("semaphore", kEngine, SemaphoreZav)->Threads(threads)->UseRealTime();
    ZavPeerBenchmark("semaphore", "pthread_rec", SemaphorePthreadRecursive)
        ->Threads(threads)
        ->UseRealTime();
  }
  ZavPeerBenchmark("semaphore_shared", kEngine, SemaphoreSharedZav)->UseRealTime();
  ZavPeerBenchmark("semaphore_shared", "pthread_rec", SemaphorePthreadRecursive)->UseRealTime();
  for (int threads : {1, 8}) {
    ZavPeerBenchmark("xadd32", kEngine, Xadd32Zav)->Threads(threads)->UseRealTime();
    ZavPeerBenchmark("xadd32", "lock_xadd", Xadd32Processor)->Threads(threads)->UseRealTime();
  }
}

}  // namespace

// The engine always runs more than one thread (its heaps start a
// housekeeping thread), and glibc's mutexes skip their atomics while a
// process has only ever had one: a thread is started and joined first so
// that the one-thread cases compare like with like.
static void* Nothing(void*) { return nullptr; }

int main(int argc, char** argv) {
  pthread_t t;
  if (pthread_create(&t, nullptr, Nothing, nullptr) == 0) pthread_join(t, nullptr);
  Register();
  return zav_bench::RunWithRatios(argc, argv);
}
