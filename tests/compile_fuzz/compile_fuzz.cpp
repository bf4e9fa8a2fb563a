// A deterministic mutation driver for the compiler: every script of the
// end-to-end cases is a seed, each round of a seed makes one mutant of it
// (bytes changed, tokens put in, pieces cut, doubled or moved), and the
// mutant is compiled only (zav -quiet -compile-only, the script and a list
// that names it) in a scratch folder of its own.
// A compile may succeed or refuse the script (the tree compile's status is
// 1 either way); it may not die of a signal, end with the status of a
// caught fault (70) or any status but 0 and 1, sit still (every thread
// asleep, no processor time used) for its wall-clock bound (60 s, or
// --wall), outlast its limit (600 s of wall-clock time in all, or --limit),
// report damaged memory or a sanitizer's finding (an ASan build of zav), or
// refuse without a message.
//
//   zav_compile_fuzz <zav> <case-folder> [--rounds N] [--from R] [--keep DIR]
//                    [--wall S] [--limit S] [--run]
//
// --run also runs each mutant that compiled (zav -quiet main.zav, in the
// scratch folder, without a network, its output looked at and dropped,
// within 10 processor seconds, 20 seconds sitting still and 120 seconds in
// all, or --limit when less): the run may not die of a signal, report a
// sanitizer's finding, or end with the status of a caught fault where the
// seed's own script, run the same way, ended with none. A run ended at a
// bound is named and counted as timed out, not as a failure: a mutant may
// wait for ever while it wakes now and then (a loop of short sleeps), which
// neither sits still nor spends its processor time.
// A run is slow and its outcome may hang on the machine, so the suite does
// not use it; it is for long runs by hand.
//
// The mutants of round r of a seed follow from the seed's file name and r
// alone, so a case added later adds its own mutants and changes no other.
// --rounds 0 runs rounds until it is stopped. A failing mutant is written
// to the keep folder (the working folder when none is given) as
// fuzz-failure-<case>-<round>.zav. The exit status is 1 when any failed.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Seed {
  std::string name;  // the case file's name without its folder
  std::string text;  // its main script
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The text of the case's "--- file main.zav" block (the first .zav file
// block when it has no main.zav).
std::string ScriptOfCase(const std::string& text) {
  std::string found, first;
  std::istringstream in(text);
  std::string line, block, name;
  bool inBlock = false;
  auto flush = [&] {
    if (!inBlock) return;
    if (name == "main.zav" && found.empty()) found = block;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zav") == 0 && first.empty()) first = block;
  };
  while (std::getline(in, line)) {
    if (line.rfind("--- ", 0) == 0) {
      flush();
      inBlock = line.rfind("--- file ", 0) == 0;
      name = inBlock ? line.substr(9) : "";
      if (name.size() > 3 && name.compare(name.size() - 3, 3, " -n") == 0) name.resize(name.size() - 3);
      block.clear();
      continue;
    }
    if (inBlock) block += line + "\n";
  }
  flush();
  return found.empty() ? first : found;
}

std::vector<Seed> SeedsOf(const std::string& folder) {
  std::vector<Seed> seeds;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return seeds;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < 6 || n.compare(n.size() - 5, 5, ".case") != 0) continue;
    std::string script = ScriptOfCase(ReadFile(folder + "/" + n));
    if (!script.empty()) seeds.push_back({n.substr(0, n.size() - 5), script});
  }
  closedir(d);
  std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
  return seeds;
}

// splitmix64: the generator of one mutant.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
};

uint64_t NameHash(const std::string& s) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// Words and marks the parser treats apart, and the shapes that once
// crashed it.
const char* const kTokens[] = {
    ";", ":", ".", ",", "{", "}", "(", ")", "[", "]", "+", "-", "*", "/", "=", "==", "!", "&", "->", "::",
    "\"", "'", "\\", "#", "?", "0", "1", ".3", "8.", "2.[1].", "\";\":", "{8.:}", "\xa3", "[0]", "[i]",
    "new ", "class ", "C ", "void f(){", "if (", "for (", "while (", "do ", "try ", "catch ", "return ",
    "int ", "string ", "variant ", "double ", "QWORD ", "BYTE ", "i+", "i+)", "goto ", "case ", "switch (",
    "#include \"", "#define ", "#if ", "#endif\n", "asm ", "native_only_flag", "\n", " ", "/*", "*/", "//",
};
constexpr uint64_t kTokenCount = sizeof kTokens / sizeof kTokens[0];

