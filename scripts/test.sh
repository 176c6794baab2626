#!/bin/bash
# Installs what a fresh Debian machine lacks, then builds and tests:
#   normal  GCC, Release (-O3, so its warnings fail here as in a user's
#           Release build), every test, the ThreadSanitizer copies included;
#   asan    clang, ASan+UBSan, the product code with the fuzzer's coverage
#           instrumentation, every test but the load cases, and the fuzz
#           targets (scripts/fuzz.sh);
#   clang   Release, the programs and libraries, compiled only;
#   cross   mipsel, its unit tests under qemu-user and the -Os sizes
#           (scripts/cross.sh).
# First the normal build's programs and the test programs of the cases
# that load the machine (target load_tests); those cases start at once,
# one at a time on a lane of their own (scripts/schedule.py), while the
# rest is built one flavour after another at nice 19, taking only
# what they leave. Each flavour's tests and the fuzz targets join the one
# queue of the scheduler as soon as their flavour is built: they mostly
# wait on sockets, timers and peers, so twice as many run side by side as
# there are cores, fewer beside a load case; a sanitized, fuzzed or
# emulated case computes, and counts as two. Each stage's time is printed
# as it ends, and all of them at the end, then the failed cases.
# Needs root: the system tests run in their own network, mount and PID
# namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

jobs=$(nproc)
status=0
mkdir -p build

# timed NAME COMMAND...: runs COMMAND and prints how long it took.
stage_times=()
failures=()
# failed WHAT [LIST]: remembered for the summary at the end, where a log
# cut to its last lines still shows it, with the failed cases LIST names.
failed() {
  local line
  failures+=("$1")
  status=1
  [[ -z ${2:-} ]] || while read -r line; do failures+=("  $line"); done <"$2"
}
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

