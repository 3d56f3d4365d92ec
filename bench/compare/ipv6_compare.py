#!/usr/bin/env python3
"""1 GiB over IPv6 against 1 GiB over IPv4 on this machine's loopback, paired.

Each round downloads (get) or uploads (put) the same 1 GiB file with vkqv-cli from vsftpd on
127.0.0.1 and from the same vsftpd set-up on ::1, one right after the other, the order turning
every round, so that a machine that slows down for a while hurts both alike. Every copy is
compared with the original. Prints the median, min and max of each family and the median of
the per-round ratio IPv6 / IPv4 (1.00: the same speed).

    ipv6_compare.py get|put ROUNDS

Needs the servers of tests/servers/start-all.sh (VSFTPD and VSFTPD6 in their env file).
KQV_CLI names the client (default build-release/program/vkqv-cli).
"""
import os
import statistics
import subprocess
import sys
import time

from bench_env import read_env

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENV_FILE = os.environ.get('KQV_TEST_SERVERS_ENV', os.path.join(ROOT, 'build/test-servers/env'))
CLI = os.environ.get('KQV_CLI', os.path.join(ROOT, 'build-release/program/vkqv-cli'))
WORK = os.environ.get('KQV_BENCH_WORK', '/tmp/kqv-bench-ipv6')


def make_big_file(path, owner):
    if not (os.path.isfile(path) and os.path.getsize(path) == 1 << 30):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            for _ in range(1024):
                f.write(os.urandom(1 << 20))
    os.chown(os.path.dirname(path), *owner)
    os.chown(path, *owner)


def same(a, b):
    return subprocess.run(['cmp', a, b], stdout=subprocess.DEVNULL).returncode == 0


def timed(cmd):
    subprocess.run(['sync'])
    start = time.monotonic()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit(f'{" ".join(cmd)} failed: {r.stderr.strip()}')
    return elapsed


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('get', 'put'):
        raise SystemExit(__doc__)
    kind, count = sys.argv[1], int(sys.argv[2])
    env = read_env(ENV_FILE)
    sides = {}
    for family, key, host in (('ipv4', 'VSFTPD', env.get('HOST', '127.0.0.1')), ('ipv6', 'VSFTPD6', '[::1]')):
        if f'{key}_PORT' not in env:
            raise SystemExit(f'no {key} server in {ENV_FILE}')
        home = env[f'{key}_HOME']
        owner = (os.stat(home).st_uid, os.stat(home).st_gid)
        big = os.path.join(home, 'bench-big', 'one.bin')
        make_big_file(big, owner)
        url = f'ftp://{env[key + "_USER"]}:{env[key + "_PASSWORD"]}@{host}:{env[key + "_PORT"]}'
        if kind == 'get':
            out = os.path.join(WORK, f'get-{family}.bin')
            sides[family] = ([CLI, 'get', f'{url}/bench-big/one.bin', out], big, out)
        else:
            out = os.path.join(home, f'put-{family}.bin')
            sides[family] = ([CLI, 'put', big, f'{url}/put-{family}.bin'], big, out)
    os.makedirs(WORK, exist_ok=True)
    times = {'ipv4': [], 'ipv6': []}
    ratios = []
    for i in range(count):
        order = ['ipv4', 'ipv6'] if i % 2 == 0 else ['ipv6', 'ipv4']
        pair = {}
        for family in order:
            cmd, source, copy = sides[family]
            if os.path.exists(copy):
                os.remove(copy)
            pair[family] = timed(cmd)
            if not same(source, copy):
                raise SystemExit(f'{family}: the copy differs from the original')
            os.remove(copy)
        for family in order:
            times[family].append(pair[family])
        ratios.append(pair['ipv6'] / pair['ipv4'])
        print(f'round {i + 1}: ipv4 {pair["ipv4"]:.2f} s, ipv6 {pair["ipv6"]:.2f} s', flush=True)
    for family in ('ipv4', 'ipv6'):
        t = times[family]
        print(f'1 GiB {kind} {family}: median {statistics.median(t):.2f} s '
              f'({1024 / statistics.median(t):.0f} MiB/s), min {min(t):.2f}, max {max(t):.2f}')
    print(f'ipv6 / ipv4 time, median of the pairs: {statistics.median(ratios):.3f}')


if __name__ == '__main__':
    main()
