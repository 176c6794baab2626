#!/bin/bash
# Cross-builds everything for the router's processor (MIPS32r2 little-endian)
# and runs the unit tests under qemu-user; then builds the deliverables with
# -Os and prints their stripped sizes, so growth shows in every CI run;
# each stripped deliverable is then started under qemu-user and must print
# its usage (start_check).
# "cross.sh build" only builds (both trees), "cross.sh test" only runs the
# tests and prints the sizes of what "build" made, "cross.sh sizes" only the
# sizes and the starts (scripts/test.sh runs the tests itself); no argument
# does build and test.
#
# The tests are built -Os like the deliverables, the product code in them
# with undefined behaviour trapping (not the test code); the size build has
# no traps, so its sizes are the shipped ones.
#
# On the host it installs only the cross compiler (with its own C library,
# under /usr/mipsel-linux-gnu) and qemu-user. The target's other libraries
# are unpacked from their mipsel packages into a sysroot in the build tree,
# with apt reading the mipsel package lists into the build tree too: nothing
# is installed beside the host's own libraries, so no update of the host's
# C library can conflict with them, and dpkg's architectures stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
triple=mipsel-linux-gnu
toolchain=$top/cmake/toolchain-mipsel.cmake
sysroot=$top/build/$triple-sysroot
jobs=$(nproc)
stage=${1:-all}
case $stage in
  all | build | test | sizes) ;;
  *) echo "usage: $0 [build|test|sizes]" >&2; exit 2 ;;
esac

sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

host_packages=(g++-mipsel-linux-gnu qemu-user)
# Headers and link libraries, and the run-time libraries they point at.
target_packages=(libcrypt-dev libcrypt1 nettle-dev libnettle8 libhogweed6 libgmp10
                 liblzo2-dev liblzo2-2 libgtest-dev)

