#!/usr/bin/env python3
"""How closely vkqv-cli --limit-rate keeps to the rate: 20 MiB through get, put and a mirror of
four 5 MiB files over four connections (the limit is shared by all of them), on a server of the
test harness. Prints the rate reached and its distance from the limit for each case; the time
the same command takes without a limit (login, listing) is taken off first.

    rate_limit.py [RATE ...]        rates as --limit-rate takes them; default 2M 8M

SERVER=VSFTPD (the default), PROFTPD, PUREFTPD or PY picks the server of the env file
(KQV_TEST_SERVERS_ENV); KQV_CLI names the vkqv-cli to measure (default build/program/vkqv-cli).
"""
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENV_FILE = os.environ.get('KQV_TEST_SERVERS_ENV', os.path.join(ROOT, 'build/test-servers/env'))
CLI = os.environ.get('KQV_CLI', os.path.join(ROOT, 'build/program/vkqv-cli'))
SERVER = os.environ.get('SERVER', 'VSFTPD')
WORK = os.environ.get('KQV_BENCH_WORK', '/tmp/kqv-bench-rate')
MIB = 1048576


def env():
    out = {}
    with open(ENV_FILE) as f:
        for line in f:
            if '=' in line and not line.startswith('#'):
                k, v = line.rstrip('\n').split('=', 1)
                out[k] = v
    return out


def bytes_per_second(text):
    units = {'K': 1024, 'M': MIB, 'G': 1024 * MIB}
    t = text.upper()
    return int(float(t[:-1]) * units[t[-1]]) if t[-1] in units else int(t)


def timed(args):
    start = time.monotonic()
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    took = time.monotonic() - start
    if r.returncode != 0:
        sys.exit('failed: %s\n%s' % (' '.join(args), r.stderr))
    return took


def main():
    e = env()
    home = e[SERVER + '_HOME']
    url = 'ftp://%s:%s@%s:%s/' % (e[SERVER + '_USER'], e[SERVER + '_PASSWORD'], e['HOST'], e[SERVER + '_PORT'])
    area = 'rate-bench-%d' % os.getpid()
    remote = os.path.join(home, area)
    local = os.path.join(WORK, area)
    os.makedirs(remote + '/tree')
    os.makedirs(local + '/up')
    payload = os.urandom(20 * MIB)
    with open(remote + '/big.bin', 'wb') as f:
        f.write(payload)
    for i in range(4):
        with open('%s/tree/part%d.bin' % (remote, i), 'wb') as f:
            f.write(payload[i * 5 * MIB:(i + 1) * 5 * MIB])
    with open(local + '/up/big.bin', 'wb') as f:
        f.write(payload)
    if os.geteuid() == 0:
        owner = os.stat(home)
        for base, dirs, files in os.walk(remote):
            for n in [base] + [os.path.join(base, x) for x in dirs + files]:
                os.chown(n, owner.st_uid, owner.st_gid)
    rates = sys.argv[1:] or ['2M', '8M']
    print('%-8s %-28s %10s %10s %12s %8s' % ('limit', 'case', 'seconds', 'unlimited', 'reached/s', 'off'))
    try:
        for rate in rates:
            limit = bytes_per_second(rate)
            cases = [
                ('get 20 MiB', [CLI, '--limit-rate', rate, 'get', url + area + '/big.bin', local + '/got.bin']),
                ('put 20 MiB', [CLI, '--limit-rate', rate, 'put', local + '/up/big.bin', url + area + '/put.bin']),
                ('mirror 4 x 5 MiB, 4 conn.', [CLI, '--limit-rate', rate, '-j', '4', 'mirror', '--overwrite',
                                               url + area + '/tree', local + '/tree']),
            ]
            for name, args in cases:
                # The same command without a limit: its time (the login, the listing, the bytes at
                # full speed) is what the limited run spends besides the limited transfer.
                free = [a for a in args if a not in ('--limit-rate', rate)]
                base = min(timed(free) for _ in range(3))
                took = timed(args)
                reached = 20 * MIB / max(took - base, 1e-6)
                print('%-8s %-28s %10.2f %10.2f %11.0fK %+7.1f%%' % (rate, name, took, base, reached / 1024,
                                                                     100.0 * (reached - limit) / limit))
    finally:
        shutil.rmtree(remote, ignore_errors=True)
        shutil.rmtree(local, ignore_errors=True)


if __name__ == '__main__':
    main()
