#!/usr/bin/env bash
# Looks for tests that fail now and then: runs the e2e pass of the normal
# build and the sanitizer suite RUNS times on two cores while every other
# core is kept busy, and counts the failures of each test. A test that fails
# here is to be mended at its cause (wait on a condition, not a sleep; a
# port or folder of its own), not retried.
#
#   scripts/flaky-loop.sh [RUNS]
#
#   RUNS           rounds (20)
#   TEST_CORES     the cores the tests run on (0,1)
#   BUILD_DIR      the normal build (build), as scripts/build.sh makes it
#   SAN_BUILD_DIR  the sanitizer build (build-asan), as scripts/test.sh makes it;
#                  left out when it does not exist
#   E2E_JOBS, SAN_JOBS  tests at once (8 and 4, as CI runs them on 2 cores)
#
# Both builds must exist (scripts/test.sh makes them). The load is one busy
# loop per other core, pinned there, ended with the script. The log of each
# failed round is kept in $LOG_DIR (a new folder under /tmp, printed).
set -uo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-20}
TEST_CORES=${TEST_CORES:-0,1}
BUILD_DIR=${BUILD_DIR:-build}
SAN_DIR=${SAN_BUILD_DIR:-build-asan}
E2E_JOBS=${E2E_JOBS:-8}
SAN_JOBS=${SAN_JOBS:-4}
LOG_DIR=$(mktemp -d /tmp/flaky-loop-XXXXXX)

if [ ! -d "$BUILD_DIR" ]; then
  echo "no $BUILD_DIR: build first (scripts/test.sh or scripts/build.sh)" >&2
  exit 2
fi

# One busy loop on each core the tests do not use.
loaders=()
start_load() {
  local core
  for core in $(seq 0 $(($(nproc) - 1))); do
    case ",$TEST_CORES," in *",$core,"*) continue ;; esac
    taskset -c "$core" bash -c 'while :; do :; done' &
    loaders+=($!)
  done
  echo "load: ${#loaders[@]} busy cores; tests on cores $TEST_CORES"
}
stop_load() {
  if [ ${#loaders[@]} -gt 0 ]; then kill "${loaders[@]}" 2>/dev/null; wait "${loaders[@]}" 2>/dev/null; fi
}
trap stop_load EXIT

# run_pass <name> <round> <folder> <ctest arguments...>: one ctest run on the
# test cores; the names of its failed tests go to $LOG_DIR/failed.
run_pass() {
  local name=$1 round=$2 dir=$3
  shift 3
  local log="$LOG_DIR/$name-$round.log"
  (cd "$dir" && taskset -c "$TEST_CORES" ctest --output-on-failure "$@") >"$log" 2>&1
  local status=$?
  if [ $status -eq 0 ]; then
    rm -f "$log"
    echo "round $round $name: passed"
  else
    sed -n 's/^ *[0-9]* - \(.*\) (\(.*\))$/\1 (\2)/p' "$log" | sed "s/^/$name: /" >>"$LOG_DIR/failed"
    echo "round $round $name: FAILED (log $log)"
  fi
}

start_load
for round in $(seq 1 "$RUNS"); do
  run_pass e2e "$round" "$BUILD_DIR" -L e2e -j "$E2E_JOBS"
  if [ -d "$SAN_DIR" ]; then
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      run_pass san-suite "$round" "$SAN_DIR" -LE '^(fuzz|jvm)$' -j "$SAN_JOBS"
  fi
done

echo "== failures over $RUNS rounds"
if [ -s "$LOG_DIR/failed" ]; then
  sort "$LOG_DIR/failed" | uniq -c | sort -rn
  echo "logs: $LOG_DIR"
  exit 1
fi
echo "none"
rmdir "$LOG_DIR" 2>/dev/null
