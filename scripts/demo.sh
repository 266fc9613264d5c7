#!/usr/bin/env bash
# Brings up the whole road on this machine: installs what the project needs,
# builds, starts zarvsvr in a demo folder on the demo site (demo/site) and
# lighttpd in front of it on port 8080 (or DEMO_PORT), with zarvel as its CGI
# program, and prints the address.
#
#   scripts/demo.sh           install, build, (re)start both
#   scripts/demo.sh restart   restart zarvsvr alone (lighttpd keeps running),
#                             with its configuration written afresh
#   scripts/demo.sh stop      stop both by their pid files
#
# zarvsvr opens no TCP port here (lighttpd and zarvel run on this host and
# use the unix socket), and each start gives it a new random front-end
# password, written only into the two conf files (mode 0600).
#
# zarvsvr.conf is written at each start from demo/zarvsvr.conf.in, then the
# keys of demo/local.conf (kept, never written by this script once it
# exists) are merged in: a key given there replaces the template's key of
# the same section and name, other keys and sections are added.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
DEMO="$PWD/$BUILD_DIR/demo"
SITE="$PWD/demo/site"
LOCAL_CONF="$PWD/demo/local.conf"
PORT=${DEMO_PORT:-8080}
if ! [[ "$PORT" =~ ^[0-9]{1,5}$ ]] || [ "$PORT" -lt 1 ] || [ "$PORT" -gt 65535 ]; then
  echo "DEMO_PORT must be a port number from 1 to 65535, not \"$PORT\"" >&2
  exit 2
fi

# Waits (at most about 10 s) until the process is gone.
wait_gone() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

stop_server() {
  if [ -f "$DEMO/zarvel.pid" ]; then
    pid=$(head -n 1 "$DEMO/zarvel.pid")
    # "zarvsvr stop" signals the pid in zarvel.pid while the server holds it.
    (cd "$DEMO" && ./zarvsvr stop) 2>/dev/null || true
    if [ -n "$pid" ]; then
      wait_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
}

stop_lighttpd() {
  if [ -f "$DEMO/lighttpd.pid" ]; then
    pid=$(cat "$DEMO/lighttpd.pid")
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
      wait_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$DEMO/lighttpd.pid"
  fi
}

