#!/bin/bash
# A crowd of LAN hosts beside those of netns.sh: h1 .. h$1, each in a
# namespace of its own with its own MAC, at 192.168.1.(99 + i) on br0.
set -euo pipefail
n=$1
# A bridge takes the lowest address of its ports unless it was given one:
# the hosts already there would keep sending to the old one.
ip link set br0 address "$(ip -br link show br0 | awk '{print $3}')"
{
  for i in $(seq 1 "$n"); do
    echo "netns add h$i"
    echo "link add h${i}p type veth peer name eth0 netns h$i"
    echo "link set h${i}p master br0 up"
  done
} | ip -batch -
for i in $(seq 1 "$n"); do
  printf 'link set lo up\naddr add 192.168.1.%d/24 dev eth0\nlink set eth0 up\n' $((99 + i)) | ip -n "h$i" -batch -
done
