#!/usr/bin/env python3
"""Side-by-side timing of vkqv-cli against other FTP clients on the test harness's vsftpd.

Runs interleaved rounds (each round runs every client once, in rotating order, so that a
machine that slows down for a while hurts every client alike), checks every tree with diff -r
after each run, and prints the median, min and max wall time of each client, plus the peak
resident memory of vkqv-cli.

    mirror_compare.py small down|up CONNECTIONS ROUNDS   2000 files of 4 KiB in 20 folders
    mirror_compare.py big ROUNDS                         one 1 GiB file through the queue vs curl
    mirror_compare.py get1g ROUNDS                       1 GiB get: vkqv-cli get, lftp get, curl
    mirror_compare.py put1g ROUNDS                       1 GiB put: vkqv-cli put, lftp put, curl -T
    mirror_compare.py list ROUNDS                        a 20000-entry folder: vkqv-cli ls, curl (raw
                                                         LIST), lftp ls
    mirror_compare.py sync ROUNDS                        a synchronization plan of a 2000-file tree that
                                                         is already equal on both sides: vkqv-cli with
                                                         MLSD (exact times) against LIST (+ MDTM per file)
    mirror_compare.py iperf ROUNDS                       1 GiB over loopback TCP with iperf3: the
                                                         ceiling the 1 GiB figures are read against

SERVER=VSFTPD (the default), PROFTPD, PUREFTPD or PY picks the server of the env file.
TLS=1 runs every client with explicit FTP over TLS (control and data protected, the test CA
trusted): pick one of the TLS servers then, e.g. SERVER=VSFTPDTLS.
KQV_CLI_BASE=path/to/another/vkqv-cli adds that build as the client "base", so that a change
is measured side by side with the build before it.

Needs the servers of tests/servers/start-all.sh (their env file), lftp, rclone, curl and
iperf3; the scripts/bench-compare.sh wrapper sets all of that up.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

from bench_env import chown_tree, owner_of, read_env

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENV_FILE = os.environ.get('KQV_TEST_SERVERS_ENV', os.path.join(ROOT, 'build/test-servers/env'))
CLI = os.environ.get('KQV_CLI', os.path.join(ROOT, 'build-release/program/vkqv-cli'))
CLI_BASE = os.environ.get('KQV_CLI_BASE', '')
SERVER = os.environ.get('SERVER', 'VSFTPD')
WORK = os.environ.get('KQV_BENCH_WORK', '/tmp/kqv-bench')
TLS = os.environ.get('TLS', '') == '1'
CLI_FLAGS = []
CURL_TLS = []
LFTP_TLS = ''


def with_tls(tools):
    """The same runs over TLS: the clients' own switches for it (rclone is left out)."""
    if not TLS:
        return tools
    out = {}
    for name, (cmd, target) in tools.items():
        if cmd[0] == 'curl':
            cmd = [cmd[0]] + CURL_TLS + [a.replace('ftpes://', 'ftp://') for a in cmd[1:]]
        elif cmd[0] == 'lftp':
            cmd = [cmd[0], cmd[1], LFTP_TLS + cmd[2]] + cmd[3:]
        elif cmd[0] == 'rclone':
            continue
        else:
            cmd = [cmd[0]] + CLI_FLAGS + cmd[1:]
        out[name] = (cmd, target)
    return out


def make_small_tree(path):
    if os.path.isdir(path) and sum(len(f) for _, _, f in os.walk(path)) == 2000:
        return
    shutil.rmtree(path, ignore_errors=True)
    for d in range(1, 21):
        folder = os.path.join(path, f'd{d:02d}')
        os.makedirs(folder)
        for i in range(1, 101):
            with open(os.path.join(folder, f'f{i:03d}.bin'), 'wb') as f:
                f.write(os.urandom(4096))


def make_big_file(path):
    if os.path.isfile(path) and os.path.getsize(path) == 1 << 30:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        for _ in range(1024):
            f.write(os.urandom(1 << 20))


def make_wide_folder(path, count=20000):
    """A folder of count empty files with names of varied length, as a big listing."""
    if os.path.isdir(path) and len(os.listdir(path)) == count:
        return
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for i in range(count):
        with open(os.path.join(path, f'entry-{i:05d}' + 'x' * (i % 17) + '.dat'), 'wb') as f:
            f.write(b'x' * (i % 3000))


