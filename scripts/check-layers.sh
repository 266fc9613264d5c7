#!/usr/bin/env bash
# Checks that the server's folders include downward only. The layers, lowest
# first; a file may include common/, its own layer and the layers below it:
#
#   server/core/base     values, strings, locks, log, INI, small helpers
#   server/core          request, pool, listener, configuration, scheduler, monitor
#   server/compiler      the script compiler and its tag parsers
#   server/objects       script objects
#   server/data          datasources, queries, client state
#   server/runtime       the engine: interpreter, evaluation, variables, context,
#                        page runner, errors, paths
#   server/builtins      the built-in functions, the regular expressions
#   server/net           mail, HTTP, FTP, SSL
#   server/xml           XML, schemas (their patterns use the regular expressions), SOAP
#   server/executors    the executors, one file per tag family
#   server/wiring       start-up code that connects the subsystems (any)
#
# An upward include that the code still has is listed, as "file -> header",
# in scripts/layers-allowed.txt; the check fails on an upward include that is
# not listed and on a listed one that is gone, so the list only shrinks.
# --update rewrites the list from the code (for removing entries).
set -euo pipefail
cd "$(dirname "$0")/.."
allowed=scripts/layers-allowed.txt

layers=(server/core/base server/core server/compiler server/objects server/data server/runtime
        server/builtins server/net server/xml server/executors server/wiring)

found=$(mktemp)
trap 'rm -f "$found"' EXIT
# Each include line as "file:header"; awk ranks both ends by the deepest
# layer folder that holds them.
grep -rEo '^#include "server/[^"]+"' server --include='*.h' --include='*.cpp' --include='*.c' |
    sed -E 's/#include "([^"]+)"/\1/' |
    awk -F: -v layers="${layers[*]}" '
        function rank(path,   i, best, len) {
            best = -1; len = 0
            for (i = 1; i <= n; i++)
                if (index(path, dir[i] "/") == 1 && length(dir[i]) > len) {
                    best = i; len = length(dir[i])
                }
            return best
        }
        BEGIN { n = split(layers, dir, " ") }
        rank($2) > rank($1) { print $1 " -> " $2 }' |
    LC_ALL=C sort -u > "$found"

if [ "${1:-}" = "--update" ]; then
    cp "$found" "$allowed"
    echo "check-layers: $(wc -l < "$allowed") upward includes listed in $allowed"
    exit 0
fi

new=$(LC_ALL=C comm -23 "$found" <(LC_ALL=C sort -u "$allowed"))
gone=$(LC_ALL=C comm -13 "$found" <(LC_ALL=C sort -u "$allowed"))
status=0
if [ -n "$new" ]; then
    echo "check-layers: these includes reach a higher layer (see scripts/check-layers.sh):"
    echo "$new" | sed 's/^/  /'
    echo "  Put what they need in a lower layer, or pass it down through an interface"
    echo "  that the start-up wiring fills. Only for a file that moved with the includes"
    echo "  it had: scripts/check-layers.sh --update."
    status=1
fi
if [ -n "$gone" ]; then
    echo "check-layers: these upward includes are gone; remove them from $allowed:"
    echo "$gone" | sed 's/^/  /'
    status=1
fi
[ $status -eq 0 ] && echo "check-layers: $(wc -l < "$found") listed upward includes, no new one"
exit $status
