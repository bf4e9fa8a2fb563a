// Runs the zav executable on one case file and compares what it did with
// what the case expects: standard output, the error stream, the exit code
// and files it wrote. Usage: zav_case_runner <zav> <case-file>.
//
// A case file is a list of header lines and blocks:
//
//   # a comment
//   exit: 2                 expected exit code (0 when absent)
//   cwd: sub                working directory below the scratch folder
//   cpu: 10                 processor seconds zav may use before it is
//                           killed (a guard for cases that once hung; it
//                           counts work done, not time waited)
//   nofile: 24              the most descriptors zav may have open
//                           (RLIMIT_NOFILE, soft and hard)
//   memory: 4096            the most address space zav may reserve, in
//                           MB (RLIMIT_AS, soft and hard): a run that
//                           meets the end of its memory
//   stderr: unordered       the error stream's lines are compared as a
//                           set with repeats, in any order (threads that
//                           each write their own lines)
//   runs: 2                 run zav that many times in the same folder,
//                           one after the other (a later run sees the
//                           files an earlier one wrote, a cached image
//                           among them); the streams hold every run's
//                           output in turn, and each run must exit with
//                           the expected code
//   --- args                one argument per line (an empty line is an
//                           empty argument)
//   --- args N              the arguments of run N alone (1 the first), in
//                           place of those of the plain args blocks
//   --- env                 NAME=VALUE lines added to the environment (each
//                           replacing an inherited variable of its name)
//   --- stdin               what zav reads on its standard input, through a
//                           pipe (without the block: /dev/null)
//   --- file NAME           a file made in the scratch folder before the run
//   --- stdout              expected standard output
//   --- stderr              expected error stream
//   --- expect-file NAME    expected contents of a file after the run
//
// A block runs to the next line that begins with "--- "; its text is its
// lines, each ended by "\n", unless the header line ends in " -n" (then the
// last line end is dropped). A header line that ends in " < PATH" takes the
// block's text from that file instead, byte for byte ("--- stdout < x.out",
// "--- file a.zav < ../a.zav"; a relative PATH starts at the case file's
// folder), and the block has no lines of its own. Absent stdout and stderr blocks expect empty
// streams. In every block "@TMP@" stands for the scratch folder (the
// working directory unless cwd says otherwise) and "@SRC@" for the folder of
// the case file, and "@FREE_PORT@" for a TCP port of 127.0.0.1 the kernel
// gave the runner: the runner keeps it bound (SO_REUSEADDR, never
// listening) until the case ends, so no other program is handed it, and
// zav may look whether it is free and listen on it (for a case whose listen
// must not fail; a case that binds a port itself goes on to the next one
// where its first is held). The run gets the runner's environment without its ZAV_
// variables, plus the case's own.
//
// What changes from run to run is masked in both streams before they are
// compared: the clock time of the compile lines ("Compilation started,
// 16:04:37" reads "Compilation started, @TIME@", and so does "finished"),
// the elapsed time after a phase label ("Syntax phase:0 sec,0 ms" reads
// "Syntax phase:@ELAPSED@") and the code address the executive prints
// ("MainCodeOff  @ADDR@"); in the fault reports every 0x address reads
// "0x@HEX@", a thread or process id (signed) "tid=@ID@" or "pid @ID@", the page
// count "PgAllocated: @N@" and a line of code bytes "@BYTES@"; the code
// address a thread-start report gives in decimal reads "Dw=@N@". The
// network server's start-up lines give the port a case listened on
// ("127.0.0.1:28411" reads "127.0.0.1:@PORT@", "port=28411" reads
// "port=@PORT@") and the handles of its handlers, which are addresses
// ("OnAccept=140052275839600" reads "OnAccept=@ADDR@"), and the TLS
// library's version in its banner ("[TLS] @OPENSSL@; key exchange
// groups: ..."). Files that a case
// expects are masked the same way.
//
// The network library's banner line is taken out of the error stream
// before it is compared (tests/plugin_banner.h), so a case's stderr block
// holds what the script and the engine wrote for it; so are the failed
// binds of a port another program held and the listener watchdog's
// reports, which only a busy machine causes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin_banner.h"

