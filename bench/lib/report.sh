# The table and the Markdown report of compare-php.sh (sourced).

# The ratios the targets name, at a concurrency, one per line:
#   label|ratio|limit|verdict|what the ratio is
# A ratio over a case with failed requests, or without figures, fails.
ratios_at() {
  awk -v conc="$1" -v pages="${PAGES[*]}" '
    { key = $1 SUBSEP $2 SUBSEP $3; med[key] = $4; rps[key] = $6; fail[key] = $7 }
    function has(road, page) { k = road SUBSEP page SUBSEP conc; return (k in rps) && rps[k] > 0 && med[k] > 0 }
    function bad(road, page) { return fail[road SUBSEP page SUBSEP conc] > 0 }
    function line(label, a, b, value, limit, what) {
      if (!has(a[1], a[2]) || !has(b[1], b[2])) { printf "%s|-|%s|FAIL|%s (no figures)\n", label, limit, what; return }
      verdict = (value <= limit) ? "PASS" : "FAIL"
      if (bad(a[1], a[2]) || bad(b[1], b[2])) { verdict = "FAIL"; what = what " (failed requests)" }
      printf "%s|%.3f|%s|%s|%s\n", label, value, limit, verdict, what
    }
    function m(road, page) { return med[road SUBSEP page SUBSEP conc] }
    function r(road, page) { return rps[road SUBSEP page SUBSEP conc] }
    END {
      split("cgi-zarvel hello", z); split("cgi-floor hello", f)
      line("hello: zarvel / CGI floor, latency", z, f,
           (m("cgi-floor", "hello") > 0) ? m("cgi-zarvel", "hello") / m("cgi-floor", "hello") : 0, 1.3,
           "zarvel median / floor median")
      line("hello: CGI floor / zarvel, throughput", z, f,
           (r("cgi-zarvel", "hello") > 0) ? r("cgi-floor", "hello") / r("cgi-zarvel", "hello") : 0, 1.3,
           "floor req/s / zarvel req/s")
      n = split(pages, list, " ")
      for (i = 1; i <= n; i++) {
        p = list[i]; split("cgi-zarvel " p, z); split("php-cgi " p, q)
        line(p ": php-cgi / zarvel, throughput", z, q,
             (r("cgi-zarvel", p) > 0) ? r("php-cgi", p) / r("cgi-zarvel", p) : 0, 0.2,
             "php-cgi req/s / zarvel req/s")
      }
      for (i = 1; i <= n; i++) {
        p = list[i]; split("direct-zarvel " p, z); split("php-fpm " p, q)
        lat = (m("php-fpm", p) > 0) ? sprintf("%.3f", m("direct-zarvel", p) / m("php-fpm", p)) : "-"
        line(p ": php-fpm / zarvsvr, throughput", z, q,
             (r("direct-zarvel", p) > 0) ? r("php-fpm", p) / r("direct-zarvel", p) : 0, 1.0,
             "php-fpm req/s / zarvsvr req/s; latency zarvsvr / php-fpm " lat)
      }
    }' "$RESULTS"
}

memory_targets() {
  local growth=$((MEM_RSS_END - MEM_RSS_WARM)) step=$((MEM_RSS_END - MEM_RSS_MIDDLE)) v1=PASS v2=PASS
  [ "$growth" -le "$MEM_MARGIN_KB" ] || v1=FAIL
  [ "$step" -le "$MEM_STEP_KB" ] || v2=FAIL
  if [ "$MEM_FAILURES" -gt 0 ]; then v1=FAIL; v2=FAIL; fi
  echo "memory: VmRSS growth after the warm-up|$growth KiB|$MEM_MARGIN_KB KiB|$v1|VmRSS after $MEM_TOTAL - after $MEM_WARMUP requests"
  echo "memory: VmRSS step over the second half|$step KiB|$MEM_STEP_KB KiB|$v2|VmRSS after $MEM_TOTAL - after $MEM_MIDDLE requests"
}

all_targets() {
  ratios_at 8
  memory_targets
}

missed_targets() {
  all_targets | awk -F'|' '$4 == "FAIL" { n++ } END { print n + 0 }'
}

