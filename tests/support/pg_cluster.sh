#!/bin/sh
# The PostgreSQL cluster the pg tests use.
#   pg_cluster.sh setup <folder>    initdb (as postgres: the server refuses
#                                   root) with password authentication, a role
#                                   and database of the tests' own, and the
#                                   environment file <folder>/pg.env
#   pg_cluster.sh cleanup <folder>  removes it all
# Each test process starts its own server from a copy of this cluster, on
# 127.0.0.1 and a free port with its socket folder inside the copy (see
# tests/support/pg_cluster.h), so a test in a namespace of its own reaches it.
set -eu
action=$1
dir=$2
bin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bin/initdb" ] || bin=/usr/lib/postgresql/15/bin

case "$action" in
setup)
    rm -rf "$dir"
    mkdir -p "$dir"
    chown postgres:postgres "$dir"
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    printf '%s\n' "$password" > "$dir/superuser.pw"
    chown postgres "$dir/superuser.pw"
    chmod 600 "$dir/superuser.pw"
    runuser -u postgres -- "$bin/initdb" -D "$dir/template" -U postgres \
        --pwfile="$dir/superuser.pw" --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
        --no-sync > "$dir/initdb.log" 2>&1
    rm -f "$dir/superuser.pw"
    # Single-user mode needs no server, no port and no login.
    printf "CREATE ROLE zarvtest LOGIN PASSWORD '%s';\nCREATE DATABASE zarvtest OWNER zarvtest;\n" \
        "$password" | runuser -u postgres -- "$bin/postgres" --single -D "$dir/template" postgres \
        > "$dir/single.log" 2>&1
    umask 077
    cat > "$dir/pg.env" <<ENV
PG_BIN=$bin
PG_TEMPLATE=$dir/template
PG_USER=zarvtest
PG_PASSWORD=$password
PG_DATABASE=zarvtest
ENV
    ;;
cleanup)
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 setup|cleanup <folder>" >&2
    exit 2
    ;;
esac
