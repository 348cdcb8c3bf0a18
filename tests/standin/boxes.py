"""Containers of the stand-in engine: their root folders, mounts, programs and copies.

A container's root is a folder of the state. Its volume mounts are symbolic links from the
mount point in that folder to the volume's folder, so that anything run for the container sees
the volume where the container would. Programs run on this machine for real: /bin/sh scripts
(from the image's files, from a volume, or given with sh -c) and a fixed set of this machine's
tools. The container's absolute paths in a script or an argument (/v/code, /out, /in, /tmp, ...)
are rewritten onto its root folder before the program starts, and rewritten back in its error
text, so no mount namespace is needed and nothing depends on this machine's privileges."""

import os
import posixpath
import re

from cli import Failure, unsupported
from store import remove_tree

PG_BIN = "/usr/lib/postgresql/15/bin"
PG_TOOLS = ("psql", "pg_dump", "pg_restore", "pg_isready", "createdb", "dropdb")
# What the release's base image provides, taken from this machine.
HOST_TOOLS = ("sh", "tar", "git", "sha256sum", "sed", "wc", "mkdir", "rm", "cat", "ls", "cp",
              "mv", "test", "[", "true", "false", "echo", "printf", "base64", "find", "chmod",
              "sleep", "env", "touch", "head", "tail", "sort", "grep", "gzip", "id", "ln",
              "dirname", "basename", "stat", "du", "date", "sync", "tr", "cut", "xargs")
IMAGE_PATH = ("usr/local/sbin", "usr/local/bin", "usr/sbin", "usr/bin", "sbin", "bin")
# Top-level folders a container's paths are taken from; these of this machine stay as they are.
CONTAINER_NAMES = {"tmp", "out", "check", "in", "v", "code", "extra", "opt", "data", "work",
                   "workspace", "var", "home", "root", "srv", "mnt", "run", "app", "Users"}
HOST_NAMES = {"bin", "sbin", "usr", "lib", "lib32", "lib64", "libx32", "etc", "dev", "proc",
              "sys", "nonexistent"}


def ensure_hostbin(state):
    import shutil
    folder = state.hostbin()
    if os.path.isdir(folder):
        return
    temporary = folder + ".new.%d" % os.getpid()
    os.makedirs(temporary, exist_ok=True)
    for tool in HOST_TOOLS:
        found = shutil.which(tool, path="/usr/bin:/bin")
        if found:
            os.symlink(found, os.path.join(temporary, tool))
    try:
        os.rename(temporary, folder)
    except OSError:
        remove_tree(temporary)


def root_of(state, c):
    return c.get("rootPath") or os.path.join(state.container_dir(c["id"]), "root")


def mount_host(state, m):
    if m["type"] == "volume":
        return state.volume_dir(m["source"])
    if m["type"] == "bind":
        return m["source"]
    return None


