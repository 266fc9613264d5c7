#!/usr/bin/env bash
# What a url-encoded form of many fields leaves in a running zarvsvr: posts
# the form through the built CGI program zarvel (as a web server runs it),
# from one or more clients at once, and samples the server's VmRSS
# (/proc/<pid>/status) before, every tenth of a second while the posts run
# (their peak), and a few seconds after the last has ended.
#
#   bench/form-fields-rss.sh --pid PID [--zarvel PATH] [--fields N]
#                            [--clients N] [--page /x.kls] [--settle SECONDS]
#                            [--password TEXT]
#
# The fields are "f0000000=0", "f0000001=1", ...: 2,800,000 of them make a
# body of 30.8 MB (under the default [Admin] MaxRequestBody of 32 MB),
# 1,000,000 with six digits ("f000000=0") one of 10.0 MB. Any page will do:
# the fields are read before the page is looked for. zarvel talks to the
# server over the fixed unix socket "/tmp/zarvclient.sock"; run this where
# that server's socket is (e.g. in the same namespace as the server).
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PID=""
ZARVEL="$REPO/build/bin/zarvel"
FIELDS=1000000
CLIENTS=1
PAGE=/index.kls
SETTLE=5
PASSWORD=""
while [ $# -gt 0 ]; do
  case "$1" in
    --pid) PID=$2; shift ;;
    --zarvel) ZARVEL=$2; shift ;;
    --fields) FIELDS=$2; shift ;;
    --clients) CLIENTS=$2; shift ;;
    --page) PAGE=$2; shift ;;
    --settle) SETTLE=$2; shift ;;
    --password) PASSWORD=$2; shift ;;
    -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$PID" ] && [ -r "/proc/$PID/status" ] || { echo "no running zarvsvr: give --pid" >&2; exit 2; }
[ -x "$ZARVEL" ] || { echo "no zarvel at $ZARVEL" >&2; exit 2; }

WORK=$(mktemp -d /tmp/zarv-fields.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cp "$ZARVEL" "$WORK/zarvel"
printf 'unixsocket=1\nzarvserverpassword=%s\n' "$PASSWORD" > "$WORK/zarvel.conf"
chmod 600 "$WORK/zarvel.conf"

digits=7
[ "$FIELDS" -le 1000000 ] && digits=6
awk -v n="$FIELDS" -v d="$digits" 'BEGIN {
  for (i = 0; i < n; i++) printf "%sf%0*d=%d", (i ? "&" : ""), d, i, i % 10
}' > "$WORK/body"
BYTES=$(stat -c %s "$WORK/body")

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$PID/status"; }

BEFORE=$(rss_kb)
START=$(date +%s.%N)
pids=()
for ((c = 0; c < CLIENTS; c++)); do
  (cd "$WORK" && env -i REQUEST_METHOD=POST QUERY_STRING="Script=$PAGE" \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH="$BYTES" \
    REMOTE_ADDR=127.0.0.1 ./zarvel < body > "out.$c" 2>&1) &
  pids+=($!)
done
PEAK=$BEFORE
running=1
while [ "$running" = 1 ]; do
  running=0
  for p in "${pids[@]}"; do
    if kill -0 "$p" 2>/dev/null; then running=1; fi
  done
  now=$(rss_kb)
  [ "$now" -gt "$PEAK" ] && PEAK=$now
  [ "$running" = 1 ] && sleep 0.1
done
wait "${pids[@]}" || true
END=$(date +%s.%N)
sleep "$SETTLE"
AFTER=$(rss_kb)

printf 'fields %s x %s clients, body %s bytes each, %.1f s\n' "$FIELDS" "$CLIENTS" "$BYTES" \
  "$(echo "$END - $START" | bc)"
printf 'zarvsvr VmRSS: before %s kB, peak %s kB, %s s after %s kB\n' "$BEFORE" "$PEAK" \
  "$SETTLE" "$AFTER"
for ((c = 0; c < CLIENTS; c++)); do
  # What the client got: the page's error code, or its first line.
  code=$(grep -o 'Error Code = [0-9]*' "$WORK/out.$c" | head -n 1 || true)
  printf 'client %s: %s\n' "$c" "${code:-$(head -c 80 "$WORK/out.$c" | head -n 1)}"
done
