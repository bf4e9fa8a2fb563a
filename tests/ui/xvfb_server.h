// A virtual X server for the tests of one process: Xvfb picks a free
// display number, and the server lives until the process ends.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace zav_test {

inline bool HaveXvfb() { return access("/usr/bin/Xvfb", X_OK) == 0; }

// One server for the process, started by the first test that needs it.
inline std::string StartServer() {
  // The server lives as long as this process: a shell runs it and ends it
  // when its standard input (our pipe) closes, which happens when the
  // process exits. Ending it earlier would break the UI thread's
  // connection, which Xlib answers by ending the process.
  int number_pipe[2], life_pipe[2];
  if (pipe(number_pipe) != 0 || pipe(life_pipe) != 0) return "";
  const std::string script = "/usr/bin/Xvfb -displayfd " + std::to_string(number_pipe[1]) +
                             " -screen 0 640x480x24 -nolisten tcp </dev/null >/dev/null 2>&1 & x=$!; "
                             "cat >/dev/null; kill $x; wait $x";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, life_pipe[0], 0);
  posix_spawn_file_actions_addclose(&actions, life_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, number_pipe[0]);
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t shell = 0;
  const int spawned = posix_spawn(&shell, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(life_pipe[0]);
  fcntl(life_pipe[1], F_SETFD, FD_CLOEXEC);  // held open until the process ends
  close(number_pipe[1]);
  std::string number;
  char c = 0;
  while (spawned == 0 && read(number_pipe[0], &c, 1) == 1 && c != '\n') number += c;
  close(number_pipe[0]);
  return number.empty() ? "" : ":" + number;
}

inline const std::string& Server() {
  static const std::string display = StartServer();
  return display;
}

}  // namespace zav_test
