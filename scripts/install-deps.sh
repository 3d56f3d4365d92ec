#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the program need.
# Safe to run again: it does nothing when everything is present.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  # libraries
  qt6-base-dev qt6-multimedia-dev libssl-dev zlib1g-dev
  # icons and file types of the interface, and its screenshots under a virtual X server
  adwaita-icon-theme shared-mime-info xvfb xauth openbox imagemagick
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3
  # real servers and proxies the tests start (tests/servers/start-all.sh; vsftpd, proftpd
  # and pure-ftpd conflict with each other and are unpacked by the harness instead)
  python3-pyftpdlib python3-openssl dante-server microsocks ftp-proxy curl lftp netcat-openbsd openssl
  util-linux procps iproute2 passwd
  libwrap0 libacl1 libcap2 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11
  libmemcachedutil2 libncursesw6 libpam0g libpcre2-8-0 libpcre2-posix3 libssl3
  libtinfo6 zlib1g libsodium23 libsqlite3-0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: these packages are missing: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -q
apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
