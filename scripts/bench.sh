#!/bin/bash
# Builds the benchmarks (Release, in build/bench), runs every one of them
# inside the sandbox and prints one table: each figure beside its baseline
# measured in the same run, where it has one, and their ratio. Needs root,
# as the tests do. Not part of CI: the figures depend on the machine and
# its load. BENCH_ROUTES (default 100000) sets the route count of the
# route-client case; the in-process install and start-up cases use a fifth.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
dir=$top/build/bench
routes=${BENCH_ROUTES:-100000}
small=$((routes / 5))
jobs=${BENCH_JOBS:-$(nproc)}

echo "=== configure and build ($dir)"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROUTER_BENCH=ON >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sandbox=$dir/sandbox
failed=()

# run NAME COMMAND...: the command's output in $out/NAME, its errors in $out/NAME.err.
run() {
  local name=$1
  shift
  echo "=== $name"
  if ! "$@" >"$out/$name" 2>"$out/$name.err"; then
    failed+=("$name")
    tail -5 "$out/$name.err" >&2 || true
  fi
}

run routes "$sandbox" "$dir/bench/routemgr/oserv_bench" "$routes" "$dir/routemgr/ormel" "$dir/tools/routemgr/oserv_probe"
run install "$sandbox" "$dir/bench/routemgr/rib_install_bench" "$small" "$dir/routemgr/ormel"
run twofish "$sandbox" "$dir/bench/overlay/overlay_twofish_bench" --benchmark_format=csv
run commands "$sandbox" "$dir/bench/shell/bench_cmd" --benchmark_format=csv
run telnet "$sandbox" "$dir/bench/shell/telnet_load_bench" 16 500
run callup "$sandbox" "$dir/bench/cellular/cm_callup_bench" 10
run overlay "$sandbox" "$dir/bench/overlay/overlay_rate_bench" 3 10
run portal "$sandbox" "$dir/bench/portal/portal_change_bench" 64 3

# field FILE LABEL: the first number after LABEL on its line.
field() {
  awk -v label="$2" 'index($0, label) == 1 { s = substr($0, length(label) + 1); if (match(s, /[0-9.]+/)) { print substr(s, RSTART, RLENGTH); exit } }' "$1"
}
# csv_ns FILE BENCHMARK: nanoseconds per iteration from Google Benchmark's csv.
csv_ns() {
  awk -F, -v name="\"$2\"" '$1 == name { t = $4; u = $5; gsub(/"/, "", u); f = u == "us" ? 1000 : u == "ms" ? 1e6 : 1; printf "%.0f", t * f; exit }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "" && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }

row() {  # row FIGURE VALUE UNIT [BASELINE-NAME BASELINE-VALUE]
  local value=${2:-?} base=""
  [[ $# -ge 5 ]] && base="$4 ${5:-?} $3"
  printf '%-56s %13s  %-38s %6s\n' "$1" "$value $3" "$base" "$([[ $# -ge 5 ]] && ratio "${2:-}" "${5:-}" || echo -)"
}

f=$out/routes
client=$(field "$f" "route client via .oserv:")
ipb=$(field "$f" "ip -batch:")
kern=$(field "$f" "kernel batched limit:")
f=$out/install
rib=$(field "$f" "RIB -> kernel install:")
ipb_small=$(field "$f" "ip -batch install:")
start_in=$(field "$f" "start-up, in process:")
start_ormel=$(field "$f" "start-up, ormel -b:")
f=$out/twofish
enc=$(csv_ns "$f" BM_TransformEncode)
enc_raw=$(csv_ns "$f" BM_NettleCbcEncrypt)
dec=$(csv_ns "$f" BM_TransformDecode)
dec_raw=$(csv_ns "$f" BM_NettleCbcDecrypt)
f=$out/telnet
alone=$(field "$f" "one session alone:")
loaded=$(awk '/^beside/ { if (match($0, /: +[0-9.]+/)) { s = substr($0, RSTART, RLENGTH); gsub(/[: ]/, "", s); print s } }' "$f")
busy_rate=$(field "$f" "busy sessions' commands:")
callup_median() { awk -v mode="$1" -v what="$2" '$1 == mode { for (i = 1; i < NF; i++) if ($i == what && $(i + 1) == "median") print $(i + 2) }' "$out/callup"; }
# callup_spread MODE WHAT: "min-max" of the runs.
callup_spread() {
  awk -v mode="$1" -v what="$2" '$1 == mode { for (i = 1; i < NF; i++) if ($i == what && $(i + 1) == "median") { s = $(i + 5) "-" $(i + 7); gsub(/[,)]/, "", s); print s } }' "$out/callup"
}
f=$out/overlay
veth=$(field "$f" "veth: median")
forwarder=$(field "$f" "bare forwarder: median")
edge=$(field "$f" "edge daemon: median")
f=$out/portal
portal_changes=$(field "$f" "through gatrix:")
portal_lines=$(field "$f" "firewall lines back to back:")
portal_cores=$(field "$f" "gatrix with its children:")

echo
echo "load: $(uptime)"
printf '%-56s %13s  %-38s %6s\n' "figure" "value" "baseline (same run)" "ratio"
row "$routes routes through the route-client socket" "$client" s "ip -batch" "$ipb"
row "$routes routes through the route-client socket" "$client" s "kernel, batched by 256" "$kern"
row "$small routes, RIB to kernel in process" "$rib" s "ip -batch" "$ipb_small"
row "start-up with $small kernel routes, in process" "$start_in" s
row "start-up with $small kernel routes, ormel -b -f" "$start_ormel" s
row "Twofish transform, encode one 1,414-byte frame" "$enc" ns "raw Twofish-CBC" "$enc_raw"
row "Twofish transform, decode one 1,414-byte frame" "$dec" ns "raw Twofish-CBC" "$dec_raw"
for b in BM_Execute BM_ExecuteAddress BM_ExecuteStrict BM_SplitAndExecute BM_CompleteFirstWord BM_CompleteNewWord \
  BM_DescribeNewWord; do
  row "command line, 1,000-command node: ${b#BM_}" "$(csv_ns "$out/commands" "$b")" ns
done
row "telnet 'show route' round trip, 16 busy sessions" "$loaded" ms "the same session alone" "$alone"
row "telnet commands of the 16 busy sessions" "$busy_rate" /s
for mode in static DHCP; do
  row "harvon-CM call-up ($mode), to IPv4, 10 runs $(callup_spread "$mode" IPv4) ms" "$(callup_median "$mode" IPv4)" ms
  row "harvon-CM call-up ($mode), last step, 10 runs $(callup_spread "$mode" all) ms" "$(callup_median "$mode" all)" ms
done
row "TCP through two bare Twofish forwarders (median of 3)" "$forwarder" Mbit/s "the same veth, no overlay" "$veth"
row "TCP through two edge daemons, peer to peer (median of 3)" "$edge" Mbit/s "the two bare forwarders" "$forwarder"
row "portal logins and logouts through gatrix, 64 hosts" "$portal_changes" /s "the same firewall lines back to back" "$portal_lines"
row "gatrix with its children meanwhile" "$portal_cores" cores

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
