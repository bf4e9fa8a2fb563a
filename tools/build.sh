#!/bin/sh
# Builds the engine and either runs an example script or the whole test suite.
#   sh tools/build.sh run [script.zav]   build zav and its data folders, then run
#                                        the script (examples/hello.zav)
#   sh tools/build.sh test               build everything, then run every test
#                                        through CTest
# Missing Debian packages are installed first (needs root on a fresh machine).
set -eu
cd "$(dirname "$0")/.."

packages="g++ cmake ninja-build libgtest-dev libbenchmark-dev libssl-dev libargon2-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev libjpeg-turbo-progs ccache llvm binutils libfreetype-dev fonts-roboto-unhinted fonts-dejavu-core libjemalloc-dev libmimalloc-dev libgoogle-perftools-dev libxbyak-dev libmpfr-dev libx11-dev xvfb libxtst-dev openssl qemu-user-static wine64 gcc-aarch64-linux-gnu libc6-dev-arm64-cross"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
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
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

case "${1:-run}" in
  run)
    if [ $# -gt 0 ]; then shift; fi
    cmake --build build -j "$jobs" --target zav
    exec build/bin/zav "${1:-examples/hello.zav}"
    ;;
  test)
    cmake --build build -j "$jobs"
    exec ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: sh tools/build.sh run [script.zav] | test" >&2
    exit 2
    ;;
esac
