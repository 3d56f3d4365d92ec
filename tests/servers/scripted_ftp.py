#!/usr/bin/python3
"""A small scripted FTP server for what no real server does on request.

Start (from a test, one server per test):
    /usr/bin/python3 tests/servers/scripted_ftp.py SCENARIO [--port N] [--lifetime SECONDS]
It listens on 127.0.0.1 (or --listen ::1; port N; 0 or none = a free port), then prints one line
"PORT <number>" on standard output and flushes it: read that line to learn the port.
It serves every connection on its own thread, accepts any USER and PASS, and ends by itself
after --lifetime seconds (default 300), or at once when its standard input is a pipe that
closes (so a test that dies takes it along). Standard library only.

Files: RETR of a name "size-N" sends N bytes (byte i is i % 251); any other name sends
b"hello\\r\\n". STOR reads everything and answers "226 Received N bytes, md5 HEX".
LIST sends the Unix listing below (or the DOS one in the scenario "dos").

Scenarios (add one by writing a function and putting it in SCENARIOS):
    plain           a well-behaved server (PASV, PORT, LIST, RETR, STOR, SIZE, ...)
    dos             SYST "215 Windows_NT" and a DOS/IIS-style LIST
    multiline       multi-line greeting and replies, with lines inside that look like ends
    malformed       after login every reply starts without three digits
    bare-lf         replies end in LF only
    long-line       the greeting is one 70000-byte line
    421-mid         after login the second command is answered 421 and the connection closed
    pasv-502        PASV (and EPSV) answered "502 Command not implemented."; PORT works
    pasv-elsewhere  PASV names 10.255.255.1 with the port of a real listener on 127.0.0.1
    stall-control   after login nothing is ever answered
    stall-data      RETR/LIST: 150, then the data connection stays open and silent
    stall-retr      RETR only, as stall-data; listings as usual
    drop-data       RETR: 150, half the data, then the data connection is reset; 426 follows
    multiline-ok    multi-line greeting and replies whose inner lines only look like ends
    drop-data-226   like drop-data, but the server claims "226 Transfer complete." afterwards
    port-foreign    active mode: the data connection comes from 127.0.0.2, not 127.0.0.1
    chmod-refused   SITE answered "500 'SITE CHMOD': command not understood."
    pwd-root        PWD always answers "/", wherever CWD went
    clock-ahead     a stored file is listed two hours ahead of now (UTC); DELE works
    pasv-once       the first PASV works, every later one is answered "502"; RETR and STOR
                    without PASV or PORT in effect are answered "425 Use PORT or PASV first."
    trickle-greet   the greeting comes one byte every 0.3 s and takes minutes to end
    trickle-reply   PWD is answered one byte every 0.3 s, one long line
    short-announced RETR: "150 ... (N bytes).", half the data, then "226"
    endless-list    LIST sends entries without end; a path ending "one-line" sends one line
                    without end
    control-names   LIST names a file with a CR inside and one with terminal escapes
    mlsd-hostile    FEAT lists MLST and UTF8; MLSD of any folder sends good entries between
                    hostile ones (bad facts, no type, "/" and control characters in names, cdir
                    and pdir, a device, a line without a space); MLSD of a path ending "endless"
                    sends entries without end, one ending "long-line" one line without end;
                    MLST answers for "target" as a file; MFMT answers 213
    rest-refused    REST is answered "502" (the plain server takes REST and RETR continues)
    queue-resume    for resumed transfers, RETR by name (REST honoured; SIZE by name, 550 for
                    "nosize-..."): "hold-once-size-N" sends half the first time and holds the
                    data connection until the client closes it; "crash-once-size-N" sends half,
                    then resets the data and the control connection, and the next login is
                    answered 421 (the server still down); "broken-twice-size-N" resets the data
                    connection halfway the first two times; "endless-size-N" announces N bytes
                    and sends without end; other names as usual
    queue-resume-norest  queue-resume with REST answered "502"
    stall-store     STOR: 150, then the data connection is never read
    cwd-550         CWD answered "550 No such directory." (MKD works)
    cwd-450         CWD answered "450 Folder busy."
    cwd-421         CWD answered "421 Timeout." and the connection closed
    idle-close      after each RETR the server says "421 Idle timeout." and closes the connection
    abortable-data  RETR "size-N": 150, half the data, then the data connection stays open until
                    the client closes it; "426" follows and the session goes on
    queue-links     every folder lists the links self -> ., root -> /, up -> .., twenty links
                    "lN-file" to an unknown target (CWD into them fails with 550: links to
                    files), the file "size-10", and down to depth 3 a folder "sub"
    queue-faults    for the transfer queue: RETR by name - "drop-once-size-N" resets the data
                    connection halfway the first time (426) and then works, "short-size-N"
                    sends N/2 bytes with "226", "refused-..." is answered 550, other names as
                    usual; CWD/PWD keep a current folder; LIST of "/evil" lists names that try
                    to leave the folder (.., ., ../x, a/b) next to good ones, "/faults" lists
                    one of each fault, any other folder lists "size-100" and "size-70000"
    slow-goodbye    QUIT is answered only after 20 s
    cli-hostile     for the command-line client: RETR "hold-size-N" sends half of the N bytes
                    and then holds the data connection open and silent; RETR "escape" is
                    refused with a reply holding terminal escape sequences, as is SYST's
                    reply; LIST lists names that try to leave the folder ("../up", "a/b")
                    beside "plain.txt" and a name holding an escape sequence; STOR reads
                    one chunk and then nothing more
    drop-after-list the first session's first LIST is followed by "421 Idle timeout" and the
                    connection is closed; later sessions behave
    close-after-list like drop-after-list, but the connection is closed without a word
    pasv-busy-silent the first PASV of a session as usual; every later one is answered "425 PASV:
                    Address already in use", and a RETR that follows it gets no reply at all
    drop-pipelined  after login the server reads one command per network read: whatever came
                    behind the first line in the same read is lost (noted in the transcript)
    late-pipelined  after login every command is answered 0.4 s late (in order)
    421-pipelined   the first session's first PASV that follows a SIZE is answered "421" and the
                    connection closed; later sessions behave
    in-order        the plain server greeting as "220 (vsFTPd 3.0.3)", a server that reads the
                    next command only once a transfer is over
    in-order-eager  greets the same, but RETR first reads a command that came behind it and
                    refuses it ("500"), as servers do that read commands during a transfer
    edit-faults     LIST lists "refused-file" (RETR answered 550) and "file.txt" (sent as
                    usual); every STOR is answered "553 Could not create file."
    extended-only   PASV and PORT answered "500 Unknown command."; EPSV (229 (|||port|)) and
                    EPRT (|1|addr|port| or |2|addr|port|) work; the data listener is on the
                    listening address
    limit-421       --max-sessions N (default 1): a connection beyond N open ones is greeted
                    "421 Too many connections" and closed
    limit-530       --max-sessions N (default 1): PASS beyond N logged-in sessions is answered
                    "530 Sorry, the maximum number of clients (N) for this user is reached."
    limit-421-pass  as limit-530, but answered "421 Too many users logged in." and closed

TLS (options --cert PEM --key KEY [--implicit] [--tls12] [--require-reuse]): AUTH TLS is
answered 234 and the control connection encrypted (--implicit: from the first byte); PBSZ and
PROT P make the data connections TLS, closed with the TLS close. --tls12: TLS 1.2 at most;
--require-reuse: a data connection that does not resume the control connection's session is
refused with 425, as vsftpd and proftpd do. --transcript FILE: every command line received
is appended to FILE as it comes (the argument of PASS replaced by "***").
    tls             the plain server with the TLS options above
    tls-auth-refused AUTH TLS answered "534 Policy forbids TLS."
    tls-plain-data  PROT P accepted, and then every data connection is plain
    tls-prot-refused PROT P answered "534 Request denied for policy reasons."
    tls-cut-data    data connections end without the TLS close (RETR and LIST)
    tls-garbage     after 234, text instead of a TLS handshake
    tls-trickle     after 234, a TLS record that comes one byte every 0.3 s without end
    tls-injection   "234" and a forged "230 Logged in." in the clear in one write
"""
import hashlib, os, select, socket, ssl, stat, struct, sys, threading, time

