#!/usr/bin/env bash
# CI (.ci/run): installs what the project needs and runs three builds, each
# in a folder of its own, printing the wall time of every pass (the budget is
# in README, "Tests and CI time"):
#
#   layers     the include check of the server's layers (scripts/check-layers.sh)
#   build      the normal build (build/, gcc -O2 -g1, warning-free): every target
#   link-layers  the symbol check of its libraries' layers
#              (scripts/check-link-layers.sh, about 2 s)
#   win64      the Windows drivers and gateway service cross-built with
#              mingw-w64 (build/win64/, build only: build/win64/zarv_odbc.dll,
#              build/win64/zarvdbgate.exe)
#   e2e        its end-to-end tests, the browser tests among them: the
#              programs as users get them
#   san-build  the sanitizer build (build-asan/, clang, AddressSanitizer with
#              the leak checker + UndefinedBehaviorSanitizer), which also
#              links the libFuzzer programs
#   san-suite  the whole suite in it, each unit test program in one process
#   fuzz       every fuzz target in it, sharing FUZZ_TOTAL_SECONDS
#   tsan-build the thread-sanitizer build (build-tsan/, clang,
#              ThreadSanitizer, -O1): the server, its programs, the e2e tests
#              and the unit tests of the areas in TSAN_AREAS, nothing else
#   tsan-suite those tests in it; a race reported by any process, a server
#              or a front end the test started included, fails the pass
#
#   SAN_BUILD_DIR       sanitizer build folder (build-asan)
#   SAN_LABELS          ctest labels of the sanitizer suite (default: all)
#   TSAN_BUILD_DIR      thread-sanitizer build folder (build-tsan)
#   TSAN_AREAS          the areas whose unit tests the thread-sanitizer pass
#                       builds and runs (their ctest labels), besides every
#                       e2e test
#   E2E_JOBS, SAN_JOBS  tests run at once in the e2e pass (4 per core) and in
#                       the sanitizer suite (2 per core)
#   FUZZ_TOTAL_SECONDS  fuzzing seconds of all targets together (150 per
#                       core), shared by weight; they run nproc at a time, so
#                       the pass takes FUZZ_TOTAL_SECONDS / nproc of wall time
#                       (2.5 minutes by default); 0 skips it
# Further arguments go to the ctest of the e2e pass.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
SAN_DIR=${SAN_BUILD_DIR:-build-asan}
TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
# The areas whose code starts threads or whose tests run it on many threads
# at once: the worker pool and its listener, the locks, the shared scopes,
# the schema cache, the mail queue and SMTP pool, the client-state writer,
# the scheduler, the gateway, the shared XML documents, the Java bridge, and
# the built-ins and the image counter that are called from many threads,
# and the data area's gateway, its sessions and connection pools.
# Left out: compiler (its unit tests compile on one thread; the script
# cache's threads run in every e2e test; they cost 2 min of the pass on 2
# cores and showed no race), and the areas whose unit tests run on one
# thread.
TSAN_AREAS=${TSAN_AREAS:-builtins core data foundation images java mail runtime sched schema state xml}
# The fuzz pass is a fixed share of the run's wall time, not of its
# processor time: on 2 cores a fixed 600 s total took 5 minutes of the
# 30-minute budget, while 8 cores fuzzed the same in 75 s. 150 s of wall
# time fuzzes 300 s on 2 cores and 1,200 s on 8; the long campaigns are
# scripts/fuzz.sh's, outside CI.
FUZZ_TOTAL=${FUZZ_TOTAL_SECONDS:-$((150 * JOBS))}
# Tests spend much of their time waiting (on a server starting, a socket, a
# timer): at one test per core the e2e pass kept two cores 45% busy. More
# tests than cores fill those waits. Measured on 2 cores: the e2e pass 83 s
# at -j2, 55 s at -j4, 43 s at -j8; the sanitizer suite 247 s at -j2, 178 s
# at -j4, 173 s at -j6 (its unit shards keep the cores busy already).
E2E_JOBS=${E2E_JOBS:-$((JOBS * 4))}
SAN_JOBS=${SAN_JOBS:-$((JOBS * 2))}

