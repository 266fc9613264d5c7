#!/bin/sh
# Runs an end-to-end test program, given as the arguments, in a mount and a
# network namespace of its own: a private tmpfs on /tmp and a loopback
# interface of its own. The fixed front-end socket /tmp/zarvclient.sock and
# the fixed ports (6018, 6028, 6889) then stay as the system defines them,
# while any number of tests run at once and none meets a server outside it
# (a demo, a benchmark, another test). Servers a test starts itself
# (zarvsvr, lighttpd, PostgreSQL …) live in the same namespace.
#
# ctest decides once per run whether namespaces work here (root, and
# "unshare --mount --net" allowed) and sets ZARV_E2E_ISOLATE=1 if so; without
# it the program runs as it is, and ctest serialises the e2e tests with a
# lock instead (see tests/CMakeLists.txt).
#
# As the private /tmp vanishes with the namespace, a failing test's /tmp is
# copied to e2e-kept/<pid>/ in the working folder (build/tests under ctest),
# where the server folders it names can still be read.
set -u
if [ "${ZARV_E2E_ISOLATE:-0}" != 1 ]; then
  exec "$@"
fi
exec unshare --mount --net --propagation private -- sh -c '
  mount -t tmpfs -o mode=1777 zarv-e2e-tmp /tmp && ip link set lo up || exit 125
  "$@"
  status=$?
  if [ "$status" -ne 0 ] && [ -n "$(ls -A /tmp)" ]; then
    kept="$PWD/e2e-kept/$$"
    mkdir -p "$kept" && cp -a /tmp/. "$kept/" 2>/dev/null
    echo "run_isolated: the private /tmp of this test is kept in $kept" >&2
  fi
  exit "$status"' run_isolated "$@"