record_settings() {
  OPCACHE_FPM=$("$FCGI_LOAD" --socket "$WORK/php-fpm.sock" --root "$WORK/probe" --body --page /opcache.php 2>&1 | head -n 1)
  OPCACHE_CGI=$(cd "$WORK/probe" && REDIRECT_STATUS=200 SCRIPT_FILENAME="$WORK/probe/opcache.php" \
    "$PHP_CGI" -q opcache.php 2>&1 | tail -n 1)
  V_CXX=$("$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$BUILD_DIR/CMakeCache.txt")" --version | head -n 1)
  V_BUILD=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$BUILD_DIR/CMakeCache.txt")
  V_PHP=$("$PHP_CGI" -v | head -n 1)
  V_FPM=$("$PHP_FPM" -v | head -n 1)
  V_LIGHTTPD=$("$LIGHTTPD" -v 2>&1 | head -n 1 | awk '{ print $1 }')
  V_WRK=$(wrk -v 2>&1 | head -n 1 | awk '{ print $1, $2 }' || true)
  V_ZARV=$(head -n 1 "$BUILD_DIR/version.txt" 2>/dev/null || echo "?")
  # The commit the programs were built from: the build's source folder.
  local source
  source=$(awk -F= '/^CMAKE_HOME_DIRECTORY:/ { print $2 }' "$BUILD_DIR/CMakeCache.txt")
  if V_GIT=$(git -C "$source" rev-parse --short HEAD 2>/dev/null); then
    git -C "$source" diff --quiet HEAD 2>/dev/null || V_GIT="$V_GIT with local changes"
  else
    V_GIT="none ($source is not a git checkout)"
  fi
  M_CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
  M_CORES=$(nproc)
  M_MEM=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  M_KERNEL=$(uname -r)
  M_DEBIAN=$(cat /etc/debian_version 2>/dev/null || echo "?")
  M_LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
}

# The results, one row per page, road and concurrency.
results_rows() {
  local page road conc
  for page in "${PAGES[@]}"; do
    for road in $(all_roads); do
      for conc in "${CONCURRENCIES[@]}"; do
        awk -v r="$road" -v p="$page" -v c="$conc" '$1 == r && $2 == p && $3 == c { print }' "$RESULTS"
      done
    done
  done
}

# Each side's direct medians minus its own hello median.
interpreter_share() {
  awk -v pages="${PAGES[*]}" '
    { med[$1 SUBSEP $2 SUBSEP $3] = $4 }
    END {
      n = split(pages, list, " ")
      split("1 8", concs, " ")
      for (c = 1; c <= 2; c++) for (i = 2; i <= n; i++) {
        p = list[i]; k = concs[c]
        printf "%s|%s|%.3f|%.3f\n", p, k,
          med["direct-zarvel" SUBSEP p SUBSEP k] - med["direct-zarvel" SUBSEP "hello" SUBSEP k],
          med["php-fpm" SUBSEP p SUBSEP k] - med["php-fpm" SUBSEP "hello" SUBSEP k]
      }
    }' "$RESULTS"
}

print_table() {
  {
    echo
    printf '%-8s %-14s %4s %12s %12s %12s %9s\n' page road conc "median ms" "p99 ms" "req/s" failures
    results_rows | while read -r road page conc median p99 rps failures; do
      printf '%-8s %-14s %4s %12s %12s %12s %9s\n' "$page" "$road" "$conc" "$median" "$p99" "$rps" "$failures"
    done
    echo
    echo "Targets (concurrency 8):"
    all_targets | while IFS='|' read -r label ratio limit verdict what; do
      printf '  %-4s %-46s %12s (limit %s)  %s\n' "$verdict" "$label" "$ratio" "$limit" "$what"
    done
    echo "Concurrency 1, for information:"
    ratios_at 1 | while IFS='|' read -r label ratio limit verdict what; do
      printf '       %-46s %12s (limit %s)\n' "$label" "$ratio" "$limit"
    done
    printf 'Memory: VmRSS %s kB after %s, %s kB after %s, %s kB after %s requests; peak VmHWM %s kB\n' \
      "$MEM_RSS_WARM" "$MEM_WARMUP" "$MEM_RSS_MIDDLE" "$MEM_MIDDLE" "$MEM_RSS_END" "$MEM_TOTAL" "$MEM_HWM"
    echo "Targets missed: $(missed_targets)"
  }
}