extern char** environ;

namespace {

struct Block {
  std::string kind;  // args, env, file, stdout, stderr, expect-file
  std::string name;
  std::string text;
  bool fromFile = false;  // the text came from the file its header names
};

struct Case {
  int exitCode = 0;
  std::string cwd;
  int cpuSeconds = 0;  // 0: no limit
  int descriptors = 0; // 0: the runner's own limit
  long memoryMb = 0;    // 0: no limit
  int runs = 1;
  bool unorderedErr = false;  // compare the error stream line by line in any order
  std::vector<Block> blocks;
};

std::string ReadFile(const std::string& path, bool* ok = nullptr) {
  std::ifstream f(path, std::ios::binary);
  if (ok != nullptr) *ok = static_cast<bool>(f);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool ParseCase(const std::string& text, const std::string& caseFolder, Case* c, std::string* error) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  Block* open = nullptr;
  bool dropLastEol = false;
  auto close = [&] {
    if (open != nullptr && dropLastEol && !open->fromFile && !open->text.empty()) open->text.pop_back();
    open = nullptr;
  };
  for (const std::string& line : lines) {
    if (line.rfind("--- ", 0) == 0) {
      close();
      std::string head = line.substr(4);
      dropLastEol = head.size() >= 3 && head.compare(head.size() - 3, 3, " -n") == 0;
      if (dropLastEol) head.resize(head.size() - 3);
      Block b;
      const size_t from = head.find(" < ");
      if (from != std::string::npos) {
        std::filesystem::path source = head.substr(from + 3);
        if (source.is_relative()) source = std::filesystem::path(caseFolder) / source;
        bool read = false;
        b.text = ReadFile(source.string(), &read);
        if (!read) {
          *error = "cannot read " + source.string() + " for: " + line;
          return false;
        }
        b.fromFile = true;
        head.resize(from);
      }
      const size_t space = head.find(' ');
      b.kind = head.substr(0, space);
      if (space != std::string::npos) b.name = head.substr(space + 1);
      if (b.kind != "args" && b.kind != "env" && b.kind != "file" && b.kind != "stdout" &&
          b.kind != "stderr" && b.kind != "expect-file" && b.kind != "stdin") {
        *error = "unknown block: " + line;
        return false;
      }
      c->blocks.push_back(b);
      open = &c->blocks.back();
      continue;
    }
    if (open != nullptr) {
      if (open->fromFile) {
        *error = "a block read from a file has no lines of its own: " + line;
        return false;
      }
      open->text += line + "\n";
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("exit: ", 0) == 0) {
      c->exitCode = std::atoi(line.c_str() + 6);
    } else if (line.rfind("cwd: ", 0) == 0) {
      c->cwd = line.substr(5);
    } else if (line.rfind("cpu: ", 0) == 0) {
      c->cpuSeconds = std::atoi(line.c_str() + 5);
    } else if (line.rfind("nofile: ", 0) == 0) {
      c->descriptors = std::atoi(line.c_str() + 8);
    } else if (line.rfind("memory: ", 0) == 0) {
      c->memoryMb = std::atol(line.c_str() + 8);
    } else if (line == "stderr: unordered") {
      c->unorderedErr = true;
    } else if (line.rfind("runs: ", 0) == 0) {
      c->runs = std::atoi(line.c_str() + 6);
      if (c->runs < 1) {
        *error = "runs must be 1 or more: " + line;
        return false;
      }
    } else {
      *error = "unknown header line: " + line;
      return false;
    }
  }
  close();
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> out = Lines(text);
  std::sort(out.begin(), out.end());
  return out;
}

// The run-to-run words of a stream, masked (see the top). The scratch
// folder's path is set aside first: its random name may hold what reads as
// a 0x address ("zav_case_gl80xD") and would be masked into another path.
std::string Mask(const std::string& text, const std::string& scratchPath) {
  static const std::string kAside = "\x01scratch\x01";
  static const std::regex clock("(Compilation (started|finished), )[0-9]{2,}:[0-9]{2,}:[0-9]{2,}");
  static const std::regex elapsed("((phase|summary):)([0-9]+ (hr|min), )*[0-9]+ sec,[0-9]+ ms");
  static const std::regex address("(MainCodeOff  )[0-9a-fA-F]+");
  std::string out = std::regex_replace(Replace(text, scratchPath, kAside), clock, "$1@TIME@");
  out = std::regex_replace(out, elapsed, "$1@ELAPSED@");
  out = std::regex_replace(out, address, "$1@ADDR@");
  // The fault reports: addresses, thread and process ids, the page count
  // and the code bytes after the faulting instruction.
  static const std::regex hex("0x[0-9a-fA-F]+");
  static const std::regex ids("\\b(tid|pid)([= ])-?[0-9]+");
  static const std::regex pages("(PgAllocated: )[0-9]+");
  static const std::regex bytes("([0-9a-fA-F]{2} )+");
  out = std::regex_replace(out, hex, "0x@HEX@");
  out = std::regex_replace(out, ids, "$1$2@ID@");
  out = std::regex_replace(out, pages, "$1@N@");
  static const std::regex codeWord("\\bDw=-?[0-9]+");
  out = std::regex_replace(out, codeWord, "Dw=@N@");
  static const std::regex port("(127\\.0\\.0\\.1:|\\bport=)[0-9]+");
  static const std::regex handle("\\b((On[A-Za-z]+|TListen)\\)?=)[1-9][0-9]{5,}");
  out = std::regex_replace(out, port, "$1@PORT@");
  out = std::regex_replace(out, handle, "$1@ADDR@");
  static const std::regex tlsBanner("(\\[TLS\\] )[^;\n]*(; key exchange groups: )");
  out = std::regex_replace(out, tlsBanner, "$1@OPENSSL@$2");
  std::string masked;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    masked += std::regex_match(line, bytes) ? std::string("@BYTES@") : line;
    if (!lines.eof()) masked += "\n";
  }
  return Replace(masked, kAside, scratchPath);
}

