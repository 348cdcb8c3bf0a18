"""The stand-in docker: the engine's commands (everything but compose, which compose.py takes)."""

import json
import os
import re

import boxes
import database
import machine
from cli import Failure, Flag, parse, unsupported
from store import (ENGINE_VERSION, PREDEFINED_NETWORKS, ago, iso_text, new_id, now,
                   remove_tree, write_json)

NAME = re.compile(r"^[a-zA-Z0-9][a-zA-Z0-9_.-]*$")
COMPONENT = r"[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*"
REFERENCE = re.compile(r"^(?:[a-zA-Z0-9.-]+(?::[0-9]+)?/)?%s(?:/%s)*(?::[\w][\w.-]{0,127})?"
                       r"(?:@sha256:[0-9a-f]{64})?$" % (COMPONENT, COMPONENT))


# --- the daemon and its objects ---

def daemon(ctx):
    """The engine answers only on the machine's own socket while the machine runs."""
    host = ctx.env.get("DOCKER_HOST", "")
    expected = "unix://" + machine.socket_path(ctx.home)
    m = ctx.state.machine
    if host != expected or not m["exists"] or not m["running"]:
        raise Failure("Cannot connect to the Docker daemon at %s. Is the docker daemon running?"
                      % (host or "unix:///var/run/docker.sock"), 1)


def normalize(ref):
    last = ref.rsplit("/", 1)[-1]
    if "@" in ref or ":" in last:
        return ref
    return ref + ":latest"


def valid_reference(ref):
    return bool(ref) and REFERENCE.match(ref) is not None


def pull(ctx, ref):
    """Brings an image from the stand-in registry: every reference pulls (with no files) unless
    the test gave it files or made it refuse."""
    engine = ctx.state.engine
    key = normalize(ref)
    entry = engine["registry"].get(key)
    if entry is None:
        import hashlib
        entry = {"id": hashlib.sha256(key.encode()).hexdigest()}
    if entry.get("refused"):
        raise Failure(entry.get("message") or (
            "Error response from daemon: pull access denied for %s, repository does not exist or "
            "may require 'docker login': denied: requested access to the resource is denied"
            % key.rsplit(":", 1)[0]), 1)
    image = {k: entry.get(k) for k in ("id", "entrypoint", "cmd", "env")}
    image["created"] = now()
    engine["images"][key] = image
    return image


def image_of(ctx, ref, quiet_pull=False, prefix=""):
    key = normalize(ref)
    image = ctx.state.engine["images"].get(key)
    if image is None:
        if not quiet_pull:
            ctx.out.warnline("Unable to find image '%s' locally" % key)
        try:
            image = pull(ctx, ref)
        except Failure as failure:
            raise Failure(prefix + failure.message, failure.status)
        if not quiet_pull:
            ctx.out.warnline("%s: Pulling from %s" % (key.rsplit(":", 1)[-1],
                                                      key.rsplit(":", 1)[0]))
            ctx.out.warnline("Status: Downloaded newer image for " + key)
    return image


def find_container(state, name):
    containers = state.engine["containers"]
    for c in containers.values():
        if c["name"] == name:
            return c
    if name in containers:
        return containers[name]
    hits = [c for cid, c in containers.items() if name and cid.startswith(name)]
    return hits[0] if len(hits) == 1 else None


def ensure_volume(state, name, labels=None):
    volumes = state.engine["volumes"]
    if name not in volumes:
        volumes[name] = {"name": name, "created": now(), "labels": dict(labels or {})}
    os.makedirs(state.volume_dir(name), exist_ok=True)
    return volumes[name]


def remove_container(state, c):
    remove_tree(state.container_dir(c["id"]))
    del state.engine["containers"][c["id"]]
    if boxes.is_database(c) and not any(m["type"] == "volume" and m["target"].startswith(
            "/var/lib/postgresql") for m in c["mounts"]):
        database.reset(state)


def remove_volume(state, name):
    remove_tree(state.volume_dir(name))
    del state.engine["volumes"][name]
    database.forget_volume(state, name)


