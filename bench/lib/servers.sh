# The servers of compare-php.sh (sourced): zarvsvr, php-fpm and lighttpd,
# each started from a configuration in the run's own temporary folder and
# stopped again by its pid on exit (Ctrl-C included), with the folder.

FIXED_SOCKET=/tmp/zarvclient.sock
MONITOR_SOCKET=/tmp/zarvmonitor.sock
FIXED_PORT=6018
# The inodes of the socket files our zarvsvr made: removed when it stops
# (the server leaves them), unless another server has bound them since.
OUR_SOCKET_INODES=""
WORK=""
ZDIR=""
ZPID=""
FPM_PID=""
LIGHTTPD_PID=""

# The tests and every zarvsvr share the fixed front-end sockets: a run
# while another server holds them would measure that server, or break it.
refuse_if_fixed_sockets_taken() {
  local taken=0
  if (exec 3<>"/dev/tcp/127.0.0.1/$FIXED_PORT") 2>/dev/null; then
    taken=1
  elif [ -S "$FIXED_SOCKET" ] || [ -S "$MONITOR_SOCKET" ]; then
    if command -v ss > /dev/null; then
      ss -lxn 2>/dev/null | grep -qE " ($FIXED_SOCKET|$MONITOR_SOCKET) " && taken=1
    elif [ -n "${ZARV_LOAD:-}" ] && [ -x "$ZARV_LOAD" ]; then
      "$ZARV_LOAD" --socket "$FIXED_SOCKET" --probe && taken=1
    fi
  fi
  if [ "$taken" = 1 ]; then
    die "another zarvsvr holds the fixed sockets ($FIXED_SOCKET, $MONITOR_SOCKET, port $FIXED_PORT); stop it (or wait for the tests using it) and run again"
  fi
}

make_work_folder() {
  WORK=$(mktemp -d /tmp/zarv-bench.XXXXXX)
  # php-fpm's workers run as another user when started by root: they must
  # reach the pages.
  chmod 755 "$WORK"
  SITE="$WORK/site"
  mkdir -p "$SITE" "$WORK/cgi-bin" "$WORK/floor" "$WORK/probe" "$WORK/expect"
  cp -R "$PAGES_DIR"/. "$SITE"/
  chmod -R a+rX "$SITE"
  # zarvel runs in its own folder and finds zarvel.conf there.
  cp "$ZARVEL" "$WORK/cgi-bin/zarvel"
  printf 'unixsocket=1\n' > "$WORK/cgi-bin/zarvel.conf"
  chmod 600 "$WORK/cgi-bin/zarvel.conf"
  cc -O2 -o "$WORK/floor/cgi-floor" "$BENCH_DIR/cgi-floor.c" || die "cannot build the CGI floor"
  # A page outside the site that tells whether php-fpm runs with opcache.
  cat > "$WORK/probe/opcache.php" <<'PHP'
<?php
if (!function_exists('opcache_get_status')) { echo "not loaded\n"; exit; }
$status = opcache_get_status(false);
echo ($status && $status['opcache_enabled']) ? "enabled\n" : "disabled\n";
PHP
  chmod -R a+rX "$WORK/probe"
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$LIGHTTPD_PID" ]; then
    kill "$LIGHTTPD_PID" 2>/dev/null || true
    wait_gone "$LIGHTTPD_PID" 100 || kill -KILL "$LIGHTTPD_PID" 2>/dev/null || true
    LIGHTTPD_PID=""
  fi
  if [ -n "$FPM_PID" ]; then
    kill -QUIT "$FPM_PID" 2>/dev/null || true
    wait_gone "$FPM_PID" 100 || kill -KILL "$FPM_PID" 2>/dev/null || true
    FPM_PID=""
  fi
  stop_zarvsvr
  if [ -n "$WORK" ]; then rm -rf "$WORK"; fi
  exit "$status"
}

