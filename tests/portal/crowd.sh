#!/bin/bash
# A crowd of LAN hosts beside those of netns.sh: h1 .. h$1, each in a
# namespace of its own with its own MAC and $3 addresses (1 by default);
# and newcomers g1 .. g$2 (at most 87) at 192.168.1.(9 + i), past the two
# clients at 192.168.1.(12 + i), each already in the router's ARP table.
# The crowd's addresses, in order: 192.168.1.100 to .249, then 192.168.2.2
# to .251, 192.168.3.2 and on, each subnet on br0 and on link for every host.
set -euo pipefail
n=$1
m=${2:-0}
k=${3:-1}
# A bridge takes the lowest address of its ports unless it was given one:
# the hosts already there would keep sending to the old one.
ip link set br0 address "$(ip -br link show br0 | awk '{print $3}')"
address() {
  local j=$1
  if ((j < 150)); then
    echo "192.168.1.$((100 + j))"
  else
    j=$((j - 150))
    echo "192.168.$((2 + j / 250)).$((2 + j % 250))"
  fi
}
last=$(address $((n * k - 1)))
last=${last#192.168.}
for s in $(seq 2 "${last%%.*}"); do
  ip addr add "192.168.$s.1/24" dev br0
done
hosts() {
  for i in $(seq 1 "$n"); do echo "h$i"; done
  for i in $(seq 1 "$m"); do echo "g$i"; done
}
hosts | while read -r ns; do
  echo "netns add $ns"
  echo "link add ${ns}p type veth peer name eth0 netns $ns"
  echo "link set ${ns}p master br0 up"
done | ip -batch -
for i in $(seq 1 "$n"); do
  {
    echo "link set lo up"
    for j in $(seq $(((i - 1) * k)) $((i * k - 1))); do echo "addr add $(address "$j")/24 dev eth0"; done
    echo "link set eth0 up"
    if ((n * k > 150)); then echo "route add 192.168.0.0/16 dev eth0"; fi
  } | ip -n "h$i" -batch -
done
for i in $(seq 1 "$m"); do
  printf 'link set lo up\naddr add 192.168.1.%d/24 dev eth0\nlink set eth0 up\n' $((i <= 47 ? 9 + i : 12 + i)) |
    ip -n "g$i" -batch -
done
for i in $(seq 1 "$m"); do
  ip netns exec "g$i" busybox ping -c1 -W2 192.168.1.1 >/dev/null &
done
wait