def make_root(state, c, image):
    """Builds the container's root from its image's files and places its mounts."""
    import shutil
    root = root_of(state, c)
    os.makedirs(root, exist_ok=True)
    if image and image.get("id"):
        files = os.path.join(state.image_dir(image["id"]), "files")
        if os.path.isdir(files):
            shutil.copytree(files, root, symlinks=True, dirs_exist_ok=True)
    for folder in ("tmp", "root"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    os.chmod(os.path.join(root, "tmp"), 0o1777)
    targets = []
    for m in sorted(c["mounts"], key=lambda m: len(m["target"])):
        target = posixpath.normpath(m["target"])
        for earlier in targets:
            if target.startswith(earlier + "/"):
                raise unsupported("docker", "a mount inside another mount (%s in %s)"
                                  % (target, earlier))
        targets.append(target)
        place = root + target
        os.makedirs(os.path.dirname(place), exist_ok=True)
        remove_tree(place)
        if m["type"] == "tmpfs":
            os.makedirs(place)
        else:
            os.symlink(mount_host(state, m), place)


def host_path(state, c, cpath):
    """The file on this machine behind a path in the container, and the mount it lies in."""
    norm = posixpath.normpath("/" + cpath)
    if norm.startswith("//"):
        norm = norm[1:]
    for m in sorted(c["mounts"], key=lambda m: len(m["target"]), reverse=True):
        target = posixpath.normpath(m["target"])
        if m["type"] != "tmpfs" and (norm == target or norm.startswith(target + "/")):
            return mount_host(state, m) + norm[len(target):], m
    return root_of(state, c) + ("" if norm == "/" else norm), None


def rewriter(state, c):
    root = root_of(state, c)
    names = set(CONTAINER_NAMES)
    for m in c["mounts"]:
        names.add(posixpath.normpath(m["target"]).split("/")[1])
    try:
        names.update(os.listdir(root))
    except OSError:
        pass
    names -= HOST_NAMES
    names.discard("")
    alternatives = "|".join(re.escape(n) for n in sorted(names, key=len, reverse=True))
    pattern = re.compile(r"(?<![\w.\-/$}~])/(?:%s)(?=/|$|[^\w.\-])" % alternatives)

    def rewrite(text):
        return pattern.sub(lambda found: root + found.group(0), text)

    def back(data):
        for m in c["mounts"]:
            host = mount_host(state, m)
            if host:
                data = data.replace(host.encode(), m["target"].encode())
        return data.replace(root.encode(), b"")

    return rewrite, back


def is_database(c):
    return c["labels"].get("com.docker.compose.service") == "postgres"


def environment(state, c, extra):
    root = root_of(state, c)
    env = {}
    for item in list(c.get("imageEnv") or []) + list(c.get("env") or []) + list(extra or []):
        key, _, value = item.partition("=")
        env[key] = value
    rewrite, _ = rewriter(state, c)
    env = {k: rewrite(v) for k, v in env.items()}
    path = [os.path.join(root, p) for p in IMAGE_PATH] + [state.hostbin()]
    if is_database(c):
        path.append(PG_BIN)
        database = state.data.get("database") or {}
        env["PGHOST"] = database.get("socket") or os.path.join(state.root, "no-database-server")
        env["PGPORT"] = str(database.get("port") or 5432)
    env["PATH"] = ":".join(path)
    env["HOME"] = os.path.join(root, "root")
    env["HOSTNAME"] = c["id"][:12]
    env.setdefault("LANG", "C.UTF-8")
    return env


class Missing(Exception):
    """The container's program cannot be started: docker's message and status."""

    def __init__(self, message, status):
        super().__init__(message)
        self.message = message
        self.status = status


def resolve(state, c, argv):
    """The command line to run on this machine for argv in the container."""
    rewrite, _ = rewriter(state, c)
    program, args = argv[0], argv[1:]
    file = None
    if not program:
        raise Missing("exec: \"\": executable file not found in $PATH", 127)
    if "/" in program:
        file, _ = host_path(state, c, program)
        if not os.path.isfile(file):
            raise Missing("exec: \"%s\": stat %s: no such file or directory" % (program, program),
                          127)
    else:
        root = root_of(state, c)
        for folder in IMAGE_PATH:
            candidate = os.path.join(root, folder, program)
            if os.path.isfile(candidate):
                file = candidate
                break
    if file is not None:
        with open(file, "rb") as f:
            text = f.read()
        first = text.split(b"\n", 1)[0]
        if not (first.startswith(b"#!") and (first.endswith(b"sh") or b"/sh " in first)):
            raise unsupported("docker", "only /bin/sh scripts run inside stand-in containers, and "
                              "%s is none" % program)
        body = text.decode("utf-8", "surrogateescape")
        return ["/bin/sh", "-c", rewrite(body), program] + [rewrite(a) for a in args]
    if program in PG_TOOLS:
        if is_database(c):
            return [os.path.join(PG_BIN, program)] + [rewrite(a) for a in args]
        if program == "pg_isready":
            return ["/bin/sh", "-c", "echo '/var/run/postgresql:5432 - accepting connections'"]
        raise unsupported("docker", "%s runs only in the stack's postgres service, whose database "
                          "is the test's PostgreSQL server" % program)
    if program in HOST_TOOLS:
        return [os.path.join(state.hostbin(), program)] + [rewrite(a) for a in args]
    raise Missing("exec: \"%s\": executable file not found in $PATH" % program, 127)


def run(state, c, argv, out, stdin=b"", extra_env=(), workdir=None):
    """Runs argv in the container, writing its output to out; gives its exit status."""
    ensure_hostbin(state)
    command = resolve(state, c, argv)
    _, back = rewriter(state, c)
    cwd = root_of(state, c)
    where = workdir or c.get("workdir")
    if where:
        cwd, _ = host_path(state, c, where)
    import subprocess
    # The program sees its own name, as inside the container, not the path it runs from here.
    shown = [os.path.basename(command[0])] + command[1:]
    result = subprocess.run(shown, executable=command[0], input=stdin or b"",
                            capture_output=True, env=environment(state, c, extra_env), cwd=cwd)
    out.write(result.stdout)
    out.warn(back(result.stderr))
    status = result.returncode
    return 128 - status if status < 0 else status


# --- copies (docker cp) ---

def split_copy_argument(text):
    """docker cp's rule: a path that starts with / or . is local; else NAME:PATH names a
    container."""
    if text.startswith("/") or text.startswith("."):
        return None, text
    name, sep, path = text.partition(":")
    if not sep:
        return None, text
    return name, path


def _files(src):
    found = []
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files) + sorted(d for d in dirs if os.path.islink(os.path.join(folder, d))):
            found.append(os.path.join(folder, name))
    return found


