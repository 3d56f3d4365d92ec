#!/usr/bin/env bash
# Starts the real FTP servers, SOCKS proxies and FTP proxies the tests use, on 127.0.0.1 (three
# of them on ::1), ports 32500-32799, and writes their settings to build/test-servers/env (KEY=VALUE lines,
# read by tests/support/test_servers.h). Run as root; scripts/test.sh calls it before ctest
# and tests/servers/stop-all.sh after. Ends whatever an earlier run left running first.
#
#   server / proxy           port   passive ports  login
#   pyftpdlib                32521  32600-32609    test / secret
#   pyftpdlib, DOS LIST      32525  32640-32649    test / secret
#   pyftpdlib, no PASV/EPSV  32526  32650-32659    test / secret
#   pyftpdlib on ::1         32527  32690-32699    test / secret (EPSV/EPRT over IPv6)
#   vsftpd on ::1            32528  32790-32799    ftptest / secret (EPSV/EPRT over IPv6)
#   vsftpd                   32522  32610-32619    ftptest / secret (system account)
#   proftpd                  32523  32620-32629    test / secret
#   pure-ftpd                32524  32630-32639    test / secret
#   dante, no auth           32580                 SOCKS 4 and 5
#   dante, username          32581                 SOCKS 5 ftptest / secret
#   dante on ::1             32582                 SOCKS 5, to ::1 only
#   microsocks               32590                 SOCKS 5
#   microsocks, user/pass    32591                 SOCKS 5 socksuser / sockspass
#   ftp-proxy                32530                 USER user@127.0.0.1:port (default 32521)
#   proftpd mod_proxy        32535/32536/32537      user@host / proxyuser,user@host /
#                            32660-32689            proxyuser@host,user (proxyuser / proxypass)
#
# FTP over TLS (TLS 1.2 and 1.3, required for login and data; certificates made by each run
# into $RUN_DIR/tls, see make_tls_certs in test-servers.sh):
#   env key        server                               port   passive ports  certificate
#   PYTLS          pyftpdlib, explicit                  32701  32710-32719    CA-signed
#   VSFTPDTLS      vsftpd, session reuse required       32702  32720-32729    CA-signed
#   PROFTPDTLS     proftpd mod_tls, reuse required      32703  32730-32739    CA-signed
#   PUREFTPDTLS    pure-ftpd -Y 2                       32704  32740-32749    CA-signed
#   IMPLICITTLS    vsftpd, implicit TLS, reuse required 32705  32750-32759    CA-signed
#   PYTLS_SELF     pyftpdlib, explicit                  32706  32760-32769    self-signed
#   PYTLS_EXPIRED  pyftpdlib, explicit                  32707  32770-32779    expired (CA-signed)
#   PYTLS_WRONGHOST pyftpdlib, explicit                 32708  32780-32789    for other.invalid
# Logins as for the plain server of the same kind. TLS_CA_FILE names the test CA, TLS_DIR the
# folder of every certificate and key.
#
# "start-all.sh --tls-only" starts only the TLS servers (for working on them beside a running
# set of plain ones: give it its own KQV_TEST_SERVERS_STATE folder).
#
# The unpacked vsftpd, proftpd and pure-ftpd packages are kept in build/test-servers/pkgroot,
# so only the first run downloads them. The servers' folders live in a fresh /tmp/kqv-servers.*
# folder (the servers drop to nobody or ftptest and must be able to walk into it).
set -euo pipefail

tls_only=0
[ "${1:-}" = --tls-only ] && tls_only=1

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
state=${KQV_TEST_SERVERS_STATE:-$root/build/test-servers}
mkdir -p "$state"
KQV_TEST_SERVERS_STATE=$state "$here/stop-all.sh"

started_ms=$(date +%s%3N)
T=$(mktemp -d /tmp/kqv-servers.XXXXXX)
echo "$T" > "$state/rundir"
# shellcheck source=tests/servers/test-servers.sh
. "$here/test-servers.sh"
: > "$state/pids"

fail() {
  echo "start-all: $*" >&2
  KQV_TEST_SERVERS_STATE=$state "$here/stop-all.sh"
  exit 1
}

# ---------------------------------------------------------------- packages
X=$state/pkgroot
if [ ! -x "$X/usr/sbin/vsftpd" ] || [ ! -x "$X/usr/sbin/proftpd" ] || [ ! -x "$X/usr/sbin/pure-ftpd" ] ||
   ! command -v danted >/dev/null || ! command -v microsocks >/dev/null ||
   ! command -v ftp-proxy >/dev/null || ! command -v nc >/dev/null ||
   ! /usr/bin/python3 -c 'import pyftpdlib, OpenSSL' 2>/dev/null; then
  rm -rf "$state/pkgroot.partial"
  X=$state/pkgroot.partial
  # Without package lists (a fresh or cleaned machine) the download needs an update first.
  install_test_servers > "$T/install.log" 2>&1 ||
    { apt-get -o DPkg::Lock::Timeout=900 update -q >> "$T/install.log" 2>&1 &&
      install_test_servers >> "$T/install.log" 2>&1; } ||
    { cat "$T/install.log" >&2; fail "installing the servers failed"; }
  rm -rf "$state/pkgroot" "$T/debs"
  mv "$X" "$state/pkgroot"
  X=$state/pkgroot