std::string Mutant(const std::vector<Seed>& seeds, size_t which, uint64_t round) {
  Random r{NameHash(seeds[which].name) ^ (round * 0xD1B54A32D192ED03ull)};
  std::string t = seeds[which].text;
  const uint64_t steps = 1 + r.Below(4);
  for (uint64_t k = 0; k < steps; ++k) {
    const uint64_t at = r.Below(t.size() + 1);
    switch (r.Below(7)) {
      case 0:  // one byte changed
        if (!t.empty()) t[r.Below(t.size())] = static_cast<char>(r.Below(256));
        break;
      case 1:
      case 2:  // a token put in
        t.insert(at, kTokens[r.Below(kTokenCount)]);
        break;
      case 3:  // a piece cut
        t.erase(at, 1 + r.Below(16));
        break;
      case 4: {  // a piece doubled
        const uint64_t n = 1 + r.Below(32);
        t.insert(at, t.substr(at, n));
        break;
      }
      case 5: {  // a piece moved elsewhere
        const std::string piece = t.substr(at, 1 + r.Below(24));
        t.erase(at, piece.size());
        t.insert(r.Below(t.size() + 1), piece);
        break;
      }
      default:  // the rest cut off
        t.resize(at);
        break;
    }
  }
  return t;
}

struct Outcome {
  int status = -1;  // exit status, or -1
  int signal = 0;
  bool late = false;  // killed when it had sat still for its wall-clock bound
  bool overdue = false;  // killed at its wall-clock limit
  std::string waiting;  // when late: where it waited (its state and kernel wait channel)
  std::string out, err;
};

// The bounds of one run of zav: processor seconds (a loop), wall-clock
// seconds that the run may sit still (a wait that never ends: every thread
// asleep and no processor time used; a loaded machine keeps a run waiting
// for a processor or the disk, which is not sitting still, so the bound
// holds at any load), wall-clock seconds that it may take in all (far
// above what any run takes on a loaded machine), and whether it runs
// without a network.
struct Bounds {
  int cpu = 30;
  int wall = 60;
  int limit = 600;
  bool noNetwork = false;
};

// Adds what the threads of the process and of the processes it started
// show: whether one is running or waiting for a processor (R) or for the
// disk (D), and their processor time.
void LookAt(pid_t pid, bool* moving, uint64_t* total, int depth) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + e->d_name;
    const std::string stat = ReadFile(task + "/stat");
    // pid (comm) state ppid ...: utime and stime are the 14th and 15th
    // fields; the name may hold spaces, so they are counted after its ')'.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 1));
      std::string state, skip;
      fields >> state;
      if (state == "R" || state == "D") *moving = true;
      for (int i = 0; i < 10; ++i) fields >> skip;
      uint64_t utime = 0, stime = 0;
      fields >> utime >> stime;
      *total += utime + stime;
    }
    if (depth < 8) {
      std::istringstream children(ReadFile(task + "/children"));
      for (pid_t child = 0; children >> child;) LookAt(child, moving, total, depth + 1);
    }
  }
  closedir(d);
}

// Whether the run moved since the last look: a thread of it (or of a
// process it started) is running, waiting for a processor or for the
// disk, or they used processor time. `ticks` keeps that time between looks.
bool Moving(pid_t pid, uint64_t* ticks) {
  bool moving = false;
  uint64_t total = 0;
  LookAt(pid, &moving, &total, 0);
  if (total != *ticks) moving = true;
  *ticks = total;
  return moving;
}

// zav with the arguments in the folder, with the case runner's environment
// rules (no ZAV_ variables), the standard input empty and the bounds. The
// run is its own process group, so that the end of the wall-clock bound
// ends what it started too.
Outcome Launch(const std::string& zav, const std::vector<std::string>& args, const std::string& folder,
               const Bounds& bounds) {
  Outcome o;
  const std::string outPath = folder + "/stdout", errPath = folder + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (bounds.noNetwork && unshare(CLONE_NEWNET) != 0) _exit(124);
    if (chdir(folder.c_str()) != 0) _exit(125);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(125);
    dup2(out, 1);
    dup2(err, 2);
    const int none = open("/dev/null", O_RDONLY);
    if (none >= 0) dup2(none, 0);
    rlimit cpu{static_cast<rlim_t>(bounds.cpu), static_cast<rlim_t>(bounds.cpu + 1)};
    setrlimit(RLIMIT_CPU, &cpu);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "ZAV_", 4) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{zav};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execve(zav.c_str(), argv.data(), envp.data());
    _exit(126);
  }
  if (pid < 0) return o;
  setpgid(pid, pid);
  int status = 0;
  // The run is waited for without being reaped, so that its id (and its
  // group's) stays its own until what it left behind is ended too. Its
  // threads are looked at every half second; the bound counts only the
  // time since they were last seen moving.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point still = start, look = still;
  uint64_t ticks = 0;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return o;
    if (info.si_pid == pid) break;
    const Clock::time_point now = Clock::now();
    if (now - look >= std::chrono::milliseconds(500)) {
      look = now;
      if (Moving(pid, &ticks)) still = now;
    }
    if (now - still >= std::chrono::seconds(bounds.wall)) {
      o.late = true;
      const std::string proc = "/proc/" + std::to_string(pid) + "/";
      std::istringstream state(ReadFile(proc + "status"));
      for (std::string line; std::getline(state, line);) {
        if (line.rfind("State:", 0) == 0) o.waiting = line;
      }
      o.waiting += ", wchan " + ReadFile(proc + "wchan");
      break;
    }
    if (now - start >= std::chrono::seconds(bounds.limit)) {
      o.overdue = true;
      break;
    }
    usleep(2000);
  }
  kill(-pid, SIGKILL);
  if (waitpid(pid, &status, 0) != pid) return o;
  if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status) && !o.late && !o.overdue) o.signal = WTERMSIG(status);
  o.out = ReadFile(outPath);
  o.err = ReadFile(errPath);
  return o;
}