// What the server side writes only because of the machine it runs on: a
// port the case tried that another program held (the case goes on to the
// next one), and the listener watchdog's reports of a loop that a busy
// machine kept waiting for seconds.
std::string WithoutMachineNotes(const std::string& text) {
  static const std::regex failedBind(
      "(V_Server_ListenEx: OnEpollEvent from TListen=[0-9]+\nV_Server_ListenEx: OnEpollEventSlot=-?[0-9]+\n)?"
      "PrepareSocket: Adr='[^'\n]*' len=[0-9]+\nPrepareSocket: ip=[0-9]+ port=[0-9]+\n"
      "(\\[VN-BIND\\][^\n]*\n)+V_Server_ListenEx: bind/listen failed\n");
  static const std::regex watchdog("\\[VN-LISTEN-(STUCK|DEAF)\\][^\n]*\n");
  // AddressSanitizer's one warning of a run that leaves its first stack
  // (the driver runs the script on a stack of its own): the sanitizer leg's
  // build says it, no other.
  static const std::regex stackSwitch(
      "==[0-9]+==WARNING: ASan is ignoring requested __asan_handle_no_return[^\n]*\n"
      "False positive error reports may follow\n"
      "For details see https://github.com/google/sanitizers/issues/189\n");
  return std::regex_replace(std::regex_replace(std::regex_replace(text, failedBind, ""), watchdog, ""),
                            stackSwitch, "");
}

// The port "@FREE_PORT@" stands for: bound on 127.0.0.1 by a socket the
// runner keeps open to its end (zav does not inherit it), as text; empty
// where the kernel gave none.
std::string HeldPort() {
  static std::string text;
  if (!text.empty()) return text;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("held port");
    return text;
  }
  text = std::to_string(ntohs(a.sin_port));
  return text;
}

