// The fuzz target that runs the engine (zav_fuzz_engine): each input is
// written as files in a folder of the fuzzer's own and zav is started on
// them (its counters reach the fuzzer through ZAV_COV_FD, see
// coverage_counters.c), without address randomisation so that the same
// input takes the same paths. ZAV_FUZZ_TARGET picks the run:
//   compile  the input is main.zav, compiled only (zav -quiet -compile-only),
//            for the target ZAV_FUZZ_ARCH names (-arch, e.g. arm64) when set;
//   store    the input damages a good store file (ZAV_FUZZ_BASE) that the
//            script ZAV_FUZZ_SCRIPT opens as "db.ulm" and runs on: byte 0
//            with 0x80 set cuts the file to (byte 0 & 0x7F) pages, then
//            records of [page][offset low][offset high][length][bytes]
//            overwrite bytes of the pages that hold data;
//   query    the input is the text of a store statement block: the script
//            ZAV_FUZZ_SCRIPT runs with it in place of its line "@QUERY@"
//            (inside "corvane { }", after the script made its store
//            afresh), so the statements are parsed, planned and run on a
//            store that holds rows; an input with a brace, which would end
//            the block, is skipped;
//   asm      the input is the body of an inline-assembler block (tagged
//            ARM64 when ZAV_FUZZ_ARCH is arm64) inside a function of two
//            locals, a parameter and a global, compiled only (for the arch
//            as compile is), so every line reaches the assembler's operand
//            reader and its target's table; an input with a brace is
//            skipped.
// The engine is ZAV_FUZZ_ZAV, the folder a new one under ZAV_FUZZ_DIR.
// A run fails when zav dies of a signal, ends with the status of a caught
// fault (70) or any status but 0 and 1, prints a sanitizer's or the
// memory manager's report (a mark of one the input holds itself does not
// count: a compile error quotes the script's line), or sits: asleep in every thread once 30 s
// have gone (a run the machine's load holds back is runnable, not
// asleep, and its processor limit still ends a run that spins).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string g_target, g_dir, g_zav, g_arch, g_script, g_base;
std::vector<size_t> g_pages;  // the offsets of the base file's pages that hold data
constexpr size_t kPage = 4096;