fi
# mod_proxy runs as nobody: it needs a copy it can reach when the build folder is private.
if ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$X/usr/sbin/proftpd" 2>/dev/null; then
  cp -a "$X" "$T/pkgroot"
  X=$T/pkgroot
fi
ensure_system_user || fail "could not create the system user ftptest"

# ---------------------------------------------------------------- ports
busy_ports() {
  ss -Hltn 2>/dev/null | awk -v tls_only=$tls_only '{ n = split($4, a, ":"); p = a[n] + 0;
    if (p >= 32700 && p <= 32789) print p
    else if (!tls_only && (p == 32521 || p == 32522 || p == 32523 || p == 32524 || p == 32525 ||
        p == 32526 || p == 32530 || p == 32535 || p == 32536 || p == 32537 || p == 32580 ||
        p == 32581 || p == 32590 || p == 32591 || (p >= 32600 && p <= 32689) ||
        p == 32527 || p == 32528 || p == 32582 || (p >= 32690 && p <= 32699) || (p >= 32790 && p <= 32799))) print p
  }' | sort -un | paste -sd, -
}
# Servers of an earlier run may still be on their way out: give them 5 s.
for _ in $(seq 50); do
  busy=$(busy_ports)
  [ -n "$busy" ] || break
  sleep 0.1
done
[ -z "$busy" ] || fail "port(s) $busy already in use on 127.0.0.1; stop what holds them"

# ---------------------------------------------------------------- servers
# spawn NAME PIDVAR START_FUNCTION ARGS... : runs the start function in the background (they
# all wait for their ports at the same time) and records "PID NAME" for stop-all.sh; NAME
# must appear in the process's command line, which stop-all.sh checks before it signals.
spawn() {
  local name=$1 var=$2; shift 2
  (
    if "$@"; then
      echo "${!var} $name" >> "$state/pids"
    else
      [ -z "${!var:-}" ] || echo "${!var} $name" >> "$state/pids"
      echo "$name (port $2)" >> "$T/failed"
    fi
  ) &
}

start_plain_servers() {
  spawn pyftpdlib PY_PID start_pyftpdlib 32521 32600 32609
  spawn vsftpd VS_PID start_vsftpd 32522 32610 32619
  spawn proftpd PRO_PID start_proftpd 32523 32620 32629
  spawn pure-ftpd PURE_PID start_pureftpd 32524 32630 32639
  spawn pyftpdlib PY_PID start_pyftpdlib 32525 32640 32649 --dos
  spawn pyftpdlib PY_PID start_pyftpdlib 32526 32650 32659 --no-pasv
  spawn pyftpdlib PY_PID start_pyftpdlib 32527 32690 32699 --listen=::1
  spawn vsftpd VS_PID start_vsftpd6 32528 32790 32799
  spawn danted DANTE_PID start_dante6 32582
  spawn danted DANTE_PID start_dante 32580 none
  spawn danted DANTE_PID start_dante 32581 username
  spawn microsocks MS_PID start_microsocks 32590
  spawn microsocks MS_PID start_microsocks 32591 socksuser sockspass
  spawn ftp-proxy FP_PID start_ftpproxy 32530 32521
  spawn proftpd MP_PID start_modproxy 32535 32660 32669 'user@host'
  spawn proftpd MP_PID start_modproxy 32536 32670 32679 'proxyuser,user@host'
  spawn proftpd MP_PID start_modproxy 32537 32680 32689 'proxyuser@host,user'
}

# The TLS servers' certificates and keys; TLS_DIR in the settings.
tls_dir=$T/tls
start_tls_servers() {
  local c=$tls_dir
  spawn pyftpdlib PY_PID start_pyftpdlib_tls 32701 32710 32719 "$c/server.pem" "$c/server.key"
  spawn vsftpd VS_PID start_vsftpd_tls 32702 32720 32729 "$c/server.pem" "$c/server.key"
  spawn proftpd PRO_PID start_proftpd_tls 32703 32730 32739 "$c/server.pem" "$c/server.key"
  spawn pure-ftpd PURE_PID start_pureftpd_tls 32704 32740 32749 "$c/server.pem" "$c/server.key"
  spawn vsftpd VS_PID start_vsftpd_tls 32705 32750 32759 "$c/server.pem" "$c/server.key" implicit
  spawn pyftpdlib PY_PID start_pyftpdlib_tls 32706 32760 32769 "$c/self.pem" "$c/self.key"
  spawn pyftpdlib PY_PID start_pyftpdlib_tls 32707 32770 32779 "$c/expired.pem" "$c/expired.key"
  spawn pyftpdlib PY_PID start_pyftpdlib_tls 32708 32780 32789 "$c/wronghost.pem" "$c/wronghost.key"
}

