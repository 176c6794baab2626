#!/bin/bash
# Cross-builds everything for the router's processor (MIPS32r2 little-endian)
# and runs the unit tests under qemu-user; then builds the deliverables with
# -Os and prints their stripped sizes, so growth shows in every CI run.
# Installs the cross compiler, qemu-user and the target's libraries (Debian
# multiarch) when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
triple=mipsel-linux-gnu
toolchain=$top/cmake/toolchain-mipsel.cmake
jobs=$(nproc)

sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

host_packages=(g++-mipsel-linux-gnu qemu-user)
# libc6:mipsel is named so that apt takes the host's version rather than
# giving up on an upgrade of the host's C library it cannot match.
target_packages=(libc6:mipsel libcrypt-dev:mipsel nettle-dev:mipsel liblzo2-dev:mipsel
                 libgtest-dev:mipsel)
# Not needed by the cross build yet; its version often lags the host's, which
# multiarch does not allow, so it never makes apt run on its own.
optional_packages=(libssl-dev:mipsel)

missing=()
for p in "${host_packages[@]}" "${target_packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "=== cross: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    $sudo dpkg --add-architecture mipsel
  fi
  $sudo apt-get update -qq
  libc=$(dpkg-query -W -f='${Version}' libc6:amd64 2>/dev/null || true)
  pinned=()
  for p in "${host_packages[@]}" "${target_packages[@]}"; do
    if [[ $p == libc6:mipsel && -n $libc ]]; then pinned+=("$p=$libc"); else pinned+=("$p"); fi
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${pinned[@]}"
  for p in "${optional_packages[@]}"; do
    installed "$p" || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
      --no-install-recommends "$p" >/dev/null 2>&1 || echo "cross: $p not available, going on without it"
  done
fi

status=0

dir=build/cross
echo "=== cross: configure and build ($triple)"
# ROUTER_TRAP_UB: undefined behaviour traps (cmake/router.cmake).
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROUTER_TRAP_UB=ON >/dev/null
cmake --build "$dir" -j "$jobs"
echo "=== cross: unit tests under qemu-mipsel"
(cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300) || status=1

# Sizes: the deliverables only, built the way they ship.
deliverables=(ormel nvram harvon-CM DRK-ConnetManager pathiro-CM sovan-CM edge gatrix plumix
              ndisdial ndisconnect ndisdisconnect)
dir=build/cross-size
echo "=== cross: -Os build of the deliverables"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DROUTER_TESTS=OFF >/dev/null
targets=$(cmake --build "$dir" --target help | sed -n 's/^\([^:]*\): .*/\1/p')
present=()
for t in "${deliverables[@]}"; do
  grep -qx -- "$t" <<<"$targets" && present+=("$t")
done
if [[ ${#present[@]} -gt 0 ]]; then
  cmake --build "$dir" -j "$jobs" --target "${present[@]}"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  echo "=== cross: stripped size of each deliverable ($triple, -Os)"
  printf '%-20s %10s\n' deliverable bytes
  for t in "${present[@]}"; do
    bin=$(find "$dir" -type f -name "$t" -perm -u+x -print -quit)
    if [[ -z $bin ]]; then
      echo "cross: $t built but not found" >&2
      status=1
      continue
    fi
    "$triple-strip" -o "$tmp/$t" "$bin"
    printf '%-20s %10d\n' "$t" "$(stat -c %s "$tmp/$t")"
  done
fi
exit $status