def users_of_volume(state, name):
    return [c for c in state.engine["containers"].values()
            if any(m["type"] == "volume" and m["source"] == name for m in c["mounts"])]


def status_text(c):
    state = c["state"]
    if state == "running":
        health = {"healthy": " (healthy)", "unhealthy": " (unhealthy)",
                  "starting": " (health: starting)"}.get(c.get("health") or "", "")
        return "Up " + ago(c.get("startedAt") or c["created"]) + health
    if state == "exited":
        return "Exited (%d) %s ago" % (c["exitCode"], ago(c.get("finishedAt") or c["created"]))
    if state == "restarting":
        return "Restarting (%d) %s ago" % (c["exitCode"], ago(c.get("finishedAt") or c["created"]))
    return {"created": "Created", "paused": "Up (Paused)", "dead": "Dead"}.get(state, state)


# --- containers: create, start, run ---

CONTAINER_FLAGS = [
    Flag("rm"), Flag("read-only"), Flag("interactive", "bool", "i"), Flag("name", "value"),
    Flag("network", "value"), Flag("user", "value", "u"), Flag("entrypoint", "value"),
    Flag("shm-size", "value"), Flag("workdir", "value", "w"), Flag("env", "multi", "e"),
    Flag("volume", "multi", "v"), Flag("tmpfs", "multi"), Flag("cap-drop", "multi"),
    Flag("cap-add", "multi"), Flag("security-opt", "multi"), Flag("mount", "multi"),
    Flag("label", "multi", "l"),
]
CAPABILITIES = re.compile(r"^(ALL|(CAP_)?[A-Z_]+)$", re.IGNORECASE)


def parse_volume(spec):
    parts = spec.split(":")
    if len(parts) not in (2, 3) or not parts[0] or not parts[1].startswith("/"):
        raise Failure("invalid volume: '%s'" % spec, 125)
    mode = parts[2] if len(parts) == 3 else "rw"
    if mode not in ("ro", "rw"):
        raise unsupported("docker", "the volume mode %r in %r" % (mode, spec))
    source = parts[0]
    if source.startswith("/"):
        return {"type": "bind", "source": source, "target": parts[1], "readOnly": mode == "ro"}
    if not NAME.match(source):
        raise Failure("create %s: \"%s\" includes invalid characters for a local volume name"
                      % (source, source), 125)
    return {"type": "volume", "source": source, "target": parts[1], "readOnly": mode == "ro"}


def parse_mount(spec):
    fields = {}
    for part in spec.split(","):
        key, eq, value = part.partition("=")
        fields[key] = value if eq else "true"
    kind = fields.pop("type", "volume")
    source = fields.pop("source", fields.pop("src", None))
    target = fields.pop("target", fields.pop("destination", fields.pop("dst", None)))
    readonly = fields.pop("readonly", fields.pop("ro", "false")) in ("true", "1")
    if fields:
        raise Failure("invalid argument \"%s\" for \"--mount\" flag: unexpected key '%s' in '%s'"
                      % (spec, sorted(fields)[0], spec), 125)
    if kind not in ("volume", "bind", "tmpfs") or not target or not target.startswith("/"):
        raise Failure("invalid argument \"%s\" for \"--mount\" flag" % spec, 125)
    if kind != "tmpfs" and not source:
        raise Failure("invalid argument \"%s\" for \"--mount\" flag: source is required" % spec,
                      125)
    return {"type": kind, "source": source, "target": target, "readOnly": readonly}


