#!/bin/sh
# Runs the unit binaries of an AArch64 build folder (configured with
# tools/aarch64-linux.cmake, the tests on) under qemu-user, each binary
# whole in one process, JOBS at a time (4 unless given), or only the named
# binaries:
#   sh tests/arm64/run_units.sh BUILD_DIR [JOBS [BINARY...]]
# What x86_64_units.txt lists for a binary is left out of its run (its
# sources are left out of the build already). Death tests run in a forked
# child (the "fast" style): qemu-user cannot start the binary again. Four
# exhaustive walks of asm_tests over the x86-64 tables are left out too:
# they take minutes under qemu and check nothing of the host (the x86-64
# suite runs them). store_tests runs only when named: its crash and
# power-loss walks take well over ten minutes under qemu.
# Each binary's output goes to BUILD_DIR/unit-logs/; a
# binary that fails has the end of its log printed, and the run ends 1.
set -eu
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
list="$(dirname "$script")/x86_64_units.txt"

# One binary (run_units.sh --one BINARY LOGS): its filter from the list,
# its run, one line of outcome; exits 1 when it failed.
if [ "${1:-}" = "--one" ]; then
  binary="$2"
  logs="$3"
  name="$(basename "$binary")"
  filter="$(awk -v b="$name" '($1 == "test" || $1 == "qemu") && $2 == b { printf "%s%s", sep, $3; sep = ":" }' "$list")"
  if [ "$name" = asm_tests ]; then
    slow="FormIndex.AssemblerInstructionsMatchTheChainWalk:FormIndex.WholeRequestsGiveTheFieldRoadsOutcomes"
    slow="$slow:FormIndex.RememberedChoicesGiveTheChainWalksOutcomes"
    slow="$slow:FormIndex.AnImmediateStoreWrittenStraightIsTheRequestsOwn"
    filter="${filter:+$filter:}$slow"
  fi
  set -- --gtest_death_test_style=fast
  if [ -n "$filter" ]; then set -- "$@" "--gtest_filter=-$filter"; fi
  status=0
  # The bound is for hangs: the slowest binary takes under a minute.
  (cd "$(dirname "$binary")" && timeout 900 qemu-aarch64-static -L / "$binary" "$@") >"$logs/$name.log" 2>&1 ||
    status=$?
  if [ "$status" -eq 0 ]; then
    echo "passed: $name"
    exit 0
  fi
  echo "FAILED: $name (exit $status)"
  grep -E '^\[  FAILED  \]|^qemu: ' "$logs/$name.log" | sed "s|^|  $name: |" || true
  tail -n 20 "$logs/$name.log" | sed "s|^|  $name: |"
  exit 1
fi

dir="$(cd "$1" && pwd)"
jobs="${2:-4}"
logs="$dir/unit-logs"
rm -rf "$logs"
mkdir -p "$logs"
if [ $# -gt 2 ]; then
  shift 2
  binaries="$(for name in "$@"; do echo "$dir/tests/$name"; done)"
else
  binaries="$(find "$dir/tests" -maxdepth 1 -name '*_tests' -type f -perm -u+x ! -name store_tests | sort)"
fi
if [ -z "$binaries" ]; then
  echo "no unit binaries in $dir/tests" >&2
  exit 1
fi
status=0
printf '%s\n' "$binaries" | xargs -P "$jobs" -I {} sh "$script" --one {} "$logs" || status=1
count="$(printf '%s\n' "$binaries" | wc -l)"
if [ "$status" -ne 0 ]; then
  echo "the AArch64 unit binaries: some of $count failed (logs in $logs)" >&2
  exit 1
fi
echo "the AArch64 unit binaries: all $count passed"
