#!/usr/bin/env python3
"""vkqv-cli against lftp and curl over a real round trip: how many request/reply round trips a
client needs per file and per folder, and what that costs in wall time.

    latency_compare.py [ROUNDS] [--delays 20,60] [--cases mirror5,mirror1,get,ls] [--quick]
                       [--clients vkqv,base,lftp,curl] [--json FILE] [--dialogue DIR]

ROUNDS (default 3) interleaved rounds per delay: each round runs every case, and every client of
a case once, in rotating order. --quick is one round at 60 ms of mirror5, get and ls (add mirror1
with --cases: it takes about 40 s per client at 60 ms). --dialogue DIR keeps each client's
dialogue (vkqv-cli --log, lftp -d, curl -v) of every run in DIR.

Between the clients and the server runs delayproxy.py (LATENCY_PROXY, default
/work/shared/latency/delayproxy.py), started here once per delay D on free ports of 36000-36999:
it delays every chunk by D/2 each way on the control and passive data connections and logs, per
control connection, the client's commands by verb, its turns (round trips) and data connections.
The log lines of the control connections that ended during a run are that run's figures; the
proxy's other lines of a run (a data connection that ended in an error, a refused connection) are
printed under it and kept in the --json file. The log is WORK/proxy-SERVER.log (KQV_BENCH_WORK,
default /tmp/kqv-bench-latency), begun anew by each start.

Cases (fixture in the server's home, folder latency-bench):
    mirror5   200 files of 4 KiB in 4 folders: vkqv-cli -j 5 mirror vs lftp mirror -P5
    mirror1   the same over one connection: -j 1 vs -P1
    get       one 20 MiB file: vkqv-cli get vs curl vs lftp get
    ls        a folder of 200 entries: vkqv-cli ls vs curl (LIST) vs lftp ls
Every copy is compared with the server's (diff -r, cmp) and every listing counted; a mismatch, a
failure or a run over 300 s counts as a failed run (exit status 1 when any failed).

Printed per delay, case and client: wall time median/min/max; per run (median and range): client
turns, commands, control and data connections, and the commands by verb of the median run. For
the mirrors also turns per file (turns / 200), the median wall time per file in round trips
(RTT/file: what a file costs on the critical path, where a data connection's set-up and a turn
sent while it opens overlap), the listings (LIST + MLSD + NLST) and the folder commands per
listing (CWD, CDUP, PWD, MLST, the listing and its PASV/EPSV: about the turns a folder costs
where commands are not pipelined; a client that changes into each file's folder on every
connection, as lftp mirror -P does, has its CWDs counted here too).

SERVER=PY (the default), VSFTPD, PROFTPD or PUREFTPD picks the server of the env file
(KQV_TEST_SERVERS_ENV); KQV_CLI names the vkqv-cli (default build-release/program/vkqv-cli), and
KQV_CLI_BASE=path/to/another/vkqv-cli adds that build as the client "base", so that a change is
measured side by side with the build before it.
"""
import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

from bench_env import read_env, chown_tree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENV_FILE = os.environ.get('KQV_TEST_SERVERS_ENV', os.path.join(ROOT, 'build/test-servers/env'))
CLI = os.environ.get('KQV_CLI', os.path.join(ROOT, 'build-release/program/vkqv-cli'))
CLI_BASE = os.environ.get('KQV_CLI_BASE', '')
PROXY = os.environ.get('LATENCY_PROXY', '/work/shared/latency/delayproxy.py')
SERVER = os.environ.get('SERVER', 'PY')
WORK = os.environ.get('KQV_BENCH_WORK', '/tmp/kqv-bench-latency')
RUN_TIMEOUT = 300
FILES, FOLDERS, FILE_SIZE = 200, 4, 4096
BIG_SIZE = 20 << 20
WIDE = 200
ALL_CASES = ('mirror5', 'mirror1', 'get', 'ls')
LISTING_VERBS = ('LIST', 'MLSD', 'NLST')
FOLDER_VERBS = ('CWD', 'XCWD', 'CDUP', 'XCUP', 'PWD', 'XPWD', 'MLST')
PASSIVE_VERBS = ('PASV', 'EPSV')
RE_CTRL = re.compile(r'ctrl #(\d+) \(opened at \+([\d.]+) s\) closed after ([\d.]+) s: commands (\d+) '
                     r'\((.*?)\); client turns (\d+); data conns (\d+), bytes up (\d+) down (\d+)(?:; (.*))?$')
