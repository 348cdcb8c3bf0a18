#!/usr/bin/env python3
"""Builds the stack's test images from this machine's own files, into a cache outside the clone.

The root is one layer of the machine's own programs and files, each at its own path (the lines of
root.files), with the shared libraries they load and a few files of its own (users, groups);
each image is that layer plus a small layer of its own files (the folder of the image's name:
image.json and files/). Both are written as `docker save` archives, named by the digest of
everything that goes into them (the root's by the content of every file in it), so a second run
finds them at once and a changed recipe or an updated package makes a new archive. No engine and
no network are needed to build; tests `docker load` the archives.

    build.py [--cache DIR] [NAME...]    prints "NAME PATH" for each image (all when none named)
"""

import argparse
import fcntl
import hashlib
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CACHE = "/var/cache/vesk-test-images"
# Raised whenever this file changes how the root is laid out.
ROOT_FORMAT = 3

# The root's own files. The database server's user is a system user as on any Debian machine; the
# check box's user (10001) has no entry, as in the images it stands in for.
OWN_FILES = {
    "etc/passwd": "root:x:0:0:root:/root:/bin/sh\n"
                  "postgres:x:999:999:PostgreSQL administrator:/var/lib/postgresql:/bin/sh\n"
                  "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n",
    "etc/group": "root:x:0:\npostgres:x:999:\nnogroup:x:65534:\n",
    "etc/nsswitch.conf": "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n",
    "etc/os-release": 'PRETTY_NAME="Vesk test root"\nID=vesk-test\n',
}
OWN_FOLDERS = {"root": 0o700, "tmp": 0o1777, "run": 0o755, "dev": 0o755, "proc": 0o555,
               "sys": 0o555, "etc": 0o755, "var": 0o755, "var/lib": 0o755,
               "var/lib/postgresql": 0o755, "home": 0o755}
OWN_LINKS = {"var/run": "/run", "etc/localtime": "/usr/share/zoneinfo/Etc/UTC"}
# The merged /usr of the machine: these are links at the top of its root, and of the image's.
TOP_LINKS = ["bin", "sbin", "lib", "lib64"]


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


def layer_of_folder(folder, out_path):
    """A layer archive of a folder, owners as numbers, in a fixed order."""
    with tarfile.open(out_path, "w", format=tarfile.PAX_FORMAT) as tar:
        def walk(rel):
            full = os.path.join(folder, rel) if rel else folder
            for name in sorted(os.listdir(full)):
                r = os.path.join(rel, name) if rel else name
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


def recipe():
    """The lines of root.files as (word, argument) pairs."""
    lines = []
    with open(os.path.join(HERE, "root.files")) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            if len(parts) != 2 or parts[0] not in ("package", "program", "folder", "exclude"):
                fail("root.files line %d is not one of package, program, folder or exclude "
                     "with one name: %s" % (number, line))
            lines.append((parts[0], parts[1]))
    return lines


def canonical(path):
    """The path with every link above its last part followed (/bin/sh is /usr/bin/sh here)."""
    path = os.path.normpath(path)
    return os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))


