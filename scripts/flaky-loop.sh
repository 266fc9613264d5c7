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
#   PASSES         the passes of a round, of "e2e" and "san-suite" (both)
#   CTEST_ARGS     further ctest arguments of every pass, to narrow it to
#                  some tests (split at blanks; e.g. CTEST_ARGS="-R ^PgPages"
#                  or CTEST_ARGS="-L net")
#   LOAD_CORES     the cores kept busy (every core but TEST_CORES); blank
#                  when the machine is busy enough already
#
# The normal build must exist (scripts/test.sh makes both). The load is one
# busy loop per load core, pinned there, ended with the script. The log of
# each failed round is kept in $LOG_DIR (a new folder under /tmp, printed).
set -uo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-20}
TEST_CORES=${TEST_CORES:-0,1}
BUILD_DIR=${BUILD_DIR:-build}
SAN_DIR=${SAN_BUILD_DIR:-build-asan}
E2E_JOBS=${E2E_JOBS:-8}
SAN_JOBS=${SAN_JOBS:-4}
PASSES=${PASSES:-e2e san-suite}
read -r -a ctest_args <<<"${CTEST_ARGS:-}"
LOG_DIR=$(mktemp -d /tmp/flaky-loop-XXXXXX)

if [ ! -d "$BUILD_DIR" ]; then
  echo "no $BUILD_DIR: build first (scripts/test.sh or scripts/build.sh)" >&2
  exit 2
fi

# The cores the tests do not use, unless LOAD_CORES names others (or none).
if [ -z "${LOAD_CORES+set}" ]; then
  LOAD_CORES=""
  for core in $(seq 0 $(($(nproc --all) - 1))); do
    case ",$TEST_CORES," in *",$core,"*) continue ;; esac
    LOAD_CORES+="${LOAD_CORES:+,}$core"
  done
fi

# One busy loop on each load core.
loaders=()
start_load() {
  local core
  for core in ${LOAD_CORES//,/ }; do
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
  (cd "$dir" && taskset -c "$TEST_CORES" ctest --output-on-failure "$@" ${ctest_args[@]+"${ctest_args[@]}"}) >"$log" 2>&1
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
  if [[ " $PASSES " == *" e2e "* ]]; then
    run_pass e2e "$round" "$BUILD_DIR" -L e2e -j "$E2E_JOBS"
  fi
  if [[ " $PASSES " == *" san-suite "* ]] && [ -d "$SAN_DIR" ]; then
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
