#!/bin/bash
# The test network, made from the router's namespace (the sandbox's):
#   c1 (192.168.1.57) -- c1p --+
#                              br0 192.168.1.1 (router) -- wan0 192.168.200.1 -- wan (192.168.200.2, HTTP on 80 and 8080)
#   c2 (192.168.1.58) -- vlan1 +
# FORWARD holds two rules standing for the firmware's, unless $1 is "empty".
set -euo pipefail
ip link add br0 type bridge
ip addr add 192.168.1.1/24 dev br0
ip link set br0 up
n=1
for port in c1p vlan1; do
  ns=c$n
  ip netns add "$ns"
  ip link add "$port" type veth peer name eth0 netns "$ns"
  ip link set "$port" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "192.168.1.$((56 + n))/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default via 192.168.1.1
  n=$((n + 1))
done
ip netns add wan
ip link add wan0 type veth peer name eth0 netns wan
ip addr add 192.168.200.1/24 dev wan0
ip link set wan0 up
ip -n wan link set lo up
ip -n wan addr add 192.168.200.2/24 dev eth0
ip -n wan link set eth0 up
ip -n wan route add 192.168.1.0/24 via 192.168.200.1
echo 1 >/proc/sys/net/ipv4/ip_forward
mkdir -p /tmp/wanroot
printf 'wan page\n' >/tmp/wanroot/index.html
ip netns exec wan busybox httpd -p 80 -h /tmp/wanroot
ip netns exec wan busybox httpd -p 8080 -h /tmp/wanroot
if [[ "${1:-}" != empty ]]; then
  iptables -A FORWARD -m conntrack --ctstate INVALID -j DROP
  iptables -A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
fi
# Both clients are in the router's ARP table before the portal looks.
ip netns exec c1 busybox ping -c1 -W2 192.168.1.1 >/dev/null
ip netns exec c2 busybox ping -c1 -W2 192.168.1.1 >/dev/null
