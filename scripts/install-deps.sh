#!/bin/bash
# Installs the Debian packages the build and the tests need. Skips apt when
# everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  clang-14 libclang-rt-14-dev clang-format-14 shellcheck
  libgtest-dev libgmock-dev libbenchmark-dev
  libcrypt-dev nettle-dev liblzo2-dev libssl-dev
  iproute2 iptables util-linux mount procps psmisc
  busybox udhcpc inetutils-telnet dnsmasq-base curl apache2-utils
  libqmi-utils libqmi-proxy libmbim-utils libmbim-proxy
  net-tools libgcrypt20-dev iputils-ping iperf3 python3 python3-pyftpdlib
  libfuse3-dev
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