write_report() {
  local missed mode="full"
  missed=$(missed_targets)
  [ "$QUICK" = 1 ] && mode="quick (one short run per case: a check that the script works, not a measurement)"
  {
    echo "# Zarvel against PHP 8 and the CGI floor"
    echo
    echo "Run: $(date -u '+%Y-%m-%d %H:%M UTC'), $mode, $(((SECONDS - START_SECONDS + 30) / 60)) min; built from commit $V_GIT; pages from \`$PAGES_DIR\`."
    if [ ${#SKIP[@]} -gt 0 ]; then
      echo "Pages left out of this run: ${SKIP[*]}."
    fi
    echo
    echo "Where the server stands: $missed of $(all_targets | wc -l) targets missed at concurrency 8;"
    if [ "$(memory_targets | awk -F'|' '$4 == "FAIL"' | wc -l)" -gt 0 ]; then
      echo "zarvsvr's resident memory grew after the warm-up beyond the margin: a leak to find."
    else
      echo "zarvsvr's resident memory stayed within the margin after the warm-up: no leak seen."
    fi
    echo
    echo "## Machine"
    echo
    echo "- CPU: $M_CPU, $M_CORES cores; memory $M_MEM"
    echo "- Kernel $M_KERNEL, Debian $M_DEBIAN; load average at the start $M_LOAD"
    echo
    echo "## Versions"
    echo
    echo "- Zarvel: $V_ZARV, $V_BUILD build, $V_CXX"
    echo "- PHP: $V_PHP; php-fpm: $V_FPM"
    echo "- Web server: $V_LIGHTTPD; load: $V_WRK"
    echo
    echo "## Settings"
    echo
    echo "- Workers: zarvsvr \`[Admin] ThreadPoolNumber=$WORKERS\`; php-fpm \`pm = static\`, \`pm.max_children = $WORKERS\`."
    echo "- opcache as Debian ships it: php-fpm $OPCACHE_FPM, php-cgi $OPCACHE_CGI."
    echo "- Logging at each side's default; both sides serve the same files from one folder."
    echo "- Through lighttpd (one instance, 127.0.0.1:$PORT, zarvel and php-cgi by mod_cgi): \`wrk --latency\`, ${WRK_WARMUP} s warm-up then ${WRK_SECONDS} s, threads = min(connections, cores)."
    echo "- Direct: zarv-load over \`/tmp/zarvclient.sock\`, fcgi-load over php-fpm's unix socket; one connection per request; $DIRECT_WARMUP warm-up then $DIRECT_REQUESTS requests."
    echo "- Concurrency ${CONCURRENCIES[*]}; each case $RUNS time(s), the run with the median throughput kept."
    echo "- Memory: a freshly started zarvsvr, the pages in turn at concurrency $MEM_CONCURRENCY; margins $MEM_MARGIN_KB KiB after the warm-up, $MEM_STEP_KB KiB over the second half."
    [ "$CLI" = 1 ] && echo "- php-cli: one process per request at the same concurrency, $((DIRECT_WARMUP / 10)) warm-up then $((DIRECT_REQUESTS / 10)) requests; for information, no target."
    echo
    echo "## Results"
    echo
    echo "| page | road | concurrency | median ms | p99 ms | req/s | failures |"
    echo "|---|---|---:|---:|---:|---:|---:|"
    results_rows | while read -r road page conc median p99 rps failures; do
      echo "| $page | $road | $conc | $median | $p99 | $rps | $failures |"
    done
    echo
    echo "## Targets (concurrency 8)"
    echo
    echo "| target | ratio | limit | verdict | ratio of |"
    echo "|---|---:|---:|---|---|"
    all_targets | while IFS='|' read -r label ratio limit verdict what; do
      echo "| $label | $ratio | $limit | **$verdict** | $what |"
    done
    echo
    echo "Concurrency 1, for information:"
    echo
    echo "| ratio | value | limit at concurrency 8 |"
    echo "|---|---:|---:|"
    ratios_at 1 | while IFS='|' read -r label ratio limit verdict what; do
      echo "| $label | $ratio | $limit |"
    done
    echo
    echo "## The interpreter's share (direct roads: median minus the side's own hello median, ms)"
    echo
    echo "| page | concurrency | zarvsvr | php-fpm |"
    echo "|---|---:|---:|---:|"
    interpreter_share | while IFS='|' read -r page conc zarv fpm; do
      echo "| $page | $conc | $zarv | $fpm |"
    done
    echo
    echo "## Memory of zarvsvr"
    echo
    echo "| after requests | VmRSS kB |"
    echo "|---:|---:|"
    echo "| $MEM_WARMUP (warm-up) | $MEM_RSS_WARM |"
    echo "| $MEM_MIDDLE | $MEM_RSS_MIDDLE |"
    echo "| $MEM_TOTAL | $MEM_RSS_END |"
    echo
    echo "Peak (VmHWM) at the end: $MEM_HWM kB. Failed requests during the memory run: $MEM_FAILURES."
    echo
    echo "Raw wrk and driver outputs: \`$RAW_DIR\`."
  } > "$OUT"
}
