#!/bin/bash
# A crowd of LAN hosts beside those of netns.sh: h1 .. h$1, each in a
# namespace of its own with its own MAC, at 192.168.1.(99 + i) on br0; and
# newcomers g1 .. g$2 at 192.168.1.(9 + i), each already in the router's
# ARP table.
set -euo pipefail
n=$1
m=${2:-0}
# A bridge takes the lowest address of its ports unless it was given one:
# the hosts already there would keep sending to the old one.
ip link set br0 address "$(ip -br link show br0 | awk '{print $3}')"
hosts() {
  for i in $(seq 1 "$n"); do echo "h$i $((99 + i))"; done
  for i in $(seq 1 "$m"); do echo "g$i $((9 + i))"; done
}
hosts | while read -r ns octet; do
  echo "netns add $ns"
  echo "link add ${ns}p type veth peer name eth0 netns $ns"
  echo "link set ${ns}p master br0 up"
done | ip -batch -
hosts | while read -r ns octet; do
  printf 'link set lo up\naddr add 192.168.1.%d/24 dev eth0\nlink set eth0 up\n' "$octet" | ip -n "$ns" -batch -
done
for i in $(seq 1 "$m"); do
  ip netns exec "g$i" busybox ping -c1 -W2 192.168.1.1 >/dev/null &
done
wait
