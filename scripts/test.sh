#!/bin/bash
# Installs what a fresh Debian machine lacks, then builds and tests:
#   normal  GCC, Release (-O3, so its warnings fail here as in a user's
#           Release build), every test, the ThreadSanitizer copies included;
#   asan    clang, ASan+UBSan, the product code with the fuzzer's coverage
#           instrumentation, every test and the fuzz targets, which run
#           last (scripts/fuzz.sh);
#   clang   Release, the programs and libraries, compiled only;
#   cross   mipsel, its unit tests under qemu-user and the -Os sizes
#           (scripts/cross.sh).
# Tests wait on sockets, timers and peers much of the time: twice as many
# run side by side as there are cores (those that load the machine count
# as more than all of them, tests/CMakeLists.txt), and from the start the
# other flavours' builds are compiled one after another beside the normal
# build and its tests at idle priority: they take only the time those
# leave. Each stage's time is printed as
# it ends, and all of them at the end.
# Needs root: the system tests run in their own network, mount and PID
# namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

jobs=$(nproc)
status=0
mkdir -p build

# timed NAME COMMAND...: runs COMMAND and prints how long it took.
declare -a stage_times
stage_time() {
  stage_times+=("$(printf '%-34s %5d s' "$1" "$2")")
  echo "=== time: $1: $2 s"
}
timed() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  stage_time "$name" $((SECONDS - start))
  return $rc
}

# later NAME [--after OTHER] COMMAND...: runs COMMAND (a function too) in
# the background at idle priority, its output into build/NAME.log, once the
# later command OTHER has ended (one idle build at a time finishes sooner
# than several sharing what the tests leave); done_later NAME waits for it,
# prints the log and its time and returns its status. Once the command
# waits for it, the build runs at normal priority: on a machine kept busy
# by other work an idle-priority build would get almost no time at all.
declare -A pids
rm -f build/*.time
later() {
  local name=$1 after=""
  shift
  if [[ $1 == --after ]]; then
    after=$2
    shift 2
  fi
  (
    chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    [[ -z $after ]] || while [[ ! -f build/$after.time ]]; do sleep 2; done
    start=$SECONDS rc=0
    "$@" || rc=$?
    echo $((SECONDS - start)) >"build/$name.time"
    exit $rc
  ) >"build/$name.log" 2>&1 &
  pids[$name]=$!
}
# promote PID: PID and every process below it back to normal priority;
# what they start from then on inherits it.
promote() {
  local child
  chrt -a -o -p 0 "$1" >/dev/null 2>&1 || true
  renice -n 0 -p "$1" >/dev/null 2>&1 || true
  for child in $(pgrep -P "$1"); do promote "$child"; done
}
done_later() {
  local rc=0
  promote "${pids[$1]}"
  wait "${pids[$1]}" || rc=$?
  cat "build/$1.log"
  stage_time "$1 build (beside other stages)" "$(cat "build/$1.time")"
  [[ $rc -eq 0 ]] || echo "=== $1 failed (exit $rc)"
  return $rc
}

# shellcheck disable=SC2317  # called through timed
# The sanitized flavour leaves out the cases labelled "load": what they
# measure (shares, times, CPU) is the product build's, and a sanitized
# daemon's slowdown would make them measure the sanitizer.
run_tests() {
  echo "=== $1: tests"
  local skip=()
  [[ $1 != asan ]] || skip=(-LE load)
  (cd "build/$1" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest -j "$((2 * jobs))" "${skip[@]}" --output-on-failure --timeout 300) || status=1
}

# compile_only DIR: every object file, but nothing linked, as nothing runs;
# and not the ThreadSanitizer copies of sources compiled here already.
# shellcheck disable=SC2317  # called from build_clang, which later runs
compile_only() {
  local objects
  mapfile -t objects < <(ninja -C "$1" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' | grep -v '_tsan[_.]')
  ninja -C "$1" -j "$jobs" "${objects[@]}"
}

# -O1 and line tables only: a sanitizer's report still names each frame's
# file and line, and the build takes a fifth less time than with -O2 -g.
asan_opt="-O1 -gline-tables-only"
# shellcheck disable=SC2317  # called through later
build_asan() {
  echo "=== asan (clang, with the fuzz targets): configure and build"
  CC=clang-14 CXX=clang++-14 cmake -S "$top" -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$asan_opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$asan_opt" \
    -DROUTER_FUZZ=ON >/dev/null
  cmake --build build/asan -j "$jobs"
}

# Release with clang: the programs and libraries (the asan flavour compiles
# the tests with clang already).
# shellcheck disable=SC2317  # called through later
build_clang() {
  echo "=== Release build with clang, without the tests (compile only)"
  CC=clang-14 CXX=clang++-14 cmake -S "$top" -B build/release-clang -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DROUTER_TESTS=OFF >/dev/null
  compile_only build/release-clang
}

# shellcheck disable=SC2317  # called through timed
build_normal() {
  echo "=== normal (GCC, Release): configure and build"
  cmake -S "$top" -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/normal -j "$jobs"
}
begin=$SECONDS
timed "install" bash scripts/install-deps.sh
# The other flavours' builds, one after another at idle priority: they take
# what the normal build's last links and the tests leave.
later asan build_asan
later clang --after asan build_clang
later cross --after clang bash scripts/cross.sh build
timed "normal build" build_normal
# Test discovery runs the test programs through the sandbox: where it
# cannot run, its own line says why, rather than a discovery error.
echo "=== sandbox check"
if ! build/normal/sandbox true; then
  for pid in "${pids[@]}"; do pkill -P "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  exit 1
fi

timed "normal tests" run_tests normal
asan_built=1
done_later asan || { status=1; asan_built=0; }

[[ $asan_built -eq 0 ]] || timed "asan tests" run_tests asan
done_later clang || status=1
if done_later cross; then
  timed "cross tests" bash scripts/cross.sh test || status=1
else
  status=1
fi
if [[ $asan_built -eq 1 ]]; then
  timed "fuzz" bash scripts/fuzz.sh build/asan || status=1
fi
echo "=== stage times (the builds marked beside ran beside the stage before them)"
printf '%s\n' "${stage_times[@]}"
printf '%-34s %5d s\n' "total" $((SECONDS - begin))
exit $status