// zav -quiet -compile-only list main.zav in the folder.
Outcome Compile(const std::string& zav, const std::string& folder, const Bounds& bounds) {
  std::ofstream(folder + "/list") << "main.zav\n";
  return Launch(zav, {"-quiet", "-compile-only", "list", "main.zav"}, folder, bounds);
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// The lines a compile prints whatever its outcome.
bool IsFrameLine(const std::string& line) {
  static const char* const kFrames[] = {"Compilation started", "Compilation finished", "Syntax phase:",
                                        "Compilation phase:", "Time summary:", "The programm performed exit",
                                        "Compilation unsuccesful", "[bin-mode]", "[compile-only]",
                                        "Corvane compiler", "FIX: "};
  if (line.empty() || line == "\r") return true;
  for (const char* f : kFrames) {
    if (line.rfind(f, 0) == 0) return true;
  }
  return false;
}

bool HasMessage(const Outcome& o) {
  for (const std::string* s : {&o.out, &o.err}) {
    std::istringstream in(*s);
    std::string line;
    while (std::getline(in, line)) {
      if (!IsFrameLine(line)) return true;
    }
  }
  return false;
}

// The tree compile reports each script it could not compile (by its name
// or its whole path).
bool Refused(const Outcome& o) {
  std::istringstream in(o.out);
  std::string line;
  const std::string failed = "[compile-only] FAILED ", name = "main.zav";
  while (std::getline(in, line)) {
    if (line.rfind(failed, 0) == 0 && line.size() >= name.size() &&
        line.compare(line.size() - name.size(), name.size(), name) == 0) {
      return true;
    }
  }
  return false;
}

// What the sanitizers print when they find a fault (they end the run with
// status 1, which a refused compile gives too).
std::string SanitizerReport(const Outcome& o) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: ",
                           "UndefinedBehaviorSanitizer"}) {
    if (Contains(o.out, mark) || Contains(o.err, mark)) return std::string("reported \"") + mark + "\"";
  }
  return "";
}

// Why the outcome of a compile is a failure; empty when it is none.
std::string Verdict(const Outcome& o, const Bounds& bounds) {
  if (o.late) return "sat still for " + std::to_string(bounds.wall) + " s (" + o.waiting + ")";
  if (o.overdue) return "outlasted its limit of " + std::to_string(bounds.limit) + " s";
  if (o.signal != 0) return "killed by signal " + std::to_string(o.signal);
  if (o.status == 70) return "ended with the status of a caught fault (70)";
  if (o.status != 0 && o.status != 1) return "ended with status " + std::to_string(o.status);
  for (const char* mark : {"Caught SIG", "segv forensics", "DOUBLE_FREE", "Incorrect memory management",
                           "GUARD_OVERFLOW", "CH_OVERFLOW", "[PGMEM-FATAL]"}) {
    if (Contains(o.out, mark) || Contains(o.err, mark)) return std::string("reported \"") + mark + "\"";
  }
  if (const std::string found = SanitizerReport(o); !found.empty()) return found;
  if (Refused(o) && !HasMessage(o)) return "refused the script without a message";
  return "";
}

// Why the outcome of running a compiled mutant is a failure; empty when it
// is none. A script may end in a fault of its own (an index a mutation put
// out of range), so the status of a caught fault counts only where the
// seed's own script gave none; a run that outlasts its bounds (wall clock
// or processor time) counts as none (a mutant may loop for ever).
bool TimedOut(const Outcome& o) { return o.late || o.overdue || o.signal == SIGXCPU; }

