// The engine's heaps, strings and start-up against what a user would pick
// instead, in one run, with the ratios ours / peer printed at the end.
//
// Peers: glibc malloc (through its __libc_ entries, so that a linked
// jemalloc does not stand in for it), jemalloc (linked when the build
// found it), mimalloc and tcmalloc (loaded by name at run time; a missing
// one is left out), std::string for appends, and lua5.4 for start-up.
//
// Every benchmark is named row/case/who; the ratio table pairs each "zav"
// result with the peers of the same row and case.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_exec.h"
#include "exec/exec.h"
#include "memory/memory.h"

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_realloc(void*, size_t);
#ifdef ZAV_BENCH_JEMALLOC
void* mallocx(size_t, int);
void dallocx(void*, int);
void* rallocx(void*, size_t, int);
#endif
}

extern char** environ;

namespace {

using namespace zav;

struct Peer {
  std::string name;
  void* (*alloc)(size_t);
  void (*release)(void*);
  void* (*resize)(void*, size_t);
};

#ifdef ZAV_BENCH_JEMALLOC
void* JeAlloc(size_t n) { return mallocx(n, 0); }
void JeFree(void* p) { dallocx(p, 0); }
void* JeResize(void* p, size_t n) { return rallocx(p, n, 0); }
#endif

std::vector<Peer> LoadPeers() {
  std::vector<Peer> peers = {{"glibc", __libc_malloc, __libc_free, __libc_realloc}};
#ifdef ZAV_BENCH_JEMALLOC
  peers.push_back({"jemalloc", JeAlloc, JeFree, JeResize});
#endif
  struct Named {
    const char* library;
    const char* name;
    const char* alloc;
    const char* release;
    const char* resize;
  };
  for (const Named& n : {Named{"libmimalloc.so.2", "mimalloc", "mi_malloc", "mi_free", "mi_realloc"},
                         Named{"libtcmalloc_minimal.so.4", "tcmalloc", "tc_malloc", "tc_free", "tc_realloc"}}) {
    void* lib = dlopen(n.library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) continue;
    Peer p{n.name, reinterpret_cast<void* (*)(size_t)>(dlsym(lib, n.alloc)),
           reinterpret_cast<void (*)(void*)>(dlsym(lib, n.release)),
           reinterpret_cast<void* (*)(void*, size_t)>(dlsym(lib, n.resize))};
    if (p.alloc != nullptr && p.release != nullptr && p.resize != nullptr) peers.push_back(p);
  }
  return peers;
}

inline void Touch(void* p) {
  static_cast<volatile char*>(p)[0] = 1;
  benchmark::DoNotOptimize(p);
}

// ---- Chunk heap ---------------------------------------------------------------

void ChunkPair(benchmark::State& state, int64_t size) {
  uint64_t var = 0;
  for (auto _ : state) {
    Touch(AllocCh(&var, size));
    FreeCh(&var);
  }
}
void PeerPair(benchmark::State& state, const Peer& p, size_t size) {
  for (auto _ : state) {
    void* q = p.alloc(size);
    Touch(q);
    p.release(q);
  }
}

// The same pairs with every byte of the block written before it is freed,
// as a text or a buffer used in full is: a heap that clears a block when it
// hands it out again then finds all of it to clear.
void ChunkPairWritten(benchmark::State& state, int64_t size) {
  uint64_t var = 0;
  for (auto _ : state) {
    char* text = AllocCh(&var, size);
    std::memset(text, 'w', static_cast<size_t>(size));
    benchmark::DoNotOptimize(text);
    FreeCh(&var);
  }
}
void SPairWritten(benchmark::State& state, int64_t size) {
  for (auto _ : state) {
    void* q = AllocS(size);
    std::memset(q, 'w', static_cast<size_t>(size));
    benchmark::DoNotOptimize(q);
    FreeS(q);
  }
}
void PeerPairWritten(benchmark::State& state, const Peer& p, size_t size) {
  for (auto _ : state) {
    void* q = p.alloc(size);
    std::memset(q, 'w', size);
    benchmark::DoNotOptimize(q);
    p.release(q);
  }
}

constexpr int kLive = 64;
void ChunkLive(benchmark::State& state) {
  uint64_t vars[kLive] = {};
  for (auto _ : state) {
    for (auto& v : vars) Touch(AllocCh(&v, 64));
    for (auto& v : vars) FreeCh(&v);
  }
  state.SetItemsProcessed(state.iterations() * kLive);
}
void PeerLive(benchmark::State& state, const Peer& p) {
  void* live[kLive];
  for (auto _ : state) {
    for (auto& q : live) Touch(q = p.alloc(64));
    for (auto* q : live) p.release(q);
  }
  state.SetItemsProcessed(state.iterations() * kLive);
}

// ---- Handoff rows -------------------------------------------------------------
//
// One thread allocates, another frees, through a ring of slots; each slot
// is the variable (or pointer) of the block in flight. Both threads live
// for a whole row and are pinned to one fixed pair of processors (the two
// highest the process may use, or ZAV_BENCH_HANDOFF_CPUS=a,b), so that no
// allocator is measured with its threads on one processor and another with
// them apart. The rounds of every allocator of the row interleave (the
// first of each round rotating), each after a warm-up round of its own, so
// that all of them see the same machine; the best round counts. Every
// allocator runs the same queue and makes and drops through one indirect
// call each.
struct HandoffCase {
  std::string who;
  const Peer* peer;  // nullptr for zav
  void (*make)(const Peer*, uint64_t*);
  void (*drop)(const Peer*, uint64_t*);
};

struct HandoffResult {
  double best_ns = 0;   // per handoff, the best round
  double worst_ns = 0;  // per handoff, the worst round
  std::vector<double> rounds;
};

constexpr uint64_t kHandoffSlots = 1024;
constexpr uint64_t kHandoffsPerRound = uint64_t{1} << 18;  // 4 times the chunk quarantine's ring
constexpr int kHandoffRounds = 5;

// Waits for ready() with a short spin, then yielding the processor.
template <typename Ready>
void HandoffWait(Ready ready) {
  for (int spins = 0; !ready(); ++spins) {
    if (spins < 64)
      __builtin_ia32_pause();
    else
      std::this_thread::yield();
  }
}

// The pair of processors of the handoff rows; false when the process may
// use fewer than two.
bool HandoffCpus(int* first, int* second) {
  if (const char* e = std::getenv("ZAV_BENCH_HANDOFF_CPUS"); e != nullptr) {
    if (std::sscanf(e, "%d,%d", first, second) == 2 && *first >= 0 && *second >= 0 && *first < CPU_SETSIZE &&
        *second < CPU_SETSIZE)
      return true;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  int found = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && found < 2; --cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    (found == 0 ? *first : *second) = cpu;
    ++found;
  }
  return found == 2;
}

void PinTo(pthread_t thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(thread, sizeof set, &set);
}

std::map<std::string, HandoffResult> MeasureHandoffs(const std::vector<HandoffCase>& cases) {
  struct alignas(64) Counter {
    std::atomic<uint64_t> value{0};
  };
  std::vector<uint64_t> slot(kHandoffSlots, 0);
  Counter made;
  Counter dropped;
  std::atomic<const HandoffCase*> current{nullptr};
  std::atomic<bool> stop{false};

  int producer_cpu = -1;
  int consumer_cpu = -1;
  const bool pinned = HandoffCpus(&producer_cpu, &consumer_cpu);
  cpu_set_t saved;
  CPU_ZERO(&saved);
  const bool restore = pinned && pthread_getaffinity_np(pthread_self(), sizeof saved, &saved) == 0;
  if (pinned) PinTo(pthread_self(), producer_cpu);

  std::thread consumer([&] {
    uint64_t next = 0;
    for (;;) {
      uint64_t m = 0;
      HandoffWait([&] {
        m = made.value.load(std::memory_order_acquire);
        return m != next || stop.load(std::memory_order_acquire);
      });
      if (m == next) break;  // stopped, nothing left in flight
      const HandoffCase* c = current.load(std::memory_order_relaxed);
      for (; next < m; ++next) c->drop(c->peer, &slot[next % kHandoffSlots]);
      dropped.value.store(next, std::memory_order_release);
    }
  });
  if (pinned) PinTo(consumer.native_handle(), consumer_cpu);

  // One round of n handoffs through c, timed from the first make to the
  // last drop; the queue is empty before and after.
  uint64_t n_total = 0;
  auto round = [&](const HandoffCase& c, uint64_t n) {
    current.store(&c, std::memory_order_relaxed);  // published by the release store of made
    const auto start = std::chrono::steady_clock::now();
    const uint64_t end = n_total + n;
    for (; n_total < end; ++n_total) {
      HandoffWait([&] { return n_total - dropped.value.load(std::memory_order_acquire) < kHandoffSlots; });
      c.make(c.peer, &slot[n_total % kHandoffSlots]);
      made.value.store(n_total + 1, std::memory_order_release);
    }
    HandoffWait([&] { return dropped.value.load(std::memory_order_acquire) == end; });
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(n);
  };

  std::map<std::string, HandoffResult> results;
  for (const HandoffCase& c : cases) round(c, kHandoffsPerRound);  // warm-up
  for (int r = 0; r < kHandoffRounds; ++r) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const HandoffCase& c = cases[(k + static_cast<size_t>(r)) % cases.size()];
      results[c.who].rounds.push_back(round(c, kHandoffsPerRound));
    }
  }
  stop.store(true, std::memory_order_release);
  consumer.join();
  if (restore) pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);

  for (auto& [who, r] : results) {
    r.best_ns = r.rounds[0];
    r.worst_ns = r.rounds[0];
    for (double ns : r.rounds) {
      if (ns < r.best_ns) r.best_ns = ns;
      if (ns > r.worst_ns) r.worst_ns = ns;
    }
  }
  if (pinned)
    std::fprintf(stderr, "handoff: producer on processor %d, consumer on %d\n", producer_cpu, consumer_cpu);
  else
    std::fprintf(stderr, "handoff: threads not pinned (fewer than two processors)\n");
  // The spread of zav's round against each peer's round of the same round.
  if (auto ours = results.find("zav"); ours != results.end()) {
    for (const auto& [who, r] : results) {
      if (who == "zav") continue;
      double lo = 0;
      double hi = 0;
      for (size_t i = 0; i < r.rounds.size(); ++i) {
        const double ratio = ours->second.rounds[i] / r.rounds[i];
        if (i == 0 || ratio < lo) lo = ratio;
        if (i == 0 || ratio > hi) hi = ratio;
      }
      std::fprintf(stderr, "handoff: zav / %s by round %.2f .. %.2f\n", who.c_str(), lo, hi);
    }
  }
  return results;
}

