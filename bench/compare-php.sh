#!/usr/bin/env bash
# Zarvel against PHP 8 and the CGI floor on the same pages, in one run:
#   (a) through lighttpd: the .kls pages through the zarvel CGI program, the
#       hello page through the CGI floor (fork and exec only), the .php twins
#       through php-cgi;
#   (b) without a web server: zarvsvr over its front-end socket (zarv-load)
#       against php-fpm over its FastCGI socket (fcgi-load);
#   (c) zarvsvr's memory over 10,000 requests.
# Prints a table of ratios with PASS or FAIL per target and writes a
# Markdown report (see bench/README.md). Exit status 0 whatever the ratios;
# with --check, 1 when a target is missed. 2 means the run could not be made.
#
#   bench/compare-php.sh [--quick] [--check] [--cli] [--pages DIR] [--out FILE] [--skip PAGE]
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_DIR="$REPO/bench"

QUICK=0
CHECK=0
CLI=0
PAGES_DIR="$BENCH_DIR/pages"
OUT="$REPO/build/bench/php-comparison.md"
SKIP=()

usage() {
  sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  cat <<'TXT'
Options:
  --quick       one short run per case (checks that the script works)
  --check       exit 1 when a target is missed
  --cli         add php-cli rows (one process per request; for information)
  --pages DIR   the page pairs (default bench/pages)
  --out FILE    the Markdown report (default build/bench/php-comparison.md)
  --skip PAGE   leave a page pair out (hello cannot be left out)
Environment: BENCH_BUILD_DIR (default build-bench-release), BENCH_PORT
(lighttpd's loopback port, default 18480), BENCH_JOBS (build jobs).
TXT
}

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1 ;;
    --check) CHECK=1 ;;
    --cli) CLI=1 ;;
    --pages) [ $# -ge 2 ] || { usage >&2; exit 2; }; PAGES_DIR=$(cd "$2" && pwd); shift ;;
    --out) [ $# -ge 2 ] || { usage >&2; exit 2; }; OUT=$2; shift ;;
    --skip) [ $# -ge 2 ] || { usage >&2; exit 2; }; SKIP+=("$2"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case "$OUT" in /*) ;; *) OUT="$PWD/$OUT" ;; esac

BUILD_DIR=${BENCH_BUILD_DIR:-$REPO/build-bench-release}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$REPO/$BUILD_DIR" ;; esac
PORT=${BENCH_PORT:-18480}

# The settings, written into the report. Both sides get the same number of
# workers; every loop of the run is bounded in count or time.
WORKERS=8
CONCURRENCIES=(1 8)
if [ "$QUICK" = 1 ]; then
  RUNS=1; WRK_WARMUP=1; WRK_SECONDS=3
  DIRECT_WARMUP=50; DIRECT_REQUESTS=300
  MEM_WARMUP=100; MEM_MIDDLE=500; MEM_TOTAL=1000
else
  RUNS=3; WRK_WARMUP=2; WRK_SECONDS=10
  DIRECT_WARMUP=200; DIRECT_REQUESTS=2000
  MEM_WARMUP=1000; MEM_MIDDLE=5000; MEM_TOTAL=10000
fi
MEM_CONCURRENCY=8
# Memory targets: growth after the warm-up, and the step over the second
# half, each at most this many KiB (noise of the allocator and the caches).
MEM_MARGIN_KB=2048
MEM_STEP_KB=1024

ALL_PAGES=(hello loop format include)
PAGES=()
for page in "${ALL_PAGES[@]}"; do
  skip=0
  for s in "${SKIP[@]+"${SKIP[@]}"}"; do [ "$s" = "$page" ] && skip=1; done
  if [ "$skip" = 1 ]; then
    [ "$page" = hello ] && { echo "the hello page cannot be skipped" >&2; exit 2; }
    continue
  fi
  PAGES+=("$page")
done

START_SECONDS=$SECONDS
. "$BENCH_DIR/lib/common.sh"
. "$BENCH_DIR/lib/setup.sh"
. "$BENCH_DIR/lib/servers.sh"
. "$BENCH_DIR/lib/measure.sh"
. "$BENCH_DIR/lib/report.sh"

check_page_pairs
refuse_if_fixed_sockets_taken
install_packages
build_programs

make_work_folder
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
RAW_DIR="${OUT%.md}-raw"
rm -rf "$RAW_DIR"
mkdir -p "$RAW_DIR" "$(dirname "$OUT")"
RESULTS="$RAW_DIR/results.tsv"
: > "$RESULTS"

refuse_if_fixed_sockets_taken
start_zarvsvr
start_php_fpm
start_lighttpd
record_settings

note "Comparing the pages' bodies on every road"
compare_bodies

note "Timing every road; the roads of a case take turns"
time_roads cgi-zarvel cgi-floor php-cgi direct-zarvel php-fpm
if [ "$CLI" = 1 ]; then
  note "Timing php-cli (for information)"
  time_roads php-cli
fi
note "Memory over $MEM_TOTAL requests on a freshly started zarvsvr"
stop_zarvsvr
start_zarvsvr
measure_memory
stop_zarvsvr

write_report
print_table
note "Report: $OUT (raw outputs in $RAW_DIR)"
if [ "$CHECK" = 1 ] && [ "$(missed_targets)" -gt 0 ]; then
  exit 1
fi
exit 0
