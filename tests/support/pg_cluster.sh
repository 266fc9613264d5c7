#!/bin/sh
# The PostgreSQL cluster the pg tests use.
#   pg_cluster.sh setup <folder> [user]    initdb (as postgres: the server
#                                          refuses root) with password
#                                          authentication, a role and database
#                                          of the tests' own, and the
#                                          environment file <folder>/pg.env
#   pg_cluster.sh cleanup <folder> [user]  removes it all once no user is left
# The cluster itself lies in a folder of its own under /var/tmp, not in the
# build tree: postgres must reach it, and the checkout may lie below a folder
# only root can enter (/root). /var/tmp, unlike /tmp, is the same inside the
# tests' private namespaces.
# Each test process starts its own server from a copy of this cluster, on
# 127.0.0.1 and a free port with its socket folder inside the copy (see
# tests/support/pg_cluster.h), so a test in a namespace of its own reaches it.
#
# Two ctest runs in one build tree share the folder: a user is a ctest run
# (the process id of the caller, ctest itself, unless given), recorded in
# <folder>/users. Set-up reuses an intact recorded cluster, since the tests
# of a run still going copy it; clean-up removes the cluster only when no
# other live run uses it. Both hold <folder>.lock meanwhile.
set -eu
action=$1
dir=$2
user=${3:-$PPID}
bin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bin/initdb" ] || bin=/usr/lib/postgresql/15/bin

# The cluster an earlier setup recorded (also one whose run was cut short).
recorded() {
    sed -n "s/^$1=//p" "$dir/pg.env" 2>/dev/null || true
}

remove_cluster() {
    [ -f "$dir/pg.env" ] || return 0
    old=$(recorded PG_HOME)
    case "$old" in
    /var/tmp/zarv-pg-cluster-*) rm -rf "$old" ;;
    esac
    rm -f "$dir/pg.env"
}

# The recorded cluster is whole: its environment file was written last, and
# its template is a data folder of the same PostgreSQL.
intact() {
    [ -f "$dir/pg.env" ] && [ "$(recorded PG_BIN)" = "$bin" ] &&
        [ -f "$(recorded PG_TEMPLATE)/PG_VERSION" ]
}

# The users recorded whose run has ended (killed, or its clean-up never ran)
# are dropped.
prune_users() {
    for f in "$dir"/users/*; do
        [ -e "$f" ] || continue
        kill -0 "${f##*/}" 2>/dev/null || rm -f "$f"
    done
}

make_cluster() {
    home=$(mktemp -d /var/tmp/zarv-pg-cluster-XXXXXX)
    chmod 700 "$home"
    chown postgres:postgres "$home"
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    printf '%s\n' "$password" > "$home/superuser.pw"
    chown postgres "$home/superuser.pw"
    chmod 600 "$home/superuser.pw"
    # postgres runs from a folder it can enter, whatever the caller's is.
    (cd "$home" && runuser -u postgres -- "$bin/initdb" -D "$home/template" -U postgres \
        --pwfile="$home/superuser.pw" --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
        --no-sync --wal-segsize=1) > "$dir/initdb.log" 2>&1
    rm -f "$home/superuser.pw"
    # Single-user mode needs no server, no port and no login.
    printf "CREATE ROLE zarvtest LOGIN PASSWORD '%s';\nCREATE DATABASE zarvtest OWNER zarvtest;\n" \
        "$password" | (cd "$home" && runuser -u postgres -- "$bin/postgres" --single \
        -D "$home/template" postgres) > "$dir/single.log" 2>&1
    # Written whole, then renamed: a pg.env present names a finished cluster.
    (umask 077 && cat > "$dir/pg.env.new" <<ENV
PG_BIN=$bin
PG_HOME=$home
PG_TEMPLATE=$home/template
PG_USER=zarvtest
PG_PASSWORD=$password
PG_DATABASE=zarvtest
ENV
    )
    mv "$dir/pg.env.new" "$dir/pg.env"
}

case "$dir" in /*) ;; *) dir=$(pwd)/$dir ;; esac
case "$action" in
setup | cleanup) ;;
*)
    echo "usage: $0 setup|cleanup <folder> [user]" >&2
    exit 2
    ;;
esac
mkdir -p "$(dirname "$dir")"
exec 9> "$dir.lock"
flock 9
case "$action" in
setup)
    mkdir -p "$dir/users"
    prune_users
    if ! intact; then
        remove_cluster
        make_cluster
    fi
    : > "$dir/users/$user"
    ;;
cleanup)
    rm -f "$dir/users/$user"
    prune_users
    if [ -z "$(ls -A "$dir/users" 2>/dev/null)" ]; then
        remove_cluster
        rm -rf "$dir"
    fi
    ;;
esac
