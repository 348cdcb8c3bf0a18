"""The stand-in Mac's whole state: one JSON file plus one folder per volume, container and image.

Every command takes the state lock for its whole run (apart from waits a fault asks for), so
commands that a multi-threaded runner starts at once see each other's changes in some order, as
they would on one Docker engine."""

import fcntl
import json
import os
import time

ENGINE_VERSION = "28.5.1"
COMPOSE_VERSION = "5.6.0"
PREDEFINED_NETWORKS = ("bridge", "host", "none")


def default_state():
    return {
        "home": None,
        "machine": {
            "exists": False, "running": False, "cpus": 2, "memory": 2, "disk": 100,
            "arch": "aarch64", "vmType": "vz", "runtime": "docker", "mountType": "virtiofs",
            "macFolders": False,
        },
        "engine": {
            "containers": {}, "volumes": {}, "networks": {}, "images": {}, "registry": {},
            "services": {}, "databaseVolume": None,
        },
        "database": None,
    }


class State:
    def __init__(self, root):
        self.root = root
        self.file = os.path.join(root, "state.json")
        self.lockfd = None
        self.data = None

    # --- locking and persistence ---

    def lock(self):
        if self.lockfd is None:
            self.lockfd = os.open(os.path.join(self.root, "lock"), os.O_CREAT | os.O_RDWR, 0o600)
            fcntl.flock(self.lockfd, fcntl.LOCK_EX)
        self.load()

    def unlock(self):
        if self.lockfd is not None:
            fcntl.flock(self.lockfd, fcntl.LOCK_UN)
            os.close(self.lockfd)
            self.lockfd = None

    def load(self):
        try:
            with open(self.file, encoding="utf-8") as f:
                self.data = json.load(f)
        except FileNotFoundError:
            self.data = default_state()

    def save(self):
        write_json(self.file, self.data)

    # --- parts ---

    @property
    def machine(self):
        return self.data["machine"]

    @property
    def engine(self):
        return self.data["engine"]

    def volume_dir(self, name):
        return os.path.join(self.root, "volumes", name)

    def container_dir(self, cid):
        return os.path.join(self.root, "containers", cid)

    def image_dir(self, iid):
        return os.path.join(self.root, "images", iid)

    def hostbin(self):
        return os.path.join(self.root, "hostbin")

    def machine_root(self):
        return os.path.join(self.root, "machine")


def write_json(path, value):
    temporary = os.path.join(os.path.dirname(path), ".%s.%d" % (os.path.basename(path),
                                                                 os.getpid()))
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, sort_keys=True)
    os.replace(temporary, path)


def new_id():
    return os.urandom(32).hex()


def now():
    return time.time()


def created_text(t):
    """Docker's CreatedAt of containers: 2026-09-26 16:06:45 +0000 UTC."""
    return time.strftime("%Y-%m-%d %H:%M:%S +0000 UTC", time.gmtime(t))


def iso_text(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def ago(t):
    """Docker's human duration, as in "Up 5 seconds" and "Exited (1) 3 minutes ago"."""
    seconds = max(0, int(now() - t))
    if seconds < 1:
        return "Less than a second"
    if seconds < 60:
        return "%d second%s" % (seconds, "" if seconds == 1 else "s")
    minutes = seconds // 60
    if minutes == 1:
        return "About a minute"
    if minutes < 60:
        return "%d minutes" % minutes
    hours = minutes // 60
    if hours == 1:
        return "About an hour"
    if hours < 48:
        return "%d hours" % hours
    return "%d days" % (hours // 24)


def remove_tree(path):
    """Removes a folder even when a script left read-only folders in it."""
    if not os.path.lexists(path):
        return
    if os.path.islink(path) or not os.path.isdir(path):
        os.unlink(path)
        return
    import shutil
    for folder, dirs, _ in os.walk(path):
        for d in dirs:
            full = os.path.join(folder, d)
            if not os.path.islink(full):
                try:
                    os.chmod(full, 0o700)
                except OSError:
                    pass
    shutil.rmtree(path, ignore_errors=True)
