#!/bin/bash
# Installs, builds and starts ormel inside namespaces of its own (it switches
# IP forwarding on and manages routes: a demonstration must never change the
# host's), with a configuration store file in a temporary directory and a
# start-up file holding a freshly generated terminal password, which it
# prints. It ends in a telnet session to the daemon, at the password prompt;
# leaving telnet stops the daemon. Extra options go to ormel.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$(nproc)" --target ormel nvram recorder

exec build/normal/sandbox bash -c 'set -eu
store=$(mktemp -d)
export NVRAM_FILE=$store/nvram.db
pw=$(head -c 12 /dev/urandom | base64 | tr -d "/+=")
printf "password 8 %s\n" "$(busybox mkpasswd -m sha512 "$pw")" >"$store/ormel.conf"
chmod 600 "$store/ormel.conf"
port=$(python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")
echo "configuration store: $NVRAM_FILE"
echo "terminal password: $pw"
build/normal/routemgr/ormel -f "$store/ormel.conf" -A 127.0.0.1 -P "$port" "$@" &
daemon=$!
for _ in $(seq 100); do
  if python3 -c "import socket; socket.create_connection((\"127.0.0.1\", $port), 0.1)" 2>/dev/null; then break; fi
  kill -0 "$daemon" 2>/dev/null || { echo "ormel did not start" >&2; exit 1; }
  sleep 0.1
done
telnet 127.0.0.1 "$port" || true
kill "$daemon" 2>/dev/null || true
wait "$daemon" || true' ormel "$@"
