// Captures what code writes to a descriptor, for the tests of every folder.
// A failed system call on the way fails the test and leaves the descriptor
// as it was; it never leaves a reader waiting on a pipe that cannot end.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace zav_test {

// Everything that fn writes to descriptor fd while it runs. When the
// capture cannot be set up, the test fails and fn runs uncaptured.
inline std::string Capture(int fd, const std::function<void()>& fn) {
  auto uncaptured = [&](const char* step) {
    ADD_FAILURE() << "Capture(" << fd << "): " << step << " failed: " << std::strerror(errno);
    fn();
    return std::string();
  };
  int p[2];
  if (pipe(p) != 0) return uncaptured("pipe");
  const int saved = dup(fd);
  if (saved < 0 || dup2(p[1], fd) < 0) {
    const int e = errno;
    if (saved >= 0) close(saved);
    close(p[0]);
    close(p[1]);
    errno = e;
    return uncaptured(saved < 0 ? "dup" : "dup2");
  }
  close(p[1]);
  std::string out;
  std::thread reader;
  try {
    reader = std::thread([&] {
      char buf[4096];
      for (;;) {
        const ssize_t n = read(p[0], buf, sizeof buf);
        if (n > 0) {
          out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;
        }
      }
    });
  } catch (const std::system_error&) {
    dup2(saved, fd);
    close(saved);
    close(p[0]);
    return uncaptured("the reader thread");
  }
  fn();
  // Putting the descriptor back closes the pipe's last write end, which
  // ends the reader. Should that fail, closing the descriptor does it.
  if (dup2(saved, fd) < 0) {
    ADD_FAILURE() << "Capture(" << fd << "): dup2 back failed: " << std::strerror(errno);
    close(fd);
  }
  close(saved);
  reader.join();
  close(p[0]);
  return out;
}

// Standard output and standard error together (output first), as one text.
inline std::string CaptureBoth(const std::function<void()>& fn) {
  std::string err;
  std::string out = Capture(1, [&] { err = Capture(2, fn); });
  return out + err;
}

}  // namespace zav_test