def create_container(ctx, options, image_ref, command, verb):
    """Makes a container from run or create flags, as docker does, and gives its record."""
    state, engine = ctx.state, ctx.state.engine
    prefix = "docker: " if verb == "run" else ""
    if not image_ref or not valid_reference(image_ref):
        raise Failure(prefix + "invalid reference format", 125)
    name = options["name"]
    if name is not None:
        if not NAME.match(name):
            raise Failure(prefix + "Error response from daemon: Invalid container name (%s), only "
                          "[a-zA-Z0-9][a-zA-Z0-9_.-] are allowed" % name, 125)
        taken = find_container(state, name)
        if taken is not None and taken["name"] == name:
            raise Failure(prefix + "Error response from daemon: Conflict. The container name "
                          "\"/%s\" is already in use by container \"%s\". You have to remove (or "
                          "rename) that container to be able to reuse that name." % (name,
                                                                                    taken["id"]),
                          125)
    network = options["network"] or "bridge"
    if network not in PREDEFINED_NETWORKS and network not in engine["networks"]:
        raise Failure(prefix + "Error response from daemon: network %s not found" % network, 125)
    mounts = [parse_volume(v) for v in options["volume"]]
    mounts += [parse_mount(m) for m in options["mount"]]
    for t in options["tmpfs"]:
        target = t.split(":", 1)[0]
        if not target.startswith("/"):
            raise Failure("invalid mount config: tmpfs %s is not an absolute path" % t, 125)
        mounts.append({"type": "tmpfs", "source": None, "target": target, "readOnly": False})
    for cap in options["cap-drop"] + options["cap-add"]:
        if not CAPABILITIES.match(cap):
            raise Failure(prefix + "invalid capability %s" % cap, 125)
    for opt in options["security-opt"]:
        if not re.match(r"^no-new-privileges([:=](true|false))?$", opt):
            raise unsupported("docker", "the security option %r" % opt)
    if options["shm-size"] is not None and not re.match(r"^\d+[bkmgBKMG]?$", options["shm-size"]):
        raise Failure("invalid argument \"%s\" for \"--shm-size\" flag" % options["shm-size"], 125)
    env = []
    for item in options["env"]:
        if "=" in item:
            env.append(item)
        elif item in ctx.env:
            env.append(item + "=" + ctx.env[item])
    labels = {}
    for item in options["label"]:
        key, _, value = item.partition("=")
        labels[key] = value
    image = image_of(ctx, image_ref, prefix=prefix)
    for m in mounts:
        if m["type"] == "volume":
            ensure_volume(state, m["source"])
        elif m["type"] == "bind" and not os.path.exists(m["source"]):
            raise unsupported("docker", "a bind mount of %s, which is not there" % m["source"])
    if options["entrypoint"] is not None:
        entrypoint = [options["entrypoint"]] if options["entrypoint"] else []
        cmd = list(command)
    else:
        entrypoint = list(image.get("entrypoint") or [])
        cmd = list(command) if command else list(image.get("cmd") or [])
    cid = new_id()
    c = {
        "id": cid, "name": name or "standin_%s" % cid[:8], "image": normalize(image_ref),
        "imageId": image["id"], "created": now(), "state": "created", "health": "",
        "exitCode": 0, "labels": labels, "env": env, "imageEnv": list(image.get("env") or []),
        "entrypoint": entrypoint, "cmd": cmd, "user": options["user"],
        "workdir": options["workdir"], "mounts": mounts, "networks": [network],
        "autoRemove": bool(options["rm"]), "restart": "no", "readOnly": options["read-only"],
        "logs": [], "service": None,
    }
    engine["containers"][cid] = c
    boxes.make_root(state, c, image)
    return c


def program(c):
    argv = list(c.get("entrypoint") or []) + list(c.get("cmd") or [])
    return argv or None


class Tee:
    """Collects a container's output as its log lines while passing it on (or not)."""

    def __init__(self, c, passed_to=None):
        self.c = c
        self.passed_to = passed_to

    def _log(self, stream, data):
        for line in data.decode("utf-8", "replace").splitlines():
            self.c["logs"].append([now(), stream, line])

    def write(self, data):
        self._log("stdout", data)
        if self.passed_to:
            self.passed_to.write(data)

    def warn(self, data):
        self._log("stderr", data)
        if self.passed_to:
            self.passed_to.warn(data)


