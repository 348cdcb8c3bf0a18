#!/usr/bin/env python3
"""Builds the stack's test images from a Debian 12 root, into a cache outside the clone.

The root is made once with debootstrap --variant=minbase (its packages in root.packages) and kept
as one layer; each image is that layer plus a small layer of its own files (the folder of the
image's name: image.json and files/). Both are written as `docker save` archives, named by the
digest of everything that goes into them, so a second run finds them at once and a changed recipe
makes a new archive. No engine is needed to build; tests `docker load` the archives.

    build.py [--cache DIR] [NAME...]    prints "NAME PATH" for each image (all when none named)
"""

import argparse
import fcntl
import gzip
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CACHE = "/var/cache/vesk-test-images"
SUITE = "bookworm"
ROOT_FORMAT = 2

# What no test image needs, left out of the root: documentation, translations, the locale sources
# (C.UTF-8 is built in), PostgreSQL's JIT with the compiler libraries behind it (the server runs
# without it), and the cluster the package made (each container makes its own).
TRIM = ["usr/share/doc", "usr/share/man", "usr/share/info", "usr/share/locale", "usr/share/i18n",
        "usr/lib/postgresql/15/lib/bitcode", "usr/lib/postgresql/15/lib/llvmjit.so",
        "usr/lib/postgresql/15/lib/llvmjit_types.bc", "var/lib/postgresql/15",
        "etc/postgresql/15", "var/lib/apt/lists", "var/cache/apt", "var/log"]
TRIM_PATTERNS = ["usr/lib/x86_64-linux-gnu/libLLVM-", "usr/lib/x86_64-linux-gnu/libz3.so"]


def fail(text):
    sys.stderr.write(text + "\n")
    sys.exit(1)


def digest_of_files(paths):
    h = hashlib.sha256()
    for path in sorted(paths):
        h.update(os.path.relpath(path, HERE).encode() + b"\0")
        with open(path, "rb") as f:
            h.update(f.read())
        h.update(b"\0%o\0" % (os.stat(path).st_mode & 0o777))
    return h.hexdigest()


def files_below(folder):
    out = []
    for top, _, names in os.walk(folder):
        out.extend(os.path.join(top, n) for n in names)
    return out


def packages():
    with open(os.path.join(HERE, "root.packages")) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def mirror():
    """The machine's own Debian mirror, as apt is configured here."""
    for folder, names in (("/etc/apt", ["sources.list"]),
                          ("/etc/apt/sources.list.d", sorted(os.listdir("/etc/apt/sources.list.d"))
                           if os.path.isdir("/etc/apt/sources.list.d") else [])):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue
            text = open(path).read()
            uris, suites = [], []
            for line in text.splitlines():
                line = line.strip()
                if line.startswith("deb ") and (" %s " % SUITE) in line + " ":
                    parts = [p for p in line.split() if not p.startswith("[")]
                    if len(parts) >= 3 and parts[2] == SUITE:
                        return parts[1]
                if line.startswith("URIs:"):
                    uris = line.split()[1:]
                if line.startswith("Suites:"):
                    suites = line.split()[1:]
                if uris and SUITE in suites:
                    return uris[0]
    return "http://deb.debian.org/debian"


def layer_of_folder(folder, out_path, exclude_dev=False):
    """A layer archive of a folder, owners as numbers, in a fixed order."""
    with tarfile.open(out_path, "w", format=tarfile.PAX_FORMAT) as tar:
        def walk(rel):
            full = os.path.join(folder, rel) if rel else folder
            names = sorted(os.listdir(full))
            for name in names:
                r = os.path.join(rel, name) if rel else name
                if exclude_dev and r.startswith(("dev/", "proc/", "sys/")):
                    continue
                p = os.path.join(folder, r)
                info = tar.gettarinfo(p, arcname=r)
                if info is None:  # a socket or the like: nothing an image needs
                    continue
                info.uname = info.gname = ""
                if info.isreg():
                    with open(p, "rb") as f:
                        tar.addfile(info, f)
                else:
                    tar.addfile(info)
                if info.isdir():
                    walk(r)
        walk("")


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def trim(root):
    for rel in TRIM:
        path = os.path.join(root, rel)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
            os.makedirs(path, exist_ok=True)
        elif os.path.lexists(path):
            os.unlink(path)
    for pattern in TRIM_PATTERNS:
        folder, start = os.path.split(os.path.join(root, pattern))
        for name in os.listdir(folder):
            if name.startswith(start):
                os.unlink(os.path.join(folder, name))


