#!/usr/bin/env bash
# zarvsvr's VmRSS before, at the peak and after large requests: usage, in namespaces of its own: ZARV_E2E_ISOLATE=1 tests/support/run_isolated.sh bench/request-memory.sh [--loads LIST] [--settle SECONDS]
#
# Starts the built zarvsvr (build/bin) on the fixed unix socket with a
# default configuration, a fresh server for each load, and samples its
# VmRSS (/proc/<pid>/status) before the load, every tenth of a second while
# it runs (its peak) and SETTLE seconds (default 5) after it has ended. The
# loads (--loads, comma-separated; all by default):
#   query1   200 query-string values of 1 MB in one request, sent over the
#            protocol as a front end would
#   query4   the same from four clients at once
#   cgi2     two CGI values of 100 MB in one request
#   count4   four requests at once whose form count packet is 200 MB long
#   forms1, forms4, forms8
#            1, 4 or 8 url-encoded forms of 9,999 fields with names and
#            values of 1,600 bytes (32 MB each) posted at once through the
#            built CGI program zarvel
# Each line gives what the clients got (a page's "fields=" or its error
# code). Not a test; one run per load.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$REPO/build}
LOADS=query1,query4,cgi2,count4,forms1,forms4,forms8
SETTLE=5
while [ $# -gt 0 ]; do
  case "$1" in
    --loads) LOADS=$2; shift ;;
    --settle) SETTLE=$2; shift ;;
    -h|--help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$BUILD/bin/zarvsvr" ] && [ -x "$BUILD/bin/zarvel" ] || { echo "build zarvsvr and zarvel first" >&2; exit 2; }
if [ -S /tmp/zarvclient.sock ]; then
  echo "/tmp/zarvclient.sock exists: run this isolated (tests/support/run_isolated.sh)" >&2
  exit 2
fi

WORK=$(mktemp -d /tmp/zarv-reqmem.XXXXXX)
ZPID=""
stop_server() {
  [ -n "$ZPID" ] || return 0
  kill -KILL "$ZPID" 2>/dev/null || true
  while kill -0 "$ZPID" 2>/dev/null; do sleep 0.1; done
  kill -KILL -- "-$ZPID" 2>/dev/null || true
  rm -f /tmp/zarvclient.sock /tmp/zarvmonitor.sock
  ZPID=""
}
trap 'stop_server; rm -rf "$WORK"' EXIT

mkdir -p "$WORK/site" "$WORK/cgi"
printf '<kelprint>fields=#NumSubmittedVars()#</kelprint>\n' > "$WORK/site/count.kls"
cp "$BUILD/bin/zarvel" "$WORK/cgi/zarvel"
printf 'unixsocket=1\n' > "$WORK/cgi/zarvel.conf"
chmod 600 "$WORK/cgi/zarvel.conf"

# One request over the protocol: CGI values (id=size), query-string values
# (count x size), and the length of the form count packet (optional, a
# plain "0" when absent); prints the page's "fields=" or error code.
cat > "$WORK/send.py" <<'PY'
import socket, struct, sys
cgi = [tuple(map(int, a.split("="))) for a in sys.argv[1].split(",") if a]
qcount, qsize = map(int, sys.argv[2].split("x"))
formcount = int(sys.argv[3]) if len(sys.argv) > 3 else 0
s = socket.socket(socket.AF_UNIX)
s.connect("/tmp/zarvclient.sock")
def pkt(b):
    s.sendall(struct.pack("<I", len(b)) + b)
def big(prefix, size):
    s.sendall(struct.pack("<I", len(prefix) + size) + prefix)
    block = b"v" * (1 << 20)
    while size > 0:
        s.sendall(block[:min(size, len(block))])
        size -= len(block)
def read():
    head = b""
    while len(head) < 4:
        c = s.recv(4 - len(head))
        if not c:
            return None
        head += c
    n = struct.unpack("<I", head)[0]
    body = b""
    while len(body) < n:
        c = s.recv(n - len(body))
        if not c:
            return None
        body += c
    return body
page = b""
try:
    pkt(b"__PWD"); pkt(b"")
    read()
    for p in (b"__VERSION:30,2", b"__BeginCGI", b"15;127.0.0.1"):
        pkt(p)
    for ident, size in cgi:
        big(b"%d;" % ident, size)
    pkt(b"__EndCGI")
    pkt(b"%d" % (qcount + 1)); pkt(b"Script"); pkt(b"/count.kls")
    for i in range(qcount):
        pkt(b"q%d" % i); big(b"", qsize)
    if formcount > 0:
        big(b"", formcount)
    else:
        pkt(b"0")
    for p in (b"0", b"0", b"0"):
        pkt(p)