def start_container(ctx, c, attach, stdin=b""):
    """Starts a container. One with a program runs it to its end here and then; one without
    (a service such as a database) just runs. Gives the program's exit status."""
    if c["state"] == "running":
        return 0
    argv = program(c)
    c["state"], c["startedAt"], c["exitCode"] = "running", now(), 0
    if argv is None:
        return 0
    try:
        status = boxes.run(ctx.state, c, argv, Tee(c, ctx.out if attach else None), stdin=stdin)
    except boxes.Missing as missing:
        c["state"], c["exitCode"] = "created", missing.status
        raise Failure("Error response from daemon: failed to create task for container: failed to "
                      "create shim task: OCI runtime create failed: runc create failed: unable to "
                      "start container process: error during container init: %s: unknown"
                      % missing.message, missing.status)
    c["state"], c["exitCode"], c["finishedAt"] = "exited", status, now()
    return status


def cmd_run(ctx, args, verb):
    daemon(ctx)
    flags = CONTAINER_FLAGS + ([Flag("detach", "bool", "d")] if verb == "run" else [])
    options, positionals = parse(args, flags, "docker", "docker " + verb, interspersed=False)
    if not positionals:
        raise Failure("\"docker %s\" requires at least 1 argument." % verb, 125)
    c = create_container(ctx, options, positionals[0], positionals[1:], verb)
    if verb == "create":
        ctx.out.line(c["id"])
        return 0
    if options["detach"]:
        try:
            start_container(ctx, c, attach=False)
        except Failure as failure:
            raise Failure("docker: " + failure.message, failure.status)
        ctx.out.line(c["id"])
        status = 0
    else:
        if program(c) is None:
            raise unsupported("docker", "an attached run of %s, whose image has no program"
                              % c["image"])
        try:
            status = start_container(ctx, c, attach=True,
                                     stdin=ctx.input if options["interactive"] else b"")
        except Failure as failure:
            if c["autoRemove"]:
                remove_container(ctx.state, c)
            raise Failure("docker: " + failure.message, failure.status)
    if c["autoRemove"] and c["state"] != "running":
        remove_container(ctx.state, c)
    return status


def cmd_start(ctx, args):
    daemon(ctx)
    options, names = parse(args, [Flag("attach", "bool", "a"), Flag("interactive", "bool", "i")],
                           "docker", "docker start")
    if not names:
        raise Failure("\"docker start\" requires at least 1 argument.", 1)
    if options["attach"] and len(names) > 1:
        raise Failure("you cannot start and attach multiple containers at once", 1)
    failed = []
    status = 0
    for name in names:
        c = find_container(ctx.state, name)
        if c is None:
            ctx.out.warnline("Error response from daemon: No such container: " + name)
            failed.append(name)
            continue
        try:
            status = start_container(ctx, c, attach=options["attach"],
                                     stdin=ctx.input if options["interactive"] else b"")
        except Failure as failure:
            ctx.out.warnline(failure.message)
            failed.append(name)
            continue
        if not options["attach"]:
            ctx.out.line(name)
        if c["autoRemove"] and c["state"] != "running":
            remove_container(ctx.state, c)
    if failed:
        raise Failure("Error: failed to start containers: " + ", ".join(failed), 1)
    return status if options["attach"] else 0


def cmd_rm(ctx, args):
    daemon(ctx)
    options, names = parse(args, [Flag("force", "bool", "f"), Flag("volumes", "bool", "v")],
                           "docker", "docker rm")
    if not names:
        raise Failure("\"docker rm\" requires at least 1 argument.", 1)
    errors = []
    for name in names:
        c = find_container(ctx.state, name)
        if c is None:
            if not options["force"]:
                errors.append("Error response from daemon: No such container: " + name)
            continue
        if c["state"] in ("running", "restarting", "paused") and not options["force"]:
            errors.append("Error response from daemon: cannot remove container \"/%s\": container "
                          "is running: stop the container before removing or force remove"
                          % c["name"])
            continue
        remove_container(ctx.state, c)
        ctx.out.line(name)
    if errors:
        raise Failure("\n".join(errors), 1)
    return 0


def exec_in(ctx, c, argv, options, stdin):
    if c["state"] != "running":
        raise Failure("Error response from daemon: container %s is not running" % c["id"], 1)
    extra = []
    for item in options["env"]:
        if "=" in item:
            extra.append(item)
        elif item in ctx.env:
            extra.append(item + "=" + ctx.env[item])
    try:
        return boxes.run(ctx.state, c, argv, ctx.out, stdin=stdin, extra_env=extra,
                         workdir=options.get("workdir"))
    except boxes.Missing as missing:
        raise Failure("OCI runtime exec failed: exec failed: unable to start container process: "
                      "%s: unknown" % missing.message, 126 if missing.status == 126 else 127)