// Reports a row's result for one allocator: the row is measured once, at
// its first benchmark, for all of its allocators together.
void HandoffReport(benchmark::State& state, const std::vector<HandoffCase>* cases,
                   std::map<std::string, HandoffResult>* results, const std::string& who) {
  if (results->empty()) *results = MeasureHandoffs(*cases);
  const HandoffResult& r = (*results)[who];
  for (auto _ : state) state.SetIterationTime(r.best_ns * 1e-9);
  state.counters["worst_ns"] = r.worst_ns;
}

void PeerMake(const Peer* p, uint64_t* v) {
  void* q = p->alloc(64);
  Touch(q);
  *v = reinterpret_cast<uint64_t>(q);
}
void PeerDrop(const Peer* p, uint64_t* v) { p->release(reinterpret_cast<void*>(*v)); }
void ChunkMake(const Peer*, uint64_t* v) { Touch(AllocCh(v, 64)); }
void ChunkDrop(const Peer*, uint64_t* v) { FreeCh(v); }
void SMake(const Peer*, uint64_t* v) {
  void* q = AllocS(64);
  Touch(q);
  *v = reinterpret_cast<uint64_t>(q);
}
void SDrop(const Peer*, uint64_t* v) { FreeS(reinterpret_cast<void*>(*v)); }