def build_root_layer(cache):
    # Named by its packages, the suite and the way it is laid out (ROOT_FORMAT, raised whenever
    # this file changes what goes into the root).
    key = hashlib.sha256(("%s %d " % (SUITE, ROOT_FORMAT)).encode() +
                         digest_of_files([os.path.join(HERE, "root.packages")]).encode()
                         ).hexdigest()[:32]
    layer = os.path.join(cache, "root-%s.layer.tar" % key)
    if os.path.exists(layer):
        return layer
    work = tempfile.mkdtemp(prefix=".root-", dir=cache)
    try:
        root = os.path.join(work, "root")
        # In a mount namespace of its own: the /proc and /sys that debootstrap mounts in the root
        # go with it, whatever stops it, and are never seen (nor removed through) out here.
        command = ["unshare", "--mount", "--propagation", "private", "debootstrap", "--variant=minbase", "--include=" + ",".join(packages()),
                   SUITE, root, mirror()]
        sys.stderr.write("Making the Debian root: %s\n" % " ".join(command))
        log = os.path.join(work, "debootstrap.log")
        with open(log, "w") as f:
            if subprocess.call(command, stdout=f, stderr=subprocess.STDOUT) != 0:
                sys.stderr.write(open(log).read()[-4000:])
                fail("The test images' Debian root could not be made: debootstrap failed "
                     "(is Debian's package mirror reachable?).")
        trim(root)
        part = layer + ".part"
        layer_of_folder(root, part, exclude_dev=True)
        os.rename(part, layer)
        return layer
    finally:
        shutil.rmtree(work, ignore_errors=True)


def build_image(cache, name, root_layer):
    folder = os.path.join(HERE, name)
    config_path = os.path.join(folder, "image.json")
    recipe = files_below(folder)
    key = hashlib.sha256((os.path.basename(root_layer) + digest_of_files(recipe)).encode()
                         ).hexdigest()[:32]
    archive = os.path.join(cache, "%s-%s.tar" % (name, key))
    if os.path.exists(archive):
        return archive
    with open(config_path) as f:
        wanted = json.load(f)
    work = tempfile.mkdtemp(prefix=".%s-" % name, dir=cache)
    try:
        own = os.path.join(work, "own.tar")
        files = os.path.join(folder, "files")
        if os.path.isdir(files):
            layer_of_folder(files, own)
        else:
            tarfile.open(own, "w").close()
        root_id = sha256_file(root_layer)
        own_id = sha256_file(own)
        config = {
            "architecture": "amd64",
            "os": "linux",
            "created": "2025-01-01T00:00:00Z",
            "config": wanted["config"],
            "rootfs": {"type": "layers", "diff_ids": ["sha256:" + root_id, "sha256:" + own_id]},
            "history": [{"created": "2025-01-01T00:00:00Z", "created_by": "debootstrap"},
                        {"created": "2025-01-01T00:00:00Z", "created_by": name}],
        }
        config_bytes = json.dumps(config, sort_keys=True).encode()
        config_id = hashlib.sha256(config_bytes).hexdigest()
        manifest = [{"Config": config_id + ".json", "RepoTags": [wanted["tag"]],
                     "Layers": [root_id + "/layer.tar", own_id + "/layer.tar"]}]
        part = archive + ".part"
        with tarfile.open(part, "w") as tar:
            def add_bytes(arcname, data):
                info = tarfile.TarInfo(arcname)
                info.size = len(data)
                info.mtime = 0
                tar.addfile(info, io.BytesIO(data))
            add_bytes(config_id + ".json", config_bytes)
            add_bytes("manifest.json", json.dumps(manifest).encode())
            tar.add(root_layer, arcname=root_id + "/layer.tar")
            tar.add(own, arcname=own_id + "/layer.tar")
        os.rename(part, archive)
        return archive
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", default=os.environ.get("VESK_TEST_IMAGES", DEFAULT_CACHE))
    parser.add_argument("names", nargs="*")
    options = parser.parse_args()
    names = options.names or sorted(
        n for n in os.listdir(HERE) if os.path.isfile(os.path.join(HERE, n, "image.json")))
    os.makedirs(options.cache, exist_ok=True)
    # One builder at a time: test programs started together wait for the first one's work.
    with open(os.path.join(options.cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        root_layer = build_root_layer(options.cache)
        for name in names:
            if not os.path.isfile(os.path.join(HERE, name, "image.json")):
                fail("There is no test image called %s." % name)
            print(name, build_image(options.cache, name, root_layer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
