#!/bin/bash
# Installs what a fresh Debian machine lacks, builds the normal and the
# ASan+UBSan flavours and runs every test in both, compiles the Release build
# with GCC and with clang, then the mipsel cross build with its unit tests
# under emulation (scripts/cross.sh) and the fuzz targets (scripts/fuzz.sh).
# Needs root: the system tests run in their own network, mount and PID
# namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/install-deps.sh

jobs=$(nproc)
status=0
for flavour in normal asan; do
  dir=build/$flavour
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [[ $flavour == asan ]] && opts+=(-DROUTER_SANITIZE=ON)
  echo "=== $flavour: configure and build"
  cmake -S "$top" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  if [[ $flavour == normal ]]; then
    # Test discovery runs the test programs through the sandbox: where it
    # cannot run, its own line says why, rather than a discovery error.
    echo "=== sandbox check"
    "$dir/sandbox" true || exit 1
  fi
  echo "=== $flavour: tests"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest -j "$jobs" --output-on-failure --timeout 300) || status=1
done
# Release (-O3) warns where the other builds do not; compiled, not run.
# GCC's -O3 warnings also fire in the tests; clang builds the programs and
# libraries only, as a whole build of everything costs too much on 2 cores.
# compile_only DIR: every object file, but nothing linked, as nothing runs;
# and not the ThreadSanitizer copies of sources compiled here already.
compile_only() {
  local objects
  mapfile -t objects < <(ninja -C "$1" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' | grep -v '_tsan[_.]')
  ninja -C "$1" -j "$jobs" "${objects[@]}"
}
echo "=== Release build with gcc (compile only)"
cmake -S "$top" -B build/release-gcc -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
compile_only build/release-gcc || status=1
echo "=== Release build with clang, without the tests (compile only)"
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B build/release-clang -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DROUTER_TESTS=OFF >/dev/null
compile_only build/release-clang || status=1
echo "=== mipsel cross build, unit tests under qemu-user, sizes"
bash scripts/cross.sh || status=1
echo "=== fuzz targets"
bash scripts/fuzz.sh || status=1
exit $status
