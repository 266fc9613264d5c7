# Setup of compare-php.sh (sourced): the packages, the Release build, the
# CGI floor. Safe to repeat: installed packages and an up-to-date build are
# left as they are.

check_page_pairs() {
  local page
  for page in "${PAGES[@]}"; do
    [ -f "$PAGES_DIR/$page.kls" ] || die "missing page $PAGES_DIR/$page.kls"
    [ -f "$PAGES_DIR/$page.php" ] || die "missing page $PAGES_DIR/$page.php"
  done
}

php_fpm_binary() {
  local candidate
  for candidate in /usr/sbin/php-fpm /usr/sbin/php-fpm8.*; do
    [ -x "$candidate" ] && { echo "$candidate"; return 0; }
  done
  return 1
}

install_packages() {
  local wanted=(php-cgi php-fpm wrk lighttpd curl) missing=() pkg
  [ "$CLI" = 1 ] && wanted+=(php-cli)
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  note "Installing ${missing[*]}"
  # The packages must not start their own services (php-fpm's would be a
  # second pool): while installing, a policy forbids every service start,
  # unless the machine already has a policy of its own.
  local policy=/usr/sbin/policy-rc.d own_policy=0
  if [ ! -e "$policy" ]; then
    own_policy=1
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" > /dev/null
    as_root chmod 755 "$policy"
  fi
  local enabled_before
  enabled_before=$(ls /etc/lighttpd/conf-enabled 2>/dev/null || true)
  local status=0
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" > "${TMPDIR:-/tmp}/compare-php-apt.log" 2>&1 ||
    status=$?
  [ "$own_policy" = 1 ] && as_root rm -f "$policy"
  [ "$status" = 0 ] || die "apt-get install failed; see ${TMPDIR:-/tmp}/compare-php-apt.log"
  # The bench serves nothing through the machine's own lighttpd: a PHP
  # module the packages enabled there is disabled again.
  local conf
  for conf in /etc/lighttpd/conf-enabled/*; do
    [ -e "$conf" ] || continue
    if ! grep -qx "$(basename "$conf")" <<< "$enabled_before"; then
      as_root rm -f "$conf"
    fi
  done
}

# The Release build (no sanitizers) of the programs the bench runs: made
# when missing, brought up to date otherwise.
build_programs() {
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    note "Configuring a Release build in $BUILD_DIR"
    cmake -S "$REPO" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARV_SANITIZE= \
      -DZARV_BUILD_TESTS=OFF > "$BUILD_DIR.configure.log" 2>&1 ||
      die "cmake failed; see $BUILD_DIR.configure.log"
  fi
  local source
  source=$(awk -F= '/^CMAKE_HOME_DIRECTORY:/ { print $2 }' "$BUILD_DIR/CMakeCache.txt")
  if [ "$source" != "$REPO" ]; then
    note "Note: $BUILD_DIR builds from $source, not from $REPO"
  fi
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$BUILD_DIR/CMakeCache.txt" ||
    die "$BUILD_DIR is not a Release build"
  grep -q '^ZARV_SANITIZE:STRING=$' "$BUILD_DIR/CMakeCache.txt" ||
    die "$BUILD_DIR is built with sanitizers"
  note "Building zarvsvr, zarvel and the drivers in $BUILD_DIR"
  cmake --build "$BUILD_DIR" --target zarvsvr zarvel zarv-load fcgi-load -j "${BENCH_JOBS:-$(nproc)}" \
    > "$BUILD_DIR.build.log" 2>&1 || die "the build failed; see $BUILD_DIR.build.log"
  ZARVSVR="$BUILD_DIR/bin/zarvsvr"
  ZARVEL="$BUILD_DIR/bin/zarvel"
  ZARV_LOAD="$BUILD_DIR/bench/zarv-load"
  FCGI_LOAD="$BUILD_DIR/bench/fcgi-load"
  PHP_FPM=$(php_fpm_binary) || die "no php-fpm binary found"
  PHP_CGI=$(command -v php-cgi) || die "no php-cgi found"
  PHP_CLI=$(command -v php || true)
  LIGHTTPD=$(command -v lighttpd || echo /usr/sbin/lighttpd)
}