# Prints the INI file $1 with the keys of $2 merged in (see the top). Section
# and key names compare without regard to case or blanks, as the server
# reads them; comment lines of $2 are left out.
merge_ini() {
  awk '
    function norm(s) { s = tolower(s); gsub(/[ \t]+/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s); return s }
    function section_of(line) { sub(/^[ \t]*\[/, "", line); sub(/\].*$/, "", line); return norm(line) }
    function key_of(line) { sub(/=.*$/, "", line); return norm(line) }
    function flush_local(sec,   i, k) {
      for (i = 1; i <= nkeys[sec]; i++) {
        k = keys[sec, i]
        if (!((sec, k) in used)) { print value[sec, k]; used[sec, k] = 1 }
      }
    }
    FILENAME == ARGV[1] {
      if ($0 ~ /^[ \t]*(;|#|$)/) next
      if ($0 ~ /^[ \t]*\[/) {
        sec = section_of($0)
        if (!(sec in seen)) { seen[sec] = 1; order[++nsec] = sec; header[sec] = $0 }
        next
      }
      if (index($0, "=") == 0 || nsec == 0) next
      k = key_of($0)
      if (!((sec, k) in value)) keys[sec, ++nkeys[sec]] = k
      value[sec, k] = $0
      next
    }
    {
      if ($0 ~ /^[ \t]*\[/) {
        if (cur != "") flush_local(cur)
        cur = section_of($0); done[cur] = 1
      } else if (cur != "" && index($0, "=") > 0 && $0 !~ /^[ \t]*;/) {
        k = key_of($0)
        if ((cur, k) in value) {
          if (!((cur, k) in used)) { print value[cur, k]; used[cur, k] = 1 }
          next
        }
      }
      print
    }
    END {
      if (cur != "") flush_local(cur)
      for (i = 1; i <= nsec; i++)
        if (!(order[i] in done)) { print header[order[i]]; flush_local(order[i]) }
    }
  ' "$2" "$1"
}

# Writes zarvsvr.conf and zarvel.conf with a new password.
write_configuration() {
  # 32 random bytes as hexadecimal, from the system's random source; never
  # printed.
  local password
  password=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
  if [ ${#password} -ne 64 ]; then
    echo "could not read /dev/urandom for the demo's server password" >&2
    exit 1
  fi
  rm -f "$DEMO/zarvsvr.conf" "$DEMO/cgi-bin/zarvel.conf"
  # Both files are made unreadable to others before the password is in them.
  touch "$DEMO/zarvsvr.conf" "$DEMO/cgi-bin/zarvel.conf"
  chmod 600 "$DEMO/zarvsvr.conf" "$DEMO/cgi-bin/zarvel.conf"
  local local_conf="$LOCAL_CONF"
  [ -f "$local_conf" ] || local_conf=/dev/null
  {
    printf '[Main]\nZarvServerPort=0\nZarvMailPort=0\nZarvServerPassword=%s\n' "$password"
    sed -e "s#@DEMO_DIR@#$DEMO#g" -e "s#@SITE_DIR@#$SITE#g" \
        -e "s#@ODBC_DRIVER@#$PWD/$BUILD_DIR/lib/zarv_odbc.so#g" demo/zarvsvr.conf.in
  } | merge_ini /dev/stdin "$local_conf" > "$DEMO/zarvsvr.conf"
  printf 'unixsocket=1\nzarvserverpassword=%s\n' "$password" > "$DEMO/cgi-bin/zarvel.conf"
}

# zarvsvr becomes a daemon and writes zarvel.pid in its folder; its output
# goes to a file so that nothing keeps this script's output open. The
# driver manager reads the demo's own ODBC files, not the system's.
start_server() {
  (cd "$DEMO" && ODBCSYSINI="$DEMO/odbc" ODBCINI="$DEMO/odbc/odbc.ini" \
     ./zarvsvr < /dev/null > "$DEMO/zarvsvr.out" 2>&1)
}

# Whether the demo's own lighttpd (by its pid file) is running.
lighttpd_running() {
  local pid
  pid=$(cat "$DEMO/lighttpd.pid" 2>/dev/null || true)
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# Whether some program accepts connections on the loopback port $1.
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits (at most about 20 s) until the site's first page comes through the
# demo's lighttpd as a page zarvsvr made. zarvel answers on its own, with its
# error page 01000 and status 200, while it cannot reach the server (which
# opens its socket only once start-up has ended, the Java VM loaded), so a
# 2xx reply alone does not say the server serves. Fails at once when that
# lighttpd is gone (it could not listen on the port), so that another
# program on the port is never taken for the demo.
wait_for_site() {
  local page deadline=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if ! lighttpd_running; then
      return 1
    fi
    if page=$(curl -s -f --max-time 2 "http://localhost:$PORT/") && lighttpd_running &&
       [[ "$page" != *"Error Code = 01000"* ]]; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

lighttpd_gone_message() {
  echo "lighttpd is not running: it could not serve port $PORT (see $DEMO/lighttpd.out);" \
    "if another program has the port, stop it or choose another with DEMO_PORT" >&2
}

case "${1:-}" in
  stop)
    stop_lighttpd
    stop_server
    echo "demo stopped"
    exit 0
    ;;
  restart)
    if [ ! -f "$DEMO/lighttpd.pid" ]; then
      echo "The demo is not running; start it with: scripts/demo.sh" >&2
      exit 1
    fi
    # The port the running lighttpd was started on, whatever DEMO_PORT says now.
    PORT=$(sed -n 's/^server\.port = \([0-9]*\)$/\1/p' "$DEMO/lighttpd.conf" 2>/dev/null || true)
    PORT=${PORT:-8080}
    if ! lighttpd_running; then
      echo "The demo's lighttpd (port $PORT) is not running; start both with: scripts/demo.sh" >&2
      exit 1
    fi
    stop_server
    write_configuration
    start_server
    if wait_for_site; then
      echo "zarvsvr restarted and serving (its first page came through lighttpd):" \
        "http://localhost:$PORT/ (log: $DEMO/zarvel.log)"
      exit 0
    fi
    echo "The demo site did not come back: no page from zarvsvr within 20 s;" \
      "see $DEMO/zarvel.log and $DEMO/zarvsvr.out" >&2
    exit 1
    ;;
  "") ;;
  *)
    echo "usage: scripts/demo.sh [restart|stop]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh
# Only what the demo runs: the server, the CGI front end, the server's data
# files and the ODBC driver of the guest book (tests and benchmarks come
# with scripts/test.sh).
BUILD_TARGETS="zarvsvr zarvel zarv_data_files zarv_odbc" scripts/build.sh
# The release date in version.txt is the product's fixed release stamp (the
# about page and the start-up report show it), not the date of this build:
# the version and compile number say what runs.
grep -v '^Release Date' "$BUILD_DIR/version.txt"

stop_lighttpd
stop_server
if port_in_use "$PORT"; then
  echo "Port $PORT is taken by another program, so the demo's lighttpd cannot listen on it;" \
    "stop that program or choose another port: DEMO_PORT=8081 scripts/demo.sh" >&2
  exit 1
fi
mkdir -p "$DEMO/temp" "$DEMO/cgi-bin" "$DEMO/digits" "$DEMO/mail" "$DEMO/Client" "$DEMO/odbc"
# The hit counter's digit images (kelcounter), drawn with the toolkit.
cp tests/images/digits/*.gif "$DEMO/digits/"
ln -sf ../bin/zarvsvr "$DEMO/zarvsvr"
# The server reads its message file and logo from the folder it starts in.
cp "$BUILD_DIR/bin/zarvmsg.conf" "$BUILD_DIR/bin/zarvlogo.gif" "$DEMO/"

# The guest book's database, made once: what visitors add stays across
# starts (remove build/demo/demo.db to begin again).
if [ ! -f "$DEMO/demo.db" ]; then
  sqlite3 "$DEMO/demo.db" < demo/demo.sql
fi
# The driver manager's files, made once like the database: a DSN or an
# ODBC driver added to them by hand stays.
if [ ! -f "$DEMO/odbc/odbcinst.ini" ]; then
  sqlite_driver=$(ls /usr/lib/*/odbc/libsqlite3odbc.so 2>/dev/null | head -n 1 || true)
  if [ -z "$sqlite_driver" ]; then
    echo "no SQLite ODBC driver (libsqlite3odbc.so, Debian's libsqliteodbc) under /usr/lib/*/odbc" >&2
    exit 1
  fi
  printf '[SQLite3]\nDriver=%s\n' "$sqlite_driver" > "$DEMO/odbc/odbcinst.ini"
fi
if [ ! -f "$DEMO/odbc/odbc.ini" ]; then
  printf '[zarveldemo]\nDriver=SQLite3\nDatabase=%s\n' "$DEMO/demo.db" > "$DEMO/odbc/odbc.ini"
fi

if [ ! -f "$LOCAL_CONF" ]; then
  cat > "$LOCAL_CONF" <<'LOCAL'
; Local settings of the demo server, merged into build/demo/zarvsvr.conf at
; each start of scripts/demo.sh (and "scripts/demo.sh restart"): a key here
; replaces the key of the same section and name there, other keys and
; sections are added. This file is yours: the script never rewrites it, and
; git ignores it. Lines starting with ";" are comments. For example:
;
; [Log]
; LogLevel=1
; EchoSQL=1
; [ODBC]
; SQLDataSource2=shop
; DriverDll2=/path/to/build/lib/zarv_pgsql.so
; DataSourceType2=Postgres
;
; An ODBC datasource's DSN goes into build/demo/odbc/odbc.ini (made once,
; then kept), its driver into build/demo/odbc/odbcinst.ini.
LOCAL
fi
write_configuration

# zarvel runs in its own folder and finds zarvel.conf there: a copy, not a
# link, so that the folder is cgi-bin/.
cp "$BUILD_DIR/bin/zarvel" "$DEMO/cgi-bin/zarvel"
sed -e "s#@SITE_DIR@#$SITE#g" -e "s#@CGI_DIR@#$DEMO/cgi-bin#g" -e "s#@LOG_DIR@#$DEMO#g" \
    -e "s#@PID_FILE@#$DEMO/lighttpd.pid#g" -e "s#@PORT@#$PORT#g" \
    demo/lighttpd.conf.in > "$DEMO/lighttpd.conf"

start_server
# lighttpd stays in the foreground (-D) of a background job of its own.
setsid lighttpd -D -f "$DEMO/lighttpd.conf" < /dev/null > "$DEMO/lighttpd.out" 2>&1 &
echo $! > "$DEMO/lighttpd.pid"

if wait_for_site; then
  echo "The demo site is up (zarvsvr served its first page): http://localhost:$PORT/"
  echo "zarvsvr runs in $DEMO (log: $DEMO/zarvel.log); local settings: demo/local.conf"
  echo "restart the server alone: scripts/demo.sh restart; stop both: scripts/demo.sh stop"
  exit 0
fi
if lighttpd_running; then
  echo "The demo site did not come up; see $DEMO/lighttpd-error.log and $DEMO/zarvel.log" >&2
else
  lighttpd_gone_message
fi
stop_lighttpd
stop_server
exit 1
