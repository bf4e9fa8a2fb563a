// Helpers of the text tests: capturing standard output, pipes, scratch
// folders and script values.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "text/text.h"

namespace zav_test {

// Routes standard output of the printf family to text while alive.
struct CaptureStdout {
  std::string& text;
  CaptureStdout() : text(Buffer()) {
    text.clear();
    StdoutHook = &Append;
  }
  ~CaptureStdout() { Stop(); }
  void Stop() { StdoutHook = nullptr; }
  static std::string& Buffer() {
    static std::string buffer;
    return buffer;
  }
  static void Append(uint64_t, const char* t, uint64_t n) {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    Buffer().append(t, n);
  }
};

// A pipe; ReadAll closes the write end and reads to the end.
struct Pipe {
  int read_fd = -1;
  int write_fd = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_fd = fds[0];
      write_fd = fds[1];
    }
  }
  ~Pipe() {
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
  }
  std::string ReadAll() {
    if (write_fd >= 0) close(write_fd);
    write_fd = -1;
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = read(read_fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// A fresh folder under the temporary directory, removed with its contents.
struct TempDir {
  std::string path;
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/zav_text_XXXXXX";
    char* made = mkdtemp(templ.data());
    path = made != nullptr ? made : "/tmp";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
  }
  close(fd);
}

inline std::string ReadWhole(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

inline bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A script string variable: {length, text pointer}.
struct StrVar {
  uint64_t len;
  uint64_t text;
  explicit StrVar(const char* t)
      : len(t != nullptr ? std::strlen(t) : 0), text(reinterpret_cast<uint64_t>(t)) {}
};

}  // namespace zav_test
