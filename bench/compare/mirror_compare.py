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

Needs the servers of tests/servers/start-all.sh (their env file), lftp, rclone and curl; the
scripts/bench-compare.sh wrapper sets all of that up.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENV_FILE = os.environ.get('KQV_TEST_SERVERS_ENV', os.path.join(ROOT, 'build/test-servers/env'))
CLI = os.environ.get('KQV_CLI', os.path.join(ROOT, 'build-release/program/vkqv-cli'))
WORK = os.environ.get('KQV_BENCH_WORK', '/tmp/kqv-bench')


def read_env():
    env = {}
    with open(ENV_FILE) as f:
        for line in f:
            if '=' in line and not line.startswith('#'):
                k, v = line.strip().split('=', 1)
                env[k] = v
    return env


def owner_of(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid


def chown_tree(path, ids):
    for base, dirs, files in os.walk(path):
        os.chown(base, *ids)
        for n in files:
            os.chown(os.path.join(base, n), *ids)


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


def run(cmd):
    """Wall time of one run and the peak resident memory (KiB) of the program.

    /usr/bin/time reports the peak: a child of this script would count the interpreter's
    pages it was forked from."""
    report_file = os.path.join(WORK, 'peak.txt')
    t = time.monotonic()
    p = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report_file] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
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


def rounds(tools, count, check):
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
            dt, peak = run(cmd)
            if not check(out):
                raise SystemExit(f'{name}: the copy differs from the original')
            times[name].append(dt)
            peaks[name].append(peak)
    return times, peaks


def main():
    env = read_env()
    port, home = env['VSFTPD_PORT'], env['VSFTPD_HOME']
    user, password = env['VSFTPD_USER'], env['VSFTPD_PASSWORD']
    url = f'ftp://{user}:{password}@127.0.0.1:{port}'
    obscured = subprocess.check_output(['rclone', 'obscure', password], text=True).strip()
    rc = f':ftp,host=127.0.0.1,port={port},user={user},pass={obscured}'
    ids = owner_of(home)
    os.makedirs(WORK, exist_ok=True)
    kind = sys.argv[1] if len(sys.argv) > 1 else ''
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
        times, peaks = rounds(tools, count, check)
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
        times, peaks = rounds(tools, count, check)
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
        times, peaks = rounds(tools, count, check)
        report('1 GiB ' + ('download' if kind == 'get1g' else 'upload'), times, peaks)
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main()