def package_files(name):
    listed = subprocess.run(["dpkg-query", "-L", name], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if listed.returncode != 0:
        fail("The test images need the package %s, which is not installed here: "
             "scripts/bootstrap installs it. (%s)" % (name, listed.stderr.strip()))
    return [l for l in listed.stdout.splitlines() if l.startswith("/")]


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def libraries(programs):
    """The shared libraries that these ELF files load, as ldd finds them on this machine."""
    def one_batch(batch):
        run = subprocess.run(["ldd"] + batch, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
        return run.stdout
    batches = [programs[i::8] for i in range(8) if programs[i::8]]
    found = set()
    missing = []
    with ThreadPoolExecutor(len(batches) or 1) as pool:
        for output in pool.map(one_batch, batches):
            current = ""
            for line in output.splitlines():
                if not line.startswith(("\t", " ")):
                    current = line.rstrip(":")
                    continue
                line = line.strip()
                if "=> not found" in line:
                    missing.append("%s (needed by %s)" % (line.split()[0], current))
                elif "=> /" in line:
                    found.add(line.split("=> ", 1)[1].split(" (", 1)[0])
                elif line.startswith("/"):
                    found.add(line.split(" (", 1)[0])
    if missing:
        fail("The test images' root lacks libraries this machine does not have: " +
             ", ".join(sorted(missing)))
    return sorted(found)


class Root:
    """What goes into the root: host paths by their path in the image."""

    def __init__(self, excluded):
        self.entries = {}  # image path (no leading /) -> host path
        self.excluded = [canonical(e).lstrip("/") for e in excluded]
        self.elf = []

    def left_out(self, rel):
        return any(rel == e or rel.startswith(e + "/") for e in self.excluded)

    def add(self, path, whole_folders=False):
        path = canonical(path)
        rel = path.lstrip("/")
        if rel in self.entries or self.left_out(rel) or not rel:
            return
        if not os.path.lexists(path):
            fail("The test images' root needs %s, which is not on this machine." % path)
        mode = os.lstat(path).st_mode
        if stat.S_ISDIR(mode):
            if whole_folders:
                self.entries[rel] = path
                for name in sorted(os.listdir(path)):
                    self.add(os.path.join(path, name), True)
            return  # a package's folder comes with its files
        self.entries[rel] = path
        if stat.S_ISLNK(mode):
            target = os.readlink(path)
            self.add(target if target.startswith("/") else
                     os.path.join(os.path.dirname(path), target), whole_folders)
        elif stat.S_ISREG(mode) and is_elf(path):
            self.elf.append(path)

    def add_libraries(self):
        # The libraries' own links (libz.so.1 -> libz.so.1.2.13) come with them; libraries need
        # no further ldd, as ldd lists what a program loads through all of them.
        for library in libraries(self.elf):
            self.add(library)

    def folders(self):
        """Every folder above an entry, as the machine has it."""
        out = {}
        for rel in self.entries:
            parent = os.path.dirname(rel)
            while parent and parent not in out and parent not in OWN_FOLDERS:
                out[parent] = "/" + parent
                parent = os.path.dirname(parent)
        return out


def gather():
    lines = recipe()
    root = Root([arg for word, arg in lines if word == "exclude"])
    for word, arg in lines:
        if word == "package":
            for path in package_files(arg):
                if os.path.lexists(path) and not os.path.isdir(path) or os.path.islink(path):
                    root.add(path)
        elif word == "program":
            root.add(arg)
        elif word == "folder":
            if not os.path.isdir(arg):
                fail("The test images' root needs the folder %s, which is not on this machine."
                     % arg)
            root.add(arg, whole_folders=True)
    root.add_libraries()
    return root


class Member:
    """One member of the root layer: its tar header and where its bytes come from."""

    def __init__(self, info, source=None, data=None):
        self.info, self.source, self.data = info, source, data


def members(root):
    """The root layer's members in a fixed order: parents before what is in them."""
    out = {}

    def own_info(rel, kind, mode):
        info = tarfile.TarInfo(rel)
        info.type, info.mode, info.mtime = kind, mode, 0
        return info

    for name in TOP_LINKS:
        if os.path.islink("/" + name):
            info = own_info(name, tarfile.SYMTYPE, 0o777)
            info.linkname = os.readlink("/" + name)
            out[name] = Member(info)
    for rel, mode in OWN_FOLDERS.items():
        out[rel] = Member(own_info(rel, tarfile.DIRTYPE, mode))
    for rel, target in OWN_LINKS.items():
        info = own_info(rel, tarfile.SYMTYPE, 0o777)
        info.linkname = target
        out[rel] = Member(info)
    for rel, text in OWN_FILES.items():
        data = text.encode()
        info = own_info(rel, tarfile.REGTYPE, 0o644)
        info.size = len(data)
        out[rel] = Member(info, data=data)
    for rel, path in list(root.folders().items()) + list(root.entries.items()):
        if rel in out:
            continue
        st = os.lstat(path)
        info = tarfile.TarInfo(rel)
        info.mode, info.uid, info.gid = stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid
        info.mtime = int(st.st_mtime)
        if stat.S_ISDIR(st.st_mode):
            # A folder's time changes with anything put beside what the root takes from it.
            info.type, info.mtime = tarfile.DIRTYPE, 0
        elif stat.S_ISLNK(st.st_mode):
            info.type, info.linkname = tarfile.SYMTYPE, os.readlink(path)
        elif stat.S_ISREG(st.st_mode):
            info.type, info.size = tarfile.REGTYPE, st.st_size
        else:
            continue  # a device, socket or pipe: nothing an image needs
        out[rel] = Member(info, source=path)
    return [out[rel] for rel in sorted(out)]


def root_digest(listing):
    """The digest of every member: name, kind, owner, mode, link and content."""
    h = hashlib.sha256(b"root %d\0" % ROOT_FORMAT)
    for m in listing:
        i = m.info
        h.update(("%s\0%s\0%o\0%d\0%d\0%d\0%s\0" % (i.name, i.type.decode(), i.mode, i.uid, i.gid,
                                                   i.mtime, i.linkname)).encode())
        if m.data is not None:
            h.update(hashlib.sha256(m.data).digest())
        elif i.isreg():
            h.update(bytes.fromhex(sha256_file(m.source)))
    return h.hexdigest()


def write_layer(listing, out_path):
    with tarfile.open(out_path, "w", format=tarfile.PAX_FORMAT) as tar:
        for m in listing:
            if m.data is not None:
                tar.addfile(m.info, io.BytesIO(m.data))
            elif m.info.isreg():
                with open(m.source, "rb") as f:
                    if os.fstat(f.fileno()).st_size != m.info.size:
                        fail("%s changed while the test images were built; try again." % m.source)
                    tar.addfile(m.info, f)
            else:
                tar.addfile(m.info)


def recipe_digest():
    """What decides how the root is made: this program and root.files."""
    return digest_of_files([os.path.abspath(__file__), os.path.join(HERE, "root.files")])


def fingerprint(path):
    """What changes when a file is changed or replaced, as a package update replaces it."""
    try:
        st = os.lstat(path)
    except OSError:
        return None
    return [st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_mode]


def inputs_of(root):
    """The machine's files the root was made of, with the package lists they were found in (a
    package installed or updated writes its list again). Not the folders: their times change
    with every package installed beside them, and their modes hardly ever."""
    paths = set(root.entries.values())
    for word, arg in recipe():
        if word == "package":
            for name in (arg + ".list", arg + ":amd64.list"):
                if os.path.exists(os.path.join("/var/lib/dpkg/info", name)):
                    paths.add(os.path.join("/var/lib/dpkg/info", name))
    return {path: fingerprint(path) for path in sorted(paths)}


def known_root(cache, digest):
    """The root made earlier from exactly the files that are here now, without reading them:
    every file the root was made of is still the same file (the same inode, size and times)."""
    stamps = [n for n in os.listdir(cache) if n.startswith("root-") and n.endswith(".inputs")]
    stamps.sort(key=lambda n: -os.path.getmtime(os.path.join(cache, n)))
    for name in stamps:
        layer = os.path.join(cache, name[:-len(".inputs")] + ".layer.tar")
        try:
            with open(os.path.join(cache, name)) as f:
                known = json.load(f)
        except (OSError, ValueError):
            continue
        if known.get("recipe") != digest or not os.path.exists(layer):
            continue
        if all(fingerprint(path) == seen for path, seen in known["files"].items()):
            return layer
    return None


def build_root_layer(cache):
    digest = recipe_digest()
    layer = known_root(cache, digest)
    if layer:
        return layer
    root = gather()
    listing = members(root)
    layer = os.path.join(cache, "root-%s.layer.tar" % root_digest(listing)[:32])
    stamp = layer[:-len(".layer.tar")] + ".inputs"
    inputs = {"recipe": digest, "files": inputs_of(root)}
    if os.path.exists(layer):
        write_atomically(stamp, json.dumps(inputs).encode())
        return layer
    part = "%s.%d.part" % (layer, os.getpid())
    try:
        write_layer(listing, part)
        os.rename(part, layer)
    finally:
        if os.path.exists(part):
            os.unlink(part)
    write_atomically(stamp, json.dumps(inputs).encode())
    return layer


def write_atomically(path, data):
    part = "%s.%d.part" % (path, os.getpid())
    with open(part, "wb") as f:
        f.write(data)
    os.rename(part, path)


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
            "history": [{"created": "2025-01-01T00:00:00Z",
                         "created_by": "the test machine's own files"},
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