RE_DATA = re.compile(r'data #(\d+) \(ctrl #(\S+), .*? down \d+(; .*)?$')
# /proc/net/tcp states of a socket the proxy has not closed yet
OPEN_STATES = {'01', '02', '03', '04', '05', '08', '0B'}


def make_fixture(top, ids):
    """top/tree/d1..d4 with 50 files of 4 KiB each, top/big.bin (20 MiB), top/wide (200 entries).
    Kept from an earlier run when complete; owned by the home's owner (vsftpd's user)."""
    tree, big, wide = os.path.join(top, 'tree'), os.path.join(top, 'big.bin'), os.path.join(top, 'wide')
    per = FILES // FOLDERS
    complete = (os.path.isdir(tree) and sorted(os.listdir(tree)) == [f'd{d}' for d in range(1, FOLDERS + 1)]
                and all(len(os.listdir(os.path.join(tree, f'd{d}'))) == per for d in range(1, FOLDERS + 1)))
    if not complete:
        shutil.rmtree(tree, ignore_errors=True)
        for d in range(1, FOLDERS + 1):
            folder = os.path.join(tree, f'd{d}')
            os.makedirs(folder)
            for i in range(1, per + 1):
                with open(os.path.join(folder, f'f{i:03d}.bin'), 'wb') as f:
                    f.write(os.urandom(FILE_SIZE))
    if not (os.path.isfile(big) and os.path.getsize(big) == BIG_SIZE):
        with open(big, 'wb') as f:
            for _ in range(BIG_SIZE >> 20):
                f.write(os.urandom(1 << 20))
    if not (os.path.isdir(wide) and len(os.listdir(wide)) == WIDE):
        shutil.rmtree(wide, ignore_errors=True)
        os.makedirs(wide)
        for i in range(WIDE):
            with open(os.path.join(wide, f'entry-{i:03d}' + 'x' * (i % 13) + '.dat'), 'wb') as f:
                f.write(b'x' * (i * 37 % 5000))
    chown_tree(top, ids)
    return tree, big, wide


