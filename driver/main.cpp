// The zav executable. Until the driver is in place it only says what it
// cannot do yet.
#include "platform/platform.h"

int main(int argc, char** argv) {
  const char* script = argc > 1 ? argv[1] : "(none)";
  platform_eprintf("zav: this build cannot run scripts yet (script: %s)\n", script);
  return 0;
}
