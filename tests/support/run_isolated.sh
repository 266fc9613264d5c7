#!/bin/sh
# Runs a program, given as the arguments, in namespaces of its own as ctest
# runs each e2e test (tests/support/isolate/zarv_isolate.cpp tells how), for
# the benchmarks that start zarvsvr on its fixed socket and ports:
#   ZARV_E2E_ISOLATE=1 tests/support/run_isolated.sh bench/compare-php.sh ...
# zarv_isolate is built with the tests, in build/ (scripts/build.sh).
checkout="$(cd "$(dirname "$0")/../.." && pwd)"
isolate="$checkout/build/bin/zarv_isolate"
[ -x "$isolate" ] || { echo "run_isolated: no $isolate: build it first (scripts/build.sh)" >&2; exit 125; }
# The checkout stays visible when it lies under /tmp.
exec "$isolate" --keep "$checkout" "$@"