void RegisterHandoffRow(const std::string& row, const std::vector<Peer>& peers,
                        void (*make)(const Peer*, uint64_t*), void (*drop)(const Peer*, uint64_t*)) {
  auto* cases = new std::vector<HandoffCase>{{"zav", nullptr, make, drop}};
  for (const Peer& p : peers) cases->push_back({p.name, new Peer(p), PeerMake, PeerDrop});
  auto* results = new std::map<std::string, HandoffResult>;
  for (const HandoffCase& c : *cases) {
    benchmark::RegisterBenchmark((row + "/" + c.who).c_str(), HandoffReport, cases, results, c.who)
        ->Iterations(1)
        ->UseManualTime();
  }
}

void ChunkRealloc(benchmark::State& state) {
  uint64_t var = 0;
  for (auto _ : state) {
    Touch(AllocCh(&var, 16));
    for (int64_t size = 32; size <= 1024; size += 16) ReallocCh(&var, size);
    Touch(reinterpret_cast<void*>(var));
    FreeCh(&var);
  }
}
void PeerRealloc(benchmark::State& state, const Peer& p) {
  for (auto _ : state) {
    void* q = p.alloc(16);
    Touch(q);
    for (size_t size = 32; size <= 1024; size += 16) q = p.resize(q, size);
    Touch(q);
    p.release(q);
  }
}

