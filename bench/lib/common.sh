# Small helpers of compare-php.sh (sourced).

note() { printf '== %s\n' "$*" >&2; }
die() { printf 'compare-php: %s\n' "$*" >&2; exit 2; }

# Root runs apt-get itself; anyone else through sudo.
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# A body for the comparison: white space at the end of every line and
# empty lines at the end dropped.
trim_body() {
  awk '{ sub(/[ \t\r\f\v]+$/, ""); lines[NR] = $0 }
       END { n = NR; while (n > 0 && lines[n] == "") n--; for (i = 1; i <= n; i++) print lines[i] }'
}

# Floating-point arithmetic for the report: calc "expression".
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

# Waits (at most $2 tenths of a second) until process $1 is gone.
wait_gone() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
