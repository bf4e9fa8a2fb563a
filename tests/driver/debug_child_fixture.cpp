// A program for the native debugger's tests to run: argv[1] names what it
// does, and its exit code tells the test what it saw.
//   args        exits with argc, plus 10 when argv[2] is "two"
//   usr2, chld  raises the signal with a handler; 5 when the handler ran
//   trap        raises SIGTRAP with a handler; 4 when the handler did not run
//   kill        ends by SIGKILL
//   abort       aborts
//   null-call   calls through a null function pointer
#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace {

volatile sig_atomic_t g_handled = 0;

void Handler(int) { g_handled = 1; }

int RaiseHandled(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = Handler;
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  return g_handled;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* mode = argv[1];
  if (strcmp(mode, "args") == 0) return argc + (argc > 2 && strcmp(argv[2], "two") == 0 ? 10 : 0);
  if (strcmp(mode, "usr2") == 0) return RaiseHandled(SIGUSR2) != 0 ? 5 : 1;
  if (strcmp(mode, "chld") == 0) return RaiseHandled(SIGCHLD) != 0 ? 5 : 1;
  if (strcmp(mode, "trap") == 0) return RaiseHandled(SIGTRAP) != 0 ? 1 : 4;
  if (strcmp(mode, "kill") == 0) raise(SIGKILL);
  if (strcmp(mode, "abort") == 0) abort();
  if (strcmp(mode, "null-call") == 0) {
    void (*volatile call)() = nullptr;
    call();
  }
  return 101;
}
