// The differential test: for each seed, a generated program is run as a
// ZAV script through zav and, as its C twin, through gcc -O0 -fwrapv; the
// two outputs must be the same.
//
//   zav_difftest --zav PATH [--seeds FIRST-LAST] [--keep DIR] [--print SEED]
//
// --seeds runs the seeds FIRST to LAST (1-20 by default); a seed whose
// outputs differ keeps its folder (the script, the C program and both
// outputs) under --keep (the system's temporary folder by default) and
// fails the run. --print SEED writes the seed's script to standard output.
// Without gcc the run is skipped (exit code 77).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "program_gen.h"

namespace {

constexpr int kSkipped = 77;

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Text in single quotes for the shell.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What the script printed: the lines after zav's compilation report.
std::string ProgramOutput(const std::string& text) {
  const std::string mark = "Time summary:";
  const size_t at = text.find(mark);
  if (at == std::string::npos) return text;
  const size_t eol = text.find('\n', at);
  return eol == std::string::npos ? std::string() : text.substr(eol + 1);
}

std::string FirstDifference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string x, y;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, x));
    const bool moreB = static_cast<bool>(std::getline(b, y));
    if (!moreA && !moreB) return "";
    if (!moreA || !moreB || x != y) {
      return "line " + std::to_string(line) + ": C \"" + (moreA ? x : "<end>") + "\", zav \"" +
             (moreB ? y : "<end>") + "\"";
    }
  }
}

struct Options {
  std::string zav;
  std::string keep;
  uint64_t first = 1;
  uint64_t last = 20;
  bool print = false;
};

bool ParseSeeds(const std::string& text, uint64_t* first, uint64_t* last) {
  const size_t dash = text.find('-');
  char* end = nullptr;
  *first = std::strtoull(text.c_str(), &end, 10);
  if (dash == std::string::npos) {
    *last = *first;
    return *end == 0;
  }
  *last = std::strtoull(text.c_str() + dash + 1, &end, 10);
  return *end == 0 && *first <= *last;
}

// Seconds a program of either twin may run before it counts as hung.
const std::string kRunBound = "300";

// The C twin's compile. The twins are made to compile, so a compile that
// fails with nothing on its error stream was the machine's (a compiler
// killed for memory on a loaded machine, a fork refused): it is tried
// again, up to three times in all. A compile that says why it failed is
// reported at once.
bool CompileTwin(const std::string& q, const std::string& dir) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Run("gcc -O0 -fwrapv -w -o " + q + "/twin " + q + "/twin.c 2>" + q + "/gcc.err") == 0) return true;
    if (!ReadFile(dir + "/gcc.err").empty()) return false;
  }
  return false;
}

// One seed: 0 the outputs agree, 1 they differ (the folder is kept).
int RunSeed(const Options& o, uint64_t seed) {
  const zav::difftest::ProgramTwins p = zav::difftest::GenerateProgram(seed);
  std::string dir = o.keep + "/zav_difftest_" + std::to_string(seed) + "_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::cerr << "seed " << seed << ": no folder under " << o.keep << "\n";
    return 1;
  }
  const std::string q = Quoted(dir);
  if (!WriteFile(dir + "/main.zav", p.zav) || !WriteFile(dir + "/twin.c", p.c)) {
    std::cerr << "seed " << seed << ": the programs could not be written into " << dir << "\n";
    return 1;
  }
  if (!CompileTwin(q, dir)) {
    std::cerr << "seed " << seed << ": the C twin does not compile (" << dir << "/gcc.err)\n";
    return 1;
  }
  // The time-outs only end a hang: a program compiles and runs in about a
  // second, and the bound holds for an engine under qemu on a loaded machine.
  const int cStatus = Run("cd " + q + " && timeout " + kRunBound + " ./twin >c.out 2>&1");
  const int zStatus = Run("cd " + q + " && ZAV_NO_NEGTEXT_LOG=1 ZAV_NO_DIVNEG=1 timeout " + kRunBound + " " +
                          Quoted(o.zav) + " -quiet main.zav >zav.out 2>zav.err");
  const std::string want = ReadFile(dir + "/c.out");
  const std::string got = ProgramOutput(ReadFile(dir + "/zav.out"));
  // Both end as finished runs, or both as runs that counted a run-time
  // error (exit code 1).
  if (cStatus == zStatus && (cStatus == 0 || cStatus == 1) && want == got) {
    (void)Run("rm -rf " + q);
    return 0;
  }
  std::cerr << "seed " << seed << " differs (" << dir << "): C exit " << cStatus << ", zav exit " << zStatus
            << "; " << FirstDifference(want, got) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const char* tmp = std::getenv("TMPDIR");
  o.keep = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--zav" && hasValue) {
      o.zav = argv[++i];
    } else if (a == "--keep" && hasValue) {
      o.keep = argv[++i];
    } else if (a == "--seeds" && hasValue) {
      if (!ParseSeeds(argv[++i], &o.first, &o.last)) {
        std::cerr << "--seeds takes FIRST-LAST\n";
        return 2;
      }
    } else if (a == "--print" && hasValue) {
      o.print = true;
      if (!ParseSeeds(argv[++i], &o.first, &o.last)) return 2;
    } else {
      std::cerr << "usage: zav_difftest --zav PATH [--seeds FIRST-LAST] [--keep DIR] [--print SEED]\n";
      return 2;
    }
  }
  if (o.print) {
    std::cout << zav::difftest::GenerateProgram(o.first).zav;
    return 0;
  }
  if (o.zav.empty()) {
    std::cerr << "--zav PATH is needed\n";
    return 2;
  }
  // The runs change into their folders.
  if (char* full = realpath(o.zav.c_str(), nullptr); full != nullptr) {
    o.zav = full;
    std::free(full);
  }
  if (Run("gcc --version >/dev/null 2>&1") != 0) {
    std::cout << "gcc is not installed: the differential test is skipped\n";
    return kSkipped;
  }
  // A folder that cannot take the seeds' folders is the caller's mistake, not
  // a difference of every seed.
  if (access(o.keep.c_str(), W_OK | X_OK) != 0) {
    std::cerr << "--keep " << o.keep << ": no folder that can be written\n";
    return 2;
  }
  int differing = 0;
  for (uint64_t seed = o.first; seed <= o.last; ++seed) differing += RunSeed(o, seed);
  std::cout << (o.last - o.first + 1) << " seeds, " << differing << " differ\n";
  return differing == 0 ? 0 : 1;
}
