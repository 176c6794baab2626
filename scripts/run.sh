#!/bin/bash
# Installs, builds and starts ormel inside namespaces of its own (it switches
# IP forwarding on and manages routes: a demonstration must never change the
# host's), with a configuration store file and a start-up file holding a
# freshly generated terminal password in a new folder under build/normal/run,
# and its log in a file there; it prints the store's path, the password and
# the log's path. The folder lies outside the sandbox's private /tmp, so the
# files can be read from another terminal while the daemon runs and after.
# It ends in a telnet session to the daemon, at the password prompt; leaving
# telnet stops the daemon. Extra options go to ormel.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/normal -j "$(nproc)" --target ormel nvram recorder

mkdir -p build/normal/run
# shellcheck disable=SC2016  # the shell inside the sandbox expands these
exec build/normal/sandbox bash -c 'set -eu
store=$(mktemp -d "$PWD/build/normal/run/XXXXXX")
log=$store/ormel.log
export NVRAM_FILE=$store/nvram.db
pw=$(head -c 12 /dev/urandom | base64 | tr -d "/+=")
printf "password 8 %s\n" "$(busybox mkpasswd -m sha512 "$pw")" >"$store/ormel.conf"
chmod 600 "$store/ormel.conf"
port=$(python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")
echo "configuration store: $NVRAM_FILE"
echo "terminal password: $pw"
echo "daemon log: $log"
build/normal/routemgr/ormel -f "$store/ormel.conf" -A 127.0.0.1 -P "$port" "$@" >"$log" 2>&1 </dev/null &
daemon=$!
# The readiness probe comes from another loopback address: a connection that
# leaves without logging in earns its source a short refusal.
for _ in $(seq 100); do
  if python3 -c "import socket; socket.create_connection((\"127.0.0.1\", $port), 0.1, (\"127.0.0.254\", 0))" 2>/dev/null; then break; fi
  kill -0 "$daemon" 2>/dev/null || { echo "ormel did not start:" >&2; cat "$log" >&2; exit 1; }
  sleep 0.1
done
telnet 127.0.0.1 "$port" || true
kill "$daemon" 2>/dev/null || true
wait "$daemon" || true' ormel "$@"