times=()
current=""
# pass <name> <command...>: runs one pass and notes its wall time.
pass() {
  current=$1
  shift
  local start=$SECONDS
  echo "== pass $current"
  "$@"
  local took=$((SECONDS - start))
  times+=("$(printf '%-10s %3dm%02ds' "$current" $((took / 60)) $((took % 60)))")
  echo "== pass $current took ${took}s"
  current=""
}
report() {
  local status=$?
  echo "== wall time per pass (nproc $JOBS)"
  if [ ${#times[@]} -gt 0 ]; then printf '   %s\n' "${times[@]}"; fi
  if [ -n "$current" ]; then echo "   $current FAILED"; fi
  printf '   %-10s %3dm%02ds\n' total $((SECONDS / 60)) $((SECONDS % 60))
  exit $status
}
trap report EXIT

e2e_suite() {
  (cd build && ctest -L e2e --output-on-failure -j "$E2E_JOBS" "$@")
}
win64_build() {
  local launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S drivers/win64 -B build/win64 -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" "${launcher[@]}" >/dev/null
  cmake --build build/win64
}
san_build() {
  CC=clang-14 CXX=clang++-14 BUILD_DIR=$SAN_DIR scripts/build.sh \
    -DZARV_SANITIZE=address,undefined -DZARV_FUZZ=ON -DZARV_BUILD_BENCH=OFF \
    -DZARV_TEST_PROGRAMS=ON
}
# The real-VM Java tests (label jvm) run in the normal build's e2e pass only:
# the VM's own SIGSEGV handling does not mix with a sanitized server.
san_suite() {
  local labels=()
  if [ -n "${SAN_LABELS:-}" ]; then labels=(-L "$SAN_LABELS"); fi
  (cd "$SAN_DIR" &&
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j "$SAN_JOBS" -LE '^(fuzz|jvm)$' "${labels[@]}")
}
tsan_build() {
  CC=clang-14 CXX=clang++-14 BUILD_DIR=$TSAN_DIR scripts/build.sh \
    -DZARV_SANITIZE=thread -DZARV_BUILD_BENCH=OFF -DZARV_TEST_PROGRAMS=ON \
    "-DZARV_UNIT_TEST_AREAS=${TSAN_AREAS// /;}"
}
# Every process of the pass writes its reports to a file of its own under
# $TSAN_DIR/tsan-reports/ (the servers' and front ends' standard error goes
# to files the tests remove), and any such file fails the pass. A test
# program with a report also fails its test (exit code 66). The real-VM
# Java tests (label jvm) stay out, as in the sanitizer suite. die_after_fork=0:
# a few tests fork their multi-threaded test process and start a thread in
# the child, which ThreadSanitizer would otherwise end at once.
tsan_suite() {
  local reports=$PWD/$TSAN_DIR/tsan-reports
  local suppressions=$PWD/tests/support/tsan.supp
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  (cd "$TSAN_DIR" &&
    TSAN_OPTIONS="log_path=$reports/report die_after_fork=0 second_deadlock_stack=1 suppressions=$suppressions" \
    ctest --output-on-failure -j "$SAN_JOBS" -L "^(e2e|${TSAN_AREAS// /|})\$" -LE '^(fuzz|jvm)$') || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "ThreadSanitizer reports:"
    cat "$reports"/*
    status=1
  fi
  return $status
}
# FUZZ_TOTAL is the fuzzing time of all targets together: each target gets
# a share by its weight, twice as much for the readers of bytes from a
# socket, a peer or a driver (the seconds left over go one each to the first
# targets; see tests/fuzz/CMakeLists.txt),
# and they run JOBS at a time, longer shares first, so the pass takes about
# FUZZ_TOTAL / JOBS of wall time.
fuzz_all() {
  local targets
  targets=$(cd "$SAN_DIR" && ctest -N -L '^fuzz$' | grep -c 'Test *#')
  local total=$FUZZ_TOTAL
  if [ "$total" -lt "$targets" ]; then total=$targets; fi
  echo "fuzz: $targets targets sharing ${total}s, $JOBS at a time"
  FUZZ_TOTAL_SECONDS=$total FUZZ_BUILD_DIR=$SAN_DIR FUZZ_JOBS=$JOBS scripts/fuzz.sh all
}

pass deps scripts/install-deps.sh
# Line tables only (-g1) in CI's normal build: backtraces keep their
# functions and lines, and the build spends about a sixth less compiling
# than with full debug information (which scripts/build.sh keeps for
# developers).
normal_build() {
  local flags="-O2 -g1 -DNDEBUG"
  scripts/build.sh -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags"
}

pass layers scripts/check-layers.sh
pass build normal_build
# The link check needs the normal build's libraries; the e2e pass runs only
# its e2e label and the sanitizer builds leave the check out (another
# compiler inlines differently), so it runs here.
pass link-layers scripts/check-link-layers.sh build/lib
pass win64 win64_build
pass e2e e2e_suite "$@"
pass san-build san_build
pass san-suite san_suite
if [ "$FUZZ_TOTAL" != "0" ]; then
  pass fuzz fuzz_all
fi
pass tsan-build tsan_build
pass tsan-suite tsan_suite