def _copy_file(src, dst, half):
    import shutil
    if os.path.islink(src):
        if os.path.lexists(dst):
            os.unlink(dst)
        os.symlink(os.readlink(src), dst)
        return
    with open(src, "rb") as f:
        data = f.read()
    if half:
        data = data[:len(data) // 2]
    if os.path.lexists(dst) and (os.path.islink(dst) or not os.path.isfile(dst)):
        remove_tree(dst)
    with open(dst, "wb") as f:
        f.write(data)
    shutil.copymode(src, dst)


def _copy_tree(src, dst, half):
    import shutil
    os.makedirs(dst, exist_ok=True)
    files = _files(src)
    for folder, dirs, _ in os.walk(src):
        for d in dirs:
            full = os.path.join(folder, d)
            if not os.path.islink(full):
                target = os.path.join(dst, os.path.relpath(full, src))
                os.makedirs(target, exist_ok=True)
                shutil.copymode(full, target)
    for i, f in enumerate(files):
        _copy_file(f, os.path.join(dst, os.path.relpath(f, src)), half and i == len(files) - 1)
    shutil.copymode(src, dst)


def size_of(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.lstat(f).st_size for f in _files(path))


def human_size(n):
    for unit in ("B", "kB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return ("%dB" % n) if unit == "B" else ("%.3g%s" % (n, unit))
        n /= 1000.0
    return "%dB" % n


def copy(src, src_text, dst, dst_text, half=False):
    """Copies src to dst as docker cp does: a folder's contents when src_text ends in "/.", the
    folder itself otherwise; into dst when it is a folder, as dst when it is not there. Returns
    the path written."""
    src_is_dir = os.path.isdir(src)
    contents = src_text.endswith("/.")
    name = posixpath.basename(posixpath.normpath(src_text.rstrip("/"))) or "/"
    if os.path.isdir(dst):
        target = dst if (src_is_dir and contents) else os.path.join(dst, name)
    else:
        if os.path.lexists(dst):
            if src_is_dir:
                raise Failure("cannot copy a directory to a file: %s" % dst_text)
            target = dst
        else:
            if dst_text.endswith("/"):
                raise Failure("no such directory: %s" % dst_text)
            if not os.path.isdir(os.path.dirname(dst) or "/"):
                raise Failure("lstat %s: no such file or directory" % posixpath.dirname(dst_text))
            target = dst
    if src_is_dir:
        if os.path.lexists(target) and not os.path.isdir(target):
            raise Failure("cannot copy a directory to a file: %s" % dst_text)
        _copy_tree(src, target, half)
    else:
        _copy_file(src, target, half)
    return target