def cmd_exec(ctx, args):
    daemon(ctx)
    options, positionals = parse(args, [Flag("interactive", "bool", "i"),
                                        Flag("user", "value", "u"), Flag("env", "multi", "e"),
                                        Flag("workdir", "value", "w")],
                                 "docker", "docker exec", interspersed=False)
    if len(positionals) < 2:
        raise Failure("\"docker exec\" requires at least 2 arguments.", 1)
    c = find_container(ctx.state, positionals[0])
    if c is None:
        raise Failure("Error response from daemon: No such container: " + positionals[0], 1)
    return exec_in(ctx, c, positionals[1:], options,
                   ctx.input if options["interactive"] else b"")


def copy(ctx, src_text, dst_text, find):
    """docker cp and compose cp: one side is NAME:PATH, found with find(NAME)."""
    half = bool(ctx.fault and ctx.fault.get("action") == "halfCopy")
    src_name, src_path = boxes.split_copy_argument(src_text)
    dst_name, dst_path = boxes.split_copy_argument(dst_text)
    if (src_name is None) == (dst_name is None):
        raise Failure("must specify at least one container source" if src_name is None
                      else "copying between containers is not supported", 1)
    if src_name is not None:
        c = find(src_name)
        src, _ = boxes.host_path(ctx.state, c, src_path)
        if not os.path.lexists(src):
            raise Failure("Error response from daemon: Could not find the file %s in container %s"
                          % (src_path, src_name), 1)
        dst = os.path.abspath(dst_path)
        written = boxes.copy(src, src_path, dst, dst_path, half)
        shown = dst_path
    else:
        c = find(dst_name)
        src = os.path.abspath(src_path)
        if not os.path.lexists(src):
            raise Failure("lstat %s: no such file or directory" % src, 1)
        dst, mount = boxes.host_path(ctx.state, c, dst_path)
        if mount is not None and mount.get("readOnly"):
            raise Failure("Error response from daemon: mounted volume is marked read-only", 1)
        parent, _ = boxes.host_path(ctx.state, c, os.path.dirname(dst_path.rstrip("/")) or "/")
        if not os.path.isdir(parent):
            raise Failure("Error response from daemon: Could not find the file %s in container %s"
                          % (os.path.dirname(dst_path.rstrip("/")), dst_name), 1)
        written = boxes.copy(src, src_path, dst, dst_path, half)
        shown = dst_text
    ctx.out.warnline("Successfully copied %s to %s" % (boxes.human_size(boxes.size_of(written)),
                                                        shown))
    return 0


def cmd_cp(ctx, args):
    daemon(ctx)
    options, positionals = parse(args, [], "docker", "docker cp")
    if len(positionals) != 2:
        raise Failure("\"docker cp\" requires exactly 2 arguments.", 1)

    def find(name):
        c = find_container(ctx.state, name)
        if c is None:
            raise Failure("Error response from daemon: No such container: " + name, 1)
        return c
    return copy(ctx, positionals[0], positionals[1], find)


def label_filters(filters):
    checks = []
    for f in filters:
        key, _, value = f.partition("=")
        if key == "label":
            name, eq, wanted = value.partition("=")
            checks.append(lambda labels, _n, n=name, e=eq, w=wanted:
                          n in labels and (not e or labels[n] == w))
        elif key == "name":
            checks.append(lambda _l, objname, v=value: v in objname)
        else:
            raise unsupported("docker", "the filter %r" % f)
    return checks