expected=8
if [ $tls_only = 0 ]; then
  expected=$((expected + 17))
  start_plain_servers           # first: they come up while the certificates are made
fi
make_tls_certs "$tls_dir" || { wait; fail "could not make the TLS test certificates"; }
start_tls_servers
wait

if [ -s "$T/failed" ]; then
  for f in "$T"/*/*.log "$T"/*/log/*; do [ -s "$f" ] && { echo "== $f"; tail -n 5 "$f"; } >&2; done
  fail "did not open its port: $(paste -sd, "$T/failed")"
fi
# Each port must be held by the process we started, not by someone else's server.
while read -r pid name; do
  [ -d "/proc/$pid" ] || fail "$name ($pid) exited at start (logs in $T)"
done < "$state/pids"
[ "$(wc -l < "$state/pids")" -eq "$expected" ] || fail "not every server was recorded"

# ---------------------------------------------------------------- settings for the tests
{
  echo "# written by tests/servers/start-all.sh; removed by stop-all.sh"
  echo "HOST=127.0.0.1"
  echo "RUN_DIR=$T"
  echo "PYTHON=/usr/bin/python3"
  echo "SCRIPTED_FTP=$here/scripted_ftp.py"
  ftp_keys() {   # ftp_keys KEY PORT PASV_FROM PASV_TO USER HOME
    echo "$1_PORT=$2"; echo "$1_PASV_FROM=$3"; echo "$1_PASV_TO=$4"
    echo "$1_USER=$5"; echo "$1_PASSWORD=secret"; echo "$1_HOME=$6"
  }
  if [ $tls_only = 0 ]; then
    ftp_keys PY 32521 32600 32609 test "$T/pyftpdlib-32521/home"
    ftp_keys PYDOS 32525 32640 32649 test "$T/pyftpdlib-32525/home"
    ftp_keys PYNOPASV 32526 32650 32659 test "$T/pyftpdlib-32526/home"
    ftp_keys VSFTPD 32522 32610 32619 ftptest "$T/vsftpd-32522/home"
    ftp_keys PROFTPD 32523 32620 32629 test "$T/proftpd-32523/home"
    ftp_keys PUREFTPD 32524 32630 32639 test "$T/pureftpd-32524/home"
    ftp_keys PY6 32527 32690 32699 test "$T/pyftpdlib-32527/home"
    ftp_keys VSFTPD6 32528 32790 32799 ftptest "$T/vsftpd-32528/home"
    echo "PY6_HOST=::1"; echo "VSFTPD6_HOST=::1"
    echo "DANTE6_PORT=32582"
    echo "DANTE_PORT=32580"
    echo "DANTE_AUTH_PORT=32581"; echo "DANTE_AUTH_USER=ftptest"; echo "DANTE_AUTH_PASSWORD=secret"
    echo "MICROSOCKS_PORT=32590"
    echo "MICROSOCKS_AUTH_PORT=32591"; echo "MICROSOCKS_AUTH_USER=socksuser"; echo "MICROSOCKS_AUTH_PASSWORD=sockspass"
    echo "FTPPROXY_PORT=32530"; echo "FTPPROXY_DEFAULT_PORT=32521"
    echo "MODPROXY_USER_AT_HOST_PORT=32535"
    echo "MODPROXY_PROXYUSER_COMMA_USER_AT_HOST_PORT=32536"
    echo "MODPROXY_PROXYUSER_AT_HOST_COMMA_USER_PORT=32537"
    echo "MODPROXY_PROXY_USER=proxyuser"; echo "MODPROXY_PROXY_PASSWORD=proxypass"
  fi
  ftp_keys PYTLS 32701 32710 32719 test "$T/pyftpdlib-32701/home"
  ftp_keys VSFTPDTLS 32702 32720 32729 ftptest "$T/vsftpd-32702/home"
  ftp_keys PROFTPDTLS 32703 32730 32739 test "$T/proftpd-32703/home"
  ftp_keys PUREFTPDTLS 32704 32740 32749 test "$T/pureftpd-32704/home"
  ftp_keys IMPLICITTLS 32705 32750 32759 ftptest "$T/vsftpd-32705/home"
  ftp_keys PYTLS_SELF 32706 32760 32769 test "$T/pyftpdlib-32706/home"
  ftp_keys PYTLS_EXPIRED 32707 32770 32779 test "$T/pyftpdlib-32707/home"
  ftp_keys PYTLS_WRONGHOST 32708 32780 32789 test "$T/pyftpdlib-32708/home"
  echo "TLS_CA_FILE=$tls_dir/ca.pem"
  echo "TLS_DIR=$tls_dir"
} > "$state/env.partial"
mv "$state/env.partial" "$state/env"

echo "start-all: $(wc -l < "$state/pids") servers and proxies up in $(( $(date +%s%3N) - started_ms )) ms; settings in $state/env"