// Whether every thread of the process sleeps: none is runnable ("R") or
// in a wait for the disk ("D"). A thread the machine's load keeps off the
// processor is runnable, and so is one that a sleeping thread waits for.
bool Asleep(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (d == nullptr) return false;
  bool asleep = true;
  for (const dirent* e = readdir(d); e != nullptr && asleep; e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the command's closing bracket: "pid (comm) S ...".
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    const char state = line[close + 2];
    asleep = state != 'R' && state != 'D';
  }
  closedir(d);
  return asleep;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const void* bytes, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

std::string Setting(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v != nullptr ? v : fallback;
}

// The damaged copy of the base store as db.ulm: only the pages that hold
// data are written, the rest of the file stays a hole.
void WriteDamagedStore(const uint8_t* data, size_t size) {
  std::string image(g_base.size(), '\0');
  for (size_t at : g_pages) image.replace(at, kPage, g_base, at, kPage);
  size_t cut = image.size();
  if (size > 0 && (data[0] & 0x80) != 0) cut = std::min(cut, static_cast<size_t>(data[0] & 0x7F) * kPage);
  for (size_t i = 1; i + 4 <= size && !g_pages.empty();) {
    const size_t at = g_pages[data[i] % g_pages.size()] + ((data[i + 1] | (data[i + 2] << 8)) & (kPage - 1));
    const size_t length = data[i + 3] % 16 + 1;
    i += 4;
    for (size_t k = 0; k < length && i < size && at + k < image.size(); ++k, ++i) image[at + k] = static_cast<char>(data[i]);
  }
  const int fd = open((g_dir + "/db.ulm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(cut)) != 0) abort();
  for (size_t at : g_pages) {
    if (at < cut && pwrite(fd, image.data() + at, std::min(kPage, cut - at), static_cast<off_t>(at)) < 0) abort();
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_target = Setting("ZAV_FUZZ_TARGET", "compile");
  g_zav = Setting("ZAV_FUZZ_ZAV", "zav");
  g_arch = Setting("ZAV_FUZZ_ARCH", "");
  g_dir = Setting("ZAV_FUZZ_DIR", "/tmp") + "/zav-fuzz-" + std::to_string(getpid());
  mkdir(g_dir.c_str(), 0700);
  if (g_target == "query") g_script = ReadFile(Setting("ZAV_FUZZ_SCRIPT", ""));
  if (g_target == "store") {
    g_base = ReadFile(Setting("ZAV_FUZZ_BASE", ""));
    g_script = ReadFile(Setting("ZAV_FUZZ_SCRIPT", ""));
    for (size_t at = 0; at < g_base.size(); at += kPage) {
      const auto page = g_base.begin() + static_cast<std::ptrdiff_t>(at);
      const auto end = g_base.begin() + static_cast<std::ptrdiff_t>(std::min(g_base.size(), at + kPage));
      if (std::any_of(page, end, [](char c) { return c != 0; })) g_pages.push_back(at);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (g_target == "store") {
    unlink((g_dir + "/store.log").c_str());
    WriteDamagedStore(data, size);
    WriteFile(g_dir + "/main.zav", g_script.data(), g_script.size());
    args = {"zav", "-quiet", "main.zav"};
  } else if (g_target == "query") {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t mark = g_script.find("@QUERY@");
    if (text.find_first_of("{}") != std::string::npos || mark == std::string::npos) return -1;
    for (const char* name : {"/db.ulm", "/db.log", "/store.log"}) unlink((g_dir + name).c_str());
    const std::string script = g_script.substr(0, mark) + text + g_script.substr(mark + 7);
    WriteFile(g_dir + "/main.zav", script.data(), script.size());
    args = {"zav", "-quiet", "main.zav"};
  } else {
    std::string script(reinterpret_cast<const char*>(data), size);
    if (g_target == "asm") {
      if (script.find_first_of("{}") != std::string::npos) return -1;
      const char* block = g_arch == "arm64" ? "asm(ARM64) {" : "asm {";
      script = std::string("int g;\nint F(int p)\n{\n   int x;\n   int y;\n   x = p;\n   ") + block + "\n" + script +
               "\n   }\n   return x + y + g;\n}\nF(1);\n";
    }
    WriteFile(g_dir + "/main.zav", script.data(), script.size());
    WriteFile(g_dir + "/list", "main.zav\n", 9);
    args = {"zav", "-quiet"};
    if (!g_arch.empty()) args.insert(args.end(), {"-arch", g_arch});
    args.insert(args.end(), {"-compile-only", "list", "main.zav"});
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(g_dir.c_str()) != 0) _exit(99);
    const int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    const rlimit cpu{10, 10};
    setrlimit(RLIMIT_CPU, &cpu);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    personality(ADDR_NO_RANDOMIZE);
    execv(g_zav.c_str(), argv.data());
    _exit(98);
  }
  int status = 0;
  bool late = false;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited > 30000 && Asleep(pid)) {
      late = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(1000);
  }
  kill(-pid, SIGKILL);
  const std::string out = ReadFile(g_dir + "/out"), err = ReadFile(g_dir + "/err");
  std::string why;
  if (late) {
    why = "sat for 30 s";
  } else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGXCPU) {
    why = "killed by signal " + std::to_string(WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1) {
    why = "ended with status " + std::to_string(WEXITSTATUS(status));
  }
  // A compile error quotes the script's line, so a mark the input itself
  // holds says nothing.
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const char* mark : {"ERROR: AddressSanitizer", "runtime error: ", "Caught SIG", "[PGMEM-FATAL]", "DOUBLE_FREE",
                           "Incorrect memory management", "GUARD_OVERFLOW", "CH_OVERFLOW"}) {
    if (why.empty() && input.find(mark) == std::string::npos &&
        (out.find(mark) != std::string::npos || err.find(mark) != std::string::npos))
      why = std::string("printed \"") + mark + "\"";
  }
  if (!why.empty()) {
    fprintf(stderr, "zav %s\n--- stdout\n%s\n--- stderr\n%s\n", why.c_str(), out.substr(0, 20000).c_str(),
            err.substr(0, 20000).c_str());
    abort();
  }
  return 0;
}
