"""What the comparison scripts share: the test servers' env file and fixture ownership."""
import os


def read_env(path):
    """KEY=VALUE lines of the env file written by tests/servers/start-all.sh."""
    env = {}
    with open(path) as f:
        for line in f:
            if '=' in line and not line.startswith('#'):
                k, v = line.strip().split('=', 1)
                env[k] = v
    return env


def owner_of(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid


def chown_tree(path, ids):
    """Gives a fixture to the server's user (vsftpd serves only what its account may read)."""
    for base, dirs, files in os.walk(path):
        os.chown(base, *ids)
        for n in files:
            os.chown(os.path.join(base, n), *ids)
