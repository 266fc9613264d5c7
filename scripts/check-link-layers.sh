#!/usr/bin/env bash
# Checks that the server's libraries call downward only, symbol by symbol: a
# symbol that a library leaves undefined and a higher library defines is a
# call up a layer. The linker cannot see every such call (scripts and
# CMakeLists.txt say why: a call inside the rescanned group, or into a member
# already loaded), so this runs on the built libraries.
#
#   scripts/check-link-layers.sh [LIBDIR]             the check (LIBDIR: build/lib)
#   scripts/check-link-layers.sh [LIBDIR] --symbols   every call up, by symbol
#   scripts/check-link-layers.sh [LIBDIR] --update    rewrites the list
#
# The pairs of libraries that still call up are listed, as "caller -> callee",
# in scripts/link-layers-allowed.txt; the check fails on a pair that is not
# listed (a new call up: pass it down through a hook the wiring sets, or move
# the function to the layer of its callers) and on a listed one that is gone,
# so the list only shrinks. The symbols of a listed pair come from
# --symbols.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
libdir=build/lib
mode=check
for arg in "$@"; do
    case "$arg" in
        --symbols) mode=symbols ;;
        --update) mode=update ;;
        *) libdir=$arg ;;
    esac
done
allowed="$here/scripts/link-layers-allowed.txt"

# Lowest first, as the layers of scripts/check-layers.sh; image (the image
# toolkit) serves the built-ins, the gateway's session the datasources; the
# engine (zarv_runtime) sits below the built-ins, the net layer and XML, the
# executors (zarv_executors) above them.
libs=(zarv_common zarv_base zarv_core zarv_compiler zarv_objects zarv_data zarv_dbgate
      zarv_image zarv_runtime zarv_builtins zarv_net zarv_xml zarv_executors
      zarv_dbgate_service zarv_wiring)

calls=$(mktemp)
trap 'rm -f "$calls"' EXIT
for rank in "${!libs[@]}"; do
    archive="$libdir/lib${libs[$rank]}.a"
    if [ ! -f "$archive" ]; then
        echo "check-link-layers: $archive is missing (build first)"
        exit 2
    fi
    # Strong definitions only: an inline function's weak copies are in
    # every library that uses it.
    nm -g "$archive" | awk -v lib="${libs[$rank]}" -v rank="$rank" '
        NF == 3 && $2 ~ /^[TDBR]$/ { print "D", rank, lib, $3 }
        NF == 2 && $1 == "U" { print "U", rank, lib, $2 }'
done | awk '
    $1 == "D" { if (!($4 in owner)) { owner[$4] = $3; rank[$4] = $2 } next }
    { caller[NR] = $3; callerRank[NR] = $2; symbol[NR] = $4 }
    END {
        for (n in symbol)
            if ((symbol[n] in owner) && rank[symbol[n]] > callerRank[n])
                print caller[n] " -> " owner[symbol[n]] ": " symbol[n]
    }' | LC_ALL=C sort -u > "$calls"

if [ "$mode" = symbols ]; then
    c++filt < "$calls"
    exit 0
fi
pairs=$(sed 's/: .*//' "$calls" | LC_ALL=C sort -u)
if [ "$mode" = update ]; then
    printf '%s\n' "$pairs" | sed '/^$/d' > "$allowed"
    echo "check-link-layers: $(wc -l < "$allowed") pairs of libraries that call up listed in $allowed"
    exit 0
fi
new=$(LC_ALL=C comm -23 <(printf '%s\n' "$pairs" | sed '/^$/d') <(LC_ALL=C sort -u "$allowed"))
gone=$(LC_ALL=C comm -13 <(printf '%s\n' "$pairs" | sed '/^$/d') <(LC_ALL=C sort -u "$allowed"))
status=0
if [ -n "$new" ]; then
    echo "check-link-layers: these libraries now call a higher one (scripts/check-link-layers.sh):"
    while read -r pair; do
        echo "  $pair:"
        grep -F "$pair: " "$calls" | sed 's/^[^:]*: //' | c++filt | sed 's/^/    /'
    done <<< "$new"
    echo "  Pass the call down through a hook that the start-up wiring sets, or move the"
    echo "  function to the layer of its callers."
    status=1
fi
if [ -n "$gone" ]; then
    echo "check-link-layers: these libraries no longer call up; remove them from $allowed:"
    echo "$gone" | sed 's/^/  /'
    status=1
fi
[ $status -eq 0 ] && echo "check-link-layers: $(printf '%s\n' "$pairs" | sed '/^$/d' | wc -l) listed pairs call up, no new one"
exit $status