def cmd_ps(ctx, args):
    daemon(ctx)
    options, positionals = parse(args, [Flag("all", "bool", "a"), Flag("quiet", "bool", "q"),
                                        Flag("filter", "multi", "f")], "docker", "docker ps")
    if positionals:
        raise Failure("\"docker ps\" accepts no arguments.", 1)
    checks = label_filters(options["filter"])
    found = [c for c in ctx.state.engine["containers"].values()
             if (options["all"] or c["state"] == "running")
             and all(check(c["labels"], c["name"]) for check in checks)]
    found.sort(key=lambda c: c["created"], reverse=True)
    if options["quiet"]:
        for c in found:
            ctx.out.line(c["id"][:12])
        return 0
    ctx.out.line("CONTAINER ID   IMAGE     COMMAND   CREATED   STATUS    PORTS     NAMES")
    for c in found:
        ctx.out.line("%s   %s   \"%s\"   %s ago   %s       %s" % (
            c["id"][:12], c["image"], " ".join(program(c) or [])[:20], ago(c["created"]),
            status_text(c), c["name"]))
    return 0


def cmd_images(ctx, args, where):
    daemon(ctx)
    options, positionals = parse(args, [Flag("all", "bool", "a"), Flag("quiet", "bool", "q")],
                                 "docker", where)
    if positionals:
        raise unsupported("docker", "%s with a repository filter" % where)
    images = sorted(ctx.state.engine["images"].items(), key=lambda kv: kv[1]["created"],
                    reverse=True)
    if options["quiet"]:
        for _, image in images:
            ctx.out.line(image["id"][:12])
        return 0
    ctx.out.line("REPOSITORY   TAG   IMAGE ID   CREATED   SIZE")
    for ref, image in images:
        repo, _, tag = ref.rpartition(":")
        ctx.out.line("%s   %s   %s   %s ago   0B" % (repo, tag, image["id"][:12],
                                                    ago(image["created"])))
    return 0


def cmd_volume(ctx, args):
    daemon(ctx)
    if not args:
        raise unsupported("docker", "volume without a subcommand")
    sub, rest = args[0], args[1:]
    engine = ctx.state.engine
    where = "docker volume " + sub
    if sub == "create":
        options, names = parse(rest, [Flag("label", "multi"), Flag("driver", "value", "d")],
                               "docker", where)
        if len(names) != 1:
            raise unsupported("docker", "volume create without exactly one name")
        if options["driver"] not in (None, "local"):
            raise unsupported("docker", "the volume driver %r" % options["driver"])
        name = names[0]
        if not NAME.match(name):
            raise Failure("Error response from daemon: create %s: \"%s\" includes invalid "
                          "characters for a local volume name" % (name, name), 1)
        labels = {}
        for item in options["label"]:
            key, _, value = item.partition("=")
            labels[key] = value
        if name not in engine["volumes"]:
            ensure_volume(ctx.state, name, labels)
        ctx.out.line(name)
        return 0
    if sub == "inspect":
        options, names = parse(rest, [Flag("format", "value", "f")], "docker", where)
        if options["format"] is not None:
            raise unsupported("docker", "volume inspect --format")
        if not names:
            raise Failure("\"docker volume inspect\" requires at least 1 argument.", 1)
        found, missing = [], []
        for name in names:
            v = engine["volumes"].get(name)
            if v is None:
                missing.append(name)
                continue
            found.append({"CreatedAt": iso_text(v["created"]), "Driver": "local",
                          "Labels": v["labels"] or None,
                          "Mountpoint": "/var/lib/docker/volumes/%s/_data" % name,
                          "Name": name, "Options": None, "Scope": "local"})
        ctx.out.line(json.dumps(found, indent=4))
        if missing:
            raise Failure("\n".join("Error response from daemon: get %s: no such volume" % n
                                    for n in missing), 1)
        return 0
    if sub in ("ls", "list"):
        options, positionals = parse(rest, [Flag("quiet", "bool", "q"),
                                            Flag("filter", "multi", "f")], "docker", where)
        if positionals:
            raise Failure("\"docker volume ls\" accepts no arguments.", 1)
        checks = label_filters(options["filter"])
        names = sorted(n for n, v in engine["volumes"].items()
                       if all(check(v["labels"], n) for check in checks))
        if not options["quiet"]:
            ctx.out.line("DRIVER    VOLUME NAME")
        for n in names:
            ctx.out.line(n if options["quiet"] else "local     " + n)
        return 0
    if sub == "rm":
        options, names = parse(rest, [Flag("force", "bool", "f")], "docker", where)
        if not names:
            raise Failure("\"docker volume rm\" requires at least 1 argument.", 1)
        errors = []
        for name in names:
            if name not in engine["volumes"]:
                if not options["force"]:
                    errors.append("Error response from daemon: get %s: no such volume" % name)
                continue
            users = users_of_volume(ctx.state, name)
            if users:
                errors.append("Error response from daemon: remove %s: volume is in use - [%s]"
                              % (name, ", ".join(c["id"] for c in users)))
                continue
            remove_volume(ctx.state, name)
            ctx.out.line(name)
        if errors:
            raise Failure("\n".join(errors), 1)
        return 0
    raise unsupported("docker", "volume %s" % sub)