// ---- S heap -----------------------------------------------------------------

void SPair(benchmark::State& state, int64_t size) {
  for (auto _ : state) {
    void* q = AllocS(size);
    Touch(q);
    FreeS(q);
  }
}

// Resident memory for 10^6 live 32-byte blocks, measured in a fresh run of
// this program (--resident=WHO) so that nothing of the other rows counts.
uint64_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0;
  unsigned long resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}
constexpr int kResidentBlocks = 1000000;
int ResidentRun(const std::string& who, const std::vector<Peer>& peers) {
  const uint64_t before = ResidentBytes();
  if (who == "zav") {
    for (int i = 0; i < kResidentBlocks; ++i) Touch(AllocS(32));
  } else {
    const Peer* peer = nullptr;
    for (const Peer& p : peers)
      if (p.name == who) peer = &p;
    if (peer == nullptr) return 1;
    for (int i = 0; i < kResidentBlocks; ++i) Touch(peer->alloc(32));
  }
  std::printf("%lu\n", static_cast<unsigned long>(ResidentBytes() - before));
  return 0;
}
void Resident(benchmark::State& state, std::string who) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    state.SkipWithError("no path of this program");
    return;
  }
  self[n] = 0;
  const std::string command = std::string("'") + self + "' --resident=" + who;
  double mib = 0;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    unsigned long bytes = 0;
    if (child == nullptr || std::fscanf(child, "%lu", &bytes) != 1) state.SkipWithError("no result");
    if (child != nullptr) pclose(child);
    mib = static_cast<double>(bytes) / 1048576.0;
  }
  state.counters["MiB"] = mib;
}

// ---- Strings ----------------------------------------------------------------

void StringAssign(benchmark::State& state, uint64_t length) {
  StringSlot text = {};
  char* chunk = AllocCh(&text.buffer, static_cast<int64_t>(length + 1));
  std::memset(chunk, 's', length);
  text.length = length;
  StringSlot slot = {};
  for (auto _ : state) {
    ExecEq_STRING(&slot, &text);
    benchmark::DoNotOptimize(slot.buffer);
  }
  FreeCh(&slot.buffer);
  FreeCh(&text.buffer);
}
// What an assignment does at least: a new buffer, the copy, the old one freed.
void PeerAssign(benchmark::State& state, const Peer& p, uint64_t length) {
  std::string text(length, 's');
  char* held = static_cast<char*>(p.alloc(length + 1));
  for (auto _ : state) {
    char* fresh = static_cast<char*>(p.alloc(length + 1));
    std::memcpy(fresh, text.data(), length);
    fresh[length] = 0;
    p.release(held);
    held = fresh;
    benchmark::DoNotOptimize(held);
  }
  p.release(held);
}

