#!/usr/bin/env bash
# Brings up the whole road on this machine: installs what the project needs,
# builds, starts zarvsvr in a demo folder on the demo site (demo/site) and
# lighttpd in front of it on port 8080, with zarvel as its CGI program, and
# prints the address. "scripts/demo.sh stop" stops both by their pid files.
#
# zarvsvr opens no TCP port here (lighttpd and zarvel run on this host and
# use the unix socket), and each start gives it a new random front-end
# password, written only into the two conf files (mode 0600).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
DEMO="$PWD/$BUILD_DIR/demo"
SITE="$PWD/demo/site"
PORT=8080

# Waits (at most about 10 s) until the process is gone.
wait_gone() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

stop_demo() {
  if [ -f "$DEMO/lighttpd.pid" ]; then
    pid=$(cat "$DEMO/lighttpd.pid")
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
      wait_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$DEMO/lighttpd.pid"
  fi
  if [ -f "$DEMO/zarvel.pid" ]; then
    pid=$(head -n 1 "$DEMO/zarvel.pid")
    # "zarvsvr stop" signals the pid in zarvel.pid while the server holds it.
    (cd "$DEMO" && ./zarvsvr stop) 2>/dev/null || true
    if [ -n "$pid" ]; then
      wait_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  echo "demo stopped"
}

if [ "${1:-}" = "stop" ]; then
  stop_demo
  exit 0
fi

scripts/install-deps.sh
# Only what the demo runs: the server, the CGI front end and the server's
# data files (tests and benchmarks come with scripts/test.sh).
BUILD_TARGETS="zarvsvr zarvel zarv_data_files" scripts/build.sh
# The release date in version.txt is the product's fixed release stamp (the
# about page and the start-up report show it), not the date of this build:
# the version and compile number say what runs.
grep -v '^Release Date' "$BUILD_DIR/version.txt"

if [ -f "$DEMO/lighttpd.pid" ] || [ -f "$DEMO/zarvel.pid" ]; then
  stop_demo
fi
mkdir -p "$DEMO/temp" "$DEMO/cgi-bin" "$DEMO/digits"
# The hit counter's digit images (kelcounter), drawn with the toolkit.
cp tests/images/digits/*.gif "$DEMO/digits/"
ln -sf ../bin/zarvsvr "$DEMO/zarvsvr"
# The server reads its message file and logo from the folder it starts in.
cp "$BUILD_DIR/bin/zarvmsg.conf" "$BUILD_DIR/bin/zarvlogo.gif" "$DEMO/"
# 32 random bytes as hexadecimal, from the system's random source; never
# printed.
PASSWORD=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
if [ ${#PASSWORD} -ne 64 ]; then
  echo "could not read /dev/urandom for the demo's server password" >&2
  exit 1
fi
rm -f "$DEMO/zarvsvr.conf" "$DEMO/cgi-bin/zarvel.conf"
# Both files are made unreadable to others before the password is in them.
touch "$DEMO/zarvsvr.conf" "$DEMO/cgi-bin/zarvel.conf"
chmod 600 "$DEMO/zarvsvr.conf" "$DEMO/cgi-bin/zarvel.conf"
cat > "$DEMO/zarvsvr.conf" <<CONF
[Main]
ZarvServerPort=0
ZarvMailPort=0
ZarvServerPassword=$PASSWORD
[Log]
LogLevel=2
LogFilePath=$DEMO
[Admin]
CounterGifPath=$DEMO/digits
[Template]
TmpExtension=kls
TmpLogicalPath1=/
TmpPhysicalPath1=$SITE
[File IO]
FileIOLogicalPath1=/temp
FileIOPhysicalPath1=$DEMO/temp
FileRead1=1
FileWrite1=1
CONF

# zarvel runs in its own folder and finds zarvel.conf there: a copy, not a
# link, so that the folder is cgi-bin/.
cp "$BUILD_DIR/bin/zarvel" "$DEMO/cgi-bin/zarvel"
printf 'unixsocket=1\nzarvserverpassword=%s\n' "$PASSWORD" > "$DEMO/cgi-bin/zarvel.conf"
unset PASSWORD
sed -e "s#@SITE_DIR@#$SITE#g" -e "s#@CGI_DIR@#$DEMO/cgi-bin#g" -e "s#@LOG_DIR@#$DEMO#g" \
    -e "s#@PID_FILE@#$DEMO/lighttpd.pid#g" -e "s#@PORT@#$PORT#g" \
    demo/lighttpd.conf.in > "$DEMO/lighttpd.conf"

# zarvsvr becomes a daemon and writes zarvel.pid in its folder; its output
# goes to a file so that nothing keeps this script's output open.
(cd "$DEMO" && ./zarvsvr < /dev/null > "$DEMO/zarvsvr.out" 2>&1)
# lighttpd stays in the foreground (-D) of a background job of its own.
setsid lighttpd -D -f "$DEMO/lighttpd.conf" < /dev/null > "$DEMO/lighttpd.out" 2>&1 &
echo $! > "$DEMO/lighttpd.pid"

for _ in $(seq 100); do
  if curl -s -f -o /dev/null "http://localhost:$PORT/"; then
    echo "The demo site is up: http://localhost:$PORT/"
    echo "zarvsvr runs in $DEMO (log: $DEMO/zarvel.log); stop both with: scripts/demo.sh stop"
    exit 0
  fi
  sleep 0.1
done
echo "The demo site did not come up; see $DEMO/lighttpd-error.log and $DEMO/zarvel.log" >&2
stop_demo
exit 1
