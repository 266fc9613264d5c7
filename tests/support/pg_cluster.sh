#!/bin/sh
# The PostgreSQL cluster the pg tests use.
#   pg_cluster.sh setup <folder>    initdb (as postgres: the server refuses
#                                   root) with password authentication, a role
#                                   and database of the tests' own, and the
#                                   environment file <folder>/pg.env
#   pg_cluster.sh cleanup <folder>  removes it all
# The cluster itself lies in a folder of its own under /var/tmp, not in the
# build tree: postgres must reach it, and the checkout may lie below a folder
# only root can enter (/root). /var/tmp, unlike /tmp, is the same inside the
# tests' private namespaces.
# Each test process starts its own server from a copy of this cluster, on
# 127.0.0.1 and a free port with its socket folder inside the copy (see
# tests/support/pg_cluster.h), so a test in a namespace of its own reaches it.
set -eu
action=$1
dir=$2
bin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bin/initdb" ] || bin=/usr/lib/postgresql/15/bin

# The cluster an earlier setup recorded (also one whose run was cut short).
remove_cluster() {
    [ -f "$dir/pg.env" ] || return 0
    old=$(sed -n 's/^PG_HOME=//p' "$dir/pg.env")
    case "$old" in
    /var/tmp/zarv-pg-cluster-*) rm -rf "$old" ;;
    esac
}

case "$action" in
setup)
    remove_cluster
    mkdir -p "$dir"
    home=$(mktemp -d /var/tmp/zarv-pg-cluster-XXXXXX)
    chmod 700 "$home"
    chown postgres:postgres "$home"
    # postgres runs from a folder it can enter, whatever the caller's is.
    case "$dir" in /*) ;; *) dir=$(pwd)/$dir ;; esac
    cd "$home"
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    printf '%s\n' "$password" > "$home/superuser.pw"
    chown postgres "$home/superuser.pw"
    chmod 600 "$home/superuser.pw"
    runuser -u postgres -- "$bin/initdb" -D "$home/template" -U postgres \
        --pwfile="$home/superuser.pw" --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
        --no-sync --wal-segsize=1 > "$dir/initdb.log" 2>&1
    rm -f "$home/superuser.pw"
    # Single-user mode needs no server, no port and no login.
    printf "CREATE ROLE zarvtest LOGIN PASSWORD '%s';\nCREATE DATABASE zarvtest OWNER zarvtest;\n" \
        "$password" | runuser -u postgres -- "$bin/postgres" --single -D "$home/template" postgres \
        > "$dir/single.log" 2>&1
    umask 077
    cat > "$dir/pg.env" <<ENV
PG_BIN=$bin
PG_HOME=$home
PG_TEMPLATE=$home/template
PG_USER=zarvtest
PG_PASSWORD=$password
PG_DATABASE=zarvtest
ENV
    ;;
cleanup)
    remove_cluster
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 setup|cleanup <folder>" >&2
    exit 2
    ;;
esac
