#!/usr/bin/env bash
# Install what the project needs, build it, start zarvsvr in a demo folder,
# send it one request as a front end would, and print the page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
cat "$BUILD_DIR/version.txt"

DEMO="$PWD/$BUILD_DIR/demo"
mkdir -p "$DEMO/temp"
ln -sf ../bin/zarvsvr "$DEMO/zarvsvr"
cat > "$DEMO/zarvsvr.conf" <<CONF
[Log]
LogLevel=2
LogFilePath=$DEMO
[File IO]
FileIOLogicalPath1=/temp
FileIOPhysicalPath1=$DEMO/temp
FileRead1=1
FileWrite1=1
CONF

# zarvsvr becomes a daemon; a second start in the same folder is refused.
(cd "$DEMO" && ./zarvsvr) || true
for _ in $(seq 50); do
  if "$BUILD_DIR/bin/zarv_fe_send" demo=hello > "$DEMO/page.txt" 2>/dev/null; then break; fi
  sleep 0.2
done
echo "--- the page zarvsvr answered with:"
cat "$DEMO/page.txt"
echo "--- zarvsvr runs in $DEMO (log: $DEMO/zarvel.log)"
echo "Stop it with: (cd $DEMO && ./zarvsvr stop)"