def with_base(tools):
    """Adds the build named by KQV_CLI_BASE as "base", with the same arguments as vkqv."""
    if CLI_BASE and 'vkqv' in tools:
        cmd, out = tools['vkqv']
        tools['base'] = ([CLI_BASE] + [a.replace('-vkqv', '-base') for a in cmd[1:]], out.replace('-vkqv', '-base'))
    return tools


def run(cmd, stdout=None):
    """Wall time of one run and the peak resident memory (KiB) of the program.

    /usr/bin/time reports the peak: a child of this script would count the interpreter's
    pages it was forked from."""
    report_file = os.path.join(WORK, 'peak.txt')
    t = time.monotonic()
    sink = open(stdout, 'wb') if stdout else subprocess.DEVNULL
    try:
        p = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report_file] + cmd,
                           stdout=sink, stderr=subprocess.PIPE)
    finally:
        if stdout:
            sink.close()
    dt = time.monotonic() - t
    if p.returncode != 0:
        raise SystemExit(f'{cmd[0]} failed: {p.stderr.decode(errors="replace")[-400:]}')
    with open(report_file) as f:
        peak = int(f.read().split()[-1])
    return dt, peak


def same_tree(a, b):
    return subprocess.run(['diff', '-r', a, b], stdout=subprocess.DEVNULL).returncode == 0


def report(label, times, peaks):
    for name, v in times.items():
        line = f'{label} {name:7s} median {statistics.median(v):.3f} s  min {min(v):.3f}  max {max(v):.3f}  runs {len(v)}'
        line += f'  peak RSS {max(peaks[name]) / 1024:.1f} MiB'
        print(line, flush=True)


def rounds(tools, count, check, to_stdout=False):
    """to_stdout: each tool's standard output goes to its out file (listings)."""
    tools = with_tls(tools)
    times = {k: [] for k in tools}
    peaks = {k: [] for k in tools}
    names = list(tools)
    for r in range(count):
        for name in names[r % len(names):] + names[:r % len(names)]:
            cmd, out = tools[name]
            if os.path.isdir(out):
                shutil.rmtree(out)
            elif os.path.exists(out):
                os.remove(out)
            # The previous run's data still being written out (and the freed blocks being
            # discarded) would land in this run's time.
            os.sync()
            dt, peak = run(cmd, out if to_stdout else None)
            if not check(out):
                raise SystemExit(f'{name}: the copy differs from the original')
            times[name].append(dt)
            peaks[name].append(peak)
    return times, peaks