constexpr int kAppends = 1024;
void StringAppend(benchmark::State& state, uint64_t length) {
  StringSlot piece = {};
  char* text = AllocCh(&piece.buffer, static_cast<int64_t>(length + 1));
  std::memset(text, 'x', length);
  piece.length = length;
  StringSlot slot = {};
  for (auto _ : state) {
    for (int i = 0; i < kAppends; ++i) ExecPlusEq_STRING(&slot, &piece);
    FreeCh(&slot.buffer);
    slot.length = 0;
  }
  FreeCh(&piece.buffer);
  state.SetItemsProcessed(state.iterations() * kAppends);
}
void StdAppend(benchmark::State& state, uint64_t length) {
  const std::string piece(length, 'x');
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < kAppends; ++i) s += piece;
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

// ---- Start-up ---------------------------------------------------------------

// Runs a program to its end with its output thrown away; the child's
// resident peak in KiB (its page faults added to *faults when given).
long RunQuietly(const std::vector<std::string>& args, long* faults = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);  // O_WRONLY
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  if (faults != nullptr) *faults += usage.ru_minflt + usage.ru_majflt;
  return usage.ru_maxrss;
}
// The resident peak (VmHWM, KiB) of a program's own memory: read while the
// program stops at its exit under a trace, since the peak that wait4
// reports also counts the memory of the process it was started from.
long PeakKiB(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at the exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  long peak = -1;
  for (;;) {
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
      if (FILE* f = std::fopen(path, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
          if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
        std::fclose(f);
      }
    }
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  }
  return peak;
}

// The folder of the empty script of the start-up row, removed with what
// the runs wrote into it when the benchmark ends.
std::string g_ScriptFolder;
void RemoveScriptFolder() {
  if (g_ScriptFolder.empty()) return;
  for (const char* name : {"/Bin/empty.bin", "/empty.zav"}) unlink((g_ScriptFolder + name).c_str());
  rmdir((g_ScriptFolder + "/Bin").c_str());
  rmdir(g_ScriptFolder.c_str());
}
// A script whose main does nothing, in a fresh folder; empty when it
// cannot be written.
std::string EmptyScript() {
  char folder[] = "/tmp/zav_startup_XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  g_ScriptFolder = folder;
  std::atexit(RemoveScriptFolder);
  const std::string path = g_ScriptFolder + "/empty.zav";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return {};
  const bool written = std::fputs("void main()\n{\n}\n", f) >= 0;
  return std::fclose(f) == 0 && written ? path : std::string();
}

