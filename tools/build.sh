#!/bin/sh
# Builds the engine and either runs an example script or the whole test suite.
#   sh tools/build.sh run [script.zav]   build zav and its data folders, then run
#                                        the script (examples/hello.zav)
#   sh tools/build.sh test               build everything, then run every test
#                                        through CTest
#   sh tools/build.sh sanitize           build the sanitizer leg (build-asan,
#                                        ASan and UBSan) and run the tests
#                                        labelled "sanitize"; any finding fails
#   sh tools/build.sh arm64 [script.zav] cross-compile the AArch64 engine in
#                                        build-arm64 (no tests there, but the
#                                        two engines of the "packed" tests
#                                        that pack every body) and run
#                                        the script under qemu-aarch64-static
#                                        (examples/hello.zav)
#   sh tools/build.sh arm64units         cross-compile the unit tests for
#                                        AArch64 in build-arm64-units and run
#                                        each binary whole under qemu-user
#                                        (tests/arm64/run_units.sh)
# Missing Debian packages are installed first (needs root on a fresh machine).
set -eu
cd "$(dirname "$0")/.."

# Whether a Debian package is installed. Once the :arm64 copies of the
# libraries are in, a bare name such as libssl-dev names two packages and
# dpkg -s refuses it as ambiguous: the host architecture's one is asked then.
installed() {
  dpkg -s "$1" >/dev/null 2>&1 || dpkg -s "$1:$(dpkg --print-architecture)" >/dev/null 2>&1
}

# The AArch64 engine: Debian's cross compiler against the :arm64 development
# packages of the libraries the build finds (multiarch, under the root), run
# with qemu-user and the root as its library prefix.
# GoogleTest's :arm64 package is for the unit tests built for AArch64.
arm64_packages="g++-aarch64-linux-gnu qemu-user-static libmpfr-dev:arm64 libgmp-dev:arm64 libx11-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64 libpng-dev:arm64 libfreetype-dev:arm64 libargon2-dev:arm64 libgtest-dev:arm64"
# Installs the packages of the AArch64 builds that are missing; 2 when they
# cannot be had.
install_arm64() {
  missing=""
  for p in $arm64_packages; do
    installed "$p" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    echo "installing:$missing"
    dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64 || return 2
    apt-get update -qq || return 2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null || return 2
  fi
}
# Answers 2 when its packages cannot be had (the arm64 tests then skip and
# say why), 1 when it does not build.
build_arm64() {
  install_arm64 || return 2
  configure build-arm64 -DCMAKE_TOOLCHAIN_FILE=tools/aarch64-linux.cmake -DZAV_BUILD_TESTS=OFF \
    -DZAV_BUILD_BENCH=OFF || return 1
  cmake --build build-arm64 -j "$jobs" --target zav zav_fonts zav_packed_bodies zav_streamed_bodies || return 1
}

packages="g++ cmake ninja-build python3 libgtest-dev libbenchmark-dev libssl-dev libargon2-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev libjpeg-turbo-progs ccache llvm binutils libfreetype-dev fonts-roboto-unhinted fonts-dejavu-core libjemalloc-dev libmimalloc-dev libgoogle-perftools-dev libxbyak-dev libmpfr-dev libx11-dev xvfb libxtst-dev openssl qemu-user-static wine wine64 gcc-aarch64-linux-gnu libc6-dev-arm64-cross"
missing=""
for p in $packages; do
  installed "$p" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.ccache}"