def cmd_network(ctx, args):
    daemon(ctx)
    if not args:
        raise unsupported("docker", "network without a subcommand")
    sub, rest = args[0], args[1:]
    engine = ctx.state.engine
    where = "docker network " + sub
    if sub == "create":
        options, names = parse(rest, [Flag("internal"), Flag("driver", "value", "d"),
                                      Flag("label", "multi")], "docker", where)
        if len(names) != 1:
            raise Failure("\"docker network create\" requires exactly 1 argument.", 1)
        if options["driver"] not in (None, "bridge"):
            raise unsupported("docker", "the network driver %r" % options["driver"])
        name = names[0]
        if name in engine["networks"] or name in PREDEFINED_NETWORKS:
            raise Failure("Error response from daemon: network with name %s already exists"
                          % name, 1)
        labels = {}
        for item in options["label"]:
            key, _, value = item.partition("=")
            labels[key] = value
        nid = new_id()
        engine["networks"][name] = {"id": nid, "name": name, "internal": options["internal"],
                                    "labels": labels, "created": now()}
        ctx.out.line(nid)
        return 0
    if sub == "rm":
        options, names = parse(rest, [Flag("force", "bool", "f")], "docker", where)
        if not names:
            raise Failure("\"docker network rm\" requires at least 1 argument.", 1)
        errors = []
        for name in names:
            if name in PREDEFINED_NETWORKS:
                errors.append("Error response from daemon: %s is a pre-defined network and "
                              "cannot be removed" % name)
                continue
            net = engine["networks"].get(name)
            if net is None:
                if not options["force"]:
                    errors.append("Error response from daemon: network %s not found" % name)
                continue
            if any(name in c["networks"] for c in engine["containers"].values()
                   if c["state"] == "running"):
                errors.append("Error response from daemon: error while removing network: network "
                              "%s id %s has active endpoints" % (name, net["id"]))
                continue
            del engine["networks"][name]
            ctx.out.line(name)
        if errors:
            raise Failure("\n".join(errors), 1)
        return 0
    raise unsupported("docker", "network %s" % sub)


def cmd_system(ctx, args):
    daemon(ctx)
    if not args or args[0] != "prune":
        raise unsupported("docker", "system %s" % (args[0] if args else ""))
    options, positionals = parse(args[1:], [Flag("all", "bool", "a"), Flag("force", "bool", "f"),
                                            Flag("volumes")], "docker", "docker system prune")
    if positionals:
        raise Failure("\"docker system prune\" accepts no arguments.", 1)
    if not options["force"]:
        raise unsupported("docker", "system prune without --force asks yes or no")
    engine = ctx.state.engine
    gone = [c for c in engine["containers"].values() if c["state"] not in ("running", "paused",
                                                                           "restarting")]
    for c in gone:
        remove_container(ctx.state, c)
    used_networks = {n for c in engine["containers"].values() for n in c["networks"]}
    networks = [n for n in engine["networks"] if n not in used_networks]
    for n in networks:
        del engine["networks"][n]
    images = []
    if options["all"]:
        used = {c["image"] for c in engine["containers"].values()}
        images = [ref for ref in engine["images"] if ref not in used]
        for ref in images:
            del engine["images"][ref]
    if gone:
        ctx.out.line("Deleted Containers:")
        for c in gone:
            ctx.out.line(c["id"])
        ctx.out.line()
    if networks:
        ctx.out.line("Deleted Networks:")
        for n in networks:
            ctx.out.line(n)
        ctx.out.line()
    if images:
        ctx.out.line("Deleted Images:")
        for ref in images:
            ctx.out.line("untagged: " + ref)
        ctx.out.line()
    ctx.out.line("Total reclaimed space: 0B")
    return 0