// The time of a start and its page faults are taken on direct starts, the
// peak on one traced run.
void StartUp(benchmark::State& state, std::vector<std::string> args) {
  long failed = 0;
  long faults = 0;
  for (auto _ : state) failed |= RunQuietly(args, &faults) < 0 ? 1 : 0;
  if (failed != 0) state.SkipWithError("cannot start the program");
  state.counters["peak_KiB"] = static_cast<double>(PeakKiB(args));
  state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// ---- The ratio table ----------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // row/case/who, then whatever the library appends.
      const std::string name = r.benchmark_name();
      const size_t a = name.find('/');
      const size_t b = name.find('/', a + 1);
      const size_t c = name.find('/', b + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string key = name.substr(0, b);
      const std::string who = name.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
      bool memory = false;
      for (const char* counter : {"MiB", "peak_KiB", "faults"}) {
        auto it = r.counters.find(counter);
        if (it == r.counters.end()) continue;
        results_[key + " " + counter][who] = it->second;
        memory = true;
      }
      if (!memory || key.rfind("startup", 0) == 0) results_[key][who] = r.GetAdjustedRealTime();
    }
  }
  void Ratios() const {
    std::printf("\nratios ours / peer (time, or resident memory or page faults for those rows)\n");
    for (const auto& [key, row] : results_) {
      auto ours = row.find("zav");
      if (ours == row.end()) continue;
      std::printf("%-28s", key.c_str());
      for (const auto& [who, value] : row) {
        if (who == "zav" || value <= 0) continue;
        std::printf("  %s %.2f", who.c_str(), ours->second / value);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> results_;
};

void Register(const std::vector<Peer>& peers) {
  using benchmark::RegisterBenchmark;
  for (int64_t size : {16, 64, 256, 4096}) {
    const std::string row = "chunk_pair/" + std::to_string(size);
    RegisterBenchmark((row + "/zav").c_str(), ChunkPair, size);
    for (const Peer& p : peers) RegisterBenchmark((row + "/" + p.name).c_str(), PeerPair, p, size);
  }
  RegisterBenchmark("chunk_written/4096/zav", ChunkPairWritten, 4096);
  for (const Peer& p : peers) RegisterBenchmark(("chunk_written/4096/" + p.name).c_str(), PeerPairWritten, p, 4096);
  RegisterBenchmark("chunk_live64/8threads/zav", ChunkLive)->Threads(8)->UseRealTime();
  for (const Peer& p : peers)
    RegisterBenchmark(("chunk_live64/8threads/" + p.name).c_str(), PeerLive, p)->Threads(8)->UseRealTime();
  RegisterHandoffRow("chunk_handoff/64", peers, ChunkMake, ChunkDrop);
  RegisterBenchmark("chunk_realloc/16to1024/zav", ChunkRealloc);
  for (const Peer& p : peers) RegisterBenchmark(("chunk_realloc/16to1024/" + p.name).c_str(), PeerRealloc, p);

  for (uint64_t length : {0, 16, 256}) {
    const std::string row = "string_assign/" + std::to_string(length);
    RegisterBenchmark((row + "/zav").c_str(), StringAssign, length);
    for (const Peer& p : peers) RegisterBenchmark((row + "/" + p.name).c_str(), PeerAssign, p, length);
  }
  for (uint64_t length : {1, 16}) {
    const std::string row = "string_append/" + std::to_string(length);
    RegisterBenchmark((row + "/zav").c_str(), StringAppend, length);
    RegisterBenchmark((row + "/std_string").c_str(), StdAppend, length);
  }

  RegisterBenchmark("s_pair/4096/zav", SPair, 4096);
  for (const Peer& p : peers) RegisterBenchmark(("s_pair/4096/" + p.name).c_str(), PeerPair, p, 4096);
  RegisterBenchmark("s_written/4096/zav", SPairWritten, 4096);
  for (const Peer& p : peers) RegisterBenchmark(("s_written/4096/" + p.name).c_str(), PeerPairWritten, p, 4096);
  RegisterHandoffRow("s_handoff/64", peers, SMake, SDrop);
  RegisterBenchmark("s_resident/1e6x32/zav", Resident, std::string("zav"))->Iterations(1);
  for (const Peer& p : peers)
    RegisterBenchmark(("s_resident/1e6x32/" + p.name).c_str(), Resident, p.name)->Iterations(1);

  RegisterBenchmark("startup/version/zav", StartUp, std::vector<std::string>{ZAV_BENCH_ZAV, "-v"})
      ->UseRealTime()
      ->Iterations(200);
  // A warm empty script: its image is in the folder's Bin/ already (the
  // first run, before the timed ones, wrote it), so a start loads and runs
  // it without compiling.
  const std::string script = EmptyScript();
  if (!script.empty()) {
    RunQuietly({ZAV_BENCH_ZAV, script});
    RegisterBenchmark("startup/empty_script/zav", StartUp, std::vector<std::string>{ZAV_BENCH_ZAV, script})
        ->UseRealTime()
        ->Iterations(400);
  }
  if (access("/usr/bin/lua5.4", X_OK) == 0) {
    for (const char* row : {"startup/version/lua5.4", "startup/empty_script/lua5.4"}) {
      RegisterBenchmark(row, StartUp, std::vector<std::string>{"/usr/bin/lua5.4", "-e", ""})
          ->UseRealTime()
          ->Iterations(row[8] == 'v' ? 200 : 400);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Peer> peers = LoadPeers();
  if (argc == 2 && std::strncmp(argv[1], "--resident=", 11) == 0) return ResidentRun(argv[1] + 11, peers);
  bench::QuietExec();
  Register(peers);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratios();
  benchmark::Shutdown();
  return 0;
}