# later NAME [--after OTHER] [--now] COMMAND...: runs COMMAND (a function
# too) in the background at the lowest priority, nice 19 (--now: at normal
# priority; the idle class gets less done beside a load case, preempted at
# each of its processes' wake-ups, and makes the daemon's work dearer), its
# output into build/NAME.log, once the later command OTHER has ended (one
# low-priority build at a time finishes sooner than several sharing what the tests
# leave); done_later NAME [STAGE] waits for it, prints the log and its time
# (as STAGE) and returns its status. Once the command
# waits for it, the build runs at normal priority: on a machine kept busy
# by other work a nice-19 build would get almost no time at all.
declare -A pids
rm -f build/*.time build/load.*
later() {
  local name=$1 after="" idle=1
  shift
  if [[ $1 == --after ]]; then
    after=$2
    shift 2
  fi
  if [[ $1 == --now ]]; then
    idle=0
    shift
  fi
  (
    [[ $idle -eq 0 ]] || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    [[ -z $after ]] || while [[ ! -f build/$after.time ]]; do sleep 2; done
    start=$SECONDS rc=0
    "$@" || rc=$?
    echo $((SECONDS - start)) >"build/$name.time"
    exit $rc
  ) >"build/$name.log" 2>&1 &
  pids[$name]=$!
}
# tree PID: PID and every process below it.
tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do tree "$child"; done
}
# promote PID: PID and every process below it back to normal priority;
# what they start from then on inherits it.
promote() {
  local p
  for p in $(tree "$1"); do
    chrt -a -o -p 0 "$p" >/dev/null 2>&1 || true
    renice -n 0 -p "$p" >/dev/null 2>&1 || true
  done
}
done_later() {
  local rc=0
  promote "${pids[$1]}"
  wait "${pids[$1]}" || rc=$?
  cat "build/$1.log"
  stage_time "${2:-$1 build} (beside other stages)" "$(cat "build/$1.time")"
  [[ $rc -eq 0 ]] || echo "=== $1 failed (exit $rc)"
  return $rc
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


# list_tests NAME DIR [CTEST ARGS...]: the cases of the tree DIR that the
# scheduler runs, as build/NAME.tests.json; build/NAME.tests.none where
# they cannot be listed, so that it does not wait for them.
list_tests() {
  local name=$1 dir=$2
  shift 2
  rm -f "build/$name.tests.json" "build/$name.tests.none"
  if (cd "$dir" && ctest --show-only=json-v1 "$@") >"build/$name.tests.tmp"; then
    mv "build/$name.tests.tmp" "build/$name.tests.json"
  else
    : >"build/$name.tests.none"
    return 1
  fi
}
# built_and_listed NAME DIR BUILD... : BUILD, then list_tests NAME DIR; a
# failed build leaves build/NAME.tests.none.
# shellcheck disable=SC2317  # called through later
built_and_listed() {
  local name=$1 dir=$2 rc=0
  shift 2
  rm -f "build/$name.tests.json" "build/$name.tests.none"
  "$@" || rc=$?
  if [[ $rc -ne 0 ]]; then
    : >"build/$name.tests.none"
    return "$rc"
  fi
  # The sanitized flavour leaves out the cases labelled "load": what they
  # measure (shares, times, CPU) is the product build's. The normal
  # flavour's run apart, as the load flavour.
  list_tests "$name" "$dir" -LE load
}
# shellcheck disable=SC2317  # called through later
build_normal_rest() {
  cmake --build build/normal -j "$jobs"
}
# The fuzz targets too, as cases of their own (scripts/fuzz.sh).
# shellcheck disable=SC2317  # called through later
asan_and_fuzz() {
  local rc=0
  rm -f build/fuzz.tests.json build/fuzz.tests.none
  built_and_listed asan build/asan build_asan || rc=$?
  if [[ $rc -eq 0 ]] && bash scripts/fuzz.sh --list build/asan >build/fuzz.tests.tmp; then
    mv build/fuzz.tests.tmp build/fuzz.tests.json
  else
    : >build/fuzz.tests.none
  fi
  return "$rc"
}
# shellcheck disable=SC2317  # called through later
build_cross() {
  bash scripts/cross.sh build
}

begin=$SECONDS
rm -f build/*.tests.json build/*.tests.none build/*.tests.tmp build/*.failed build/*.span build/load.done
timed "install" bash scripts/install-deps.sh
echo "=== normal (GCC, Release): configure, and build what the load cases need"
cmake -S "$top" -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
timed "normal build (load cases)" cmake --build build/normal -j "$jobs" --target load_tests
# Test listing runs the test programs through the sandbox: where it cannot
# run, its own line says why, rather than a listing error.
echo "=== sandbox check"
build/normal/sandbox true || exit 1
list_tests load build/normal -L load || { echo "=== the load cases could not be listed"; exit 1; }

# The rest, one build after another at nice 19: they take what the
# load cases and the tests beside them leave, and each flavour's tests join
# the queue as soon as it is built.
later normal built_and_listed normal build/normal build_normal_rest
later asan --after normal asan_and_fuzz
later cross --after asan built_and_listed cross build/cross build_cross
later clang --after cross build_clang
# Once the load cases are done nothing is left to keep the builds from.
(
  while [[ ! -f build/load.done ]] && kill -0 $$ 2>/dev/null; do sleep 2; done
  for pid in "${pids[@]}"; do promote "$pid"; done
) &
watcher=$!

echo "=== tests: the load cases first, the other flavours' as they are built"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  python3 scripts/schedule.py build load normal asan:2 fuzz:2 cross:2 | tee build/tests.log || true
touch build/load.done
wait "$watcher" 2>/dev/null || true
for name in load normal asan fuzz cross; do
  stage_time "$name tests (side by side)" "$(cat "build/$name.span" 2>/dev/null || echo 0)"
  [[ ! -s build/$name.failed && ! -f build/$name.tests.none ]] || failed "$name tests" "build/$name.failed"
done

done_later normal "normal build (the rest)" || failed "normal build"
done_later asan || failed "asan build"
done_later cross || failed "cross build"
[[ ! -f build/cross/CTestTestfile.cmake ]] || timed "cross sizes" bash scripts/cross.sh sizes || failed "cross sizes"
done_later clang || failed "clang build"
echo "=== stage times (those marked beside ran beside the others)"
printf '%s\n' "${stage_times[@]}"
printf '%-34s %5d s\n' "total" $((SECONDS - begin))
if [[ ${#failures[@]} -gt 0 ]]; then
  echo "=== failed"
  printf '%s\n' "${failures[@]}"
fi
exit $status
