#!/bin/sh
# Two ctest runs in one build tree share the PostgreSQL fixture
# (pg_cluster.sh): a second run's set-up must not replace the cluster the
# first run's tests still copy, nor its clean-up remove it; the last run
# out removes it, also when an earlier run ended without its clean-up.
#   pg_cluster_runs_check.sh <pg_cluster.sh> <scratch folder>
set -eu
script=$1
dir=$2/pg-cluster
if [ "$(id -u)" != 0 ] || ! id postgres > /dev/null 2>&1; then
    echo "skipped: initdb runs as the postgres account, which only root may become"
    exit 77
fi
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Two runs, each a live process standing for its ctest.
sleep 600 & first=$!
sleep 600 & second=$!
finish() {
    kill "$first" "$second" 2> /dev/null || true
    sh "$script" cleanup "$dir" "$first" || true
    sh "$script" cleanup "$dir" "$second" || true
    rm -rf "$2"
}
trap 'finish "$@"' EXIT
rm -rf "$dir" "$dir.lock"

sh "$script" setup "$dir" "$first"
recorded=$(cat "$dir/pg.env")
template=$(sed -n 's/^PG_TEMPLATE=//p' "$dir/pg.env")
[ -f "$template/PG_VERSION" ] || fail "set-up made no cluster"

sh "$script" setup "$dir" "$second"
[ "$(cat "$dir/pg.env" 2> /dev/null)" = "$recorded" ] && [ -f "$template/PG_VERSION" ] ||
    fail "the second run's set-up replaced the cluster the first run's tests copy"

sh "$script" cleanup "$dir" "$second"
[ "$(cat "$dir/pg.env" 2> /dev/null)" = "$recorded" ] && [ -f "$template/PG_VERSION" ] ||
    fail "the second run's clean-up removed the cluster the first run still uses"

# The first run ends without its clean-up (killed): the next run reuses the
# cluster and, as the last one out, removes it.
kill "$first"
wait "$first" 2> /dev/null || true
sh "$script" setup "$dir" "$second"
[ "$(cat "$dir/pg.env" 2> /dev/null)" = "$recorded" ] || fail "an intact cluster was not reused"
sh "$script" cleanup "$dir" "$second"
[ ! -e "$dir" ] && [ ! -e "$template" ] || fail "the last run's clean-up left the cluster"
echo "ok"