// Shows where two texts first differ.
void Report(const std::string& what, const std::string& want, const std::string& got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  std::cerr << what << " differs at byte " << i << "\n--- expected\n" << want << "\n--- got\n" << got << "\n---\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zav_case_runner <zav> <case-file>\n";
    return 2;
  }
  const std::string zav = std::filesystem::absolute(argv[1]).string();
  const std::string casePath = argv[2];
  bool ok = false;
  const std::string text = ReadFile(casePath, &ok);
  if (!ok) {
    std::cerr << "cannot read " << casePath << "\n";
    return 2;
  }
  Case c;
  std::string error;
  if (!ParseCase(text, std::filesystem::absolute(casePath).parent_path().string(), &c, &error)) {
    std::cerr << casePath << ": " << error << "\n";
    return 2;
  }

  // Each case's scratch folder lies in the build tree's own folder for them,
  // so a kept one (of a failing case) is found there and goes with the build.
  std::error_code made;
  std::filesystem::create_directories(ZAV_CASE_SCRATCH_ROOT, made);
  std::string scratchTemplate = std::string(ZAV_CASE_SCRATCH_ROOT) + "/zav_case_XXXXXX";
  if (mkdtemp(scratchTemplate.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::filesystem::path scratch = scratchTemplate;
  const std::filesystem::path work = scratch / "work";
  std::filesystem::create_directories(work);
  const std::string src = std::filesystem::absolute(casePath).parent_path().string();
  auto expand = [&](const std::string& s) {
    const std::string out = Replace(Replace(s, "@TMP@", work.string()), "@SRC@", src);
    return out.find("@FREE_PORT@") == std::string::npos ? out : Replace(out, "@FREE_PORT@", HeldPort());
  };

  std::vector<std::string> args = {zav};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZAV_", 4) != 0) env.push_back(*e);
  }
  // The arguments of each run: those of its own block, else the plain ones.
  std::vector<std::vector<std::string>> runArgs(static_cast<size_t>(c.runs));
  std::vector<bool> ownArgs(static_cast<size_t>(c.runs), false);
  for (const Block& b : c.blocks) {
    if (b.kind == "args" && !b.name.empty()) {
      const int run = std::atoi(b.name.c_str());
      if (run < 1 || run > c.runs || std::to_string(run) != b.name) {
        std::cerr << "args " << b.name << ": no such run (runs: " << c.runs << ")\n";
        return 2;
      }
      ownArgs[static_cast<size_t>(run - 1)] = true;
      for (const std::string& line : Lines(b.text)) runArgs[static_cast<size_t>(run - 1)].push_back(expand(line));
    }
  }
  for (const Block& b : c.blocks) {
    if (b.kind == "args" && b.name.empty()) {
      for (const std::string& line : Lines(b.text)) args.push_back(expand(line));
    } else if (b.kind == "env") {
      for (const std::string& line : Lines(b.text)) {
        // A variable named here replaces the inherited one of that name.
        const std::string name = line.substr(0, line.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return !name.empty() && e.rfind(name, 0) == 0; });
        env.push_back(expand(line));
      }
    } else if (b.kind == "file") {
      const std::filesystem::path p = work / b.name;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << expand(b.text);
    }
  }
  const std::filesystem::path cwd = c.cwd.empty() ? work : work / c.cwd;
  std::filesystem::create_directories(cwd);
  const std::string outPath = (scratch / "stdout").string();
  const std::string errPath = (scratch / "stderr").string();

  const Block* input = nullptr;
  for (const Block& b : c.blocks) {
    if (b.kind == "stdin") input = &b;
  }
  // zav may end before it has read all of its input.
  signal(SIGPIPE, SIG_IGN);

  int failures = 0;
  for (int run = 0; run < c.runs; ++run) {
    // A later run adds to the streams of the earlier ones.
    const int keep = run == 0 ? O_TRUNC : O_APPEND;
    int feed[2] = {-1, -1};
    if (input != nullptr && pipe(feed) != 0) {
      std::perror("pipe");
      return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> av, ev;
      std::vector<std::string> words = args;
      if (ownArgs[static_cast<size_t>(run)]) {
        words.resize(1);  // the program
        words.insert(words.end(), runArgs[static_cast<size_t>(run)].begin(), runArgs[static_cast<size_t>(run)].end());
      }
      for (std::string& a : words) av.push_back(a.data());
      av.push_back(nullptr);
      for (std::string& e : env) ev.push_back(e.data());
      ev.push_back(nullptr);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | keep, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | keep, 0644);
      const int none = input != nullptr ? feed[0] : open("/dev/null", O_RDONLY);
      if (input != nullptr) close(feed[1]);
      // The runner's own standard error is still open here: say which step
      // failed, so a case that cannot start is told apart from zav's exit.
      const char* failed = out < 0 ? "open stdout" : err < 0 ? "open stderr" : none < 0 ? "open /dev/null" : nullptr;
      if (failed == nullptr && chdir(cwd.c_str()) != 0) failed = "chdir";
      if (failed != nullptr) {
        std::perror(failed);
        _exit(125);
      }
      dup2(none, 0);
      dup2(out, 1);
      dup2(err, 2);
      // zav starts with the three standard descriptors only, whatever the
      // runner inherited, so the descriptors it opens have one number.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      if (c.cpuSeconds > 0) {
        // Soft and hard limit alike: the kernel kills outright, a handler of
        // the engine's cannot catch it.
        const rlimit cpu = {static_cast<rlim_t>(c.cpuSeconds), static_cast<rlim_t>(c.cpuSeconds)};
        if (setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(124);
      }
      if (c.descriptors > 0) {
        const rlimit files = {static_cast<rlim_t>(c.descriptors), static_cast<rlim_t>(c.descriptors)};
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(124);
      }
      if (c.memoryMb > 0) {
        const rlim_t bytes = static_cast<rlim_t>(c.memoryMb) << 20;
        const rlimit space = {bytes, bytes};
        if (setrlimit(RLIMIT_AS, &space) != 0) _exit(124);
      }
      execve(av[0], av.data(), ev.data());
      _exit(126);
    }
    if (input != nullptr) {
      close(feed[0]);
      const std::string fed = expand(input->text);
      for (size_t at = 0; at < fed.size();) {
        const ssize_t n = write(feed[1], fed.data() + at, fed.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(feed[1]);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
      std::perror("fork/wait");
      return 2;
    }
    const std::string which = c.runs > 1 ? "run " + std::to_string(run + 1) + ": " : "";
    if (!WIFEXITED(status)) {
      std::cerr << which << "zav did not exit normally (status " << status << ")\n";
      ++failures;
    } else if (WEXITSTATUS(status) != c.exitCode) {
      std::cerr << which << "exit code " << WEXITSTATUS(status) << ", expected " << c.exitCode << "\n";
      ++failures;
    }
  }
  std::string wantOut, wantErr;
  for (const Block& b : c.blocks) {
    if (b.kind == "stdout") wantOut = expand(b.text);
    if (b.kind == "stderr") wantErr = expand(b.text);
  }
  const std::string gotOut = Mask(ReadFile(outPath), scratch.string()),
                    gotErr = Mask(WithoutMachineNotes(zav_test::WithoutPluginBanner(ReadFile(errPath))), scratch.string());
  if (gotOut != wantOut) {
    Report("standard output", wantOut, gotOut);
    ++failures;
  }
  if (c.unorderedErr ? SortedLines(gotErr) != SortedLines(wantErr) : gotErr != wantErr) {
    Report("error stream", wantErr, gotErr);
    ++failures;
  }
  for (const Block& b : c.blocks) {
    if (b.kind != "expect-file") continue;
    bool present = false;
    // A file that captured zav's standard output holds the same run-to-run
    // words as the stream.
    const std::string got = Mask(ReadFile((work / b.name).string(), &present), scratch.string());
    const std::string want = expand(b.text);
    if (!present) {
      std::cerr << "file " << b.name << " was not written\n";
      ++failures;
    } else if (got != want) {
      Report("file " + b.name, want, got);
      ++failures;
    }
  }
  if (failures == 0) {
    std::filesystem::remove_all(scratch);
  } else {
    std::cerr << "scratch folder kept: " << scratch << "\n";
  }
  return failures == 0 ? 0 : 1;
}