# Set by main from the TLS options.
TLS = {'context': None, 'implicit': False, 'reuse': False, 'transcript': None}
# Set by main: the address listened on (data listeners too) and the limit scenarios' bound.
LISTEN = {'host': '127.0.0.1', 'max_sessions': 1}
counts = {'open': 0, 'logged_in': 0}
counts_lock = threading.Lock()
transcript_lock = threading.Lock()


def note(line):
    path = TLS['transcript']
    if not path:
        return
    if line.upper().startswith('PASS '):
        line = 'PASS ***'
    with transcript_lock, open(path, 'a') as f:
        f.write(line + '\n')

UNIX_LIST = (b"drwxr-xr-x   2 user     group        4096 Jan 15  2020 folder\r\n"
             b"-rw-r--r--   1 user     group           6 Dec 15 10:50 file.txt\r\n"
             b"lrwxrwxrwx   1 user     group           8 Dec 15 10:50 link -> file.txt\r\n")
DOS_LIST = (b"01-15-20  12:34PM       <DIR>          folder\r\n"
            b"12-15-26  10:50AM                    6 file.txt\r\n")


def file_bytes(name):
    base = name.rsplit('/', 1)[-1]
    if base.startswith('size-') and base[5:].isdigit():
        n = int(base[5:])
        return (bytes(range(251)) * (n // 251 + 1))[:n]
    return b"hello\r\n"


class Session:
    def __init__(self, conn, scenario):
        self.conn, self.scenario = conn, scenario
        self.rfile = conn.makefile('rb')
        self.eol = b"\r\n"
        self.data_listener = None   # passive mode
        self.port_target = None     # active mode
        self.logged_in = False
        self.commands_after_login = 0
        self.previous_verb = None   # a PWD right after FEAT is the client's log-in
        self.previous_sent = None   # the verb before the one being handled
        self.options = {}           # 'read': 'drop', 'late': seconds (see the scenarios)

    def send(self, text):
        self.conn.sendall(text.encode() if isinstance(text, str) else text)

    def reply(self, line):
        self.send(line.encode() + self.eol)

    def read_command(self):
        if self.options.get('read') == 'drop':
            line = self.read_first_line_of_chunk()
        else:
            line = self.rfile.readline()
        if not line:
            return None, None
        if self.options.get('late') and self.logged_in:
            time.sleep(self.options['late'])
        line = line.rstrip(b"\r\n").decode('utf-8', 'replace')
        note(line)
        verb, _, arg = line.partition(' ')
        return verb.upper(), arg

    def read_first_line_of_chunk(self):
        """One command per network read, as some broken servers do: whatever came behind the
        first line in the same read is lost."""
        data = getattr(self, 'pending', b'')
        while b'\n' not in data:
            chunk = self.conn.recv(65536)
            if not chunk:
                return b''
            data += chunk
        line, _, rest = data.partition(b'\n')
        self.pending = b''
        if rest and self.logged_in:
            note('(dropped: %r)' % rest)
        elif rest:
            self.pending = rest   # the log-in is taken in whole
        return line + b'\n'

    # data connections
    def open_passive(self, shown_address='127.0.0.1'):
        if self.data_listener:
            self.data_listener.close()
        self.data_listener = socket.socket(socket.AF_INET6 if ':' in LISTEN['host'] else socket.AF_INET)
        self.data_listener.bind((LISTEN['host'], 0))
        self.data_listener.listen(1)
        p = self.data_listener.getsockname()[1]
        self.port_target = None
        self.reply('227 Entering Passive Mode (%s,%d,%d).' % (shown_address.replace('.', ','), p >> 8, p & 255))

    def data_connection(self):
        s = None
        if self.port_target:
            s = socket.create_connection(self.port_target, timeout=10)
            self.port_target = None
        elif self.data_listener:
            self.data_listener.settimeout(10)
            s, _ = self.data_listener.accept()
            self.data_listener.close()
            self.data_listener = None
        if s is None or not getattr(self, 'protected', False):
            return s
        s = TLS['context'].wrap_socket(s, server_side=True)
        if TLS['reuse'] and not s.session_reused:
            s.close()
            self.reply('425 Unable to build data connection: TLS session of data connection not resumed.')
            self.refused_reply_sent = True
            return None
        return s

    def end_data(self, s):
        """closes a data connection, with the TLS close where it is TLS"""
        if isinstance(s, ssl.SSLSocket):
            try:
                s = s.unwrap()
            except (OSError, ValueError):
                pass
        s.close()

    # TLS
    def cmd_AUTH(self, arg):
        if TLS['context'] is None or arg.upper() not in ('TLS', 'TLS-C', 'SSL'):
            self.reply('504 AUTH type not supported.')
            return
        self.reply('234 AUTH TLS successful.')
        self.start_tls()
    def start_tls(self):
        self.conn = TLS['context'].wrap_socket(self.conn, server_side=True)
        self.rfile = self.conn.makefile('rb')
    def cmd_PBSZ(self, arg): self.reply('200 PBSZ=0 successful.')
    def cmd_PROT(self, arg):
        self.protected = arg.upper() == 'P'
        self.reply('200 Protection set.')

    def send_data(self, payload, opening='150 Opening data connection.'):
        self.reply(opening)
        try:
            s = self.data_connection()
        except OSError:
            s = None
        if not s:
            if not getattr(self, 'refused_reply_sent', False):
                self.reply('425 Can\'t open data connection.')
            self.refused_reply_sent = False
            return
        s.sendall(payload)
        self.end_data(s)
        self.reply('226 Transfer complete.')

    # the standard commands; scenarios replace some of them
    def cmd_USER(self, arg): self.reply('331 Password required.')
    def cmd_PASS(self, arg):
        self.logged_in = True
        self.reply('230 Logged in.')
    def cmd_SYST(self, arg): self.reply('215 UNIX Type: L8')
    def cmd_PWD(self, arg): self.reply('257 "/" is the current directory.')
    def cmd_CWD(self, arg): self.reply('250 Directory changed.')
    def cmd_CDUP(self, arg): self.reply('250 Directory changed.')
    def cmd_TYPE(self, arg): self.reply('200 Type set to %s.' % arg)
    def cmd_NOOP(self, arg): self.reply('200 NOOP ok.')
    def cmd_SIZE(self, arg): self.reply('213 %d' % len(file_bytes(arg)))
    def cmd_PASV(self, arg): self.open_passive()
    def cmd_PORT(self, arg):
        n = [int(x) for x in arg.split(',')]
        self.port_target = ('%d.%d.%d.%d' % tuple(n[:4]), n[4] * 256 + n[5])
        self.reply('200 PORT command successful.')
    def cmd_LIST(self, arg): self.send_data(UNIX_LIST)
    def cmd_REST(self, arg):
        self.rest = int(arg)
        self.reply('350 Restarting at %d.' % self.rest)
    def cmd_RETR(self, arg):
        offset, self.rest = getattr(self, 'rest', 0), 0
        self.send_data(file_bytes(arg)[offset:])
    def cmd_STOR(self, arg):
        self.reply('150 Ok to send data.')
        s = self.data_connection()
        if s is None:
            return
        got, digest = 0, hashlib.md5()
        while True:
            b = s.recv(65536)
            if not b:
                break
            got += len(b)
            digest.update(b)
        self.end_data(s)
        self.reply('226 Received %d bytes, md5 %s' % (got, digest.hexdigest()))
    def cmd_QUIT(self, arg):
        self.reply('221 Goodbye.')
        return 'close'

    def greet(self): self.reply('220 scripted server ready.')

    def run(self):
        self.greet()
        while True:
            verb, arg = self.read_command()
            if verb is None:
                return
            # FEAT and OPTS belong to the client's log-in, and so does a PWD sent together with
            # FEAT: the faults "after login" come later.
            login_pwd = verb == 'PWD' and self.previous_verb == 'FEAT'
            self.previous_sent = self.previous_verb
            self.previous_verb = verb
            if self.logged_in and verb not in ('USER', 'PASS', 'FEAT', 'OPTS') and not login_pwd:
                self.commands_after_login += 1
            scripted = None if login_pwd else self.scenario.get(verb)
            handler = scripted or getattr(self, 'cmd_' + verb, None)
            if handler is None:
                self.reply('502 Command not implemented.')
                continue
            if handler(self, arg) if scripted else handler(arg):
                return


# ---------------------------------------------------------------- scenarios
def busy_pasv(s, arg):
    s.pasv_count = getattr(s, 'pasv_count', 0) + 1
    if s.pasv_count == 1:
        s.open_passive()
        return
    s.pasv_refused = True
    s.reply('425 PASV: Address already in use')

def busy_retr(s, arg):
    if getattr(s, 'pasv_refused', False):
        s.pasv_refused = False
        return  # no reply, as a server that waits for a data connection nobody will make
    s.cmd_RETR(arg)

def pipelined_421(s, arg):
    # The first session's first PASV after a SIZE: the server goes away in the middle of the
    # commands sent together; later sessions behave.
    with counts_lock:
        first = not counts.get('pipelined_421_done') and s.previous_sent == 'SIZE'
        if first:
            counts['pipelined_421_done'] = True
    if first:
        s.reply('421 Service not available, closing control connection.')
        return 'close'
    s.open_passive()


def vsftpd_greet(s): s.reply('220 (vsFTPd 3.0.3)')

def pending_line(s, wait):
    """The next command line if one comes within wait seconds (read or already buffered),
    else b''. No socket time-out: a timed-out socket file refuses every later read."""
    deadline = time.time() + wait
    while True:
        s.conn.setblocking(False)
        try:
            data = s.rfile.peek(1)
        except OSError:
            data = b''
        finally:
            s.conn.setblocking(True)
        if data:
            return s.rfile.readline()
        left = deadline - time.time()
        if left <= 0:
            return b''
        select.select([s.conn], [], [], left)

def eager_retr(s, arg):
    # Reads a command that came behind RETR before the transfer and refuses it at once, as
    # servers do that read commands during a transfer; then the transfer goes on as usual.
    line = pending_line(s, 0.5)
    if line:
        note(line.rstrip(b'\r\n').decode('utf-8', 'replace'))
        s.reply('500 Unknown command.')
    s.cmd_RETR(arg)


def dos_syst(s, arg): s.reply('215 Windows_NT')
def dos_list(s, arg): s.send_data(DOS_LIST, '125 Data connection already open; Transfer starting.')

def multiline_greet(s):
    s.send(b"220-Welcome to the scripted server\r\n"
           b" 220 indented: not the end\r\n"
           b"230 another code: not the end\r\n"
           b"220-a dash: not the end\r\n"
           b"\r\n"
           b"220 ready.\r\n")
def multiline_syst(s, arg): s.send(b"215-System\r\n215-UNIX\r\n215 UNIX Type: L8\r\n")
def multiline_pwd(s, arg): s.send(b"257-\"/\" first line\r\n\r\n257 \"/\" is the current directory.\r\n")

def malformed(s, arg): s.reply('ok, whatever you say')

def long_line_greet(s): s.send(b"220 " + b"x" * 70000 + b"\r\n")

def mid_421(s, arg):
    s.reply('421 Service not available, closing control connection.')
    return 'close'

def pasv_502(s, arg): s.reply('502 Command not implemented.')
def pasv_elsewhere(s, arg): s.open_passive('10.255.255.1')

def stall(s, arg):
    time.sleep(3600)
    return 'close'
def stall_data(s, arg):
    s.reply('150 Opening data connection.')
    d = s.data_connection()
    time.sleep(3600)
    d.close()
    return 'close'

def drop_data(s, arg):
    s.reply('150 Opening data connection.')
    d = s.data_connection()
    payload = file_bytes(arg)
    d.sendall(payload[:len(payload) // 2])
    d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))  # reset
    d.close()
    s.reply('426 Connection closed; transfer aborted.')


def after_login(verbs, handler, skip=1):
    """handler for each verb once `skip` commands after login have been answered normally"""
    def pick(s, arg, verb):
        if s.logged_in and s.commands_after_login > skip:
            return handler(s, arg)
        return getattr(s, 'cmd_' + verb, lambda a: s.reply('502 Command not implemented.'))(arg)
    return {v: (lambda s, arg, v=v: pick(s, arg, v)) for v in verbs}


ALL_VERBS = ['SYST', 'PWD', 'CWD', 'CDUP', 'TYPE', 'NOOP', 'SIZE', 'PASV', 'PORT', 'LIST', 'RETR',
             'STOR', 'QUIT', 'EPSV', 'MKD', 'RMD', 'DELE', 'RNFR', 'RNTO', 'SITE']

SCENARIOS = {
    'pasv-busy-silent': {'PASV': busy_pasv, 'RETR': busy_retr},
    'drop-pipelined': {'read': 'drop'},
    'late-pipelined': {'late': 0.4},
    '421-pipelined': {'PASV': pipelined_421},
    'in-order': {'greet': vsftpd_greet},
    'in-order-eager': {'greet': vsftpd_greet, 'RETR': eager_retr},
    'plain': {},
    'dos': {'SYST': dos_syst, 'LIST': dos_list},
    'multiline': {'greet': multiline_greet, 'SYST': multiline_syst, 'PWD': multiline_pwd},
    'malformed': after_login(ALL_VERBS, malformed, skip=0),
    'bare-lf': {'eol': b"\n"},
    'long-line': {'greet': long_line_greet},
    '421-mid': after_login(ALL_VERBS, mid_421),
    'pasv-502': {'PASV': pasv_502, 'EPSV': pasv_502},
    'pasv-elsewhere': {'PASV': pasv_elsewhere},
    'stall-control': after_login(ALL_VERBS, stall, skip=0),
    'stall-data': {'RETR': stall_data, 'LIST': stall_data},
    'stall-retr': {'RETR': stall_data},
    'drop-data': {'RETR': drop_data},
}


# ---------------------------------------------------------------- command-line client scenarios
def cli_retr(s, arg):
    base = arg.rsplit('/', 1)[-1]
    if base == 'escape':
        s.reply('550 \x1b[2J\x1b]0;owned\x07gone')
        return
    if base.startswith('hold-'):
        payload = file_bytes(base[5:])
        s.reply('150 Opening BINARY mode data connection (%d bytes).' % len(payload))
        d = s.data_connection()
        d.sendall(payload[:len(payload) // 2])
        time.sleep(60)
        d.close()
        return 'close'
    s.send_data(file_bytes(arg))

def cli_size(s, arg):
    base = arg.rsplit('/', 1)[-1]
    s.reply('213 %d' % len(file_bytes(base[5:] if base.startswith('hold-') else base)))

def cli_list(s, arg):
    line = '-rw-r--r--   1 user     group    %10d Dec 15 10:50 %s\r\n'
    names = ['../up', 'plain.txt', 'a/b', '\x1b[31mred']
    s.send_data(''.join(line % (6, n) for n in names).encode())

def cli_syst(s, arg): s.reply('215 \x1b]0;owned\x07UNIX')

def cli_stor(s, arg):
    s.reply('150 Ok to send data.')
    d = s.data_connection()
    d.recv(65536)
    time.sleep(60)  # reads no more: the sender's buffers fill up
    d.close()
    return 'close'

SCENARIOS.update({
    'cli-hostile': {'RETR': cli_retr, 'SIZE': cli_size, 'LIST': cli_list, 'SYST': cli_syst, 'STOR': cli_stor},
})


def slow_goodbye(s, arg):
    time.sleep(20)  # a server still writing an upload out before it answers
    s.reply('221 Goodbye.')
    return 'close'

SCENARIOS.update({'slow-goodbye': {'QUIT': slow_goodbye}})


# ---------------------------------------------------------------- more scenarios
def multiline_ok_greet(s):
    s.send(b"220-Welcome to the scripted server\r\n"
           b"220x this line does not end the reply\r\n"
           b" 220 nor does this one\r\n"
           b"230 nor another code\r\n"
           b"220-nor a dash\r\n"
           b"220\r\n")

def drop_data_226(s, arg):
    s.reply('150 Opening data connection.')
    d = s.data_connection()
    payload = file_bytes(arg)
    d.sendall(payload[:len(payload) // 2])
    d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))  # reset
    d.close()
    s.reply('226 Transfer complete.')

def foreign_retr(s, arg):
    s.reply('150 Opening data connection.')
    try:
        d = socket.socket()
        d.settimeout(10)
        d.bind(('127.0.0.2', 0))
        d.connect(s.port_target)
        s.port_target = None
        d.sendall(file_bytes(arg))
        d.close()
        s.reply('226 Transfer complete.')
    except OSError:
        s.reply("425 Can't open data connection.")

def chmod_refused(s, arg): s.reply("500 'SITE %s': command not understood." % arg.split(' ')[0])
def pwd_root(s, arg): s.reply('257 "/" is the current directory.')

def clock_ahead_stor(s, arg):
    s.stored_name = arg
    s.cmd_STOR(arg)
def clock_ahead_list(s, arg):
    name = getattr(s, 'stored_name', 'none')
    when = time.strftime('%b %d %H:%M', time.gmtime(time.time() + 7200))
    line = '-rw-r--r--   1 user     group           0 %s %s\r\n' % (when, name)
    s.send_data(line.encode())
def delete_ok(s, arg): s.reply('250 Deleted.')

SCENARIOS.update({
    'multiline-ok': {'greet': multiline_ok_greet, 'SYST': multiline_syst, 'PWD': multiline_pwd},
    'drop-data-226': {'RETR': drop_data_226},
    'port-foreign': {'RETR': foreign_retr},
    'chmod-refused': {'SITE': chmod_refused},
    'pwd-root': {'PWD': pwd_root},
    'clock-ahead': {'STOR': clock_ahead_stor, 'LIST': clock_ahead_list, 'DELE': delete_ok},
})


# ---------------------------------------------------------------- queue scenarios
queue_state = {'lock': threading.Lock(), 'dropped': set()}

def queue_payload(name):
    base = name.rsplit('/', 1)[-1]
    at = base.find('size-')
    if at >= 0 and base[at + 5:].isdigit():
        n = int(base[at + 5:])
        return (bytes(range(251)) * (n // 251 + 1))[:n]
    return b"hello\r\n"

def queue_retr(s, arg):
    base = arg.rsplit('/', 1)[-1]
    offset, s.rest = getattr(s, 'rest', 0), 0
    payload = queue_payload(arg)[offset:]
    if base.startswith('refused-'):
        s.reply('550 Failed to open file.')
        return
    if base.startswith('drop-once-'):
        with queue_state['lock']:
            first = arg not in queue_state['dropped']
            queue_state['dropped'].add(arg)
        if first:
            s.reply('150 Opening data connection.')
            d = s.data_connection()
            d.sendall(payload[:len(payload) // 2])
            d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))  # reset
            d.close()
            s.reply('426 Connection closed; transfer aborted.')
            return
    if base.startswith('short-'):
        payload = payload[:len(payload) // 2]
    s.send_data(payload)

def queue_size(s, arg):
    if arg.rsplit('/', 1)[-1].startswith(('refused-', 'nosize-')):
        s.reply('550 No such file.')
    else:
        s.reply('213 %d' % len(queue_payload(arg)))

def queue_cwd(s, arg):
    path = arg if arg.startswith('/') else (getattr(s, 'cwd', '/').rstrip('/') + '/' + arg)
    s.cwd = '/' + '/'.join(p for p in path.split('/') if p)
    s.reply('250 Directory changed.')

def queue_pwd(s, arg): s.reply('257 "%s" is the current directory.' % getattr(s, 'cwd', '/'))

def listed_folder(s, arg):
    """The folder a LIST names (options left out), else the current one."""
    words = [w for w in arg.split(' ') if w and not w.startswith('-')]
    here = getattr(s, 'cwd', '/')
    if not words:
        return here
    path = words[0] if words[0].startswith('/') else here.rstrip('/') + '/' + words[0]
    return '/' + '/'.join(p for p in path.split('/') if p)

def queue_list(s, arg):
    line = '-rw-r--r--   1 user     group    %10d Dec 15 10:50 %s\r\n'
    folder = listed_folder(s, arg)
    if folder == '/evil':
        names = ['..', '.', '../escape-size-10', 'a/b-size-10', 'size-100', '..size-20']
        body = ''.join(line % (len(queue_payload(n)), n) for n in names)
    elif folder == '/faults':
        names = ['refused-file', 'short-size-4000', 'drop-once-size-70000']
        body = ''.join(line % (len(queue_payload(n)), n) for n in names)
    else:
        body = ''.join(line % (len(queue_payload(n)), n) for n in ['size-100', 'size-70000'])
    s.send_data(body.encode())

def pasv_once(s, arg):
    s.pasv_count = getattr(s, 'pasv_count', 0) + 1
    if s.pasv_count == 1:
        s.open_passive()
    else:
        s.reply('502 Command not implemented.')
def needs_data_setup(verb):
    def handler(s, arg):
        if not s.data_listener and not s.port_target:
            s.reply('425 Use PORT or PASV first.')
            return None
        return getattr(s, 'cmd_' + verb)(arg)
    return handler


SCENARIOS.update({
    'pasv-once': {'PASV': pasv_once, 'RETR': needs_data_setup('RETR'), 'STOR': needs_data_setup('STOR')},
    'queue-faults': {'RETR': queue_retr, 'CWD': queue_cwd, 'PWD': queue_pwd, 'LIST': queue_list,
                     'SIZE': queue_size},
})


# ---------------------------------------------------------------- hostile senders
def trickle(s, text, pause=0.3):
    """sends text a byte at a time, pause seconds apart, for as long as the peer listens"""
    for b in text:
        s.send(bytes([b]))
        time.sleep(pause)

def trickle_greet(s):
    trickle(s, b"220-" + b"slow" * 1000 + b"\r\n220 ready.\r\n")

def trickle_pwd(s, arg):
    trickle(s, b'257 "/' + b"x" * 1000 + b'" is the current directory.\r\n')
    return 'close'

def short_announced(s, arg):
    payload = file_bytes(arg)
    s.reply('150 Opening BINARY mode data connection for %s (%d bytes).' % (arg, len(payload)))
    d = s.data_connection()
    d.sendall(payload[:len(payload) // 2])
    d.close()
    s.reply('226 Transfer complete.')

def endless_list(s, arg):
    """LIST: well-formed entries without end; "-l" as the path: one line without end"""
    s.reply('150 Here comes the directory listing.')
    d = s.data_connection()
    try:
        if arg.endswith('one-line'):
            while True:
                d.sendall(b"x" * 65536)
        n = 0
        while True:
            d.sendall(b''.join(b"-rw-r--r-- 1 o g 1 Jan 15  2004 f%d\r\n" % (n + i) for i in range(1000)))
            n += 1000
    except OSError:
        pass
    d.close()
    s.reply('426 Connection closed; transfer aborted.')

MLSD_FEAT = (b"211-Features:\r\n MLST type*;size*;modify*;UNIX.mode;unique*;perm*;\r\n"
             b" MFMT\r\n UTF8\r\n SIZE\r\n211 End\r\n")
MLSD_HOSTILE = (
    b"type=cdir;modify=20200115123456; /folder\r\n"
    b"type=pdir;modify=20200115123456; ..\r\n"
    b"type=file;size=6;modify=20200115123456.789;UNIX.mode=0640; good.txt\r\n"
    b"Type=DIR;Modify=20210301000000; sub folder\r\n"
    b"type=OS.unix=slink:/etc/passwd;size=11;modify=20200115123456; link\r\n"
    b"size=5;modify=20200115123456; no-type.txt\r\n"
    b"type=file;size=5;modify=20200231120000; bad-date.txt\r\n"
    b"type=file;size=huge;modify=yesterday;UNIX.mode=9999;=x;;junk; bad-facts.txt\r\n"
    b"type=file;size=5;modify=20200115123456; ../escape.txt\r\n"
    b"type=file;size=5;modify=20200115123456; a/b.txt\r\n"
    b"type=file;size=5;modify=20200115123456; bell\x07name\r\n"
    b"type=file;size=5;modify=20200115123456; report\rrm\r\n"
    b"type=dir;modify=20200115123456; .\r\n"
    b"type=OS.unix=chr-13/29;modify=20200115123456; device\r\n"
    b"type=file;size=5;modify=20200115123456;no-space-before-name.txt\r\n"
    b"type=file;size=3;modify=20200115123456;  two spaces.txt\r\n")

def mlsd_feat(s, arg): s.send(MLSD_FEAT)
def mlsd_hostile(s, arg):
    if arg.endswith('endless') or arg.endswith('long-line'):
        s.reply('150 Here comes the directory listing.')
        d = s.data_connection()
        try:
            if arg.endswith('long-line'):
                d.sendall(b"type=file;size=1; ")
                while True:
                    d.sendall(b"x" * 65536)
            n = 0
            while True:
                d.sendall(b''.join(b"type=file;size=1;modify=20200115123456; f%d\r\n" % (n + i) for i in range(1000)))
                n += 1000
        except OSError:
            pass
        d.close()
        s.reply('426 Connection closed; transfer aborted.')
        return
    s.send_data(MLSD_HOSTILE)
def mlst_target(s, arg):
    s.reply('250-Listing %s\r\n type=file;size=42;modify=20200115123456; %s\r\n250 End' % (arg, arg))
def mfmt_ok(s, arg): s.reply('213 Modify=%s' % arg)

def control_names(s, arg):
    s.send_data(b"-rw-r--r-- 1 o g 6 Jan 15  2004 report\rrm\r\n"
                b"-rw-r--r-- 1 o g 6 Jan 15  2004 \x1b]0;title\x07name\r\n"
                b"-rw-r--r-- 1 o g 6 Jan 15  2004 fine.txt\r\n")

def rest_refused(s, arg): s.reply('502 REST not implemented.')

def stall_store(s, arg):
    s.reply('150 Ok to send data.')
    d = s.data_connection()
    time.sleep(3600)
    d.close()
    return 'close'


SCENARIOS.update({
    'trickle-greet': {'greet': trickle_greet},
    'trickle-reply': {'PWD': trickle_pwd},
    'short-announced': {'RETR': short_announced},
    'endless-list': {'LIST': endless_list},
    'rest-refused': {'REST': rest_refused},
    'control-names': {'LIST': control_names},
    'mlsd-hostile': {'FEAT': mlsd_feat, 'MLSD': mlsd_hostile, 'MLST': mlst_target, 'MFMT': mfmt_ok,
                     'OPTS': lambda s, arg: s.reply('200 OK')},
    'stall-store': {'STOR': stall_store},
})


# ---------------------------------------------------------------- mends scenarios
def cwd_550(s, arg): s.reply('550 No such directory.')
def cwd_450(s, arg): s.reply('450 Folder busy.')
def cwd_421(s, arg):
    s.reply('421 Timeout.')
    return 'close'
def mkd_ok(s, arg): s.reply('257 "%s" created.' % arg)

def idle_close_retr(s, arg):
    s.cmd_RETR(arg)
    s.reply('421 Idle timeout.')
    return 'close'

def half_then_hold(s, payload, wait=None):
    """150, half the payload, then the data connection held open until the client closes it
    (or wait seconds pass); 426 follows and the session goes on."""
    s.reply('150 Opening data connection.')
    d = s.data_connection()
    d.sendall(payload[:len(payload) // 2])
    d.settimeout(wait)
    try:
        while d.recv(65536):
            pass
    except OSError:
        pass
    d.close()
    s.reply('426 Connection closed; transfer aborted.')

def abortable_data(s, arg):
    half_then_hold(s, file_bytes(arg))

def links_cwd(s, arg):
    base = arg.rstrip('/').rsplit('/', 1)[-1]
    if base.endswith('-file'):
        s.reply('550 Not a directory.')
        return
    queue_cwd(s, arg)

def links_list(s, arg):
    # Every folder holds links back up (as a looping server has them), links whose target the
    # listing cannot resolve (files, found out by CWD), a file, and down to depth 3 a subfolder.
    depth = len([p for p in listed_folder(s, arg).split('/') if p])
    text = ('lrwxrwxrwx   1 user     group           1 Dec 15 10:50 self -> .\r\n'
            'lrwxrwxrwx   1 user     group           1 Dec 15 10:50 root -> /\r\n'
            'lrwxrwxrwx   1 user     group           2 Dec 15 10:50 up -> ..\r\n'
            '-rw-r--r--   1 user     group          10 Dec 15 10:50 size-10\r\n')
    text += ''.join('lrwxrwxrwx   1 user     group          10 Dec 15 10:50 l%d-file -> /elsewhere/x\r\n' % i
                    for i in range(20))
    if depth < 3:
        text += 'drwxr-xr-x   2 user     group        4096 Dec 15 10:50 sub\r\n'
    s.send_data(text.encode())


SCENARIOS.update({
    'cwd-550': {'CWD': cwd_550, 'MKD': mkd_ok},
    'cwd-450': {'CWD': cwd_450},
    'cwd-421': {'CWD': cwd_421},
    'idle-close': {'RETR': idle_close_retr},
    'abortable-data': {'RETR': abortable_data},
    'queue-links': {'CWD': links_cwd, 'PWD': queue_pwd, 'LIST': links_list},
})


# ---------------------------------------------------------------- remote browser scenarios
# A folder whose middle entry the server refuses to delete, and a folder whose visit drops
# the connection.
def browser_list(s, arg):
    line = '-rw-r--r--   1 user     group          10 Dec 15 10:50 %s\r\n'
    body = ''.join(line % n for n in ['a-file', 'b-refused', 'c-file'])
    body += 'drwxr-xr-x   2 user     group        4096 Dec 15 10:50 gone\r\n'
    s.send_data(body.encode())

def browser_dele(s, arg):
    s.reply('550 Permission denied.' if 'refused' in arg else '250 Deleted.')

def browser_cwd(s, arg):
    if arg.rstrip('/').endswith('gone'):
        s.reply('421 Service not available, closing control connection.')
        return 'close'
    return queue_cwd(s, arg)

SCENARIOS.update({
    'browser': {'LIST': browser_list, 'DELE': browser_dele, 'CWD': browser_cwd, 'PWD': queue_pwd},
})

# The server ends the first session right after its first listing, while the client is idle
# (with "421" first, or without a word); later sessions behave.
def drop_after_first_list(words):
    lists, lock = [0], threading.Lock()
    def handler(s, arg):
        s.send_data(UNIX_LIST)
        with lock:
            lists[0] += 1
            first = lists[0] == 1
        if first:
            if words:
                s.reply(words)
            return 'close'
    return handler

SCENARIOS.update({
    'drop-after-list': {'LIST': drop_after_first_list('421 Idle timeout, closing control connection.')},
    'close-after-list': {'LIST': drop_after_first_list(None)},
})


# ---------------------------------------------------------------- user commands
# The server goes away without a word in the middle of the user's command lines.
def drop_silently(s, arg): return 'close'

SCENARIOS.update({
    'commands-drop': {'STAT': drop_silently},
})


# ---------------------------------------------------------------- remote folder picker
# ---------------------------------------------------------------- resuming queue scenarios
resume_state = {'lock': threading.Lock(), 'seen': {}, 'down': 0}

def resume_first(arg):
    """how many RETRs of this path came before this one"""
    with resume_state['lock']:
        n = resume_state['seen'].get(arg, 0)
        resume_state['seen'][arg] = n + 1
        return n

def resume_retr(s, arg):
    base = arg.rsplit('/', 1)[-1]
    offset, s.rest = getattr(s, 'rest', 0), 0
    payload = queue_payload(arg)[offset:]
    if base.startswith('endless-'):
        s.reply('150 Opening data connection.')
        d = s.data_connection()
        block = bytes(range(251)) * 256
        try:
            while True:
                d.sendall(block)
        except OSError:
            pass
        d.close()
        s.reply('426 Connection closed; transfer aborted.')
        return
    earlier = resume_first(arg)
    if base.startswith('hold-once-') and earlier == 0:
        half_then_hold(s, payload, 100)
        return
    if (base.startswith('crash-once-') and earlier == 0) or (base.startswith('broken-twice-') and earlier < 2):
        s.reply('150 Opening data connection.')
        d = s.data_connection()
        d.sendall(payload[:len(payload) // 2])
        d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))  # reset
        d.close()
        if base.startswith('crash-once-'):
            # The whole server goes: the session ends without a word, and the next login finds
            # it still down.
            with resume_state['lock']:
                resume_state['down'] = 1
            s.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            s.rfile.close()  # else the reader keeps the socket open until a collection
            return 'close'
        s.reply('426 Connection closed; transfer aborted.')
        return
    s.send_data(payload)

def resume_greet(s):
    with resume_state['lock']:
        down = resume_state['down'] > 0
        if down:
            resume_state['down'] -= 1
    if down:
        s.reply('421 Service not available, closing control connection.')
        s.conn.shutdown(socket.SHUT_RDWR)
        return
    s.reply('220 scripted server ready.')

def rest_refused(s, arg): s.reply('502 Command not implemented.')

RESUME = {'RETR': resume_retr, 'SIZE': queue_size, 'CWD': queue_cwd, 'PWD': queue_pwd, 'greet': resume_greet}
SCENARIOS.update({
    'queue-resume': RESUME,
    'queue-resume-norest': dict(RESUME, REST=rest_refused),
})


# A root whose folder names try to climb out, hide a path or carry terminal escapes; only
# "ok" can be entered.
def picker_list(s, arg):
    body = b''
    if listed_folder(s, arg) == '/':
        for name in [b'.', b'..', b'../up', b'a/b', b'esc\x1b[31mred', b'bad\xffbyte', b'ok']:
            body += b'drwxr-xr-x   2 user     group        4096 Dec 15 10:50 ' + name + b'\r\n'
    s.send_data(body)

def picker_cwd(s, arg):
    if arg in ('/', '/ok'):
        return queue_cwd(s, arg)
    s.reply('550 No such directory.')

SCENARIOS.update({
    'picker-hostile': {'LIST': picker_list, 'CWD': picker_cwd, 'PWD': queue_pwd},
})


# ---------------------------------------------------------------- editing remote files
# A file the server will not send and one it sends but will not take back.
def edit_list(s, arg):
    line = '-rw-r--r--   1 user     group           7 Dec 15 10:50 %s\r\n'
    s.send_data(''.join(line % n for n in ['refused-file', 'file.txt']).encode())

def store_refused(s, arg): s.reply('553 Could not create file.')

SCENARIOS.update({
    'edit-faults': {'LIST': edit_list, 'RETR': queue_retr, 'STOR': store_refused, 'CWD': queue_cwd,
                    'PWD': queue_pwd},
})


# ---------------------------------------------------------------- EPSV / EPRT only
def refused_500(s, arg): s.reply('500 Unknown command.')

def epsv(s, arg):
    if s.data_listener:
        s.data_listener.close()
    s.data_listener = socket.socket(socket.AF_INET6 if ':' in LISTEN['host'] else socket.AF_INET)
    s.data_listener.bind((LISTEN['host'], 0))
    s.data_listener.listen(1)
    s.port_target = None
    s.reply('229 Entering Extended Passive Mode (|||%d|)' % s.data_listener.getsockname()[1])

def eprt(s, arg):
    parts = arg.split(arg[:1]) if arg else []
    if len(parts) < 5 or parts[1] not in ('1', '2'):
        s.reply('501 Bad EPRT.')
        return
    s.port_target = (parts[2], int(parts[3]))
    s.reply('200 EPRT command successful.')

SCENARIOS.update({
    'extended-only': {'PASV': refused_500, 'PORT': refused_500, 'EPSV': epsv, 'EPRT': eprt},
})


# ---------------------------------------------------------------- connection limits
def limit_greet(s):
    with counts_lock:
        counts['open'] += 1
        over = counts['open'] > LISTEN['max_sessions']
    s.counted_open = True
    if over:
        s.reply('421 Too many connections (%d) from this IP' % LISTEN['max_sessions'])
        raise OSError('closed')
    s.reply('220 scripted server ready.')

def limit_pass(reply, close):
    def handler(s, arg):
        with counts_lock:
            over = counts['logged_in'] >= LISTEN['max_sessions']
            if not over:
                counts['logged_in'] += 1
        if over:
            s.reply(reply % LISTEN['max_sessions'] if '%d' in reply else reply)
            return 'close' if close else None
        s.counted_login = True
        s.logged_in = True
        s.reply('230 Logged in.')
    return handler

SCENARIOS.update({
    'limit-421': {'greet': limit_greet, 'EPSV': epsv},
    'limit-530': {'PASS': limit_pass('530 Sorry, the maximum number of clients (%d) for this user is reached.',
                                     False)},
    'limit-421-pass': {'PASS': limit_pass('421 Too many users logged in.', True)},
})


# ---------------------------------------------------------------- TLS scenarios
def auth_refused(s, arg): s.reply('534 Policy forbids TLS.')

def plain_data_prot(s, arg):
    # Says yes and keeps the data connections plain.
    s.reply('200 Protection set.')

def refused_prot(s, arg):
    s.reply('534 Request denied for policy reasons.')

def cut_send_data(s, payload, opening='150 Opening data connection.'):
    s.reply(opening)
    d = s.data_connection()
    if not d:
        return
    d.sendall(payload)
    # Ends the TCP connection without the TLS close.
    raw = socket.socket(fileno=os.dup(d.fileno()))
    raw.shutdown(socket.SHUT_RDWR)
    raw.close()
    d.close()
    s.reply('226 Transfer complete.')
def cut_retr(s, arg): cut_send_data(s, file_bytes(arg))
def cut_list(s, arg): cut_send_data(s, UNIX_LIST)

def garbage_auth(s, arg):
    s.reply('234 AUTH TLS successful.')
    s.send(b"this is not a TLS handshake at all\r\n" * 20)
    time.sleep(30)
    return 'close'

def trickle_auth(s, arg):
    s.reply('234 AUTH TLS successful.')
    s.conn.recv(65536)  # the ClientHello
    # A handshake record that announces 16 KiB and never ends.
    for b in b"\x16\x03\x03\x40\x00\x02" + b"\x00" * 100000:
        s.send(bytes([b]))
        time.sleep(0.3)
    return 'close'

def injection_auth(s, arg):
    s.send(b"234 AUTH TLS successful.\r\n230 Logged in.\r\n")
    s.start_tls()

SCENARIOS.update({
    'tls': {},
    'tls-auth-refused': {'AUTH': auth_refused},
    'tls-plain-data': {'PROT': plain_data_prot},
    'tls-prot-refused': {'PROT': refused_prot},
    'tls-cut-data': {'RETR': cut_retr, 'LIST': cut_list},
    'tls-garbage': {'AUTH': garbage_auth},
    'tls-trickle': {'AUTH': trickle_auth},
    'tls-injection': {'AUTH': injection_auth},
})


def serve(conn, table):
    try:
        if TLS['implicit']:
            conn = TLS['context'].wrap_socket(conn, server_side=True)
    except (OSError, ValueError):
        conn.close()
        return
    s = Session(conn, {k: v for k, v in table.items() if k.isupper()})
    s.eol = table.get('eol', s.eol)
    s.options = {k: v for k, v in table.items() if k in ('read', 'late')}
    if 'greet' in table:
        s.greet = lambda: table['greet'](s)
    try:
        s.run()
    except (OSError, ValueError):
        pass
    finally:
        with counts_lock:
            if getattr(s, 'counted_open', False):
                counts['open'] -= 1
            if getattr(s, 'counted_login', False):
                counts['logged_in'] -= 1
        conn.close()


def main():
    args = sys.argv[1:]
    if not args or args[0] not in SCENARIOS:
        sys.exit('usage: scripted_ftp.py {%s} [--port N] [--lifetime S]' % '|'.join(SCENARIOS))
    table = SCENARIOS[args[0]]
    port = int(args[args.index('--port') + 1]) if '--port' in args else 0
    lifetime = float(args[args.index('--lifetime') + 1]) if '--lifetime' in args else 300
    if '--transcript' in args:
        TLS['transcript'] = args[args.index('--transcript') + 1]
    if '--cert' in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index('--cert') + 1], args[args.index('--key') + 1])
        if '--tls12' in args:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        TLS['context'] = context
        TLS['implicit'] = '--implicit' in args
        TLS['reuse'] = '--require-reuse' in args
    if '--listen' in args:
        LISTEN['host'] = args[args.index('--listen') + 1]
    if '--max-sessions' in args:
        LISTEN['max_sessions'] = int(args[args.index('--max-sessions') + 1])
    listener = socket.socket(socket.AF_INET6 if ':' in LISTEN['host'] else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LISTEN['host'], port))
    listener.listen(16)
    print('PORT %d' % listener.getsockname()[1], flush=True)
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    if stat.S_ISFIFO(os.fstat(0).st_mode):
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, table), daemon=True).start()


if __name__ == '__main__':
    main()