def iperf(count):
    """iperf3 moving 1 GiB over loopback, count times: the TCP ceiling of this machine."""
    server = subprocess.Popen(['iperf3', '-s', '-B', '127.0.0.1', '-p', '5211'],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        times = []
        for _ in range(count):
            out = subprocess.check_output(['iperf3', '-c', '127.0.0.1', '-p', '5211', '-n', '1G', '-J'])
            end = json.loads(out)['end']
            times.append(end['sum_received']['seconds'])
        print(f'1 GiB loopback iperf3  median {statistics.median(times):.3f} s  min {min(times):.3f}  '
              f'max {max(times):.3f}  runs {len(times)}', flush=True)
    finally:
        server.terminate()
        server.wait()


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else ''
    if kind == 'iperf' and len(sys.argv) == 3:
        iperf(int(sys.argv[2]))
        return
    env = read_env(ENV_FILE)
    port, home = env[f'{SERVER}_PORT'], env[f'{SERVER}_HOME']
    user, password = env[f'{SERVER}_USER'], env[f'{SERVER}_PASSWORD']
    url = f'ftp://{user}:{password}@127.0.0.1:{port}'
    global CLI_FLAGS, CURL_TLS, LFTP_TLS
    if TLS:
        url = f'ftpes://{user}:{password}@127.0.0.1:{port}'
        CURL_TLS = ['--ssl-reqd', '--cacert', env['TLS_CA_FILE']]
        LFTP_TLS = (f'set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ftp:ssl-protect-list yes; '
                    f'set ssl:ca-file {env["TLS_CA_FILE"]}; ')
        CLI_FLAGS = ['--cacert', env['TLS_CA_FILE']]
    rc = ''
    if kind == 'small':
        obscured = subprocess.check_output(['rclone', 'obscure', password], text=True).strip()
        rc = f':ftp,host=127.0.0.1,port={port},user={user},pass={obscured}'
    ids = owner_of(home)
    os.makedirs(WORK, exist_ok=True)
    if kind == 'sync' and len(sys.argv) == 3:
        count = int(sys.argv[2])
        local_tree = os.path.join(WORK, 'small')
        make_small_tree(local_tree)
        remote_tree = os.path.join(home, 'bench-sync')
        if not (os.path.isdir(remote_tree) and same_tree(local_tree, remote_tree)):
            shutil.rmtree(remote_tree, ignore_errors=True)
            shutil.copytree(local_tree, remote_tree)  # copy2: the same times on both sides
            chown_tree(remote_tree, ids)
        job = os.path.join(WORK, 'bench-sync.job')
        # Download, copy missing, overwrite when the source is newer, any size.
        keys = [('local_dir', local_tree), ('remote_dir', '/bench-sync'), ('rule', 59318), ('recursively', -1),
                ('delete_missing', 0), ('ui_files_include', '*'), ('ui_files_skip', ''), ('ui_folder_include', '*'),
                ('ui_folder_skip', ''), ('time_filter', 0), ('time_start', 0), ('time_end', 0), ('size_filter', 0),
                ('size_start', 0), ('size_end', 0)]
        with open(job, 'w', newline='') as f:
            f.write(''.join(f'<{k}>{v}</{k}>\r\n' for k, v in keys))
        tools = {mode: ([CLI, '--list-mode', mode, '--dry-run', 'sync', job, f'{url}/bench-sync'],
                        f'{WORK}/sync-{mode}.txt') for mode in ('mlsd', 'list')}
        # Every file compared and found equal: nothing to transfer.
        check = lambda out: sum(1 for line in open(out, 'rb') if line.startswith(b'skip ')) == 2000
        times, peaks = rounds(tools, count, check, to_stdout=True)
        report('sync plan of 2000 equal files', times, peaks)
        return
    if kind == 'list' and len(sys.argv) == 3:
        count = int(sys.argv[2])
        folder = os.path.join(home, 'bench-wide')
        make_wide_folder(folder)
        chown_tree(folder, ids)
        tools = with_base({
            'vkqv': ([CLI, 'ls', f'{url}/bench-wide/'], f'{WORK}/list-vkqv.txt'),
            'vkqv-list': ([CLI, '--list-mode', 'list', 'ls', f'{url}/bench-wide/'], f'{WORK}/list-vkqv-list.txt'),
            'curl': (['curl', '-sS', f'{url}/bench-wide/'], f'{WORK}/list-curl.txt'),
            'lftp': (['lftp', '-e', 'set cmd:fail-exit yes; ls /bench-wide; quit', '-u', f'{user},{password}',
                      f'ftp://127.0.0.1:{port}'], f'{WORK}/list-lftp.txt'),
        })
        # Every tool must have shown the whole folder: one line per entry (and the server's
        # "." and ".." where it lists them).
        check = lambda out: sum(1 for line in open(out, 'rb') if b'entry-' in line) == 20000
        times, peaks = rounds(tools, count, check, to_stdout=True)
        report('20000-entry listing', times, peaks)
        return
    if kind == 'small' and len(sys.argv) == 5:
        direction, n, count = sys.argv[2], sys.argv[3], int(sys.argv[4])
        local_tree = os.path.join(WORK, 'small')
        make_small_tree(local_tree)
        remote_tree = os.path.join(home, 'bench-small')
        if not (os.path.isdir(remote_tree) and same_tree(local_tree, remote_tree)):
            shutil.rmtree(remote_tree, ignore_errors=True)
            shutil.copytree(local_tree, remote_tree)
            chown_tree(remote_tree, ids)
        if direction == 'down':
            tools = {
                'vkqv': ([CLI, '-j', n, 'mirror', f'{url}/bench-small', f'{WORK}/down-vkqv'], f'{WORK}/down-vkqv'),
                'lftp': (['lftp', '-e', f'set cmd:fail-exit yes; mirror --parallel={n} /bench-small {WORK}/down-lftp; quit',
                          '-u', f'{user},{password}', f'ftp://127.0.0.1:{port}'], f'{WORK}/down-lftp'),
                'rclone': (['rclone', 'copy', '--transfers', n, '--checkers', n, f'{rc}:/bench-small', f'{WORK}/down-rclone'],
                           f'{WORK}/down-rclone'),
            }
            check = lambda out: same_tree(local_tree, out)
        elif direction == 'up':
            tools = {
                'vkqv': ([CLI, '-j', n, 'mirror', '-R', local_tree, f'{url}/up-vkqv'], f'{home}/up-vkqv'),
                'lftp': (['lftp', '-e', f'set cmd:fail-exit yes; mirror -R --parallel={n} {local_tree} /up-lftp; quit',
                          '-u', f'{user},{password}', f'ftp://127.0.0.1:{port}'], f'{home}/up-lftp'),
                'rclone': (['rclone', 'copy', '--transfers', n, '--checkers', n, local_tree, f'{rc}:/up-rclone'],
                           f'{home}/up-rclone'),
            }
            check = lambda out: same_tree(local_tree, out)
        else:
            raise SystemExit(__doc__)
        times, peaks = rounds(with_base(tools), count, check)
        report(f'2000 x 4 KiB {direction} -j{n}', times, peaks)
    elif kind == 'big' and len(sys.argv) == 3:
        count = int(sys.argv[2])
        remote_folder = os.path.join(home, 'bench-big')
        big = os.path.join(remote_folder, 'one.bin')
        make_big_file(big)
        chown_tree(remote_folder, ids)
        tools = {
            'vkqv': ([CLI, '-j', '1', 'mirror', f'{url}/bench-big', f'{WORK}/big-vkqv'], f'{WORK}/big-vkqv'),
            'curl': (['curl', '-sS', '-o', f'{WORK}/big-curl.bin', f'{url}/bench-big/one.bin'], f'{WORK}/big-curl.bin'),
        }
        check = lambda out: subprocess.run(['cmp', big, out if out.endswith('.bin') else out + '/one.bin'],
                                           stdout=subprocess.DEVNULL).returncode == 0
        times, peaks = rounds(with_base(tools), count, check)
        report('1 GiB download', times, peaks)
    elif kind in ('get1g', 'put1g') and len(sys.argv) == 3:
        count = int(sys.argv[2])
        remote_folder = os.path.join(home, 'bench-big')
        big = os.path.join(remote_folder, 'one.bin')
        make_big_file(big)
        chown_tree(remote_folder, ids)
        lftp = lambda cmd: ['lftp', '-e', f'set cmd:fail-exit yes; {cmd}; quit', '-u', f'{user},{password}',
                            f'ftp://127.0.0.1:{port}']
        if kind == 'get1g':
            tools = {
                'vkqv': ([CLI, 'get', f'{url}/bench-big/one.bin', f'{WORK}/get-vkqv.bin'], f'{WORK}/get-vkqv.bin'),
                'lftp': (lftp(f'get /bench-big/one.bin -o {WORK}/get-lftp.bin'), f'{WORK}/get-lftp.bin'),
                'curl': (['curl', '-sS', '-o', f'{WORK}/get-curl.bin', f'{url}/bench-big/one.bin'], f'{WORK}/get-curl.bin'),
            }
            check = lambda out: subprocess.run(['cmp', big, out], stdout=subprocess.DEVNULL).returncode == 0
        else:
            # The upload's source is the server's copy itself, read from the local disk.
            tools = {
                'vkqv': ([CLI, 'put', big, f'{url}/put-vkqv.bin'], f'{home}/put-vkqv.bin'),
                'lftp': (lftp(f'put {big} -o /put-lftp.bin'), f'{home}/put-lftp.bin'),
                'curl': (['curl', '-sS', '-T', big, f'{url}/put-curl.bin'], f'{home}/put-curl.bin'),
            }
            check = lambda out: subprocess.run(['cmp', big, out], stdout=subprocess.DEVNULL).returncode == 0
        times, peaks = rounds(with_base(tools), count, check)
        report(f'1 GiB {SERVER.lower()} ' + ('download' if kind == 'get1g' else 'upload'), times, peaks)
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main()
