# The measurements of compare-php.sh (sourced). A road is one way to a
# page: cgi-zarvel, cgi-floor, php-cgi (through lighttpd, timed by wrk),
# direct-zarvel (zarv-load), php-fpm (fcgi-load), php-cli (one process per
# request, for information). Results go to $RESULTS, one line per page,
# road and concurrency: road page concurrency median_ms p99_ms rps failures.

# The roads a page takes: the CGI floor serves only the hello page.
road_applies() {
  local road=$1 page=$2
  [ "$road" != cgi-floor ] || [ "$page" = hello ]
}

url_of() {
  case "$1" in
    cgi-zarvel) echo "http://127.0.0.1:$PORT/$2.kls" ;;
    cgi-floor) echo "http://127.0.0.1:$PORT/floor/cgi-floor" ;;
    php-cgi) echo "http://127.0.0.1:$PORT/$2.php" ;;
  esac
}

# The body of a page on a road, on standard output; non-zero when the road
# failed (an HTTP error, a failed request, a non-zero exit).
body_of() {
  local road=$1 page=$2
  case "$road" in
    cgi-zarvel|cgi-floor|php-cgi) curl -sS -f --max-time 30 "$(url_of "$road" "$page")" ;;
    direct-zarvel) "$ZARV_LOAD" --socket "$FIXED_SOCKET" --body --page "/$page.kls" ;;
    php-fpm) "$FCGI_LOAD" --socket "$WORK/php-fpm.sock" --root "$SITE" --body --page "/$page.php" ;;
    php-cli) "$FCGI_LOAD" --exec "$PHP_CLI" --root "$SITE" --body --page "/$page.php" ;;
  esac
}

all_roads() {
  local roads=(cgi-zarvel cgi-floor php-cgi direct-zarvel php-fpm)
  [ "$CLI" = 1 ] && roads+=(php-cli)
  echo "${roads[@]}"
}

# Every pair's bodies, on every road, must be the same after trailing white
# space is trimmed; the reference is the .kls page through zarvel. A
# difference stops the run before any timing and shows both bodies.
compare_bodies() {
  local page road ref got
  for page in "${PAGES[@]}"; do
    ref="$WORK/expect/$page.txt"
    body_of cgi-zarvel "$page" > "$WORK/expect/raw.txt" || die "$page.kls through zarvel failed"
    trim_body < "$WORK/expect/raw.txt" > "$ref"
    [ -s "$ref" ] || die "$page.kls through zarvel gave an empty page"
    for road in $(all_roads); do
      road_applies "$road" "$page" || continue
      got="$WORK/expect/$page.$road.txt"
      if ! body_of "$road" "$page" > "$got.raw"; then
        die "$page on $road failed: $(head -c 300 "$got.raw")"
      fi
      trim_body < "$got.raw" > "$got"
      if ! cmp -s "$ref" "$got"; then
        {
          echo "The bodies of the $page pair differ; no timing was made."
          echo "--- $page.kls through zarvel:"
          cat "$ref"
          echo "--- $page on $road:"
          cat "$got"
          echo "---"
        } >&2
        exit 2
      fi
    done
    note "$page: the same body on every road"
  done
  # The floor stands for zarvel's hello reply: the same content type too.
  local zarvel_type floor_type
  zarvel_type=$(curl -s -D - -o /dev/null "$(url_of cgi-zarvel hello)" | tr -d '\r' | grep -i '^content-type:' || true)
  floor_type=$(curl -s -D - -o /dev/null "$(url_of cgi-floor hello)" | tr -d '\r' | grep -i '^content-type:' || true)
  if [ "$zarvel_type" != "$floor_type" ]; then
    die "the CGI floor's header ($floor_type) differs from zarvel's ($zarvel_type); no timing was made"
  fi
}

# wrk's time text ("635.00us", "1.20ms", "2.01s") in milliseconds.
wrk_ms() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /us$/) { sub(/us$/, "", t); printf "%.3f", t / 1000 }
    else if (t ~ /ms$/) { sub(/ms$/, "", t); printf "%.3f", t }
    else if (t ~ /m$/) { sub(/m$/, "", t); printf "%.3f", t * 60000 }
    else { sub(/s$/, "", t); printf "%.3f", t * 1000 } }'
}