# Paths in the cache are taken relative to the tree, so a fresh clone in
# another folder (as CI makes) reuses what earlier builds compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
jobs="${ZAV_JOBS:-$(nproc 2>/dev/null || echo 4)}"
# Configures a build folder that has no build files yet. A configure that
# failed before (a compiler not yet installed, say) leaves a cache whose
# empty entries the next one would keep, building without optimisation:
# such a cache is dropped first.
configure() {
  dir="$1"
  shift
  [ -f "$dir/build.ninja" ] && return 0
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
configure build

case "${1:-run}" in
  run)
    if [ $# -gt 0 ]; then shift; fi
    cmake --build build -j "$jobs" --target zav
    exec build/bin/zav "${1:-examples/hello.zav}"
    ;;
  test)
    cmake --build build -j "$jobs"
    # The arm64 leg's tests run the AArch64 engine under qemu: it is built
    # first, its cross compiler and :arm64 libraries installed where they
    # are missing (where that fails, those tests say why they skip). An
    # engine that does not build fails the run: its tests would otherwise
    # skip, or run the binary an earlier build left.
    arm64_status=0
    build_arm64 || arm64_status=$?
    if [ "$arm64_status" -eq 2 ]; then
      echo "the AArch64 engine's packages could not be installed: the arm64 tests skip" >&2
    elif [ "$arm64_status" -ne 0 ]; then
      echo "the AArch64 engine did not build" >&2
      exit 1
    fi
    exec ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  arm64)
    if [ $# -gt 0 ]; then shift; fi
    build_arm64
    exec qemu-aarch64-static -L / build-arm64/bin/zav "${1:-examples/hello.zav}"
    ;;
  arm64units)
    # The engine's own C++ on AArch64: the unit binaries, cross-compiled
    # with the tests on, each run whole under qemu-user leaving out what
    # tests/arm64/x86_64_units.txt lists with its reasons.
    install_arm64
    configure build-arm64-units -DCMAKE_TOOLCHAIN_FILE=tools/aarch64-linux.cmake -DZAV_BUILD_BENCH=OFF
    cmake --build build-arm64-units -j "$jobs"
    exec sh tests/arm64/run_units.sh build-arm64-units "$jobs"
    ;;
  sanitize)
    # The engine handles its own faults (a script's try catches them, the
    # fault report names the script's line), so the sanitizers leave those
    # signals to it. Leaks are not looked for: the engine keeps its heaps,
    # tables and caches for the process's life by design. Every other
    # finding ends the test that raised it; UBSan's accepted findings are
    # listed, each with its reason, in tools/sanitizer/ubsan.supp.
    export ASAN_OPTIONS="detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:allow_user_segv_handler=1:halt_on_error=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$(pwd)/tools/sanitizer/ubsan.supp"
    configure build-asan -DZAV_SANITIZE=ON -DZAV_BUILD_BENCH=OFF
    cmake --build build-asan -j "$jobs" --target zav_sanitize_suite
    # Left out: the tests that cap the address space so that an allocation
    # fails (ASan's shadow memory needs far more of it than any cap leaves),
    # and a death test that matches a run's whole error stream, to which
    # ASan adds its warning of the script's own stack.
    capped="ZavvAlloc.ARequestTheHeapCannotMeetFailsInsteadOfReturningNull|DbgeMergeFailures.NoMemoryForTheWorkTablesWritesNothing"
    capped="$capped|ForeignThunks.ARelocationTableThatCannotGrowEndsTheLink|PcrelImports.NoMemoryForTheNamelessSitesEndsTheLink"
    capped="$capped|VtableEntriesPhase.NoRoomForTheThunkRecordsFailsTheLink|VtableEntriesPhase.NoRoomForTheRecordsFailsTheLink"
    capped="$capped|FunctionTablesPhase.NoRoomForTheTablesFailsTheLink|UnresolvedImportsPhase.NoRoomForTheStubsFailsTheLink"
    capped="$capped|ElfWriter.CountsPastTheFileAskForNoMemory|ScriptServingTest.TheThreadListenerClosesAConnectionNoThreadCanServe"
    whole="ProcessMainDeathTest.WithAUiLoopTheScriptThreadEndsTheProcess"
    exec ctest --test-dir build-asan -L sanitize -E "^($capped|$whole)\$" --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: sh tools/build.sh run [script.zav] | test | sanitize | arm64 [script.zav] | arm64units" >&2
    exit 2
    ;;
esac