std::string RunVerdict(const Outcome& o, bool seedFaulted) {
  if (TimedOut(o)) return "";
  if (o.signal != 0) return "killed by signal " + std::to_string(o.signal);
  if (o.status == 70 && !seedFaulted) return "ended with the status of a caught fault (70), its seed with none";
  return SanitizerReport(o);
}

// zav -quiet main.zav in the folder, without a network.
Outcome Run(const std::string& zav, const std::string& folder, const Bounds& compileBounds) {
  Bounds bounds = compileBounds;
  bounds.cpu = std::min(bounds.cpu, 10);
  bounds.wall = std::min(bounds.wall, 20);
  bounds.limit = std::min(bounds.limit, 120);
  bounds.noNetwork = true;
  return Launch(zav, {"-quiet", "main.zav"}, folder, bounds);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: zav_compile_fuzz <zav> <case-folder> [--rounds N] [--from R] [--keep DIR] [--wall S]"
                 " [--limit S] [--run]\n";
    return 2;
  }
  const std::string zav = std::filesystem::absolute(argv[1]).string();  // run from the scratch folder
  const std::string folder = argv[2];
  uint64_t rounds = 1, from = 0;
  std::string keep = ".";
  Bounds bounds;
  bool run = false;
  for (int i = 3; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--run") {
      run = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "compile_fuzz: " << flag << " needs a value\n";
      return 2;
    }
    if (flag == "--wall") {
      bounds.wall = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--limit") {
      bounds.limit = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--rounds") {
      rounds = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--from") {
      from = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--keep") {
      keep = argv[i + 1];
    } else {
      std::cerr << "compile_fuzz: unknown switch " << flag << "\n";
      return 2;
    }
  }
  const std::vector<Seed> seeds = SeedsOf(folder);
  if (seeds.empty()) {
    std::cerr << "compile_fuzz: no scripts in " << folder << "\n";
    return 2;
  }
  // The scratch folder lies in the working folder (the build tree when run
  // by the suite) and goes when the run ends.
  std::string scratch = std::filesystem::absolute("compile_fuzz_XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) {
    std::cerr << "compile_fuzz: no scratch folder\n";
    return 2;
  }
  // With --run: whether each seed's own script, run the same way, ended in
  // a caught fault (0 not yet known, 1 no, 2 yes).
  std::vector<int> seedFaulted(seeds.size(), 0);
  const std::string work = scratch + "/work";
  auto fresh = [&](const std::string& text) {
    RemoveTree(work);
    std::filesystem::create_directory(work);
    std::ofstream f(work + "/main.zav", std::ios::binary);
    f << text;
  };
  uint64_t inputs = 0, failures = 0, refused = 0, ran = 0, timedOut = 0;
  for (uint64_t round = from; rounds == 0 || round < from + rounds; ++round) {
    for (size_t s = 0; s < seeds.size(); ++s) {
      const std::string input = Mutant(seeds, s, round);
      fresh(input);
      Outcome o = Compile(zav, work, bounds);
      ++inputs;
      if (Refused(o)) ++refused;
      std::string why = Verdict(o, bounds);
      if (why.empty() && run && o.status == 0 && !Refused(o)) {
        if (seedFaulted[s] == 0) {
          fresh(seeds[s].text);
          seedFaulted[s] = Run(zav, work, bounds).status == 70 ? 2 : 1;
          fresh(input);
        }
        o = Run(zav, work, bounds);
        ++ran;
        if (TimedOut(o)) {
          ++timedOut;
          std::cout << "timed out: " << seeds[s].name << " round " << round << " when run\n";
        }
        why = RunVerdict(o, seedFaulted[s] == 2);
        if (!why.empty()) why = "when run: " + why;
      }
      if (why.empty()) continue;
      ++failures;
      const std::string kept = keep + "/fuzz-failure-" + seeds[s].name + "-" + std::to_string(round) + ".zav";
      std::ofstream(kept, std::ios::binary) << input;
      std::cout << "FAIL " << seeds[s].name << " round " << round << ": " << why << " (input kept as " << kept
                << ")\n--- stdout\n"
                << o.out.substr(0, 2000) << "--- stderr\n"
                << o.err.substr(0, 2000) << "---\n";
    }
    if (rounds == 0) std::cout << "round " << round << ": " << inputs << " inputs, " << failures << " failures\n";
  }
  RemoveTree(scratch);
  std::cout << inputs << " inputs compiled (" << refused << " refused";
  if (run) std::cout << ", " << ran << " run, " << timedOut << " of them timed out";
  std::cout << "), " << failures << " failures\n";
  return failures == 0 ? 0 : 1;
}