start_zarvsvr() {
  ZDIR="$WORK/zarvsvr"
  rm -rf "$ZDIR"
  mkdir -p "$ZDIR"
  # As the test kit's launcher does it: the folder holds a link to the
  # built zarvsvr (so its program folder and configuration are the run's
  # own) and copies of the files shipped beside it.
  ln -s "$ZARVSVR" "$ZDIR/zarvsvr"
  local shipped
  for shipped in zarvmsg.conf zarvlogo.gif; do
    if [ -f "$BUILD_DIR/bin/$shipped" ]; then cp "$BUILD_DIR/bin/$shipped" "$ZDIR/"; fi
  done
  # Logging stays at the server's default.
  cat > "$ZDIR/zarvsvr.conf" <<CONF
[Admin]
ThreadPoolNumber=$WORKERS
[Template]
TmpExtension=kls
TmpLogicalPath1=/
TmpPhysicalPath1=$SITE
CONF
  (cd "$ZDIR" && ./zarvsvr < /dev/null > stdout.txt 2> stderr.txt) ||
    die "zarvsvr did not start: $(cat "$ZDIR/stderr.txt")"
  local i
  for ((i = 0; i < 100; i++)); do
    if [ -f "$ZDIR/zarvel.pid" ] && [ "$(tail -c 1 "$ZDIR/zarvel.pid" | od -An -c | tr -d ' ')" = '\n' ]; then
      ZPID=$(head -n 1 "$ZDIR/zarvel.pid")
      break
    fi
    sleep 0.1
  done
  [ -n "$ZPID" ] || die "zarvsvr wrote no pid file: $(cat "$ZDIR/stderr.txt")"
  "$ZARV_LOAD" --socket "$FIXED_SOCKET" --ready 60 --pid "$ZPID" || die "zarvsvr (pid $ZPID) did not answer: $(cat "$ZDIR/stderr.txt")"
  local socket
  OUR_SOCKET_INODES=""
  for socket in "$FIXED_SOCKET" "$MONITOR_SOCKET"; do
    if [ -S "$socket" ]; then OUR_SOCKET_INODES+=" $socket:$(stat -c %i "$socket")"; fi
  done
}

stop_zarvsvr() {
  [ -n "$ZPID" ] || return 0
  # "zarvsvr stop" signals the pid in zarvel.pid while the server holds it.
  (cd "$ZDIR" && ./zarvsvr stop) > /dev/null 2>&1 || true
  wait_gone "$ZPID" 150 || kill -KILL "$ZPID" 2>/dev/null || true
  wait_gone "$ZPID" 50 || true
  ZPID=""
  local entry
  for entry in $OUR_SOCKET_INODES; do
    if [ -S "${entry%%:*}" ] && [ "$(stat -c %i "${entry%%:*}")" = "${entry##*:}" ]; then
      rm -f "${entry%%:*}"
    fi
  done
  OUR_SOCKET_INODES=""
}

start_php_fpm() {
  local conf="$WORK/php-fpm.conf" user_lines="" root_flag=()
  if [ "$(id -u)" = 0 ]; then
    # php-fpm refuses a pool of root: its workers run as the web user.
    local user=www-data
    id "$user" > /dev/null 2>&1 || user=nobody
    user_lines="user = $user
group = $(id -gn "$user")"
    root_flag=(-R)
  fi
  cat > "$conf" <<CONF
[global]
pid = $WORK/php-fpm.pid
error_log = $WORK/php-fpm.log
daemonize = no

[bench]
$user_lines
listen = $WORK/php-fpm.sock
pm = static
pm.max_children = $WORKERS
CONF
  setsid "$PHP_FPM" --nodaemonize --fpm-config "$conf" "${root_flag[@]}" < /dev/null > "$WORK/php-fpm.out" 2>&1 &
  FPM_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -S "$WORK/php-fpm.sock" ] && return 0
    kill -0 "$FPM_PID" 2>/dev/null || break
    sleep 0.1
  done
  die "php-fpm did not start: $(cat "$WORK/php-fpm.out" "$WORK/php-fpm.log" 2>/dev/null)"
}

start_lighttpd() {
  local conf="$WORK/lighttpd.conf"
  # From the template the demo and the tests use, on the bench's own port;
  # then the bench's roads: the CGI floor under /floor/ and the .php pages
  # through php-cgi (which wants REDIRECT_STATUS from a web server).
  sed -e "s#@SITE_DIR@#$SITE#g" -e "s#@CGI_DIR@#$WORK/cgi-bin#g" -e "s#@LOG_DIR@#$WORK#g" \
      -e "s#@PID_FILE@#$WORK/lighttpd.pid#g" -e "s#@PORT@#$PORT#g" \
      "$REPO/demo/lighttpd.conf.in" > "$conf"
  cat >> "$conf" <<CONF

# Added by bench/compare-php.sh
server.modules += ("mod_setenv")
alias.url += ("/floor/" => "$WORK/floor/")
\$HTTP["url"] =~ "^/floor/" {
  cgi.assign = ("" => "")
}
\$HTTP["url"] =~ "\.php\$" {
  cgi.assign = (".php" => "$PHP_CGI")
  setenv.add-environment = ("REDIRECT_STATUS" => "200")
}
CONF
  if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    die "port $PORT is taken; set BENCH_PORT to a free one"
  fi
  setsid "$LIGHTTPD" -D -f "$conf" < /dev/null > "$WORK/lighttpd.out" 2>&1 &
  LIGHTTPD_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/floor/cgi-floor" && return 0
    kill -0 "$LIGHTTPD_PID" 2>/dev/null || break
    sleep 0.1
  done
  die "lighttpd did not start: $(cat "$WORK/lighttpd.out" "$WORK/lighttpd-error.log" 2>/dev/null)"
}
