#!/usr/bin/env bash
# The one list of every Debian package the project uses. Installs only what
# dpkg reports missing, and runs apt-get update only then, so a second run
# changes nothing.
set -euo pipefail

PACKAGES=(
  g++ cmake make ninja-build pkg-config ccache lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libcrypto++-dev libcrypt-dev libssl-dev libpcre3-dev libexpat1-dev
  clang libclang-rt-14-dev
  lighttpd curl chromium
  postgresql-15 libpq-dev
  unixodbc-dev libsqliteodbc odbc-postgresql sqlite3
  g++-mingw-w64-x86-64-posix
  openssl lighttpd-mod-openssl python3-pyftpdlib
  python3-aiosmtpd
  nodejs
  libjpeg62-turbo-dev libgif-dev
  dovecot-core dovecot-pop3d dovecot-imapd
  openjdk-17-jdk-headless
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
# Server packages (the mail server the tests start themselves) must not start
# their own services: while installing, a policy forbids every service start,
# unless the machine already has a policy of its own.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  own_policy=1
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" > /dev/null
  $SUDO chmod 755 "$policy"
fi
status=0
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" ||
  status=$?
if [ "$own_policy" = 1 ]; then $SUDO rm -f "$policy"; fi
exit "$status"