def port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)     # as the proxy binds: TIME_WAIT is no obstacle
    try:
        s.bind(('127.0.0.1', port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def pick_ports():
    """A listen port in 36001-36049 and a block of 100 data ports from 36050 on, all free now."""
    listen = next((p for p in range(36001, 36050) if port_free(p)), None)
    for lo in range(36050, 36950, 100):
        if all(port_free(p) for p in range(lo, lo + 100)):
            if listen is not None:
                return listen, lo, lo + 99
    raise SystemExit('no free ports in 36000-36999 for the delay proxy')


def die_with_parent():
    """The proxy goes when this script goes, even when it is killed."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)   # PR_SET_PDEATHSIG
    except Exception:
        pass


class DelayProxy:
    def __init__(self, upstream, delay, log, lifetime):
        self.listen, lo, hi = pick_ports()
        self.data_ports = (lo, hi)
        self.log = log
        self.delay = delay
        open(log, 'a').close()
        start = os.path.getsize(log)
        self.p = subprocess.Popen([sys.executable, PROXY, '--listen', str(self.listen), '--upstream', str(upstream),
                                   '--delay', str(delay), '--data-ports', f'{lo}-{hi}', '--lifetime', str(lifetime),
                                   '--log', log, '-v'],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  preexec_fn=die_with_parent)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.p.poll() is not None:
                raise SystemExit(f'the delay proxy did not start: {self.p.stderr.read().decode(errors="replace")[-600:]}')
            with open(log, 'rb') as f:
                f.seek(start)
                if b'listening on' in f.read():
                    return
            time.sleep(0.05)
        self.stop()
        raise SystemExit('the delay proxy did not start listening within 10 s')

    def alive(self):
        return self.p.poll() is None

    def offset(self):
        return os.path.getsize(self.log)

    def busy(self):
        """Whether the proxy still holds a connection on its listen or data ports (its log line
        is written when it closes them)."""
        lo, hi = self.data_ports
        mine = set(range(lo, hi + 1)) | {self.listen}
        try:
            with open('/proc/net/tcp') as f:
                next(f)
                for line in f:
                    fields = line.split()
                    port = int(fields[1].rsplit(':', 1)[1], 16)
                    if port in mine and fields[3] in OPEN_STATES:
                        return True
        except OSError:
            return False
        return False

    def lines_since(self, start):
        """The log lines written since start, once every connection of the run has ended."""
        deadline = time.monotonic() + 15       # the proxy's linger (10 s) and some
        time.sleep(self.delay / 1000)
        while self.busy() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.05)
        with open(self.log, 'rb') as f:
            f.seek(start)
            return f.read().decode(errors='replace').splitlines()

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGINT)
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def parse_lines(lines):
    """-> (control connections, count of data connection lines, the proxy's other lines: a data
    connection that ended in an error, a refused connection, no free data port)"""
    ctrl, data, notes = [], 0, []
    for line in lines:
        m = RE_CTRL.search(line)
        d = RE_DATA.search(line)
        if m:
            if m.group(10):
                notes.append(line)
            verbs = {}
            for part in m.group(5).split(', '):
                if part:
                    k, _, v = part.rpartition(' ')
                    verbs[k] = int(v)
            ctrl.append({'id': int(m.group(1)), 'duration': float(m.group(3)), 'commands': int(m.group(4)),
                         'verbs': verbs, 'turns': int(m.group(6)), 'data_conns': int(m.group(7)),
                         'bytes_up': int(m.group(8)), 'bytes_down': int(m.group(9)), 'error': m.group(10)})
        elif d:
            data += 1
            if d.group(3):
                notes.append(line)
        elif line.strip():
            notes.append(line)
    return ctrl, data, notes


def summarise(ctrl, files):
    verbs = {}
    for c in ctrl:
        for k, v in c['verbs'].items():
            verbs[k] = verbs.get(k, 0) + v
    turns = sum(c['turns'] for c in ctrl)
    listings = sum(verbs.get(v, 0) for v in LISTING_VERBS)
    folder_cmds = sum(verbs.get(v, 0) for v in FOLDER_VERBS) + listings
    folder_cmds += min(listings, sum(verbs.get(v, 0) for v in PASSIVE_VERBS))
    return {
        'files': files, 'turns': turns, 'commands': sum(c['commands'] for c in ctrl), 'verbs': verbs,
        'ctrl_conns': len(ctrl), 'data_conns': sum(c['data_conns'] for c in ctrl),
        'listings': listings, 'folder_cmds': folder_cmds,
        'turns_per_file': turns / files if files else None,
        'folder_cmds_per_listing': folder_cmds / listings if listings else None,
        'proxy_errors': [c['error'] for c in ctrl if c['error']],
    }


def clean(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def run_client(cmd, stdout_file, stderr_file):
    """(wall seconds, error or None). The client runs in its own session, which is killed
    afterwards: nothing it started outlives the run."""
    out = open(stdout_file, 'wb')
    err = open(stderr_file, 'wb')
    t = time.monotonic()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True)
    error = None
    try:
        rc = p.wait(RUN_TIMEOUT)
        if rc != 0:
            error = f'exit status {rc}'
    except subprocess.TimeoutExpired:
        error = f'no end after {RUN_TIMEOUT} s'
    finally:
        dt = time.monotonic() - t
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        out.close()
        err.close()
    if error:
        with open(stderr_file, 'rb') as f:
            error += ': ' + f.read().decode(errors='replace')[-400:].strip()
    return dt, error


def same_tree(a, b):
    return subprocess.run(['diff', '-r', a, b], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def same_file(a, b):
    return subprocess.run(['cmp', '-s', a, b]).returncode == 0


def build_cases(env, listen, tree, big, wide, dialogue):
    user, password = env[f'{SERVER}_USER'], env[f'{SERVER}_PASSWORD']
    url = f'ftp://{user}:{password}@127.0.0.1:{listen}'
    host = f'ftp://127.0.0.1:{listen}'
    clis = {'vkqv': CLI}
    if CLI_BASE:
        clis['base'] = CLI_BASE
    vlog = ['--log'] if dialogue else []
    ldebug = ['-d'] if dialogue else []
    cverbose = ['-v'] if dialogue else ['-sS']

    def lftp(script):
        return (['lftp'] + ldebug + ['-e', f'set ftp:ssl-allow no; set ftp:passive-mode yes; set cmd:fail-exit yes; '
                                           f'set net:max-retries 2; {script}; quit', '-u', f'{user},{password}', host])

    cases = {}
    for case, n in (('mirror5', 5), ('mirror1', 1)):
        tools = {}
        for name, cli in clis.items():
            out = f'{WORK}/{case}-{name}'
            tools[name] = ([cli] + vlog + ['-j', str(n), 'mirror', f'{url}/latency-bench/tree', out], out)
        out = f'{WORK}/{case}-lftp'
        tools['lftp'] = (lftp(f'mirror -P{n} /latency-bench/tree {out}'), out)
        cases[case] = {'tools': tools, 'files': FILES, 'check': lambda out: same_tree(tree, out), 'stdout': False}
    tools = {}
    for name, cli in clis.items():
        out = f'{WORK}/get-{name}.bin'
        tools[name] = ([cli] + vlog + ['get', f'{url}/latency-bench/big.bin', out], out)
    tools['curl'] = (['curl'] + cverbose + ['-o', f'{WORK}/get-curl.bin', f'{url}/latency-bench/big.bin'],
                     f'{WORK}/get-curl.bin')
    tools['lftp'] = (lftp(f'get /latency-bench/big.bin -o {WORK}/get-lftp.bin'), f'{WORK}/get-lftp.bin')
    cases['get'] = {'tools': tools, 'files': 1, 'check': lambda out: same_file(big, out), 'stdout': False}
    tools = {}
    for name, cli in clis.items():
        tools[name] = ([cli] + vlog + ['ls', f'{url}/latency-bench/wide/'], f'{WORK}/ls-{name}.txt')
    tools['curl'] = (['curl'] + cverbose + [f'{url}/latency-bench/wide/'], f'{WORK}/ls-curl.txt')
    tools['lftp'] = (lftp('ls /latency-bench/wide'), f'{WORK}/ls-lftp.txt')
    names = set(os.listdir(wide))

    def listed(out):
        # every entry once (servers may add "." and "..")
        with open(out, 'rb') as f:
            seen = [w for line in f for w in line.decode(errors='replace').split() if w.startswith('entry-')]
        return len(seen) == len(names) and set(seen) == names
    cases['ls'] = {'tools': tools, 'files': 0, 'check': listed, 'stdout': True}
    return cases


def fmt_verbs(verbs):
    return ' '.join(f'{k}:{v}' for k, v in sorted(verbs.items(), key=lambda kv: (-kv[1], kv[0])))


def spread(values, f='{:.0f}'):
    lo, hi = min(values), max(values)
    return f.format(statistics.median(values)) + ('' if lo == hi else f' ({f.format(lo)}-{f.format(hi)})')


def report(results, delays, cases):
    print('\n=== latency_compare: server', SERVER, '===', flush=True)
    for d in delays:
        for case in cases:
            rows = [r for r in results if r['delay'] == d and r['case'] == case]
            if not rows:
                continue
            files = rows[0]['summary']['files']
            print(f'\n--- {case}, round trip {d:g} ms ---')
            print(f'{"client":7s} {"median s":>9s} {"min":>7s} {"max":>7s} {"ok/runs":>7s} {"turns":>12s} '
                  f'{"cmds":>6s} {"ctrl":>4s} {"data":>5s} {"turns/file":>10s} {"RTT/file":>8s} {"listings":>8s} '
                  f'{"fold.cmds/list":>14s}')
            for client in dict.fromkeys(r['client'] for r in rows):
                runs = [r for r in rows if r['client'] == client]
                ok = [r for r in runs if r['ok']]
                if not ok:
                    print(f'{client:7s} all {len(runs)} runs failed')
                    continue
                walls = [r['wall'] for r in ok]
                s = [r['summary'] for r in ok]
                tpf = [x['turns_per_file'] for x in s if x['turns_per_file'] is not None]
                fpl = [x['folder_cmds_per_listing'] for x in s if x['folder_cmds_per_listing'] is not None]
                print(f'{client:7s} {statistics.median(walls):9.3f} {min(walls):7.3f} {max(walls):7.3f} '
                      f'{len(ok):>3d}/{len(runs):<3d} {spread([x["turns"] for x in s]):>12s} '
                      f'{spread([x["commands"] for x in s]):>6s} {spread([x["ctrl_conns"] for x in s]):>4s} '
                      f'{spread([x["data_conns"] for x in s]):>5s} '
                      f'{(spread(tpf, "{:.2f}") if tpf and case.startswith("mirror") else "-"):>10s} '
                      f'{(f"{statistics.median(walls) / files / (d / 1000):.2f}" if files > 1 and d else "-"):>8s} '
                      f'{spread([x["listings"] for x in s]):>8s} {(spread(fpl, "{:.1f}") if fpl else "-"):>14s}')
            for client in dict.fromkeys(r['client'] for r in rows):
                ok = sorted((r for r in rows if r['client'] == client and r['ok']), key=lambda r: r['summary']['turns'])
                if ok:
                    mid = ok[len(ok) // 2]['summary']
                    print(f'  {client:7s} commands (median run): {fmt_verbs(mid["verbs"])}')
    failed = [r for r in results if not r['ok']]
    if failed:
        print(f'\n!!! {len(failed)} FAILED RUN(S):')
        for r in failed:
            print(f'!!!   {r["case"]} {r["client"]} at {r["delay"]:g} ms, round {r["round"] + 1}: {r["error"]}')
    sys.stdout.flush()


def on_sigterm(signum, frame):
    raise KeyboardInterrupt


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('rounds', nargs='?', type=int, default=3)
    ap.add_argument('--delays', default='20,60', help='round trips in ms, comma-separated (default 20,60)')
    ap.add_argument('--cases', default=None, help='comma-separated, of ' + ','.join(ALL_CASES))
    ap.add_argument('--clients', default=None, help='comma-separated: only these clients (vkqv, base, lftp, curl)')
    ap.add_argument('--quick', action='store_true', help='one round at 60 ms (mirror5, get, ls unless --cases)')
    ap.add_argument('--json', metavar='FILE', help='write every run\'s raw figures here')
    ap.add_argument('--dialogue', metavar='DIR', help='keep each client\'s dialogue of every run here')
    a = ap.parse_args()
    delays = [float(x) for x in a.delays.split(',') if x]
    rounds = a.rounds
    cases = a.cases.split(',') if a.cases else list(ALL_CASES)
    if a.quick:
        rounds, delays = 1, [60.0]
        if not a.cases:
            cases = ['mirror5', 'get', 'ls']
    if rounds < 1 or not delays or any(c not in ALL_CASES for c in cases):
        ap.error('ROUNDS >= 1, --delays and --cases of ' + ','.join(ALL_CASES))
    for exe in [CLI] + ([CLI_BASE] if CLI_BASE else []):
        if not os.access(exe, os.X_OK):
            raise SystemExit(f'no vkqv-cli at {exe} (set KQV_CLI)')
    if not os.path.isfile(PROXY):
        raise SystemExit(f'no delay proxy at {PROXY} (set LATENCY_PROXY)')

    # SIGTERM ends the runs as Ctrl-C does: the proxy and the running client are stopped.
    signal.signal(signal.SIGTERM, on_sigterm)
    env = read_env(ENV_FILE)
    upstream, home = int(env[f'{SERVER}_PORT']), env[f'{SERVER}_HOME']
    st = os.stat(home)
    os.makedirs(WORK, exist_ok=True)
    if a.dialogue:
        os.makedirs(a.dialogue, exist_ok=True)
    top = os.path.join(home, 'latency-bench')
    tree, big, wide = make_fixture(top, (st.st_uid, st.st_gid))
    log = os.path.join(WORK, f'proxy-{SERVER.lower()}.log')
    open(log, 'w').close()
    results = []
    interrupted = False
    lifetime = rounds * len(cases) * 4 * (RUN_TIMEOUT + 20) + 600
    print(f'server {SERVER} (127.0.0.1:{upstream}), vkqv-cli {CLI}' + (f', base {CLI_BASE}' if CLI_BASE else '')
          + f', proxy log {log}', flush=True)
    try:
        for d in delays:
            proxy = DelayProxy(upstream, d, log, lifetime)
            try:
                plan = build_cases(env, proxy.listen, tree, big, wide, a.dialogue)
                print(f'round trip {d:g} ms: proxy on 127.0.0.1:{proxy.listen}, data ports '
                      f'{proxy.data_ports[0]}-{proxy.data_ports[1]}', flush=True)
                for r in range(rounds):
                    for case in cases:
                        c = plan[case]
                        names = [n for n in c['tools'] if not a.clients or n in a.clients.split(',')]
                        for name in names[r % len(names):] + names[:r % len(names)]:
                            cmd, out = c['tools'][name]
                            clean(out)
                            make_fixture(top, (st.st_uid, st.st_gid))   # someone may have removed a part
                            os.sync()
                            if not proxy.alive():
                                raise SystemExit('the delay proxy has stopped')
                            start = proxy.offset()
                            stem = f'{d:g}ms-{case}-{name}-r{r + 1}'
                            errf = os.path.join(a.dialogue, stem + '.log') if a.dialogue else f'{WORK}/{case}-{name}.err'
                            stdout = out if c['stdout'] else f'{WORK}/{case}-{name}.out'
                            wall, error = run_client(cmd, stdout, errf)
                            ctrl, data_lines, notes = parse_lines(proxy.lines_since(start))
                            if error is None and not c['check'](out):
                                error = ('THE COPY DIFFERS FROM THE SERVER\'S' if case != 'ls'
                                         else 'THE LISTING DOES NOT SHOW EVERY ENTRY ONCE')
                            summary = summarise(ctrl, c['files'])
                            results.append({'delay': d, 'round': r, 'case': case, 'client': name, 'wall': wall,
                                            'ok': error is None, 'error': error, 'summary': summary,
                                            'ctrl': ctrl, 'data_log_lines': data_lines, 'proxy_notes': notes,
                                            'command': cmd})
                            state = 'ok' if error is None else f'FAILED: {error}'
                            print(f'  r{r + 1} {case:7s} {name:5s} {wall:7.3f} s  turns {summary["turns"]:4d}  '
                                  f'ctrl {summary["ctrl_conns"]}  data {summary["data_conns"]:3d}  {state}', flush=True)
                            for line in notes[:10]:
                                print(f'      proxy: {line}', flush=True)
                            if error is not None:
                                print(f'!!! {case} {name}: {error}', file=sys.stderr, flush=True)
                            if not c['stdout']:
                                clean(out)
            finally:
                proxy.stop()
    except KeyboardInterrupt:
        interrupted = True
        print('\nstopped; the figures so far:', flush=True)
    report(results, delays, cases)
    if a.json:
        with open(a.json, 'w') as f:
            json.dump({'server': SERVER, 'cli': CLI, 'cli_base': CLI_BASE, 'delays': delays, 'rounds': rounds,
                       'cases': cases, 'runs': results}, f, indent=1)
    if interrupted:
        sys.exit(130)
    if any(not r['ok'] for r in results):
        sys.exit(1)


if __name__ == '__main__':
    main()