except OSError:
    pass
try:
    while True:
        p = read()
        if p is None or p == b"__EndReply":
            break
        page += p
except OSError:
    pass
text = page.decode("latin-1")
for word in ("fields=", "Error Code = "):
    at = text.find(word)
    if at >= 0:
        print(text[at:at + len(word) + 6].split("<")[0].strip())
        break
else:
    print("no page")
PY

# The long-field form zarvel posts.
awk 'BEGIN {
  v = sprintf("%1600s", ""); gsub(/ /, "v", v)
  for (i = 0; i < 9999; i++) {
    n = sprintf("f%d", i); while (length(n) < 1600) n = n "n"
    printf "%s%s=%s", (i ? "&" : ""), n, v
  }
}' > "$WORK/form"
FORM_BYTES=$(stat -c %s "$WORK/form")

start_server() {
  local dir="$WORK/server"
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s "$BUILD/bin/zarvsvr" "$dir/zarvsvr"
  cp "$BUILD/bin/zarvmsg.conf" "$dir/" 2>/dev/null || true
  printf '[Template]\nTmpExtension=kls\nTmpLogicalPath1=/\nTmpPhysicalPath1=%s\n' \
    "$WORK/site" > "$dir/zarvsvr.conf"
  (cd "$dir" && ./zarvsvr < /dev/null > stdout.txt 2> stderr.txt)
  for _ in $(seq 100); do
    [ -s "$dir/zarvel.pid" ] && ZPID=$(head -n 1 "$dir/zarvel.pid") && [ -n "$ZPID" ] && break
    sleep 0.1
  done
  for _ in $(seq 100); do
    [ -S /tmp/zarvclient.sock ] && python3 "$WORK/send.py" "" 0x0 > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "zarvsvr did not start" >&2
  exit 1
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$ZPID/status"; }

# run_load NAME CLIENTS COMMAND...: the command runs CLIENTS times at once,
# with the client's number in $CLIENT, its output in out.N.
run_load() {
  local name=$1 clients=$2
  shift 2
  start_server
  local before peak now after pids=() c running
  before=$(rss_kb)
  peak=$before
  for ((c = 0; c < clients; c++)); do
    (CLIENT=$c; eval "$@" > "$WORK/out.$c" 2>&1) &
    pids+=($!)
  done
  running=1
  while [ "$running" = 1 ]; do
    running=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && running=1; done
    now=$(rss_kb)
    [ "$now" -gt "$peak" ] && peak=$now
    [ "$running" = 1 ] && sleep 0.1
  done
  wait "${pids[@]}" || true
  sleep "$SETTLE"
  after=$(rss_kb)
  local got=""
  for ((c = 0; c < clients; c++)); do
    got+="$(grep -o -m1 'fields=[0-9]*\|Error Code = [0-9]*\|no page' "$WORK/out.$c" || echo '?'); "
  done
  printf '%-8s VmRSS before %6.1f MB, peak %6.1f MB, %s s after %6.1f MB; clients got: %s\n' \
    "$name" "$(echo "$before / 1024" | bc -l)" "$(echo "$peak / 1024" | bc -l)" "$SETTLE" \
    "$(echo "$after / 1024" | bc -l)" "${got%; }"
  stop_server
}

FORM_POST='cd "$WORK/cgi" && env -i REQUEST_METHOD=POST QUERY_STRING=Script=/count.kls CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH='"$FORM_BYTES"' REMOTE_ADDR=127.0.0.1 ./zarvel < "$WORK/form"'
IFS=, read -r -a wanted <<< "$LOADS"
for load in "${wanted[@]}"; do
  case "$load" in
    query1) run_load query1 1 'python3 "$WORK/send.py" "" 200x1048576' ;;
    query4) run_load query4 4 'python3 "$WORK/send.py" "" 200x1048576' ;;
    cgi2) run_load cgi2 1 'python3 "$WORK/send.py" 21=104857600,22=104857600 0x0' ;;
    count4) run_load count4 4 'python3 "$WORK/send.py" "" 0x0 209715200' ;;
    forms1) run_load forms1 1 "$FORM_POST" ;;
    forms4) run_load forms4 4 "$FORM_POST" ;;
    forms8) run_load forms8 8 "$FORM_POST" ;;
    *) echo "unknown load: $load" >&2; exit 2 ;;
  esac
done
