#!/bin/sh
# Runs one test of the arm64 label: arm64_test.sh ENGINE WRAPPER COMMAND...
# ENGINE is the AArch64 zav, WRAPPER the script that runs it under qemu;
# COMMAND runs with the wrapper as its engine. Without qemu or the engine
# the test is skipped (exit 77) with the reason on the error stream.
engine="$1"
shift 2
if ! command -v qemu-aarch64-static >/dev/null 2>&1; then
  echo "skipped: qemu-aarch64-static is not installed (apt-get install qemu-user-static)" >&2
  exit 77
fi
if [ ! -x "$engine" ]; then
  if ! command -v aarch64-linux-gnu-g++ >/dev/null 2>&1; then
    echo "skipped: no AArch64 cross compiler (sh tools/build.sh arm64 installs it and builds $engine)" >&2
  else
    echo "skipped: $engine is not built (sh tools/build.sh arm64)" >&2
  fi
  exit 77
fi
exec "$@"