def cmd_info(ctx, args):
    options, positionals = parse(args, [Flag("format", "value", "f")], "docker", "docker info")
    if positionals:
        raise Failure("\"docker info\" accepts no arguments.", 1)
    if options["format"] is None or \
            re.sub(r"\s", "", options["format"]) != "{{.ServerVersion}}":
        raise unsupported("docker", "info without --format {{.ServerVersion}}")
    daemon(ctx)
    ctx.out.line(ENGINE_VERSION)
    return 0


def config_file(ctx):
    folder = ctx.env.get("DOCKER_CONFIG") or os.path.join(ctx.home, ".docker")
    return folder, os.path.join(folder, "config.json")


def cmd_login(ctx, args):
    options, positionals = parse(args, [Flag("username", "value", "u"),
                                        Flag("password-stdin")], "docker", "docker login")
    if len(positionals) != 1 or not options["username"] or not options["password-stdin"]:
        raise unsupported("docker", "login other than REGISTRY --username U --password-stdin")
    daemon(ctx)
    token = (ctx.input or b"").decode().strip()
    if not token:
        raise Failure("Error: Cannot perform an interactive login from a non TTY device", 1)
    folder, path = config_file(ctx)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            config = json.load(f)
    except FileNotFoundError:
        config = {}
    import base64
    auth = base64.b64encode(("%s:%s" % (options["username"], token)).encode()).decode()
    config.setdefault("auths", {})[positionals[0]] = {"auth": auth}
    write_json(path, config)
    os.chmod(path, 0o600)
    ctx.out.warnline("WARNING! Your credentials are stored unencrypted in '%s'." % path)
    ctx.out.line("Login Succeeded")
    return 0


def cmd_logout(ctx, args):
    options, positionals = parse(args, [], "docker", "docker logout")
    if len(positionals) != 1:
        raise unsupported("docker", "logout without exactly one registry")
    folder, path = config_file(ctx)
    registry = positionals[0]
    try:
        with open(path, encoding="utf-8") as f:
            config = json.load(f)
    except FileNotFoundError:
        config = {}
    if registry not in config.get("auths", {}):
        ctx.out.line("Not logged in to %s" % registry)
        return 0
    ctx.out.line("Removing login credentials for %s" % registry)
    del config["auths"][registry]
    write_json(path, config)
    os.chmod(path, 0o600)
    return 0


def run(ctx, args):
    if not args or args[0].startswith("-"):
        raise unsupported("docker", "options before the subcommand (%s)"
                          % (args[0] if args else "nothing"))
    sub, rest = args[0], args[1:]
    if sub == "compose":
        import compose
        return compose.run(ctx, rest)
    if sub in ("run", "create"):
        return cmd_run(ctx, rest, sub)
    handlers = {
        "start": cmd_start, "rm": cmd_rm, "exec": cmd_exec, "cp": cmd_cp, "ps": cmd_ps,
        "volume": cmd_volume, "network": cmd_network, "system": cmd_system, "info": cmd_info,
        "login": cmd_login, "logout": cmd_logout,
    }
    if sub == "images":
        return cmd_images(ctx, rest, "docker images")
    if sub == "image":
        if not rest or rest[0] not in ("ls", "list"):
            raise unsupported("docker", "image %s" % (rest[0] if rest else ""))
        return cmd_images(ctx, rest[1:], "docker image ls")
    if sub == "container":
        if rest and rest[0] in ("ls", "list"):
            return cmd_ps(ctx, rest[1:])
        raise unsupported("docker", "container %s" % (rest[0] if rest else ""))
    handler = handlers.get(sub)
    if handler is None:
        raise unsupported("docker", "the subcommand %r" % sub)
    return handler(ctx, rest)
