# test-servers.sh - start/stop real FTP servers, SOCKS proxies and FTP proxies on 127.0.0.1.
# Source it from bash (as root):   . ./test-servers.sh
# Every start_* function writes only below $T, prints nothing on success, leaves the
# server's PID in a variable named in its comment, and returns non-zero if the port
# did not open in time.  Stop anything with:  stop_tree "$PID"  (or stop_pid "$PID")

# ---------------------------------------------------------------- common helpers
T=${T:-$(mktemp -d /tmp/ftptest.XXXXXX)}
chmod 755 "$T"                        # servers that drop to nobody/ftptest must traverse it
X=$T/pkgroot                          # where the .deb files are unpacked

wait_port() {                         # wait_port PORT [SECONDS=10] [HOST=127.0.0.1] -> 0 once something listens
  local n=$(( ${2:-10} * 20 ))
  while [ "$n" -gt 0 ]; do
    nc -z "${3:-127.0.0.1}" "$1" 2>/dev/null && return 0
    sleep 0.05; n=$((n - 1))
  done
  return 1
}

stop_pid() {                          # stop_pid PID : SIGTERM, wait up to 5 s, then SIGKILL
  local pid=$1 n=100 st
  kill -TERM "$pid" 2>/dev/null || return 0
  while [ "$n" -gt 0 ]; do
    st=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || st=""
    { [ -z "$st" ] || [ "$st" = Z ]; } && break
    sleep 0.05; n=$((n - 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true     # reap it if it is a child of this shell
  return 0
}

descendants() {                       # descendants PID : child PIDs, recursively
  local c
  for c in $(ps -o pid= --ppid "$1" 2>/dev/null || true); do echo "$c"; descendants "$c"; done
}

stop_tree() {                         # stop_tree PID : the server plus its session processes
  local kids p                        # (vsftpd and pure-ftpd sessions outlive their master)
  kids=$(descendants "$1")
  stop_pid "$1"
  for p in $kids; do kill -TERM "$p" 2>/dev/null || true; done
  return 0
}

make_fixture() {                      # make_fixture HOME : the tree every LIST sample shows
  mkdir -p "$1/dir/folder"
  printf 'hello\n'  > "$1/dir/file.txt"
  printf 'spaces\n' > "$1/dir/name with spaces.txt"
  printf 'old\n'    > "$1/dir/old.txt"
  printf 'utf8\n'   > "$1/dir/$(printf 'caf\303\251.txt')"
  ln -sfn file.txt "$1/dir/link"
  touch -h -d '2020-01-15 12:34:56' "$1/dir/old.txt" "$1/dir/folder"
}

# ---------------------------------------------------------------- installation (root)
install_test_servers() {
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
    python3-pyftpdlib python3-openssl dante-server microsocks ftp-proxy \
    curl lftp netcat-openbsd openssl util-linux \
    libwrap0 libacl1 libcap2 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11 \
    libmemcachedutil2 libncursesw6 libpam0g libpcre2-8-0 libpcre2-posix3 libssl3 \
    libtinfo6 zlib1g libsodium23 libsqlite3-0 || return 1
  # vsftpd, proftpd-core and pure-ftpd all "Conflict: ftp-server", so apt can hold only
  # one of them.  Unpack all three (plus proftpd's mod_tls and mod_proxy) into $X instead.
  mkdir -p "$T/debs" "$X"
  (cd "$T/debs" && apt-get -q -o APT::Sandbox::User=root download \
     vsftpd proftpd-core proftpd-mod-crypto proftpd-mod-proxy pure-ftpd) || return 1
  local f; for f in "$T"/debs/*.deb; do dpkg -x "$f" "$X" || return 1; done
}

ensure_system_user() {                # vsftpd and dante's "username" method need a real
  id ftptest >/dev/null 2>&1 ||       # account (writes /etc/passwd, /etc/shadow, /etc/group)
    useradd -M -d / -s /bin/sh ftptest || return 1
  echo 'ftptest:secret' | chpasswd
}

# ---------------------------------------------------------------- 1. pyftpdlib
# start_pyftpdlib PORT PASV_FROM PASV_TO [--dos] [--no-pasv] [--tls=CERT,KEY]
#   -> $PY_PID ; user test / secret.  --tls: explicit FTP over TLS (TLS 1.2 and 1.3), required
#   for the login and for every data connection.
start_pyftpdlib() {
  local d=$T/pyftpdlib-$1
  mkdir -p "$d/home"; make_fixture "$d/home"
  cat > "$d/server.py" <<'EOF'
import os, sys, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler, TLS_DTPHandler
from pyftpdlib.servers import FTPServer
from pyftpdlib.filesystems import AbstractedFS

port, home, user, pw, pfrom, pto = sys.argv[1:7]
flags = sys.argv[7:]
tls = [f[6:].split(',') for f in flags if f.startswith('--tls=')]

class DosFS(AbstractedFS):
    """LIST in MS-DOS/IIS style: '01-15-20  12:34PM       <DIR>          folder'"""
    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = os.stat(path)             # follow symlinks: DOS listings have none
            except OSError:
                continue
            stamp = time.strftime('%m-%d-%y  %I:%M%p', time.gmtime(st.st_mtime))
            if os.path.isdir(path):
                line = '%s       <DIR>          %s\r\n' % (stamp, name)
            else:
                line = '%s %20d %s\r\n' % (stamp, st.st_size, name)
            yield line.encode('utf8', self.cmd_channel.unicode_errors)

class TLSDataHandler(TLS_DTPHandler):
    # A client may start a data connection's handshake before it sends the transfer command
    # (curl does): the stock handler takes that early readiness for a hang-up and closes it.
    def readable(self):
        if self._ssl_accepting:
            return True
        if not self.receive and not self._initialized:
            return False
        return super().readable()

class Handler(TLS_FTPHandler if tls else FTPHandler):
    if tls:
        dtp_handler = TLSDataHandler
    permit_foreign_addresses = False     # PORT/EPRT must name the client's own IP (127.0.0.1)
    permit_privileged_ports = False
    passive_ports = range(int(pfrom), int(pto) + 1)
    if '--dos' in flags:
        abstracted_fs = DosFS
        def ftp_SYST(self, line):
            self.respond('215 Windows_NT')
    if '--no-pasv' in flags:
        proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                      if k not in ('PASV', 'EPSV')}

if tls:
    from OpenSSL import SSL
    ctx = SSL.Context(SSL.TLS_SERVER_METHOD)
    ctx.set_min_proto_version(SSL.TLS1_2_VERSION)
    ctx.use_certificate_chain_file(tls[0][0])
    ctx.use_privatekey_file(tls[0][1])
    ctx.set_session_id(b'kqv-tests')
    Handler.ssl_context = ctx
    Handler.tls_control_required = True
    Handler.tls_data_required = True

auth = DummyAuthorizer()
auth.add_user(user, pw, home, perm='elradfmwMT')   # M = SITE CHMOD, T = MFMT
Handler.authorizer = auth
listen = [f[9:] for f in flags if f.startswith('--listen=')]
FTPServer((listen[0] if listen else '127.0.0.1', int(port)), Handler).serve_forever()
EOF
  # /usr/bin/python3 on purpose: the Debian module is not visible to other pythons on PATH
  /usr/bin/python3 "$d/server.py" "$1" "$d/home" test secret "$2" "$3" "${@:4}" \
    > "$d/server.log" 2>&1 &
  PY_PID=$!
  local f host=127.0.0.1
  for f in "${@:4}"; do case $f in --listen=*) host=${f#--listen=} ;; esac; done
  wait_port "$1" 10 "$host"
}

# ---------------------------------------------------------------- 2. vsftpd
# start_vsftpd PORT PASV_FROM PASV_TO [EXTRA_CONFIG_LINES]   -> $VS_PID ; user ftptest / secret
# (system user)
start_vsftpd() {
  local d=$T/vsftpd-$1
  mkdir -p "$d/home" "$d/empty"; make_fixture "$d/home"
  chown -R ftptest:ftptest "$d/home"
  cat > "$d/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$1
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chmod_enable=YES
local_root=$d/home
chroot_local_user=YES
allow_writeable_chroot=YES
pasv_enable=YES
pasv_min_port=$2
pasv_max_port=$3
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$d/empty
pam_service_name=ftp-test-no-such-service
seccomp_sandbox=NO
use_localtime=NO
utf8_filesystem=YES
xferlog_enable=YES
vsftpd_log_file=$d/vsftpd.log
log_ftp_protocol=YES
syslog_enable=NO
${4:-}
EOF
  "$X/usr/sbin/vsftpd" "$d/vsftpd.conf" > "$d/stdout.log" 2>&1 &
  VS_PID=$!
  wait_port "$1" 10 "${VS_WAIT_HOST:-127.0.0.1}"
}

# start_vsftpd6 PORT PASV_FROM PASV_TO   -> $VS_PID ; vsftpd listening on ::1 only
start_vsftpd6() {
  VS_WAIT_HOST=::1 start_vsftpd "$1" "$2" "$3" "$(printf 'listen=NO\nlisten_ipv6=YES\nlisten_address6=::1')"
}

# ---------------------------------------------------------------- 3. proftpd
# start_proftpd PORT PASV_FROM PASV_TO [EXTRA_CONFIG_LINES]   -> $PRO_PID ; user test / secret
start_proftpd() {
  local d=$T/proftpd-$1
  mkdir -p "$d/home"; make_fixture "$d/home"
  chown -R 65534:65534 "$d/home"
  echo "test:$(openssl passwd -6 secret):65534:65534::$d/home:/bin/sh" > "$d/ftpd.passwd"
  echo "nogroup:x:65534:" > "$d/ftpd.group"
  chmod 600 "$d/ftpd.passwd" "$d/ftpd.group"
  cat > "$d/proftpd.conf" <<EOF
ServerType              standalone
ServerName              "proftpd test"
DefaultServer           on
UseIPv6                 off
DefaultAddress          127.0.0.1
SocketBindTight         on
Port                    $1
PassivePorts            $2 $3
User                    nobody
Group                   nogroup
PidFile                 $d/proftpd.pid
ScoreboardFile          $d/proftpd.scoreboard
DelayTable              $d/proftpd.delay
ControlsEngine          off
SystemLog               $d/proftpd.log
TransferLog             $d/xferlog
WtmpLog                 off
UseLastlog              off
UseReverseDNS           off
TimesGMT                on
AuthOrder               mod_auth_file.c
AuthUserFile            $d/ftpd.passwd
AuthGroupFile           $d/ftpd.group
RequireValidShell       off
DefaultRoot             ~
AllowOverwrite          on
Umask                   022
<Limit SITE_CHMOD>
  AllowAll
</Limit>
${4:-}
EOF
  "$X/usr/sbin/proftpd" -n -q -c "$d/proftpd.conf" > "$d/stdout.log" 2>&1 &
  PRO_PID=$!
  wait_port "$1" 10
}

# ---------------------------------------------------------------- 4. pure-ftpd
# start_pureftpd PORT PASV_FROM PASV_TO [EXTRA_OPTIONS...]   -> $PURE_PID ; user test / secret
start_pureftpd() {
  local d=$T/pureftpd-$1
  mkdir -p "$d/home"; make_fixture "$d/home"
  chown -R 65534:65534 "$d/home"
  # SHA-512 crypt: 'pure-pw useradd' would store argon2id, which costs ~4 s per login here
  echo "test:$(openssl passwd -6 secret):65534:65534::$d/home/./::::::::::::" > "$d/pureftpd.passwd"
  "$X/usr/bin/pure-pw" mkdb "$d/pureftpd.pdb" -f "$d/pureftpd.passwd" || return 1
  "$X/usr/sbin/pure-ftpd" -S "127.0.0.1,$1" -4 -E -A -H -p "$2:$3" \
    -l "puredb:$d/pureftpd.pdb" -g "$d/pure-ftpd.pid" -f none -O "clf:$d/transfer.log" "${@:4}" \
    > "$d/stdout.log" 2>&1 &
  PURE_PID=$!
  wait_port "$1" 10
}

# ---------------------------------------------------------------- 5. dante (SOCKS 4 + 5)
# start_dante PORT none|username   -> $DANTE_PID
#   none     : SOCKS4 and SOCKS5 without authentication
#   username : SOCKS5 method 2 (RFC 1929), checked against the system user ftptest/secret
start_dante() {
  local d=$T/dante-$1
  mkdir -p "$d/tmp"
  cat > "$d/danted.conf" <<EOF
logoutput: $d/danted.log
internal: 127.0.0.1 port = $1
external: 127.0.0.1
clientmethod: none
socksmethod: $2
user.privileged: root
user.unprivileged: nobody
user.libwrap: nobody
client pass {
    from: 127.0.0.0/8 to: 0.0.0.0/0
    log: error connect disconnect
}
socks pass {
    from: 127.0.0.0/8 to: 0.0.0.0/0
    command: bind connect udpassociate
    socksmethod: $2
    log: error connect disconnect
}
socks pass {
    from: 0.0.0.0/0 to: 127.0.0.0/8
    command: bindreply udpreply
    log: error connect disconnect
}
EOF
  TMPDIR=$d/tmp danted -f "$d/danted.conf" -p "$d/danted.pid" -N 1 > "$d/stdout.log" 2>&1 &
  DANTE_PID=$!
  wait_port "$1" 10
}

# start_dante6 PORT   -> $DANTE_PID ; SOCKS 5 without authentication on ::1, to ::1 only
start_dante6() {
  local d=$T/dante-$1
  mkdir -p "$d/tmp"
  cat > "$d/danted.conf" <<EOF
logoutput: $d/danted.log
internal: ::1 port = $1
external: ::1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
user.libwrap: nobody
client pass {
    from: ::1/128 to: ::/0
    log: error connect disconnect
}
socks pass {
    from: ::1/128 to: ::1/128
    command: bind connect
    log: error connect disconnect
}
socks pass {
    from: ::1/128 to: ::/0
    command: bindreply
    log: error connect disconnect
}
EOF
  TMPDIR=$d/tmp danted -f "$d/danted.conf" -p "$d/danted.pid" -N 1 > "$d/stdout.log" 2>&1 &
  DANTE_PID=$!
  wait_port "$1" 10 ::1
}

# ---------------------------------------------------------------- 6. microsocks (SOCKS5 only)
# start_microsocks PORT [USER PASS]   -> $MS_PID
start_microsocks() {
  local d=$T/microsocks-$1
  mkdir -p "$d"
  if [ $# -ge 3 ]; then
    microsocks -i 127.0.0.1 -p "$1" -u "$2" -P "$3" > "$d/log" 2>&1 &
  else
    microsocks -i 127.0.0.1 -p "$1" > "$d/log" 2>&1 &
  fi
  MS_PID=$!
  wait_port "$1" 10
}

# ---------------------------------------------------------------- 7. ftp-proxy (SuSE proxy-suite)
# start_ftpproxy PORT DEFAULT_DEST_PORT   -> $FP_PID
#   login: USER realuser@127.0.0.1:realport , PASS realpass   (plain USER goes to the default)
start_ftpproxy() {
  local d=$T/ftp-proxy-$1
  mkdir -p "$d/log"
  chown nobody:nogroup "$d/log"       # it opens (and first unlinks) the log as nobody
  cat > "$d/ftp-proxy.conf" <<EOF
[-Global-]
ServerType              standalone
Listen                  127.0.0.1
Port                    $1
User                    nobody
Group                   nogroup
PidFile                 $d/ftp-proxy.pid
LogDestination          $d/log/ftp-proxy.log
LogLevel                DBG
DestinationAddress      127.0.0.1
DestinationPort         $2
AllowMagicUser          yes
EOF
  ftp-proxy -d -n -f "$d/ftp-proxy.conf" > "$d/stdout.log" 2>&1 &
  FP_PID=$!
  wait_port "$1" 10
}

# ---------------------------------------------------------------- 8. proftpd + mod_proxy (forward)
# start_modproxy PORT PASV_FROM PASV_TO METHOD   -> $MP_PID
#   METHOD: 'user@host' | 'proxyuser,user@host' | 'proxyuser@host,user'
#   proxy account (for the two proxyuser methods): proxyuser / proxypass
#   Runs entirely as nobody: started as root, the two proxy-auth methods drop the
#   session right after the backend login ("unable to chroot to ProxyTables/empty/").
start_modproxy() {
  local d=$T/modproxy-$1
  mkdir -p "$d/tables"
  echo "proxyuser:$(openssl passwd -6 proxypass):65534:65534::$d:/bin/sh" > "$d/proxy.passwd"
  echo "nogroup:x:65534:" > "$d/proxy.group"
  cat > "$d/proftpd.conf" <<EOF
ServerType              standalone
ServerName              "mod_proxy $4"
DefaultServer           on
UseIPv6                 off
DefaultAddress          127.0.0.1
SocketBindTight         on
Port                    $1
PassivePorts            $2 $3
User                    nobody
Group                   nogroup
PidFile                 $d/proftpd.pid
ScoreboardFile          $d/proftpd.scoreboard
DelayTable              $d/proftpd.delay
ControlsEngine          off
SystemLog               $d/proftpd.log
TransferLog             $d/xferlog
WtmpLog                 off
UseLastlog              off
UseReverseDNS           off
AuthOrder               mod_auth_file.c
AuthUserFile            $d/proxy.passwd
AuthGroupFile           $d/proxy.group
RequireValidShell       off
ModulePath              $X/usr/lib/proftpd
LoadModule              mod_tls.c
LoadModule              mod_proxy.c
<IfModule mod_proxy.c>
  ProxyEngine           on
  ProxyLog              $d/proxy.log
  ProxyTables           $d/tables
  ProxyRole             forward
  ProxyForwardMethod    $4
  ProxyForwardTo        ^127\.0\.0\.1:[0-9]+\$
</IfModule>
<Class loopback>
  From                  127.0.0.1
  ProxyForwardEnabled   on
</Class>
EOF
  chown -R nobody:nogroup "$d"
  chmod 600 "$d/proxy.passwd" "$d/proxy.group"
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$X/usr/sbin/proftpd" -n -q -c "$d/proftpd.conf" > "$d/stdout.log" 2>&1 &
  MP_PID=$!
  wait_port "$1" 10
}

# ---------------------------------------------------------------- 9. FTP over TLS
# make_tls_certs DIR : a small test CA (ca.pem, ca.key) and, each with its .key,
#   server.pem     signed by the CA for localhost and 127.0.0.1
#   self.pem       self-signed, for localhost and 127.0.0.1
#   expired.pem    signed by the CA for localhost and 127.0.0.1, valid only in 2020
#   wronghost.pem  signed by the CA for other.invalid only
# P-256 keys: RSA key generation would cost about a second per run.
make_tls_certs() {
  mkdir -p "$1" && (
    cd "$1" || exit 1
    umask 077
    newkey=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
    server_ext() {
      printf '%s\n' 'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' \
        'extendedKeyUsage=serverAuth' "subjectAltName=$1" 'subjectKeyIdentifier=hash' \
        'authorityKeyIdentifier=keyid'
    }
    openssl req -x509 "${newkey[@]}" -keyout ca.key -out ca.pem -days 3650 \
      -subj '/O=KQV tests/CN=KQV Test CA' -addext 'basicConstraints=critical,CA:TRUE' \
      -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null || exit 1
    issue() {                         # issue NAME COMMON_NAME SUBJECT_ALT_NAME
      openssl req "${newkey[@]}" -keyout "$1.key" -out "$1.csr" -subj "/O=KQV tests/CN=$2" \
        2>/dev/null &&
      openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 \
        -extfile <(server_ext "$3") -out "$1.pem" 2>/dev/null
    }
    issue server localhost 'DNS:localhost,IP:127.0.0.1' || exit 1
    issue wronghost other.invalid 'DNS:other.invalid' || exit 1
    openssl req -x509 "${newkey[@]}" -keyout self.key -out self.pem -days 825 \
      -subj '/O=KQV tests/CN=localhost' -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1' \
      2>/dev/null || exit 1
    # Dates in the past: in OpenSSL 3.0 only "openssl ca" sets them.
    mkdir ca.db && : > ca.db/index.txt && echo 1000 > ca.db/serial
    printf '%s\n' '[ca]' 'default_ca = test_ca' '[test_ca]' 'database = ca.db/index.txt' \
      'new_certs_dir = ca.db' 'serial = ca.db/serial' 'default_md = sha256' 'policy = any' \
      'unique_subject = no' '[any]' 'organizationName = optional' 'commonName = supplied' > ca.cnf
    openssl req "${newkey[@]}" -keyout expired.key -out expired.csr \
      -subj '/O=KQV tests/CN=localhost' 2>/dev/null &&
    openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr \
      -out expired.pem -startdate 20200101000000Z -enddate 20210101000000Z \
      -extfile <(server_ext 'DNS:localhost,IP:127.0.0.1') 2>/dev/null || exit 1
    rm -rf ./*.csr ca.srl ca.db ca.cnf
    chmod 644 ./*.pem                 # keys stay owner-only; every server reads them as root
  )
}

# start_pyftpdlib_tls PORT PASV_FROM PASV_TO CERT KEY   -> $PY_PID ; user test / secret
start_pyftpdlib_tls() {
  start_pyftpdlib "$1" "$2" "$3" "--tls=$4,$5"
}

# start_vsftpd_tls PORT PASV_FROM PASV_TO CERT KEY [implicit]   -> $VS_PID ; ftptest / secret
#   TLS 1.2 and 1.3 required for login and data; data connections must resume the control
#   connection's session.  "implicit": TLS from the first byte instead of AUTH TLS.
start_vsftpd_tls() {
  start_vsftpd "$1" "$2" "$3" "ssl_enable=YES
rsa_cert_file=$4
rsa_private_key_file=$5
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=NO
ssl_ciphers=HIGH:!aNULL:!MD5
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
implicit_ssl=$([ "${6:-}" = implicit ] && echo YES || echo NO)"
}

# start_proftpd_tls PORT PASV_FROM PASV_TO CERT KEY   -> $PRO_PID ; user test / secret
#   mod_tls, TLS required for login and data, session reuse required (mod_tls's default).
start_proftpd_tls() {
  local d=$T/proftpd-$1
  start_proftpd "$1" "$2" "$3" "ModulePath              $X/usr/lib/proftpd
LoadModule              mod_tls.c
<IfModule mod_tls.c>
  TLSEngine             on
  TLSLog                $d/tls.log
  TLSProtocol           TLSv1.2 TLSv1.3
  TLSRequired           on
  TLSECCertificateFile  $4
  TLSECCertificateKeyFile $5
  TLSVerifyClient       off
</IfModule>"
}

# start_pureftpd_tls PORT PASV_FROM PASV_TO CERT KEY   -> $PURE_PID ; user test / secret
#   TLS required for every login (-Y 2).
start_pureftpd_tls() {
  start_pureftpd "$1" "$2" "$3" -Y 2 -2 "$4,$5"
}
