#!/bin/bash
# Installs, builds and starts ormel in the foreground inside namespaces of
# its own (it switches IP forwarding on and manages routes: a demonstration
# must never change the host's), with a configuration store file in a
# temporary directory. Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$(nproc)" --target ormel nvram recorder

exec build/normal/sandbox sh -c 'store=$(mktemp -d)
echo "configuration store: $store/nvram.db"
export NVRAM_FILE=$store/nvram.db
exec build/normal/routemgr/ormel "$@"' ormel "$@"