# make_sysroot DIR: downloads the target packages and unpacks them into DIR.
make_sysroot() {
  local root=$1 state=$top/build/$triple-apt
  local apt=(-o APT::Architecture=mipsel -o APT::Architectures=mipsel
             -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
             -o Dir::Cache="$state/cache" -o Dir::Cache::archives="$state/archives"
             -o APT::Sandbox::User=root)
  rm -rf "$state"
  mkdir -p "$state/lists/partial" "$state/cache" "$state/archives/partial" "$state/debs"
  : >"$state/status"
  echo "=== cross: reading the mipsel package lists into $state"
  # A source that fails only warns here; a package it leaves missing fails
  # the download below.
  apt-get "${apt[@]}" update -qq || true
  (cd "$state/debs" && apt-get "${apt[@]}" download -qq "${target_packages[@]}")
  local deb
  for deb in "$state"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
  done
  # Development links that point at /lib/... would name the host's files:
  # make them relative, inside the sysroot.
  local link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    [[ $target == /* ]] || continue
    ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
  done < <(find "$root" -type l -print0)
  local dangling
  dangling=$(find "$root/lib" "$root/usr/lib" -xtype l 2>/dev/null)
  if [[ -n $dangling ]]; then
    echo "cross: library links that lead nowhere in the sysroot:" "$dangling" >&2
    return 1
  fi
  (cd "$state/debs" && ls) >"$root/.packages"
  rm -rf "$state"
}

# setup: the cross compiler and qemu-user on the host, the sysroot here.
setup() {
  local missing=() p
  for p in "${host_packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "=== cross: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi

  local stamp
  stamp=$(printf '%s\n' "${target_packages[@]}")
  if [[ ! -f $sysroot/.wanted || $(cat "$sysroot/.wanted") != "$stamp" ]]; then
    rm -rf "$sysroot" "$sysroot.new"
    mkdir -p "$sysroot.new"
    if ! make_sysroot "$sysroot.new"; then
      rm -rf "$sysroot.new" "$top/build/$triple-apt"
      echo "cross: could not make the mipsel sysroot" >&2
      exit 1
    fi
    printf '%s\n' "$stamp" >"$sysroot.new/.wanted"
    mv "$sysroot.new" "$sysroot"
    echo "=== cross: sysroot $sysroot from:"
    sed 's/^/  /' "$sysroot/.packages"
  fi
}

status=0

cross_configure() {
  cmake -S "$top" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DROUTER_SYSROOT="$sysroot" "${@:2}" >/dev/null
}

# Sizes: the deliverables only, built the way they ship.
deliverables=(ormel nvram harvon-CM DRK-ConnetManager pathiro-CM sovan-CM edge gatrix plumix
              ndisdial ndisconnect ndisdisconnect)
present=()
# What starts each deliverable without it touching the system, and a piece
# of what it then prints: its usage; gatrix has none and refuses -h, plumix
# without a CGI request exits at once and silently, and the ndis tools find
# no driver (start_check gives them a network namespace of their own).
declare -A start_args=(
  [ormel]=-h [nvram]="" [harvon-CM]=-h [DRK-ConnetManager]=-h [pathiro-CM]=-h [sovan-CM]=-h [edge]=-h
  [gatrix]=-h [plumix]="" [ndisdial]="" [ndisconnect]="" [ndisdisconnect]="")
declare -A start_text=(
  [ormel]="Usage : " [nvram]="usage: nvram" [harvon-CM]="Usage: " [DRK-ConnetManager]="Usage: "
  [pathiro-CM]="Usage: " [sovan-CM]="Usage: " [edge]="edge -d <tun device>" [gatrix]="invalid option"
  [plumix]="" [ndisdial]="ndis_open failed." [ndisconnect]="Usage:" [ndisdisconnect]="ndis_open failed.")

build() {
  echo "=== cross: configure and build ($triple)"
  # ROUTER_TRAP_UB: undefined behaviour traps (cmake/router.cmake). No
  # link-time optimisation: each test's link would generate the product's
  # code again; the size build below is the one built the way it ships.
  cross_configure build/cross -DCMAKE_BUILD_TYPE=MinSizeRel -DROUTER_TRAP_UB=ON -DROUTER_SMALL_CODE=OFF
  cmake --build build/cross -j "$jobs"
  echo "=== cross: -Os build of the deliverables"
  cross_configure build/cross-size -DCMAKE_BUILD_TYPE=MinSizeRel -DROUTER_TESTS=OFF
  find_present
  [[ ${#present[@]} -eq 0 ]] || cmake --build build/cross-size -j "$jobs" --target "${present[@]}"
}

find_present() {
  local targets t
  targets=$(cmake --build build/cross-size --target help | sed -n 's/^\([^:]*\): .*/\1/p')
  present=()
  for t in "${deliverables[@]}"; do
    grep -qx -- "$t" <<<"$targets" && present+=("$t")
  done
}

run_tests() {
  if [[ ! -f build/cross/CTestTestfile.cmake || ! -f build/cross-size/build.ninja ]]; then
    echo "cross: nothing built yet; run $0 build first" >&2
    return 1
  fi
  if [[ $stage != sizes ]]; then
    echo "=== cross: unit tests under qemu-mipsel"
    (cd build/cross && ctest -j "$jobs" --output-on-failure --timeout 300) || status=1
  fi
  find_present
  [[ ${#present[@]} -gt 0 ]] || return 0
  local t bin stripped=build/cross-size/stripped
  rm -rf "$stripped"
  mkdir -p "$stripped"
  echo "=== cross: stripped size of each deliverable ($triple, -Os)"
  printf '%-20s %10s\n' deliverable bytes
  for t in "${present[@]}"; do
    bin=$(find build/cross-size -path "$stripped" -prune -o -type f -name "$t" -perm -u+x -print -quit)
    if [[ -z $bin ]]; then
      echo "cross: $t built but not found" >&2
      status=1
      continue
    fi
    "$triple-strip" -o "$stripped/$t" "$bin"
    printf '%-20s %10d\n' "$t" "$(stat -c %s "$stripped/$t")"
  done
  echo "=== cross: each stripped deliverable started under qemu-mipsel"
  for t in "${present[@]}"; do
    if [[ -f $stripped/$t ]]; then start_check "$stripped/$t"; fi
  done
}

# start_check BIN: runs BIN under qemu with the arguments of start_args, in
# namespaces of its own (network, mount, PID) with empty /tmp, /run and /var,
# as sovan-CM writes its pid file before it reads its options; the checkout
# and the sysroot stay reachable where they are, under those folders too
# (tests/sandbox/tmpfs.sh). It must exit by itself, not by a signal, having
# printed its start_text.
start_check() {
  local bin=$1 name
  name=$(basename "$bin")
  local args=() out rc=0
  [[ -z ${start_args[$name]:-} ]] || read -r -a args <<<"${start_args[$name]}"
  local libs=/usr/$triple/lib:$sysroot/lib/$triple:$sysroot/usr/lib/$triple
  local ns=(unshare --mount --net --pid --fork --propagation unchanged)
  [[ $(id -u) -eq 0 ]] || ns=(unshare --user --map-root-user --mount --net --pid --fork --propagation unchanged)
  # Every mount in sight made private first, a tree at a time from those
  # whose parent lies outside (in a chroot, / need not be a mount point).
  # shellcheck disable=SC2016  # the inner shell expands these, not this one
  local inner='
    declare -A seen=()
    while read -r id _; do seen[$id]=1; done </proc/self/mountinfo
    while read -r id parent _ _ point _; do
      [[ -z ${seen[$parent]:-} ]] || continue
      printf -v point "%b" "$point"
      mount --make-rprivate "$point" || exit 125
    done </proc/self/mountinfo
    source "$1"
    shift
    trees=()
    while [[ $1 != -- ]]; do trees+=("$1"); shift; done
    shift
    for d in /tmp /run /var; do private_tmpfs "$d" mode=1777 "${trees[@]}" || exit 125; done
    exec "$@"'
  out=$("${ns[@]}" -- bash -c "$inner" bash "$top/tests/sandbox/tmpfs.sh" "$top" "$sysroot" -- timeout 30 \
          qemu-mipsel -L "/usr/$triple" -E LD_LIBRARY_PATH="$libs" "$bin" "${args[@]}" </dev/null 2>&1) || rc=$?
  local want=${start_text[$name]:-} line
  if [[ -n $want ]]; then
    line=$(grep -F -m1 -- "$want" <<<"$out" || true)
  else
    line="(nothing printed)"
    [[ -z $out ]] || line=""
  fi
  # 124-127: timed out or not started; 128+N: ended by signal N.
  if [[ ($rc -ge 124 && $rc -le 192) || -z $line ]]; then
    echo "cross: $name ${args[*]} under qemu: exit $rc, expected \"${want:-no output}\"; it printed:" >&2
    head -n 20 <<<"$out" | sed 's/^/  /' >&2
    status=1
    return
  fi
  printf '%-20s %-4s exit %-3d %s\n' "$name" "${args[*]}" "$rc" "$line"
}

if [[ $stage == all || $stage == build ]]; then
  setup
  build
fi
if [[ $stage != build ]]; then
  run_tests || status=1
fi
exit $status