# "median p99 rps failures" of a wrk output.
parse_wrk() {
  local file=$1 median p99 rps failures
  median=$(wrk_ms "$(awk '$1 == "50%" { print $2 }' "$file")")
  p99=$(wrk_ms "$(awk '$1 == "99%" { print $2 }' "$file")")
  rps=$(awk '$1 == "Requests/sec:" { print $2 }' "$file")
  failures=$(awk '/Non-2xx or 3xx responses:/ { n += $NF }
                  /Socket errors:/ { gsub(/,/, ""); n += $4 + $6 + $8 + $10 }
                  END { print n + 0 }' "$file")
  echo "${median:-0} ${p99:-0} ${rps:-0} $failures"
}

# "median p99 rps failures" of a driver's key=value output.
parse_driver() {
  awk -F= '{ v[$1] = $2 }
    END { printf "%.3f %.3f %.1f %d\n", v["median_ms"] + 0, v["p99_ms"] + 0, v["rps"] + 0, v["failures"] + 0 }' "$1"
}

# One timed run of a case; its raw output goes to $RAW_DIR.
time_once() {
  local road=$1 page=$2 conc=$3 run=$4
  local raw="$RAW_DIR/$road-$page-c$conc-run$run.txt"
  local threads=$conc
  if [ "$threads" -gt "$(nproc)" ]; then threads=$(nproc); fi
  case "$road" in
    cgi-zarvel|cgi-floor|php-cgi)
      local url
      url=$(url_of "$road" "$page")
      wrk -t "$threads" -c "$conc" -d "${WRK_WARMUP}s" --timeout 30s "$url" > "$raw.warmup" 2>&1 || true
      wrk --latency -t "$threads" -c "$conc" -d "${WRK_SECONDS}s" --timeout 30s "$url" > "$raw" 2>&1 || true
      parse_wrk "$raw"
      ;;
    direct-zarvel)
      "$ZARV_LOAD" --socket "$FIXED_SOCKET" --concurrency "$conc" --warmup "$DIRECT_WARMUP" --requests "$DIRECT_REQUESTS" \
        --page "/$page.kls" --expect "$WORK/expect/$page.txt" > "$raw" 2>&1 || true
      parse_driver "$raw"
      ;;
    php-fpm)
      "$FCGI_LOAD" --socket "$WORK/php-fpm.sock" --root "$SITE" --concurrency "$conc" \
        --warmup "$DIRECT_WARMUP" --requests "$DIRECT_REQUESTS" \
        --page "/$page.php" --expect "$WORK/expect/$page.txt" > "$raw" 2>&1 || true
      parse_driver "$raw"
      ;;
    php-cli)
      # Start-up dominated: a tenth of the direct count is plenty.
      "$FCGI_LOAD" --exec "$PHP_CLI" --root "$SITE" --concurrency "$conc" \
        --warmup $((DIRECT_WARMUP / 10)) --requests $((DIRECT_REQUESTS / 10)) \
        --page "/$page.php" --expect "$WORK/expect/$page.txt" > "$raw" 2>&1 || true
      parse_driver "$raw"
      ;;
  esac
}

# Each case $RUNS times; the run with the median throughput is kept. The
# roads of a page and concurrency take turns within each run, so that the
# figures a ratio compares are taken close together in time, under the same
# load of the machine.
time_roads() {
  local road page conc run kept
  for page in "${PAGES[@]}"; do
    for conc in "${CONCURRENCIES[@]}"; do
      rm -f "$WORK"/runs.*
      for ((run = 1; run <= RUNS; run++)); do
        for road in "$@"; do
          road_applies "$road" "$page" || continue
          time_once "$road" "$page" "$conc" "$run" >> "$WORK/runs.$road"
        done
      done
      for road in "$@"; do
        road_applies "$road" "$page" || continue
        kept=$(sort -n -k3 "$WORK/runs.$road" | sed -n "$(((RUNS + 1) / 2))p")
        echo "$road $page $conc $kept" >> "$RESULTS"
        # shellcheck disable=SC2086 # $kept is four fields
        printf '   %-14s %-8s c=%-2s median %8s ms  p99 %8s ms  %10s req/s  failures %s\n' \
          "$road" "$page" "$conc" $kept >&2
      done
    done
  done
}

rss_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$ZPID/status"; }

# zarvsvr's resident memory after the warm-up, after the middle count and
# after the total, the four pages in turn, and its peak at the end.
measure_memory() {
  local args=() page
  for page in "${PAGES[@]}"; do
    args+=(--page "/$page.kls" --expect "$WORK/expect/$page.txt")
  done
  local raw="$RAW_DIR/memory.txt"
  : > "$raw"
  "$ZARV_LOAD" --socket "$FIXED_SOCKET" --concurrency "$MEM_CONCURRENCY" --warmup 0 --requests "$MEM_WARMUP" "${args[@]}" >> "$raw" 2>&1 || true
  MEM_RSS_WARM=$(rss_kb VmRSS)
  "$ZARV_LOAD" --socket "$FIXED_SOCKET" --concurrency "$MEM_CONCURRENCY" --warmup 0 --requests $((MEM_MIDDLE - MEM_WARMUP)) "${args[@]}" >> "$raw" 2>&1 || true
  MEM_RSS_MIDDLE=$(rss_kb VmRSS)
  "$ZARV_LOAD" --socket "$FIXED_SOCKET" --concurrency "$MEM_CONCURRENCY" --warmup 0 --requests $((MEM_TOTAL - MEM_MIDDLE)) "${args[@]}" >> "$raw" 2>&1 || true
  MEM_RSS_END=$(rss_kb VmRSS)
  MEM_HWM=$(rss_kb VmHWM)
  MEM_FAILURES=$(awk -F= '$1 == "failures" { n += $2 } END { print n + 0 }' "$raw")
  printf 'VmRSS after %s: %s kB, after %s: %s kB, after %s: %s kB; VmHWM %s kB; failures %s\n' \
    "$MEM_WARMUP" "$MEM_RSS_WARM" "$MEM_MIDDLE" "$MEM_RSS_MIDDLE" "$MEM_TOTAL" "$MEM_RSS_END" \
    "$MEM_HWM" "$MEM_FAILURES" >> "$raw"
  note "VmRSS ${MEM_RSS_WARM} / ${MEM_RSS_MIDDLE} / ${MEM_RSS_END} kB, peak ${MEM_HWM} kB"
}
