// The zav executable: the C entry hands the arguments to the engine's own
// process entry, whose result is the exit code.
#include "driver/driver.h"

int main(int argc, char** argv) { return static_cast<int>(ProcessEntry(argc, argv)); }
