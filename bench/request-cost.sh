#!/usr/bin/env bash
# What one request costs zarvsvr: CPU time, system calls, futex calls and
# thread wake-ups per request, counted by `perf stat -p` over a zarv-load
# run. Given several zarvsvr programs (a build before and after a change),
# they take turns, each started afresh on the bench pages, so that both
# figures of a comparison are taken under the same load of the machine.
#
#   bench/request-cost.sh [--page /hello.kls] [--concurrency N] [--requests N]
#                         [--rounds N] [--load PATH] [--record FILE] ZARVSVR...
#
# With --record, `perf record -g` of the (first) zarvsvr over the run is
# written to FILE instead of the counts.
#
# It starts zarvsvr on the fixed front-end socket: run it in a namespace of
# its own, e.g. ZARV_E2E_ISOLATE=1 tests/support/run_isolated.sh bench/request-cost.sh ...
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PAGE=/hello.kls
CONCURRENCY=1
REQUESTS=2000
ROUNDS=2
LOAD="$REPO/build-bench-release/bench/zarv-load"
RECORD=""
SERVERS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --page) PAGE=$2; shift ;;
    --concurrency) CONCURRENCY=$2; shift ;;
    --requests) REQUESTS=$2; shift ;;
    --rounds) ROUNDS=$2; shift ;;
    --load) LOAD=$2; shift ;;
    --record) RECORD=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift ;;
    -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) SERVERS+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")") ;;
  esac
  shift
done
[ ${#SERVERS[@]} -gt 0 ] || { echo "no zarvsvr given" >&2; exit 2; }
[ -x "$LOAD" ] || { echo "no zarv-load at $LOAD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/zarv-cost.XXXXXX)
ZPID=""
stop_server() {
  [ -n "$ZPID" ] || return 0
  kill "$ZPID" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$ZPID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$ZPID" 2>/dev/null || true
  ZPID=""
}
trap 'stop_server; rm -rf "$WORK"' EXIT

mkdir -p "$WORK/site"
cp -R "$REPO/bench/pages/." "$WORK/site/"

start_server() {
  local dir="$WORK/server"
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s "$1" "$dir/zarvsvr"
  local shipped
  for shipped in zarvmsg.conf zarvlogo.gif; do
    if [ -f "$(dirname "$1")/$shipped" ]; then cp "$(dirname "$1")/$shipped" "$dir/"; fi
  done
  printf '[Admin]\nThreadPoolNumber=8\n[Template]\nTmpExtension=kls\nTmpLogicalPath1=/\nTmpPhysicalPath1=%s\n' \
    "$WORK/site" > "$dir/zarvsvr.conf"
  (cd "$dir" && ./zarvsvr < /dev/null > stdout.txt 2> stderr.txt)
  for _ in $(seq 100); do
    [ -s "$dir/zarvel.pid" ] && break
    sleep 0.1
  done
  ZPID=$(head -n 1 "$dir/zarvel.pid")
  "$LOAD" --ready 30 --pid "$ZPID" > /dev/null
}

if [ -n "$RECORD" ]; then
  start_server "${SERVERS[0]}"
  "$LOAD" --page "$PAGE" --concurrency "$CONCURRENCY" --requests 300 --warmup 50 > /dev/null
  perf record ${RECORD_OPTIONS:--g} -o "$RECORD" -p "$ZPID" -- \
    "$LOAD" --page "$PAGE" --concurrency "$CONCURRENCY" --requests "$REQUESTS" --warmup 0
  exit 0
fi

EVENTS=${EVENTS:-task-clock,raw_syscalls:sys_enter,syscalls:sys_enter_futex,sched:sched_wakeup,context-switches}
# One line per program and round: requests/s of the run, then each event
# per request (task-clock in ms).
for round in $(seq "$ROUNDS"); do
  for server in "${SERVERS[@]}"; do
    start_server "$server"
    "$LOAD" --page "$PAGE" --concurrency "$CONCURRENCY" --requests 300 --warmup 50 > /dev/null
    perf stat -x, -e "$EVENTS" -p "$ZPID" -o "$WORK/stat.csv" -- \
      "$LOAD" --page "$PAGE" --concurrency "$CONCURRENCY" --requests "$REQUESTS" --warmup 0 > "$WORK/load.txt"
    stop_server
    awk -F, -v n="$REQUESTS" -v name="$(basename "$server")" \
        -v rps="$(awk -F= '$1 == "rps" { print $2 }' "$WORK/load.txt")" '
      /^#/ || NF < 3 { next }
      { line = line sprintf("  %s=%.4g", $3, $1 / n) }
      END { printf "%-24s rps=%s%s\n", name, rps, line }
    ' "$WORK/stat.csv"
  done
done
